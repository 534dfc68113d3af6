// Host input keys, their text form, and the binding map that turns host events into pad, USB and
// hotkey input.

#include "core/Input/InputManager.h"
#include "core/Input/InputManagerInternal.h"
#include "core/Input/InputSource.h"

#include "core/Config.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadVibration.h"
#include "core/USB/USB.h"
#include "core/USB/UsbVibration.h"

#include "common/Console.h"
#include "common/LayeredSettingsInterface.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

// Turns key events from the host and the external input sources into calls of pad, USB and hotkey
// handlers. ReloadSources makes and starts the sources; ReloadBindings then reads the settings
// texts into s_binding_map, in that order because only a started source parses its texts.
// DispatchInputEvent offers an event to the intercept hook and the UI before ProcessBindings runs
// the handlers. PollSources drives the sources, the gathered pointer motion and the motor refresh.
// Vibration runs the other way, from the emulated devices through SetPadVibrationIntensity to a
// source.
std::array<std::unique_ptr<InputSource>, static_cast<size_t>(InputSourceType::Count)> InputManager::Internal::s_input_sources;

namespace
{
	// One binding text after parsing. A chord is filed in s_binding_map once per key, and the
	// entries share this one object, so the held state in current_mask is common to them. Bit i of
	// the masks stands for keys[i]: two keys give a full_mask of 3, and the chord is complete when
	// current_mask equals it. The masks are 8 bits wide, so MAX_CHORD_PARTS cannot go above 8.
	struct InputBinding
	{
		std::array<InputBindingKey, InputManager::MAX_CHORD_PARTS> keys{};
		// Holds either an axis handler, which gets values, or a button handler, which gets presses
		// and releases. ProcessBindings tells them apart with std::get_if and leaves the masks
		// alone for the first kind.
		InputEventHandler handler;
		uint8_t num_keys = 0;
		uint8_t full_mask = 0;
		uint8_t current_mask = 0;
	};

	// The response of pointer axis X or Y as ProcessPointerMotion applies it: speed multiplies the
	// motion, dead_zone is the offset added to a moving value, and range is set to 1 - dead_zone
	// so that the two add up to at most 1.
	struct PointerAxisSettings
	{
		float speed = 0.0f;
		float dead_zone = 0.0f;
		float range = 1.0f;
	};

	using BindingMap = std::unordered_multimap<InputBindingKey, std::shared_ptr<InputBinding>, InputBindingKeyHash>;
	using GenericAxisMap =
		std::unordered_map<InputBindingKey, std::pair<GenericInputBinding, GenericInputBinding>, InputBindingKeyHash>;
	using GenericButtonMap = std::unordered_map<InputBindingKey, GenericInputBinding, InputBindingKeyHash>;

	// Indexed by InputSourceType, so the order has to follow the enumeration. ReloadSources also
	// uses these names as the keys of the on/off switches in the section "InputSources".
	constexpr std::array<const char*, static_cast<size_t>(InputSourceType::Count)> SOURCE_NAMES = {
		"Keyboard", "Mouse", "SDL", "DInput", "XInput"};
	// The order matters: where several sources accept the same text, the first one here wins.
	constexpr std::array<InputSourceType, 3> EXTERNAL_SOURCES = {
		InputSourceType::SDL, InputSourceType::DInput, InputSourceType::XInput};

	constexpr std::array<const char*, 3> POINTER_BUTTON_NAMES = {"LeftButton", "RightButton", "MiddleButton"};
	constexpr std::array<const char*, 3> POINTER_BUTTON_DISPLAY_NAMES = {"Left Button", "Right Button", "Middle Button"};
	constexpr std::array<const char*, 4> POINTER_AXIS_NAMES = {"X", "Y", "WheelX", "WheelY"};
	constexpr std::array<const char*, 4> POINTER_AXIS_DISPLAY_NAMES = {"X", "Y", "Wheel X", "Wheel Y"};
	// There are five icons but three button names: buttons 3 and 4 have an icon, yet their binding
	// texts are the numbered Button3 and Button4.
	constexpr std::array<const char*, 5> POINTER_BUTTON_ICONS = {"\u278A", "\u278B", "\u278C", "\u278D", "\u278E"};

	using InputManager::Internal::s_input_sources;

	// Held by ReloadBindings and Shutdown while they replace the maps. It is not recursive, so
	// RegisterBindings, which runs inside ReloadBindings, must not lock it again.
	std::mutex s_binding_map_mutex;
	BindingMap s_binding_map;
	std::vector<InputManager::VibrationEntry> s_vibration_entries;
	std::vector<InputManager::HostKeyCallback> s_host_key_callbacks;
	std::vector<InputManager::PointerMoveCallback> s_pointer_move_callbacks;
	// What a physical input means to the UI, taken from the pad bindings of the base settings
	// layer. DispatchInputEvent falls back on these maps when the source names no generic input.
	// In the axis map, first is the negative half and second the positive one.
	GenericButtonMap s_generic_button_map;
	GenericAxisMap s_generic_axis_map;

	std::array<PointerAxisSettings, 2> s_pointer_axis_settings;
	float s_pointer_inertia = 0.0f;
	// Motion that went beyond full deflection in the last poll, scaled by the inertia; it is added
	// to the next poll.
	std::array<float, 2> s_pointer_residual{};

	// Pointer 0: motion per axis in 16.16 fixed point (any thread adds), the last value sent, the
	// absolute position.
	std::array<std::atomic<int32_t>, InputManager::MAX_POINTER_AXES> s_pointer_delta{};
	// Lets ProcessPointerMotion send a value only when it differs from the one before, so a
	// resting pointer sends a single 0 and then nothing.
	std::array<float, InputManager::MAX_POINTER_AXES> s_pointer_last_value{};
	std::array<std::pair<float, float>, InputManager::MAX_POINTER_DEVICES> s_pointer_position{};

	// Guards s_hook and stays locked while the hook runs, so a hook ends itself through its result
	// and must not call SetHook or RemoveHook.
	std::mutex s_hook_mutex;
	InputInterceptHook::Callback s_hook;

	// Arrays that end at an entry with a null name. Only their addresses are kept, so the tables
	// must stay alive.
	std::array<const HotkeyInfo*, 3> s_hotkey_tables{};

	// A reload makes a source only where a factory is set (core/InputSources installs them).
	std::array<InputManager::Internal::SourceFactory, static_cast<size_t>(InputSourceType::Count)> s_source_factories{};
	std::array<InputManager::Internal::DefaultSettingsWriter, static_cast<size_t>(InputSourceType::Count)>
		s_default_settings_writers{};
	// A switched-on source without a form is reported once per run.
	std::array<bool, static_cast<size_t>(InputSourceType::Count)> s_unavailable_reported{};
	std::atomic<InputLayout> s_layout_override{InputLayout::Unknown};

	// Empties the binding map and everything built with it; the caller holds s_binding_map_mutex.
	void ClearBindingMapsLocked()
	{
		// The six containers are built by one reload and go together; keeping one of them would
		// mix two configurations.
		s_binding_map.clear();
		s_vibration_entries.clear();
		s_host_key_callbacks.clear();
		s_pointer_move_callbacks.clear();
		s_generic_button_map.clear();
		s_generic_axis_map.clear();
	}

	// A motor is sent its intensity again after this long, so that a device that stops by itself
	// keeps running.
	constexpr double MOTOR_REFRESH_SECONDS = 0.5;

	// The keyboard's generic mapping, in the order the defaults write it.
	const std::array<std::pair<GenericInputBinding, const char*>, 24> KEYBOARD_GENERIC_MAPPING = {{
		{GenericInputBinding::Up, "Keyboard/Up"},
		{GenericInputBinding::Right, "Keyboard/Right"},
		{GenericInputBinding::Down, "Keyboard/Down"},
		{GenericInputBinding::Left, "Keyboard/Left"},
		{GenericInputBinding::LUp, "Keyboard/W"},
		{GenericInputBinding::LRight, "Keyboard/D"},
		{GenericInputBinding::LDown, "Keyboard/S"},
		{GenericInputBinding::LLeft, "Keyboard/A"},
		{GenericInputBinding::RUp, "Keyboard/T"},
		{GenericInputBinding::RRight, "Keyboard/H"},
		{GenericInputBinding::RDown, "Keyboard/G"},
		{GenericInputBinding::RLeft, "Keyboard/F"},
		{GenericInputBinding::Start, "Keyboard/Return"},
		{GenericInputBinding::Select, "Keyboard/Backspace"},
		{GenericInputBinding::Triangle, "Keyboard/I"},
		{GenericInputBinding::Circle, "Keyboard/L"},
		{GenericInputBinding::Cross, "Keyboard/K"},
		{GenericInputBinding::Square, "Keyboard/J"},
		{GenericInputBinding::L1, "Keyboard/Q"},
		{GenericInputBinding::L2, "Keyboard/1"},
		{GenericInputBinding::L3, "Keyboard/2"},
		{GenericInputBinding::R1, "Keyboard/E"},
		{GenericInputBinding::R2, "Keyboard/3"},
		{GenericInputBinding::R3, "Keyboard/4"},
	}};

	void InitializeSource(InputSourceType type, InputSource* source, SettingsInterface& si,
		std::unique_lock<std::recursive_mutex>& settings_lock)
	{
		// A failed start is only logged. The object stays in its slot, InitializedSource passes
		// over it as long as it reports itself uninitialised, and the next ReloadSources tries the
		// start again.
		if (!source->Initialize(si, settings_lock))
			Console::Error("(InputManager) Source '%s' failed to initialize.", InputManager::InputSourceToString(type));
	}

	// Null covers a type without a source as well as one that is switched off or failed to start,
	// so callers need a single test.
	InputSource* InitializedSource(InputSourceType type)
	{
		InputSource* const source = s_input_sources[static_cast<size_t>(type)].get();
		return (source && source->IsInitialized()) ? source : nullptr;
	}

	void WarnMalformed(std::string_view binding)
	{
		Console::Warning("Malformed binding: '%.*s'", static_cast<int>(binding.size()), binding.data());
	}

	// A decimal number 0..INT32_MAX at the start of `text` (sign allowed, what follows the digits
	// ignored).
	std::optional<uint32_t> ParseIndex(std::string_view text)
	{
		// Parsed as a signed number so that "-1" fails the range test instead of wrapping round to
		// a large index.
		const std::optional<int32_t> value = StringUtil::FromChars<int32_t>(text, 10, nullptr);
		if (!value.has_value() || value.value() < 0)
			return std::nullopt;
		return static_cast<uint32_t>(value.value());
	}

	// Cuts a text at its first "/" and offers it to the initialised external sources.
	std::optional<std::pair<InputBindingKey, InputSource*>> ParseWithExternalSources(std::string_view binding)
	{
		const std::string_view::size_type slash = binding.find('/');
		if (slash == std::string_view::npos)
		{
			WarnMalformed(binding);
			return std::nullopt;
		}
		// "Pad-0/A" gives the device "Pad-0" and the key "A"; any later slash stays in the key.
		const std::string_view device = binding.substr(0, slash);
		const std::string_view key = binding.substr(slash + 1);
		for (const InputSourceType type : EXTERNAL_SOURCES)
		{
			InputSource* const source = InitializedSource(type);
			if (!source)
				continue;
			if (const std::optional<InputBindingKey> parsed = source->ParseKeyString(device, key))
				return std::make_pair(parsed.value(), source);
		}
		return std::nullopt;
	}

	// Turns a raw value into the one this key passes on. For a raw -0.6, Plain gives 0, Negate 0.6
	// and FullAxis 0.2. The inversion comes last and mirrors the result, so an inverted Plain key
	// at rest gives 1.
	float PassedValue(InputBindingKey key, float value)
	{
		float v;
		switch (key.modifier)
		{
			case InputModifier::Plain:
				v = (value > 0.0f) ? value : 0.0f;
				break;
			case InputModifier::Negate:
				v = (value < 0.0f) ? -value : 0.0f;
				break;
			case InputModifier::FullAxis:
				v = value * 0.5f + 0.5f;
				break;
			default:
				v = 0.0f;
				break;
		}
		return key.invert ? (1.0f - v) : v;
	}

	// Sends 0 to the motors that run, but keeps their intensity and sets last_update_time to 0. If
	// the entries survive, the next PollSources with the VM running finds these motors due at once
	// and starts them again at their old strength.
	void SwitchOffMotors()
	{
		for (InputManager::VibrationEntry& entry : s_vibration_entries)
		{
			for (InputManager::VibrationEntry::Motor* motor : {&entry.large_motor, &entry.small_motor})
			{
				if (motor->source && motor->intensity != 0.0f)
				{
					motor->last_update_time = 0;
					motor->source->SetMotorState(motor->key, 0.0f);
				}
			}
		}
	}

	bool HasPointerBindings()
	{
		if (!s_pointer_move_callbacks.empty())
			return true;
		for (const auto& [key, binding] : s_binding_map)
		{
			// Only X and Y (data 0 and 1) count: a bound wheel or pointer button does not ask for
			// relative mode.
			if (key.source_type == InputSourceType::Pointer && key.source_subtype == InputSubtype::Axis && key.data <= 1)
				return true;
		}
		return false;
	}

	float ReadFloat(const SettingsInterface& si, const char* section, const char* key, float default_value)
	{
		float value;
		return si.GetFloatValue(section, key, &value) ? value : default_value;
	}

	// Adds the inputs, macros and motors of one pad; s_binding_map_mutex must be held. The
	// handlers capture the pad number, bind index, scale and dead zone by value, so a changed
	// setting takes effect only at the next reload. A controller type without information adds
	// nothing.
	void AddPadBindings(SettingsInterface& si, SettingsInterface& binding_si, uint32_t pad, bool use_profile)
	{
		const Pad::ControllerInfo* const info =
			Pad::GetControllerInfoByType(static_cast<Pad::ControllerType>(EmuConfig.Pad.Ports[pad]));
		if (!info)
			return;
		// Pads count from 0 and sections from 1: pad 0 reads "Pad1".
		const std::string section = fmt::format("Pad{}", pad + 1);
		const LayeredSettingsInterface* const layered = dynamic_cast<const LayeredSettingsInterface*>(&si);
		// Without a layered interface base_layer stays null, and the pad adds nothing to the
		// generic maps.
		const SettingsInterface* const base_layer = layered ? layered->GetLayer(LayeredSettingsInterface::LayerBase) : nullptr;

		for (const InputBindingInfo& bi : info->bindings)
		{
			// Other bind types are passed over here; macros and motors are read further down under
			// keys of their own.
			if (!bi.name || (bi.bind_type != InputBindingInfo::Type::Button && bi.bind_type != InputBindingInfo::Type::Axis &&
								bi.bind_type != InputBindingInfo::Type::HalfAxis))
			{
				continue;
			}

			const std::vector<std::string> bindings = binding_si.GetStringList(section.c_str(), bi.name);
			if (!bindings.empty())
			{
				const float scale = ReadFloat(binding_si, section.c_str(), fmt::format("{}Scale", bi.name).c_str(), 1.0f);
				const float deadzone = ReadFloat(binding_si, section.c_str(), fmt::format("{}Deadzone", bi.name).c_str(), 0.0f);
				const uint32_t bind_index = bi.bind_index;
				InputManager::RegisterBindings(bindings,
					InputAxisEventHandler([pad, bind_index, scale, deadzone](InputBindingKey, float value) {
						Pad::SetControllerInput(pad, bind_index, InputManager::ApplyScaleAndDeadzone(value, scale, deadzone));
					}),
					bi.bind_type, binding_si, section.c_str(), bi.name, use_profile);
			}

			// The generic maps follow the base layer even when binding_si is a profile, so the
			// UI's navigation does not change with what a profile binds.
			if (!base_layer || bi.generic_mapping == GenericInputBinding::Unknown)
				continue;
			for (const std::string& text : base_layer->GetStringList(section.c_str(), bi.name))
			{
				const auto parsed = ParseWithExternalSources(text);
				if (!parsed.has_value())
					continue;
				const InputBindingKey key = parsed->first;
				if (key.source_subtype == InputSubtype::Axis)
				{
					// Both directions of an axis share one entry. When several inputs are bound to
					// the same half, the last one read wins, while emplace in the button branch
					// keeps the first.
					auto& halves = s_generic_axis_map[key.MaskDirection()];
					if (key.modifier == InputModifier::Negate)
						halves.first = bi.generic_mapping;
					else
						halves.second = bi.generic_mapping;
				}
				else if (key.source_subtype == InputSubtype::Button)
				{
					s_generic_button_map.emplace(key.MaskDirection(), bi.generic_mapping);
				}
			}
		}

		for (uint32_t macro = 0; macro < 16; macro++)
		{
			const std::string key = fmt::format("Macro{}", macro + 1);
			const std::vector<std::string> bindings = binding_si.GetStringList(section.c_str(), key.c_str());
			if (bindings.empty())
				continue;
			const float deadzone =
				ReadFloat(binding_si, section.c_str(), fmt::format("Macro{}Deadzone", macro + 1).c_str(), 0.0f);
			// The comparison is strict, so a resting 0 counts as released even with a dead zone of
			// 0. With a dead zone of 0.3, a value of 0.3 is still released and 0.31 is pressed.
			InputManager::RegisterBindings(bindings,
				InputAxisEventHandler([pad, macro, deadzone](InputBindingKey key, float value) {
					Pad::UpdateMacroKeyState(key, pad, macro, value > deadzone);
				}),
				InputBindingInfo::Type::Macro, binding_si, section.c_str(), key.c_str(), use_profile);
		}

		if (info->vibration_caps == Pad::VibrationCapabilities::NoVibration)
			return;
		InputManager::VibrationEntry entry;
		entry.pad_index = pad;
		bool found = false;
		const auto add_motor = [&](const char* name, InputManager::VibrationEntry::Motor* motor) {
			std::string text;
			if (!binding_si.GetStringValue(section.c_str(), name, &text) || text.empty())
				return;
			if (const auto parsed = InputManager::ParseMotorBinding(text))
			{
				motor->key = parsed->first;
				motor->source = parsed->second;
				found = true;
			}
		};
		// A single motor goes into the large slot. The small slot then keeps its null source,
		// which is tested before a motor is sent anything.
		if (info->vibration_caps == Pad::VibrationCapabilities::SingleMotor)
		{
			add_motor("Motor", &entry.large_motor);
		}
		else
		{
			add_motor("LargeMotor", &entry.large_motor);
			add_motor("SmallMotor", &entry.small_motor);
		}
		if (found)
			s_vibration_entries.push_back(entry);
	}

	// Adds the inputs of the device configured on one USB port, under the same lock as the pads.
	// Motors become vibration entries, while the pointer and keyboard types are served by the two
	// callback lists and stay out of s_binding_map.
	void AddUSBBindings(SettingsInterface& binding_si, uint32_t port, bool use_profile)
	{
		const std::string device = USB::GetConfigDevice(binding_si, port);
		if (device.empty() || device == "None")
			return;
		const std::string section = USB::GetConfigSection(port);
		const uint32_t subtype = USB::GetConfigSubType(binding_si, port, device);
		for (const InputBindingInfo& bi : USB::GetDeviceBindings(device, subtype))
		{
			if (!bi.name)
				continue;
			const std::string key = USB::GetConfigSubKey(device, bi.name);
			const uint32_t bind_index = bi.bind_index;
			switch (bi.bind_type)
			{
				case InputBindingInfo::Type::Button:
				case InputBindingInfo::Type::Axis:
				case InputBindingInfo::Type::HalfAxis:
				{
					const std::vector<std::string> bindings = binding_si.GetStringList(section.c_str(), key.c_str());
					if (bindings.empty())
						break;
					const float scale = ReadFloat(binding_si, section.c_str(), fmt::format("{}Scale", bi.name).c_str(), 1.0f);
					const float deadzone =
						ReadFloat(binding_si, section.c_str(), fmt::format("{}Deadzone", bi.name).c_str(), 0.0f);
					InputManager::RegisterBindings(bindings,
						InputAxisEventHandler([port, bind_index, scale, deadzone](InputBindingKey, float value) {
							USB::SetDeviceBindValue(port, bind_index, InputManager::ApplyScaleAndDeadzone(value, scale, deadzone));
						}),
						bi.bind_type, binding_si, section.c_str(), key.c_str(), use_profile);
					break;
				}

				case InputBindingInfo::Type::Motor:
				{
					for (const std::string& text : binding_si.GetStringList(section.c_str(), key.c_str()))
					{
						InputManager::VibrationEntry entry;
						// The offset keeps USB ports apart from pad slots in the shared list;
						// SetUSBVibrationIntensity adds the same one to find the entry. A text
						// that no source accepts leaves the motor's source null, and nothing is
						// sent for it.
						entry.pad_index = InputManager::USB_VIBRATION_PAD_BASE + port;
						if (const auto parsed = ParseWithExternalSources(text))
						{
							entry.large_motor.key = parsed->first;
							entry.large_motor.source = parsed->second;
						}
						s_vibration_entries.push_back(entry);
					}
					break;
				}

				case InputBindingInfo::Type::Pointer:
				{
					for (const std::string& text : binding_si.GetStringList(section.c_str(), key.c_str()))
					{
						if (!text.starts_with("Pointer-"))
							continue;
						// 8 is the length of "Pointer-", so the number after the hyphen is read.
						const std::optional<uint32_t> index = ParseIndex(std::string_view(text).substr(8));
						if (!index.has_value())
							continue;
						// The handler gets the motion without the speed and dead zone settings.
						// The axis number is added to the bind index: X goes to bind_index, Y to
						// bind_index + 1, and the wheel axes to + 2 and + 3.
						s_pointer_move_callbacks.push_back({static_cast<int32_t>(index.value()),
							[port, bind_index](InputBindingKey key, float value) {
								USB::SetDeviceBindValue(port, bind_index + key.data, value);
							}});
					}
					break;
				}

				case InputBindingInfo::Type::Keyboard:
					// Runs for keys the UI did not take. The key code is added to the bind index,
					// so the device sees the whole keyboard as one range of inputs.
					s_host_key_callbacks.push_back([port, bind_index](InputBindingKey key, float value) {
						USB::SetDeviceBindValue(port, bind_index + key.data, value);
					});
					break;

				default:
					break;
			}
		}
	}

	// The settings are percentages. With the defaults speed is 40 / 100 * 0.05 = 0.02, dead_zone
	// 0.2, range 0.8 and the inertia 0.1. The dead zone is capped at 1 because range would turn
	// negative above that and reverse the motion.
	void ReadPointerSettings(const SettingsInterface& si)
	{
		static constexpr std::array<const char*, 2> axes = {"X", "Y"};
		for (size_t i = 0; i < axes.size(); i++)
		{
			PointerAxisSettings& s = s_pointer_axis_settings[i];
			s.speed = ReadFloat(si, "Pad", fmt::format("Pointer{}Speed", axes[i]).c_str(), 40.0f) / 100.0f * 0.05f;
			s.dead_zone = std::min(ReadFloat(si, "Pad", fmt::format("Pointer{}DeadZone", axes[i]).c_str(), 20.0f) / 100.0f, 1.0f);
			s.range = 1.0f - s.dead_zone;
		}
		s_pointer_inertia = ReadFloat(si, "Pad", "PointerInertia", 10.0f) / 100.0f;
		// Residue gathered under the old speed would otherwise show up in the first poll with the
		// new one.
		s_pointer_residual = {};
	}
} // namespace

// The 64-bit FNV-1a hash over the eight bytes of bits, lowest byte first. Only bits goes in, so
// keys that compare equal must have equal bits or lookups would miss them.
size_t InputBindingKeyHash::operator()(const InputBindingKey& k) const
{
	uint64_t hash = 0xcbf29ce484222325ull;
	for (uint32_t i = 0; i < 8; i++)
	{
		hash ^= (k.bits >> (i * 8)) & 0xFFu;
		hash *= 0x100000001b3ull;
	}
	return static_cast<size_t>(hash);
}

// --- Keys and their text -------------------------------------------------------------------------

const char* InputManager::InputSourceToString(InputSourceType type)
{
	const size_t index = static_cast<size_t>(type);
	return (index < SOURCE_NAMES.size()) ? SOURCE_NAMES[index] : "";
}

bool InputManager::GetInputSourceDefaultEnabled(InputSourceType type)
{
	// Keyboard, pointer and SDL come before DInput in the enumeration and are on by default;
	// DInput and XInput must be switched on in the settings.
	return static_cast<uint32_t>(type) < static_cast<uint32_t>(InputSourceType::DInput);
}

InputSource* InputManager::GetInputSourceInterface(InputSourceType type)
{
	// Unlike InitializedSource this also hands out a source that has not been started, so keys can
	// still be turned into text with it.
	const size_t index = static_cast<size_t>(type);
	return (index < s_input_sources.size()) ? s_input_sources[index].get() : nullptr;
}

// Cuts a chord at each "&" and trims the parts: "Keyboard/A & Keyboard/B" gives two. Empty parts
// are dropped, so a doubled "&" changes nothing. The parts are views, so the binding text must
// outlive them.
std::vector<std::string_view> InputManager::SplitBindingIntoParts(std::string_view binding)
{
	std::vector<std::string_view> parts;
	if (binding.empty())
		return parts;

	std::string_view::size_type start = 0;
	for (;;)
	{
		const std::string_view::size_type amp = binding.find('&', start);
		if (amp == std::string_view::npos)
			break;
		const std::string_view part = StringUtil::StripWhitespace(binding.substr(start, amp - start));
		if (!part.empty())
			parts.push_back(part);
		start = amp + 1;
	}
	// A tail of one character is no key.
	if (start + 1 < binding.size())
	{
		const std::string_view part = StringUtil::StripWhitespace(binding.substr(start));
		if (!part.empty())
			parts.push_back(part);
	}
	return parts;
}

// A keyboard or pointer prefix settles the matter: such a text is not offered to the sources even
// if its key is unknown. Only a missing slash is logged here; for other failures the empty result
// is all the caller gets, and RegisterBindings logs the whole text.
std::optional<InputBindingKey> InputManager::ParseBindingKey(std::string_view binding)
{
	const std::string_view::size_type slash = binding.find('/');
	if (binding.empty() || slash == std::string_view::npos)
	{
		WarnMalformed(binding);
		return std::nullopt;
	}

	const std::string_view device = binding.substr(0, slash);
	const std::string_view key = binding.substr(slash + 1);
	if (device.starts_with("Keyboard"))
	{
		// The name must be exactly "Keyboard"; a longer one with that start is refused.
		if (device.size() != 8)
			return std::nullopt;
		const std::optional<uint32_t> code = Host::ConvertKeyNameToCode(key);
		if (!code.has_value())
			return std::nullopt;
		InputBindingKey k{};
		k.source_type = InputSourceType::Keyboard;
		k.data = code.value();
		return k;
	}
	if (device.starts_with("Pointer"))
		return ParsePointerKey(device, key);

	for (const InputSourceType type : EXTERNAL_SOURCES)
	{
		if (InputSource* const source = InitializedSource(type))
		{
			if (const std::optional<InputBindingKey> k = source->ParseKeyString(device, key))
				return k;
		}
	}
	return std::nullopt;
}

std::optional<InputBindingKey> InputManager::ParsePointerKey(std::string_view device, std::string_view key)
{
	// The shortest valid form has nine characters: "Pointer-" and one digit.
	if (device.size() < 9)
		return std::nullopt;
	const std::optional<uint32_t> index = ParseIndex(device.substr(8));
	if (!index.has_value())
		return std::nullopt;

	InputBindingKey k{};
	k.source_type = InputSourceType::Pointer;
	k.source_index = index.value() & 0xFFu;

	// Numbered buttons count from 0, so "Button3" gives data 3. "LeftButton" and its like do not
	// start with "Button" and reach the name table at the end.
	if (key.starts_with("Button"))
	{
		const std::optional<uint32_t> button = ParseIndex(key.substr(6));
		if (!button.has_value())
			return std::nullopt;
		k.source_subtype = InputSubtype::Button;
		k.data = button.value();
		return k;
	}

	for (uint32_t axis = 0; axis < POINTER_AXIS_NAMES.size(); axis++)
	{
		const std::string_view name = POINTER_AXIS_NAMES[axis];
		if (!key.starts_with(name))
			continue;
		// The sign is required and must come last: "X+" and "X-" are keys, "X" and "X+1" are not.
		// "WheelX" does not start with "X", so the two names cannot be confused.
		if (key.size() != name.size() + 1 || (key.back() != '+' && key.back() != '-'))
			return std::nullopt;
		k.source_subtype = InputSubtype::Axis;
		k.modifier = (key.back() == '-') ? InputModifier::Negate : InputModifier::Plain;
		k.data = axis;
		return k;
	}

	for (uint32_t button = 0; button < POINTER_BUTTON_NAMES.size(); button++)
	{
		if (key == POINTER_BUTTON_NAMES[button])
		{
			k.source_subtype = InputSubtype::Button;
			k.data = button;
			return k;
		}
	}
	return std::nullopt;
}

std::string InputManager::BindingKeyToText(InputBindingInfo::Type binding_type, InputBindingKey key, bool migration)
{
	// These types name a whole device, so the key part is left out: an external source's text such
	// as "Pad-0/A" is cut to "Pad-0".
	if (binding_type == InputBindingInfo::Type::Pointer || binding_type == InputBindingInfo::Type::Device)
	{
		switch (key.source_type)
		{
			case InputSourceType::Keyboard:
				return "Keyboard";
			case InputSourceType::Pointer:
				return fmt::format("Pointer-{}", static_cast<uint32_t>(key.data));
			default:
			{
				InputSource* const source = GetInputSourceInterface(key.source_type);
				if (!source)
					return {};
				std::string text = source->KeyToString(key, false, false);
				if (const std::string::size_type slash = text.find('/'); slash != std::string::npos)
					text.erase(slash);
				return text;
			}
		}
	}

	switch (key.source_type)
	{
		case InputSourceType::Keyboard:
			return KeyboardKeyToText(key, false);
		case InputSourceType::Pointer:
			return PointerKeyToText(key, false);
		default:
		{
			InputSource* const source = GetInputSourceInterface(key.source_type);
			return source ? source->KeyToString(key, false, migration) : std::string();
		}
	}
}

std::string InputManager::KeyboardKeyToText(InputBindingKey key, bool display)
{
	if (key.source_type != InputSourceType::Keyboard)
		return {};
	const std::optional<std::string> name = Host::ConvertKeyCodeToName(key.data);
	if (!name.has_value() || name->empty())
		return {};
	return display ? fmt::format("Keyboard {}", name.value()) : fmt::format("Keyboard/{}", name.value());
}

std::string InputManager::PointerKeyToText(InputBindingKey key, bool display)
{
	if (key.source_type != InputSourceType::Pointer)
		return {};
	const uint32_t index = key.source_index;
	if (key.source_subtype == InputSubtype::Axis)
	{
		if (key.data >= POINTER_AXIS_NAMES.size())
			return {};
		const char sign = (key.modifier == InputModifier::Negate) ? '-' : '+';
		return display ? fmt::format("Pointer-{} {}{:c}", index, POINTER_AXIS_DISPLAY_NAMES[key.data], sign) :
						 fmt::format("Pointer-{}/{}{:c}", index, POINTER_AXIS_NAMES[key.data], sign);
	}
	if (key.source_subtype == InputSubtype::Button)
	{
		if (key.data < POINTER_BUTTON_NAMES.size())
		{
			return display ? fmt::format("Pointer-{} {}", index, POINTER_BUTTON_DISPLAY_NAMES[key.data]) :
							 fmt::format("Pointer-{}/{}", index, POINTER_BUTTON_NAMES[key.data]);
		}
		// The stored form keeps the number from 0 so that ParsePointerKey reads back the same
		// button, while the display form counts from 1: data 3 is stored as "Button3" and shown as
		// "Button4". The wider type keeps the addition from overflowing.
		return display ? fmt::format("Pointer-{} Button{}", index, static_cast<uint64_t>(key.data) + 1) :
						 fmt::format("Pointer-{}/Button{}", index, static_cast<uint32_t>(key.data));
	}
	return {};
}

std::string InputManager::ConvertInputBindingKeysToString(InputBindingInfo::Type binding_type,
	const InputBindingKey* keys, size_t num_keys, bool migration)
{
	// A device binding names one device, so only the first key is used.
	if ((binding_type == InputBindingInfo::Type::Pointer || binding_type == InputBindingInfo::Type::Device) &&
		num_keys > 0)
	{
		return BindingKeyToText(binding_type, keys[0], migration);
	}

	std::string result;
	for (size_t i = 0; i < num_keys; i++)
	{
		const std::string text = BindingKeyToText(binding_type, keys[i], migration);
		// One key without text voids the whole result; leaving it out would produce a chord that
		// fires on fewer keys.
		if (text.empty())
			return {};
		if (i > 0)
			result += " & ";
		result += text;
	}
	return result;
}

// Replaces binding only if at least one part became an icon or a display text; when it returns
// false the caller's string is untouched. A part whose device or key is unknown is copied in as it
// stands.
bool InputManager::PrettifyInputBinding(std::string& binding, bool use_icons)
{
	if (binding.empty())
		return false;

	std::string out;
	bool changed = false;
	for (const std::string_view part : SplitBindingIntoParts(binding))
	{
		if (!out.empty())
			out += " + ";
		PrettifyBindingPart(part, &out, &changed, use_icons);
	}
	if (!changed)
		return false;
	binding = std::move(out);
	return true;
}

void InputManager::PrettifyBindingPart(std::string_view part, std::string* out, bool* changed, bool use_icons)
{
	const std::string_view::size_type slash = part.find('/');
	if (part.empty() || slash == std::string_view::npos)
	{
		WarnMalformed(part);
		return;
	}

	const std::string_view device = part.substr(0, slash);
	const std::string_view key = part.substr(slash + 1);
	if (device.starts_with("Keyboard"))
	{
		const std::optional<uint32_t> code =
			(device.size() == 8) ? Host::ConvertKeyNameToCode(key) : std::optional<uint32_t>();
		if (!code.has_value())
		{
			out->append(part);
			return;
		}
		InputBindingKey k{};
		k.source_type = InputSourceType::Keyboard;
		k.data = code.value();
		const char* const icon = use_icons ? Host::ConvertKeyCodeToIcon(code.value()) : nullptr;
		if (icon)
			out->append(icon);
		else
			out->append(KeyboardKeyToText(k, true));
		*changed = true;
		return;
	}

	if (device.starts_with("Pointer"))
	{
		const std::optional<InputBindingKey> k = ParsePointerKey(device, key);
		if (!k.has_value())
		{
			out->append(part);
			return;
		}
		if (use_icons && k->source_subtype == InputSubtype::Button && k->data < POINTER_BUTTON_ICONS.size())
			out->append(POINTER_BUTTON_ICONS[k->data]);
		else
			out->append(PointerKeyToText(k.value(), true));
		*changed = true;
		return;
	}

	for (const InputSourceType type : EXTERNAL_SOURCES)
	{
		// Sources that are not started are asked as well, unlike in ParseBindingKey, so a binding
		// can be made readable while its source is switched off, provided the source can parse it
		// in that state.
		InputSource* const source = GetInputSourceInterface(type);
		if (!source)
			continue;
		const std::optional<InputBindingKey> k = source->ParseKeyString(device, key);
		if (!k.has_value())
			continue;
		std::string text;
		if (use_icons)
			text = source->KeyToIcon(k.value());
		// Empty either because icons were not asked for or because the source has none for this
		// key; the display name takes its place.
		if (text.empty())
			text = source->KeyToString(k.value(), true, false);
		out->append(text);
		*changed = true;
		return;
	}
	out->append(part);
}

// --- Bindings ------------------------------------------------------------------------------------

void InputManager::RegisterBindings(const std::vector<std::string>& bindings, const InputEventHandler& handler,
	InputBindingInfo::Type binding_type, SettingsInterface& si, const char* section, const char* key, bool use_profile)
{
	// Per text: the binding made from it, or null.
	std::vector<std::shared_ptr<InputBinding>> made;
	// The caller must hold s_binding_map_mutex. One slot is kept per text, null where parsing
	// failed, so made[i] and bindings[i] stay matched when the migration below walks both. Failed
	// texts do not stop the rest of the list.
	made.reserve(bindings.size());
	bool needs_migration = false;

	for (const std::string& text : bindings)
	{
		made.emplace_back();
		const std::vector<std::string_view> parts = SplitBindingIntoParts(text);
		if (parts.empty())
			continue;

		auto binding = std::make_shared<InputBinding>();
		bool valid = true;
		for (const std::string_view part : parts)
		{
			const std::optional<InputBindingKey> k = ParseBindingKey(part);
			if (!k.has_value())
			{
				Console::WriteLnFmt("Invalid binding: '{}'", text);
				valid = false;
				break;
			}
			if (binding->num_keys == MAX_CHORD_PARTS)
			{
				Console::WriteLnFmt("Too many chord parts, max is {} ({})", MAX_CHORD_PARTS, text);
				valid = false;
				break;
			}
			binding->keys[binding->num_keys] = k.value();
			binding->full_mask |= static_cast<uint8_t>(1u << binding->num_keys);
			binding->num_keys++;
		}
		if (!valid || binding->num_keys == 0)
			continue;

		binding->handler = handler;
		for (uint32_t i = 0; i < binding->num_keys; i++)
		{
			needs_migration |= (binding->keys[i].needs_migration != 0);
			// Filed without the direction, because an event is looked up by its masked key. The
			// sign and inversion stay in keys[i], where ProcessBindings picks them up.
			s_binding_map.emplace(binding->keys[i].MaskDirection(), binding);
		}
		made.back() = std::move(binding);
	}

	if (!needs_migration)
		return;

	// At least one key asked for migration, so the whole list is written anew. Texts without a
	// binding are carried over unchanged and keep their place.
	std::vector<std::string> migrated;
	migrated.reserve(bindings.size());
	for (size_t i = 0; i < bindings.size(); i++)
	{
		if (made[i])
			migrated.push_back(ConvertInputBindingKeysToString(binding_type, made[i]->keys.data(), made[i]->num_keys, true));
		else
			migrated.push_back(bindings[i]);
	}

	if (use_profile)
	{
		// With a profile, si is itself the store the list came from, so it is written directly.
		si.SetStringList(section, key, migrated);
		si.Save();
		return;
	}
	if (const LayeredSettingsInterface* const layered = dynamic_cast<const LayeredSettingsInterface*>(&si))
	{
		// The list as read does not say which layer supplied it. Each layer holding exactly this
		// list is rewritten, and layers with a different list keep theirs.
		for (uint32_t layer = 0; layer < LayeredSettingsInterface::NUM_LAYERS; layer++)
		{
			SettingsInterface* const store = layered->GetLayer(static_cast<LayeredSettingsInterface::Layer>(layer));
			if (store && store->GetStringList(section, key) == bindings)
			{
				store->SetStringList(section, key, migrated);
				store->Save();
			}
		}
	}
}

std::optional<std::pair<InputBindingKey, InputSource*>> InputManager::ParseMotorBinding(std::string_view binding)
{
	return ParseWithExternalSources(binding);
}

void InputManager::ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_si,
	bool use_profile, bool hotkeys_from_profile)
{
	// Has to come before the entries are cleared: the keys of the running motors go with them, and
	// nothing here could stop those motors afterwards.
	SwitchOffMotors();
	// The pads' motor changes come here (the pads lie below the input manager).
	PadVibration::SetHandler(&InputManager::SetPadVibrationIntensity);
	// And so do the USB devices' (the vibrator's vendor request).
	USB::SetVibrationHandler(&InputManager::SetUSBVibrationIntensity);

	std::unique_lock lock(s_binding_map_mutex);
	ClearBindingMapsLocked();

	for (const HotkeyInfo* hotkey : GetHotkeyList())
	{
		const std::vector<std::string> bindings = hotkey_si.GetStringList("Hotkeys", hotkey->name);
		if (bindings.empty())
			continue;
		// Copied out so that the binding holds the function itself and not the table entry.
		void (*const handler)(int32_t) = hotkey->handler;
		RegisterBindings(bindings, InputButtonEventHandler([handler](int32_t pressed) {
			if (handler)
				handler(pressed);
		}),
			InputBindingInfo::Type::Button, hotkey_si, "Hotkeys", hotkey->name, hotkeys_from_profile);
	}

	for (uint32_t pad = 0; pad < Pad::NUM_CONTROLLER_PORTS; pad++)
	{
		if (EmuConfig.Pad.Ports[pad] == static_cast<uint8_t>(Pad::ControllerType::NotConnected))
			continue;
		// Pads 0 and 1 are read without a multitap. Pads 2 to 4 count only with the multitap on
		// port 1, and pads from 5 up only with the one on port 2.
		if (pad >= 2 && pad <= 4 && !EmuConfig.Pad.MultitapPort1)
			continue;
		if (pad >= 5 && !EmuConfig.Pad.MultitapPort2)
			continue;
		AddPadBindings(si, binding_si, pad, use_profile);
	}

	ReadPointerSettings(si);

	for (uint32_t port = 0; port < USB::NUM_PORTS; port++)
		AddUSBBindings(binding_si, port, use_profile);

	// Comes last because it looks through the map and the callback list just built. Pointer
	// bindings switch on relative mode and hide the cursor; a software cursor hides it without
	// relative mode.
	const bool pointer_bindings = HasPointerBindings();
	Host::SetPointerMode(pointer_bindings, pointer_bindings || ImGuiManager::HasSoftwareCursor(0));
}

// The hook comes first, then the UI, then the bindings. The result is true if the hook stopped the
// event or a binding is filed under the key. When the UI takes a key press, ProcessBindings still
// runs with skip_button_handlers set, so that chord masks stay current and held inputs can be
// cancelled.
bool InputManager::DispatchInputEvent(InputBindingKey key, float value, GenericInputBinding generic_key,
	GenericInputBinding generic_negative, GenericInputBinding generic_positive)
{
	{
		std::unique_lock lock(s_hook_mutex);
		if (s_hook)
		{
			const InputInterceptHook::CallbackResult result = s_hook(key, value);
			using R = InputInterceptHook::CallbackResult;
			// Removed only after the call has returned, since the callback must not be destroyed
			// while it runs.
			if (result == R::RemoveHookAndStopProcessingEvent || result == R::RemoveHookAndContinueProcessingEvent)
				s_hook = {};
			if (result == R::StopProcessingEvent || result == R::RemoveHookAndStopProcessingEvent)
				return true;
		}
	}

	const uint64_t imgui_key = key.bits;
	if (key.source_type == InputSourceType::Keyboard)
	{
		if (ImGuiManager::ProcessHostKeyEvent(imgui_key, value))
			return ProcessBindings(key, value, true);
		for (const HostKeyCallback& callback : s_host_key_callbacks)
			callback(key, value);
		return ProcessBindings(key, value, false);
	}

	if (key.source_type == InputSourceType::Pointer)
	{
		if (key.source_subtype == InputSubtype::Button)
			return ProcessBindings(key, value, ImGuiManager::ProcessPointerButtonEvent(imgui_key, value));
		return ProcessBindings(key, value, false);
	}

	// Gives a number per device: steps of 256 leave room for an index of 0 to 255. Type value 2
	// with index 1 gives 513.
	const uint32_t device_id = static_cast<uint32_t>(key.source_type) * 256u + key.source_index;
	const auto layout = [&key]() {
		InputSource* const source = GetInputSourceInterface(key.source_type);
		return source ? source->GetDeviceLayout(key.source_index) : InputLayout::Unknown;
	};
	if (key.source_subtype == InputSubtype::Axis)
	{
		// A half the source named itself is kept; only unknown halves are filled in from the map.
		if (generic_negative == GenericInputBinding::Unknown || generic_positive == GenericInputBinding::Unknown)
		{
			if (const auto it = s_generic_axis_map.find(key.MaskDirection()); it != s_generic_axis_map.end())
			{
				if (generic_negative == GenericInputBinding::Unknown)
					generic_negative = it->second.first;
				if (generic_positive == GenericInputBinding::Unknown)
					generic_positive = it->second.second;
			}
		}
		if (generic_negative != GenericInputBinding::Unknown || generic_positive != GenericInputBinding::Unknown)
		{
			ImGuiManager::ProcessGamepadNavigationInput(generic_negative, generic_positive, layout(), value, device_id);
		}
		// Navigation runs beside the bindings and does not take an axis event away from them.
		return ProcessBindings(key, value, false);
	}

	if (key.source_subtype == InputSubtype::Button)
	{
		if (generic_key == GenericInputBinding::Unknown)
		{
			if (const auto it = s_generic_button_map.find(key.MaskDirection()); it != s_generic_button_map.end())
				generic_key = it->second;
		}
		if (generic_key == GenericInputBinding::Unknown)
			return ProcessBindings(key, value, false);
		const bool taken = ImGuiManager::ProcessGenericInputEvent(generic_key, layout(), value, device_id);
		// A release goes through as a normal one even if the UI took it, so a button handler gets
		// 0 instead of -1.
		return ProcessBindings(key, value, taken && value != 0.0f);
	}

	return ProcessBindings(key, value, false);
}

// Works through the bindings filed under the key and returns false only if there are none. Axis
// handlers get values. Button handlers get 1 or 0 when their chord becomes complete or incomplete,
// and -1 in place of either when the UI took the event. A chord that completes silences shorter
// button bindings on its keys.
bool InputManager::ProcessBindings(InputBindingKey key, float value, bool skip_button_handlers)
{
	const InputBindingKey masked = key.MaskDirection();
	const auto range = s_binding_map.equal_range(masked);
	if (range.first == range.second)
		return false;

	// The key count of the largest chord completed by this event so far; button bindings with
	// fewer keys are skipped from then on.
	uint8_t min_count = 0;
	for (auto it = range.first; it != range.second; ++it)
	{
		InputBinding* const binding = it->second.get();
		uint32_t index = 0;
		while (index < binding->num_keys && binding->keys[index].MaskDirection() != masked)
			index++;
		if (index == binding->num_keys)
			continue;

		// The binding's own key is used from here on, since the sign and inversion are stored
		// there and not in the event.
		const InputBindingKey bkey = binding->keys[index];
		const float passed = PassedValue(bkey, value);
		const bool state = (bkey.modifier == InputModifier::Negate) ? (value < 0.0f) : (value > 0.0f);

		if (const InputAxisEventHandler* axis = std::get_if<InputAxisEventHandler>(&binding->handler))
		{
			// With the UI in front only 0 gets through: a held input can be released, but no press
			// arrives. Negative results, such as 1 - 1.2 from an inverted key, are dropped.
			if (passed >= 0.0f && (!skip_button_handlers || passed == 0.0f))
				(*axis)(bkey, passed);
			continue;
		}

		if (binding->num_keys < min_count)
			continue;
		const uint8_t bit = static_cast<uint8_t>(1u << index);
		const uint8_t old_mask = binding->current_mask;
		const uint8_t new_mask = state ? (old_mask | bit) : (old_mask & ~bit);
		// For a chord of two keys with full_mask 3, the first key down gives 1 and the second 3,
		// which fires the press. Letting go of either leaves 2 or 1, which sends the release.
		binding->current_mask = new_mask;
		const bool was_full = (old_mask == binding->full_mask);
		const bool is_full = (new_mask == binding->full_mask);

		// The order inside equal_range is unspecified, so a shorter binding may come before the
		// chord or after it. One that came before has already had its press and is cancelled here
		// with -1; one that comes after is held back by min_count.
		if (binding->num_keys > 1 && !was_full && is_full)
		{
			// The chord completed: the bindings of fewer keys on its keys give way.
			min_count = binding->num_keys;
			for (uint32_t i = 0; i < binding->num_keys; i++)
			{
				const auto others = s_binding_map.equal_range(binding->keys[i].MaskDirection());
				for (auto o = others.first; o != others.second; ++o)
				{
					InputBinding* const other = o->second.get();
					if (other == binding || other->num_keys >= binding->num_keys)
						continue;
					const InputButtonEventHandler* button = std::get_if<InputButtonEventHandler>(&other->handler);
					if (!button)
						continue;
					if (other->current_mask == other->full_mask)
						(*button)(-1);
					// With the mask empty, letting go of the chord's keys is no change for the
					// shorter binding, so it gets no release after its cancellation.
					other->current_mask = 0;
				}
			}
		}

		if (was_full != is_full && binding->num_keys >= min_count)
		{
			const InputButtonEventHandler& button = std::get<InputButtonEventHandler>(binding->handler);
			button(skip_button_handlers ? -1 : (passed > 0.0f ? 1 : 0));
		}
	}
	return true;
}

void InputManager::SetHook(InputInterceptHook::Callback hook)
{
	std::unique_lock lock(s_hook_mutex);
	s_hook = std::move(hook);
}

void InputManager::RemoveHook()
{
	std::unique_lock lock(s_hook_mutex);
	s_hook = {};
}

// --- Sources, polling and vibration --------------------------------------------------------------

void InputManager::ReloadSources(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
	// settings_lock must be held on entry and is held again on return. A source that is switched
	// off is shut down but keeps its object for the next start. ReloadBindings belongs after this
	// call, because texts for a source that is not started are dropped as invalid.
	for (const InputSourceType type : EXTERNAL_SOURCES)
	{
		const size_t index = static_cast<size_t>(type);
		std::unique_ptr<InputSource>& source = s_input_sources[index];
		const char* const name = InputSourceToString(type);
		bool enabled;
		if (!si.GetBoolValue("InputSources", name, &enabled))
			enabled = GetInputSourceDefaultEnabled(type);

		// A source is started only once it is switched on: a source that cannot start on this
		// system (DInput, XInput) would otherwise report its failure on every run.
		if (!source && s_source_factories[index])
			source = s_source_factories[index]();
		if (!source)
		{
			// No source of this type on this system (SDL always has one where its factory is set).
			if (enabled && type != InputSourceType::SDL && !s_unavailable_reported[index])
			{
				// Settings can be reloaded many times in a run; the flag keeps the warning from
				// being repeated each time.
				s_unavailable_reported[index] = true;
				Console::Warning("(InputManager) Source '%s' is not available on this system.", name);
			}
			continue;
		}

		if (enabled)
		{
			if (source->IsInitialized())
				source->ApplySettings(si, settings_lock);
			else
				InitializeSource(type, source.get(), si, settings_lock);
		}
		else if (source->IsInitialized())
		{
			// Shutdown runs without the settings lock, so threads that need the settings can go on
			// meanwhile. The lock is back before si is read for the next type.
			settings_lock.unlock();
			source->Shutdown();
			settings_lock.lock();
		}
	}
}

// Vibration entries hold plain pointers to these sources, so they must be cleared or rebuilt
// before a motor is used again; Shutdown clears them straight afterwards. The factories stay, so
// ReloadSources can make the sources anew.
void InputManager::CloseSources()
{
	for (const InputSourceType type : EXTERNAL_SOURCES)
	{
		std::unique_ptr<InputSource>& source = s_input_sources[static_cast<size_t>(type)];
		if (!source)
			continue;
		if (source->IsInitialized())
			source->Shutdown();
		source.reset();
	}
}

void InputManager::PollSources()
{
	for (const InputSourceType type : EXTERNAL_SOURCES)
	{
		if (InputSource* const source = InitializedSource(type))
			source->Poll();
	}

	ProcessPointerMotion();

	// Without a running VM no motor is refreshed, so motors stopped by PauseVibration stay off
	// until it runs again.
	if (VMHooks::GetState() != VMState::Running || s_vibration_entries.empty())
		return;

	const uint64_t now = Timer::GetCurrentValue();
	const uint64_t period = Timer::ConvertSecondsToValue(MOTOR_REFRESH_SECONDS);
	const auto due = [now, period](const VibrationEntry::Motor& motor) {
		// A last_update_time of 0 makes the difference the whole timer value, so the motor is
		// normally due at once.
		return motor.source && (now - motor.last_update_time) >= period;
	};
	for (VibrationEntry& entry : s_vibration_entries)
	{
		// Equal keys mean that both slots drive one physical motor. It then gets a single command
		// with the stronger intensity, and only the large slot's time is tracked.
		if (entry.large_motor.key != entry.small_motor.key)
		{
			for (VibrationEntry::Motor* motor : {&entry.large_motor, &entry.small_motor})
			{
				if (motor->intensity != 0.0f && due(*motor))
				{
					motor->source->SetMotorState(motor->key, motor->intensity);
					motor->last_update_time = now;
				}
			}
		}
		else if (due(entry.large_motor))
		{
			const float intensity = std::max(entry.large_motor.intensity, entry.small_motor.intensity);
			if (intensity != 0.0f)
			{
				entry.large_motor.source->SetMotorState(entry.large_motor.key, intensity);
				entry.large_motor.last_update_time = now;
			}
		}
	}
}

std::vector<std::pair<std::string, std::string>> InputManager::EnumerateDevices()
{
	// These two are listed whatever the settings say; devices of started sources follow in the
	// order of EXTERNAL_SOURCES.
	std::vector<std::pair<std::string, std::string>> devices = {{"Keyboard", "Keyboard"}, {"Mouse", "Mouse"}};
	for (const InputSourceType type : EXTERNAL_SOURCES)
	{
		if (InputSource* const source = InitializedSource(type))
		{
			for (std::pair<std::string, std::string>& device : source->EnumerateDevices())
				devices.push_back(std::move(device));
		}
	}
	return devices;
}

std::vector<std::pair<GenericInputBinding, std::string>> InputManager::GetGenericBindingMapping(std::string_view device)
{
	std::vector<std::pair<GenericInputBinding, std::string>> mapping;
	if (device == "Keyboard")
	{
		for (const auto& [generic, text] : KEYBOARD_GENERIC_MAPPING)
			mapping.emplace_back(generic, text);
		return mapping;
	}
	for (const InputSourceType type : EXTERNAL_SOURCES)
	{
		InputSource* const source = InitializedSource(type);
		// The first source that knows the device ends the search, so later ones cannot add a
		// second mapping to the list.
		if (source && source->GetGenericBindingMapping(device, &mapping))
			break;
	}
	return mapping;
}

void InputManager::ReportDeviceConnected(std::string_view identifier, std::string_view device_name)
{
	// The USB devices exist only while a VM does (running, paused or resetting).
	if (VMHooks::HasValidVM())
		USB::InputDeviceConnected(identifier);
	Host::NotifyInputDeviceConnected(identifier, device_name);
}

void InputManager::ReportDeviceDisconnected(InputBindingKey key, std::string_view identifier)
{
	if (VMHooks::HasValidVM())
		USB::InputDeviceDisconnected(identifier);
	Host::NotifyInputDeviceDisconnected(key, identifier);
}

// Sends on what has changed in a pad's or USB port's intensities. Several entries can share an
// index, as a USB device gets one per motor text, so the loop does not stop at the first match.
// The values are stored even where no source took them, because the next call compares against
// them and PollSources repeats them.
void InputManager::SetPadVibrationIntensity(uint32_t pad_index, float large_or_single_motor_intensity, float small_motor_intensity)
{
	const float large = large_or_single_motor_intensity;
	const float small = small_motor_intensity;
	for (VibrationEntry& entry : s_vibration_entries)
	{
		if (entry.pad_index != pad_index)
			continue;
		VibrationEntry::Motor& lm = entry.large_motor;
		VibrationEntry::Motor& sm = entry.small_motor;
		if (lm.intensity == large && sm.intensity == small)
			continue;

		if (lm.key != sm.key)
		{
			if (lm.source && lm.source == sm.source)
			{
				// Two motors of one device: one update for both.
				lm.last_update_time = Timer::GetCurrentValue();
				lm.source->SetMotorPairState(lm.key, sm.key, large, small);
			}
			else
			{
				if (lm.source && lm.intensity != large)
				{
					lm.last_update_time = Timer::GetCurrentValue();
					lm.source->SetMotorState(lm.key, large);
				}
				if (sm.source && sm.intensity != small)
				{
					sm.last_update_time = Timer::GetCurrentValue();
					sm.source->SetMotorState(sm.key, small);
				}
			}
		}
		else if (lm.source)
		{
			// One physical motor serves both slots: 0.3 and 0.8 send 0.8.
			lm.last_update_time = Timer::GetCurrentValue();
			lm.source->SetMotorState(lm.key, std::max(large, small));
		}
		lm.intensity = large;
		sm.intensity = small;
	}
}

void InputManager::SetUSBVibrationIntensity(uint32_t port, float large_or_single_motor_intensity, float small_motor_intensity)
{
	SetPadVibrationIntensity(USB_VIBRATION_PAD_BASE + port, large_or_single_motor_intensity, small_motor_intensity);
}

void InputManager::PauseVibration()
{
	SwitchOffMotors();
}

// --- Pointer -------------------------------------------------------------------------------------

void InputManager::UpdatePointerRelativeDelta(uint32_t index, uint32_t axis, float delta)
{
	if (index >= MAX_POINTER_DEVICES || axis >= MAX_POINTER_AXES)
		return;
	// 16.16 fixed point holds at most +-32767 per step.
	const float clamped = std::isfinite(delta) ? std::clamp(delta, -32767.0f, 32767.0f) : 0.0f;
	// A step of 1.5 adds 98304. Steps between two polls add up, and ProcessPointerMotion takes the
	// sum. The clamp keeps the conversion in range: 32767 * 65536 = 2147418112 still fits in an
	// int32_t.
	s_pointer_delta[axis].fetch_add(static_cast<int32_t>(clamped * 65536.0f), std::memory_order_acq_rel);
}

// Turns the motion gathered since the last poll into stick-like values. Bindings get a value in
// -1..1 that returns to 0 once motion and residue are used up, while the move callbacks get the
// plain motion.
void InputManager::ProcessPointerMotion()
{
	for (uint32_t axis = 0; axis < MAX_POINTER_AXES; axis++)
	{
		// Reads and clears in one step, so motion that another thread adds meanwhile counts for
		// the next poll and is not lost.
		const int32_t delta = s_pointer_delta[axis].exchange(0, std::memory_order_acq_rel);
		const float d = static_cast<float>(delta) / 65536.0f;
		InputBindingKey key{};
		key.source_type = InputSourceType::Pointer;
		key.source_subtype = InputSubtype::Axis;
		key.data = axis;

		float value;
		if (axis >= 2)
		{
			// A wheel step the UI took goes no further: neither bindings nor move callbacks see
			// it.
			if (d != 0.0f && ImGuiManager::ProcessPointerAxisEvent(key.bits, d))
				continue;
			value = std::clamp(d, -1.0f, 1.0f);
		}
		else
		{
			const PointerAxisSettings& s = s_pointer_axis_settings[axis];
			// With the default settings and no residue, a motion of 10 gives t = 0.2 and a final
			// value of 0.2 * 0.8 + 0.2 = 0.36. A motion of 100 gives t = 2: the value is clamped
			// to 1, the excess of 1 leaves a residue of 0.1, and the final value is 0.8 + 0.2 = 1.
			const float t = s.speed * d + s_pointer_residual[axis];
			value = std::clamp(t, -1.0f, 1.0f);
			s_pointer_residual[axis] = (t - value) * s_pointer_inertia;
			value *= s.range;
			// Lifts a moving value past the dead zone so that slow motion still registers. An
			// exact 0 is left alone, or the axis would never come to rest.
			if (value > 0.0f)
				value += s.dead_zone;
			else if (value < 0.0f)
				value -= s.dead_zone;
		}

		// Steady motion is sent once, not at each poll. A single wheel step of 1 is sent as 1, and
		// the next poll sends the 0 that releases the binding.
		if (value != s_pointer_last_value[axis])
		{
			s_pointer_last_value[axis] = value;
			ProcessBindings(key, value, false);
		}
		if (d != 0.0f)
		{
			for (const PointerMoveCallback& callback : s_pointer_move_callbacks)
			{
				if (callback.pointer_index == 0)
					callback.handler(key, d);
			}
		}
	}
}

void InputManager::SetLayoutOverride(InputLayout layout)
{
	// Relaxed order is enough: the value stands alone, and no other data is published with it.
	s_layout_override.store(layout, std::memory_order_relaxed);
}

InputLayout InputManager::GetLayoutOverride()
{
	return s_layout_override.load(std::memory_order_relaxed);
}

std::pair<float, float> InputManager::GetPointerAbsolutePosition(uint32_t index)
{
	// An index out of range gives 0, 0 and does not read past the array.
	return (index < MAX_POINTER_DEVICES) ? s_pointer_position[index] : std::pair<float, float>(0.0f, 0.0f);
}

bool InputManager::WantsRelativePointer()
{
	// Reflects the last reload; ReloadBindings uses the same test to choose the pointer mode.
	return HasPointerBindings();
}

// --- Hotkeys -------------------------------------------------------------------------------------

void InputManager::SetHotkeyTables(const HotkeyInfo* vm_table, const HotkeyInfo* gs_table, const HotkeyInfo* other_table)
{
	s_hotkey_tables = {vm_table, gs_table, other_table};
}

std::vector<const HotkeyInfo*> InputManager::GetHotkeyList()
{
	// The entries come in the order VM, GS, other, and a null table is skipped. The list points
	// into the tables and copies nothing.
	std::vector<const HotkeyInfo*> list;
	for (const HotkeyInfo* table : s_hotkey_tables)
	{
		for (const HotkeyInfo* hotkey = table; hotkey && hotkey->name; hotkey++)
			list.push_back(hotkey);
	}
	return list;
}

// --- Handlers ------------------------------------------------------------------------------------

float InputManager::ApplyScaleAndDeadzone(float value, float scale, float deadzone)
{
	// With a scale of 1.5 and a dead zone of 0.2, an input of 0.1 becomes 0.15 and is cut to 0,
	// while 0.5 becomes 0.75. The range above the dead zone is not stretched, so the output jumps
	// from 0 to the dead zone's value.
	float x = std::clamp(value * scale, 0.0f, 1.0f);
	if (deadzone > 0.0f && x < deadzone)
		x = 0.0f;
	return x;
}

void InputManager::Internal::SetInputSourceFactory(InputSourceType type, SourceFactory factory)
{
	const size_t index = static_cast<size_t>(type);
	// Types before SDL, the keyboard and the pointer, are made by no factory; for them and for
	// values out of range the call does nothing.
	if (index >= static_cast<size_t>(InputSourceType::SDL) && index < s_source_factories.size())
		s_source_factories[index] = factory;
}

void InputManager::Internal::SetDefaultSettingsWriter(InputSourceType type, DefaultSettingsWriter writer)
{
	const size_t index = static_cast<size_t>(type);
	if (index >= static_cast<size_t>(InputSourceType::SDL) && index < s_default_settings_writers.size())
		s_default_settings_writers[index] = writer;
}

void InputManager::SetDefaultSourceSettings(SettingsInterface& si)
{
	for (const Internal::DefaultSettingsWriter writer : s_default_settings_writers)
	{
		if (writer)
			writer(si);
	}
}

// Besides sources and bindings this drops the factories and the default-settings writers, which
// must be installed again before ReloadSources can make a source. The hotkey tables stay.
void InputManager::Shutdown()
{
	CloseSources();
	{
		std::unique_lock lock(s_binding_map_mutex);
		ClearBindingMapsLocked();
		s_pointer_axis_settings = {};
		s_pointer_inertia = 0.0f;
		s_pointer_residual = {};
	}
	for (std::atomic<int32_t>& delta : s_pointer_delta)
		delta.store(0);
	// A value left over here could equal the first one after a restart, which would then be taken
	// for unchanged and not sent.
	s_pointer_last_value = {};
	RemoveHook();
	for (std::unique_ptr<InputSource>& source : s_input_sources)
		source.reset();
	s_source_factories = {};
	s_default_settings_writers = {};
	s_unavailable_reported = {};
	s_layout_override.store(InputLayout::Unknown);
}

// --- The host's key icons and pointer ------------------------------------------------------------

const char* Host::ConvertKeyCodeToIcon(uint32_t key_code)
{
	// Null makes PrettifyBindingPart fall back on the key's name even when icons are asked for.
	return nullptr;
}

void Host::SetPointerMode(bool relative_mode, bool hide_cursor)
{
	// This program draws no host cursor of its own, so there is no pointer mode to change.
}

void Host::NotifyInputDeviceConnected(std::string_view identifier, std::string_view device_name)
{
	// The runner shows no device list, so nothing here follows device changes.
}

void Host::NotifyInputDeviceDisconnected(InputBindingKey key, std::string_view identifier)
{
	// As for a connected device: nothing here follows device changes.
}
