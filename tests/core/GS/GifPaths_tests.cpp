// The GIF unit feeding the GS thread: packets taken through PATH2 and PATH3 leave the software
// renderer's local memory exactly as the same bytes replayed the dump replayer's way do, and PATH1
// packets queued by a thread standing for the VU1 thread reach the GS thread whole and in order.

#include "tests/support/GSCommandSeam.h"
#include "tests/support/TestHost.h"

#include "core/Config.h"
#include "core/GIF/GifDma.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GIF/GifUnit.h"
#include "core/R5900.h"
#include "tests/TestLogCapture.h"
#include "tests/support/TestEEBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
	using Bytes = std::vector<uint8_t>;

	Bytes Tag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg, uint64_t regs)
	{
		const uint64_t lo = (nloop & 0x7FFFull) | (eop ? 1ull << 15 : 0) | (static_cast<uint64_t>(flg) << 58) |
							(static_cast<uint64_t>(nreg & 0xF) << 60);
		Bytes b(16);
		std::memcpy(b.data(), &lo, 8);
		std::memcpy(b.data() + 8, &regs, 8);
		return b;
	}

	// One PACKED tag of A+D writes (register, value), EOP.
	Bytes ADPacket(std::initializer_list<std::pair<uint8_t, uint64_t>> writes)
	{
		Bytes b = Tag(static_cast<uint32_t>(writes.size()), true, 0, 1, 0xE);
		for (const auto& [reg, value] : writes)
		{
			uint8_t q[16] = {};
			std::memcpy(q, &value, 8);
			q[8] = reg;
			b.insert(b.end(), q, q + 16);
		}
		return b;
	}

	Bytes Cat(std::initializer_list<Bytes> parts)
	{
		Bytes out;
		for (const Bytes& p : parts)
			out.insert(out.end(), p.begin(), p.end());
		return out;
	}

	constexpr uint8_t PRIM = 0x00, RGBAQ = 0x01, XYZ2 = 0x05, XYOFFSET_1 = 0x18, PRMODECONT = 0x1A, SCISSOR_1 = 0x40,
					  TEST_1 = 0x47, FRAME_1 = 0x4C, ZBUF_1 = 0x4E, BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52,
					  TRXDIR = 0x53;
	constexpr uint32_t WIDTH = 32, HEIGHT = 16; // the area the tests look at, 32-bit pixels, FBW 1

	// A 16 x 16 image uploaded at (0, 0): the transfer registers, then the IMAGE tag and its pixels.
	Bytes UploadPacket(uint8_t seed)
	{
		Bytes regs = Tag(4, false, 0, 1, 0xE);
		for (const auto& [reg, value] : {std::pair<uint8_t, uint64_t>{BITBLTBUF, (1ull << 48)}, {TRXPOS, 0},
				 {TRXREG, (16ull << 32) | 16}, {TRXDIR, 0}})
		{
			uint8_t q[16] = {};
			std::memcpy(q, &value, 8);
			q[8] = reg;
			regs.insert(regs.end(), q, q + 16);
		}
		Bytes pixels(16 * 16 * 4);
		for (size_t i = 0; i < pixels.size(); i++)
			pixels[i] = static_cast<uint8_t>(seed + i * 7);
		return Cat({regs, Tag(static_cast<uint32_t>(pixels.size() / 16), true, 2, 0, 0), pixels});
	}

	// A flat sprite over (16, 0)-(32, 16) in the given colour.
	Bytes DrawPacket(uint32_t rgba)
	{
		return ADPacket({{FRAME_1, 1ull << 16}, {ZBUF_1, 1ull << 32}, {SCISSOR_1, (63ull << 16) | (63ull << 48)},
			{XYOFFSET_1, 0}, {TEST_1, (1ull << 16) | (1ull << 17)}, {PRMODECONT, 1}, {PRIM, 6}, {RGBAQ, rgba}, {XYZ2, (16u << 4)},
			{XYZ2, (32u << 4) | (static_cast<uint64_t>(16u << 4) << 16)}});
	}

	// What the dump replayer does with a recorded transfer: copy into the path, hand it on whole.
	void Replay(uint32_t path_index, const Bytes& bytes)
	{
		GifPath& path = gifUnit.gifPath[path_index];
		ASSERT_TRUE(path.CopyPacketData(bytes.data(), static_cast<uint32_t>(bytes.size())));
		GSPacket packet;
		packet.offset = path.curOffset;
		packet.size = static_cast<uint32_t>(bytes.size());
		path.curOffset += packet.size;
		MTGS::SendCompletedGSPacket(packet, path_index);
	}

	// The area's pixels, read back through the GS's download FIFO.
	Bytes ReadArea()
	{
		Replay(1, ADPacket({{BITBLTBUF, 1ull << 16}, {TRXPOS, 0}, {TRXREG, (static_cast<uint64_t>(HEIGHT) << 32) | WIDTH},
					  {TRXDIR, 1}}));
		Bytes pixels(WIDTH * HEIGHT * 4);
		EXPECT_TRUE(MTGS::InitAndReadFIFO(pixels.data(), static_cast<uint32_t>(pixels.size() / 16)));
		return pixels;
	}

	// The whole GS state (registers and all of local memory), as a save state holds it.
	Bytes SaveGS()
	{
		GSFreezeData fd = {0, nullptr};
		MTGS::FreezeData record = {&fd, -1};
		MTGS::Freeze(FreezeAction::Size, record);
		EXPECT_EQ(record.retval, 0);
		Bytes state(static_cast<size_t>(fd.size));
		fd.data = state.data();
		record.retval = -1;
		MTGS::Freeze(FreezeAction::Save, record);
		EXPECT_EQ(record.retval, 0);
		return state;
	}

	class GifPathsTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_options = EmuConfig.GS;
			m_saved_recompiler = EmuConfig.Cpu.Recompiler;
			m_saved_speedhacks = EmuConfig.Speedhacks;
			EmuConfig.GS.Renderer = GSRendererType::SW;
			EmuConfig.Speedhacks.vuThread = false;
			cpuReset();
			m_bus.Clear();
			// The GIF unit and its FIFO, which the EE's hooks reset with the register block.
			gifUnit.Reset(false);
			gifDmaReset();
			// What the VM manager installs at start-up.
			GSBackEndFactory::Install();
			GifGSThreadHooks gif;
			gif.wait_gs_weak = &MTGS::WaitGSWeak;
			gif.wait_gs = []() { MTGS::WaitGS(true); };
			gif.send_blank_packet = &MTGS::SendBlankGSPacket;
			gif.send_packet = &MTGS::SendCompletedGSPacket;
			gif.send_mtvu_packet = &MTGS::SendMTVUGSPacket;
			gif.priv_regs = gsPrivRegs.bytes;
			GifSetGSThreadHooks(gif);
			gifUnit.Reset();
			ASSERT_TRUE(MTGS::StartThread());
		}

		void TearDown() override
		{
			MTGS::WaitGS(false);
			GSCommandSeam::SetObserver(nullptr);
			MTGS::ShutdownThread();
			for (GifPath& path : gifUnit.gifPath)
				EXPECT_EQ(path.readAmount.load(), 0);
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			EmuConfig.GS = m_saved_options;
			EmuConfig.Cpu.Recompiler = m_saved_recompiler;
			EmuConfig.Speedhacks = m_saved_speedhacks;
			TestHost::TakeErrorMessages();
		}

		KorvuConfig::GSOptions m_saved_options;
		KorvuConfig::RecompilerOptions m_saved_recompiler;
		KorvuConfig::SpeedhackOptions m_saved_speedhacks;
		TestEEBus m_bus;
	};

	TEST_F(GifPathsTest, Path2AndPath3DrawWhatTheReplayedBytesDraw)
	{
		ASSERT_EQ(GSGetRendererType(), GSRendererType::SW);
		const Bytes upload = UploadPacket(3);
		const Bytes draw = DrawPacket(0x80204060);
		const Bytes zeros = ADPacket({{BITBLTBUF, 1ull << 48}, {TRXPOS, 0}, {TRXREG, (16ull << 32) | 32}, {TRXDIR, 0}});
		const Bytes clear = Cat({zeros, Tag(WIDTH * HEIGHT * 4 / 16, true, 2, 0, 0),
			Bytes(WIDTH * HEIGHT * 4, 0)});

		auto start_clean = [&clear]() {
			Replay(2, clear);
			const Bytes area = ReadArea();
			EXPECT_EQ(area, Bytes(area.size(), 0));
		};

		// The dump replayer's way.
		start_clean();
		Replay(2, upload);
		Replay(1, draw);
		const Bytes replayed = ReadArea();
		const Bytes replayed_state = SaveGS();

		// The same bytes through the GIF unit: GIF DMA in two pieces that split the image, then DIRECT.
		// (The replayer's copies above leave the paths' packet starts behind: the unit starts afresh.)
		start_clean();
		MTGS::WaitGS(false);
		gifUnit.Reset();
		const uint32_t half = static_cast<uint32_t>(upload.size() / 2) & ~15u;
		EXPECT_EQ(gifUnit.TransferGSPacket(GIF_TRANS_DMA, upload.data(), half), half);
		EXPECT_EQ(gifUnit.GetActivePath(), 3u); // inside the image
		EXPECT_EQ(gifUnit.TransferGSPacket(GIF_TRANS_DMA, upload.data() + half, static_cast<uint32_t>(upload.size()) - half),
			upload.size() - half);
		EXPECT_EQ(gifUnit.TransferGSPacket(GIF_TRANS_DIRECT, draw.data(), static_cast<uint32_t>(draw.size())), draw.size());
		EXPECT_EQ(gifUnit.GetActivePath(), 0u);
		const Bytes through_paths = ReadArea();
		const Bytes through_paths_state = SaveGS();

		EXPECT_EQ(through_paths, replayed);
		EXPECT_TRUE(through_paths_state == replayed_state);
		// And the picture is there: the image on the left, the sprite's colour on the right.
		uint32_t left, right;
		std::memcpy(&left, &replayed[(5 * WIDTH + 3) * 4], 4);
		std::memcpy(&right, &replayed[(9 * WIDTH + 20) * 4], 4);
		uint32_t expected_left;
		std::memcpy(&expected_left, &upload[upload.size() - 1024 + (5 * 16 + 3) * 4], 4);
		EXPECT_EQ(left, expected_left);
		EXPECT_EQ(right, 0x80204060u);
	}

	TEST_F(GifPathsTest, Path1PacketsFromTheVU1ThreadReachTheGSThreadInOrder)
	{
		EmuConfig.Cpu.Recompiler.EnableVU1 = true;
		EmuConfig.Speedhacks.vuThread = true;
		constexpr uint32_t PACKETS = 3000;

		std::mutex mutex;
		std::vector<Bytes> seen;
		GSCommandSeam::SetObserver([&](const GSCommandSeam::Command& command) {
			if (command.type != MTGS::RingCommandType::MTVUGSPacket)
				return;
			std::lock_guard lock(mutex);
			seen.emplace_back(command.payload.begin(), command.payload.end());
		});

		// Packet i: a tag of one NOP register and a quadword numbered i (the GS ignores both).
		auto packet = [](uint32_t i) {
			Bytes b = Tag(1, true, 0, 1, 0xF);
			Bytes data(16, static_cast<uint8_t>(i));
			std::memcpy(data.data(), &i, 4);
			return Cat({b, data});
		};

		std::atomic<uint32_t> queued{0};
		std::thread vu1([&]() {
			for (uint32_t i = 0; i < PACKETS; i++)
			{
				const Bytes bytes = packet(i);
				// XGKICK on the VU1 thread: copied and sized there, queued after the micro program.
				gifUnit.TransferGSPacket(GIF_TRANS_XGKICK, bytes.data(), static_cast<uint32_t>(bytes.size()));
				gifUnit.gifPath[0].PushMTVUPacket();
				queued.store(i + 1, std::memory_order_release);
			}
		});

		// The CPU thread counts each finished micro program's packet and lets the unit hand it on.
		for (uint32_t handed = 0; handed < PACKETS; handed++)
		{
			while (queued.load(std::memory_order_acquire) <= handed)
				std::this_thread::yield();
			EXPECT_EQ(gifUnit.TransferGSPacket(GIF_TRANS_MTVU, nullptr, 0), 0u);
		}
		vu1.join();
		MTGS::WaitGS(false);

		std::lock_guard lock(mutex);
		ASSERT_EQ(seen.size(), PACKETS);
		for (uint32_t i = 0; i < PACKETS; i++)
			ASSERT_EQ(seen[i], packet(i)) << i;
		GSPacket left;
		EXPECT_FALSE(gifUnit.gifPath[0].gsPackQueue.Pop(&left)) << "every queued packet was taken";
		EXPECT_EQ(gifUnit.gifPath[0].readAmount.load(), 0);
		EXPECT_EQ(gifUnit.GetActivePath(), 0u);
	}

	// A hardware reset drops the PATH1 packets still queued with the commands that would have taken
	// them, so that the queue and the ring stay in step; a command without a packet is reported.
	TEST_F(GifPathsTest, HardwareResetDropsQueuedPath1PacketsWithTheirCommands)
	{
		EmuConfig.Cpu.Recompiler.EnableVU1 = true;
		EmuConfig.Speedhacks.vuThread = true;
		std::mutex mutex;
		std::vector<Bytes> seen;
		GSCommandSeam::SetObserver([&](const GSCommandSeam::Command& command) {
			if (command.type != MTGS::RingCommandType::MTVUGSPacket)
				return;
			std::lock_guard lock(mutex);
			seen.emplace_back(command.payload.begin(), command.payload.end());
		});
		const Bytes packet = Cat({Tag(1, true, 0, 1, 0xF), Bytes(16, 0x5A)});
		auto send = [&packet]() {
			gifUnit.TransferGSPacket(GIF_TRANS_XGKICK, packet.data(), static_cast<uint32_t>(packet.size()));
			gifUnit.gifPath[0].PushMTVUPacket();
			gifUnit.TransferGSPacket(GIF_TRANS_MTVU, nullptr, 0);
		};

		// The GS thread is held while five packets are queued and the reset is posted.
		std::promise<void> entered, release;
		std::shared_future<void> released = release.get_future().share();
		MTGS::RunOnGSThread([&entered, released]() {
			entered.set_value();
			released.wait();
		});
		entered.get_future().wait();
		for (int i = 0; i < 5; i++)
			send();
		MTGS::ResetGS(true);
		release.set_value();
		MTGS::WaitGS(false);

		GifPath& p1 = gifUnit.gifPath[0];
		GSPacket left;
		EXPECT_FALSE(p1.gsPackQueue.Pop(&left)) << "the five queued packets were dropped";
		EXPECT_EQ(p1.readAmount.load(), 0);
		{
			std::lock_guard lock(mutex);
			EXPECT_TRUE(seen.empty());
		}

		// The next packet is the one its command takes.
		send();
		MTGS::WaitGS(false);
		{
			std::lock_guard lock(mutex);
			ASSERT_EQ(seen.size(), 1u);
			EXPECT_EQ(seen[0], packet);
		}

		// A command with nothing queued transfers nothing and says so.
		TestLogCapture log;
		MTGS::SendMTVUGSPacket(0);
		MTGS::WaitGS(false);
		EXPECT_TRUE(log.Contains("MTVU: Expected gsPackQueue to have elements!")) << log.Text();
		EXPECT_FALSE(p1.gsPackQueue.Pop(&left)) << "the command without a packet took none";
		EXPECT_EQ(p1.readAmount.load(), 0);
		std::lock_guard lock(mutex);
		EXPECT_EQ(seen.size(), 1u);
	}
} // namespace
