// The tick counter, plain sleeps and host queries, read from the kernel, /proc and /sys.

#include "common/HostSys.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace
{
	// The counter runs on CLOCK_MONOTONIC in nanoseconds.
	constexpr uint64_t TICK_FREQUENCY = 1000000000;

	std::atomic<uint64_t> s_processor_clock_hz{0};

	// Reads at most max_size bytes of a (usually virtual) text file.
	bool ReadSmallFile(const char* path, std::string* out, size_t max_size = 64 * 1024)
	{
		std::FILE* fp = std::fopen(path, "re");
		if (!fp)
			return false;

		out->clear();
		char buf[4096];
		while (out->size() < max_size)
		{
			const size_t want = std::min(sizeof(buf), max_size - out->size());
			const size_t got = std::fread(buf, 1, want, fp);
			if (got == 0)
				break;
			out->append(buf, got);
		}
		std::fclose(fp);
		return true;
	}

	// Value of "key:" in a /proc file made of "key: value" lines, as text.
	bool FindProcValue(std::string_view text, std::string_view key, std::string_view* value)
	{
		size_t pos = 0;
		while (pos < text.size())
		{
			size_t eol = text.find('\n', pos);
			if (eol == std::string_view::npos)
				eol = text.size();
			const std::string_view line = text.substr(pos, eol - pos);
			pos = eol + 1;

			const size_t colon = line.find(':');
			if (colon == std::string_view::npos)
				continue;
			std::string_view name = line.substr(0, colon);
			while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
				name.remove_suffix(1);
			if (name != key)
				continue;

			std::string_view v = line.substr(colon + 1);
			while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
				v.remove_prefix(1);
			*value = v;
			return true;
		}
		return false;
	}

	// A kHz value from a cpufreq file, in Hz.
	uint64_t ReadCpufreqKHz(const char* path)
	{
		std::string text;
		if (!ReadSmallFile(path, &text, 64))
			return 0;
		char* end = nullptr;
		const unsigned long long khz = std::strtoull(text.c_str(), &end, 10);
		if (end == text.c_str() || khz == 0 || khz > UINT64_MAX / 1000)
			return 0;
		return static_cast<uint64_t>(khz) * 1000;
	}

	uint64_t ReadProcessorClockHz()
	{
		// Nominal clock where the frequency driver reports it, else the highest, else the value
		// that /proc/cpuinfo gives for the first processor.
		if (const uint64_t hz = ReadCpufreqKHz("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency"))
			return hz;
		if (const uint64_t hz = ReadCpufreqKHz("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
			return hz;

		// The first processor's block comes first; 64 KB is plenty for it.
		std::string text;
		if (!ReadSmallFile("/proc/cpuinfo", &text))
			return 0;
		const size_t block_end = text.find("\n\n");
		if (block_end != std::string::npos)
			text.resize(block_end);

		std::string_view value;
		if (!FindProcValue(text, "cpu MHz", &value))
			return 0;
		const std::string mhz_text(value);
		char* end = nullptr;
		const double mhz = std::strtod(mhz_text.c_str(), &end);
		if (end == mhz_text.c_str() || !(mhz > 0.0) || mhz > 1e6)
			return 0;
		return static_cast<uint64_t>(mhz * 1000000.0 + 0.5);
	}

	void* ReapChild(void* param)
	{
		const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(param));
		int status;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		{
		}
		return nullptr;
	}

	// PRETTY_NAME of /etc/os-release: unquoted, control characters dropped, length bounded.
	std::string ReadDistributionName()
	{
		std::string text;
		if (!ReadSmallFile("/etc/os-release", &text) && !ReadSmallFile("/usr/lib/os-release", &text))
			return {};

		size_t pos = 0;
		while (pos < text.size())
		{
			size_t eol = text.find('\n', pos);
			if (eol == std::string::npos)
				eol = text.size();
			std::string_view line(text.data() + pos, eol - pos);
			pos = eol + 1;

			constexpr std::string_view key = "PRETTY_NAME=";
			if (line.substr(0, key.size()) != key)
				continue;
			line.remove_prefix(key.size());
			if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
				line = line.substr(1, line.size() - 2);

			std::string name;
			for (size_t i = 0; i < line.size() && name.size() < 128; i++)
			{
				char ch = line[i];
				if (ch == '\\' && i + 1 < line.size())
					ch = line[++i];
				if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
					continue;
				name.push_back(ch);
			}
			return name;
		}
		return {};
	}
} // namespace

uint64_t HostSys::GetTickFrequency()
{
	return TICK_FREQUENCY;
}

uint64_t HostSys::GetTickCount()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * TICK_FREQUENCY + static_cast<uint64_t>(ts.tv_nsec);
}

void HostSys::Sleep(uint32_t ms)
{
	timespec ts;
	ts.tv_sec = static_cast<time_t>(ms / 1000);
	ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
	{
	}
}

uint64_t HostSys::GetTotalPhysicalMemory()
{
	struct sysinfo info;
	if (sysinfo(&info) != 0)
		return 0;
	return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

uint64_t HostSys::GetAvailablePhysicalMemory()
{
	// MemAvailable counts reclaimable caches too, as the other host's figure does.
	std::string text;
	std::string_view value;
	if (ReadSmallFile("/proc/meminfo", &text) && FindProcValue(text, "MemAvailable", &value))
	{
		const std::string kb_text(value);
		char* end = nullptr;
		const unsigned long long kb = std::strtoull(kb_text.c_str(), &end, 10);
		if (end != kb_text.c_str() && kb <= UINT64_MAX / 1024)
			return static_cast<uint64_t>(kb) * 1024;
	}

	struct sysinfo info;
	if (sysinfo(&info) != 0)
		return 0;
	return (static_cast<uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
}

std::string HostSys::GetOSVersionString()
{
	struct utsname name;
	if (uname(&name) != 0)
		return "Unsupported Operating System!";

	std::string ret = fmt::format("{} {} {}", name.sysname, name.release, name.machine);
	const std::string distribution = ReadDistributionName();
	if (!distribution.empty())
		ret = fmt::format("{}; {}", ret, distribution);
	return ret;
}

uint64_t HostSys::GetProcessorClockHz()
{
	uint64_t hz = s_processor_clock_hz.load(std::memory_order_relaxed);
	if (hz != 0)
		return hz;

	hz = ReadProcessorClockHz();
	if (hz != 0)
		s_processor_clock_hz.store(hz, std::memory_order_relaxed);
	return hz;
}

const char* HostSys::GetEnvironmentValue(const char* name)
{
	return std::getenv(name);
}

bool HostSys::InhibitScreensaver(bool inhibit)
{
	// The desktop's screensaver is held off by the program's window for as long as it is shown;
	// there is no separate system-wide switch to flip here.
	return true;
}

bool HostSys::PlaySoundAsync(const char* path)
{
	if (!path || path[0] == '\0')
		return false;

	struct stat sd;
	if (stat(path, &sd) != 0 || !S_ISREG(sd.st_mode) || access(path, R_OK) != 0)
		return false;

	// The path goes to the player as one argument, never through a shell. The player's own
	// output is discarded.
	posix_spawn_file_actions_t actions;
	if (posix_spawn_file_actions_init(&actions) != 0)
		return false;
	posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

	char arg0[] = "aplay";
	char arg1[] = "-q";
	char arg2[] = "--";
	char* const argv[] = {arg0, arg1, arg2, const_cast<char*>(path), nullptr};
	pid_t pid;
	const int res = posix_spawnp(&pid, "aplay", &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	if (res != 0)
		return false;

	// Reap the player when it ends, without making the caller wait.
	pthread_t reaper;
	pthread_attr_t attr;
	if (pthread_attr_init(&attr) == 0)
	{
		pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
		pthread_create(&reaper, &attr, ReapChild, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
		pthread_attr_destroy(&attr);
	}
	return true;
}
