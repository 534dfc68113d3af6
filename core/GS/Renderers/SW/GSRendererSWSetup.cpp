// The software renderer's per-draw set-up: the scanline selector that picks the generated code and
// the constants the pixel pipeline reads, decided once per draw from the GS state. The hardware
// renderer's draws on the CPU are set up here too.

#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "core/GS/GSLocalMemory.h"

#include <emmintrin.h>

#include <algorithm>
#include <iterator>
#include <climits>
#include <cstring>

namespace isa_native
{
	namespace
	{
		// Writes one value to every lane of a constant array, so that a vector load gives each
		// pixel the same number. T is deduced from both arguments, which is why callers cast the
		// value to the lane type.
		template <typename T, size_t N>
		void Fill(T (&lanes)[N], T value)
		{
			for (T& lane : lanes)
				lane = value;
		}

		// Lower and upper bound (or AND and OR values) and the repeat flag of one wrap axis.
		struct WrapAxis
		{
			uint16_t min;
			uint16_t max;
			uint16_t mask;
		};

		// The three modes share one pair of fields: repeating axes compute (c AND min) OR max,
		// clamping axes limit c to min..max, and mask tells which applies. Repeat on a 256-texel
		// axis gives {255, 0, 0xFFFF}, so coordinate 300 becomes 44.
		WrapAxis GetWrapAxis(uint32_t mode, uint32_t log2_size, uint32_t lo, uint32_t hi)
		{
			const uint32_t size = (log2_size >= 11) ? 1 : (1u << log2_size);
			switch (mode)
			{
				case 0: // repeat
					return {static_cast<uint16_t>(size - 1), 0, 0xFFFF};
				case 1: // clamp
					return {0, static_cast<uint16_t>(size - 1), 0};
				case 2: // region clamp
					// Both bounds are capped at the last texel here, which is why
					// ClampInsideTexture can leave this mode alone.
					return {static_cast<uint16_t>(std::min(lo, size - 1)), static_cast<uint16_t>(std::min(hi, size - 1)), 0};
				default: // region repeat
					return {static_cast<uint16_t>((size - 1) & lo), static_cast<uint16_t>(hi), 0xFFFF};
			}
		}

		// Region repeat reads texel (c AND MIN) OR MAX. Both values are kept to the texture's size
		// (an invalid size, TW or TH of 11 and more, counts as one texel), so that the coordinates the
		// scanline code computes, and the texels decoded for them, stay inside the texture's texels.
		GIFRegCLAMP ClampInsideTexture(GIFRegCLAMP CLAMP, uint32_t tw_log2, uint32_t th_log2)
		{
			auto mask = [](uint32_t log2_size) { return (log2_size >= 11) ? 0u : (1u << log2_size) - 1; };
			if (CLAMP.WMS == 3)
			{
				CLAMP.MINU = CLAMP.MINU & mask(tw_log2);
				CLAMP.MAXU = CLAMP.MAXU & mask(tw_log2);
			}
			if (CLAMP.WMT == 3)
			{
				CLAMP.MINV = CLAMP.MINV & mask(th_log2);
				CLAMP.MAXV = CLAMP.MAXV & mask(th_log2);
			}
			return CLAMP;
		}

		// Truncating conversion as the processor does it: values outside the 32-bit range, and NaN,
		// give the most negative integer.
		int32_t TruncToInt32(float f)
		{
			// Unlike a plain C++ cast, which is undefined for values out of range, this result can
			// be compared with INT_MIN by the depth set-up.
			return _mm_cvttss_si32(_mm_set_ss(f));
		}

		// The renderer's own draws: the palette and dither rows are copied into the draw's record,
		// which outlives the set-up on the worker threads, and the texture levels come from its cache
		// and are brought up to date when the draw is queued.
		class RecordStore final : public GSRendererSW::ScanlineSetupStore
		{
		public:
			RecordStore(GSRendererSW& renderer, GSRendererSW::SharedData& data, GSTextureCacheSW& cache)
				: m_renderer(renderer)
				, m_data(data)
				, m_cache(cache)
			{
			}

			const uint32_t* Palette(const uint32_t* clut, uint32_t entries) override
			{
				// The block has room for 256 entries whatever the count, and only the first
				// `entries` are filled. The 31 is an alignment mask: data starts on a 32-byte
				// boundary.
				void* copy = m_renderer.vertex_heap.AllocatePlain(1024, 31);
				if (!copy)
					return nullptr;
				std::memcpy(copy, clut, static_cast<size_t>(entries) * 4);
				return static_cast<const uint32_t*>(copy);
			}

			const int16_t* DitherRows(uint64_t dimx) override
			{
				// The rows are rebuilt only when DIMX changes, but each draw still gets its own
				// copy, since a later draw may rebuild dither_rows while this one is being
				// rendered.
				if (dimx != m_renderer.last_dimx)
				{
					m_renderer.last_dimx = dimx;
					GSRendererSW::BuildDitherRows(m_renderer.dither_rows, dimx);
				}
				void* copy = m_renderer.vertex_heap.AllocatePlain(sizeof(m_renderer.dither_rows), 31);
				if (!copy)
					return nullptr;
				std::memcpy(copy, m_renderer.dither_rows, sizeof(m_renderer.dither_rows));
				return static_cast<const int16_t*>(copy);
			}

			GSTextureCacheSW::Texture* TextureLevel(uint32_t level, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
				uint32_t tw0, const GSRect& coverage) override
			{
				GSTextureCacheSW::Texture* t = m_cache.FindOrCreate(TEX0, TEXA, tw0);
				if (!t)
					return nullptr;
				m_data.textures[level] = {coverage, t};
				// Keeps the list ended by a null entry after the newest level. Levels must
				// therefore be requested in ascending order, and with levels up to 6 the array
				// needs eight entries.
				m_data.textures[level + 1] = {GSRect{}, nullptr};
				return t;
			}

		private:
			GSRendererSW& m_renderer;
			GSRendererSW::SharedData& m_data;
			GSTextureCacheSW& m_cache;
		};
	} // namespace

	void GSRendererSW::BuildDitherRows(int16_t (&rows)[4][16], uint64_t dimx)
	{
		for (int y = 0; y < 4; y++)
		{
			for (int x = 0; x < 4; x++)
			{
				// Each matrix entry is a signed 3-bit number in its own 4-bit field, so values run
				// from -4 to 3: field 6 gives 6 - 8 = -2.
				const uint32_t field = static_cast<uint32_t>(dimx >> (16 * y + 4 * x)) & 7;
				const int16_t dm = static_cast<int16_t>((field & 4) ? static_cast<int>(field) - 8 : static_cast<int>(field));
				rows[y][2 * x] = dm;
				rows[y][2 * x + 1] = dm;
				rows[y][8 + 2 * x] = dm;
				// The second half pairs each value with zero, the same green and alpha order as
				// the fog constants, so alpha is not dithered.
				rows[y][8 + 2 * x + 1] = 0;
			}
		}
	}

	bool GSRendererSW::BuildScanlineGlobalData(SharedData* data)
	{
		RecordStore store(*this, *data, *texture_cache);
		return BuildScanlineGlobalData(*this, *data, store);
	}

	// Returns false both when the draw can have no effect and when the store has no memory or
	// texture to give; the caller must not draw in either case. By then data.global may be partly
	// filled.
	bool GSRendererSW::BuildScanlineGlobalData(GSState& state, GSRasterizerData& data, ScanlineSetupStore& store)
	{
		GSScanlineGlobalData& gd = data.global;
		const GSDrawingEnvironment& env = *state.m_active_env;
		const GSDrawingContext& ctx = *state.m_context;
		const GIFRegPRIM& PRIM = *state.m_prim;
		GSVertexTrace& vt = state.m_vt;
		const uint32_t prim_class = static_cast<uint32_t>(vt.m_prim_class);
		const uint32_t fpsm_reg = static_cast<uint32_t>(ctx.FRAME.PSM);
		const GSLocalMemory::PSMInfo& fpsm_info = GSLocalMemory::s_psmInfo[fpsm_reg];

		// Addressing of the frame and depth buffers.
		gd.vm = state.m_mem.GetStorage();
		gd.fbo = ctx.offset.fb;
		gd.zbo = ctx.offset.zb;
		GSPixelOffset* fzb = ctx.offset.fzb ? ctx.offset.fzb : state.m_mem.GetPixelOffset(ctx.FRAME, ctx.ZBUF);
		gd.fzbr = reinterpret_cast<const GSScanlineGlobalData::OffsetPair*>(fzb->row);
		gd.fzbc = reinterpret_cast<const GSScanlineGlobalData::OffsetPair*>(fzb->col);

		GSScanlineSelector& sel = gd.sel;
		// The whole key is cleared before its low part gets its start value; the other order would
		// wipe it. Later code reads fields such as atst even when nothing in between has set them.
		sel.key = 0;
		sel.lo = GSScanlineSelector::INITIAL_LOW;
		sel.prim = prim_class;

		uint32_t fm = static_cast<uint32_t>(ctx.FRAME.FBMSK);
		// A set mask bit protects the stored bit. Depth is written only with ZTE on and ZMSK off.
		uint32_t zm = ctx.ZBUF.ZMSK ? 0xFFFFFFFFu : (ctx.TEST.ZTE ? 0u : 0xFFFFFFFFu);

		const uint32_t fmsk = fpsm_info.colorMask;
		if ((fpsm_reg & 0xF) == 1 && ctx.TEST.DATE)
			return false; // no alpha stored to test

		// No pixel can pass, so both masks are closed and the common check for writable bits
		// further down can end the draw.
		if (ctx.TEST.ZTE && ctx.TEST.ZTST == ZTST_NEVER)
		{
			fm = 0xFFFFFFFFu;
			zm = 0xFFFFFFFFu;
		}

		// Must come before store.Palette below, which copies what GetPalette32 returns.
		if (PRIM.TME && GSLocalMemory::s_psmInfo[ctx.TEX0.PSM].paletteSize != 0)
			state.m_clut.Read32(ctx.TEX0, env.TEXA);

		// When TryAlphaTest returns true, atst keeps its start value and the scanline code runs no
		// alpha test.
		if (ctx.TEST.ATE && !state.TryAlphaTest(fm, zm))
		{
			sel.atst = static_cast<uint32_t>(ctx.TEST.ATST);
			// Keeping the stored alpha only makes sense for 32-bit frames. For other formats this
			// becomes a plain frame-only write, which also avoids a needless frame read through
			// rfb.
			sel.afail = (ctx.TEST.AFAIL == AFAIL_RGB_ONLY && (fpsm_reg & 0xF) != 0) ? AFAIL_FB_ONLY :
																					static_cast<uint32_t>(ctx.TEST.AFAIL);
			int32_t aref = static_cast<int32_t>(ctx.TEST.AREF);
			// Strict comparisons become inclusive ones with a shifted reference, leaving fewer
			// cases for the scanline code. The reference is a signed 32-bit value, so GREATER 255
			// becomes GEQUAL 256 and LESS 0 becomes LEQUAL -1 without wrapping.
			if (sel.atst == ATST_GREATER)
			{
				sel.atst = ATST_GEQUAL;
				aref++;
			}
			else if (sel.atst == ATST_LESS)
			{
				sel.atst = ATST_LEQUAL;
				aref--;
			}
			Fill(gd.aref, aref);
		}

		const bool ftest = (sel.atst != ATST_ALWAYS) || (ctx.TEST.DATE && fpsm_reg != PSMCT24);
		sel.ftest = ftest;

		// Only bits the format stores count: with a colorMask of 0x00FFFFFF, an FBMSK of
		// 0x00FFFFFF is already a full mask.
		if (zm == 0xFFFFFFFFu && (fm & fmsk) == fmsk)
			return false; // nothing can be written

		const bool fwrite = (fm & fmsk) != fmsk;
		sel.fwrite = fwrite;

		// A draw that writes only depth still needs the colour set-up when a pixel test decides
		// which depths are written.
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
				const GIFRegTEX0& TEX0 = ctx.TEX0;
				const GIFRegTEX1& TEX1 = ctx.TEX1;
				const GSLocalMemory::PSMInfo& tpsm_info = GSLocalMemory::s_psmInfo[TEX0.PSM];

				sel.tfx = static_cast<uint32_t>(TEX0.TFX);
				sel.tcc = static_cast<uint32_t>(TEX0.TCC);
				sel.fst = PRIM.FST;
				sel.ltf = vt.m_filter.opt_linear;

				if (tpsm_info.paletteSize != 0)
				{
					sel.tlu = 1;
					gd.clut = store.Palette(state.m_mem.GetPalette32(), tpsm_info.paletteSize);
					if (!gd.clut)
						return false;
				}

				sel.wms = static_cast<uint32_t>(ctx.CLAMP.WMS);
				sel.wmt = static_cast<uint32_t>(ctx.CLAMP.WMT);

				// Modulation is texel * colour >> 7, so 200 * 128 >> 7 stays 200. EQ_RGBA means
				// the colours do not vary, so checking the minimum is enough.
				if (sel.tfx == TFX_MODULATE && sel.tcc && (vt.m_eq & GSVertexTrace::EQ_RGBA) == GSVertexTrace::EQ_RGBA &&
					vt.m_min.c[0] == 128 && vt.m_min.c[1] == 128 && vt.m_min.c[2] == 128 && vt.m_min.c[3] == 128)
				{
					// Modulating by 1.0 is the texture itself.
					sel.tfx = TFX_DECAL;
				}

				// Texture levels.
				state.CalculatePrimitiveCoversWithoutGaps();
				const bool mipmap = state.IsMipMapActive();
				const GSRectF st{vt.m_min.t[0], vt.m_min.t[1], vt.m_max.t[0], vt.m_max.t[1]};
				const GIFRegTEX0 size_fixed = ctx.GetSizeFixedTEX0(st, sel.ltf, mipmap);
				const GIFRegCLAMP CLAMP = ClampInsideTexture(ctx.CLAMP, static_cast<uint32_t>(size_fixed.TW),
					static_cast<uint32_t>(size_fixed.TH));
				const GSRect r = state.GetTextureMinMax(size_fixed, CLAMP, sel.ltf, true).coverage;

				GSTextureCacheSW::Texture* level0 = store.TextureLevel(0, size_fixed, env.TEXA, 0, r);
				if (!level0)
					return false;
				// The selector holds the log2 width less 3, so level0->tw has to be 3 or more. The
				// mipmap loop adds the 3 back to hand the level 0 width to the other levels.
				const uint32_t tw = level0->tw - 3;
				sel.tw = tw;

				if (!mipmap)
				{
					// A Q that does not vary needs no division per pixel, so such draws take the
					// fixed-point path even when PRIM.FST is 0.
					if ((vt.m_eq & GSVertexTrace::EQ_Q) || prim_class == GS_SPRITE_CLASS)
						sel.fst = 1;

					if (sel.ltf && sel.fst)
					{
						// Bilinear sampling of fixed-point coordinates reads around the texel centre.
						for (int i = 0; i < data.vertex_count; i++)
						{
							// Half a texel in 16.16: a coordinate of 10.5 texels (688128) becomes
							// 10.0 (655360), which puts the full weight on texel 10. The vertices
							// are changed in place, so this must run once per draw.
							data.vertices[i].t.f[0] -= 32768.0f;
							data.vertices[i].t.f[1] -= 32768.0f;
						}
					}
				}
				else
				{
					// The whole draw is minified, so the minification filter replaces the one
					// chosen before. This has to precede the level loop, whose coverage depends on
					// ltf.
					if (vt.m_lod[0] > 0.0f)
						sel.ltf = (TEX1.MMIN >> 2) & 1;

					// 1 picks the nearest level, 2 blends two neighbouring levels.
					sel.mmin = static_cast<uint32_t>(TEX1.MMIN & 1) + 1;
					sel.lcm = static_cast<uint32_t>(TEX1.LCM);

					const uint32_t max_level = std::min<uint32_t>(static_cast<uint32_t>(TEX1.MXL), 6);
					int32_t mxl = static_cast<int32_t>(max_level) << 16;
					int32_t k;
					const int32_t lod_min = TruncToInt32(vt.m_lod[0]);
					if (lod_min < static_cast<int32_t>(TEX1.MXL))
					{
						// K has four fraction bits, and 4096 brings it to 16.16: K = 24 (1.5)
						// becomes 98304.
						k = static_cast<int32_t>(TEX1.K) * 4096;
					}
					else
					{
						// Even the lowest LOD is at or past the last level, so one constant LOD
						// serves the whole draw. The clamp below brings it down to that level, and
						// no blending is needed.
						k = lod_min * 65536;
						sel.lcm = 1;
						sel.mmin = 1;
					}

					// Fixed-point coordinates carry no Q from which a LOD per pixel could be
					// computed.
					if (sel.fst)
						sel.lcm = 1;

					// Blending reads the level after the chosen one, so the limit stays just under
					// the last level: MXL 3 gives 196607, level 2 with fraction 65535 towards
					// level 3. This follows the code above that may set mmin back to 1.
					if (sel.mmin == 2)
						mxl--;

					if (!sel.lcm)
					{
						Fill(gd.mxl, static_cast<float>(mxl));
						Fill(gd.k, static_cast<float>(k));
						// Negative because the LOD grows as Q shrinks: log2(1/Q) is -log2(Q). The
						// shift by L scales it, so L = 1 gives -131072.
						Fill(gd.l, static_cast<float>(-(0x10000 << TEX1.L)));
					}
					else
					{
						// The inner max keeps the bounds in order when mxl has dropped to -1 (MXL
						// 0 with blending).
						int32_t lod = std::clamp(k, 0, std::max(mxl, 0));
						// Rounds to the nearest level and clears the fraction: 1.5 (98304) gives
						// level 2, 1.25 (81920) gives level 1. The limit is a whole level here, so
						// rounding cannot pass it.
						if (sel.mmin == 1)
							lod = (lod + 0x8000) & 0x7FFF0000;
						Fill(gd.lod.i, static_cast<uint32_t>(lod >> 16));
						// The blend fraction of every 16-bit lane: each channel of each pixel blends alike.
						const uint16_t f = static_cast<uint16_t>(lod & 0xFFFF);
						std::fill(std::begin(gd.lod.f), std::end(gd.lod.f), f);
					}

					// GetTextureMinMax works from the trace's texture bounds, so the loop halves
					// them for each level. They must be put back afterwards, as the depth set-up
					// and others still use the trace.
					const GSVertexTrace::Bound saved_min = vt.m_min;
					const GSVertexTrace::Bound saved_max = vt.m_max;
					GIFRegCLAMP level_clamp = CLAMP;
					bool found = true;
					for (uint32_t level = 1; level <= max_level; level++)
					{
						const GIFRegTEX0 level_tex0 = state.GetTex0Layer(level);
						for (int c = 0; c < 4; c++)
						{
							vt.m_min.t[c] *= 0.5f;
							vt.m_max.t[c] *= 0.5f;
						}
						// Region bounds shrink with the level: MAXU 255 becomes 63 at level 2. The
						// shift starts from the level 0 value each time, while the trace bounds
						// are halved cumulatively.
						level_clamp.MINU = CLAMP.MINU >> level;
						level_clamp.MAXU = CLAMP.MAXU >> level;
						level_clamp.MINV = CLAMP.MINV >> level;
						level_clamp.MAXV = CLAMP.MAXV >> level;

						const GSRect lr = state.GetTextureMinMax(level_tex0, level_clamp, sel.ltf, true).coverage;
						if (!store.TextureLevel(level, level_tex0, env.TEXA, tw + 3, lr))
						{
							found = false;
							// Leaves the loop instead of returning, so that the saved bounds are
							// restored on failure too.
							break;
						}
					}
					vt.m_min = saved_min;
					vt.m_max = saved_max;
					if (!found)
						return false;
				}

				// Wrap constants of level 0.
				const WrapAxis u = GetWrapAxis(static_cast<uint32_t>(CLAMP.WMS), static_cast<uint32_t>(size_fixed.TW),
					static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MAXU));
				const WrapAxis v = GetWrapAxis(static_cast<uint32_t>(CLAMP.WMT), static_cast<uint32_t>(size_fixed.TH),
					static_cast<uint32_t>(CLAMP.MINV), static_cast<uint32_t>(CLAMP.MAXV));
				const uint16_t minmax[8] = {u.min, v.min, u.max, v.max, 0, 0, 0, 0};
				std::memcpy(gd.t.minmax, minmax, sizeof(minmax));
				// Lanes 0 to 3 hold the U constants and lanes 4 to 7 those of V, so one vector
				// operation wraps both axes of four pixels.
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

			if (PRIM.FGE)
			{
				sel.fge = 1;
				const uint32_t fogcol = static_cast<uint32_t>(env.FOGCOL.U64);
				// Splits the colour into 16-bit lanes, red with blue and green with alpha:
				// 0x00112233 gives frb 0x00110033 and fga 0x00000022.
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

			if (!state.IsOpaque())
			{
				sel.abe = PRIM.ABE;
				sel.aba = static_cast<uint32_t>(ctx.ALPHA.A);
				sel.abb = static_cast<uint32_t>(ctx.ALPHA.B);
				sel.abc = static_cast<uint32_t>(ctx.ALPHA.C);
				sel.abd = static_cast<uint32_t>(ctx.ALPHA.D);
				sel.pabe = static_cast<uint32_t>(env.PABE.PABE);
				sel.aa1 = state.IsCoverageAlpha() ? 1 : 0;
				// FIX is scaled by 128; the largest value, 255 << 7 = 32640, still fits a signed
				// 16-bit lane.
				Fill(gd.afix, static_cast<int16_t>(ctx.ALPHA.FIX << 7));
			}

			const bool partial_mask = sel.fpsm <= 2 && (fm & fmsk) != 0 && (fm & fmsk) != fmsk;
			// The frame must be read back whenever stored pixels affect the result: the
			// destination alpha test, blending with destination colour or alpha, a failed alpha
			// test that keeps the stored alpha, or a mask that keeps some bits.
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
				gd.dimx = store.DitherRows(env.DIMX.U64);
				if (!gd.dimx)
					return false;
			}
		}

		// Depth.
		const bool ztest = ctx.TEST.ZTE && ctx.TEST.ZTST >= ZTST_GEQUAL;
		const bool zwrite = zm != 0xFFFFFFFFu;
		sel.ztest = ztest;
		sel.zwrite = zwrite;
		if (ztest || zwrite)
		{
			const uint32_t zfmt = GSLocalMemory::s_psmInfo[ctx.ZBUF.PSM].formatClass;
			sel.zpsm = zfmt & 3;
			// With depth writes but no comparison the test is set to ALWAYS, so the selector does
			// not vary with an unused ZTST.
			sel.ztst = ztest ? static_cast<uint32_t>(ctx.TEST.ZTST) : ZTST_ALWAYS;
			sel.zequal = (vt.m_eq & GSVertexTrace::EQ_Z) ? 1 : 0;
			// Truncating conversion: values of 2^31 and above give the most negative integer.
			const int32_t zmax = TruncToInt32(vt.m_max.p[2]);
			sel.zoverflow = zmax == INT_MIN;
			// Compares with the largest depth the format holds: 70000 exceeds 65535 in a 16-bit
			// buffer. The unsigned cast turns INT_MIN into 0x80000000, so overflowing depths also
			// count as too large for 24 and 16 bits.
			sel.zclamp = static_cast<uint32_t>(zmax) > (0xFFFFFFFFu >> (8 * zfmt));
		}

		// Write masks in the pixel layout of the formats.
		uint32_t fm_lanes = fm;
		if (sel.fpsm == 1)
		{
			// The top byte does not belong to a 24-bit pixel and must be kept.
			fm_lanes |= 0xFF000000u;
		}
		else if (sel.fpsm == 2)
		{
			const uint32_t rb = fm & 0x00F800F8u;
			const uint32_t ga = fm & 0x8000F800u;
			// Moves the 8-bit-per-channel mask to 5:5:5:1 positions: a blue mask of 0x00F80000
			// shifted right by 9 lands on 0x7C00. Bits that stray into the upper half do no harm,
			// since it is fully masked anyway.
			fm_lanes = (ga >> 16) | (rb >> 9) | (ga >> 6) | (rb >> 3) | 0xFFFF0000u;
		}
		uint32_t zm_lanes = zm;
		if (sel.zpsm == 1)
			zm_lanes |= 0xFF000000u;
		else if (sel.zpsm == 2)
			zm_lanes |= 0xFFFF0000u;
		Fill(gd.fm, fm_lanes);
		Fill(gd.zm, zm_lanes);

		// A sprite without tests whose rows start on a group of four can be written four pixels at a
		// time.
		if (prim_class == GS_SPRITE_CLASS && !ftest && !ztest)
		{
			const GSRect& b = data.bounds;
			const GSRect& s = data.scissor;
			// If the scissor cut into the sprite, rows could start at the scissor's edge and the
			// vertex check below would prove nothing.
			if (b.left >= s.left && b.top >= s.top && b.right <= s.right && b.bottom <= s.bottom)
			{
				sel.notest = 1;
				const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
				const GSVertex* vertices = state.m_vertex_queue->buffer;
				for (uint32_t i = 0; i < state.m_vertex_queue->tail; i++)
				{
					// Positions have four fraction bits; adding 15 rounds up to the first covered
					// pixel. An offset position of 58 gives pixel 4, which is accepted, while 65
					// gives 5 and clears the flag. Right edges are checked as well as left ones.
					if ((((static_cast<int32_t>(vertices[i].X) - ofx + 15) >> 4) & 3) != 0)
					{
						sel.notest = 0;
						break;
					}
				}
			}
		}

		return true;
	}
} // namespace isa_native
