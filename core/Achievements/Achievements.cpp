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
	// Guarded by the achievements lock; copied out before it is called.
	Achievements::Internal::LoginFunction s_achievements_login;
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

std::string Achievements::GetLoggedInUserBadgePath()
{
	// No client, so no user avatar is ever downloaded.
	return std::string();
}

bool Achievements::Login(const char* username, const char* password, Error* error)
{
	Internal::LoginFunction login;
	{
		auto lock = GetLock();
		login = s_achievements_login;
	}
	if (!login)
	{
		Error::SetString(error, "Achievements are not available: this program has no achievements client yet.");
		return false;
	}
	return login(username, password, error);
}

void Achievements::Logout()
{
	// No client exists, so there is no session to end: only the stored credentials go.
	Console::WriteLn("Achievements: Clearing credentials...");
	{
		auto lock = Host::GetSettingsLock();
		if (SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer())
		{
			base->DeleteValue("Achievements", "Username");
			base->DeleteValue("Achievements", "LoginTimestamp");
		}
	}
	{
		auto lock = Host::GetSecretsSettingsLock();
		if (SettingsInterface* const secrets = Host::Internal::GetSecretsSettingsLayer())
		{
			secrets->DeleteValue("Achievements", "Token");
			Error error;
			if (!secrets->Save(&error))
				Console::Error("Achievements: Failed to save the secrets: %s", error.GetDescription().c_str());
		}
	}
}

void Achievements::Internal::SetLoginFunction(LoginFunction login)
{
	auto lock = GetLock();
	s_achievements_login = std::move(login);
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
