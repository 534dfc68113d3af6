// The runner's secrets file: mode 0600 from its creation on and after every rewrite, an existing
// file that cannot be read left alone, and a password login against the fake service on 127.0.0.1
// that leaves the token in that file only - not in the settings, not in the log.

#include "runner/RunnerSecrets.h"

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/Achievements/FakeAchievementsService.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Achievements/Client/AchievementsClient.h"
#include "core/Host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace
{
	constexpr const char* SECRETS_TEST_USER = "alice";
	constexpr const char* SECRETS_TEST_PASSWORD = "hunter2-Secret!";
	constexpr const char* SECRETS_TEST_TOKEN = "tok7f3a9c0d1e2b";

	std::string ReadSecretsTestFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	unsigned SecretsTestFileMode(const std::string& path)
	{
		struct stat st;
		return (stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 07777u;
	}

	std::optional<std::string> SecretsLayerToken()
	{
		auto lock = Host::GetSecretsSettingsLock();
		SettingsInterface* const secrets = Host::Internal::GetSecretsSettingsLayer();
		std::string value;
		if (!secrets || !secrets->GetStringValue("Achievements", "Token", &value))
			return std::nullopt;
		return value;
	}

	class RunnerSecrets : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			m_settings_folder = m_dir.File("inis");
			ASSERT_TRUE(FileSystem::CreateDirectoryPath(m_settings_folder.c_str(), false));
			m_path = Runner::GetSecretsFilePath(m_settings_folder);
			SetBase(&m_base);
		}

		void TearDown() override
		{
			Runner::RemoveSecretsLayer();
			SetBase(nullptr);
		}

		static void SetBase(SettingsInterface* base)
		{
			auto lock = Host::GetSettingsLock();
			static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
				->SetLayer(LayeredSettingsInterface::LayerBase, base);
		}

		static void SaveSecret(const char* key, const char* value)
		{
			auto lock = Host::GetSecretsSettingsLock();
			SettingsInterface* const secrets = Host::Internal::GetSecretsSettingsLayer();
			ASSERT_NE(secrets, nullptr);
			secrets->SetStringValue("Achievements", key, value);
			ASSERT_TRUE(secrets->Save());
		}

		TestTempDir m_dir{"runner_secrets"};
		std::string m_settings_folder;
		std::string m_path;
		MemorySettingsInterface m_base;
	};

	TEST_F(RunnerSecrets, FileIsTheUsersAloneFromCreationOnAndAfterRewrites)
	{
		Error error;
		ASSERT_TRUE(Runner::InstallSecretsLayer(m_settings_folder, &error)) << error.GetDescription();
		EXPECT_EQ(m_path, m_settings_folder + "/secrets.ini");
		// Nothing is written before there is something to keep.
		EXPECT_FALSE(FileSystem::FileExists(m_path.c_str()));

		SaveSecret("Token", "first");
		EXPECT_EQ(SecretsTestFileMode(m_path), 0600u);

		// A file whose mode was widened is private again after the next rewrite.
		ASSERT_EQ(chmod(m_path.c_str(), 0644), 0);
		SaveSecret("Token", "second");
		EXPECT_EQ(SecretsTestFileMode(m_path), 0600u);
		EXPECT_NE(ReadSecretsTestFile(m_path).find("second"), std::string::npos);

		// Installed again (the next run), it reads what was kept.
		Runner::RemoveSecretsLayer();
		EXPECT_EQ(SecretsLayerToken(), std::nullopt);
		ASSERT_TRUE(Runner::InstallSecretsLayer(m_settings_folder, &error)) << error.GetDescription();
		EXPECT_EQ(SecretsLayerToken(), "second");

		// Only the secrets file is left in the folder: no temporary file stays behind.
		size_t files = 0;
		for (const auto& entry : std::filesystem::directory_iterator(m_settings_folder))
		{
			EXPECT_EQ(entry.path().filename(), "secrets.ini");
			files++;
		}
		EXPECT_EQ(files, 1u);
	}

	TEST_F(RunnerSecrets, UnreadableFileIsLeftAloneAndNoLayerInstalled)
	{
		ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
		Error error;
		EXPECT_FALSE(Runner::InstallSecretsLayer(m_settings_folder, &error));
		EXPECT_FALSE(error.GetDescription().empty());
		{
			auto lock = Host::GetSecretsSettingsLock();
			EXPECT_EQ(Host::Internal::GetSecretsSettingsLayer(), nullptr);
		}
		struct stat st;
		ASSERT_EQ(lstat(m_path.c_str(), &st), 0);
		EXPECT_TRUE(S_ISFIFO(st.st_mode));
	}

	TEST_F(RunnerSecrets, PasswordLoginKeepsTheTokenInTheSecretsFileOnly)
	{
		for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
			unsetenv(name);
		FakeAchievementsService service;
		ASSERT_TRUE(service.IsRunning());
		FakeAchievementsService::Account account;
		account.password = SECRETS_TEST_PASSWORD;
		account.token = SECRETS_TEST_TOKEN;
		service.AddUser(SECRETS_TEST_USER, account);
		// Achievements are off: the login goes through a temporary client, pointed at the fake.
		m_base.SetStringValue("Achievements", "Host", service.Host().c_str());

		// A settings file beside the secrets, as a host with one keeps it.
		const std::string settings_path = m_settings_folder + "/settings.ini";
		{
			std::ofstream(settings_path) << "[Achievements]\nEnabled = true\n";
		}

		Error error;
		ASSERT_TRUE(Runner::InstallSecretsLayer(m_settings_folder, &error)) << error.GetDescription();
		ASSERT_FALSE(Achievements::IsActive());

		std::optional<TestLogCapture> log;
		log.emplace(m_dir, Console::LogLevel::Debug);
		const bool logged_in = Achievements::Login(SECRETS_TEST_USER, SECRETS_TEST_PASSWORD, &error);
		const std::string log_text = log->Text();
		log.reset();
		AchievementsClient::SetHost({});
		ASSERT_TRUE(logged_in) << error.GetDescription();

		EXPECT_EQ(SecretsTestFileMode(m_path), 0600u);
		const std::string secrets_text = ReadSecretsTestFile(m_path);
		EXPECT_NE(secrets_text.find(SECRETS_TEST_TOKEN), std::string::npos) << secrets_text;
		EXPECT_EQ(secrets_text.find(SECRETS_TEST_PASSWORD), std::string::npos) << secrets_text;

		// Neither the password nor the token anywhere else: the settings file, the base layer, the log.
		for (const char* secret : {SECRETS_TEST_PASSWORD, SECRETS_TEST_TOKEN})
		{
			SCOPED_TRACE(secret);
			EXPECT_EQ(ReadSecretsTestFile(settings_path).find(secret), std::string::npos);
			EXPECT_EQ(log_text.find(secret), std::string::npos) << log_text;
			auto lock = Host::GetSettingsLock();
			for (const auto& [key, value] : m_base.GetKeyValueList("Achievements"))
				EXPECT_EQ(value.find(secret), std::string::npos) << key;
		}
		{
			auto lock = Host::GetSettingsLock();
			std::string username;
			EXPECT_TRUE(m_base.GetStringValue("Achievements", "Username", &username));
			EXPECT_EQ(username, SECRETS_TEST_USER);
			EXPECT_FALSE(m_base.ContainsValue("Achievements", "Token"));
		}
	}
} // namespace
