// Small sprites drawn on the CPU straight into local memory for the per-game fixes, so that what
// later reads that memory (textures, palettes, transfers) sees the pixels at their unscaled places;
// and the page rectangle another fix draws.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Components sit in plain ints so that modulation and blending can go past 0..255, or below zero,
// before the final clamp or wrap.
struct CpuSpriteColour
{
	int32_t c[4]; // R, G, B, A
};

CpuSpriteColour UnpackCpuSpriteColour(uint32_t v)
{
	return {{static_cast<int32_t>(v & 0xFF), static_cast<int32_t>((v >> 8) & 0xFF), static_cast<int32_t>((v >> 16) & 0xFF),
		static_cast<int32_t>(v >> 24)}};
}

// Clamps each component to a byte before shifting it into place, so an out-of-range value cannot
// spill into its neighbour: 300 packs as 255, not as 44 with a carry into the next component.
uint32_t PackCpuSpriteColour(const CpuSpriteColour& c)
{
	uint32_t v = 0;
	for (int i = 0; i < 4; i++)
		v |= static_cast<uint32_t>(std::clamp(c.c[i], 0, 255)) << (8 * i);
	return v;
}

// The 32-bit word address of pixel (x, y) inside local memory.
uint32_t CpuSpriteAddress(const GSOffset& off, int x, int y)
{
	// Twenty bits of word address cover the 4 MB of local memory, so an address past the end wraps
	// to the start.
	return off.PixelAddress(x, y) & 0xFFFFFu;
}
} // namespace

// Decides whether DrawSpriteOnCpu can reproduce the draw. That function checks none of this again:
// it assumes an even rectangle, one colour for the whole draw, 32-bit pixels, no depth work and a
// texture copied texel for pixel.
bool GSRendererHW::CanDrawSpriteOnCpu()
{
	const GSRect& r = m_draw_rect;
	// One odd edge sets bit 0 of the OR. Odd edges are refused because the drawing loop steps two
	// pixels at a time and would otherwise split a pair or write one column too many.
	if (((r.left | r.top | r.right | r.bottom) & 1) != 0)
		return false;
	if (r.right - r.left > 64 || r.bottom - r.top > 64)
		return false;

	const GIFRegPRIM& PRIM = *m_prim;
	if (PRIM.PRIM != GS_SPRITE)
	{
		// Primitives other than sprites may interpolate their attributes. Gouraud colour, depth
		// and, for perspective texturing, Q must therefore be equal at all vertices, since the CPU
		// loop interpolates nothing.
		if (PRIM.IIP && (m_vt.m_eq & GSVertexTrace::EQ_RGBA) != GSVertexTrace::EQ_RGBA)
			return false;
		if (!(m_vt.m_eq & GSVertexTrace::EQ_Z))
			return false;
		if (PRIM.TME && !PRIM.FST && !(m_vt.m_eq & GSVertexTrace::EQ_Q))
			return false;
	}

	const uint32_t tail = m_vertex_queue->tail;
	// A strip of four vertices makes two triangles, taken here as a quad, and two vertices make a
	// single sprite. Longer queues are refused because the loop fills just one rectangle.
	const bool strip_quad = m_vt.m_prim_class == GS_TRIANGLE_CLASS && PRIM.PRIM == GS_TRIANGLESTRIP && tail == 4;
	const bool sprite = m_vt.m_prim_class == GS_SPRITE_CLASS && PRIM.PRIM == GS_SPRITE && tail == 2;
	if (!strip_quad && !sprite)
		return false;

	const GIFRegTEST& TEST = m_working_regs.TEST;
	// GEQUAL and GREATER need the stored depth, which the CPU loop never reads.
	if (TEST.ZTE && TEST.ZTST >= ZTST_GEQUAL)
		return false;
	// The CPU loop stores colour alone, so a draw that would update depth is refused. An alpha
	// test that never passes still leaves depth alone unless AFAIL is ZB_ONLY.
	const bool writes_depth = TEST.ZTE && TEST.ZTST != ZTST_NEVER && !m_working_regs.ZBUF.ZMSK &&
							  !(TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY);
	if (writes_depth)
		return false;

	if (m_working_regs.FRAME.PSM != PSMCT32)
		return false;
	if (!PRIM.TME)
		return true;

	// The texture is copied 1:1: same size as the draw, read from its origin.
	const GIFRegTEX0& TEX0 = m_working_regs.TEX0;
	if (TEX0.PSM != PSMCT32 || IsMipMapDraw())
		return false;
	// The traced coordinates are in texels here; up to one texel of offset is tolerated, which
	// covers half-texel shifts.
	if (std::fabs(m_vt.m_min.t[0]) > 1.0f || std::fabs(m_vt.m_min.t[1]) > 1.0f)
		return false;
	const float ws = m_vt.m_max.t[0] - m_vt.m_min.t[0];
	const float ht = m_vt.m_max.t[1] - m_vt.m_min.t[1];
	// TW and TH are base-2 logarithms: TW = 5 gives 32, so the traced width must lie within 31..33
	// and the drawn width within one of that. Capping the exponent at 15 keeps the shift in range.
	const float tex_w = static_cast<float>(1u << std::min<uint32_t>(static_cast<uint32_t>(TEX0.TW), 15));
	const float tex_h = static_cast<float>(1u << std::min<uint32_t>(static_cast<uint32_t>(TEX0.TH), 15));
	return std::fabs(ws - tex_w) <= 1.0f && std::fabs(ht - tex_h) <= 1.0f &&
		   std::fabs(ws - static_cast<float>(r.right - r.left)) <= 1.0f &&
		   std::fabs(ht - static_cast<float>(r.bottom - r.top)) <= 1.0f;
}

// Expects CanDrawSpriteOnCpu to have accepted the draw. The order matters: the texture area is
// brought back to local memory before the loop reads it, and cached targets are invalidated after
// the loop has written.
void GSRendererHW::DrawSpriteOnCpu()
{
	const GSDrawingContext& ctx = *m_context;
	const GIFRegPRIM& PRIM = *m_prim;
	const GIFRegTEX0& TEX0 = m_working_regs.TEX0;
	const GIFRegALPHA& ALPHA = ctx.ALPHA;
	const GSRect& r = m_draw_rect;

	// 1. The colour of the last vertex the draw names.
	CpuSpriteColour cv{{0, 0, 0, 0}};
	// With flat shading the GS takes the colour of the last vertex. An empty index buffer leaves
	// the colour at zero.
	if (m_index_buffer->tail > 0)
	{
		const GSVertex& v = m_vertex_queue->buffer[m_index_buffer->buffer[m_index_buffer->tail - 1]];
		cv = {{v.R, v.G, v.B, v.A}};
	}

	// 2.
	const int w = (r.right - r.left) & 4095;
	const int h = (r.bottom - r.top) & 4095;
	// Halving, truncating and doubling rounds the start down to an even texel, so texel pairs line
	// up with pixel pairs: 3.7 becomes 1.85, then 1, then 2. A small negative start such as -0.6
	// becomes 0.
	const int tx = (2 * static_cast<int>(TruncToInt32(m_vt.m_min.t[0] * 0.5f))) & 2046;
	const int ty = (2 * static_cast<int>(TruncToInt32(m_vt.m_min.t[1] * 0.5f))) & 2046;

	// 3.
	const uint32_t fbmsk = static_cast<uint32_t>(m_working_regs.FRAME.FBMSK);
	const uint32_t always_kept =
		(GSLocalMemory::s_psmInfo[m_working_regs.FRAME.PSM & 63].bpp == 16) ? 0xFF070707u : 0xFF000000u;
	// Blending changes RGB alone, so it is skipped when the mask protects every colour bit. The
	// alpha byte counts as kept here whatever FBMSK says.
	const bool written = (fbmsk | always_kept) != 0xFFFFFFFFu;
	const bool blending = PRIM.ABE && written;
	const bool read_destination = fbmsk != 0 || blending;

	const GSOffset tex_off = GSLocalMemory::GetOffset(static_cast<uint32_t>(ctx.TEX0.TBP0),
		static_cast<uint32_t>(ctx.TEX0.TBW), static_cast<uint32_t>(ctx.TEX0.PSM));

	// 4. What the GPU drew over the texture goes back to local memory first.
	if (PRIM.TME && m_texture_cache)
		m_texture_cache->InvalidateLocalMem(tex_off, GSRect{tx, ty, tx + w, ty + h}, false);

	uint32_t* const vm = reinterpret_cast<uint32_t*>(m_mem.GetStorage());
	const GSOffset& frame_off = ctx.offset.fb;
	const int x0 = r.left & 2047;
	const int y0 = r.top & 2047;
	const bool clamp = m_active_env->COLCLAMP.CLAMP;

	// 5. A pair of pixels at a time, each pair one 8-byte unit in memory.
	for (int row = 0; row < h; row++)
	{
		// In 32-bit formats an even x and its right neighbour are adjacent words, so one address
		// serves both pixels. This holds because the rectangle's edges and tx are even.
		for (int i = 0; i < w; i += 2)
		{
			const uint32_t fa = CpuSpriteAddress(frame_off, x0 + i, y0 + row);
			uint32_t frame[2];
			std::memcpy(frame, vm + fa, sizeof(frame));
			uint32_t texels[2] = {0, 0};
			if (PRIM.TME)
				std::memcpy(texels, vm + CpuSpriteAddress(tex_off, tx + i, ty + row), sizeof(texels));

			for (int p = 0; p < 2; p++)
			{
				CpuSpriteColour cs = cv;
				if (PRIM.TME)
				{
					cs = UnpackCpuSpriteColour(texels[p]);
					if (TEX0.TFX == TFX_MODULATE)
					{
						// 128 stands for 1.0 in GS modulation: texel 200 with vertex 64 gives
						// 12800 >> 7 = 100, and with vertex 192 it gives 300, limited to 255.
						for (int c = 0; c < 4; c++)
							cs.c[c] = std::min((cs.c[c] * cv.c[c]) >> 7, 255);
					}
					// With TCC clear the texture supplies no alpha, so the vertex alpha replaces
					// even a modulated one.
					if (!TEX0.TCC)
						cs.c[3] = cv.c[3];
				}

				const uint32_t cd_bits = read_destination ? frame[p] : 0u;
				const CpuSpriteColour cd = UnpackCpuSpriteColour(cd_bits);

				CpuSpriteColour result = cs;
				if (blending)
				{
					auto select = [&](uint32_t sel, int c) -> int32_t {
						return sel == 0 ? cs.c[c] : (sel == 1 ? cd.c[c] : 0);
					};
					// The GS blend is (A - B) * C / 128 + D. With A and D as source and
					// destination, B as destination, Cs = 200, Cd = 100 and a factor of 64: 100 *
					// 64 = 6400, >> 7 = 50, plus D = 100 gives 150 if D selects Cd.
					const int32_t factor = ALPHA.C == 2 ? static_cast<int32_t>(ALPHA.FIX) :
										   (ALPHA.C == 0 ? cs.c[3] : cd.c[3]);
					for (int c = 0; c < 3; c++)
					{
						// Signed 16-bit lanes: the product keeps its low 16 bits, the shift is arithmetic.
						const int16_t diff = static_cast<int16_t>(select(ALPHA.A, c) - select(ALPHA.B, c));
						const int16_t product = static_cast<int16_t>(static_cast<uint16_t>(diff * factor));
						result.c[c] = static_cast<int16_t>((product >> 7) + select(ALPHA.D, c));
					}
				}

				// COLCLAMP chooses between saturating and wrapping: 300 becomes 255 or 44, and -10
				// becomes 0 or 246. Alpha is not blended and is clamped in both cases.
				for (int c = 0; c < 3; c++)
					result.c[c] = clamp ? std::clamp(result.c[c], 0, 255) : (result.c[c] & 0xFF);
				result.c[3] = std::clamp(result.c[3], 0, 255);

				uint32_t out = PackCpuSpriteColour(result);
				// Set bits in FBMSK keep the destination. A non-zero mask also forces
				// read_destination, so cd_bits holds real memory here and not the zero substitute.
				if (fbmsk != 0)
					out = (cd_bits & fbmsk) | (out & ~fbmsk);
				frame[p] = out;
			}

			std::memcpy(vm + fa, frame, sizeof(frame));
		}
	}

	// 6. Targets over the written area are stale now.
	if (m_texture_cache)
		m_texture_cache->InvalidateVideoMem(frame_off, r, true);
}

// Builds a rectangle a pages wide from a total of b pages, using the format's page size. The
// division drops an incomplete last row: a = 10 and b = 25 give 2 rows. When a is 0 the divisor
// becomes 1 and the width is 0, so the result is empty.
GSRect GSRendererHW::GetRectForPages(uint32_t a, uint32_t psm, uint32_t b)
{
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm & 63];
	return GSRect{0, 0, static_cast<int32_t>(a) * info.pageSize[0],
		static_cast<int32_t>(b / std::max<uint32_t>(a, 1)) * info.pageSize[1]};
}
