// The overlays drawn over the presented picture: status indicators, the performance block and its
// frame-time graph, the settings line, the shader-compile notice and the input lines.

#include "core/ImGui/ImGuiOverlays.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlaysInternal.h"
#include "core/ImGui/SaveStateSelectorUI.h"

#include "common/Timer.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>

namespace ImGuiOverlaysInternal
{
	// Copy of the emulator settings that the indicators, the thread usage lines and the settings
	// line read. SetEmuSettings replaces it whole and ClearState returns it to its defaults, so
	// the settings must be handed in again after a ClearState.
	ImGuiOverlays::EmuSettings s_emu;
	// Value ranges the frame-time graph currently shows. They persist between frames because
	// DrawFrameTimeGraph moves them only part of the way to the measured range each time it draws.
	GraphRange s_graph_range;
} // namespace ImGuiOverlaysInternal

namespace
{
	using ImGuiOverlaysInternal::GraphRange;
	using ImGuiOverlaysInternal::s_emu;
	using ImGuiOverlaysInternal::s_graph_range;

	// 100 ms: the block's texts are rebuilt at most ten times a second, so that the figures stay
	// readable and the formatting cost is not paid on each presented frame.
	constexpr double REFRESH_INTERVAL_NS = 100.0e6;
	// 5 seconds. The processor text is only rebuilt on a frame that is also a normal refresh,
	// because the figures it needs are fetched only then.
	constexpr double PROCESSOR_REFRESH_INTERVAL_NS = 5.0e9;
	constexpr ImU32 SHADOW_COLOR = IM_COL32(0, 0, 0, 100);
	constexpr ImU32 WHITE_COLOR = IM_COL32(255, 255, 255, 255);
	constexpr ImU32 RED_COLOR = IM_COL32(255, 0, 0, 255);
	constexpr ImU32 REPLAYING_COLOR = IM_COL32(97, 240, 84, 255);
	constexpr ImU32 RECORDING_DATA_COLOR = IM_COL32(117, 255, 241, 255);
	constexpr ImU32 SLOW_COLOR = IM_COL32(255, 100, 100, 255);
	constexpr ImU32 FAST_COLOR = IM_COL32(100, 255, 100, 255);
	constexpr ImU32 FRAME_TIME_COLOR = IM_COL32(100, 200, 255, 230);
	constexpr ImU32 RATE_COLOR = IM_COL32(100, 255, 100, 230);
	// Lines kept free above the bottom margin for the block, so that it does not jump as lines come
	// and go.
	constexpr int MAX_BLOCK_LINES = 15;
	// Pixels between the two passes that imitate bold text. It is not multiplied by the global
	// scale, so the effect looks thinner on a large OSD.
	constexpr float BOLD_OFFSET = 0.6f;

	// Icons of the OSD font (fa-solid-900 and promptfont).
	constexpr const char* ICON_PAUSE = "\xef\x81\x8c"; // U+F04C
	constexpr const char* ICON_FAST_FORWARD = "\xef\x81\x90"; // U+F050
	constexpr const char* ICON_FORWARD = "\xef\x81\x8e"; // U+F04E
	constexpr const char* ICON_PLAY = "\xef\x81\x8b"; // U+F04B
	constexpr const char* ICON_IMAGES = "\xef\x8c\x82"; // U+F302
	constexpr const char* ICON_DOWNLOAD = "\xef\x80\x99"; // U+F019
	constexpr const char* ICON_SLOW_MOTION = "\xe2\x8d\xba"; // U+237A
	constexpr const char* ICON_RECORD = "\xe2\x8d\x89"; // U+2349
	constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b"; // U+F11B
	constexpr const char* ICON_USB = "\xe2\x8d\x9a"; // U+235A
	constexpr const char* ICON_WARNING = "\xef\x81\xb1"; // U+F071

	// The three providers are plain function pointers and may be null: without this one the
	// performance block and its graph are not drawn, without a frame state provider the default
	// FrameState is used, and without an input provider there are no input lines. ClearState
	// leaves all three in place.
	ImGuiOverlays::PerformanceProvider s_provider = nullptr;
	ImGuiOverlays::FrameStateProvider s_frame_state_provider = nullptr;
	ImGuiOverlays::InputProvider s_input_provider = nullptr;

	// Nanoseconds since `start`. A start at or after the current reading gives 0 instead of a
	// wrapped or negative difference, so a caller comparing it with an interval simply waits
	// longer.
	double ElapsedNs(Timer::Value start)
	{
		const Timer::Value now = Timer::GetCurrentValue();
		return (now > start) ? Timer::ConvertValueToNanoseconds(now - start) : 0.0;
	}

	// The texts as last refreshed; the frames in between draw them unchanged.
	struct PerformanceLineCache
	{
		std::string rate_line;
		ImU32 rate_color = WHITE_COLOR;
		std::string gs_stats;
		std::string memory_stats;
		std::string frame_times;
		std::string resolution;
		std::string processor;
		std::string adapter;
		std::string ee_thread;
		std::string gs_thread;
		std::string vu_thread;
		std::vector<std::string> sw_threads; // grows to the largest worker count, never shrinks
		std::string capture_thread;
		std::string gpu_usage;
		std::string shader_invocations;
		// Both start at 0, so they have run out at the first use.
		Timer::Value refresh_start = 0;
		Timer::Value processor_start = 0;
	};
	PerformanceLineCache s_cache;

	// Texts shown while an input recording is active. They are set from outside through
	// SetInputRecordingDisplay and drawn as they stand; whether they are drawn at all depends on
	// the frame state's input_recording_active.
	struct InputRecordingDisplay
	{
		bool recording = false;
		std::string active;
		std::string frame;
		std::string undo_count;
	};
	InputRecordingDisplay s_input_recording;

	// Remembers across frames when the shader notice last came up, in ImGui time (seconds), so
	// that its fade-in runs once per appearance and not again for each new compile.
	struct ShaderNotice
	{
		bool visible = false;
		double appear_time = 0.0;
	};
	ShaderNotice s_notice;

	// Asks the provider for a fresh state on each call. The overlays call it separately, so two of
	// them may see slightly different values within one frame.
	ImGuiOverlays::FrameState GetFrameState()
	{
		ImGuiOverlays::FrameState state;
		if (s_frame_state_provider)
			s_frame_state_provider(&state);
		return state;
	}

	void DrawText(ImDrawList* dl, ImFont* font, float size, const ImVec2& pos, ImU32 color, std::string_view text,
		const ImVec4* clip = nullptr)
	{
		ImGuiCompat::AddText(dl, font, size, pos, color, text.data(), text.data() + text.size(), 0.0f, clip);
	}

	// Size of the text on one line: the unlimited width and the negative wrap width turn off
	// clipping and wrapping, which the right-aligned and centred positions rely on.
	ImVec2 MeasureText(ImFont* font, float size, std::string_view text)
	{
		return ImGuiCompat::CalcTextSize(font, size, FLT_MAX, -1.0f, text.data(), text.data() + text.size());
	}

	std::string_view Translate(std::string_view text)
	{
		return Host::TranslateToStringView("ImGuiOverlays", text);
	}

	// Where the performance block's lines go.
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
		bool bold;
		float y;

		// Draws one line as a shadow, then the text, then optionally its labels twice more for the
		// bold look. The covered rectangle, shadow included, is reserved so that the OSD messages
		// drawn afterwards stay clear of it.
		void Draw(std::string_view text, ImU32 color)
		{
			const ImVec2 size = MeasureText(font, font_size, text);
			float x;
			// Anchors count in rows of three, so 1, 4 and 7 are the left column and 2, 5 and 8 the
			// middle one. Anything else goes to the right edge, which needs the measured width
			// because the text changes from refresh to refresh.
			switch (anchor)
			{
				case 1: case 4: case 7: x = margin; break;
				case 2: case 5: case 8: x = (window_width - size.x) * 0.5f; break;
				default: x = window_width - size.x - margin; break;
			}
			DrawText(dl, font, font_size, ImVec2(x + shadow, y + shadow), SHADOW_COLOR, text);
			DrawText(dl, font, font_size, ImVec2(x, y), color, text);
			ImGuiManager::ReserveOSDArea(x, y, x + size.x + shadow, y + size.y + shadow);
			if (bold)
			{
				// Only the labels are thickened, not the values. Each label's x comes from
				// measuring the text before it: in "FPS: 59.94 [P] | VPS: 59.94" the second label
				// starts after the width of the first 17 characters.
				for (const auto& [lb, le] : ImGuiOverlays::FindLineLabels(text))
				{
					const float pw = MeasureText(font, font_size, text.substr(0, lb)).x;
					const std::string_view label = text.substr(lb, le - lb);
					DrawText(dl, font, font_size, ImVec2(x + pw, y), color, label);
					DrawText(dl, font, font_size, ImVec2(x + pw + BOLD_OFFSET, y), color, label);
				}
			}
			y += size.y + spacing;
		}
	};

	// Rebuilds `out` as label, percentage and time. The text is assigned and then appended to, so
	// the cached string is reused.
	void FormatUsage(std::string& out, std::string_view label, double usage, double time)
	{
		out.assign(label);
		// From 99.95 on, one decimal would round to "100.0%", so a plain "100%" is written
		// instead. This also caps larger figures: 103.2 still reads "100%", while 99.94 reads
		// "99.9%".
		if (usage >= 99.95)
			fmt::format_to(std::back_inserter(out), "100% ({:.2f}ms)", time);
		else
			fmt::format_to(std::back_inserter(out), "{:.1f}% ({:.2f}ms)", usage, time);
	}

	// Builds the first line of the block from the parts that are switched on, and picks its
	// colour. It reads the figures, so it must only run on a refresh; the frames in between draw
	// the cached text and colour.
	void RefreshRateLine(const KorvuConfig::GSOptions& options, const ImGuiOverlays::PerformanceFigures& f,
		float target_speed)
	{
		const float v = f.speed;
		std::string& rate = s_cache.rate_line;
		rate.clear();
		// Separator for the next part: nothing while the line is still empty, so whichever enabled
		// part comes first has no leading bar. The " | " must keep this exact form, because
		// FindLineLabels splits on it.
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
			// Clamped before the cast, since converting a negative or non-finite value to an
			// unsigned integer is undefined. Both cases read 0%.
			const double rounded = std::isfinite(v) ? std::max(0.0, std::round(static_cast<double>(v))) : 0.0;
			rate += fmt::format("{}Speed: {}%", prefix(), static_cast<uint32_t>(rounded));
			// The target is a factor while the speed is already a percentage: a target of 1.0
			// prints "T: 100%". A target of exactly 0 stands for no limit.
			if (target_speed == 0.0f)
				rate += " (T: Max)";
			else
				rate += fmt::format(" (T: {:.0f}%)", target_speed * 100.0f);
		}
		if (options.OsdShowVersion)
			rate += fmt::format("{}KORVU {}", prefix(), GSR_VERSION);
		// The colour follows the unrounded speed, even when the speed itself is not shown: 94.8
		// prints "95%" but still counts as slow. From 95 to 105 inclusive the line is white.
		s_cache.rate_color = (v < 95.0f) ? SLOW_COLOR : (v > 105.0f) ? FAST_COLOR : WHITE_COLOR;
	}

	// Draws the status lines down the right edge, whatever anchor the performance block has. `y`
	// comes in as the top of the first line and leaves below the last one drawn, which is where a
	// block anchored at the top begins. With a full-screen menu open nothing is drawn and `y`
	// stays put.
	void DrawIndicators(const KorvuConfig::GSOptions& options, const ImGuiOverlays::FrameState& state, ImDrawList* dl,
		ImFont* font, float font_size, float margin, float spacing, float shadow, float window_width, float& y)
	{
		if (FullscreenUI::HasActiveWindow())
			return;

		const auto place_right = [&](std::string_view text, ImU32 color) {
			const ImVec2 size = MeasureText(font, font_size, text);
			const float x = window_width - margin - size.x;
			DrawText(dl, font, font_size, ImVec2(x + shadow, y + shadow), SHADOW_COLOR, text);
			DrawText(dl, font, font_size, ImVec2(x, y), color, text);
			ImGuiManager::ReserveOSDArea(x, y, x + size.x + shadow, y + size.y + shadow);
			y += size.y + spacing;
		};

		if (options.OsdShowIndicators)
		{
			std::string text;
			if (VMHooks::GetState() == VMState::Paused)
			{
				text = fmt::format(fmt::runtime(Translate("{} Paused")), ICON_PAUSE);
			}
			else
			{
				const float t = state.target_speed;
				// The speeds are compared exactly, so an icon appears only when the target differs
				// from the nominal value held in s_emu. A target that was adjusted to the host's
				// refresh rate is not shown as a speed change.
				if (t != s_emu.nominal_scalar && !state.target_speed_adjusted_to_host)
				{
					// Slow motion is tested first, so it wins should both scalars hold the same
					// value. A target matching neither scalar gets the plain forward icon.
					if (t == s_emu.slomo_scalar)
						text = ICON_SLOW_MOTION;
					else if (t == s_emu.turbo_scalar)
						text = ICON_FAST_FORWARD;
					else
						text = ICON_FORWARD;
				}
			}
			if (!text.empty())
				place_right(text, WHITE_COLOR);
		}

		if (options.OsdShowVideoCapture && state.capturing)
		{
			// Icon and elapsed time have different colours, so they are measured and drawn as two
			// runs. The time is set against the right margin and the icon directly left of it; the
			// blank inside the time text makes the gap.
			const std::string_view icon = ICON_RECORD;
			const std::string text = fmt::format(" {}", state.capture_elapsed);
			const ImVec2 isize = MeasureText(font, font_size, icon);
			const ImVec2 tsize = MeasureText(font, font_size, text);
			const float ix = window_width - margin - tsize.x - isize.x;
			const float tx = window_width - margin - tsize.x;
			DrawText(dl, font, font_size, ImVec2(ix + shadow, y + shadow), SHADOW_COLOR, icon);
			DrawText(dl, font, font_size, ImVec2(tx + shadow, y + shadow), SHADOW_COLOR, text);
			DrawText(dl, font, font_size, ImVec2(ix, y), RED_COLOR, icon);
			DrawText(dl, font, font_size, ImVec2(tx, y), WHITE_COLOR, text);
			ImGuiManager::ReserveOSDArea(ix, y, tx + tsize.x + shadow, y + std::max(isize.y, tsize.y) + shadow);
			y += std::max(isize.y, tsize.y) + spacing;
		}

		if (options.OsdShowInputRec && state.input_recording_active)
		{
			if (s_input_recording.recording)
				place_right(fmt::format(fmt::runtime(Translate("{} Recording Input")), ICON_RECORD), RED_COLOR);
			else
				place_right(fmt::format(fmt::runtime(Translate("{} Replaying")), ICON_PLAY), REPLAYING_COLOR);
			place_right(s_input_recording.active, RECORDING_DATA_COLOR);
			place_right(s_input_recording.frame, RECORDING_DATA_COLOR);
			place_right(s_input_recording.undo_count, RECORDING_DATA_COLOR);
		}

		// Both counters share one line, joined by a bar only when both options are on. One of the
		// two must be on to get here, so the text is never empty.
		if (options.OsdShowTextureReplacements && (options.LoadTextureReplacements || options.DumpReplaceableTextures))
		{
			std::string text;
			if (options.LoadTextureReplacements)
				text = fmt::format("{} Replaced: {}", ICON_IMAGES, state.loaded_textures);
			if (options.DumpReplaceableTextures)
			{
				if (!text.empty())
					text += " | ";
				text += fmt::format("{} Dumped: {}", ICON_DOWNLOAD, state.dumped_textures);
			}
			place_right(text, WHITE_COLOR);
		}
	}

	bool IsLetters(std::string_view s)
	{
		if (s.empty())
			return false;
		for (const char c : s)
		{
			// The cast matters: the character functions are undefined for negative values, which
			// the bytes of UTF-8 text are wherever char is signed.
			if (!std::isalpha(static_cast<unsigned char>(c)))
				return false;
		}
		return true;
	}

	// digits, one "x" or "X", digits
	bool IsDimensions(std::string_view s)
	{
		const size_t x = s.find_first_of("xX");
		if (x == std::string_view::npos || x == 0 || x + 1 >= s.size())
			return false;
		for (size_t i = 0; i < s.size(); i++)
		{
			if (i != x && !std::isdigit(static_cast<unsigned char>(s[i])))
				return false;
		}
		return true;
	}
} // namespace

// --- Settings and providers ----------------------------------------------------------------------

ImGuiOverlays::EmuSettings ImGuiOverlays::TakeEmuSettings(const KorvuConfig& config)
{
	EmuSettings s;
	s.nominal_scalar = config.EmulationSpeed.NominalScalar;
	s.turbo_scalar = config.EmulationSpeed.TurboScalar;
	s.slomo_scalar = config.EmulationSpeed.SlomoScalar;
	s.ee_cycle_rate = config.Speedhacks.EECycleRate;
	s.ee_cycle_skip = config.Speedhacks.EECycleSkip;
	s.fast_cdvd = config.Speedhacks.fastCDVD;
	s.vu1_instant = config.Speedhacks.vu1Instant;
	s.vu_thread = config.Speedhacks.vuThread;
	s.enable_vu1 = config.Cpu.Recompiler.EnableVU1;
	s.vsync_enable = config.GS.VsyncEnable;
	s.vsync_queue_size = config.GS.VsyncQueueSize;
	s.fpu_round_mode = static_cast<uint8_t>(config.Cpu.FPUFPCR.GetRoundMode());
	s.vu0_round_mode = static_cast<uint8_t>(config.Cpu.VU0FPCR.GetRoundMode());
	const KorvuConfig::RecompilerOptions& r = config.Cpu.Recompiler;
	// The strongest flag decides the level: with both fpuOverflow and fpuExtraOverflow set the
	// level is 2, and fpuFullMode gives 3 whatever the others say. The VU0 level below works the
	// same way.
	s.fpu_clamp_level = r.fpuFullMode ? 3 : r.fpuExtraOverflow ? 2 : r.fpuOverflow ? 1 : 0;
	s.vu0_clamp_level = r.vu0SignOverflow ? 3 : r.vu0ExtraOverflow ? 2 : r.vu0Overflow ? 1 : 0;
	s.filter = config.GS.filter;
	s.tri_filter = static_cast<int32_t>(config.GS.TriFilter);
	s.max_anisotropy = static_cast<int32_t>(config.GS.MaxAnisotropy);
	s.show_patches = config.GS.OsdshowPatches;
	return s;
}

void ImGuiOverlays::SetEmuSettings(const EmuSettings& settings)
{
	s_emu = settings;
}

void ImGuiOverlays::SetPerformanceProvider(PerformanceProvider provider)
{
	s_provider = provider;
}

void ImGuiOverlays::SetFrameStateProvider(FrameStateProvider provider)
{
	s_frame_state_provider = provider;
}

void ImGuiOverlays::SetInputProvider(InputProvider provider)
{
	s_input_provider = provider;
}

void ImGuiOverlays::SetInputRecordingDisplay(bool recording, std::string_view active, std::string_view frame,
	std::string_view undo_count)
{
	s_input_recording.recording = recording;
	s_input_recording.active.assign(active);
	s_input_recording.frame.assign(frame);
	s_input_recording.undo_count.assign(undo_count);
}

// Forgets everything carried from frame to frame, but keeps the providers. The cleared refresh
// clocks make the next drawn block fetch new figures at once, so no text of the previous session
// is shown.
void ImGuiOverlays::ClearState()
{
	s_cache = PerformanceLineCache();
	s_input_recording = InputRecordingDisplay();
	s_graph_range = GraphRange();
	s_notice = ShaderNotice();
	s_emu = EmuSettings();
}

// --- Formatting ----------------------------------------------------------------------------------

std::string ImGuiOverlays::FormatCount(double x)
{
	if (x >= 1e9)
		return fmt::format("{:.5}B", x / 1e9);
	if (x >= 1e6)
		return fmt::format("{:.5}M", x / 1e6);
	if (x >= 1000.0)
		return fmt::format("{:.5}K", x / 1000.0);
	return fmt::format("{:.5}", x);
}

// Processor name followed by its core counts. An empty name reads "Unknown".
std::string ImGuiOverlays::FormatProcessorLine(std::string_view name, uint32_t performance_cores,
	uint32_t efficiency_cores, uint32_t cores, uint32_t threads)
{
	std::string text = fmt::format("CPU: {}", name.empty() ? std::string_view("Unknown") : name);
	const uint32_t p = performance_cores;
	const uint32_t e = efficiency_cores;
	if (e > 0)
	{
		// With efficiency cores the thread count is given only when it says more than the core
		// counts: 8 + 8 cores with 24 threads give "(8P/8E/24T)", while 4 + 4 with 8 threads give
		// "(4P/4E)".
		if (threads != p + e)
			text += fmt::format(" ({}P/{}E/{}T)", p, e, threads);
		else
			text += fmt::format(" ({}P/{}E)", p, e);
	}
	else
	{
		// Without efficiency cores the performance count is the total, unless it is 0 (not known),
		// in which case the general core count stands in: 8 cores with 16 threads give "(8C/16T)".
		text += fmt::format(" ({}C/{}T)", (p != 0) ? p : cores, threads);
	}
	return text;
}

// Finds the parts of a line to draw bold, as half-open byte ranges into `text`. The line is split
// at " | " and a segment yields at most one range, in ascending order. For "FPS: 59.94 [P] | VPS:
// 59.94" the result is (0, 4) and (17, 21).
std::vector<std::pair<size_t, size_t>> ImGuiOverlays::FindLineLabels(std::string_view text)
{
	std::vector<std::pair<size_t, size_t>> labels;
	size_t b = 0;
	while (b < text.size())
	{
		const size_t sep = text.find(" | ", b);
		const size_t e = (sep == std::string_view::npos) ? text.size() : sep;
		const std::string_view seg = text.substr(b, e - b);
		if (!seg.empty())
		{
			const char c0 = seg.front();
			const bool value_first = std::isdigit(static_cast<unsigned char>(c0)) || c0 == '+' || c0 == '-' || c0 == '.';
			const size_t colon = seg.find(':');
			// A colon ends the label and is part of it, even when the segment starts with a digit.
			// Only the first colon counts.
			if (colon != std::string_view::npos)
			{
				labels.emplace_back(b, b + colon + 1);
			}
			else if (!value_first)
			{
				// Text without a colon that does not begin like a number is a label as a whole.
				labels.emplace_back(b, e);
			}
			else
			{
				const size_t blank = seg.find(' ');
				// A resolution such as "640x448 NTSC Interlaced (Field)": the words after the size
				// are the label, and a closing bracketed remark is left out. Here the label runs
				// from 8 to 23, giving "NTSC Interlaced".
				if (blank != std::string_view::npos && blank + 1 < seg.size() && IsDimensions(seg.substr(0, blank)))
				{
					size_t lb = blank + 1;
					size_t le = seg.size();
					size_t last = seg.find_last_not_of(" \t\r\n");
					if (last != std::string_view::npos && seg[last] == ')' && last > lb)
					{
						const size_t open = seg.substr(0, last).rfind('(');
						// The bracket is cut off only when a blank stands before it and some label
						// text remains in front of it.
						if (open != std::string_view::npos && open > lb && seg[open - 1] == ' ')
							le = open - 1;
					}
					labels.emplace_back(b + lb, b + le);
				}
				else if (blank != std::string_view::npos)
				{
					// A number followed by its unit, as in "2 QF": only the last word is the
					// label, and only when it is made of letters alone.
					const size_t last_blank = seg.rfind(' ');
					const std::string_view word = seg.substr(last_blank + 1);
					if (IsLetters(word))
						labels.emplace_back(b + last_blank + 1, e);
				}
			}
		}
		if (sep == std::string_view::npos)
			break;
		// Skips the three characters of the separator.
		b = sep + 3;
	}
	return labels;
}

// Top left corner for a box of the given size. Anchors run row by row from 1 at the top left to 9
// at the bottom right; an unknown anchor, including 0, gives the window's origin without a margin.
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

// Like GetAnchorPosition, but for the column only, with the caller's `y` kept. An unknown anchor
// lands on the right here, not at the origin, and a negative margin counts by its size.
ImVec2 ImGuiOverlays::GetAnchorPositionX(uint8_t anchor, float margin, float width, float window_width, float y)
{
	const float m = std::fabs(margin);
	switch (anchor)
	{
		case 1:
		case 4:
		case 7:
			return ImVec2(m, y);
		case 2:
		case 5:
		case 8:
			return ImVec2((window_width - width) / 2.0f, y);
		default:
			return ImVec2(window_width - width - m, y);
	}
}

// --- The pass ------------------------------------------------------------------------------------

void ImGuiOverlays::RenderOverlays(const KorvuConfig::GSOptions& options)
{
	DrawPerformanceOverlay(options);
	DrawSettingsOverlay(options);
	DrawShaderCompileNotice(options);
	DrawInputOverlay(options);
	if (SaveStateSelectorUI::IsOpen())
		SaveStateSelectorUI::Draw();
}

// Draws the indicators, then the performance block at its anchor, then the graph below it. The
// lines are drawn each frame, but their texts change only on a refresh; an option switched on
// between two refreshes shows the cached text, possibly empty, until the next one.
void ImGuiOverlays::DrawPerformanceOverlay(const KorvuConfig::GSOptions& options)
{
	ImFont* const font = ImGuiManager::GetOSDFont();
	if (!font)
		return;

	const float s = ImGuiManager::GetGlobalScale();
	const float window_width = ImGuiManager::GetWindowWidth();
	const float window_height = ImGuiManager::GetWindowHeight();
	const float font_size = ImGuiManager::GetOSDFontSize();
	const float margin = std::ceil(options.OsdMargin * s);
	const float spacing = std::ceil(5.0f * s);
	const float shadow = std::ceil(s);
	const float line_height = ImGuiCompat::LineHeight(font_size);
	ImDrawList* const dl = ImGui::GetBackgroundDrawList();

	const FrameState state = GetFrameState();
	float y = margin;
	DrawIndicators(options, state, dl, font, font_size, margin, spacing, shadow, window_width, y);

	const uint8_t anchor = options.OsdPerformancePos;
	if (!s_provider || anchor == 0)
		return;

	// The block starts below the indicators. That holds for the top anchors; the bottom and middle
	// ones replace the start right after.
	LinePlacer lines{dl, font, font_size, shadow, spacing, std::abs(margin), window_width, anchor,
		options.OsdBoldText, y};
	// The bottom anchors start high enough for 15 lines with 14 gaps, not for the lines actually
	// shown. With a line height of 12, a spacing of 5 and a margin of 10, a 1080 pixel window
	// starts the block at 820. The middle anchors assume eight lines and count no gaps.
	if (anchor >= 7 && anchor <= 9)
		lines.y = window_height - margin - (MAX_BLOCK_LINES * line_height + (MAX_BLOCK_LINES - 1) * spacing);
	else if (anchor >= 4 && anchor <= 6)
		lines.y = (window_height - 8.0f * line_height) * 0.5f;

	// While paused neither block nor graph is drawn, but the indicators above already were, so the
	// pause sign stays visible.
	if (VMHooks::GetState() == VMState::Paused)
		return;

	const bool refresh = ElapsedNs(s_cache.refresh_start) >= REFRESH_INTERVAL_NS;
	// Filled only when `refresh` is true. On other frames it holds defaults, so any line added
	// below must read it under `refresh` and draw from the cache.
	PerformanceFigures f;
	if (refresh)
	{
		s_cache.refresh_start = Timer::GetCurrentValue();
		s_provider(&f);
	}

	if (options.OsdShowFPS || options.OsdShowVPS || options.OsdShowSpeed || options.OsdShowVersion)
	{
		if (refresh)
			RefreshRateLine(options, f, state.target_speed);
		lines.Draw(s_cache.rate_line, s_cache.rate_color);
	}
	if (options.OsdShowGSStats)
	{
		if (refresh)
		{
			s_cache.gs_stats = f.gs_stats;
			s_cache.memory_stats = f.memory_stats;
			s_cache.frame_times = fmt::format("{} QF | Min: {:.2f}ms | Avg: {:.2f}ms | Max: {:.2f}ms",
				f.pending_vsyncs - 1, f.min_frame_time, f.avg_frame_time, f.max_frame_time);
		}
		// The two provider texts may be empty and are then left out, so that no blank line takes
		// up room.
		if (!s_cache.gs_stats.empty())
			lines.Draw(s_cache.gs_stats, WHITE_COLOR);
		if (!s_cache.memory_stats.empty())
			lines.Draw(s_cache.memory_stats, WHITE_COLOR);
		lines.Draw(s_cache.frame_times, WHITE_COLOR);
	}
	if (options.OsdShowResolution)
	{
		if (refresh)
		{
			s_cache.resolution =
				fmt::format("{}x{} {} {}", f.internal_width, f.internal_height, f.video_mode, f.interlace_mode);
		}
		lines.Draw(s_cache.resolution, WHITE_COLOR);
	}
	if (options.OsdShowHardwareInfo)
	{
		// Both clocks must have run out. The inner clock restarts only here, so it does not
		// advance past a refresh on which the hardware lines are switched off.
		if (refresh && ElapsedNs(s_cache.processor_start) >= PROCESSOR_REFRESH_INTERVAL_NS)
		{
			s_cache.processor_start = Timer::GetCurrentValue();
			s_cache.processor = FormatProcessorLine(f.cpu_name, f.cpu_performance_cores, f.cpu_efficiency_cores,
				f.cpu_cores, f.cpu_threads);
		}
		lines.Draw(s_cache.processor, WHITE_COLOR);

		if (refresh)
		{
			const char* suffix = "";
			// The suffix describes options of the hardware renderers, so the software renderer
			// gets none.
			if (options.Renderer != GSRendererType::SW)
			{
				if (options.UseDebugDevice && options.HWROV)
					suffix = " (Debug & ROV)";
				else if (options.UseDebugDevice)
					suffix = " (Debug)";
				else if (options.HWROV)
					suffix = " (ROV)";
			}
			s_cache.adapter = fmt::format("GPU: {}{}", f.adapter_name, suffix);
		}
		lines.Draw(s_cache.adapter, WHITE_COLOR);
	}
	if (options.OsdShowCPU)
	{
		if (refresh)
		{
			// The cycle rate and skip appear in the label only when one of them is not 0, as in
			// "EE[-1/0]: ".
			if (s_emu.ee_cycle_rate != 0 || s_emu.ee_cycle_skip != 0)
			{
				FormatUsage(s_cache.ee_thread,
					fmt::format("EE[{}/{}]: ", static_cast<int>(s_emu.ee_cycle_rate),
						static_cast<unsigned>(s_emu.ee_cycle_skip)),
					f.cpu_thread_usage, f.cpu_thread_time);
			}
			else
			{
				FormatUsage(s_cache.ee_thread, "EE: ", f.cpu_thread_usage, f.cpu_thread_time);
			}
			FormatUsage(s_cache.gs_thread, "GS: ", f.gs_thread_usage, f.gs_thread_time);
		}
		lines.Draw(s_cache.ee_thread, WHITE_COLOR);
		lines.Draw(s_cache.gs_thread, WHITE_COLOR);

		// The VU line needs both the VU1 recompiler and the VU thread switched on in s_emu.
		if (s_emu.enable_vu1 && s_emu.vu_thread)
		{
			if (refresh)
				FormatUsage(s_cache.vu_thread, "VU: ", f.vu_thread_usage, f.vu_thread_time);
			lines.Draw(s_cache.vu_thread, WHITE_COLOR);
		}

		if (refresh)
		{
			for (size_t i = 0; i < f.sw_threads.size(); i++)
			{
				// The cache grows by one entry when a worker is seen for the first time; since `i`
				// counts up from 0, one new entry is always enough for the index below.
				if (i == s_cache.sw_threads.size())
					s_cache.sw_threads.emplace_back();
				FormatUsage(s_cache.sw_threads[i], fmt::format("SW-{}: ", i), f.sw_threads[i].usage,
					f.sw_threads[i].time);
				lines.Draw(s_cache.sw_threads[i], WHITE_COLOR);
			}
		}
		else
		{
			// The cache may hold more workers than now run, because it never shrinks, or fewer
			// until the next refresh. Taking the smaller count avoids drawing stopped workers and
			// reading past the end.
			const size_t count = std::min(s_cache.sw_threads.size(), static_cast<size_t>(state.sw_thread_count));
			for (size_t i = 0; i < count; i++)
				lines.Draw(s_cache.sw_threads[i], WHITE_COLOR);
		}

		if (state.capturing)
		{
			if (refresh)
				FormatUsage(s_cache.capture_thread, "CAP: ", f.capture_thread_usage, f.capture_thread_time);
			lines.Draw(s_cache.capture_thread, WHITE_COLOR);
		}
	}
	if (options.OsdShowGPU)
	{
		if (refresh)
			FormatUsage(s_cache.gpu_usage, "GPU: ", f.gpu_usage, f.gpu_time);
		lines.Draw(s_cache.gpu_usage, WHITE_COLOR);
	}
	// No device here has descriptor heaps to report ("OsdShowGPUDebug" draws nothing).
	if (options.OsdShowGPUStats)
	{
		if (refresh)
		{
			s_cache.shader_invocations = fmt::format("VSI: {} | PSI: {}", FormatCount(f.vs_invocations_per_frame),
				FormatCount(f.ps_invocations_per_frame));
		}
		lines.Draw(s_cache.shader_invocations, WHITE_COLOR);
	}

	if (options.OsdShowFrameTimes)
		DrawFrameTimeGraph(options, lines.y);
}

// --- Frame-time graph ----------------------------------------------------------------------------

void ImGuiOverlaysInternal::MakeFrameTimeSeries(const FrameTimeSeries& history, size_t pos,
	FrameTimeSeries* frame_times, FrameTimeSeries* rates)
{
	constexpr size_t N = ImGuiOverlays::FRAME_TIME_HISTORY_SIZE;
	const size_t p = pos % N;
	// Gaps repeat the sample before them; leading gaps the newest sample.
	FrameTimeSeries& F = *frame_times;
	F = history;
	float newest = 0.0f;
	// Walks back from the newest slot to the first positive sample. When there is none, `newest`
	// stays 0 and both series come out as all zeros.
	for (size_t k = 0; k < N; k++)
	{
		const float v = F[(p + N - 1 - k) % N];
		if (v > 0.0f)
		{
			newest = v;
			break;
		}
	}
	// Walking from oldest to newest, 0, 16, 0, 17 becomes 17, 16, 16, 17: the leading gap takes
	// the newest sample and the inner one its predecessor. The negated test also treats a NaN as a
	// gap.
	float previous = newest;
	for (size_t k = 0; k < N; k++)
	{
		float& v = F[(p + k) % N];
		if (!(v > 0.0f))
			v = previous;
		previous = v;
	}

	FrameTimeSeries& V = *rates;
	// Milliseconds to a rate per second: 16 ms gives 62.5. Times under 0.01 ms give 0 to keep the
	// division away from zero, and the rate is capped at 10000, which anything below 0.1 ms would
	// exceed.
	for (size_t i = 0; i < N; i++)
		V[i] = (F[i] >= 0.01f) ? std::min(1000.0f / F[i], 10000.0f) : 0.0f;
}

// Draws the graph with its top at `y`, in a window of its own that follows the performance block's
// column. The steps are: measure the recent ranges, ease the shown ranges towards them, size the
// window from the axis labels, then draw grid, curves and legend.
void ImGuiOverlays::DrawFrameTimeGraph(const KorvuConfig::GSOptions& options, float y)
{
	constexpr size_t N = FRAME_TIME_HISTORY_SIZE;
	constexpr size_t RECENT = 60;

	ImFont* const font = ImGuiManager::GetOSDFont();
	if (!font)
		return;
	const FrameState state = GetFrameState();
	std::array<float, N> history{};
	if (state.frame_time_history)
		std::copy_n(state.frame_time_history, N, history.begin());
	// Slot of the oldest sample; it is also the offset given to the plots, so that they start
	// there.
	const size_t p = state.frame_time_history_pos % N;

	const float s = ImGuiManager::GetGlobalScale();
	const float f = ImGuiManager::GetOSDFontSize();
	const float margin = std::ceil(options.OsdMargin * s);
	const float c = std::ceil(s);
	const float D = ImGuiManager::GetWindowWidth();

	// Raw frame-time range over the 60 most recent entries.
	float ft_min = 1e9f, ft_max = 0.0f;
	for (size_t k = 0; k < RECENT; k++)
	{
		// Slot p - 1 is the newest, so offsets N - 60 to N - 1 from p cover the last 60 samples.
		// The range is taken from the raw history, where gaps are 0 and are skipped.
		const float v = history[(p + (N - RECENT) + k) % N];
		if (v > 0.0f)
		{
			ft_min = std::min(ft_min, v);
			ft_max = std::max(ft_max, v);
		}
	}
	float ft_lo, ft_hi;
	// The minimum still above the maximum means that no positive sample was found; a fixed range
	// of 0 to 20 ms stands in.
	if (ft_min > ft_max)
	{
		ft_lo = 0.0f;
		ft_hi = 20.0f;
	}
	else
	{
		ft_lo = ft_min;
		ft_hi = ft_max;
		// A narrow spread is widened so that tiny jitter does not fill the graph: 16.6 to 16.8 ms
		// becomes 14 to 19.
		if (ft_max - ft_min < 4.0f)
		{
			ft_lo = std::max(0.0f, std::floor(ft_min) - 2.0f);
			ft_hi = std::floor(ft_max) + 3.0f;
		}
		ft_hi = std::max(ft_lo + 1.0f, ft_hi);
	}

	std::array<float, N> F, V;
	ImGuiOverlaysInternal::MakeFrameTimeSeries(history, p, &F, &V);

	float vps_min = 1e9f, vps_max = 0.0f;
	for (size_t k = 0; k < RECENT; k++)
	{
		const float v = V[(p + (N - RECENT) + k) % N];
		if (v > 0.0f)
		{
			vps_min = std::min(vps_min, v);
			vps_max = std::max(vps_max, v);
		}
	}
	float vps_lo, vps_hi;
	if (vps_min > vps_max)
	{
		vps_lo = 0.0f;
		vps_hi = 100.0f;
	}
	else
	{
		vps_lo = vps_min;
		vps_hi = vps_max;
		// The rates are widened to multiples of 50 with 5 to spare: 59.9 to 60.1 becomes 45 to
		// 105. The lower limit stays at or above 0 and the span is at least 10.
		if (vps_max - vps_min < 10.0f)
		{
			vps_lo = std::max(0.0f, std::floor(vps_min / 50.0f) * 50.0f - 5.0f);
			vps_hi = std::max(vps_lo + 10.0f, std::ceil(vps_max / 50.0f) * 50.0f + 5.0f);
		}
	}

	GraphRange& r = s_graph_range;
	// Moves a quarter of the remaining way on each drawn frame, so the axes glide instead of
	// jumping with a single slow frame. From 20 towards 40 the steps are 25, 28.75 and so on.
	r.ft_lo += (ft_lo - r.ft_lo) * 0.25f;
	r.ft_hi += (ft_hi - r.ft_hi) * 0.25f;
	r.vps_lo += (vps_lo - r.vps_lo) * 0.25f;
	r.vps_hi += (vps_hi - r.vps_hi) * 0.25f;
	// While easing, the two limits could come too close together; this keeps at least 1 ms, and
	// below 10 for the rate, between them for the plot's scale.
	const float disp_ft_hi = std::max(r.ft_hi, r.ft_lo + 1.0f);
	const float disp_vps_hi = std::max(r.vps_hi, r.vps_lo + 10.0f);

	// The top labels set the width kept for both label columns, so the window widens when a limit
	// gains a digit.
	const std::string top_a = fmt::format("{:.1f}", disp_ft_hi);
	const std::string top_b = fmt::format("{:.0f}", disp_vps_hi);
	const float wa = MeasureText(font, f, top_a).x;
	const float wb = MeasureText(font, f, top_b).x;
	// 200 units of plot plus 8 on each side, next to the two label columns. The height holds 4
	// above the plot, its 60, two legend rows with gaps of 2, and 6 below.
	const float w = wa + wb + 216.0f * s;
	const float h = 74.0f * s + 2.0f * f;
	float x;
	switch (options.OsdPerformancePos)
	{
		case 1: case 4: case 7: x = margin; break;
		case 2: case 5: case 8: x = (D - w) * 0.5f; break;
		default: x = D - w - margin; break;
	}

	// Size and position apply to the next Begin, so they must be set before it. Style and font
	// pushes are matched by the pops after End.
	ImGui::SetNextWindowSize(ImVec2(w, h));
	ImGui::SetNextWindowPos(ImVec2(x, y));
	ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.45f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0f * s);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGuiCompat::PushFont(font, f);
	constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
									   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
									   ImGuiWindowFlags_NoInputs;
	if (ImGui::Begin("##frame_times", nullptr, flags))
	{
		ImDrawList* const dl = ImGui::GetWindowDrawList();
		const ImVec2 wpos = ImGui::GetWindowPos();
		const ImVec2 p0(wpos.x + wa + 8.0f * s, wpos.y + 4.0f * s);
		const ImVec2 p1(p0.x + 200.0f * s, p0.y + 60.0f * s);
		dl->AddRectFilled(p0, p1, IM_COL32(0, 0, 0, 60));

		// As many grid steps as fit with 1.1 text heights each, at most 8. At scale 1 with 12
		// pixel text, 60 / 13.2 gives 4 steps and so 5 lines. When fewer than 2 fit, only the top
		// and bottom lines remain.
		int lines = static_cast<int>((60.0f * s) / (1.1f * f));
		lines = std::min(lines, 8);
		if (lines < 2)
			lines = 1;
		for (int i = 0; i <= lines; i++)
		{
			const float t = static_cast<float>(i) / static_cast<float>(lines);
			const float ly = p1.y - t * 60.0f * s;
			dl->AddLine(ImVec2(p0.x, ly), ImVec2(p1.x, ly), IM_COL32(255, 255, 255, 40), 1.0f);
			// Labels use the same limits as the plots below; changing one without the other would
			// make the grid lie about the curves.
			const std::string left = fmt::format("{:.1f}", r.ft_lo + t * (disp_ft_hi - r.ft_lo));
			const std::string right = fmt::format("{:.0f}", r.vps_lo + t * (disp_vps_hi - r.vps_lo));
			const float lx = p0.x - MeasureText(font, f, left).x - 2.0f * s;
			const float rx = p1.x + 2.0f * s;
			const float ty = ly - f / 2.0f;
			DrawText(dl, font, f, ImVec2(lx + c, ty + c), SHADOW_COLOR, left);
			DrawText(dl, font, f, ImVec2(lx, ty), FRAME_TIME_COLOR, left);
			DrawText(dl, font, f, ImVec2(rx + c, ty + c), SHADOW_COLOR, right);
			DrawText(dl, font, f, ImVec2(rx, ty), RATE_COLOR, right);
		}

		// Both plots share one rectangle, so their frames are transparent: an opaque background
		// would cover the grid and, for the second plot, the first curve.
		ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
		ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		const ImVec2 graph_size(200.0f * s, 60.0f * s);
		ImGui::SetCursorScreenPos(p0);
		ImGui::PushStyleColor(ImGuiCol_PlotLines, FRAME_TIME_COLOR);
		ImGui::PlotLines("##frame_time_plot", F.data(), static_cast<int>(N), static_cast<int>(p), nullptr, r.ft_lo,
			disp_ft_hi, graph_size);
		ImGui::PopStyleColor();
		// The first plot moved the cursor on, so it is set back to lay the second curve over the
		// first.
		ImGui::SetCursorScreenPos(p0);
		ImGui::PushStyleColor(ImGuiCol_PlotLines, RATE_COLOR);
		ImGui::PlotLines("##vps_plot", V.data(), static_cast<int>(N), static_cast<int>(p), nullptr, r.vps_lo,
			disp_vps_hi, graph_size);
		ImGui::PopStyleColor();
		ImGui::PopStyleVar();
		ImGui::PopStyleColor(2);

		const std::string row1 = fmt::format("Frame: {:.2f} ms", state.average_frame_time);
		const std::string row2 = fmt::format("V-Blank: {:.2f}", state.vblank_rate);
		const float q = 0.65f * f;
		const float m = std::max(MeasureText(font, f, row1).x, MeasureText(font, f, row2).x);
		// Centres the wider legend row, including its colour square and gap, in the window. Both
		// rows use this x, so their squares line up.
		const float x0 = wpos.x + (w - (m + 4.0f * s + q)) / 2.0f;
		const float y1 = p1.y + 2.0f * s;
		const float y2 = y1 + f + 2.0f * s;
		const auto row = [&](float top, ImU32 color, const std::string& text) {
			const float sy = top + (f - q) / 2.0f;
			dl->AddRectFilled(ImVec2(x0, sy), ImVec2(x0 + q, sy + q), color);
			const float tx = x0 + q + 4.0f * s;
			DrawText(dl, font, f, ImVec2(tx + c, top + c), SHADOW_COLOR, text);
			DrawText(dl, font, f, ImVec2(tx, top), WHITE_COLOR, text);
		};
		row(y1, FRAME_TIME_COLOR, row1);
		row(y2, RATE_COLOR, row2);
	}
	// End belongs to Begin even when that returned false, so it stands outside the condition. The
	// pops follow in the reverse order of the pushes.
	ImGui::End();
	ImGuiCompat::PopFont();
	ImGui::PopStyleVar(3);
	ImGui::PopStyleColor();
}

// --- Settings line -------------------------------------------------------------------------------

void ImGuiOverlays::DrawSettingsOverlay(const KorvuConfig::GSOptions& options)
{
	if (!options.OsdShowSettings || FullscreenUI::HasActiveWindow())
		return;
	ImFont* const font = ImGuiManager::GetOSDFont();
	if (!font)
		return;

	const FrameState state = GetFrameState();
	const EmuSettings& e = s_emu;
	const KorvuConfig::GSOptions& g = options;
	std::string text;
	text.reserve(512);
	// The iterator appends to `text` itself, so formatted output and the plain `+=` additions can
	// be mixed freely and stay in order.
	auto out = std::back_inserter(text);

	const uint32_t patches = state.gamedb_patches + state.game_patches + state.cheat_patches;
	if (patches != 0 && e.show_patches)
		fmt::format_to(out, "DB={} P={} C={} | ", state.gamedb_patches, state.game_patches, state.cheat_patches);
	if (e.ee_cycle_rate != 0)
		fmt::format_to(out, "CR={} ", static_cast<int>(e.ee_cycle_rate));
	if (e.ee_cycle_skip != 0)
		fmt::format_to(out, "CS={} ", static_cast<unsigned>(e.ee_cycle_skip));
	if (e.fast_cdvd)
		text += "FCDVD ";
	if (e.vu1_instant)
		text += "IVU ";
	if (e.vu_thread)
		text += "MTVU ";
	if (e.vsync_enable)
		text += "VSYNC ";
	// These five are written without a condition, so the line is never empty.
	fmt::format_to(out, "EER={} EEC={} VUR={} VUC={} VQS={} ", e.fpu_round_mode, e.fpu_clamp_level, e.vu0_round_mode,
		e.vu0_clamp_level, e.vsync_queue_size);

	if (state.hardware_renderer)
	{
		const float ir = g.upscale_multiplier;
		// A fraction over 0.01 is shown with two decimals, otherwise the whole number: 1.25 gives
		// "IR=1.25" and 2.0 gives "IR=2".
		if (ir - std::floor(ir) > 0.01f)
			fmt::format_to(out, "IR={:.2f} ", ir);
		else
			fmt::format_to(out, "IR={} ", static_cast<int>(ir));
		fmt::format_to(out, "BL={} TPL={} ", g.accurate_blending_unit, g.texture_preloading);
		if (g.paltex)
			text += "PLTX ";
		if (g.HWDownloadMode != 0)
			fmt::format_to(out, "HWDM={} ", g.HWDownloadMode);
		if (g.hw_mipmap)
			text += "MM ";
		if (g.HWAccurateAlphaTest)
			text += "AAT ";
		if (g.HWAA1)
			text += "AA1 ";
		if (g.HWROV)
			text += "ROV ";
		if (g.HWROVBarriersVK)
			text += "RBVK ";
		if (e.filter != 2)
			fmt::format_to(out, "BF={} ", g.filter);
		if (e.tri_filter != -1)
			fmt::format_to(out, "TF={} ", static_cast<int>(g.TriFilter));
		if (g.MaxAnisotropy > 1)
			fmt::format_to(out, "AF={} ", e.max_anisotropy);
		if (g.dithering_ps2 != 2)
			fmt::format_to(out, "DI={} ", g.dithering_ps2);
		if (g.UserHacks_HalfPixelOffset != 0)
			fmt::format_to(out, "HPO={} ", g.UserHacks_HalfPixelOffset);
		if (g.UserHacks_round_sprite_offset > 0)
			fmt::format_to(out, "RS={} ", static_cast<int>(g.UserHacks_round_sprite_offset));
		if (g.UserHacks_native_scaling != 0)
			fmt::format_to(out, "NS={} ", g.UserHacks_native_scaling);
		if (g.UserHacks_TCOffsetX != 0 || g.UserHacks_TCOffsetY != 0)
			fmt::format_to(out, "TCO={}/{} ", g.UserHacks_TCOffsetX, g.UserHacks_TCOffsetY);
		if (g.UserHacks_CPUSpriteRenderBW != 0)
			fmt::format_to(out, "CSBW={}/{} ", g.UserHacks_CPUSpriteRenderBW, g.UserHacks_CPUSpriteRenderLevel);
		if (g.UserHacks_CPUCLUTRender != 0)
			fmt::format_to(out, "CCLUT={} ", g.UserHacks_CPUCLUTRender);
		if (g.UserHacks_GPUTargetCLUTMode != 0)
			fmt::format_to(out, "GCLUT={} ", g.UserHacks_GPUTargetCLUTMode);
		if (g.UserHacks_SkipDraw_Start != 0 || g.UserHacks_SkipDraw_End != 0)
			fmt::format_to(out, "SD={}/{} ", g.UserHacks_SkipDraw_Start, g.UserHacks_SkipDraw_End);
		if (g.UserHacks_TextureInsideRt != 0)
			fmt::format_to(out, "TexRT={} ", g.UserHacks_TextureInsideRt);
		if (g.UserHacks_Limit24BitDepth != 0)
			fmt::format_to(out, "LDR={} ", g.UserHacks_Limit24BitDepth);
		if (g.UserHacks_BilinearHack != 0)
			fmt::format_to(out, "BLU={} ", g.UserHacks_BilinearHack);
		if (g.UserHacks_ForceEvenSpritePosition)
			text += "FESP ";
		if (g.UserHacks_NativePaletteDraw)
			text += "NPD ";
		if (g.UserHacks_merge_pp_sprite)
			text += "MS ";
		if (g.UserHacks_align_sprite_X)
			text += "AS ";
		if (g.UserHacks_AutoFlushLevel != 0)
			fmt::format_to(out, "ATFL={} ", g.UserHacks_AutoFlushLevel);
		if (g.UserHacks_CPU_FB_Conversion)
			text += "FBC ";
		if (g.UserHacks_ReadTCOnClose)
			text += "RTOC ";
		if (g.UserHacks_DisableDepthSupport)
			text += "DDC ";
		if (g.UserHacks_DisablePartialInvalidation)
			text += "DPIV ";
		if (g.UserHacks_Disable_Safe_Features)
			text += "DSF ";
		if (g.UserHacks_DisableRenderFixes)
			text += "DRF ";
		if (g.preload_frame_with_gs_data)
			text += "PLFD ";
		if (g.UserHacks_EstimateTextureRegion)
			text += "ETR ";
		if (g.UserHacks_DrawBuffering)
			text += "DRWB ";
		if (g.HWSpinGPUForReadbacks)
			text += "RBSG ";
		if (g.HWSpinCPUForReadbacks)
			text += "RBSC ";
	}
	// Removes the last mark's blank, which would otherwise count in the width and push the
	// right-aligned text off the margin.
	if (!text.empty() && text.back() == ' ')
		text.pop_back();

	const float s = ImGuiManager::GetGlobalScale();
	const float f = ImGuiManager::GetOSDFontSize();
	const float margin = std::ceil(options.OsdMargin * s);
	const float c = std::ceil(s);
	const float tw = MeasureText(font, f, text).x;
	const float x = ImGuiManager::GetWindowWidth() - margin - tw;
	const float y = ImGuiManager::GetWindowHeight() - margin - f;
	ImDrawList* const dl = ImGui::GetBackgroundDrawList();
	DrawText(dl, font, f, ImVec2(x + c, y + c), SHADOW_COLOR, text);
	DrawText(dl, font, f, ImVec2(x, y), WHITE_COLOR, text);
	if (options.OsdBoldText)
		DrawText(dl, font, f, ImVec2(x + BOLD_OFFSET, y), WHITE_COLOR, text);
}

// --- Shader-compile notice -----------------------------------------------------------------------

void ImGuiOverlays::DrawShaderCompileNotice(const KorvuConfig::GSOptions& options)
{
	static const Timer::Value duration = Timer::ConvertNanosecondsToValue(1.5e9);

	const FrameState state = GetFrameState();
	const Timer::Value now = Timer::GetCurrentValue();
	const uint64_t last = state.last_shader_compile;
	// A compile that ended after this clock reading counts as just ended.
	const Timer::Value elapsed = (now > last) ? (now - last) : 0;
	ImFont* const font = ImGuiManager::GetOSDFont();
	// Any of these ends the current appearance, so the next compile fades in anew.
	if (!options.OsdShowGPU || state.shader_compiles == 0 || last == 0 || elapsed >= duration || !font)
	{
		s_notice.visible = false;
		return;
	}

	const double t = ImGui::GetTime();
	// Taken only on the first visible frame. A further compile while the notice is up renews the
	// fade-out but does not restart the fade-in.
	if (!s_notice.visible)
	{
		s_notice.appear_time = t;
		s_notice.visible = true;
	}
	// Fades in over 0.12 seconds and out linearly over the whole duration; the two are multiplied.
	// With 0.06 seconds gone on both clocks, 0.5 x 0.96 gives 0.48, so the text's alpha is 122.
	const float fade_in = static_cast<float>(std::min((t - s_notice.appear_time) / 0.12, 1.0));
	const float fade_out = 1.0f - static_cast<float>(static_cast<double>(elapsed) / static_cast<double>(duration));
	const float alpha = std::clamp(fade_out * fade_in, 0.0f, 1.0f);
	const auto byte = [alpha](float scale) { return static_cast<ImU32>(std::lround(scale * alpha)); };
	const ImU32 a = byte(255.0f), sa = byte(100.0f), ta = byte(45.0f);

	uint64_t ms = state.shader_compile_time_ns / 1000000u;
	// Compiles that took less than a millisecond together are shown as 1 ms instead of 0.
	if (ms == 0)
		ms = (state.shader_compiles != 0) ? 1 : 0;
	const std::string_view format = (state.shader_compiles == 1) ? Translate("Compiled {0} shader in {1}ms") :
																	 Translate("Compiled {0} shaders in {1}ms");
	const std::string text = fmt::format(fmt::runtime(format), state.shader_compiles, ms);

	const float s = ImGuiManager::GetGlobalScale();
	const float f = ImGuiManager::GetOSDFontSize();
	const float margin = std::ceil(options.OsdMargin * s);
	const float spacing = std::ceil(5.0f * s);
	const float c = std::ceil(s);
	const float r = std::ceil(10.0f * s);
	const float k = std::ceil(2.5f * s);
	// With the settings line switched on the notice moves up by one text height, so that the two
	// do not overlap in the bottom right corner.
	float bottom = ImGuiManager::GetWindowHeight() - margin;
	if (options.OsdShowSettings)
		bottom -= f;
	const ImVec2 centre(ImGuiManager::GetWindowWidth() - margin - r, bottom - spacing - r);
	const float tw = MeasureText(font, f, text).x;
	const ImVec2 pos(centre.x - r - std::ceil(6.0f * s) - tw, centre.y - f / 2.0f);

	ImDrawList* const dl = ImGui::GetBackgroundDrawList();
	DrawText(dl, font, f, ImVec2(pos.x + c, pos.y + c), IM_COL32(0, 0, 0, sa), text);
	DrawText(dl, font, f, pos, IM_COL32(255, 255, 255, a), text);
	if (options.OsdBoldText)
		DrawText(dl, font, f, ImVec2(pos.x + BOLD_OFFSET, pos.y), IM_COL32(255, 255, 255, a), text);

	constexpr float PI = 3.14159265358979323846f;
	dl->PathClear();
	dl->PathArcTo(centre, r, 0.0f, 2.0f * PI, 32);
	// Draws the collected path by hand, which leaves the path in place; it must be cleared before
	// the arc, or the circle's points would be joined to it. The faint full circle is the track
	// for the brighter arc.
	dl->AddPolyline(dl->_Path.Data, dl->_Path.Size, IM_COL32(255, 255, 255, ta), 0, std::max(0.65f * k, 1.0f));
	dl->PathClear();
	const float g = static_cast<float>(t);
	// The arc turns 10 radians a second, about 1.6 turns, and spans about 202 degrees.
	dl->PathArcTo(centre, r, 10.0f * g, 10.0f * g + 3.5185838f, 24);
	dl->AddPolyline(dl->_Path.Data, dl->_Path.Size, IM_COL32(255, 255, 255, a), 0, k);
	dl->PathClear();
}

// --- Input lines ---------------------------------------------------------------------------------

void ImGuiOverlays::DrawInputOverlay(const KorvuConfig::GSOptions& options)
{
	if (!options.OsdShowInputs || FullscreenUI::HasActiveWindow() || !s_input_provider)
		return;
	ImFont* const font = ImGuiManager::GetStandardFont();
	if (!font)
		return;

	std::vector<InputDevice> devices;
	s_input_provider(&devices);
	if (devices.empty())
		return;

	const float s = ImGuiManager::GetGlobalScale();
	const float f = ImGuiManager::GetOSDFontSize();
	const float margin = std::ceil(options.OsdMargin * s);
	const float spacing = std::ceil(5.0f * s);
	const float c = std::ceil(s);
	const float advance = ImGuiCompat::LineHeight(f) + spacing;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float n = static_cast<float>(devices.size());
	const float x0 = std::floor(margin);
	// Top of the first line, chosen so that the last one ends at the bottom margin: n lines have n
	// - 1 gaps, hence one spacing is taken off. The list grows upwards as devices are added.
	float y = std::floor(display.y - margin - (n * advance - spacing));
	// Long lines are cut at the right margin instead of running on; nothing wraps, so the line
	// count stays as computed.
	const ImVec4 clip(x0, y, display.x - margin, display.y);
	ImDrawList* const dl = ImGui::GetBackgroundDrawList();

	constexpr float FULL = 254.0f / 255.0f;
	constexpr float MIN = 1.0f / 255.0f;
	std::string text;
	text.reserve(256);
	// Pads first, then USB devices, each in slot order (as the provider lists them).
	for (int pass = 0; pass < 2; pass++)
	{
		for (const InputDevice& dev : devices)
		{
			// One pass takes the pads and the other the USB devices, which keeps the provider's
			// order within each group.
			if (dev.usb != (pass == 1))
				continue;
			text.clear();
			const char* const icon = dev.icon ? dev.icon : ICON_WARNING;
			if (!dev.usb)
				fmt::format_to(std::back_inserter(text), "{} {} \xe2\x80\xa2 {} |", ICON_GAMEPAD, dev.index + 1, icon);
			else
				fmt::format_to(std::back_inserter(text), "{} {} \xe2\x80\xa2 {} | ", ICON_USB, dev.index + 1, icon);

			// Stops at the shorter of the two lists, so bindings without a value are left out.
			for (uint32_t i = 0; i < dev.binding_count && i < dev.values.size(); i++)
			{
				const InputBindingInfo& bi = dev.bindings[i];
				const char* const label = bi.icon_name ? bi.icon_name : bi.name;
				const float v = dev.values[i];
				switch (bi.bind_type)
				{
					case InputBindingInfo::Type::Axis:
					case InputBindingInfo::Type::HalfAxis:
						if (!dev.usb)
						{
							// Pad axes count by size, so a negative value is shown too, with its
							// sign. A full deflection prints the label alone, and anything under
							// 1/255 nothing.
							if (std::abs(v) >= FULL)
								fmt::format_to(std::back_inserter(text), " {}", label);
							else if (std::abs(v) >= MIN)
								fmt::format_to(std::back_inserter(text), " {}: {:.2f}", label, v);
						}
						else
						{
							// USB axes are tested with their sign, so only positive values are
							// shown.
							if (v >= FULL)
								fmt::format_to(std::back_inserter(text), " {}", label);
							else if (v > MIN)
								fmt::format_to(std::back_inserter(text), " {}: {:.2f}", label, v);
						}
						break;
					case InputBindingInfo::Type::Button:
					{
						// Button values reach 255 for pads but 1 for USB devices, so the latter
						// are scaled up first: 0.5 becomes 127.5 and prints as 128. From 254 on
						// only the label is written.
						const float b = dev.usb ? v * 255.0f : v;
						if (b >= 254.0f)
							fmt::format_to(std::back_inserter(text), " {}", label);
						else if (b > 0.0f)
							fmt::format_to(std::back_inserter(text), " {}: {:.0f}", label, b);
						break;
					}
					default:
						break;
				}
			}

			DrawText(dl, font, f, ImVec2(x0 + c, y + c), SHADOW_COLOR, text, &clip);
			DrawText(dl, font, f, ImVec2(x0, y), WHITE_COLOR, text, &clip);
			y += advance;
		}
	}
}
