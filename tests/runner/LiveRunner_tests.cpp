// Live mode end to end, in two processes: the test producer (tools/liveproducer) streams a live
// stream that gsdumpgen wrote into its ring, and gsrunner plays it on the software renderer,
// writing its frames. The frames must be those of the equivalent dump, byte for byte.

#include "tests/runner/RunnerTestCache.h"

#include "common/Error.h"
#include "common/linux/HostIpc.h"
#include "core/LiveRing.h"

#include <gtest/gtest.h>
#include "tests/TestProcess.h"
#include "tests/runner/RunnerFrameTestSupport.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace LiveRunnerTests
{
	namespace fs = std::filesystem;

	fs::path BinDir()
	{
		return fs::path(GSR_RUNNER_BINARY).parent_path();
	}

	std::string ReadFile(const fs::path& path)
	{
		std::ifstream f(path, std::ios::binary);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}

	// Programs start and are waited for as the frame tests start them.
	pid_t Spawn(const std::vector<std::string>& argv_in, const fs::path& home, const fs::path& log,
		const std::vector<std::string>& extra_env = {})
	{
		return RunnerFrameTest::SpawnProgram(argv_in, home, log, extra_env);
	}

	int Wait(pid_t pid) { return RunnerFrameTest::WaitProgram(pid); }

	std::vector<fs::path> FramesIn(const fs::path& dir)
	{
		std::vector<fs::path> frames;
		if (fs::is_directory(dir))
		{
			for (const fs::directory_entry& e : fs::directory_iterator(dir))
				frames.push_back(e.path());
		}
		std::sort(frames.begin(), frames.end());
		return frames;
	}

	std::vector<fs::path> BootDumpsIn(const fs::path& home)
	{
		std::vector<fs::path> found;
		const fs::path root = home / "Documents" / "KORVU";
		if (fs::is_directory(root))
		{
			for (const fs::directory_entry& e : fs::directory_iterator(root))
			{
				if (e.path().filename().string().rfind("tessaloom_live", 0) == 0)
					found.push_back(e.path());
			}
		}
		return found;
	}

	class LiveRunnerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::string templ = (fs::temp_directory_path() / "gsr_live_XXXXXX").string();
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_dir = templ;
			fs::create_directory(m_dir / "home");
			RunnerTestCache::Prefill(m_dir / "home");
		}

		void TearDown() override
		{
			for (pid_t pid : m_producers)
			{
				kill(pid, SIGKILL);
				Wait(pid);
			}
			// A producer that did not end by itself leaves its names behind.
			for (const std::string& suffix : m_suffixes)
			{
				HostIpc::RemoveNamedMapping(LiveRingNames::Make(LiveRingNames::RING, suffix));
				HostIpc::RemoveNamedEvent(LiveRingNames::Make(LiveRingNames::DATA_EVENT, suffix));
				HostIpc::RemoveNamedEvent(LiveRingNames::Make(LiveRingNames::SPACE_EVENT, suffix));
			}
			fs::remove_all(m_dir);
		}

		// gsdumpgen with `args` and the output `name` in the test folder.
		fs::path Generate(const std::vector<std::string>& args, const std::string& name)
		{
			std::vector<std::string> argv = {(BinDir() / "gsdumpgen").string()};
			argv.insert(argv.end(), args.begin(), args.end());
			argv.push_back((m_dir / name).string());
			const pid_t pid = Spawn(argv, m_dir / "home", m_dir / (name + ".log"));
			EXPECT_EQ(Wait(pid), 0) << ReadFile(m_dir / (name + ".log"));
			return m_dir / name;
		}

		// Starts the producer on its own ring, named by its process id, or by `name` when one is
		// given; returns the ring name.
		std::string StartProducer(const std::vector<std::string>& args, const std::string& log_name = "producer.log",
			const std::string& name = "")
		{
			std::vector<std::string> argv = {(BinDir() / "liveproducer").string(), "--timeout", "120"};
			if (name.empty())
				argv.push_back("--ring-pid");
			else
				argv.insert(argv.end(), {"--ring", name});
			argv.insert(argv.end(), args.begin(), args.end());
			m_producer = Spawn(argv, m_dir / "home", m_dir / log_name);
			EXPECT_GT(m_producer, 0);
			m_producers.push_back(m_producer);
			m_suffixes.push_back(name.empty() ? std::to_string(m_producer) : name);
			return m_suffixes.back();
		}

		// gsrunner as RunRunner starts it, not waited for.
		pid_t StartRunner(const std::vector<std::string>& args, const std::string& frames, const std::string& log_name)
		{
			std::vector<std::string> argv = {GSR_RUNNER_BINARY, "-renderer", "sw", "-surfaceless", "-dumpdir",
				(m_dir / frames).string()};
			argv.insert(argv.end(), args.begin(), args.end());
			return Spawn(argv, m_dir / "home", m_dir / log_name);
		}

		// Bytes of the live stream file's handshake (the two words, the header block, the GS state
		// and the registers).
		uint64_t HandshakeSize(const fs::path& stream)
		{
			const std::string bytes = ReadFile(stream);
			uint32_t block = 0, state = 0;
			std::memcpy(&block, bytes.data() + 4, 4);
			std::memcpy(&state, bytes.data() + 12, 4);
			return 8 + uint64_t{block} + state + 8192;
		}

		int WaitProducer()
		{
			const int rc = Wait(m_producer);
			std::erase(m_producers, m_producer);
			return rc;
		}

		// gsrunner on the software renderer without a window, frames into `frames`.
		// With a bound: -2 when the run had to be killed after it.
		int RunRunner(const std::vector<std::string>& args, const std::string& frames, const std::string& log_name,
			const std::vector<std::string>& env = {}, std::chrono::seconds bound = std::chrono::seconds(0))
		{
			std::vector<std::string> argv = {GSR_RUNNER_BINARY, "-renderer", "sw", "-surfaceless", "-dumpdir",
				(m_dir / frames).string()};
			argv.insert(argv.end(), args.begin(), args.end());
			const pid_t pid = Spawn(argv, m_dir / "home", m_dir / log_name, env);
			if (bound.count() > 0 && pid > 0)
				return TestProcess::WaitExit(pid, bound);
			return Wait(pid);
		}

		// The frames of both folders are the same files, byte for byte, and there are `count`.
		void ExpectSameFrames(const std::string& a, const std::string& b, size_t count)
		{
			const std::vector<fs::path> fa = FramesIn(m_dir / a), fb = FramesIn(m_dir / b);
			ASSERT_EQ(fa.size(), count) << a;
			ASSERT_EQ(fb.size(), count) << b;
			for (size_t i = 0; i < count; i++)
				EXPECT_TRUE(ReadFile(fa[i]) == ReadFile(fb[i])) << fa[i] << " and " << fb[i] << " differ";
		}

		fs::path m_dir;
		pid_t m_producer = -1;
		std::vector<pid_t> m_producers;
		std::vector<std::string> m_suffixes;
	};

	constexpr size_t FRAMES = 6;

	// The sample as a live stream gives the dump's frames; the stream recorded on the way holds
	// exactly the bytes streamed, and played back it gives the same frames again.
	TEST_F(LiveRunnerTest, LiveStreamRecordingAndPlaybackGiveTheDumpsFrames)
	{
		const std::string frames = std::to_string(FRAMES);
		const fs::path dump = Generate({"-frames", frames}, "sample.gs");
		const fs::path stream = Generate({"-frames", frames, "-live"}, "sample.live");
		ASSERT_EQ(RunRunner({dump.string()}, "dump_frames", "dump.log"), 0) << ReadFile(m_dir / "dump.log");

		// A small ring: the producer waits for room again and again.
		const std::string ring = StartProducer({"--file", stream.string(), "--capacity", "65536"});
		const fs::path recording = m_dir / "recording.live";
		const int rc = RunRunner({"-live", "-livering", ring}, "live_frames", "live.log",
			{"OXLE_LIVE_RECORD=" + recording.string()});
		const std::string log = ReadFile(m_dir / "live.log");
		ASSERT_EQ(rc, 0) << log;
		EXPECT_EQ(WaitProducer(), 0) << ReadFile(m_dir / "producer.log");
		EXPECT_NE(log.find("(GSDumpReplayer) Recording the live stream to '" + recording.string() + "'."), std::string::npos);
		EXPECT_NE(log.find("(GSDumpReplayer) Live GS stream connected."), std::string::npos);
		ExpectSameFrames("dump_frames", "live_frames", FRAMES);
		EXPECT_TRUE(ReadFile(recording) == ReadFile(stream)) << "the recording holds every byte read, in order";

		const int playback_rc = RunRunner({"-live"}, "playback_frames", "playback.log",
			{"OXLE_LIVE_PLAYBACK=" + recording.string()});
		const std::string playback_log = ReadFile(m_dir / "playback.log");
		ASSERT_EQ(playback_rc, 0) << playback_log;
		EXPECT_NE(playback_log.find("(GSDumpReplayer) Live playback finished."), std::string::npos);
		ExpectSameFrames("dump_frames", "playback_frames", FRAMES);
	}

	// A recording that cannot be written fails the run with the reason instead of ending with
	// success and no file: one that cannot be created stops the run before it connects, and one on
	// a full disk (/dev/full) ends it with exit code 1.
	TEST_F(LiveRunnerTest, LiveRecordingThatCannotBeWrittenFailsTheRun)
	{
		const fs::path missing = m_dir / "no" / "such" / "recording.live";
		const int rc = RunRunner({"-live", "-livering", "gsr_no_ring_needed"}, "missing_frames", "missing.log",
			{"OXLE_LIVE_RECORD=" + missing.string()});
		const std::string missing_log = ReadFile(m_dir / "missing.log");
		EXPECT_EQ(rc, 1) << missing_log;
		EXPECT_NE(missing_log.find("Cannot create the live recording '" + missing.string() + "': No such file or directory."),
			std::string::npos)
			<< missing_log;
		EXPECT_EQ(missing_log.find("Live GS stream connected."), std::string::npos) << missing_log;

		const fs::path stream = Generate({"-frames", std::to_string(FRAMES), "-live"}, "sample.live");
		const std::string ring = StartProducer({"--file", stream.string(), "--capacity", "65536"});
		const int full_rc = RunRunner({"-live", "-livering", ring}, "full_frames", "full.log", {"OXLE_LIVE_RECORD=/dev/full"});
		const std::string log = ReadFile(m_dir / "full.log");
		EXPECT_EQ(full_rc, 1) << log;
		EXPECT_NE(log.find("The run failed: (GSDumpReplayer) Failed to write the live recording '/dev/full': No space left "
						   "on device. The recording stops there."),
			std::string::npos)
			<< log;
		// The producer, left with the rest of its stream, is ended with the test.
	}

	// Geometry that arrives as VIF1 data (the VU1 program loaded by MPG, its input by UNPACK, started
	// by MSCAL) draws what the packet that program builds draws when the dump carries it on PATH1.
	TEST_F(LiveRunnerTest, Vif1StreamGivesTheFramesOfItsDump)
	{
		const std::string frames = std::to_string(FRAMES);
		const fs::path dump = Generate({"-frames", frames, "-vu1"}, "vu1.gs");
		const fs::path stream = Generate({"-frames", frames, "-vu1", "-live"}, "vu1.live");
		ASSERT_EQ(RunRunner({dump.string()}, "dump_frames", "dump.log"), 0) << ReadFile(m_dir / "dump.log");

		// VU1 on microVU on the CPU thread, and on its own thread with its busy bit from the thread's
		// estimate (no "vu1Instant"): nothing runs the EE's event test in live mode, so VIF1 must
		// wait for the thread itself, or every MSCAL after the first is dropped as stuck. Then the
		// paced XGKICK, and the interpreter that "OXLE_HOST_VU_INTERP" asks for.
		const struct
		{
			const char* name;
			const char* vu_thread;
			const char* xgkick_hack;
			bool interpreter;
		} placements[] = {{"cpu_thread", "false", "false", false}, {"vu1_thread", "true", "false", false},
			{"xgkick_hack", "false", "true", false}, {"vu1_thread_xgkick_hack", "true", "true", false},
			{"interpreter", "false", "false", true}};
		for (const auto& p : placements)
		{
			const fs::path ini = m_dir / (std::string(p.name) + ".ini");
			std::ofstream(ini) << "[DovOvad/CPU/Recompiler]\nEnableVU1 = true\n[DovOvad/Speedhacks]\nvuThread = "
							   << p.vu_thread << "\nvu1Instant = false\n[DovOvad/Gamefixes]\nXgKickHack = "
							   << p.xgkick_hack << "\n";
			const std::string frames_dir = std::string("live_frames_") + p.name;
			const std::string log_name = std::string("live_") + p.name + ".log";
			std::vector<std::string> env = {"OXLE_LIVE_PLAYBACK=" + stream.string()};
			if (p.interpreter)
				env.push_back("OXLE_HOST_VU_INTERP=1");
			const int rc = RunRunner({"-live", "-ini", ini.string()}, frames_dir, log_name, env);
			const std::string log = ReadFile(m_dir / log_name);
			ASSERT_EQ(rc, 0) << p.name << "\n" << log;
			EXPECT_EQ(log.find("VIF1 stuck"), std::string::npos) << p.name << "\n" << log;
			ExpectSameFrames("dump_frames", frames_dir, FRAMES);
		}
	}

	// A live start that cannot get its stream fails with the reason, exit code 1, and leaves no
	// boot dump behind.
	TEST_F(LiveRunnerTest, LiveSourcesThatCannotBeOpenedFailTheStart)
	{
		struct Case
		{
			const char* what;
			std::vector<std::string> producer; // empty: no producer
			bool playback_missing;
			const char* message;
			bool producer_dies_first = false;
			const char* fifo_variable = nullptr; // names a FIFO that no process opens
		};
		const Case cases[] = {
			{"missing playback file", {}, true, "Live mode: Cannot open live playback file '"},
			// Refused at once, never waited on in the open (a FIFO without a writer, or a reader).
			{"playback FIFO", {}, false, "Live mode: Cannot open live playback file '", false, "OXLE_LIVE_PLAYBACK"},
			{"recording FIFO", {}, false, "': It is a FIFO that no process reads.", false, "OXLE_LIVE_RECORD"},
			{"wrong magic", {"--bad-magic"}, false, "Live mode: Live GS ring version mismatch."},
			// The header states 4096 times the data area of 1 MiB that the mapping has behind its header.
			{"capacity past the mapping", {"--bad-capacity"}, false,
				"Live mode: Live GS ring capacity 4294967296 does not fit its mapping of 1048768 bytes (ring "
				"'/TessaloomGsLiveRing_"},
			{"no ring", {}, false, "Live mode: Tessaloom live GS ring not found (start the game, not this program)."},
			// A producer killed right after making its ring leaves the ring behind, stale.
			{"stale ring", {"--kill-at-start"}, false, "is stale: its producer (process ", true},
		};
		int n = 0;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const std::string log_name = "fail" + std::to_string(n++) + ".log";
			std::vector<std::string> args = {"-live"};
			std::vector<std::string> env;
			if (c.playback_missing)
				env.push_back("OXLE_LIVE_PLAYBACK=" + (m_dir / "no-such-file.live").string());
			if (c.fifo_variable)
			{
				const fs::path fifo = m_dir / ("fifo" + std::to_string(n));
				ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
				env.push_back(std::string(c.fifo_variable) + "=" + fifo.string());
			}
			if (!c.producer.empty())
			{
				args.insert(args.end(), {"-livering", StartProducer(c.producer, "p" + log_name)});
				if (c.producer_dies_first)
				{
					ASSERT_EQ(WaitProducer(), 128 + SIGKILL);
				}
			}
			else if (!c.playback_missing && (!c.fifo_variable || std::string(c.fifo_variable) != "OXLE_LIVE_PLAYBACK"))
				args.insert(args.end(), {"-livering", "nobody_" + std::to_string(getpid())});
			const int rc = RunRunner(args, "frames", log_name, env, std::chrono::seconds(c.fifo_variable ? 60 : 0));
			const std::string log = ReadFile(m_dir / log_name);
			EXPECT_EQ(rc, 1) << log;
			EXPECT_NE(log.find(c.message), std::string::npos) << log;
			EXPECT_TRUE(BootDumpsIn(m_dir / "home").empty());
			EXPECT_TRUE(FramesIn(m_dir / "frames").empty());
		}
	}

	// A producer that dies mid-stream (after the runner attached): what it wrote is played, then the
	// run ends by itself as failed, with the reason: at once when the ring names the producer's
	// process, after 10 seconds without data when it names none. The bounds are generous: only a
	// run that does not end by itself overruns them.
	TEST_F(LiveRunnerTest, ProducerKilledMidStreamFailsTheRunAfterTheRest)
	{
		using Clock = std::chrono::steady_clock;
		const fs::path stream = Generate({"-frames", std::to_string(FRAMES), "-live"}, "sample.live");
		// Killed halfway through the packets after the handshake (whose GS state is most of the file).
		const uint64_t size = fs::file_size(stream);
		const uint64_t handshake = HandshakeSize(stream);
		ASSERT_LT(handshake, size);
		const uint64_t kill_after = handshake + (size - handshake) / 2;
		const struct
		{
			const char* what;
			std::string name; // empty: named by the producer's process id
			const char* message;
			std::chrono::seconds at_least; // the run lasts this long at least
			std::chrono::seconds after_kill; // and ends within this after the producer died
		} cases[] = {
			{"ring named by its process", "", "ended without ending its stream: the stream was cut off.",
				std::chrono::seconds(0), std::chrono::seconds(30)},
			{"named ring", "gsrtest_killed_" + std::to_string(getpid()),
				"has had no data for 10 seconds and names no producer process to watch: its producer stopped without "
				"ending the stream.",
				std::chrono::seconds(10), std::chrono::seconds(60)},
		};
		int n = 0;
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			const std::string id = std::to_string(n++);
			// The ring holds all that is written before the kill, so none of it is lost with the producer.
			const std::string ring = StartProducer({"--file", stream.string(), "--kill-after", std::to_string(kill_after),
													   "--capacity", "8388608"},
				"producer" + id + ".log", c.name);
			const Clock::time_point start = Clock::now();
			const pid_t runner = StartRunner({"-live", "-livering", ring}, "frames" + id, "live" + id + ".log");
			ASSERT_GT(runner, 0);
			EXPECT_EQ(WaitProducer(), 128 + SIGKILL);
			const Clock::time_point killed = Clock::now();
			const int rc = Wait(runner);
			const Clock::time_point end = Clock::now();
			const std::string log = ReadFile(m_dir / ("live" + id + ".log"));
			EXPECT_EQ(rc, 1) << log;
			EXPECT_NE(log.find("The run failed: (GSDumpReplayer) The live GS "), std::string::npos) << log;
			EXPECT_NE(log.find(c.message), std::string::npos) << log;
			EXPECT_NE(log.find("'/TessaloomGsLiveRing_" + ring + "'"), std::string::npos) << log;
			EXPECT_GE(end - start, c.at_least);
			EXPECT_LE(end - killed, c.after_kill);
			const size_t frames = FramesIn(m_dir / ("frames" + id)).size();
			EXPECT_GT(frames, 0u);
			EXPECT_LT(frames, FRAMES);
		}
	}

	// The producer cuts its ring's shared memory short while the runner plays it (here this test is
	// the producer: half of the stream, then the object truncated to nothing once the runner has read
	// it). The runner neither crashes nor waits: it fails the run with the reason, naming the ring.
	TEST_F(LiveRunnerTest, RingCutShortUnderTheRunnerFailsTheRun)
	{
		const fs::path stream = Generate({"-frames", std::to_string(FRAMES), "-live"}, "sample.live");
		const std::string bytes = ReadFile(stream);
		const uint64_t handshake = HandshakeSize(stream);
		const uint64_t half = handshake + (bytes.size() - handshake) / 2;
		const std::string ring = "gsrtest_cut_" + std::to_string(getpid());
		LiveRing producer;
		Error error;
		ASSERT_TRUE(producer.Create(ring, 65536, &error)) << error.GetDescription();
		LiveRingHeader* const header = producer.GetHeader();

		const pid_t runner = StartRunner({"-live", "-livering", ring}, "frames", "live.log");
		ASSERT_GT(runner, 0);
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
		uint64_t sent = 0;
		while (sent < half && std::chrono::steady_clock::now() < deadline)
		{
			const uint64_t put = producer.Put(bytes.data() + sent, half - sent);
			sent += put;
			if (put == 0)
				producer.WaitForSpace(10);
		}
		while (LiveRingField::Load(header->read_count) != sent && std::chrono::steady_clock::now() < deadline)
			usleep(2000);
		ASSERT_EQ(LiveRingField::Load(header->read_count), sent) << ReadFile(m_dir / "live.log");

		const int fd = shm_open(LiveRingNames::Make(LiveRingNames::RING, ring).c_str(), O_RDWR, 0);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, 0), 0);
		close(fd);

		const int rc = Wait(runner);
		const std::string log = ReadFile(m_dir / "live.log");
		EXPECT_EQ(rc, 1) << log;
		EXPECT_NE(log.find("The run failed: (GSDumpReplayer) The live GS ring '/TessaloomGsLiveRing_" + ring +
							   "' was cut short under the runner"),
			std::string::npos)
			<< log;
		EXPECT_EQ(log.find("crash"), std::string::npos) << log;
		EXPECT_GT(FramesIn(m_dir / "frames").size(), 0u);
	}

	// Bytes that are no packet end the stream with the unknown-type message, and the run as failed,
	// with where the stream went wrong.
	TEST_F(LiveRunnerTest, GarbageAfterTheHandshakeEndsTheStream)
	{
		const fs::path stream = Generate({"-frames", "1", "-live"}, "sample.live");
		const std::string ring = StartProducer({"--file", stream.string(), "--garbage", "64", "--hold"});
		const int rc = RunRunner({"-live", "-livering", ring}, "frames", "live.log");
		const std::string log = ReadFile(m_dir / "live.log");
		EXPECT_EQ(rc, 1) << log;
		EXPECT_NE(log.find("(GSDumpReplayer) Unknown live packet type 238, stopping."), std::string::npos) << log;
		EXPECT_NE(log.find("(GSDumpReplayer) Live GS stream connected."), std::string::npos) << log;
		EXPECT_NE(log.find(fmt::format("The run failed: (GSDumpReplayer) The live GS stream of the ring "
									   "'/TessaloomGsLiveRing_{}' is damaged: packet type 238 at byte offset {} of the "
									   "stream",
							   ring, HandshakeSize(stream))),
			std::string::npos)
			<< log;
	}

	// One ring has one consumer: a second runner on a ring that another one reads is refused at its
	// start, and the first one plays on.
	TEST_F(LiveRunnerTest, SecondConsumerOfARingIsRefused)
	{
		const fs::path stream = Generate({"-frames", std::to_string(FRAMES), "-live"}, "sample.live");
		const std::string ring = StartProducer({"--file", stream.string(), "--hold"});
		const pid_t first = StartRunner({"-live", "-livering", ring}, "first_frames", "first.log");
		ASSERT_GT(first, 0);
		ASSERT_TRUE(TestProcess::WaitFor([&]() {
			return ReadFile(m_dir / "first.log").find("(GSDumpReplayer) Live GS stream connected.") != std::string::npos;
		})) << ReadFile(m_dir / "first.log");

		const int rc = RunRunner({"-live", "-livering", ring}, "second_frames", "second.log");
		const std::string log = ReadFile(m_dir / "second.log");
		EXPECT_EQ(rc, 1) << log;
		EXPECT_NE(log.find("Live mode: The live GS ring '/TessaloomGsLiveRing_" + ring +
							   "' is already read by another consumer"),
			std::string::npos)
			<< log;
		EXPECT_TRUE(FramesIn(m_dir / "second_frames").empty());

		// The first plays the whole stream, then waits for more of the producer, which holds its ring
		// open (it is ended with the test).
		ASSERT_TRUE(TestProcess::WaitFor([&]() { return FramesIn(m_dir / "first_frames").size() == FRAMES; }))
			<< ReadFile(m_dir / "first.log");
		ASSERT_EQ(kill(first, SIGINT), 0);
		EXPECT_EQ(Wait(first), 0) << ReadFile(m_dir / "first.log");
	}

	// A recording that plays to its end without a frame fails the run, as a dump without one does:
	// one of only a handshake, and a file of zeros (a handshake and empty transfers).
	TEST_F(LiveRunnerTest, RecordingWithoutAFrameFailsTheRun)
	{
		const fs::path stream = Generate({"-frames", "1", "-live"}, "sample.live");
		const fs::path handshake = m_dir / "handshake.live";
		std::ofstream(handshake, std::ios::binary) << ReadFile(stream).substr(0, HandshakeSize(stream));
		const fs::path zeros = m_dir / "zeros.live";
		std::ofstream(zeros, std::ios::binary).put(0);
		fs::resize_file(zeros, 1u << 20);
		const struct
		{
			fs::path file;
			uint64_t packets;
		} cases[] = {{handshake, 0}, {zeros, ((1u << 20) - 8 - 8192) / 6}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.file.filename().string());
			const std::string log_name = c.file.filename().string() + ".log";
			const int rc = RunRunner({"-live"}, "frames", log_name, {"OXLE_LIVE_PLAYBACK=" + c.file.string()});
			const std::string log = ReadFile(m_dir / log_name);
			EXPECT_EQ(rc, 1) << log;
			EXPECT_NE(log.find("(GSDumpReplayer) Live playback finished."), std::string::npos) << log;
			EXPECT_NE(log.find(fmt::format("The run failed: (GSDumpReplayer) The live recording has no frame to show: none "
										   "of its {} packets is a VSync.",
								   c.packets)),
				std::string::npos)
				<< log;
			EXPECT_TRUE(FramesIn(m_dir / "frames").empty());
		}
	}
} // namespace LiveRunnerTests
