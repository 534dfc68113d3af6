#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestDevice.h"

#include <cstring>
#include <vector>

namespace
{
	class VKMemoryAllocatorTest : public VKTestDevice
	{
	protected:
		void SetUp() override
		{
			VKTestDevice::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			VKMemoryAllocator::CreateInfo ci;
			ci.instance = m_context->GetInstance();
			ci.physical_device = m_context->GetPhysicalDevice();
			ci.device = m_device;
			ASSERT_EQ(m_allocator.Create(ci), VK_SUCCESS);
		}

		void TearDown() override
		{
			m_allocator.Destroy();
			VKTestDevice::TearDown();
		}

		static VkBufferCreateInfo BufferInfo(VkDeviceSize size, VkBufferUsageFlags usage)
		{
			VkBufferCreateInfo bci = {};
			bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
			bci.size = size;
			bci.usage = usage;
			bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
			return bci;
		}

		static VkImageCreateInfo ImageInfo(uint32_t width, uint32_t height)
		{
			VkImageCreateInfo ici = {};
			ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
			ici.imageType = VK_IMAGE_TYPE_2D;
			ici.format = VK_FORMAT_R8G8B8A8_UNORM;
			ici.extent = {width, height, 1};
			ici.mipLevels = 1;
			ici.arrayLayers = 1;
			ici.samples = VK_SAMPLE_COUNT_1_BIT;
			ici.tiling = VK_IMAGE_TILING_OPTIMAL;
			ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
			ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
			return ici;
		}

		// Records a copy of `size` bytes between buffers and waits for it on the graphics queue.
		void CopyOnGPU(VkBuffer src, VkBuffer dst, VkDeviceSize size)
		{
			VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
				m_context->GetGraphicsQueueFamilyIndex()};
			VkCommandPool pool = VK_NULL_HANDLE;
			ASSERT_EQ(vkCreateCommandPool(m_device, &pci, nullptr, &pool), VK_SUCCESS);
			VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
				VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
			VkCommandBuffer cb = VK_NULL_HANDLE;
			ASSERT_EQ(vkAllocateCommandBuffers(m_device, &ai, &cb), VK_SUCCESS);
			VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
				VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
			ASSERT_EQ(vkBeginCommandBuffer(cb, &bi), VK_SUCCESS);
			const VkBufferCopy region = {0, 0, size};
			vkCmdCopyBuffer(cb, src, dst, 1, &region);
			const VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
				VK_ACCESS_HOST_READ_BIT};
			vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
				nullptr, 0, nullptr);
			ASSERT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
			VkSubmitInfo si = {};
			si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
			si.commandBufferCount = 1;
			si.pCommandBuffers = &cb;
			ASSERT_EQ(vkQueueSubmit(m_context->GetGraphicsQueue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
			ASSERT_EQ(vkQueueWaitIdle(m_context->GetGraphicsQueue()), VK_SUCCESS);
			vkDestroyCommandPool(m_device, pool, nullptr);
		}

		VKMemoryAllocator m_allocator;
	};
} // namespace

TEST_F(VKMemoryAllocatorTest, EveryUsageGetsMemoryWithItsRequiredProperties)
{
	const struct
	{
		VKMemoryUsage usage;
		bool mapped;
		VkMemoryPropertyFlags required;
	} cases[] = {
		{VKMemoryUsage::GPUOnly, false, 0},
		{VKMemoryUsage::CPUOnly, true, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT},
		{VKMemoryUsage::CPUToGPU, true, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT},
		{VKMemoryUsage::GPUToCPU, true, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT},
	};

	VKTest::ScopedDeviceMemoryCount memory;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.usage));
		VKAllocationCreateInfo aci;
		aci.usage = c.usage;
		aci.mapped = c.mapped;
		VkBuffer buffer = VK_NULL_HANDLE;
		VKAllocation* a = nullptr;
		ASSERT_EQ(m_allocator.CreateBuffer(BufferInfo(1000, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), aci, &buffer, &a),
			VK_SUCCESS);
		ASSERT_NE(buffer, VK_NULL_HANDLE);
		ASSERT_NE(a, nullptr);
		EXPECT_GE(a->size, 1000u);
		EXPECT_EQ(a->property_flags & c.required, c.required);
		EXPECT_EQ(a->mapped != nullptr, c.mapped);
		EXPECT_EQ(memory.Live(), 1);
		if (c.mapped)
			std::memset(a->mapped, 0x5A, 1000);

		m_allocator.DestroyBuffer(buffer, a);
		EXPECT_EQ(memory.Live(), 0);
	}
}

TEST_F(VKMemoryAllocatorTest, UploadThroughTheGPUAndReadBack)
{
	VKTest::ScopedDeviceMemoryCount memory;
	constexpr VkDeviceSize size = 4099; // not a multiple of any atom size
	std::vector<uint8_t> pattern(size);
	for (size_t i = 0; i < size; i++)
		pattern[i] = static_cast<uint8_t>(i * 7 + 3);

	VKAllocationCreateInfo upload;
	upload.usage = VKMemoryUsage::CPUToGPU;
	upload.mapped = true;
	VkBuffer src = VK_NULL_HANDLE;
	VKAllocation* src_a = nullptr;
	ASSERT_EQ(m_allocator.CreateBuffer(BufferInfo(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), upload, &src, &src_a),
		VK_SUCCESS);

	VKAllocationCreateInfo gpu;
	gpu.usage = VKMemoryUsage::GPUOnly;
	VkBuffer mid = VK_NULL_HANDLE;
	VKAllocation* mid_a = nullptr;
	ASSERT_EQ(m_allocator.CreateBuffer(
				  BufferInfo(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT), gpu, &mid, &mid_a),
		VK_SUCCESS);

	VKAllocationCreateInfo readback;
	readback.usage = VKMemoryUsage::GPUToCPU;
	VkBuffer dst = VK_NULL_HANDLE;
	VKAllocation* dst_a = nullptr;
	ASSERT_EQ(m_allocator.CreateBuffer(BufferInfo(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT), readback, &dst, &dst_a),
		VK_SUCCESS);
	EXPECT_EQ(dst_a->mapped, nullptr);

	// Written in two pieces, each flushed over its own range; an odd range is widened, not rejected.
	std::memcpy(src_a->mapped, pattern.data(), size);
	EXPECT_EQ(m_allocator.Flush(src_a, 0, 17), VK_SUCCESS);
	EXPECT_EQ(m_allocator.Flush(src_a, 17, size - 17), VK_SUCCESS);
	EXPECT_EQ(m_allocator.Flush(src_a, 0, VK_WHOLE_SIZE), VK_SUCCESS);

	CopyOnGPU(src, mid, size);
	CopyOnGPU(mid, dst, size);

	// The read-back buffer is mapped on demand, twice (counted), and unmapped by the last Unmap.
	void* p1 = nullptr;
	void* p2 = nullptr;
	ASSERT_EQ(m_allocator.Map(dst_a, &p1), VK_SUCCESS);
	ASSERT_EQ(m_allocator.Map(dst_a, &p2), VK_SUCCESS);
	EXPECT_EQ(p1, p2);
	EXPECT_EQ(m_allocator.Invalidate(dst_a, 3, size - 3), VK_SUCCESS);
	EXPECT_EQ(std::memcmp(p1, pattern.data(), size), 0);
	m_allocator.Unmap(dst_a);
	EXPECT_EQ(dst_a->mapped, p1);
	m_allocator.Unmap(dst_a);
	EXPECT_EQ(dst_a->mapped, nullptr);
	m_allocator.Unmap(dst_a); // unbalanced: ignored

	// A GPU-only buffer that is not host visible cannot be mapped.
	if (!(mid_a->property_flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
	{
		void* p = reinterpret_cast<void*>(1);
		EXPECT_EQ(m_allocator.Map(mid_a, &p), VK_ERROR_MEMORY_MAP_FAILED);
		EXPECT_EQ(p, nullptr);
	}

	// A persistent mapping survives Map/Unmap pairs.
	void* p3 = nullptr;
	ASSERT_EQ(m_allocator.Map(src_a, &p3), VK_SUCCESS);
	EXPECT_EQ(p3, src_a->mapped);
	m_allocator.Unmap(src_a);
	EXPECT_EQ(src_a->mapped, p3);

	m_allocator.DestroyBuffer(src, src_a);
	m_allocator.DestroyBuffer(mid, mid_a);
	m_allocator.DestroyBuffer(dst, dst_a);
	EXPECT_EQ(memory.Live(), 0);
}

TEST_F(VKMemoryAllocatorTest, DedicatedAndPlainImagesAndBuffers)
{
	VKTest::ScopedDeviceMemoryCount memory;
	for (const bool dedicated : {false, true})
	{
		SCOPED_TRACE(dedicated);
		VKAllocationCreateInfo aci;
		aci.usage = VKMemoryUsage::GPUOnly;
		aci.required_flags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
		aci.within_budget = true;
		aci.dedicated = dedicated;

		VkImage image = VK_NULL_HANDLE;
		VKAllocation* ia = nullptr;
		ASSERT_EQ(m_allocator.CreateImage(ImageInfo(640, 480), aci, &image, &ia), VK_SUCCESS);
		ASSERT_NE(image, VK_NULL_HANDLE);
		EXPECT_EQ(ia->dedicated, dedicated);
		EXPECT_NE(ia->property_flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0u);
		EXPECT_GE(ia->size, 640u * 480u * 4u);

		VkBuffer buffer = VK_NULL_HANDLE;
		VKAllocation* ba = nullptr;
		aci.usage = VKMemoryUsage::CPUOnly;
		aci.required_flags = 0;
		aci.mapped = true;
		ASSERT_EQ(m_allocator.CreateBuffer(BufferInfo(256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), aci, &buffer, &ba),
			VK_SUCCESS);
		EXPECT_EQ(ba->dedicated, dedicated);
		EXPECT_NE(ba->mapped, nullptr);
		EXPECT_EQ(memory.Live(), 2);

		m_allocator.DestroyImage(image, ia);
		m_allocator.DestroyBuffer(buffer, ba);
		m_allocator.DestroyImage(VK_NULL_HANDLE, nullptr); // null handles are ignored
	}
	EXPECT_EQ(memory.Live(), 0);
}

TEST_F(VKMemoryAllocatorTest, HeapLimitsAndImpossibleRequestsFailCleanly)
{
	// Limit every heap to 64 KiB: a bigger buffer fails with out-of-device-memory and leaves
	// nothing behind; a smaller one still fits.
	VkPhysicalDeviceMemoryProperties memory_properties = {};
	vkGetPhysicalDeviceMemoryProperties(m_context->GetPhysicalDevice(), &memory_properties);
	const uint32_t heaps = memory_properties.memoryHeapCount;
	m_allocator.Destroy();
	VKMemoryAllocator::CreateInfo ci;
	ci.instance = m_context->GetInstance();
	ci.physical_device = m_context->GetPhysicalDevice();
	ci.device = m_device;
	ci.heap_size_limits.assign(heaps, 64 * 1024);
	ASSERT_EQ(m_allocator.Create(ci), VK_SUCCESS);
	VKTest::ScopedDeviceMemoryCount memory;

	VKAllocationCreateInfo aci;
	aci.usage = VKMemoryUsage::CPUToGPU;
	aci.mapped = true;
	VkBuffer buffer = reinterpret_cast<VkBuffer>(uintptr_t{1});
	VKAllocation* a = reinterpret_cast<VKAllocation*>(uintptr_t{1});
	EXPECT_EQ(m_allocator.CreateBuffer(BufferInfo(128 * 1024, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), aci, &buffer, &a),
		VK_ERROR_OUT_OF_DEVICE_MEMORY);
	EXPECT_EQ(buffer, VK_NULL_HANDLE);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(memory.Live(), 0);

	ASSERT_EQ(m_allocator.CreateBuffer(BufferInfo(16 * 1024, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), aci, &buffer, &a),
		VK_SUCCESS);
	// The heap now holds 16 KiB of 64: a second 60 KiB buffer no longer fits, the rest of the heap
	// does (to the byte: what the heap holds is the size of what was allocated).
	VkBuffer b2 = VK_NULL_HANDLE;
	VKAllocation* a2 = nullptr;
	EXPECT_EQ(m_allocator.CreateBuffer(BufferInfo(60 * 1024, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), aci, &b2, &a2),
		VK_ERROR_OUT_OF_DEVICE_MEMORY);
	VkMemoryRequirements rest = {64 * 1024 - a->size + 1, 1, ~0u};
	EXPECT_EQ(m_allocator.AllocateMemory(rest, aci, &a2), VK_ERROR_OUT_OF_DEVICE_MEMORY);
	rest.size--;
	ASSERT_EQ(m_allocator.AllocateMemory(rest, aci, &a2), VK_SUCCESS);
	m_allocator.FreeMemory(a2);
	m_allocator.DestroyBuffer(buffer, a);
	// Freed memory leaves the heap: the whole 64 KiB fit again, and not a byte more.
	VkMemoryRequirements whole = {64 * 1024 + 1, 1, ~0u};
	EXPECT_EQ(m_allocator.AllocateMemory(whole, aci, &a2), VK_ERROR_OUT_OF_DEVICE_MEMORY);
	whole.size--;
	ASSERT_EQ(m_allocator.AllocateMemory(whole, aci, &a2), VK_SUCCESS);
	m_allocator.FreeMemory(a2);
	EXPECT_EQ(memory.Live(), 0);

	// No memory type fits the requirement bits.
	VkMemoryRequirements req = {1024, 256, 0};
	EXPECT_EQ(m_allocator.AllocateMemory(req, aci, &a), VK_ERROR_FEATURE_NOT_PRESENT);
	EXPECT_EQ(a, nullptr);

	// Allocations left at destruction are freed by it (the leak checker sees no loss).
	ASSERT_EQ(m_allocator.CreateBuffer(BufferInfo(1024, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), aci, &buffer, &a),
		VK_SUCCESS);
	m_allocator.Destroy();
	EXPECT_EQ(memory.Live(), 0);
	vkDestroyBuffer(m_device, buffer, nullptr);
	// A destroyed allocator allocates nothing more.
	EXPECT_EQ(m_allocator.AllocateMemory(VkMemoryRequirements{1024, 256, ~0u}, aci, &a), VK_ERROR_INITIALIZATION_FAILED);
	EXPECT_EQ(a, nullptr);
}

namespace
{
	// Two heaps: a 256 MiB upload heap (device-local and host-visible) and a big host heap.
	VKAPI_ATTR void VKAPI_CALL FakeMemoryProperties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* mp)
	{
		*mp = {};
		mp->memoryHeapCount = 2;
		mp->memoryHeaps[0] = {256ull << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
		mp->memoryHeaps[1] = {8ull << 30, 0};
		mp->memoryTypeCount = 3;
		mp->memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
		mp->memoryTypes[1] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0};
		mp->memoryTypes[2] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
	}

	// The driver's allocation on those heaps: records the type asked for and hands out a handle that
	// is never used.
	std::vector<uint32_t> s_fake_heap_allocations;
	VKAPI_ATTR VkResult VKAPI_CALL FakeHeapAllocateMemory(
		VkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks*, VkDeviceMemory* memory)
	{
		s_fake_heap_allocations.push_back(info->memoryTypeIndex);
		*memory = reinterpret_cast<VkDeviceMemory>(uintptr_t{0x1000} + s_fake_heap_allocations.size());
		return VK_SUCCESS;
	}
	// The fake handles own no memory, so freeing one has nothing to release.
	VKAPI_ATTR void VKAPI_CALL FakeHeapFreeMemory(VkDevice, VkDeviceMemory, const VkAllocationCallbacks*) {}

	// The memory type an upload allocation of `size` bytes within the heaps' budgets gets on the fake
	// heaps (any of the three types fits it); UINT32_MAX when it is refused.
	uint32_t UploadTypeFor(VKMemoryAllocator& allocator, VkDeviceSize size)
	{
		VKTest::ScopedVulkanHook<PFN_vkAllocateMemory> allocate_hook(vkAllocateMemory, &FakeHeapAllocateMemory);
		VKTest::ScopedVulkanHook<PFN_vkFreeMemory> free_hook(vkFreeMemory, &FakeHeapFreeMemory);
		VKAllocationCreateInfo aci;
		aci.usage = VKMemoryUsage::CPUToGPU;
		aci.within_budget = true;
		VKAllocation* a = nullptr;
		if (allocator.AllocateMemory(VkMemoryRequirements{size, 1, 0x7}, aci, &a) != VK_SUCCESS)
			return UINT32_MAX;
		const uint32_t type = a->memory_type;
		allocator.FreeMemory(a);
		return type;
	}

	class VKContextAllocatorTest : public VKTestDevice
	{
	};
} // namespace

TEST_F(VKContextAllocatorTest, ContextCreatesAndDestroysItsAllocator)
{
	ASSERT_TRUE(m_context->CreateAllocator(false));
	VKMemoryAllocator& allocator = m_context->GetAllocator();
	VKTest::ScopedDeviceMemoryCount memory;

	// A buffer left allocated is freed with the device (the leak checker would report it otherwise).
	VkBufferCreateInfo bci = {};
	bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
	bci.size = 4096;
	bci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
	VKAllocationCreateInfo aci;
	aci.usage = VKMemoryUsage::CPUToGPU;
	aci.mapped = true;
	VkBuffer buffer = VK_NULL_HANDLE;
	VKAllocation* a = nullptr;
	ASSERT_EQ(allocator.CreateBuffer(bci, aci, &buffer, &a), VK_SUCCESS);
	vkDestroyBuffer(m_device, buffer, nullptr);
	{
		std::unique_lock lock(VKContext::GetInstanceMutex());
		m_context->Destroy();
	}
	EXPECT_EQ(memory.Live(), 0);
	EXPECT_EQ(allocator.AllocateMemory(VkMemoryRequirements{1024, 256, ~0u}, aci, &a), VK_ERROR_INITIALIZATION_FAILED);
}

TEST_F(VKContextAllocatorTest, DebugDeviceDisablesSmallUploadHeaps)
{
	const auto saved = vkGetPhysicalDeviceMemoryProperties;
	vkGetPhysicalDeviceMemoryProperties = &FakeMemoryProperties;
	TestLogCapture log;
	const bool created = m_context->CreateAllocator(true);
	// The upload heap takes not a byte (uploads go to the host heap), the host heap all of its 8 GiB.
	const uint32_t debug_small = UploadTypeFor(m_context->GetAllocator(), 1);
	const uint32_t debug_host_heap = UploadTypeFor(m_context->GetAllocator(), 8ull << 30);
	const uint32_t debug_beyond = UploadTypeFor(m_context->GetAllocator(), (8ull << 30) + 1);
	const uint32_t upload_type = m_context->GetAllocator().FindMemoryType(0x3, VKAllocationCreateInfo{
		VKMemoryUsage::CPUToGPU, 0, 0, false, false, false});
	m_context->GetAllocator().Destroy();
	// Without a debug device the upload heap takes uploads up to its 256 MiB.
	ASSERT_TRUE(m_context->CreateAllocator(false));
	const uint32_t plain_upload_heap = UploadTypeFor(m_context->GetAllocator(), 256ull << 20);
	const uint32_t plain_beyond = UploadTypeFor(m_context->GetAllocator(), (256ull << 20) + 1);
	m_context->GetAllocator().Destroy();
	vkGetPhysicalDeviceMemoryProperties = saved;

	ASSERT_TRUE(created);
	EXPECT_TRUE(log.Contains("VK: Disabling allocation from upload heap #0 (256.00 MB) due to debug device."));
	EXPECT_EQ(debug_small, 2u);
	EXPECT_EQ(debug_host_heap, 2u);
	EXPECT_EQ(debug_beyond, UINT32_MAX);
	EXPECT_EQ(plain_upload_heap, 1u);
	EXPECT_EQ(plain_beyond, 2u);
	EXPECT_EQ(upload_type, 1u); // the type is still chosen; the heap limit refuses the allocation

	// Without debug device nothing is logged the second time.
	EXPECT_EQ(log.Text().find("due to debug device"), log.Text().rfind("due to debug device"));
}
