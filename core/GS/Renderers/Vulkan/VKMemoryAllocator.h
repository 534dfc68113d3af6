// VKMemoryAllocator: the device's memory allocator. Every buffer or image gets its own block of
// device memory (there is no sub-allocation), chosen by what the memory is used for; host-visible
// blocks can be mapped persistently and flushed or invalidated over any byte range.
#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <cstdint>
#include <vector>

// What an allocation's memory is for.
enum class VKMemoryUsage : uint8_t
{
	GPUOnly, // device-local preferred, never needs a host mapping
	CPUOnly, // host-visible and host-coherent required (staging)
	CPUToGPU, // host-visible required, device-local preferred (uploads, stream buffers)
	GPUToCPU, // host-visible required, host-cached preferred (read-back)
};

struct VKAllocationCreateInfo
{
	VKMemoryUsage usage = VKMemoryUsage::GPUOnly;
	VkMemoryPropertyFlags required_flags = 0; // on top of those of the usage
	VkMemoryPropertyFlags preferred_flags = 0; // on top of those of the usage
	bool mapped = false; // map persistently at creation; the pointer lives as long as the allocation
	bool dedicated = false; // a dedicated allocation for the buffer or image (Vulkan 1.1)
	bool within_budget = false; // fail with out-of-device-memory rather than exceed the heap's budget
};

// One block of device memory. Owned by the allocator; freed through it.
struct VKAllocation
{
	VkDeviceMemory memory = VK_NULL_HANDLE;
	VkDeviceSize size = 0;
	uint32_t memory_type = 0;
	uint32_t heap = 0;
	VkMemoryPropertyFlags property_flags = 0;
	void* mapped = nullptr; // non-null while mapped (persistently or through Map)
	uint32_t map_count = 0; // Map calls not yet matched by Unmap
	bool persistent_map = false;
	bool dedicated = false;
};

class VKMemoryAllocator
{
public:
	struct CreateInfo
	{
		VkInstance instance = VK_NULL_HANDLE;
		VkPhysicalDevice physical_device = VK_NULL_HANDLE;
		VkDevice device = VK_NULL_HANDLE;
		// Read the heap budgets of VK_EXT_memory_budget (the extension must be enabled).
		bool use_memory_budget = false;
		// Per-heap size limits (VK_WHOLE_SIZE: none); empty or one per memory heap.
		std::vector<VkDeviceSize> heap_size_limits;
	};

	VKMemoryAllocator() = default;
	~VKMemoryAllocator();

	VKMemoryAllocator(const VKMemoryAllocator&) = delete;
	VKMemoryAllocator& operator=(const VKMemoryAllocator&) = delete;

	// Reads the memory properties. The device's functions must be loaded.
	VkResult Create(const CreateInfo& ci);

	// Frees what is still allocated (a leak is a caller's fault, but memory is not lost).
	void Destroy();

	VkDevice GetDevice() const { return m_device; }

	// The frame the device is recording (kept for the statistics of the budget query).
	void SetCurrentFrameIndex(uint32_t index) { m_current_frame_index = index; }
	uint32_t GetCurrentFrameIndex() const { return m_current_frame_index; }

	// Memory type for the requirement bits and allocation info; UINT32_MAX when none fits.
	uint32_t FindMemoryType(uint32_t type_bits, const VKAllocationCreateInfo& aci) const;

	// Raw memory for the given requirements. `dedicated_buffer` / `dedicated_image` (at most one)
	// name the object of a dedicated allocation.
	VkResult AllocateMemory(const VkMemoryRequirements& req, const VKAllocationCreateInfo& aci,
		VKAllocation** out_allocation, VkBuffer dedicated_buffer = VK_NULL_HANDLE,
		VkImage dedicated_image = VK_NULL_HANDLE);
	void FreeMemory(VKAllocation* allocation);

	// Creates the object, allocates memory for it and binds it. On failure nothing is left behind
	// and the outputs are null.
	VkResult CreateBuffer(const VkBufferCreateInfo& bci, const VKAllocationCreateInfo& aci, VkBuffer* out_buffer,
		VKAllocation** out_allocation);
	VkResult CreateImage(const VkImageCreateInfo& ici, const VKAllocationCreateInfo& aci, VkImage* out_image,
		VKAllocation** out_allocation);

	// Destroy the object and free its memory; null handles are ignored.
	void DestroyBuffer(VkBuffer buffer, VKAllocation* allocation);
	void DestroyImage(VkImage image, VKAllocation* allocation);

	// Map is counted: a persistently mapped allocation returns its pointer, others are mapped on the
	// first call and unmapped by the matching last Unmap.
	VkResult Map(VKAllocation* allocation, void** out_pointer);
	void Unmap(VKAllocation* allocation);

	// Make host writes visible to the device / device writes visible to the host over
	// [offset, offset + size) (VK_WHOLE_SIZE: to the end). Nothing to do for host-coherent memory.
	// The range is widened to the device's non-coherent atom and clipped to the allocation.
	VkResult Flush(VKAllocation* allocation, VkDeviceSize offset, VkDeviceSize size);
	VkResult Invalidate(VKAllocation* allocation, VkDeviceSize offset, VkDeviceSize size);

private:
	VkResult FlushOrInvalidate(VKAllocation* allocation, VkDeviceSize offset, VkDeviceSize size, bool flush);
	VkDeviceSize HeapBudgetLocked(uint32_t heap) const;

	VkInstance m_instance = VK_NULL_HANDLE;
	VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
	VkDevice m_device = VK_NULL_HANDLE;
	bool m_use_memory_budget = false;
	VkPhysicalDeviceMemoryProperties m_memory_properties = {};
	VkDeviceSize m_non_coherent_atom_size = 1;
	VkDeviceSize m_heap_limits[VK_MAX_MEMORY_HEAPS] = {};
	VkDeviceSize m_heap_usage[VK_MAX_MEMORY_HEAPS] = {};
	std::vector<VKAllocation*> m_allocations;
	uint32_t m_current_frame_index = 0;
};
