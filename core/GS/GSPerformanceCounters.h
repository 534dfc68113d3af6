// GSPerfMon: what each frame of the GS cost. Renderers, devices, the texture cache and the local
// memory transfers add to the one process-wide monitor `g_perfmon`; every 32 frames the renderer
// base turns the counts into per-frame averages. GS thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class GSPerfMon
{
public:
	enum counter_t : uint32_t
	{
		Prim,
		Draw,
		DrawCalls,
		Readbacks,
		Swizzle,
		Unswizzle,
		TextureCopies,
		Fillrate = TextureCopies, // software renderer
		TextureUploads,
		SyncPoint = TextureUploads, // software renderer
		Barriers,
		RenderPasses,
		TextureCopiesROV, // shown after the texture copies in the extended line
		DrawCallsROV, // shown after the draw calls in the extended line
		BarriersROV, // shown after the barriers in the extended line
		CounterLast,
	};

	// Frames between two Update() calls of the renderer base.
	static constexpr uint32_t UPDATE_FRAMES = 32;

	void Reset();
	void EndFrame(bool idle_frame);
	// Turns the counts into per-frame averages (when a frame that was not idle was counted) and
	// restarts the counts.
	void Update();
	// A monitor whose counters hold what was counted since `other` was copied from this one: the
	// totals' difference, which the restart of the counts every UPDATE_FRAMES frames leaves whole
	// (what was counted since a Reset() when this one was reset after the copy); its stats, frame
	// and count are 0.
	GSPerfMon Difference(const GSPerfMon& other) const;
	// Writes the counters to a text file, one "name: value" line each; nothing when the file
	// cannot be opened.
	void Dump(const std::string& filename, bool hardware) const;

	void Put(counter_t counter, double value = 1.0)
	{
		m_counters[counter] += value;
		m_totals[counter] += value;
	}
	double GetStat(counter_t counter) const { return m_stats[counter]; }
	// The amount counted since the last Reset(), kept through Update().
	double GetTotal(counter_t counter) const { return m_totals[counter]; }
	uint32_t GetFrame() const { return m_frame; }
	int32_t GetCount() const { return m_count; }

private:
	std::array<double, CounterLast> m_counters{};
	std::array<double, CounterLast> m_stats{};
	std::array<double, CounterLast> m_totals{};
	uint32_t m_frame = 0;
	int32_t m_count = 0;
};

// The process-wide monitor.
extern GSPerfMon g_perfmon;

// The renderer statistics line and the GPU memory line of the performance overlay.
void GSgetStats(std::string& info);
void GSgetMemoryStats(std::string& info);

// Running totals of the process-wide monitor since its last reset, in the order the runner prints
// them. A total drops back when a new renderer resets the monitor.
namespace GSPerformanceCounters
{
	enum Counter : uint32_t
	{
		Draw, // GS draws (primitive flushes of the GS state machine)
		DrawCalls,
		RenderPasses,
		Barriers,
		TextureCopies,
		TextureUploads,
		Readbacks,
		TextureCopiesROV,
		DrawCallsROV,
		BarriersROV,
		CounterCount
	};

	double Get(Counter counter);
	// Adds the difference to the current total to the monitor.
	void Set(Counter counter, double value);
} // namespace GSPerformanceCounters
