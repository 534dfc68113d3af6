// Finding the target a draw writes (its frame or depth buffer) and the target a display circuit
// reads: by address, inside larger targets, converted from the other type, or made from what recent
// transfers wrote.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSState.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	const GSLocalMemory::PSMInfo& Info(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }

	uint32_t UnwrappedEnd(const GSTextureCache::Target* t)
	{
		return t->m_end_block < t->m_TEX0.TBP0 ? t->m_end_block + 0x4000 : t->m_end_block;
	}

	// Draws since the target was last drawn to.
	uint64_t DrawAge(const GSTextureCache::Target* t)
	{
		return static_cast<uint64_t>(GSState::s_n) - t->m_last_draw;
	}

	// Signed, so that comparisons with n - 3 also work in the first draws: with n = 1 the bound is
	// -2, where unsigned arithmetic would wrap.
	int64_t LastDraw(const GSTextureCache::Target* t) { return static_cast<int64_t>(t->m_last_draw); }

	// Built from the valid flags, not the format, so a 32-bit target whose alpha was lost reports
	// 7. Either alpha half is enough to set bit 8.
	uint32_t ChannelMask(const GSTextureCache::Target* t)
	{
		return (t->m_valid_rgb ? 7u : 0u) | ((t->m_valid_alpha_low || t->m_valid_alpha_high) ? 8u : 0u);
	}

	// The block holding one pixel, found as the start of a 1x1 rectangle.
	uint32_t PixelBlock(uint32_t bp, uint32_t bw, uint32_t psm, int x, int y)
	{
		return GSLocalMemory::GetStartBlockAddress(bp, bw, psm, GSRect{x, y, x + 1, y + 1});
	}

	// Rounds up so that a partly covered last pixel is included: 101 at scale 1.5 gives 152.
	int ScaledCeil(int v, float scale) { return static_cast<int>(std::ceil(static_cast<float>(v) * scale)); }
} // namespace

// Searches the wanted type first and hands a hit to ProcessFoundTarget. Failing that, it looks
// through the other type and converts a match into a new target, copying contents when they are
// still needed. Searching has side effects: targets that conflict with the request are deleted,
// others trimmed, and a used hit moves to the front of its list. Returns null without a device,
// without a match, or when creation fails.
GSTextureCache::Target* GSTextureCache::LookupTarget(const GIFRegTEX0& TEX0, const GSSize& size, float scale,
	int type, bool used, uint32_t fbmask, bool preload, bool preserve_rgb, bool preserve_alpha,
	const GSRect& draw_rect, bool is_shuffle, bool maybe_shuffle, bool keep_target_scale, Source* src, Target* ds,
	int ds_offset, const Target* rt)
{
	if (!g_render_device)
		return nullptr;
	const auto& options = g_render_device->GetOptions();
	const uint32_t bp = TEX0.TBP0;
	const uint32_t bw = TEX0.TBW;
	const uint32_t psm = TEX0.PSM;
	const GSLocalMemory::PSMInfo& info = Info(psm);
	const uint32_t psm_mask = GSUtil::GetChannelMask(psm);
	const int other = 1 - (type & 1);
	const int64_t n = GSState::s_n;

	// An inverted rectangle becomes an empty one: left 64 with right 32 gives right 64. An empty R
	// later limits the scan to targets based exactly at bp.
	GSRect R = draw_rect;
	if (static_cast<uint32_t>(R.right) < static_cast<uint32_t>(R.left))
		R.right = R.left;
	if (static_cast<uint32_t>(R.bottom) < static_cast<uint32_t>(R.top))
		R.bottom = R.top;

	const bool split_allowed = ds && ds_offset == 0 && !is_shuffle;
	// Exactly the opposite of split_allowed: a containing target need not have been drawn by the
	// previous draw in the cases where splitting is ruled out.
	const bool relaxed_neighbour = is_shuffle || !ds || ds_offset != 0;
	// The mask protects all colour bits, so the draw can change only alpha.
	const bool alpha_only_rt = type == 0 && fbmask == 0xFFFFFF;
	const bool src_shuffle = src && is_shuffle;
	const bool preserve = preserve_rgb || preserve_alpha;
	const int inside_rt = options.UserHacks_TextureInsideRt;
	// The draw's target of the other type stays: the draw goes on using it after this lookup.
	const Target* const held = (type & 1) ? rt : ds;
	// All deletions made through here spare the held target, even when it fails a test.
	auto drop = [&](Target* t) {
		if (t != held)
			DeleteTarget(t, src);
	};

	// Walks one list and returns its best candidate or null. Pass 1 covers the wanted type, pass 2
	// the other one, where a target at the same base must also share valid channels and, outside
	// shuffles, the pixel size.
	auto scan = [&](int pass, int list_type) -> Target* {
		FastList<Target*>& list = m_dst[list_type];
		Target* cand = nullptr;
		auto accept = [&](Target* t, uint16_t index) {
			cand = t;
			if (info.bpp != 16)
				t->m_32_bits_fmt = true;
			// Keeps recently used targets at the front, where the next scan meets them first. The
			// walk's iterator has already moved past this entry.
			if (used && list.begin().Index() != index)
				list.MoveFront(index);
		};
		// A containing target that turns out not to fit is deleted only in the list of the wanted
		// type; in pass 2 it is merely skipped.
		auto reject = [&](Target* t) {
			if (pass == 1)
				drop(t);
		};

		for (auto it = list.begin(); it != list.end();)
		{
			Target* t = *it;
			const uint16_t index = it.Index();
			++it;
			const uint32_t tbp = t->m_TEX0.TBP0;
			const uint32_t tbw = t->m_TEX0.TBW;
			const uint32_t tpsm = t->m_TEX0.PSM;
			const GSLocalMemory::PSMInfo& tinfo = Info(tpsm);
			const bool from_src = src && src->m_from_target == t;

			if (tbp == bp)
			{
				if (cand && DrawAge(t) > DrawAge(cand) && bp >= cand->m_TEX0.TBP0)
				{
					Console::VerboseWarning("Ignoring target at %x as one at %x is newer", bp, cand->m_TEX0.TBP0);
					continue;
				}
				if (pass == 2)
				{
					// Outside shuffles the target may be at most about twice as wide as the
					// request: width 20 passes for bw 10 (20 / 2 <= 10), width 10 fails for bw 4.
					// A misfit is dropped unless its contents are wanted, the source reads it, or
					// it shares no valid channel.
					const bool shares = (ChannelMask(t) & psm_mask) != 0;
					if (!(shares && (is_shuffle || (tbw / 2 <= bw && tinfo.bpp == info.bpp))))
					{
						if (!(preserve || from_src || !shares))
							drop(t);
						continue;
					}
				}

				bool matches = false;
				if (tbw == bw || (preserve && !(fbmask == 0xFFFFFF && t->m_was_dst_matched)))
				{
					matches = true;
					// An alpha-only draw on a target of another width: if the other type has a
					// target here with valid colour and the right width, that one owns the colour,
					// and this target keeps only its alpha.
					if (alpha_only_rt && !t->m_was_dst_matched && tbw != bw)
					{
						for (Target* o : m_dst[1 - list_type])
						{
							if (o->m_TEX0.TBP0 == bp && o->m_valid_rgb && o->m_TEX0.TBW == bw)
							{
								t->m_was_dst_matched = true;
								t->m_valid_rgb = false;
								break;
							}
						}
					}
				}
				else if (bw < 2 || (t->m_age <= 0 && (type == 1 || draw_rect.bottom <= tinfo.pageSize[1] || tbw <= bw)))
				{
					matches = true;
					// Another width is tolerated for now, but not when pending memory writes cover
					// the whole requested size, since nothing of the old contents would be left.
					if (!t->m_dirty.empty())
					{
						const GSRect whole{0, 0, size.width, size.height};
						matches = !(Intersect(t->m_dirty.GetTotalRect(TEX0, size.width, size.height), whole) == whole);
					}
				}

				bool inside_dirty = false;
				if (!is_shuffle && !t->m_dirty.empty())
				{
					// Tests by block addresses whether the draw falls within the area waiting to
					// be reloaded from memory. Addresses are used because the draw and the target
					// may differ in width or format.
					const GSRect du = t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);
					inside_dirty = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, R) >=
									   GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, du) &&
								   GSLocalMemory::GetEndBlockAddress(bp, bw, psm, R) <=
									   GSLocalMemory::GetEndBlockAddress(tbp, tbw, tpsm, du);
				}
				if (matches && (inside_dirty || (src_shuffle && Info(src->m_TEX0.PSM).bpp == 8 && tinfo.bpp == 16)))
				{
					// Within the first page row pages have the same addresses at any width;
					// further down they differ. So a draw that goes below that row, or one that
					// must keep both colour and alpha, needs equal widths here.
					if ((preserve_rgb && preserve_alpha) || (!maybe_shuffle && tinfo.pageSize[1] < draw_rect.bottom))
						matches = tbw == bw;
				}

				if (matches)
				{
					accept(t, index);
					break;
				}
				// A target at this very address that does not match would compete with the one to
				// be made, so it goes, unless the source still reads from it.
				if (!from_src)
					drop(t);
				continue;
			}

			// Containment needs a real rectangle and the texture-inside-target option; without
			// them only an equal base address counts.
			if (R.IsEmpty() || inside_rt == 0)
				continue;

			// --- A target that may contain the buffer ---
			const uint32_t t_end = UnwrappedEnd(t);
			const int tw64 = static_cast<int>(tbw) * 64;
			const GSRect t_ext{t->m_valid.left, t->m_valid.top, std::min(tw64, t->m_valid.right), t->m_valid.bottom - 1};
			const GSRect r_ext{R.left, R.top, std::min(tw64, R.right), R.bottom - 1};
			if (!(GSLocalMemory::GetUnwrappedEndBlockAddress(tbp, tbw, tpsm, t_ext) > bp) ||
				!(GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, r_ext) > tbp))
			{
				continue;
			}

			const uint32_t tw = std::max<uint32_t>(tbw, 1);
			// The page column at which the buffer starts inside the target. With width 10 and an
			// offset of 0x160 blocks: 352 / 32 = 11 pages, 11 % 10 = 1, so column 1, which leaves
			// 9 * 64 = 576 pixels before the right edge. A wider draw would run into the next page
			// row.
			const uint32_t x_off = ((bp > tbp ? bp - tbp : tbp - bp) / 32) % tw;
			bool misfit = false;
			if (x_off != 0)
			{
				if (R.Width() > static_cast<int>((tbw - x_off) * 64))
					misfit = true;
				else
					misfit = (tbw != bw && bw != 1) || bp < tbp;
			}
			if (cand && DrawAge(cand) >= DrawAge(t))
				misfit = true;
			// A one-page-wide buffer never agrees in width with a wide target, so it is judged by
			// height instead: it must stay within one page row.
			const bool width_mismatch = bw == 1 ? draw_rect.bottom > tinfo.pageSize[1] : tbw != bw;
			// The draw writes into the very region its source was read from. With the same width
			// and both corner pixels inside the target, that is enough to accept it whatever the
			// tests below say.
			const bool inside_src = src && src->m_TEX0.TBP0 <= bp && bp < src->m_end_block && src->m_TEX0.TBW == bw &&
									src->m_from_target == t && PixelBlock(bp, bw, psm, R.left, R.top) >= tbp &&
									PixelBlock(bp, bw, psm, R.right - 1, R.bottom - 1) <= t_end;
			bool no_overlap = !BlockRangeOverlapsRect(tbp, t_end, bp, bw, psm, R);
			if (no_overlap && src_shuffle && Info(src->m_TEX0.PSM).bpp == 8)
			{
				const int pgh = info.pageSize[1];
				GSRect grown = R;
				// The bottom is moved to the next page boundary, always by at least one line: 100
				// becomes 128 with 32-line pages, and 128 becomes 160.
				grown.bottom = (R.bottom / pgh + 1) * pgh;
				no_overlap = !BlockRangeOverlapsRect(tbp, t_end, bp, bw, psm, grown);
			}
			// A buffer at the exact middle of a target, such as 0x1800 in 0x1000 to 0x1FFF, is
			// accepted as its second half even when the target was not drawn by the previous draw.
			const uint32_t midpoint = tbp + ((t->m_end_block - tbp + 1) / 2);
			if (!(inside_src || (!misfit && !width_mismatch && !no_overlap &&
									(LastDraw(t) == n - 1 || relaxed_neighbour || bp == midpoint))))
			{
				continue;
			}

			if (split_allowed && t->m_valid.bottom >= 896 && bp >= midpoint)
			{
				// The lower half of a tall target is a buffer of its own.
				const int rows = static_cast<int>(((bp - tbp) / 32) / tw) * info.pageSize[1];
				// For a 640x896 target of width 10 with 32-line pages and a buffer 0x1180 blocks
				// in: 4480 / 32 = 140 pages, 140 / 10 = 14 page rows, 448 lines above it and 448
				// left for the new target.
				const GSSize split{t->m_valid.right, t->m_valid.bottom - rows};
				cand = CreateTarget(
					TEX0, split, split, scale, type, true, fbmask, false, false, preserve, GSRect{}, src, held);
				if (cand && info.bpp != 16)
					cand->m_32_bits_fmt = true;
				break;
			}

			if (src_shuffle && src->m_TEX0.PSM == PSMT8 && bw == 1 && LastDraw(t) != n - 1 && src->m_from_target)
			{
				const Target* f = src->m_from_target;
				const uint32_t d = src->m_TEX0.TBP0 - f->m_TEX0.TBP0;
				// The source lies in the first page column of its own target, while the buffer
				// would start in another column of t. The columns disagree, so t is not taken as
				// the destination.
				if (x_off != 0 && f != t && (d == 0 || ((d / 32) % std::max<uint32_t>(f->m_TEX0.TBW, 1)) == 0))
				{
					reject(t);
					continue;
				}
			}

			if (!is_shuffle)
			{
				const int pgw = info.pageSize[0];
				// Pixels must be arranged alike, and the draw's pages must fit to the right of the
				// starting column: 600 pixels need 10 pages of 64, so starting at column 1 of a
				// 10-page target they do not fit.
				const bool fits = GSUtil::HasSameSwizzleBits(tpsm, psm) &&
								  !(x_off != 0 && tbw < x_off + static_cast<uint32_t>((R.Width() + pgw - 1) / pgw));
				if (!fits)
				{
					// Signed division, so a buffer that starts before the target gives a negative
					// row count and fails the lower-half test below.
					const int rows = static_cast<int>((static_cast<int32_t>(bp - tbp) / 32) / static_cast<int32_t>(tw)) *
									 tinfo.pageSize[1];
					if (from_src && src->m_target_direct && rows >= t->m_valid.bottom / 2)
					{
						// The buffer is the lower part of the source's target: the target keeps the rows
						// above it.
						src->m_valid_rect.bottom = std::min(src->m_valid_rect.bottom, rows);
						t->m_valid.bottom = std::min(t->m_valid.bottom, rows);
						if (!IsZero(t->m_valid))
						{
							t->m_valid.left = std::min(t->m_valid.left, t->m_valid.right);
							t->m_valid.top = std::min(t->m_valid.top, t->m_valid.bottom);
							t->m_drawn_since_read = Intersect(t->m_drawn_since_read, t->m_valid);
							// The end block is derived from the valid area, so it must be
							// recomputed after the trim. A stale value would let later range tests
							// still find the target at the rows it gave up.
							t->m_end_block = GSLocalMemory::GetEndBlockAddress(tbp, tbw, tpsm, t->m_valid);
							t->m_drawn_since_read = Intersect(t->m_drawn_since_read, t->m_valid);
							if (t->m_drawn_since_read.IsEmpty())
								t->m_drawn_since_read = GSRect{};
						}
						continue;
					}
					reject(t);
					continue;
				}
			}

			GSRect rect = R;
			if (is_shuffle)
			{
				// Clearing bit 3 undoes an 8-pixel shift in a shuffle's coordinates: 8 becomes 0
				// and 24 becomes 16, while 640 stays.
				rect.left &= ~8;
				rect.top &= ~8;
				rect.right &= ~8;
				rect.bottom &= ~8;
			}
			const GSRect translated =
				TranslateRectByPage(tbp, t->m_end_block, tbw, tpsm, t->m_valid, bp, psm, bw, rect, false);
			const GSRect dirty = t->m_dirty.empty() ?
									 GSRect{} :
									 t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);

			// Memory has been written over part of a target not drawn for several draws, and
			// nobody asks for its contents. At n = 100 this applies to a last draw of 96 or
			// earlier.
			if (!is_shuffle && !dirty.IsEmpty() && !preserve && LastDraw(t) < n - 3)
			{
				drop(t);
				continue;
			}
			// When the dirty area equals the valid area, the target has no drawn pixels left to
			// offer. An older target offset by columns is also passed over when the translated
			// draw reaches below its valid rows.
			if (dirty == t->m_valid ||
				(x_off != 0 && t->m_valid.bottom < std::max(translated.bottom, 0) && LastDraw(t) < n - 3))
			{
				continue;
			}
			// With the same width and column, a draw that ends before the first block drawn since
			// the last read touches none of those pixels, so it is treated as a separate buffer.
			if (x_off == 0 && tbw == bw && !is_shuffle && R.bottom > 64 &&
				GSLocalMemory::GetEndBlockAddress(bp, bw, psm, R) <
					GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, t->m_drawn_since_read))
			{
				continue;
			}

			accept(t, index);
			if (!(bp < tbp && GSLocalMemory::GetStartBlockAddress(bp, bw, psm, R) < bp))
				break;
		}
		return cand;
	};

	Target* dst = scan(1, type & 1);
	Target* dst_match = nullptr;
	// The other type is searched only when the wanted type gave nothing, because this pass can
	// delete targets as well.
	if (!dst)
		dst_match = scan(2, other);

	if (dst)
	{
		dst = ProcessFoundTarget(dst, TEX0, size, scale, type, used, fbmask, false, preload, preserve_rgb,
			preserve_alpha, draw_rect, is_shuffle, keep_target_scale, src, held);
	}
	else if (!options.UserHacks_DisableDepthSupport)
	{
		if (!dst_match)
		{
			// A target of the other type at this address that can be converted.
			FastList<Target*>& list = m_dst[other];
			for (auto it = list.begin(); it != list.end();)
			{
				Target* t = *it;
				++it;
				if (t->m_TEX0.TBP0 != bp)
					continue;
				const bool alpha = t->m_valid_alpha_low || t->m_valid_alpha_high;
				// The target must still hold something useful: valid colour, or valid alpha when
				// the wanted format has alpha.
				if (!(t->m_valid_rgb || ((psm_mask & 8) && alpha)))
					continue;
				const uint32_t tbw = t->m_TEX0.TBW;
				const GSLocalMemory::PSMInfo& tinfo = Info(t->m_TEX0.PSM);
				if (!is_shuffle)
				{
					if (!(tbw == bw || (!maybe_shuffle && (tinfo.colorMask & ~fbmask) != 0)))
						continue;
					// A target of another width whose colour need not be kept is deleted once the
					// draw goes below its first page row, where the two layouts part. The held
					// target is exempt, since the draw still uses it.
					if (!(t == held || tbw == bw || bw == 1 || preserve_rgb || draw_rect.bottom <= tinfo.pageSize[1]))
					{
						DeleteTarget(t, src);
						continue;
					}
				}
				if (tinfo.bpp != info.bpp)
				{
					const uint32_t alt_bw = tinfo.bpp < info.bpp ? bw / 2 : bw * 2;
					bool may = (is_shuffle || !used) && !maybe_shuffle;
					if (may && !is_shuffle && tbw != bw && tbw != alt_bw)
						may = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, draw_rect) < UnwrappedEnd(t);
					if (!may)
					{
						drop(t);
						continue;
					}
				}
				if (t->m_age == 0)
				{
					dst_match = t;
					break;
				}
				// Age 0 is taken at once above. One step older is only a fallback, used when its
				// contents are to be preserved, and the walk goes on in case a fresher one
				// follows.
				if (t->m_age == 1 && (preserve_rgb || (preserve_alpha && alpha)))
					dst_match = t;
			}
		}

		if (dst_match)
		{
			// Converted into a target of the wanted type, with its contents.
			Target* dm = dst_match;
			const GSLocalMemory::PSMInfo& minfo = Info(dm->m_TEX0.PSM);
			const GSSize new_size{std::max(dm->m_unscaled_size.width, size.width),
				std::max(dm->m_unscaled_size.height, size.height)};
			const bool grows = size.width > dm->m_unscaled_size.width || size.height > dm->m_unscaled_size.height;
			// Covers the old target's size only. If the new one is larger, the strip beyond it
			// receives no copied pixels, which is why growing is passed on to Create.
			const GSRectF copy_rect{0.0f, 0.0f, static_cast<float>(ScaledCeil(dm->m_unscaled_size.width, scale)),
				static_cast<float>(ScaledCeil(dm->m_unscaled_size.height, scale))};
			const bool dm_alpha = dm->m_valid_alpha_low || dm->m_valid_alpha_high;
			// Copying can be left out only if no channel needs preserving and the draw rectangle
			// covers all that was valid.
			const bool needs_copy =
				preserve_rgb || (preserve_alpha && dm_alpha) || !(Intersect(dm->m_valid, draw_rect) == dm->m_valid);
			// A 16-bit target twice as wide as the request: for bw 10 its valid area ends at 1280.
			// Read as 32-bit, its width is halved to 640; otherwise the height is halved.
			const bool half_width = info.bpp == 32 && minfo.bpp == 16 && dm->m_valid.right == static_cast<int>(bw) * 128;

			GIFRegTEX0 new_TEX0{};
			new_TEX0.TBP0 = inside_rt != 0 ? dm->m_TEX0.TBP0 : bp;
			new_TEX0.TBW = half_width ? bw : dm->m_TEX0.TBW;
			new_TEX0.PSM = is_shuffle ? dm->m_TEX0.PSM : psm;
			Target* nt = Target::Create(*this, new_TEX0, new_size.width, new_size.height, scale, type,
				grows || (!needs_copy && fbmask != 0));
			// Leaves before the matched target has been altered, so a failed creation costs
			// nothing but this lookup.
			if (!nt)
				return nullptr;

			nt->m_32_bits_fmt = dm->m_32_bits_fmt;
			nt->m_mod_xy = dm->m_mod_xy;
			nt->m_end_block = dm->m_end_block;
			nt->m_valid = dm->m_valid;
			nt->m_valid_alpha_low = dm->m_valid_alpha_low;
			nt->m_valid_alpha_high = dm->m_valid_alpha_high;
			nt->m_valid_rgb =
				dm->m_valid_rgb && (nt->m_TEX0.TBW == bw || R.bottom <= minfo.pageSize[1]);
			nt->m_was_dst_matched = !dm->m_was_dst_matched;
			// Must follow the copy of the flag into nt. From here the new target carries the
			// colour, and the old one claims it only if the caller asked to preserve it.
			dm->m_valid_rgb = preserve_rgb;

			const GSLocalMemory::PSMInfo& ninfo = Info(nt->m_TEX0.PSM);
			if (ninfo.bpp == 32 && minfo.bpp == 16)
			{
				GSRect v = nt->m_valid;
				if (half_width)
					v.right /= 2;
				else
					v.bottom /= 2;
				// Emptied first, so that the 16-bit extent does not linger in the halved valid
				// area.
				nt->m_valid = GSRect{};
				nt->UpdateValidity(v, true);
			}
			else if (ninfo.bpp == 16 && minfo.bpp > 16)
			{
				nt->m_TEX0.TBW = dm->m_TEX0.TBW;
			}

			int src_depth = 32;
			int dst_depth = type == 1 ? info.transferBpp : 32;
			// Both sides are 16-bit, but the texture may hold values of 32-bit precision. The flag
			// copied from the matched target decides how its values are read and written.
			if (ninfo.bpp == 16 && minfo.bpp == 16)
			{
				src_depth = nt->m_32_bits_fmt ? 32 : 16;
				dst_depth = type == 1 ? (nt->m_32_bits_fmt ? info.transferBpp : 16) : src_depth;
			}

			if (needs_copy)
			{
				// Pending rectangles belong to the old format. If the formats differ they are
				// loaded into the old texture before the copy; otherwise they move to the new
				// target and are loaded by its Update below.
				if (dm->m_TEX0.PSM != nt->m_TEX0.PSM)
					dm->Update(false);
				nt->m_dirty = std::move(dm->m_dirty);
				dm->m_dirty.clear();
				nt->m_alpha_max = dm->m_alpha_max;
				nt->m_alpha_min = dm->m_alpha_min;

				const GSRect whole{0, 0, nt->m_unscaled_size.width, nt->m_unscaled_size.height};
				// If pending memory writes replace every pixel and every wanted channel, copying
				// the old texture would be wasted work.
				const bool all_dirty = !nt->m_dirty.empty() && (nt->m_dirty.GetDirtyChannels() & psm_mask) == psm_mask &&
									   nt->m_dirty.GetTotalRect(nt->m_TEX0, whole.right, whole.bottom) == whole;
				if (!all_dirty && dm->m_texture)
				{
					// A texture that was only cleared needs no copy: its clear value is converted
					// and applied to the new one. In other states there is nothing to carry over.
					switch (dm->m_texture->GetState())
					{
						case GSTexture::State::Dirty:
							dm->UnscaleRTAlpha();
							g_render_device->ConvertStretchRect(dm->m_texture, GSRectF{0.0f, 0.0f, 1.0f, 1.0f},
								nt->m_texture, copy_rect, false, src_depth, dst_depth);
							break;
						case GSTexture::State::Cleared:
							if (type == 1)
							{
								g_render_device->ClearDepth(nt->m_texture,
									ConvertDepthClearValue(dm->m_texture->GetClearColor(), src_depth, dst_depth));
							}
							else
							{
								const double v = static_cast<double>(dm->m_texture->GetClearDepth()) * 4294967296.0;
								// The depth is scaled to 32 bits, so 0.5 becomes 0x80000000. The
								// ends are clamped because 1.0 would give 2^32, which a uint32_t
								// cannot hold.
								uint32_t c = v >= 4294967295.0 ? 0xFFFFFFFFu : v <= 0.0 ? 0u : static_cast<uint32_t>(v);
								if (dst_depth == 16)
								{
									// Spreads a 5:5:5:1 value over four bytes, each field in the
									// top bits of its byte: 0x801F becomes 0x800000F8.
									c = ((c & 0x1F) << 3) | (((c >> 5) & 0x1F) << 11) | (((c >> 10) & 0x1F) << 19) |
										(((c >> 15) & 1) << 31);
								}
								g_render_device->ClearRenderTarget(nt->m_texture, c);
							}
							break;
						default:
							break;
					}
				}
				// Comes after the copy, so that newer memory writes land on top of the copied
				// pixels and are not overwritten by them.
				nt->Update(false);
			}
			dst = nt;
		}
	}

	if (dst)
	{
		dst->m_used |= used;
		dst->m_readbacks_since_draw = 0;
	}
	return dst;
}

// Tries targets based at bp, then ones that contain the displayed area, then any with the same
// base and width. Without a usable hit, a feedback request gets a new target at once; otherwise
// recent transfers decide whether one is made. Returns null when nothing was transferred there
// lately, as there is nothing to show.
GSTextureCache::Target* GSTextureCache::LookupDisplayTarget(const GIFRegTEX0& TEX0, const GSSize& size, float scale,
	bool is_feedback)
{
	if (!g_render_device)
		return nullptr;
	const auto& options = g_render_device->GetOptions();
	const uint32_t bp = TEX0.TBP0;
	const uint32_t bw = TEX0.TBW;
	const uint32_t psm = TEX0.PSM;
	const int w = size.width;
	const int h = size.height;
	FastList<Target*>& list = m_dst[0];
	Target* found = nullptr;

	auto stale = [](const Target* t, uint32_t want_bw) {
		return t->m_TEX0.TBW != want_bw && t->m_TEX0.TBW > 1 && t->m_age > 0 && !t->m_dirty.empty();
	};

	for (auto it = list.begin(); it != list.end();)
	{
		Target* t = *it;
		++it;
		// With equal bases, bp can exceed the end block only if the target wraps past the end of
		// memory; such targets are left to the second search, which handles wrapping.
		if (t->m_TEX0.TBP0 != bp || bp > t->m_end_block)
			continue;
		if (stale(t, bw))
		{
			if (t->m_dirty.size() == 1 && t->m_dirty[0].bw == bw)
			{
				// Memory was rewritten at the display's width: the target is read that way now.
				t->m_TEX0.TBW = bw;
				// The new width must be stored first, because the valid area and the end block are
				// both worked out from it. Pixels drawn at the old width no longer count as drawn.
				t->m_valid = t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);
				t->m_end_block = GSLocalMemory::GetEndBlockAddress(t->m_TEX0.TBP0, bw, t->m_TEX0.PSM, t->m_valid);
				t->m_drawn_since_read = GSRect{};
			}
			else
			{
				Console::VerboseWarning("Wanted %x psm %x bw %x, got %x psm %x bw %x, deleting", bp, psm, bw,
					t->m_TEX0.TBP0, t->m_TEX0.PSM, t->m_TEX0.TBW);
				DeleteTarget(t, nullptr);
				continue;
			}
		}
		found = t;
		if (w > 0 || h > 0)
			ExtendTargetToDisplay(t, TEX0, w, h);
		break;
	}

	if (!found)
	{
		const GSRect row{0, h, w, h + 1};
		const uint32_t end = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, row);
		for (auto it = list.begin(); it != list.end();)
		{
			Target* t = *it;
			++it;
			const uint32_t tbp = t->m_TEX0.TBP0;
			const uint32_t t_end = UnwrappedEnd(t);
			const bool wraps = end < tbp && t_end > 0x4000;
			const uint32_t disp = wraps ? bp + 0x4000 : bp;
			// The buffer starts exactly h lines below the target's base in the same format and
			// width, so it is the next screen in one tall target.
			const bool stacked = options.UserHacks_TextureInsideRt != 0 && t->m_TEX0.TBW == bw && t->m_TEX0.PSM == psm &&
								 bp == GSLocalMemory::GetStartBlockAddress(tbp, t->m_TEX0.TBW, t->m_TEX0.PSM, row);
			auto in_range = [&](uint32_t block) {
				// Blocks after the wrap are lifted by 0x4000: in a target from 0x3F00 to 0x40FF,
				// block 0x50 becomes 0x4050 and is in range.
				if (block < tbp && t_end > 0x4000)
					block += 0x4000;
				return block >= tbp && block <= t_end;
			};
			const bool qualifies = tbp <= disp && disp <= t_end &&
								   (stacked || (in_range(PixelBlock(bp, bw, psm, 0, 0)) &&
												   in_range(PixelBlock(bp, bw, psm, std::max(w - 1, 0), std::max(h - 1, 0)))));
			// Among several containing targets the one drawn most recently wins.
			if (!qualifies || (found && DrawAge(t) > DrawAge(found)))
				continue;
			if (t->m_TEX0.TBW >= 2 && stale(t, bw))
			{
				Console::VerboseWarning("2 Wanted %x psm %x bw %x, got %x psm %x bw %x, deleting", bp, psm, bw, tbp,
					t->m_TEX0.PSM, t->m_TEX0.TBW);
				DeleteTarget(t, nullptr);
				continue;
			}
			found = t;
			if (w > 0 || h > 0)
				ExtendTargetToDisplay(t, TEX0, w, h);
		}
	}

	if (!found)
	{
		for (Target* t : list)
		{
			if (t->m_TEX0.TBP0 == bp && t->m_TEX0.TBW == bw)
			{
				found = t;
				break;
			}
		}
	}

	if (found)
	{
		// If processing yields null, the lookup carries on below as though nothing had been found.
		if (Target* t = ProcessFoundTarget(found, TEX0, GSSize{w, h}, scale, 0, true, 0, true,
				options.preload_frame_with_gs_data, true, true, GSRect{}, false, false, nullptr))
		{
			return t;
		}
	}

	// A new frame target, filled from local memory.
	auto make = [&]() -> Target* {
		if (w <= 0 || h <= 0)
			return nullptr;
		Target* t = Target::Create(*this, TEX0, w, h, scale, 0, true);
		if (!t)
			return nullptr;
		PreloadTarget(TEX0, GSSize{w, h}, GSSize{w, h}, true, options.preload_frame_with_gs_data, true, GSRect{}, t,
			nullptr);
		t->m_is_frame = true;
		t->m_used = true;
		t->StampAsNew();
		// Runs after the preload, so pixels taken from other targets are not overwritten by the
		// contents of local memory.
		CopyCoveredTargets(t, nullptr);
		return t;
	};

	if (is_feedback)
		return make();

	if (!m_transfers || m_transfers->empty())
		return nullptr;
	const uint32_t end = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, GSRect{0, 0, w, h});
	const int64_t newest = m_transfers->back().draw;
	// Goes from the newest record back. The first one that overlaps the buffer in a compatible
	// format settles the result, since every path after that check returns.
	for (size_t i = m_transfers->size(); i-- > 0;)
	{
		// A copy rather than a reference, so it stays usable when the record is erased below.
		const GSTransferRecord rec = (*m_transfers)[i];
		// With the newest record at draw 1000, one from draw 500 is still considered and one from
		// 499 ends the search.
		if (newest - rec.draw > 500)
			break;
		const uint32_t dbp = rec.blit.DBP;
		const uint32_t rec_end = GSLocalMemory::GetUnwrappedEndBlockAddress(dbp, rec.blit.DBW, rec.blit.DPSM, rec.rect);
		if (rec_end < bp || dbp > end || !GSUtil::HasCompatibleBits(rec.blit.DPSM, psm))
			continue;

		if (rec.type == 3 && rec.draw == newest)
			return nullptr;
		const uint32_t rec_mask = GSUtil::GetChannelMask(rec.blit.DPSM);
		// The transfer wrote exactly this buffer, so its record is used up and the new target's
		// channels are marked valid according to the transferred format.
		if (dbp == bp && rec_end == end)
		{
			m_transfers->erase(m_transfers->begin() + static_cast<std::ptrdiff_t>(i));
			Target* t = make();
			if (t)
			{
				if (rec_mask & 7)
					t->m_valid_rgb = true;
				if (rec_mask & 8)
					t->m_valid_alpha_low = t->m_valid_alpha_high = true;
			}
			return t;
		}
		const uint32_t rec_start = GSLocalMemory::GetStartBlockAddress(dbp, rec.blit.DBW, rec.blit.DPSM, rec.rect);
		// The transfer must cover the whole buffer at the display's width to be shown through its
		// own target; otherwise a target of just the displayed size is made.
		if (rec_end < end || rec_start > bp || rec.rect.Width() != w)
			return make();

		// The transfer starts at or before the buffer, so the target returned from here may have a
		// base below bp.
		Target* t = GetExactTarget(dbp, rec.blit.DBW, 0, dbp + 1);
		if (!t || !t->m_texture)
			return make();
		t->UpdateValidity(rec.rect, true);
		// Grows only: what the texture holds below the write stays.
		t->ResizeTexture(std::max(w, t->m_unscaled_size.width), std::max(rec.rect.bottom, t->m_unscaled_size.height),
			true, false, GSRect{}, false);
		// Added after the resize, so the texture has room for all written rows when Update loads
		// them from memory.
		t->AddDirtyRect(rec.rect, rec.blit.DPSM, rec.blit.DBW, rec_mask, false);
		t->Update(false);
		return t;
	}
	return nullptr;
}
