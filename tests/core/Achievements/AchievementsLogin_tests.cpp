// Login and logout against the fake service on 127.0.0.1: the stored login at start-up (and the
// move of a base-layer token into the secrets layer), the password login and what it stores, the
// token kept in memory without a secrets layer, the logout, and the avatar's file name.

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/Achievements/FakeAchievementsService.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Achievements/AchievementsInternal.h"
#include "core/Host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace AchievementsLoginTest
{
	constexpr const char* LOGIN_USER = "alice";
	constexpr const char* LOGIN_PASSWORD = "hunter2-Secret!";
	constexpr const char* LOGIN_TOKEN = "tok7f3a9c0d1e2b";

	std::string ReadWholeFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// The module's client and downloader made here against the fake service, a base layer and
	// (optionally) a secrets layer in memory, and the log captured.
	class AchievementsLogin : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
				unsetenv(name);
			ASSERT_TRUE(m_service.IsRunning());
			ASSERT_TRUE(m_dir.IsValid());

			FakeAchievementsService::Account account;
			account.password = LOGIN_PASSWORD;
			account.token = LOGIN_TOKEN;
			account.display_name = "Alice A.";
			account.score = 120;
			account.unread_messages = 3;
			m_service.AddUser(LOGIN_USER, account);
			AchievementsClient::SetHost(m_service.Host());

			InstallBase(&m_base);
			m_log.emplace(m_dir, Console::LogLevel::Verbose);
		}

		void TearDown() override
		{
			DestroyModuleClient();
			Achievements::Internal::SetUsingRAIntegration(false);
			Achievements::Internal::SetGame({});
			Achievements::State().image_folder.clear();
			AchievementsClient::SetHost({});
			RemoveSecrets();
			InstallBase(nullptr);
			m_log.reset();
		}

		static void InstallBase(SettingsInterface* base)
		{
			auto lock = Host::GetSettingsLock();
			static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
				->SetLayer(LayeredSettingsInterface::LayerBase, base);
		}

		void InstallSecrets(SettingsInterface* secrets)
		{
			auto secrets_lock = Host::GetSecretsSettingsLock();
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(secrets);
		}

		void RemoveSecrets() { InstallSecrets(nullptr); }

		void CreateModuleClient()
		{
			auto lock = Achievements::GetLock();
			Achievements::ModuleState& state = Achievements::State();
			state.downloader = HTTPDownloader::Create(Host::GetHTTPUserAgent());
			ASSERT_TRUE(state.downloader);
			state.client = AchievementsClient::Create(state.downloader.get(),
				[](uint32_t, uint8_t*, uint32_t) -> uint32_t { return 0; });
			ASSERT_TRUE(state.client);
		}

		void DestroyModuleClient()
		{
			auto lock = Achievements::GetLock();
			Achievements::ModuleState& state = Achievements::State();
			if (state.downloader)
				state.downloader->WaitForAllRequests();
			state.login_request = 0;
			state.client.reset();
			state.downloader.reset();
		}

		void WaitForRequests()
		{
			auto lock = Achievements::GetLock();
			if (Achievements::State().downloader)
				Achievements::State().downloader->WaitForAllRequests();
		}

		static const AchievementsClient::User* ModuleUser()
		{
			const AchievementsClient* client = Achievements::State().client.get();
			return client ? client->GetUserInfo() : nullptr;
		}

		static std::optional<std::string> Value(SettingsInterface& si, const char* key)
		{
			std::string value;
			if (!si.GetStringValue("Achievements", key, &value))
				return std::nullopt;
			return value;
		}

		std::optional<std::string> Base(const char* key)
		{
			auto lock = Host::GetSettingsLock();
			return Value(m_base, key);
		}

		void SetBase(const char* key, const char* value)
		{
			auto lock = Host::GetSettingsLock();
			m_base.SetStringValue("Achievements", key, value);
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

		FakeAchievementsService m_service;
		TestTempDir m_dir{"achievements_login"};
		MemorySettingsInterface m_base;
		MemorySettingsInterface m_secrets;
		std::optional<TestLogCapture> m_log;
	};

	TEST_F(AchievementsLogin, PasswordLoginStoresNameTimeAndTokenButNeverThePassword)
	{
		MemorySettingsInterface& secrets = m_secrets;
		InstallSecrets(&secrets);
		CreateModuleClient();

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
		{
			auto lock = Host::GetSettingsLock();
			EXPECT_EQ(AllValues(m_base).find(LOGIN_PASSWORD), std::string::npos);
		}
		// The service got the password by form, the logs got neither it nor the token.
		ASSERT_EQ(m_service.Count("login"), 1u);
		EXPECT_EQ(m_service.Requests("login")[0].Field("p"), LOGIN_PASSWORD);
		const std::string log = m_log->Text();
		EXPECT_EQ(log.find(LOGIN_PASSWORD), std::string::npos) << log;
		EXPECT_EQ(log.find(LOGIN_TOKEN), std::string::npos) << log;
	}

	TEST_F(AchievementsLogin, FailedPasswordLoginDescribesTheAnswerAndStoresNothing)
	{
		MemorySettingsInterface& secrets = m_secrets;
		InstallSecrets(&secrets);
		CreateModuleClient();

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
		CreateModuleClient();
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
		MemorySettingsInterface& secrets = m_secrets;
		InstallSecrets(&secrets);
		SetBase("Username", LOGIN_USER);
		{
			auto lock = Host::GetSecretsSettingsLock();
			secrets.SetStringValue("Achievements", "Token", LOGIN_TOKEN);
		}
		CreateModuleClient();

		Achievements::BeginStoredLogin();
		EXPECT_NE(Achievements::State().login_request, 0u);
		WaitForRequests();

		EXPECT_EQ(Achievements::State().login_request, 0u);
		ASSERT_NE(ModuleUser(), nullptr);
		EXPECT_EQ(ModuleUser()->username, LOGIN_USER);
		ASSERT_EQ(m_service.Count("login"), 1u);
		const FakeAchievementsService::Received request = m_service.Requests("login")[0];
		EXPECT_EQ(request.Field("t"), LOGIN_TOKEN);
		EXPECT_EQ(request.Field("p"), "");
		EXPECT_TRUE(m_log->Contains("Achievements: Attempting login with user 'alice'..."));
		EXPECT_FALSE(m_log->Contains(LOGIN_TOKEN));
		// Nothing was stored again, and the secrets stay where they were.
		EXPECT_FALSE(Base("Token").has_value());
		EXPECT_FALSE(Base("LoginTimestamp").has_value());
	}

	TEST_F(AchievementsLogin, NoAutomaticLoginWithoutBothNameAndToken)
	{
		MemorySettingsInterface& secrets = m_secrets;
		InstallSecrets(&secrets);
		CreateModuleClient();

		// Only a name; then only a token.
		SetBase("Username", LOGIN_USER);
		Achievements::BeginStoredLogin();
		EXPECT_EQ(Achievements::State().login_request, 0u);

		{
			auto lock = Host::GetSettingsLock();
			m_base.DeleteValue("Achievements", "Username");
		}
		{
			auto lock = Host::GetSecretsSettingsLock();
			secrets.SetStringValue("Achievements", "Token", LOGIN_TOKEN);
		}
		Achievements::BeginStoredLogin();
		EXPECT_EQ(Achievements::State().login_request, 0u);

		WaitForRequests();
		EXPECT_EQ(m_service.Count("login"), 0u);
		EXPECT_EQ(ModuleUser(), nullptr);
	}

	TEST_F(AchievementsLogin, BaseLayerTokenMovesToTheSecretsFileAndBothAreSaved)
	{
		// Both layers as files, so that "saved" can be seen on disk.
		const std::string base_path = m_dir.File("settings.ini");
		const std::string secrets_path = m_dir.File("secrets.ini");
		INISettingsInterface base(base_path);
		INISettingsInterface secrets(secrets_path);
		secrets.SetOwnerOnly(true);
		base.SetStringValue("Achievements", "Username", LOGIN_USER);
		base.SetStringValue("Achievements", "Token", LOGIN_TOKEN);
		base.SetStringValue("Other", "Kept", "yes");
		ASSERT_TRUE(base.Save());
		InstallBase(&base);
		InstallSecrets(&secrets);
		CreateModuleClient();

		Achievements::BeginStoredLogin();
		WaitForRequests();

		{
			auto lock = Host::GetSettingsLock();
			EXPECT_FALSE(base.ContainsValue("Achievements", "Token"));
			EXPECT_FALSE(base.IsModified());
		}
		const std::string base_text = ReadWholeFile(base_path);
		EXPECT_EQ(base_text.find(LOGIN_TOKEN), std::string::npos) << base_text;
		EXPECT_NE(base_text.find("Kept"), std::string::npos) << base_text;
		EXPECT_NE(ReadWholeFile(secrets_path).find(LOGIN_TOKEN), std::string::npos);
		EXPECT_FALSE(secrets.IsModified());

		// The moved token is the one the login used.
		ASSERT_NE(ModuleUser(), nullptr);
		EXPECT_EQ(m_service.Requests("login").at(0).Field("t"), LOGIN_TOKEN);

		RemoveSecrets();
		InstallBase(&m_base);
	}

	TEST_F(AchievementsLogin, WithoutASecretsLayerTheTokenStaysInMemory)
	{
		CreateModuleClient();
		Error error;
		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, &error)) << error.GetDescription();
		EXPECT_TRUE(m_log->Contains("kept in memory until the program ends"));
		EXPECT_FALSE(Base("Token").has_value());
		{
			auto lock = Host::GetSettingsLock();
			EXPECT_EQ(AllValues(m_base).find(LOGIN_TOKEN), std::string::npos);
		}

		// A client started again later in the run logs in with the token kept in memory.
		DestroyModuleClient();
		CreateModuleClient();
		Achievements::BeginStoredLogin();
		WaitForRequests();
		ASSERT_NE(ModuleUser(), nullptr);
		EXPECT_EQ(m_service.Requests("login").back().Field("t"), LOGIN_TOKEN);

		// A base-layer token is moved out of the base layer even so.
		DestroyModuleClient();
		SetBase("Token", "old-base-token");
		CreateModuleClient();
		Achievements::BeginStoredLogin();
		WaitForRequests();
		EXPECT_FALSE(Base("Token").has_value());
		EXPECT_EQ(m_service.Requests("login").back().Field("t"), "old-base-token");

		// The logout forgets it.
		Achievements::Logout();
		DestroyModuleClient();
		CreateModuleClient();
		SetBase("Username", LOGIN_USER);
		const size_t logins = m_service.Count("login");
		Achievements::BeginStoredLogin();
		WaitForRequests();
		EXPECT_EQ(m_service.Count("login"), logins);
		EXPECT_FALSE(m_log->Contains(LOGIN_TOKEN));
	}

	TEST_F(AchievementsLogin, LogoutForgetsTheUserAndTheCredentials)
	{
		MemorySettingsInterface& secrets = m_secrets;
		InstallSecrets(&secrets);
		CreateModuleClient();
		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, nullptr));
		ASSERT_NE(ModuleUser(), nullptr);

		Achievements::Logout();

		EXPECT_EQ(ModuleUser(), nullptr);
		EXPECT_EQ(Achievements::GetLoggedInUserName(), nullptr);
		EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), "");
		EXPECT_FALSE(Base("Username").has_value());
		EXPECT_FALSE(Base("LoginTimestamp").has_value());
		auto lock = Host::GetSecretsSettingsLock();
		EXPECT_FALSE(secrets.ContainsValue("Achievements", "Token"));
		EXPECT_TRUE(m_log->Contains("Achievements: Logging out..."));
		EXPECT_TRUE(m_log->Contains("Achievements: Clearing credentials..."));
	}

	TEST_F(AchievementsLogin, LogoutInExternalLibraryModeStillClearsTheCredentials)
	{
		MemorySettingsInterface& secrets = m_secrets;
		InstallSecrets(&secrets);
		Achievements::Internal::SetUsingRAIntegration(true);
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
		const std::string folder = m_dir.File("achievement_images");
		{
			auto lock = Achievements::GetLock();
			Achievements::State().image_folder = folder;
		}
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
		MemorySettingsInterface& secrets = m_secrets;
		InstallSecrets(&secrets);
		const std::string folder = m_dir.File("achievement_images");
		ASSERT_TRUE(FileSystem::CreateDirectoryPath(folder.c_str(), false));
		{
			auto lock = Achievements::GetLock();
			Achievements::State().image_folder = folder;
		}
		CreateModuleClient();
		EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), "");

		ASSERT_TRUE(Achievements::Login(LOGIN_USER, LOGIN_PASSWORD, nullptr));
		EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), folder + "/user_alice.png");
	}
} // namespace AchievementsLoginTest
