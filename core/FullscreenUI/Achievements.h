// Achievements as the full-screen UI sees them, beyond the module's own answers (core/Achievements:
// its lock, whether it is active, hardcore mode, the game, rich presence, the account). The windows
// here are in their least form and only lead back (FullscreenUIMenus.cpp). A test may give the
// module a game through the stand-in (Internal::SetStandIn) to drive the menus that depend on it.
#pragma once

#include "core/Achievements/Achievements.h"

#include <string>
#include <string_view>

namespace Achievements
{
	std::string GetHardcoreModeConfirmTitle();
	// "{0} cannot be performed while hardcore mode is active. ..." with the reason in place of {0}.
	std::string GetHardcoreModeConfirmMessage(std::string_view reason);

	// Build the lists the two windows show; false when they cannot be built.
	bool PrepareAchievementsWindow();
	bool PrepareLeaderboardsWindow();

	// Drawn while the main window is Achievements or Leaderboards; both leave through
	// FullscreenUI::ReturnToPreviousWindow.
	void DrawAchievementsWindow();
	void DrawLeaderboardsWindow();
	// The pause menu's overlay of active challenges; nothing while there are none.
	void DrawPauseMenuOverlays();

	namespace Internal
	{
		// What the stand-in answers (all false and empty by default). An active stand-in is also the
		// module's game (Internal::SetGame), with its rich presence, and makes the module answer as
		// active, with its hardcore flag and capabilities (Internal::SetClientStandIn).
		struct StandIn
		{
			bool active = false;
			bool hardcore = false;
			bool achievements = false;
			bool leaderboards = false;
			bool prepare_fails = false;
			std::string rich_presence;
		};
		void SetStandIn(const StandIn& stand_in);
		// How many times each window's list was prepared.
		int GetPrepareCount(bool leaderboards);
	} // namespace Internal
} // namespace Achievements
