// VKPipelineBatch: queued pipelines created side by side; see the header.

#include "core/GS/Renderers/Vulkan/VKPipelineBatch.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "common/Threading.h"

#include <algorithm>
#include <memory>

VKPipelineBatch::VKPipelineBatch(VkDevice device, VkPipelineCache pipeline_cache, uint32_t thread_limit)
	: m_device(device)
	, m_pipeline_cache(pipeline_cache)
	, m_thread_limit(thread_limit)
{
}

VKPipelineBatch::~VKPipelineBatch()
{
	for (VkShaderModule module : m_modules)
	{
		if (g_vulkan_shader_cache)
			g_vulkan_shader_cache->DestroyShaderModule(module);
		else
			vkDestroyShaderModule(m_device, module, nullptr);
	}
}

void VKPipelineBatch::Add(const VKGraphicsPipelineBuilder& gpb, VkPipeline* result)
{
	m_jobs.push_back(Job{gpb, result});
	*result = VK_NULL_HANDLE;
}

void VKPipelineBatch::Add(const VKComputePipelineBuilder& cpb, VkPipeline* result)
{
	m_compute_jobs.push_back(ComputeJob{cpb, result});
	*result = VK_NULL_HANDLE;
}

void VKPipelineBatch::KeepModule(VkShaderModule module)
{
	if (module != VK_NULL_HANDLE)
		m_modules.push_back(module);
}

bool VKPipelineBatch::Run(uint32_t max_threads)
{
	const size_t graphics = m_jobs.size();
	const size_t count = graphics + m_compute_jobs.size();
	if (count == 0)
		return true;

	// A run asked for one thread per processor (0) is held to the limit too.
	if (m_thread_limit != 0 && (max_threads == 0 || max_threads > m_thread_limit))
		max_threads = m_thread_limit;

	// The caller works through the list too, so everything is created even with no helper at all.
	Threading::RunSideBySide(count, max_threads, [this, graphics](size_t i) {
		if (i < graphics)
		{
			Job& job = m_jobs[i];
			*job.result = job.gpb.Create(m_device, m_pipeline_cache, false);
		}
		else
		{
			ComputeJob& job = m_compute_jobs[i - graphics];
			*job.result = job.cpb.Create(m_device, m_pipeline_cache, false);
		}
	});

	const bool all = std::all_of(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return *job.result != VK_NULL_HANDLE; }) &&
					 std::all_of(m_compute_jobs.begin(), m_compute_jobs.end(),
						 [](const ComputeJob& job) { return *job.result != VK_NULL_HANDLE; });
	m_jobs.clear();
	m_compute_jobs.clear();
	return all;
}
