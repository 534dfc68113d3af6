/*
 * Brings up the Vulkan instance, adapter list and logical device, and tears them down again in
 * Destroy. A caller creates an instance or takes over one kept from an adapter probe, passes it to
 * SetInstance, picks an entry of the GPU list, sets the physical device and then calls
 * CreateDevice. The optional-extension flags travel through these steps: instance selection seeds
 * them, device selection records what is enabled, and ConfirmOptionalFeatures clears what the
 * driver does not back. The live instance and the kept probe instance are process-wide state,
 * which EnumerateAdapters uses under the instance mutex.
 */
#include "core/GS/Renderers/Vulkan/VKContext.h"

#include "common/Console.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"
#include "common/HostSys.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/Common/GSDeviceHost.h"
#include "core/GS/Renderers/Vulkan/VKDebug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr uint32_t PROGRAM_VERSION = VK_MAKE_VERSION(2, 9, 0);

	// The host clock the tick counter runs on (CLOCK_MONOTONIC), paired with the GPU's clock.
	constexpr VkTimeDomainEXT HOST_TIME_DOMAIN = VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;

	// Instance of the live context, used by the adapter list instead of a temporary one.
	VkInstance s_active_instance = VK_NULL_HANDLE;

	// An adapter probe's instance kept for the device that is brought up next. Destroying it would
	// let the loader unmap the driver's libraries, which the device's instance maps again at once
	// (tens of milliseconds on the software driver). It holds a load of the library of its own, so
	// the process-wide entry points can be unloaded and loaded again meanwhile.
	class KeptProbeInstance
	{
	public:
		// False (and nothing kept) when the library cannot be loaded a second time.
		bool Keep(VkInstance instance, WindowInfo::Type window_type, const VKContext::OptionalExtensions& oe)
		{
			// The new load goes into a local first, so a failure here leaves an instance kept
			// earlier untouched and the new one still belongs to the caller.
			DynamicLibrary library;
			if (!library.Open(DynamicLibrary::GetVersionedFilename("vulkan", 1).c_str(), nullptr) &&
				!library.Open(DynamicLibrary::GetVersionedFilename("vulkan").c_str(), nullptr))
				return false;
			PFN_vkCreateInstance create = nullptr;
			PFN_vkDestroyInstance destroy = nullptr;
			if (!library.GetSymbol("vkCreateInstance", &create) || !library.GetSymbol("vkDestroyInstance", &destroy))
				return false;

			// From here nothing can fail. An instance kept by an earlier probe is destroyed
			// through its own entry point before that pointer and its library are overwritten.
			Release();
			m_library = std::move(library);
			m_create = create;
			m_destroy = destroy;
			m_instance = instance;
			m_window_type = window_type;
			m_optional_extensions = oe;
			return true;
		}

		// Hands the instance over at most once and copies the extension flags it was created with
		// to `oe`. On a mismatch it returns a null handle, leaves `oe` alone and goes on keeping
		// the instance.
		VkInstance Take(const WindowInfo& wi, bool debug, VKContext::OptionalExtensions* oe)
		{
			// The probe's instance is surfaceless and without debug utils or layers. It is only handed
			// to the loader it was created through (the same entry point as the one loaded now).
			if (m_instance == VK_NULL_HANDLE || debug || wi.type != m_window_type || m_create != vkCreateInstance)
				return VK_NULL_HANDLE;
			const VkInstance instance = m_instance;
			// Ownership passes to the caller. The library stays loaded until Release, so the
			// loader and the driver remain mapped while the new device is brought up.
			m_instance = VK_NULL_HANDLE;
			*oe = m_optional_extensions;
			return instance;
		}

		// Destroys a kept instance, if there is one, and closes the extra library load. After Take
		// the handle is null, so this only closes the library and does not touch the instance the
		// caller now owns.
		void Release()
		{
			// The stored pointer is used instead of the global vkDestroyInstance, which may have
			// been unloaded or loaded anew since the probe. The call has to come before the
			// library is closed, as its code lives there.
			if (m_instance != VK_NULL_HANDLE)
				m_destroy(m_instance, nullptr);
			m_instance = VK_NULL_HANDLE;
			m_create = nullptr;
			m_destroy = nullptr;
			m_library.Close();
		}

	private:
		DynamicLibrary m_library;
		PFN_vkCreateInstance m_create = nullptr;
		PFN_vkDestroyInstance m_destroy = nullptr;
		VkInstance m_instance = VK_NULL_HANDLE;
		WindowInfo::Type m_window_type = WindowInfo::Type::Surfaceless;
		VKContext::OptionalExtensions m_optional_extensions = {};
	};

	// Never destroyed: an instance still kept when the process ends (no device followed the probe)
	// is left to the end of the process, since the driver's own static data may be gone by the time
	// static destructors run.
	KeptProbeInstance& s_kept_probe = *new KeptProbeInstance();

	bool HasExtension(const std::vector<VkExtensionProperties>& available, const char* name)
	{
		return std::any_of(available.begin(), available.end(),
			[name](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, name) == 0; });
	}

	bool IsInList(const std::vector<const char*>& list, const char* name)
	{
		return std::any_of(list.begin(), list.end(), [name](const char* n) { return std::strcmp(n, name) == 0; });
	}

	// Adds `name` when available and not yet listed; false when it is not available.
	bool AddExtension(std::vector<const char*>* list, const std::vector<VkExtensionProperties>& available,
		const char* name, bool required)
	{
		if (!HasExtension(available, name))
		{
			// `required` only decides whether the absence is logged as an error. The caller has to
			// act on the false result itself.
			if (required)
				Console::Error("VK: Missing required extension %s.", name);
			return false;
		}
		if (!IsInList(*list, name))
		{
			Console::VerboseWriteLn("VK: Enabling extension: %s", name);
			// The list stores the pointer, not a copy of the text, so `name` must outlive the
			// vkCreateInstance or vkCreateDevice call that reads the list. String literals and the
			// Vulkan name macros do.
			list->push_back(name);
		}
		return true;
	}

	const char* Supported(bool value)
	{
		return value ? "supported" : "NOT supported";
	}
} // namespace

// Destroy resets each handle it releases, so an explicit Destroy before this one does no harm.
VKContext::~VKContext()
{
	Destroy();
}

// Guards the process-wide instance state. The mutex is not recursive, and EnumerateAdapters locks
// it, so a thread that already holds it must not call EnumerateAdapters or GetAdapterInfo.
std::mutex& VKContext::GetInstanceMutex()
{
	static std::mutex s_mutex;
	return s_mutex;
}

// Fills the list for vkCreateInstance and seeds the swapchain-maintenance flags in `oe`. Those
// flags are provisional: SelectDeviceExtensions later replaces them with what the device really
// offers. False means a query failed or a surface extension the window needs is missing.
bool VKContext::SelectInstanceExtensions(std::vector<const char*>* extension_list, const WindowInfo& wi,
	OptionalExtensions* oe, bool enable_debug_utils)
{
	uint32_t extension_count = 0;
	VkResult res = vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("SelectInstanceExtensions", res, "vkEnumerateInstanceExtensionProperties failed: ");
		return false;
	}
	if (extension_count == 0)
	{
		Console::Error("VK: No extensions supported by instance.");
		return false;
	}

	std::vector<VkExtensionProperties> available(extension_count);
	res = vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, available.data());
	if (res != VK_SUCCESS && res != VK_INCOMPLETE)
	{
		Vulkan::ReportResult("SelectInstanceExtensions", res, "vkEnumerateInstanceExtensionProperties failed: ");
		return false;
	}
	// The set can change between the two calls. If 20 were announced and 18 written, the two blank
	// entries are cut off; if more than 20 exist now, the call returns VK_INCOMPLETE and the 20
	// that fit are used.
	available.resize(std::min<size_t>(available.size(), extension_count));

	const bool have_window = (wi.type != WindowInfo::Type::Surfaceless);
	if (have_window)
	{
		if (!AddExtension(extension_list, available, VK_KHR_SURFACE_EXTENSION_NAME, true))
			return false;
		if (wi.type == WindowInfo::Type::X11 &&
			!AddExtension(extension_list, available, VK_KHR_XLIB_SURFACE_EXTENSION_NAME, true))
			return false;
	}

	// Missing debug utils do not stop the instance from being created. CreateVulkanInstance looks
	// the name up in the list again before it relies on the extension.
	if (enable_debug_utils && !AddExtension(extension_list, available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME, false))
		Console::Warning("VK: Debug report requested, but extension is not available.");

	// Only a windowed instance is a candidate for swapchain maintenance. The second flag steers
	// the device step: the EXT swapchain extension is tried there only if this flag is false,
	// which is the case when the EXT surface extension was enabled here.
	oe->vk_swapchain_maintenance1 = have_window;
	oe->vk_swapchain_maintenance1_is_khr = false;
	if (have_window)
	{
		if (AddExtension(extension_list, available, "VK_KHR_surface_maintenance1", false))
			oe->vk_swapchain_maintenance1_is_khr = true;
		else if (AddExtension(extension_list, available, VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME, false))
			oe->vk_swapchain_maintenance1_is_khr = false;
		else
			oe->vk_swapchain_maintenance1_is_khr = true;
	}

	// It extends VK_KHR_surface, so it is only valid (and only of use) with a window.
	if (have_window)
		AddExtension(extension_list, available, VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME, false);

	// No vendor upscaler SDK is linked, so it asks for no further instance extensions.
	return true;
}

// Returns an instance the caller must destroy or hand on, or a null handle on failure. The global
// loader functions must be loaded already; the instance-level functions are left for the caller to
// load.
VkInstance VKContext::CreateVulkanInstance(const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils,
	bool enable_validation_layer, GSDeviceHost& host, Error* error)
{
	std::vector<const char*> enabled_extensions;
	if (!SelectInstanceExtensions(&enabled_extensions, wi, oe, enable_debug_utils))
		return VK_NULL_HANDLE;

	VkApplicationInfo app_info = {};
	app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
	app_info.pApplicationName = "KORVU";
	app_info.applicationVersion = PROGRAM_VERSION;
	app_info.pEngineName = "KORVU";
	app_info.engineVersion = PROGRAM_VERSION;
	// Version 1.1 makes vkGetPhysicalDeviceFeatures2 and vkGetPhysicalDeviceProperties2 core
	// functions, which ConfirmOptionalFeatures calls. EnumerateGPUs drops devices below 1.1 for
	// their part.
	app_info.apiVersion = VK_API_VERSION_1_1;

	static const char* const validation_layer_names[] = {"VK_LAYER_KHRONOS_validation"};

	// The structure only points at app_info, the extension list and the messenger info, so these
	// locals must stay alive and unmoved until vkCreateInstance returns.
	VkInstanceCreateInfo instance_create_info = {};
	instance_create_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
	instance_create_info.pApplicationInfo = &app_info;
	instance_create_info.enabledExtensionCount = static_cast<uint32_t>(enabled_extensions.size());
	instance_create_info.ppEnabledExtensionNames = enabled_extensions.data();
	instance_create_info.enabledLayerCount = enable_validation_layer ? 1u : 0u;
	instance_create_info.ppEnabledLayerNames = enable_validation_layer ? validation_layer_names : nullptr;

	// With debug utils on, the messages of the instance's own creation and destruction (before and
	// after the messenger's lifetime) go to the same callback.
	VkDebugUtilsMessengerCreateInfoEXT messenger_info = VKDebug::GetMessengerCreateInfo(host);
	// The messenger structure may be chained only when its extension is enabled, so a request
	// alone is not enough: the extension must have made it into the list.
	if (enable_debug_utils && IsInList(enabled_extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME))
		instance_create_info.pNext = &messenger_info;

	VkInstance instance = VK_NULL_HANDLE;
	const VkResult res = vkCreateInstance(&instance_create_info, nullptr, &instance);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreateVulkanInstance", res, "vkCreateInstance failed: ");
		Error::SetStringFmt(error, "vkCreateInstance failed: {}", Vulkan::ResultName(res));
		return VK_NULL_HANDLE;
	}

	return instance;
}

// Lists the devices this renderer can use, each under a unique name. Devices that fail a check are
// skipped, so an index into the result need not match the driver's own numbering. The instance
// functions must be loaded, and the returned handles are valid only as long as `instance` lives.
VKContext::GPUList VKContext::EnumerateGPUs(VkInstance instance)
{
	GPUList gpus;

	uint32_t gpu_count = 0;
	VkResult res = vkEnumeratePhysicalDevices(instance, &gpu_count, nullptr);
	if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || gpu_count == 0)
	{
		Vulkan::ReportResult("EnumerateGPUs", res, "vkEnumeratePhysicalDevices (1) failed: ");
		return gpus;
	}

	std::vector<VkPhysicalDevice> physical_devices(gpu_count);
	const size_t first_count = physical_devices.size();
	res = vkEnumeratePhysicalDevices(instance, &gpu_count, physical_devices.data());
	// VK_INCOMPLETE means that more devices exist now than the first call announced. The ones that
	// fit are still valid, so this is only a warning.
	if (res == VK_INCOMPLETE)
	{
		Console::Warning("VK: First vkEnumeratePhysicalDevices() call returned %zu devices, but second returned %u",
			first_count, gpu_count);
	}
	else if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("EnumerateGPUs", res, "vkEnumeratePhysicalDevices (2) failed: ");
		return gpus;
	}
	physical_devices.resize(std::min<size_t>(physical_devices.size(), gpu_count));

	std::vector<VkExtensionProperties> available_extensions;
	for (VkPhysicalDevice device : physical_devices)
	{
		VkPhysicalDeviceProperties props = {};
		vkGetPhysicalDeviceProperties(device, &props);
		// strnlen bounds the read to the fixed-size array, even if a driver leaves out the
		// terminator.
		const std::string device_name(props.deviceName, strnlen(props.deviceName, sizeof(props.deviceName)));

		// Accepts 1.1 and up: a device reporting 1.0.x is skipped, one reporting 1.1.0 stays.
		if (VK_API_VERSION_MAJOR(props.apiVersion) == 0 ||
			(VK_API_VERSION_MAJOR(props.apiVersion) == 1 && VK_API_VERSION_MINOR(props.apiVersion) == 0))
		{
			Console::WarningFmt("VK: Ignoring GPU '{}' because it only claims support for Vulkan {}.{}.{}",
				device_name, VK_API_VERSION_MAJOR(props.apiVersion), VK_API_VERSION_MINOR(props.apiVersion),
				VK_API_VERSION_PATCH(props.apiVersion));
			continue;
		}

		uint32_t extension_count = 0;
		res = vkEnumerateDeviceExtensionProperties(device, nullptr, &extension_count, nullptr);
		// A device with no extensions leaves the vector empty, and the push-descriptor check below
		// then drops it. The vector is shared by all devices in the loop and resized for each, so
		// no entries of the previous device are looked at.
		if (res == VK_SUCCESS)
		{
			available_extensions.resize(extension_count);
			res = vkEnumerateDeviceExtensionProperties(device, nullptr, &extension_count, available_extensions.data());
			available_extensions.resize(std::min<size_t>(available_extensions.size(), extension_count));
		}
		if (res != VK_SUCCESS && res != VK_INCOMPLETE)
		{
			Console::WarningFmt("VK: Ignoring GPU '{}' because vkEnumerateDeviceExtensionProperties() failed: {}",
				device_name, Vulkan::ResultName(res));
			continue;
		}

		// Checked here so that a device SelectDeviceExtensions would refuse is never offered for
		// selection.
		if (!HasExtension(available_extensions, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
		{
			Console::WarningFmt("VK: Ignoring GPU '{}' because is is missing required extension {}", device_name,
				VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
			continue;
		}

		GSAdapterInfo ai;
		ai.name = device_name;
		// The smaller limit is taken so that a texture of this size also fits a framebuffer in
		// width. With an image limit of 32768 and a framebuffer limit of 16384 the result is
		// 16384.
		ai.max_texture_size = std::min(props.limits.maxImageDimension2D, props.limits.maxFramebufferWidth);
		ai.max_upscale_multiplier = GSGetMaxUpscaleMultiplier(ai.max_texture_size);

		const auto name_taken = [&gpus](const std::string& name) {
			return std::any_of(gpus.begin(), gpus.end(), [&name](const auto& e) { return e.second.name == name; });
		};
		// SelectGPU finds a device by name, so two equal cards must be told apart. For three
		// devices called "X" the first keeps "X", the second becomes "X (2)", and the third finds
		// 2 taken and becomes "X (3)".
		if (name_taken(ai.name))
		{
			for (uint32_t counter = 2;; counter++)
			{
				std::string candidate = fmt::format("{} ({})", device_name, counter);
				if (!name_taken(candidate))
				{
					ai.name = std::move(candidate);
					break;
				}
			}
		}

		gpus.emplace_back(device, std::move(ai));
	}

	return gpus;
}

// Lists the adapters through the live context's instance if there is one, otherwise through a
// temporary instance. In the second case the physical-device handles in the list are dead after
// the return unless the instance was kept, while names and limits stay usable. An empty list means
// that loading, creation or enumeration failed or that no device qualified.
VKContext::GPUList VKContext::EnumerateAdapters(bool keep_for_device)
{
	std::unique_lock lock(GetInstanceMutex());

	// This path must neither load nor unload the library, because the live context is using the
	// same entry points.
	if (s_active_instance != VK_NULL_HANDLE && Vulkan::IsVulkanLibraryLoaded())
		return EnumerateGPUs(s_active_instance);

	GPUList gpus;
	if (!Vulkan::LoadVulkanLibrary(nullptr))
		return gpus;

	OptionalExtensions oe = {};
	const WindowInfo wi;
	const VkInstance instance = CreateVulkanInstance(wi, &oe, false, false, GSDeviceHost::GetDefault());
	if (instance != VK_NULL_HANDLE)
	{
		// EnumerateGPUs calls instance-level functions, so these must be loaded for this instance
		// first.
		if (Vulkan::LoadInstanceFunctions(instance))
			gpus = EnumerateGPUs(instance);
		// The order of the tests matters: Keep runs only when keeping was asked for and a usable
		// device was found. If it returns false, the instance still belongs to this function and
		// is destroyed while the global entry points are loaded.
		if (!keep_for_device || gpus.empty() || !s_kept_probe.Keep(instance, wi.type, oe))
			vkDestroyInstance(instance, nullptr);
	}

	// Comes last, since the calls above go through the global entry points. A kept instance
	// survives it through its own load of the library.
	Vulkan::UnloadVulkanLibrary();
	return gpus;
}

// Gives the caller ownership of the probe's instance, or returns a null handle when it does not
// fit and a new one has to be created. The kept state has no lock of its own: EnumerateAdapters
// changes it under the instance mutex, and this function does not take that mutex.
VkInstance VKContext::TakeKeptInstance(const WindowInfo& wi, bool debug, OptionalExtensions* oe)
{
	return s_kept_probe.Take(wi, debug, oe);
}

// Drops an instance that no device took over. After a successful TakeKeptInstance it only closes
// the extra library load.
void VKContext::ReleaseKeptInstance()
{
	s_kept_probe.Release();
}

// Copies the descriptions and leaves out the device handles, which may already be invalid once
// EnumerateAdapters has returned.
std::vector<GSAdapterInfo> VKContext::GetAdapterInfo()
{
	const GPUList gpus = EnumerateAdapters();
	std::vector<GSAdapterInfo> ret;
	ret.reserve(gpus.size());
	for (const auto& [device, info] : gpus)
		ret.push_back(info);
	return ret;
}

// Turns an adapter name into an index into `gpus`, falling back to the first entry. For an empty
// list it also returns 0, which is no valid index there, so the caller must check for an empty
// list itself.
size_t VKContext::SelectGPU(const GPUList& gpus, std::string_view adapter)
{
	if (gpus.empty())
		return 0;

	if (adapter.empty() || adapter == GSGetDefaultAdapterName())
	{
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_Default, "{} GPU requested, using first ({})",
			adapter.empty() ? "No" : "Default", gpus[0].second.name);
		return 0;
	}

	for (size_t i = 0; i < gpus.size(); i++)
	{
		Console::WriteFmt(Console::LogLevel::Verbose, Console::Color_Default, "GPU {}: {}", i, gpus[i].second.name);
		// The comparison is exact, including a suffix such as " (2)" that EnumerateGPUs added to
		// tell equal devices apart.
		if (gpus[i].second.name == adapter)
			return i;
	}

	Console::WriteFmt(Console::LogLevel::Warning, Console::Color_StrongOrange,
		"Requested GPU '{}' not found, using first ({})", adapter, gpus[0].second.name);
	return 0;
}

// Takes ownership of the instance, which Destroy will destroy, and makes it the one
// EnumerateAdapters uses from now on. `oe` must be the flags filled in when this same instance was
// created, because SelectDeviceExtensions builds on them.
void VKContext::SetInstance(VkInstance instance, const OptionalExtensions& oe)
{
	m_instance = instance;
	m_optional_extensions = oe;
	s_active_instance = instance;
}

void VKContext::SetPhysicalDevice(VkPhysicalDevice physical_device)
{
	m_physical_device = physical_device;
}

// Fills the list for vkCreateDevice and records in m_optional_extensions what was enabled. A flag
// set here says only that the extension is listed; ConfirmOptionalFeatures checks the matching
// feature bits afterwards. False means a query failed or that push descriptors, or the swapchain
// when there is a surface, are missing.
bool VKContext::SelectDeviceExtensions(std::vector<const char*>* extension_list, bool have_surface)
{
	uint32_t extension_count = 0;
	VkResult res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &extension_count, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("SelectDeviceExtensions", res, "vkEnumerateDeviceExtensionProperties failed: ");
		return false;
	}
	if (extension_count == 0)
	{
		Console::Error("VK: No extensions supported by device.");
		return false;
	}

	std::vector<VkExtensionProperties> available(extension_count);
	res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &extension_count, available.data());
	if (res != VK_SUCCESS && res != VK_INCOMPLETE)
	{
		Vulkan::ReportResult("SelectDeviceExtensions", res, "vkEnumerateDeviceExtensionProperties failed: ");
		return false;
	}
	available.resize(std::min<size_t>(available.size(), extension_count));

	if (have_surface && !AddExtension(extension_list, available, VK_KHR_SWAPCHAIN_EXTENSION_NAME, true))
		return false;
	if (!AddExtension(extension_list, available, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, true))
		return false;

	// No vendor upscaler SDK is linked, so it asks for no further device extensions.

	OptionalExtensions& oe = m_optional_extensions;
	oe.vk_ext_provoking_vertex = AddExtension(extension_list, available, VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME, false);
	oe.vk_ext_memory_budget = AddExtension(extension_list, available, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, false);
	oe.vk_ext_calibrated_timestamps =
		AddExtension(extension_list, available, VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME, false);
	oe.vk_ext_rasterization_order_attachment_access =
		AddExtension(extension_list, available, VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME, false);
	oe.vk_ext_attachment_feedback_loop_layout =
		AddExtension(extension_list, available, VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME, false);
	oe.vk_ext_line_rasterization =
		AddExtension(extension_list, available, VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME, false);
	oe.vk_khr_driver_properties =
		AddExtension(extension_list, available, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME, false);

	// The KHR variant is tried first and EXT only when the instance step enabled its EXT
	// counterpart. Without a window the first flag is already false, so both tests fail before
	// AddExtension runs and the flags end up false.
	if (oe.vk_swapchain_maintenance1 &&
		AddExtension(extension_list, available, "VK_KHR_swapchain_maintenance1", false))
	{
		oe.vk_swapchain_maintenance1 = true;
		oe.vk_swapchain_maintenance1_is_khr = true;
	}
	else if (oe.vk_swapchain_maintenance1 && !oe.vk_swapchain_maintenance1_is_khr &&
			 AddExtension(extension_list, available, VK_EXT_SWAPCHAIN_MAINTENANCE_1_EXTENSION_NAME, false))
	{
		oe.vk_swapchain_maintenance1 = true;
		oe.vk_swapchain_maintenance1_is_khr = false;
	}
	else
	{
		oe.vk_swapchain_maintenance1 = false;
		oe.vk_swapchain_maintenance1_is_khr = false;
	}

	// The short circuit matters: unless the debug info is wanted, AddExtension is not called and
	// the extension is not enabled at all.
	oe.vk_khr_shader_non_semantic_info = m_want_non_semantic_debug_info &&
		AddExtension(extension_list, available, VK_KHR_SHADER_NON_SEMANTIC_INFO_EXTENSION_NAME, false);

	oe.vk_ext_full_screen_exclusive =
		have_surface && AddExtension(extension_list, available, "VK_EXT_full_screen_exclusive", false);
	oe.vk_ext_fragment_shader_interlock =
		AddExtension(extension_list, available, VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME, false);

	return true;
}

// Picks the queue families, creates the device and fetches its queues, then settles which optional
// features can be used. Needs the instance and the physical device to be set; a null `surface`
// gives a device without a present queue. A failure after vkCreateDevice leaves m_device set, and
// Destroy cleans it up.
bool VKContext::CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer)
{
	uint32_t queue_family_count = 0;
	vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &queue_family_count, nullptr);
	if (queue_family_count == 0)
	{
		Console::Error("No queue families found on specified vulkan physical device.");
		return false;
	}

	std::vector<VkQueueFamilyProperties> queue_family_properties(queue_family_count);
	vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &queue_family_count, queue_family_properties.data());
	queue_family_properties.resize(std::min<size_t>(queue_family_properties.size(), queue_family_count));
	queue_family_count = static_cast<uint32_t>(queue_family_properties.size());
	Console::VerboseWriteLn("%u vulkan queue families", queue_family_count);

	// The family count is one past the last valid index and stands for "not found" in all three
	// members.
	m_graphics_queue_family_index = queue_family_count;
	m_present_queue_family_index = queue_family_count;
	m_spin_queue_family_index = queue_family_count;
	uint32_t spin_queue_index = 0;

	if (surface == VK_NULL_HANDLE)
	{
		for (uint32_t i = 0; i < queue_family_count; i++)
		{
			if (queue_family_properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)
			{
				m_graphics_queue_family_index = i;
				break;
			}
		}
	}
	else
	{
		// Looks for one family that can both draw and present and stops there. Until then the last
		// graphics family and the last presenting family seen are remembered, so with family 0
		// drawing only and family 1 presenting only the result is graphics 0 and present 1.
		for (uint32_t i = 0; i < queue_family_count; i++)
		{
			const bool graphics = (queue_family_properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
			if (graphics)
				m_graphics_queue_family_index = i;

			VkBool32 present_supported = VK_FALSE;
			const VkResult res =
				vkGetPhysicalDeviceSurfaceSupportKHR(m_physical_device, i, surface, &present_supported);
			if (res != VK_SUCCESS)
			{
				Vulkan::ReportResult("CreateDevice", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
				return false;
			}
			if (present_supported)
			{
				m_present_queue_family_index = i;
				if (graphics)
					break;
			}
		}
	}

	// Chooses where the read-back spin runs. A family needs compute and timestamps to qualify; one
	// apart from graphics and present beats a shared one, and a family without graphics ends the
	// search.
	for (uint32_t i = 0; i < queue_family_count; i++)
	{
		const VkQueueFamilyProperties& qfp = queue_family_properties[i];
		if (!(qfp.queueFlags & VK_QUEUE_COMPUTE_BIT) || qfp.timestampValidBits == 0)
			continue;

		if (i == m_graphics_queue_family_index || i == m_present_queue_family_index)
		{
			// A shared family is only a fallback and never replaces an earlier choice. It offers
			// its second queue if it has one, otherwise the spin has to share queue 0.
			if (m_spin_queue_family_index != queue_family_count)
				continue;
			m_spin_queue_family_index = i;
			spin_queue_index = (qfp.queueCount > 1) ? 1 : 0;
		}
		else
		{
			// Overrides a shared choice made earlier. If family 0 does graphics and compute with
			// 16 queues and family 1 compute only, the first pass picks family 0 with queue 1, the
			// second replaces it with family 1 and queue 0, and the loop ends.
			m_spin_queue_family_index = i;
			spin_queue_index = 0;
		}

		if (!(qfp.queueFlags & VK_QUEUE_GRAPHICS_BIT))
			break;
	}

	if (m_graphics_queue_family_index == queue_family_count)
	{
		Console::Error("VK: Failed to find an acceptable graphics queue.");
		return false;
	}
	if (surface != VK_NULL_HANDLE && m_present_queue_family_index == queue_family_count)
	{
		Console::Error("VK: Failed to find an acceptable present queue.");
		return false;
	}

	// Static storage matters here, as the queue infos point into this array until vkCreateDevice
	// has read them. The first queue of a family gets the high priority, a second queue for the
	// spin the low one.
	static constexpr float queue_priorities[] = {1.0f, 0.0f};
	std::vector<VkDeviceQueueCreateInfo> queue_infos;
	const auto request_queue = [&queue_infos](uint32_t family, uint32_t count) {
		VkDeviceQueueCreateInfo& qi = queue_infos.emplace_back();
		qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
		qi.queueFamilyIndex = family;
		qi.queueCount = count;
		qi.pQueuePriorities = count == 1 ? &queue_priorities[0] : queue_priorities;
	};

	const bool have_spin = (m_spin_queue_family_index != queue_family_count);
	const bool spin_second_queue = have_spin && spin_queue_index == 1;
	// Each family may appear only once in the create info. A spin queue in a shared family is
	// therefore requested as a second queue of that family's single entry, not as another entry.
	request_queue(m_graphics_queue_family_index,
		(spin_second_queue && m_spin_queue_family_index == m_graphics_queue_family_index) ? 2 : 1);
	if (surface != VK_NULL_HANDLE && m_present_queue_family_index != m_graphics_queue_family_index)
	{
		request_queue(m_present_queue_family_index,
			(spin_second_queue && m_spin_queue_family_index == m_present_queue_family_index) ? 2 : 1);
	}
	// Adds an entry only if the spin family is not already covered above. Without a surface the
	// present index is the "not found" value, so the comparison with it is skipped.
	if (have_spin && m_spin_queue_family_index != m_graphics_queue_family_index &&
		(surface == VK_NULL_HANDLE || m_spin_queue_family_index != m_present_queue_family_index))
	{
		// A family of its own: one queue at the lower priority.
		VkDeviceQueueCreateInfo& qi = queue_infos.emplace_back();
		qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
		qi.queueFamilyIndex = m_spin_queue_family_index;
		qi.queueCount = 1;
		qi.pQueuePriorities = &queue_priorities[1];
	}

	// Must run before the feature structures are chained below, because it sets the flags that
	// decide which ones go in.
	std::vector<const char*> enabled_extensions;
	if (!SelectDeviceExtensions(&enabled_extensions, surface != VK_NULL_HANDLE))
		return false;

	VkPhysicalDeviceFeatures available_features = {};
	vkGetPhysicalDeviceFeatures(m_physical_device, &available_features);
	// Starts from all features off and copies just those listed here. Another feature stays
	// disabled even on a device that has it, so code that needs a new one must add it here.
	m_enabled_features = {};
	m_enabled_features.geometryShader = available_features.geometryShader;
	m_enabled_features.dualSrcBlend = available_features.dualSrcBlend;
	m_enabled_features.wideLines = available_features.wideLines;
	m_enabled_features.largePoints = available_features.largePoints;
	m_enabled_features.textureCompressionBC = available_features.textureCompressionBC;
	m_enabled_features.pipelineStatisticsQuery = available_features.pipelineStatisticsQuery;
	m_enabled_features.fragmentStoresAndAtomics = available_features.fragmentStoresAndAtomics;

	static const char* const device_layer_names[] = {"VK_LAYER_LUNARG_standard_validation"};

	VkDeviceCreateInfo device_info = {};
	device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
	device_info.queueCreateInfoCount = static_cast<uint32_t>(queue_infos.size());
	device_info.pQueueCreateInfos = queue_infos.data();
	device_info.enabledExtensionCount = static_cast<uint32_t>(enabled_extensions.size());
	device_info.ppEnabledExtensionNames = enabled_extensions.data();
	device_info.pEnabledFeatures = &m_enabled_features;
	device_info.enabledLayerCount = enable_validation_layer ? 1u : 0u;
	device_info.ppEnabledLayerNames = enable_validation_layer ? device_layer_names : nullptr;

	const OptionalExtensions& oe = m_optional_extensions;
	// These structures are linked into device_info by address and so have to live until
	// vkCreateDevice returns. Each is chained only if its extension was enabled, and asks for just
	// the one feature bit the renderer uses.
	VkPhysicalDeviceProvokingVertexFeaturesEXT provoking_vertex_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
	VkPhysicalDeviceLineRasterizationFeaturesEXT line_rasterization_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
	VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT rasterization_order_access_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};
	VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT attachment_feedback_loop_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT};
	VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swapchain_maintenance1_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT};
	VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT fragment_shader_interlock_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT};

	if (oe.vk_ext_provoking_vertex)
	{
		provoking_vertex_feature.provokingVertexLast = VK_TRUE;
		Vulkan::AppendToChain(&device_info, &provoking_vertex_feature);
	}
	if (oe.vk_ext_line_rasterization)
	{
		line_rasterization_feature.bresenhamLines = VK_TRUE;
		Vulkan::AppendToChain(&device_info, &line_rasterization_feature);
	}
	if (oe.vk_ext_rasterization_order_attachment_access)
	{
		rasterization_order_access_feature.rasterizationOrderColorAttachmentAccess = VK_TRUE;
		Vulkan::AppendToChain(&device_info, &rasterization_order_access_feature);
	}
	if (oe.vk_ext_attachment_feedback_loop_layout)
	{
		attachment_feedback_loop_feature.attachmentFeedbackLoopLayout = VK_TRUE;
		Vulkan::AppendToChain(&device_info, &attachment_feedback_loop_feature);
	}
	// The same structure is used whether the KHR or the EXT variant of the extension was enabled.
	if (oe.vk_swapchain_maintenance1)
	{
		swapchain_maintenance1_feature.swapchainMaintenance1 = VK_TRUE;
		Vulkan::AppendToChain(&device_info, &swapchain_maintenance1_feature);
	}
	if (oe.vk_ext_fragment_shader_interlock)
	{
		fragment_shader_interlock_feature.fragmentShaderPixelInterlock = VK_TRUE;
		Vulkan::AppendToChain(&device_info, &fragment_shader_interlock_feature);
	}

	const VkResult res = vkCreateDevice(m_physical_device, &device_info, nullptr, &m_device);
	if (res != VK_SUCCESS)
	{
		// Keeps Destroy from waiting on or destroying a device that was never created.
		m_device = VK_NULL_HANDLE;
		Vulkan::ReportResult("CreateDevice", res, "vkCreateDevice failed: ");
		return false;
	}

	// The device functions used from here on, starting with vkGetDeviceQueue, are not loaded
	// before this call.
	if (!Vulkan::LoadDeviceFunctions(m_device))
		return false;

	vkGetDeviceQueue(m_device, m_graphics_queue_family_index, 0, &m_graphics_queue);
	if (surface != VK_NULL_HANDLE)
		vkGetDeviceQueue(m_device, m_present_queue_family_index, 0, &m_present_queue);

	vkGetPhysicalDeviceProperties(m_physical_device, &m_device_properties);
	const VkQueueFamilyProperties& graphics_family = queue_family_properties[m_graphics_queue_family_index];
	// Timing the spin against the drawing needs timestamps on both queues. The spin family was
	// chosen for having them, so the graphics family is what is left to check, along with a usable
	// tick length.
	m_spin_supported = have_spin && graphics_family.timestampValidBits != 0 &&
		m_device_properties.limits.timestampPeriod > 0.0f;
	// True when the spin has no queue of its own and its work goes to the very queue that draws. A
	// second queue in the same family does not count as shared.
	m_spin_on_graphics_queue = have_spin && m_spin_queue_family_index == m_graphics_queue_family_index &&
		!spin_second_queue;
	m_gpu_timing_supported = m_device_properties.limits.timestampComputeAndGraphics != 0 &&
		graphics_family.timestampValidBits != 0 && m_device_properties.limits.timestampPeriod > 0.0f;
	Console::VerboseWriteLn("GPU timing is %s (TS=%u TS valid bits=%u, TS period=%f)",
		m_gpu_timing_supported ? "supported" : "not supported",
		static_cast<unsigned>(m_device_properties.limits.timestampComputeAndGraphics),
		graphics_family.timestampValidBits, static_cast<double>(m_device_properties.limits.timestampPeriod));
	m_pipeline_statistics_supported = m_enabled_features.pipelineStatisticsQuery != VK_FALSE;
	Console::VerboseWriteLn("GPU pipeline statistics is %s",
		m_pipeline_statistics_supported ? "supported" : "not supported");

	// Must come before the spin setup, which relies on the calibrated-timestamps flag being final.
	if (!ConfirmOptionalFeatures())
		return false;

	if (m_spin_supported)
	{
		vkGetDeviceQueue(m_device, m_spin_queue_family_index, spin_queue_index, &m_spin_queue);
		m_timestamp_period = m_device_properties.limits.timestampPeriod;
		if (m_optional_extensions.vk_ext_calibrated_timestamps)
		{
			// Nanoseconds per host tick: a frequency of 1,000,000,000 gives 1.0, one of 10,000,000
			// gives 100.0. It must be set before the calibration below, which multiplies by it.
			m_ns_per_counter_tick = 1e9 / static_cast<double>(HostSys::GetTickFrequency());
			CalibrateSpinTimestamp();
		}
	}

	return true;
}

// Narrows the optional flags to what the driver reports as supported. Extension flags are only
// ever cleared here, never set, so it must follow SelectDeviceExtensions. It fails only when there
// are too few push descriptors; a missing optional feature just switches that feature off.
bool VKContext::ConfirmOptionalFeatures()
{
	OptionalExtensions& oe = m_optional_extensions;

	// The structures start out zeroed apart from their type. One that is not chained keeps its
	// feature at VK_FALSE, which agrees with a flag that is already false.
	VkPhysicalDeviceFeatures2 features2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
	VkPhysicalDeviceProvokingVertexFeaturesEXT provoking_vertex_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
	VkPhysicalDeviceLineRasterizationFeaturesEXT line_rasterization_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
	VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT rasterization_order_access_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};
	VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT attachment_feedback_loop_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT};
	VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swapchain_maintenance1_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT};
	VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT fragment_shader_interlock_feature = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT};

	if (oe.vk_ext_provoking_vertex)
		Vulkan::AppendToChain(&features2, &provoking_vertex_feature);
	if (oe.vk_ext_line_rasterization)
		Vulkan::AppendToChain(&features2, &line_rasterization_feature);
	if (oe.vk_ext_rasterization_order_attachment_access)
		Vulkan::AppendToChain(&features2, &rasterization_order_access_feature);
	if (oe.vk_ext_attachment_feedback_loop_layout)
		Vulkan::AppendToChain(&features2, &attachment_feedback_loop_feature);
	if (oe.vk_swapchain_maintenance1)
		Vulkan::AppendToChain(&features2, &swapchain_maintenance1_feature);
	if (oe.vk_ext_fragment_shader_interlock)
		Vulkan::AppendToChain(&features2, &fragment_shader_interlock_feature);

	vkGetPhysicalDeviceFeatures2(m_physical_device, &features2);

	oe.vk_ext_rasterization_order_attachment_access &=
		(rasterization_order_access_feature.rasterizationOrderColorAttachmentAccess == VK_TRUE);
	oe.vk_ext_provoking_vertex &= (provoking_vertex_feature.provokingVertexLast == VK_TRUE);
	oe.vk_ext_attachment_feedback_loop_layout &= (attachment_feedback_loop_feature.attachmentFeedbackLoopLayout == VK_TRUE);

	VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
	// Assigning the whole structure also clears results and the pNext link of an earlier call.
	// Without the driver-properties extension it stays zeroed.
	m_device_driver_properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
	if (oe.vk_khr_driver_properties)
		Vulkan::AppendToChain(&properties2, &m_device_driver_properties);
	VkPhysicalDevicePushDescriptorPropertiesKHR push_descriptor_properties = {
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
	Vulkan::AppendToChain(&properties2, &push_descriptor_properties);
	vkGetPhysicalDeviceProperties2(m_physical_device, &properties2);
	// The driver properties are a member, but their pNext may point at the local push-descriptor
	// structure chained after them. Clearing it keeps a dangling pointer from outliving this
	// function.
	m_device_driver_properties.pNext = nullptr;

	// The limit is a hard requirement, so device creation fails here instead of running into it
	// when descriptors are pushed.
	if (push_descriptor_properties.maxPushDescriptors < REQUIRED_PUSH_DESCRIPTORS)
	{
		Console::Error("VK: maxPushDescriptors (%u) is below required (%u)", push_descriptor_properties.maxPushDescriptors,
			REQUIRED_PUSH_DESCRIPTORS);
		return false;
	}

	if (oe.vk_ext_line_rasterization && !line_rasterization_feature.bresenhamLines)
	{
		Console::Warning("VK: bresenhamLines is not supported.");
		oe.vk_ext_line_rasterization = false;
	}

	// The extension alone is not enough: calibration needs the device clock and the host's
	// monotonic clock together. A missing entry point or a failed query leaves both booleans false
	// and turns the feature off.
	if (oe.vk_ext_calibrated_timestamps)
	{
		bool have_device_domain = false;
		bool have_host_domain = false;
		uint32_t domain_count = 0;
		if (vkGetPhysicalDeviceCalibrateableTimeDomainsEXT &&
			vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(m_physical_device, &domain_count, nullptr) == VK_SUCCESS)
		{
			std::vector<VkTimeDomainEXT> domains(domain_count);
			const VkResult res =
				vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(m_physical_device, &domain_count, domains.data());
			if (res == VK_SUCCESS || res == VK_INCOMPLETE)
			{
				domains.resize(std::min<size_t>(domains.size(), domain_count));
				for (VkTimeDomainEXT domain : domains)
				{
					have_device_domain |= (domain == VK_TIME_DOMAIN_DEVICE_EXT);
					have_host_domain |= (domain == HOST_TIME_DOMAIN);
				}
			}
		}
		oe.vk_ext_calibrated_timestamps = have_device_domain && have_host_domain;
		// ConfirmOptionalFeatures stores the host domain for CalibrateSpinTimestamp to use. The
		// device domain is a placeholder there, since calibration returns early when the flag is
		// off.
		m_calibrated_host_time_domain = oe.vk_ext_calibrated_timestamps ? HOST_TIME_DOMAIN : VK_TIME_DOMAIN_DEVICE_EXT;
	}

	oe.vk_swapchain_maintenance1 &= (swapchain_maintenance1_feature.swapchainMaintenance1 == VK_TRUE);
	oe.vk_ext_fragment_shader_interlock &= (fragment_shader_interlock_feature.fragmentShaderPixelInterlock == VK_TRUE);

	Console::WriteLn("VK_EXT_provoking_vertex is %s", Supported(oe.vk_ext_provoking_vertex));
	Console::WriteLn("VK_EXT_memory_budget is %s", Supported(oe.vk_ext_memory_budget));
	Console::WriteLn("VK_EXT_calibrated_timestamps is %s", Supported(oe.vk_ext_calibrated_timestamps));
	Console::WriteLn("VK_EXT_rasterization_order_attachment_access is %s",
		Supported(oe.vk_ext_rasterization_order_attachment_access));
	Console::WriteLn("VK_%s_swapchain_maintenance1 is %s", oe.vk_swapchain_maintenance1_is_khr ? "KHR" : "EXT",
		Supported(oe.vk_swapchain_maintenance1));
	Console::WriteLn("VK_EXT_full_screen_exclusive is %s", Supported(oe.vk_ext_full_screen_exclusive));
	Console::WriteLn("VK_KHR_driver_properties is %s", Supported(oe.vk_khr_driver_properties));
	Console::WriteLn("VK_EXT_attachment_feedback_loop_layout is %s", Supported(oe.vk_ext_attachment_feedback_loop_layout));
	Console::WriteLn("VK_EXT_fragment_shader_interlock is %s", Supported(oe.vk_ext_fragment_shader_interlock));
	return true;
}

// Measures the offset that turns GPU timestamps into host time, by sampling both clocks together.
// It may be called again later to correct drift between them. If calibration is unavailable or a
// sample fails, the previous offset stays in force.
void VKContext::CalibrateSpinTimestamp()
{
	if (!m_optional_extensions.vk_ext_calibrated_timestamps || !vkGetCalibratedTimestampsEXT)
		return;

	// The order fixes the meaning of the results: timestamps[0] is the device clock and
	// timestamps[1] the host clock.
	VkCalibratedTimestampInfoEXT infos[2] = {
		{VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, VK_TIME_DOMAIN_DEVICE_EXT},
		{VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr,
			static_cast<VkTimeDomainEXT>(m_calibrated_host_time_domain)},
	};
	uint64_t timestamps[2] = {};
	uint64_t max_deviation = 0;
	constexpr uint64_t MAX_DEVIATION_NS = 100000;
	constexpr int MAX_CALLS = 4;

	// A sample can be inaccurate if something came between the two clock reads, so up to four are
	// taken and the first with a deviation below 100 microseconds wins. If none qualifies, the
	// last one is used all the same, with a warning.
	for (int call = 0; call < MAX_CALLS; call++)
	{
		const VkResult res = vkGetCalibratedTimestampsEXT(m_device, 2, infos, timestamps, &max_deviation);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("CalibrateSpinTimestamp", res, "vkGetCalibratedTimestampsEXT failed: ");
			return;
		}
		if (max_deviation < MAX_DEVIATION_NS)
			break;
	}
	if (max_deviation >= MAX_DEVIATION_NS)
	{
		Console::Warning("vkGetCalibratedTimestampsEXT returned high max deviation of %lluus",
			static_cast<unsigned long long>(max_deviation / 1000));
	}

	// Both clocks are brought to nanoseconds before they are subtracted. With 1,000,000 GPU ticks
	// of 40 ns and a host time of 90,000,000 ns, the GPU time is 40,000,000 ns and the offset
	// 50,000,000 ns. Adding the offset to a GPU time gives the host time.
	const double gpu_time = static_cast<double>(timestamps[0]) * m_timestamp_period;
	const double cpu_time = static_cast<double>(timestamps[1]) * m_ns_per_counter_tick;
	m_calibration_offset = cpu_time - gpu_time;
}

// Creates the memory allocator on the finished device. It must follow CreateDevice, which supplies
// the device handle and the final memory-budget flag.
bool VKContext::CreateAllocator(bool debug_device)
{
	VKMemoryAllocator::CreateInfo ci;
	ci.instance = m_instance;
	ci.physical_device = m_physical_device;
	ci.device = m_device;
	ci.use_memory_budget = m_optional_extensions.vk_ext_memory_budget;

	if (debug_device)
	{
		// Small upload heaps (device-local and host-visible) are left alone under a debug device.
		VkPhysicalDeviceMemoryProperties mp = {};
		vkGetPhysicalDeviceMemoryProperties(m_physical_device, &mp);
		// One limit per heap, indexed by heap number. VK_WHOLE_SIZE means no limit and 0 keeps the
		// allocator out of the heap altogether.
		std::vector<VkDeviceSize> limits(mp.memoryHeapCount, VK_WHOLE_SIZE);
		bool any_limited = false;
		for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
		{
			const VkMemoryType& type = mp.memoryTypes[i];
			constexpr VkMemoryPropertyFlags upload =
				VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
			// The limit applies to heaps but the properties belong to memory types, so each type
			// is checked and mapped to its heap. Both flags must be present; device-local memory
			// the host cannot map does not count.
			if ((type.propertyFlags & upload) != upload || type.heapIndex >= mp.memoryHeapCount)
				continue;
			const VkDeviceSize heap_size = mp.memoryHeaps[type.heapIndex].size;
			// The bound is one byte below 512 MiB: a 256 MiB heap is excluded, one of exactly 512
			// MiB is not. The second test keeps a heap that several memory types share from being
			// reported more than once.
			if (heap_size <= 0x1FFFFFFF && limits[type.heapIndex] == VK_WHOLE_SIZE)
			{
				Console::Warning("VK: Disabling allocation from upload heap #%u (%.2f MB) due to debug device.",
					type.heapIndex, static_cast<double>(heap_size) / 1048576.0);
				limits[type.heapIndex] = 0;
				any_limited = true;
			}
		}
		// When no heap is limited, the field keeps its default and the allocator gets no limit
		// list.
		if (any_limited)
			ci.heap_size_limits = std::move(limits);
	}

	const VkResult res = m_allocator.Create(ci);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreateAllocator", res, "vmaCreateAllocator failed: ");
		return false;
	}
	return true;
}

// Creates the messenger once; a further call keeps the existing one and returns true. The instance
// must be set and must have been created with the debug-utils extension.
bool VKContext::EnableDebugUtils(GSDeviceHost& host)
{
	if (m_debug_messenger == VK_NULL_HANDLE)
		m_debug_messenger = VKDebug::CreateDebugMessenger(m_instance, host);
	return m_debug_messenger != VK_NULL_HANDLE;
}

// Releases everything in reverse order of creation: allocator, device, messenger, instance. It
// copes with a context that was only partly brought up and can be called repeatedly. Objects
// others made on the device must be destroyed before this.
void VKContext::Destroy()
{
	if (m_device != VK_NULL_HANDLE)
	{
		// The entry points can be null if loading them failed halfway, so each is tested before
		// use. Waiting for idle comes first because nothing may be freed while the GPU still uses
		// it.
		if (vkDeviceWaitIdle)
			vkDeviceWaitIdle(m_device);
		// The allocator frees its memory blocks through the device, so it has to go while the
		// device still exists.
		m_allocator.Destroy();
		if (vkDestroyDevice)
			vkDestroyDevice(m_device, nullptr);
		m_device = VK_NULL_HANDLE;
	}
	// Queues belong to the device and the physical device to the instance, so these handles are
	// only forgotten, not destroyed.
	m_graphics_queue = VK_NULL_HANDLE;
	m_present_queue = VK_NULL_HANDLE;
	m_spin_queue = VK_NULL_HANDLE;
	m_physical_device = VK_NULL_HANDLE;

	// The messenger is a child of the instance and must be destroyed before it.
	if (m_debug_messenger != VK_NULL_HANDLE)
	{
		VKDebug::DestroyDebugMessenger(m_instance, m_debug_messenger);
		m_debug_messenger = VK_NULL_HANDLE;
	}

	if (m_instance != VK_NULL_HANDLE)
	{
		// Withdraws the instance from EnumerateAdapters before it is destroyed. The comparison
		// leaves the entry alone if a different instance has been registered since.
		if (s_active_instance == m_instance)
			s_active_instance = VK_NULL_HANDLE;
		if (vkDestroyInstance)
			vkDestroyInstance(m_instance, nullptr);
		m_instance = VK_NULL_HANDLE;
	}
}
