#include "core/GS/Renderers/Vulkan/VKPipelineBatch.h"

#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
	// A driver stand-in: the pipeline it returns is made from what the create info says at the time
	// of the call (the fragment module and the first attachment's write mask), so a job that read
	// another job's state, or state changed after it was queued, shows in its result.
	std::mutex s_mutex;
	std::set<std::thread::id> s_threads;
	std::vector<VkShaderModule> s_destroyed;
	// Pipelines the driver was asked for.
	std::atomic<size_t> s_creates{0};
	constexpr uintptr_t FAILING_MODULE = 0x666;

	VkPipeline Expected(uintptr_t module, uint32_t mask)
	{
		return reinterpret_cast<VkPipeline>((module << 8) | mask);
	}

	VKAPI_ATTR VkResult VKAPI_CALL FakeCreateGraphicsPipelines(VkDevice, VkPipelineCache, uint32_t count,
		const VkGraphicsPipelineCreateInfo* ci, const VkAllocationCallbacks*, VkPipeline* pipelines)
	{
		EXPECT_EQ(count, 1u);
		s_creates++;
		{
			std::lock_guard lock(s_mutex);
			s_threads.insert(std::this_thread::get_id());
		}
		// As long as a driver takes: helper threads that were allowed get jobs of their own.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		const uintptr_t module = reinterpret_cast<uintptr_t>(ci->pStages[1].module);
		if (module == FAILING_MODULE)
			return VK_ERROR_OUT_OF_HOST_MEMORY;
		pipelines[0] = Expected(module, ci->pColorBlendState->pAttachments[0].colorWriteMask);
		return VK_SUCCESS;
	}

	// Likewise for compute: the module and the first specialization constant's value.
	VKAPI_ATTR VkResult VKAPI_CALL FakeCreateComputePipelines(VkDevice, VkPipelineCache, uint32_t count,
		const VkComputePipelineCreateInfo* ci, const VkAllocationCallbacks*, VkPipeline* pipelines)
	{
		EXPECT_EQ(count, 1u);
		s_creates++;
		const uintptr_t module = reinterpret_cast<uintptr_t>(ci->stage.module);
		if (module == FAILING_MODULE)
			return VK_ERROR_OUT_OF_HOST_MEMORY;
		const VkSpecializationInfo* const si = ci->stage.pSpecializationInfo;
		if (!si || si->mapEntryCount != 1 || si->pMapEntries[0].constantID != 0)
			return VK_ERROR_INITIALIZATION_FAILED;
		uint32_t value;
		std::memcpy(&value, static_cast<const uint8_t*>(si->pData) + si->pMapEntries[0].offset, sizeof(value));
		pipelines[0] = Expected(module, value);
		return VK_SUCCESS;
	}

	VKAPI_ATTR void VKAPI_CALL FakeDestroyShaderModule(VkDevice, VkShaderModule module, const VkAllocationCallbacks*)
	{
		std::lock_guard lock(s_mutex);
		s_destroyed.push_back(module);
	}

	class VKPipelineBatchTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_create = vkCreateGraphicsPipelines;
			m_saved_create_compute = vkCreateComputePipelines;
			m_saved_destroy = vkDestroyShaderModule;
			vkCreateGraphicsPipelines = &FakeCreateGraphicsPipelines;
			vkCreateComputePipelines = &FakeCreateComputePipelines;
			vkDestroyShaderModule = &FakeDestroyShaderModule;
			s_threads.clear();
			s_destroyed.clear();
			s_creates = 0;
		}
		void TearDown() override
		{
			vkCreateGraphicsPipelines = m_saved_create;
			vkCreateComputePipelines = m_saved_create_compute;
			vkDestroyShaderModule = m_saved_destroy;
		}

		// Queues `count` pipelines on one builder changed between them: fragment module 0x100 + i
		// (or the failing one at `failing`), write mask i % 16; every module is kept.
		static void Queue(VKPipelineBatch& batch, std::vector<VkPipeline>& results, size_t failing = SIZE_MAX)
		{
			VKGraphicsPipelineBuilder gpb;
			for (size_t i = 0; i < results.size(); i++)
			{
				const auto module = reinterpret_cast<VkShaderModule>(i == failing ? FAILING_MODULE : 0x100 + i);
				batch.KeepModule(module);
				gpb.Clear();
				gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, reinterpret_cast<VkShaderModule>(uintptr_t{1}));
				gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, module);
				gpb.SetNoBlendingState();
				gpb.SetColorWriteMask(0, static_cast<VkColorComponentFlags>(i % 16));
				results[i] = reinterpret_cast<VkPipeline>(uintptr_t{0xBAD});
				batch.Add(gpb, &results[i]);
				EXPECT_EQ(results[i], VK_NULL_HANDLE) << "a queued result reads null until the batch runs";
			}
			batch.KeepModule(VK_NULL_HANDLE);
		}

		const VkDevice m_device = reinterpret_cast<VkDevice>(uintptr_t{0x40});
		PFN_vkCreateGraphicsPipelines m_saved_create = nullptr;
		PFN_vkCreateComputePipelines m_saved_create_compute = nullptr;
		PFN_vkDestroyShaderModule m_saved_destroy = nullptr;
	};
} // namespace

// Each pipeline comes from the state it was queued with, on the caller alone (one thread asked, or
// the batch held to one) or with helpers; the modules live until the batch
// goes, and every one is destroyed then.
TEST_F(VKPipelineBatchTest, EachPipelineIsMadeFromTheStateItWasQueuedWith)
{
	struct Case
	{
		uint32_t threads;
		uint32_t limit;
	};
	for (const Case c : {Case{1, 0}, Case{4, 0}, Case{0, 0}, Case{0, 1}})
	{
		const uint32_t threads = c.threads;
		SCOPED_TRACE(testing::Message() << threads << " threads, limit " << c.limit);
		s_threads.clear();
		s_destroyed.clear();
		std::vector<VkPipeline> results(40);
		{
			VKPipelineBatch batch(m_device, VK_NULL_HANDLE, c.limit);
			s_creates = 0;
			Queue(batch, results);
			EXPECT_EQ(s_creates, 0u) << "nothing is made before the batch runs";
			EXPECT_TRUE(batch.Run(threads));
			EXPECT_EQ(s_creates, results.size());
			EXPECT_TRUE(s_destroyed.empty()) << "modules destroyed before the batch ended";
			// The run emptied the batch: another makes nothing.
			EXPECT_TRUE(batch.Run(threads)) << "an empty batch runs";
			EXPECT_EQ(s_creates, results.size());
		}
		for (size_t i = 0; i < results.size(); i++)
			EXPECT_EQ(results[i], Expected(0x100 + i, i % 16)) << i;
		if (threads == 1 || c.limit == 1)
		{
			EXPECT_EQ(s_threads, std::set<std::thread::id>{std::this_thread::get_id()});
		}
		ASSERT_EQ(s_destroyed.size(), results.size());
		for (size_t i = 0; i < results.size(); i++)
			EXPECT_EQ(s_destroyed[i], reinterpret_cast<VkShaderModule>(0x100 + i));
	}
}

// A pipeline the driver refuses fails the run, is reported and reads null; the others are made.
TEST_F(VKPipelineBatchTest, ARefusedPipelineFailsTheRunAndLeavesTheOthers)
{
	TestLogCapture log;
	std::vector<VkPipeline> results(9);
	{
		VKPipelineBatch batch(m_device, VK_NULL_HANDLE, 0);
		Queue(batch, results, 5);
		EXPECT_FALSE(batch.Run(3));
	}
	for (size_t i = 0; i < results.size(); i++)
		EXPECT_EQ(results[i], i == 5 ? VK_NULL_HANDLE : Expected(0x100 + i, i % 16)) << i;
	EXPECT_TRUE(log.Contains("vkCreateGraphicsPipelines() failed")) << log.Text();
	EXPECT_EQ(s_destroyed.size(), results.size());
}

// A batch that never runs (its step gave up) creates nothing and still destroys its modules.
TEST_F(VKPipelineBatchTest, ABatchThatNeverRunsCreatesNothing)
{
	std::vector<VkPipeline> results(3);
	{
		VKPipelineBatch batch(m_device, VK_NULL_HANDLE, 0);
		Queue(batch, results);
	}
	EXPECT_TRUE(s_threads.empty());
	for (const VkPipeline p : results)
		EXPECT_EQ(p, VK_NULL_HANDLE);
	EXPECT_EQ(s_destroyed.size(), results.size());
}

// Compute pipelines go in the same batch: each from its own copy of the builder (module and
// specialization data), a refused one fails the run, and the graphics ones are made beside them.
TEST_F(VKPipelineBatchTest, ComputePipelinesAreMadeFromTheirOwnCopiesBesideGraphicsOnes)
{
	TestLogCapture log;
	std::vector<VkPipeline> graphics(6);
	std::vector<VkPipeline> compute(8);
	{
		VKPipelineBatch batch(m_device, VK_NULL_HANDLE, 0);
		Queue(batch, graphics);
		VKComputePipelineBuilder cpb;
		for (size_t i = 0; i < compute.size(); i++)
		{
			cpb.Clear();
			cpb.SetShader(reinterpret_cast<VkShaderModule>(i == 3 ? FAILING_MODULE : 0x200 + i));
			cpb.SetSpecializationBool(0, i % 2 != 0);
			batch.Add(cpb, &compute[i]);
			EXPECT_EQ(compute[i], VK_NULL_HANDLE);
		}
		// What the builder holds after the last queue does not reach the queued copies.
		cpb.Clear();
		cpb.SetShader(reinterpret_cast<VkShaderModule>(uintptr_t{0x999}));
		cpb.SetSpecializationBool(0, true);
		EXPECT_EQ(s_creates, 0u);
		EXPECT_FALSE(batch.Run(4));
		EXPECT_EQ(s_creates, graphics.size() + compute.size());
		// A failed run empties the batch too.
		EXPECT_TRUE(batch.Run(4));
		EXPECT_EQ(s_creates, graphics.size() + compute.size());
	}
	for (size_t i = 0; i < graphics.size(); i++)
		EXPECT_EQ(graphics[i], Expected(0x100 + i, i % 16)) << i;
	for (size_t i = 0; i < compute.size(); i++)
		EXPECT_EQ(compute[i], i == 3 ? VK_NULL_HANDLE : Expected(0x200 + i, i % 2)) << i;
	EXPECT_TRUE(log.Contains("vkCreateComputePipelines() failed")) << log.Text();

	// A copy made by assignment points at its own data too.
	VKComputePipelineBuilder a;
	a.SetShader(reinterpret_cast<VkShaderModule>(uintptr_t{0x300}));
	a.SetSpecializationBool(0, true);
	VKComputePipelineBuilder b;
	b = a;
	a.Clear();
	const uintptr_t info = reinterpret_cast<uintptr_t>(b.GetCreateInfo().stage.pSpecializationInfo);
	ASSERT_NE(info, 0u);
	EXPECT_GE(info, reinterpret_cast<uintptr_t>(&b));
	EXPECT_LE(info + sizeof(VkSpecializationInfo), reinterpret_cast<uintptr_t>(&b) + sizeof(b));
	VkPipeline made = VK_NULL_HANDLE;
	{
		VKPipelineBatch batch(m_device, VK_NULL_HANDLE, 0);
		batch.Add(b, &made);
		EXPECT_TRUE(batch.Run(1));
	}
	EXPECT_EQ(made, Expected(0x300, 1));
}
