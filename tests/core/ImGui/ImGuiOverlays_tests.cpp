// The overlays on a real context with a manual clock and fixed figures, a 640 x 480 display at scale 1
// (margin 10, spacing 5, shadow 1, 12 px OSD text on 15 px lines): status indicators, the
// performance lines and their refreshes, label emphasis, the frame-time graph, the settings line,
// the shader-compile notice and the input lines.

#include "core/Config.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"

#include "common/Timer.h"
#include "core/VMHooks.h"
#include "tests/core/ImGui/ImGuiTestFonts.h"
#include "tests/support/FullscreenUIActiveWindow.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/TestOverlayTexts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace OverlayTests
{
	using DrawnText = TestOverlays::DrawnText;

	constexpr ImU32 SHADOW = IM_COL32(0, 0, 0, 100);
	constexpr ImU32 WHITE = IM_COL32(255, 255, 255, 255);
	constexpr float W = 640.0f;
	constexpr float H = 480.0f;
	constexpr float MARGIN = 10.0f;

	VMState s_state = VMState::Running;
	ImGuiOverlays::PerformanceFigures s_figures;
	ImGuiOverlays::FrameState s_frame;
	std::vector<ImGuiOverlays::InputDevice> s_inputs;
	int s_refreshes = 0;
	std::array<float, ImGuiOverlays::FRAME_TIME_HISTORY_SIZE> s_history{};

	class ImGuiOverlaysTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ManualClock::Set(Timer::ConvertSecondsToValue(100.0));
			s_state = VMState::Running;
			s_figures = ImGuiOverlays::PerformanceFigures();
			s_frame = ImGuiOverlays::FrameState();
			s_inputs.clear();
			s_refreshes = 0;
			s_history.fill(0.0f);
			s_frame.frame_time_history = s_history.data();

			// What another test left in the overlays goes with a UI layer shut down as the GS closes.
			ImGuiManager::Shutdown(true);
			TestOSD::ClearHere();
			ImGuiTestFonts::UseTextFace();
			ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));

			VMHooks::Table vm;
			vm.get_state = []() { return s_state; };
			VMHooks::Install(vm);
			ImGuiOverlays::SetPerformanceProvider([](ImGuiOverlays::PerformanceFigures* f) {
				*f = s_figures;
				s_refreshes++;
			});
			ImGuiOverlays::SetFrameStateProvider([](ImGuiOverlays::FrameState* s) { *s = s_frame; });
			ImGuiOverlays::SetInputProvider([](std::vector<ImGuiOverlays::InputDevice>* d) { *d = s_inputs; });
			// Nothing but what a test switches on.
			m_options.OsdShowIndicators = false;
			m_options.OsdShowVideoCapture = false;
			m_options.OsdShowInputRec = false;
		}

		void TearDown() override
		{
			ImGuiManager::Shutdown(true);
			TestOSD::ClearHere();
			ManualClock::Release();
			ImGuiOverlays::SetPerformanceProvider(nullptr);
			ImGuiOverlays::SetFrameStateProvider(nullptr);
			ImGuiOverlays::SetInputProvider(nullptr);
			VMHooks::Clear();
		}

		// One presented frame `ms` milliseconds after the last (its ImGui frame starts then); the texts
		// drawn in their own colour (shadows left out). Every text it drew, its frame-time graph and
		// the lines of its performance block stay in m_drawn, m_graph and m_block.
		std::vector<DrawnText> Frame(double ms = 0.0)
		{
			Present(ms, true);
			std::vector<DrawnText> texts;
			for (const DrawnText& t : m_drawn)
			{
				if (t.color != SHADOW && (t.color & 0x00FFFFFFu) != 0)
					texts.push_back(t);
			}
			return texts;
		}

		// A presented frame whose drawing is not read back (m_drawn, m_graph and m_block keep the last
		// read).
		void Present(double ms = 0.0, bool read = false)
		{
			ManualClock::Advance(Timer::ConvertMillisecondsToValue(ms));
			ImGuiManager::SkipFrame();
			ImGuiManager::RenderOSD();
			ImGui::Render();
			if (read)
			{
				m_drawn = TestOverlays::DrawnTexts();
				m_graph = TestOverlays::DrawnGraph();
				m_block = TestOverlays::PerformanceText();
			}
			ImGuiManager::NewFrame();
		}

		// The alpha of the shader-compile notice as the last frame drew it; 0 when it drew none.
		uint32_t NoticeAlpha() const
		{
			for (const DrawnText& t : m_drawn)
			{
				if (t.text.starts_with("Compiled ") && (t.color & 0x00FFFFFFu) == 0x00FFFFFFu)
					return t.color >> IM_COL32_A_SHIFT;
			}
			return 0;
		}

		static std::vector<std::string> Texts(const std::vector<DrawnText>& drawn)
		{
			std::vector<std::string> out;
			for (const DrawnText& t : drawn)
				out.push_back(t.text);
			return out;
		}

		static float Width(const std::string& text, float size = 12.0f)
		{
			return ImGuiCompat::CalcTextSize(ImGuiManager::GetOSDFont(), size, FLT_MAX, -1.0f, text.c_str(),
				text.c_str() + text.size())
				.x;
		}

		KorvuConfig::GSOptions m_options;
		std::vector<DrawnText> m_drawn;
		TestOverlays::Graph m_graph;
		std::string m_block;
	};

	// --- Indicators ------------------------------------------------------------------------------

	TEST_F(ImGuiOverlaysTest, IndicatorsShowStateSpeedCaptureRecordingAndTextureCounts)
	{
		struct Case
		{
			const char* what;
			VMState state;
			float target;
			bool adjusted;
			bool capturing;
			int recording; // 0 none, 1 recording, 2 replaying
			bool load, dump;
			std::vector<std::string> texts;
			std::vector<ImU32> colors;
		};
		const ImU32 red = IM_COL32(255, 0, 0, 255);
		const ImU32 green = IM_COL32(97, 240, 84, 255);
		const ImU32 data = IM_COL32(117, 255, 241, 255);
		const std::vector<Case> cases = {
			{"paused", VMState::Paused, 1.0f, false, false, 0, false, false, {"\xef\x81\x8c Paused"}, {WHITE}},
			{"nominal", VMState::Running, 1.0f, false, false, 0, false, false, {}, {}},
			{"host-adjusted", VMState::Running, 1.02f, true, false, 0, false, false, {}, {}},
			{"slow", VMState::Running, 0.5f, false, false, 0, false, false, {"\xe2\x8d\xba"}, {WHITE}},
			{"turbo", VMState::Running, 2.0f, false, false, 0, false, false, {"\xef\x81\x90"}, {WHITE}},
			{"unlimited", VMState::Running, 0.0f, false, false, 0, false, false, {"\xef\x81\x8e"}, {WHITE}},
			{"capture", VMState::Running, 1.0f, false, true, 0, false, false, {"\xe2\x8d\x89", "01:02:03"},
				{red, WHITE}},
			{"recording", VMState::Running, 1.0f, false, false, 1, false, false,
				{"\xe2\x8d\x89 Recording Input", "file", "frame", "undo"}, {red, data, data, data}},
			{"replaying", VMState::Running, 1.0f, false, false, 2, false, false,
				{"\xef\x81\x8b Replaying", "file", "frame", "undo"}, {green, data, data, data}},
			{"replaced only", VMState::Running, 1.0f, false, false, 0, true, false, {"\xef\x8c\x82 Replaced: 7"},
				{WHITE}},
			{"dumped only", VMState::Running, 1.0f, false, false, 0, false, true, {"\xef\x80\x99 Dumped: 12"}, {WHITE}},
			{"both", VMState::Running, 1.0f, false, false, 0, true, true,
				{"\xef\x8c\x82 Replaced: 7 | \xef\x80\x99 Dumped: 12"}, {WHITE}},
		};
		m_options.OsdShowIndicators = true;
		m_options.OsdShowVideoCapture = true;
		m_options.OsdShowInputRec = true;
		m_options.OsdShowTextureReplacements = true;
		m_options.OsdPerformancePos = 0;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			s_state = c.state;
			s_frame.target_speed = c.target;
			s_frame.target_speed_adjusted_to_host = c.adjusted;
			s_frame.capturing = c.capturing;
			s_frame.capture_elapsed = "01:02:03";
			s_frame.input_recording_active = c.recording != 0;
			ImGuiOverlays::SetInputRecordingDisplay(c.recording == 1, "file", "frame", "undo");
			m_options.LoadTextureReplacements = c.load;
			m_options.DumpReplaceableTextures = c.dump;
			s_frame.loaded_textures = 7;
			s_frame.dumped_textures = 12;
			const std::vector<DrawnText> drawn = Frame();
			ASSERT_EQ(Texts(drawn), c.texts);
			float y = MARGIN;
			for (size_t i = 0; i < drawn.size(); i++)
			{
				EXPECT_EQ(drawn[i].color, c.colors[i]) << drawn[i].text;
				// Right-aligned on the margin, one line under the other.
				if (!c.capturing)
				{
					EXPECT_FLOAT_EQ(drawn[i].x + Width(drawn[i].text), W - MARGIN) << drawn[i].text;
					EXPECT_FLOAT_EQ(drawn[i].y, y);
					y += 15.0f + 5.0f;
				}
			}
			if (c.capturing)
			{
				// The icon sits left of the time, both on one line that ends on the margin.
				EXPECT_FLOAT_EQ(drawn[1].x + Width("01:02:03"), W - MARGIN);
				EXPECT_FLOAT_EQ(drawn[0].x + Width("\xe2\x8d\x89 "), drawn[1].x);
				EXPECT_EQ(drawn[0].y, drawn[1].y);
			}
		}
	}

	TEST_F(ImGuiOverlaysTest, FullScreenWindowHidesIndicatorsSettingsAndInputs)
	{
		m_options.OsdShowIndicators = true;
		m_options.OsdShowSettings = true;
		m_options.OsdShowInputs = true;
		m_options.OsdPerformancePos = 0;
		s_state = VMState::Paused;
		static const InputBindingInfo cross{"Cross", "Cross", nullptr, InputBindingInfo::Type::Button, 0};
		s_inputs.push_back({false, 0, "P", &cross, 1, {255.0f}});
		EXPECT_EQ(Frame().size(), 3u);

		const TestFullscreenUI::ScopedActiveWindow window;
		ASSERT_TRUE(FullscreenUI::HasActiveWindow());
		EXPECT_TRUE(Frame().empty());
		// And the overlays themselves draw nothing of them when called under such a window.
		ImGuiOverlays::DrawSettingsOverlay(m_options);
		ImGuiOverlays::DrawInputOverlay(m_options);
		ImGuiOverlays::DrawPerformanceOverlay(m_options);
		EXPECT_TRUE(TestOverlays::DrawnTexts().empty());
	}

	// --- Performance lines -----------------------------------------------------------------------

	void AllFigures()
	{
		ImGuiOverlays::PerformanceFigures& f = s_figures;
		f.internal_fps_method = 1;
		f.internal_fps = 59.94f;
		f.fps = 60.0f;
		f.speed = 100.0f;
		f.gs_stats = "Vulkan HW | 1234 PRIM | 3 DRW";
		f.memory_stats = "VRAM: 12 MB | TGT: 4 MB | SRC: 2 MB | PL: 0 MB";
		f.pending_vsyncs = 2;
		f.min_frame_time = 16.5f;
		f.avg_frame_time = 16.67f;
		f.max_frame_time = 17.25f;
		f.internal_width = 640;
		f.internal_height = 448;
		f.video_mode = "NTSC";
		f.interlace_mode = "Interlaced (Field)";
		f.cpu_name = "Test CPU";
		f.cpu_performance_cores = 8;
		f.cpu_cores = 8;
		f.cpu_threads = 16;
		f.adapter_name = "llvmpipe";
		f.cpu_thread_usage = 99.95;
		f.cpu_thread_time = 8.0;
		f.gs_thread_usage = 99.94f;
		f.gs_thread_time = 16.5f;
		f.vu_thread_usage = 42.0f;
		f.vu_thread_time = 16.6f;
		f.capture_thread_usage = 5.0f;
		f.capture_thread_time = 1.0f;
		f.sw_threads = {{10.0, 1.5}, {20.25, 3.0}};
		f.gpu_usage = 30.0f;
		f.gpu_time = 5.0f;
		f.vs_invocations_per_frame = 1234567.0;
		f.ps_invocations_per_frame = 999.0;
	}

	TEST_F(ImGuiOverlaysTest, EveryPerformanceLineInOrderWithExactTexts)
	{
		AllFigures();
		m_options.OsdShowFPS = m_options.OsdShowVPS = m_options.OsdShowSpeed = true;
		m_options.OsdShowGSStats = m_options.OsdShowResolution = m_options.OsdShowHardwareInfo = true;
		m_options.OsdShowCPU = m_options.OsdShowGPU = m_options.OsdShowGPUStats = m_options.OsdShowGPUDebug = true;
		m_options.HWROV = true;
		m_options.Renderer = GSRendererType::VK;
		KorvuConfig config;
		config.Speedhacks.EECycleRate = -1;
		config.Speedhacks.vuThread = true;
		ImGuiOverlays::SetEmuSettings(ImGuiOverlays::TakeEmuSettings(config));
		s_frame.capturing = true;
		s_frame.sw_thread_count = 2;
		Frame();
		// The descriptor-heap line never shows: no device here has such heaps.
		EXPECT_EQ(m_block,
			"FPS: 59.94 [P] | VPS: 60.00 | Speed: 100% (T: 100%)\n"
			"Vulkan HW | 1234 PRIM | 3 DRW\n"
			"VRAM: 12 MB | TGT: 4 MB | SRC: 2 MB | PL: 0 MB\n"
			"1 QF | Min: 16.50ms | Avg: 16.67ms | Max: 17.25ms\n"
			"640x448 NTSC Interlaced (Field)\n"
			"CPU: Test CPU (8C/16T)\n"
			"GPU: llvmpipe (ROV)\n"
			"EE[-1/0]: 100% (8.00ms)\n"
			"GS: 99.9% (16.50ms)\n"
			"VU: 42.0% (16.60ms)\n"
			"SW-0: 10.0% (1.50ms)\n"
			"SW-1: 20.2% (3.00ms)\n"
			"CAP: 5.0% (1.00ms)\n"
			"GPU: 30.0% (5.00ms)\n"
			"VSI: 1.2346M | PSI: 999\n");

		// The software renderer drops the adapter suffix; without a renderer the resolution is 0 x 0;
		// no VU thread, no capture; an unknown frame-rate method.
		m_options.Renderer = GSRendererType::SW;
		m_options.UseDebugDevice = true;
		s_figures.internal_width = s_figures.internal_height = 0;
		s_figures.internal_fps_method = 0;
		s_figures.speed = 49.5f;
		s_frame.target_speed = 0.0f;
		s_frame.capturing = false;
		config.Speedhacks.vuThread = false;
		config.Speedhacks.EECycleRate = 0;
		ImGuiOverlays::SetEmuSettings(ImGuiOverlays::TakeEmuSettings(config));
		m_options.OsdShowGSStats = m_options.OsdShowCPU = m_options.OsdShowGPU = m_options.OsdShowGPUStats = false;
		Frame(100.0);
		EXPECT_EQ(m_block,
			"FPS: N/A | VPS: 60.00 | Speed: 50% (T: Max)\n"
			"0x0 NTSC Interlaced (Field)\n"
			"CPU: Test CPU (8C/16T)\n"
			"GPU: llvmpipe\n");
		m_options.Renderer = GSRendererType::VK;
		Frame(100.0);
		EXPECT_NE(m_block.find("GPU: llvmpipe (Debug & ROV)\n"), std::string::npos);
	}

	TEST_F(ImGuiOverlaysTest, RateLineColourAndSpeedRounding)
	{
		struct Case
		{
			float speed;
			const char* text;
			ImU32 color;
		};
		const ImU32 slow = IM_COL32(255, 100, 100, 255);
		const ImU32 fast = IM_COL32(100, 255, 100, 255);
		const Case cases[] = {
			{94.99f, "Speed: 95% (T: 50%)", slow},
			{95.0f, "Speed: 95% (T: 50%)", WHITE},
			{99.49f, "Speed: 99% (T: 50%)", WHITE},
			{99.5f, "Speed: 100% (T: 50%)", WHITE},
			{105.0f, "Speed: 105% (T: 50%)", WHITE},
			{105.01f, "Speed: 105% (T: 50%)", fast},
			{std::nanf(""), "Speed: 0% (T: 50%)", WHITE},
		};
		m_options.OsdShowSpeed = true;
		s_frame.target_speed = 0.5f;
		for (const Case& c : cases)
		{
			s_figures.speed = c.speed;
			const std::vector<DrawnText> drawn = Frame(100.0);
			ASSERT_EQ(drawn.size(), 1u); // the indicators are off: the line only
			EXPECT_EQ(drawn[0].text, c.text);
			EXPECT_EQ(drawn[0].color, c.color) << c.speed;
		}
		// The colour covers the whole line, whatever is shown.
		m_options.OsdShowSpeed = false;
		m_options.OsdShowFPS = true;
		s_figures.speed = 50.0f;
		EXPECT_EQ(Frame(100.0)[0].color, slow);
	}

	TEST_F(ImGuiOverlaysTest, ProcessorSuffixesAndCountFormat)
	{
		EXPECT_EQ(ImGuiOverlays::FormatProcessorLine("X", 8, 16, 24, 32), "CPU: X (8P/16E/32T)");
		EXPECT_EQ(ImGuiOverlays::FormatProcessorLine("X", 6, 8, 14, 14), "CPU: X (6P/8E)");
		EXPECT_EQ(ImGuiOverlays::FormatProcessorLine("X", 8, 0, 8, 16), "CPU: X (8C/16T)");
		EXPECT_EQ(ImGuiOverlays::FormatProcessorLine("", 0, 0, 4, 4), "CPU: Unknown (4C/4T)");

		const std::pair<double, const char*> counts[] = {{0.0, "0"}, {999.0, "999"}, {1000.0, "1K"},
			{1500.0, "1.5K"}, {1234567.0, "1.2346M"}, {2.5e9, "2.5B"}, {12.345678, "12.346"}};
		for (const auto& [x, text] : counts)
			EXPECT_EQ(ImGuiOverlays::FormatCount(x), text) << x;
	}

	TEST_F(ImGuiOverlaysTest, LinesRefreshEvery100msTheProcessorEvery5sAndPauseKeepsTheCache)
	{
		AllFigures();
		m_options.OsdShowFPS = true;
		m_options.OsdShowHardwareInfo = true;
		m_options.OsdShowFrameTimes = true;
		Frame();
		EXPECT_EQ(s_refreshes, 1);
		EXPECT_EQ(m_block, "FPS: 59.94 [P]\nCPU: Test CPU (8C/16T)\nGPU: llvmpipe\n");

		s_figures.internal_fps = 30.0f;
		s_figures.cpu_name = "Other";
		Frame(99.0);
		EXPECT_EQ(s_refreshes, 1);
		EXPECT_EQ(m_block, "FPS: 59.94 [P]\nCPU: Test CPU (8C/16T)\nGPU: llvmpipe\n");
		Frame(1.0);
		EXPECT_EQ(s_refreshes, 2);
		EXPECT_EQ(m_block, "FPS: 30.00 [P]\nCPU: Test CPU (8C/16T)\nGPU: llvmpipe\n");

		// Paused: no line, no graph, no refresh; the indicator stays.
		m_options.OsdShowIndicators = true;
		s_state = VMState::Paused;
		const std::vector<DrawnText> paused = Frame(6000.0);
		EXPECT_EQ(Texts(paused), std::vector<std::string>{"\xef\x81\x8c Paused"});
		EXPECT_FALSE(m_graph.drawn);
		EXPECT_EQ(s_refreshes, 2);

		// On resume the cached texts come back, refreshed at once since more than 100 ms have passed;
		// more than 5 s have passed too, so the processor line is rebuilt.
		s_state = VMState::Running;
		Frame();
		EXPECT_EQ(s_refreshes, 3);
		EXPECT_EQ(m_block, "FPS: 30.00 [P]\nCPU: Other (8C/16T)\nGPU: llvmpipe\n");
		EXPECT_TRUE(m_graph.drawn);

		// A line switched off keeps its text and shows it again, unchanged until the next refresh.
		m_options.OsdShowFPS = false;
		s_figures.internal_fps = 20.0f;
		Frame(100.0);
		m_options.OsdShowFPS = true;
		Frame(10.0);
		EXPECT_EQ(m_block.substr(0, 15), "FPS: 30.00 [P]\n");
	}

	// What the overlays keep from frame to frame ends with the GS (the UI layer shut down with its
	// state cleared); a reopen of the device (its state kept) keeps it.
	TEST_F(ImGuiOverlaysTest, StateKeptBetweenFramesEndsWhenTheGSClosesNotAtAReopen)
	{
		AllFigures();
		m_options.OsdShowFPS = true;
		m_options.OsdShowGPU = true;
		m_options.OsdShowFrameTimes = true;
		m_options.OsdShowIndicators = true;
		m_options.OsdShowInputRec = true;
		ImGuiOverlays::EmuSettings settings;
		settings.ee_cycle_rate = 2;
		ImGuiOverlays::SetEmuSettings(settings);
		s_frame.input_recording_active = true;
		ImGuiOverlays::SetInputRecordingDisplay(true, "file", "frame", "undo");
		s_frame.shader_compiles = 1;
		s_frame.last_shader_compile = Timer::GetCurrentValue();
		s_history.fill(16.67f); // the graph's ranges move off their start
		const auto recording_shown = [](const std::vector<DrawnText>& drawn) {
			return std::any_of(drawn.begin(), drawn.end(),
				[](const DrawnText& t) { return t.text.find("frame") != std::string::npos; });
		};
		Frame();
		EXPECT_TRUE(recording_shown(Frame(60.0)));
		EXPECT_EQ(s_refreshes, 1);
		EXPECT_GT(NoticeAlpha(), 0u);
		EXPECT_TRUE(m_graph.drawn);
		const ImGuiOverlaysInternal::GraphRange range = TestOverlays::GraphRange();
		EXPECT_GT(range.ft_lo, 0.0f);

		// A reopen: the cache, the notice, the recording texts, the settings and the graph's ranges stay.
		ImGuiManager::Shutdown(false);
		EXPECT_EQ(TestOverlays::EmuSettings(), settings);
		EXPECT_EQ(TestOverlays::GraphRange().ft_lo, range.ft_lo);
		EXPECT_EQ(TestOverlays::GraphRange().vps_hi, range.vps_hi);
		ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		EXPECT_TRUE(recording_shown(Frame(10.0)));
		EXPECT_EQ(s_refreshes, 1); // 70 ms after the refresh
		// The notice goes on fading in where it was (it starts again from 0 when it was hidden).
		EXPECT_GT(NoticeAlpha(), 0u);

		// The GS closes: all of it is gone; the providers stay, and the next frame refreshes at once.
		ImGuiManager::Shutdown(true);
		EXPECT_EQ(TestOverlays::EmuSettings(), ImGuiOverlays::EmuSettings());
		EXPECT_EQ(TestOverlays::GraphRange().ft_lo, 0.0f);
		EXPECT_EQ(TestOverlays::GraphRange().vps_hi, 100.0f);
		ASSERT_TRUE(ImGuiManager::Initialize(m_options, 640, 480, 1.0f));
		EXPECT_FALSE(recording_shown(Frame(10.0)));
		EXPECT_EQ(NoticeAlpha(), 0u); // fading in from 0 again
		EXPECT_EQ(s_refreshes, 2);
		// Only the replay indicator is left of the recording (its texts are gone) above the block.
		EXPECT_TRUE(m_block.starts_with("\xef\x81\x8b Replaying\nFPS: 59.94 [P]\n")) << m_block;
	}

	TEST_F(ImGuiOverlaysTest, BlockPlacementByAnchor)
	{
		m_options.OsdShowFPS = m_options.OsdShowVPS = true;
		m_options.OsdShowResolution = true;
		s_figures.fps = 60.0f;

		// Bottom right, three lines: the block starts fifteen lines and fourteen spacings above the
		// bottom margin.
		m_options.OsdPerformancePos = 9;
		std::vector<DrawnText> drawn = Frame();
		ASSERT_EQ(drawn.size(), 2u);
		EXPECT_FLOAT_EQ(drawn[0].y, H - MARGIN - (15 * 15.0f + 14 * 5.0f));
		EXPECT_FLOAT_EQ(drawn[0].x + Width(drawn[0].text), W - MARGIN);
		EXPECT_FLOAT_EQ(drawn[1].y, drawn[0].y + 20.0f);

		// Centre: half of the height less eight lines; the column centres the text.
		m_options.OsdPerformancePos = 5;
		drawn = Frame();
		EXPECT_FLOAT_EQ(drawn[0].y, (H - 8 * 15.0f) * 0.5f);
		EXPECT_FLOAT_EQ(drawn[0].x, (W - Width(drawn[0].text)) * 0.5f);

		// Top left under indicators drawn on the right.
		m_options.OsdPerformancePos = 1;
		m_options.OsdShowIndicators = true;
		s_frame.target_speed = 2.0f;
		drawn = Frame();
		ASSERT_EQ(drawn.size(), 3u);
		EXPECT_FLOAT_EQ(drawn[0].y, MARGIN);
		EXPECT_FLOAT_EQ(drawn[1].y, MARGIN + 20.0f);
		EXPECT_FLOAT_EQ(drawn[1].x, MARGIN);
	}

	// The message stack keeps clear of the statistics lines drawn before it: wherever the block and
	// the stack share rows, no message box covers a line, the boxes keep their order and spacing and
	// each one stops right below what it stepped past. A GS statistics line long enough to reach
	// into the left half is what start-up messages covered.
	TEST_F(ImGuiOverlaysTest, MessagesStayClearOfTheStatisticsLines)
	{
		AllFigures();
		s_figures.gs_stats = "Vulkan HW | 123456 P | 234567 D | 3456 DC | 45678 B | 56 RB | 6789 TC | 78 TU";
		m_options.OsdShowFPS = m_options.OsdShowVPS = m_options.OsdShowSpeed = true;
		m_options.OsdShowGSStats = m_options.OsdShowResolution = true;
		const std::vector<std::string> messages = {"Loading 'sample.gs.xz' with the Vulkan renderer...",
			"Saving dumps as out/sample_frameN.png"};
		const struct
		{
			uint8_t messages;
			uint8_t block;
		} cases[] = {{1, 3}, {1, 1}, {3, 3}, {2, 1}, {4, 4}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << "messages " << int(c.messages) << ", block " << int(c.block));
			TestOSD::ClearHere();
			m_options.OsdMessagesPos = c.messages;
			m_options.OsdPerformancePos = c.block;
			for (const std::string& m : messages)
				ImGuiManager::AddOSDMessage(m, 10.0f);

			ManualClock::Advance(Timer::ConvertMillisecondsToValue(200.0));
			ImGuiManager::SkipFrame();
			ImGuiManager::RenderOSD();
			ImGui::Render();
			const std::vector<TestOSD::DrawnBox> boxes = TestOSD::DrawnBoxes(TestOverlays::BackgroundList());
			std::vector<ImRect> lines;
			for (const DrawnText& t : TestOverlays::DrawnTexts())
			{
				if (t.color != SHADOW && std::find(messages.begin(), messages.end(), t.text) == messages.end())
					lines.emplace_back(t.x, t.y, t.x + Width(t.text) + 1.0f, t.y + 16.0f); // with its shadow
			}
			ImGuiManager::NewFrame();

			ASSERT_GE(lines.size(), 5u);
			ASSERT_EQ(boxes.size(), messages.size());
			bool stepped = false;
			for (size_t i = 0; i < boxes.size(); i++)
			{
				const TestOSD::DrawnBox& b = boxes[i];
				EXPECT_EQ(b.text, messages[i]);
				const ImRect box(b.x, b.y, b.x + b.width, b.y + b.height);
				for (const ImRect& line : lines)
				{
					EXPECT_FALSE(box.Overlaps(line)) << b.text << " at y " << b.y << " covers the line at y " << line.Min.y;
					// Right below a line it stepped past (spacing 5).
					stepped |= (b.y == line.Max.y + 5.0f && line.Max.x > box.Min.x && line.Min.x < box.Max.x);
				}
				if (i > 0)
				{
					EXPECT_GE(b.y, boxes[i - 1].y + boxes[i - 1].height + 5.0f);
				}
			}
			EXPECT_TRUE(stepped);
		}
	}

	// The anchors of one line across the window: left, centre, and the right margin for every other
	// value, None and values past BottomRight included; a negative margin counts by its size.
	TEST(AnchorPositionX, ColumnsOfTheAnchorsAndOutOfRangeValues)
	{
		const struct
		{
			uint8_t anchor;
			float margin;
			float x;
		} cases[] = {
			{1, 10.0f, 10.0f},
			{4, 10.0f, 10.0f},
			{7, -10.0f, 10.0f},
			{2, 10.0f, 270.0f},
			{5, 10.0f, 270.0f},
			{8, 10.0f, 270.0f},
			{3, 10.0f, 530.0f},
			{6, 10.0f, 530.0f},
			{9, -10.0f, 530.0f},
			{0, 10.0f, 530.0f},
			{10, 10.0f, 530.0f},
			{255, 10.0f, 530.0f},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.anchor));
			const ImVec2 pos = ImGuiOverlays::GetAnchorPositionX(c.anchor, c.margin, 100.0f, W, 33.0f);
			EXPECT_FLOAT_EQ(pos.x, c.x);
			EXPECT_FLOAT_EQ(pos.y, 33.0f);
		}
	}

	TEST_F(ImGuiOverlaysTest, LabelEmphasisBySegmentKind)
	{
		struct Case
		{
			const char* text;
			std::vector<std::string> labels;
		};
		const Case cases[] = {
			{"FPS: 59.94 [P] | VPS: 60.00", {"FPS:", "VPS:"}},
			{"D3D12 Descriptor Heaps | SRV/UAV: 1/2 | DSV 5/6", {"D3D12 Descriptor Heaps", "SRV/UAV:", "DSV 5/6"}},
			{"Vulkan HW | 1234 PRIM | 3 DRW", {"Vulkan HW", "PRIM", "DRW"}},
			{"640x448 NTSC Interlaced (Field)", {"NTSC Interlaced"}},
			{"640x448 NTSC", {"NTSC"}},
			{"12.50 SWIZ2 | -3 | +4 ab | .5 x", {"ab", "x"}},
			{"1 QF | Min: 16.50ms", {"QF", "Min:"}},
			{"100% (1.00ms)", {}},
			{"", {}},
		};
		for (const Case& c : cases)
		{
			std::vector<std::string> labels;
			const std::string_view text(c.text);
			for (const auto& [b, e] : ImGuiOverlays::FindLineLabels(text))
				labels.emplace_back(text.substr(b, e - b));
			EXPECT_EQ(labels, c.labels) << c.text;
		}

		// Drawn: each label twice over the line, the second 0.6 px to the right (ImGui places text on
		// whole pixels, so it lands on the pixel that holds that point), in the line's colour, without
		// shadow; the settings line has no emphasis.
		m_options.OsdShowFPS = m_options.OsdShowVPS = true;
		m_options.OsdBoldText = true;
		s_figures.internal_fps_method = 1;
		s_figures.internal_fps = 59.94f;
		s_figures.fps = 60.0f;
		s_figures.speed = 100.0f;
		const std::vector<DrawnText> drawn = Frame();
		ASSERT_EQ(Texts(drawn), (std::vector<std::string>{"FPS: 59.94 [P] | VPS: 60.00", "FPS:", "FPS:", "VPS:", "VPS:"}));
		const float x = drawn[0].x;
		EXPECT_FLOAT_EQ(drawn[1].x, x);
		EXPECT_FLOAT_EQ(drawn[2].x, std::floor(x + 0.6f));
		EXPECT_FLOAT_EQ(drawn[3].x, x + Width("FPS: 59.94 [P] | "));
		EXPECT_FLOAT_EQ(drawn[4].x, std::floor(drawn[3].x + 0.6f));
		for (const DrawnText& t : drawn)
			EXPECT_EQ(t.y, drawn[0].y);
		EXPECT_EQ(m_drawn.size(), 6u); // one shadow only
	}

	// --- Frame-time graph ------------------------------------------------------------------------

	class FrameTimeGraphTest : public ImGuiOverlaysTest
	{
	protected:
		void SetUp() override
		{
			ImGuiOverlaysTest::SetUp();
			m_options.OsdShowFrameTimes = true;
		}

		// `frames` presented frames; the graph as the last one drew it.
		const TestOverlays::Graph& Graph(int frames = 1)
		{
			for (int i = 1; i < frames; i++)
				Present();
			Frame();
			return m_graph;
		}

		// The graph's labels of one series as the last frame drew them, bottom line first.
		std::vector<std::string> Labels(ImU32 colour) const
		{
			std::vector<std::string> labels;
			for (const DrawnText& t : m_drawn)
			{
				if (t.color == colour)
					labels.push_back(t.text);
			}
			return labels;
		}

		static constexpr ImU32 FRAME_TIME = IM_COL32(100, 200, 255, 230);
		static constexpr ImU32 RATE = IM_COL32(100, 255, 100, 230);
	};

	TEST_F(FrameTimeGraphTest, RangesOfEmptySteadyAndHitchedHistories)
	{
		const ImGuiOverlaysInternal::GraphRange& r = TestOverlays::GraphRange();
		// Each bound moves a quarter of the way to the range the frame found.
		const auto expect_moved = [&r](const ImGuiOverlaysInternal::GraphRange& before, float ft_lo, float ft_hi,
									  float vps_lo, float vps_hi) {
			EXPECT_FLOAT_EQ(r.ft_lo, before.ft_lo + (ft_lo - before.ft_lo) * 0.25f);
			EXPECT_FLOAT_EQ(r.ft_hi, before.ft_hi + (ft_hi - before.ft_hi) * 0.25f);
			EXPECT_FLOAT_EQ(r.vps_lo, before.vps_lo + (vps_lo - before.vps_lo) * 0.25f);
			EXPECT_FLOAT_EQ(r.vps_hi, before.vps_hi + (vps_hi - before.vps_hi) * 0.25f);
		};

		// Empty: 0 to 20 ms and 0 to 100, where the smoothing starts, so it stays there.
		ASSERT_TRUE(Graph(60).drawn);
		expect_moved(ImGuiOverlaysInternal::GraphRange(), 0.0f, 20.0f, 0.0f, 100.0f);
		EXPECT_EQ(Labels(FRAME_TIME), (std::vector<std::string>{"0.0", "5.0", "10.0", "15.0", "20.0"}));
		EXPECT_EQ(Labels(RATE), (std::vector<std::string>{"0", "25", "50", "75", "100"}));

		// Steady 16.67 ms: 14 to 19 ms and 45 to 105; once settled the labels show them.
		s_history.fill(16.67f);
		ImGuiOverlaysInternal::GraphRange before = r;
		Graph();
		expect_moved(before, 14.0f, 19.0f, 45.0f, 105.0f);
		Graph(100);
		EXPECT_EQ(Labels(FRAME_TIME).front(), "14.0");
		EXPECT_EQ(Labels(FRAME_TIME).back(), "19.0");
		EXPECT_EQ(Labels(RATE).front(), "45");
		EXPECT_EQ(Labels(RATE).back(), "105");

		// A 100 ms hitch among 16 ms frames: the range is taken unrounded, and the smoothed upper
		// bound climbs a quarter of the remaining distance per frame.
		s_history.fill(16.0f);
		s_history[10] = 100.0f;
		s_frame.frame_time_history_pos = 0; // the 60 newest entries are 90..149
		before = r;
		Graph();
		expect_moved(before, 14.0f, 19.0f, 45.0f, 105.0f); // the hitch is older than the frames scanned
		s_history[120] = 100.0f;
		before = r;
		Graph();
		expect_moved(before, 16.0f, 100.0f, 10.0f, 62.5f);
		before = r;
		Graph();
		expect_moved(before, 16.0f, 100.0f, 10.0f, 62.5f);
	}

	TEST_F(FrameTimeGraphTest, GapsFilledFromBothEndsAndTheRateCapped)
	{
		// Position 100: entry 100 is the oldest, 99 the newest.
		s_history[110] = 20.0f; // leading gap (100..109) takes the newest sample
		s_history[140] = 0.05f; // rate capped at 10000
		s_history[20] = 0.005f; // rate 0
		s_history[98] = 40.0f; // newest sample; 99 repeats it
		ImGuiOverlaysInternal::FrameTimeSeries frame_times, rates;
		ImGuiOverlaysInternal::MakeFrameTimeSeries(s_history, 100, &frame_times, &rates);
		EXPECT_EQ(frame_times[100], 40.0f);
		EXPECT_EQ(frame_times[109], 40.0f);
		EXPECT_EQ(frame_times[110], 20.0f);
		EXPECT_EQ(frame_times[139], 20.0f);
		EXPECT_EQ(frame_times[141], 0.05f);
		EXPECT_EQ(frame_times[0], 0.05f);
		EXPECT_EQ(frame_times[21], 0.005f);
		EXPECT_EQ(frame_times[99], 40.0f);
		EXPECT_EQ(rates[110], 50.0f);
		EXPECT_EQ(rates[140], 10000.0f);
		EXPECT_EQ(rates[20], 0.0f);

		// An empty history: flat series at 0.
		s_history.fill(0.0f);
		ImGuiOverlaysInternal::MakeFrameTimeSeries(s_history, 7, &frame_times, &rates);
		EXPECT_EQ(frame_times, ImGuiOverlaysInternal::FrameTimeSeries{});
		EXPECT_EQ(rates, ImGuiOverlaysInternal::FrameTimeSeries{});
	}

	TEST_F(FrameTimeGraphTest, GridLinesByFontAndScaleAndPositionByColumn)
	{
		// Scale 1, 12 px font: 60 / 13.2 gives 4 intervals, five lines.
		const auto& g = Graph();
		EXPECT_EQ(g.grid_lines, 4);
		EXPECT_FLOAT_EQ(g.plot.GetWidth(), 200.0f);
		EXPECT_FLOAT_EQ(g.plot.GetHeight(), 60.0f);
		EXPECT_FLOAT_EQ(g.window.GetHeight(), 74.0f + 24.0f);
		// Right column (top right): on the right margin, right under the last line (none here).
		EXPECT_FLOAT_EQ(g.window.Max.x, W - MARGIN);
		EXPECT_FLOAT_EQ(g.window.Min.y, MARGIN);
		EXPECT_FLOAT_EQ(g.plot.Min.x, g.window.Min.x + Width("20.0") + 8.0f);

		m_options.OsdPerformancePos = 5;
		Graph();
		EXPECT_FLOAT_EQ(g.window.Min.x, (W - g.window.GetWidth()) * 0.5f);
		m_options.OsdPerformancePos = 7;
		m_options.OsdShowFPS = true;
		Graph();
		EXPECT_FLOAT_EQ(g.window.Min.x, MARGIN);
		EXPECT_FLOAT_EQ(g.window.Min.y, H - MARGIN - (15 * 15.0f + 14 * 5.0f) + 20.0f);

		// The labels: lower bounds at the bottom of the plot, upper ones at its top.
		const std::vector<DrawnText> drawn = Frame();
		const auto labels = std::count_if(drawn.begin(), drawn.end(),
			[](const DrawnText& t) { return t.color == FRAME_TIME; });
		EXPECT_EQ(labels, 5);
	}

	// --- Settings line ---------------------------------------------------------------------------

	TEST_F(ImGuiOverlaysTest, SettingsLineForConfigurations)
	{
		m_options.OsdShowSettings = true;
		m_options.OsdPerformancePos = 1;
		struct Case
		{
			const char* what;
			void (*setup)(KorvuConfig& config, KorvuConfig::GSOptions& gs, ImGuiOverlays::FrameState& frame);
			const char* line;
		};
		const Case cases[] = {
			{"software defaults", [](KorvuConfig&, KorvuConfig::GSOptions&, ImGuiOverlays::FrameState& f) {
				 f.hardware_renderer = false;
			 },
				"IVU EER=3 EEC=1 VUR=3 VUC=1 VQS=2"},
			{"hardware defaults", [](KorvuConfig&, KorvuConfig::GSOptions&, ImGuiOverlays::FrameState&) {},
				"IVU EER=3 EEC=1 VUR=3 VUC=1 VQS=2 IR=1 BL=1 TPL=2 MM"},
			{"speed hacks and clamping", [](KorvuConfig& c, KorvuConfig::GSOptions&, ImGuiOverlays::FrameState& f) {
				 f.hardware_renderer = false;
				 c.Speedhacks.EECycleRate = -2;
				 c.Speedhacks.EECycleSkip = 3;
				 c.Speedhacks.fastCDVD = true;
				 c.Speedhacks.vu1Instant = false;
				 c.Speedhacks.vuThread = true;
				 c.GS.VsyncEnable = true;
				 c.Cpu.Recompiler.fpuFullMode = true;
				 c.Cpu.Recompiler.vu0ExtraOverflow = true;
				 c.Cpu.FPUFPCR.SetRoundMode(FPRoundMode::Nearest);
			 },
				"CR=-2 CS=3 FCDVD MTVU VSYNC EER=0 EEC=3 VUR=3 VUC=2 VQS=2"},
			{"patches shown", [](KorvuConfig& c, KorvuConfig::GSOptions&, ImGuiOverlays::FrameState& f) {
				 f.hardware_renderer = false;
				 c.GS.OsdshowPatches = true;
				 f.gamedb_patches = 1;
				 f.game_patches = 2;
				 f.cheat_patches = 3;
			 },
				"DB=1 P=2 C=3 | IVU EER=3 EEC=1 VUR=3 VUC=1 VQS=2"},
			{"patches hidden", [](KorvuConfig&, KorvuConfig::GSOptions&, ImGuiOverlays::FrameState& f) {
				 f.hardware_renderer = false;
				 f.gamedb_patches = 1;
			 },
				"IVU EER=3 EEC=1 VUR=3 VUC=1 VQS=2"},
			{"hardware fixes", [](KorvuConfig& c, KorvuConfig::GSOptions& g, ImGuiOverlays::FrameState&) {
				 c.Speedhacks.vu1Instant = false;
				 g.upscale_multiplier = 1.5f;
				 g.hw_mipmap = false;
				 g.paltex = true;
				 g.HWDownloadMode = 2;
				 c.GS.filter = 1; // tested in the VM's copy, printed from the GS thread's
				 g.filter = 3;
				 c.GS.TriFilter = 1;
				 g.TriFilter = 2;
				 g.MaxAnisotropy = 4; // tested in the GS thread's copy, printed from the VM's
				 c.GS.MaxAnisotropy = 8;
				 g.UserHacks_round_sprite_offset = -1;
				 g.UserHacks_TCOffsetY = -3;
				 g.UserHacks_SkipDraw_Start = 5;
				 g.UserHacks_SkipDraw_End = 6;
				 g.UserHacks_DrawBuffering = true;
				 g.HWSpinCPUForReadbacks = true;
			 },
				"EER=3 EEC=1 VUR=3 VUC=1 VQS=2 IR=1.50 BL=1 TPL=2 PLTX HWDM=2 BF=3 TF=2 AF=8 TCO=0/-3 SD=5/6 "
				"DRWB RBSC"},
			{"fraction below a hundredth", [](KorvuConfig& c, KorvuConfig::GSOptions& g, ImGuiOverlays::FrameState&) {
				 c.Speedhacks.vu1Instant = false;
				 g.upscale_multiplier = 2.005f;
				 g.hw_mipmap = false;
			 },
				"EER=3 EEC=1 VUR=3 VUC=1 VQS=2 IR=2 BL=1 TPL=2"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			KorvuConfig config;
			KorvuConfig::GSOptions gs = m_options;
			s_frame = ImGuiOverlays::FrameState();
			c.setup(config, gs, s_frame);
			ImGuiOverlays::SetEmuSettings(ImGuiOverlays::TakeEmuSettings(config));
			m_options = gs;
			const std::vector<DrawnText> drawn = Frame();
			ASSERT_EQ(drawn.size(), 1u);
			EXPECT_EQ(drawn[0].text, c.line);
			// Bottom right, whatever the performance anchor.
			EXPECT_FLOAT_EQ(drawn[0].x + Width(c.line), W - MARGIN);
			EXPECT_FLOAT_EQ(drawn[0].y, H - MARGIN - 12.0f);
			m_options = KorvuConfig::GSOptions();
			m_options.OsdShowSettings = true;
			m_options.OsdPerformancePos = 1;
			m_options.OsdShowIndicators = false;
		}
	}

	// --- Shader-compile notice -------------------------------------------------------------------

	TEST_F(ImGuiOverlaysTest, ShaderCompileNoticeTextsFadesAndPlacement)
	{
		m_options.OsdShowGPU = true;
		m_options.OsdPerformancePos = 0;
		const auto notice = [this](double ms) {
			std::vector<std::string> texts;
			for (const DrawnText& t : Frame(ms))
				texts.push_back(t.text);
			return texts;
		};

		// One compile of 0.4 ms: singular, raised to 1 ms; it fades in over 0.12 s.
		s_frame.shader_compiles = 1;
		s_frame.shader_compile_time_ns = 400000;
		s_frame.last_shader_compile = Timer::GetCurrentValue();
		Frame();
		EXPECT_EQ(NoticeAlpha(), 0u); // fade-in starts at 0
		EXPECT_EQ(notice(60.0), std::vector<std::string>{"Compiled 1 shader in 1ms"});
		EXPECT_NEAR(NoticeAlpha(), 255.0f * 0.5f * (1.0f - 0.06f / 1.5f), 1.0f);
		notice(690.0); // 0.75 s after the compile
		EXPECT_NEAR(NoticeAlpha(), 255.0f * 0.5f, 1.0f);
		// Exactly 1.5 s after the last compile it is gone.
		EXPECT_TRUE(notice(750.0).empty());

		// A new burst: twelve compiles totalling 2.5 s, plural; fading in from 0 again.
		s_frame.shader_compiles = 12;
		s_frame.shader_compile_time_ns = 2500000000ull;
		s_frame.last_shader_compile = Timer::GetCurrentValue();
		Frame(10.0);
		EXPECT_EQ(NoticeAlpha(), 0u);
		EXPECT_EQ(notice(120.0), std::vector<std::string>{"Compiled 12 shaders in 2500ms"});
		EXPECT_NEAR(NoticeAlpha(), 255.0f * (1.0f - 0.13f / 1.5f), 1.0f);

		// A compile that ended after the clock reading counts as just ended: the notice stays at full
		// strength instead of hiding and fading in anew.
		s_frame.last_shader_compile = Timer::GetCurrentValue() + Timer::ConvertMillisecondsToValue(5.0);
		EXPECT_EQ(notice(0.0).size(), 1u);
		EXPECT_EQ(NoticeAlpha(), 255u);

		// Placement: right-aligned left of the spinner, vertically centred on it; one font height
		// higher with the settings line on.
		s_frame.last_shader_compile = Timer::GetCurrentValue();
		std::vector<DrawnText> drawn = Frame();
		ASSERT_EQ(drawn.size(), 1u);
		const float r = 10.0f;
		EXPECT_FLOAT_EQ(drawn[0].x + Width(drawn[0].text), W - MARGIN - r - r - 6.0f);
		EXPECT_FLOAT_EQ(drawn[0].y, H - MARGIN - 5.0f - r - 6.0f);
		m_options.OsdShowSettings = true;
		drawn = Frame();
		ASSERT_EQ(drawn.size(), 2u);
		EXPECT_FLOAT_EQ(drawn[1].y, H - MARGIN - 12.0f - 5.0f - r - 6.0f);

		// Off without "OsdShowGPU", however many shaders were compiled.
		m_options.OsdShowGPU = false;
		EXPECT_EQ(notice(0.0).size(), 1u); // the settings line only
		EXPECT_EQ(NoticeAlpha(), 0u);
	}

	// --- Input lines -----------------------------------------------------------------------------

	TEST_F(ImGuiOverlaysTest, InputLinesThresholdsNumberingAndPlacement)
	{
		static const InputBindingInfo bindings[] = {
			{"Cross", "Cross", "X", InputBindingInfo::Type::Button, 0},
			{"Circle", "Circle", nullptr, InputBindingInfo::Type::Button, 1},
			{"L2", "L2", nullptr, InputBindingInfo::Type::Button, 2},
			{"L2b", "L2b", nullptr, InputBindingInfo::Type::Button, 3},
			{"Up", "Up", "U", InputBindingInfo::Type::HalfAxis, 4},
			{"LX", "LX", nullptr, InputBindingInfo::Type::Axis, 5},
			{"LY", "LY", nullptr, InputBindingInfo::Type::Axis, 6},
			{"Rumble", "Rumble", nullptr, InputBindingInfo::Type::Motor, 7},
		};
		m_options.OsdShowInputs = true;
		m_options.OsdPerformancePos = 0;
		const float tiny = 1.0f / 255.0f;
		// Slot 0: 255 full, 1 with value, 254 full, 0 nothing, -0.5 with value, a full negative axis,
		// exactly 1/255 with value; slot 4 without an icon.
		s_inputs.push_back({false, 0, "P", bindings, 8, {255.0f, 1.0f, 254.0f, 0.0f, -0.5f, -1.0f, tiny, 1.0f}});
		s_inputs.push_back({false, 4, nullptr, bindings, 2, {253.0f, 0.0f}});
		// USB: a button at 0.5 scaled to 0..255, a negative axis shows nothing, exactly 1/255 not,
		// a full axis alone.
		s_inputs.push_back(
			{true, 1, "U", bindings, 8, {0.5f, 1.0f, 0.0f, 0.0f, -0.5f, tiny, 254.0f / 255.0f, 0.0f}});
		const std::vector<DrawnText> drawn = Frame();
		ASSERT_EQ(Texts(drawn), (std::vector<std::string>{
									"\xef\x84\x9b 1 \xe2\x80\xa2 P | X Circle: 1 L2 U: -0.50 LX LY: 0.00",
									"\xef\x84\x9b 5 \xe2\x80\xa2 \xef\x81\xb1 | X: 253",
									"\xe2\x8d\x9a 2 \xe2\x80\xa2 U |  X: 128 Circle LY",
								}));
		// The block ends on the bottom margin; lines 20 px apart on the left margin.
		EXPECT_FLOAT_EQ(drawn[0].x, MARGIN);
		EXPECT_FLOAT_EQ(drawn[2].y, H - MARGIN - 15.0f);
		EXPECT_FLOAT_EQ(drawn[1].y, drawn[2].y - 20.0f);
		EXPECT_FLOAT_EQ(drawn[0].y, std::floor(H - MARGIN - (3 * 20.0f - 5.0f)));

		// Nothing connected: nothing drawn.
		s_inputs.clear();
		EXPECT_TRUE(Frame().empty());
	}
} // namespace OverlayTests
