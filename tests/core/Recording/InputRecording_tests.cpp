// Recording and replaying the pads frame by frame: the frame step, replay end, state loads and
// resets, mode switches, stopping, and files that end early.

#include "core/Recording/InputRecording.h"

#include "core/Recording/InputRecordingFile.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/Recording/RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using RecordingTest::DriveLiveInput;
using RecordingTest::FileTotalFrames;
using RecordingTest::FileUndoCount;
using RecordingTest::g_pauses;
using RecordingTest::g_vmFrame;
using RecordingTest::g_vmState;
using RecordingTest::PadSnapshot;
using RecordingTest::ReadFileBytes;
using RecordingTest::Snapshot;
using StartType = InputRecording::StartType;

namespace
{
	using FramePads = std::array<PadSnapshot, 2>;

	// The base fixture resets the VM globals and hooks before each test, and its TearDown stops a
	// recording that is still active before the members here are destroyed. One path serves for
	// both recording and replaying.
	class InputRecordingTest : public RecordingTest::Fixture
	{
	protected:
		// Runs `frames` frames with live input on both pads; what each frame recorded.
		std::vector<FramePads> RecordFrames(uint32_t frames, uint32_t seed = 0)
		{
			// Frames count from 1, so after a fresh start recorded[i] holds frame i + 1. The
			// snapshots come after processFrame, which leaves live input in the pads while
			// recording but overwrites it while replaying.
			std::vector<FramePads> recorded;
			for (uint32_t i = 0; i < frames; i++)
			{
				DriveLiveInput(0, seed + i);
				DriveLiveInput(1, seed + i + 1000);
				InputRecording::processFrame();
				recorded.push_back({Snapshot(0), Snapshot(1)});
			}
			return recorded;
		}

		void StopWhilePaused()
		{
			// stop() takes effect at once only while the VM is paused; while it runs, the stop
			// waits for the next processFrame. The state goes back to Running so that a following
			// play() and its frames run as usual.
			g_vmState = VMState::Paused;
			InputRecording::stop();
			ASSERT_FALSE(InputRecording::isActive());
			g_vmState = VMState::Running;
		}

		TestTempDir m_dir{"input_recording"};
		const std::string m_path = m_dir.File("run.rec");
	};

	size_t CountInputRecordingLines(const std::string& log, const std::string& line)
	{
		size_t count = 0;
		// The search resumes one character past the last hit, so the end of a match is never
		// skipped, and npos ends the loop.
		for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
			count++;
		return count;
	}
} // namespace

TEST_F(InputRecordingTest, RecordedRunReplaysFrameByFrameThenRecordsOn)
{
	ASSERT_TRUE(InputRecording::create(m_path, StartType::PowerOn, nullptr));
	ASSERT_TRUE(InputRecording::isActive());
	ASSERT_TRUE(InputRecording::getControls().isRecording());
	const std::vector<FramePads> recorded = RecordFrames(100);
	EXPECT_EQ(FileTotalFrames(m_path), 100u);
	// Frames 1 to 100 after the unused record of frame 0.
	EXPECT_EQ(std::filesystem::file_size(m_path), InputRecordingFile::getRecordOffset(101, 0));
	StopWhilePaused();
	// These bytes are compared after the replay, so a write to the header or to a record would
	// show up.
	const std::vector<uint8_t> file = ReadFileBytes(m_path);

	{
		// The replay takes its length from the file.
		TestLogCapture log;
		ASSERT_TRUE(InputRecording::play(m_path, StartType::PowerOn, nullptr));
		EXPECT_TRUE(log.Contains("[REC]: Replaying input recording: " + m_path + " (100 frames)\n")) << log.Text();
	}
	ASSERT_TRUE(InputRecording::getControls().isReplaying());
	EXPECT_EQ(FileTotalFrames(m_path), 100u);
	TestLogCapture log;
	size_t live_differed = 0;
	for (uint32_t frame = 1; frame <= 100; frame++)
	{
		SCOPED_TRACE(frame);
		// Other live input, which the replay replaces.
		DriveLiveInput(0, frame + 500);
		DriveLiveInput(1, frame + 900);
		// Recorded frame n used seed n - 1 and the live input here uses n + 500. The seeds differ
		// by 501, and 501 * 7 % 5 = 2, so each button's level shifts. Without this difference the
		// replay checks below could pass on live input alone.
		live_differed += Snapshot(0) != recorded[frame - 1][0];
		InputRecording::processFrame();
		// The frame counted is the record that plays.
		EXPECT_EQ(Snapshot(0), recorded[frame - 1][0]);
		EXPECT_EQ(Snapshot(1), recorded[frame - 1][1]);
		// The call that plays the last record also pauses the VM and switches to record mode.
		// g_pauses adds up over the run, so it must still be 0 at frame 99 and be 1 at frame 100.
		EXPECT_EQ(g_pauses, frame == 100 ? 1 : 0);
		EXPECT_EQ(InputRecording::getControls().isReplaying(), frame < 100);
	}
	EXPECT_GT(live_differed, 90u);
	EXPECT_EQ(CountInputRecordingLines(log.Text(), "[REC]: Record Mode Enabled\n"), 1u);
	EXPECT_TRUE(log.Contains("OSD [input_rec_log]: Record Mode Enabled\n"));
	EXPECT_FALSE(log.Contains("Failed to"));
	EXPECT_EQ(ReadFileBytes(m_path), file) << "a replay writes nothing";

	// Resumed at the end of the replay: the next frame extends the recording.
	g_vmState = VMState::Running;
	// The pause hook left the VM paused, hence the switch back to Running. The replay stands at
	// frame 100, so this frame becomes 101 and the file ends where 102 would start.
	RecordFrames(1, 77);
	EXPECT_EQ(FileTotalFrames(m_path), 101u);
	EXPECT_EQ(std::filesystem::file_size(m_path), InputRecordingFile::getRecordOffset(102, 0));
}

TEST_F(InputRecordingTest, ShortFileLeavesThePadOnLiveInput)
{
	ASSERT_TRUE(InputRecording::create(m_path, StartType::PowerOn, nullptr));
	const std::vector<FramePads> recorded = RecordFrames(10);
	StopWhilePaused();
	// Frame 6 holds only its port 0 record.
	std::filesystem::resize_file(m_path, InputRecordingFile::getRecordOffset(6, 1));

	// Cutting the file leaves the header's total at 10, so the replay does not count as finished
	// when the records run out in frame 6.
	ASSERT_TRUE(InputRecording::play(m_path, StartType::PowerOn, nullptr));
	TestLogCapture log;
	for (uint32_t frame = 1; frame <= 7; frame++)
	{
		SCOPED_TRACE(frame);
		DriveLiveInput(0, frame + 300);
		DriveLiveInput(1, frame + 700);
		// Taken before processFrame, because a record that can be read replaces these inputs.
		const FramePads live = {Snapshot(0), Snapshot(1)};
		InputRecording::processFrame();
		// The ports fail independently: in frame 6 port 0 still plays its record while port 1
		// keeps its live input. From frame 7 on both keep theirs.
		EXPECT_EQ(Snapshot(0), frame <= 6 ? recorded[frame - 1][0] : live[0]);
		EXPECT_EQ(Snapshot(1), frame <= 5 ? recorded[frame - 1][1] : live[1]);
	}
	EXPECT_FALSE(log.Contains("[REC]: Failed to read input data at [5:"));
	EXPECT_FALSE(log.Contains("[REC]: Failed to read input data at [6:0:0]"));
	EXPECT_TRUE(log.Contains("[REC]: Failed to read input data at [6:1:0]\n"));
	EXPECT_TRUE(log.Contains("[REC]: Failed to read input data at [7:0:0]\n"));
	EXPECT_TRUE(log.Contains("[REC]: Failed to read input data at [7:1:0]\n"));
	EXPECT_TRUE(InputRecording::isActive()) << "the replay goes on";
}

TEST_F(InputRecordingTest, StateLoadsInsideBeforeAndBeyondTheRecording)
{
	const char* const after_end =
		"[REC]: Warning, you've loaded KORVU emulation to a point after the end of the original recording. This "
		"should be avoided.\n[REC]: Save state's framecount has been ignored, using the max length of the recording "
		"instead.\n";
	const char* const before_start =
		"[REC]: Warning, you've loaded KORVU emulation to a point before the start of the original recording. This "
		"should be avoided.\n[REC]: Save state's framecount has been ignored, starting from the beginning in replay "
		"mode.\n";
	// The counter is the loaded VM frame minus the starting frame: 80 - 30 = 50. Past the end it
	// is held at the total, so 200 becomes 120; before the start it becomes 0, as for 10 with a
	// start of 30. A load while recording cuts the total down to the counter, except before the
	// start, where all 120 frames stay and are replayed.
	const struct
	{
		const char* name;
		StartType type;
		bool replay;
		uint32_t loaded; // VM frame of the loaded state
		uint32_t counter; // frame counter after the load
		uint32_t total; // total frames after the load
		const char* warnings;
		bool replayingNext; // mode after the next frame
		uint32_t undosNext; // undo count after the next frame
	} cases[] = {
		{"inside while recording", StartType::PowerOn, false, 50, 50, 50, nullptr, false, 1},
		{"at the end while recording", StartType::PowerOn, false, 120, 120, 120, nullptr, false, 1},
		{"beyond while recording", StartType::PowerOn, false, 200, 120, 120, after_end, false, 1},
		{"beyond while replaying", StartType::PowerOn, true, 200, 120, 120, after_end, false, 1},
		{"inside a recording from a state", StartType::FromSaveState, false, 80, 50, 50, nullptr, false, 1},
		{"before a recording from a state", StartType::FromSaveState, false, 10, 0, 120, before_start, true, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		g_vmState = VMState::Running;
		ASSERT_TRUE(InputRecording::create(m_path, c.type, nullptr));
		if (c.type == StartType::FromSaveState)
		{
			// The state the recording starts from.
			TestLogCapture log;
			g_vmFrame = 30;
			// The first load of a recording made from a state sets its starting frame and is not
			// treated as a rewind. Without it, the later loads would have no frame 30 to count
			// from.
			InputRecording::handleLoadingSavestate();
			EXPECT_EQ(log.Text(), "[REC]: Internal Starting Frame: 30\n");
		}
		const std::vector<FramePads> recorded = RecordFrames(120);
		if (c.replay)
		{
			StopWhilePaused();
			ASSERT_TRUE(InputRecording::play(m_path, c.type, nullptr));
		}

		TestLogCapture log;
		g_vmFrame = c.loaded;
		InputRecording::handleLoadingSavestate();
		EXPECT_EQ(FileTotalFrames(m_path), c.total);
		EXPECT_EQ(log.Text(), c.warnings ? c.warnings : "");
		EXPECT_EQ(FileUndoCount(m_path), 0u) << "counted at the next recorded frame";

		InputRecording::processFrame();
		EXPECT_EQ(InputRecording::getControls().isReplaying(), c.replayingNext);
		// The frame after the loaded one: recorded as the new last frame, or replayed from its record.
		EXPECT_EQ(FileTotalFrames(m_path), c.replayingNext ? c.total : c.counter + 1);
		if (c.replayingNext)
		{
			// recorded is indexed from 0, so counter 0 points at frame 1, the next to play.
			EXPECT_EQ(Snapshot(0), recorded[c.counter][0]);
		}
		EXPECT_EQ(FileUndoCount(m_path), c.undosNext);
		// The literal position pins the low byte of the undo count in the file, which
		// FileUndoCount alone would not do, as it reads through the shared constant.
		EXPECT_EQ(RecordingTest::ReadFileBytes(m_path)[565], c.undosNext);
		StopWhilePaused();
	}
}

TEST_F(InputRecordingTest, ResetRewindsTheRecordingAfterTheFirst)
{
	ASSERT_TRUE(InputRecording::create(m_path, StartType::PowerOn, nullptr));
	InputRecording::handleReset(); // the VM's own start: the count stays at 0
	RecordFrames(5);
	EXPECT_EQ(FileTotalFrames(m_path), 5u);

	TestLogCapture log;
	// Unlike the first reset, this one rewinds: the total drops from 5 to 0 at once, while the
	// change to replay mode is applied by the next processFrame because the VM is running.
	InputRecording::handleReset();
	EXPECT_EQ(FileTotalFrames(m_path), 0u);
	EXPECT_TRUE(InputRecording::getControls().isRecording()) << "the switch waits for the next frame";
	InputRecording::processFrame();
	EXPECT_TRUE(log.Contains("[REC]: Replay Mode Enabled\n"));
}

TEST_F(InputRecordingTest, ModeSwitchesWaitForTheNextFrameUnlessPaused)
{
	ASSERT_TRUE(InputRecording::create(m_path, StartType::PowerOn, nullptr));
	RecordFrames(5);
	StopWhilePaused();
	ASSERT_TRUE(InputRecording::play(m_path, StartType::PowerOn, nullptr));
	InputRecordingControls& controls = InputRecording::getControls();

	g_vmState = VMState::Paused;
	{
		TestLogCapture log;
		// While paused, each toggle applies and logs immediately, so two in a row return to replay
		// mode.
		controls.toggleRecordMode();
		EXPECT_TRUE(controls.isRecording());
		controls.toggleRecordMode();
		EXPECT_TRUE(controls.isReplaying());
		EXPECT_EQ(log.Text(), "[REC]: Record Mode Enabled\nOSD [input_rec_log]: Record Mode Enabled\n"
							  "[REC]: Replay Mode Enabled\nOSD [input_rec_log]: Replay Mode Enabled\n");
	}

	g_vmState = VMState::Running;
	{
		TestLogCapture log;
		controls.toggleRecordMode();
		EXPECT_TRUE(controls.isReplaying());
		EXPECT_EQ(log.Text(), "");
		// The pending switch is applied before the frame is handled. No frame has been replayed
		// yet, so this one is recorded as frame 1 and the total falls from 5 to 1.
		RecordFrames(1);
		EXPECT_TRUE(controls.isRecording());
		EXPECT_EQ(log.Text(), "[REC]: Record Mode Enabled\nOSD [input_rec_log]: Record Mode Enabled\n");
		EXPECT_EQ(FileTotalFrames(m_path), 1u) << "recording from frame 1 on";
	}
}

TEST_F(InputRecordingTest, StopWaitsForTheNextFrameWhileRunning)
{
	ASSERT_TRUE(InputRecording::create(m_path, StartType::PowerOn, nullptr));
	RecordFrames(3);
	{
		TestLogCapture log;
		InputRecording::stop();
		EXPECT_TRUE(InputRecording::isActive());
		EXPECT_EQ(log.Text(), "");
		// The pending stop is carried out before recording, so frame 4 is never written and the
		// file still ends at its offset.
		RecordFrames(1);
		EXPECT_FALSE(InputRecording::isActive());
		EXPECT_EQ(log.Text(), "[REC]: Input recording stopped\nOSD [input_rec_log]: Input recording stopped\n");
	}
	EXPECT_EQ(std::filesystem::file_size(m_path), InputRecordingFile::getRecordOffset(4, 0)) << "nothing more written";
	EXPECT_EQ(FileTotalFrames(m_path), 3u);

	TestLogCapture log;
	RecordFrames(2);
	// Stopping without an active recording must stay silent, since the fixture's TearDown calls
	// stopNow even after tests that have already stopped.
	InputRecording::stopNow();
	EXPECT_EQ(log.Text(), "") << "no recording, nothing to stop";
	EXPECT_EQ(std::filesystem::file_size(m_path), InputRecordingFile::getRecordOffset(4, 0));
}

TEST_F(InputRecordingTest, FrameCounterLimitStopsTheRecording)
{
	ASSERT_TRUE(InputRecording::create(m_path, StartType::PowerOn, nullptr));
	StopWhilePaused();
	{
		// Opening for both reading and writing keeps the existing contents, where output alone
		// would truncate the file. The scope closes the stream before play() opens the file.
		std::fstream file(m_path, std::ios::binary | std::ios::in | std::ios::out);
		file.seekp(561);
		file.write("\xFF\xFF\xFF\xFF", 4);
	}
	ASSERT_TRUE(InputRecording::play(m_path, StartType::PowerOn, nullptr));
	// With the total raised to the same value, this load is not beyond the end, so the counter
	// really reaches 0xFFFFFFFF. One more frame would wrap it to 0.
	g_vmFrame = 0xFFFFFFFFu;
	InputRecording::handleLoadingSavestate();

	// The count stands at its limit: the next frame cannot be counted.
	TestLogCapture log;
	InputRecording::processFrame();
	EXPECT_TRUE(log.Contains("[REC]: Congratulations, you've been playing for far too long and thus have reached the "
							 "limit of input recording! Stopping recording now...\n"));
	EXPECT_TRUE(InputRecording::isActive()) << "stopped at the start of the next frame";
	// The VM is still running, so the stop requested at the limit is deferred to this call, which
	// ends the recording without reporting the limit again.
	InputRecording::processFrame();
	EXPECT_FALSE(InputRecording::isActive());
	EXPECT_EQ(CountInputRecordingLines(log.Text(), "[REC]: Congratulations"), 1u);
	EXPECT_TRUE(log.Contains("[REC]: Input recording stopped\n"));
	EXPECT_EQ(std::filesystem::file_size(m_path), 570u);
}

TEST_F(InputRecordingTest, StartingFailsWithTheReason)
{
	Error error;
	EXPECT_FALSE(InputRecording::create(m_dir.File("no/such/folder/run.rec"), StartType::PowerOn, &error));
	EXPECT_FALSE(error.GetDescription().empty());
	EXPECT_FALSE(InputRecording::isActive());
	// A separate Error keeps the text left by the failed create() from satisfying the check on
	// play().
	Error play_error;
	EXPECT_FALSE(InputRecording::play(m_dir.File("missing.rec"), StartType::PowerOn, &play_error));
	EXPECT_FALSE(play_error.GetDescription().empty());
	EXPECT_FALSE(InputRecording::isActive());
}
