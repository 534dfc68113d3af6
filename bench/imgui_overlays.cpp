// Cost of one overlay pass on the GS thread with every overlay switched on: a refresh frame (every
// performance line rebuilt) and a frame drawn from the cached texts.
#include "common/Timer.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/VMHooks.h"
#include "tests/support/ManualClock.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <array>
#include <cstdio>

namespace
{
	// Kept at namespace scope so that the captureless frame-state provider can reach it, and so
	// that the pointer it hands out stays valid after the call.
	std::array<float, ImGuiOverlays::FRAME_TIME_HISTORY_SIZE> s_history{};
	// The device built in SetUpOverlays passes 2 and two values, 255.0 and -0.5, in this order; a
	// binding added here needs both updated.
	const InputBindingInfo s_inputs[] = {
		{"Cross", "Cross", nullptr, InputBindingInfo::Type::Button, 0},
		{"LeftY", "Left Y", nullptr, InputBindingInfo::Type::HalfAxis, 1},
	};

	KorvuConfig::GSOptions AllOverlays()
	{
		KorvuConfig::GSOptions o;
		o.OsdShowFPS = o.OsdShowVPS = o.OsdShowSpeed = o.OsdShowVersion = true;
		o.OsdShowGSStats = o.OsdShowResolution = o.OsdShowHardwareInfo = o.OsdShowCPU = true;
		o.OsdShowGPU = o.OsdShowGPUStats = o.OsdShowFrameTimes = o.OsdShowSettings = o.OsdShowInputs = true;
		o.OsdShowTextureReplacements = o.LoadTextureReplacements = o.OsdBoldText = true;
		return o;
	}

	// Returns false when the UI layer fails to initialise. By then the resources path and the
	// clock are set, but no hooks or providers are installed, so the caller returns without
	// TearDownOverlays.
	bool SetUpOverlays(KorvuConfig::GSOptions& options)
	{
		EmuFolders::Resources = GSR_BENCH_RESOURCES;
		ManualClock::Set(Timer::ConvertSecondsToValue(100.0));
		if (!ImGuiManager::Initialize(options, 1280, 720, 1.0f))
			return false;
		VMHooks::Table vm;
		vm.get_state = []() { return VMState::Running; };
		VMHooks::Install(vm);
		// Entries 0, 25, 50 and so on get 33.3 and the rest 16.7, so the frame-time graph has
		// spikes to draw instead of a flat line.
		for (size_t i = 0; i < s_history.size(); i++)
			s_history[i] = (i % 25 == 0) ? 33.3f : 16.7f;
		// The figures are constants, so each refresh formats the same texts and iterations stay
		// comparable.
		ImGuiOverlays::SetPerformanceProvider([](ImGuiOverlays::PerformanceFigures* f) {
			f->internal_fps_method = 1;
			f->internal_fps = 59.94f;
			f->fps = 59.94f;
			f->speed = 100.0f;
			f->gs_stats = "Vulkan HW | 1234 PRIM | 56 DRW | 7/8 DRWC | 0/0 BAR | 3 RP | 0 RB | 12/300 TC | 4 TU";
			f->memory_stats = "VRAM: 120 MB | TGT: 40 MB | SRC: 20 MB | PL: 0 MB";
			f->internal_width = 1280;
			f->internal_height = 896;
			f->video_mode = "NTSC";
			f->interlace_mode = "Interlaced (Field)";
			f->cpu_name = "Bench CPU";
			f->cpu_performance_cores = 8;
			f->cpu_threads = 16;
			f->adapter_name = "Bench Adapter";
			// Two entries, to agree with the sw_thread_count of 2 in the frame state below.
			f->sw_threads = {{10.0, 1.0}, {12.0, 1.2}};
			f->vs_invocations_per_frame = 123456.0;
			f->ps_invocations_per_frame = 9.8e6;
		});
		ImGuiOverlays::SetFrameStateProvider([](ImGuiOverlays::FrameState* s) {
			s->target_speed = 2.0f;
			s->sw_thread_count = 2;
			s->shader_compiles = 5;
			s->shader_compile_time_ns = 120000000;
			// Taken from the current time on each call, so the last compile stays one tick old
			// however far the benchmark has moved the clock.
			s->last_shader_compile = Timer::GetCurrentValue() - 1;
			s->frame_time_history = s_history.data();
			s->average_frame_time = 16.7f;
			s->vblank_rate = 59.94f;
		});
		ImGuiOverlays::SetInputProvider([](std::vector<ImGuiOverlays::InputDevice>* devices) {
			devices->push_back({false, 0, nullptr, s_inputs, 2, {255.0f, -0.5f}});
		});
		return true;
	}

	void TearDownOverlays()
	{
		// The UI layer shuts down while the providers and hooks are still installed; clearing them
		// afterwards leaves none behind for the next benchmark in the process.
		ImGuiManager::Shutdown(true);
		ImGuiOverlays::SetPerformanceProvider(nullptr);
		ImGuiOverlays::SetFrameStateProvider(nullptr);
		ImGuiOverlays::SetInputProvider(nullptr);
		VMHooks::Clear();
	}

	// `step_ms` between frames: 100 refreshes every frame, 1 draws the cache.
	void RunOverlayFrames(benchmark::State& state, double step_ms)
	{
		KorvuConfig::GSOptions options = AllOverlays();
		if (!SetUpOverlays(options))
		{
			state.SkipWithError("the UI layer could not be initialised (fonts missing?)");
			return;
		}
		// The first frames ask for the sizes they draw, which the atlas bakes at the next frame start.
		for (int i = 0; i < 3; i++)
		{
			// Same order as the timed loop: draw into the open frame, close it with Render, then
			// open the next one for the following pass.
			ImGuiManager::RenderOSD();
			ImGui::Render();
			ImGuiManager::NewFrame();
		}
		for (auto _ : state)
		{
			// Time moves by a fixed step per iteration, so whether a frame refreshes does not
			// depend on how fast the host runs.
			ManualClock::Advance(Timer::ConvertMillisecondsToValue(step_ms));
			ImGuiManager::RenderOSD();
			ImGui::Render();
			benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
			// Inside the timed region, so the cost of starting a frame is part of the result.
			ImGuiManager::NewFrame();
		}
		TearDownOverlays();
	}
} // namespace

static void BM_OverlayFrameRefreshed(benchmark::State& state)
{
	RunOverlayFrames(state, 100.0);
}
BENCHMARK(BM_OverlayFrameRefreshed);

static void BM_OverlayFrameCached(benchmark::State& state)
{
	RunOverlayFrames(state, 1.0);
}
BENCHMARK(BM_OverlayFrameCached);
