/*
 * Runs a timed busy loop on the GPU and feeds its measured length back into the choice of the next
 * one. DecideSpin registers a submission with the predictor and turns the predicted gap into a
 * cycle count; SubmitSpinCommand records a dispatch of a given count between two timestamp
 * queries. Once the slot's fence has signalled, WaitForSpinCompletion or PollSlots hands the slot
 * to SpinCommandCompleted, which updates the rate that later decisions use. Create must have
 * succeeded with the spin supported before anything is submitted, and a slot must no longer be
 * pending when it is submitted again, because its fence, command pool and queries are reused.
 */
#include "core/GS/Renderers/Vulkan/VKReadbackSpin.h"

#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKContext.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include <algorithm>

namespace
{
	// One work item following a chain of dependent loads through a buffer of zeros: every load hits
	// element 0, and the compiler cannot drop the loop because each address comes from the previous
	// load and the result is stored.
	constexpr const char SPIN_SHADER[] = R"(#version 460 core

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) buffer SpinBuffer
{
	uint spin[];
};

layout(push_constant) uniform SpinConstants
{
	uint cycles;
};

void main()
{
	uint value = spin[0];
	for (uint i = 0u; i < cycles; i++)
		value = spin[value];
	spin[0] = value;
}
)";

	// One uint. The buffer holds zero, so the shader's chain of loads stays on element 0 and needs
	// no more room.
	constexpr uint32_t SPIN_BUFFER_SIZE = 4;
	// The single uint `cycles` of the shader's push constant block; RecordAndSubmit pushes
	// sizeof(cycles) bytes against this range.
	constexpr uint32_t SPIN_PUSH_CONSTANTS_SIZE = 4;
} // namespace

VKReadbackSpin::VKReadbackSpin(VKContext& context, VKMemoryAllocator& allocator)
	: m_context(context)
	, m_allocator(allocator)
{
}

const char* VKReadbackSpin::GetShaderSource()
{
	return SPIN_SHADER;
}

// Drives three things here: the halved allowance in GetSpinCycles, the offset added to the spin's
// timestamps, and the calibration request set at the end of a frame.
bool VKReadbackSpin::HasCalibratedTimestamps() const
{
	return m_context.GetOptionalExtensions().vk_ext_calibrated_timestamps;
}

uint32_t VKReadbackSpin::ToTime32(double nanoseconds)
{
	// The signed step comes first because converting a negative double straight to an unsigned
	// type is undefined, and an added offset can make the time negative. The value then wraps
	// modulo 2^32: -1.0 gives 0xFFFFFFFF and 4294967301.0 gives 5, so stored times repeat about
	// every 4.29 seconds.
	return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(nanoseconds)));
}

bool VKReadbackSpin::Create(VkDescriptorPool descriptor_pool, VkQueryPool timestamp_pool)
{
	// Stored before anything is created, since Destroy returns early on a null device and every
	// failure path below relies on it to clean up.
	m_device = m_context.GetDevice();
	m_descriptor_pool = descriptor_pool;
	m_timestamp_pool = timestamp_pool;
	// Stays false until the last slot is complete, so a partly built object is not reported as
	// supported and PollSlots leaves it alone.
	m_supported = false;

	// The dispatch is timed through the frames' timestamp pool: without it there is nothing to
	// measure the spin with.
	if (!m_context.IsSpinSupported() || timestamp_pool == VK_NULL_HANDLE)
		return true;

	// Selects how the spin is ordered after the frame's work: a pipeline barrier on the shared
	// queue, a semaphore per slot on a separate one.
	m_on_graphics_queue = m_context.IsSpinOnGraphicsQueue();

	const auto fail = [this](VkResult res, const char* message) {
		Vulkan::ReportResult("InitSpinResources", res, "%s", message);
		Destroy();
		return false;
	};

	// The layouts are made the way every pipeline's are; their builders report a failure.
	{
		VKDescriptorSetLayoutBuilder dslb;
		dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT);
		m_set_layout = dslb.Create(m_device);
		if (m_set_layout == VK_NULL_HANDLE)
		{
			Destroy();
			return false;
		}
	}

	{
		VKPipelineLayoutBuilder plb;
		plb.AddDescriptorSet(m_set_layout);
		plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, SPIN_PUSH_CONSTANTS_SIZE);
		m_pipeline_layout = plb.Create(m_device);
		if (m_pipeline_layout == VK_NULL_HANDLE)
		{
			Destroy();
			return false;
		}
	}

	{
		// A shader that does not compile was reported by the compiler.
		const VkShaderModule module =
			g_vulkan_shader_cache ? g_vulkan_shader_cache->GetComputeShaderModule(SPIN_SHADER) : VK_NULL_HANDLE;
		// Also the path taken when there is no shader cache, which is why the cache can be used
		// below without another check.
		if (module == VK_NULL_HANDLE)
		{
			Destroy();
			return false;
		}

		VKComputePipelineBuilder cpb;
		cpb.SetShader(module, "main");
		cpb.SetPipelineLayout(m_pipeline_layout);
		m_pipeline = g_vulkan_shader_cache->CreatePipeline(cpb);
		// Vulkan needs the module only while the pipeline is being created, so it is released
		// whether or not that succeeded.
		g_vulkan_shader_cache->DestroyShaderModule(module);
		if (m_pipeline == VK_NULL_HANDLE)
		{
			// The builder reported why.
			Destroy();
			return false;
		}
	}

	{
		VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
		bci.size = SPIN_BUFFER_SIZE;
		// The transfer usage is for the vkCmdFillBuffer that zeroes the buffer in the first
		// submitted dispatch.
		bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
		bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
		VKAllocationCreateInfo aci;
		aci.usage = VKMemoryUsage::GPUOnly;
		const VkResult res = m_allocator.CreateBuffer(bci, aci, &m_buffer, &m_buffer_allocation);
		if (res != VK_SUCCESS)
		{
			// The handles are cleared before fail runs, so that Destroy does not try to free a
			// buffer that was not made. The failure branches below do the same.
			m_buffer = VK_NULL_HANDLE;
			m_buffer_allocation = nullptr;
			return fail(res, "vmaCreateBuffer failed: ");
		}
		m_buffer_initialized = false;
	}

	{
		VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
		ai.descriptorPool = m_descriptor_pool;
		ai.descriptorSetCount = 1;
		ai.pSetLayouts = &m_set_layout;
		const VkResult res = vkAllocateDescriptorSets(m_device, &ai, &m_descriptor_set);
		if (res != VK_SUCCESS)
		{
			m_descriptor_set = VK_NULL_HANDLE;
			return fail(res, "vkAllocateDescriptorSets failed: ");
		}

		// The set is written once: all slots share this one buffer, and it is not replaced until
		// Destroy.
		const VkDescriptorBufferInfo info = {m_buffer, 0, VK_WHOLE_SIZE};
		VkWriteDescriptorSet write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
		write.dstSet = m_descriptor_set;
		write.dstBinding = 0;
		write.descriptorCount = 1;
		write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
		write.pBufferInfo = &info;
		vkUpdateDescriptorSets(m_device, 1, &write, 0, nullptr);
	}

	for (Slot& slot : m_slots)
	{
		VkCommandPoolCreateInfo pool_info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
		// Command buffers may only be submitted to a queue of their pool's family, so this has to
		// match the queue RecordAndSubmit uses.
		pool_info.queueFamilyIndex = m_context.GetSpinQueueFamilyIndex();
		VkResult res = vkCreateCommandPool(m_device, &pool_info, nullptr, &slot.command_pool);
		if (res != VK_SUCCESS)
		{
			slot.command_pool = VK_NULL_HANDLE;
			return fail(res, "vkCreateCommandPool failed: ");
		}

		VkCommandBufferAllocateInfo alloc_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
		alloc_info.commandPool = slot.command_pool;
		alloc_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
		alloc_info.commandBufferCount = 1;
		res = vkAllocateCommandBuffers(m_device, &alloc_info, &slot.command_buffer);
		if (res != VK_SUCCESS)
		{
			slot.command_buffer = VK_NULL_HANDLE;
			return fail(res, "vkAllocateCommandBuffers failed: ");
		}

		VkFenceCreateInfo fence_info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
		// Starts signalled, like the fence of a finished dispatch; RecordAndSubmit resets it
		// before each submission.
		fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
		res = vkCreateFence(m_device, &fence_info, nullptr, &slot.fence);
		if (res != VK_SUCCESS)
		{
			slot.fence = VK_NULL_HANDLE;
			return fail(res, "vkCreateFence failed: ");
		}

		if (!m_on_graphics_queue)
		{
			VkSemaphoreCreateInfo semaphore_info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
			res = vkCreateSemaphore(m_device, &semaphore_info, nullptr, &slot.semaphore);
			if (res != VK_SUCCESS)
			{
				slot.semaphore = VK_NULL_HANDLE;
				return fail(res, "vkCreateSemaphore failed: ");
			}
		}

		slot.cycles = 0;
		slot.pending = false;
	}

	m_supported = true;
	return true;
}

// Works on a partly created object and can be called twice, as each handle is checked and then
// cleared. It does not wait for the GPU, so no dispatch may still be running. The descriptor pool
// and timestamp pool belong to the caller and are left alone.
void VKReadbackSpin::Destroy()
{
	m_supported = false;
	m_frames_remaining = 0;
	if (m_device == VK_NULL_HANDLE)
		return;

	if (m_buffer != VK_NULL_HANDLE)
		m_allocator.DestroyBuffer(m_buffer, m_buffer_allocation);
	m_buffer = VK_NULL_HANDLE;
	m_buffer_allocation = nullptr;
	m_buffer_initialized = false;
	if (m_pipeline != VK_NULL_HANDLE)
		vkDestroyPipeline(m_device, m_pipeline, nullptr);
	m_pipeline = VK_NULL_HANDLE;
	if (m_pipeline_layout != VK_NULL_HANDLE)
		vkDestroyPipelineLayout(m_device, m_pipeline_layout, nullptr);
	m_pipeline_layout = VK_NULL_HANDLE;
	if (m_set_layout != VK_NULL_HANDLE)
		vkDestroyDescriptorSetLayout(m_device, m_set_layout, nullptr);
	m_set_layout = VK_NULL_HANDLE;
	if (m_descriptor_set != VK_NULL_HANDLE)
		vkFreeDescriptorSets(m_device, m_descriptor_pool, 1, &m_descriptor_set);
	m_descriptor_set = VK_NULL_HANDLE;

	for (Slot& slot : m_slots)
	{
		if (slot.semaphore != VK_NULL_HANDLE)
			vkDestroySemaphore(m_device, slot.semaphore, nullptr);
		if (slot.fence != VK_NULL_HANDLE)
			vkDestroyFence(m_device, slot.fence, nullptr);
		// The command buffer has to go before its pool, which the free call still needs.
		if (slot.command_buffer != VK_NULL_HANDLE)
			vkFreeCommandBuffers(m_device, slot.command_pool, 1, &slot.command_buffer);
		if (slot.command_pool != VK_NULL_HANDLE)
			vkDestroyCommandPool(m_device, slot.command_pool, nullptr);
		slot = Slot();
	}
}

void VKReadbackSpin::Arm()
{
	// Sets the count rather than adding to it: another read-back with 12 frames left brings it
	// back to 30, not 42.
	m_frames_remaining = SPIN_FRAMES_AFTER_READBACK;
	m_predictor.MarkSyncPoint();
}

bool VKReadbackSpin::TakeCalibrationWarning()
{
	if (m_warned_about_calibration)
		return false;
	m_warned_about_calibration = true;
	return true;
}

// Example at a rate of 1.0 with 1000000 predicted cycles: uncalibrated, the allowance is 400000
// and the threshold 600000, so the result is 600000; calibrated, the allowance is 200000 and the
// result 800000. The comparison is strict, so exactly 600000 uncalibrated gives 0.
uint32_t VKReadbackSpin::GetSpinCycles(double rate, uint32_t predicted, bool calibrated)
{
	uint32_t allowance = SpinPredictor::TruncateToU32(400000.0 * rate);
	if (calibrated)
		allowance >>= 1;
	// The floor of 1024 keeps the cap from shrinking to nothing at a tiny rate. At rate 0 the
	// allowance and margin are 0 too, so a prediction of 5000 still gives 1024 cycles, a dispatch
	// whose timing can correct the rate.
	const uint32_t cap = std::max(SpinPredictor::TruncateToU32(16000000.0 * rate), 1024u);
	const uint32_t margin = SpinPredictor::TruncateToU32(200000.0 * rate);
	if (static_cast<uint32_t>(margin + allowance) < predicted)
		return std::min(predicted - allowance, cap);
	return 0;
}

uint32_t VKReadbackSpin::DecideSpin(uint32_t work, int32_t* record_id)
{
	// The work is added even when the answer turns out to be 0 cycles; the id lets SetWorkTimes
	// attach the GPU times to this record later.
	const SpinPredictor::Work w = m_predictor.AddWork(work);
	*record_id = static_cast<int32_t>(w.id);
	return GetSpinCycles(m_predictor.GetSpinRate(), w.predicted_cycles, HasCalibratedTimestamps());
}

void VKReadbackSpin::EndFrame()
{
	m_predictor.EndFrame();
	if (m_frames_remaining != 0)
		m_frames_remaining--;
	m_calibration_requested = HasCalibratedTimestamps();
}

void VKReadbackSpin::SetWorkTimes(int32_t record_id, uint32_t begin, uint32_t end)
{
	// A negative id stands for no record and is ignored, which also keeps the cast from turning it
	// into a huge index.
	if (record_id >= 0)
		m_predictor.SetWorkTimes(static_cast<uint32_t>(record_id), begin, end);
}

bool VKReadbackSpin::WaitForSpinCompletion(uint32_t index)
{
	Slot& slot = m_slots[index];
	if (!slot.pending)
		return true;

	const VkResult res = vkWaitForFences(m_device, 1, &slot.fence, VK_TRUE, UINT64_MAX);
	if (res != VK_SUCCESS)
	{
		// The slot stays pending here and its timings are not read, since nothing shows that the
		// dispatch has ended.
		Vulkan::ReportResult("WaitForSpinCompletion", res, "vkWaitForFences failed: ");
		return false;
	}

	// Cleared before the timings are read, so a failed query loses one measurement but does not
	// leave the slot waiting.
	slot.pending = false;
	SpinCommandCompleted(index);
	return true;
}

void VKReadbackSpin::SubmitSpinCommand(uint32_t index, uint32_t cycles)
{
	// A dispatch that fails to be recorded or submitted leaves the slot idle: one that was never
	// submitted must not be waited for, its fence would never signal.
	if (!RecordAndSubmit(index, cycles))
		ReleaseSemaphore(index);
}

bool VKReadbackSpin::RecordAndSubmit(uint32_t index, uint32_t cycles)
{
	Slot& slot = m_slots[index];
	const char* const origin = "SubmitSpinCommand";

	// The fence, and the command pool after it, may only be reset while no submitted work uses
	// them, so the slot's previous dispatch must have finished by now.
	VkResult res = vkResetFences(m_device, 1, &slot.fence);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult(origin, res, "vkResetFences failed: ");
		return false;
	}
	res = vkResetCommandPool(m_device, slot.command_pool, 0);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult(origin, res, "vkResetCommandPool failed: ");
		return false;
	}
	VkCommandBufferBeginInfo begin_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
	begin_info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	res = vkBeginCommandBuffer(slot.command_buffer, &begin_info);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult(origin, res, "vkBeginCommandBuffer failed: ");
		return false;
	}

	const VkCommandBuffer cmd = slot.command_buffer;
	// The fill is recorded until one submission carrying it succeeds. The shader uses the loaded
	// value as its next index, so unset memory would send it outside the buffer.
	const bool initializes_buffer = !m_buffer_initialized;
	if (initializes_buffer)
	{
		vkCmdFillBuffer(cmd, m_buffer, 0, VK_WHOLE_SIZE, 0);
		VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
		barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
		barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
		// Equal family indices mean that no queue ownership is transferred; the barrier just makes
		// the zeros visible to the shader's loads.
		barrier.srcQueueFamilyIndex = m_context.GetSpinQueueFamilyIndex();
		barrier.dstQueueFamilyIndex = m_context.GetSpinQueueFamilyIndex();
		barrier.buffer = m_buffer;
		barrier.offset = 0;
		barrier.size = VK_WHOLE_SIZE;
		vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr,
			1, &barrier, 0, nullptr);
	}

	// On the graphics queue the spin starts only once the frame's work has finished.
	if (m_on_graphics_queue)
	{
		// An execution dependency without any memory barrier is enough, as the spin reads nothing
		// the frame wrote. It also covers work submitted earlier to the same queue.
		vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
			nullptr, 0, nullptr, 0, nullptr);
	}

	// Each slot has its own pair, so slots in flight do not overwrite each other's times: slot 0
	// uses queries 6 and 7, slot 2 uses 10 and 11. A query must be reset before it is written
	// again.
	const uint32_t first_query = FIRST_QUERY + 2 * index;
	vkCmdResetQueryPool(cmd, m_timestamp_pool, first_query, 2);
	vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_pool, first_query);
	vkCmdPushConstants(cmd, m_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(cycles), &cycles);
	vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipeline);
	vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipeline_layout, 0, 1, &m_descriptor_set, 0, nullptr);
	// A single invocation, so the length of the dispatch is governed by `cycles` alone and not by
	// how many work items run in parallel.
	vkCmdDispatch(cmd, 1, 1, 1);
	vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, m_timestamp_pool, first_query + 1);

	res = vkEndCommandBuffer(cmd);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult(origin, res, "vkEndCommandBuffer failed: ");
		return false;
	}

	const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
	VkSubmitInfo submit_info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
	submit_info.commandBufferCount = 1;
	submit_info.pCommandBuffers = &cmd;
	if (!m_on_graphics_queue)
	{
		// The graphics submission of this frame signalled the slot's semaphore.
		submit_info.waitSemaphoreCount = 1;
		submit_info.pWaitSemaphores = &slot.semaphore;
		submit_info.pWaitDstStageMask = &wait_stage;
	}
	// The fence passed here is what WaitForSpinCompletion and PollSlots look at.
	res = vkQueueSubmit(m_context.GetSpinQueue(), 1, &submit_info, slot.fence);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult(origin, res, "vkQueueSubmit failed: ");
		return false;
	}

	// Set only after a successful submission; a command buffer that was recorded but not submitted
	// has zeroed nothing.
	if (initializes_buffer)
		m_buffer_initialized = true;
	slot.pending = true;
	// Kept so that SpinCommandCompleted can pair the measured time with the number of cycles that
	// produced it.
	slot.cycles = cycles;
	return true;
}

void VKReadbackSpin::ReleaseSemaphore(uint32_t index)
{
	// On a queue of its own the graphics submission has signalled the slot's semaphore: a wait with
	// no work unsignals it, so that the next signal is valid.
	const Slot& slot = m_slots[index];
	if (m_on_graphics_queue || slot.semaphore == VK_NULL_HANDLE)
		return;

	const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
	VkSubmitInfo submit_info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
	submit_info.waitSemaphoreCount = 1;
	submit_info.pWaitSemaphores = &slot.semaphore;
	submit_info.pWaitDstStageMask = &wait_stage;
	// No fence is passed and the slot is not marked pending, so nothing waits for this empty
	// submission.
	const VkResult res = vkQueueSubmit(m_context.GetSpinQueue(), 1, &submit_info, VK_NULL_HANDLE);
	if (res != VK_SUCCESS)
		Vulkan::ReportResult("SubmitSpinCommand", res, "vkQueueSubmit failed: ");
}

void VKReadbackSpin::SpinCommandCompleted(uint32_t index)
{
	Slot& slot = m_slots[index];
	uint64_t timestamps[2] = {};
	// There is no wait flag because both callers have already seen the fence signal. If the
	// results cannot be read, the measurement is dropped and the predictor keeps its rate.
	const VkResult res = vkGetQueryPoolResults(m_device, m_timestamp_pool, FIRST_QUERY + 2 * index, 2,
		sizeof(timestamps), timestamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("SpinCommandCompleted", res, "vkGetQueryPoolResults failed: ");
		return;
	}

	const double period = m_context.GetTimestampPeriod();
	// The period turns ticks into nanoseconds and the offset shifts both ends alike. With a period
	// of 2.0 and an offset of 500, ticks 1000 and 6000 become 2500 and 12500, still 10000 ns
	// apart.
	const double offset = HasCalibratedTimestamps() ? m_context.GetCalibrationOffset() : 0.0;
	const uint32_t begin = ToTime32(static_cast<double>(timestamps[0]) * period + offset);
	const uint32_t end = ToTime32(static_cast<double>(timestamps[1]) * period + offset);
	m_predictor.UpdateSpinRate(slot.cycles, begin, end);
}

void VKReadbackSpin::PollSlots()
{
	if (!m_supported)
		return;

	for (uint32_t i = 0; i < NUM_SLOTS; i++)
	{
		Slot& slot = m_slots[i];
		// A status other than success, whether not ready or an error, leaves the slot pending for
		// a later poll or a blocking wait.
		if (!slot.pending || vkGetFenceStatus(m_device, slot.fence) != VK_SUCCESS)
			continue;
		slot.pending = false;
		SpinCommandCompleted(i);
	}
}
