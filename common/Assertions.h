// Assertions: the single target of every failed assertion. Prints the assertion to standard error
// and the log, and on a terminal asks whether to abort; aborting writes a crash report and ends the
// process with ABORT_EXIT_CODE. Otherwise execution continues after the assertion.
#pragma once

#include <cstdint>

namespace Assertions
{
	// The host keeps the low 8 bits (222).
	constexpr uint32_t ABORT_EXIT_CODE = 0xBAADC0DEu;

	// Largest assertion text, terminating NUL included; longer texts are cut (keeping the line feed).
	constexpr int MAX_MESSAGE_SIZE = 512;

	void OnAssertFailed(const char* file, int line, const char* function, const char* message);
} // namespace Assertions

// Checks that are always compiled in.
#define GSR_ASSERT_MSG(cond, msg) \
	do \
	{ \
		if (!(cond)) [[unlikely]] \
			::Assertions::OnAssertFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, (msg)); \
	} while (0)

#define GSR_ASSERT(cond) GSR_ASSERT_MSG(cond, #cond)

#define GSR_FAIL(msg) ::Assertions::OnAssertFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, (msg))
