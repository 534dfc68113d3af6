// The process-wide input recording: recording and replaying controller input frame by frame.

#include "core/Recording/InputRecording.h"

#include "common/Error.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/Recording/InputRecordingFile.h"
#include "core/Recording/RecordedPadState.h"
#include "core/TraceLog.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <string>

namespace
{
	// A limit in bytes, not characters: CutStatusText applies it to UTF-8 text, so non-ASCII lines
	// hold fewer characters.
	constexpr size_t MAX_TEXT = 64;
	// U+21D4, the left-right double arrow.
	constexpr const char* REPORT_ICON = "\xe2\x87\x94";
	constexpr const char* REPORT_KEY = "input_rec_log";
	constexpr uint32_t RECORDED_PORTS = 2;

	// One instance serves the whole process. BeginRecording resets everything but the file, which
	// create or play has opened just before; only the active flag is atomic.
	struct RecordingState
	{
		InputRecordingControls controls;
		InputRecordingFile file;
		InputRecording::StartType startType = InputRecording::StartType::PowerOn;
		// Set by the first savestate load or reset; from then on both mean a jump within the
		// recording.
		bool initialLoadDone = false;
		// Read by the GS thread's overlay and the drive's clock.
		std::atomic<bool> active{false};
		// A savestate was loaded, but no frame has been recorded since.
		bool undoPending = false;
		std::queue<std::function<void()>> delayedActions;
		// Position within the recording; the matching VM frame is startingFrame + frameCounter.
		uint32_t frameCounter = 0;
		int32_t advancedFrames = 0;
		uint32_t startingFrame = 0;
	};

	RecordingState s_recording;
	InputRecording::Hooks s_hooks;

	std::string CutStatusText(std::string text)
	{
		if (text.size() > MAX_TEXT)
		{
			// Never split a UTF-8 sequence.
			size_t end = MAX_TEXT;
			// Bytes of the form 10xxxxxx continue a character. If a three-byte character fills
			// bytes 62 to 64, the cut at 64 steps back to 62 and drops the character whole.
			while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
				end--;
			text.resize(end);
		}
		return text;
	}

	std::string_view TranslateRecording(const char* text)
	{
		return Host::TranslateToStringView("InputRecording", text);
	}

	uint32_t VMFrameCount()
	{
		return s_hooks.get_vm_frame_count ? s_hooks.get_vm_frame_count() : 0;
	}

	// Leaves the state of a new recording whose file is open.
	void BeginRecording(InputRecording::StartType type, bool replaying)
	{
		RecordingState& r = s_recording;
		r.startType = type;
		r.initialLoadDone = false;
		r.undoPending = false;
		// A stop still queued from the previous recording would otherwise end this one on its
		// first frame.
		r.delayedActions = {};
		r.frameCounter = 0;
		r.advancedFrames = 0;
		r.startingFrame = 0;
		r.controls.clearControlQueue();
		// Pairs with the acquire load in isActive: a thread that sees true also sees the resets
		// above.
		r.active.store(true, std::memory_order_release);
		if (replaying)
			r.controls.setReplayMode(false);
		else
			r.controls.setRecordMode(false);
		// Comes last because the overlay text is built from the mode and counters set above.
		InputRecording::InformGSThread();
	}
} // namespace

void InputRecording::InstallHooks(const Hooks& hooks)
{
	s_hooks = hooks;
}

bool InputRecording::create(std::string_view path, StartType type, Error* error)
{
	// The same file object is reused, so a running recording is closed first; it stays stopped
	// even if the new path can't be created.
	stopNow();
	if (!s_recording.file.create(path, error))
		return false;
	// A translated format string isn't known at compile time, hence fmt::runtime.
	report(fmt::format(fmt::runtime(TranslateRecording("Started new input recording: {}")), path), 5.0f);
	BeginRecording(type, false);
	return true;
}

bool InputRecording::play(std::string_view path, StartType type, Error* error)
{
	stopNow();
	if (!s_recording.file.open(path, error))
		return false;
	report(fmt::format(fmt::runtime(TranslateRecording("Replaying input recording: {} ({} frames)")), path,
			   s_recording.file.getTotalFrames()),
		5.0f);
	BeginRecording(type, true);
	return true;
}

void InputRecording::stop()
{
	// While paused no frames are processed and the queue would not drain, so the stop happens at
	// once. Otherwise it waits for the start of the next processFrame, so that no frame is cut off
	// halfway.
	if (VMHooks::GetState() == VMState::Paused)
		stopNow();
	else
		s_recording.delayedActions.push(&stopNow);
}

void InputRecording::stopNow()
{
	if (!isActive())
		return;
	// The recording counts as stopped only once its file has closed; on failure it stays active
	// and the user is told.
	if (s_recording.file.close())
	{
		s_recording.active.store(false, std::memory_order_release);
		report(TranslateRecording("Input recording stopped"), 15.0f);
		MTGS::PresentCurrentFrame();
	}
	else
	{
		report(TranslateRecording("Unable to stop input recording"), 15.0f);
	}
}

bool InputRecording::isActive()
{
	return s_recording.active.load(std::memory_order_acquire);
}

InputRecordingControls& InputRecording::getControls()
{
	return s_recording.controls;
}

// Order matters: queued stops and mode changes take effect before the counter advances, and pad
// data is handled after it, so the first processed frame has number 1.
void InputRecording::processFrame()
{
	if (isActive())
	{
		runDelayedActions();
		// A stop left for this frame has just been made.
		if (isActive())
		{
			s_recording.controls.processControlQueue();
			incFrameCounter();
		}
	}
	// The frame that ends a replay is still replayed; the switch to record mode counts from the
	// next frame on, so the recording's last frame is neither lost to live input nor overwritten.
	updatePadData();
	if (isActive())
		handleReplayEnd();
}

void InputRecording::runDelayedActions()
{
	while (!s_recording.delayedActions.empty())
	{
		// The action leaves the queue before it runs, so it may queue further actions or replace
		// the queue; newly queued ones run in this same loop.
		const std::function<void()> action = std::move(s_recording.delayedActions.front());
		s_recording.delayedActions.pop();
		action();
	}
}

void InputRecording::incFrameCounter()
{
	RecordingState& r = s_recording;
	if (!isActive())
		return;
	// Stopping here keeps the counter from wrapping to 0. With the VM running the stop is only
	// queued, and the next frame carries it out before counting again.
	if (r.frameCounter == std::numeric_limits<uint32_t>::max())
	{
		report(TranslateRecording("Congratulations, you've been playing for far too long and thus have reached the "
								  "limit of input recording! Stopping recording now..."),
			20.0f);
		stop();
		return;
	}

	r.frameCounter++;
	if (r.controls.isReplaying())
	{
		InformGSThread();
		if (r.frameCounter == r.file.getTotalFrames())
		{
			if (s_hooks.pause_vm)
				s_hooks.pause_vm();
			r.undoPending = false;
		}
	}
	else
	{
		r.advancedFrames++;
		// The recording always ends at the frame being recorded, so recording after a rewind
		// shortens or extends it accordingly.
		r.file.setTotalFrames(r.frameCounter);
		// An undo counts when the first new frame is recorded, not on loading, so several loads in
		// a row count once.
		if (r.undoPending)
		{
			r.file.incrementUndoCount();
			r.undoPending = false;
		}
		InformGSThread();
	}
}

void InputRecording::handleReplayEnd()
{
	// With 3 frames, the third call replays frame 3 and then switches; the next call records frame
	// 4.
	if (s_recording.frameCounter >= s_recording.file.getTotalFrames() && s_recording.controls.isReplaying())
		s_recording.controls.setRecordMode(false);
}

// Runs without a recording too, but then only logs the live controller state.
void InputRecording::updatePadData()
{
	RecordingState& r = s_recording;
	const bool active = isActive();
	for (uint32_t port = 0; port < RECORDED_PORTS; port++)
	{
		constexpr uint32_t slot = 0;
		RecordedPadState state = RecordedPadState::fromController(port, slot);
		if (active && r.controls.isRecording())
		{
			if (!r.file.writePadData(r.frameCounter, state))
				logOnly(fmt::format("Failed to write input data at [{}:{}:{}]", r.frameCounter, port, slot));
		}
		else if (active)
		{
			if (std::optional<RecordedPadState> recorded = r.file.readPadData(r.frameCounter, port, slot))
			{
				recorded->applyToController();
				// The log below then shows the replayed input; after a failed read the live input
				// stays in effect and is logged.
				state = *recorded;
			}
			else
			{
				logOnly(fmt::format("Failed to read input data at [{}:{}:{}]", r.frameCounter, port, slot));
			}
		}
		state.log();
	}
}

void InputRecording::handleLoadingSavestate()
{
	const uint32_t vmFrame = VMFrameCount();
	// The first load of a recording that starts from a savestate defines its frame 0; any other
	// load is a jump within the recording.
	if (s_recording.startType == StartType::FromSaveState && !s_recording.initialLoadDone)
	{
		setStartingFrame(vmFrame);
		s_recording.initialLoadDone = true;
	}
	else
	{
		adjustToLoadedFrame(vmFrame);
		s_recording.undoPending = true;
	}
}

void InputRecording::handleReset()
{
	// The first reset, when no load came before it, is the boot that starts the recording, so
	// there is nothing to rewind.
	if (s_recording.initialLoadDone)
		adjustToLoadedFrame(0);
	s_recording.initialLoadDone = true;
}

void InputRecording::setStartingFrame(uint32_t vmFrame)
{
	// Power-on recordings keep starting frame 0, so their frame numbers equal the VM's.
	if (s_recording.startType == StartType::PowerOn)
		return;
	logOnly(fmt::format("Internal Starting Frame: {}", vmFrame));
	s_recording.startingFrame = vmFrame;
	InformGSThread();
}

void InputRecording::adjustToLoadedFrame(uint32_t vmFrame)
{
	RecordingState& r = s_recording;
	const uint32_t start = r.startingFrame;
	const uint32_t total = r.file.getTotalFrames();
	// Added in 64 bits because the sum can pass 2^32: 4,000,000,000 + 500,000,000 would wrap to
	// 205,032,704 and make valid frames look too late. With start 100 and total 50, frame 150 is
	// still accepted and 151 is not.
	if (static_cast<uint64_t>(vmFrame) > static_cast<uint64_t>(start) + total)
	{
		logOnly("Warning, you've loaded KORVU emulation to a point after the end of the original recording. This "
				"should be avoided.");
		logOnly("Save state's framecount has been ignored, using the max length of the recording instead.");
		r.frameCounter = total;
		if (r.controls.isReplaying())
			r.controls.setRecordMode(true);
	}
	else if (vmFrame >= start)
	{
		if (vmFrame == 0 && r.controls.isRecording())
			r.controls.setReplayMode(true);
		// With start 100, loading VM frame 130 puts the recording at frame 30.
		r.frameCounter = vmFrame - start;
		r.advancedFrames--;
		// The recording ends at the loaded frame; what follows is recorded anew.
		r.file.setTotalFrames(r.frameCounter);
		InformGSThread();
	}
	else
	{
		logOnly("Warning, you've loaded KORVU emulation to a point before the start of the original recording. This "
				"should be avoided.");
		logOnly("Save state's framecount has been ignored, starting from the beginning in replay mode.");
		r.frameCounter = 0;
		if (r.controls.isRecording())
			r.controls.setReplayMode(true);
	}
}

void InputRecording::report(std::string_view message, float seconds)
{
	logOnly(message);
	ImGuiManager::AddIconOSDMessage(REPORT_KEY, REPORT_ICON, std::string(message), seconds);
}

void InputRecording::logOnly(std::string_view message)
{
	// Tested first so that a disabled log costs no formatting.
	if (TraceLog::InputRecording.IsEnabled())
		TraceLog::InputRecording.Write(fmt::format("[REC]: {}\n", message));
}

// The texts are built on the calling thread and moved into the task, so the GS thread never
// touches the file or counters while they change.
void InputRecording::InformGSThread()
{
	const RecordingState& r = s_recording;
	std::string active = CutStatusText(
		fmt::format(fmt::runtime(TranslateRecording("Input Recording Active: {}")), r.file.getFilename()));
	std::string frames = CutStatusText(fmt::format(fmt::runtime(TranslateRecording("Frame: {}/{} ({})")),
		r.frameCounter, r.file.getTotalFrames(), r.advancedFrames));
	std::string undo =
		CutStatusText(fmt::format(fmt::runtime(TranslateRecording("Undo Count: {}")), r.file.getUndoCount()));
	const bool recording = r.controls.isRecording();
	MTGS::RunOnGSThread([recording, active = std::move(active), frames = std::move(frames), undo = std::move(undo)]() {
		ImGuiOverlays::SetInputRecordingDisplay(recording, active, frames, undo);
	});
}
