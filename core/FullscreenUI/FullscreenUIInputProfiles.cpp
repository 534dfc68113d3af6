// Input profiles and the controller reset of the controller page. A profile is an INI file
// "<name>.ini" of the input-profiles folder holding the pad and USB sections (and, when saved from a
// game's settings, the hotkeys) in the form of the settings; the pad and USB code copy them between
// stores, this file picks source and destination, asks the user and reports the outcome.
//
// A new profile's name becomes a file name: a name that is not a valid file name (a slash, "..")
// is refused, so that nothing is written outside the profiles folder, and an existing profile is
// replaced only once the user said yes.

#include "core/FullscreenUI/FullscreenUISettingsController.h"

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/StringUtil.h"
#include "core/Host.h"
#include "core/SIO/Pad.h"
#include "core/USB/USB.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

namespace
{
	using namespace FullscreenUI;

	constexpr float PROFILE_TOAST_SECONDS = 10.0f;

	void ProfileToast(bool success, const std::string& message)
	{
		Widgets().ShowToast(success ? "\uF058" : "\uF071", message, PROFILE_TOAST_SECONDS);
	}

	std::string FormatProfileText(const char* text, std::string_view arg)
	{
		return fmt::format(fmt::runtime(Tr(text)), arg);
	}

	void LoadInputProfile(bool game, const std::string& name)
	{
		// Read before the lock is taken: the file may be slow to reach.
		INISettingsInterface profile(VMManager::GetInputProfilePath(name));
		if (!profile.Load())
		{
			ProfileToast(false, FormatProfileText("Failed to load '{}'.", name));
			return;
		}

		auto lock = Host::GetSettingsLock();
		SettingsInterface* const si = GetEditingSettingsInterface(game);
		Pad::CopyConfiguration(si, profile, true, true, IsEditingGameSettings(si));
		USB::CopyConfiguration(si, profile, true, true);
		SetSettingsChanged(si);
		ProfileToast(true, FormatProfileText("Input profile '{}' loaded.", name));
	}

	// The name typed for a new profile: refused unless it is a plain file name, and an existing
	// profile of that name is replaced only when the user agrees.
	void SaveNewInputProfile(const std::string& name)
	{
		if (name.empty())
			return;
		if (!Path::IsValidFileName(name, false))
		{
			ProfileToast(false, FormatProfileText("'{}' is not a valid input profile name.", name));
			return;
		}
		if (!FileSystem::FileExists(VMManager::GetInputProfilePath(name)))
		{
			SaveInputProfile(name);
			return;
		}
		Widgets().OpenConfirmMessageDialog(fmt::format("\uF0C7 {}", Tr("Save Profile")),
			FormatProfileText("An input profile named '{}' already exists. Do you want to overwrite it?", name),
			[name](bool yes) {
				if (yes)
					SaveInputProfile(name);
			},
			false, "\uF00C Yes", "\uF00D No");
	}
} // namespace

void FullscreenUI::DoLoadInputProfile()
{
	const std::vector<std::string> names = Pad::GetInputProfileNames();
	if (names.empty())
	{
		ProfileToast(false, TrString("No input profiles available."));
		return;
	}

	ImGuiFullscreen::ChoiceDialogOptions options;
	options.reserve(names.size());
	for (const std::string& name : names)
		options.emplace_back(name, false);

	const bool game = static_cast<bool>(State().settings.game_settings);
	Widgets().OpenChoiceDialog(fmt::format("\uF07C {}", Tr("Load Profile")), false, std::move(options),
		[game](int32_t index, const std::string& title, bool) {
			if (index < 0)
				return;
			LoadInputProfile(game, title);
			Widgets().CloseChoiceDialog();
		});
}

void FullscreenUI::DoSaveInputProfile()
{
	ImGuiFullscreen::ChoiceDialogOptions options;
	options.emplace_back(Tr("Create New..."), false);
	for (std::string& name : Pad::GetInputProfileNames())
		options.emplace_back(std::move(name), false);

	Widgets().OpenChoiceDialog(fmt::format("\uF0C7 {}", Tr("Save Profile")), false, std::move(options),
		[](int32_t index, const std::string& title, bool) {
			if (index < 0)
				return;
			if (index > 0)
			{
				SaveInputProfile(title);
				Widgets().CloseChoiceDialog();
				return;
			}

			Widgets().CloseChoiceDialog();
			Widgets().OpenInputStringDialog(fmt::format("\uF0C7 {}", Tr("Save Profile")),
				TrString("Custom input profiles are used to override the Shared input profile for specific games.\n\n"
						 "To apply a custom input profile to a game, go to its Game Properties, then change the 'Input "
						 "Profile' on the Summary tab.\n\nEnter the name for the new input profile:"),
				std::string(), std::string(), [](std::string name) { SaveNewInputProfile(name); },
				fmt::format("\uF00C {}", Tr("Create")), ImGuiFullscreen::InputFilter::None);
		});
}

void FullscreenUI::SaveInputProfile(const std::string& name)
{
	// Not read first: the profile holds only what the copies write.
	INISettingsInterface profile(VMManager::GetInputProfilePath(name));
	auto lock = Host::GetSettingsLock();
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	Pad::CopyConfiguration(&profile, *si, true, true, IsEditingGameSettings(si));
	USB::CopyConfiguration(&profile, *si, true, true);
	Error error;
	if (profile.Save(&error))
		ProfileToast(true, FormatProfileText("Input profile '{}' saved.", name));
	else
		ProfileToast(false, FormatProfileText("Failed to save input profile '{}'.", name));
}

void FullscreenUI::ResetControllerSettings()
{
	const bool game = static_cast<bool>(State().settings.game_settings);
	Widgets().OpenConfirmMessageDialog(fmt::format("\U0001F525 {}", Tr("Reset Controller Settings")),
		TrString("Are you sure you want to restore the default controller configuration?\n\nAll shared bindings and "
				 "configuration will be lost, but your input profiles will remain.\n\nYou cannot undo this action."),
		[game](bool yes) {
			if (!yes)
				return;
			auto lock = Host::GetSettingsLock();
			SettingsInterface* const si = GetEditingSettingsInterface(game);
			Pad::SetDefaultControllerConfig(*si);
			Pad::SetDefaultHotkeyConfig(*si);
			USB::SetDefaultConfiguration(si);
			SetSettingsChanged(si);
			ProfileToast(true, TrString("Controller settings reset to default."));
		},
		true, "\uF00C Yes", "\uF00D No");
}
