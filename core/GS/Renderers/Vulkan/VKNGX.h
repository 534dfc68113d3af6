// The NGX interface the Vulkan device uses for DLSS. The calls go through the table of the NGX
// runtime's entry points (g_ngx_interface); no NGX runtime exists on this platform, so the table is
// one whose every call fails with a code whose top 12 bits are 0xBAD and that requires no
// extensions, and the device falls back to its own upscaler.
#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using NVSDK_NGX_Result = uint32_t;

inline constexpr NVSDK_NGX_Result NVSDK_NGX_Result_Success = 0x1u;
// The answer of every NGX call on this platform: the NGX runtime is not available.
inline constexpr NVSDK_NGX_Result NGX_RESULT_UNAVAILABLE = 0xBAD00001u;

// A result whose top 12 bits are 0xBAD.
constexpr bool NVSDK_NGX_FAILED(NVSDK_NGX_Result result)
{
	return (result & 0xFFF00000u) == 0xBAD00000u;
}

// Feature 1: super sampling.
inline constexpr int NVSDK_NGX_Feature_SuperSampling = 1;
// The SDK version the device passes at initialisation.
inline constexpr uint32_t NVSDK_NGX_SDK_VERSION = 0x15;

// An image handed to an evaluation: what NGX needs to read or write it.
struct NVSDK_NGX_Resource_VK
{
	VkImage image = VK_NULL_HANDLE;
	VkImageView view = VK_NULL_HANDLE;
	VkImageAspectFlags aspect = 0;
	uint32_t mip_level = 0;
	uint32_t array_layer = 0;
	VkFormat format = VK_FORMAT_UNDEFINED;
	uint32_t width = 0;
	uint32_t height = 0;
	bool read_write = false;
};

// The feature an NGX runtime made.
struct NVSDK_NGX_Handle
{
	uint32_t id = 0;
};

// The parameter object: values by key. A resource is held by pointer (the caller keeps it alive
// until the call that reads it returns); null sets "no resource".
class NVSDK_NGX_Parameter
{
public:
	using Value = std::variant<uint32_t, int32_t, float, const NVSDK_NGX_Resource_VK*>;

	void Set(std::string_view key, uint32_t value) { m_values[std::string(key)] = value; }
	void Set(std::string_view key, int32_t value) { m_values[std::string(key)] = value; }
	void Set(std::string_view key, float value) { m_values[std::string(key)] = value; }
	void Set(std::string_view key, const NVSDK_NGX_Resource_VK* value) { m_values[std::string(key)] = value; }

	// The value of the key with that type; false (and *value untouched) when there is none.
	template <typename T>
	bool Get(std::string_view key, T* value) const
	{
		const auto it = m_values.find(std::string(key));
		if (it == m_values.end() || !std::holds_alternative<T>(it->second))
			return false;
		*value = std::get<T>(it->second);
		return true;
	}

	bool Has(std::string_view key) const { return m_values.find(std::string(key)) != m_values.end(); }
	const std::map<std::string, Value, std::less<>>& Values() const { return m_values; }

private:
	std::map<std::string, Value, std::less<>> m_values;
};

// The NGX entry points the device uses, as a table.
struct NGXVulkanInterface
{
	NVSDK_NGX_Result (*init_with_project_id)(const char* project_id, int engine_type, const char* engine_version,
		const char* application_data_path, VkInstance instance, VkPhysicalDevice physical_device, VkDevice device,
		PFN_vkGetInstanceProcAddr get_instance_proc_addr, PFN_vkGetDeviceProcAddr get_device_proc_addr,
		const void* feature_info, uint32_t sdk_version);
	NVSDK_NGX_Result (*get_capability_parameters)(NVSDK_NGX_Parameter** parameters);
	NVSDK_NGX_Result (*destroy_parameters)(NVSDK_NGX_Parameter* parameters);
	NVSDK_NGX_Result (*shutdown1)(VkDevice device);
	NVSDK_NGX_Result (*create_feature)(VkCommandBuffer cmd, int feature, NVSDK_NGX_Parameter* parameters,
		NVSDK_NGX_Handle** handle);
	NVSDK_NGX_Result (*evaluate_feature)(VkCommandBuffer cmd, const NVSDK_NGX_Handle* handle,
		const NVSDK_NGX_Parameter* parameters, void* progress_callback);
	NVSDK_NGX_Result (*release_feature)(NVSDK_NGX_Handle* handle);
	// The instance and device extensions NGX needs, appended to the lists.
	NVSDK_NGX_Result (*required_instance_extensions)(std::vector<const char*>* extensions);
	NVSDK_NGX_Result (*required_device_extensions)(VkInstance instance, VkPhysicalDevice physical_device,
		std::vector<const char*>* extensions);
};

// The entry points the calls below go through: on this platform, the table whose every call fails
// (NGX_RESULT_UNAVAILABLE) and which requires no extensions.
extern std::atomic<const NGXVulkanInterface*> g_ngx_interface;

NVSDK_NGX_Result NVSDK_NGX_VULKAN_Init_with_ProjectID(const char* project_id, int engine_type,
	const char* engine_version, const char* application_data_path, VkInstance instance,
	VkPhysicalDevice physical_device, VkDevice device, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
	PFN_vkGetDeviceProcAddr get_device_proc_addr, const void* feature_info, uint32_t sdk_version);
NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetCapabilityParameters(NVSDK_NGX_Parameter** parameters);
NVSDK_NGX_Result NVSDK_NGX_VULKAN_DestroyParameters(NVSDK_NGX_Parameter* parameters);
NVSDK_NGX_Result NVSDK_NGX_VULKAN_Shutdown1(VkDevice device);
NVSDK_NGX_Result NVSDK_NGX_VULKAN_CreateFeature(VkCommandBuffer cmd, int feature, NVSDK_NGX_Parameter* parameters,
	NVSDK_NGX_Handle** handle);
NVSDK_NGX_Result NVSDK_NGX_VULKAN_EvaluateFeature(VkCommandBuffer cmd, const NVSDK_NGX_Handle* handle,
	const NVSDK_NGX_Parameter* parameters, void* progress_callback);
NVSDK_NGX_Result NVSDK_NGX_VULKAN_ReleaseFeature(NVSDK_NGX_Handle* handle);
NVSDK_NGX_Result NVSDK_NGX_VULKAN_RequiredExtensions(std::vector<const char*>* instance_extensions);
NVSDK_NGX_Result NVSDK_NGX_VULKAN_RequiredDeviceExtensions(VkInstance instance, VkPhysicalDevice physical_device,
	std::vector<const char*>* device_extensions);
