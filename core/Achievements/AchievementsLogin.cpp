// Login and logout: the automatic login with the stored token when the client starts, the
// password login the login window asks for (exchanged with the service through the program's host,
// AchievementsHost: the module's own exchange is in AchievementsServiceLogin.cpp), the stored
// credentials and the user's avatar.
//
// Stored credentials, section "Achievements": "Username" and "LoginTimestamp" in the base layer,
// "Token" in the secrets layer (without one, in memory until the program ends). The password is
// never stored, and neither it nor the token is ever written to the log.
//
// Locks: the settings pages take the achievements lock while they hold the settings lock, so a
// password login, which holds the achievements lock while it waits for the service, stores what it
// got only once it has let that lock go. Where both settings locks are needed, the secrets lock
// comes first.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/AchievementsHost.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace
{
	constexpr const char* LOGIN_SECTION = "Achievements";
	constexpr float LOGIN_NOTIFICATION_DURATION = 5.0f;

	// The token while no secrets layer is installed; guarded by the secrets lock. It lives as long
	// as the program and is never written anywhere.
	std::string s_login_memory_token;

	// Secrets lock held. The token goes into the secrets layer, which is saved; without one it is
	// kept in memory. False when the secrets layer could not be saved (the token is then only in
	// its memory).
	bool StoreLoginTokenLocked(const std::string& token)
	{
		SettingsInterface* const secrets = Host::Internal::GetSecretsSettingsLayer();
		if (!secrets)
		{
			s_login_memory_token = token;
			Console::Warning("Achievements: No secrets store is installed; the login token is kept in memory until the "
							 "program ends.");
			return true;
		}

		s_login_memory_token.clear();
		secrets->SetStringValue(LOGIN_SECTION, "Token", token.c_str());
		Error error;
		if (!secrets->Save(&error))
		{
			Console::Error("Achievements: Failed to save the secrets store: %s", error.GetDescription().c_str());
			return false;
		}
		return true;
	}

	// The token the stored login uses: through all settings layers (the secrets layer among them),
	// else the one kept in memory.
	std::string ReadStoredLoginToken()
	{
		std::string token = Host::GetStringSettingValue(LOGIN_SECTION, "Token", "");
		if (token.empty())
		{
			auto lock = Host::GetSecretsSettingsLock();
			token = s_login_memory_token;
		}
		return token;
	}

	// A token that an older configuration kept in the base layer moves to the secrets layer (or
	// memory); the base layer is saved without it. When the secrets layer cannot be saved the
	// token stays where it was, so that it is not lost.
	void MigrateBaseLayerToken(const std::string& token)
	{
		auto secrets_lock = Host::GetSecretsSettingsLock();
		if (!StoreLoginTokenLocked(token))
		{
			Console::Warning("Achievements: The login token stays in the settings until the secrets store can be saved.");
			return;
		}

		auto lock = Host::GetSettingsLock();
		SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer();
		base->DeleteValue(LOGIN_SECTION, "Token");
		Error error;
		if (!base->Save(&error))
			Console::Warning("Achievements: Failed to save the settings: %s", error.GetDescription().c_str());
	}
} // namespace

namespace Achievements
{
	namespace
	{
		// Runs inside a poll of the downloader (achievements lock held).
		void ClientLoginWithTokenCallback(int result, const char* message, AchievementsClient* client)
		{
			auto lock = GetLock();
			State().login_request = 0;

			if (result != AchievementsClient::RESULT_OK)
			{
				ReportFormattedError(Host::TranslateToStringView("Achievements", "Login failed: {}"), message ? message : "Unknown");
				return;
			}

			ShowLoginSuccess(client);
			if (VMHooks::HasValidVM())
				BeginLoadGame();
		}
	} // namespace
} // namespace Achievements

Achievements::StoredLogin Achievements::ReadStoredLogin()
{
	StoredLogin login;
	login.username = Host::GetBaseStringSettingValue(LOGIN_SECTION, "Username", "");
	const std::string base_token = Host::GetBaseStringSettingValue(LOGIN_SECTION, "Token", "");
	if (!base_token.empty())
		MigrateBaseLayerToken(base_token);

	login.token = ReadStoredLoginToken();
	return login;
}

void Achievements::BeginStoredLogin(const StoredLogin& login)
{
	const std::string& username = login.username;
	const std::string& token = login.token;
	if (username.empty() || token.empty())
		return;

	auto lock = GetLock();
	ModuleState& state = State();
	if (!state.client)
		return;

	Console::WriteLn("Achievements: Attempting login with user '%s'...", username.c_str());
	AchievementsClient* const client = state.client.get();
	state.login_request = client->BeginLoginWithToken(username, token,
		[client](int result, const char* message) { ClientLoginWithTokenCallback(result, message, client); });
}

bool Achievements::Login(const char* username, const char* password, Error* error)
{
	return Host::GetAchievementsHost().LoginWithService(username, password, error);
}

void Achievements::StorePasswordLoginCredentials(const char* username, const std::string& token, std::time_t login_time)
{
	{
		auto lock = Host::GetSettingsLock();
		SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer();
		base->SetStringValue(LOGIN_SECTION, "Username", username);
		base->SetStringValue(LOGIN_SECTION, "LoginTimestamp", fmt::format("{}", static_cast<int64_t>(login_time)).c_str());
	}
	auto secrets_lock = Host::GetSecretsSettingsLock();
	StoreLoginTokenLocked(token);
}

void Achievements::ShowLoginSuccess(const AchievementsClient* client)
{
	const AchievementsClient::User* const user = client ? client->GetUserInfo() : nullptr;
	if (!user)
		return;

	auto lock = GetLock();
	// A temporary client of a login without achievements enabled shows nothing, and nothing is
	// shown while the GS thread is not running.
	if (client != State().client.get() || !EmuConfig.Achievements.Notifications || !MTGS::IsOpen())
		return;

	std::string badge_path = GetLoggedInUserBadgePath();
	std::string title = user->display_name;
	std::string summary = fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements",
										  "Score: {0} pts (Casual: {1} pts)\nUnread messages: {2}")),
		user->score, user->score_softcore, user->num_unread_messages);

	QueueGSTask([badge_path = std::move(badge_path), title = std::move(title), summary = std::move(summary)]() {
		if (!ImGuiManager::InitializeFullscreenUI())
			return;
		ImGuiFullscreen::AddNotification("achievements_login", LOGIN_NOTIFICATION_DURATION, title, summary, badge_path);
	});
}

const char* Achievements::GetLoggedInUserName()
{
	const ModuleState& s = State();
	const AchievementsClient* const client = s.client.get();
	const AchievementsClient::User* const user = client ? client->GetUserInfo() : nullptr;
	return user ? user->username.c_str() : nullptr;
}

std::string Achievements::GetLoggedInUserBadgePath()
{
	auto lock = GetLock();
	AchievementsClient* const client = State().client.get();
	const AchievementsClient::User* const user = client ? client->GetUserInfo() : nullptr;
	if (!user)
		return std::string();

	std::string path = GetUserBadgePath(user->username);
	if (path.empty() || FileSystem::FileExists(path.c_str()))
		return path;

	std::string url;
	const int result = client->GetUserImageUrl(&url);
	if (result != AchievementsClient::RESULT_OK)
		ReportRCError(result, "rc_client_user_get_image_url() failed: ");
	else
		DownloadImage(std::move(url), path);
	return path;
}

std::string Achievements::GetUserBadgePath(std::string_view username)
{
	// The name becomes one file name in the image folder: separators and the other characters
	// that are unsafe in file names are replaced.
	const std::string safe_name = Path::MakeSafeFileName(username, true);
	auto lock = GetLock();
	const std::string& folder = State().image_folder;
	if (safe_name.empty() || folder.empty())
		return std::string();
	return Path::Combine(folder, fmt::format("user_{}.png", safe_name));
}

void Achievements::Logout()
{
	{
		auto lock = GetLock();
		ModuleState& state = State();
		if (state.client || IsUsingRAIntegration())
		{
			if (HasActiveGame())
				ClearGameInfo();
			Console::WriteLn("Achievements: Logging out...");
			if (state.client)
				state.client->Logout();
		}
	}

	Console::WriteLn("Achievements: Clearing credentials...");
	{
		auto lock = Host::GetSettingsLock();
		if (SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer())
		{
			base->DeleteValue(LOGIN_SECTION, "Username");
			base->DeleteValue(LOGIN_SECTION, "LoginTimestamp");
		}
	}
	{
		auto lock = Host::GetSecretsSettingsLock();
		s_login_memory_token.clear();
		if (SettingsInterface* const secrets = Host::Internal::GetSecretsSettingsLayer())
		{
			secrets->DeleteValue(LOGIN_SECTION, "Token");
			Error error;
			if (!secrets->Save(&error))
				Console::Error("Achievements: Failed to save the secrets store: %s", error.GetDescription().c_str());
		}
	}
}
