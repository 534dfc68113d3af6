/*
 * Copies palettes from GS local memory into a store of 1024 halfwords and expands them to 32-bit
 * colours for texel lookup. WriteTest decides from CLD and the dirty state whether a load is
 * needed; Write then picks a loader by CSM, CPSM and PSM and marks the expansion out of date.
 * Read32 rebuilds the colour buffers when that mark, the CLUT fields or a relevant TEXA field
 * changed, and GetAlphaMinMax32 scans its result on demand. InvalidateRange and CheckQueuedDraw
 * compare written blocks with the pending load's CBP, so SetNextCLUTTEX0 has to run before them.
 */
#include "core/GS/GSClut.h"

#include "core/GS/GSDrawingContext.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSState.h"

#include <algorithm>
#include <cstring>

#include <smmintrin.h>

namespace
{
	// TEX0 bits 37-60: CBP, CPSM, CSM and CSA.
	constexpr uint64_t TEX0_CLUT_MASK = ((1ull << 61) - 1) & ~((1ull << 37) - 1);

	constexpr uint32_t CLUT_BLOCKS = 0x4000;

	// Callers read 0 as "not a palette format", otherwise 16 or 256 entries. The mask keeps the
	// index within the 64 possible PSM values.
	uint32_t PaletteSize(uint32_t psm)
	{
		return GSLocalMemory::s_psmInfo[psm & 63].paletteSize;
	}

	bool Is16BitCPSM(uint32_t cpsm)
	{
		return cpsm == PSMCT16 || cpsm == PSMCT16S;
	}

	bool Is8BitPSM(uint32_t psm)
	{
		return psm == PSMT8 || psm == PSMT8H;
	}

	bool Is4BitPSM(uint32_t psm)
	{
		return psm == PSMT4 || psm == PSMT4HL || psm == PSMT4HH;
	}

	// 16 words of a 64-byte column piece, reordered so that e[0..3] hold the words
	// (0, 1, 4, 5), (8, 9, 12, 13), (2, 3, 6, 7), (10, 11, 14, 15): the order in which a column's
	// words (32-bit CLUT) or halfword pairs (16-bit CLUT) become consecutive palette entries.
	void LoadColumnOrder(const uint8_t* src, __m128i e[4])
	{
		const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
		const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
		const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
		const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
		e[0] = _mm_unpacklo_epi64(a0, a1);
		e[1] = _mm_unpacklo_epi64(a2, a3);
		e[2] = _mm_unpackhi_epi64(a0, a1);
		e[3] = _mm_unpackhi_epi64(a2, a3);
	}

	// Low and high halfwords of eight words.
	__m128i LowHalves(__m128i a, __m128i b)
	{
		// _mm_packus_epi32 saturates instead of truncating, so the upper halves must be cleared
		// first: unmasked, 0x00012345 would pack to 0xFFFF, not 0x2345.
		const __m128i mask = _mm_set1_epi32(0xFFFF);
		return _mm_packus_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
	}

	__m128i HighHalves(__m128i a, __m128i b)
	{
		return _mm_packus_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
	}

	void Store8(uint16_t* dst, __m128i v)
	{
		_mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
	}

	// 16 entries of a 32-bit CLUT from one column piece, split into the two halves.
	void WriteColumn32(const uint8_t* src, uint16_t* lo, uint16_t* hi)
	{
		__m128i e[4];
		LoadColumnOrder(src, e);
		Store8(lo, LowHalves(e[0], e[1]));
		Store8(lo + 8, LowHalves(e[2], e[3]));
		Store8(hi, HighHalves(e[0], e[1]));
		Store8(hi + 8, HighHalves(e[2], e[3]));
	}

	// Eight 16-bit colours to 32-bit RGBA under TEXA.
	__m128i Expand16x4(__m128i v, __m128i ta0, __m128i ta1, bool aem)
	{
		// Each 32-bit lane holds one zero-extended colour, and each shift moves a five-bit field
		// to the top of its byte: 0x7FFF gives 0xF8 | 0xF800 | 0xF80000 = 0x00F8F8F8. The low
		// three bits of each colour byte stay zero.
		const __m128i r = _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x001F)), 3);
		const __m128i g = _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x03E0)), 6);
		const __m128i b = _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x7C00)), 9);
		const __m128i high = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0x8000)), _mm_set1_epi32(0x8000));
		// Bit 15 picks the alpha, TA1 when set and TA0 when clear. The blend works on bytes, so
		// the compare has to fill the whole lane with ones.
		const __m128i a = _mm_blendv_epi8(ta0, ta1, high);
		__m128i c = _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a));
		// With AEM an entry of exactly 0 becomes 0, alpha included. 0x8000 is black too, but its
		// bit 15 is set, so it keeps TA1.
		if (aem)
			c = _mm_andnot_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()), c);
		return c;
	}

	// Reads and writes whole groups of eight entries, so count must be a multiple of 8; the
	// callers pass 16 and 256.
	void Expand16(const uint16_t* src, uint32_t* dst, uint32_t count, const GIFRegTEXA& TEXA)
	{
		const __m128i ta0 = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(TEXA.TA0) << 24));
		const __m128i ta1 = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(TEXA.TA1) << 24));
		const bool aem = TEXA.AEM != 0;
		for (uint32_t i = 0; i < count; i += 8)
		{
			const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
			const __m128i lo = _mm_cvtepu16_epi32(h);
			const __m128i hi = _mm_cvtepu16_epi32(_mm_srli_si128(h, 8));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), Expand16x4(lo, ta0, ta1, aem));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), Expand16x4(hi, ta0, ta1, aem));
		}
	}

	// Eight 32-bit entries from their low and high halves.
	void Join8(const uint16_t* lo, const uint16_t* hi, uint32_t* dst)
	{
		const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
		const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(l, h));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(l, h));
	}
} // namespace

GSClut::GSClut(GSLocalMemory* mem)
	: m_mem(mem)
{
	// Write calls the table entry without a check, and TEX0 can name any combination of the three
	// fields, so combinations that get no loader below must point at the empty one.
	for (auto& csm : m_wc)
		for (auto& cpsm : csm)
			for (WriteFn& fn : cpsm)
				fn = &GSClut::WriteNone;

	// CSM1: every format whose low three bits say 8-bit or 4-bit indices.
	for (uint32_t psm = 0; psm < 64; psm++)
	{
		// This also takes in numbers outside the defined formats: PSM 3 gets the same loader as
		// PSMT8 (0x13), whereas CSM2 below leaves it on WriteNone.
		if ((psm & 7) == 3)
		{
			m_wc[0][PSMCT32][psm] = &GSClut::WriteCLUT32_I8_CSM1;
			m_wc[0][PSMCT24][psm] = &GSClut::WriteCLUT32_I8_CSM1;
			m_wc[0][PSMCT16][psm] = &GSClut::WriteCLUT16_I8_CSM1;
			m_wc[0][PSMCT16S][psm] = &GSClut::WriteCLUT16_I8_CSM1;
		}
		else if ((psm & 7) == 4)
		{
			m_wc[0][PSMCT32][psm] = &GSClut::WriteCLUT32_I4_CSM1;
			m_wc[0][PSMCT24][psm] = &GSClut::WriteCLUT32_I4_CSM1;
			m_wc[0][PSMCT16][psm] = &GSClut::WriteCLUT16_I4_CSM1;
			m_wc[0][PSMCT16S][psm] = &GSClut::WriteCLUT16_I4_CSM1;
		}
	}

	// CSM2: only the defined palette formats.
	for (uint32_t psm : {PSMT8, PSMT8H})
	{
		m_wc[1][PSMCT32][psm] = &GSClut::WriteCLUT_CSM2_32<256>;
		m_wc[1][PSMCT24][psm] = &GSClut::WriteCLUT_CSM2_32<256>;
		m_wc[1][PSMCT16][psm] = &GSClut::WriteCLUT_CSM2_16<256, false>;
		m_wc[1][PSMCT16S][psm] = &GSClut::WriteCLUT_CSM2_16<256, true>;
	}
	for (uint32_t psm : {PSMT4, PSMT4HL, PSMT4HH})
	{
		m_wc[1][PSMCT32][psm] = &GSClut::WriteCLUT_CSM2_32<16>;
		m_wc[1][PSMCT24][psm] = &GSClut::WriteCLUT_CSM2_32<16>;
		m_wc[1][PSMCT16][psm] = &GSClut::WriteCLUT_CSM2_16<16, false>;
		m_wc[1][PSMCT16S][psm] = &GSClut::WriteCLUT_CSM2_16<16, true>;
	}

	Reset();
}

GSClut::~GSClut()
{
	ReleaseGPUTextures();
}

// Both dirty marks are set, so the next WriteTest whose CLD asks for a load cannot skip it as a
// repeat of the zeroed TEX0, and the next Read32 expands again. The GPU palette textures are left
// alone.
void GSClut::Reset()
{
	m_CBP[0] = 0;
	m_CBP[1] = 0;
	std::memset(m_clut, 0, sizeof(m_clut));
	std::memset(m_buff32, 0, sizeof(m_buff32));
	std::memset(m_buff64, 0, sizeof(m_buff64));
	m_write.TEX0 = 0;
	m_write.TEXCLUT = 0;
	m_write.next_tex0 = 0;
	m_write.dirty = DIRTY_CHANGED;
	m_read.TEX0 = 0;
	m_read.TEXA = 0;
	m_read.dirty = 1;
}

void GSClut::ClearDrawInvalidity()
{
	// DIRTY_CHANGED stays behind: the next load still cannot be skipped, but InvalidateRange and
	// CheckQueuedDraw stop returning early and compare blocks again.
	if (m_write.dirty & DIRTY_DRAW)
		m_write.dirty = DIRTY_CHANGED;
}

bool GSClut::CanLoadCLUT(const GIFRegTEX0& TEX0, bool update)
{
	if ((TEX0.PSM & 7) < 3)
		return false;

	const uint32_t cbp = static_cast<uint32_t>(TEX0.CBP);
	switch (TEX0.CLD)
	{
		case 1:
			return true;
		case 2:
			if (update)
				m_CBP[0] = cbp;
			return true;
		case 3:
			if (update)
				m_CBP[1] = cbp;
			return true;
		// CLD 4 and 5 load only when CBP differs from the remembered one. With CBP0 at 0x100, CBP
		// 0x100 is refused, while 0x200 loads and, under update, becomes the new CBP0.
		case 4:
			if (m_CBP[0] == cbp)
				return false;
			if (update)
				m_CBP[0] = cbp;
			return true;
		case 5:
			if (m_CBP[1] == cbp)
				return false;
			if (update)
				m_CBP[1] = cbp;
			return true;
		default: // 0, 6, 7
			return false;
	}
}

bool GSClut::WriteTest(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	// This updates CBP0 or CBP1 even when the load is then skipped as a repeat below.
	if (!CanLoadCLUT(TEX0, true))
		return false;

	// XOR leaves bits set where the registers differ, and the mask drops CLD and the texture's own
	// fields, so another texture with the same palette still counts as equal.
	const bool same_fields = ((TEX0.U64 ^ m_write.TEX0.U64) & TEX0_CLUT_MASK) == 0;
	// PSM lies outside the mask, yet the entry count depends on it: a 16-entry load cannot stand
	// in for a 256-entry one.
	const bool same_size = PaletteSize(static_cast<uint32_t>(TEX0.PSM)) ==
						   PaletteSize(static_cast<uint32_t>(m_write.TEX0.PSM));
	const bool same_texclut = !TEX0.CSM || TEXCLUT.U32[0] == m_write.TEXCLUT.U32[0];
	if (same_fields && same_size && m_write.dirty == 0 && same_texclut)
	{
		// A skipped load is recorded too, because Read32 and the next comparison work from the
		// latest registers.
		m_write.TEX0 = TEX0;
		m_write.TEXCLUT = TEXCLUT;
		return false;
	}

	return true;
}

void GSClut::Write(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	m_write.TEX0 = TEX0;
	m_write.TEXCLUT = TEXCLUT;
	// m_clut is about to change, so Read32 must expand again even when TEX0 and TEXA stay equal.
	// Earlier marks on the source blocks end with this fresh copy.
	m_read.dirty = 1;
	m_write.dirty = 0;

	const WriteFn fn = m_wc[TEX0.CSM][TEX0.CPSM][TEX0.PSM];
	(this->*fn)(TEX0, TEXCLUT);
}

bool GSClut::InvalidateRange(uint32_t start_block, uint32_t end_block, bool is_draw)
{
	if (m_write.dirty & DIRTY_DRAW)
		return true;

	// A range whose end page lies below its start page runs past the end of memory: unwrap it.
	int64_t start = start_block;
	int64_t end = end_block;
	// Blocks 0x3FF0 and 0x0010 lie on pages 511 and 0, so the end becomes 0x4010. Comparing pages
	// of 32 blocks, not blocks, keeps an end block that is merely lower within the same page from
	// being unwrapped.
	if ((end_block >> 5) < (start_block >> 5))
		end += CLUT_BLOCKS;

	// The CLUT's source blocks c..c+3 may themselves wrap, and a wrapped range reaches the blocks at
	// the start of memory, so compare the span at its place and one memory size either side.
	const int64_t c = static_cast<int64_t>(m_write.next_tex0.CBP);
	for (const int64_t shift : {static_cast<int64_t>(0), static_cast<int64_t>(CLUT_BLOCKS), -static_cast<int64_t>(CLUT_BLOCKS)})
	{
		// CBP 0x3FFE covers blocks 0x3FFE to 0x4001. A write to blocks 0 and 1 misses that span at
		// shift 0 but meets -2 to 1 at shift -0x4000.
		const int64_t first = c + shift;
		if (first + 3 >= start && end >= first)
		{
			m_write.dirty |= is_draw ? DIRTY_DRAW : DIRTY_CHANGED;
			return true;
		}
	}

	return m_write.dirty != 0;
}

bool GSClut::CheckQueuedDraw(const GIFRegPRIM& PRIM, const GSDrawingContext& ctx, const GSRect& draw_rect,
	uint32_t index_count, uint32_t vertex_tail)
{
	if (m_write.dirty & DIRTY_DRAW)
		return true;

	// Vertices of a primitive, less one: the queue waits for one more vertex to complete it.
	static constexpr int32_t one_short[8] = {0, 1, 1, 2, 2, 2, 1, -1};
	const int32_t short_by_one = one_short[PRIM.PRIM];
	// An empty index queue may still hold a draw about to start: a sprite needs two vertices, so a
	// vertex_tail of 1 means the coming vertex completes it. Type 7 has no such count and passes
	// only with indices queued.
	if (index_count == 0 && (short_by_one < 0 || vertex_tail != static_cast<uint32_t>(short_by_one)))
		return false;

	if (PRIM.TME && PaletteSize(static_cast<uint32_t>(ctx.TEX0.PSM)) != 0)
		return false;

	if (ctx.TEST.ATE && ctx.TEST.ATST == ATST_NEVER && ctx.TEST.AFAIL == AFAIL_ZB_ONLY)
		return false;

	const GSLocalMemory::PSMInfo& frame = GSLocalMemory::s_psmInfo[ctx.FRAME.PSM];
	if ((static_cast<uint32_t>(ctx.FRAME.FBMSK) & frame.colorMask) == frame.colorMask)
		return false;

	// Only a draw in the depth of the pending load's format can hold the palette it reads (the
	// last load's format may be another: a 16-bit palette drawn after a 32-bit one was loaded). The
	// load reads CPSM without its bits 0 and 2.
	if (GSLocalMemory::s_psmInfo[m_write.next_tex0.CPSM & ~5u].bpp != frame.bpp)
		return false;

	// FBP counts pages of 32 blocks, while the offset takes its base in blocks: FBP 0x10 is block
	// 0x200.
	const GSOffset off = GSLocalMemory::GetOffset(static_cast<uint32_t>(ctx.FRAME.FBP) * 32,
		static_cast<uint32_t>(ctx.FRAME.FBW), static_cast<uint32_t>(ctx.FRAME.PSM));
	const int32_t right = draw_rect.right > draw_rect.left ? draw_rect.right - 1 : draw_rect.left;
	const int32_t bottom = draw_rect.bottom > draw_rect.top ? draw_rect.bottom - 1 : draw_rect.top;
	const uint32_t start = off.BlockNumber(draw_rect.left, draw_rect.top);
	const uint32_t end = off.BlockNumber(right, bottom);
	return InvalidateRange(start, end, true);
}

GSRect GSClut::GetCSM2Rect(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	const int32_t count = PaletteSize(static_cast<uint32_t>(TEX0.PSM)) == 256 ? 256 : 16;
	GSRect rect;
	rect.left = static_cast<int32_t>(TEXCLUT.COU) * 16;
	rect.top = static_cast<int32_t>(TEXCLUT.COV);
	rect.right = rect.left + count;
	rect.bottom = rect.top + 1;
	return rect;
}

// --- Loads --------------------------------------------------------------------------------------

const uint8_t* GSClut::BlockPiece(uint32_t block, uint32_t offset) const
{
	// Block numbers past the end wrap to the start of memory: with CBP 0x3FFF, block CBP + 1 is
	// 0x4000 and reads block 0.
	return m_mem->GetStorage() + (block & (CLUT_BLOCKS - 1)) * GSLocalMemory::BLOCK_SIZE + offset;
}

void GSClut::WriteCLUT32_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
{
	// Word offset of group i's 16 words from the start of block CBP (four blocks in all).
	static constexpr uint32_t group_offset[8] = {0, 64, 16, 80, 32, 96, 48, 112};

	const uint32_t cbp = static_cast<uint32_t>(TEX0.CBP);
	// Each group keeps its own source and destination: CSA 4 loads groups 4 to 15 and leaves
	// entries 0 to 63 as they were.
	for (uint32_t i = TEX0.CSA & 15; i < 16; i++)
	{
		// Bit 3 of i moves on by two blocks. Group 9 gives 128 + 64 = word 192, which is block CBP
		// + 3 at byte 0, and fills entries 144 to 159.
		const uint32_t word = (i & 8) * 16 + group_offset[i & 7];
		WriteColumn32(BlockPiece(cbp + word / 64, (word % 64) * 4), m_clut + i * 16, m_clut + 256 + i * 16);
	}
}

void GSClut::WriteCLUT32_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
{
	// Each half has 256 positions, so only the low four bits of CSA count: CSA 3 puts the low
	// halves at 48 to 63 and the high halves at 304 to 319.
	const uint32_t base = static_cast<uint32_t>(TEX0.CSA & 15) * 16;
	WriteColumn32(BlockPiece(static_cast<uint32_t>(TEX0.CBP), 0), m_clut + base, m_clut + 256 + base);
}

void GSClut::WriteCLUT16_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
{
	const uint32_t cbp = static_cast<uint32_t>(TEX0.CBP);
	// A 16-bit entry takes one halfword, so all five bits of CSA select the start. The largest,
	// 31, fills 496 to 751, inside the 1024 halfwords.
	uint16_t* dst = m_clut + static_cast<uint32_t>(TEX0.CSA) * 16;
	for (uint32_t g = 0; g < 8; g++, dst += 32)
	{
		__m128i e[4];
		// One 64-byte piece holds 32 entries, low halves first, then high halves. Piece 5 is block
		// CBP + 1 at byte 64 and fills entries 160 to 191 counted from CSA.
		LoadColumnOrder(BlockPiece(cbp + g / 4, (g % 4) * 64), e);
		Store8(dst, LowHalves(e[0], e[1]));
		Store8(dst + 8, LowHalves(e[2], e[3]));
		Store8(dst + 16, HighHalves(e[0], e[1]));
		Store8(dst + 24, HighHalves(e[2], e[3]));
	}
}

void GSClut::WriteCLUT16_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
{
	uint16_t* dst = m_clut + static_cast<uint32_t>(TEX0.CSA) * 16;
	__m128i e[4];
	LoadColumnOrder(BlockPiece(static_cast<uint32_t>(TEX0.CBP), 0), e);
	Store8(dst, LowHalves(e[0], e[1]));
	Store8(dst + 8, LowHalves(e[2], e[3]));
}

template <uint32_t n>
void GSClut::WriteCLUT_CSM2_32(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	const uint32_t cbp = static_cast<uint32_t>(TEX0.CBP);
	const uint32_t cbw = static_cast<uint32_t>(TEXCLUT.CBW);
	const int x0 = static_cast<int>(TEXCLUT.COU) * 16;
	const int y = static_cast<int>(TEXCLUT.COV);
	uint16_t* lo = m_clut + static_cast<uint32_t>(TEX0.CSA & 15) * 16;
	uint16_t* hi = lo + 256;
	for (uint32_t k = 0; k < n; k++)
	{
		const uint32_t c = GSLocalMemory::ReadPixel32(*m_mem, x0 + static_cast<int>(k), y, cbp, cbw);
		lo[k] = static_cast<uint16_t>(c);
		hi[k] = static_cast<uint16_t>(c >> 16);
	}
}

template <uint32_t n, bool swizzle16s>
void GSClut::WriteCLUT_CSM2_16(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	const uint32_t cbp = static_cast<uint32_t>(TEX0.CBP);
	const uint32_t cbw = static_cast<uint32_t>(TEXCLUT.CBW);
	const int x0 = static_cast<int>(TEXCLUT.COU) * 16;
	const int y = static_cast<int>(TEXCLUT.COV);
	uint16_t* dst = m_clut + static_cast<uint32_t>(TEX0.CSA) * 16;
	for (uint32_t k = 0; k < n; k++)
	{
		const int x = x0 + static_cast<int>(k);
		// The two 16-bit formats place their blocks differently within a page, so each needs its
		// own reader; the template flag settles the choice at compile time.
		const uint32_t c = swizzle16s ? GSLocalMemory::ReadPixel16S(*m_mem, x, y, cbp, cbw) :
										GSLocalMemory::ReadPixel16(*m_mem, x, y, cbp, cbw);
		dst[k] = static_cast<uint16_t>(c);
	}
}

// --- Expansion ----------------------------------------------------------------------------------

void GSClut::Read32(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	const uint32_t cpsm = static_cast<uint32_t>(TEX0.CPSM);
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);

	bool unchanged = ((TEX0.U64 ^ m_read.TEX0.U64) & TEX0_CLUT_MASK) == 0 &&
					 PaletteSize(psm) == PaletteSize(static_cast<uint32_t>(m_read.TEX0.PSM)) && m_read.dirty == 0;
	// Only the TEXA fields that matter to the format force a rebuild: none for PSMCT32, TA0 and
	// AEM for PSMCT24, and TA1 as well for the 16-bit formats.
	if (unchanged && cpsm == PSMCT24)
		unchanged = TEXA.TA0 == m_read.TEXA.TA0 && TEXA.AEM == m_read.TEXA.AEM;
	else if (unchanged && (cpsm & 0xE) != 0)
		unchanged = TEXA.TA0 == m_read.TEXA.TA0 && TEXA.AEM == m_read.TEXA.AEM && TEXA.TA1 == m_read.TEXA.TA1;

	m_read.TEX0 = TEX0;
	m_read.TEXA = TEXA;
	if (unchanged)
		return;

	m_read.dirty = 0;
	m_read.alpha_stale = 1;

	bool fill64 = false;
	if (cpsm == PSMCT32 || cpsm == PSMCT24)
	{
		const uint32_t csa = static_cast<uint32_t>(TEX0.CSA & 15) * 16;
		if (Is4BitPSM(psm))
		{
			// A CSM2 read of a palette loaded with CSM1 takes its second half from the next group.
			const uint32_t second = (TEX0.CSM && !m_write.TEX0.CSM) ? 16 : 8;
			Join8(m_clut + csa, m_clut + 256 + csa, m_buff32);
			Join8(m_clut + csa + second, m_clut + 256 + csa + second, m_buff32 + 8);
			fill64 = true;
		}
		else if (Is8BitPSM(psm))
		{
			for (uint32_t i = 0; i < 16; i++)
			{
				// Clamping makes groups past the last one repeat it. With CSA 4, csa is 64: i = 11
				// reads from 240, and i = 12 to 15, which would run on into the high halves, read
				// from 240 again.
				const uint32_t f = std::min(i * 16 + csa, 240u);
				Join8(m_clut + f, m_clut + 256 + f, m_buff32 + i * 16);
				Join8(m_clut + f + 8, m_clut + 256 + f + 8, m_buff32 + i * 16 + 8);
			}
		}
	}
	else if (Is16BitCPSM(cpsm))
	{
		const uint16_t* src = m_clut + static_cast<uint32_t>(TEX0.CSA) * 16;
		if (Is4BitPSM(psm))
		{
			Expand16(src, m_buff32, 16, TEXA);
			fill64 = true;
		}
		else if (Is8BitPSM(psm))
		{
			Expand16(src, m_buff32, 256, TEXA);
		}
	}

	if (fill64)
	{
		// One lookup yields two texels: index byte 0x21 gives entry 1 in the low word and entry 2
		// in the high word.
		for (uint32_t i = 0; i < 256; i++)
			m_buff64[i] = static_cast<uint64_t>(m_buff32[i & 15]) | (static_cast<uint64_t>(m_buff32[i >> 4]) << 32);
	}

	// The GPU palette comes in addition to the expansion above, so m_buff32 is filled in either
	// mode.
	if (m_gpu_source && m_gpu_source->GetGPUTargetCLUTMode() != 0)
		ReadGPU(TEX0, m_write.TEXCLUT);
}

void GSClut::ReadGPU(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	const uint32_t palette = PaletteSize(static_cast<uint32_t>(TEX0.PSM));
	if (palette == 0)
		return;

	const bool is4 = palette == 16;
	const bool csm2 = TEX0.CSM != 0;
	GSRect rect;
	if (csm2)
	{
		rect = GetCSM2Rect(TEX0, TEXCLUT);
	}
	else
	{
		rect.right = is4 ? 8 : 16;
		rect.bottom = is4 ? 2 : 16;
	}

	int32_t offset_x = 0, offset_y = 0;
	float scale = 1.0f;
	GSTexture* const source = m_gpu_source->LookupTargetTexture(static_cast<uint32_t>(TEX0.CBP),
		static_cast<uint32_t>(TEX0.CPSM), csm2 ? static_cast<uint32_t>(TEXCLUT.CBW) : 0, rect, &offset_x, &offset_y,
		&scale);
	if (!source)
	{
		// Without a target GetGPUTexture returns null, but the palette textures are kept for a
		// later hit.
		m_gpu_clut_current = nullptr;
		return;
	}

	if (source != m_gpu_clut_current &&
		(source != m_gpu_clut_source || offset_x != m_gpu_clut_offset[0] || offset_y != m_gpu_clut_offset[1]))
	{
		m_gpu_clut_dirty = true;
	}
	// The same target drawn again since the last conversion holds other colours now.
	const bool redrawn = m_gpu_clut_redrawn && source == m_gpu_clut_source;
	if (redrawn)
		m_gpu_clut_dirty = true;

	GSTexture*& dest = is4 ? m_gpu_clut4 : m_gpu_clut8;
	if (!dest)
	{
		dest = m_gpu_source->CreateCLUTTexture(is4 ? 16 : 256, 1);
		if (!dest)
			return;
		m_gpu_clut_dirty = true;
	}

	if (m_gpu_clut_dirty)
	{
		const uint32_t csa_mask = Is16BitCPSM(static_cast<uint32_t>(TEX0.CPSM)) ? 15 : 31;
		m_gpu_source->UpdateCLUTTexture(source, scale, offset_x, offset_y, dest,
			(static_cast<uint32_t>(TEX0.CSA) & csa_mask) * 16, is4 ? 16 : 256);
		m_gpu_clut_dirty = false;
		m_gpu_clut_redrawn = false;
		// The conversion runs before the current draw renders: it holds every earlier draw, and
		// at least the draw that marked the target as drawn again.
		const int64_t before = std::max<int64_t>(GSState::s_n - 1, 0);
		m_gpu_clut_draw = redrawn ? std::max(m_gpu_clut_draw, before) : before;
		m_gpu_clut_source = source;
		m_gpu_clut_offset[0] = offset_x;
		m_gpu_clut_offset[1] = offset_y;
	}

	m_gpu_clut_current = dest;
}

void GSClut::GetAlphaMinMax32(int& amin, int& amax)
{
	if (m_read.alpha_stale)
	{
		m_read.alpha_stale = 0;

		const uint32_t cpsm = static_cast<uint32_t>(m_read.TEX0.CPSM);
		if (GSLocalMemory::s_psmInfo[cpsm].transferBpp != 24 || m_read.TEXA.AEM)
		{
			// A 4-bit palette fills only the first 16 colours; the rest of m_buff32 may hold an
			// older 256-entry palette and must not widen the range.
			const uint32_t n = PaletteSize(static_cast<uint32_t>(m_read.TEX0.PSM)) == 256 ? 256 : 16;
			__m128i vmin = _mm_set1_epi32(255);
			__m128i vmax = _mm_setzero_si128();
			for (uint32_t i = 0; i < n; i += 4)
			{
				const __m128i a = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m_buff32 + i)), 24);
				vmin = _mm_min_epu32(vmin, a);
				vmax = _mm_max_epu32(vmax, a);
			}
			// Folds four lanes into one: swapping the 64-bit halves and then the neighbouring
			// lanes leaves the minimum of all four in lane 0.
			vmin = _mm_min_epu32(vmin, _mm_shuffle_epi32(vmin, _MM_SHUFFLE(1, 0, 3, 2)));
			vmin = _mm_min_epu32(vmin, _mm_shuffle_epi32(vmin, _MM_SHUFFLE(2, 3, 0, 1)));
			vmax = _mm_max_epu32(vmax, _mm_shuffle_epi32(vmax, _MM_SHUFFLE(1, 0, 3, 2)));
			vmax = _mm_max_epu32(vmax, _mm_shuffle_epi32(vmax, _MM_SHUFFLE(2, 3, 0, 1)));
			m_read.amin = _mm_cvtsi128_si32(vmin);
			m_read.amax = _mm_cvtsi128_si32(vmax);
		}
		else
		{
			// A 24-bit palette without AEM: every texel takes TA0.
			m_read.amin = static_cast<int32_t>(m_read.TEXA.TA0);
			m_read.amax = static_cast<int32_t>(m_read.TEXA.TA0);
		}
	}

	amin = m_read.amin;
	amax = m_read.amax;
}

// --- GPU palettes -------------------------------------------------------------------------------

void GSClut::SetGPUSource(GPUSource* source)
{
	if (source == m_gpu_source)
		return;
	// Has to come before the assignment, because it destroys the textures through the source still
	// installed.
	ReleaseGPUTextures();
	m_gpu_source = source;
}

void GSClut::ReleaseGPUTextures()
{
	if (m_gpu_source)
	{
		if (m_gpu_clut4)
			m_gpu_source->DestroyCLUTTexture(m_gpu_clut4);
		if (m_gpu_clut8)
			m_gpu_source->DestroyCLUTTexture(m_gpu_clut8);
	}
	m_gpu_clut4 = nullptr;
	m_gpu_clut8 = nullptr;
	m_gpu_clut_current = nullptr;
	m_gpu_clut_source = nullptr;
	m_gpu_clut_offset[0] = 0;
	m_gpu_clut_offset[1] = 0;
	m_gpu_clut_draw = 0;
	// Makes the next ReadGPU that finds a target convert it, even if target and offset match the
	// earlier ones.
	m_gpu_clut_dirty = true;
	m_gpu_clut_redrawn = false;
}
