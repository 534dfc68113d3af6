// InputRecording: records the controller input of ports 1 and 2 (multitap slot 0 of each) frame by
// frame into an input recording file, or replays it from one. One process-wide recording, driven
// by the VM manager on the CPU thread: once per frame (processFrame), at a reset, after a state
// load and at shutdown. Its status goes to the log ("[REC]: "), to on-screen messages and, as three
// texts, to the overlay on the GS thread.
//
// The recording's frames are counted from 1: each frame first advances the counter, then records
// or replays the controllers at it, so a recording of N frames holds the records of frames 1 to N.
#pragma once

#include "core/Recording/InputRecordingControls.h"

#include <cstdint>
#include <string_view>

class Error;

namespace InputRecording
{
	// How a recording starts: with the VM's power-on (its frames count from VM frame 0) or from a
	// save state (they count from the VM frame of the first state load after the start).
	enum class StartType : uint32_t
	{
		PowerOn = 0,
		FromSaveState = 1,
	};

	// What the recording asks of the VM manager above it; installed at start-up. Without them the VM
	// is never paused by the recording and its frame count reads 0.
	struct Hooks
	{
		void (*pause_vm)() = nullptr;
		uint32_t (*get_vm_frame_count)() = nullptr;
	};
	void InstallHooks(const Hooks& hooks);

	// Starts recording into a new file at `path` (one there is replaced): record mode, frame 0. An
	// active recording is stopped first. False with the reason when the file cannot be made.
	bool create(std::string_view path, StartType type, Error* error);
	// Starts replaying the recording at `path` from its first frame, with its frame and undo
	// totals. False with the reason when it cannot be opened or is no recording.
	bool play(std::string_view path, StartType type, Error* error);

	// Stops the recording: at once while the VM is paused, otherwise at the start of the next frame.
	void stop();
	// Stops an active recording now: closes its file and reports it.
	void stopNow();

	// True while a recording is being made or replayed (any thread).
	bool isActive();
	InputRecordingControls& getControls();

	// The input step of a frame, after the host sources were polled: with an active recording the
	// deferred stops and mode switches, the frame counter and the controllers' records; the
	// controller log in any case.
	void processFrame();
	// The parts of processFrame.
	void runDelayedActions();
	void incFrameCounter();
	void handleReplayEnd();
	void updatePadData();

	// A save state was loaded, or the VM was reset (active recording only).
	void handleLoadingSavestate();
	void handleReset();
	void setStartingFrame(uint32_t vmFrame);
	void adjustToLoadedFrame(uint32_t vmFrame);

	// Logs "[REC]: <message>" (while the input-recording log is on) and shows the message on screen.
	void report(std::string_view message, float seconds);
	// Only the log line.
	void logOnly(std::string_view message);

	// Posts the recording's status to the GS thread for the overlay: record mode or replay, the file,
	// the frame counter (frame, of frames, frames advanced) and the undo count. Each text is cut to
	// 64 bytes.
	void InformGSThread();
} // namespace InputRecording
