/*
 * Runs the achievements client against a fake service over real HTTP requests, with a small byte
 * array standing for the memory of the game. A test logs in, loads a game, changes bytes and runs
 * frames; the client reads the bytes through a callback and reports to an event handler, which
 * keeps flat copies to compare. Frame results can be checked at once, while answers from the
 * service need the downloader to be polled or waited for. Logins, loads, awards, leaderboards,
 * saved progress, aborts and log contents are covered this way. Login comes before a game load,
 * and the client is destroyed before the downloader it was given.
 */
#include "core/Achievements/Client/AchievementsClient.h"

#include "common/Console.h"
#include "common/HTTP/HTTPDownloader.h"
#include "tests/TestLogCapture.h"
#include "tests/core/Achievements/FakeAchievementsService.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// SetUp registers this hash as game 55, and Load uses it when a test names no other.
	constexpr const char* kGameHash = "0123456789abcdef0123456789abcdef";
	constexpr const char* kPassword = "hunter2-Secret!";
	// The account is given this token, so a password login must hand it back and a token login
	// must send it. The log test later searches for the same text.
	constexpr const char* kToken = "tok7f3a9c0d1e2b";

	// Achievement 7 wants byte 0x10 to be 5; 8 wants byte 0x11 to be 1; 9 wants byte 0x12 to be 1 for
	// ten frames; 20 (unofficial) wants byte 0x13 to be 1. Leaderboard 30 starts when byte 0x20 is 1,
	// fails at 2, submits at 3, and its value is byte 0x21. Rich presence names byte 0x30.
	constexpr const char* kPatchData = R"({"ID":55,"Title":"Test Game","ConsoleID":21,"ImageIcon":"/Images/012345.png",
		"RichPresencePatch":"Lookup:Place\n0=Town\n1=Dungeon\n\nDisplay:\nIn the @Place(0xH0030)\n",
		"Achievements":[
		{"ID":7,"Title":"First Steps","Description":"Reach five","Flags":3,"Points":5,"MemAddr":"0xH0010=5","Author":"t","BadgeName":"00042","Created":1,"Modified":2},
		{"ID":8,"Title":"Old Friend","Description":"Meet one","Flags":3,"Points":10,"MemAddr":"0xH0011=1","Author":"t","BadgeName":"00043","Created":1,"Modified":2},
		{"ID":9,"Title":"Patience","Description":"Wait ten frames","Flags":3,"Points":3,"MemAddr":"0xH0012=1.10.","Author":"t","BadgeName":"","Created":1,"Modified":2},
		{"ID":20,"Title":"Draft","Description":"Not yet","Flags":5,"Points":1,"MemAddr":"0xH0013=1","Author":"t","BadgeName":"00044","Created":1,"Modified":2}],
		"Leaderboards":[
		{"ID":30,"Mem":"STA:0xH0020=1::CAN:0xH0020=2::SUB:0xH0020=3::VAL:0xH0021","Format":"SCORE","Title":"High Score","Description":"d","LowerIsBetter":false,"Hidden":false}]})";

	// Game 56 for the indicators: achievement 40 is primed while byte 0x14 is 1 and triggers when byte
	// 0x15 becomes 1 as well; achievement 41 measures byte 0x16 against 5.
	constexpr const char* kIndicatorGameHash = "00112233445566778899aabbccddeeff";
	// It has no rich presence script and an empty leaderboard array, so the same game also serves
	// to check that both are reported as absent.
	constexpr const char* kIndicatorPatchData = R"({"ID":56,"Title":"Indicator Game","ConsoleID":21,"ImageIcon":"/Images/000056.png",
		"Achievements":[
		{"ID":40,"Title":"Challenge","Description":"c","Flags":3,"Points":5,"MemAddr":"0xH0014=1_T:0xH0015=1","Author":"t","BadgeName":"00050","Created":1,"Modified":2},
		{"ID":41,"Title":"Collector","Description":"m","Flags":3,"Points":5,"MemAddr":"M:0xH0016=5","Author":"t","BadgeName":"00051","Created":1,"Modified":2}],
		"Leaderboards":[]})";

	// A flat copy of an event: its type, one id and one text. Tests compare these after the
	// callback has returned, without going back to the objects the event pointed to.
	struct SeenEvent
	{
		uint32_t type;
		uint32_t id;
		std::string text;
	};

	struct CallbackResult
	{
		// Tells a callback that never ran from one that ran, which result cannot do because it
		// starts with a value of its own. The abort tests depend on this.
		bool called = false;
		int result = 0;
		std::string message;
	};

	// Holds the fake service, the downloader, the client and the game memory for one test. The
	// helpers cover the usual path of login, load and frames; tests of failures call the client
	// directly and inspect the callback result.
	class AchievementsClientTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Requests go straight to the fake service.
			for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
				unsetenv(name);
			// A fatal failure in SetUp keeps the test body from running, so the tests can use the
			// service, the downloader and the client without checking them again.
			ASSERT_TRUE(m_service.IsRunning());
			// The host is set on the class and not on one client, so it outlasts m_client.
			// TearDown sets it back to empty for whatever runs next.
			AchievementsClient::SetHost(m_service.Host());

			FakeAchievementsService::Account alice;
			alice.password = kPassword;
			alice.token = kToken;
			alice.display_name = "Alice A.";
			alice.score = 120;
			alice.unread_messages = 3;
			m_service.AddUser("alice", alice);
			m_service.AddGame(kGameHash, 55, kPatchData);

			m_downloader = HTTPDownloader::Create("gsrunner-tests");
			ASSERT_TRUE(m_downloader);
			// 256 bytes, all 0. No achievement or leaderboard start in the two games above is met
			// by zeros, so nothing fires until a test writes a byte, and the rich presence reads
			// place 0, Town.
			m_memory.assign(0x100, 0);
			// The client pulls memory through this callback instead of holding a pointer to it.
			// The lambda captures the fixture, so the client must not be used after the fixture is
			// gone.
			m_client = AchievementsClient::Create(m_downloader.get(), [this](uint32_t address, uint8_t* dest, uint32_t count) -> uint32_t {
				// The sum is made in 64 bits so that an address near the top of the 32-bit range
				// cannot wrap to a small one. Address 0xFC with count 4 ends at 0x100 and is read;
				// 0xFD with 4 ends at 0x101 and gives 0 bytes.
				if (static_cast<uint64_t>(address) + count > m_memory.size())
					return 0;
				std::memcpy(dest, m_memory.data() + address, count);
				return count;
			});
			ASSERT_TRUE(m_client);
			// As the owner does: the client's messages go to the log.
			m_client->SetMessageCallback([](const char* message) { Console::WriteLn("Achievements: %s", message); });
			m_client->SetEventHandler([this](const AchievementsClient::Event& event, AchievementsClient*) { Record(event); });
		}

		void TearDown() override
		{
			// The client was created with the raw downloader pointer, so it goes first. In the
			// other order its destructor would run with a pointer to a destroyed downloader.
			m_client.reset();
			m_downloader.reset();
			AchievementsClient::SetHost({});
		}

		// Takes the id and text from the first payload that is set. An event with none of them,
		// such as a reset, keeps id 0 and an empty text.
		void Record(const AchievementsClient::Event& event)
		{
			SeenEvent seen{event.type, 0, {}};
			if (event.achievement)
			{
				seen.id = event.achievement->id;
				seen.text = event.achievement->measured_progress;
			}
			else if (event.leaderboard)
			{
				seen.id = event.leaderboard->id;
				seen.text = event.leaderboard->tracker_value;
			}
			else if (event.leaderboard_tracker)
			{
				seen.id = event.leaderboard_tracker->id;
				seen.text = event.leaderboard_tracker->display;
			}
			else if (event.leaderboard_scoreboard)
			{
				seen.id = event.leaderboard_scoreboard->leaderboard_id;
				// A scoreboard becomes rank/entries in one text: new rank 4 among 17 entries is
				// kept as "4/17".
				seen.text = std::to_string(event.leaderboard_scoreboard->new_rank) + "/" +
							std::to_string(event.leaderboard_scoreboard->num_entries);
			}
			else if (event.server_error)
			{
				// Either pointer may be null, and a std::string cannot be built from null, so a
				// question mark takes its place. A refused award reads like "award_achievement:
				// Not today".
				seen.text = std::string(event.server_error->api ? event.server_error->api : "?") + ": " +
							(event.server_error->error_message ? event.server_error->error_message : "?");
			}
			m_events.push_back(seen);
		}

		// The loaded game's achievement `id` as the client lists it (official and unofficial), if it
		// has one.
		std::optional<AchievementsClient::Achievement> ListedAchievement(uint32_t id) const
		{
			// A lookup goes through a freshly built list, so it shows the state at the time of the
			// call. The match is copied into the optional, which keeps it valid after the list is
			// destroyed on return.
			const std::unique_ptr<AchievementsClient::AchievementList> list = m_client->CreateAchievementList(
				AchievementsClient::ACHIEVEMENT_LIST_CORE_AND_UNOFFICIAL, AchievementsClient::ACHIEVEMENT_GROUPING_LOCK_STATE);
			if (!list)
				return std::nullopt;
			std::optional<AchievementsClient::Achievement> found;
			for (const AchievementsClient::AchievementBucket& bucket : list->buckets)
			{
				for (const AchievementsClient::Achievement& achievement : bucket.achievements)
				{
					if (achievement.id != id)
						continue;
					// The search goes on after a match so that a duplicate is noticed. The check
					// is a non-fatal one because the fatal macros return without a value and
					// cannot be used in this function.
					EXPECT_FALSE(found.has_value()) << "achievement " << id << " listed twice";
					found = achievement;
				}
			}
			return found;
		}

		std::vector<uint32_t> EventTypes() const
		{
			std::vector<uint32_t> types;
			for (const SeenEvent& e : m_events)
				types.push_back(e.type);
			return types;
		}

		// The lambda keeps the raw pointer, so the result must live until the request has
		// completed or been aborted. A null message is stored as empty text, since a std::string
		// cannot be assigned from null.
		AchievementsClient::Callback Into(CallbackResult* out)
		{
			return [out](int result, const char* message) {
				out->called = true;
				out->result = result;
				out->message = message ? message : "";
			};
		}

		// A fatal assertion here leaves only this helper, not the test that called it. The test
		// then goes on without a user and fails at its own checks.
		void LogIn()
		{
			CallbackResult login;
			m_client->BeginLoginWithToken("alice", kToken, Into(&login));
			m_downloader->WaitForAllRequests();
			ASSERT_TRUE(login.called);
			ASSERT_EQ(login.result, AchievementsClient::RESULT_OK) << login.message;
		}

		// The callback writes into the local result, so the wait has to end before the return.
		// Success is not asserted here, which lets tests use the same helper for loads that should
		// fail.
		CallbackResult Load(const char* hash = kGameHash)
		{
			CallbackResult load;
			m_client->BeginLoadGame(hash, Into(&load));
			m_downloader->WaitForAllRequests();
			return load;
		}

		void LogInAndLoad()
		{
			LogIn();
			const CallbackResult load = Load();
			ASSERT_TRUE(load.called);
			ASSERT_EQ(load.result, AchievementsClient::RESULT_OK) << load.message;
		}

		// A frame is when the client looks at memory; writing a byte alone raises nothing. Unlock
		// and leaderboard events are there as soon as this returns, but answers to the requests
		// they cause still need a wait.
		void Frames(int count)
		{
			for (int i = 0; i < count; i++)
				m_client->DoFrame();
		}

		// Members are destroyed in reverse order, so the service is still there when the client
		// and the downloader go, even if TearDown has not reset them.
		FakeAchievementsService m_service;
		std::unique_ptr<HTTPDownloader> m_downloader;
		std::unique_ptr<AchievementsClient> m_client;
		std::vector<uint8_t> m_memory;
		std::vector<SeenEvent> m_events;
	};
} // namespace

// Real HTTP statuses pass through unchanged. Of the downloader's own outcomes, a time-out maps to
// the retryable status, while an error, a cancellation and a plain 0 map to the other one.
TEST(AchievementsClientStatus, DownloaderStatusesMapToServerStatuses)
{
	struct Case
	{
		int32_t downloader;
		int expected;
	};
	const Case cases[] = {
		{200, 200},
		{404, 404},
		{503, 503},
		{HTTPDownloader::HTTP_STATUS_TIMEOUT, AchievementsClient::SERVER_STATUS_RETRYABLE_CLIENT_ERROR},
		{HTTPDownloader::HTTP_STATUS_ERROR, AchievementsClient::SERVER_STATUS_CLIENT_ERROR},
		{HTTPDownloader::HTTP_STATUS_CANCELLED, AchievementsClient::SERVER_STATUS_CLIENT_ERROR},
		{0, AchievementsClient::SERVER_STATUS_CLIENT_ERROR},
	};
	for (const Case& c : cases)
		EXPECT_EQ(AchievementsClient::MapDownloaderStatus(c.downloader), c.expected) << c.downloader;
	// The numbers are pinned as well as the names because they show up outside the code: the
	// time-out and abort tests look for "status -2" and "status -1" in the log.
	EXPECT_EQ(AchievementsClient::SERVER_STATUS_RETRYABLE_CLIENT_ERROR, -2);
	EXPECT_EQ(AchievementsClient::SERVER_STATUS_CLIENT_ERROR, -1);
	EXPECT_EQ(AchievementsClient::RESULT_LOGIN_REQUIRED, -28);
	EXPECT_EQ(AchievementsClient::RESULT_NO_GAME_LOADED, -29);
}

TEST_F(AchievementsClientTest, PasswordAndTokenLoginsGiveTheUser)
{
	CallbackResult by_password;
	const auto handle = m_client->BeginLoginWithPassword("alice", kPassword, Into(&by_password));
	// A nonzero handle stands for something in progress that Abort can take. Calls that fail at
	// once return 0 instead, as the load without a user does in the next test.
	EXPECT_NE(handle, 0u);
	// The login stays pending until its answer is processed, which happens inside the wait below
	// and not in the call that began it.
	EXPECT_TRUE(m_client->IsLoginPending());
	m_downloader->WaitForAllRequests();
	ASSERT_TRUE(by_password.called);
	ASSERT_EQ(by_password.result, AchievementsClient::RESULT_OK) << by_password.message;
	EXPECT_FALSE(m_client->IsLoginPending());
	const AchievementsClient::User* user = m_client->GetUserInfo();
	ASSERT_NE(user, nullptr);
	EXPECT_EQ(user->username, "alice");
	EXPECT_EQ(user->display_name, "Alice A.");
	EXPECT_EQ(user->token, kToken);
	EXPECT_EQ(user->score, 120u);
	EXPECT_EQ(user->num_unread_messages, 3u);
	// The service keeps its record of requests for the whole test, so after the second login this
	// list has two items and the new one is at index 1.
	auto sent = m_service.Requests("login");
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].method, "POST");
	EXPECT_EQ(sent[0].Field("p"), kPassword);

	m_client->Logout();
	EXPECT_EQ(m_client->GetUserInfo(), nullptr);

	CallbackResult by_token;
	m_client->BeginLoginWithToken("alice", kToken, Into(&by_token));
	m_downloader->WaitForAllRequests();
	ASSERT_EQ(by_token.result, AchievementsClient::RESULT_OK) << by_token.message;
	ASSERT_NE(m_client->GetUserInfo(), nullptr);
	sent = m_service.Requests("login");
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[1].Field("t"), kToken);
	// A token login must not bring the password along, although one was used earlier on the same
	// client.
	EXPECT_EQ(sent[1].Field("p"), "");

	std::string avatar;
	EXPECT_EQ(m_client->GetUserImageUrl(&avatar), AchievementsClient::RESULT_OK);
	EXPECT_EQ(avatar, m_service.Host() + "/UserPic/alice.png");
}

TEST_F(AchievementsClientTest, FailedLoginCarriesTheServiceMessage)
{
	CallbackResult login;
	m_client->BeginLoginWithPassword("alice", "wrong-password", Into(&login));
	m_downloader->WaitForAllRequests();
	ASSERT_TRUE(login.called);
	EXPECT_EQ(login.result, AchievementsClient::RESULT_API_FAILURE);
	EXPECT_EQ(login.message, "Invalid User/Password combination. Please try again");
	EXPECT_EQ(m_client->GetUserInfo(), nullptr);

	// A game load after it has no user to load for.
	CallbackResult load;
	// With no user and no login under way there is nothing to wait for: the callback has run by
	// the time the call returns, the handle is 0 and not even the hash lookup is sent.
	EXPECT_EQ(m_client->BeginLoadGame(kGameHash, Into(&load)), 0u);
	EXPECT_TRUE(load.called);
	EXPECT_EQ(load.result, AchievementsClient::RESULT_LOGIN_REQUIRED);
	EXPECT_EQ(m_service.Count("gameid"), 0u);
}

TEST_F(AchievementsClientTest, UnknownHashLoadsNoGame)
{
	LogIn();
	const CallbackResult load = Load("ffffffffffffffffffffffffffffffff");
	ASSERT_TRUE(load.called);
	// An unknown hash is an answer and not a refusal, so the result differs from
	// RESULT_API_FAILURE. The lookup is made once, and the load stops before it asks for game
	// data.
	EXPECT_EQ(load.result, AchievementsClient::RESULT_NO_GAME_LOADED);
	EXPECT_EQ(m_client->GetGameInfo(), nullptr);
	EXPECT_EQ(m_service.Count("gameid"), 1u);
	EXPECT_EQ(m_service.Count("patch"), 0u);
}

TEST_F(AchievementsClientTest, RefusedOrUnreadableLoadStepEndsTheLoad)
{
	// Each step of a game load, answered with the service's refusal or with something that is not
	// an answer: the load ends there with the service's words (or the parser's code and the HTTP
	// status), no later step is asked for, and no game is left loaded.
	struct Case
	{
		const char* step;
		const char* next; // the step that must not follow ("" for the last one)
		bool refusal;
	};
	// Each of the three steps appears twice, once refused and once unreadable. The second column
	// names the request that would show that the load had gone on regardless.
	const Case cases[] = {
		{"patch", "postactivity", true},
		{"patch", "postactivity", false},
		{"postactivity", "unlocks", true},
		{"postactivity", "unlocks", false},
		{"unlocks", "", true},
		{"unlocks", "", false},
	};
	LogIn();
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.step) + (c.refusal ? " refused" : " unreadable"));
		// Request counts keep growing from case to case, so the test notes them before the load
		// and compares the difference. The last step has no next request, and 0 is just a filler
		// there.
		const size_t next_before = c.next[0] ? m_service.Count(c.next) : 0;
		const size_t unlocks_before = m_service.Count("unlocks");
		// Both kinds of answer carry HTTP status 200, so the body alone has to end the load.
		if (c.refusal)
			m_service.FailNext(c.step, 200, R"({"Success":false,"Error":"Not today"})");
		else
			m_service.FailNext(c.step, 200, "<html>gateway</html>");

		const CallbackResult load = Load();
		ASSERT_TRUE(load.called);
		if (c.refusal)
		{
			EXPECT_EQ(load.result, AchievementsClient::RESULT_API_FAILURE);
			EXPECT_EQ(load.message, "Not today");
		}
		else
		{
			// The code for an unreadable body is left open: it must be neither success nor the
			// refusal code, which belongs to a well-formed answer from the service.
			EXPECT_NE(load.result, AchievementsClient::RESULT_OK);
			EXPECT_NE(load.result, AchievementsClient::RESULT_API_FAILURE);
			EXPECT_EQ(load.message, "Unexpected answer from the service (HTTP status 200).");
		}
		EXPECT_FALSE(m_client->IsGameLoadPending());
		EXPECT_EQ(m_client->GetGameInfo(), nullptr);
		// A complete load asks for unlocks twice, so a growth of exactly one shows that it stopped
		// after the first of the two lists.
		if (c.next[0])
			EXPECT_EQ(m_service.Count(c.next), next_before);
		else // a refused hardcore list asks for no softcore list
			EXPECT_EQ(m_service.Count("unlocks"), unlocks_before + 1);
	}

	// The service answers again: the same load goes through.
	const CallbackResult load = Load();
	ASSERT_EQ(load.result, AchievementsClient::RESULT_OK) << load.message;
	ASSERT_NE(m_client->GetGameInfo(), nullptr);
}

TEST_F(AchievementsClientTest, GameLoadGivesTheGameItsSetAndTheUsersUnlocks)
{
	// The flag selects the hardcore list when true and the softcore list when false. Achievement 9
	// is in the softcore list only, which is what makes the two modes give different counts.
	m_service.SetUnlocks(55, true, {8});
	m_service.SetUnlocks(55, false, {8, 9});
	LogInAndLoad();

	const AchievementsClient::Game* game = m_client->GetGameInfo();
	ASSERT_NE(game, nullptr);
	EXPECT_EQ(game->id, 55u);
	EXPECT_EQ(game->title, "Test Game");
	EXPECT_EQ(game->hash, kGameHash);
	EXPECT_EQ(game->badge_name, "012345");
	EXPECT_EQ(game->badge_url, m_service.Host() + "/Images/012345.png");
	EXPECT_TRUE(m_client->HasAchievements());
	EXPECT_TRUE(m_client->HasLeaderboards());
	EXPECT_TRUE(m_client->HasRichPresence());
	// The unofficial achievement is left out unless asked for.
	EXPECT_FALSE(ListedAchievement(20).has_value());

	// Softcore: both of the user's unlocks count.
	const AchievementsClient::UserGameSummary summary = m_client->GetUserGameSummary();
	// The core set is 7, 8 and 9 with 5, 10 and 3 points, 18 together. In softcore 8 and 9 are
	// unlocked, which gives 2 achievements and 13 points.
	EXPECT_EQ(summary.num_core_achievements, 3u);
	EXPECT_EQ(summary.num_unofficial_achievements, 0u);
	EXPECT_EQ(summary.num_unlocked_achievements, 2u);
	EXPECT_EQ(summary.points_core, 18u);
	EXPECT_EQ(summary.points_unlocked, 13u);
	EXPECT_EQ(ListedAchievement(8)->state, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
	EXPECT_EQ(ListedAchievement(7)->state, AchievementsClient::ACHIEVEMENT_STATE_ACTIVE);

	std::vector<std::string> kinds;
	for (const auto& request : m_service.Requests())
		kinds.push_back(request.kind);
	// The order is part of the check: the hash is turned into a game id before the game data can
	// be asked for, and the unlocks come last, hardcore (h=1) before softcore (h=0).
	const std::vector<std::string> expected = {"login", "gameid", "patch", "postactivity", "unlocks", "unlocks"};
	EXPECT_EQ(kinds, expected);
	const auto unlocks = m_service.Requests("unlocks");
	EXPECT_EQ(unlocks[0].Field("h"), "1");
	EXPECT_EQ(unlocks[1].Field("h"), "0");

	// Badge URLs by state.
	std::string url;
	// The second argument picks the picture: 2 gives the plain badge and 1 the one with the _lock
	// suffix, whatever state the achievement itself is in.
	EXPECT_EQ(m_client->GetAchievementImageUrl(*ListedAchievement(7), 2, &url), AchievementsClient::RESULT_OK);
	EXPECT_EQ(url, m_service.Host() + "/Badge/00042.png");
	EXPECT_EQ(m_client->GetAchievementImageUrl(*ListedAchievement(7), 1, &url), AchievementsClient::RESULT_OK);
	EXPECT_EQ(url, m_service.Host() + "/Badge/00042_lock.png");
	// Achievement 9 has an empty badge name in the game data, so no address can be made for it and
	// the call reports a failure.
	EXPECT_NE(m_client->GetAchievementImageUrl(*ListedAchievement(9), 1, &url), AchievementsClient::RESULT_OK);

	// Rich presence follows memory as of the last frame.
	Frames(1);
	EXPECT_EQ(m_client->GetRichPresenceMessage(), "In the Town");
	m_memory[0x30] = 1;
	// The byte already says Dungeon, but the message was evaluated in the last frame, so it still
	// names the old place until another frame runs.
	EXPECT_EQ(m_client->GetRichPresenceMessage(), "In the Town");
	Frames(1);
	EXPECT_EQ(m_client->GetRichPresenceMessage(), "In the Dungeon");
	// The argument limits the text itself: six characters of "In the Dungeon" are "In the", with
	// no place taken off for a terminator.
	EXPECT_EQ(m_client->GetRichPresenceMessage(6), "In the");

	m_client->UnloadGame();
	EXPECT_EQ(m_client->GetGameInfo(), nullptr);
	EXPECT_FALSE(m_client->HasAchievements());
}

namespace
{
	// One achievement of the service's game data, with a badge name of ten characters.
	std::string TenCharacterBadgeAchievement(uint32_t id, const std::string& author = "a")
	{
		// Doubled braces are literal braces to fmt. For id 6000 the badge is 0000006000, the
		// points are 6000 % 50 = 0 and the address is 6000 % 256 = 112, or 0x0070; the remainder
		// keeps each address inside the fixture's 256 bytes.
		return fmt::format(R"({{"ID":{},"Title":"Title {}","Description":"Description {}","Flags":3,"Points":{},)"
						   R"("MemAddr":"0xH{:04x}=1","Author":"{}","BadgeName":"{:010}","Created":1,"Modified":2}})",
			id, id, id, id % 50, id % 0x100, author, id);
	}

	// An array of `count` zeros: more values than any game data has.
	std::string ManyValues(size_t count)
	{
		// The first value is written here and the loop adds the others with a leading comma, so a
		// count of 3 gives [0,0,0].
		std::string text = "[0";
		for (size_t i = 1; i < count; i++)
			text += ",0";
		return text + "]";
	}

	// A comma goes before each achievement except the first, so an empty vector gives a valid
	// empty array. The image name is the same for any game id, which is why a test can expect
	// badge 000077 for both of its games.
	std::string PatchDataWith(uint32_t game_id, const std::vector<std::string>& achievements)
	{
		std::string patch = fmt::format(R"({{"ID":{},"Title":"Big Set","ConsoleID":21,"ImageIcon":"/Images/000077.png","Achievements":[)", game_id);
		for (size_t i = 0; i < achievements.size(); i++)
			patch += (i ? "," : "") + achievements[i];
		patch += R"(],"Leaderboards":[]})";
		return patch;
	}
} // namespace

TEST_F(AchievementsClientTest, GameDataWithBadgeNamesOfOneLengthIsReadWithinItsBounds)
{
	// The service library's reader of this answer compared each badge name with the author it kept
	// for the achievement before, reading as many bytes as the badge name has: with two ten-character
	// badge names it read past the answer's record on the stack, with 6,000 past its heap buffer.
	struct Case
	{
		const char* hash;
		uint32_t game_id;
		uint32_t count;
	};
	const Case cases[] = {
		{"11111111111111111111111111111111", 77, 2},
		{"22222222222222222222222222222222", 78, 6000},
	};
	// One login serves both loads. The second game is loaded on top of the first without an unload
	// in between, so the load itself has to replace the old set.
	LogIn();
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.count);
		std::vector<std::string> achievements;
		for (uint32_t id = 1; id <= c.count; id++)
			achievements.push_back(TenCharacterBadgeAchievement(id));
		m_service.AddGame(c.hash, c.game_id, PatchDataWith(c.game_id, achievements));

		const CallbackResult load = Load(c.hash);
		ASSERT_EQ(load.result, AchievementsClient::RESULT_OK) << load.message;
		EXPECT_EQ(m_client->GetUserGameSummary().num_core_achievements, c.count);
		// Looks at the first achievement, the second as the first one with a predecessor, and the
		// last. With a count of 2 the last is the second again, which does no harm.
		for (const uint32_t id : {1u, 2u, c.count})
		{
			const std::optional<AchievementsClient::Achievement> achievement = ListedAchievement(id);
			ASSERT_TRUE(achievement.has_value()) << id;
			EXPECT_EQ(achievement->badge_name, fmt::format("{:010}", id));
			EXPECT_EQ(achievement->title, fmt::format("Title {}", id));
			EXPECT_EQ(achievement->description, fmt::format("Description {}", id));
			EXPECT_EQ(achievement->points, id % 50);
		}
		EXPECT_EQ(m_client->GetGameInfo()->badge_name, "000077");
	}
}

TEST_F(AchievementsClientTest, GameDataTextsAreUnescapedAndOddAnswersRefused)
{
	LogIn();
	// Escapes as the service writes them: quotes, backslashes, \u with surrogate pairs, a lone
	// surrogate (U+FFFD); null texts read as empty; a leaderboard's format and direction.
	const std::string patch = R"({"ID":79,"Title":"Caf\u00e9 \"Q\" \\ \ud83c\udfae","ConsoleID":21,"ImageIcon":null,
		"RichPresencePatch":null,"Achievements":[
		{"ID":1,"Title":"Line\nBreak","Description":null,"Flags":3,"Points":1,"MemAddr":"0xH0000=1","BadgeName":"\ud800x"}],
		"Leaderboards":[{"ID":5,"Title":"Fast","Description":"d","Mem":"STA:0xH0020=1::CAN:0xH0020=2::SUB:0xH0020=3::VAL:0xH0021","Format":"TIME","LowerIsBetter":1}]})";
	m_service.AddGame("33333333333333333333333333333333", 79, patch);
	const CallbackResult load = Load("33333333333333333333333333333333");
	ASSERT_EQ(load.result, AchievementsClient::RESULT_OK) << load.message;
	EXPECT_EQ(m_client->GetGameInfo()->title, "Caf\xC3\xA9 \"Q\" \\ \xF0\x9F\x8E\xAE");
	EXPECT_EQ(m_client->GetGameInfo()->badge_name, "");
	EXPECT_FALSE(m_client->HasRichPresence());
	const std::optional<AchievementsClient::Achievement> achievement = ListedAchievement(1);
	ASSERT_TRUE(achievement.has_value());
	EXPECT_EQ(achievement->title, "Line\nBreak");
	EXPECT_EQ(achievement->description, "");
	// Just the lone surrogate is replaced, by the three bytes of U+FFFD; the x after it is kept.
	EXPECT_EQ(achievement->badge_name, "\xEF\xBF\xBDx");
	const AchievementsClient::Leaderboard* leaderboard = m_client->GetLeaderboardInfo(5);
	ASSERT_NE(leaderboard, nullptr);
	EXPECT_EQ(leaderboard->format, AchievementsClient::LEADERBOARD_FORMAT_TIME);
	// The data gives this flag as the number 1, while game 55 writes it as a JSON false, so both
	// forms have to be understood.
	EXPECT_TRUE(leaderboard->lower_is_better);

	// Answers that cannot be game data end the load with the usual message, whatever is wrong.
	const std::string good_achievement = TenCharacterBadgeAchievement(1);
	// The rows go from the outer shape inwards: no object, missing or mistyped members, and ids
	// just outside 32 bits (-1 and 4294967296, one above the largest). Then follow text cut at 120
	// characters, a brace too many, broken escapes, 100,000 nested arrays and 600,000 values,
	// which probe the limits on depth and size.
	const std::string unreadable[] = {
		"",
		"[]",
		R"({"Success":true})",
		R"({"Success":true,"PatchData":[]})",
		R"({"Success":true,"PatchData":{"ID":1,"Title":"G","ConsoleID":21,"Achievements":[]}})",
		R"({"Success":true,"PatchData":{"ID":1,"Title":"G","ConsoleID":21,"Achievements":{},"Leaderboards":[]}})",
		R"({"Success":true,"PatchData":{"ID":-1,"Title":"G","ConsoleID":21,"Achievements":[],"Leaderboards":[]}})",
		R"({"Success":true,"PatchData":{"ID":4294967296,"Title":"G","ConsoleID":21,"Achievements":[],"Leaderboards":[]}})",
		R"({"Success":true,"PatchData":{"ID":1,"Title":7,"ConsoleID":21,"Achievements":[],"Leaderboards":[]}})",
		R"({"Success":true,"PatchData":{"ID":1,"Title":"G","ConsoleID":21,"Achievements":[1],"Leaderboards":[]}})",
		R"({"Success":true,"PatchData":{"ID":1,"Title":"G","ConsoleID":21,"Achievements":[{"ID":1}],"Leaderboards":[]}})",
		R"({"Success":true,"PatchData":{"ID":1,"Title":"G","ConsoleID":21,"Achievements":[],"Leaderboards":[{"ID":1,"Title":"L"}]}})",
		"{\"Success\":true,\"PatchData\":" + PatchDataWith(1, {good_achievement}).substr(0, 120),
		"{\"Success\":true,\"PatchData\":" + PatchDataWith(1, {good_achievement}) + "}}",
		R"({"Success":true,"PatchData":{"ID":1,"Title":"G\u12"}})",
		R"({"Success":true,"PatchData":{"ID":1,"Title":"G\q"}})",
		std::string(100000, '[') + std::string(100000, ']'),
		ManyValues(600000),
	};
	for (const std::string& body : unreadable)
	{
		// The trace is cut because some bodies are huge: the one with 600,000 zeros is about 1.2
		// million characters long.
		SCOPED_TRACE(body.substr(0, 160));
		// Just the game data step is replaced. The hash lookup before it answers as usual, so each
		// load gets as far as the body under test.
		m_service.FailNext("patch", 200, body);
		const CallbackResult failed = Load();
		ASSERT_TRUE(failed.called);
		EXPECT_NE(failed.result, AchievementsClient::RESULT_OK);
		EXPECT_EQ(failed.message, "Unexpected answer from the service (HTTP status 200).");
		// On the first pass game 79 is still loaded from above, so this also shows that a failed
		// load does not leave the previous game in place.
		EXPECT_EQ(m_client->GetGameInfo(), nullptr);
	}
}

TEST_F(AchievementsClientTest, UnofficialAchievementsLoadWhenAskedForAndAreNeverSent)
{
	// Set before the load, so that the set is built with achievement 20 in it.
	m_client->SetUnofficialEnabled(true);
	LogInAndLoad();
	const std::optional<AchievementsClient::Achievement> draft = ListedAchievement(20);
	ASSERT_TRUE(draft.has_value());
	EXPECT_EQ(draft->category, AchievementsClient::ACHIEVEMENT_CATEGORY_UNOFFICIAL);
	EXPECT_EQ(m_client->GetUserGameSummary().num_unofficial_achievements, 1u);

	// The condition has to be seen false before it can trigger, so frames with the byte at 0 run
	// before the byte changes. Other tests open with a few idle frames for the same reason.
	Frames(2);
	m_memory[0x13] = 1;
	Frames(1);
	m_downloader->WaitForAllRequests();
	ASSERT_EQ(EventTypes(), std::vector<uint32_t>{AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED});
	EXPECT_EQ(m_events[0].id, 20u);
	// The unlock is raised as an event like any other, but no award request follows, even after
	// waiting for whatever is outstanding.
	EXPECT_EQ(m_service.Count("awardachievement"), 0u);
}

TEST_F(AchievementsClientTest, LoadStartedDuringLoginWaitsForIt)
{
	CallbackResult login;
	CallbackResult load;
	m_client->BeginLoginWithToken("alice", kToken, Into(&login));
	// Unlike a load with no login at all, this one is accepted: it gets a handle and counts as
	// pending although no request of its own can be sent yet.
	EXPECT_NE(m_client->BeginLoadGame(kGameHash, Into(&load)), 0u);
	EXPECT_TRUE(m_client->IsGameLoadPending());
	// A single wait carries the login and then the whole load, because requests begun while an
	// earlier answer is handled are waited for too.
	m_downloader->WaitForAllRequests();
	EXPECT_EQ(login.result, AchievementsClient::RESULT_OK);
	ASSERT_TRUE(load.called);
	EXPECT_EQ(load.result, AchievementsClient::RESULT_OK) << load.message;
	EXPECT_NE(m_client->GetGameInfo(), nullptr);
	EXPECT_FALSE(m_client->IsGameLoadPending());
}

TEST_F(AchievementsClientTest, AchievementUnlocksOnTheFrameAfterMemoryChanges)
{
	// Leaves 7 as the one core achievement still locked in softcore, so unlocking it also
	// completes the game.
	m_service.SetUnlocks(55, false, {8, 9});
	LogInAndLoad();

	Frames(3);
	EXPECT_TRUE(m_events.empty());
	m_memory[0x10] = 5;
	EXPECT_TRUE(m_events.empty());
	Frames(1);
	// Both events come from the same frame, with the unlock first. Nothing has been waited for
	// yet, so they do not depend on the service accepting the award.
	const std::vector<uint32_t> expected = {AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED, AchievementsClient::EVENT_GAME_COMPLETED};
	ASSERT_EQ(EventTypes(), expected);
	EXPECT_EQ(m_events[0].id, 7u);
	const std::optional<AchievementsClient::Achievement> first = ListedAchievement(7);
	EXPECT_EQ(first->state, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
	EXPECT_EQ(first->unlocked, AchievementsClient::ACHIEVEMENT_UNLOCKED_SOFTCORE);
	EXPECT_EQ(m_client->GetUserGameSummary().num_unlocked_achievements, 3u);

	m_downloader->WaitForAllRequests();
	const auto awards = m_service.Requests("awardachievement");
	ASSERT_EQ(awards.size(), 1u);
	EXPECT_EQ(awards[0].Field("a"), "7");
	// The award names its mode: h is 0 because hardcore was not turned on. The game hash goes
	// along in m.
	EXPECT_EQ(awards[0].Field("h"), "0");
	EXPECT_EQ(awards[0].Field("m"), kGameHash);

	// It does not trigger again.
	m_memory[0x10] = 0;
	// The condition goes false and then true again, which would be enough for a fresh trigger. The
	// counts below stay at the two events and the one request from before.
	Frames(2);
	m_memory[0x10] = 5;
	Frames(2);
	m_downloader->WaitForAllRequests();
	EXPECT_EQ(m_events.size(), 2u);
	EXPECT_EQ(m_service.Count("awardachievement"), 1u);
}

TEST_F(AchievementsClientTest, SpectatorModeSendsNothing)
{
	m_client->SetSpectatorModeEnabled(true);
	LogInAndLoad();
	Frames(2);
	m_memory[0x10] = 5;
	Frames(1);
	m_downloader->WaitForAllRequests();
	// The unlock is still shown to the player; just the award to the service is held back.
	ASSERT_FALSE(m_events.empty());
	EXPECT_EQ(m_events[0].type, AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED);
	EXPECT_EQ(m_service.Count("awardachievement"), 0u);
}

TEST_F(AchievementsClientTest, LeaderboardStartsTracksAndSubmitsInHardcore)
{
	// The service will answer a submission with rank 4 of 17 entries, which the scoreboard event
	// at the end must repeat.
	m_service.SetLeaderboardRank(4, 17);
	// Turned on before the game is loaded. With a game loaded the same call raises a reset event,
	// which would be in the way of the event lists compared below.
	m_client->SetHardcoreEnabled(true);
	LogInAndLoad();

	Frames(2);
	m_memory[0x20] = 1;
	m_memory[0x21] = 7;
	Frames(1);
	// The extra parentheses keep the commas inside the braces from splitting the macro's
	// arguments.
	ASSERT_EQ(EventTypes(), (std::vector<uint32_t>{AchievementsClient::EVENT_LEADERBOARD_STARTED, AchievementsClient::EVENT_LEADERBOARD_TRACKER_SHOW}));
	EXPECT_EQ(m_events[0].id, 30u);
	// The client picks the tracker's id, so the test takes it from the show event and then expects
	// the update and the hide to carry the same one.
	const uint32_t tracker = m_events[1].id;
	const std::string shown = m_events[1].text;
	EXPECT_EQ(m_client->GetLeaderboardInfo(30)->state, AchievementsClient::LEADERBOARD_STATE_TRACKING);

	m_events.clear();
	m_memory[0x21] = 42;
	Frames(1);
	ASSERT_EQ(EventTypes(), std::vector<uint32_t>{AchievementsClient::EVENT_LEADERBOARD_TRACKER_UPDATE});
	EXPECT_EQ(m_events[0].id, tracker);
	// The test checks that the shown value changed when the byte went from 7 to 42, without fixing
	// how a tracker formats it.
	EXPECT_NE(m_events[0].text, shown);

	m_events.clear();
	// The value byte still holds 42 in the frame that submits, so 42 is the score the request must
	// carry.
	m_memory[0x20] = 3;
	Frames(1);
	ASSERT_EQ(EventTypes(), (std::vector<uint32_t>{AchievementsClient::EVENT_LEADERBOARD_SUBMITTED, AchievementsClient::EVENT_LEADERBOARD_TRACKER_HIDE}));
	EXPECT_EQ(m_events[1].id, tracker);
	m_downloader->WaitForAllRequests();
	const auto entries = m_service.Requests("submitlbentry");
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].Field("i"), "30");
	EXPECT_EQ(entries[0].Field("s"), "42");
	// The third event comes from the service's answer, so it appears after the wait and not in the
	// frame that submitted.
	ASSERT_EQ(m_events.size(), 3u);
	EXPECT_EQ(m_events[2].type, AchievementsClient::EVENT_LEADERBOARD_SCOREBOARD);
	EXPECT_EQ(m_events[2].id, 30u);
	EXPECT_EQ(m_events[2].text, "4/17");

	// A second attempt that fails.
	m_events.clear();
	m_memory[0x20] = 0;
	// A frame with the start byte at 0 separates the two attempts, so the following 1 is a new
	// start.
	Frames(1);
	m_memory[0x20] = 1;
	Frames(1);
	m_memory[0x20] = 2;
	Frames(1);
	EXPECT_EQ(EventTypes(), (std::vector<uint32_t>{AchievementsClient::EVENT_LEADERBOARD_STARTED, AchievementsClient::EVENT_LEADERBOARD_TRACKER_SHOW,
								AchievementsClient::EVENT_LEADERBOARD_FAILED, AchievementsClient::EVENT_LEADERBOARD_TRACKER_HIDE}));
	m_downloader->WaitForAllRequests();
	// The count is still the one from the first attempt: a failed attempt hides its tracker and
	// sends no entry.
	EXPECT_EQ(m_service.Count("submitlbentry"), 1u);
}

TEST_F(AchievementsClientTest, LeaderboardsAreInactiveInSoftcore)
{
	LogInAndLoad();
	Frames(2);
	// The same byte starts an attempt in the hardcore test above. Here the leaderboard stays
	// inactive and raises nothing.
	m_memory[0x20] = 1;
	Frames(2);
	EXPECT_TRUE(m_events.empty());
	EXPECT_EQ(m_client->GetLeaderboardInfo(30)->state, AchievementsClient::LEADERBOARD_STATE_INACTIVE);
}

TEST_F(AchievementsClientTest, SwitchingHardcoreOnAsksForAResetAndReopensSoftcoreUnlocks)
{
	m_service.SetUnlocks(55, true, {8});
	m_service.SetUnlocks(55, false, {8, 9});
	LogInAndLoad();
	EXPECT_EQ(ListedAchievement(9)->state, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);

	// With a game loaded the switch has to start play over, and the client asks for that through
	// an event. The achievement states are regrouped by the time the call returns.
	m_client->SetHardcoreEnabled(true);
	EXPECT_TRUE(m_client->IsHardcoreEnabled());
	ASSERT_EQ(EventTypes(), std::vector<uint32_t>{AchievementsClient::EVENT_RESET});
	// Only the hardcore unlock counts now; the softcore one can be earned again.
	EXPECT_EQ(ListedAchievement(9)->state, AchievementsClient::ACHIEVEMENT_STATE_ACTIVE);
	EXPECT_EQ(ListedAchievement(8)->state, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
	EXPECT_EQ(m_client->GetUserGameSummary().num_unlocked_achievements, 1u);
	EXPECT_EQ(m_client->GetLeaderboardInfo(30)->state, AchievementsClient::LEADERBOARD_STATE_ACTIVE);

	m_client->SetHardcoreEnabled(false);
	// The one event is still the reset from turning hardcore on; turning it off adds none. The
	// softcore unlocks count again and leaderboards go back to inactive.
	EXPECT_EQ(m_events.size(), 1u);
	EXPECT_EQ(ListedAchievement(9)->state, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
	EXPECT_EQ(m_client->GetUserGameSummary().num_unlocked_achievements, 2u);
	EXPECT_EQ(m_client->GetLeaderboardInfo(30)->state, AchievementsClient::LEADERBOARD_STATE_INACTIVE);
}

TEST_F(AchievementsClientTest, TimeOutReachesTheClientAsRetryableStatus)
{
	TestLogCapture log;
	// The answer is held for 60 seconds against a limit of one, so the limit always ends the
	// request and the test does not have to wait for the service.
	m_downloader->SetTimeout(1.0f);
	m_service.SetDelay("login", std::chrono::seconds(60));
	CallbackResult login;
	m_client->BeginLoginWithToken("alice", kToken, Into(&login));
	m_downloader->WaitForAllRequests();
	ASSERT_TRUE(login.called);
	EXPECT_EQ(login.result, AchievementsClient::RESULT_NO_RESPONSE);
	EXPECT_EQ(login.message, "The request timed out.");
	// The log shows the mapped status, -2 for a time-out, while the callback gets a result code
	// and a message to show.
	EXPECT_TRUE(log.Contains("Achievements: login request failed with status -2")) << log.Text();
	EXPECT_EQ(m_client->GetUserInfo(), nullptr);
	EXPECT_FALSE(m_client->IsLoginPending());
}

TEST_F(AchievementsClientTest, AbortCancelsTheRequestAndDropsItsCompletion)
{
	TestLogCapture log;
	m_service.SetDelay("login", std::chrono::seconds(60));
	CallbackResult login;
	CallbackResult load;
	const auto handle = m_client->BeginLoginWithToken("alice", kToken, Into(&login));
	m_client->BeginLoadGame(kGameHash, Into(&load));
	// One poll lets the downloader work on the login, so the abort has to cancel a request in
	// progress.
	m_downloader->PollRequests();
	// Aborting the login silences the login's own callback only. The waiting load was not aborted,
	// so it is told within this call that there is no user.
	m_client->Abort(handle);
	EXPECT_FALSE(m_client->IsLoginPending());
	// The load that waited for the login cannot go on.
	EXPECT_TRUE(load.called);
	EXPECT_EQ(load.result, AchievementsClient::RESULT_LOGIN_REQUIRED);

	// The cancelled request still has to be finished by the downloader. It reaches the client with
	// the mapped status -1, which is logged but not passed on to the login's callback.
	m_downloader->WaitForAllRequests();
	EXPECT_FALSE(login.called);
	EXPECT_EQ(m_client->GetUserInfo(), nullptr);
	EXPECT_TRUE(log.Contains("Achievements: login request failed with status -1")) << log.Text();
}

TEST_F(AchievementsClientTest, AbortedGameLoadLeavesNoGame)
{
	LogIn();
	// Holding back the game data keeps the load in the middle of its steps, after the hash lookup,
	// when the abort comes.
	m_service.SetDelay("patch", std::chrono::seconds(60));
	CallbackResult load;
	const auto handle = m_client->BeginLoadGame(kGameHash, Into(&load));
	// Polls until the service has received the game data request, so that the abort hits that
	// step. The second condition ends the loop if the load stops early, when the count would never
	// rise.
	while (m_service.Count("patch") == 0 && m_downloader->HasAnyRequests())
		m_downloader->PollRequests();
	m_client->Abort(handle);
	m_downloader->WaitForAllRequests();
	EXPECT_FALSE(load.called);
	EXPECT_FALSE(m_client->IsGameLoadPending());
	EXPECT_EQ(m_client->GetGameInfo(), nullptr);
}

TEST_F(AchievementsClientTest, ServerErrorsAndLostConnectionsBecomeEvents)
{
	LogInAndLoad();
	m_service.FailNext("awardachievement", 200, R"({"Success":false,"Error":"Achievement 7 is not in a core set"})");
	Frames(2);
	m_memory[0x10] = 5;
	Frames(1);
	m_downloader->WaitForAllRequests();
	ASSERT_EQ(EventTypes(), (std::vector<uint32_t>{AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED, AchievementsClient::EVENT_SERVER_ERROR}));
	// The event names the call as award_achievement, while the fake service files the same request
	// under awardachievement.
	EXPECT_EQ(m_events[1].text, "award_achievement: Achievement 7 is not in a core set");

	// The service cannot be reached for the next award: it is retried until it goes through.
	m_events.clear();
	// A 503 passes the status mapping unchanged and counts as the service being away. That leads
	// to a retry, where the refusal above, a proper answer with status 200, was final.
	m_service.FailNext("awardachievement", 503, "unavailable");
	m_memory[0x11] = 1;
	Frames(1);
	m_downloader->WaitForAllRequests();
	ASSERT_EQ(EventTypes(), (std::vector<uint32_t>{AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED, AchievementsClient::EVENT_DISCONNECTED}));
	// The retry waits a second; polling goes on until it has been answered (for at most a minute,
	// in case it never is).
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
	while (m_events.size() < 3 && std::chrono::steady_clock::now() < give_up)
	{
		// Idle lets the client send the award again when it is due, without running a frame, and
		// the poll then moves that request along. Waiting for the downloader alone would not do,
		// since the award is not a request until the client sends it.
		m_client->Idle();
		m_downloader->PollRequests();
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	ASSERT_EQ(EventTypes(), (std::vector<uint32_t>{AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED, AchievementsClient::EVENT_DISCONNECTED,
								AchievementsClient::EVENT_RECONNECTED}));
	const auto awards = m_service.Requests("awardachievement");
	// The three awards are 7, which was refused, then 8 answered with 503, then 8 once more when
	// the retry went through.
	ASSERT_EQ(awards.size(), 3u);
	EXPECT_EQ(awards[1].Field("a"), "8");
	EXPECT_EQ(awards[2].Field("a"), "8");
}

TEST_F(AchievementsClientTest, AwardAnswersAreReadAsTheServiceMeansThem)
{
	// An award the user already has is no failure; a refusal or an answer that is none is one.
	struct Case
	{
		const char* body;
		const char* error; // "" for none
	};
	// The first text tells that the user has the award already and counts as success; the second
	// stops inside the word "already" and is a plain refusal. A refusal without words gets a stock
	// text, an odd Score does not spoil a success, and a body cut short is unreadable.
	const Case cases[] = {
		{R"({"Success":false,"Error":"User already has hardcore and regular achievements awarded."})", ""},
		{R"({"Success":false,"Error":"User alr"})", "award_achievement: User alr"},
		{R"({"Success":false})", "award_achievement: The award was refused."},
		{R"({"Success":true,"Score":"many"})", ""},
		{R"({"Success":true,"Score":)", "award_achievement: Unexpected answer from the service (HTTP status 200)."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.body);
		m_events.clear();
		// Loading the game anew makes achievement 7 active again, so each case can unlock it. On
		// the first pass there is no game yet and the call has nothing to unload.
		m_client->UnloadGame();
		LogInAndLoad();
		m_service.FailNext("awardachievement", 200, c.body);
		Frames(2);
		m_memory[0x10] = 5;
		Frames(1);
		// Puts the byte back for the next case. Otherwise its condition would hold from the first
		// frame and never be seen false.
		m_memory[0x10] = 0;
		m_downloader->WaitForAllRequests();
		ASSERT_FALSE(m_events.empty());
		EXPECT_EQ(m_events[0].type, AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED);
		std::string error;
		// Not every case raises an error event. If none is found the text stays empty, which is
		// what the rows with "" expect.
		for (const SeenEvent& event : m_events)
		{
			if (event.type == AchievementsClient::EVENT_SERVER_ERROR)
				error = event.text;
		}
		EXPECT_EQ(error, c.error);
	}
}

TEST_F(AchievementsClientTest, ProgressRoundTripRestoresHitCounts)
{
	LogInAndLoad();
	// With no room at all the call reports the short buffer and does not write through the null
	// pointer. The right size comes from GetProgressSize.
	EXPECT_EQ(m_client->SerializeProgress(nullptr, 0), AchievementsClient::RESULT_INSUFFICIENT_BUFFER);

	// Achievement 9 needs ten frames with byte 0x12 at 1. Three frames, then save.
	Frames(1);
	m_memory[0x12] = 1;
	// Three frames with the byte at 1 are three hits out of the ten that achievement 9 needs, and
	// that count is what gets saved.
	Frames(3);
	const size_t size = m_client->GetProgressSize();
	ASSERT_GT(size, 0u);
	std::vector<uint8_t> saved(size);
	ASSERT_EQ(m_client->SerializeProgress(saved.data(), saved.size()), AchievementsClient::RESULT_OK);

	// Five more frames, then back to the saved three: seven more are needed, not two.
	Frames(5);
	// The count stands at 3 + 5 = 8 here and goes back to 3. Six more frames make 9 and raise
	// nothing, and the next one makes 10 and triggers.
	ASSERT_EQ(m_client->DeserializeProgress(saved.data(), saved.size()), AchievementsClient::RESULT_OK);
	Frames(6);
	EXPECT_TRUE(m_events.empty());
	Frames(1);
	ASSERT_EQ(EventTypes(), std::vector<uint32_t>{AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED});
	EXPECT_EQ(m_events[0].id, 9u);
}

TEST_F(AchievementsClientTest, TruncatedAndGarbageProgressIsRefused)
{
	LogInAndLoad();
	Frames(1);
	m_memory[0x12] = 1;
	Frames(3);
	std::vector<uint8_t> saved(m_client->GetProgressSize());
	ASSERT_EQ(m_client->SerializeProgress(saved.data(), saved.size()), AchievementsClient::RESULT_OK);

	// Every truncation, each in a buffer of exactly its size so that the sanitizer sees a read past it.
	for (size_t cut = 0; cut < saved.size(); cut++)
	{
		std::vector<uint8_t> part(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut));
		// The empty cut is passed as a null pointer with size 0, so that pair is covered too. Any
		// cut, down to a single missing byte at the end, has to give the same result code.
		EXPECT_EQ(m_client->DeserializeProgress(part.empty() ? nullptr : part.data(), part.size()),
			AchievementsClient::RESULT_INVALID_STATE)
			<< cut;
	}

	struct GarbageCase
	{
		const char* name;
		std::vector<uint8_t> bytes;
	};
	std::vector<uint8_t> bad_digest = saved;
	// One flipped bit in the last byte changes the stored digest while the payload stays as it was
	// saved.
	bad_digest.back() ^= 0x01;
	std::vector<uint8_t> bad_payload = saved;
	// A four-byte marker, a four-byte chunk name and a four-byte length come first, as the huge
	// chunk case below spells out, so index 12 is the first byte of the payload. Here the digest
	// is intact and the data no longer fits it.
	bad_payload[12] ^= 0x40;
	// In the huge chunk case the length bytes F0 FF FF FF read as 0xFFFFFFF0 in little-endian
	// order, far more than the 12 bytes given. Adding it to a 32-bit position would wrap around to
	// a small number.
	const GarbageCase cases[] = {
		{"zeros", std::vector<uint8_t>(64, 0)},
		{"text", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e'}},
		{"marker then a huge chunk", std::vector<uint8_t>{'R', 'A', 'P', '\n', 'M', 'R', 'E', 'F', 0xF0, 0xFF, 0xFF, 0xFF}},
		{"changed digest", bad_digest},
		{"changed payload", bad_payload},
	};
	// The cases are broken in different ways, so the check asks only that none is accepted, not
	// for one particular code.
	for (const GarbageCase& c : cases)
		EXPECT_NE(m_client->DeserializeProgress(c.bytes.data(), c.bytes.size()), AchievementsClient::RESULT_OK) << c.name;

	// Without a game there is nothing to restore.
	m_client->UnloadGame();
	EXPECT_EQ(m_client->GetProgressSize(), 0u);
	// The buffer is the intact one saved above, so the result here comes from the missing game and
	// not from its contents.
	EXPECT_EQ(m_client->DeserializeProgress(saved.data(), saved.size()), AchievementsClient::RESULT_NO_GAME_LOADED);
}

TEST_F(AchievementsClientTest, ResetStartsHitCountsAndAttemptsOver)
{
	m_client->SetHardcoreEnabled(true);
	LogInAndLoad();
	Frames(1);
	m_memory[0x12] = 1;
	m_memory[0x20] = 1;
	// Five frames give achievement 9 half of its ten hits and keep a leaderboard attempt running,
	// so the reset has both kinds of progress to clear.
	Frames(5);
	ASSERT_EQ(EventTypes(), (std::vector<uint32_t>{AchievementsClient::EVENT_LEADERBOARD_STARTED, AchievementsClient::EVENT_LEADERBOARD_TRACKER_SHOW}));
	m_client->Reset();
	EXPECT_EQ(m_events.back().type, AchievementsClient::EVENT_LEADERBOARD_TRACKER_HIDE);
	// The attempt is dropped, not submitted, and the leaderboard is ready for another start.
	EXPECT_EQ(m_client->GetLeaderboardInfo(30)->state, AchievementsClient::LEADERBOARD_STATE_ACTIVE);

	// The five frames are forgotten: without the reset it would trigger within six more.
	m_events.clear();
	// The start byte goes back to 0 so that no new attempt adds events to the ones counted below.
	m_memory[0x20] = 0;
	Frames(9);
	EXPECT_TRUE(m_events.empty());
	// Nine frames stay under the ten that are needed. Two more bring it to eleven, which leaves
	// one frame to spare.
	Frames(2);
	ASSERT_EQ(EventTypes(), std::vector<uint32_t>{AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED});
}

TEST_F(AchievementsClientTest, ImagesAreServedOrMissing)
{
	m_service.SetImage("/Badge/00042.png", "PNGDATA");
	struct Fetch
	{
		int status = 0;
		std::string body;
	};
	Fetch found;
	Fetch missing;
	// These requests go straight to the downloader, past the client. The callbacks refer to
	// locals, so the wait below has to finish before the results are read and before the test
	// ends.
	m_downloader->CreateRequest(m_service.Host() + "/Badge/00042.png", [&found](int32_t status, const std::string&, HTTPDownloader::Data data) {
		found.status = status;
		found.body.assign(data.begin(), data.end());
	});
	m_downloader->CreateRequest(m_service.Host() + "/Badge/00043.png",
		[&missing](int32_t status, const std::string&, HTTPDownloader::Data) { missing.status = status; });
	m_downloader->WaitForAllRequests();
	EXPECT_EQ(found.status, 200);
	EXPECT_EQ(found.body, "PNGDATA");
	EXPECT_EQ(missing.status, 404);
	// The missing image counts too: it was asked for and answered with 404.
	EXPECT_EQ(m_service.Count("image"), 2u);
}

TEST_F(AchievementsClientTest, NoPasswordOrTokenReachesTheLog)
{
	// Captures at the Trace level, so that detailed messages are searched for the secrets as well.
	TestLogCapture log(Console::LogLevel::Trace);
	CallbackResult bad;
	// The refused login goes first, so a mistyped password is covered too. It also puts the good
	// login at index 1 of the recorded requests.
	m_client->BeginLoginWithPassword("alice", "wrong-password", Into(&bad));
	m_downloader->WaitForAllRequests();
	CallbackResult good;
	m_client->BeginLoginWithPassword("alice", kPassword, Into(&good));
	m_downloader->WaitForAllRequests();
	ASSERT_EQ(good.result, AchievementsClient::RESULT_OK);
	// Hardcore lets the leaderboard attempt below run, so a score submission is part of the
	// captured exchange along with the login, the load, the award and the logout.
	m_client->SetHardcoreEnabled(true);
	ASSERT_EQ(Load().result, AchievementsClient::RESULT_OK);
	Frames(2);
	m_memory[0x10] = 5;
	m_memory[0x20] = 1;
	Frames(1);
	m_memory[0x20] = 3;
	Frames(1);
	m_downloader->WaitForAllRequests();
	m_client->Logout();

	// Both secrets went out (to the service) ...
	ASSERT_EQ(m_service.Requests("awardachievement").at(0).Field("t"), kToken);
	ASSERT_EQ(m_service.Requests("login").at(1).Field("p"), kPassword);
	// ... and none of them into the log, which did record the exchange.
	const std::string text = log.Text();
	// The two positive searches make the negative ones meaningful: with an empty capture, looking
	// for a password would find nothing and prove nothing.
	EXPECT_NE(text.find("Achievements: Logged in as alice"), std::string::npos) << text;
	EXPECT_NE(text.find("Achievement 7 awarded"), std::string::npos) << text;
	EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
	EXPECT_EQ(text.find("wrong-password"), std::string::npos) << text;
	EXPECT_EQ(text.find(kToken), std::string::npos) << text;
}

TEST_F(AchievementsClientTest, ChallengeAndProgressIndicatorsFollowTheRuntime)
{
	m_service.AddGame(kIndicatorGameHash, 56, kIndicatorPatchData);
	LogIn();
	// Load is given the other hash, so the game from SetUp plays no part here and bytes 0x14 to
	// 0x16 drive the events.
	ASSERT_EQ(Load(kIndicatorGameHash).result, AchievementsClient::RESULT_OK);
	EXPECT_FALSE(m_client->HasLeaderboards());
	EXPECT_FALSE(m_client->HasRichPresence());
	Frames(2);
	EXPECT_TRUE(m_events.empty());

	struct Step
	{
		uint32_t address;
		uint8_t value;
		std::vector<uint32_t> types;
		uint32_t id;
		const char* text;
	};
	// The steps build on each other because memory is not put back between them. Byte 0x14 stays 1
	// from the third step on, so setting 0x15 in the last one completes the challenge. Measured
	// progress is text such as "2/5"; achievement 40 measures nothing and has none.
	const Step steps[] = {
		{0x14, 1, {AchievementsClient::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW}, 40, ""},
		{0x14, 0, {AchievementsClient::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE}, 40, ""},
		{0x14, 1, {AchievementsClient::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW}, 40, ""},
		{0x16, 2, {AchievementsClient::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW}, 41, "2/5"},
		{0x16, 3, {AchievementsClient::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE}, 41, "3/5"},
		// The challenge met: its indicator goes before the unlock.
		{0x15, 1, {AchievementsClient::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, AchievementsClient::EVENT_ACHIEVEMENT_TRIGGERED}, 40, ""},
	};
	for (const Step& step : steps)
	{
		m_events.clear();
		m_memory[step.address] = step.value;
		Frames(1);
		// The value is cast because a uint8_t would be printed as a character.
		EXPECT_EQ(EventTypes(), step.types) << "byte " << step.address << " = " << int(step.value);
		for (const SeenEvent& e : m_events)
		{
			EXPECT_EQ(e.id, step.id);
			EXPECT_EQ(e.text, step.text);
		}
	}

	// A reset hides what is still shown.
	m_events.clear();
	m_client->Reset();
	// Only the progress indicator is left to hide, since the challenge indicator went away with
	// the unlock in the last step.
	EXPECT_EQ(EventTypes(), std::vector<uint32_t>{AchievementsClient::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE});
}

// --- Lists and leaderboard entries --------------------------------------------------------------

namespace
{
	// The counterpart of CallbackResult for fetches, which also owns the list that was delivered.
	// Entries stay null when a fetch fails.
	struct FetchResult
	{
		bool called = false;
		int result = 0;
		std::string message;
		std::unique_ptr<AchievementsClient::LeaderboardEntryList> entries;
	};

	// The result must stay alive until the fetch completes or is aborted, because the lambda holds
	// a plain pointer to it.
	AchievementsClient::LeaderboardEntriesCallback FetchInto(FetchResult* out)
	{
		return [out](int result, const char* message, std::unique_ptr<AchievementsClient::LeaderboardEntryList> entries) {
			out->called = true;
			out->result = result;
			out->message = message ? message : "";
			// Moving the list hands its ownership to the result, so the test can read the entries
			// after the callback has returned.
			out->entries = std::move(entries);
		};
	}

	// Joins all buckets of the given type and keeps the order of the list, so tests compare the
	// order of the ids as well. A type with no bucket gives an empty vector.
	std::vector<uint32_t> BucketIds(const AchievementsClient::AchievementList& list, uint8_t type)
	{
		std::vector<uint32_t> ids;
		for (const auto& bucket : list.buckets)
		{
			if (bucket.bucket_type != type)
				continue;
			for (const auto& achievement : bucket.achievements)
				ids.push_back(achievement.id);
		}
		return ids;
	}

	std::vector<FakeAchievementsService::RankedEntry> Ranking(size_t count, const std::string& user_at, size_t user_pos)
	{
		std::vector<FakeAchievementsService::RankedEntry> ranking;
		for (size_t i = 0; i < count; i++)
		{
			// Index i stands for rank i + 1, with the score falling and the date rising by one per
			// place. Index 24 is rank 25 with score 9976 and date 1600000024. A position at or
			// past count leaves the named user out.
			const std::string name = (i == user_pos) ? user_at : ("player" + std::to_string(i + 1));
			ranking.push_back({name, static_cast<int32_t>(10000 - i), 1600000000 + static_cast<int64_t>(i)});
		}
		return ranking;
	}
} // namespace

// Without a game the answer is a null pointer and not an empty list, so callers have to check it
// before they look at the buckets.
TEST_F(AchievementsClientTest, ListsWithoutAGameAreNull)
{
	EXPECT_EQ(m_client->CreateAchievementList(AchievementsClient::ACHIEVEMENT_LIST_CORE_AND_UNOFFICIAL,
				  AchievementsClient::ACHIEVEMENT_GROUPING_PROGRESS),
		nullptr);
	EXPECT_EQ(m_client->CreateSubsetList(), nullptr);
	EXPECT_EQ(m_client->CreateLeaderboardList(AchievementsClient::LEADERBOARD_GROUPING_TRACKING), nullptr);
}

TEST_F(AchievementsClientTest, AchievementListGroupsByProgressAndKeepsItsCopies)
{
	m_service.SetUnlocks(55, false, {8});
	m_client->SetUnofficialEnabled(true);
	LogInAndLoad();

	auto list = m_client->CreateAchievementList(
		AchievementsClient::ACHIEVEMENT_LIST_CORE_AND_UNOFFICIAL, AchievementsClient::ACHIEVEMENT_GROUPING_PROGRESS);
	ASSERT_TRUE(list);
	// The locked ones come in the order of the game data. Achievement 8 is missing here because
	// the service lists it as a softcore unlock.
	EXPECT_EQ(BucketIds(*list, AchievementsClient::ACHIEVEMENT_BUCKET_LOCKED), (std::vector<uint32_t>{7, 9}));
	EXPECT_EQ(BucketIds(*list, AchievementsClient::ACHIEVEMENT_BUCKET_UNLOCKED), (std::vector<uint32_t>{8}));
	EXPECT_EQ(BucketIds(*list, AchievementsClient::ACHIEVEMENT_BUCKET_UNOFFICIAL), (std::vector<uint32_t>{20}));
	for (const auto& bucket : list->buckets)
	{
		// The core set is the one subset of this game, and it carries the game's own id.
		EXPECT_EQ(bucket.subset_id, 55u);
		for (const auto& achievement : bucket.achievements)
			EXPECT_EQ(achievement.type, AchievementsClient::ACHIEVEMENT_TYPE_STANDARD);
	}

	// Core only leaves the unofficial one out.
	auto core = m_client->CreateAchievementList(
		AchievementsClient::ACHIEVEMENT_LIST_CORE, AchievementsClient::ACHIEVEMENT_GROUPING_PROGRESS);
	ASSERT_TRUE(core);
	EXPECT_TRUE(BucketIds(*core, AchievementsClient::ACHIEVEMENT_BUCKET_UNOFFICIAL).empty());

	// An unlock this session is recent (the condition is seen false first).
	Frames(1);
	m_memory[0x10] = 5;
	Frames(1);
	// A new list is needed because the first one does not follow the game. Achievement 7 has moved
	// from the locked bucket to the recently unlocked one, while 8, unlocked before the session,
	// is not among the recent ones.
	auto after = m_client->CreateAchievementList(
		AchievementsClient::ACHIEVEMENT_LIST_CORE_AND_UNOFFICIAL, AchievementsClient::ACHIEVEMENT_GROUPING_PROGRESS);
	ASSERT_TRUE(after);
	EXPECT_EQ(BucketIds(*after, AchievementsClient::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED), (std::vector<uint32_t>{7}));
	EXPECT_EQ(BucketIds(*after, AchievementsClient::ACHIEVEMENT_BUCKET_LOCKED), (std::vector<uint32_t>{9}));

	// The first list is a copy: unloading the game leaves it readable.
	m_client->UnloadGame();
	EXPECT_EQ(list->buckets.front().achievements.front().title, "First Steps");
}

TEST_F(AchievementsClientTest, SubsetListAndLeaderboardListDescribeTheCoreSet)
{
	m_service.SetUnlocks(55, false, {8});
	LogInAndLoad();

	auto subsets = m_client->CreateSubsetList();
	ASSERT_TRUE(subsets);
	ASSERT_EQ(subsets->subsets.size(), 1u);
	EXPECT_EQ(subsets->subsets[0].id, 55u);
	EXPECT_EQ(subsets->subsets[0].title, "Test Game");
	// Achievements 7, 8 and 9. The unofficial one is not counted, as this test does not ask for
	// it.
	EXPECT_EQ(subsets->subsets[0].num_achievements, 3u);
	EXPECT_EQ(subsets->subsets[0].num_leaderboards, 1u);

	const auto summary = m_client->GetUserSubsetSummary(55);
	EXPECT_EQ(summary.num_core_achievements, 3u);
	EXPECT_EQ(summary.num_unlocked_achievements, 1u);
	// A subset id the game does not have gives a summary of zeros, not an error.
	EXPECT_EQ(m_client->GetUserSubsetSummary(56).num_core_achievements, 0u);

	auto boards = m_client->CreateLeaderboardList(AchievementsClient::LEADERBOARD_GROUPING_TRACKING);
	ASSERT_TRUE(boards);
	ASSERT_EQ(boards->buckets.size(), 1u);
	EXPECT_EQ(boards->buckets[0].subset_id, 55u);
	ASSERT_EQ(boards->buckets[0].leaderboards.size(), 1u);
	EXPECT_EQ(boards->buckets[0].leaderboards[0].id, 30u);
	EXPECT_EQ(boards->buckets[0].leaderboards[0].format, AchievementsClient::LEADERBOARD_FORMAT_SCORE);
}

TEST_F(AchievementsClientTest, EntryFetchesAroundTheUserAndFromARank)
{
	LogInAndLoad();
	// 45 ranked entries with the user at index 24, which is rank 25. There are enough on both
	// sides to fill a window of ten.
	m_service.SetLeaderboardEntries(30, Ranking(45, "alice", 24));

	FetchResult nearby;
	EXPECT_NE(m_client->BeginFetchLeaderboardEntriesAroundUser(30, 10, FetchInto(&nearby)), 0u);
	m_downloader->WaitForAllRequests();
	ASSERT_TRUE(nearby.called);
	ASSERT_EQ(nearby.result, AchievementsClient::RESULT_OK) << nearby.message;
	ASSERT_TRUE(nearby.entries);
	ASSERT_EQ(nearby.entries->entries.size(), 10u);
	// Checked before the cast below, because a negative index turned into size_t would become an
	// enormous one.
	ASSERT_GE(nearby.entries->user_index, 0);
	const auto& own = nearby.entries->entries[static_cast<size_t>(nearby.entries->user_index)];
	EXPECT_EQ(own.user, "alice");
	EXPECT_EQ(own.rank, 25u);
	// The value is formatted as the game's leaderboard (a score of six digits).
	EXPECT_EQ(own.display, "009976");
	EXPECT_EQ(own.submitted, 1600000024);
	const auto sent = m_service.Requests("lbinfo");
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].Field("u"), "alice");
	EXPECT_EQ(sent[0].Field("c"), "10");

	// Pages from a rank: 41 onwards holds the last five.
	FetchResult page;
	// Asks for 20 entries from rank 41, but the ranking ends at 45, so a short page of five comes
	// back. That is a success and not an error.
	m_client->BeginFetchLeaderboardEntries(30, 41, 20, FetchInto(&page));
	m_downloader->WaitForAllRequests();
	ASSERT_EQ(page.result, AchievementsClient::RESULT_OK) << page.message;
	ASSERT_EQ(page.entries->entries.size(), 5u);
	EXPECT_EQ(page.entries->entries[0].rank, 41u);
	EXPECT_EQ(page.entries->entries[0].user, "player41");
	// The user is at rank 25 and so not on this page, which -1 stands for.
	EXPECT_EQ(page.entries->user_index, -1);
	// Ranks start at 1 while the service counts from 0, so rank 41 is sent as offset 40.
	EXPECT_EQ(m_service.Requests("lbinfo")[1].Field("o"), "40");

	std::string url;
	EXPECT_EQ(m_client->GetLeaderboardEntryImageUrl(page.entries->entries[0], &url), AchievementsClient::RESULT_OK);
	EXPECT_NE(url.find("/UserPic/player41.png"), std::string::npos) << url;
}

TEST_F(AchievementsClientTest, EntryFetchFailuresAndAbort)
{
	LogInAndLoad();

	// An unknown leaderboard: a failure with the service's (or the parser's) words.
	FetchResult missing;
	m_client->BeginFetchLeaderboardEntries(31, 1, 20, FetchInto(&missing));
	m_downloader->WaitForAllRequests();
	ASSERT_TRUE(missing.called);
	EXPECT_EQ(missing.result, AchievementsClient::RESULT_API_FAILURE);
	// Only a message of some kind is required here, not its exact wording. No list comes with a
	// failure.
	EXPECT_FALSE(missing.message.empty());
	EXPECT_EQ(missing.entries, nullptr);

	// An answer without the leaderboard's dates (the service library's reader dereferenced the
	// missing "LBUpdated"): the entries are all that is read.
	m_service.FailNext("lbinfo", 200,
		R"({"Success":true,"LeaderboardData":{"LBID":30,"LBFormat":"SCORE","Entries":[)"
		R"({"User":"bob","Score":4,"Rank":2,"Index":2,"DateSubmitted":1600000001}]}})");
	FetchResult undated;
	m_client->BeginFetchLeaderboardEntries(30, 1, 20, FetchInto(&undated));
	m_downloader->WaitForAllRequests();
	ASSERT_EQ(undated.result, AchievementsClient::RESULT_OK) << undated.message;
	ASSERT_NE(undated.entries, nullptr);
	ASSERT_EQ(undated.entries->entries.size(), 1u);
	EXPECT_EQ(undated.entries->entries[0].user, "bob");
	EXPECT_EQ(undated.entries->entries[0].submitted, 1600000001);

	// A dropped connection.
	m_service.SetLeaderboardEntries(30, Ranking(3, "alice", 0));
	// Status 0 with an empty body makes the fake service drop the connection. The client reports
	// it with the same result code as a time-out, since no answer arrived in either case.
	m_service.FailNext("lbinfo", 0, {});
	FetchResult dropped;
	m_client->BeginFetchLeaderboardEntries(30, 1, 20, FetchInto(&dropped));
	m_downloader->WaitForAllRequests();
	EXPECT_EQ(dropped.result, AchievementsClient::RESULT_NO_RESPONSE);

	// An aborted fetch never completes.
	m_service.SetDelay("lbinfo", std::chrono::milliseconds(200));
	FetchResult aborted;
	const auto handle = m_client->BeginFetchLeaderboardEntriesAroundUser(30, 10, FetchInto(&aborted));
	ASSERT_NE(handle, 0u);
	m_client->Abort(handle);
	m_downloader->WaitForAllRequests();
	EXPECT_FALSE(aborted.called);

	// Nobody logged in: around the user fails at once.
	m_client->Logout();
	FetchResult anonymous;
	// The window is placed around the user's name, so without a user no request can be made: the
	// callback runs inside the call and the handle is 0.
	EXPECT_EQ(m_client->BeginFetchLeaderboardEntriesAroundUser(30, 10, FetchInto(&anonymous)), 0u);
	EXPECT_TRUE(anonymous.called);
	EXPECT_EQ(anonymous.result, AchievementsClient::RESULT_LOGIN_REQUIRED);
}
