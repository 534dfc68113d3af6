// The USB devices' host services as a test program's link sees them (gsr_wrap_usb_host_services in
// UsbHostServices.cmake): the camera's video source comes from what the test installed
// (UsbTestSeams.h), or from the program's own function when it installed nothing.

#include "tests/support/UsbTestSeams.h"

#include <atomic>

namespace
{
	std::atomic<TestUsb::VideoDeviceFactory> s_video_device_factory{nullptr};
} // namespace

void TestUsb::SetVideoDeviceFactory(VideoDeviceFactory factory)
{
	s_video_device_factory.store(factory);
}

// usb_eyetoy::CreateHostVideoDevice()
extern "C" std::unique_ptr<usb_eyetoy::VideoDevice> __real__ZN10usb_eyetoy21CreateHostVideoDeviceEv();
extern "C" std::unique_ptr<usb_eyetoy::VideoDevice> __wrap__ZN10usb_eyetoy21CreateHostVideoDeviceEv()
{
	if (const TestUsb::VideoDeviceFactory factory = s_video_device_factory.load())
		return factory();
	return __real__ZN10usb_eyetoy21CreateHostVideoDeviceEv();
}
