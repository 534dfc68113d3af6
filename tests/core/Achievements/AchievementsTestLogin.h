// A login of our own for the tests, installed in place of the achievements module's exchange with
// the service (TestAchievements::SetLogin, TestAchievementsHost.h), and a secrets layer in memory. A
// successful login stores what the client stores (the user name and the login time in the base
// layer, a token in the secrets layer); a failed one leaves everything as it was and describes the
// refusal. Each call is recorded with the texts it received.
#pragma once

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Host.h"
#include "tests/support/TestAchievementsHost.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AchievementsTestLogin
{
	inline constexpr const char* REFUSAL = "Invalid user name or password (test service)";
	inline constexpr const char* TOKEN = "test-token-0123456789";

	struct LoginCall
	{
		std::string username;
		std::string password;
	};

	class FakeLogin
	{
	public:
		// Installs the login; it succeeds while `succeed` is set.
		explicit FakeLogin(bool succeed = true) : m_state(std::make_shared<State>())
		{
			m_state->succeed = succeed;
			std::shared_ptr<State> state = m_state;
			TestAchievements::SetLogin([state](const char* username, const char* password, Error* error) {
				bool succeed;
				{
					std::unique_lock lock(state->mutex);
					state->calls.push_back({username, password});
					succeed = state->succeed;
				}
				if (!succeed)
				{
					Error::SetString(error, REFUSAL);
					return false;
				}
				{
					auto lock = Host::GetSettingsLock();
					SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer();
					base->SetStringValue("Achievements", "Username", username);
					base->SetStringValue("Achievements", "LoginTimestamp", std::to_string(std::time(nullptr)).c_str());
				}
				{
					auto lock = Host::GetSecretsSettingsLock();
					if (SettingsInterface* const secrets = Host::Internal::GetSecretsSettingsLayer())
					{
						secrets->SetStringValue("Achievements", "Token", TOKEN);
						secrets->Save();
					}
				}
				return true;
			});
		}
		~FakeLogin() { TestAchievements::SetLogin(nullptr); }
		FakeLogin(const FakeLogin&) = delete;
		FakeLogin& operator=(const FakeLogin&) = delete;

		void SetSucceed(bool succeed)
		{
			std::unique_lock lock(m_state->mutex);
			m_state->succeed = succeed;
		}

		std::vector<LoginCall> Calls() const
		{
			std::unique_lock lock(m_state->mutex);
			return m_state->calls;
		}

	private:
		struct State
		{
			std::mutex mutex;
			bool succeed = true;
			std::vector<LoginCall> calls;
		};
		std::shared_ptr<State> m_state;
	};

	// A secrets layer in memory, installed for the object's life (the secrets lock, then the settings
	// lock, as the host wants them).
	class MemorySecrets
	{
	public:
		MemorySecrets()
		{
			auto secrets_lock = Host::GetSecretsSettingsLock();
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(&m_store);
		}
		~MemorySecrets()
		{
			auto secrets_lock = Host::GetSecretsSettingsLock();
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(nullptr);
		}
		MemorySecrets(const MemorySecrets&) = delete;
		MemorySecrets& operator=(const MemorySecrets&) = delete;

		MemorySettingsInterface& Store() { return m_store; }

		bool HasToken()
		{
			auto lock = Host::GetSecretsSettingsLock();
			return m_store.ContainsValue("Achievements", "Token");
		}

		void SetToken(const char* token)
		{
			auto lock = Host::GetSecretsSettingsLock();
			m_store.SetStringValue("Achievements", "Token", token);
		}

	private:
		MemorySettingsInterface m_store;
	};
} // namespace AchievementsTestLogin
