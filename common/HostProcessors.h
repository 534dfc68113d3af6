// HostProcessors: how many processors the program may use. The affinity mask it was started with
// names the processors it may run on; a CPU limit of its control group (cgroup v2 "cpu.max", v1
// "cpu.cfs_quota_us" over "cpu.cfs_period_us") caps how many of them it can keep busy at once.
// Thread pools and default worker counts are sized from this, not from the machine's processors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HostProcessors
{
	// The processors the process may run on (operating-system numbers, ascending), read once from
	// the affinity mask of its main thread, so threads the program pinned do not narrow it. Every
	// processor online when the mask cannot be read.
	const std::vector<uint32_t>& GetAllowedProcessors();

	// The processors the program may keep busy: the allowed processors, capped by the control
	// group's CPU limit (rounded up). At least 1. Read once per process.
	uint32_t GetUsableCount();

	// The CPU limit of the control group in processors (2.5 for "250000 100000"); none when no
	// limit is set or it cannot be read. Read once per process.
	std::optional<double> GetCgroupCpuLimit();

	// --- Parsing, over the texts of the files ---------------------------------------------------

	// cgroup v2 "cpu.max": "<quota> <period>" or "max <period>" (no limit).
	std::optional<double> ParseCpuMax(std::string_view text);

	// cgroup v1: "cpu.cfs_quota_us" (-1: no limit) over "cpu.cfs_period_us".
	std::optional<double> ParseCfsQuota(std::string_view quota, std::string_view period);

	// Reads a file's text; none when it cannot be read.
	using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

	// The smallest limit on the way from the process's control groups up to the hierarchies' roots,
	// from "/proc/self/mountinfo" (where the hierarchies are mounted) and "/proc/self/cgroup" (the
	// process's group in each); the limit files are read through `read`.
	std::optional<double> FindCgroupCpuLimit(std::string_view mountinfo, std::string_view proc_cgroup, const FileReader& read);

	// The usable count for `allowed` processors under `limit`: at least 1.
	uint32_t UsableCount(uint32_t allowed, std::optional<double> limit);
} // namespace HostProcessors
