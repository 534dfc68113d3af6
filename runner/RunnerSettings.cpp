// The runner's forced settings.

#include "runner/RunnerSettings.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/SIO/Pad.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

void ForceRunnerSettings(SettingsInterface& si, bool no_console, bool live_mode)
{
	constexpr const char* GS_SECTION = "DovOvad/GS";

	si.SetIntValue(GS_SECTION, "VsyncEnable", 0);
	si.SetIntValue(GS_SECTION, "ScreenshotFormat", 0);
	si.SetIntValue(GS_SECTION, "ScreenshotQuality", 10);
	si.SetBoolValue("InputSources", "SDL", false);
	si.SetBoolValue("InputSources", "XInput", false);
	// Nothing is played: the sound goes to the null output stream.
	si.SetStringValue("SPU2/Output", "Backend", "Null");
	Pad::ClearPortBindings(si, 0);
	si.ClearSection("Hotkeys");
	si.SetBoolValue("Logging", "EnableSystemConsole", !no_console);
	si.SetBoolValue("Logging", "EnableTimestamps", true);
	si.SetBoolValue("Logging", "EnableVerbose", true);

	// In live mode the FPS counter keeps the choice of the options file; a value there that is not
	// true or false is warned about as the configuration warns about its own keys.
	bool show_fps = false;
	if (std::string text; si.GetStringValue(GS_SECTION, "OsdShowFPS", &text))
	{
		// An empty value is no choice (it would read as the start of "true").
		const std::string_view stripped = StringUtil::StripWhitespace(text);
		const std::optional<bool> value = stripped.empty() ? std::nullopt : StringUtil::ParseBool(stripped);
		if (value.has_value())
			show_fps = *value;
		else
			Config::Internal::WarnSetting("OsdShowFPS",
				fmt::format("\"OsdShowFPS\" '{}' is not true or false, using {}.", text,
					live_mode ? "the default false" : "true (every run but a live one shows the frame rate)"));
	}
	si.SetBoolValue(GS_SECTION, "OsdShowFPS", true);
	si.SetBoolValue(GS_SECTION, "OsdShowResolution", true);
	si.SetBoolValue(GS_SECTION, "OsdShowGSStats", !live_mode);
	if (live_mode)
	{
		si.SetBoolValue(GS_SECTION, "OsdShowFPS", show_fps);
		si.SetBoolValue(GS_SECTION, "OsdShowResolution", false);
		si.SetBoolValue("Logging", "EnableVerbose", false);
	}

	for (int slot = 1; slot <= 2; slot++)
	{
		si.SetBoolValue("MemoryCards", fmt::format("Slot{}_Enable", slot).c_str(), false);
		si.SetStringValue("MemoryCards", fmt::format("Slot{}_Filename", slot).c_str(), "");
	}
}
