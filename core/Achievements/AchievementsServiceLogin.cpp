// The password login's exchange with the service (Achievements::Login): through the module's client,
// or a temporary one while achievements are disabled, with the achievements lock held while it waits
// for the answer; what a successful login got is stored once that lock is let go.

#include "core/Achievements/AchievementsInternal.h"

#include "common/Console.h"
#include "common/Error.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace
{
	// What a password login hands from its completion back to LoginWithService.
	struct PasswordLoginState
	{
		AchievementsClient::RequestHandle request = 0;
		bool result = false;
		std::string error;
		std::string token;
	};

	// Runs inside LoginWithService's wait for the downloader (achievements lock held).
	void ClientLoginWithPasswordCallback(
		int result, const char* message, AchievementsClient* client, PasswordLoginState* login)
	{
		login->request = 0;

		if (result != AchievementsClient::RESULT_OK)
		{
			const char* const result_text = AchievementsClient::GetResultString(result);
			const char* const text = message ? message : "Unknown";
			Console::Error("Login failed: %s: %s", result_text, text);
			login->error = fmt::format("{}: {}", result_text, text);
			return;
		}

		const AchievementsClient::User* const user = client->GetUserInfo();
		if (!user || user->token.empty())
		{
			Console::Error("rc_client_get_user_info() returned NULL");
			login->error = "rc_client_get_user_info() returned NULL";
			return;
		}

		login->result = true;
		login->token = user->token;
		Achievements::ShowLoginSuccess(client);
	}
} // namespace

bool Achievements::LoginWithService(const char* username, const char* password, Error* error)
{
	auto login = std::make_shared<PasswordLoginState>();
	const std::string host = ReadCustomHost();
	{
		auto lock = GetLock();
		ModuleState& state = State();

		// Without a client of the module's own (achievements disabled) a temporary one does the
		// exchange and goes away again.
		std::unique_ptr<AchievementsClient> temporary_client;
		std::unique_ptr<HTTPDownloader> temporary_downloader;
		AchievementsClient* client = state.client.get();
		HTTPDownloader* downloader = state.downloader.get();
		if (!client || !downloader)
		{
			if (!CreateClient(host, &temporary_client, &temporary_downloader))
			{
				Error::SetString(error, "Failed to create client.");
				return false;
			}
			client = temporary_client.get();
			downloader = temporary_downloader.get();
		}

		login->request = client->BeginLoginWithPassword(username ? username : "", password ? password : "",
			[login, client](int result, const char* message) {
				ClientLoginWithPasswordCallback(result, message, client, login.get());
			});
		// The client gave up a token login still pending for this one.
		if (!temporary_client)
			state.login_request = 0;
		if (login->request == 0)
		{
			login->result = false;
			login->error = "Failed to create login request.";
		}
		else
		{
			// The completion runs inside this wait.
			downloader->WaitForAllRequests();
			if (login->request != 0)
			{
				// No answer arrived after all: nothing may complete the login once it has returned.
				client->Abort(login->request);
				login->request = 0;
				login->result = false;
				if (login->error.empty())
					login->error = "The login request did not complete.";
			}
		}

		if (login->result && !temporary_client && VMHooks::HasValidVM())
			BeginLoadGame();

		if (temporary_client)
		{
			temporary_downloader->WaitForAllRequests();
			temporary_client.reset();
			temporary_downloader.reset();
		}
	}

	if (!login->result)
	{
		Error::SetString(error, login->error);
		return false;
	}

	StorePasswordLoginCredentials(username, login->token, std::time(nullptr));
	return true;
}
