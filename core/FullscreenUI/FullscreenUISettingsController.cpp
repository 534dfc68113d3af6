// The controller settings page: profiles and reset, the host input sources, the multitaps, one block
// per pad position (type, automatic mapping, bindings, macro buttons, the type's settings) and the two
// USB ports.
//
// The automatic mapping hops between threads: the host devices are listed and a device's mapping is
// looked up on the CPU thread, where the input sources live; the user's pick, the write into the
// edited store and its changed mark happen on the GS thread under the settings lock, as every other
// write of the settings window does (the GS thread reads and clears the marks and may replace a
// game's store, so the CPU thread never touches them).

#include "core/FullscreenUI/FullscreenUISettingsController.h"

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/Input/InputManager.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/USB/USB.h"

#include <fmt/format.h>

#include <array>

namespace
{
	using namespace FullscreenUI;

	// Port 1 and its multitap slots, then port 2 and its.
	constexpr std::array<uint32_t, Pad::NUM_CONTROLLER_PORTS> PAD_DRAW_ORDER = {0, 2, 3, 4, 1, 5, 6, 7};
	// Indexed by the slot within a port, 0 to 3, so slot 0 is 'A' and slot 3 is 'D'.
	constexpr const char CONTROLLER_SLOT_LETTERS[] = "ABCD";

	// A boolean switch of the page: never the "Use Global Setting" form.
	bool DrawControllerToggle(SettingsInterface* si, const char* icon, const char* title, const char* summary,
		const char* section, const char* key, bool default_value, bool enabled = true)
	{
		return DrawToggleSetting(si, fmt::format("{} {}", icon, Tr(title)).c_str(), Tr(summary), section, key,
			default_value, enabled, false);
	}

	// Reads the edited store alone and does not fall back to the base layer, unlike the effective
	// getters. A missing key gives `default_value`, so callers pass the same default as the switch
	// that draws the key.
	bool ReadControllerBool(SettingsInterface* si, const char* section, const char* key, bool default_value)
	{
		bool value = default_value;
		si->GetBoolValue(section, key, &value);
		return value;
	}

	// "{glyph} {translated text}" formatted with the port number and, when the port's multitap is on,
	// the slot letter.
	std::string ControllerPortTitle(const char* icon, const char* with_slot, const char* without_slot, uint32_t port,
		uint32_t slot, bool multitap)
	{
		if (multitap)
		{
			// Formats twice: the inner call joins glyph and translated text and leaves the
			// placeholders of that text standing, the outer call fills them. Port 1, slot 2 gives
			// "Controller Port 2C". The text is known only at run time, hence fmt::runtime, and a
			// translation has to keep placeholders that fit these arguments.
			return fmt::format(fmt::runtime(fmt::format("{} {}", icon, Tr(with_slot))), port + 1, CONTROLLER_SLOT_LETTERS[slot]);
		}
		return fmt::format(fmt::runtime(fmt::format("{} {}", icon, Tr(without_slot))), port + 1);
	}

	void OpenControllerTypeDialog(uint32_t pad, const char* section, const Pad::ControllerInfo* current, bool game)
	{
		// `options` and `names` are filled in the same loop, so the index the dialog returns also
		// finds the type name to store. Skipping an entry in one list only would store the wrong
		// type.
		const std::vector<std::pair<const char*, const char*>> types = Pad::GetControllerTypeNames();
		ImGuiFullscreen::ChoiceDialogOptions options;
		options.reserve(types.size());
		std::vector<std::string> names;
		names.reserve(types.size());
		for (const auto& [name, display_name] : types)
		{
			// `current` is null when the configured type is not known; then no entry is ticked.
			// The string_view makes this a comparison of the text, not of the pointers.
			options.emplace_back(display_name, current && std::string_view(current->name) == name);
			names.emplace_back(name);
		}

		Widgets().OpenChoiceDialog(fmt::format(fmt::runtime(Tr("Port {} Controller Type")), pad + 1), false,
			std::move(options),
			[game, section = std::string(section), names = std::move(names)](int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<size_t>(index) >= names.size())
					return;
				{
					auto lock = Host::GetSettingsLock();
					// The store is fetched again from the `game` flag instead of capturing a
					// pointer when the dialog opens, because a game's store may be replaced while
					// the dialog is up.
					SettingsInterface* const si = GetEditingSettingsInterface(game);
					si->SetStringValue(section.c_str(), "Type", names[index].c_str());
					SetSettingsChanged(si);
				}
				Widgets().CloseChoiceDialog();
			});
	}

	void DrawPadBlock(SettingsInterface* si, uint32_t pad, const std::array<bool, 2>& multitap)
	{
		const auto [port, slot] = sioConvertPadToPortAndSlot(pad);
		// The first pad of a port is drawn whatever the multitap says; the extra slots need their
		// own port's multitap. With only the first port's multitap on, the blocks drawn are pads
		// 0, 2, 3, 4 and 1.
		if (FileMcd_IsMultitapSlot(pad) && !multitap[port])
			return;

		// The blocks repeat the same row labels, such as "Automatic Mapping", and ImGui derives a
		// widget's identity from its label, so each pad needs its own ID scope. Every way out from
		// here on has to pop it.
		ImGui::PushID(static_cast<int>(pad));
		const std::string section = Pad::GetConfigSection(pad);
		Widgets().MenuHeading(
			ControllerPortTitle("\uF1E6", "Controller Port {}{}", "Controller Port {}", port, slot, multitap[port]).c_str(), true);

		const Pad::ControllerInfo* const info = Pad::GetConfigControllerType(*si, section.c_str(), pad);
		if (Widgets().MenuButton(fmt::format("\u2360 {}", Tr("Controller Type")).c_str(),
				info ? info->GetLocalizedName() : Tr("Unknown"), true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT,
				ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			OpenControllerTypeDialog(pad, section.c_str(), info, IsEditingGameSettings(si));
		}

		// An unknown type, or one without bindings, ends the block after the type row. That row is
		// drawn before this test so that the user can still choose another type.
		if (!info || info->bindings.empty())
		{
			ImGui::PopID();
			return;
		}

		if (Widgets().MenuButton(fmt::format("\uE2CA {}", Tr("Automatic Mapping")).c_str(),
				Tr("Attempts to map the selected port to a chosen controller."), true,
				ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			StartAutomaticBinding(pad);
		}

		for (const InputBindingInfo& bi : info->bindings)
		{
			// The name is the key the binding is stored under, so an entry without one has nothing
			// to edit and gets no row.
			if (!bi.name)
				continue;
			DrawInputBindingButton(si, bi.bind_type, section.c_str(), bi.name,
				Host::TranslateToCString("Pad", bi.display_name), bi.icon_name, true);
		}

		DrawPadMacroRows(si, pad, section.c_str(), port, slot, multitap[port], *info);

		if (!info->settings.empty())
		{
			Widgets().MenuHeading(ControllerPortTitle("\uF1DE", "Controller Port {}{} Settings",
											 "Controller Port {} Settings", port, slot, multitap[port])
											 .c_str(),
				true);
			for (const SettingInfo& setting : info->settings)
				DrawSettingInfoSetting(si, section.c_str(), setting.key, setting, "Pad");
		}

		ImGui::PopID();
	}

	// --- Automatic mapping ----------------------------------------------------------------------------

	// GS thread: the CPU thread looked the device's mapping up; it is written here.
	void FinishAutomaticBinding(uint32_t pad, bool game, const std::string& device,
		const std::vector<std::pair<GenericInputBinding, std::string>>& mapping)
	{
		// Declared outside the locked scope so that the toast is shown after the settings lock has
		// been released.
		bool mapped;
		{
			auto lock = Host::GetSettingsLock();
			SettingsInterface* const si = GetEditingSettingsInterface(game);
			mapped = Pad::MapController(*si, pad, mapping);
			// Keys without a mapping were removed even when nothing was mapped.
			SetSettingsChanged(si);
		}
		if (mapped)
		{
			Widgets().ShowToast(
				"\uF058", fmt::format(fmt::runtime(Tr("Automatic mapping completed for {}.")), device), 10.0f);
		}
		else
		{
			Widgets().ShowToast(
				"\uF071", fmt::format(fmt::runtime(Tr("Automatic mapping failed for {}.")), device), 10.0f);
		}
	}
} // namespace

void FullscreenUI::ChooseAutomaticBindingDevice(
	uint32_t pad, bool game, std::vector<std::pair<std::string, std::string>> devices)
{
	// With nothing to choose from, the automatic mapping ends here with a toast, and the edited
	// store stays as it was.
	if (devices.empty())
	{
		Widgets().ShowToast("\uF071", TrString("Automatic binding failed, no devices are available."), 10.0f);
		return;
	}

	ImGuiFullscreen::ChoiceDialogOptions options;
	options.reserve(devices.size());
	for (const auto& [identifier, display_name] : devices)
	{
		// When identifier and display name differ only in case, the name is shown once. Otherwise
		// both appear: "SDL-0" and "Gamepad" become "SDL-0: Gamepad", which tells apart two
		// devices of the same name.
		if (StringUtil::EqualNoCase(identifier, display_name))
			options.emplace_back(display_name, false);
		else
			options.emplace_back(fmt::format("{}: {}", identifier, display_name), false);
	}

	// Each device added exactly one option, so the dialog's index is also the index into
	// `devices`. The list moves into the callback because this function returns before the user
	// has picked.
	Widgets().OpenChoiceDialog(Tr("Select Device"), false, std::move(options),
		[pad, game, devices = std::move(devices)](int32_t index, const std::string&, bool) {
			if (index < 0 || static_cast<size_t>(index) >= devices.size())
				return;
			// The identifier is copied into the task, since the dialog's callback and its device
			// list may be gone by the time the CPU thread runs it.
			Host::RunOnCPUThread([pad, game, device = devices[index].first]() {
				std::vector<std::pair<GenericInputBinding, std::string>> mapping =
					InputManager::GetGenericBindingMapping(device);
				MTGS::RunOnGSThread([pad, game, device, mapping = std::move(mapping)]() {
					FinishAutomaticBinding(pad, game, device, mapping);
				});
			});
			// Closes at once without waiting for the two thread hops; the toast of
			// FinishAutomaticBinding reports the outcome later.
			Widgets().CloseChoiceDialog();
		});
}

// --- The page -------------------------------------------------------------------------------------------

void FullscreenUI::DrawControllerSettingsPage()
{
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	constexpr float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT;
	const FontPair& font = ImGuiFullscreen::TitleFont;
	const FontPair& summary_font = ImGuiFullscreen::BodyFont;

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Configuration"), true);
	if (Widgets().MenuButton(fmt::format("\uF07C {}", Tr("Load Profile")).c_str(),
			Tr("Replaces these settings with a previously saved input profile."), true, height, font, summary_font))
	{
		DoLoadInputProfile();
	}
	if (Widgets().MenuButton(fmt::format("\uF0C7 {}", Tr("Save Profile")).c_str(),
			Tr("Stores the current settings to an input profile."), true, height, font, summary_font))
	{
		DoSaveInputProfile();
	}
	if (Widgets().MenuButton(fmt::format("\U0001F525 {}", Tr("Reset Settings")).c_str(),
			Tr("Resets all configuration to defaults (including bindings)."), true, height, font, summary_font))
	{
		ResetControllerSettings();
	}

	// Each switch's condition is read after the rows above it drew, so a change greys its rows at once.
	Widgets().MenuHeading(Tr("Input Sources"), true);
	DrawControllerToggle(si, "\uF013", "Enable SDL Input Source", "The SDL input source supports most controllers.",
		"InputSources", "SDL", true);
	// The enhanced mode and raw input rows below are greyed while this is off; their stored values
	// are not changed by that.
	const bool sdl = ReadControllerBool(si, "InputSources", "SDL", true);
	DrawControllerToggle(si, "\uF1EB", "DualShock 4 / DualSense Enhanced Mode",
		"Provides vibration and LED control support over Bluetooth.", "InputSources", "SDLControllerEnhancedMode", true,
		sdl);
	const bool enhanced = ReadControllerBool(si, "InputSources", "SDLControllerEnhancedMode", true);
	DrawToggleSetting(si, fmt::format("\uF0EB {}", Tr("Enable DualSense Player LED")).c_str(),
		Tr("Enable/Disable the Player LED on DualSense controllers."), "InputSources", "SDLPS5PlayerLED", true, enhanced);
	DrawControllerToggle(si, "\uF013", "Enable SDL Raw Input", "Allow SDL to use raw access to input devices.",
		"InputSources", "SDLRawInput", false, sdl);
	DrawControllerToggle(si, "\uF013", "Enable XInput Input Source",
		"The XInput source provides support for XBox 360/XBox One/XBox Series controllers.", "InputSources", "XInput",
		false);

	Widgets().MenuHeading(Tr("Multitap"), true);
	DrawControllerToggle(si, "\uF0FE", "Multitap on Console Port 1",
		"Enables an additional three controller slots. Not supported in all games.", "Pad", "MultitapPort1", false);
	DrawControllerToggle(si, "\uF0FE", "Multitap on Console Port 2",
		"Enables an additional three controller slots. Not supported in all games.", "Pad", "MultitapPort2", false);
	// Read after both multitap switches have been drawn, so turning one on brings up the extra pad
	// blocks in this same draw. Index 0 is the first console port and index 1 the second, matching
	// the port numbers DrawPadBlock looks up.
	const std::array<bool, 2> multitap = {
		ReadControllerBool(si, "Pad", "MultitapPort1", false), ReadControllerBool(si, "Pad", "MultitapPort2", false)};

	for (const uint32_t pad : PAD_DRAW_ORDER)
		DrawPadBlock(si, pad, multitap);

	for (uint32_t port = 0; port < USB::NUM_PORTS; port++)
		DrawUSBPortRows(si, port);

	ImGuiFullscreen::EndMenuButtons();
}

void FullscreenUI::StartAutomaticBinding(uint32_t pad)
{
	// Whether a game's settings are edited is noted at the press and carried through every hop, so
	// the mapping goes to the kind of store that was open then, even if the window has moved on
	// since.
	const bool game = static_cast<bool>(State().settings.game_settings);
	Host::RunOnCPUThread([pad, game]() {
		std::vector<std::pair<std::string, std::string>> devices =
			InputManager::EnumerateDevices();
		// The closure is mutable because the device list is moved out of it again; a const capture
		// would be copied instead.
		MTGS::RunOnGSThread([pad, game, devices = std::move(devices)]() mutable {
			ChooseAutomaticBindingDevice(pad, game, std::move(devices));
		});
	});
}
