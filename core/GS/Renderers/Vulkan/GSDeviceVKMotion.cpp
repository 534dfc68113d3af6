// Motion vectors for the temporal upscaler, estimated on the GPU from the displayed images (the
// emulated console supplies none): brightness pyramids of the current and previous frame, a block
// search at quarter size refined at half size, spread to the full size.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKPipelineBatch.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace
{
	// Dispatch counts are divided by this, so it has to match the local size the motion shader
	// declares.
	constexpr uint32_t MOTION_GROUP_SIZE = 8;
	// Pass numbers index m_motion_pipelines and are also the PASS value compiled into the shader,
	// so both must move together.
	constexpr uint32_t MOTION_UPSAMPLE_PASS = 4;
	constexpr uint32_t MOTION_BIAS_PASS = 5;

	// Four ints, two floats and ten padding words make 16 + 8 + 40 = 64 bytes. A new field must
	// take its space from pad, or the assertion below fails.
	struct MotionPushConstants
	{
		int32_t x_offset;
		int32_t y_offset;
		int32_t width;
		int32_t height;
		float params[2];
		uint32_t pad[10];
	};
	static_assert(sizeof(MotionPushConstants) == GSDeviceVK::MOTION_PUSH_CONSTANTS_SIZE);
} // namespace

// Divisions round down and the reduced sizes stop at 1, so a small image still gets usable
// textures: 5x1 gives 2x1 at half and 1x1 at quarter size. The full size is passed through
// unclamped.
GSDeviceVK::MotionSizes GSDeviceVK::GetMotionSizes(int width, int height)
{
	MotionSizes s;
	s.width = width;
	s.height = height;
	s.half_width = std::max(width / 2, 1);
	s.half_height = std::max(height / 2, 1);
	s.quarter_width = std::max(width / 4, 1);
	s.quarter_height = std::max(height / 4, 1);
	return s;
}

bool GSDeviceVK::CreateMotionVectorPipelines()
{
	const VkDevice device = GetDevice();

	VKDescriptorSetLayoutBuilder dslb;
	// With push descriptors no set is allocated; DispatchMotionPass records the bindings straight
	// into the command buffer.
	dslb.SetPushDescriptor();
	for (uint32_t binding = 0; binding < 3; binding++)
		dslb.AddBinding(binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	m_motion_ds_layout = dslb.Create(device);
	if (m_motion_ds_layout == VK_NULL_HANDLE)
		return false;

	VKPipelineLayoutBuilder plb;
	plb.AddDescriptorSet(m_motion_ds_layout);
	plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, MOTION_PUSH_CONSTANTS_SIZE);
	m_motion_pipeline_layout = plb.Create(device);
	if (m_motion_pipeline_layout == VK_NULL_HANDLE)
		return false;

	const std::optional<std::string> source = ReadShaderSource("shaders/vulkan/qel_motion.glsl");
	if (!source)
		return false;

	// The passes are created side by side; the batch keeps their modules until then.
	VKPipelineBatch batch(device, g_vulkan_shader_cache->GetPipelineCache(true), GetHost().GetPipelineThreadLimit());
	VKComputePipelineBuilder cpb;
	for (uint32_t pass = 0; pass < NUM_MOTION_PASSES; pass++)
	{
		// The pass number goes right after the version line.
		std::string text = *source;
		// GLSL wants the version directive first, so the define goes on the second line. A text
		// without any newline gets it at the front instead.
		const size_t line_end = text.find('\n');
		text.insert((line_end == std::string::npos) ? 0 : line_end + 1, fmt::format("#define PASS {}\n", pass));

		const VkShaderModule module = g_vulkan_shader_cache->GetComputeShaderModule(text);
		if (module == VK_NULL_HANDLE)
			return false;
		batch.KeepModule(module);
		cpb.SetPipelineLayout(m_motion_pipeline_layout);
		cpb.SetShader(module, "main");
		batch.Add(cpb, &m_motion_pipelines[pass]);
		cpb.Clear();
	}
	return batch.Run();
}

void GSDeviceVK::DispatchMotionPass(uint32_t pass, GSTextureVK* in0, GSTextureVK* in1, GSTextureVK* in2,
	GSTextureVK* out, int x_offset, int y_offset, int width, int height)
{
	const VkCommandBuffer cmd = GetCurrentCommandBuffer();
	const uint64_t fence = GetCurrentFenceCounter();
	for (GSTextureVK* in : {in0, in1, in2})
	{
		// The layouts are changed before the descriptors are written, because the writes below
		// read each texture's current layout. All three inputs are dereferenced, so callers repeat
		// a texture rather than pass null.
		in->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
		in->SetUseFenceCounter(fence);
	}
	out->TransitionToLayout(cmd, GSTextureVK::Layout::ComputeReadWrite);
	out->SetUseFenceCounter(fence);

	const VkSampler sampler = (pass == MOTION_UPSAMPLE_PASS) ? GetLinearSampler() : GetPointSampler();
	VKDescriptorWriteBuilder dsub;
	dsub.AddCombinedImageSamplerWrite(VK_NULL_HANDLE, 0, in0->GetView(), sampler, in0->GetVkLayout());
	dsub.AddCombinedImageSamplerWrite(VK_NULL_HANDLE, 1, in1->GetView(), sampler, in1->GetVkLayout());
	dsub.AddCombinedImageSamplerWrite(VK_NULL_HANDLE, 2, in2->GetView(), sampler, in2->GetVkLayout());
	dsub.AddStorageImageWrite(VK_NULL_HANDLE, 3, out->GetView(), out->GetVkLayout());
	dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_motion_pipeline_layout, 0);

	// Zero-initialised so that the padding, which is pushed along with the rest, has defined
	// contents.
	MotionPushConstants pc = {};
	pc.x_offset = x_offset;
	pc.y_offset = y_offset;
	pc.width = width;
	pc.height = height;
	pc.params[0] = m_motion_params[0];
	pc.params[1] = m_motion_params[1];
	vkCmdPushConstants(cmd, m_motion_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(pc), &pc);
	vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_motion_pipelines[pass]);
	// Rounds up to whole groups: a width of 321 gives (321 + 7) / 8 = 41 groups, and 0 or a
	// negative width gives none. The last group can reach past the image edge.
	vkCmdDispatch(cmd, (static_cast<uint32_t>(std::max(width, 0)) + MOTION_GROUP_SIZE - 1) / MOTION_GROUP_SIZE,
		(static_cast<uint32_t>(std::max(height, 0)) + MOTION_GROUP_SIZE - 1) / MOTION_GROUP_SIZE, 1);
}

bool GSDeviceVK::GenerateDLSSMotionVectors(VkCommandBuffer cmd, GSTexture* sTex, const GSRect& sRect)
{
	// The upsample pipeline stands for the whole set here, as one batch creates them all.
	if (m_motion_pipelines[MOTION_UPSAMPLE_PASS] == VK_NULL_HANDLE || !m_dlss_motion_vectors || !sTex)
		return false;

	const MotionSizes sz = GetMotionSizes(sRect.Width(), sRect.Height());
	struct Work
	{
		GSTexture::Format format;
		int width, height;
	};
	// The order must follow the MOTION_* indices passed to tex() below. The A and B pairs need
	// equal sizes and formats because they swap roles every frame.
	const Work work[NUM_MOTION_TEXTURES] = {
		{GSTexture::Format::DepthColor, sz.half_width, sz.half_height},
		{GSTexture::Format::DepthColor, sz.half_width, sz.half_height},
		{GSTexture::Format::DepthColor, sz.quarter_width, sz.quarter_height},
		{GSTexture::Format::DepthColor, sz.quarter_width, sz.quarter_height},
		{GSTexture::Format::ColorHDR, sz.quarter_width, sz.quarter_height},
		{GSTexture::Format::ColorHDR, sz.half_width, sz.half_height},
		{GSTexture::Format::DepthColor, sz.width, sz.height},
	};
	for (uint32_t i = 0; i < NUM_MOTION_TEXTURES; i++)
	{
		bool recreated = false;
		const bool ok = EnsureUpscalerTexture(m_motion_textures[i], GSTexture::Type::RWTexture, work[i].format,
			work[i].width, work[i].height, &recreated);
		// A new texture holds no earlier picture, so the history is dropped even when a later
		// texture in this loop fails and the function returns.
		if (recreated)
			m_motion_history_valid = false;
		if (!ok)
			return false;
	}
	// A texture creation may have submitted the command buffer: record on the current one.
	static_cast<void>(cmd);

	auto tex = [this](uint32_t i) { return static_cast<GSTextureVK*>(m_motion_textures[i].get()); };
	// Parity swaps the pyramids without copying: frame 6 writes A and compares it with B, then
	// frame 7 writes B and compares it with the A of frame 6.
	const bool even = (m_motion_frame & 1) == 0;
	GSTextureVK* const cur_half = tex(even ? MOTION_HALF_A : MOTION_HALF_B);
	GSTextureVK* const prev_half = tex(even ? MOTION_HALF_B : MOTION_HALF_A);
	GSTextureVK* const cur_quarter = tex(even ? MOTION_QUARTER_A : MOTION_QUARTER_B);
	GSTextureVK* const prev_quarter = tex(even ? MOTION_QUARTER_B : MOTION_QUARTER_A);
	GSTextureVK* const quarter_mv = tex(MOTION_QUARTER_VECTORS);
	GSTextureVK* const half_mv = tex(MOTION_HALF_VECTORS);
	GSTextureVK* const src = static_cast<GSTextureVK*>(sTex);
	GSTextureVK* const out_mv = static_cast<GSTextureVK*>(m_dlss_motion_vectors.get());

	// Vulkan does not allow dispatches inside a render pass.
	EndRenderPass();
	src->CommitClear();
	// Set again on every call, since the bias pass at the end leaves its own values in these
	// parameters.
	m_motion_params[0] = m_options->Environment.DLSSMotionVectorScale;
	m_motion_params[1] = 0.0f;

	// Only this pass applies the offset of the source rectangle. The pyramid holds nothing but
	// that rectangle, so the later passes start at 0, 0.
	DispatchMotionPass(0, src, src, src, cur_half, sRect.left, sRect.top, sz.half_width, sz.half_height);
	DispatchMotionPass(1, cur_half, cur_half, cur_half, cur_quarter, 0, 0, sz.quarter_width, sz.quarter_height);

	// Kept in a local because the member is set to true before the return. Without history only
	// the pyramid is built, the output vectors stay untouched and the caller gets false.
	const bool history_was_valid = m_motion_history_valid;
	if (history_was_valid)
	{
		DispatchMotionPass(2, cur_quarter, prev_quarter, cur_quarter, quarter_mv, 0, 0, sz.quarter_width,
			sz.quarter_height);
		DispatchMotionPass(3, cur_half, prev_half, quarter_mv, half_mv, 0, 0, sz.half_width, sz.half_height);
		DispatchMotionPass(MOTION_UPSAMPLE_PASS, half_mv, half_mv, half_mv, out_mv, 0, 0, sz.width, sz.height);
		const float bias = m_options->Environment.DLSSBias;
		if (bias > 0.0f)
		{
			// Changing the parameters here cannot affect the passes above, whose push constants
			// were copied when recorded. A bias of 0.5 gives 0.01 and 0.03. At zero or below, the
			// mask is not written.
			m_motion_params[0] = bias * 0.02f;
			m_motion_params[1] = bias * 0.06f;
			DispatchMotionPass(MOTION_BIAS_PASS, half_mv, half_mv, half_mv, tex(MOTION_BIAS_MASK), 0, 0, sz.width,
				sz.height);
		}
	}

	m_motion_history_valid = true;
	// Advances only once this frame's pyramid is recorded. The early returns above leave the
	// parity alone, so the last pyramid written is still the previous one next time.
	m_motion_frame++;
	InvalidateCachedState();
	return history_was_valid;
}
