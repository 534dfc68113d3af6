// The game fixes page of a game's settings: eighteen switches of "DovOvad/Gamefixes", each a
// work-around that particular games need, each able to stand at "Use Global Setting".

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include <fmt/format.h>

#include <iterator>

namespace
{
	// Draws a menu page from a constant table: the page method picks the settings interface once,
	// then walks the table in order and passes each entry to DrawToggleSetting, so table order is
	// screen order. The entries hold text and flags, while the on or off state lives in the
	// settings interface. Adding a fix therefore means a new entry and a new count in the check
	// below the table.
	struct GameFixRow
	{
		const char* icon;
		// Kept untranslated, because the table is built at compile time; Tr runs on it in each
		// draw.
		const char* title;
		// Name under which the switch is stored. Renaming it would orphan values already saved
		// under the old name.
		const char* key;
		const char* summary;
		// Passed on as the row's enabled flag; false still draws the row.
		bool enabled;
	};

	constexpr GameFixRow GAME_FIX_ROWS[] = {
		{"\uF0AD", "FPU Multiply Hack", "FpuMulHack", "For Tales of Destiny.", true},
		{"\uF2DB", "Use Software Renderer For FMVs", "SoftwareRendererFMVHack",
			"Needed for some games with complex FMV rendering.", true},
		{"\uF050", "Skip MPEG Hack", "SkipMPEGHack", "Skips videos/FMVs in games to avoid game hanging/freezes.", true},
		{"\uF538", "Preload TLB Hack", "GoemonTlbHack", "To avoid TLB miss on Goemon.", true},
		{"\uF017", "EE Timing Hack", "EETimingHack",
			"General-purpose timing hack. Known to affect following games: Digital Devil Saga, SSX.", true},
		{"\uF0E7", "Instant DMA Hack", "InstantDMAHack",
			"Good for cache emulation problems. Known to affect following games: Fire Pro Wrestling Z.", true},
		{"\uF024", "OPH Flag Hack", "OPHFlagHack",
			"Known to affect following games: Bleach Blade Battlers, Growlanser II and III, Wizardry.", true},
		{"\uF538", "Emulate GIF FIFO", "GIFFIFOHack",
			"Correct but slower. Known to affect the following games: FIFA Street 2.", true},
		{"\uF254", "DMA Busy Hack", "DMABusyHack",
			"Known to affect following games: Mana Khemia 1, Metal Saga, Pilot Down Behind Enemy Lines.", true},
		{"\uF254", "Delay VIF1 Stalls", "VIF1StallHack", "For SOCOM 2 HUD and Spy Hunter loading hang.", true},
		{"\uF538", "Emulate VIF FIFO", "VIFFIFOHack",
			"Simulate VIF1 FIFO read ahead. Known to affect following games: Test Drive Unlimited, Transformers.", true},
		{"\uF021", "Full VU0 Synchronization", "FullVU0SyncHack", "Forces tight VU0 sync on every COP2 instruction.",
			true},
		{"\uF2DB", "VU I Bit Hack", "IbitHack",
			"Avoids constant recompilation in some games. Known to affect the following games: Scarface The World is "
			"Yours, Crash Tag Team Racing.",
			true},
		{"+", "VU Add Hack", "VuAddSubHack", "For Tri-Ace Games: Star Ocean 3, Radiata Stories, Valkyrie Profile 2.",
			true},
		// Shown for its state only: it cannot be changed here.
		{"\uF83E", "VU Overflow Hack", "VUOverflowHack", "To check for possible float overflows (Superman Returns).",
			false},
		{"\uF021", "VU Sync", "VUSyncHack", "Run behind. To avoid sync problems when reading or writing VU registers.",
			true},
		{"\uF017", "VU XGKick Sync", "XgKickHack", "Use accurate timing for VU XGKicks (slower).", true},
		{"\uF624", "Force Blit Internal FPS Detection", "BlitInternalFPSHack",
			"Use alternative method to calculate internal FPS to avoid false readings in some games.", true},
	};
	// Stops the build when an entry is added or dropped without the count being changed with it.
	static_assert(std::size(GAME_FIX_ROWS) == 18);
} // namespace

void FullscreenUI::DrawGameFixesSettingsPage()
{
	// The cast turns "game settings are present" into the scope flag, and every row of this draw
	// then uses the same interface.
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
	Widgets().MenuHeading(Tr("Game Fixes"), true);
	// A plain line: neither selected nor enabled.
	Widgets().ActiveButton(
		Tr("Game fixes should not be modified unless you are aware of what each option does and the implications of "
		   "doing so."),
		false, false, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT_NO_SUMMARY, ImGuiFullscreen::TitleFont);

	for (const GameFixRow& row : GAME_FIX_ROWS)
	{
		// The formatted title is a temporary that lives until the call returns, so its c_str()
		// must not be kept beyond it. An example title is "+ VU Add Hack". The literal false is
		// the default for each fix.
		DrawToggleSetting(si, fmt::format("{} {}", row.icon, Tr(row.title)).c_str(), Tr(row.summary),
			"DovOvad/Gamefixes", row.key, false, row.enabled);
	}

	ImGuiFullscreen::EndMenuButtons();
}
