// The USB devices' host services as a test program's link sees them (gsr_wrap_usb_host_services in
// UsbHostServices.cmake): the keyboard's key codes and the camera's video source come from what the
// test installed (UsbTestSeams.h), or from the program's own functions when it installed nothing.

#include "tests/support/UsbTestSeams.h"

#include <atomic>

namespace
{
	std::atomic<TestUsb::HostKeyCodeLookup> s_key_code_lookup{nullptr};
	std::atomic<TestUsb::VideoDeviceFactory> s_video_device_factory{nullptr};
} // namespace

void TestUsb::SetHostKeyCodeLookup(HostKeyCodeLookup lookup)
{
	s_key_code_lookup.store(lookup);
}

void TestUsb::SetVideoDeviceFactory(VideoDeviceFactory factory)
{
	s_video_device_factory.store(factory);
}

// usb_hid::LookupHostKeyCode(std::string_view)
extern "C" std::optional<uint32_t> __real__ZN7usb_hid17LookupHostKeyCodeESt17basic_string_viewIcSt11char_traitsIcEE(
	std::string_view key_name);
extern "C" std::optional<uint32_t> __wrap__ZN7usb_hid17LookupHostKeyCodeESt17basic_string_viewIcSt11char_traitsIcEE(
	std::string_view key_name)
{
	if (const TestUsb::HostKeyCodeLookup lookup = s_key_code_lookup.load())
		return lookup(key_name);
	return __real__ZN7usb_hid17LookupHostKeyCodeESt17basic_string_viewIcSt11char_traitsIcEE(key_name);
}

// usb_eyetoy::CreateHostVideoDevice()
extern "C" std::unique_ptr<usb_eyetoy::VideoDevice> __real__ZN10usb_eyetoy21CreateHostVideoDeviceEv();
extern "C" std::unique_ptr<usb_eyetoy::VideoDevice> __wrap__ZN10usb_eyetoy21CreateHostVideoDeviceEv()
{
	if (const TestUsb::VideoDeviceFactory factory = s_video_device_factory.load())
		return factory();
	return __real__ZN10usb_eyetoy21CreateHostVideoDeviceEv();
}
