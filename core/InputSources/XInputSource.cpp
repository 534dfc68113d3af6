/*
 * Reads controllers from a fixed set of slots through a table of XInput functions supplied by a
 * loader, and turns their state into input events and key texts. Initialize must succeed before a
 * rescan or a poll, because both call through that table. RescanDevices brings slots in through
 * Connect; Poll then reads the connected ones, compares each state with the slot's last one and
 * dispatches only the differences. Both prefer the extended state, with its pressures, and fall
 * back to the standard one. The loader defined here reports that no library exists, so Initialize
 * fails with it.
 */
#include "core/InputSources/XInputSource.h"

#include "core/Input/InputManager.h"
#include "core/InputSources/InputSourceFactory.h"

#include "common/Console.h"
#include "common/StringUtil.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace
{
	// One axis as both text and input. The entry's position in XINPUT_AXES is the key data, so the
	// table's order is part of the key format.
	struct XInputAxisInfo
	{
		// The settings text without its sign; ParseKeyString compares it exactly, so a change here
		// orphans saved bindings.
		const char* name;
		const char* display_name;
		// Unknown when that half does not exist, as for the triggers, which rest at 0 and only go
		// up. The mapping skips such halves.
		GenericInputBinding generic_negative;
		GenericInputBinding generic_positive;
		const char* icon_negative; // null: that half has no glyph
		const char* icon_positive;
	};

	// Axis key data 0 to 5.
	constexpr std::array<XInputAxisInfo, XInputSource::NUM_AXES> XINPUT_AXES = {{
		{"LeftX", "Left X", GenericInputBinding::LLeft, GenericInputBinding::LRight, "\u21BC", "\u21C0"},
		{"LeftY", "Left Y", GenericInputBinding::LUp, GenericInputBinding::LDown, "\u21BE", "\u21C2"},
		{"RightX", "Right X", GenericInputBinding::RLeft, GenericInputBinding::RRight, "\u21BD", "\u21C1"},
		{"RightY", "Right Y", GenericInputBinding::RUp, GenericInputBinding::RDown, "\u21BF", "\u21C3"},
		{"LeftTrigger", "Left Trigger", GenericInputBinding::Unknown, GenericInputBinding::L2, nullptr, "\u21DC"},
		{"RightTrigger", "Right Trigger", GenericInputBinding::Unknown, GenericInputBinding::R2, nullptr, "\u21DD"},
	}};

	// One button in both state formats: a bit for the standard state and a float member for the
	// extended one. The position in XINPUT_BUTTONS is the key data and is unrelated to the bit's
	// value.
	struct XInputButtonInfo
	{
		// Mask within the standard state's button word. CheckStandardState tests it against the
		// changed bits.
		uint16_t bit;
		const char* name;
		const char* display_name;
		GenericInputBinding generic;
		const char* icon;
		// The button's pressure in the extended state.
		float XInputExtendedState::*extended;
	};

	// Button key data 0 to 14.
	const std::array<XInputButtonInfo, XInputSource::NUM_BUTTONS> XINPUT_BUTTONS = {{
		{0x0001, "DPadUp", "D-Pad Up", GenericInputBinding::Up, "\u227B", &XInputExtendedState::dpad_up},
		{0x0002, "DPadDown", "D-Pad Down", GenericInputBinding::Down, "\u227D", &XInputExtendedState::dpad_down},
		{0x0004, "DPadLeft", "D-Pad Left", GenericInputBinding::Left, "\u227A", &XInputExtendedState::dpad_left},
		{0x0008, "DPadRight", "D-Pad Right", GenericInputBinding::Right, "\u227C", &XInputExtendedState::dpad_right},
		{0x0010, "Start", "Start", GenericInputBinding::Start, "\u21FB", &XInputExtendedState::start},
		{0x0020, "Back", "Back", GenericInputBinding::Select, "\u21FA", &XInputExtendedState::back},
		{0x0040, "LeftStick", "Left Stick", GenericInputBinding::L3, "\u21BA", &XInputExtendedState::left_stick_button},
		{0x0080, "RightStick", "Right Stick", GenericInputBinding::R3, "\u21BB", &XInputExtendedState::right_stick_button},
		{0x0100, "LeftShoulder", "Left Shoulder", GenericInputBinding::L1, "\u2198", &XInputExtendedState::left_shoulder},
		{0x0200, "RightShoulder", "Right Shoulder", GenericInputBinding::R1, "\u2199", &XInputExtendedState::right_shoulder},
		{0x1000, "A", "A", GenericInputBinding::Cross, "\u21D3", &XInputExtendedState::button_a},
		{0x2000, "B", "B", GenericInputBinding::Circle, "\u21D2", &XInputExtendedState::button_b},
		{0x4000, "X", "X", GenericInputBinding::Square, "\u21D0", &XInputExtendedState::button_x},
		{0x8000, "Y", "Y", GenericInputBinding::Triangle, "\u21D1", &XInputExtendedState::button_y},
		{0x0400, "Guide", "Xbox", GenericInputBinding::Analog, "\uE001", &XInputExtendedState::guide},
	}};

	// No XInput library on this system.
	bool XInputHostLoad(void*, XInputFunctions*)
	{
		// Leaves the function table unfilled, and Initialize turns the false into an error message
		// and its own failure.
		return false;
	}

	void XInputHostUnload(void*)
	{
	}

	const XInputLoader XINPUT_HOST_LOADER = {nullptr, &XInputHostLoad, &XInputHostUnload};

	// A stick: -32768..32767 onto -1..1, with the sign turned for the Y axes (up is positive there).
	float XInputScaleThumb(int16_t value, bool negate)
	{
		// Each side has its own divisor because the range is uneven: -32768 gives exactly -1 and
		// 32767 exactly 1. A single divisor would miss or overshoot one end.
		const float v = static_cast<float>(value) / (value < 0 ? 32768.0f : 32767.0f);
		return negate ? -v : v;
	}

	// 0..1 onto 0..65535; anything outside is held at the ends.
	uint16_t XInputMotorSpeed(float intensity)
	{
		// Written as a negated comparison so that NaN also ends as 0 and does not reach the
		// integer conversion.
		if (!(intensity > 0.0f))
			return 0;
		if (intensity >= 1.0f)
			return 65535;
		// The fraction is cut off, so 0.5 becomes 32767. The tests above keep the product within
		// 16 bits.
		return static_cast<uint16_t>(intensity * 65535.0f);
	}

	// Includes the slot bound, so a key that passes can index m_slots directly. A key parsed from
	// text need not, since ParseKeyString does not check the slot number.
	bool IsXInputMotorKey(InputBindingKey key)
	{
		return key.source_type == InputSourceType::XInput && key.source_subtype == InputSubtype::Motor &&
			   key.source_index < XInputSource::NUM_SLOTS;
	}
} // namespace

std::unique_ptr<InputSource> InputSources::CreateXInputSource()
{
	return std::make_unique<XInputSource>();
}

// Refers to a constant with static storage, so the reference stays valid for the whole run.
const XInputLoader& XInputSource::GetHostLoader()
{
	return XINPUT_HOST_LOADER;
}

XInputSource::XInputSource(const XInputLoader& loader)
	: m_loader(loader)
{
}

XInputSource::~XInputSource()
{
	// Covers a source destroyed without Shutdown. Shutdown clears m_loaded, so the library is not
	// unloaded twice. Connected slots are not reported as gone on this path.
	if (m_loaded && m_loader.unload)
		m_loader.unload(m_loader.context);
}

bool XInputSource::Initialize(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
	// Filled as a local first, so a failed load or an incomplete table never reaches m_functions.
	XInputFunctions functions;
	if (!m_loader.load || !m_loader.load(m_loader.context, &functions))
	{
		Console::Error("Failed to load XInput module.");
		return false;
	}

	// These three are called without a null test elsewhere. The extended state and the last-error
	// function are optional and are tested where they are used.
	if (!functions.get_state || !functions.set_state || !functions.get_capabilities)
	{
		Console::Error("Failed to get XInput function pointers.");
		// The load itself succeeded, so it has to be undone here: m_loaded is still false and the
		// destructor would skip it.
		if (m_loader.unload)
			m_loader.unload(m_loader.context);
		return false;
	}

	m_functions = functions;
	m_loaded = true;
	// Comes after the table is stored, because the scan calls through it. Controllers already
	// plugged in are reported during Initialize.
	RescanDevices();
	return true;
}

void XInputSource::ApplySettings(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
}

// Compares each slot's presence with its recorded state and acts only on a change, so repeated
// scans report a controller once. The result tells whether any slot changed.
bool XInputSource::RescanDevices()
{
	bool changed = false;
	for (uint32_t i = 0; i < NUM_SLOTS; i++)
	{
		bool present;
		XInputExtendedState extended;
		XInputState state;
		// A result of 0 means success and proves that the controller is there. Any other result
		// only leads to the standard query, which decides.
		if (m_functions.get_extended && m_functions.get_extended(m_functions.context, i, &extended) == 0)
		{
			present = true;
		}
		else
		{
			// Only the explicit "not connected" result counts as absence. On other errors the slot
			// keeps its current state until a later scan or poll.
			const uint32_t result = m_functions.get_state(m_functions.context, i, &state);
			if (result == 0)
				present = true;
			else if (result == RESULT_DEVICE_NOT_CONNECTED)
				present = false;
			else
				continue;
		}

		if (present && !m_slots[i].connected)
		{
			Connect(i);
			changed = true;
		}
		else if (!present && m_slots[i].connected)
		{
			Disconnect(i);
			changed = true;
		}
	}
	return changed;
}

void XInputSource::Shutdown()
{
	// Each connected slot is reported as gone before the library is released, so listeners do not
	// keep a device that can no longer be polled.
	for (uint32_t i = 0; i < NUM_SLOTS; i++)
	{
		if (m_slots[i].connected)
			Disconnect(i);
	}

	if (m_loaded && m_loader.unload)
		m_loader.unload(m_loader.context);
	m_loaded = false;
	// Drops the function pointers, which may not outlive the library; a new Initialize fills them
	// again.
	m_functions = {};
}

bool XInputSource::IsInitialized() const
{
	return m_loaded;
}

void XInputSource::Poll()
{
	for (uint32_t i = 0; i < NUM_SLOTS; i++)
	{
		// Empty slots are not queried here. A newly plugged controller therefore stays silent
		// until RescanDevices finds it.
		if (!m_slots[i].connected)
			continue;

		XInputExtendedState extended;
		// When the extended state is read, the standard one is skipped for this poll; handling
		// both would send the same change twice.
		if (m_functions.get_extended && m_functions.get_extended(m_functions.context, i, &extended) == 0)
		{
			CheckExtendedState(i, extended);
			continue;
		}

		XInputState state;
		const uint32_t result = m_functions.get_state(m_functions.context, i, &state);
		if (result == 0)
		{
			CheckStandardState(i, state);
		}
		else
		{
			// Unplugging is an ordinary event and gets no warning. Any other failure is logged,
			// and both cases disconnect the slot, so the failing call is not repeated on every
			// poll.
			if (result != RESULT_DEVICE_NOT_CONNECTED)
			{
				const uint32_t last_error = m_functions.get_last_error ? m_functions.get_last_error(m_functions.context) : 0;
				Console::WarningFmt("XInputGetState({}) failed: 0x{:08X} / 0x{:08X}", i, result, last_error);
			}
			Disconnect(i);
		}
	}
}

// Reads the settings form that KeyToString writes with `display` false. The slot need not be
// connected, so bindings load without the controller.
std::optional<InputBindingKey> XInputSource::ParseKeyString(std::string_view device, std::string_view binding)
{
	const std::optional<int32_t> number = ParseDeviceNumber(device, "XInput-");
	if (!number.has_value() || binding.empty())
		return std::nullopt;
	const uint32_t index = static_cast<uint32_t>(*number);

	if (binding.size() >= 5 && binding.ends_with("Motor"))
	{
		if (binding == "LargeMotor")
			return MotorKey(InputSourceType::XInput, index, 0);
		if (binding == "SmallMotor")
			return MotorKey(InputSourceType::XInput, index, 1);
		return std::nullopt;
	}

	// The sign is what marks an axis. "-LeftX" gives data 0 with Negate; a bare "LeftX" goes on to
	// the button names and matches none of them.
	if (binding[0] == '+' || binding[0] == '-')
	{
		const std::string_view name = binding.substr(1);
		for (uint32_t i = 0; i < NUM_AXES; i++)
		{
			if (name == XINPUT_AXES[i].name)
			{
				InputBindingKey key = AxisKey(InputSourceType::XInput, index, i);
				key.modifier = (binding[0] == '-') ? InputModifier::Negate : InputModifier::Plain;
				return key;
			}
		}
		return std::nullopt;
	}

	for (uint32_t i = 0; i < NUM_BUTTONS; i++)
	{
		if (binding == XINPUT_BUTTONS[i].name)
			return ButtonKey(InputSourceType::XInput, index, i);
	}

	return std::nullopt;
}

// Gives an empty string for another source's key, an unhandled subtype, or data past the tables;
// the bounds in the conditions keep the lookups below inside them.
std::string XInputSource::KeyToString(InputBindingKey key, bool display, bool migration)
{
	std::string ret;
	if (key.source_type != InputSourceType::XInput)
		return ret;

	const uint32_t device = key.source_index;
	if (key.source_subtype == InputSubtype::Motor)
	{
		const char* const which = (key.data == 0) ? "Large" : "Small";
		if (display)
			ret = fmt::format("XInput-{} {} Motor", device, which);
		else
			ret = fmt::format("XInput-{}/{}Motor", device, which);
	}
	else if (key.source_subtype == InputSubtype::Axis && key.data < NUM_AXES)
	{
		// Every modifier except Negate is written as "+", in line with the two signs the parser
		// accepts.
		const char sign = (key.modifier == InputModifier::Negate) ? '-' : '+';
		const XInputAxisInfo& axis = XINPUT_AXES[key.data];
		if (display)
			ret = fmt::format("XInput-{} {}{}", device, sign, axis.display_name);
		else
			ret = fmt::format("XInput-{}/{}{}", device, sign, axis.name);
	}
	else if (key.source_subtype == InputSubtype::Button && key.data < NUM_BUTTONS)
	{
		const XInputButtonInfo& button = XINPUT_BUTTONS[key.data];
		if (display)
			ret = fmt::format("XInput-{} {}", device, button.display_name);
		else
			ret = fmt::format("XInput-{}/{}", device, button.name);
	}
	return ret;
}

std::string XInputSource::KeyToIcon(InputBindingKey key)
{
	std::string ret;
	if (key.source_type != InputSourceType::XInput)
		return ret;

	const char* icon = nullptr;
	// Glyphs belong to one half of an axis, so a full axis gets none.
	if (key.source_subtype == InputSubtype::Axis && key.data < NUM_AXES && key.modifier != InputModifier::FullAxis)
	{
		const XInputAxisInfo& axis = XINPUT_AXES[key.data];
		icon = (key.modifier == InputModifier::Negate) ? axis.icon_negative : axis.icon_positive;
	}
	else if (key.source_subtype == InputSubtype::Button && key.data < NUM_BUTTONS)
	{
		icon = XINPUT_BUTTONS[key.data].icon;
	}

	// Null for the negative half of a trigger, which leaves the string empty.
	if (icon)
		ret = fmt::format("XInput-{}  {}", static_cast<uint32_t>(key.source_index), icon);
	return ret;
}

std::vector<std::pair<std::string, std::string>> XInputSource::EnumerateDevices()
{
	std::vector<std::pair<std::string, std::string>> ret;
	for (uint32_t i = 0; i < NUM_SLOTS; i++)
	{
		// The slot number is part of the identifier, and ParseDeviceNumber reads it back from
		// there when a binding or a mapping is requested.
		if (m_slots[i].connected)
			ret.emplace_back(fmt::format("XInput-{}", i), fmt::format("XInput Controller {}", i));
	}
	return ret;
}

std::vector<InputBindingKey> XInputSource::EnumerateMotors()
{
	std::vector<InputBindingKey> ret;
	for (uint32_t i = 0; i < NUM_SLOTS; i++)
	{
		const Slot& slot = m_slots[i];
		if (!slot.connected)
			continue;
		// The flags come from the capabilities read in Connect, so a controller that reports no
		// motors adds no keys.
		if (slot.has_large_motor)
			ret.push_back(MotorKey(InputSourceType::XInput, i, 0));
		if (slot.has_small_motor)
			ret.push_back(MotorKey(InputSourceType::XInput, i, 1));
	}
	return ret;
}

bool XInputSource::GetGenericBindingMapping(std::string_view device,
	std::vector<std::pair<GenericInputBinding, std::string>>* mapping)
{
	const std::optional<int32_t> number = ParseDeviceNumber(device, "XInput-");
	// The cast to unsigned lets one comparison refuse both ends: -1 would become 4294967295 and
	// fail it too.
	if (!number.has_value() || static_cast<uint32_t>(*number) >= NUM_SLOTS)
		return false;
	const uint32_t index = static_cast<uint32_t>(*number);

	// Entries are appended, and axes and buttons are listed even for an empty slot because their
	// names do not depend on the controller. Only the motors below follow the slot's state.
	for (const XInputAxisInfo& axis : XINPUT_AXES)
	{
		if (axis.generic_negative != GenericInputBinding::Unknown)
			mapping->emplace_back(axis.generic_negative, fmt::format("XInput-{}/-{}", index, axis.name));
		if (axis.generic_positive != GenericInputBinding::Unknown)
			mapping->emplace_back(axis.generic_positive, fmt::format("XInput-{}/+{}", index, axis.name));
	}
	for (const XInputButtonInfo& button : XINPUT_BUTTONS)
		mapping->emplace_back(button.generic, fmt::format("XInput-{}/{}", index, button.name));

	const Slot& slot = m_slots[index];
	if (slot.has_small_motor)
		mapping->emplace_back(GenericInputBinding::SmallMotor, fmt::format("XInput-{}/SmallMotor", index));
	if (slot.has_large_motor)
		mapping->emplace_back(GenericInputBinding::LargeMotor, fmt::format("XInput-{}/LargeMotor", index));
	return true;
}

// The same answer for any index, since the button names and glyphs of this source are fixed to the
// Xbox layout.
InputLayout XInputSource::GetDeviceLayout(uint32_t device_index)
{
	return InputLayout::Xbox;
}

void XInputSource::SetMotorPairState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
	float small_intensity)
{
	// Two motors of one controller are stored together and sent once, which avoids a moment with
	// one new speed and one old one. This path takes the roles from the parameters, not from the
	// keys' data.
	if (IsXInputMotorKey(large_key) && IsXInputMotorKey(small_key) && large_key.source_index == small_key.source_index &&
		m_slots[large_key.source_index].connected)
	{
		const uint32_t index = large_key.source_index;
		m_slots[index].motors.left_motor_speed = XInputMotorSpeed(large_intensity);
		m_slots[index].motors.right_motor_speed = XInputMotorSpeed(small_intensity);
		SendMotors(index);
		return;
	}

	// Different controllers, or a key that is not a usable motor here; SetMotorState checks each
	// one and ignores those it cannot drive.
	SetMotorState(large_key, large_intensity);
	SetMotorState(small_key, small_intensity);
}

void XInputSource::SetMotorState(InputBindingKey key, float intensity)
{
	if (!IsXInputMotorKey(key) || !m_slots[key.source_index].connected)
		return;

	Slot& slot = m_slots[key.source_index];
	// Data 0 is the large motor, kept as the left speed. The other speed stays as last set,
	// because each call to the controller carries both.
	if (key.data == 0)
		slot.motors.left_motor_speed = XInputMotorSpeed(intensity);
	else
		slot.motors.right_motor_speed = XInputMotorSpeed(intensity);
	SendMotors(key.source_index);
}

// Called for a slot that was just found present. It rebuilds the slot from scratch and then
// announces the device.
void XInputSource::Connect(uint32_t index)
{
	Console::WriteLnFmt("XInput controller {} connected.", index);

	XInputCapabilities caps{};
	if (m_functions.get_capabilities(m_functions.context, index, 0, &caps) != 0)
	{
		Console::WarningFmt("Failed to get XInput capabilities for controller {}", index);
		// A failed query may leave the structure partly written, so it is cleared. The controller
		// still connects, but without motors.
		caps = {};
	}

	Slot& slot = m_slots[index];
	// Resets the last state and motor speeds, so the new controller's first poll is not compared
	// with values left by an earlier one.
	slot = {};
	slot.connected = true;
	slot.has_large_motor = (caps.vibration.left_motor_speed != 0);
	slot.has_small_motor = (caps.vibration.right_motor_speed != 0);

	// Reported last, so that anything asking for devices or motors in response finds the slot
	// complete.
	InputManager::ReportDeviceConnected(fmt::format("XInput-{}", index), fmt::format("XInput Controller {}", index));
}

void XInputSource::Disconnect(uint32_t index)
{
	Console::WriteLnFmt("XInput controller {} disconnected.", index);
	// Only the source and the slot are filled in: the key stands for the whole device, not for one
	// of its inputs.
	InputBindingKey key{};
	key.source_type = InputSourceType::XInput;
	key.source_index = index;
	InputManager::ReportDeviceDisconnected(key, fmt::format("XInput-{}", index));
	// Cleared after the report. From here on Poll skips the slot and motor requests for it are
	// ignored.
	m_slots[index] = {};
}

void XInputSource::CheckStandardState(uint32_t index, const XInputState& state)
{
	Slot& slot = m_slots[index];
	XInputState& last = slot.last_state.standard;
	// XInput changes the packet number when the controller's state changes, so an equal number
	// means that there is nothing to compare.
	if (state.packet_number == last.packet_number)
		return;

	const XInputGamepad& now = state.gamepad;
	const XInputGamepad& before = last.gamepad;
	// Passes the generic inputs of both halves, as one axis event can concern either direction;
	// the single-button argument stays Unknown.
	const auto axis_event = [index](uint32_t axis, float value) {
		const XInputAxisInfo& info = XINPUT_AXES[axis];
		InputManager::DispatchInputEvent(AxisKey(InputSourceType::XInput, index, axis), value, GenericInputBinding::Unknown,
			info.generic_negative, info.generic_positive);
	};

	if (now.thumb_lx != before.thumb_lx)
		axis_event(0, XInputScaleThumb(now.thumb_lx, false));
	// The sign is turned for Y: a stick pushed fully up reads 32767 and is sent as -1, the half
	// listed as LUp.
	if (now.thumb_ly != before.thumb_ly)
		axis_event(1, XInputScaleThumb(now.thumb_ly, true));
	if (now.thumb_rx != before.thumb_rx)
		axis_event(2, XInputScaleThumb(now.thumb_rx, false));
	if (now.thumb_ry != before.thumb_ry)
		axis_event(3, XInputScaleThumb(now.thumb_ry, true));
	// Triggers are bytes with 0 as rest, so 0 to 255 becomes 0 to 1 without a negative half: 51 is
	// sent as 0.2.
	if (now.left_trigger != before.left_trigger)
		axis_event(4, static_cast<float>(now.left_trigger) / 255.0f);
	if (now.right_trigger != before.right_trigger)
		axis_event(5, static_cast<float>(now.right_trigger) / 255.0f);

	if (now.buttons != before.buttons)
	{
		// The exclusive or keeps just the buttons that flipped. With 0x1000 before and 0x3000 now
		// it is 0x2000, so B is sent as pressed and the held A is not repeated.
		const uint16_t changed = now.buttons ^ before.buttons;
		for (uint32_t i = 0; i < NUM_BUTTONS; i++)
		{
			const XInputButtonInfo& button = XINPUT_BUTTONS[i];
			if (changed & button.bit)
			{
				InputManager::DispatchInputEvent(ButtonKey(InputSourceType::XInput, index, i),
					(now.buttons & button.bit) ? 1.0f : 0.0f, button.generic);
			}
		}
	}

	// Stored after all comparisons, since `before` refers into this very state.
	slot.last_state.standard = state;
}

// The extended counterpart of CheckStandardState. It has no packet number to test, so each field
// is compared with its last value.
void XInputSource::CheckExtendedState(uint32_t index, const XInputExtendedState& state)
{
	Slot& slot = m_slots[index];
	XInputExtendedState& last = slot.last_state.extended;

	struct ExtendedAxis
	{
		float XInputExtendedState::*field;
		bool negate;
	};
	// The order must match XINPUT_AXES, because the index also serves as key data and picks the
	// generic inputs. The Y sticks are negated to agree with the standard path.
	static constexpr std::array<ExtendedAxis, NUM_AXES> axes = {{
		{&XInputExtendedState::left_stick_x, false},
		{&XInputExtendedState::left_stick_y, true},
		{&XInputExtendedState::right_stick_x, false},
		{&XInputExtendedState::right_stick_y, true},
		{&XInputExtendedState::left_trigger, false},
		{&XInputExtendedState::right_trigger, false},
	}};

	for (uint32_t i = 0; i < NUM_AXES; i++)
	{
		// The values are already floats and are passed on unscaled, apart from the sign. The
		// comparison is exact, so even a tiny movement is sent.
		const float value = state.*axes[i].field;
		if (value != last.*axes[i].field)
		{
			const XInputAxisInfo& info = XINPUT_AXES[i];
			InputManager::DispatchInputEvent(AxisKey(InputSourceType::XInput, index, i), axes[i].negate ? -value : value,
				GenericInputBinding::Unknown, info.generic_negative, info.generic_positive);
		}
	}

	for (uint32_t i = 0; i < NUM_BUTTONS; i++)
	{
		// The button's member pointer selects its pressure, which becomes the event's value, so a
		// half-pressed button can arrive as a fraction and not just as 0 or 1.
		const float value = state.*XINPUT_BUTTONS[i].extended;
		if (value != last.*XINPUT_BUTTONS[i].extended)
			InputManager::DispatchInputEvent(ButtonKey(InputSourceType::XInput, index, i), value);
	}

	last = state;
}

// Sends the slot's two stored speeds together. Callers make sure the slot is connected, which also
// means that the function table is loaded.
void XInputSource::SendMotors(uint32_t index)
{
	// The call receives a pointer to a copy, so the stored speeds stay as they were set whatever
	// it does with the structure.
	XInputVibration vibration = m_slots[index].motors;
	m_functions.set_state(m_functions.context, index, &vibration);
}
