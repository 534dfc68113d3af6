// The USB ports: configured device types, no device instances yet.

#include "core/USB/USB.h"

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
