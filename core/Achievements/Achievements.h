// Achievements: the connection to the achievements service. The module owns the one protocol client
// of the process (AchievementsClient) and its downloader, logs the user in, identifies the running
// game by the hash of its boot executable, gives the client a step per frame, keeps hardcore mode,
// turns the client's events into notifications and sounds, caches badge images and stores the
// client's progress in save states.
//
// One recursive lock guards the module (GetLock). The CPU thread drives the lifecycle, the frame
// step, resets, pauses and save states; the GS thread reads the state for the full-screen UI and
// polls through IdleUpdate. Server completions and client events run inside a poll of the
// downloader, with the lock held by the polling thread. Notifications and UI resets are queued to
// the GS thread. The getters read one field without the lock; callers that read several together
// hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/Config.h"

class Error;
class SaveStateBase;

namespace Achievements
{
	// --- Lock and getters --------------------------------------------------------------------------

	// The achievements lock, held. The thread that holds it may take it again. Where the settings lock
	// is needed too, it is taken first.
	std::unique_lock<std::recursive_mutex> GetLock();

	// A client exists, or the external integration library took its place.
	bool IsActive();
	// True when an external integration library is used instead of the built-in client. This program
	// attaches none, so every call into it takes its default.
	bool IsUsingRAIntegration();
	// A game is loaded (its id is not 0).
	bool HasActiveGame();
	// The loaded game's service id (0: none).
	uint32_t GetGameID();
	bool HasAchievementsOrLeaderboards();
	bool HasAchievements();
	bool HasLeaderboards();
	bool HasRichPresence();
	// The loaded game's title, its rich-presence text and its icon's URL (empty when none); the
	// caller holds the lock while it uses them.
	const std::string& GetGameTitle();
	const std::string& GetRichPresenceString();
	const std::string& GetGameIconURL();

	// --- Lifecycle and settings ----------------------------------------------------------------------

	// Enters the external-library mode for the life of the process (start-up settings, before
	// Initialize).
	void SwitchToRAIntegration();
	// Creates the client, identifies the game of a running VM and starts the stored login. Requires
	// "Achievements"/"Enabled". False when the client could not be created (reported).
	bool Initialize();
	// Unloads the game and destroys the client. False only when the external library refused.
	bool Shutdown(bool allow_cancel);
	// Applies what changed against the previous options.
	void UpdateSettings(const KorvuConfig::AchievementsOptions& old_config);
	// Polls the downloader and lets the client idle (the list windows, each time they are drawn).
	void IdleUpdate();
	// Creates the image folder under the cache folder (reported when it cannot be).
	void EnsureCacheDirectoriesExist();

	// --- Login ---------------------------------------------------------------------------------------

	// Exchanges the user name and password for a token. On success "Achievements"/"Username" and
	// "LoginTimestamp" are in the base layer and "Achievements"/"Token" in the secrets layer; on
	// failure `error` describes why. The password is never stored. Blocks until the service
	// answered or the request timed out; without a client it uses a temporary one.
	bool Login(const char* username, const char* password, Error* error);
	// Logs the client out (unloading its game), then removes "Username" and "LoginTimestamp" from the
	// base layer and "Token" from the secrets layer.
	void Logout();
	// The logged-in user's name as the client reports it, or null.
	const char* GetLoggedInUserName();
	// The logged-in user's avatar path (empty while nobody is logged in); the image is downloaded
	// when missing.
	std::string GetLoggedInUserBadgePath();
	// The avatar path of a user: the image folder's "user_<safe name>.png" (empty for an empty safe
	// name).
	std::string GetUserBadgePath(std::string_view username);

	// --- Game identification -------------------------------------------------------------------------

	// The running game may have changed (VM start and shut-down with 0, 0; disc details refreshed).
	void GameChanged(uint32_t disc_crc, uint32_t crc);

	// --- Hardcore mode -------------------------------------------------------------------------------

	bool IsHardcoreModeActive();
	// Re-evaluates hardcore mode at a boot (true) or reset (false); true when it changed.
	bool ResetHardcoreMode(bool booting);
	// Gives hardcore mode up (with the "disabled" message when it was on).
	void DisableHardcoreMode();
	std::string GetHardcoreModeConfirmTitle();
	// "{0} cannot be performed while hardcore mode is active. ..." with the action in place of {0}.
	std::string GetHardcoreModeConfirmMessage(std::string_view action);

	// --- Frame, reset, pause, save states --------------------------------------------------------------

	// Once per vertical sync on the CPU thread.
	void FrameUpdate();
	// VM reset: the runtime starts over.
	void ResetClient();
	// The VM entered (true) or left (false) the paused state.
	void OnVMPaused(bool paused);
	// Whether a reset may proceed.
	bool ConfirmSystemReset();
	// The save state's "Achievements.bin" entry: its bytes (empty when the entry is missing).
	void LoadState(std::span<const uint8_t> data);
	// Writes the client's progress at the writer's position and advances it.
	void SaveState(SaveStateBase& writer);

	// --- Overlays and list windows (GS thread, inside the full-screen UI's frame; each takes the lock) --

	// The challenge badges, the progress box and the leaderboard trackers over the game picture;
	// faded-out indicators are removed here.
	void DrawIndicatorOverlays();
	// The pause menu's panel of active challenges; nothing while there are none.
	void DrawPauseMenuChallenges();
	// Build the lists a window shows; false (logged) when its main list cannot be made, and the
	// window is then not shown.
	bool OpenAchievementsWindow();
	bool OpenLeaderboardsWindow();
	// Drawn every frame while the window is current; both leave through the full-screen UI's
	// previous window.
	void DrawAchievementsWindow();
	void DrawLeaderboardsWindow();
} // namespace Achievements
