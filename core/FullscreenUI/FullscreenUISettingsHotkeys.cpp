// The hotkey settings page: one binding row per hotkey, under a heading whenever the category changes.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "core/Host.h"
#include "core/Input/HotkeyInfo.h"

#include <cstring>

// Walks the kept hotkey list once, in its own order, and compares each entry's category with the
// one before, so a category split across the list gets its heading more than once.
void FullscreenUI::DrawHotkeySettingsPage()
{
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	const HotkeyInfo* previous = nullptr;
	for (const HotkeyInfo* hotkey : GetKeptHotkeyList())
	{
		// The null test gives the first hotkey its heading. Comparing text matters because equal
		// category names may sit at different addresses.
		if (!previous || std::strcmp(hotkey->category, previous->category) != 0)
			Widgets().MenuHeading(Host::TranslateToCString("Hotkeys", hotkey->category), true);
		DrawInputBindingButton(si, InputBindingInfo::Type::Button, "Hotkeys", hotkey->name,
			Host::TranslateToCString("Hotkeys", hotkey->display_name), nullptr, false);
		previous = hotkey;
	}

	ImGuiFullscreen::EndMenuButtons();
}
