// UsbVibration: where the USB devices' motors go. The USB devices lie below the input manager,
// which owns the host's motors: it installs its USB entry point here
// (InputManager::SetUSBVibrationIntensity), and until then motor changes go nowhere. The CPU thread
// alone calls it.
#pragma once

#include <cstdint>

namespace USB
{
	// Large (or single) and small motor intensities (0 to 1) of the devices bound to a USB port.
	using VibrationHandler = void (*)(uint32_t port, float large_intensity, float small_intensity);

	// Replaces the handler; null drops every motor change.
	void SetVibrationHandler(VibrationHandler handler);

	// Hands the intensities of a port's motors to the handler, if one is installed.
	void SetVibrationIntensity(uint32_t port, float large_intensity, float small_intensity);
} // namespace USB
