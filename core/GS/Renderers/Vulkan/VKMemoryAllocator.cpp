// VKMemoryAllocator: one device-memory block per buffer or image, picked by usage.

#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <algorithm>
#include <bit>

namespace
{
	// The three masks that FindMemoryType ranks memory types by. A missing required bit rules a
	// type out, while each missing preferred bit and each present not_preferred bit adds one to
	// its cost.
	struct UsageFlags
	{
		VkMemoryPropertyFlags required;
		VkMemoryPropertyFlags preferred;
		VkMemoryPropertyFlags not_preferred;
	};

	// Merges the caller's extra flags with those of the usage, then makes the three masks disjoint
	// so that no bit is counted twice or against itself.
	UsageFlags GetUsageFlags(const VKAllocationCreateInfo& aci)
	{
		UsageFlags f = {aci.required_flags, aci.preferred_flags, 0};
		switch (aci.usage)
		{
			case VKMemoryUsage::GPUOnly:
				f.preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
				// A persistently mapped allocation needs a host-visible type, so host visibility
				// is penalised only when no mapping was asked for.
				if (!aci.mapped)
					f.not_preferred |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
				break;
			case VKMemoryUsage::CPUOnly:
				f.required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
				f.not_preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
				break;
			// Coherence is not demanded here or for GPUToCPU, so the chosen type may be
			// non-coherent and host access then needs Flush or Invalidate.
			case VKMemoryUsage::CPUToGPU:
				f.required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
				f.preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
				break;
			case VKMemoryUsage::GPUToCPU:
				f.required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
				f.preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
				break;
		}
		if (aci.mapped)
			f.required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
		f.preferred &= ~f.required;
		// A bit the caller requires or prefers wins over the usage's dislike of it. With CPUOnly
		// and DEVICE_LOCAL in preferred_flags, having the bit and lacking it would otherwise both
		// cost 1, and the caller's wish would have no effect.
		f.not_preferred &= ~(f.required | f.preferred);
		return f;
	}
} // namespace

VKMemoryAllocator::~VKMemoryAllocator()
{
	Destroy();
}

// Destroys any earlier state before checking the arguments, so a failed Create leaves the
// allocator empty, not with its former device.
VkResult VKMemoryAllocator::Create(const CreateInfo& ci)
{
	Destroy();
	if (ci.device == VK_NULL_HANDLE || ci.physical_device == VK_NULL_HANDLE)
		return VK_ERROR_INITIALIZATION_FAILED;
	if (!ci.heap_size_limits.empty() && ci.heap_size_limits.size() > VK_MAX_MEMORY_HEAPS)
		return VK_ERROR_INITIALIZATION_FAILED;

	m_instance = ci.instance;
	m_physical_device = ci.physical_device;
	m_use_memory_budget = ci.use_memory_budget && vkGetPhysicalDeviceMemoryProperties2;

	vkGetPhysicalDeviceMemoryProperties(m_physical_device, &m_memory_properties);
	VkPhysicalDeviceProperties props = {};
	vkGetPhysicalDeviceProperties(m_physical_device, &props);
	// At least 1, because FlushOrInvalidate takes remainders by this value.
	m_non_coherent_atom_size = std::max<VkDeviceSize>(props.limits.nonCoherentAtomSize, 1);

	for (uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; i++)
	{
		m_heap_limits[i] = VK_WHOLE_SIZE;
		// The counters restart here because Destroy frees the blocks without lowering them.
		m_heap_usage[i] = 0;
	}
	// Heaps beyond the end of the list keep VK_WHOLE_SIZE, which as the largest 64-bit value acts
	// as no limit in the comparisons.
	for (size_t i = 0; i < ci.heap_size_limits.size() && i < m_memory_properties.memoryHeapCount; i++)
		m_heap_limits[i] = ci.heap_size_limits[i];

	// A non-null m_device marks the allocator as created: Destroy and the methods that allocate,
	// create or free return early while it is null.
	m_device = ci.device;
	return VK_SUCCESS;
}

// Frees the blocks but not the buffers or images bound to them, which the allocator doesn't track.
// The VKAllocation pointers held by callers dangle afterwards. A second call does nothing.
void VKMemoryAllocator::Destroy()
{
	if (m_device == VK_NULL_HANDLE)
		return;

	for (VKAllocation* a : m_allocations)
	{
		if (a->mapped)
			vkUnmapMemory(m_device, a->memory);
		vkFreeMemory(m_device, a->memory, nullptr);
		delete a;
	}
	m_allocations.clear();
	m_device = VK_NULL_HANDLE;
	m_physical_device = VK_NULL_HANDLE;
	m_instance = VK_NULL_HANDLE;
}

// The total that this allocator may hold in the heap, not what is left of it; AllocateMemory
// subtracts m_heap_usage itself. The class has no mutex, so callers must serialise their calls.
VkDeviceSize VKMemoryAllocator::HeapBudgetLocked(uint32_t heap) const
{
	VkDeviceSize budget = m_memory_properties.memoryHeaps[heap].size;
	if (m_use_memory_budget)
	{
		VkPhysicalDeviceMemoryBudgetPropertiesEXT mb = {};
		mb.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
		VkPhysicalDeviceMemoryProperties2 mp2 = {};
		mp2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
		mp2.pNext = &mb;
		vkGetPhysicalDeviceMemoryProperties2(m_physical_device, &mp2);
		// The structure starts zeroed, so a heap for which no budget was reported falls back to
		// its full size.
		if (mb.heapBudget[heap] != 0)
		{
			// The driver's budget covers what every process has allocated, this one included; what
			// this allocator holds is part of the driver's usage.
			const VkDeviceSize others = (mb.heapUsage[heap] > m_heap_usage[heap]) ? (mb.heapUsage[heap] - m_heap_usage[heap]) : 0;
			// With a budget of 1000, a reported usage of 700 and 500 held here, 200 belongs to
			// others and 800 is the result.
			budget = (mb.heapBudget[heap] > others) ? (mb.heapBudget[heap] - others) : 0;
		}
	}
	return std::min(budget, m_heap_limits[heap]);
}

// For GPUOnly without a mapping, a type that is only device-local costs 0, one that is also
// host-visible costs 1, and one that is only host-visible costs 2.
uint32_t VKMemoryAllocator::FindMemoryType(uint32_t type_bits, const VKAllocationCreateInfo& aci) const
{
	const UsageFlags f = GetUsageFlags(aci);
	uint32_t best = UINT32_MAX;
	int best_cost = 0;
	for (uint32_t i = 0; i < m_memory_properties.memoryTypeCount; i++)
	{
		if (!(type_bits & (1u << i)))
			continue;
		const VkMemoryPropertyFlags flags = m_memory_properties.memoryTypes[i].propertyFlags;
		if ((flags & f.required) != f.required)
			continue;
		const int cost = std::popcount(f.preferred & ~flags) + std::popcount(f.not_preferred & flags);
		// Strictly less, so the lowest index wins a tie.
		if (best == UINT32_MAX || cost < best_cost)
		{
			best = i;
			best_cost = cost;
		}
	}
	return best;
}

// On success the block is listed in m_allocations and counted in its heap's usage, and FreeMemory
// undoes both. On failure neither is touched and the output stays null.
VkResult VKMemoryAllocator::AllocateMemory(const VkMemoryRequirements& req, const VKAllocationCreateInfo& aci,
	VKAllocation** out_allocation, VkBuffer dedicated_buffer, VkImage dedicated_image)
{
	*out_allocation = nullptr;
	if (m_device == VK_NULL_HANDLE)
		return VK_ERROR_INITIALIZATION_FAILED;

	// Try the fitting types from the best to the worst, as a type whose heap is full or limited
	// should not fail the allocation while another type can still hold it.
	uint32_t type_bits = req.memoryTypeBits;
	VkResult last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
	bool any_type = false;
	for (;;)
	{
		const uint32_t type = FindMemoryType(type_bits, aci);
		if (type == UINT32_MAX)
			break;
		// Dropping the type before trying it makes the next FindMemoryType call return the
		// runner-up, and guarantees that the loop ends.
		type_bits &= ~(1u << type);
		any_type = true;

		const uint32_t heap = m_memory_properties.memoryTypes[type].heapIndex;
		const VkDeviceSize limit = aci.within_budget ? HeapBudgetLocked(heap) : m_heap_limits[heap];
		// The first test keeps the subtraction from wrapping when usage is already above the
		// limit, as a shrinking budget can cause. With a limit of 256 and 200 in use, a request of
		// 64 is turned away since only 56 remain.
		if (m_heap_usage[heap] > limit || req.size > limit - m_heap_usage[heap])
		{
			last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
			continue;
		}

		VkMemoryAllocateInfo ai = {};
		ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
		ai.allocationSize = req.size;
		ai.memoryTypeIndex = type;
		// Declared outside the condition because ai.pNext may point to it until vkAllocateMemory
		// returns.
		VkMemoryDedicatedAllocateInfo dai = {};
		const bool dedicated = aci.dedicated && (dedicated_buffer != VK_NULL_HANDLE || dedicated_image != VK_NULL_HANDLE);
		if (dedicated)
		{
			dai.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
			dai.buffer = dedicated_buffer;
			dai.image = dedicated_image;
			ai.pNext = &dai;
		}

		VkDeviceMemory memory = VK_NULL_HANDLE;
		last = vkAllocateMemory(m_device, &ai, nullptr, &memory);
		if (last != VK_SUCCESS)
		{
			// Only running out of memory is worth a try with another type; other errors end the
			// search.
			if (last == VK_ERROR_OUT_OF_DEVICE_MEMORY || last == VK_ERROR_OUT_OF_HOST_MEMORY)
				continue;
			return last;
		}

		VKAllocation* a = new VKAllocation();
		a->memory = memory;
		a->size = req.size;
		a->memory_type = type;
		a->heap = heap;
		a->property_flags = m_memory_properties.memoryTypes[type].propertyFlags;
		a->dedicated = dedicated;
		if (aci.mapped)
		{
			// The map flag made HOST_VISIBLE a required bit, so this type can be mapped. map_count
			// stays 0: persistent_map is what holds this mapping open.
			last = vkMapMemory(m_device, memory, 0, VK_WHOLE_SIZE, 0, &a->mapped);
			if (last != VK_SUCCESS)
			{
				vkFreeMemory(m_device, memory, nullptr);
				delete a;
				return last;
			}
			a->persistent_map = true;
		}

		m_heap_usage[heap] += req.size;
		m_allocations.push_back(a);
		*out_allocation = a;
		return VK_SUCCESS;
	}

	// Tells a request that no memory type can serve from one whose fitting types were all full,
	// over their limit or refused by the driver.
	return any_type ? last : VK_ERROR_FEATURE_NOT_PRESENT;
}

void VKMemoryAllocator::FreeMemory(VKAllocation* allocation)
{
	if (!allocation || m_device == VK_NULL_HANDLE)
		return;

	// The pointer is only compared until it is found in the list, so an unknown one is ignored
	// without being read.
	const auto it = std::find(m_allocations.begin(), m_allocations.end(), allocation);
	if (it == m_allocations.end())
		return;
	m_allocations.erase(it);

	if (allocation->mapped)
		vkUnmapMemory(m_device, allocation->memory);
	vkFreeMemory(m_device, allocation->memory, nullptr);
	m_heap_usage[allocation->heap] -= allocation->size;
	delete allocation;
}

VkResult VKMemoryAllocator::CreateBuffer(const VkBufferCreateInfo& bci, const VKAllocationCreateInfo& aci,
	VkBuffer* out_buffer, VKAllocation** out_allocation)
{
	*out_buffer = VK_NULL_HANDLE;
	*out_allocation = nullptr;
	if (m_device == VK_NULL_HANDLE)
		return VK_ERROR_INITIALIZATION_FAILED;

	VkBuffer buffer = VK_NULL_HANDLE;
	VkResult res = vkCreateBuffer(m_device, &bci, nullptr, &buffer);
	if (res != VK_SUCCESS)
		return res;

	VkMemoryRequirements req = {};
	vkGetBufferMemoryRequirements(m_device, buffer, &req);

	VKAllocation* a = nullptr;
	res = AllocateMemory(req, aci, &a, buffer, VK_NULL_HANDLE);
	if (res == VK_SUCCESS)
	{
		// Offset 0 of a block of its own meets whatever alignment the requirements ask for, which
		// is why req.alignment is not used.
		res = vkBindBufferMemory(m_device, buffer, a->memory, 0);
		if (res != VK_SUCCESS)
			FreeMemory(a);
	}
	// Reached by a failed allocation and a failed bind alike; in the second case the memory has
	// already been given back.
	if (res != VK_SUCCESS)
	{
		vkDestroyBuffer(m_device, buffer, nullptr);
		return res;
	}

	*out_buffer = buffer;
	*out_allocation = a;
	return VK_SUCCESS;
}

VkResult VKMemoryAllocator::CreateImage(const VkImageCreateInfo& ici, const VKAllocationCreateInfo& aci,
	VkImage* out_image, VKAllocation** out_allocation)
{
	*out_image = VK_NULL_HANDLE;
	*out_allocation = nullptr;
	if (m_device == VK_NULL_HANDLE)
		return VK_ERROR_INITIALIZATION_FAILED;

	VkImage image = VK_NULL_HANDLE;
	VkResult res = vkCreateImage(m_device, &ici, nullptr, &image);
	if (res != VK_SUCCESS)
		return res;

	VkMemoryRequirements req = {};
	vkGetImageMemoryRequirements(m_device, image, &req);

	VKAllocation* a = nullptr;
	// The image goes in the last parameter and the buffer stays null, as a dedicated allocation
	// names one object at most.
	res = AllocateMemory(req, aci, &a, VK_NULL_HANDLE, image);
	if (res == VK_SUCCESS)
	{
		res = vkBindImageMemory(m_device, image, a->memory, 0);
		if (res != VK_SUCCESS)
			FreeMemory(a);
	}
	if (res != VK_SUCCESS)
	{
		vkDestroyImage(m_device, image, nullptr);
		return res;
	}

	*out_image = image;
	*out_allocation = a;
	return VK_SUCCESS;
}

void VKMemoryAllocator::DestroyBuffer(VkBuffer buffer, VKAllocation* allocation)
{
	if (m_device == VK_NULL_HANDLE)
		return;
	if (buffer != VK_NULL_HANDLE)
		vkDestroyBuffer(m_device, buffer, nullptr);
	// Runs even for a null buffer, so an allocation without an object can be released this way
	// too.
	FreeMemory(allocation);
}

void VKMemoryAllocator::DestroyImage(VkImage image, VKAllocation* allocation)
{
	if (m_device == VK_NULL_HANDLE)
		return;
	if (image != VK_NULL_HANDLE)
		vkDestroyImage(m_device, image, nullptr);
	FreeMemory(allocation);
}

// The allocation must not be null. Each successful call needs one Unmap, also for persistently
// mapped memory, where only the count changes.
VkResult VKMemoryAllocator::Map(VKAllocation* allocation, void** out_pointer)
{
	*out_pointer = nullptr;
	if (!(allocation->property_flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
		return VK_ERROR_MEMORY_MAP_FAILED;

	if (!allocation->mapped)
	{
		const VkResult res = vkMapMemory(m_device, allocation->memory, 0, VK_WHOLE_SIZE, 0, &allocation->mapped);
		if (res != VK_SUCCESS)
		{
			// A non-null pointer is taken as proof of a live mapping, so it must be null after a
			// failure.
			allocation->mapped = nullptr;
			return res;
		}
	}

	allocation->map_count++;
	*out_pointer = allocation->mapped;
	return VK_SUCCESS;
}

void VKMemoryAllocator::Unmap(VKAllocation* allocation)
{
	// Keeps a surplus Unmap from wrapping the unsigned count.
	if (allocation->map_count == 0)
		return;

	allocation->map_count--;
	if (allocation->map_count == 0 && !allocation->persistent_map)
	{
		vkUnmapMemory(m_device, allocation->memory);
		allocation->mapped = nullptr;
	}
}

VkResult VKMemoryAllocator::Flush(VKAllocation* allocation, VkDeviceSize offset, VkDeviceSize size)
{
	return FlushOrInvalidate(allocation, offset, size, true);
}

VkResult VKMemoryAllocator::Invalidate(VKAllocation* allocation, VkDeviceSize offset, VkDeviceSize size)
{
	return FlushOrInvalidate(allocation, offset, size, false);
}

// Null allocations, empty ranges and offsets past the end count as success with nothing done, as
// does coherent memory.
VkResult VKMemoryAllocator::FlushOrInvalidate(VKAllocation* allocation, VkDeviceSize offset, VkDeviceSize size, bool flush)
{
	if (!allocation || size == 0 || offset >= allocation->size ||
		(allocation->property_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
	{
		return VK_SUCCESS;
	}

	// The memory must be mapped for the range operations; map it for the time of the call if not.
	const bool was_mapped = (allocation->mapped != nullptr);
	if (!was_mapped)
	{
		void* ptr;
		const VkResult res = Map(allocation, &ptr);
		if (res != VK_SUCCESS)
			return res;
	}

	// Widen to whole atoms; a range that reaches the end of the block goes to VK_WHOLE_SIZE, which
	// is valid even when the block's size is not a multiple of the atom.
	const VkDeviceSize atom = m_non_coherent_atom_size;
	// Comparing with the remaining size avoids overflow in offset + size; the check above ensured
	// that offset lies below the block's size.
	const VkDeviceSize end = (size == VK_WHOLE_SIZE || size >= allocation->size - offset) ? allocation->size : (offset + size);
	VkMappedMemoryRange range = {};
	range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
	range.memory = allocation->memory;
	range.offset = offset - (offset % atom);
	// With an atom of 64 and a block of 1024, offset 100 and size 50 give the range 64 to 192. In
	// a block of 1000, an end of 990 rounds up to 1024, past the block, so VK_WHOLE_SIZE is used.
	const VkDeviceSize aligned_end = (end % atom) ? (end + (atom - end % atom)) : end;
	range.size = (aligned_end >= allocation->size) ? VK_WHOLE_SIZE : (aligned_end - range.offset);

	const VkResult res = flush ? vkFlushMappedMemoryRanges(m_device, 1, &range) :
								 vkInvalidateMappedMemoryRanges(m_device, 1, &range);

	// Balances the Map above, which brings the count back to 0 and removes the temporary mapping.
	if (!was_mapped)
		Unmap(allocation);
	return res;
}
