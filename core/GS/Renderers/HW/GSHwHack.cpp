// Per-game render fixes: the handler tables, their installation, the helpers the handlers share,
// and the before-draw and move handlers. The skip counters are in GSHwHackGSC.cpp.

#include "core/GS/Renderers/HW/GSHwHack.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>

// Resolves the handler indices held in the GS options into hooks on the hardware renderer, and
// implements the handlers that take over a draw or a local-to-local transfer. UpdateRenderFixes
// sets the three hooks from the tables. The two handler kinds answer in opposite senses: a
// before-draw handler returns false when it has dealt with the draw, a move handler returns true
// when the transfer is done. The handlers either write local memory on the CPU and invalidate the
// cache, or find cached targets through LookupTarget and clear, stretch or draw on them. This
// shared state carries facts between calls, such as the draw in which a move was last converted.
GSHwHack::State GSHwHack::s_state;

// --- Tables and look-ups ---------------------------------------------------------------------------

const std::array<GSHwHack::Entry<GSRendererHW::SkipDrawHook>, GSHwHack::GSC_COUNT>& GSHwHack::GSCTable()
{
	// A row's position is its index, so reordering rows changes what a stored index selects. The
	// row count must equal GSC_COUNT: a shorter list would leave a null name at the end, which the
	// name search would then read.
	static const std::array<Entry<GSRendererHW::SkipDrawHook>, GSC_COUNT> table = {{
		{"GSC_IRem", &GSC_IRem},
		{"GSC_Manhunt2", &GSC_Manhunt2},
		{"GSC_MidnightClub3", &GSC_MidnightClub3},
		{"GSC_SacredBlaze", &GSC_SacredBlaze},
		{"GSC_GuitarHero", &GSC_GuitarHero},
		{"GSC_SFEX3", &GSC_SFEX3},
		{"GSC_DTGames", &GSC_DTGames},
		{"GSC_TalesOfLegendia", &GSC_TalesOfLegendia},
		{"GSC_TalesofSymphonia", &GSC_TalesofSymphonia},
		{"GSC_UrbanReign", &GSC_UrbanReign},
		{"GSC_BlackAndBurnoutSky", &GSC_BlackAndBurnoutSky},
		{"GSC_BlueTongueGames", &GSC_BlueTongueGames},
		{"GSC_NFSUndercover", &GSC_NFSUndercover},
		{"GSC_PolyphonyDigitalGames", &GSC_PolyphonyDigitalGames},
		{"GSC_MetalGearSolid3", &GSC_MetalGearSolid3},
		{"GSC_Battlefield2", &GSC_Battlefield2},
		{"GSC_Turok", &GSC_Turok},
		{"GSC_NamcoGames", &GSC_NamcoGames},
		{"GSC_SandGrainGames", &GSC_SandGrainGames},
		{"GSC_BurnoutGames", &GSC_BurnoutGames},
		{"GSC_UltramanFightingEvolution", &GSC_UltramanFightingEvolution},
	}};
	return table;
}

const std::array<GSHwHack::Entry<GSRendererHW::BeforeDrawHook>, GSHwHack::OI_COUNT>& GSHwHack::OITable()
{
	static const std::array<Entry<GSRendererHW::BeforeDrawHook>, OI_COUNT> table = {{
		{"OI_PointListPalette", &OI_PointListPalette},
		{"OI_DBZBTGames", &OI_DBZBTGames},
		{"OI_RozenMaidenGebetGarden", &OI_RozenMaidenGebetGarden},
		{"OI_SonicUnleashed", &OI_SonicUnleashed},
		{"OI_ArTonelico2", &OI_ArTonelico2},
		{"OI_BurnoutGames", &OI_BurnoutGames},
	}};
	return table;
}

const std::array<GSHwHack::Entry<GSRendererHW::MoveHook>, GSHwHack::MV_COUNT>& GSHwHack::MVTable()
{
	static const std::array<Entry<GSRendererHW::MoveHook>, MV_COUNT> table = {{
		{"MV_Growlanser", &MV_Growlanser},
		{"MV_Ico", &MV_Ico},
	}};
	return table;
}

namespace
{
	template <typename Table>
	int16_t FindHandlerIndex(const Table& table, std::string_view name)
	{
		// The match is exact and case-sensitive, and the first hit wins: "GSC_Manhunt2" gives 1,
		// while an empty or unknown name runs off the end and gives -1.
		for (size_t i = 0; i < table.size(); i++)
		{
			if (name == table[i].name)
				return static_cast<int16_t>(i);
		}
		return -1;
	}
} // namespace

int16_t GSHwHack::GetGSCIndex(std::string_view name)
{
	return FindHandlerIndex(GSCTable(), name);
}

int16_t GSHwHack::GetOIIndex(std::string_view name)
{
	return FindHandlerIndex(OITable(), name);
}

int16_t GSHwHack::GetMVIndex(std::string_view name)
{
	return FindHandlerIndex(MVTable(), name);
}

void GSRendererHW::UpdateRenderFixes()
{
	GSRenderer::UpdateRenderFixes();

	const KorvuConfig::GSOptions& options = GetOptions();
	// The scale is stored before the early return below, so both copies stay current even when the
	// render fixes are disabled.
	m_native_scale = (options.upscale_multiplier == 1.0f);
	GSHwHack::s_state.native_scale = m_native_scale;

	// Clearing the hooks first means that disabled fixes, or an index outside its table, leave no
	// handler over from earlier options.
	m_gsc_hook = nullptr;
	m_oi_hook = nullptr;
	m_mv_hook = nullptr;

	if (options.UserHacks_DisableRenderFixes)
		return;

	// The options hold the indices as 16-bit words: "none" (-1) is 0xFFFF, past every table.
	const uint16_t gsc = static_cast<uint16_t>(options.GetSkipCount);
	const uint16_t oi = static_cast<uint16_t>(options.BeforeDraw);
	const uint16_t mv = static_cast<uint16_t>(options.MoveHandler);
	if (gsc < GSHwHack::GSC_COUNT)
		m_gsc_hook = GSHwHack::GSCTable()[gsc].fn;
	if (oi < GSHwHack::OI_COUNT)
		m_oi_hook = GSHwHack::OITable()[oi].fn;
	if (mv < GSHwHack::MV_COUNT)
		m_mv_hook = GSHwHack::MVTable()[mv].fn;
}

// --- Shared helpers --------------------------------------------------------------------------------

GSTextureCache::Target* GSHwHack::LookupTarget(GSRendererHW& r, const GIFRegTEX0& TEX0, int type, const GSSize& size,
	float scale, uint32_t fbmask)
{
	if (!r.m_texture_cache)
		return nullptr;
	// A scale of zero or less stands for "not given". FindMoveTargets passes the source's scale
	// instead, so that both sides of a move agree.
	const float s = (scale > 0.0f) ? scale : r.GetTextureScaleFactor();
	return r.m_texture_cache->LookupTarget(TEX0, size, s, type, true, fbmask, r.GetOptions().preload_frame_with_gs_data,
		true, true, GSRect{}, false, false, false, nullptr, nullptr, -1);
}

void GSHwHack::DrawInSoftware(GSRendererHW& r, bool invalidate, bool transfer)
{
	// Without a hook this does nothing, and the caller is not told.
	if (r.m_software_primitive_hook)
		r.m_software_primitive_hook(r, invalidate, transfer);
}

std::shared_ptr<GSTextureCache::Palette> GSHwHack::LookupPalette(GSRendererHW& r, const GIFRegTEX0& TEX0,
	const GIFRegTEXA& TEXA)
{
	if (!r.m_texture_cache)
		return nullptr;
	// The read must come first, because it fills the buffer that the look-up below takes its 256
	// entries from.
	r.m_clut.Read32(TEX0, TEXA);
	std::shared_ptr<GSTextureCache::Palette> palette =
		r.m_texture_cache->LookupPaletteObject(r.m_clut.GetBuffer32(), 256, true);
	// A palette object without a texture counts as a failure, so a non-null result can be bound
	// without a further check.
	if (!palette || !palette->GetPaletteGSTexture())
		return nullptr;
	return palette;
}

uint32_t GSHwHack::GetPixelAddress32(int x, int y, uint32_t bp, uint32_t bw)
{
	return GSLocalMemory::PixelAddress32(x, y, bp, bw);
}

bool GSHwHack::FindMoveTargets(GSRendererHW& r, const GIFRegTEX0& src_desc, const GIFRegTEX0& dst_desc,
	GSTextureCache::Target*& src, GSTextureCache::Target*& dst)
{
	// Both outputs stay null on every failure and are set together only at the end, so a caller
	// never sees half a pair.
	src = nullptr;
	dst = nullptr;
	if (!r.m_texture_cache)
		return false;

	// Type 1 is a depth target and type 0 a colour target; `1 - dst_type` below relies on there
	// being just these two values.
	const int src_type = GSLocalMemory::s_psmInfo[src_desc.PSM].isDepth ? 1 : 0;
	const int dst_type = GSLocalMemory::s_psmInfo[dst_desc.PSM].isDepth ? 1 : 0;

	GSTextureCache::Target* s = LookupTarget(r, src_desc, src_type);
	if (!s)
		return false;

	GSTextureCache::Target* d = LookupTarget(r, dst_desc, dst_type, s->m_unscaled_size, s->m_scale);
	if (!d)
	{
		d = r.m_texture_cache->CreateTarget(dst_desc, s->m_unscaled_size, s->m_unscaled_size, s->m_scale, dst_type,
			true, 0, false, r.GetOptions().preload_frame_with_gs_data, true, GSRect{}, nullptr);
		if (!d)
			return false;
	}

	// From here the destination counts as about to be overwritten. A depth destination (type 1)
	// drops the colour target (type 0) at the same base, and pending uploads are discarded so that
	// they cannot land on top of the copied picture.
	r.m_texture_cache->InvalidateVideoMemType(1 - dst_type, dst_desc.TBP0, dst_desc.PSM, 0, false);
	d->m_dirty.clear();
	d->UpdateDrawn(d->m_valid, true);

	src = s;
	dst = d;
	return true;
}

// --- Before-draw handlers ------------------------------------------------------------------------

bool GSHwHack::OI_PointListPalette(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src)
{
	const GIFRegPRIM& PRIM = *r.m_prim;
	const GSDrawingContext& ctx = *r.m_context;
	const GIFRegTEST& TEST = r.m_working_regs.TEST;
	const GIFRegFRAME& FRAME = ctx.FRAME;
	const GSRect& rect = r.m_draw_rect;
	const GSVertexTrace& vt = r.m_vt;

	// The GS blends as (A - B) * C + D. With A equal to B the product vanishes, and D = 0 selects
	// the source colour, so the result is the plain vertex colour.
	const bool blend_noop = !PRIM.ABE || (ctx.ALPHA.A == ctx.ALPHA.B && ctx.ALPHA.D == 0);
	const bool depth_rejects = TEST.ZTE && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER);
	const bool always_depth_write = TEST.ZTE && TEST.ZTST == ZTST_ALWAYS && !r.m_working_regs.ZBUF.ZMSK;
	const bool one_position = vt.m_min.p[0] == vt.m_max.p[0] && vt.m_min.p[1] == vt.m_max.p[1];
	const uint32_t count = r.m_vertex_queue->tail;

	// The loop below only stores raw colours, so anything that needs texturing, fog, blending,
	// tests, masks or a depth write goes back to the normal draw. The limits of 64 by 64 pixels
	// and 256 vertices keep this path to small point lists.
	if (vt.m_prim_class != GS_POINT_CLASS || PRIM.TME || rect.Width() > 64 || rect.Height() > 64 || count > 256 ||
		!blend_noop || FRAME.PSM != PSMCT32 || PRIM.FGE || PRIM.AA1 || PRIM.FIX || r.m_draw_env.DTHE.DTHE ||
		TEST.ATE || TEST.DATE || depth_rejects || always_depth_write || r.m_working_regs.TEX0.CSM ||
		r.m_draw_env.PABE.PABE || ctx.FBA.FBA || r.m_working_regs.FRAME.FBMSK != 0 || one_position)
	{
		return true;
	}

	// FBP counts pages and the address is in blocks, 32 to a page: FBP 0x46 gives block 0x8C0.
	const uint32_t bp = FRAME.FBP * 32;
	const uint32_t bw = FRAME.FBW;
	const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
	const GSVertex* v = r.m_vertex_queue->buffer;
	for (uint32_t i = 0; i < count; i++)
	{
		// Vertex positions are fixed point with four fraction bits. With X = 0x8058 and OFX =
		// 0x8000 the difference is 88, and 88 / 16 gives pixel 5, the fraction being dropped.
		const int32_t x = (static_cast<int32_t>(v[i].X) - ofx) / 16;
		const int32_t y = (static_cast<int32_t>(v[i].Y) - ofy) / 16;
		if (x < rect.left || x > rect.right || y < rect.top || y > rect.bottom)
			continue;
		// The packed vertex colour can be stored unchanged because the frame was checked to be
		// PSMCT32 with no write mask.
		const uint32_t colour = v[i].ST_RGBA_Q[2];
		GSLocalMemory::WritePixelAt32(r.m_mem, GetPixelAddress32(x, y, bp, bw), colour);
	}

	// The pixels went straight into local memory, so the cache must be told; otherwise it could
	// keep using copies made before the write.
	if (r.m_texture_cache)
		r.m_texture_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(bp, bw, PSMCT32), rect, true);
	return false;
}

bool GSHwHack::OI_DBZBTGames(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src)
{
	// A source backed by a target may have its current pixels only on the GPU, where a CPU draw
	// reading local memory would miss them.
	if (src && src->m_target)
		return true;
	const GSRect& rect = r.m_draw_rect;
	if (rect != GSRect{0, 0, 16, 16} && rect != GSRect{0, 0, 64, 64})
		return true;
	if (!r.CanDrawSpriteOnCpu())
		return true;
	r.DrawSpriteOnCpu();
	return false;
}

// Recognises two pairs of frame and depth addresses in untextured draws and replaces each draw
// with a clear. The draw is dropped even when no target is found at the address.
bool GSHwHack::OI_RozenMaidenGebetGarden(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src)
{
	if (r.m_prim->TME || !g_render_device)
		return true;

	const GSRendererHW::WorkingRegs& R = r.m_working_regs;
	const uint32_t fb = R.FRAME.FBP * 32;
	const uint32_t zb = R.ZBUF.ZBP * 32;
	if (fb == 0x8C0 && zb == 0x1A40)
	{
		// The buffer at the depth address is looked up as a colour target, using the frame's width
		// and format, since it is cleared as colour here.
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = zb;
		TEX0.TBW = R.FRAME.FBW;
		TEX0.PSM = R.FRAME.PSM;
		if (GSTextureCache::Target* t = LookupTarget(r, TEX0, 0, r.GetTargetHeightFor(nullptr, false, false)))
		{
			g_render_device->ClearRenderTarget(t->m_texture, 0);
			t->UpdateDrawn(t->m_valid, true);
			// The alpha bounds must follow the clear, which leaves every pixel's alpha at 0.
			t->m_alpha_min = 0;
			t->m_alpha_max = 0;
			t->m_alpha_range = true;
		}
		return false;
	}

	if (fb == 0 && zb == 0x1180)
	{
		// Here the same kind of address is looked up as a depth target, hence the depth format and
		// type 1.
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = zb;
		TEX0.TBW = R.FRAME.FBW;
		TEX0.PSM = R.ZBUF.PSM;
		if (GSTextureCache::Target* t = LookupTarget(r, TEX0, 1))
			g_render_device->ClearDepth(t->m_texture, 0.0f);
		return false;
	}

	return true;
}

bool GSHwHack::OI_SonicUnleashed(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src)
{
	const GSRendererHW::WorkingRegs& R = r.m_working_regs;
	const auto is16 = [](uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63].bpp == 16; };
	// Only a copy between two different 16-bit buffers qualifies, with at least one of them 16
	// units wide, which is 1024 pixels. The mask with 63 in the lambda keeps the format inside its
	// six-bit range.
	if (!rt || !r.m_prim->TME || !is16(R.TEX0.PSM) || !is16(R.FRAME.PSM) || R.TEX0.TBP0 == R.FRAME.FBP * 32 ||
		(R.FRAME.FBW != 16 && R.TEX0.TBW != 16) || !g_render_device)
	{
		return true;
	}

	GSTextureCache::Target* src_t = LookupTarget(r, R.TEX0, 0);
	if (!src_t || !src_t->m_texture)
		return true;

	GIFRegTEX0 frame{};
	frame.TBP0 = R.FRAME.FBP * 32;
	frame.TBW = R.FRAME.FBW;
	frame.PSM = R.FRAME.PSM;
	GSTextureCache::Target* dst = LookupTarget(r, frame, 0, src_t->m_unscaled_size, src_t->m_scale);
	if (!dst || !dst->m_texture)
		return true;

	if (is16(dst->m_TEX0.PSM))
	{
		// The 16-bit frame is read as 32 bits: two 16-bit rows make one 32-bit row.
		dst->m_TEX0.PSM = PSMCT32;
		// The old area is kept because the stretch below still reads the full height, while the
		// target's own area is halved: rows 0 to 448 become 0 to 224.
		const GSRect old_valid = dst->m_valid;
		dst->m_valid.top /= 2;
		dst->m_valid.bottom /= 2;

		GSTexture* old_tex = dst->m_texture;
		const GSSize size = old_tex->GetSize();
		GSTexturePtr new_tex = g_render_device->CreateRenderTarget(size.width, size.height, GSTexture::Format::Color, false);
		if (!new_tex)
			return false;

		// The source rectangle is a fraction of the texture, the destination is in texture pixels.
		// At scale 2, a valid area of 640 by 448 in a 1280 by 1024 texture reads down to 896 /
		// 1024 = 0.875 and writes 1280 by 448 pixels.
		const float s = dst->m_scale;
		const float w = static_cast<float>(std::max(size.width, 1));
		const float h = static_cast<float>(std::max(size.height, 1));
		const GSRectF src_rect{static_cast<float>(old_valid.left) * s / w, static_cast<float>(old_valid.top) * s / h,
			static_cast<float>(old_valid.right) * s / w, static_cast<float>(old_valid.bottom) * s / h};
		const GSRectF dst_rect{static_cast<float>(old_valid.left) * s, static_cast<float>(old_valid.top) * s / 2.0f,
			static_cast<float>(old_valid.right) * s, static_cast<float>(old_valid.bottom) * s / 2.0f};
		g_render_device->ConvertStretchRect(old_tex, src_rect, new_tex.get(), dst_rect, false, 32, 32);

		// The old texture goes back to the pool; the cache's accounting follows the swap.
		r.m_texture_cache->AddTargetMemory(-static_cast<int64_t>(GSTextureCache::TextureBytes(old_tex)));
		// The target holds a raw pointer, so release() passes ownership to it. The old texture is
		// handed over for recycling only after the stretch has read it and the target has let go
		// of it.
		dst->m_texture = new_tex.release();
		r.m_texture_cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(dst->m_texture)));
		GSTexturePtr recycle(old_tex);
	}

	const GSSize src_size = src_t->m_texture->GetSize();
	GSSize dst_size = dst->m_texture->GetSize();
	if (src_size.width > dst_size.width || src_size.height > dst_size.height)
	{
		// Texture sizes are scaled but ResizeTexture takes unscaled ones. At scale 2, a 1280 by
		// 1024 source and a 1280 by 896 destination ask for 640 by 512. The lower bound on the
		// scale avoids a division by zero.
		const float s = std::max(dst->m_scale, 0.01f);
		const int32_t uw = static_cast<int32_t>(static_cast<float>(std::max(src_size.width, dst_size.width)) / s);
		const int32_t uh = static_cast<int32_t>(static_cast<float>(std::max(src_size.height, dst_size.height)) / s);
		if (dst->ResizeTexture(uw, uh, true, false, GSRect{}, false))
			dst->UpdateDrawn(GSRect{0, 0, uw, uh}, true);
		// The size is read again whether or not the resize worked; after a failure the copy below
		// is simply cut to the part both textures have.
		dst_size = dst->m_texture->GetSize();
	}

	const int32_t cw = std::min(src_size.width, dst_size.width);
	const int32_t ch = std::min(src_size.height, dst_size.height);
	const GSRectF src_rect{0.0f, 0.0f, static_cast<float>(cw) / static_cast<float>(std::max(src_size.width, 1)),
		static_cast<float>(ch) / static_cast<float>(std::max(src_size.height, 1))};
	const GSRectF dst_rect{0.0f, 0.0f, static_cast<float>(cw), static_cast<float>(ch)};
	g_render_device->ConvertStretchRectMasked(src_t->m_texture, src_rect, dst->m_texture, dst_rect, true, true, true,
		false, 32, 32);
	return false;
}

// Clears the depth target ahead of a two-vertex, untextured draw with Z = 0 that passes the depth
// test everywhere. It returns true in every case, so the draw itself still follows.
bool GSHwHack::OI_ArTonelico2(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src)
{
	const GSVertex* v = r.m_vertex_queue->buffer;
	if (ds && r.m_vertex_queue->tail == 2 && !r.m_prim->TME && r.m_working_regs.FRAME.FBW == 10 && v[0].Z == 0 &&
		r.m_working_regs.TEST.ZTST == ZTST_ALWAYS && g_render_device)
	{
		g_render_device->ClearDepth(ds, 0.0f);
	}
	return true;
}

bool GSHwHack::OI_BurnoutGames(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* src)
{
	// The point-list handler goes first, and its false means that the draw is already complete.
	// Only draws it declines are tried as CPU sprites.
	if (!OI_PointListPalette(r, rt, ds, src))
		return false;

	// Sources backed by a target are left to the GPU, as in OI_DBZBTGames, but here there is no
	// condition on the draw's size.
	if ((!src || !src->m_target) && r.m_prim->TME && r.CanDrawSpriteOnCpu())
	{
		r.DrawSpriteOnCpu();
		return false;
	}
	return true;
}

// --- Move handlers --------------------------------------------------------------------------------

bool GSHwHack::MV_Growlanser(GSRendererHW& r)
{
	const GIFRegBITBLTBUF& B = r.m_env.BITBLTBUF;
	const GIFRegTRXREG& T = r.m_env.TRXREG;
	if (T.RRW != 32 || T.RRH != 16 || B.SPSM != PSMCT32 || B.DPSM != PSMCT32)
		return false;
	// The first matching move of a draw converts the whole area the two targets share, so further
	// 32 by 16 moves in that draw are reported complete without copying again.
	if (GSState::s_n == s_state.last_move_draw)
		return true;

	GIFRegTEX0 src_desc{};
	src_desc.TBP0 = B.SBP;
	src_desc.TBW = B.SBW;
	src_desc.PSM = PSMCT32;
	GIFRegTEX0 dst_desc{};
	dst_desc.TBP0 = B.DBP;
	dst_desc.TBW = B.DBW;
	// The transfer names PSMCT32 for its destination, but the look-up asks for a depth format so
	// that FindMoveTargets finds or creates a depth target.
	dst_desc.PSM = PSMZ32;
	GSTextureCache::Target* src = nullptr;
	GSTextureCache::Target* dst = nullptr;
	if (!FindMoveTargets(r, src_desc, dst_desc, src, dst) || !g_render_device)
		return false;

	dst->m_TEX0.TBW = src->m_TEX0.TBW;
	const GSRect rect{0, 0, std::min(src->m_unscaled_size.width, dst->m_unscaled_size.width),
		std::min(src->m_unscaled_size.height, dst->m_unscaled_size.height)};
	dst->UpdateValidity(rect, true);

	// Source coordinates are fractions and destination ones are scaled pixels. A shared area of
	// 640 by 448 in a 640 by 512 source reads down to 0.875 and, at scale 2, fills 1280 by 896.
	const float sw = static_cast<float>(std::max(src->m_unscaled_size.width, 1));
	const float sh = static_cast<float>(std::max(src->m_unscaled_size.height, 1));
	const GSRectF src_rect{static_cast<float>(rect.left) / sw, static_cast<float>(rect.top) / sh,
		static_cast<float>(rect.right) / sw, static_cast<float>(rect.bottom) / sh};
	const float ds = dst->m_scale;
	const GSRectF dst_rect{static_cast<float>(rect.left) * ds, static_cast<float>(rect.top) * ds,
		static_cast<float>(rect.right) * ds, static_cast<float>(rect.bottom) * ds};
	g_render_device->ConvertStretchRect(src->m_texture, src_rect, dst->m_texture, dst_rect, false, 32, 32);

	// Recorded only after the copy, so a move that failed earlier does not make later moves of the
	// same draw count as done.
	s_state.last_move_draw = GSState::s_n;
	return true;
}

// Converts a large depth-to-colour move into one palette draw that puts a byte of the depth value
// into the destination's alpha. Smaller moves and other formats return false, except for the 4-bit
// moves accepted below.
bool GSHwHack::MV_Ico(GSRendererHW& r)
{
	const GIFRegBITBLTBUF& B = r.m_env.BITBLTBUF;
	const GIFRegTRXREG& T = r.m_env.TRXREG;

	// The 4-bit copies that follow the conversion within the same draw were folded into it.
	if (GSState::s_n == s_state.last_move_draw && B.SPSM == PSMT4 && B.DPSM == PSMT4)
		return true;
	if (B.SPSM != PSMZ32 || B.DPSM != PSMCT32 || T.RRW < 512 || T.RRH < 448)
		return false;

	GIFRegTEX0 src_desc{};
	src_desc.TBP0 = B.SBP;
	src_desc.TBW = B.SBW;
	src_desc.PSM = PSMZ32;
	GIFRegTEX0 dst_desc{};
	dst_desc.TBP0 = B.DBP;
	dst_desc.TBW = B.DBW;
	dst_desc.PSM = PSMCT32;
	GSTextureCache::Target* src = nullptr;
	GSTextureCache::Target* dst = nullptr;
	if (!FindMoveTargets(r, src_desc, dst_desc, src, dst) || !g_render_device)
		return false;

	// Entry i holds i in its alpha byte: the palette draw moves the blue byte of depth into alpha.
	uint32_t colours[256];
	// For a depth of 0x123456 the blue byte is 0x12, which picks entry 0x12, that is 0x12000000,
	// and so an alpha of 0x12.
	for (uint32_t i = 0; i < 256; i++)
		colours[i] = i << 24;
	std::shared_ptr<GSTextureCache::Palette> palette = r.m_texture_cache->LookupPaletteObject(colours, 256, true);
	if (!palette || !palette->GetPaletteGSTexture())
		return false;

	const int32_t tw = static_cast<int32_t>(T.RRW);
	const int32_t th = static_cast<int32_t>(T.RRH);
	// The target only ever grows: a 512 by 512 target receiving a 640 by 448 move becomes 640 by
	// 512. If that fails, the move is not claimed.
	if (dst->m_unscaled_size.width < tw || dst->m_unscaled_size.height < th)
	{
		const int32_t nw = std::max(dst->m_unscaled_size.width, tw);
		const int32_t nh = std::max(dst->m_unscaled_size.height, th);
		if (!dst->ResizeTexture(nw, nh, true, false, GSRect{}, false))
			return false;
	}

	const GSRect rect{0, 0, std::min(dst->m_unscaled_size.width, tw), std::min(dst->m_unscaled_size.height, th)};
	dst->UpdateValidChannels(PSMCT32, 0);
	dst->UpdateValidity(rect, true);
	dst->UnscaleRTAlpha();
	// The palette can yield any alpha from 0 to 255, so the full range is recorded; narrower
	// bounds left from earlier contents would be wrong after the draw.
	dst->m_alpha_min = 0;
	dst->m_alpha_max = 255;

	// The returned configuration is filled in place and submitted by EndHLEHardwareDraw, so every
	// field must be set between the two calls. It takes only a raw palette texture pointer; the
	// local `palette` keeps its object alive until the draw is submitted.
	GSHWDrawConfig& config = r.BeginHLEHardwareDraw(dst->m_texture, nullptr, dst->m_scale, src->m_texture, src->m_scale, rect);
	config.pal = palette->GetPaletteGSTexture();
	config.ps.channel = GSHWDrawConfig::PS_CHANNEL_BLUE;
	config.ps.depth_fmt = GSHWDrawConfig::PS_DEPTH_FMT_32;
	// Decal takes the looked-up colour without the vertex colour, and tcc = 1 takes alpha from the
	// texture too, which is where the palette keeps its value.
	config.ps.tfx = TFX_DECAL;
	config.ps.tcc = 1;
	r.EndHLEHardwareDraw(false);

	// Marks this draw as converted, which is what lets the 4-bit test at the top accept the moves
	// that follow.
	s_state.last_move_draw = GSState::s_n;
	return true;
}
