// The hardware renderer's software primitive path: the current GS draw drawn on the CPU straight
// into local memory with the software renderer's vertex conversion, scanline selector and
// parameters, texture entries and a rasteriser that draws on this thread (the plain scanline code).
// The texture cache and the transfer list then learn about the rectangle written, so that GPU
// targets and sources are refreshed from local memory later.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

namespace
{
template <typename T, size_t N>
void FillSoftwareLanes(T (&lanes)[N], T value)
{
	for (T& lane : lanes)
		lane = value;
}

// One wrap axis of the texture: lower bound (or AND mask), upper bound (or OR value), repeat flag.
struct SoftwareWrapAxis
{
	uint16_t min;
	uint16_t max;
	uint16_t mask;
};

// Bounds stay inside the texture: the decoded texels hold only the texture's own rows and columns.
SoftwareWrapAxis GetSoftwareWrapAxis(uint32_t mode, uint32_t log2_size, uint32_t lo, uint32_t hi)
{
	const uint32_t size = (log2_size > 10) ? 1 : (1u << log2_size);
	lo &= 0x3FF;
	hi &= 0x3FF;
	switch (mode & 3)
	{
		case 0: // repeat
			return {static_cast<uint16_t>(size - 1), 0, 0xFFFF};
		case 1: // clamp
			return {0, static_cast<uint16_t>(size - 1), 0};
		case 2: // region clamp
			return {static_cast<uint16_t>(std::min(lo, size - 1)), static_cast<uint16_t>(std::min(hi, size - 1)), 0};
		default: // region repeat
			return {static_cast<uint16_t>((size - 1) & lo), static_cast<uint16_t>((size - 1) & hi), 0xFFFF};
	}
}

// Row y of the dither matrix as the scanline code reads it: the four values of the row doubled (R/B
// pairs), then each followed by zero (G/A pairs).
void BuildSoftwareDitherRows(int16_t (&rows)[4][16], uint64_t dimx)
{
	for (int y = 0; y < 4; y++)
	{
		for (int x = 0; x < 4; x++)
		{
			const uint32_t field = static_cast<uint32_t>(dimx >> (16 * y + 4 * x)) & 7;
			const int16_t dm = static_cast<int16_t>((field & 4) ? static_cast<int>(field) - 8 : static_cast<int>(field));
			rows[y][2 * x] = dm;
			rows[y][2 * x + 1] = dm;
			rows[y][8 + 2 * x] = dm;
			rows[y][8 + 2 * x + 1] = 0;
		}
	}
}

// Constructs a texture slot or re-targets it in place.
GSTextureCacheSW::Texture& PrepareSoftwareTexture(std::unique_ptr<GSTextureCacheSW::Texture>& slot,
	GSLocalMemory& mem, uint32_t tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	if (!slot)
		slot = std::make_unique<GSTextureCacheSW::Texture>(mem, tw0, TEX0, TEXA);
	else
		slot->Reset(tw0, TEX0, TEXA);
	return *slot;
}
} // namespace

int32_t GSRendererHW::FloorToInt32(float f)
{
	return TruncToInt32(std::floor(f));
}

int32_t GSRendererHW::CeilToInt32(float f)
{
	return TruncToInt32(std::ceil(f));
}

int32_t GSRendererHW::TruncToInt32(float f)
{
	// -2^31 <= f < 2^31 converts; everything else (and NaN) is the "integer indefinite" value.
	if (f >= -2147483648.0f && f < 2147483648.0f)
		return static_cast<int32_t>(f);
	return INT32_MIN;
}

void GSRendererHW::SoftwareRasterizerDeleter::operator()(isa_native::GSSingleRasterizer* r) const
{
	delete r;
}

bool GSRendererHW::DrawPrimitivesInSoftware(GSRendererHW& renderer, bool invalidate, bool transfer)
{
	GSRendererHW& r = renderer;
	const GSDrawingEnvironment& env = *r.m_active_env;
	GSDrawingContext& ctx = *r.m_context;
	const GIFRegPRIM& PRIM = *r.m_prim;
	const GSVertexTrace& vt = r.m_vt;
	const uint32_t prim_class = static_cast<uint32_t>(vt.m_prim_class);
	if (prim_class > GS_SPRITE_CLASS)
		return false;

	// 1. The record, with the vertices converted into the renderer's own array.
	const uint32_t next = r.m_vertex_queue->next;
	r.m_software_vertices.resize((static_cast<size_t>(next) + 1) & ~static_cast<size_t>(1));

	isa_native::GSRasterizerData data;
	data.prim_class = static_cast<int32_t>(prim_class);
	data.vertices = r.m_software_vertices.data();
	data.vertex_count = static_cast<int32_t>(next);
	data.indices = r.m_index_buffer->buffer;
	data.index_count = static_cast<int32_t>(r.m_index_buffer->tail);
	data.scan_mask = static_cast<uint8_t>(env.SCANMSK.MSK & 3);
	data.buffer = nullptr;

	// 2. Per-vertex Q division where Q cannot vary across a primitive in a way that matters.
	bool q_div = false;
	if (!r.IsMipMapActive())
	{
		if (vt.m_eq & GSVertexTrace::EQ_Q)
			q_div = !(vt.m_min.t[2] == 1.0f);
		else
			q_div = prim_class == GS_SPRITE_CLASS;
	}
	using isa_native::GSRendererSW;
	if (GSRendererSW::s_convert_vertex_table[0] == nullptr)
		GSRendererSW::InitConvertVertexTable();
	const uint32_t cvt = prim_class * 8 + PRIM.TME * 4 + PRIM.FST * 2 + (q_div ? 1 : 0);
	if (GSRendererSW::ConvertVertexFn convert = GSRendererSW::s_convert_vertex_table[cvt]; convert && next > 0)
		convert(ctx, data.vertices, r.m_vertex_queue->buffer, static_cast<int>(next));

	// 3. Scissor and the bounding box inside it; an empty point or line box is one pixel wide.
	const GSRect scissor{ctx.scissor.ex[0], ctx.scissor.ex[1], ctx.scissor.ex[2], ctx.scissor.ex[3]};
	const GSRect unclipped{FloorToInt32(vt.m_min.p[0]), FloorToInt32(vt.m_min.p[1]), CeilToInt32(vt.m_max.p[0]),
		CeilToInt32(vt.m_max.p[1])};
	GSRect box{std::clamp(unclipped.left, scissor.left, scissor.right),
		std::clamp(unclipped.top, scissor.top, scissor.bottom), std::clamp(unclipped.right, scissor.left, scissor.right),
		std::clamp(unclipped.bottom, scissor.top, scissor.bottom)};
	if (prim_class < GS_TRIANGLE_CLASS)
	{
		if (box.left == box.right)
			box.right = box.left + 1;
		if (box.top == box.bottom)
			box.bottom = box.top + 1;
	}
	data.scissor = scissor;
	// The rasteriser clips points only when their box reaches past the scissor, so it is handed the
	// box before clamping: points outside the scissor are never drawn.
	data.bounds = unclipped;
	data.frame_number = g_perfmon.GetFrame();

	// 4. Addressing.
	GSScanlineGlobalData& gd = data.global;
	gd.vm = r.m_mem.GetStorage();
	gd.fbo = ctx.offset.fb;
	gd.zbo = ctx.offset.zb;
	GSPixelOffset* fzb = ctx.offset.fzb ? ctx.offset.fzb : r.m_mem.GetPixelOffset(ctx.FRAME, ctx.ZBUF);
	gd.fzbr = reinterpret_cast<const GSScanlineGlobalData::OffsetPair*>(fzb->row);
	gd.fzbc = reinterpret_cast<const GSScanlineGlobalData::OffsetPair*>(fzb->col);

	// 5. Selector start.
	GSScanlineSelector& sel = gd.sel;
	sel.key = 0;
	sel.lo = GSScanlineSelector::INITIAL_LOW;
	sel.prim = prim_class;

	// 6. Masks.
	const uint32_t fpsm_reg = static_cast<uint32_t>(ctx.FRAME.PSM);
	const GSLocalMemory::PSMInfo& fpsm_info = GSLocalMemory::s_psmInfo[fpsm_reg & 63];
	uint32_t fm = static_cast<uint32_t>(ctx.FRAME.FBMSK);
	uint32_t zm = (ctx.ZBUF.ZMSK || !ctx.TEST.ZTE) ? 0xFFFFFFFFu : 0u;
	const uint32_t fmsk = fpsm_info.colorMask;

	// 7. No alpha is stored to test in a 24-bit format.
	if (ctx.TEST.DATE && (fpsm_reg & 0xF) == 1)
		return false;

	// 8.
	if (ctx.TEST.ZTE && ctx.TEST.ZTST == ZTST_NEVER)
	{
		fm = 0xFFFFFFFFu;
		zm = 0xFFFFFFFFu;
	}

	// 9.
	if (PRIM.TME && GSLocalMemory::s_psmInfo[ctx.TEX0.PSM].paletteSize != 0)
		r.m_clut.Read32(ctx.TEX0, env.TEXA);

	// 10. Alpha test, unless it folds into the masks.
	if (ctx.TEST.ATE && !r.TryAlphaTest(fm, zm))
	{
		sel.atst = static_cast<uint32_t>(ctx.TEST.ATST);
		sel.afail = (ctx.TEST.AFAIL == AFAIL_RGB_ONLY && (fpsm_reg & 0xF) != 0) ? static_cast<uint32_t>(AFAIL_FB_ONLY) :
																				static_cast<uint32_t>(ctx.TEST.AFAIL);
		int32_t aref = static_cast<int32_t>(ctx.TEST.AREF);
		if (sel.atst == ATST_LESS)
		{
			sel.atst = ATST_LEQUAL;
			aref--;
		}
		else if (sel.atst == ATST_GREATER)
		{
			sel.atst = ATST_GEQUAL;
			aref++;
		}
		FillSoftwareLanes(gd.aref, aref);
	}

	// 11.
	const bool fwrite = (fm & fmsk) != fmsk;
	const bool ftest = sel.atst != ATST_ALWAYS || (ctx.TEST.DATE && fpsm_reg != PSMCT24);
	const bool zwrite = zm != 0xFFFFFFFFu;
	const bool ztest = ctx.TEST.ZTE && ctx.TEST.ZTST >= ZTST_GEQUAL;
	sel.fwrite = fwrite;
	sel.ftest = ftest;

	// 12. Nothing can be written.
	if (!fwrite && !zwrite)
		return false;

	// 13. Frame.
	if (fwrite || ftest)
	{
		sel.fpsm = fpsm_info.formatClass & 3;

		if ((prim_class == GS_LINE_CLASS || prim_class == GS_TRIANGLE_CLASS) &&
			(vt.m_eq & GSVertexTrace::EQ_RGBA) != GSVertexTrace::EQ_RGBA)
		{
			sel.iip = PRIM.IIP;
		}

		if (PRIM.TME)
		{
			// T1.
			const GIFRegTEX0& TEX0 = ctx.TEX0;
			const GIFRegTEX1& TEX1 = ctx.TEX1;
			const GIFRegCLAMP& CLAMP = ctx.CLAMP;
			const GSLocalMemory::PSMInfo& tpsm_info = GSLocalMemory::s_psmInfo[TEX0.PSM];

			sel.tfx = static_cast<uint32_t>(TEX0.TFX);
			sel.tcc = static_cast<uint32_t>(TEX0.TCC);
			sel.fst = PRIM.FST;
			sel.ltf = vt.m_filter.opt_linear;
			if (tpsm_info.paletteSize != 0)
			{
				sel.tlu = 1;
				gd.clut = r.m_mem.GetPalette32();
			}
			sel.wms = static_cast<uint32_t>(CLAMP.WMS);
			sel.wmt = static_cast<uint32_t>(CLAMP.WMT);

			// T2. Modulating by 1.0 is the texture itself.
			if (sel.tfx == TFX_MODULATE && sel.tcc && (vt.m_eq & GSVertexTrace::EQ_RGBA) == GSVertexTrace::EQ_RGBA &&
				vt.m_min.c[0] == 128 && vt.m_min.c[1] == 128 && vt.m_min.c[2] == 128 && vt.m_min.c[3] == 128)
			{
				sel.tfx = TFX_DECAL;
			}

			// T3 - T6. The base level over the texels the draw reads.
			r.CalculatePrimitiveCoversWithoutGaps();
			const bool mipmap = r.IsMipMapActive();
			const GSRectF st{vt.m_min.t[0], vt.m_min.t[1], vt.m_max.t[0], vt.m_max.t[1]};
			const GIFRegTEX0 size_fixed = ctx.GetSizeFixedTEX0(st, sel.ltf, mipmap);
			const GSRect coverage = r.GetTextureMinMax(size_fixed, CLAMP, sel.ltf, true).coverage;

			GSTextureCacheSW::Texture& level0 =
				PrepareSoftwareTexture(r.m_software_textures[0], r.m_mem, 0, size_fixed, env.TEXA);
			// Without texels to read the draw cannot be made here; the GPU path takes it.
			if (!level0.Update(coverage) || !level0.buffer)
				return false;
			gd.tex[0] = level0.buffer;
			const uint32_t tw = level0.tw - 3;
			sel.tw = tw;

			if (!mipmap)
			{
				// T7.
				if ((vt.m_eq & GSVertexTrace::EQ_Q) || prim_class == GS_SPRITE_CLASS)
					sel.fst = 1;
				if (sel.ltf && sel.fst)
				{
					// Bilinear sampling of fixed-point coordinates reads around the texel centre.
					for (int i = 0; i < data.vertex_count; i++)
					{
						data.vertices[i].t.f[0] -= 32768.0f;
						data.vertices[i].t.f[1] -= 32768.0f;
					}
				}
			}
			else
			{
				// T8.
				if (vt.m_lod[0] > 0.0f)
					sel.ltf = (TEX1.MMIN >> 2) & 1;
				sel.mmin = static_cast<uint32_t>(TEX1.MMIN & 1) + 1;
				sel.lcm = static_cast<uint32_t>(TEX1.LCM);

				const uint32_t max_level = std::min<uint32_t>(static_cast<uint32_t>(TEX1.MXL), 6);
				int32_t mxl = static_cast<int32_t>(max_level) << 16;
				// K: signed, in 1/16 units.
				int32_t k = static_cast<int32_t>(TEX1.K) * 4096;
				const int32_t lod_min = TruncToInt32(vt.m_lod[0]);
				if (lod_min >= static_cast<int32_t>(TEX1.MXL))
				{
					k = lod_min * 65536;
					sel.lcm = 1;
					sel.mmin = 1;
				}
				if (sel.fst)
					sel.lcm = 1;
				if (sel.mmin == 2)
					mxl--;

				if (!sel.lcm)
				{
					FillSoftwareLanes(gd.mxl, static_cast<float>(mxl));
					FillSoftwareLanes(gd.k, static_cast<float>(k));
					FillSoftwareLanes(gd.l, static_cast<float>(-(0x10000 << TEX1.L)));
				}
				else
				{
					int32_t lod = std::max(std::min(k, mxl), 0);
					if (sel.mmin == 1)
						lod = (lod + 0x8000) & 0x7FFF0000;
					FillSoftwareLanes(gd.lod.i, static_cast<uint32_t>(lod >> 16));
					// The blend fraction of every 16-bit lane, as the software renderer sets it.
					const uint16_t f = static_cast<uint16_t>(lod & 0xFFFF);
					std::fill(std::begin(gd.lod.f), std::end(gd.lod.f), f);
				}

				// The levels, each over the texels the draw reads at half the previous coordinates.
				const GSVertexTrace::Bound saved_min = r.m_vt.m_min;
				const GSVertexTrace::Bound saved_max = r.m_vt.m_max;
				GIFRegCLAMP level_clamp = CLAMP;
				bool levels_ready = true;
				for (uint32_t level = 1; level <= max_level; level++)
				{
					const GIFRegTEX0 level_tex0 = r.GetTex0Layer(level);
					for (int c = 0; c < 4; c++)
					{
						r.m_vt.m_min.t[c] *= 0.5f;
						r.m_vt.m_max.t[c] *= 0.5f;
					}
					level_clamp.MINU = level_clamp.MINU >> 1;
					level_clamp.MAXU = level_clamp.MAXU >> 1;
					level_clamp.MINV = level_clamp.MINV >> 1;
					level_clamp.MAXV = level_clamp.MAXV >> 1;

					GSTextureCacheSW::Texture& t =
						PrepareSoftwareTexture(r.m_software_textures[level], r.m_mem, tw + 3, level_tex0, env.TEXA);
					const GSRect level_coverage = r.GetTextureMinMax(level_tex0, level_clamp, sel.ltf, true).coverage;
					if (!t.Update(level_coverage) || !t.buffer)
					{
						levels_ready = false;
						break;
					}
					gd.tex[level] = t.buffer;
				}
				r.m_vt.m_min = saved_min;
				r.m_vt.m_max = saved_max;
				if (!levels_ready)
					return false;
			}

			// T9. Wrap bounds of the base level.
			const SoftwareWrapAxis u = GetSoftwareWrapAxis(static_cast<uint32_t>(CLAMP.WMS),
				static_cast<uint32_t>(size_fixed.TW), static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MAXU));
			const SoftwareWrapAxis v = GetSoftwareWrapAxis(static_cast<uint32_t>(CLAMP.WMT),
				static_cast<uint32_t>(size_fixed.TH), static_cast<uint32_t>(CLAMP.MINV), static_cast<uint32_t>(CLAMP.MAXV));
			const uint16_t minmax[8] = {u.min, v.min, u.max, v.max, 0, 0, 0, 0};
			std::memcpy(gd.t.minmax, minmax, sizeof(minmax));
			for (int i = 0; i < 4; i++)
			{
				gd.t.min[i] = u.min;
				gd.t.min[4 + i] = v.min;
				gd.t.max[i] = u.max;
				gd.t.max[4 + i] = v.max;
				gd.t.mask[i] = u.mask;
				gd.t.mask[4 + i] = v.mask;
			}
			for (int i = 0; i < 8; i++)
				gd.t.invmask[i] = static_cast<uint16_t>(~gd.t.mask[i]);
		}

		// Fog.
		if (PRIM.FGE)
		{
			sel.fge = 1;
			const uint32_t fogcol = static_cast<uint32_t>(env.FOGCOL.U64);
			const uint32_t frb = fogcol & 0x00FF00FFu;
			const uint32_t fga = (fogcol >> 8) & 0x00FF00FFu;
			for (int i = 0; i < 4; i++)
			{
				std::memcpy(&gd.frb[2 * i], &frb, 4);
				std::memcpy(&gd.fga[2 * i], &fga, 4);
			}
		}

		if (fpsm_reg != PSMCT24)
		{
			sel.date = static_cast<uint32_t>(ctx.TEST.DATE);
			sel.datm = static_cast<uint32_t>(ctx.TEST.DATM);
		}

		// Blending (the selects stay 3 for an opaque draw).
		if (!r.IsOpaque())
		{
			sel.abe = PRIM.ABE;
			sel.aba = static_cast<uint32_t>(ctx.ALPHA.A);
			sel.abb = static_cast<uint32_t>(ctx.ALPHA.B);
			sel.abc = static_cast<uint32_t>(ctx.ALPHA.C);
			sel.abd = static_cast<uint32_t>(ctx.ALPHA.D);
			sel.pabe = static_cast<uint32_t>(env.PABE.PABE);
			sel.aa1 = (PRIM.AA1 && (prim_class == GS_LINE_CLASS || prim_class == GS_TRIANGLE_CLASS)) ? 1 : 0;
			FillSoftwareLanes(gd.afix, static_cast<int16_t>(ctx.ALPHA.FIX << 7));
		}

		const bool partial_mask = sel.fpsm <= 2 && (fm & fmsk) != 0 && (fm & fmsk) != fmsk;
		if (sel.date || sel.aba == 1 || sel.abb == 1 || sel.abc == 1 || sel.abd == 1 ||
			(sel.atst != ATST_ALWAYS && sel.afail == AFAIL_RGB_ONLY) || partial_mask)
		{
			sel.rfb = 1;
		}

		sel.colclamp = static_cast<uint32_t>(env.COLCLAMP.CLAMP);
		sel.fba = static_cast<uint32_t>(ctx.FBA.FBA);

		if (env.DTHE.DTHE)
		{
			sel.dthe = 1;
			if (env.DIMX.U64 != s_software_dither_dimx)
			{
				s_software_dither_dimx = env.DIMX.U64;
				BuildSoftwareDitherRows(s_software_dither, env.DIMX.U64);
			}
			gd.dimx = &s_software_dither[0][0];
		}
	}

	// 14. Depth.
	sel.zwrite = zwrite;
	sel.ztest = ztest;
	if (zwrite || ztest)
	{
		const uint32_t zfmt = GSLocalMemory::s_psmInfo[ctx.ZBUF.PSM & 63].formatClass & 3;
		sel.zpsm = zfmt;
		sel.ztst = ztest ? static_cast<uint32_t>(ctx.TEST.ZTST) : static_cast<uint32_t>(ZTST_ALWAYS);
		sel.zequal = (vt.m_eq & GSVertexTrace::EQ_Z) ? 1 : 0;
		const int32_t zmax = TruncToInt32(vt.m_max.p[2]);
		sel.zoverflow = zmax == INT32_MIN;
		sel.zclamp = static_cast<uint32_t>(zmax) > (0xFFFFFFFFu >> (8 * zfmt));
	}

	// 15. Write masks in the pixel layout of the formats.
	uint32_t fm_lanes = fm;
	if (sel.fpsm == 1)
	{
		fm_lanes |= 0xFF000000u;
	}
	else if (sel.fpsm == 2)
	{
		const uint32_t rb = fm & 0x00F800F8u;
		const uint32_t ga = fm & 0x8000F800u;
		fm_lanes = (ga >> 16) | (rb >> 9) | (ga >> 6) | (rb >> 3) | 0xFFFF0000u;
	}
	uint32_t zm_lanes = zm;
	if (sel.zpsm == 1)
		zm_lanes |= 0xFF000000u;
	else if (sel.zpsm == 2)
		zm_lanes |= 0xFFFF0000u;
	FillSoftwareLanes(gd.fm, fm_lanes);
	FillSoftwareLanes(gd.zm, zm_lanes);

	// 16. A sprite without tests whose columns start on groups of four is written four pixels at a
	// time, without per-pixel masks; that needs the sprite wholly inside the scissor, else the
	// clipped runs start between groups.
	if (prim_class == GS_SPRITE_CLASS && !ftest && !ztest && unclipped.left >= scissor.left &&
		unclipped.top >= scissor.top && unclipped.right <= scissor.right && unclipped.bottom <= scissor.bottom)
	{
		sel.notest = 1;
		const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
		const GSVertex* vertices = r.m_vertex_queue->buffer;
		for (uint32_t i = 0; i < r.m_vertex_queue->tail; i++)
		{
			if (((static_cast<int32_t>(vertices[i].X) - ofx + 15) & 0x30) != 0)
			{
				sel.notest = 0;
				break;
			}
		}
	}

	// 17. Draw on this thread.
	if (!r.m_software_rasterizer)
		r.m_software_rasterizer.reset(new isa_native::GSSingleRasterizer());
	r.m_software_rasterizer->DrawPlain(data);

	// 18, 19.
	if (invalidate && g_hw_texture_cache)
		g_hw_texture_cache->InvalidateVideoMem(ctx.offset.fb, box, true);
	if (transfer)
	{
		const GIFRegFRAME& FRAME = r.m_working_regs.FRAME;
		GSTransferRecord record;
		record.blit.U64 = 0;
		record.blit.DBP = FRAME.FBP * 32;
		record.blit.DBW = FRAME.FBW;
		record.blit.DPSM = FRAME.PSM;
		record.draw = s_n;
		record.rect = box;
		record.type = 0;
		r.m_draw_transfers.push_back(record);
	}
	return true;
}
