// The advanced settings page: the switch that shows advanced settings throughout the window, the
// logging switches and, while advanced settings are shown, the recompiler, rounding, clamping,
// compatibility, save-state compression, graphics debugging and PINE options. A clamping mode is
// kept as three cumulative switches; its row edits them as one choice.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

namespace
{
	using namespace FullscreenUI;

	// Builds its rows mostly from constant tables: an entry names an icon, texts, section, key and
	// default, and DrawAdvancedToggles turns each into a switch. The same code serves global and
	// per-game editing, with DrawAdvancedSettingsPage choosing the layer and passing it down to
	// the helpers. DrawClampingModeSetting stands apart, since it folds three stored switches into
	// one list position and unfolds the choice again in a callback that runs later. The flag that
	// shows the advanced rows is read from the base layer in both cases, and hiding those rows
	// leaves their stored values in force.
	constexpr const char* CLAMPING_SECTION = "DovOvad/CPU/Recompiler";

	// Key names in rising order of mode: first is set from mode 1 up, second from mode 2 and third
	// in mode 3. The names stored differ between the units, but this order holds for all of them.
	struct ClampingKeys
	{
		const char* first;
		const char* second;
		const char* third;
	};

	// A negative number selects the FPU, 0 selects VU0 and any other value VU1.
	ClampingKeys GetClampingKeys(int32_t vunum)
	{
		if (vunum < 0)
			return {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"};
		if (vunum == 0)
			return {"vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow"};
		return {"vu1Overflow", "vu1ExtraOverflow", "vu1SignOverflow"};
	}

	// "Use Global Setting", then the labels of modes 0 to 3.
	const std::array<const char*, 5>& GetClampingLabels(int32_t vunum)
	{
		// The label of mode m is at index m + 1. The two lists part at mode 2, which is "Extra +
		// Preserve Sign" for the FPU but "Extra" for a vector unit. They are static because a
		// reference to them is returned.
		static constexpr std::array<const char*, 5> FPU_LABELS = {
			"Use Global Setting", "None", "Normal (Default)", "Extra + Preserve Sign", "Full"};
		static constexpr std::array<const char*, 5> VU_LABELS = {
			"Use Global Setting", "None", "Normal (Default)", "Extra", "Extra + Preserve Sign"};
		return (vunum < 0) ? FPU_LABELS : VU_LABELS;
	}

	// Tr runs here at draw time, so callers pass the untranslated title. The returned string has
	// to live through the call that uses its c_str(), which a temporary in the argument list does.
	std::string AdvancedRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}

	// The position in each of these lists is the stored number, so entries must keep their order.
	// The closing nullptr is not an option; callers subtract 1 from std::size to leave it out.
	// Division has a list of its own because its default is 0, "Nearest", where the other rounding
	// rows default to 3, "Chop/Zero".
	constexpr const char* ROUNDING_OPTIONS[] = {"Nearest", "Negative", "Positive", "Chop/Zero (Default)", nullptr};
	constexpr const char* DIVISION_ROUNDING_OPTIONS[] = {
		"Nearest (Default)", "Negative", "Positive", "Chop/Zero", nullptr};
	constexpr const char* COMPRESSION_METHODS[] = {"Uncompressed", "Deflate", "Zstandard", nullptr};
	constexpr const char* COMPRESSION_LEVELS[] = {
		"Low (Fast)", "Medium (Recommended)", "High", "Very High (Slow, Not Recommended)", nullptr};

	// One switch as constant data. Title and summary are kept untranslated, since the tables are
	// built at compile time and the language is known only when a row is drawn.
	struct AdvancedToggle
	{
		const char* icon;
		const char* title;
		const char* section;
		const char* key;
		// Used while the key is absent, so it should agree with the default of the code that reads
		// the setting.
		bool default_value;
		const char* summary;
	};

	// The count is passed separately because the array decays to a pointer and has no end marker.
	void DrawAdvancedToggles(SettingsInterface* si, const AdvancedToggle* toggles, size_t count)
	{
		for (size_t i = 0; i < count; i++)
		{
			const AdvancedToggle& t = toggles[i];
			DrawToggleSetting(
				si, AdvancedRowTitle(t.icon, t.title).c_str(), Tr(t.summary), t.section, t.key, t.default_value);
		}
	}

	// The value in effect: the game's own when its file holds the key, else the base layer's.
	bool GetEffectiveBool(SettingsInterface* si, const char* section, const char* key, bool default_value)
	{
		bool value = default_value;
		// The getter's result is what separates a game that stores false from one that stores
		// nothing; only the latter falls through to the base layer.
		if (IsEditingGameSettings(si) && si->GetBoolValue(section, key, &value))
			return value;
		// Starts again from the default before the second lookup. That lookup's result is ignored,
		// so with the key absent there too the default is what is returned.
		value = default_value;
		Host::Internal::GetBaseSettingsLayer()->GetBoolValue(section, key, &value);
		return value;
	}

	void DrawAdvancedRecompilerRows(SettingsInterface* si)
	{
		// The rounding and clamping texts are translated once and shared by the EE, VU0 and VU1
		// rows.
		const char* const rounding_summary =
			Tr("Determines how the results of floating-point operations are rounded. Some games need specific settings.");
		const char* const clamping_summary = Tr(
			"Determines how out-of-range floating point numbers are handled. Some games need specific settings.");

		Widgets().MenuHeading(Tr("Emotion Engine"), true);
		DrawIntListSetting(si, AdvancedRowTitle("\uE097", "Rounding Mode").c_str(), rounding_summary, "DovOvad/CPU",
			"FPU.Roundmode", 3, ROUNDING_OPTIONS, std::size(ROUNDING_OPTIONS) - 1);
		DrawIntListSetting(si, AdvancedRowTitle("\uF529", "Division Rounding Mode").c_str(),
			Tr("Determines how the results of floating-point division is rounded. Some games need specific settings."),
			"DovOvad/CPU", "FPUDiv.Roundmode", 0, DIVISION_ROUNDING_OPTIONS, std::size(DIVISION_ROUNDING_OPTIONS) - 1);
		// The last argument picks the unit: -1 here for the FPU keys, 0 and 1 further down for VU0
		// and VU1.
		DrawClampingModeSetting(si, AdvancedRowTitle("\uF149", "Clamping Mode").c_str(), clamping_summary, -1);
		// Each entry names its own section because the switches under this heading are spread over
		// the recompiler, speedhack and CPU sections.
		static constexpr AdvancedToggle EE_TOGGLES[] = {
			{"\uF2DB", "Enable Recompiler", "DovOvad/CPU/Recompiler", "EnableEE", true,
				"Performs just-in-time binary translation of 64-bit MIPS-IV machine code to native code."},
			{"\uE4CF", "Enable Cache (Slow)", "DovOvad/CPU/Recompiler", "EnableEECache", false,
				"Enables simulation of the EE's cache. Slow."},
			{"\uE4BB", "INTC Spin Detection", "DovOvad/Speedhacks", "IntcStat", true,
				"Huge speedup for some games, with almost no compatibility side effects."},
			{"\uE4BB", "Wait Loop Detection", "DovOvad/Speedhacks", "WaitLoop", true,
				"Moderate speedup for some games, with no known side effects."},
			{"\uF538", "Enable Fast Memory Access", "DovOvad/CPU/Recompiler", "EnableFastmem", true,
				"Uses backpatching to avoid register flushing on every memory access."},
			{"\uF04C", "Pause On TLB Miss", "DovOvad/CPU/Recompiler", "PauseOnTLBMiss", false,
				"Pauses the virtual machine when a TLB miss occurs, instead of ignoring it and continuing."},
			{"\uF538", "Enable Extended RAM (Dev Console)", "DovOvad/CPU", "ExtraMemory", false,
				"Exposes additional memory to the virtual machine, expanding the EE and IOP memory to 128MB and 8MB "
				"respectively."},
		};
		DrawAdvancedToggles(si, EE_TOGGLES, std::size(EE_TOGGLES));

		Widgets().MenuHeading(Tr("Vector Units"), true);
		DrawIntListSetting(si, AdvancedRowTitle("\uE097", "VU0 Rounding Mode").c_str(), rounding_summary, "DovOvad/CPU",
			"VU0.Roundmode", 3, ROUNDING_OPTIONS, std::size(ROUNDING_OPTIONS) - 1);
		DrawClampingModeSetting(si, AdvancedRowTitle("\uF149", "VU0 Clamping Mode").c_str(), clamping_summary, 0);
		DrawIntListSetting(si, AdvancedRowTitle("\uE097", "VU1 Rounding Mode").c_str(), rounding_summary, "DovOvad/CPU",
			"VU1.Roundmode", 3, ROUNDING_OPTIONS, std::size(ROUNDING_OPTIONS) - 1);
		DrawClampingModeSetting(si, AdvancedRowTitle("\uF149", "VU1 Clamping Mode").c_str(), clamping_summary, 1);
		static constexpr AdvancedToggle VU_TOGGLES[] = {
			{"\uF2DB", "Enable VU0 Recompiler (Micro Mode)", "DovOvad/CPU/Recompiler", "EnableVU0", true,
				"New Vector Unit recompiler with much improved compatibility. Recommended."},
			{"\uF2DB", "Enable VU1 Recompiler", "DovOvad/CPU/Recompiler", "EnableVU1", true,
				"New Vector Unit recompiler with much improved compatibility. Recommended."},
			{"\uF024", "mVU Flag Hack", "DovOvad/Speedhacks", "vuFlagHack", true,
				"Good speedup and high compatibility, may cause graphical errors."},
			{"\uF017", "Enable Instant VU1", "DovOvad/Speedhacks", "vu1Instant", true,
				"Runs VU1 instantly. Provides a modest speed improvement in most games. Safe for most games, but a few "
				"games may exhibit graphical errors."},
		};
		DrawAdvancedToggles(si, VU_TOGGLES, std::size(VU_TOGGLES));

		Widgets().MenuHeading(Tr("I/O Processor"), true);
		DrawToggleSetting(si, AdvancedRowTitle("\uF2DB", "Enable Recompiler").c_str(),
			Tr("Performs just-in-time binary translation of 32-bit MIPS-I machine code to native code."),
			"DovOvad/CPU/Recompiler", "EnableIOP", true);
	}
} // namespace

// Reads the three switches from the layer being edited and shows them as one mode. Positions count
// from 0 in the list the user sees, which for a game has "Use Global Setting" in front, so a mode
// m sits at m globally and at m + 1 for a game.
void FullscreenUI::DrawClampingModeSetting(SettingsInterface* bsi, const char* title, const char* summary, int32_t vunum)
{
	const bool game = IsEditingGameSettings(bsi);
	const int32_t g = game ? 1 : 0;
	const ClampingKeys keys = GetClampingKeys(vunum);

	bool third = false;
	bool second = false;
	bool first = false;
	// Both presence and value are kept, because for a game an absent key means "inherit" while a
	// stored false means a chosen mode.
	const bool has_third = bsi->GetBoolValue(CLAMPING_SECTION, keys.third, &third);
	const bool has_second = bsi->GetBoolValue(CLAMPING_SECTION, keys.second, &second);
	const bool has_first = bsi->GetBoolValue(CLAMPING_SECTION, keys.first, &first);

	// The position in the row's list, which begins with "Use Global Setting" for a game.
	int32_t position;
	// Tested from the highest switch down, so the strongest one that is set decides. With first
	// and second true and third false the position is 2 globally and 3 for a game.
	if (has_third && third)
		position = 3 + g;
	else if (has_second && second)
		position = 2 + g;
	else if (has_first)
		position = first ? (1 + g) : g;
	else
		position = game ? 0 : 1;

	const std::array<const char*, 5>& labels = GetClampingLabels(vunum);
	// Turns the list position into a label index. Position 2 globally gives 2 + 1 - 0 = 3, and
	// position 3 for a game gives 3 + 1 - 1 = 3, the same mode 2 label.
	if (!Widgets().MenuButtonWithValue(title, summary, Tr(labels[position + 1 - g]), true,
			ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		return;

	ImGuiFullscreen::ChoiceDialogOptions options;
	// Starts at 1 on the global page to leave out "Use Global Setting". The size before the append
	// is the position of the entry being added, so the current one is the one marked.
	for (int32_t i = 1 - g; i < static_cast<int32_t>(labels.size()); i++)
		options.emplace_back(Tr(labels[i]), static_cast<int32_t>(options.size()) == position);
	Widgets().OpenChoiceDialog(title, false, std::move(options),
		[game, vunum](int32_t index, const std::string&, bool) {
			// A negative index carries no choice and just closes the dialog.
			if (index >= 0)
			{
				auto lock = Host::GetSettingsLock();
				SettingsInterface* const target = GetEditingSettingsInterface(game);
				const ClampingKeys keys = GetClampingKeys(vunum);
				if (game && index == 0)
				{
					// All three keys are removed, since one left behind would go on overriding the
					// base layer for this game.
					target->DeleteValue(CLAMPING_SECTION, keys.third);
					target->DeleteValue(CLAMPING_SECTION, keys.second);
					target->DeleteValue(CLAMPING_SECTION, keys.first);
				}
				else
				{
					// Takes off the extra first entry of a game's list: index 3 for a game is mode
					// 2, which stores third false, second true and first true.
					const int32_t mode = index - (game ? 1 : 0);
					// All three are written for each choice, because a higher switch left on from
					// before would win when the mode is read back.
					target->SetBoolValue(CLAMPING_SECTION, keys.third, mode >= 3);
					target->SetBoolValue(CLAMPING_SECTION, keys.second, mode >= 2);
					target->SetBoolValue(CLAMPING_SECTION, keys.first, mode >= 1);
				}
				SetSettingsChanged(target);
			}
			Widgets().CloseChoiceDialog();
		});
}

void FullscreenUI::DrawAdvancedSettingsPage()
{
	// A game settings object that is set means the page edits that game's layer; otherwise it
	// edits the base layer.
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	const bool game = IsEditingGameSettings(si);
	bool show_advanced = false;
	// The flag is a property of the whole interface, so for a game it is looked up in the base
	// layer and not in the game's file. It is read before its switch is drawn, so a press shows or
	// hides the advanced rows from the next draw on.
	if (game)
		show_advanced = Host::GetBaseBoolSettingValue("UI", "ShowAdvancedSettings", false);
	else
		si->GetBoolValue("UI", "ShowAdvancedSettings", &show_advanced);

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	// Left out for a game, because a value written to its layer would not be read by the lookup
	// above.
	if (!game)
	{
		DrawToggleSetting(si, AdvancedRowTitle("\uF780", "Show Advanced Settings").c_str(),
			Tr("Changing these options may cause games to become non-functional. Modify at your own risk, the KORVU "
			   "team will not provide support for configurations with these settings changed."),
			"UI", "ShowAdvancedSettings", false);
	}

	Widgets().MenuHeading(Tr("Logging"), true);
	static constexpr AdvancedToggle LOGGING[] = {
		{"\uF120", "System Console", "Logging", "EnableSystemConsole", false,
			"Writes log messages to the system console (console window/standard output)."},
		{"\uF70E", "File Logging", "Logging", "EnableFileLogging", true, "Writes log messages to emulog.txt."},
		{"\uF70E", "Verbose Logging", "Logging", "EnableVerbose", false, "Writes dev log messages to log sinks."},
	};
	DrawAdvancedToggles(si, LOGGING, std::size(LOGGING));

	// Only the drawing is skipped when the flag is off; no key is reset, so values set earlier
	// stay as they are.
	if (show_advanced)
	{
		static constexpr AdvancedToggle ADVANCED_LOGGING[] = {
			{"\uF017", "Log Timestamps", "Logging", "EnableTimestamps", true,
				"Writes timestamps alongside log messages."},
			{"\uF2DB", "EE Console", "Logging", "EnableEEConsole", true,
				"Writes debug messages from the game's EE code to the console."},
			{"\uF2DB", "IOP Console", "Logging", "EnableIOPConsole", true,
				"Writes debug messages from the game's IOP code to the console."},
			{"\uF51F", "CDVD Verbose Reads", "DovOvad", "CdvdVerboseReads", false, "Logs disc reads from games."},
		};
		DrawAdvancedToggles(si, ADVANCED_LOGGING, std::size(ADVANCED_LOGGING));

		DrawAdvancedRecompilerRows(si);

		Widgets().MenuHeading(Tr("Compatibility"), true);
		static constexpr AdvancedToggle COMPATIBILITY[] = {
			{"\uF0AD", "Enable Game Fixes", "DovOvad", "EnableGameFixes", true,
				"Automatically loads and applies fixes to known problematic games on game start."},
			{"\uF462", "Enable Compatibility Patches", "DovOvad", "EnablePatches", true,
				"Automatically loads and applies compatibility patches to known problematic games."},
		};
		DrawAdvancedToggles(si, COMPATIBILITY, std::size(COMPATIBILITY));

		Widgets().MenuHeading(Tr("Save State Management"), true);
		// The defaults are list positions: 2 is "Zstandard" here and 1 is "Medium (Recommended)"
		// for the level below.
		DrawIntListSetting(si, AdvancedRowTitle("\uF49E", "Compression Method").c_str(),
			Tr("Sets the compression algorithm for savestate."), "DovOvad", "SavestateCompressionType", 2,
			COMPRESSION_METHODS, std::size(COMPRESSION_METHODS) - 1);
		DrawIntListSetting(si, AdvancedRowTitle("\uF066", "Compression Level").c_str(),
			Tr("Sets the compression level for savestate."), "DovOvad", "SavestateCompressionRatio", 1,
			COMPRESSION_LEVELS, std::size(COMPRESSION_LEVELS) - 1);

		Widgets().MenuHeading(Tr("Graphics"), true);
		static constexpr AdvancedToggle GRAPHICS[] = {
			{"\uF188", "Use Debug Device", "DovOvad/GS", "UseDebugDevice", false,
				"Enables API-level validation of graphics commands."},
			{"\uF188", "Use Debug Blend", "DovOvad/GS", "UseDebugBlend", false,
				"Forces SW blending and disables several optimizations."},
		};
		DrawAdvancedToggles(si, GRAPHICS, std::size(GRAPHICS));

		Widgets().MenuHeading(Tr("PINE Settings"), true);
		DrawToggleSetting(si, AdvancedRowTitle("\uF6FF", "Enable PINE").c_str(),
			Tr("Enables the PINE Inter-Process Communication system, allowing external programs to interact with the "
			   "emulator."),
			"DovOvad", "EnablePINE", false);
		// The slot is limited to ports 1024 to 65535 in steps of 1. It is usable when PINE is on
		// in effect, so a game that stores no switch of its own follows the base layer; testing
		// the game's layer alone would disable the row for a game that inherits PINE.
		DrawIntSpinBoxSetting(si, AdvancedRowTitle("\uF6FF", "PINE Slot").c_str(),
			Tr("The network port slot used for PINE IPC connections."), "DovOvad", "PINESlot", 28011, 1024, 65535, 1,
			"%d", GetEffectiveBool(si, "DovOvad", "EnablePINE", false));
	}

	ImGuiFullscreen::EndMenuButtons();
}
