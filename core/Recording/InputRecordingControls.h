// InputRecordingControls: whether an input recording records or replays, and the switches between
// the two. While the VM runs a switch waits for the start of the next frame, so that a frame is
// never half recorded and half replayed; while it is paused the switch is made at once.
#pragma once

#include <functional>
#include <queue>

class InputRecordingControls
{
public:
	// Record mode (`deferred`: at the next frame unless the VM is paused), reported on screen.
	void setRecordMode(bool deferred = true);
	// Replay mode, in the same way.
	void setReplayMode(bool deferred = true);
	// Replay becomes record and record becomes replay, at the next frame unless paused.
	void toggleRecordMode();
	// Makes the switches queued since the last frame, oldest first, then presents the frame again.
	void processControlQueue();
	// Forgets the queued switches (a recording that starts picks its own mode).
	void clearControlQueue();

	bool isReplaying() const { return m_replaying; }
	bool isRecording() const { return !m_replaying; }

private:
	void switchMode(bool replaying, bool deferred);

	bool m_replaying = true;
	std::queue<std::function<void()>> m_controlQueue;
};
