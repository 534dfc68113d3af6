// What the devices ask of the host when they are created: the keyboard's host key codes and the
// camera's video source. A translation unit of its own (outside the library's unity batches), so
// that a program can replace these at its link (GNU ld --wrap) without touching the devices.

#include "core/USB/EyeToyV4L2.h"
#include "core/USB/UsbEyeToy.h"
#include "core/USB/UsbHid.h"

std::optional<uint32_t> usb_hid::LookupHostKeyCode(std::string_view)
{
	return std::nullopt;
}

std::unique_ptr<usb_eyetoy::VideoDevice> usb_eyetoy::CreateHostVideoDevice()
{
	return std::make_unique<linux_api::V4L2>();
}
