// A game's summary page, the first of its settings: the game list's details of the game (each row
// copies its value to the clipboard), the disc an executable boots with, the input profile the game
// uses, and copying the global settings into the game's file or clearing it.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/GameList.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/SettingsInterface.h"
#include "core/Host.h"
#include "core/SIO/Pad.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace
{
	using namespace FullscreenUI;
	using ImGuiFullscreen::BodyFont;
	using ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT;
	using ImGuiFullscreen::TitleFont;

	std::string SummaryRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}

	// A detail of the game: pressing it copies the value.
	void DrawSummaryDetailRow(const char* icon, const char* title, const std::string& value, const char* message)
	{
		if (Widgets().MenuButton(SummaryRowTitle(icon, title).c_str(), value.c_str(), true,
				LAYOUT_MENU_BUTTON_HEIGHT, TitleFont, BodyFont))
		{
			CopyTextToClipboard(TrString(message), value);
		}
	}

	// The file selector's answer for the disc path: stored in the game's file and saved at once, then
	// the entry rescanned so that the details show what the game list now knows.
	void SetSummaryDiscPath(const std::string& path)
	{
		if (!path.empty())
		{
			{
				auto lock = Host::GetSettingsLock();
				if (State().settings.game_settings)
				{
					State().settings.game_settings->SetStringValue("DovOvad", "DiscPath", path.c_str());
					Error error;
					if (!State().settings.game_settings->Save(&error))
					{
						// Kept in the store: the frame's end saves it again and shows why it failed.
						Console::Error("(FullscreenUI) Failed to save the disc path of '%s': %s",
							State().settings.game_settings->GetFileName().c_str(), error.GetDescription().c_str());
						SetSettingsChanged(State().settings.game_settings.get());
					}
				}
			}

			if (const GameList::Entry* entry = GetGameSettingsEntry())
			{
				const std::string entry_path = entry->path;
				if (GameList::RescanPath(entry_path))
				{
					auto lock = GameList::GetLock();
					if (const GameList::Entry* rescanned = GameList::GetEntryForPath(entry_path.c_str()))
						SetGameSettingsEntry(*rescanned);
				}
			}
		}

		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::DialogClosed);
		Widgets().CloseFileSelector();
	}

	void DrawSummaryDiscPathRow(SettingsInterface* bsi)
	{
		std::string disc_path;
		bsi->GetStringValue("DovOvad", "DiscPath", &disc_path);
		const std::string title = SummaryRowTitle("\uF51F", "Disc Path");
		if (!Widgets().MenuButton(title.c_str(), disc_path.empty() ? "No Disc" : disc_path.c_str(), true,
				LAYOUT_MENU_BUTTON_HEIGHT, TitleFont, BodyFont))
		{
			return;
		}
		Widgets().OpenFileSelector(SummaryRowTitle("\uF51F", "Select Disc Path"), false, &SetSummaryDiscPath,
			GetDiscImageFilters(), std::string());
	}

	void DrawSummaryInputProfileRow(SettingsInterface* bsi)
	{
		std::string current = "Shared";
		bsi->GetStringValue("DovOvad", "InputProfileName", &current);
		const std::string title = fmt::format("{} {}##{}", "\u2360", Tr("Input Profile"), "input_profile");
		if (!Widgets().MenuButtonWithValue(title.c_str(),
				Tr("The selected input profile will be used for this game."), current.c_str(), true,
				LAYOUT_MENU_BUTTON_HEIGHT, TitleFont, BodyFont))
		{
			return;
		}

		ImGuiFullscreen::ChoiceDialogOptions options;
		std::vector<std::string> values;
		options.emplace_back(Tr("Shared"), current == "Shared");
		values.emplace_back("Shared");
		for (std::string& name : Pad::GetInputProfileNames())
		{
			options.emplace_back(name, name == current);
			values.push_back(std::move(name));
		}

		const bool game = IsEditingGameSettings(bsi);
		Widgets().OpenChoiceDialog(Tr("Input Profile"), false, std::move(options),
			[game, values = std::move(values)](int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<size_t>(index) >= values.size())
					return;
				auto lock = Host::GetSettingsLock();
				// The game's file when it is still open, else the global settings.
				SettingsInterface* const si = GetEditingSettingsInterface(game);
				si->SetStringValue("DovOvad", "InputProfileName", values[static_cast<size_t>(index)].c_str());
				SetSettingsChanged(si);
				Widgets().CloseChoiceDialog();
			});
	}
} // namespace

void FullscreenUI::DrawSummarySettingsPage()
{
	SettingsInterface* const bsi = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Details"), true);
	if (const GameList::Entry* const entry = GetGameSettingsEntry())
	{
		// Copied: a dialog answered later in this frame may replace the entry.
		const GameList::Entry game = *entry;
		const std::string& shown_title =
			(State().settings.prefer_english_titles && !game.english_title.empty()) ? game.english_title : game.title;
		DrawSummaryDetailRow("\uF02B", "Title", shown_title, "Game title copied to clipboard.");
		DrawSummaryDetailRow("\uF815", "Serial", game.serial, "Game serial copied to clipboard.");
		DrawSummaryDetailRow("\uF121", "CRC", fmt::format("{:08X}", game.crc), "Game CRC copied to clipboard.");
		DrawSummaryDetailRow(
			"\uF466", "Type", GameList::EntryTypeToString(game.type, true), "Game type copied to clipboard.");
		DrawSummaryDetailRow(
			"\uF0AC", "Region", GameList::RegionToString(game.region, true), "Game region copied to clipboard.");
		DrawSummaryDetailRow("\uF005", "Compatibility Rating",
			GameList::EntryCompatibilityRatingToString(game.compatibility, true),
			"Game compatibility copied to clipboard.");
		DrawSummaryDetailRow("\uF07C", "Path", game.path, "Game path copied to clipboard.");
		if (game.type == GameList::EntryType::ELF)
			DrawSummaryDiscPathRow(bsi);
		DrawSummaryInputProfileRow(bsi);
	}
	else
	{
		// Activating it does nothing: there is nothing to copy.
		Widgets().MenuButton(
			SummaryRowTitle("\uF05E", "Cannot show details for games which were not scanned in the game list.").c_str(),
			"", true, LAYOUT_MENU_BUTTON_HEIGHT, TitleFont, BodyFont);
	}

	Widgets().MenuHeading(Tr("Options"), true);
	if (Widgets().MenuButton(SummaryRowTitle("\uF0C5", "Copy Settings").c_str(),
			Tr("Copies the current global settings to this game."), true, LAYOUT_MENU_BUTTON_HEIGHT, TitleFont,
			BodyFont))
	{
		CopyGlobalSettingsToGame();
	}
	if (Widgets().MenuButton(SummaryRowTitle("\uF1F8", "Clear Settings").c_str(),
			Tr("Clears all settings set for this game."), true, LAYOUT_MENU_BUTTON_HEIGHT, TitleFont, BodyFont))
	{
		ClearGameSettings();
	}

	ImGuiFullscreen::EndMenuButtons();
}
