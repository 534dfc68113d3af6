// The achievements queries the full-screen UI adds, in their least form: no client, so nothing is
// active unless a test gave the stand-in a game. Any thread; the answers are read under the
// achievements lock.

#include "core/FullscreenUI/Achievements.h"


namespace
{
	Achievements::Internal::StandIn s_achievements_stand_in;
} // namespace

bool Achievements::IsActive()
{
	auto lock = GetLock();
	return s_achievements_stand_in.active;
}

bool Achievements::IsHardcoreModeActive()
{
	auto lock = GetLock();
	return s_achievements_stand_in.active && s_achievements_stand_in.hardcore;
}

bool Achievements::HasAchievements()
{
	auto lock = GetLock();
	return s_achievements_stand_in.active && s_achievements_stand_in.achievements;
}

bool Achievements::HasLeaderboards()
{
	auto lock = GetLock();
	return s_achievements_stand_in.active && s_achievements_stand_in.leaderboards;
}

void Achievements::Internal::SetStandIn(const StandIn& stand_in)
{
	auto lock = GetLock();
	s_achievements_stand_in = stand_in;
	Internal::GameInfo game;
	if (stand_in.active)
	{
		game.id = 1;
		game.rich_presence = stand_in.rich_presence;
		game.has_achievements_or_leaderboards = stand_in.achievements || stand_in.leaderboards;
	}
	Internal::SetGame(game);
}
