/*
 * Owns the process-wide Vulkan library handle and the global function pointers through which the
 * renderer calls it. Pointers are filled in stages: module functions when the library opens, then
 * instance functions, then device functions, each stage using a lookup function obtained earlier.
 * Unloading nulls all three groups together. The remaining functions name and log VkResult codes
 * and link structures into pNext chains. Nothing here takes a lock, so callers must serialize
 * loading and unloading.
 */
#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/DynamicLibrary.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The process-wide entry points, all null until fetched.
#define VULKAN_DEFINE_ENTRY_POINT(name, ...) PFN_##name name = nullptr;
VULKAN_MODULE_ENTRY_POINTS(VULKAN_DEFINE_ENTRY_POINT)
VULKAN_INSTANCE_ENTRY_POINTS(VULKAN_DEFINE_ENTRY_POINT)
VULKAN_DEVICE_ENTRY_POINTS(VULKAN_DEFINE_ENTRY_POINT)
#undef VULKAN_DEFINE_ENTRY_POINT

namespace
{
	// Closed at process exit by its destructor when still open.
	DynamicLibrary s_vulkan_library;

	void ResetEntryPoints()
	{
#define VULKAN_RESET_ENTRY_POINT(name, ...) name = nullptr;
		VULKAN_MODULE_ENTRY_POINTS(VULKAN_RESET_ENTRY_POINT)
		VULKAN_INSTANCE_ENTRY_POINTS(VULKAN_RESET_ENTRY_POINT)
		VULKAN_DEVICE_ENTRY_POINTS(VULKAN_RESET_ENTRY_POINT)
#undef VULKAN_RESET_ENTRY_POINT
	}

	// Goes on after a missing symbol, so one run logs every absent function. Pointers already
	// found stay set on failure; the caller clears them by unloading.
	bool LoadModuleFunctions()
	{
		bool required_missing = false;
#define VULKAN_LOAD_MODULE_ENTRY_POINT(name) \
	if (!s_vulkan_library.GetSymbol(#name, &name)) \
	{ \
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, \
			"Vulkan: Failed to load required module function {}", #name); \
		required_missing = true; \
	}
		VULKAN_MODULE_ENTRY_POINTS(VULKAN_LOAD_MODULE_ENTRY_POINT)
#undef VULKAN_LOAD_MODULE_ENTRY_POINT
		return !required_missing;
	}
} // namespace

bool Vulkan::LoadVulkanLibrary(Error* error)
{
	return LoadVulkanLibraryFrom({DynamicLibrary::GetVersionedFilename("vulkan", 1),
									 DynamicLibrary::GetVersionedFilename("vulkan")},
		error);
}

// Tries the names in order and keeps the first library that opens. A library that opens but lacks
// a required function ends the attempt; later names are not tried.
bool Vulkan::LoadVulkanLibraryFrom(const std::vector<std::string>& filenames, Error* error)
{
	GSR_ASSERT_MSG(!s_vulkan_library.IsOpen(), "Vulkan module is not loaded.");
	if (s_vulkan_library.IsOpen())
	{
		Error::SetString(error, "The Vulkan library is already loaded.");
		return false;
	}

	bool opened = false;
	for (const std::string& filename : filenames)
	{
		if (s_vulkan_library.Open(filename.c_str(), error))
		{
			opened = true;
			break;
		}
	}
	if (!opened)
	{
		// With an empty list no Open call ran, so the error text has to be set here.
		if (filenames.empty())
			Error::SetString(error, "No Vulkan library name to load.");
		return false;
	}

	if (!LoadModuleFunctions())
	{
		Error::SetString(error, "The Vulkan library is missing required functions.");
		// Closes the library and clears the pointers that were found, so a later load starts from
		// the unloaded state.
		UnloadVulkanLibrary();
		return false;
	}

	return true;
}

// Pointers are nulled before the library closes, so none is left pointing into unmapped code.
// Instances and devices must be destroyed first, since their destroy functions are lost here as
// well.
void Vulkan::UnloadVulkanLibrary()
{
	ResetEntryPoints();
	s_vulkan_library.Close();
}

bool Vulkan::IsVulkanLibraryLoaded()
{
	return s_vulkan_library.IsOpen();
}

// Fetches every listed function for this instance, overwriting the globals. A missing optional
// function stays null, so its users must test the pointer; a missing required one makes the result
// false, yet the rest are still fetched.
bool Vulkan::LoadInstanceFunctions(VkInstance instance)
{
	if (!vkGetInstanceProcAddr)
		return false;

	bool required_functions_missing = false;
#define VULKAN_LOAD_INSTANCE_ENTRY_POINT(name, required) \
	name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name)); \
	if (!name && (required)) \
	{ \
		std::fprintf(stderr, "Vulkan: Failed to load required instance function %s\n", #name); \
		required_functions_missing = true; \
	}
	VULKAN_INSTANCE_ENTRY_POINTS(VULKAN_LOAD_INSTANCE_ENTRY_POINT)
#undef VULKAN_LOAD_INSTANCE_ENTRY_POINT
	return !required_functions_missing;
}

// Pointers from vkGetDeviceProcAddr are valid only for the device they were fetched with, so the
// globals serve one device at a time. Loading for a second device replaces those of the first.
bool Vulkan::LoadDeviceFunctions(VkDevice device)
{
	if (!vkGetDeviceProcAddr)
		return false;

	bool required_functions_missing = false;
#define VULKAN_LOAD_DEVICE_ENTRY_POINT(name, required) \
	name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name)); \
	if (!name && (required)) \
	{ \
		std::fprintf(stderr, "Vulkan: Failed to load required device function %s\n", #name); \
		required_functions_missing = true; \
	}
	VULKAN_DEVICE_ENTRY_POINTS(VULKAN_LOAD_DEVICE_ENTRY_POINT)
#undef VULKAN_LOAD_DEVICE_ENTRY_POINT
	return !required_functions_missing;
}

const char* Vulkan::ResultName(VkResult res)
{
	// Switching on the plain integer allows values that are not enumerators in the header.
	// Unlisted codes share the default name, and ReportResult prints the number beside it to tell
	// them apart.
	switch (static_cast<int>(res))
	{
		case 0: return "VK_SUCCESS";
		case 1: return "VK_NOT_READY";
		case 2: return "VK_TIMEOUT";
		case 3: return "VK_EVENT_SET";
		case 4: return "VK_EVENT_RESET";
		case 5: return "VK_INCOMPLETE";
		case 1000001003: return "VK_SUBOPTIMAL_KHR";
		case -1: return "VK_ERROR_OUT_OF_HOST_MEMORY";
		case -2: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
		case -3: return "VK_ERROR_INITIALIZATION_FAILED";
		case -4: return "VK_ERROR_DEVICE_LOST";
		case -5: return "VK_ERROR_MEMORY_MAP_FAILED";
		case -6: return "VK_ERROR_LAYER_NOT_PRESENT";
		case -7: return "VK_ERROR_EXTENSION_NOT_PRESENT";
		case -8: return "VK_ERROR_FEATURE_NOT_PRESENT";
		case -9: return "VK_ERROR_INCOMPATIBLE_DRIVER";
		case -10: return "VK_ERROR_TOO_MANY_OBJECTS";
		case -11: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
		case -1000000000: return "VK_ERROR_SURFACE_LOST_KHR";
		case -1000000001: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
		case -1000001004: return "VK_ERROR_OUT_OF_DATE_KHR";
		case -1000003001: return "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR";
		case -1000011001: return "VK_ERROR_VALIDATION_FAILED_EXT";
		case -1000012000: return "VK_ERROR_INVALID_SHADER_NV";
		default: return "UNKNOWN_VK_RESULT";
	}
}

// Formats the caller's text first, then adds origin and result. For example, origin
// "CreateDevice", result -3 and text "failed" give "(CreateDevice) failed (-3:
// VK_ERROR_INITIALIZATION_FAILED)". Text beyond 1023 characters is cut off.
void Vulkan::ReportResult(const char* origin, VkResult res, const char* format, ...)
{
	std::va_list ap;
	va_start(ap, format);
	char message[1024];
	std::vsnprintf(message, sizeof(message), format, ap);
	va_end(ap);

	Console::Error("(%s) %s (%d: %s)", origin, message, static_cast<int>(res), ResultName(res));
}

// Both arguments must start with the sType and pNext members common to Vulkan's extensible
// structures. Only pointers are linked, so the item must live as long as the chain is used.
void Vulkan::AppendToChainRaw(void* head, void* item)
{
	auto* last = static_cast<VkBaseOutStructure*>(head);
	auto* const target = static_cast<VkBaseOutStructure*>(item);
	if (!last || !target)
		return;
	for (;;)
	{
		// An item already in the chain is left where it is. Linking it again would make the chain
		// loop: for A -> B, appending B would point B at itself, and the next walk would never
		// end.
		if (last == target)
			return;
		if (!last->pNext)
			break;
		last = last->pNext;
	}
	// The item's own pNext is kept, so appending C -> D to A -> B yields A -> B -> C -> D.
	last->pNext = target;
}
