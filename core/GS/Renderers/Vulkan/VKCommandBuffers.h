// VKCommandBuffers: the three command frames that GPU work is recorded into in turn, their
// submission and completion tracked by a 64-bit fence counter, the explicit flushes, the
// deferred-destruction queue, and the global descriptor and query pools.
#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"
#include "core/GS/Renderers/Vulkan/VKReadbackSpin.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class VKContext;
class VKMemoryAllocator;
struct VKAllocation;

class VKCommandBuffers
{
public:
	static constexpr uint32_t NUM_COMMAND_BUFFERS = 3;

	// How an explicit execution waits for the submitted frame.
	enum class CompletionWait : uint8_t
	{
		None = 0, // submit only
		Sleep = 1, // submit and wait on the fence
		Spin = 2, // submit, poll the fence until it is no longer not-ready, then wait on it
	};

	enum class PipelineStatsQueryState : uint8_t
	{
		Idle = 0,
		Running = 1,
		Ended = 2,
	};

	struct CommandFrame
	{
		VkCommandPool command_pool = VK_NULL_HANDLE;
		VkCommandBuffer upload_command_buffer = VK_NULL_HANDLE;
		VkCommandBuffer draw_command_buffer = VK_NULL_HANDLE;
		VkFence fence = VK_NULL_HANDLE;
		uint64_t fence_counter = 0;
		int32_t spin_id = -1;
		uint32_t submit_time = 0;
		bool upload_command_buffer_used = false;
		bool timestamp_written = false;
		PipelineStatsQueryState stats_query_state = PipelineStatsQueryState::Idle;
		std::vector<std::function<void()>> cleanup_resources;
	};

	// Sizes of the global pools.
	static constexpr uint32_t MAX_DESCRIPTOR_SETS = 1024;
	static constexpr uint32_t NUM_TIMESTAMP_QUERIES = 12;

	// The context and the allocator must outlive this object; the context holds a device.
	VKCommandBuffers(VKContext& context, VKMemoryAllocator& allocator);
	~VKCommandBuffers();

	VKCommandBuffers(const VKCommandBuffers&) = delete;
	VKCommandBuffers& operator=(const VKCommandBuffers&) = delete;

	// The descriptor pool and the optional query pools. Only the descriptor pool is required: a query
	// pool that cannot be created switches its feature off.
	bool CreateGlobalDescriptorPool();

	// The three frames (pool, upload and draw command buffers, signalled fence each), then frame 0
	// is activated.
	bool CreateCommandBuffers();

	// Runs every pending cleanup, then destroys the frames and the pools. The caller has waited for
	// the device to go idle.
	void Destroy();

	// Makes frame `index` current, waiting for its previous submission first.
	void ActivateCommandBuffer(uint32_t index);

	// Ends and submits the current frame. The caller activates (current + 1) mod 3 next.
	// `end_of_frame`: the submission ends a presented frame (or a frame without a window), which
	// advances the read-back spin by one frame.
	void SubmitCommandBuffer(bool end_of_frame = false);

	// Ends the current frame's pipeline-statistics query when it runs (a present must not fall
	// inside it); the submission would end it otherwise.
	void EndPipelineStatsQuery();

	// The current frame holds work for the GPU: commands recorded since its activation (the device
	// marks them), an upload, or resources waiting for the frame's completion to be released.
	bool HasFrameWork() const;
	void MarkCommandsRecorded() { m_commands_recorded = true; }

	// Ends a frame that holds no work without submitting it: it stays current and goes on
	// collecting the next frame's commands. The read-back spin still counts the frame.
	void EndFrameWithoutSubmission();

	// Submits the current frame, activates the next and waits as asked (recalibrating the spin's
	// clocks first when asked to). Nothing happens once the device is lost. The variant with a reason
	// logs it first.
	void ExecuteCommandBuffer(CompletionWait wait);
	void ExecuteCommandBuffer(CompletionWait wait, const char* reason, ...) __attribute__((format(printf, 3, 4)));

	// Blocks until frame `index` has executed; completes every frame up to it.
	void WaitForCommandBufferCompletion(uint32_t index);

	// Blocks until the submission with that counter has completed. Never the current frame's counter.
	void WaitForSubmission(uint64_t counter);

	// Completes, without blocking and in submission order, every submitted frame whose fence has
	// signalled, stopping at the first that has not; then reads the spin dispatches that have run.
	void PollCompletions();

	// The current frame's upload command buffer, begun on first use in the frame.
	VkCommandBuffer GetUploadCommandBuffer();

	// Queue a callback on the current frame, run once that frame has completed.
	void DeferCleanup(std::function<void()> callback);
	void DeferBufferDestruction(VkBuffer buffer, VKAllocation* allocation);
	void DeferImageDestruction(VkImage image, VKAllocation* allocation);
	void DeferFramebufferDestruction(VkFramebuffer framebuffer);
	void DeferImageViewDestruction(VkImageView view);

	// A device-local buffer (transfer destination and index usage) whose contents `fill` writes
	// through a staging buffer; the copy is recorded into the upload command buffer.
	bool AllocatePreinitializedGPUBuffer(uint32_t size, VkBuffer* out_buffer, VKAllocation** out_allocation,
		const std::function<void(void*)>& fill);

	void SetGPUTimingEnabled(bool enabled) { m_gpu_timing_enabled = enabled && m_timestamps_supported; }
	void SetPipelineStatisticsEnabled(bool enabled)
	{
		m_pipeline_statistics_enabled = enabled && m_pipeline_statistics_supported;
	}
	// Accumulated GPU time in milliseconds since the last call, which resets it.
	float GetAndResetAccumulatedGPUTime();
	// Accumulated vertex- and fragment-shader invocations since the last call, which resets them.
	std::array<uint64_t, 2> GetAndResetPipelineStatistics();

	VKMemoryAllocator& GetAllocator() const { return m_allocator; }
	// Once the device is lost the current command buffer may never have been begun: recorders check
	// IsDeviceLost() before recording, and nothing is submitted any more.
	VkCommandBuffer GetCurrentCommandBuffer() const { return m_current_command_buffer; }
	uint32_t GetCurrentFrameIndex() const { return m_current_frame; }
	uint64_t GetCurrentFenceCounter() const { return m_frames[m_current_frame].fence_counter; }
	uint64_t GetCompletedFenceCounter() const { return m_completed_fence_counter; }
	bool IsDeviceLost() const { return m_device_lost; }
	bool AreTimestampsSupported() const { return m_timestamps_supported; }
	bool ArePipelineStatisticsSupported() const { return m_pipeline_statistics_supported; }
	VkDescriptorPool GetGlobalDescriptorPool() const { return m_global_descriptor_pool; }
	const CommandFrame& GetFrame(uint32_t index) const { return m_frames[index]; }

	// The read-back spin (after CreateGlobalDescriptorPool, which makes the pool it is timed with).
	bool CreateReadbackSpin() { return m_spin.Create(m_global_descriptor_pool, m_timestamp_query_pool); }
	void DestroyReadbackSpin() { m_spin.Destroy(); }
	VKReadbackSpin& GetReadbackSpin() { return m_spin; }
	const VKReadbackSpin& GetReadbackSpin() const { return m_spin; }
	// The work of the frame being recorded, in render passes, as the spin predictor measures it;
	// taken (and reset) by the next submission.
	void SetSpinWork(uint32_t render_passes) { m_spin_work = render_passes; }

private:
	void CommandBufferCompleted(uint32_t index);
	// Waits on the fence of `index` and completes frames up to it (the shared tail of the waits).
	void WaitForFrameAndComplete(uint32_t index, const char* origin);

	VKContext& m_context;
	VKMemoryAllocator& m_allocator;
	VkDevice m_device = VK_NULL_HANDLE;

	std::array<CommandFrame, NUM_COMMAND_BUFFERS> m_frames;
	VkCommandBuffer m_current_command_buffer = VK_NULL_HANDLE;
	uint32_t m_current_frame = 0;
	bool m_commands_recorded = false;
	uint64_t m_next_fence_counter = 1;
	uint64_t m_completed_fence_counter = 0;
	bool m_device_lost = false;

	VkDescriptorPool m_global_descriptor_pool = VK_NULL_HANDLE;
	VkQueryPool m_timestamp_query_pool = VK_NULL_HANDLE;
	VkQueryPool m_statistics_query_pool = VK_NULL_HANDLE;

	bool m_timestamps_supported = false;
	bool m_gpu_timing_enabled = false;
	bool m_pipeline_statistics_supported = false;
	bool m_pipeline_statistics_enabled = false;
	float m_accumulated_gpu_time = 0.0f;
	std::array<uint64_t, 2> m_accumulated_statistics = {};
	double m_timestamp_period = 0.0;

	VKReadbackSpin m_spin;
	uint32_t m_spin_work = 0;
};
