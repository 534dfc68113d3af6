// What the camera asks of the host when it is created: its video source. A translation unit of
// its own (outside the library's unity batches), so that a program can replace it at its link
// (GNU ld --wrap) without touching the devices.

#include "core/USB/EyeToyV4L2.h"
#include "core/USB/UsbEyeToy.h"

std::unique_ptr<usb_eyetoy::VideoDevice> usb_eyetoy::CreateHostVideoDevice()
{
	return std::make_unique<linux_api::V4L2>();
}
