// AchievementsClient: the achievements service's protocol client. It logs a user in (password or
// token), identifies a game by its hash and loads its achievement set, leaderboards and rich
// presence, evaluates them once per frame against guest memory read through a callback of its
// owner, sends awards and leaderboard entries, and reports what happens through one event handler.
//
// Server calls go through the owner's HTTPDownloader: the client only queues requests, and their
// completions (and with them the callbacks and events they cause) run inside the downloader's
// PollRequests or WaitForAllRequests. The client is not thread-safe: its owner serialises every
// call, the polls of the downloader included.
//
// The client knows nothing of the console: addresses are the service's, and what they map to is the
// read callback's business. Passwords and tokens never reach the message callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class HTTPDownloader;

class AchievementsClient
{
public:
	// Results of the client's operations and of its completions. 0 is success; the runtime's own
	// parse errors (-1 to -26) pass through unchanged.
	static constexpr int RESULT_OK = 0;
	static constexpr int RESULT_INVALID_STATE = -25;
	static constexpr int RESULT_INVALID_JSON = -26;
	// The service answered with a failure; the completion's message is the service's text.
	static constexpr int RESULT_API_FAILURE = -27;
	// A game load without a user logged in and without a login pending.
	static constexpr int RESULT_LOGIN_REQUIRED = -28;
	// The service does not know the hash, or no game is loaded.
	static constexpr int RESULT_NO_GAME_LOADED = -29;
	// No usable answer: the request failed, timed out or was cancelled.
	static constexpr int RESULT_NO_RESPONSE = -32;
	// A buffer handed to the client is too small.
	static constexpr int RESULT_INSUFFICIENT_BUFFER = -40;

	// The status a server call completes with when no HTTP status arrived: a failure worth retrying
	// (the downloader's time-out) and one that is not (any other failure, a cancellation).
	static constexpr int SERVER_STATUS_CLIENT_ERROR = -1;
	static constexpr int SERVER_STATUS_RETRYABLE_CLIENT_ERROR = -2;

	// Achievement states; 2 is "unlocked".
	static constexpr uint8_t ACHIEVEMENT_STATE_INACTIVE = 0;
	static constexpr uint8_t ACHIEVEMENT_STATE_ACTIVE = 1;
	static constexpr uint8_t ACHIEVEMENT_STATE_UNLOCKED = 2;
	static constexpr uint8_t ACHIEVEMENT_STATE_DISABLED = 3;

	static constexpr uint8_t ACHIEVEMENT_CATEGORY_CORE = 1;
	static constexpr uint8_t ACHIEVEMENT_CATEGORY_UNOFFICIAL = 2;

	// What an achievement means for the game's progress. The service's game data as this client reads
	// it names none, so its achievements are all standard; another client may report the others.
	static constexpr uint8_t ACHIEVEMENT_TYPE_STANDARD = 0;
	static constexpr uint8_t ACHIEVEMENT_TYPE_MISSABLE = 1;
	static constexpr uint8_t ACHIEVEMENT_TYPE_PROGRESSION = 2;
	static constexpr uint8_t ACHIEVEMENT_TYPE_WIN_CONDITION = 3;

	// Bits of Achievement::unlocked.
	static constexpr uint8_t ACHIEVEMENT_UNLOCKED_SOFTCORE = 1;
	static constexpr uint8_t ACHIEVEMENT_UNLOCKED_HARDCORE = 2;

	static constexpr uint8_t LEADERBOARD_STATE_INACTIVE = 0;
	static constexpr uint8_t LEADERBOARD_STATE_ACTIVE = 1;
	static constexpr uint8_t LEADERBOARD_STATE_TRACKING = 2;
	static constexpr uint8_t LEADERBOARD_STATE_DISABLED = 3;

	// Leaderboard value formats as shown to the user.
	static constexpr uint8_t LEADERBOARD_FORMAT_TIME = 0;
	static constexpr uint8_t LEADERBOARD_FORMAT_SCORE = 1;
	static constexpr uint8_t LEADERBOARD_FORMAT_VALUE = 2;

	// Event types.
	enum EventType : uint32_t
	{
		EVENT_ACHIEVEMENT_TRIGGERED = 1,
		EVENT_LEADERBOARD_STARTED = 2,
		EVENT_LEADERBOARD_FAILED = 3,
		EVENT_LEADERBOARD_SUBMITTED = 4,
		EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW = 5,
		EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE = 6,
		EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW = 7,
		EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE = 8,
		EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE = 9,
		EVENT_LEADERBOARD_TRACKER_SHOW = 10,
		EVENT_LEADERBOARD_TRACKER_HIDE = 11,
		EVENT_LEADERBOARD_TRACKER_UPDATE = 12,
		EVENT_LEADERBOARD_SCOREBOARD = 13,
		EVENT_RESET = 14,
		EVENT_GAME_COMPLETED = 15,
		EVENT_SERVER_ERROR = 16,
		EVENT_DISCONNECTED = 17,
		EVENT_RECONNECTED = 18,
		EVENT_SUBSET_COMPLETED = 19,
	};

	// The logged-in user; it exists only while a user is logged in.
	struct User
	{
		std::string display_name;
		std::string username;
		std::string token;
		uint32_t score = 0;
		uint32_t score_softcore = 0;
		uint32_t num_unread_messages = 0;
	};

	struct Game
	{
		uint32_t id = 0;
		uint32_t console_id = 0;
		std::string title;
		std::string hash;
		std::string badge_name;
		std::string badge_url;
	};

	// A set of achievements of a game; the game's own set is its core subset (the game's id).
	struct Subset
	{
		uint32_t id = 0;
		std::string title;
		std::string badge_name;
		std::string badge_url;
		// Filled in the subset list (CreateSubsetList).
		uint32_t num_achievements = 0;
		uint32_t num_leaderboards = 0;
	};

	struct Achievement
	{
		std::string title;
		std::string description;
		std::string badge_name;
		// "value/target", "n%" or empty.
		std::string measured_progress;
		float measured_percent = 0.0f;
		uint32_t id = 0;
		uint32_t points = 0;
		std::time_t unlock_time = 0;
		uint8_t state = ACHIEVEMENT_STATE_INACTIVE;
		uint8_t category = ACHIEVEMENT_CATEGORY_CORE;
		uint8_t unlocked = 0;
		uint8_t type = ACHIEVEMENT_TYPE_STANDARD;
	};

	struct Leaderboard
	{
		std::string title;
		std::string description;
		// The formatted value of the attempt in progress (or of the last one).
		std::string tracker_value;
		uint32_t id = 0;
		uint8_t state = LEADERBOARD_STATE_INACTIVE;
		uint8_t format = LEADERBOARD_FORMAT_VALUE;
		bool lower_is_better = false;
	};

	struct LeaderboardTracker
	{
		uint32_t id = 0;
		std::string display;
	};

	struct LeaderboardScoreboard
	{
		uint32_t leaderboard_id = 0;
		std::string submitted_score;
		std::string best_score;
		uint32_t new_rank = 0;
		uint32_t num_entries = 0;
	};

	// Either text may be null.
	struct ServerError
	{
		const char* error_message = nullptr;
		const char* api = nullptr;
	};

	// The logged-in user's progress on the loaded game (core achievements only in the counts and
	// points, unlocked in the current mode).
	struct UserGameSummary
	{
		uint32_t num_core_achievements = 0;
		uint32_t num_unofficial_achievements = 0;
		uint32_t num_unlocked_achievements = 0;
		uint32_t num_unsupported_achievements = 0;
		uint32_t points_core = 0;
		uint32_t points_unlocked = 0;
	};

	// What an event carries depends on its type; the records are the client's and are valid only
	// during the handler's call.
	struct Event
	{
		uint32_t type = 0;
		const Achievement* achievement = nullptr;
		const Leaderboard* leaderboard = nullptr;
		const LeaderboardTracker* leaderboard_tracker = nullptr;
		const LeaderboardScoreboard* leaderboard_scoreboard = nullptr;
		const ServerError* server_error = nullptr;
		const Subset* subset = nullptr;
	};

	// --- Lists of the loaded game (copies: they stay valid after the game is unloaded) ------------

	// Which achievements a list holds.
	static constexpr int ACHIEVEMENT_LIST_CORE = 1;
	static constexpr int ACHIEVEMENT_LIST_UNOFFICIAL = 2;
	static constexpr int ACHIEVEMENT_LIST_CORE_AND_UNOFFICIAL = 3;
	// How an achievement list is grouped: by locked and unlocked, or by progress (all bucket types).
	static constexpr int ACHIEVEMENT_GROUPING_LOCK_STATE = 0;
	static constexpr int ACHIEVEMENT_GROUPING_PROGRESS = 1;

	enum AchievementBucketType : uint8_t
	{
		ACHIEVEMENT_BUCKET_UNKNOWN = 0,
		ACHIEVEMENT_BUCKET_LOCKED = 1,
		ACHIEVEMENT_BUCKET_UNLOCKED = 2,
		ACHIEVEMENT_BUCKET_UNSUPPORTED = 3,
		ACHIEVEMENT_BUCKET_UNOFFICIAL = 4,
		ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED = 5,
		ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE = 6,
		ACHIEVEMENT_BUCKET_ALMOST_THERE = 7,
	};

	// How a leaderboard list is grouped: all in one bucket, or by tracking state.
	static constexpr int LEADERBOARD_GROUPING_NONE = 0;
	static constexpr int LEADERBOARD_GROUPING_TRACKING = 1;

	enum LeaderboardBucketType : uint8_t
	{
		LEADERBOARD_BUCKET_UNKNOWN = 0,
		LEADERBOARD_BUCKET_INACTIVE = 1,
		LEADERBOARD_BUCKET_ACTIVE = 2,
		LEADERBOARD_BUCKET_UNSUPPORTED = 3,
		LEADERBOARD_BUCKET_ALL = 4,
	};

	struct AchievementBucket
	{
		uint8_t bucket_type = ACHIEVEMENT_BUCKET_UNKNOWN;
		// The subset the achievements belong to (0: the list does not say).
		uint32_t subset_id = 0;
		std::vector<Achievement> achievements;
	};

	struct AchievementList
	{
		std::vector<AchievementBucket> buckets;
	};

	struct SubsetList
	{
		std::vector<Subset> subsets;
	};

	struct LeaderboardBucket
	{
		uint8_t bucket_type = LEADERBOARD_BUCKET_UNKNOWN;
		uint32_t subset_id = 0;
		std::vector<Leaderboard> leaderboards;
	};

	struct LeaderboardList
	{
		std::vector<LeaderboardBucket> buckets;
	};

	// One row of a leaderboard's ranking.
	struct LeaderboardEntry
	{
		std::string user;
		// The value formatted as the leaderboard shows it.
		std::string display;
		std::time_t submitted = 0;
		uint32_t rank = 0;
		// Position in the whole ranking (1 is the first).
		uint32_t index = 0;
	};

	struct LeaderboardEntryList
	{
		std::vector<LeaderboardEntry> entries;
		// The logged-in user's entry in `entries`, or -1.
		int32_t user_index = -1;
	};

	// A pending asynchronous operation; 0 is none.
	using RequestHandle = uint32_t;

	// (result, message: the service's or the client's text, null on success)
	using Callback = std::function<void(int result, const char* message)>;
	// Copies `count` bytes of guest memory at `address` to `dest`; returns the bytes copied (fewer
	// than asked: the address is not readable).
	using ReadMemoryFunction = std::function<uint32_t(uint32_t address, uint8_t* dest, uint32_t count)>;
	using MessageFunction = std::function<void(const char* message)>;
	using EventHandler = std::function<void(const Event& event, AchievementsClient* client)>;
	// (result, message as for Callback, the entries: null unless the result is RESULT_OK)
	using LeaderboardEntriesCallback =
		std::function<void(int result, const char* message, std::unique_ptr<LeaderboardEntryList> entries)>;

	// A client whose server calls go through `downloader` (which outlives it) and whose memory reads
	// go through `read_memory`. Null when either is missing.
	static std::unique_ptr<AchievementsClient> Create(HTTPDownloader* downloader, ReadMemoryFunction read_memory);

	// The status a server call passes on for a downloader status: HTTP statuses as they are, a
	// time-out as SERVER_STATUS_RETRYABLE_CLIENT_ERROR, anything else (no status, an error, a
	// cancellation) as SERVER_STATUS_CLIENT_ERROR.
	static int MapDownloaderStatus(int32_t downloader_status);

	// A short English text for a result code.
	static const char* GetResultString(int result);

	// The service's host for every client from now on ("http://host:port" or a bare host name);
	// empty restores the service's own.
	static void SetHost(std::string_view host);

	virtual ~AchievementsClient();

	// Informational messages of the client (never a password or token).
	virtual void SetMessageCallback(MessageFunction callback) = 0;
	virtual void SetEventHandler(EventHandler handler) = 0;

	// --- Login ------------------------------------------------------------------------------

	// The completion runs inside a poll of the downloader. The handle is 0 when the request could
	// not be made (the completion has then already run).
	virtual RequestHandle BeginLoginWithPassword(std::string_view username, std::string_view password, Callback callback) = 0;
	virtual RequestHandle BeginLoginWithToken(std::string_view username, std::string_view token, Callback callback) = 0;
	// Null while nobody is logged in.
	virtual const User* GetUserInfo() const = 0;
	virtual bool IsLoginPending() const = 0;
	// Unloads the game and forgets the user.
	virtual void Logout() = 0;
	// The URL of the logged-in user's avatar.
	virtual int GetUserImageUrl(std::string* url) const = 0;

	// --- Game -------------------------------------------------------------------------------

	// Identifies the hash and loads the game's set. Without a user and without a pending login the
	// completion runs at once with RESULT_LOGIN_REQUIRED and the handle is 0; with a pending login
	// the load waits for it. An unknown hash completes with RESULT_NO_GAME_LOADED. The previous
	// game is unloaded first.
	virtual RequestHandle BeginLoadGame(std::string_view hash, Callback callback) = 0;
	virtual bool IsGameLoadPending() const = 0;
	virtual void UnloadGame() = 0;
	// Null while no game is loaded.
	virtual const Game* GetGameInfo() const = 0;
	virtual bool HasAchievements() const = 0;
	virtual bool HasLeaderboards() const = 0;
	virtual bool HasRichPresence() const = 0;
	virtual UserGameSummary GetUserGameSummary() const = 0;
	// Null for an id the loaded game does not have.
	virtual const Leaderboard* GetLeaderboardInfo(uint32_t id) const = 0;
	// The badge of an achievement in a state (unlocked, or any other: the locked badge).
	virtual int GetAchievementImageUrl(const Achievement& achievement, int state, std::string* url) const = 0;
	// The rich presence text for memory as the last frame step read it, at most `max_length` bytes;
	// empty without rich presence.
	virtual std::string GetRichPresenceMessage(size_t max_length = 255) = 0;

	// --- Play -------------------------------------------------------------------------------

	// Evaluates the game's conditions against guest memory once and raises their events; does the
	// idle work too.
	virtual void DoFrame() = 0;
	// Work that does not read memory: retries of failed submissions, the periodic presence ping,
	// indicators that time out.
	virtual void Idle() = 0;
	// Starts every achievement and leaderboard over (their hit counts and attempts).
	virtual void Reset() = 0;

	// Hardcore mode: unlocks and leaderboards count for the hardcore ranking; leaderboards are
	// only active in it. Switching it on while a game is loaded raises EVENT_RESET.
	virtual void SetHardcoreEnabled(bool enabled) = 0;
	virtual bool IsHardcoreEnabled() const = 0;
	// Encore mode: achievements already unlocked can trigger again (applies to the next load).
	virtual void SetEncoreModeEnabled(bool enabled) = 0;
	// Unofficial achievements are loaded too (applies to the next load).
	virtual void SetUnofficialEnabled(bool enabled) = 0;
	// Spectator mode: nothing is sent to the service.
	virtual void SetSpectatorModeEnabled(bool enabled) = 0;

	// Forgets a pending login, game load or entry fetch: its completion never runs, its request is
	// cancelled.
	virtual void Abort(RequestHandle handle) = 0;

	// --- Lists and leaderboard entries ----------------------------------------------------------
	// A client without lists answers null (no game loaded) and fails its fetches at once.

	// The loaded game's achievements of `category` (ACHIEVEMENT_LIST_*) grouped as `grouping`
	// (ACHIEVEMENT_GROUPING_*); null without a game.
	virtual std::unique_ptr<AchievementList> CreateAchievementList(int category, int grouping);
	// The loaded game's sets with their counts, the core set first; null without a game.
	virtual std::unique_ptr<SubsetList> CreateSubsetList();
	// The loaded game's leaderboards grouped as `grouping` (LEADERBOARD_GROUPING_*); null without a
	// game.
	virtual std::unique_ptr<LeaderboardList> CreateLeaderboardList(int grouping);
	// The user's progress on one set of the loaded game (zeros for a set it does not have).
	virtual UserGameSummary GetUserSubsetSummary(uint32_t subset_id) const;
	// Fetches `count` entries of a leaderboard around the logged-in user's own. The completion runs
	// inside a poll of the downloader; the handle is 0 when the request could not be made (the
	// completion has then already run).
	virtual RequestHandle BeginFetchLeaderboardEntriesAroundUser(
		uint32_t leaderboard_id, uint32_t count, LeaderboardEntriesCallback callback);
	// Fetches `count` entries of a leaderboard from the 1-based position `first_entry` on.
	virtual RequestHandle BeginFetchLeaderboardEntries(
		uint32_t leaderboard_id, uint32_t first_entry, uint32_t count, LeaderboardEntriesCallback callback);
	// The URL of an entry's user avatar.
	virtual int GetLeaderboardEntryImageUrl(const LeaderboardEntry& entry, std::string* url) const;

	// --- Progress -----------------------------------------------------------------------------

	// Bytes of the serialised progress of the loaded game (0 without one).
	virtual size_t GetProgressSize() const = 0;
	// Writes the progress into `buffer` of `size` bytes (at least GetProgressSize()).
	virtual int SerializeProgress(uint8_t* buffer, size_t size) = 0;
	// Restores progress written by SerializeProgress. A block whose framing does not fit in `size`
	// bytes, or that is not a progress block, is refused with RESULT_INVALID_STATE before anything
	// reads it; the caller then resets.
	virtual int DeserializeProgress(const uint8_t* data, size_t size) = 0;

protected:
	AchievementsClient();
};
