// VMHotkeys: the VM manager's entries of the hotkey list (navigation, pause and speed, system,
// save states, audio). The input manager binds every hotkey by name ("Hotkeys" section) and calls
// its handler with the key state: > 0 pressed, 0 released, < 0 no action. Most handlers act on
// release; "HoldTurbo" acts on press and release.
#pragma once

#include "core/VM/GSHotkeys.h"

#include <cstddef>
#include <vector>

// 48 entries, then one whose fields are all null.
extern const HotkeyInfo g_vm_manager_hotkeys[];

namespace VMHotkeys
{
	static constexpr size_t COUNT = 48;

	// Forgets a hold-turbo in progress; the VM manager calls it when a VM starts.
	void ResetHotkeyState();

	// The entry of a name in the VM table, or null.
	const HotkeyInfo* Find(const char* name);

	// Every hotkey the input manager binds: the VM table, then the GS table, each in its own order.
	std::vector<const HotkeyInfo*> GetHotkeyList();
} // namespace VMHotkeys
