// The USB port rows of the controller page: the device type plugged into each port, its subtype, its
// bindings and its settings, all in the port's section "USB1" or "USB2". The registry says what each
// device type has; the keys of a device are named by the USB code. A type change leaves the old
// device's keys where they are, under that device's own prefix.

#include "core/FullscreenUI/FullscreenUISettingsController.h"

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"
#include "core/Host.h"
#include "core/SettingInfo.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/USB.h"

#include <fmt/format.h>

namespace
{
	using namespace FullscreenUI;

	// Opens the list of device types with the port's current one marked. The setting is written
	// from the callback, which outlives this function's locals, so it captures by value: the port,
	// the scope flag and its own strings of the type names, in the same order as the options.
	void OpenUSBDeviceTypeDialog(uint32_t port, const std::string& current, bool game)
	{
		const std::vector<std::pair<const char*, const char*>> types = USB::GetDeviceTypes();
		ImGuiFullscreen::ChoiceDialogOptions options;
		options.reserve(types.size());
		std::vector<std::string> names;
		names.reserve(types.size());
		for (const auto& [name, display_name] : types)
		{
			options.emplace_back(display_name, current == name);
			names.emplace_back(name);
		}

		Widgets().OpenChoiceDialog(fmt::format(fmt::runtime(Tr("Port {} Device")), port + 1), false,
			std::move(options), [port, game, names = std::move(names)](int32_t index, const std::string&, bool) {
				// An index outside the list, negative ones included, changes no setting and makes
				// no close call. With 4 types, 0 to 3 pass.
				if (index < 0 || static_cast<size_t>(index) >= names.size())
					return;
				{
					auto lock = Host::GetSettingsLock();
					// The store is looked up again here instead of captured as a pointer, since
					// the game's store can be replaced or dropped while the dialog is open.
					SettingsInterface* const si = GetEditingSettingsInterface(game);
					USB::SetConfigDevice(*si, port, names[index]);
					SetSettingsChanged(si);
				}
				Widgets().CloseChoiceDialog();
			});
	}

	// Works like the device type dialog, but the option's index is itself the value stored, so a
	// count is enough for the range check. The type is captured too: the subtype goes to the
	// device the dialog was opened for, even if the port holds another by then.
	void OpenUSBSubtypeDialog(uint32_t port, const std::string& type, uint32_t current, bool game)
	{
		const std::span<const char*> subtypes = USB::GetDeviceSubtypes(type);
		ImGuiFullscreen::ChoiceDialogOptions options;
		options.reserve(subtypes.size());
		for (size_t i = 0; i < subtypes.size(); i++)
			options.emplace_back(subtypes[i], i == current);

		Widgets().OpenChoiceDialog(fmt::format(fmt::runtime(Tr("Port {} Subtype")), port + 1), false,
			std::move(options), [port, game, type, count = subtypes.size()](int32_t index, const std::string&, bool) {
				if (index < 0 || static_cast<size_t>(index) >= count)
					return;
				{
					auto lock = Host::GetSettingsLock();
					SettingsInterface* const si = GetEditingSettingsInterface(game);
					USB::SetConfigSubType(*si, port, type, static_cast<uint32_t>(index));
					SetSettingsChanged(si);
				}
				Widgets().CloseChoiceDialog();
			});
	}
} // namespace

// Reads the device and subtype from the store on each call, so a choice made in a dialog shows the
// next time the rows are drawn. si must not be null. Ports count from zero in the code and from
// one on screen: port 0 is titled USB Port 1.
void FullscreenUI::DrawUSBPortRows(SettingsInterface* si, uint32_t port)
{
	constexpr float height = ImGuiFullscreen::LAYOUT_MENU_BUTTON_HEIGHT;
	const FontPair& font = ImGuiFullscreen::TitleFont;
	const FontPair& summary_font = ImGuiFullscreen::BodyFont;
	const bool game = IsEditingGameSettings(si);

	// The ports draw rows with the same labels, and the port number on the ID stack keeps their
	// ImGui IDs apart.
	ImGui::PushID(static_cast<int>(port));
	Widgets().MenuHeading(
		fmt::format(fmt::runtime(fmt::format("\uF1E6 {}", Tr("USB Port {}"))), port + 1).c_str(), true);

	const std::string type = USB::GetConfigDevice(*si, port);
	if (Widgets().MenuButton(fmt::format("\u235A {}", Tr("Device Type")).c_str(), USB::GetDeviceName(type), true,
			height, font, summary_font))
	{
		OpenUSBDeviceTypeDialog(port, type, game);
	}

	if (type.empty() || type == "None")
	{
		// This early way out needs its own pop, or the port's ID would stay on the stack for the
		// rows drawn afterwards.
		ImGui::PopID();
		return;
	}

	// Read even for a device without subtypes, because the binding and setting lists below are
	// asked for with it.
	const uint32_t subtype = USB::GetConfigSubType(*si, port, type);
	if (!USB::GetDeviceSubtypes(type).empty())
	{
		if (Widgets().MenuButton(fmt::format("\uF013 {}", Tr("Device Subtype")).c_str(),
				USB::GetDeviceSubtypeName(type, subtype), true, height, font, summary_font))
		{
			OpenUSBSubtypeDialog(port, type, subtype, game);
		}
	}

	const std::string section = USB::GetConfigSection(port);
	const char* const device_name = USB::GetDeviceName(type);

	const std::span<const InputBindingInfo> bindings = USB::GetDeviceBindings(type, subtype);
	if (!bindings.empty())
	{
		Widgets().MenuHeading(
			fmt::format(fmt::runtime(fmt::format("\uF11C {}", Tr("{} Bindings"))), device_name).c_str(), true);
		if (Widgets().MenuButton(fmt::format("\uF1F8 {}", Tr("Clear Bindings")).c_str(),
				Tr("Clears all bindings for this USB controller."), true, height, font, summary_font))
		{
			USB::ClearPortBindings(*si, port);
			SetSettingsChanged(si);
		}
		for (const InputBindingInfo& bi : bindings)
		{
			// An entry without a name cannot form a settings key, so it gets no row.
			if (!bi.name)
				continue;
			// The key is a temporary string that lives until this call returns; the row may use
			// the pointer while it draws but must not keep it.
			DrawInputBindingButton(si, bi.bind_type, section.c_str(), USB::GetConfigSubKey(type, bi.name).c_str(),
				Host::TranslateToCString("USB", bi.display_name), bi.icon_name, true);
		}
	}

	const std::span<const SettingInfo> settings = USB::GetDeviceSettings(type, subtype);
	if (!settings.empty())
	{
		Widgets().MenuHeading(
			fmt::format(fmt::runtime(fmt::format("\uF1DE {}", Tr("{} Settings"))), device_name).c_str(), true);
		for (const SettingInfo& setting : settings)
		{
			DrawSettingInfoSetting(si, section.c_str(), USB::GetConfigSubKey(type, setting.key).c_str(), setting, "USB");
		}
	}

	ImGui::PopID();
}
