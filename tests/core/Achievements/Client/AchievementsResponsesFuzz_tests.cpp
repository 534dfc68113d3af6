// The service's answers, fuzzed through the client's own path: a downloader of the test's answers
// each request at once, one kind of answer (login, hash, game data, session, unlocks, award,
// leaderboard entry, entry list) comes from the fuzzer and the others are valid, and the client logs
// in, loads the game, unlocks an achievement, submits a leaderboard entry and fetches entries.
// Whatever the answer, nothing may crash or trip the sanitizers, and every step ends: accepted, or
// refused with a message.

#include "core/Achievements/Client/AchievementsClient.h"

#include "common/HTTP/HTTPDownloader.h"
#include "tests/TestFuzz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{
	// Answers every request when it starts, with the body its answer function gives.
	class AchievementsFuzzDownloader final : public HTTPDownloader
	{
	public:
		using AnswerFunction = std::function<std::string(const std::string& kind)>;

		explicit AchievementsFuzzDownloader(AnswerFunction answer)
			: m_answer(std::move(answer))
		{
		}
		~AchievementsFuzzDownloader() override { AbandonRequests(); }

		void Drain()
		{
			// Each answer may queue the next request; a client that kept asking would be a fault.
			for (int i = 0; i < 64 && HasAnyRequests(); i++)
				PollRequests();
			EXPECT_FALSE(HasAnyRequests()) << "the client keeps asking";
		}

	protected:
		Request* InternalCreateRequest() override { return new Request(); }
		// Each request is answered when it is sent: nothing is left to poll.
		void InternalPollRequests() override {}
		bool StartRequest(Request* request) override
		{
			const std::string body = m_answer(Kind(request->post_data.empty() ? request->url : request->post_data));
			request->data.assign(body.begin(), body.end());
			request->status_code = 200;
			request->content_type = "application/json";
			request->state.store(Request::State::Complete);
			return true;
		}
		void CloseRequest(Request* request) override { delete request; }

	private:
		// The "r" field of the form or query.
		static std::string Kind(std::string_view text)
		{
			for (size_t pos = 0; pos < text.size();)
			{
				const size_t end = std::min(text.find_first_of("&?", pos), text.size());
				if (text.substr(pos, 2) == "r=")
					return std::string(text.substr(pos + 2, end - pos - 2));
				pos = end + 1;
			}
			return "image";
		}

		AnswerFunction m_answer;
	};

	constexpr const char* kAchievementsFuzzHash = "0123456789abcdef0123456789abcdef";

	// Achievement 7 triggers when byte 0x10 is 5, 8 when 0x11 is 1; leaderboard 30 starts at byte
	// 0x20 = 1, submits at 3 with byte 0x21 as its value; the rich presence names byte 0x30.
	const char* const kAchievementsFuzzGameData = R"({"Success":true,"PatchData":{"ID":55,"Title":"Fuzz \u00e9","ConsoleID":21,
		"ImageIcon":"/Images/012345.png","RichPresencePatch":"Lookup:Place\n0=Town\n1=Dungeon\n\nDisplay:\nIn the @Place(0xH0030)\n",
		"Achievements":[
		{"ID":7,"Title":"First","Description":"Reach five","Flags":3,"Points":5,"MemAddr":"0xH0010=5","Author":"t","BadgeName":"0000000042","Created":1,"Modified":2},
		{"ID":8,"Title":"Second","Description":"Meet one","Flags":3,"Points":10,"MemAddr":"0xH0011=1_0xH0012=0","Author":"t","BadgeName":"0000000043","Created":1,"Modified":2},
		{"ID":20,"Title":"Draft","Description":"Not yet","Flags":5,"Points":1,"MemAddr":"M:0xH0013=4","Author":"t","BadgeName":"00044","Created":1,"Modified":2}],
		"Leaderboards":[
		{"ID":30,"Mem":"STA:0xH0020=1::CAN:0xH0020=2::SUB:0xH0020=3::VAL:0xH0021","Format":"SCORE","Title":"High","Description":"d","LowerIsBetter":false,"Hidden":false},
		{"ID":31,"Mem":"STA:0xH0022=1::CAN:0=1::SUB:0xH0022=3::VAL:0xH0023*2","Format":"TIME","Title":"Fast","Description":"d","LowerIsBetter":true,"Hidden":false}]}})";

	std::string AchievementsFuzzValidAnswer(const std::string& kind)
	{
		if (kind == "login")
			return R"({"Success":true,"User":"alice","Token":"tok123","Score":120,"SoftcoreScore":3,"Messages":2,"DisplayName":"Alice"})";
		if (kind == "gameid")
			return R"({"Success":true,"GameID":55})";
		if (kind == "patch")
			return kAchievementsFuzzGameData;
		if (kind == "unlocks")
			return R"({"Success":true,"UserUnlocks":[8,99],"GameID":55,"HardcoreMode":true})";
		if (kind == "awardachievement")
			return R"({"Success":true,"Score":125,"AchievementID":7,"AchievementsRemaining":1})";
		if (kind == "submitlbentry")
			return R"({"Success":true,"Response":{"Score":9,"BestScore":9,"RankInfo":{"Rank":1,"NumEntries":3},)"
				   R"("TopEntries":[{"User":"alice","Score":9,"Rank":1},{"User":"bob","Score":4,"Rank":2}]}})";
		if (kind == "lbinfo")
			return R"({"Success":true,"LeaderboardData":{"LBID":30,"GameID":55,"LowerIsBetter":0,"LBTitle":"High",)"
				   R"("LBDesc":"d","LBFormat":"SCORE","LBMem":"","LBAuthor":"","LBCreated":"2020-01-01 00:00:00",)"
				   R"("LBUpdated":"2020-01-01 00:00:00","Entries":[{"User":"alice","Score":9,"Rank":1,"Index":1,"DateSubmitted":1600000000},)"
				   R"({"User":"bob","Score":4,"Rank":2,"Index":2,"DateSubmitted":1600000001}]}})";
		return R"({"Success":true})";
	}

	struct AchievementsFuzzStep
	{
		bool called = false;
		int result = 0;
		std::string message;
	};

	AchievementsClient::Callback AchievementsFuzzInto(AchievementsFuzzStep* step)
	{
		return [step](int result, const char* message) {
			step->called = true;
			step->result = result;
			step->message = message ? message : "";
		};
	}

	// One run of the client with `fuzzed` as every answer of `kind`; `asked` gets the kinds of the
	// requests made.
	void AchievementsFuzzRun(const std::string& kind, std::string_view fuzzed, std::set<std::string>* asked = nullptr)
	{
		AchievementsFuzzDownloader downloader([&](const std::string& request) {
			if (asked)
				asked->insert(request);
			return request == kind ? std::string(fuzzed) : AchievementsFuzzValidAnswer(request);
		});
		std::vector<uint8_t> memory(0x100, 0);
		std::unique_ptr<AchievementsClient> client = AchievementsClient::Create(&downloader,
			[&memory](uint32_t address, uint8_t* dest, uint32_t count) -> uint32_t {
				if (static_cast<uint64_t>(address) + count > memory.size())
					return 0;
				std::memcpy(dest, memory.data() + address, count);
				return count;
			});
		ASSERT_TRUE(client);
		client->SetHardcoreEnabled(true);
		client->SetUnofficialEnabled(true);
		client->SetEventHandler([](const AchievementsClient::Event&, AchievementsClient*) {});

		// Each step ends, accepted or refused with a message.
		const auto ended = [](const AchievementsFuzzStep& step) {
			return step.called && (step.result == AchievementsClient::RESULT_OK || !step.message.empty());
		};
		AchievementsFuzzStep login;
		client->BeginLoginWithToken("alice", "tok123", AchievementsFuzzInto(&login));
		downloader.Drain();
		ASSERT_TRUE(ended(login));

		AchievementsFuzzStep load;
		client->BeginLoadGame(kAchievementsFuzzHash, AchievementsFuzzInto(&load));
		downloader.Drain();
		ASSERT_TRUE(ended(load));
		if (load.result != AchievementsClient::RESULT_OK)
			return;

		// Play: an unlock, a leaderboard attempt and its entry, the lists and the entries.
		const auto frames = [&](int count) {
			for (int i = 0; i < count; i++)
			{
				client->DoFrame();
				client->Idle();
			}
			downloader.Drain();
		};
		frames(2);
		memory[0x10] = 5;
		memory[0x11] = 1;
		memory[0x13] = 2;
		memory[0x20] = 1;
		memory[0x22] = 1;
		frames(2);
		memory[0x20] = 3;
		memory[0x21] = 9;
		memory[0x22] = 3;
		memory[0x30] = 1;
		frames(2);
		client->GetRichPresenceMessage();
		client->GetUserGameSummary();
		for (int grouping = 0; grouping < 2; grouping++)
		{
			client->CreateAchievementList(1, grouping);
			client->CreateLeaderboardList(grouping);
		}
		client->CreateSubsetList();

		std::vector<AchievementsFuzzStep> fetches(2);
		const auto into = [](AchievementsFuzzStep* step) {
			return [step](int result, const char* message, std::unique_ptr<AchievementsClient::LeaderboardEntryList> list) {
				step->called = true;
				step->result = result;
				step->message = message ? message : "";
				if (result == AchievementsClient::RESULT_OK)
				{
					EXPECT_NE(list, nullptr);
				}
			};
		};
		client->BeginFetchLeaderboardEntries(30, 1, 10, into(&fetches[0]));
		client->BeginFetchLeaderboardEntriesAroundUser(31, 5, into(&fetches[1]));
		downloader.Drain();
		for (const AchievementsFuzzStep& fetch : fetches)
			EXPECT_TRUE(ended(fetch));

		const size_t progress = client->GetProgressSize();
		std::vector<uint8_t> block(progress);
		if (progress > 0 && client->SerializeProgress(block.data(), block.size()) == AchievementsClient::RESULT_OK)
			client->DeserializeProgress(block.data(), block.size());
	}
} // namespace

TEST(AchievementsResponsesFuzz, EveryAnswerIsAcceptedOrRefused)
{
	const char* const kinds[] = {"login", "gameid", "patch", "postactivity", "unlocks", "awardachievement",
		"submitlbentry", "lbinfo"};
	// With valid answers the run makes every kind of request, so each kind's answer is read.
	std::set<std::string> asked;
	AchievementsFuzzRun("", "", &asked);
	for (const char* kind : kinds)
		EXPECT_EQ(asked.count(kind), 1u) << kind;
	ASSERT_FALSE(::testing::Test::HasFailure()) << "the run with valid answers failed";

	TestFuzz fuzz(129);
	const auto bytes = [](std::string_view text) { return TestFuzz::Bytes(text.begin(), text.end()); };
	for (const char* kind : kinds)
	{
		SCOPED_TRACE(kind);
		const std::vector<TestFuzz::Bytes> seeds = {
			bytes(AchievementsFuzzValidAnswer(kind)),
			bytes(R"({"Success":false,"Error":"No.","Code":"x"})"),
		};
		// The first answer that fails is named; the rest of the run is skipped.
		bool failed = false;
		const size_t mutants = fuzz.Run(seeds, 4000, 0.8, [&](std::span<const uint8_t> data) {
			if (failed)
				return;
			const std::string_view answer(reinterpret_cast<const char*>(data.data()), data.size());
			AchievementsFuzzRun(kind, answer);
			failed = ::testing::Test::HasFailure();
			if (failed)
				ADD_FAILURE() << "the answer: " << ::testing::PrintToString(std::string(answer));
		});
		EXPECT_GT(mutants, 0u);
		if (failed)
			return;
	}
}
