/*
 * Ends each emulated frame: VSync clears the last frame pointer, calls PresentFrame, then serves
 * the snapshot request and a running capture. PresentFrame merges the display texture, computes
 * the cropped source and window rectangles, runs the optional sharpening and upscaling, and draws
 * between BeginPresentFrame and EndPresentFrame. EndPresentFrame may follow only a
 * BeginPresentFrame that returned true. The last window rectangle, the time of the last device
 * loss and the warning flags are file-wide, so they outlive a renderer. The rectangle and crop
 * flags are atomics, while the rest is plain data for the GS thread.
 */
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/Base/GSCapture.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Timer.h"
#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"
#include "core/Host.h"
#include "core/HostHooks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace
{
	// Where the last frame was drawn in the window; read by pointer translation on any thread.
	std::atomic<float> s_last_draw_rect[4] = {};
	// Zero means that no loss has happened yet. BeginPresentFrame measures the gap between two
	// losses from it.
	Timer::Value s_last_gpu_reset_time = 0;
	bool s_cas_warning_shown = false;

	// Whether the crops of an axis (0 horizontal, 1 vertical) were reported as removing the whole
	// frame; cleared once they fit again, so that a new setting is reported too.
	std::atomic<bool> s_crop_warned[2] = {};

	// The texture pixels that the two crops of one axis remove from a texture side of `size`
	// pixels, `scale` texture pixels per crop pixel. Each is kept inside the texture (a scale that
	// is not a finite number removes nothing); crops that together leave nothing are dropped with a
	// warning naming them, and the frame is shown whole on that axis.
	std::pair<int32_t, int32_t> CropPixels(int axis, int32_t size, float scale, float crop_scale, int32_t first,
		int32_t second, const char* first_key, const char* second_key)
	{
		// The comparison is false for NaN, which therefore gives 0, as does a negative crop.
		// Capping at the texture side before the cast keeps the float within int32_t. With scale 1
		// and crop_scale 2, a crop of 10 removes 20 pixels.
		const auto pixels = [&](int32_t crop) {
			const float p = static_cast<float>(crop) * scale * crop_scale;
			return (p > 0.0f) ? static_cast<int32_t>(std::min(p, static_cast<float>(std::max(size, 0)))) : 0;
		};
		const int32_t a = pixels(first);
		const int32_t b = pixels(second);
		// The sum is taken in 64 bits because both crops may be as large as the side. Two zero
		// crops count as fitting, so an empty texture raises no warning.
		if (static_cast<int64_t>(a) + b < size || (a == 0 && b == 0))
		{
			s_crop_warned[axis] = false;
			return {a, b};
		}
		// This runs for every frame shown, so the exchange lets only the first failing call on an
		// axis write the warning.
		if (!s_crop_warned[axis].exchange(true))
		{
			Console::Warning("\"%s\" %d and \"%s\" %d remove the whole %s of the frame; it is shown without them.",
				first_key, first, second_key, second, axis == 0 ? "width" : "height");
		}
		return {0, 0};
	}
	constexpr int32_t s_display_alignment = 0; // centred

	// A second device loss within this many seconds of the previous one ends the recovery
	// attempts.
	constexpr double GPU_RESET_WEDGED_SECONDS = 15.0;

	constexpr char32_t RENDERER_WARNING_ICON = U'\xF071';
	constexpr float CAS_UNSUPPORTED_SECONDS = 10.0f;
	constexpr float DEVICE_LOST_SECONDS = 20.0f;

	// A warning on screen under `key`, and in the log, which is all a run without a screen has.
	void ShowWarning(const char* key, const char* text, float duration)
	{
		// The log line comes first, because the move below hands the string's contents to the
		// on-screen message.
		std::string message = Host::TranslateToString("GS", text);
		Console::Warning("%s", message.c_str());
		VMHooks::AddKeyedOSDMessage(key, std::move(message), duration, RENDERER_WARNING_ICON);
	}

	void StoreLastDrawRect(const GSRectF& rect)
	{
		s_last_draw_rect[0].store(rect.left, std::memory_order_relaxed);
		s_last_draw_rect[1].store(rect.top, std::memory_order_relaxed);
		s_last_draw_rect[2].store(rect.right, std::memory_order_relaxed);
		s_last_draw_rect[3].store(rect.bottom, std::memory_order_relaxed);
	}

	// The present shader of "TVShader"; a value without a shader presents plainly.
	DisplayShader GetPresentShader(uint8_t tv_shader)
	{
		return (tv_shader < static_cast<uint8_t>(DisplayShader::Count)) ? static_cast<DisplayShader>(tv_shader) :
																		   DisplayShader::COPY;
	}

	// Converts texels to 0 to 1 coordinates by dividing by the texture size: left 64 in a texture
	// 640 wide becomes 0.1.
	GSRectF ToUV(const GSRect& r, const GSTexture* tex)
	{
		const float w = static_cast<float>(tex->GetWidth());
		const float h = static_cast<float>(tex->GetHeight());
		return GSRectF{static_cast<float>(r.left) / w, static_cast<float>(r.top) / h, static_cast<float>(r.right) / w,
			static_cast<float>(r.bottom) / h};
	}
} // namespace

// --- Construction -----------------------------------------------------------------------------------

GSRenderer::GSRenderer(const KorvuConfig::GSOptions& options)
	: GSState(options)
	, m_shader_time_start(Timer::GetCurrentValue())
{
	// The previous renderer may have left its rectangle here. An empty one makes
	// GSTranslateWindowToDisplayCoordinates answer -1 until this renderer draws a frame.
	StoreLastDrawRect(GSRectF{});
}

GSRenderer::~GSRenderer() = default;

// --- Base bodies of the virtual operations ----------------------------------------------------------

void GSRenderer::Reset(bool hardware_reset)
{
	// A hardware reset starts the next merge from a clean target.
	if (hardware_reset && g_render_device)
		g_render_device->ReleaseDisplayTextures();
	GSState::Reset(hardware_reset);
}

GSTexture* GSRenderer::GetFeedbackOutput(float& scale)
{
	return nullptr;
}

GSTexture* GSRenderer::GetUpscalerDepth()
{
	return nullptr;
}

void GSRenderer::Destroy()
{
	// The capture takes its frames from CaptureFrame of this renderer, so it is ended before the
	// renderer is deleted.
	GSCapture::EndCapture();
}

void GSRenderer::UpdateRenderFixes()
{
}

bool GSRenderer::CanUpscale()
{
	return false;
}

float GSRenderer::GetUpscaleMultiplier()
{
	return 1.0f;
}

float GSRenderer::GetTextureScaleFactor()
{
	return 1.0f;
}

GSTexture* GSRenderer::LookupTargetTexture(uint32_t address, GSSize* size, float* scale)
{
	// `size` and `scale` are not written, so a caller must test the result before reading them.
	return nullptr;
}

// --- Queries ----------------------------------------------------------------------------------------

float GSRenderer::GetModXYOffset()
{
	if (GetOptions().UserHacks_HalfPixelOffset != 1)
		return 0.0f;

	// The multiplier is rounded only to pick the case, and the offset is added to the unrounded
	// value. 2 gives 2.2, 3 gives 3.1, 4 gives 4.2 and 5 gives 5.3. 1.4 rounds to 1 and gives 0,
	// while 1.5 rounds to 2 and gives 1.7.
	const float m = GetUpscaleMultiplier();
	const int n = static_cast<int>(std::round(m));
	if (n < 2)
		return 0.0f;
	if ((n & 1) == 0)
		return m + 0.2f;
	return (n & 2) ? m + 0.1f : m + 0.3f;
}

GSSize GSRenderer::GetInternalResolution() const
{
	return GSSize{m_real_width, m_real_height};
}

bool GSRenderer::IsIdleFrame() const
{
	// PresentFrame stores both counters right after its merge, so any draw or transfer counted
	// since then makes the frame not idle.
	return m_last_draw_n == s_n && m_last_transfer_n == s_transfer_n;
}

GSRect GSRenderer::GetDisplaySourceRect(const GSTexture* tex) const
{
	const KorvuConfig::GSOptions& options = GetOptions();
	// The texture can differ in size from the real display size, so crops are scaled by their
	// ratio. The lower bound of 0.1 avoids a division by zero while the real size is still 0.
	const float scale_x = static_cast<float>(tex->GetWidth()) / std::max(static_cast<float>(m_real_width), 0.1f);
	const float scale_y = static_cast<float>(tex->GetHeight()) / std::max(static_cast<float>(m_real_height), 0.1f);
	// On the hardware renderer a crop also grows with the upscale multiplier: with a 1280 wide
	// texture, a real width of 1280 and a multiplier of 2, CropLeft 10 removes 20 texels.
	const float crop_scale = GSIsHardwareRenderer() ? options.upscale_multiplier : 1.0f;
	const auto [left, right] = CropPixels(0, tex->GetWidth(), scale_x, crop_scale, options.CropLeft, options.CropRight,
		"CropLeft", "CropRight");
	const auto [top, bottom] = CropPixels(1, tex->GetHeight(), scale_y, crop_scale, options.CropTop, options.CropBottom,
		"CropTop", "CropBottom");
	return GSRect{left, top, tex->GetWidth() - right, tex->GetHeight() - bottom};
}

// --- Draw rectangle ---------------------------------------------------------------------------------

GSRectF GSCalculateDrawRect(const GSDrawRectParams& p, const GSRect& src_rect, int32_t texture_width,
	int32_t texture_height)
{
	const float window_w = static_cast<float>(p.window_width);
	const float window_h = static_cast<float>(p.window_height);

	float ar;
	switch (p.aspect_ratio)
	{
		// A custom ratio above 0 wins in the automatic mode only; the fixed ratios below ignore
		// it.
		case AspectRatioType::RAuto4_3_3_2:
			ar = (p.custom_aspect_ratio > 0.0f) ? p.custom_aspect_ratio : (p.is_480p ? 1.5f : 4.0f / 3.0f);
			break;
		case AspectRatioType::R4_3:
			ar = 4.0f / 3.0f;
			break;
		case AspectRatioType::R16_9:
			ar = 16.0f / 9.0f;
			break;
		case AspectRatioType::R10_7:
			ar = 10.0f / 7.0f;
			break;
		default:
			// Taking the window's own ratio makes `target` 1 for an uncropped source, so the
			// picture fills the window.
			ar = window_w / window_h;
			break;
	}

	const float src_w = static_cast<float>(src_rect.Width());
	const float src_h = static_cast<float>(src_rect.Height());
	// `target` is the picture's aspect ratio divided by the window's. The ratio is first corrected
	// for cropping, so that the remaining part keeps its proportions: half the width left of a 4:3
	// frame is shown as 2:3.
	const float target = ar * ((src_w / static_cast<float>(texture_width)) / (src_h / static_cast<float>(texture_height))) /
						 (window_w / window_h);

	float draw_w = window_w;
	float draw_h = window_h;
	// Below 1 the picture is narrower than the window and loses width; above 1 it loses height.
	// For 4:3 in 1920 x 1080 `target` is 0.75, so the width becomes 1440 and the height stays
	// 1080.
	if (target < 1.0f)
		draw_w = std::floor(window_w * target + 0.5f);
	else if (target > 1.0f)
		draw_h = std::floor(window_h / target + 0.5f);

	// The stretch comes after the fit, so the height may exceed the window: 120 percent of 1080 is
	// 1296.
	draw_h = draw_h * p.stretch_y / 100.0f;

	if (p.integer_scaling)
	{
		float size_x = src_w;
		float size_y = src_h;
		if (size_x > 0.0f && size_y > 0.0f && p.linear_present_mode == 2 &&
			(window_w > static_cast<float>(p.scaled_resolution.width) ||
				window_h > static_cast<float>(p.scaled_resolution.height)))
		{
			// In this mode, in a window larger than the scaled resolution on either axis, whole
			// multiples are counted from that resolution instead of the source pixels.
			size_x = static_cast<float>(p.scaled_resolution.width);
			size_y = static_cast<float>(p.scaled_resolution.height);
		}
		// The longer side of the source decides the factor, and both sides shrink by the same
		// amount, which keeps the aspect ratio. A 640 x 480 source drawn at 1440 x 1080 has factor
		// 2.25, so both sides are multiplied by 2 / 2.25, giving 1280 x 960. A factor of 1 or less
		// is left alone, since rounding it down could give 0.
		const float factor = (size_x / size_y >= 1.0f) ? (draw_w / size_x) : (draw_h / size_y);
		if (factor > 1.0f)
		{
			const float adjust = std::floor(factor) / factor;
			draw_w *= adjust;
			draw_h *= adjust;
		}
	}

	// Alignment matters only when there is room to spare. A picture larger than the window is
	// centred whatever the alignment: a height of 1296 in 1080 starts at -108.
	auto place = [&](float window, float draw) {
		if (window > draw)
		{
			if (p.alignment == 0)
				return (window - draw) * 0.5f;
			return (p.alignment == 2) ? (window - draw) : 0.0f;
		}
		return -(draw - window) * 0.5f;
	};
	const float left = place(window_w, draw_w);
	const float top = place(window_h, draw_h);
	GSRectF rect{left, top, left + draw_w, top + draw_h};

	if (p.flip_y)
	{
		// Mirrors the vertical position for a lower-left origin while top stays the smaller value.
		// A picture from 0 to 800 in a window of 1080 moves to 280 to 1080; a centred one does not
		// move.
		rect.top = window_h - rect.bottom;
		rect.bottom = rect.top + draw_h;
	}
	return rect;
}

GSRectF CalculateDrawRect(int32_t window_width, int32_t window_height, const GSRect& src_rect, int32_t texture_width,
	int32_t texture_height, int32_t alignment, bool flip_y, bool is_480p)
{
	const KorvuConfig::GSOptions& options = GSGetOptions();
	GSDrawRectParams p;
	p.window_width = window_width;
	p.window_height = window_height;
	p.alignment = alignment;
	p.flip_y = flip_y;
	p.is_480p = is_480p;
	p.aspect_ratio = GSGetActiveAspectRatio();
	p.custom_aspect_ratio = GSGetActiveCustomAspectRatio();
	p.stretch_y = options.StretchY;
	p.integer_scaling = options.IntegerScaling;
	p.linear_present_mode = options.linear_present_mode;
	// Without a renderer `scaled_resolution` keeps its default value.
	if (GSRenderer* renderer = GSGetRenderer())
	{
		const GSPCRTCSize res = renderer->m_pcrtc.GetResolution(options);
		const float m = renderer->GetUpscaleMultiplier();
		p.scaled_resolution = GSSize{static_cast<int32_t>(static_cast<float>(res.width) * m),
			static_cast<int32_t>(static_cast<float>(res.height) * m)};
	}
	return GSCalculateDrawRect(p, src_rect, texture_width, texture_height);
}

GSDrawRectParams GSRenderer::GetDrawRectParams(const GSDevice& device) const
{
	const KorvuConfig::GSOptions& options = GetOptions();
	GSDrawRectParams p;
	p.window_width = device.GetWindowWidth();
	p.window_height = device.GetWindowHeight();
	p.alignment = s_display_alignment;
	p.flip_y = device.IsOpenGLAPI();
	p.is_480p = GetVideoMode() == static_cast<int32_t>(GSVideoMode::SDTV_480P);
	p.aspect_ratio = GSGetActiveAspectRatio();
	p.custom_aspect_ratio = GSGetActiveCustomAspectRatio();
	p.stretch_y = options.StretchY;
	p.integer_scaling = options.IntegerScaling;
	p.linear_present_mode = options.linear_present_mode;
	const GSPCRTCSize res = m_pcrtc.GetResolution(options);
	// GetUpscaleMultiplier is a non-const virtual, so this const method has to cast to call it.
	const float m = const_cast<GSRenderer*>(this)->GetUpscaleMultiplier();
	p.scaled_resolution = GSSize{static_cast<int32_t>(static_cast<float>(res.width) * m),
		static_cast<int32_t>(static_cast<float>(res.height) * m)};
	return p;
}

void GSTranslateWindowToDisplayCoordinates(float window_x, float window_y, float* display_x, float* display_y)
{
	const float left = s_last_draw_rect[0].load(std::memory_order_relaxed);
	const float top = s_last_draw_rect[1].load(std::memory_order_relaxed);
	const float right = s_last_draw_rect[2].load(std::memory_order_relaxed);
	const float bottom = s_last_draw_rect[3].load(std::memory_order_relaxed);
	const float rel_x = window_x - left;
	const float rel_y = window_y - top;
	const float size_x = right - left;
	const float size_y = bottom - top;
	// The edges count as inside, so the results include exactly 0 and 1. Testing the sizes also
	// rules out a division by zero before any frame was drawn. With a picture from 240 to 1680,
	// window x 960 gives (960 - 240) / 1440 = 0.5.
	if (rel_x < 0.0f || rel_y < 0.0f || rel_x > size_x || rel_y > size_y || size_x <= 0.0f || size_y <= 0.0f)
	{
		*display_x = -1.0f;
		*display_y = -1.0f;
		return;
	}
	*display_x = rel_x / size_x;
	*display_y = rel_y / size_y;
}

// --- Frame end --------------------------------------------------------------------------------------

bool GSRenderer::BeginPresentFrame(bool frame_skip)
{
	// The host is told before the device is looked at, so it gets this call even for a frame that
	// ends up not being presented.
	Host::BeginPresentFrame();

	GSDevice* device = g_render_device;
	if (!device)
		return false;

	const GSDevice::PresentResult result = device->BeginPresent(frame_skip);
	if (result == GSDevice::PresentResult::OK)
		return true;
	if (result == GSDevice::PresentResult::FrameSkipped)
	{
		// No EndPresentFrame follows a skipped frame, so the ImGui frame it would have finished is
		// dealt with here.
		ImGuiManager::SkipFrame();
		return false;
	}

	// The device is lost: rebuild it, unless it keeps getting lost.
	const Timer::Value now = Timer::GetCurrentValue();
	if (s_last_gpu_reset_time != 0 &&
		Timer::ConvertValueToSeconds(now - s_last_gpu_reset_time) < GPU_RESET_WEDGED_SECONDS)
	{
		GSR_FAIL("Host GPU lost too many times, device is probably completely wedged.");
	}
	// Stored before the rebuild, so the interval runs from the moment a loss was noticed. Losses
	// at 100 s and 110 s fail the run, while losses at 100 s and 116 s are both recovered from.
	s_last_gpu_reset_time = now;

	if (GSreopen(true, false, GSGetRendererType(), nullptr))
	{
		ShowWarning("GSDeviceLost",
			"Host GPU device encountered an error and was recovered. This may have broken rendering.",
			DEVICE_LOST_SECONDS);
	}
	else
	{
		GSR_FAIL("Failed to recreate GS device after loss.");
	}
	// Even after a successful rebuild no present has been started, so the caller must not draw or
	// call EndPresentFrame; the next frame tries again.
	return false;
}

void GSRenderer::EndPresentFrame(GSDevice& device)
{
	if (VMHooks::IsReplayingDump())
		VMHooks::RenderReplayerUI();
	// The interface is drawn on top of the frame, so it has to come after PresentRect and before
	// EndPresent. NewFrame comes last, to open the ImGui frame for what is added until the next
	// present.
	FullscreenUI::Render();
	ImGuiManager::RenderOSD();
	device.EndPresent();
	ImGuiManager::NewFrame();
}

void GSRenderer::VSync(uint32_t field, bool registers_written, bool idle_frame)
{
	RunOXLESchedule();
	// Cleared before PresentFrame, which sets it only when it has merged a frame and does not skip
	// it. CaptureFrame therefore never takes the previous vsync's pointer for this one's.
	m_current_frame = nullptr;

	if (GetOptions().ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
		DumpFrameDebugInfo();
	else if (GetOptions().SaveFrameStats)
		m_perfmon_frame = g_perfmon; // the next frame dumped counts from the end of this one

	PresentFrame(field, registers_written, idle_frame);

	ProcessSnapshotRequest(field);

	if (GSCapture::IsCapturingVideo())
		CaptureFrame();

	// Transfers made during this vsync are written too.
	if (GetOptions().SaveTransferImages &&
		GetOptions().ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
	{
		DumpTransferImages();
	}
}

bool GSRenderer::BeginCapture(std::string filename, const GSSize& size)
{
	const KorvuConfig::GSOptions& options = GetOptions();
	GSSize capture_size = size;
	// One zero is enough to drop the requested size: 0 x 720 is replaced as a whole, not completed
	// from the other number.
	if (capture_size.width == 0 || capture_size.height == 0)
	{
		capture_size = options.VideoCaptureAutoResolution ? GSSize{m_real_width, m_real_height} :
															 GSSize{options.VideoCaptureWidth, options.VideoCaptureHeight};
	}

	float aspect;
	switch (options.AspectRatio)
	{
		case AspectRatioType::R4_3: aspect = 4.0f / 3.0f; break;
		case AspectRatioType::R16_9: aspect = 16.0f / 9.0f; break;
		case AspectRatioType::R10_7: aspect = 10.0f / 7.0f; break;
		default:
		{
			// The modes without a fixed ratio, stretching to the window included, end up here,
			// because a video file has no window to take its ratio from.
			const float custom = GSGetActiveCustomAspectRatio();
			if (custom > 0.0f)
				aspect = custom;
			else
				aspect = (GetVideoMode() == static_cast<int32_t>(GSVideoMode::SDTV_480P)) ? 1.5f : 4.0f / 3.0f;
			break;
		}
	}

	return GSCapture::BeginCapture(GetTvRefreshRate(), capture_size, aspect, std::move(filename));
}

void GSRenderer::CaptureFrame()
{
	GSDevice* device = g_render_device;
	if (!device)
		return;

	const GSSize size = GSCapture::GetSize();
	// A skipped frame or one with nothing merged leaves m_current_frame null, and the device's
	// current texture is delivered again in its place.
	GSTexture* frame = m_current_frame ? m_current_frame : device->GetCurrent();
	if (frame && frame->GetSize() == size)
	{
		GSCapture::DeliverVideoFrame(frame);
		return;
	}

	// Another size is stretched into a target of the capture size; no frame at all gives black.
	GSTexturePtr target = device->CreateRenderTarget(size.width, size.height, GSTexture::Format::Color, frame == nullptr);
	if (!target)
		return;
	if (frame)
	{
		device->StretchRectFullSource(frame, target.get(),
			GSRectF(0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height)),
			GSConvert::Make(ShaderConvert::COPY), true);
	}
	GSCapture::DeliverVideoFrame(target.get());
}

void GSRenderer::PresentFrame(uint32_t field, bool registers_written, bool idle_frame)
{
	const KorvuConfig::GSOptions& options = GetOptions();

	// Reading and zeroing in one step, ahead of every return, makes the count cover exactly the
	// draws since the previous call.
	const int32_t fb_draws = std::exchange(s_displayed_fb_draws, 0);

	// At most three frames in a row are skipped as duplicates; the fourth is presented.
	const bool looks_unchanged =
		(s_internal_fps_method == 1 && !registers_written) || (s_internal_fps_method == 2 && fb_draws == 0);
	// The counter goes 0, 1, 2, 3 over three skipped frames. At 3 the test fails, the frame is
	// presented and the counter returns to 0. A running capture turns skipping off, so the video
	// gets each frame.
	const bool skip = options.SkipDuplicateFrames && !s_capturing_video && !GSCapture::IsCapturingVideo() && looks_unchanged &&
					  m_skipped_duplicate_frames <= 2;
	m_skipped_duplicate_frames = skip ? (m_skipped_duplicate_frames + 1) : 0;

	// The merge also runs for frames that are then skipped, so the device's current texture stays
	// up to date for a capture or a later present.
	const bool merged = Merge(static_cast<int>(field));
	m_last_draw_n = s_n;
	m_last_transfer_n = s_transfer_n;

	GSDevice* device = g_render_device;
	if (!device)
		return;

	if (skip || device->ShouldSkipPresentingFrame())
	{
		// The device is still told about the skipped frame. Should it start a present all the
		// same, that present must be closed here.
		if (BeginPresentFrame(true))
			EndPresentFrame(*device);
		VMHooks::UpdatePerformanceMetrics(registers_written, fb_draws > 0, skip);
		return;
	}

	if (!idle_frame)
		device->AgePool();

	g_perfmon.EndFrame(idle_frame);
	if ((g_perfmon.GetFrame() % GSPerfMon::UPDATE_FRAMES) == 0)
		g_perfmon.Update();

	GSTexture* current = device->GetCurrent();
	GSRectF src_uv;
	GSRectF draw_rect;
	if (current && merged)
	{
		GSRect src_rect = GetDisplaySourceRect(current);
		src_uv = ToUV(src_rect, current);
		draw_rect = GSCalculateDrawRect(GetDrawRectParams(*device), src_rect, current->GetWidth(), current->GetHeight());
		StoreLastDrawRect(draw_rect);

		if (options.CASMode != 0)
		{
			if (device->Features().cas_sharpening)
			{
				// Sharpening alone is enough in mode 1, or when the frame already exceeds the
				// window on both axes: 2560 x 1792 in 1920 x 1080 qualifies, 2560 x 1000 does not.
				const bool sharpen_only = (options.CASMode == 1) ||
										  (current->GetWidth() > device->GetWindowWidth() &&
											  current->GetHeight() > device->GetWindowHeight());
				device->CAS(current, src_rect, src_uv, draw_rect, sharpen_only);
			}
			else if (!s_cas_warning_shown)
			{
				s_cas_warning_shown = true;
				ShowWarning("CASUnsupported",
					"CAS is not available, your graphics driver does not support the required functionality.",
					CAS_UNSUPPORTED_SECONDS);
			}
		}
		if (options.QelUpscaler != 0)
		{
			device->ApplyQelUpscaler(current, src_rect, src_uv, draw_rect, options.QelUpscaler,
				static_cast<float>(options.QelUpscalerSharpness), GetUpscalerDepth());
		}
		// Set after both passes, so the capture gets the texture that `current` refers to once
		// they have run.
		m_current_frame = current;
	}

	// With nothing merged the present still takes place, so the interface keeps being drawn
	// without a game picture.
	if (BeginPresentFrame(false))
	{
		if (merged && current)
		{
			// Seconds since this renderer was constructed, not since the last frame, so animated
			// present shaders advance steadily.
			const float shader_time = static_cast<float>(
				Timer::ConvertValueToSeconds(Timer::GetCurrentValue() - m_shader_time_start));
			device->PresentRect(current, src_uv, nullptr, draw_rect, GetPresentShader(options.TVShader), shader_time,
				options.linear_present_mode != 0);
		}
		EndPresentFrame(*device);
	}
	// Also when nothing was shown (no window): the frame's work was done on the GPU all the same.
	const float gpu_time = device->GetAndResetAccumulatedGPUTime();
	const GSDevice::PipelineStats stats = device->GetAndResetPipelineStats();
	VMHooks::AddGPUFrame(gpu_time, stats.vertex_invocations, stats.fragment_invocations);
	VMHooks::UpdatePerformanceMetrics(registers_written, fb_draws > 0, skip);
}

void GSRenderer::PresentCurrentFrame()
{
	// Draws the existing texture without a merge, sharpening, frame counting or duplicate
	// skipping, so the emulated frame state is left as it was.
	if (!BeginPresentFrame(false))
		return;

	GSDevice* device = g_render_device;
	if (!device)
		return;

	if (GSTexture* current = device->GetCurrent())
	{
		const KorvuConfig::GSOptions& options = GetOptions();
		// The crop and placement are computed afresh, so a window resized since the last frame is
		// filled correctly and pointer translation follows the new rectangle.
		const GSRect src_rect = GetDisplaySourceRect(current);
		const GSRectF src_uv = ToUV(src_rect, current);
		const GSRectF draw_rect =
			GSCalculateDrawRect(GetDrawRectParams(*device), src_rect, current->GetWidth(), current->GetHeight());
		StoreLastDrawRect(draw_rect);
		const float shader_time =
			static_cast<float>(Timer::ConvertValueToSeconds(Timer::GetCurrentValue() - m_shader_time_start));
		device->PresentRect(current, src_uv, nullptr, draw_rect, GetPresentShader(options.TVShader), shader_time,
			options.linear_present_mode != 0);
	}
	EndPresentFrame(*device);
}
