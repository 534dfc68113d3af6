// The photo printer ("printer"): a printer-class device that takes a small command protocol and raw
// RGB picture data on its bulk OUT endpoint and answers status requests on its bulk IN endpoint.
// Each picture becomes a 24-bit bitmap in the snapshots folder, written as its data arrives.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "core/USB/USBDevice.h"

#include "common/FileSystem.h"

#include <cstdint>
#include <string>

namespace usb_printer
{
	inline constexpr uint32_t PRINTER_COMMAND_SIZE = 65;
	// The bitmap's file header and 12-byte core information header.
	inline constexpr uint32_t PRINTER_BMP_HEADER_SIZE = 26;

	struct PrinterState : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo desc_dev;

		int32_t model = 0;
		int32_t printing = 0; // picture data is expected
		uint8_t command[PRINTER_COMMAND_SIZE] = {}; // the first bytes of the last OUT packet
		int32_t command_length = 0; // size of the last OUT packet; 0 once it was answered
		std::string print_path; // empty without an open print file
		FileSystem::ManagedCFilePtr print_file;
		int32_t width = 0;
		int32_t height = 0;
		int32_t row_stride = 0;
		int32_t remaining = 0; // picture bytes still expected in the current data block
		int32_t byte_counter = 0; // picture bytes received since the size command
	};

	class PrinterDevice final : public DeviceProxy
	{
	public:
		const char* Name() const override;
		const char* TypeName() const override;
		const char* IconName() const override;
		std::span<const char*> SubTypes() const override;
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override;
		[[nodiscard]] bool Freeze(USBDevice* dev, StateWrapper& sw) const override;
	};
} // namespace usb_printer
