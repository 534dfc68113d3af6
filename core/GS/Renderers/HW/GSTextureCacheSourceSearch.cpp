// The texture cache's search of its targets for the texels of a texture: exact matches at the
// texture's base, textures inside larger targets, and depth buffers read as colour.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSState.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>

namespace
{
	// The mask keeps the index within 64 entries, matching the six bits of a GS pixel format
	// number.
	const GSLocalMemory::PSMInfo& Info(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }

	// GS memory has 0x4000 blocks, so a surface that runs past the end has an end block below its
	// base. Adding 0x4000 makes the range comparable again: base 0x3F00 with end 0x0100 gives
	// 0x4100.
	uint32_t UnwrappedEnd(const GSTextureCache::Surface* s)
	{
		return s->m_end_block < s->m_TEX0.TBP0 ? s->m_end_block + 0x4000 : s->m_end_block;
	}



	// The double remainder rounds towards negative infinity, where a plain C++ remainder would
	// round negative values towards zero. For v = -3 and a = 8 it subtracts 5 and gives -8.
	int32_t AlignDown(int32_t v, int32_t a) { return v - (((v % a) + a) % a); }
	int32_t AlignUp(int32_t v, int32_t a) { return AlignDown(v + a - 1, a); }

	// Counted in draws, so a larger value means a target drawn to longer ago.
	int64_t DrawAge(const GSTextureCache::Target* t) { return GSState::s_n - static_cast<int64_t>(t->m_last_draw); }

	// The format a target's contents read as, from the channels that are valid in it.
	uint32_t EffectivePSM(const GSTextureCache::Target* t)
	{
		// Clearing the low bit turns a 24-bit format into its 32-bit sibling, since valid alpha
		// means the top byte can be read. The 16-bit formats have even numbers and stay as they
		// are.
		if (t->m_valid_alpha_low || t->m_valid_alpha_high)
			return t->m_TEX0.PSM & ~1u;
		return t->m_TEX0.PSM == PSMCT32 ? static_cast<uint32_t>(PSMCT24) : t->m_TEX0.PSM;
	}
} // namespace

// Walks the colour targets once, dropping stale ones, uploading or growing others, and keeps the
// best candidate in st. A full match at the base returns at once; a weaker one stays in st while
// the walk goes on. Depth targets are tried only if that leaves no candidate. The call has side
// effects even when nothing is found: targets may be deleted or updated, region may be replaced
// and the current draw may be moved.
GSTextureCache::SourceSearch GSTextureCache::SearchTargetsForSource(bool is_color, const GIFRegTEX0& TEX0,
	const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP, SourceRegion& region, const GSRect& r, bool possible_shuffle,
	bool linear, const GIFRegFRAME* FRAME, bool req_color, bool req_alpha)
{
	SourceSearch st;
	const auto& options = g_render_device->GetOptions();
	const GSLocalMemory::PSMInfo& info = Info(TEX0.PSM);
	const uint32_t bp = TEX0.TBP0, bw = TEX0.TBW, psm = TEX0.PSM;
	const int bsw = info.blockSize[0], bsh = info.blockSize[1];
	const int pgw = info.pageSize[0], pgh = info.pageSize[1];
	// Without a FRAME the value is one that no block address can equal, so the comparisons with
	// fbp treat every target as not being drawn to.
	const uint32_t fbp = FRAME ? FRAME->FBP * 32 : 0xFFFFFFFFu;

	// The left and top come from the region, or are 0 without one; r supplies only the right and
	// bottom.
	const GSRect L{region.HasX() ? region.GetMinX() : 0, region.HasY() ? region.GetMinY() : 0, r.right, r.bottom};
	// The left and top go down to a block edge, while the right and bottom go to the nearest one.
	// With 8-pixel blocks a right edge of 67 becomes 64 and 68 becomes 72. The max keeps at least
	// one texel when rounding would empty the rectangle.
	const GSRect A{AlignDown(L.left, bsw), AlignDown(L.top, bsh), std::max(L.left + 1, AlignDown(r.right + bsw / 2, bsw)),
		std::max(L.top + 1, AlignDown(r.bottom + bsh / 2, bsh))};
	// Widths are compared in pages because buffer widths of different formats are not comparable.
	// An 8-bit texture with TBW 20 is 1280 / 128 = 10 pages wide, the same as a 32-bit target with
	// TBW 10.
	const int tex_pages_wide = std::max<int>(64, bw * 64) / pgw;
	const uint32_t tex_mask = GSUtil::GetChannelMask(psm);

	for (auto it = m_dst[0].begin(); it != m_dst[0].end();)
	{
		Target* t = *it;
		// The iterator moves on before the target is examined, because several steps below delete
		// t from this list.
		++it;
		const uint32_t tbp = t->m_TEX0.TBP0, tbw = t->m_TEX0.TBW, tpsm = t->m_TEX0.PSM;
		const GSLocalMemory::PSMInfo& tinfo = Info(tpsm);
		const int t_pages_wide = (tbw < 2 ? 64 : static_cast<int>(tbw) * 64) / tinfo.pageSize[0];

		// 1. Pre-filter.
		if (!t->m_used || !t->Overlaps(bp, bw, psm, A))
			continue;
		// Once a candidate is held, only targets drawn to at least as recently can still compete
		// with it.
		if (st.found && DrawAge(t) > DrawAge(st.dst))
			continue;
		// A base that is not on a page boundary must have the same block offset within its page as
		// the target. A texture at block 0x1005 has offset 5 and needs a target whose base also
		// ends in 5.
		if ((bp & 31) != 0 && (bp & 31) != (tbp & 31))
			continue;

		// 2. A target written again by a transfer of another width.
		bool to_step3 = !t->m_dirty.empty() ? false : t->ValidOverlaps(bp, bw, psm, L);
		if (!to_step3)
		{
			const uint32_t s = t->m_dirty.empty() ? GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, t->m_valid) : tbp;
			// Deletion is considered only when the texture starts where the target's data starts,
			// uses the same channels and has another width in pages. Shuffles and 16-bit reads of
			// 32-bit targets are exempt, as they legitimately view the target through another
			// layout.
			if (s == bp && tex_mask == GSUtil::GetChannelMask(tpsm) && m_transfers && !m_transfers->empty() &&
				!possible_shuffle && !(info.bpp == 16 && tinfo.bpp == 32) && tex_pages_wide != t_pages_wide &&
				t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height) != t->m_valid)
			{
				bool rewritten = false;
				const int64_t newest = m_transfers->back().draw;
				// The walk goes from the latest transfer backwards and ends once a record belongs
				// to another draw than the newest. A transfer counts only if it went to the
				// texture's base in a compatible format and covers the whole of L.
				for (auto rec = m_transfers->rbegin(); rec != m_transfers->rend(); ++rec)
				{
					if (rec->blit.DBP == bp && GSUtil::HasCompatibleBits(rec->blit.DPSM, psm) && Contains(rec->rect, L))
					{
						rewritten = true;
						break;
					}
					if (rec->draw != newest)
						break;
				}
				if (rewritten)
				{
					// The transfer has replaced what the target held, in a layout of another
					// width, so the texture has to come from local memory instead.
					DeleteTarget(t, nullptr);
					continue;
				}
			}
		}

		// 3. Dirty rectangles the texture reads are uploaded first.
		const uint32_t f = EffectivePSM(t);
		bool clean = true;
		bool dirty_part = false;
		const bool swz = GSUtil::HasSameSwizzleBits(psm, f) || (f == PSMCT32 && info.bpp == 16 && possible_shuffle);
		const bool starts_inside = bp >= tbp && bp < UnwrappedEnd(t);
		const bool classes_agree = t->m_32_bits_fmt == (info.transferBpp != 16);
		if (swz && starts_inside && !t->m_dirty.empty() && tex_pages_wide == t_pages_wide)
		{
			// R is the part of the texture to test against the dirty list. It starts in texture
			// coordinates and is moved to the target's coordinates below when the texture starts
			// past the target's base.
			GSRect R = L;
			if (linear)
			{
				// Leaving out the last column and row keeps dirt that only touches the filtering
				// edge from forcing an upload.
				R.right--;
				R.bottom--;
			}
			bool skip_dirty = false;
			if (tbp < bp)
			{
				if (CanTranslateByPage(bp, bw, psm, R, tbp, tpsm, tbw) && Info(psm).isDepth == tinfo.isDepth)
				{
					R = TranslateRectByPageForTarget(t, bp, psm, bw, R, false);
					// An empty result means the texture maps to no part of this target, so its
					// dirty rectangles are left pending and clean stays true.
					skip_dirty = R == GSRect{};
				}
				else
				{
					const TranslationResult res = TranslateRectToTarget(
						TranslationKey{psm, bp, bw, R, tpsm, tbp, tbw, t->m_valid});
					if (res.valid)
						R = res.rect;
				}
			}
			bool deleted = false;
			if (!skip_dirty)
			{
				for (size_t i = 0; i < t->m_dirty.size(); i++)
				{
					const GSRect d = t->m_dirty[i].GetDirtyRect(t->m_TEX0, false);
					if (!Intersects(d, R))
						continue;
					// Pending data covers the whole valid area in every channel of the format, so
					// nothing drawn would survive the upload. Dropping the target is cheaper and
					// loses nothing.
					if (Contains(d, t->m_valid) && GSUtil::GetChannelMask(tpsm) == t->m_dirty.GetDirtyChannels())
					{
						DeleteTarget(t, nullptr);
						deleted = true;
					}
					else
					{
						clean = false;
						dirty_part = !Contains(d, R) || d == R;
					}
					break;
				}
				if (deleted)
					continue;

				if (!possible_shuffle && GSUtil::HasCompatibleBits(psm, tpsm) && classes_agree)
				{
					// With the repeating wrap modes (0 and 3) the rectangle can be much larger
					// than the data behind it, so growth is limited to the target's buffer width.
					int right = R.right;
					if (CLAMP.WMS == 0 || CLAMP.WMS == 3)
						right = std::min<int>(right, tbw * 64);
					int bottom = R.bottom;
					if ((CLAMP.WMT == 0 || CLAMP.WMT == 3) && t->m_valid.bottom * 2 < R.bottom)
					{
						GSRect D = t->m_valid;
						if (!(t->m_dirty.empty() || tbw != bw))
							D = t->m_dirty.GetTotalRect(t->m_TEX0, R.right, R.bottom);
						else
							D = GSRect{D.left * 2, D.top * 2, D.right * 2, D.bottom * 2};
						bottom = std::min(std::max(D.bottom, t->m_valid.bottom * 2), R.bottom);
					}
					if (t->Overlaps(bp, bw, psm, R))
						ExpandTargetToRect(t, GSRect{R.left, R.top, right, bottom}, bp, psm, bw);
				}

				const GSRect total = t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);
				if (Intersects(R, total) && ((tex_mask & ~t->m_dirty.GetDirtyChannels()) != 0 || dirty_part))
				{
					// Uploading is needed when the texture also reads channels that are not dirty,
					// as the target then holds part of the texels and memory the rest. After the
					// update the target counts as clean for the later steps.
					t->Update(false);
					clean = true;
				}
			}
		}
		else
		{
			clean = t->m_dirty.empty();
			if (!possible_shuffle && bp == tbp && tbp != fbp)
			{
				// The texture starts at the target's base and the target is not the one being
				// drawn to, so it can be grown to fit instead of being rejected for its dirt.
				clean = true;
				if (GSUtil::HasCompatibleBits(psm, tpsm) && tex_pages_wide == t_pages_wide && classes_agree && !st.merge &&
					t->Overlaps(bp, bw, psm, L))
				{
					if (info.bpp == tinfo.bpp && !Contains(t->m_valid, A))
					{
						// Bits 0 to 2 stand for the colour channels and bit 3 for alpha, so only
						// the channels the draw needs are loaded.
						const uint32_t mask = (req_color ? 7u : 0u) | (req_alpha ? 8u : 0u);
						const GSRect v = t->m_valid;
						// The strips beyond the valid area are marked dirty so that they get
						// filled from local memory. A valid area of 640x224 and a texture of
						// 640x256 give one strip from row 224 to 256.
						if (v.right < A.right)
							t->AddDirtyRect(GSRect{v.right, v.top, A.right, std::max(v.bottom, A.bottom)}, tpsm, tbw, mask, false);
						if (v.bottom < A.bottom)
							t->AddDirtyRect(GSRect{v.left, v.bottom, std::max(v.right, A.right), A.bottom}, tpsm, tbw, mask, false);
					}
					int right = L.right;
					if (CLAMP.WMS == 0 || CLAMP.WMS == 3)
						right = std::min<int>(right, tbw * 64);
					int bottom = L.bottom;
					// A repeating texture may at most double the valid height, for example from
					// 224 to 448 rows.
					if (CLAMP.WMT == 0 || CLAMP.WMT == 3)
						bottom = std::min(bottom, t->m_valid.bottom * 2);
					ExpandTargetToRect(t, GSRect{L.left, L.top, right, bottom}, bp, psm, bw);
				}
			}
		}

		// 4. A target the texture cannot belong to.
		if (!possible_shuffle && tbp < bp && tbp != fbp && t->Overlaps(bp, bw, psm, L) &&
			tex_mask == GSUtil::GetChannelMask(tpsm) && tex_pages_wide != t_pages_wide)
		{
			const int tpw = tinfo.pageSize[0];
			const int w_t = std::max(1, static_cast<int>(tbw) * 64 / tpw);
			const int w_x = static_cast<int>(bw) * 64 < pgw ? 1 : static_cast<int>(bw) * 64 / pgw;
			// This is the page column at which the texture starts inside the target. If the
			// texture's width in pages does not fit to the right of it, its rows would run over
			// the target's edge. A base 256 blocks past a 10-page target gives column 8, and a
			// 4-page texture would need 12, so the target goes if the texture's blocks also lie
			// strictly within it.
			const int c = (static_cast<int>(bp - tbp) / 32 + L.left / pgw + (L.top / pgh) * std::max<int>(1, bw)) % w_t;
			const GSRect Ll{L.left, L.top, linear ? L.right - 1 : L.right, linear ? L.bottom - 1 : L.bottom};
			const uint32_t first = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, Ll);
			const uint32_t last = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, Ll);
			if (w_t < w_x + c && tbp < first && last < t->m_end_block)
			{
				DeleteTarget(t, nullptr);
				continue;
			}
		}

		// 5. Whether the dirty area touches the texture.
		bool dirty_overlap = true;
		if (!clean)
		{
			const GSRect total = t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);
			// Both areas are turned into block ranges because their formats and widths may differ.
			// Unwrapped ends keep each range ascending across the end of memory.
			const uint32_t ts = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, A);
			const uint32_t te = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, A);
			const uint32_t ds = GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, total);
			const uint32_t de = GSLocalMemory::GetUnwrappedEndBlockAddress(tbp, tbw, tpsm, total);
			dirty_overlap = ts <= de && ds <= te;
			if (dirty_overlap && (psm == PSMT8 || psm == PSMT4))
				continue;
		}

		// 6. Compatible widths.
		bool compatible = false;
		// The buffer width only matters from the second row of pages on, so a texture one page
		// wide that ends within the first row fits any target width.
		if (GSUtil::HasCompatibleBits(psm, f) && (tbw == bw || (bw <= 1 && L.bottom < pgh)))
			compatible = true;
		else if (possible_shuffle)
			compatible = (tbw == bw || bw < 3 || tbw * 2 == bw) && tinfo.bpp == 32;

		// 7. Colour still held by the depth target at the same address.
		if (t->m_was_dst_matched)
		{
			const bool any_alpha = t->m_valid_alpha_low || t->m_valid_alpha_high;
			const bool indexed48 = psm == PSMT8 || psm == PSMT4;
			// Colour is fetched from depth only if the texture can use it. Formats of 16 or more
			// transfer bits are skipped when they need alpha the target lacks or need no colour;
			// of the smaller ones, only PSMT8 and PSMT4 with some valid alpha go on.
			const bool skip = info.transferBpp >= 16 ? ((req_alpha && !any_alpha) || (!indexed48 && !req_color)) :
													   (!indexed48 || !any_alpha);
			if (!skip && !t->m_valid_rgb)
			{
				for (Target* d : m_dst[1])
				{
					if (d->m_TEX0.TBP0 != tbp || !d->m_valid_rgb)
						continue;
					// A depth target with pending uploads over the texture would supply outdated
					// colour, so the next one is tried.
					if (!d->m_dirty.empty() &&
						Intersects(d->m_dirty.GetTotalRect(d->m_TEX0, d->m_unscaled_size.width, d->m_unscaled_size.height), A))
						continue;
					if (!CopyRGBFromDepth(t, d))
						Console::VerboseWarning("Failed to update dst matched texture");
					t->m_valid_rgb = true;
					t->m_TEX0 = d->m_TEX0;
					break;
				}
			}
		}

		// 8. Exact match or not.
		const bool exact = !(((t->m_dirty.GetDirtyChannels() & tex_mask) != 0 && !clean && !compatible && dirty_overlap) ||
							   !GSUtil::HasSharedBits(bp, psm, tbp, f));
		if (exact)
		{
			// 9. The texture at the target's base.
			if (st.found && (tbw != bw || tpsm != psm))
				continue;
			if (psm == PSMT4 || (psm == PSMT8H && tinfo.bpp == 16))
			{
				// These formats are not sampled from the target here. What was drawn since the
				// last readback is written to local memory so that a texture built from there sees
				// it, and the rectangle is cleared so the same area is not read back twice.
				if (!t->m_drawn_since_read.IsEmpty())
				{
					t->UnscaleRTAlpha();
					Read(t, t->m_drawn_since_read);
					t->m_drawn_since_read = GSRect{};
				}
				continue;
			}
			if (!possible_shuffle && !t->ValidOverlaps(bp, bw, psm, r))
			{
				// Remembered beyond the loop: it also rules out the depth search at the end.
				st.partial = true;
				continue;
			}
			if (!t->HasValidBitsForFormat(psm, req_color, req_alpha) && !(possible_shuffle && info.bpp == 16 && tinfo.bpp == 32))
				continue;
			if (options.UserHacks_TextureInsideRt >= 2 &&
				t->m_end_block < GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, L))
			{
				// The target ends before the texture does, so it is kept as a fallback while later
				// targets may still replace it.
				st.found = true;
				st.dst = t;
				st.x_offset = st.y_offset = 0;
				continue;
			}
			st.dst = t;
			st.found = true;
			st.merge = false;
			st.x_offset = st.y_offset = 0;
			return st;
		}

		// 10. The texture inside a larger target.
		if (options.UserHacks_TextureInsideRt == 0)
			continue;
		const uint32_t bpp_x = Info(info.isDepth ? (psm & 15) : psm).bpp;
		const uint32_t bpp_t = tinfo.bpp;
		if (!((bpp_x > 15 || (bpp_x == 8 && bpp_t > 15)) && t->m_age <= 1 &&
				(!st.found || st.dst->m_last_draw < t->m_last_draw)))
			continue;
		// A target crossing the end of memory continues at block 0, so a texture there is moved up
		// by 0x4000 to lie after the base. With a base of 0x3F00, a texture at 0x0020 becomes
		// 0x4020, which is 288 blocks or 9 pages in.
		uint32_t b = bp;
		if (GSLocalMemory::GetEndBlockAddress(bp, bw, psm, r) < tbp && UnwrappedEnd(t) >= 16385)
			b = bp + 0x4000;
		const uint32_t tbw_t = std::max<uint32_t>(1, tbw);
		// With different widths the second row of pages starts at different addresses, so only a
		// texture within one row of pages can match.
		if (bpp_x == bpp_t && tbw_t != bw && A.Height() > pgh)
			continue;
		const uint32_t col = ((b - tbp) / 32) % tbw_t;
		const int bpp_diff = static_cast<int>(bpp_x) - static_cast<int>(bpp_t);
		if (!possible_shuffle && (bpp_diff == 16 || bpp_diff == -16))
			continue;
		if (bpp_x == 16 && bpp_t == 32 && bw != 1)
		{
			if (tbw < col + static_cast<uint32_t>((A.right + pgw - 1) / pgw) || (tbw != bw && A.bottom > pgh))
				continue;
		}
		GSRect P = A;
		if (!possible_shuffle)
		{
			if (info.transferBpp <= 8 && GSUtil::GetChannelMask(tpsm) != 15)
				continue;
			if (!(bpp_t == 16 && bpp_x > 15))
			{
				// This is the texture's width in 64-pixel units of a 32-bit target. An 8-bit page
				// is 128 pixels wide, so TBW 20 becomes 10.
				const uint32_t w = bpp_x == 32 ? bw : (bw + 1) / 2;
				if (!((A.bottom <= pgh && tbw >= w) || tbw_t == w))
					continue;
			}
			if (bpp_x <= 8 && bw == 1)
				continue;
			if ((psm & 7) == 2 && (tpsm & 0xE) == 0)
				continue;
		}
		else if ((psm & 7) == 2 && (tpsm & 0xE) == 0)
		{
			// A 16-bit page has twice as many pixels as a 32-bit one, so a shuffle's rectangle is
			// halved along one axis. A texture width of twice the target's halves the horizontal
			// side; otherwise 640x448 becomes 640x224.
			if (bw == tbw_t * 2)
			{
				P.left /= 2;
				P.right /= 2;
			}
			else
			{
				P.top /= 2;
				P.bottom /= 2;
			}
		}

		bool accepted = false;
		bool stop_after = false;
		if (tbp < b)
		{
			// Without a region, a 32-bit texture must fit between its start column and the
			// target's right edge. At column 8 of 10, a 256-pixel width needs 4 pages and is
			// refused.
			if (!(region.bits != 0 || bpp_x != 32 || static_cast<int>(tbw - col) >= (A.right - A.left + 63) / 64))
				continue;
			if (!possible_shuffle && !t->Inside(b, bw, psm, A))
				continue;
			const GSRect rect = (bpp_x == bpp_t || (psm & 7) == 2) ? P : A;
			uint32_t target_bw = tbw;
			if (!possible_shuffle && bw != 1 && tex_mask == 8 && FRAME && bw < FRAME->FBW)
				target_bw = (FRAME->FBW == tbw || tbw == bw) ? tbw : FRAME->FBW;
			const bool valid_bits = t->HasValidBitsForFormat(psm, req_color, req_alpha) ||
									(possible_shuffle && bpp_x == 16 && bpp_t == 32);
			if (CanTranslateByPage(b, bw, psm, rect, tbp, tpsm, target_bw))
			{
				GSRect res;
				int used_left = rect.left, used_top = rect.top;
				if (info.isDepth == tinfo.isDepth)
					res = TranslateRectByPage(tbp, t->m_end_block, target_bw, tpsm, t->m_valid, b, psm, bw, rect, false);
				else
				{
					const int tpw = tinfo.pageSize[0], tph = tinfo.pageSize[1];
					GSRect wide = rect;
					// Colour and depth formats order the blocks within a page differently, so
					// positions only correspond in whole pages. With equal depth per pixel the
					// rectangle is widened to full pages; otherwise only its origin is aligned.
					if (bpp_x == bpp_t)
						wide = GSRect{rect.left & ~(tpw - 1), rect.top & ~(tph - 1), AlignUp(rect.right, tpw), AlignUp(rect.bottom, tph)};
					else
						wide = GSRect{rect.left - rect.left % tpw, rect.top - rect.top % tph, rect.right, rect.bottom};
					res = TranslateRectByPageForTarget(t, b & ~31u, psm, bw, wide, false);
					used_left = wide.left;
					used_top = wide.top;
				}
				const GSRect vt{t->m_valid.left, t->m_valid.top - 1, t->m_valid.right, t->m_valid.bottom - 1};
				bool ok = Intersects(res, vt);
				if (ok && !t->m_dirty.empty())
				{
					const GSRect dirty = t->m_dirty.GetTotalRect(t->m_TEX0, res.right, res.bottom);
					// If pending uploads cover the whole area, the target holds none of the
					// texture's current texels.
					ok = !Contains(dirty, res);
				}
				if (!ok || !valid_bits)
					continue;
				// The offset is measured from the corner that was actually translated, which may
				// have been moved to a page edge above.
				st.x_offset = res.left - used_left;
				st.y_offset = res.top - used_top;
			}
			else
			{
				TranslationResult res = TranslateRectToTargetIfClean(b, bw, psm, rect, t);
				if (!res.valid && t->m_end_block < tbp)
					res = TranslateRectToTargetIfClean(bp + 0x4000, bw, psm, rect, t);
				if (!res.valid || !valid_bits)
					continue;
				st.x_offset = res.rect.left;
				st.y_offset = res.rect.top;
			}
			accepted = true;
			stop_after = true;
		}
		else
		{
			const GSRect Z{AlignUp(r.left, bsw), AlignUp(r.top, bsh), AlignDown(r.right, bsw), AlignDown(r.bottom, bsh)};
			bool by_region = false;
			if (bp < tbp && region.HasX() && region.HasY() && region.GetMinX() % pgw == 0 && region.GetMinY() % pgh == 0)
			{
				// The texture's base lies before the target, but the region may begin at or after
				// the target's start. Its first block decides.
				const uint32_t o = GSLocalMemory::GetOffset(bp, bw, psm).BlockNumber(region.GetMinX(), region.GetMinY());
				const uint32_t bw1 = std::max<uint32_t>(bw, 1);
				if (o == tbp || (o > tbp && bw >= ((o - tbp) / 32) % bw1 + static_cast<uint32_t>(P.Width() / pgw)))
				{
					if (!t->HasValidBitsForFormat(psm, req_color, req_alpha))
						continue;
					// The distance in pages is split into column and row by the texture's width.
					// With a width of 10 and 384 blocks, page 12 is column 2, row 1; subtracting
					// the region's origin gives the shift for the coordinates.
					const uint32_t pages = (o - tbp) / 32;
					st.x_offset = static_cast<int>(pages % bw1) * pgw - region.GetMinX();
					st.y_offset = static_cast<int>(pages / bw1) * pgh - region.GetMinY();
					by_region = true;
					accepted = true;
					stop_after = true;
					// The draw writes where the texture starts: it is moved onto the target, which
					// ends the search.
					const GSDrawingContext* ctx = m_renderer ? m_renderer->m_context : nullptr;
					if (ctx && ctx->FRAME.FBP * 32 == bp)
					{
						const int32_t pages_moved = static_cast<int32_t>(tbp - bp) / 32;
						m_renderer->OffsetDraw(pages_moved, pages_moved, st.x_offset, st.y_offset);
						st.found = true;
						st.merge = false;
						st.dst = t;
						break;
					}
				}
			}
			if (!by_region)
			{
				if (options.UserHacks_TextureInsideRt < 2 || st.merge)
				{
					if (!(tbw == bw && bpp_x == bpp_t && t->Inside(bp, bw, psm, Z)) ||
						!t->HasValidBitsForFormat(psm, req_color, req_alpha))
						continue;
					GIFRegCLAMP rc{};
					rc.WMS = rc.WMT = 2;
					// The GS register holds MAXU and MAXV in 10 bits, so 1 << 10 = 1024 would not
					// fit.
					rc.MAXU = std::min(1 << TEX0.TW, 1022);
					rc.MAXV = std::min(1 << TEX0.TH, 1022);
					region = SourceRegion::Create(TEX0, rc);
					const GSRect moved = TranslateRectByPageForTarget(t, bp, psm, bw, A, false);
					st.x_offset = moved.left;
					st.y_offset = moved.top;
					accepted = true;
				}
				else
				{
					// The texture starts before this target and may need data from several places.
					// The caller gets merge with found unset; dst is still filled in, which also
					// prevents the depth search.
					st.found = false;
					st.merge = true;
					st.x_offset = st.y_offset = 0;
					st.dst = t;
					stop_after = true;
				}
			}
		}
		if (accepted)
		{
			st.found = true;
			st.merge = false;
			st.dst = t;
		}
		// In a shuffle that reads the target being drawn to, that target is the intended source,
		// so later ones must not replace it.
		if (stop_after && possible_shuffle && FRAME && tbp == FRAME->FBP * 32)
			break;
	}

	// Depth buffers read as colour.
	if (!st.found && !st.dst && !options.UserHacks_DisableDepthSupport && is_color && !st.partial)
	{
		const GSOffset off = GSLocalMemory::GetOffset(bp, bw, psm);
		for (Target* d : m_dst[1])
		{
			if (d->m_age > 1 || !d->m_used || !d->m_dirty.empty() || !GSUtil::HasSharedBits(psm, d->m_TEX0.PSM))
				continue;
			// The first and last texel's blocks must both lie within the depth buffer's range.
			if (off.BlockNumber(A.left, A.top) < d->m_TEX0.TBP0 || off.BlockNumber(A.right - 1, A.bottom - 1) > UnwrappedEnd(d))
				continue;
			Source* s = nullptr;
			if (info.bpp > 8)
			{
				GIFRegTEX0 Z0 = TEX0;
				// Setting these two bits gives the depth format with the same pixel size, for
				// example 0x02 becomes 0x32.
				Z0.PSM = psm | 0x30;
				s = LookupDepthSource(false, Z0, TEXA, CLAMP, A, possible_shuffle, linear, FRAME, req_color, req_alpha, false);
			}
			else
			{
				// An 8-bit view reads every byte of the 32-bit pixels, so colour and both halves
				// of alpha must be valid.
				if (!possible_shuffle && psm == PSMT8 &&
					(Info(d->m_TEX0.PSM).bpp != 32 || !d->m_valid_rgb || !d->m_valid_alpha_low || !d->m_valid_alpha_high))
					continue;
				s = LookupDepthSource(false, TEX0, TEXA, CLAMP, A, possible_shuffle, linear, FRAME, req_color, req_alpha, true);
			}
			// A null result moves the search on to the next depth target.
			if (s)
			{
				if (psm == PSMT8H)
					AttachPaletteToSource(s, info.paletteSize, true, true);
				st.result = s;
				return st;
			}
		}
	}
	return st;
}
