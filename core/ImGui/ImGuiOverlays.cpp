// The performance block drawn over the presented picture.

#include "core/ImGui/ImGuiOverlays.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"

#include "common/Timer.h"
#include "core/VMHooks.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cfloat>
#include <cmath>

namespace
{
	constexpr double REFRESH_INTERVAL_NS = 100.0e6;
	constexpr ImU32 SHADOW_COLOR = IM_COL32(0, 0, 0, 100);
	constexpr ImU32 WHITE_COLOR = IM_COL32(255, 255, 255, 255);
	// Lines kept free above the bottom margin for the block, so that it does not jump as lines come
	// and go.
	constexpr int MAX_BLOCK_LINES = 15;

	ImGuiOverlays::PerformanceProvider s_provider = nullptr;

	// The texts as last refreshed; the frames in between draw them unchanged.
	struct PerformanceLineCache
	{
		std::string rate_line;
		ImU32 rate_color = WHITE_COLOR;
		std::string gs_stats;
		std::string memory_stats;
		std::string frame_times;
		std::string resolution;
		Timer refresh_timer = Timer::FromValue(0); // runs out at the first use
	};
	PerformanceLineCache s_cache;

	struct LinePlacer
	{
		ImDrawList* dl;
		ImFont* font;
		float font_size;
		float shadow;
		float spacing;
		float margin;
		float window_width;
		uint8_t anchor;
		float y;
		std::string* drawn; // every drawn text, for GetPerformanceText

		void Draw(const std::string& text, ImU32 color)
		{
			const char* const begin = text.c_str();
			const char* const end = begin + text.size();
			const ImVec2 size = ImGuiCompat::CalcTextSize(font, font_size, FLT_MAX, -1.0f, begin, end);
			float x;
			switch (anchor)
			{
				case 1: case 4: case 7: x = margin; break;
				case 2: case 5: case 8: x = (window_width - size.x) * 0.5f; break;
				default: x = window_width - size.x - margin; break;
			}
			ImGuiCompat::AddText(dl, font, font_size, ImVec2(x + shadow, y + shadow), SHADOW_COLOR, begin, end);
			ImGuiCompat::AddText(dl, font, font_size, ImVec2(x, y), color, begin, end);
			y += size.y + spacing;
			if (drawn)
			{
				drawn->append(text);
				drawn->push_back('\n');
			}
		}
	};

	std::string s_last_drawn;

	void RefreshLines(const KorvuConfig::GSOptions& options, const ImGuiOverlays::PerformanceFigures& f)
	{
		std::string& rate = s_cache.rate_line;
		rate.clear();
		const auto prefix = [&rate]() { return rate.empty() ? "" : " | "; };
		if (options.OsdShowFPS)
		{
			if (f.internal_fps_method == 1)
				rate += fmt::format("FPS: {:.2f} [P]", f.internal_fps);
			else if (f.internal_fps_method == 2)
				rate += fmt::format("FPS: {:.2f} [B]", f.internal_fps);
			else
				rate += "FPS: N/A";
		}
		if (options.OsdShowVPS)
			rate += fmt::format("{}VPS: {:.2f}", prefix(), f.fps);
		if (options.OsdShowSpeed)
		{
			const double rounded = std::isfinite(f.speed) ? std::max(0.0, std::round(static_cast<double>(f.speed))) : 0.0;
			rate += fmt::format("{}Speed: {}%", prefix(), static_cast<uint32_t>(rounded));
			if (f.target_speed == 0.0f)
				rate += " (T: Max)";
			else
				rate += fmt::format(" (T: {:.0f}%)", f.target_speed * 100.0f);
		}
		if (options.OsdShowVersion)
			rate += fmt::format("{}KORVU {}", prefix(), GSR_VERSION);
		s_cache.rate_color = (f.speed < 95.0f) ? IM_COL32(255, 100, 100, 255) :
							 (f.speed > 105.0f) ? IM_COL32(100, 255, 100, 255) :
												   WHITE_COLOR;

		s_cache.gs_stats = f.gs_stats;
		s_cache.memory_stats = f.memory_stats;
		s_cache.frame_times = fmt::format("{} QF | Min: {:.2f}ms | Avg: {:.2f}ms | Max: {:.2f}ms", f.pending_vsyncs - 1,
			f.min_frame_time, f.avg_frame_time, f.max_frame_time);
		s_cache.resolution = fmt::format("{}x{} {} {}", f.internal_width, f.internal_height, f.video_mode,
			f.interlace_mode);
	}
} // namespace

void ImGuiOverlays::SetPerformanceProvider(PerformanceProvider provider)
{
	s_provider = provider;
}

ImVec2 ImGuiOverlays::GetAnchorPosition(uint8_t anchor, float margin, float width, float height, float window_width,
	float window_height)
{
	const float m = margin;
	const float cx = (window_width - width) / 2.0f;
	const float cy = (window_height - height) / 2.0f;
	switch (anchor)
	{
		case 1: return ImVec2(m, m);
		case 2: return ImVec2(cx, m);
		case 3: return ImVec2(window_width - m - width, m);
		case 4: return ImVec2(m, cy);
		case 5: return ImVec2(cx, cy);
		case 6: return ImVec2(window_width - m - width, cy);
		case 7: return ImVec2(m, window_height - m - height);
		case 8: return ImVec2(cx, window_height - m - height);
		case 9: return ImVec2(window_width - m - width, window_height - m - height);
		default: return ImVec2(0.0f, 0.0f);
	}
}

void ImGuiOverlays::RenderOverlays(const KorvuConfig::GSOptions& options)
{
	ImFont* const font = ImGuiManager::GetOSDFont();
	const uint8_t anchor = options.OsdPerformancePos;
	if (!font || !s_provider || anchor == 0)
		return;

	const float s = ImGuiManager::GetGlobalScale();
	const float window_width = ImGuiManager::GetWindowWidth();
	const float window_height = ImGuiManager::GetWindowHeight();
	const float font_size = ImGuiManager::GetOSDFontSize();
	const float margin = std::ceil(options.OsdMargin * s);
	const float spacing = std::ceil(5.0f * s);
	const float line_height = ImGuiCompat::LineHeight(font_size);

	LinePlacer lines{ImGui::GetBackgroundDrawList(), font, font_size, std::ceil(s), spacing, std::abs(margin),
		window_width, anchor, margin, nullptr};
	if (anchor >= 7 && anchor <= 9)
		lines.y = window_height - margin - (MAX_BLOCK_LINES * line_height + (MAX_BLOCK_LINES - 1) * spacing);
	else if (anchor >= 4 && anchor <= 6)
		lines.y = (window_height - 8.0f * line_height) * 0.5f;

	if (VMHooks::GetState() == VMState::Paused)
		return;

	if (s_cache.refresh_timer.GetTimeNanoseconds() >= REFRESH_INTERVAL_NS)
	{
		s_cache.refresh_timer.Reset();
		PerformanceFigures figures;
		s_provider(&figures);
		RefreshLines(options, figures);
	}

	s_last_drawn.clear();
	lines.drawn = &s_last_drawn;
	if (options.OsdShowFPS || options.OsdShowVPS || options.OsdShowSpeed || options.OsdShowVersion)
		lines.Draw(s_cache.rate_line, s_cache.rate_color);
	if (options.OsdShowGSStats)
	{
		if (!s_cache.gs_stats.empty())
			lines.Draw(s_cache.gs_stats, WHITE_COLOR);
		if (!s_cache.memory_stats.empty())
			lines.Draw(s_cache.memory_stats, WHITE_COLOR);
		lines.Draw(s_cache.frame_times, WHITE_COLOR);
	}
	if (options.OsdShowResolution)
		lines.Draw(s_cache.resolution, WHITE_COLOR);
}

std::string ImGuiOverlays::GetPerformanceText()
{
	return s_last_drawn;
}
