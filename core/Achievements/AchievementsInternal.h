// The achievements module's own state and the operations its units share. Everything here is read
// and written under the achievements lock (Achievements::GetLock) unless a comment says otherwise.
// Only the module's units and its tests include this header.
#pragma once

#include "core/Achievements/Achievements.h"
#include "core/Achievements/Client/AchievementsClient.h"

#include "common/HTTP/HTTPDownloader.h"
#include "common/Timer.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;

namespace Achievements
{
	// The challenge indicators, progress indicator and leaderboard trackers the overlays draw. The
	// achievement pointers are the client's records of the loaded game, valid until it is unloaded
	// (ClearGameInfo empties these lists first).
	struct ChallengeIndicator
	{
		const AchievementsClient::Achievement* achievement = nullptr;
		std::string badge_path;
		Timer time;
		bool active = true;
	};

	struct ProgressIndicator
	{
		const AchievementsClient::Achievement* achievement = nullptr;
		std::string badge_path;
		Timer time;
		bool active = true;
	};

	struct LeaderboardTracker
	{
		uint32_t tracker_id = 0;
		std::string text;
		Timer time;
		bool active = true;
	};

	struct ModuleState
	{
		std::unique_ptr<AchievementsClient> client;
		// Created with the client, destroyed after it.
		std::unique_ptr<HTTPDownloader> downloader;

		// Set once at start-up, never cleared.
		bool using_ra_integration = false;
		bool hardcore_mode = false;

		uint32_t game_id = 0;
		// The CRC the last identification ran for (0: none), and the hash it found (32 lowercase
		// hexadecimal digits, or empty).
		uint32_t identified_crc = 0;
		std::string game_hash;
		std::string game_title;
		std::string game_icon_path;
		std::string game_icon_url;
		std::string rich_presence_string;
		bool has_achievements = false;
		bool has_leaderboards = false;
		bool has_rich_presence = false;
		AchievementsClient::UserGameSummary game_summary;

		AchievementsClient::RequestHandle login_request = 0;
		AchievementsClient::RequestHandle load_game_request = 0;
		// Started when the program starts; rich presence is asked for at most once a second.
		Timer rich_presence_poll_time;

		// The cache folder's "achievement_images".
		std::string image_folder;

		// Overlay state, written by the event handler, drawn by the overlays.
		std::vector<ChallengeIndicator> active_challenges;
		ProgressIndicator progress_indicator;
		bool has_progress_indicator = false;
		std::vector<LeaderboardTracker> leaderboard_trackers;

		// List-window state: the open leaderboard's id (0: none) and its pending entry fetch.
		uint32_t open_leaderboard_id = 0;
		AchievementsClient::RequestHandle leaderboard_fetch_request = 0;

		// The list windows (achievements, leaderboards): the lists they show (the client's copies),
		// the open subset and leaderboard (pointers into those lists), the fetched entries, the rows'
		// image paths and the sections' collapse flags keyed by (subset id, bucket type). GS thread,
		// under the lock; ClearUIState empties it all.
		std::unique_ptr<AchievementsClient::AchievementList> achievement_list;
		std::unique_ptr<AchievementsClient::SubsetList> subset_list;
		const AchievementsClient::Subset* open_subset = nullptr;
		std::unique_ptr<AchievementsClient::LeaderboardList> leaderboard_list;
		const AchievementsClient::Leaderboard* open_leaderboard = nullptr;
		// false: the entries around the user; true: the best entries, page by page.
		bool leaderboard_show_best = false;
		std::unique_ptr<AchievementsClient::LeaderboardEntryList> leaderboard_nearby_entries;
		std::vector<std::unique_ptr<AchievementsClient::LeaderboardEntryList>> leaderboard_entry_pages;
		// (achievement id, badge path) and (entry, avatar path), filled as rows are first drawn.
		std::vector<std::pair<uint32_t, std::string>> achievement_badge_paths;
		std::vector<std::pair<const AchievementsClient::LeaderboardEntry*, std::string>> leaderboard_avatar_paths;
		std::map<std::pair<uint32_t, uint8_t>, bool> achievement_sections_collapsed;
		std::map<std::pair<uint32_t, uint8_t>, bool> leaderboard_sections_collapsed;
		bool achievements_sidebar_focused = false;
		bool achievements_sidebar_focus_request = false;
		bool leaderboards_sidebar_focused = false;
		bool leaderboards_sidebar_focus_request = false;
		// Coming back from an open leaderboard to the same place in the list.
		bool leaderboard_opened_from_list = false;
		bool leaderboard_restore_focus = false;
		bool leaderboard_restore_scroll = false;
		uint32_t leaderboard_remembered_id = 0;
		float leaderboard_remembered_scroll = 0.0f;
		// A failed entry fetch's message, shown by the GS thread (the completion may run on the CPU
		// thread, which must not touch the notifications).
		bool has_leaderboard_fetch_failure = false;
		std::string leaderboard_fetch_failure;
	};

	// The module's one state (file-level, one per process).
	ModuleState& State();

	// --- Shared operations (lock held by the caller) ------------------------------------------------

	// The settings lock comes before the achievements lock: what the module reads from the settings
	// layers while it sets a client up, it reads before it takes its own lock.

	// "Achievements"/"Host" of the base layer (empty: the service's own).
	std::string ReadCustomHost();
	// The client's and downloader's creation as Initialize makes them (also a temporary pair for a
	// login without a client), the client's server going to `host` (ReadCustomHost). False,
	// reported, when either cannot be made.
	bool CreateClient(std::string_view host, std::unique_ptr<AchievementsClient>* client, std::unique_ptr<HTTPDownloader>* downloader);
	// Guest memory as the service addresses it: EE main RAM, then the scratchpad.
	uint32_t ClientReadMemory(uint32_t address, uint8_t* dest, uint32_t count);
	void ClientMessageCallback(const char* message);
	void ClientEventHandler(const AchievementsClient::Event& event, AchievementsClient* client);

	// A user is logged in, or a login is on its way.
	bool IsLoggedInOrLoginPending();

	// Where notifications appear for a "NotificationPosition" value: the horizontal and vertical
	// anchors and the stacking direction (+1 downward, -1 upward).
	struct NotificationPosition
	{
		float x = 1.0f;
		float y = 0.85f;
		float direction = -1.0f;
	};
	NotificationPosition GetNotificationPosition(uint8_t position);

	// Unloads the game and empties the per-game and overlay state.
	void ClearGameInfo();
	// GS thread: closes the list windows and empties their state.
	void ClearUIState();
	void CloseLeaderboard();

	// "Achievements error: {}" to the log (error colour) and a 20-second OSD message.
	void ReportError(std::string_view message);
	// `format` with one argument ("Login failed: {}").
	void ReportFormattedError(std::string_view format, std::string_view argument);
	// The message, then "{} ({})" with the client's text for the result code.
	void ReportRCError(int result, std::string_view message);

	// Game identification and loading.
	void IdentifyGame(uint32_t disc_crc, uint32_t crc);
	void BeginLoadGame();
	// The completion of the game load BeginLoadGame started (under the polling thread's lock).
	void ClientLoadGameCallback(int result, const char* message);
	// "<32 lowercase hex digits>" of the executable's name and its first 64 MiB; empty for an empty
	// name. `elf_path` is what the VM reports (a disc path such as "cdrom0:\NAME;1" or a host path).
	std::string ComputeGameHash(std::string_view elf_path, std::span<const uint8_t> elf_data);
	// The executable's name cut out of its path: after the last backslash, before the last ";".
	std::string_view GetExecutableNameFromPath(std::string_view path);

	// Login.
	// The stored credentials of the start-up login. ReadStoredLogin moves a base-layer token to the
	// secrets layer (secrets lock, then settings lock) and reads them; the caller does not hold the
	// achievements lock. BeginStoredLogin starts the token login with them (lock held) when both are
	// there.
	struct StoredLogin
	{
		std::string username;
		std::string token;
	};
	StoredLogin ReadStoredLogin();
	void BeginStoredLogin(const StoredLogin& login);
	// The module's own exchange of Login with the service, through the module's client or a
	// temporary one (AchievementsServiceLogin.cpp; the direct host's, AchievementsDirectHost). Called
	// without the achievements lock; it stores what a successful login got
	// (StorePasswordLoginCredentials) once it has let that lock go.
	bool LoginWithService(const char* username, const char* password, Error* error);
	// The user name and login time in the base layer, the token in the secrets layer (or memory).
	// Takes the settings locks; the caller does not hold the achievements lock.
	void StorePasswordLoginCredentials(const char* username, const std::string& token, std::time_t login_time);
	void ShowLoginSuccess(const AchievementsClient* client);

	// Hardcore mode.
	void SetHardcoreMode(bool enabled, bool force_message);
	// GS-thread task: "Hardcore mode will be enabled on system reset."
	void DisplayHardcoreDeferredMessage();

	// Events and notifications.
	void DisplayAchievementSummary();
	void PlayNotificationSound(bool enabled, const std::string& name, std::string_view default_resource);
	// Refreshes the game summary from the client.
	void UpdateGameSummary();

	// Images.
	// Empty when the badge name is empty; the image is downloaded when missing.
	std::string GetAchievementBadgePath(const AchievementsClient::Achievement& achievement, int state);
	std::string GetSubsetBadgePath(const AchievementsClient::Subset* subset);
	// Queues a GET of the URL; a 200 answer is written to the path.
	void DownloadImage(std::string url, std::string path);

	// Polls the downloader, running the completions of finished requests; false when no client is
	// there afterwards.
	bool PollDownloader();

	// Hands a task to the GS thread through the program's host (AchievementsHost::PostGSTask).
	void QueueGSTask(std::function<void()> task);

	// Whether a second has passed since rich presence was last asked for; restarts the stopwatch
	// when it has.
	bool RichPresencePollDue();

	// List windows (GS thread, lock held).
	// The subset column beside a list; true when the user opened a subset in this frame.
	bool DrawSubsetSidebar(float width, bool* focused, bool* focus_request, bool leaderboards_only);
	void SetSubsetFooterHints(bool sidebar_focused);
	void DrawLeaderboardEntry(const AchievementsClient::LeaderboardEntry& entry, bool is_self, float rank_column_width,
		float name_column_width, float value_column_width, float column_spacing);

	// GS thread (every drawing entry point calls it): the notification of a failed entry fetch, when
	// one is waiting.
	void FlushLeaderboardFetchFailure();
	// Completions of the leaderboards window's entry fetches (lock taken).
	void LeaderboardFetchNearbyCallback(
		int result, const char* message, std::unique_ptr<AchievementsClient::LeaderboardEntryList> entries);
	void LeaderboardFetchAllCallback(
		int result, const char* message, std::unique_ptr<AchievementsClient::LeaderboardEntryList> entries);
} // namespace Achievements
