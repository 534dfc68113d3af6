/*
 * Runs a ring of command frames, each with its own pool, fence, upload and draw command buffers
 * and a list of cleanup callbacks. Activating a frame waits for its previous submission, resets it
 * and gives it the next fence counter; submitting hands it to the graphics queue, after which the
 * next frame becomes current. Waits and polls compare those counters with
 * m_completed_fence_counter, walk the ring oldest first, run the cleanups and collect GPU times.
 * CreateGlobalDescriptorPool() has to precede CreateCommandBuffers(), because activating frame 0
 * may already record queries. Once m_device_lost is set, submissions and fence waits return early.
 */
#include "core/GS/Renderers/Vulkan/VKCommandBuffers.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "common/Threading.h"
#include "core/GS/Renderers/Vulkan/VKContext.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

// The device handle is taken from the context here, so the context must already have its device.
// Context and allocator are held for later use and must outlive this object.
VKCommandBuffers::VKCommandBuffers(VKContext& context, VKMemoryAllocator& allocator)
	: m_context(context)
	, m_allocator(allocator)
	, m_device(context.GetDevice())
	, m_spin(context, allocator)
{
}

VKCommandBuffers::~VKCommandBuffers()
{
	// Pending callbacks are dropped without running: Destroy() ran them if the device still existed.
	for (CommandFrame& frame : m_frames)
		frame.cleanup_resources.clear();
}

// Returns false only when the descriptor pool fails. A failed query pool turns its feature off
// instead, which keeps later code from recording queries into a null pool.
bool VKCommandBuffers::CreateGlobalDescriptorPool()
{
	m_timestamps_supported = m_context.IsGPUTimingSupported();
	m_pipeline_statistics_supported = m_context.IsPipelineStatisticsSupported();
	// The period is in nanoseconds per timestamp tick and turns raw query values into time in
	// CommandBufferCompleted().
	m_timestamp_period = static_cast<double>(m_context.GetDeviceProperties().limits.timestampPeriod);

	static constexpr VkDescriptorPoolSize pool_sizes[] = {
		{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2},
		{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3},
	};
	VkDescriptorPoolCreateInfo pool_info = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
	// This flag lets single sets be freed. Without it they could only go back by resetting the
	// whole pool.
	pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
	pool_info.maxSets = MAX_DESCRIPTOR_SETS;
	pool_info.poolSizeCount = static_cast<uint32_t>(std::size(pool_sizes));
	pool_info.pPoolSizes = pool_sizes;
	VkResult res = vkCreateDescriptorPool(m_device, &pool_info, nullptr, &m_global_descriptor_pool);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreateGlobalDescriptorPool", res, "vkCreateDescriptorPool failed: ");
		m_global_descriptor_pool = VK_NULL_HANDLE;
		return false;
	}

	// The query pools only serve GPU timing and statistics: without them those features are off,
	// the device itself works on.
	if (m_timestamps_supported)
	{
		VkQueryPoolCreateInfo query_info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
		query_info.queryType = VK_QUERY_TYPE_TIMESTAMP;
		// Each frame uses two neighbouring queries, index * 2 for its start and index * 2 + 1 for
		// its end, so the count must cover both for the highest frame index.
		query_info.queryCount = NUM_TIMESTAMP_QUERIES;
		res = vkCreateQueryPool(m_device, &query_info, nullptr, &m_timestamp_query_pool);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("CreateGlobalDescriptorPool", res, "vkCreateQueryPool failed: ");
			m_timestamp_query_pool = VK_NULL_HANDLE;
			m_timestamps_supported = false;
			m_gpu_timing_enabled = false;
		}
	}

	if (m_pipeline_statistics_supported)
	{
		VkQueryPoolCreateInfo query_info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
		query_info.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
		query_info.queryCount = NUM_COMMAND_BUFFERS;
		// Vulkan writes the results in the order of the flag bits, so vertex invocations come
		// first and fragment invocations second. m_accumulated_statistics relies on that order.
		query_info.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
										VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;
		res = vkCreateQueryPool(m_device, &query_info, nullptr, &m_statistics_query_pool);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("CreateGlobalDescriptorPool", res, "vkCreateQueryPool failed: ");
			m_statistics_query_pool = VK_NULL_HANDLE;
			m_pipeline_statistics_supported = false;
			m_pipeline_statistics_enabled = false;
		}
	}

	return true;
}

// On failure the frames built so far stay in place. Destroy() tests each handle and can release
// such a partial set.
bool VKCommandBuffers::CreateCommandBuffers()
{
	for (CommandFrame& frame : m_frames)
	{
		frame.upload_command_buffer_used = false;

		// The pool is not created with the flag for resetting single command buffers:
		// ActivateCommandBuffer() resets the whole pool, which covers both of its buffers.
		VkCommandPoolCreateInfo pool_info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
		pool_info.queueFamilyIndex = m_context.GetGraphicsQueueFamilyIndex();
		VkResult res = vkCreateCommandPool(m_device, &pool_info, nullptr, &frame.command_pool);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("CreateCommandBuffers", res, "vkCreateCommandPool failed: ");
			frame.command_pool = VK_NULL_HANDLE;
			return false;
		}

		VkCommandBuffer buffers[2] = {};
		VkCommandBufferAllocateInfo alloc_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
		alloc_info.commandPool = frame.command_pool;
		alloc_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
		alloc_info.commandBufferCount = 2;
		res = vkAllocateCommandBuffers(m_device, &alloc_info, buffers);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("CreateCommandBuffers", res, "vkAllocateCommandBuffers failed: ");
			return false;
		}
		frame.upload_command_buffer = buffers[0];
		frame.draw_command_buffer = buffers[1];

		VkFenceCreateInfo fence_info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
		// The fence starts signaled, so a wait on a frame that has not been activated yet returns
		// at once instead of blocking.
		fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
		res = vkCreateFence(m_device, &fence_info, nullptr, &frame.fence);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("CreateCommandBuffers", res, "vkCreateFence failed: ");
			frame.fence = VK_NULL_HANDLE;
			return false;
		}
	}

	ActivateCommandBuffer(0);
	return true;
}

// Nothing here waits for the GPU, so the device must be idle before the call. Callbacks still
// pending are run here, while the device and the allocator they use must still exist.
void VKCommandBuffers::Destroy()
{
	m_spin.Destroy();

	for (CommandFrame& frame : m_frames)
	{
		for (auto& callback : frame.cleanup_resources)
			callback();
		frame.cleanup_resources.clear();

		if (frame.fence != VK_NULL_HANDLE)
			vkDestroyFence(m_device, frame.fence, nullptr);
		if (frame.command_pool != VK_NULL_HANDLE)
		{
			VkCommandBuffer buffers[2] = {frame.upload_command_buffer, frame.draw_command_buffer};
			// Both buffers come from one allocation call, so testing the first tells whether the
			// pair exists.
			if (buffers[0] != VK_NULL_HANDLE)
				vkFreeCommandBuffers(m_device, frame.command_pool, 2, buffers);
			vkDestroyCommandPool(m_device, frame.command_pool, nullptr);
		}
		frame = CommandFrame();
	}
	m_current_command_buffer = VK_NULL_HANDLE;

	if (m_timestamp_query_pool != VK_NULL_HANDLE)
		vkDestroyQueryPool(m_device, m_timestamp_query_pool, nullptr);
	if (m_statistics_query_pool != VK_NULL_HANDLE)
		vkDestroyQueryPool(m_device, m_statistics_query_pool, nullptr);
	if (m_global_descriptor_pool != VK_NULL_HANDLE)
		vkDestroyDescriptorPool(m_device, m_global_descriptor_pool, nullptr);
	m_timestamp_query_pool = VK_NULL_HANDLE;
	m_statistics_query_pool = VK_NULL_HANDLE;
	m_global_descriptor_pool = VK_NULL_HANDLE;
}

// Makes a frame current and ready for recording. The index must not be that of the frame being
// recorded, whose fence has not been submitted and would never signal.
void VKCommandBuffers::ActivateCommandBuffer(uint32_t index)
{
	CommandFrame& frame = m_frames[index];

	// The wait also runs the frame's cleanups and reads its timestamps, which has to happen before
	// the resets below and before its fence counter is replaced.
	if (frame.fence_counter > m_completed_fence_counter)
		WaitForCommandBufferCompletion(index);

	VkResult res = vkResetFences(m_device, 1, &frame.fence);
	if (res != VK_SUCCESS)
		Vulkan::ReportResult("ActivateCommandBuffer", res, "vkResetFences failed: ");

	// This returns both command buffers to their initial state. It is allowed only once the GPU
	// has finished with them, hence the wait above.
	res = vkResetCommandPool(m_device, frame.command_pool, 0);
	if (res != VK_SUCCESS)
		Vulkan::ReportResult("ActivateCommandBuffer", res, "vkResetCommandPool failed: ");

	VkCommandBufferBeginInfo begin_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
	begin_info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	res = vkBeginCommandBuffer(frame.draw_command_buffer, &begin_info);
	const bool begun = (res == VK_SUCCESS);
	if (!begun)
	{
		// A command buffer that cannot be begun must not be recorded into or submitted: the device
		// is treated as lost from here on.
		Vulkan::ReportResult("ActivateCommandBuffer", res, "vkBeginCommandBuffer failed: ");
		m_device_lost = true;
	}

	// Frame timestamps serve GPU timing and, while it is active, the read-back spin's predictor.
	const bool timing = begun && (m_gpu_timing_enabled || m_spin.IsActive());
	if (timing)
	{
		// Queries must be reset before they are written again. Frame 1, for example, resets and
		// uses queries 2 and 3.
		vkCmdResetQueryPool(frame.draw_command_buffer, m_timestamp_query_pool, index * 2, 2);
		vkCmdWriteTimestamp(
			frame.draw_command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool, index * 2);
	}

	// The previous use of this frame ended its statistics query, so its result is collected now,
	// before the query is reset for the new recording.
	if (frame.stats_query_state == PipelineStatsQueryState::Ended)
	{
		frame.stats_query_state = PipelineStatsQueryState::Idle;
		uint64_t values[2] = {};
		res = vkGetQueryPoolResults(m_device, m_statistics_query_pool, index, 1, sizeof(values), values,
			sizeof(uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
		if (res == VK_SUCCESS)
		{
			m_accumulated_statistics[0] += values[0];
			m_accumulated_statistics[1] += values[1];
		}
		else
		{
			Vulkan::ReportResult("ActivateCommandBuffer", res, "vkGetQueryPoolResults failed: ");
		}
	}

	if (begun && m_pipeline_statistics_enabled)
	{
		frame.stats_query_state = PipelineStatsQueryState::Running;
		vkCmdResetQueryPool(frame.draw_command_buffer, m_statistics_query_pool, index, 1);
		vkCmdBeginQuery(frame.draw_command_buffer, m_statistics_query_pool, index, 0);
	}

	// Counters grow by one per activation, so a higher counter means a later frame. From here on
	// the frame counts as pending until m_completed_fence_counter reaches this value.
	frame.fence_counter = m_next_fence_counter++;
	frame.upload_command_buffer_used = false;
	// Remembers whether this frame has a start stamp. If timing is switched on halfway through a
	// frame, no end stamp is written for it and its queries are not read.
	frame.timestamp_written = timing;
	frame.spin_id = -1;
	m_current_frame = index;
	m_current_command_buffer = frame.draw_command_buffer;
	m_commands_recorded = false;

	// The allocator gets the counter after the increment: a frame that took 7 passes 8. The cast
	// keeps the low 32 bits.
	m_allocator.SetCurrentFrameIndex(static_cast<uint32_t>(m_next_fence_counter));
}

// Safe to call more than once per frame, as only a running query is ended. SubmitCommandBuffer()
// calls it because a query has to end in the command buffer that began it.
void VKCommandBuffers::EndPipelineStatsQuery()
{
	CommandFrame& frame = m_frames[m_current_frame];
	if (frame.stats_query_state != PipelineStatsQueryState::Running)
		return;
	frame.stats_query_state = PipelineStatsQueryState::Ended;
	vkCmdEndQuery(frame.draw_command_buffer, m_statistics_query_pool, m_current_frame);
}

// Deferred cleanups count as work even when nothing was recorded, because they run only after
// their frame has been submitted and completed.
bool VKCommandBuffers::HasFrameWork() const
{
	const CommandFrame& frame = m_frames[m_current_frame];
	return m_commands_recorded || frame.upload_command_buffer_used || !frame.cleanup_resources.empty();
}

// Lets the read-back spin see the end of a frame that had nothing to submit. SubmitCommandBuffer()
// makes the same call when its frame is submitted with end_of_frame set.
void VKCommandBuffers::EndFrameWithoutSubmission()
{
	if (m_spin.IsSupported())
		m_spin.EndFrame();
}

void VKCommandBuffers::SubmitCommandBuffer(bool end_of_frame)
{
	// After a loss nothing more is submitted; the frame may not even have been begun.
	if (m_device_lost)
		return;

	const uint32_t index = m_current_frame;
	CommandFrame& frame = m_frames[index];

	// The upload buffer is begun only on demand, and ending one that was never begun would be
	// invalid.
	if (frame.upload_command_buffer_used)
	{
		const VkResult res = vkEndCommandBuffer(frame.upload_command_buffer);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("SubmitCommandBuffer", res, "vkEndCommandBuffer failed: ");
			GSR_FAIL("Failed to end command buffer");
		}
	}

	if ((m_gpu_timing_enabled || m_spin.IsActive()) && frame.timestamp_written)
	{
		vkCmdWriteTimestamp(frame.draw_command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool,
			index * 2 + 1);
	}

	EndPipelineStatsQuery();

	VkResult res = vkEndCommandBuffer(frame.draw_command_buffer);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("SubmitCommandBuffer", res, "vkEndCommandBuffer failed: ");
		GSR_FAIL("Failed to end command buffer");
	}

	// The spin after this submission, from the gap the predictor expects behind it.
	const uint32_t work = m_spin_work;
	// Taken and cleared here so that work noted from now on counts towards the next submission.
	m_spin_work = 0;
	const bool spin_active = m_spin.IsActive();
	uint32_t spin_cycles = 0;
	frame.spin_id = -1;
	if (spin_active)
	{
		// Polling first hands the work times of finished frames to the predictor, so the decision
		// below uses the latest measurements. DecideSpin() also fills in the id under which this
		// frame's own times are reported.
		PollCompletions();
		spin_cycles = m_spin.DecideSpin(work, &frame.spin_id);
	}

	if (end_of_frame && m_spin.IsSupported())
		m_spin.EndFrame();

	// The spin slot of this index may still be busy from its last use and must be free before it
	// is used again. If the wait fails, nothing is submitted.
	if (spin_cycles != 0 && !m_spin.WaitForSpinCompletion(index))
	{
		m_device_lost = true;
		return;
	}
	if (spin_active && m_spin.HasCalibratedTimestamps())
	{
		// Read just before the queue submission, in nanoseconds on the CPU clock.
		// CommandBufferCompleted() pairs it with the GPU's end time shifted to the same clock.
		frame.submit_time = VKReadbackSpin::ToTime32(
			static_cast<double>(HostSys::GetTickCount()) * m_context.GetNsPerCounterTick());
	}

	const VkCommandBuffer buffers[2] = {frame.upload_command_buffer, frame.draw_command_buffer};
	VkSubmitInfo submit_info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
	submit_info.commandBufferCount = frame.upload_command_buffer_used ? 2u : 1u;
	// When uploads exist both buffers go in one submission with the upload buffer first, so the
	// uploads precede the draws in submission order. Otherwise the pointer skips to the draw
	// buffer.
	submit_info.pCommandBuffers = frame.upload_command_buffer_used ? &buffers[0] : &buffers[1];
	const VkSemaphore spin_semaphore = m_spin.GetSemaphore(index);
	// The semaphore is signaled only when a spin command follows. A binary semaphore left signaled
	// must not be signaled again by a later submission.
	if (spin_cycles != 0 && spin_semaphore != VK_NULL_HANDLE)
	{
		submit_info.signalSemaphoreCount = 1;
		submit_info.pSignalSemaphores = &spin_semaphore;
	}
	res = vkQueueSubmit(m_context.GetGraphicsQueue(), 1, &submit_info, frame.fence);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("SubmitCommandBuffer", res, "vkQueueSubmit failed: ");
		m_device_lost = true;
		return;
	}

	if (spin_cycles != 0)
		m_spin.SubmitSpinCommand(index, spin_cycles);
}

void VKCommandBuffers::ExecuteCommandBuffer(CompletionWait wait)
{
	if (m_device_lost)
		return;

	// Kept because ActivateCommandBuffer() moves m_current_frame on, while the waits below concern
	// the frame just submitted.
	const uint32_t frame_index = m_current_frame;
	SubmitCommandBuffer();
	// This can block even with CompletionWait::None, when the next frame in the ring is still
	// running on the GPU.
	ActivateCommandBuffer((frame_index + 1) % NUM_COMMAND_BUFFERS);

	if (wait == CompletionWait::None || m_device_lost)
		return;

	if (m_spin.IsCalibrationRequested())
		m_context.CalibrateSpinTimestamp();

	if (wait == CompletionWait::Spin)
	{
		// Polls without sleeping, trading CPU time for a quicker reaction. An error status also
		// ends the loop and is left for the fence wait below to deal with.
		while (vkGetFenceStatus(m_device, m_frames[frame_index].fence) == VK_NOT_READY)
			Threading::SpinWait();
	}

	// After a spin the fence is normally signaled already, so this returns quickly. It is still
	// needed to run the cleanups and advance the completed counter.
	WaitForFrameAndComplete(frame_index, "WaitForCommandBufferCompletion");
}

void VKCommandBuffers::ExecuteCommandBuffer(CompletionWait wait, const char* reason, ...)
{
	// A longer reason is cut to 511 characters plus the terminator.
	char buf[512];
	va_list ap;
	va_start(ap, reason);
	std::vsnprintf(buf, sizeof(buf), reason, ap);
	va_end(ap);
	Console::Warning("VK: Executing command buffer due to '%s'", buf);

	ExecuteCommandBuffer(wait);
}

void VKCommandBuffers::WaitForCommandBufferCompletion(uint32_t index)
{
	WaitForFrameAndComplete(index, "WaitForCommandBufferCompletion");
}

void VKCommandBuffers::WaitForFrameAndComplete(uint32_t index, const char* origin)
{
	// A lost device signals nothing: a frame that was never submitted would be waited for forever.
	if (m_device_lost)
		return;

	const VkResult res = vkWaitForFences(m_device, 1, &m_frames[index].fence, VK_TRUE, UINT64_MAX);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult(origin, res, "vkWaitForFences failed: ");
		m_device_lost = true;
		return;
	}

	// Every frame submitted before this one has completed too; complete them oldest first.
	const uint64_t now_completed = m_frames[index].fence_counter;
	// The walk starts behind the current frame, at the oldest one, and stops at the first frame
	// newer than the one waited for. Say three frames hold counters 5, 6 and 7, with 7 current and
	// 4 completed: waiting for 6 completes 5, then 6, and sets the completed counter to 6.
	for (uint32_t i = (m_current_frame + 1) % NUM_COMMAND_BUFFERS; i != m_current_frame;
		 i = (i + 1) % NUM_COMMAND_BUFFERS)
	{
		if (m_frames[i].fence_counter > now_completed)
			break;
		// Frames already completed by an earlier poll or wait are skipped, so their callbacks and
		// timings are not handled twice.
		if (m_frames[i].fence_counter > m_completed_fence_counter)
			CommandBufferCompleted(i);
	}
	if (now_completed > m_completed_fence_counter)
		m_completed_fence_counter = now_completed;
}

// Blocks until the submission with this fence counter has finished, and returns at once if it
// already has. The counter must belong to a submitted frame.
void VKCommandBuffers::WaitForSubmission(uint64_t counter)
{
	if (m_completed_fence_counter >= counter)
		return;

	uint32_t index = m_current_frame;
	for (uint32_t i = (m_current_frame + 1) % NUM_COMMAND_BUFFERS; i != m_current_frame;
		 i = (i + 1) % NUM_COMMAND_BUFFERS)
	{
		// The first match from the oldest end is the earliest frame that covers the counter, so no
		// newer frame is waited for needlessly.
		if (m_frames[i].fence_counter >= counter)
		{
			index = i;
			break;
		}
	}

	// The current frame has not been submitted: its fence would never signal.
	GSR_ASSERT_MSG(index != m_current_frame, "Waiting for the frame being recorded");
	if (index == m_current_frame)
		return;

	WaitForFrameAndComplete(index, "WaitForSubmission");
}

// Completes whatever has finished without blocking. SubmitCommandBuffer() uses it before a spin
// decision.
void VKCommandBuffers::PollCompletions()
{
	if (m_device_lost)
		return;

	for (uint32_t i = (m_current_frame + 1) % NUM_COMMAND_BUFFERS; i != m_current_frame;
		 i = (i + 1) % NUM_COMMAND_BUFFERS)
	{
		CommandFrame& frame = m_frames[i];
		if (frame.fence_counter <= m_completed_fence_counter)
			continue;

		const VkResult res = vkGetFenceStatus(m_device, frame.fence);
		// Frames are visited in submission order, so the first one still running ends the search.
		// The completed counter can then never pass a pending frame.
		if (res == VK_NOT_READY)
			break;
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("PollCompletions", res, "vkGetFenceStatus failed: ");
			m_device_lost = true;
			break;
		}

		CommandBufferCompleted(i);
		// Raised only after the frame's callbacks have run, so during a callback its frame does
		// not yet count as completed.
		m_completed_fence_counter = frame.fence_counter;
	}

	m_spin.PollSlots();
}

// Begins the upload buffer at its first use in a frame. The handle belongs to the current frame,
// so fetch it again after a submission. The caller must not end it, as SubmitCommandBuffer() does
// that.
VkCommandBuffer VKCommandBuffers::GetUploadCommandBuffer()
{
	CommandFrame& frame = m_frames[m_current_frame];
	if (!frame.upload_command_buffer_used)
	{
		VkCommandBufferBeginInfo begin_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
		begin_info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		const VkResult res = vkBeginCommandBuffer(frame.upload_command_buffer, &begin_info);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("GetUploadCommandBuffer", res, "vkBeginCommandBuffer failed: ");
			m_device_lost = true;
		}
		// Marked used either way: a lost device submits nothing, so it is never ended.
		frame.upload_command_buffer_used = true;
	}
	return frame.upload_command_buffer;
}

// Must be called once per submission and only after its fence has signaled, since the callbacks
// destroy objects the GPU was using. The callers check the fence counter for this.
void VKCommandBuffers::CommandBufferCompleted(uint32_t index)
{
	CommandFrame& frame = m_frames[index];

	// Callbacks may queue further cleanups on the current frame, never on this one.
	std::vector<std::function<void()>> callbacks = std::move(frame.cleanup_resources);
	// A moved-from vector has no guaranteed content, so it is emptied explicitly before the frame
	// collects new cleanups.
	frame.cleanup_resources.clear();
	for (auto& callback : callbacks)
		callback();

	if ((m_gpu_timing_enabled || frame.spin_id >= 0) && frame.timestamp_written)
	{
		uint64_t timestamps[2] = {};
		// No wait flag is needed: the frame's fence has signaled, so both stamps are already
		// written.
		const VkResult res = vkGetQueryPoolResults(m_device, m_timestamp_query_pool, index * 2, 2,
			sizeof(timestamps), timestamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("CommandBufferCompleted", res, "vkGetQueryPoolResults failed: ");
			return;
		}
		if (timestamps[0] != 0 && m_gpu_timing_enabled)
		{
			// Ticks times nanoseconds per tick, divided by a million, gives milliseconds. At a
			// period of 1 ns, a difference of 2,000,000 ticks adds 2 ms.
			m_accumulated_gpu_time +=
				static_cast<float>(m_timestamp_period * static_cast<double>(timestamps[1] - timestamps[0]) / 1000000.0);
		}

		if (frame.spin_id >= 0)
		{
			// With calibrated clocks the predictor measures from the CPU's submission to the GPU's
			// end, so that a gap is the time from one command buffer finishing to the next one
			// being submitted.
			const double period = m_timestamp_period;
			if (!m_spin.HasCalibratedTimestamps())
			{
				// Without calibration both ends are on the GPU's own clock, so only differences
				// between such times mean anything.
				if (timestamps[0] != 0)
				{
					m_spin.SetWorkTimes(frame.spin_id, VKReadbackSpin::ToTime32(static_cast<double>(timestamps[0]) * period),
						VKReadbackSpin::ToTime32(static_cast<double>(timestamps[1]) * period));
				}
			}
			else if (timestamps[1] != 0)
			{
				// The calibration offset moves the GPU end time onto the CPU clock, which makes it
				// comparable with submit_time.
				m_spin.SetWorkTimes(frame.spin_id, frame.submit_time,
					VKReadbackSpin::ToTime32(static_cast<double>(timestamps[1]) * period + m_context.GetCalibrationOffset()));
			}
		}
	}
}

// The callback is tied to the frame being recorded, so it runs after the GPU has finished all work
// recorded up to now. Use it for objects that recorded commands may still refer to.
void VKCommandBuffers::DeferCleanup(std::function<void()> callback)
{
	m_frames[m_current_frame].cleanup_resources.push_back(std::move(callback));
}

void VKCommandBuffers::DeferBufferDestruction(VkBuffer buffer, VKAllocation* allocation)
{
	// The handle and allocation are captured by value, so the caller can drop its own copies at
	// once. It must not destroy them itself as well.
	DeferCleanup([allocator = &m_allocator, buffer, allocation]() { allocator->DestroyBuffer(buffer, allocation); });
}

void VKCommandBuffers::DeferImageDestruction(VkImage image, VKAllocation* allocation)
{
	DeferCleanup([allocator = &m_allocator, image, allocation]() { allocator->DestroyImage(image, allocation); });
}

void VKCommandBuffers::DeferFramebufferDestruction(VkFramebuffer framebuffer)
{
	DeferCleanup([device = m_device, framebuffer]() { vkDestroyFramebuffer(device, framebuffer, nullptr); });
}

void VKCommandBuffers::DeferImageViewDestruction(VkImageView view)
{
	DeferCleanup([device = m_device, view]() { vkDestroyImageView(device, view, nullptr); });
}

float VKCommandBuffers::GetAndResetAccumulatedGPUTime()
{
	const float value = m_accumulated_gpu_time;
	m_accumulated_gpu_time = 0.0f;
	return value;
}

// Returns vertex and fragment shader invocations, in that order, summed since the last call. A
// frame's share is added when its slot in the ring is activated again, so the newest frames are
// still absent.
std::array<uint64_t, 2> VKCommandBuffers::GetAndResetPipelineStatistics()
{
	const std::array<uint64_t, 2> value = m_accumulated_statistics;
	m_accumulated_statistics = {};
	return value;
}

// Creates a device-local index buffer and fills it through a temporary staging buffer. `fill` is
// called once, before this returns, and may write up to `size` bytes. On success the copy is only
// recorded, so the contents arrive when the current frame executes.
bool VKCommandBuffers::AllocatePreinitializedGPUBuffer(uint32_t size, VkBuffer* out_buffer,
	VKAllocation** out_allocation, const std::function<void(void*)>& fill)
{
	VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.size = size;
	bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
	bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

	VKAllocationCreateInfo aci;
	aci.usage = VKMemoryUsage::CPUOnly;
	aci.mapped = true;

	VkBuffer staging_buffer = VK_NULL_HANDLE;
	VKAllocation* staging_allocation = nullptr;
	VkResult res = m_allocator.CreateBuffer(bci, aci, &staging_buffer, &staging_allocation);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult(
			"AllocatePreinitializedGPUBuffer", res, "vmaCreateBuffer() for CPU expand buffer failed: ");
		return false;
	}

	bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
	aci = VKAllocationCreateInfo();
	aci.usage = VKMemoryUsage::GPUOnly;
	aci.preferred_flags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	res = m_allocator.CreateBuffer(bci, aci, out_buffer, out_allocation);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("AllocatePreinitializedGPUBuffer", res, "vmaCreateBuffer() for expand buffer failed: ");
		// Nothing has been recorded with the staging buffer yet, so it can be destroyed directly
		// instead of being deferred.
		m_allocator.DestroyBuffer(staging_buffer, staging_allocation);
		return false;
	}

	fill(staging_allocation->mapped);
	// Needed where the mapped memory is not host-coherent; without it the GPU might copy stale
	// bytes.
	m_allocator.Flush(staging_allocation, 0, size);

	const VkBufferCopy region = {0, 0, size};
	vkCmdCopyBuffer(GetUploadCommandBuffer(), staging_buffer, *out_buffer, 1, &region);
	// The recorded copy reads the staging buffer when the frame runs on the GPU, so it has to live
	// until that frame completes.
	DeferBufferDestruction(staging_buffer, staging_allocation);
	return true;
}
