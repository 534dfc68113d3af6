// The hardware draw just before drawing: targets grow to the size the draw needs, rows a growth
// exposes are marked for loading, the areas the draw makes valid and drawn are recorded, an older
// target's contents fill the grown part, a source that aliases the colour target at another pixel
// size gets its own texture, clears are done on the targets, and targets are brought up to date
// from local memory where the draw reads them.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <cmath>

namespace
{
// The mask keeps the index between 0 and 63, so a format value with higher bits set still picks
// one of the first 64 rows.
const GSLocalMemory::PSMInfo& GrowthPSMRow(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63];
}

// An older target of `type` with t's width and format that starts in the blocks t grew over.
GSTextureCache::Target* FindTargetInGrownPart(const GSTextureCache& tc, GSTextureCache::Target* t, int type,
	uint32_t old_end)
{
	const uint32_t base = t->m_TEX0.TBP0;
	// Block addresses wrap at 0x4000, so one below the target's own base is taken to lie past the
	// wrap. With a base of 0x3F00, block 0x0100 becomes 0x4100 and compares as later than the
	// base, as it should.
	auto unwrap = [base](uint32_t b) { return b < base ? b + 0x4000 : b; };
	const uint32_t lo = unwrap(old_end);
	const uint32_t hi = unwrap(t->m_end_block);
	for (GSTextureCache::Target* o : tc.GetTargets(type))
	{
		// The caller copies pixels straight from the result into t, so width and format must match
		// and a texture must exist.
		if (o == t || o->m_TEX0.TBW != t->m_TEX0.TBW || o->m_TEX0.PSM != t->m_TEX0.PSM || !o->m_texture ||
			!GSUtil::HasSharedBits(o->m_TEX0.PSM, t->m_TEX0.PSM))
		{
			continue;
		}
		const uint32_t ob = unwrap(o->m_TEX0.TBP0);
		// The old end block is excluded and the new one included: a target that starts exactly at
		// old_end was not newly reached by the growth. The first match in list order is returned.
		if (ob > lo && ob <= hi)
			return o;
	}
	return nullptr;
}
} // namespace

// Works in three steps whose order matters: both targets are resized and their areas recorded,
// then clears are tried, then Update runs. Rows marked dirty during the resize are still waiting
// when Update is reached, and the clears use the keep flags the resize step may have raised.
void GSRendererHW::DrawTargetGrowth(DrawWork& w, LookupWork& l)
{
	const KorvuConfig::GSOptions& options = GetOptions();
	WorkingRegs& R = m_working_regs;
	GSTextureCache::Source* src = l.src;
	GSTextureCache::Target* rt = l.rt;
	GSTextureCache::Target* ds = l.ds;
	const bool shuffle_kind = m_shuffle_kind != 0;
	const uint32_t fbmsk = static_cast<uint32_t>(R.FRAME.FBMSK);
	const int32_t display_height = m_pcrtc.GetResolution(options).height;

	if (R.TEST.DATE && R.TEST.DATM)
	{
		// Only the sizes follow: this draw records no valid area.
		const int32_t width = std::max(rt ? rt->m_unscaled_size.width : 0, ds ? ds->m_unscaled_size.width : 0);
		// Both targets take the larger of each dimension, so they end up equal in size: 640x448
		// and 512x512 both become 640x512.
		const int32_t height = std::max(rt ? rt->m_unscaled_size.height : 0, ds ? ds->m_unscaled_size.height : 0);
		if (rt)
			rt->ResizeTexture(width, height, true, false, GSRect{}, false);
		if (ds)
			ds->ResizeTexture(width, height, true, false, GSRect{}, false);
	}
	else
	{
		// This is a copy that the shuffle cases below may shrink. m_draw_rect itself stays as it
		// is and is still used for the clear, depth and dirty tests.
		GSRect rect = m_draw_rect;
		int32_t W = l.target_size.width;
		int32_t H = l.target_size.height;
		const GSTextureCache::Target* sized = rt ? rt : ds;
		if (!src || !shuffle_kind || m_shuffle_flag)
		{
			const int32_t T = sized ? static_cast<int32_t>(sized->m_TEX0.TBW) : 0;
			if (shuffle_kind && T >= 2 && rect.right > T * 64)
			{
				// A shuffle rectangle wider than the buffer is folded into more rows of the
				// buffer's width. With a buffer 10 units (640 pixels) wide, a draw of 1280x224
				// becomes 640x448. The height must be computed first, since it uses the unfolded
				// right edge.
				rect.bottom = static_cast<int32_t>(static_cast<float>(rect.right) / static_cast<float>(T * 64) *
												   static_cast<float>(rect.bottom));
				rect.right = T * 64;
			}
		}
		else
		{
			// A 16-bit shuffle over a 32-bit picture covers half of it.
			const GSRect sv = src->m_from_target ? src->m_from_target->m_valid : src->m_valid_rect;
			const int32_t vx = sv.right;
			const int32_t vy = sv.bottom;
			const bool wide = rt && rt->m_TEX0.TBW == R.FRAME.FBW;
			if ((vx < W && W == static_cast<int32_t>(m_vt.m_max.p[0])) ||
				(vy < H && H == static_cast<int32_t>(m_vt.m_max.p[1])))
			{
				// The size and the rectangle are halved by separate tests. With a valid source
				// area of 640x224 and a draw of 640x448, H drops to 224 here, and as the source
				// reaches the right edge the rectangle's rows are halved as well. If the source
				// covers neither edge of the rectangle, its own valid area is used instead.
				if (vy < H || wide)
					H /= 2;
				else
					W /= 2;
				if (vx >= rect.right || wide)
				{
					rect.top /= 2;
					rect.bottom /= 2;
				}
				else if (vy >= rect.bottom)
				{
					rect.left /= 2;
					rect.right /= 2;
				}
				else
				{
					rect = sv;
				}
			}
		}

		GSSize depth_size{};
		if (ds)
		{
			GSTexture* tmp = m_texture_cache->GetTemporaryZ();
			// The temporary depth texture is measured in scaled pixels, so it is divided by the
			// scale before it can be compared with the unscaled sizes.
			depth_size = (m_temp_z_active && tmp) ?
							 GSSize{static_cast<int32_t>(static_cast<float>(tmp->GetWidth()) / ds->m_scale),
								 static_cast<int32_t>(static_cast<float>(tmp->GetHeight()) / ds->m_scale)} :
							 ds->m_unscaled_size;
		}
		const GSSize colour_size = rt ? rt->m_unscaled_size : GSSize{};
		// One size serves both targets and neither dimension shrinks below what a target already
		// has, up to the limit of 2048. Depth at 640x224, colour at 640x448 and a draw of 512x512
		// give 640x512.
		const int32_t new_w = std::min(std::max({depth_size.width, colour_size.width, W}), 2048);
		const int32_t new_h = std::min(std::max({depth_size.height, colour_size.height, H}), 2048);

		bool row_clear = false;
		if (w.clear_class != 0 && GSLocalMemory::IsPageAligned(R.FRAME.PSM, m_draw_rect) && m_draw_rect.left == 0 &&
			m_draw_rect.top == 0 && !w.keep_colour && !NextDrawIsNextPage())
		{
			// FBW counts units of 64 pixels, so the clear must span the whole buffer width: for
			// FBW 10 the right edge has to be exactly 640.
			row_clear = static_cast<int32_t>(R.FRAME.FBW) * 64 == m_draw_rect.right;
		}

		auto clamp_areas = [&](GSTextureCache::Target* t, int32_t pgh) {
			// One page height of slack is allowed: a clear of 448 rows with 32-row pages reaches
			// 480, so a valid area up to 480 rows high is cut down to the clear. Otherwise the
			// areas are only held within the texture.
			if (row_clear && (m_draw_rect.bottom + pgh - m_draw_rect.top) >= t->m_valid.Height())
			{
				t->LimitToRect(m_draw_rect);
				t->LimitDrawnToRect(m_draw_rect);
			}
			else
			{
				const GSRect all{0, 0, t->m_unscaled_size.width, t->m_unscaled_size.height};
				t->LimitToRect(all);
				t->LimitDrawnToRect(all);
			}
		};

		if (rt)
		{
			// Must be worked out before ResizeTexture, because it compares the old size with the
			// new one. With the texture-inside-target option growth in either direction counts,
			// otherwise only growth in width.
			const bool refresh = options.UserHacks_TextureInsideRt ?
									 !(rt->m_unscaled_size.width >= new_w && rt->m_unscaled_size.height >= new_h) :
									 rt->m_unscaled_size.width < new_w;
			const uint32_t old_end = rt->m_end_block;
			const int32_t old_height = rt->m_unscaled_size.height;
			const int32_t old_tex_height = rt->m_texture ? rt->m_texture->GetHeight() : 0;
			rt->ResizeTexture(new_w, new_h, true, false, GSRect{}, false);

			if (!shuffle_kind && !m_cs_running)
			{
				if (!rt->m_drawn_since_read.IsEmpty() && !rt->m_dirty.empty() && old_height < new_h &&
					(w.keep_any || w.keep_alpha))
				{
					// The rows the growth exposes come from local memory.
					const uint32_t channels = (w.keep_any ? 7u : 0u) + (w.keep_alpha ? 8u : 0u);
					// Mask 7 stands for the three colour channels and 8 for alpha, so keeping both
					// gives 15. If the valid area ends at row 448 and the target grows to 512,
					// rows 448 to 511 are marked.
					rt->AddDirtyRect(GSRect{rt->m_valid.left, rt->m_valid.bottom, rt->m_valid.right, new_h},
						rt->m_TEX0.PSM, rt->m_TEX0.TBW, channels, false);
					m_texture_cache->GetTargetHeight(rt->m_TEX0.TBP0, rt->m_TEX0.TBW, rt->m_TEX0.PSM, 0, new_h, true);
				}
				clamp_areas(rt, PageHeight(R.FRAME.PSM));
			}

			const bool plain = w.clear_class == 0 && !shuffle_kind && !m_cs_running;
			// Besides ordinary draws, this accepts clears whose lowest alpha is above zero and
			// shuffles that read something other than the target being drawn.
			const bool sure = plain || (w.clear_class != 0 && m_vt.m_min.c[3] > 0) ||
							  (src && shuffle_kind && src->m_from_target != rt);
			GSRect r = rect;
			if (sure && !plain)
			{
				if (src && src->m_from_target)
					r = Intersect(r, src->m_from_target->m_valid);
				r = Intersect(r, GSRect{0, 0, new_w, new_h});
			}
			bool full;
			// If the mask blocks every bit the format stores, the draw changes no colour, so the
			// area is not reported as full.
			if ((~fbmsk & w.pixel_mask) == 0)
			{
				full = false;
			}
			else
			{
				const bool in_display = 2 * display_height >= m_draw_rect.bottom && !shuffle_kind;
				const GIFRegTEST& TEST = R.TEST;
				if (TEST.ATE && TEST.ATST == ATST_NEVER)
				{
					// With ATST_NEVER each pixel fails the alpha test, so AFAIL decides alone.
					// AFAIL_KEEP writes nothing and AFAIL_ZB_ONLY writes depth only, so neither
					// touches colour.
					if (TEST.AFAIL == AFAIL_KEEP || TEST.AFAIL == AFAIL_ZB_ONLY)
						full = false;
					else
						full = sure ? true : in_display;
				}
				else
				{
					full = sure ? true : in_display;
				}
			}
			// The intersections above can leave nothing, for example when the source's valid area
			// lies outside the draw.
			if (!r.IsEmpty())
			{
				rt->UpdateValidity(r, full);
				rt->UpdateDrawn(r, full);
			}
			if (refresh)
				m_texture_cache->RefreshSourcesInTarget(rt);

			const int32_t new_tex_height = rt->m_texture ? rt->m_texture->GetHeight() : 0;
			if (!rt->m_valid.IsEmpty() && old_tex_height < new_tex_height && rt->m_end_block != old_end)
			{
				if (GSTextureCache::Target* older = FindTargetInGrownPart(*m_texture_cache, rt, 0, old_end))
				{
					// Sizes here are texture pixels, not unscaled ones. If the texture grew from
					// 448 to 512 rows, at most 64 rows are copied and they land at row 448, so the
					// existing picture is not overwritten.
					const GSRect copy{0, 0, std::min(older->m_texture->GetWidth(), rt->m_texture->GetWidth()),
						std::min(older->m_texture->GetHeight(), new_tex_height - old_tex_height)};
					g_render_device->CopyRect(older->m_texture, rt->m_texture, copy, 0,
						static_cast<uint32_t>(old_tex_height));
					// Tells TryClearTargets further down that the target now holds contents to
					// preserve.
					w.keep_any = true;
					l.overlapped_rt = older;
				}
			}
		}

		if (ds)
		{
			const uint32_t old_end = ds->m_end_block;
			const int32_t old_tex_height = ds->m_texture ? ds->m_texture->GetHeight() : 0;
			ds->ResizeTexture(new_w, new_h, true, false, GSRect{}, false);
			if (m_temp_z_active)
			{
				ResizeTemporaryDepth(static_cast<int>(static_cast<float>(new_w) * ds->m_scale),
					static_cast<int>(static_cast<float>(new_h) * ds->m_scale));
			}
			if (!shuffle_kind && !m_cs_running)
				clamp_areas(ds, PageHeight(R.ZBUF.PSM));

			GSRect r = m_draw_rect;
			if (m_temp_z_active && rt)
			{
				// The temporary depth texture is addressed relative to the colour target, so the
				// rectangle is moved into the real depth target's coordinates. A depth offset of
				// 64 rows against a colour offset of 0 moves it down by 64.
				const auto d_off = TemporaryDepthOffset(ds, R.ZBUF.ZBP * 32, R.ZBUF.PSM);
				const auto c_off = TemporaryDepthOffset(rt, R.FRAME.FBP * 32, R.FRAME.PSM);
				const int32_t dx = d_off[0] - c_off[0];
				const int32_t dy = d_off[1] - c_off[1];
				r = GSRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
			}
			const bool plain = w.clear_class == 0 && !shuffle_kind && !m_cs_running;
			const bool clear_candidate = w.clear_class != 0 && m_vt.m_min.p[2] > 0.0f;
			bool full;
			// With ZMSK set no depth is written, so the area cannot count as full. A clear only
			// qualifies if its lowest depth is above zero.
			if (R.ZBUF.ZMSK || (!plain && !clear_candidate))
				full = false;
			else if (plain)
				full = true;
			else
				full = 2 * display_height >= r.bottom && (!m_temp_z_active || !shuffle_kind);
			if (!r.IsEmpty())
			{
				ds->UpdateValidity(r, full);
				ds->UpdateDrawn(r, full);
			}

			const int32_t new_tex_height = ds->m_texture ? ds->m_texture->GetHeight() : 0;
			if (!ds->m_valid.IsEmpty() && old_tex_height < new_tex_height && ds->m_end_block != old_end)
			{
				if (GSTextureCache::Target* older = FindTargetInGrownPart(*m_texture_cache, ds, 1, old_end))
				{
					const GSRect copy{0, 0, std::min(older->m_texture->GetWidth(), ds->m_texture->GetWidth()),
						std::min(older->m_texture->GetHeight(), new_tex_height - old_tex_height)};
					g_render_device->CopyRect(older->m_texture, ds->m_texture, copy, 0,
						static_cast<uint32_t>(old_tex_height));
					l.overlapped_ds = older;
				}
			}
		}

		// A source that reads the colour target at another pixel size gets a texture of its own.
		if (!shuffle_kind && src && rt && !m_cs_running && src->m_from_target == rt && src->m_shared_texture &&
			rt->m_texture == src->m_texture &&
			GrowthPSMRow(src->m_from_target_TEX0.PSM).bpp != GrowthPSMRow(src->m_TEX0.PSM).bpp)
		{
			const GSSize region = src->m_region.GetSize(rt->m_unscaled_size.width, rt->m_unscaled_size.height);
			const bool rt32 = GrowthPSMRow(rt->m_TEX0.PSM).bpp == 32;
			// The same memory holds twice as many 16-bit pixels as 32-bit ones. A 32-bit target of
			// 448 rows becomes 896 rows, and a 16-bit one becomes 224.
			const int32_t height = rt32 ? rt->m_unscaled_size.height * 2 : rt->m_unscaled_size.height / 2;
			const bool src_keeps = GrowthPSMRow(R.TEX0.PSM).bpp >= 16;
			GSTexture* old_tex = rt->m_texture;
			if (rt->ResizeTexture(region.width, std::max(height, 1), true, false, GSRect{}, src_keeps))
			{
				if (src_keeps)
				{
					// The old texture changes owner from target to source. Its bytes move between
					// the two memory totals, and clearing the shared flag records that the source
					// no longer borrows the target's texture.
					const int64_t bytes = static_cast<int64_t>(GSTextureCache::TextureBytes(old_tex));
					m_texture_cache->AddTargetMemory(-bytes);
					m_texture_cache->AddSourceMemory(bytes);
					src->m_texture = old_tex;
					src->m_shared_texture = false;
					src->m_unscaled_size = rt->m_unscaled_size;
					src->m_TEX0.PSM = R.TEX0.PSM;
				}
				else
				{
					// The old texture went back to the pool: the source samples the new one.
					src->m_texture = rt->m_texture;
				}
			}
		}
	}

	// The depth buffer an upscaler reads follows the colour buffer it belongs to.
	if (options.QelUpscaler == 2 && rt && ds)
		TrackUpscalerDepth(rt, ds);

	// Clears done on the targets themselves.
	if (w.clear_class != 0 && !options.UserHacks_Disable_Safe_Features)
		l.cleared = TryClearTargets(rt, ds, w.keep_any, w.keep_depth);

	// Updates from local memory where the draw reads the targets.
	if (rt)
	{
		bool alpha_needed;
		if (shuffle_kind)
		{
			alpha_needed = true;
		}
		else if (fbmsk >= 0x1000000u)
		{
			// Reached only when the mask covers at least one alpha bit. With all format bits
			// present, FBMSK 0xFF000000 leaves no alpha bit writable and gives false, while
			// 0x80000000 leaves 0x7F000000 and gives true.
			alpha_needed = (~fbmsk & w.pixel_mask & 0xFF000000u) != 0;
		}
		else
		{
			// The alpha range is computed on demand, so it has to be valid before max is read. FBA
			// forces the top alpha bit on, which is why it counts like a high maximum.
			if (!m_vt.m_alpha.valid)
				CalcAlphaMinMax(0, 255);
			alpha_needed = m_context->FBA.FBA || m_vt.m_alpha.max >= 129;
		}
		const GSRect dirty = rt->m_dirty.GetTotalRect(rt->m_TEX0, rt->m_unscaled_size.width, rt->m_unscaled_size.height);
		// If the target was last drawn by an earlier draw and its dirty area misses this one, the
		// load is put off: the pending count is reset and the dirty list is left for a later draw.
		if (rt->m_last_draw < static_cast<uint64_t>(s_n) && !shuffle_kind && !m_cs_running &&
			!Intersects(dirty, m_draw_rect))
		{
			rt->m_pending_updates = 0;
		}
		else
		{
			rt->Update(alpha_needed);
		}
	}
	if (ds)
	{
		const GSRect dirty = ds->m_dirty.GetTotalRect(ds->m_TEX0, ds->m_unscaled_size.width, ds->m_unscaled_size.height);
		if (ds->m_last_draw < static_cast<uint64_t>(s_n) && !shuffle_kind && !m_cs_running &&
			!Intersects(dirty, m_draw_rect))
		{
			ds->m_pending_updates = 0;
		}
		else
		{
			ds->Update(false);
		}
	}
	// Has to come last, since the resizing and updating above can give the target another texture
	// and leave the source with an old pointer.
	if (src && src->m_follow_target_texture && src->m_from_target)
		src->m_texture = src->m_from_target->m_texture;
}
