// The USB devices' host services as a test program's link sees them (gsr_wrap_usb_host_services in
// UsbHostServices.cmake): the camera's video source and the audio devices come from what the test
// installed (UsbTestSeams.h), or from the program's own functions when it installed nothing.

#include "tests/support/UsbTestSeams.h"

#include <atomic>

namespace
{
	std::atomic<TestUsb::VideoDeviceFactory> s_video_device_factory{nullptr};
	std::atomic<TestUsb::AudioDeviceFactory> s_audio_device_factory{nullptr};
} // namespace

void TestUsb::SetVideoDeviceFactory(VideoDeviceFactory factory)
{
	s_video_device_factory.store(factory);
}

void TestUsb::SetAudioDeviceFactory(AudioDeviceFactory factory)
{
	s_audio_device_factory.store(factory);
}

// usb_eyetoy::CreateHostVideoDevice()
extern "C" std::unique_ptr<usb_eyetoy::VideoDevice> __real__ZN10usb_eyetoy21CreateHostVideoDeviceEv();
extern "C" std::unique_ptr<usb_eyetoy::VideoDevice> __wrap__ZN10usb_eyetoy21CreateHostVideoDeviceEv()
{
	if (const TestUsb::VideoDeviceFactory factory = s_video_device_factory.load())
		return factory();
	return __real__ZN10usb_eyetoy21CreateHostVideoDeviceEv();
}

// usb_mic::CreateAudioDevice(AudioDirection, int, std::string_view, int)
extern "C" std::unique_ptr<AudioDevice> __real__ZN7usb_mic17CreateAudioDeviceE14AudioDirectioniSt17basic_string_viewIcSt11char_traitsIcEEi(
	AudioDirection direction, int32_t channels, std::string_view device_name, int32_t latency_ms);
extern "C" std::unique_ptr<AudioDevice> __wrap__ZN7usb_mic17CreateAudioDeviceE14AudioDirectioniSt17basic_string_viewIcSt11char_traitsIcEEi(
	AudioDirection direction, int32_t channels, std::string_view device_name, int32_t latency_ms)
{
	if (const TestUsb::AudioDeviceFactory factory = s_audio_device_factory.load())
		return factory(direction, channels, device_name, latency_ms);
	return __real__ZN7usb_mic17CreateAudioDeviceE14AudioDirectioniSt17basic_string_viewIcSt11char_traitsIcEEi(
		direction, channels, device_name, latency_ms);
}
