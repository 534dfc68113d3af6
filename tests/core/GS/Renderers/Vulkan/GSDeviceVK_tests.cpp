// The Vulkan device on the software driver: creation surfaceless and on an X11 window, failures part
// way through creation and what teardown leaves behind (checked by the validation layer where it is
// installed), the render-pass cache, render passes kept open across binds, and lazy clears riding the
// next render pass (checked by reading the pixels back).

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "common/MD5Digest.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/TestXServer.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Vulkan/VKCommandWatch.h"
#include "tests/core/GS/Renderers/Vulkan/VKLoaderOverrides.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
	using Reports = std::vector<std::pair<std::string, std::string>>;
	using VKTest::RepositoryRoot;

	// The sizes of the buffers a device creates for storage use alone.
	PFN_vkCreateBuffer s_real_create_buffer = nullptr;
	std::vector<VkDeviceSize> s_storage_buffer_sizes;
	VkResult VKAPI_CALL RecordingCreateBuffer(
		VkDevice device, const VkBufferCreateInfo* ci, const VkAllocationCallbacks* allocator, VkBuffer* buffer)
	{
		if (ci->usage == VK_BUFFER_USAGE_STORAGE_BUFFER_BIT)
			s_storage_buffer_sizes.push_back(ci->size);
		return s_real_create_buffer(device, ci, allocator, buffer);
	}

	// Device creation on the software driver, checked by the validation layer where it is installed,
	// with the settings and folders of a test; the tests create and destroy their devices themselves.
	class GSDeviceVKTest : public VKTest::GSDeviceVKFixture
	{
	protected:
		GSDeviceVKTest()
			: GSDeviceVKFixture({.setup = {.cache_folder = "gsr_vkdev_cache", .shared_cache = true}})
		{
		}
	};

	// The render-pass cache and the draw state of one device on the default options, made once for
	// the suite: each test leaves its pass ended and its command buffer submitted, which makes all
	// state dirty and binds nothing for the next one. What the validation layer reports is checked
	// after each test and after the device is destroyed.
	class GSDeviceVKRenderStateTest : public VKTest::GSDeviceVKSuite<GSDeviceVKRenderStateTest>
	{
	protected:
		static void SetUpTestSuite() { StartSharedDevice("gsr_vkdev_cache"); }

		static void TearDownTestSuite()
		{
			const bool had_device = static_cast<bool>(s_device);
			VKTest::DestroyGSDevice(&s_device);
			if (had_device && s_setup.Validation())
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (objects left behind?)";
			}
			s_setup.Stop();
		}

		void TearDown() override
		{
			if (!s_device)
				return;
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors";
		}

		// The RGBA8 pixel at (x, y) of a colour texture, after the recorded work has run.
		uint32_t ReadPixel(GSTextureVK* tex, int x, int y)
		{
			GSDeviceVK& dev = *s_device;
			dev.EndRenderPass();

			VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
			bci.size = 4;
			bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
			VKAllocationCreateInfo aci;
			aci.usage = VKMemoryUsage::GPUToCPU;
			aci.mapped = true;
			VkBuffer buffer = VK_NULL_HANDLE;
			VKAllocation* allocation = nullptr;
			EXPECT_EQ(dev.GetAllocator().CreateBuffer(bci, aci, &buffer, &allocation), VK_SUCCESS);
			if (buffer == VK_NULL_HANDLE)
				return 0;

			tex->TransitionToLayout(GSTextureVK::Layout::CopySource);
			VkBufferImageCopy region = {};
			region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
			region.imageOffset = {x, y, 0};
			region.imageExtent = {1, 1, 1};
			vkCmdCopyImageToBuffer(dev.GetCurrentCommandBuffer(), tex->GetImage(), tex->GetVkLayout(), buffer, 1, &region);
			dev.ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);

			dev.GetAllocator().Invalidate(allocation, 0, 4);
			uint32_t value = 0;
			std::memcpy(&value, allocation->mapped, sizeof(value));
			dev.GetAllocator().DestroyBuffer(buffer, allocation);
			return value;
		}

		// A 16 x 16 render target of the device.
		std::unique_ptr<GSTextureVK> MakeTarget(GSTexture::Format format = GSTexture::Format::Color)
		{
			std::unique_ptr<GSTextureVK> tex =
				GSTextureVK::Create(GSTexture::Type::RenderTarget | GSTexture::Type::Feedback, format, 16, 16, 1);
			EXPECT_TRUE(tex);
			return tex;
		}
	};

	constexpr GSRect FULL = {0, 0, 16, 16};
} // namespace

// A failure part way through Create reports what failed, once, and leaves nothing behind:
// the validation layer (where installed) finds no object left at teardown, the library is unloaded,
// the shader cache gone, and the next device fails in the same way from a clean start.
TEST_F(GSDeviceVKTest, FailureDuringCreateTearsDownCleanly)
{
	struct Case
	{
		const char* name;
		std::vector<const char*> files; // written below shaders/vulkan/ of the resources folder
		Reports reports;
	};
	const Case cases[] = {
		{"no shader files", {}, {{"GS", "Failed to read shaders/vulkan/tfx.glsl."}}},
		// Layouts, render passes and stream buffers exist when the utility shaders are found missing.
		{"only tfx.glsl", {"tfx.glsl"},
			{{"GS", "Failed to read shaders/vulkan/convert.glsl."}, {"GS", "Failed to compile utility pipelines"}}},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		TestTempDir resources("gsr_vkdev_resources");
		std::filesystem::create_directories(std::filesystem::path(resources.Path()) / "shaders" / "vulkan");
		for (const char* file : c.files)
			std::ofstream(std::filesystem::path(resources.Path()) / "shaders" / "vulkan" / file) << "// empty\n";
		EmuFolders::Resources = resources.Path();

		for (int attempt = 0; attempt < 2; attempt++)
		{
			SCOPED_TRACE(attempt);
			VKTestSupport::g_reported_errors.clear();
			TestDeviceHost::ResetDebugErrorCount();

			EXPECT_FALSE(CreateDevice());
			EXPECT_EQ(VKTestSupport::g_reported_errors, c.reports);
			// The device got far enough to have its Vulkan device.
			EXPECT_NE(m_device->GetDevice(), VK_NULL_HANDLE);

			m_device->Destroy();
			EXPECT_EQ(m_device->GetDevice(), VK_NULL_HANDLE);
			EXPECT_EQ(m_device->GetVulkanInstance(), VK_NULL_HANDLE);
			EXPECT_FALSE(m_device->HasCommandBuffers());
			EXPECT_FALSE(g_vulkan_shader_cache);
			EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (objects left behind?)";
			m_device.reset();
			g_render_device = nullptr;
		}
	}
}

// A shader file that does not compile fails creation like a missing one, and the compiler's report
// of the bad source lands in the logs folder.
TEST_F(GSDeviceVKTest, BrokenShaderFileFailsCreateWithABadShaderReport)
{
	namespace fs = std::filesystem;
	TestTempDir resources("gsr_vkdev_resources");
	TestTempDir logs("gsr_vkdev_logs");
	fs::copy(fs::path(RepositoryRoot()) / "shaders", fs::path(resources.Path()) / "shaders", fs::copy_options::recursive);
	std::ofstream(fs::path(resources.Path()) / "shaders" / "vulkan" / "convert.glsl", std::ios::trunc)
		<< "void vs_main() { this is not glsl }\n";
	EmuFolders::Resources = resources.Path();
	const std::string old_logs = EmuFolders::Logs;
	EmuFolders::Logs = logs.Path();

	EXPECT_FALSE(CreateDevice());
	EXPECT_EQ(VKTestSupport::g_reported_errors, (Reports{{"GS", "Failed to compile utility pipelines"}}));
	m_device->Destroy();
	EXPECT_EQ(m_device->GetDevice(), VK_NULL_HANDLE);
	EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u);
	m_device.reset();
	g_render_device = nullptr;
	EmuFolders::Logs = old_logs;

	bool found = false;
	for (const fs::directory_entry& e : fs::directory_iterator(logs.Path()))
	{
		if (e.path().filename().string().rfind("korvu_bad_shader_", 0) != 0)
			continue;
		std::ifstream in(e.path());
		const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		found = text.find("this is not glsl") != std::string::npos && text.find("**** ERRORS ****") != std::string::npos;
	}
	EXPECT_TRUE(found) << "no bad shader report in " << logs.Path();
}

// The full device surfaceless, in three configurations: feature flags as the software driver and the
// settings give them, every TFX render pass of the table made for stencil modes 0 and 1 (none for
// mode 2) out of the one cache, the fixed passes from the same cache, the default state, and a
// validated teardown.
TEST_F(GSDeviceVKTest, CreatesSurfacelessDevice)
{
	struct Case
	{
		const char* name;
		int8_t texture_barriers; // "OverrideTextureBarriers"
		bool hwaa1;
		// Expected: the software driver has rasterization-order attachment access (framebuffer fetch,
		// which replaces the stencil buffer) but no fragment-shader interlock.
		bool texture_barrier, framebuffer_fetch, stencil_buffer, line_aa;
	};
	const Case cases[] = {
		{"default", -1, false, true, true, false, false},
		{"line AA", -1, true, true, true, false, true},
		{"no texture barriers", 0, false, false, false, true, false},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		DeviceOptions().OverrideTextureBarriers = c.texture_barriers;
		DeviceOptions().HWAA1 = c.hwaa1;
		VKTestSupport::g_reported_errors.clear();
		TestDeviceHost::ResetDebugErrorCount();
		TestLogCapture log(Console::LogLevel::Info);

		s_storage_buffer_sizes.clear();
		{
			VKTest::ScopedLoaderOverrides overrides(
				{VKTest::Override("vkCreateBuffer", &RecordingCreateBuffer, &s_real_create_buffer)});
			RequireDevice();
		}
		if (HasFatalFailure())
			return;
		GSDeviceVK& dev = *m_device;

		EXPECT_TRUE(VKTestSupport::g_reported_errors.empty());
		EXPECT_FALSE(dev.HasSurface());
		EXPECT_NE(dev.GetName(), "Unknown");

		const GSDevice::FeatureSupport& f = dev.Features();
		EXPECT_EQ(f.texture_barrier, c.texture_barrier);
		EXPECT_EQ(f.depth_feedback, c.texture_barrier);
		EXPECT_EQ(f.framebuffer_fetch, c.framebuffer_fetch);
		EXPECT_EQ(f.stencil_buffer, c.stencil_buffer);
		EXPECT_EQ(f.line_aa, c.line_aa);
		EXPECT_FALSE(f.rov);
		EXPECT_TRUE(f.vs_expand);
		EXPECT_TRUE(f.prefer_new_textures);
		EXPECT_TRUE(f.test_and_sample_depth);
		VkPhysicalDeviceProperties properties = {};
		vkGetPhysicalDeviceProperties(dev.GetPhysicalDevice(), &properties);
		EXPECT_EQ(f.max_texture_size, properties.limits.maxImageDimension2D);
		EXPECT_EQ(log.Contains("VK: Texture buffers are disabled. This may break some graphical effects."),
			!c.texture_barrier);
		const VkFormat depth_format = c.stencil_buffer ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
		EXPECT_EQ(dev.GetDepthFormat(), depth_format);
		EXPECT_EQ(dev.LookupNativeFormat(GSTexture::Format::DepthStencil), depth_format);
		// The line expansion's index buffer is the only buffer made for storage alone.
		EXPECT_EQ(s_storage_buffer_sizes, (std::vector<VkDeviceSize>{c.line_aa ? 16u * 1024 * 1024 : 4u}));
		EXPECT_GE(dev.GetUniformBufferAlignment(), 32u);
		EXPECT_GE(dev.GetBufferCopyRowPitchAlignment(), 32u);
		EXPECT_TRUE(std::has_single_bit(dev.GetBufferCopyRowPitchAlignment()));

		const VkAttachmentLoadOp ops[] = {
			VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_LOAD_OP_DONT_CARE};
		size_t missing = 0, wrong = 0, extra = 0;
		for (int rt = 0; rt < 2; rt++)
			for (int ds = 0; ds < 2; ds++)
				for (int hdr = 0; hdr < 2; hdr++)
					for (uint32_t stencil = 0; stencil < 3; stencil++)
						for (int fb = 0; fb < 2; fb++)
							for (int dsamp = 0; dsamp < 2; dsamp++)
								for (VkAttachmentLoadOp rt_op : ops)
									for (VkAttachmentLoadOp ds_op : ops)
									{
										const VkRenderPass rp =
											dev.GetTFXRenderPass(rt, ds, hdr, stencil, fb, dsamp, rt_op, ds_op);
										if (stencil == 2)
										{
											extra += (rp != VK_NULL_HANDLE);
											continue;
										}
										// The table holds the cache's pass of the entry's key.
										const VkAttachmentLoadOp stencil_op = (stencil == 1 && c.stencil_buffer) ?
																				  VK_ATTACHMENT_LOAD_OP_LOAD :
																				  VK_ATTACHMENT_LOAD_OP_DONT_CARE;
										const VkRenderPass expected = dev.LookupRenderPass(
											rt ? (hdr ? VK_FORMAT_R16G16B16A16_UNORM : VK_FORMAT_R8G8B8A8_UNORM) :
												 VK_FORMAT_UNDEFINED,
											ds ? depth_format : VK_FORMAT_UNDEFINED,
											rt ? rt_op : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
											rt ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
											ds ? ds_op : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
											ds ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
											stencil_op, VK_ATTACHMENT_STORE_OP_DONT_CARE, fb, dsamp);
										missing += (rp == VK_NULL_HANDLE);
										wrong += (rp != expected);
									}
		EXPECT_EQ(missing, 0u);
		EXPECT_EQ(wrong, 0u);
		EXPECT_EQ(extra, 0u);

		// Stencil modes 0 and 1 differ only with a stencil buffer.
		const auto with_depth = [&dev](uint32_t stencil) {
			return dev.GetTFXRenderPass(true, true, false, stencil, false, false, VK_ATTACHMENT_LOAD_OP_LOAD,
				VK_ATTACHMENT_LOAD_OP_LOAD);
		};
		EXPECT_EQ(with_depth(0) != with_depth(1), c.stencil_buffer);

		// The fixed passes come from the same cache.
		EXPECT_EQ(dev.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR),
			dev.LookupRenderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_CLEAR,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE));
		EXPECT_EQ(dev.GetUtilityDepthRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD),
			dev.GetTFXRenderPass(false, true, false, 0, false, false, VK_ATTACHMENT_LOAD_OP_LOAD,
				VK_ATTACHMENT_LOAD_OP_LOAD));
		EXPECT_EQ(dev.GetDATESetupRenderPass(),
			dev.LookupRenderPass(VK_FORMAT_UNDEFINED, depth_format, VK_ATTACHMENT_LOAD_OP_LOAD,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
				c.stencil_buffer ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
				c.stencil_buffer ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE));
		EXPECT_NE(dev.GetSwapChainRenderPass(), VK_NULL_HANDLE);
		EXPECT_NE(dev.GetPointSampler(), VK_NULL_HANDLE);

		// The default state, as the first draws record it: all of it, with the index stream buffer
		// bound, the point sampler and the null texture (in the general layout) on the utility slot
		// and the same texture in every hardware-draw slot.
		{
			VKTest::VKCommandWatch watch;
			ASSERT_TRUE(dev.ApplyUtilityDrawState());
			const VKTest::WatchedCommands& seen = watch.Seen();
			EXPECT_EQ(seen.index_buffers, (std::vector<VkBuffer>{dev.GetIndexStreamBuffer().GetBuffer()}));
			EXPECT_EQ(seen.viewports.size(), 1u);
			EXPECT_EQ(seen.scissors.size(), 1u);
			EXPECT_EQ(seen.blend_constants.size(), 1u);
			EXPECT_EQ(seen.line_widths.size(), 1u);
			ASSERT_EQ(seen.pushes.size(), 1u);
			ASSERT_EQ(seen.pushes[0].writes.size(), 1u);
			const VKTest::WatchedDescriptor utility = seen.pushes[0].writes[0];
			EXPECT_EQ(utility.sampler, dev.GetPointSampler());
			EXPECT_NE(utility.view, VK_NULL_HANDLE);
			EXPECT_EQ(utility.layout, VK_IMAGE_LAYOUT_GENERAL);

			watch.Clear();
			ASSERT_TRUE(dev.ApplyTFXDrawState());
			ASSERT_EQ(seen.pushes.size(), 1u);
			EXPECT_EQ(seen.pushes[0].set, 1u);
			EXPECT_EQ(seen.pushes[0].writes.size(), static_cast<size_t>(GSDeviceVK::NUM_TFX_TEXTURES));
			for (const VKTest::WatchedDescriptor& w : seen.pushes[0].writes)
				EXPECT_EQ(w.view, utility.view) << "slot " << w.binding;
		}

		// A pass without attachments draws into the framebuffer made for it.
		{
			VKTest::VKCommandWatch watch;
			dev.OMSetRenderTargets(nullptr, nullptr, GSRect{0, 0, 8, 8});
			dev.BeginRenderPass(dev.LookupRenderPass(VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED,
									VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
									VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
									VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE),
				GSRect{0, 0, 8, 8});
			dev.EndRenderPass();
			ASSERT_EQ(watch.Seen().begun_framebuffers.size(), 1u);
			EXPECT_NE(watch.Seen().begun_framebuffers[0], VK_NULL_HANDLE);
		}

		DestroyDevice();
		EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u);
	}
}

// A debug device on a system without the validation layer: one error line, then an ordinary device.
TEST_F(GSDeviceVKTest, DebugDeviceWithoutValidationLayerFallsBack)
{
	TestTempDir no_layers("gsr_vkdev_layers");
	const char* old = std::getenv("VK_LAYER_PATH");
	const std::optional<std::string> old_layer_path = old ? std::optional<std::string>(old) : std::nullopt;
	setenv("VK_LAYER_PATH", no_layers.Path().c_str(), 1);
	DeviceOptions().UseDebugDevice = true;

	{
		TestLogCapture log;
		RequireDevice();
		if (!HasFatalFailure())
		{
			EXPECT_TRUE(log.Contains(
				"VK: validation/debug layers requested but are unavailable. Creating non-debug device.\n"))
				<< log.Text();
			EXPECT_FALSE(m_device->GetContext().HasDebugMessenger());
			EXPECT_TRUE(VKTestSupport::g_reported_errors.empty());
		}
		DestroyDevice();
	}

	if (old_layer_path)
		setenv("VK_LAYER_PATH", old_layer_path->c_str(), 1);
	else
		unsetenv("VK_LAYER_PATH");
}

// A device brought up after an adapter probe that kept its instance: a plain device takes that
// instance (its GPU is the probe's own handle), a debug device makes its own; either way the kept
// instance is gone once the device is up.
TEST_F(GSDeviceVKTest, TakesTheAdapterProbesInstanceWhenItIsTheOneItWouldMake)
{
	for (const bool debug : {false, true})
	{
		SCOPED_TRACE(debug ? "debug device" : "plain device");
		DeviceOptions().UseDebugDevice = debug;
		// The probe keeps its instance (taken here), and the probe again the same way.
		ASSERT_FALSE(VKContext::EnumerateAdapters(true).empty());
		ASSERT_TRUE(VKTest::TakeKeptProbeInstance());
		const VKContext::GPUList probed = VKContext::EnumerateAdapters(true);
		ASSERT_FALSE(probed.empty());

		RequireDevice();
		if (HasFatalFailure())
			return;
		EXPECT_FALSE(VKTest::TakeKeptProbeInstance());
		EXPECT_EQ(m_device->GetPhysicalDevice() == probed[0].first, !debug);
		DestroyDevice();
		EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
		EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (objects left behind?)";
	}
}

// Equal keys give the same pass; a pass without attachments exists; a failed creation caches nothing,
// so the next lookup tries again; the loading variant of a clearing pass keeps everything but the clears.
TEST_F(GSDeviceVKRenderStateTest, RenderPassCacheByKey)
{
	GSDeviceVK& dev = *s_device;

	const auto lookup = [&dev](VkFormat color, VkFormat depth, VkAttachmentLoadOp color_op, VkAttachmentLoadOp depth_op,
							VkAttachmentLoadOp stencil_op, bool feedback, bool sampling) {
		return dev.LookupRenderPass(color, depth, color_op, VK_ATTACHMENT_STORE_OP_STORE, depth_op,
			VK_ATTACHMENT_STORE_OP_STORE, stencil_op, VK_ATTACHMENT_STORE_OP_DONT_CARE, feedback, sampling);
	};
	constexpr VkAttachmentLoadOp LOAD = VK_ATTACHMENT_LOAD_OP_LOAD;
	constexpr VkAttachmentLoadOp CLEAR = VK_ATTACHMENT_LOAD_OP_CLEAR;
	constexpr VkAttachmentLoadOp DISCARD = VK_ATTACHMENT_LOAD_OP_DONT_CARE;

	// A key not made at creation: created once, then found.
	VKTest::VKCommandWatch watch;
	const VKTest::WatchedCommands& seen = watch.Seen();
	const VkRenderPass uint_clear = lookup(VK_FORMAT_R32_UINT, VK_FORMAT_D32_SFLOAT, CLEAR, CLEAR, CLEAR, true, true);
	ASSERT_NE(uint_clear, VK_NULL_HANDLE);
	EXPECT_EQ(seen.render_passes_created, 1u);
	EXPECT_EQ(lookup(VK_FORMAT_R32_UINT, VK_FORMAT_D32_SFLOAT, CLEAR, CLEAR, CLEAR, true, true), uint_clear);
	EXPECT_EQ(seen.render_passes_created, 1u);
	EXPECT_NE(lookup(VK_FORMAT_R32_UINT, VK_FORMAT_D32_SFLOAT, CLEAR, CLEAR, CLEAR, true, false), uint_clear);

	// The key packing.
	EXPECT_EQ(GSDeviceVK::MakeRenderPassKey(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT_S8_UINT, CLEAR,
				  VK_ATTACHMENT_STORE_OP_DONT_CARE, DISCARD, VK_ATTACHMENT_STORE_OP_STORE, LOAD,
				  VK_ATTACHMENT_STORE_OP_DONT_CARE, true, false),
		37u | (130u << 8) | (1u << 16) | (1u << 18) | (2u << 19) | (0u << 21) | (0u << 22) | (1u << 24) | (1u << 25));

	// No attachments at all.
	EXPECT_NE(dev.LookupRenderPass(VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED, DISCARD, VK_ATTACHMENT_STORE_OP_DONT_CARE,
				  DISCARD, VK_ATTACHMENT_STORE_OP_DONT_CARE, DISCARD, VK_ATTACHMENT_STORE_OP_DONT_CARE),
		VK_NULL_HANDLE);

	// Loading variants: every clear becomes a load; a pass without clears is its own loading pass.
	EXPECT_EQ(dev.GetLoadingRenderPass(uint_clear),
		lookup(VK_FORMAT_R32_UINT, VK_FORMAT_D32_SFLOAT, LOAD, LOAD, LOAD, true, true));
	const VkRenderPass mixed = lookup(VK_FORMAT_R32_UINT, VK_FORMAT_UNDEFINED, LOAD, DISCARD, DISCARD, false, false);
	EXPECT_EQ(dev.GetLoadingRenderPass(mixed), mixed);
	EXPECT_EQ(dev.GetLoadingRenderPass(VK_NULL_HANDLE), VK_NULL_HANDLE);

	// A failing driver: reported, nothing cached, and the next lookup creates it.
	{
		VKTest::ScopedVulkanHook<PFN_vkCreateRenderPass> hook(vkCreateRenderPass,
			[](VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*, VkRenderPass*) {
				return VK_ERROR_OUT_OF_DEVICE_MEMORY;
			});
		TestLogCapture log;
		EXPECT_EQ(lookup(VK_FORMAT_R16_UINT, VK_FORMAT_UNDEFINED, LOAD, DISCARD, DISCARD, false, false), VK_NULL_HANDLE);
		EXPECT_TRUE(log.Contains("(CreateCachedRenderPass) vkCreateRenderPass failed: ")) << log.Text();
	}
	watch.Clear();
	EXPECT_NE(lookup(VK_FORMAT_R16_UINT, VK_FORMAT_UNDEFINED, LOAD, DISCARD, DISCARD, false, false), VK_NULL_HANDLE);
	EXPECT_EQ(seen.render_passes_created, 1u);

	EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u);
}

// Binding the same targets keeps the open pass; other targets, other feedback flags or destroying a
// bound target end it. A pending clear rides the next pass as its load operation, or is applied inside
// the pass that is already open; submitting in the middle of a pass resumes it with loads, keeping
// what was cleared.
TEST_F(GSDeviceVKRenderStateTest, RenderPassesStayOpenAndCarryLazyClears)
{
	GSDeviceVK& dev = *s_device;

	std::unique_ptr<GSTextureVK> a = MakeTarget();
	std::unique_ptr<GSTextureVK> b = MakeTarget();
	ASSERT_TRUE(a && b);
	const VkRenderPass clear_pass = dev.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR);
	const VkRenderPass load_pass = dev.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD);
	// The passes begun so far, as the driver saw them.
	VKTest::VKCommandWatch watch;
	const std::vector<VkRenderPass>& begun = watch.Seen().begun_render_passes;
	using Passes = std::vector<VkRenderPass>;

	// A cleared target: the clear becomes the pass's load operation.
	dev.ClearRenderTarget(a.get(), 0x80402010u);
	dev.OMSetRenderTargets(a.get(), nullptr, FULL);
	EXPECT_EQ(a->GetLayout(), GSTextureVK::Layout::ColorAttachment);
	dev.BeginUtilityRenderPass(a.get(), FULL, GSRect{0, 0, 8, 8}, true);
	EXPECT_EQ(begun, (Passes{clear_pass}));
	EXPECT_EQ(a->GetState(), GSTexture::State::Dirty);

	// The same targets again: the pass stays open, with the new scissor.
	dev.OMSetRenderTargets(a.get(), nullptr, GSRect{0, 0, 4, 4});
	EXPECT_TRUE(dev.IsRenderPassOpen());
	ASSERT_TRUE(dev.ApplyUtilityDrawState());
	ASSERT_FALSE(watch.Seen().scissors.empty());
	const VkRect2D scissor = watch.Seen().scissors.back();
	EXPECT_EQ(std::make_tuple(scissor.offset.x, scissor.offset.y, scissor.extent.width, scissor.extent.height),
		std::make_tuple(0, 0, 4u, 4u));
	EXPECT_EQ(begun, (Passes{clear_pass}));

	// A clear of the bound target while its pass is open is applied inside that pass.
	dev.ClearRenderTarget(a.get(), 0xFF00FF00u);
	dev.OMSetRenderTargets(a.get(), nullptr, FULL);
	EXPECT_TRUE(dev.IsRenderPassOpen());
	EXPECT_EQ(begun, (Passes{clear_pass}));
	EXPECT_EQ(a->GetState(), GSTexture::State::Dirty);

	// An invalidated target just becomes dirty.
	dev.InvalidateRenderTarget(a.get());
	dev.OMSetRenderTargets(a.get(), nullptr, FULL);
	EXPECT_TRUE(dev.IsRenderPassOpen());
	EXPECT_EQ(begun, (Passes{clear_pass}));
	EXPECT_EQ(a->GetState(), GSTexture::State::Dirty);

	// Submitting mid-pass reopens it on the same area with loads.
	dev.SubmitAndResumeRenderPass(false, "test");
	EXPECT_TRUE(dev.IsRenderPassOpen());
	EXPECT_EQ(begun, (Passes{clear_pass, load_pass}));
	EXPECT_EQ(dev.GetCurrentRenderPassArea(), FULL);
	EXPECT_EQ(dev.GetCurrentRenderTarget(), a.get());
	EXPECT_EQ(ReadPixel(a.get(), 15, 15), 0xFF00FF00u);

	// Other targets end the pass; a whole-area draw that may discard does not load a cleared target.
	dev.OMSetRenderTargets(a.get(), nullptr, FULL);
	dev.BeginUtilityRenderPass(a.get(), FULL, FULL, false);
	EXPECT_TRUE(dev.IsRenderPassOpen());
	ASSERT_FALSE(begun.empty());
	EXPECT_EQ(begun.back(), load_pass);
	dev.ClearRenderTarget(b.get(), 0x11223344u);
	dev.OMSetRenderTargets(b.get(), nullptr, FULL);
	EXPECT_FALSE(dev.IsRenderPassOpen());
	watch.Clear();
	dev.BeginUtilityRenderPass(b.get(), FULL, FULL, true);
	EXPECT_EQ(begun, (Passes{dev.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_DONT_CARE)}));

	// Other feedback flags on the same target end the pass too.
	dev.OMSetRenderTargets(b.get(), nullptr, FULL, GSDeviceVK::FeedbackLoopFlag_ReadAndWriteRT);
	EXPECT_FALSE(dev.IsRenderPassOpen());
	EXPECT_EQ(b->GetLayout(), GSTextureVK::Layout::FeedbackLoop);

	// A target used elsewhere (here: destroyed) ends the pass and is forgotten.
	dev.OMSetRenderTargets(b.get(), nullptr, FULL);
	dev.BeginUtilityRenderPass(b.get(), FULL, FULL, false);
	ASSERT_TRUE(dev.IsRenderPassOpen());
	b.reset();
	EXPECT_FALSE(dev.IsRenderPassOpen());
	EXPECT_EQ(dev.GetCurrentRenderTarget(), nullptr);

	// A cleared target read without any draw keeps its clear pending; drawing into a fresh pass
	// applies it through the load operation.
	dev.ClearRenderTarget(a.get(), 0x0A0B0C0Du);
	dev.OMSetRenderTargets(a.get(), nullptr, FULL);
	watch.Clear();
	dev.BeginUtilityRenderPass(a.get(), FULL, GSRect{0, 0, 1, 1}, true);
	EXPECT_EQ(begun, (Passes{clear_pass}));
	EXPECT_EQ(ReadPixel(a.get(), 7, 9), 0x0A0B0C0Du);

	// A pass over part of the target: a clear pending while it is open reaches the whole target (an
	// attachment clear could only touch the pass's area), so the pass ends for it.
	dev.OMSetRenderTargets(a.get(), nullptr, FULL);
	dev.BeginUtilityRenderPass(a.get(), GSRect{0, 0, 8, 8}, GSRect{0, 0, 8, 8}, false);
	ASSERT_TRUE(dev.IsRenderPassOpen());
	dev.ClearRenderTarget(a.get(), 0x55667788u);
	dev.OMSetRenderTargets(a.get(), nullptr, FULL);
	EXPECT_FALSE(dev.IsRenderPassOpen());
	EXPECT_EQ(a->GetState(), GSTexture::State::Dirty);
	EXPECT_EQ(a->GetLayout(), GSTextureVK::Layout::ColorAttachment);
	EXPECT_EQ(ReadPixel(a.get(), 15, 15), 0x55667788u);

	a.reset();
	EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u);
}

// Lazy state, as the driver sees it: each Apply records the dirty part of its own layout only and
// keeps the other layout's changes for later, setting what is already there records nothing, each
// change records its own command alone, and a new command buffer records everything again with the
// null texture in every slot.
TEST_F(GSDeviceVKRenderStateTest, DrawStateIsAppliedLazily)
{
	GSDeviceVK& dev = *s_device;

	std::unique_ptr<GSTextureVK> target = MakeTarget();
	ASSERT_TRUE(target);
	dev.OMSetRenderTargets(target.get(), nullptr, FULL);
	dev.BeginUtilityRenderPass(target.get(), FULL, FULL, true);

	VKTest::VKCommandWatch watch;
	const VKTest::WatchedCommands& seen = watch.Seen();
	// The kinds of command recorded since the last look, in a fixed order.
	const auto recorded = [&seen]() {
		std::vector<std::string> kinds;
		const std::pair<const char*, size_t> counts[] = {{"index buffer", seen.index_buffers.size()},
			{"pipeline", seen.pipelines.size()}, {"viewport", seen.viewports.size()},
			{"scissor", seen.scissors.size()}, {"blend constants", seen.blend_constants.size()},
			{"line width", seen.line_widths.size()}, {"uniform set", seen.set_binds.size()},
			{"push constants", seen.push_constants.size()}, {"textures", seen.pushes.size()}};
		for (const auto& [kind, count] : counts)
		{
			for (size_t i = 0; i < count; i++)
				kinds.push_back(kind);
		}
		return kinds;
	};
	using Kinds = std::vector<std::string>;
	const Kinds fixed_function = {"index buffer", "viewport", "scissor", "blend constants", "line width"};
	const Kinds everything = {"index buffer", "viewport", "scissor", "blend constants", "line width", "uniform set",
		"push constants", "textures"};

	// Everything is dirty after the last test's submission; the hardware-draw textures (all the null
	// texture) go on set 1.
	ASSERT_TRUE(dev.ApplyTFXDrawState());
	EXPECT_EQ(recorded(), everything);
	ASSERT_EQ(seen.pushes.size(), 1u);
	EXPECT_EQ(seen.pushes[0].set, 1u);
	ASSERT_EQ(seen.pushes[0].writes.size(), static_cast<size_t>(GSDeviceVK::NUM_TFX_TEXTURES));
	const VkImageView null_view = seen.pushes[0].writes[0].view;
	for (const VKTest::WatchedDescriptor& w : seen.pushes[0].writes)
		EXPECT_EQ(w.view, null_view) << "slot " << w.binding;
	const VkPipelineLayout tfx_layout = seen.pushes[0].layout;
	ASSERT_EQ(seen.set_binds.size(), 1u);
	ASSERT_EQ(seen.set_binds[0].dynamic_offsets.size(), 2u);
	uint32_t vs_offset = seen.set_binds[0].dynamic_offsets[0];
	uint32_t ps_offset = seen.set_binds[0].dynamic_offsets[1];

	// The utility layout: only its texture, the fixed-function state is already there.
	watch.Clear();
	ASSERT_TRUE(dev.ApplyUtilityDrawState());
	EXPECT_EQ(recorded(), (Kinds{"textures"}));
	ASSERT_EQ(seen.pushes.size(), 1u);
	EXPECT_EQ(seen.pushes[0].set, 0u);
	EXPECT_NE(seen.pushes[0].layout, tfx_layout);

	// Applying again, or setting what is already there, records nothing.
	watch.Clear();
	ASSERT_TRUE(dev.ApplyUtilityDrawState());
	dev.SetBlendConstants(0);
	dev.SetLineWidth(1.0f);
	dev.SetScissor(FULL);
	dev.SetUtilityTexture(nullptr, dev.GetPointSampler());
	ASSERT_TRUE(dev.ApplyUtilityDrawState());
	EXPECT_EQ(recorded(), Kinds{});

	// Each change records its own command at the next Apply of its layout, and nothing else.
	struct Case
	{
		const char* name;
		std::function<void()> change;
		bool tfx; // applied by the hardware-draw state, else by the utility state
		Kinds kinds;
	};
	GSHWDrawConfig::VSConstantBuffer vs = {};
	vs.point_size = {2.0f, 2.0f};
	GSHWDrawConfig::PSConstantBuffer ps = {};
	ps.FogColor_AREF = {1.0f, 0.0f, 0.0f, 0.5f};
	const Case cases[] = {
		{"blend", [&] { dev.SetBlendConstants(0x80); }, false, {"blend constants"}},
		{"line", [&] { dev.SetLineWidth(2.0f); }, false, {"line width"}},
		{"scissor", [&] { dev.SetScissor(GSRect{1, 1, 2, 2}); }, false, {"scissor"}},
		{"utility texture", [&] { dev.SetUtilityTexture(nullptr, dev.GetLinearSampler()); }, false, {"textures"}},
		{"palette", [&] { dev.SetTFXTexture(GSDeviceVK::TFX_TEXTURE_PALETTE, nullptr); }, true, {}},
		{"vs uniform", [&] { dev.SetVSConstantBuffer(vs); }, true, {"uniform set"}},
		{"ps uniform", [&] { dev.SetPSConstantBuffer(ps); }, true, {"uniform set"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto apply = [&] { return c.tfx ? dev.ApplyTFXDrawState() : dev.ApplyUtilityDrawState(); };
		ASSERT_TRUE(apply());
		watch.Clear();
		c.change();
		ASSERT_TRUE(apply());
		EXPECT_EQ(recorded(), c.kinds);
		if (!seen.set_binds.empty())
		{
			// Each block goes up at an aligned offset.
			vs_offset = seen.set_binds.back().dynamic_offsets[0];
			ps_offset = seen.set_binds.back().dynamic_offsets[1];
			EXPECT_EQ(vs_offset % dev.GetUniformBufferAlignment(), 0u);
			EXPECT_EQ(ps_offset % dev.GetUniformBufferAlignment(), 0u);
		}
	}

	// A uniform change waits through the utility state for the next hardware-draw state, and the
	// vertex block goes up at the next aligned offset (the pixel block stays where it is).
	vs.point_size = {3.0f, 3.0f};
	dev.SetVSConstantBuffer(vs);
	ASSERT_TRUE(dev.ApplyUtilityDrawState());
	watch.Clear();
	ASSERT_TRUE(dev.ApplyTFXDrawState());
	ASSERT_EQ(seen.set_binds.size(), 1u);
	const uint32_t vs_start = seen.set_binds[0].dynamic_offsets[0];
	EXPECT_GE(vs_start, vs_offset + GSDeviceVK::VS_UNIFORM_SIZE);
	EXPECT_EQ(vs_start % dev.GetUniformBufferAlignment(), 0u);
	EXPECT_EQ(seen.set_binds[0].dynamic_offsets[1], ps_offset);

	// A new command buffer: no pass, nothing bound, everything recorded again, and a texture left in
	// a slot replaced by the null texture.
	dev.SetTFXTexture(GSDeviceVK::TFX_TEXTURE_PALETTE, target.get());
	dev.ExecuteCommandBuffer(false);
	EXPECT_FALSE(dev.IsRenderPassOpen());
	EXPECT_EQ(dev.GetCurrentRenderTarget(), nullptr);
	watch.Clear();
	ASSERT_TRUE(dev.ApplyTFXDrawState());
	EXPECT_EQ(recorded(), everything);
	ASSERT_EQ(seen.pushes.size(), 1u);
	ASSERT_NE(seen.pushes[0].Binding(GSDeviceVK::TFX_TEXTURE_PALETTE), nullptr);
	EXPECT_EQ(seen.pushes[0].Binding(GSDeviceVK::TFX_TEXTURE_PALETTE)->view, null_view);

	target.reset();
	EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u);
}

// Only here: Xlib's macros collide with ordinary names used above.
#include <X11/Xlib.h>

// The device on an X11 window of a private X server: a surface, a swap chain and a blank frame, a few
// presented frames, and a clean teardown.
TEST_F(GSDeviceVKTest, CreatesDeviceOnX11Window)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	if (!xvfb)
		GTEST_SKIP() << "Xvfb is not installed";
	TestXServer server;
	const std::string display_name = server.Start(*xvfb);
	ASSERT_FALSE(display_name.empty());

	Display* display = XOpenDisplay(display_name.c_str());
	ASSERT_NE(display, nullptr);
	const ::Window window =
		XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, BlackPixel(display, 0));
	XMapWindow(display, window);
	XSync(display, False);

	WindowInfo wi;
	wi.type = WindowInfo::Type::X11;
	wi.display_connection = display;
	wi.window_handle = reinterpret_cast<void*>(window);
	wi.surface_width = 320;
	wi.surface_height = 240;
	VKTestSupport::g_window = wi;

	[&] {
		RequireDevice();
		if (HasFatalFailure())
			return;
		GSDeviceVK& dev = *m_device;
		ASSERT_TRUE(dev.HasSurface());
		EXPECT_EQ(dev.GetWindowWidth(), 320);
		EXPECT_EQ(dev.GetWindowHeight(), 240);
		EXPECT_EQ(dev.GetWindowInfo().type, WindowInfo::Type::X11);
		EXPECT_NE(dev.GetSwapChainRenderPass(), VK_NULL_HANDLE);
		EXPECT_FALSE(dev.IsDeviceLost());

		// Frames go out through the presenting submission, each one ordered after its image's
		// acquisition and before its present; the validation layer watches the semaphores.
		for (int frame = 0; frame < 5; frame++)
		{
			SCOPED_TRACE(frame);
			ASSERT_EQ(dev.BeginPresent(false), GSDevice::PresentResult::OK);
			EXPECT_TRUE(dev.IsPresenting());
			dev.EndPresent();
			EXPECT_FALSE(dev.IsPresenting());
		}
		EXPECT_FALSE(dev.IsDeviceLost());
		DestroyDevice();
		EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u);
	}();

	DestroyDevice();
	XDestroyWindow(display, window);
	XCloseDisplay(display);
}

namespace
{
	// A device of its own cache folder, without the validation layer: the test hands the driver a
	// shader of the wrong stage on purpose.
	class GSDeviceVKDamagedCacheTest : public VKTest::GSDeviceVKFixture
	{
	protected:
		GSDeviceVKDamagedCacheTest()
			: GSDeviceVKFixture({.setup = {.cache_folder = "gsr_vkdev_damaged_cache", .validation = false}})
		{
		}
	};

	// The shader cache's files in the cache folder, read and written whole.
	struct ShaderCacheFiles
	{
		static constexpr size_t HEADER = 36, ENTRY = 40, KEY = 24;

		std::string index_path;
		std::string blob_path;
		std::vector<uint8_t> index;

		static std::vector<uint8_t> Read(const std::string& path)
		{
			std::ifstream in(path, std::ios::binary);
			return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}

		// False when the folder holds no index.
		bool Load()
		{
			for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(EmuFolders::Cache))
			{
				if (e.path().extension() == ".idx")
					index_path = e.path().string();
			}
			if (index_path.empty())
				return false;
			blob_path = std::filesystem::path(index_path).replace_extension(".bin").string();
			index = Read(index_path);
			return true;
		}

		void Save() const
		{
			std::ofstream(index_path, std::ios::binary | std::ios::trunc)
				.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
		}

		size_t Entries() const { return (index.size() - HEADER) / ENTRY; }
		size_t At(size_t entry) const { return HEADER + entry * ENTRY; }
		uint32_t ShaderType(size_t entry) const { return U32(At(entry) + 20); }

		uint32_t U32(size_t pos) const
		{
			return static_cast<uint32_t>(index[pos]) | (static_cast<uint32_t>(index[pos + 1]) << 8) |
				   (static_cast<uint32_t>(index[pos + 2]) << 16) | (static_cast<uint32_t>(index[pos + 3]) << 24);
		}

		// Gives entry `to` the place (offset, size, checksum) of entry `from`.
		void CopyPlace(size_t from, size_t to)
		{
			std::copy_n(index.begin() + static_cast<ptrdiff_t>(At(from) + KEY), ENTRY - KEY,
				index.begin() + static_cast<ptrdiff_t>(At(to) + KEY));
		}

		// Makes the checksum of an entry fit its key and the code its place holds, as if that code had
		// been stored for it: the cache takes it, and only the driver can find it wrong.
		void Seal(size_t entry)
		{
			const std::vector<uint8_t> blob = Read(blob_path);
			const size_t pos = At(entry);
			const size_t offset = U32(pos + 24), bytes = static_cast<size_t>(U32(pos + 28)) * 4;
			MD5Digest md5;
			md5.Update(&index[pos], KEY);
			md5.Update(blob.data() + offset, static_cast<uint32_t>(bytes));
			uint8_t digest[16];
			md5.Final(digest);
			std::copy_n(digest, 8, index.begin() + static_cast<ptrdiff_t>(pos + 32));
		}
	};
} // namespace

// A stored shader that passes its checksum but that the driver cannot build a pipeline from (the
// first entry, the utility vertex shader, pointed at the SPIR-V of a fragment shader) is dropped
// and compiled again: the device starts, and the next one starts from the repaired cache.
TEST_F(GSDeviceVKDamagedCacheTest, PipelineThatFailsFromCachedShadersIsBuiltFromFreshlyCompiledOnes)
{
	RequireDevice();
	DestroyDevice();

	ShaderCacheFiles files;
	ASSERT_TRUE(files.Load());
	ASSERT_GE(files.Entries(), 2u);
	files.CopyPlace(1, 0);
	files.Seal(0);
	files.Save();

	{
		TestLogCapture log;
		VKTestSupport::g_reported_errors.clear();
#if defined(__SANITIZE_ADDRESS__)
		// The software driver loses a few allocations of the pipeline it fails to build; the
		// pipelines are built on this thread alone, whose allocations are not checked.
		TestDeviceHost::SetPipelineThreadLimit(1);
		__lsan_disable();
#endif
		const bool created = CreateDevice();
#if defined(__SANITIZE_ADDRESS__)
		__lsan_enable();
		TestDeviceHost::SetPipelineThreadLimit(0);
#endif
		ASSERT_TRUE(created) << VKTest::ReportedErrors();
		EXPECT_TRUE(log.Contains("cached shaders a pipeline failed to build from")) << log.Text();
		DestroyDevice();
	}
	{
		TestLogCapture log;
		VKTestSupport::g_reported_errors.clear();
		ASSERT_TRUE(CreateDevice()) << VKTest::ReportedErrors();
		EXPECT_FALSE(log.Contains("failed to build from")) << log.Text();
		EXPECT_TRUE(VKTestSupport::g_reported_errors.empty());
		DestroyDevice();
	}
}

namespace
{
	// A flat-coloured hardware draw over the whole of a 16 x 16 target; the pixels it leaves.
	std::vector<uint32_t> DrawFlatQuad(GSDeviceVK* dev)
	{
		using C = GSHWDrawConfig;
		constexpr int size = 16;
		const GSTexturePtr rt = dev->CreateFeedbackRenderTarget(size, size, GSTexture::Format::Color, false);
		EXPECT_NE(rt, nullptr);
		if (!rt)
			return {};
		const std::vector<uint32_t> black(size * size, 0xFF000000u);
		EXPECT_TRUE(rt->Update(rt->GetRect(), black.data(), size * 4));

		std::vector<GSVertex> vertices;
		for (const auto& [x, y] : {std::pair{0, 0}, {size, 0}, {0, size}, {size, size}})
		{
			GSVertex v = {};
			v.R = 0x40;
			v.G = 0x80;
			v.B = 0xC0;
			v.A = 0x80;
			v.Q = 1.0f;
			v.X = static_cast<uint16_t>(x * 16);
			v.Y = static_cast<uint16_t>(y * 16);
			vertices.push_back(v);
		}
		const uint16_t indices[] = {0, 1, 2, 1, 2, 3};

		C config;
		config.rt = rt.get();
		config.vertices = vertices.data();
		config.vertex_count = static_cast<uint32_t>(vertices.size());
		config.indices = indices;
		config.index_count = 6;
		config.indices_per_prim = 3;
		config.topology = C::Topology::Triangle;
		config.scissor = GSRect{0, 0, size, size};
		config.drawarea = config.scissor;
		config.ps.tfx = C::PS_TFX_NONE;
		config.colormask.wrgba = 0xF;
		config.depth.ztst = C::PS_ZTST_ALWAYS;
		config.cb_vs.vertex_scale = {2.0f / (size * 16.0f), 2.0f / (size * 16.0f)};
		config.cb_vs.vertex_offset = {1.0f, 1.0f};
		config.cb_vs.texture_scale = {1.0f, 1.0f};
		config.cb_ps.WH = {float(size), float(size), float(size), float(size)};
		{
			VKTest::VKCommandWatch watch;
			dev->RenderHW(config);
			const std::vector<VkPipeline>& bound = watch.Seen().pipelines;
			EXPECT_TRUE(!bound.empty() && bound.back() != VK_NULL_HANDLE) << "the draw found no pipeline";
		}
		dev->EndRenderPass();

		const GSRect rc = rt->GetRect();
		std::unique_ptr<GSDownloadTexture> dl = dev->CreateDownloadTexture(size, size, rt->GetFormat());
		EXPECT_NE(dl, nullptr);
		if (!dl)
			return {};
		dl->CopyFromTexture(rc, rt.get(), rc, 0, true);
		dl->Flush();
		std::vector<uint32_t> pixels(size * size);
		EXPECT_TRUE(dl->Map(rc));
		if (!dl->IsMapped())
			return {};
		for (int y = 0; y < size; y++)
			std::memcpy(&pixels[y * size], dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), size * 4u);
		dl->Unmap();
		return pixels;
	}
} // namespace

// The same for a pipeline made during a draw: the draw's fragment shader stored with the SPIR-V of
// its vertex shader (a checksum made to fit, so only the pipeline notices) is dropped with the vertex
// shader (which of the two is bad cannot be told), both are compiled again and the pipeline built
// from them; the draw happens, and the next device reads the replaced entries.
TEST_F(GSDeviceVKDamagedCacheTest, DrawWhosePipelineFailsFromCachedShadersIsDrawnWithFreshlyCompiledOnes)
{
	RequireDevice();
	ShaderCacheFiles files;
	ASSERT_TRUE(files.Load());
	const std::string index_path = files.index_path;
	auto read_index = [&index_path]() { return ShaderCacheFiles::Read(index_path); };
	constexpr size_t entry = ShaderCacheFiles::ENTRY;
	const size_t stored_before = read_index().size();
	const std::vector<uint32_t> expected = DrawFlatQuad(m_device.get());
	ASSERT_EQ(read_index().size(), stored_before + 2 * entry) << "the draw's two shaders";
	ASSERT_EQ(expected.size(), 16u * 16u);
	EXPECT_EQ(expected[0], 0x80C08040u);
	DestroyDevice();

	// The last two entries are the draw's vertex and fragment shaders: the fragment one is pointed at
	// the vertex one's SPIR-V (offset, size, and a checksum made to fit).
	ASSERT_TRUE(files.Load());
	ASSERT_GE(files.Entries(), 2u);
	const size_t fs_entry = files.Entries() - 1;
	files.CopyPlace(fs_entry - 1, fs_entry);
	files.Seal(fs_entry);
	files.Save();
	const std::vector<uint8_t>& index = files.index;

	{
#if defined(__SANITIZE_ADDRESS__)
		// The software driver loses a few allocations of the pipeline it fails to build; the
		// pipelines are built on this thread alone, whose allocations are not checked.
		TestDeviceHost::SetPipelineThreadLimit(1);
		__lsan_disable();
#endif
		const bool created = CreateDevice();
		TestLogCapture log;
		const std::vector<uint32_t> drawn = created ? DrawFlatQuad(m_device.get()) : std::vector<uint32_t>();
		DestroyDevice();
#if defined(__SANITIZE_ADDRESS__)
		__lsan_enable();
		TestDeviceHost::SetPipelineThreadLimit(0);
#endif
		ASSERT_TRUE(created) << VKTest::ReportedErrors();
		EXPECT_TRUE(log.Contains("Dropped 2 cached shaders a pipeline failed to build from")) << log.Text();
		EXPECT_EQ(drawn, expected);
	}
	// Both were stored anew, and the next device reads these entries in place of the first ones.
	EXPECT_EQ(read_index().size(), index.size() + 2 * entry);
	{
		ASSERT_TRUE(CreateDevice()) << VKTest::ReportedErrors();
		TestLogCapture log;
		EXPECT_EQ(DrawFlatQuad(m_device.get()), expected);
		EXPECT_FALSE(log.Contains("failed to build from")) << log.Text();
		EXPECT_TRUE(VKTestSupport::g_reported_errors.empty());
		DestroyDevice();
	}
}

// Two fragment shaders' entries given each other's place in the blob (offset, size and checksum):
// the checksum binds the code to its key, so neither is used. Both are compiled again with a
// warning, the draws give exactly what they give without a cache, and the next device reads the
// fresh entries.
TEST_F(GSDeviceVKDamagedCacheTest, SwappedShaderEntriesDrawAsWithoutACache)
{
	DeviceOptions().DisableShaderCache = true;
	RequireDevice();
	const std::vector<std::vector<uint32_t>> reference = GSHWDrawCases::TextureFunctionTargets(m_device.get());
	DestroyDevice();
	ASSERT_EQ(reference.size(), 8u);
	DeviceOptions().DisableShaderCache = false;

	ShaderCacheFiles files;
	ASSERT_TRUE(CreateDevice()) << VKTest::ReportedErrors();
	ASSERT_TRUE(files.Load());
	const size_t before_draws = files.Entries();
	EXPECT_EQ(GSHWDrawCases::TextureFunctionTargets(m_device.get()), reference);
	DestroyDevice();

	ASSERT_TRUE(files.Load());
	std::vector<size_t> fragment;
	for (size_t i = before_draws; i < files.Entries(); i++)
	{
		if (files.ShaderType(i) == 1)
			fragment.push_back(i);
	}
	ASSERT_GE(fragment.size(), 2u);
	std::swap_ranges(files.index.begin() + static_cast<ptrdiff_t>(files.At(fragment[0]) + ShaderCacheFiles::KEY),
		files.index.begin() + static_cast<ptrdiff_t>(files.At(fragment[0]) + ShaderCacheFiles::ENTRY),
		files.index.begin() + static_cast<ptrdiff_t>(files.At(fragment[1]) + ShaderCacheFiles::KEY));
	files.Save();
	const size_t swapped_size = files.index.size();

	{
		ASSERT_TRUE(CreateDevice()) << VKTest::ReportedErrors();
		TestLogCapture log;
		EXPECT_EQ(GSHWDrawCases::TextureFunctionTargets(m_device.get()), reference);
		DestroyDevice();
		EXPECT_TRUE(log.Contains("failed its checksum, recompiling")) << log.Text();
	}
	EXPECT_EQ(ShaderCacheFiles::Read(files.index_path).size(), swapped_size + 2 * ShaderCacheFiles::ENTRY);
	{
		ASSERT_TRUE(CreateDevice()) << VKTest::ReportedErrors();
		TestLogCapture log;
		EXPECT_EQ(GSHWDrawCases::TextureFunctionTargets(m_device.get()), reference);
		DestroyDevice();
		EXPECT_FALSE(log.Contains("checksum")) << log.Text();
	}
}
