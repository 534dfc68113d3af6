// The IOP's "host:" device as far as paths go: the folder it maps to and the rule that keeps every
// host path inside that folder. The executable loader resolves "host:" paths through it too.
#pragma once

#include <string>
#include <string_view>

// What the host device asks of the VM above it.
struct IomanHooks
{
	// Path of the executable the VM booted (empty when none); that file is always reachable.
	const std::string& (*get_boot_elf_path)() = nullptr;
};
extern IomanHooks iomanHooks;

namespace R3000A::ioman
{
	// Sets the root to the native form of the directory of the given file and logs it.
	void SetHostRoot(std::string_view file_path);
	void ClearHostRoot();

	// "host", any number of decimal digits, then ':' (at least five characters).
	bool IsHostPath(std::string_view path);

	// The host path of a guest path (the part after the device prefix), or an empty string when it
	// lies outside the root or host access is off. allow_root lets the root folder itself through.
	std::string ResolveHostPath(std::string_view path, bool allow_root);
} // namespace R3000A::ioman
