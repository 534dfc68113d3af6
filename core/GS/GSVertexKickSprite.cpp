// Sprites: assembly of two-corner rectangles with their edge rounding, cull and indices, and the
// sprite draws that the auto-flush test lets through.

#include "core/GS/GSVertexKickCommon.h"

#include "core/GS/GSUtil.h"

#include <bit>
#include <cstdlib>

template <bool auto_flush, bool draw>
void GSState::KickSprite()
{
	BeginKick<GS_SPRITE, auto_flush, draw>();

	GSVertexQueue& q = *m_vertex_queue;
	if (!AppendStagedVertex<GS_SPRITE>(q))
		return;
	if (q.tail - q.head < 2)
		return;

	if (!draw || m_scissor_empty)
	{
		q.tail = q.head;
		return;
	}

	__m128i box = GSKick::RoundBox(
		GSKick::Box(GSKick::Load(q.xy[(q.xy_tail - 2) & 3]), GSKick::Load(q.xy[(q.xy_tail - 1) & 3])), m_native_scale);
	if (m_prim->AA1 && IsCoverageAlphaSupported())
		box = GSKick::WidenBox(box);
	if (!GSKick::HasArea(box) || !GSKick::InsideCullRect(box, m_context->scissor.in))
	{
		q.tail = q.head;
		return;
	}

	bool continues;
	const bool storage_full = OpenPrimitive(q, &continues);

	GSIndexBuffer& ib = *m_index_buffer;
	uint16_t* idx = ib.buffer + ib.tail;
	idx[0] = static_cast<uint16_t>(q.head);
	idx[1] = static_cast<uint16_t>(q.head + 1);
	ib.tail += 2;
	// With STQ coordinates the whole sprite uses the Q of its second corner.
	if (!m_prim->FST)
		q.buffer[q.head].Q = q.buffer[q.head + 1].Q;
	q.head += 2;
	q.next = q.head;

	ClosePrimitive<GS_SPRITE>(q, box, continues, storage_full);
}

namespace
{
	// Texel coordinate in sixteenths of a texel of one S or T value: s / q x 2^size x 16, truncated
	// (INT32_MIN when out of range); a zero q counts as the smallest normal float.
	int32_t SpriteTexel(float st, float q, uint32_t size_log2)
	{
		if (q == 0.0f)
			q = std::bit_cast<float>(0x00800000u);
		const float value = st / q * static_cast<float>(1u << size_log2) * 16.0f;
		return _mm_cvttss_si32(_mm_set_ss(value));
	}

	struct SpriteTexels
	{
		int32_t u, v;
	};

	SpriteTexels TexelsOf(const GSVertex& vertex, float q, bool fst, const GIFRegTEX0& TEX0)
	{
		if (fst)
			return {vertex.U, vertex.V};
		return {SpriteTexel(vertex.S, q, static_cast<uint32_t>(TEX0.TW)), SpriteTexel(vertex.T, q, static_cast<uint32_t>(TEX0.TH))};
	}

	int64_t Distance(int64_t a, int64_t b)
	{
		return a > b ? a - b : b - a;
	}
} // namespace

bool GSState::IsAutoFlushExemptSpriteDraw()
{
	const GSDrawingContext& ctx = *m_context;
	const uint32_t fpsm = static_cast<uint32_t>(ctx.FRAME.PSM);
	const uint32_t tpsm = static_cast<uint32_t>(ctx.TEX0.PSM);
	const uint32_t fbpp = GSLocalMemory::s_psmInfo[fpsm].bpp;
	const uint32_t tbpp = GSLocalMemory::s_psmInfo[tpsm].bpp;

	const GSIndexBuffer& ib = *m_index_buffer;
	if (ib.tail < 2) [[unlikely]]
		return false;
	const GSVertex* vertices = m_vertex_queue->buffer;
	const GSVertex& a = vertices[ib.buffer[0]];
	const GSVertex& b = vertices[ib.buffer[1]];
	const bool fst = m_prim->FST;
	const int64_t ofx = static_cast<int64_t>(ctx.XYOFFSET.OFX);

	// The draw's first sprite is exactly 8 by 8 pixels and 8 by 8 texels.
	auto first_sprite_is_8x8 = [&](const SpriteTexels& ta, const SpriteTexels& tb) {
		return Distance(b.X, a.X) == 128 && Distance(b.Y, a.Y) == 128 && Distance(tb.u, ta.u) == 128 &&
			   Distance(tb.v, ta.v) == 128;
	};

	if (fbpp == 16 && tbpp == 16)
	{
		// The texture keeps the same offset from the position as the draw's first corner.
		const SpriteTexels t0 = TexelsOf(a, a.Q, fst, ctx.TEX0);
		const SpriteTexels tn = TexelsOf(m_staged_vertex, m_staged_vertex.Q, fst, ctx.TEX0);
		return Distance(t0.u, static_cast<int64_t>(a.X) - ofx) == Distance(tn.u, static_cast<int64_t>(m_staged_vertex.X) - ofx);
	}

	if (fbpp == 32 && tbpp == 16)
	{
		if (GSUtil::GetChannelMask(fpsm, ctx.FRAME.FBMSK) != 8)
			return false;
		const SpriteTexels ta = TexelsOf(a, b.Q, fst, ctx.TEX0);
		const SpriteTexels tb = TexelsOf(b, b.Q, fst, ctx.TEX0);
		return first_sprite_is_8x8(ta, tb) && (std::min(ta.u, tb.u) & 0x80) == 0;
	}

	if (fbpp == 16 && tbpp == 32)
	{
		if (GSUtil::GetChannelMask(fpsm, ctx.FRAME.FBMSK) != 12)
			return false;
		const SpriteTexels ta = TexelsOf(a, b.Q, fst, ctx.TEX0);
		const SpriteTexels tb = TexelsOf(b, b.Q, fst, ctx.TEX0);
		const int64_t x = std::min(static_cast<int64_t>(a.X) - ofx, static_cast<int64_t>(b.X) - ofx);
		return first_sprite_is_8x8(ta, tb) && (x & 0x80) != 0;
	}

	if (tpsm != PSMT8)
		return false;

	const int64_t w = static_cast<int64_t>(m_draw_rect.right) - m_draw_rect.left;
	const int64_t h = static_cast<int64_t>(m_draw_rect.bottom) - m_draw_rect.top;
	if (w > 64)
		return false;
	if (h <= 64)
		return IsAutoFlushExemptSprite();
	return ctx.TEX0.TBW == 2 * ctx.FRAME.FBW && GSLocalMemory::IsPageAligned(fpsm, m_draw_rect) &&
		   IsAutoFlushExemptSprite();
}

bool GSState::IsAutoFlushExemptSprite()
{
	const GSVertex* v = m_vertex_queue->buffer;
	const uint32_t dx = static_cast<uint32_t>(std::abs(static_cast<int32_t>(v[1].X) - static_cast<int32_t>(v[0].X)));
	const uint32_t dy = static_cast<uint32_t>(std::abs(static_cast<int32_t>(v[1].Y) - static_cast<int32_t>(v[0].Y)));
	const GIFRegCLAMP& CLAMP = m_context->CLAMP;
	return (dx & ~15u) == 128 || (dy & ~15u) == 32 || CLAMP.WMS >= CLAMP_REGION_CLAMP || CLAMP.WMT >= CLAMP_REGION_CLAMP;
}

template void GSState::FillVertexHandlers<GS_SPRITE, false>();
template void GSState::FillVertexHandlers<GS_SPRITE, true>();
