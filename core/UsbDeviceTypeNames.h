// The USB device registry's conversions between device type names and numbers, which the USB
// library installs when it registers its device types; the configuration loader uses them. Until
// then every name maps to no device (-1) and no number has a name ("None").
#pragma once

#include <cstdint>
#include <string_view>

namespace Config
{
	void SetUsbDeviceTypeNames(int32_t (*name_to_index)(std::string_view), const char* (*index_to_name)(int32_t));
} // namespace Config
