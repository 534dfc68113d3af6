// A protocol client of our own for the tests of the module's event handling and hardcore mode: no
// server, no runtime. It answers with what the test set (a user, a pending login or game load, a
// summary, leaderboards) and records what the module told it (hardcore switches, resets, summary
// reads). Installed as the module's client, it makes the module active.
#pragma once

#include "core/Achievements/AchievementsInternal.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AchievementsStubClient final : public AchievementsClient
{
public:
	std::optional<User> user;
	bool login_pending = false;
	bool game_load_pending = false;
	UserGameSummary summary;
	std::map<uint32_t, Leaderboard> leaderboards;

	// What the module did.
	std::vector<bool> hardcore_switches;
	int resets = 0;
	int summary_reads = 0;

	void SetMessageCallback(MessageFunction) override {}
	void SetEventHandler(EventHandler) override {}
	RequestHandle BeginLoginWithPassword(std::string_view, std::string_view, Callback) override { return 0; }
	RequestHandle BeginLoginWithToken(std::string_view, std::string_view, Callback) override { return 0; }
	const User* GetUserInfo() const override { return user ? &*user : nullptr; }
	bool IsLoginPending() const override { return login_pending; }
	void Logout() override { user.reset(); }
	int GetUserImageUrl(std::string*) const override { return RESULT_NO_GAME_LOADED; }
	RequestHandle BeginLoadGame(std::string_view, Callback) override { return 0; }
	bool IsGameLoadPending() const override { return game_load_pending; }
	void UnloadGame() override {}
	const Game* GetGameInfo() const override { return nullptr; }
	const Subset* GetCoreSubset() const override { return nullptr; }
	bool HasAchievements() const override { return false; }
	bool HasLeaderboards() const override { return !leaderboards.empty(); }
	bool HasRichPresence() const override { return false; }
	UserGameSummary GetUserGameSummary() const override
	{
		++const_cast<AchievementsStubClient*>(this)->summary_reads;
		return summary;
	}
	const Achievement* GetAchievementInfo(uint32_t) const override { return nullptr; }
	const Leaderboard* GetLeaderboardInfo(uint32_t id) const override
	{
		auto it = leaderboards.find(id);
		return it != leaderboards.end() ? &it->second : nullptr;
	}
	int GetAchievementImageUrl(const Achievement&, int, std::string*) const override { return RESULT_NO_GAME_LOADED; }
	std::string GetRichPresenceMessage(size_t) override { return std::string(); }
	void DoFrame() override {}
	void Idle() override {}
	void Reset() override { resets++; }
	void SetHardcoreEnabled(bool enabled) override
	{
		hardcore_switches.push_back(enabled);
		m_hardcore = enabled;
	}
	bool IsHardcoreEnabled() const override { return m_hardcore; }
	void SetEncoreModeEnabled(bool) override {}
	bool IsEncoreModeEnabled() const override { return false; }
	void SetUnofficialEnabled(bool) override {}
	bool IsUnofficialEnabled() const override { return false; }
	void SetSpectatorModeEnabled(bool) override {}
	bool IsSpectatorModeEnabled() const override { return false; }
	void Abort(RequestHandle) override {}
	size_t GetProgressSize() const override { return 0; }
	int SerializeProgress(uint8_t*, size_t) override { return RESULT_NO_GAME_LOADED; }
	int DeserializeProgress(const uint8_t*, size_t) override { return RESULT_NO_GAME_LOADED; }

private:
	bool m_hardcore = false;
};
