/*
 * Turns the texts of mountinfo and the process's cgroup file into a CPU limit, and that limit into
 * a processor count. FindCgroupCpuLimit walks the v2 and the v1 hierarchy; each walk pairs a mount
 * with the process's group, then reads limit files from the group's folder up to the mount point
 * and keeps the smallest. An empty optional means "no limit known" throughout, so unreadable or
 * malformed input leaves the count uncapped.
 */
#include "common/HostProcessors.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <cmath>

namespace
{
	std::optional<int64_t> ParseInteger(std::string_view text)
	{
		// Text left over after the number rejects the whole value, so "100x" gives none instead of
		// 100.
		std::string_view rest;
		const std::optional<int64_t> value = StringUtil::FromChars<int64_t>(StringUtil::StripWhitespace(text), 10, &rest);
		return rest.empty() ? value : std::nullopt;
	}

	std::vector<std::string_view> Split(std::string_view text, char separator)
	{
		return StringUtil::SplitString(text, separator, true);
	}

	// Compares whole tokens: a list of "cpuacct,cpuset" does not contain "cpu".
	bool HasToken(std::string_view list, std::string_view token)
	{
		for (const std::string_view t : Split(list, ','))
		{
			if (t == token)
				return true;
		}
		return false;
	}

	// One mounted hierarchy: where it is mounted and which group its mount point shows.
	struct Mount
	{
		std::string root;
		std::string point;
	};

	// The mount of the cgroup v2 hierarchy (v1 false) or of the v1 hierarchy with the cpu controller.
	std::optional<Mount> FindMount(std::string_view mountinfo, bool v1)
	{
		for (std::string_view line : Split(mountinfo, '\n'))
		{
			// "id parent major:minor root point options [optional fields] - type source super-options"
			const size_t dash = line.find(" - ");
			if (dash == std::string_view::npos)
				continue;
			// The number of optional fields varies, so the part before the dash is indexed from
			// its start and the type and options from the dash.
			const std::vector<std::string_view> fields = Split(line.substr(0, dash), ' ');
			const std::vector<std::string_view> tail = Split(line.substr(dash + 3), ' ');
			if (fields.size() < 5 || tail.size() < 3)
				continue;
			const bool match = v1 ? (tail[0] == "cgroup" && HasToken(tail[2], "cpu")) : (tail[0] == "cgroup2");
			if (match)
				return Mount{std::string(fields[3]), std::string(fields[4])};
		}
		return std::nullopt;
	}

	// The process's group in the v2 hierarchy (v1 false) or in the v1 hierarchy with cpu.
	std::optional<std::string> FindGroup(std::string_view proc_cgroup, bool v1)
	{
		for (std::string_view line : Split(proc_cgroup, '\n'))
		{
			// "id:controllers:path"
			const size_t first = line.find(':');
			// Only the first two colons separate fields; later ones belong to the path.
			const size_t second = (first == std::string_view::npos) ? first : line.find(':', first + 1);
			if (second == std::string_view::npos)
				continue;
			const std::string_view controllers = line.substr(first + 1, second - first - 1);
			const bool match = v1 ? HasToken(controllers, "cpu") : (line.substr(0, first) == "0" && controllers.empty());
			if (match)
				return std::string(line.substr(second + 1));
		}
		return std::nullopt;
	}

	// None is the neutral element here, not zero: a missing limit never beats a present one.
	std::optional<double> Smaller(std::optional<double> a, std::optional<double> b)
	{
		if (!a)
			return b;
		if (!b)
			return a;
		return std::min(*a, *b);
	}

	// The smallest limit of the group's folder and every folder above it up to the mount point.
	std::optional<double> WalkHierarchy(std::string_view mountinfo, std::string_view proc_cgroup, bool v1,
		const HostProcessors::FileReader& read)
	{
		const std::optional<Mount> mount = FindMount(mountinfo, v1);
		const std::optional<std::string> group = FindGroup(proc_cgroup, v1);
		if (!mount || !group)
			return std::nullopt;

		// The mount point shows the group `root`; a process in another namespace or outside that
		// subtree is read at the mount point itself.
		std::string relative;
		// With root "/a" and group "/a/b" the remainder is "/b". The check for a following '/'
		// keeps group "/ab" from counting as inside "/a".
		if (mount->root == "/")
			relative = *group;
		else if (group->compare(0, mount->root.size(), mount->root) == 0 &&
				 (group->size() == mount->root.size() || (*group)[mount->root.size()] == '/'))
			relative = group->substr(mount->root.size());
		// Group "/" becomes empty here, so the mount point is read once, without a doubled slash.
		while (!relative.empty() && relative.back() == '/')
			relative.pop_back();

		std::optional<double> limit;
		for (;;)
		{
			const std::string folder = mount->point + relative;
			if (v1)
			{
				const std::optional<std::string> quota = read(folder + "/cpu.cfs_quota_us");
				const std::optional<std::string> period = read(folder + "/cpu.cfs_period_us");
				if (quota && period)
					limit = Smaller(limit, HostProcessors::ParseCfsQuota(*quota, *period));
			}
			else if (const std::optional<std::string> max = read(folder + "/cpu.max"))
			{
				limit = Smaller(limit, HostProcessors::ParseCpuMax(*max));
			}
			// Tested after the read, so the mount point's own limit counts too: "/a/b" reads
			// "/a/b", "/a", then the mount point.
			if (relative.empty())
				return limit;
			relative.erase(relative.rfind('/'));
		}
	}
} // namespace

std::optional<double> HostProcessors::ParseCpuMax(std::string_view text)
{
	const std::vector<std::string_view> parts = Split(StringUtil::StripWhitespace(text), ' ');
	if (parts.size() != 2 || parts[0] == "max")
		return std::nullopt;
	const std::optional<int64_t> quota = ParseInteger(parts[0]);
	const std::optional<int64_t> period = ParseInteger(parts[1]);
	// Rejecting a zero period also keeps the division below defined.
	if (!quota || !period || *quota <= 0 || *period <= 0)
		return std::nullopt;
	return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> HostProcessors::ParseCfsQuota(std::string_view quota_text, std::string_view period_text)
{
	const std::optional<int64_t> quota = ParseInteger(quota_text);
	const std::optional<int64_t> period = ParseInteger(period_text);
	// A quota of -1 parses as a number and is turned into "no limit" here.
	if (!quota || !period || *quota <= 0 || *period <= 0)
		return std::nullopt;
	return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> HostProcessors::FindCgroupCpuLimit(std::string_view mountinfo, std::string_view proc_cgroup, const FileReader& read)
{
	// Both hierarchies can be mounted at once; one without a match adds no limit.
	return Smaller(WalkHierarchy(mountinfo, proc_cgroup, false, read), WalkHierarchy(mountinfo, proc_cgroup, true, read));
}

uint32_t HostProcessors::UsableCount(uint32_t allowed, std::optional<double> limit)
{
	uint32_t count = std::max<uint32_t>(1, allowed);
	if (limit && *limit > 0.0)
	{
		// A limit of 2.5 gives 3. The small subtraction keeps a quotient a hair above 2 from
		// becoming 3.
		const double rounded = std::ceil(*limit - 1e-9);
		// Compared as doubles before the cast, because a huge limit would not fit in 32 bits. A
		// tiny limit can round to 0, which is raised to 1.
		if (rounded < static_cast<double>(count))
			count = std::max<uint32_t>(1, static_cast<uint32_t>(rounded));
	}
	return count;
}

uint32_t HostProcessors::GetUsableCount()
{
	// Initialised once even if several threads arrive together; later changes to the limit go
	// unnoticed.
	static const uint32_t s_count = UsableCount(static_cast<uint32_t>(GetAllowedProcessors().size()), GetCgroupCpuLimit());
	return s_count;
}
