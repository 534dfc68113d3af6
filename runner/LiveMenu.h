// The live options menu as the runner drives it: keys from the window and the gamepad reach the
// menu on the CPU thread, every change is written into the base settings layer, applied to the
// running VM and saved into the options file, and the menu's text goes to the replayer's overlay.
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

// CPU thread: one menu key. The item list is built from the base layer at the first key.
void LiveMenuHandleKey(LiveKey key);

// CPU thread: hands the menu's text (nothing while it is closed) to the replayer's overlay.
void LiveMenuDraw();

// CPU thread: writes the item's changed choice into the base layer, applies it to the VM and saves
// the options file; the renderer item only saves the file, the fullscreen item asks the window.
void LiveMenuApply(int index);

// CPU thread: rewrites the menu's keys in the options file, keeping everything else in it.
void LiveMenuSaveIni();

// CPU thread, at every message pump in live mode: the gamepad step of the menu.
void LiveMenuPollGamepad();

// Whether the menu is open; any thread.
bool IsLiveMenuOpen();
