// The interface settings page: the menus' theme and custom background, pause and save-state
// behaviour, the controller glyphs and confirm/cancel layout, and the settings reset. The page is
// listed only in the global settings. The background and the three layout rows write the base layer
// themselves and take effect at once; the other rows take effect when the changed settings are
// applied.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/EmuFolders.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompatInput.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

namespace
{
	using namespace FullscreenUI;

	// Draws the page anew each frame, with a row reading its stored value and writing it when the
	// user changes it. Rows that open a dialog or file selector finish in a callback after the
	// draw call has returned, so those callbacks take the settings lock and fetch the base layer
	// again instead of keeping the page's interface pointer. A reset goes further: it passes from
	// the dialog to the CPU thread and back to the GS thread for its toast. Names and stored
	// values sit in parallel arrays paired by position.
	constexpr const char* THEME_NAMES[] = {"Dark", "Light", "Grey Matter", "Untouched Lagoon", "Baby Pastel",
		"Pizza Time!", "KORVU Blue", "Scarlet Devil", "Violet Angel", "Cobalt Sky", "AMOLED", nullptr};
	// Entry i is what gets stored when THEME_NAMES[i] is picked, so both arrays must keep the same
	// order and length; "Pizza Time!" is stored as "PizzaBrown", for instance. Renaming a value
	// here would orphan settings already saved under it.
	constexpr const char* THEME_VALUES[] = {"Dark", "Light", "GreyMatter", "UntouchedLagoon", "BabyPastel",
		"PizzaBrown", "KORVUBlue", "ScarletDevil", "VioletAngel", "CobaltSky", "AMOLED", nullptr};

	// The closing nullptr is not an option: callers pass std::size minus one, here 6 - 1 = 5
	// modes.
	constexpr const char* BACKGROUND_MODE_NAMES[] = {"Fit", "Fill", "Stretch", "Center", "Tile", nullptr};
	constexpr const char* BACKGROUND_MODE_VALUES[] = {"fit", "fill", "stretch", "center", "tile", nullptr};

	// Unlike the lists above, these have no closing nullptr, because DrawLayoutChoiceRow takes its
	// option count N from the array type. That shared N also makes a length mismatch between
	// values and names a compile error.
	constexpr std::array<const char*, 5> GLYPH_STYLE_VALUES = {"auto", "xbox", "playstation", "nintendo", "generic"};
	constexpr std::array<const char*, 5> GLYPH_STYLE_NAMES = {"Automatic", "Xbox", "PlayStation", "Nintendo", "Generic"};

	// "true" and "false" are stored as strings, not booleans, because the setting has a third
	// state, "auto".
	constexpr std::array<const char*, 3> LAYOUT_VALUES = {"auto", "true", "false"};
	constexpr std::array<const char*, 3> LAYOUT_NAMES = {"Automatic", "Enabled", "Disabled"};

	// Only the title is translated; the icon is a glyph code point put in front of it. The result
	// is a new string, so a caller that needs it beyond one statement must hold it in a variable.
	std::string InterfaceRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}

	// The position of `value` among `values`, or -1.
	template <size_t N>
	int32_t FindLayoutValue(const std::array<const char*, N>& values, const std::string& value)
	{
		for (size_t i = 0; i < N; i++)
		{
			// This compares contents, because the left side is a std::string, and it is
			// case-sensitive: "Auto" does not match "auto" and ends up as -1.
			if (value == values[i])
				return static_cast<int32_t>(i);
		}
		return -1;
	}

	// The default is used only when GetStringValue reports no value. A value that is present but
	// unrecognised is returned as it is, which lets the caller show it as unknown instead of
	// passing it off as the default.
	std::string ReadInterfaceString(SettingsInterface* si, const char* key, const char* default_value)
	{
		std::string value;
		if (!si->GetStringValue("UI", key, &value))
			value = default_value;
		return value;
	}

	// A choice among stored values shown by name, written into the base layer and applied to the
	// glyphs and swaps at once. An unknown stored value shows "Unknown" and marks no option.
	template <size_t N>
	void DrawLayoutChoiceRow(SettingsInterface* si, const char* icon, const char* title, const std::string& summary,
		const char* key, const char* default_value, const std::array<const char*, N>& values,
		const std::array<const char*, N>& names)
	{
		const std::string row_title = InterfaceRowTitle(icon, title);
		// With the stored value "false" and LAYOUT_VALUES, current is 2 and the row shows
		// "Disabled". The -1 case has to be tested before names is indexed.
		const int32_t current = FindLayoutValue(values, ReadInterfaceString(si, key, default_value));
		const char* const shown = (current >= 0) ? Tr(names[current]) : Tr("Unknown");
		if (!Widgets().MenuButtonWithValue(row_title.c_str(), summary.c_str(), shown, true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
			return;

		ImGuiFullscreen::ChoiceDialogOptions options;
		// Options are added in array order, so the index the dialog hands back can be used
		// directly on values. With current at -1 the comparison fails for each option and none is
		// marked.
		for (size_t i = 0; i < N; i++)
			options.emplace_back(Tr(names[i]), static_cast<int32_t>(i) == current);
		// The callback runs after this function has returned, so it owns copies of the key and of
		// the value array. The copied pointers remain valid because they refer to string literals.
		Widgets().OpenChoiceDialog(row_title, false, std::move(options),
			[key = std::string(key), values](int32_t index, const std::string&, bool) {
				// The negative test must come first: cast to size_t, -1 would become a huge
				// number, and the range check alone would hide the intent. An index outside the
				// list changes nothing and just closes the dialog.
				if (index >= 0 && static_cast<size_t>(index) < N)
				{
					// The lock covers the write, the change mark and the layout update together,
					// so ApplyLayoutSettings reads the value just stored. It is released at the
					// end of this block, before the dialog closes.
					auto lock = Host::GetSettingsLock();
					SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer();
					base->SetStringValue("UI", key.c_str(), values[index]);
					SetSettingsChanged(base);
					FullscreenUI::ApplyLayoutSettings(base);
				}
				Widgets().CloseChoiceDialog();
			});
	}

	void DrawBackgroundRows(SettingsInterface* si)
	{
		std::string path;
		// A missing key and an empty path both count as no image, so the row shows "None" for
		// either.
		const bool has_path = si->GetStringValue("UI", "FSUIBackgroundPath", &path) && !path.empty();
		const std::string image_title = InterfaceRowTitle("\uF03E", "Background Image");
		// Just the file name is shown, not its folder. The temporary string holding it lives until
		// the whole condition has been evaluated, which keeps its c_str() valid during the call.
		if (Widgets().MenuButtonWithValue(image_title.c_str(),
				Tr("Select a custom background image to use in Big Picture Mode menus.\n\nSupported formats: PNG, JPG, "
				   "JPEG, BMP."),
				has_path ? std::string(Path::GetFileName(path)).c_str() : Tr("None"), true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			Widgets().OpenFileSelector(InterfaceRowTitle("\uF03E", "Select Background Image"), false,
				[](const std::string& chosen) {
					// An empty path means nothing was chosen: the settings and the current image
					// stay as they are, and the selector closes all the same.
					if (!chosen.empty())
					{
						{
							// The inner braces end the lock before LoadCustomBackground runs, and
							// by then the new path and the enabled flag are both stored. Loading
							// earlier would work from the old settings.
							auto lock = Host::GetSettingsLock();
							SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer();
							// The path is stored relative to DataRoot, so whatever reads this key
							// has to resolve it against that folder.
							base->SetStringValue(
								"UI", "FSUIBackgroundPath", Path::MakeRelative(chosen, EmuFolders::DataRoot).c_str());
							// Picking an image also switches the background on, so the user needs
							// no second step to see it.
							base->SetBoolValue("UI", "FSUIBackgroundEnabled", true);
							SetSettingsChanged(base);
						}
						LoadCustomBackground();
					}
					Widgets().CloseFileSelector();
				},
				GetImageFileFilters(), std::string());
		}

		if (Widgets().MenuButton(InterfaceRowTitle("\uF00D", "Clear Background Image").c_str(),
				Tr("Removes the custom background image."), true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
				ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			si->DeleteValue("UI", "FSUIBackgroundPath");
			SetSettingsChanged(si);
			// This frame's background may already be drawn with the texture: it is handed back to the
			// device at the start of the next frame.
			if (State().images.custom_background)
				State().images.textures_to_release.push_back(std::move(State().images.custom_background));
			// The texture, its path and the ready flag describe one image and are cleared
			// together; leaving one behind would describe an image that is no longer held.
			State().images.custom_background.reset();
			State().images.custom_background_path.clear();
			State().images.custom_background_ready = false;
		}

		DrawIntRangeSetting(si, InterfaceRowTitle("\uF043", "Background Opacity").c_str(),
			Tr("Sets the transparency of the custom background image."), "UI", "FSUIBackgroundOpacity", 100, 0, 100,
			"%d%%");
		DrawStringListSetting(si, InterfaceRowTitle("\uF065", "Background Mode").c_str(),
			Tr("Select how to display the background image."), "UI", "FSUIBackgroundMode", "fit", BACKGROUND_MODE_NAMES,
			BACKGROUND_MODE_VALUES, std::size(BACKGROUND_MODE_NAMES) - 1);
	}

	void DrawControllerLayoutRows(SettingsInterface* si)
	{
		DrawLayoutChoiceRow(si, "\uF11B", "Controller Glyph Style",
			Tr("Changes which gamepad button glyph set is used in Big Picture UI and input binding displays."),
			"FullscreenUIGlyphStyle", "auto", GLYPH_STYLE_VALUES, GLYPH_STYLE_NAMES);

		// The summaries show the glyphs of the controller buttons themselves. The swap state is
		// asked of the input layer, not read from the setting, because "auto" alone does not tell
		// which button confirms at the moment.
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		const bool swapped = ImGuiCompat::GetNavSwapGamepadButtons();
		// fmt::runtime is needed because a translated format string is not known at compile time.
		// A translation has to keep the {} placeholder, or the button glyph disappears from the
		// text.
		DrawLayoutChoiceRow(si, "\uF11B", "Swap OK/Cancel in Big Picture Mode",
			fmt::format(fmt::runtime(Tr("Uses {} as confirm when using a controller.")), swapped ? icons[1] : icons[0]),
			"SwapOKFullscreenUI", "auto", LAYOUT_VALUES, LAYOUT_NAMES);
		// The four glyphs fill the placeholders from left to right: the first pair is the
		// OK/Cancel pair, the second the other two face buttons.
		DrawLayoutChoiceRow(si, "\uF11B", "Use Legacy Nintendo Layout in Big Picture Mode",
			fmt::format(
				fmt::runtime(Tr("Swaps both {}/{} (When Swap OK/Cancel is set to automatic) and {}/{} buttons")),
				icons[0], icons[1], icons[2], icons[3]),
			"SDL2NintendoLayout", "false", LAYOUT_VALUES, LAYOUT_NAMES);
	}
} // namespace

// Rows appear in the order of the calls below, and they must all stay between BeginMenuButtons and
// EndMenuButtons, which open and close the menu layout.
void FullscreenUI::DrawInterfaceSettingsPage()
{
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	// Each title is a temporary that lasts until the end of its draw statement, so a pointer to it
	// kept any longer would dangle.
	const auto title = [](const char* icon, const char* text) { return InterfaceRowTitle(icon, text); };

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Appearance"), true);
	DrawStringListSetting(si, title("\uF1FC", "Theme").c_str(),
		Tr("Selects the color style to be used for Big Picture Mode."), "UI", "FullscreenUITheme", "Dark", THEME_NAMES,
		THEME_VALUES, std::size(THEME_NAMES) - 1);
	DrawToggleSetting(si, title("\uF03A", "Default To Game List").c_str(),
		Tr("When Big Picture mode is started, the game list will be displayed instead of the main menu."), "UI",
		"FullscreenUIDefaultToGameList", false);
	DrawToggleSetting(si, title("\uF0AC", "Prefer English Game Titles").c_str(),
		Tr("For games with both a title in the game's native language and one in English, prefer the English title. "
		   "Affects how game titles are displayed on the game list, window title and Discord Presence"),
		"UI", "PreferEnglishGameList", false);
	// Some rows store under "DovOvad" and others under "UI". Section and key together identify a
	// setting, so moving a row to the other section would leave the user's saved value behind.
	DrawToggleSetting(si, title("\uF05A", "Use Save State Selector").c_str(),
		Tr("Show a save state selector UI when switching slots instead of showing a notification bubble."), "DovOvad",
		"UseSavestateSelector", true);

	Widgets().MenuHeading(Tr("Background"), true);
	DrawBackgroundRows(si);

	Widgets().MenuHeading(Tr("Behaviour"), true);
	DrawToggleSetting(si, title("\u237B", "Inhibit Screensaver").c_str(),
		Tr("Prevents the screen saver from activating and the host from sleeping while emulation is running."),
		"DovOvad", "InhibitScreensaver", true);
	DrawToggleSetting(si, title("\uF04C", "Pause On Start").c_str(), Tr("Pauses the emulator when a game is started."),
		"UI", "StartPaused", false);
	DrawToggleSetting(si, title("\uF06E", "Pause On Focus Loss").c_str(),
		Tr("Pauses the emulator when you minimize the window or switch to another application, and unpauses when you "
		   "switch back."),
		"UI", "PauseOnFocusLoss", false);
	DrawToggleSetting(si, title("\uF11B", "Pause On Controller Disconnection").c_str(),
		Tr("Pauses the emulator when a controller with bindings is disconnected."), "UI",
		"PauseOnControllerDisconnection", false);
	DrawToggleSetting(si, title("\uF022", "Pause On Menu").c_str(),
		Tr("Pauses the emulator when you open the quick menu, and unpauses when you close it."), "UI", "PauseOnMenu",
		true);
	DrawToggleSetting(si, title("\uF0C7", "Prompt On State Load/Save Failure").c_str(),
		Tr("Display a modal dialog when a save state load/save operation fails."), "UI", "PromptOnStateLoadSaveFailure",
		true);
	DrawToggleSetting(si, title("\uF011", "Confirm Shutdown").c_str(),
		Tr("Determines whether a prompt will be displayed to confirm shutting down the emulator/game when the hotkey "
		   "is pressed."),
		"UI", "ConfirmShutdown", true);
	DrawToggleSetting(si, title("\uF0C7", "Save State On Shutdown").c_str(),
		Tr("Automatically saves the emulator state when powering down or exiting. You can then resume directly from "
		   "where you left off next time."),
		"DovOvad", "SaveStateOnShutdown", false);
	DrawToggleSetting(si, title("\uF187", "Create Save State Backups").c_str(),
		Tr("Creates a backup copy of a save state if it already exists when the save is created. The backup copy has "
		   "a .backup suffix"),
		"DovOvad", "BackupSavestate", true);
	DrawControllerLayoutRows(si);

	Widgets().MenuHeading(Tr("Integration"), true);
	DrawToggleSetting(si, title("\uF2BD", "Enable Discord Presence").c_str(),
		Tr("Shows the game you are currently playing as part of your profile on Discord."), "DovOvad",
		"EnableDiscordPresence", false);

	Widgets().MenuHeading(Tr("Game Display"), true);
	DrawToggleSetting(si, title("\uF26C", "Start Fullscreen").c_str(),
		Tr("Automatically switches to fullscreen mode when a game is started."), "UI", "StartFullscreen", false);
	DrawToggleSetting(si, title("\uF8CC", "Double-Click Toggles Fullscreen").c_str(),
		Tr("Switches between full screen and windowed when the window is double-clicked."), "UI",
		"DoubleClickTogglesFullscreen", true);
	DrawToggleSetting(si, title("\uF245", "Hide Cursor In Fullscreen").c_str(),
		Tr("Hides the mouse pointer/cursor when the emulator is in fullscreen mode."), "UI", "HideMouseCursor", false);
	DrawToggleSetting(si, title("\uF3FA", "Start In Big Picture Mode").c_str(),
		Tr("Automatically starts Big Picture Mode instead of the regular Qt interface when KORVU launches."), "UI",
		"StartBigPictureMode", false);

	Widgets().MenuHeading(Tr("Operations"), true);
	// The row is disabled while a game's own settings are being edited, since the reset is offered
	// for the global settings alone.
	if (Widgets().MenuButton(title("\U0001F525", "Reset Settings").c_str(),
			Tr("Resets configuration to defaults (excluding controller settings)."), !IsEditingGameSettings(si),
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
	{
		DoResetSettings();
	}

	ImGuiFullscreen::EndMenuButtons();
}

// Opens the confirmation and returns at once; nothing has been reset when the caller goes on.
// Declining ends the chain with no message.
void FullscreenUI::DoResetSettings()
{
	Widgets().OpenConfirmMessageDialog(InterfaceRowTitle("\U0001F525", "Reset Settings"),
		Tr("Are you sure you want to restore the default settings? Any preferences will be lost."),
		[](bool confirmed) {
			if (!confirmed)
				return;
			// The toast says what the CPU thread did, once it has done it.
			Host::RunOnCPUThread([]() {
				const bool restored = Host::RestoreDefaultSettings(false, true, false, false, false);
				// Widgets belong to the GS thread, so the CPU thread posts the toast back to it.
				// The result is captured by value because the outer lambda has usually finished
				// when this one runs.
				MTGS::RunOnGSThread([restored]() {
					if (restored)
						Widgets().ShowToast("\uF058", Tr("Settings reset to defaults."), 10.0f);
					else
						Widgets().ShowToast("\uF071", Tr("No settings were reset."), 10.0f);
				});
			});
		},
		true, "\uF00C Yes", "\uF00D No");
}
