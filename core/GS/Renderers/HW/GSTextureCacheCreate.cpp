// Making new colour and depth targets, and carrying a pending clear value between pixel depths.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <cmath>

GSTextureCache::Target* GSTextureCache::Target::Create(const GIFRegTEX0& TEX0, int32_t width, int32_t height,
	float scale, int type, bool clear)
{
	GSTextureCache* const cache = g_hw_texture_cache;
	if (!g_render_device || !cache || width <= 0 || height <= 0)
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

	auto* t = new Target();
	const uint32_t psm = TEX0.PSM;
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm & 63];
	t->m_TEX0 = TEX0;
	t->m_unscaled_size = GSSize{width, height};
	t->m_scale = scale;
	t->m_end_block = TEX0.TBP0;
	t->m_32_bits_fmt = info.transferBpp != 16;
	t->m_type = type;
	if ((psm & 0xF) == 1) // the 24-bit formats read alpha as 0x80
	{
		t->m_alpha_max = 128;
		t->m_alpha_min = 128;
	}
	t->m_downscaled = scale == 1.0f && g_render_device->GetOptions().upscale_multiplier > 1.0f;
	t->m_used = type == 0;

	if (cache->m_dst[type].InsertFront(t) == 0)
	{
		// The list cannot take another target.
		delete t;
		return nullptr;
	}
	t->m_texture = texture.release();
	cache->AddTargetMemory(static_cast<int64_t>(TextureBytes(t->m_texture)));
	return t;
}

float GSTextureCache::ConvertDepthClearValue(uint32_t value, uint32_t src_bpp, uint32_t dst_bpp)
{
	constexpr double inv = 1.0 / 4294967296.0; // 2^-32
	uint32_t v;
	if (dst_bpp == 32)
		v = value;
	else if (dst_bpp == 24)
		v = value & 0xFFFFFF;
	else if (dst_bpp == 16 && src_bpp == 16)
		v = ((value >> 3) & 0x1F) | ((value >> 6) & 0x3E0) | ((value >> 9) & 0x7C00) | ((value >> 16) & 0x8000);
	else
		v = value & 0xFFFF;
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
		const GSRect area{std::max(scaled.left, whole.left), std::max(scaled.top, whole.top),
			std::min(scaled.right, whole.right), std::min(scaled.bottom, whole.bottom)};
		GSTexture* fresh = g_render_device->CreateTextureLike(old, scaled != whole, true).release();
		if (!fresh)
			return;
		if (!area.IsEmpty())
		{
			const float w = static_cast<float>(whole.Width());
			const float h = static_cast<float>(whole.Height());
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

void GSTextureCache::Target::ScaleRTAlpha()
{
	if (m_type != 0 || m_rt_alpha_scale)
		return;
	if (m_alpha_max > 0 && m_texture && g_render_device)
		RedrawAlpha(this, ShaderConvert::RTA_CORRECTION);
	m_rt_alpha_scale = true;
}

void GSTextureCache::Target::UnscaleRTAlpha()
{
	if (m_type != 0 || !m_rt_alpha_scale)
		return;
	if (m_alpha_max > 0 && m_texture && g_render_device)
		RedrawAlpha(this, ShaderConvert::RTA_DECORRECTION);
	m_rt_alpha_scale = false;
}

void GSTextureCache::ExtendTargetToDisplay(Target* t, const GIFRegTEX0& TEX0, int32_t w, int32_t h)
{
	if (!t || !t->m_texture || !g_render_device)
		return;
	const uint32_t tbp = t->m_TEX0.TBP0;
	const uint32_t tbw = t->m_TEX0.TBW;
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[t->m_TEX0.PSM & 63];
	const int32_t y_off =
		(TEX0.TBP0 > tbp && tbw != 0) ? static_cast<int32_t>((TEX0.TBP0 - tbp) / 32 / tbw) * info.pageSize[1] : 0;
	const int32_t need_h = std::min(y_off + h, 1280);
	const int32_t need_w = std::min(static_cast<int32_t>(TEX0.TBW) * 64, w);
	const int32_t old_w = t->m_unscaled_size.width;
	const int32_t old_h = t->m_unscaled_size.height;
	if (old_w >= need_w && old_h >= need_h)
		return;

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
	t->m_end_block = GSLocalMemory::GetEndBlockAddress(tbp, tbw, t->m_TEX0.PSM, t->m_valid);
	GetTargetHeight(tbp, tbw, t->m_TEX0.PSM, new_w, new_h, true);
}

void GSTextureCache::CopyCoveredTargets(Target* t, Source* src)
{
	if (!t || !g_render_device || g_render_device->GetOptions().UserHacks_TextureInsideRt == 0)
		return;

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
		const uint32_t pages = (mbp - tbp) / 32;
		const int32_t x_off = static_cast<int32_t>(pages % tbw);
		const int32_t y_off = static_cast<int32_t>(pages / tbw);
		const int32_t m_pages_w = (m->m_valid.right + page_w - 1) / page_w;
		if (static_cast<int32_t>(t->m_TEX0.TBW) < x_off + m_pages_w)
			continue;

		const GSRect clamped{std::max(m->m_valid.left, t->m_valid.left), std::max(m->m_valid.top, t->m_valid.top),
			std::min(m->m_valid.right, t->m_valid.right), std::min(m->m_valid.bottom, t->m_valid.bottom)};
		if ((m->m_last_draw > t->m_last_draw || clamped.IsEmpty()) && !m->m_drawn_since_read.IsEmpty() &&
			m->m_texture && t->m_texture)
		{
			m->Update(false);
			const GSRect drawn = m->m_drawn_since_read;
			const float mw = static_cast<float>(m->m_unscaled_size.width);
			const float mh = static_cast<float>(m->m_unscaled_size.height);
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
		list.Erase(index);
		delete m;
	}
}
