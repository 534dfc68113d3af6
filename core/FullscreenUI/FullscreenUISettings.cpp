// The settings pages in their least form: each is a column with its heading and no rows yet. The
// game's patch and cheat lists are not read either.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

namespace
{
	void DrawStandInPage(const char* heading)
	{
		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		FullscreenUI::Widgets().menu_heading(FullscreenUI::Tr(heading), true);
		ImGuiFullscreen::EndMenuButtons();
	}
} // namespace

void FullscreenUI::DrawSummarySettingsPage()
{
	DrawStandInPage("Details");
}

void FullscreenUI::DrawInterfaceSettingsPage()
{
	DrawStandInPage("Behaviour");
}

void FullscreenUI::DrawBIOSSettingsPage()
{
	DrawStandInPage("BIOS Configuration");
}

void FullscreenUI::DrawEmulationSettingsPage()
{
	DrawStandInPage("Speed Control");
}

void FullscreenUI::DrawGraphicsSettingsPage(SettingsInterface* si, bool show_advanced_settings)
{
	DrawStandInPage("Renderer");
}

void FullscreenUI::DrawOSDSettingsPage()
{
	DrawStandInPage("On-Screen Display");
}

void FullscreenUI::DrawNetworkHDDSettingsPage()
{
	DrawStandInPage("Network");
}

void FullscreenUI::DrawFoldersSettingsPage()
{
	DrawStandInPage("Data Save Locations");
}

void FullscreenUI::DrawAchievementsSettingsPage(std::unique_lock<std::recursive_mutex>& settings_lock)
{
	DrawStandInPage("Settings");
}

void FullscreenUI::DrawAdvancedSettingsPage()
{
	DrawStandInPage("Advanced System");
}

void FullscreenUI::DrawPatchesOrCheatsSettingsPage(bool cheats)
{
	DrawStandInPage(cheats ? "Cheats" : "Patches");
}

void FullscreenUI::DrawGameFixesSettingsPage()
{
	DrawStandInPage("Game Fixes");
}

void FullscreenUI::PopulatePatchesAndCheatsList(std::string_view serial, uint32_t crc)
{
}

void FullscreenUI::ClearPatchesAndCheatsList()
{
}
