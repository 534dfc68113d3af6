// The replayer's live mode stepped by hand: hand-built live streams played back from a file or
// written into a ring by a producer end in this process, with the commands that reach the GS
// recorded.

#include "tests/support/GSCommandSeam.h"
#include "tests/support/TestDumpReplayer.h"
#include "tests/support/TestHostVM.h"
#include "VMManagerTestSupport.h"
#include "tests/TestLogCapture.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/GSDumpFile.h"
#include "core/GIF/GifUnit.h"
#include "core/LiveRing.h"
#include "core/RunFailure.h"
#include "core/VIF/VifState.h"
#include "core/VM/GSDumpReplayer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
	using LiveBytes = std::vector<uint8_t>;

	LiveBytes LiveNoise(size_t size, uint32_t seed)
	{
		LiveBytes bytes(size);
		uint32_t x = seed * 2654435761u + 1;
		for (uint8_t& b : bytes)
		{
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			b = static_cast<uint8_t>(x);
		}
		return bytes;
	}

	// A live stream, built piece by piece.
	class LiveStreamBuilder
	{
	public:
		LiveStreamBuilder& U8(uint8_t v)
		{
			m_bytes.push_back(v);
			return *this;
		}
		LiveStreamBuilder& U32(uint32_t v)
		{
			const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
			m_bytes.insert(m_bytes.end(), p, p + 4);
			return *this;
		}
		LiveStreamBuilder& Raw(const LiveBytes& bytes)
		{
			m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
			return *this;
		}
		// The dump-header form of the handshake with a header block of `block` bytes whose GS state
		// size field (when the block holds it) is `state`.
		LiveStreamBuilder& Handshake(const LiveBytes& regs, uint32_t block = 36, uint32_t state = 0)
		{
			U32(0xFFFFFFFFu).U32(block);
			LiveBytes header(block, 0);
			if (block >= 8)
				std::memcpy(header.data() + 4, &state, 4);
			return Raw(header).Raw(LiveNoise(state, 99)).Raw(regs);
		}
		LiveStreamBuilder& Gif(uint8_t path_byte, const LiveBytes& data)
		{
			return U8(0).U8(path_byte).U32(static_cast<uint32_t>(data.size())).Raw(data);
		}
		LiveStreamBuilder& VSync() { return U8(1).U8(0); }
		LiveStreamBuilder& Vif1(const LiveBytes& data) { return U8(16).U32(static_cast<uint32_t>(data.size())).Raw(data); }

		const LiveBytes& Bytes() const { return m_bytes; }

	private:
		LiveBytes m_bytes;
	};

	struct LiveSeen
	{
		MTGS::RingCommandType type;
		uint32_t data1;
		uint32_t data2;
		LiveBytes payload;
	};

	class LiveReplayTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			TestHost::Reset();
			GSCommandSeam::SetObserver([this](const GSCommandSeam::Command& command) {
				m_seen.push_back(
					{command.type, command.data1, command.data2, LiveBytes(command.payload.begin(), command.payload.end())});
			});
			GSDumpReplayer::SetOptions({});
			RunFailure::Clear();
		}

		void TearDown() override
		{
			RunFailure::Clear();
			GSDumpReplayer::ReplayerExitExecution();
			if (GSDumpReplayer::IsReplayingDump())
				GSDumpReplayer::Shutdown();
			MTGS::CloseGS();
			GSCommandSeam::SetObserver(nullptr);
			GSDumpReplayer::CloseLiveSource();
			GSDumpReplayer::SetLiveRingName("");
			GSDumpReplayer::SetOptions({});
			vif1Reset();
			TestHost::Reset();
			VMManagerTest::TearDown();
		}

		// Opens the live source, writes the boot dump and opens it as the replayer's dump, with the
		// GS open and the replay running.
		void StartLive()
		{
			Error error;
			ASSERT_TRUE(GSDumpReplayer::OpenLiveSource(&error)) << error.GetDescription();
			ASSERT_TRUE(GSDumpReplayer::IsLiveMode());
			const std::string boot = File("boot.gs");
			ASSERT_TRUE(GSDumpReplayer::WriteLiveBootDump(boot, &error)) << error.GetDescription();
			EXPECT_EQ(FileSystem::GetPathFileSize(boot.c_str()), 8246);
			ASSERT_TRUE(GSDumpReplayer::Initialize(boot.c_str(), &error)) << error.GetDescription();
			EXPECT_EQ(GSDumpReplayer::GetPacketCount(), 0u);
			ASSERT_TRUE(MTGS::StartThread());
			GSDumpReplayer::ReplayerReset();
			TestDumpReplayer::SetRunning(true);
		}

		void StartPlayback(const LiveBytes& stream, GSDumpReplayer::Options options = {})
		{
			const std::string path = File("stream.live");
			std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
			options.live_playback = path;
			GSDumpReplayer::SetOptions(options);
			StartLive();
		}

		// Steps with the replay running; a vertical sync stops it here (the test's VM does not run),
		// so it is set running again before each step unless `as_is`.
		void Steps(int count, bool as_is = false)
		{
			for (int i = 0; i < count; i++)
			{
				if (!as_is)
					TestDumpReplayer::SetRunning(true);
				GSDumpReplayer::ReplayerStep();
			}
			MTGS::WaitGS(false);
		}

		std::vector<LiveSeen> TakeSeen(MTGS::RingCommandType type)
		{
			MTGS::WaitGS(false);
			std::vector<LiveSeen> out;
			for (const LiveSeen& s : m_seen)
			{
				if (s.type == type)
					out.push_back(s);
			}
			m_seen.clear();
			return out;
		}

		std::vector<LiveSeen> m_seen;
	};

	TEST_F(LiveReplayTest, HandshakeFormsGiveTheirRegistersAndTheStreamGoesOn)
	{
		struct Case
		{
			const char* what;
			LiveBytes head; // the handshake without its registers
		};
		LiveStreamBuilder crc_form, short_block, with_state;
		crc_form.U32(0xC0FFEEu).U32(5).Raw(LiveNoise(5, 1));
		// A header block shorter than a dump header: the GS state size reads as 0.
		short_block.U32(0xFFFFFFFFu).U32(3).Raw({0xAA, 0xBB, 0xCC});
		with_state.U32(0xFFFFFFFFu).U32(46);
		{
			LiveBytes block(46, 0);
			const uint32_t state = 5000;
			std::memcpy(block.data() + 4, &state, 4);
			with_state.Raw(block).Raw(LiveNoise(5000, 2));
		}
		const Case cases[] = {
			{"CRC and state size", crc_form.Bytes()},
			{"short header block", short_block.Bytes()},
			{"header with a GS state over one skip buffer", with_state.Bytes()},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const LiveBytes regs = LiveNoise(GSPrivRegSet::SIZE, 3);
			const LiveBytes packet = LiveNoise(32, 4);
			LiveStreamBuilder stream;
			stream.Raw(c.head).Raw(regs).Gif(2, packet);
			StartPlayback(stream.Bytes());
			Steps(1);
			EXPECT_EQ(0, std::memcmp(gsPrivRegs.bytes, regs.data(), regs.size()));
			const std::vector<LiveSeen> packets = TakeSeen(MTGS::RingCommandType::GSPacket);
			ASSERT_EQ(packets.size(), 1u);
			EXPECT_EQ(packets[0].payload, packet);
			TearDown();
			SetUp();
		}
	}

	TEST_F(LiveReplayTest, PacketsReachTheirPathsAndTheGS)
	{
		const LiveBytes p1 = LiveNoise(16, 1), p2 = LiveNoise(32, 2), p3 = LiveNoise(48, 3);
		const LiveBytes regs = LiveNoise(GSPrivRegSet::SIZE, 4);
		LiveStreamBuilder stream;
		stream.Handshake(LiveNoise(GSPrivRegSet::SIZE, 5))
			.Gif(3, p1) // PATH1
			.Gif(1, p2) // PATH2
			.Gif(2, p3) // PATH3
			.Gif(0, LiveNoise(16, 6)) // no path: consumed, not sent
			.Gif(7, LiveNoise(16, 7))
			.Gif(2, {})
			.Vif1({1, 2, 3}) // less than a word: consumed, nothing runs
			.U8(17).U32(0x10003C30u).U32(0) // a VIF1 register write
			.U8(3).Raw(regs)
			.VSync()
			.U8(2).U32(4) // FIFO read of 4 quadwords
			.U8(2).U32(0xFFFFFFFFu) // larger than any GS transfer: skipped
			.Gif(2, p1);
		StartPlayback(stream.Bytes());
		TestLogCapture log;
		Steps(13);

		std::vector<LiveSeen> all = m_seen;
		std::vector<LiveSeen> packets;
		size_t vsyncs = 0, fifo_reads = 0;
		for (const LiveSeen& s : all)
		{
			if (s.type == MTGS::RingCommandType::GSPacket)
				packets.push_back(s);
			vsyncs += (s.type == MTGS::RingCommandType::Vsync);
			fifo_reads += (s.type == MTGS::RingCommandType::InitAndReadFIFO);
		}
		ASSERT_EQ(packets.size(), 4u);
		const struct
		{
			uint32_t path;
			const LiveBytes& data;
		} expected[] = {{0, p1}, {1, p2}, {2, p3}, {2, p1}};
		for (size_t i = 0; i < packets.size(); i++)
		{
			EXPECT_EQ(packets[i].data2, expected[i].path) << i;
			EXPECT_EQ(packets[i].payload, expected[i].data) << i;
		}
		EXPECT_EQ(vsyncs, 1u);
		EXPECT_EQ(fifo_reads, 1u);
		EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 1u);
		EXPECT_EQ(0, std::memcmp(gsPrivRegs.bytes, regs.data(), regs.size()));
		EXPECT_NE(log.Text().find("FIFO read of 4294967295 quadwords"), std::string::npos);
		EXPECT_EQ(TestHost::GetShutdownRequests(), 0);
		for (const GifPath& path : gifUnit.gifPath)
			EXPECT_EQ(path.readAmount.load(), 0);
	}

	// The raw PATH3 option sends live PATH3 data to the GS as live packets; without it the data goes
	// as a completed PATH3 packet. Other paths are not affected either way.
	TEST_F(LiveReplayTest, RawPath3OptionChoosesHowPath3DataReachesTheGS)
	{
		const LiveBytes p1 = LiveNoise(16, 1), p3 = LiveNoise(48, 3);
		for (const bool raw : {false, true})
		{
			SCOPED_TRACE(raw ? "raw PATH3" : "PATH3 as path packets");
			LiveStreamBuilder stream;
			stream.Handshake(LiveNoise(GSPrivRegSet::SIZE, 5)).Gif(3, p1).Gif(2, p3);
			GSDumpReplayer::Options options;
			options.raw_path3 = raw;
			StartPlayback(stream.Bytes(), options);
			Steps(2);

			std::vector<LiveSeen> packets;
			for (const LiveSeen& seen : m_seen)
			{
				if (seen.type == MTGS::RingCommandType::GSPacket || seen.type == MTGS::RingCommandType::LiveGSPacket)
					packets.push_back(seen);
			}
			m_seen.clear();
			ASSERT_EQ(packets.size(), 2u);
			EXPECT_EQ(packets[0].type, MTGS::RingCommandType::GSPacket);
			EXPECT_EQ(packets[0].data2, 0u);
			EXPECT_EQ(packets[0].payload, p1);
			EXPECT_EQ(packets[1].type, raw ? MTGS::RingCommandType::LiveGSPacket : MTGS::RingCommandType::GSPacket);
			EXPECT_EQ(packets[1].data2, 2u);
			EXPECT_EQ(packets[1].payload, p3);
			TearDown();
			SetUp();
		}
	}

	// A length in the stream never sizes an allocation: a large transfer goes to the GS in bounded
	// pieces, and a length the stream does not hold ends the playback inside the packet.
	TEST_F(LiveReplayTest, LargeTransfersArriveInPiecesAndAShortFileEndsThePlayback)
	{
		LiveBytes big((5u << 20) + 16);
		for (size_t i = 0; i < big.size(); i++)
			big[i] = static_cast<uint8_t>(i ^ (i >> 12));
		LiveStreamBuilder stream;
		stream.Handshake(LiveNoise(GSPrivRegSet::SIZE, 9)).Gif(2, big).U8(0).U8(2).U32(0xFFFFFFF0u).Raw(LiveNoise(100, 10));
		StartPlayback(stream.Bytes());
		TestLogCapture log;
		Steps(2);

		const std::vector<LiveSeen> packets = TakeSeen(MTGS::RingCommandType::GSPacket);
		ASSERT_EQ(packets.size(), 2u);
		EXPECT_EQ(packets[0].payload.size(), 4u << 20);
		LiveBytes joined = packets[0].payload;
		joined.insert(joined.end(), packets[1].payload.begin(), packets[1].payload.end());
		EXPECT_EQ(joined, big);

		const std::string text = log.Text();
		const size_t first = text.find("(GSDumpReplayer) Live playback finished.");
		EXPECT_NE(first, std::string::npos);
		EXPECT_EQ(text.find("Live playback finished.", first + 40), std::string::npos) << "logged once";
		EXPECT_GE(TestHost::GetShutdownRequests(), 1);
		EXPECT_FALSE(GSDumpReplayer::Internal::IsRunning());
	}

	TEST_F(LiveReplayTest, UnknownPacketTypeStopsTheStream)
	{
		LiveStreamBuilder stream;
		stream.Handshake(LiveNoise(GSPrivRegSet::SIZE, 11)).U8(0xEE).Gif(2, LiveNoise(16, 12));
		StartPlayback(stream.Bytes());
		TestLogCapture log;
		Steps(1);
		EXPECT_NE(log.Text().find("(GSDumpReplayer) Unknown live packet type 238, stopping."), std::string::npos);
		EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
		EXPECT_FALSE(GSDumpReplayer::Internal::IsRunning());
		Steps(2);
		EXPECT_TRUE(TakeSeen(MTGS::RingCommandType::GSPacket).empty());
	}

	// A recording played back ends as a played run only where it ends between two packets; one
	// cut inside its handshake or a packet, or holding a packet type no producer writes, fails the
	// run with what is wrong and where. The playback ends the same way in every case.
	TEST_F(LiveReplayTest, DamagedRecordingsFailTheRun)
	{
		const LiveBytes regs = LiveNoise(GSPrivRegSet::SIZE, 21);
		LiveStreamBuilder handshake;
		handshake.Handshake(regs);
		const size_t h = handshake.Bytes().size();
		auto with = [&](const LiveBytes& tail) {
			LiveBytes b = handshake.Bytes();
			b.insert(b.end(), tail.begin(), tail.end());
			return b;
		};
		LiveStreamBuilder whole;
		whole.Handshake(regs).Gif(2, LiveNoise(32, 22)).VSync();
		LiveBytes payload_cut = with({0, 2, 64, 0, 0, 0});
		payload_cut.insert(payload_cut.end(), 10, 0x33);

		const struct
		{
			const char* name;
			LiveBytes bytes;
			std::string failure; // empty: the run did not fail
		} cases[] = {
			{"whole", whole.Bytes(), ""},
			{"cut in the handshake", LiveBytes(whole.Bytes().begin(), whole.Bytes().begin() + 100),
				"(GSDumpReplayer) The live recording ends inside its handshake: "},
			{"cut in a packet header", with({0, 2, 64}),
				fmt::format("(GSDumpReplayer) The live recording ends inside a packet of type 0: 5 bytes were wanted at "
							"byte offset {}, 2 found.",
					h + 1)},
			{"cut in a payload", payload_cut,
				fmt::format("(GSDumpReplayer) The live recording ends inside a packet of type 0: 64 bytes were wanted at "
							"byte offset {}, 10 found.",
					h + 6)},
			{"unknown packet type", with({0xEE, 1, 2, 3}),
				fmt::format("(GSDumpReplayer) The live recording is damaged: packet type 238 at byte offset {} is none "
							"the stream has.",
					h)},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			TestHost::Reset();
			RunFailure::Clear();
			StartPlayback(c.bytes);
			Steps(4);
			EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
			EXPECT_EQ(RunFailure::HasFailed(), !c.failure.empty());
			EXPECT_EQ(RunFailure::GetMessage().substr(0, c.failure.size()), c.failure) << RunFailure::GetMessage();
			GSDumpReplayer::ReplayerExitExecution();
			GSDumpReplayer::Shutdown();
			MTGS::CloseGS();
			GSDumpReplayer::CloseLiveSource();
		}
	}

	// A VIF1 packet that cannot make progress (here: VIF1 stopped on an interrupt bit) is given up
	// with its message; the rest of it is dropped and the stream goes on.
	TEST_F(LiveReplayTest, StuckVif1PacketIsDroppedAndPlayGoesOn)
	{
		const uint32_t words[] = {0x80000000u, 0, 0, 0, 0, 0};
		LiveBytes vif1(sizeof(words));
		std::memcpy(vif1.data(), words, sizeof(words));
		const LiveBytes after = LiveNoise(32, 13);
		LiveStreamBuilder stream;
		stream.Handshake(LiveNoise(GSPrivRegSet::SIZE, 14)).Vif1(vif1).Gif(2, after);
		StartPlayback(stream.Bytes());
		TestLogCapture log;
		Steps(3);
		EXPECT_NE(log.Text().find("(GSDumpReplayer) VIF1 stuck (cmd 00), dropping 5 words"), std::string::npos) << log.Text();
		const std::vector<LiveSeen> packets = TakeSeen(MTGS::RingCommandType::GSPacket);
		ASSERT_EQ(packets.size(), 1u);
		EXPECT_EQ(packets[0].payload, after);
	}

	// A read that cannot finish because the replay stops (or pauses) keeps what it has: the next
	// step goes on inside the same packet, and a stop never ends a playback.
	TEST_F(LiveReplayTest, StoppedReadsResumeInsideTheirPacket)
	{
		const LiveBytes regs = LiveNoise(GSPrivRegSet::SIZE, 15);
		const LiveBytes payload = LiveNoise(256, 16);
		LiveStreamBuilder head, tail;
		head.Handshake(regs).U8(0).U8(2).U32(static_cast<uint32_t>(payload.size()));
		head.Raw(LiveBytes(payload.begin(), payload.begin() + 100));
		tail.Raw(LiveBytes(payload.begin() + 100, payload.end())).VSync();

		const std::string suffix = "vmtest_" + std::to_string(getpid());
		LiveRing producer;
		Error error;
		ASSERT_TRUE(producer.Create(suffix, 65536, &error)) << error.GetDescription();
		GSDumpReplayer::SetLiveRingName(suffix);
		StartLive();
		ASSERT_EQ(producer.Put(head.Bytes().data(), head.Bytes().size()), head.Bytes().size());

		// The step waits for the rest of the payload until the replay is stopped.
		std::thread stopper([]() {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			GSDumpReplayer::ReplayerExitExecution();
		});
		Steps(1, true);
		stopper.join();
		EXPECT_TRUE(TakeSeen(MTGS::RingCommandType::GSPacket).empty());
		EXPECT_EQ(producer.GetAvailable(), 0u);

		ASSERT_EQ(producer.Put(tail.Bytes().data(), tail.Bytes().size()), tail.Bytes().size());
		TestDumpReplayer::SetRunning(true);
		Steps(2);
		const std::vector<LiveSeen> seen = m_seen;
		std::vector<LiveSeen> packets = TakeSeen(MTGS::RingCommandType::GSPacket);
		ASSERT_EQ(packets.size(), 1u);
		EXPECT_EQ(packets[0].payload, payload);
		EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 1u);
		EXPECT_EQ(TestHost::GetShutdownRequests(), 0);

		// The producer leaves: once the ring is empty the stream ends.
		LiveRingField::Store(producer.GetHeader()->producer_active, 0u);
		Steps(1);
		EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
		EXPECT_FALSE(GSDumpReplayer::Internal::IsRunning());
	}

	TEST_F(LiveReplayTest, StoppedPlaybackIsNotFinished)
	{
		LiveStreamBuilder stream;
		const LiveBytes packet = LiveNoise(16, 17);
		stream.Handshake(LiveNoise(GSPrivRegSet::SIZE, 18)).Gif(2, packet);
		StartPlayback(stream.Bytes());
		TestLogCapture log;
		GSDumpReplayer::ReplayerExitExecution();
		Steps(2, true);
		EXPECT_EQ(log.Text().find("Live playback finished."), std::string::npos);
		EXPECT_EQ(TestHost::GetShutdownRequests(), 0);
		TestDumpReplayer::SetRunning(true);
		Steps(1);
		const std::vector<LiveSeen> packets = TakeSeen(MTGS::RingCommandType::GSPacket);
		ASSERT_EQ(packets.size(), 1u);
		EXPECT_EQ(packets[0].payload, packet);
	}

	// How a ring's stream ends, by what its producer does once the consumer has read all it wrote.
	// A ring that names no producer process and gives nothing is the remains of a producer that died
	// before we attached; one that names none and goes quiet after data lost its producer
	// mid-stream: after a bounded wait each ends the run as failed, with the reason. A watched
	// producer that dies without ending its stream fails the run at once, and so does a ring cut
	// short under the runner. A producer that clears producer_active ends the stream, as a success
	// when the stream it wrote was whole and showed a frame: one that ends inside a packet or holds
	// no VSync fails the run as such a recording does. A ring whose producer is alive (named by its
	// process id, here this process) and silent is waited on for as long as the replay runs.
	TEST_F(LiveReplayTest, HowTheProducerGoesDecidesHowTheStreamEnds)
	{
		LiveStreamBuilder vsync;
		vsync.VSync();
		LiveBytes packet_cut = {0, 2, 64, 0, 0, 0};
		packet_cut.insert(packet_cut.end(), 10, 0x33);
		LiveStreamBuilder handshake;
		handshake.Handshake(LiveNoise(GSPrivRegSet::SIZE, 21));
		const size_t h = handshake.Bytes().size();
		enum class Then
		{
			Nothing,
			ClearActive,
			KillProcess,
			CutRing,
		};
		const struct
		{
			const char* what;
			std::string suffix; // "<pid>" is replaced by a child process's id
			bool send_handshake;
			Then then;
			std::string message; // of the failure; empty: the run does not fail
			bool ends; // the stream ends by itself (else it is stopped from outside)
			LiveBytes after_handshake = {};
		} cases[] = {
			{"no process id, no data", "vmtest_stale_" + std::to_string(getpid()), false, Then::Nothing,
				"has given no data in 0.1 seconds and names no producer process to watch: it is stale", true},
			{"live producer, no data", std::to_string(getpid()) + "_vmtest_watched", false, Then::Nothing, "", false},
			{"no process id, data then silence", "vmtest_quiet_" + std::to_string(getpid()), true, Then::Nothing,
				"has had no data for 0.1 seconds and names no producer process to watch: its producer stopped without "
				"ending the stream.",
				true},
			{"producer ends its stream", "<pid>_vmtest_ends", true, Then::ClearActive, "", true, vsync.Bytes()},
			{"producer ends a stream without a frame", "<pid>_vmtest_no_frame", true, Then::ClearActive,
				"has no frame to show: none of its 0 packets is a VSync.", true},
			{"producer ends its stream inside a packet", "<pid>_vmtest_cut", true, Then::ClearActive,
				fmt::format("ends inside a packet of type 0: 64 bytes were wanted at byte offset {}, 10 found.", h + 6), true,
				packet_cut},
			{"watched producer dies", "<pid>_vmtest_dies", true, Then::KillProcess,
				"ended without ending its stream: the stream was cut off.", true},
			{"ring cut short", "vmtest_cut_" + std::to_string(getpid()), true, Then::CutRing,
				"was cut short under the runner (its shared memory is smaller than the ring it announced), stopping.", true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			RunFailure::Clear();
			TestHost::Reset();
			std::string suffix = c.suffix;
			pid_t child = -1;
			if (suffix.rfind("<pid>", 0) == 0)
			{
				// The producer's process: it only waits to be killed.
				child = fork();
				ASSERT_GE(child, 0);
				if (child == 0)
				{
					pause();
					_exit(0);
				}
				suffix.replace(0, 5, std::to_string(child));
			}
			LiveRing producer;
			Error error;
			ASSERT_TRUE(producer.Create(suffix, 65536, &error)) << error.GetDescription();
			GSDumpReplayer::SetLiveRingName(suffix);
			GSDumpReplayer::Options options;
			options.stale_ring_wait_ms = 100;
			GSDumpReplayer::SetOptions(options);
			StartLive();
			if (c.send_handshake)
			{
				LiveBytes head = handshake.Bytes();
				head.insert(head.end(), c.after_handshake.begin(), c.after_handshake.end());
				ASSERT_EQ(producer.Put(head.data(), head.size()), head.size());
			}

			TestLogCapture log;
			// Once the consumer has read all there is, the producer does what the case says; a
			// replay that is still waiting after three seconds is stopped from outside.
			std::atomic<bool> done{false};
			std::atomic<bool> stopped{false};
			std::thread actor([&]() {
				LiveRingHeader* const header = producer.GetHeader();
				for (int i = 0; i < 300 && !done.load(); i++)
				{
					if (c.then != Then::Nothing && LiveRingField::Load(header->read_count) == LiveRingField::Load(header->write_count))
						break;
					std::this_thread::sleep_for(std::chrono::milliseconds(10));
				}
				switch (c.then)
				{
					case Then::Nothing: break;
					case Then::ClearActive: LiveRingField::Store(header->producer_active, 0u); break;
					case Then::KillProcess:
						kill(child, SIGKILL);
						waitpid(child, nullptr, 0);
						child = -1;
						break;
					case Then::CutRing:
					{
						const int fd = shm_open(LiveRingNames::Make(LiveRingNames::RING, suffix).c_str(), O_RDWR, 0);
						EXPECT_GE(fd, 0);
						EXPECT_EQ(ftruncate(fd, 0), 0);
						close(fd);
						break;
					}
				}
				for (int i = 0; i < 300 && !done.load(); i++)
					std::this_thread::sleep_for(std::chrono::milliseconds(10));
				if (!done.load())
				{
					stopped.store(true);
					GSDumpReplayer::ReplayerExitExecution();
				}
			});
			Steps(1, true);
			// A VSync ends the step it is read in: the next one reads on to the end.
			if (!c.after_handshake.empty() && c.after_handshake == vsync.Bytes())
				Steps(1);
			done.store(true);
			actor.join();
			if (child > 0)
			{
				kill(child, SIGKILL);
				waitpid(child, nullptr, 0);
			}

			EXPECT_EQ(stopped.load(), !c.ends);
			EXPECT_EQ(RunFailure::HasFailed(), !c.message.empty());
			EXPECT_EQ(TestHost::GetShutdownRequests(), c.ends ? 1 : 0);
			if (!c.message.empty())
			{
				const std::string expected = "(GSDumpReplayer) The live GS " +
											 std::string(c.then == Then::KillProcess ? "producer" :
														 c.then == Then::ClearActive ? "stream of the ring" :
																					   "ring");
				const std::string failure = RunFailure::GetMessage();
				EXPECT_EQ(failure.rfind(expected, 0), 0u) << failure;
				EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
				EXPECT_NE(failure.find("'/TessaloomGsLiveRing_" + suffix + "'"), std::string::npos) << failure;
				EXPECT_NE(log.Text().find(failure), std::string::npos) << log.Text();
			}
			if (c.then == Then::ClearActive)
			{
				EXPECT_NE(log.Text().find("(GSDumpReplayer) The live GS producer has stopped."), std::string::npos)
					<< log.Text();
			}

			GSDumpReplayer::ReplayerExitExecution();
			if (GSDumpReplayer::IsReplayingDump())
				GSDumpReplayer::Shutdown();
			MTGS::CloseGS();
			GSDumpReplayer::CloseLiveSource();
		}
		RunFailure::Clear();
	}

	// During playback the pad, menu and quit writes land in a header of the process's own.
	TEST_F(LiveReplayTest, HeaderWritesNeedALiveSource)
	{
		GSDumpReplayer::SetLivePadState(1, 2);
		GSDumpReplayer::SetLiveMenuOpen(true);
		GSDumpReplayer::RequestLiveQuit();

		const std::string suffix = "vmtest_hdr_" + std::to_string(getpid());
		LiveRing producer;
		Error error;
		ASSERT_TRUE(producer.Create(suffix, 64, &error));
		GSDumpReplayer::SetLiveRingName(suffix);
		ASSERT_TRUE(GSDumpReplayer::OpenLiveSource(&error)) << error.GetDescription();
		LiveRingHeader* header = producer.GetHeader();
		EXPECT_EQ(LiveRingField::Load(header->menu_open), 0u);
		GSDumpReplayer::SetLivePadState(0x1234u, 0x80FF0080u);
		GSDumpReplayer::SetLivePadState(0x4321u, 0x80808080u);
		GSDumpReplayer::SetLiveMenuOpen(true);
		GSDumpReplayer::RequestLiveQuit();
		EXPECT_EQ(LiveRingField::Load(header->pad_buttons), 0x4321u);
		EXPECT_EQ(LiveRingField::Load(header->pad_sticks), 0x80808080u);
		EXPECT_EQ(LiveRingField::Load(header->pad_sequence), 2u);
		EXPECT_EQ(LiveRingField::Load(header->menu_open), 1u);
		EXPECT_EQ(LiveRingField::Load(header->quit_request), 1u);
		EXPECT_EQ(LiveRingField::Load(header->consumer_connected), 1u);
		GSDumpReplayer::SetLiveMenuOpen(false);
		EXPECT_EQ(LiveRingField::Load(header->menu_open), 0u);
	}

	// The session ends with the replayer: the ring is let go while another thread (the window's)
	// keeps writing the pad into its header, and no write lands in the unmapped ring. Writes after
	// the close do nothing; a new open starts over.
	TEST_F(LiveReplayTest, TheRingIsLetGoWhileTheWindowWritesThePad)
	{
		const std::string suffix = "vmtest_close_" + std::to_string(getpid());
		LiveRing producer;
		Error error;
		ASSERT_TRUE(producer.Create(suffix, 64, &error));
		GSDumpReplayer::SetLiveRingName(suffix);
		for (int session = 0; session < 3; session++)
		{
			ASSERT_TRUE(GSDumpReplayer::OpenLiveSource(&error)) << error.GetDescription();
			ASSERT_TRUE(GSDumpReplayer::IsLiveMode());
			std::atomic<bool> stop{false};
			std::atomic<uint32_t> writes{0};
			std::thread window([&] {
				while (!stop.load())
				{
					GSDumpReplayer::SetLivePadState(writes.load(), 0x80808080u);
					GSDumpReplayer::SetLiveMenuOpen(true);
					writes.fetch_add(1);
				}
			});
			while (writes.load() < 100)
				std::this_thread::yield();
			GSDumpReplayer::CloseLiveSource();
			EXPECT_FALSE(GSDumpReplayer::IsLiveMode());
			const uint32_t sequence = LiveRingField::Load(producer.GetHeader()->pad_sequence);
			while (writes.load() < 200)
				std::this_thread::yield();
			stop.store(true);
			window.join();
			EXPECT_EQ(LiveRingField::Load(producer.GetHeader()->pad_sequence), sequence) << "a write after the close";
		}

		// The replayer's shutdown ends the session it replayed.
		ASSERT_TRUE(GSDumpReplayer::OpenLiveSource(&error)) << error.GetDescription();
		const std::string boot = File("boot.gs");
		ASSERT_TRUE(GSDumpReplayer::WriteLiveBootDump(boot, &error)) << error.GetDescription();
		ASSERT_TRUE(GSDumpReplayer::Initialize(boot.c_str(), &error)) << error.GetDescription();
		GSDumpReplayer::Shutdown();
		EXPECT_FALSE(GSDumpReplayer::IsLiveMode());
		const uint32_t sequence = LiveRingField::Load(producer.GetHeader()->pad_sequence);
		GSDumpReplayer::SetLivePadState(1, 2);
		EXPECT_EQ(LiveRingField::Load(producer.GetHeader()->pad_sequence), sequence);
	}
} // namespace

