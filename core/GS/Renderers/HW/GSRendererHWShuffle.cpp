// The hardware renderer: texture-shuffle classification (which 16-bit halves a draw moves through a
// 32-bit buffer) and its confirmation after the lookups.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// One primitive of a shuffle draw: its snapped position and texture rectangles (corner order kept)
// and the integer forms the classifier compares.
struct ShufflePrim
{
	GSRectF P; // float pixels
	GSRectF T; // texels
	GSRect E; // truncated position, ends + 1
	GSRect O; // floored texture, per axis start <= end (x or y exchanged back when T runs backwards)
	int32_t W = 0, H = 0, TW = 0, TH = 0;
	// Horizontal distance between texture and position, modulo 16; 8 means the draw crosses from
	// one 8-pixel column half to the other.
	int32_t shift = 0;
};

bool Is16Bit(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63].bpp == 16;
}

bool Is32Bit(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63].bpp == 32;
}

// Non-zero and of the form 2^k - 1.
bool IsLowBitMask(uint32_t m)
{
	// Adding 1 to a run of low ones carries past it: 0xFF & 0x100 is 0 and passes, while 0xFF00 &
	// 0xFF01 is 0xFF00 and fails.
	return m != 0 && (m & (m + 1)) == 0;
}
} // namespace

// --- Classification -------------------------------------------------------------------------------

void GSRendererHW::DetectTextureShuffle()
{
	TextureShuffleInfo info;
	if (m_vt.m_prim_class == GS_SPRITE_CLASS)
		info = ClassifyTextureShuffle(true);
	else if (m_vt.m_prim_class == GS_TRIANGLE_CLASS)
		info = ClassifyTextureShuffle(false);
	// ConfirmTextureShuffle starts from this kind, so classification has to run first. The flag is
	// cleared here for each draw and set only there.
	m_shuffle_kind = info.kind;
	m_shuffle_channels = info.channels;
	m_shuffle_flag = 0;
}

GSRendererHW::TextureShuffleInfo GSRendererHW::ClassifyTextureShuffle(bool sprites)
{
	const TextureShuffleInfo none;
	const uint32_t count = m_index_buffer->tail;
	const uint32_t per_prim = sprites ? 2 : 6;
	const bool count_fits = sprites ? (count >= 2 && count % 2 == 0) : (count >= 6 && count % 6 == 0);
	const GSDrawingContext& ctx = *m_context;
	if (!m_prim->TME || !count_fits || !Is16Bit(ctx.FRAME.PSM))
		return none;
	const bool one_prim = sprites ? (count / 2 == 1) : (count >= 6 && count <= 11);

	const GSVertex* v = m_vertex_queue->buffer;
	const uint16_t* idx = m_index_buffer->buffer;
	// Fails without touching the output when the primitive runs past the index buffer or its
	// vertices do not form a quad, so callers may probe for neighbours that do not exist.
	auto quad_at = [&](uint32_t prim, ShufflePrim& out) {
		if ((prim + 1) * per_prim > count)
			return false;
		GSVertex c0, c1;
		if (!GetQuadCorners(v, idx + prim * per_prim, c0, c1))
			return false;
		CalculateQuadRects(c0, c1, out.P, out.T, true);
		SnapQuadRects(out.P, out.T, true);
		out.E = GSRect{static_cast<int32_t>(out.P.left), static_cast<int32_t>(out.P.top),
			static_cast<int32_t>(out.P.right) + 1, static_cast<int32_t>(out.P.bottom) + 1};
		const int32_t tx0 = ClampToInt32(std::floor(out.T.left));
		const int32_t ty0 = ClampToInt32(std::floor(out.T.top));
		const int32_t tx1 = ClampToInt32(std::floor(out.T.right));
		const int32_t ty1 = ClampToInt32(std::floor(out.T.bottom));
		out.O = GSRect{std::min(tx0, tx1), std::min(ty0, ty1), std::max(tx0, tx1) + 1, std::max(ty0, ty1) + 1};
		// Exchanging the ends back keeps the direction visible: texels running from 15 down to 8
		// become left 16, right 8. Widths therefore need the absolute value, and kind 5 can
		// recognise a mirrored quad.
		if (out.T.right < out.T.left)
			std::swap(out.O.left, out.O.right);
		if (out.T.bottom < out.T.top)
			std::swap(out.O.top, out.O.bottom);
		out.W = out.E.right - out.E.left;
		out.H = out.E.bottom - out.E.top;
		out.TW = std::abs(out.O.right - out.O.left);
		out.TH = std::abs(out.O.bottom - out.O.top);
		out.shift = std::abs(out.O.left - out.E.left) & 15;
		return true;
	};

	uint32_t first = 0;
	ShufflePrim f;
	if (!quad_at(first, f))
		return none;

	// A 7-pixel mirrored lead primitive is skipped.
	if (static_cast<int32_t>(f.P.right) - static_cast<int32_t>(f.P.left) == 7 && f.O.right == f.E.left &&
		f.O.left == f.E.right)
	{
		first = 1;
		if (!quad_at(first, f))
			return none;
	}

	const GIFRegTEX0& TEX0 = ctx.TEX0;
	const GIFRegCLAMP& CLAMP = ctx.CLAMP;
	const GIFRegFRAME& FRAME = ctx.FRAME;
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);

	// A single 2x2 quad stretched from one texel is exempt from the rule below, which asks for
	// equal position and texture widths in multiples of 8.
	const bool tiny = f.W == 2 && f.H == 2 && f.TW == 1 && f.TH == 1 && Is16Bit(TEX0.PSM) && Is16Bit(FRAME.PSM) &&
					  one_prim;
	if (!((f.W == f.TW || tiny) && (tiny || f.W % 8 == 0)))
		return none;

	ShufflePrim n;
	const bool has_next = quad_at(first + 1, n);
	// The neighbour must lie at the same gap in both position and texture, on the same side in
	// each. Quads at 0 to 8 and 16 to 24 match with gap 8 if their texels are spaced alike.
	auto adjacent = [&](int32_t gap) {
		if (!has_next)
			return false;
		if (std::abs(n.E.left - f.E.right) == gap && std::abs(n.O.left - f.O.right) == gap)
			return true;
		return std::abs(f.E.left - n.E.right) == gap && std::abs(f.O.left - n.O.right) == gap;
	};
	// Steps trade axes here: if the next 8x8 quad sits 8 pixels to the right, its texels must sit
	// 8 rows down.
	auto transposed_pair = [&]() {
		if (!has_next || f.W != 8 || f.H != 8 || f.TW != 8 || f.TH != 8)
			return false;
		return std::abs(static_cast<int32_t>(n.P.left) - f.E.left) == std::abs(n.O.top - f.O.top) &&
			   std::abs(static_cast<int32_t>(n.P.top) - f.E.top) == std::abs(n.O.left - f.O.left);
	};
	auto transposed_run = [&]() {
		if (!transposed_pair())
			return false;
		ShufflePrim nn;
		if (!quad_at(first + 2, nn))
			return false;
		// If the second quad ends at row 7, the third must start at row 24.
		return static_cast<int32_t>(nn.P.top) == static_cast<int32_t>(n.P.bottom) + 17;
	};
	const uint32_t umsk = static_cast<uint32_t>(CLAMP.MINU);
	// Accepts a repeat mask that is a run of low ones with only bit 3 missing. 0x3F7 passes, since
	// 0x3FF plus 1 wraps to 0 in ten bits; 7 passes as 15 & 16; 0 fails as 8 & 9. Clearing bit 3
	// folds each coordinate into the first 8 columns of 16.
	const bool umsk_mask_form = !(umsk & 8) && ((umsk | 8) & ((static_cast<uint32_t>(CLAMP.U64 >> 4) + 9) & 0x3FF)) == 0;
	// Sign-extends the 10-bit field, so 0x3FF becomes -1.
	const int32_t ufix = static_cast<int32_t>(static_cast<uint32_t>(CLAMP.MAXU) << 22) >> 22;
	const bool region_half_select = CLAMP.WMS == 3 && (umsk_mask_form || ufix == 8);
	const bool joined = one_prim || adjacent(0) || adjacent(8);

	// The first match wins, so the order of these tests matters. A transposed run is also a
	// transposed pair and must be tried before it, or kind 9 could not occur.
	int32_t kind = 0;
	if (Is32Bit(TEX0.PSM))
	{
		if (!(transposed_pair() && fbmsk == 0xFFFF))
			return none;
		kind = 7;
	}
	else if (tiny)
		kind = 8;
	else if (f.shift == 8 && joined && CLAMP.WMS != 3)
		kind = 2;
	else if (f.shift == 0 && joined && IsLowBitMask(fbmsk) && TEX0.TBP0 != FRAME.FBP * 32 && IsOpaque() &&
			 !m_vt.m_filter.linear)
		kind = 1;
	else if (region_half_select)
		kind = 3;
	else if ((CLAMP.U64 & 0x3FFF3) == 0xF3 && f.W == 16 && static_cast<int32_t>(CLAMP.MAXU & 0x3F0) == f.E.left &&
			 one_prim)
		kind = 4;
	else if (f.shift == 0 && f.W == 16 && f.TW == 16 && (f.E.left < f.E.right) == (f.O.left >= f.O.right))
		kind = 5;
	else if (transposed_run())
		kind = 9;
	else if (transposed_pair())
		kind = 6;
	else
		return none;

	// The 16-bit form of the working frame mask, and which bytes of the 16-bit pixel are written.
	const uint32_t wm = static_cast<uint32_t>(m_working_regs.FRAME.FBMSK);
	// Packs the top five bits of each colour byte and the top alpha bit into 16 bits. A mask of
	// 0x00FFFFFF gives 0x7FFF: the low byte is fully kept, so lo is false, while the free alpha
	// bit makes hi true.
	const uint32_t m16 = ((wm >> 3) & 0x1F) | (((wm >> 11) & 0x1F) << 5) | (((wm >> 19) & 0x1F) << 10) |
						 (((wm >> 31) & 1) << 15);
	const bool lo = (m16 & 0x00FF) != 0x00FF;
	const bool hi = (m16 & 0xFF00) != 0xFF00;
	// F stands for the columns starting at 0 and S for those starting at 8. A quad at most 8 wide
	// touches only the half it starts in; a wider one keeps both.
	bool loF = lo, hiF = hi, loS = lo, hiS = hi;
	if (f.W <= 8)
	{
		const int32_t half = std::abs(f.E.left) & 15;
		if (half == 0)
			loS = hiS = false;
		else if (half == 8)
			loF = hiF = false;
	}

	uint32_t bits = 0;
	switch (kind)
	{
		case 3:
			if (umsk_mask_form)
				bits = (loS ? 0x01 : 0) | (hiS ? 0x04 : 0) | (loF ? 0x10 : 0) | (hiF ? 0x20 : 0);
			else if (CLAMP.MAXU == 8)
				bits = (loS ? 0x02 : 0) | (hiS ? 0x08 : 0) | (loF ? 0x40 : 0) | (hiF ? 0x80 : 0);
			break;
		case 7:
			bits = 0x100;
			break;
		default:
			// Bits 0x01 to 0x08 record bytes that change halves: 0x01 and 0x04 write the second
			// half, 0x02 and 0x08 the first. Bits 0x10 to 0x80 record bytes that stay in their
			// half.
			if (f.shift != 0 || kind == 5)
				bits = (loS ? 0x01 : 0) | (loF ? 0x02 : 0) | (hiS ? 0x04 : 0) | (hiF ? 0x08 : 0);
			else
				bits = (loF ? 0x10 : 0) | (hiF ? 0x20 : 0) | (loS ? 0x40 : 0) | (hiS ? 0x80 : 0);
			break;
	}

	// FBP counts pages and TBP0 counts blocks, 32 to a page. When texture and frame are the same
	// buffer, a byte copied onto its own half changes nothing, so those bits are dropped.
	if (TEX0.TBP0 == FRAME.FBP * 32)
	{
		bits &= ~0xF0u;
	}
	else if (f.shift == 8 && f.W >= 16 && kind != 4)
	{
		// Rounds to the nearest multiple of 64: 8 gives 0 and 56 gives 64. The start's offset from
		// it, 8 or -8, tells which half a wide draw begins in.
		auto r = [](int32_t x) { return (x + 32) & ~63; };
		const int32_t ex = f.E.left;
		const int32_t ox = f.O.left;
		if ((ex == r(ex) && ox - r(ox) == 8) || (ex - r(ex) == -8 && ox == r(ox)))
		{
			// The draw reads the second half and writes the first, so the opposite direction goes:
			// 0x0F becomes 0x0A.
			if (bits & 0x184)
				bits &= ~0x1C5u;
			else if (bits & 0x41)
				bits &= ~0x41u;
		}
		else if ((ex - r(ex) == 8 && ox == r(ox)) || (ex == r(ex) && ox - r(ox) == -8))
		{
			// The reverse case, from the first half to the second: 0x0F becomes 0x05.
			if (bits & 0x28)
				bits &= ~0x3Au;
			else if (bits & 0x12)
				bits &= ~0x12u;
		}
	}

	return TextureShuffleInfo{kind, bits, 0};
}

void GSRendererHW::ConfirmTextureShuffle(const GSTextureCache::Target* rt, const GSTextureCache::Source* src)
{
	auto clear = [this]() {
		m_shuffle_kind = 0;
		m_shuffle_channels = 0;
		m_shuffle_flag = 0;
	};

	if (!rt || !m_draw_textured || !Is16Bit(m_working_regs.FRAME.PSM))
	{
		clear();
		return;
	}

	const bool src_from_32 = src && src->m_target && src->m_from_32_bit_target;
	if (m_shuffle_kind != 0)
	{
		// A source taken from a 32-bit target confirms the classified kind and its channels as
		// they are.
		if (src_from_32)
			return;
		const uint32_t fbmsk = static_cast<uint32_t>(m_working_regs.FRAME.FBMSK);
		// Otherwise only an opaque, unfiltered copy from another address into a 32-bit target
		// survives, marked by the flag. Its frame mask must be a run of low ones, so 0xFF passes
		// and 0 does not.
		if (m_working_regs.TEX0.TBP0 != m_working_regs.FRAME.FBP * 32 && rt->m_32_bits_fmt && IsOpaque() &&
			!m_vt.m_filter.linear && IsLowBitMask(fbmsk))
			m_shuffle_flag = 1;
		else
			clear();
		return;
	}

	const GSPrimClass cls = m_vt.m_prim_class;
	// A draw the classifier turned down still becomes a shuffle when its quads read and write
	// 16-bit views while both buffers behind them are 32-bit.
	if (m_prim->TME && (cls == GS_TRIANGLE_CLASS || cls == GS_SPRITE_CLASS) && TrianglesAreQuads(true) &&
		Is16Bit(m_working_regs.TEX0.PSM) && Is16Bit(m_working_regs.FRAME.PSM) && src && rt->m_32_bits_fmt &&
		src_from_32)
		m_shuffle_kind = 10;
}
