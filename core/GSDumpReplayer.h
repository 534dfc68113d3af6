// GSDumpReplayer: plays a GS dump (or the live GS stream) as the Emotion Engine's execution
// provider. Only the runner-facing controls exist so far; the dump replayer's issue replaces this
// file with the replayer itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class Error;

namespace GSDumpReplayer
{
	// True while the replayer runs inside the gsrunner program.
	bool IsRunner();
	void SetIsRunner(bool is_runner);

	// Number of passes: 1 plays the dump once, 2 twice, 0 forever. Stored as count - 1.
	void SetLoopCount(int32_t loop_count);
	// Passes left after the current one (negative: forever).
	int32_t GetLoopCount();

	// Frame number of the dump being replayed.
	uint32_t GetFrameNumber();

	// Suffix of the live ring's shared-memory name.
	void SetLiveRingName(std::string_view name);
	const std::string& GetLiveRingName();

	// Opens the live GS source. The live ring is not built yet: always fails with a message.
	bool OpenLiveSource(Error* error);

	// Writes the small dump that stands in for a dump file in live mode. Needs the live ring.
	bool WriteLiveBootDump(const std::string& path, Error* error);

	// Header writes into the live ring; nothing while no live source is open.
	void SetLivePadState(uint32_t buttons, uint32_t sticks);
	void RequestLiveQuit();
} // namespace GSDumpReplayer
