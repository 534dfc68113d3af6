// The display steps of the frame end: merge, deinterlace and post-processing of the display
// texture, sharpening and upscaling at present time. The back ends do the drawing (Do* operations);
// this file keeps the display textures and decides which one is current.

#include "core/GS/Renderers/Common/GSDevice.h"

#include "common/Console.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
	// Makes `tex` a render target of the given size, keeping it when it already is one.
	bool ResizeTexture(GSDevice& device, std::unique_ptr<GSTexture>& tex, GSTexture::Type type, int width, int height)
	{
		if (tex && tex->GetWidth() == width && tex->GetHeight() == height)
			return true;
		tex.reset();
		if (width <= 0 || height <= 0)
			return false;
		tex = device.CreateSurface(type, width, height, 1, GSTexture::Format::Color);
		if (!tex)
		{
			Console::Error("%dx%d texture allocation failed in ResizeTexture()", width, height);
			return false;
		}
		return true;
	}
} // namespace

void GSDevice::Merge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect,
	const std::array<GSRectF, 3>& dRect, const GSSize& fs, uint64_t PMODE, uint64_t EXTBUF, uint32_t color, bool linear)
{
	if (ResizeTexture(*this, m_merge_texture, GSTexture::Type::RenderTarget, fs.width, fs.height))
		DoMerge(sTex, sRect, m_merge_texture.get(), dRect, PMODE, EXTBUF, color, linear);
	m_current_texture = m_merge_texture.get();
}

void GSDevice::Interlace(const GSSize& ds, int field, int mode, float yoffset)
{
	GSTexture* const src = m_current_texture;
	if (!src || mode < 0 || mode > 3 || ds.width <= 0 || ds.height <= 0)
		return;

	// The motion-adaptive deinterlacer's position in its field history, shared by every call.
	static uint32_t s_mad_index = 0;

	const float width = static_cast<float>(ds.width);
	const float height = static_cast<float>(ds.height);
	const GSRectF full{0.0f, 0.0f, 1.0f, 1.0f};
	const float y = m_options->disable_interlace_offset ? 0.0f : yoffset * static_cast<float>(field);
	auto constants = [](float index, float target_height) {
		return std::array<float, 4>{index, 1.0f / target_height, target_height, 0.08f};
	};

	// Weave, bob and blend draw into the deinterlace texture, which keeps its contents across frames
	// (the other field's lines stay).
	if (!ResizeRenderTargetPreserving(m_deinterlace_texture, ds.width, ds.height))
		return;

	switch (mode)
	{
		case 0: // weave
			DoInterlace(src, full, m_deinterlace_texture.get(), GSRectF{0.0f, y, width, height + y}, 0, false,
				constants(static_cast<float>(field), height));
			m_current_texture = m_deinterlace_texture.get();
			break;

		case 1: // bob: shifted by the offset of the other field whatever the setting
		{
			const float yb = yoffset * static_cast<float>(1 - field);
			DoInterlace(src, full, m_deinterlace_texture.get(), GSRectF{0.0f, yb, width, height + yb}, 1, true,
				constants(0.0f, height));
			m_current_texture = m_deinterlace_texture.get();
			break;
		}

		case 2: // blend: weave, then blend the lines
			DoInterlace(src, full, m_deinterlace_texture.get(), GSRectF{0.0f, y, width, height + y}, 0, false,
				constants(static_cast<float>(field), height));
			if (!ResizeRenderTargetPreserving(m_deinterlace_blend_texture, ds.width, ds.height))
				return;
			DoInterlace(m_deinterlace_texture.get(), full, m_deinterlace_blend_texture.get(),
				GSRectF{0.0f, 0.0f, width, height}, 2, true, constants(0.0f, height));
			m_current_texture = m_deinterlace_blend_texture.get();
			break;

		case 3: // motion-adaptive: write the field history, then rebuild the frame from it
		{
			s_mad_index = (static_cast<uint32_t>(field) & 3) | ((s_mad_index + 1) & 2);
			const float history_height = height * 2.0f;
			if (!ResizeRenderTargetPreserving(m_deinterlace_mad_texture, ds.width, ds.height * 2))
				return;
			const GSRectF half = (s_mad_index >= 2) ? GSRectF{0.0f, y + history_height / 2.0f, width, history_height + y} :
													  GSRectF{0.0f, y, width, y + history_height / 2.0f};
			DoInterlace(src, full, m_deinterlace_mad_texture.get(), half, 3, false,
				constants(static_cast<float>(s_mad_index), history_height));
			DoInterlace(m_deinterlace_mad_texture.get(), full, m_deinterlace_texture.get(),
				GSRectF{0.0f, 0.0f, width, height}, 4, false, constants(static_cast<float>(s_mad_index), height));
			m_current_texture = m_deinterlace_texture.get();
			break;
		}
	}
}

bool GSDevice::ResizeRenderTargetPreserving(std::unique_ptr<GSTexture>& tex, int width, int height)
{
	if (tex && tex->GetWidth() == width && tex->GetHeight() == height)
		return true;
	if (width <= 0 || height <= 0)
		return false;

	std::unique_ptr<GSTexture> resized = CreateSurface(GSTexture::Type::RenderTarget, width, height, 1, GSTexture::Format::Color);
	if (!resized)
	{
		Console::Error("%dx%d texture allocation failed in ResizeTexture()", width, height);
		return false;
	}
	if (tex)
	{
		StretchRect(tex.get(), GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, resized.get(),
			GSRectF{0.0f, 0.0f, static_cast<float>(tex->GetWidth()), static_cast<float>(tex->GetHeight())},
			GSConvert::Make(ShaderConvert::COPY), true);
	}
	else
	{
		ClearRenderTarget(resized.get(), 0);
	}
	tex = std::move(resized);
	return true;
}

void GSDevice::ShadeBoost(const std::array<float, 4>& params)
{
	GSTexture* const src = m_current_texture;
	if (!src || !ResizeTexture(*this, m_post_texture, GSTexture::Type::RenderTarget, src->GetWidth(), src->GetHeight()))
		return;
	DoShadeBoost(src, m_post_texture.get(), params);
	m_current_texture = m_post_texture.get();
}

void GSDevice::FXAA()
{
	GSTexture* const src = m_current_texture;
	if (!src)
		return;
	// After shade boost the source is the post-processing texture.
	std::unique_ptr<GSTexture>& dst = (src == m_post_texture.get()) ? m_fxaa_texture : m_post_texture;
	if (!ResizeTexture(*this, dst, GSTexture::Type::RenderTarget, src->GetWidth(), src->GetHeight()))
		return;
	DoFXAA(src, dst.get());
	m_current_texture = dst.get();
}

void GSDevice::ResizeDisplayTarget(int width, int height)
{
	GSTexture* const src = m_current_texture;
	if (!src || width <= 0 || height <= 0)
		return;

	// A smaller picture grows by a whole factor until it covers the size; a larger one is fitted.
	const int w = src->GetWidth();
	const int h = src->GetHeight();
	int new_width = width;
	int new_height = height;
	if (w < width || h < height)
	{
		const int k = std::max((width + w - 1) / w, (height + h - 1) / h);
		new_width = k * w;
		new_height = k * h;
	}

	// A target of its own, so that the post-processing textures keep their sizes from frame to frame.
	if (!ResizeTexture(*this, m_resize_texture, GSTexture::Type::RenderTarget, new_width, new_height))
		return;
	StretchRect(src, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, m_resize_texture.get(),
		GSRectF{0.0f, 0.0f, static_cast<float>(new_width), static_cast<float>(new_height)},
		GSConvert::Make(ShaderConvert::COPY), false);
	m_current_texture = m_resize_texture.get();
}

GSDevice::CASConstants GSDevice::MakeCASConstants(const GSRect& src_rect, int out_width, int out_height, int sharpness)
{
	const float in_x = static_cast<float>(src_rect.Width());
	const float in_y = static_cast<float>(src_rect.Height());
	const float out_x = static_cast<float>(out_width);
	const float out_y = static_cast<float>(out_height);

	// The sharpening weight: -1 / lerp(8, 5, amount), amount 0 to 1.
	const float amount = std::min(1.0f, static_cast<float>(sharpness) * 0.01f);
	const float peak = -1.0f / (8.0f + (5.0f - 8.0f) * amount);

	CASConstants c{};
	c[0] = std::bit_cast<uint32_t>(in_x / out_x);
	c[1] = std::bit_cast<uint32_t>(in_y / out_y);
	c[2] = std::bit_cast<uint32_t>(0.5f * in_x / out_x - 0.5f);
	c[3] = std::bit_cast<uint32_t>(0.5f * in_y / out_y - 0.5f);
	c[4] = std::bit_cast<uint32_t>(peak);
	c[5] = FloatToHalf(peak);
	c[6] = std::bit_cast<uint32_t>(8.0f * in_x / out_x);
	c[7] = 0;
	c[8] = static_cast<uint32_t>(src_rect.left);
	c[9] = static_cast<uint32_t>(src_rect.top);
	return c;
}

uint16_t GSDevice::FloatToHalf(float value)
{
	const uint32_t bits = std::bit_cast<uint32_t>(value);
	const uint32_t sign = (bits >> 16) & 0x8000u;
	const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
	uint32_t mantissa = bits & 0x7FFFFFu;
	if (((bits >> 23) & 0xFF) == 0xFF) // infinity or not a number
		return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
	if (exponent >= 31)
		return static_cast<uint16_t>(sign | 0x7C00u);
	if (exponent <= 0)
	{
		if (exponent < -10)
			return static_cast<uint16_t>(sign);
		mantissa |= 0x800000u;
		const uint32_t shift = static_cast<uint32_t>(14 - exponent);
		uint32_t half = mantissa >> shift;
		// Round to nearest, ties to even.
		const uint32_t rest = mantissa & ((1u << shift) - 1);
		const uint32_t halfway = 1u << (shift - 1);
		if (rest > halfway || (rest == halfway && (half & 1)))
			half++;
		return static_cast<uint16_t>(sign | half);
	}
	uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
	const uint32_t rest = mantissa & 0x1FFFu;
	if (rest > 0x1000u || (rest == 0x1000u && (half & 1)))
		half++; // may carry into the exponent, which is the correct rounding
	return static_cast<uint16_t>(sign | half);
}

bool GSDevice::CAS(GSTexture*& tex, const GSRect& src_rect, const GSRectF& src_uv, const GSRectF& draw_rect,
	bool sharpen_only)
{
	const int width = sharpen_only ? src_rect.Width() : static_cast<int>(std::ceil(draw_rect.Width()));
	const int height = sharpen_only ? src_rect.Height() : static_cast<int>(std::ceil(draw_rect.Height()));
	if (!m_cas_texture || m_cas_texture->GetWidth() != width || m_cas_texture->GetHeight() != height)
	{
		m_cas_texture.reset();
		if (width > 0 && height > 0)
		{
			m_cas_texture = CreateSurface(GSTexture::Type::RWTexture, width, height, 1, GSTexture::Format::Color);
		}
		if (!m_cas_texture)
		{
			Console::Error("Failed to allocate CAS RW texture.");
			return false;
		}
	}

	const CASConstants constants = MakeCASConstants(src_rect, width, height, m_options->CASSharpness);
	if (!DoCAS(tex, m_cas_texture.get(), sharpen_only, constants))
	{
		Console::Error("Applying CAS failed.");
		return false;
	}
	tex = m_cas_texture.get();
	return true;
}

void GSDevice::ApplyQelUpscaler(GSTexture*& tex, const GSRect& src_rect, const GSRectF& src_uv,
	const GSRectF& draw_rect, int mode, float sharpness, GSTexture* depth)
{
	if (mode == 0 || !tex)
		return;
	const int width = static_cast<int>(std::ceil(draw_rect.Width()));
	const int height = static_cast<int>(std::ceil(draw_rect.Height()));
	if (!ResizeTexture(*this, m_upscale_texture, GSTexture::Type::RenderTarget, width, height))
		return;
	m_upscale_depth = depth;
	if (DoQelUpscale(tex, src_rect, m_upscale_texture.get(), mode, sharpness) != 0)
		tex = m_upscale_texture.get();
}
