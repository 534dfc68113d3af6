// PadVibration: where the controllers' motors go. The controllers lie below the input manager,
// which owns the host's motors: it installs its pad entry point here
// (InputManager::SetPadVibrationIntensity), and until then motor changes go nowhere. The CPU thread
// alone calls it.
#pragma once

#include <array>
#include <cstdint>

namespace PadVibration
{
	// Large and small motor intensities (0 to 1) of one controller position.
	using Handler = void (*)(uint32_t padIndex, float largeIntensity, float smallIntensity);

	// Replaces the handler; null drops every motor change.
	void SetHandler(Handler handler);

	// The motor update of a poll: `smallByte` and `largeByte` are the two motor bytes the game sent
	// (the poll's bytes 3 and 4), `smallMap` and `largeMap` the motor mapping of command 0x4D
	// (0 or 1 picks the byte, anything else switches the motor off) and `scales` the large (0) and
	// small (1) motor scales. The small motor is on or off by bit 0 of its byte; the large one runs
	// at its byte's level.
	void ApplyPollMotors(uint32_t padIndex, uint8_t smallByte, uint8_t largeByte, uint8_t smallMap, uint8_t largeMap,
		const std::array<float, 2>& scales);
} // namespace PadVibration
