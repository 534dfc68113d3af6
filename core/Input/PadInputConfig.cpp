// The parts of the pad configuration that use the input manager (the pads lie below it): macro key
// reports, which count the parts of the macro's bindings; the default controller settings, which
// map the keyboard's generic inputs; copying a configuration, which copies the hotkeys' bindings.

#include "core/SIO/Pad.h"

#include "core/Host.h"
#include "core/Input/InputManager.h"

#include "common/SettingsInterface.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace
{
	// Copies one value through a getter and setter pair of the settings; a key that `src` lacks is
	// deleted from `dest`.
	template <typename T, bool (SettingsInterface::*Get)(const char*, const char*, T*) const,
		void (SettingsInterface::*Set)(const char*, const char*, T)>
	void CopyValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		// Left uninitialised on purpose: it is read only after the getter has returned true.
		T value;
		if ((src.*Get)(section, key, &value))
			(dest->*Set)(section, key, value);
		else
			dest->DeleteValue(section, key);
	}

	constexpr auto CopyBool = &CopyValue<bool, &SettingsInterface::GetBoolValue, &SettingsInterface::SetBoolValue>;
	constexpr auto CopyFloat = &CopyValue<float, &SettingsInterface::GetFloatValue, &SettingsInterface::SetFloatValue>;
	constexpr auto CopyUInt = &CopyValue<uint32_t, &SettingsInterface::GetUIntValue, &SettingsInterface::SetUIntValue>;

	// Not an instance of CopyValue, because the getter fills a std::string while the setter takes
	// a C string.
	void CopyString(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		std::string value;
		if (src.GetStringValue(section, key, &value))
			dest->SetStringValue(section, key, value.c_str());
		else
			dest->DeleteValue(section, key);
	}

	void CopyStringList(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		const std::vector<std::string> list = src.GetStringList(section, key);
		// GetStringList gives no separate sign for a missing key, so a missing and an empty list
		// are treated alike and both clear the destination.
		if (list.empty())
			dest->DeleteValue(section, key);
		else
			dest->SetStringList(section, key, list);
	}

	// Every setting of a controller type by its kind.
	void CopyTypeSettings(SettingsInterface* dest, const SettingsInterface& src, const char* section,
		const Pad::ControllerInfo& info)
	{
		for (const SettingInfo& setting : info.settings)
		{
			switch (setting.kind)
			{
				case SettingInfo::Type::Boolean:
					CopyBool(dest, src, section, setting.key);
					break;
				case SettingInfo::Type::Integer:
				// A list setting is copied through the same integer calls as a plain integer.
				case SettingInfo::Type::IntegerList:
				{
					int32_t value;
					if (src.GetIntValue(section, setting.key, &value))
						dest->SetIntValue(section, setting.key, value);
					else
						dest->DeleteValue(section, setting.key);
					break;
				}
				case SettingInfo::Type::Float:
					CopyFloat(dest, src, section, setting.key);
					break;
				default:
					CopyString(dest, src, section, setting.key);
					break;
			}
		}
	}
} // namespace

// Collects the state of each key in key_states and works out from it whether the macro is on.
// ApplyMacroOutput is reached only when that result changes, so a repeated report of the same
// state has no further effect.
void Pad::UpdateMacroKeyState(InputBindingKey key, uint32_t unified_slot, uint32_t index, bool pressed)
{
	if (key.bits == 0 || unified_slot >= NUM_CONTROLLER_PORTS || index >= NUM_MACRO_BUTTONS_PER_CONTROLLER)
		return;
	MacroButton& mb = GetMacroButton(unified_slot, index);
	if (mb.buttons.empty())
		return;

	// The macro acts once every key of its bindings has reported: a chord's keys must all be held.
	size_t num_keys = 0;
	// The index counts from 0 but the settings keys from 1, so index 0 reads "Macro1".
	const std::vector<std::string> bindings =
		Host::GetStringListSetting(GetConfigSection(unified_slot).c_str(), fmt::format("Macro{}", index + 1).c_str());
	for (const std::string& binding : bindings)
		num_keys += InputManager::SplitBindingIntoParts(binding).size();

	// Stored before the count is compared, so that this key is included. A release stores false
	// and does not remove the entry. For the chord "Keyboard/A & Keyboard/B", pressing A leaves
	// one entry of two and returns; pressing B makes it two and goes on.
	mb.key_states[key.bits] = pressed;
	if (num_keys != mb.key_states.size())
		return;
	// Only a press needs all the keys held. A release skips this test, so letting go of one key of
	// a chord is enough to end a macro that is not in toggle mode.
	if (num_keys > 1 && pressed &&
		!std::all_of(mb.key_states.begin(), mb.key_states.end(), [](const auto& state) { return state.second; }))
	{
		return;
	}

	// In toggle mode a press flips the state and a release keeps it. From off, the press gives
	// false != true, so on; the release gives true != false, still on. The next press gives true
	// != true, so off, and its release leaves it off.
	const bool trigger = mb.toggle_mode ? (mb.trigger_state != pressed) : pressed;
	if (trigger == mb.trigger_state)
		return;
	// Reloaded on each change of the trigger, off as well as on.
	mb.toggle_counter = mb.toggle_frequency;
	mb.trigger_state = trigger;
	// output_state is held apart from trigger_state and may already have the new value, in which
	// case there is nothing to apply.
	if (mb.output_state != trigger)
	{
		mb.output_state = trigger;
		ApplyMacroOutput(unified_slot, mb);
	}
}

// Sections are cleared before they are written, so a key not set again here is gone afterwards.
// This function itself writes no hotkey bindings back.
void Pad::SetDefaultControllerConfig(SettingsInterface& si)
{
	si.ClearSection("InputSources");
	si.ClearSection("Hotkeys");
	si.ClearSection("Pad");

	for (uint32_t i = 0; i < static_cast<uint32_t>(InputSourceType::Count); i++)
	{
		const InputSourceType type = static_cast<InputSourceType>(i);
		si.SetBoolValue("InputSources", InputManager::InputSourceToString(type), InputManager::GetInputSourceDefaultEnabled(type));
	}
	si.SetBoolValue("InputSources", "SDLControllerEnhancedMode", true);
	si.SetBoolValue("InputSources", "SDLPS5PlayerLED", true);
	si.SetBoolValue("Pad", "MultitapPort1", false);
	si.SetBoolValue("Pad", "MultitapPort2", false);
	si.SetFloatValue("Pad", "PointerXScale", 8.0f);
	si.SetFloatValue("Pad", "PointerYScale", 8.0f);
	// The sources' own settings (the SDL source's player LED colours) go back to their defaults.
	InputManager::SetDefaultSourceSettings(si);

	for (uint32_t i = 0; i < NUM_CONTROLLER_PORTS; i++)
	{
		const std::string section = GetConfigSection(i);
		// The default type must have a ControllerInfo, since the pointer is used without a test.
		const ControllerInfo* const info = GetControllerInfoByType(GetDefaultPadType(i));
		// Drops the port's old bindings and macros together with its settings, so that no key of a
		// previous controller type lingers.
		si.ClearSection(section.c_str());
		si.SetStringValue(section.c_str(), "Type", info->name);
		for (const SettingInfo& setting : info->settings)
		{
			switch (setting.kind)
			{
				case SettingInfo::Type::Boolean:
					si.SetBoolValue(section.c_str(), setting.key, setting.GetBoolDefault());
					break;
				case SettingInfo::Type::Integer:
				case SettingInfo::Type::IntegerList:
					si.SetIntValue(section.c_str(), setting.key, setting.GetIntDefault());
					break;
				case SettingInfo::Type::Float:
					si.SetFloatValue(section.c_str(), setting.key, setting.GetFloatDefault());
					break;
				default:
					si.SetStringValue(section.c_str(), setting.key, setting.GetStringDefault());
					break;
			}
		}
	}

	// Has to come after the loop, which would otherwise clear the new bindings with the section.
	// Only the first port gets the keyboard.
	MapController(si, 0, InputManager::GetGenericBindingMapping("Keyboard"));
}

// The three switches work independently. For the keys it visits, the destination ends up like the
// source, including deletion of what the source lacks; other keys of the destination are left
// alone.
void Pad::CopyConfiguration(SettingsInterface* dest_si, const SettingsInterface& src_si, bool copy_pad_config,
	bool copy_pad_bindings, bool copy_hotkey_bindings)
{
	if (copy_pad_config)
	{
		CopyBool(dest_si, src_si, "Pad", "MultitapPort1");
		CopyBool(dest_si, src_si, "Pad", "MultitapPort2");
		CopyFloat(dest_si, src_si, "Pad", "PointerXScale");
		CopyFloat(dest_si, src_si, "Pad", "PointerYScale");
		for (uint32_t i = 0; i < static_cast<uint32_t>(InputSourceType::Count); i++)
			CopyBool(dest_si, src_si, "InputSources", InputManager::InputSourceToString(static_cast<InputSourceType>(i)));
		CopyBool(dest_si, src_si, "InputSources", "SDLControllerEnhancedMode");
		CopyBool(dest_si, src_si, "InputSources", "SDLPS5PlayerLED");
	}

	for (uint32_t i = 0; i < NUM_CONTROLLER_PORTS; i++)
	{
		const std::string section = GetConfigSection(i);
		// Copied before the type is looked up, so the destination receives the text even when the
		// lookup finds no controller and the rest of the port is skipped.
		if (copy_pad_config)
			CopyString(dest_si, src_si, section.c_str(), "Type");
		// The type comes from the source settings. When only bindings are copied, the destination
		// keeps its own "Type" but receives the binding names of the source's type.
		const ControllerInfo* const info = GetConfigControllerType(src_si, section.c_str(), i);
		if (!info)
			continue;

		if (copy_pad_bindings)
		{
			for (const InputBindingInfo& bi : info->bindings)
			{
				// A null name marks an empty slot of the table and has no settings key.
				if (bi.name)
					CopyStringList(dest_si, src_si, section.c_str(), bi.name);
			}
			// Runs from 1 to the count inclusive to match the key names, which are the macro index
			// plus one.
			for (uint32_t m = 1; m <= NUM_MACRO_BUTTONS_PER_CONTROLLER; m++)
			{
				CopyStringList(dest_si, src_si, section.c_str(), fmt::format("Macro{}", m).c_str());
				CopyFloat(dest_si, src_si, section.c_str(), fmt::format("Macro{}Pressure", m).c_str());
				CopyFloat(dest_si, src_si, section.c_str(), fmt::format("Macro{}Deadzone", m).c_str());
				CopyString(dest_si, src_si, section.c_str(), fmt::format("Macro{}Binds", m).c_str());
				CopyUInt(dest_si, src_si, section.c_str(), fmt::format("Macro{}Frequency", m).c_str());
				CopyBool(dest_si, src_si, section.c_str(), fmt::format("Macro{}Toggle", m).c_str());
			}
		}

		if (copy_pad_config)
		{
			CopyFloat(dest_si, src_si, section.c_str(), "AxisScale");
			// For a type without vibration the destination's motor scales are neither copied nor
			// deleted.
			if (info->vibration_caps != VibrationCapabilities::NoVibration)
			{
				CopyFloat(dest_si, src_si, section.c_str(), "LargeMotorScale");
				CopyFloat(dest_si, src_si, section.c_str(), "SmallMotorScale");
			}
			CopyTypeSettings(dest_si, src_si, section.c_str(), *info);
		}
	}

	if (copy_hotkey_bindings)
	{
		// Goes by the installed hotkey tables, not by the keys in the section. Before
		// SetHotkeyTables has installed them nothing is copied, and a destination entry that no
		// table names stays.
		for (const HotkeyInfo* hotkey : InputManager::GetHotkeyList())
			CopyStringList(dest_si, src_si, "Hotkeys", hotkey->name);
	}
}
