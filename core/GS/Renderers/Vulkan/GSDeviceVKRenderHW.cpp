// GSDeviceVK: hardware draws. RenderHW records one GS draw into the current command buffer: its
// uniforms and textures, the destination-alpha preparation, the colour-clip texture and its
// conversions, a copy of the colour target where the shader reads it without barriers, the render
// pass, and the main draw with its optional blend and alpha second passes.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include "common/Console.h"
#include "core/GSOptions.h"
#include "core/GS/GSPerformanceCounters.h"

#include <algorithm>
#include <cstring>

namespace
{
	using Layout = GSTextureVK::Layout;

	// The bounding rectangle of both inputs, with an empty input ignored; without those tests an
	// empty {0,0,0,0} would stretch the result to the origin. The union can cover much more than
	// the two areas: {10,10,20,20} and {40,0,50,5} give {10,0,50,20}, 800 pixels for inputs of 100
	// and 50. RenderHW weighs that cost when it copies the target.
	GSRect UnionRect(const GSRect& a, const GSRect& b)
	{
		if (a.IsEmpty())
			return b;
		if (b.IsEmpty())
			return a;
		return GSRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
			std::max(a.bottom, b.bottom)};
	}

	int64_t RectArea(const GSRect& r)
	{
		// The width is widened to 64 bits before the multiplication, so the product of two ints
		// cannot overflow.
		return r.IsEmpty() ? 0 : static_cast<int64_t>(r.Width()) * r.Height();
	}

	// An unchecked downcast, so the texture must belong to this backend. Null stays null, which
	// callers use to mean that a target is absent.
	GSTextureVK* VK(GSTexture* tex)
	{
		return static_cast<GSTextureVK*>(tex);
	}

	// The load operation of an attachment from its state; a cleared or invalidated one becomes Dirty.
	VkAttachmentLoadOp TakeLoadOp(GSTextureVK* tex)
	{
		if (!tex)
			return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
		switch (tex->GetState())
		{
			// Taking the operation consumes the pending clear: a second call for the same texture
			// would answer LOAD. Call it once per attachment, and only when a render pass is about
			// to begin with the result.
			case GSTexture::State::Cleared:
				tex->SetState(GSTexture::State::Dirty);
				return VK_ATTACHMENT_LOAD_OP_CLEAR;
			// Nothing worth loading is left, but the pass may write to the texture, so later
			// passes have to load it.
			case GSTexture::State::Invalidated:
				tex->SetState(GSTexture::State::Dirty);
				return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
			default:
				return VK_ATTACHMENT_LOAD_OP_LOAD;
		}
	}

	ShaderConvert DATMShader(GSHWDrawConfig::DATM datm)
	{
		switch (datm)
		{
			case GSHWDrawConfig::DATM::DATM1:
				return ShaderConvert::DATM_1;
			case GSHWDrawConfig::DATM::DATM0_RTA_CORRECTION:
				return ShaderConvert::DATM_0_RTA_CORRECTION;
			case GSHWDrawConfig::DATM::DATM1_RTA_CORRECTION:
				return ShaderConvert::DATM_1_RTA_CORRECTION;
			default:
				return ShaderConvert::DATM_0;
		}
	}
} // namespace

// --- Helpers -----------------------------------------------------------------------------------------

void GSDeviceVK::PrepareTextureForSampling(GSTextureVK* tex)
{
	if (tex->GetLayout() != Layout::ShaderRead)
	{
		// A layout transition cannot be recorded freely inside a render pass, so the pass is
		// closed first. A texture already in the sampling layout leaves the open pass alone.
		EndRenderPass();
		tex->CommitClear();
		tex->TransitionToLayout(Layout::ShaderRead);
	}
	// Marks the texture as used by the command buffer being recorded. This is needed even without
	// a transition, because sampling alone is a use.
	tex->SetUseFenceCounter(GetCurrentFenceCounter());
}

// Draws a quad whose source is the destination rectangle divided by the target size, so a texture
// of that size is read at the pixel being written. On a 256x128 target, {64,32,128,96} samples
// {0.25,0.25,0.5,0.75}. The size test also keeps the divisions away from zero.
void GSDeviceVK::DrawUtilityRect(const GSRect& rect, const GSSize& size)
{
	if (size.width <= 0 || size.height <= 0)
		return;
	const float w = static_cast<float>(size.width);
	const float h = static_cast<float>(size.height);
	const GSRectF d{static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
		static_cast<float>(rect.bottom)};
	const GSRectF s{d.left / w, d.top / h, d.right / w, d.bottom / h};
	DrawUtilityQuad(s, d, size);
}

VkClearValue GSDeviceVK::GetColorClearValue(const GSTextureVK* tex, bool colclip)
{
	VkClearValue cv = {};
	// A colour-format copy of depth carries the value in its first channel, so the clear depth
	// goes there and the packed colour is not used.
	if (tex->IsDepthStencil() || tex->GetFormat() == GSTexture::Format::DepthColor)
	{
		cv.color.float32[0] = tex->GetClearDepth();
		return cv;
	}
	const uint32_t color = tex->GetClearColor();
	// The packed colour has its first channel in the lowest byte: 0x80FF0000 gives 0, 0, 1.0 and
	// 128/255, about 0.502.
	for (int i = 0; i < 4; i++)
		cv.color.float32[i] = static_cast<float>((color >> (8 * i)) & 0xFFu) / 255.0f;
	// The factor equals 255/65535, so a channel of 1.0 becomes step 255 of the 65535 in a 16-bit
	// channel. The loop stops before alpha, which keeps its full range. A clear passed on to the
	// colour-clip texture must use this scale or it would not match what is drawn there.
	if (colclip)
	{
		// The colour-clip target holds the 8-bit range in the low part of its 16-bit channels.
		for (int i = 0; i < 3; i++)
			cv.color.float32[i] *= 0.0038910506f;
	}
	return cv;
}

// --- Uploads and draws -------------------------------------------------------------------------------------

bool GSDeviceVK::UploadHWDrawData(const GSHWDrawConfig& config)
{
	// Streams the vertices, then picks the index source for the expansion kind and leaves the draw
	// range in m_index for DrawIndexedPrimitive. A false result means no usable indices were set,
	// so the caller must not draw.
	const auto expand = static_cast<GSHWDrawConfig::VSExpand>(config.vs.expand);
	IASetVertexBuffer(config.vertices, sizeof(GSVertex), config.vertex_count,
		(expand == GSHWDrawConfig::VSExpand::Sprite) ? 2 : 1);

	switch (expand)
	{
		case GSHWDrawConfig::VSExpand::Point:
		case GSHWDrawConfig::VSExpand::Sprite:
			// These kinds use the shared expansion index buffer from its start; config.indices is
			// not read and only the count comes from the draw.
			m_index.start = 0;
			m_index.count = config.index_count;
			SetIndexBuffer(m_expand_index_buffer);
			return true;

		case GSHWDrawConfig::VSExpand::TriangleAA1:
		{
			VKStreamBuffer& sb = *m_expand_storage_buffer;
			// The indices go into a storage buffer rather than the index buffer. One extra index
			// of room is demanded for alignment: 3000 indices take 6000 bytes and need a buffer of
			// at least 6002.
			const uint64_t size = static_cast<uint64_t>(config.index_count) * sizeof(uint16_t);
			// A request larger than the whole buffer can never be met, flush or not.
			bool reserved = (size + sizeof(uint16_t) <= sb.GetCurrentSize()) &&
							sb.ReserveMemory(static_cast<uint32_t>(size), sizeof(uint16_t));
			if (!reserved && size + sizeof(uint16_t) <= sb.GetCurrentSize())
			{
				// The buffer is large enough but its space is still taken by earlier work, so that
				// work is submitted and the reservation tried once more. The render pass is
				// resumed because this may run in the middle of one. A second failure drops the
				// draw.
				SubmitAndResumeRenderPass(false, "Uploading bytes to index buffer");
				reserved = sb.ReserveMemory(static_cast<uint32_t>(size), sizeof(uint16_t));
			}
			if (!reserved)
			{
				Console::Warning("VK: Failed to reserve space for %u expanded triangle indices, dropping draw.",
					config.index_count);
				return false;
			}
			std::memcpy(sb.GetCurrentHostPointer(), config.indices, static_cast<size_t>(size));
			// The byte offset becomes an index number, byte 4096 being index 2048. The division is
			// exact because the reservation was aligned to the index size, and the offset is read
			// before Commit hands the range over.
			m_index.start = sb.GetCurrentOffset() / sizeof(uint16_t);
			m_index.count = config.index_count;
			sb.Commit(static_cast<uint32_t>(size));
			// A flush above reset the tracked uniforms.
			SetVSConstantBuffer(config.cb_vs);
			return true;
		}

		default:
			UploadIndices(config.indices, config.index_count);
			return true;
	}
}

void GSDeviceVK::DrawIndexedPrimitive(const GSHWDrawConfig& config)
{
	// Unexpanded draws need no push constants and are recorded here directly. The expanded kinds
	// go through the ranged overload, which sets them.
	if (config.vs.expand == static_cast<uint8_t>(GSHWDrawConfig::VSExpand::None))
	{
		g_perfmon.Put(GSPerfMon::DrawCalls, 1);
		vkCmdDrawIndexed(GetCurrentCommandBuffer(), m_index.count, 1, m_index.start,
			static_cast<int32_t>(m_vertex.start), 0);
		return;
	}
	DrawIndexedPrimitive(config, 0, m_index.count);
}

void GSDeviceVK::DrawIndexedPrimitive(const GSHWDrawConfig& config, uint32_t offset, uint32_t count)
{
	using E = GSHWDrawConfig::VSExpand;
	const auto expand = static_cast<E>(config.vs.expand);
	const VkCommandBuffer cmd = GetCurrentCommandBuffer();
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);

	if (expand == E::None)
	{
		// Vertices come through the vertex input, so the base vertex is the draw's vertex offset.
		vkCmdDrawIndexed(cmd, count, 1, m_index.start + offset, static_cast<int32_t>(m_vertex.start), 0);
		return;
	}

	// This kind is drawn without an index buffer: its indices sit in a storage buffer, so the
	// vertex shader needs to be told where they start.
	const bool non_indexed = (expand == E::TriangleAA1);
	uint32_t multiplier = 4;
	if (expand == E::Sprite)
		multiplier = 2;
	else if (expand == E::TriangleAA1)
		multiplier = 13;

	// Expanded draws pass a vertex offset of 0 to the draw command, so the base vertex travels in
	// the first constant. The second is the first index and is used only by the non-indexed kind;
	// the others leave it 0 and offset the draw itself.
	const std::array<uint32_t, 4> constants = {m_vertex.start, non_indexed ? (m_index.start + offset) : 0u, 0u, 0u};
	// The constants are recorded again only when they change. Over a batched draw the indexed
	// kinds keep one set, while the non-indexed kind needs a new one as its start moves with each
	// batch.
	if (constants != m_vs_push_constants)
	{
		m_vs_push_constants = constants;
		if (m_features.vs_expand)
		{
			vkCmdPushConstants(cmd, m_tfx_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, TFX_PUSH_CONSTANTS_SIZE,
				m_vs_push_constants.data());
		}
	}

	// Each index stands for 13 generated vertices here, so 6 indices draw 78. The first vertex
	// stays 0 for a later batch too, because the batch's start is already in the push constants.
	if (non_indexed)
		vkCmdDraw(cmd, multiplier * count, 1, 0, 0);
	else
		vkCmdDrawIndexed(cmd, count, 1, m_index.start + offset, 0, 0);
}

void GSDeviceVK::DrawHWPrimitives(const GSHWDrawConfig& config, GSTextureVK* draw_rt, GSTextureVK* draw_ds,
	bool one_barrier, bool full_barrier)
{
	// Without texture barriers the flags are ignored: RenderHW has bound a copy for the shader to
	// read, so one plain draw is enough.
	if (!m_features.texture_barrier)
	{
		DrawIndexedPrimitive(config);
		return;
	}

	// With framebuffer fetch the colour target is read in rasterization order: it takes no barrier,
	// and its render pass has no self-dependency for one. Depth read in the shader still does.
	if (m_features.framebuffer_fetch)
		draw_rt = nullptr;

	// The targets are read either as sampled images in the feedback-loop layout or as input
	// attachments in the general layout. Layout, access mask and dependency flags have to agree on
	// which of the two is in use, so all of them derive from this one answer.
	const bool sampling = UseFeedbackLoopLayout();
	const VkImageLayout layout = sampling ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
	const VkAccessFlags dst_access = sampling ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
	const VkDependencyFlags dependency_flags =
		VK_DEPENDENCY_BY_REGION_BIT | (sampling ? VK_DEPENDENCY_FEEDBACK_LOOP_BIT_EXT : 0);
	const VkCommandBuffer cmd = GetCurrentCommandBuffer();

	VkImageMemoryBarrier rt_barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
	VkImageMemoryBarrier ds_barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
	const uint32_t num_barriers = (draw_rt ? 1u : 0u) + (draw_ds ? 1u : 0u);
	if (one_barrier || full_barrier)
	{
		if (draw_rt)
		{
			rt_barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
			rt_barrier.dstAccessMask = dst_access;
			// Old and new layout are the same, so no transition takes place and the barrier only
			// makes earlier attachment writes visible to shader reads. A layout change would not
			// be allowed inside the render pass.
			rt_barrier.oldLayout = layout;
			rt_barrier.newLayout = layout;
			rt_barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
			rt_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
			rt_barrier.image = draw_rt->GetImage();
			rt_barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		}
		if (draw_ds)
		{
			// The stencil aspect exists only in the depth format with stencil.
			const VkImageAspectFlags aspect = (draw_ds->GetVkFormat() == VK_FORMAT_D32_SFLOAT_S8_UINT) ?
												  (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) :
												  VK_IMAGE_ASPECT_DEPTH_BIT;
			ds_barrier.srcAccessMask =
				VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
			ds_barrier.dstAccessMask = dst_access;
			ds_barrier.oldLayout = layout;
			ds_barrier.newLayout = layout;
			ds_barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
			ds_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
			ds_barrier.image = draw_ds->GetImage();
			ds_barrier.subresourceRange = {aspect, 0, 1, 0, 1};
		}
	}

	// The targets need separate commands because their writes finish in different stages: colour
	// at attachment output, depth and stencil in the early and late fragment tests. A target
	// passed as null is skipped.
	const auto record_barriers = [&]() {
		if (draw_rt)
		{
			vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
				VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, dependency_flags, 0, nullptr, 0, nullptr, 1, &rt_barrier);
		}
		if (draw_ds)
		{
			vkCmdPipelineBarrier(cmd,
				VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
				VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, dependency_flags, 0, nullptr, 0, nullptr, 1, &ds_barrier);
		}
	};

	if (full_barrier && config.batch_prim_counts && !config.batch_prim_counts->empty())
	{
		// Each entry is a run of primitives drawn after its own barrier, so it reads what earlier
		// runs wrote. Nothing orders reads inside a run, so its primitives must not depend on one
		// another. Counts {2, 5} with 3 indices per primitive draw indices 0 to 5, then 6 to 20.
		// The counts must add up to the whole draw, as nothing records a remainder.
		uint32_t first = 0;
		for (const size_t prims : *config.batch_prim_counts)
		{
			const uint32_t count = static_cast<uint32_t>(prims * config.indices_per_prim);
			record_barriers();
			DrawIndexedPrimitive(config, first, count);
			first += count;
		}
		g_perfmon.Put(GSPerfMon::Barriers, static_cast<double>(num_barriers * config.batch_prim_counts->size()));
		return;
	}

	// One barrier ahead of the whole draw lets it read what was there before it, but not what its
	// own primitives write. A full-barrier draw without a batch list also comes here.
	if (one_barrier || full_barrier)
	{
		record_barriers();
		g_perfmon.Put(GSPerfMon::Barriers, num_barriers);
	}
	DrawIndexedPrimitive(config);
	if (config.ps.rov_color || config.ps.rov_depth != GSHWDrawConfig::PS_ROV_NONE)
		g_perfmon.Put(GSPerfMon::DrawCallsROV, 1);
}

// --- Destination alpha and ordered access --------------------------------------------------------------

void GSDeviceVK::PrepareStencilDATE(GSTexture* rt, GSTexture* ds, GSHWDrawConfig::DATM datm, const GSRect& area)
{
	// Turns the destination-alpha test into stencil values ahead of the draw. The colour target is
	// sampled as a texture, so the pass attaches only the depth-stencil target: stencil is cleared
	// to 0 over the area, then a quad runs the test shader. Without a depth-stencil target there
	// is nowhere to put the result and nothing happens.
	GSTextureVK* const vk_rt = VK(rt);
	GSTextureVK* const vk_ds = VK(ds);
	if (!vk_ds)
		return;

	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	EndRenderPass();
	if (vk_rt)
		PrepareTextureForSampling(vk_rt);
	SetUtilityTexture(vk_rt, m_point_sampler);

	BindRenderTargets(nullptr, vk_ds, area, FeedbackLoopFlag_None, vk_ds->GetSize());

	const uint32_t index = GetConvertPipelineIndex(GSConvert::Make(DATMShader(datm)));
	// An index out of range selects no pipeline. The pass below still begins and clears the
	// stencil, but the quad is skipped.
	SetPipeline(index < NUM_CONVERT_PIPELINES ? m_convert[index] : VK_NULL_HANDLE);

	const VkClearValue cv[1] = {{.depthStencil = {0.0f, 0}}};
	BeginClearRenderPass(GetDATESetupRenderPass(), area, cv, 1);
	if (m_current_pipeline != VK_NULL_HANDLE)
		DrawUtilityRect(area, vk_ds->GetSize());
	// The set-up pass has its own clears and attachments, so it is closed and the main draw begins
	// another.
	EndRenderPass();
}

GSTexturePtr GSDeviceVK::PreparePrimIDDATE(GSHWDrawConfig& config)
{
	// Builds the primitive-ID image in one pass: a quad runs the alpha test to give the pixels
	// their starting values, then the draw's own geometry is run over them. The caller must hold
	// the returned pointer until the main draw is recorded, since the texture slot refers to the
	// image. An empty result means there was no colour target or the allocation failed, and config
	// is then unchanged.
	GSTextureVK* const rt = VK(config.rt);
	GSTextureVK* const ds = VK(config.ds);
	if (!rt)
		return {};

	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	const GSSize size = rt->GetSize();
	GSTexturePtr image = CreateRenderTarget(size.width, size.height, GSTexture::Format::PrimID, false);
	if (!image)
		return {};
	EndRenderPass();

	PrepareTextureForSampling(rt);
	SetUtilityTexture(rt, m_point_sampler);

	GSTextureVK* const vk_image = VK(image.get());
	BindRenderTargets(vk_image, ds, config.drawarea, FeedbackLoopFlag_None, size);

	if (ds && ds->GetState() == GSTexture::State::Cleared)
	{
		// The clear covers the whole surface and not just the draw area, because the state becomes
		// Dirty here and the pixels outside would otherwise lose their pending clear.
		ds->SetState(GSTexture::State::Dirty);
		VkClearValue cv[2] = {};
		cv[1].depthStencil.depth = ds->GetClearDepth();
		cv[1].depthStencil.stencil = 1;
		BeginClearRenderPass(GetPrimIDRenderPass(true, true), GSRect{0, 0, size.width, size.height}, cv, 2);
	}
	else
	{
		if (ds && ds->GetState() == GSTexture::State::Invalidated)
			ds->SetState(GSTexture::State::Dirty);
		BeginRenderPass(GetPrimIDRenderPass(ds != nullptr, false), config.drawarea);
	}

	SetPipeline(GetPrimIDPipeline(ds != nullptr, static_cast<uint32_t>(config.datm) & 3u));
	DrawUtilityRect(config.drawarea, size);

	const bool uploaded = UploadHWDrawData(config);
	// The image is an attachment of this pass, so nothing may remain in the slot through which the
	// main draw will read it.
	SetTFXTexture(TFX_TEXTURE_PRIMID, nullptr);

	// The initialisation draw keeps, per pixel, the first primitive that fails the test.
	PipelineSelector init;
	BuildPipelineSelector(config, init);
	// This run must leave depth as it found it. If it wrote depth, the main draw would be tested
	// against its own geometry.
	init.dss.zwe = 0;
	init.cms.wrgba = 0;
	init.bs = {};
	init.rt = 1;
	init.feedback_loop_flags = FeedbackLoopFlag_None;
	init.ps.blend_a = 0;
	init.ps.blend_b = 0;
	init.ps.blend_c = 0;
	init.ps.blend_d = 0;
	init.ps.no_color = 0;
	init.ps.no_color1 = 1;
	if (uploaded)
	{
		const VkPipeline pipeline = LookupTFXPipeline(init);
		if (pipeline != VK_NULL_HANDLE)
		{
			SetPipeline(pipeline);
			if (ApplyTFXDrawState(false))
				DrawIndexedPrimitive(config);
		}
	}
	EndRenderPass();

	// Both shader selectors are changed because the alpha second pass replaces the main one
	// entirely. RenderHW builds its pipeline selector after this call so that it picks up the new
	// mode.
	config.ps.date = GSHWDrawConfig::PS_DATE_PRIMID_MAIN;
	config.alpha_second_pass.ps.date = GSHWDrawConfig::PS_DATE_PRIMID_MAIN;

	// The pass that wrote the image has ended, so it can now move to the layout in which the main
	// draw samples it.
	vk_image->TransitionToLayout(Layout::ShaderRead);
	vk_image->SetUseFenceCounter(GetCurrentFenceCounter());
	SetTFXTexture(TFX_TEXTURE_PRIMID, vk_image);
	return image;
}

void GSDeviceVK::BindROVImages(GSTexture* color, GSTexture* depth, bool color_written, bool depth_written)
{
	GSTextureVK* const vk_color = VK(color);
	GSTextureVK* const vk_depth = VK(depth);
	GSTextureVK* const null_tex = m_null_texture.get();
	// An ordinary draw with no images to bind and none left bound leaves here. If an earlier draw
	// left one, the code goes on so that the null binds below remove it.
	if (!vk_color && !vk_depth && m_tfx_textures[TFX_TEXTURE_ROV_COLOR] == null_tex &&
		m_tfx_textures[TFX_TEXTURE_ROV_DEPTH] == null_tex)
	{
		return;
	}

	// Remembered before the binds overwrite the slots, for the comparison further down.
	GSTextureVK* const previous_color = m_tfx_textures[TFX_TEXTURE_ROV_COLOR];
	GSTextureVK* const previous_depth = m_tfx_textures[TFX_TEXTURE_ROV_DEPTH];

	const auto bind = [this](GSTextureVK* image, uint32_t slot, uint32_t attachment_slot, bool written) {
		if (!image)
		{
			SetTFXTexture(slot, nullptr);
			return;
		}
		image->CommitClear();
		if (image->GetLayout() != Layout::ShaderReadWrite)
		{
			EndRenderPass();
			image->TransitionToLayout(Layout::ShaderReadWrite);
			// The slot may already hold this same image, in which case only its layout has
			// changed. Flagging it by hand makes sure the descriptor is written again with the new
			// layout.
			m_dirty_flags |= (1u << slot);
		}
		image->SetUseFenceCounter(GetCurrentFenceCounter());
		SetTFXTexture(slot, image);
		// An image in the storage layout cannot also be read through a slot that expects another
		// layout, so it is taken out of the attachment slot and, if bound there, the source
		// texture slot.
		SetTFXTexture(attachment_slot, nullptr);
		if (m_tfx_textures[TFX_TEXTURE_TEXTURE] == image)
			SetTFXTexture(TFX_TEXTURE_TEXTURE, nullptr);
		// A read-only use must not mark the image as written.
		if (written)
			image->SetState(GSTexture::State::Dirty);
	};
	bind(vk_color, TFX_TEXTURE_ROV_COLOR, TFX_TEXTURE_RT, color_written);
	bind(vk_depth, TFX_TEXTURE_ROV_DEPTH, TFX_TEXTURE_DEPTH, depth_written);

	if (IsDeviceNVIDIA() && (previous_color != m_tfx_textures[TFX_TEXTURE_ROV_COLOR] ||
								previous_depth != m_tfx_textures[TFX_TEXTURE_ROV_DEPTH]))
	{
		EndRenderPass();
	}

	// The transition keeps the same layout and so acts purely as a memory barrier, making storage
	// writes of earlier draws visible to this one. It is recorded outside a render pass, which
	// costs a pass break for each draw that uses such images.
	if ((vk_color || vk_depth) && m_options->HWROVBarriersVK)
	{
		EndRenderPass();
		const VkCommandBuffer cmd = GetCurrentCommandBuffer();
		for (GSTextureVK* image : {vk_color, vk_depth})
		{
			if (image)
				image->TransitionSubresourcesToLayout(cmd, 0, 1, Layout::ShaderReadWrite, Layout::ShaderReadWrite);
		}
	}
}

// --- Colour clip --------------------------------------------------------------------------------------------

void GSDeviceVK::ResolveColorClip(GSTextureVK* rt, GSTextureVK* ds, const GSRect& scissor, const GSRect& area,
	uint8_t feedback_loop, const GSSize& size)
{
	// Writes the colour-clip texture back into the colour target and then releases it, so
	// m_colclip_texture is null on return. The pass begun here stays open, and a following draw to
	// the same targets can carry on in it.
	GSTextureVK* const colclip = VK(m_colclip_texture.get());
	if (!colclip)
		return;
	// With no colour target there is nowhere to write the result, so the contents are dropped.
	if (!rt)
	{
		m_colclip_texture.reset();
		return;
	}

	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	EndRenderPass();
	colclip->CommitClear();
	colclip->TransitionToLayout(Layout::ShaderRead);
	colclip->SetUseFenceCounter(GetCurrentFenceCounter());

	BindRenderTargets(rt, ds, scissor, feedback_loop, size);
	const bool color_feedback = (feedback_loop & FeedbackLoopFlag_ReadAndWriteRT) != 0;
	const bool depth_read = (feedback_loop & (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS)) != 0;
	// A clear still pending on the colour target becomes this pass's load operation. Pixels
	// outside the resolved area then get the clear colour, while the quad supplies those inside.
	const bool clear = rt->GetState() == GSTexture::State::Cleared;
	const VkRenderPass rp = GetTFXRenderPass(true, ds != nullptr, false, 0, color_feedback, depth_read,
		clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD,
		ds ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE);
	const GSRect full{0, 0, size.width, size.height};
	if (clear)
	{
		const VkClearValue cv = GetColorClearValue(rt, false);
		rt->SetState(GSTexture::State::Dirty);
		BeginClearRenderPass(rp, full, &cv, 1);
	}
	else
	{
		BeginRenderPass(rp, full);
	}

	SetUtilityTexture(colclip, m_point_sampler);
	// The first argument selects the direction: 1 here writes back to the colour target, 0 in
	// RenderHW fills the colour-clip texture. The second has to describe the pass begun above: 2
	// for a depth attachment plus 1 for colour feedback, so both give 3.
	SetPipeline(GetColorClipPipeline(1, (ds ? 2u : 0u) + (color_feedback ? 1u : 0u)));
	DrawUtilityRect(area, size);

	m_colclip_texture.reset();
}

// --- The draw -----------------------------------------------------------------------------------------------

void GSDeviceVK::RenderHW(GSHWDrawConfig& config)
{
	using C = GSHWDrawConfig;

	// Targets: ROV images are bound as storage images rather than attached.
	GSTextureVK* const config_rt = VK(config.rt);
	GSTextureVK* const config_ds = VK(config.ds);
	// The colour target decides the size and the depth target stands in when there is none; with
	// neither, the size stays at its default.
	const GSSize rtsize = config_rt ? config_rt->GetSize() : (config_ds ? config_ds->GetSize() : GSSize{});
	const GSRect full_rect{0, 0, rtsize.width, rtsize.height};
	GSTextureVK* const rov_color = config.ps.rov_color ? config_rt : nullptr;
	GSTextureVK* const rov_depth = (config.ps.rov_depth != C::PS_ROV_NONE) ? config_ds : nullptr;
	GSTextureVK* draw_rt = rov_color ? nullptr : config_rt;
	GSTextureVK* draw_ds = rov_depth ? nullptr : config_ds;

	// Uniforms.
	SetVSConstantBuffer(config.cb_vs);
	SetPSConstantBuffer(config.cb_ps);

	// Source texture, sampler and palette.
	if (config.tex)
	{
		GSTextureVK* const tex = VK(config.tex);
		// A source that is also a target of this draw is not moved to the sampling layout, as it
		// is about to be attached. The feedback and copy steps further down deal with it.
		if (tex != config_rt && tex != config_ds)
		{
			const Layout before = tex->GetLayout();
			PrepareTextureForSampling(tex);
			// The slot may already hold this texture, so a layout change alone has to flag the
			// descriptor for rewriting.
			if (tex->GetLayout() != before)
				m_dirty_flags |= DIRTY_FLAG_TFX_TEXTURE_0;
		}
		SetTFXTexture(TFX_TEXTURE_TEXTURE, tex);
		PSSetSampler(config.sampler);
	}
	if (config.pal)
	{
		GSTextureVK* const pal = VK(config.pal);
		const Layout before = pal->GetLayout();
		PrepareTextureForSampling(pal);
		if (pal->GetLayout() != before)
			m_dirty_flags |= DIRTY_FLAG_TFX_TEXTURE_PALETTE;
		SetTFXTexture(TFX_TEXTURE_PALETTE, pal);
	}

	// Dynamic state.
	if (config.blend.constant_enable)
		SetBlendConstants(config.blend.constant);
	if (config.topology == C::Topology::Line)
		SetLineWidth(config.line_expand ? config.cb_ps.ScaleFactor[2] : 1.0f);

	// Destination alpha through a primitive-ID image.
	GSTexturePtr date_image;
	if (config.destination_alpha == C::DestinationAlphaMode::PrimIDTracking)
	{
		GSTexture* const saved_rt = config.rt;
		// While a colour-clip texture is pending it holds the current destination alpha, so it
		// stands in for the target during the set-up. The original is put back before the failure
		// test, which leaves the caller's config intact if the draw is aborted.
		if (m_colclip_texture)
			config.rt = m_colclip_texture.get();
		date_image = PreparePrimIDDATE(config);
		config.rt = saved_rt;
		if (!date_image)
		{
			Console::Warning("VK: Failed to allocate DATE image, aborting draw.");
			return;
		}
	}

	// Pipeline selector.
	PipelineSelector& pipe = m_pipeline_selector;
	BuildPipelineSelector(config, pipe);

	// A pending colour-clip texture: resolved early, or drawn into.
	if (m_colclip_texture)
	{
		// An early resolve empties m_colclip_texture, so a draw that itself needs colour clipping
		// gets a new one below. In the other modes the draw continues in the pending texture.
		if (config.colclip_mode == C::ColClipMode::EarlyResolve)
		{
			ResolveColorClip(config_rt, draw_ds, full_rect, full_rect, pipe.feedback_loop_flags, rtsize);
		}
		else
		{
			pipe.ps.colclip_hw = 1;
			draw_rt = VK(m_colclip_texture.get());
		}
	}

	// Destination alpha through the stencil buffer.
	const bool barrier = config.require_one_barrier || (m_features.texture_barrier && config.require_full_barrier);
	if (config.destination_alpha == C::DestinationAlphaMode::Stencil)
	{
		// This runs before a new colour-clip texture can replace draw_rt, because that texture has
		// no contents yet and the test must read the existing destination alpha.
		PrepareStencilDATE(draw_rt, config.ds, config.datm, config.drawarea);
	}
	else if (config.destination_alpha == C::DestinationAlphaMode::StencilOne && !barrier)
	{
		PrepareStencilDATE(draw_rt, config.ds, config.datm, config.drawarea);
		// From here on the draw counts as an ordinary stencil one. Left as StencilOne, the later
		// clear to 1 would wipe out the values just prepared.
		config.destination_alpha = C::DestinationAlphaMode::Stencil;
	}

	// A new colour-clip texture.
	if (pipe.ps.colclip_hw && !m_colclip_texture)
	{
		config.colclip_update_area = config.drawarea;
		EndRenderPass();
		GSTexturePtr colclip = CreateFeedbackRenderTarget(rtsize.width, rtsize.height, GSTexture::Format::ColorClip,
			false);
		if (!colclip)
		{
			Console::Warning("VK: Failed to allocate ColorClip render target, aborting draw.");
			return; // the DATE image goes back to the pool with its pointer
		}
		SetColorClipTexture(std::move(colclip));
		draw_rt = VK(m_colclip_texture.get());
		if (config_rt)
		{
			// The state decides how the new texture gets its contents. A Dirty target is converted
			// by a quad inside the draw's pass. A Cleared one needs no quad: its colour is handed
			// over as a pending clear, and the target stays Cleared so that the resolve can still
			// fill its untouched pixels.
			switch (config_rt->GetState())
			{
				case GSTexture::State::Dirty:
					config_rt->TransitionToLayout(Layout::ShaderRead);
					break;
				case GSTexture::State::Cleared:
					draw_rt->SetState(GSTexture::State::Cleared);
					draw_rt->SetClearColor(config_rt->GetClearColor());
					// A depth clear left pending would force the pass to cover the full target.
					// Committing it now lets a draw that converts and resolves at once limit its
					// pass to the draw area.
					if (draw_ds && draw_ds->GetState() == GSTexture::State::Cleared && config.drawarea != full_rect)
						draw_ds->CommitClear(GetCurrentCommandBuffer());
					break;
				default:
					break;
			}
			if (config.require_one_barrier && !m_features.texture_barrier)
			{
				PrepareTextureForSampling(config_rt);
				SetTFXTexture(TFX_TEXTURE_RT, config_rt);
			}
		}
	}

	// A slot the draw does not sample keeps what an earlier draw put there. It is emptied when that is
	// one of this draw's targets, or an image other work has since moved out of the sampling layout
	// (a copy's source, say): its descriptor is written again whenever the slots are, and may only
	// name an image in a layout that can be sampled.
	const auto stale = [](const GSTextureVK* bound) {
		return bound && bound->GetLayout() != Layout::ShaderRead;
	};
	if (!config.tex)
	{
		GSTextureVK* const slot0 = m_tfx_textures[TFX_TEXTURE_TEXTURE];
		if (slot0 && (slot0 == config_rt || slot0 == config_ds || slot0 == draw_rt || stale(slot0)))
			SetTFXTexture(TFX_TEXTURE_TEXTURE, nullptr);
	}
	if (!config.pal && stale(m_tfx_textures[TFX_TEXTURE_PALETTE]))
		SetTFXTexture(TFX_TEXTURE_PALETTE, nullptr);

	// Keep the open render pass when the targets allow, borrowing the other attachment.
	if (m_colclip_texture &&
		(config.colclip_mode == C::ColClipMode::ConvertOnly || config.colclip_mode == C::ColClipMode::ConvertAndResolve))
	{
		// The conversion needs a pass that begins with the colour-clip texture, with its own load
		// operations and area.
		EndRenderPass();
	}
	else if (IsRenderPassOpen())
	{
		const uint8_t current = m_current_framebuffer_feedback_loop;
		if (draw_rt && draw_rt == m_current_render_target)
		{
			// The draw does not use depth, but the open pass has it attached, and leaving it out
			// would need a new pass. It is borrowed only if its size matches and this draw neither
			// samples it nor binds depth as a storage image.
			if (!draw_ds && !rov_depth && m_current_depth_target && m_current_depth_target != config.tex &&
				m_current_depth_target->GetSize() == draw_rt->GetSize())
			{
				draw_ds = m_current_depth_target;
				pipe.ds = 1;
			}
			// Feedback flags of the open pass are only added, never removed: a pass that allows
			// target reads also serves a draw without them, while a mismatch would force a new
			// pass.
			if (current & FeedbackLoopFlag_ReadAndWriteRT)
				pipe.feedback_loop_flags |= FeedbackLoopFlag_ReadAndWriteRT;
			if (draw_ds)
				pipe.feedback_loop_flags |= current & (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS);
		}
		else if (draw_ds && draw_ds == m_current_depth_target)
		{
			if (!draw_rt && !rov_color && m_current_render_target && m_current_render_target != config.tex &&
				m_current_render_target->GetSize() == draw_ds->GetSize())
			{
				draw_rt = m_current_render_target;
				pipe.rt = 1;
			}
			if (draw_rt && (current & FeedbackLoopFlag_ReadAndWriteRT))
				pipe.feedback_loop_flags |= FeedbackLoopFlag_ReadAndWriteRT;
			pipe.feedback_loop_flags |= current & (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS);
		}
	}

	// Without texture barriers, a shader that reads its target reads a copy of it. With them, the
	// target is read back as an input attachment (or in rasterization order), and the texture slot
	// may not read an attachment of its pass outside the feedback-loop layout: a draw that samples
	// its own colour target there without a barrier per primitive (so it reads what was there before
	// the draw) samples a copy.
	const bool tex_is_attachment = draw_rt && VK(config.tex) == draw_rt && m_features.texture_barrier &&
								   !UseFeedbackLoopLayout() && !config.require_full_barrier;
	GSTexturePtr rt_copy;
	if ((draw_rt && config.require_one_barrier && !m_features.texture_barrier &&
			(ShaderReadsFramebuffer(config.ps, config.tex_hazard) ||
				(config.alpha_second_pass.enable &&
					ShaderReadsFramebuffer(config.alpha_second_pass.ps, C::TexHazard::NONE)))) ||
		tex_is_attachment)
	{
		rt_copy = CreateTexture(rtsize.width, rtsize.height, 1, draw_rt->GetFormat(), true);
		if (!rt_copy)
		{
			Console::Warning("VK: Failed to allocate temp texture for RT copy.");
		}
		else
		{
			EndRenderPass();
			const auto copy = [&](const GSRect& r) {
				CopyRect(draw_rt, rt_copy.get(), r, static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top));
			};
			if (config.tex_hazard == C::TexHazard::NONE && !tex_is_attachment)
			{
				copy(config.drawarea);
			}
			else
			{
				// One copy of the bounding rectangle is taken unless it covers more pixels than
				// two separate copies. {0,0,100,100} with {50,0,150,100} has a union of 15000
				// against 20000, so one copy is made. {0,0,10,10} with {990,0,1000,10} has 10000
				// against 200, so two are made.
				const GSRect both = UnionRect(config.drawarea, config.samplearea);
				if (RectArea(both) <= RectArea(config.drawarea) + RectArea(config.samplearea))
				{
					copy(both);
				}
				else
				{
					copy(GetRTCopyArea(full_rect, config.drawarea));
					copy(GetRTCopyArea(full_rect, config.samplearea));
				}
			}
			GSTextureVK* const vk_copy = VK(rt_copy.get());
			PrepareTextureForSampling(vk_copy);
			// The copy goes to the slot through which it will be read: the target slot for
			// framebuffer reads, the texture slot when the draw samples its own target, or both.
			if (!tex_is_attachment)
				SetTFXTexture(TFX_TEXTURE_RT, vk_copy);
			if (config.tex_hazard == C::TexHazard::RT || tex_is_attachment)
				SetTFXTexture(TFX_TEXTURE_TEXTURE, vk_copy);
		}
	}

	// Feedback reads of the bound targets.
	if ((pipe.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteRT) && draw_rt)
	{
		draw_rt->SetUseFenceCounter(GetCurrentFenceCounter());
		SetTFXTexture(TFX_TEXTURE_RT, draw_rt);
		// The target is now read as an attachment, so it must not also remain bound as a storage
		// image.
		if (m_tfx_textures[TFX_TEXTURE_ROV_COLOR] == draw_rt)
			SetTFXTexture(TFX_TEXTURE_ROV_COLOR, nullptr);
	}
	else if (!rt_copy)
	{
		SetTFXTexture(TFX_TEXTURE_RT, nullptr);
	}
	if ((pipe.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteDS) && draw_ds)
	{
		draw_ds->SetUseFenceCounter(GetCurrentFenceCounter());
		SetTFXTexture(TFX_TEXTURE_DEPTH, draw_ds);
		if (m_tfx_textures[TFX_TEXTURE_ROV_DEPTH] == draw_ds)
			SetTFXTexture(TFX_TEXTURE_ROV_DEPTH, nullptr);
	}
	else
	{
		SetTFXTexture(TFX_TEXTURE_DEPTH, nullptr);
	}

	// A conversion into the colour-clip texture samples the colour target inside the draw's pass, so
	// the target is made readable before the pass begins.
	const bool convert_colclip = m_colclip_texture &&
								 (config.colclip_mode == C::ColClipMode::ConvertOnly ||
									 config.colclip_mode == C::ColClipMode::ConvertAndResolve) &&
								 config_rt && config_rt->GetState() == GSTexture::State::Dirty;
	if (convert_colclip)
		PrepareTextureForSampling(config_rt);

	// Ordered-access images and the targets.
	BindROVImages(rov_color, rov_depth, !config.ps.no_color, config.ps.rov_depth == C::PS_ROV_READ_WRITE);
	// Binding comes before the test for an open pass because BindROVImages can close it.
	BindRenderTargets(draw_rt, draw_ds, config.scissor, pipe.feedback_loop_flags, rtsize);

	// The render pass, with pending clears as its load operations.
	if (!IsRenderPassOpen())
	{
		// The load operations are taken only when a pass really begins; taking them for a pass
		// that stays open would lose a pending clear.
		const VkAttachmentLoadOp rt_op = TakeLoadOp(draw_rt);
		const VkAttachmentLoadOp ds_op = TakeLoadOp(draw_ds);
		const bool color_feedback = (pipe.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteRT) != 0;
		const bool depth_read =
			(pipe.feedback_loop_flags & (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS)) != 0;
		const VkRenderPass rp = GetTFXRenderPass(pipe.rt != 0, pipe.ds != 0, pipe.ps.colclip_hw != 0,
			(config.destination_alpha == C::DestinationAlphaMode::Stencil) ? 1u : 0u, color_feedback, depth_read,
			pipe.rt ? rt_op : VK_ATTACHMENT_LOAD_OP_DONT_CARE, pipe.ds ? ds_op : VK_ATTACHMENT_LOAD_OP_DONT_CARE);
		// Only a colour-clip draw that converts and resolves at once can work on the draw area
		// alone, since nothing outside it is used afterwards. A depth clear rules this out because
		// it has to reach the whole target.
		const GSRect area = (pipe.ps.colclip_hw && ds_op != VK_ATTACHMENT_LOAD_OP_CLEAR &&
								config.colclip_mode == C::ColClipMode::ConvertAndResolve) ?
								config.drawarea :
								full_rect;
		if (rt_op == VK_ATTACHMENT_LOAD_OP_CLEAR || ds_op == VK_ATTACHMENT_LOAD_OP_CLEAR)
		{
			VkClearValue cv[2] = {};
			uint32_t num_cv = 0;
			// Clear values are packed in attachment order: depth is entry 1 behind a colour target
			// but entry 0 in a depth-only pass.
			if (draw_rt)
				cv[num_cv++] = GetColorClearValue(draw_rt, pipe.ps.colclip_hw != 0);
			if (draw_ds)
			{
				cv[num_cv].depthStencil.depth = draw_ds->GetClearDepth();
				cv[num_cv].depthStencil.stencil = 0;
				num_cv++;
			}
			BeginClearRenderPass(rp, area, cv, num_cv);
		}
		else
		{
			BeginRenderPass(rp, area);
		}
	}

	// StencilOne with barriers: every pixel of the draw starts with stencil 1.
	// The clear stays inside the pass's area.
	const GSRect stencil_area = Intersect(config.drawarea, GetCurrentRenderPassArea());
	if (config.destination_alpha == C::DestinationAlphaMode::StencilOne && draw_ds && m_features.stencil_buffer &&
		IsRenderPassOpen() && !stencil_area.IsEmpty())
	{
		// The stencil is cleared inside the pass, which avoids breaking it. Vulkan requires the
		// rectangle to lie within the render area and not be empty, hence the intersection and the
		// test above.
		VkClearAttachment ca = {};
		ca.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
		ca.clearValue.depthStencil.stencil = 1;
		VkClearRect cr = {};
		cr.rect.offset = {stencil_area.left, stencil_area.top};
		cr.rect.extent = {static_cast<uint32_t>(stencil_area.Width()), static_cast<uint32_t>(stencil_area.Height())};
		cr.baseArrayLayer = 0;
		cr.layerCount = 1;
		vkCmdClearAttachments(GetCurrentCommandBuffer(), 1, &ca, 1, &cr);
	}

	// Convert the colour target into the new colour-clip texture.
	if (convert_colclip && IsRenderPassOpen())
	{
		g_perfmon.Put(GSPerfMon::TextureCopies, 1);
		const bool color_feedback = (pipe.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteRT) != 0;
		// The scissor is opened to the full target for the conversion, as the draw's own scissor
		// could cut off pixels that need converting. It is restored right after the quad.
		BindRenderTargets(draw_rt, draw_ds, full_rect, pipe.feedback_loop_flags, rtsize);
		config_rt->SetUseFenceCounter(GetCurrentFenceCounter());
		SetUtilityTexture(config_rt, m_point_sampler);
		SetPipeline(GetColorClipPipeline(0, (draw_ds ? 2u : 0u) + (color_feedback ? 1u : 0u)));
		// With ConvertOnly later draws may use any part of the texture, so all of it is filled.
		// When it is resolved straight after this draw, the draw area is enough.
		DrawUtilityRect((config.colclip_mode == C::ColClipMode::ConvertOnly) ? full_rect : config.drawarea, rtsize);
		BindRenderTargets(draw_rt, draw_ds, config.scissor, pipe.feedback_loop_flags, rtsize);
	}

	// Geometry (the primitive-ID set-up uploaded it already unless a conversion drew since).
	bool draw = true;
	if (!date_image || m_colclip_texture)
		draw = UploadHWDrawData(config);

	if (draw)
	{
		// A target that the shader does not read is passed as null and gets no barrier.
		GSTextureVK* const feedback_rt = (pipe.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteRT) ? draw_rt : nullptr;
		GSTextureVK* const feedback_ds = (pipe.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteDS) ? draw_ds : nullptr;

		// Main draw.
		if (const VkPipeline pipeline = LookupTFXPipeline(pipe); pipeline != VK_NULL_HANDLE)
		{
			SetPipeline(pipeline);
			if (ApplyTFXDrawState(false))
				DrawHWPrimitives(config, feedback_rt, feedback_ds, config.require_one_barrier, config.require_full_barrier);
		}

		// Second blend pass over the same geometry.
		if (config.blend_multi_pass.enable)
		{
			if (config.blend_multi_pass.blend.constant_enable)
				SetBlendConstants(config.blend_multi_pass.blend.constant);
			// Only blending and the few shader fields below change; the rest of the selector
			// carries over from the main draw. The geometry is drawn again without barriers.
			pipe.bs = config.blend_multi_pass.blend;
			// The constant is dynamic state set through SetBlendConstants, so it is zeroed in the
			// key to let draws that differ only in it share a pipeline.
			pipe.bs.constant = 0;
			pipe.ps.no_color1 = config.blend_multi_pass.no_color1;
			pipe.ps.blend_hw = config.blend_multi_pass.blend_hw;
			pipe.ps.dither = config.blend_multi_pass.dither;
			if (const VkPipeline pipeline = LookupTFXPipeline(pipe); pipeline != VK_NULL_HANDLE)
			{
				SetPipeline(pipeline);
				if (ApplyTFXDrawState(false))
					DrawIndexedPrimitive(config);
			}
		}

		// Alpha second pass.
		if (config.alpha_second_pass.enable)
		{
			// The alpha reference lives in the pixel uniforms, so they are uploaded again only if
			// this pass uses another value.
			if (config.alpha_second_pass.ps_aref != config.cb_ps.FogColor_AREF[3])
			{
				config.cb_ps.FogColor_AREF[3] = config.alpha_second_pass.ps_aref;
				SetPSConstantBuffer(config.cb_ps);
			}
			// The pass draws into the same render pass, so it keeps the colour-clip format.
			const uint32_t colclip_hw = pipe.ps.colclip_hw;
			// The whole shader selector is replaced, which also undoes any changes made for the
			// second blend pass; the blend state below goes back to the main draw's for the same
			// reason.
			pipe.ps = config.alpha_second_pass.ps;
			pipe.ps.colclip_hw = colclip_hw;
			pipe.cms = config.alpha_second_pass.colormask;
			pipe.dss = config.alpha_second_pass.dss;
			pipe.bs = config.blend;
			pipe.bs.constant = 0;
			if (const VkPipeline pipeline = LookupTFXPipeline(pipe); pipeline != VK_NULL_HANDLE)
			{
				SetPipeline(pipeline);
				if (ApplyTFXDrawState(false))
				{
					DrawHWPrimitives(config, feedback_rt, feedback_ds, config.alpha_second_pass.require_one_barrier,
						config.alpha_second_pass.require_full_barrier);
				}
			}
		}
	}

	// Temporary textures go back to the pool.
	rt_copy.reset();
	date_image.reset();

	// The colour-clip texture: its area grows, and it is resolved when asked.
	if (m_colclip_texture)
	{
		// The area accumulates over the draws sharing the texture, so a later resolve writes back
		// everything they may have touched. It is kept in config, which the caller has to carry
		// from draw to draw.
		config.colclip_update_area = UnionRect(config.colclip_update_area, config.drawarea);
		if (config.colclip_mode == C::ColClipMode::ResolveOnly || config.colclip_mode == C::ColClipMode::ConvertAndResolve)
		{
			// ResolveOnly may write back areas from earlier draws that lie outside this draw's
			// scissor, so it uses the full target. A texture both made and resolved by this draw
			// keeps the draw's scissor.
			ResolveColorClip(config_rt, draw_ds,
				(config.colclip_mode == C::ColClipMode::ResolveOnly) ? full_rect : config.scissor,
				config.colclip_update_area, pipe.feedback_loop_flags, rtsize);
		}
	}

	// The request has been carried out; clearing it keeps a reused config from converting or
	// resolving again.
	config.colclip_mode = C::ColClipMode::None;
}
