// A stand-in game for the full-screen UI's tests: the module's own answers (active, hardcore mode,
// what the game offers) set through its test seams, without a client or a service behind them.

#include "tests/core/FullscreenUI/AchievementsStandIn.h"

void TestAchievements::SetStandIn(const StandIn& stand_in)
{
	auto lock = Achievements::GetLock();
	Achievements::Internal::GameInfo game;
	if (stand_in.active)
	{
		game.id = 1;
		game.rich_presence = stand_in.rich_presence;
		game.has_achievements_or_leaderboards = stand_in.achievements || stand_in.leaderboards;
	}
	Achievements::Internal::SetGame(game);
	Achievements::Internal::SetClientStandIn(
		{stand_in.active, stand_in.hardcore, stand_in.achievements, stand_in.leaderboards, stand_in.user});
}
