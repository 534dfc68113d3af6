// Per-game render fixes: the skip counters. Each runs first in the hardware draw with the renderer's
// skip counter; unless it says otherwise it acts only while the counter is 0 and answers true, so
// that the counter decides whether the draw is dropped.

#include "core/GS/Renderers/HW/GSHwHack.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>
#include <cmath>

namespace
{
	using Regs = GSRendererHW::WorkingRegs;

	// FRAME.FBP counts pages while TBP0 counts 256-byte blocks, 32 to a page, so a frame base has
	// to be scaled before it is compared with a texture base: FBP 0x150 becomes block 0x2A00.
	uint32_t FrameBlock(const Regs& R)
	{
		return R.FRAME.FBP * 32;
	}

	// Builds the key for target lookups from base, width and format alone. The other TEX0 fields
	// stay zero, so the result describes a buffer and not a complete texture setup.
	GIFRegTEX0 Descriptor(uint32_t bp, uint32_t bw, uint32_t psm)
	{
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = bp;
		TEX0.TBW = bw;
		TEX0.PSM = psm;
		return TEX0;
	}

	// DECAL with the texture's alpha, and the texture-shuffle fields of the selector as a shuffle
	// across pixel pairs reads them.
	void SetShuffleDecal(GSHWDrawConfig::PSSelector& ps, uint32_t process_ba, uint32_t process_rg, bool rta_correction)
	{
		ps.dst_fmt = 0;
		ps.tfx = TFX_DECAL;
		ps.tcc = 1;
		ps.shuffle = 1;
		ps.shuffle_same = 0;
		ps.real16src = 0;
		ps.process_ba = process_ba;
		ps.process_rg = process_rg;
		ps.shuffle_across = 1;
		ps.write_rg = 0;
		// With correction on, rta_source_correction keeps whatever the draw setup put there; with
		// it off, both flags are cleared so that neither side of the shuffle is rescaled.
		if (rta_correction)
			ps.rta_correction = 1;
		else
		{
			ps.rta_correction = 0;
			ps.rta_source_correction = 0;
		}
	}

	// The rectangle is in unscaled pixels. Callers pass the target's scale separately to
	// BeginHLEHardwareDraw, so it must not be multiplied in here.
	GSRect WholeTarget(const GSTextureCache::Target* t)
	{
		return GSRect{0, 0, t->m_unscaled_size.width, t->m_unscaled_size.height};
	}
} // namespace

bool GSHwHack::GSC_Manhunt2(GSRendererHW& r, int32_t& skip)
{
	const Regs& R = r.m_working_regs;
	if (skip == 0 && r.m_prim->TME && R.FRAME.FBP == 0x1E1 && R.FRAME.PSM == PSMCT32 && R.TEX0.TBP0 == 0x1400 &&
		R.TEX0.PSM == PSMT8)
	{
		// The long count is armed by one matching draw. While it runs, the skip == 0 test keeps
		// later draws from being matched again.
		skip = 640;
	}
	return true;
}

bool GSHwHack::GSC_MidnightClub3(GSRendererHW& r, int32_t& skip)
{
	const Regs& R = r.m_working_regs;
	const uint32_t fb = FrameBlock(R);
	// The lower bound is exclusive and the upper one inclusive: FBP 0xE8 gives 0x1D00 and is left
	// alone, while FBP 0x150 gives 0x2A00 and matches.
	if (skip == 0 && r.m_prim->TME && R.FRAME.PSM == PSMCT32 && fb > 0x1D00 && fb <= 0x2A00 && R.TEX0.PSM == PSMT8H)
		skip = 1;
	return true;
}

bool GSHwHack::GSC_SacredBlaze(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	const Regs& R = r.m_working_regs;
	const uint32_t fb = FrameBlock(R);
	const uint32_t tbp = R.TEX0.TBP0;
	const bool frame_match = fb == 0x2680 || fb == 0x26C0 || fb == 0x2780 || fb == 0x2880 || fb == 0x2A80;
	const bool texture_match = !r.m_prim->TME || tbp == 0 || tbp == 0xE00 || tbp == 0x3E00;
	if (frame_match && R.TEX0.PSM == PSMCT32 && R.FRAME.FBW < 3 && texture_match)
	{
		// The software pass draws the result first, then skip = 1 drops the hardware version of
		// the same draw. The first flag depends on the texture base: 0 and 0xE00 give false,
		// 0x3E00 gives true.
		DrawInSoftware(r, tbp > 0x1000, false);
		skip = 1;
	}
	return true;
}

bool GSHwHack::GSC_GuitarHero(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	const Regs& R = r.m_working_regs;
	if (R.TEX0.TBW < 5 && r.m_prim->TME && R.FRAME.FBW < 5 && !(r.m_context->TEX1.MMIN & 1))
	{
		// ZBUF carries no width of its own; the depth buffer shares the frame's, so FBW supplies
		// the stride here.
		const GSOffset zb = GSLocalMemory::GetOffset(R.ZBUF.ZBP * 32, R.FRAME.FBW, R.ZBUF.PSM);
		// Depth under the draw is zeroed in local memory before the software pass runs. The order
		// matters, because a fill placed after it would wipe any depth that pass writes.
		r.FillLocalMemoryRect(zb, r.m_draw_rect, 0);
		DrawInSoftware(r, R.FRAME.FBP != 0x16E, false);
		skip = 1;
	}
	return true;
}

bool GSHwHack::GSC_SFEX3(GSRendererHW& r, int32_t& skip)
{
	const Regs& R = r.m_working_regs;
	GSVertexQueue& q = *r.m_vertex_queue;
	if (skip == 0 && r.m_prim->TME && R.FRAME.FBP == 0x28 && R.FRAME.PSM == PSMCT16 && R.TEX0.TBP0 == 0xF00 &&
		R.TEX0.PSM == PSMCT16 && q.tail >= 2)
	{
		// The strip of sprites becomes its first sprite, stretched down to the last one's bottom.
		GSVertex* v = q.buffer;
		const GSVertex& last = v[q.tail - 1];
		// Both Y values are raw coordinates that include the window offset. Adding them counts OFY
		// twice, so it is taken out once.
		v[1].Y = static_cast<uint16_t>(v[1].Y + last.Y - static_cast<int32_t>(r.m_context->XYOFFSET.OFY));
		v[1].V = last.V;
		// Vertex queue and index buffer have to shrink together. Two vertices and the indices 0
		// and 1 describe exactly one sprite, and skip stays 0 so that the rewritten draw goes
		// ahead.
		q.head = q.tail = q.next = 2;
		r.m_index_buffer->buffer[0] = 0;
		r.m_index_buffer->buffer[1] = 1;
		r.m_index_buffer->tail = 2;
	}
	return true;
}

// Replaces a long run of small alpha-moving draws with two full-target passes. The first matching
// draw does all the work and arms the counter; the rest of the run is dropped.
bool GSHwHack::GSC_DTGames(GSRendererHW& r, int32_t& skip)
{
	const Regs& R = r.m_working_regs;
	if (skip != 0)
	{
		// The 69 set below is an upper limit. The first draw whose texture is not PSMCT16 ends the
		// run early, so that unrelated draws are not lost when the run is shorter.
		if (R.TEX0.PSM != PSMCT16)
			skip = 0;
		return true;
	}

	const GIFRegTEST& T = R.TEST;
	// The match is a draw that reads its own frame as 16-bit. ATST_NEVER fails every pixel,
	// AFAIL_FB_ONLY still lets the frame be written, and the mask leaves just the top eight bits,
	// the alpha, open.
	if (!r.m_prim->TME || R.FRAME.PSM != PSMCT32 || R.TEX0.PSM != PSMCT16 || R.TEX0.TBP0 != FrameBlock(R) || !T.ATE ||
		T.ATST != ATST_NEVER || T.AFAIL != AFAIL_FB_ONLY || R.FRAME.FBMSK != 0x00FFFFFF)
	{
		return true;
	}

	GSTextureCache::Target* t = LookupTarget(r, Descriptor(R.TEX0.TBP0, R.FRAME.FBW, R.FRAME.PSM), 0);
	if (!t || !t->m_texture)
		return false;

	// Alpha cleared, then the 16-bit alpha bits moved into the 32-bit alpha channel.
	const GSRect whole = WholeTarget(t);
	GSHWDrawConfig& clear = r.BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, nullptr, 1.0f, whole);
	clear.colormask.wrgba = 0x8;
	r.EndHLEHardwareDraw(false);

	GSHWDrawConfig& shuffle = r.BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, t->m_texture, t->m_scale, whole);
	// Only alpha is writable, so the target can be its own source without its colour changing.
	shuffle.colormask.wrgba = 0x8;
	SetShuffleDecal(shuffle.ps, 2, 1, true);
	r.EndHLEHardwareDraw(true);

	// The shuffle can leave any byte value in alpha, so the tracked range is opened to the full 0
	// to 255; a narrower stale range would misinform later decisions based on it.
	t->m_alpha_min = 0;
	t->m_alpha_max = 255;
	skip = 69;
	return true;
}

// The textured tests run in sequence without else, so a later match overrides an earlier one. With
// FBP 0x1FC, PSMCT32 and PSMT8 the count is 3, but if TBP0 is also 0x3D80 it ends as 1.
bool GSHwHack::GSC_TalesOfLegendia(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	const Regs& R = r.m_working_regs;
	const uint32_t fbp = R.FRAME.FBP;
	const uint32_t tbp = R.TEX0.TBP0;
	if (r.m_prim->TME)
	{
		if ((fbp == 0x1FC || fbp == 0x1FD) && R.FRAME.PSM == PSMCT32 && R.TEX0.PSM == PSMT8)
			skip = 3;
		if (fbp == 0x1C0 && R.FRAME.PSM == PSMCT32 && R.TEX0.PSM == PSMZ32)
			skip = 2;
		if (fbp != 0 && R.FRAME.PSM == PSMCT32 && tbp == 0x3D80)
			skip = 1;
		if (fbp == 0xE0 && (tbp == 0x2E80 || tbp == 0x2D80) && R.TEX0.PSM == PSMCT32 && R.FRAME.FBMSK == 0xFF000000)
			skip = 1;
	}
	else if (fbp == 0x150 && tbp == 0x1C00 && R.TEX0.PSM == PSMCT32 && R.FRAME.FBMSK == 0x00FFFFFF)
	{
		skip = 1;
	}
	return true;
}

bool GSHwHack::GSC_TalesofSymphonia(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0 || !r.m_prim->TME)
		return true;
	const Regs& R = r.m_working_regs;
	const uint32_t tbp = R.TEX0.TBP0;
	const uint32_t fbmsk = R.FRAME.FBMSK;
	if (R.FRAME.PSM == PSMCT32 && (tbp == 0x2BC0 || tbp <= 0x200) && (fbmsk == 0x00FFFFFF || fbmsk == 0xFF000000))
		skip = 1;
	// As an unsigned compare this accepts any mask with all eight alpha bits set, whatever its
	// colour bits, unlike the two exact masks tested above.
	if ((tbp == 0x1180 || tbp == 0x2300 || tbp == 0x1A40) && fbmsk >= 0xFF000000)
		skip = 1;
	return true;
}

bool GSHwHack::GSC_UrbanReign(GSRendererHW& r, int32_t& skip)
{
	Regs& R = r.m_working_regs;
	if (skip == 0 && r.m_prim->TME && R.TEX0.TBP0 != FrameBlock(R) && R.FRAME.PSM == PSMCT32 &&
		R.TEX0.PSM == PSMCT32 && R.FRAME.FBW == R.TEX0.TBW / 2 && R.CLAMP.WMS == CLAMP_REGION_CLAMP &&
		R.CLAMP.WMT == CLAMP_REGION_CLAMP && r.m_vt.m_max.t[0] == 64.0f && r.m_vt.m_max.t[1] == 448.0f)
	{
		// Coordinates that reach 64.0 would touch texel 64, so the region clamp is pulled in to
		// 63, the last texel of a 64-wide area. Only the working register changes, and the draw
		// itself continues with skip at 0.
		R.CLAMP.MAXU = 63;
	}
	return true;
}

bool GSHwHack::GSC_BlackAndBurnoutSky(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	const Regs& R = r.m_working_regs;
	const GIFRegALPHA& ALPHA = r.m_context->ALPHA;
	const GIFRegTEX0& TEX0 = R.TEX0;
	// Sprite, textured and blended, nothing else (the context bit aside).
	if ((r.m_prim->U32[0] & 0x5FF) != 0x56 || ALPHA.A != ALPHA.B || ALPHA.D != 0 || R.FRAME.PSM != PSMCT32 ||
		TEX0.TCC != 1 || TEX0.TFX != TFX_MODULATE || TEX0.CPSM != PSMCT32 || TEX0.CSM != 0)
	{
		return true;
	}

	// TW and TH are powers of two and TBW counts 64 pixels, so this is a texture 1024 wide (2^10 =
	// 16 * 64) and at least 128 high.
	const bool rule1 = TEX0.TBW == 16 && TEX0.PSM == PSMT8 && TEX0.TW == 10 && TEX0.TH > 6 && R.FRAME.FBW == 16;
	// Here the texture is 128 by 64 and every colour bit of the frame is masked, which leaves
	// alpha as the only part the draw can change.
	const bool rule2 = TEX0.TW == 7 && TEX0.TBW == 2 &&
					   ((TEX0.PSM == PSMT8 && R.FRAME.FBW == 2) || (TEX0.PSM == PSMT4 && R.FRAME.FBW == 3)) &&
					   TEX0.TH == 6 && (R.FRAME.FBMSK & 0xFFFFFF) == 0xFFFFFF;
	if (rule1 || rule2)
	{
		DrawInSoftware(r, true, false);
		skip = 1;
	}
	return true;
}

// Does not test skip, so it inspects each draw it is given. It answers true only after a software
// draw has replaced the hardware one; on its other paths it answers false and leaves the counter
// as it was.
bool GSHwHack::GSC_BlueTongueGames(GSRendererHW& r, int32_t& skip)
{
	Regs& R = r.m_working_regs;
	GSDrawingContext& ctx = *r.m_context;
	GSVertexQueue& q = *r.m_vertex_queue;
	GSVertex* v = q.buffer;
	const GSPCRTCSize display = r.m_pcrtc.GetResolution(r.GetOptions());

	// Part A rewrites vertices 32 to 39, so it needs a draw that has them.
	if (r.m_prim->TME && R.TEX0.TW == 3 && R.TEX0.TH == 3 && R.TEX0.PSM == PSMCT32 && R.FRAME.FBMSK == 0x00FFFFFF &&
		R.FRAME.FBW == 8 && display.width > 512 && q.tail >= 40)
	{
		// The draw must be strips 32 pixels wide.
		for (uint32_t i = 1; i < q.tail; i += 2)
		{
			// Vertex X is in sixteenths of a pixel. Adding 8 and clearing the low four bits rounds
			// to a whole pixel, so differences from 504 to 519 all become 512, which is 32 pixels.
			// Nothing has been modified yet when a mismatch returns.
			const int32_t width = ((static_cast<int32_t>(v[i].X) - static_cast<int32_t>(v[i - 1].X)) + 8) & ~0xF;
			if (width != 512)
				return false;
		}

		const int32_t w = display.width;
		const int32_t h = display.height;
		r.m_draw_rect = GSRect{static_cast<int32_t>(r.m_vt.m_min.p[0]), static_cast<int32_t>(r.m_vt.m_min.p[1]), w, h};

		const uint32_t ofx = ctx.XYOFFSET.OFX;
		const uint32_t ofy = ctx.XYOFFSET.OFY;
		// Four sprites extend the picture from 512 to 640 pixels. X starts half a pixel early
		// (0x1FF8 is 511.5), while U starts at texel 512 (0x2000). The last strip, i = 3, covers X
		// 607.5 to 639.5 and U 608 to 640.
		for (uint32_t i = 0; i < 4; i++)
		{
			GSVertex& a = v[32 + i * 2];
			GSVertex& b = v[33 + i * 2];
			a.X = static_cast<uint16_t>(ofx + 0x1FF8 + 0x200 * i);
			a.Y = static_cast<uint16_t>(ofy);
			a.U = static_cast<uint16_t>(0x2000 + 0x200 * i);
			a.V = 0;
			b.X = static_cast<uint16_t>(a.X + 0x200);
			b.Y = static_cast<uint16_t>(ofy + 16 * h + 8);
			b.U = static_cast<uint16_t>(a.U + 0x200);
			b.V = static_cast<uint16_t>(16 * h);
		}

		// The cached bounds and the scissor must follow the new vertices. With the old limits the
		// added strips would be clipped, or left out of whatever is sized from these bounds.
		r.m_vt.m_max.p[0] = static_cast<float>(w);
		r.m_vt.m_max.p[1] = static_cast<float>(h);
		r.m_vt.m_max.t[0] = static_cast<float>(w);
		r.m_vt.m_max.t[1] = static_cast<float>(h);
		ctx.scissor.ex[2] = w;
		ctx.scissor.ex[3] = h;
		// The inner limits are in sixteenths and sit at the middle of the last pixel: a width of
		// 640 gives 639 * 16 + 8 = 10232.
		ctx.scissor.in[2] = (w - 1) * 16 + 8;
		ctx.scissor.in[3] = (h - 1) * 16 + 8;
		// A width of 10 units of 64 pixels makes the frame 640 wide, enough for the added strips;
		// the matched width of 8 ends at 512.
		R.FRAME.FBW = 10;
	}

	// The tests below read the draw context's registers, not the working FRAME whose width may
	// just have been changed.
	const GIFRegFRAME& FRAME = ctx.FRAME;
	const bool colour_psm = FRAME.PSM == PSMCT32 || FRAME.PSM == PSMCT24 || FRAME.PSM == PSMCT16S;
	if (colour_psm && FRAME.FBW < 6)
	{
		DrawInSoftware(r, true, false);
		skip = 1;
		return true;
	}
	if (FRAME.FBW == 8 && r.m_index_buffer->tail == 32 && r.m_prim->TME && ctx.TEX0.TBW == 1)
		DrawInSoftware(r, false, false);
	return false;
}

bool GSHwHack::GSC_NFSUndercover(GSRendererHW& r, int32_t& skip)
{
	const Regs& R = r.m_working_regs;
	// The low 26 bits of TEX0 hold base, width and format, so one compare checks all three:
	// 0x3A06800 is TBP0 0x2800, TBW 1 and PSM 0x3A.
	if (r.m_prim->TME && R.FRAME.PSM == PSMCT16S && R.FRAME.FBW == 10 && R.FRAME.FBMSK != 0 &&
		(R.TEX0.U32[0] & 0x3FFFFFF) == 0x3A06800)
	{
		// The matching draw answers false while arming the count; the draws after it answer true
		// for as long as skip is above zero. A new match during the run sets the count back to 79.
		skip = 79;
		return false;
	}
	return skip > 0;
}

// Turns a run of channel-shuffle draws into one set of full-size passes. The first draw does the
// passes and remembers its FBMSK; later shuffles with the same mask are only dropped. A draw that
// is not a channel shuffle ends the run, and a different mask starts a new one.
bool GSHwHack::GSC_PolyphonyDigitalGames(GSRendererHW& r, int32_t& skip)
{
	const Regs& R = r.m_working_regs;
	State& st = s_state;
	if (!r.TestChannelShuffle())
	{
		st.polyphony_pending = false;
		return false;
	}
	if (st.polyphony_pending && R.FRAME.FBMSK == st.polyphony_fbmsk)
	{
		skip = 1;
		return true;
	}

	GSTextureCache::Target* src = LookupTarget(r, R.TEX0, 0);
	if (!src || !src->m_texture)
		return false;
	std::shared_ptr<GSTextureCache::Palette> palette = LookupPalette(r, R.TEX0, r.m_env.TEXA);
	if (!palette)
		return false;

	// Marked pending only after target and palette are both found. Setting it earlier would drop
	// the rest of the run although nothing had been drawn for it.
	st.polyphony_pending = true;
	st.polyphony_fbmsk = R.FRAME.FBMSK;
	skip = 1;

	const GSRect src_rect = WholeTarget(src);
	if (R.FRAME.FBMSK == 0x00FFFFFF)
	{
		// Red, green and blue go to the alpha channels of three buffers of half the display's height.
		const GSPCRTCSize res = r.m_pcrtc.GetResolution(r.GetOptions());
		const int32_t w = res.width;
		const int32_t h2 = res.height / 2;
		// Size of one buffer in blocks: pages per row, times page rows rounded up, times 32. With
		// TBW 10 and h2 = 224 that is 10 * 7 * 32 = 0x8C0, which puts the buffers at 0, 0x8C0 and
		// 0x1180.
		const uint32_t step = src->m_TEX0.TBW * ((static_cast<uint32_t>(h2) + 31) / 32) * 32;
		static constexpr uint8_t channels[3] = {GSHWDrawConfig::PS_CHANNEL_RED, GSHWDrawConfig::PS_CHANNEL_GREEN,
			GSHWDrawConfig::PS_CHANNEL_BLUE};
		for (uint32_t i = 0; i < 3; i++)
		{
			// GS memory has 0x4000 blocks, so the base wraps there, and the mask keeps it on a
			// page boundary.
			const uint32_t bp = ((i * step) % 0x4000) & ~0x1Fu;
			const GIFRegTEX0 desc = Descriptor(bp, 10, PSMCT32);
			GSTextureCache::Target* dst = LookupTarget(r, desc, 0, src->m_unscaled_size, src->m_scale, 0xFFFFFF);
			if (!dst)
			{
				dst = r.m_texture_cache->CreateTarget(desc, GSSize{w, h2}, GSSize{w, h2}, src->m_scale, 0, true, 0xFFFFFF,
					false, r.GetOptions().preload_frame_with_gs_data, true, GSRect{}, nullptr);
			}
			if (!dst || !dst->m_texture)
				continue;

			dst->m_TEX0.PSM = PSMCT32;
			// Alpha now carries arbitrary colour bytes, so the full range is recorded and marked
			// as an estimate.
			dst->m_alpha_min = 0;
			dst->m_alpha_max = 255;
			dst->m_estimated_alpha_range = true;
			dst->UpdateValidChannels(PSMCT32, 0xFFFFFF);
			dst->UpdateValidity(GSRect{0, 0, w, h2}, true);

			GSHWDrawConfig& config =
				r.BeginHLEHardwareDraw(dst->m_texture, nullptr, dst->m_scale, src->m_texture, src->m_scale, src_rect);
			config.pal = palette->GetPaletteGSTexture();
			config.ps.tfx = TFX_DECAL;
			config.ps.tcc = 1;
			config.ps.channel = channels[i];
			config.colormask.wrgba = 0x8;
			r.EndHLEHardwareDraw(false);
			dst->m_last_draw = static_cast<uint64_t>(GSState::s_n);
		}
	}
	else
	{
		// For other masks the palette is applied to red, green and blue together, in place on the
		// source target. Write mask 0x7 preserves its alpha.
		GSHWDrawConfig& config =
			r.BeginHLEHardwareDraw(src->m_texture, nullptr, src->m_scale, src->m_texture, src->m_scale, src_rect);
		config.pal = palette->GetPaletteGSTexture();
		config.ps.tfx = TFX_DECAL;
		config.ps.tcc = 1;
		config.ps.channel = GSHWDrawConfig::PS_CHANNEL_RGB;
		config.colormask.wrgba = 0x7;
		r.EndHLEHardwareDraw(false);
		src->m_last_draw = static_cast<uint64_t>(GSState::s_n);
	}
	return true;
}

bool GSHwHack::GSC_MetalGearSolid3(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	Regs& R = r.m_working_regs;
	if (R.FRAME.PSM != PSMZ24 || R.TEX0.PSM != PSMZ24 || !r.m_prim->TME)
		return false;
	if (!R.ZBUF.ZMSK)
	{
		// Only a draw whose alpha test leaves depth unwritten.
		uint32_t fm = R.FRAME.FBMSK;
		// ZMSK is 0 in this branch, so zm can be nonzero afterwards only if TryAlphaTest set it.
		// Working on copies keeps the draw's real masks unchanged.
		uint32_t zm = R.ZBUF.ZMSK;
		if (!R.TEST.ATE || !r.TryAlphaTest(fm, zm) || zm == 0)
			return false;
	}

	// The frame base moves forward by half a row of pages and the vertices move left by the same
	// distance, so pixels keep their place in memory. FBW 10 gives h = 5: five pages, 320 pixels,
	// or 5120 in vertex sixteenths. The page number wraps at 512.
	const int32_t h = static_cast<int32_t>(R.FRAME.FBW / 2);
	R.FRAME.FBP = (R.FRAME.FBP + h) % 512;
	GSVertexQueue& q = *r.m_vertex_queue;
	for (uint32_t i = 0; i < q.tail; i++)
		q.buffer[i].X = static_cast<uint16_t>(q.buffer[i].X - 1024 * h);
	r.m_draw_rect.left -= 64 * h;
	r.m_draw_rect.top -= 64 * h;
	r.m_draw_rect.right -= 64 * h;
	r.m_draw_rect.bottom -= 64 * h;
	return true;
}

bool GSHwHack::GSC_Turok(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	Regs& R = r.m_working_regs;
	const GSDrawingContext* saved = r.RecordedDrawContext();
	if (r.m_index_buffer->tail != 6 || r.m_prim->PRIM != GS_TRIANGLESTRIP || r.m_prim->TME ||
		R.FRAME.FBMSK != 0x00FFFFFF || std::floor(r.m_vt.m_max.p[0]) != 512.0f || !saved || saved->FRAME.FBW != 10 ||
		R.FRAME.PSM != PSMCT32 || R.FRAME.FBW != 8 || (R.TEST.U32[0] & 0xF) != 0xB)
	{
		return true;
	}

	// The alpha pass covers whole page rows of the wider frame.
	R.FRAME.FBW = 10;
	// Pages are counted at the old width of 8, then rounded up to whole rows of 10. For a bottom
	// of 448, (448 + 31) / 32 * 8 truncates to 119, which rounds up to 120, or 12 rows.
	int32_t pages = static_cast<int32_t>((std::floor(r.m_vt.m_max.p[1]) + 31.0f) * 0.03125f * 8.0f);
	pages = (pages + 9) / 10 * 10;
	r.ReplaceWithRectSprite(GSRendererHW::GetRectForPages(10, PSMCT32, static_cast<uint32_t>(pages)), 1, 1);
	return true;
}

bool GSHwHack::GSC_Battlefield2(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	const Regs& R = r.m_working_regs;
	const uint32_t fb = FrameBlock(R);
	const uint32_t zb = R.ZBUF.ZBP * 32;
	// Testing zb >= fb first keeps the unsigned difference from wrapping around.
	if (!(zb >= fb && fb >= 0x2000 && zb >= 0x2700 && zb - fb == 0x700))
		return true;

	// The count is set before anything that can fail, so the seven draws are dropped even when no
	// target could be cleared.
	skip = 7;
	if (!r.m_texture_cache || !g_render_device)
		return true;

	const GIFRegTEX0 desc = Descriptor(fb, 8, PSMCT32);
	const GSSize size = r.GetTargetHeightFor(nullptr, false, false);
	GSTextureCache::Target* t = LookupTarget(r, desc, 1, size);
	if (!t)
	{
		t = r.m_texture_cache->CreateTarget(desc, size, size, r.GetTextureScaleFactor(), 1, true, 0, false,
			r.GetOptions().preload_frame_with_gs_data, true, GSRect{}, nullptr);
	}
	if (t && t->m_texture && r.m_vertex_queue->tail >= 2)
	{
		// Scales the 32-bit Z to the 0 to 1 range of a depth texture: 0x80000000 becomes 0.5.
		// Index 1 is read, hence the check for two vertices.
		const float depth = static_cast<float>(r.m_vertex_queue->buffer[1].Z) * 0x1p-32f;
		g_render_device->ClearDepth(t->m_texture, depth);
	}
	return true;
}

bool GSHwHack::GSC_NamcoGames(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	const Regs& R = r.m_working_regs;
	// Applies only when rendering above native scale, and only to more than one sprite, since a
	// single one has just two indices.
	if (s_state.native_scale || r.m_prim->PRIM != GS_SPRITE || !r.m_prim->TME || R.TEX0.TFX != TFX_DECAL ||
		R.FRAME.PSM != PSMCT32 || R.TEX0.PSM != PSMCT32 || R.FRAME.FBMSK != 0xFF000000 || r.m_index_buffer->tail < 3)
	{
		return true;
	}

	GSVertex* v = r.m_vertex_queue->buffer;
	if ((v[0].X & 0xF) != 0)
	{
		// Sprites off the pixel grid become one sprite on it.
		const GSVertexTrace& vt = r.m_vt;
		// The conversion to integers truncates, so the upper edges are raised first: a right edge
		// of 639.5 becomes 640 instead of 639.
		const GSRect pos{static_cast<int32_t>(vt.m_min.p[0]), static_cast<int32_t>(vt.m_min.p[1]),
			static_cast<int32_t>(vt.m_max.p[0] + 1.0f), static_cast<int32_t>(vt.m_max.p[1] + 1.0f)};
		const GSRect tex{static_cast<int32_t>(vt.m_min.t[0]), static_cast<int32_t>(vt.m_min.t[1]),
			static_cast<int32_t>(vt.m_max.t[0] + 0.5f), static_cast<int32_t>(vt.m_max.t[1] + 0.5f)};
		r.ReplaceWithSprite(pos, tex, std::max(tex.Width(), 1), std::max(tex.Height(), 1), pos);
	}
	else
	{
		const uint32_t count = std::min(r.m_index_buffer->tail, r.m_vertex_queue->tail);
		// Even entries are the first corner of each sprite. Taking 8 sixteenths off Y moves that
		// corner up half a pixel while the opposite corner stays.
		for (uint32_t i = 0; i < count; i += 2)
			v[i].Y = static_cast<uint16_t>(v[i].Y - 8);
	}
	return true;
}

bool GSHwHack::GSC_SandGrainGames(GSRendererHW& r, int32_t& skip)
{
	if (skip != 0)
		return true;
	const Regs& R = r.m_working_regs;
	// The shuffle is recognised from two draws: this one copies 16-bit depth into a frame that the
	// next one reads as PSMT8H, indices held in the alpha byte. The next draw's context also
	// supplies the destination and the palette.
	const GSDrawingContext& next = r.NextDrawContext();
	if (r.m_prim->PRIM != GS_SPRITE || !r.m_prim->TME || R.FRAME.PSM != PSMCT16S || R.TEX0.PSM != PSMZ16S ||
		next.TEX0.PSM != PSMT8H || next.TEX0.TBP0 != FrameBlock(R))
	{
		return true;
	}

	GIFRegTEX0 depth_desc{};
	// Keeps only base, width and format, the low 26 bits, so that palette and size fields do not
	// take part in the lookup.
	depth_desc.U64 = R.TEX0.U64 & 0x3FFFFFF;
	GSTextureCache::Target* src = LookupTarget(r, depth_desc, 1);
	GSTextureCache::Target* dst =
		LookupTarget(r, Descriptor(next.FRAME.FBP * 32, next.FRAME.FBW, next.FRAME.PSM), 0);
	if (!src || !dst || !src->m_texture || !dst->m_texture)
		return false;
	std::shared_ptr<GSTextureCache::Palette> palette = LookupPalette(r, next.TEX0, r.m_env.TEXA);
	if (!palette)
		return false;

	// Depth's green and blue bytes into the frame's alpha, then that alpha through the palette.
	GSHWDrawConfig& fetch =
		r.BeginHLEHardwareDraw(dst->m_texture, nullptr, dst->m_scale, src->m_texture, src->m_scale, WholeTarget(src));
	fetch.colormask.wrgba = 0x8;
	fetch.ps.channel = GSHWDrawConfig::PS_CHANNEL_GXBY;
	fetch.cb_ps.ChannelShuffle = {0, 0, 255, 0};
	fetch.ps.depth_fmt = GSHWDrawConfig::PS_DEPTH_FMT_16;
	fetch.ps.tfx = TFX_DECAL;
	fetch.ps.tcc = 1;
	r.EndHLEHardwareDraw(true);

	GSHWDrawConfig& lookup =
		r.BeginHLEHardwareDraw(dst->m_texture, nullptr, dst->m_scale, dst->m_texture, dst->m_scale, WholeTarget(dst));
	// This pass needs the first one finished: the indices it looks up are the alpha values just
	// written, and its results replace them in the same channel.
	lookup.colormask.wrgba = 0x8;
	lookup.pal = palette->GetPaletteGSTexture();
	lookup.ps.pal_fmt = 3;
	lookup.ps.aem_fmt = 0;
	lookup.ps.aem = 0;
	lookup.ps.tfx = TFX_DECAL;
	lookup.ps.tcc = 1;
	r.EndHLEHardwareDraw(true);

	dst->m_alpha_min = 0;
	dst->m_alpha_max = 128;
	dst->m_rt_alpha_scale = false;
	dst->ScaleRTAlpha();
	// One draw per page is expected: a width of 10 pages and 448 valid lines give 10 * 14 = 140
	// draws to drop, this one included.
	skip = static_cast<int32_t>(dst->m_TEX0.TBW) * (dst->m_valid.bottom / 32);
	return true;
}

bool GSHwHack::GSC_UltramanFightingEvolution(GSRendererHW& r, int32_t& skip)
{
	const Regs& R = r.m_working_regs;
	if (skip == 0 && !s_state.native_scale && r.m_prim->TME && R.FRAME.FBP == 0x150 && R.FRAME.PSM == PSMZ24 &&
		R.TEX0.TBP0 == 0x1C00 && R.TEX0.PSM == PSMZ24)
	{
		skip = 5;
	}
	return true;
}

// A state machine over consecutive draws, kept in s_state. State 0 spots the start or hands over
// to the sky rule, 1 and 2 rewrite the next two draws, 3 drops the first buffer from the cache,
// and 4 discards draws until one textures from the second buffer.
bool GSHwHack::GSC_BurnoutGames(GSRendererHW& r, int32_t& skip)
{
	Regs& R = r.m_working_regs;
	State& st = s_state;
	switch (st.burnout_state)
	{
		case 0:
		{
			const GSDrawingContext* saved = r.RecordedDrawContext();
			if (R.FRAME.FBW == 2 && R.FRAME.FBP == R.ZBUF.ZBP && !r.m_prim->TME && saved)
			{
				GSTextureCache::Target* t = LookupTarget(r, saved->TEX0, 0);
				if (t)
				{
					st.burnout_size = t->m_unscaled_size;
					R.FRAME.FBW = t->m_TEX0.TBW;
					// Frame and depth share one base here, so depth writes are masked off to keep
					// them from landing in the colour data.
					R.ZBUF.ZMSK = 1;
					const GSRect rect{0, 0, st.burnout_size.width, st.burnout_size.height};
					const GSVertexTrace& vt = r.m_vt;
					const GSRect tex{static_cast<int32_t>(vt.m_min.t[0]), static_cast<int32_t>(vt.m_min.t[1]),
						static_cast<int32_t>(vt.m_max.t[0]), static_cast<int32_t>(vt.m_max.t[1])};
					r.ReplaceWithSprite(rect, tex, std::max(tex.Width(), 1), std::max(tex.Height(), 1), rect);
					st.burnout_first = Descriptor(R.FRAME.FBP * 32, R.FRAME.FBW, R.FRAME.PSM);
					st.burnout_state = 1;
					return true;
				}
			}
			return GSC_BlackAndBurnoutSky(r, skip);
		}
		case 1:
		{
			r.ReplaceWithRectSprite(GSRect{0, 0, st.burnout_size.width, st.burnout_size.height},
				std::max(st.burnout_size.width, 1), std::max(st.burnout_size.height, 1));
			R.ZBUF.ZMSK = 1;
			st.burnout_state = 2;
			return true;
		}
		case 2:
		{
			const GSRect pos{0, 0, st.burnout_size.width / 2, st.burnout_size.height / 2};
			const GSRect tex{0, 0, st.burnout_size.width, st.burnout_size.height};
			r.ReplaceWithSprite(pos, tex, std::max(tex.Width(), 1), std::max(tex.Height(), 1), pos);
			st.burnout_second = Descriptor(R.FRAME.FBP * 32, R.FRAME.FBW, R.FRAME.PSM);
			// The source is twice as wide as this half-size frame, so an FBW of 5 reads with TBW
			// 10. Masking to five bits keeps the doubled value within the six-bit field.
			R.TEX0.TBW = 2 * (R.FRAME.FBW & 0x1F);
			st.burnout_state = 3;
			return true;
		}
		case 3:
			if (r.m_texture_cache)
				r.m_texture_cache->InvalidateVideoMemType(0, st.burnout_first.TBP0, st.burnout_first.PSM, 0, false);
			st.burnout_state = 4;
			[[fallthrough]];
		default:
			// The counter is renewed on each discarded draw. The draw that reads the second buffer
			// clears both counter and state, so it is drawn and the next sequence can begin.
			if (r.m_prim->TME && R.TEX0.TBP0 == st.burnout_second.TBP0)
			{
				skip = 0;
				st.burnout_state = 0;
			}
			else
			{
				skip = 1;
			}
			return true;
	}
}

// Shuffles one 64 by 32 block of a target in place, at the position TEX0 points to. It answers
// false, having drawn nothing, when the source or target is missing.
bool GSHwHack::IRemCopy(GSRendererHW& r)
{
	const Regs& R = r.m_working_regs;
	if (!r.m_texture_cache)
		return false;
	const GIFRegTEX0 desc = Descriptor(R.TEX0.TBP0, R.FRAME.FBW, R.FRAME.PSM);
	GSTextureCache::Source* src = r.m_texture_cache->LookupSource(true, desc, R.TEXA, R.CLAMP, GSRect{0, 0, 1, 1},
		nullptr, false, false, &R.FRAME, true, true);
	if (!src)
		return false;
	GSTextureCache::Target* t = LookupTarget(r, desc, 0, GSSize{1, 1}, src->m_scale);
	if (!t || !t->m_texture)
		return false;

	// Turns the page distance from the target's base into pixels. At 23 pages, with a width of 10
	// and 64 by 32 pages, x is 3 * 64 = 192 and y is 2 * 32 = 64.
	const int32_t pages = (static_cast<int32_t>(R.TEX0.TBP0) - static_cast<int32_t>(t->m_TEX0.TBP0)) / 32;
	const int32_t w = std::max<int32_t>(static_cast<int32_t>(t->m_TEX0.TBW), 1);
	const int32_t pw = GSRendererHW::PageWidth(R.FRAME.PSM);
	const int32_t ph = GSRendererHW::PageHeight(R.FRAME.PSM);
	const int32_t x = (pages % w) * pw;
	const int32_t y = (pages / w) * ph;
	const GSRect rect{x, y, x + 64, y + 32};

	GSHWDrawConfig& config = r.BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, t->m_texture, t->m_scale, rect);
	// Only red and blue are written; green and alpha keep their contents.
	config.colormask.wrgba = 0x1 | 0x4;
	SetShuffleDecal(config.ps, 3, 3, false);
	r.EndHLEHardwareDraw(false);
	return true;
}

bool GSHwHack::GSC_IRem(GSRendererHW& r, int32_t& skip)
{
	State& st = s_state;
	// Must come before the general countdown below, which would otherwise consume the last count
	// without making the second copy.
	if (skip == 1 && st.irem_pending)
	{
		st.irem_pending = false;
		if (!IRemCopy(r))
			return false;
		return true;
	}
	if (skip > 0)
	{
		// This method lowers the counter itself. With a copy pending, a count of 2 drops to 1 and
		// the answer is false; a draw arriving at 1 then triggers the copy above.
		skip--;
		return !st.irem_pending;
	}

	Regs& R = r.m_working_regs;
	const uint32_t fb = FrameBlock(R);
	const GSVertexTrace& vt = r.m_vt;
	r.m_env.SCANMSK.MSK = 0;
	r.m_draw_env.SCANMSK.MSK = 0;

	if (r.m_prim->TME)
	{
		const GSDrawingContext* saved = r.RecordedDrawContext();
		if (R.TEX0.PSM == PSMT8 && saved && saved->TEX0.TBP0 == R.TEX0.TBP0 + 0x20 && saved->FRAME.FBP == R.FRAME.FBP)
		{
			skip = 2;
			return false;
		}
		if (fb != R.TEX0.TBP0 && R.FRAME.PSM == PSMCT16S && R.TEX0.PSM == PSMCT16S && vt.m_max.p[0] == 64.0f &&
			vt.m_max.p[1] == 64.0f && r.m_index_buffer->tail == 128)
		{
			// Two 16-bit rows read as one 32-bit row.
			R.TEX0.PSM = PSMCT32;
			R.FRAME.PSM = PSMCT32;
			// A 64 by 64 area at 16 bits holds as many bytes as 64 by 32 at 32 bits, so X is
			// unchanged while Y and V are halved.
			const GSRect pos{static_cast<int32_t>(vt.m_min.p[0]), static_cast<int32_t>(vt.m_min.p[1] / 2.0f), 64, 32};
			const GSRect tex{static_cast<int32_t>(vt.m_min.t[0]), static_cast<int32_t>(vt.m_min.t[1] / 2.0f),
				static_cast<int32_t>(vt.m_max.t[0]), static_cast<int32_t>(vt.m_max.t[1] / 2.0f)};
			r.ReplaceWithSprite(pos, tex, std::max(tex.Width(), 1), std::max(tex.Height(), 1), pos);
		}
	}

	// The texture lies one page (0x20 blocks) before the frame. For a frame at block 0 the
	// subtraction wraps to a huge value that no TBP0 can equal.
	if (R.TEX0.TBP0 == fb - 0x20 && vt.m_max.p[0] == 64.0f && vt.m_max.p[1] == 34.0f && r.m_index_buffer->tail == 2)
	{
		// The sprite is moved up two lines, so Y 2 to 34 becomes 0 to 32, exactly one 32-bit page
		// high.
		const GSRect pos{static_cast<int32_t>(vt.m_min.p[0]), static_cast<int32_t>(vt.m_min.p[1]) - 2, 64, 32};
		const GSRect tex{static_cast<int32_t>(vt.m_min.t[0]), static_cast<int32_t>(vt.m_min.t[1]),
			static_cast<int32_t>(vt.m_max.t[0]), static_cast<int32_t>(vt.m_max.t[1])};
		r.ReplaceWithSprite(pos, tex, std::max(tex.Width(), 1), std::max(tex.Height(), 1), pos);
		if (!IRemCopy(r))
			return false;
		// Set only once the first copy has succeeded, so a failed one does not cause a second copy
		// later.
		st.irem_pending = true;
		return true;
	}
	return true;
}
