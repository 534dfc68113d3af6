// The host's services for the USB devices: V4L2 video sources and cubeb audio devices.

#include "core/USB/UsbHostServices.h"

#include "core/USB/AudioDeviceCubeb.h"
#include "core/USB/EyeToyV4L2.h"

#include <string>

namespace
{
	class UsbSystemHostServices final : public UsbHostServices
	{
	public:
		std::unique_ptr<usb_eyetoy::VideoDevice> CreateVideoDevice() override
		{
			return std::make_unique<usb_eyetoy::linux_api::V4L2>();
		}

		std::unique_ptr<AudioDevice> CreateAudioDevice(AudioDirection direction, int32_t channels,
			std::string_view device_name, int32_t latency_ms) override
		{
			return std::make_unique<usb_mic::audiodev_cubeb::CubebAudioDevice>(direction, channels,
				std::string(device_name), latency_ms);
		}
	};
} // namespace

UsbHostServices::~UsbHostServices() = default;

UsbHostServices& USB::SystemHostServices()
{
	static UsbSystemHostServices s_services;
	return s_services;
}
