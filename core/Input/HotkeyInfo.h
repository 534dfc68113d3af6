// HotkeyInfo: one hotkey the input manager binds by name (section "Hotkeys"). Its handler gets the
// key state: > 0 pressed, 0 released, < 0 cancelled or taken by the UI.
#pragma once

#include <cstdint>

struct HotkeyInfo
{
	const char* name;
	const char* category;
	const char* display_name;
	void (*handler)(int32_t pressed);
};
