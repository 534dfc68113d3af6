// AchievementsRuntimeClient: the AchievementsClient over the service library's request builders and
// condition runtime; the service's answers are read with our own JSON reader (AchievementsJson.h),
// never the library's. Made by AchievementsClient::Create; see AchievementsClient.h.
#pragma once

#include "core/Achievements/Client/AchievementsClient.h"

#include "common/Timer.h"

#include <rcheevos/rc_runtime.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct rc_api_request_t;

class AchievementsRuntimeClient final : public AchievementsClient
{
public:
	AchievementsRuntimeClient(HTTPDownloader* downloader, ReadMemoryFunction read_memory);
	~AchievementsRuntimeClient() override;

	void SetMessageCallback(MessageFunction callback) override;
	void SetEventHandler(EventHandler handler) override;

	RequestHandle BeginLoginWithPassword(std::string_view username, std::string_view password, Callback callback) override;
	RequestHandle BeginLoginWithToken(std::string_view username, std::string_view token, Callback callback) override;
	const User* GetUserInfo() const override;
	bool IsLoginPending() const override;
	void Logout() override;
	int GetUserImageUrl(std::string* url) const override;

	RequestHandle BeginLoadGame(std::string_view hash, Callback callback) override;
	bool IsGameLoadPending() const override;
	void UnloadGame() override;
	const Game* GetGameInfo() const override;
	bool HasAchievements() const override;
	bool HasLeaderboards() const override;
	bool HasRichPresence() const override;
	UserGameSummary GetUserGameSummary() const override;
	const Leaderboard* GetLeaderboardInfo(uint32_t id) const override;
	int GetAchievementImageUrl(const Achievement& achievement, int state, std::string* url) const override;
	std::string GetRichPresenceMessage(size_t max_length) override;

	void DoFrame() override;
	void Idle() override;
	void Reset() override;

	void SetHardcoreEnabled(bool enabled) override;
	bool IsHardcoreEnabled() const override;
	void SetEncoreModeEnabled(bool enabled) override;
	void SetUnofficialEnabled(bool enabled) override;
	void SetSpectatorModeEnabled(bool enabled) override;

	void Abort(RequestHandle handle) override;

	// Lists and entry fetches (AchievementsRuntimeClientLists.cpp). The service's game data has one
	// set (the core subset) and standard achievements only.
	std::unique_ptr<AchievementList> CreateAchievementList(int category, int grouping) override;
	std::unique_ptr<SubsetList> CreateSubsetList() override;
	std::unique_ptr<LeaderboardList> CreateLeaderboardList(int grouping) override;
	UserGameSummary GetUserSubsetSummary(uint32_t subset_id) const override;
	RequestHandle BeginFetchLeaderboardEntriesAroundUser(
		uint32_t leaderboard_id, uint32_t count, LeaderboardEntriesCallback callback) override;
	RequestHandle BeginFetchLeaderboardEntries(
		uint32_t leaderboard_id, uint32_t first_entry, uint32_t count, LeaderboardEntriesCallback callback) override;
	int GetLeaderboardEntryImageUrl(const LeaderboardEntry& entry, std::string* url) const override;

	size_t GetProgressSize() const override;
	int SerializeProgress(uint8_t* buffer, size_t size) override;
	int DeserializeProgress(const uint8_t* data, size_t size) override;

private:
	class CancelSink;

	// Completion of one server call: (status: HTTP status or SERVER_STATUS_*, body).
	using ServerCallDone = std::function<void(int status, const std::string& body)>;

	struct AchievementRecord
	{
		Achievement info;
		std::string definition;
		// The runtime evaluates it.
		bool in_runtime = false;
		bool challenge_shown = false;
	};

	struct LeaderboardRecord
	{
		Leaderboard info;
		std::string definition;
		int rc_format = 0;
		bool in_runtime = false;
		// Tracker of the attempt in progress (0: none).
		uint32_t tracker_id = 0;
	};

	// A login or game load in progress.
	struct Operation
	{
		Callback callback;
		std::shared_ptr<CancelSink> call;
	};

	// A leaderboard entry fetch in progress.
	struct EntryFetch
	{
		LeaderboardEntriesCallback callback;
		std::shared_ptr<CancelSink> call;
	};

	// An award or leaderboard entry on its way to the service, retried while the service cannot be
	// reached.
	struct Submission
	{
		std::string api;
		std::string url;
		std::string post_data;
		bool is_award = false;
		uint32_t id = 0;
		int value = 0;
		uint32_t attempts = 0;
		bool in_flight = false;
		Timer::Value retry_at = 0;
		std::shared_ptr<CancelSink> call;
	};

	// What a game load collects before the game becomes the loaded one.
	struct LoadState
	{
		std::string hash;
		bool waiting_for_login = false;
		Game game;
		std::vector<std::unique_ptr<AchievementRecord>> achievements;
		std::vector<std::unique_ptr<LeaderboardRecord>> leaderboards;
		std::string rich_presence_script;
	};

	static unsigned PeekMemory(unsigned address, unsigned num_bytes, void* ud);
	static void CollectRuntimeEvent(const rc_runtime_event_t* event);

	void Message(const std::string& text) const;
	void RaiseEvent(Event event);
	RequestHandle NewHandle();

	std::shared_ptr<CancelSink> SendRequest(const rc_api_request_t& request, const char* api, ServerCallDone done);
	std::shared_ptr<CancelSink> SendRaw(const std::string& url, const std::string& post_data, const char* api,
		ServerCallDone done);

	RequestHandle BeginLogin(std::string_view username, std::string_view password, std::string_view token,
		Callback callback);
	void OnLoginResponse(RequestHandle handle, int status, const std::string& body);
	void FinishOperation(RequestHandle handle, int result, const char* message);

	void StartLoad();
	void OnResolveHash(RequestHandle handle, int status, const std::string& body);
	void OnGameData(RequestHandle handle, int status, const std::string& body);
	// Fills the load's game, records and rich presence from the game data; RESULT_OK, or the result to
	// end the load with and its message in `error`.
	int ReadGameData(const std::string& body, int status, std::string* error);
	void OnStartSession(RequestHandle handle, int status, const std::string& body);
	void RequestUnlocks(RequestHandle handle, bool hardcore);
	void OnUnlocks(RequestHandle handle, bool hardcore, int status, const std::string& body);
	void FinishLoad(int result, const char* message);
	// Sends a load step's request made by `init` (a request that could not be made ends the load)
	// and frees the request.
	void SendLoadRequest(RequestHandle handle, int init, rc_api_request_t* request, const char* create_failed,
		const char* api, ServerCallDone done);
	// False (with the completion run) when the call failed; `what` names the call in messages.
	bool CheckLoadStatus(RequestHandle handle, int status, const std::string& body);
	void ActivateLoadedGame();

	bool IsUnlockedInMode(const AchievementRecord& record) const;
	void SyncAchievementActivation(AchievementRecord& record);
	void SyncLeaderboardActivation(LeaderboardRecord& record);
	AchievementRecord* FindAchievement(uint32_t id);
	LeaderboardRecord* FindLeaderboard(uint32_t id);
	std::string FormatLeaderboardValue(const LeaderboardRecord& record, int value) const;
	void UpdateMeasured(AchievementRecord& record);

	void HandleRuntimeEvent(const rc_runtime_event_t& event);
	void OnAchievementTriggered(AchievementRecord& record);
	uint8_t GetAchievementBucket(const AchievementRecord& record, int grouping, std::time_t now) const;
	RequestHandle BeginFetchEntries(uint32_t leaderboard_id, uint32_t first_entry, uint32_t count, bool around_user,
		LeaderboardEntriesCallback callback);
	void OnEntriesResponse(RequestHandle handle, int status, const std::string& body);

	void ShowTracker(LeaderboardRecord& record, int value);
	void HideTracker(LeaderboardRecord& record);
	void HideChallenge(AchievementRecord& record);
	void HideProgressIndicator();
	void HideAllIndicators();
	void SyncIndicatorsWithRuntime();

	void QueueSubmission(std::unique_ptr<Submission> submission);
	void SendSubmission(Submission& submission);
	void OnSubmissionResponse(Submission* submission, int status, const std::string& body);
	void RemoveSubmission(Submission* submission);
	void CancelSubmissions();
	void SendPing();

	HTTPDownloader* m_downloader;
	ReadMemoryFunction m_read_memory;
	MessageFunction m_message;
	EventHandler m_event_handler;
	// Completions of requests still in the downloader check this before touching the client.
	std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

	bool m_hardcore = false;
	bool m_encore = false;
	bool m_unofficial = false;
	bool m_spectator = false;

	RequestHandle m_next_handle = 1;
	std::map<RequestHandle, Operation> m_operations;
	std::map<RequestHandle, EntryFetch> m_entry_fetches;

	std::optional<User> m_user;
	RequestHandle m_login_handle = 0;
	// Name the login was asked for, until the service answers.
	std::string m_pending_username;

	RequestHandle m_load_handle = 0;
	std::unique_ptr<LoadState> m_load;

	bool m_game_loaded = false;
	// Changes with every unload: an event handler that unloads the game ends the work on its records.
	uint32_t m_game_generation = 0;
	Game m_game;
	Subset m_core_subset;
	std::vector<std::unique_ptr<AchievementRecord>> m_achievements;
	std::vector<std::unique_ptr<LeaderboardRecord>> m_leaderboards;
	bool m_has_rich_presence = false;
	rc_runtime_t m_runtime{};
	bool m_runtime_ready = false;
	std::vector<rc_runtime_event_t> m_runtime_events;

	std::vector<std::unique_ptr<LeaderboardTracker>> m_trackers;
	uint32_t m_next_tracker_id = 1;

	bool m_progress_shown = false;
	uint32_t m_progress_achievement = 0;
	Timer m_progress_timer;

	std::vector<std::unique_ptr<Submission>> m_submissions;
	bool m_disconnected = false;

	Timer m_ping_timer;
};
