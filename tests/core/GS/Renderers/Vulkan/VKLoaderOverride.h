// Functions handed out by the loader in place of the driver's while a device is created: the loader
// fills every pointer during Create, so the overrides go into its lookups. A ScopedLoaderOverrides
// puts them in front of the loader when the device asks for its window (once the library is loaded,
// before the instance exists) for the devices created while it lives.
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

	class ScopedLoaderOverrides
	{
	public:
		explicit ScopedLoaderOverrides(std::vector<LoaderOverride> overrides)
		{
			State().overrides = std::move(overrides);
			VKTestSupport::g_on_window_request = []() {
				State().real_get_instance_proc_addr = vkGetInstanceProcAddr;
				vkGetInstanceProcAddr = &OverridingInstanceProcAddr;
			};
		}
		~ScopedLoaderOverrides()
		{
			VKTestSupport::g_on_window_request = nullptr;
			State().overrides.clear();
		}

		ScopedLoaderOverrides(const ScopedLoaderOverrides&) = delete;
		ScopedLoaderOverrides& operator=(const ScopedLoaderOverrides&) = delete;

	private:
		struct Lookups
		{
			std::vector<LoaderOverride> overrides;
			PFN_vkGetInstanceProcAddr real_get_instance_proc_addr = nullptr;
			PFN_vkGetDeviceProcAddr real_get_device_proc_addr = nullptr;
		};
		static Lookups& State()
		{
			static Lookups s_state;
			return s_state;
		}

		static PFN_vkVoidFunction ApplyOverride(const char* name, PFN_vkVoidFunction fn)
		{
			for (const LoaderOverride& o : State().overrides)
			{
				if (fn && std::strcmp(o.name, name) == 0)
				{
					*o.real = fn;
					return o.replacement;
				}
			}
			return fn;
		}
		static PFN_vkVoidFunction VKAPI_CALL OverridingDeviceProcAddr(VkDevice device, const char* name)
		{
			return ApplyOverride(name, State().real_get_device_proc_addr(device, name));
		}
		static PFN_vkVoidFunction VKAPI_CALL OverridingInstanceProcAddr(VkInstance instance, const char* name)
		{
			const PFN_vkVoidFunction fn = State().real_get_instance_proc_addr(instance, name);
			if (fn && std::strcmp(name, "vkGetDeviceProcAddr") == 0)
			{
				State().real_get_device_proc_addr = reinterpret_cast<PFN_vkGetDeviceProcAddr>(fn);
				return reinterpret_cast<PFN_vkVoidFunction>(&OverridingDeviceProcAddr);
			}
			return ApplyOverride(name, fn);
		}
	};
} // namespace VKTest
