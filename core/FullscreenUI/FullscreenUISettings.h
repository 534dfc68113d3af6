// The settings window and what its pages are built from: the editing scope (the global settings or
// one game's own settings file, where an absent key means "Use Global Setting"), the pages, the
// setting rows (drawn with the widget library's rows and dialogs) and the input binding row. GS
// thread only.
#pragma once

#include "core/GS/GSAdapterEntry.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
struct SettingInfo;

namespace GameList
{
	struct Entry;
} // namespace GameList

namespace FullscreenUI
{
	enum class SettingsPage : uint32_t
	{
		Summary = 0,
		Interface = 1,
		BIOS = 2,
		Emulation = 3,
		Graphics = 4,
		OSD = 5,
		Audio = 6,
		MemoryCard = 7,
		NetworkHDD = 8,
		Folders = 9,
		Achievements = 10,
		Controller = 11,
		Hotkeys = 12,
		Advanced = 13,
		Patches = 14,
		Cheats = 15,
		GameFixes = 16,
		Count = 17,
	};

	// The kind of address an IP address row edits (the prompt of its dialog).
	enum class IPAddressType : uint32_t
	{
		PS2Address = 0,
		SubnetMask = 1,
		Gateway = 2,
		DNS1 = 3,
		DNS2 = 4,
		Other = 5,
	};

	// --- Editing scope ------------------------------------------------------------------------------

	// Opens the global settings on the interface page.
	void SwitchToSettings();
	// Opens the settings of a game by serial and CRC (the game's own file) on its summary page.
	void SwitchToGameSettingsForSerial(std::string_view serial, uint32_t crc);
	// Opens the settings of the running game, when the game list knows it.
	void SwitchToGameSettings();
	// Copies the global core settings into the open game's settings; clears the game's core settings.
	void CopyGlobalSettingsToGame();
	void ClearGameSettings();
	// True when `si` is the open game's settings.
	bool IsEditingGameSettings(SettingsInterface* si);
	// The game-list entry of the game whose settings are open, as copied when they were opened (null
	// when they were opened by serial and CRC alone); a rescanned entry replaces the copy.
	const GameList::Entry* GetGameSettingsEntry();
	void SetGameSettingsEntry(const GameList::Entry& entry);
	// The adapters of the active renderer, refreshed when the global settings are opened.
	const std::vector<GSAdapterEntry>& GetGraphicsAdapterList();

	void DrawSettingsWindow();

	// --- Pages (each draws one column of rows into the page window; the settings lock is held) -------

	void DrawSummarySettingsPage();
	void DrawInterfaceSettingsPage();
	void DrawBIOSSettingsPage();
	void DrawEmulationSettingsPage();
	void DrawGraphicsSettingsPage(SettingsInterface* si, bool show_advanced_settings);
	void DrawOSDSettingsPage();
	void DrawAudioSettingsPage();
	void DrawMemoryCardSettingsPage();
	void DrawNetworkHDDSettingsPage();
	void DrawFoldersSettingsPage();
	// `logged_in`: the secrets layer holds the achievements token, tested by the window before it took
	// the settings lock (IsAchievementsTokenStored), since the secrets lock comes first.
	void DrawAchievementsSettingsPage(std::unique_lock<std::recursive_mutex>& settings_lock, bool logged_in);
	void DrawControllerSettingsPage();
	void DrawHotkeySettingsPage();
	void DrawAdvancedSettingsPage();
	void DrawPatchesOrCheatsSettingsPage(bool cheats);
	void DrawGameFixesSettingsPage();
	// Reads the game's patch and cheat groups from its pnach files (sorted by name) and copies the
	// names its settings switch on; the game's settings are open. Takes the settings lock itself.
	// The lists are emptied when the global settings are opened.
	void PopulatePatchesAndCheatsList(std::string_view serial, uint32_t crc);
	void ClearPatchesAndCheatsList();
	// Whether the secrets layer holds the achievements access token (takes the secrets lock).
	bool IsAchievementsTokenStored();
	// "Achievements"/"LoginTimestamp" as seconds since 1970: the leading decimal digits; 0 when there
	// is none or the number does not fit in 64 bits.
	uint64_t ParseAchievementsLoginTimestamp(std::string_view text);
	// The achievements service's profile page of a user, the name percent-encoded as one path segment.
	std::string GetAchievementsProfileURL(std::string_view username);
	// Asks whether to restore the default core settings; on yes the CPU thread does it and the
	// result comes back as a toast.
	void DoResetSettings();

	// --- Setting rows (the caller holds the settings lock) -------------------------------------------

	using ImGuiFullscreen::FontPair;

	// A switch; in a game's settings with `allow_tristate` its middle position is "Use Global Setting".
	// True in the frame in which the key was written or deleted.
	bool DrawToggleSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, bool default_value, bool enabled = true, bool allow_tristate = true,
		float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
		const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	// An integer stored as the option's index plus `option_offset`; `option_count` 0 counts `options`
	// up to its first null entry.
	void DrawIntListSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, int32_t default_value, const char* const* options, size_t option_count = 0,
		bool translate_options = true, int32_t option_offset = 0, bool enabled = true,
		float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
		const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	void DrawFloatListSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, float default_value, const char* const* options, const float* option_values,
		size_t option_count = 0, bool translate_options = true, bool enabled = true,
		float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
		const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	void DrawStringListSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, const char* default_value, const char* const* options, const char* const* option_values,
		size_t option_count = 0, bool translate_options = true, bool enabled = true,
		float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
		const FontPair& summary_font = ImGuiFullscreen::BodyFont, const char* translation_ctx = "FullscreenUI");
	// Options made when the row is pressed: (stored value, display text) pairs.
	using StringListOptions = std::vector<std::pair<std::string, std::string>>;
	using StringListOptionsFunction = std::function<StringListOptions()>;
	void DrawStringListSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, const char* default_value, StringListOptionsFunction options, bool enabled = true,
		float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
		const FontPair& summary_font = ImGuiFullscreen::BodyFont);

	// An enumeration stored by name; the options are the values 0 to count - 1.
	using EnumParseFunction = std::optional<int32_t> (*)(const char* name, const void* opaque);
	using EnumNameFunction = std::string (*)(int32_t value, const void* opaque);
	void DrawEnumSettingImpl(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, int32_t default_value, EnumParseFunction parse, EnumNameFunction name,
		EnumNameFunction display_name, const void* opaque, uint32_t count, bool enabled, float height,
		const FontPair& font, const FontPair& summary_font);
	template <typename DataType, typename SizeType>
	void DrawEnumSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, DataType default_value, std::optional<DataType> (*from_string)(const char* str),
		const char* (*to_string)(DataType value), const char* (*to_display_string)(DataType value), SizeType option_count,
		bool enabled = true, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
		const FontPair& font = ImGuiFullscreen::TitleFont, const FontPair& summary_font = ImGuiFullscreen::BodyFont)
	{
		struct Functions
		{
			std::optional<DataType> (*from_string)(const char*);
			const char* (*to_string)(DataType);
			const char* (*to_display_string)(DataType);
		};
		const Functions functions = {from_string, to_string, to_display_string};
		DrawEnumSettingImpl(si, title, summary, section, key, static_cast<int32_t>(default_value),
			[](const char* name, const void* opaque) -> std::optional<int32_t> {
				const std::optional<DataType> value = static_cast<const Functions*>(opaque)->from_string(name);
				return value.has_value() ? std::optional<int32_t>(static_cast<int32_t>(*value)) : std::nullopt;
			},
			[](int32_t value, const void* opaque) -> std::string {
				const char* text = static_cast<const Functions*>(opaque)->to_string(static_cast<DataType>(value));
				return text ? text : "";
			},
			[](int32_t value, const void* opaque) -> std::string {
				const char* text = static_cast<const Functions*>(opaque)->to_display_string(static_cast<DataType>(value));
				return text ? text : "";
			},
			&functions, static_cast<uint32_t>(option_count), enabled, height, font, summary_font);
	}

	void DrawIntRangeSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, int32_t default_value, int32_t min_value, int32_t max_value, const char* format = "%d",
		bool enabled = true, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
		const FontPair& font = ImGuiFullscreen::TitleFont, const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	void DrawIntSpinBoxSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, int32_t default_value, int32_t min_value, int32_t max_value, int32_t step_value,
		const char* format = "%d", bool enabled = true, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
		const FontPair& font = ImGuiFullscreen::TitleFont, const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	void DrawFloatRangeSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, float default_value, float min_value, float max_value, const char* format = "%f",
		float multiplier = 1.0f, bool enabled = true, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
		const FontPair& font = ImGuiFullscreen::TitleFont, const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	void DrawFloatSpinBoxSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, float default_value, float min_value, float max_value, float step_value, float multiplier,
		const char* format = "%f", bool enabled = true, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
		const FontPair& font = ImGuiFullscreen::TitleFont, const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	void DrawIntRectSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* left_key, int32_t default_left, const char* top_key, int32_t default_top, const char* right_key,
		int32_t default_right, const char* bottom_key, int32_t default_bottom, int32_t min_value, int32_t max_value,
		int32_t step_value, const char* format = "%d", bool enabled = true,
		float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
		const FontPair& summary_font = ImGuiFullscreen::BodyFont);

	// `runtime_folder` is the folder in effect, shown as the summary.
	void DrawFolderSetting(SettingsInterface* si, const char* title, const char* section, const char* key,
		const std::string& runtime_folder, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
		const FontPair& font = ImGuiFullscreen::TitleFont, const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	void DrawPathSetting(SettingsInterface* si, const char* title, const char* section, const char* key,
		const char* default_value, float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
		const FontPair& font = ImGuiFullscreen::TitleFont, const FontPair& summary_font = ImGuiFullscreen::BodyFont);
	void DrawIPAddressSetting(SettingsInterface* si, const char* title, const char* summary, const char* section,
		const char* key, const char* default_value, bool enabled = true,
		float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, const FontPair& font = ImGuiFullscreen::TitleFont,
		const FontPair& summary_font = ImGuiFullscreen::BodyFont, IPAddressType ip_type = IPAddressType::Other);
	// One setting of a descriptor, drawn with the row of its kind (a string draws nothing).
	void DrawSettingInfoSetting(SettingsInterface* si, const char* section, const char* key, const SettingInfo& info,
		const char* translation_ctx);

	// A floating-point clamping mode kept as three switches of "DovOvad/CPU/Recompiler": the EE's
	// FPU for a negative `vunum`, VU0 for 0, VU1 otherwise. `title` and `summary` are finished texts.
	void DrawClampingModeSetting(SettingsInterface* bsi, const char* title, const char* summary, int32_t vunum);

	// An address text as four octets "a.b.c.d": each dot-separated part's leading digits, clamped to
	// 0..255; missing parts are 0 and parts after the fourth are ignored.
	std::string NormalizeIPAddress(std::string_view text);

	namespace Internal
	{
		// The manual entry's reading of a text: an integer (a minus and digits up to the first other
		// character, within 32 bits) and a float (the whole text).
		std::optional<int32_t> ParseManualInt(const char* text);
		std::optional<float> ParseManualFloat(const char* text);
	} // namespace Internal
} // namespace FullscreenUI
