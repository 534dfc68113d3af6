// USB: the two USB ports of the console. No device types exist yet: a port configured with a
// device type has no device instance, so it lists no inputs and every value reads 0.
#pragma once

#include "core/InputBindingInfo.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class SettingsInterface;

namespace USB
{
	inline constexpr uint32_t NUM_PORTS = 2;

	// The device type configured on a port (-1: none). Set from the configuration on the CPU
	// thread, read from any thread.
	void SetPortDeviceType(uint32_t port, int32_t type);
	int32_t GetPortDeviceType(uint32_t port);

	// The inputs of the port's device for its configured subtype; empty without a device.
	std::span<const InputBindingInfo> GetPortDeviceBindings(uint32_t port);
	// The device type's glyph, null without a device or when the type has none.
	const char* GetDeviceIconName(uint32_t port);
	// The current value of the device's input `bind_index` (buttons 0..1); 0 without a device.
	float GetDeviceBindValue(uint32_t port, uint32_t bind_index);

	// Settings of a port: section "USB<port + 1>", its device type name ("Type", "None" when
	// absent), the type's subtype ("<device>_subtype", 0) and a binding's key ("<device>_<bind>").
	std::string GetConfigSection(uint32_t port);
	std::string GetConfigDevice(const SettingsInterface& si, uint32_t port);
	uint32_t GetConfigSubType(const SettingsInterface& si, uint32_t port, std::string_view device);
	std::string GetConfigSubKey(std::string_view device, std::string_view bind_name);
	// The inputs of a registered device type; empty (no device types exist yet).
	std::span<const InputBindingInfo> GetDeviceBindings(std::string_view device, uint32_t subtype);
	// Sets an input of the port's device; nothing without a device.
	void SetDeviceBindValue(uint32_t port, uint32_t bind_index, float value);
	// A host input device appeared or went away: the devices of both ports are told (none exist).
	void InputDeviceConnected(std::string_view identifier);
	void InputDeviceDisconnected(std::string_view identifier);
} // namespace USB
