// VKLoader: the Vulkan library opened at run time and the process-wide function pointers through
// which every Vulkan call of the program goes, plus result names, failure reporting and pNext chains.
// The program never links against the Vulkan loader: include this header, not <vulkan/vulkan.h>.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

// The X11 surface types without pulling in Xlib's macros; these match Xlib's own declarations.
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

// Entry points whose declarations this platform's headers lack: full-screen exclusive mode exists
// only on other platforms (its pointers stay null here), and the KHR swap-chain release is newer
// than the headers; it has the signature of its EXT twin.
#ifndef VK_EXT_full_screen_exclusive
typedef VkResult(VKAPI_PTR* PFN_vkAcquireFullScreenExclusiveModeEXT)(VkDevice device, VkSwapchainKHR swapchain);
typedef VkResult(VKAPI_PTR* PFN_vkReleaseFullScreenExclusiveModeEXT)(VkDevice device, VkSwapchainKHR swapchain);
#endif
#ifndef VK_KHR_swapchain_maintenance1
typedef PFN_vkReleaseSwapchainImagesEXT PFN_vkReleaseSwapchainImagesKHR;
#endif

#include <string>
#include <vector>

class Error;

// Every entry point: X(name) for module functions, X(name, required) for instance and device ones.
#define VULKAN_MODULE_ENTRY_POINTS(X) \
	X(vkCreateInstance) \
	X(vkGetInstanceProcAddr) \
	X(vkEnumerateInstanceExtensionProperties) \
	X(vkEnumerateInstanceLayerProperties) \
	X(vkEnumerateInstanceVersion) \
	X(vkDestroyInstance)

#define VULKAN_INSTANCE_ENTRY_POINTS(X) \
	X(vkGetDeviceProcAddr, true) \
	X(vkEnumeratePhysicalDevices, true) \
	X(vkGetPhysicalDeviceFeatures, true) \
	X(vkGetPhysicalDeviceFormatProperties, true) \
	X(vkGetPhysicalDeviceImageFormatProperties, true) \
	X(vkGetPhysicalDeviceProperties, true) \
	X(vkGetPhysicalDeviceQueueFamilyProperties, true) \
	X(vkGetPhysicalDeviceMemoryProperties, true) \
	X(vkCreateDevice, true) \
	X(vkEnumerateDeviceExtensionProperties, true) \
	X(vkEnumerateDeviceLayerProperties, true) \
	X(vkGetPhysicalDeviceSparseImageFormatProperties, true) \
	X(vkDestroySurfaceKHR, false) \
	X(vkGetPhysicalDeviceSurfaceSupportKHR, false) \
	X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, false) \
	X(vkGetPhysicalDeviceSurfaceFormatsKHR, false) \
	X(vkGetPhysicalDeviceSurfacePresentModesKHR, false) \
	X(vkCreateXlibSurfaceKHR, false) \
	X(vkGetPhysicalDeviceXlibPresentationSupportKHR, false) \
	X(vkCmdBeginDebugUtilsLabelEXT, false) \
	X(vkCmdEndDebugUtilsLabelEXT, false) \
	X(vkCmdInsertDebugUtilsLabelEXT, false) \
	X(vkCreateDebugUtilsMessengerEXT, false) \
	X(vkDestroyDebugUtilsMessengerEXT, false) \
	X(vkQueueBeginDebugUtilsLabelEXT, false) \
	X(vkQueueEndDebugUtilsLabelEXT, false) \
	X(vkQueueInsertDebugUtilsLabelEXT, false) \
	X(vkSetDebugUtilsObjectNameEXT, false) \
	X(vkSetDebugUtilsObjectTagEXT, false) \
	X(vkSubmitDebugUtilsMessageEXT, false) \
	X(vkGetPhysicalDeviceSurfaceCapabilities2KHR, false) \
	X(vkGetPhysicalDeviceDisplayPropertiesKHR, false) \
	X(vkGetPhysicalDeviceDisplayPlanePropertiesKHR, false) \
	X(vkGetDisplayPlaneSupportedDisplaysKHR, false) \
	X(vkGetDisplayModePropertiesKHR, false) \
	X(vkCreateDisplayModeKHR, false) \
	X(vkGetDisplayPlaneCapabilitiesKHR, false) \
	X(vkCreateDisplayPlaneSurfaceKHR, false) \
	X(vkGetPhysicalDeviceFeatures2, true) \
	X(vkGetPhysicalDeviceProperties2, true) \
	X(vkGetPhysicalDeviceMemoryProperties2, true) \
	X(vkGetPhysicalDeviceCalibrateableTimeDomainsEXT, false)

#define VULKAN_DEVICE_ENTRY_POINTS(X) \
	X(vkDestroyDevice, true) \
	X(vkGetDeviceQueue, true) \
	X(vkQueueSubmit, true) \
	X(vkQueueWaitIdle, true) \
	X(vkDeviceWaitIdle, true) \
	X(vkAllocateMemory, true) \
	X(vkFreeMemory, true) \
	X(vkMapMemory, true) \
	X(vkUnmapMemory, true) \
	X(vkFlushMappedMemoryRanges, true) \
	X(vkInvalidateMappedMemoryRanges, true) \
	X(vkGetDeviceMemoryCommitment, true) \
	X(vkBindBufferMemory, true) \
	X(vkBindImageMemory, true) \
	X(vkGetBufferMemoryRequirements, true) \
	X(vkGetImageMemoryRequirements, true) \
	X(vkGetImageSparseMemoryRequirements, true) \
	X(vkQueueBindSparse, true) \
	X(vkCreateFence, true) \
	X(vkDestroyFence, true) \
	X(vkResetFences, true) \
	X(vkGetFenceStatus, true) \
	X(vkWaitForFences, true) \
	X(vkCreateSemaphore, true) \
	X(vkDestroySemaphore, true) \
	X(vkCreateEvent, true) \
	X(vkDestroyEvent, true) \
	X(vkGetEventStatus, true) \
	X(vkSetEvent, true) \
	X(vkResetEvent, true) \
	X(vkCreateQueryPool, true) \
	X(vkDestroyQueryPool, true) \
	X(vkGetQueryPoolResults, true) \
	X(vkCreateBuffer, true) \
	X(vkDestroyBuffer, true) \
	X(vkCreateBufferView, true) \
	X(vkDestroyBufferView, true) \
	X(vkCreateImage, true) \
	X(vkDestroyImage, true) \
	X(vkGetImageSubresourceLayout, true) \
	X(vkCreateImageView, true) \
	X(vkDestroyImageView, true) \
	X(vkCreateShaderModule, true) \
	X(vkDestroyShaderModule, true) \
	X(vkCreatePipelineCache, true) \
	X(vkDestroyPipelineCache, true) \
	X(vkGetPipelineCacheData, true) \
	X(vkMergePipelineCaches, true) \
	X(vkCreateGraphicsPipelines, true) \
	X(vkCreateComputePipelines, true) \
	X(vkDestroyPipeline, true) \
	X(vkCreatePipelineLayout, true) \
	X(vkDestroyPipelineLayout, true) \
	X(vkCreateSampler, true) \
	X(vkDestroySampler, true) \
	X(vkCreateDescriptorSetLayout, true) \
	X(vkDestroyDescriptorSetLayout, true) \
	X(vkCreateDescriptorPool, true) \
	X(vkDestroyDescriptorPool, true) \
	X(vkResetDescriptorPool, true) \
	X(vkAllocateDescriptorSets, true) \
	X(vkFreeDescriptorSets, true) \
	X(vkUpdateDescriptorSets, true) \
	X(vkCreateFramebuffer, true) \
	X(vkDestroyFramebuffer, true) \
	X(vkCreateRenderPass, true) \
	X(vkDestroyRenderPass, true) \
	X(vkGetRenderAreaGranularity, true) \
	X(vkCreateCommandPool, true) \
	X(vkDestroyCommandPool, true) \
	X(vkResetCommandPool, true) \
	X(vkAllocateCommandBuffers, true) \
	X(vkFreeCommandBuffers, true) \
	X(vkBeginCommandBuffer, true) \
	X(vkEndCommandBuffer, true) \
	X(vkResetCommandBuffer, true) \
	X(vkCmdBindPipeline, true) \
	X(vkCmdSetViewport, true) \
	X(vkCmdSetScissor, true) \
	X(vkCmdSetLineWidth, true) \
	X(vkCmdSetDepthBias, true) \
	X(vkCmdSetBlendConstants, true) \
	X(vkCmdSetDepthBounds, true) \
	X(vkCmdSetStencilCompareMask, true) \
	X(vkCmdSetStencilWriteMask, true) \
	X(vkCmdSetStencilReference, true) \
	X(vkCmdBindDescriptorSets, true) \
	X(vkCmdBindIndexBuffer, true) \
	X(vkCmdBindVertexBuffers, true) \
	X(vkCmdDraw, true) \
	X(vkCmdDrawIndexed, true) \
	X(vkCmdDrawIndirect, true) \
	X(vkCmdDrawIndexedIndirect, true) \
	X(vkCmdDispatch, true) \
	X(vkCmdDispatchIndirect, true) \
	X(vkCmdCopyBuffer, true) \
	X(vkCmdCopyImage, true) \
	X(vkCmdBlitImage, true) \
	X(vkCmdCopyBufferToImage, true) \
	X(vkCmdCopyImageToBuffer, true) \
	X(vkCmdUpdateBuffer, true) \
	X(vkCmdFillBuffer, true) \
	X(vkCmdClearColorImage, true) \
	X(vkCmdClearDepthStencilImage, true) \
	X(vkCmdClearAttachments, true) \
	X(vkCmdResolveImage, true) \
	X(vkCmdSetEvent, true) \
	X(vkCmdResetEvent, true) \
	X(vkCmdWaitEvents, true) \
	X(vkCmdPipelineBarrier, true) \
	X(vkCmdBeginQuery, true) \
	X(vkCmdEndQuery, true) \
	X(vkCmdResetQueryPool, true) \
	X(vkCmdWriteTimestamp, true) \
	X(vkCmdCopyQueryPoolResults, true) \
	X(vkCmdPushConstants, true) \
	X(vkCmdBeginRenderPass, true) \
	X(vkCmdNextSubpass, true) \
	X(vkCmdEndRenderPass, true) \
	X(vkCmdExecuteCommands, true) \
	X(vkCreateSwapchainKHR, false) \
	X(vkDestroySwapchainKHR, false) \
	X(vkGetSwapchainImagesKHR, false) \
	X(vkAcquireNextImageKHR, false) \
	X(vkQueuePresentKHR, false) \
	X(vkGetBufferMemoryRequirements2, true) \
	X(vkGetImageMemoryRequirements2, true) \
	X(vkBindBufferMemory2, true) \
	X(vkBindImageMemory2, true) \
	X(vkGetDeviceBufferMemoryRequirements, false) \
	X(vkGetDeviceImageMemoryRequirements, false) \
	X(vkAcquireFullScreenExclusiveModeEXT, false) \
	X(vkReleaseFullScreenExclusiveModeEXT, false) \
	X(vkGetCalibratedTimestampsEXT, false) \
	X(vkCmdPushDescriptorSetKHR, false) \
	X(vkReleaseSwapchainImagesEXT, false) \
	X(vkReleaseSwapchainImagesKHR, false)

#define VULKAN_DECLARE_ENTRY_POINT(name, ...) extern PFN_##name name;
VULKAN_MODULE_ENTRY_POINTS(VULKAN_DECLARE_ENTRY_POINT)
VULKAN_INSTANCE_ENTRY_POINTS(VULKAN_DECLARE_ENTRY_POINT)
VULKAN_DEVICE_ENTRY_POINTS(VULKAN_DECLARE_ENTRY_POINT)
#undef VULKAN_DECLARE_ENTRY_POINT

namespace Vulkan
{
	// Opens "libvulkan.so.1", else "libvulkan.so", and fetches the module functions. The error
	// receives the failure of the last attempt. False (and nothing left loaded) unless all were found.
	bool LoadVulkanLibrary(Error* error);

	// Same, trying the given file names in order; the library must not be loaded yet.
	bool LoadVulkanLibraryFrom(const std::vector<std::string>& filenames, Error* error);

	// Clears every function pointer and closes the library.
	void UnloadVulkanLibrary();
	bool IsVulkanLibraryLoaded();

	// Fetch the instance / device functions; false when a required one is missing (each missing one
	// is named on standard error). Fetched pointers stay set either way.
	bool LoadInstanceFunctions(VkInstance instance);
	bool LoadDeviceFunctions(VkDevice device);

	// The name of a result code, "UNKNOWN_VK_RESULT" for codes outside the table.
	const char* ResultName(VkResult res);

	// Logs one error line "(origin) message (code: name)"; messages end in "failed: ".
	void ReportResult(const char* origin, VkResult res, const char* format, ...) __attribute__((format(printf, 3, 4)));

	// Links `item` at the end of the pNext chain that starts at `head`, unless it is already in it.
	void AppendToChainRaw(void* head, void* item);

	template <typename H, typename T>
	void AppendToChain(H* head, T* item)
	{
		AppendToChainRaw(head, item);
	}
} // namespace Vulkan
