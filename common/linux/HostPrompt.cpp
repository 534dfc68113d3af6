/*
 * Puts a question to the user with raw read() and write() calls on the standard descriptors, so no
 * stdio buffer delays the text or swallows input meant for a later reader.
 */
#include "common/linux/HostPrompt.h"

#include <cerrno>

#include <unistd.h>

bool HostPrompt::IsInputTerminal()
{
	return isatty(STDIN_FILENO) == 1;
}

void HostPrompt::WriteError(std::string_view text)
{
	const char* p = text.data();
	size_t left = text.size();
	while (left > 0)
	{
		const ssize_t n = write(STDERR_FILENO, p, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		p += n;
		left -= static_cast<size_t>(n);
	}
}

bool HostPrompt::ReadInputLine(char* buffer, size_t size)
{
	size_t length = 0;
	bool got_any = false;
	for (;;)
	{
		char c;
		const ssize_t n = read(STDIN_FILENO, &c, 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		// Set before the line feed check, so an empty line returns true with an empty string.
		got_any = true;
		if (c == '\n')
			break;
		// One byte stays reserved for the terminator: with size 4, "abcdef" is stored as "abc".
		if (length + 1 < size)
			buffer[length++] = c;
	}
	if (size > 0)
		buffer[length] = '\0';
	return got_any;
}
