// Achievements as the full-screen UI sees them, beyond what the client's least form answers
// (core/Achievements: its lock, the game, rich presence, the account). No achievements client exists
// in this program: it is never active, never in hardcore mode, and its windows are the module's
// (core/Achievements). A test may give it a game (Internal::SetStandIn) to drive the menus that
// depend on it; every answer stays false while it is not active.
#pragma once

#include "core/Achievements/Achievements.h"

#include <string>
#include <string_view>

namespace Achievements
{
	bool IsActive();
	bool IsHardcoreModeActive();
	bool HasAchievements();
	bool HasLeaderboards();

	std::string GetHardcoreModeConfirmTitle();
	// "{0} cannot be performed while hardcore mode is active. ..." with the reason in place of {0}.
	std::string GetHardcoreModeConfirmMessage(std::string_view reason);

	namespace Internal
	{
		// What the stand-in answers (all false and empty by default). An active stand-in is also the
		// client's identified game (Internal::SetGame), with its rich presence.
		struct StandIn
		{
			bool active = false;
			bool hardcore = false;
			bool achievements = false;
			bool leaderboards = false;
			std::string rich_presence;
		};
		void SetStandIn(const StandIn& stand_in);
	} // namespace Internal
} // namespace Achievements
