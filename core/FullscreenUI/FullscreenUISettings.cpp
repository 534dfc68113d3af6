// What the settings pages give the menus: the settings interface being edited, the rows that edit a
// boolean or a choice among named integers, and the list of the game list's folders. The settings
// pages themselves are not built yet: the settings window is a titled window that leads back, the
// rows edit the settings interface they are given (a per-game interface gets the same plain rows),
// and a game's properties open that window.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/GameList.h"

#include "common/SettingsInterface.h"
#include "core/Host.h"

#include <fmt/format.h>

namespace FullscreenUI
{
	std::vector<std::pair<std::string, bool>> s_game_list_directories;
} // namespace FullscreenUI

SettingsInterface* FullscreenUI::GetEditingSettingsInterface(bool game_settings)
{
	if (game_settings && s_game_settings)
		return s_game_settings.get();
	return Host::Internal::GetBaseSettingsLayer();
}

void FullscreenUI::SwitchToGameSettingsForPath(const std::string& path)
{
	auto lock = GameList::GetLock();
	if (!GameList::GetEntryForPath(path.c_str()))
		return;
	// The per-game pages are not built: the settings window opens as it does from the landing page.
	SwitchToSettings();
}

void FullscreenUI::PopulateGameListDirectoryCache(SettingsInterface* si)
{
	s_game_list_directories.clear();
	if (!si)
		return;
	for (std::string& path : si->GetStringList("GameList", "Paths"))
		s_game_list_directories.emplace_back(std::move(path), false);
	for (std::string& path : si->GetStringList("GameList", "RecursivePaths"))
		s_game_list_directories.emplace_back(std::move(path), true);
}

void FullscreenUI::DrawToggleSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, bool default_value, bool enabled, float height,
	const ImGuiFullscreen::FontPair& font, const ImGuiFullscreen::FontPair& summary_font)
{
	bool value = default_value;
	si->GetBoolValue(section, key, &value);
	if (!ImGuiFullscreen::ToggleButton(title, summary, &value, enabled, height, font, summary_font))
		return;
	si->SetBoolValue(section, key, value);
	SetSettingsChanged(si);
}

void FullscreenUI::DrawIntListSetting(SettingsInterface* si, const char* title, const char* summary,
	const char* section, const char* key, int32_t default_value, const char* const* options, size_t option_count,
	bool translate_options, int32_t option_offset, bool enabled, float height, const ImGuiFullscreen::FontPair& font,
	const ImGuiFullscreen::FontPair& summary_font)
{
	int32_t value = default_value;
	si->GetIntValue(section, key, &value);
	const int64_t index = static_cast<int64_t>(value) - option_offset;
	const bool known = index >= 0 && static_cast<uint64_t>(index) < option_count;
	const auto name = [translate_options](const char* option) { return translate_options ? Tr(option) : option; };
	const std::string shown = known ? std::string(name(options[index])) : fmt::format("{}", value);
	if (!ImGuiFullscreen::MenuButtonWithValue(title, summary, shown.c_str(), enabled, height, font, summary_font))
		return;

	ImGuiFullscreen::ChoiceDialogOptions choices;
	choices.reserve(option_count);
	for (size_t i = 0; i < option_count; i++)
		choices.emplace_back(name(options[i]), known && static_cast<size_t>(index) == i);
	// The dialog answers after this frame's settings lock is gone: the choice takes it again.
	ImGuiFullscreen::OpenChoiceDialog(title, false, std::move(choices),
		[si, section, key, option_offset](int32_t chosen, const std::string&, bool) {
			// The game settings may have been closed while the dialog was open.
			if (chosen >= 0 && (si == Host::Internal::GetBaseSettingsLayer() || si == s_game_settings.get()))
			{
				auto lock = Host::GetSettingsLock();
				si->SetIntValue(section, key, chosen + option_offset);
				SetSettingsChanged(si);
			}
			ImGuiFullscreen::CloseChoiceDialog();
		});
}

const std::vector<std::pair<std::string, bool>>& FullscreenUI::Internal::GetGameListDirectoryCache()
{
	return s_game_list_directories;
}
