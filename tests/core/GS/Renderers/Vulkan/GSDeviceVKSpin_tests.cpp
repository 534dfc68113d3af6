// The Vulkan device's GPU timing, pipeline statistics and read-back spin on the software driver: time
// and counts accumulate when enabled and are refused without timestamps, frames without a window are
// submitted only with work in them, a read-back arms the spin for 30 frames only with its setting,
// and a spin dispatch that fails to submit is never waited for.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/Config.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKReadbackSpin.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/TestXServer.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Vulkan/VKLoaderOverrides.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using VKTest::LoaderOverride;
	using VKTest::Override;
	using VKTest::ScopedVulkanHook;
	using Wait = GSDeviceVK::CompletionWait;
	using VKTest::LoaderOverride;
	using VKTest::Override;

	// What the hooks below see of the spin slots' command buffers and fences.
	struct SpinHookState
	{
		PFN_vkQueueSubmit real_submit = nullptr;
		PFN_vkWaitForFences real_wait = nullptr;
		std::vector<VkCommandBuffer> spin_buffers;
		std::vector<VkFence> spin_fences;
		bool fail_spin_submits = false;
		int spin_submits = 0; // that reached the driver
		int failed_spin_submits = 0;
		int spin_fence_waits = 0;
	};
	SpinHookState s_spin_hooks;

	bool IsSpinCommandBuffer(VkCommandBuffer cmd)
	{
		const auto& list = s_spin_hooks.spin_buffers;
		return std::find(list.begin(), list.end(), cmd) != list.end();
	}

	bool IsSpinSubmission(uint32_t count, const VkSubmitInfo* submits)
	{
		for (uint32_t i = 0; i < count; i++)
		{
			for (uint32_t j = 0; j < submits[i].commandBufferCount; j++)
			{
				if (IsSpinCommandBuffer(submits[i].pCommandBuffers[j]))
					return true;
			}
		}
		return false;
	}

	// The timestamp queries written into the frames' own command buffers (not the spin's) since the
	// last end of a frame: a frame activated with timing on writes query 2 x its index at its start.
	PFN_vkCmdWriteTimestamp s_real_write_timestamp = nullptr;
	std::vector<uint32_t> s_frame_timestamp_queries;
	void VKAPI_CALL FrameWatchingWriteTimestamp(
		VkCommandBuffer cmd, VkPipelineStageFlagBits stage, VkQueryPool pool, uint32_t query)
	{
		if (!IsSpinCommandBuffer(cmd))
			s_frame_timestamp_queries.push_back(query);
		s_real_write_timestamp(cmd, stage, pool, query);
	}

	VkResult VKAPI_CALL SpinWatchingQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence)
	{
		if (IsSpinSubmission(count, submits))
		{
			if (s_spin_hooks.fail_spin_submits)
			{
				s_spin_hooks.failed_spin_submits++;
				return VK_ERROR_OUT_OF_DEVICE_MEMORY;
			}
			s_spin_hooks.spin_submits++;
		}
		return s_spin_hooks.real_submit(queue, count, submits, fence);
	}

	// A wait on a spin fence returns a time-out at once instead of blocking: a dispatch that was
	// never submitted would otherwise hang the test.
	VkResult VKAPI_CALL SpinWatchingWaitForFences(
		VkDevice device, uint32_t count, const VkFence* fences, VkBool32 wait_all, uint64_t timeout)
	{
		for (uint32_t i = 0; i < count; i++)
		{
			const auto& list = s_spin_hooks.spin_fences;
			if (std::find(list.begin(), list.end(), fences[i]) != list.end())
			{
				s_spin_hooks.spin_fence_waits++;
				if (s_spin_hooks.fail_spin_submits)
					return VK_TIMEOUT;
			}
		}
		return s_spin_hooks.real_wait(device, count, fences, wait_all, timeout);
	}

	// The image view a test handed to the device for deferred destruction, and whether the driver
	// has destroyed it since.
	PFN_vkDestroyImageView s_real_destroy_image_view = nullptr;
	VkImageView s_watched_view = VK_NULL_HANDLE;
	bool s_watched_view_destroyed = false;
	void VKAPI_CALL WatchingDestroyImageView(VkDevice device, VkImageView view, const VkAllocationCallbacks* allocator)
	{
		if (view != VK_NULL_HANDLE && view == s_watched_view)
			s_watched_view_destroyed = true;
		s_real_destroy_image_view(device, view, allocator);
	}

	// A GPU whose queues write no timestamps (timestampComputeAndGraphics off).
	PFN_vkGetPhysicalDeviceProperties s_real_get_properties = nullptr;
	void VKAPI_CALL PropertiesWithoutTimestamps(VkPhysicalDevice physical_device, VkPhysicalDeviceProperties* properties)
	{
		s_real_get_properties(physical_device, properties);
		properties->limits.timestampComputeAndGraphics = VK_FALSE;
	}

	PFN_vkCreateComputePipelines s_real_create_compute_pipelines = nullptr;
	VkResult VKAPI_CALL FailingCreateComputePipelines(VkDevice, VkPipelineCache, uint32_t count,
		const VkComputePipelineCreateInfo*, const VkAllocationCallbacks*, VkPipeline* pipelines)
	{
		for (uint32_t i = 0; i < count; i++)
			pipelines[i] = VK_NULL_HANDLE;
		return VK_ERROR_OUT_OF_DEVICE_MEMORY;
	}
	PFN_vkAllocateDescriptorSets s_real_allocate_descriptor_sets = nullptr;
	VkResult VKAPI_CALL FailingAllocateDescriptorSets(VkDevice, const VkDescriptorSetAllocateInfo*, VkDescriptorSet*)
	{
		return VK_ERROR_OUT_OF_POOL_MEMORY;
	}

	std::vector<std::pair<std::string, std::string>> s_spin_osd_messages;

	class GSDeviceVKSpinTest : public VKTest::GSDeviceVKFixture
	{
	protected:
		GSDeviceVKSpinTest()
			: GSDeviceVKFixture({.setup = {.cache_folder = "gsr_vkspin_cache", .shared_cache = true},
				  .expect_no_validation_errors = true})
		{
		}

		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			s_spin_hooks = SpinHookState();
			s_spin_hooks.real_submit = vkQueueSubmit;
			s_spin_hooks.real_wait = vkWaitForFences;
			s_spin_osd_messages.clear();
			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string key, std::string message, float, char32_t) {
				s_spin_osd_messages.emplace_back(std::move(key), std::move(message));
			};
			VMHooks::Install(table);
		}

		void TearDown() override
		{
			m_texture.reset();
			m_source.reset();
			VMHooks::Clear();
			GSDeviceVKFixture::TearDown();
		}

		// Creates the device with the given functions in place of the driver's; false when Create
		// failed (the device stays for the test).
		bool CreateDeviceWithOverrides(std::vector<LoaderOverride> overrides)
		{
			const VKTest::ScopedLoaderOverrides scoped(std::move(overrides));
			return CreateDevice();
		}

		// A created device with the spin available, or a skipped (or failed) test; the hooks learn its
		// slots.
		void RequireSpinDevice()
		{
			RequireDevice();
			if (HasFatalFailure())
				return;
			s_spin_hooks.real_submit = vkQueueSubmit;
			s_spin_hooks.real_wait = vkWaitForFences;
			const VKReadbackSpin& spin = m_device->GetReadbackSpin();
			if (!spin.IsSupported())
				GTEST_SKIP() << "The driver offers no spin queue with timestamps";
			for (uint32_t i = 0; i < VKReadbackSpin::NUM_SLOTS; i++)
			{
				s_spin_hooks.spin_buffers.push_back(spin.GetSlot(i).command_buffer);
				s_spin_hooks.spin_fences.push_back(spin.GetSlot(i).fence);
			}
		}

		bool TestGoesOn() const { return !IsSkipped() && !HasFatalFailure(); }

		// Some GPU work in the current frame: a clear and a stretch over a render target.
		void RecordWork()
		{
			if (!m_texture)
				m_texture = m_device->CreateRenderTarget(256, 256, GSTexture::Format::Color);
			ASSERT_NE(m_texture, nullptr);
			m_source = m_source ? std::move(m_source) : m_device->CreateRenderTarget(64, 64, GSTexture::Format::Color);
			m_device->ClearRenderTarget(m_source.get(), 0xFF336699u);
			m_device->StretchRect(m_source.get(), GSRectF(0, 0, 1, 1), m_texture.get(), GSRectF(0, 0, 256, 256),
				static_cast<uint32_t>(ShaderConvert::COPY), false);
		}

		// A texture download whose copy is in the current frame: the read-back flush.
		void ReadBack()
		{
			RecordWork();
			std::unique_ptr<GSDownloadTexture> dl =
				m_device->CreateDownloadTexture(m_texture->GetWidth(), m_texture->GetHeight(), m_texture->GetFormat());
			ASSERT_NE(dl, nullptr);
			const GSRect rc = m_texture->GetRect();
			dl->CopyFromTexture(rc, m_texture.get(), rc, 0, true);
			dl->Flush();
		}

		// The end of a frame without a window.
		void EndFrame()
		{
			s_frame_timestamp_queries.clear();
			EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
		}

		// Whether the current frame was activated with a timestamp at its start (under the
		// FrameWatchingWriteTimestamp hook, since the last EndFrame).
		bool CurrentFrameTimed() const
		{
			const uint32_t start_query = m_device->GetCurrentFrameIndex() * 2;
			return std::find(s_frame_timestamp_queries.begin(), s_frame_timestamp_queries.end(), start_query) !=
				   s_frame_timestamp_queries.end();
		}

		GSTexturePtr m_texture;
		GSTexturePtr m_source;
	};
} // namespace

TEST_F(GSDeviceVKSpinTest, GPUTimingAndStatisticsAccumulateWhenEnabled)
{
	RequireDevice();
	if (HasFatalFailure())
		return;

	ASSERT_TRUE(m_device->SetGPUTimingEnabled(true));
	for (int i = 0; i < 2; i++)
	{
		RecordWork();
		m_device->ExecuteCommandBuffer(Wait::Sleep);
	}
	EXPECT_GT(m_device->GetAndResetAccumulatedGPUTime(), 0.0f);
	EXPECT_EQ(m_device->GetAndResetAccumulatedGPUTime(), 0.0f);

	// Switched off, nothing more accumulates.
	EXPECT_TRUE(m_device->SetGPUTimingEnabled(false));
	RecordWork();
	m_device->ExecuteCommandBuffer(Wait::Sleep);
	EXPECT_EQ(m_device->GetAndResetAccumulatedGPUTime(), 0.0f);

	if (!m_device->GetEnabledFeatures().pipelineStatisticsQuery)
	{
		EXPECT_FALSE(m_device->SetPipelineStatsEnabled(true));
		return;
	}
	ASSERT_TRUE(m_device->SetPipelineStatsEnabled(true));
	// A frame counts from its activation, and its counts are read when it is activated again.
	for (uint32_t i = 0; i < 2 + VKCommandBuffers::NUM_COMMAND_BUFFERS; i++)
	{
		RecordWork();
		m_device->ExecuteCommandBuffer(Wait::Sleep);
	}
	const GSDevice::PipelineStats stats = m_device->GetAndResetPipelineStats();
	EXPECT_GT(stats.vertex_invocations, 0u);
	EXPECT_GT(stats.fragment_invocations, 0u);
	EXPECT_EQ(m_device->GetAndResetPipelineStats().fragment_invocations, 0u);
	EXPECT_TRUE(m_device->SetPipelineStatsEnabled(false));
}

// Without a window a frame is submitted only when it holds work: the frames of a renderer that draws
// nothing cost no submission (each one woke the driver's threads), and the first frame with
// commands, an upload or a release waiting for the GPU is submitted whole.
TEST_F(GSDeviceVKSpinTest, FramesWithoutWorkAreNotSubmitted)
{
	RequireDevice();
	if (HasFatalFailure())
		return;
	// Timed frames, as with the performance lines on: their timestamps alone are no work.
	ASSERT_TRUE(m_device->SetGPUTimingEnabled(true));

	// The release: a view of a texture of the test's, destroyed once the GPU is done with its frame.
	const GSTexturePtr viewed = m_device->CreateRenderTarget(16, 16, GSTexture::Format::Color);
	ASSERT_NE(viewed, nullptr);
	const GSTextureVK* const viewed_vk = static_cast<const GSTextureVK*>(viewed.get());
	VkImageViewCreateInfo view_info = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	view_info.image = viewed_vk->GetImage();
	view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
	view_info.format = viewed_vk->GetVkFormat();
	view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	VkImageView view = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateImageView(m_device->GetDevice(), &view_info, nullptr, &view), VK_SUCCESS);
	s_real_destroy_image_view = vkDestroyImageView;
	s_watched_view = view;
	s_watched_view_destroyed = false;
	ScopedVulkanHook destroy_hook(vkDestroyImageView, &WatchingDestroyImageView);

	const struct
	{
		const char* name;
		std::function<void()> work;
	} cases[] = {
		{"commands", [this]() { RecordWork(); }},
		{"upload", [this]() { m_device->GetUploadCommandBuffer(); }},
		{"release", [this, view]() { m_device->DeferImageViewDestruction(view); }},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EndFrame();
		const uint64_t fence = m_device->GetCurrentFenceCounter();
		for (int i = 0; i < 4; i++)
			EndFrame();
		EXPECT_EQ(m_device->GetCurrentFenceCounter(), fence);

		c.work();
		EndFrame();
		EXPECT_EQ(m_device->GetCurrentFenceCounter(), fence + 1);
	}
	m_device->WaitDeviceIdle();
	m_device->PollCompletions();
	EXPECT_TRUE(s_watched_view_destroyed);
	s_watched_view = VK_NULL_HANDLE;

	// Work recorded after frames that were not submitted draws as usual.
	for (int i = 0; i < 3; i++)
		EndFrame();
	ReadBack();
	EXPECT_FALSE(m_device->IsDeviceLost());
}

TEST_F(GSDeviceVKSpinTest, WithoutTimestampsTimingIsRefusedAndTheSpinIsOff)
{
	DeviceOptions().HWSpinGPUForReadbacks = true;
	ASSERT_TRUE(CreateDeviceWithOverrides(
		{Override("vkGetPhysicalDeviceProperties", &PropertiesWithoutTimestamps, &s_real_get_properties)}))
		<< VKTest::ReportedErrors();
	VkPhysicalDeviceProperties properties;
	vkGetPhysicalDeviceProperties(m_device->GetPhysicalDevice(), &properties);
	ASSERT_FALSE(properties.limits.timestampComputeAndGraphics);

	EXPECT_FALSE(m_device->SetGPUTimingEnabled(true));
	EXPECT_TRUE(m_device->SetGPUTimingEnabled(false));
	EXPECT_FALSE(m_device->SetGPUTimingEnabled(true));
	RecordWork();
	m_device->ExecuteCommandBuffer(Wait::Sleep);
	EXPECT_EQ(m_device->GetAndResetAccumulatedGPUTime(), 0.0f);

	// The spin measures itself with timestamps: it stays off, and a read-back does not arm it.
	EXPECT_FALSE(m_device->GetReadbackSpin().IsSupported());
	ReadBack();
	EXPECT_FALSE(m_device->GetReadbackSpin().IsActive());
	EXPECT_TRUE(s_spin_osd_messages.empty());
	EXPECT_FALSE(m_device->IsDeviceLost());
}

TEST_F(GSDeviceVKSpinTest, ReadbackSpinsTheGPUForThirtyFramesOnlyWithItsSetting)
{
	for (const bool setting : {false, true})
	{
		SCOPED_TRACE(setting ? "HWSpinGPUForReadbacks on" : "HWSpinGPUForReadbacks off");
		DeviceOptions().HWSpinGPUForReadbacks = setting;
		RequireSpinDevice();
		if (!TestGoesOn())
			return;

		{
			ScopedVulkanHook submit_hook(vkQueueSubmit, &SpinWatchingQueueSubmit);
			s_real_write_timestamp = vkCmdWriteTimestamp;
			s_frame_timestamp_queries.clear();
			ScopedVulkanHook timestamp_hook(vkCmdWriteTimestamp, &FrameWatchingWriteTimestamp);
			const VKReadbackSpin& spin = m_device->GetReadbackSpin();

			ReadBack();
			EXPECT_EQ(spin.IsActive(), setting);
			if (setting)
			{
				// Until a spin has been measured every submission spins for 128 cycles.
				RecordWork();
				EndFrame();
				EXPECT_EQ(s_spin_hooks.spin_submits, 1);
				EXPECT_EQ(spin.GetSlot((m_device->GetCurrentFrameIndex() + 2) % 3).cycles, 128u);
				// Once it has run, its rate is known.
				m_device->WaitDeviceIdle();
				RecordWork();
				EndFrame();
				EXPECT_GT(spin.GetPredictor().GetSpinRate(), 0.0);
			}

			// The frames of an armed spin carry timestamps; after the 30th frame nothing spins and
			// the frames are no longer timed.
			int frames_ended = setting ? 2 : 0;
			while (spin.IsActive() && frames_ended < 40)
			{
				EXPECT_EQ(CurrentFrameTimed(), setting);
				RecordWork();
				EndFrame();
				frames_ended++;
			}
			EXPECT_EQ(frames_ended, setting ? 30 : 0);
			if (setting)
			{
				// The last two armed frames' submissions, the last one's included, got their GPU times
				// once they completed; the frame after them is still empty.
				m_device->WaitDeviceIdle();
				m_device->PollCompletions();
				const SpinPredictor& predictor = spin.GetPredictor();
				int empty_frames = 0;
				for (uint32_t i = 0; i < SpinPredictor::NUM_FRAMES; i++)
				{
					const std::vector<SpinPredictor::Record>& frame = predictor.GetFrame(i);
					if (frame.empty())
					{
						empty_frames++;
						continue;
					}
					ASSERT_EQ(frame.size(), 1u) << i;
					EXPECT_TRUE(frame[0].HasTimes()) << i;
				}
				EXPECT_EQ(empty_frames, 1);
			}
			const int spins_while_armed = s_spin_hooks.spin_submits;
			for (int i = 0; i < 5; i++)
			{
				EXPECT_FALSE(CurrentFrameTimed());
				RecordWork();
				EndFrame();
				m_device->ExecuteCommandBuffer(Wait::None);
			}
			EXPECT_EQ(s_spin_hooks.spin_submits, spins_while_armed);
			if (!setting)
			{
				EXPECT_EQ(s_spin_hooks.spin_submits, 0);
			}

			// The warning about missing calibration comes once, and only when the spin is armed.
			ReadBack();
			const bool calibrated = spin.HasCalibratedTimestamps();
			const size_t warnings = (setting && !calibrated) ? 1u : 0u;
			ASSERT_EQ(s_spin_osd_messages.size(), warnings);
			if (warnings != 0)
			{
				EXPECT_EQ(s_spin_osd_messages[0].first, "GSDeviceVK_NoCalibratedTimestamps");
				EXPECT_EQ(s_spin_osd_messages[0].second,
					"Spin GPU During Readbacks is enabled, but calibrated timestamps are unavailable.  This might be "
					"really slow.");
			}
			EXPECT_FALSE(m_device->IsDeviceLost());
		}

		m_texture.reset();
		m_source.reset();
		DestroyDevice();
		s_spin_hooks = SpinHookState();
		s_spin_osd_messages.clear();
	}
}

TEST_F(GSDeviceVKSpinTest, SpinThatFailsToSubmitIsLoggedAndNeverWaitedFor)
{
	DeviceOptions().HWSpinGPUForReadbacks = true;
	RequireSpinDevice();
	if (!TestGoesOn())
		return;
	const VKReadbackSpin& spin = m_device->GetReadbackSpin();

	{
		ScopedVulkanHook submit_hook(vkQueueSubmit, &SpinWatchingQueueSubmit);
		ScopedVulkanHook wait_hook(vkWaitForFences, &SpinWatchingWaitForFences);
		s_spin_hooks.fail_spin_submits = true;
		TestLogCapture log;

		ReadBack();
		// Two rounds over the slots: each is asked to spin again after its failed submission.
		for (int i = 0; i < 6; i++)
		{
			RecordWork();
			EndFrame();
		}
		m_device->ExecuteCommandBuffer(Wait::Sleep);

		EXPECT_GE(s_spin_hooks.failed_spin_submits, 6);
		EXPECT_TRUE(log.Contains("(SubmitSpinCommand) vkQueueSubmit failed: "));
		EXPECT_EQ(s_spin_hooks.spin_fence_waits, 0);
		for (uint32_t i = 0; i < VKReadbackSpin::NUM_SLOTS; i++)
			EXPECT_FALSE(spin.GetSlot(i).pending) << i;
		EXPECT_FALSE(m_device->IsDeviceLost());
		// Nothing was measured.
		EXPECT_EQ(spin.GetPredictor().GetSpinRate(), 0.0);
		s_spin_hooks.fail_spin_submits = false;
	}

	// Once submissions go through again the spin runs and is measured.
	ScopedVulkanHook submit_hook(vkQueueSubmit, &SpinWatchingQueueSubmit);
	for (int i = 0; i < 2; i++)
	{
		RecordWork();
		EndFrame();
		m_device->WaitDeviceIdle();
	}
	EXPECT_GE(s_spin_hooks.spin_submits, 1);
	EXPECT_GT(spin.GetPredictor().GetSpinRate(), 0.0);
}

TEST_F(GSDeviceVKSpinTest, SpinResourcesThatCannotBeMadeFailCreationAndLeaveNothingBehind)
{
	const struct
	{
		const char* name;
		LoaderOverride override;
		const char* logged;
	} cases[] = {
		// The spin pipeline is the first compute pipeline the device makes, and its descriptor set
		// the first taken from the global pool.
		{"pipeline", Override("vkCreateComputePipelines", &FailingCreateComputePipelines, &s_real_create_compute_pipelines),
			"(Create) vkCreateComputePipelines() failed: "},
		{"descriptor set",
			Override("vkAllocateDescriptorSets", &FailingAllocateDescriptorSets, &s_real_allocate_descriptor_sets),
			"(InitSpinResources) vkAllocateDescriptorSets failed: "},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		VKTestSupport::g_reported_errors.clear();
		TestDeviceHost::ResetDebugErrorCount();
		TestLogCapture log;
		EXPECT_FALSE(CreateDeviceWithOverrides({c.override}));
		const bool spin_possible = m_device->GetContext().IsSpinSupported() && m_device->HasCommandBuffers() &&
								   m_device->GetContext().IsGPUTimingSupported();
		DestroyDevice();
		if (!spin_possible)
			GTEST_SKIP() << "The driver offers no spin queue with timestamps";
		EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
		EXPECT_EQ(VKTestSupport::g_reported_errors,
			(std::vector<std::pair<std::string, std::string>>{{"GS", "Failed to compile utility pipelines"}}));
		EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (objects left behind?)";
	}
}

// Only here: Xlib's macros collide with ordinary names used above.
#include <X11/Xlib.h>

TEST_F(GSDeviceVKSpinTest, PresentedFramesCountDownTheSpinOnAWindow)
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
		XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 160, 120, 0, 0, BlackPixel(display, 0));
	XMapWindow(display, window);
	XSync(display, False);
	WindowInfo wi;
	wi.type = WindowInfo::Type::X11;
	wi.display_connection = display;
	wi.window_handle = reinterpret_cast<void*>(window);
	wi.surface_width = 160;
	wi.surface_height = 120;
	VKTestSupport::g_window = wi;

	[&] {
		DeviceOptions().HWSpinGPUForReadbacks = true;
		RequireSpinDevice();
		if (!TestGoesOn())
			return;
		ASSERT_TRUE(m_device->HasSurface());
		ScopedVulkanHook submit_hook(vkQueueSubmit, &SpinWatchingQueueSubmit);
		const VKReadbackSpin& spin = m_device->GetReadbackSpin();

		// The spin shares the queue with the frames and their presents; the validation layer
		// watches the ordering.
		ReadBack();
		int presents = 0;
		while (spin.IsActive() && presents < 40)
		{
			RecordWork();
			ASSERT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::OK);
			m_device->EndPresent();
			presents++;
		}
		EXPECT_EQ(presents, 30);
		EXPECT_GE(s_spin_hooks.spin_submits, 1);

		const int spins = s_spin_hooks.spin_submits;
		for (int i = 0; i < 3; i++)
		{
			RecordWork();
			ASSERT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::OK);
			m_device->EndPresent();
		}
		EXPECT_EQ(s_spin_hooks.spin_submits, spins);
		EXPECT_FALSE(m_device->IsDeviceLost());
		m_texture.reset();
		m_source.reset();
		DestroyDevice();
	}();

	DestroyDevice();
	XDestroyWindow(display, window);
	XCloseDisplay(display);
}
