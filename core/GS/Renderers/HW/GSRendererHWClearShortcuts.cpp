// The hardware renderer's clear shortcuts: clears of a frame and a depth buffer that lie next to
// each other in local memory (page by page, one after the other, or at one base) rewritten into
// one clear of one buffer; whole-target clears done with device clears; and small questions about
// what a draw discards.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace
{
const GSLocalMemory::PSMInfo& ClearPSMRow(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63];
}

// Each format class step drops eight bits: class 0 gives 0xFFFFFFFF, class 1 gives 0xFFFFFF and
// class 2 gives 0xFFFF.
uint32_t ClearMaxDepth(uint32_t zpsm)
{
	return 0xFFFFFFFFu >> (8 * (ClearPSMRow(zpsm).formatClass & 3));
}

// Rounds up for positive values, so 65 / 64 gives 2. A divisor of zero or less gives 0 instead of
// a division fault.
int32_t ClearCeilDiv(int32_t a, int32_t b)
{
	return (b <= 0) ? 0 : (a + b - 1) / b;
}

constexpr uint32_t EQ_COLOUR_AND_Z = GSVertexTrace::EQ_RGBA | GSVertexTrace::EQ_Z;

// Both RGB and the alpha state the clear needs: the target holds current RGB and its alpha
// validity agrees with whether the written formats keep alpha at all.
bool FreshForClear(const GSTextureCache::Target* t, bool keeps_alpha)
{
	return t && t->m_valid_rgb && ((t->m_valid_alpha_low || t->m_valid_alpha_high) == keeps_alpha);
}
} // namespace

// Handles a clear whose colour strips and depth strips alternate across the same rows. Since both
// write the same bits, one colour sprite over all strips replaces them and depth is masked. The
// two flags are written only when the result is true.
bool GSRendererHW::DetectInterleavedFrameDepthClear(bool& no_colour, bool& no_depth)
{
	GIFRegFRAME& FRAME = m_working_regs.FRAME;
	GIFRegZBUF& ZBUF = m_working_regs.ZBUF;
	const int32_t fbp = static_cast<int32_t>(FRAME.FBP);
	const int32_t zbp = static_cast<int32_t>(ZBUF.ZBP);
	// Adjacent bases need a frame at least two pages wide; with one page per row, the next page
	// lies below and not beside.
	if (!(fbp == zbp || (FRAME.FBW >= 2 && std::abs(fbp - zbp) == 1)))
		return false;

	const uint32_t fpsm = FRAME.PSM;
	const uint32_t zpsm = ZBUF.PSM;
	// The formats must agree in their low four bits and differ in bits 4 and 5, as PSMCT32 (0x00)
	// and PSMZ32 (0x30) do: the same pixel layout size, one for colour and one for depth.
	if (ZBUF.ZMSK || ((fpsm ^ zpsm) & 0xF) != 0 || ((fpsm ^ zpsm) & 0x30) == 0)
		return false;

	if ((m_vt.m_eq & EQ_COLOUR_AND_Z) != EQ_COLOUR_AND_Z || m_vertex_queue->tail < 2)
		return false;
	const GSVertex* v = m_vertex_queue->buffer;
	// Colour writes will stand in for the depth writes, so the packed colour and Z must be equal
	// bit for bit.
	if (v[1].ST_RGBA_Q[2] != v[1].Z)
		return false;

	int32_t f = PageWidth(fpsm);
	// At a shared base, a depth format keeps the left half of a page where the colour format keeps
	// the right half, so the strips are half a page wide.
	if (fbp == zbp)
		f /= 2;

	// The draw must be made of strips exactly f pixels wide.
	int32_t g = 0;
	for (uint32_t i = 0; i + 1 < m_vertex_queue->tail; i++)
	{
		// The shift turns sixteenths of a pixel into pixels. Strips at 0-64 and 128-192 give steps
		// of 64, 64 and 64, which match a 64-pixel page. Steps to the left are negative and cannot
		// raise the maximum.
		g = std::max(g, (static_cast<int32_t>(v[i + 1].X) - static_cast<int32_t>(v[i].X)) >> 4);
		if (g > f)
			break;
	}
	if (g != f)
		return false;

	GSRect r = m_draw_rect;
	// The drawn strips leave out the outermost depth strip, so the rectangle grows by one. Strips
	// spanning 0 to 576 grow to 640; when the frame is not below depth and the draw starts at 64,
	// the left edge moves back to 0.
	if (fbp >= zbp && r.left != 0)
		r.left -= f;
	else
		r.right += f;

	ReplaceWithSprite(r, r, 1, 1, r);
	ZBUF.ZMSK = 1;
	no_colour = false;
	no_depth = true;
	return true;
}

// Merges the clear of two buffers lying one after the other into a single clear of one buffer,
// starting at the lower base. It checks that both receive the same bits, that they touch, and that
// neither the cache nor the other context speaks against it, then works out whether to grow across
// or down. A false result leaves the draw's registers and vertices as they were, though cached
// targets may have been dropped.
bool GSRendererHW::DetectSplitFrameDepthClear(bool& no_colour, bool& no_depth)
{
	GIFRegFRAME& FRAME = m_working_regs.FRAME;
	GIFRegZBUF& ZBUF = m_working_regs.ZBUF;
	const GIFRegTEST& TEST = m_working_regs.TEST;
	if (TEST.ZTST != ZTST_ALWAYS || ZBUF.ZMSK)
		return false;

	const uint32_t fpsm = FRAME.PSM;
	const uint32_t zpsm = ZBUF.PSM;
	const GSLocalMemory::PSMInfo& frow = ClearPSMRow(fpsm);
	const GSLocalMemory::PSMInfo& zrow = ClearPSMRow(zpsm);
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);

	if ((fbmsk & frow.colorMask) != 0 && (fbmsk & zrow.colorMask) != 0)
	{
		// Only an alpha-masked clear of two 32-bit buffers that leaves alpha at 0 goes on.
		if ((fbmsk & frow.colorMask) != 0xFF000000u || frow.transferBpp != 32 || zrow.transferBpp != 32)
			return false;
		// Alpha 0 and a depth below 2^24 both mean a zero top byte. The negated comparison also
		// rejects a NaN.
		if (m_vt.m_max.c[3] != 0 || !(m_vt.m_max.p[2] < 16777216.0f))
			return false;
		if (m_texture_cache)
		{
			const GSTextureCache::Target* t = m_texture_cache->GetExactTarget(FRAME.FBP * 32, FRAME.FBW, 0, FRAME.FBP * 32);
			if (t && t->m_alpha_max > 0)
				return false;
		}
	}

	if ((m_vt.m_eq & EQ_COLOUR_AND_Z) != EQ_COLOUR_AND_Z || no_colour != no_depth || m_vertex_queue->tail < 2)
		return false;

	// Colour and depth must receive the same bits.
	uint32_t c = GetClearColour();
	if (frow.formatClass == 2)
		c &= 0x80F8F8F8u;
	// Depth is capped at the format's maximum before comparing: 0xFFFFFFFF in a 24-bit format
	// counts as 0xFFFFFF, which equals a 24-bit white.
	const uint32_t z = std::min(m_vertex_queue->buffer[1].Z, ClearMaxDepth(zpsm));
	if (c != z)
		return false;

	const uint32_t fbp = FRAME.FBP;
	const uint32_t zbp = ZBUF.ZBP;
	const uint32_t lo = std::min(fbp, zbp);
	const uint32_t hi = std::max(fbp, zbp);
	const bool depth_is_higher = fbp <= zbp;
	const uint32_t hi_psm = depth_is_higher ? zpsm : fpsm;
	const uint32_t lo_psm = depth_is_higher ? fpsm : zpsm;
	const int hi_type = depth_is_higher ? 1 : 0;
	const int lo_type = depth_is_higher ? 0 : 1;

	const int32_t pgw = PageWidth(fpsm);
	const int32_t pgh = PageHeight(fpsm);
	const int32_t pages_across = ClearCeilDiv(m_draw_rect.right, pgw);
	const uint32_t pages = static_cast<uint32_t>(pages_across * ClearCeilDiv(m_draw_rect.bottom, pgh));
	// The higher buffer must start no later than where the draw's pages end. A 640x224 draw with
	// 64x32 pages covers 10 * 7 = 70 pages, so bases 0 and 70 qualify but 0 and 71 do not.
	if (!(lo < hi && hi <= lo + pages))
		return false;

	const bool keeps_alpha = (frow.colorMask & zrow.colorMask) > 0x00FFFFFFu;
	if (m_texture_cache)
	{
		const GSTextureCache::Target* t = m_texture_cache->GetExactTarget(hi * 32, FRAME.FBW, hi_type, hi * 32);
		// A recently used target with current contents at the higher base shows a buffer in its
		// own right, so the two are not merged.
		if (FreshForClear(t, keeps_alpha) && t->m_age <= 1)
			return false;
	}

	// Formats that do not store the same bits: only a zero clear drops the stale targets.
	const uint32_t alpha_mask_ok = (zrow.formatClass == 1) ? 0xFF000000u : 0u;
	if ((frow.transferBpp != zrow.transferBpp && frow.formatClass != zrow.formatClass && fbmsk != alpha_mask_ok) ||
		!GSUtil::HasCompatibleBits(fpsm & 0xF, zpsm & 0xF))
	{
		if (c == 0 && m_texture_cache &&
			m_texture_cache->GetExactTarget(lo * 32, FRAME.FBW, lo_type, hi * 32 + 32))
		{
			// Both bases are dropped as colour and as depth, yet the function still returns false
			// and the draw goes ahead unmerged.
			for (const uint32_t bp : {lo * 32, hi * 32})
			{
				m_texture_cache->InvalidateVideoMemType(0, bp, fpsm, 0, false);
				m_texture_cache->InvalidateVideoMemType(1, bp, zpsm, 0, false);
			}
		}
		return false;
	}

	if (zbp < fbp && m_flush_reason == GSFlushReason::CLUTCHANGE)
		return false;

	// On a context change m_env.PRIM already names the next context; for other flush reasons the
	// opposite one of the two is examined.
	const uint32_t next_index = (m_flush_reason == GSFlushReason::CONTEXTCHANGE) ?
									static_cast<uint32_t>(m_env.PRIM.CTXT) :
									static_cast<uint32_t>(m_prim->CTXT) ^ 1u;
	const GSDrawingContext& N = m_env.CTXT[next_index & 1];
	if (N.FRAME.FBP == fbp && N.FRAME.PSM == fpsm && m_draw_rect.Width() == static_cast<int32_t>(FRAME.FBW) * 64 &&
		m_draw_rect.Height() > static_cast<int32_t>(N.SCISSOR.SCAY1))
	{
		return false;
	}

	const bool overwrite = !m_prim->TME && !(m_active_env->SCANMSK.MSK & 2) && !N.TEST.ATE && !N.TEST.DATE &&
						   (!N.TEST.ZTE || N.TEST.ZTST == ZTST_ALWAYS);
	// If the other context uses the same pair of buffers, merging goes on only for an untextured
	// draw without line masking and with no test there that could reject pixels.
	if (N.FRAME.FBP == fbp && N.ZBUF.ZBP == zbp && !overwrite)
		return false;

	// Does the clear grow across or down?
	GSRect r = m_draw_rect;
	bool horizontal;
	GSTextureCache::Target* fresh = nullptr;
	if (m_texture_cache)
	{
		fresh = m_texture_cache->GetTargetWithSharedBits(lo * 32, lo_psm);
		if (!FreshForClear(fresh, keeps_alpha))
			fresh = m_texture_cache->GetTargetWithSharedBits(lo * 32, hi_psm);
		if (!FreshForClear(fresh, keeps_alpha) || fresh->m_age > 1)
			fresh = nullptr;
	}
	if (fresh)
	{
		int32_t height = fresh->m_unscaled_size.height;
		const int32_t half = height / 2;
		// Each half is rounded up to whole pages: a height of 450 has halves of 225, which become
		// 256 and give 512 in all.
		if (pgh > 0 && half % pgh != 0)
			height = 2 * ClearCeilDiv(half, pgh) * pgh;
		const GSRect whole{0, 0, fresh->m_unscaled_size.width, height};
		const uint32_t tbw = fresh->m_TEX0.TBW;
		const uint32_t fbw = FRAME.FBW;
		// Allows for a target about twice as wide as the frame. With FBW 5, a TBW of 9 or 10 both
		// give 10.
		const uint32_t width = (tbw + 1 == 2 * fbw) ? 2 * fbw : ((fbw == tbw / 2) ? tbw : fbw);
		// The known target must reach the last block of the higher buffer, or it does not span
		// both.
		if (GSLocalMemory::GetUnwrappedEndBlockAddress(fresh->m_TEX0.TBP0, width, fresh->m_TEX0.PSM, whole) <
			(hi + pages) * 32 - 1)
		{
			return false;
		}
		const GSRect& valid = fresh->m_valid;
		const GSRect clamped = Intersect(r, valid);
		const float fx = (valid.right > 0) ? static_cast<float>(clamped.right) / static_cast<float>(valid.right) : 0.0f;
		const float fy = (valid.bottom > 0) ? static_cast<float>(clamped.bottom) / static_cast<float>(valid.bottom) : 0.0f;
		// Covering a smaller share of the width than of the height means the buffers sit side by
		// side. A 320x448 draw on a 640x448 target gives 0.5 against 1.0.
		horizontal = fx < fy;
	}
	else
	{
		const uint32_t fbw = FRAME.FBW;
		// Without a usable target, the signs of a side-by-side layout are a doubled width in the
		// other context, or bases half a frame width apart, such as 5 pages at FBW 10.
		horizontal = N.FRAME.FBW == 2 * fbw - 1 || N.FRAME.FBW == 2 * fbw ||
					 static_cast<uint32_t>(std::abs(static_cast<int32_t>(fbp) - static_cast<int32_t>(zbp))) == fbw / 2;
	}

	if (horizontal)
	{
		r.right += pages_across * pgw;
		// A 320-pixel clear at FBW 5 grows to 640, so the width becomes 10. Masking with 31 keeps
		// the doubled value at 62 or less, within the six-bit field.
		if (static_cast<uint32_t>(ClearCeilDiv(r.right, 64)) > FRAME.FBW)
			SetWorkingFrame(FRAME.FBP * 32, 2 * (FRAME.FBW & 31), fpsm);
	}
	else
	{
		// Growing down needs the frame width to find the rows between the two buffers; a width of 0
		// gives no rows at all.
		if (FRAME.FBW == 0)
			return false;
		const int32_t h = r.Height();
		const int32_t display_height = m_pcrtc.GetResolution(GetOptions()).height;
		// A draw this tall may already cover a whole display, so it is not extended.
		if (h > 300 || (display_height != 0 && h >= display_height - 1))
			return false;
		// The distance between the bases gives the rows to add: 70 pages at FBW 10 are 7 rows, or
		// 224 lines with 32-line pages.
		r.bottom = r.top + h + static_cast<int32_t>((hi - lo) / FRAME.FBW) * pgh;
	}

	ReplaceWithSprite(r, r, 1, 1, r);

	// The format that transfers more bits does the clear, so no stored bits of the other are
	// missed. On a tie colour is used.
	if (frow.transferBpp < zrow.transferBpp)
	{
		SetWorkingZBuffer(lo * 32, zpsm);
		FRAME.FBMSK = 0xFFFFFFFFu;
		no_colour = true;
		no_depth = false;
	}
	else
	{
		SetWorkingFrame(lo * 32, FRAME.FBW, fpsm);
		ZBUF.ZMSK = 1;
		no_colour = false;
		no_depth = true;
	}

	if (m_texture_cache)
	{
		// Anything cached at the higher base is stale now that the merged clear covers it.
		m_texture_cache->InvalidateVideoMemType(0, hi * 32, fpsm, 0, false);
		m_texture_cache->InvalidateVideoMemType(1, hi * 32, zpsm, 0, false);
	}
	return true;
}

// When frame and depth share a base, masks one of them so that the memory is written once. It
// returns false if their written bits do not overlap or the choice cannot be made.
bool GSRendererHW::DetectSameBaseClear(bool& no_colour, bool& no_depth, uint32_t frame_mask)
{
	GIFRegFRAME& FRAME = m_working_regs.FRAME;
	GIFRegZBUF& ZBUF = m_working_regs.ZBUF;
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	if (FRAME.FBP != ZBUF.ZBP || ZBUF.ZMSK || (ClearPSMRow(ZBUF.PSM).colorMask & ~fbmsk & frame_mask) == 0)
		return false;

	// Both values count as nonzero until the vertices prove them constant and zero.
	bool colour_nonzero = true;
	if ((m_vt.m_eq & GSVertexTrace::EQ_RGBA) == GSVertexTrace::EQ_RGBA)
	{
		uint32_t c = GetClearColour();
		if (ClearPSMRow(FRAME.PSM).formatClass == 2)
			c &= 0x80F8F8F8u;
		colour_nonzero = c != 0;
	}
	bool z_nonzero = true;
	if ((m_vt.m_eq & GSVertexTrace::EQ_Z) && m_vertex_queue->tail >= 2)
		z_nonzero = m_vertex_queue->buffer[1].Z != 0;

	// Zero bits read the same in either format, so colour alone can do the clear even though the
	// pixel sizes differ.
	if (!colour_nonzero && !z_nonzero && ClearPSMRow(FRAME.PSM).bpp != ClearPSMRow(ZBUF.PSM).bpp)
	{
		ZBUF.ZMSK = 1;
		no_colour = false;
		no_depth = true;
		return true;
	}

	// Colour and depth formats order blocks differently within a page, so they cover the same
	// memory only across whole page widths.
	if ((m_draw_rect.left % 64) != 0 || (m_draw_rect.right % 64) != 0)
		return false;

	const uint32_t written = frame_mask & ~fbmsk;
	// This is the position of the highest written bit plus one: 0x00FFFFFF gives 32 - 8 = 24.
	const uint32_t n = (written == 0) ? 0 : static_cast<uint32_t>(32 - std::countl_zero(written));
	const uint32_t t = ClearPSMRow(ZBUF.PSM).transferBpp;
	const GSTextureCache::Target* depth =
		m_texture_cache ? m_texture_cache->GetTargetWithSharedBits(ZBUF.ZBP * 32, ZBUF.PSM) : nullptr;

	// Depth wins when it writes more bits: 24 against 32 picks depth, 32 against 24 picks colour.
	// A tie goes to depth only if a valid depth target exists there.
	if ((depth && depth->m_valid_rgb && n <= t) || n < t)
	{
		FRAME.FBMSK = 0xFFFFFFFFu;
		no_colour = true;
		no_depth = false;
	}
	else
	{
		ZBUF.ZMSK = 1;
		no_colour = false;
		no_depth = true;
	}
	return true;
}

// Returns true only if each target passed in was cleared by the device. False can follow a colour
// clear already done, so the draw is still needed then.
bool GSRendererHW::TryClearTargets(GSTextureCache::Target* rt, GSTextureCache::Target* ds, bool skip_colour, bool skip_depth)
{
	if ((m_vt.m_eq & EQ_COLOUR_AND_Z) != EQ_COLOUR_AND_Z || !g_render_device || m_vertex_queue->tail < 2)
		return false;

	bool colour_done = !rt;
	if (rt && !skip_colour)
	{
		const uint32_t psm = rt->m_TEX0.PSM;
		// A nonzero dither matrix makes 16-bit pixels differ from one another, which a single
		// clear colour cannot reproduce. The constant selects the three used bits of each matrix
		// entry.
		const bool dithered = m_draw_env.DTHE.DTHE && GetOptions().dithering_ps2 != 0 &&
							  ClearPSMRow(m_working_regs.FRAME.PSM).formatClass == 2 &&
							  (m_draw_env.DIMX.U64 & 0x7777777777777777ull) != 0;
		if (!dithered && Contains(m_draw_rect, rt->m_valid))
		{
			uint32_t c = GetClearColour();
			const uint32_t a = c >> 24;
			const bool is_24 = ClearPSMRow(psm).transferBpp == 24;
			// Alpha is kept doubled (0x80 as 1.0) in the texture.
			const bool doubled = c < 0x81000000u && !is_24;
			if (doubled || rt->m_rt_alpha_scale)
			{
				rt->m_rt_alpha_scale = doubled;
				// An alpha of 0x40 is stored as 0x80, while 0x80 would double to 256 and is capped
				// at 255.
				if (doubled)
					c = (c & 0x00FFFFFFu) | (std::min(2 * a, 255u) << 24);
			}
			g_render_device->ClearRenderTarget(rt->m_texture, c);
			rt->m_dirty.clear();
			if (!is_24)
			{
				// The tracked range holds the undoubled alpha, as the GS sees it.
				rt->m_alpha_min = static_cast<int32_t>(a);
				rt->m_alpha_max = static_cast<int32_t>(a);
				if (!rt->m_32_bits_fmt)
				{
					rt->m_alpha_min &= 0x80;
					rt->m_alpha_max &= 0x80;
				}
			}
			rt->m_alpha_range = false;
			colour_done = true;
		}
	}

	bool depth_done = !ds;
	if (ds && !skip_depth)
	{
		if (!Contains(m_draw_rect, ds->m_valid))
			return false;
		const uint32_t z = std::min(m_vertex_queue->buffer[1].Z, ClearMaxDepth(m_working_regs.ZBUF.PSM));
		// The 32-bit depth maps to 0..1 by dividing by 2^32, so 0x80000000 becomes 0.5. A double
		// holds every 32-bit value exactly, leaving one rounding at the end.
		g_render_device->ClearDepth(ds->m_texture, static_cast<float>(static_cast<double>(z) * 0x1p-32));
		ds->m_dirty.clear();
		int32_t a = static_cast<int32_t>(z >> 24);
		if (ClearPSMRow(ds->m_TEX0.PSM).bpp == 16)
			a &= 0x80;
		ds->m_alpha_min = a;
		ds->m_alpha_max = a;
		depth_done = true;
	}

	return colour_done && depth_done;
}

// Accepts a single sprite, or sprites whose texture coordinates run on from one another as
// full-width bands or full-height columns. Positions are checked on the first sprite only.
bool GSRendererHW::IsSpriteStrip()
{
	if (m_vt.m_prim_class != GS_SPRITE_CLASS)
		return false;
	if (m_index_buffer->tail == 2)
		return true;

	const GSVertex* v = m_vertex_queue->buffer;
	const uint32_t count = m_vertex_queue->tail;
	if (count < 2)
		return false;

	// Texture coordinates in 1/16 texels.
	const bool fst = m_prim->FST;
	const float tw = static_cast<float>(1 << m_working_regs.TEX0.TW);
	const float th = static_cast<float>(1 << m_working_regs.TEX0.TH);
	auto U = [&](uint32_t i) -> int32_t {
		// S / Q is scaled to the same unit as U: 0.5 on a 256-texel texture gives 2048.
		return fst ? static_cast<int32_t>(v[i].U) : ClampToInt32(v[i].S / v[i].Q * tw * 16.0f);
	};
	auto V = [&](uint32_t i) -> int32_t {
		return fst ? static_cast<int32_t>(v[i].V) : ClampToInt32(v[i].T / v[i].Q * th * 16.0f);
	};

	if ((static_cast<int32_t>(v[1].X) - static_cast<int32_t>(v[0].X)) / 16 == m_draw_rect.right)
	{
		if (count < 3)
			return true;
		const int32_t v0 = V(0);
		const int32_t v1 = V(1);
		for (uint32_t k = 1; 2 * k + 1 < count; k++)
		{
			const int32_t start = V(2 * k);
			const int32_t end = V(2 * k + 1);
			const int32_t prev_end = V(2 * k - 1);
			// A band must start less than one texel from the previous end, but not exactly on it,
			// and keep the first band's span. After V 8-520, a band at 528-1040 passes.
			if (!(std::abs(start - prev_end) < 16 && start != prev_end && std::abs((end + v0) - (start + v1)) < 16))
				return false;
		}
		return true;
	}

	if ((static_cast<int32_t>(v[1].Y) - static_cast<int32_t>(v[0].Y)) / 16 == m_draw_rect.bottom)
	{
		if (count < 3)
			return true;
		const int32_t span0 = U(1) - U(0);
		int32_t prev = U(0);
		for (uint32_t k = 1; 2 * k + 1 < count; k++)
		{
			const int32_t start = U(2 * k);
			const int32_t span = U(2 * k + 1) - start;
			const int32_t prev_end = U(2 * k - 1);
			if (start < prev)
			{
				// U may jump back to the texture's start once the previous column began about one
				// span in. With columns at 0-512 and 520-1032, a third at 0-512 passes, since 520
				// - 512 = 8.
				if (!(start <= 15 && std::abs(prev - span) <= 15))
					return false;
			}
			else if (!(std::abs(span - span0) <= 15 && std::abs(start - prev_end) <= 15 && start != prev_end))
			{
				return false;
			}
			prev = start;
		}
		return true;
	}
	return false;
}

// Tells whether no old RGB survives under the draw, judging by the blend inputs and FBMSK. A blend
// that names the destination still qualifies if a FIX of 0 and a zero D cancel it.
bool GSRendererHW::IsDiscardingDestinationColor()
{
	if (m_prim->ABE && !IsOpaque())
	{
		const GIFRegALPHA& ALPHA = m_context->ALPHA;
		const bool result_zero =
			(ALPHA.A == 2 && ALPHA.B == 2 && ALPHA.D == 2) || (ALPHA.C == 2 && ALPHA.FIX == 0 && ALPHA.D == 2);
		if (!result_zero && (ALPHA.A == 1 || ALPHA.B == 1 || ALPHA.D == 1))
			return false;
	}
	const uint32_t kept = static_cast<uint32_t>(m_working_regs.FRAME.FBMSK) & ClearPSMRow(m_working_regs.FRAME.PSM).colorMask;
	return (kept & 0x00FFFFFFu) == 0;
}

// Answers the same question for alpha. A blend using destination alpha as its factor needs the old
// value, even if the draw then overwrites it.
bool GSRendererHW::IsDiscardingDestinationAlpha()
{
	if (m_prim->ABE && m_context->ALPHA.C == 1)
		return false;
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	if ((static_cast<uint32_t>(FRAME.FBMSK) & ClearPSMRow(FRAME.PSM).colorMask) > 0x00FFFFFFu)
		return false;
	const GIFRegTEST& TEST = m_working_regs.TEST;
	if (!TEST.ATE)
		return true;
	// With ATST_NEVER every pixel fails, and AFAIL_RGB_ONLY then writes RGB alone, so a 32-bit
	// frame keeps its alpha.
	return !(FRAME.PSM == PSMCT32 && TEST.ATST == ATST_NEVER && TEST.AFAIL == AFAIL_RGB_ONLY);
}
