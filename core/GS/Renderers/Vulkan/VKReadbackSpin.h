// VKReadbackSpin: keeps the GPU busy after a read-back. A GPU left idle while the CPU waits for a
// download lowers its clocks and then runs the next frames slowly; for the frames after a read-back,
// each submission is followed by a small compute dispatch that busy-loops on the GPU for as many
// cycles as the predicted idle gap after that submission allows. The dispatch runs on the spin queue
// (the graphics queue itself when the GPU offers no other), one slot per command frame, and its
// measured length keeps the cycles-per-nanosecond rate of the predictor current. GS thread only.
#pragma once

#include "core/GS/Renderers/Vulkan/SpinPredictor.h"
#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <array>
#include <cstdint>

class VKContext;
class VKMemoryAllocator;
struct VKAllocation;

class VKReadbackSpin
{
public:
	static constexpr uint32_t NUM_SLOTS = 3; // one per command frame
	// Presented frames that spin after a read-back.
	static constexpr uint32_t SPIN_FRAMES_AFTER_READBACK = 30;
	// Timestamp queries of slot s: begin FIRST_QUERY + 2s, end FIRST_QUERY + 2s + 1.
	static constexpr uint32_t FIRST_QUERY = 6;

	struct Slot
	{
		VkCommandPool command_pool = VK_NULL_HANDLE;
		VkCommandBuffer command_buffer = VK_NULL_HANDLE;
		VkSemaphore semaphore = VK_NULL_HANDLE; // only with a spin queue of its own
		VkFence fence = VK_NULL_HANDLE;
		uint32_t cycles = 0; // of the last dispatch
		bool pending = false; // submitted, timings not read yet
	};

	// The context and allocator must outlive this object.
	VKReadbackSpin(VKContext& context, VKMemoryAllocator& allocator);
	~VKReadbackSpin() = default;

	VKReadbackSpin(const VKReadbackSpin&) = delete;
	VKReadbackSpin& operator=(const VKReadbackSpin&) = delete;

	// Creates the pipeline, buffer, descriptor set and slots when the device offers a spin queue and
	// timestamps (true at once otherwise, with the spin unsupported); false, with what is made so far
	// destroyed, on a failure.
	bool Create(VkDescriptorPool descriptor_pool, VkQueryPool timestamp_pool);
	void Destroy();

	// The source of the spin dispatch.
	static const char* GetShaderSource();

	bool IsSupported() const { return m_supported; }
	bool HasCalibratedTimestamps() const;
	// While frames remain the spin decision and the frame timestamps are active.
	bool IsActive() const { return m_frames_remaining != 0; }
	bool IsCalibrationRequested() const { return m_calibration_requested; }

	// A read-back waited for the GPU: spin for the next frames, and tell the predictor.
	void Arm();

	// The spin after a submission of `work` render passes; its predictor record id in `record_id`.
	uint32_t DecideSpin(uint32_t work, int32_t* record_id);
	// Spin cycles for a predicted idle gap at `rate` cycles per nanosecond: the gap beyond an
	// allowance (400 us, 200 us with calibrated timestamps) when it exceeds that allowance by more
	// than 200 us, and at most 16 ms of cycles.
	static uint32_t GetSpinCycles(double rate, uint32_t predicted, bool calibrated);

	// A frame was presented (or ended without a window).
	void EndFrame();

	// Blocks until the slot's last dispatch has run and reads its timings; false when the wait
	// failed (the device is to be treated as lost).
	bool WaitForSpinCompletion(uint32_t slot);
	// Records and submits a dispatch of `cycles` on the slot. A dispatch that cannot be recorded or
	// submitted is logged and leaves the slot idle, so that nothing later waits for it.
	void SubmitSpinCommand(uint32_t slot, uint32_t cycles);
	// Reads the timings of every pending slot whose dispatch has run, without blocking.
	void PollSlots();

	// The GPU times of a submission, for the predictor.
	void SetWorkTimes(int32_t record_id, uint32_t begin, uint32_t end);

	// A time in nanoseconds as the predictor keeps it: its low 32 bits.
	static uint32_t ToTime32(double nanoseconds);

	// The semaphore the graphics submission of frame `slot` signals; null on a shared queue.
	VkSemaphore GetSemaphore(uint32_t slot) const { return m_slots[slot].semaphore; }
	const Slot& GetSlot(uint32_t slot) const { return m_slots[slot]; }
	const SpinPredictor& GetPredictor() const { return m_predictor; }

	// The one-time warning about missing calibration; true the first time only.
	bool TakeCalibrationWarning();

private:
	bool RecordAndSubmit(uint32_t slot, uint32_t cycles);
	// Consumes the signal of a slot whose dispatch was not submitted (spin queue of its own only).
	void ReleaseSemaphore(uint32_t slot);
	void SpinCommandCompleted(uint32_t slot);

	VKContext& m_context;
	VKMemoryAllocator& m_allocator;
	VkDevice m_device = VK_NULL_HANDLE;
	VkDescriptorPool m_descriptor_pool = VK_NULL_HANDLE;
	VkQueryPool m_timestamp_pool = VK_NULL_HANDLE;

	bool m_supported = false;
	bool m_on_graphics_queue = false;
	bool m_buffer_initialized = false;
	bool m_calibration_requested = false;
	bool m_warned_about_calibration = false;
	uint32_t m_frames_remaining = 0;

	VkDescriptorSetLayout m_set_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_pipeline_layout = VK_NULL_HANDLE;
	VkPipeline m_pipeline = VK_NULL_HANDLE;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	VKAllocation* m_buffer_allocation = nullptr;
	VkDescriptorSet m_descriptor_set = VK_NULL_HANDLE;
	std::array<Slot, NUM_SLOTS> m_slots;

	SpinPredictor m_predictor;
};
