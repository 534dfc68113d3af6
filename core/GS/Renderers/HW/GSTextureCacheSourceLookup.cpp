// The texture cache's source lookup: a live source from the page lists, a target holding the texels,
// or a new source from local memory.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSState.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	// PSM is a six-bit field, so the mask keeps the index within 0 to 63.
	const GSLocalMemory::PSMInfo& Info(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }


	// The packed conversion that copies a target texture of this format into a colour source.
	uint32_t CopyShader(GSTexture::Format format)
	{
		switch (format)
		{
			case GSTexture::Format::Color:
				// CreateSource takes this result as a sign that the target's texture can be shared
				// with no copy at all.
				return 0xF00 | static_cast<uint32_t>(ShaderConvert::COPY);
			case GSTexture::Format::DepthStencil:
			case GSTexture::Format::DepthColor:
				// A depth value has to be repacked into colour channels, so both depth formats
				// lead to a real copy in CreateSource.
				return 0xF00 | static_cast<uint32_t>(ShaderConvert::DEPTH32_TO_RGBA8);
			default:
				// No conversion exists for the format; CreateSource compares against this value
				// and then skips the copy.
				return 0xFFF;
		}
	}

	// The alpha range a source made from `dst` can hold.
	void SetAlphaFromTarget(GSTextureCache::Source* s, const GSTextureCache::Target* dst, const GIFRegTEXA& TEXA)
	{
		s->m_valid_alpha_minmax = true;
		// Texels of a 24-bit format carry no alpha of their own. TA0 supplies it, and with AEM set
		// a black texel gets zero, so the range then starts at 0.
		if ((s->m_TEX0.PSM & 0xF) == 1)
		{
			s->m_alpha_minmax = {static_cast<uint8_t>(TEXA.AEM ? 0 : TEXA.TA0), static_cast<uint8_t>(TEXA.TA0)};
			return;
		}
		uint8_t mn = static_cast<uint8_t>(dst->m_alpha_min), mx = static_cast<uint8_t>(dst->m_alpha_max);
		if (!dst->m_32_bits_fmt)
		{
			// A 16-bit target keeps one alpha bit, seen here as the top bit of the recorded range.
			// If it differs between minimum and maximum, both TA0 and TA1 can occur: a recorded 0
			// to 0x80 with TA0 = 0x20 and TA1 = 0x60 becomes 0x20 to 0x60.
			if ((mn & 0x80) != (mx & 0x80))
			{
				mn = static_cast<uint8_t>(std::min(TEXA.TA0, TEXA.TA1));
				mx = static_cast<uint8_t>(std::max(TEXA.TA0, TEXA.TA1));
			}
			else
			{
				// The alpha bit is the same across the target, so a single replacement value
				// covers all texels.
				mn = mx = static_cast<uint8_t>((mx & 0x80) ? TEXA.TA1 : TEXA.TA0);
			}
			// With AEM a black texel whose alpha bit is clear reads as zero, whatever TA0 holds.
			if (TEXA.AEM)
				mn = 0;
		}
		s->m_alpha_minmax = {mn, mx};
	}
} // namespace

// The three steps run from cheapest to dearest, and the first hit returns. Reused and merged
// sources go through finish, new ones are updated at the end, and a result from
// SearchTargetsForSource is handed back as it comes. Callers must handle null, which means an
// oversized texture or a failed CreateSource.
GSTextureCache::Source* GSTextureCache::LookupSource(bool is_color, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const GIFRegCLAMP& CLAMP, const GSRect& r, const std::array<int32_t, 2>* lod, bool possible_shuffle, bool linear,
	const GIFRegFRAME* FRAME, bool req_color, bool req_alpha)
{
	const GSLocalMemory::PSMInfo& info = Info(TEX0.PSM);
	const auto& options = g_render_device->GetOptions();
	const uint16_t pal = info.paletteSize;
	const uint32_t* clut = m_mem ? m_mem->GetPalette32() : nullptr;
	// The palette converted on the GPU from a render target, when the CLUT lives there.
	GSTexture* const gpu_clut = (pal > 0 && m_mem) ? m_mem->GetClut().GetGPUTexture() : nullptr;
	SourceRegion region = SourceRegion::Create(TEX0, CLAMP);
	// True when the clamp region reaches past the power-of-two size in TEX0. A cached source
	// without a region then can't be assumed to cover the texels, so the region test below runs
	// for it too.
	const bool beyond = region.GetMaxX() > (1 << TEX0.TW) || region.GetMaxY() > (1 << TEX0.TH);
	const std::array<int32_t, 2> lod_value = lod ? *lod : std::array<int32_t, 2>{0, 0};

	// A size exponent of 10 means 1024 texels; a larger axis is accepted only when a region limits
	// it.
	if ((!region.HasX() && TEX0.TW > 10) || (!region.HasY() && TEX0.TH > 10))
		return nullptr;
	if (TEX0.TBW > 32 && !GSUtil::IsKnownPSM(TEX0.PSM))
		return CreateSource(TEX0, TEXA, CLAMP, nullptr, 0, 0, nullptr, nullptr, nullptr, SourceRegion{}, true);

	// Finishing a found source: its palette and its texels for this draw.
	auto finish = [&](Source* s, const GSRect& rect) -> Source* {
		// The target may have been drawn to since the source was made, so the alpha range is
		// worked out again from its present state. The scale follows as well when the source reads
		// the target's own texture.
		if (!s->m_palette && s->m_target && s->m_from_target)
		{
			SetAlphaFromTarget(s, s->m_from_target, TEXA);
			if (s->m_target_direct)
				s->m_scale = s->m_from_target->m_scale;
		}
		if (s->m_from_target && s->m_target_direct)
		{
			Target* t = s->m_from_target;
			// A source that shares the target's texture sees local memory writes only once the
			// target has taken them in. Update is called just when the pending area touches what
			// the draw reads, which spares needless uploads.
			const GSRect dirty = t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);
			const GSRect want{region.HasX() ? region.GetMinX() : 0, region.HasY() ? region.GetMinY() : 0, r.right, r.bottom};
			if (Intersects(dirty, want))
				t->Update(false);
		}
		if (gpu_clut)
		{
			// The converted palette is a texture whose colours are not known here, so the CPU
			// palette object is dropped and the alpha range is widened to 0 to 255 and marked as
			// not valid.
			s->m_palette_obj.reset();
			s->m_palette = gpu_clut;
			s->m_valid_alpha_minmax = false;
			s->m_alpha_minmax = {0, 255};
		}
		else if (pal > 0 && s->m_palette)
		{
			// The palette texture can be swapped without touching the indices, so a source with a
			// stale CLUT is still reusable. The comparison covers four bytes a colour: 64 bytes
			// for 16 entries, 1024 for 256.
			const auto& p = s->m_palette_obj;
			if (!p || p->GetNumColors() != pal || std::memcmp(p->GetClut(), clut, pal * 4u) != 0)
				AttachPaletteToSource(s, pal, true, true);
		}
		s->Update(rect, 0);
		return s;
	};

	// 1. Live sources: the region's page first, then the base's.
	uint32_t pages[2];
	int page_count = 0;
	// TBP0 counts blocks, 32 to a page, and memory has 512 pages. TBP0 = 0x2A20 gives page 337.
	const uint32_t base_page = (TEX0.TBP0 >> 5) & 511;
	if (region.GetMinX() != 0 || region.GetMinY() != 0)
	{
		// A region that starts away from the origin can have its first texel on another page than
		// TBP0, so that page's list is searched too. Negative minimums are raised to 0 before the
		// address is computed.
		const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
		const uint32_t p = (off.BlockNumber(std::max(region.GetMinX(), 0), std::max(region.GetMinY(), 0)) >> 5) & 511;
		// The same list is not walked twice when both addresses fall on one page.
		if (p != base_page)
			pages[page_count++] = p;
	}
	pages[page_count++] = base_page;

	for (int i = 0; i < page_count; i++)
	{
		FastList<Source*>& list = m_src.m_map[pages[i]];
		for (auto it = list.begin(); it != list.end(); ++it)
		{
			Source* s = *it;
			// The low 34 bits of TEX0 are TBP0, TBW, PSM, TW and TH. The texture function and CLUT
			// fields above them are left out, since palettes are compared by content instead.
			if (((s->m_TEX0.U64 ^ TEX0.U64) & 0x3FFFFFFFFull) != 0)
				continue;
			// A source made from a target is accepted on those 34 bits alone. The TEXA, palette,
			// region and mipmap tests below apply to sources read from local memory.
			if (!s->m_target)
			{
				if (pal == 0)
				{
					// TEXA supplies the alpha of formats that don't store a full one, so texels
					// converted under another TEXA value can't be reused.
					if (info.formatClass != 0 && s->m_TEXA.U64 != TEXA.U64)
						continue;
				}
				else if (gpu_clut)
				{
					// Only a source that still holds indices can be drawn with a palette that
					// lives on the GPU; one with its colours already expanded is passed over.
					if (!s->m_palette)
						continue;
				}
				else if (!s->m_palette)
				{
					// Without a palette texture the colours are already in the texels, so the CLUT
					// they were expanded from must equal the current one. A source with a palette
					// texture skips this test because finish can attach another palette.
					const auto& p = s->m_palette_obj;
					if (!p || p->GetNumColors() != pal || std::memcmp(p->GetClut(), clut, pal * 4u) != 0)
						continue;
				}
				if (s->m_region.bits != 0 || beyond)
				{
					bool pass = false;
					// With clamping on both axes, a source that starts at the origin serves a draw
					// that stays inside its extent, even if the regions differ. A source limited
					// to 256 texels across serves a read ending at 200 but not one ending at 300.
					// In other cases the regions must be identical.
					if (CLAMP.WMS == 1 && CLAMP.WMT == 1 && s->m_region.GetMinX() == 0 && s->m_region.GetMinY() == 0)
					{
						const int32_t mu = std::max(0, s->m_region.HasX() ? s->m_region.GetMaxX() : (1 << s->m_TEX0.TW));
						const int32_t mv = std::max(0, s->m_region.HasY() ? s->m_region.GetMaxY() : (1 << s->m_TEX0.TH));
						pass = r.right <= mu && r.bottom <= mv;
					}
					else
						pass = s->m_region.bits == region.bits;
					if (!pass)
						continue;
				}
				// The mipmap range decides which levels the texture was made with, so it has to
				// match exactly.
				if (s->m_lod != lod_value)
					continue;
			}

			// Recently used sources are found sooner next time. Reordering during the walk is
			// harmless because both paths below leave the loop.
			list.MoveFront(it.Index());
			if (s->m_from_target && options.UserHacks_TextureInsideRt >= 2)
			{
				// The target no longer reaches the last block the draw reads. The source is
				// dropped so that the target search below can pick again, and the jump leaves the
				// loop at once because the list has changed.
				const uint32_t end = GSLocalMemory::GetUnwrappedEndBlockAddress(TEX0.TBP0, TEX0.TBW, TEX0.PSM, r);
				if (s->m_from_target->m_end_block < end)
				{
					m_src.RemoveAt(s);
					goto miss;
				}
			}
			return finish(s, r);
		}
	}

miss:
	// 2. A target that holds the texels; PSMT4 textures come from local memory unless converted there.
	Target* dst = nullptr;
	int x_offset = 0, y_offset = 0;
	bool partial = false;
	// T and rect are working copies: step 3 may change the format and halve the rectangle, while
	// TEX0 and r keep the values the draw asked for.
	GIFRegTEX0 T = TEX0;
	GSRect rect = r;
	if (options.UserHacks_CPU_FB_Conversion || TEX0.PSM != PSMT4)
	{
		const SourceSearch st = SearchTargetsForSource(is_color, TEX0, TEXA, CLAMP, region, r, possible_shuffle, linear,
			FRAME, req_color, req_alpha);
		if (st.result)
			return st.result;
		dst = st.dst;
		x_offset = st.x_offset;
		y_offset = st.y_offset;
		partial = st.partial;
		// A texture running past the end of the target holding its start: assembled from the targets
		// holding its pages, or else made from that target.
		if (st.merge && dst)
		{
			if (Source* merged = CreateMergedSource(TEX0, TEXA, region, dst->m_scale))
				return finish(merged, r);
		}
	}

	// 3. A possible 16-bit view of 32-bit data that no target holds: at the frame buffer it gets a
	// 32-bit target of its own to be read from, elsewhere it is read as 32-bit texels.
	if (possible_shuffle && !dst && info.bpp == 16 && FRAME)
	{
		// A 16-bit page is 64x64 texels and a 32-bit page 64x32. With equal buffer widths the
		// 16-bit view is therefore twice as tall, and a bottom of 448 becomes 224. Otherwise it is
		// treated as twice as wide, and the horizontal extent is halved instead.
		if (FRAME->FBW == TEX0.TBW && FRAME->FBW < 15)
		{
			rect.top /= 2;
			rect.bottom /= 2;
			if (region.HasY())
				region.SetY(region.GetMinY() / 2, region.GetMaxY() / 2);
		}
		else
		{
			rect.left /= 2;
			rect.right /= 2;
			if (region.HasX())
				region.SetX(region.GetMinX() / 2, region.GetMaxX() / 2);
		}
		if (TEX0.TBP0 == FRAME->FBP * 32u)
		{
			GIFRegTEX0 key{};
			key.TBP0 = TEX0.TBP0;
			// A wide frame buffer is counted in 16-bit pages here, so a width of 20 becomes 10 for
			// the 32-bit target. The zeroed PSM in the key already means PSMCT32.
			key.TBW = FRAME->FBW < 15 ? FRAME->FBW : FRAME->FBW / 2;
			// The size runs from the origin to the far edge of the rectangle, so its left and top
			// offsets stay inside the target.
			const GSSize size{rect.right, rect.bottom};
			const float scale = m_renderer ? m_renderer->GetUpscaleMultiplier() : options.upscale_multiplier;
			dst = CreateTarget(key, size, size, scale, info.isDepth ? 1 : 0, true, 0, true,
				false, true, rect, nullptr);
			x_offset = 0;
			y_offset = 0;
		}
		else
			T.PSM = PSMCT32;
	}

	// T carries the format chosen in step 3. A source that a target covers only in part is made
	// temporary, except for PSMT8.
	Source* src = CreateSource(T, TEXA, CLAMP, dst, x_offset, y_offset, lod, &rect, gpu_clut, region,
		partial && TEX0.PSM != PSMT8);
	if (!src)
		return nullptr;
	src->Update(rect, 0);
	return src;
}

// Without dst this prepares a texture for texels from local memory, which the caller's Update
// loads. With dst it either shares the target's texture or converts it into a new one. Successful
// paths end in reg, which hands over ownership; a failed allocation releases the source and
// returns null.
GSTextureCache::Source* GSTextureCache::CreateSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const GIFRegCLAMP& CLAMP, Target* dst, int x_offset, int y_offset, const std::array<int32_t, 2>* lod,
	const GSRect* rect, GSTexture* gpu_clut, SourceRegion region, bool temporary)
{
	const GSLocalMemory::PSMInfo& info = Info(TEX0.PSM);
	const auto& options = g_render_device->GetOptions();
	const uint16_t pal = info.paletteSize;
	const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
	int maxU = region.HasX() ? region.GetMaxX() : 0, minU = region.HasX() ? region.GetMinX() : 0;
	int maxV = region.HasY() ? region.GetMaxY() : 0, minV = region.HasY() ? region.GetMinY() : 0;
	// The texture's own size is used unless the region runs past it. A 256 texel texture with a
	// region from 200 to 300 becomes 100 wide from local memory, but stays 256 wide when made from
	// a target.
	const int w = maxU <= tw ? tw : std::max(maxU - minU, dst ? tw : 0);
	const int h = maxV <= th ? th : std::max(maxV - minV, dst ? th : 0);
	int levels = 1;
	// A range of {0, 3} asks for four levels, capped by what a texture of this size can have.
	if (lod)
		levels = options.hw_mipmap ? std::min((*lod)[1] - (*lod)[0] + 1, GSDevice::GetMipmapLevelsForSize(w, h)) : -1;

	auto owned = std::make_unique<Source>();
	Source* const src = owned.get();
	src->m_cache = this;
	src->m_TEX0 = TEX0;
	src->m_TEXA = TEXA;
	src->m_scale = 0.0f;
	if (lod)
		src->m_lod = *lod;

	// This must be the last step, because it moves the source out of owned. It reads temporary by
	// reference, so either branch below can still set that flag. A temporary source is not added
	// to m_src, and later lookups don't find it there.
	auto reg = [&]() -> Source* {
		if (temporary)
			return SetTemporarySource(std::move(owned));
		src->SetPages();
		return m_src.Add(std::move(owned));
	};

	if (!dst)
	{
		// A target at the texture's base that waits for local memory holds nothing newer than what
		// the source reads there; the draw's own frame and depth buffers are left alone.
		if (GSUtil::GetChannelMask(TEX0.PSM) == 15 && !temporary)
		{
			const GSDrawingContext* ctx = m_renderer ? m_renderer->m_context : nullptr;
			const uint32_t fbmsk = ctx ? static_cast<uint32_t>(ctx->FRAME.FBMSK) : 0;
			// FBP and ZBP count pages while TBP0 counts blocks, hence the factor of 32: FBP 0x150
			// matches TBP0 0x2A00.
			const bool frame_or_z = ctx && (TEX0.TBP0 == ctx->FRAME.FBP * 32 || TEX0.TBP0 == ctx->ZBUF.ZBP * 32);
			if (!frame_or_z)
			{
				InvalidateVideoMemType(0, TEX0.TBP0, TEX0.PSM, fbmsk, true);
				InvalidateVideoMemType(1, TEX0.TBP0, TEX0.PSM, fbmsk, true);
			}
		}
		// A draw that samples the buffer it writes gets a source for this draw only.
		if (!temporary && m_renderer && m_renderer->IsTBPFrameOrZ(TEX0.TBP0, true) &&
			m_renderer->DrawWritesTextureChannels())
		{
			temporary = true;
		}

		// With paltex the texture holds indices and the palette is applied in the draw. A GPU
		// palette forces this, because its colours are not at hand for expanding the texels.
		const bool paltex_opt = (options.paltex && pal > 0) || gpu_clut;
		bool paltex = paltex_opt;
		const uint32_t* colours = pal > 0 && m_mem ? m_mem->GetPalette32() : nullptr;
		// A clamped texture that a recent transfer filled only in part is limited to that part and
		// to what the draw reads.
		if (region.bits == 0 && !temporary && CLAMP.WMS == 1 && CLAMP.WMT == 1 && rect && rect->right < w &&
			rect->bottom < h && m_transfers && !m_transfers->empty())
		{
			// The list is walked from the newest transfer back and stops once a record is more
			// than 10 draws older: with the newest at draw 500, 490 is still looked at and 489
			// ends the search.
			const int64_t newest = m_transfers->back().draw;
			for (auto rec = m_transfers->rbegin(); rec != m_transfers->rend() && newest - rec->draw < 11; ++rec)
			{
				if (rec->blit.DBP != TEX0.TBP0 || rec->blit.DBW != TEX0.TBW || rec->blit.DPSM != TEX0.PSM)
					continue;
				const int pw = info.pageSize[0], ph = info.pageSize[1];
				// The read area is rounded up to whole pages and widened to the transfer if that
				// is larger. With 64 texel pages, a read ending at 70 gives 128, while a transfer
				// ending at 200 gives 200.
				const int u = std::max((rect->right + pw - 1) / pw * pw, rec->rect.right);
				const int v = std::max((rect->bottom + ph - 1) / ph * ph, rec->rect.bottom);
				if (u < w && v < h)
				{
					region.SetX(0, u);
					region.SetY(0, v);
				}
				// Just the newest matching transfer counts, whether or not it allowed a smaller
				// region.
				break;
			}
		}
		src->m_region = region;
		// The region may have just been set, so its bounds are read again before the texture is
		// sized.
		maxU = region.HasX() ? region.GetMaxX() : 0;
		minU = region.HasX() ? region.GetMinX() : 0;
		maxV = region.HasY() ? region.GetMaxY() : 0;
		minV = region.HasY() ? region.GetMinY() : 0;
		src->m_unscaled_size = GSSize{region.HasX() ? maxU - minU : w, region.HasY() ? maxV - minV : h};
		src->m_scale = 1.0f;
		// The levels a texture of the region's size can have.
		if (levels > 1)
			levels = std::min(levels, GSDevice::GetMipmapLevelsForSize(src->m_unscaled_size.width, src->m_unscaled_size.height));

		// Temporary sources bypass the hash cache and get a texture of their own. The lookup takes
		// the final region, so it has to come after the limiting above.
		HashCacheEntry* entry = temporary ? nullptr : LookupHashCache(TEX0, TEXA, paltex, colours, lod, region);
		src->m_from_hash_cache = entry;
		if (entry)
		{
			src->m_texture = entry->texture;
			src->m_alpha_minmax = entry->alpha_minmax;
			src->m_valid_alpha_minmax = entry->valid_alpha_minmax;
			if (!gpu_clut && pal > 0)
			{
				src->m_palette_obj = m_palette_map.LookupPalette(colours, pal, paltex);
				// Without paltex there is no palette texture, but the palette object is still
				// kept: LookupSource compares its CLUT to decide whether the expanded texels can
				// be reused.
				src->m_palette = paltex ? src->m_palette_obj->GetPaletteGSTexture() : nullptr;
			}
		}
		else
		{
			src->m_texture = g_render_device->CreateTexture(src->m_unscaled_size.width, src->m_unscaled_size.height,
				levels, paltex ? GSTexture::Format::UNorm8 : GSTexture::Format::Color).release();
			if (!src->m_texture)
			{
				Console::Error(paltex ? "Failed to allocate %dx%d paltex texture" : "Failed to allocate %dx%d source texture",
					src->m_unscaled_size.width, src->m_unscaled_size.height);
				ReleaseSource(std::move(owned));
				return nullptr;
			}
			// Memory is counted here only for a texture created just now, not for one taken from
			// the hash cache.
			AddSourceMemory(static_cast<int64_t>(TextureBytes(src->m_texture)));
			if (!gpu_clut && pal > 0)
				AttachPaletteToSource(src, pal, paltex, true);
		}
		if (gpu_clut)
		{
			// The palette's alpha is whatever the target holds.
			src->m_palette_obj.reset();
			src->m_palette = gpu_clut;
			src->m_valid_alpha_minmax = false;
			src->m_alpha_minmax = {0, 255};
		}
		return reg();
	}

	// From a target.
	src->m_32_bits_fmt = dst->m_32_bits_fmt;
	src->m_target = true;
	src->m_from_target = dst;
	src->m_from_target_TEX0 = dst->m_TEX0;
	src->m_end_block = dst->m_end_block;
	src->m_valid_rect = dst->m_valid;
	// Gathered before the Update calls below, which bring the pending area up to date only where
	// this source overlaps it.
	const GSRect total = dst->m_dirty.GetTotalRect(dst->m_TEX0, dst->m_unscaled_size.width, dst->m_unscaled_size.height);

	// Whether the draw reads the target itself (an 8-bit view of it is then converted in the draw).
	const auto reads_in_draw = [&]() { return m_renderer && m_renderer->UpdateChannelShuffleState(dst); };
	const auto is_frame_or_z = [&](uint32_t bp) { return m_renderer && m_renderer->IsTBPFrameOrZ(bp, false); };
	// The result is kept and used again further down, so the renderer's channel shuffle state is
	// updated at most once in a call.
	const bool in_draw8 = TEX0.PSM == PSMT8 && reads_in_draw();
	// The texture starts inside the target, so the target's texture is shared and the region says
	// where to read. A PSMT8 texture that needs converting goes on instead, as the conversion
	// takes the offsets itself.
	if ((x_offset != 0 || y_offset != 0) && (TEX0.PSM != PSMT8 || in_draw8))
	{
		if (Intersects(total, GSRect{x_offset, y_offset, x_offset + w, y_offset + h}))
			dst->Update(false);
		if (!(in_draw8 && is_frame_or_z(TEX0.TBP0)))
		{
			// An offset of 128 with a width of 256 gives a region from 128 to 384.
			src->m_region.SetX(x_offset, x_offset < 0 ? maxU + x_offset : x_offset + w);
			src->m_region.SetY(y_offset, y_offset < 0 ? maxV + y_offset : y_offset + h);
		}
		// The draw may be writing the texture it samples, so the source must not outlast it.
		if (in_draw8 || is_frame_or_z(dst->m_TEX0.TBP0))
			temporary = true;
		src->m_target_direct = true;
		src->m_texture = dst->m_texture;
		src->m_unscaled_size = dst->m_unscaled_size;
		// The texture belongs to the target, so it is flagged as shared and no memory is counted
		// for it.
		src->m_shared_texture = true;
		src->m_scale = dst->m_scale;
		SetAlphaFromTarget(src, dst, TEXA);
		if (pal > 0)
			AttachPaletteToSource(src, pal, true, true);
		return reg();
	}

	const bool in_draw = TEX0.PSM == PSMT8 ? in_draw8 : reads_in_draw();
	const bool convert8 = TEX0.PSM == PSMT8 && !in_draw;
	const uint32_t dst_bpp = Info(dst->m_TEX0.PSM).bpp;
	const uint32_t shader = convert8 ?
								0xF00 | static_cast<uint32_t>(dst_bpp == 16 ? ShaderConvert::RGB5A1_TO_8I : ShaderConvert::RGBA_TO_8I) :
								CopyShader(dst->m_texture ? dst->m_texture->GetFormat() : GSTexture::Format::Invalid);
	src->m_unscaled_size = GSSize{std::min(w, dst->m_unscaled_size.width), std::min(h, dst->m_unscaled_size.height)};
	if (rect && Intersects(total, *rect))
		dst->Update(false);
	SetAlphaFromTarget(src, dst, TEXA);
	// The copy is in scaled pixels, rounded up and capped at the real texture: 171 texels at a
	// scale of 1.5 need 257 pixels.
	GSSize S{std::min(dst->m_texture->GetWidth(), static_cast<int>(std::ceil(src->m_unscaled_size.width * dst->m_scale))),
		std::min(dst->m_texture->GetHeight(), static_cast<int>(std::ceil(src->m_unscaled_size.height * dst->m_scale)))};
	float scale = dst->m_scale;
	if (convert8)
	{
		// Indices are packed bytes, not colours that can be upscaled, so the index texture is kept
		// at native size.
		scale = 1.0f;
		if (TEX0.TBP0 == dst->m_TEX0.TBP0)
			S = GSSize{w, h};
		else
			S = GSSize{2 * dst->m_unscaled_size.width, dst->m_unscaled_size.height * (dst_bpp == 32 ? 2 : 1)};
		src->m_unscaled_size = S;
	}
	src->m_scale = scale;
	const bool positive = S.width > 0 && S.height > 0;
	// A copy has the type and format of the target's texture; depth is copied into colour.
	const bool depth_dst = dst->m_texture->GetType() == GSTexture::Type::DepthStencil;

	// A colour target needs no conversion, so its texture is used directly. The region is set only
	// on an axis where the source covers less than the whole texture.
	if (!convert8 && shader == (0xF00 | static_cast<uint32_t>(ShaderConvert::COPY)) && positive)
	{
		src->m_texture = dst->m_texture;
		src->m_target_direct = true;
		src->m_scale = dst->m_scale;
		src->m_unscaled_size = dst->m_unscaled_size;
		src->m_shared_texture = true;
		if (S.width != dst->m_texture->GetWidth())
			src->m_region.SetX(0, w);
		if (S.height != dst->m_texture->GetHeight())
			src->m_region.SetY(0, h);
		if (in_draw || is_frame_or_z(dst->m_TEX0.TBP0))
			temporary = true;
	}
	else
	{
		src->m_texture = g_render_device
							 ->FetchSurfaceOfSize(depth_dst ? GSTexture::Type::RenderTarget : dst->m_texture->GetType(), S, 1,
								 depth_dst ? GSTexture::Format::Color : dst->m_texture->GetFormat(), !positive, true)
							 .release();
		if (!src->m_texture)
		{
			Console::Error("Failed to allocate %dx%d texture for target copy to source", S.width, S.height);
			ReleaseSource(std::move(owned));
			return nullptr;
		}
		// A converted copy counts as target memory, unlike the textures made for local memory
		// above.
		AddTargetMemory(static_cast<int64_t>(TextureBytes(src->m_texture)));
		if (positive && convert8)
		{
			// The conversion reads alpha bits as part of the indices, so alpha has to be back at
			// its native scale first.
			dst->UnscaleRTAlpha();
			// Buffer widths count units of 64 pixels, and an index row is twice as long as a
			// 32-bit or 16-bit row. A target with TBW 10 has rows of 640 pixels and 1280 indices.
			// The floor of 1 covers a TBW of zero.
			const uint32_t W = TEX0.TBP0 == dst->m_TEX0.TBP0 ? std::max<uint32_t>(1, TEX0.TBW) * 64 :
															  std::max<uint32_t>(1, dst->m_TEX0.TBW) * 128;
			const uint32_t sbw = std::max<uint32_t>(1, dst->m_TEX0.TBW) * 64;
			if (options.UserHacks_NativePaletteDraw || dst->m_scale <= 1.0f)
			{
				g_render_device->ConvertToIndexedTexture(dst->m_texture, dst->m_scale, x_offset, y_offset, sbw,
					dst->m_TEX0.PSM, src->m_texture, W, TEX0.PSM);
			}
			else
			{
				// Down to one texel per GS pixel first.
				GSTexture* tmp = g_render_device->FetchSurfaceOfSize(dst->m_texture->GetType(), dst->m_unscaled_size, 1,
					dst->m_texture->GetFormat(), false, true).release();
				if (tmp)
				{
					g_render_device->StretchRectRegion(dst->m_texture, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, tmp,
						GSRectF{0.0f, 0.0f, static_cast<float>(dst->m_unscaled_size.width),
							static_cast<float>(dst->m_unscaled_size.height)},
						0xF00 | static_cast<uint32_t>(ShaderConvert::COPY), false);
					g_render_device->ConvertToIndexedTexture(tmp, 1.0f, x_offset, y_offset, sbw, dst->m_TEX0.PSM,
						src->m_texture, W, TEX0.PSM);
					g_render_device->Recycle(tmp);
				}
			}
			// The region moves from target pixels to index texels: x doubles, and y doubles only
			// for a 32-bit target. Offsets of 64 and 32 with a 256x256 texture give 128 to 384
			// across and 64 to 320 down.
			const int yo = dst_bpp == 32 ? y_offset * 2 : y_offset;
			src->m_region.SetX(2 * x_offset, w + 2 * x_offset);
			src->m_region.SetY(yo, yo + h);
			// Mipmaps of an index texture the target holds only in part are not kept past the draw.
			if (!options.UserHacks_NativePaletteDraw && levels != 1 &&
				(dst->m_valid.right < w / 2 || dst->m_valid.bottom < h / 2))
			{
				temporary = true;
			}
		}
		else if (positive && shader != 0xFFF)
		{
			uint32_t packed = shader;
			if (shader == (0xF00 | static_cast<uint32_t>(ShaderConvert::COPY)) && dst->m_rt_alpha_scale)
				packed = 0xF00 | static_cast<uint32_t>(ShaderConvert::RTA_DECORRECTION);
			// Only the top left part of the target is copied, at one to one: with S 512 wide and a
			// texture 1024 wide, the source runs from 0 to 0.5.
			g_render_device->StretchRectRegion(dst->m_texture,
				GSRectF{0.0f, 0.0f, static_cast<float>(S.width) / dst->m_texture->GetWidth(),
					static_cast<float>(S.height) / dst->m_texture->GetHeight()},
				src->m_texture, GSRectF{0.0f, 0.0f, static_cast<float>(S.width), static_cast<float>(S.height)}, packed,
				false);
		}
	}
	if (pal > 0)
		AttachPaletteToSource(src, pal, true, true);
	// The half-pixel correction of draws into the target, when the texture spans its width.
	dst->m_mod_xy = (m_renderer && TEX0.TBW == dst->m_TEX0.TBW && w < 1024) ? m_renderer->GetModXYOffset() : 0.0f;
	return reg();
}

// Candidates are tried in order: a live source, a depth target, a render target holding the same
// data with alpha, and then, if allow_fallback is set, a clean render target and finally
// LookupSource. Without allow_fallback, dirty depth targets are passed over and null means nothing
// suitable was found. A source made here shares its target's texture and copies nothing.
GSTextureCache::Source* GSTextureCache::LookupDepthSource(bool allow_fallback, const GIFRegTEX0& TEX0,
	const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP, const GSRect& r, bool possible_shuffle, bool linear,
	const GIFRegFRAME* FRAME, bool req_color, bool req_alpha, bool attach_palette)
{
	const auto& options = g_render_device->GetOptions();
	if (options.UserHacks_DisableDepthSupport)
		return nullptr;
	const GSLocalMemory::PSMInfo& info = Info(TEX0.PSM);
	const SourceRegion region = SourceRegion::Create(TEX0, CLAMP);
	const uint16_t pal = info.paletteSize;
	const uint32_t* clut = m_mem ? m_mem->GetPalette32() : nullptr;
	GSTexture* const gpu_clut = (pal > 0 && m_mem) ? m_mem->GetClut().GetGPUTexture() : nullptr;
	const bool beyond = region.GetMaxX() > (1 << TEX0.TW) || region.GetMaxY() > (1 << TEX0.TH);

	// A live source.
	FastList<Source*>& list = m_src.m_map[(TEX0.TBP0 >> 5) & 511];
	for (auto it = list.begin(); it != list.end(); ++it)
	{
		Source* s = *it;
		if (((s->m_TEX0.U64 ^ TEX0.U64) & 0x3FFFFFFFFull) != 0)
			continue;
		// As in LookupSource, the palette, TEXA and region tests concern only sources read from
		// local memory.
		if (!s->m_target)
		{
			// A palette converted on the GPU is sampled through a palette texture.
			if (pal > 0 && gpu_clut && !s->m_palette)
				continue;
			if (pal > 0 && !gpu_clut && !s->m_palette)
			{
				const auto& p = s->m_palette_obj;
				if (!p || p->GetNumColors() != pal || std::memcmp(p->GetClut(), clut, pal * 4u) != 0)
					continue;
			}
			if (pal == 0 && (info.formatClass == 1 || info.formatClass == 2) && s->m_TEXA.U64 != TEXA.U64)
				continue;
			if (s->m_region.bits != 0 || beyond)
			{
				bool pass;
				if (CLAMP.WMS == 1 && CLAMP.WMT == 1 && s->m_region.GetMinX() == 0 && s->m_region.GetMinY() == 0)
					pass = r.right <= (s->m_region.HasX() ? s->m_region.GetMaxX() : (1 << TEX0.TW)) &&
						   r.bottom <= (s->m_region.HasY() ? s->m_region.GetMaxY() : (1 << TEX0.TH));
				else
					pass = s->m_region.bits == region.bits;
				if (!pass)
					continue;
			}
			// This lookup takes no mipmap range, so a source made for a range other than {0, 0}
			// doesn't fit.
			if (s->m_lod != std::array<int32_t, 2>{0, 0})
				continue;
		}
		list.MoveFront(it.Index());
		s->Update(r, 0);
		return s;
	}

	// A depth target at the texture's base, or one that holds it page-aligned.
	Target* t = nullptr;
	GSRect translated;
	bool has_region = false;
	for (Target* d : m_dst[1])
	{
		if (!d->m_used || (!allow_fallback && !d->m_dirty.empty()))
			continue;
		if (GSUtil::HasSharedBits(TEX0.TBP0, TEX0.PSM, d->m_TEX0.TBP0, d->m_TEX0.PSM))
		{
			// A depth target of age 0 ends the search, while one of age 1 is held in case a newer
			// one follows. Either replaces an earlier page-aligned match, whose region is then
			// dropped.
			if (d->m_age == 0)
			{
				t = d;
				has_region = false;
				break;
			}
			if (d->m_age == 1)
			{
				t = d;
				has_region = false;
			}
		}
		else if (!t && TEX0.TBP0 > d->m_TEX0.TBP0 && TEX0.TBP0 < d->m_end_block &&
				 CanTranslateByPage(TEX0.TBP0, TEX0.TBW, TEX0.PSM, r, d->m_TEX0.TBP0, d->m_TEX0.PSM, d->m_TEX0.TBW))
		{
			// The read rectangle is moved to where its pages lie inside the target. An empty
			// result means it can't be mapped, and the search goes on.
			const GSRect res = TranslateRectByPageForTarget(d, TEX0.TBP0, TEX0.PSM, TEX0.TBW, r, false);
			if (!res.IsEmpty())
			{
				t = d;
				translated = res;
				has_region = true;
			}
		}
	}

	// A depth target without alpha whose colour a render target at the same place holds with its
	// alpha: the render target is read instead, its colour brought up to date first.
	if (t && t->m_type == 1 && info.transferBpp != 24 && !t->m_valid_alpha_low && !t->m_valid_alpha_high)
	{
		Target* m = t;
		for (Target* c : m_dst[0])
		{
			// The render target must have the same base and buffer width, an age of at most 1 and
			// some valid alpha; otherwise it has nothing to add over the depth target.
			if (c->m_TEX0.TBP0 != TEX0.TBP0 || c->m_TEX0.TBW != TEX0.TBW || c->m_age > 1 ||
				!(c->m_valid_alpha_low || c->m_valid_alpha_high))
			{
				continue;
			}
			// If one pending write replaces the colour of the whole valid area, or covers all that
			// was drawn since the last read of a matched target, local memory holds the newer
			// colour and is loaded. Copying from depth would bring back older data.
			const bool one_dirty = c->m_dirty.size() == 1;
			const GSRect dirty = one_dirty ? c->m_dirty[0].r : GSRect{};
			if (one_dirty && (((c->m_dirty[0].rgba & 7) == 7 && Contains(dirty, c->m_valid)) ||
								 (c->m_was_dst_matched && Contains(dirty, c->m_drawn_since_read))))
			{
				c->Update(false);
			}
			else if (!(c->m_valid_rgb && c->m_unscaled_size == m->m_unscaled_size))
			{
				// The copy is skipped when the colour is already valid and both targets have the
				// same size.
				CopyRGBFromDepth(c, m);
			}
			// The render target now stands in for the depth target as well, so its valid area
			// grows to include the depth target's.
			c->m_valid = Union(c->m_valid, m->m_valid);
			t = c;
			has_region = false;
			break;
		}
	}

	if (!t && allow_fallback)
	{
		// Only clean, recently used render targets qualify, so nothing has to be loaded before
		// sampling.
		for (Target* c : m_dst[0])
		{
			if (c->m_age <= 1 && c->m_used && c->m_dirty.empty() &&
				GSUtil::HasSharedBits(TEX0.TBP0, TEX0.PSM, c->m_TEX0.TBP0, c->m_TEX0.PSM))
			{
				t = c;
				break;
			}
		}
	}
	if (!t)
		return allow_fallback ?
				   LookupSource(false, TEX0, TEXA, CLAMP, r, nullptr, possible_shuffle, linear, FRAME, req_color, req_alpha) :
				   nullptr;

	auto owned = std::make_unique<Source>();
	Source* const src = owned.get();
	src->m_cache = this;
	src->m_texture = t->m_texture;
	src->m_shared_texture = true;
	src->m_TEX0 = TEX0;
	src->m_TEXA = TEXA;
	src->m_scale = t->m_scale;
	src->m_unscaled_size = t->m_unscaled_size;
	src->m_32_bits_fmt = t->m_32_bits_fmt;
	src->m_valid_rect = t->m_valid;
	src->m_end_block = t->m_end_block;
	src->m_target = true;
	// With this flag and m_from_target set, a later hit in LookupSource goes through finish, which
	// loads the target's pending writes before the draw reads them.
	src->m_target_direct = true;
	src->m_from_target = t;
	src->m_from_target_TEX0 = t->m_TEX0;
	if (has_region)
	{
		// The region starts at the translated origin and reaches at least to the target's valid
		// edge: a translated span of 64 to 320 in a target valid up to 640 becomes 64 to 640.
		src->m_region.SetX(translated.left, std::max(translated.right, t->m_valid.right));
		src->m_region.SetY(translated.top, std::max(translated.bottom, t->m_valid.bottom));
	}
	if (attach_palette && pal > 0)
		AttachPaletteToSource(src, pal, true, true);
	// The draw writes the buffer it samples: the source lives for this draw only.
	if (m_renderer && m_renderer->IsTBPFrameOrZ(t->m_TEX0.TBP0, false))
		return SetTemporarySource(std::move(owned));
	src->SetPages();
	return m_src.Add(std::move(owned));
}
