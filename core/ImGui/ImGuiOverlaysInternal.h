// What the overlays keep from frame to frame besides their caches (not for other components): the
// VM's values they show and the frame-time graph's smoothed ranges, and the graph's series.
#pragma once

#include "core/ImGui/ImGuiOverlays.h"

#include <array>
#include <cstddef>

namespace ImGuiOverlaysInternal
{
	// The VM's values the overlays use (GS thread).
	extern ImGuiOverlays::EmuSettings s_emu;

	// The frame-time graph's display ranges, each moved a quarter of the way to its target per frame.
	struct GraphRange
	{
		float ft_lo = 0.0f;
		float ft_hi = 20.0f;
		float vps_lo = 0.0f;
		float vps_hi = 100.0f;
	};
	extern GraphRange s_graph_range;

	using FrameTimeSeries = std::array<float, ImGuiOverlays::FRAME_TIME_HISTORY_SIZE>;

	// The series the graph plots from `history` whose next entry to write is `pos`: the frame times
	// with each gap (an entry of 0 or less) repeating the sample before it and leading gaps the newest
	// sample, and the rates they make (1000 / time, at most 10000; 0 for times under 0.01 ms).
	void MakeFrameTimeSeries(const FrameTimeSeries& history, size_t pos, FrameTimeSeries* frame_times,
		FrameTimeSeries* rates);
} // namespace ImGuiOverlaysInternal
