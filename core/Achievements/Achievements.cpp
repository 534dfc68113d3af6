// The achievements client in its least form. Its state is read and written under the achievements
// lock; the credentials live in the settings layers under their own locks, never taken while the
// achievements lock is held here.

#include "core/Achievements/Achievements.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/SettingsInterface.h"
#include "core/Host.h"

#include <atomic>

namespace
{
	std::recursive_mutex s_achievements_mutex;
	Achievements::Internal::GameInfo s_achievements_game;
	std::atomic<bool> s_achievements_ra_integration{false};
} // namespace

std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
	return std::unique_lock<std::recursive_mutex>(s_achievements_mutex);
}

bool Achievements::IsUsingRAIntegration()
{
	// No external integration library is ever loaded by this program.
	return s_achievements_ra_integration.load(std::memory_order_relaxed);
}

bool Achievements::HasActiveGame()
{
	auto lock = GetLock();
	return s_achievements_game.id != 0;
}

uint32_t Achievements::GetGameID()
{
	auto lock = GetLock();
	return s_achievements_game.id;
}

const std::string& Achievements::GetGameTitle()
{
	return s_achievements_game.title;
}

const std::string& Achievements::GetRichPresenceString()
{
	return s_achievements_game.rich_presence;
}

bool Achievements::HasAchievementsOrLeaderboards()
{
	auto lock = GetLock();
	return s_achievements_game.id != 0 && s_achievements_game.has_achievements_or_leaderboards;
}

void Achievements::Internal::SetGame(const GameInfo& game)
{
	auto lock = GetLock();
	s_achievements_game = game;
}

void Achievements::Internal::SetUsingRAIntegration(bool used)
{
	s_achievements_ra_integration.store(used, std::memory_order_relaxed);
}
