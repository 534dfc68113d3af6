// GSDeviceVK: the render-pass cache, render-target binding with pending clears, and the lazily
// applied draw state of the utility and hardware-draw pipeline layouts.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/GSOptions.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include <cstring>
#include <limits>

namespace
{
	// Translates tracked GS draw state into Vulkan commands for one command buffer at a time.
	// BindRenderTargets picks a framebuffer, moves the targets into the layouts the draw needs and
	// sets viewport and scissor; a Begin method then opens the pass, which comes from a cache
	// keyed by packed settings. Setters only store a value and raise a bit in m_dirty_flags, and
	// ApplyUtilityDrawState or ApplyTFXDrawState records what is dirty just before a draw. When a
	// stream buffer runs full, SubmitAndResumeRenderPass submits the commands so far, then rebinds
	// the targets and reopens the pass. Submission loses tracked state, so code that may submit
	// has to run before dirty flags are consumed.
	VkClearColorValue ClearColorFromRGBA8(uint32_t color)
	{
		VkClearColorValue cv = {};
		// Red sits in the lowest byte and alpha in the highest. For example 0x80FF0000 gives red
		// 0, green 0, blue 255/255 = 1.0 and alpha 128/255, about 0.502.
		for (int i = 0; i < 4; i++)
			cv.float32[i] = static_cast<float>((color >> (8 * i)) & 0xFFu) * (1.0f / 255.0f);
		return cv;
	}

	// The key keeps load operations as plain integers, so the enum constant is cast for the
	// comparison instead of the field.
	bool IsLoadOpClear(uint32_t op)
	{
		return op == static_cast<uint32_t>(VK_ATTACHMENT_LOAD_OP_CLEAR);
	}
} // namespace

// --- Render-pass cache -------------------------------------------------------------------------------

VkRenderPass GSDeviceVK::LookupRenderPass(VkFormat color_format, VkFormat depth_format,
	VkAttachmentLoadOp color_load_op, VkAttachmentStoreOp color_store_op, VkAttachmentLoadOp depth_load_op,
	VkAttachmentStoreOp depth_store_op, VkAttachmentLoadOp stencil_load_op, VkAttachmentStoreOp stencil_store_op,
	bool color_feedback_loop, bool depth_sampling)
{
	// All ten settings are packed into one 32-bit key, so callers asking for the same combination
	// share one render pass.
	return LookupRenderPass(MakeRenderPassKey(color_format, depth_format, color_load_op, color_store_op,
		depth_load_op, depth_store_op, stencil_load_op, stencil_store_op, color_feedback_loop, depth_sampling));
}

// A miss builds the pass on the spot. The result can be VK_NULL_HANDLE when creation fails, which
// BeginClearRenderPass accepts by opening no pass.
VkRenderPass GSDeviceVK::LookupRenderPass(uint32_t key)
{
	const auto it = m_render_pass_cache.find(key);
	if (it != m_render_pass_cache.end())
		return it->second;
	return CreateCachedRenderPass(key);
}

// Unpacks the key into a pass with a single subpass and at most two attachments, colour first and
// depth after it. Either format may be VK_FORMAT_UNDEFINED, which leaves that attachment out; with
// both undefined the pass has none.
VkRenderPass GSDeviceVK::CreateCachedRenderPass(uint32_t key)
{
	RenderPassCacheKey k;
	k.key = key;

	// Feedback attachments are sampled in the feedback-loop layout when the device has that layout
	// and no rasterization-order access; otherwise they are input attachments in the general layout.
	const bool shader_samples = UseFeedbackLoopLayout();
	// These three values have to agree with each other and with the descriptors ApplyTFXDrawState
	// writes: sampled reads go with the feedback-loop layout and shader-read access, input
	// attachments with the general layout and input-attachment access.
	const VkImageLayout feedback_layout =
		shader_samples ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
	const VkAccessFlags feedback_read_access =
		shader_samples ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
	const VkDependencyFlags feedback_dependency_flags =
		VK_DEPENDENCY_BY_REGION_BIT | (shader_samples ? VK_DEPENDENCY_FEEDBACK_LOOP_BIT_EXT : 0);

	VkAttachmentDescription attachments[2] = {};
	// Doubles as the index of the next attachment. Depth therefore gets index 1 behind a colour
	// attachment but index 0 in a depth-only pass, and clear values must be supplied in that same
	// order.
	uint32_t num_attachments = 0;
	VkAttachmentReference color_reference = {};
	VkAttachmentReference depth_reference = {};
	VkAttachmentReference input_references[2] = {};
	uint32_t num_input_references = 0;
	VkSubpassDependency dependencies[2] = {};
	uint32_t num_dependencies = 0;

	if (k.color_format != VK_FORMAT_UNDEFINED)
	{
		const VkImageLayout layout = k.color_feedback_loop ? feedback_layout : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
		// Initial and final layout are the same as the layout used in the subpass, so the pass
		// itself performs no transition. The image must already be in that layout when the pass
		// begins; for draws, TransitionTargetsForDraw sees to it.
		attachments[num_attachments] = {0, static_cast<VkFormat>(k.color_format), VK_SAMPLE_COUNT_1_BIT,
			static_cast<VkAttachmentLoadOp>(k.color_load_op), static_cast<VkAttachmentStoreOp>(k.color_store_op),
			VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, layout, layout};
		color_reference = {num_attachments, layout};

		if (k.color_feedback_loop)
		{
			if (!shader_samples)
				input_references[num_input_references++] = {num_attachments, layout};
			// With framebuffer fetch the shader's colour reads are ordered without barriers.
			// Otherwise the draw records a barrier inside the pass, which Vulkan permits only when
			// the subpass declares a dependency on itself, hence source and destination subpass 0.
			if (!m_features.framebuffer_fetch)
			{
				dependencies[num_dependencies++] = {0, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
					VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
					VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, feedback_read_access,
					feedback_dependency_flags};
			}
		}
		num_attachments++;
	}

	if (k.depth_format != VK_FORMAT_UNDEFINED)
	{
		// Three cases: a depth target that is not sampled stays in the attachment layout, a
		// sampled one takes the feedback layout when the device supports depth feedback, and a
		// sampled one without that support takes the general layout.
		const VkImageLayout layout =
			k.depth_sampling ? (m_features.depth_feedback ? feedback_layout : VK_IMAGE_LAYOUT_GENERAL) :
							   VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
		attachments[num_attachments] = {0, static_cast<VkFormat>(k.depth_format), VK_SAMPLE_COUNT_1_BIT,
			static_cast<VkAttachmentLoadOp>(k.depth_load_op), static_cast<VkAttachmentStoreOp>(k.depth_store_op),
			static_cast<VkAttachmentLoadOp>(k.stencil_load_op), static_cast<VkAttachmentStoreOp>(k.stencil_store_op),
			layout, layout};
		depth_reference = {num_attachments, layout};

		if (k.depth_sampling)
		{
			if (!shader_samples)
				input_references[num_input_references++] = {num_attachments, layout};
			// Framebuffer fetch orders colour reads only: depth read in the shader still takes the
			// barriers the draw records, which need this self-dependency.
			dependencies[num_dependencies++] = {0, 0,
				VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
				VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
				VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
				feedback_read_access, feedback_dependency_flags};
		}
		num_attachments++;
	}

	VkSubpassDescription subpass = {};
	// This flag makes overlapping fragments read colour in rasterization order. It is set only for
	// passes that read their own colour target, since other passes have no such reads to order.
	subpass.flags = (GetOptionalExtensions().vk_ext_rasterization_order_attachment_access && k.color_feedback_loop) ?
						VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT :
						0;
	subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
	subpass.inputAttachmentCount = num_input_references;
	// The input list stays empty when feedback is sampled through the feedback-loop layout, so the
	// pointer is null along with the zero count.
	subpass.pInputAttachments = num_input_references ? input_references : nullptr;
	subpass.colorAttachmentCount = (k.color_format != VK_FORMAT_UNDEFINED) ? 1u : 0u;
	subpass.pColorAttachments = (k.color_format != VK_FORMAT_UNDEFINED) ? &color_reference : nullptr;
	subpass.pDepthStencilAttachment = (k.depth_format != VK_FORMAT_UNDEFINED) ? &depth_reference : nullptr;

	VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
	ci.attachmentCount = num_attachments;
	ci.pAttachments = num_attachments ? attachments : nullptr;
	ci.subpassCount = 1;
	ci.pSubpasses = &subpass;
	ci.dependencyCount = num_dependencies;
	ci.pDependencies = num_dependencies ? dependencies : nullptr;

	VkRenderPass rp = VK_NULL_HANDLE;
	const VkResult res = vkCreateRenderPass(m_context.GetDevice(), &ci, nullptr, &rp);
	// A failed pass is not stored in the cache, so a later lookup with the same key tries to
	// create it again.
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreateCachedRenderPass", res, "vkCreateRenderPass failed: ");
		return VK_NULL_HANDLE;
	}

	m_render_pass_cache.emplace(key, rp);
	return rp;
}

// Finds the key that produced a pass and returns its twin in which each clear is replaced by a
// load. It is for reopening a pass whose clears have already run; a second clear would wipe what
// was drawn since. A handle that is not in the cache comes back unchanged.
VkRenderPass GSDeviceVK::GetLoadingRenderPass(VkRenderPass render_pass)
{
	for (const auto& [key, rp] : m_render_pass_cache)
	{
		if (rp != render_pass)
			continue;

		// The key is copied out before it is edited. The lookup further down may insert into the
		// map being walked, which does no harm because the method returns at once and does not
		// touch the iterator again.
		RenderPassCacheKey k;
		k.key = key;
		bool changed = false;
		if (IsLoadOpClear(k.color_load_op))
		{
			k.color_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
			changed = true;
		}
		if (IsLoadOpClear(k.depth_load_op))
		{
			k.depth_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
			changed = true;
		}
		if (IsLoadOpClear(k.stencil_load_op))
		{
			k.stencil_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
			changed = true;
		}
		// Without any clear the same pass can be used again, so no second lookup is made.
		return changed ? LookupRenderPass(k.key) : render_pass;
	}
	return render_pass;
}

// --- Render passes ---------------------------------------------------------------------------------

void GSDeviceVK::EndRenderPass()
{
	// Calling this with no pass open does nothing, so callers end the pass without checking first.
	if (m_current_render_pass == VK_NULL_HANDLE)
		return;

	m_current_render_pass = VK_NULL_HANDLE;
	g_perfmon.Put(GSPerfMon::RenderPasses, 1);
	vkCmdEndRenderPass(GetCurrentCommandBuffer());
}

// Opens a pass that needs no clear values. BindRenderTargets has to run first, because the
// framebuffer and its covered rectangle are taken from the tracked state.
void GSDeviceVK::BeginRenderPass(VkRenderPass render_pass, const GSRect& rect)
{
	BeginClearRenderPass(render_pass, rect, nullptr, 0);
	// The begin call can decline to open a pass, so the count for this command buffer goes up only
	// when one is really open.
	if (m_current_render_pass != VK_NULL_HANDLE)
		m_command_buffer_render_passes++;
}

// The other begin methods all end here. Any open pass is closed first, because render passes
// cannot nest; this happens even when the checks that follow then refuse to open the new one.
void GSDeviceVK::BeginClearRenderPass(VkRenderPass render_pass, const GSRect& rect, const VkClearValue* cv,
	uint32_t cv_count)
{
	EndRenderPass();

	// A pass or framebuffer that could not be made was reported where it failed; no pass opens.
	if (render_pass == VK_NULL_HANDLE || m_current_framebuffer == VK_NULL_HANDLE || IsDeviceLost())
		return;

	// The pass covers no more than its framebuffer does.
	GSRect area = Intersect(rect, m_current_framebuffer_rect);
	if (area.IsEmpty())
		area = GSRect{};
	// The clipped area is remembered for two users: SettleClearsInRenderPass compares it with the
	// target size, and SubmitAndResumeRenderPass reopens the pass with it.
	m_current_render_pass = render_pass;
	m_current_render_pass_area = area;

	VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	bi.renderPass = render_pass;
	bi.framebuffer = m_current_framebuffer;
	bi.renderArea.offset = {area.left, area.top};
	bi.renderArea.extent = {static_cast<uint32_t>(area.Width()), static_cast<uint32_t>(area.Height())};
	bi.clearValueCount = cv_count;
	bi.pClearValues = cv;
	vkCmdBeginRenderPass(GetCurrentCommandBuffer(), &bi, VK_SUBPASS_CONTENTS_INLINE);
}

// Passes a single clear value, which Vulkan matches to attachment 0, the colour attachment.
void GSDeviceVK::BeginClearRenderPass(VkRenderPass render_pass, const GSRect& rect, uint32_t clear_color)
{
	VkClearValue cv = {};
	cv.color = ClearColorFromRGBA8(clear_color);
	BeginClearRenderPass(render_pass, rect, &cv, 1);
}

// The one value again belongs to attachment 0, so this overload suits passes whose only attachment
// is depth; with a colour attachment present, depth would be attachment 1.
void GSDeviceVK::BeginClearRenderPass(VkRenderPass render_pass, const GSRect& rect, float depth, uint8_t stencil)
{
	VkClearValue cv = {};
	cv.depthStencil.depth = depth;
	cv.depthStencil.stencil = stencil;
	BeginClearRenderPass(render_pass, rect, &cv, 1);
}

// --- Render targets ------------------------------------------------------------------------------------

void GSDeviceVK::OMSetRenderTargets(GSTexture* rt, GSTexture* ds, const GSRect& scissor,
	FeedbackLoopFlags feedback_loop, const GSSize& fallback_size)
{
	BindRenderTargets(static_cast<GSTextureVK*>(rt), static_cast<GSTextureVK*>(ds), scissor, feedback_loop,
		fallback_size);
}

// Applies clears still pending on targets that are bound again while their pass is open. Depending
// on the driver and on the area of the pass, they are left to the next pass, applied to the whole
// images, or recorded as attachment clears. The first two can leave no pass open, so
// BindRenderTargets checks for that afterwards.
void GSDeviceVK::SettleClearsInRenderPass(GSTextureVK* rt, GSTextureVK* ds)
{
	if (IsDeviceNVIDIA())
	{
		// Clears inside the pass are not trusted on this driver: the pass ends, and the next one on
		// the target clears it through its load operation.
		for (GSTextureVK* tex : {rt, ds})
		{
			if (!tex)
				continue;
			if (tex->GetState() == GSTexture::State::Cleared)
			{
				EndRenderPass();
				tex->TransitionSubresourcesToLayout(GetCurrentCommandBuffer(), 0, 1, tex->GetLayout(), tex->GetLayout());
			}
			else if (tex->GetState() == GSTexture::State::Invalidated)
			{
				// Invalidated contents need no clear. The target only has to count as written from
				// here on, because the coming draw writes to it.
				tex->SetState(GSTexture::State::Dirty);
			}
		}
		return;
	}

	// An attachment clear may only touch the render area. When the open pass covers less than the
	// whole target, the pass ends and the pending clears are applied to the whole images instead, so
	// that nothing outside the area keeps stale contents.
	const GSTextureVK* sized = rt ? rt : ds;
	// For example, a pass opened on 512x256 of a 512x512 target cannot clear the lower half with
	// an attachment clear, so this branch is taken.
	if (sized && m_current_render_pass_area != sized->GetRect())
	{
		for (GSTextureVK* tex : {rt, ds})
		{
			if (!tex)
				continue;
			if (tex->GetState() == GSTexture::State::Cleared)
				tex->CommitClear();
			else if (tex->GetState() == GSTexture::State::Invalidated)
				tex->SetState(GSTexture::State::Dirty);
		}
		return;
	}

	// One slot each for colour and depth. They are filled from the front, so a lone depth clear
	// also lands in slot 0.
	VkClearAttachment clears[2] = {};
	uint32_t num_clears = 0;
	if (rt)
	{
		if (rt->GetState() == GSTexture::State::Cleared)
		{
			VkClearAttachment& ca = clears[num_clears++];
			ca.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
			ca.colorAttachment = 0;
			// Depth kept in a colour image is a single float, so the clear depth goes into the red
			// channel as it is, without being unpacked as four colour bytes.
			if (rt->IsDepthStencil() || rt->GetFormat() == GSTexture::Format::DepthColor)
				ca.clearValue.color.float32[0] = rt->GetClearDepth();
			else
				ca.clearValue.color = ClearColorFromRGBA8(rt->GetClearColor());
		}
		// Marking the target Dirty retires the pending clear; left as Cleared, it would be applied
		// again at the next bind and erase the draws in between.
		if (rt->GetState() != GSTexture::State::Dirty)
			rt->SetState(GSTexture::State::Dirty);
	}
	if (ds)
	{
		if (ds->GetState() == GSTexture::State::Cleared)
		{
			VkClearAttachment& ca = clears[num_clears++];
			ca.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
			ca.clearValue.depthStencil.depth = ds->GetClearDepth();
			ca.clearValue.depthStencil.stencil = 0;
		}
		if (ds->GetState() != GSTexture::State::Dirty)
			ds->SetState(GSTexture::State::Dirty);
	}

	// When neither target had a clear pending, the states are now settled and there is nothing to
	// record.
	if (num_clears == 0)
		return;

	VkClearRect rect = {};
	rect.rect.extent = {static_cast<uint32_t>(sized->GetWidth()), static_cast<uint32_t>(sized->GetHeight())};
	rect.baseArrayLayer = 0;
	rect.layerCount = 1;
	vkCmdClearAttachments(GetCurrentCommandBuffer(), num_clears, clears, 1, &rect);
}

// Makes the targets current without opening a pass. On return a pass is open only if the previous
// one could be kept; otherwise the caller has to begin one. The fallback size matters only when
// both targets are null.
void GSDeviceVK::BindRenderTargets(GSTextureVK* rt, GSTextureVK* ds, const GSRect& scissor, uint8_t feedback_loop,
	const GSSize& fallback_size)
{
	// Reuse needs the same targets, the same feedback flags and a pass that is still open. The
	// flags count because they decide the image layouts and the framebuffer, so a change in them
	// alone forces a new pass.
	if (rt == m_current_render_target && ds == m_current_depth_target &&
		feedback_loop == m_current_framebuffer_feedback_loop && m_current_framebuffer != VK_NULL_HANDLE &&
		IsRenderPassOpen())
	{
		// Same targets: the pass stays open, and pending clears are applied inside it.
		SettleClearsInRenderPass(rt, ds);
	}
	else
	{
		EndRenderPass();

		const bool color_feedback = (feedback_loop & FeedbackLoopFlag_ReadAndWriteRT) != 0;
		// Reading depth, with or without writing it, needs a framebuffer made for a sampled depth
		// attachment, so either flag is enough.
		const bool depth_feedback = (feedback_loop & (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS)) != 0;
		VkFramebuffer fb;
		if (rt)
			fb = rt->GetLinkedFramebuffer(ds, color_feedback, depth_feedback);
		else if (ds)
			fb = ds->GetLinkedFramebuffer(nullptr, false, depth_feedback);
		else
			fb = m_framebuffer_without_attachments;

		m_current_render_target = rt;
		m_current_depth_target = ds;
		m_current_framebuffer_feedback_loop = feedback_loop;
		m_current_framebuffer = fb;
	}

	// Tested again instead of being part of the branch above, because settling the clears may have
	// ended the pass that was to be kept. Layout transitions are made only while no pass is open.
	if (!IsRenderPassOpen())
		TransitionTargetsForDraw(rt, ds, feedback_loop);

	GSSize size = fallback_size;
	if (rt)
		size = rt->GetSize();
	else if (ds)
		size = ds->GetSize();
	// Targets of different sizes share the part both cover (the framebuffer is made that size); the
	// viewport keeps the colour target's coordinates, the scissor keeps drawing inside that part.
	// Without attachments the framebuffer is as large as the device allows.
	GSRect covered{0, 0, static_cast<int>(m_max_framebuffer_width), static_cast<int>(m_max_framebuffer_height)};
	GSRect clipped = scissor;
	if (rt || ds)
	{
		covered = GSRect{0, 0, size.width, size.height};
		// For example, a 640x448 colour target with a 512x512 depth target covers 512x448, while
		// the viewport stays 640x448.
		if (rt && ds)
			covered = Intersect(covered, ds->GetRect());
		clipped = Intersect(scissor, covered);
		// An empty intersection becomes a zero rectangle, which keeps negative widths and heights
		// out of the unsigned casts made when the scissor is recorded.
		if (clipped.IsEmpty())
			clipped = GSRect{};
	}
	// BeginClearRenderPass clips its render area to this rectangle, so it has to be updated before
	// the next pass begins.
	m_current_framebuffer_rect = covered;
	SetViewport(VkViewport{0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height), 0.0f, 1.0f});
	SetScissor(clipped);
}

// Moves each target into the layout its pass expects, and marks the texture slots whose
// descriptors go stale with the move. Must run outside a render pass, since the pass makes no
// transitions of its own.
void GSDeviceVK::TransitionTargetsForDraw(GSTextureVK* rt, GSTextureVK* ds, uint8_t feedback_loop)
{
	using Layout = GSTextureVK::Layout;

	// Descriptors record the image layout they were written with. When a target changes layout,
	// its own slot must be written again, and so must slot 0 if the draw also samples the same
	// image as its source texture.
	const auto enter_feedback_loop = [this](GSTextureVK* tex, uint32_t slot_flag) {
		if (IsDeviceNVIDIA())
			tex->CommitClear();
		if (tex->GetLayout() != Layout::FeedbackLoop)
		{
			m_dirty_flags |= slot_flag;
			if (m_tfx_textures[TFX_TEXTURE_TEXTURE] == tex)
				m_dirty_flags |= DIRTY_FLAG_TFX_TEXTURE_0;
			tex->TransitionToLayout(Layout::FeedbackLoop);
		}
	};

	if (rt)
	{
		if (feedback_loop & FeedbackLoopFlag_ReadAndWriteRT)
			enter_feedback_loop(rt, DIRTY_FLAG_TFX_TEXTURE_RT);
		else
			rt->TransitionToLayout(Layout::ColorAttachment);
	}

	if (ds)
	{
		if (feedback_loop & FeedbackLoopFlag_ReadAndWriteDS)
		{
			enter_feedback_loop(ds, DIRTY_FLAG_TFX_TEXTURE_DEPTH);
		}
		else if (feedback_loop & FeedbackLoopFlag_ReadDS)
		{
			// Depth that is read but not written is sampled through the ordinary texture slot, so
			// that is the slot marked dirty. The layout choice matches the one
			// CreateCachedRenderPass makes for a sampled depth attachment.
			const Layout layout = m_features.depth_feedback ? Layout::FeedbackLoop : Layout::General;
			if (ds->GetLayout() != layout)
			{
				ds->TransitionToLayout(layout);
				m_dirty_flags |= DIRTY_FLAG_TFX_TEXTURE_0;
			}
		}
		else
		{
			ds->TransitionToLayout(Layout::DepthStencilAttachment);
		}
	}
}

// Opens a pass on a single target and turns its state into a load operation, so a pending clear
// costs no separate command. BindRenderTargets must already have made this target current.
void GSDeviceVK::BeginUtilityRenderPass(GSTextureVK* tex, const GSRect& area, const GSRect& draw_rect,
	bool allow_discard)
{
	VkAttachmentLoadOp op;
	// Old contents may be dropped only if the draw overwrites the whole area of the pass; a
	// smaller draw would leave undefined pixels around it. This also skips a pending clear, whose
	// result would be covered anyway.
	if (allow_discard && draw_rect == area)
	{
		op = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
	}
	else
	{
		switch (tex->GetState())
		{
			case GSTexture::State::Cleared:
				op = VK_ATTACHMENT_LOAD_OP_CLEAR;
				break;
			case GSTexture::State::Invalidated:
				op = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
				break;
			default:
				op = VK_ATTACHMENT_LOAD_OP_LOAD;
				break;
		}
	}
	// Set only after the load operation has been derived from the old state; the other way round,
	// every target would be loaded and pending clears would be lost.
	tex->SetState(GSTexture::State::Dirty);

	VkRenderPass rp;
	VkClearValue cv = {};
	if (tex->IsDepthStencil())
	{
		rp = GetUtilityDepthRenderPass(op);
		cv.depthStencil.depth = tex->GetClearDepth();
		cv.depthStencil.stencil = 0;
	}
	else
	{
		// The common colour format has ready-made passes for each load operation. Other formats go
		// through the cache, with stencil and depth operations that have no effect because there
		// is no depth attachment.
		rp = (tex->GetFormat() == GSTexture::Format::Color) ?
				 GetUtilityColorRenderPass(op) :
				 LookupRenderPass(tex->GetVkFormat(), VK_FORMAT_UNDEFINED, op, VK_ATTACHMENT_STORE_OP_STORE,
					 VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
					 VK_ATTACHMENT_STORE_OP_DONT_CARE);
		cv.color = ClearColorFromRGBA8(tex->GetClearColor());
	}

	if (op == VK_ATTACHMENT_LOAD_OP_CLEAR)
		BeginClearRenderPass(rp, area, &cv, 1);
	else
		BeginRenderPass(rp, area);
}

// --- Draw state ----------------------------------------------------------------------------------------

bool GSDeviceVK::ApplyUtilityDrawState()
{
	// Clean flags are not enough by themselves: after a hardware draw the other pipeline layout is
	// in use, and the utility texture has to be pushed again under this one.
	if (m_dirty_flags == 0 && m_current_pipeline_layout == PipelineLayoutKind::Utility)
		return true;

	// The flags are copied before being reset, since the copy decides what gets recorded. Bits
	// outside DIRTY_UTILITY_STATE stay set and wait for ApplyTFXDrawState.
	const uint32_t flags = m_dirty_flags;
	m_dirty_flags &= ~(DIRTY_UTILITY_STATE);

	const VkCommandBuffer cmd = GetCurrentCommandBuffer();
	if (m_current_pipeline_layout != PipelineLayoutKind::Utility || (flags & DIRTY_FLAG_UTILITY_TEXTURE))
	{
		m_current_pipeline_layout = PipelineLayoutKind::Utility;
		if (m_utility_texture)
		{
			VKDescriptorWriteBuilder dsub;
			dsub.AddCombinedImageSamplerWrite(VK_NULL_HANDLE, 0, m_utility_texture->GetView(), m_utility_sampler,
				m_utility_texture->GetVkLayout());
			dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_utility_pipeline_layout, 0);
		}
	}

	ApplyFixedFunctionState(cmd, flags);
	return true;
}

// Records the state that both pipeline layouts share. It works from the caller's copy of the
// flags, because the member has already been reset by then.
void GSDeviceVK::ApplyFixedFunctionState(VkCommandBuffer cmd, uint32_t flags)
{
	// The buffer is bound at offset 0; where a draw's indices begin is carried by m_index.start,
	// which UploadIndices counts in indices.
	if (flags & DIRTY_FLAG_INDEX_BUFFER)
		vkCmdBindIndexBuffer(cmd, m_index_buffer, 0, VK_INDEX_TYPE_UINT16);
	if ((flags & DIRTY_FLAG_PIPELINE) && m_current_pipeline != VK_NULL_HANDLE)
		vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_current_pipeline);
	if (flags & DIRTY_FLAG_VIEWPORT)
		vkCmdSetViewport(cmd, 0, 1, &m_viewport);
	if (flags & DIRTY_FLAG_SCISSOR)
	{
		const VkRect2D rc = {{m_scissor.left, m_scissor.top},
			{static_cast<uint32_t>(m_scissor.Width()), static_cast<uint32_t>(m_scissor.Height())}};
		vkCmdSetScissor(cmd, 0, 1, &rc);
	}
	if (flags & DIRTY_FLAG_BLEND_CONSTANTS)
	{
		// The GS treats 128 as 1.0, so 64 becomes 0.5 and 255 becomes about 1.99. All four
		// channels get the same factor.
		const float c = static_cast<float>(m_blend_constant_color) / 128.0f;
		const float constants[4] = {c, c, c, c};
		vkCmdSetBlendConstants(cmd, constants);
	}
	if (flags & DIRTY_FLAG_LINE_WIDTH)
		vkCmdSetLineWidth(cmd, m_current_line_width);
}

// Copies the changed constant blocks into their stream buffers and notes the offsets for the
// descriptor bind. If space runs out it submits once and tries again; a second failure, or a first
// one when the caller says it has already submitted, returns false and the draw must not go ahead.
bool GSDeviceVK::UploadUniformBlocks(bool already_submitted)
{
	for (int attempt = 0; attempt < 2; attempt++)
	{
		const char* failure = nullptr;
		if (m_dirty_flags & DIRTY_FLAG_VS_CONSTANT_BUFFER)
		{
			VKStreamBuffer& sb = *m_vertex_uniform_stream_buffer;
			if (sb.ReserveMemory(VS_UNIFORM_SIZE, GetUniformBufferAlignment()))
			{
				std::memcpy(sb.GetCurrentHostPointer(), &m_vs_cb_cache, VS_UNIFORM_SIZE);
				// The offset and host pointer are both read before the commit, so they refer to
				// the space just reserved. Entry 0 is the vertex block and entry 1 the fragment
				// block.
				m_tfx_dynamic_offsets[0] = sb.GetCurrentOffset();
				sb.Commit(VS_UNIFORM_SIZE);
				// The block's own flag is exchanged for the descriptor flag: the data is uploaded,
				// but the set still has to be bound with the new offset.
				m_dirty_flags = (m_dirty_flags & ~DIRTY_FLAG_VS_CONSTANT_BUFFER) | DIRTY_FLAG_TFX_UBO;
			}
			else
			{
				failure = "vertex";
			}
		}
		if (!failure && (m_dirty_flags & DIRTY_FLAG_PS_CONSTANT_BUFFER))
		{
			VKStreamBuffer& sb = *m_fragment_uniform_stream_buffer;
			if (sb.ReserveMemory(PS_UNIFORM_SIZE, GetUniformBufferAlignment()))
			{
				std::memcpy(sb.GetCurrentHostPointer(), &m_ps_cb_cache, PS_UNIFORM_SIZE);
				m_tfx_dynamic_offsets[1] = sb.GetCurrentOffset();
				sb.Commit(PS_UNIFORM_SIZE);
				m_dirty_flags = (m_dirty_flags & ~DIRTY_FLAG_PS_CONSTANT_BUFFER) | DIRTY_FLAG_TFX_UBO;
			}
			else
			{
				failure = "pixel";
			}
		}

		if (!failure)
			return true;

		if (already_submitted || attempt == 1)
		{
			Console::Error("VK: Failed to reserve %s uniform space", failure);
			return false;
		}

		// The new command buffer marks everything dirty, so both blocks go up again.
		SubmitAndResumeRenderPass(false, (failure[0] == 'v') ? "Ran out of vertex uniform space" :
															   "Ran out of pixel uniform space");
	}
	return false;
}

// Brings the command buffer up to date for a hardware draw. A false result means the uniform
// blocks could not be uploaded, and none of the remaining state has been recorded.
bool GSDeviceVK::ApplyTFXDrawState(bool already_submitted)
{
	if (m_dirty_flags == 0 && m_current_pipeline_layout == PipelineLayoutKind::TFX)
		return true;

	// Uniform uploads first: running out of space submits the frame, which resets the tracked state.
	if (!UploadUniformBlocks(already_submitted))
		return false;

	// The utility texture bit is left out of this draw and kept in the member, so a change made to
	// that texture is still pushed at the next utility draw.
	uint32_t flags = m_dirty_flags & ~DIRTY_FLAG_UTILITY_TEXTURE;
	m_dirty_flags &= DIRTY_FLAG_UTILITY_TEXTURE;

	if (m_current_pipeline_layout != PipelineLayoutKind::TFX)
	{
		m_current_pipeline_layout = PipelineLayoutKind::TFX;
		// Target reads left in an attachment layout by other work are not readable.
		for (const uint32_t slot : {TFX_TEXTURE_RT, TFX_TEXTURE_DEPTH})
		{
			GSTextureVK* tex = m_tfx_textures[slot];
			if (tex && tex->GetLayout() != GSTextureVK::Layout::ShaderRead &&
				tex->GetLayout() != GSTextureVK::Layout::FeedbackLoop)
			{
				// The slot itself is replaced, not just this one descriptor, so the null texture
				// stays bound there until SetTFXTexture sets another.
				m_tfx_textures[slot] = m_null_texture.get();
			}
		}
		// Sets and push constants bound under the utility layout do not serve this one, so all of
		// them are recorded again even if no value changed.
		flags |= DIRTY_FLAG_TFX_TEXTURES | DIRTY_FLAG_TFX_UBO | DIRTY_FLAG_VS_PUSH_CONSTANTS;
	}

	const VkCommandBuffer cmd = GetCurrentCommandBuffer();
	if (flags & DIRTY_FLAG_TFX_UBO)
	{
		// Set 0 holds the uniform buffers and stays the same descriptor set; only its dynamic
		// offsets move. Textures go to set 1, which is pushed.
		vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_pipeline_layout, 0, 1,
			&m_tfx_ubo_descriptor_set, static_cast<uint32_t>(m_tfx_dynamic_offsets.size()),
			m_tfx_dynamic_offsets.data());
	}

	if ((flags & DIRTY_FLAG_VS_PUSH_CONSTANTS) && m_features.vs_expand)
	{
		m_vs_push_constants[2] = 0;
		m_vs_push_constants[3] = 0;
		vkCmdPushConstants(cmd, m_tfx_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, TFX_PUSH_CONSTANTS_SIZE,
			m_vs_push_constants.data());
	}

	if (flags & DIRTY_FLAG_TFX_TEXTURES)
	{
		// Has to match the render pass: when the feedback-loop layout is not in use, targets read
		// by the shader are input attachments in the general layout.
		const bool feedback_as_input =
			m_features.texture_barrier && !UseFeedbackLoopLayout();
		VKDescriptorWriteBuilder dsub;
		for (uint32_t slot = 0; slot < NUM_TFX_TEXTURES; slot++)
		{
			// Texture flags are laid out so that bit n stands for slot n; SetTFXTexture and
			// UnbindTexture rely on the same rule.
			if (!(flags & (1u << slot)))
				continue;
			const GSTextureVK* tex = m_tfx_textures[slot] ? m_tfx_textures[slot] : m_null_texture.get();
			if (!tex)
				continue;
			switch (slot)
			{
				case TFX_TEXTURE_TEXTURE:
					dsub.AddCombinedImageSamplerWrite(VK_NULL_HANDLE, slot, tex->GetView(), m_tfx_sampler,
						tex->GetVkLayout());
					break;
				case TFX_TEXTURE_RT:
				case TFX_TEXTURE_DEPTH:
					if (feedback_as_input)
						dsub.AddInputAttachmentWrite(VK_NULL_HANDLE, slot, tex->GetView(), VK_IMAGE_LAYOUT_GENERAL);
					else
						dsub.AddImageWrite(VK_NULL_HANDLE, slot, tex->GetView(), tex->GetVkLayout());
					break;
				case TFX_TEXTURE_ROV_COLOR:
				case TFX_TEXTURE_ROV_DEPTH:
					dsub.AddStorageImageWrite(VK_NULL_HANDLE, slot, tex->GetView(), VK_IMAGE_LAYOUT_GENERAL);
					break;
				default:
					dsub.AddImageWrite(VK_NULL_HANDLE, slot, tex->GetView(), tex->GetVkLayout());
					break;
			}
		}
		if (dsub.GetWriteCount() > 0)
			dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_pipeline_layout, 1);
	}

	ApplyFixedFunctionState(cmd, flags);
	return true;
}

// Submits the commands recorded so far and, if a pass was open, continues it in the new command
// buffer. Tracked bindings may be reset on the way, so callers should set or re-read such state
// afterwards.
void GSDeviceVK::SubmitAndResumeRenderPass(bool wait_for_completion, const char* reason)
{
	Console::Warning("VK: Executing command buffer due to '%s'", reason);

	const CompletionWait wait = !wait_for_completion ? CompletionWait::None :
								(m_options->HWSpinCPUForReadbacks ? CompletionWait::Spin : CompletionWait::Sleep);
	// With no pass open there is nothing to restore, and the targets are bound again by whoever
	// draws next.
	if (!IsRenderPassOpen())
	{
		ExecuteCommandBuffer(wait);
		return;
	}

	// These are copied because submitting clears the tracked targets and pass; read afterwards,
	// they would be null.
	const VkRenderPass render_pass = m_current_render_pass;
	const GSRect area = m_current_render_pass_area;
	const GSRect scissor = m_scissor;
	GSTextureVK* const rt = m_current_render_target;
	GSTextureVK* const ds = m_current_depth_target;
	const uint8_t feedback_loop = m_current_framebuffer_feedback_loop;

	EndRenderPass();
	ExecuteCommandBuffer(wait);

	// What was drawn in the pass so far survives: the pass reopens with loads instead of clears.
	BindRenderTargets(rt, ds, scissor, feedback_loop, GSSize{});
	// The saved area is passed on instead of the whole target, so the reopened pass covers just
	// what the interrupted one did.
	BeginRenderPass(GetLoadingRenderPass(render_pass), area);
}

// --- Tracked state ------------------------------------------------------------------------------------

void GSDeviceVK::UnbindTexture(GSTextureVK* tex)
{
	// The null texture itself leaves the slots empty when it goes.
	GSTextureVK* const replacement = (tex == m_null_texture.get()) ? nullptr : m_null_texture.get();
	// The texture can be bound in several slots at once, so the loop goes through all of them and
	// does not stop at the first match.
	for (uint32_t slot = 0; slot < NUM_TFX_TEXTURES; slot++)
	{
		if (m_tfx_textures[slot] == tex)
		{
			m_tfx_textures[slot] = replacement;
			m_dirty_flags |= (1u << slot);
		}
	}
	if (m_utility_texture == tex)
	{
		m_utility_texture = replacement;
		m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
	}
	// Losing either target drops both along with the framebuffer, because the framebuffer links
	// the two. With no framebuffer, the next bind cannot take the reuse path.
	if (m_current_render_target == tex || m_current_depth_target == tex)
	{
		EndRenderPass();
		m_current_render_target = nullptr;
		m_current_depth_target = nullptr;
		m_current_framebuffer = VK_NULL_HANDLE;
	}
}

// Forgets what was bound, for use when a new command buffer starts. It does not record the end of
// a pass, so the pass has to be ended beforehand, as SubmitFrameWithoutPresent does. Viewport,
// scissor and pipeline keep their values and are recorded again through the dirty flags.
void GSDeviceVK::InvalidateCachedState()
{
	m_dirty_flags = ALL_DIRTY_STATE;
	m_tfx_textures.fill(m_null_texture.get());
	m_utility_texture = m_null_texture.get();
	m_current_render_target = nullptr;
	m_current_depth_target = nullptr;
	m_current_framebuffer_feedback_loop = FeedbackLoopFlag_None;
	m_current_framebuffer = VK_NULL_HANDLE;
	m_current_render_pass = VK_NULL_HANDLE;
	// None matches neither kind of draw, so whichever comes first rebinds its descriptors.
	m_current_pipeline_layout = PipelineLayoutKind::None;
}

void GSDeviceVK::BindVertexStreamBuffer()
{
	if (!m_vertex_stream_buffer || !m_vertex_stream_buffer->IsValid() || IsDeviceLost())
		return;
	// Binding state alone is no work for the GPU: a frame that records nothing else is not submitted.
	const VkDeviceSize offset = 0;
	vkCmdBindVertexBuffers(
		m_command_buffers->GetCurrentCommandBuffer(), 0, 1, m_vertex_stream_buffer->GetBufferPtr(), &offset);
}

void GSDeviceVK::SetViewport(const VkViewport& viewport)
{
	if (std::memcmp(&viewport, &m_viewport, sizeof(VkViewport)) == 0)
		return;
	m_viewport = viewport;
	m_dirty_flags |= DIRTY_FLAG_VIEWPORT;
}

void GSDeviceVK::SetScissor(const GSRect& scissor)
{
	if (m_scissor == scissor)
		return;
	m_scissor = scissor;
	m_dirty_flags |= DIRTY_FLAG_SCISSOR;
}

// A null texture is replaced by the null texture object, so the slot normally still has a valid
// view to describe.
void GSDeviceVK::SetTFXTexture(uint32_t slot, GSTextureVK* tex)
{
	if (!tex)
		tex = m_null_texture.get();
	if (m_tfx_textures[slot] == tex)
		return;
	m_tfx_textures[slot] = tex;
	m_dirty_flags |= (1u << slot);
}

void GSDeviceVK::PSSetSampler(GSHWDrawConfig::SamplerSelector sel)
{
	const VkSampler sampler = GetSampler(sel);
	// The handle is compared as well as the selector, so a sampler that was made anew for the same
	// selector is still picked up.
	if (m_tfx_sampler_sel == sel && m_tfx_sampler == sampler)
		return;
	m_tfx_sampler_sel = sel;
	m_tfx_sampler = sampler;
	m_dirty_flags |= DIRTY_FLAG_TFX_TEXTURE_0;
}

void GSDeviceVK::SetUtilityTexture(GSTexture* tex, VkSampler sampler)
{
	GSTextureVK* vk_tex = tex ? static_cast<GSTextureVK*>(tex) : m_null_texture.get();
	if (m_utility_texture == vk_tex && m_utility_sampler == sampler)
		return;
	m_utility_texture = vk_tex;
	m_utility_sampler = sampler;
	m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
}

// Unlike the other setters this records at once and keeps no copy. The values belong to the
// current command buffer, so they must be set again if a submission comes between this call and
// the draw.
void GSDeviceVK::SetUtilityPushConstants(const void* data, uint32_t size)
{
	vkCmdPushConstants(GetCurrentCommandBuffer(), m_utility_pipeline_layout,
		VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, size, data);
}

void GSDeviceVK::SetVSConstantBuffer(const GSHWDrawConfig::VSConstantBuffer& cb)
{
	// An unchanged block is not uploaded again; draws go on using the offset stored at the last
	// upload.
	if (m_vs_cb_cache == cb)
		return;
	m_vs_cb_cache = cb;
	m_dirty_flags |= DIRTY_FLAG_VS_CONSTANT_BUFFER;
}

void GSDeviceVK::SetPSConstantBuffer(const GSHWDrawConfig::PSConstantBuffer& cb)
{
	if (m_ps_cb_cache == cb)
		return;
	m_ps_cb_cache = cb;
	m_dirty_flags |= DIRTY_FLAG_PS_CONSTANT_BUFFER;
}

// --- Vertex and index uploads ---------------------------------------------------------------------------

void GSDeviceVK::IASetVertexBuffer(const void* vertex, size_t stride, size_t count, size_t align_multiplier)
{
	// Computed in 64 bits so that a large count cannot wrap round and pass the range check as a
	// small size.
	const uint64_t size = static_cast<uint64_t>(stride) * count;
	// Aligning to a multiple of the stride makes the offset divisible by it, which the start index
	// computed below depends on.
	const uint64_t alignment = static_cast<uint64_t>(stride) * align_multiplier;
	if (stride == 0 || size > std::numeric_limits<uint32_t>::max() || alignment > std::numeric_limits<uint32_t>::max())
	{
		GSR_FAIL("Failed to reserve space for vertices");
		return;
	}

	VKStreamBuffer& sb = *m_vertex_stream_buffer;
	if (!sb.ReserveMemory(static_cast<uint32_t>(size), static_cast<uint32_t>(alignment)))
	{
		// A full buffer gets one retry after a submission. If that fails too, m_vertex keeps its
		// previous range and nothing is copied.
		SubmitAndResumeRenderPass(false, "Uploading bytes to vertex buffer");
		if (!sb.ReserveMemory(static_cast<uint32_t>(size), static_cast<uint32_t>(alignment)))
		{
			GSR_FAIL("Failed to reserve space for vertices");
			return;
		}
	}

	// The start is counted in vertices, not bytes: offset 4096 with a stride of 32 gives vertex
	// 128.
	m_vertex.start = static_cast<uint32_t>(sb.GetCurrentOffset() / stride);
	m_vertex.count = static_cast<uint32_t>(count);
	std::memcpy(sb.GetCurrentHostPointer(), vertex, static_cast<size_t>(size));
	sb.Commit(static_cast<uint32_t>(size));
}

void GSDeviceVK::UploadIndices(const void* index, uint32_t count)
{
	const uint64_t size = static_cast<uint64_t>(count) * sizeof(uint16_t);
	VKStreamBuffer& sb = *m_index_stream_buffer;
	if (size > std::numeric_limits<uint32_t>::max() || !sb.ReserveMemory(static_cast<uint32_t>(size), sizeof(uint16_t)))
	{
		// A size beyond 32 bits can never fit, so no submission is spent on it and the failure is
		// reported straight away.
		if (size <= std::numeric_limits<uint32_t>::max())
			SubmitAndResumeRenderPass(false, "Uploading bytes to index buffer");
		if (size > std::numeric_limits<uint32_t>::max() ||
			!sb.ReserveMemory(static_cast<uint32_t>(size), sizeof(uint16_t)))
		{
			GSR_FAIL("Failed to reserve space for indices");
			return;
		}
	}

	// Indices are 16 bits wide, so a byte offset of 600 becomes index 300.
	m_index.start = sb.GetCurrentOffset() / sizeof(uint16_t);
	m_index.count = count;
	std::memcpy(sb.GetCurrentHostPointer(), index, static_cast<size_t>(size));
	sb.Commit(static_cast<uint32_t>(size));

	SetIndexBuffer(sb.GetBuffer());
}
