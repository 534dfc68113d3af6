#include "core/IOP/IopHostPath.h"

#include "common/Console.h"
#include "common/Path.h"
#include "core/Config.h"

IomanHooks iomanHooks;

namespace
{
	// CPU thread only.
	std::string s_host_root;
} // namespace

void R3000A::ioman::SetHostRoot(std::string_view file_path)
{
	s_host_root = Path::ToNativePath(Path::GetDirectory(file_path));
	Console::WriteLn("HLE Host: Set 'host:' root path to: %s", s_host_root.c_str());
}

void R3000A::ioman::ClearHostRoot()
{
	s_host_root.clear();
}

bool R3000A::ioman::IsHostPath(std::string_view path)
{
	if (path.size() < 5 || path.substr(0, 4) != "host")
		return false;
	size_t pos = 4;
	while (pos < path.size() && path[pos] >= '0' && path[pos] <= '9')
		pos++;
	return pos < path.size() && path[pos] == ':';
}

std::string R3000A::ioman::ResolveHostPath(std::string_view path, bool allow_root)
{
	const std::string canonical = Path::Canonicalize(path);

	std::string resolved;
	if (!s_host_root.empty())
	{
		if (canonical.size() >= s_host_root.size() && canonical.compare(0, s_host_root.size(), s_host_root) == 0)
			resolved = canonical;
		else
			resolved = Path::Combine(s_host_root, canonical);
	}

	if (iomanHooks.get_boot_elf_path && !resolved.empty() && resolved == iomanHooks.get_boot_elf_path())
		return resolved;

	if (!EmuConfig.HostFs)
		return {};

	// The check is made on the path the host opens: with the symbolic links in it (and in the root)
	// resolved, so that a link inside the root cannot lead out of it. A link that cannot be resolved
	// is refused: creating a file through one that names a missing file would create that file.
	if (!s_host_root.empty())
	{
		bool unresolved = false;
		const std::string checked = Path::RealPath(resolved, &unresolved);
		const std::string root = Path::RealPath(s_host_root);
		if (!unresolved)
		{
			if (allow_root && checked == root)
				return resolved;
			if (checked.size() > root.size() && checked.compare(0, root.size(), root) == 0 && checked[root.size()] == '/')
				return resolved;
		}
	}

	Console::WriteLnColorFmt(Console::Color_StrongRed,
		"IopHLE: Denying access to path outside of ELF directory. Requested path: '{}', Resolved path: '{}', "
		"ELF directory: '{}'",
		path, resolved, s_host_root);
	return {};
}
