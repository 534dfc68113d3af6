// ImGuiOverlays: what is drawn over the presented picture besides the on-screen messages: the
// performance block (frame rates, renderer statistics, frame times, internal resolution). The
// figures come from layers above this one through a provider that the VM manager installs;
// without one the block is not drawn.
#pragma once

#include "core/Config.h"

#include <cstdint>
#include <string>

struct ImVec2;

namespace ImGuiOverlays
{
	// The figures of the performance block, taken at each refresh (GS thread).
	struct PerformanceFigures
	{
		int internal_fps_method = 0; // 1 privileged-register writes, 2 frame-buffer draws, else unknown
		float internal_fps = 0.0f;
		float fps = 0.0f; // vertical blanks per second
		float speed = 0.0f; // percent
		float target_speed = 1.0f; // 0: unlimited
		std::string gs_stats; // renderer statistics line (may be empty)
		std::string memory_stats; // GPU memory line (may be empty)
		int32_t pending_vsyncs = 0; // including the one being presented
		float min_frame_time = 0.0f; // milliseconds
		float avg_frame_time = 0.0f;
		float max_frame_time = 0.0f;
		int internal_width = 0;
		int internal_height = 0;
		std::string video_mode;
		std::string interlace_mode;
	};
	using PerformanceProvider = void (*)(PerformanceFigures* figures);

	// Installs the provider (null removes it); before the GS thread draws.
	void SetPerformanceProvider(PerformanceProvider provider);

	// The overlay pass of one presented frame (GS thread, inside the ImGui frame).
	void RenderOverlays(const KorvuConfig::GSOptions& options);

	// Top-left corner of a box of `width` x `height` at an OSD anchor (0 None ... 9 BottomRight)
	// inside a window of `window_width` x `window_height`, `margin` pixels from its edges.
	ImVec2 GetAnchorPosition(uint8_t anchor, float margin, float width, float height, float window_width,
		float window_height);

	// The texts of the performance block as last refreshed, in drawing order (GS thread).
	std::string GetPerformanceText();
} // namespace ImGuiOverlays
