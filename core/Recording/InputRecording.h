// InputRecording: recording and replaying controller input. Nothing records or replays yet: a
// recording is never active. What the overlay shows of a recording is posted to the GS thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace InputRecording
{
	// True while a recording is being made or replayed.
	bool isActive();

	// Posts the recording's status to the GS thread for the overlay: record mode or replay, the file,
	// the frame counter (frame, of frames, the recording's start frame) and the undo count. Each text
	// is cut to 64 bytes.
	void InformGSThread(bool recording, std::string_view file, uint32_t frame, uint32_t frame_count,
		uint32_t start_frame, uint32_t undo_count);
} // namespace InputRecording
