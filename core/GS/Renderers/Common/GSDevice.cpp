/*
 * Carries the part of the render device that does not depend on a graphics API: texture ownership,
 * choice of conversion shaders, lazy clears, present pacing, shader loading and the UI layer's
 * textures. The stretch helpers turn texture formats and bit depths into one convert word (shader,
 * write mask, flags) and end in StretchRect. Textures the device holds go back through Recycle,
 * and Destroy does that for them before it purges the pool. The hooks that make UI textures look
 * up g_render_device at the time of the call, so they follow whichever device is current. Both
 * pacing methods share m_last_present_time.
 */
#include "core/GS/Renderers/Common/GSDevice.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

// --- Names ----------------------------------------------------------------------------------------

const char* GetRenderAPIName(RenderAPI api)
{
	// Indexed by the enumerator's value, so the order must follow RenderAPI. A value past the end
	// gives "Unknown" instead of a read outside the array.
	static constexpr const char* names[] = {"None", "D3D11", "Metal", "D3D12", "Vulkan", "OpenGL"};
	const size_t index = static_cast<size_t>(api);
	return index < std::size(names) ? names[index] : "Unknown";
}

namespace
{
	// One conversion under its two spellings: GetShaderConvertMacroName hands out the first,
	// GetShaderConvertName the second, which is the pixel shader's entry point.
	struct ShaderConvertNames
	{
		const char* macro;
		const char* entry;
	};

	// The row number is the ShaderConvert value, so a new enumerator needs its row at the same
	// position. Two conversions may share an entry point: DEPTH32_TO_RGB8 runs the same shader as
	// DEPTH32_TO_RGBA8 and differs in the write mask of 7, which leaves alpha alone.
	constexpr ShaderConvertNames s_shader_convert_names[] = {
		{"COPY", "ps_copy"},
		{"DEPTH_COPY", "ps_depth_copy"},
		{"RGB5A1_TO_16_BITS", "ps_convert_rgb5a1_16bits"},
		{"DATM_1", "ps_datm1"},
		{"DATM_0", "ps_datm0"},
		{"DATM_1_RTA_CORRECTION", "ps_datm1_rta_correction"},
		{"DATM_0_RTA_CORRECTION", "ps_datm0_rta_correction"},
		{"COLCLIP_INIT", "ps_colclip_init"},
		{"COLCLIP_RESOLVE", "ps_colclip_resolve"},
		{"RTA_CORRECTION", "ps_rta_correction"},
		{"RTA_DECORRECTION", "ps_rta_decorrection"},
		{"TRANSPARENCY_FILTER", "ps_filter_transparency"},
		{"DEPTH32_TO_16_BITS", "ps_convert_depth32_32bits"},
		{"DEPTH32_TO_32_BITS", "ps_convert_depth32_32bits"},
		{"DEPTH32_TO_RGBA8", "ps_convert_depth32_rgba8"},
		{"DEPTH32_TO_RGB8", "ps_convert_depth32_rgba8"},
		{"DEPTH16_TO_RGB5A1", "ps_convert_depth16_rgb5a1"},
		{"RGBA8_TO_DEPTH32", "ps_convert_rgba8_depth32"},
		{"RGBA8_TO_DEPTH24", "ps_convert_rgba8_depth24"},
		{"RGBA8_TO_DEPTH16", "ps_convert_rgba8_depth16"},
		{"RGB5A1_TO_DEPTH16", "ps_convert_rgb5a1_depth16"},
		{"DEPTH32_TO_DEPTH24", "ps_convert_depth32_depth24"},
		{"DOWNSAMPLE_COPY", "ps_downsample_copy"},
		{"RGBA_TO_8I", "ps_convert_rgba_8i"},
		{"RGB5A1_TO_8I", "ps_convert_rgb5a1_8i"},
		{"CLUT_4", "ps_convert_clut_4"},
		{"CLUT_8", "ps_convert_clut_8"},
		{"YUV", "ps_yuv"},
	};
	// Catches a missing or surplus row at compile time, but not two rows in the wrong order.
	static_assert(std::size(s_shader_convert_names) == static_cast<size_t>(ShaderConvert::Count));

	// Indexed by DisplayShader in the same way, with the same need to keep the order of the
	// enumerators.
	constexpr const char* s_display_shader_names[] = {
		"ps_copy",
		"ps_filter_scanlines",
		"ps_filter_diagonal",
		"ps_filter_triangular",
		"ps_filter_complex",
		"ps_filter_lottes",
		"ps_4x_rgss",
		"ps_automagical_supersampling",
	};
	static_assert(std::size(s_display_shader_names) == static_cast<size_t>(DisplayShader::Count));

	// The four colour-to-depth shaders that have a filtered variant.
	constexpr bool IsColorToDepthShader(ShaderConvert shader)
	{
		// A range test, so it holds only while these four enumerators stay next to each other,
		// with RGBA8_TO_DEPTH32 first and RGB5A1_TO_DEPTH16 last.
		return shader >= ShaderConvert::RGBA8_TO_DEPTH32 && shader <= ShaderConvert::RGB5A1_TO_DEPTH16;
	}
} // namespace

const char* GetShaderConvertName(ShaderConvert value)
{
	const size_t index = static_cast<size_t>(value);
	return index < std::size(s_shader_convert_names) ? s_shader_convert_names[index].entry : "ShaderConvertUnknownShader";
}

const char* GetShaderConvertMacroName(ShaderConvert value)
{
	const size_t index = static_cast<size_t>(value);
	return index < std::size(s_shader_convert_names) ? s_shader_convert_names[index].macro : "";
}

const char* GetDisplayShaderName(DisplayShader value)
{
	const size_t index = static_cast<size_t>(value);
	return index < std::size(s_display_shader_names) ? s_display_shader_names[index] : "DisplayShaderUnknownShader";
}

// Gives the texture to the pool of whichever device is current, which need not be the one that
// made it. Code that has to choose the device itself therefore calls release() on the smart
// pointer first and then Recycle or delete.
void RecycleTextureToDevice::operator()(GSTexture* tex) const
{
	if (!tex)
		return;
	// With no current device there is no pool to go to, so the texture is destroyed outright.
	if (g_render_device)
		g_render_device->Recycle(tex);
	else
		delete tex;
}

// --- Life cycle -----------------------------------------------------------------------------------

namespace
{
	// The UI layer's software cursor textures, held for the device that made them.
	GSDevice* s_cursor_device = nullptr;
	// One slot per cursor index; an index of 5 or more is refused by UpdateSoftwareCursorTexture.
	std::array<GSTexturePtr, 5> s_cursor_textures;

	// Does nothing unless this device made the textures, so destroying some other device leaves
	// the current cursors alone. Destroy calls it ahead of PurgePool so that these textures are
	// purged with the rest.
	void ReleaseSoftwareCursorTextures(GSDevice* device)
	{
		if (!device || s_cursor_device != device)
			return;
		for (GSTexturePtr& texture : s_cursor_textures)
		{
			// release() empties the slot and bypasses the deleter, which would pick
			// g_render_device rather than the device passed in.
			if (texture)
				device->Recycle(texture.release());
		}
		s_cursor_device = nullptr;
	}

	// The hook the UI layer makes its cursor textures with: slot `index` gets a texture of the current
	// device with the pixels (RGBA8, rows packed), replacing its previous one; null pixels only take
	// the old one away. Answers the texture's native handle, null when none could be made.
	void* UpdateSoftwareCursorTexture(uint32_t index, int width, int height, const uint32_t* pixels)
	{
		GSDevice* const device = g_render_device;
		if (!device || index >= s_cursor_textures.size())
			return nullptr;
		if (s_cursor_device != device)
		{
			// Those of a device that went away were given back when it was destroyed.
			for (GSTexturePtr& texture : s_cursor_textures)
				static_cast<void>(texture.release());
			s_cursor_device = device;
		}
		// The old texture goes back before the new one is attempted, so any failure below leaves
		// the slot empty rather than showing a stale cursor.
		if (s_cursor_textures[index])
			device->Recycle(s_cursor_textures[index].release());
		if (!pixels || width <= 0 || height <= 0)
			return nullptr;

		GSTexturePtr texture = device->FetchSurface(GSTexture::Type::Texture, width, height, 1, GSTexture::Format::Color,
			false, !device->Features().prefer_new_textures);
		// Rows are packed RGBA8, hence a pitch of width * 4: a 32 pixel wide cursor has 128 bytes
		// per row.
		if (!texture || !texture->Update(GSRect{0, 0, width, height}, pixels, width * 4, 0))
		{
			if (texture)
				device->Recycle(texture.release());
			return nullptr;
		}
		// The slot keeps ownership; the caller gets just the handle, which is good until the slot
		// is replaced or the device is destroyed.
		s_cursor_textures[index] = std::move(texture);
		return s_cursor_textures[index]->GetNativeHandle();
	}

	// The full-screen UI's textures, each with the device that made it: a texture goes back to
	// that device's pool while it is the current one, and is destroyed otherwise.
	std::mutex s_ui_texture_mutex;
	// An entry lives from CreateUITexture to RecycleUITexture. The mutex guards this map alone,
	// not the textures themselves.
	std::unordered_map<GSTexture*, GSDevice*> s_ui_textures;

	GSTexture* CreateUITexture(uint32_t width, uint32_t height)
	{
		GSDevice* const device = g_render_device;
		if (!device || width == 0 || height == 0)
			return nullptr;
		// release() turns the result into a raw pointer owned by the UI layer, which has to return
		// it through RecycleUITexture.
		GSTexture* const texture = device->CreateTexture(static_cast<int>(width), static_cast<int>(height), 1,
			GSTexture::Format::Color).release();
		if (texture)
		{
			std::unique_lock lock(s_ui_texture_mutex);
			s_ui_textures[texture] = device;
		}
		return texture;
	}

	// Replaces the whole texture, so the pixels must cover its full height at the given pitch.
	bool UploadUITexture(GSTexture* texture, const void* pixels, uint32_t pitch)
	{
		return texture->Update(GSRect{0, 0, texture->GetWidth(), texture->GetHeight()}, pixels, pitch, 0);
	}

	// Looks up and forgets the maker under the lock, then recycles or deletes outside it, so the
	// mutex is not held during device work. A texture that was never registered has no maker and
	// is deleted.
	void RecycleUITexture(GSTexture* texture)
	{
		GSDevice* maker = nullptr;
		{
			std::unique_lock lock(s_ui_texture_mutex);
			const auto it = s_ui_textures.find(texture);
			if (it != s_ui_textures.end())
			{
				maker = it->second;
				s_ui_textures.erase(it);
			}
		}
		if (maker && maker == g_render_device)
			maker->Recycle(texture);
		else
			delete texture;
	}

	void* UITextureHandle(const GSTexture* texture)
	{
		return texture->GetNativeHandle();
	}

	uint32_t UITextureWidth(const GSTexture* texture)
	{
		return static_cast<uint32_t>(texture->GetWidth());
	}

	uint32_t UITextureHeight(const GSTexture* texture)
	{
		return static_cast<uint32_t>(texture->GetHeight());
	}

	// Handed to the UI layer by address, so it needs static storage. The entries are matched by
	// position to the fields of TextureHooks.
	const ImGuiFullscreen::TextureHooks s_ui_texture_hooks = {
		&CreateUITexture, &UploadUITexture, &RecycleUITexture, &UITextureHandle, &UITextureWidth, &UITextureHeight};
} // namespace

GSDevice::GSDevice()
{
	// The UI layer's cursor images and the full-screen UI's images become textures of the current
	// device.
	ImGuiManager::SetSoftwareCursorTextureHook(&UpdateSoftwareCursorTexture);
	ImGuiFullscreen::SetTextureHooks(&s_ui_texture_hooks);
}

const GSOptions& GSDevice::GetDefaultOptions()
{
	// Built on the first call and kept until the program ends, so the returned reference stays
	// valid for any holder.
	static const GSOptions s_defaults;
	return s_defaults;
}

GSDevice::~GSDevice()
{
	// Destroy has normally emptied everything; whatever a failed start-up left behind goes here.
	// (not through their deleter: this device may be g_render_device and its pool is going away)
	delete m_colclip_texture.release();
	delete m_float_copy_target.release();
	for (FastList<GSTexture*>& pool : m_pool)
	{
		for (GSTexture* tex : pool)
			delete tex;
	}
}

// Stores the present settings and forgets the reason kept from an earlier start, so that
// CreateFailed cannot repeat an old message.
bool GSDevice::Create(GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error)
{
	(void)error;
	m_vsync_mode = vsync_mode;
	m_allow_present_throttle = allow_present_throttle;
	m_reported_error.clear();
	return true;
}

// Keeps the message as the failure reason as well as showing it, so a later CreateFailed can
// return the same text.
void GSDevice::ReportError(std::string_view title, std::string_view message)
{
	SetFailureReason(message);
	m_host->ReportError(title, message);
}

void GSDevice::SetFailureReason(std::string_view reason)
{
	// The first reason wins: later errors are often just consequences of it, and CreateFailed
	// should name the cause.
	if (m_reported_error.empty())
		m_reported_error = reason;
}

// Returns false in every case, so a start-up step can fill in the error and leave with a single
// return statement.
bool GSDevice::CreateFailed(Error* error)
{
	if (!m_reported_error.empty())
		Error::SetString(error, m_reported_error);
	else
		Error::SetString(error, "The device could not start. The log may contain more information.");
	return false;
}

// The order matters: everything the device holds is recycled first and the pool is purged last,
// otherwise textures recycled after the purge would stay behind in it.
void GSDevice::Destroy()
{
	ReleaseDisplayTextures();

	Recycle(m_colclip_texture.release());
	Recycle(m_float_copy_target.release());
	GSImGuiTexture* const font = &m_imgui_font;
	// A pointer to the one font record serves as a span of length one.
	ReleaseImGuiTextures(std::span(&font, 1));
	ReleaseSoftwareCursorTextures(this);
	PurgePool();
}

// The resets go through the deleter and so into the pool of g_render_device, unlike the explicit
// Recycle calls in Destroy, which name this device.
void GSDevice::ReleaseDisplayTextures()
{
	m_current_texture = nullptr;
	m_merge_texture.reset();
	m_deinterlace_texture.reset();
	m_deinterlace_blend_texture.reset();
	m_deinterlace_mad_texture.reset();
	m_post_texture.reset();
	m_resize_texture.reset();
	m_cas_texture.reset();
	m_upscale_texture.reset();
}

// --- Base bodies of the virtual operations --------------------------------------------------------

int GSDevice::DoQelUpscale(GSTexture* sTex, const GSRect& sRect, GSTexture* dTex, int mode, float sharpness)
{
	return 0;
}

void GSDevice::DoStretchRect(GSTexture* sTex, const GSRectF& sRect, const GSRectF& dRect, DisplayShader shader,
	bool linear)
{
	GSR_FAIL("Not implemented");
}

// Leaves a copy of the region in m_float_copy_target, or null there if the source is null or no
// target could be had, so callers have to check it. The caller gives it back with
// RecycleFloatCopyTarget.
void GSDevice::CopyToFloatTarget(GSTexture* sTex, const GSRect& rect)
{
	// A target the caller never handed back goes to the pool rather than being lost.
	RecycleFloatCopyTarget();
	if (!sTex)
		return;

	// The target is as large as the source, not as the region, so the copied pixels keep their
	// coordinates.
	m_float_copy_target = FetchSurface(GSTexture::Type::RenderTarget | GSTexture::Type::Feedback, sTex->GetWidth(),
		sTex->GetHeight(), 1, GSTexture::Format::DepthColor, false, true);
	if (!m_float_copy_target)
		return;

	const float width = static_cast<float>(sTex->GetWidth());
	const float height = static_cast<float>(sTex->GetHeight());
	const GSRectF dRect{static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
		static_cast<float>(rect.bottom)};
	// Source rectangles are in fractions of the texture, destination ones in pixels. For a 640x448
	// source and the region 0,0 to 320,224, sRect is 0,0 to 0.5,0.5 while dRect stays 0,0 to
	// 320,224.
	const GSRectF sRect{dRect.left / width, dRect.top / height, dRect.right / width, dRect.bottom / height};
	StretchRect(sTex, sRect, m_float_copy_target.get(), dRect, GetSimpleConvert(sTex->GetFormat(), m_float_copy_target->GetFormat()),
		false);
}

void GSDevice::RecycleFloatCopyTarget()
{
	Recycle(m_float_copy_target.release());
}

void GSDevice::SetColorClipTexture(GSTexturePtr tex)
{
	// Into this device's pool whichever device the deleter would pick.
	Recycle(std::exchange(m_colclip_texture, std::move(tex)).release());
}

// Draws the rectangles one by one through StretchRect, in array order, so a later one covers an
// earlier one where they overlap. The shader is the same for the whole batch; mask and filtering
// are set per rectangle.
void GSDevice::DrawMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTexture* dTex, uint32_t convert)
{
	const ShaderConvert shader = GSConvert::Shader(convert);
	// Mask and filter flag are cleared from the shared word because each rectangle supplies its
	// own.
	const uint32_t base = convert & ~(0xFF00u | GSConvert::FILTERED_BIT);
	for (uint32_t i = 0; i < num_rects; i++)
	{
		const MultiStretchRect& r = rects[i];
		uint32_t mask;
		// Only these two shaders honour the rectangle's own mask. Other conversions write all four
		// channels, or the first three for DEPTH32_TO_RGB8.
		if (shader == ShaderConvert::COPY || shader == ShaderConvert::RTA_CORRECTION)
			mask = r.wmask & 0xFu;
		else if (shader == ShaderConvert::DEPTH32_TO_RGB8)
			mask = 7;
		else
			mask = 15;

		// The write mask sits from bit 8 upwards: a COPY with wmask 5 adds 0x500 to the word.
		uint32_t word = base | (mask << 8);
		// The colour-to-depth shaders have a separate filtered variant, so linear has to be stated
		// in the word as well as in the argument passed to StretchRect.
		if (IsColorToDepthShader(shader) && r.linear)
			word |= GSConvert::FILTERED_BIT;
		StretchRect(r.src, r.src_rect, dTex, r.dst_rect, word, r.linear);
	}
}

// --- Lazy clears ----------------------------------------------------------------------------------

void GSDevice::ClearRenderTarget(GSTexture* tex, uint32_t color)
{
	if (!tex)
		return;
	tex->SetClearColor(color);
	tex->SetState(GSTexture::State::Cleared);
}

void GSDevice::ClearDepth(GSTexture* tex, float depth)
{
	if (!tex)
		return;
	tex->SetClearDepth(depth);
	tex->SetState(GSTexture::State::Cleared);
}

void GSDevice::InvalidateRenderTarget(GSTexture* tex)
{
	if (tex)
		tex->SetState(GSTexture::State::Invalidated);
}

// True means the copy needs no drawing, because the result can be expressed as a pending clear or
// is already in place. False means the caller still has to copy, including when either texture is
// null.
bool GSDevice::ProcessClearsForCopy(GSTexture* sTex, GSTexture* dTex, bool full_copy)
{
	if (!sTex || !dTex || sTex->GetState() != GSTexture::State::Cleared)
		return false;

	// A full copy of a cleared source overwrites everything, so the destination can simply take
	// over the clear value whatever it held before.
	if (full_copy)
	{
		dTex->SetClearValue(sTex->GetClearValue());
		dTex->SetState(GSTexture::State::Cleared);
		return true;
	}

	// A partial copy can be skipped only if the destination is itself cleared to the same value.
	// Passing on the clear here would wipe the pixels outside the copied area.
	if (dTex->GetState() != GSTexture::State::Cleared)
		return false;
	if (dTex->IsDepthStencil())
		return dTex->GetClearDepth() == sTex->GetClearDepth();
	return dTex->GetClearValue() == sTex->GetClearValue();
}

// --- Stretches ------------------------------------------------------------------------------------

uint32_t GSDevice::GetSimpleConvert(GSTexture::Format src, GSTexture::Format dst)
{
	using Format = GSTexture::Format;
	const bool src_depth = GSTexture::IsDepthFormat(src);
	const bool dst_depth = GSTexture::IsDepthFormat(dst);

	// Format pairs not listed below keep None, so the word then names no conversion.
	ShaderConvert shader = ShaderConvert::None;
	if (src_depth && dst_depth)
		shader = ShaderConvert::DEPTH_COPY;
	else if (src_depth && dst == Format::Color)
		shader = ShaderConvert::DEPTH32_TO_RGBA8;
	else if (src == Format::Color && dst_depth)
		shader = ShaderConvert::RGBA8_TO_DEPTH32;
	else if (src == Format::Color && dst == Format::Color)
		shader = ShaderConvert::COPY;

	// The flag depends on the exact format: a DepthColor target, such as the one CopyToFloatTarget
	// fetches as a render target, does not get it.
	const bool depth_target = dst == Format::DepthStencil &&
							  (shader == ShaderConvert::DEPTH_COPY || shader == ShaderConvert::RGBA8_TO_DEPTH32);
	return GSConvert::Make(shader, 0xF, depth_target);
}

// Formats choose the group and conversion_bit_depth the shader within it. src_bit_depth matters in
// one case only, colour to 16-bit depth: a source depth of 16 gives RGB5A1_TO_DEPTH16, any other
// RGBA8_TO_DEPTH16. A bit depth that is not listed, such as 8, leaves None.
uint32_t GSDevice::GetConvertStretchRectConvert(GSTexture::Format src, GSTexture::Format dst, int src_bit_depth,
	int conversion_bit_depth, bool masked, uint32_t color_mask)
{
	using Format = GSTexture::Format;
	const bool src_depth = GSTexture::IsDepthFormat(src);
	const bool dst_depth = GSTexture::IsDepthFormat(dst);

	ShaderConvert shader = ShaderConvert::None;
	uint32_t mask = 0xF;
	if (src_depth && dst_depth)
	{
		if (conversion_bit_depth == 32)
			shader = ShaderConvert::DEPTH_COPY;
		else if (conversion_bit_depth == 24)
			shader = ShaderConvert::DEPTH32_TO_DEPTH24;
	}
	else if (src_depth && dst == Format::Color)
	{
		if (conversion_bit_depth == 16)
			shader = ShaderConvert::DEPTH16_TO_RGB5A1;
		else if (conversion_bit_depth == 24)
		{
			// A 24-bit depth fills three channels, so mask 7 keeps the destination's alpha as it
			// was.
			shader = ShaderConvert::DEPTH32_TO_RGB8;
			mask = 7;
		}
		else if (conversion_bit_depth == 32)
			shader = ShaderConvert::DEPTH32_TO_RGBA8;
	}
	else if (src == Format::Color && dst_depth)
	{
		if (conversion_bit_depth == 16)
			shader = (src_bit_depth == 16) ? ShaderConvert::RGB5A1_TO_DEPTH16 : ShaderConvert::RGBA8_TO_DEPTH16;
		else if (conversion_bit_depth == 24)
			shader = ShaderConvert::RGBA8_TO_DEPTH24;
		else if (conversion_bit_depth == 32)
			shader = ShaderConvert::RGBA8_TO_DEPTH32;
	}
	else if (src == Format::Color && dst == Format::Color)
	{
		// Colour to colour ignores both bit depths, and it is the one case in which the caller's
		// color_mask is used.
		shader = ShaderConvert::COPY;
		if (masked)
			mask = color_mask & 0xF;
	}

	// The range covers the enumerators from RGBA8_TO_DEPTH32 to DEPTH32_TO_DEPTH24 and so relies
	// on their order, as IsColorToDepthShader does.
	const bool depth_target =
		dst == Format::DepthStencil &&
		(shader == ShaderConvert::DEPTH_COPY ||
			(shader >= ShaderConvert::RGBA8_TO_DEPTH32 && shader <= ShaderConvert::DEPTH32_TO_DEPTH24));
	return GSConvert::Make(shader, mask, depth_target);
}

void GSDevice::StretchRectRegion(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	uint32_t convert, bool linear)
{
	StretchRect(sTex, sRect, dTex, dRect, convert, linear);
}

void GSDevice::StretchRectFullSource(GSTexture* sTex, GSTexture* dTex, const GSRectF& dRect, uint32_t convert, bool linear)
{
	// Source coordinates are fractions, so 0 to 1 takes in the whole texture at any size.
	StretchRect(sTex, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, dTex, dRect, convert, linear);
}

void GSDevice::ConvertStretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	bool linear, int src_bit_depth, int conversion_bit_depth)
{
	if (!sTex || !dTex)
		return;

	const uint32_t convert =
		GetConvertStretchRectConvert(sTex->GetFormat(), dTex->GetFormat(), src_bit_depth, conversion_bit_depth, false, 0xF);
	// Linear is dropped for the colour-to-depth shaders: a depth value is spread over the colour
	// channels, and blending neighbours channel by channel would give depths unrelated to either.
	// DrawMultiStretchRects requests their filtered variant instead.
	const bool allow_linear = !IsColorToDepthShader(GSConvert::Shader(convert));
	StretchRect(sTex, sRect, dTex, dRect, convert, linear && allow_linear);
}

void GSDevice::ConvertStretchRectFullSource(GSTexture* sTex, GSTexture* dTex, const GSRectF& dRect, bool linear,
	int src_bit_depth, int conversion_bit_depth)
{
	ConvertStretchRect(sTex, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, dTex, dRect, linear, src_bit_depth, conversion_bit_depth);
}

void GSDevice::ConvertStretchRectFull(GSTexture* sTex, GSTexture* dTex, bool linear, int src_bit_depth,
	int conversion_bit_depth)
{
	if (!dTex)
		return;
	const GSRectF dRect{0.0f, 0.0f, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight())};
	ConvertStretchRectFullSource(sTex, dTex, dRect, linear, src_bit_depth, conversion_bit_depth);
}

void GSDevice::ConvertStretchRectMasked(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	bool red, bool green, bool blue, bool alpha, int src_bit_depth, int conversion_bit_depth)
{
	if (!sTex || !dTex)
		return;

	// Bit order is red, green, blue, alpha from the lowest: red and alpha together give 1 + 8 = 9.
	// The mask takes effect only for colour to colour; depth conversions keep their own.
	const uint32_t mask = (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) | (alpha ? 8u : 0u);
	const uint32_t convert =
		GetConvertStretchRectConvert(sTex->GetFormat(), dTex->GetFormat(), src_bit_depth, conversion_bit_depth, true, mask);
	StretchRect(sTex, sRect, dTex, dRect, convert, false);
}

// --- Presentation ---------------------------------------------------------------------------------

bool GSDevice::AcquireWindow()
{
	// Without a window the error is both logged and reported, and m_window_info keeps its previous
	// contents.
	const std::optional<WindowInfo> wi = m_host->GetWindowInfo();
	if (!wi.has_value())
	{
		Console::Error("Failed to acquire render window.");
		ReportError("Error", "Failed to acquire render window. The log may have more information.");
		return false;
	}

	m_window_info = wi.value();
	return true;
}

uint64_t GSDevice::GetPresentPeriodTicks() const
{
	// An unknown refresh rate counts as 60 Hz, which also avoids a division by zero. With
	// 10,000,000 ticks per second that gives a period of 166,666 ticks, the fraction being cut
	// off.
	const double rate = (m_window_info.surface_refresh_rate > 0.0f) ? m_window_info.surface_refresh_rate : 60.0;
	return static_cast<uint64_t>(static_cast<double>(HostSys::GetTickFrequency()) / rate);
}

// Asks whether this frame comes too soon after the last one presented. It applies just to FIFO
// with throttling allowed, and the stored time moves on only when the frame is to be shown, so
// skipped frames do not push the next one back.
bool GSDevice::ShouldSkipPresentingFrame()
{
	if (m_vsync_mode != GSVSyncMode::FIFO || !m_allow_present_throttle)
		return false;

	const uint64_t now = HostSys::GetTickCount();
	// Signed on purpose: ThrottlePresentation may store a time still to come, and the difference
	// then becomes negative and counts as too soon, not as a huge elapsed time.
	const int64_t elapsed = static_cast<int64_t>(now - m_last_present_time);
	if (elapsed < static_cast<int64_t>(GetPresentPeriodTicks()))
		return true;

	m_last_present_time = now;
	return false;
}

// Sleeps until the next slot on a fixed grid. Adding the period to the previous target, not to the
// current time, keeps small delays from adding up.
void GSDevice::ThrottlePresentation()
{
	const uint64_t period = GetPresentPeriodTicks();
	const uint64_t now = HostSys::GetTickCount();
	// Taken as an absolute distance because the stored target may lie on either side of now, and
	// an unsigned subtraction the wrong way round would wrap.
	const uint64_t distance = (now > m_last_present_time) ? (now - m_last_present_time) : (m_last_present_time - now);
	// More than two periods off restarts the grid at now, so a long pause is not followed by a
	// burst of catching up. With period 100 and last target 1000, now 1150 gives 1100 as the next
	// target, while now 1300 gives 1400.
	const uint64_t base = (distance > period * 2) ? now : m_last_present_time;
	m_last_present_time = base + period;
	Threading::SleepUntil(m_last_present_time);
}

bool GSDevice::GetRequestedFullscreenMode(uint32_t* width, uint32_t* height, float* refresh_rate) const
{
	return ParseFullscreenMode(m_options->FullscreenMode, width, height, refresh_rate);
}

// Splits text such as "1920 x 1080 @ 60 Hz" at the 'x' and the '@'. The outputs are zeroed first
// and set only once all three numbers have parsed, so a failure never leaves a half-filled mode.
bool GSDevice::ParseFullscreenMode(std::string_view mode, uint32_t* width, uint32_t* height, float* refresh_rate)
{
	*width = 0;
	*height = 0;
	*refresh_rate = 0.0f;

	const auto skip_space = [](std::string_view s) {
		while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
			s.remove_prefix(1);
		return s;
	};

	std::string_view rest;
	const std::optional<uint32_t> w = StringUtil::FromChars<uint32_t>(mode, 10, &rest);
	if (!w)
		return false;
	const size_t x_pos = rest.find('x');
	if (x_pos == std::string_view::npos)
		return false;

	const std::optional<uint32_t> h = StringUtil::FromChars<uint32_t>(skip_space(rest.substr(x_pos + 1)), 10, &rest);
	if (!h)
		return false;
	const size_t at_pos = rest.find('@');
	if (at_pos == std::string_view::npos)
		return false;

	const std::optional<float> r = StringUtil::FromChars<float>(skip_space(rest.substr(at_pos + 1)));
	// Number parsing can accept spellings of infinity and NaN, which are no use as a refresh rate.
	if (!r || !std::isfinite(*r))
		return false;

	*width = *w;
	*height = *h;
	*refresh_rate = *r;
	return true;
}

std::string GSDevice::GetFullscreenModeString(uint32_t width, uint32_t height, float refresh_rate)
{
	// Written in the layout ParseFullscreenMode splits; {:f} gives six decimals, so 60 becomes
	// "60.000000".
	return fmt::format("{} x {} @ {:f} Hz", width, height, refresh_rate);
}

// --- Shared utilities -----------------------------------------------------------------------------

void GSDevice::GenerateExpansionIndexBuffer(void* buffer)
{
	uint16_t* idx = static_cast<uint16_t*>(buffer);
	for (uint32_t v = 0; v < EXPAND_BUFFER_QUADS * 4; v += 4)
	{
		*idx++ = static_cast<uint16_t>(v);
		*idx++ = static_cast<uint16_t>(v + 1);
		*idx++ = static_cast<uint16_t>(v + 2);
		*idx++ = static_cast<uint16_t>(v + 1);
		*idx++ = static_cast<uint16_t>(v + 2);
		*idx++ = static_cast<uint16_t>(v + 3);
	}
}

// Chooses how much of a render target to copy for a draw. An empty area comes back unchanged.
GSRect GSDevice::GetRTCopyArea(const GSRect& texture_rect, const GSRect& draw_area)
{
	if (draw_area.IsEmpty())
		return draw_area;

	const float tex_size = static_cast<float>(texture_rect.Width()) * static_cast<float>(texture_rect.Height());
	const float draw_size = static_cast<float>(draw_area.Width()) * static_cast<float>(draw_area.Height());
	// Near-complete areas become the whole texture: of 640x448 (286,720 pixels) a draw of 640x426
	// (272,640) is above 95 percent. The sizes are floats so that the products cannot overflow an
	// int.
	if (draw_size >= tex_size * 0.95f)
		return texture_rect;

	// Grows the area outwards to multiples of 4: 5,6 to 102,99 becomes 4,4 to 104,100. The 64-bit
	// maths keeps the + 3 from overflowing at the top of the int32 range.
	const int64_t left = static_cast<int64_t>(draw_area.left) & ~int64_t{3};
	const int64_t top = static_cast<int64_t>(draw_area.top) & ~int64_t{3};
	const int64_t right = (static_cast<int64_t>(draw_area.right) + 3) & ~int64_t{3};
	const int64_t bottom = (static_cast<int64_t>(draw_area.bottom) + 3) & ~int64_t{3};
	// Rounding may have stepped outside the texture, whose size need not be a multiple of 4, so
	// the result is cut back to it.
	return GSRect{
		static_cast<int32_t>(std::max<int64_t>(left, texture_rect.left)),
		static_cast<int32_t>(std::max<int64_t>(top, texture_rect.top)),
		static_cast<int32_t>(std::min<int64_t>(right, texture_rect.right)),
		static_cast<int32_t>(std::min<int64_t>(bottom, texture_rect.bottom)),
	};
}

// Counts the halvings of the larger side down to 1, both ends included, up to 7 levels: 32x16
// gives 6 and 640x448 gives 7 instead of 10. The 1 in the list makes a zero or negative size count
// as one level.
int GSDevice::GetMipmapLevelsForSize(int width, int height)
{
	const uint32_t largest = static_cast<uint32_t>(std::max({width, height, 1}));
	return std::min(static_cast<int>(std::bit_width(largest)), 7);
}

namespace
{
	// Files may include each other this deep; anything deeper is left as it is.
	constexpr int MAX_SHADER_INCLUDE_DEPTH = 8;

	// Reads a file and expands its includes recursively, line by line. Null comes back only if
	// this file cannot be read; an include that cannot be read stays in the text as written.
	std::optional<std::string> ReadShaderFile(std::string_view resources, std::string_view name, int depth)
	{
		std::optional<std::string> text = FileSystem::ReadFileToString(Path::Combine(resources, name));
		// The depth limit also ends files that include each other in a circle.
		if (!text || depth >= MAX_SHADER_INCLUDE_DEPTH)
			return text;

		// Each line `#include "file"` naming a file of the same folder becomes that file's text.
		const std::string_view folder = Path::GetDirectory(name);
		std::string out;
		out.reserve(text->size());
		size_t pos = 0;
		while (pos < text->size())
		{
			size_t end = text->find('\n', pos);
			end = (end == std::string::npos) ? text->size() : end + 1;
			const std::string_view line(text->data() + pos, end - pos);
			pos = end;

			// For a line of blanks the search finds nothing, and the min turns that into an empty
			// rest, where substr would otherwise throw.
			std::string_view rest = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
			std::optional<std::string> included;
			if (rest.starts_with("#include"))
			{
				rest.remove_prefix(8);
				const size_t open = rest.find('"');
				const size_t close = (open == std::string_view::npos) ? open : rest.find('"', open + 1);
				// Only blanks may stand between the directive and the opening quote, so an include
				// in angle brackets passes through untouched.
				if (close != std::string_view::npos && rest.find_first_not_of(" \t") == open)
				{
					const std::string_view file = rest.substr(open + 1, close - open - 1);
					// Names are taken relative to the folder of the including file, so nested
					// includes keep working below the resources folder.
					included = ReadShaderFile(resources, folder.empty() ? std::string(file) : Path::Combine(folder, file),
						depth + 1);
				}
			}
			if (included)
			{
				out += *included;
				// Without a closing newline the next line of the outer file would be glued to the
				// last line of the included one.
				if (!out.empty() && out.back() != '\n')
					out += '\n';
			}
			else
			{
				out += line;
			}
		}
		return out;
	}
} // namespace

std::optional<std::string> GSDevice::ReadShaderSource(std::string_view resources, std::string_view name)
{
	return ReadShaderFile(resources, name, 0);
}

std::optional<std::string> GSDevice::ReadShaderSource(std::string_view name) const
{
	return ReadShaderFile(m_host->GetResourcesFolder(), name, 0);
}

// A failure here also becomes the reason CreateFailed gives, as ReportError stores it.
std::optional<std::string> GSDevice::ReadShaderOrReport(std::string_view name)
{
	std::optional<std::string> source = ReadShaderSource(name);
	if (!source)
		ReportError("GS", fmt::format("Failed to read {}.", name));
	return source;
}

namespace
{
	// Replaces the line that includes `header` with the header's text.
	void InlineInclude(std::string* text, std::string_view header, const std::string& contents)
	{
		const std::string directive = fmt::format("#include \"{}\"", header);
		const size_t pos = text->find(directive);
		if (pos == std::string::npos)
			return;
		// Replaces up to but not including the newline, so whatever follows the directive on its
		// line goes too while the next line stays separate. Only the first occurrence is handled,
		// and text without the directive is left unchanged.
		size_t end = text->find('\n', pos);
		end = (end == std::string::npos) ? text->size() : end;
		text->replace(pos, end - pos, contents);
	}
} // namespace

// Puts the two headers into the text in place of their include lines, for shader compilers that
// are given no include path. Both are read before anything is changed, so on false the text is as
// it was.
bool GSDevice::GetCASShaderSource(std::string* text) const
{
	const std::optional<std::string> ffx_a = ReadShaderSource("shaders/common/ffx_a.h");
	const std::optional<std::string> ffx_cas = ReadShaderSource("shaders/common/ffx_cas.h");
	if (!ffx_a || !ffx_cas)
		return false;
	InlineInclude(text, "ffx_a.h", *ffx_a);
	InlineInclude(text, "ffx_cas.h", *ffx_cas);
	return true;
}

// --- On-screen UI textures ------------------------------------------------------------------------

void GSDevice::DestroyImGuiTexture(GSImGuiTexture& record)
{
	Recycle(record.texture.release());
	record.tex_id = nullptr;
	record.status = GSImGuiTexture::Status::Destroyed;
}

// Copies a rectangle of the record's pixels into its texture, which must exist already. A
// rectangle that is empty after clipping is ignored.
void GSDevice::UploadImGuiTexture(GSImGuiTexture& record, int x, int y, int w, int h)
{
	// Only what lies inside the record's pixels is read.
	const int x0 = std::clamp(x, 0, record.width);
	const int y0 = std::clamp(y, 0, record.height);
	const int x1 = std::clamp(x + w, x0, record.width);
	// The lower bound is y0 rather than 0, so a negative size yields an empty rectangle and not an
	// inverted one.
	const int y1 = std::clamp(y + h, y0, record.height);
	if (x1 == x0 || y1 == y0 || !record.pixels || record.bytes_per_pixel <= 0)
		return;

	const size_t bpp = static_cast<size_t>(record.bytes_per_pixel);
	const size_t row_bytes = static_cast<size_t>(x1 - x0) * bpp;
	const auto source_row = [&](int row) {
		// The record's rows are width pixels long whatever the rectangle is: with width 256, 4
		// bytes per pixel and a corner at 10,2, the first row starts at (2 * 256 + 10) * 4 = 2088
		// bytes.
		return record.pixels + ((static_cast<size_t>(y0 + row) * static_cast<size_t>(record.width)) + x0) * bpp;
	};

	GSTexture* const tex = record.texture.get();
	const GSRect rect{x0, y0, x1, y1};
	void* map = nullptr;
	int pitch = 0;
	if (tex->Map(&map, &pitch, &rect, 0))
	{
		// Copied row by row because the mapped pitch may differ from the record's own row length.
		// The mapped pointer is taken as the rectangle's corner, so no x0 or y0 is added.
		for (int row = 0; row < y1 - y0; row++)
			std::memcpy(static_cast<uint8_t*>(map) + static_cast<size_t>(row) * static_cast<size_t>(pitch), source_row(row),
				row_bytes);
		tex->Unmap();
	}
	else
	{
		// If mapping is not possible each row is its own one-line update, which lets row_bytes
		// serve as the pitch.
		for (int row = 0; row < y1 - y0; row++)
			tex->Update(GSRect{x0, y0 + row, x1, y0 + row + 1}, source_row(row), static_cast<int>(row_bytes), 0);
	}
}

// Moves each record along according to its status: requests are carried out and end in OK or
// Destroyed, other states are left alone. Null entries are skipped.
void GSDevice::UpdateImGuiTextures(std::span<GSImGuiTexture* const> textures)
{
	for (GSImGuiTexture* record : textures)
	{
		if (!record)
			continue;

		switch (record->status)
		{
			case GSImGuiTexture::Status::WantDestroy:
				DestroyImGuiTexture(*record);
				break;

			case GSImGuiTexture::Status::WantUpdates:
				// With no texture to update the request stays pending.
				if (!record->texture)
					break;
				UploadImGuiTexture(*record, record->update_rect.left, record->update_rect.top,
					record->update_rect.Width(), record->update_rect.Height());
				record->status = GSImGuiTexture::Status::OK;
				break;

			case GSImGuiTexture::Status::WantCreate:
			{
				GSTexturePtr tex = FetchSurface(GSTexture::Type::Texture, record->width, record->height, 1,
					GSTexture::Format::Color, false, !m_features.prefer_new_textures);
				if (!tex)
				{
					GSR_FAIL("Failed to create ImGui texture");
					break;
				}
				// A texture the record still held (created again without a destroy) is not lost.
				Recycle(std::exchange(record->texture, std::move(tex)).release());
				// Read after the exchange, as the identifier must belong to the new texture, not
				// to the one just recycled.
				record->tex_id = record->texture->GetNativeHandle();
				UploadImGuiTexture(*record, 0, 0, record->width, record->height);
				record->status = GSImGuiTexture::Status::OK;
				break;
			}

			default:
				break;
		}
	}
}

// Frees the textures whatever request is pending, and passes over records that hold none.
void GSDevice::ReleaseImGuiTextures(std::span<GSImGuiTexture* const> textures)
{
	for (GSImGuiTexture* record : textures)
	{
		if (record && record->status != GSImGuiTexture::Status::Destroyed && record->texture)
			DestroyImGuiTexture(*record);
	}
}

// Closes the open UI frame and returns its draw lists with a texture in place for each command
// that lacked one, or null if there is nothing to draw.
ImDrawData* GSDevice::PrepareImGuiDrawData()
{
	// Only an open frame is drawn (the UI layer opens the next one after the present).
	if (!ImGui::GetCurrentContext() || !GImGui->WithinFrameScope)
		return nullptr;

	// This ends the frame, so a second call before the next one is opened returns null at the
	// check above.
	ImGui::Render();
	ImDrawData* const draw_data = ImGui::GetDrawData();
	if (!draw_data || draw_data->CmdListsCount <= 0)
		return nullptr;

	// A rebuilt atlas (or a new context) has no identifier; the texture of another device is not ours.
	ImFontAtlas* const atlas = ImGui::GetIO().Fonts;
	if (!atlas->TexID || atlas->TexID != m_imgui_font.tex_id)
	{
		unsigned char* pixels = nullptr;
		int width = 0;
		int height = 0;
		atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
		if (pixels && width > 0 && height > 0)
		{
			// The pixels still belong to the atlas; the record only borrows the pointer for the
			// upload.
			m_imgui_font.pixels = pixels;
			m_imgui_font.width = width;
			m_imgui_font.height = height;
			m_imgui_font.bytes_per_pixel = 4;
			m_imgui_font.status = GSImGuiTexture::Status::WantCreate;
			GSImGuiTexture* const font = &m_imgui_font;
			UpdateImGuiTextures(std::span(&font, 1));
		}
		// A null identifier after a failed creation makes the test above true again, so the next
		// frame retries.
		atlas->SetTexID(m_imgui_font.status == GSImGuiTexture::Status::OK ? m_imgui_font.tex_id : nullptr);
	}

	// Lists built while the atlas had no texture yet name none: theirs is the atlas.
	for (int list = 0; list < draw_data->CmdListsCount; list++)
	{
		for (ImDrawCmd& cmd : draw_data->CmdLists[list]->CmdBuffer)
		{
			if (!cmd.TextureId)
				cmd.TextureId = atlas->TexID;
		}
	}
	return draw_data;
}
