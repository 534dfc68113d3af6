// The settings gsrunner forces into its base layer after the command line: they override what an
// option or an "-ini" file gave for the same keys.
#pragma once

class SettingsInterface;

// No vsync, screenshot format, no input sources or pad-1 bindings, no hotkeys, timestamped verbose
// logging (quiet in live mode), the OSD counters and no memory cards.
void ForceRunnerSettings(SettingsInterface& si, bool no_console, bool live_mode);
