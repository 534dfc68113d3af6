// The USB ports: configured device types, no device instances yet.

#include "core/USB/USB.h"

#include "common/SettingsInterface.h"

#include <fmt/format.h>

#include <array>
#include <atomic>

namespace
{
	std::array<std::atomic<int32_t>, USB::NUM_PORTS> s_port_types{-1, -1};
} // namespace

void USB::SetPortDeviceType(uint32_t port, int32_t type)
{
	if (port < NUM_PORTS)
		s_port_types[port].store(type, std::memory_order_relaxed);
}

int32_t USB::GetPortDeviceType(uint32_t port)
{
	return (port < NUM_PORTS) ? s_port_types[port].load(std::memory_order_relaxed) : -1;
}

std::span<const InputBindingInfo> USB::GetPortDeviceBindings(uint32_t port)
{
	return {};
}

const char* USB::GetDeviceIconName(uint32_t port)
{
	return nullptr;
}

float USB::GetDeviceBindValue(uint32_t port, uint32_t bind_index)
{
	return 0.0f;
}

std::string USB::GetConfigSection(uint32_t port)
{
	return fmt::format("USB{}", port + 1);
}

std::string USB::GetConfigDevice(const SettingsInterface& si, uint32_t port)
{
	std::string device;
	if (!si.GetStringValue(GetConfigSection(port).c_str(), "Type", &device))
		device = "None";
	return device;
}

uint32_t USB::GetConfigSubType(const SettingsInterface& si, uint32_t port, std::string_view device)
{
	int32_t subtype = 0;
	if (!si.GetIntValue(GetConfigSection(port).c_str(), fmt::format("{}_subtype", device).c_str(), &subtype))
		subtype = 0;
	return static_cast<uint32_t>(subtype);
}

std::string USB::GetConfigSubKey(std::string_view device, std::string_view bind_name)
{
	return fmt::format("{}_{}", device, bind_name);
}

std::span<const InputBindingInfo> USB::GetDeviceBindings(std::string_view device, uint32_t subtype)
{
	return {};
}

void USB::SetDeviceBindValue(uint32_t port, uint32_t bind_index, float value)
{
	// No device instances exist yet.
}

void USB::InputDeviceConnected(std::string_view identifier)
{
}

void USB::InputDeviceDisconnected(std::string_view identifier)
{
}
