/*
 * Collects per-vsync counts and times and turns them into published figures about every half
 * second. Update, on the GS thread, adds a frame to the accumulators and, once the interval has
 * passed, has RecomputeLocked derive the results, zero the accumulators and move the thread
 * baselines. Processor figures are differences between a thread's cycle count now and its
 * baseline. The mutex covers accumulators, baselines and handles, and the functions ending in
 * Locked expect it to be held; the scalar getters read relaxed atomics without it.
 */
#include "core/VM/PerformanceMetrics.h"

#include "common/HostSys.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "core/Config.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/HostHooks.h"
#include "core/VM/VMManager.h"
#include "core/VU/VUThread.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace
{
	// A minimum, not an exact period: the check is made only when Update runs, so the real elapsed
	// time is used for the rates.
	constexpr double UPDATE_INTERVAL_SECONDS = 0.5;

	// A measured thread's figures: processor time as a share of the period (percent) and per frame (ms).
	template <typename T>
	struct ThreadFigures
	{
		// The two values are stored separately, so a reader may briefly pair the usage of one
		// period with the time of the previous one.
		std::atomic<T> usage{0};
		std::atomic<T> time{0};

		void Store(double usage_value, double time_value)
		{
			usage.store(static_cast<T>(usage_value), std::memory_order_relaxed);
			time.store(static_cast<T>(time_value), std::memory_order_relaxed);
		}
	};

	// Contains atomics and so can't be copied or moved, which is why the records live in an array
	// that is replaced whole.
	struct SWThreadRecord
	{
		Threading::ThreadHandle handle;
		uint64_t last_cycles = 0;
		ThreadFigures<double> figures;
	};

	// Guards the accumulators, the baselines and the owned thread handles.
	std::mutex s_mutex;

	// Accumulators since the last recomputation.
	uint32_t s_frames_since_last_update = 0;
	// Frames that were presented; skipped ones count only in s_frames_since_last_update. This is
	// the divisor for frame times, GPU time and shader averages.
	uint32_t s_unskipped_frames_since_last_update = 0;
	uint32_t s_gs_privileged_register_writes_since_last_update = 0;
	uint32_t s_gs_frame_buffer_blits_since_last_update = 0;
	// 0 means that no frame has been timed in this period yet.
	float s_minimum_frame_time_acc = 0.0f;
	float s_average_frame_time_acc = 0.0f;
	float s_maximum_frame_time_acc = 0.0f;
	float s_accumulated_gpu_time = 0.0f;
	uint32_t s_gpu_samples = 0;
	uint64_t s_vs_invocations_acc = 0;
	uint64_t s_ps_invocations_acc = 0;

	// Stopwatches (tick values of their start) and thread baselines.
	uint64_t s_last_update_ticks = 0;
	// Moves only on presented frames, so a frame time covers the skipped frames before it.
	uint64_t s_last_frame_ticks = 0;
	Threading::ThreadHandle s_cpu_thread;
	uint64_t s_last_cpu_cycles = 0;
	// The GS thread is whichever thread calls Update; its handle, and the baselines of the threads
	// that the GS thread looks after (VU1, capture encoder), are taken there.
	Threading::ThreadHandle s_gs_thread;
	uint64_t s_last_gs_cycles = 0;
	uint64_t s_last_vu_cycles = 0;
	uint64_t s_last_capture_cycles = 0;
	// Set by a reset and cleared by the next Update, because the GS thread's own handle can only
	// be taken while running on that thread.
	bool s_gs_side_baselines_pending = true;
	// Read from the configuration on the CPU thread at Clear and Reset.
	bool s_vu_thread_in_use = false;
	// When set, register writes are ignored as a measure of the game's frame rate and only blits
	// count.
	bool s_blit_internal_fps_hack = false;

	std::unique_ptr<SWThreadRecord[]> s_sw_threads;
	uint32_t s_sw_thread_count = 0;

	// Results.
	std::atomic<float> s_fps{0.0f};
	std::atomic<float> s_internal_fps{0.0f};
	std::atomic<PerformanceMetrics::InternalFPSMethod> s_internal_fps_method{PerformanceMetrics::InternalFPSMethod::None};
	std::atomic<float> s_minimum_frame_time{0.0f};
	std::atomic<float> s_average_frame_time{0.0f};
	std::atomic<float> s_maximum_frame_time{0.0f};
	ThreadFigures<double> s_cpu_figures;
	ThreadFigures<float> s_gs_figures;
	ThreadFigures<float> s_vu_figures;
	ThreadFigures<float> s_capture_figures;
	std::atomic<float> s_gpu_usage{0.0f};
	std::atomic<float> s_average_gpu_time{0.0f};
	std::atomic<double> s_average_vs_invocations{0.0};
	std::atomic<double> s_average_ps_invocations{0.0};
	PerformanceMetrics::FrameTimeHistory s_frame_time_history{};
	// The next slot to write; once the ring has filled, that slot holds the oldest sample.
	uint32_t s_frame_time_history_pos = 0;

	// Processor cycles the thread has consumed; 0 without a thread.
	uint64_t ThreadCycles(const Threading::ThreadHandle& thread)
	{
		return thread ? thread.GetCPUTime() : 0;
	}

	uint64_t VUThreadCycles()
	{
		return s_vu_thread_in_use ? ThreadCycles(mtvuThread.GetThread()) : 0;
	}

	// Falls to 0 when capture ends, and the baseline follows at the next recomputation, so an
	// encoder thread started later is measured from its beginning.
	uint64_t CaptureThreadCycles()
	{
		return GSCapture::IsCapturing() ? ThreadCycles(GSCapture::GetEncoderThreadHandle()) : 0;
	}

	// Usage in percent of the period and processor time per frame in ms; 0 where the processor clock,
	// the period or the frame count gives nothing to divide by.
	void ThreadFiguresFor(uint64_t cycles, double clock_hz, double period_seconds, uint32_t frames, double* usage, double* time)
	{
		// With a 3 GHz clock, 0.5 s and 30 frames, 750 million cycles give 750M * 100 / 1500M = 50
		// percent, and 750M * 1000 / 90000M = about 8.3 ms per frame.
		const double period_cycles = clock_hz * period_seconds;
		const double frame_cycles = clock_hz * static_cast<double>(frames);
		*usage = (period_cycles > 0.0) ? (static_cast<double>(cycles) * 100.0 / period_cycles) : 0.0;
		*time = (frame_cycles > 0.0) ? (static_cast<double>(cycles) * 1000.0 / frame_cycles) : 0.0;
	}

	// The cycles a thread consumed since its baseline, which moves to the new value. A thread
	// measured from nothing (a new handle) or a clock that went back gives 0.
	uint64_t TakeCycles(uint64_t now, uint64_t* baseline)
	{
		// A baseline of 500 and a count of 800 give 300. A count of 0 after the thread has gone
		// gives 0 instead of a huge unsigned wrap-around.
		const uint64_t cycles = (now >= *baseline) ? (now - *baseline) : 0;
		*baseline = now;
		return cycles;
	}

	// Must run on the GS thread with the mutex held, since GetForCallingThread returns whichever
	// thread is executing.
	void TakeGSSideBaselines()
	{
		s_gs_thread = Threading::ThreadHandle::GetForCallingThread();
		s_last_gs_cycles = ThreadCycles(s_gs_thread);
		s_last_vu_cycles = VUThreadCycles();
		s_last_capture_cycles = CaptureThreadCycles();
		s_gs_side_baselines_pending = false;
	}

	// Restarts measuring but leaves the published results alone, so after a Reset the old figures
	// stay visible until the next recomputation. The mutex must be held.
	void ResetLocked()
	{
		s_frames_since_last_update = 0;
		s_unskipped_frames_since_last_update = 0;
		s_gs_privileged_register_writes_since_last_update = 0;
		s_gs_frame_buffer_blits_since_last_update = 0;
		s_minimum_frame_time_acc = 0.0f;
		s_average_frame_time_acc = 0.0f;
		s_maximum_frame_time_acc = 0.0f;
		s_accumulated_gpu_time = 0.0f;
		s_gpu_samples = 0;
		s_vs_invocations_acc = 0;
		s_ps_invocations_acc = 0;

		// Both stopwatches start from the same instant, so time spent paused enters neither the
		// next frame time nor the next period.
		const uint64_t now = Timer::GetCurrentValue();
		s_last_update_ticks = now;
		s_last_frame_ticks = now;

		// The VU thread is measured only when both the VU1 recompiler and the threading option are
		// on. Copying the flags here spares the GS thread from reading EmuConfig.
		s_vu_thread_in_use = EmuConfig.Cpu.Recompiler.EnableVU1 && EmuConfig.Speedhacks.vuThread;
		s_blit_internal_fps_hack = EmuConfig.Gamefixes.BlitInternalFPSHack;

		// The CPU and worker handles are already held, so their baselines can be taken from
		// whichever thread resets; the GS side waits for Update.
		s_last_cpu_cycles = ThreadCycles(s_cpu_thread);
		for (uint32_t i = 0; i < s_sw_thread_count; i++)
			s_sw_threads[i].last_cycles = ThreadCycles(s_sw_threads[i].handle);
		s_gs_side_baselines_pending = true;
	}

	// The half-second recomputation; the accumulators are read and zeroed.
	void RecomputeLocked(uint64_t now)
	{
		const uint64_t tick_frequency = HostSys::GetTickFrequency();
		const uint64_t ticks = now - s_last_update_ticks;
		// A tick frequency of 0 yields 0 seconds, which the divisions below turn into zero figures
		// instead of infinities.
		const double seconds = (tick_frequency != 0) ? (static_cast<double>(ticks) / static_cast<double>(tick_frequency)) : 0.0;
		s_last_update_ticks = now;

		// Two counts on purpose: the frame rate and thread times use every vsync, the frame
		// timings only presented frames. With 30 vsyncs of which 10 were skipped, the divisors are
		// 30 and 20.
		const uint32_t frames = s_frames_since_last_update;
		const uint32_t timed_frames = s_unskipped_frames_since_last_update;
		const float timed = static_cast<float>(timed_frames);

		// A period without a timed frame has no frame times, GPU time or pipeline averages.
		s_minimum_frame_time.store(s_minimum_frame_time_acc, std::memory_order_relaxed);
		s_average_frame_time.store((timed_frames != 0) ? (s_average_frame_time_acc / timed) : 0.0f, std::memory_order_relaxed);
		s_maximum_frame_time.store(s_maximum_frame_time_acc, std::memory_order_relaxed);
		s_minimum_frame_time_acc = 0.0f;
		s_average_frame_time_acc = 0.0f;
		s_maximum_frame_time_acc = 0.0f;

		const double inv_seconds = (seconds > 0.0) ? (1.0 / seconds) : 0.0;
		// 30 frames in 0.5 s give 30 * 2 = 60 FPS.
		s_fps.store(static_cast<float>(static_cast<double>(frames) * inv_seconds), std::memory_order_relaxed);

		s_average_gpu_time.store((timed_frames != 0) ? (s_accumulated_gpu_time / timed) : 0.0f, std::memory_order_relaxed);
		// Milliseconds per second divided by 10 is a percentage: 250 ms of GPU time in 0.5 s is
		// 250 * 2 / 10 = 50 percent.
		s_gpu_usage.store(static_cast<float>(static_cast<double>(s_accumulated_gpu_time) * inv_seconds / 10.0), std::memory_order_relaxed);
		s_average_vs_invocations.store(
			(timed_frames != 0) ? (static_cast<double>(s_vs_invocations_acc) / static_cast<double>(timed_frames)) : 0.0,
			std::memory_order_relaxed);
		s_average_ps_invocations.store(
			(timed_frames != 0) ? (static_cast<double>(s_ps_invocations_acc) / static_cast<double>(timed_frames)) : 0.0,
			std::memory_order_relaxed);
		s_vs_invocations_acc = 0;
		s_ps_invocations_acc = 0;
		s_accumulated_gpu_time = 0.0f;

		// Register writes win over blits whenever there were any, unless the game fix rules them
		// out. At most one is counted per Update call, so 15 writing frames in 0.5 s mean 30 FPS
		// for the game.
		if (s_gs_privileged_register_writes_since_last_update > 0 && !s_blit_internal_fps_hack)
		{
			s_internal_fps_method.store(PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister, std::memory_order_relaxed);
			s_internal_fps.store(
				static_cast<float>(static_cast<double>(s_gs_privileged_register_writes_since_last_update) * inv_seconds),
				std::memory_order_relaxed);
		}
		else if (s_gs_frame_buffer_blits_since_last_update > 0)
		{
			s_internal_fps_method.store(PerformanceMetrics::InternalFPSMethod::DISPFBBlit, std::memory_order_relaxed);
			s_internal_fps.store(
				static_cast<float>(static_cast<double>(s_gs_frame_buffer_blits_since_last_update) * inv_seconds),
				std::memory_order_relaxed);
		}
		else
		{
			s_internal_fps_method.store(PerformanceMetrics::InternalFPSMethod::None, std::memory_order_relaxed);
			s_internal_fps.store(0.0f, std::memory_order_relaxed);
		}
		s_gs_privileged_register_writes_since_last_update = 0;
		s_gs_frame_buffer_blits_since_last_update = 0;

		const double clock_hz = static_cast<double>(HostSys::GetProcessorClockHz());
		double usage, time;
		// TakeCycles also moves the baseline, so it must run exactly once per thread and
		// recomputation; a second call would find almost nothing left.
		ThreadFiguresFor(TakeCycles(ThreadCycles(s_cpu_thread), &s_last_cpu_cycles), clock_hz, seconds, frames, &usage, &time);
		s_cpu_figures.Store(usage, time);
		ThreadFiguresFor(TakeCycles(ThreadCycles(s_gs_thread), &s_last_gs_cycles), clock_hz, seconds, frames, &usage, &time);
		s_gs_figures.Store(usage, time);
		ThreadFiguresFor(TakeCycles(VUThreadCycles(), &s_last_vu_cycles), clock_hz, seconds, frames, &usage, &time);
		s_vu_figures.Store(usage, time);
		ThreadFiguresFor(TakeCycles(CaptureThreadCycles(), &s_last_capture_cycles), clock_hz, seconds, frames, &usage, &time);
		s_capture_figures.Store(usage, time);
		for (uint32_t i = 0; i < s_sw_thread_count; i++)
		{
			SWThreadRecord& record = s_sw_threads[i];
			ThreadFiguresFor(TakeCycles(ThreadCycles(record.handle), &record.last_cycles), clock_hz, seconds, frames, &usage, &time);
			record.figures.Store(usage, time);
		}

		// Cleared last because the thread figures above still divide by the frame count.
		s_frames_since_last_update = 0;
		s_unskipped_frames_since_last_update = 0;
		s_gpu_samples = 0;
	}
} // namespace

void PerformanceMetrics::Clear()
{
	std::unique_lock lock(s_mutex);
	// Calls ResetLocked and not Reset: std::mutex is not recursive, so locking it again here would
	// deadlock.
	ResetLocked();

	// The results are wiped too, so a newly started VM does not show the figures of the previous
	// one.
	s_fps.store(0.0f, std::memory_order_relaxed);
	s_internal_fps.store(0.0f, std::memory_order_relaxed);
	s_internal_fps_method.store(InternalFPSMethod::None, std::memory_order_relaxed);
	s_minimum_frame_time.store(0.0f, std::memory_order_relaxed);
	s_average_frame_time.store(0.0f, std::memory_order_relaxed);
	s_maximum_frame_time.store(0.0f, std::memory_order_relaxed);
	s_cpu_figures.Store(0.0, 0.0);
	s_gs_figures.Store(0.0, 0.0);
	s_vu_figures.Store(0.0, 0.0);
	s_capture_figures.Store(0.0, 0.0);
	for (uint32_t i = 0; i < s_sw_thread_count; i++)
		s_sw_threads[i].figures.Store(0.0, 0.0);
	s_gpu_usage.store(0.0f, std::memory_order_relaxed);
	s_average_gpu_time.store(0.0f, std::memory_order_relaxed);
	s_average_vs_invocations.store(0.0, std::memory_order_relaxed);
	s_average_ps_invocations.store(0.0, std::memory_order_relaxed);
	s_frame_time_history.fill(0.0f);
	s_frame_time_history_pos = 0;
}

void PerformanceMetrics::Reset()
{
	std::unique_lock lock(s_mutex);
	ResetLocked();
}

void PerformanceMetrics::Update(bool gs_register_write, bool fb_blit, bool is_skipping_present)
{
	bool updated = false;
	{
		std::unique_lock lock(s_mutex);
		// Done before anything is counted, so the first recomputation after a reset has valid GS,
		// VU and capture baselines.
		if (s_gs_side_baselines_pending)
			TakeGSSideBaselines();

		const uint64_t tick_frequency = HostSys::GetTickFrequency();
		// A skipped frame contributes to the frame rate but gets no timing and no history entry.
		if (!is_skipping_present)
		{
			const uint64_t now = Timer::GetCurrentValue();
			const float frame_time = (tick_frequency != 0) ?
				static_cast<float>(static_cast<double>(now - s_last_frame_ticks) * 1000.0 / static_cast<double>(tick_frequency)) :
				0.0f;
			s_last_frame_ticks = now;

			// Written round-robin: after slot 149 the position returns to 0 and the oldest time is
			// overwritten.
			s_frame_time_history[s_frame_time_history_pos] = frame_time;
			s_frame_time_history_pos = (s_frame_time_history_pos + 1) % NUM_FRAME_TIME_SAMPLES;
			// The zero test lets the first frame of a period set the minimum; without it no
			// positive time could ever fall below the initial 0.
			if (s_minimum_frame_time_acc == 0.0f || frame_time < s_minimum_frame_time_acc)
				s_minimum_frame_time_acc = frame_time;
			s_average_frame_time_acc += frame_time;
			if (frame_time > s_maximum_frame_time_acc)
				s_maximum_frame_time_acc = frame_time;
			s_unskipped_frames_since_last_update++;
		}

		s_frames_since_last_update++;
		// The flags add 0 or 1, so these count frames with a write or blit, not the writes or
		// blits themselves.
		s_gs_privileged_register_writes_since_last_update += static_cast<uint32_t>(gs_register_write);
		s_gs_frame_buffer_blits_since_last_update += static_cast<uint32_t>(fb_blit);

		const uint64_t now = Timer::GetCurrentValue();
		// At 10,000,000 ticks per second this is 5,000,000 ticks.
		const uint64_t interval_ticks = static_cast<uint64_t>(UPDATE_INTERVAL_SECONDS * static_cast<double>(tick_frequency));
		if (now - s_last_update_ticks >= interval_ticks)
		{
			RecomputeLocked(now);
			updated = true;
		}

		// The renderer's duplicate-frame test counts unchanged frames the way the game's rate is counted.
		GSRenderer::s_internal_fps_method = static_cast<int32_t>(s_internal_fps_method.load(std::memory_order_relaxed));
	}

	// The host is told after the lock is released, so its handler may call functions here that
	// take the mutex without deadlocking.
	if (updated)
		Host::OnPerformanceMetricsUpdated();
}

void PerformanceMetrics::AddGPUFrame(float gpu_time_ms, uint64_t vs_invocations, uint64_t ps_invocations)
{
	std::unique_lock lock(s_mutex);
	// Only accumulates; the sum is divided by the number of presented frames. Called before
	// Update, it falls into the same period as its frame.
	s_accumulated_gpu_time += gpu_time_ms;
	s_vs_invocations_acc += vs_invocations;
	s_ps_invocations_acc += ps_invocations;
	s_gpu_samples++;
}

void PerformanceMetrics::SetCPUThread(Threading::ThreadHandle thread)
{
	std::unique_lock lock(s_mutex);
	s_cpu_thread = std::move(thread);
	// Starts from the thread's present count; otherwise cycles spent before it was registered
	// would show up as load in the next period.
	s_last_cpu_cycles = ThreadCycles(s_cpu_thread);
}

void PerformanceMetrics::SetGSSWThreadCount(uint32_t count)
{
	std::unique_lock lock(s_mutex);
	// Destroying the old records releases their handles. Earlier figures and baselines go with
	// them, and the new records start at zero with empty handles, which measure as 0 until
	// SetGSSWThread fills them.
	s_sw_threads.reset();
	s_sw_thread_count = 0;
	if (count > 0)
	{
		s_sw_threads = std::make_unique<SWThreadRecord[]>(count);
		s_sw_thread_count = count;
	}
}

void PerformanceMetrics::SetGSSWThread(uint32_t index, Threading::ThreadHandle thread)
{
	std::unique_lock lock(s_mutex);
	// An index outside the current count is ignored, and the handle passed in is released on
	// return.
	if (index >= s_sw_thread_count)
		return;
	SWThreadRecord& record = s_sw_threads[index];
	record.handle = std::move(thread);
	record.last_cycles = ThreadCycles(record.handle);
}

float PerformanceMetrics::GetFPS()
{
	return s_fps.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetInternalFPS()
{
	return s_internal_fps.load(std::memory_order_relaxed);
}

PerformanceMetrics::InternalFPSMethod PerformanceMetrics::GetInternalFPSMethod()
{
	return s_internal_fps_method.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetSpeed()
{
	// At 30 FPS against a refresh rate of 60 this gives 50; a rate of 0 returns 0 instead of
	// dividing by it.
	const float rate = VMManager::GetFrameRate();
	return (rate > 0.0f) ? (GetFPS() / rate * 100.0f) : 0.0f;
}

float PerformanceMetrics::GetMinimumFrameTime()
{
	return s_minimum_frame_time.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetAverageFrameTime()
{
	return s_average_frame_time.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetMaximumFrameTime()
{
	return s_maximum_frame_time.load(std::memory_order_relaxed);
}

double PerformanceMetrics::GetCPUThreadUsage()
{
	return s_cpu_figures.usage.load(std::memory_order_relaxed);
}

double PerformanceMetrics::GetCPUThreadAverageTime()
{
	return s_cpu_figures.time.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetGSThreadUsage()
{
	return s_gs_figures.usage.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetGSThreadAverageTime()
{
	return s_gs_figures.time.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetVUThreadUsage()
{
	return s_vu_figures.usage.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetVUThreadAverageTime()
{
	return s_vu_figures.time.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetCaptureThreadUsage()
{
	return s_capture_figures.usage.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetCaptureThreadAverageTime()
{
	return s_capture_figures.time.load(std::memory_order_relaxed);
}

uint32_t PerformanceMetrics::GetGSSWThreadCount()
{
	return s_sw_thread_count;
}

double PerformanceMetrics::GetGSSWThreadUsage(uint32_t index)
{
	return (index < s_sw_thread_count) ? s_sw_threads[index].figures.usage.load(std::memory_order_relaxed) : 0.0;
}

double PerformanceMetrics::GetGSSWThreadAverageTime(uint32_t index)
{
	return (index < s_sw_thread_count) ? s_sw_threads[index].figures.time.load(std::memory_order_relaxed) : 0.0;
}

float PerformanceMetrics::GetGPUUsage()
{
	return s_gpu_usage.load(std::memory_order_relaxed);
}

float PerformanceMetrics::GetGPUAverageTime()
{
	return s_average_gpu_time.load(std::memory_order_relaxed);
}

double PerformanceMetrics::GetAverageVertexShaderInvocations()
{
	// Per presented frame, not per second.
	return s_average_vs_invocations.load(std::memory_order_relaxed);
}

double PerformanceMetrics::GetAveragePixelShaderInvocations()
{
	return s_average_ps_invocations.load(std::memory_order_relaxed);
}

const PerformanceMetrics::FrameTimeHistory& PerformanceMetrics::GetFrameTimeHistory()
{
	return s_frame_time_history;
}

uint32_t PerformanceMetrics::GetFrameTimeHistoryPos()
{
	return s_frame_time_history_pos;
}
