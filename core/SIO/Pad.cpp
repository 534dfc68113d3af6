// The emulated controllers: the table of controller types, the pads of the eight positions, their
// configuration from the settings, the macro buttons and the pads' part of a save state. What of the
// configuration needs the input manager (macro key reports, the default controller settings,
// copying a configuration) is in core/Input/PadInputConfig.cpp.

#include "core/SIO/Pad.h"

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/PadDualshock2.h"
#include "core/SIO/PadGuitar.h"
#include "core/SIO/PadJogcon.h"
#include "core/SIO/PadNegcon.h"
#include "core/SIO/PadNotConnected.h"
#include "core/SIO/PadPopn.h"
#include "core/StateWrapper.h"
#include "core/VMHooks.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace
{
	// A slot's pad is replaced on the CPU thread while the GS thread may read it: readers take a
	// reference under the lock and keep the old pad alive until they let it go.
	std::mutex s_pads_mutex;
	// An entry stays null until Slot or SetPad fills it, and Shutdown empties the entries again.
	// LoadConfig reads the entries directly and takes null as "create a pad here"; other code goes
	// through GetPad, which never returns null.
	std::array<std::shared_ptr<PadBase>, Pad::NUM_CONTROLLER_PORTS> s_pads;

	// Indexed by position, then by macro number from 0. The bind indices inside belong to the
	// controller type set for that position, so LoadConfig rebuilds the whole table whenever it
	// runs.
	std::array<std::array<Pad::MacroButton, Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER>, Pad::NUM_CONTROLLER_PORTS>
		s_macro_buttons;

	// The multitap switches of the last load, to notice a change.
	std::array<bool, 2> s_last_multitap{};

	// The gamepad glyph of the on-screen messages.
	constexpr char32_t ICON_GAMEPAD = 0xF11B;

	// Call it only with s_pads_mutex held: it may write the table, and the reference it returns
	// points into it. The index wraps, so 9 gives position 1.
	std::shared_ptr<PadBase>& Slot(uint32_t unified_slot)
	{
		std::shared_ptr<PadBase>& pad = s_pads[unified_slot % Pad::NUM_CONTROLLER_PORTS];
		if (!pad)
			pad = std::make_shared<PadNotConnected>(unified_slot % Pad::NUM_CONTROLLER_PORTS);
		return pad;
	}

	// The entries stand in the order of the ControllerType values, because GetControllerInfoByType
	// uses the enum value as the index. The table is built on the first call.
	const Pad::ControllerInfo* const* ControllerInfos()
	{
		static const Pad::ControllerInfo* const infos[] = {
			&PadNotConnected::GetControllerInfo(),
			&PadDualshock2::GetControllerInfo(),
			&PadGuitar::GetControllerInfo(),
			&PadJogcon::GetControllerInfo(),
			&PadNegcon::GetControllerInfo(),
			&PadPopn::GetControllerInfo(),
		};
		// Checks the number of entries only. Two entries in the wrong order would still compile
		// and give each type the other's bindings.
		static_assert(std::size(infos) == static_cast<size_t>(Pad::ControllerType::Count));
		return infos;
	}

	// The console port a position belongs to: 0, 2, 3 and 4 are on port 1, the others on port 2.
	uint32_t PortOfPosition(uint32_t pad)
	{
		// The result counts from 0 to index the multitap arrays: position 4 gives 0, position 5
		// gives 1.
		return (pad == 0 || (pad >= 2 && pad <= 4)) ? 0 : 1;
	}

	float ReadFloat(const SettingsInterface& si, const char* section, const char* key, float default_value)
	{
		// Left unset on purpose: it is read only after the getter has reported success.
		float value;
		return si.GetFloatValue(section, key, &value) ? value : default_value;
	}

	int32_t ReadInt(const SettingsInterface& si, const char* section, const char* key, int32_t default_value)
	{
		int32_t value;
		return si.GetIntValue(section, key, &value) ? value : default_value;
	}

	// Fills in the macros of one position from keys numbered from 1, so i = 0 reads "Macro1Binds".
	// A macro without a binds key is skipped and keeps the cleared entry that LoadConfig left.
	void LoadMacroButtons(const SettingsInterface& si, const char* section, uint32_t pad, const Pad::ControllerInfo& ci)
	{
		for (uint32_t i = 0; i < Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER; i++)
		{
			std::string binds_text;
			if (!si.GetStringValue(section, fmt::format("Macro{}Binds", i + 1).c_str(), &binds_text))
				continue;

			uint32_t frequency;
			if (!si.GetUIntValue(section, fmt::format("Macro{}Frequency", i + 1).c_str(), &frequency))
				frequency = 0;
			const float pressure = ReadFloat(si, section, fmt::format("Macro{}Pressure", i + 1).c_str(), 1.0f);
			bool toggle;
			if (!si.GetBoolValue(section, fmt::format("Macro{}Toggle", i + 1).c_str(), &toggle))
				toggle = false;

			// The names are taken as written: "Cross&Circle" names two inputs, "Cross & Circle" none.
			std::vector<uint32_t> buttons;
			std::string_view rest = binds_text;
			while (!rest.empty())
			{
				// Without a further '&', amp is npos: the piece is the whole remainder and rest
				// becomes empty, which ends the loop. "Cross&&Circle" gives "Cross", an empty
				// piece that is skipped, and "Circle".
				const size_t amp = rest.find('&');
				const std::string_view piece = rest.substr(0, amp);
				rest = (amp == std::string_view::npos) ? std::string_view() : rest.substr(amp + 1);
				if (piece.empty())
					continue;

				// The null test must come first, since comparing a string_view with a null name
				// would read through the null pointer.
				const auto it = std::find_if(ci.bindings.begin(), ci.bindings.end(),
					[piece](const InputBindingInfo& bi) { return bi.name && piece == bi.name; });
				if (it == ci.bindings.end())
				{
					// Only the unknown name is dropped; the macro keeps its other inputs. Both
					// numbers in the message count from 0, so "Macro1Binds" of "Pad1" shows as
					// button 0, pad 0.
					Console::ErrorFmt("Invalid bind '{}' in macro button {} for pad {}", piece, i, pad);
					continue;
				}
				buttons.push_back(it->bind_index);
			}
			if (buttons.empty())
				continue;

			Pad::MacroButton& mb = s_macro_buttons[pad][i];
			mb.buttons = std::move(buttons);
			mb.pressure = pressure;
			// Clamped before the narrowing cast: 70000 becomes 65535, where the cast alone would
			// wrap it to 4464.
			mb.toggle_frequency = static_cast<uint16_t>(std::min<uint32_t>(frequency, 65535));
			mb.toggle_mode = toggle;
		}
	}
} // namespace

// --- Controller types ----------------------------------------------------------------------------

const char* Pad::ControllerInfo::GetLocalizedName() const
{
	return Host::TranslateToCString("Pad", display_name);
}

// Sections count from 1: position 0 reads and writes "Pad1".
std::string Pad::GetConfigSection(uint32_t pad_index)
{
	return fmt::format("Pad{}", pad_index + 1);
}

Pad::ControllerType Pad::GetDefaultPadType(uint32_t pad)
{
	return (pad == 0) ? ControllerType::DualShock2 : ControllerType::NotConnected;
}

// Null for a value outside the enum. Callers pass in numbers taken from the settings or a save
// state, so they have to test the result.
const Pad::ControllerInfo* Pad::GetControllerInfoByType(ControllerType type)
{
	const size_t index = static_cast<size_t>(type);
	return (index < static_cast<size_t>(ControllerType::Count)) ? ControllerInfos()[index] : nullptr;
}

// The name must match exactly, case included; null if no type has it.
const Pad::ControllerInfo* Pad::GetControllerInfoByName(std::string_view name)
{
	for (size_t i = 0; i < static_cast<size_t>(ControllerType::Count); i++)
	{
		if (name == ControllerInfos()[i]->name)
			return ControllerInfos()[i];
	}
	return nullptr;
}

// Only a missing "Type" falls back to the position's default. A name that is present but unknown
// gives null, and MapController and ClearPortBindings then leave the settings alone.
const Pad::ControllerInfo* Pad::GetConfigControllerType(const SettingsInterface& si, const char* section, uint32_t pad)
{
	std::string name;
	if (!si.GetStringValue(section, "Type", &name))
		name = GetControllerInfoByType(GetDefaultPadType(pad))->name;
	return GetControllerInfoByName(name);
}

// Pairs of configuration name and translated name, in enum order, the not-connected type included.
std::vector<std::pair<const char*, const char*>> Pad::GetControllerTypeNames()
{
	std::vector<std::pair<const char*, const char*>> names;
	for (size_t i = 0; i < static_cast<size_t>(ControllerType::Count); i++)
		names.emplace_back(ControllerInfos()[i]->name, ControllerInfos()[i]->GetLocalizedName());
	return names;
}

// --- Pad objects ---------------------------------------------------------------------------------

std::shared_ptr<PadBase> Pad::CreateController(uint32_t unified_slot, ControllerType type, uint64_t eject_ticks)
{
	std::shared_ptr<PadBase> pad;
	switch (type)
	{
		case ControllerType::DualShock2:
			pad = std::make_shared<PadDualshock2>(unified_slot, eject_ticks);
			break;
		case ControllerType::Guitar:
			pad = std::make_shared<PadGuitar>(unified_slot, eject_ticks);
			break;
		case ControllerType::Jogcon:
			pad = std::make_shared<PadJogcon>(unified_slot, eject_ticks);
			break;
		case ControllerType::Negcon:
			pad = std::make_shared<PadNegcon>(unified_slot, eject_ticks);
			break;
		case ControllerType::Popn:
			pad = std::make_shared<PadPopn>(unified_slot, eject_ticks);
			break;
		// Also catches values outside the enum, which DoState can pass on from a save state, so
		// the slot still gets a pad.
		default:
			pad = std::make_shared<PadNotConnected>(unified_slot, eject_ticks);
			break;
	}
	// The pad is installed before it is returned: what the caller then sets on it, as LoadConfig
	// does, is set on a pad that other threads can already reach.
	SetPad(unified_slot, pad);
	return pad;
}

// The returned copy is made while the lock is still held, so it stays usable even if SetPad
// replaces the pad right afterwards.
std::shared_ptr<PadBase> Pad::GetPad(uint32_t unified_slot)
{
	std::unique_lock lock(s_pads_mutex);
	return Slot(unified_slot);
}

std::shared_ptr<PadBase> Pad::GetPadByPortAndSlot(uint32_t port, uint32_t slot)
{
	return GetPad(sioConvertPortAndSlotToPad(port, slot));
}

void Pad::SetPad(uint32_t unified_slot, std::shared_ptr<PadBase> pad)
{
	if (!pad)
		pad = std::make_shared<PadNotConnected>(unified_slot % NUM_CONTROLLER_PORTS);
	// Declared outside the locked block so that the old pad is destroyed after the mutex is
	// released. Destroyed under the lock, it would hold up readers, and a destructor that came
	// back to GetPad would deadlock.
	std::shared_ptr<PadBase> old;
	{
		std::unique_lock lock(s_pads_mutex);
		old = std::exchange(s_pads[unified_slot % NUM_CONTROLLER_PORTS], std::move(pad));
	}
	// The old pad goes when its last reader lets it go (here, when none holds it).
}

bool Pad::IsControllerConnected(uint32_t unified_slot)
{
	// The range test is needed because GetPad wraps its index: position 8 would otherwise answer
	// for position 0.
	return unified_slot < NUM_CONTROLLER_PORTS && GetPad(unified_slot)->GetType() != ControllerType::NotConnected;
}

void Pad::SetControllerInput(uint32_t unified_slot, uint32_t bind_index, float value)
{
	if (unified_slot >= NUM_CONTROLLER_PORTS)
		return;
	GetPad(unified_slot)->Set(bind_index, value);
}

void Pad::Shutdown()
{
	// The pads are moved out under the lock and let go after it, as in SetPad. A later GetPad puts
	// a not-connected pad in the empty entry, and a later LoadConfig creates the configured one.
	std::array<std::shared_ptr<PadBase>, NUM_CONTROLLER_PORTS> old;
	{
		std::unique_lock lock(s_pads_mutex);
		old = std::exchange(s_pads, {});
	}
}

// --- Configuration -------------------------------------------------------------------------------

void Pad::LoadConfig(const SettingsInterface& si)
{
	// LoadMacroButtons writes only macros that name a valid input, so without this a macro removed
	// from the settings would live on. Trigger state and counters of running macros are dropped
	// too.
	s_macro_buttons = {};

	const std::array<bool, 2> multitap = {EmuConfig.Pad.MultitapPort1, EmuConfig.Pad.MultitapPort2};
	const uint64_t eject_ticks = (VMHooks::GetState() != VMState::Shutdown) ? DEFAULT_EJECT_TICKS : 0;

	for (uint32_t i = 0; i < NUM_CONTROLLER_PORTS; i++)
	{
		const std::string section = GetConfigSection(i);
		// The setting is cast unchecked, so an out-of-range number yields null here and is treated
		// as not connected.
		const ControllerInfo* ci = GetControllerInfoByType(static_cast<ControllerType>(EmuConfig.Pad.Ports[i]));
		if (!ci)
			ci = GetControllerInfoByType(ControllerType::NotConnected);

		// Positions 2 to 7 exist only with the multitap of their port.
		const uint32_t port = PortOfPosition(i);
		// ci remains the configured type even where the missing multitap forces the pad to not
		// connected. The vibration settings and macro names below therefore follow the settings,
		// not the pad plugged in.
		const ControllerType type = (i < 2 || multitap[port]) ? ci->type : ControllerType::NotConnected;
		std::shared_ptr<PadBase> pad;
		{
			std::unique_lock lock(s_pads_mutex);
			pad = s_pads[i];
		}
		// A pad of the right type is kept, and only its settings are applied again. A multitap
		// change renews every position of that port, whatever its type: switching the one on port
		// 1 recreates positions 0, 2, 3 and 4.
		if (!pad || pad->GetType() != type || multitap[port] != s_last_multitap[port])
			pad = CreateController(i, type, eject_ticks);

		const float deadzone = ReadFloat(si, section.c_str(), "Deadzone", 0.0f);
		const float axis_scale = ReadFloat(si, section.c_str(), "AxisScale", 1.33f);
		pad->SetAxisScale(deadzone, axis_scale);
		pad->SetButtonDeadzone(ReadFloat(si, section.c_str(), "ButtonDeadzone", 0.0f));

		if (ci->vibration_caps != VibrationCapabilities::NoVibration)
		{
			pad->SetVibrationScale(0, ReadFloat(si, section.c_str(), "LargeMotorScale", 1.0f));
			pad->SetVibrationScale(1, ReadFloat(si, section.c_str(), "SmallMotorScale", 1.0f));
		}

		pad->SetPressureModifier(ReadFloat(si, section.c_str(), "PressureModifier", 1.0f));

		const int32_t invert_l = ReadInt(si, section.c_str(), "InvertL", 0);
		const int32_t invert_r = ReadInt(si, section.c_str(), "InvertR", 0);
		// Each setting is a two-bit mask, one bit per argument: 2 passes false and true, 3 passes
		// true for both.
		pad->SetAnalogInvertL((invert_l & 1) != 0, (invert_l & 2) != 0);
		pad->SetAnalogInvertR((invert_r & 1) != 0, (invert_r & 2) != 0);

		LoadMacroButtons(si, section.c_str(), i, *ci);
	}

	// Stored only after the loop, since every position compares against the old switches. Updated
	// earlier, the later positions of a port would miss the change.
	s_last_multitap = multitap;
}

void Pad::SetDefaultHotkeyConfig(SettingsInterface& si)
{
	static constexpr std::pair<const char*, const char*> hotkeys[] = {
		{"ToggleFullscreen", "Keyboard/Alt & Keyboard/Return"},
		{"CycleAspectRatio", "Keyboard/F6"},
		{"CycleInterlaceMode", "Keyboard/F5"},
		{"ToggleMipmapMode", "Keyboard/Insert"},
		{"GSDumpMultiFrame", "Keyboard/Control & Keyboard/Shift & Keyboard/F8"},
		{"Screenshot", "Keyboard/F8"},
		{"GSDumpSingleFrame", "Keyboard/Shift & Keyboard/F8"},
		{"ToggleSoftwareRendering", "Keyboard/F9"},
		{"ZoomIn", "Keyboard/Control & Keyboard/Plus"},
		{"ZoomOut", "Keyboard/Control & Keyboard/Minus"},
		{"InputRecToggleMode", "Keyboard/Shift & Keyboard/R"},
		{"LoadStateFromSlot", "Keyboard/F3"},
		{"SaveStateToSlot", "Keyboard/F1"},
		{"NextSaveStateSlot", "Keyboard/F2"},
		{"PreviousSaveStateSlot", "Keyboard/Shift & Keyboard/F2"},
		{"OpenPauseMenu", "Keyboard/Escape"},
		{"ToggleFrameLimit", "Keyboard/F4"},
		{"TogglePause", "Keyboard/Space"},
		{"ToggleSlowMotion", "Keyboard/Shift & Keyboard/Backtab"},
		{"ToggleTurbo", "Keyboard/Tab"},
		{"HoldTurbo", "Keyboard/Period"},
	};
	// Overwrites the listed hotkeys and leaves other keys of the section as they are.
	for (const auto& [name, binding] : hotkeys)
		si.SetStringValue("Hotkeys", name, binding);
}

// Rewrites a controller's bindings from a device's generic mapping. True if at least one binding
// was written; false can still mean that old bindings were deleted.
bool Pad::MapController(SettingsInterface& si, uint32_t controller,
	const std::vector<std::pair<GenericInputBinding, std::string>>& mapping)
{
	const std::string section = GetConfigSection(controller);
	const ControllerInfo* const info = GetConfigControllerType(si, section.c_str(), controller);
	if (!info)
		return false;

	// The first entry for a generic input wins. The pointer refers into mapping, so it must not
	// outlive this call.
	const auto find = [&mapping](GenericInputBinding generic) -> const std::string* {
		for (const auto& [g, text] : mapping)
		{
			if (g == generic)
				return &text;
		}
		return nullptr;
	};
	uint32_t written = 0;
	const auto write = [&](const char* key, const std::string* text) {
		// An input the device does not offer loses its key, so that no binding of an earlier
		// device stays behind.
		if (!text)
		{
			si.DeleteValue(section.c_str(), key);
			return;
		}
		Console::WriteLn("(MapController) Map %s/%s to '%s'", section.c_str(), key, text->c_str());
		si.SetStringValue(section.c_str(), key, text->c_str());
		written++;
	};

	for (const InputBindingInfo& bi : info->bindings)
	{
		// Motors are mapped below, by the type's motors.
		if (!bi.name || bi.generic_mapping == GenericInputBinding::Unknown || bi.bind_type == InputBindingInfo::Type::Motor)
			continue;
		write(bi.name, find(bi.generic_mapping));
	}

	if (info->vibration_caps == VibrationCapabilities::LargeSmallMotors)
	{
		write("SmallMotor", find(GenericInputBinding::SmallMotor));
		write("LargeMotor", find(GenericInputBinding::LargeMotor));
	}
	else if (info->vibration_caps == VibrationCapabilities::SingleMotor)
	{
		// A single motor takes the large motor's binding, or the small one's if there is no large
		// one. With neither, the "Motor" key is deleted.
		const std::string* text = find(GenericInputBinding::LargeMotor);
		write("Motor", text ? text : find(GenericInputBinding::SmallMotor));
	}

	return written != 0;
}

// Deletes only the keys named in the current type's binding list. The section's other keys, such
// as "Type" or the macro settings, stay unless that list names them.
void Pad::ClearPortBindings(SettingsInterface& si, uint32_t port)
{
	const std::string section = GetConfigSection(port);
	const ControllerInfo* const info = GetConfigControllerType(si, section.c_str(), port);
	if (!info)
		return;
	for (const InputBindingInfo& bi : info->bindings)
	{
		if (bi.name)
			si.DeleteValue(section.c_str(), bi.name);
	}
}

std::vector<std::string> Pad::GetInputProfileNames()
{
	std::vector<FindFileEntry> files;
	FileSystem::FindFiles(EmuFolders::InputProfiles, "*.ini",
		FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &files);

	std::vector<std::string> names;
	names.reserve(files.size());
	for (const FindFileEntry& file : files)
		names.emplace_back(Path::GetFileTitle(file.file_name));
	// Sorted here so that the result does not depend on the order in which the files were found.
	// The comparison is by byte value, so "B" comes before "a".
	std::sort(names.begin(), names.end());
	return names;
}

// --- Macro buttons -------------------------------------------------------------------------------

Pad::MacroButton& Pad::GetMacroButton(uint32_t pad, uint32_t index)
{
	// Both indices wrap, so the reference always points into the table; the next LoadConfig resets
	// the macro behind it.
	return s_macro_buttons[pad % NUM_CONTROLLER_PORTS][index % NUM_MACRO_BUTTONS_PER_CONTROLLER];
}

void Pad::ApplyMacroOutput(uint32_t pad, const MacroButton& mb)
{
	// One reference serves the whole loop, so all the macro's buttons reach the same pad even if
	// the slot's pad is replaced meanwhile.
	const std::shared_ptr<PadBase> p = GetPad(pad);
	for (const uint32_t button : mb.buttons)
		p->Set(button, mb.output_state ? mb.pressure : 0.0f);
}

// Flips the output of each held macro that has a frequency, once every toggle_frequency calls.
// With 3 and a counter of 0, the first call flips and sets 3, the next two count down to 1, and
// the fourth flips again: a full press and release takes six calls.
void Pad::UpdateMacroButtons()
{
	for (uint32_t pad = 0; pad < NUM_CONTROLLER_PORTS; pad++)
	{
		for (MacroButton& mb : s_macro_buttons[pad])
		{
			// With frequency 0 a macro does not alternate, so its output is not touched here.
			if (!mb.trigger_state || mb.toggle_frequency == 0)
				continue;

			if (mb.toggle_counter > 1)
			{
				mb.toggle_counter--;
				continue;
			}
			mb.toggle_counter = mb.toggle_frequency;
			mb.output_state = !mb.output_state;
			ApplyMacroOutput(pad, mb);
		}
	}
}

// --- State ---------------------------------------------------------------------------------------

bool Pad::DoState(StateWrapper& sw)
{
	if (!sw.DoMarker("PAD"))
	{
		if (sw.IsReading())
			Console::Error("PAD state is invalid! Leaving the current state in place.");
		return false;
	}

	for (uint32_t i = 0; i < NUM_CONTROLLER_PORTS; i++)
	{
		// Holds the plugged-in pad through the whole pass, so its type and name can still be read
		// below.
		const std::shared_ptr<PadBase> pad = GetPad(i);
		uint8_t type = static_cast<uint8_t>(pad->GetType());
		// When reading, this replaces the plugged-in type with the saved one, which the test below
		// compares with the pad.
		sw.Do(&type);
		if (sw.HasError())
			return false;

		if (sw.IsWriting() || type == static_cast<uint8_t>(pad->GetType()))
		{
			if (!pad->Freeze(sw))
				return false;
			continue;
		}

		// The state has another controller here: its block is read into a passing pad of the saved
		// type, so that the stream stays in step, and the configured controller is plugged in again.
		const ControllerType saved_type = static_cast<ControllerType>(type);
		// Null when the saved number is no known type; the message then says "UNKNOWN".
		const ControllerInfo* const saved_info = GetControllerInfoByType(saved_type);
		const auto [port, slot] = sioConvertPadToPortAndSlot(i);
		VMHooks::AddKeyedOSDMessage(fmt::format("UnfreezePad{}Changed", i),
			fmt::format(fmt::runtime(Host::TranslateToString("Pad",
							"Controller port {0}, slot {1} has a {2} connected, but the save state has a "
							"{3}.\nEjecting {2} and replacing it with {3}.")),
				port, slot, pad->GetInfo().GetLocalizedName(),
				saved_info ? saved_info->GetLocalizedName() : Host::TranslateToCString("Pad", "UNKNOWN")),
			2.0f, ICON_GAMEPAD);

		const ControllerType current_type = pad->GetType();
		const bool frozen = CreateController(i, saved_type, 0)->Freeze(sw);
		// Comes before the check of frozen, so that the configured type is back in the slot even
		// when the block could not be read. The passing pad got 0 eject ticks; this one gets the
		// default count.
		CreateController(i, current_type, DEFAULT_EJECT_TICKS);
		if (!frozen)
			return false;
	}

	return !sw.HasError();
}
