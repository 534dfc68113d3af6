// Making new colour and depth targets, and carrying a pending clear value between pixel depths.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSDevice.h"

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
