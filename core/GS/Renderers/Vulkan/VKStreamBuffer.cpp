/*
 * Hands out space in one mapped Vulkan buffer as a ring. A caller reserves room, writes at the
 * current host pointer, then commits the bytes it wrote, in that order. Commit records the write
 * offset under the current frame's fence counter, and ReserveMemory uses the completed counter to
 * move the GPU position up to the last finished frame. Equal write offset and GPU position mean an
 * empty ring, so a write that comes round behind the GPU position stops at least one byte short of
 * it. When no room is free, the reservation waits for an older submitted frame.
 */
#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/GS/Renderers/Vulkan/VKCommandBuffers.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

namespace
{
	uint32_t AlignUp(uint32_t value, uint32_t alignment)
	{
		// Alignments 0 and 1 both mean none; this also keeps zero out of the division.
		if (alignment <= 1)
			return value;
		// Division rather than a bit mask, so the alignment need not be a power of two: 50 aligned
		// to 20 is 69 / 20 * 20 = 60.
		return static_cast<uint32_t>((static_cast<uint64_t>(value) + alignment - 1) / alignment * alignment);
	}
} // namespace

VKStreamBuffer::VKStreamBuffer(VKCommandBuffers& command_buffers)
	: m_command_buffers(command_buffers)
{
}

VKStreamBuffer::~VKStreamBuffer()
{
	if (m_buffer != VK_NULL_HANDLE)
		Destroy(true);
}

bool VKStreamBuffer::Create(VkBufferUsageFlags usage, uint32_t size)
{
	VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.size = size;
	bci.usage = usage;
	bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

	VKAllocationCreateInfo aci;
	aci.usage = VKMemoryUsage::CPUToGPU;
	aci.preferred_flags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
	aci.mapped = true;

	VkBuffer new_buffer = VK_NULL_HANDLE;
	VKAllocation* new_allocation = nullptr;
	const VkResult res = m_command_buffers.GetAllocator().CreateBuffer(bci, aci, &new_buffer, &new_allocation);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("Create", res, "vkCreateBuffer failed: ");
		return false;
	}

	// Destroy resets the fields, so it must run before the new buffer's values are stored.
	if (m_buffer != VK_NULL_HANDLE)
		Destroy(true);

	m_size = size;
	m_current_offset = 0;
	m_current_space = size;
	m_current_gpu_position = 0;
	m_tracked_fences.clear();

	m_allocation = new_allocation;
	m_buffer = new_buffer;
	m_host_pointer = static_cast<uint8_t*>(new_allocation->mapped);
	return true;
}

void VKStreamBuffer::Destroy(bool defer)
{
	if (m_buffer != VK_NULL_HANDLE)
	{
		if (defer)
			m_command_buffers.DeferBufferDestruction(m_buffer, m_allocation);
		else
			m_command_buffers.GetAllocator().DestroyBuffer(m_buffer, m_allocation);
	}

	// With a size of zero, a later request for one byte or more fails the size check in
	// ReserveMemory.
	m_size = 0;
	m_current_offset = 0;
	m_current_space = 0;
	m_current_gpu_position = 0;
	m_tracked_fences.clear();
	m_allocation = nullptr;
	m_buffer = VK_NULL_HANDLE;
	m_host_pointer = nullptr;
}

bool VKStreamBuffer::ReserveMemory(uint32_t num_bytes, uint32_t alignment)
{
	// Room for the bytes plus the worst-case alignment padding (64-bit: no wrap for huge requests).
	const uint64_t required64 = static_cast<uint64_t>(num_bytes) + alignment;
	// The padding counts even if none turns out to be needed: a 1000-byte buffer refuses 990 bytes
	// at alignment 16, as 1006 exceeds it.
	if (required64 > m_size)
	{
		Console::Error("Attempting to allocate %u bytes from a %u byte stream buffer", num_bytes, m_size);
		GSR_FAIL("Stream buffer overflow");
		return false;
	}
	const uint32_t required = static_cast<uint32_t>(required64);

	UpdateGPUPosition();

	// Free space is the tail and the head.
	if (m_current_offset >= m_current_gpu_position)
	{
		const uint32_t remaining = m_size - m_current_offset;
		if (required <= remaining)
		{
			// Padding is at most alignment - 1 bytes, which the test above has already counted, so
			// the request still fits after the move.
			m_current_offset = AlignUp(m_current_offset, alignment);
			m_current_space = m_size - m_current_offset;
			return true;
		}

		// Wrap around, leaving one byte before the GPU position so that offset == position stays
		// the empty state.
		if (required < m_current_gpu_position)
		{
			// Offset 0 suits any alignment. With size 1000, offset 900 and GPU position 400, a
			// need of 216 exceeds the tail of 100 but is below 400, so writing restarts at 0 with
			// 399 bytes of space.
			m_current_offset = 0;
			m_current_space = m_current_gpu_position - 1;
			return true;
		}
	}

	// Free space is between the write offset and the GPU position.
	if (m_current_offset < m_current_gpu_position)
	{
		const uint32_t remaining = m_current_gpu_position - m_current_offset;
		// Strictly less, so the write offset cannot catch up with the GPU position and look like
		// an empty ring.
		if (required < remaining)
		{
			m_current_offset = AlignUp(m_current_offset, alignment);
			m_current_space = m_current_gpu_position - 1 - m_current_offset;
			return true;
		}
	}

	if (!WaitForClearSpace(required))
		return false;

	// The wait may leave the offset unaligned. The padding was part of the size waited for, so
	// taking it off the space still leaves room for the bytes.
	const uint32_t aligned = AlignUp(m_current_offset, alignment);
	m_current_space -= aligned - m_current_offset;
	m_current_offset = aligned;
	return true;
}

void VKStreamBuffer::Commit(uint32_t final_num_bytes)
{
	GSR_ASSERT_MSG(final_num_bytes <= m_current_space, "Committing more than was reserved");
	// Keeps the offset inside the reserved space even if the assertion above does not stop the
	// program.
	if (final_num_bytes > m_current_space)
		final_num_bytes = m_current_space;

	// Coherent memory is only preferred at creation, so the written range is flushed. This must
	// come before the offset moves, because the range starts there.
	m_command_buffers.GetAllocator().Flush(m_allocation, m_current_offset, final_num_bytes);
	m_current_offset += final_num_bytes;
	m_current_space -= final_num_bytes;
	UpdateCurrentFencePosition();
}

void VKStreamBuffer::UpdateCurrentFencePosition()
{
	// One entry per frame: later writes of the same frame move its end.
	const uint64_t counter = m_command_buffers.GetCurrentFenceCounter();
	if (!m_tracked_fences.empty() && m_tracked_fences.back().first == counter)
	{
		m_tracked_fences.back().second = m_current_offset;
		return;
	}
	m_tracked_fences.emplace_back(counter, m_current_offset);
}

void VKStreamBuffer::UpdateGPUPosition()
{
	const uint64_t completed = m_command_buffers.GetCompletedFenceCounter();
	bool popped = false;
	// Entries are oldest first, so the last one popped gives the position. With (5, 100), (6,
	// 300), (7, 500) and 6 completed, the position becomes 300 and frame 7 stays queued.
	while (!m_tracked_fences.empty() && m_tracked_fences.front().first <= completed)
	{
		m_current_gpu_position = m_tracked_fences.front().second;
		m_tracked_fences.pop_front();
		popped = true;
	}

	// The GPU has caught up with every write: start again at the beginning.
	if (popped && m_current_offset == m_current_gpu_position)
	{
		m_current_offset = 0;
		m_current_gpu_position = 0;
		m_current_space = m_size;
	}
}

bool VKStreamBuffer::WaitForClearSpace(uint32_t num_bytes)
{
	// The new state is kept in locals until the wait has succeeded, so a false return leaves the
	// ring as it was.
	uint32_t new_offset = 0;
	uint32_t new_space = 0;
	uint32_t new_gpu_position = 0;

	auto chosen = m_tracked_fences.end();
	for (auto iter = m_tracked_fences.begin(); iter != m_tracked_fences.end(); ++iter)
	{
		const uint32_t pos = iter->second;
		if (pos == m_current_offset)
		{
			// Empty once this frame has completed.
			new_offset = 0;
			new_space = m_size;
			new_gpu_position = 0;
			chosen = iter;
			break;
		}

		if (m_size - m_current_offset < num_bytes)
		{
			// The tail is too short: wrap to the head, or use the gap ahead of the write offset.
			if (pos < m_current_offset && num_bytes < pos)
			{
				// With size 1000, offset 900 and a need of 200, the tail of 100 is too short; an
				// entry ending at 300 gives offset 0 and 299 bytes of space.
				new_offset = 0;
				new_space = pos - 1;
				new_gpu_position = pos;
				chosen = iter;
				break;
			}
			if (pos > m_current_offset && num_bytes < pos - m_current_offset)
			{
				new_offset = m_current_offset;
				new_space = pos - m_current_offset - 1;
				new_gpu_position = pos;
				chosen = iter;
				break;
			}
		}
		else
		{
			if (pos < m_current_offset)
			{
				// The frame ends behind the write offset, so once it is done the whole tail is
				// free.
				new_offset = m_current_offset;
				new_space = m_size - m_current_offset;
				new_gpu_position = pos;
				chosen = iter;
				break;
			}
			if (pos > m_current_offset && num_bytes < pos - m_current_offset)
			{
				new_offset = m_current_offset;
				new_space = pos - m_current_offset - 1;
				new_gpu_position = pos;
				chosen = iter;
				break;
			}
		}
	}

	if (chosen == m_tracked_fences.end())
		return false;

	// The frame being recorded has not been submitted; its fence cannot be waited for.
	if (chosen->first == m_command_buffers.GetCurrentFenceCounter())
		return false;

	m_command_buffers.WaitForSubmission(chosen->first);
	if (m_command_buffers.IsDeviceLost())
		return false;

	// Compares with the old write offset, so it must come before the assignments below. Equality
	// means the chosen frame ended at the last write, and nothing stays in use.
	if (m_current_offset == chosen->second)
		m_tracked_fences.clear();
	else
		m_tracked_fences.erase(m_tracked_fences.begin(), chosen + 1);

	m_current_offset = new_offset;
	m_current_space = new_space;
	m_current_gpu_position = new_gpu_position;
	return true;
}
