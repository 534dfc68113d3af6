// One frame with every overlay switched on (indicators, the performance block with its graph, the
// settings line, the shader-compile notice brought up by a real compile of the device's own kind,
// the input lines), drawn by the Vulkan device on the software Vulkan driver and by the OpenGL
// device on the software GL driver, read back and compared; the graph's series stand inside its
// plot rectangle on both.

#include "common/Timer.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/OpenGL/GLProgramCache.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/Vulkan/VKShaderCompiler.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/VMHooks.h"
#include "tests/TestResources.h"
#include "tests/core/GS/Renderers/UI/UIFrameSupport.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/TestOverlayTexts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace OverlayFrameTest
{
	constexpr int WIDTH = 640;
	constexpr int HEIGHT = 480;
	using UIFrameSupport::BLACK;

	std::array<float, ImGuiOverlays::FRAME_TIME_HISTORY_SIZE> s_history{};
	// The device layer's compile count before the frame's compile: the notice counts that compile
	// alone, whatever the device compiled when it was made.
	uint32_t s_compiles_before = 0;

	const InputBindingInfo s_pad_inputs[] = {
		{"Cross", "Cross", nullptr, InputBindingInfo::Type::Button, 0},
		{"LeftY", "Left Y", nullptr, InputBindingInfo::Type::HalfAxis, 1},
	};

	constexpr auto At = &UIFrameSupport::At<WIDTH>;

	using UIFrameSupport::Channel;

	void InstallFigures()
	{
		VMHooks::Table vm;
		vm.get_state = []() { return VMState::Running; };
		VMHooks::Install(vm);
		ImGuiOverlays::SetPerformanceProvider([](ImGuiOverlays::PerformanceFigures* f) {
			f->internal_fps_method = 2;
			f->internal_fps = 29.97f;
			f->fps = 59.94f;
			f->speed = 99.9f;
			f->gs_stats = "Test HW | 1234 PRIM | 56 DRW";
			f->pending_vsyncs = 1;
			f->min_frame_time = 16.0f;
			f->avg_frame_time = 16.68f;
			f->max_frame_time = 50.0f;
			f->internal_width = 640;
			f->internal_height = 448;
			f->video_mode = "NTSC";
			f->interlace_mode = "Progressive";
			f->cpu_name = "Test CPU";
			f->cpu_performance_cores = 4;
			f->cpu_cores = 4;
			f->cpu_threads = 8;
			f->adapter_name = "Test Adapter";
			f->cpu_thread_usage = 40.0;
			f->cpu_thread_time = 6.5;
			f->gs_thread_usage = 20.0f;
			f->gs_thread_time = 3.0f;
			f->gpu_usage = 10.0f;
			f->gpu_time = 1.5f;
			f->vs_invocations_per_frame = 12000.0;
			f->ps_invocations_per_frame = 3.5e6;
		});
		ImGuiOverlays::SetFrameStateProvider([](ImGuiOverlays::FrameState* s) {
			s->target_speed = 2.0f;
			s->capturing = true;
			s->capture_elapsed = "00:00:42";
			s->loaded_textures = 3;
			s->dumped_textures = 9;
			// The device layer's statistics bring the notice up; its time is pinned so that both
			// devices print the same text.
			s->shader_compiles = GSShaderCompileStats::GetShaderCompileCount() - s_compiles_before;
			s->shader_compile_time_ns = 3000000;
			s->last_shader_compile = GSShaderCompileStats::GetLastShaderCompileEnd();
			s->frame_time_history = s_history.data();
			s->frame_time_history_pos = 0;
			s->average_frame_time = 16.68f;
			s->vblank_rate = 59.94f;
		});
		ImGuiOverlays::SetInputProvider([](std::vector<ImGuiOverlays::InputDevice>* devices) {
			devices->push_back({false, 0, nullptr, s_pad_inputs, 2, {255.0f, -0.5f}});
		});
		for (size_t i = 0; i < s_history.size(); i++)
			s_history[i] = (i % 30 == 0) ? 33.0f : 16.7f;
	}

	void RemoveFigures()
	{
		ImGuiOverlays::SetPerformanceProvider(nullptr);
		ImGuiOverlays::SetFrameStateProvider(nullptr);
		ImGuiOverlays::SetInputProvider(nullptr);
		ManualClock::Release();
		VMHooks::Clear();
	}

	struct Frame
	{
		std::vector<uint32_t> pixels;
		TestOverlays::Graph graph;
		std::vector<std::string> texts;
	};

	// The frame drawn by `device` into a black target after a few frames at 50 ms steps, the
	// compile that `compile` makes having just ended.
	template <typename Device>
	Frame DrawFrame(Device* device, void (*compile)())
	{
		g_render_device = device;
		KorvuConfig::GSOptions options;
		options.OsdShowFPS = options.OsdShowVPS = options.OsdShowSpeed = true;
		options.OsdShowGSStats = options.OsdShowResolution = options.OsdShowHardwareInfo = true;
		options.OsdShowCPU = options.OsdShowGPU = options.OsdShowGPUStats = options.OsdShowFrameTimes = true;
		options.OsdShowSettings = options.OsdShowInputs = options.OsdShowTextureReplacements = true;
		options.LoadTextureReplacements = options.DumpReplaceableTextures = true;
		options.OsdPerformancePos = 1;
		options.OsdBoldText = true;
		GSUpdateConfig(options);
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = TestResources::StagedFolder();
		EXPECT_TRUE(ImGuiManager::Initialize(options, WIDTH, HEIGHT, 1.0f));
		EmuFolders::Resources = old_resources;

		InstallFigures();
		// The compile ends at the time of the last frame, so every frame sees it as just ended. The
		// clock stands at or before the end of every compile so far (the device's ran on the host's
		// clock): the compile continues their burst, and the count goes up by its own.
		constexpr int FRAMES = 6;
		const Timer::Value start = Timer::ConvertSecondsToValue(10.0);
		const Timer::Value step = Timer::ConvertMillisecondsToValue(50.0);
		ManualClock::Set(start + FRAMES * step);
		s_compiles_before = GSShaderCompileStats::GetShaderCompileCount();
		compile();
		EXPECT_GE(GSShaderCompileStats::GetShaderCompileCount() - s_compiles_before, 1u);
		EXPECT_EQ(GSShaderCompileStats::GetLastShaderCompileEnd(), start + FRAMES * step);
		ManualClock::Set(start);
		Frame frame;
		for (int i = 0; i < FRAMES; i++)
		{
			ManualClock::Advance(step);
			ImGuiManager::SkipFrame();
			ImGuiManager::RenderOSD();
		}
		frame.graph = TestOverlays::DrawnGraph();
		for (const auto& t : TestOverlays::DrawnTexts())
			frame.texts.push_back(t.text);

		frame.pixels = UIFrameSupport::RenderUIFrame(device, WIDTH, HEIGHT);

		RemoveFigures();
		ImGuiManager::Shutdown(true);
		TestOSD::ClearHere();
		GSUpdateConfig(KorvuConfig::GSOptions());
		return frame;
	}

	bool HasText(const Frame& frame, std::string_view start)
	{
		return std::any_of(frame.texts.begin(), frame.texts.end(),
			[start](const std::string& t) { return t.starts_with(start); });
	}

	// Pixels of a series colour (light blue or green, alpha 230 over the dark plot) inside and
	// outside the plot rectangle.
	void ExpectFrame(const Frame& frame)
	{
		ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(WIDTH * HEIGHT));
		EXPECT_TRUE(frame.graph.drawn);
		EXPECT_TRUE(HasText(frame, "Compiled "));
		EXPECT_TRUE(HasText(frame, "FPS: 29.97 [B] | VPS: 59.94 | Speed: 100% (T: 200%)"));
		EXPECT_TRUE(HasText(frame, "IVU EER=3 EEC=1 VUR=3 VUC=1 VQS=2"));

		const auto is_series = [](uint32_t p) {
			const int r = Channel(p, 0), g = Channel(p, 1), b = Channel(p, 2);
			const bool blue = r > 60 && r < 120 && g > 160 && g < 215 && b > 200;
			const bool green = r > 60 && r < 120 && g > 200 && b > 60 && b < 120;
			return blue || green;
		};
		const int x0 = static_cast<int>(std::floor(frame.graph.plot.Min.x));
		const int y0 = static_cast<int>(std::floor(frame.graph.plot.Min.y));
		const int x1 = static_cast<int>(std::ceil(frame.graph.plot.Max.x));
		const int y1 = static_cast<int>(std::ceil(frame.graph.plot.Max.y));
		int inside = 0;
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++)
				inside += is_series(At(frame.pixels, x, y)) ? 1 : 0;
		EXPECT_GT(inside, 200);
		// Just above and below the plot, across its width, no series pixel (the labels stand to its
		// sides, the legend's squares further down).
		for (int x = x0 + 2; x < x1 - 2; x++)
		{
			EXPECT_FALSE(is_series(At(frame.pixels, x, y0 - 3))) << x;
			EXPECT_FALSE(is_series(At(frame.pixels, x, y1 + 1))) << x;
		}
		// Indicators at the top right, the settings line at the bottom right, the input line at the
		// bottom left: light pixels there; the middle of the right edge stays black.
		const auto light = [&](int xa, int ya, int xb, int yb) {
			int n = 0;
			for (int y = ya; y < yb; y++)
				for (int x = xa; x < xb; x++)
					n += (Channel(At(frame.pixels, x, y), 0) > 0xC0) ? 1 : 0;
			return n;
		};
		EXPECT_GT(light(WIDTH - 120, 8, WIDTH - 8, 70), 40);
		EXPECT_GT(light(WIDTH - 300, HEIGHT - 24, WIDTH - 8, HEIGHT - 8), 40);
		EXPECT_GT(light(8, HEIGHT - 30, 200, HEIGHT - 8), 20);
		EXPECT_EQ(At(frame.pixels, WIDTH - 3, HEIGHT / 2 + 40), BLACK);
	}

	TEST(OverlayFrame, EveryOverlayOnVulkanAndOpenGL)
	{
		Frame vk;
		std::string skip;
		ASSERT_NO_FATAL_FAILURE(UIFrameSupport::DrawOnVulkan("gsr_overlay_frame_vk", &skip, [&](GSDeviceVK* device) {
			vk = DrawFrame(device, []() {
				const char* const fs = "#version 460 core\nlayout(location = 0) out vec4 o_col0;\n"
									   "void main() { o_col0 = vec4(0.25, 0.5, 1.0, 1.0); }\n";
				EXPECT_TRUE(VKShaderCompiler::CompileToSPV(VKShaderCompiler::ShaderType::Fragment, fs, false, false));
			});
		}));
		if (!skip.empty())
			GTEST_SKIP() << skip;
		{
			SCOPED_TRACE("Vulkan");
			ExpectFrame(vk);
		}

		Frame gl;
		ASSERT_NO_FATAL_FAILURE(UIFrameSupport::DrawOnOpenGL([&](GSDeviceOGL* device) {
			gl = DrawFrame(device, []() {
				// Without stored binaries every program is compiled and linked.
				GLProgramCache cache;
				ASSERT_TRUE(cache.Open(EmuFolders::Cache, true));
				GLProgram program;
				EXPECT_TRUE(cache.GetProgram(&program,
					"#version 330 core\nlayout(location = 0) in vec2 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 0.0, "
					"1.0); }\n",
					"#version 330 core\nlayout(location = 0) out vec4 o_col0;\nvoid main() { o_col0 = vec4(0.5); }\n"));
			});
		}));
		{
			SCOPED_TRACE("OpenGL");
			ExpectFrame(gl);
		}

		ASSERT_EQ(vk.pixels.size(), gl.pixels.size());
		const size_t differing = UIFrameSupport::DifferingPixels(vk.pixels, gl.pixels);
		EXPECT_LT(differing, vk.pixels.size() / 500) << differing << " pixels differ";
	}
} // namespace OverlayFrameTest
