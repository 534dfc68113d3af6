// The temporary depth buffer: when the colour and depth targets of a draw lie at different page
// offsets from their registers, the draw uses a depth texture aligned with the colour target, filled
// from the real depth target before drawing and copied back when the run of such draws ends.

#include "common/Console.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>
#include <cmath>

namespace
{
GSRectF TempZScaled(const GSRect& r, float scale)
{
	return GSRectF{static_cast<float>(r.left) * scale, static_cast<float>(r.top) * scale,
		static_cast<float>(r.right) * scale, static_cast<float>(r.bottom) * scale};
}

GSRectF TempZNormalised(const GSRect& r, const GSSize& size)
{
	// A size of zero counts as 1 to keep the division defined. Right and bottom are capped at 1 so
	// a rectangle that sticks out does not sample past the texture; left and top are left as they
	// are.
	const float w = static_cast<float>(std::max(size.width, 1));
	const float h = static_cast<float>(std::max(size.height, 1));
	return GSRectF{static_cast<float>(r.left) / w, static_cast<float>(r.top) / h,
		std::min(static_cast<float>(r.right) / w, 1.0f), std::min(static_cast<float>(r.bottom) / h, 1.0f)};
}

GSRect TempZMoved(const GSRect& r, int32_t dx, int32_t dy)
{
	return GSRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
} // namespace

std::array<int32_t, 2> GSRendererHW::TemporaryDepthOffset(const GSTextureCache::Target* t, uint32_t reg_base,
	uint32_t psm) const
{
	// Turns the block distance between the register base and the target's start into pixels, as
	// pages wrap at the target's width. A base 416 blocks in is 13 pages; with TBW 10 that is
	// column 3, row 1, so (192, 32) for 64x32 pages. Division truncates towards zero, so a base
	// below the target's start gives offsets that are zero or negative.
	const int32_t pages = (static_cast<int32_t>(reg_base) - static_cast<int32_t>(t->m_TEX0.TBP0)) / 32;
	const int32_t w = std::max<int32_t>(static_cast<int32_t>(t->m_TEX0.TBW), 1);
	return {(pages % w) * PageWidth(psm), (pages / w) * PageHeight(psm)};
}

// Runs before the draw and ends in one of three ways: the draw uses the real depth target, reuses
// the existing temporary texture, or gets a new one. m_temp_z_active records the result for
// DrawConfigurationStart and FinishTemporaryDepth.
void GSRendererHW::DrawTemporaryDepth(DrawWork& w, LookupWork& l)
{
	GSTextureCache::Target* rt = l.rt;
	GSTextureCache::Target* ds = l.ds;
	GSTextureCache* tc = m_texture_cache.get();
	if (!rt || !ds || !tc || !g_render_device)
		return;

	const WorkingRegs& R = m_working_regs;
	const uint32_t zbp_block = R.ZBUF.ZBP * 32;
	const uint32_t fbp_block = R.FRAME.FBP * 32;
	const uint32_t ds_base = ds->m_TEX0.TBP0;
	const uint32_t rt_base = rt->m_TEX0.TBP0;
	const int32_t pd = (static_cast<int32_t>(zbp_block) - static_cast<int32_t>(ds_base)) / 32;
	const int32_t pc = (static_cast<int32_t>(fbp_block) - static_cast<int32_t>(rt_base)) / 32;
	const auto d_off = TemporaryDepthOffset(ds, zbp_block, R.ZBUF.PSM);
	const auto c_off = TemporaryDepthOffset(rt, fbp_block, R.FRAME.PSM);
	const float scale = ds->m_scale;

	// Asks whether depth and colour lie equally far into their targets, zbp - ds_base == fbp -
	// rt_base, written with sums to avoid negative values and compared modulo the masked range.
	// Depth at 4512 in a target at 4480 and colour at 32 in a target at 0 both sum to 4512, so
	// they are aligned.
	const bool aligned = ((zbp_block + rt_base) & 0x7FFF) == ((ds_base + fbp_block) & 0x7FFF);
	GSTexture* tmp = tc->GetTemporaryZ();
	GSTextureCache::TempZInfo info = tc->GetTemporaryZInfo();
	// An aligned draw normally needs nothing here, but a temporary texture of this same depth
	// target may hold newer depth and has to be dealt with first.
	if (aligned && (!tmp || info.ZBP != ds_base))
		return;

	m_temp_z_active = true;
	if (tmp)
	{
		// The stored page offsets are unsigned, so the signed ones are cast the same way before
		// comparing; a negative offset still matches itself.
		const bool matches = info.ZBP == ds_base && info.offset == static_cast<uint32_t>(pd) &&
							 info.rt_offset == static_cast<uint32_t>(pc);
		if (!matches)
		{
			if (info.ZBP == ds_base && m_temp_z_dirty)
			{
				// The run ends: what it drew goes back into the depth target first.
				const int32_t pages_d = static_cast<int32_t>(info.offset);
				const int32_t pages_c = static_cast<int32_t>(info.rt_offset);
				const int32_t wd = std::max<int32_t>(static_cast<int32_t>(ds->m_TEX0.TBW), 1);
				const int32_t wc = std::max<int32_t>(static_cast<int32_t>(rt->m_TEX0.TBW), 1);
				// The shift from depth-target to temporary coordinates uses the offsets stored
				// with the texture, not those of the current registers, because it was filled for
				// an earlier draw.
				const int32_t sx = (pages_c % wc) * PageWidth(R.FRAME.PSM) - (pages_d % wd) * PageWidth(R.ZBUF.PSM);
				const int32_t sy = (pages_c / wc) * PageHeight(R.FRAME.PSM) - (pages_d / wd) * PageHeight(R.ZBUF.PSM);
				const GSRect area = ds->m_drawn_since_read;
				if (!area.IsEmpty())
				{
					// Texture sizes are upscaled while the rectangles are native, so the scale is
					// divided out before normalising.
					const GSSize tsize{static_cast<int32_t>(static_cast<float>(tmp->GetWidth()) / scale),
						static_cast<int32_t>(static_cast<float>(tmp->GetHeight()) / scale)};
					g_render_device->ConvertStretchRect(tmp, TempZNormalised(TempZMoved(area, sx, sy), tsize),
						ds->m_texture, TempZScaled(area, scale), false, 32, 32);
				}
			}
			// Invalidation follows the copy back, as the contents are gone afterwards; tmp is
			// cleared so that the stale pointer cannot be used.
			tc->InvalidateTemporaryZ();
			tmp = nullptr;
			// The aligned return below must leave this flag false, or the draw would be pointed at
			// the temporary texture that was just dropped.
			m_temp_z_active = false;
			m_temp_z_dirty = false;
			if (aligned)
				return;
			m_temp_z_active = true;
		}
		else
		{
			// info.rect is kept in depth-target coordinates, so the draw rectangle is moved there
			// before the two are intersected.
			const GSRect draw_in_depth = TempZMoved(m_draw_rect, d_off[0] - c_off[0], d_off[1] - c_off[1]);
			const GSRect area = Intersect(info.rect, draw_in_depth);
			// Just the tests that compare with stored depth need the area refreshed from the real
			// target before the draw.
			if (!area.IsEmpty() && (R.TEST.ZTST == ZTST_GEQUAL || R.TEST.ZTST == ZTST_GREATER))
			{
				const GSRect dst = TempZMoved(area, c_off[0] - d_off[0], c_off[1] - d_off[1]);
				g_render_device->ConvertStretchRect(ds->m_texture, TempZNormalised(area, ds->m_unscaled_size), tmp,
					TempZScaled(dst, scale), false, 32, 32);
				info.rect = GSRect{};
				tc->SetTemporaryZInfo(info);
			}
			return;
		}
	}

	// A new temporary texture at the colour target's alignment.
	ds->Update(false);
	// Large enough for both targets and the size wanted for this draw, and at most 2048 native
	// pixels each way.
	const int32_t width =
		std::min(std::max({ds->m_unscaled_size.width, rt->m_unscaled_size.width, l.target_size.width}), 2048);
	const int32_t height =
		std::min(std::max({ds->m_unscaled_size.height, rt->m_unscaled_size.height, l.target_size.height}), 2048);
	// release() gives up the owning pointer, so once creation succeeds the path must reach
	// SetTemporaryZ below without an early return.
	GSTexture* tex = g_render_device
						 ->CreateDepthStencil(static_cast<int>(scale * static_cast<float>(width)),
							 static_cast<int>(scale * static_cast<float>(height)), true, true)
						 .release();
	if (!tex)
	{
		Console::VerboseWarning(TEMP_Z_FAILED);
		m_temp_z_active = false;
		return;
	}

	const GSSize ds_size = ds->m_unscaled_size;
	const GSDrawingContext& next = NextDrawContext();
	const bool same_buffers = next.ZBUF.ZBP == R.ZBUF.ZBP && next.FRAME.FBP == R.FRAME.FBP;
	const GSTextureCache::Target* st = l.src ? l.src->m_from_target : nullptr;
	// When the run does not go on, filling the draw's own rectangle is enough. Otherwise all the
	// depth from the offset onwards is copied, because the following draws reuse this texture.
	const bool limited = !same_buffers || (l.channel_shuffle && st && !NextDrawIsNextPage());

	GSRectF src_rect;
	GSRectF dst_rect;
	if (!limited)
	{
		src_rect = GSRectF{static_cast<float>(d_off[0]) / static_cast<float>(std::max(ds_size.width, 1)),
			static_cast<float>(d_off[1]) / static_cast<float>(std::max(ds_size.height, 1)), 1.0f, 1.0f};
		const GSRect dst{c_off[0], c_off[1], c_off[0] + ds_size.width - d_off[0], c_off[1] + ds_size.height - d_off[1]};
		dst_rect = TempZScaled(dst, scale);
	}
	else
	{
		const GSRect r = m_draw_rect;
		const GSRect in_depth = TempZMoved(GSRect{r.left, r.top, r.right + 1, r.bottom + 1}, d_off[0] - c_off[0],
			d_off[1] - c_off[1]);
		src_rect = TempZNormalised(in_depth, ds_size);
		dst_rect = TempZScaled(GSRect{r.left, r.top, r.right + 1, r.bottom + 1}, scale);
	}
	// Limits the fill to the frame width plus one native pixel: FBW 10 at scale 2 allows 1280 + 2
	// columns from the left edge.
	const float cap = dst_rect.left + std::trunc(scale) +
					  std::trunc(static_cast<float>(R.FRAME.FBW) * 64.0f * scale);
	dst_rect.right = std::min(dst_rect.right, cap);

	const GSRectF draw_scaled = TempZScaled(m_draw_rect, scale);
	const bool covered = draw_scaled.left <= dst_rect.left && draw_scaled.top <= dst_rect.top &&
						 draw_scaled.right >= dst_rect.right && draw_scaled.bottom >= dst_rect.bottom;
	// ZTST values below GEQUAL do not compare with stored depth, so if the draw also covers the
	// whole filled rectangle, the copy is left out.
	if (!(R.TEST.ZTST < ZTST_GEQUAL && covered))
		g_render_device->ConvertStretchRect(ds->m_texture, src_rect, tex, dst_rect, false, 32, 32);

	tc->SetTemporaryZ(tex);
	// These three values are what the next call compares to decide whether the texture still fits.
	tc->SetTemporaryZInfo(ds_base, static_cast<uint32_t>(pd), static_cast<uint32_t>(pc));
	l.target_size.height =
		std::max(l.target_size.height, static_cast<int32_t>(static_cast<float>(tex->GetHeight()) / scale));
}

void GSRendererHW::ResizeTemporaryDepth(int width, int height)
{
	GSTextureCache* tc = m_texture_cache.get();
	GSTexture* tmp = tc ? tc->GetTemporaryZ() : nullptr;
	if (!tmp || !g_render_device || (tmp->GetWidth() == width && tmp->GetHeight() == height))
		return;

	GSTexture* tex = g_render_device->CreateDepthStencil(width, height, true, true).release();
	if (!tex)
	{
		// On failure the old texture stays in place at its old size.
		Console::VerboseWarning(TEMP_Z_FAILED);
		return;
	}
	g_render_device->ConvertStretchRectFull(tmp, tex, false, 32, 32);
	// The description is read before InvalidateTemporaryZ and set again for the new texture, so
	// the next draw still recognises it.
	const GSTextureCache::TempZInfo info = tc->GetTemporaryZInfo();
	tc->InvalidateTemporaryZ();
	tc->SetTemporaryZ(tex);
	tc->SetTemporaryZInfo(info);
}

// Runs with the registers of the finished draw. It either notes what the temporary texture has
// missed, or decides whether depth drawn into that texture goes back to the real target now or
// later.
void GSRendererHW::FinishTemporaryDepth(GSTextureCache::Target* rt, GSTextureCache::Target* ds, bool full)
{
	GSTextureCache* tc = m_texture_cache.get();
	GSTexture* tmp = tc ? tc->GetTemporaryZ() : nullptr;
	if (!ds || !tc || !g_render_device)
		return;

	const WorkingRegs& R = m_working_regs;
	const bool writes = DrawWritesDepth();
	GSTextureCache::TempZInfo info = tc->GetTemporaryZInfo();

	if (!m_temp_z_active)
	{
		// The depth target was drawn directly: the temporary texture misses this area from now on.
		if (tmp && info.ZBP == ds->m_TEX0.TBP0 && writes)
		{
			ds->UpdateValidity(m_draw_rect, full);
			ds->UpdateDrawn(m_draw_rect, full);
			// Missed areas add up over several direct draws until DrawTemporaryDepth brings them
			// in. An empty rectangle is replaced rather than united, which would stretch the
			// result to its corner.
			info.rect = info.rect.IsEmpty() ? m_draw_rect : Union(info.rect, m_draw_rect);
			tc->SetTemporaryZInfo(info);
		}
		return;
	}
	if (!tmp || !rt)
		return;

	const auto d_off = TemporaryDepthOffset(ds, R.ZBUF.ZBP * 32, R.ZBUF.PSM);
	const auto c_off = TemporaryDepthOffset(rt, R.FRAME.FBP * 32, R.FRAME.PSM);
	const GSRect area = TempZMoved(m_draw_rect, d_off[0] - c_off[0], d_off[1] - c_off[1]);
	if (writes)
		ds->UpdateValidity(area, full);

	const GSDrawingContext& next = NextDrawContext();
	// A run ends when the next context uses another depth or colour base, or when a channel
	// shuffle does not go on to the following page.
	const bool run_ends = (m_flush_reason == GSFlushReason::CONTEXTCHANGE &&
							  (next.ZBUF.ZBP != R.ZBUF.ZBP || next.FRAME.FBP != R.FRAME.FBP)) ||
						  (m_cs_running && !NextDrawIsNextPage());
	if (!run_ends)
	{
		// While the run lasts the copy is put off and the write is just remembered, which saves a
		// copy per draw.
		m_temp_z_dirty |= writes;
		return;
	}

	GSRect copy{};
	// With writes pending from earlier draws the copy takes the depth target's record of drawn
	// areas; with none, this draw's area is enough, and without any write the rectangle stays
	// empty and nothing is copied.
	if (m_temp_z_dirty)
		copy = ds->m_drawn_since_read;
	else if (writes)
		copy = area;
	if (!copy.IsEmpty())
	{
		const float scale = ds->m_scale;
		const GSSize tsize{static_cast<int32_t>(static_cast<float>(tmp->GetWidth()) / scale),
			static_cast<int32_t>(static_cast<float>(tmp->GetHeight()) / scale)};
		g_render_device->ConvertStretchRect(tmp,
			TempZNormalised(TempZMoved(copy, c_off[0] - d_off[0], c_off[1] - d_off[1]), tsize), ds->m_texture,
			TempZScaled(copy, scale), false, 32, 32);
	}
	// The texture itself stays in the cache, so a later draw with the same offsets can take it up
	// again.
	m_temp_z_dirty = false;
}
