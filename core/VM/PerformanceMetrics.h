// PerformanceMetrics: frame rate, speed, frame times, thread usage and GPU time measured while the
// VM runs. The GS thread feeds it at every vsync (AddGPUFrame for a presented frame, then Update);
// the figures are worked out again at most every half second, after which the host hears of it
// (Host::OnPerformanceMetricsUpdated). The CPU thread clears it when a VM starts and resets it when
// the VM leaves the paused state or fast boot ends.
//
// The accumulators are guarded by one mutex that only the CPU thread's rare calls contend for; the
// results are relaxed atomics, so a reader on another thread sees a value of one period or the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Threading
{
	class ThreadHandle;
}

namespace PerformanceMetrics
{
	static constexpr size_t NUM_FRAME_TIME_SAMPLES = 150;
	using FrameTimeHistory = std::array<float, NUM_FRAME_TIME_SAMPLES>;

	// How the game's own frame rate is counted: not at all, by the frames that wrote the GS's
	// privileged registers, or by the frames that drew into a displayed frame buffer.
	enum class InternalFPSMethod : uint8_t
	{
		None = 0,
		GSPrivilegedRegister = 1,
		DISPFBBlit = 2,
	};

	// Reset(), then every result, the history and its position set to 0.
	void Clear();
	// Zeroes the accumulators, restarts the frame and recomputation stopwatches and takes new
	// baselines of the measured threads.
	void Reset();
	// Once per vsync (GS thread).
	void Update(bool gs_register_write, bool fb_blit, bool is_skipping_present);
	// For every presented frame, before Update (GS thread).
	void AddGPUFrame(float gpu_time_ms, uint64_t vs_invocations, uint64_t ps_invocations);

	// The CPU thread's handle (moved in); an empty handle stops measuring it.
	void SetCPUThread(Threading::ThreadHandle thread);
	// Releases every worker handle and keeps `count` empty worker records.
	void SetGSSWThreadCount(uint32_t count);
	// A worker's handle (moved in), index below the count; any thread.
	void SetGSSWThread(uint32_t index, Threading::ThreadHandle thread);

	float GetFPS();
	float GetInternalFPS();
	InternalFPSMethod GetInternalFPSMethod();
	// FPS as a percentage of the guest's vertical refresh rate; 0 while that is unknown.
	float GetSpeed();
	float GetMinimumFrameTime();
	float GetAverageFrameTime();
	float GetMaximumFrameTime();

	double GetCPUThreadUsage();
	double GetCPUThreadAverageTime();
	float GetGSThreadUsage();
	float GetGSThreadAverageTime();
	float GetVUThreadUsage();
	float GetVUThreadAverageTime();
	float GetCaptureThreadUsage();
	float GetCaptureThreadAverageTime();

	uint32_t GetGSSWThreadCount();
	// 0 for an index at or past the count.
	double GetGSSWThreadUsage(uint32_t index);
	double GetGSSWThreadAverageTime(uint32_t index);

	float GetGPUUsage();
	float GetGPUAverageTime();
	double GetAverageVertexShaderInvocations();
	double GetAveragePixelShaderInvocations();

	// Frame times in ms, written round-robin at the position below.
	const FrameTimeHistory& GetFrameTimeHistory();
	uint32_t GetFrameTimeHistoryPos();
} // namespace PerformanceMetrics
