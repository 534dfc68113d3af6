// The achievements windows the full-screen UI adds, in their least form: nothing to list unless a
// test gave the stand-in a game. The module's own answers (active, hardcore mode, what the game
// offers) come from core/Achievements; the stand-in sets them through its test seams.

#include "core/FullscreenUI/Achievements.h"

#include <atomic>

namespace
{
	Achievements::Internal::StandIn s_achievements_stand_in;
	std::atomic<int> s_achievements_prepared{0};
	std::atomic<int> s_leaderboards_prepared{0};
} // namespace

bool Achievements::PrepareAchievementsWindow()
{
	auto lock = GetLock();
	s_achievements_prepared.fetch_add(1, std::memory_order_relaxed);
	return s_achievements_stand_in.active && !s_achievements_stand_in.prepare_fails;
}

bool Achievements::PrepareLeaderboardsWindow()
{
	auto lock = GetLock();
	s_leaderboards_prepared.fetch_add(1, std::memory_order_relaxed);
	return s_achievements_stand_in.active && !s_achievements_stand_in.prepare_fails;
}

void Achievements::DrawPauseMenuOverlays()
{
	// No client, so no challenge is ever active.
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
	Internal::SetClientStandIn({stand_in.active, stand_in.hardcore, stand_in.achievements, stand_in.leaderboards});
	s_achievements_prepared.store(0, std::memory_order_relaxed);
	s_leaderboards_prepared.store(0, std::memory_order_relaxed);
}

int Achievements::Internal::GetPrepareCount(bool leaderboards)
{
	return (leaderboards ? s_leaderboards_prepared : s_achievements_prepared).load(std::memory_order_relaxed);
}
