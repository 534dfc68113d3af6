// Shared by the tests of the HID-style game controllers: an owning pointer for a created device,
// interrupt and bulk transactions on its endpoints, and hex byte lists.
#pragma once

#include "core/USB/DeviceProxy.h"
#include "tests/core/USB/UsbTestSupport.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using UsbGamePadPtr = UsbDevicePtr;

// "7F 7F 01" as bytes.
inline std::vector<uint8_t> UsbGamePadHex(std::string_view text)
{
	std::vector<uint8_t> bytes;
	std::istringstream in{std::string(text)};
	for (std::string byte; in >> byte;)
		bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
	return bytes;
}

// One IN transaction of `size` bytes on an endpoint; the bytes received go to *data.
inline USBPacketStatus UsbGamePadIn(USBDevice* dev, int ep, int size, std::vector<uint8_t>* data)
{
	UsbTestTransfer t;
	const USBPacketStatus s = t.Run(dev, USB_TOKEN_IN, ep, {}, size);
	*data = t.Received();
	return s;
}

inline USBPacketStatus UsbGamePadOut(USBDevice* dev, int ep, std::vector<uint8_t> data)
{
	UsbTestTransfer t;
	return t.Run(dev, USB_TOKEN_OUT, ep, std::move(data));
}

// The binding of a device type's subtype with the given name; nullptr when there is none.
inline const InputBindingInfo* UsbGamePadBinding(const DeviceProxy& proxy, uint32_t subtype, std::string_view name)
{
	for (const InputBindingInfo& bi : proxy.Bindings(subtype))
	{
		if (name == bi.name)
			return &bi;
	}
	return nullptr;
}

// Sets the binding of a device type's subtype with the given name; false when there is none.
inline bool UsbGamePadSet(
	const DeviceProxy& proxy, USBDevice* dev, std::string_view name, float value, uint32_t subtype = 0)
{
	const InputBindingInfo* bi = UsbGamePadBinding(proxy, subtype, name);
	if (!bi)
		return false;
	proxy.SetBindingValue(dev, bi->bind_index, value);
	return true;
}
