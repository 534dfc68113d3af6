// What the full-screen menus' files share beside their state (FullscreenUIState.h): the calls one
// window makes into another's file. GS thread, unless a call says otherwise.
#pragma once

#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/FullscreenUIState.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include "common/INISettingsInterface.h"
#include "core/InputBindingInfo.h"
#include "core/SIO/Pad.h"

#include <array>
#include <atomic>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct HotkeyInfo;
enum class MemoryCardType : int32_t;
enum class MemoryCardFileType : int32_t;
struct VMBootParameters;

namespace FullscreenUI
{
	inline constexpr const char* TR_CONTEXT = "FullscreenUI";

	const char* Tr(const char* text);
	std::string TrString(const char* text);

	// A window is open over the main window (the state list, About, the cover downloader, the
	// achievements login, the input binding, the choice dialog or the file selector).
	bool IsModalOpen();
	// The glyph style and the face-button swaps from the given settings (null: the base layer).
	void ApplyLayoutSettingsFrom(SettingsInterface* si);
	void QueueWindowChange();
	// CPU thread: boots, and brings a failure back to the UI on the GS thread (a dialog, and the
	// landing page when asked).
	void DoVMInitialize(const VMBootParameters& params, bool switch_to_landing_on_failure);

	// Behind FullscreenUI::OpenAchievementsWindow and FullscreenUI::OpenLeaderboardsWindow (any thread):
	// false unless a VM runs and achievements are active, else the window opens on the GS thread.
	bool DoOpenAchievementsWindow();
	bool DoOpenLeaderboardsWindow();
	// The clock of the landing heading and the pause menu's header.
	std::time_t GetHeadingTime();

	// The game list window's display order and remembered covers are forgotten (the UI shuts down).
	void ClearGameListWindowState();

	// The value of a setting in effect for the store a page edits: the game's own value when `si` is the
	// open game's settings and its file holds the key, else the base layer's, else `default_value`.
	// Takes the settings lock (which the page may already hold).
	bool GetEffectiveBoolSetting(SettingsInterface* si, const char* section, const char* key, bool default_value);
	int32_t GetEffectiveIntSetting(SettingsInterface* si, const char* section, const char* key, int32_t default_value);
	float GetEffectiveFloatSetting(SettingsInterface* si, const char* section, const char* key, float default_value);

	// --- Input binding rows and capture -----------------------------------------------------------

	// One row binding a host input to `section`/`key` of `si`: the title (with a glyph by binding type,
	// or `icon_name`, when `show_type` is set) and the binding text. A click starts a capture; a right
	// click or the gamepad's clear button over the row deletes the key. The caller holds the settings
	// lock.
	void DrawInputBindingButton(SettingsInterface* si, InputBindingInfo::Type type, const char* section,
		const char* key, const char* display_name, const char* icon_name, bool show_type = true);
	// Starts a capture for `section`/`key` (a running one is dropped). Safe under the settings lock:
	// the input hook is installed by DrawInputBindingWindow, after the settings window let the lock go.
	void BeginInputBinding(SettingsInterface* si, InputBindingInfo::Type type, std::string_view section,
		std::string_view key, std::string_view display_name);
	// The render step's part of a capture, each frame while the capture window is open: installs the hook of
	// a capture just begun, writes a finished capture's binding, ends a timed-out one, and draws the
	// capture window. Must not be called with the settings lock held.
	void DrawInputBindingWindow();
	// Ends a running capture (the UI shuts down); a binding it already finished is still written.
	void CancelInputBinding();

	// --- Memory-card creation ----------------------------------------------------------------------

	// Opens the first dialog (the name) of the chain that creates a card; the kind and, for a file
	// card, the compression are asked next.
	void OpenMemoryCardCreateDialog();
	// Creates the card "<name>.ps2" ("<name>.mcr" for a PS1 card) in the memory-card folder, unless the
	// name is not a valid file name or the folder already holds an entry of that name; a toast tells
	// the outcome.
	void DoCreateMemoryCard(std::string name, MemoryCardType type, MemoryCardFileType file_type,
		bool use_ntfs_compression);

	// GS thread: the CPU thread listed the host devices for pad `pad`'s automatic mapping; the user
	// picks one (none listed: a toast tells so). `game`: the mapping goes to the game's settings.
	void ChooseAutomaticBindingDevice(uint32_t pad, bool game, std::vector<std::pair<std::string, std::string>> devices);

	// The hotkey descriptors kept since the UI started (the hotkey page's rows).
	const std::vector<const HotkeyInfo*>& GetKeptHotkeyList();
} // namespace FullscreenUI
