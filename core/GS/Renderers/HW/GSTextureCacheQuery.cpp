// Small questions the hardware renderer asks about targets (which one sits at or inside an address,
// which one overlaps a block range, which one shares bits with a format) and the clamping of a
// target's valid and drawn areas. None of them allocates.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>

namespace
{
	int TextureInsideRt()
	{
		return g_render_device ? g_render_device->GetOptions().UserHacks_TextureInsideRt : 0;
	}

	// An end below the start means the target ran past block 0x3FFF and wrapped. Adding the 0x4000
	// blocks of memory makes the range comparable again: TBP0 0x3F00 with end 0x00FF gives 0x40FF.
	uint32_t UnwrappedEnd(const GSTextureCache::Target* t)
	{
		return t->m_end_block < t->m_TEX0.TBP0 ? t->m_end_block + 0x4000 : t->m_end_block;
	}

	uint32_t EffectiveWidth(const GSTextureCache::Target* t) { return std::max<uint32_t>(t->m_TEX0.TBW, 1); }
} // namespace

// Returns the first target of the list that has width `bw` and reaches `end_min`; the width
// compared is at least 1, so a `bw` of 0 matches nothing. The hit moves to the front, which keeps
// the list in order of use, and the loop ends there because the iterator must not be used after
// the move.
GSTextureCache::Target* GSTextureCache::GetExactTarget(uint32_t bp, uint32_t bw, int type, uint32_t end_min)
{
	const bool inside = TextureInsideRt() != 0 && (bp % 32) == 0;
	FastList<Target*>& list = m_dst[type];
	for (auto it = list.begin(); it != list.end(); ++it)
	{
		Target* t = *it;
		const uint32_t tbp = t->m_TEX0.TBP0;
		if (EffectiveWidth(t) != bw || UnwrappedEnd(t) < end_min)
			continue;
		const bool exact = tbp == bp;
		// A page is 32 blocks and a row of pages is TBW pages. With TBP0 0x1000 and TBW 10, bp
		// 0x1140 is 320 blocks or 10 pages in, so it starts the second row and matches; 0x1120 is
		// 9 pages in and does not.
		const bool row_start = inside && tbp < bp && ((bp - tbp) / 32) % EffectiveWidth(t) == 0;
		if (!exact && !row_start)
			continue;
		list.MoveFront(it.Index());
		return t;
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::GetTargetWithSharedBits(uint32_t bp, uint32_t psm)
{
	const bool inside = TextureInsideRt() != 0;
	const int type = GSLocalMemory::s_psmInfo[psm].isDepth ? 1 : 0;
	for (Target* t : m_dst[type])
	{
		uint32_t tpsm = t->m_TEX0.PSM;
		// With valid alpha the low bit of the format is dropped, so PSMCT24 (1) is compared as
		// PSMCT32 (0) and formats that live in the alpha byte can match.
		if (t->m_valid_alpha_low || t->m_valid_alpha_high)
			tpsm &= ~1u;
		if (!GSUtil::HasSharedBits(psm, tpsm))
			continue;
		const uint32_t tbp = t->m_TEX0.TBP0;
		if (tbp == bp || (inside && tbp < bp && bp < UnwrappedEnd(t)))
			return t;
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindTargetInside(Target* outer, int type, uint32_t psm)
{
	const uint32_t outer_end = UnwrappedEnd(outer);
	for (Target* t : m_dst[type])
	{
		// Both ends are unwrapped before the comparison, and equal starts or ends still count as
		// inside.
		if (t != outer && t->m_TEX0.TBW == outer->m_TEX0.TBW && t->m_TEX0.TBP0 >= outer->m_TEX0.TBP0 &&
			outer_end >= UnwrappedEnd(t) && GSUtil::HasCompatibleBits(t->m_TEX0.PSM, psm))
		{
			return t;
		}
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(uint32_t start_block, uint32_t end_block)
{
	for (const FastList<Target*>& list : m_dst)
	{
		for (Target* t : list)
		{
			const uint32_t g = t->m_TEX0.TBP0;
			const uint32_t f = t->m_end_block;
			uint32_t start = start_block;
			uint32_t end = end_block;
			// A target that runs past the end of memory is met by the range one wrap higher.
			if (f > 0x4000 && end < g)
			{
				// For a target from 0x3F00 to 0x4100, a range 0x40 to 0x80 becomes 0x4040 to
				// 0x4080 and is found.
				start += 0x4000;
				end += 0x4000;
			}
			// Both ranges include their last block. A range whose end lies below its start meets
			// nothing, so callers pass an unwrapped end.
			if (f >= g && end >= start && end >= g && f >= start)
				return t;
		}
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTargetForRect(uint32_t bp, uint32_t bw, uint32_t psm,
	const GSRect& rect)
{
	return FindOverlappingTarget(bp, GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, rect));
}

bool GSTextureCache::Has32BitTarget(uint32_t bp)
{
	for (FastList<Target*>& list : m_dst)
	{
		for (auto it = list.begin(); it != list.end(); ++it)
		{
			Target* t = *it;
			if (t->m_TEX0.TBP0 == bp && t->m_32_bits_fmt)
			{
				list.MoveFront(it.Index());
				return true;
			}
		}
	}
	return false;
}

void GSTextureCache::DeleteTargetsInside(Target* target)
{
	if (!target)
		return;
	FastList<Target*>& list = m_dst[0];
	for (auto it = list.begin(); it != list.end();)
	{
		Target* t = *it;
		// The index is saved and the iterator advanced first, because EraseTarget takes this node
		// out of the list.
		const uint16_t index = it.Index();
		++it;
		if (t != target && target->m_TEX0.TBP0 < t->m_TEX0.TBP0 && t->m_end_block < target->m_end_block &&
			t->m_TEX0.TBW == target->m_TEX0.TBW && t->m_TEX0.TBP0 < t->m_end_block)
		{
			InvalidateSourcesFromTarget(t);
			EraseTarget(list, index);
		}
	}
}

void GSTextureCache::Target::UpdateDrawn(const GSRect& rect, bool can_grow)
{
	if (!m_drawn_since_read.IsEmpty())
	{
		if (can_grow)
			m_drawn_since_read = Union(m_drawn_since_read, rect);
	}
	else
	{
		// The first area after a read-back is clipped to the valid area; later ones are joined
		// unclipped, and only when growth is allowed.
		m_drawn_since_read = Intersect(rect, m_valid);
	}
}

void GSTextureCache::Target::LimitToRect(const GSRect& rect)
{
	if (m_valid == GSRect{})
		return;
	m_valid = Intersect(m_valid, rect);
	m_drawn_since_read = Intersect(m_drawn_since_read, rect);
	// The end block follows from the clipped valid area, so it is computed last; the overlap
	// searches depend on it.
	m_end_block = GSLocalMemory::GetEndBlockAddress(m_TEX0.TBP0, m_TEX0.TBW, m_TEX0.PSM, m_valid);
}

GSRect GSTextureCache::Target::LimitDrawnToRect(const GSRect& rect)
{
	m_drawn_since_read = Intersect(m_drawn_since_read, rect);
	return m_drawn_since_read;
}
