// Where a rectangle of one buffer (base block, width, format) lies in a target that starts elsewhere
// or has another format: block numbers, block-range overlap, page-wise and block-walk translation
// with their memos, and the dirty rectangles a local-memory write leaves in a target.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSState.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>

namespace
{
	using PSMInfo = GSLocalMemory::PSMInfo;

	// The format number is cut to six bits, which keeps the table index within 0 to 63.
	const PSMInfo& Info(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }


	// Outward to multiples of (w, h) (powers of two).
	GSRect AlignOut(const GSRect& r, int w, int h)
	{
		// Masking with the negated size rounds down: with a width of 64, a left edge of 70 becomes
		// 64 and a right edge of 70 becomes 128.
		return GSRect{r.left & -w, r.top & -h, (r.right + w - 1) & -w, (r.bottom + h - 1) & -h};
	}

	bool Aligned(const GSRect& r, int w, int h)
	{
		return (r.left % w) == 0 && (r.top % h) == 0 && (r.right % w) == 0 && (r.bottom % h) == 0;
	}

	GSRect Offset(const GSRect& r, int x, int y) { return GSRect{r.left + x, r.top + y, r.right + x, r.bottom + y}; }

	GSRect ClampAtZero(const GSRect& r)
	{
		return GSRect{std::max(r.left, 0), std::max(r.top, 0), std::max(r.right, 0), std::max(r.bottom, 0)};
	}

	int CeilDiv(int a, int b) { return (a + b - 1) / b; }

	// Converts a coordinate from one format's page layout to another's: whole pages scale by the page
	// sizes, the rest by the unit sizes (`from_unit` to `to_unit`), rounding up for right and bottom.
	int ConvertCoord(int c, int from_page, int from_unit, int to_page, int to_unit, bool ceil)
	{
		// For example, 100 in a layout with pages of 64 and units of 8 is page 1 plus 36. Going to
		// pages of 128 and units of 16, it becomes 128 + 4 * 16 = 192 rounded down, or 128 + 5 *
		// 16 = 208 rounded up.
		const int page = c / from_page;
		const int rem = c % from_page;
		const int units = ceil ? CeilDiv(rem, from_unit) : rem / from_unit;
		return units * to_unit + page * to_page;
	}

	int64_t DrawNumber() { return GSState::s_n; }
} // namespace

uint32_t GSTextureCache::BlockNumberAt(const GSSwizzleLayout& layout, int x, int y, uint32_t bp, uint32_t bw)
{
	// The coordinates are used as unsigned values, so a negative one turns into a huge position;
	// callers have to clamp first.
	const uint32_t ux = static_cast<uint32_t>(x);
	const uint32_t uy = static_cast<uint32_t>(y);
	// A page holds 32 blocks, so shifting by five less than the page shift and clearing the low
	// five bits gives page index times 32 in one step. With 64-pixel pages, x = 130 gives 65,
	// masked to 64, the first block of page 2.
	const uint32_t col = (ux >> (layout.pageShift[0] - 5)) & 0x3FE0u;
	const uint32_t row = (uy >> (layout.pageShift[1] - 5)) & 0x3FE0u;
	const uint32_t block = layout.blockTable[(uy >> layout.blockShift[1]) & 7][(ux >> layout.blockShift[0]) & 7];
	// bw counts units of 64 pixels and is shifted to pages per row here. The result wraps at
	// 0x4000 blocks, so an area running over the end of memory continues at block 0.
	return ((col + bp + row * (bw >> (layout.pageShift[0] - 6)) + block) ^ static_cast<uint32_t>(layout.blockXor)) &
		   0x3FFFu;
}

bool GSTextureCache::BlockRangeOverlapsRect(uint32_t start, uint32_t end, uint32_t bp, uint32_t bw, uint32_t psm,
	const GSRect& rect)
{
	// The range start to end is inclusive, and end may lie above 0x3FFF when the range wraps. The
	// rectangle is reduced to the block numbers of its first and last pixel.
	const PSMInfo& info = Info(psm);
	uint32_t s = BlockNumberAt(info.swizzle, rect.left, rect.top, bp, bw);
	uint32_t e = BlockNumberAt(info.swizzle, rect.right - 1, rect.bottom - 1, bp, bw);

	// Blocks inside a page are not numbered in reading order, so for a partial page the last
	// corner can have the lower number. A gap below 32, less than one page, is taken for that case
	// and the two are swapped.
	if ((rect.right % info.pageSize[0]) != 0 || (rect.bottom % info.pageSize[1]) != 0)
	{
		if (e < s && s - e < 32)
			std::swap(s, e);
	}
	else
	{
		// A rectangle ending on page edges is taken to the last block of its page: 40 becomes 63.
		e = ((e + 31) & ~31u) - 1;
	}

	// Lifts a rectangle at the bottom of memory next to a range that runs over the top. For a
	// range of 16000-16500, blocks 50-80 become 16434-16464 and are found to overlap.
	if (end > 16384 && e < start)
	{
		s += 0x4000;
		e += 0x4000;
	}

	return end >= s && e >= start;
}

// --- Target and surface queries -----------------------------------------------------------------------------

bool GSTextureCache::Surface::Overlaps(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const
{
	// Covers everything from the base block on. An end block below the base means the surface
	// wraps, so the end is lifted by the memory size to keep the range ascending.
	const uint32_t start = m_TEX0.TBP0;
	const uint32_t end = m_end_block < start ? m_end_block + 0x4000 : m_end_block;
	return BlockRangeOverlapsRect(start, end, bp, bw, psm, rect);
}

bool GSTextureCache::Target::ValidOverlaps(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const
{
	// Unlike Surface::Overlaps, the range begins at the first block of the valid area, so an
	// unused part at the top of the target does not count.
	const uint32_t start = GSLocalMemory::GetStartBlockAddress(m_TEX0.TBP0, m_TEX0.TBW, m_TEX0.PSM, m_valid);
	const uint32_t end = m_end_block < start ? m_end_block + 0x4000 : m_end_block;
	return BlockRangeOverlapsRect(start, end, bp, bw, psm, rect);
}

bool GSTextureCache::Target::Inside(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const
{
	// Judged by the blocks at the rectangle's first and last pixel, which must lie between the
	// target's base and its end block, both included.
	const GSOffset off = GSLocalMemory::GetOffset(bp, bw, psm);
	const uint32_t first = off.BlockNumber(rect.left, rect.top);
	const uint32_t last = off.BlockNumber(rect.right - 1, rect.bottom - 1);
	const uint32_t end = m_end_block < m_TEX0.TBP0 ? m_end_block + 0x4000 : m_end_block;
	return first >= m_TEX0.TBP0 && end >= last;
}

bool GSTextureCache::Target::HasValidBitsForFormat(uint32_t psm, bool req_color, bool req_alpha)
{
	// Not a pure query: the default path can change the target's format and add a dirty rectangle.
	// The formats in the cases read particular bits, so they test the matching flags and ignore
	// req_color and req_alpha.
	switch (psm)
	{
		case PSMT4:
			return m_valid_rgb && m_valid_alpha_low && m_valid_alpha_high;
		case PSMT4HH:
			return m_valid_alpha_high;
		case PSMT8H:
			// Either half of the alpha is accepted here, although the format reads both.
			return m_valid_alpha_high || m_valid_alpha_low;
		case PSMT4HL:
			return m_valid_alpha_low;
		default:
			break;
	}

	bool alpha_valid = m_valid_alpha_low || m_valid_alpha_high;
	// Applies to a 32-bit request on a target whose RGB is valid but whose alpha is not. Clearing
	// the low four bits of the format turns 0x01 into 0x00 and 0x31 into 0x30, so depth formats
	// remain depth formats.
	if (m_valid_rgb && req_alpha && !alpha_valid && (psm & 15) == 0 && (m_TEX0.PSM & 0xE) == 0)
	{
		// A 24-bit target read as 32-bit: it takes its alpha from local memory.
		m_TEX0.PSM &= ~0xFu;
		// Adds an alpha-only upload over the valid area unless alpha is already pending. The
		// format has to be changed first, because the entry records it.
		if (!(m_dirty.GetDirtyChannels() & 8))
			AddDirtyRect(m_valid, m_TEX0.PSM, m_TEX0.TBW, 8, false);
		alpha_valid = true;
	}

	if (req_color && !m_valid_rgb)
		return false;
	if (req_alpha && !alpha_valid)
		return false;
	return true;
}

// --- Memos ------------------------------------------------------------------------------------------------

void GSTextureCache::StoreTranslation(TranslationMap& memo, const TranslationKey& key, const TranslationResult& result)
{
	// At the limit the whole memo is dropped. A lost entry just costs another search, but
	// iterators obtained before this call must not be used after it.
	if (memo.size() >= TRANSLATION_MEMO_LIMIT)
		memo.clear();
	memo.insert_or_assign(key, result);
}

// --- Page translation ---------------------------------------------------------------------------------------

GSRect GSTextureCache::TranslateRectByPage(uint32_t t_bp, uint32_t t_end, uint32_t t_bw, uint32_t t_psm,
	const GSRect& t_valid, uint32_t bp, uint32_t psm, uint32_t bw, const GSRect& rect, bool allow_uneven)
{
	const PSMInfo& S = Info(psm);
	const PSMInfo& T = Info(t_psm);
	// Widths are at least one 64-pixel unit and page counts at least one, so the divisions below
	// cannot hit zero.
	const int sw = static_cast<int>(std::max(bw, 1u)) * 64;
	const int tw = static_cast<int>(std::max(t_bw, 1u)) * 64;
	const int spgw = std::max(1, sw / S.pageSize[0]);
	const int tpgw = std::max(1, tw / T.pageSize[0]);
	const int tbw1 = static_cast<int>(std::max(t_bw, 1u));

	// A base block above the end block marks a target that wraps. A source at the bottom of memory
	// then belongs to its upper part and is lifted by the memory size.
	const uint32_t ubp = (t_bp > t_end && bp < t_end) ? bp + 0x4000 : bp;
	// Distance between the bases in blocks, then in pages of 32. A remainder means the source
	// starts inside a target page.
	const int d = static_cast<int>(ubp) - static_cast<int>(t_bp);
	const int p = d / 32;
	GSRect r = rect;

	if (S.bpp != T.bpp || (d % 32) != 0)
	{
		// Whole pages match between formats when the bases are a multiple of 32 blocks apart;
		// otherwise the finer block grid has to do.
		r = (d % 32) == 0 ? AlignOut(r, S.pageSize[0], S.pageSize[1]) : AlignOut(r, S.blockSize[0], S.blockSize[1]);
		r = GSRect{ConvertCoord(r.left, S.pageSize[0], S.blockSize[0], T.pageSize[0], T.blockSize[0], false),
			ConvertCoord(r.top, S.pageSize[1], S.blockSize[1], T.pageSize[1], T.blockSize[1], false),
			ConvertCoord(r.right, S.pageSize[0], S.blockSize[0], T.pageSize[0], T.blockSize[0], true),
			ConvertCoord(r.bottom, S.pageSize[1], S.blockSize[1], T.pageSize[1], T.blockSize[1], true)};
		if (r.IsEmpty())
		{
			Console::VerboseWarning("Error translating rect");
			return GSRect{};
		}

		// With equal depth and matching row width, a mid-page start can be expressed as one x and
		// y shift, found by looking for the block that carries the source's base number.
		if (S.bpp == T.bpp && (bw < 2 || bw == t_bw))
		{
			const TranslationKey key{psm, ubp, bw, rect, t_psm, t_bp, t_bw, t_valid};
			const auto it = m_page_translation_cache.find(key);
			bool found = false;
			int ox = 0, oy = 0;
			if (it != m_page_translation_cache.end())
			{
				found = true;
				ox = it->second.rect.left;
				oy = it->second.rect.top;
			}
			else
			{
				// Starts at the page row that holds page p, since earlier rows cannot contain the
				// block.
				const int y0 = (p / std::max(1, sw / S.pageSize[0])) * S.pageSize[1];
				for (int y = y0; y < 2048 && !found; y += S.blockSize[1])
				{
					for (int x = 0; x < sw; x += S.blockSize[0])
					{
						if (BlockNumberAt(S.swizzle, x, y, t_bp, bw) == (ubp & 0x3FFF))
						{
							found = true;
							ox = x;
							oy = y;
							break;
						}
					}
				}
				// Only hits are stored, with the shift in left and top and the other two fields
				// unused. A miss is searched for again at the next call.
				if (found)
					StoreTranslation(m_page_translation_cache, key, TranslationResult{true, GSRect{ox, oy, 0, 0}});
			}
			if (found)
				r = ClampAtZero(Offset(r, ox, oy));
		}
	}

	const int pw = T.pageSize[0];
	const int ph = T.pageSize[1];
	// With equal pages per row the rectangle keeps its shape and just moves. Otherwise its pages
	// are numbered in a line and laid out again at the target's row length.
	if (spgw == tpgw)
	{
		if ((d % 32) == 0)
			r = Offset(r, (p % tbw1) * pw, (p / tbw1) * ph);
	}
	else
	{
		const GSRect origin = GSRect{r.left & -pw, r.top & -ph, 0, 0};
		// The same rectangle relative to the page that holds its top-left corner, so it begins
		// inside page 0.
		const GSRect r_in = Offset(r, -(r.left - (r.left % pw)), -(r.top - (r.top % ph)));
		(void)origin;
		const int q = p % tbw1;
		const int n = std::max(1, (r.Height() / ph) * spgw + (r.Width() / pw) % spgw);

		// A source width of zero gives no row length to walk, so the result stays within one page;
		// an axis running past the page takes its whole span.
		if (bw == 0)
		{
			r = GSRect{r_in.right > pw ? 0 : r_in.left, r_in.bottom > ph ? 0 : r_in.top, r_in.right > pw ? pw : r_in.right,
				r_in.bottom > ph ? ph : r_in.bottom};
		}
		else
		{
			// Linear index, from the target's base, of the rectangle's first page. With p = 3,
			// four source pages per row and a start at page column 1, row 2, it is 3 + 1 + 8 = 12,
			// which in a target of ten pages per row is column 2, row 1.
			const int P = p + r.left / pw + (r.top / ph) * spgw;
			// A source one page wide stores its pages consecutively, so a stack of them lies side
			// by side in the target if the rest of the row has room: one page wide and three high
			// becomes three wide and one high.
			if (sw / S.pageSize[0] < 2 && q + n <= tbw1)
			{
				const int left = r_in.left + q * pw;
				const int top = (P / tpgw) * ph;
				r = GSRect{left, top, left + n * pw, top + ph};
			}
			else if ((r.Width() > pw || r.Height() > ph) && (q + spgw > tbw1 || r.Height() > ph))
			{
				if (r_in.Width() / pw == spgw)
				{
					// Full source rows laid out at another row length no longer form the same
					// rectangle. Unless the caller or the option accepts an approximation, the
					// empty result means there is no translation.
					if (!allow_uneven && !(g_render_device && g_render_device->GetOptions().UserHacks_TextureInsideRt == 2))
					{
						Console::VerboseWarning("Uneven pages mess up sbp %x dbp %x spgw %d dpgw %d src fmt %d dst fmt %d "
												"src_rect %d, %d, %d, %d draw %lld",
							ubp, t_bp, spgw, tpgw, psm, t_psm, r_in.left, r_in.top, r_in.right, r_in.bottom,
							static_cast<long long>(DrawNumber()));
						return GSRect{};
					}
					// The page count is rounded up to full target rows: two source rows of 8 pages
					// are 16, which at 10 per row become 20, so two complete rows are returned.
					int k = (r_in.Height() / ph) * spgw;
					k = CeilDiv(k, tpgw) * tpgw;
					r = GSRect{0, (P / tpgw) * ph, tpgw * pw, (P / tpgw + k / tpgw) * ph};
				}
				else
				{
					const int cx = (P % tpgw) * pw;
					const int cy = (P / tpgw) * ph;
					r = GSRect{cx, cy, r_in.right + cx, r_in.bottom + cy};
				}
			}
			else
			{
				r = Offset(r_in, (P % tpgw) * pw, (P / tpgw) * ph);
			}
		}
	}

	if (r.right > tw)
	{
		// The part beyond the right edge continues in the next page row. A rectangle starting
		// inside the row is extended to the edge and one page further down; one starting beyond it
		// moves to the next row as a whole.
		if (r.left < tw)
			r = GSRect{r.left, r.top, tpgw * pw, r.bottom + ph};
		else
			r = Offset(r, -tw, ph);
	}
	return r;
}

GSRect GSTextureCache::TranslateRectByPageForTarget(Target* target, uint32_t sbp, uint32_t spsm, uint32_t sbw,
	const GSRect& rect, bool allow_uneven)
{
	// The end block is passed as stored, not lifted, because a value below the base is how the
	// callee recognises a wrapped target.
	return TranslateRectByPage(target->m_TEX0.TBP0, target->m_end_block, target->m_TEX0.TBW, target->m_TEX0.PSM,
		target->m_valid, sbp, spsm, sbw, rect, allow_uneven);
}

bool GSTextureCache::CanTranslateByPage(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& r, uint32_t t_bp,
	uint32_t t_psm, uint32_t t_bw)
{
	const PSMInfo& S = Info(psm);
	const PSMInfo& T = Info(t_psm);
	const int sw = static_cast<int>(std::max(bw, 1u)) * 64;
	const int tpgw = static_cast<int>(std::max(t_bw, 1u)) * 64 / T.pageSize[0];
	const int pgw = S.pageSize[0];
	const int pgh = S.pageSize[1];

	const bool same = S.bpp == T.bpp;
	// The source starts inside a page while its width or depth differs from the target's. Every
	// path below refuses that combination.
	const bool mis = bp != t_bp && (bp & 31) != 0 && (bw != t_bw || !same);
	const bool rows = sw / pgw == tpgw;
	const bool aligned = (r.left % pgw) == 0 && (r.top % pgh) == 0;
	const bool first = aligned && r.right <= pgw && r.bottom <= pgh;
	const bool fits = r.Width() <= sw && tpgw >= sw / pgw && r.Height() <= pgh;
	const bool full = r.left == 0 && r.right == sw && aligned;

	// At equal depth it is enough that the rectangle stays within one page row the target can
	// hold, or that both have the same pages per row. Failing that, it must be whole rows or lie
	// in the first page.
	if (same)
	{
		if (fits || mis || rows)
			return !mis;
		return full || first;
	}
	// Pages of different depths correspond only as wholes, so the top-left corner must be
	// page-aligned in addition.
	if (fits || first || mis || !aligned)
		return aligned && !mis;
	return full || rows;
}

// --- Block-walk translation ---------------------------------------------------------------------------------

GSTextureCache::TranslationResult GSTextureCache::TranslateRectToTarget(const TranslationKey& key)
{
	const PSMInfo& S = Info(key.psm);
	const PSMInfo& T = Info(key.t_psm);
	const GSRect r = AlignOut(key.rect, S.blockSize[0], S.blockSize[1]);
	const GSRect tr = AlignOut(key.t_valid, T.blockSize[0], T.blockSize[1]);
	// Negative coordinates are refused because BlockNumberAt would read them as huge unsigned
	// values.
	if (r.IsEmpty() || tr.IsEmpty() || r.left < 0 || r.top < 0 || tr.left < 0 || tr.top < 0)
		return TranslationResult{};

	const uint32_t e = BlockNumberAt(S.swizzle, r.right - 1, r.bottom - 1, key.bp, key.bw);
	const uint32_t te = BlockNumberAt(T.swizzle, tr.right - 1, tr.bottom - 1, key.t_bp, key.t_bw);
	// Both last blocks must reach both bases. This drops ranges that do not meet, and also ranges
	// that wrap, whose last block is below their own base. It runs before the memo lookup, so such
	// keys are never stored.
	if (!(e >= key.bp && te >= key.t_bp && e >= key.t_bp && te >= key.bp))
		return TranslationResult{};

	if (const auto it = m_translation_cache.find(key); it != m_translation_cache.end())
		return it->second;

	TranslationResult result;
	int sx = 0, sy = 0;
	bool found = false;
	// The source begins before the target, so the part they share starts at the top-left of the
	// target's valid area.
	if (key.bp < key.t_bp)
	{
		sx = tr.left;
		sy = tr.top;
		found = true;
	}
	else
	{
		// Otherwise the start is the target block that carries the source's base number. Blocks
		// outside the valid area are not searched, so a base there gives an invalid result.
		for (int y = tr.top; y < tr.bottom && !found; y += T.blockSize[1])
		{
			for (int x = tr.left; x < tr.right; x += T.blockSize[0])
			{
				if (BlockNumberAt(T.swizzle, x, y, key.t_bp, key.t_bw) == key.bp)
				{
					sx = x;
					sy = y;
					found = true;
					break;
				}
			}
		}
	}

	if (found)
	{
		if (e < te)
		{
			bool end_found = false;
			// x and y stand for exclusive right and bottom edges here, which is why the loops
			// include tr.right and tr.bottom and the block tested is the one up and to the left.
			for (int y = sy; y <= tr.bottom && !end_found; y += T.blockSize[1])
			{
				for (int x = sx; x <= tr.right; x += T.blockSize[0])
				{
					if (BlockNumberAt(T.swizzle, x - 1, y - 1, key.t_bp, key.t_bw) == e)
					{
						int ex = x == sx ? x + 1 : x;
						int ey = y == sy ? y + 1 : y;
						ex = CeilDiv(ex, T.blockSize[0]) * T.blockSize[0];
						ey = CeilDiv(ey, T.blockSize[1]) * T.blockSize[1];
						result = TranslationResult{true, GSRect{sx, sy, ex, ey}};
						end_found = true;
						break;
					}
				}
			}
		}
		else
		{
			// The source runs to the target's last block or past it, so everything up to the valid
			// corner is included.
			result = TranslationResult{true, GSRect{sx, sy, tr.right, tr.bottom}};
		}
	}

	// Failed searches are stored too, unlike in TranslateRectByPage, so a repeated miss costs one
	// lookup.
	StoreTranslation(m_translation_cache, key, result);
	return result;
}

GSTextureCache::TranslationResult GSTextureCache::TranslateRectToTargetIfClean(uint32_t bp, uint32_t bw, uint32_t psm,
	const GSRect& rect, Target* t)
{
	if (!t)
		return TranslationResult{};

	// The key carries the target's current format, base, width and valid area, so a change to any
	// of them leads to a different entry. Dirty rectangles are not part of it and are therefore
	// checked afresh below.
	const TranslationKey key{psm, bp, bw, rect, static_cast<uint32_t>(t->m_TEX0.PSM), static_cast<uint32_t>(t->m_TEX0.TBP0),
		static_cast<uint32_t>(t->m_TEX0.TBW), t->m_valid};
	TranslationResult result = TranslateRectToTarget(key);
	if (!result.valid)
		return result;

	const PSMInfo& T = Info(t->m_TEX0.PSM);
	const uint32_t rs = BlockNumberAt(T.swizzle, result.rect.left, result.rect.top, t->m_TEX0.TBP0, t->m_TEX0.TBW);
	const uint32_t re =
		BlockNumberAt(T.swizzle, result.rect.right - 1, result.rect.bottom - 1, t->m_TEX0.TBP0, t->m_TEX0.TBW);
	// Dirty entries can have their own format and width, so both sides are compared as inclusive
	// block ranges. This is coarser than comparing pixels: a dirty rectangle beside the result can
	// still reject it if the numbers interleave.
	for (const GSDirtyRect& d : t->m_dirty)
	{
		const PSMInfo& D = Info(d.psm);
		const uint32_t ds = BlockNumberAt(D.swizzle, d.r.left, d.r.top, t->m_TEX0.TBP0, d.bw);
		const uint32_t de = BlockNumberAt(D.swizzle, d.r.right - 1, d.r.bottom - 1, t->m_TEX0.TBP0, d.bw);
		if (de >= rs && re >= ds)
			return TranslationResult{};
	}
	return result;
}

// --- Dirty marking for a local-memory write -----------------------------------------------------------------

void GSTextureCache::MarkTargetDirtyFromWrite(uint32_t bp, uint32_t bw, uint32_t psm, Target* t, const GSRect& rect)
{
	if (rect.IsEmpty())
		return;

	const uint32_t tbp = t->m_TEX0.TBP0;
	const uint32_t tbw = t->m_TEX0.TBW;
	const uint32_t tpsm = t->m_TEX0.PSM;
	const uint32_t mask = GSUtil::GetChannelMask(psm);
	// Pieces are clipped to the valid area, so the code below may produce ones that stick out.
	// They are recorded in the target's format and width but with the channels of the written
	// format.
	auto add = [&](const GSRect& r) {
		const GSRect c = Intersect(r, t->m_valid);
		if (!c.IsEmpty())
			t->AddDirtyRect(c, tpsm, tbw, mask, false);
	};

	// A write over the whole target.
	{
		uint32_t ws = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, rect);
		uint32_t we = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, rect);
		if (we < ws)
			we += 0x4000;
		const uint32_t te = t->m_end_block < tbp ? t->m_end_block + 0x4000 : t->m_end_block;
		// The second test looks at the target one memory size higher, for a write that wraps:
		// blocks 16000-17000 cover a target at 100-500, which is 16484-16884 there.
		if ((ws <= tbp && we >= te) || (ws <= tbp + 0x4000 && we >= te + 0x4000))
		{
			add(t->m_valid);
			return;
		}
	}

	const PSMInfo& W = Info(psm);
	const PSMInfo& TI = Info(tpsm);
	// Distance in blocks from the target's base to the write's base, negative when the write
	// starts first.
	int H = static_cast<int>(bp) - static_cast<int>(tbp);
	const int tw = tbw ? static_cast<int>(tbw) * 64 : 64;
	int ww = std::max(static_cast<int>(bw) * 64, 64);

	GSRect R = rect;
	// The layout used for all page and block steps below: the write's own when depth and base
	// agree, otherwise the target's, into which the rectangle is then converted.
	const PSMInfo* L = &W;
	if (!(W.bpp == TI.bpp && bp == tbp))
	{
		L = &TI;
		// Column size: the block's height in four columns.
		const int wcol[2] = {W.blockSize[0], W.blockSize[1] / 4};
		const int tcol[2] = {TI.blockSize[0], TI.blockSize[1] / 4};
		// A small write inside the first column, at the same base, is converted by columns rather
		// than widened to a page. From 32-bit (8x8 blocks) to 8-bit (16x16), 0,0-8,2 becomes
		// 0,0-16,4.
		const bool column = bp == tbp && rect.right <= wcol[0] && rect.bottom <= wcol[1] && W.isDepth == TI.isDepth;
		const int* unit = nullptr;
		const int* tunit = nullptr;
		int unit_buf[2];
		if (column)
		{
			unit = wcol;
			tunit = tcol;
		}
		else if (bp != tbp && W.bpp == TI.bpp)
		{
			unit = W.blockSize;
			tunit = TI.blockSize;
		}
		else
		{
			// After aligning to whole pages no remainder is left, so the target unit has no
			// influence on the conversion.
			unit_buf[0] = W.pageSize[0];
			unit_buf[1] = W.pageSize[1];
			unit = unit_buf;
			tunit = TI.blockSize;
		}
		R = AlignOut(R, unit[0], unit[1]);
		const int div_x = W.blockSize[0];
		const int div_y = W.blockSize[1];
		R = GSRect{ConvertCoord(R.left, W.pageSize[0], div_x, TI.pageSize[0], tunit[0], false),
			ConvertCoord(R.top, W.pageSize[1], div_y, TI.pageSize[1], tunit[1], false),
			ConvertCoord(R.right, W.pageSize[0], div_x, TI.pageSize[0], tunit[0], true),
			ConvertCoord(R.bottom, W.pageSize[1], div_y, TI.pageSize[1], tunit[1], true)};
		if (R.IsEmpty())
			return;
		// Keeps the number of pages per row: 1280 pixels in pages 128 wide are 10 pages, the same
		// as 640 in pages 64 wide.
		if (W.bpp < 16 && TI.bpp >= 16 && (ww % 128) == 0)
			ww = std::max(64, ww / 2);
		else if (TI.bpp < 16)
			ww *= 2;
	}

	const int pgw = L->pageSize[0];
	const int pgh = L->pageSize[1];
	const int bsw = L->blockSize[0];
	const int bsh = L->blockSize[1];
	const int tp = std::max(1, CeilDiv(tw, TI.pageSize[0]));
	const int wp = std::max(1, CeilDiv(ww, pgw));
	// Rounds towards minus infinity, where plain division rounds towards zero: a distance of -1
	// block lies in page -1, not page 0.
	auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
	int K = floor_div(H, 32) + R.left / pgw + (R.top / pgh) * (ww / 64);
	int dx = 0;
	int dy = 0;
	int cur_bp = static_cast<int>(bp);

	// The write's base lies outside the target's first page. Whole pages are moved out of the base
	// and into the rectangle, so that the remaining distance becomes small.
	if (H < 0 || H > 31)
	{
		const int k = floor_div(H, 32);
		// Remainder and quotient share the sign of k: with ten pages per row, 12 gives one row and
		// two columns, -12 gives minus one and minus two.
		const int c = k % wp;
		const int q = k / wp;
		R = GSRect{R.left, std::max(R.top + q * pgh, 0), R.right, std::max(R.bottom + q * pgh, 0)};
		// The base goes back by as much as the rectangle moved down, so together they still name
		// the same memory.
		cur_bp -= q * wp * 32;
		if (c > 0)
		{
			// The shift to the right stops at the end of the write's row. A rectangle already
			// touching that edge does not move, and its column offset is carried in dx instead.
			const int move = std::max(std::min(c * pgw, ww - R.right), 0);
			const bool at_edge = R.right == ww;
			R = Offset(R, move, 0);
			dx = at_edge ? c * pgw : 0;
			cur_bp -= c * 32;
			if (dx != 0)
				K -= K % wp;
		}
		else if (c < 0)
		{
			// To the left the rectangle can move no further than its own left edge, and the base
			// advances by the pages actually moved.
			const int s = std::min(R.left, -c * pgw);
			R = ClampAtZero(Offset(R, -s, 0));
			cur_bp += (s / pgw) * 32;
		}
		H = cur_bp - static_cast<int>(tbp);
	}
	bool block_offset = H > 0;

	// A depth rectangle not aligned to pages goes through the block search even when both bases
	// are equal.
	const bool deep = L->isDepth && !Aligned(R, pgw, pgh);
	uint32_t u = tbp;
	if (Aligned(R, bsw, bsh) && (H != 0 || deep))
	{
		if (H <= 0 && !deep)
		{
			R = AlignOut(R, pgw, pgh);
			block_offset = false;
		}
		else if (!deep && ((R.Width() / bsw) * bsw > pgw || ((R.Width() / bsw) * bsw <= pgw && (R.Height() / bsh) * bsh > pgh)))
		{
			R = AlignOut(R, pgw, pgh);
		}
		else
		{
			// Uses the adjusted base, wrapped to the memory size. The memo is shared with
			// TranslateRectByPage, where left and top of the stored rectangle also hold a shift.
			const TranslationKey key{psm, static_cast<uint32_t>(cur_bp) & 0x3FFF, bw, rect, tpsm, tbp, tbw, t->m_valid};
			bool found = false;
			int ox = 0, oy = 0;
			if (const auto it = m_page_translation_cache.find(key); it != m_page_translation_cache.end())
			{
				found = it->second.valid;
				ox = it->second.rect.left;
				oy = it->second.rect.top;
			}
			else
			{
				// Looks through one page only, for the block that carries the adjusted base
				// number.
				for (int y = 0; y < pgh && !found; y += bsh)
				{
					for (int x = 0; x < pgw; x += bsw)
					{
						if (static_cast<int>(BlockNumberAt(L->swizzle, x, y, tbp, tbw)) == (cur_bp & 0x3FFF))
						{
							found = true;
							ox = x;
							oy = y;
							break;
						}
					}
				}
				if (found)
					StoreTranslation(m_page_translation_cache, key, TranslationResult{true, GSRect{ox, oy, 0, 0}});
			}
			if (found)
			{
				// Shifting would push the rectangle past the write's row, so it is not moved
				// sideways; the shift goes into dx if the result still fits the target's width.
				if (ox != 0 && R.right + ox > ww)
				{
					if (!(R.right + ox > tw))
						dx += ox;
					ox = 0;
				}
				R = ClampAtZero(Offset(R, ox, oy));
				if (H > 0 && !deep)
				{
					// Both numbers are taken at the found position, one with dx and one without.
					// They agree when dx is 0, which the test for a single rectangle below relies
					// on.
					cur_bp = static_cast<int>(BlockNumberAt(L->swizzle, dx + ox, oy, tbp, tbw));
					u = BlockNumberAt(L->swizzle, ox, oy, tbp, tbw);
				}
				block_offset = false;
			}
		}
	}

	// With matching bases, one rectangle is enough if rows are equally long, or if it stays within
	// the target's width and the first page row, where row length does not matter.
	if (static_cast<uint32_t>(cur_bp) == u && (ww == tw || (R.right <= tw && R.bottom <= pgh)))
	{
		add(R);
		return;
	}

	const int w2 = std::max(R.Width(), pgw);
	const int h2 = std::max(R.Height(), pgh);
	const int W_pages = CeilDiv(w2, pgw);
	const int rows = h2 / pgh;
	// O is the number of pages skipped between rows, n the span from first to last page including
	// those gaps. With 10 pages per row and a write 3 wide and 2 high, O is 7 and n is 13: pages K
	// to K+2, then K+10 to K+12.
	const int O = wp - W_pages;
	const int n = (w2 / pgw) * rows + (rows - 1) * O;

	if (H != 0 || deep)
	{
		// The start within the page moves from R into dx and dy, so R begins on a page edge.
		const int ox = R.left % pgw;
		const int oy = R.top % pgh;
		R = Offset(R, -ox, -oy);
		dx += ox;
		dy = oy;
		if (block_offset)
		{
			const int b = pgw / bsw;
			dx += (H % b) * bsw;
			dy += (H / b) * bsh;
		}
	}

	const int tpw = TI.pageSize[0];
	const int tph = TI.pageSize[1];
	// Pages of the write fall exactly on target pages when no sideways offset remains, which lets
	// the simple walk mark them without splitting any.
	const bool aligned_walk = ((cur_bp % 32) == 0 || static_cast<uint32_t>(cur_bp) == u) && dx == 0 &&
							  (R.right <= ww || (R.right % ww) == 0) && ((ww % pgw) == 0 || n == 1) && (R.left % pgw) == 0;
	// A write within a single page keeps its own size; a longer walk marks full target pages,
	// except that a one-page-wide write keeps its width.
	const int piece_w = (n == 1 || W_pages == 1) ? R.Width() : tpw;
	const int piece_h = n == 1 ? R.Height() : tph;
	if (n < 1)
		return;

	if (aligned_walk)
	{
		int visited = 0;
		for (int k = K; k < K + n;)
		{
			const int x0 = (k % tp) * tpw;
			const int y0 = (k / tp) * tph;
			add(GSRect{x0, y0 + dy, x0 + piece_w, y0 + dy + piece_h});
			k++;
			// After the last page of a write row, the walk jumps over the pages the write does not
			// touch.
			if (++visited == W_pages)
			{
				visited = 0;
				k += O;
			}
		}
	}
	else
	{
		// Whole pages contained in dx go into the page index, and the loop uses the remainder as
		// the offset inside each page.
		const int mx = R.left % tpw;
		const int my = R.top % tph;
		R = Offset(R, -mx, -my);
		dx += mx;
		dy += my;
		K += dx / tpw;
		int visited = 0;
		for (int k = K; k < K + n;)
		{
			const int x0 = (k % tp) * tpw + (dx % tpw);
			const int y0 = (k / tp) * tph + dy;
			add(GSRect{x0, y0, std::min(x0 + piece_w, tw), y0 + piece_h});
			// A piece crossing the target's right edge continues at the left of the row that holds
			// the next page: in a 640 wide target, a 64 wide piece at 608 marks 608-640 and then
			// 0-32.
			if (x0 + piece_w > tw)
			{
				const int top = ((k + 1) / tp) * tph;
				add(GSRect{0, top, x0 + piece_w - tw, top + piece_h});
			}
			k++;
			if (++visited == W_pages)
			{
				visited = 0;
				k += O;
			}
		}
	}
}
