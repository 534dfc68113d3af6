// The hardware draw's targets: the size new targets get and the scale the draw renders at, the depth
// target with its constant-depth shortcut, the colour target with the key a shuffle looks it up by,
// and targets found at another base than the register's, to which the draw is moved.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
const GSLocalMemory::PSMInfo& LookupPSMRow(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63];
}

// Whether the rectangle lies inside one page of `psm`.
bool FitsInOnePage(const GSRect& r, int32_t pgw, int32_t pgh)
{
	// Right and bottom are exclusive, hence the minus one. With 64-pixel pages, 0 to 64 fits
	// because 63 / 64 is still 0, while 0 to 65 does not.
	return pgw > 0 && pgh > 0 && r.right > r.left && r.bottom > r.top && r.left / pgw == (r.right - 1) / pgw &&
		   r.top / pgh == (r.bottom - 1) / pgh;
}
} // namespace

bool GSRendererHW::DrawWritesDepth() const
{
	// Pixels that fail the alpha test can still write depth. With ATST_NEVER the answer is
	// therefore yes only for AFAIL_ZB_ONLY, provided the depth test is on, not ZTST_NEVER, and
	// ZMSK is clear.
	const GIFRegTEST& TEST = m_working_regs.TEST;
	return TEST.ZTE && !m_working_regs.ZBUF.ZMSK && TEST.ZTST != ZTST_NEVER &&
		   !(TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY);
}

// --- Target size, scale and depth target ---------------------------------------------------------

GSRendererHW::DrawPhaseResult GSRendererHW::DrawDepthTarget(DrawWork& w, LookupWork& l)
{
	const KorvuConfig::GSOptions& options = GetOptions();
	WorkingRegs& R = m_working_regs;
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const GSTextureCache::Source* src = l.src;
	const GSTextureCache::Target* st = src ? src->m_from_target : nullptr;

	// A blend that only brightens up to the clamp does not need to remember the buffer's height.
	l.height_memory = true;
	// The blend result is (A - B) * C + D, where 2 selects zero for A, B and D. A = B = D = 2
	// therefore gives black, and so does a fixed factor of 0 with D = 2. Clamping is required
	// because a wrapped sum could turn darker.
	if (R.ZBUF.ZMSK && m_prim->ABE && !w.no_colour && m_active_env->COLCLAMP.CLAMP &&
		((ALPHA.A == 1 && (ALPHA.D == 0 || ALPHA.D == 1)) || (ALPHA.A == 2 && ALPHA.B == 2 && ALPHA.D == 2) ||
			(ALPHA.C == 2 && ALPHA.FIX == 0 && ALPHA.D == 2)))
	{
		l.height_memory = false;
	}

	const GSSize valid = GetValidSize(src, l.shuffle);
	l.target_size = m_texture_cache->GetTargetHeight(R.FRAME.FBP * 32, R.FRAME.FBW, R.FRAME.PSM, valid.width,
		valid.height, l.height_memory);
	// Leaving the remembered height alone must not cut the draw itself: the GS writes every pixel
	// inside the scissor, so the target still takes what this draw reaches (a remembered height
	// below it would drop those rows, and with them the alpha later tests read).
	if (!l.height_memory)
	{
		// If the cache returns 448 rows and the draw reaches 512, the target is asked for with
		// 512.
		l.target_size = GSSize{std::max(l.target_size.width, valid.width), std::max(l.target_size.height, valid.height)};
	}

	l.scale = GetTextureScaleFactor();
	l.native_mode = DetectDownscaleDraw(src, m_primitive_covers_without_gaps != 1);
	l.page_copy = false;
	m_native_downscale = false;

	const int native = options.UserHacks_native_scaling;
	if (native != 0)
	{
		if (l.scale > 1.0f && l.native_mode >= 1)
		{
			// Modes above 1 keep the upscaled size and only flag a native downscale, for settings
			// 2 and 4 with an upscaled source target. They are folded into mode 2 so later code
			// sees one value.
			if (l.native_mode != 1)
			{
				m_native_downscale = (native == 2 || native == 4) && st && st->m_scale > 1.0f;
				l.native_mode = 2;
			}
			else
			{
				m_native_downscale = st && st->m_scale > 1.0f;
				const uint32_t fbp_block = R.FRAME.FBP * 32;
				// Mode 1 normally drops to scale 1. The exception is a blended draw without alpha
				// test under setting 3 or higher, unless its fixed factor is 255 or the source
				// target already contains the destination.
				const bool keep = !R.TEST.ATE && m_prim->ABE && native >= 3 && !(ALPHA.C == 2 && ALPHA.FIX == 255) &&
								  (!st || !st->Inside(fbp_block, R.FRAME.FBW, R.FRAME.PSM, m_draw_rect));
				if (!keep)
					l.scale = 1.0f;
			}
		}
		else if (l.native_mode == -1 && src && (!st || st->m_upscaled))
		{
			const int32_t display_width = m_pcrtc.GetResolution(options).width;
			// Texture coordinates must match positions at both corners, so the draw is a plain
			// copy, and the buffer may be at most half the display's width: up to FBW 5 (320
			// pixels) for a 640-pixel display.
			const bool one_to_one =
				static_cast<int32_t>(R.FRAME.FBW) * 64 <= display_width / 2 &&
				ClampToInt32(m_vt.m_min.t[0]) == static_cast<int32_t>(m_vt.m_min.p[0]) &&
				ClampToInt32(m_vt.m_min.t[1]) == static_cast<int32_t>(m_vt.m_min.p[1]) &&
				ClampToInt32(m_vt.m_max.t[0]) == static_cast<int32_t>(m_vt.m_max.p[0]) &&
				ClampToInt32(m_vt.m_max.t[1]) == static_cast<int32_t>(m_vt.m_max.p[1]);
			if (one_to_one || l.shuffle)
			{
				// The copy runs at its source's scale. Setting page_copy also stops
				// DrawColourTarget from counting mode 1 as a reason to keep the scale.
				l.page_copy = true;
				l.native_mode = 1;
				l.scale = st ? st->m_scale : 1.0f;
			}
		}
	}

	// A channel shuffle picks out individual pixels of the source target, so both must use the
	// same scale.
	if (l.channel_shuffle && st && st->m_scale != l.scale)
		l.scale = st->m_scale;

	// Palette draws at native scale.
	if (src && st && w.no_depth && !m_cs_running &&
		(options.UserHacks_NativePaletteDraw || (src->m_shared_texture && l.native_mode <= 1 && st->m_upscaled)) &&
		src->m_scale == 1.0f && (src->m_TEX0.PSM == PSMT8 || src->m_TEX0.TBP0 == R.FRAME.FBP * 32))
	{
		// This comes after the other scale choices and overrides them.
		l.scale = 1.0f;
	}

	if (!m_draw_textured && w.texture_in_frame)
	{
		if (w.no_colour)
		{
			w.keep_colour = false;
			w.keep_alpha = false;
		}
		else
		{
			const GIFRegTEST& TEST = R.TEST;
			// Old contents can be dropped only if each pixel is certain to be written: no gaps, no
			// masked lines from SCANMSK, no destination alpha or depth test, and no alpha test
			// unless failing pixels still write colour through AFAIL_FB_ONLY.
			const bool full = m_primitive_covers_without_gaps == 3 && !(m_active_env->SCANMSK.MSK & 2) &&
							  !(TEST.ATE && TEST.AFAIL != AFAIL_FB_ONLY) && !TEST.DATE && !w.depth_tested;
			w.keep_colour = !full || !IsDiscardingDestinationColor();
			w.keep_alpha = !full || !IsDiscardingDestinationAlpha();
		}
		// Derived from the two flags above, so it must be recomputed whenever they change.
		w.keep_any = w.keep_colour || w.keep_alpha;
	}

	// Reset here because RebaseTarget returns early, without touching either field, when a target
	// already starts at the register's base.
	m_target_rebased = false;
	m_target_page_offset = 0;

	if (w.no_depth)
		return DrawPhaseResult::Continue;
	if (!LookupDepthTarget(w, l))
	{
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}

	if (l.ds && w.no_colour)
	{
		// Only a draw without colour is moved to fit its depth target. When colour is drawn,
		// DrawColourTarget moves the draw to the colour target, and moving it here as well would
		// shift the vertices twice.
		RebaseTarget(l.ds, R.ZBUF.ZBP * 32, R.ZBUF.PSM, l);
		GrowTargetForDraw(l.ds, R.ZBUF.PSM, true, w, l);
	}
	return DrawPhaseResult::Continue;
}

bool GSRendererHW::LookupDepthTarget(DrawWork& w, LookupWork& l)
{
	WorkingRegs& R = m_working_regs;
	GIFRegTEST& TEST = R.TEST;
	const GSTextureCache::Target* st = l.src ? l.src->m_from_target : nullptr;

	GIFRegTEX0 key{};
	// ZBP counts pages of 32 blocks, so ZBP 140 gives block 4480. The depth buffer has no width
	// register of its own and uses FBW.
	key.TBP0 = R.ZBUF.ZBP * 32;
	key.TBW = R.FRAME.FBW;
	key.PSM = R.ZBUF.PSM;
	l.depth_key = key;
	// The source's width goes into the key for creating a target only. The lookup below still uses
	// the register's width.
	if (m_cs_running && st)
		l.depth_key.TBW = st->m_TEX0.TBW;

	// Read before the depth test may be replaced by ZTST_ALWAYS further down.
	const bool used = DrawWritesDepth();
	const bool same_base = R.ZBUF.ZBP == R.FRAME.FBP;
	// Looked up after the colour target (a second lookup), the colour target is the draw's and stays.
	l.ds = m_texture_cache->LookupTarget(key, l.target_size, l.scale, 1, used, 0, w.preload, w.keep_depth,
		w.keep_depth, l.original_rect, l.channel_shuffle, w.clear_class != 0 && !same_base, !w.no_colour, l.src,
		nullptr, -1, l.rt);

	// With colour and depth at the same base, a failed lookup is not an error: l.ds stays null, m
	// is 0 so the constant test is skipped, and no depth target is created.
	if (l.ds || same_base)
	{
		// A test against a constant depth beyond everything the target holds always passes.
		const int32_t m = l.ds ? l.ds->m_alpha_max : 0;
		const bool constant = (m_vt.m_eq & GSVertexTrace::EQ_Z) != 0;
		if (((w.depth_mask != 0 && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER)) ||
				(constant && TEST.ZTST == ZTST_GEQUAL)) &&
			LookupPSMRow(R.ZBUF.PSM).transferBpp == 32 && m != 0)
		{
			// In a 32-bit depth value the alpha byte is the top byte, so the highest alpha bounds
			// the depth. A maximum of 0x7F gives 0x7FFFFFFF, with the unknown lower 24 bits taken
			// as all ones. The comparison uses double because a float cannot hold such a value
			// exactly.
			const uint32_t zmax = (static_cast<uint32_t>(m) << 24) | 0xFFFFFFu;
			const double zmin = m_vt.m_min.p[2];
			// GREATER needs the draw's lowest depth strictly above the bound, while GEQUAL also
			// passes when they are equal.
			if ((TEST.ZTST == ZTST_GREATER && static_cast<double>(zmax) < zmin) ||
				(TEST.ZTST == ZTST_GEQUAL && static_cast<double>(zmax) <= zmin))
			{
				TEST.ZTST = ZTST_ALWAYS;
				if (w.depth_mask != 0)
				{
					// The test can no longer reject a pixel, so the draw goes on without a depth
					// target and later steps skip depth through no_depth.
					w.no_depth = true;
					l.ds = nullptr;
				}
			}
		}
		return true;
	}

	l.ds = m_texture_cache->CreateTarget(l.depth_key, l.target_size, GetValidSize(l.src, l.shuffle), l.scale, 1, used,
		0, false, w.preload, w.keep_depth, l.original_rect, l.src, l.rt);
	// A null target makes DrawDepthTarget restore the context offsets and drop the draw.
	return l.ds != nullptr;
}

void GSRendererHW::RebaseTarget(GSTextureCache::Target* t, uint32_t base, uint32_t psm, LookupWork& l)
{
	// Nothing moves when the bases agree. Otherwise the gap is closed by growing the target
	// upward, by moving its base back, or by shifting the draw, depending on the signs of dy and
	// dx.
	if (!t || t->m_TEX0.TBP0 == base)
		return;
	const uint32_t b = t->m_TEX0.TBP0;

	const int32_t pages = (static_cast<int32_t>(base) - static_cast<int32_t>(b)) / 32;
	m_target_page_offset = std::abs(pages);
	const int32_t tw = std::max<int32_t>(static_cast<int32_t>(t->m_TEX0.TBW), 1);
	const int32_t pgw = PageWidth(psm);
	const int32_t pgh = PageHeight(psm);
	// The page distance is split into rows and columns. A gap of 704 blocks is 22 pages, which on
	// a target 10 pages wide is row 2, column 2: dy 64 and dx 128 with 64x32 pages. Division
	// truncates toward zero, so -2 pages gives row 0 and column -2.
	int32_t dy = (pages / tw) * pgh;
	int32_t dx = (pages % tw) * pgw;
	bool rows_added = false;

	if (dy < 0)
	{
		// The target starts after the register's base: it grows upward to start there.
		const int32_t rows = std::abs(dy / pgh * PageHeight(t->m_TEX0.PSM));
		// Size and texture pointer are saved before ResizeTexture replaces them. The pointer later
		// identifies sources that still use the old texture.
		const GSSize old = t->m_unscaled_size;
		const GSTexture* old_tex = t->m_texture;
		const float sc = t->m_scale;
		// The old picture is placed below the new rows, in scaled pixels. For 640x448 at scale 2
		// with 32 rows added, it goes to x 0 to 1280 and y 64 to 960.
		const GSRect dst{0, static_cast<int32_t>(static_cast<float>(rows) * sc),
			static_cast<int32_t>(static_cast<float>(old.width) * sc),
			static_cast<int32_t>(static_cast<float>(old.height + rows) * sc)};
		if (t->ResizeTexture(old.width, old.height + rows, true, true, dst, false))
		{
			// The base changes only once the picture has really moved, so address and contents
			// stay in step.
			t->m_TEX0.TBP0 = base;
			rows_added = true;
			GSTextureCache::Source* src = l.src;
			if (src && src->m_from_target == t && src->m_shared_texture && src->m_texture == old_tex)
			{
				src->m_texture = t->m_texture;
				src->m_unscaled_size = t->m_unscaled_size;
				// Without a Y region the source covered the whole old height, so that range is
				// made explicit before it moves: 0 to 448 becomes 32 to 480.
				const int32_t y0 = src->m_region.HasY() ? src->m_region.GetMinY() : 0;
				const int32_t y1 = src->m_region.HasY() ? src->m_region.GetMaxY() : old.height;
				src->m_region.SetY(y0 + rows, y1 + rows);
			}
			// Empty rectangles stay as they are, so an area that held nothing does not get new
			// coordinates.
			auto move_down = [rows](GSRect& r) {
				if (!r.IsEmpty())
				{
					r.top += rows;
					r.bottom += rows;
				}
			};
			move_down(t->m_valid);
			move_down(t->m_drawn_since_read);
			for (GSDirtyRect& d : t->m_dirty)
			{
				d.r.top += rows;
				d.r.bottom += rows;
			}
			// The cache's other sources on the old texture move with it too.
			m_texture_cache->RelinkSourcesToTarget(t, old_tex, rows);
			// dy is negative here, so subtracting it adds the new rows to the height.
			l.target_size.height -= dy;
		}
		// The upward growth stands in for a shift of the draw, so the vertices must not move
		// vertically as well.
		dy = 0;
	}

	if (dx < 0)
	{
		// A column to the left is handled by moving the target's base back. With dx -128 and
		// 64-pixel pages that is 2 pages, or 64 blocks, and the mask wraps the result within
		// 0x4000 blocks.
		t->m_TEX0.TBP0 = (t->m_TEX0.TBP0 + static_cast<uint32_t>(dx / pgw * 32)) & 0x3FFF;
		dx = 0;
	}

	if (dx != 0 || dy != 0)
	{
		GSVertex* v = m_vertex_queue->buffer;
		for (uint32_t i = 0; i < m_vertex_queue->tail; i++)
		{
			// Vertex positions are in sixteenths of a pixel, so a shift of 128 pixels adds 2048.
			// The sum is cut back to the field's 16 bits.
			v[i].X = static_cast<uint16_t>(v[i].X + dx * 16);
			v[i].Y = static_cast<uint16_t>(v[i].Y + dy * 16);
		}
		// The scissor, draw rectangle and traced bounds must move with the vertices, or the draw
		// would be clipped and measured at its old place. The ex values are whole pixels and the
		// in values sixteenths, hence the factor of 16 on the latter only.
		int32_t* ex = m_context->scissor.ex;
		int32_t* in = m_context->scissor.in;
		ex[0] += dx;
		ex[2] += dx;
		ex[1] += dy;
		ex[3] += dy;
		in[0] += dx * 16;
		in[2] += dx * 16;
		in[1] += dy * 16;
		in[3] += dy * 16;
		m_draw_rect.left += dx;
		m_draw_rect.right += dx;
		m_draw_rect.top += dy;
		m_draw_rect.bottom += dy;
		m_vt.m_min.p[0] += static_cast<float>(dx);
		m_vt.m_max.p[0] += static_cast<float>(dx);
		m_vt.m_min.p[1] += static_cast<float>(dy);
		m_vt.m_max.p[1] += static_cast<float>(dy);
		// What remains is the room right of and below the moved origin: a 640x512 target with a
		// shift of 128 and 64 leaves 512x448.
		l.target_size = GSSize{t->m_unscaled_size.width - dx, t->m_unscaled_size.height - dy};
	}
	else if (rows_added)
	{
		l.target_size.width = std::max(l.target_size.width, t->m_unscaled_size.width);
	}
	// True if the base still differs, which is the case when the draw was shifted instead of the
	// target.
	m_target_rebased = t->m_TEX0.TBP0 != base;
}

void GSRendererHW::GrowTargetForDraw(GSTextureCache::Target* t, uint32_t psm, bool depth, const DrawWork& w,
	const LookupWork& l)
{
	const GSSize size = GetValidSize(l.src, l.shuffle);
	// A target that is too small only grows, each dimension on its own, and the page marking below
	// is then skipped. A 640x224 target and a 512x448 draw give 640x448.
	if (t->m_unscaled_size.width < size.width || t->m_unscaled_size.height < size.height)
	{
		t->ResizeTexture(std::max(t->m_unscaled_size.width, size.width), std::max(t->m_unscaled_size.height, size.height),
			true, false, GSRect{}, false);
		return;
	}

	const int32_t pgw = PageWidth(psm);
	const int32_t pgh = PageHeight(psm);
	// Marking is limited to draws that fill buffers page by page: a clear, or a draw followed by
	// one on the next page, that stays within a single page.
	if ((w.clear_class == 0 && !NextDrawIsNextPage()) || !FitsInOnePage(m_draw_rect, pgw, pgh))
		return;

	// The draw is about to fill this page: it holds valid data from now on.
	const int32_t x = m_draw_rect.left / pgw * pgw;
	// Rounds down to the page's corner, so a draw starting at row 40 with 32-row pages marks from
	// row 32.
	const int32_t y = m_draw_rect.top / pgh * pgh;
	t->UpdateValidity(GSRect{x, y, x + pgw, y + pgh}, true);

	const GSDrawingContext& next = NextDrawContext();
	const uint32_t here = depth ? m_working_regs.ZBUF.ZBP * 32 : m_working_regs.FRAME.FBP * 32;
	const uint32_t next_base = depth ? next.ZBUF.ZBP * 32 : next.FRAME.FBP * 32;
	// When a clear reaches the target's right edge and the next draw starts one page (32 blocks)
	// further on, the page below is marked valid in advance.
	if (w.clear_class != 0 && x + pgw >= t->m_unscaled_size.width && next_base == here + 32)
		t->UpdateValidity(GSRect{x, y + pgh, x + pgw, y + 2 * pgh}, true);
}

// --- Colour target -----------------------------------------------------------------------------

GSRendererHW::DrawPhaseResult GSRendererHW::DrawColourTarget(DrawWork& w, LookupWork& l)
{
	const KorvuConfig::GSOptions& options = GetOptions();
	WorkingRegs& R = m_working_regs;
	const GIFRegFRAME& FRAME = R.FRAME;
	const GIFRegTEX0& TEX0 = R.TEX0;
	GSTextureCache::Source* src = l.src;
	GSTextureCache::Target* st = src ? src->m_from_target : nullptr;
	const bool tex16 = LookupPSMRow(TEX0.PSM).bpp == 16;
	const bool frame16 = LookupPSMRow(FRAME.PSM).bpp == 16;
	const uint32_t fbp_block = FRAME.FBP * 32;
	const uint32_t zbp_block = R.ZBUF.ZBP * 32;

	bool ls = false;
	// Only textured sprites that do not cover their area without gaps are considered, since a
	// shuffle writes separate strips.
	if (m_prim->TME && m_vt.m_prim_class == GS_SPRITE_CLASS && m_draw_textured && m_primitive_covers_without_gaps != 3)
	{
		if (st && st->m_32_bits_fmt && (tex16 || l.frame_over_source) && frame16)
			ls = true;
		else
			ls = l.channel_shuffle;
	}
	// Wider than l.shuffle alone: a 16-bit draw from a 32-bit target, or a channel shuffle, also
	// changes how the target is looked up.
	l.lookup_shuffle = ls || l.shuffle;

	uint32_t base = fbp_block;
	// A shuffle split over several draws continues right after the block where the last one
	// stopped. It is looked up by the base of the first draw, so the parts share one target.
	if (l.lookup_shuffle && m_cs_limit_block + 1 == fbp_block)
		base = m_cs_frame_block;

	uint32_t width = FRAME.FBW;
	// If the source target is tall enough but narrower than the draw, its width replaces FBW. For
	// example, FBW 20 with a draw 1280 wide over a 640-wide source uses 10.
	if (l.lookup_shuffle && st && st->m_valid.bottom >= m_draw_rect.bottom && st->m_valid.right < m_draw_rect.right &&
		FRAME.FBW > st->m_TEX0.TBW)
	{
		width = st->m_TEX0.TBW;
	}
	else if (l.lookup_shuffle && st && l.channel_shuffle && FRAME.FBW < 3)
	{
		width = st->m_TEX0.TBW;
	}

	GIFRegTEX0 key{};
	key.TBP0 = base;
	key.TBW = width;
	key.PSM = FRAME.PSM;
	l.lookup_rect = l.original_rect;
	// Shuffles are left unclipped, because their rectangle may be in 16-bit pixels and exceed the
	// target's size.
	if (!l.lookup_shuffle && m_split_shuffle_pages == 0)
		m_draw_rect = Intersect(m_draw_rect, GSRect{0, 0, l.target_size.width, l.target_size.height});
	if (l.lookup_shuffle && tex16 && frame16)
	{
		// The target's real format does not show in a 16-bit shuffle, so the next draw is
		// consulted: first the format it draws with at this base, then the one it reads there.
		// Failing both, 32-bit colour is used.
		const GSDrawingContext& next = NextDrawContext();
		if (next.FRAME.FBP * 32 == base && next.FRAME.PSM != FRAME.PSM)
			key.PSM = next.FRAME.PSM;
		else if (next.TEX0.TBP0 == base && next.TEX0.PSM != FRAME.PSM && LookupPSMRow(next.TEX0.PSM).transferBpp >= 16)
			key.PSM = next.TEX0.PSM;
		else
			key.PSM = PSMCT32;

		if (st && LookupPSMRow(key.PSM).bpp == 32)
		{
			// Finds out which direction the 16-bit view doubles. A rectangle 1280 wide over a
			// 640-wide target has a matching half, so its columns are halved. One 640 wide has a
			// half of 320, so its rows are halved instead. A difference of up to 8 pixels still
			// counts as a match.
			const int32_t half = (l.lookup_rect.right - l.lookup_rect.left) / 2;
			if (std::abs(st->m_unscaled_size.width - half) >= 9)
			{
				l.lookup_rect.top /= 2;
				l.lookup_rect.bottom /= 2;
			}
			else
			{
				l.lookup_rect.left /= 2;
				l.lookup_rect.right /= 2;
			}
		}
	}
	l.colour_key = key;

	const bool tall_clear = l.target_size.height >= l.target_size.width && m_draw_rect.bottom >= 1023 &&
							m_primitive_covers_without_gaps == 3;

	bool keep_scale = false;
	if (options.UserHacks_native_scaling)
	{
		bool s;
		if (((l.native_mode == -1 || l.native_mode == 1) && !l.page_copy) ||
			(l.native_mode == 0 && st && st->m_upscaled))
		{
			s = true;
		}
		else
		{
			s = w.clear_class == 2;
		}
		// Clear class 1 never keeps the scale. Class 2 does so even when the native mode gives no
		// reason to.
		keep_scale = s && w.clear_class != 1;
	}

	float scale = l.scale;
	// Clearing bit 1 makes the test accept settings 1 and 3. Only the local scale changes, l.scale
	// stays as chosen.
	if (src && src->m_scale != 1.0f && (options.UserHacks_native_scaling & ~2) == 1 && !l.lookup_shuffle)
		scale = GetTextureScaleFactor();

	// The distance in blocks from the depth target's base to the register's, 0 when they agree.
	// Without a depth target in use it is -1.
	const int ds_offset = (l.ds && !w.no_depth) ? static_cast<int>(zbp_block) - static_cast<int>(l.ds->m_TEX0.TBP0) : -1;
	l.rt = m_texture_cache->LookupTarget(key, l.target_size, scale, 0, true, w.frame_mask, w.preload, w.keep_colour,
		w.keep_alpha, l.lookup_rect, l.lookup_shuffle, w.clear_class != 0 && base != zbp_block, keep_scale, src, l.ds,
		ds_offset);

	if (l.rt)
	{
		// Measured against the frame register's base and not the key's, so a later part of a split
		// shuffle is moved to its own pages inside the shared target.
		RebaseTarget(l.rt, fbp_block, FRAME.PSM, l);
		GrowTargetForDraw(l.rt, FRAME.PSM, false, w, l);
		return DrawPhaseResult::Continue;
	}

	if (tall_clear && w.clear_class != 0)
	{
		// A clear taller than any target: written to local memory instead.
		const uint32_t colour_end = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp_block, FRAME.FBW, FRAME.PSM, m_draw_rect);
		const uint32_t depth_end = GSLocalMemory::GetUnwrappedEndBlockAddress(zbp_block, FRAME.FBW, R.ZBUF.PSM, m_draw_rect);
		// A sprite takes its depth from its second vertex. The tail check avoids reading a vertex
		// that was not queued.
		const uint32_t z1 = m_vertex_queue->tail > 1 ? m_vertex_queue->buffer[1].Z : 0;
		ClearInLocalMemory(w.no_colour, w.keep_any, GetClearColour() == 0 && !w.keep_any, colour_end, w.no_depth,
			w.keep_depth, z1 == 0 && !w.keep_depth, depth_end);
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}

	// A narrow buffer drawn page by page from a much wider target gets that target's width. With a
	// source width of 10 the limit is 5, so FBW 4 becomes 10.
	if (NextDrawIsNextPage() && st && TEX0.TBP0 >= st->m_TEX0.TBP0 && FRAME.FBW < (st->m_TEX0.TBW + 1) / 2)
		key.TBW = st->m_TEX0.TBW;

	// When the shuffle is taken up here, the draw ends without a target. If it read and wrote the
	// same base, the cached data over the drawn area is invalidated first.
	if (l.lookup_shuffle && AccumulateSplitShuffle(key, l.lookup_rect))
	{
		if (TEX0.TBP0 == fbp_block)
		{
			const GSOffset off = GSLocalMemory::GetOffset(fbp_block, FRAME.FBW, FRAME.PSM);
			m_texture_cache->InvalidateVideoMem(off, m_draw_rect, true);
		}
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}

	// Must precede CreateTarget, which receives this flag: a shuffle rewrites only some channels,
	// so the others have to be kept.
	w.keep_any |= l.lookup_shuffle;
	// In a negative native mode the new target takes the scale of the source's target, else that
	// of the depth target, else 1.
	if (w.clear_class != 1 && l.native_mode < 0 && options.UserHacks_native_scaling)
		scale = st ? st->m_scale : (l.ds ? l.ds->m_scale : 1.0f);

	l.rt = m_texture_cache->CreateTarget(key, l.target_size, GetValidSize(src, l.lookup_shuffle), scale, 0, true,
		w.frame_mask, false, w.preload, w.keep_any, l.lookup_rect, src, l.ds);
	if (!l.rt)
	{
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}
	// Stored again because the width in the key may have changed since it was first saved.
	l.colour_key = key;

	const int32_t pgw = PageWidth(key.PSM);
	const int32_t pgh = PageHeight(key.PSM);
	if (NextDrawIsNextPage() && FRAME.FBW == 1)
		l.rt->UpdateValidity(GSRect{0, 0, pgw, pgh}, true);

	// A source read from local memory that the new target now holds samples the target from now on.
	if (src && !st && !src->m_target && LookupPSMRow(src->m_TEX0.PSM).bpp == LookupPSMRow(TEX0.PSM).bpp &&
		(GSUtil::GetChannelMask(src->m_TEX0.PSM) & GSUtil::GetChannelMask(TEX0.PSM)) != 0)
	{
		const uint32_t start = GSLocalMemory::GetStartBlockAddress(fbp_block, FRAME.FBW, FRAME.PSM, m_draw_rect);
		const uint32_t end = GSLocalMemory::GetEndBlockAddress(fbp_block, FRAME.FBW, FRAME.PSM, m_draw_rect);
		const uint32_t tbp = src->m_TEX0.TBP0;
		// The source switches over only if its first block lies among the blocks this draw covers,
		// both ends included.
		if (tbp >= start && tbp <= end)
		{
			GSTextureCache::Target* rt = l.rt;
			// The source receives the target's texture together with its scale, format, valid area
			// and alpha range, since values describing the old local memory copy would no longer
			// fit.
			m_texture_cache->ReplaceSourceTexture(src, rt->m_texture, rt->m_scale, rt->m_unscaled_size, nullptr, true);
			src->m_from_target = rt;
			src->m_from_target_TEX0 = rt->m_TEX0;
			src->m_target = true;
			src->m_target_direct = true;
			src->m_from_32_bit_target = rt->m_32_bits_fmt;
			src->m_valid_rect = rt->m_valid;
			src->m_valid_alpha_minmax = rt->m_alpha_range;
			src->m_alpha_minmax = {static_cast<uint8_t>(std::clamp(rt->m_alpha_min, 0, 255)),
				static_cast<uint8_t>(std::clamp(rt->m_alpha_max, 0, 255))};

			const int32_t kw = std::max<int32_t>(static_cast<int32_t>(key.TBW), 1);
			// Turns the block distance into a position inside the target. With a width of 10, a
			// source 384 blocks in is 12 pages on, so column 1 row by row gives 2 across and 1
			// down: x 128 and y 32 for 64x32 pages.
			const int32_t pages = static_cast<int32_t>((tbp - rt->m_TEX0.TBP0) / 32);
			const int32_t tpgw = PageWidth(rt->m_TEX0.PSM);
			const int32_t tpgh = PageHeight(rt->m_TEX0.PSM);
			const int32_t x = (pages % kw) * tpgw;
			int32_t y = (pages / kw) * tpgh;
			// TH is a power of two, so 9 means 512 rows. The region is extended if the draw
			// reaches lower.
			int32_t y1 = std::max(y + (1 << src->m_TEX0.TH), m_draw_rect.bottom);
			if (l.shuffle)
			{
				y /= 2;
				y1 /= 2;
			}
			src->m_region.SetX(x, x + (1 << src->m_TEX0.TW));
			src->m_region.SetY(y, y1);

			if (rt->m_dirty.empty())
			{
				// The source now samples the target, so the drawn area is marked for loading.
				// Without a dirty area the pixels that were in local memory would not reach the
				// new texture.
				rt->AddDirtyRect(m_draw_rect, key.PSM, key.TBW, GSUtil::GetChannelMask(rt->m_TEX0.PSM),
					LookupPSMRow(key.PSM).transferBpp >= 16);
			}
		}
	}
	return DrawPhaseResult::Continue;
}
