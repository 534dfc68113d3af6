// The achievements settings page through the settings window: the external-library notice, the
// account rows over a secrets layer of the test's own (logged out, logged in, the login time, the
// encoded profile link, the logout), the game rows, the rows greyed or left out while achievements
// are off, the reset prompt's conditions and the sound-file rows.

#include "tests/core/Achievements/AchievementsTestLogin.h"
#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/FullscreenUI/FullscreenUIAchievementsLogin.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/VM/VMManager.h"
#include "tests/support/AchievementsTestSeams.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace FullscreenUISettingsAchievementsTest
{
	using AchievementsTestLogin::MemorySecrets;
	using SettingsPageTest::RecordedRow;

	constexpr const char* SECTION = "Achievements";
	// Rows are found by their whole title, icon included, so a changed icon breaks the lookups as
	// surely as changed text does.
	const std::string NOT_LOGGED_IN = "\uF007 Not Logged In";
	const std::string LOGIN = "\uF084 Login";
	const std::string LOGOUT = "\uF2F5 Logout";
	const std::string ENABLE = "\uF091 Enable Achievements";
	const std::string HARDCORE = "\u23B5 Enable Hardcore Mode";
	const std::string NOTIFICATIONS = "\uF0F3 Show Achievement Notifications";
	const std::string LB_NOTIFICATIONS = "\uF0CB Show Leaderboard Notifications";
	const std::string NOTIFICATION_POSITION = "\uF0F3 Notification Position";
	const std::string UNLOCK_DURATION = "\uF017 Unlock Notification Duration";
	const std::string LB_DURATION = "\uF017 Leaderboard Notification Duration";
	const std::string NO_GAME = "\uF05E Game not loaded or no RetroAchievements available.";
	const std::string UNLOCK_SOUND = "\uF001 Achievement Unlock Sound";
	const std::string RESET_MESSAGE =
		"Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?";

	// Draws the real page and checks the rows recorded in m_rec. What a test stores, the secrets
	// layer it installs and the game it sets must be in place before the page is drawn, as the
	// rows show what was there at that time.
	class AchievementsPageTest : public SettingsPageTest::PageFixture
	{
	protected:
		void TearDown() override
		{
			// The identified game and the external-library switch live outside the fixture, so
			// they are put back here, or the next test's page would show them.
			TestAchievements::SetGame({});
			TestAchievements::SetUsingRAIntegration(false);
			FullscreenUI::CloseAchievementsLoginWindow();
			// The secrets store goes before the base fixture's own teardown, while the settings
			// layers the test used are still set up.
			m_secrets.reset();
			SettingsPageTest::PageFixture::TearDown();
		}

		// Opening also draws the page, so the rows can be read straight after this call.
		void Open() { OpenGlobalPage(FullscreenUI::SettingsPage::Achievements); }

		// An empty optional leaves the key absent, which is not the same as storing an empty
		// string: an absent sound file shows the default path, an empty one shows nothing.
		void SetAchievements(const char* key, const std::optional<std::string>& value)
		{
			Store(&Base(), SECTION, key, value);
		}

		std::optional<std::string> Achievement(const char* key) { return Stored(&Base(), SECTION, key); }

		// A secrets layer of the test's own, holding a token when asked.
		void InstallSecrets(bool with_token)
		{
			// Replaces an earlier store with a fresh one, so a token from a case before does not
			// carry over.
			m_secrets.emplace();
			if (with_token)
				m_secrets->SetToken(AchievementsTestLogin::TOKEN);
		}

		// The page's rows in drawing order (the category bar's left out).
		std::vector<const RecordedRow*> PageRows() const
		{
			// These point into m_rec.rows, so they hold until the rows are recorded again. Use
			// them before the next draw.
			std::vector<const RecordedRow*> rows;
			for (const RecordedRow& row : m_rec.rows)
			{
				if (row.kind != "nav" && row.kind != "navtitle")
					rows.push_back(&row);
			}
			return rows;
		}

		std::vector<std::string> PageTitles() const
		{
			std::vector<std::string> titles;
			for (const RecordedRow* row : PageRows())
				titles.push_back(row->title);
			return titles;
		}

		// Searches all recorded rows, the category bar's included, and serves for titles that may
		// be absent.
		bool HasRow(const std::string& title) const { return m_rec.Row(title) != nullptr; }

		// Optional, so that a test can also run with no secrets store of its own.
		std::optional<MemorySecrets> m_secrets;
	};

	TEST_F(AchievementsPageTest, ExternalLibraryShowsItsNoticeAlone)
	{
		TestAchievements::SetUsingRAIntegration(true);
		// A token is installed on purpose: the account rows would show a login if the notice did
		// not take the place of the whole page.
		InstallSecrets(true);
		Open();
		ASSERT_EQ(PageTitles(), std::vector<std::string>{
									"\uF05E RAIntegration is being used instead of the built-in achievements implementation."});
		EXPECT_FALSE(PageRows()[0]->enabled);
		EXPECT_TRUE(m_rec.headings.empty());
	}

	TEST_F(AchievementsPageTest, AccountRowsFollowTheTokenInTheSecretsLayer)
	{
		struct Case
		{
			const char* name;
			bool secrets;
			bool token;
			const char* username;
			bool logged_in;
			std::string user_row;
		};
		// The token alone decides whether the user counts as logged in. A stored name without a
		// token still reads as logged out, and a token without a name is a login shown as Unknown.
		const Case cases[] = {
			// This program installs no secrets layer: never logged in, whatever the base layer says.
			{"no secrets layer", false, false, "someone", false, ""},
			{"no token", true, false, "someone", false, ""},
			{"token", true, true, "someone", true, "\uF007 someone"},
			{"token, no user name", true, true, nullptr, true, "\uF007 Unknown"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Dropped first, so that the case without a secrets layer does not find the store of
			// another case.
			m_secrets.reset();
			if (c.secrets)
				InstallSecrets(c.token);
			SetAchievements("Username", c.username ? std::optional<std::string>(c.username) : std::nullopt);
			SetAchievements("LoginTimestamp", "1767323045");
			Open();

			EXPECT_EQ(m_rec.headings.front(), "Account");
			if (!c.logged_in)
			{
				const std::vector<std::string> titles = PageTitles();
				ASSERT_GE(titles.size(), 2u);
				EXPECT_EQ(titles[0], NOT_LOGGED_IN);
				EXPECT_FALSE(Row(NOT_LOGGED_IN).enabled);
				EXPECT_EQ(Row(NOT_LOGGED_IN).summary, "");
				EXPECT_EQ(titles[1], LOGIN);
				EXPECT_TRUE(Row(LOGIN).enabled);
				EXPECT_EQ(Row(LOGIN).summary, "Logs in to RetroAchievements.");
				EXPECT_FALSE(HasRow(LOGOUT));
				continue;
			}
			const std::vector<std::string> titles = PageTitles();
			ASSERT_GE(titles.size(), 2u);
			EXPECT_EQ(titles[0], c.user_row);
			EXPECT_TRUE(Row(c.user_row).enabled);
			// The expected text comes from the same formatting function, so the check does not
			// depend on the time zone or locale of the machine.
			EXPECT_EQ(Row(c.user_row).summary, "Login token generated on " + TimeToPrintableString(1767323045));
			EXPECT_EQ(titles[1], LOGOUT);
			EXPECT_EQ(Row(LOGOUT).summary, "Logs out of RetroAchievements.");
			EXPECT_FALSE(HasRow(LOGIN));
			EXPECT_FALSE(HasRow(NOT_LOGGED_IN));
			// The token itself is never shown.
			for (const RecordedRow* row : PageRows())
			{
				EXPECT_EQ(row->title.find(AchievementsTestLogin::TOKEN), std::string::npos);
				EXPECT_EQ(row->summary.find(AchievementsTestLogin::TOKEN), std::string::npos);
			}
		}
	}

	TEST_F(AchievementsPageTest, LoginTimestampIsReadAsLeadingDigits)
	{
		InstallSecrets(true);
		SetAchievements("Username", "someone");
		struct Case
		{
			std::optional<std::string> text;
			uint64_t seconds;
		};
		// Reading starts at the first character and stops at the first one that is not a digit, so
		// trailing letters are ignored while a leading space or minus sign gives 0. The largest
		// 64-bit value is kept, and one more overflows to 0 instead of being clamped.
		const Case cases[] = {
			{"1767323045", 1767323045u},
			{"1767323045abc", 1767323045u},
			{"  1767323045", 0u},
			{"abc", 0u},
			{"", 0u},
			{std::nullopt, 0u},
			{"-5", 0u},
			{"18446744073709551615", UINT64_MAX},
			{"18446744073709551616", 0u},
			{"99999999999999999999", 0u},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.text.value_or("(absent)"));
			// An absent key is parsed as the text 0, so it gives the same result as a value
			// without digits.
			EXPECT_EQ(FullscreenUI::ParseAchievementsLoginTimestamp(c.text.value_or("0")), c.seconds);
			SetAchievements("LoginTimestamp", c.text);
			Open();
			// The page takes a signed time, so the largest unsigned value turns into -1 in the
			// cast. The expected text goes through the same cast.
			EXPECT_EQ(Row("\uF007 someone").summary,
				"Login token generated on " + TimeToPrintableString(static_cast<int64_t>(c.seconds)));
		}
	}

	TEST_F(AchievementsPageTest, ProfileLinkEncodesTheUserName)
	{
		InstallSecrets(true);
		struct Case
		{
			const char* username;
			const char* url;
		};
		// Letters, digits and the marks - _ . ~ stay as they are, and other bytes become % and two
		// hex digits. The second name would otherwise add path segments, a query and a fragment to
		// the address. The last one shows that encoding goes by byte: one accented letter is C3 A9
		// in UTF-8 and becomes %C3%A9.
		const Case cases[] = {
			{"Plain_Name-1.2~", "https://retroachievements.org/user/Plain_Name-1.2~"},
			{"a/../b?c=d#e", "https://retroachievements.org/user/a%2F..%2Fb%3Fc%3Dd%23e"},
			{"100% me&you", "https://retroachievements.org/user/100%25%20me%26you"},
			{"caf\xc3\xa9", "https://retroachievements.org/user/caf%C3%A9"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.username);
			// Clears the requests of the name before, so the list below holds one address.
			TestHost::Reset();
			SetAchievements("Username", c.username);
			Open();
			PressRow(std::string("\uF007 ") + c.username);
			EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			std::vector<std::string> urls;
			// Opening a link can make other host requests too, so just those that open an address
			// are compared.
			for (const std::string& request : TestHost::GetHostRequests())
			{
				if (request.rfind("OpenURL:", 0) == 0)
					urls.push_back(request);
			}
			EXPECT_EQ(urls, std::vector<std::string>{std::string("OpenURL:") + c.url});
		}

		// No stored name: the row reads "Unknown" and opens nothing.
		TestHost::Reset();
		SetAchievements("Username", std::nullopt);
		Open();
		PressRow("\uF007 Unknown");
		// The number of calls run is left unchecked here, as the rule is simply that no address is
		// opened.
		TestHost::RunQueuedOnCPUThread();
		for (const std::string& request : TestHost::GetHostRequests())
			EXPECT_EQ(request.rfind("OpenURL:", 0), std::string::npos) << request;
	}

	TEST_F(AchievementsPageTest, LogoutRunsOnTheCPUThreadAndTheRowsFollow)
	{
		InstallSecrets(true);
		SetAchievements("Username", "someone");
		SetAchievements("LoginTimestamp", "1767323045");
		Open();
		PressRow(LOGOUT);
		// Posted, not run: the credentials stay until the CPU thread runs it.
		EXPECT_TRUE(m_secrets->HasToken());
		// The one queued call removes the token from the secrets layer and both the user name and
		// the login time from the base layer.
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_FALSE(m_secrets->HasToken());
		EXPECT_FALSE(Achievement("Username").has_value());
		EXPECT_FALSE(Achievement("LoginTimestamp").has_value());
		// The recorded rows are still those from before the logout, so the page has to be drawn
		// again to show the change.
		Draw();
		EXPECT_TRUE(HasRow(NOT_LOGGED_IN));
		EXPECT_TRUE(HasRow(LOGIN));
	}

	TEST_F(AchievementsPageTest, LoginRowOpensTheWindowKeepingItsFields)
	{
		Open();
		// Set before the window opens, to show that opening it returns the state to idle without
		// wiping the name typed earlier.
		TestFullscreenUI::SetAchievementsLoginFields("kept", "");
		EXPECT_FALSE(FullscreenUI::IsAchievementsLoginWindowShown());
		PressRow(LOGIN);
		EXPECT_EQ(TestFullscreenUI::GetAchievementsLoginState(),
			TestFullscreenUI::AchievementsLoginState::Idle);
		EXPECT_EQ(TestFullscreenUI::GetAchievementsLoginUsername(), "kept");
		// The login window is recorded as drawn by a frame that comes after the press.
		Draw();
		EXPECT_TRUE(TestFullscreenUI::GetDrawnAchievementsLogin().drawn);
	}

	TEST_F(AchievementsPageTest, GameRowsShowWhatTheClientIdentified)
	{
		struct Case
		{
			TestAchievements::GameInfo game;
			std::vector<std::string> rows;
		};
		// Without a game there is a single row. With one there are two, the second holding the
		// rich presence or a fixed text when that is empty. The id 4294967295 is the largest
		// 32-bit value and would print as -1 if it were formatted as signed.
		const Case cases[] = {
			{{}, {NO_GAME}},
			{{42, "A Game", "", true}, {"\uF02E Game: 42 (A Game)", "\uF279 Rich presence inactive or unsupported."}},
			{{4294967295u, "Last", "In the menu", false}, {"\uF02E Game: 4294967295 (Last)", "\uF279In the menu"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.game.id);
			TestAchievements::SetGame(c.game);
			Open();
			std::vector<std::string> active;
			for (const RecordedRow* row : m_rec.RowsOfKind("active"))
			{
				active.push_back(row->title);
				EXPECT_FALSE(row->enabled);
				EXPECT_EQ(row->height, 26.0f);
			}
			EXPECT_EQ(active, c.rows);
		}
	}

	TEST_F(AchievementsPageTest, RowsFollowTheAchievementsSwitchAndNotificationSwitches)
	{
		// A store without a token, so that the Login row is there to be checked in each case.
		InstallSecrets(false);
		struct Case
		{
			const char* name;
			bool enabled;
			std::optional<std::string> notifications;
			std::optional<std::string> lb_notifications;
			bool position_rows;
			bool unlock_duration_enabled;
			bool lb_duration_enabled;
		};
		// The position and duration rows need achievements on and at least one of the two
		// notification switches on. An absent switch counts as on, so the plain "on" case has
		// them. Each duration row is then usable only while its own switch is on: with achievement
		// notifications off, the unlock duration is greyed and the leaderboard one is not.
		const Case cases[] = {
			{"off", false, std::nullopt, std::nullopt, false, false, false},
			{"off, notifications stored on", false, "true", "true", false, false, false},
			{"on", true, std::nullopt, std::nullopt, true, true, true},
			{"on, achievement notifications off", true, "false", std::nullopt, true, false, true},
			{"on, leaderboard notifications off", true, std::nullopt, "false", true, true, false},
			{"on, both off", true, "false", "false", false, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Off is written as an absent key, which also checks that achievements are off by
			// default.
			SetAchievements("Enabled", c.enabled ? std::optional<std::string>("true") : std::nullopt);
			SetAchievements("Notifications", c.notifications);
			SetAchievements("LeaderboardNotifications", c.lb_notifications);
			Open();

			// The headings are the same in all the cases, even when the rows under one of them are
			// greyed or left out.
			EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Account", "Game Info", "Settings", "Notifications",
										   "Overlay Settings", "Sound Effects"}));
			EXPECT_TRUE(Row(ENABLE).enabled);
			for (const char* title : {"\u23B5 Enable Hardcore Mode", "\uF06E Enable Spectator Mode",
					 "\uF023 Enable Encore Mode", "\uF5A2 Test Unofficial Achievements",
					 "\uF0F3 Show Achievement Notifications", "\uF0CB Show Leaderboard Notifications",
					 "\uF025 Enable Sound Effects", "\u237D Enable In-Game Overlays",
					 "\u237D Enable In-Game Leaderboard Overlays", "\uF037 Overlay Position"})
			{
				EXPECT_EQ(Row(title).enabled, c.enabled) << title;
			}
			// Account, game and sound rows are usable either way.
			EXPECT_TRUE(Row(LOGIN).enabled);
			EXPECT_EQ(Row(NO_GAME).kind, "active");
			for (const char* title : {"\uF001 Notification Sound", "\uF001 Achievement Unlock Sound",
					 "\uF001 Leaderboard Submit Sound"})
			{
				EXPECT_TRUE(Row(title).enabled) << title;
			}

			EXPECT_EQ(HasRow(NOTIFICATION_POSITION), c.position_rows);
			EXPECT_EQ(HasRow(UNLOCK_DURATION), c.position_rows);
			EXPECT_EQ(HasRow(LB_DURATION), c.position_rows);
			if (c.position_rows)
			{
				EXPECT_TRUE(Row(NOTIFICATION_POSITION).enabled);
				// Nothing is stored for these rows, so the values are the defaults the page shows.
				EXPECT_EQ(Row(NOTIFICATION_POSITION).value, "Top Right");
				EXPECT_EQ(Row(UNLOCK_DURATION).enabled, c.unlock_duration_enabled);
				EXPECT_EQ(Row(UNLOCK_DURATION).value, "5 seconds");
				EXPECT_EQ(Row(LB_DURATION).enabled, c.lb_duration_enabled);
				EXPECT_EQ(Row(LB_DURATION).value, "10 seconds");
			}
			EXPECT_EQ(Row("\uF037 Overlay Position").value, "Bottom Right");
		}
	}

	// A secrets store that notes, each time the token is looked up, whether another thread could take
	// the settings lock then: the secrets lock comes first, so the lookup must not be made under it.
	// Everything else goes to a store in memory.
	class SettingsLockProbeStore final : public SettingsInterface
	{
	public:
		// The lookup where the probe is made. The other methods pass straight through, so a token
		// check that stopped calling this one would no longer be counted.
		bool ContainsValue(const char* section, const char* key) const override
		{
			std::recursive_mutex* settings_mutex;
			{
				// Taken just to learn which mutex guards the settings, and released at the end of
				// the block. Still holding it at the probe would make each lookup look like one
				// made under the lock.
				auto lock = Host::GetSettingsLock();
				settings_mutex = lock.mutex();
			}
			bool free = false;
			// The mutex is recursive, so trying it on this thread would succeed even with the lock
			// held here. Another thread gets the true answer, and it must also do the unlocking,
			// as it is the owner then.
			std::thread([&free, settings_mutex]() {
				free = settings_mutex->try_lock();
				if (free)
					settings_mutex->unlock();
			}).join();
			(free ? lookups_free : lookups_under_settings_lock)++;
			return m_store.ContainsValue(section, key);
		}

		bool Save(Error* error) override { return m_store.Save(error); }
		void Clear() override { m_store.Clear(); }
		bool IsEmpty() override { return m_store.IsEmpty(); }
		bool GetIntValue(const char* s, const char* k, int32_t* v) const override { return m_store.GetIntValue(s, k, v); }
		bool GetUIntValue(const char* s, const char* k, uint32_t* v) const override { return m_store.GetUIntValue(s, k, v); }
		bool GetFloatValue(const char* s, const char* k, float* v) const override { return m_store.GetFloatValue(s, k, v); }
		bool GetDoubleValue(const char* s, const char* k, double* v) const override { return m_store.GetDoubleValue(s, k, v); }
		bool GetBoolValue(const char* s, const char* k, bool* v) const override { return m_store.GetBoolValue(s, k, v); }
		bool GetStringValue(const char* s, const char* k, SmallStringBase* v) const override
		{
			return m_store.GetStringValue(s, k, v);
		}
		bool GetStringValue(const char* s, const char* k, std::string* v) const override
		{
			return m_store.GetStringValue(s, k, v);
		}
		void SetIntValue(const char* s, const char* k, int32_t v) override { m_store.SetIntValue(s, k, v); }
		void SetUIntValue(const char* s, const char* k, uint32_t v) override { m_store.SetUIntValue(s, k, v); }
		void SetFloatValue(const char* s, const char* k, float v) override { m_store.SetFloatValue(s, k, v); }
		void SetDoubleValue(const char* s, const char* k, double v) override { m_store.SetDoubleValue(s, k, v); }
		void SetBoolValue(const char* s, const char* k, bool v) override { m_store.SetBoolValue(s, k, v); }
		void SetStringValue(const char* s, const char* k, const char* v) override { m_store.SetStringValue(s, k, v); }
		std::vector<std::string> GetStringList(const char* s, const char* k) const override
		{
			return m_store.GetStringList(s, k);
		}
		void SetStringList(const char* s, const char* k, const std::vector<std::string>& items) override
		{
			m_store.SetStringList(s, k, items);
		}
		bool RemoveFromStringList(const char* s, const char* k, const char* item) override
		{
			return m_store.RemoveFromStringList(s, k, item);
		}
		bool AddToStringList(const char* s, const char* k, const char* item) override
		{
			return m_store.AddToStringList(s, k, item);
		}
		KeyValueList GetKeyValueList(const char* s) const override { return m_store.GetKeyValueList(s); }
		void SetKeyValueList(const char* s, const KeyValueList& items) override { m_store.SetKeyValueList(s, items); }
		void DeleteValue(const char* s, const char* k) override { m_store.DeleteValue(s, k); }
		void ClearSection(const char* s) override { m_store.ClearSection(s); }
		void RemoveSection(const char* s) override { m_store.RemoveSection(s); }
		void RemoveEmptySections() override { m_store.RemoveEmptySections(); }

		// Mutable because the lookup that counts is a const method.
		mutable int lookups_free = 0;
		mutable int lookups_under_settings_lock = 0;

	private:
		MemorySettingsInterface m_store;
	};

	TEST_F(AchievementsPageTest, TokenIsLookedUpOutsideTheSettingsLock)
	{
		SettingsLockProbeStore store;
		{
			// The secrets lock is taken before the settings lock, here and at the removal below.
			// Code that took them in the opposite order on another thread could deadlock with
			// this.
			auto secrets_lock = Host::GetSecretsSettingsLock();
			auto lock = Host::GetSettingsLock();
			store.SetStringValue("Achievements", "Token", AchievementsTestLogin::TOKEN);
			Host::Internal::SetSecretsSettingsLayer(&store);
		}
		SetAchievements("Username", "someone");
		Open();
		EXPECT_TRUE(HasRow("\uF007 someone"));
		{
			// The store is a local object, so it is taken out of the layers before it goes out of
			// scope.
			auto secrets_lock = Host::GetSecretsSettingsLock();
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(nullptr);
		}
		// Shows that the page did look the token up in this store. Without it, the zero below
		// would also pass if no lookup had been made at all.
		EXPECT_GT(store.lookups_free, 0);
		EXPECT_EQ(store.lookups_under_settings_lock, 0);
	}

	TEST_F(AchievementsPageTest, TogglesWriteTheBaseLayerAndTheSwitchTakesEffectInItsFrame)
	{
		Open();
		EXPECT_FALSE(Row(HARDCORE).enabled);
		PressRow(ENABLE);
		EXPECT_TRUE(Host::GetBaseBoolSettingValue(SECTION, "Enabled", false));
		// Applied on the CPU thread after the frame.
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		// Read right after the switch's row: the rows below follow in the same frame.
		EXPECT_TRUE(Row(HARDCORE).enabled);
		EXPECT_TRUE(HasRow(NOTIFICATION_POSITION));
		PressRow(HARDCORE);
		EXPECT_TRUE(Host::GetBaseBoolSettingValue(SECTION, "ChallengeMode", false));
	}

	TEST_F(AchievementsPageTest, ResetPromptOnlyForAGameWithAchievementsUnderAValidVM)
	{
		struct Case
		{
			const char* name;
			bool vm;
			bool game;
			bool achievements;
			// The row pressed and what was stored before.
			std::string press;
			bool enabled_before;
			bool hardcore_before;
			bool asks;
		};
		// The question comes up when the press leaves both switches on, under a valid VM, for a
		// game with achievements or leaderboards. Pressing Enable with hardcore already stored on
		// gives both, so it asks. Pressing Hardcore with both on turns it off, so it does not.
		const Case cases[] = {
			{"hardcore on, game with achievements", true, true, true, HARDCORE, true, false, true},
			{"achievements on, hardcore already on", true, true, true, ENABLE, false, true, true},
			{"hardcore off", true, true, true, HARDCORE, true, true, false},
			{"achievements on, hardcore off", true, true, true, ENABLE, false, false, false},
			{"achievements off, hardcore on", true, true, true, ENABLE, true, true, false},
			{"no VM", false, true, true, HARDCORE, true, false, false},
			{"no game", true, false, false, HARDCORE, true, false, false},
			{"game without achievements or leaderboards", true, true, false, HARDCORE, true, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// A question left over from the case before would otherwise be taken for this one's.
			m_rec.confirm.reset();
			SetAchievements("Enabled", c.enabled_before ? "true" : "false");
			SetAchievements("ChallengeMode", c.hardcore_before ? "true" : "false");
			TestAchievements::GameInfo game;
			// Without this block the info keeps its default values, which stand for no game.
			if (c.game)
			{
				game.id = 7;
				game.title = "Game";
				game.has_achievements_or_leaderboards = c.achievements;
			}
			TestAchievements::SetGame(game);
			// A paused VM counts as valid, so the question does not depend on the game running.
			VMManager::SetState(c.vm ? VMState::Paused : VMState::Shutdown);
			Open();
			PressRow(c.press);
			// Shut down between the question and its answer, since the dialog can outlive the VM.
			// The answer has to look at the state again and not rely on what held when it was
			// asked.
			VMManager::SetState(VMState::Shutdown);

			ASSERT_EQ(m_rec.confirm.has_value(), c.asks);
			if (!c.asks)
				continue;
			EXPECT_EQ(m_rec.confirm->title, "Reset System");
			EXPECT_EQ(m_rec.confirm->message, RESET_MESSAGE);
			EXPECT_TRUE(m_rec.confirm->first_is_default);
			EXPECT_EQ(m_rec.confirm->first_button, "\uF00C Yes");
			EXPECT_EQ(m_rec.confirm->second_button, "\uF00D No");
			// The VM went away before the answer: nothing is reset.
			TestHost::Reset();
			m_rec.AnswerConfirm(true);
			EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		}
	}

	TEST_F(AchievementsPageTest, SoundRowsChooseFilePreviewAndReset)
	{
		// The default is a path under the resources folder, and the row shows it while no file is
		// stored.
		const std::string default_path = Path::Combine(EmuFolders::Resources, "sounds/achievements/unlock.wav");
		Open();
		EXPECT_EQ(Row(UNLOCK_SOUND).summary, default_path);
		EXPECT_EQ(Row("\uF001 Notification Sound").summary,
			Path::Combine(EmuFolders::Resources, "sounds/achievements/message.wav"));
		EXPECT_EQ(Row("\uF001 Leaderboard Submit Sound").summary,
			Path::Combine(EmuFolders::Resources, "sounds/achievements/lbsubmit.wav"));

		// Reset with nothing stored only says so.
		PressRow(UNLOCK_SOUND);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, UNLOCK_SOUND);
		std::vector<std::string> options;
		for (const auto& option : m_rec.choice->options)
		{
			options.push_back(option.first);
			EXPECT_FALSE(option.second);
		}
		EXPECT_EQ(options, (std::vector<std::string>{"\uF15B Select File", "\uF028 Preview", "\uF2F9 Reset to Default"}));
		// Answers go by position in the list checked above: 0 selects a file, 1 previews and 2
		// resets.
		m_rec.AnswerChoice(2);
		EXPECT_FALSE(m_rec.choice.has_value());
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts.back(), std::make_pair(std::string("\uF05A"), std::string("Sound is already using default.")));
		// Taking the flag also clears it, so each check covers the changes made since the one
		// before.
		EXPECT_FALSE(TakeGlobalChanged());

		// A file picked: stored and shown; a selector closed without a pick changes nothing.
		PressRow(UNLOCK_SOUND);
		m_rec.AnswerChoice(0);
		ASSERT_TRUE(m_rec.file_selector.has_value());
		EXPECT_EQ(m_rec.file_selector->title, "\uF07C Select Achievement Unlock Sound");
		EXPECT_FALSE(m_rec.file_selector->select_directory);
		EXPECT_EQ(m_rec.file_selector->filters, std::vector<std::string>{"*.wav"});
		EXPECT_EQ(m_rec.file_selector->initial_directory, "");
		// The test never creates this file. The page stores the path all the same, and the preview
		// further down fails because of it.
		const std::string picked = File("missing/unlock.wav");
		m_rec.AnswerFile(picked);
		EXPECT_FALSE(m_rec.file_selector.has_value());
		EXPECT_EQ(Achievement("UnlockSoundName"), picked);
		EXPECT_TRUE(TakeGlobalChanged());
		Draw();
		EXPECT_EQ(Row(UNLOCK_SOUND).summary, picked);
		PressRow(UNLOCK_SOUND);
		m_rec.AnswerChoice(0);
		// An empty path stands for a selector closed without a choice. The stored file must
		// survive it, and the settings must not be marked as changed.
		m_rec.AnswerFile("");
		EXPECT_EQ(Achievement("UnlockSoundName"), picked);
		EXPECT_FALSE(TakeGlobalChanged());

		// Previews of a file that cannot be played, and of an empty value.
		PressRow(UNLOCK_SOUND);
		m_rec.AnswerChoice(1);
		EXPECT_EQ(m_rec.toasts.back(), std::make_pair(std::string("\uF071"), "Failed to preview sound:\n" + picked));
		// A key stored as an empty string is not treated as the default: the row shows an empty
		// path and the preview names its own reason.
		SetAchievements("UnlockSoundName", "");
		Draw();
		EXPECT_EQ(Row(UNLOCK_SOUND).summary, "");
		PressRow(UNLOCK_SOUND);
		m_rec.AnswerChoice(1);
		EXPECT_EQ(m_rec.toasts.back(),
			std::make_pair(std::string("\uF071"), std::string("Failed to preview sound:\nNo file selected.")));

		// Reset deletes the key, even an empty one.
		PressRow(UNLOCK_SOUND);
		m_rec.AnswerChoice(2);
		// The key exists, though empty, so this reset deletes it and marks the settings as
		// changed. The first reset above found no key and left them alone.
		EXPECT_FALSE(Achievement("UnlockSoundName").has_value());
		EXPECT_TRUE(TakeGlobalChanged());
		EXPECT_EQ(m_rec.toasts.back(), std::make_pair(std::string("\uF058"), std::string("Sound reset to default.")));
		Draw();
		EXPECT_EQ(Row(UNLOCK_SOUND).summary, default_path);
	}
} // namespace FullscreenUISettingsAchievementsTest
