#include "core/GS/Renderers/Vulkan/VKCommandBuffers.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using VKTest::LavapipeDeviceTest;
using VKTest::ScopedVulkanHook;
using Wait = VKCommandBuffers::CompletionWait;

namespace
{
	// Pass-through hooks that count and record what the code under test asks of the driver.
	PFN_vkWaitForFences s_real_wait_for_fences = nullptr;
	int s_wait_for_fences_calls = 0;
	VkResult VKAPI_CALL CountingWaitForFences(
		VkDevice device, uint32_t count, const VkFence* fences, VkBool32 wait_all, uint64_t timeout)
	{
		s_wait_for_fences_calls++;
		return s_real_wait_for_fences(device, count, fences, wait_all, timeout);
	}

	PFN_vkQueueSubmit s_real_queue_submit = nullptr;
	std::vector<std::vector<VkCommandBuffer>> s_submissions;
	VkResult s_submit_result = VK_SUCCESS;
	VkResult VKAPI_CALL RecordingQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence)
	{
		for (uint32_t i = 0; i < count; i++)
			s_submissions.emplace_back(submits[i].pCommandBuffers, submits[i].pCommandBuffers + submits[i].commandBufferCount);
		if (s_submit_result != VK_SUCCESS)
			return s_submit_result;
		return s_real_queue_submit(queue, count, submits, fence);
	}

	PFN_vkGetFenceStatus s_real_get_fence_status = nullptr;
	VkFence s_unready_fence = VK_NULL_HANDLE;
	VkResult VKAPI_CALL SelectiveGetFenceStatus(VkDevice device, VkFence fence)
	{
		if (fence == s_unready_fence)
			return VK_NOT_READY;
		return s_real_get_fence_status(device, fence);
	}

	VkResult VKAPI_CALL FailingBeginCommandBuffer(VkCommandBuffer, const VkCommandBufferBeginInfo*)
	{
		return VK_ERROR_OUT_OF_DEVICE_MEMORY;
	}

	VkResult VKAPI_CALL FailingCreateQueryPool(VkDevice, const VkQueryPoolCreateInfo*, const VkAllocationCallbacks*, VkQueryPool*)
	{
		return VK_ERROR_OUT_OF_HOST_MEMORY;
	}

	// Fails every creation after the first `s_buffers_allowed`.
	PFN_vkCreateBuffer s_real_create_buffer = nullptr;
	int s_buffers_allowed = 0;
	VkResult VKAPI_CALL LimitedCreateBuffer(
		VkDevice device, const VkBufferCreateInfo* info, const VkAllocationCallbacks* callbacks, VkBuffer* buffer)
	{
		if (s_buffers_allowed-- <= 0)
			return VK_ERROR_OUT_OF_DEVICE_MEMORY;
		return s_real_create_buffer(device, info, callbacks, buffer);
	}

	// The suite's tests share one instance and device; the allocator and the command frames under
	// test are each test's own.
	class VKCommandBuffersTest : public LavapipeDeviceTest
	{
	protected:
		VKCommandBuffersTest()
			: LavapipeDeviceTest(&s_shared_context)
		{
		}

		static void TearDownTestSuite() { s_shared_context.Release(); }

		static inline VKTest::LavapipeSharedContext s_shared_context;

		void SetUp() override
		{
			LavapipeDeviceTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			s_real_wait_for_fences = vkWaitForFences;
			s_real_queue_submit = vkQueueSubmit;
			s_real_get_fence_status = vkGetFenceStatus;
			s_wait_for_fences_calls = 0;
			s_submissions.clear();
			s_submit_result = VK_SUCCESS;
			s_unready_fence = VK_NULL_HANDLE;
		}

		// Queues a cleanup on the current frame that notes, when it runs, its tag and whether that
		// frame's fence had signalled by then.
		void DeferProbe(std::vector<std::pair<int, bool>>* runs, int tag)
		{
			const VkFence fence = m_frames->GetFrame(m_frames->GetCurrentFrameIndex()).fence;
			const VkDevice device = Device();
			m_frames->DeferCleanup([runs, tag, fence, device]() {
				runs->emplace_back(tag, s_real_get_fence_status(device, fence) == VK_SUCCESS);
			});
		}
	};
} // namespace

TEST_F(VKCommandBuffersTest, SubmissionsAdvanceTheFenceCounterAndCycleTheFrames)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;

	EXPECT_EQ(cb.GetCurrentFrameIndex(), 0u);
	EXPECT_EQ(cb.GetCurrentFenceCounter(), 1u);
	EXPECT_EQ(cb.GetCompletedFenceCounter(), 0u);
	EXPECT_EQ(cb.GetCurrentCommandBuffer(), cb.GetFrame(0).draw_command_buffer);
	EXPECT_NE(cb.GetGlobalDescriptorPool(), VK_NULL_HANDLE);

	// A flush with nothing recorded still submits and moves to the next frame and counter.
	cb.ExecuteCommandBuffer(Wait::None);
	EXPECT_EQ(cb.GetCurrentFrameIndex(), 1u);
	EXPECT_EQ(cb.GetCurrentFenceCounter(), 2u);
	EXPECT_EQ(cb.GetCurrentCommandBuffer(), cb.GetFrame(1).draw_command_buffer);

	// Waiting completes the submitted frame and every older one.
	for (const Wait wait : {Wait::Sleep, Wait::Spin})
	{
		const uint64_t submitted = cb.GetCurrentFenceCounter();
		cb.ExecuteCommandBuffer(wait);
		EXPECT_EQ(cb.GetCompletedFenceCounter(), submitted);
		EXPECT_EQ(cb.GetCurrentFenceCounter(), submitted + 1);
	}
	EXPECT_EQ(cb.GetCurrentFrameIndex(), 0u);
	EXPECT_FALSE(cb.IsDeviceLost());

	// The reasoned form says why it flushed.
	TestLogCapture log;
	cb.ExecuteCommandBuffer(Wait::None, "read-back of %d bytes", 64);
	EXPECT_EQ(log.Text(), "VK: Executing command buffer due to 'read-back of 64 bytes'\n");
}

TEST_F(VKCommandBuffersTest, DeferredDestructionRunsOnlyAfterItsFrameSignalled)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;
	std::vector<std::pair<int, bool>> runs;

	// Queued on frame 0; nothing runs while the frame records or merely has been submitted.
	DeferProbe(&runs, 0);
	DeferProbe(&runs, 1);
	cb.ExecuteCommandBuffer(Wait::None);
	EXPECT_TRUE(runs.empty());

	// Frames 1 and 2 get a probe each; reactivating frame 0 (third submission) waits for it and
	// runs its list before the pool is reset, the later frames' lists stay.
	DeferProbe(&runs, 10);
	cb.ExecuteCommandBuffer(Wait::None);
	DeferProbe(&runs, 20);
	cb.ExecuteCommandBuffer(Wait::None);
	EXPECT_EQ(cb.GetCurrentFrameIndex(), 0u);
	ASSERT_GE(runs.size(), 2u);
	EXPECT_EQ(runs[0], std::make_pair(0, true));
	EXPECT_EQ(runs[1], std::make_pair(1, true));

	// A wait for the newest submission completes every frame in submission order.
	cb.WaitForSubmission(cb.GetCurrentFenceCounter() - 1);
	const std::vector<std::pair<int, bool>> expected = {{0, true}, {1, true}, {10, true}, {20, true}};
	EXPECT_EQ(runs, expected);

	// A counter already completed returns without touching any fence.
	ScopedVulkanHook hook(vkWaitForFences, &CountingWaitForFences);
	cb.WaitForSubmission(cb.GetCompletedFenceCounter());
	cb.WaitForSubmission(1);
	EXPECT_EQ(s_wait_for_fences_calls, 0);

	// Teardown runs what is still pending on the current frame.
	DeferProbe(&runs, 30);
	cb.Destroy();
	ASSERT_EQ(runs.size(), 5u);
	EXPECT_EQ(runs[4].first, 30);
}

TEST_F(VKCommandBuffersTest, DeferredDestructionOfRealObjects)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;

	VKTest::ScopedDeviceMemoryCount memory;
	VKAllocation* allocation = nullptr;
	const VkBuffer buffer = CreateHostBuffer(256, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &allocation);
	ASSERT_NE(buffer, VK_NULL_HANDLE);
	ASSERT_EQ(memory.Live(), 1);

	// The buffer is used by the frame, then released: it must survive until the frame completes.
	vkCmdFillBuffer(cb.GetCurrentCommandBuffer(), buffer, 0, 256, 0x5A5A5A5Au);
	cb.DeferBufferDestruction(buffer, allocation);
	EXPECT_EQ(memory.Live(), 1);
	cb.ExecuteCommandBuffer(Wait::None);
	EXPECT_EQ(memory.Live(), 1);
	cb.ExecuteCommandBuffer(Wait::Sleep);
	EXPECT_EQ(memory.Live(), 0);
}

TEST_F(VKCommandBuffersTest, PollCompletesInSubmissionOrderOnly)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;
	std::vector<std::pair<int, bool>> runs;

	const uint32_t oldest = cb.GetCurrentFrameIndex();
	DeferProbe(&runs, 0);
	cb.ExecuteCommandBuffer(Wait::None);
	DeferProbe(&runs, 1);
	cb.ExecuteCommandBuffer(Wait::None);
	vkDeviceWaitIdle(Device());

	// Both have executed, but while the oldest reads as not ready nothing completes.
	{
		s_unready_fence = cb.GetFrame(oldest).fence;
		ScopedVulkanHook hook(vkGetFenceStatus, &SelectiveGetFenceStatus);
		cb.PollCompletions();
		EXPECT_TRUE(runs.empty());
		EXPECT_EQ(cb.GetCompletedFenceCounter(), 0u);
	}

	cb.PollCompletions();
	const std::vector<std::pair<int, bool>> expected = {{0, true}, {1, true}};
	EXPECT_EQ(runs, expected);
	EXPECT_EQ(cb.GetCompletedFenceCounter(), cb.GetCurrentFenceCounter() - 1);
}

TEST_F(VKCommandBuffersTest, UploadCommandBufferIsSubmittedFirstAndRunsFirst)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;
	ScopedVulkanHook hook(vkQueueSubmit, &RecordingQueueSubmit);

	// Without uploads only the draw command buffer goes to the queue.
	const VkCommandBuffer draw0 = cb.GetCurrentCommandBuffer();
	cb.ExecuteCommandBuffer(Wait::None);
	ASSERT_EQ(s_submissions.size(), 1u);
	EXPECT_EQ(s_submissions[0], std::vector<VkCommandBuffer>{draw0});

	// The upload buffer fills, the draw buffer then overwrites half: the result shows the order.
	VKAllocation* allocation = nullptr;
	const VkBuffer buffer = CreateHostBuffer(64, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &allocation);
	ASSERT_NE(buffer, VK_NULL_HANDLE);
	const VkCommandBuffer upload = cb.GetUploadCommandBuffer();
	EXPECT_EQ(cb.GetUploadCommandBuffer(), upload);
	const VkCommandBuffer draw1 = cb.GetCurrentCommandBuffer();
	vkCmdFillBuffer(upload, buffer, 0, 64, 0x11111111u);
	vkCmdFillBuffer(draw1, buffer, 32, 32, 0x22222222u);
	cb.ExecuteCommandBuffer(Wait::Sleep);
	ASSERT_EQ(s_submissions.size(), 2u);
	EXPECT_EQ(s_submissions[1], (std::vector<VkCommandBuffer>{upload, draw1}));

	ASSERT_EQ(m_allocator.Invalidate(allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
	const uint32_t* words = static_cast<const uint32_t*>(allocation->mapped);
	EXPECT_EQ(words[0], 0x11111111u);
	EXPECT_EQ(words[7], 0x11111111u);
	EXPECT_EQ(words[8], 0x22222222u);
	EXPECT_EQ(words[15], 0x22222222u);
	m_allocator.DestroyBuffer(buffer, allocation);

	// The next frame starts without its upload buffer again.
	cb.ExecuteCommandBuffer(Wait::None);
	ASSERT_EQ(s_submissions.size(), 3u);
	EXPECT_EQ(s_submissions[2].size(), 1u);
}

TEST_F(VKCommandBuffersTest, PreinitializedBufferIsFilledThroughStaging)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;

	VkBuffer gpu_buffer = VK_NULL_HANDLE;
	VKAllocation* gpu_allocation = nullptr;
	VKTest::ScopedDeviceMemoryCount memory;
	ASSERT_TRUE(cb.AllocatePreinitializedGPUBuffer(256, &gpu_buffer, &gpu_allocation, [](void* p) {
		for (uint32_t i = 0; i < 64; i++)
			static_cast<uint32_t*>(p)[i] = i * 3;
	}));
	EXPECT_EQ(memory.Live(), 2);

	// Read it back through a copy recorded after the upload.
	VKAllocation* readback = nullptr;
	const VkBuffer readback_buffer = CreateHostBuffer(256, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &readback);
	const VkBufferCopy region = {0, 0, 256};
	vkCmdCopyBuffer(cb.GetCurrentCommandBuffer(), gpu_buffer, readback_buffer, 1, &region);
	cb.ExecuteCommandBuffer(Wait::Sleep);

	// The staging buffer went once the upload completed (the read-back buffer came).
	EXPECT_EQ(memory.Live(), 2);
	ASSERT_EQ(m_allocator.Invalidate(readback, 0, VK_WHOLE_SIZE), VK_SUCCESS);
	const uint32_t* words = static_cast<const uint32_t*>(readback->mapped);
	for (uint32_t i = 0; i < 64; i++)
		ASSERT_EQ(words[i], i * 3) << i;
	m_allocator.DestroyBuffer(readback_buffer, readback);
	m_allocator.DestroyBuffer(gpu_buffer, gpu_allocation);
}

TEST_F(VKCommandBuffersTest, PreinitializedBufferFailuresLeaveNothingBehind)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;
	s_real_create_buffer = vkCreateBuffer;
	ScopedVulkanHook hook(vkCreateBuffer, &LimitedCreateBuffer);
	VKTest::ScopedDeviceMemoryCount memory;
	bool filled = false;
	const auto fill = [&filled](void*) { filled = true; };

	const struct
	{
		int allowed;
		const char* message;
	} cases[] = {
		{0, "(AllocatePreinitializedGPUBuffer) vmaCreateBuffer() for CPU expand buffer failed: "},
		{1, "(AllocatePreinitializedGPUBuffer) vmaCreateBuffer() for expand buffer failed: "},
	};
	for (const auto& c : cases)
	{
		TestLogCapture log;
		s_buffers_allowed = c.allowed;
		VkBuffer buffer = VK_NULL_HANDLE;
		VKAllocation* allocation = nullptr;
		EXPECT_FALSE(cb.AllocatePreinitializedGPUBuffer(64, &buffer, &allocation, fill));
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		// The staging buffer of the second case is released at once, not left to a frame.
		EXPECT_EQ(memory.Live(), 0);
		EXPECT_FALSE(filled);
	}
	EXPECT_TRUE(cb.GetFrame(cb.GetCurrentFrameIndex()).cleanup_resources.empty());
}

TEST_F(VKCommandBuffersTest, FailedBeginIsTreatedAsDeviceLoss)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;
	ScopedVulkanHook submit_hook(vkQueueSubmit, &RecordingQueueSubmit);

	TestLogCapture log;
	{
		ScopedVulkanHook begin_hook(vkBeginCommandBuffer, &FailingBeginCommandBuffer);
		cb.ExecuteCommandBuffer(Wait::None);
	}
	EXPECT_TRUE(cb.IsDeviceLost());
	EXPECT_TRUE(log.Contains("(ActivateCommandBuffer) vkBeginCommandBuffer failed: "));
	ASSERT_EQ(s_submissions.size(), 1u); // the frame before the failure

	// The frame that was never begun is neither ended nor submitted; flushes and waits return.
	cb.ExecuteCommandBuffer(Wait::Sleep);
	cb.ExecuteCommandBuffer(Wait::Spin, "after loss");
	cb.SubmitCommandBuffer();
	cb.PollCompletions();
	EXPECT_EQ(s_submissions.size(), 1u);
	EXPECT_FALSE(log.Contains("vkEndCommandBuffer failed"));
}

TEST_F(VKCommandBuffersTest, FailedSubmitStopsLaterSubmissions)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;
	ScopedVulkanHook hook(vkQueueSubmit, &RecordingQueueSubmit);

	TestLogCapture log;
	s_submit_result = VK_ERROR_DEVICE_LOST;
	cb.ExecuteCommandBuffer(Wait::Sleep);
	EXPECT_TRUE(cb.IsDeviceLost());
	EXPECT_TRUE(log.Contains("(SubmitCommandBuffer) vkQueueSubmit failed: "));

	s_submit_result = VK_SUCCESS;
	cb.ExecuteCommandBuffer(Wait::None);
	cb.ExecuteCommandBuffer(Wait::Sleep);
	EXPECT_EQ(s_submissions.size(), 1u);
}

TEST_F(VKCommandBuffersTest, QueryPoolsThatCannotBeCreatedTurnTheirFeatureOff)
{
	const bool timestamps = m_context->IsGPUTimingSupported();
	const bool statistics = m_context->IsPipelineStatisticsSupported();
	if (!timestamps && !statistics)
		GTEST_SKIP() << "The driver offers neither timestamps nor pipeline statistics";

	TestLogCapture log;
	{
		ScopedVulkanHook hook(vkCreateQueryPool, &FailingCreateQueryPool);
		ASSERT_TRUE(CreateCommandFrames());
	}
	VKCommandBuffers& cb = *m_frames;
	EXPECT_FALSE(cb.AreTimestampsSupported());
	EXPECT_FALSE(cb.ArePipelineStatisticsSupported());
	EXPECT_TRUE(log.Contains("(CreateGlobalDescriptorPool) vkCreateQueryPool failed: "));

	// Asking for the features changes nothing; the frames work on.
	cb.SetGPUTimingEnabled(true);
	cb.SetPipelineStatisticsEnabled(true);
	cb.ExecuteCommandBuffer(Wait::None);
	cb.ExecuteCommandBuffer(Wait::Sleep);
	EXPECT_FALSE(cb.IsDeviceLost());
	EXPECT_EQ(cb.GetAndResetAccumulatedGPUTime(), 0.0f);
}

TEST_F(VKCommandBuffersTest, TimingAndStatisticsAccumulateWhenEnabled)
{
	ASSERT_TRUE(CreateCommandFrames());
	VKCommandBuffers& cb = *m_frames;
	if (!cb.AreTimestampsSupported() || !cb.ArePipelineStatisticsSupported())
		GTEST_SKIP() << "The driver lacks timestamps or pipeline statistics";

	cb.SetGPUTimingEnabled(true);
	cb.SetPipelineStatisticsEnabled(true);
	TestLogCapture log;
	for (int i = 0; i < 4; i++)
		cb.ExecuteCommandBuffer(Wait::Sleep);
	// Each frame's queries are read without failures, and reading resets the accumulators.
	EXPECT_EQ(log.Text(), "");
	EXPECT_GE(cb.GetAndResetAccumulatedGPUTime(), 0.0f);
	EXPECT_EQ(cb.GetAndResetAccumulatedGPUTime(), 0.0f);
	cb.GetAndResetPipelineStatistics();
	EXPECT_EQ(cb.GetAndResetPipelineStatistics(), (std::array<uint64_t, 2>{}));
}
