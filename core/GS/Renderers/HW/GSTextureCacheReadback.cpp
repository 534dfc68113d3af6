// Read-back before local memory is read: the targets that hold newer data than local memory for a
// read rectangle write it back first, depth targets before colour ones. As little as possible is
// read: only what was drawn since the last read-back and not where local memory is newer already;
// a target read again before its next draw gives its whole drawn area at once.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <vector>

namespace
{
	using PSMInfo = GSLocalMemory::PSMInfo;

	const PSMInfo& ReadbackInfo(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }

	// `inner` lies inside `outer` when clamping it into `outer` leaves it unchanged.
	bool LiesInside(const GSRect& inner, const GSRect& outer) { return Intersect(inner, outer) == inner; }

	bool AllZero(const GSRect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

	uint32_t RoundUpToPage(uint32_t block) { return (block + 31) & ~31u; }

	uint32_t UnwrappedEndOf(const GSTextureCache::Target* t)
	{
		return t->m_end_block < t->m_TEX0.TBP0 ? t->m_end_block + 0x4000 : t->m_end_block;
	}

	// Shrinks the drawn rectangle by a read-back area that spans it fully in one direction.
	void TrimDrawn(GSRect& drawn, const GSRect& area)
	{
		if (area.left <= drawn.left && area.right >= drawn.right)
		{
			if (drawn.top < area.top && drawn.bottom > area.top && drawn.bottom <= area.bottom)
				drawn.bottom = area.top;
			else if (drawn.top >= area.top && drawn.top < area.bottom)
				drawn.top = area.bottom;
		}
		if (area.top <= drawn.top && area.bottom >= drawn.bottom)
		{
			if (drawn.left < area.left && drawn.right > area.left && drawn.right <= area.right)
				drawn.right = area.left;
			else if (drawn.left >= area.left && drawn.left < area.right)
				drawn.left = area.right;
		}
		if (drawn.IsEmpty())
			drawn = GSRect{};
	}

	// What a read of `rect` of one buffer (bp, bw, psm) needs to know about it.
	struct ReadDesc
	{
		uint32_t bp;
		uint32_t bw; // units of 64 pixels
		uint32_t psm;
		GSRect rect;
		bool is_clut;
		uint32_t download_mode;
	};

	// The area of target t that a read touches, in t's pixels, counting the read against t.
	GSRect ReadArea(GSTextureCache& tc, GSTextureCache::Target* t, const ReadDesc& rd, bool depth_pass)
	{
		const uint32_t n = t->m_readbacks_since_draw++;
		const PSMInfo& R = ReadbackInfo(rd.psm);
		const PSMInfo& T = ReadbackInfo(t->m_TEX0.PSM);
		const GSRect& r = rd.rect;

		const uint32_t bw1 = std::max(rd.bw, 1u);
		const uint32_t tbw1 = std::max<uint32_t>(t->m_TEX0.TBW, 1u);
		const bool same_bpp = R.bpp == T.bpp;
		const bool misaligned = (rd.bp & 31) != 0 && rd.bp != t->m_TEX0.TBP0 && (bw1 != tbw1 || !same_bpp);
		const int cols_read = static_cast<int>(bw1 * 64) / R.pageSize[0];
		const int cols_t = static_cast<int>(tbw1 * 64) / T.pageSize[0];
		const bool fits =
			r.Width() <= static_cast<int>(bw1 * 64) && cols_read <= cols_t && r.Height() <= R.pageSize[1];
		const bool aligned = (r.left % R.pageSize[0]) == 0 && (r.top % R.pageSize[1]) == 0;
		const bool first_page = aligned && r.right <= R.pageSize[0] && r.bottom <= R.pageSize[1];
		const bool full_rows = aligned && r.left == 0 && r.Width() == static_cast<int>(bw1 * 64);

		bool use_rect = !rd.is_clut && rd.download_mode != 1 && n == 0 && !misaligned;
		if (use_rect)
		{
			use_rect = same_bpp ? (fits || cols_read == cols_t || first_page || full_rows) :
								  (aligned && (fits || first_page || cols_read == cols_t || full_rows));
		}
		if (!use_rect)
			return t->m_drawn_since_read;

		GSRect area;
		if (R.isDepth == T.isDepth)
		{
			if (!depth_pass && rd.bp == t->m_TEX0.TBP0 && GSUtil::HasSameSwizzleBits(rd.psm, t->m_TEX0.PSM) &&
				rd.bw == t->m_TEX0.TBW)
			{
				area = r;
			}
			else
			{
				area = tc.TranslateRectByPageForTarget(t, rd.bp, rd.psm, rd.bw, r, true);
			}
		}
		else
		{
			// Colour read over depth (or the other way round): whole pages of the read.
			GSRect pages;
			uint32_t from_psm = rd.psm;
			if (same_bpp)
			{
				const int pw = R.pageSize[0];
				const int ph = R.pageSize[1];
				pages = GSRect{(r.left / pw) * pw, (r.top / ph) * ph, ((r.right + pw - 1) / pw) * pw,
					((r.bottom + ph - 1) / ph) * ph};
			}
			else
			{
				const int pw = R.pageSize[0];
				const int ph = R.pageSize[1];
				pages = GSRect{(r.left / pw) * T.pageSize[0], (r.top / ph) * T.pageSize[1],
					((r.right + pw - 1) / pw) * T.pageSize[0], ((r.bottom + ph - 1) / ph) * T.pageSize[1]};
				if (AllZero(pages) || pages.IsEmpty())
				{
					const GSTextureCache::TranslationKey key{rd.psm, rd.bp, rd.bw, r, static_cast<uint32_t>(t->m_TEX0.PSM),
						static_cast<uint32_t>(t->m_TEX0.TBP0), static_cast<uint32_t>(t->m_TEX0.TBW), t->m_valid};
					pages = tc.TranslateRectToTarget(key).rect;
				}
				// Already in the target's page units.
				from_psm = t->m_TEX0.PSM;
			}
			area = tc.TranslateRectByPageForTarget(t, rd.bp & ~31u, from_psm, rd.bw, pages, true);
		}

		if (depth_pass)
			area = Intersect(area, t->m_drawn_since_read);
		return area;
	}
} // namespace

void GSTextureCache::InvalidateLocalMem(const GSOffset& off, const GSRect& rect, bool is_clut)
{
	// An empty read reads nothing.
	if (rect.IsEmpty() || !g_render_device)
		return;

	const auto& options = g_render_device->GetOptions();
	const uint32_t psm = off.psm;
	const PSMInfo& R = ReadbackInfo(psm);
	const ReadDesc rd{static_cast<uint32_t>(off.bp), off.bw << (off.layout.pageShift[0] - 6), psm, rect, is_clut,
		options.HWDownloadMode};
	const uint32_t bp = rd.bp;
	const uint32_t bw = rd.bw;

	const uint32_t start = off.BlockNumber(rect.left, rect.top);
	const uint32_t last = off.BlockNumber(rect.right - 1, rect.bottom - 1) % 0x4000;
	const uint32_t read_channels = GSUtil::GetChannelMask(psm);

	auto dirty_total = [](const Target* t) {
		return t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);
	};
	// Inside the dirty area of t: local memory is newer there. Nothing is inside an empty list.
	auto inside_dirty = [&](const Target* t, const GSRect& area) {
		return !t->m_dirty.empty() && LiesInside(area, dirty_total(t));
	};
	auto meets_dirty = [&](const Target* t, const GSRect& area) {
		return !t->m_dirty.empty() && Intersects(area, dirty_total(t));
	};
	// Oldest first: the lists keep the most recently used at the front.
	auto oldest_first = [](const FastList<Target*>& list) {
		std::vector<Target*> v;
		v.reserve(list.size());
		for (Target* t : list)
			v.push_back(t);
		std::reverse(v.begin(), v.end());
		return v;
	};

	// Depth first, for reads of 16 bits and more.
	if (R.bpp >= 16)
	{
		if (rd.download_mode >= 2)
		{
			Console::VerboseError("TC: Skipping depth readback of %ux%u @ %u,%u", static_cast<unsigned>(rect.Width()),
				static_cast<unsigned>(rect.Height()), static_cast<unsigned>(rect.left), static_cast<unsigned>(rect.top));
			return;
		}

		bool skip_colour = false;
		if (!options.UserHacks_DisableDepthSupport)
		{
			for (Target* t : oldest_first(m_dst[1]))
			{
				if ((t->m_TEX0.PSM == PSMZ16 || t->m_TEX0.PSM == PSMZ16S) && t->m_32_bits_fmt)
					t->m_TEX0.PSM = PSMZ32;

				const uint32_t tpsm = t->m_TEX0.PSM;
				if (ReadbackInfo(tpsm).bpp != R.bpp || (GSUtil::GetChannelMask(tpsm) & read_channels) == 0)
					continue;
				if (!((start & ~31u) == t->m_TEX0.TBP0 ||
						(t->m_TEX0.TBP0 <= bp && RoundUpToPage(last) <= RoundUpToPage(t->m_end_block))))
				{
					continue;
				}

				const GSRect area = ReadArea(*this, t, rd, true);
				const bool leaves = start < t->m_TEX0.TBP0 || last > t->m_end_block ||
									ReadbackInfo(tpsm).isDepth != R.isDepth;
				skip_colour = !leaves;
				if (leaves)
				{
					if (t->m_drawn_since_read.IsEmpty())
						continue;
				}
				else
				{
					if (inside_dirty(t, area))
						return;
					if (AllZero(t->m_drawn_since_read))
					{
						if (LiesInside(area, t->m_valid))
							return;
						continue;
					}
				}

				if (!area.IsEmpty())
				{
					if (bp == t->m_TEX0.TBP0 && meets_dirty(t, area))
						t->Update(false);
					Read(t, area);
					if (LiesInside(t->m_drawn_since_read, area))
						t->m_drawn_since_read = GSRect{};
				}
			}
		}
		if (skip_colour)
			return;
	}

	// Colour: the targets at the read's page first, then every target the read's range overlaps.
	// Returns true when the read is satisfied and the call ends.
	auto examine = [&](Target* t) {
		GSRect area = ReadArea(*this, t, rd, false);
		if (AllZero(t->m_drawn_since_read))
			return LiesInside(area, t->m_valid) && bp == t->m_TEX0.TBP0;

		if (inside_dirty(t, area) && bp == t->m_TEX0.TBP0)
			return true;
		area = Intersect(area, t->m_drawn_since_read);
		if (area.IsEmpty())
			return false;

		if (!t->m_dirty.empty())
		{
			// Every page the read touches is dirty in t: local memory holds the newer data.
			const GSRect u = dirty_total(t);
			bool all_dirty = true;
			off.PageLooperForRect(rect).LoopPages([&](uint32_t page) {
				if (all_dirty &&
					!LiesInside(GSLocalMemory::GetRectForPageOffset(t->m_TEX0.TBP0, page * 32, t->m_TEX0.TBW, t->m_TEX0.PSM), u))
					all_dirty = false;
			});
			if (all_dirty)
				return bp == t->m_TEX0.TBP0;
		}

		if (rd.download_mode < 2)
		{
			if (bp == t->m_TEX0.TBP0 && meets_dirty(t, area))
				t->Update(false);
			Read(t, area);
			if (LiesInside(t->m_drawn_since_read, area))
				t->m_drawn_since_read = GSRect{};
			else
				TrimDrawn(t->m_drawn_since_read, area);
			return bp == t->m_TEX0.TBP0 && last <= t->m_end_block;
		}

		Console::VerboseError("TC: Skipping depth readback of %ux%u @ %u,%u", static_cast<unsigned>(area.Width()),
			static_cast<unsigned>(area.Height()), static_cast<unsigned>(area.left), static_cast<unsigned>(area.top));
		return false;
	};

	for (Target* t : oldest_first(m_dst[0]))
	{
		const uint32_t tbp = t->m_TEX0.TBP0;
		const bool same_page = (tbp & ~31u) == (start & ~31u) && start <= t->m_end_block;
		bool taken;
		if (ReadbackInfo(t->m_TEX0.PSM).bpp == R.bpp)
		{
			taken = same_page ||
					((GSUtil::GetChannelMask(t->m_TEX0.PSM) & read_channels) != 0 && start > t->m_end_block &&
						bw == t->m_TEX0.TBW &&
						(start == tbp || (tbp <= bp && RoundUpToPage(last) <= RoundUpToPage(t->m_end_block))));
		}
		else
		{
			taken = same_page;
		}
		if (taken && examine(t))
			return;
	}

	for (Target* t : oldest_first(m_dst[0]))
	{
		uint32_t s = start;
		uint32_t l = last;
		if ((rect.right % R.pageSize[0]) == 0 && (rect.bottom % R.pageSize[1]) == 0)
			l = RoundUpToPage(l) - 1;
		else if (l < s && s - l < 32)
			std::swap(s, l);
		const uint32_t t_end = UnwrappedEndOf(t);
		if (t_end > 0x4000 && l < t->m_TEX0.TBP0)
		{
			s += 0x4000;
			l += 0x4000;
		}
		if (s <= t_end && t->m_TEX0.TBP0 <= l && GSUtil::HasSharedBits(psm, t->m_TEX0.PSM) && examine(t))
			return;
	}
}
