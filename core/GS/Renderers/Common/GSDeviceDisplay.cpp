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
	// The last outcome of the upscaler step that was logged (-1: none yet).
	int s_last_upscaler_result = -1;
} // namespace

// On failure the old texture stays in place at its old size, so a caller must check the result
// before drawing at the new size. A raw pointer to the old texture dangles once the replacement
// succeeds, which is why callers set m_current_texture again afterwards.
bool GSDevice::ResizeTexture(std::unique_ptr<GSTexture>& tex, int width, int height)
{
	if (tex && tex->GetWidth() == width && tex->GetHeight() == height)
	{
		// The caller overwrites the whole picture, so the old contents are declared worthless
		// instead of being cleared.
		tex->SetState(GSTexture::State::Invalidated);
		return true;
	}

	const GSTexture::Type type = tex ? tex->GetType() : GSTexture::Type::RenderTarget;
	const GSTexture::Format format = tex ? tex->GetFormat() : GSTexture::Format::Color;
	GSTexturePtr fresh = FetchSurface(type, width, height, 1, format, true, false);
	if (!fresh)
	{
		Console::Error("%dx%d texture allocation failed in ResizeTexture()", width, height);
		return false;
	}
	// The old texture is destroyed: display textures of other sizes are seldom asked for again.
	tex.reset(fresh.release());
	return true;
}

bool GSDevice::ResizeRenderTarget(std::unique_ptr<GSTexture>& tex, int width, int height, bool preserve_contents,
	bool recycle)
{
	if (tex && tex->GetWidth() == width && tex->GetHeight() == height)
	{
		if (!preserve_contents)
			tex->SetState(GSTexture::State::Invalidated);
		return true;
	}

	const GSTexture::Type type = tex ? tex->GetType() : GSTexture::Type::RenderTarget;
	const GSTexture::Format format = tex ? tex->GetFormat() : GSTexture::Format::Color;
	// Only a copy of an existing texture can replace the clear; with no old texture the new one is
	// cleared even when contents are to be preserved.
	const bool copy_old = tex && preserve_contents;
	GSTexturePtr fresh = FetchSurface(type, width, height, 1, format, !copy_old, false);
	if (!fresh)
	{
		Console::Error("%dx%d texture allocation failed in ResizeTexture()", width, height);
		return false;
	}
	if (copy_old)
	{
		// The destination rectangle is the old size, not the new one, so that every line keeps its
		// row. Going from 640x448 to 640x512, the old picture lands unscaled on rows 0 to 447.
		// This must run before the old texture is given up below.
		StretchRect(tex.get(), GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, fresh.get(),
			GSRectF{0.0f, 0.0f, static_cast<float>(tex->GetWidth()), static_cast<float>(tex->GetHeight())},
			GSConvert::Make(ShaderConvert::COPY), true);
	}

	// Ownership leaves tex first, so the old texture is either pooled or deleted, not both. It may
	// be null here, which both Recycle and delete accept.
	GSTexture* const old = tex.release();
	if (recycle)
		Recycle(old);
	else
		delete old;
	// Releasing from the pool pointer changes the owner: from here a plain delete ends the
	// texture's life unless it is handed to Recycle explicitly.
	tex.reset(fresh.release());
	return true;
}

void GSDevice::Merge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect,
	const std::array<GSRectF, 3>& dRect, const GSSize& fs, uint64_t PMODE, uint64_t EXTBUF, uint32_t color, bool linear)
{
	if (ResizeTexture(m_merge_texture, fs.width, fs.height))
		DoMerge(sTex, sRect, m_merge_texture.get(), dRect, PMODE, EXTBUF, color, linear);
	// Set even when the resize failed: the previous merged picture is then shown again, or nothing
	// if there was none. The assignment is also needed on success, since the texture that was
	// current may just have been destroyed.
	m_current_texture = m_merge_texture.get();
}

void GSDevice::Interlace(const GSSize& ds, int field, int mode, float yoffset)
{
	// The source is the merge texture rather than the current one, so Merge has to run first in
	// the frame. When a target cannot be had, the cases below return early and the merged picture
	// stays current.
	GSTexture* const src = m_merge_texture.get();
	if (!src)
		return;
	if (mode < 0 || mode > 3)
	{
		m_current_texture = src;
		return;
	}

	// The motion-adaptive deinterlacer's position in its field history, shared by every call.
	static uint32_t s_mad_index = 0;

	const float width = static_cast<float>(ds.width);
	const float height = static_cast<float>(ds.height);
	const GSRectF full{0.0f, 0.0f, 1.0f, 1.0f};
	// Field 0 is drawn in place and field 1 is moved down by yoffset; the option removes the shift
	// for weave, blend and the adaptive history.
	const float y = m_options->disable_interlace_offset ? 0.0f : yoffset * static_cast<float>(field);
	// Packs the shader's four constants. The height is that of the texture being drawn to, so the
	// history pass hands over the doubled height and the other passes the display height; it must
	// not be zero.
	auto constants = [](float index, float target_height) {
		return std::array<float, 4>{index, 1.0f / target_height, target_height, 0.08f};
	};
	// The deinterlace targets keep their contents across frames (the other field's lines stay) and
	// across resizes.
	auto resize = [this](std::unique_ptr<GSTexture>& tex, int w, int h) {
		return ResizeRenderTarget(tex, w, h, true, false);
	};

	switch (mode)
	{
		case 0: // weave
			if (!resize(m_deinterlace_texture, ds.width, ds.height))
				return;
			DoInterlace(src, full, m_deinterlace_texture.get(), GSRectF{0.0f, y, width, height + y}, 0, false,
				constants(static_cast<float>(field), height));
			m_current_texture = m_deinterlace_texture.get();
			break;

		case 1: // bob: shifted by the offset of the other field whatever the setting
		{
			if (!resize(m_deinterlace_texture, ds.width, ds.height))
				return;
			const float yb = yoffset * static_cast<float>(1 - field);
			DoInterlace(src, full, m_deinterlace_texture.get(), GSRectF{0.0f, yb, width, height + yb}, 1, true,
				constants(0.0f, height));
			m_current_texture = m_deinterlace_texture.get();
			break;
		}

		case 2: // blend: weave, then blend the lines
			if (!resize(m_deinterlace_texture, ds.width, ds.height))
				return;
			DoInterlace(src, full, m_deinterlace_texture.get(), GSRectF{0.0f, y, width, height + y}, 0, false,
				constants(static_cast<float>(field), height));
			// Blending needs a second target because the woven picture is its input. If this
			// allocation fails, the woven result is left unused and the merged picture remains
			// current.
			if (!resize(m_deinterlace_blend_texture, ds.width, ds.height))
				return;
			DoInterlace(m_deinterlace_texture.get(), full, m_deinterlace_blend_texture.get(),
				GSRectF{0.0f, 0.0f, width, height}, 2, true, constants(0.0f, height));
			m_current_texture = m_deinterlace_blend_texture.get();
			break;

		case 3: // motion-adaptive: write the field history, then rebuild the frame from it
		{
			// Bit 0 is the field and bit 1 selects the half of the history, flipping after index 1
			// or 3. With fields 0, 1, 0, 1 the index runs 0, 1, 2, 3 and then starts over at 0, so
			// the history holds two fields of each parity. A repeated field skips a position.
			s_mad_index = (static_cast<uint32_t>(field) & 3) | ((s_mad_index + 1) & 2);
			const float history_height = height * 2.0f;
			if (!resize(m_deinterlace_mad_texture, ds.width, ds.height * 2))
				return;
			const GSRectF half = (s_mad_index >= 2) ? GSRectF{0.0f, y + history_height / 2.0f, width, history_height + y} :
													  GSRectF{0.0f, y, width, y + history_height / 2.0f};
			DoInterlace(src, full, m_deinterlace_mad_texture.get(), half, 3, false,
				constants(static_cast<float>(s_mad_index), history_height));
			if (!resize(m_deinterlace_texture, ds.width, ds.height))
				return;
			// Shader 4 rebuilds the frame from the history and gets the same index, which tells it
			// which field was written last.
			DoInterlace(m_deinterlace_mad_texture.get(), full, m_deinterlace_texture.get(),
				GSRectF{0.0f, 0.0f, width, height}, 4, false, constants(static_cast<float>(s_mad_index), height));
			m_current_texture = m_deinterlace_texture.get();
			break;
		}
	}
}

// The current texture must not already be the post-processing texture, because it would then be
// source and target at once. This step therefore belongs before FXAA. On failure the unprocessed
// picture stays current.
void GSDevice::ShadeBoost(const std::array<float, 4>& params)
{
	GSTexture* const src = m_current_texture;
	if (!src || !ResizeTexture(m_post_texture, src->GetWidth(), src->GetHeight()))
		return;
	DoShadeBoost(src, m_post_texture.get(), params);
	m_current_texture = m_post_texture.get();
}

void GSDevice::FXAA()
{
	GSTexture* const src = m_current_texture;
	if (!src)
		return;
	// After shade boost the source is the post-processing texture and the merge texture is free.
	std::unique_ptr<GSTexture>& dst = (src == m_post_texture.get()) ? m_merge_texture : m_post_texture;
	// The target is never the source, so replacing or invalidating it cannot harm the picture
	// being read.
	if (!ResizeTexture(dst, src->GetWidth(), src->GetHeight()))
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
		// Both divisions round up and the larger factor wins, so the aspect ratio is kept and
		// neither side falls short. A 640x448 picture for a 1920x1080 window needs 3 across and 3
		// down, giving 1920x1344, which is taller than the window.
		const int k = std::max((width + w - 1) / w, (height + h - 1) / h);
		new_width = k * w;
		new_height = k * h;
	}

	// A target of its own, so that the post-processing textures keep their sizes from frame to frame.
	if (!ResizeTexture(m_resize_texture, new_width, new_height))
		return;
	// Sampling is unfiltered, so a whole factor repeats each pixel evenly. The conversion is
	// looked up because the kept resize texture retains its own format, which need not match the
	// source.
	StretchRect(src, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, m_resize_texture.get(),
		GSRectF{0.0f, 0.0f, static_cast<float>(new_width), static_cast<float>(new_height)},
		GetSimpleConvert(src->GetFormat(), m_resize_texture->GetFormat()), false);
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
	// The setting 0 gives -1/8, 50 gives -1/6.5 and 100 or more gives -1/5, the strongest
	// sharpening.
	const float peak = -1.0f / (8.0f + (5.0f - 8.0f) * amount);

	// Zero-initialised, so the last two entries, which are not set below, are well defined. Floats
	// are stored by bit pattern because the array holds integers.
	CASConstants c{};
	c[0] = std::bit_cast<uint32_t>(in_x / out_x);
	c[1] = std::bit_cast<uint32_t>(in_y / out_y);
	// Maps output pixel centres to source pixel centres. At equal sizes the offset is 0; at twice
	// the size it is 0.25 - 0.5 = -0.25.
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
	// Rebiases the exponent from 127 to 15. For -0.125 the stored 124 becomes 12, and the result
	// is 0x8000 | 0x3000 = 0xB000.
	const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
	uint32_t mantissa = bits & 0x7FFFFFu;
	if (((bits >> 23) & 0xFF) == 0xFF) // infinity or not a number
		return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
	if (exponent >= 31)
		return static_cast<uint16_t>(sign | 0x7C00u);
	// Too small for a normal half: the result is subnormal. Values below 2^-25 are less than half
	// the smallest subnormal and become a signed zero, which also keeps the shift below at 24 or
	// less.
	if (exponent <= 0)
	{
		if (exponent < -10)
			return static_cast<uint16_t>(sign);
		// Subnormals have no implied leading bit, so it is made explicit before shifting. For
		// 2^-15 the exponent is 0 and the shift 14, giving 0x800000 >> 14 = 0x200.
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
	// 65520 shows the carry: its mantissa is 0x3FF with an exact tie, the odd value rounds up, and
	// the result is 0x7C00, infinity.
	if (rest > 0x1000u || (rest == 0x1000u && (half & 1)))
		half++; // may carry into the exponent, which is the correct rounding
	return static_cast<uint16_t>(sign | half);
}

// All three in-out arguments change only on success, so after a failure the caller can still
// present the picture it passed in.
bool GSDevice::CAS(GSTexture*& tex, GSRect& src_rect, GSRectF& src_uv, const GSRectF& draw_rect, bool sharpen_only)
{
	const int width = sharpen_only ? src_rect.Width() : static_cast<int>(std::ceil(draw_rect.Width()));
	const int height = sharpen_only ? src_rect.Height() : static_cast<int>(std::ceil(draw_rect.Height()));
	if (!m_cas_texture || m_cas_texture->GetWidth() != width || m_cas_texture->GetHeight() != height)
	{
		// The old texture is freed before the new one is made, so the two never take up memory
		// together.
		m_cas_texture.reset();
		if (width > 0 && height > 0)
			m_cas_texture = CreateSurface(GSTexture::Type::RWTexture, width, height, 1, GSTexture::Format::Color);
		if (!m_cas_texture)
		{
			Console::Error("Failed to allocate CAS RW texture.");
			return false;
		}
	}

	const CASConstants constants = MakeCASConstants(src_rect, width, height, m_options->CASSharpness);
	if (!DoCAS(tex, m_cas_texture.get(), sharpen_only, constants))
	{
		Console::Warning("Applying CAS failed.");
		return false;
	}
	// The device keeps ownership; the pointer handed out is valid only until this texture is
	// replaced or released.
	tex = m_cas_texture.get();
	src_rect = GSRect{0, 0, width, height};
	src_uv = GSRectF{0.0f, 0.0f, 1.0f, 1.0f};
	return true;
}

void GSDevice::ForgetUpscalerOutcome()
{
	// No upscaler result is -1, so the next comparison is bound to differ.
	s_last_upscaler_result = -1;
}

void GSDevice::ApplyQelUpscaler(GSTexture*& tex, GSRect& src_rect, GSRectF& src_uv, const GSRectF& draw_rect, int mode,
	float sharpness, GSTexture* depth)
{
	// Stored before any early return, so that no depth pointer of an earlier frame lingers when
	// this step does nothing.
	m_upscale_depth = depth;
	if (!tex)
		return;

	const int width = static_cast<int>(std::ceil(draw_rect.Width()));
	const int height = static_cast<int>(std::ceil(draw_rect.Height()));
	// Growth in one direction is not enough: 640x448 shown at 1920x448 is left alone.
	if (width <= src_rect.Width() || width <= 0 || height <= 0 || height <= src_rect.Height())
		return;

	if (!m_upscale_texture || m_upscale_texture->GetWidth() != width || m_upscale_texture->GetHeight() != height)
	{
		m_upscale_texture.reset();
		m_upscale_texture = CreateSurface(GSTexture::Type::RWTexture, width, height, 1, GSTexture::Format::Color);
		if (!m_upscale_texture)
		{
			Console::Error("Failed to allocate upscaler output texture.");
			return;
		}
	}

	// The sharpness setting is scaled for the back end, 50 becoming 0.5.
	const int result = DoQelUpscale(tex, src_rect, m_upscale_texture.get(), mode, sharpness * 0.01f);
	if (result != s_last_upscaler_result)
	{
		s_last_upscaler_result = result;
		const char* name = (result == 2) ? "NVIDIA DLSS" : ((result == 1) ? "AMD FSR 1" : "unavailable");
		Console::WriteLn("(Tessaloom) upscaler: %s (%dx%d -> %dx%d)", name, src_rect.Width(), src_rect.Height(), width,
			height);
	}
	// The output texture is kept for the next attempt, while the caller goes on with its unscaled
	// picture.
	if (result == 0)
		return;

	tex = m_upscale_texture.get();
	src_rect = GSRect{0, 0, width, height};
	src_uv = GSRectF{0.0f, 0.0f, 1.0f, 1.0f};
}
