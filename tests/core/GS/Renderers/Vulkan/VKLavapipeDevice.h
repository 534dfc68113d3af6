// A surfaceless device on the software Vulkan driver, with its memory allocator and command frames,
// for tests that submit real GPU work. The loader is restricted to the software driver and runs
// with a private runtime folder; the environment is restored afterwards.
#pragma once

#include "common/Error.h"
#include "core/GS/Renderers/Common/GSDeviceHost.h"
#include "core/GS/Renderers/Vulkan/VKCommandBuffers.h"
#include "core/GS/Renderers/Vulkan/VKContext.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace VKTest
{
	inline constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

	class ScopedLavapipeEnvironment
	{
	public:
		ScopedLavapipeEnvironment()
			: m_runtime_dir("gsr_vk_runtime")
		{
			Save("XDG_RUNTIME_DIR", &m_old_runtime_dir);
			Save("VK_ICD_FILENAMES", &m_old_icd);
			setenv("XDG_RUNTIME_DIR", m_runtime_dir.Path().c_str(), 1);
			setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
		}

		~ScopedLavapipeEnvironment()
		{
			Restore("XDG_RUNTIME_DIR", m_old_runtime_dir);
			Restore("VK_ICD_FILENAMES", m_old_icd);
		}

		ScopedLavapipeEnvironment(const ScopedLavapipeEnvironment&) = delete;
		ScopedLavapipeEnvironment& operator=(const ScopedLavapipeEnvironment&) = delete;

	private:
		static void Save(const char* name, std::optional<std::string>* out)
		{
			if (const char* v = std::getenv(name))
				*out = v;
		}
		static void Restore(const char* name, const std::optional<std::string>& value)
		{
			if (value)
				setenv(name, value->c_str(), 1);
			else
				unsetenv(name);
		}

		TestTempDir m_runtime_dir;
		std::optional<std::string> m_old_runtime_dir;
		std::optional<std::string> m_old_icd;
	};

	// The loader and the driver keep a few bytes per instance past its destruction; keeping both
	// mapped lets the leak checker name them.
	inline void PinDriverLibraries()
	{
		static const bool pinned = [] {
			dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE);
			dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
			return true;
		}();
		(void)pinned;
	}

	// Whether an adapter probe's instance is kept for the next device: it is taken as a plain device
	// would take it (through the library, surfaceless, without debug) and destroyed, and the probe's
	// hold on the library is dropped. Nothing is kept afterwards; the library is left as it was.
	inline bool TakeKeptProbeInstance()
	{
		const bool was_loaded = Vulkan::IsVulkanLibraryLoaded();
		if (!was_loaded && !Vulkan::LoadVulkanLibrary(nullptr))
			return false;
		VkInstance instance;
		{
			std::unique_lock lock(VKContext::GetInstanceMutex());
			VKContext::OptionalExtensions oe = {};
			instance = VKContext::TakeKeptInstance(WindowInfo(), false, &oe);
			VKContext::ReleaseKeptInstance();
		}
		if (instance != VK_NULL_HANDLE)
			vkDestroyInstance(instance, nullptr);
		if (!was_loaded)
			Vulkan::UnloadVulkanLibrary();
		return instance != VK_NULL_HANDLE;
	}

	// Creates the instance and a device on the first GPU the software driver lists (surfaceless).
	// Fails or skips the running test when that is not possible.
	inline void BringUpContext(std::optional<VKContext>* context)
	{
		VKContext::OptionalExtensions oe = {};
		const VkInstance instance = VKContext::CreateVulkanInstance(WindowInfo(), &oe, false, false, GSDeviceHost::GetDefault());
		ASSERT_NE(instance, VK_NULL_HANDLE);
		context->emplace();
		std::unique_lock lock(VKContext::GetInstanceMutex());
		(*context)->SetInstance(instance, oe);
		ASSERT_TRUE(Vulkan::LoadInstanceFunctions(instance));
		const VKContext::GPUList gpus = VKContext::EnumerateGPUs(instance);
		if (gpus.empty())
			GTEST_SKIP() << "The software Vulkan driver lists no usable GPU";
		(*context)->SetPhysicalDevice(gpus[0].first);
		ASSERT_TRUE((*context)->CreateDevice(VK_NULL_HANDLE, false));
	}

	// Replaces one Vulkan function pointer for the lifetime of the object.
	template <typename PFN>
	class ScopedVulkanHook
	{
	public:
		ScopedVulkanHook(PFN& slot, PFN replacement)
			: m_slot(slot)
			, m_saved(slot)
		{
			slot = replacement;
		}
		~ScopedVulkanHook() { m_slot = m_saved; }

		ScopedVulkanHook(const ScopedVulkanHook&) = delete;
		ScopedVulkanHook& operator=(const ScopedVulkanHook&) = delete;

	private:
		PFN& m_slot;
		PFN m_saved;
	};

	// Counts the blocks of device memory allocated and not yet freed through the loaded entry points
	// while the object lives; blocks allocated before count when they are freed (as -1).
	class ScopedDeviceMemoryCount
	{
	public:
		ScopedDeviceMemoryCount()
			: m_allocate_hook(Saved(vkAllocateMemory, &s_real_allocate), &Allocate)
			, m_free_hook(Saved(vkFreeMemory, &s_real_free), &Free)
		{
			s_live = 0;
		}

		ScopedDeviceMemoryCount(const ScopedDeviceMemoryCount&) = delete;
		ScopedDeviceMemoryCount& operator=(const ScopedDeviceMemoryCount&) = delete;

		int64_t Live() const { return s_live; }

	private:
		template <typename PFN>
		static PFN& Saved(PFN& slot, PFN* real)
		{
			*real = slot;
			return slot;
		}

		static VKAPI_ATTR VkResult VKAPI_CALL Allocate(
			VkDevice device, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks* alloc, VkDeviceMemory* memory)
		{
			const VkResult res = s_real_allocate(device, info, alloc, memory);
			if (res == VK_SUCCESS)
				s_live++;
			return res;
		}

		static VKAPI_ATTR void VKAPI_CALL Free(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* alloc)
		{
			if (memory != VK_NULL_HANDLE)
				s_live--;
			s_real_free(device, memory, alloc);
		}

		static inline PFN_vkAllocateMemory s_real_allocate = nullptr;
		static inline PFN_vkFreeMemory s_real_free = nullptr;
		static inline int64_t s_live = 0;

		ScopedVulkanHook<PFN_vkAllocateMemory> m_allocate_hook;
		ScopedVulkanHook<PFN_vkFreeMemory> m_free_hook;
	};

	// The instance and device a suite's tests share (see LavapipeDeviceTest), with the environment
	// they were made in; brought up by the first test and put away by Release.
	struct LavapipeSharedContext
	{
		std::optional<ScopedLavapipeEnvironment> env;
		std::optional<VKContext> context;

		// Destroys the device and instance and restores the environment.
		void Release()
		{
			if (context)
			{
				std::unique_lock lock(VKContext::GetInstanceMutex());
				context->Destroy();
			}
			context.reset();
			if (env)
				Vulkan::UnloadVulkanLibrary();
			env.reset();
		}
	};

	// Fixture: device, allocator and command frames (frame 0 active) on the software driver;
	// skipped when the driver is not installed. The instance and device are the test's own, or
	// those of the suite when it hands its LavapipeSharedContext over (and releases it in its
	// TearDownTestSuite); the allocator and the command frames are always the test's own.
	class LavapipeDeviceTest : public ::testing::Test
	{
	protected:
		explicit LavapipeDeviceTest(LavapipeSharedContext* shared = nullptr)
			: m_shared(shared ? shared : &m_own)
			, m_env(m_shared->env)
			, m_context(m_shared->context)
		{
		}

		void SetUp() override
		{
			if (!std::filesystem::exists(LAVAPIPE_ICD))
				GTEST_SKIP() << "The software Vulkan driver is not installed (" << LAVAPIPE_ICD << " missing)";
			// A shared device left behind by a test whose bring-up failed is made again.
			if (m_context && m_context->GetDevice() == VK_NULL_HANDLE)
				m_shared->Release();
			if (!m_context)
			{
				m_env.emplace();
				PinDriverLibraries();
				Error error;
				if (!Vulkan::LoadVulkanLibrary(&error))
					GTEST_SKIP() << "The Vulkan loader library cannot be opened: " << error.GetDescription();

				BringUpContext(&m_context);
				if (IsSkipped() || HasFatalFailure())
					return;
			}

			VKMemoryAllocator::CreateInfo ci;
			ci.instance = m_context->GetInstance();
			ci.physical_device = m_context->GetPhysicalDevice();
			ci.device = m_context->GetDevice();
			ASSERT_EQ(m_allocator.Create(ci), VK_SUCCESS);
		}

		// Separate from SetUp so that a test can bring up the frames with hooks in place.
		bool CreateCommandFrames()
		{
			m_frames.emplace(*m_context, m_allocator);
			return m_frames->CreateGlobalDescriptorPool() && m_frames->CreateCommandBuffers();
		}

		void TearDown() override
		{
			if (m_context && m_context->GetDevice() != VK_NULL_HANDLE)
			{
				vkDeviceWaitIdle(m_context->GetDevice());
				if (m_frames)
					m_frames->Destroy();
				m_frames.reset();
				m_allocator.Destroy();
			}
			m_frames.reset();
			if (m_shared == &m_own)
				m_own.Release();
		}

		VkDevice Device() const { return m_context->GetDevice(); }

		// A host-visible buffer for reading results back (or writing sources) with the given usage.
		VkBuffer CreateHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VKAllocation** allocation)
		{
			VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
			bci.size = size;
			bci.usage = usage;
			bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
			VKAllocationCreateInfo aci;
			aci.usage = VKMemoryUsage::GPUToCPU;
			aci.mapped = true;
			VkBuffer buffer = VK_NULL_HANDLE;
			EXPECT_EQ(m_allocator.CreateBuffer(bci, aci, &buffer, allocation), VK_SUCCESS);
			return buffer;
		}

		LavapipeSharedContext m_own;
		LavapipeSharedContext* m_shared;
		std::optional<ScopedLavapipeEnvironment>& m_env;
		std::optional<VKContext>& m_context;
		VKMemoryAllocator m_allocator;
		std::optional<VKCommandBuffers> m_frames;
	};
} // namespace VKTest
