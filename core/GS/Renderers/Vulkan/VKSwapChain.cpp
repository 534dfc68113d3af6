/*
 * Puts finished frames on an X11 window through Vulkan. VKSwapChain owns the surface, the swap
 * chain, textures wrapping its images and the semaphore pairs, and rebuilds them when the size,
 * present mode or surface changes. BeginPresent acquires an image and opens a render pass on it,
 * the caller draws, and EndPresent adds the UI, submits and moves to the next command buffer. An
 * acquire result is remembered until it is released or the images are destroyed. Teardown runs
 * from images to swap chain to surface, after the GPU has gone idle.
 */
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/GSOptions.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKContext.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace
{
	// Compared in CreateSwapChain to decide whether the old swap chain must go before the new one
	// is made.
	constexpr uint32_t AMD_VENDOR_ID = 0x1002;

	bool HasPresentMode(const std::vector<VkPresentModeKHR>& modes, VkPresentModeKHR mode)
	{
		return std::find(modes.begin(), modes.end(), mode) != modes.end();
	}

	// A present-mode fallback is shown even where ordinary messages are not.
	void WarnAboveNormal(const char* message)
	{
		Console::WriteFmt(Console::LogLevel::Warning, Console::Color_StrongOrange, "{}", message);
	}
} // namespace

// Returns a null handle for a window that is not X11, without logging; the other failures are
// reported. The caller owns the surface until it hands it to VKSwapChain::Create, and until then
// must release it with DestroyVulkanSurface.
VkSurfaceKHR CreateVulkanSurface(VkInstance instance, VkPhysicalDevice physical_device, const WindowInfo& wi)
{
	(void)physical_device;
	if (wi.type != WindowInfo::Type::X11)
		return VK_NULL_HANDLE;

	// The entry point is a pointer that stays null when the instance lacks the extension.
	if (!vkCreateXlibSurfaceKHR)
	{
		Vulkan::ReportResult("CreateVulkanSurface", VK_ERROR_EXTENSION_NOT_PRESENT, "vkCreateXlibSurfaceKHR failed: ");
		return VK_NULL_HANDLE;
	}

	VkXlibSurfaceCreateInfoKHR ci = {VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
	ci.dpy = static_cast<Display*>(wi.display_connection);
	// An X11 window is an integer id, not an address; the handle carries it in a pointer-sized
	// value, so it is cast back and not dereferenced.
	ci.window = static_cast<Window>(reinterpret_cast<uintptr_t>(wi.window_handle));

	VkSurfaceKHR surface = VK_NULL_HANDLE;
	const VkResult res = vkCreateXlibSurfaceKHR(instance, &ci, nullptr, &surface);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreateVulkanSurface", res, "vkCreateXlibSurfaceKHR failed: ");
		return VK_NULL_HANDLE;
	}
	return surface;
}

void DestroyVulkanSurface(VkInstance instance, const WindowInfo& wi, VkSurfaceKHR surface)
{
	(void)wi;
	if (surface != VK_NULL_HANDLE)
		vkDestroySurfaceKHR(instance, surface, nullptr);
}

namespace
{
	// One of the surface's lists (formats, present modes). Without the surface extension (an
	// instance made for no window) the query does not exist. A list that shrank between the two
	// calls still holds valid entries.
	template <typename T>
	VkResult QuerySurfaceList(VkResult (*query)(VkPhysicalDevice, VkSurfaceKHR, uint32_t*, T*),
		VkPhysicalDevice physical_device, VkSurfaceKHR surface, std::vector<T>* list)
	{
		if (!query)
			return VK_ERROR_EXTENSION_NOT_PRESENT;
		uint32_t count = 0;
		// The first call asks only for the count, the second fills the list.
		VkResult res = query(physical_device, surface, &count, nullptr);
		// An empty list comes back as VK_SUCCESS, so callers test for emptiness as well as for an
		// error.
		if (res != VK_SUCCESS || count == 0)
			return res;
		list->resize(count);
		res = query(physical_device, surface, &count, list->data());
		// VK_INCOMPLETE means the list grew between the calls; the entries that were written are
		// still valid.
		if (res == VK_INCOMPLETE)
			res = VK_SUCCESS;
		// The second call writes back how many entries it filled, so unused ones at the end are
		// cut off.
		list->resize(std::min<size_t>(count, list->size()));
		return res;
	}
} // namespace

// Takes the surface's first format and replaces an sRGB one by its UNORM twin, for example
// B8G8R8A8_SRGB by B8G8R8A8_UNORM. Formats without a case pass through unchanged. Returns nothing,
// after a report, when the query fails or lists no format.
std::optional<VkSurfaceFormatKHR> SelectSurfaceFormat(VkPhysicalDevice physical_device, VkSurfaceKHR surface)
{
	std::vector<VkSurfaceFormatKHR> formats;
	const VkResult res = QuerySurfaceList(vkGetPhysicalDeviceSurfaceFormatsKHR, physical_device, surface, &formats);
	if (res != VK_SUCCESS || formats.empty())
	{
		Vulkan::ReportResult("SelectSurfaceFormat", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
		return std::nullopt;
	}

	// The display shaders write gamma-encoded values themselves, so the images must not convert.
	VkFormat format = formats[0].format;
	switch (format)
	{
		// A first entry of UNDEFINED means that the surface has no preference, so a common 8-bit
		// format is chosen.
		case VK_FORMAT_UNDEFINED:
		case VK_FORMAT_R8G8B8A8_SRGB:
			format = VK_FORMAT_R8G8B8A8_UNORM;
			break;
		case VK_FORMAT_R8_SRGB:
			format = VK_FORMAT_R8_UNORM;
			break;
		case VK_FORMAT_R8G8_SRGB:
			format = VK_FORMAT_R8G8_UNORM;
			break;
		case VK_FORMAT_R8G8B8_SRGB:
			format = VK_FORMAT_R8G8B8_UNORM;
			break;
		case VK_FORMAT_B8G8R8_SRGB:
			format = VK_FORMAT_B8G8R8_UNORM;
			break;
		case VK_FORMAT_B8G8R8A8_SRGB:
			format = VK_FORMAT_B8G8R8A8_UNORM;
			break;
		default:
			break;
	}
	return VkSurfaceFormatKHR{format, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

// Turns the wanted vsync mode into a present mode the surface offers. vsync_mode is both input and
// output: on a fallback it is rewritten to the mode really obtained, so the caller's stored mode
// stays true. With Disabled wanted and only FIFO and mailbox offered, the result is mailbox and
// vsync_mode becomes Mailbox. On failure both outputs are left untouched.
bool SelectPresentMode(VkPhysicalDevice physical_device, VkSurfaceKHR surface, GSVSyncMode* vsync_mode,
	VkPresentModeKHR* present_mode)
{
	std::vector<VkPresentModeKHR> modes;
	const VkResult res = QuerySurfaceList(vkGetPhysicalDeviceSurfacePresentModesKHR, physical_device, surface, &modes);
	if (res != VK_SUCCESS || modes.empty())
	{
		Vulkan::ReportResult("SelectPresentMode", res, "vkGetPhysicalDeviceSurfacePresentModesKHR failed: ");
		return false;
	}

	switch (*vsync_mode)
	{
		case GSVSyncMode::Disabled:
			if (HasPresentMode(modes, VK_PRESENT_MODE_IMMEDIATE_KHR))
			{
				*present_mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
			}
			else if (HasPresentMode(modes, VK_PRESENT_MODE_MAILBOX_KHR))
			{
				WarnAboveNormal("Immediate not supported for vsync-disabled, using mailbox.");
				*present_mode = VK_PRESENT_MODE_MAILBOX_KHR;
				*vsync_mode = GSVSyncMode::Mailbox;
			}
			else
			{
				WarnAboveNormal("Mailbox not supported for vsync-disabled, using FIFO.");
				*present_mode = VK_PRESENT_MODE_FIFO_KHR;
				*vsync_mode = GSVSyncMode::FIFO;
			}
			break;

		case GSVSyncMode::FIFO:
			// Every surface offers FIFO.
			*present_mode = VK_PRESENT_MODE_FIFO_KHR;
			break;

		// Any remaining value is handled as a request for mailbox.
		default:
			if (HasPresentMode(modes, VK_PRESENT_MODE_MAILBOX_KHR))
			{
				*present_mode = VK_PRESENT_MODE_MAILBOX_KHR;
			}
			else
			{
				WarnAboveNormal("Mailbox not supported for vsync-mailbox, using FIFO.");
				*present_mode = VK_PRESENT_MODE_FIFO_KHR;
				*vsync_mode = GSVSyncMode::FIFO;
			}
			break;
	}
	return true;
}

const char* PresentModeToString(VkPresentModeKHR mode)
{
	switch (mode)
	{
		case VK_PRESENT_MODE_IMMEDIATE_KHR:
			return "VK_PRESENT_MODE_IMMEDIATE_KHR";
		case VK_PRESENT_MODE_MAILBOX_KHR:
			return "VK_PRESENT_MODE_MAILBOX_KHR";
		case VK_PRESENT_MODE_FIFO_KHR:
			return "VK_PRESENT_MODE_FIFO_KHR";
		case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
			return "VK_PRESENT_MODE_FIFO_RELAXED_KHR";
		case VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR:
			return "VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR";
		case VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR:
			return "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR";
		default:
			return "UNKNOWN_VK_PRESENT_MODE";
	}
}

// Stores the arguments and makes no Vulkan calls; Create does the work that can fail.
VKSwapChain::VKSwapChain(VKContext& context, const WindowInfo& wi, VkSurfaceKHR surface,
	VkPresentModeKHR present_mode, std::optional<bool> exclusive_fullscreen_control)
	: m_context(context)
	, m_window_info(wi)
	, m_surface(surface)
	, m_present_mode(present_mode)
	, m_exclusive_fullscreen_control(exclusive_fullscreen_control)
{
}

VKSwapChain::~VKSwapChain()
{
	// The order matters: the textures refer to images the swap chain owns, and Vulkan requires a
	// swap chain to be destroyed before its surface.
	DestroySwapChainImages();
	DestroySwapChain();
	DestroySurface();
}

std::unique_ptr<VKSwapChain> VKSwapChain::Create(VKContext& context, const WindowInfo& wi, VkSurfaceKHR surface,
	VkPresentModeKHR present_mode, std::optional<bool> exclusive_fullscreen_control)
{
	// The object owns the surface from here on, so a failure below releases it too.
	std::unique_ptr<VKSwapChain> swap_chain(
		new VKSwapChain(context, wi, surface, present_mode, exclusive_fullscreen_control));
	if (!swap_chain->CreateSwapChain())
		return nullptr;
	return swap_chain;
}

// Null when there are no images, as after a failed resize: the index is then not below the empty
// list's size.
GSTextureVK* VKSwapChain::GetCurrentTexture() const
{
	return (m_current_image < m_images.size()) ? m_images[m_current_image].get() : nullptr;
}

VkFormat VKSwapChain::GetImageFormat() const
{
	const GSTextureVK* tex = GetCurrentTexture();
	return tex ? tex->GetVkFormat() : VK_FORMAT_UNDEFINED;
}

// Builds the swap chain, its textures and its semaphores from m_surface, m_present_mode and the
// stored window size. The caller must have emptied m_images first, because textures are appended
// to it. A failure can leave the old swap chain, or a new one that is half built, in the members;
// callers clear that with DestroySwapChainImages and DestroySwapChain, or by destroying the
// object.
bool VKSwapChain::CreateSwapChain()
{
	const VkPhysicalDevice physical_device = m_context.GetPhysicalDevice();
	const VkDevice device = m_context.GetDevice();

	// No surface: it was lost and could not be made again.
	if (m_surface == VK_NULL_HANDLE)
		return false;

	// A device made for no window has neither the swap-chain extension nor a present queue.
	if (!vkCreateSwapchainKHR || m_context.GetPresentQueue() == VK_NULL_HANDLE)
	{
		Vulkan::ReportResult("CreateSwapChain", VK_ERROR_EXTENSION_NOT_PRESENT, "vkCreateSwapchainKHR failed: ");
		return false;
	}

	const std::optional<VkSurfaceFormatKHR> surface_format = SelectSurfaceFormat(physical_device, m_surface);
	if (!surface_format.has_value())
		return false;

	VkSurfaceCapabilitiesKHR caps = {};
	VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, m_surface, &caps);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreateSwapChain", res, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: ");
		return false;
	}

	// Two images are enough for FIFO and immediate; mailbox needs a third to replace queued frames.
	const uint32_t desired_count = (m_present_mode == VK_PRESENT_MODE_MAILBOX_KHR) ? 3 : 2;
	uint32_t image_count;
	// A maximum of 0 means no upper limit. A wish for 3 with a maximum of 2 gives 2; a wish for 2
	// with a minimum of 3 gives 3.
	if (caps.maxImageCount != 0 && caps.maxImageCount < desired_count)
		image_count = caps.maxImageCount;
	else
		image_count = std::max(desired_count, caps.minImageCount);
	Console::VerboseWriteLnFmt("Creating a swap chain with {} images in present mode {}", image_count,
		PresentModeToString(m_present_mode));

	// A current width of 0xFFFFFFFF means the window decides the size.
	VkExtent2D extent = caps.currentExtent;
	if (extent.width == UINT32_MAX)
	{
		extent.width = m_window_info.surface_width;
		extent.height = m_window_info.surface_height;
	}
	// Vulkan rejects an extent outside the surface's limits: a stored width of 5000 against a
	// maximum of 4096 becomes 4096.
	extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
	extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);

	// A minimised window has no area; a swap chain of no size cannot be made. Resizing the window
	// later makes one again.
	if (extent.width == 0 || extent.height == 0)
	{
		Console::VerboseWriteLn("VK: Window has no visible area, not creating a swap chain.");
		return false;
	}

	// The present pass draws into the image as a color attachment; PresentBlankFrame clears it as
	// a transfer destination.
	const VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
	if ((caps.supportedUsageFlags & usage) != usage)
	{
		Console::Error("Vulkan: Swap chain does not support usage as color attachment");
		return false;
	}

	// Identity means no rotation or mirroring by the presentation engine; without it, the
	// surface's current transform is used.
	const VkSurfaceTransformFlagBitsKHR transform =
		(caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR :
																			  caps.currentTransform;

	VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
	// Inherit, which leaves blending to the window system, is used only where opaque is missing.
	if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) &&
		(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR))
	{
		alpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
	}

	// The handle moves to a local because the old swap chain is destroyed below; a copy left in
	// the member would be destroyed a second time by DestroySwapChain.
	VkSwapchainKHR old_swap_chain = m_swap_chain;
	m_swap_chain = VK_NULL_HANDLE;

	VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
	ci.surface = m_surface;
	// This is a minimum. The driver may make more images, so the real count is queried after
	// creation.
	ci.minImageCount = image_count;
	ci.imageFormat = surface_format->format;
	ci.imageColorSpace = surface_format->colorSpace;
	ci.imageExtent = extent;
	ci.imageArrayLayers = 1;
	ci.imageUsage = usage;
	ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
	ci.preTransform = transform;
	ci.compositeAlpha = alpha;
	ci.presentMode = m_present_mode;
	// Lets the driver skip pixels that other windows cover.
	ci.clipped = VK_TRUE;
	ci.oldSwapchain = old_swap_chain;

	const uint32_t queue_indices[2] = {
		m_context.GetGraphicsQueueFamilyIndex(), m_context.GetPresentQueueFamilyIndex()};
	// With two different queue families, exclusive images would need an ownership transfer before
	// presenting; concurrent sharing avoids that. The index array must live until
	// vkCreateSwapchainKHR returns.
	if (queue_indices[0] != queue_indices[1])
	{
		ci.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
		ci.queueFamilyIndexCount = 2;
		ci.pQueueFamilyIndices = queue_indices;
	}

	// The KHR and EXT forms of the maintenance extension share this structure and its type value.
	const bool has_maintenance1 = m_context.GetOptionalExtensions().vk_swapchain_maintenance1;
	// Declared outside the block below because ci keeps a pointer to it until the create call.
	VkSwapchainPresentModesCreateInfoEXT present_modes_ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODES_CREATE_INFO_EXT};
	if (has_maintenance1)
	{
		// Lists the present modes this swap chain may be used with. Only the current one is named,
		// so SetPresentMode has to build a new swap chain.
		present_modes_ci.presentModeCount = 1;
		present_modes_ci.pPresentModes = &m_present_mode;
		Vulkan::AppendToChain(&ci, &present_modes_ci);
	}

	// Some drivers fail to make a swap chain with the maintenance extension while the old one exists.
	if (has_maintenance1 && m_context.GetDeviceProperties().vendorID == AMD_VENDOR_ID &&
		old_swap_chain != VK_NULL_HANDLE)
	{
		vkDestroySwapchainKHR(device, old_swap_chain, nullptr);
		old_swap_chain = VK_NULL_HANDLE;
		ci.oldSwapchain = VK_NULL_HANDLE;
	}

	// Exclusive full screen does not exist for the window systems of this platform.
	if (m_exclusive_fullscreen_control.has_value())
		Console::Error("Exclusive fullscreen control requested, but VK_EXT_full_screen_exclusive is not supported.");

	res = vkCreateSwapchainKHR(device, &ci, nullptr, &m_swap_chain);
	// The old swap chain is retired either way; its images were destroyed by the caller.
	if (old_swap_chain != VK_NULL_HANDLE)
		vkDestroySwapchainKHR(device, old_swap_chain, nullptr);
	if (res != VK_SUCCESS)
	{
		m_swap_chain = VK_NULL_HANDLE;
		Vulkan::ReportResult("CreateSwapChain", res, "vkCreateSwapchainKHR failed: ");
		return false;
	}

	// The clamped size can differ from the requested one, so it is stored back; the textures below
	// are sized from it.
	m_window_info.surface_width = std::max(extent.width, 1u);
	m_window_info.surface_height = std::max(extent.height, 1u);

	uint32_t actual_count = 0;
	res = vkGetSwapchainImagesKHR(device, m_swap_chain, &actual_count, nullptr);
	std::vector<VkImage> images;
	if (res == VK_SUCCESS)
	{
		images.resize(actual_count);
		res = vkGetSwapchainImagesKHR(device, m_swap_chain, &actual_count, images.data());
		images.resize(std::min<size_t>(actual_count, images.size()));
	}
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreateSwapChain", res, "vkGetSwapchainImagesKHR failed: ");
		return false;
	}

	m_current_image = 0;
	m_images.reserve(images.size());
	for (VkImage image : images)
	{
		// The texture wraps an image that belongs to the swap chain, and the image itself goes
		// with vkDestroySwapchainKHR.
		std::unique_ptr<GSTextureVK> tex = GSTextureVK::Adopt(image, GSTexture::Type::RenderTarget,
			GSTexture::Format::Color, static_cast<int>(m_window_info.surface_width),
			static_cast<int>(m_window_info.surface_height), 1, surface_format->format);
		if (!tex)
			return false;
		m_images.push_back(std::move(tex));
	}

	return CreateSemaphores();
}

// Makes the pairs used in turn by AcquireNextImage: one semaphore signalled when the image is
// available, one for finished rendering. After a failure the semaphores already made stay in the
// array, and DestroySwapChainImages releases them.
bool VKSwapChain::CreateSemaphores()
{
	m_current_semaphore = 0;
	const VkSemaphoreCreateInfo ci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
	for (ImageSemaphores& sema : m_semaphores)
	{
		for (VkSemaphore* s : {&sema.available_semaphore, &sema.rendering_finished_semaphore})
		{
			const VkResult res = vkCreateSemaphore(m_context.GetDevice(), &ci, nullptr, s);
			// The handle is set to null on failure so that the cleanup, which destroys any handle
			// that is not null, skips it.
			if (res != VK_SUCCESS)
			{
				*s = VK_NULL_HANDLE;
				Vulkan::ReportResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
				return false;
			}
		}
	}
	return true;
}

// A failed wait is reported and the caller carries on, so teardown still runs to its end on a lost
// device.
void VKSwapChain::WaitForGPUIdle()
{
	const VkResult res = vkDeviceWaitIdle(m_context.GetDevice());
	if (res != VK_SUCCESS)
		Vulkan::ReportResult("WaitForGPUIdle", res, "vkDeviceWaitIdle failed: ");
}

void VKSwapChain::DestroySwapChainImages()
{
	// With neither images nor semaphores left, the wait below is skipped, as on a second call
	// after a failed rebuild.
	bool have_semaphores = false;
	for (const ImageSemaphores& sema : m_semaphores)
	{
		have_semaphores |=
			(sema.available_semaphore != VK_NULL_HANDLE || sema.rendering_finished_semaphore != VK_NULL_HANDLE);
	}

	// Frames already submitted may still render into the images (and their views and framebuffers)
	// or wait on the semaphores, and the images go at once rather than with the frame that used
	// them last: let the GPU finish first. Cheap when the caller has already waited.
	if (!m_images.empty() || have_semaphores)
		WaitForGPUIdle();

	for (std::unique_ptr<GSTextureVK>& tex : m_images)
		tex->Destroy(false);
	m_images.clear();

	for (ImageSemaphores& sema : m_semaphores)
	{
		if (sema.available_semaphore != VK_NULL_HANDLE)
			vkDestroySemaphore(m_context.GetDevice(), sema.available_semaphore, nullptr);
		if (sema.rendering_finished_semaphore != VK_NULL_HANDLE)
			vkDestroySemaphore(m_context.GetDevice(), sema.rendering_finished_semaphore, nullptr);
		// Nulls both handles, so a repeated call destroys nothing twice.
		sema = {};
	}

	// The acquired index belonged to the images just removed.
	m_image_acquired = false;
}

void VKSwapChain::DestroySwapChain()
{
	// Makes the call repeatable: a failed rebuild destroys the swap chain, and the destructor
	// comes here again.
	if (m_swap_chain == VK_NULL_HANDLE)
		return;
	vkDestroySwapchainKHR(m_context.GetDevice(), m_swap_chain, nullptr);
	m_swap_chain = VK_NULL_HANDLE;
	m_image_acquired = false;
}

void VKSwapChain::DestroySurface()
{
	if (m_surface == VK_NULL_HANDLE)
		return;
	DestroyVulkanSurface(m_context.GetInstance(), m_window_info, m_surface);
	m_surface = VK_NULL_HANDLE;
}

// Acquires an image, or returns the remembered result if that was already done. Failures are
// remembered too, so after an error a caller must use ReleaseCurrentImage before another attempt
// can reach Vulkan.
VkResult VKSwapChain::AcquireNextImage()
{
	if (m_image_acquired)
		return m_image_acquire_result;
	// After a failed rebuild there is no swap chain. This code makes BeginPresent try to recreate
	// the surface.
	if (m_swap_chain == VK_NULL_HANDLE)
		return VK_ERROR_SURFACE_LOST_KHR;

	// Steps to the next pair first, because the semaphore of the previous acquire may still be
	// waited on by a submitted frame.
	m_current_semaphore = (m_current_semaphore + 1) % NUM_SEMAPHORES;
	// The maximum timeout makes this block until an image is free.
	const VkResult res = vkAcquireNextImageKHR(m_context.GetDevice(), m_swap_chain, UINT64_MAX,
		m_semaphores[m_current_semaphore].available_semaphore, VK_NULL_HANDLE, &m_current_image);

	m_image_acquire_result = res;
	m_image_acquired = true;
	return res;
}

// Forgets the current acquire. The image can be handed back unpresented only with the maintenance
// extension and only if the acquire succeeded or was suboptimal; in the other cases just the flag
// is cleared.
void VKSwapChain::ReleaseCurrentImage()
{
	if (m_image_acquired && (m_image_acquire_result == VK_SUCCESS || m_image_acquire_result == VK_SUBOPTIMAL_KHR) &&
		m_swap_chain != VK_NULL_HANDLE && m_context.GetOptionalExtensions().vk_swapchain_maintenance1)
	{
		// An image may be released only when the GPU no longer uses it.
		WaitForGPUIdle();

		VkReleaseSwapchainImagesInfoEXT info = {VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT};
		info.swapchain = m_swap_chain;
		info.imageIndexCount = 1;
		info.pImageIndices = &m_current_image;

		// The two forms of the extension have separate entry points. A null pointer is turned into
		// a reported error and not called.
		const PFN_vkReleaseSwapchainImagesEXT release =
			m_context.GetOptionalExtensions().vk_swapchain_maintenance1_is_khr ? vkReleaseSwapchainImagesKHR :
																				  vkReleaseSwapchainImagesEXT;
		const VkResult res = release ? release(m_context.GetDevice(), &info) : VK_ERROR_EXTENSION_NOT_PRESENT;
		if (res != VK_SUCCESS)
			Vulkan::ReportResult("ReleaseCurrentImage", res, "vkReleaseSwapchainImages() failed: ");
	}

	// Cleared on every path, so the next AcquireNextImage really asks for an image.
	m_image_acquired = false;
}

// Rebuilds the swap chain for a new size. If either dimension is 0 the stored size is kept, and
// CreateSwapChain follows the surface's own current size where it has one; BeginPresent relies on
// this by passing 0 x 0. The surface survives a failure, so a later resize can succeed.
bool VKSwapChain::ResizeSwapChain(uint32_t new_width, uint32_t new_height, float new_scale)
{
	ReleaseCurrentImage();
	DestroySwapChainImages();

	if (new_width != 0 && new_height != 0)
	{
		m_window_info.surface_width = new_width;
		m_window_info.surface_height = new_height;
	}
	m_window_info.surface_scale = new_scale;

	if (!CreateSwapChain())
	{
		// CreateSwapChain may have stopped before replacing the old swap chain or after making
		// part of the new one; these two calls clear either state.
		DestroySwapChainImages();
		DestroySwapChain();
		// A size of 0 x 0 marks the missing swap chain. BeginPresent sees it and does not attempt
		// a resize until a new size is set.
		m_window_info.surface_width = 0;
		m_window_info.surface_height = 0;
		return false;
	}

	return true;
}

bool VKSwapChain::SetPresentMode(VkPresentModeKHR present_mode)
{
	if (m_present_mode == present_mode)
		return true;

	// Stored before the rebuild because CreateSwapChain reads it. It stays set if the rebuild
	// fails, so a later resize uses the new mode.
	m_present_mode = present_mode;
	Console::WriteLn("Recreating swap chain to change present mode.");

	// The image must be handed back while the old swap chain and its index still exist.
	ReleaseCurrentImage();
	DestroySwapChainImages();
	if (!CreateSwapChain())
	{
		DestroySwapChainImages();
		DestroySwapChain();
		m_window_info.surface_width = 0;
		m_window_info.surface_height = 0;
		return false;
	}

	return true;
}

// Replaces the surface and everything built on it. After a failure the object remains usable for
// teardown: m_surface is either null or the new surface, which the destructor releases.
bool VKSwapChain::RecreateSurface(const WindowInfo& new_wi)
{
	// A lost surface is replaced at once, so its images (which submitted frames may still use) are
	// destroyed only after the GPU has finished with them (DestroySwapChainImages waits).
	DestroySwapChainImages();
	DestroySwapChain();
	DestroySurface();

	m_window_info = new_wi;
	if (m_window_info.type != WindowInfo::Type::X11)
		return false;

	m_surface = CreateVulkanSurface(m_context.GetInstance(), m_context.GetPhysicalDevice(), m_window_info);
	if (m_surface == VK_NULL_HANDLE)
		return false;

	// The present queue was chosen before this surface existed, so its support has to be asked for
	// again.
	VkBool32 present_supported = VK_FALSE;
	const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(
		m_context.GetPhysicalDevice(), m_context.GetPresentQueueFamilyIndex(), m_surface, &present_supported);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("RecreateSurface", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
		return false;
	}
	if (!present_supported)
	{
		GSR_FAIL("Recreated surface does not support presenting.");
		return false;
	}

	if (!CreateSwapChain())
	{
		DestroySwapChainImages();
		DestroySwapChain();
		return false;
	}

	return true;
}

// --- The device's presentation and window slots ------------------------------------------------

void GSDeviceVK::DestroySurface()
{
	// Submitted frames may still use the swap chain's images.
	WaitDeviceIdle();
	m_swap_chain.reset();
}

// Moves presentation to the window that AcquireWindow obtains. The old swap chain and its surface
// go first, then recorded work is submitted and finished, and only then are the new surface and
// swap chain made and a black frame shown. After a false return there is no swap chain.
bool GSDeviceVK::UpdateWindow()
{
	WaitDeviceIdle();
	m_swap_chain.reset();

	if (!AcquireWindow())
		return false;
	// Without a surface this counts as success. m_swap_chain stays null, and BeginPresent then
	// submits frames without presenting.
	if (m_window_info.type == WindowInfo::Type::Surfaceless)
		return true;

	// Nothing recorded so far may refer to the old images.
	EndRenderPass();
	// Nothing can be submitted to a lost device.
	if (!IsDeviceLost())
		ExecuteCommandBuffer(CompletionWait::None);
	// Waits again, this time for the commands submitted just above.
	WaitDeviceIdle();

	const VkSurfaceKHR surface = CreateVulkanSurface(GetVulkanInstance(), GetPhysicalDevice(), m_window_info);
	if (surface == VK_NULL_HANDLE)
	{
		Console::Error("VK: Failed to create new surface for swap chain");
		return false;
	}

	VkPresentModeKHR present_mode;
	// May rewrite m_vsync_mode when the surface lacks the wanted mode. Nothing owns the surface
	// yet, so the failure branch has to destroy it.
	if (!SelectPresentMode(GetPhysicalDevice(), surface, &m_vsync_mode, &present_mode))
	{
		Console::Error("VK: Failed to create swap chain");
		DestroyVulkanSurface(GetVulkanInstance(), m_window_info, surface);
		return false;
	}

	// The swap chain owns the surface from here on, also when it fails.
	m_swap_chain = VKSwapChain::Create(m_context, m_window_info, surface, present_mode,
		m_options->GetExclusiveFullscreenControl());
	if (!m_swap_chain)
	{
		Console::Error("VK: Failed to create swap chain");
		return false;
	}

	// Takes over the size the swap chain really got, which may have been clamped.
	m_window_info = m_swap_chain->GetWindowInfo();
	// Clears the window, whose new images have undefined contents. It also switches to another
	// command buffer, so the cached state has to be dropped afterwards.
	PresentBlankFrame();
	InvalidateCachedState();
	return true;
}

void GSDeviceVK::ResizeWindow(int new_window_width, int new_window_height, float new_window_scale)
{
	// The host's call answers any pending request, so the next BeginPresent need not resize again.
	m_resize_requested = false;

	// Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
	const uint32_t width = static_cast<uint32_t>(std::max(new_window_width, 0));
	const uint32_t height = static_cast<uint32_t>(std::max(new_window_height, 0));
	// Without a swap chain, or with the size unchanged, there is nothing to rebuild and just the
	// scale is stored.
	if (!m_swap_chain || (m_swap_chain->GetWidth() == width && m_swap_chain->GetHeight() == height))
	{
		m_window_info.surface_scale = new_window_scale;
		return;
	}

	WaitDeviceIdle();
	// On failure the swap chain object stays, with size 0 x 0 and its surface, so a later call
	// with a real size can build it again.
	if (!m_swap_chain->ResizeSwapChain(width, height, new_window_scale))
	{
		Console::Error("VK: Failed to resize swap chain. Next present will fail.");
		return;
	}

	m_window_info = m_swap_chain->GetWindowInfo();
}

void GSDeviceVK::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	m_allow_present_throttle = allow_present_throttle;
	// A swap chain whose surface was lost has nothing to ask: the mode is only stored.
	if (!m_swap_chain || m_swap_chain->GetSurface() == VK_NULL_HANDLE)
	{
		m_vsync_mode = mode;
		return;
	}

	VkPresentModeKHR present_mode;
	// Works on the by-value parameter, so m_vsync_mode is untouched until the result is known. If
	// Disabled is requested where only FIFO exists, mode becomes FIFO, and the comparison below
	// finds no change when FIFO is already active.
	if (!SelectPresentMode(GetPhysicalDevice(), m_swap_chain->GetSurface(), &mode, &present_mode))
	{
		Console::Error("Ignoring vsync mode change.");
		return;
	}

	// A request that falls back to the current mode changes nothing.
	if (m_vsync_mode == mode)
		return;

	m_vsync_mode = mode;
	WaitDeviceIdle();
	// On failure the whole swap chain object is dropped, and BeginPresent continues as it does
	// without a window.
	if (!m_swap_chain->SetPresentMode(present_mode))
	{
		GSR_FAIL("Failed to update swap chain present mode.");
		m_swap_chain.reset();
	}
}

// Prepares the window for the present draws. On OK a render pass is open on the acquired image and
// the caller must finish with EndPresent. After any other result EndPresent must not follow,
// because there is no present pass to end.
GSDevice::PresentResult GSDeviceVK::BeginPresent(bool frame_skip)
{
	// Render passes cannot nest, and the layout changes below have to be recorded outside one.
	EndRenderPass();

	if (IsDeviceLost())
		return PresentResult::DeviceLost;
	// Returns before any submission, so the recorded work stays in the current command buffer.
	if (frame_skip)
		return PresentResult::FrameSkipped;

	// Without a window the frame's work still goes to the GPU, and the frame still ends.
	if (!m_swap_chain)
	{
		SubmitFrameWithoutPresent();
		return PresentResult::FrameSkipped;
	}

	// The statistics cover the emulation's work, not the present pass.
	EndPipelineStatsQuery();

	// Recreates the swap chain for the surface's current size (not for a minimised window, whose
	// swap chain is 0 x 0 until the host resizes it) and acquires again.
	const auto resize_and_acquire = [this]() {
		m_resize_requested = false;
		// After a failed rebuild the size is 0 x 0. This skips the resize, and the acquire at the
		// end returns the surface-lost code, so the frame is submitted without presenting.
		if (m_swap_chain->GetWidth() != 0 || m_swap_chain->GetHeight() != 0)
		{
			WaitDeviceIdle();
			// 0 x 0 keeps the stored size and lets the surface's current extent decide.
			if (m_swap_chain->ResizeSwapChain(0, 0, m_window_info.surface_scale))
				m_window_info = m_swap_chain->GetWindowInfo();
			else
				Console::Error("VK: Failed to resize swap chain. Next present will fail.");
		}
		// Told to the host even if the resize failed or was skipped.
		GetHost().WindowResized(GetWindowWidth(), GetWindowHeight(), m_window_info.surface_scale);
		return m_swap_chain->AcquireNextImage();
	};

	VkResult res;
	if (m_resize_requested)
	{
		// An image may already be acquired; without the release, the remembered result would come
		// back from the next acquire.
		m_swap_chain->ReleaseCurrentImage();
		res = resize_and_acquire();
	}
	else
	{
		res = m_swap_chain->AcquireNextImage();
		if (res != VK_SUCCESS)
		{
			// Drops the remembered failure, so the retries below reach Vulkan. For a suboptimal
			// result an image was really acquired, and it is handed back where the extension
			// allows.
			m_swap_chain->ReleaseCurrentImage();
			if (res == VK_SUBOPTIMAL_KHR || res == VK_ERROR_OUT_OF_DATE_KHR)
			{
				res = resize_and_acquire();
			}
			else if (res == VK_ERROR_SURFACE_LOST_KHR)
			{
				Console::Warning("VK: Surface lost, attempting to recreate");
				if (!m_swap_chain->RecreateSurface(m_window_info))
				{
					Console::Error("VK: Failed to recreate surface after loss");
					EndRenderPass();
					SubmitFrameWithoutPresent();
					return PresentResult::FrameSkipped;
				}
				// The rebuilt swap chain has its flag cleared, so this is a new acquire.
				res = m_swap_chain->AcquireNextImage();
			}
			else
			{
				Vulkan::ReportResult("BeginPresent", res, "vkAcquireNextImageKHR() failed: ");
			}
		}
	}

	// Suboptimal can still be presented. It is accepted here after the one rebuild attempt, so a
	// surface that keeps reporting it does not cause a loop.
	if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR)
	{
		// Nothing to present to: submit the frame's work alone.
		EndRenderPass();
		if (IsDeviceLost())
			return PresentResult::FrameSkipped;
		SubmitFrameWithoutPresent();
		return PresentResult::FrameSkipped;
	}

	GSTextureVK* const swap_chain_texture = m_swap_chain->GetCurrentTexture();
	const VkCommandBuffer cmdbuffer = GetCurrentCommandBuffer();

	// The image's old contents are not needed.
	swap_chain_texture->ForceLayout(GSTextureVK::Layout::Undefined);
	// Both transitions are recorded before the render pass begins. The second makes the picture
	// readable by the shader that draws it into the window.
	swap_chain_texture->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::ColorAttachment);
	if (m_current_texture)
		static_cast<GSTextureVK*>(m_current_texture)->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::ShaderRead);

	const VkFramebuffer framebuffer = swap_chain_texture->GetOwnFramebuffer(false);
	// Clearing on load gives black wherever the picture does not cover the window. The undefined
	// depth format means no depth attachment.
	const VkRenderPass render_pass = LookupRenderPass(m_swap_chain->GetImageFormat(), VK_FORMAT_UNDEFINED,
		VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
	if (framebuffer == VK_NULL_HANDLE || render_pass == VK_NULL_HANDLE)
		return PresentResult::FrameSkipped;

	const uint32_t width = static_cast<uint32_t>(swap_chain_texture->GetWidth());
	const uint32_t height = static_cast<uint32_t>(swap_chain_texture->GetHeight());
	const VkClearValue clear_value = {{{0.0f, 0.0f, 0.0f, 1.0f}}};
	VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	bi.renderPass = render_pass;
	bi.framebuffer = framebuffer;
	bi.renderArea = {{0, 0}, {width, height}};
	bi.clearValueCount = 1;
	bi.pClearValues = &clear_value;
	// Not counted for the read-back spin: it is not emulation work.
	vkCmdBeginRenderPass(cmdbuffer, &bi, VK_SUBPASS_CONTENTS_INLINE);

	// Viewport and scissor cover the whole image and go straight to the command buffer, past the
	// device's tracked state.
	const VkViewport vp = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
	const VkRect2D scissor = {{0, 0}, {width, height}};
	vkCmdSetViewport(cmdbuffer, 0, 1, &vp);
	vkCmdSetScissor(cmdbuffer, 0, 1, &scissor);

	SetPresenting(true);
	return PresentResult::OK;
}

// Valid only after BeginPresent returned OK, since it ends the pass opened there.
void GSDeviceVK::EndPresent()
{
	// Drawn last and in the same pass, so the UI lies on top of the picture.
	RenderImGui();

	const VkCommandBuffer cmdbuffer = GetCurrentCommandBuffer();
	vkCmdEndRenderPass(cmdbuffer);
	SetPresenting(false);
	// Presenting requires this layout, and the change has to be recorded after the pass ends and
	// before the submission.
	m_swap_chain->GetCurrentTexture()->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::Present);
	g_perfmon.Put(GSPerfMon::RenderPasses, 1);

	SubmitCommandBuffer(m_swap_chain.get());
	// The command buffers are used in turn; the last index is followed by 0.
	ActivateCommandBuffer((GetCurrentFrameIndex() + 1) % VKCommandBuffers::NUM_COMMAND_BUFFERS);
	// The next command buffer starts without bindings, so cached state no longer matches it and
	// the vertex buffer is bound afresh.
	InvalidateCachedState();
	BindVertexStreamBuffer();
}

std::string GSDeviceVK::GetDriverInfo() const
{
	const uint32_t dv = m_device_properties.driverVersion;
	const uint32_t av = m_device_properties.apiVersion;
	// Unpacks 10 bits of major, 10 of minor and 12 of patch number: 4206592 (0x403000) gives
	// 1.3.0. In the API version below, the 0x7F mask also removes the variant kept in the top
	// three bits.
	const uint32_t driver[3] = {dv >> 22, (dv >> 12) & 0x3FFu, dv & 0xFFFu};
	const uint32_t api[3] = {(av >> 22) & 0x7Fu, (av >> 12) & 0x3FFu, av & 0xFFFu};

	if (GetOptionalExtensions().vk_khr_driver_properties)
	{
		const VkPhysicalDeviceDriverProperties& props = m_context.GetDriverProperties();
		const VkConformanceVersion& cv = props.conformanceVersion;
		return fmt::format("Driver {}.{}.{}\nVulkan {}.{}.{}\nConformance Version {}.{}.{}.{}\n{}\n{}\n{}", driver[0],
			driver[1], driver[2], api[0], api[1], api[2], static_cast<unsigned>(cv.major),
			static_cast<unsigned>(cv.minor), static_cast<unsigned>(cv.subminor), static_cast<unsigned>(cv.patch),
			props.driverInfo, props.driverName, m_device_properties.deviceName);
	}

	return fmt::format("Driver {}.{}.{}\nVulkan {}.{}.{}\n{}", driver[0], driver[1], driver[2], api[0], api[1], api[2],
		m_device_properties.deviceName);
}

// Presents one black image. It clears with a transfer command, so neither render pass nor
// framebuffer is needed.
void GSDeviceVK::PresentBlankFrame()
{
	if (!m_swap_chain)
		return;

	const VkResult res = m_swap_chain->AcquireNextImage();
	// Suboptimal counts as failure here. The result stays remembered, so the next BeginPresent
	// gets the same code from its acquire, releases the image and rebuilds the swap chain.
	if (res != VK_SUCCESS)
	{
		Console::Error("VK: Failed to acquire image for blank frame present");
		return;
	}

	const VkCommandBuffer cmdbuffer = GetCurrentCommandBuffer();
	GSTextureVK* const sctex = m_swap_chain->GetCurrentTexture();
	// vkCmdClearColorImage needs the image in a transfer layout, and presenting needs the one set
	// afterwards.
	sctex->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::CopyDestination);

	const VkClearColorValue clear_color = {{0.0f, 0.0f, 0.0f, 1.0f}};
	const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	vkCmdClearColorImage(cmdbuffer, sctex->GetImage(), sctex->GetVkLayout(), &clear_color, 1, &range);

	sctex->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::Present);
	SubmitCommandBuffer(m_swap_chain.get());
	ActivateCommandBuffer((GetCurrentFrameIndex() + 1) % VKCommandBuffers::NUM_COMMAND_BUFFERS);
}

void GSDeviceVK::RenderImGui()
{
	RenderImGuiDrawData(static_cast<float>(GetWindowWidth()), static_cast<float>(GetWindowHeight()));
}

// Draws the prepared UI into the render pass that is already open, whose viewport must already be
// set. Each list is copied to the vertex stream and the index buffer, then drawn command by
// command. Returns without drawing when there is no draw data or the area is empty.
void GSDeviceVK::RenderImGuiDrawData(float width, float height)
{
	ImDrawData* const draw_data = PrepareImGuiDrawData();
	if (!draw_data || width <= 0.0f || height <= 0.0f)
		return;

	// Window pixels (origin top left) to clip space.
	const float constants[4] = {2.0f / width, 2.0f / height, -1.0f, -1.0f};
	// The first two values scale and the last two shift: in a window 1920 wide, x = 960 gives 960
	// * 2 / 1920 - 1 = 0, the middle.
	SetUtilityPushConstants(constants, sizeof(constants));
	SetPipeline(m_imgui_pipeline);
	// The pass set its own viewport; the scissor is set for every command below.
	ClearDirty(DIRTY_FLAG_VIEWPORT);

	// Guards the 20-byte vertex stride and the 16-bit indices used below against an ImGui build
	// configured with other types.
	static_assert(sizeof(ImDrawVert) == 20 && sizeof(ImDrawIdx) == sizeof(uint16_t));
	VKStreamBuffer& vb = GetVertexStreamBuffer();
	const VkCommandBuffer cmdbuffer = GetCurrentCommandBuffer();
	for (int list = 0; list < draw_data->CmdListsCount; list++)
	{
		const ImDrawList* const cmd_list = draw_data->CmdLists[list];
		const uint32_t vertex_bytes = static_cast<uint32_t>(cmd_list->VtxBuffer.Size) * sizeof(ImDrawVert);
		// Aligning to the vertex size makes the offset a whole number of vertices: 50 moves up to
		// 60, which is vertex 3.
		if (!vb.ReserveMemory(vertex_bytes, sizeof(ImDrawVert)))
		{
			// The remaining lists are dropped for this frame; making room would take a submission,
			// which cannot happen inside the open pass.
			Console::Warning("VK: Skipping ImGui draw because of no vertex buffer space");
			return;
		}
		// Read before Commit, which moves the offset past this list's vertices.
		const uint32_t first_vertex = vb.GetCurrentOffset() / sizeof(ImDrawVert);
		std::memcpy(vb.GetCurrentHostPointer(), cmd_list->VtxBuffer.Data, vertex_bytes);
		vb.Commit(vertex_bytes);

		UploadIndices(cmd_list->IdxBuffer.Data, static_cast<uint32_t>(cmd_list->IdxBuffer.Size));

		for (const ImDrawCmd& cmd : cmd_list->CmdBuffer)
		{
			// User callbacks are not run.
			if (cmd.UserCallback || cmd.ElemCount == 0)
				continue;
			const ImVec4& clip = cmd.ClipRect;
			// An empty or inverted clip rectangle shows nothing.
			if (clip.z <= clip.x || clip.w <= clip.y)
				continue;
			GSTextureVK* const tex = static_cast<GSTextureVK*>(cmd.TextureId);
			if (!tex)
				continue;

			// Vulkan forbids a negative scissor offset, and a clip rectangle may start left of or
			// above the window: -5.0 becomes 0. The casts drop fractions, so 10.7 becomes 10.
			SetScissor(GSRect(std::max(static_cast<int>(clip.x), 0), std::max(static_cast<int>(clip.y), 0),
				std::max(static_cast<int>(clip.z), 0), std::max(static_cast<int>(clip.w), 0)));
			// BeginPresent set a scissor directly on the command buffer, which the tracked state
			// does not know of, so the flag is set for each command drawn.
			MarkDirty(DIRTY_FLAG_SCISSOR);

			// UI textures are only sampled here, so an upload's layout change goes ahead of the frame.
			if (tex->GetLayout() != GSTextureVK::Layout::ShaderRead)
				tex->TransitionToLayout(GetUploadCommandBuffer(), GSTextureVK::Layout::ShaderRead);
			// Marks the texture as used by the frame being recorded.
			tex->SetUseFenceCounter(GetCurrentFenceCounter());
			SetUtilityTexture(tex, m_linear_sampler);

			ApplyUtilityDrawState();
			// Indices count from the command's own vertex offset within its list. With the list at
			// vertex 300 and an offset of 0, index 5 reads vertex 305. m_index.start does the same
			// for the position of the uploaded indices.
			vkCmdDrawIndexed(cmdbuffer, cmd.ElemCount, 1, cmd.IdxOffset + m_index.start,
				static_cast<int32_t>(first_vertex + cmd.VtxOffset), 0);
		}
		g_perfmon.Put(GSPerfMon::DrawCalls, static_cast<double>(cmd_list->CmdBuffer.Size));
	}
}

// Draws the UI into a texture in place of the window. The load operation keeps what the target
// already holds, so the UI is laid over it.
void GSDeviceVK::RenderImGuiToTarget(GSTexture* target)
{
	const GSRect area = target->GetRect();
	OMSetRenderTargets(target, nullptr, area);
	BeginRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD), area);
	const VkViewport vp = {0.0f, 0.0f, static_cast<float>(area.Width()), static_cast<float>(area.Height()), 0.0f, 1.0f};
	// Needed here because RenderImGuiDrawData clears the viewport's dirty flag and expects the
	// pass to have set one.
	vkCmdSetViewport(GetCurrentCommandBuffer(), 0, 1, &vp);

	RenderImGuiDrawData(static_cast<float>(area.Width()), static_cast<float>(area.Height()));

	EndRenderPass();
	// The viewport and the UI's scissors do not belong to the emulation's drawing, so cached state
	// is dropped.
	InvalidateCachedState();
}
