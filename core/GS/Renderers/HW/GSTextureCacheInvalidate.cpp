// The texture cache kept in step with writes to local memory: stale sources dropped or partly
// invalidated, written target areas marked dirty, targets overwritten entirely deleted.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>

namespace
{
	const GSLocalMemory::PSMInfo& Info(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }

	// A target that runs past the end of local memory has an end block below its base. Adding
	// 0x4000 makes the two comparable: base 0x3F00 with end 0x00FF gives 0x40FF.
	uint32_t UnwrappedEnd(const GSTextureCache::Surface* s)
	{
		return s->m_end_block < s->m_TEX0.TBP0 ? s->m_end_block + 0x4000 : s->m_end_block;
	}



	// The single dirty rectangle of t, with its channels, when there is exactly one.
	bool SingleDirty(const GSTextureCache::Target* t, GSRect* rect, uint32_t* rgba)
	{
		if (t->m_dirty.size() != 1)
			return false;
		const GSDirtyRect& d = t->m_dirty[0];
		*rect = d.GetDirtyRect(t->m_TEX0, false);
		*rgba = d.rgba;
		return true;
	}

	// Whether t's one dirty rectangle covers everything valid in it (or, for a target matched to a
	// destination, everything drawn since its last read) for all the channels of `mask`.
	bool FullyDirty(const GSTextureCache::Target* t, uint32_t mask)
	{
		GSRect d;
		uint32_t rgba = 0;
		if (!SingleDirty(t, &d, &rgba))
			return false;
		if ((rgba & mask) != mask)
			return false;
		if (Intersect(d, t->m_valid) == t->m_valid)
			return true;
		// A matched target needs only its pixels drawn since the last read to be covered, so it
		// can count as fully dirty while older valid pixels lie outside d.
		return t->m_was_dst_matched && Intersect(d, t->m_drawn_since_read) == t->m_drawn_since_read;
	}
} // namespace

// Sources go first, found through the page map. With target false the work ends there; with target
// true each overlapping target of both types gets a dirty rectangle, loses alpha validity, or is
// deleted once the write has replaced what it held. An empty rect makes end equal start.
void GSTextureCache::InvalidateVideoMem(const GSOffset& off, const GSRect& rect, bool target)
{
	const uint32_t bp = static_cast<uint32_t>(off.bp);
	const uint32_t psm = off.psm;
	const uint32_t bw = off.bw << (off.layout.pageShift[0] - 6);
	const bool non_empty = rect.left < rect.right && rect.top < rect.bottom;
	const uint32_t start = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, rect);
	const uint32_t end = non_empty ? GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, rect) : start;

	// Needs a span of at least one block: end equal to start gives 31 and skips the loop. A span
	// of 40 blocks gives (40 + 31) / 32 = 2 pages.
	if (!target && end - start + 31 >= 32)
	{
		const uint32_t pages = (end - start + 31) / 32;
		for (uint32_t i = 0; i < pages; i++)
		{
			const uint32_t page = ((bp >> 5) + i) & 511;
			FastList<Source*>& list = m_src.m_map[page];
			for (auto it = list.begin(); it != list.end();)
			{
				Source* s = *it;
				// The iterator moves on before the source can be removed, so it never stands on a
				// removed entry.
				++it;
				// A source taken from a target is judged by that target's base address; one loaded
				// from memory is judged by whether its own block range meets the written range.
				const bool drop = s->m_target ?
									  GSUtil::HasSharedBits(bp, psm, s->m_from_target_TEX0.TBP0, s->m_TEX0.PSM) :
									  (GSUtil::HasSharedBits(psm, s->m_TEX0.PSM) && s->m_TEX0.TBP0 < end &&
										  start < UnwrappedEnd(s));
				if (drop)
					m_src.RemoveAt(s);
			}
			if (bw > 15 && bp + 16 * bw < 0x4000)
			{
				const uint32_t other = bp + 16 * bw;
				FastList<Source*>& olist = m_src.m_map[(other >> 5) & 511];
				for (auto it = olist.begin(); it != olist.end();)
				{
					Source* s = *it;
					++it;
					if (GSUtil::HasSharedBits(other, psm, s->m_TEX0.TBP0, s->m_TEX0.PSM))
						m_src.RemoveAt(s);
				}
			}
		}
	}

	// Sources on the written pages, each page once.
	{
		const GSOffset::PageLooper looper = off.PageLooperForRect(rect);
		bool found = false;
		looper.LoopPages([&](uint32_t page) { InvalidatePageSources(page, bp, bw, psm, rect, &found); });
	}

	if (!target)
		return;

	const uint32_t write_mask = GSUtil::GetChannelMask(psm);
	for (int type = 0; type < 2; type++)
	{
		FastList<Target*>& list = m_dst[type];
		for (auto it = list.begin(); it != list.end();)
		{
			Target* t = *it;
			++it;
			if (std::max(end, bp) < t->m_TEX0.TBP0 || UnwrappedEnd(t) < bp)
				continue;

			if (!GSUtil::HasSharedBits(psm, t->m_TEX0.PSM))
			{
				// An alpha-only write leaves the colour of a 24-bit target alone, but the alpha
				// bits stored beside it change. PSMT8H clears both flags; PSMT4HL clears only the
				// low one.
				if (write_mask == 8 && GSUtil::GetChannelMask(t->m_TEX0.PSM) == 7 && t->Overlaps(bp, bw, psm, rect))
				{
					if (psm == PSMT4HH || psm == PSMT8H)
						t->m_valid_alpha_high = false;
					if (psm == PSMT4HL || psm == PSMT8H)
						t->m_valid_alpha_low = false;
				}
				continue;
			}

			const uint32_t t_mask = GSUtil::GetChannelMask(t->m_TEX0.PSM);
			// With the same base, compatible bits and equal width, the rectangle means the same
			// pixels in the target, so it can be added without translating pages.
			if (bp == t->m_TEX0.TBP0 && GSUtil::HasCompatibleBits(psm, t->m_TEX0.PSM) &&
				bw == std::max<uint32_t>(t->m_TEX0.TBW, 1))
			{
				if (type == 1 && m_temporary_z && m_temporary_z_info.ZBP == t->m_TEX0.TBP0)
					InvalidateTemporaryZ();
				const GSLocalMemory::PSMInfo& info = Info(psm);
				const bool small_depth = info.isDepth && rect.Width() <= info.pageSize[0] / 2 &&
										 rect.Height() <= info.pageSize[1] / 2;
				if (small_depth)
					MarkTargetDirtyFromWrite(bp, bw, psm, t, rect);
				else
					t->AddDirtyRect(rect, psm, bw, write_mask, false);
				// Once every valid pixel and channel has been overwritten, the texture holds
				// nothing that memory lacks. The continue matters, because t must not be touched
				// after deletion.
				if (FullyDirty(t, t_mask))
					DeleteTarget(t, nullptr);
				continue;
			}

			if (!t->Overlaps(bp, bw, psm, rect))
				continue;
			MarkTargetDirtyFromWrite(bp, bw, psm, t, rect);
			GSRect d;
			uint32_t rgba = 0;
			if (!SingleDirty(t, &d, &rgba))
				continue;
			if ((rgba & write_mask) == write_mask && Contains(d, t->m_valid))
			{
				// A 32-bit target still has good colour after an alpha-only write, so it stays and
				// just loses its alpha flags.
				if (write_mask == 8 && t->m_TEX0.PSM == PSMCT32)
				{
					t->m_valid_alpha_low = false;
					t->m_valid_alpha_high = false;
				}
				else
					DeleteTarget(t, nullptr);
			}
			else if (t->m_was_dst_matched && (rgba & write_mask) == write_mask &&
					 Intersect(d, t->m_drawn_since_read) == t->m_drawn_since_read)
				DeleteTarget(t, nullptr);
		}
	}
}

// Takes the first target of the type at bp and either trims its valid flags to the channels the
// write spares or deletes it. Set bits in write_mask are protected bits.
void GSTextureCache::InvalidateVideoMemType(int type, uint32_t bp, uint32_t write_psm, uint32_t write_mask,
	bool only_dirty)
{
	FastList<Target*>& list = m_dst[type & 1];
	Target* t = nullptr;
	for (Target* c : list)
	{
		if (c->m_TEX0.TBP0 == bp && (!only_dirty || !c->m_dirty.empty()))
		{
			t = c;
			break;
		}
	}
	if (!t)
		return;

	const uint32_t trbpp = Info(write_psm).transferBpp;
	// A 24-bit write never reaches alpha; a 32-bit one spares a nibble whose mask bits are all
	// set. Mask 0x0F000000 keeps low alpha, but neither high alpha nor colour.
	const bool keep_alpha_low = t->m_valid_alpha_low && (trbpp == 24 || (trbpp == 32 && (write_mask & 0x0F000000) == 0x0F000000));
	const bool keep_alpha_high = t->m_valid_alpha_high && (trbpp == 24 || (trbpp == 32 && write_mask >= 0xF0000000));
	const bool keep_rgb = t->m_valid_rgb && (write_mask & 0xFFFFFF) == 0xFFFFFF && trbpp >= 24;
	if ((keep_alpha_low || keep_alpha_high || keep_rgb) &&
		(type == 0 || (Info(t->m_TEX0.PSM).transferBpp == 24 && keep_rgb)))
	{
		t->m_valid_alpha_low = keep_alpha_low;
		t->m_valid_alpha_high = keep_alpha_high;
		t->m_valid_rgb = keep_rgb;
		return;
	}

	for (Target* o : m_dst[1 - (type & 1)])
	{
		if (o->m_TEX0.TBP0 == bp && Info(o->m_TEX0.PSM).bpp == Info(t->m_TEX0.PSM).bpp)
		{
			o->m_was_dst_matched = false;
			break;
		}
	}
	DeleteTarget(t, nullptr);
}

// Applies a write given as blocks start to end. Partly covered targets are marked dirty or trimmed
// where possible; the others lose channels or are deleted. With mark_dirty set, only list 0 is
// visited and a target based exactly at start is passed over.
void GSTextureCache::InvalidateBlockRange(uint32_t start, uint32_t end, uint32_t write_psm, uint32_t write_bw,
	uint32_t write_mask, bool mark_dirty)
{
	const GSLocalMemory::PSMInfo& winfo = Info(write_psm);
	const uint32_t reduced_mask = GSUtil::GetChannelMask(write_psm, write_mask);
	for (int type = 0; type < (mark_dirty ? 1 : 2); type++)
	{
		FastList<Target*>& list = m_dst[type];
		for (auto it = list.begin(); it != list.end();)
		{
			Target* t = *it;
			++it;
			const uint32_t tbp = t->m_TEX0.TBP0;
			const uint32_t tend = UnwrappedEnd(t);
			if (!((!mark_dirty || start != tbp) && (start == tbp || (tbp <= end && start <= tend))))
				continue;

			if ((!GSUtil::HasCompatibleBits(t->m_TEX0.PSM, write_psm) || type == 0 ||
					std::max<uint32_t>(t->m_TEX0.TBW, 1) != std::max<uint32_t>(write_bw, 1)) &&
				start != tbp && (tbp <= start || end < tend))
			{
				const uint32_t wbw = std::max<uint32_t>(write_bw, 1);
				// The block count becomes whole page rows. For 0x3FF blocks at width 10 and 32-row
				// pages: 1023 / 32 = 31 pages, 31 / 10 + 1 = 4 page rows, so 128 lines.
				const GSRect written{0, 0, static_cast<int>(write_bw * 64),
					static_cast<int>((((end - start) / 32) / wbw + 1) * winfo.pageSize[1])};
				const GSRect in_t = TranslateRectByPageForTarget(t, start, write_psm, write_bw, written, false);
				if (t->m_TEX0.TBW == write_bw && Info(t->m_TEX0.PSM).bpp == winfo.bpp && !in_t.IsEmpty())
					t->AddDirtyRect(in_t, t->m_TEX0.PSM, t->m_TEX0.TBW, reduced_mask, false);
				continue;
			}

			bool keep = true;
			if (type == 1)
			{
				if (tbp < start && start < t->m_end_block)
				{
					// An odd last column or row can push a depth target's end into the written
					// range. If rounding down, such as 641 to 640, ends it at or before start, it
					// is trimmed instead of deleted.
					const GSRect even{t->m_valid.left, t->m_valid.top, t->m_valid.right & ~1, t->m_valid.bottom & ~1};
					if (GSLocalMemory::GetEndBlockAddress(tbp, t->m_TEX0.TBW, t->m_TEX0.PSM, even) <= start)
					{
						t->LimitToRect(even);
						continue;
					}
				}
				InvalidateSourcesFromTarget(t);
				keep = false;
			}
			else
			{
				InvalidateSourcesFromTarget(t);
				if (start == tbp || (start < tbp && tend <= end))
				{
					const bool equal = Info(t->m_TEX0.PSM).bpp == winfo.bpp;
					// Flags can only be lost here. A 32-bit write with mask 0 clears all three,
					// which leads to deletion below; a 24-bit write of equal bpp leaves the alpha
					// flags as they were.
					const bool alpha = equal && (write_mask > 0xFFFFFF || winfo.transferBpp == 24);
					t->m_valid_alpha_low = t->m_valid_alpha_low && alpha;
					t->m_valid_alpha_high = t->m_valid_alpha_high && alpha;
					t->m_valid_rgb = t->m_valid_rgb && equal && (write_mask & 0xFFFFFF) != 0;
					t->m_was_dst_matched = false;
				}
			}

			if (!keep || (!t->m_valid_alpha_low && !t->m_valid_alpha_high && !t->m_valid_rgb))
			{
				FastList<Target*>& other = m_dst[1 - type];
				for (auto oit = other.begin(); oit != other.end(); ++oit)
				{
					Target* o = *oit;
					if (o->m_TEX0.TBP0 != tbp || Info(o->m_TEX0.PSM).bpp != Info(t->m_TEX0.PSM).bpp)
						continue;
					const uint32_t m = GSUtil::GetChannelMask(o->m_TEX0.PSM);
					// The partner of the other type was drawn earlier with the same channels, so
					// its copy is outdated as well. It is deleted, unless t is a depth target and
					// the channels are colour only; then it just loses its colour flag.
					if (o->m_last_draw < t->m_last_draw && m == GSUtil::GetChannelMask(t->m_TEX0.PSM))
					{
						if (keep || m != 7)
						{
							// The other target goes too: drop its sources first, so none keeps a
							// texture that is gone.
							DeleteTarget(o, nullptr);
							break;
						}
						o->m_valid_rgb = false;
					}
					o->m_was_dst_matched = false;
					break;
				}
				DeleteTarget(t, nullptr);
				continue;
			}

			if (mark_dirty && GSUtil::HasCompatibleBits(t->m_TEX0.PSM, write_psm))
			{
				// The surviving target's whole valid area is queued for reloading in the written
				// channels, so those channels count as valid again.
				t->AddDirtyRect(t->m_valid, t->m_TEX0.PSM, t->m_TEX0.TBW, reduced_mask, false);
				if (reduced_mask & 7)
					t->m_valid_rgb = true;
				if (reduced_mask & 8)
				{
					t->m_valid_alpha_low = true;
					t->m_valid_alpha_high = true;
				}
			}
		}
	}
}
