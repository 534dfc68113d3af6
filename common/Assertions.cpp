#include "common/Assertions.h"

#include "common/Console.h"
#include "common/CrashHandler.h"
#include "common/linux/HostPrompt.h"
#include "common/linux/HostSignals.h"

#include <cstdio>
#include <mutex>
#include <string_view>

namespace
{
	// Serialises failed assertions: a second failing thread waits until the first one has been
	// answered. Recursive, so that an assertion raised while one is being reported (by the log
	// sinks, say) cannot deadlock its own thread.
	std::recursive_mutex s_assert_mutex;

	const char* OrNull(const char* s)
	{
		return s ? s : "(null)";
	}

	bool IsYes(const char* answer)
	{
		while (*answer == ' ' || *answer == '\t')
			answer++;
		return (*answer == 'y' || *answer == 'Y');
	}
} // namespace

void Assertions::OnAssertFailed(const char* file, int line, const char* function, const char* message)
{
	std::lock_guard lock(s_assert_mutex);

	// The other threads keep running. Linux has no way to suspend the threads of a process from
	// inside it short of a signal handshake every thread would have to take part in (and that would
	// freeze threads in the middle of holding locks this code needs, such as the log's).

	char text[MAX_MESSAGE_SIZE];
	const int formatted = std::snprintf(text, sizeof(text), "%s:%d: assertion failed in function %s: %s\n",
		OrNull(file), line, OrNull(function), OrNull(message));
	if (formatted < 0)
		return;
	size_t length = static_cast<size_t>(formatted);
	if (length >= sizeof(text))
	{
		length = sizeof(text) - 1;
		text[length - 1] = '\n';
	}

	// Standard error and the log. When the console sink is on it already shows the line on standard
	// error; otherwise the line is written there directly.
	if (!Console::IsConsoleOutputEnabled())
		HostPrompt::WriteError(std::string_view(text, length));
	Console::Write(Console::LogLevel::Error, Console::Color_StrongRed, std::string_view(text, length - 1));

	// Only a terminal can answer; without one this is the same as ignoring the assertion.
	if (!HostPrompt::IsInputTerminal())
		return;

	HostPrompt::WriteError("Abort the program? [y/N] ");
	char answer[64];
	if (!HostPrompt::ReadInputLine(answer, sizeof(answer)))
	{
		HostPrompt::WriteError("\n");
		return;
	}
	if (IsYes(answer))
	{
		CrashHandler::WriteDumpForCaller();
		HostSignals::TerminateProcess(ABORT_EXIT_CODE);
	}
}
