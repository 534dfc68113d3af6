// Filling a new (or rebuilt) target before it is drawn to: what recorded local-memory writes changed
// in its area is marked dirty, and older targets under its addresses are copied in, cut to the rows
// outside it, or deleted.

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

	// After its valid rectangle changed: left and top no further than right and bottom, the drawn
	// area inside it and the end block derived again (nothing for an all-zero rectangle).
	void SettleValid(GSTextureCache::Target* o)
	{
		if (IsZero(o->m_valid))
			return;
		o->m_valid.left = std::min(o->m_valid.left, o->m_valid.right);
		o->m_valid.top = std::min(o->m_valid.top, o->m_valid.bottom);
		o->m_drawn_since_read = Intersect(o->m_drawn_since_read, o->m_valid);
		if (o->m_drawn_since_read.IsEmpty())
			o->m_drawn_since_read = GSRect{};
		o->m_end_block = GSLocalMemory::GetEndBlockAddress(o->m_TEX0.TBP0, o->m_TEX0.TBW, o->m_TEX0.PSM, o->m_valid);
	}

	// Blocks in one row of pages of a buffer `bw` pages wide (0 counts as 1) whose format has pages
	// `page_width` pixels wide. A buffer narrower than one such page (an 8-bit or 4-bit format of
	// width 0 or 1) never starts a new row of pages: it has no rows to count, and this is 0.
	uint32_t RowBlocks(uint32_t bw, int page_width)
	{
		return std::max<uint32_t>(bw, 1) * 64 / static_cast<uint32_t>(page_width) * 32;
	}

	// `blocks` is a whole number of rows of `row_blocks` blocks each; never for a buffer without rows.
	bool WholeRows(uint32_t blocks, uint32_t row_blocks)
	{
		return row_blocks != 0 && blocks % row_blocks == 0;
	}

	// Block of one pixel of the buffer (bp, bw, psm).
	uint32_t PixelBlock(uint32_t bp, uint32_t bw, uint32_t psm, int x, int y)
	{
		return GSLocalMemory::GetStartBlockAddress(bp, bw, psm, GSRect{x, y, x + 1, y + 1});
	}
} // namespace

bool GSTextureCache::PreloadTarget(const GIFRegTEX0& TEX0, const GSSize& size, const GSSize& valid_size,
	bool is_frame, bool preload, bool preserve_target, const GSRect& draw_rect, Target* dst, Source* src,
	const Target* held)
{
	if (!dst || !g_render_device)
		return false;

	const auto& options = g_render_device->GetOptions();
	const uint32_t bp = dst->m_TEX0.TBP0;
	const uint32_t psm = dst->m_TEX0.PSM;
	const GSLocalMemory::PSMInfo& info = Info(psm);
	const bool depth_psm = info.isDepth != 0;
	bool r = false;
	// An older target this one covers goes, unless it is the one the draw holds: that one stays where
	// it is, whatever this target takes over from it.
	const auto drop = [&](Target* o) {
		if (o != held)
			DeleteTarget(o, src);
	};

	// --- Stage 1: what recorded writes changed --------------------------------------------------------

	const uint32_t tbw = dst->m_TEX0.TBW;
	const bool fits_one_page = size.width <= info.pageSize[0] && size.height <= info.pageSize[1];
	const bool mark = !(depth_psm && options.UserHacks_DisableDepthSupport) && (tbw != 0 || fits_one_page);
	if (mark)
	{
		const uint32_t bw = tbw;
		const GSRect whole{0, 0, size.width, size.height};
		const uint32_t end = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, whole);
		const uint32_t mask = GSUtil::GetChannelMask(psm);
		const bool req_linear = info.transferBpp >= 16;

		const GSRect valid_area{0, 0, valid_size.width, valid_size.height};
		dst->m_valid = IsZero(dst->m_valid) ? valid_area : Union(dst->m_valid, valid_area);
		dst->m_end_block = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, dst->m_valid);

		std::vector<GSTransferRecord>* transfers = m_transfers;
		if (is_frame || preload)
		{
			if (transfers)
			{
				for (size_t i = transfers->size(); i-- > 0;)
				{
					const GSTransferRecord& rec = (*transfers)[i];
					if (rec.draw < GSState::s_n - 1)
						break;
					if (rec.type == 3 && rec.blit.DBP == bp && rec.blit.DBW == bw)
					{
						transfers->erase(transfers->begin() + static_cast<std::ptrdiff_t>(i));
						r = true;
						break;
					}
				}
			}
			dst->AddDirtyRect(whole, psm, bw, mask, req_linear);
		}
		else if (transfers && !transfers->empty() && (preserve_target || !(draw_rect == valid_area)))
		{
			const int64_t newest = transfers->back().draw;
			const int pgw = info.pageSize[0];
			const uint32_t t_rows = std::max<uint32_t>(bw, 1) * 64 / static_cast<uint32_t>(pgw);
			GSRect united{};
			bool touched = false;
			bool all_clear = true;

			for (size_t i = transfers->size(); i-- > 0;)
			{
				const GSTransferRecord rec = (*transfers)[i];
				if (newest - rec.draw > 500)
					break;
				const uint32_t dbp = rec.blit.DBP;
				const uint32_t dbw = rec.blit.DBW;
				const uint32_t dpsm = rec.blit.DPSM;
				const GSRect& rect = rec.rect;
				const uint32_t rec_end = GSLocalMemory::GetUnwrappedEndBlockAddress(dbp, dbw, dpsm, rect);
				const uint32_t rec_start = GSLocalMemory::GetStartBlockAddress(dbp, dbw, dpsm, rect);
				if (rec_end < bp || rec_start > end || !GSUtil::HasCompatibleBits(dpsm, psm))
					continue;

				const GSLocalMemory::PSMInfo& dinfo = Info(dpsm);
				const int dpgw = dinfo.pageSize[0];
				const int dpgh = dinfo.pageSize[1];
				const uint32_t dw = std::max<uint32_t>(dbw, 1);
				const bool aligned = (rect.left % dpgw) == 0 && (rect.top % dpgh) == 0;
				const bool first_page = rect.right <= dpgw && rect.bottom <= dpgh;
				const bool full_width = rect.left == 0 && rect.right == static_cast<int>(dw * 64);
				const uint32_t d_rows = dw * 64 / static_cast<uint32_t>(dpgw);
				const bool same_rows = d_rows == t_rows;
				const bool narrow = d_rows <= t_rows && rect.Width() <= static_cast<int>(dw * 64) && rect.Height() <= dpgh;
				const bool odd_base = dbp != bp && (dbp % 32) != 0 &&
									  (dinfo.bpp != info.bpp || dw != std::max<uint32_t>(bw, 1));

				bool by_page;
				if (dinfo.bpp == info.bpp)
					by_page = !odd_base && (narrow || same_rows || (aligned && (full_width || first_page)));
				else
					by_page = !odd_base && aligned && (narrow || first_page || full_width || same_rows);

				GSRect translated;
				if (by_page)
				{
					GSRect in = rect;
					uint32_t in_bp = dbp;
					if (dinfo.isDepth != info.isDepth)
					{
						in.left = in.left / dpgw * dpgw;
						in.top = in.top / dpgh * dpgh;
						in.right = (in.right + dpgw - 1) / dpgw * dpgw;
						in.bottom = (in.bottom + dpgh - 1) / dpgh * dpgh;
						in_bp &= ~31u;
					}
					translated = TranslateRectByPage(bp, dst->m_end_block, bw, psm, dst->m_valid, in_bp, dpsm, dbw, in, true);
				}
				else if (dbp == bp)
				{
					translated = rect;
				}
				else
				{
					const TranslationResult res =
						TranslateRectToTarget(TranslationKey{dpsm, dbp, dbw, rect, psm, bp, bw, whole});
					translated = res.valid ? res.rect : GSRect{};
				}

				if (!translated.IsEmpty())
					united = united.IsEmpty() ? translated : Union(united, translated);
				touched = true;
				all_clear = all_clear && rec.type == 3;

				if (dbp <= bp && rec_end >= end)
				{
					if (dbp == bp && dbw == bw && dpsm == psm)
					{
						dst->UpdateValidity(rect, true);
						if (rec_end == end)
							transfers->erase(transfers->begin() + static_cast<std::ptrdiff_t>(i));
					}
					break;
				}
				if (Intersect(united, whole) == whole)
					break;
			}

			r = touched && all_clear;
			const GSRect clamped = Intersect(united, whole);
			if (!clamped.IsEmpty())
				dst->AddDirtyRect(preserve_target ? whole : clamped, psm, bw, mask, req_linear);
		}
	}

	// --- Stage 2: older targets under this one ----------------------------------------------------------

	const uint32_t bw = tbw;
	const GSRect E = dst->m_valid.IsEmpty() ? GSRect{0, 0, valid_size.width, valid_size.height} : dst->m_valid;
	uint32_t t_end = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, E);
	if (t_end < bp)
		t_end += 0x4000;
	const bool copy_allowed = (preload || preserve_target) && !r;
	const int pgw = info.pageSize[0];
	const int pgh = info.pageSize[1];

	for (int type = 0; type < 2; type++)
	{
		FastList<Target*>& list = m_dst[type];
		for (auto it = list.begin(); it != list.end();)
		{
			Target* o = *it;
			++it;
			if (o == dst)
				continue;

			const uint32_t ob = o->m_TEX0.TBP0;
			const uint32_t obw = o->m_TEX0.TBW;
			const uint32_t opsm = o->m_TEX0.PSM;
			const GSLocalMemory::PSMInfo& oinfo = Info(opsm);
			const uint32_t ow = std::max<uint32_t>(obw, 1);
			const uint32_t o_end = UnwrappedEnd(o);
			const bool src_from_o = src && src->m_target && src->m_from_target == o;

			if (!depth_psm)
			{
				const bool overlaps = BlockRangeOverlapsRect(ob, o_end, bp, bw, psm, E);
				if (opsm == psm && overlaps && std::max<uint32_t>(bw, 1) != ow)
				{
					// Another width: keep the rows above the new target, or let an old one go.
					const uint32_t row_blocks = RowBlocks(ow, pgw);
					if (src && src->m_target_direct && src->m_from_target == o)
						continue;
					if (ob < bp && o_end <= t_end)
					{
						if (WholeRows(bp - ob, row_blocks))
						{
							o->m_valid = Intersect(o->m_valid,
								GSRect{0, 0, o->m_unscaled_size.width, static_cast<int>((bp - ob) / row_blocks) * pgh});
							if (o->m_valid.IsEmpty())
								drop(o);
							else
								o->m_end_block = GSLocalMemory::GetEndBlockAddress(ob, obw, opsm, o->m_valid);
						}
					}
					else if (!preserve_target && o->m_age >= 1)
					{
						drop(o);
					}
					continue;
				}

				if (opsm == psm && overlaps)
				{
					const uint32_t d = (bp > ob ? bp - ob : ob - bp) / 32;
					const uint32_t col = d % ow;
					const uint32_t rows = d / ow;
					if (!(col == 0 || col + static_cast<uint32_t>(draw_rect.Width() / pgw) <= ow || o->m_dirty.empty()))
					{
						drop(o);
						continue;
					}

					// The new target starts half-way down the old one: the old one keeps its upper half.
					if (bw != 0 && bw == obw && bp == ob + (o_end - ob + 1) / 2)
					{
						const int half = o->m_valid.bottom / 2;
						const GSRect U{o->m_valid.left, o->m_valid.top, o->m_valid.right, half};
						if (preserve_target && dst->m_scale == o->m_scale && dst->m_type == o->m_type &&
							!Contains(U, o->m_drawn_since_read))
						{
							GSRect L{U.left, U.top + half, U.right, U.bottom + half};
							L = Intersect(L, o->m_drawn_since_read);
							L = Intersect(L, GSRect{0, 0, dst->m_unscaled_size.width, half + dst->m_unscaled_size.height});
							const GSRect moved{L.left, L.top - half, L.right, L.bottom - half};
							const GSRect dirty = o->m_dirty.empty() ?
													 GSRect{} :
													 o->m_dirty.GetTotalRect(o->m_TEX0, o->m_unscaled_size.width,
														 o->m_unscaled_size.height);
							if (!o->m_dirty.empty() && Contains(dirty, L))
							{
								dst->AddDirtyRect(moved, psm, bw, GSUtil::GetChannelMask(psm), info.transferBpp >= 16);
							}
							else if (!L.IsEmpty())
							{
								o->Update(false);
								if (Contains(moved, dst->m_valid))
									dst->m_dirty.clear();
								else
									dst->Update(false);
								dst->m_valid_rgb = o->m_valid_rgb;
								dst->m_valid_alpha_low = o->m_valid_alpha_low;
								dst->m_valid_alpha_high = o->m_valid_alpha_high;
								dst->m_alpha_max = o->m_alpha_max;
								dst->m_alpha_min = o->m_alpha_min;
								dst->m_rt_alpha_scale = o->m_rt_alpha_scale;
								const float s = dst->m_scale;
								const GSRect scaled{static_cast<int>(L.left * s), static_cast<int>(L.top * s),
									static_cast<int>(L.right * s), static_cast<int>(L.bottom * s)};
								if (o->m_texture && dst->m_texture)
									g_render_device->CopyRect(o->m_texture, dst->m_texture, scaled, 0, 0);
							}
						}
						if (!IsZero(o->m_valid))
						{
							const GSRect v = o->m_valid;
							auto clamp = [&](GSRect& x) {
								x.left = std::clamp(x.left, v.left, std::max(v.left, v.right));
								x.right = std::clamp(x.right, v.left, std::max(v.left, v.right));
								x.top = std::clamp(x.top, v.top, std::max(v.top, half));
								x.bottom = std::clamp(x.bottom, v.top, std::max(v.top, half));
							};
							clamp(o->m_valid);
							clamp(o->m_drawn_since_read);
							o->m_end_block = GSLocalMemory::GetEndBlockAddress(ob, obw, opsm, o->m_valid);
						}
						return r;
					}

					// The old target lies inside the new one: copy it in and let it go.
					if (ob > bp && ob < t_end)
					{
						const uint32_t pages = std::min((t_end - ob) / 32, (o_end - ob + 1) / 32);
						if (pages == 0 || pages % ow != 0)
							continue;
						const int h = bw == obw ? o->m_valid.bottom : static_cast<int>(pages / ow) * oinfo.pageSize[1];
						const int y_off = static_cast<int>(rows) * oinfo.pageSize[1];
						const int x_off = static_cast<int>(col) * oinfo.pageSize[0];
						if (y_off + h > dst->m_unscaled_size.height &&
							!dst->ResizeTexture(dst->m_unscaled_size.width, y_off + h, true, false, GSRect{}, false))
						{
							Console::VerboseWarning("Failed to resize target on preload? Draw %lld",
								static_cast<long long>(GSState::s_n));
							continue;
						}

						const GSRect area = Intersect(GSRect{o->m_valid.left, y_off, o->m_valid.right, y_off + h}, draw_rect);
						if ((copy_allowed || area.IsEmpty()) && o->m_scale == dst->m_scale && o->m_texture && dst->m_texture)
						{
							const int dx = static_cast<int>(x_off * dst->m_scale);
							const int dy = static_cast<int>(y_off * dst->m_scale);
							int w = std::max(0, std::min(o->m_texture->GetWidth(), dst->m_texture->GetWidth()) - dx);
							int hh = static_cast<int>(h * o->m_scale);
							o->Update(false);
							dst->Update(false);
							dst->m_valid_rgb |= o->m_valid_rgb;
							dst->m_valid_alpha_low |= o->m_valid_alpha_low;
							dst->m_valid_alpha_high |= o->m_valid_alpha_high;
							const bool alpha = o->m_valid_alpha_high || o->m_valid_alpha_low;
							if (o->m_valid_rgb && alpha)
							{
								if (dx + w > dst->m_texture->GetWidth() || dy + hh > dst->m_texture->GetHeight())
								{
									w = std::min(w, dst->m_texture->GetWidth() - dx);
									hh = std::min(hh, dst->m_texture->GetHeight() - dy);
								}
								if (w > 0 && hh > 0)
									g_render_device->CopyRect(o->m_texture, dst->m_texture, GSRect{0, 0, w, hh},
										static_cast<uint32_t>(dx), static_cast<uint32_t>(dy));
							}
							else
							{
								const float sw = static_cast<float>(o->m_texture->GetWidth());
								const float sh = static_cast<float>(o->m_texture->GetHeight());
								g_render_device->ConvertStretchRectMasked(o->m_texture,
									GSRectF{0.0f, 0.0f, w / sw, hh / sh}, dst->m_texture,
									GSRectF{static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dx + w),
										static_cast<float>(dy + hh)},
									o->m_valid_rgb, o->m_valid_rgb, o->m_valid_rgb, alpha, 32, 32);
							}
						}

						if (src_from_o)
						{
							// The source now samples the new target, where o's texels lie shifted.
							if (src->m_texture && src->m_texture != o->m_texture && !src->m_shared_texture &&
								!src->m_from_hash_cache)
							{
								AddTargetMemory(-static_cast<int64_t>(TextureBytes(src->m_texture)));
								g_render_device->Recycle(src->m_texture);
							}
							src->m_from_target = dst;
							src->m_texture = dst->m_texture;
							src->m_shared_texture = true;
							src->m_target_direct = true;
							if (src->m_region.HasX())
								src->m_region.SetX(src->m_region.GetMinX() + x_off, src->m_region.GetMaxX() + x_off);
							if (src->m_region.HasY())
								src->m_region.SetY(src->m_region.GetMinY() + y_off, src->m_region.GetMaxY() + y_off);
						}
						drop(o);
					}
					continue;
				}

				// Another format, or no overlap. The draw's own target of the other type is neither
				// deleted nor moved: at most its valid area shrinks to the rows above the new target.
				if (ob == bp && o->m_end_block <= t_end && !src_from_o)
				{
					drop(o);
					continue;
				}
				if (!overlaps)
					continue;
				const uint32_t row_blocks = RowBlocks(ow, oinfo.pageSize[0]);
				const GSRect v = o->m_valid;
				if (ob < bp)
				{
					if (!WholeRows(bp - ob, row_blocks))
						continue;
					const int n = static_cast<int>((bp - ob) / row_blocks) * oinfo.pageSize[1];
					o->m_valid = GSRect{std::min(v.left, v.right), std::min(v.top, n), v.right,
						std::min(n, std::max(v.top, v.bottom))};
					SettleValid(o);
					continue;
				}
				if (o == held || !WholeRows(t_end - ob, row_blocks))
					continue;
				// The old target loses the rows the new one covers: its texture moves up by them. The
				// new texture is made first; without it the old target cannot hold its new address.
				const int n = static_cast<int>((t_end - ob) / row_blocks) * oinfo.pageSize[1];
				GSTexture* old = o->m_texture;
				GSTexture* fresh = old ? g_render_device
											 ->CreateTextureLikeWithSize(old,
												 static_cast<int>(o->m_unscaled_size.width * o->m_scale),
												 static_cast<int>(o->m_unscaled_size.height * o->m_scale), true, true)
											 .release() :
										 nullptr;
				if (!fresh)
				{
					drop(o);
					continue;
				}
				o->m_valid = GSRect{std::min(v.left, v.right), std::min(v.top, v.bottom - n), v.right,
					std::min(v.bottom - n, std::max(v.top, v.bottom))};
				o->m_TEX0.TBP0 = t_end % 0x4000;
				const float s = o->m_scale;
				g_render_device->CopyRect(old, fresh,
					GSRect{0, static_cast<int>(n * s), static_cast<int>(o->m_unscaled_size.width * s),
						static_cast<int>(o->m_unscaled_size.height * s)},
					0, 0);
				AddTargetMemory(static_cast<int64_t>(TextureBytes(fresh)));
				o->m_texture = fresh;
				if (src_from_o && src->m_texture == old)
				{
					// The source keeps sampling the texels it was made from.
					src->m_target_direct = false;
					src->m_shared_texture = false;
				}
				else
				{
					AddTargetMemory(-static_cast<int64_t>(TextureBytes(old)));
					g_render_device->Recycle(old);
				}
				continue;
			}

			// --- A depth target ---
			GSRect er = E;
			uint32_t e_start = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, er);
			uint32_t e_end = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, er);
			if (o_end > 0x4000 && e_end < ob)
			{
				e_start += 0x4000;
				e_end += 0x4000;
			}
			if (!(ob <= e_end && o_end >= e_start) || !GSUtil::HasSharedBits(psm, opsm))
				continue;

			if (ob < bp && obw == bw && ((bp - ob) / 32) % ow + static_cast<uint32_t>(E.right / 64) <= bw)
			{
				const uint32_t rows = ((bp - ob) / 32) / ow;
				if (options.UserHacks_TextureInsideRt != 0 && info.bpp == oinfo.bpp && !dst->m_valid.IsEmpty() &&
					PixelBlock(bp, bw, psm, dst->m_valid.left, dst->m_valid.top) >= ob &&
					PixelBlock(bp, bw, psm, dst->m_valid.right - 1, dst->m_valid.bottom - 1) <= o_end)
				{
					// The new target is the lower part of the old one: it takes the old one's place.
					dst->m_TEX0.TBP0 = ob;
					dst->m_valid = o->m_valid;
					dst->m_drawn_since_read = o->m_drawn_since_read;
					dst->m_end_block = o->m_end_block;
					dst->m_valid_rgb = true;
					o->m_valid_rgb = false;
					o->m_was_dst_matched = true;
					if (dst->ResizeTexture(o->m_unscaled_size.width, o->m_unscaled_size.height, true, false, GSRect{},
							false) &&
						o->m_texture && dst->m_texture)
					{
						const int trbpp = info.transferBpp;
						g_render_device->ConvertStretchRect(o->m_texture, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, dst->m_texture,
							GSRectF{0.0f, 0.0f, o->m_unscaled_size.width * dst->m_scale,
								o->m_unscaled_size.height * dst->m_scale},
							false, trbpp == 16 ? 16 : 32, trbpp);
					}
					break;
				}
				o->m_valid.bottom = std::min(o->m_valid.bottom, static_cast<int>(rows) * oinfo.pageSize[1]);
				SettleValid(o);
				continue;
			}

			if (ob > bp && ((ob - bp) / 32) % ow == 0)
			{
				if (GSUtil::GetChannelMask(psm) == 7 && (o->m_valid_alpha_high || o->m_valid_alpha_low))
				{
					if (info.isDepth == oinfo.isDepth)
						o->m_valid_rgb = false;
					continue;
				}
				const GSRect reach_rect{E.left, E.top, E.right, E.bottom / pgh * pgh};
				const int reach =
					static_cast<int>(GSLocalMemory::GetEndBlockAddress(bp, bw, psm, reach_rect)) - static_cast<int>(ob) + 1;
				if (reach < 16 || o == held)
					continue;
				// The rows of o that the new target's pages reach into. An old target that met E only
				// through the wrap at the end of memory lies above E's end: none.
				const int n = t_end + 31 >= ob ? static_cast<int>(((t_end + 31 - ob) / 32) / ow) * oinfo.pageSize[1] : 0;

				if (n < o->m_unscaled_size.height)
				{
					// The old target loses its top n rows. The new texture is made first: without it
					// the old target cannot hold its new address and goes.
					const GSRect v = o->m_valid;
					const uint32_t new_bp =
						GSLocalMemory::GetStartBlockAddress(ob, obw, opsm, GSRect{0, n, v.right, v.bottom});
					const GSRect new_valid{v.left, v.top, v.right, v.bottom - n};
					if (!new_valid.IsEmpty())
					{
						GSTexture* old = o->m_texture;
						GSTexture* fresh = old ? g_render_device->CreateTextureLike(old, true, true).release() : nullptr;
						if (fresh)
						{
							o->m_TEX0.TBP0 = new_bp;
							o->m_valid = new_valid;
							SettleValid(o);
							g_render_device->CopyRect(old, fresh,
								GSRect{0, static_cast<int>(n * o->m_scale), old->GetWidth(), old->GetHeight()}, 0, 0);
							AddTargetMemory(static_cast<int64_t>(TextureBytes(fresh)));
							o->m_texture = fresh;
							if (src_from_o && src->m_texture == old)
							{
								src->m_target_direct = false;
								src->m_shared_texture = false;
							}
							else
							{
								AddTargetMemory(-static_cast<int64_t>(TextureBytes(old)));
								g_render_device->Recycle(old);
							}
							continue;
						}
					}
				}
				drop(o);
			}
		}
	}
	return r;
}
