// The BIOS settings page: the folder searched for BIOS images, the image to start with (or automatic
// selection) and the two fast-boot switches. The folder is listed and every file in it probed only
// when the selection row is pressed, never per frame.

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI.h"

#include <fmt/format.h>

namespace
{
	using namespace FullscreenUI;

	std::string BiosRowTitle(const char* icon, const char* title)
	{
		return fmt::format("{} {}", icon, Tr(title));
	}

	// Opens the choice of "Automatic" and every BIOS image of the folder, in listing order.
	void OpenBiosSelection(SettingsInterface* si, const std::string& stored)
	{
		ImGuiFullscreen::ChoiceDialogOptions options;
		std::vector<std::string> values;
		options.emplace_back(Tr("Automatic"), stored.empty());
		values.emplace_back();

		std::vector<FindFileEntry> files;
		FileSystem::FindFiles(EmuFolders::Bios, "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES, &files);
		for (const FindFileEntry& file : files)
		{
			uint32_t version = 0;
			uint32_t region = 0;
			std::string description;
			std::string zone;
			if (!ProbeBIOSImage(file.file_name, version, description, region, zone))
				continue;
			std::string name(Path::GetFileName(file.file_name));
			options.emplace_back(fmt::format("{} ({})", description, name), name == stored);
			values.push_back(std::move(name));
		}

		const bool game = IsEditingGameSettings(si);
		Widgets().OpenChoiceDialog(Tr("BIOS Selection"), false, std::move(options),
			[game, values = std::move(values)](int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<size_t>(index) >= values.size())
				{
					Widgets().CloseChoiceDialog();
					return;
				}
				auto lock = Host::GetSettingsLock();
				SettingsInterface* const target = GetEditingSettingsInterface(game);
				target->SetStringValue("Filenames", "BIOS", values[index].c_str());
				SetSettingsChanged(target);
				// The automatic confirm/cancel swap follows the region of the configured BIOS.
				FullscreenUI::ApplyLayoutSettings(target);
				Widgets().CloseChoiceDialog();
			});
	}

	// Fast boot as it applies: the game's own value when its file holds one, else the base layer's.
	bool IsFastBootInEffect(SettingsInterface* si)
	{
		bool value = true;
		if (IsEditingGameSettings(si) && si->GetBoolValue("DovOvad", "EnableFastBoot", &value))
			return value;
		value = true;
		Host::Internal::GetBaseSettingsLayer()->GetBoolValue("DovOvad", "EnableFastBoot", &value);
		return value;
	}
} // namespace

void FullscreenUI::DrawBIOSSettingsPage()
{
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("BIOS Configuration"), true);
	DrawFolderSetting(si, BiosRowTitle("\uF07C", "Change Search Directory").c_str(), "Folders", "Bios", EmuFolders::Bios);

	std::string stored;
	si->GetStringValue("Filenames", "BIOS", &stored);
	if (Widgets().MenuButtonWithValue(BiosRowTitle("\u235E", "BIOS Selection").c_str(),
			Tr("Changes the BIOS image used to start future sessions."), stored.empty() ? Tr("Automatic") : stored.c_str(),
			true, ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT, ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
	{
		OpenBiosSelection(si, stored);
	}

	Widgets().MenuHeading(Tr("Fast Boot Options"), true);
	DrawToggleSetting(si, BiosRowTitle("\uF050", "Fast Boot").c_str(),
		Tr("Skips the intro screen, and bypasses region checks."), "DovOvad", "EnableFastBoot", true);
	DrawToggleSetting(si, BiosRowTitle("\uF04E", "Fast Forward Boot").c_str(),
		Tr("Removes emulation speed throttle until the game starts to reduce startup time."), "DovOvad",
		"EnableFastBootFastForward", false, IsFastBootInEffect(si));

	ImGuiFullscreen::EndMenuButtons();
}
