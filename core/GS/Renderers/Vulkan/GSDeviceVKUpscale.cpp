// The upscaler step on Vulkan: the two FSR 1 compute passes (edge-adaptive upscale, then
// sharpening), the choice between DLSS and FSR, and the upscaler resources' teardown.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKPipelineBatch.h"
#include "core/GS/Renderers/Vulkan/VKNGX.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "common/Console.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace
{
	// Replaces the line `#include "<header>"` of `text` with `contents`; false when there is none.
	bool InlineUpscalerHeader(std::string* text, std::string_view header, const std::string& contents)
	{
		const std::string directive = "#include \"" + std::string(header) + "\"";
		// Only the first match is replaced, from the directive to the end of its line. The newline
		// stays, and a directive on an unterminated last line is replaced up to the end of the
		// text.
		const size_t pos = text->find(directive);
		if (pos == std::string::npos)
			return false;
		size_t end = text->find('\n', pos);
		end = (end == std::string::npos) ? text->size() : end;
		text->replace(pos, end - pos, contents);
		return true;
	}

	// Width and height in pixels that one compute group covers. It must agree with the local size
	// in the FSR shader, or the dispatch covers the wrong area.
	constexpr uint32_t FSR_GROUP_SIZE = 16;

	// The constants of the first upscale pass of the process were logged.
	bool s_easu_logged = false;

	// Rounds up so that a partly filled group at the edge is still dispatched: 1080 pixels give
	// (1080 + 15) / 16 = 68 groups, which cover 1088. A negative size counts as zero.
	uint32_t GroupCount(int size, uint32_t group)
	{
		return (static_cast<uint32_t>(std::max(size, 0)) + group - 1) / group;
	}
} // namespace

// --- Constants ----------------------------------------------------------------------------------------

GSDeviceVK::FSRConstants GSDeviceVK::MakeEASUConstants(const GSRect& src_rect, const GSSize& tex_size, const GSSize& out)
{
	const float in_x = static_cast<float>(src_rect.Width());
	const float in_y = static_cast<float>(src_rect.Height());
	const float out_x = static_cast<float>(out.width);
	const float out_y = static_cast<float>(out.height);
	// The texel steps use the whole texture, not the source rectangle, because normalized sampling
	// coordinates span the texture. Both texture sides must be non-zero, as must the output size
	// divided by below.
	const float rcp_tex_x = 1.0f / static_cast<float>(tex_size.width);
	const float rcp_tex_y = 1.0f / static_cast<float>(tex_size.height);
	// The constants travel as 32-bit words, so floats are stored by bit pattern, not converted to
	// integers.
	const auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };

	FSRConstants c{};
	// con0: scale and bias from output pixel to source texel, the rectangle's offset folded in.
	c[0] = bits(in_x / out_x);
	c[1] = bits(in_y / out_y);
	// The halves map pixel centre to pixel centre. For 640 source pixels on 1280 output pixels the
	// scale is 0.5 and the bias 0.25 - 0.5 = -0.25; a rectangle starting at 16 moves it to 15.75.
	c[2] = bits(0.5f * in_x / out_x - 0.5f + static_cast<float>(src_rect.left));
	c[3] = bits(0.5f * in_y / out_y - 0.5f + static_cast<float>(src_rect.top));
	// con1 - con3: texel steps of the source.
	c[4] = bits(rcp_tex_x);
	c[5] = bits(rcp_tex_y);
	c[6] = bits(rcp_tex_x);
	c[7] = bits(-rcp_tex_y);
	c[8] = bits(-rcp_tex_x);
	c[9] = bits(2.0f * rcp_tex_y);
	c[10] = bits(rcp_tex_x);
	c[11] = bits(2.0f * rcp_tex_y);
	c[12] = bits(0.0f);
	c[13] = bits(4.0f * rcp_tex_y);
	c[14] = 0;
	c[15] = 0;
	return c;
}

float GSDeviceVK::GetRCASSharpness(float sharpness)
{
	// Maps the setting to a linear factor on a scale of stops: 1 gives 1.0, 0.5 gives 0.5 and 0
	// gives 0.25. Even the lowest setting therefore keeps some sharpening.
	const float s = std::clamp(sharpness, 0.0f, 1.0f);
	return std::exp2(-2.0f * (1.0f - s));
}

void GSDeviceVK::ForgetUpscalePassLog()
{
	// The flag is shared by the whole process, so the next FSR upscale on any device logs its
	// constants once more.
	s_easu_logged = false;
}

// --- Pipelines ----------------------------------------------------------------------------------------

bool GSDeviceVK::CreateFSRPipelines()
{
	// Needs g_vulkan_shader_cache to exist. On an early return, the objects made so far stay in
	// their members, where DestroyUpscalerResources frees them.
	const VkDevice device = GetDevice();

	VKDescriptorSetLayoutBuilder dslb;
	// Push descriptors are recorded straight into the command buffer, so no descriptor sets are
	// allocated. Both passes share this layout: a sampled input at binding 0 and a storage output
	// at binding 1.
	dslb.SetPushDescriptor();
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	m_fsr_ds_layout = dslb.Create(device);
	if (m_fsr_ds_layout == VK_NULL_HANDLE)
		return false;

	VKPipelineLayoutBuilder plb;
	plb.AddDescriptorSet(m_fsr_ds_layout);
	plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, FSR_PUSH_CONSTANTS_SIZE);
	m_fsr_pipeline_layout = plb.Create(device);
	if (m_fsr_pipeline_layout == VK_NULL_HANDLE)
		return false;

	std::optional<std::string> source = ReadShaderSource("shaders/vulkan/fsr1.glsl");
	const std::optional<std::string> helpers = ReadShaderSource("shaders/common/ffx_a_fsr.h");
	const std::optional<std::string> passes = ReadShaderSource("shaders/common/ffx_fsr1.h");
	if (!source || !helpers || !passes)
		return false;
	// The compiler is handed one string, so the two headers are pasted in place of their include
	// lines.
	InlineUpscalerHeader(&*source, "ffx_a_fsr.h", *helpers);
	InlineUpscalerHeader(&*source, "ffx_fsr1.h", *passes);

	const VkShaderModule module = g_vulkan_shader_cache->GetComputeShaderModule(*source);
	if (module == VK_NULL_HANDLE)
		return false;

	// The two passes are created side by side; the batch keeps the module until then.
	VKPipelineBatch batch(device, g_vulkan_shader_cache->GetPipelineCache(true), GetHost().GetPipelineThreadLimit());
	batch.KeepModule(module);
	VKComputePipelineBuilder cpb;
	// Both passes come from one module; specialization constant 0 selects sharpening when true and
	// upscaling when false.
	for (bool sharpen : {false, true})
	{
		cpb.SetPipelineLayout(m_fsr_pipeline_layout);
		cpb.SetShader(module, "main");
		cpb.SetSpecializationBool(0, sharpen);
		batch.Add(cpb, sharpen ? &m_fsr_rcas_pipeline : &m_fsr_easu_pipeline);
		cpb.Clear();
	}
	batch.Run();
	// Success is judged by the handles the batch has filled in, not by a result of Run.
	return HasFSRPipelines();
}

void GSDeviceVK::DestroyUpscalerResources()
{
	// The GPU must be done with all of this first. Each handle is reset to null after it is
	// destroyed, so the call can be repeated and the resources can be created again later.
	const VkDevice device = GetDevice();

	ShutdownDLSS();
	m_dlss_zero_depth.reset();
	m_dlss_motion_vectors.reset();
	m_fsr_intermediate.reset();
	for (std::unique_ptr<GSTexture>& tex : m_motion_textures)
		tex.reset();
	// The history lived in the textures just released, so it must not be used once new ones take
	// their place.
	m_motion_history_valid = false;

	auto destroy_pipeline = [device](VkPipeline& p) {
		if (p != VK_NULL_HANDLE)
			vkDestroyPipeline(device, p, nullptr);
		p = VK_NULL_HANDLE;
	};
	destroy_pipeline(m_fsr_easu_pipeline);
	destroy_pipeline(m_fsr_rcas_pipeline);
	for (VkPipeline& p : m_motion_pipelines)
		destroy_pipeline(p);

	for (VkPipelineLayout* layout : {&m_fsr_pipeline_layout, &m_motion_pipeline_layout})
	{
		if (*layout != VK_NULL_HANDLE)
			vkDestroyPipelineLayout(device, *layout, nullptr);
		*layout = VK_NULL_HANDLE;
	}
	for (VkDescriptorSetLayout* layout : {&m_fsr_ds_layout, &m_motion_ds_layout})
	{
		if (*layout != VK_NULL_HANDLE)
			vkDestroyDescriptorSetLayout(device, *layout, nullptr);
		*layout = VK_NULL_HANDLE;
	}
}

bool GSDeviceVK::EnsureUpscalerTexture(std::unique_ptr<GSTexture>& tex, GSTexture::Type type, GSTexture::Format format,
	int width, int height, bool* recreated)
{
	// `recreated` tells the caller that the old contents are gone. It stays false when the texture
	// is reused or the size is not positive, and becomes true after a creation attempt even if
	// that returned null, so check the return value too.
	if (recreated)
		*recreated = false;
	// Only the size decides about reuse, so each texture pointer has to be used with one fixed
	// type and format.
	if (tex && tex->GetWidth() == width && tex->GetHeight() == height)
		return true;
	// The old texture is let go before the new one is requested, so the member does not hold both
	// at once.
	tex.reset();
	if (width <= 0 || height <= 0)
		return false;
	// CreateSurface purges the pool and waits for the GPU before its one retry.
	tex = CreateSurface(type, width, height, 1, format);
	if (recreated)
		*recreated = true;
	return static_cast<bool>(tex);
}

// --- The step ---------------------------------------------------------------------------------------

int GSDeviceVK::DoQelUpscale(GSTexture* sTex, const GSRect& sRect, GSTexture* dTex, int mode, float sharpness)
{
	// Returns the upscaler that ran: 2 for DLSS, 1 for FSR, and 0 when neither did, in which case
	// the caller still has to fill the target.
	if (!sTex || !dTex)
		return 0;
	// The tests run in order and stop at the first failure. If DLSS cannot start or its evaluation
	// fails, the draw falls through to FSR.
	if (mode == 2 && InitDLSS() && EvaluateDLSS(sTex, sRect, dTex))
		return 2;

	if (!HasFSRPipelines())
		return 0;
	// Vulkan does not allow a compute dispatch inside a render pass, so any open one ends before
	// the first dispatch.
	EndRenderPass();

	const GSSize out = dTex->GetSize();
	if (!EnsureUpscalerTexture(m_fsr_intermediate, GSTexture::Type::RWTexture, GSTexture::Format::Color, out.width,
			out.height))
	{
		return 0;
	}

	// In debug mode the upscale pass writes straight to the destination and the sharpening pass is
	// skipped, which shows the unsharpened result.
	const bool debug = m_options->Environment.FSRDebug;
	GSTextureVK* const src = static_cast<GSTextureVK*>(sTex);
	GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
	GSTextureVK* const easu_target = debug ? dst : static_cast<GSTextureVK*>(m_fsr_intermediate.get());

	const VkCommandBuffer cmd = GetCurrentCommandBuffer();
	const uint64_t fence = GetCurrentFenceCounter();
	const uint32_t groups_x = GroupCount(out.width, FSR_GROUP_SIZE);
	const uint32_t groups_y = GroupCount(out.height, FSR_GROUP_SIZE);

	// Upscale.
	src->CommitClear();
	// The transitions come before the descriptor writes below, which read the current layout of
	// each texture.
	src->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
	easu_target->TransitionToLayout(cmd, GSTextureVK::Layout::ComputeReadWrite);
	src->SetUseFenceCounter(fence);
	easu_target->SetUseFenceCounter(fence);
	{
		VKDescriptorWriteBuilder dsub;
		// The upscale pass samples with the linear sampler because it reads between texels; the
		// sharpening pass maps pixels one to one and uses the point sampler.
		dsub.AddCombinedImageSamplerWrite(VK_NULL_HANDLE, 0, src->GetView(), GetLinearSampler(), src->GetVkLayout());
		dsub.AddStorageImageWrite(VK_NULL_HANDLE, 1, easu_target->GetView(), easu_target->GetVkLayout());
		dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_fsr_pipeline_layout, 0);
	}
	const FSRConstants easu = MakeEASUConstants(sRect, sTex->GetSize(), out);
	vkCmdPushConstants(cmd, m_fsr_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, FSR_PUSH_CONSTANTS_SIZE, easu.data());
	vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_fsr_easu_pipeline);
	vkCmdDispatch(cmd, groups_x, groups_y, 1);

	if (!s_easu_logged)
	{
		s_easu_logged = true;
		Console::WriteLn("(Tessaloom) FSR EASU in %dx%d (tex %dx%d, at %d,%d) out %dx%d con0 %08X %08X %08X %08X "
						 "con1 %08X %08X",
			sRect.Width(), sRect.Height(), sTex->GetWidth(), sTex->GetHeight(), sRect.left, sRect.top, out.width,
			out.height, easu[0], easu[1], easu[2], easu[3], easu[4], easu[5]);
	}

	// Sharpen into the destination.
	if (!debug)
	{
		FSRConstants rcas{};
		// Sharpening needs just this one value; the other words stay zero but are still pushed, as
		// both passes share one constant range.
		rcas[0] = std::bit_cast<uint32_t>(GetRCASSharpness(sharpness));
		// The intermediate changes from storage output to sampled input here. The transition has
		// to stand between the two dispatches, so that the sharpening pass reads finished pixels.
		easu_target->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
		dst->TransitionToLayout(cmd, GSTextureVK::Layout::ComputeReadWrite);
		dst->SetUseFenceCounter(fence);

		VKDescriptorWriteBuilder dsub;
		dsub.AddCombinedImageSamplerWrite(VK_NULL_HANDLE, 0, easu_target->GetView(), GetPointSampler(),
			easu_target->GetVkLayout());
		dsub.AddStorageImageWrite(VK_NULL_HANDLE, 1, dst->GetView(), dst->GetVkLayout());
		dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_fsr_pipeline_layout, 0);
		vkCmdPushConstants(cmd, m_fsr_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, FSR_PUSH_CONSTANTS_SIZE,
			rcas.data());
		vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_fsr_rcas_pipeline);
		vkCmdDispatch(cmd, groups_x, groups_y, 1);
	}

	// Both paths end here, so the destination is ready for sampling whichever pass wrote it last.
	dst->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
	return 1;
}
