// The NGX table of this platform, whose every call fails, and the calls that go through the table.

#include "core/GS/Renderers/Vulkan/VKNGX.h"

#include <atomic>

namespace
{
	// Fails without looking at its arguments, so nothing is started or kept.
	NVSDK_NGX_Result UnavailableInit(const char*, int, const char*, const char*, VkInstance, VkPhysicalDevice, VkDevice,
		PFN_vkGetInstanceProcAddr, PFN_vkGetDeviceProcAddr, const void*, uint32_t)
	{
		return NGX_RESULT_UNAVAILABLE;
	}

	// Clears the output as well as failing, so a caller that tests the pointer instead of the
	// result also finds nothing. A null output address is accepted.
	NVSDK_NGX_Result UnavailableGetCapabilityParameters(NVSDK_NGX_Parameter** parameters)
	{
		if (parameters)
			*parameters = nullptr;
		return NGX_RESULT_UNAVAILABLE;
	}

	NVSDK_NGX_Result UnavailableDestroyParameters(NVSDK_NGX_Parameter*)
	{
		return NGX_RESULT_UNAVAILABLE;
	}

	NVSDK_NGX_Result UnavailableShutdown(VkDevice)
	{
		return NGX_RESULT_UNAVAILABLE;
	}

	// The handle is nulled for the same reason as the parameters above, leaving no stale value to
	// evaluate or release.
	NVSDK_NGX_Result UnavailableCreateFeature(VkCommandBuffer, int, NVSDK_NGX_Parameter*, NVSDK_NGX_Handle** handle)
	{
		if (handle)
			*handle = nullptr;
		return NGX_RESULT_UNAVAILABLE;
	}

	NVSDK_NGX_Result UnavailableEvaluateFeature(VkCommandBuffer, const NVSDK_NGX_Handle*, const NVSDK_NGX_Parameter*, void*)
	{
		return NGX_RESULT_UNAVAILABLE;
	}

	NVSDK_NGX_Result UnavailableReleaseFeature(NVSDK_NGX_Handle*)
	{
		return NGX_RESULT_UNAVAILABLE;
	}

	// No extensions are needed: nothing is added to the lists.
	NVSDK_NGX_Result UnavailableInstanceExtensions(std::vector<const char*>*)
	{
		return NGX_RESULT_UNAVAILABLE;
	}

	// The caller's list stays as it was, although the result reports failure.
	NVSDK_NGX_Result UnavailableDeviceExtensions(VkInstance, VkPhysicalDevice, std::vector<const char*>*)
	{
		return NGX_RESULT_UNAVAILABLE;
	}

	// Filled by position, so the entries must follow the order of the members in
	// NGXVulkanInterface.
	constexpr NGXVulkanInterface s_unavailable = {
		UnavailableInit,
		UnavailableGetCapabilityParameters,
		UnavailableDestroyParameters,
		UnavailableShutdown,
		UnavailableCreateFeature,
		UnavailableEvaluateFeature,
		UnavailableReleaseFeature,
		UnavailableInstanceExtensions,
		UnavailableDeviceExtensions,
	};

	// Acquire makes the contents of a table visible to this thread if it was published with a
	// release store. The pointer is not tested, so it must never be set to null.
	const NGXVulkanInterface& Table()
	{
		return *g_ngx_interface.load(std::memory_order_acquire);
	}
} // namespace

// Constant-initialised, so even calls made from constructors of other static objects find a valid
// table.
std::atomic<const NGXVulkanInterface*> g_ngx_interface{&s_unavailable};

// Like the functions below, it reads the table anew on each call. If the table is exchanged
// between two calls, the later one reaches the new table, even with parameters or handles that
// came from the old one.
NVSDK_NGX_Result NVSDK_NGX_VULKAN_Init_with_ProjectID(const char* project_id, int engine_type,
	const char* engine_version, const char* application_data_path, VkInstance instance,
	VkPhysicalDevice physical_device, VkDevice device, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
	PFN_vkGetDeviceProcAddr get_device_proc_addr, const void* feature_info, uint32_t sdk_version)
{
	return Table().init_with_project_id(project_id, engine_type, engine_version, application_data_path, instance,
		physical_device, device, get_instance_proc_addr, get_device_proc_addr, feature_info, sdk_version);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetCapabilityParameters(NVSDK_NGX_Parameter** parameters)
{
	return Table().get_capability_parameters(parameters);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_DestroyParameters(NVSDK_NGX_Parameter* parameters)
{
	return Table().destroy_parameters(parameters);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_Shutdown1(VkDevice device)
{
	return Table().shutdown1(device);
}

// With the default table the handle comes back null and nothing is recorded into the command
// buffer.
NVSDK_NGX_Result NVSDK_NGX_VULKAN_CreateFeature(VkCommandBuffer cmd, int feature, NVSDK_NGX_Parameter* parameters,
	NVSDK_NGX_Handle** handle)
{
	return Table().create_feature(cmd, feature, parameters, handle);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_EvaluateFeature(VkCommandBuffer cmd, const NVSDK_NGX_Handle* handle,
	const NVSDK_NGX_Parameter* parameters, void* progress_callback)
{
	return Table().evaluate_feature(cmd, handle, parameters, progress_callback);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_ReleaseFeature(NVSDK_NGX_Handle* handle)
{
	return Table().release_feature(handle);
}

// The result must be read along with the list: under the default table the list is unchanged and
// the call still reports failure.
NVSDK_NGX_Result NVSDK_NGX_VULKAN_RequiredExtensions(std::vector<const char*>* instance_extensions)
{
	return Table().required_instance_extensions(instance_extensions);
}

NVSDK_NGX_Result NVSDK_NGX_VULKAN_RequiredDeviceExtensions(VkInstance instance, VkPhysicalDevice physical_device,
	std::vector<const char*>* device_extensions)
{
	return Table().required_device_extensions(instance, physical_device, device_extensions);
}
