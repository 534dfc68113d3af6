#include "common/linux/HostConsole.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool HostConsole::IsTerminal(std::FILE* stream)
{
	if (!stream)
		return false;
	const int fd = fileno(stream);
	return (fd >= 0 && isatty(fd) == 1);
}

bool HostConsole::IsDebuggerAttached()
{
	// Plain descriptors rather than stdio, so that this also works in a freshly forked child.
	const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;

	char buf[4096];
	size_t len = 0;
	while (len < sizeof(buf) - 1)
	{
		const ssize_t got = read(fd, buf + len, sizeof(buf) - 1 - len);
		if (got < 0)
		{
			if (errno == EINTR)
				continue;
			break;
		}
		if (got == 0)
			break;
		len += static_cast<size_t>(got);
	}
	close(fd);
	buf[len] = '\0';

	static constexpr char key[] = "TracerPid:";
	const char* line = buf;
	while (line && *line)
	{
		if (std::strncmp(line, key, sizeof(key) - 1) == 0)
		{
			const char* p = line + sizeof(key) - 1;
			while (*p == ' ' || *p == '\t')
				p++;
			// Any digit other than a lone zero names a tracer.
			bool nonzero = false;
			for (; *p >= '0' && *p <= '9'; p++)
				nonzero |= (*p != '0');
			return nonzero;
		}
		line = std::strchr(line, '\n');
		if (line)
			line++;
	}
	return false;
}
