// FakeAchievementsClient: an AchievementsClient that talks to nothing, for tests of the module's
// event handling, hardcore mode and of what reads the client's lists. It answers with what the test
// set (a user, a pending login or game load, a summary, leaderboards, lists, image URLs: a client
// that reports several sets and achievement types, unlike the service's game data) and records what
// the module told it (hardcore switches, resets, summary reads). Entry fetches wait in a list until
// the test completes them, and aborted ones are recorded. Every other operation does nothing.
// Installed as the module's client, it makes the module active.
#pragma once

#include "core/Achievements/Client/AchievementsClient.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FakeAchievementsClient final : public AchievementsClient
{
public:
	struct Fetch
	{
		RequestHandle handle = 0;
		bool around_user = false;
		uint32_t leaderboard_id = 0;
		uint32_t first_entry = 0;
		uint32_t count = 0;
		LeaderboardEntriesCallback callback;
	};

	std::optional<User> user;
	// The user's avatar URL (unset: the client answers that nobody is logged in).
	std::optional<std::string> user_image_url;
	bool login_pending = false;
	bool game_load_pending = false;
	UserGameSummary summary;
	std::map<uint32_t, Leaderboard> leaderboards;

	// What the module did.
	std::vector<bool> hardcore_switches;
	int resets = 0;
	int summary_reads = 0;

	// Unset: the list cannot be made (null).
	std::optional<AchievementList> achievement_list;
	std::optional<SubsetList> subset_list;
	std::optional<LeaderboardList> leaderboard_list;
	std::map<uint32_t, UserGameSummary> subset_summaries;
	// Entry fetches not completed yet, oldest first, and the handles aborted.
	std::vector<Fetch> fetches;
	std::vector<RequestHandle> aborted;
	int idle_calls = 0;
	// Entry avatars: an empty URL fails.
	std::string entry_image_url_prefix = "http://127.0.0.1:1/UserPic/";

	// Completes the oldest pending fetch.
	void CompleteFetch(int result, const char* message, std::unique_ptr<LeaderboardEntryList> entries)
	{
		Fetch fetch = std::move(fetches.front());
		fetches.erase(fetches.begin());
		fetch.callback(result, message, std::move(entries));
	}

	std::unique_ptr<AchievementList> CreateAchievementList(int, int) override
	{
		return achievement_list ? std::make_unique<AchievementList>(*achievement_list) : nullptr;
	}
	std::unique_ptr<SubsetList> CreateSubsetList() override
	{
		return subset_list ? std::make_unique<SubsetList>(*subset_list) : nullptr;
	}
	std::unique_ptr<LeaderboardList> CreateLeaderboardList(int) override
	{
		return leaderboard_list ? std::make_unique<LeaderboardList>(*leaderboard_list) : nullptr;
	}
	UserGameSummary GetUserSubsetSummary(uint32_t subset_id) const override
	{
		auto it = subset_summaries.find(subset_id);
		return it != subset_summaries.end() ? it->second : UserGameSummary();
	}
	RequestHandle BeginFetchLeaderboardEntriesAroundUser(
		uint32_t leaderboard_id, uint32_t count, LeaderboardEntriesCallback callback) override
	{
		fetches.push_back(Fetch{m_next_handle, true, leaderboard_id, 0, count, std::move(callback)});
		return m_next_handle++;
	}
	RequestHandle BeginFetchLeaderboardEntries(
		uint32_t leaderboard_id, uint32_t first_entry, uint32_t count, LeaderboardEntriesCallback callback) override
	{
		fetches.push_back(Fetch{m_next_handle, false, leaderboard_id, first_entry, count, std::move(callback)});
		return m_next_handle++;
	}
	int GetLeaderboardEntryImageUrl(const LeaderboardEntry& entry, std::string* url) const override
	{
		if (entry_image_url_prefix.empty())
			return RESULT_INVALID_STATE;
		*url = entry_image_url_prefix + entry.user + ".png";
		return RESULT_OK;
	}
	void Abort(RequestHandle handle) override
	{
		aborted.push_back(handle);
		for (auto it = fetches.begin(); it != fetches.end(); ++it)
		{
			if (it->handle == handle)
			{
				fetches.erase(it);
				break;
			}
		}
	}
	void Idle() override { idle_calls++; }

	// The rest: nothing happens. The fake raises no messages or events of its own (a test calls the
	// module's handler itself), so their callbacks are not kept.
	void SetMessageCallback(MessageFunction) override {}
	void SetEventHandler(EventHandler) override {}
	RequestHandle BeginLoginWithPassword(std::string_view, std::string_view, Callback) override { return 0; }
	RequestHandle BeginLoginWithToken(std::string_view, std::string_view, Callback) override { return 0; }
	const User* GetUserInfo() const override { return user ? &*user : nullptr; }
	bool IsLoginPending() const override { return login_pending; }
	void Logout() override { user.reset(); }
	int GetUserImageUrl(std::string* url) const override
	{
		if (!user_image_url)
			return RESULT_LOGIN_REQUIRED;
		*url = *user_image_url;
		return RESULT_OK;
	}
	RequestHandle BeginLoadGame(std::string_view, Callback) override { return 0; }
	bool IsGameLoadPending() const override { return game_load_pending; }
	// The fake's game is what the test set in its fields; the module's own state says whether one is loaded.
	void UnloadGame() override {}
	const Game* GetGameInfo() const override { return nullptr; }
	bool HasAchievements() const override { return achievement_list.has_value(); }
	bool HasLeaderboards() const override { return leaderboard_list.has_value() || !leaderboards.empty(); }
	bool HasRichPresence() const override { return false; }
	UserGameSummary GetUserGameSummary() const override
	{
		++const_cast<FakeAchievementsClient*>(this)->summary_reads;
		return summary;
	}
	const Leaderboard* GetLeaderboardInfo(uint32_t id) const override
	{
		auto it = leaderboards.find(id);
		return it != leaderboards.end() ? &it->second : nullptr;
	}
	int GetAchievementImageUrl(const Achievement&, int, std::string*) const override { return RESULT_INVALID_STATE; }
	std::string GetRichPresenceMessage(size_t) override { return {}; }
	// No runtime to step: the tests that need frames use the real client against the fake service.
	void DoFrame() override {}
	void Reset() override { resets++; }
	void SetHardcoreEnabled(bool enabled) override
	{
		hardcore_switches.push_back(enabled);
		m_hardcore = enabled;
	}
	bool IsHardcoreEnabled() const override { return m_hardcore; }
	// The windows' tests read no mode but hardcore: the other switches are taken and forgotten.
	void SetEncoreModeEnabled(bool) override {}
	void SetUnofficialEnabled(bool) override {}
	void SetSpectatorModeEnabled(bool) override {}
	size_t GetProgressSize() const override { return 0; }
	int SerializeProgress(uint8_t*, size_t) override { return RESULT_INVALID_STATE; }
	int DeserializeProgress(const uint8_t*, size_t) override { return RESULT_INVALID_STATE; }

private:
	RequestHandle m_next_handle = 1;
	bool m_hardcore = false;
};
