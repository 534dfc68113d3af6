// The seam between the USB devices' motors and the host's.

#include "core/USB/UsbVibration.h"

namespace
{
	USB::VibrationHandler s_usb_vibration_handler = nullptr;
} // namespace

void USB::SetVibrationHandler(VibrationHandler handler)
{
	s_usb_vibration_handler = handler;
}

void USB::SetVibrationIntensity(uint32_t port, float large_intensity, float small_intensity)
{
	if (s_usb_vibration_handler)
		s_usb_vibration_handler(port, large_intensity, small_intensity);
}
