// HostPrompt: asking the user a question on the terminal the program was started from.
#pragma once

#include <cstddef>
#include <string_view>

namespace HostPrompt
{
	// True when standard input is a terminal, so a question can be answered.
	bool IsInputTerminal();

	// Writes the text to standard error unbuffered (a single write where possible).
	void WriteError(std::string_view text);

	// Reads one line from standard input, byte by byte so that nothing after it is consumed. The line
	// feed is dropped and at most size - 1 bytes are kept (the rest of a long line is read and
	// discarded). False at the end of input or on a read error, with nothing read.
	bool ReadInputLine(char* buffer, size_t size);
} // namespace HostPrompt
