#include "runner/RunnerSettings.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

namespace
{
	std::string Get(const MemorySettingsInterface& si, const char* section, const char* key)
	{
		std::string value;
		return si.GetStringValue(section, key, &value) ? value : std::string("<absent>");
	}
} // namespace

TEST(RunnerSettings, ForcedValuesOverrideOptions)
{
	struct Case
	{
		bool no_console;
		bool live_mode;
		const char* show_fps_before; // null: absent
		const char* system_console;
		const char* verbose;
		const char* show_fps;
		const char* show_resolution;
		const char* show_gs_stats;
		bool warns = false; // the options file's FPS value is no true or false
	};
	const Case cases[] = {
		{false, false, nullptr, "1", "1", "1", "1", "1"},
		{true, false, "0", "0", "1", "1", "1", "1"},
		// Live mode keeps the options file's FPS choice (false when it had none).
		{false, true, "1", "1", "0", "1", "0", "0"},
		{false, true, "0", "1", "0", "0", "0", "0"},
		{false, true, nullptr, "1", "0", "0", "0", "0"},
		// A value that is not true or false is warned about and is false; outside live mode the
		// counter is shown whatever the file says.
		{false, true, "abc", "1", "0", "0", "0", "0", true},
		{false, true, "2", "1", "0", "0", "0", "0", true},
		{false, true, "", "1", "0", "0", "0", "0", true},
		{false, false, "abc", "1", "1", "1", "1", "1", true},
	};

	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		si.SetIntValue("DovOvad/GS", "VsyncEnable", 1);
		si.SetIntValue("DovOvad/GS", "ScreenshotQuality", 90);
		si.SetBoolValue("InputSources", "SDL", true);
		si.SetStringValue("Hotkeys", "ToggleFullscreen", "Keyboard/F11");
		si.SetBoolValue("Logging", "EnableTimestamps", false); // as "-logfile" leaves it
		si.SetBoolValue("MemoryCards", "Slot1_Enable", true);
		si.SetStringValue("MemoryCards", "Slot2_Filename", "Mcd002.ps2");
		if (c.show_fps_before)
			si.SetStringValue("DovOvad/GS", "OsdShowFPS", c.show_fps_before);

		// A warning is given once per value: each case starts from a good one.
		Config::Internal::SettingIsGood("OsdShowFPS");
		TestLogCapture log;
		ForceRunnerSettings(si, c.no_console, c.live_mode);
		EXPECT_EQ(log.Contains("\"OsdShowFPS\" '" + std::string(c.show_fps_before ? c.show_fps_before : "") +
								   "' is not true or false, using "),
			c.warns)
			<< log.Text();

		EXPECT_EQ(Get(si, "DovOvad/GS", "VsyncEnable"), "0");
		EXPECT_EQ(Get(si, "DovOvad/GS", "ScreenshotFormat"), "0");
		EXPECT_EQ(Get(si, "DovOvad/GS", "ScreenshotQuality"), "10");
		EXPECT_EQ(Get(si, "InputSources", "SDL"), "0");
		EXPECT_EQ(Get(si, "InputSources", "XInput"), "0");
		EXPECT_EQ(Get(si, "SPU2/Output", "Backend"), "Null");
		EXPECT_FALSE(si.ContainsValue("Hotkeys", "ToggleFullscreen"));
		EXPECT_EQ(Get(si, "Logging", "EnableSystemConsole"), c.system_console);
		EXPECT_EQ(Get(si, "Logging", "EnableTimestamps"), "1");
		EXPECT_EQ(Get(si, "Logging", "EnableVerbose"), c.verbose);
		EXPECT_EQ(Get(si, "DovOvad/GS", "OsdShowFPS"), c.show_fps);
		EXPECT_EQ(Get(si, "DovOvad/GS", "OsdShowResolution"), c.show_resolution);
		EXPECT_EQ(Get(si, "DovOvad/GS", "OsdShowGSStats"), c.show_gs_stats);
		EXPECT_EQ(Get(si, "MemoryCards", "Slot1_Enable"), "0");
		EXPECT_EQ(Get(si, "MemoryCards", "Slot1_Filename"), "");
		EXPECT_EQ(Get(si, "MemoryCards", "Slot2_Enable"), "0");
		EXPECT_EQ(Get(si, "MemoryCards", "Slot2_Filename"), "");
	}
}
