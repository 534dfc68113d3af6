// A game's patches and cheats pages: the named groups of the game's pnach files, each a switch that
// adds its name to or removes it from the game's "Patches" or "Cheats" "Enable" list. The groups are
// read when the game's settings are opened (and again when a "for all CRCs" switch changes), never per
// frame; the pages keep a copy of the switched-on names in step with the stored lists, so they never
// read the file back while shown. GS thread only.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/GameList.h"

#include "common/SettingsInterface.h"
#include "core/Host.h"
#include "core/Patch/Patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::BodyFont;
	using ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT;
	using ImGuiFullscreen::TitleFont;

	Patch::PatchInfoList s_game_patch_list;
	Patch::PatchInfoList s_game_cheat_list;
	std::vector<std::string> s_enabled_game_patch_names;
	std::vector<std::string> s_enabled_game_cheat_names;
	uint32_t s_game_cheat_unlabelled_count = 0;

	constexpr float PATCH_INFO_ROW_HEIGHT = 26.0f;

	void SortPatchInfoByName(Patch::PatchInfoList* list)
	{
		// Byte order: std::string compares its characters as unsigned bytes.
		std::sort(list->begin(), list->end(),
			[](const Patch::PatchInfo& a, const Patch::PatchInfo& b) { return a.name < b.name; });
	}

	// A greyed line of text that cannot be pressed.
	void DrawPatchInfoRow(const std::string& text)
	{
		Widgets().ActiveButton(text.c_str(), false, false, PATCH_INFO_ROW_HEIGHT, TitleFont);
	}

	std::string PatchRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}
} // namespace

void FullscreenUI::PopulatePatchesAndCheatsList(std::string_view serial, uint32_t crc)
{
	bool patches_for_all_crcs = false;
	bool cheats_for_all_crcs = false;
	{
		// The page calls this with the lock held, the opening of a game's settings with the game list's
		// lock instead: the lock is re-entrant, so both paths take it here.
		auto lock = Host::GetSettingsLock();
		SettingsInterface* const si = GetEditingSettingsInterface(true);
		patches_for_all_crcs = GetEffectiveBoolSetting(si, "DovOvad", "ShowPatchesForAllCRCs", false);
		cheats_for_all_crcs = GetEffectiveBoolSetting(si, "DovOvad", "ShowCheatsForAllCRCs", false);
		if (IsEditingGameSettings(si))
		{
			s_enabled_game_patch_names = si->GetStringList("Patches", "Enable");
			s_enabled_game_cheat_names = si->GetStringList("Cheats", "Enable");
		}
		else
		{
			s_enabled_game_patch_names.clear();
			s_enabled_game_cheat_names.clear();
		}
	}

	const std::string serial_text(serial);
	s_game_patch_list = Patch::ReadPatchFiles(serial_text, crc, false, patches_for_all_crcs, nullptr);
	SortPatchInfoByName(&s_game_patch_list);
	s_game_cheat_list = Patch::ReadPatchFiles(serial_text, crc, true, cheats_for_all_crcs, &s_game_cheat_unlabelled_count);
	SortPatchInfoByName(&s_game_cheat_list);
}

void FullscreenUI::ClearPatchesAndCheatsList()
{
	s_game_patch_list = {};
	s_game_cheat_list = {};
	s_enabled_game_patch_names = {};
	s_enabled_game_cheat_names = {};
	s_game_cheat_unlabelled_count = 0;
}

void FullscreenUI::DrawPatchesOrCheatsSettingsPage(bool cheats)
{
	SettingsInterface* const bsi = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	// Read at the start of the frame: switching cheats on greys the rows from the next frame.
	const bool usable = !cheats || GetEffectiveBoolSetting(bsi, "DovOvad", "EnableCheats", false);

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Settings"), true);
	bool reload_lists;
	if (cheats)
	{
		DrawToggleSetting(bsi, PatchRowTitle("\uE2CA", "Enable Cheats").c_str(),
			Tr("Enables loading cheats from pnach files."), "DovOvad", "EnableCheats", false);
		reload_lists = DrawToggleSetting(bsi, PatchRowTitle("\uF5FD", "Show Cheats For All CRCs").c_str(),
			Tr("Toggles scanning cheat files for all CRCs of the game. With this enabled available cheats for the game "
			   "serial with different CRCs will also be loaded."),
			"DovOvad", "ShowCheatsForAllCRCs", false);
	}
	else
	{
		reload_lists = DrawToggleSetting(bsi, PatchRowTitle("\uF5FD", "Show Patches For All CRCs").c_str(),
			Tr("Toggles scanning patch files for all CRCs of the game. With this enabled available patches for the "
			   "game serial with different CRCs will also be loaded."),
			"DovOvad", "ShowPatchesForAllCRCs", false);
	}
	if (reload_lists)
	{
		if (const GameList::Entry* const entry = GetGameSettingsEntry())
		{
			const GameList::Entry game = *entry;
			PopulatePatchesAndCheatsList(
				game.type == GameList::EntryType::ELF ? std::string_view() : std::string_view(game.serial), game.crc);
		}
	}

	const Patch::PatchInfoList& list = cheats ? s_game_cheat_list : s_game_patch_list;
	std::vector<std::string>& enabled = cheats ? s_enabled_game_cheat_names : s_enabled_game_patch_names;
	const char* const section = cheats ? "Cheats" : "Patches";

	if (list.empty())
		DrawPatchInfoRow(Tr(cheats ? "No cheats are available for this game." : "No patches are available for this game."));
	else
		Widgets().MenuHeading(Tr(cheats ? "Cheat Codes" : "Game Patches"), true);

	for (const Patch::PatchInfo& info : list)
	{
		const auto it = std::find(enabled.begin(), enabled.end(), info.name);
		bool on = (it != enabled.end());
		if (!Widgets().ToggleButton(info.name.c_str(), info.description.c_str(), &on, usable,
				LAYOUT_MENU_BUTTON_HEIGHT, TitleFont, BodyFont))
		{
			continue;
		}
		if (on)
		{
			bsi->AddToStringList(section, "Enable", info.name.c_str());
			enabled.push_back(info.name);
		}
		else
		{
			bsi->RemoveFromStringList(section, "Enable", info.name.c_str());
			enabled.erase(it);
		}
		SetSettingsChanged(bsi);
	}

	if (cheats && s_game_cheat_unlabelled_count > 0)
	{
		DrawPatchInfoRow(fmt::format(fmt::runtime(usable ? Tr("{} unlabelled patch codes will automatically activate.") :
														   Tr("{} unlabelled patch codes found but not enabled.")),
			s_game_cheat_unlabelled_count));
	}

	if (!list.empty() || (cheats && s_game_cheat_unlabelled_count > 0))
	{
		DrawPatchInfoRow(Tr(cheats ? "Activating cheats can cause unpredictable behavior, crashing, soft-locks, or broken "
									 "saved games." :
									 "Activating game patches can cause unpredictable behavior, crashing, soft-locks, or "
									 "broken saved games."));
		DrawPatchInfoRow(Tr("Use patches at your own risk, the KORVU team will provide no support for users who have "
							"enabled game patches."));
	}

	ImGuiFullscreen::EndMenuButtons();
}
