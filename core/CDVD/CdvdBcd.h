// The drives' BCD numbers: two decimal digits in a byte (clock fields, track numbers), and disc
// positions as minutes, seconds and frames (MSF) of 75 frames a second.
#pragma once

#include <concepts>
#include <cstdint>

namespace CdvdBcd
{
	inline constexpr uint32_t FRAMES_PER_SECOND = 75;
	inline constexpr uint32_t FRAMES_PER_MINUTE = FRAMES_PER_SECOND * 60;

	// The tens in the high nibble, the units in the low one. The arithmetic is done in the value's own
	// type and the low byte kept: a signed -2 gives 0xFE, as a position two seconds back from zero
	// is answered.
	template <std::integral T>
	constexpr uint8_t ToBcd(T value)
	{
		return static_cast<uint8_t>((value / 10) * 16 + value % 10);
	}

	constexpr uint8_t FromBcd(uint8_t value)
	{
		return static_cast<uint8_t>((value >> 4) * 10 + (value & 0xF));
	}

	// A frame count as BCD minutes, seconds and frames. Two BCD digits hold the minutes modulo 100.
	constexpr void ToBcdMsf(uint32_t frames, uint8_t* m, uint8_t* s, uint8_t* f)
	{
		*m = ToBcd((frames / FRAMES_PER_MINUTE) % 100);
		*s = ToBcd((frames / FRAMES_PER_SECOND) % 60);
		*f = ToBcd(frames % FRAMES_PER_SECOND);
	}

	// The frame count of binary (not BCD) minutes, seconds and frames.
	constexpr int32_t MsfToFrames(const uint8_t* msf)
	{
		return msf[0] * static_cast<int32_t>(FRAMES_PER_MINUTE) + msf[1] * static_cast<int32_t>(FRAMES_PER_SECOND) +
			   msf[2];
	}
} // namespace CdvdBcd
