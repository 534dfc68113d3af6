// Making new colour and depth targets, adapting found ones to a draw, and carrying a pending clear
// value between pixel depths.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSState.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

// Pairs ranges of GS memory with device textures, and keeps pixels, valid area and flags in step
// when a draw needs another size, scale or format. CreateTarget builds an empty target, has
// PreloadTarget fill it, works out which channels hold data, stamps it, then folds in smaller
// targets it covers. ProcessFoundTarget adapts an existing target in sections whose order matters:
// each relies on the scale, format and validity left by the one before. Where a texture is
// replaced here, the new one is allocated first, so a failed allocation leaves the old one
// attached.
GSTextureCache::Target* GSTextureCache::Target::Create(GSTextureCache& cache, const GIFRegTEX0& TEX0, int32_t width,
	int32_t height, float scale, int type, bool clear)
{
	if (!g_render_device || width <= 0 || height <= 0)
		return nullptr;

	const bool depth = type == 1;
	const GSTexture::Type tex_type = depth ? g_render_device->GetDepthStencilTextureType() :
											 static_cast<GSTexture::Type>(
												 static_cast<uint8_t>(GSTexture::Type::RenderTarget) |
												 static_cast<uint8_t>(GSTexture::Type::Feedback));
	const GSTexture::Format format = depth ? GSTexture::Format::DepthStencil : GSTexture::Format::Color;
	const int scaled_w = static_cast<int>(std::ceil(static_cast<float>(width) * scale));
	const int scaled_h = static_cast<int>(std::ceil(static_cast<float>(height) * scale));
	GSTexturePtr texture = g_render_device->FetchSurface(tex_type, scaled_w, scaled_h, 1, format, clear, true);
	if (!texture)
		return nullptr;

	auto owned = std::make_unique<Target>();
	Target* const t = owned.get();
	t->m_cache = &cache;
	const uint32_t psm = TEX0.PSM;
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm & 63];
	t->m_TEX0 = TEX0;
	t->m_unscaled_size = GSSize{width, height};
	t->m_scale = scale;
	// The range starts as just the base block because nothing is valid yet; it is recomputed from
	// m_valid as that area grows.
	t->m_end_block = TEX0.TBP0;
	t->m_32_bits_fmt = info.transferBpp != 16;
	t->m_type = type;
	if ((psm & 0xF) == 1) // the 24-bit formats read alpha as 0x80
	{
		t->m_alpha_max = 128;
		t->m_alpha_min = 128;
	}
	// Marks a target held at native scale while the renderer upscales; ProcessFoundTarget reads it
	// when choosing whether a draw may keep the target's own scale.
	t->m_downscaled = scale == 1.0f && g_render_device->GetOptions().upscale_multiplier > 1.0f;
	t->m_used = type == 0;

	// The raw pointer t outlives the move because the list now owns the object. The texture is
	// handed over only after this succeeds; on failure the smart pointer still frees it.
	if (!cache.AddTarget(std::move(owned)))
		return nullptr; // the list cannot take another target
	t->m_texture = texture.release();
	cache.AddTargetMemory(static_cast<int64_t>(TextureBytes(t->m_texture)));
	return t;
}

// Turns a clear value into a depth by cutting it to the bits the destination holds and multiplying
// by 2^-32. The product is formed in double and narrowed to float only at the end.
float GSTextureCache::ConvertDepthClearValue(uint32_t value, uint32_t src_bpp, uint32_t dst_bpp)
{
	constexpr double inv = 1.0 / 4294967296.0; // 2^-32
	uint32_t v;
	// From 16 to 16 bits, the three low bytes keep their top five bits and the top byte its
	// highest bit, packed together: 0x80FF0000 becomes 0x7C00 | 0x8000 = 0xFC00. Other sources
	// going to 16 bits just keep their low half.
	if (dst_bpp == 32)
		v = value;
	else if (dst_bpp == 24)
		v = value & 0xFFFFFF;
	else if (dst_bpp == 16 && src_bpp == 16)
		v = ((value >> 3) & 0x1F) | ((value >> 6) & 0x3E0) | ((value >> 9) & 0x7C00) | ((value >> 16) & 0x8000);
	else
		v = value & 0xFFFF;
	// The divisor is the same for each depth, so narrow formats fill only the bottom of the range:
	// the 24-bit maximum 0xFFFFFF gives about 0.0039, not 1.
	return static_cast<float>(static_cast<double>(v) * inv);
}

namespace
{
	// Redraws a render target's valid area through `shader` into a new texture like its own.
	void RedrawAlpha(GSTextureCache::Target* t, ShaderConvert shader)
	{
		GSTexture* old = t->m_texture;
		const GSRect whole = old->GetRect();
		const GSRect scaled{static_cast<int>(t->m_valid.left * t->m_scale), static_cast<int>(t->m_valid.top * t->m_scale),
			static_cast<int>(t->m_valid.right * t->m_scale), static_cast<int>(t->m_valid.bottom * t->m_scale)};
		// The valid area may reach past the texture once scaled, so it is clipped to texels that
		// exist before being used as a copy rectangle.
		const GSRect area{std::max(scaled.left, whole.left), std::max(scaled.top, whole.top),
			std::min(scaled.right, whole.right), std::min(scaled.bottom, whole.bottom)};
		// The texels outside the valid area are not redrawn below, so a clear is asked for unless
		// that area is the whole texture.
		GSTexture* fresh = g_render_device->CreateTextureLike(old, scaled != whole, true).release();
		if (!fresh)
			return;
		if (!area.IsEmpty())
		{
			const float w = static_cast<float>(whole.Width());
			const float h = static_cast<float>(whole.Height());
			// The source rectangle is in fractions of the texture and the target rectangle in
			// pixels; both describe the same area, so each texel stays where it was.
			g_render_device->StretchRectRegion(old, GSRectF{area.left / w, area.top / h, area.right / w, area.bottom / h},
				fresh,
				GSRectF{static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(area.right),
					static_cast<float>(area.bottom)},
				GSConvert::Make(shader), false);
		}
		// Same size and format: the memory counters do not change.
		g_render_device->Recycle(old);
		t->m_texture = fresh;
	}
} // namespace

// The flag is the guard against scaling twice. With a maximum alpha of 0 there is nothing to
// scale, so only the flag changes and the redraw is saved.
void GSTextureCache::Target::ScaleRTAlpha()
{
	if (m_type != 0 || m_rt_alpha_scale)
		return;
	if (m_alpha_max > 0 && m_texture && g_render_device)
		RedrawAlpha(this, ShaderConvert::RTA_CORRECTION);
	m_rt_alpha_scale = true;
}

// Applies the inverse shader only while the flag says alpha is scaled, so calls to the two methods
// can be repeated in any order.
void GSTextureCache::Target::UnscaleRTAlpha()
{
	if (m_type != 0 || !m_rt_alpha_scale)
		return;
	if (m_alpha_max > 0 && m_texture && g_render_device)
		RedrawAlpha(this, ShaderConvert::RTA_DECORRECTION);
	m_rt_alpha_scale = false;
}

// Enlarges t so that a display area of w by h starting at TEX0's base fits in it. Existing pixels
// keep their place, and the added strips are marked dirty so that they are filled from local
// memory.
void GSTextureCache::ExtendTargetToDisplay(Target* t, const GIFRegTEX0& TEX0, int32_t w, int32_t h)
{
	if (!t || !t->m_texture || !g_render_device)
		return;
	const uint32_t tbp = t->m_TEX0.TBP0;
	const uint32_t tbw = t->m_TEX0.TBW;
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[t->m_TEX0.PSM & 63];
	// The base distance becomes whole page rows: a display 2240 blocks in, with a width of 10
	// pages, is 70 pages or 7 rows down, which is 224 lines when a page is 32 lines high.
	const int32_t y_off =
		(TEX0.TBP0 > tbp && tbw != 0) ? static_cast<int32_t>((TEX0.TBP0 - tbp) / 32 / tbw) * info.pageSize[1] : 0;
	const int32_t need_h = std::min(y_off + h, 1280);
	const int32_t need_w = std::min(static_cast<int32_t>(TEX0.TBW) * 64, w);
	const int32_t old_w = t->m_unscaled_size.width;
	const int32_t old_h = t->m_unscaled_size.height;
	if (old_w >= need_w && old_h >= need_h)
		return;

	// Each side takes the larger of old and needed, so growing in one direction does not shrink
	// the other.
	const int32_t new_w = std::max(need_w, old_w);
	const int32_t new_h = std::max(need_h, old_h);
	GSTexture* fresh = g_render_device
						   ->CreateTextureLikeWithSize(t->m_texture,
							   static_cast<int>(std::ceil(static_cast<float>(new_w) * t->m_scale)),
							   static_cast<int>(std::ceil(static_cast<float>(new_h) * t->m_scale)), true, true)
						   .release();
	if (!fresh)
		return;
	GSTexture* old = t->m_texture;
	g_render_device->ConvertStretchRectFullSource(old, fresh,
		GSRectF{0.0f, 0.0f, static_cast<float>(old->GetWidth()), static_cast<float>(old->GetHeight())}, false, 32, 32);
	// The byte count must be corrected before the old texture is recycled, since its size is still
	// read here.
	AddTargetMemory(static_cast<int64_t>(TextureBytes(fresh)) - static_cast<int64_t>(TextureBytes(old)));
	g_render_device->Recycle(old);
	t->m_texture = fresh;
	t->m_unscaled_size = GSSize{new_w, new_h};

	const int32_t full_w = static_cast<int32_t>(tbw) * 64;
	const uint32_t rgba = GSUtil::GetChannelMask(t->m_TEX0.PSM);
	auto add = [&](const GSRect& r) {
		t->UpdateValidity(r, true);
		t->AddDirtyRect(r, t->m_TEX0.PSM, tbw, rgba, false);
	};
	const bool grew_w = old_w < full_w && new_w > old_w;
	const bool grew_h = new_h > old_h;
	if (grew_w)
		add(GSRect{old_w, 0, full_w, need_h});
	if (grew_h)
		add(GSRect{0, old_h, grew_w ? old_w : full_w, need_h});
	// This follows the strips because the end block is derived from m_valid, which they have just
	// enlarged.
	t->m_end_block = GSLocalMemory::GetEndBlockAddress(tbp, tbw, t->m_TEX0.PSM, t->m_valid);
	GetTargetHeight(tbp, tbw, t->m_TEX0.PSM, new_w, new_h, true);
}

// Folds targets of t's type that lie wholly within its block range into t, then erases them. Works
// only with the texture-inside-target option on. If src samples one of them, it takes over that
// target's texture.
void GSTextureCache::CopyCoveredTargets(Target* t, Source* src)
{
	if (!t || !g_render_device || g_render_device->GetOptions().UserHacks_TextureInsideRt == 0)
		return;

	// Block addresses wrap at 0x4000, so an end below its base is moved up by one turn: base
	// 0x3F00 with end 0x0100 gives 0x4100, and ranges can be compared as plain numbers.
	auto unwrapped_end = [](const Target* x) {
		return x->m_end_block < x->m_TEX0.TBP0 ? x->m_end_block + 0x4000 : x->m_end_block;
	};
	const GSLocalMemory::PSMInfo& tinfo = GSLocalMemory::s_psmInfo[t->m_TEX0.PSM & 63];
	const uint32_t tbp = t->m_TEX0.TBP0;
	const uint32_t tbw = std::max<uint32_t>(t->m_TEX0.TBW, 1);
	const int32_t page_w = tinfo.pageSize[0];
	const int32_t page_h = tinfo.pageSize[1];

	FastList<Target*>& list = m_dst[t->m_type];
	for (auto it = list.begin(); it != list.end();)
	{
		// The iterator moves on before anything is erased, because EraseTarget removes the current
		// element by its saved index.
		Target* m = *it;
		const uint16_t index = it.Index();
		++it;
		if (m == t)
			continue;
		const uint32_t mbp = m->m_TEX0.TBP0;
		if (mbp < tbp || unwrapped_end(m) > unwrapped_end(t))
			continue;
		if (m->m_TEX0.TBW != 1 && m->m_TEX0.TBW != t->m_TEX0.TBW)
			continue;
		if (GSLocalMemory::s_psmInfo[m->m_TEX0.PSM & 63].bpp != tinfo.bpp)
			continue;
		// Pages run left to right, then down: 13 pages into a target 10 pages wide is column 3,
		// row 1, so with 64x32 pages the pixels move by (192, 32).
		const uint32_t pages = (mbp - tbp) / 32;
		const int32_t x_off = static_cast<int32_t>(pages % tbw);
		const int32_t y_off = static_cast<int32_t>(pages / tbw);
		// Partly used pages count as whole. A target that would run past t's right edge is left
		// alone, as its pages would continue on the next row.
		const int32_t m_pages_w = (m->m_valid.right + page_w - 1) / page_w;
		if (static_cast<int32_t>(t->m_TEX0.TBW) < x_off + m_pages_w)
			continue;

		const GSRect clamped{std::max(m->m_valid.left, t->m_valid.left), std::max(m->m_valid.top, t->m_valid.top),
			std::min(m->m_valid.right, t->m_valid.right), std::min(m->m_valid.bottom, t->m_valid.bottom)};
		// When this test fails, the covered target is still erased below, without its pixels
		// reaching t.
		if ((m->m_last_draw > t->m_last_draw || clamped.IsEmpty()) && !m->m_drawn_since_read.IsEmpty() &&
			m->m_texture && t->m_texture)
		{
			// Pending uploads go into the texture first; otherwise the copy would carry stale
			// texels and the uploads would vanish with the erased target.
			m->Update(false);
			const GSRect drawn = m->m_drawn_since_read;
			const float mw = static_cast<float>(m->m_unscaled_size.width);
			const float mh = static_cast<float>(m->m_unscaled_size.height);
			// Dividing by the unscaled size gives fractions, while the destination is multiplied
			// by t's scale, so the two targets may have different scales.
			const GSRectF src_rect{drawn.left / mw, drawn.top / mh, drawn.right / mw, drawn.bottom / mh};
			const GSRect moved{drawn.left + x_off * page_w, drawn.top + y_off * page_h, drawn.right + x_off * page_w,
				drawn.bottom + y_off * page_h};
			const GSRectF dst_rect{moved.left * t->m_scale, moved.top * t->m_scale, moved.right * t->m_scale,
				moved.bottom * t->m_scale};
			if (t->m_type == 1)
			{
				g_render_device->ConvertStretchRect(m->m_texture, src_rect, t->m_texture, dst_rect, false, 32, 32);
			}
			else
			{
				// Only channels that hold data in the covered target are written, so that its
				// undefined colour or alpha does not overwrite good texels in t.
				const bool alpha = (m->m_valid_alpha_high || m->m_valid_alpha_low) &&
								   (GSUtil::GetChannelMask(m->m_TEX0.PSM) & 8) != 0;
				g_render_device->ConvertStretchRectMasked(m->m_texture, src_rect, t->m_texture, dst_rect,
					m->m_valid_rgb, m->m_valid_rgb, m->m_valid_rgb, alpha, 32, 32);
			}
			t->m_valid_rgb |= m->m_valid_rgb;
			t->m_valid_alpha_low |= m->m_valid_alpha_low;
			t->m_valid_alpha_high |= m->m_valid_alpha_high;
			t->UpdateValidity(moved, true);
			t->m_end_block = GSLocalMemory::GetEndBlockAddress(tbp, t->m_TEX0.TBW, t->m_TEX0.PSM, t->m_valid);
			t->UpdateDrawn(moved, true);
		}

		// Clearing the covered target's pointer hands its texture to the source, so erasing the
		// target cannot take it away. Pointing the source at t also separates it from the sources
		// invalidated next.
		if (src && src->m_from_target == m)
		{
			// The source keeps sampling what it was made from; a texture of its own would be lost.
			if (src->m_texture && src->m_texture != m->m_texture && !src->m_shared_texture)
			{
				AddTargetMemory(-static_cast<int64_t>(TextureBytes(src->m_texture)));
				g_render_device->Recycle(src->m_texture);
			}
			src->m_texture = m->m_texture;
			src->m_from_target = t;
			src->m_shared_texture = false;
			src->m_target_direct = false;
			m->m_texture = nullptr;
		}
		InvalidateSourcesFromTarget(m);
		EraseTarget(list, index);
	}
}

namespace
{
	const GSLocalMemory::PSMInfo& Info(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }


	uint32_t UnwrappedEnd(const GSTextureCache::Target* t)
	{
		return t->m_end_block < t->m_TEX0.TBP0 ? t->m_end_block + 0x4000 : t->m_end_block;
	}

	// Rounds up so that a fractional edge still gets a texel: 101 at scale 1.5 becomes 152.
	int ScaledCeil(int v, float scale) { return static_cast<int>(std::ceil(static_cast<float>(v) * scale)); }
} // namespace

// Returns null if the size is empty or the target cannot be made. A failed preload is not an
// error: its result only steers the alpha flags and the dirty list.
GSTextureCache::Target* GSTextureCache::CreateTarget(const GIFRegTEX0& TEX0, const GSSize& size,
	const GSSize& valid_size, float scale, int type, bool used, uint32_t fbmask, bool is_frame, bool preload,
	bool preserve_target, const GSRect& draw_rect, Source* src, const Target* held)
{
	if (size.width <= 0 || size.height <= 0)
		return nullptr;
	Target* dst = Target::Create(*this, TEX0, size.width, size.height, scale, type, true);
	if (!dst)
		return nullptr;

	const bool r = PreloadTarget(TEX0, size, valid_size, is_frame, preload, preserve_target, draw_rect, dst, src, held);

	dst->m_is_frame = is_frame;
	dst->m_used |= used;

	const uint32_t psm = TEX0.PSM;
	const GSLocalMemory::PSMInfo& info = Info(psm);
	if (!is_frame)
	{
		// These are the bits the draw can really change. With a full 32-bit colour mask and fbmask
		// 0x0FFFFFFF, only 0xF0000000 remains: colour stays unproven and just the high alpha
		// nibble becomes valid.
		const uint32_t w = info.colorMask & ~fbmask;
		const uint32_t dirty_channels = dst->m_dirty.GetDirtyChannels();
		dst->m_valid_rgb |= info.isDepth || (w & 0xFFFFFF) != 0 || (dirty_channels & 7) != 0;

		for (Target* o : m_dst[1 - (type & 1)])
		{
			if (o->m_TEX0.TBP0 == TEX0.TBP0 && Info(o->m_TEX0.PSM).bpp == info.bpp)
			{
				if (!o->m_valid_rgb && dst->m_valid_rgb)
					o->m_was_dst_matched = true;
				break;
			}
		}

		// Alpha validity is tracked per nibble, because 4-bit formats can write either half. A
		// 16-bit format has a single alpha bit, so both flags follow it.
		if ((w & 0xFF000000u) != 0 && info.transferBpp != 24)
		{
			const bool high = (w & 0xF0000000u) != 0;
			dst->m_valid_alpha_high |= high;
			if (info.transferBpp == 16)
				dst->m_valid_alpha_low = high;
			else
				dst->m_valid_alpha_low |= (w & 0x0F000000u) != 0;
		}
		else if ((dirty_channels & 8) != 0 && info.transferBpp != 24)
		{
			if (r || !preload)
			{
				dst->m_valid_alpha_high = true;
				dst->m_valid_alpha_low = true;
			}
			else if (m_transfers)
			{
				// Only the most recent writes say whether memory holds alpha for this buffer.
				const uint32_t dst_end = UnwrappedEnd(dst);
				// Runs from the newest record back and stops at the first one 101 or more
				// transfers old. The unsigned cast makes a record numbered ahead of the counter
				// stop the search too.
				for (size_t i = m_transfers->size(); i-- > 0;)
				{
					const GSTransferRecord& rec = (*m_transfers)[i];
					if (static_cast<uint64_t>(GSState::s_transfer_n - rec.draw) >= 101)
						break;
					if (rec.blit.DBP != TEX0.TBP0 || !GSUtil::HasCompatibleBits(rec.blit.DPSM, psm))
						continue;
					const uint32_t rec_end =
						GSLocalMemory::GetUnwrappedEndBlockAddress(rec.blit.DBP, rec.blit.DBW, rec.blit.DPSM, rec.rect);
					// An upload counts if it has the target's buffer width, or if it spans its own
					// full width and reaches the target's end. PSMT4HL then proves only the low
					// nibble and PSMT4HH only the high one.
					if (rec.blit.DBW == TEX0.TBW ||
						(rec_end >= dst_end && rec.rect.right == static_cast<int>(rec.blit.DBW) * 64))
					{
						dst->m_valid_alpha_high |= rec.blit.DPSM != PSMT4HL;
						dst->m_valid_alpha_low |= rec.blit.DPSM != PSMT4HH;
						break;
					}
				}
			}
		}
		// The list may be emptied only now, since its channels were needed for the validity flags
		// above.
		if (r)
			dst->m_dirty.clear();
	}

	// The stamp comes first because CopyCoveredTargets compares last-draw numbers with this
	// target's.
	dst->StampAsNew();
	CopyCoveredTargets(dst, src);
	return dst;
}

void GSTextureCache::Target::StampAsNew()
{
	m_readbacks_since_draw = 0;
	if (!m_dirty.empty() || Info(m_TEX0.PSM).isDepth)
	{
		m_last_draw = static_cast<uint64_t>(GSState::s_n + 1);
	}
	else if (GSUtil::GetChannelMask(m_TEX0.PSM) & 8)
	{
		// The flag is set directly, without the redraw ScaleRTAlpha would do. Only this case,
		// alpha with nothing dirty, is stamped with the current draw; the others get the next
		// number.
		m_rt_alpha_scale = true;
		m_last_draw = static_cast<uint64_t>(GSState::s_n);
	}
	else
	{
		m_last_draw = static_cast<uint64_t>(GSState::s_n + 1);
	}
}

// Returns dst, or null when there is no target, device or new texture. After a failure dst may
// already have been changed by earlier sections, so null does not mean that it is untouched.
GSTextureCache::Target* GSTextureCache::ProcessFoundTarget(Target* dst, const GIFRegTEX0& TEX0, const GSSize& size,
	float scale, int type, bool used, uint32_t fbmask, bool is_frame, bool preload, bool preserve_rgb,
	bool preserve_alpha, const GSRect& draw_rect, bool is_shuffle, bool keep_target_scale, Source* src,
	const Target* held)
{
	if (!dst || !g_render_device)
		return nullptr;
	const auto& options = g_render_device->GetOptions();
	const uint32_t psm = TEX0.PSM;
	const GSLocalMemory::PSMInfo& info = Info(psm);

	// --- Scale ---
	if (dst->m_scale != scale && dst->m_texture)
	{
		// Overwriting the scale parameter makes the later sections use the kept scale as well.
		if (keep_target_scale &&
			(type == 1 || (!is_shuffle && dst->m_downscaled && dst->m_TEX0.TBW == TEX0.TBW)))
		{
			scale = dst->m_scale;
		}
		else
		{
			const GSSize old_size = dst->m_unscaled_size;
			// The size never shrinks. The old picture is drawn at its old size in the new scale,
			// so any added area stays outside the copy, which is why growth asks for a cleared
			// texture.
			const GSSize new_size{std::max(old_size.width, size.width), std::max(old_size.height, size.height)};
			const bool grew = size.width > old_size.width || size.height > old_size.height;
			GSTexture* old = dst->m_texture;
			GSTexture* fresh = g_render_device
								   ->CreateTextureLikeWithSize(old, ScaledCeil(new_size.width, scale),
									   ScaledCeil(new_size.height, scale), grew, true)
								   .release();
			if (!fresh)
				return nullptr;
			const float old_scale = dst->m_scale;
			if (dst->m_type == 1 || scale != 1.0f)
			{
				g_render_device->ConvertStretchRect(old, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, fresh,
					GSRectF{0.0f, 0.0f, static_cast<float>(ScaledCeil(old_size.width, scale)),
						static_cast<float>(ScaledCeil(old_size.height, scale))},
					dst->m_type == 0 && !keep_target_scale, 32, 32);
			}
			else
			{
				const int32_t factor = static_cast<int32_t>(old_scale);
				const std::array<int32_t, 2> offset = options.UserHacks_HalfPixelOffset == 4 ?
														  std::array<int32_t, 2>{factor, factor} :
														  std::array<int32_t, 2>{0, 0};
				g_render_device->FilteredDownsampleTexture(old, fresh, static_cast<uint32_t>(std::max(factor, 1)), offset,
					GSRectF{0.0f, 0.0f, static_cast<float>(old_size.width), static_cast<float>(old_size.height)});
			}
			AddTargetMemory(static_cast<int64_t>(TextureBytes(fresh)) - static_cast<int64_t>(TextureBytes(old)));
			// Sources that share the target's texture follow it.
			for (Source* s : m_src.m_surfaces)
			{
				// Borrowing sources must be moved to the new texture before the old one is deleted
				// or recycled, or they would sample a freed one.
				if (s->m_target && s->m_from_target == dst && s->m_shared_texture && s->m_texture == old)
				{
					s->m_texture = fresh;
					s->m_scale = scale;
				}
			}
			// This must read m_downscaled before it is updated below. Going from scale 2 to 3
			// deletes the old texture; going from 3 to 1 returns it to the pool.
			const bool destroy = (!options.UserHacks_NativePaletteDraw && !dst->m_downscaled && scale != 1.0f) ||
								 (old_scale != 1.0f && scale != 1.0f);
			if (destroy)
				delete old;
			else
				g_render_device->Recycle(old);
			dst->m_texture = fresh;
			dst->m_scale = scale;
			dst->m_unscaled_size = new_size;
			dst->m_downscaled = scale == 1.0f && options.upscale_multiplier > 1.0f;
		}
	}

	// --- 16/32-bit reinterpretation ---
	const GSLocalMemory::PSMInfo& dinfo = Info(dst->m_TEX0.PSM);
	if ((type == 1 || used) && dst->m_texture)
	{
		if (type == 1 && dinfo.transferBpp == 32 && info.transferBpp == 24 && dst->m_alpha_max > 0)
		{
			// The top byte is not part of a 24-bit depth: it goes.
			GSTexture* old = dst->m_texture;
			GSTexture* fresh = g_render_device->CreateTextureLike(old, false, true).release();
			if (!fresh)
				return nullptr;
			g_render_device->ConvertStretchRect(old, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, fresh,
				GSRectF{0.0f, 0.0f, static_cast<float>(fresh->GetWidth()), static_cast<float>(fresh->GetHeight())}, false,
				32, 24);
			g_render_device->Recycle(old);
			dst->m_texture = fresh;
			// A zero alpha range records that the top byte is gone and keeps the next call from
			// converting again.
			dst->m_alpha_max = 0;
			dst->m_alpha_min = 0;
		}
		else
		{
			const int dbpp = dinfo.bpp;
			const int rbpp = info.bpp;
			// A shuffle reads a 32-bit target as it is.
			if (std::abs(dbpp - rbpp) == 16 && !(is_shuffle && dbpp == 32))
			{
				const bool to_32 = dbpp == 16;
				const bool dst_32 = dbpp == 32;
				dst->Update(dst->m_alpha_max <= 128);
				// Size and valid area are copied before they are changed, because the source
				// rectangle must describe the texture as it still is.
				const GSSize us = dst->m_unscaled_size;
				const GSRect v = dst->m_valid;
				const GSRectF src_rect{static_cast<float>(v.left) / us.width, static_cast<float>(v.top) / us.height,
					static_cast<float>(v.right) / us.width, static_cast<float>(v.bottom) / us.height};
				GSRectF dst_rect{std::ceil(v.left * dst->m_scale), std::ceil(v.top * dst->m_scale),
					std::ceil(v.right * dst->m_scale), std::ceil(v.bottom * dst->m_scale)};
				GSSize new_size = us;
				bool height_grew = false;
				// The same memory holds half as many lines at 32 bits as at 16, since a page is
				// 64x32 instead of 64x64. So 448 lines become 224, and in the other direction 224
				// become 448, which may need a taller texture.
				if (to_32)
				{
					dst->m_valid.top /= 2;
					dst->m_valid.bottom /= 2;
					dst_rect.top /= 2.0f;
					dst_rect.bottom /= 2.0f;
				}
				else if (!is_shuffle)
				{
					dst->m_valid.top *= 2;
					dst->m_valid.bottom *= 2;
					dst_rect.top *= 2.0f;
					dst_rect.bottom *= 2.0f;
					if (dst->m_valid.bottom > new_size.height)
					{
						new_size.height = dst->m_valid.bottom;
						height_grew = true;
					}
				}

				if (!is_shuffle)
				{
					// A source sampling the target keeps the old texels as its own.
					Source* keeper = nullptr;
					for (Source* s : m_src.m_surfaces)
					{
						if (s->m_target && s->m_from_target == dst && s->m_texture == dst->m_texture)
						{
							keeper = s;
							break;
						}
					}
					if (keeper)
					{
						// With both flags off, the source owns the old texture, so the code below
						// must not recycle it.
						keeper->m_target_direct = false;
						keeper->m_shared_texture = false;
					}
					if (!to_32 && height_grew && v.bottom == us.height)
					{
						const GSRect nr{static_cast<int>(dst_rect.left), static_cast<int>(dst_rect.top),
							static_cast<int>(dst_rect.right), static_cast<int>(dst_rect.bottom)};
						if (!dst->ResizeTexture(new_size.width, new_size.height, true, true, nr, keeper != nullptr))
							return nullptr;
					}
					else
					{
						GSTexture* old = dst->m_texture;
						GSTexture* fresh = g_render_device
											   ->CreateTextureLikeWithSize(old, ScaledCeil(new_size.width, dst->m_scale),
												   ScaledCeil(new_size.height, dst->m_scale), true, true)
											   .release();
						if (!fresh)
						{
							if (keeper)
							{
								// The target still holds the texture, so the source goes back to
								// borrowing it; otherwise both would own it.
								keeper->m_target_direct = true;
								keeper->m_shared_texture = true;
							}
							return nullptr;
						}
						g_render_device->ConvertStretchRect(old, src_rect, fresh, dst_rect, false, 32, 32);
						// With a keeper the old texture lives on beside the new one, so its bytes
						// stay counted.
						AddTargetMemory(static_cast<int64_t>(TextureBytes(fresh)));
						if (!keeper)
						{
							AddTargetMemory(-static_cast<int64_t>(TextureBytes(old)));
							g_render_device->Recycle(old);
						}
						dst->m_texture = fresh;
						dst->m_unscaled_size = new_size;
					}
				}

				if (!(is_shuffle && dst_32))
				{
					// dinfo refers to the table entry of the old format, and the widths are
					// compared before they are overwritten, so this test must stay ahead of the
					// two assignments.
					if (dinfo.isDepth != info.isDepth || dst->m_TEX0.TBW != TEX0.TBW)
						dst->m_32_bits_fmt = rbpp != 16;
					dst->m_TEX0.TBW = TEX0.TBW;
					dst->m_TEX0.PSM = psm;
				}
			}
			if (dst->m_TEX0.PSM == PSMT8H && is_shuffle && Info(dst->m_TEX0.PSM).bpp == 32)
			{
				// PSMT8H uses only the top byte of each 32-bit pixel. Relabelled as PSMCT32, the
				// target therefore has alpha but no valid colour, which the next section may
				// supply.
				dst->m_TEX0.PSM = PSMCT32;
				dst->m_valid_rgb = false;
			}
		}
	}

	// --- Colour taken over from the other type ---
	const uint32_t writes_rgb = info.colorMask & ~fbmask & 0xFFFFFF;
	const bool covers = Contains(draw_rect, dst->m_valid);
	bool dirty_covers = false;
	// A single dirty rectangle with all three colour channels that covers the valid area will
	// bring in the colour itself, so none has to be fetched from elsewhere.
	if (dst->m_dirty.size() == 1 && (dst->m_dirty[0].rgba & 7) == 7)
	{
		const GSRect d = dst->m_dirty[0].GetDirtyRect(dst->m_TEX0, false);
		dirty_covers = Contains(d, dst->m_valid) || (dst->m_was_dst_matched && Contains(d, dst->m_drawn_since_read));
	}
	if ((!covers || preserve_rgb || preserve_alpha) && !dst->m_valid_rgb && !dirty_covers &&
		((~fbmask & 0xFFFFFF) != 0 || info.transferBpp < 24) && dst->m_texture)
	{
		if (!is_frame)
		{
			Target* o = nullptr;
			for (Target* x : m_dst[1 - (type & 1)])
			{
				if (x->m_TEX0.TBP0 == dst->m_TEX0.TBP0 && x->m_valid_rgb)
				{
					o = x;
					break;
				}
			}
			if (o && o->m_texture)
			{
				// The target takes on the other one's width and valid area, so the end block has
				// to be worked out again from them.
				dst->m_TEX0.TBW = o->m_TEX0.TBW;
				dst->m_valid = o->m_valid;
				dst->m_end_block =
					GSLocalMemory::GetEndBlockAddress(dst->m_TEX0.TBP0, dst->m_TEX0.TBW, dst->m_TEX0.PSM, dst->m_valid);
				if (type == 1)
				{
					dst->Update(false);
					if (!dst->ResizeTexture(o->m_unscaled_size.width, o->m_unscaled_size.height, true, false, GSRect{},
							false))
						return nullptr;
					g_render_device->ConvertStretchRect(o->m_texture, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, dst->m_texture,
						GSRectF{0.0f, 0.0f, o->m_unscaled_size.width * dst->m_scale,
							o->m_unscaled_size.height * dst->m_scale},
						false, 32, Info(dst->m_TEX0.PSM).transferBpp);
					o->m_valid_rgb = !used;
					o->m_was_dst_matched = true;
					dst->m_valid_rgb = true;
					dst->m_32_bits_fmt = o->m_32_bits_fmt;
				}
				else
				{
					// If this draw writes colour, the depth target's copy is about to be outdated
					// and loses its valid flag; if not, both stay usable.
					o->m_valid_rgb = writes_rgb == 0;
					dst->m_was_dst_matched = true;
					if (!CopyRGBFromDepth(dst, o))
						return nullptr;
				}
			}
		}
		if (!dst->m_valid_rgb && writes_rgb != 0)
		{
			// Nothing supplies the colour: it comes from local memory, the alpha stays.
			GSTexture* old = dst->m_texture;
			GSTexture* fresh = g_render_device->CreateTextureLike(old, true, true).release();
			if (!fresh)
				return nullptr;
			// PreloadTarget works on dst, so the new texture must be attached first. The old one
			// is kept until its alpha has been copied over the loaded pixels.
			dst->m_texture = fresh;
			PreloadTarget(TEX0, size, GSSize{dst->m_valid.right, dst->m_valid.bottom}, is_frame, preload,
				preserve_rgb || preserve_alpha, draw_rect, dst, src, held);
			g_render_device->ConvertStretchRectMasked(old, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, dst->m_texture,
				GSRectF{0.0f, 0.0f, static_cast<float>(dst->m_texture->GetWidth()),
					static_cast<float>(dst->m_texture->GetHeight())},
				false, false, false, true, 32, 32);
			AddTargetMemory(static_cast<int64_t>(TextureBytes(dst->m_texture)) - static_cast<int64_t>(TextureBytes(old)));
			g_render_device->Recycle(old);
			dst->m_valid_rgb = true;
		}
	}

	// --- What the draw overwrites ---
	if (!preserve_rgb && !preserve_alpha && Contains(draw_rect, dst->m_valid) && dst->m_texture)
	{
		// An fbmask below 0x1000000 protects no bit of the top byte, so the draw may replace alpha
		// too. Otherwise valid alpha has to survive, and the texture is not discarded.
		const bool alpha_valid = dst->m_valid_alpha_low || dst->m_valid_alpha_high;
		if (!alpha_valid || (fbmask < 0x1000000u && info.formatClass != 1))
		{
			if (dst->m_TEX0.TBP0 == TEX0.TBP0)
				dst->m_dirty.clear();
			if (scale <= 1.0f || options.UserHacks_HalfPixelOffset > 3)
				g_render_device->InvalidateRenderTarget(dst->m_texture);
			else if (dst->m_type == 1)
				g_render_device->ClearDepth(dst->m_texture, 0.0f);
			else
				g_render_device->ClearRenderTarget(dst->m_texture, 0);
		}
		else
		{
			// Uploads without alpha are pointless under a draw that covers everything: channel
			// mask 7 is dropped, 15 stays. Going backwards keeps the remaining indices right while
			// entries are erased.
			for (size_t i = dst->m_dirty.size(); i-- > 0;)
			{
				if (!(dst->m_dirty[i].rgba & 8))
					dst->m_dirty.erase(dst->m_dirty.begin() + static_cast<std::ptrdiff_t>(i));
			}
		}
	}
	return dst;
}
