// RunFailure: what made a run that booted fail after all. An output the user asked for that could
// not be written (a frame dump, a capture, a live recording), or an input that turned out to be
// dead or damaged (a stale live ring, a dump cut short or without a frame, a cut live recording),
// ends the run; the program's exit code then says that it failed, and the message says why. Any thread may report; the first report is the one kept.
#pragma once

#include <string>
#include <string_view>

namespace RunFailure
{
	// Records the failure (only the first one is kept) and logs `message` as an error.
	void Report(std::string_view message);

	// True once a failure has been reported since the last Clear().
	bool HasFailed();

	// The first failure's message, empty when none was reported.
	std::string GetMessage();

	// Forgets the failure; called when a run starts.
	void Clear();
} // namespace RunFailure
