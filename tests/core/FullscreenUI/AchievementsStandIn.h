// Achievements as the full-screen UI's tests see them: the module (core/Achievements) answers for
// itself and draws its own windows; a test may give it a game through the stand-in (SetStandIn) to
// drive the menus that depend on it.
#pragma once

#include "core/Achievements/Achievements.h"

#include <string>

namespace TestAchievements
{
	// What the stand-in answers (all false and empty by default). An active stand-in is also the
	// module's game (Achievements::Internal::SetGame), with its rich presence, and makes the module
	// answer as active, with its hardcore flag and capabilities (Internal::SetClientStandIn).
	struct StandIn
	{
		bool active = false;
		bool hardcore = false;
		bool achievements = false;
		bool leaderboards = false;
		std::string rich_presence;
		// The user it answers as logged in (empty: nobody).
		std::string user;
	};
	void SetStandIn(const StandIn& stand_in);
} // namespace TestAchievements
