// What the USB devices ask of the host when they are created: the camera's video source and the
// microphones' and headset's audio devices. A translation unit of its own (outside the library's
// unity batches), so that a program can replace them at its link (GNU ld --wrap) without touching
// the devices.

#include "core/USB/AudioDevice.h"
#include "core/USB/AudioDeviceCubeb.h"
#include "core/USB/EyeToyV4L2.h"
#include "core/USB/UsbEyeToy.h"

std::unique_ptr<usb_eyetoy::VideoDevice> usb_eyetoy::CreateHostVideoDevice()
{
	return std::make_unique<linux_api::V4L2>();
}

std::unique_ptr<AudioDevice> usb_mic::CreateAudioDevice(AudioDirection direction, int32_t channels,
	std::string_view device_name, int32_t latency_ms)
{
	return std::make_unique<audiodev_cubeb::CubebAudioDevice>(direction, channels, std::string(device_name),
		latency_ms);
}
