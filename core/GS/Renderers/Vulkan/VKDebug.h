// VKDebug: the debug-utils messenger of a debug device, which hands the validation layer's
// messages to the device's host (GSDeviceHost::LogDebugReport) at the level of their severity.
#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

class GSDeviceHost;

namespace VKDebug
{
	// The messenger's callback: reports "VK: debug report: (<message id name>) <message>" as an
	// error, a warning, an ordinary line or a verbose line by severity to the host `user_data` points
	// to (the default device host when null). Never aborts the call.
	VKAPI_ATTR VkBool32 VKAPI_CALL DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
		VkDebugUtilsMessageTypeFlagsEXT types, const VkDebugUtilsMessengerCallbackDataEXT* data, void* user_data);

	// Creates the messenger on `instance` (information, warning and error messages of the general,
	// validation and performance kinds), reporting to `host`, which must outlive it. VK_NULL_HANDLE
	// when the debug-utils functions are not loaded or the creation fails (reported, not fatal).
	VkDebugUtilsMessengerEXT CreateDebugMessenger(VkInstance instance, GSDeviceHost& host);
	// The create info of that messenger (also chained into the instance's creation).
	VkDebugUtilsMessengerCreateInfoEXT GetMessengerCreateInfo(GSDeviceHost& host);
	void DestroyDebugMessenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger);
} // namespace VKDebug
