// The save-state selector's entry points: forwarded to the full-screen menus when they are
// installed, else the least form (never open, nothing to do).

#include "core/ImGui/SaveStateSelectorUI.h"

namespace
{
	// Each selector call goes through one atomic pointer to a table of functions that SetHooks
	// installs. While it is null, IsOpen answers false and the other calls return without effect.
	// A call loads the pointer once into a local, so a swap between the null test and the call
	// cannot split them. Only the pointer is stored, so the table must outlive its use and have
	// all its members set.
	std::atomic<const SaveStateSelectorUI::Hooks*> s_selector_hooks{nullptr};

	const SaveStateSelectorUI::Hooks* SelectorHooks()
	{
		return s_selector_hooks.load(std::memory_order_acquire);
	}
} // namespace

void SaveStateSelectorUI::SetHooks(const Hooks* hooks)
{
	// The release store pairs with the acquire load in SelectorHooks: a thread that sees the
	// pointer also sees the table filled in.
	s_selector_hooks.store(hooks, std::memory_order_release);
}

bool SaveStateSelectorUI::IsOpen()
{
	const Hooks* const h = SelectorHooks();
	return h && h->is_open();
}

void SaveStateSelectorUI::Close()
{
	if (const Hooks* const h = SelectorHooks())
		h->close();
}

void SaveStateSelectorUI::Draw()
{
	if (const Hooks* const h = SelectorHooks())
		h->draw();
}

void SaveStateSelectorUI::Clear()
{
	if (const Hooks* const h = SelectorHooks())
		h->clear();
}

void SaveStateSelectorUI::DestroyTextures()
{
	if (const Hooks* const h = SelectorHooks())
		h->destroy_textures();
}

void SaveStateSelectorUI::SelectNextSlot(bool open_selector)
{
	if (const Hooks* const h = SelectorHooks())
		h->select_next_slot(open_selector);
}

void SaveStateSelectorUI::SelectPreviousSlot(bool open_selector)
{
	if (const Hooks* const h = SelectorHooks())
		h->select_previous_slot(open_selector);
}

void SaveStateSelectorUI::LoadCurrentSlot()
{
	if (const Hooks* const h = SelectorHooks())
		h->load_current_slot();
}

void SaveStateSelectorUI::LoadCurrentBackupSlot()
{
	if (const Hooks* const h = SelectorHooks())
		h->load_current_backup_slot();
}

void SaveStateSelectorUI::SaveCurrentSlot()
{
	if (const Hooks* const h = SelectorHooks())
		h->save_current_slot();
}
