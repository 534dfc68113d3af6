// UsbHostServices: what the USB devices ask of the host when they are created: the camera's video
// source and the microphones' and headset's audio devices. The device types that need them get them
// from their owner when they are made (the registry fills itself with the host's own, see
// USB::RegisterAllDevices); the devices keep what they were given and never ask anyone else. CPU
// thread, as the devices' creation.
#pragma once

#include "core/USB/AudioDevice.h"
#include "core/USB/EyeToyVideoDevice.h"

#include <cstdint>
#include <memory>
#include <string_view>

class UsbHostServices
{
public:
	virtual ~UsbHostServices();

	// The host video source of a camera being created; null when there is none (the camera is not
	// made).
	virtual std::unique_ptr<usb_eyetoy::VideoDevice> CreateVideoDevice() = 0;

	// The host device for a setting's device name (never null; a device that cannot be opened fails
	// at Start). Latency in milliseconds.
	virtual std::unique_ptr<AudioDevice> CreateAudioDevice(AudioDirection direction, int32_t channels,
		std::string_view device_name, int32_t latency_ms) = 0;
};

namespace USB
{
	// The host's own: a capture on the host's V4L2 devices, and audio devices on cubeb. Lives for
	// the process.
	UsbHostServices& SystemHostServices();
} // namespace USB
