// The emulation settings page: the three speeds, the Emotion Engine's clock and skipping, the system
// switches, a fixed real-time clock for one game, frame pacing and vertical sync. Every row but one is
// a setting row of the store being edited; "Optimal Frame Pacing" is a plain switch over the frame
// latency key, on when the edited store itself holds a latency of 0 frames.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace
{
	using namespace FullscreenUI;

	// Names and values are paired by position: entry 6 is "100%" with 1.0 and entry 11 is "200%"
	// with 2.0. A new speed has to go into both lists at the same place. The frame rates shown are
	// 60 and 50 times the value, rounded down, so 75% of 50 reads 37.
	constexpr const char* EMULATION_SPEED_NAMES[] = {
		"2% [1 FPS (NTSC) / 1 FPS (PAL)]",
		"10% [6 FPS (NTSC) / 5 FPS (PAL)]",
		"25% [15 FPS (NTSC) / 12 FPS (PAL)]",
		"50% [30 FPS (NTSC) / 25 FPS (PAL)]",
		"75% [45 FPS (NTSC) / 37 FPS (PAL)]",
		"90% [54 FPS (NTSC) / 45 FPS (PAL)]",
		"100% [60 FPS (NTSC) / 50 FPS (PAL)]",
		"110% [66 FPS (NTSC) / 55 FPS (PAL)]",
		"120% [72 FPS (NTSC) / 60 FPS (PAL)]",
		"150% [90 FPS (NTSC) / 75 FPS (PAL)]",
		"175% [105 FPS (NTSC) / 87 FPS (PAL)]",
		"200% [120 FPS (NTSC) / 100 FPS (PAL)]",
		"300% [180 FPS (NTSC) / 150 FPS (PAL)]",
		"400% [240 FPS (NTSC) / 200 FPS (PAL)]",
		"500% [300 FPS (NTSC) / 250 FPS (PAL)]",
		"1000% [600 FPS (NTSC) / 500 FPS (PAL)]",
	};
	constexpr float EMULATION_SPEED_VALUES[] = {
		0.02f, 0.10f, 0.25f, 0.50f, 0.75f, 0.90f, 1.0f, 1.10f, 1.20f, 1.50f, 1.75f, 2.0f, 3.0f, 4.0f, 5.0f, 10.0f};
	// The speed rows pass only the length of the names, so a shorter value list would be read past
	// its end. This compares the lengths only; the order of the entries has to be kept by hand.
	static_assert(std::size(EMULATION_SPEED_NAMES) == std::size(EMULATION_SPEED_VALUES));

	// Stored as the position minus 3.
	constexpr const char* EE_CYCLE_RATE_NAMES[] = {
		"50% Speed",
		"60% Speed",
		"75% Speed",
		"100% Speed (Default)",
		"130% Speed",
		"180% Speed",
		"300% Speed",
	};
	// Stored as the position itself, so "Moderate Underclock" is 2.
	constexpr const char* EE_CYCLE_SKIP_NAMES[] = {
		"Normal (Default)",
		"Mild Underclock",
		"Moderate Underclock",
		"Maximum Underclock",
	};
	// The position is the number of frames and is stored as it is. Entry 0 is also the value that
	// the "Optimal Frame Pacing" switch writes, so the order cannot change without changing that
	// switch.
	constexpr const char* FRAME_LATENCY_NAMES[] = {
		"0 Frames (Hard Sync)",
		"1 Frame",
		"2 Frames",
		"3 Frames",
	};

	// The "Year" row's choices, "2000" to "2099": made on the page's first draw and kept for the life
	// of the process (GS thread only).
	constexpr int RTC_YEAR_COUNT = 100;
	// Five characters hold four digits and the terminator, which fits every year from 2000 to
	// 2099.
	char s_rtc_year_text[RTC_YEAR_COUNT][5];
	// Each entry points into the text array above. Both are static, so the pointers stay valid for
	// as long as a row or an open dialog may use them.
	const char* s_rtc_year_labels[RTC_YEAR_COUNT];
	bool s_rtc_year_labels_made = false;

	const char* const* RtcYearLabels()
	{
		// The flag is tested without a lock, which is why the labels may be asked for on one
		// thread only.
		if (!s_rtc_year_labels_made)
		{
			for (int i = 0; i < RTC_YEAR_COUNT; i++)
			{
				std::snprintf(s_rtc_year_text[i], sizeof(s_rtc_year_text[i]), "%d", 2000 + i);
				s_rtc_year_labels[i] = s_rtc_year_text[i];
			}
			s_rtc_year_labels_made = true;
		}
		return s_rtc_year_labels;
	}

	std::string EmulationRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}
} // namespace

void FullscreenUI::DrawEmulationSettingsPage()
{
	SettingsInterface* const bsi = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	const bool game = IsEditingGameSettings(bsi);
	const char* const* const year_labels = RtcYearLabels();

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Speed Control"), true);
	// The three speed rows share one table and differ in key and default. Each default, 1.0, 2.0
	// and 0.5, is itself an entry of the value list, so a store without the key still corresponds
	// to a listed speed.
	DrawFloatListSetting(bsi, EmulationRowTitle("\uF04B", "Normal Speed").c_str(),
		Tr("Sets the speed when running without fast forwarding."), "Framerate", "NominalScalar", 1.0f,
		EMULATION_SPEED_NAMES, EMULATION_SPEED_VALUES, std::size(EMULATION_SPEED_NAMES), true);
	DrawFloatListSetting(bsi, EmulationRowTitle("\uF050", "Fast-Forward Speed").c_str(),
		Tr("Sets the speed when using the fast forward hotkey."), "Framerate", "TurboScalar", 2.0f,
		EMULATION_SPEED_NAMES, EMULATION_SPEED_VALUES, std::size(EMULATION_SPEED_NAMES), true);
	DrawFloatListSetting(bsi, EmulationRowTitle("\u237A", "Slow-Motion Speed").c_str(),
		Tr("Sets the speed when using the slow motion hotkey."), "Framerate", "SlomoScalar", 0.5f,
		EMULATION_SPEED_NAMES, EMULATION_SPEED_VALUES, std::size(EMULATION_SPEED_NAMES), true);

	Widgets().MenuHeading(Tr("System Settings"), true);
	// The last argument is the offset between position and stored value. Position 3, "100% Speed
	// (Default)", is stored as 0, position 0 as -3 and position 6 as 3. A rate added at the front
	// would shift the meaning of stored values unless the offset changes with it.
	DrawIntListSetting(bsi, EmulationRowTitle("\uF625", "EE Cycle Rate").c_str(),
		Tr("Underclocks or overclocks the emulated Emotion Engine CPU."), "DovOvad/Speedhacks", "EECycleRate", 0,
		EE_CYCLE_RATE_NAMES, std::size(EE_CYCLE_RATE_NAMES), true, -3);
	DrawIntListSetting(bsi, EmulationRowTitle("\uE097", "EE Cycle Skipping").c_str(),
		Tr("Makes the emulated Emotion Engine skip cycles. Helps a small subset of games like SOTC. Most of the time "
		   "it's harmful to performance."),
		"DovOvad/Speedhacks", "EECycleSkip", 0, EE_CYCLE_SKIP_NAMES, std::size(EE_CYCLE_SKIP_NAMES), true, 0);
	DrawToggleSetting(bsi, EmulationRowTitle("\uF0C0", "Enable Multithreaded VU1 (MTVU)").c_str(),
		Tr("Generally a speedup on CPUs with 4 or more cores. Safe for most games, but a few are incompatible and may "
		   "hang."),
		"DovOvad/Speedhacks", "vuThread", false);
	DrawToggleSetting(bsi, EmulationRowTitle("\uE51F", "Enable Thread Pinning").c_str(),
		Tr("Pins emulation threads to CPU cores to potentially improve performance/frame time variance."), "DovOvad",
		"EnableThreadPinning", false);
	DrawToggleSetting(bsi, EmulationRowTitle("\uF5A5", "Enable Cheats").c_str(),
		Tr("Enables loading cheats from pnach files."), "DovOvad", "EnableCheats", false);
	DrawToggleSetting(bsi, EmulationRowTitle("\uF0A0", "Enable Host Filesystem").c_str(),
		Tr("Enables access to files from the host: namespace in the virtual machine."), "DovOvad", "HostFs", false);
	// This row exists only while a game's settings are edited; the global page does not offer it.
	if (game)
	{
		DrawToggleSetting(bsi, EmulationRowTitle("\uF51F", "Enable Fast CDVD").c_str(),
			Tr("Fast disc access, less loading times. Not recommended."), "DovOvad/Speedhacks", "fastCDVD", false);
	}
	DrawToggleSetting(bsi, EmulationRowTitle("\uF51F", "Enable CDVD Precaching").c_str(),
		Tr("Loads the disc image into RAM before starting the virtual machine."), "DovOvad", "CdvdPrecache", false);

	if (game)
	{
		Widgets().MenuHeading(Tr("Real-Time Clock"), true);
		DrawToggleSetting(bsi, EmulationRowTitle("\uF017", "Manually Set Real-Time Clock").c_str(),
			Tr("Uses a fixed date/time for the virtual PS2 instead of the host clock. Applied on boot only."), "DovOvad",
			"ManuallySetRealTimeClock", false);
		// Read after the switch above, so that a change enables the clock rows in the same frame.
		const bool manual_clock = GetEffectiveBoolSetting(bsi, "DovOvad", "ManuallySetRealTimeClock", false);
		// Stores the position, not the calendar year: "2024" is entry 24 and is saved as 24, and
		// the default 0 stands for 2000. The month and day below are saved as shown, starting at
		// 1. All the clock rows stay visible and are only greyed while the manual clock is off.
		DrawIntListSetting(bsi, EmulationRowTitle("\uF133", "Year").c_str(), Tr("Calendar year for the virtual PS2 RTC."),
			"DovOvad", "RtcYear", 0, year_labels, RTC_YEAR_COUNT, false, 0, manual_clock);
		DrawIntRangeSetting(bsi, EmulationRowTitle("\uF133", "Month").c_str(), Tr("Month of the year (1-12)."),
			"DovOvad", "RtcMonth", 1, 1, 12, "%d", manual_clock);
		DrawIntRangeSetting(bsi, EmulationRowTitle("\uF133", "Day").c_str(), Tr("Day of the month (1-31)."), "DovOvad",
			"RtcDay", 1, 1, 31, "%d", manual_clock);
		DrawIntRangeSetting(bsi, EmulationRowTitle("\uF017", "Hour").c_str(), Tr("Hour of the day (0-23)."), "DovOvad",
			"RtcHour", 0, 0, 23, "%d", manual_clock);
		DrawIntRangeSetting(bsi, EmulationRowTitle("\uF017", "Minute").c_str(), Tr("Minute of the hour (0-59)."),
			"DovOvad", "RtcMinute", 0, 0, 59, "%d", manual_clock);
		DrawIntRangeSetting(bsi, EmulationRowTitle("\uF017", "Second").c_str(), Tr("Second of the minute (0-59)."),
			"DovOvad", "RtcSecond", 0, 0, 59, "%d", manual_clock);
	}

	Widgets().MenuHeading(Tr("Frame Pacing / Latency Control"), true);
	// The edited store alone decides: a game's file without the key shows the switch off, whatever
	// the global value.
	int32_t queue_size = 0;
	// Both halves are needed: when the key is missing, `queue_size` may still be 0 from its
	// initial value, and only the result of the read tells that apart from a stored 0.
	bool optimal_frame_pacing = bsi->GetIntValue("DovOvad/GS", "VsyncQueueSize", &queue_size) && queue_size == 0;
	// Greyed while the pacing switch is on, as both rows edit the same key. The flag was read
	// before this row, so a latency of 0 chosen here shows on the switch from the next draw.
	DrawIntListSetting(bsi, EmulationRowTitle("\uF1DA", "Maximum Frame Latency").c_str(),
		Tr("Sets the number of frames which can be queued."), "DovOvad/GS", "VsyncQueueSize", 2, FRAME_LATENCY_NAMES,
		std::size(FRAME_LATENCY_NAMES), true, 0, !optimal_frame_pacing);
	if (Widgets().ToggleButton(EmulationRowTitle("\u237D", "Optimal Frame Pacing").c_str(),
			Tr("Synchronize EE and GS threads after each frame. Lowest input latency, but increases system "
			   "requirements."),
			&optimal_frame_pacing, true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont,
			ImGuiFullscreen::BodyFont))
	{
		// The button has already flipped the flag when it returns true, so this writes the new
		// state: 0 when switched on, 2 when switched off. That 2 equals the list row's default; a
		// latency of 3 chosen earlier does not come back. Switching off in a game's settings
		// leaves an explicit 2 in its file and does not remove the key.
		bsi->SetIntValue("DovOvad/GS", "VsyncQueueSize", optimal_frame_pacing ? 0 : 2);
		// This row writes the store directly instead of through a setting row, so it has to mark
		// the change itself.
		SetSettingsChanged(bsi);
	}

	DrawToggleSetting(bsi, EmulationRowTitle("\uE4BB", "Vertical Sync (VSync)").c_str(),
		Tr("Synchronizes frame presentation with host refresh."), "DovOvad/GS", "VsyncEnable", false);
	DrawToggleSetting(bsi, EmulationRowTitle("\u237F", "Sync to Host Refresh Rate").c_str(),
		Tr("Speeds up emulation so that the guest refresh rate matches the host."), "DovOvad/GS",
		"SyncToHostRefreshRate", false);
	// Host vsync timing needs both switches in effect; the second is not read while the first is off.
	const bool host_vsync_timing = GetEffectiveBoolSetting(bsi, "DovOvad/GS", "VsyncEnable", false) &&
								   GetEffectiveBoolSetting(bsi, "DovOvad/GS", "SyncToHostRefreshRate", false);
	// Both switches are read after their rows were drawn, so a change enables or greys this row in
	// the same draw. With VSync on and the refresh rate sync off it is greyed, but its own stored
	// value is left alone.
	DrawToggleSetting(bsi, EmulationRowTitle("\u237C", "Use Host VSync Timing").c_str(),
		Tr("Disables KORVU's internal frame timing, and uses host vsync instead."), "DovOvad/GS", "UseVSyncForTiming",
		false, host_vsync_timing);

	ImGuiFullscreen::EndMenuButtons();
}
