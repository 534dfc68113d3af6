// The hardware draw before any target is looked up: which buffers the draw really writes, the alpha
// test resolved ahead where it can be, the draw rectangle, what of the old buffer contents matters,
// clears handled without a draw, and the texture levels, texel range and texture-shuffle guess.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Narrows a draw down before any target lookup, rewriting m_working_regs and gathering its
// findings in DrawWork. DrawMasksAndRect settles the write masks and rectangle,
// DrawKeepFlagsAndClears uses them to decide which old contents matter and to handle clears, and
// DrawTextureLevels runs last, for textured draws only. The order matters because the keep flags
// rest on no_colour, depth_tested, clear_class and the coverage value left by the first phase.
// Return stops the draw at once, while End also has Draw() restore the context offsets.
const GSLocalMemory::PSMInfo& PhasePSMRow(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63];
}

// Whether alpha 128 passes the test `atst` against `aref`.
bool AlphaPasses128(uint32_t atst, uint32_t aref)
{
	constexpr uint32_t a = 128;
	switch (atst)
	{
		case ATST_ALWAYS:
			return true;
		case ATST_LESS:
			return a < aref;
		case ATST_LEQUAL:
			return a <= aref;
		case ATST_EQUAL:
			return a == aref;
		case ATST_GEQUAL:
			return a >= aref;
		case ATST_GREATER:
			return a > aref;
		case ATST_NOTEQUAL:
			return a != aref;
		// ATST_NEVER ends up here and fails.
		default:
			return false;
	}
}

// The blend's result does not depend on the source colour: (0 - 0) * C + 0, or (A - B) * 0 + 0.
bool BlendIgnoresSource(const GIFRegALPHA& ALPHA)
{
	return (ALPHA.A == 2 && ALPHA.B == 2 && ALPHA.D == 2) || (ALPHA.C == 2 && ALPHA.FIX == 0 && ALPHA.D == 2);
}

// A1B5G5R5 in the low 16 bits as a 32-bit colour: red to bits 3-7, green 11-15, blue 19-23, alpha 31.
uint32_t Expand16To32(uint32_t x)
{
	// The low three bits of each channel stay zero: 0x7C1F becomes 0x00F800F8.
	return ((x & 0x1Fu) << 3) | (((x >> 5) & 0x1Fu) << 11) | (((x >> 10) & 0x1Fu) << 19) | ((x & 0x8000u) << 16);
}

// A 16-bit value written twice into a 32-bit word whose two low bytes differ.
bool IsRepeated16BitPattern(uint32_t x)
{
	// 0x12341234 qualifies. 0x80808080 does not, being just as likely a plain 32-bit value, and
	// neither does 0, so callers must test for zero separately.
	return (x >> 16) == (x & 0xFFFFu) && (x & 0xFFu) != ((x >> 8) & 0xFFu);
}

// Rounds up for non-negative a, so 449 lines in pages of 32 make 15 rows. A divisor of zero or
// less gives 0 instead of a division fault.
int32_t CeilDivPhase(int32_t a, int32_t b)
{
	return (b <= 0) ? 0 : (a + b - 1) / b;
}
} // namespace

// --- Write masks, alpha pre-test and draw rectangle ----------------------------------------------

GSRendererHW::DrawPhaseResult GSRendererHW::DrawMasksAndRect(DrawWork& w)
{
	WorkingRegs& R = m_working_regs;
	GIFRegTEST& TEST = R.TEST;

	uint32_t fm = static_cast<uint32_t>(R.FRAME.FBMSK);
	// All ones means that depth is not written. Writing needs ZMSK clear and ZTE set, and when the
	// alpha test never passes, only AFAIL_ZB_ONLY still lets depth through.
	uint32_t zm = 0xFFFFFFFFu;
	if (!R.ZBUF.ZMSK && TEST.ZTE)
	{
		zm = 0;
		if (TEST.ATE && TEST.ATST == ATST_NEVER)
			zm = (TEST.AFAIL == AFAIL_ZB_ONLY) ? 0 : 0xFFFFFFFFu;
	}

	if (m_prim->TME && PhasePSMRow(R.TEX0.PSM).paletteSize != 0)
	{
		m_clut.Read32(R.TEX0, R.TEXA);
		// A palette taken from a target on the GPU may hold any alpha.
		if (m_clut.GetGPUTexture())
			CalcAlphaMinMax(0, 255);
	}

	// A true result means the test is settled, so it is switched off for the rest of the draw.
	// This has to happen before fm and zm go back into the registers below.
	if (TEST.ATE)
		TEST.ATE = !TryAlphaTest(fm, zm);

	// Coverage alpha the device cannot give: every pixel's alpha counts as 128.
	if (TEST.ATE && IsUnsupportedCoverageAlpha() && TEST.ATST >= ATST_LESS)
	{
		// For example, GEQUAL against 128 passes everywhere and the test is dropped, while GREATER
		// against 128 fails everywhere and becomes NEVER, leaving AFAIL to decide what is written.
		if (AlphaPasses128(TEST.ATST, TEST.AREF))
		{
			TEST.ATE = 0;
			TEST.ATST = 0;
		}
		else
		{
			TEST.ATST = ATST_NEVER;
		}
	}

	R.FRAME.FBMSK = fm;
	// The register holds a single flag, so any masked depth bit sets it; the full mask lives on in
	// w.depth_mask.
	R.ZBUF.ZMSK = zm != 0;
	w.frame_mask = fm;
	w.depth_mask = zm;
	w.pixel_mask = PhasePSMRow(R.FRAME.PSM).colorMask;

	// Colour written at all?
	bool no_colour = false;
	// With a destination-alpha test none of these shortcuts is tried and colour counts as written.
	if (!TEST.DATE)
	{
		const uint32_t written = w.pixel_mask & ~fm;
		const GIFRegALPHA& ALPHA = m_context->ALPHA;
		if (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL == AFAIL_ZB_ONLY)
			no_colour = true;
		else if (written == 0)
			no_colour = true;
		else if (written < 0x1000000u && m_prim->ABE && ALPHA.D == 1)
		{
			// With PABE the pixels whose source alpha has bit 7 clear take the source colour.
			if ((m_draw_env.PABE.PABE || (ALPHA.A != ALPHA.B && ALPHA.C == 0)) && !m_vt.m_alpha.valid)
				CalcAlphaMinMax(0, 500);
			// Here the blend is (A - B) * C plus the frame's own colour. It changes nothing when A
			// equals B, when C is a FIX of 0, or when the highest source alpha is 0, and such a
			// draw counts as writing no colour.
			if (m_draw_env.PABE.PABE && m_vt.m_alpha.min < 128)
				no_colour = false;
			else if (ALPHA.A == ALPHA.B || ALPHA.C == 3)
				no_colour = true;
			else if (ALPHA.C == 2)
				no_colour = ALPHA.FIX == 0;
			else if (ALPHA.C == 0)
				no_colour = m_vt.m_alpha.max == 0;
		}
	}

	const bool trivial = DepthTestAlwaysPasses();
	// Recorded before ZTST may be overwritten with ALWAYS, because the next phase still needs to
	// know whether depth could reject pixels.
	w.depth_tested = !trivial;
	// Depth can be left out only if it is not written and its test either rejects nothing or has
	// no colour to guard. A masked depth buffer with a GEQUAL test over written colour stays in
	// use.
	const bool no_depth = zm != 0 && (trivial || no_colour);
	if (no_depth || trivial)
		TEST.ZTST = ZTST_ALWAYS;
	w.no_colour = no_colour;
	w.no_depth = no_depth;
	if (no_colour && no_depth)
		return DrawPhaseResult::Return;
	if (!no_colour)
		ResolvePendingColorClip(fm);

	// Draw rectangle: the trace's bounds, nudged and rounded (ties to even), at least one pixel.
	auto round_edge = [](float f) { return static_cast<int32_t>(std::nearbyintf(f + 0.4f)); };
	// 10.0 rounds to 10 and 10.25 to 11, so an edge moves up a pixel once its fraction passes
	// roughly 0.1.
	GSRect r{round_edge(m_vt.m_min.p[0]), round_edge(m_vt.m_min.p[1]), round_edge(m_vt.m_max.p[0]),
		round_edge(m_vt.m_max.p[1])};
	if (r.right == r.left)
		r.right++;
	if (r.bottom == r.top)
		r.bottom++;
	// The unclipped rectangle is kept apart, as m_draw_rect is cut to the scissor next.
	m_draw_rect_original = r;
	const int32_t* sc = m_context->scissor.ex;
	m_draw_rect = Intersect(r, GSRect{sc[0], sc[1], sc[2], sc[3]});
	if (m_draw_rect.left >= m_draw_rect.right || m_draw_rect.top >= m_draw_rect.bottom)
		return DrawPhaseResult::Return;

	if (!m_prim->TME)
	{
		m_draw_textured = false;
	}
	else
	{
		// Bits that a 16-bit frame cannot store count as masked. If these and fm together cover
		// all 32 bits, no colour bit is written and the blend shortcut below does not apply.
		const uint32_t always_kept = (PhasePSMRow(R.FRAME.PSM).bpp == 16) ? 0xFF070707u : 0xFF000000u;
		const bool alpha_tested = TEST.ATE && TEST.ATST >= ATST_LESS;
		// A blend that makes no use of the source still leaves the texture needed when PABE keeps
		// some pixels unblended (source alpha below 128): they take the source colour.
		bool pabe_unblended = false;
		if (m_draw_env.PABE.PABE)
		{
			CalcAlphaMinMax(0, 255);
			pabe_unblended = m_vt.m_alpha.min < 128;
		}
		// When the blend ignores the source colour, only the texture's alpha can still matter, and
		// with TCC clear it supplies none, so the texture is dropped. When no colour is written,
		// the texture is needed only to feed the alpha test.
		if (m_prim->ABE && (always_kept | fm) != 0xFFFFFFFFu && BlendIgnoresSource(m_context->ALPHA) && !pabe_unblended)
			m_draw_textured = R.TEX0.TCC ? (no_colour ? alpha_tested : true) : false;
		else
			m_draw_textured = no_colour ? alpha_tested : true;
	}

	const bool textured_sprite = m_draw_textured && m_prim->TME && m_vt.m_prim_class == GS_SPRITE_CLASS;
	// When the software path takes the draw, the work is done and nothing is left for the GPU.
	if (CanUseSoftwarePrimitivePath(no_colour, no_depth, textured_sprite) && m_software_primitive_hook &&
		m_software_primitive_hook(*this, true, true))
	{
		return DrawPhaseResult::Return;
	}

	w.clear_class = ClassifyClearDraw();
	if (w.clear_class != 0 && !GetOptions().UserHacks_Disable_Safe_Features)
	{
		// The detectors run in turn and stop at the first that recognises the clear, so their
		// order decides which one handles a draw that fits several.
		if (!DetectInterleavedFrameDepthClear(w.no_colour, w.no_depth) &&
			!DetectSplitFrameDepthClear(w.no_colour, w.no_depth))
		{
			DetectSameBaseClear(w.no_colour, w.no_depth, w.pixel_mask);
		}
	}

	// The next phase and the device call both compare this result with 3, so it must be fresh for
	// each draw that continues.
	CalculatePrimitiveCoversWithoutGaps();
	return DrawPhaseResult::Continue;
}

// Copies a pending colour-clip texture back into the frame it belongs to, once a draw moves to
// another frame or samples that frame. While drawing stays on the same frame without reading it,
// the texture remains pending.
void GSRendererHW::ResolvePendingColorClip(uint32_t frame_mask)
{
	if (!g_render_device || !m_texture_cache)
		return;
	GSTexture* colclip = g_render_device->GetColorClipTexture();
	if (!colclip)
		return;

	// The frame and area in m_draw_config still belong to the pending texture at this point, since
	// this draw's own configuration is started only after the lookups.
	const GIFRegFRAME& cf = m_draw_config.colclip_frame;
	const bool other_frame = cf.FBP != m_working_regs.FRAME.FBP;
	const bool reads_it = m_prim->TME && cf.FBP * 32 == m_working_regs.TEX0.TBP0;
	if (!other_frame && !reads_it)
		return;

	GIFRegTEX0 TEX0{};
	TEX0.TBP0 = cf.FBP * 32;
	TEX0.TBW = cf.FBW;
	TEX0.PSM = cf.PSM;
	GSTextureCache::Target* rt = m_texture_cache->LookupTarget(TEX0, GSSize{1, 1}, GetTextureScaleFactor(), 0, true,
		frame_mask, false, true, true, GSRect{0, 0, 1, 1}, true, false, false, nullptr, nullptr, -1);
	// Without a target to receive it, the clip texture stays set and can be tried again by a later
	// draw.
	if (!rt || !rt->m_texture)
	{
		Console::VerboseWarning("HW: Error resolving colclip texture for pre-draw resolve");
		return;
	}

	const GSRect& area = m_draw_config.colclip_update_area;
	// The source rectangle is in fractions of the texture and the destination in pixels. The lower
	// bound of 1 keeps the divisions below from dividing by zero.
	const float w = static_cast<float>(std::max(colclip->GetSize().width, 1));
	const float h = static_cast<float>(std::max(colclip->GetSize().height, 1));
	const GSRectF src{static_cast<float>(area.left) / w, static_cast<float>(area.top) / h,
		static_cast<float>(area.right) / w, static_cast<float>(area.bottom) / h};
	const GSRectF dst{static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(area.right),
		static_cast<float>(area.bottom)};
	g_render_device->StretchRectRegion(colclip, src, rt->m_texture, dst, GSConvert::Make(ShaderConvert::COLCLIP_RESOLVE),
		false);
	// Unset once copied, so that the next draw does not resolve it a second time.
	g_render_device->SetColorClipTexture(nullptr);
}

// --- Keep flags, clears and frame reshaping before lookup ----------------------------------------

GSRendererHW::DrawPhaseResult GSRendererHW::DrawKeepFlagsAndClears(DrawWork& w)
{
	const KorvuConfig::GSOptions& options = GetOptions();
	WorkingRegs& R = m_working_regs;
	const GIFRegTEST& TEST = R.TEST;

	// What of the old depth matters, and whether the old colour does by coverage alone.
	const bool full = m_primitive_covers_without_gaps == 3 && !(m_active_env->SCANMSK.MSK & 2) &&
					  !(TEST.ATE && TEST.AFAIL != AFAIL_FB_ONLY) && !TEST.DATE && !w.depth_tested;
	// "full" means that every pixel of the rectangle gets replaced: covered without gaps, no lines
	// skipped by SCANMSK, and no alpha, destination-alpha or depth test that could spare one.
	// Anything less lets old pixels show through, so both buffers must keep their contents.
	bool colour_base;
	if (!full)
	{
		colour_base = true;
		w.keep_depth = true;
	}
	else if (w.no_depth)
	{
		colour_base = false;
		w.keep_depth = false;
	}
	else if ((TEST.ZTE && TEST.ZTST == ZTST_NEVER) ||
			 (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY))
	{
		colour_base = false;
		w.keep_depth = true;
	}
	else
	{
		colour_base = false;
		// Even a full draw replaces the old depth only when depth is written without an alpha test
		// in the way.
		w.keep_depth = !(TEST.ZTE && !TEST.ATE && !R.ZBUF.ZMSK);
	}

	// FBP counts pages of 32 blocks, while TBP0 counts blocks. A texture base inside the blocks
	// this draw covers means the draw samples its own frame, whose old contents then have to
	// survive.
	const uint32_t fbp_block = R.FRAME.FBP * 32;
	w.texture_in_frame = m_draw_textured && R.TEX0.TBP0 >= fbp_block &&
						 R.TEX0.TBP0 < GSLocalMemory::GetEndBlockAddress(fbp_block, R.FRAME.FBW, R.FRAME.PSM, m_draw_rect);

	if (w.no_colour)
	{
		w.keep_colour = false;
		w.keep_alpha = false;
	}
	else
	{
		const GIFRegALPHA& ALPHA = m_context->ALPHA;
		const bool reads_cd = (ALPHA.A == 1 || ALPHA.B == 1 || ALPHA.D == 1) && !BlendIgnoresSource(ALPHA);
		// A blend that reads the frame's colour needs it outright. Otherwise it is needed for
		// uncovered pixels, for sampling the frame, or for colour bits that FBMSK protects.
		if (m_prim->ABE && !IsOpaque() && reads_cd)
			w.keep_colour = true;
		else
			w.keep_colour = colour_base || w.texture_in_frame || (w.pixel_mask & w.frame_mask & 0x00FFFFFFu) != 0;

		// A value above 0x00FFFFFF means that at least one alpha bit is masked and keeps its old
		// value; a frame mask of 0xFF000000 on a 32-bit frame is such a case. Selector C 1 blends
		// by the frame's alpha and so needs it too.
		w.keep_alpha = (m_prim->ABE && ALPHA.C == 1) || (w.pixel_mask & w.frame_mask) > 0x00FFFFFFu ||
					   (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL == AFAIL_RGB_ONLY && R.FRAME.PSM == PSMCT32) ||
					   colour_base || (w.texture_in_frame && PhasePSMRow(R.TEX0.PSM).transferBpp != 24);
	}
	w.keep_any = w.keep_colour || w.keep_alpha;
	w.preload = options.preload_frame_with_gs_data;

	if (options.UserHacks_CPUCLUTRender != 0 || options.UserHacks_GPUTargetCLUTMode != 0)
	{
		const int clut_draw = (options.UserHacks_CPUCLUTRender == 2) ? (IsCLUTUpdateDrawForCPU() ? 1 : 0) :
																		IsCLUTUpdateDraw();
		m_clut.ClearDrawInvalidity();
		if (clut_draw == 1 && options.UserHacks_CPUCLUTRender != 0 && m_software_primitive_hook &&
			m_software_primitive_hook(*this, true, true))
		{
			return DrawPhaseResult::Return;
		}
		// A draw that prepares a palette gets the old contents loaded wherever any of them matter,
		// whatever the preload option says.
		if (clut_draw != 0)
			w.preload |= w.keep_any;
	}

	if (!m_cs_running && fbp_block == R.TEX0.TBP0 && TestChannelShuffle())
	{
		m_cs_running = true;
		// Taken from m_context because the mask in the working registers has already been
		// rewritten by the first phase.
		m_cs_fbmsk = static_cast<uint32_t>(m_context->FRAME.FBMSK);
	}
	else if (m_split_clear_pages != 0)
	{
		// A split clear in progress either absorbs this draw or has to be finished before the draw
		// goes on.
		if (ContinueSplitClear())
			return DrawPhaseResult::Return;
		FinishSplitClear();
	}

	m_temp_z_active = false;
	FinishSplitShuffle();

	if (w.clear_class == 0 || options.UserHacks_Disable_Safe_Features)
		return DrawPhaseResult::Continue;

	if (StartSplitClear())
		return DrawPhaseResult::End;

	w.tall = m_draw_rect.bottom >= 1024;
	const int32_t pgw = PageWidth(R.FRAME.PSM);
	const int32_t pgh = PageHeight(R.FRAME.PSM);
	const GSDrawingContext& live = m_env.CTXT[m_env.PRIM.CTXT & 1];

	GIFRegFRAME guessed = R.FRAME;
	if (w.tall && R.FRAME.FBW <= 1 && GuessFrameWidth(guessed, false))
	{
		// A tall one-page-wide clear of what is really a wider frame: reshape it to page columns.
		SetWorkingFrame(guessed.FBP * 32, guessed.FBW, guessed.PSM);
		w.tall = false;
		// The page count is kept and only its layout changes. A bottom of 2048 with 32-line pages
		// is 64 pages; at a guessed width of 8 that makes 8 page rows, or 512 by 256 pixels.
		const int32_t rows = CeilDivPhase(m_draw_rect.bottom, pgh);
		const int32_t fbw = std::max<int32_t>(static_cast<int32_t>(R.FRAME.FBW), 1);
		const GSRect r{0, 0, fbw * pgw, (rows / fbw) * pgh};
		ReplaceWithSprite(r, r, 1, 1, r);
	}
	else if (live.FRAME.FBW > R.FRAME.FBW && live.FRAME.FBP == R.FRAME.FBP && live.FRAME.PSM == R.FRAME.PSM)
	{
		// The pages must be counted with the old width, before SetWorkingFrame replaces it. FBW 2
		// and a bottom of 1024 make 64 pages, which at the live width of 8 become 8 rows.
		const int32_t rows = CeilDivPhase(m_draw_rect.bottom, pgh) * static_cast<int32_t>(R.FRAME.FBW);
		SetWorkingFrame(R.FRAME.FBP * 32, live.FRAME.FBW, R.FRAME.PSM);
		const int32_t fbw = std::max<int32_t>(static_cast<int32_t>(R.FRAME.FBW), 1);
		const GSRect r{0, 0, static_cast<int32_t>(R.FRAME.FBW) * pgw, (rows / fbw) * pgh};
		ReplaceWithSprite(r, r, 1, 1, r);
	}

	// A 32-bit clear of what is really a 16-bit buffer: clear it as 16-bit.
	if (!(m_context->FRAME.PSM & 2) && m_index_buffer->tail >= 2)
	{
		// Picks the last vertex of the first primitive: the third for a triangle, otherwise the
		// second. The reference points into the queue, so writing the colour below alters the draw
		// itself.
		const uint32_t which = (m_vt.m_prim_class == GS_TRIANGLE_CLASS && m_index_buffer->tail >= 3) ? 2 : 1;
		GSVertex& vc = m_vertex_queue->buffer[m_index_buffer->buffer[which]];
		const uint32_t colour = vc.ST_RGBA_Q[2];
		const uint32_t mask = static_cast<uint32_t>(R.FRAME.FBMSK);

		const GSTextureCache::Target* exact =
			m_texture_cache ? m_texture_cache->GetExactTarget(fbp_block, R.FRAME.FBW, 0, fbp_block + 1) : nullptr;
		const GSPCRTCSize display = m_pcrtc.GetResolution(options);
		// Signs of a 16-bit buffer: a 16-bit target already sits at this base, or there is none
		// and the frame is at most half the display's width, or the cleared area is at most half
		// its height.
		const bool candidate = (exact && PhasePSMRow(exact->m_TEX0.PSM).bpp == 16) ||
							   (!exact && static_cast<int32_t>(R.FRAME.FBW) * 64 <= display.width / 2) ||
							   m_draw_rect.Height() <= display.height / 2;
		// Colour and mask must each be zero or a repeated 16-bit value, but not both zero, since
		// such a clear gives the same bytes in either format.
		const bool pattern = (colour != 0 || mask != 0) && (colour == 0 || IsRepeated16BitPattern(colour)) &&
							 (mask == 0 || IsRepeated16BitPattern(mask));
		if (candidate && pattern)
		{
			// One 32-bit pixel holds two 16-bit ones, so the area has to double. It grows sideways
			// if the live frame is twice as wide and otherwise downwards, as from 640 by 224 to
			// 640 by 448.
			uint32_t fbw = R.FRAME.FBW;
			if (live.FRAME.FBW == 2 * fbw)
			{
				fbw = (2 * fbw) & 0x3E;
				m_draw_rect.right *= 2;
			}
			else
			{
				m_draw_rect.bottom *= 2;
			}
			// The low half stands for both, as they are equal: 0x12341234 yields 0x1234, which
			// expands to 0x002088A0.
			const uint32_t c32 = Expand16To32(colour & 0xFFFFu);
			vc.ST_RGBA_Q[2] = c32;
			m_vertex_queue->buffer[1].ST_RGBA_Q[2] = c32;
			R.TEXA.TA0 = 0;
			R.TEXA.AEM = 0;
			R.TEXA.TA1 = 0x80;
			SetWorkingFrame(fbp_block, fbw, PSMCT16);
			R.FRAME.FBMSK = Expand16To32(mask & 0xFFFFu);
			// The masks in w were taken from the 32-bit frame and must follow the change of
			// format, because the keep and skip decisions below read them.
			w.frame_mask = static_cast<uint32_t>(R.FRAME.FBMSK);
			w.pixel_mask = PhasePSMRow(PSMCT16).colorMask;
			const GSRect r = m_draw_rect;
			ReplaceWithSprite(r, r, r.Width(), r.Height(), r);
		}
	}

	// Clears of whole page rows go straight into local memory.
	const int32_t rem = (pgh > 0) ? m_draw_rect.bottom % pgh : 0;
	// A bottom one line short of a page row counts as aligned too: with 32-line pages both 447 and
	// 448 pass.
	const bool page_aligned = rem == 0 || rem == pgh - 1;
	// A buffer qualifies only if the clear value is zero and none of its old contents has to
	// survive.
	const bool colour_page_clear = page_aligned && !w.keep_any && GetClearColour() == 0;
	const bool depth_page_clear = page_aligned && !w.keep_depth && m_vertex_queue->buffer[1].Z == 0;
	if (colour_page_clear || depth_page_clear || w.tall)
	{
		const uint32_t zbp_block = R.ZBUF.ZBP * 32;
		uint32_t colour_end = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp_block, R.FRAME.FBW, R.FRAME.PSM, m_draw_rect);
		const uint32_t depth_end = GSLocalMemory::GetUnwrappedEndBlockAddress(zbp_block, R.FRAME.FBW, R.ZBUF.PSM, m_draw_rect);
		// When depth starts right after the colour area and moves the same number of bits per
		// pixel, the colour range is extended to the end of depth so that one range spans both.
		if (!w.no_depth && colour_end + 1 == zbp_block &&
			PhasePSMRow(R.FRAME.PSM).transferBpp == PhasePSMRow(R.ZBUF.PSM).transferBpp)
		{
			colour_end = depth_end;
		}

		// Partial means that an existing target has valid pixels outside the rectangle. The
		// local-memory clear is then passed over and the draw goes on as usual.
		bool colour_partial = false;
		bool depth_partial = false;
		if (m_texture_cache)
		{
			if (!w.no_colour && !w.tall)
			{
				const GSTextureCache::Target* t = m_texture_cache->GetExactTarget(fbp_block, R.FRAME.FBW, 0, colour_end);
				colour_partial = t && !Contains(m_draw_rect, t->m_valid);
			}
			if (!w.no_depth && !w.tall)
			{
				const GSTextureCache::Target* t = m_texture_cache->GetExactTarget(zbp_block, R.FRAME.FBW, 1, depth_end);
				depth_partial = t && !Contains(m_draw_rect, t->m_valid);
			}
			if (m_texture_cache->GetTemporaryZ())
			{
				const uint32_t temp_base = m_texture_cache->GetTemporaryZInfo().ZBP;
				// The temporary depth copy goes stale as soon as this draw writes to its base
				// address, either as colour or as depth.
				if ((static_cast<uint32_t>(R.FRAME.FBMSK) != 0xFFFFFFFFu && temp_base == fbp_block) ||
					(!R.ZBUF.ZMSK && temp_base == zbp_block))
				{
					m_texture_cache->InvalidateTemporaryZ();
				}
			}
		}

		if (!colour_partial && !depth_partial &&
			ClearInLocalMemory(w.no_colour, w.keep_any, page_aligned && !w.keep_any, colour_end, w.no_depth,
				w.keep_depth, page_aligned && !w.keep_depth, depth_end))
		{
			if (!w.tall && m_texture_cache)
			{
				const GSSize size = GetValidSize(nullptr, false);
				if (colour_page_clear && !w.no_colour)
					m_texture_cache->GetTargetHeight(fbp_block, R.FRAME.FBW, R.FRAME.PSM, size.width, size.height, true);
				if (depth_page_clear && !w.no_depth)
					m_texture_cache->GetTargetHeight(zbp_block, R.FRAME.FBW, R.ZBUF.PSM, size.width, size.height, true);
			}
			// Only page-aligned clears to zero drop out of the GPU draw. A tall clear that does
			// not qualify is written to local memory and still drawn.
			w.no_colour |= colour_page_clear;
			w.no_depth |= depth_page_clear;
			if (w.no_colour && w.no_depth)
				return DrawPhaseResult::End;
		}
	}

	// A clear of buffers the next draw no longer uses: nothing will read them from the GPU soon.
	if ((!w.no_colour && R.FRAME.FBP != live.FRAME.FBP) || (!w.no_depth && R.ZBUF.ZBP != live.ZBUF.ZBP))
	{
		const uint32_t fbmsk = static_cast<uint32_t>(R.FRAME.FBMSK);
		const bool changes = DrawChangesFrame();
		// Colour is written to memory here only if no bit of the format is masked and the draw is
		// opaque and changes the frame. The next test also admits a 32-bit frame with just its
		// alpha masked.
		bool skip_colour = !((fbmsk & w.pixel_mask) == 0 && IsOpaque() && changes);
		if (R.FRAME.PSM == PSMCT32 && fbmsk == 0xFF000000u && !w.no_colour)
			skip_colour = !(IsOpaque() && changes);
		const bool skip_depth = R.ZBUF.ZMSK || w.no_depth;
		// The result is not used and no flag changes, so the GPU draw still follows.
		ClearInLocalMemory(skip_colour, false, false, 0, skip_depth, false, false, 0);
	}
	return DrawPhaseResult::Continue;
}

// --- Texture level, texel range and texture-shuffle recognition -----------------------------------

void GSRendererHW::DrawTextureLevels(DrawWork& w)
{
	WorkingRegs& R = m_working_regs;
	m_tex_lod_range = {0, 0};
	w.level_TEX0 = R.TEX0;
	w.level_CLAMP = R.CLAMP;
	w.level_range = {0, 0};

	int32_t first = 0;
	if (IsMipMapActive())
	{
		const GIFRegTEX1& TEX1 = m_context->TEX1;
		// Level 6 is the last one, so an MXL of 7 is held to it.
		const int32_t top = (TEX1.MXL == 7) ? 6 : static_cast<int32_t>(TEX1.MXL);
		const float lod_min = m_vt.m_lod[0];
		const float lod_max = m_vt.m_lod[1];
		int32_t last;
		if (m_prim->FST || TEX1.LCM || ClampToInt32(lod_min) >= top)
		{
			// A constant level of detail K / 16. A filter blending two levels needs both levels
			// around it; otherwise the nearest level is the only one sampled.
			const int32_t k = static_cast<int32_t>(TEX1.K);
			if (ClampToInt32(lod_min) >= top)
			{
				first = top;
				last = top;
			}
			else if (TEX1.MMIN & 1)
			{
				// With K 24, a level of 1.5, blending needs levels 1 and 2, while the
				// nearest-level branch below gives (24 + 8) >> 4 = 2. A negative K ends at level
				// 0.
				first = std::max<int32_t>(k >> 4, 0);
				last = std::max<int32_t>((k + 15) >> 4, 0);
			}
			else
			{
				first = std::max<int32_t>((k + 8) >> 4, 0);
				last = first;
			}
		}
		else if (TEX1.MMIN & 1)
		{
			first = std::max(ClampToInt32(std::floor(lod_min)), 0);
			last = std::max(ClampToInt32(std::ceil(lod_max)), 0);
		}
		else
		{
			// The nearest level is rounded with a bias of 1/16, so 0.45 already selects level 1.
			// The extra 0.01 applies only when the range reaches past the next whole level.
			const float e = (lod_max > std::ceil(lod_min)) ? 0.01f : 0.0f;
			first = std::max(ClampToInt32(std::round(lod_min + 0.0625f + e)), 0);
			last = std::max(ClampToInt32(std::ceil(lod_max)), 0);
		}
		first = std::min(first, top);
		last = std::min(last, top);
		m_tex_lod_range = {first, last};

		// The source starts at the first level sampled: its base, width and size.
		if (first != 0)
			w.level_TEX0 = GetTex0Layer(static_cast<uint32_t>(first));
		// With hardware mipmapping the range runs on to the top level, even past the last one
		// sampled; otherwise it holds just the first.
		w.level_range = {first, GetOptions().hw_mipmap ? top : first};
		// The region bounds shrink with the texture: 1023 at level 0 is 511 at level 1.
		w.level_CLAMP.MINU = R.CLAMP.MINU >> first;
		w.level_CLAMP.MAXU = R.CLAMP.MAXU >> first;
		w.level_CLAMP.MINV = R.CLAMP.MINV >> first;
		w.level_CLAMP.MAXV = R.CLAMP.MAXV >> first;
		for (int32_t i = 0; i < first; i++)
		{
			for (int j = 0; j < 2; j++)
			{
				// The vertex trace itself is rescaled, so everything that reads its texel bounds
				// later in the draw works in texels of the first sampled level.
				m_vt.m_min.t[j] *= 0.5f;
				m_vt.m_max.t[j] *= 0.5f;
			}
		}
	}

	const bool linear = m_vt.m_filter.linear;
	// Needs the rescaled bounds from above, and is taken before the region estimate below changes
	// level_CLAMP, so the estimate does not affect this range.
	w.texel_range = GetTextureMinMax(w.level_TEX0, w.level_CLAMP, linear, false);

	GIFRegCLAMP& C = w.level_CLAMP;
	if (GetOptions().UserHacks_EstimateTextureRegion &&
		(m_prim->FST || (C.WMS == CLAMP_CLAMP && C.WMT == CLAMP_CLAMP)) && w.level_TEX0.TW > 8 &&
		w.level_TEX0.TH > 8 && C.WMS < CLAMP_REGION_CLAMP && C.WMT < CLAMP_REGION_CLAMP && m_vt.m_max.t[0] < 512.0f &&
		m_vt.m_max.t[1] < 512.0f)
	{
		// Linear filtering reaches half a texel further. At level 0 a largest coordinate of 255.5
		// gives an upper bound of 256.
		const float o = linear ? 0.5f : 0.0f;
		C.WMS = CLAMP_REGION_CLAMP;
		C.WMT = CLAMP_REGION_CLAMP;
		C.MINU = 0;
		C.MINV = 0;
		C.MAXU = static_cast<uint32_t>(ClampToInt32(m_vt.m_max.t[0] + o) >> first);
		C.MAXV = static_cast<uint32_t>(ClampToInt32(m_vt.m_max.t[1] + o) >> first);
	}

	w.texture_shuffle = false;
	const GIFRegTEX0& TEX0 = R.TEX0;
	const GIFRegFRAME& FRAME = R.FRAME;
	const uint32_t aligned = GSLocalMemory::GetPageAlignedMask(TEX0.PSM, m_draw_rect);
	const uint32_t tail = m_index_buffer->tail;
	const bool sprites = m_vt.m_prim_class == GS_SPRITE_CLASS;
	// Being a multiple of 6 and at least 7 means 12 indices or more, so a single quad is not
	// enough.
	const bool quads = m_vt.m_prim_class == GS_TRIANGLE_CLASS && tail % 6 == 0 && tail >= 7 && TrianglesAreQuads(true);
	// A shuffle copies 16-bit halves between pages without writing depth. Any draw that fails one
	// of these conditions leaves with texture_shuffle false.
	if (!(aligned & 0xF0F0) || w.no_colour || !R.ZBUF.ZMSK || PhasePSMRow(FRAME.PSM).bpp != 16 ||
		PhasePSMRow(TEX0.PSM).transferBpp > 16 || !(sprites || quads) || m_vertex_queue->tail < 2)
	{
		return;
	}

	const GSVertex* v = m_vertex_queue->buffer;
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const bool fst = m_prim->FST;
	const float tw = static_cast<float>(1 << TEX0.TW);
	const GIFRegCLAMP& SC = R.CLAMP;

	bool run_second = true;
	if (PhasePSMRow(TEX0.PSM).bpp == 16 &&
		(tail >= 2 * TEX0.TBW || TEX0.TBP0 == FRAME.FBP * 32 || SC.WMS >= CLAMP_REGION_CLAMP || SC.WMT >= CLAMP_REGION_CLAMP))
	{
		// Vertex positions are in sixteenths of a pixel, so adding 8 before the shift rounds to
		// the nearest pixel.
		const int32_t px = std::clamp((static_cast<int32_t>(v[0].X) - ofx + 8) >> 4, 0, 2048);
		int32_t tx0, tx1;
		if (fst)
		{
			const bool first_larger = v[0].U > v[1].U;
			// The smaller coordinate is cut down and the larger pushed up, so a span drawn right
			// to left measures the same as one drawn left to right.
			tx0 = first_larger ? (v[0].U + 9) >> 4 : v[0].U >> 4;
			tx1 = first_larger ? v[1].U >> 4 : (v[1].U + 9) >> 4;
		}
		else
		{
			const float q1 = v[1].Q;
			// Both ends are divided by the second vertex's Q, the one that counts for a sprite.
			const float s0 = tw * v[0].S / q1;
			const float s1 = tw * v[1].S / q1;
			const bool first_larger = s0 > s1;
			tx0 = ClampToInt32(first_larger ? s0 + 0.6f : s0);
			tx1 = ClampToInt32(first_larger ? s1 : s1 + 0.6f);
		}
		tx0 = std::clamp(tx0, 0, 2048);
		tx1 = std::clamp(tx1, 0, 2048);

		// In this mode MINU and MINV act as bit masks. x & (x + 1) is zero for an unbroken run of
		// low ones such as 0x3FF, but not for 0x3F7, whose gap picks out certain columns.
		const bool masked_repeat = SC.WMS == CLAMP_REGION_REPEAT && SC.WMT == CLAMP_REGION_REPEAT && SC.MINU != 0 &&
								   SC.MINV != 0 && ((SC.MINU & (SC.MINU + 1)) != 0 || (SC.MINV & (SC.MINV + 1)) != 0);
		// Position and texel lie 8 apart within a 16-pixel column, so the draw moves one half of a
		// column to the other: 0 with 8, or 16 with 24.
		if (((px ^ tx0) & 0xF) == 8 || masked_repeat)
		{
			w.texture_shuffle = true;
			const int32_t width = std::abs(static_cast<int32_t>(v[1].X) - static_cast<int32_t>(v[0].X) + 9);
			const int32_t texel_width = std::abs(tx1 - tx0);
			// A width in multiples of 8 that matches the texel width to within one settles the
			// matter, and the second check, which could overturn it, is skipped.
			if (((width >> 4) % 8) == 0 && std::abs((width >> 4) - texel_width) < 2)
				run_second = false;
			else if (m_skip_count > 50)
				run_second = false;
		}
	}
	if (!run_second)
		return;

	if (FRAME.FBMSK == 0)
	{
		const uint32_t step = sprites ? 2 : 3;
		// Without a frame mask every primitive has to look like a column copy: equal widths, a
		// multiple of 8, and a shifted position. One that does not fit rejects the whole draw.
		for (uint32_t i = 0; i + 1 < m_vertex_queue->tail; i += step)
		{
			const GSVertex& a = v[i];
			const GSVertex& b = v[i + 1];
			const int32_t pos_width = std::abs(static_cast<int32_t>(b.X) - static_cast<int32_t>(a.X)) >> 4;
			int32_t ta, tb;
			if (fst)
			{
				ta = a.U >> 4;
				tb = b.U >> 4;
			}
			else
			{
				const float qa = sprites ? b.Q : a.Q;
				ta = ClampToInt32(tw * a.S / qa);
				tb = ClampToInt32(tw * b.S / b.Q);
			}
			const int32_t texel_width = std::abs(tb - ta);
			const int32_t pixel_x = (static_cast<int32_t>(a.X) - ofx + 8) / 16;
			if (pos_width != texel_width || (pos_width % 8) != 0 || pixel_x == ta)
			{
				w.texture_shuffle = false;
				return;
			}
		}
	}

	const GSTextureCache::Target* t = nullptr;
	if (m_texture_cache)
	{
		const uint32_t start = FRAME.FBP * 32;
		t = m_texture_cache->FindOverlappingTarget(
			start, GSLocalMemory::GetEndBlockAddress(start, FRAME.FBW, FRAME.PSM, m_draw_rect));
	}
	// An existing target under the frame decides by whether it holds 32-bit data, overriding the
	// guess so far. With no target there, only an unmasked draw counts as a shuffle.
	w.texture_shuffle = t ? t->m_32_bits_fmt : (FRAME.FBMSK == 0);
}
