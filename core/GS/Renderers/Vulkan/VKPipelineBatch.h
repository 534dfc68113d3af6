// VKPipelineBatch: graphics and compute pipelines described one after another and then created
// together, spread over several threads (the driver builds pipelines of one device from any
// thread). The shader modules the pipelines are made from stay alive until the batch has run.
#pragma once

#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <cstdint>
#include <vector>

class VKPipelineBatch
{
public:
	// `thread_limit`: the most threads a run uses, counting the caller's, whatever the run asks for
	// (0: no limit but the run's); the device's host decides it.
	VKPipelineBatch(VkDevice device, VkPipelineCache pipeline_cache, uint32_t thread_limit);
	VKPipelineBatch(const VKPipelineBatch&) = delete;
	VKPipelineBatch& operator=(const VKPipelineBatch&) = delete;
	// Destroys the modules it keeps (through the shader cache when one exists).
	~VKPipelineBatch();

	// Queues the pipeline the builder describes as it stands (the builder is copied and may change
	// at once); `result` is set to null now and receives the pipeline when the batch runs.
	void Add(const VKGraphicsPipelineBuilder& gpb, VkPipeline* result);
	void Add(const VKComputePipelineBuilder& cpb, VkPipeline* result);

	// Keeps a shader module until the batch has run. Null modules are ignored.
	void KeepModule(VkShaderModule module);

	// Creates every queued pipeline, on up to `max_threads` threads counting the caller's own (0: one
	// per processor), held to the batch's limit; each result is written when its creation ends. True
	// when all were created.
	bool Run(uint32_t max_threads = 0);

private:
	struct Job
	{
		VKGraphicsPipelineBuilder gpb;
		VkPipeline* result;
	};

	struct ComputeJob
	{
		VKComputePipelineBuilder cpb;
		VkPipeline* result;
	};

	VkDevice m_device;
	VkPipelineCache m_pipeline_cache;
	uint32_t m_thread_limit;
	std::vector<Job> m_jobs;
	std::vector<ComputeJob> m_compute_jobs;
	std::vector<VkShaderModule> m_modules;
};
