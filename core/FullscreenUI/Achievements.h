// Achievements as the full-screen UI sees them. No achievements client exists in this program: it is
// never active, never in hardcore mode, and its windows only lead back (FullscreenUIMenus.cpp).
#pragma once

#include <string>
#include <string_view>

namespace Achievements
{
	inline bool IsActive() { return false; }
	inline bool IsHardcoreModeActive() { return false; }
	inline bool HasAchievementsOrLeaderboards() { return false; }

	std::string GetHardcoreModeConfirmTitle();
	// "{0} cannot be performed while hardcore mode is active. ..." with the reason in place of {0}.
	std::string GetHardcoreModeConfirmMessage(std::string_view reason);

	// Drawn while the main window is Achievements or Leaderboards; both leave through
	// FullscreenUI::ReturnToPreviousWindow.
	void DrawAchievementsWindow();
	void DrawLeaderboardsWindow();
} // namespace Achievements
