// ImGuiOverlays: what is drawn over the presented picture besides the on-screen messages: the
// status indicators and the performance block with its frame-time graph, the settings line, the
// shader-compile notice and the input lines. The figures come from layers above this one through
// providers that the VM manager installs; without the performance provider the block is not drawn.
//
// Everything here runs on the GS thread inside the ImGui frame, except the providers' set-up.
#pragma once

#include "core/Config.h"
#include "core/InputBindingInfo.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ImVec2;

namespace ImGuiOverlays
{
	// The figures of the performance block, taken at each refresh (at most every 100 ms).
	struct PerformanceFigures
	{
		int internal_fps_method = 0; // 1 privileged-register writes, 2 frame-buffer draws, else unknown
		float internal_fps = 0.0f;
		float fps = 0.0f; // vertical blanks per second
		float speed = 0.0f; // percent
		std::string gs_stats; // renderer statistics line (may be empty)
		std::string memory_stats; // GPU memory line (may be empty)
		int32_t pending_vsyncs = 0; // including the one being presented
		float min_frame_time = 0.0f; // milliseconds
		float avg_frame_time = 0.0f;
		float max_frame_time = 0.0f;
		int internal_width = 0; // 0 x 0 without a renderer
		int internal_height = 0;
		std::string video_mode;
		std::string interlace_mode;

		// The processor (read for its line at most every 5 s).
		std::string cpu_name; // empty: "Unknown"
		uint32_t cpu_performance_cores = 0;
		uint32_t cpu_efficiency_cores = 0;
		uint32_t cpu_cores = 0; // all physical cores
		uint32_t cpu_threads = 0; // logical processors

		std::string adapter_name; // the current device's adapter

		// Thread usage (percent) and time per frame (milliseconds).
		double cpu_thread_usage = 0.0;
		double cpu_thread_time = 0.0;
		float gs_thread_usage = 0.0f;
		float gs_thread_time = 0.0f;
		float vu_thread_usage = 0.0f;
		float vu_thread_time = 0.0f;
		float capture_thread_usage = 0.0f;
		float capture_thread_time = 0.0f;
		struct WorkerUsage
		{
			double usage;
			double time;
		};
		std::vector<WorkerUsage> sw_threads; // one per software-renderer worker
		float gpu_usage = 0.0f;
		float gpu_time = 0.0f;
		double vs_invocations_per_frame = 0.0;
		double ps_invocations_per_frame = 0.0;
	};
	using PerformanceProvider = void (*)(PerformanceFigures* figures);

	// What every frame reads (cheap queries).
	struct FrameState
	{
		float target_speed = 1.0f; // 0: unlimited
		bool target_speed_adjusted_to_host = false;
		bool capturing = false;
		std::string capture_elapsed; // "hh:mm:ss"
		bool input_recording_active = false;
		uint32_t loaded_textures = 0; // replacement textures kept in memory
		uint32_t dumped_textures = 0; // texture names dumped so far
		uint32_t gamedb_patches = 0;
		uint32_t game_patches = 0;
		uint32_t cheat_patches = 0;
		bool hardware_renderer = true; // the GS thread's renderer is not the software one
		uint32_t sw_thread_count = 0; // software-renderer workers registered

		// The shader-compile statistics of the device layer.
		uint32_t shader_compiles = 0;
		uint64_t shader_compile_time_ns = 0;
		uint64_t last_shader_compile = 0; // timer value at the end of the last compile, 0: none

		// The frame-time history (milliseconds, 150 entries), the index written next, and the
		// figures of its legend.
		const float* frame_time_history = nullptr;
		uint32_t frame_time_history_pos = 0;
		float average_frame_time = 0.0f;
		float vblank_rate = 0.0f;
	};
	using FrameStateProvider = void (*)(FrameState* state);

	inline constexpr size_t FRAME_TIME_HISTORY_SIZE = 150;

	// One line of the input overlay: a connected pad or a USB device, with the values of its inputs
	// taken while the object was held (so a pad replaced at that moment shows its old or its new
	// values, never freed memory).
	struct InputDevice
	{
		bool usb = false;
		uint32_t index = 0; // pad slot 0..7 or USB port 0..1
		const char* icon = nullptr; // the type's glyph, null: none
		const InputBindingInfo* bindings = nullptr; // static descriptors of the type
		uint32_t binding_count = 0;
		std::vector<float> values; // one per descriptor
	};
	using InputProvider = void (*)(std::vector<InputDevice>* devices);

	// The configuration values of the VM the overlays show. The GS thread gets a copy with every
	// settings update (SetEmuSettings); the overlays never read the VM's configuration itself.
	struct EmuSettings
	{
		float nominal_scalar = 1.0f;
		float turbo_scalar = 2.0f;
		float slomo_scalar = 0.5f;
		int8_t ee_cycle_rate = 0;
		uint8_t ee_cycle_skip = 0;
		bool fast_cdvd = false;
		bool vu1_instant = true;
		bool vu_thread = false;
		bool enable_vu1 = true;
		bool vsync_enable = false;
		int32_t vsync_queue_size = 2;
		uint8_t fpu_round_mode = 3;
		uint8_t vu0_round_mode = 3;
		uint32_t fpu_clamp_level = 1;
		uint32_t vu0_clamp_level = 1;
		int32_t filter = 2; // texture filtering
		int32_t tri_filter = -1;
		int32_t max_anisotropy = 0;
		bool show_patches = false; // "OsdshowPatches"

		bool operator==(const EmuSettings&) const = default;
	};
	// The values of `config` (CPU thread).
	EmuSettings TakeEmuSettings(const KorvuConfig& config);
	// GS thread.
	void SetEmuSettings(const EmuSettings& settings);

	// Installs a provider (null removes it); before the GS thread draws.
	void SetPerformanceProvider(PerformanceProvider provider);
	void SetFrameStateProvider(FrameStateProvider provider);
	void SetInputProvider(InputProvider provider);

	// The input-recording status shown under the indicators (GS thread: the recording posts it).
	void SetInputRecordingDisplay(bool recording, std::string_view active, std::string_view frame,
		std::string_view undo_count);

	// Forgets what the overlays keep from frame to frame (the performance lines and their
	// stopwatches, the graph's smoothing, the shader-compile notice), the input-recording texts and
	// the VM's settings; the providers stay. The UI layer's shutdown calls it when its state is
	// cleared (the GS closes), so the next GS starts from nothing.
	void ClearState();

	// The overlay pass of one presented frame (GS thread, inside the ImGui frame): the performance
	// overlay, the settings line, the shader-compile notice, the input lines and the save-state
	// selector while it is open.
	void RenderOverlays(const KorvuConfig::GSOptions& options);
	void DrawPerformanceOverlay(const KorvuConfig::GSOptions& options);
	void DrawSettingsOverlay(const KorvuConfig::GSOptions& options);
	void DrawShaderCompileNotice(const KorvuConfig::GSOptions& options);
	void DrawInputOverlay(const KorvuConfig::GSOptions& options);
	// The frame-time graph with its top at `y` (the line position after the performance block).
	void DrawFrameTimeGraph(const KorvuConfig::GSOptions& options, float y);

	// A count with five significant digits and a K, M or B suffix.
	std::string FormatCount(double x);

	// The processor line's text.
	std::string FormatProcessorLine(std::string_view name, uint32_t performance_cores, uint32_t efficiency_cores,
		uint32_t cores, uint32_t threads);

	// The labels of a performance line that are drawn emphasised: [begin, end) byte ranges.
	std::vector<std::pair<size_t, size_t>> FindLineLabels(std::string_view text);

	// Top-left corner of a box of `width` x `height` at an OSD anchor (0 None ... 9 BottomRight)
	// inside a window of `window_width` x `window_height`, `margin` pixels from its edges.
	ImVec2 GetAnchorPosition(uint8_t anchor, float margin, float width, float height, float window_width,
		float window_height);
	// A line of `width` at an OSD anchor across a window of `window_width`, at height `y`: the left
	// anchors (1, 4, 7) at the margin, the centred ones (2, 5, 8) in the middle, every other value
	// (None and values above 9 included) at the right margin. The margin counts by its size.
	ImVec2 GetAnchorPositionX(uint8_t anchor, float margin, float width, float window_width, float y);
} // namespace ImGuiOverlays
