// The on-screen display settings page: size, margin and placement of the messages and statistics,
// their font, and which overlay items are shown. The page only writes keys; the overlays read them
// once the settings are applied.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/EmuFolders.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <iterator>

namespace
{
	using namespace FullscreenUI;

	// The names shown by the two position rows, matched by index with OSD_POSITION_VALUES: an
	// entry added to one table needs its partner at the same place in the other. The closing
	// nullptr is not an option, so the rows pass std::size - 1, here 11 - 1 = 10.
	constexpr const char* OSD_POSITION_NAMES[] = {"None", "Top Left", "Top Center", "Top Right", "Center Left",
		"Center", "Center Right", "Bottom Left", "Bottom Center", "Bottom Right", nullptr};
	// What is stored for each name, as text: "Top Right" is index 3 and stores "3", and the
	// messages row's default "1" reads back as "Top Left".
	constexpr const char* OSD_POSITION_VALUES[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", nullptr};

	// The font the overlays use without an override (a user resources file of that name wins).
	constexpr const char* OSD_DEFAULT_FONT = "fonts/RobotoMono-Medium.ttf";

	// Returns a temporary string. Calling c_str() on it inside a row's argument list is valid
	// because the temporary lives until the whole call has returned; the pointer must not be kept
	// longer.
	std::string OsdRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}

	// One plain switch of the page. Title and summary are held untranslated and go through Tr each
	// time the row is drawn, so the tables can be compile-time constants.
	struct OsdToggle
	{
		const char* icon;
		const char* title;
		const char* key;
		bool default_value;
		const char* summary;
	};

	// Draws one switch for each table entry, in table order, so moving an entry moves its row. The
	// section is fixed to "DovOvad/GS"; a switch stored elsewhere cannot be put in these tables.
	void DrawOsdToggles(SettingsInterface* si, const OsdToggle* toggles, size_t count)
	{
		for (size_t i = 0; i < count; i++)
		{
			const OsdToggle& t = toggles[i];
			DrawToggleSetting(si, OsdRowTitle(t.icon, t.title).c_str(), Tr(t.summary), "DovOvad/GS", t.key, t.default_value);
		}
	}

	void DrawOsdFontRows(SettingsInterface* si)
	{
		std::string font_path;
		// A key that is present but empty counts as no override, the same as an absent key: the
		// first row then shows the default font's resolved path and the clearing row is not drawn.
		const bool override_set = si->GetStringValue("DovOvad/GS", "OsdFontPath", &font_path) && !font_path.empty();
		const std::string summary = override_set ? font_path : EmuFolders::GetOverridableResourcePath(OSD_DEFAULT_FONT);
		if (Widgets().MenuButton(OsdRowTitle("\uF031", "OSD Font File").c_str(), summary.c_str(), true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			// The selector answers after this frame, so the callback carries just this flag and
			// fetches the store again; a captured `si` could be gone by then.
			const bool game = IsEditingGameSettings(si);
			Widgets().OpenFileSelector(Tr("Select OSD Font"), false,
				[game](const std::string& path) {
					{
						// The page's own lock is no longer held when the callback runs. The inner
						// block limits this one to the write, so it is released before the
						// selector is closed.
						auto lock = Host::GetSettingsLock();
						SettingsInterface* const target = GetEditingSettingsInterface(game);
						if (!path.empty())
							target->SetStringValue("DovOvad/GS", "OsdFontPath", path.c_str());
						SetSettingsChanged(target);
					}
					Widgets().CloseFileSelector();
				},
				ImGuiFullscreen::FileSelectorFilters{"*.ttf", "*.ttc", "*.otf", "*.otc"},
				override_set ? std::string(Path::GetDirectory(font_path)) : std::string());
		}

		// Uses the state read at the top of the function, so after a font is picked or cleared
		// this row appears or disappears when the rows are next drawn.
		if (override_set &&
			Widgets().MenuButton(OsdRowTitle("\uF00D", "Clear OSD Font Override").c_str(),
				Tr("Use default bundled font"), true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
				ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			// This runs inside the page with the lock already held, so the page's `si` can be used
			// directly, unlike in the selector's callback above.
			si->DeleteValue("DovOvad/GS", "OsdFontPath");
			SetSettingsChanged(si);
		}
	}
} // namespace

void FullscreenUI::DrawOSDSettingsPage()
{
	// An open game's settings select that game's store; otherwise the rows edit the global one. It
	// is fetched anew on each draw.
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
	Widgets().MenuHeading(Tr("On-Screen Display"), true);

	// The range is 25 to 500 in steps of 1. The doubled percent sign in the format prints a
	// literal one, so the default 100 is shown as "100%".
	DrawIntSpinBoxSetting(si, OsdRowTitle("\uF002", "OSD Scale").c_str(),
		Tr("Determines how large the on-screen messages and monitors are."), "DovOvad/GS", "OsdScale", 100, 25, 500, 1,
		Tr("%d%%"));
	DrawIntSpinBoxSetting(si, OsdRowTitle("\uF84C", "OSD Margin").c_str(),
		Tr("Determines the distance in pixels from the edges of the screen for OSD elements."), "DovOvad/GS",
		"OsdMargin", 10, 0, 100, 1, Tr("%dpx"));
	DrawStringListSetting(si, OsdRowTitle("\uF075", "OSD Messages Position").c_str(),
		Tr("Determines where on-screen display messages are positioned."), "DovOvad/GS", "OsdMessagesPos", "1",
		OSD_POSITION_NAMES, OSD_POSITION_VALUES, std::size(OSD_POSITION_NAMES) - 1);
	DrawStringListSetting(si, OsdRowTitle("\uF080", "OSD Performance Position").c_str(),
		Tr("Determines where performance statistics are positioned."), "DovOvad/GS", "OsdPerformancePos", "3",
		OSD_POSITION_NAMES, OSD_POSITION_VALUES, std::size(OSD_POSITION_NAMES) - 1);
	DrawOsdFontRows(si);

	// The switches are split into two tables because "Show Patches", drawn between them, needs an
	// enabled state worked out at run time, which a table entry has no field for.
	static constexpr OsdToggle BEFORE_PATCHES[] = {
		{"\uF032", "Bold OSD Text", "OsdBoldText", true,
			"Draws OSD text with heavier weight for improved readability."},
		{"\uF387", "Show KORVU Version", "OsdShowVersion", false, "Shows the current KORVU version."},
		{"\uF62A", "Show Speed Percentages", "OsdShowSpeed", false,
			"Shows the current emulation speed of the system as a percentage."},
		{"\uF008", "Show FPS", "OsdShowFPS", false,
			"Shows the number of internal video frames displayed per second by the system."},
		{"\uE131", "Show VPS", "OsdShowVPS", false, "Shows the number of Vsyncs performed per second by the system."},
		{"\u237F", "Show Resolution", "OsdShowResolution", false, "Shows the internal resolution of the game."},
		{"\uE4E5", "Show Hardware Info", "OsdShowHardwareInfo", false,
			"Shows the current system CPU and GPU information."},
		{"\uF200", "Show GS Statistics", "OsdShowGSStats", false,
			"Shows statistics about the emulated GS such as primitives and draw calls."},
		{"\u235D", "Show CPU Usage", "OsdShowCPU", false, "Shows the host's CPU utilization based on threads."},
		{"\uF03E", "Show GPU Usage", "OsdShowGPU", false, "Shows the host's GPU utilization."},
		{"\uF04B", "Show Status Indicators", "OsdShowIndicators", true,
			"Shows indicators when fast forwarding, pausing, and other abnormal states are active."},
		{"\uF188", "Show GPU Debug Info", "OsdShowGPUDebug", false, "Shows debug information about the renderer."},
		{"\uF03E", "Show GPU Pipeline Statistics", "OsdShowGPUStats", false, "Shows the host's GPU pipeline statistics."},
		{"\u237D", "Show Frame Times", "OsdShowFrameTimes", false, "Shows a visual history of frame times."},
		{"\uF1DE", "Show Settings", "OsdShowSettings", false,
			"Shows the current configuration in the bottom-right corner of the display."},
	};
	DrawOsdToggles(si, BEFORE_PATCHES, std::size(BEFORE_PATCHES));

	// Only the edited store's own value counts: a game left at the global value keeps it disabled.
	// Read after "Show Settings" so that switching it takes effect in the same frame.
	bool show_settings = false;
	const bool patches_enabled = si->GetBoolValue("DovOvad/GS", "OsdShowSettings", &show_settings) && show_settings;
	// The last argument greys the row while "Show Settings" is off in this store. The patches key
	// itself is left as stored, so its value is kept for when the row is enabled again.
	DrawToggleSetting(si, OsdRowTitle("\uF6E3", "Show Patches").c_str(),
		Tr("Shows the amount of currently active patches/cheats on the bottom-right corner of the display."),
		"DovOvad/GS", "OsdshowPatches", false, patches_enabled);

	static constexpr OsdToggle AFTER_PATCHES[] = {
		{"\u2360", "Show Inputs", "OsdShowInputs", false,
			"Shows the current controller state of the system in the bottom-left corner of the display."},
		{"\uF03D", "Show Video Capture Status", "OsdShowVideoCapture", true,
			"Shows the status of the currently active video capture."},
		{"\uF11C", "Show Input Recording Status", "OsdShowInputRec", true,
			"Shows the status of the currently active input recording."},
		{"\uF302", "Show Texture Replacement Status", "OsdShowTextureReplacements", true,
			"Shows the number of dumped and loaded texture replacements on the OSD."},
	};
	DrawOsdToggles(si, AFTER_PATCHES, std::size(AFTER_PATCHES));

	// Drawn on its own since its key lies in "DovOvad", not in the "DovOvad/GS" section that
	// DrawOsdToggles writes to.
	DrawToggleSetting(si, OsdRowTitle("\uF071", "Warn About Unsafe Settings").c_str(),
		Tr("Displays warnings when settings are enabled which may break games."), "DovOvad", "WarnAboutUnsafeSettings",
		true);

	ImGuiFullscreen::EndMenuButtons();
}
