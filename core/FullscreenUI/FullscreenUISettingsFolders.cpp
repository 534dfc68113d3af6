// The folders settings page: where the cache, covers, snapshots, save states, game settings, input
// profiles, cheats, patches, texture replacements and video recordings go, and whether snapshots and
// recordings get one folder per game. Each folder row shows the folder in use; a pick is stored and
// the folders are reloaded by the folder row itself.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "core/EmuFolders.h"

#include <fmt/format.h>

#include <string>

namespace
{
	struct FolderRow
	{
		const char* icon;
		const char* title;
		const char* key;
		const std::string* folder;
	};
} // namespace

void FullscreenUI::DrawFoldersSettingsPage()
{
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	const FolderRow rows[] = {
		{"\uF1B3", "Cache Directory", "Cache", &EmuFolders::Cache},
		{"\uF302", "Covers Directory", "Covers", &EmuFolders::Covers},
		{"\uF030", "Snapshots Directory", "Snapshots", &EmuFolders::Snapshots},
		{"\uF0C7", "Save States Directory", "Savestates", &EmuFolders::Savestates},
		{"\uF0AD", "Game Settings Directory", "GameSettings", &EmuFolders::GameSettings},
		{"\u2360", "Input Profile Directory", "InputProfiles", &EmuFolders::InputProfiles},
		{"\u235B", "Cheats Directory", "Cheats", &EmuFolders::Cheats},
		{"\uF462", "Patches Directory", "Patches", &EmuFolders::Patches},
		{"\uF553", "Texture Replacements Directory", "Textures", &EmuFolders::Textures},
		{"\uF03D", "Video Recording Directory", "Videos", &EmuFolders::Videos},
	};

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Data Save Locations"), true);
	for (const FolderRow& row : rows)
		DrawFolderSetting(si, fmt::format("{} {}", row.icon, Tr(row.title)).c_str(), "Folders", row.key, *row.folder);

	Widgets().MenuHeading(Tr("Organization"), true);
	DrawToggleSetting(si, fmt::format("{} {}", "\uF07C", Tr("Save Snapshots in Game-Specific Folders")).c_str(),
		Tr("Saves snapshots to per-game subfolders instead of a shared folder."), "DovOvad/GS",
		"OrganizeScreenshotsByGame", false);
	DrawToggleSetting(si, fmt::format("{} {}", "\uF07C", Tr("Save Video Recordings in Game-Specific Folders")).c_str(),
		Tr("Saves video recordings to per-game subfolders instead of a shared folder."), "DovOvad/GS",
		"OrganizeVideoCaptureByGame", false);

	ImGuiFullscreen::EndMenuButtons();
}
