// VKContext: the Vulkan instance, the list of usable GPUs and the logical device with its queues,
// extensions and features, brought up in the order instance, GPU, device.
#pragma once

#include "common/WindowInfo.h"
#include "core/GS/Renderers/Vulkan/GSAdapterInfo.h"
#include "core/GS/Renderers/Vulkan/VKLoader.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

class Error;

class GSDeviceHost;

class VKContext
{
public:
	// Optional extensions that were enabled and are usable.
	struct OptionalExtensions
	{
		bool vk_ext_provoking_vertex = false;
		bool vk_ext_memory_budget = false;
		bool vk_ext_calibrated_timestamps = false;
		bool vk_ext_rasterization_order_attachment_access = false;
		bool vk_ext_full_screen_exclusive = false;
		bool vk_ext_line_rasterization = false;
		bool vk_swapchain_maintenance1 = false; // usable, KHR or EXT
		bool vk_swapchain_maintenance1_is_khr = false;
		bool vk_khr_driver_properties = false;
		bool vk_khr_shader_non_semantic_info = false;
		bool vk_ext_attachment_feedback_loop_layout = false;
		bool vk_ext_fragment_shader_interlock = false;
	};

	using GPUList = std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>>;

	static constexpr uint32_t REQUIRED_PUSH_DESCRIPTORS = 7;

	VKContext() = default;
	~VKContext();

	VKContext(const VKContext&) = delete;
	VKContext& operator=(const VKContext&) = delete;

	// The process-wide lock held while an instance or device is created or destroyed and while the
	// adapter list is enumerated. The bring-up and teardown hold it from loading the library to the
	// finished device (and from the device's destruction to unloading): SetInstance, CreateDevice
	// and Destroy expect it held and do not take it themselves.
	static std::mutex& GetInstanceMutex();

	// With debug utils, the messages of the instance's own creation and destruction are reported to
	// `host`, which must outlive the instance. When vkCreateInstance fails, `error` (may be null)
	// names its result.
	static VkInstance CreateVulkanInstance(const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils,
		bool enable_validation_layer, GSDeviceHost& host, Error* error = nullptr);
	static bool SelectInstanceExtensions(std::vector<const char*>* extension_list, const WindowInfo& wi,
		OptionalExtensions* oe, bool enable_debug_utils);

	// Usable GPUs (Vulkan 1.1 and push descriptors) in the driver's order; duplicate names are
	// made unique as "name (2)", "name (3)", ...
	static GPUList EnumerateGPUs(VkInstance instance);

	// The GPU list without a device: through the live context's instance when there is one,
	// else through a temporary surfaceless instance (loading the library for the time of the call).
	// With `keep_for_device` and a non-empty list, the temporary instance is kept instead of
	// destroyed, with a load of the library of its own, for the device that is brought up next: the
	// driver's libraries stay mapped in between. One instance is kept at a time; a later kept probe
	// replaces it.
	static GPUList EnumerateAdapters(bool keep_for_device = false);
	static std::vector<GSAdapterInfo> GetAdapterInfo();

	// The kept probe instance, handed over (with the optional extensions it reported) when
	// CreateVulkanInstance(wi, oe, debug, debug) would create the same instance through the library
	// loaded now; else null, and the instance stays kept. The caller owns a returned instance.
	// Expects the instance lock held.
	static VkInstance TakeKeptInstance(const WindowInfo& wi, bool debug, OptionalExtensions* oe);
	// Destroys the kept probe instance (unless it was taken) and drops its load of the library.
	// Expects the instance lock held; nothing happens when nothing is kept.
	static void ReleaseKeptInstance();

	// Index of the GPU named `adapter` (empty or the default name: the first), logging the choice.
	// A name not in the list falls back to the first GPU with a warning. The list must not be empty.
	static size_t SelectGPU(const GPUList& gpus, std::string_view adapter);

	// Takes ownership of an instance created by CreateVulkanInstance (instance functions loaded)
	// and the optional extension flags it reported; picks the physical device.
	void SetInstance(VkInstance instance, const OptionalExtensions& oe);
	void SetPhysicalDevice(VkPhysicalDevice physical_device);

	// Debug device: installs the debug messenger on the instance (once; needs the debug-utils
	// functions loaded), reporting to `host`, which must outlive the context. False when no
	// messenger could be created, which is not fatal.
	bool EnableDebugUtils(GSDeviceHost& host);
	bool HasDebugMessenger() const { return m_debug_messenger != VK_NULL_HANDLE; }

	// Whether SelectDeviceExtensions asks for the non-semantic shader information extension (where
	// the driver has it); off unless asked for before CreateDevice.
	void SetNonSemanticDebugInfoWanted(bool wanted) { m_want_non_semantic_debug_info = wanted; }
	bool SelectDeviceExtensions(std::vector<const char*>* extension_list, bool have_surface);
	bool CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer);
	bool ConfirmOptionalFeatures();
	void CalibrateSpinTimestamp();

	// The device's memory allocator (after CreateDevice). With `debug_device`, memory types that are
	// device-local and host-visible on a heap under 512 MiB are not used.
	bool CreateAllocator(bool debug_device);
	VKMemoryAllocator& GetAllocator() { return m_allocator; }

	// The command frames GPU work is recorded into belong to the device (VKCommandBuffers).

	// Destroys the device and the instance (the library stays loaded).
	void Destroy();

	VkInstance GetInstance() const { return m_instance; }
	VkPhysicalDevice GetPhysicalDevice() const { return m_physical_device; }
	VkDevice GetDevice() const { return m_device; }
	VkQueue GetGraphicsQueue() const { return m_graphics_queue; }
	VkQueue GetPresentQueue() const { return m_present_queue; }
	VkQueue GetSpinQueue() const { return m_spin_queue; }
	uint32_t GetGraphicsQueueFamilyIndex() const { return m_graphics_queue_family_index; }
	uint32_t GetPresentQueueFamilyIndex() const { return m_present_queue_family_index; }
	uint32_t GetSpinQueueFamilyIndex() const { return m_spin_queue_family_index; }
	bool IsSpinSupported() const { return m_spin_supported; }
	bool IsSpinOnGraphicsQueue() const { return m_spin_on_graphics_queue; }
	bool IsGPUTimingSupported() const { return m_gpu_timing_supported; }
	bool IsPipelineStatisticsSupported() const { return m_pipeline_statistics_supported; }
	double GetTimestampPeriod() const { return m_timestamp_period; }
	double GetCalibrationOffset() const { return m_calibration_offset; }
	// Nanoseconds per tick of the host's tick counter (set with calibrated timestamps only).
	double GetNsPerCounterTick() const { return m_ns_per_counter_tick; }
	const OptionalExtensions& GetOptionalExtensions() const { return m_optional_extensions; }
	const VkPhysicalDeviceFeatures& GetEnabledFeatures() const { return m_enabled_features; }
	const VkPhysicalDeviceProperties& GetDeviceProperties() const { return m_device_properties; }
	const VkPhysicalDeviceDriverProperties& GetDriverProperties() const { return m_device_driver_properties; }

private:
	VkInstance m_instance = VK_NULL_HANDLE;
	VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
	VkDevice m_device = VK_NULL_HANDLE;
	VkDebugUtilsMessengerEXT m_debug_messenger = VK_NULL_HANDLE;

	VkQueue m_graphics_queue = VK_NULL_HANDLE;
	VkQueue m_present_queue = VK_NULL_HANDLE;
	VkQueue m_spin_queue = VK_NULL_HANDLE;
	uint32_t m_graphics_queue_family_index = 0;
	uint32_t m_present_queue_family_index = 0;
	uint32_t m_spin_queue_family_index = 0;

	bool m_spin_supported = false;
	bool m_spin_on_graphics_queue = false;
	bool m_gpu_timing_supported = false;
	bool m_pipeline_statistics_supported = false;

	double m_ns_per_counter_tick = 0.0;
	double m_timestamp_period = 0.0;
	double m_calibration_offset = 0.0;
	uint32_t m_calibrated_host_time_domain = 0;

	VkPhysicalDeviceFeatures m_enabled_features = {};
	VkPhysicalDeviceProperties m_device_properties = {};
	VkPhysicalDeviceDriverProperties m_device_driver_properties = {};
	OptionalExtensions m_optional_extensions = {};
	bool m_want_non_semantic_debug_info = false;

	VKMemoryAllocator m_allocator;
};
