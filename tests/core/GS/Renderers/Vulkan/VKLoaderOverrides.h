// Functions handed out by the loader in place of the driver's while a device is created: the loader
// fills every pointer during the device's creation, so the overrides go into its lookups (through
// the test host's window request, which comes once the library is loaded).
#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"

#include <cstring>
#include <utility>
#include <vector>

namespace VKTest
{
	struct LoaderOverride
	{
		const char* name;
		PFN_vkVoidFunction replacement;
		PFN_vkVoidFunction* real; // receives the driver's function
	};

	template <typename PFN>
	LoaderOverride Override(const char* name, PFN replacement, PFN* real)
	{
		return LoaderOverride{name, reinterpret_cast<PFN_vkVoidFunction>(replacement),
			reinterpret_cast<PFN_vkVoidFunction*>(real)};
	}

	// The overrides apply to the devices created while the object lives.
	class ScopedLoaderOverrides
	{
	public:
		explicit ScopedLoaderOverrides(std::vector<LoaderOverride> overrides)
		{
			s_overrides = std::move(overrides);
			VKTestSupport::g_on_window_request = []() {
				s_real_get_instance_proc_addr = vkGetInstanceProcAddr;
				vkGetInstanceProcAddr = &InstanceProcAddr;
			};
		}
		~ScopedLoaderOverrides()
		{
			VKTestSupport::g_on_window_request = nullptr;
			s_overrides.clear();
		}

		ScopedLoaderOverrides(const ScopedLoaderOverrides&) = delete;
		ScopedLoaderOverrides& operator=(const ScopedLoaderOverrides&) = delete;

	private:
		static PFN_vkVoidFunction Apply(const char* name, PFN_vkVoidFunction fn)
		{
			for (const LoaderOverride& o : s_overrides)
			{
				if (fn && std::strcmp(o.name, name) == 0)
				{
					*o.real = fn;
					return o.replacement;
				}
			}
			return fn;
		}
		static PFN_vkVoidFunction VKAPI_CALL DeviceProcAddr(VkDevice device, const char* name)
		{
			return Apply(name, s_real_get_device_proc_addr(device, name));
		}
		static PFN_vkVoidFunction VKAPI_CALL InstanceProcAddr(VkInstance instance, const char* name)
		{
			const PFN_vkVoidFunction fn = s_real_get_instance_proc_addr(instance, name);
			if (fn && std::strcmp(name, "vkGetDeviceProcAddr") == 0)
			{
				s_real_get_device_proc_addr = reinterpret_cast<PFN_vkGetDeviceProcAddr>(fn);
				return reinterpret_cast<PFN_vkVoidFunction>(&DeviceProcAddr);
			}
			return Apply(name, fn);
		}

		static inline std::vector<LoaderOverride> s_overrides;
		static inline PFN_vkGetInstanceProcAddr s_real_get_instance_proc_addr = nullptr;
		static inline PFN_vkGetDeviceProcAddr s_real_get_device_proc_addr = nullptr;
	};
} // namespace VKTest
