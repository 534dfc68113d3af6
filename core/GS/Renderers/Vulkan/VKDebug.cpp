/*
 * Turns debug-utils messages into log lines on a GSDeviceHost. GetMessengerCreateInfo stores the
 * host's address as user data, CreateDebugMessenger hands that description to Vulkan, and
 * DebugMessengerCallback casts the pointer back for each message. The entry points used here are
 * the global pointers that VKLoader fills, so the instance functions must be loaded before a
 * messenger is created.
 */
#include "core/GS/Renderers/Vulkan/VKDebug.h"

#include "core/GS/Renderers/Common/GSDeviceHost.h"

#include <fmt/format.h>

VKAPI_ATTR VkBool32 VKAPI_CALL VKDebug::DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
	VkDebugUtilsMessageTypeFlagsEXT types, const VkDebugUtilsMessengerCallbackDataEXT* data, void* user_data)
{
	(void)types;
	GSDeviceHost& host = user_data ? *static_cast<GSDeviceHost*>(user_data) : GSDeviceHost::GetDefault();
	// Either string may be null, and formatting a null C string is an error, so an empty one takes
	// its place.
	const char* id_name = (data && data->pMessageIdName) ? data->pMessageIdName : "";
	const char* message = (data && data->pMessage) ? data->pMessage : "";

	using Level = GSDeviceHost::DebugReportLevel;
	Level level = Level::Verbose;
	// The most severe bit wins: with both error and warning set, the level is Error. Without any
	// of the three, it stays Verbose.
	if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
		level = Level::Error;
	else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
		level = Level::Warning;
	else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
		level = Level::Info;
	host.LogDebugReport(level, fmt::format("VK: debug report: ({}) {}", id_name, message));

	return VK_FALSE;
}

VkDebugUtilsMessengerEXT VKDebug::CreateDebugMessenger(VkInstance instance, GSDeviceHost& host)
{
	// The destroy function is required up front too, so that no messenger is created that
	// DestroyDebugMessenger would have to skip.
	if (instance == VK_NULL_HANDLE || !vkCreateDebugUtilsMessengerEXT || !vkDestroyDebugUtilsMessengerEXT ||
		!vkSubmitDebugUtilsMessageEXT)
	{
		return VK_NULL_HANDLE;
	}

	const VkDebugUtilsMessengerCreateInfoEXT info = GetMessengerCreateInfo(host);
	VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
	const VkResult res = vkCreateDebugUtilsMessengerEXT(instance, &info, nullptr, &messenger);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("EnableDebugUtils", res, "vkCreateDebugUtilsMessengerEXT failed: ");
		return VK_NULL_HANDLE;
	}
	return messenger;
}

VkDebugUtilsMessengerCreateInfoEXT VKDebug::GetMessengerCreateInfo(GSDeviceHost& host)
{
	VkDebugUtilsMessengerCreateInfoEXT info = {};
	info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
	info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
		VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
	info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
		VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
	info.pfnUserCallback = &DebugMessengerCallback;
	info.pUserData = &host;
	return info;
}

void VKDebug::DestroyDebugMessenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger)
{
	// Must run before UnloadVulkanLibrary, which nulls the function pointer and would turn this
	// into a no-op.
	if (instance != VK_NULL_HANDLE && messenger != VK_NULL_HANDLE && vkDestroyDebugUtilsMessengerEXT)
		vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
}
