// The host side of HostProcessors: the affinity mask from the kernel and the control group's CPU
// limit from /proc and the cgroup file systems.

#include "common/HostProcessors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sched.h>
#include <unistd.h>

namespace
{
	std::optional<std::string> ReadProcessorLimitFile(const std::string& path)
	{
		std::FILE* fp = std::fopen(path.c_str(), "re");
		if (!fp)
			return std::nullopt;
		std::string text;
		char buf[4096];
		size_t got;
		// The files read here are small; a bound keeps a strange one from being read whole.
		while (text.size() < 1024 * 1024 && (got = std::fread(buf, 1, sizeof(buf), fp)) > 0)
			text.append(buf, got);
		std::fclose(fp);
		return text;
	}

	std::vector<uint32_t> ReadAffinityMask()
	{
		// The main thread's mask (the thread whose id is the process id): the program pins its own
		// worker threads, never that one.
		for (size_t count = 1024; count <= 1024 * 1024; count *= 2)
		{
			cpu_set_t* set = CPU_ALLOC(count);
			if (!set)
				break;
			const size_t size = CPU_ALLOC_SIZE(count);
			CPU_ZERO_S(size, set);
			if (sched_getaffinity(getpid(), size, set) == 0)
			{
				std::vector<uint32_t> processors;
				for (size_t i = 0; i < count; i++)
				{
					if (CPU_ISSET_S(i, size, set))
						processors.push_back(static_cast<uint32_t>(i));
				}
				CPU_FREE(set);
				return processors;
			}
			const bool too_small = (errno == EINVAL);
			CPU_FREE(set);
			if (!too_small)
				break;
		}

		// No mask: every processor that is online.
		std::vector<uint32_t> processors;
		const long online = sysconf(_SC_NPROCESSORS_ONLN);
		for (long i = 0; i < std::max(1L, online); i++)
			processors.push_back(static_cast<uint32_t>(i));
		return processors;
	}
} // namespace

const std::vector<uint32_t>& HostProcessors::GetAllowedProcessors()
{
	static const std::vector<uint32_t> s_allowed = ReadAffinityMask();
	return s_allowed;
}

std::optional<double> HostProcessors::GetCgroupCpuLimit()
{
	static const std::optional<double> s_limit = [] {
		const std::optional<std::string> mountinfo = ReadProcessorLimitFile("/proc/self/mountinfo");
		const std::optional<std::string> cgroup = ReadProcessorLimitFile("/proc/self/cgroup");
		if (!mountinfo || !cgroup)
			return std::optional<double>();
		return FindCgroupCpuLimit(*mountinfo, *cgroup, &ReadProcessorLimitFile);
	}();
	return s_limit;
}
