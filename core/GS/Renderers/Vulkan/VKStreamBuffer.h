// VKStreamBuffer: a ring buffer in persistently mapped host-visible memory. The CPU writes at a
// moving offset and the GPU reads behind it; each written region is tagged with the fence counter
// of the command frame that uses it, and space is reused only once that frame has completed.
#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <cstdint>
#include <deque>
#include <utility>

class VKCommandBuffers;
struct VKAllocation;

class VKStreamBuffer
{
public:
	// The command frames (and their allocator) must outlive the buffer.
	explicit VKStreamBuffer(VKCommandBuffers& command_buffers);
	~VKStreamBuffer();

	VKStreamBuffer(const VKStreamBuffer&) = delete;
	VKStreamBuffer& operator=(const VKStreamBuffer&) = delete;

	// Creates the buffer; an existing one is released deferred. False (the old buffer kept) on failure.
	bool Create(VkBufferUsageFlags usage, uint32_t size);

	// Releases the buffer, after the current frame has completed when `defer` is set, else at once.
	void Destroy(bool defer);

	// Makes room for `num_bytes` at an offset aligned to `alignment`. False when no room can be made
	// without waiting for the frame being recorded (submit it and retry), or the request exceeds the
	// buffer.
	bool ReserveMemory(uint32_t num_bytes, uint32_t alignment);

	// Publishes `final_num_bytes` written at the current offset (at most what was reserved).
	void Commit(uint32_t final_num_bytes);

	bool IsValid() const { return m_buffer != VK_NULL_HANDLE; }
	VkBuffer GetBuffer() const { return m_buffer; }
	const VkBuffer* GetBufferPtr() const { return &m_buffer; }
	uint32_t GetCurrentSize() const { return m_size; }
	uint32_t GetCurrentOffset() const { return m_current_offset; }
	uint8_t* GetCurrentHostPointer() const { return m_host_pointer + m_current_offset; }

private:
	void UpdateCurrentFencePosition();
	void UpdateGPUPosition();
	// Waits for the oldest submitted frame whose completion frees `num_bytes`.
	bool WaitForClearSpace(uint32_t num_bytes);

	VKCommandBuffers& m_command_buffers;

	uint32_t m_size = 0;
	uint32_t m_current_offset = 0;
	uint32_t m_current_space = 0;
	uint32_t m_current_gpu_position = 0;

	VKAllocation* m_allocation = nullptr;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	uint8_t* m_host_pointer = nullptr;

	// (fence counter, offset reached by that frame's writes), oldest first.
	std::deque<std::pair<uint64_t, uint32_t>> m_tracked_fences;
};
