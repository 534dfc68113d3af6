// The processors the program may use: the affinity mask, capped by a control group's CPU limit
// read from hand-built mount tables, group lists and limit files.

#include "common/HostProcessors.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	// Checks how HostProcessors works out a processor count, from the text of single limit files
	// up to the count for the running process. The parsing, group search and capping tests are
	// tables of cases on plain strings and numbers, with ReaderOf standing in for the file system.
	// The last test uses the real affinity mask and control group instead, and ends a child
	// process with an exit code that tells the result.
	HostProcessors::FileReader ReaderOf(const std::map<std::string, std::string>& files)
	{
		// The map is captured by copy, so the reader stays usable after the caller's map is gone.
		return [files](const std::string& path) -> std::optional<std::string> {
			const auto it = files.find(path);
			// A path that is not in the map acts as a file that cannot be read, which differs from
			// an empty file.
			if (it == files.end())
				return std::nullopt;
			return it->second;
		};
	}

	// A v2 hierarchy at /sys/fs/cgroup and a v1 one with cpu and cpuacct at /sys/fs/cgroup/cpu,cpuacct.
	constexpr const char* MOUNTINFO = "25 1 0:23 / /proc rw,nosuid - proc proc rw\n"
									  "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"
									  "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:5 - cgroup cgroup rw,cpu,cpuacct\n"
									  "32 25 0:28 / /sys/fs/cgroup/cpuset rw,nosuid shared:6 - cgroup cgroup rw,cpuset\n";
} // namespace

TEST(HostProcessorsTest, LimitFilesAreRead)
{
	struct Case
	{
		const char* text;
		std::optional<double> limit;
	};
	// The limit is the quota divided by the period: 150000 / 100000 gives 1.5. A zero quota, an
	// unknown word or a missing period means no limit, not a limit of zero.
	const Case cpu_max[] = {
		{"max 100000\n", std::nullopt},
		{"200000 100000\n", 2.0},
		{"150000 100000", 1.5},
		{"50000 100000\n", 0.5},
		{"0 100000\n", std::nullopt},
		{"", std::nullopt},
		{"lots 100000\n", std::nullopt},
		{"200000\n", std::nullopt},
	};
	for (const Case& c : cpu_max)
		EXPECT_EQ(HostProcessors::ParseCpuMax(c.text), c.limit) << '"' << c.text << '"';

	// The v1 form keeps quota and period in separate files, and -1 stands for no quota. A period
	// of 0 must give no limit instead of a division by zero.
	EXPECT_EQ(HostProcessors::ParseCfsQuota("-1\n", "100000\n"), std::nullopt);
	EXPECT_EQ(HostProcessors::ParseCfsQuota("250000\n", "100000\n"), 2.5);
	EXPECT_EQ(HostProcessors::ParseCfsQuota("250000\n", "0\n"), std::nullopt);
	EXPECT_EQ(HostProcessors::ParseCfsQuota("", "100000\n"), std::nullopt);
}

TEST(HostProcessorsTest, TheSmallestLimitOnTheWayToTheRootCounts)
{
	struct Case
	{
		const char* name;
		const char* mountinfo;
		const char* cgroup;
		std::map<std::string, std::string> files;
		std::optional<double> limit;
	};
	// Group paths are taken relative to the root of the mount: with /docker/abc mounted at
	// /sys/fs/cgroup, the group /docker/abc has its file right at the mount point. In the second
	// case the job allows 4.0 and its parent 1.5, so 1.5 wins. The v1 case lists cpuset first, and
	// the group must still come from the line that names cpu.
	const Case cases[] = {
		{"v2, the group's own limit", MOUNTINFO, "0::/ci/job\n",
			{{"/sys/fs/cgroup/ci/job/cpu.max", "200000 100000\n"}, {"/sys/fs/cgroup/ci/cpu.max", "max 100000\n"}}, 2.0},
		{"v2, a parent's smaller limit", MOUNTINFO, "0::/ci/job\n",
			{{"/sys/fs/cgroup/ci/job/cpu.max", "400000 100000\n"}, {"/sys/fs/cgroup/ci/cpu.max", "150000 100000\n"}}, 1.5},
		{"v2, no limit anywhere", MOUNTINFO, "0::/ci/job\n",
			{{"/sys/fs/cgroup/ci/job/cpu.max", "max 100000\n"}, {"/sys/fs/cgroup/ci/cpu.max", "max 100000\n"}}, std::nullopt},
		{"v2 in a namespace: the mount point shows the group", MOUNTINFO, "0::/\n",
			{{"/sys/fs/cgroup/cpu.max", "300000 100000\n"}}, 3.0},
		{"v2 mounted at a group of its own",
			"30 25 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "0::/docker/abc\n",
			{{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}}, 1.0},
		{"v1 cpu controller",
			MOUNTINFO, "4:cpuset:/\n3:cpu,cpuacct:/build\n1:name=systemd:/build\n",
			{{"/sys/fs/cgroup/cpu,cpuacct/build/cpu.cfs_quota_us", "250000\n"},
				{"/sys/fs/cgroup/cpu,cpuacct/build/cpu.cfs_period_us", "100000\n"},
				{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
				{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
			2.5},
		{"v1 and v2 both limit: the smaller", MOUNTINFO, "3:cpu,cpuacct:/build\n0::/ci\n",
			{{"/sys/fs/cgroup/cpu,cpuacct/build/cpu.cfs_quota_us", "50000\n"},
				{"/sys/fs/cgroup/cpu,cpuacct/build/cpu.cfs_period_us", "100000\n"},
				{"/sys/fs/cgroup/ci/cpu.max", "400000 100000\n"}},
			0.5},
		{"no cgroup file system", "25 1 0:23 / /proc rw - proc proc rw\n", "0::/ci\n", {}, std::nullopt},
		{"limit files that cannot be read", MOUNTINFO, "0::/ci/job\n", {}, std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(HostProcessors::FindCgroupCpuLimit(c.mountinfo, c.cgroup, ReaderOf(c.files)), c.limit) << c.name;
}

TEST(HostProcessorsTest, UsableCountIsTheAllowedProcessorsCappedByTheLimit)
{
	struct Case
	{
		uint32_t allowed;
		std::optional<double> limit;
		uint32_t usable;
	};
	// A fractional limit rounds up, 2.5 to 3 and 0.5 to 1, and the result is at least 1 even when
	// no processor is reported as allowed.
	const Case cases[] = {
		{8, std::nullopt, 8},
		{8, 2.0, 2},
		{8, 2.5, 3}, // a part of a processor still runs a thread
		{8, 0.5, 1},
		{2, 4.0, 2}, // the mask is smaller
		{0, std::nullopt, 1},
	};
	// A missing limit is printed as -1 in the failure message.
	for (const Case& c : cases)
		EXPECT_EQ(HostProcessors::UsableCount(c.allowed, c.limit), c.usable) << c.allowed << " " << c.limit.value_or(-1);
}

namespace
{
	// Exit code 0 when a process started under `mask` reports those processors.
	[[noreturn]] void CheckUnderMask(const std::vector<uint32_t>& mask)
	{
		// The mask must be in ascending order, since it is compared element by element with the
		// reported list.
		cpu_set_t set;
		CPU_ZERO(&set);
		for (const uint32_t processor : mask)
			CPU_SET(processor, &set);
		// The affinity has to change before the first HostProcessors call here, because the counts
		// are kept once read. Codes 2, 3 and 4 tell which step failed.
		if (sched_setaffinity(0, sizeof(set), &set) != 0)
			_exit(2);
		if (HostProcessors::GetAllowedProcessors() != mask)
			_exit(3);
		// The real control group limit is part of the expected value, so the check also holds in a
		// container with a CPU quota: a mask of two under a limit of 1.0 expects 1.
		const uint32_t expected = HostProcessors::UsableCount(static_cast<uint32_t>(mask.size()), HostProcessors::GetCgroupCpuLimit());
		_exit(HostProcessors::GetUsableCount() == expected ? 0 : 4);
	}
} // namespace

// The counts are read once per process: each mask is tried in a fresh test process.
TEST(HostProcessorsDeathTest, CountsFollowTheAffinityMask)
{
	// In this style the child starts the test program anew and runs this test up to its own
	// EXPECT_EXIT, so it inherits no counts that the parent has already read.
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	cpu_set_t set;
	CPU_ZERO(&set);
	ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
	// Only processors this process may already use go into the masks, as others might be refused.
	std::vector<uint32_t> processors;
	for (uint32_t i = 0; i < CPU_SETSIZE; i++)
	{
		if (CPU_ISSET(i, &set))
			processors.push_back(i);
	}
	ASSERT_FALSE(processors.empty());

	// With processors 0 to 3 the masks are {3} and {0, 2}. The gap in the second one catches code
	// that takes the allowed processors to be consecutive; with fewer than three processors it is
	// left out.
	std::vector<std::vector<uint32_t>> masks = {{processors.back()}};
	if (processors.size() >= 3)
		masks.push_back({processors[0], processors[2]});
	for (const std::vector<uint32_t>& mask : masks)
		EXPECT_EXIT(CheckUnderMask(mask), testing::ExitedWithCode(0), "") << mask.size() << " processors";
}
