#include "tests/support/GSCommandSeam.h"
#include "tests/support/TestDumpReplayer.h"
#include "tests/support/TestHostVM.h"
#include "tests/core/GSDumpTestSupport.h"
#include "VMManagerTestSupport.h"

#include "common/Error.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/GSDumpFile.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/GIF/GifUnit.h"
#include "core/IOP/R3000A.h"
#include "core/R5900.h"
#include "core/RunFailure.h"
#include "core/VU/VUmicro.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
	using GSDumpTestSupport::Bytes;
	using GSDumpTestSupport::DumpBuilder;
	using GSDumpTestSupport::Noise;

	constexpr size_t REGS_SIZE = GSDumpFile::REGISTER_BLOCK_SIZE;

	// One command as the GS executed it, with a copy of its payload.
	struct SeenCommand
	{
		MTGS::RingCommandType type;
		uint32_t data0;
		uint32_t data1;
		uint32_t data2;
		Bytes payload;
	};

	// Replays hand-built dumps through the stand-in GS, recording the commands that reach it.
	class GSDumpReplayerTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			TestHost::Reset();
			RunFailure::Clear();
			GSCommandSeam::SetObserver([this](const GSCommandSeam::Command& command) {
				// The dumps here carry noise as their GS state: the GS's verdict is replaced by the
				// test's, since the replayer is what is tested.
				if (command.freeze_result)
					*command.freeze_result = m_refuse_state ? -1 : 0;
				m_commands.push_back({command.type, command.data0, command.data1, command.data2,
					Bytes(command.payload.begin(), command.payload.end())});
			});
			// Vertical syncs are not paced unless a test asks for it.
			VMManager::SetLimiterMode(LimiterModeType::Unlimited);
		}

		void TearDown() override
		{
			if (VMManager::GetState() != VMState::Shutdown)
				VMManager::Shutdown(false);
			if (GSDumpReplayer::IsReplayingDump())
				GSDumpReplayer::Shutdown();
			MTGS::CloseGS();
			GSCommandSeam::SetObserver(nullptr);
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
			TestHost::Reset();
			RunFailure::Clear();
			VMManagerTest::TearDown();
		}

		std::string WriteDump(const char* name, const Bytes& bytes)
		{
			const std::string path = File(name);
			GSDumpTestSupport::WriteWholeFile(path, bytes);
			return path;
		}

		// Opens a dump for stepping by hand, with the GS open and the replayer at its first packet.
		void OpenDump(const Bytes& bytes, const char* name = "replay.gs")
		{
			Error error;
			ASSERT_TRUE(GSDumpReplayer::Initialize(WriteDump(name, bytes).c_str(), &error)) << error.GetDescription();
			ASSERT_TRUE(MTGS::StartThread());
			GSDumpReplayer::ReplayerReset();
		}

		// Boots the VM on a dump (unpaced) and sets it running.
		void BootDump(const Bytes& bytes, int32_t loops, const char* name = "replay.gs")
		{
			VMBootParameters params;
			params.boot_path = WriteDump(name, bytes);
			params.unlimited_speed = true;
			Error error;
			ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
			GSDumpReplayer::SetLoopCount(loops);
			VMManager::SetState(VMState::Running);
		}

		// Steps, then waits until the GS thread has executed what they posted.
		void Steps(int count)
		{
			for (int i = 0; i < count; i++)
				GSDumpReplayer::ReplayerStep();
			MTGS::WaitGS(false);
		}

		// Commands of the type that the GS thread has executed, once it has executed all posted.
		size_t Count(MTGS::RingCommandType type) const
		{
			MTGS::WaitGS(false);
			return static_cast<size_t>(
				std::count_if(m_commands.begin(), m_commands.end(), [type](const SeenCommand& c) { return c.type == type; }));
		}

		static Bytes Regs(uint32_t seed) { return Noise(REGS_SIZE, seed); }

		static GSDumpPacket Packet(GSDumpPacketType type, const Bytes& payload, uint8_t path = 4)
		{
			return GSDumpPacket{static_cast<uint8_t>(type), payload.empty() ? nullptr : payload.data(),
				static_cast<uint32_t>(payload.size()), path};
		}

		static Bytes Word(uint32_t value)
		{
			Bytes bytes(4);
			std::memcpy(bytes.data(), &value, 4);
			return bytes;
		}

		std::vector<SeenCommand> m_commands;
		bool m_refuse_state = false;
	};

	TEST_F(GSDumpReplayerTest, EachPacketReachesTheGSInOrder)
	{
		const Bytes state = Noise(100, 1);
		const Bytes start_regs = Regs(2);
		const Bytes path1 = Noise(16, 3), path2 = Noise(32, 4), path3 = Noise(48, 5), old_path1 = Noise(64, 6);
		const Bytes new_regs = Regs(7);

		DumpBuilder dump;
		dump.Header("SLUS-12345", 0xC0FFEEu, state, start_regs)
			.Transfer(1, path1)
			.Transfer(2, path2)
			.Transfer(3, path3)
			.Registers(new_regs)
			.VSync(1)
			.ReadFIFO2(4)
			.Transfer(0, old_path1)
			.Transfer(9, Noise(16, 8))
			.Transfer(2, {});
		OpenDump(dump.bytes());
		EXPECT_EQ(GSDumpReplayer::GetDumpCRC(), 0xC0FFEEu);
		EXPECT_EQ(GSDumpReplayer::GetDumpSerial(), "SLUS-12345");
		ASSERT_EQ(GSDumpReplayer::GetPacketCount(), 9u);

		// The first step gives the GS the dump's state and registers, then replays packet 0.
		Steps(1);
		ASSERT_GE(m_commands.size(), 2u);
		EXPECT_EQ(m_commands[0].type, MTGS::RingCommandType::Freeze);
		EXPECT_EQ(m_commands[0].data0, static_cast<uint32_t>(FreezeAction::Load));
		EXPECT_EQ(0, std::memcmp(gsPrivRegs.bytes, start_regs.data(), REGS_SIZE));
		EXPECT_TRUE(TestHost::GetErrorReports().empty());

		Steps(8);
		EXPECT_EQ(GSDumpReplayer::GetPacketIndex(), 0u);

		const auto packet = [](uint32_t path, const Bytes& data) {
			return SeenCommand{MTGS::RingCommandType::GSPacket, 0, static_cast<uint32_t>(data.size()), path, data};
		};
		const SeenCommand expected[] = {
			packet(0, path1),
			packet(1, path2),
			packet(2, path3),
			{MTGS::RingCommandType::Vsync, 17, 0, 0, {}},
			{MTGS::RingCommandType::InitAndReadFIFO, 4, 0, 0, {}},
			packet(0, old_path1),
		};
		ASSERT_EQ(m_commands.size(), 1 + std::size(expected));
		for (size_t i = 0; i < std::size(expected); i++)
		{
			SCOPED_TRACE(testing::Message() << "command " << i);
			const SeenCommand& seen = m_commands[i + 1];
			const SeenCommand& want = expected[i];
			ASSERT_EQ(seen.type, want.type);
			if (want.type != MTGS::RingCommandType::GSPacket)
			{
				EXPECT_EQ(seen.data0, want.data0);
			}
			else
			{
				EXPECT_EQ(seen.data1, want.data1);
				EXPECT_EQ(seen.data2, want.data2);
				EXPECT_EQ(seen.payload, want.payload);
			}
		}

		// The VSYNC carries the registers of the Registers packet before it, unwritten.
		const Bytes& vsync = m_commands[4].payload;
		ASSERT_EQ(vsync.size(), MTGS::VSYNC_PAYLOAD_SIZE);
		EXPECT_EQ(0, std::memcmp(vsync.data(), new_regs.data(), 240));
		EXPECT_EQ(0, std::memcmp(vsync.data() + 240, new_regs.data() + 0x1000, 4));
		EXPECT_EQ(0, std::memcmp(vsync.data() + 244, new_regs.data() + 0x1010, 4));
		EXPECT_EQ(0, std::memcmp(vsync.data() + 248, new_regs.data() + 0x1080, 8));
		EXPECT_EQ(vsync[256], 0);

		// The vertical sync presented a frame, ran the VM's per-vsync work and pumped the queue.
		EXPECT_EQ(TestHostVM::GetPresentedFrames(), 1);
		EXPECT_EQ(TestHost::GetPumpCount(), 1);
		// Every transfer's bytes were consumed by the GS.
		for (const GifPath& path : gifUnit.gifPath)
			EXPECT_EQ(path.readAmount.load(), 0);
	}

	TEST_F(GSDumpReplayerTest, PassesAndFrameNumbers)
	{
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1)).VSync(0).VSync(1).Transfer(3, Noise(16, 2));

		const struct
		{
			int32_t loops;
			int passes_until_shutdown; // 0: never within the steps below
		} cases[] = {{1, 1}, {3, 3}, {0, 0}};

		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "loop count " << c.loops);
			TestHost::Reset();
			OpenDump(dump.bytes());
			GSDumpReplayer::SetLoopCount(c.loops);

			for (int pass = 1; pass <= 5; pass++)
			{
				Steps(1);
				EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 1u);
				Steps(1);
				EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 2u);
				// The last packet of a pass restarts the frame count.
				Steps(1);
				EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 0u);

				const bool ended = (c.passes_until_shutdown != 0 && pass >= c.passes_until_shutdown);
				EXPECT_EQ(TestHost::GetShutdownRequests(), ended ? 1 + (pass - c.passes_until_shutdown) : 0)
					<< "pass " << pass;
				if (c.loops > 0 && !ended)
				{
					EXPECT_EQ(GSDumpReplayer::GetLoopCount(), c.loops - 1 - pass);
				}
			}
			if (c.loops == 0)
			{
				EXPECT_EQ(GSDumpReplayer::GetLoopCount(), -1);
			}
			GSDumpReplayer::Shutdown();
		}
	}

	TEST_F(GSDumpReplayerTest, ExecutePlaysTheAskedPassesAndStops)
	{
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1));
		for (int i = 0; i < 4; i++)
			dump.Transfer(3, Noise(32, i)).VSync(0);

		for (const int32_t loops : {1, 3})
		{
			SCOPED_TRACE(testing::Message() << "loop count " << loops);
			m_commands.clear();
			TestHost::Reset();
			BootDump(dump.bytes(), loops);
			VMManager::Execute();

			EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
			EXPECT_EQ(Count(MTGS::RingCommandType::Vsync), 4u * loops);
			EXPECT_EQ(Count(MTGS::RingCommandType::GSPacket), 4u * loops);
			EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
			VMManager::Shutdown(false);
			EXPECT_FALSE(GSDumpReplayer::IsReplayingDump());
		}
	}

	TEST_F(GSDumpReplayerTest, ExitExecutionStopsAnEndlessReplay)
	{
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1)).Transfer(3, Noise(32, 1)).VSync(0);
		BootDump(dump.bytes(), 0);

		// The window's close button, seen while the CPU thread pumps its queue.
		int pumps = 0;
		TestHost::SetPumpHook([&pumps]() {
			if (++pumps == 50)
				VMManager::SetState(VMState::Stopping);
		});
		VMManager::Execute();
		EXPECT_EQ(pumps, 50);
		EXPECT_EQ(Count(MTGS::RingCommandType::Vsync), 50u);
		EXPECT_EQ(TestHost::GetShutdownRequests(), 0);
	}

	TEST_F(GSDumpReplayerTest, DumpWithoutPacketsEndsCleanly)
	{
		DumpBuilder dump;
		dump.Header("", 0, Noise(40, 1), Regs(2));
		for (const int32_t loops : {1, 0})
		{
			SCOPED_TRACE(testing::Message() << "loop count " << loops);
			TestHost::Reset();
			ClearLog();
			BootDump(dump.bytes(), loops);
			EXPECT_EQ(GSDumpReplayer::GetPacketCount(), 0u);

			VMManager::Execute();
			EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
			EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
			EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 0u);
			EXPECT_EQ(Count(MTGS::RingCommandType::Vsync), 0u);
			EXPECT_TRUE(LogHasLine("(GSDumpReplayer) The dump has no packets to replay."));
			// A dump that shows nothing is a failed run, not a played one.
			EXPECT_EQ(RunFailure::GetMessage(), "(GSDumpReplayer) The dump has no frame to show: none of its 0 packets is a VSync.");
			RunFailure::Clear();
			VMManager::Shutdown(false);
		}
	}

	// Packets but no VSync (a file of zeros is such a dump, of empty transfers): nothing would ever
	// be shown, so the run fails at once, however many passes were asked for, replaying nothing.
	TEST_F(GSDumpReplayerTest, DumpWithoutFramesFailsTheRunAtOnce)
	{
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1)).Transfer(3, Noise(32, 1)).Transfer(0, {}).Registers(Regs(2));
		for (const int32_t loops : {1, 0})
		{
			SCOPED_TRACE(testing::Message() << "loop count " << loops);
			TestHost::Reset();
			m_commands.clear();
			BootDump(dump.bytes(), loops);
			VMManager::Execute();
			EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
			EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
			EXPECT_EQ(Count(MTGS::RingCommandType::GSPacket), 0u);
			EXPECT_EQ(RunFailure::GetMessage(), "(GSDumpReplayer) The dump has no frame to show: none of its 3 packets is a VSync.");
			RunFailure::Clear();
			VMManager::Shutdown(false);
		}
	}

	// A dump whose last packet is cut short plays the packets before it, and the run is failed with
	// what was wrong and where.
	TEST_F(GSDumpReplayerTest, CutDumpPlaysWhatItHasAndFailsTheRun)
	{
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1)).Transfer(3, Noise(32, 1)).VSync(0);
		const size_t cut_at = dump.bytes().size();
		dump.U8(0).U8(3).U32(0xFF000040u).Raw(Noise(10, 2));
		BootDump(dump.bytes(), 1, "cut.gs");
		EXPECT_EQ(RunFailure::GetMessage(),
			fmt::format("(GSDumpReplayer) The dump 'cut.gs' is damaged: packet 2 (a Transfer at byte offset {}) needs "
						"4278190144 bytes after its header, but only 10 bytes follow: the dump is cut short or the "
						"packet's length is damaged. The frames before the damage are played.",
				cut_at));
		VMManager::Execute();
		EXPECT_EQ(Count(MTGS::RingCommandType::GSPacket), 1u);
		EXPECT_EQ(Count(MTGS::RingCommandType::Vsync), 1u);
	}

	// The frame each present takes its number from (the position the pump of the vertical sync
	// before it hands over): every pass of a looped run numbers its frames from 0 as one pass does,
	// and only the last pass (loop count 0) has its frames written, each once. Whether packets
	// follow the last VSync or not.
	TEST_F(GSDumpReplayerTest, EveryPassNumbersItsFramesAsOnePassDoes)
	{
		DumpBuilder ends_in_vsync, ends_in_transfer;
		ends_in_vsync.Header("", 0, {}, Regs(1));
		ends_in_transfer.Header("", 0, {}, Regs(1));
		for (int i = 0; i < 3; i++)
		{
			ends_in_vsync.Transfer(3, Noise(32, i)).VSync(0);
			ends_in_transfer.VSync(0).Transfer(3, Noise(32, i));
		}
		const struct
		{
			const char* name;
			const Bytes& bytes;
		} dumps[] = {{"ends in a VSync", ends_in_vsync.bytes()}, {"ends in a transfer", ends_in_transfer.bytes()}};

		for (const auto& d : dumps)
		{
			for (const int32_t loops : {1, 2, 3})
			{
				SCOPED_TRACE(testing::Message() << d.name << ", loop count " << loops);
				TestHost::Reset();
				BootDump(d.bytes, loops);
				// What the runner hands the GS before the first frame, then at every pump.
				std::vector<std::pair<uint32_t, int32_t>> positions = {
					{GSDumpReplayer::GetOutputFrameNumber(), GSDumpReplayer::GetOutputLoopCount()}};
				TestHost::SetPumpHook([&positions]() {
					positions.emplace_back(GSDumpReplayer::GetOutputFrameNumber(), GSDumpReplayer::GetOutputLoopCount());
				});
				VMManager::Execute();
				TestHost::SetPumpHook(nullptr);

				// The k-th present (one per VSync) sees the position of the pump before it.
				ASSERT_EQ(positions.size(), 3u * loops + 1);
				std::vector<uint32_t> written;
				std::vector<uint32_t> all;
				for (size_t k = 0; k + 1 < positions.size(); k++)
				{
					all.push_back(positions[k].first);
					if (positions[k].second == 0)
						written.push_back(positions[k].first);
				}
				EXPECT_EQ(written, (std::vector<uint32_t>{0, 1, 2}));
				for (size_t k = 0; k < all.size(); k++)
					EXPECT_EQ(all[k], k % 3) << "present " << k;
				// Past the end nothing more is taken for a frame.
				EXPECT_NE(positions.back().second, 0);
				VMManager::Shutdown(false);
			}
		}
	}

	TEST_F(GSDumpReplayerTest, BadPacketsAreRefusedOrSkipped)
	{
		// The reader refuses a dump with an unknown packet type or an oversized FIFO read.
		DumpBuilder unknown;
		unknown.Header("", 0, {}, Regs(1)).VSync(0).U8(9).U8(0);
		DumpBuilder huge_fifo;
		huge_fifo.Header("", 0, {}, Regs(1)).ReadFIFO2(0xFFFFFFFFu);
		const struct
		{
			const char* name;
			const Bytes& bytes;
			std::string message;
		} refused[] = {
			{"unknown.gs", unknown.bytes(),
				"Failed to open or read 'unknown.gs': Unknown packet type 9 (packet 1, of type 9 at byte offset 8238: no "
				"packet has this type, so the dump is damaged there)"},
			{"fifo.gs", huge_fifo.bytes(),
				"Failed to open or read 'fifo.gs': FIFO read of 4294967295 quadwords is larger than any GS transfer. "
				"(packet 0, a ReadFIFO2 at byte offset 8236: a GS transfer holds at most 4194304 quadwords)"},
		};
		for (const auto& c : refused)
		{
			Error error;
			EXPECT_FALSE(GSDumpReplayer::Initialize(WriteDump(c.name, c.bytes).c_str(), &error)) << c.name;
			EXPECT_EQ(error.GetDescription(), c.message);
			EXPECT_FALSE(GSDumpReplayer::IsReplayingDump());
			EXPECT_EQ(eeActiveCpu, nullptr);
		}

		// The replayer itself skips what no reader lets through, with a message and no GS command:
		// it plays a loaded dump whose second and third packets are such.
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1)).VSync(0).VSync(1).VSync(0);
		const std::string path = WriteDump("replay.gs", dump.bytes());
		Error error;
		std::unique_ptr<GSDumpFile> file = GSDumpFile::OpenGSDump(path, &error);
		ASSERT_TRUE(file && file->ReadFile(&error)) << error.GetDescription();
		const Bytes junk = Noise(16, 1);
		const Bytes huge = Word(GSDumpFile::MAX_READ_FIFO2_QUADWORDS + 1);
		auto substituted = std::make_unique<TestDumpReplayer::SubstitutedDump>(std::move(file));
		substituted->Substitute(1, Packet(static_cast<GSDumpPacketType>(9), junk));
		substituted->Substitute(2, Packet(GSDumpPacketType::ReadFIFO2, huge));
		GSDumpReplayer::Initialize(std::move(substituted), path);
		ASSERT_TRUE(MTGS::StartThread());
		GSDumpReplayer::ReplayerReset();
		Steps(1); // the dump's state, and its first packet
		m_commands.clear();
		ClearLog();
		Steps(2);
		EXPECT_TRUE(m_commands.empty());
		EXPECT_TRUE(LogHasLine("(GSDumpReplayer) Unknown packet type 9, skipping."));
		EXPECT_TRUE(LogHasLine("(GSDumpReplayer) FIFO read of 4194305 quadwords is larger than any GS transfer, skipping."));
	}

	TEST_F(GSDumpReplayerTest, OldPath1TransfersFitTheirWindow)
	{
		const Bytes fits = Noise(16384, 1);
		const Bytes too_big = Noise(16385, 2);
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(3)).Transfer(0, fits).Transfer(0, too_big);
		OpenDump(dump.bytes());
		ClearLog();
		Steps(2);

		ASSERT_EQ(Count(MTGS::RingCommandType::GSPacket), 1u);
		const SeenCommand& packet = m_commands.back();
		EXPECT_EQ(packet.type, MTGS::RingCommandType::GSPacket);
		EXPECT_EQ(packet.data2, 0u);
		EXPECT_EQ(packet.payload, fits);
		EXPECT_TRUE(LogHasLine("GSDumpReplayer: Path1Old transfer exceeds 16KB buffer. Skipping transfer"));
	}

	TEST_F(GSDumpReplayerTest, TransferLargerThanThePathBufferArrivesWhole)
	{
		// Larger than a GIF path's 9 MiB buffer: handed on in pieces, nothing lost or overrun.
		// Every quadword is a GIF tag with NLOOP 0, so the GS skips it quickly; the numbered REGS
		// half tells whether anything was lost or reordered on the way.
		Bytes big(GifPath::BUFFER_SIZE + 0x100010, 0);
		for (size_t offset = 0; offset + 16 <= big.size(); offset += 16)
		{
			const uint64_t number = offset / 16 + 1;
			std::memcpy(&big[offset + 8], &number, sizeof(number));
		}
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1)).Transfer(2, big).Transfer(2, big);
		OpenDump(dump.bytes());
		Steps(2);

		Bytes received;
		for (const SeenCommand& command : m_commands)
		{
			if (command.type == MTGS::RingCommandType::Freeze)
				continue; // the dump's state, at the first step
			EXPECT_EQ(command.type, MTGS::RingCommandType::GSPacket);
			if (command.data0 == 0xFFFFFFFFu)
				continue;
			EXPECT_EQ(command.data2, 1u);
			received.insert(received.end(), command.payload.begin(), command.payload.end());
		}
		ASSERT_EQ(received.size(), 2 * big.size());
		EXPECT_TRUE(std::equal(big.begin(), big.end(), received.begin()));
		EXPECT_TRUE(std::equal(big.begin(), big.end(), received.begin() + big.size()));
		EXPECT_EQ(gifUnit.gifPath[1].readAmount.load(), 0);
	}

	// The GS takes whole quadwords. A transfer's tail that is not one is dropped, with one warning
	// per dump, and every path's later packets still start on a quadword.
	TEST_F(GSDumpReplayerTest, PartialQuadwordsAreDroppedAndPathsStayAligned)
	{
		// A PACKED tag with one A+D write of FOGCOL: parsed register by register.
		auto fogcol = [](uint64_t value) {
			Bytes b(32, 0);
			const uint64_t tag = 1 | (1ull << 15) | (1ull << 60); // NLOOP 1, EOP, NREG 1
			const uint64_t regs = 0xE; // A+D
			std::memcpy(b.data(), &tag, 8);
			std::memcpy(b.data() + 8, &regs, 8);
			std::memcpy(b.data() + 16, &value, 8);
			b[24] = 0x3D;
			return b;
		};
		Bytes cut = fogcol(1);
		cut.push_back(0x77);

		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1))
			.Transfer(3, cut)
			.Transfer(3, fogcol(2))
			.Transfer(2, Noise(5, 1))
			.Transfer(2, fogcol(3))
			.Transfer(0, cut) // old-style PATH1
			.Transfer(1, fogcol(4))
			.VSync(0);
		const struct
		{
			uint32_t path;
			uint32_t offset;
			Bytes payload;
		} expected[] = {
			{2, 0, fogcol(1)},
			{2, 32, fogcol(2)},
			{1, 0, fogcol(3)},
			{0, 0, fogcol(1)},
			{0, 32, fogcol(4)},
		};
		const std::string warning = "(GSDumpReplayer) Dropping the last 1 bytes of a PATH3 transfer of 33 bytes: the GS "
									"takes whole 16-byte quadwords. Later partial quadwords in this dump are dropped "
									"without a message.";

		ClearLog();
		for (int opened = 1; opened <= 2; opened++)
		{
			SCOPED_TRACE(testing::Message() << "opened " << opened << " times");
			gifUnit.Reset();
			m_commands.clear();
			OpenDump(dump.bytes());
			Steps(7);
			MTGS::WaitGS(false);

			std::vector<SeenCommand> packets;
			for (const SeenCommand& command : m_commands)
			{
				if (command.type == MTGS::RingCommandType::GSPacket)
					packets.push_back(command);
			}
			ASSERT_EQ(packets.size(), std::size(expected));
			for (size_t i = 0; i < packets.size(); i++)
			{
				SCOPED_TRACE(testing::Message() << "packet " << i);
				EXPECT_EQ(packets[i].data2, expected[i].path);
				EXPECT_EQ(packets[i].data0, expected[i].offset);
				EXPECT_EQ(packets[i].payload, expected[i].payload);
			}
			for (const GifPath& path : gifUnit.gifPath)
			{
				EXPECT_EQ(path.curSize % 16, 0u);
				EXPECT_EQ(path.readAmount.load(), 0);
			}
			// One warning for the three transfers, and one more for the dump opened again.
			EXPECT_EQ(LogCount("(GSDumpReplayer) Dropping the last "), static_cast<size_t>(opened));
			EXPECT_TRUE(LogContains(warning)) << LogText();
			GSDumpReplayer::Shutdown();
		}
	}

	TEST_F(GSDumpReplayerTest, RefusedStateIsReportedAndReplayGoesOn)
	{
		DumpBuilder dump;
		dump.Header("", 0, Noise(64, 1), Regs(2)).VSync(0);
		OpenDump(dump.bytes());
		m_refuse_state = true;
		Steps(1);
		EXPECT_EQ(TestHost::GetErrorReports(), std::vector<std::string>{"GSDumpReplayer: Failed to load GS state."});
		EXPECT_EQ(Count(MTGS::RingCommandType::Vsync), 1u);

		// A reset loads the state again at the next step.
		GSDumpReplayer::ReplayerReset();
		m_commands.clear();
		Steps(1);
		EXPECT_EQ(Count(MTGS::RingCommandType::Freeze), 1u);
		EXPECT_EQ(TestHost::GetErrorReports().size(), 2u);
	}

	TEST_F(GSDumpReplayerTest, OpenInstallsProvidersAndShutdownRemovesThem)
	{
		DumpBuilder dump;
		dump.Header("", 0, {}, Regs(1)).VSync(0);
		ASSERT_TRUE(GSDumpReplayer::Initialize(WriteDump("a.gs.gs", dump.bytes()).c_str(), nullptr));
		EXPECT_TRUE(GSDumpReplayer::IsReplayingDump());
		EXPECT_EQ(eeActiveCpu, GSDumpReplayer::GetCpuProvider());
		EXPECT_EQ(iopActiveCpu, &iopNullCpu);
		ASSERT_NE(vu0Provider, nullptr);
		EXPECT_EQ(vu0Provider->m_vuIndex, 0u);
		EXPECT_EQ(vu1Provider, GSDumpReplayer::GetLiveVU1Provider());
		EXPECT_STREQ(vu1Provider->GetShortName(), "intVU1");
		EXPECT_EQ(GSDumpReplayer::GetLoopCount(), -1);
		EXPECT_TRUE(GSDumpReplayer::GetDumpSerial().empty());
		EXPECT_TRUE(LogContains("(GSDumpReplayer) Reading file '"));
		EXPECT_TRUE(LogContains("(GSDumpReplayer) Read file in "));

		GSDumpReplayer::Shutdown();
		EXPECT_TRUE(LogHasLine("(GSDumpReplayer) Shutting down."));
		EXPECT_FALSE(GSDumpReplayer::IsReplayingDump());
		EXPECT_EQ(eeActiveCpu, nullptr);
		EXPECT_EQ(iopActiveCpu, nullptr);
		EXPECT_EQ(vu0Provider, nullptr);
		EXPECT_EQ(vu1Provider, nullptr);
		EXPECT_EQ(GSDumpReplayer::GetPacketCount(), 0u);

		Error error;
		EXPECT_FALSE(GSDumpReplayer::Initialize(File("dir/missing.gs").c_str(), &error));
		EXPECT_TRUE(error.GetDescription().starts_with("Failed to open or read 'missing.gs': ")) << error.GetDescription();
		EXPECT_EQ(eeActiveCpu, nullptr);
	}

	// --- Pacing ------------------------------------------------------------------------------------

	TEST(GSDumpReplayerPacingTest, FramePeriodFollowsTheTargetSpeed)
	{
		constexpr uint64_t NS = 1000000000;
		const struct
		{
			float speed;
			uint64_t period;
		} cases[] = {
			{1.0f, (NS + 30) / 60},
			{0.5f, (NS + 15) / 30},
			{2.0f, (NS + 60) / 120},
			{0.999f, (NS + 29) / 59}, // 59.94 frames per second count as 59
			{0.0f, 0}, // unlimited
			{0.01f, 0}, // below one frame per second: the count is 0, so nothing is paced
			{-1.0f, 0},
			{std::numeric_limits<float>::quiet_NaN(), 0},
			{1e12f, (NS + 0x7FFFFFFF) / 0xFFFFFFFFu},
		};
		for (const auto& c : cases)
			EXPECT_EQ(GSDumpReplayer::GetVSyncPeriod(c.speed, NS), c.period) << c.speed;
	}

	TEST(GSDumpReplayerPacingTest, WaitSleepsWholeMillisecondsAndSpinsTheLast)
	{
		constexpr uint64_t MS = 1000000; // ticks per millisecond at 1 GHz
		const struct
		{
			uint64_t ahead; // ticks from now to the frame time
			uint32_t sleep_ms;
		} cases[] = {
			{0, 0},
			{2 * MS, 0}, // 2 ms left: spin only
			{2 * MS + 1, 1},
			{5 * MS + MS / 2, 4}, // leaves 1.5 ms to spin
			{16 * MS, 15},
		};
		const uint64_t now = 50 * MS;
		for (const auto& c : cases)
		{
			const GSDumpReplayer::VSyncWait wait = GSDumpReplayer::PlanVSyncWait(now + c.ahead, now, 1000 * MS);
			EXPECT_EQ(wait.sleep_ms, c.sleep_ms) << c.ahead;
			EXPECT_EQ(wait.spin_until, now + c.ahead);
			EXPECT_GE(c.ahead, wait.sleep_ms * MS + (wait.sleep_ms ? MS : 0)) << c.ahead;
		}

		// A frame time already past: no sleep, no spin.
		EXPECT_EQ(GSDumpReplayer::PlanVSyncWait(now - MS, now, 1000 * MS).sleep_ms, 0u);
	}

	// The schedule as the replayer runs it, on a clock that only the waits advance.
	struct SimulatedReplay
	{
		uint64_t frequency;
		uint64_t clock;
		uint64_t next_frame_time;

		void VSync(float speed)
		{
			const uint64_t period = GSDumpReplayer::GetVSyncPeriod(speed, frequency);
			if (period == 0)
				return;
			const GSDumpReplayer::VSyncWait wait = GSDumpReplayer::PlanVSyncWait(next_frame_time, clock, frequency);
			clock += static_cast<uint64_t>(wait.sleep_ms) * (frequency / 1000);
			clock = std::max(clock, wait.spin_until);
			next_frame_time = GSDumpReplayer::GetNextFrameTime(next_frame_time, period, clock);
		}
	};

	TEST(GSDumpReplayerPacingTest, SixtyVSyncsAtFullSpeedTakeASecond)
	{
		for (const uint64_t frequency : {uint64_t{1000000000}, uint64_t{10000000}})
		{
			SimulatedReplay replay{frequency, 12345, 12345};
			for (int i = 0; i < 60; i++)
				replay.VSync(1.0f);
			// The first frame shows at once; the sixtieth 59 periods later, and the replay ends one
			// period after that.
			const double seconds = static_cast<double>(replay.next_frame_time - 12345) / static_cast<double>(frequency);
			EXPECT_NEAR(seconds, 1.0, 0.001) << frequency;

			SimulatedReplay half{frequency, 0, 0};
			for (int i = 0; i < 60; i++)
				half.VSync(0.5f);
			EXPECT_NEAR(static_cast<double>(half.next_frame_time) / static_cast<double>(frequency), 2.0, 0.001);

			SimulatedReplay unlimited{frequency, 0, 0};
			for (int i = 0; i < 60; i++)
				unlimited.VSync(0.0f);
			EXPECT_EQ(unlimited.clock, 0u);
		}
	}

	TEST(GSDumpReplayerPacingTest, ALateFrameIsNotCaughtUp)
	{
		constexpr uint64_t FREQ = 1000000000;
		const uint64_t period = GSDumpReplayer::GetVSyncPeriod(1.0f, FREQ);
		SimulatedReplay replay{FREQ, 0, 0};
		replay.VSync(1.0f);
		replay.VSync(1.0f);
		// The host stalls for ten frames before the next vertical sync.
		replay.clock += 10 * period;
		const uint64_t stalled_at = replay.clock;
		replay.VSync(1.0f);
		EXPECT_EQ(replay.clock, stalled_at);
		EXPECT_EQ(replay.next_frame_time, stalled_at);
		// The following frames keep their full period from there.
		replay.VSync(1.0f);
		EXPECT_EQ(replay.clock, stalled_at);
		replay.VSync(1.0f);
		EXPECT_EQ(replay.clock, stalled_at + period);
		EXPECT_EQ(replay.next_frame_time, stalled_at + 2 * period);
	}
} // namespace
