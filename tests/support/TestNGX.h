// The Vulkan device's DLSS path driven without an NGX runtime: a test puts a table of its own where
// the NGX calls go (g_ngx_interface, core/GS/Renderers/Vulkan/VKNGX.h) and puts the platform's
// table back afterwards.
#pragma once

#include "core/GS/Renderers/Vulkan/VKNGX.h"

namespace TestNGX
{
	// The table the process started with: the platform's, whose every call fails.
	inline const NGXVulkanInterface& Unavailable()
	{
		static const NGXVulkanInterface* const table = g_ngx_interface.load(std::memory_order_acquire);
		return *table;
	}

	// Puts `table` where the NGX calls go (null: the platform's table again).
	inline void Use(const NGXVulkanInterface* table)
	{
		const NGXVulkanInterface& unavailable = Unavailable();
		g_ngx_interface.store(table ? table : &unavailable, std::memory_order_release);
	}
} // namespace TestNGX
