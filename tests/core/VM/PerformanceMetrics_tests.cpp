#include "core/VM/PerformanceMetrics.h"

#include "common/HostSys.h"
#include "common/Threading.h"
#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/VM/VMManager.h"
#include "core/VMHooks.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestHostVM.h"
#include "tests/support/TestOverlayTexts.h"
#include "tests/TestGifPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
	// The metrics read the manual clock, in the host's ticks. A 60 Hz frame is rounded up to a
	// whole tick, so that 30 frames reach half a second and 29 do not.
	const uint64_t METRICS_TICKS_PER_SECOND = HostSys::GetTickFrequency();
	const uint64_t METRICS_FRAME_TICKS = (METRICS_TICKS_PER_SECOND + 59) / 60;
	const uint64_t METRICS_MS = METRICS_TICKS_PER_SECOND / 1000;

	// Seconds of `frames` frames of the default length: the period the figures divide by.
	double FramesSeconds(int frames)
	{
		return static_cast<double>(frames * METRICS_FRAME_TICKS) / static_cast<double>(METRICS_TICKS_PER_SECOND);
	}

	// A thread that uses processor time only in the bursts the test asks for and otherwise sleeps,
	// so that its processor time stands still between them: the test knows to the cycle what the
	// metrics measure of it.
	class SleepingThread
	{
	public:
		SleepingThread()
		{
			m_thread = std::thread([this] { Loop(); });
			m_handle = Run([] {});
		}

		~SleepingThread()
		{
			{
				std::unique_lock lock(m_mutex);
				m_quit = true;
			}
			m_cv.notify_all();
			m_thread.join();
		}

		// Another handle of the thread.
		Threading::ThreadHandle Handle() { return Run([] {}); }

		// Uses `cycles` of processor time at least, and is asleep again when this returns.
		void Burn(uint64_t cycles)
		{
			Run([cycles] {
				const Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
				const uint64_t start = self.GetCPUTime();
				while (self.GetCPUTime() - start < cycles)
				{
				}
			});
		}

		// The thread's processor time (it sleeps: the value holds until the next burst).
		uint64_t CPUTime() const { return m_handle.GetCPUTime(); }

	private:
		// Runs `task` on the thread and waits until the thread sleeps again; a handle made there.
		Threading::ThreadHandle Run(std::function<void()> task)
		{
			std::unique_lock lock(m_mutex);
			m_task = std::move(task);
			m_cv.notify_all();
			m_cv.wait(lock, [this] { return !m_task && m_waiting; });
			Threading::ThreadHandle handle = std::move(m_made);
			lock.unlock();
			WaitUntilAsleep();
			return handle;
		}

		void Loop()
		{
			m_tid = gettid();
			std::unique_lock lock(m_mutex);
			for (;;)
			{
				m_waiting = true;
				m_cv.notify_all();
				m_cv.wait(lock, [this] { return m_quit || m_task; });
				m_waiting = false;
				if (m_quit)
					return;
				m_task();
				m_made = Threading::ThreadHandle::GetForCallingThread();
				m_task = nullptr;
			}
		}

		// The thread is in its wait (it said so under the mutex) once the system shows it sleeping.
		void WaitUntilAsleep() const
		{
			const std::string path = "/proc/self/task/" + std::to_string(m_tid) + "/stat";
			for (;;)
			{
				std::ifstream stat(path);
				std::string line;
				std::getline(stat, line);
				// "tid (name) state ...": the state follows the name's closing bracket.
				const size_t bracket = line.rfind(')');
				if (bracket != std::string::npos && bracket + 2 < line.size() && line[bracket + 2] == 'S')
					return;
				std::this_thread::yield();
			}
		}

		std::mutex m_mutex;
		std::condition_variable m_cv;
		std::function<void()> m_task;
		Threading::ThreadHandle m_made;
		Threading::ThreadHandle m_handle;
		bool m_waiting = false;
		bool m_quit = false;
		pid_t m_tid = 0;
		std::thread m_thread;
	};

	class PerformanceMetricsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ManualClock::Set(Timer::ConvertSecondsToValue(1000.0));
			EmuConfig.Gamefixes.BlitInternalFPSHack = false;
			TestHost::Reset();
			PerformanceMetrics::SetCPUThread(Threading::ThreadHandle());
			PerformanceMetrics::SetGSSWThreadCount(0);
			PerformanceMetrics::Clear();
		}

		void TearDown() override
		{
			PerformanceMetrics::SetCPUThread(Threading::ThreadHandle());
			PerformanceMetrics::SetGSSWThreadCount(0);
			ManualClock::Release();
			PerformanceMetrics::Clear();
			EmuConfig.Gamefixes.BlitInternalFPSHack = false;
		}

		// One vsync `ticks` after the previous one.
		static void Vsync(bool registers, bool blit, bool skipped, uint64_t ticks = METRICS_FRAME_TICKS)
		{
			ManualClock::Advance(ticks);
			PerformanceMetrics::Update(registers, blit, skipped);
		}
	};
} // namespace

TEST_F(PerformanceMetricsTest, HalfSecondOfVsyncsGivesFrameRateAndTheGamesOwnRate)
{
	struct Case
	{
		int register_frames;
		int blit_frames;
		bool blit_hack;
		PerformanceMetrics::InternalFPSMethod method;
		float internal_fps;
	};
	using M = PerformanceMetrics::InternalFPSMethod;
	const Case cases[] = {
		{30, 0, false, M::GSPrivilegedRegister, 60.0f},
		{30, 15, true, M::DISPFBBlit, 30.0f}, // the hack prefers blits even when registers were written
		{15, 30, false, M::GSPrivilegedRegister, 30.0f},
		{0, 15, false, M::DISPFBBlit, 30.0f},
		{30, 0, true, M::None, 0.0f}, // the hack without blits counts nothing
		{0, 0, false, M::None, 0.0f},
	};
	for (const Case& c : cases)
	{
		EmuConfig.Gamefixes.BlitInternalFPSHack = c.blit_hack;
		PerformanceMetrics::Clear();
		for (int i = 0; i < 30; i++)
			Vsync(i < c.register_frames, i < c.blit_frames, false);

		SCOPED_TRACE(testing::Message() << c.register_frames << " " << c.blit_frames << " " << c.blit_hack);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 60.0f);
		EXPECT_EQ(PerformanceMetrics::GetInternalFPSMethod(), c.method);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetInternalFPS(), c.internal_fps);
		// The renderer's duplicate-frame test follows the counting method.
		EXPECT_EQ(GSRenderer::s_internal_fps_method, static_cast<int32_t>(c.method));
	}
	EXPECT_EQ(TestHost::GetMetricsUpdates(), static_cast<int>(std::size(cases)));

	const float rate = VMManager::GetFrameRate();
	if (rate > 0.0f)
	{
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetSpeed(), 60.0f / rate * 100.0f);
	}
}

TEST_F(PerformanceMetricsTest, VsyncsWithinHalfASecondOnlyAccumulate)
{
	for (int i = 0; i < 29; i++)
		Vsync(true, false, false);
	EXPECT_EQ(PerformanceMetrics::GetFPS(), 0.0f);
	EXPECT_EQ(PerformanceMetrics::GetAverageFrameTime(), 0.0f);
	EXPECT_EQ(TestHost::GetMetricsUpdates(), 0);

	// The 30th frame reaches half a second: all 30 are counted.
	Vsync(true, false, false);
	EXPECT_EQ(TestHost::GetMetricsUpdates(), 1);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 60.0f);

	// The next period at half the rate: nothing changes until its half second is full.
	for (int i = 0; i < 14; i++)
		Vsync(true, false, false, 2 * METRICS_FRAME_TICKS);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 60.0f);
	Vsync(true, false, false, 2 * METRICS_FRAME_TICKS);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 30.0f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetAverageFrameTime(), 2000.0f / 60.0f);
	EXPECT_EQ(TestHost::GetMetricsUpdates(), 2);
}

TEST_F(PerformanceMetricsTest, SkippedPresentsCountTowardsTheRateButNotTheFrameTimes)
{
	// Timed frames of 10, 20 and 30 ms; the skipped vsyncs between them are timed with the next
	// presented frame, whose stopwatch restarts only when a frame is timed.
	const uint64_t ms = METRICS_MS;
	Vsync(false, false, false, 10 * ms);
	Vsync(false, false, true, 5 * ms);
	Vsync(false, false, false, 15 * ms);
	Vsync(false, false, true, 10 * ms);
	Vsync(false, false, true, 10 * ms);
	Vsync(false, false, false, 10 * ms);
	EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 3u);
	const PerformanceMetrics::FrameTimeHistory& history = PerformanceMetrics::GetFrameTimeHistory();
	EXPECT_FLOAT_EQ(history[0], 10.0f);
	EXPECT_FLOAT_EQ(history[1], 20.0f);
	EXPECT_FLOAT_EQ(history[2], 30.0f);
	EXPECT_EQ(history[3], 0.0f);

	// 60 ms so far: a skipped vsync 440 ms later ends the period.
	Vsync(false, false, true, 440 * ms);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 7.0f / 0.5f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetMinimumFrameTime(), 10.0f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetAverageFrameTime(), 20.0f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetMaximumFrameTime(), 30.0f);
	EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 3u);
}

TEST_F(PerformanceMetricsTest, PeriodWithoutTimedFramesOrProcessorTimeGivesZeroNotNaN)
{
	// A measured thread that used no processor time in the period.
	SleepingThread cpu;
	PerformanceMetrics::SetCPUThread(cpu.Handle());
	for (int i = 0; i < 30; i++)
	{
		PerformanceMetrics::AddGPUFrame(1.0f, 10, 20);
		Vsync(true, true, true);
	}
	EXPECT_EQ(TestHost::GetMetricsUpdates(), 1);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 60.0f);
	const double figures[] = {
		PerformanceMetrics::GetMinimumFrameTime(),
		PerformanceMetrics::GetAverageFrameTime(),
		PerformanceMetrics::GetMaximumFrameTime(),
		PerformanceMetrics::GetGPUAverageTime(),
		PerformanceMetrics::GetAverageVertexShaderInvocations(),
		PerformanceMetrics::GetAveragePixelShaderInvocations(),
		PerformanceMetrics::GetCPUThreadUsage(),
		PerformanceMetrics::GetCPUThreadAverageTime(),
	};
	for (size_t i = 0; i < std::size(figures); i++)
		EXPECT_EQ(figures[i], 0.0) << "figure " << i;
	// The GS thread (this one) did work; without a processor clock its figures are 0 too.
	const double gs[] = {PerformanceMetrics::GetGSThreadUsage(), PerformanceMetrics::GetGSThreadAverageTime()};
	for (const double figure : gs)
	{
		EXPECT_TRUE(std::isfinite(figure));
		if (HostSys::GetProcessorClockHz() == 0)
		{
			EXPECT_EQ(figure, 0.0);
		}
	}
}

TEST_F(PerformanceMetricsTest, ThreadUsageAndTimePerFrame)
{
	// Processor time is counted in cycles of the host's processor clock; without one every thread
	// figure is 0.
	const uint64_t hz = HostSys::GetProcessorClockHz();
	SleepingThread worker;
	PerformanceMetrics::SetCPUThread(worker.Handle());
	PerformanceMetrics::SetGSSWThreadCount(2);
	PerformanceMetrics::SetGSSWThread(0, worker.Handle());
	PerformanceMetrics::SetGSSWThread(5, worker.Handle()); // past the count
	const uint64_t before = worker.CPUTime();
	PerformanceMetrics::Reset();

	// 50 ms of processor time in the middle of half a second of frames: about 10 % and 50 / 30 ms a
	// frame (the burst ends a little past its 50 ms).
	for (int i = 0; i < 30; i++)
	{
		if (i == 15)
			worker.Burn(hz / 20);
		Vsync(false, false, false);
	}
	const uint64_t used = worker.CPUTime() - before;
	const double seconds = FramesSeconds(30);
	const double clock = static_cast<double>(hz);
	const double usage = (hz != 0) ? static_cast<double>(used) * 100.0 / (clock * seconds) : 0.0;
	const double time = (hz != 0) ? static_cast<double>(used) * 1000.0 / (clock * 30.0) : 0.0;
	EXPECT_NEAR(PerformanceMetrics::GetCPUThreadUsage(), usage, 1e-9);
	EXPECT_NEAR(PerformanceMetrics::GetCPUThreadAverageTime(), time, 1e-9);
	if (hz != 0)
	{
		EXPECT_GT(usage, 9.9);
		// The caller of Update is the GS thread; its baseline was taken at its first vsync after the
		// reset, and it slept through the burst.
		EXPECT_GT(PerformanceMetrics::GetGSThreadUsage(), 0.0f);
		EXPECT_LT(PerformanceMetrics::GetGSThreadUsage(), static_cast<float>(usage));
	}
	EXPECT_EQ(PerformanceMetrics::GetVUThreadUsage(), 0.0f);
	EXPECT_EQ(PerformanceMetrics::GetCaptureThreadUsage(), 0.0f);

	ASSERT_EQ(PerformanceMetrics::GetGSSWThreadCount(), 2u);
	EXPECT_NEAR(PerformanceMetrics::GetGSSWThreadUsage(0), usage, 1e-9);
	EXPECT_NEAR(PerformanceMetrics::GetGSSWThreadAverageTime(0), time, 1e-9);
	EXPECT_EQ(PerformanceMetrics::GetGSSWThreadUsage(1), 0.0);
	EXPECT_EQ(PerformanceMetrics::GetGSSWThreadUsage(2), 0.0);

	// A new count releases the handles: nothing is measured until the workers hand theirs in.
	PerformanceMetrics::SetGSSWThreadCount(1);
	for (int i = 0; i < 30; i++)
	{
		if (i == 15)
			worker.Burn(hz / 1000);
		Vsync(false, false, false);
	}
	EXPECT_EQ(PerformanceMetrics::GetGSSWThreadUsage(0), 0.0);
	if (hz != 0)
	{
		EXPECT_GT(PerformanceMetrics::GetCPUThreadUsage(), 0.0);
	}

	// An empty handle stops the measurement.
	PerformanceMetrics::SetCPUThread(Threading::ThreadHandle());
	for (int i = 0; i < 30; i++)
	{
		if (i == 15)
			worker.Burn(hz / 1000);
		Vsync(false, false, false);
	}
	EXPECT_EQ(PerformanceMetrics::GetCPUThreadUsage(), 0.0);
}

TEST_F(PerformanceMetricsTest, GPUTimeAndPipelineStatisticsPerTimedFrame)
{
	for (int i = 0; i < 30; i++)
	{
		const bool skipped = (i % 3) == 2;
		if (!skipped)
			PerformanceMetrics::AddGPUFrame(2.0f, 100, 300);
		Vsync(false, false, skipped);
	}
	// 20 presented frames of 2 ms in half a second.
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetGPUAverageTime(), 2.0f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetGPUUsage(), 40.0f / (10.0f * 0.5f));
	EXPECT_DOUBLE_EQ(PerformanceMetrics::GetAverageVertexShaderInvocations(), 100.0);
	EXPECT_DOUBLE_EQ(PerformanceMetrics::GetAveragePixelShaderInvocations(), 300.0);

	// The sums start again with the next period.
	for (int i = 0; i < 30; i++)
		Vsync(false, false, false);
	EXPECT_EQ(PerformanceMetrics::GetGPUAverageTime(), 0.0f);
	EXPECT_EQ(PerformanceMetrics::GetGPUUsage(), 0.0f);
	EXPECT_EQ(PerformanceMetrics::GetAverageVertexShaderInvocations(), 0.0);
}

TEST_F(PerformanceMetricsTest, HistoryWrapsAndResetAndClearDropWhatCameBefore)
{
	for (uint32_t i = 0; i < PerformanceMetrics::NUM_FRAME_TIME_SAMPLES - 1; i++)
		Vsync(false, false, false, METRICS_MS);
	EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 149u);
	Vsync(false, false, false, 2 * METRICS_MS);
	EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 0u);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFrameTimeHistory()[149], 2.0f);
	Vsync(false, false, false, 3 * METRICS_MS);
	EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 1u);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFrameTimeHistory()[0], 3.0f);

	// A pause: Reset drops the frames counted so far and restarts the frame stopwatch, so the
	// paused time is no slow frame.
	for (int i = 0; i < 20; i++)
		Vsync(true, false, false);
	ManualClock::Advance(10 * METRICS_TICKS_PER_SECOND);
	PerformanceMetrics::Reset();
	const float fps_before = PerformanceMetrics::GetFPS();
	for (int i = 0; i < 29; i++)
		Vsync(true, false, false);
	EXPECT_EQ(PerformanceMetrics::GetFPS(), fps_before);
	Vsync(true, false, false);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 60.0f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetInternalFPS(), 60.0f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetMaximumFrameTime(), 1000.0f / 60.0f);

	PerformanceMetrics::Clear();
	EXPECT_EQ(PerformanceMetrics::GetFPS(), 0.0f);
	EXPECT_EQ(PerformanceMetrics::GetInternalFPS(), 0.0f);
	EXPECT_EQ(PerformanceMetrics::GetInternalFPSMethod(), PerformanceMetrics::InternalFPSMethod::None);
	EXPECT_EQ(PerformanceMetrics::GetMaximumFrameTime(), 0.0f);
	EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 0u);
	for (const float t : PerformanceMetrics::GetFrameTimeHistory())
		ASSERT_EQ(t, 0.0f);
}

TEST_F(PerformanceMetricsTest, GSThreadAndSoftwareRendererReachTheMetricsThroughTheVMHooks)
{
	VMManager::Internal::InstallLayerHooks();
	for (int i = 0; i < 30; i++)
	{
		ManualClock::Advance(METRICS_FRAME_TICKS);
		VMHooks::AddGPUFrame(4.0f, 0, 0);
		VMHooks::UpdatePerformanceMetrics(true, false, false);
	}
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 60.0f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetInternalFPS(), 60.0f);
	EXPECT_FLOAT_EQ(PerformanceMetrics::GetGPUAverageTime(), 4.0f);

	VMHooks::SetSoftwareRendererThreadCount(3);
	EXPECT_EQ(PerformanceMetrics::GetGSSWThreadCount(), 3u);
	SleepingThread worker;
	VMHooks::SetSoftwareRendererThread(2, worker.Handle());
	const uint64_t hz = HostSys::GetProcessorClockHz();
	for (int i = 0; i < 30; i++)
	{
		if (i == 15)
			worker.Burn(hz / 1000);
		Vsync(false, false, false);
	}
	if (hz != 0)
	{
		EXPECT_GT(PerformanceMetrics::GetGSSWThreadUsage(2), 0.0);
	}
	EXPECT_EQ(PerformanceMetrics::GetGSSWThreadUsage(0), 0.0);
	VMHooks::SetSoftwareRendererThreadCount(0);
	EXPECT_EQ(PerformanceMetrics::GetGSSWThreadCount(), 0u);
}

// The GS counts the frames a game draws into the buffer a read circuit shows, and the OSD's rate
// line shows them as the game's own rate once half a second of frames was presented; before that,
// and for frames whose draws go elsewhere, it has no rate to show.
TEST_F(PerformanceMetricsTest, DrawsIntoTheShownBufferGiveTheOSDItsFrameRate)
{
	VMManager::Internal::InstallLayerHooks();
	GSBackEndFactory::Install();
	KorvuConfig::GSOptions options;
	options.OsdShowFPS = true;
	options.OsdShowIndicators = false; // the block's lines alone
	GSPrivRegSet regs;
	std::memset(regs.bytes, 0, sizeof(regs.bytes));
	regs.Set64(GSPrivRegSet::PMODE_OFFSET, 1); // circuit 1 on, showing page 0 (DISPFB1 0)
	ASSERT_TRUE(GSopen(options, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
	// A window for the overlays to draw their text into (the null device has none).
	ImGuiManager::WindowResized(640, 448, 1.0f);
	ImGuiManager::NewFrame();

	// A sprite into frame page `fbp`.
	const auto sprite = [](uint64_t fbp) {
		const uint64_t scissor = 639ull << 16 | 447ull << 48;
		return TestGif::ADWrites({{0x4C, fbp | (10ull << 16)}, {0x40, scissor}, {0x00, 6},
			{0x05, 0}, {0x05, (64ull << 4) | (64ull << 20)}});
	};
	const auto frames = [](const std::vector<uint8_t>& draw, int count) {
		for (int i = 0; i < count; i++)
		{
			ManualClock::Advance(METRICS_FRAME_TICKS);
			GSgifTransfer(draw.data(), static_cast<uint32_t>(draw.size() / 16));
			GSvsync(1, false);
		}
	};
	const auto rate_line = []() {
		const std::string text =
			TestOverlays::PerformanceTextOfPass([]() { ImGuiOverlays::RenderOverlays(GSGetOptions()); });
		return text.substr(0, text.find('\n'));
	};

	// Drawn elsewhere: no rate.
	frames(sprite(100), 30);
	EXPECT_EQ(rate_line(), "FPS: N/A");
	frames(sprite(0), 30);
	EXPECT_EQ(rate_line(), "FPS: 60.00 [B]");
	GSclose();
}
