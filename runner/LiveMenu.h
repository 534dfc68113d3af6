// The live options menu: keys from the window and the gamepad drive it on the CPU thread.
// Stand-in: only the key hand-over exists; the menu has no items, drawing, gamepad step or options
// file, and never opens.
#pragma once

#include <cstdint>

enum class LiveKey : uint8_t
{
	Toggle = 0,
	Up = 1,
	Down = 2,
	Left = 3,
	Right = 4,
	Accept = 5,
	Back = 6,
};

// Main thread: hands the key to the menu on the CPU thread.
void LiveMenuKey(LiveKey key);

// CPU thread: one menu key.
void LiveMenuHandleKey(LiveKey key);

// CPU thread, at every message pump in live mode: the gamepad step of the menu.
void LiveMenuPollGamepad();

// Whether the menu is open; any thread.
bool IsLiveMenuOpen();
