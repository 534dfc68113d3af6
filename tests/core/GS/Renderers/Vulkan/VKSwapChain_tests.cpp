// The swap chain and the device's present path on a real X11 window of a private X server,
// presented by the software Vulkan driver; what the window shows is read back from the server. The
// present-mode and surface-format choices are checked against scripted driver answers.

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/TestXServer.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <algorithm>
#include <vector>

// Last: Xlib's macros collide with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using VKTest::ScopedVulkanHook;

namespace
{
	// --- Scripted answers of the surface queries ----------------------------------------------------

	std::vector<VkPresentModeKHR> s_offered_modes;
	std::vector<VkSurfaceFormatKHR> s_offered_formats;
	VkResult s_query_result = VK_SUCCESS;

	template <typename T>
	VkResult Enumerate(const std::vector<T>& items, uint32_t* count, T* out)
	{
		if (s_query_result != VK_SUCCESS)
			return s_query_result;
		if (!out)
		{
			*count = static_cast<uint32_t>(items.size());
			return VK_SUCCESS;
		}
		const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(items.size()));
		std::copy(items.begin(), items.begin() + n, out);
		*count = n;
		return (n < items.size()) ? VK_INCOMPLETE : VK_SUCCESS;
	}

	VkResult VKAPI_CALL ScriptedPresentModes(VkPhysicalDevice, VkSurfaceKHR, uint32_t* count, VkPresentModeKHR* out)
	{
		return Enumerate(s_offered_modes, count, out);
	}

	VkResult VKAPI_CALL ScriptedFormats(VkPhysicalDevice, VkSurfaceKHR, uint32_t* count, VkSurfaceFormatKHR* out)
	{
		return Enumerate(s_offered_formats, count, out);
	}

	// --- Pass-through hooks for the window tests ---------------------------------------------------

	// A surface that reports no area, as a minimised window does.
	PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR s_real_get_caps = nullptr;
	VkResult VKAPI_CALL MinimisedSurfaceCaps(VkPhysicalDevice pd, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* caps)
	{
		const VkResult res = s_real_get_caps(pd, surface, caps);
		caps->currentExtent = {0, 0};
		caps->minImageExtent = {0, 0};
		caps->maxImageExtent = {0, 0};
		return res;
	}

	PFN_vkCreateSwapchainKHR s_real_create_swap_chain = nullptr;
	int s_create_swap_chain_calls = 0;
	VkResult s_create_swap_chain_result = VK_SUCCESS;
	VkPresentModeKHR s_created_present_mode = VK_PRESENT_MODE_MAX_ENUM_KHR; // of the last call
	VkResult VKAPI_CALL CountingCreateSwapChain(
		VkDevice device, const VkSwapchainCreateInfoKHR* ci, const VkAllocationCallbacks* alloc, VkSwapchainKHR* out)
	{
		s_create_swap_chain_calls++;
		s_created_present_mode = ci->presentMode;
		if (s_create_swap_chain_result != VK_SUCCESS)
			return s_create_swap_chain_result;
		return s_real_create_swap_chain(device, ci, alloc, out);
	}

	PFN_vkDestroySurfaceKHR s_real_destroy_surface = nullptr;
	std::vector<VkSurfaceKHR> s_destroyed_surfaces;
	void VKAPI_CALL RecordingDestroySurface(VkInstance instance, VkSurfaceKHR surface, const VkAllocationCallbacks* alloc)
	{
		s_destroyed_surfaces.push_back(surface);
		s_real_destroy_surface(instance, surface, alloc);
	}

	// The surface-loss test: submitted work is held back by an event that only a wait for the GPU
	// sets, and every image-view destruction records whether that work had finished.
	PFN_vkDeviceWaitIdle s_real_device_wait_idle = nullptr;
	VkEvent s_gate = VK_NULL_HANDLE;
	VkResult VKAPI_CALL OpeningDeviceWaitIdle(VkDevice device)
	{
		vkSetEvent(device, s_gate);
		return s_real_device_wait_idle(device);
	}

	PFN_vkDestroyImageView s_real_destroy_image_view = nullptr;
	VkFence s_frame_fence = VK_NULL_HANDLE;
	std::vector<VkResult> s_fence_status_at_view_destruction;
	void VKAPI_CALL CheckingDestroyImageView(VkDevice device, VkImageView view, const VkAllocationCallbacks* alloc)
	{
		s_fence_status_at_view_destruction.push_back(vkGetFenceStatus(device, s_frame_fence));
		s_real_destroy_image_view(device, view, alloc);
	}

	// Reports the surface lost once, then passes through.
	PFN_vkAcquireNextImageKHR s_real_acquire = nullptr;
	int s_lost_acquisitions = 0;
	VkResult VKAPI_CALL LosingAcquireNextImage(
		VkDevice device, VkSwapchainKHR swap_chain, uint64_t timeout, VkSemaphore semaphore, VkFence fence, uint32_t* index)
	{
		if (s_lost_acquisitions > 0)
		{
			s_lost_acquisitions--;
			return VK_ERROR_SURFACE_LOST_KHR;
		}
		return s_real_acquire(device, swap_chain, timeout, semaphore, fence, index);
	}

	// Counts the acquisitions the driver is asked for and refuses them (the swap chain out of date).
	int s_refused_acquisitions = 0;
	VkResult VKAPI_CALL RefusingAcquireNextImage(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence, uint32_t*)
	{
		s_refused_acquisitions++;
		return VK_ERROR_OUT_OF_DATE_KHR;
	}

	// Presents through the driver, then reports the swap chain out of date (as a driver does when the
	// window changed under it) for the next `s_out_of_date_presents` presents.
	PFN_vkQueuePresentKHR s_real_present = nullptr;
	int s_out_of_date_presents = 0;
	VkResult VKAPI_CALL OutOfDatePresent(VkQueue queue, const VkPresentInfoKHR* info)
	{
		const VkResult res = s_real_present(queue, info);
		if (s_out_of_date_presents > 0)
		{
			s_out_of_date_presents--;
			return VK_ERROR_OUT_OF_DATE_KHR;
		}
		return res;
	}

	constexpr VkClearColorValue RED = {{1.0f, 0.0f, 0.0f, 1.0f}};
	constexpr VkClearColorValue GREEN = {{0.0f, 1.0f, 0.0f, 1.0f}};
	constexpr VkClearColorValue BLUE = {{0.0f, 0.0f, 1.0f, 1.0f}};
	constexpr unsigned long RED_PIXEL = 0xFF0000;
	constexpr unsigned long GREEN_PIXEL = 0x00FF00;
	constexpr unsigned long BLUE_PIXEL = 0x0000FF;

	// A window of a private X server, whose contents are read back from the server, on the software
	// Vulkan driver (checked by the validation layer where it is installed). Skipped without the
	// driver or Xvfb.
	class X11WindowTest : public ::testing::Test
	{
	protected:
		static constexpr uint32_t WIDTH = 320;
		static constexpr uint32_t HEIGHT = 240;

		void SetUp() override
		{
			const std::string missing_driver = VKTest::SoftwareDriverMissingReason();
			if (!missing_driver.empty())
				GTEST_SKIP() << missing_driver;
			const std::optional<std::string> xvfb = TestXServer::FindXvfb();
			if (!xvfb.has_value())
				GTEST_SKIP() << "Xvfb is not installed; presentation is not tested";

			const std::string display = m_server.Start(*xvfb);
			ASSERT_FALSE(display.empty()) << "Xvfb did not start";

			// The driver presents through the same connection, possibly from a thread of its own.
			static const bool threads = XInitThreads() != 0;
			ASSERT_TRUE(threads);
			m_display = XOpenDisplay(display.c_str());
			ASSERT_NE(m_display, nullptr);
			const int screen = DefaultScreen(m_display);
			m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, WIDTH, HEIGHT, 0,
				BlackPixel(m_display, screen), BlackPixel(m_display, screen));
			XMapWindow(m_display, m_window);
			XSync(m_display, 0);

			m_wi.type = WindowInfo::Type::X11;
			m_wi.display_connection = m_display;
			m_wi.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(m_window));
			m_wi.surface_width = WIDTH;
			m_wi.surface_height = HEIGHT;

			// Where the validation layer is installed it checks every call of the window tests.
			m_driver.emplace(true);
			m_validation = m_driver->Validation();
			TestDeviceHost::ResetDebugErrorCount();
		}

		// After the Vulkan objects are gone.
		void TearDown() override
		{
			if (m_validation)
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (see the log)";
			}
			m_driver.reset();
			if (m_display)
			{
				XDestroyWindow(m_display, m_window);
				XCloseDisplay(m_display);
			}
			m_server.Stop();
		}

		void ResizeWindow(uint32_t width, uint32_t height)
		{
			XResizeWindow(m_display, m_window, width, height);
			XSync(m_display, 0);
		}

		// The window's pixel at (x, y) as 0xRRGGBB, read until it shows `expected` (the driver may
		// present from a thread of its own) or a generous bound passes.
		unsigned long WaitForPixel(int x, int y, unsigned long expected)
		{
			unsigned long pixel = ~0ul;
			for (int i = 0; i < 500 && pixel != expected; i++)
			{
				if (i > 0)
					std::this_thread::sleep_for(std::chrono::milliseconds(10));
				XImage* image = XGetImage(m_display, m_window, x, y, 1, 1, AllPlanes, ZPixmap);
				if (image)
				{
					pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
					XDestroyImage(image);
				}
			}
			return pixel;
		}

		TestXServer m_server;
		Display* m_display = nullptr;
		Window m_window = 0;
		WindowInfo m_wi;
		std::optional<VKTest::ScopedSoftwareDriver> m_driver;
		bool m_validation = false;
	};

	// The swap chain alone on the window. The image textures reach the device through the current
	// device pointer: a device object is made but never created, and its context is brought up here
	// with the window's surface.
	class VKSwapChainTest : public X11WindowTest
	{
	protected:
		void SetUp() override
		{
			X11WindowTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;

			Error error;
			if (!Vulkan::LoadVulkanLibrary(&error))
				GTEST_SKIP() << "The Vulkan loader library cannot be opened: " << error.GetDescription();
			m_library_loaded = true;
			VKContext::OptionalExtensions oe = {};
			const VkInstance instance = VKContext::CreateVulkanInstance(m_wi, &oe, m_validation, m_validation, TestDeviceHost::Get());
			ASSERT_NE(instance, VK_NULL_HANDLE);

			m_device = std::make_unique<GSDeviceVK>();
			m_device->SetHost(TestDeviceHost::Get());
			g_render_device = m_device.get();
			VKContext& ctx = m_device->GetContext();
			{
				std::unique_lock lock(VKContext::GetInstanceMutex());
				ctx.SetInstance(instance, oe);
				ASSERT_TRUE(Vulkan::LoadInstanceFunctions(instance));
				if (m_validation)
					ctx.EnableDebugUtils(TestDeviceHost::Get());
				const VKContext::GPUList gpus = VKContext::EnumerateGPUs(instance);
				if (gpus.empty())
					GTEST_SKIP() << "The software Vulkan driver lists no usable GPU";
				ctx.SetPhysicalDevice(gpus[0].first);
				m_surface = CreateVulkanSurface(instance, ctx.GetPhysicalDevice(), m_wi);
				ASSERT_NE(m_surface, VK_NULL_HANDLE);
				ASSERT_TRUE(ctx.CreateDevice(m_surface, m_validation));
			}
			TestDeviceHost::ResetDebugErrorCount();
			ASSERT_NE(ctx.GetPresentQueue(), VK_NULL_HANDLE);

			const VkDevice dev = ctx.GetDevice();
			VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
			pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
			pci.queueFamilyIndex = ctx.GetGraphicsQueueFamilyIndex();
			ASSERT_EQ(vkCreateCommandPool(dev, &pci, nullptr, &m_pool), VK_SUCCESS);
			VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
			ai.commandPool = m_pool;
			ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
			ai.commandBufferCount = 1;
			ASSERT_EQ(vkAllocateCommandBuffers(dev, &ai, &m_cmd), VK_SUCCESS);
			VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
			fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
			ASSERT_EQ(vkCreateFence(dev, &fci, nullptr, &m_fence), VK_SUCCESS);
		}

		void TearDown() override
		{
			if (m_device)
			{
				VKContext& ctx = m_device->GetContext();
				if (ctx.GetDevice() != VK_NULL_HANDLE)
				{
					vkDeviceWaitIdle(ctx.GetDevice());
					m_swap_chain.reset();
					if (m_fence != VK_NULL_HANDLE)
						vkDestroyFence(ctx.GetDevice(), m_fence, nullptr);
					if (m_pool != VK_NULL_HANDLE)
						vkDestroyCommandPool(ctx.GetDevice(), m_pool, nullptr);
				}
				if (m_surface != VK_NULL_HANDLE)
					vkDestroySurfaceKHR(ctx.GetInstance(), m_surface, nullptr);
				std::unique_lock lock(VKContext::GetInstanceMutex());
				ctx.Destroy();
			}
			g_render_device = nullptr;
			m_device.reset();
			if (m_library_loaded)
				Vulkan::UnloadVulkanLibrary();
			X11WindowTest::TearDown();
		}

		VKContext& Context() { return m_device->GetContext(); }
		VkDevice Device() { return m_device->GetContext().GetDevice(); }

		// The swap chain's handle, as the present hands it to the driver.
		VkSwapchainKHR Handle() const { return *m_swap_chain->GetSwapChainPtr(); }

		// Hands the fixture's surface to a new swap chain.
		void CreateSwapChain(VkPresentModeKHR mode, std::optional<bool> exclusive_fullscreen_control = std::nullopt)
		{
			m_swap_chain = VKSwapChain::Create(Context(), m_wi, std::exchange(m_surface, VK_NULL_HANDLE), mode,
				exclusive_fullscreen_control);
		}

		void ImageBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
			VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage)
		{
			VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
			b.srcAccessMask = src_access;
			b.dstAccessMask = dst_access;
			b.oldLayout = from;
			b.newLayout = to;
			b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
			b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
			b.image = image;
			b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
			vkCmdPipelineBarrier(m_cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
		}

		// Acquires an image and submits a frame that clears it to `color` (after `gate` is set, when
		// given), ordered by the swap chain's semaphores as the device's frames are.
		VkResult AcquireAndSubmitClear(const VkClearColorValue& color, VkEvent gate = VK_NULL_HANDLE)
		{
			const VkResult res = m_swap_chain->AcquireNextImage();
			if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR)
				return res;

			EXPECT_EQ(vkWaitForFences(Device(), 1, &m_fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
			vkResetFences(Device(), 1, &m_fence);
			vkResetCommandBuffer(m_cmd, 0);
			VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
			bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
			vkBeginCommandBuffer(m_cmd, &bi);
			if (gate != VK_NULL_HANDLE)
			{
				vkCmdWaitEvents(m_cmd, 1, &gate, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr,
					0, nullptr, 0, nullptr);
			}
			const VkImage image = m_swap_chain->GetCurrentTexture()->GetImage();
			ImageBarrier(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
				VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
			const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
			vkCmdClearColorImage(m_cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
			ImageBarrier(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
				VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
			vkEndCommandBuffer(m_cmd);

			const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
			VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
			si.waitSemaphoreCount = 1;
			si.pWaitSemaphores = m_swap_chain->GetImageAvailableSemaphorePtr();
			si.pWaitDstStageMask = &wait_stage;
			si.commandBufferCount = 1;
			si.pCommandBuffers = &m_cmd;
			si.signalSemaphoreCount = 1;
			si.pSignalSemaphores = m_swap_chain->GetRenderingFinishedSemaphorePtr();
			return vkQueueSubmit(Context().GetGraphicsQueue(), 1, &si, m_fence);
		}

		VkResult Present()
		{
			m_swap_chain->ResetImageAcquireResult();
			VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
			pi.waitSemaphoreCount = 1;
			pi.pWaitSemaphores = m_swap_chain->GetRenderingFinishedSemaphorePtr();
			pi.swapchainCount = 1;
			pi.pSwapchains = m_swap_chain->GetSwapChainPtr();
			pi.pImageIndices = m_swap_chain->GetCurrentImageIndexPtr();
			return vkQueuePresentKHR(Context().GetPresentQueue(), &pi);
		}

		VkResult ShowColor(const VkClearColorValue& color)
		{
			const VkResult res = AcquireAndSubmitClear(color);
			if (res != VK_SUCCESS)
				return res;
			return Present();
		}

		// Whether the swap chain asks the driver for an image now, that is holds none. The driver
		// refuses the acquisition, which leaves nothing held.
		bool AcquireAsksTheDriver()
		{
			s_refused_acquisitions = 0;
			{
				ScopedVulkanHook hook(vkAcquireNextImageKHR, &RefusingAcquireNextImage);
				m_swap_chain->AcquireNextImage();
			}
			if (s_refused_acquisitions == 0)
				return false;
			m_swap_chain->ReleaseCurrentImage();
			return true;
		}

		bool m_library_loaded = false;
		std::unique_ptr<GSDeviceVK> m_device;
		VkSurfaceKHR m_surface = VK_NULL_HANDLE;
		std::unique_ptr<VKSwapChain> m_swap_chain;
		VkCommandPool m_pool = VK_NULL_HANDLE;
		VkCommandBuffer m_cmd = VK_NULL_HANDLE;
		VkFence m_fence = VK_NULL_HANDLE;
	};

	// The device on the window, created as the program creates it, driven through its present slots.
	// The shader and pipeline cache is the one the test runs share (a temporary one for the suite
	// when none is set).
	class GSDeviceVKPresentTest : public X11WindowTest
	{
	protected:
		static void SetUpTestSuite()
		{
			s_cache_folder = VKTest::GSDeviceVKSetup::SharedCacheFolder();
			if (s_cache_folder.empty())
			{
				s_cache_dir = new TestTempDir("gsr_vkswap_cache");
				s_cache_folder = s_cache_dir->Path().string();
			}
		}
		static void TearDownTestSuite()
		{
			delete s_cache_dir;
			s_cache_dir = nullptr;
			s_cache_folder.clear();
		}

		// The device takes the window as the host hands it over, with vsync on.
		void SetUp() override
		{
			X11WindowTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;

			m_settings.emplace(s_cache_folder, m_validation, m_wi);
			TestLogCapture log(Console::LogLevel::Verbose);
			const bool created = VKTest::CreateGSDevice(&m_device, m_settings->Options(), GSVSyncMode::FIFO);
			m_creation_log = log.Text();
			if (!created)
				FAIL() << "Create failed:\n" << VKTest::ReportedErrors();
		}

		// Counts the swap chains the driver is asked for while the object lives.
		class ScopedSwapChainCount
		{
		public:
			ScopedSwapChainCount()
			{
				s_real_create_swap_chain = vkCreateSwapchainKHR;
				s_create_swap_chain_calls = 0;
				s_create_swap_chain_result = VK_SUCCESS;
				m_hook.emplace(vkCreateSwapchainKHR, &CountingCreateSwapChain);
			}
			int Calls() const { return s_create_swap_chain_calls; }

		private:
			std::optional<ScopedVulkanHook<PFN_vkCreateSwapchainKHR>> m_hook;
		};

		// The line the swap chain logs (at verbose level) when it is made in `mode`.
		static std::string CreationLine(VkPresentModeKHR mode)
		{
			return std::string(" images in present mode ") + PresentModeToString(mode) + "\n";
		}

		void TearDown() override
		{
			VKTest::DestroyGSDevice(&m_device);
			m_settings.reset();
			X11WindowTest::TearDown();
		}

		// Begins a present, fills the whole image with `color` inside the present pass and ends the
		// present; the result of BeginPresent.
		GSDevice::PresentResult PresentColor(const VkClearColorValue& color)
		{
			const GSDevice::PresentResult res = m_device->BeginPresent(false);
			if (res != GSDevice::PresentResult::OK)
				return res;
			EXPECT_TRUE(m_device->IsPresenting());
			VkClearAttachment attachment = {};
			attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
			attachment.colorAttachment = 0;
			attachment.clearValue.color = color;
			// The whole image: the window's size, which the device takes from its swap chain.
			VkClearRect rect = {};
			rect.rect.extent = {static_cast<uint32_t>(m_device->GetWindowWidth()),
				static_cast<uint32_t>(m_device->GetWindowHeight())};
			rect.layerCount = 1;
			vkCmdClearAttachments(m_device->GetCurrentCommandBuffer(), 1, &attachment, 1, &rect);
			m_device->EndPresent();
			EXPECT_FALSE(m_device->IsPresenting());
			return res;
		}

		static inline TestTempDir* s_cache_dir = nullptr;
		static inline std::string s_cache_folder;
		std::optional<VKTest::ScopedGSDeviceSettings> m_settings;
		std::unique_ptr<GSDeviceVK> m_device;
		std::string m_creation_log; // what the device's creation logged, verbose lines included
	};
} // namespace

TEST_F(VKSwapChainTest, WindowShowsPresentedFramesAndCreationIsLogged)
{
	TestLogCapture log(Console::LogLevel::Verbose);
	VkSurfaceCapabilitiesKHR caps = {};
	ASSERT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(Context().GetPhysicalDevice(), m_surface, &caps), VK_SUCCESS);

	// Exclusive full screen has no form here: asking for it is reported, and the swap chain is made.
	CreateSwapChain(VK_PRESENT_MODE_FIFO_KHR, true);
	ASSERT_TRUE(m_swap_chain);

	// Two images for FIFO, within what the surface allows.
	uint32_t requested = std::max(2u, caps.minImageCount);
	if (caps.maxImageCount != 0 && caps.maxImageCount < 2)
		requested = caps.maxImageCount;
	EXPECT_TRUE(log.Contains(
		fmt::format("Creating a swap chain with {} images in present mode VK_PRESENT_MODE_FIFO_KHR\n", requested)))
		<< log.Text();
	EXPECT_TRUE(
		log.Contains("Exclusive fullscreen control requested, but VK_EXT_full_screen_exclusive is not supported."));

	EXPECT_EQ(m_swap_chain->GetWidth(), WIDTH);
	EXPECT_EQ(m_swap_chain->GetHeight(), HEIGHT);
	uint32_t image_count = 0;
	ASSERT_EQ(vkGetSwapchainImagesKHR(Device(), Handle(), &image_count, nullptr), VK_SUCCESS);
	EXPECT_GE(image_count, requested);
	// The display shaders write encoded values: the images must not be sRGB.
	const VkFormat format = m_swap_chain->GetImageFormat();
	EXPECT_NE(format, VK_FORMAT_UNDEFINED);
	EXPECT_NE(format, VK_FORMAT_B8G8R8A8_SRGB);
	EXPECT_NE(format, VK_FORMAT_R8G8B8A8_SRGB);
	EXPECT_EQ(m_swap_chain->GetCurrentTexture()->GetWidth(), static_cast<int>(WIDTH));

	const std::pair<VkClearColorValue, unsigned long> frames[] = {
		{RED, RED_PIXEL}, {GREEN, GREEN_PIXEL}, {BLUE, BLUE_PIXEL}, {RED, RED_PIXEL}};
	static_assert(std::size(frames) == VKSwapChain::NUM_SEMAPHORES);
	std::vector<VkSemaphore> pairs;
	for (const auto& [color, pixel] : frames)
	{
		ASSERT_EQ(ShowColor(color), VK_SUCCESS);
		pairs.push_back(*m_swap_chain->GetImageAvailableSemaphorePtr());
		EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, pixel), pixel);
		EXPECT_EQ(WaitForPixel(WIDTH - 1, HEIGHT - 1, pixel), pixel);
	}
	// Each acquisition takes the next semaphore pair: as many frames as pairs use every pair once,
	// and the next frame starts over.
	std::vector<VkSemaphore> distinct = pairs;
	std::sort(distinct.begin(), distinct.end());
	EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
	EXPECT_EQ(std::count(pairs.begin(), pairs.end(), VK_NULL_HANDLE), 0);
	ASSERT_EQ(ShowColor(RED), VK_SUCCESS);
	EXPECT_EQ(*m_swap_chain->GetImageAvailableSemaphorePtr(), pairs[0]);
}

TEST_F(VKSwapChainTest, AcquireKeepsItsImageUntilPresentedOrReleased)
{
	CreateSwapChain(VK_PRESENT_MODE_FIFO_KHR);
	ASSERT_TRUE(m_swap_chain);

	ASSERT_EQ(m_swap_chain->AcquireNextImage(), VK_SUCCESS);
	const GSTextureVK* const image = m_swap_chain->GetCurrentTexture();
	const VkSemaphore pair = *m_swap_chain->GetImageAvailableSemaphorePtr();
	ASSERT_NE(image, nullptr);
	// A second call while the image is held gives the same acquisition back.
	EXPECT_EQ(m_swap_chain->AcquireNextImage(), VK_SUCCESS);
	EXPECT_EQ(m_swap_chain->GetCurrentTexture(), image);
	EXPECT_EQ(*m_swap_chain->GetImageAvailableSemaphorePtr(), pair);
	EXPECT_FALSE(AcquireAsksTheDriver());

	m_swap_chain->ReleaseCurrentImage();
	EXPECT_TRUE(AcquireAsksTheDriver());
}

TEST_F(VKSwapChainTest, ResizeFollowsTheWindow)
{
	CreateSwapChain(VK_PRESENT_MODE_FIFO_KHR);
	ASSERT_TRUE(m_swap_chain);
	ASSERT_EQ(ShowColor(RED), VK_SUCCESS);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, RED_PIXEL), RED_PIXEL);

	ResizeWindow(400, 300);

	// No size given: the new extent comes from the surface.
	ASSERT_TRUE(m_swap_chain->ResizeSwapChain(0, 0, 2.0f));
	EXPECT_NE(Handle(), VK_NULL_HANDLE);
	EXPECT_EQ(m_swap_chain->GetWidth(), 400u);
	EXPECT_EQ(m_swap_chain->GetHeight(), 300u);
	EXPECT_EQ(m_swap_chain->GetWindowInfo().surface_scale, 2.0f);
	EXPECT_EQ(m_swap_chain->GetCurrentTexture()->GetWidth(), 400);
	EXPECT_TRUE(AcquireAsksTheDriver());

	ASSERT_EQ(ShowColor(GREEN), VK_SUCCESS);
	EXPECT_EQ(WaitForPixel(399, 299, GREEN_PIXEL), GREEN_PIXEL);
	EXPECT_EQ(WaitForPixel(0, 0, GREEN_PIXEL), GREEN_PIXEL);
}

TEST_F(VKSwapChainTest, MinimisedWindowGetsNoSwapChainUntilTheHostResizesIt)
{
	CreateSwapChain(VK_PRESENT_MODE_FIFO_KHR);
	ASSERT_TRUE(m_swap_chain);
	ASSERT_EQ(ShowColor(RED), VK_SUCCESS);

	s_create_swap_chain_calls = 0;
	s_create_swap_chain_result = VK_SUCCESS;
	{
		s_real_get_caps = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
		s_real_create_swap_chain = vkCreateSwapchainKHR;
		ScopedVulkanHook caps_hook(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, &MinimisedSurfaceCaps);
		ScopedVulkanHook create_hook(vkCreateSwapchainKHR, &CountingCreateSwapChain);
		EXPECT_FALSE(m_swap_chain->ResizeSwapChain(0, 0, 1.0f));
		// A swap chain of no size is never asked for.
		EXPECT_EQ(s_create_swap_chain_calls, 0);
	}

	// 0 x 0 marks the minimised window, which the present path leaves alone.
	EXPECT_EQ(Handle(), VK_NULL_HANDLE);
	EXPECT_EQ(m_swap_chain->GetWidth(), 0u);
	EXPECT_EQ(m_swap_chain->GetHeight(), 0u);
	EXPECT_EQ(m_swap_chain->GetCurrentTexture(), nullptr);
	EXPECT_EQ(m_swap_chain->GetImageFormat(), VK_FORMAT_UNDEFINED);
	EXPECT_EQ(m_swap_chain->AcquireNextImage(), VK_ERROR_SURFACE_LOST_KHR);

	// Restored: the host's resize makes it again.
	ASSERT_TRUE(m_swap_chain->ResizeSwapChain(WIDTH, HEIGHT, 1.0f));
	EXPECT_EQ(m_swap_chain->GetWidth(), WIDTH);
	ASSERT_EQ(ShowColor(BLUE), VK_SUCCESS);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, BLUE_PIXEL), BLUE_PIXEL);
}

TEST_F(VKSwapChainTest, SurfaceLossWaitsForSubmittedFramesBeforeDestroyingImages)
{
	CreateSwapChain(VK_PRESENT_MODE_FIFO_KHR);
	ASSERT_TRUE(m_swap_chain);

	// A frame still executing on the GPU when the surface is lost: it cannot finish until the event
	// is set, which only a wait for the GPU does.
	VkEventCreateInfo eci = {VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
	ASSERT_EQ(vkCreateEvent(Device(), &eci, nullptr, &s_gate), VK_SUCCESS);
	ASSERT_EQ(AcquireAndSubmitClear(RED, s_gate), VK_SUCCESS);

	s_frame_fence = m_fence;
	s_fence_status_at_view_destruction.clear();
	bool recreated;
	{
		s_real_device_wait_idle = vkDeviceWaitIdle;
		s_real_destroy_image_view = vkDestroyImageView;
		ScopedVulkanHook wait_hook(vkDeviceWaitIdle, &OpeningDeviceWaitIdle);
		ScopedVulkanHook destroy_hook(vkDestroyImageView, &CheckingDestroyImageView);
		recreated = m_swap_chain->RecreateSurface(m_wi);
	}
	// Let the frame go whatever happened, so that the test ends.
	vkSetEvent(Device(), s_gate);
	vkWaitForFences(Device(), 1, &m_fence, VK_TRUE, UINT64_MAX);
	vkDestroyEvent(Device(), s_gate, nullptr);
	s_gate = VK_NULL_HANDLE;

	ASSERT_TRUE(recreated);
	ASSERT_FALSE(s_fence_status_at_view_destruction.empty());
	for (const VkResult status : s_fence_status_at_view_destruction)
		EXPECT_EQ(status, VK_SUCCESS) << "an image was destroyed while a submitted frame still used it";

	// The new surface presents.
	EXPECT_NE(m_swap_chain->GetSurface(), VK_NULL_HANDLE);
	ASSERT_EQ(ShowColor(GREEN), VK_SUCCESS);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, GREEN_PIXEL), GREEN_PIXEL);
}

TEST_F(VKSwapChainTest, RecreatingWithoutAWindowLeavesNoSurface)
{
	CreateSwapChain(VK_PRESENT_MODE_FIFO_KHR);
	ASSERT_TRUE(m_swap_chain);

	EXPECT_FALSE(m_swap_chain->RecreateSurface(WindowInfo()));
	EXPECT_EQ(m_swap_chain->GetSurface(), VK_NULL_HANDLE);
	EXPECT_EQ(Handle(), VK_NULL_HANDLE);
	EXPECT_EQ(m_swap_chain->AcquireNextImage(), VK_ERROR_SURFACE_LOST_KHR);
	// Nothing to make a swap chain on.
	EXPECT_FALSE(m_swap_chain->ResizeSwapChain(WIDTH, HEIGHT, 1.0f));
	EXPECT_FALSE(m_swap_chain->SetPresentMode(VK_PRESENT_MODE_MAILBOX_KHR));
	EXPECT_EQ(Handle(), VK_NULL_HANDLE);

	// The window comes back.
	ASSERT_TRUE(m_swap_chain->RecreateSurface(m_wi));
	ASSERT_EQ(ShowColor(BLUE), VK_SUCCESS);
	EXPECT_EQ(WaitForPixel(1, 1, BLUE_PIXEL), BLUE_PIXEL);
}

TEST_F(VKSwapChainTest, PresentModeChangeRecreatesOnlyWhenDifferent)
{
	CreateSwapChain(VK_PRESENT_MODE_FIFO_KHR);
	ASSERT_TRUE(m_swap_chain);

	TestLogCapture log;
	const VkSwapchainKHR before = Handle();
	EXPECT_TRUE(m_swap_chain->SetPresentMode(VK_PRESENT_MODE_FIFO_KHR));
	EXPECT_EQ(Handle(), before);
	EXPECT_FALSE(log.Contains("Recreating swap chain"));

	GSVSyncMode vsync = GSVSyncMode::Disabled;
	VkPresentModeKHR other;
	ASSERT_TRUE(SelectPresentMode(Context().GetPhysicalDevice(), m_swap_chain->GetSurface(), &vsync, &other));
	if (other == VK_PRESENT_MODE_FIFO_KHR)
		GTEST_SKIP() << "The driver offers FIFO only";

	{
		s_real_create_swap_chain = vkCreateSwapchainKHR;
		s_create_swap_chain_calls = 0;
		s_create_swap_chain_result = VK_SUCCESS;
		ScopedVulkanHook create_hook(vkCreateSwapchainKHR, &CountingCreateSwapChain);
		ASSERT_TRUE(m_swap_chain->SetPresentMode(other));
		EXPECT_EQ(s_create_swap_chain_calls, 1);
		EXPECT_EQ(s_created_present_mode, other);
	}
	EXPECT_TRUE(log.Contains("Recreating swap chain to change present mode.\n"));
	ASSERT_EQ(ShowColor(GREEN), VK_SUCCESS);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, GREEN_PIXEL), GREEN_PIXEL);
}

TEST_F(VKSwapChainTest, FailedCreationReleasesTheSurface)
{
	s_real_create_swap_chain = vkCreateSwapchainKHR;
	s_real_destroy_surface = vkDestroySurfaceKHR;
	s_create_swap_chain_result = VK_ERROR_INITIALIZATION_FAILED;
	s_destroyed_surfaces.clear();
	const VkSurfaceKHR surface = m_surface;
	TestLogCapture log;
	{
		ScopedVulkanHook create_hook(vkCreateSwapchainKHR, &CountingCreateSwapChain);
		ScopedVulkanHook destroy_hook(vkDestroySurfaceKHR, &RecordingDestroySurface);
		CreateSwapChain(VK_PRESENT_MODE_FIFO_KHR);
	}
	s_create_swap_chain_result = VK_SUCCESS;

	EXPECT_EQ(m_swap_chain, nullptr);
	EXPECT_EQ(s_destroyed_surfaces, std::vector<VkSurfaceKHR>{surface});
	EXPECT_TRUE(log.Contains("(CreateSwapChain) vkCreateSwapchainKHR failed: ")) << log.Text();
}

TEST(VKSwapChainChoice, UnofferedVsyncModesWarnAndFallBack)
{
	struct Case
	{
		std::vector<VkPresentModeKHR> offered;
		GSVSyncMode requested;
		VkPresentModeKHR mode;
		GSVSyncMode vsync;
		const char* warning; // null: none
	};
	const Case cases[] = {
		{{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, GSVSyncMode::Disabled, VK_PRESENT_MODE_IMMEDIATE_KHR,
			GSVSyncMode::Disabled, nullptr},
		{{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, GSVSyncMode::Disabled, VK_PRESENT_MODE_MAILBOX_KHR,
			GSVSyncMode::Mailbox, "Immediate not supported for vsync-disabled, using mailbox."},
		{{VK_PRESENT_MODE_FIFO_KHR}, GSVSyncMode::Disabled, VK_PRESENT_MODE_FIFO_KHR, GSVSyncMode::FIFO,
			"Mailbox not supported for vsync-disabled, using FIFO."},
		{{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}, GSVSyncMode::FIFO, VK_PRESENT_MODE_FIFO_KHR,
			GSVSyncMode::FIFO, nullptr},
		{{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, GSVSyncMode::Mailbox, VK_PRESENT_MODE_MAILBOX_KHR,
			GSVSyncMode::Mailbox, nullptr},
		{{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}, GSVSyncMode::Mailbox, VK_PRESENT_MODE_FIFO_KHR,
			GSVSyncMode::FIFO, "Mailbox not supported for vsync-mailbox, using FIFO."},
	};

	ScopedVulkanHook hook(vkGetPhysicalDeviceSurfacePresentModesKHR, &ScriptedPresentModes);
	s_query_result = VK_SUCCESS;
	for (const Case& c : cases)
	{
		s_offered_modes = c.offered;
		TestLogCapture log(Console::LogLevel::Warning);
		GSVSyncMode vsync = c.requested;
		VkPresentModeKHR mode = VK_PRESENT_MODE_MAX_ENUM_KHR;
		ASSERT_TRUE(SelectPresentMode(VK_NULL_HANDLE, VK_NULL_HANDLE, &vsync, &mode));
		const std::string where = fmt::format("requested {}, {} modes offered", static_cast<int>(c.requested),
			c.offered.size());
		EXPECT_EQ(mode, c.mode) << where;
		EXPECT_EQ(vsync, c.vsync) << where;
		if (c.warning)
			EXPECT_EQ(log.Text(), std::string(c.warning) + "\n") << where;
		else
			EXPECT_EQ(log.Text(), "") << where;
	}

	// Nothing to choose from: the query failure is reported and nothing changes.
	for (const VkResult result : {VK_ERROR_SURFACE_LOST_KHR, VK_SUCCESS})
	{
		s_query_result = result;
		s_offered_modes.clear();
		TestLogCapture log;
		GSVSyncMode vsync = GSVSyncMode::Disabled;
		VkPresentModeKHR mode = VK_PRESENT_MODE_MAX_ENUM_KHR;
		EXPECT_FALSE(SelectPresentMode(VK_NULL_HANDLE, VK_NULL_HANDLE, &vsync, &mode));
		EXPECT_EQ(vsync, GSVSyncMode::Disabled);
		EXPECT_EQ(mode, VK_PRESENT_MODE_MAX_ENUM_KHR);
		EXPECT_TRUE(log.Contains("(SelectPresentMode) ")) << log.Text();
	}
	s_query_result = VK_SUCCESS;
}

TEST(VKSwapChainChoice, SurfaceFormatIsTheFirstOfferedWithoutSRGB)
{
	struct Case
	{
		VkFormat first;
		VkFormat chosen;
	};
	const Case cases[] = {
		{VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM},
		{VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM},
		{VK_FORMAT_UNDEFINED, VK_FORMAT_R8G8B8A8_UNORM},
		{VK_FORMAT_R8_SRGB, VK_FORMAT_R8_UNORM},
		{VK_FORMAT_R8G8_SRGB, VK_FORMAT_R8G8_UNORM},
		{VK_FORMAT_R8G8B8_SRGB, VK_FORMAT_R8G8B8_UNORM},
		{VK_FORMAT_B8G8R8_SRGB, VK_FORMAT_B8G8R8_UNORM},
		{VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
		{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
	};

	ScopedVulkanHook hook(vkGetPhysicalDeviceSurfaceFormatsKHR, &ScriptedFormats);
	s_query_result = VK_SUCCESS;
	for (const Case& c : cases)
	{
		// Only the first entry counts, whatever its colour space.
		s_offered_formats = {{c.first, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
			{VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
		const std::optional<VkSurfaceFormatKHR> format = SelectSurfaceFormat(VK_NULL_HANDLE, VK_NULL_HANDLE);
		ASSERT_TRUE(format.has_value()) << c.first;
		EXPECT_EQ(format->format, c.chosen) << c.first;
		EXPECT_EQ(format->colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) << c.first;
	}

	s_offered_formats.clear();
	TestLogCapture log;
	EXPECT_FALSE(SelectSurfaceFormat(VK_NULL_HANDLE, VK_NULL_HANDLE).has_value());
	EXPECT_TRUE(log.Contains("(SelectSurfaceFormat) vkGetPhysicalDeviceSurfaceFormatsKHR failed: ")) << log.Text();
}

TEST_F(GSDeviceVKPresentTest, PresentedFramesReachTheWindow)
{
	GSDeviceVK& dev = *m_device;
	ASSERT_TRUE(dev.HasSurface());

	const std::pair<VkClearColorValue, unsigned long> frames[] = {{RED, RED_PIXEL}, {GREEN, GREEN_PIXEL}};
	for (const auto& [color, pixel] : frames)
	{
		ASSERT_EQ(PresentColor(color), GSDevice::PresentResult::OK);
		EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, pixel), pixel);
		EXPECT_EQ(WaitForPixel(WIDTH - 1, 0, pixel), pixel);
	}

	// A skipped frame touches neither the swap chain nor the GPU.
	const uint64_t counter = dev.GetCurrentFenceCounter();
	EXPECT_EQ(dev.BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
	EXPECT_FALSE(dev.IsPresenting());
	EXPECT_EQ(dev.GetCurrentFenceCounter(), counter);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, GREEN_PIXEL), GREEN_PIXEL);

	const std::string info = dev.GetDriverInfo();
	EXPECT_EQ(info.rfind("Driver ", 0), 0u) << info;
	EXPECT_NE(info.find("\nVulkan 1."), std::string::npos) << info;
	EXPECT_NE(info.find(dev.GetDeviceProperties().deviceName), std::string::npos) << info;
}

TEST_F(GSDeviceVKPresentTest, DisplayTextureIsDrawnIntoTheWindow)
{
	GSDeviceVK& dev = *m_device;

	// A frame as the renderer hands it over: red above, blue below, ready to be sampled.
	std::unique_ptr<GSTexture> frame(dev.CreateSurface(GSTexture::Type::RenderTarget, 64, 64, 1, GSTexture::Format::Color));
	ASSERT_NE(frame, nullptr);
	std::vector<uint32_t> pixels(64 * 64);
	for (size_t i = 0; i < pixels.size(); i++)
		pixels[i] = (i < pixels.size() / 2) ? 0xFF0000FFu : 0xFFFF0000u; // A B G R
	ASSERT_TRUE(frame->Update(frame->GetRect(), pixels.data(), 64 * 4));

	// Both ways a frame reaches the swap chain, each over a green frame presented first.
	struct Case
	{
		const char* name;
		void (*present)(GSDeviceVK& dev, GSTexture* frame, const GSRectF& rect);
	};
	const Case cases[] = {
		{"PresentRect",
			[](GSDeviceVK& dev, GSTexture* frame, const GSRectF& rect) {
				dev.PresentRect(frame, GSRectF{0, 0, 1, 1}, nullptr, rect, DisplayShader::COPY, 0.0f, false);
			}},
		{"DoStretchRect",
			[](GSDeviceVK& dev, GSTexture* frame, const GSRectF& rect) {
				dev.DoStretchRect(frame, GSRectF{0, 0, 1, 1}, rect, DisplayShader::COPY, false);
			}},
	};
	for (const Case& c : cases)
	{
		ASSERT_EQ(PresentColor(GREEN), GSDevice::PresentResult::OK) << c.name;
		EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, GREEN_PIXEL), GREEN_PIXEL) << c.name;

		static_cast<GSTextureVK*>(frame.get())->TransitionToLayout(GSTextureVK::Layout::ShaderRead);
		ASSERT_EQ(dev.BeginPresent(false), GSDevice::PresentResult::OK) << c.name;
		c.present(dev, frame.get(), GSRectF{0, 0, static_cast<float>(WIDTH), static_cast<float>(HEIGHT)});
		dev.EndPresent();

		EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 4, RED_PIXEL), RED_PIXEL) << c.name;
		EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT * 3 / 4, BLUE_PIXEL), BLUE_PIXEL) << c.name;
		EXPECT_EQ(WaitForPixel(0, 0, RED_PIXEL), RED_PIXEL) << c.name;
		EXPECT_EQ(WaitForPixel(WIDTH - 1, HEIGHT - 1, BLUE_PIXEL), BLUE_PIXEL) << c.name;
	}
	dev.WaitDeviceIdle();
}

TEST_F(GSDeviceVKPresentTest, ResizesFollowTheHostAndTheSurface)
{
	GSDeviceVK& dev = *m_device;
	ASSERT_EQ(PresentColor(RED), GSDevice::PresentResult::OK);

	// The host reports a new size.
	ResizeWindow(400, 300);
	dev.ResizeWindow(400, 300, 1.5f);
	EXPECT_EQ(dev.GetWindowWidth(), 400);
	EXPECT_EQ(dev.GetWindowHeight(), 300);
	EXPECT_EQ(dev.GetWindowInfo().surface_scale, 1.5f);
	ASSERT_EQ(PresentColor(GREEN), GSDevice::PresentResult::OK);
	EXPECT_EQ(WaitForPixel(399, 299, GREEN_PIXEL), GREEN_PIXEL);

	// The same size again only takes the scale.
	{
		const ScopedSwapChainCount swap_chains;
		dev.ResizeWindow(400, 300, 2.0f);
		EXPECT_EQ(swap_chains.Calls(), 0);
	}
	EXPECT_EQ(dev.GetWindowInfo().surface_scale, 2.0f);

	// A present that found the swap chain out of date (the window was resized under it): the next one
	// takes the surface's size.
	ResizeWindow(480, 360);
	s_real_present = vkQueuePresentKHR;
	s_out_of_date_presents = 1;
	{
		ScopedVulkanHook hook(vkQueuePresentKHR, &OutOfDatePresent);
		ASSERT_EQ(PresentColor(GREEN), GSDevice::PresentResult::OK);
	}
	EXPECT_EQ(s_out_of_date_presents, 0);
	{
		const ScopedSwapChainCount swap_chains;
		ASSERT_EQ(PresentColor(BLUE), GSDevice::PresentResult::OK);
		EXPECT_EQ(swap_chains.Calls(), 1);
	}
	EXPECT_EQ(dev.GetWindowWidth(), 480);
	EXPECT_EQ(dev.GetWindowHeight(), 360);
	EXPECT_EQ(dev.GetWindowInfo().surface_scale, 2.0f);
	EXPECT_EQ(WaitForPixel(479, 359, BLUE_PIXEL), BLUE_PIXEL);
	// The resize is done: the next frame keeps the swap chain.
	{
		const ScopedSwapChainCount swap_chains;
		ASSERT_EQ(PresentColor(GREEN), GSDevice::PresentResult::OK);
		EXPECT_EQ(swap_chains.Calls(), 0);
	}
}

TEST_F(GSDeviceVKPresentTest, MinimisedWindowIsNotResizedUntilTheHostSaysSo)
{
	GSDeviceVK& dev = *m_device;
	ASSERT_EQ(PresentColor(RED), GSDevice::PresentResult::OK);

	// The window is minimised under the next frame: its present finds the swap chain out of date.
	s_real_present = vkQueuePresentKHR;
	s_out_of_date_presents = 1;
	{
		ScopedVulkanHook hook(vkQueuePresentKHR, &OutOfDatePresent);
		ASSERT_EQ(PresentColor(RED), GSDevice::PresentResult::OK);
	}

	s_real_get_caps = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
	s_real_create_swap_chain = vkCreateSwapchainKHR;
	s_create_swap_chain_calls = 0;
	s_create_swap_chain_result = VK_SUCCESS;
	{
		ScopedVulkanHook caps_hook(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, &MinimisedSurfaceCaps);
		ScopedVulkanHook create_hook(vkCreateSwapchainKHR, &CountingCreateSwapChain);

		// Minimised: the next frame follows the surface, whose swap chain cannot follow, and frames
		// are skipped, not drawn.
		EXPECT_EQ(PresentColor(GREEN), GSDevice::PresentResult::FrameSkipped);
		EXPECT_FALSE(dev.IsPresenting());
		// The swap chain has no size now (0 x 0): the host's resize to the old size is tried, not
		// taken as done.
		{
			TestLogCapture log;
			dev.ResizeWindow(WIDTH, HEIGHT, 1.0f);
			EXPECT_TRUE(log.Contains("VK: Failed to resize swap chain. Next present will fail.\n")) << log.Text();
		}

		// The frames while it stays minimised are skipped too.
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(PresentColor(GREEN), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(s_create_swap_chain_calls, 0);
		EXPECT_FALSE(dev.IsDeviceLost());
	}
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, RED_PIXEL), RED_PIXEL);

	// Restored.
	dev.ResizeWindow(WIDTH, HEIGHT, 1.0f);
	EXPECT_EQ(dev.GetWindowWidth(), static_cast<int>(WIDTH));
	ASSERT_EQ(PresentColor(BLUE), GSDevice::PresentResult::OK);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, BLUE_PIXEL), BLUE_PIXEL);
	// Nothing is left to follow: the next frame keeps the swap chain.
	{
		const ScopedSwapChainCount swap_chains;
		ASSERT_EQ(PresentColor(GREEN), GSDevice::PresentResult::OK);
		EXPECT_EQ(swap_chains.Calls(), 0);
	}
}

TEST_F(GSDeviceVKPresentTest, LostSurfaceIsRecreatedAfterTheFramesUsingIt)
{
	// The acquisition right after this frame's present finds the surface lost, while the frame may
	// still be executing (the validation layer reports images destroyed under it).
	s_real_acquire = vkAcquireNextImageKHR;
	s_lost_acquisitions = 1;
	{
		ScopedVulkanHook hook(vkAcquireNextImageKHR, &LosingAcquireNextImage);
		ASSERT_EQ(PresentColor(RED), GSDevice::PresentResult::OK);
		EXPECT_EQ(s_lost_acquisitions, 0);

		TestLogCapture log;
		ASSERT_EQ(PresentColor(GREEN), GSDevice::PresentResult::OK);
		EXPECT_TRUE(log.Contains("VK: Surface lost, attempting to recreate\n")) << log.Text();
	}
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, GREEN_PIXEL), GREEN_PIXEL);
}

TEST_F(GSDeviceVKPresentTest, VsyncChangesPickAnOfferedPresentMode)
{
	GSDeviceVK& dev = *m_device;
	ASSERT_NE(m_creation_log.find(CreationLine(VK_PRESENT_MODE_FIFO_KHR)), std::string::npos) << m_creation_log;

	// What the surface offers for vsync off, asked on a surface of the test's own on the window.
	GSVSyncMode expected_vsync = GSVSyncMode::Disabled;
	VkPresentModeKHR expected_mode;
	{
		const VkSurfaceKHR surface = CreateVulkanSurface(dev.GetVulkanInstance(), dev.GetPhysicalDevice(), m_wi);
		ASSERT_NE(surface, VK_NULL_HANDLE);
		const bool selected = SelectPresentMode(dev.GetPhysicalDevice(), surface, &expected_vsync, &expected_mode);
		DestroyVulkanSurface(dev.GetVulkanInstance(), m_wi, surface);
		ASSERT_TRUE(selected);
	}
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		dev.SetVSyncMode(GSVSyncMode::Disabled, true);
		EXPECT_EQ(dev.GetVSyncMode(), expected_vsync);
		EXPECT_TRUE(dev.IsPresentThrottleAllowed());
		// A mode other than FIFO means a new swap chain in it; FIFO keeps the one in use.
		if (expected_mode != VK_PRESENT_MODE_FIFO_KHR)
			EXPECT_TRUE(log.Contains(CreationLine(expected_mode))) << log.Text();
		else
			EXPECT_FALSE(log.Contains("Recreating swap chain")) << log.Text();
	}
	ASSERT_EQ(PresentColor(RED), GSDevice::PresentResult::OK);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, RED_PIXEL), RED_PIXEL);

	// A surface offering FIFO only: mailbox falls back to FIFO with a warning; asking again maps to
	// the mode already in use and recreates nothing.
	s_offered_modes = {VK_PRESENT_MODE_FIFO_KHR};
	s_query_result = VK_SUCCESS;
	ScopedVulkanHook modes_hook(vkGetPhysicalDeviceSurfacePresentModesKHR, &ScriptedPresentModes);
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		dev.SetVSyncMode(GSVSyncMode::Mailbox, false);
		EXPECT_TRUE(log.Contains("Mailbox not supported for vsync-mailbox, using FIFO.\n")) << log.Text();
		EXPECT_EQ(dev.GetVSyncMode(), GSVSyncMode::FIFO);
		if (expected_mode != VK_PRESENT_MODE_FIFO_KHR)
			EXPECT_TRUE(log.Contains(CreationLine(VK_PRESENT_MODE_FIFO_KHR))) << log.Text();
		else
			EXPECT_FALSE(log.Contains("Recreating swap chain")) << log.Text();
	}
	{
		TestLogCapture log;
		const ScopedSwapChainCount swap_chains;
		dev.SetVSyncMode(GSVSyncMode::Mailbox, false);
		EXPECT_EQ(swap_chains.Calls(), 0);
		EXPECT_FALSE(log.Contains("Recreating swap chain")) << log.Text();
	}
	ASSERT_EQ(PresentColor(GREEN), GSDevice::PresentResult::OK);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, GREEN_PIXEL), GREEN_PIXEL);
}

TEST_F(GSDeviceVKPresentTest, WindowCanBeDroppedAndTakenAgain)
{
	GSDeviceVK& dev = *m_device;
	ASSERT_EQ(PresentColor(RED), GSDevice::PresentResult::OK);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, RED_PIXEL), RED_PIXEL);

	// Without a surface the frame's work is still submitted.
	dev.DestroySurface();
	EXPECT_FALSE(dev.HasSurface());
	const uint64_t counter = dev.GetCurrentFenceCounter();
	{
		GSTexturePtr source = dev.CreateRenderTarget(16, 16, GSTexture::Format::Color);
		GSTexturePtr target = dev.CreateRenderTarget(16, 16, GSTexture::Format::Color);
		ASSERT_TRUE(source && target);
		dev.ClearRenderTarget(source.get(), 0xFF0000FFu);
		dev.StretchRect(source.get(), GSRectF(0, 0, 1, 1), target.get(), GSRectF(0, 0, 16, 16),
			static_cast<uint32_t>(ShaderConvert::COPY), false);
	}
	EXPECT_EQ(dev.BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
	EXPECT_EQ(dev.GetCurrentFenceCounter(), counter + 1);

	// A new window starts with a black frame.
	ASSERT_TRUE(dev.UpdateWindow());
	EXPECT_TRUE(dev.HasSurface());
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, 0x000000), 0x000000ul);
	ASSERT_EQ(PresentColor(GREEN), GSDevice::PresentResult::OK);
	EXPECT_EQ(WaitForPixel(WIDTH / 2, HEIGHT / 2, GREEN_PIXEL), GREEN_PIXEL);

	// The host has no window any more: the device runs on without one.
	VKTestSupport::g_window = WindowInfo();
	ASSERT_TRUE(dev.UpdateWindow());
	EXPECT_FALSE(dev.HasSurface());
	EXPECT_EQ(dev.BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
}
