// Entry points of the achievements module whose units are still being written, each with the
// least behaviour that keeps the program linking: no client, nothing loaded, defaults everywhere.
// Each section goes away as its unit arrives.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/RAIntegration.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/SettingsInterface.h"
#include "core/Host.h"

// ==== Section: login and logout ====

namespace
{
	// Guarded by the achievements lock; copied out before it is called.
	Achievements::Internal::LoginFunction s_achievements_login;
} // namespace

const char* Achievements::GetLoggedInUserName() { return nullptr; }
std::string Achievements::GetUserBadgePath(std::string_view) { return std::string(); }
void Achievements::BeginStoredLogin() {}
void Achievements::ShowLoginSuccess(const AchievementsClient*) {}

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

// ==== End of section ====

// ==== Section: hardcore mode, events, notifications ====

bool Achievements::ResetHardcoreMode(bool) { return false; }
void Achievements::DisableHardcoreMode() {}
void Achievements::SetHardcoreMode(bool, bool) {}
void Achievements::DisplayHardcoreDeferredMessage() {}
void Achievements::ClientEventHandler(const AchievementsClient::Event&, AchievementsClient*) {}
void Achievements::DisplayAchievementSummary() {}
void Achievements::PlayNotificationSound(bool, const std::string&, std::string_view) {}
void Achievements::UpdateGameSummary() {}

// ==== End of section ====

// ==== Section: overlays and list windows ====

void Achievements::ClearUIState() {}
void Achievements::CloseLeaderboard() {}

// ==== End of section ====
