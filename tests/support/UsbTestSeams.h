// The USB devices' state and host services as the tests reach them: what the devices' files keep in
// their internal headers, host services of the test's own (the video source and audio devices the
// device types it makes are given) and a controller guest of the test's own. CPU thread, as the
// devices.
#pragma once

#include "core/USB/AudioDevice.h"
#include "core/USB/EyeToyV4L2Internal.h"
#include "core/USB/EyeToyVideoDevice.h"
#include "core/USB/OHCI.h"
#include "core/USB/UsbHostServices.h"
#include "core/USB/UsbPadFFInternal.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace TestUsb
{
	// Forgets that the wheels' variable-force message was logged, so that the next one is logged again.
	inline void ForgetVariableForceWarning()
	{
		usb_pad::Internal::s_ff_variable_force_warned.store(false);
	}

	// Points the cameras' V4L2 capture at another folder of "video<N>" nodes ("/dev" is the host's).
	inline void SetV4L2DeviceFolder(std::string folder)
	{
		std::lock_guard<std::mutex> lock(usb_eyetoy::linux_api::Internal::s_v4l2_folder_mutex);
		usb_eyetoy::linux_api::Internal::s_v4l2_folder = std::move(folder);
	}

	// The video source of a camera, and the audio device of a microphone, headset or camera, with
	// the arguments UsbHostServices::CreateAudioDevice receives.
	using VideoDeviceFactory = std::unique_ptr<usb_eyetoy::VideoDevice> (*)();
	using AudioDeviceFactory = std::unique_ptr<AudioDevice> (*)(AudioDirection direction, int32_t channels,
		std::string_view device_name, int32_t latency_ms);

	// Host services of a test, handed to the device types it makes (or to USB::RegisterAllDevices):
	// each device is made by the factory the test set, or, where it set none, by the host's own
	// services (the host's V4L2 devices, cubeb's audio devices). The factories may change between
	// creations.
	struct HostServices final : UsbHostServices
	{
		HostServices() = default;
		HostServices(VideoDeviceFactory video_factory, AudioDeviceFactory audio_factory)
			: video(video_factory)
			, audio(audio_factory)
		{
		}

		std::unique_ptr<usb_eyetoy::VideoDevice> CreateVideoDevice() override
		{
			return video ? video() : USB::SystemHostServices().CreateVideoDevice();
		}

		std::unique_ptr<AudioDevice> CreateAudioDevice(AudioDirection direction, int32_t channels,
			std::string_view device_name, int32_t latency_ms) override
		{
			return audio ? audio(direction, channels, device_name, latency_ms) :
						   USB::SystemHostServices().CreateAudioDevice(direction, channels, device_name, latency_ms);
		}

		VideoDeviceFactory video = nullptr;
		AudioDeviceFactory audio = nullptr;
	};

	// A controller guest of the test's: its memory (ConsoleMemorySize::IopRam bytes, null: none) and
	// its interrupt.
	class OhciGuest final : public OHCIGuest
	{
	public:
		OhciGuest(uint8_t* (*memory)(), void (*raise_irq)())
			: m_memory(memory)
			, m_raise_irq(raise_irq)
		{
		}
		uint8_t* Memory() override { return m_memory(); }
		void RaiseIrq() override { m_raise_irq(); }

	private:
		uint8_t* (*m_memory)();
		void (*m_raise_irq)();
	};
} // namespace TestUsb
