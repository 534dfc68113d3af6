// The GS ring under real concurrency: the CPU side posts from test threads while the GS thread
// executes; the GS thread is held inside a posted function wherever a test needs the ring full.

#include "GSStateTestRenderer.h"
#include "tests/support/GSCommandSeam.h"
#include "tests/support/TestHost.h"
#include "tests/TestLogCapture.h"
#include "../../TestTempDir.h"
#include "tests/TestLogCapture.h"

#include "common/Console.h"
#include "common/CrashHandler.h"
#include "common/Error.h"

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GIF/GifUnit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
	struct Seen
	{
		MTGS::RingCommandType type;
		uint32_t data0;
		uint32_t data1;
		uint32_t data2;
		std::vector<uint8_t> payload;
	};

	// Holds the GS thread inside a posted function until Release().
	class GSThreadGate
	{
	public:
		void Close()
		{
			MTGS::RunOnGSThread([this]() {
				m_entered.set_value();
				m_release.get_future().wait();
			});
			m_entered.get_future().wait();
		}
		void Release() { m_release.set_value(); }

	private:
		std::promise<void> m_entered;
		std::promise<void> m_release;
	};

	// Waits until the condition holds; false when it still does not after a minute, far more than
	// any of these waits takes, so that a fault fails the test instead of hanging it.
	[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!condition())
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			std::this_thread::yield();
		}
		return true;
	}

	class MTGSTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_options = EmuConfig.GS;
			EmuConfig.GS.Renderer = GSRendererType::Null;
			EmuConfig.GS.VsyncQueueSize = 2;
			// What the VM manager installs at start-up in the program: the back ends the GS opens
			// and the GIF paths' link to the GS thread.
			GSBackEndFactory::Install();
			GifGSThreadHooks gif;
			gif.wait_gs_weak = &MTGS::WaitGSWeak;
			gif.send_blank_packet = &MTGS::SendBlankGSPacket;
			GifSetGSThreadHooks(gif);
			ASSERT_TRUE(MTGS::StartThread());
			GSCommandSeam::SetObserver([this](const GSCommandSeam::Command& command) {
				std::unique_lock lock(m_mutex);
				m_seen.push_back({command.type, command.data0, command.data1, command.data2,
					std::vector<uint8_t>(command.payload.begin(), command.payload.end())});
			});
		}

		void TearDown() override
		{
			MTGS::WaitGS(false);
			GSCommandSeam::SetObserver(nullptr);
			MTGS::ShutdownThread();
			EXPECT_FALSE(MTGS::IsOpen());
			for (GifPath& path : gifUnit.gifPath)
				EXPECT_EQ(path.readAmount.load(), 0);
			EmuConfig.GS = m_saved_options;
			TestHost::SetWindow(WindowInfo());
			TestHost::TakeErrorMessages();
		}

		std::vector<Seen> TakeSeen()
		{
			MTGS::WaitGS(false);
			std::unique_lock lock(m_mutex);
			return std::exchange(m_seen, {});
		}

		// Copies `data` into PATH3's buffer and posts it as a live-stream packet; false when it did not fit.
		static bool PostLivePacket(const std::vector<uint8_t>& data, GSPacket* packet)
		{
			GifPath& path = gifUnit.gifPath[2];
			if (!path.CopyPacketData(data.data(), static_cast<uint32_t>(data.size())))
				return false;
			packet->offset = path.curOffset;
			packet->size = static_cast<uint32_t>(data.size());
			path.curOffset += packet->size;
			MTGS::SendLiveGSPacket(*packet);
			return true;
		}

		// Posts blank packets until the next entry written is `position`.
		static void AdvanceTo(uint32_t position)
		{
			while (MTGS::GetWritePosition() != position)
				MTGS::SendBlankGSPacket(0, 0);
		}

		KorvuConfig::GSOptions m_saved_options;
		std::mutex m_mutex;
		std::vector<Seen> m_seen;
	};

	TEST_F(MTGSTest, VsyncAtTheRingEndWrapsItsPayloadAndKeepsOrder)
	{
		for (uint32_t start : {MTGS::RING_SIZE - 2, MTGS::RING_SIZE - 1, MTGS::RING_SIZE - 9})
		{
			SCOPED_TRACE(start);
			AdvanceTo(start);
			TakeSeen();

			for (size_t i = 0; i < 240; i++)
				gsPrivRegs.bytes[i] = static_cast<uint8_t>(i * 7 + start);
			gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 0x551B4000 | (1u << 13));
			gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, 0x7F00);
			gsPrivRegs.Set64(GSPrivRegSet::SIGLBLID_OFFSET, 0x1122334455667788ull);
			MTGS::PostVsyncStart(true);
			EXPECT_EQ(MTGS::GetWritePosition(), (start + 18) & MTGS::RING_MASK);
			MTGS::SendBlankGSPacket(32, 1);

			const std::vector<Seen> seen = TakeSeen();
			ASSERT_EQ(seen.size(), 2u);
			ASSERT_EQ(seen[0].type, MTGS::RingCommandType::Vsync);
			EXPECT_EQ(seen[0].data0, 17u);
			ASSERT_EQ(seen[0].payload.size(), MTGS::VSYNC_PAYLOAD_SIZE);
			EXPECT_EQ(0, std::memcmp(seen[0].payload.data(), gsPrivRegs.bytes, 240));
			uint32_t csr, imr, written;
			uint64_t siglblid;
			std::memcpy(&csr, seen[0].payload.data() + 240, 4);
			std::memcpy(&imr, seen[0].payload.data() + 244, 4);
			std::memcpy(&siglblid, seen[0].payload.data() + 248, 8);
			std::memcpy(&written, seen[0].payload.data() + 256, 4);
			EXPECT_EQ(csr, 0x551B4000u | (1u << 13));
			EXPECT_EQ(imr, 0x7F00u);
			EXPECT_EQ(siglblid, 0x1122334455667788ull);
			EXPECT_EQ(written, 1u);
			EXPECT_EQ(seen[1].type, MTGS::RingCommandType::GSPacket);
			EXPECT_EQ(seen[1].data1, 32u);
			EXPECT_EQ(seen[1].data2, 1u);
			EXPECT_EQ(MTGS::GetPendingVsyncCount(), 0);
		}
	}

	TEST_F(MTGSTest, FullRingStallsTheWriterAndLosesNothing)
	{
		GSThreadGate gate;
		gate.Close();

		// One entry is held by the running function; one always stays free.
		constexpr uint32_t fits = MTGS::RING_SIZE - 2;
		constexpr uint32_t total = fits + 1000;
		std::atomic<uint32_t> posted{0};
		std::thread producer([&]() {
			for (uint32_t i = 0; i < total; i++)
			{
				MTGS::SendBlankGSPacket((i & 0xFFF) << 4, 2);
				posted.store(i + 1);
			}
		});

		// On a failure the test goes on: the gate's release and the join below end the producer.
		EXPECT_TRUE(WaitUntil([]() { return MTGS::IsWaitingForRingSpace(); })) << "the writer never waited for ring space";
		EXPECT_EQ(posted.load(), fits);
		gate.Release();
		producer.join();

		const std::vector<Seen> seen = TakeSeen();
		ASSERT_EQ(seen.size(), total + 1);
		EXPECT_EQ(seen[0].type, MTGS::RingCommandType::AsyncCall);
		for (uint32_t i = 0; i < total; i++)
		{
			const Seen& s = seen[i + 1];
			if (s.type != MTGS::RingCommandType::GSPacket || s.data0 != 0xFFFFFFFFu || s.data1 != ((i & 0xFFF) << 4) ||
				s.data2 != 2)
			{
				FAIL() << "command " << i << " lost or out of order";
			}
		}
		EXPECT_FALSE(MTGS::IsWaitingForRingSpace());
	}

	TEST_F(MTGSTest, VsyncBeyondTheQueueLimitWaitsForTheGSThread)
	{
		GSThreadGate gate;
		gate.Close();

		std::atomic<int> posted{0};
		std::thread producer([&]() {
			for (int i = 0; i < 3; i++)
			{
				MTGS::PostVsyncStart(false);
				posted.store(i + 1);
			}
		});

		EXPECT_TRUE(WaitUntil([]() { return MTGS::IsWaitingForVsync(); })) << "the writer never waited for the vsync queue";
		EXPECT_EQ(posted.load(), 2);
		EXPECT_EQ(MTGS::GetPendingVsyncCount(), 3);
		gate.Release();
		producer.join();

		const std::vector<Seen> seen = TakeSeen();
		ASSERT_EQ(seen.size(), 4u);
		for (size_t i = 1; i < seen.size(); i++)
			EXPECT_EQ(seen[i].type, MTGS::RingCommandType::Vsync);
		EXPECT_EQ(MTGS::GetPendingVsyncCount(), 0);
	}

	TEST_F(MTGSTest, WakeTallyFollowsTheThresholds)
	{
		struct Step
		{
			const char* what;
			std::function<void()> post;
			int32_t tally; // after the step
		};
		const Step steps[] = {
			{"8191 quadwords stay queued", []() { MTGS::SendBlankGSPacket(8191 * 16, 0); }, 8192},
			{"a wait wakes", []() { MTGS::WaitGS(false); }, 0},
			{"two of 4095 stay queued", []() { MTGS::SendBlankGSPacket(4095 * 16, 0); MTGS::SendBlankGSPacket(4095 * 16, 0); }, 8192},
			{"one more entry wakes", []() { MTGS::SendBlankGSPacket(0, 0); }, 0},
			{"8192 quadwords wake", []() { MTGS::SendBlankGSPacket(8192 * 16, 0); }, 0},
			{"a soft reset counts one", []() { MTGS::ResetGS(false); }, 1},
			{"a vsync wakes", []() { MTGS::PostVsyncStart(false); }, 0},
			{"small packet", []() { MTGS::SendBlankGSPacket(16, 0); }, 2},
			{"a function wakes", []() { MTGS::RunOnGSThread([]() {}); }, 0},
			{"small packet again", []() { MTGS::SendBlankGSPacket(16, 0); }, 2},
			{"a hardware reset wakes", []() { MTGS::ResetGS(true); }, 0},
		};
		MTGS::WaitGS(false);
		for (const Step& step : steps)
		{
			step.post();
			EXPECT_EQ(MTGS::GetWakeTally(), step.tally) << step.what;
		}
	}

	TEST_F(MTGSTest, HardwareResetDiscardsQueuedCommandsOnTheGSThread)
	{
		GSThreadGate gate;
		gate.Close();

		std::atomic<int> calls{0};
		MTGS::SendBlankGSPacket(64, 0);
		MTGS::PostVsyncStart(false);
		MTGS::RunOnGSThread([&calls]() { calls++; });
		MTGS::SendBlankGSPacket(48, 2);
		MTGS::ResetGS(true);
		MTGS::RunOnGSThread([&calls]() { calls += 10; });
		gate.Release();

		const std::vector<Seen> seen = TakeSeen();
		ASSERT_EQ(seen.size(), 3u);
		EXPECT_EQ(seen[0].type, MTGS::RingCommandType::AsyncCall);
		EXPECT_EQ(seen[1].type, MTGS::RingCommandType::Reset);
		EXPECT_EQ(seen[1].data0, 1u);
		EXPECT_EQ(seen[2].type, MTGS::RingCommandType::AsyncCall);
		EXPECT_EQ(calls.load(), 10);
		EXPECT_EQ(MTGS::GetPendingVsyncCount(), 0);
		EXPECT_EQ(gifUnit.gifPath[0].readAmount.load(), 0);
		EXPECT_EQ(gifUnit.gifPath[2].readAmount.load(), 0);
	}

	TEST_F(MTGSTest, ClosedGSPostsNothingForFreezeAndFIFOReads)
	{
		MTGS::CloseGS();
		ASSERT_FALSE(MTGS::IsOpen());

		GSFreezeData fd = {0, nullptr};
		MTGS::FreezeData record = {&fd, 0};
		{
			TestLogCapture log;
			MTGS::Freeze(FreezeAction::Size, record);
			EXPECT_TRUE(log.Contains("GS thread is open")) << log.Text();
		}
		EXPECT_EQ(record.retval, -1);

		std::vector<uint8_t> fifo(64, 0xAA);
		EXPECT_FALSE(MTGS::InitAndReadFIFO(fifo.data(), 4));
		EXPECT_EQ(fifo, std::vector<uint8_t>(64, 0));

		// WaitGS returns at once while closed; reopening finds nothing queued.
		MTGS::WaitGS(true);
		ASSERT_TRUE(MTGS::StartThread());
		EXPECT_TRUE(TakeSeen().empty());
	}

	TEST_F(MTGSTest, FreezeRoundTripsTheGSState)
	{
		GSFreezeData fd = {0, nullptr};
		MTGS::FreezeData record = {&fd, -1};
		MTGS::Freeze(FreezeAction::Size, record);
		ASSERT_EQ(record.retval, 0);
		ASSERT_GT(fd.size, 0);

		std::vector<uint8_t> state(static_cast<size_t>(fd.size));
		fd.data = state.data();
		record.retval = -1;
		MTGS::Freeze(FreezeAction::Save, record);
		EXPECT_EQ(record.retval, 0);
		record.retval = -1;
		MTGS::Freeze(FreezeAction::Load, record);
		EXPECT_EQ(record.retval, 0);

		std::vector<uint8_t> fifo(32, 0xAA);
		EXPECT_TRUE(MTGS::InitAndReadFIFO(fifo.data(), 2));
	}

	TEST_F(MTGSTest, DeviceThatCannotOpenLeavesTheThreadClosedAndReportsWhy)
	{
		MTGS::CloseGS();
		TestHost::TakeErrorMessages();
		TestHost::SetWindow(std::nullopt);
		EXPECT_FALSE(MTGS::StartThread());
		EXPECT_FALSE(MTGS::IsOpen());
		const std::vector<std::string> reports = TestHost::TakeErrorMessages();
		ASSERT_FALSE(reports.empty());
		EXPECT_EQ(reports.back(),
			"Failed to create render device. This may be due to your GPU not supporting the chosen renderer (Null), "
			"or because your graphics drivers need to be updated.\n"
			"The error was: Failed to acquire render window. The log may have more information.");

		// A caller that takes the reason gets it, and nothing is reported or logged as an error.
		{
			TestLogCapture log;
			Error error;
			EXPECT_FALSE(MTGS::StartThread(&error));
			EXPECT_FALSE(MTGS::IsOpen());
			EXPECT_EQ(error.GetDescription(),
				"Failed to create render device. This may be due to your GPU not supporting the chosen renderer "
				"(Null), or because your graphics drivers need to be updated. The error was: Failed to acquire "
				"render window. The log may have more information.");
			EXPECT_TRUE(TestHost::TakeErrorMessages().empty());
			EXPECT_FALSE(log.Contains("GS failed to open.")) << log.Text();
		}

		// The thread stays alive and opens once the device can.
		TestHost::SetWindow(WindowInfo());
		EXPECT_TRUE(MTGS::StartThread());
		EXPECT_EQ(GSGetRendererType(), GSRendererType::Null);
		EXPECT_TRUE(GSIsHardwareRenderer());
	}

	// Before a boot the GS thread may start early to find the preferred device (the types that draw
	// through it) or to open the OpenGL driver's display, never opening the GS by itself. A thread started that way ends
	// cleanly without ever opening, and opens as usual when asked.
	TEST_F(MTGSTest, PreparedThreadWaitsClosedForTheOpen)
	{
		MTGS::ShutdownThread();
		const struct
		{
			GSRendererType type;
			bool starts;
		} cases[] = {
			{GSRendererType::Null, true},
			{GSRendererType::SW, true},
			{GSRendererType::Auto, true},
			{GSRendererType::VK, false},
			{GSRendererType::OGL, true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.type));
			EmuConfig.GS.Renderer = c.type;
			MTGS::PrepareDevice();
			EXPECT_EQ(static_cast<bool>(MTGS::GetThreadHandle()), c.starts);
			EXPECT_FALSE(MTGS::IsOpen());
			MTGS::ShutdownThread();
			EXPECT_FALSE(static_cast<bool>(MTGS::GetThreadHandle()));
		}

		EmuConfig.GS.Renderer = GSRendererType::Null;
		MTGS::PrepareDevice();
		ASSERT_TRUE(MTGS::StartThread());
		EXPECT_EQ(GSGetRendererType(), GSRendererType::Null);
		// Once open, preparing again changes nothing.
		MTGS::PrepareDevice();
		EXPECT_TRUE(MTGS::IsOpen());
	}

	// A function the CPU thread runs itself while the GS is closed waits for the work queued on the
	// GS thread that is under way (the preparation of the next device fills the UI layer, which
	// such a function may touch too), and the work queued after it waits for the function.
	TEST_F(MTGSTest, ClosedGSRunsACallersFunctionBetweenQueuedWorkNeverDuringIt)
	{
		MTGS::CloseGS();
		ASSERT_FALSE(MTGS::IsOpen());
		std::mutex mutex;
		std::vector<std::string> order;
		const auto note = [&](const char* what) {
			std::lock_guard lock(mutex);
			order.push_back(what);
		};
		std::promise<void> started;
		std::future<void> work_started = started.get_future();
		MTGS::QueueOnGSThread([&]() {
			note("work starts");
			started.set_value();
			// Long enough for a function that did not wait to run meanwhile on any machine; the
			// outcome does not depend on it.
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			note("work ends");
		});
		work_started.wait();
		MTGS::RunOnGSThread([&]() { note("function"); });
		std::promise<void> after;
		std::future<void> after_done = after.get_future();
		MTGS::QueueOnGSThread([&]() {
			note("later work");
			after.set_value();
		});
		after_done.wait();
		EXPECT_EQ(order, (std::vector<std::string>{"work starts", "work ends", "function", "later work"}));
	}

	// A full reopen that can open no device, neither for the new options nor for the old ones (the
	// host has lost its window), is not something to play on from: the user is told what failed and
	// why, and the VM is asked to stop. The process and the GS thread go on without a renderer until
	// the GS is closed, and what the CPU thread still posts meanwhile does nothing.
	TEST_F(MTGSTest, FailedReopenReportsWhyAndStopsTheVM)
	{
		TestHost::TakeErrorMessages();
		const int shutdown_requests = TestHost::GetShutdownRequests();
		TestHost::SetWindow(std::nullopt);
		EmuConfig.GS.Adapter = "Other";
		MTGS::ApplySettings();
		MTGS::WaitGS(false);

		const std::vector<std::string> reports = TestHost::TakeErrorMessages();
		ASSERT_FALSE(reports.empty());
		EXPECT_EQ(reports.back(), "Failed to do full GS reopen. Failed to reopen GS on old config: Failed to acquire "
								  "render window. The log may have more information.");
		EXPECT_EQ(TestHost::GetShutdownRequests() - shutdown_requests, 1);
		EXPECT_TRUE(MTGS::IsOpen());

		bool renderer = true;
		bool device = true;
		MTGS::RunOnGSThread([&]() {
			renderer = GSGetRenderer() != nullptr;
			device = g_render_device != nullptr;
		});
		MTGS::WaitGS(false);
		EXPECT_FALSE(renderer);
		EXPECT_FALSE(device);

		GIFPacketBuilder b;
		b.ADList({{GIF_A_D_REG_PRIM, 0x1D}});
		MTGS::RunOnGSThread([&b]() {
			GSgifTransfer(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
		});
		MTGS::PostVsyncStart(true);
		std::vector<uint8_t> fifo(32, 0xAA);
		EXPECT_TRUE(MTGS::InitAndReadFIFO(fifo.data(), 2));
		EXPECT_EQ(fifo, std::vector<uint8_t>(32, 0));

		// Stopping the VM closes the GS; the next start opens it again once a window is there.
		MTGS::CloseGS();
		EXPECT_FALSE(MTGS::IsOpen());
		TestHost::SetWindow(WindowInfo());
		EXPECT_TRUE(MTGS::StartThread());
	}

	// "Unsynchronized" downloads on a hardware renderer read local memory at once on the calling
	// thread, through the transfer registers the EE side last wrote, and post nothing to the ring.
	TEST_F(MTGSTest, UnsynchronisedDownloadReadsLocalMemoryWithoutTheRing)
	{
		std::vector<uint32_t> pixels(8);
		for (uint32_t i = 0; i < pixels.size(); i++)
			pixels[i] = 0x11223300u + i * 0x01010101u;
		GIFPacketBuilder b;
		b.ADList({{GIF_A_D_REG_BITBLTBUF, 1ull << 48}, {GIF_A_D_REG_TRXPOS, 0}, {GIF_A_D_REG_TRXREG, (2ull << 32) | 4},
			{GIF_A_D_REG_TRXDIR, 0}});
		b.Tag(2, GIF_FLG_IMAGE, {}, false, 0, true);
		for (uint32_t i = 0; i < pixels.size(); i += 4)
		{
			b.Raw(pixels[i] | static_cast<uint64_t>(pixels[i + 1]) << 32,
				pixels[i + 2] | static_cast<uint64_t>(pixels[i + 3]) << 32);
		}
		MTGS::RunOnGSThread([&b]() {
			GSgifTransfer(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
		});
		TakeSeen();

		// The source rectangle as the EE side recorded it: SBP 0, SBW 1, 4 x 2 at (0, 0).
		const GifTransferMirror& transfer = GifGetTransferMirror();
		const uint64_t saved[3] = {*transfer.BITBLTBUF, *transfer.TRXPOS, *transfer.TRXREG};
		*transfer.BITBLTBUF = 1ull << 16;
		*transfer.TRXPOS = 0;
		*transfer.TRXREG = (2ull << 32) | 4;
		EmuConfig.GS.HWDownloadMode = 3;
		std::vector<uint32_t> read(8, 0xAAAAAAAAu);
		EXPECT_TRUE(MTGS::InitAndReadFIFO(reinterpret_cast<uint8_t*>(read.data()), 2));
		EXPECT_EQ(read, pixels);
		EXPECT_TRUE(TakeSeen().empty());

		// Disabled downloads hand back zeros, also without the ring; the other modes go through it.
		EmuConfig.GS.HWDownloadMode = 4;
		EXPECT_TRUE(MTGS::InitAndReadFIFO(reinterpret_cast<uint8_t*>(read.data()), 2));
		EXPECT_EQ(read, std::vector<uint32_t>(8, 0));
		EXPECT_TRUE(TakeSeen().empty());
		EmuConfig.GS.HWDownloadMode = 0;
		EXPECT_TRUE(MTGS::InitAndReadFIFO(reinterpret_cast<uint8_t*>(read.data()), 2));
		const std::vector<Seen> seen = TakeSeen();
		ASSERT_EQ(seen.size(), 1u);
		EXPECT_EQ(seen[0].type, MTGS::RingCommandType::InitAndReadFIFO);
		*transfer.BITBLTBUF = saved[0];
		*transfer.TRXPOS = saved[1];
		*transfer.TRXREG = saved[2];
	}

	// The refresh rate of the device's window, as the VM manager's pacing asks for it: known only
	// while a device exists and its window reports a rate.
	TEST_F(MTGSTest, HostRefreshRateIsTheDeviceWindowsWhenKnown)
	{
		EXPECT_FALSE(GSGetHostRefreshRate().has_value());

		MTGS::CloseGS();
		WindowInfo wi;
		wi.surface_refresh_rate = 59.94f;
		TestHost::SetWindow(wi);
		ASSERT_TRUE(MTGS::StartThread());
		EXPECT_EQ(GSGetHostRefreshRate(), std::optional<float>(59.94f));

		// A window that changes its rate is seen after the GS takes the window again.
		wi.surface_refresh_rate = 120.0f;
		TestHost::SetWindow(wi);
		MTGS::UpdateDisplayWindow();
		MTGS::WaitGS(false);
		EXPECT_EQ(GSGetHostRefreshRate(), std::optional<float>(120.0f));

		MTGS::CloseGS();
		EXPECT_FALSE(GSGetHostRefreshRate().has_value());
		ASSERT_TRUE(MTGS::StartThread());
	}

	TEST_F(MTGSTest, NullRendererReportsItsStatisticsLine)
	{
		std::string stats;
		MTGS::RunOnGSThread([&stats]() { GSgetStats(stats); });
		MTGS::WaitGS(false);
		// No GPU driver is visible here: the null renderer opens the headless device.
		EXPECT_EQ(stats, "None Null");
	}

	TEST_F(MTGSTest, SettingsChangesReopenOnlyWhatTheyMust)
	{
		struct Case
		{
			const char* what;
			void (*change)(KorvuConfig::GSOptions& options);
			bool new_device;
			bool new_renderer;
		};
		const Case cases[] = {
			{"OsdScale", [](KorvuConfig::GSOptions& o) { o.OsdScale += 10.0f; }, false, false},
			{"MaxAnisotropy", [](KorvuConfig::GSOptions& o) { o.MaxAnisotropy = 8; }, false, false},
			{"extrathreads", [](KorvuConfig::GSOptions& o) { o.extrathreads += 1; }, false, true},
			{"Adapter", [](KorvuConfig::GSOptions& o) { o.Adapter = "Other"; }, true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// A PRIM written before the change must survive a renderer rebuilt underneath it.
			MTGS::RunOnGSThread([]() {
				GIFPacketBuilder b;
				b.ADList({{GIF_A_D_REG_PRIM, 0x1D}});
				GSGetRenderer()->Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()),
					static_cast<uint32_t>(b.Size()));
			});
			const void* device = nullptr;
			const void* renderer = nullptr;
			uint64_t old_prim = 0;
			MTGS::RunOnGSThread([&]() {
				device = g_render_device;
				renderer = GSGetRenderer();
				old_prim = GSGetRenderer()->m_env.PRIM.U64;
			});
			MTGS::WaitGS(false);

			c.change(EmuConfig.GS);
			MTGS::ApplySettings();
			uint64_t prim = 0;
			const void* new_device = nullptr;
			const void* new_renderer = nullptr;
			MTGS::RunOnGSThread([&]() {
				new_device = g_render_device;
				new_renderer = GSGetRenderer();
				prim = GSGetRenderer()->m_env.PRIM.U64;
			});
			MTGS::WaitGS(false);
			// A rebuilt object may land at the same address; a kept one must.
			if (!c.new_device)
			{
				EXPECT_EQ(new_device, device);
			}
			if (!c.new_renderer)
			{
				EXPECT_EQ(new_renderer, renderer);
			}
			EXPECT_NE(new_device, nullptr);
			EXPECT_NE(new_renderer, nullptr);
			EXPECT_NE(old_prim, 0u);
			EXPECT_EQ(prim, old_prim);
		}
	}

	// The device and the presenter read the GS thread's copy of the options, which changes only
	// when the settings are applied, never the configuration the CPU thread edits.
	TEST_F(MTGSTest, DeviceFollowsTheGSThreadOptionsOnly)
	{
		struct Seen
		{
			bool device_has_gs_options = false;
			int cas_sharpness = 0;
			std::string adapter;
			AspectRatioType aspect = AspectRatioType::Stretch;
		};
		auto look = [] {
			Seen seen;
			MTGS::RunOnGSThread([&seen]() {
				seen.device_has_gs_options = g_render_device && &g_render_device->GetOptions() == &GSGetOptions();
				if (g_render_device)
				{
					seen.cas_sharpness = g_render_device->GetOptions().CASSharpness;
					seen.adapter = g_render_device->GetOptions().Adapter;
				}
				seen.aspect = GSGetActiveAspectRatio();
			});
			MTGS::WaitGS(false);
			return seen;
		};
		const int opened_sharpness = EmuConfig.GS.CASSharpness;
		const AspectRatioType opened_aspect = EmuConfig.ActiveAspectRatio;
		const AspectRatioType other_aspect =
			(opened_aspect == AspectRatioType::R16_9) ? AspectRatioType::R4_3 : AspectRatioType::R16_9;

		Seen seen = look();
		EXPECT_TRUE(seen.device_has_gs_options);
		EXPECT_EQ(seen.cas_sharpness, opened_sharpness);

		// Edited on the CPU thread, not applied: the GS thread does not see it.
		EmuConfig.GS.CASSharpness = opened_sharpness + 7;
		EmuConfig.ActiveAspectRatio = other_aspect;
		seen = look();
		EXPECT_EQ(seen.cas_sharpness, opened_sharpness);
		EXPECT_EQ(seen.aspect, opened_aspect);

		// Applied: the same device sees the new values.
		MTGS::ApplySettings();
		seen = look();
		EXPECT_TRUE(seen.device_has_gs_options);
		EXPECT_EQ(seen.cas_sharpness, opened_sharpness + 7);
		EXPECT_EQ(seen.aspect, other_aspect);

		// A device made by a full reopen is handed them too.
		EmuConfig.GS.Adapter = "Other";
		MTGS::ApplySettings();
		seen = look();
		EXPECT_TRUE(seen.device_has_gs_options);
		EXPECT_EQ(seen.adapter, "Other");
		EmuConfig.ActiveAspectRatio = opened_aspect;
	}

	TEST_F(MTGSTest, RendererSwitchKeepsTheDeinterlaceModeAndTheKind)
	{
		EXPECT_EQ(GSGetRendererType(), GSRendererType::Null);
		MTGS::SetSoftwareRendering(true, 4, false);
		MTGS::WaitGS(false);
		EXPECT_EQ(GSGetRendererType(), GSRendererType::SW);
		EXPECT_FALSE(GSIsHardwareRenderer());

		// Asking again only stores the deinterlace mode.
		MTGS::SetSoftwareRendering(true, 6, false);
		uint8_t mode = 0;
		MTGS::RunOnGSThread([&mode]() { mode = GSGetOptions().deinterlace_mode; });
		MTGS::WaitGS(false);
		EXPECT_EQ(mode, 6);
		EXPECT_EQ(GSGetRendererType(), GSRendererType::SW);

		// Back to the configured renderer.
		MTGS::ToggleSoftwareRendering();
		MTGS::WaitGS(false);
		EXPECT_EQ(GSGetRendererType(), GSRendererType::Null);
	}
} // namespace

namespace
{
	// Live-stream packets lie in PATH3's buffer: the bytes stay counted in PATH3's read amount until
	// the GS thread has transferred them (or dropped them on a hardware reset), so the path cannot
	// reuse the buffer under them.
	TEST_F(MTGSTest, LivePacketsHoldPath3sBytesUntilTheGSThreadIsDone)
	{
		GifPath& path = gifUnit.gifPath[2];
		std::vector<uint8_t> data(64);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<uint8_t>(i * 3);

		for (const bool reset_first : {false, true})
		{
			SCOPED_TRACE(reset_first ? "dropped by a hardware reset" : "transferred");
			GSThreadGate gate;
			gate.Close();
			GSPacket packet;
			ASSERT_TRUE(PostLivePacket(data, &packet));
			EXPECT_EQ(path.readAmount.load(), 64);
			if (reset_first)
				MTGS::ResetGS(true);
			gate.Release();

			const std::vector<Seen> seen = TakeSeen();
			EXPECT_EQ(path.readAmount.load(), 0);
			std::vector<Seen> live;
			for (const Seen& s : seen)
			{
				if (s.type == MTGS::RingCommandType::LiveGSPacket)
					live.push_back(s);
			}
			if (reset_first)
			{
				EXPECT_TRUE(live.empty());
			}
			else
			{
				ASSERT_EQ(live.size(), 1u);
				EXPECT_EQ(live[0].data0, packet.offset);
				EXPECT_EQ(live[0].data1, 64u);
				EXPECT_EQ(live[0].data2, 2u);
				EXPECT_EQ(live[0].payload, data);
			}
		}
	}

	// Each packet command the GS thread takes is noted for a crash report: its type, its place in its
	// path's buffer (none for a packet without data) and that buffer.
	TEST_F(MTGSTest, PacketCommandsAreNotedForACrashReport)
	{
		auto expect_note = [](uint32_t command, uint32_t offset, uint32_t size, uint32_t path) {
			EXPECT_EQ(GSCrashNotes::s_command.load(), command);
			EXPECT_EQ(GSCrashNotes::s_offset.load(), offset);
			EXPECT_EQ(GSCrashNotes::s_size.load(), size);
			EXPECT_EQ(GSCrashNotes::s_path.load(), path);
			EXPECT_EQ(GSCrashNotes::s_buffer.load(), gifUnit.gifPath[path].GetBuffer());
			EXPECT_EQ(GSCrashNotes::s_buffer_size.load(), GifPath::BUFFER_SIZE);
		};

		MTGS::SendBlankGSPacket(48, 1);
		MTGS::WaitGS(false);
		expect_note(7, 0xFFFFFFFFu, 48, 1);

		std::vector<uint8_t> data(32);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<uint8_t>(i * 5);
		GSPacket packet;
		ASSERT_TRUE(PostLivePacket(data, &packet));
		MTGS::WaitGS(false);
		expect_note(11, packet.offset, 32, 2);
	}
} // namespace

namespace
{
	// Work from threads other than the CPU thread: one locked queue, drained by the GS thread.
	class MTGSQueueTest : public MTGSTest
	{
	protected:
		static constexpr int PRODUCERS = 4;
		static constexpr int ITEMS = 300;

		struct Ran
		{
			int producer;
			int item;
			std::thread::id thread;
			bool renderer; // a renderer existed: the GS was open
		};

		// Each producer thread queues ITEMS numbered pieces of work; returns once all have queued.
		void QueueFromProducers()
		{
			std::vector<std::thread> producers;
			for (int p = 0; p < PRODUCERS; p++)
			{
				producers.emplace_back([this, p]() {
					for (int i = 0; i < ITEMS; i++)
					{
						MTGS::QueueOnGSThread([this, p, i]() {
							std::unique_lock lock(m_ran_mutex);
							m_ran.push_back({p, i, std::this_thread::get_id(), GSGetRenderer() != nullptr});
						});
					}
				});
			}
			for (std::thread& t : producers)
				t.join();
		}

		std::thread::id GSThreadId()
		{
			std::thread::id id;
			MTGS::RunOnGSThread([&id]() { id = std::this_thread::get_id(); });
			MTGS::WaitGS(false);
			return id;
		}

		// Every piece ran once, and each producer's pieces in the order it queued them.
		void ExpectAllRanInOrder(const std::vector<Ran>& ran)
		{
			ASSERT_EQ(ran.size(), static_cast<size_t>(PRODUCERS * ITEMS));
			int next[PRODUCERS] = {};
			for (const Ran& r : ran)
			{
				if (r.item != next[r.producer])
				{
					ADD_FAILURE() << "producer " << r.producer << ": item " << r.item << " ran where " << next[r.producer]
								  << " was due";
					return;
				}
				next[r.producer]++;
			}
		}

		std::vector<Ran> TakeRan()
		{
			std::unique_lock lock(m_ran_mutex);
			return std::exchange(m_ran, {});
		}

		std::mutex m_ran_mutex;
		std::vector<Ran> m_ran;
	};

	TEST_F(MTGSQueueTest, WorkOfSeveralThreadsRunsOnTheGSThreadInEachThreadsOrder)
	{
		const std::thread::id gs_thread = GSThreadId();
		TakeSeen();

		// The CPU thread keeps the ring busy meanwhile.
		std::atomic<bool> producing{true};
		std::thread queuing([&]() {
			QueueFromProducers();
			producing.store(false);
		});
		uint32_t packets = 0;
		while (producing.load())
		{
			MTGS::SendBlankGSPacket(16, 2);
			packets++;
		}
		queuing.join();
		MTGS::WaitGS(false);

		const std::vector<Ran> ran = TakeRan();
		ExpectAllRanInOrder(ran);
		for (const Ran& r : ran)
		{
			ASSERT_EQ(r.thread, gs_thread);
			ASSERT_TRUE(r.renderer);
		}
		// The queue is no ring command: the ring carried the CPU thread's packets only.
		const std::vector<Seen> seen = TakeSeen();
		EXPECT_EQ(seen.size(), packets);
		for (const Seen& s : seen)
			ASSERT_EQ(s.type, MTGS::RingCommandType::GSPacket);
	}

	TEST_F(MTGSQueueTest, NothingQueuedIsLostWhenTheGSClosesOrTheThreadEnds)
	{
		// Queued while the GS thread is busy, then the GS closes: the work runs before it closes.
		GSThreadGate gate;
		gate.Close();
		QueueFromProducers();
		gate.Release();
		MTGS::CloseGS();
		std::vector<Ran> ran = TakeRan();
		ExpectAllRanInOrder(ran);
		for (const Ran& r : ran)
			ASSERT_TRUE(r.renderer);

		// Queued while the GS is closed, then the thread ends: the work runs, with no renderer.
		QueueFromProducers();
		MTGS::ShutdownThread();
		ran = TakeRan();
		ExpectAllRanInOrder(ran);
		for (const Ran& r : ran)
			ASSERT_FALSE(r.renderer);
	}

	// Points a standard descriptor elsewhere for the life of the object.
	class FdRedirect
	{
	public:
		FdRedirect(int fd, int target)
			: m_fd(fd)
			, m_saved(dup(fd))
		{
			dup2(target, fd);
		}
		~FdRedirect()
		{
			dup2(m_saved, m_fd);
			close(m_saved);
		}

	private:
		int m_fd;
		int m_saved;
	};

	TEST_F(MTGSQueueTest, RunOnGSThreadFromAnotherThreadIsRefusedAndTheWorkQueued)
	{
		const std::thread::id gs_thread = GSThreadId();
		TakeSeen();
		EXPECT_TRUE(MTGS::IsCPUThread());

		TestTempDir dir("mtgs");
		const std::string log = dir.File("log.txt");
		const bool timestamps = Console::AreTimestampsEnabled();
		Console::SetTimestampsEnabled(false);
		ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log));
		const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
		ASSERT_GE(null_fd, 0);

		bool other_is_cpu_thread = true;
		std::promise<std::thread::id> ran_on;
		{
			// No terminal answers the assertion: it is reported and the program goes on.
			FdRedirect in(STDIN_FILENO, null_fd);
			FdRedirect err(STDERR_FILENO, null_fd);
			std::thread other([&]() {
				other_is_cpu_thread = MTGS::IsCPUThread();
				MTGS::RunOnGSThread([&ran_on]() { ran_on.set_value(std::this_thread::get_id()); });
			});
			other.join();
		}
		close(null_fd);
		EXPECT_EQ(ran_on.get_future().get(), gs_thread);
		Console::SetFileOutputLevel(Console::LogLevel::None, "");
		Console::SetTimestampsEnabled(timestamps);

		EXPECT_FALSE(other_is_cpu_thread);
		MTGS::WaitGS(false);
		EXPECT_TRUE(TakeSeen().empty()) << "the other thread wrote to the ring";
		std::ifstream in(log);
		std::stringstream text;
		text << in.rdbuf();
		EXPECT_NE(text.str().find("assertion failed in function void MTGS::RunOnGSThread"), std::string::npos)
			<< text.str();
	}
} // namespace

namespace
{
	// The packet dump: with a size to watch for, the GS thread keeps its last 24 packets with data and
	// writes them to the logs folder, oldest first, the first time a packet of that size arrives.
	class MTGSPacketDumpTest : public MTGSTest
	{
	protected:
		static constexpr uint32_t DUMP_SIZE = 80;

		void SetUp() override
		{
			ASSERT_TRUE(m_logs.IsValid());
			m_saved_logs = EmuFolders::Logs;
			m_saved_environment = EmuConfig.GS.Environment;
			EmuFolders::Logs = m_logs.Path().string();
			EmuConfig.GS.Environment.DumpPacketSize = m_dump_size;
			MTGSTest::SetUp();
		}

		void TearDown() override
		{
			MTGSTest::TearDown();
			EmuConfig.GS.Environment = m_saved_environment;
			EmuFolders::Logs = m_saved_logs;
		}

		// Copies `data` into the path's buffer, posts it as a completed packet and waits until the
		// GS thread has taken it.
		static void PostPacket(uint32_t path, const std::vector<uint8_t>& data)
		{
			GifPath& gif = gifUnit.gifPath[path];
			ASSERT_TRUE(gif.CopyPacketData(data.data(), static_cast<uint32_t>(data.size())));
			GSPacket packet;
			packet.offset = gif.curOffset;
			packet.size = static_cast<uint32_t>(data.size());
			gif.curOffset += packet.size;
			MTGS::SendCompletedGSPacket(packet, path);
			MTGS::WaitGS(false);
		}

		static std::vector<uint8_t> PacketBytes(uint32_t number, uint32_t size)
		{
			std::vector<uint8_t> bytes(size);
			for (uint32_t i = 0; i < size; i++)
				bytes[i] = static_cast<uint8_t>(number * 37 + i);
			return bytes;
		}

		std::map<std::string, std::vector<uint8_t>> LogFiles() const
		{
			std::map<std::string, std::vector<uint8_t>> files;
			for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(m_logs.Path()))
			{
				std::ifstream in(entry.path(), std::ios::binary);
				files[entry.path().filename().string()] =
					std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
			}
			return files;
		}

		void RemoveLogFiles() const
		{
			for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(m_logs.Path()))
				std::filesystem::remove(entry.path());
		}

		std::optional<uint64_t> m_dump_size = DUMP_SIZE;
		TestTempDir m_logs{"mtgs_logs"};

	private:
		std::string m_saved_logs;
		KorvuConfig::GSOptions::EnvironmentOptions m_saved_environment;
	};

	class MTGSNoPacketDumpTest : public MTGSPacketDumpTest
	{
	public:
		MTGSNoPacketDumpTest() { m_dump_size.reset(); }
	};

	TEST_F(MTGSPacketDumpTest, TheLast24PacketsAreWrittenOnceOldestFirst)
	{
		// A packet without data is neither kept nor counted, whatever its size.
		MTGS::SendBlankGSPacket(DUMP_SIZE, 0);
		MTGS::WaitGS(false);
		EXPECT_TRUE(LogFiles().empty());

		// Packets 0-29 on every path, none of the watched size; packet 30 has it.
		std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
		for (uint32_t n = 0; n < 30; n++)
			packets.emplace_back(n % 3, PacketBytes(n, 16 * (1 + n % 3)));
		packets.emplace_back(1, PacketBytes(30, DUMP_SIZE));
		for (size_t n = 0; n < packets.size(); n++)
		{
			PostPacket(packets[n].first, packets[n].second);
			if (n + 1 < packets.size())
			{
				ASSERT_TRUE(LogFiles().empty()) << "after packet " << n;
			}
		}

		std::map<std::string, std::vector<uint8_t>> expected;
		for (uint32_t j = 0; j < 24; j++)
		{
			const auto& [path, bytes] = packets[7 + j];
			expected[fmt::format("gspacket_{:02}_path{}.bin", j, path + 1)] = bytes;
		}
		EXPECT_EQ(LogFiles(), expected);

		// Once per run: later packets of the size write nothing.
		RemoveLogFiles();
		PostPacket(0, PacketBytes(31, DUMP_SIZE));
		PostPacket(2, PacketBytes(32, DUMP_SIZE));
		EXPECT_TRUE(LogFiles().empty());
	}

	// With fewer packets than the history holds, the empty places are skipped and the others keep
	// their place in the numbering; a live-stream packet counts as PATH3's.
	TEST_F(MTGSPacketDumpTest, AShortHistoryKeepsItsPlacesAndCountsLivePackets)
	{
		PostPacket(0, PacketBytes(0, 16));
		PostPacket(2, PacketBytes(1, 32));
		PostPacket(1, PacketBytes(2, 48));
		GSPacket packet;
		ASSERT_TRUE(PostLivePacket(PacketBytes(3, DUMP_SIZE), &packet));
		MTGS::WaitGS(false);

		const std::map<std::string, std::vector<uint8_t>> expected = {
			{"gspacket_20_path1.bin", PacketBytes(0, 16)},
			{"gspacket_21_path3.bin", PacketBytes(1, 32)},
			{"gspacket_22_path2.bin", PacketBytes(2, 48)},
			{"gspacket_23_path3.bin", PacketBytes(3, DUMP_SIZE)},
		};
		EXPECT_EQ(LogFiles(), expected);
	}

	TEST_F(MTGSNoPacketDumpTest, WithoutTheVariableNothingIsWritten)
	{
		for (uint32_t n = 0; n < 30; n++)
			PostPacket(n % 3, PacketBytes(n, DUMP_SIZE));
		EXPECT_TRUE(LogFiles().empty());
	}
} // namespace
