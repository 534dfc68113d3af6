// The hardware renderer: in-place rewrites of the current draw's vertices and indices (sprites to
// triangles, line quads, sprite merges, whole-draw replacement) and the end-of-draw clean-up.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// Every rewrite leaves the queue holding exactly `count` vertices.
void SetVertexCount(GSVertexQueue& q, uint32_t count)
{
	q.head = count;
	q.tail = count;
	q.next = count;
}
} // namespace

// --- Sprites to triangles -------------------------------------------------------------------------

void GSRendererHW::ConvertSpritesToTriangles()
{
	// Two vertices become four, so the buffer needs twice the tail. If growing fails, the draw is
	// still intact because nothing has been written.
	while (m_vertex_capacity < m_vertex_queue->tail * 2)
	{
		if (!GrowVertexBuffer())
			return;
	}

	GSVertexQueue& q = *m_vertex_queue;
	const uint32_t n = q.next;
	if (n < 2)
		return;

	// Set for perspective coordinates whose overflow was reported; S and T are then divided here
	// instead of during sampling.
	const bool divide = m_prim->TME && !m_prim->FST && m_vt.m_overflow_reported;

	// Rewritten from the last sprite to the first so that the list grows in place: sprite k's two
	// corners are read before its four vertices overwrite slots 4k to 4k + 3.
	const uint32_t sprites = n / 2;
	// The buffers are fetched after the growth loop, so a reallocation cannot leave these pointers
	// stale.
	GSVertex* v = q.buffer;
	uint16_t* idx = m_index_buffer->buffer;
	for (int64_t k = static_cast<int64_t>(sprites) - 1; k >= 0; k--)
	{
		// Both corners are copied out because sprite 0 is written over its own slots. The old
		// indices are not read: sprite k is taken to be vertices 2k and 2k + 1, so the vertices
		// must already be in that order.
		GSVertex a = v[2 * k];
		GSVertex b = v[2 * k + 1];
		if (divide)
		{
			// Both corners use the second one's Q, which applies to the whole sprite. Setting b.Q
			// to 1 is enough, as the four output vertices copy their Q from b.
			a.S /= b.Q;
			a.T /= b.Q;
			b.S /= b.Q;
			b.T /= b.Q;
			b.Q = 1.0f;
		}

		GSVertex out[4];
		for (GSVertex& o : out)
			o = b; // RGBA, Q, Z and FOG come from the second corner
		// Vertex 0 is the first corner, 1 has the second corner's x with the first one's y, 2 is
		// the reverse, and 3 stays an exact copy of the second corner.
		out[0].S = a.S;
		out[0].T = a.T;
		out[0].X = a.X;
		out[0].Y = a.Y;
		out[0].U = a.U;
		out[0].V = a.V;

		out[1].S = b.S;
		out[1].T = a.T;
		out[1].X = b.X;
		out[1].Y = a.Y;
		out[1].U = b.U;
		out[1].V = a.V;

		out[2].S = a.S;
		out[2].T = b.T;
		out[2].X = a.X;
		out[2].Y = b.Y;
		out[2].U = a.U;
		out[2].V = b.V;

		std::memcpy(&v[4 * k], out, sizeof(out));

		// Indices have 16 bits, so base + 3 fits for up to 16384 sprites.
		const uint16_t base = static_cast<uint16_t>(4 * k);
		uint16_t* i6 = &idx[6 * k];
		i6[0] = base;
		i6[1] = static_cast<uint16_t>(base + 1);
		i6[2] = static_cast<uint16_t>(base + 2);
		i6[3] = static_cast<uint16_t>(base + 1);
		i6[4] = static_cast<uint16_t>(base + 2);
		i6[5] = static_cast<uint16_t>(base + 3);
	}

	// A trailing lone vertex is no sprite: it is dropped rather than left to name a slot past the
	// rewritten ones.
	SetVertexCount(q, sprites * 4);
	m_index_buffer->tail = sprites * 6;
}

// --- Line indices ---------------------------------------------------------------------------------

void GSRendererHW::ExpandLineIndices()
{
	const uint32_t count = m_index_buffer->tail;
	// The loop takes eight indices at a time, so 10 are handled as 16. The six padding entries are
	// expanded too, but the tail of 30 set below leaves them outside the draw.
	const uint32_t rounded = (count + 7) & ~7u;

	// Eight indices become 24 per step, so the last step writes up to three times the rounded count.
	while (static_cast<uint64_t>(m_vertex_capacity) * 6 < static_cast<uint64_t>(rounded) * 3)
	{
		if (!GrowVertexBuffer())
			return;
	}

	uint16_t* idx = m_index_buffer->buffer;
	// Only the indices are expanded here. They assume that each line vertex occupies four
	// consecutive slots, with vertex n starting at 4n.
	m_index_buffer->tail = count * 3;

	// Per line (a, b): 4a, 4a + 1, 4b + 2, 4a + 1, 4b + 2, 4b + 3. Four lines per step, from the end.
	const __m128i low_mask = _mm_set1_epi32(0xFFFF);
	const __m128i corners = _mm_set_epi16(3, 2, 1, 0, 3, 2, 1, 0); // a+0, a+1, b+2, b+3 per line
	// Step s reads entries 8s to 8s + 7 and writes 24s to 24s + 23. Going backwards keeps unread
	// input intact, and step 0, which overlaps itself, has loaded its input before it stores.
	for (int64_t step = static_cast<int64_t>(rounded / 8) - 1; step >= 0; step--)
	{
		const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&idx[step * 8]));
		// For the line (5, 6), x4 holds 20 and 24, aa is (20, 20) and bb is (24, 24). Adding the
		// corner numbers gives 20, 21, 26, 27, and the line ends up as indices 20, 21, 26, 21, 26,
		// 27.
		const __m128i x4 = _mm_slli_epi16(in, 2);
		// Lanes (a, b) of each line become (4a, 4a, 4b, 4b) pairs, then the corner numbers are added.
		const __m128i a_lo = _mm_and_si128(x4, low_mask); // 4a in the low half of each 32-bit lane
		const __m128i b_lo = _mm_srli_epi32(x4, 16); // 4b
		const __m128i aa = _mm_or_si128(a_lo, _mm_slli_epi32(a_lo, 16));
		const __m128i bb = _mm_or_si128(b_lo, _mm_slli_epi32(b_lo, 16));
		// Per line: q = (4a, 4a+1, 4b+2, 4b+3).
		const __m128i q01 = _mm_add_epi16(_mm_unpacklo_epi32(aa, bb), corners); // lines 0 and 1
		const __m128i q23 = _mm_add_epi16(_mm_unpackhi_epi32(aa, bb), corners); // lines 2 and 3

		uint16_t quads[16];
		_mm_storeu_si128(reinterpret_cast<__m128i*>(&quads[0]), q01);
		_mm_storeu_si128(reinterpret_cast<__m128i*>(&quads[8]), q23);

		uint16_t out[24];
		for (int line = 0; line < 4; line++)
		{
			const uint16_t* c = &quads[line * 4];
			uint16_t* o = &out[line * 6];
			o[0] = c[0];
			o[1] = c[1];
			// The second triangle repeats the two middle corners, so both triangles share that
			// edge.
			o[2] = c[2];
			o[3] = c[1];
			o[4] = c[2];
			o[5] = c[3];
		}
		std::memcpy(&idx[step * 24], out, sizeof(out));
	}
}

// --- Sprite merges --------------------------------------------------------------------------------

void GSRendererHW::MergeSprites(const GSTextureCache::Source* src)
{
	if (!GetOptions().UserHacks_merge_pp_sprite || !CanUpscale() || !src || !src->m_target ||
		m_vt.m_prim_class != GS_SPRITE_CLASS || !m_prim->FST)
		return;
	const uint32_t src_class = GSLocalMemory::s_psmInfo[src->m_TEX0.PSM].formatClass;
	// All equality bits of the mask must be set, because a merged sprite carries a single set of
	// the compared attributes. ReplaceWithSprite sets these same bits.
	if (src_class > 1 || (m_vt.m_eq & 0xCFFFF) != 0xCFFFF)
		return;

	GSVertexQueue& q = *m_vertex_queue;
	GSVertex* v = q.buffer;
	const uint32_t count = q.tail & ~1u;
	if (count < 2)
		return;

	// Differences wrap at 16 bits: from X = 100 to X = 60 gives 65496. A mirrored sprite therefore
	// never matches an unmirrored one of the same size.
	auto dx = [&](uint32_t i) { return static_cast<uint16_t>(v[i + 1].X - v[i].X); };
	auto du = [&](uint32_t i) { return static_cast<uint16_t>(v[i + 1].U - v[i].U); };
	auto dy = [&](uint32_t i) { return static_cast<uint16_t>(v[i + 1].Y - v[i].Y); };
	auto dv = [&](uint32_t i) { return static_cast<uint16_t>(v[i + 1].V - v[i].V); };

	const uint16_t ref_x = dx(0), ref_u = du(0), ref_y = dy(0), ref_v = dv(0);
	bool same_width = true;
	bool same_height = true;
	// Each flag covers the screen size and the texture size along one axis, both compared with
	// sprite 0. The loop ends early once neither axis can still match.
	for (uint32_t i = 0; i < count && (same_width || same_height); i += 2)
	{
		same_width = same_width && dx(i) == ref_x && du(i) == ref_u;
		same_height = same_height && dy(i) == ref_y && dv(i) == ref_v;
	}
	if (!same_width && !same_height)
		return;

	const float ofx = static_cast<float>(m_context->XYOFFSET.OFX);
	const float ofy = static_cast<float>(m_context->XYOFFSET.OFY);
	auto field = [](float value) { return static_cast<uint16_t>(static_cast<int32_t>(value)); };
	// Turns traced pixel bounds back into register units, with 16 steps per pixel plus the offset:
	// 10.5 with an offset of 32768 gives 32936.
	const uint16_t x_min = field(m_vt.m_min.p[0] * 16.0f + ofx);
	const uint16_t x_max = field(m_vt.m_max.p[0] * 16.0f + ofx);
	const uint16_t y_min = field(m_vt.m_min.p[1] * 16.0f + ofy);
	const uint16_t y_max = field(m_vt.m_max.p[1] * 16.0f + ofy);
	const uint16_t u_min = field(m_vt.m_min.t[0] * 16.0f);
	const uint16_t u_max = field(m_vt.m_max.t[0] * 16.0f);
	const uint16_t v_min = field(m_vt.m_min.t[1] * 16.0f);
	const uint16_t v_max = field(m_vt.m_max.t[1] * 16.0f);

	uint32_t written = 2;
	if (same_width)
	{
		v[0].X = x_min;
		v[1].X = x_max;
		v[0].U = u_min;
		v[1].U = u_max;
		// With both sizes uniform the sprites are treated as tiles of one area, and sprite 0 is
		// stretched over all the bounds.
		if (same_height)
		{
			v[0].Y = y_min;
			v[1].Y = y_max;
			v[0].V = v_min;
			v[1].V = v_max;
		}
		else
		{
			// Full-width rows: one sprite per row that is not sprite 0's.
			const uint16_t first_y = v[0].Y;
			for (uint32_t i = 2; i < count; i += 2)
			{
				if (v[i].Y == first_y)
					continue;
				// Kept sprites move down in place. written never passes i, so no sprite is
				// overwritten before it has been read.
				v[written] = v[i];
				v[written + 1] = v[i + 1];
				v[written].X = x_min;
				v[written + 1].X = x_max;
				v[written].U = u_min;
				v[written + 1].U = u_max;
				written += 2;
			}
		}
	}
	else
	{
		// Full-height columns.
		const uint16_t first_x = v[0].X;
		for (uint32_t i = 2; i < count; i += 2)
		{
			// Sprites sharing sprite 0's left edge are dropped, because sprite 0 is stretched to
			// the full height after the loop.
			if (v[i].X == first_x)
				continue;
			v[written] = v[i];
			v[written + 1] = v[i + 1];
			v[written].Y = y_min;
			v[written + 1].Y = y_max;
			v[written].V = v_min;
			v[written + 1].V = v_max;
			written += 2;
		}
		v[0].Y = y_min;
		v[1].Y = y_max;
		v[0].V = v_min;
		v[1].V = v_max;
	}

	SetVertexCount(q, written);
	// Index values are not rewritten, so the first entries must already run 0, 1, 2 and so on for
	// the shortened list to name the merged sprites.
	m_index_buffer->tail = written;
}

void GSRendererHW::MergeHalfPageSprites()
{
	// The replacement has one depth, so the sprites must all share the same Z.
	if (!(m_vt.m_eq & GSVertexTrace::EQ_Z))
		return;

	const uint32_t psm = m_working_regs.FRAME.PSM;
	// For a 32-bit format with pages of 64 by 32 pixels this is 32 by 16.
	const uint32_t half_w = static_cast<uint32_t>(PageWidth(psm) / 2);
	const uint32_t half_h = static_cast<uint32_t>(PageHeight(psm) / 2);
	const GSVertex* v = m_vertex_queue->buffer;
	const uint16_t* idx = m_index_buffer->buffer;
	const uint32_t count = m_index_buffer->tail;
	const float tw = std::exp2(static_cast<float>(m_context->TEX0.TW));
	const float th = std::exp2(static_cast<float>(m_context->TEX0.TH));

	for (uint32_t i = 0; i + 1 < count; i += 2)
	{
		const GSVertex& a = v[idx[i]];
		const GSVertex& b = v[idx[i + 1]];
		uint32_t w, h;
		if (m_prim->FST)
		{
			// U and V have four fraction bits, so a span of 512 is 32 texels. The absolute value
			// lets mirrored sprites pass.
			w = static_cast<uint32_t>(std::abs(static_cast<int32_t>(b.U) - static_cast<int32_t>(a.U))) >> 4;
			h = static_cast<uint32_t>(std::abs(static_cast<int32_t>(b.V) - static_cast<int32_t>(a.V))) >> 4;
		}
		else
		{
			w = static_cast<uint32_t>(std::fabs(b.S / b.Q - a.S / a.Q) * tw);
			h = static_cast<uint32_t>(std::fabs(b.T / b.Q - a.T / a.Q) * th);
		}
		// One sprite of another size is enough to leave the whole draw as it was.
		if (w != half_w || h != half_h)
			return;
	}

	const GSRect t{ClampToInt32(m_vt.m_min.t[0]), ClampToInt32(m_vt.m_min.t[1]),
		ClampToInt32(m_vt.m_max.t[0]), ClampToInt32(m_vt.m_max.t[1])};
	const int32_t* ex = m_context->scissor.ex;
	const GSRect scissor{ex[0], ex[1], ex[2], ex[3]};
	// Draws the whole traced area at once and passes the current scissor back in, so clipping does
	// not change.
	ReplaceWithSprite(m_draw_rect, t, 1 << m_working_regs.TEX0.TW, 1 << m_working_regs.TEX0.TH, scissor);
}

// --- Whole-draw replacement -----------------------------------------------------------------------

void GSRendererHW::ReplaceWithSprite(const GSRect& r, const GSRect& t, int32_t tw, int32_t th, const GSRect& scissor)
{
	GSVertex* v = m_vertex_queue->buffer;
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(m_context->XYOFFSET.OFY);

	// Flat attributes of a sprite come from its second vertex, so slot 1 supplies them here and
	// for the trace below. As the indices are not rewritten either, the first two must already be
	// 0 and 1.
	v[0].Z = v[1].Z;
	v[0].R = v[1].R;
	v[0].G = v[1].G;
	v[0].B = v[1].B;
	v[0].A = v[1].A;
	v[0].Q = v[1].Q;
	v[0].FOG = v[1].FOG;
	v[0].X = static_cast<uint16_t>(r.left * 16 + ofx);
	v[0].Y = static_cast<uint16_t>(r.top * 16 + ofy);
	v[1].X = static_cast<uint16_t>(r.right * 16 + ofx);
	v[1].Y = static_cast<uint16_t>(r.bottom * 16 + ofy);

	if (m_prim->FST)
	{
		v[0].U = static_cast<uint16_t>(t.left * 16);
		v[0].V = static_cast<uint16_t>(t.top * 16);
		v[1].U = static_cast<uint16_t>(t.right * 16);
		v[1].V = static_cast<uint16_t>(t.bottom * 16);
	}
	else
	{
		const float w = static_cast<float>(tw);
		const float h = static_cast<float>(th);
		// S and T are normalised by the texture size passed in: a right edge of 256 in a texture
		// 512 wide gives 0.5.
		v[0].S = static_cast<float>(t.left) / w;
		v[0].T = static_cast<float>(t.top) / h;
		v[1].S = static_cast<float>(t.right) / w;
		v[1].T = static_cast<float>(t.bottom) / h;
	}

	const float z = static_cast<float>(v[1].Z);
	// The trace must describe the new sprite, because later steps such as the shuffle conversion
	// and the sprite merge take their rectangles from these bounds and not from the vertices.
	m_vt.m_min.p[0] = static_cast<float>(r.left);
	m_vt.m_min.p[1] = static_cast<float>(r.top);
	m_vt.m_min.p[2] = z;
	m_vt.m_max.p[0] = static_cast<float>(r.right);
	m_vt.m_max.p[1] = static_cast<float>(r.bottom);
	m_vt.m_max.p[2] = z;
	m_vt.m_min.t[0] = static_cast<float>(t.left);
	m_vt.m_min.t[1] = static_cast<float>(t.top);
	m_vt.m_max.t[0] = static_cast<float>(t.right);
	m_vt.m_max.t[1] = static_cast<float>(t.bottom);
	const int32_t colour[4] = {v[1].R, v[1].G, v[1].B, v[1].A};
	std::memcpy(m_vt.m_min.c, colour, sizeof(colour));
	std::memcpy(m_vt.m_max.c, colour, sizeof(colour));
	// Depth and colour now have equal minimum and maximum, so the equality bits are set to match.
	m_vt.m_eq |= 0xCFFFF;

	SetVertexCount(*m_vertex_queue, 2);
	m_index_buffer->tail = 2;

	m_draw_rect = r;
	m_context->scissor.ex[0] = scissor.left;
	m_context->scissor.ex[1] = scissor.top;
	m_context->scissor.ex[2] = scissor.right;
	m_context->scissor.ex[3] = scissor.bottom;
	m_vt.m_prim_class = GS_SPRITE_CLASS;
	// The draw list and its boxes describe the replaced primitives and would split the draw
	// wrongly. A single sprite cannot overlap another, hence the overlap state.
	m_drawlist.clear();
	m_drawlist_bbox.clear();
	m_prim_overlap = PRIM_OVERLAP_NO;
}

void GSRendererHW::ReplaceWithRectSprite(const GSRect& r, int32_t tw, int32_t th)
{
	// One rectangle serves as draw area, texture area and scissor, so texels map one to one onto
	// pixels.
	ReplaceWithSprite(r, r, tw, th, r);
}

// --- End of draw ----------------------------------------------------------------------------------

void GSRendererHW::RestoreContextOffsets(bool drop_temporary_source)
{
	if (drop_temporary_source && m_texture_cache)
		m_texture_cache->InvalidateTemporarySource();

	GSDrawingContext& ctx = *m_context;
	// ReplaceWithSprite and ConvertShuffleToQuad write scissor.ex directly, so the context's
	// scissor is refreshed before the next draw can use it.
	ctx.UpdateScissor();

	// The XOR leaves the bits in which the working copy differs from the context, and the mask
	// limits them to base, width and format. Only then is the frame offset rebuilt from the
	// context's registers.
	if ((ctx.FRAME.U32[0] ^ m_working_regs.FRAME.U32[0]) & 0x3F3F01FF)
		ctx.offset.fb = GSLocalMemory::GetOffset(ctx.FRAME.FBP * 32, ctx.FRAME.FBW, ctx.FRAME.PSM);
	// ZBUF has no width field; the depth buffer shares FRAME.FBW, which is why that is passed
	// here.
	if ((ctx.ZBUF.U32[0] ^ m_working_regs.ZBUF.U32[0]) & 0x3F0001FF)
		ctx.offset.zb = GSLocalMemory::GetOffset(ctx.ZBUF.ZBP * 32, ctx.FRAME.FBW, ctx.ZBUF.PSM);
}
