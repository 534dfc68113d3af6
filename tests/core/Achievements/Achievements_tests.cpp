// The login seam a test installs in place of the exchange with the service; the logout clears
// what a login stored; the game the client identified and its answers; and the login calls its
// exchange without the achievements lock held.

#include "tests/core/Achievements/AchievementsTestLogin.h"

#include "common/Error.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Host.h"
#include "tests/support/TestAchievementsHost.h"
#include "tests/support/AchievementsTestSeams.h"

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <optional>
#include <string>

namespace AchievementsTest
{
	using AchievementsTestLogin::FakeLogin;
	using AchievementsTestLogin::MemorySecrets;

	// The base settings layer and the two test seams are process-wide, so the fixture puts them
	// into a known state before a test and takes its own traces out after it. It brings a memory
	// layer of its own only when none is installed yet.
	class AchievementsClient : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			auto lock = Host::GetSettingsLock();
			if (!Host::Internal::GetBaseSettingsLayer())
			{
				Host::Internal::SetBaseSettingsLayer(&m_base);
				// Remembered so that TearDown detaches just a layer this fixture put in; one that
				// was there before is emptied and stays.
				m_installed = true;
			}
			Host::Internal::GetBaseSettingsLayer()->Clear();
		}

		void TearDown() override
		{
			// The game and login seams outlive a test. A login left installed could be called
			// later through references to locals that are gone, such as the captured lock_free
			// below.
			TestAchievements::SetGame({});
			TestAchievements::SetLogin(nullptr);
			auto lock = Host::GetSettingsLock();
			Host::Internal::GetBaseSettingsLayer()->Clear();
			if (m_installed)
			{
				// The layer pointer leads to m_base, which dies with the fixture, so it is taken
				// out while the settings lock is still held.
				static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
					->SetLayer(LayeredSettingsInterface::LayerBase, nullptr);
			}
		}

		// An empty optional means that the key is absent, which a test can tell from a key stored
		// with an empty value.
		static std::optional<std::string> Base(const char* key)
		{
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!Host::Internal::GetBaseSettingsLayer()->GetStringValue("Achievements", key, &value))
				return std::nullopt;
			return value;
		}

		static void SetBase(const char* key, const char* value)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::GetBaseSettingsLayer()->SetStringValue("Achievements", key, value);
		}

		MemorySettingsInterface m_base;
		bool m_installed = false;
	};

	TEST_F(AchievementsClient, InstalledLoginReceivesTheTextsAndStoresTheCredentials)
	{
		MemorySecrets secrets;
		FakeLogin login;
		// The clock is read on both sides of the login, so the stored stamp can be bounded without
		// a fake clock. Equality is allowed because a login usually ends within the same second.
		const std::time_t before = std::time(nullptr);
		Error error;
		ASSERT_TRUE(Achievements::Login("us er/?#", "p@ss word", &error)) << error.GetDescription();
		const std::time_t after = std::time(nullptr);

		ASSERT_EQ(login.Calls().size(), 1u);
		EXPECT_EQ(login.Calls()[0].username, "us er/?#");
		EXPECT_EQ(login.Calls()[0].password, "p@ss word");
		EXPECT_EQ(Base("Username"), "us er/?#");
		// A missing key parses as 0 and then fails the lower bound, where reading an empty
		// optional would not give a clear test failure.
		const long long stamp = std::stoll(Base("LoginTimestamp").value_or("0"));
		EXPECT_GE(stamp, static_cast<long long>(before));
		EXPECT_LE(stamp, static_cast<long long>(after));
		EXPECT_TRUE(secrets.HasToken());
		// The password goes nowhere but to the exchange.
		auto lock = Host::GetSettingsLock();
		for (const auto& [key, value] : Host::Internal::GetBaseSettingsLayer()->GetKeyValueList("Achievements"))
			EXPECT_EQ(value.find("p@ss word"), std::string::npos) << key;
	}

	TEST_F(AchievementsClient, RefusedLoginDescribesTheRefusal)
	{
		MemorySecrets secrets;
		FakeLogin login(false);
		Error error;
		EXPECT_FALSE(Achievements::Login("someone", "wrong", &error));
		EXPECT_EQ(error.GetDescription(), AchievementsTestLogin::REFUSAL);
		EXPECT_FALSE(Base("Username").has_value());
		EXPECT_FALSE(secrets.HasToken());
	}

	TEST_F(AchievementsClient, LoginDoesNotHoldTheAchievementsLockWhileItWaits)
	{
		// The settings pages take the achievements lock under the settings lock: a login that held the
		// achievements lock while it stored the credentials could deadlock with them.
		bool lock_free = false;
		TestAchievements::SetLogin([&lock_free](const char*, const char*, Error*) {
			// The mutex is recursive, so the thread that runs the login could take it again even
			// if Login held it. Asking from a second thread gives a real answer, and get() waits
			// for it before the login returns.
			lock_free = std::async(std::launch::async, []() {
				std::unique_lock<std::recursive_mutex> lock = Achievements::GetLock();
				return lock.owns_lock();
			}).get();
			return true;
		});
		EXPECT_TRUE(Achievements::Login("someone", "secret", nullptr));
		EXPECT_TRUE(lock_free);
	}

	TEST_F(AchievementsClient, LogoutClearsTheCredentialsAndNothingElse)
	{
		MemorySecrets secrets;
		SetBase("Username", "someone");
		SetBase("LoginTimestamp", "1767323045");
		// Enabled shares the section with the two cleared keys, and Other/Key shares the store
		// with the token. Both must survive, so clearing a whole section or store would fail here.
		SetBase("Enabled", "true");
		secrets.SetToken("abc");
		{
			auto lock = Host::GetSecretsSettingsLock();
			secrets.Store().SetStringValue("Other", "Key", "kept");
		}

		Achievements::Logout();

		EXPECT_FALSE(Base("Username").has_value());
		EXPECT_FALSE(Base("LoginTimestamp").has_value());
		EXPECT_EQ(Base("Enabled"), "true");
		EXPECT_FALSE(secrets.HasToken());
		auto lock = Host::GetSecretsSettingsLock();
		EXPECT_TRUE(secrets.Store().ContainsValue("Other", "Key"));
	}

	TEST_F(AchievementsClient, LogoutWithoutASecretsLayerClearsTheBaseLayer)
	{
		SetBase("Username", "someone");
		SetBase("LoginTimestamp", "1");
		Achievements::Logout();
		EXPECT_FALSE(Base("Username").has_value());
		EXPECT_FALSE(Base("LoginTimestamp").has_value());
	}

	TEST_F(AchievementsClient, IdentifiedGameAnswers)
	{
		EXPECT_FALSE(Achievements::IsUsingRAIntegration());

		struct Case
		{
			TestAchievements::GameInfo game;
			bool active;
			bool achievements_or_leaderboards;
		};
		// The second row has id 0 with a title, a presence and the flag set: both yes/no answers
		// are false, yet the texts still come back as given. The last row uses the largest 32-bit
		// id, which counts as a game like 42 does.
		const Case cases[] = {
			{{}, false, false},
			{{0, "Ignored", "Presence", true}, false, false},
			{{42, "A Game", "", false}, true, false},
			{{0xFFFFFFFFu, "Last", "In the menu", true}, true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.game.id);
			TestAchievements::SetGame(c.game);
			auto lock = Achievements::GetLock();
			EXPECT_EQ(Achievements::HasActiveGame(), c.active);
			EXPECT_EQ(Achievements::GetGameID(), c.game.id);
			EXPECT_EQ(Achievements::HasAchievementsOrLeaderboards(), c.achievements_or_leaderboards);
			EXPECT_EQ(Achievements::GetGameTitle(), c.game.title);
			EXPECT_EQ(Achievements::GetRichPresenceString(), c.game.rich_presence);
			EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), "");
		}
	}
} // namespace AchievementsTest
