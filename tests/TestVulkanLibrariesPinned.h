// Keeps the Vulkan loader and the software Vulkan driver mapped until the test program exits.
// Both keep a few allocations after their instance is destroyed, reachable from their own data
// only; the loader unloads the driver with the instance, and the leak checker would then report
// them. Included by the test programs that open the software driver.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace
{
	[[maybe_unused]] const bool s_vulkan_libraries_pinned = [] {
		dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE);
		dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
		return true;
	}();
} // namespace
#endif
