// The GSDeviceVK operations that are not hardware draws: texture and read-back creation, rectangle
// copies, conversion stretches, batched stretches, palette and indexed conversions, downsampling,
// the present draw, the display-chain passes and the sampler cache. Every graphics operation here
// draws quads of UtilityVertex through the utility pipeline layout.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include "common/Assertions.h"
#include "core/GSOptions.h"
#include "core/GS/Renderers/Common/GSDisplayMerge.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
	// 32 bytes: position in normalised device coordinates, texture coordinate, padding.
	struct UtilityVertex
	{
		// BuildQuad derives x and y from the destination rectangle and fixes z at 0.5 and w at 1,
		// so the perspective division leaves the position as it is.
		float x, y, z, w;
		float u, v;
		// Brings the vertex from 24 to 32 bytes. Buffer offsets are divided by this size to get
		// the first vertex of a draw, so it has to match the stride the pipelines use.
		uint32_t pad[2];
	};
	static_assert(sizeof(UtilityVertex) == 32);

	// The present shaders' constants, pushed to both stages.
	struct PresentConstants
	{
		// The source rectangle is in texture coordinates, where 0 to 1 spans the whole texture;
		// the target rectangle is in pixels of the target.
		float source_rect[4];
		float target_rect[4];
		float source_size[2];
		float target_size[2];
		float target_resolution[2];
		float rcp_target_resolution[2];
		float source_resolution[2];
		float rcp_source_resolution[2];
		float time[4];
	};
	// The block is 24 floats, 96 bytes. SetQuadPushConstants cuts off whatever exceeds
	// UTILITY_PUSH_CONSTANTS_SIZE, so this check keeps the last members from being dropped
	// unnoticed.
	static_assert(sizeof(PresentConstants) == GSDeviceVK::UTILITY_PUSH_CONSTANTS_SIZE);

	// Padded so that scale starts at byte 16 and the block ends at byte 32. UpdateCLUTTexture
	// fills it by position, so a member can't be moved without changing that initialiser and the
	// shader's block as well.
	struct CLUTConstants
	{
		uint32_t offset_x;
		uint32_t offset_y;
		uint32_t dst_offset;
		uint32_t pad0;
		float scale;
		uint32_t pad1[3];
	};
	static_assert(sizeof(CLUTConstants) == 32);

	// Has the same shape as CLUTConstants: three integers and a pad word, then the scale at byte
	// 16. The integers share one type, so a changed order would compile and merely swap their
	// values.
	struct IndexedConvertConstants
	{
		uint32_t sbw;
		uint32_t dbw;
		uint32_t psm;
		uint32_t pad0;
		float scale;
		uint32_t pad1[3];
	};
	static_assert(sizeof(IndexedConvertConstants) == 32);

	// Here two signed integers, the factor and a pad word fill the first 16 bytes, which puts both
	// floats into the second half.
	struct DownsampleConstants
	{
		int32_t clamp_min[2];
		uint32_t downsample_factor;
		uint32_t pad0;
		float weight;
		float step_multiplier;
		uint32_t pad1[2];
	};
	static_assert(sizeof(DownsampleConstants) == 32);

	// One quad in the order (left, top), (right, top), (left, bottom), (right, bottom); the top edge of
	// the destination has y = +1 (the vertex shaders turn it into the top of the image).
	void BuildQuad(UtilityVertex* v, const GSRectF& sRect, const GSRectF& dRect, const GSSize& size)
	{
		// On a 640x448 target the rectangle (160, 112, 480, 336) gives x from 2 * 160 / 640 - 1 =
		// -0.5 to 0.5 and y from 1 - 2 * 112 / 448 = 0.5 down to -0.5. Width and height must not
		// be zero, which DrawUtilityQuad checks first.
		const float w = static_cast<float>(size.width);
		const float h = static_cast<float>(size.height);
		const float x0 = 2.0f * dRect.left / w - 1.0f;
		const float x1 = 2.0f * dRect.right / w - 1.0f;
		const float y0 = 1.0f - 2.0f * dRect.top / h;
		const float y1 = 1.0f - 2.0f * dRect.bottom / h;
		v[0] = {x0, y0, 0.5f, 1.0f, sRect.left, sRect.top, {0, 0}};
		v[1] = {x1, y0, 0.5f, 1.0f, sRect.right, sRect.top, {0, 0}};
		v[2] = {x0, y1, 0.5f, 1.0f, sRect.left, sRect.bottom, {0, 0}};
		v[3] = {x1, y1, 0.5f, 1.0f, sRect.right, sRect.bottom, {0, 0}};
	}

	// A float coordinate truncated to an integer within 0 .. limit (clamped as a float first, so that
	// no value is out of range for the conversion).
	int32_t ClampCoordinate(float v, int32_t limit)
	{
		// Written as a negated comparison so that a NaN, for which v > 0 is false, also gives 0
		// instead of reaching the integer conversion.
		if (!(v > 0.0f))
			return 0;
		// With a limit of 640, 12.9 gives 12 and 700.0 gives 640.
		return (v >= static_cast<float>(limit)) ? limit : static_cast<int32_t>(v);
	}

	// A rectangle wholly past an edge becomes empty: 700 to 800 across a width of 640 turns into
	// 640 to 640.
	GSRect ClampToSize(const GSRectF& rc, const GSSize& size)
	{
		return GSRect{ClampCoordinate(rc.left, size.width), ClampCoordinate(rc.top, size.height),
			ClampCoordinate(rc.right, size.width), ClampCoordinate(rc.bottom, size.height)};
	}

	// Depends on the colour-to-depth shaders being neighbours in ShaderConvert. StretchRect and
	// DoMultiStretchRects use the answer to decide whether the sampler or the shader filters, so a
	// new shader of this kind has to be placed inside the range.
	bool IsColorToDepthShader(ShaderConvert shader)
	{
		return shader >= ShaderConvert::RGBA8_TO_DEPTH32 && shader <= ShaderConvert::RGB5A1_TO_DEPTH16;
	}

	GSRectF ToRectF(const GSRect& r)
	{
		return GSRectF{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
			static_cast<float>(r.bottom)};
	}
} // namespace

// Makes a texture ready to be sampled by the next utility draw: its pending clear applied, moved to
// the shader-read layout (outside any render pass) and marked as used by the current frame.
static void PrepareForSampling(GSDeviceVK* dev, GSTextureVK* tex)
{
	// Has to come before the layout test, because recording a clear leaves the texture in the
	// clear layout and not in the shader-read one.
	tex->CommitClear();
	if (tex->GetLayout() != GSTextureVK::Layout::ShaderRead)
	{
		// The pass is ended only when a barrier is really needed. A texture that is already
		// readable leaves it open, so that successive draws to one target can share a pass.
		dev->EndRenderPass();
		tex->TransitionToLayout(GSTextureVK::Layout::ShaderRead);
	}
	// This mark makes GetCommandBufferForUpdate put a later upload to the texture after this draw;
	// without it the upload could go into the buffer that runs before the frame's draws.
	tex->SetUseFenceCounter(dev->GetCurrentFenceCounter());
}

// Keeps a copy of the constants for the next DrawUtilityQuad, so the caller's data may be a local
// variable. They can't be recorded right away, because the draw may first have to switch to
// another command buffer.
void GSDeviceVK::SetQuadPushConstants(const void* data, uint32_t size)
{
	m_quad_push_constants_size = std::min<uint32_t>(size, UTILITY_PUSH_CONSTANTS_SIZE);
	std::memcpy(m_quad_push_constants.data(), data, m_quad_push_constants_size);
}

// Draws one quad with the texture, sampler, pipeline and pass that the caller has already set.
// dRect is in pixels of a target of the given size, sRect in texture coordinates.
void GSDeviceVK::DrawUtilityQuad(const GSRectF& sRect, const GSRectF& dRect, const GSSize& size)
{
	// Taking the size and zeroing it in one step makes the constants valid for a single draw, even
	// when the draw is skipped just below. A later quad without constants can't pick up old ones.
	const uint32_t push_size = std::exchange(m_quad_push_constants_size, 0u);
	if (size.width <= 0 || size.height <= 0)
		return;
	UtilityVertex vertices[4];
	BuildQuad(vertices, sRect, dRect, size);

	// A full vertex buffer submits the frame and resets the tracked bindings: restore ours.
	GSTextureVK* const tex = m_utility_texture;
	const VkSampler sampler = m_utility_sampler;
	const VkPipeline pipeline = m_current_pipeline;
	// The fence counter changes when a frame is submitted, so comparing it before and after the
	// upload shows whether the bindings were lost.
	const uint64_t fence = GetCurrentFenceCounter();
	IASetVertexBuffer(vertices, sizeof(UtilityVertex), 4);
	if (GetCurrentFenceCounter() != fence)
	{
		SetUtilityTexture(tex, sampler);
		// The textures were marked for the frame that has just been submitted. They are used by
		// the new one too, so their marks are renewed along with the bindings.
		SetPipeline(pipeline);
		if (tex)
			tex->SetUseFenceCounter(GetCurrentFenceCounter());
		if (GSTextureVK* rt = GetCurrentRenderTarget())
			rt->SetUseFenceCounter(GetCurrentFenceCounter());
		if (GSTextureVK* ds = GetCurrentDepthTarget())
			ds->SetUseFenceCounter(GetCurrentFenceCounter());
	}
	// Push constants belong to a command buffer, so they are recorded after the vertex upload,
	// which may have started a new one.
	if (push_size > 0)
		SetUtilityPushConstants(m_quad_push_constants.data(), push_size);
	ApplyUtilityDrawState();
	vkCmdDraw(GetCurrentCommandBuffer(), 4, 1, m_vertex.start, 0);
}

// --- Textures ---------------------------------------------------------------------------------------

std::unique_ptr<GSTexture> GSDeviceVK::CreateSurface(GSTexture::Type type, int width, int height, int levels,
	GSTexture::Format format)
{
	// Tries twice. A null result after the second attempt goes to the caller, who has to handle
	// it.
	std::unique_ptr<GSTextureVK> tex = GSTextureVK::Create(type, format, width, height, levels);
	if (!tex)
	{
		// Memory may be held by pooled textures or by frames still in flight.
		PurgePool();
		// Submits with a wait, since images queued for destruction keep their memory until the
		// frames that use them are finished.
		SubmitAndResumeRenderPass(true, "Couldn't allocate texture.");
		tex = GSTextureVK::Create(type, format, width, height, levels);
	}
	return tex;
}

std::unique_ptr<GSDownloadTexture> GSDeviceVK::CreateDownloadTexture(uint32_t width, uint32_t height,
	GSTexture::Format format)
{
	return GSDownloadTextureVK::Create(width, height, format);
}

// --- Copies -----------------------------------------------------------------------------------------

void GSDeviceVK::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY)
{
	if (r.IsEmpty())
		return;

	// The copied rectangle, kept inside both textures: an image copy must never reach past either.
	int64_t sx = r.left, sy = r.top, dx = destX, dy = destY;
	int64_t w = r.Width(), h = r.Height();
	// A negative source origin moves the destination by the same amount and shrinks the copy. With
	// left = -8, a width of 32 and destX = 0, the copy starts at source 0 and destination 8 and is
	// 24 wide.
	if (sx < 0)
	{
		dx -= sx;
		w += sx;
		sx = 0;
	}
	if (sy < 0)
	{
		dy -= sy;
		h += sy;
		sy = 0;
	}
	// The 64-bit values let a destination offset beyond the texture give a negative size here,
	// which ends the copy below, instead of wrapping around.
	w = std::min({w, static_cast<int64_t>(sTex->GetWidth()) - sx, static_cast<int64_t>(dTex->GetWidth()) - dx});
	h = std::min({h, static_cast<int64_t>(sTex->GetHeight()) - sy, static_cast<int64_t>(dTex->GetHeight()) - dy});
	if (w <= 0 || h <= 0)
		return;
	const GSRect src_rc = {static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(sx + w),
		static_cast<int32_t>(sy + h)};
	const GSRect dst_rc = {static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(dx + w),
		static_cast<int32_t>(dy + h)};

	GSTextureVK* const sTexVK = static_cast<GSTextureVK*>(sTex);
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	// Judged on the clipped rectangle, so a request that reaches past the destination still counts
	// as full when it covers all of it.
	const bool full_copy = dst_rc == dTex->GetRect();

	// A source with a pending clear has no pixels worth copying yet, so the clear value itself is
	// carried over where the destination can be an attachment.
	if (sTexVK->GetState() == GSTexture::State::Cleared)
	{
		if (dTexVK->IsRenderTargetOrDepthStencil())
		{
			// The destination takes the clear (lazily when the whole of it is covered).
			if (ProcessClearsForCopy(sTex, dTex, full_copy))
				return;

			// The rest of the destination keeps its own pending clear: the pass below only covers the
			// copied area.
			dTexVK->CommitClear();

			const bool depth = dTexVK->IsDepthStencil();
			OMSetRenderTargets(depth ? nullptr : dTex, depth ? dTex : nullptr, dTex->GetRect());
			const GSRect& area = dst_rc;
			// The pass is limited to the copied rectangle. Its contents may be dropped because the
			// clear below overwrites every pixel of it.
			BeginUtilityRenderPass(dTexVK, area, area, true);

			VkClearAttachment ca = {};
			ca.aspectMask = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
			ca.colorAttachment = 0;
			if (sTexVK->IsDepthStencil() || sTexVK->GetFormat() == GSTexture::Format::DepthColor)
			{
				// VkClearValue is a union in which depth and the first colour float share their
				// bytes, so this also sets the red channel when the destination is a colour
				// attachment.
				ca.clearValue.depthStencil = {sTexVK->GetClearDepth(), 0u};
			}
			else
			{
				// Unpacks the lowest byte first: 0xFF000080 gives 128 / 255 = 0.502 for red, 0 for
				// green and blue, and 1 for alpha.
				const uint32_t c = sTexVK->GetClearColor();
				for (int i = 0; i < 4; i++)
					ca.clearValue.color.float32[i] = static_cast<float>((c >> (8 * i)) & 0xFFu) * (1.0f / 255.0f);
			}
			const VkClearRect cr = {{{area.left, area.top},
										{static_cast<uint32_t>(area.Width()), static_cast<uint32_t>(area.Height())}},
				0u, 1u};
			// This command is allowed inside a render pass and takes a rectangle, unlike the
			// whole-image clear that CommitClear records.
			vkCmdClearAttachments(GetCurrentCommandBuffer(), 1, &ca, 1, &cr);
			return;
		}

		// A destination that can't be an attachment has to go through a real copy, so the source
		// needs its clear value in memory first.
		sTexVK->CommitClear();
	}

	// A partial copy keeps the rest of the destination, so its pending clear must land first.
	if (!full_copy)
		dTexVK->CommitClear();

	// Barriers of this kind and image copies are not allowed inside a render pass.
	EndRenderPass();

	const uint64_t fence = GetCurrentFenceCounter();
	sTexVK->SetUseFenceCounter(fence);
	dTexVK->SetUseFenceCounter(fence);
	// One image can't be in the source and the destination layout at once, so a copy within a
	// texture uses a single layout that permits both.
	if (sTexVK == dTexVK)
	{
		sTexVK->TransitionToLayout(GSTextureVK::Layout::CopySelf);
	}
	else
	{
		sTexVK->TransitionToLayout(GSTextureVK::Layout::CopySource);
		dTexVK->TransitionToLayout(GSTextureVK::Layout::CopyDestination);
	}

	VkImageCopy ic = {};
	// Copies the first mip level only. The aspects are chosen per texture, so a depth image can be
	// copied to a colour one where the formats allow it.
	ic.srcSubresource = {
		static_cast<VkImageAspectFlags>(sTexVK->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
		0u, 0u, 1u};
	ic.srcOffset = {src_rc.left, src_rc.top, 0};
	ic.dstSubresource = {
		static_cast<VkImageAspectFlags>(dTexVK->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
		0u, 0u, 1u};
	ic.dstOffset = {dst_rc.left, dst_rc.top, 0};
	ic.extent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1u};
	vkCmdCopyImage(GetCurrentCommandBuffer(), sTexVK->GetImage(), sTexVK->GetVkLayout(), dTexVK->GetImage(),
		dTexVK->GetVkLayout(), 1, &ic);

	// Also cancels a pending clear that a full copy left unrecorded; otherwise that clear would
	// later wipe the copied pixels.
	dTexVK->SetState(GSTexture::State::Dirty);
}

// --- Stretches --------------------------------------------------------------------------------------

void GSDeviceVK::StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	uint32_t convert, bool linear)
{
	// A combination without a pipeline is skipped silently, and the destination keeps what it had.
	const uint32_t index = GetConvertPipelineIndex(convert);
	if (index == NO_CONVERT_PIPELINE)
		return;

	// The colour-to-depth shaders filter by themselves (their filtered variant).
	if (IsColorToDepthShader(GSConvert::Shader(convert)))
		linear = false;

	// Old contents may only be dropped when the pipeline writes every channel.
	const bool allow_discard = (GSConvert::Mask(GetConvertPipelineWord(index)) & 0xFu) == 0xFu;
	StretchRectWithPipeline(sTex, sRect, dTex, dRect, m_convert[index], linear, allow_discard);
}

// Common path of the single-quad stretches. The source is prepared before the destination's pass
// is opened, because its clear or layout change would end that pass again. Constants set by the
// caller beforehand are consumed by the quad at the end.
void GSDeviceVK::StretchRectWithPipeline(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex,
	const GSRectF& dRect, VkPipeline pipeline, bool linear, bool allow_discard)
{
	// Drawing to the swap chain needs the pass BeginPresent opened. That pass is not one of the
	// tracked render passes (nothing may end it before EndPresent): the presenting flag tells.
	if (!dTex && !IsPresenting())
	{
		// No quad will be drawn, so constants meant for it are dropped here and don't reach the
		// next one.
		m_quad_push_constants_size = 0;
		return;
	}

	GSTextureVK* const sTexVK = static_cast<GSTextureVK*>(sTex);
	PrepareForSampling(this, sTexVK);
	SetUtilityTexture(sTexVK, linear ? m_linear_sampler : m_point_sampler);
	SetPipeline(pipeline);

	// Without a destination texture the target is the window, and its size scales the quad.
	const GSSize size = dTex ? dTex->GetSize() : GSSize{GetWindowWidth(), GetWindowHeight()};
	const GSRect clamped = ClampToSize(dRect, size);

	if (dTex)
	{
		GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
		const bool depth = dTex->IsDepthStencil();
		OMSetRenderTargets(depth ? nullptr : dTex, depth ? dTex : nullptr, clamped);
		// A clear requested after the open pass began can't be part of it, so a new pass is
		// started that can take it into account.
		if (IsRenderPassOpen() && dTex->GetState() == GSTexture::State::Cleared)
			EndRenderPass();
		// A pass still open on the same target is reused, which lets a row of stretches share one.
		if (!IsRenderPassOpen())
			BeginUtilityRenderPass(dTexVK, dTex->GetRect(), clamped, allow_discard);
		dTexVK->SetUseFenceCounter(GetCurrentFenceCounter());
	}
	else
	{
		// The swap-chain pass set the viewport and scissor to the whole image; the tracked ones
		// belong to earlier targets.
		m_dirty_flags &= ~(DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR);
	}

	// The quad keeps the unclamped rectangle. Clamping that too would squeeze the whole source
	// into the visible part; the clamped one only limits the area drawn to.
	DrawUtilityQuad(sRect, dRect, size);
}

// With a null destination this has an effect only between BeginPresent and EndPresent.
void GSDeviceVK::DoStretchRect(GSTexture* sTex, const GSRectF& sRect, const GSRectF& dRect, DisplayShader shader,
	bool linear)
{
	if (shader >= DisplayShader::Count)
		return;
	StretchRectWithPipeline(sTex, sRect, nullptr, dRect, m_present[static_cast<uint32_t>(shader)], linear, true);
}

void GSDeviceVK::PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	DisplayShader shader, float shader_time, bool linear)
{
	if (shader >= DisplayShader::Count)
		return;

	const float tw = static_cast<float>(dTex ? dTex->GetWidth() : GetWindowWidth());
	const float th = static_cast<float>(dTex ? dTex->GetHeight() : GetWindowHeight());
	const float sw = static_cast<float>(sTex->GetWidth());
	const float sh = static_cast<float>(sTex->GetHeight());

	PresentConstants pc = {};
	pc.source_rect[0] = sRect.left;
	pc.source_rect[1] = sRect.top;
	pc.source_rect[2] = sRect.right;
	pc.source_rect[3] = sRect.bottom;
	pc.target_rect[0] = dRect.left;
	pc.target_rect[1] = dRect.top;
	pc.target_rect[2] = dRect.right;
	pc.target_rect[3] = dRect.bottom;
	// sRect is a fraction of the texture, so it is scaled to texels: 0 to 0.5 of a 640 wide source
	// gives 320. dRect is in pixels already.
	pc.source_size[0] = sRect.Width() * sw;
	pc.source_size[1] = sRect.Height() * sh;
	pc.target_size[0] = dRect.Width();
	pc.target_size[1] = dRect.Height();
	pc.target_resolution[0] = tw;
	pc.target_resolution[1] = th;
	// A zero extent gives a reciprocal of 0 and not infinity.
	pc.rcp_target_resolution[0] = (tw > 0.0f) ? 1.0f / tw : 0.0f;
	pc.rcp_target_resolution[1] = (th > 0.0f) ? 1.0f / th : 0.0f;
	pc.source_resolution[0] = sw;
	pc.source_resolution[1] = sh;
	pc.rcp_source_resolution[0] = (sw > 0.0f) ? 1.0f / sw : 0.0f;
	pc.rcp_source_resolution[1] = (sh > 0.0f) ? 1.0f / sh : 0.0f;
	for (float& t : pc.time)
		t = shader_time;
	// Must come before the stretch, whose quad picks the constants up.
	SetQuadPushConstants(&pc, sizeof(pc));

	StretchRectWithPipeline(sTex, sRect, dTex, dRect, m_present[static_cast<uint32_t>(shader)], linear, true);
}

void GSDeviceVK::DrawMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTexture* dTex,
	uint32_t convert)
{
	if (num_rects == 0 || !rects || !dTex)
		return;

	// All sources are made readable before the first run is drawn, so that no clear or layout
	// change has to break the pass between runs.
	for (uint32_t i = 0; i < num_rects; i++)
	{
		if (rects[i].src)
			PrepareForSampling(this, static_cast<GSTextureVK*>(rects[i].src));
	}

	const ShaderConvert shader = GSConvert::Shader(convert);
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	uint32_t first = 0;
	// Runs one step past the end to draw the last run as well. With sources A, A, B the first two
	// rectangles are drawn at i = 2 and the third at i = 3.
	for (uint32_t i = 1; i <= num_rects; i++)
	{
		if (i < num_rects && rects[i].src == rects[first].src && rects[i].linear == rects[first].linear &&
			(rects[i].wmask & 0xFu) == (rects[first].wmask & 0xFu))
		{
			continue;
		}
		DoMultiStretchRects(&rects[first], i - first, dTexVK, shader);
		first = i;
	}
}

// Draws a run of rectangles that share source, filter and write mask as one indexed strip. The
// caller guarantees that they match, so the state is taken from the first rectangle alone.
void GSDeviceVK::DoMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTextureVK* dTex,
	ShaderConvert shader)
{
	const uint32_t vertex_bytes = num_rects * 4 * sizeof(UtilityVertex);
	// Five indices for the first quad and six for each further one: 5, 11, 17 and so on.
	const uint32_t index_count = 5 + 6 * (num_rects - 1);
	// Six per quad is one more than needed; only the indices really written are committed below.
	const uint32_t index_bytes = num_rects * 6 * sizeof(uint16_t);

	VKStreamBuffer& vb = GetVertexStreamBuffer();
	VKStreamBuffer& ib = GetIndexStreamBuffer();
	if (!vb.ReserveMemory(vertex_bytes, sizeof(UtilityVertex)) || !ib.ReserveMemory(index_bytes, sizeof(uint16_t)))
	{
		// Submitting lets the stream buffers reclaim space, so the same request is tried once
		// more. Nothing has been written or bound yet, so there is nothing to restore.
		SubmitAndResumeRenderPass(false, "Uploading bytes to vertex buffer");
		if (!vb.ReserveMemory(vertex_bytes, sizeof(UtilityVertex)) ||
			!ib.ReserveMemory(index_bytes, sizeof(uint16_t)))
		{
			GSR_FAIL("Failed to reserve space for vertices");
			return;
		}
	}

	const GSSize size = dTex->GetSize();
	UtilityVertex* verts = reinterpret_cast<UtilityVertex*>(vb.GetCurrentHostPointer());
	uint16_t* idx = reinterpret_cast<uint16_t*>(ib.GetCurrentHostPointer());
	uint32_t icount = 0;
	for (uint32_t i = 0; i < num_rects; i++)
	{
		UtilityVertex quad[4];
		BuildQuad(quad, rects[i].src_rect, rects[i].dst_rect, size);
		// Built in a local array and then copied whole, so the mapped buffer is only written to
		// and not read.
		std::memcpy(&verts[i * 4], quad, sizeof(quad));

		// One strip: quads joined by repeated vertices.
		const uint16_t v = static_cast<uint16_t>(i * 4);
		if (i > 0)
		{
			// Two quads give 0 1 2 3 3 4 4 5 6 7 7. The triangles 2 3 3, 3 3 4, 3 4 4 and 4 4 5
			// have no area, so nothing is drawn between the quads.
			idx[icount++] = v;
		}
		idx[icount++] = v;
		idx[icount++] = static_cast<uint16_t>(v + 1);
		idx[icount++] = static_cast<uint16_t>(v + 2);
		idx[icount++] = static_cast<uint16_t>(v + 3);
		idx[icount++] = static_cast<uint16_t>(v + 3);
	}
	GSR_ASSERT(icount == index_count);

	// The offsets are read before the commits move them on. The reservations were aligned to the
	// element size, so the divisions leave no remainder.
	m_vertex.start = vb.GetCurrentOffset() / sizeof(UtilityVertex);
	m_vertex.count = num_rects * 4;
	m_index.start = ib.GetCurrentOffset() / sizeof(uint16_t);
	m_index.count = index_count;
	vb.Commit(vertex_bytes);
	ib.Commit(index_count * sizeof(uint16_t));
	SetIndexBuffer(ib.GetBuffer());

	const bool depth = dTex->IsDepthStencil();
	OMSetRenderTargets(depth ? nullptr : dTex, depth ? dTex : nullptr, dTex->GetRect());
	// Successive runs go to the same target and can stay in one pass. Old contents are kept, since
	// the rectangles need not cover the target.
	if (!IsRenderPassOpen())
		BeginUtilityRenderPass(dTex, dTex->GetRect(), dTex->GetRect(), false);
	dTex->SetUseFenceCounter(GetCurrentFenceCounter());

	const MultiStretchRect& run = rects[0];
	if (run.src)
	{
		GSTextureVK* const src = static_cast<GSTextureVK*>(run.src);
		// The layout was dealt with in DrawMultiStretchRects. The call is repeated for its frame
		// mark, as a submission above may have started a new frame.
		PrepareForSampling(this, src);
		SetUtilityTexture(src, run.linear ? m_linear_sampler : m_point_sampler);
	}
	else
	{
		SetUtilityTexture(m_null_texture.get(), run.linear ? m_linear_sampler : m_point_sampler);
	}

	// Only the two plain colour shaders honour the caller's write mask. DEPTH32_TO_RGB8 leaves
	// alpha alone with 0x7, and the others write all channels.
	uint32_t mask = 0xF;
	if (shader == ShaderConvert::COPY || shader == ShaderConvert::RTA_CORRECTION)
		mask = run.wmask & 0xFu;
	else if (shader == ShaderConvert::DEPTH32_TO_RGB8)
		mask = 0x7;
	// A depth destination needs the depth-writing variant; the colour-to-depth shaders carry their
	// filter in the pipeline.
	const uint32_t index =
		GetConvertPipelineIndex(GSConvert::Make(shader, mask, depth, IsColorToDepthShader(shader) && run.linear));
	if (index == NO_CONVERT_PIPELINE)
		return;
	SetPipeline(m_convert[index]);

	ApplyUtilityDrawState();
	// The indices of each run count from 0, so the run's first vertex is added as the vertex
	// offset.
	vkCmdDrawIndexed(GetCurrentCommandBuffer(), m_index.count, 1, m_index.start, static_cast<int32_t>(m_vertex.start), 0);
}

// --- Palette, indexed conversion and downsampling ---------------------------------------------------

void GSDeviceVK::UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, GSTexture* dTex,
	uint32_t dOffset, uint32_t dSize)
{
	// The initialiser follows member order: the fourth value is the pad word and the scale comes
	// fifth.
	const CLUTConstants cb = {offsetX, offsetY, dOffset, 0u, sScale, {0u, 0u, 0u}};
	SetQuadPushConstants(&cb, sizeof(cb));

	const ShaderConvert shader = (dSize == 16) ? ShaderConvert::CLUT_4 : ShaderConvert::CLUT_8;
	const GSRectF dRect = {0.0f, 0.0f, static_cast<float>(dSize), 1.0f};
	// The quad covers dSize x 1 texels at the origin of the palette. The default source rectangle
	// carries no position, so the shader has to work from the constants.
	StretchRectWithPipeline(sTex, GSRectF{}, dTex, dRect, m_convert[GetConvertPipelineIndex(GSConvert::Make(shader))],
		false, true);
}

void GSDeviceVK::ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY,
	uint32_t SBW, uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM)
{
	(void)offsetX;
	(void)offsetY;
	(void)DPSM;
	// The two widths and the format go in ahead of the scale, in the order IndexedConvertConstants
	// declares them.
	const IndexedConvertConstants cb = {SBW, DBW, SPSM, 0u, sScale, {0u, 0u, 0u}};
	SetQuadPushConstants(&cb, sizeof(cb));

	// The 32- and 24-bit colour formats have bits 1-3 of the format clear.
	const ShaderConvert shader = ((SPSM & 0xEu) == 0) ? ShaderConvert::RGBA_TO_8I : ShaderConvert::RGB5A1_TO_8I;
	// Format 0x01 & 0xE is 0 and picks RGBA_TO_8I, while 0x02 & 0xE is 2 and picks RGB5A1_TO_8I.
	// The quad covers the whole destination, so nothing old has to be kept.
	StretchRectWithPipeline(sTex, GSRectF{}, dTex, ToRectF(dTex->GetRect()),
		m_convert[GetConvertPipelineIndex(GSConvert::Make(shader))], false, true);
}

void GSDeviceVK::FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
	const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect)
{
	// The number of source texels in one factor by factor block: a factor of 4 gives 16.
	const float weight = static_cast<float>(downsample_factor) * static_cast<float>(downsample_factor);
	const float step_multiplier = (m_options->UserHacks_native_scaling >= 3) ? 2.0f : 1.0f;
	const DownsampleConstants cb = {
		{clamp_min[0], clamp_min[1]}, downsample_factor, 0u, weight, step_multiplier, {0u, 0u}};
	SetQuadPushConstants(&cb, sizeof(cb));

	StretchRectWithPipeline(sTex, GSRectF{}, dTex, dRect,
		m_convert[GetConvertPipelineIndex(GSConvert::Make(ShaderConvert::DOWNSAMPLE_COPY))], false, true);
}

// --- Display-chain passes ---------------------------------------------------------------------------

void GSDeviceVK::DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect, GSTexture* dTex,
	const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color, bool linear)
{
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	// Red is in the lowest byte: 0x80FF0000 becomes 0, 0, 1 and 0.502.
	const float bg[4] = {static_cast<float>(bg_color & 0xFFu) / 255.0f,
		static_cast<float>((bg_color >> 8) & 0xFFu) / 255.0f, static_cast<float>((bg_color >> 16) & 0xFFu) / 255.0f,
		static_cast<float>((bg_color >> 24) & 0xFFu) / 255.0f};
	const GSDisplayMerge merge = GSDisplayMerge::Decode(sTex, PMODE, EXTBUF);
	const uint32_t yuv_constants[4] = {merge.emoda, merge.emodc, 0u, 0u};
	const VkSampler sampler = linear ? m_linear_sampler : m_point_sampler;
	const GSSize dsize = dTex->GetSize();
	const VkPipeline copy_pipeline = m_convert[GetConvertPipelineIndex(GSConvert::Make(ShaderConvert::COPY))];
	const VkPipeline yuv_pipeline = m_convert[GetConvertPipelineIndex(GSConvert::Make(ShaderConvert::YUV))];

	// The layout changes that follow are not allowed inside a pass.
	EndRenderPass();
	if (merge.circuit1)
		PrepareForSampling(this, static_cast<GSTextureVK*>(sTex[0]));
	if (merge.circuit2)
		PrepareForSampling(this, static_cast<GSTextureVK*>(sTex[1]));
	dTexVK->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);

	// Circuit 2 over the background.
	bool circuit2_drawn = false;
	// A source with a pending clear became Dirty when it was prepared above, so it is drawn like
	// any other.
	if (merge.circuit2 && sTex[1]->GetState() == GSTexture::State::Dirty)
	{
		OMSetRenderTargets(dTex, nullptr, dTex->GetRect());
		BeginClearRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR), dTex->GetRect(), bg_color);
		// The pass has replaced the old contents, so a clear still pending on dTex must not be
		// applied afterwards.
		dTex->SetState(GSTexture::State::Dirty);
		SetUtilityTexture(sTex[1], sampler);
		SetPipeline(copy_pipeline);
		DrawUtilityQuad(sRect[1], dRect[merge.circuit2_rect], dsize);
		circuit2_drawn = true;
	}

	// The feedback buffer takes circuit 2's output.
	if (merge.feedback_write_2 && circuit2_drawn)
	{
		GSTextureVK* const fb = static_cast<GSTextureVK*>(sTex[2]);
		EndRenderPass();
		// The merged picture becomes the source of the feedback copy, so it leaves the attachment
		// layout for the time being.
		dTexVK->TransitionToLayout(GSTextureVK::Layout::ShaderRead);
		OMSetRenderTargets(fb, nullptr, fb->GetRect());
		const GSRect area = ClampToSize(dRect[2], fb->GetSize());
		BeginUtilityRenderPass(fb, area, area, true);
		SetUtilityTexture(dTex, sampler);
		SetQuadPushConstants(yuv_constants, sizeof(yuv_constants));
		SetPipeline(yuv_pipeline);
		DrawUtilityQuad(GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, dRect[2], fb->GetSize());
		EndRenderPass();
		// Circuit 1 may read the very buffer just written. It was prepared before that write, so
		// it has to be made readable again.
		if (sTex[0] == sTex[2])
			fb->TransitionToLayout(GSTextureVK::Layout::ShaderRead);
	}

	// Starts over with the plain background, either because circuit 2 was wanted only for the
	// feedback buffer or because it drew nothing and dTex has not been cleared yet.
	if (merge.background_after_feedback || !circuit2_drawn)
	{
		OMSetRenderTargets(dTex, nullptr, dTex->GetRect());
		BeginClearRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR), dTex->GetRect(), bg_color);
		dTex->SetState(GSTexture::State::Dirty);
	}
	else if (!IsRenderPassOpen())
	{
		// The feedback copy closed the pass on dTex. It is reopened with LOAD to keep circuit 2's
		// picture under circuit 1.
		OMSetRenderTargets(dTex, nullptr, dTex->GetRect());
		BeginRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD), dTex->GetRect());
	}

	// Circuit 1 blended over it.
	if (merge.circuit1 && sTex[0]->GetState() == GSTexture::State::Dirty)
	{
		SetUtilityTexture(sTex[0], sampler);
		// All four background components are pushed, including the one from the top byte of
		// bg_color.
		SetQuadPushConstants(bg, sizeof(bg));
		SetPipeline(m_merge[merge.constant_alpha ? 1 : 0]);
		DrawUtilityQuad(sRect[0], dRect[0], dsize);
	}

	// The feedback buffer takes the merged output. dRect[2] is in the feedback buffer's pixels.
	if (merge.feedback_write_1)
	{
		GSTextureVK* const fb = static_cast<GSTextureVK*>(sTex[2]);
		EndRenderPass();
		dTexVK->TransitionToLayout(GSTextureVK::Layout::ShaderRead);
		OMSetRenderTargets(fb, nullptr, fb->GetRect());
		// The pass spans the whole buffer but the quad fills only dRect[2], so LOAD keeps the
		// rest.
		BeginRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD), fb->GetRect());
		SetUtilityTexture(dTex, sampler);
		SetQuadPushConstants(yuv_constants, sizeof(yuv_constants));
		SetPipeline(yuv_pipeline);
		DrawUtilityQuad(GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, dRect[2], fb->GetSize());
	}

	EndRenderPass();
	// Leaves the result readable, so the next pass that samples it needs no barrier.
	dTexVK->TransitionToLayout(GSTextureVK::Layout::ShaderRead);
}

void GSDeviceVK::DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, int shader,
	bool linear, const std::array<float, 4>& constants)
{
	// An index outside the pipeline array is ignored, and dTex is left as it was.
	if (shader < 0 || shader >= static_cast<int>(m_interlace.size()))
		return;

	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	PrepareForSampling(this, static_cast<GSTextureVK*>(sTex));

	const GSRect clamped = ClampToSize(dRect, dTex->GetSize());
	OMSetRenderTargets(dTex, nullptr, clamped);
	// Old contents are kept, because the quad or the shader may leave pixels unwritten.
	BeginUtilityRenderPass(dTexVK, dTex->GetRect(), clamped, false);
	SetUtilityTexture(sTex, linear ? m_linear_sampler : m_point_sampler);
	SetPipeline(m_interlace[shader]);
	SetQuadPushConstants(constants.data(), sizeof(float) * 4);
	DrawUtilityQuad(sRect, dRect, dTex->GetSize());
	EndRenderPass();
	dTexVK->TransitionToLayout(GSTextureVK::Layout::ShaderRead);
}

// A whole-target pass that ignores the old contents (shade boost, FXAA).
static void DoFullTargetPass(GSDeviceVK* dev, GSTexture* sTex, GSTexture* dTex, VkPipeline pipeline,
	VkSampler sampler, const void* constants, uint32_t constants_size)
{
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	PrepareForSampling(dev, static_cast<GSTextureVK*>(sTex));

	const GSRect rc = dTex->GetRect();
	dev->OMSetRenderTargets(dTex, nullptr, rc);
	// DONT_CARE is fine here because the quad covers every pixel of the target.
	dev->BeginRenderPass(dev->GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_DONT_CARE), rc);
	// Drops a clear that was still pending; applied later, it would erase this result.
	dTex->SetState(GSTexture::State::Dirty);
	dev->SetUtilityTexture(sTex, sampler);
	dev->SetPipeline(pipeline);
	// Without constants the size stays 0 and DrawUtilityQuad pushes nothing.
	if (constants)
		dev->SetQuadPushConstants(constants, constants_size);
	dev->DrawUtilityQuad(GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, ToRectF(rc), dTex->GetSize());
	dev->EndRenderPass();
	dTexVK->TransitionToLayout(GSTextureVK::Layout::ShaderRead);
}

void GSDeviceVK::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params)
{
	DoFullTargetPass(this, sTex, dTex, m_shadeboost_pipeline, m_point_sampler, params.data(), sizeof(float) * 4);
}

void GSDeviceVK::DoFXAA(GSTexture* sTex, GSTexture* dTex)
{
	// Uses the linear sampler and passes no constants, while the shade boost samples single
	// texels.
	DoFullTargetPass(this, sTex, dTex, m_fxaa_pipeline, m_linear_sampler, nullptr, 0);
}

bool GSDeviceVK::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants)
{
	GSTextureVK* const sTexVK = static_cast<GSTextureVK*>(sTex);
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);

	// Neither a compute dispatch nor the clear and barriers before it may be recorded inside a
	// render pass.
	EndRenderPass();
	sTexVK->CommitClear();
	const VkCommandBuffer cmd = GetCurrentCommandBuffer();
	sTexVK->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
	dTexVK->TransitionToLayout(cmd, GSTextureVK::Layout::ComputeReadWrite);
	const uint64_t fence = GetCurrentFenceCounter();
	sTexVK->SetUseFenceCounter(fence);
	dTexVK->SetUseFenceCounter(fence);

	VKDescriptorWriteBuilder dsub;
	// The set handle is null because these writes are pushed straight into the command buffer and
	// no descriptor set is allocated.
	dsub.AddImageWrite(VK_NULL_HANDLE, 0, sTexVK->GetView(), sTexVK->GetVkLayout());
	dsub.AddStorageImageWrite(VK_NULL_HANDLE, 1, dTexVK->GetView(), dTexVK->GetVkLayout());
	dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_cas_pipeline_layout, 0);

	vkCmdPushConstants(cmd, m_cas_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
		static_cast<uint32_t>(constants.size() * sizeof(uint32_t)), constants.data());
	vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_cas_pipelines[sharpen_only ? 1 : 0]);

	constexpr uint32_t group = 16;
	// Rounds up to whole groups of 16 pixels so that the edges are covered: 1920x1080 needs 120 x
	// 68 groups, the last row of which reaches past the bottom.
	vkCmdDispatch(cmd, (static_cast<uint32_t>(dTex->GetWidth()) + group - 1) / group,
		(static_cast<uint32_t>(dTex->GetHeight()) + group - 1) / group, 1);

	// This barrier makes the compute writes visible to the fragment shaders that sample the
	// result.
	dTexVK->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
	return true;
}

// --- Samplers ---------------------------------------------------------------------------------------

VkSamplerCreateInfo GSDeviceVK::GetSamplerCreateInfo(GSHWDrawConfig::SamplerSelector sel)
{
	const VkFilter mag = sel.biln ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
	VkFilter min = mag;
	// triln values 2 to 5 set the minifying filter on their own; the others use the magnifying
	// one. Value 4, for instance, is linear within a level and picks the nearest level.
	switch (sel.triln)
	{
		case 2:
		case 3:
			min = VK_FILTER_NEAREST;
			break;
		case 4:
		case 5:
			min = VK_FILTER_LINEAR;
			break;
		default:
			break;
	}
	const VkSamplerMipmapMode mip =
		(sel.triln == 3 || sel.triln == 5) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;

	VkSamplerCreateInfo ci = {};
	ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
	ci.magFilter = mag;
	ci.minFilter = min;
	ci.mipmapMode = mip;
	ci.addressModeU = sel.tau ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	ci.addressModeV = sel.tav ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	ci.mipLodBias = 0.0f;
	ci.anisotropyEnable = VK_FALSE;
	ci.maxAnisotropy = 1.0f;
	ci.compareEnable = VK_FALSE;
	ci.compareOp = VK_COMPARE_OP_ALWAYS;
	ci.minLod = 0.0f;
	// With nearest mip selection a limit of 0.25 rounds to level 0, yet the level of detail can
	// still rise above 0, which is what selects the minifying filter. 1000 is Vulkan's value for
	// no limit.
	ci.maxLod = (sel.lodclamp || sel.triln <= 1) ? 0.25f : 1000.0f;
	ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
	ci.unnormalizedCoordinates = VK_FALSE;
	return ci;
}

VkSampler GSDeviceVK::GetSampler(GSHWDrawConfig::SamplerSelector sel)
{
	// Samplers are created on first use and shared by selector key, so callers must not destroy
	// what they get.
	const auto it = m_samplers.find(sel.Key());
	if (it != m_samplers.end())
		return it->second;

	const VkSamplerCreateInfo ci = GetSamplerCreateInfo(sel);
	VkSampler sampler = VK_NULL_HANDLE;
	const VkResult res = vkCreateSampler(GetDevice(), &ci, nullptr, &sampler);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("GetSampler", res, "vkCreateSampler() failed: ");
		sampler = VK_NULL_HANDLE;
	}
	// A failure is stored as well: the same selector then gives a null handle, without another
	// attempt or report, until the cache is emptied.
	m_samplers.emplace(sel.Key(), sampler);
	return sampler;
}

// Does not wait for the GPU, so the caller has to make sure that no submitted work still uses a
// sampler.
void GSDeviceVK::DestroySamplers()
{
	for (const auto& [key, sampler] : m_samplers)
	{
		if (sampler != VK_NULL_HANDLE)
			vkDestroySampler(GetDevice(), sampler, nullptr);
	}
	m_samplers.clear();
}

void GSDeviceVK::ClearSamplerCache()
{
	// The samplers may be in use by recorded work.
	EndRenderPass();
	// Submits and waits before the samplers are destroyed, for they must outlive the commands that
	// refer to them.
	ExecuteCommandBuffer(CompletionWait::Sleep);
	DestroySamplers();

	// The two standard samplers live in the same cache, so they were destroyed with it and have to
	// be made anew.
	m_point_sampler = GetSampler(GSHWDrawConfig::SamplerSelector{});
	GSHWDrawConfig::SamplerSelector linear = {};
	linear.biln = 1;
	m_linear_sampler = GetSampler(linear);

	// These members still hold destroyed handles. They are pointed at the new sampler, and the
	// dirty flags make the next draws write their descriptors again.
	m_utility_sampler = m_point_sampler;
	m_tfx_sampler = m_point_sampler;
	m_tfx_sampler_sel = GSHWDrawConfig::SamplerSelector{};
	MarkDirty(DIRTY_FLAG_UTILITY_TEXTURE | DIRTY_FLAG_TFX_TEXTURE_0);
}
