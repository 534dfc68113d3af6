// VKSwapChain: the window surface of the render window, the Vulkan swap chain made on it, its images
// wrapped as textures and the semaphore pairs that order acquisition, rendering and presentation.
// The device drives it from its present path; everything here runs on the GS thread.
#pragma once

#include "common/WindowInfo.h"
#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class GSTextureVK;
class VKContext;
enum class GSVSyncMode : uint8_t;

// A surface for an X11 window (through VK_KHR_xlib_surface); null for any other window type and when
// the surface cannot be created (logged).
VkSurfaceKHR CreateVulkanSurface(VkInstance instance, VkPhysicalDevice physical_device, const WindowInfo& wi);
void DestroyVulkanSurface(VkInstance instance, const WindowInfo& wi, VkSurfaceKHR surface);

// The format of the swap-chain images: the first format the surface reports, as its non-sRGB twin,
// with the sRGB non-linear colour space. None (logged) when the formats cannot be queried.
std::optional<VkSurfaceFormatKHR> SelectSurfaceFormat(VkPhysicalDevice physical_device, VkSurfaceKHR surface);

// Maps the vsync mode to a present mode the surface offers. When the requested one is not offered
// it warns and falls back (mailbox, then FIFO), rewriting `vsync_mode` to what was chosen. False
// (logged) when the present modes cannot be queried.
bool SelectPresentMode(VkPhysicalDevice physical_device, VkSurfaceKHR surface, GSVSyncMode* vsync_mode,
	VkPresentModeKHR* present_mode);

// "VK_PRESENT_MODE_FIFO_KHR" and so on; "UNKNOWN_VK_PRESENT_MODE" for other values.
const char* PresentModeToString(VkPresentModeKHR mode);

class VKSwapChain
{
public:
	// Semaphore pairs rotate independently of the image count, so a pair is never reused while an
	// earlier frame may still wait on it.
	static constexpr uint32_t NUM_SEMAPHORES = 4;

	struct ImageSemaphores
	{
		VkSemaphore available_semaphore = VK_NULL_HANDLE; // signalled by the acquisition
		VkSemaphore rendering_finished_semaphore = VK_NULL_HANDLE; // waited on by the present
	};

	~VKSwapChain();

	VKSwapChain(const VKSwapChain&) = delete;
	VKSwapChain& operator=(const VKSwapChain&) = delete;

	// Takes ownership of `surface` and makes the swap chain on it. Null on failure, and then the
	// surface has been destroyed as well: callers never destroy it afterwards. `context` holds the
	// device (created with that surface) and must outlive the swap chain. `exclusive_fullscreen_control`
	// is the tri-state setting (unset, disallow, allow); this platform has no exclusive full screen, so a
	// set value only logs that it is unsupported.
	static std::unique_ptr<VKSwapChain> Create(VKContext& context, const WindowInfo& wi, VkSurfaceKHR surface,
		VkPresentModeKHR present_mode, std::optional<bool> exclusive_fullscreen_control);

	VkSurfaceKHR GetSurface() const { return m_surface; }
	const VkSwapchainKHR* GetSwapChainPtr() const { return &m_swap_chain; }
	// The window description; its surface width and height are the swap-chain extent (0 x 0 after a
	// failed resize, which the present path treats as a minimised window).
	const WindowInfo& GetWindowInfo() const { return m_window_info; }
	uint32_t GetWidth() const { return m_window_info.surface_width; }
	uint32_t GetHeight() const { return m_window_info.surface_height; }
	std::optional<bool> GetExclusiveFullscreenControl() const { return m_exclusive_fullscreen_control; }

	const uint32_t* GetCurrentImageIndexPtr() const { return &m_current_image; }
	// The texture of the image returned by the last acquisition; null when there are no images.
	GSTextureVK* GetCurrentTexture() const;
	// The VkFormat of the swap-chain images; VK_FORMAT_UNDEFINED (0) when there are none.
	VkFormat GetImageFormat() const;

	// The pair used by the last acquisition: the present path waits on the first and signals the
	// second when it submits the frame, and the present waits on the second.
	const VkSemaphore* GetImageAvailableSemaphorePtr() const
	{
		return &m_semaphores[m_current_semaphore].available_semaphore;
	}
	const VkSemaphore* GetRenderingFinishedSemaphorePtr() const
	{
		return &m_semaphores[m_current_semaphore].rendering_finished_semaphore;
	}

	// The present path clears the acquired flag (an acquisition was attempted and its image not yet
	// presented or released) when it hands the image to the present queue.
	void ResetImageAcquireResult() { m_image_acquired = false; }

	// Acquires the next image with the next semaphore pair (no time-out). While an image is acquired
	// it returns that acquisition's result again; without a swap chain VK_ERROR_SURFACE_LOST_KHR.
	VkResult AcquireNextImage();
	// Gives an acquired, not presented image back (when the device can) and clears the acquired flag.
	void ReleaseCurrentImage();

	// Recreates the swap chain: for the given size when both are non-zero, else for the surface's
	// current extent. On failure nothing is left (no swap chain, window size 0 x 0) and the next
	// acquisition reports the surface lost.
	bool ResizeSwapChain(uint32_t new_width = 0, uint32_t new_height = 0, float new_scale = 1.0f);
	// Recreates the swap chain with another present mode; true at once when unchanged.
	bool SetPresentMode(VkPresentModeKHR present_mode);
	// Replaces the surface (after it was lost, or for another window) and makes a new swap chain.
	bool RecreateSurface(const WindowInfo& new_wi);

	// Destroys the image textures at once and the semaphores, after waiting for the GPU to finish any
	// work that may still use them; clears the acquired flag.
	void DestroySwapChainImages();

private:
	VKSwapChain(VKContext& context, const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode,
		std::optional<bool> exclusive_fullscreen_control);

	bool CreateSwapChain();
	bool CreateSemaphores();
	void DestroySwapChain();
	void DestroySurface();
	void WaitForGPUIdle();

	VKContext& m_context;
	WindowInfo m_window_info;

	VkSurfaceKHR m_surface = VK_NULL_HANDLE;
	VkSwapchainKHR m_swap_chain = VK_NULL_HANDLE;
	std::vector<std::unique_ptr<GSTextureVK>> m_images;
	std::array<ImageSemaphores, NUM_SEMAPHORES> m_semaphores = {};

	uint32_t m_current_image = 0;
	uint32_t m_current_semaphore = 0;

	VkPresentModeKHR m_present_mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
	bool m_image_acquired = false;
	VkResult m_image_acquire_result = VK_SUCCESS;
	std::optional<bool> m_exclusive_fullscreen_control;
};
