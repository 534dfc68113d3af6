// SaveStateSelectorUI: the box over the picture in which the slot hotkeys pick one of the ten
// numbered save slots of the running game, and load, load the backup of, or save it. It lives with
// the full-screen menus above the VM manager, which install it here (SetHooks); without them it
// never opens and the hotkeys do nothing.
//
// Draw, and the steps the others post, run on the GS thread; the selection, load, save, close and
// clear may be called from any thread.
#pragma once

#include <atomic>

namespace SaveStateSelectorUI
{
	struct Hooks
	{
		bool (*is_open)();
		void (*close)();
		void (*draw)();
		void (*clear)();
		void (*destroy_textures)();
		void (*select_next_slot)(bool open_selector);
		void (*select_previous_slot)(bool open_selector);
		void (*load_current_slot)();
		void (*load_current_backup_slot)();
		void (*save_current_slot)();
	};
	// Null puts the least form back.
	void SetHooks(const Hooks* hooks);

	bool IsOpen();
	void Close();
	// One frame of the box while it is open (the overlay pass, GS thread).
	void Draw();
	// The VM shut down: the rows go and the selection returns to slot 1.
	void Clear();
	// The GPU device goes away (GS thread).
	void DestroyTextures();
	// With `open_selector` the box opens (or stays open five more seconds); without, an on-screen
	// message names the slot.
	void SelectNextSlot(bool open_selector);
	void SelectPreviousSlot(bool open_selector);
	void LoadCurrentSlot();
	void LoadCurrentBackupSlot();
	void SaveCurrentSlot();
} // namespace SaveStateSelectorUI
