// LiveOptionsMenu: the items, selection and open state of the live graphics options menu, what a
// key does to them, the settings a changed item writes, the menu's text, and the keys of the
// options file. It touches no thread, window or VM itself: the caller (LiveMenu) applies what a
// key asks for.
#pragma once

#include "runner/LiveMenu.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

class Error;
class SettingsInterface;

class LiveOptionsMenu
{
public:
	static constexpr int ITEM_COUNT = 12;

	enum Index : int
	{
		ITEM_RENDERER = 0,
		ITEM_RESOLUTION = 1,
		ITEM_ANISOTROPY = 2,
		ITEM_FILTERING = 3,
		ITEM_FXAA = 4,
		ITEM_SHARPNESS = 5,
		ITEM_UPSCALER = 6,
		ITEM_ASPECT_RATIO = 7,
		ITEM_FULLSCREEN = 8,
		ITEM_SHOW_FPS = 9,
		ITEM_TEXTURE_PACKS = 10,
		ITEM_CLOSE = 11,
	};

	struct Item
	{
		const char* label;
		std::vector<const char*> choices; // empty for the closing item
		int current = 0;
	};

	// What one key asks of the caller.
	struct KeyResult
	{
		// The open state changed (to IsOpen()): tell the producer.
		bool open_changed = false;
		// Hand the menu's text to the overlay.
		bool draw = false;
		// The selected item's choice changed: apply it (ApplyItem). -1 when none did.
		int apply_item = -1;
	};

	// What applying an item's choice asks of the caller.
	enum class ApplyResult
	{
		// Nothing further.
		None,
		// Settings were written: apply them to the VM, then save the options file.
		SettingsWritten,
		// Only the renderer of the next start changed: save the options file.
		SaveOnly,
		// Set the window's fullscreen state to FullscreenWanted().
		SetFullscreen,
	};

	struct Text
	{
		std::string title;
		std::vector<std::string> lines;
		int selected = -1;
		std::string footer;
	};

	// The item list is built from the settings at the first key and then only changed by the menu
	// (the fullscreen item follows the window whenever the menu opens or closes).
	bool IsBuilt() const { return !m_items.empty(); }
	void BuildItems(const SettingsInterface& gs_settings);

	// One key. fullscreen: the window's present fullscreen state.
	KeyResult HandleKey(LiveKey key, bool fullscreen);

	// Writes the item's choice into the base layer's "DovOvad/GS" keys (items 1-7, 9, 10), or
	// records the renderer of the next start (item 0), or decides the fullscreen state (item 8).
	ApplyResult ApplyItem(int index, SettingsInterface& base_layer, bool fullscreen);

	// The text of the open menu; an empty title, no lines and selection -1 when closed.
	Text GetText() const;

	bool IsOpen() const { return m_open.load(std::memory_order_acquire); }
	// The renderer (GSRendererType value) chosen for the next start; -1 when none was chosen.
	int GetPendingRenderer() const { return m_pending_renderer; }
	// The fullscreen state the fullscreen item shows: what ApplyResult::SetFullscreen asks for.
	bool FullscreenWanted() const { return m_items.at(ITEM_FULLSCREEN).current == 1; }

	// Sets the options file's keys in "DovOvad/GS" of out from the base layer (the pending
	// renderer when one was chosen). Keys other than these are left alone.
	static void WriteOptionKeys(SettingsInterface& out, const SettingsInterface& base_layer, int pending_renderer);

	// Writes the options file whole: after a comment saying what it is, the "DovOvad/GS" section
	// with the menu's keys, one "key = value" line each, the values from the base layer (the pending
	// renderer when one was chosen); then the other keys and comments the file held, that section's
	// first, then the other sections, without blank lines. The file is replaced in one step, never
	// left half written. False when the file exists but cannot be read (it is then left alone) or
	// the new one cannot be written.
	static bool SaveOptionsFile(const std::string& path, const SettingsInterface& base_layer, int pending_renderer,
		Error* error = nullptr);

private:
	void SetOpen(bool open, bool fullscreen);

	std::vector<Item> m_items;
	int m_selected = 0;
	int m_pending_renderer = -1;
	std::atomic<bool> m_open{false};
};
