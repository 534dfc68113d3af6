// Login and logout against the fake service on 127.0.0.1: the stored login at start-up (and the
// move of a base-layer token into the secrets layer), the password login and what it stores, the
// token kept in memory without a secrets layer, the logout, and the avatar's file name.

#include "tests/core/Achievements/AchievementsTestSupport.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Achievements/AchievementsInternal.h"
#include "core/Host.h"
#include "tests/support/AchievementsTestSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace AchievementsLoginTest
{
	using AchievementsTestSupport::FakeVM;

	constexpr const char* LOGIN_USER = AchievementsTestSupport::USER;
	constexpr const char* LOGIN_PASSWORD = AchievementsTestSupport::PASSWORD;
	constexpr const char* LOGIN_TOKEN = AchievementsTestSupport::TOKEN;

	std::string ReadWholeFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// The shared fixture: the fake service, a base layer pointing the client at it, a secrets layer
	// in memory, the GS tasks collected and the log captured.
	class AchievementsLogin : public AchievementsTestSupport::AchievementsModuleTest
	{
	protected:
		void SetUp() override
		{
			AchievementsModuleTest::SetUp();
			m_log = &Log();
		}

		void TearDown() override
		{
			if (Achievements::IsActive() && !Achievements::IsUsingRAIntegration())
				ShutdownModule();
			InstallSecrets(&m_secrets.Store());
			AchievementsModuleTest::TearDown();
		}

		static void InstallBase(SettingsInterface* base)
		{
			auto lock = Host::GetSettingsLock();
			static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
				->SetLayer(LayeredSettingsInterface::LayerBase, base);
		}

		static void InstallSecrets(SettingsInterface* secrets)
		{
			auto secrets_lock = Host::GetSecretsSettingsLock();
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(secrets);
		}

		void StartModule() { ASSERT_TRUE(InitializeModule()); }

		static const AchievementsClient::User* ModuleUser()
		{
			auto lock = Achievements::GetLock();
			const AchievementsClient* client = Achievements::State().client.get();
			return client ? client->GetUserInfo() : nullptr;
		}

		static Achievements::ModuleState& ModuleState() { return Achievements::State(); }

		static std::optional<std::string> Value(SettingsInterface& si, const char* key)
		{
			std::string value;
			if (!si.GetStringValue("Achievements", key, &value))
				return std::nullopt;
			return value;
		}

		static std::optional<std::string> Base(const char* key)
		{
			auto lock = Host::GetSettingsLock();
			return Value(*Host::Internal::GetBaseSettingsLayer(), key);
		}

		static void SetBase(const char* key, const char* value)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::GetBaseSettingsLayer()->SetStringValue("Achievements", key, value);
		}

		static void DeleteBase(const char* key)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::GetBaseSettingsLayer()->DeleteValue("Achievements", key);
		}

		// Every value of the layer, section by section, for scans.
		static std::string AllValues(SettingsInterface& si)
		{
			std::string all;
			for (const char* section : {"Achievements", "Other"})
			{
				for (const auto& [key, value] : si.GetKeyValueList(section))
					all += key + "=" + value + "\n";
			}
			return all;
		}

		static std::string AllBaseValues()
		{
			auto lock = Host::GetSettingsLock();
			return AllValues(*Host::Internal::GetBaseSettingsLayer());
		}

		static size_t Occurrences(const std::string& text, const std::string& what)
		{
			size_t count = 0;
			for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
				count++;
			return count;
		}

		TestLogCapture* m_log = nullptr;
	};

	TEST_F(AchievementsLogin, PasswordLoginStoresNameTimeAndTokenButNeverThePassword)
	{
		MemorySettingsInterface& secrets = m_secrets.Store();
		StartModule();

		const std::time_t before = std::time(nullptr);
		Error error;
		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, &error)) << error.GetDescription();
		const std::time_t after = std::time(nullptr);

		ASSERT_NE(ModuleUser(), nullptr);
		ASSERT_NE(Achievements::GetLoggedInUserName(), nullptr);
		EXPECT_STREQ(Achievements::GetLoggedInUserName(), LOGIN_USER);
		EXPECT_EQ(Base("Username"), LOGIN_USER);
		const long long stamp = std::stoll(Base("LoginTimestamp").value_or("0"));
		EXPECT_GE(stamp, static_cast<long long>(before));
		EXPECT_LE(stamp, static_cast<long long>(after));
		EXPECT_FALSE(Base("Token").has_value());
		{
			auto lock = Host::GetSecretsSettingsLock();
			EXPECT_EQ(Value(secrets, "Token"), LOGIN_TOKEN);
			EXPECT_EQ(AllValues(secrets).find(LOGIN_PASSWORD), std::string::npos);
		}
		EXPECT_EQ(AllBaseValues().find(LOGIN_PASSWORD), std::string::npos);
		// The service got the password by form, the logs got neither it nor the token.
		ASSERT_EQ(m_service.Count("login"), 1u);
		EXPECT_EQ(m_service.Requests("login")[0].Field("p"), LOGIN_PASSWORD);
		const std::string log = m_log->Text();
		EXPECT_EQ(log.find(LOGIN_PASSWORD), std::string::npos) << log;
		EXPECT_EQ(log.find(LOGIN_TOKEN), std::string::npos) << log;
	}

	TEST_F(AchievementsLogin, PasswordLoginDoesNotWaitForTheSettingsLockWhileHoldingItsOwn)
	{
		// The settings pages take the achievements lock while they hold the settings lock. A login
		// that stored its credentials before letting the achievements lock go would hang here.
		StartModule();
		m_service.SetDelay("login", std::chrono::milliseconds(300));

		bool logged_in = false;
		std::thread login([&logged_in]() { logged_in = Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, nullptr); });
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (m_service.Count("login") == 0 && std::chrono::steady_clock::now() < give_up)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		{
			auto settings_lock = Host::GetSettingsLock();
			// Held by the login until the service has answered.
			auto lock = Achievements::GetLock();
			EXPECT_NE(ModuleUser(), nullptr);
		}
		login.join();

		EXPECT_TRUE(logged_in);
		EXPECT_EQ(Base("Username"), LOGIN_USER);
	}

	TEST_F(AchievementsLogin, FailedPasswordLoginDescribesTheAnswerAndStoresNothing)
	{
		MemorySettingsInterface& secrets = m_secrets.Store();
		StartModule();

		struct Case
		{
			const char* what;
			const char* password;
			int fail_status; // -1: none
			const char* expected_error;
		};
		const Case cases[] = {
			{"wrong password", "not-the-password", -1,
				"Invalid User/Password combination. Please try again"},
			{"connection closed without an answer", LOGIN_PASSWORD, 0, "The request failed."},
			{"server error", LOGIN_PASSWORD, 500, "Unexpected answer from the service"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			if (c.fail_status >= 0)
				m_service.FailNext("login", c.fail_status, "");
			Error error;
			EXPECT_FALSE(Achievements::Login(LOGIN_USER, c.password, &error));
			EXPECT_NE(error.GetDescription().find(c.expected_error), std::string::npos) << error.GetDescription();
			EXPECT_EQ(ModuleUser(), nullptr);
			EXPECT_FALSE(Base("Username").has_value());
			EXPECT_FALSE(Base("LoginTimestamp").has_value());
			auto lock = Host::GetSecretsSettingsLock();
			EXPECT_FALSE(Value(secrets, "Token").has_value());
		}
		EXPECT_TRUE(m_log->Contains("Login failed: "));
		EXPECT_FALSE(m_log->Contains("not-the-password"));
	}

	TEST_F(AchievementsLogin, EmptyNameOrPasswordMakesNoRequest)
	{
		StartModule();
		Error error;
		EXPECT_FALSE(Achievements::Login("", LOGIN_PASSWORD, &error));
		EXPECT_EQ(error.GetDescription(), "Failed to create login request.");
		EXPECT_FALSE(Achievements::Login(LOGIN_USER, "", nullptr));
		EXPECT_FALSE(Achievements::Login(nullptr, nullptr, nullptr));
		EXPECT_EQ(m_service.Count("login"), 0u);
		EXPECT_FALSE(Base("Username").has_value());
	}

	TEST_F(AchievementsLogin, StoredTokenLogsInAtStartUp)
	{
		struct Case
		{
			const char* token;
			bool logged_in;
		};
		for (const Case c : {Case{LOGIN_TOKEN, true}, Case{"expired-token", false}})
		{
			SCOPED_TRACE(c.token);
			StoreCredentials(LOGIN_USER, c.token);
			const size_t logins = m_service.Count("login");
			StartModule();
			EXPECT_NE(ModuleState().login_request, 0u);
			WaitForRequests();

			EXPECT_EQ(ModuleState().login_request, 0u);
			EXPECT_EQ(ModuleUser() != nullptr, c.logged_in);
			ASSERT_EQ(m_service.Count("login"), logins + 1);
			const FakeAchievementsService::Received request = m_service.Requests("login").back();
			EXPECT_EQ(request.Field("u"), LOGIN_USER);
			EXPECT_EQ(request.Field("t"), c.token);
			EXPECT_EQ(request.Field("p"), "");
			ASSERT_TRUE(ShutdownModule());
		}

		const std::string log = m_log->Text();
		EXPECT_EQ(Occurrences(log, "Achievements: Attempting login with user 'alice'..."), 2u) << log;
		// The refused token: one error report (a log line, and the same text on screen) with the
		// service's text.
		EXPECT_EQ(Occurrences(log, "\nAchievements error: Login failed: "), 1u) << log;
		EXPECT_EQ(Occurrences(log, "\nAchievements error: Login failed: Invalid User/Token combination.\n"), 1u) << log;
		EXPECT_EQ(log.find(LOGIN_TOKEN), std::string::npos) << log;
		// Nothing was stored again.
		EXPECT_FALSE(Base("Token").has_value());
		EXPECT_FALSE(Base("LoginTimestamp").has_value());
	}

	TEST_F(AchievementsLogin, NoAutomaticLoginWithoutBothNameAndToken)
	{
		MemorySettingsInterface& secrets = m_secrets.Store();

		// Only a name; then only a token.
		SetBase("Username", LOGIN_USER);
		StartModule();
		EXPECT_EQ(ModuleState().login_request, 0u);
		ASSERT_TRUE(ShutdownModule());

		DeleteBase("Username");
		{
			auto lock = Host::GetSecretsSettingsLock();
			secrets.SetStringValue("Achievements", "Token", LOGIN_TOKEN);
		}
		StartModule();
		EXPECT_EQ(ModuleState().login_request, 0u);

		WaitForRequests();
		EXPECT_EQ(m_service.Count("login"), 0u);
		EXPECT_EQ(ModuleUser(), nullptr);
		EXPECT_FALSE(m_log->Contains("Attempting login"));
	}

	TEST_F(AchievementsLogin, BaseLayerTokenMovesToTheSecretsFileAndBothAreSaved)
	{
		// Both layers as files, so that "saved" can be seen on disk.
		const std::string base_path = m_dir.File("settings.ini");
		const std::string secrets_path = m_dir.File("secrets.ini");
		INISettingsInterface base(base_path);
		INISettingsInterface secrets(secrets_path);
		secrets.SetOwnerOnly(true);
		base.SetStringValue("Achievements", "Host", m_service.Host().c_str());
		base.SetStringValue("Achievements", "Username", LOGIN_USER);
		base.SetStringValue("Achievements", "Token", LOGIN_TOKEN);
		base.SetStringValue("Other", "Kept", "yes");
		ASSERT_TRUE(base.Save());
		SettingsInterface* const fixture_base = Host::Internal::GetBaseSettingsLayer();
		InstallBase(&base);
		InstallSecrets(&secrets);

		StartModule();
		WaitForRequests();

		{
			auto lock = Host::GetSettingsLock();
			EXPECT_FALSE(base.ContainsValue("Achievements", "Token"));
		}
		const std::string base_text = ReadWholeFile(base_path);
		EXPECT_EQ(base_text.find(LOGIN_TOKEN), std::string::npos) << base_text;
		EXPECT_NE(base_text.find("Kept"), std::string::npos) << base_text;
		EXPECT_NE(ReadWholeFile(secrets_path).find(LOGIN_TOKEN), std::string::npos);

		// The moved token is the one the login used.
		EXPECT_NE(ModuleUser(), nullptr);
		EXPECT_EQ(m_service.Requests("login").at(0).Field("t"), LOGIN_TOKEN);

		ASSERT_TRUE(ShutdownModule());

		// A secrets file that cannot be written: the token is not taken out of the settings.
		INISettingsInterface unwritable(m_dir.File("gone/secrets.ini"));
		InstallSecrets(&unwritable);
		base.SetStringValue("Achievements", "Token", LOGIN_TOKEN);
		ASSERT_TRUE(base.Save());
		StartModule();
		WaitForRequests();
		EXPECT_NE(ReadWholeFile(base_path).find(LOGIN_TOKEN), std::string::npos);
		EXPECT_TRUE(m_log->Contains("The login token stays in the settings"));
		// The login still goes ahead with it.
		EXPECT_NE(ModuleUser(), nullptr);
		ASSERT_TRUE(ShutdownModule());

		InstallSecrets(&m_secrets.Store());
		InstallBase(fixture_base);
	}

	TEST_F(AchievementsLogin, WithoutASecretsLayerTheTokenStaysInMemory)
	{
		InstallSecrets(nullptr);
		StartModule();
		Error error;
		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, &error)) << error.GetDescription();
		EXPECT_TRUE(m_log->Contains("kept in memory until the program ends"));
		EXPECT_FALSE(Base("Token").has_value());
		EXPECT_EQ(AllBaseValues().find(LOGIN_TOKEN), std::string::npos);

		// A client started again later in the run logs in with the token kept in memory.
		ASSERT_TRUE(ShutdownModule());
		StartModule();
		WaitForRequests();
		EXPECT_NE(ModuleUser(), nullptr);
		EXPECT_EQ(m_service.Requests("login").back().Field("t"), LOGIN_TOKEN);

		// A base-layer token is moved out of the base layer even so.
		ASSERT_TRUE(ShutdownModule());
		SetBase("Token", "old-base-token");
		StartModule();
		WaitForRequests();
		EXPECT_FALSE(Base("Token").has_value());
		EXPECT_EQ(m_service.Requests("login").back().Field("t"), "old-base-token");

		// The logout forgets it: the next start has no token to log in with.
		Achievements::Logout();
		ASSERT_TRUE(ShutdownModule());
		SetBase("Username", LOGIN_USER);
		const size_t logins = m_service.Count("login");
		StartModule();
		WaitForRequests();
		EXPECT_EQ(m_service.Count("login"), logins);
		EXPECT_FALSE(m_log->Contains(LOGIN_TOKEN));
	}

	TEST_F(AchievementsLogin, LoginWithoutAClientUsesATemporaryOne)
	{
		// Achievements are off: no client, but a running game the service knows.
		const std::string path = AddGameExecutable("game.elf", 1);
		FakeVM::Booted(path, 0x100);
		ASSERT_FALSE(Achievements::IsActive());

		Error error;
		EXPECT_FALSE(Achievements::Login(LOGIN_USER, "not-the-password", &error));
		EXPECT_NE(error.GetDescription().find("Invalid User/Password combination"), std::string::npos)
			<< error.GetDescription();
		EXPECT_FALSE(Base("Username").has_value());

		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, &error)) << error.GetDescription();
		EXPECT_EQ(Base("Username"), LOGIN_USER);
		EXPECT_TRUE(Base("LoginTimestamp").has_value());
		EXPECT_TRUE(m_secrets.HasToken());
		// The temporary client is gone again; it showed nothing and loaded nothing.
		EXPECT_FALSE(Achievements::IsActive());
		EXPECT_EQ(ModuleState().downloader, nullptr);
		EXPECT_EQ(GSTaskCount(), 0u);
		EXPECT_EQ(m_service.Count("gameid"), 0u);
		EXPECT_EQ(m_service.Count("login"), 2u);
	}

	TEST_F(AchievementsLogin, PasswordLoginWithTheModulesClientShowsItAndLoadsTheGame)
	{
		const std::string path = AddGameExecutable("game.elf", 1);
		StartModule();
		FakeVM::Booted(path, 0x100);
		Achievements::GameChanged(0, 0x100);
		WaitForRequests();
		// No user yet: identified, not loaded.
		EXPECT_FALSE(Achievements::HasActiveGame());

		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, nullptr));
		EXPECT_TRUE(PumpUntil([]() { return Achievements::HasActiveGame(); }));
		EXPECT_EQ(Achievements::GetGameID(), AchievementsTestSupport::GAME_ID);
	}

	TEST_F(AchievementsLogin, LogoutUnloadsTheGameAndForgetsTheUserAndTheCredentials)
	{
		const std::string path = AddGameExecutable("game.elf", 1);
		StartModule();
		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, nullptr));
		FakeVM::Booted(path, 0x100);
		Achievements::GameChanged(0, 0x100);
		ASSERT_TRUE(PumpUntil([]() { return Achievements::HasActiveGame(); }));

		Achievements::Logout();

		EXPECT_FALSE(Achievements::HasActiveGame());
		EXPECT_EQ(Achievements::GetGameTitle(), "");
		{
			auto lock = Achievements::GetLock();
			EXPECT_EQ(ModuleState().client->GetGameInfo(), nullptr);
		}
		EXPECT_EQ(ModuleUser(), nullptr);
		EXPECT_EQ(Achievements::GetLoggedInUserName(), nullptr);
		EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), "");
		EXPECT_FALSE(Base("Username").has_value());
		EXPECT_FALSE(Base("LoginTimestamp").has_value());
		EXPECT_FALSE(m_secrets.HasToken());
		// The client stays, logged out.
		EXPECT_TRUE(Achievements::IsActive());
		const std::string log = m_log->Text();
		const size_t logging_out = log.find("Achievements: Logging out...");
		ASSERT_NE(logging_out, std::string::npos) << log;
		EXPECT_NE(log.find("Achievements: Clearing credentials...", logging_out), std::string::npos) << log;
	}

	TEST_F(AchievementsLogin, LogoutInExternalLibraryModeStillClearsTheCredentials)
	{
		MemorySettingsInterface& secrets = m_secrets.Store();
		TestAchievements::SetUsingRAIntegration(true);
		SetBase("Username", LOGIN_USER);
		SetBase("LoginTimestamp", "1767323045");
		{
			auto lock = Host::GetSecretsSettingsLock();
			secrets.SetStringValue("Achievements", "Token", LOGIN_TOKEN);
		}

		Achievements::Logout();

		EXPECT_FALSE(Base("Username").has_value());
		EXPECT_FALSE(Base("LoginTimestamp").has_value());
		auto lock = Host::GetSecretsSettingsLock();
		EXPECT_FALSE(secrets.ContainsValue("Achievements", "Token"));
	}

	TEST_F(AchievementsLogin, AvatarFileNamesStayInTheImageFolder)
	{
		StartModule();
		const std::string folder = ModuleState().image_folder;
		ASSERT_FALSE(folder.empty());
		struct Case
		{
			const char* name;
			const char* file; // empty: no path
		};
		const Case cases[] = {
			{"alice", "user_alice.png"},
			{"a/b", "user_a_b.png"},
			{"c:d", "user_c_d.png"},
			{"e\\f", "user_e_f.png"},
			{"../../etc/x", "user_.._.._etc_x.png"},
			{"..", "user_._.png"},
			{"end.", "user_end_.png"},
			{"", ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const std::string path = Achievements::GetUserBadgePath(c.name);
			if (c.file[0] == '\0')
			{
				EXPECT_EQ(path, "");
				continue;
			}
			EXPECT_EQ(path, folder + "/" + c.file);
		}
	}

	TEST_F(AchievementsLogin, LoggedInUserBadgeIsTheUsersFile)
	{
		StartModule();
		const std::string folder = ModuleState().image_folder;
		EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), "");

		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, nullptr));
		EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), folder + "/user_alice.png");
	}
} // namespace AchievementsLoginTest
