// Drawing at a scale other than the device upscale: the classification of a textured draw as a 1:1
// copy, a downscale or a large magnification, and the tall-texture copy done without the GS draw.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// The blend leaves the source colour as it is.
bool IsPassthroughBlend(const GIFRegALPHA& ALPHA)
{
	// The GS blends as (A - B) * C + D. The source survives if the product is zero and D is the
	// source, or if A is the source, the factor is 0x80 (1.0) and B cancels D: (100 - 40) * 1.0 +
	// 40 = 100.
	return (ALPHA.A == ALPHA.B && ALPHA.D == 0) || (ALPHA.C == 2 && ALPHA.FIX == 0 && ALPHA.D == 0) ||
		   (ALPHA.A == 0 && ALPHA.C == 2 && ALPHA.FIX == 0x80 && ALPHA.B == ALPHA.D);
}
} // namespace

// Returns -1 for a 1:1 copy or a draw without a source, 1 for a downscale, 2 for a large
// magnification and 0 when no special scale applies. The tests run from cheap size comparisons to
// a walk over the sprites.
int GSRendererHW::DetectDownscaleDraw(const GSTextureCache::Source* src, bool covers)
{
	const int mode = GetOptions().UserHacks_native_scaling;
	if (mode == 0)
		return 0;

	const GIFRegTEX0& TEX0 = m_working_regs.TEX0;
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	const int32_t ts = ClampToInt32(m_vt.m_max.t[0] - m_vt.m_min.t[0]);
	const int32_t tt = ClampToInt32(m_vt.m_max.t[1] - m_vt.m_min.t[1]);
	const int32_t pw = static_cast<int32_t>(m_vt.m_max.p[0] - m_vt.m_min.p[0]);
	const int32_t ph = static_cast<int32_t>(m_vt.m_max.p[1] - m_vt.m_min.p[1]);
	// A repeating texture can span more texels than it has, so the span is capped at the texture's
	// size.
	const int32_t tw = std::min<int32_t>(1 << TEX0.TW, ts);
	const int32_t th = std::min<int32_t>(1 << TEX0.TH, tt);
	// Spans are truncated to integers, so a draw thinner than one pixel or texel stops here. This
	// also keeps the divisions by tw and th below from dividing by zero.
	if (ts == 0 || tt == 0 || pw == 0 || ph == 0)
		return 0;

	const bool same = std::abs(pw - tw) <= 1 && std::abs(ph - th) <= 1;
	const GSTextureCache::Target* st = src ? src->m_from_target : nullptr;
	// For a source that is not a render target, a draw of just two indices counts as 1:1 even if
	// it stretches.
	const bool one_to_one = (st || same) ? same : m_index_buffer->tail == 2;
	if (!src)
		return -1;
	if (st && one_to_one && (mode >= 3 || st->m_upscaled))
		return -1;
	if (!st && one_to_one)
		return -1;

	const GIFRegTEX1& TEX1 = m_context->TEX1;
	const GSDrawingContext& next = m_env.CTXT[m_env.PRIM.CTXT & 1];
	// If the following draw samples this frame with MMAG set, that stands in for MMAG on the
	// current draw.
	const bool next_samples_frame = m_env.PRIM.TME && next.TEX0.TBP0 == FRAME.FBP * 32 && next.TEX1.MMAG;
	if (!m_prim->TME || !(next_samples_frame || TEX1.MMAG) ||
		(m_vt.m_prim_class != GS_TRIANGLE_CLASS && m_vt.m_prim_class != GS_SPRITE_CLASS) ||
		FRAME.FBP * 32 == TEX0.TBP0 || IsMipMapDraw() || GSLocalMemory::s_psmInfo[TEX0.PSM].transferBpp < 9)
	{
		return 0;
	}

	// Both axes must shrink to three quarters or less: 512 texels must land on at most 384 pixels.
	const bool down = TEX0.TBW >= FRAME.FBW && 0.75f * static_cast<float>(tw) >= static_cast<float>(pw) &&
					  0.75f * static_cast<float>(th) >= static_cast<float>(ph);

	const GSRect rect = st ? st->m_valid : src->m_valid_rect;
	// A region set on an axis replaces the valid rectangle's extent on that axis.
	const int32_t sw = src->m_region.HasX() ? src->m_region.GetMaxX() - src->m_region.GetMinX() : rect.Width();
	const int32_t sh = src->m_region.HasY() ? src->m_region.GetMaxY() - src->m_region.GetMinY() : rect.Height();
	const bool big_source = TEX1.MMIN != 1 && st && tw < sw / 2 && th < sh / 2 && mode < 3 && !st->m_upscaled;

	// A downscale at least as wide as the display is left alone, as is one that reads less than
	// half of a large target on each axis.
	if (down && (m_pcrtc.GetResolution(GetOptions()).width <= pw || big_source))
		return 0;

	// The division is an integer one, so the draw must be at least four times as large on one
	// axis: 256/64 passes, 255/64 gives 3 and fails.
	const bool magnify = TEX0.TBW <= FRAME.FBW && (pw / tw > 3 || ph / th > 3);
	bool b = down || magnify;
	if (!covers && b)
		b = m_vt.m_prim_class == GS_SPRITE_CLASS && SpritesFormStrip();

	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const bool passthrough = IsPassthroughBlend(ALPHA);
	if (b)
	{
		if (magnify && !passthrough)
			return 2;
		if (down)
		{
			// A downscale is accepted only when the old destination does not matter, or when it
			// blends with the fixed factor 255.
			const bool discards = IsDiscardingDestinationColor() || IsDiscardingDestinationAlpha();
			if (discards || (m_prim->ABE && ALPHA.C == 2 && ALPHA.FIX == 255))
				return 1 + (magnify ? 1 : 0);
		}
	}

	// A strip of equal magnifying sprites.
	const uint32_t count = m_index_buffer->tail;
	if (m_vt.m_prim_class != GS_SPRITE_CLASS || b || count < 3 || !TEX1.MMAG || passthrough)
		return 0;

	const GSVertex* v = m_vertex_queue->buffer;
	const uint16_t* idx = m_index_buffer->buffer;
	const float size_w = static_cast<float>(1 << TEX0.TW);
	const float size_h = static_cast<float>(1 << TEX0.TH);
	struct Spans
	{
		// Absolute texel width and height, then pixel width and height, of one sprite.
		int32_t jx, jy, k, l;
	};
	auto spans = [&](uint32_t i) {
		const GSVertex& a = v[idx[i]];
		const GSVertex& c = v[idx[i + 1]];
		Spans s;
		if (m_prim->FST)
		{
			// U, V, X and Y have four fraction bits, so dividing by 16 gives whole texels or
			// pixels.
			s.jx = std::abs((static_cast<int32_t>(c.U) - static_cast<int32_t>(a.U)) / 16);
			s.jy = std::abs((static_cast<int32_t>(c.V) - static_cast<int32_t>(a.V)) / 16);
		}
		else
		{
			s.jx = std::abs(ClampToInt32(c.S * size_w) - ClampToInt32(a.S * size_w));
			s.jy = std::abs(ClampToInt32(c.T * size_h) - ClampToInt32(a.T * size_h));
		}
		s.k = std::abs((static_cast<int32_t>(c.X) - static_cast<int32_t>(a.X)) / 16);
		s.l = std::abs((static_cast<int32_t>(c.Y) - static_cast<int32_t>(a.Y)) / 16);
		return s;
	};
	const Spans first = spans(0);
	// The first sprite must magnify on both axes, and the whole draw may exceed it by at most 4
	// pixels. The sprites therefore lie almost on top of one another: two 256-pixel sprites set 2
	// pixels apart span 258 and pass.
	if (same || first.k <= first.jx || first.l <= first.jy || std::abs(pw - first.k) > 4 || std::abs(ph - first.l) > 4)
		return 0;
	for (uint32_t i = 2; i + 1 < count; i += 2)
	{
		const Spans s = spans(i);
		if (std::abs(pw - s.k) > 4 || std::abs(ph - s.l) > 4 || s.jx != first.jx || s.jy != first.jy ||
			s.k != first.k || s.l != first.l)
		{
			return 0;
		}
	}
	return 2;
}

// True lets the normal draw go on. Once the checks pass the result is false, and
// DrawPreDrawDumpsAndHook ends the draw.
bool GSRendererHW::HandleTallTexture(GSTextureCache::Target* rt, GSTextureCache::Source* src, const GSRect& r)
{
	const GIFRegTEX0& TEX0 = m_working_regs.TEX0;
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	if (r.bottom < 1025 || m_vt.m_prim_class != GS_SPRITE_CLASS || m_vertex_queue->tail != 2 || !m_draw_textured ||
		!src || !src->m_texture || m_prim->ABE || src->m_target || TEX0.TBW == 0 ||
		GetOptions().UserHacks_TextureInsideRt != 0 || !g_render_device || !m_texture_cache)
	{
		return true;
	}

	// Rows of the texture below the frame base.
	const int32_t d = static_cast<int32_t>((TEX0.TBP0 - FRAME.FBP * 32) / TEX0.TBW);
	const int32_t w = src->m_unscaled_size.width;
	const int32_t h = src->m_unscaled_size.height;
	// Tall enough for the moved rectangle: with h 1024, d 512 and r.bottom 1700 the copy needs
	// 1188 rows.
	const int32_t H = std::max(h, r.bottom - d);
	const GSRect moved{r.left, r.top - d, r.right, r.bottom - d};

	GSTexture* old_tex = src->m_texture;
	GSTexture* tall = g_render_device->CreateTexture(w, H, 1, old_tex->GetFormat(), true).release();
	if (tall)
	{
		GSTexturePtr work = g_render_device->CreateFeedbackRenderTarget(w, H, old_tex->GetFormat());
		if (work)
		{
			// The work texture starts as a copy of the old texels because the stretch covers only
			// part of it, and the old texture cannot be read and drawn to at once.
			g_render_device->CopyRect(old_tex, work.get(), GSRect{0, 0, w, h}, 0, 0);
			// The stretch reads the old texels, so it runs while the old texture is still held.
			const GSRectF src_rect{m_vt.m_min.t[0] / static_cast<float>(w), m_vt.m_min.t[1] / static_cast<float>(h),
				m_vt.m_max.t[0] / static_cast<float>(w), m_vt.m_max.t[1] / static_cast<float>(h)};
			const GSRectF dst_rect{static_cast<float>(moved.left) + 0.5f, static_cast<float>(moved.top) + 0.5f,
				static_cast<float>(moved.right) + 0.5f, static_cast<float>(moved.bottom) + 0.5f};
			g_render_device->ConvertStretchRect(old_tex, src_rect, work.get(), dst_rect, m_vt.m_filter.linear, 32, 32);

			m_texture_cache->ReplaceSourceTexture(src, tall, src->m_scale, GSSize{w, H}, nullptr, false);
			// A region that ended at the old last row is extended, so that the added rows can be
			// sampled.
			if (src->m_region.HasY() && src->m_region.GetMaxY() == h)
				src->m_region.SetY(src->m_region.GetMinY(), H);
			g_render_device->CopyRect(work.get(), tall, GSRect{0, 0, w, H}, 0, 0);
		}
		else
		{
			g_render_device->Recycle(tall);
		}

		// Taken from the source again, since it still has its old texture if an allocation failed.
		const GSSize size = src->m_texture->GetSize();
		const GSRect read = Intersect(moved, GSRect{0, 0, size.width, size.height});
		if (!read.IsEmpty())
			m_texture_cache->ReadSource(src, read);
	}

	if (rt)
		m_texture_cache->DeleteTargetsInside(rt);
	return false;
}
