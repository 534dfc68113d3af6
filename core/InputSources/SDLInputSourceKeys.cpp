// SDLInputSource's text side: key texts to keys and back (settings and display forms), glyphs, the
// rewrite of older texts, and the automatic mapping of a gamepad onto the generic inputs.
#include "core/InputSources/SDLInputSource.h"

#include "common/StringUtil.h"
#include "core/Host.h"
#include "core/HostHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace
{
	using GB = GenericInputBinding;
	using GamepadType = SDLInputSource::GamepadType;

	// The position in this table is the key data, and the texts are what settings store.
	// ParseKeyString searches it and KeyToString indexes it, so a reordered or renamed entry
	// changes the meaning of bindings already saved.
	constexpr std::array<const char*, SDLInputSource::NUM_GAMEPAD_AXES> AXIS_NAMES = {
		"LeftX", "LeftY", "RightX", "RightY", "LeftTrigger", "RightTrigger"};
	// Four entries, not six: the triggers, data 4 and 5, take their display names from TriggerName
	// because those depend on the pad type.
	constexpr std::array<const char*, 4> STICK_AXIS_DISPLAY_NAMES = {"Left X", "Left Y", "Right X", "Right Y"};
	// First the negative half of the axis, then the positive one. The Y axes grow downwards, so up
	// is the negative half. A trigger has no negative half; its Unknown entry is skipped by the
	// automatic mapping.
	constexpr std::array<std::pair<GB, GB>, SDLInputSource::NUM_GAMEPAD_AXES> AXIS_GENERIC = {{
		{GB::LLeft, GB::LRight},
		{GB::LUp, GB::LDown},
		{GB::RLeft, GB::RRight},
		{GB::RUp, GB::RDown},
		{GB::Unknown, GB::L2},
		{GB::Unknown, GB::R2},
	}};
	// Negative half first, as in AXIS_GENERIC; KeyToIcon picks the half by the key's modifier.
	constexpr std::array<std::pair<const char*, const char*>, 4> STICK_AXIS_ICONS = {{
		{"\u21BC", "\u21C0"},
		{"\u21BE", "\u21C2"},
		{"\u21BD", "\u21C1"},
		{"\u21BF", "\u21C3"},
	}};

	// Settings texts with the key data as position, under the same constraint as AXIS_NAMES:
	// FaceSouth is 0, Misc6 is 25, and 26 is already the first joystick button.
	constexpr std::array<const char*, SDLInputSource::NUM_GAMEPAD_BUTTONS> BUTTON_NAMES = {"FaceSouth", "FaceEast",
		"FaceWest", "FaceNorth", "Back", "Guide", "Start", "LeftStick", "RightStick", "LeftShoulder", "RightShoulder",
		"DPadUp", "DPadDown", "DPadLeft", "DPadRight", "Misc1", "Paddle1", "Paddle2", "Paddle3", "Paddle4", "Touchpad",
		"Misc2", "Misc3", "Misc4", "Misc5", "Misc6"};
	// Parallel to BUTTON_NAMES, for display alone; these texts are not parsed back, so they can
	// change without touching saved bindings.
	constexpr std::array<const char*, SDLInputSource::NUM_GAMEPAD_BUTTONS> BUTTON_DISPLAY_NAMES = {"Face South",
		"Face East", "Face West", "Face North", "Back", "Guide", "Start", "Left Stick", "Right Stick", "Left Shoulder",
		"Right Shoulder", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "Misc 1", "Paddle 1", "Paddle 2",
		"Paddle 3", "Paddle 4", "Touchpad", "Misc 2", "Misc 3", "Misc 4", "Misc 5", "Misc 6"};
	// Buttons 0 to 14, FaceSouth to DPadRight, have a generic counterpart. From Misc1 (15) on
	// there is none, so the two tables below must not be indexed without this bound.
	constexpr size_t NUM_GENERIC_BUTTONS = 15;
	constexpr std::array<GB, NUM_GENERIC_BUTTONS> BUTTON_GENERIC = {GB::Cross, GB::Circle, GB::Square, GB::Triangle,
		GB::Select, GB::Analog, GB::Start, GB::L3, GB::R3, GB::L1, GB::R1, GB::Up, GB::Down, GB::Left, GB::Right};
	constexpr std::array<const char*, NUM_GENERIC_BUTTONS> BUTTON_GENERIC_ICONS = {"\u21A7", "\u21A6", "\u21A4",
		"\u21A5", "\u21FA", "\u21F9", "\u21FB", "\u21BA", "\u21BB", "\u2198", "\u2199", "\u219F", "\u21A1", "\u219E",
		"\u21A0"};

	// The position is the low two bits of a hat key's data: Hat1East is 1 * 4 + 1 = 5.
	constexpr std::array<const char*, 4> HAT_DIRECTIONS = {"North", "East", "South", "West"};

	// Face-button labels 1 to 8 (index 0 unused).
	constexpr std::array<const char*, 9> LABEL_NAMES = {
		nullptr, "A", "B", "X", "Y", "Cross", "Circle", "Square", "Triangle"};
	// Indexed by label, not by button position. KeyToIcon uses it for face buttons when the pad's
	// type table gives no glyph.
	constexpr std::array<const char*, 9> LABEL_ICONS = {
		nullptr, "\u21D3", "\u21D2", "\u21D0", "\u21D1", "\u21E3", "\u21E2", "\u21E0", "\u21E1"};

	// Button names and glyphs by gamepad type 1 to 7 (index 0 unused); null: the generic rule.
	struct TypeTable
	{
		// Indexed by button key data. A null inside the counted range and an index past the count
		// both mean that the caller goes on to its next rule.
		std::array<const char*, 16> names;
		size_t num_names;
		std::array<const char*, 21> icons;
		size_t num_icons;
	};
	// Only the face buttons differ from the generic rule here; button 4 and up fail the count
	// check and take the generic names and glyphs.
	constexpr TypeTable TYPE_STANDARD = {{"A", "B", "X", "Y"}, 4, {"\u21D3", "\u21D2", "\u21D0", "\u21D1"}, 4};
	// The null names let the face buttons fall through to GetFaceButtonLabel, and Back to Right
	// Stick to the generic display names. They also keep LB and RB at positions 9 and 10.
	constexpr TypeTable TYPE_XBOX360 = {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
											"LB", "RB"},
		11,
		{"\u21D3", "\u21D2", "\u21D0", "\u21D1", "\u21FF", "\uE001", "\u2201", nullptr, nullptr, nullptr, nullptr, "\u227B",
			"\u227D", "\u227A", "\u227C"},
		15};
	// Back and Start have names of their own but null glyphs, so KeyToIcon draws them with the
	// generic icons.
	constexpr TypeTable TYPE_XBOXONE = {{nullptr, nullptr, nullptr, nullptr, "View", "Xbox", "Menu", nullptr, nullptr,
											"LB", "RB"},
		11,
		{"\u21D3", "\u21D2", "\u21D0", "\u21D1", nullptr, "\uE001", nullptr, nullptr, nullptr, nullptr, nullptr, "\u227B",
			"\u227D", "\u227A", "\u227C"},
		15};
// Expands to fifteen glyphs for buttons 0 to 14, with only Back (4) and Start (6) differing
// between the PlayStation types. The count matters: whatever follows the macro in an initializer
// starts at button 15.
#define PS_ICONS(back, start) \
	"\u21E3", "\u21E2", "\u21E0", "\u21E1", back, "\uE000", start, "\u21BA", "\u21BB", "\u21B0", "\u21B1", "\u219F", \
		"\u21A1", "\u219E", "\u21A0"
	constexpr TypeTable TYPE_PS3 = {{"Cross", "Circle", "Square", "Triangle", "Select", "PS", "Start", "Left Stick",
										"Right Stick", "L1", "R1"},
		11, {PS_ICONS("\u21F7", "\u21F8")}, 15};
	// After the macro's fifteen glyphs, five nulls cover buttons 15 to 19 so that the last glyph
	// lands on 20, Touchpad.
	constexpr TypeTable TYPE_PS4 = {{"Cross", "Circle", "Square", "Triangle", "Share", "PS", "Options", "Left Stick",
										"Right Stick", "L1", "R1"},
		11, {PS_ICONS("\u21E6", "\u21E8"), nullptr, nullptr, nullptr, nullptr, nullptr, "\u21E7"}, 21};
	// The four nulls leave the D-pad to the generic names and put "Mute" at 15, which is Misc1 in
	// the settings text.
	constexpr TypeTable TYPE_PS5 = {{"Cross", "Circle", "Square", "Triangle", "Create", "PS", "Options", "Left Stick",
										"Right Stick", "L1", "R1", nullptr, nullptr, nullptr, nullptr, "Mute"},
		16, {PS_ICONS("\u2206", "\u2208"), nullptr, nullptr, nullptr, nullptr, nullptr, "\u2207"}, 21};
#undef PS_ICONS
	// Listed by position, not by letter: south is B, east A, west Y and north X. The glyphs follow
	// the same order.
	constexpr TypeTable TYPE_SWITCH_PRO = {{"B", "A", "Y", "X", "Minus", "Home", "Plus", "Left Stick", "Right Stick", "L",
											   "R"},
		11,
		{"\u21D2", "\u21D3", "\u21D1", "\u21D0", "\u21FD", "\u21F9", "\u21FE", "\u21BA", "\u21BB", "\u219C", "\u219D",
			"\u2200", "\u2202", "\u21FF", "\u2201"},
		15};

	// Null for a plain joystick and for the Joy-Con types, so callers test the pointer before they
	// look at a count. The tables have static storage, so the pointer stays valid.
	const TypeTable* GetTypeTable(GamepadType type)
	{
		switch (type)
		{
			case GamepadType::Standard: return &TYPE_STANDARD;
			case GamepadType::Xbox360: return &TYPE_XBOX360;
			case GamepadType::XboxOne: return &TYPE_XBOXONE;
			case GamepadType::PS3: return &TYPE_PS3;
			case GamepadType::PS4: return &TYPE_PS4;
			case GamepadType::PS5: return &TYPE_PS5;
			case GamepadType::SwitchPro: return &TYPE_SWITCH_PRO;
			default: return nullptr;
		}
	}

	// The three types whose triggers are called L2 and R2 and share one pair of trigger glyphs.
	bool IsPlayStationType(GamepadType type)
	{
		return type == GamepadType::PS3 || type == GamepadType::PS4 || type == GamepadType::PS5;
	}

	// Expects data 4 or 5. Anything but 4 gives the right trigger, so the caller has to sort out
	// the other axes first, as KeyToString does.
	const char* TriggerName(GamepadType type, uint32_t data)
	{
		if (IsPlayStationType(type))
			return (data == 4) ? "L2" : "R2";
		return (data == 4) ? "Left Trigger" : "Right Trigger";
	}

	// Same precondition as TriggerName. KeyToIcon passes the type after the layout override, so
	// the glyph can differ from the connected pad's own.
	const char* TriggerIcon(GamepadType type, uint32_t data)
	{
		if (IsPlayStationType(type))
			return (data == 4) ? "\u21B2" : "\u21B3";
		if (type == GamepadType::SwitchPro)
			return (data == 4) ? "\u219A" : "\u219B";
		return (data == 4) ? "\u21DC" : "\u21DD";
	}

	// A PS3 pad's pressures on joystick axes 6 to 15: key data 12 to 21.
	constexpr uint32_t FIRST_PRESSURE_DATA = 12;
	constexpr uint32_t NUM_PRESSURE_AXES = 10;
	// Index 0 is key data 12, that is joystick axis 6. This order must match PRESSURE_ICONS and
	// PRESSURE_GENERIC, which are indexed the same way.
	constexpr std::array<const char*, NUM_PRESSURE_AXES> PRESSURE_NAMES = {"Cross (Pressure)", "Circle (Pressure)",
		"Square (Pressure)", "Triangle (Pressure)", "L1 (Pressure)", "R1 (Pressure)", "D-Pad Up (Pressure)",
		"D-Pad Down (Pressure)", "D-Pad Left (Pressure)", "D-Pad Right (Pressure)"};
	constexpr std::array<const char*, NUM_PRESSURE_AXES> PRESSURE_ICONS = {"P\u21E3", "P\u21E2", "P\u21E0", "P\u21E1",
		"P\u21B0", "P\u21B1", "P\u219F", "P\u21A1", "P\u219E", "P\u21A0"};
	// GetGenericBindingMapping pairs entry i with joystick axis i + 6, so Cross is bound to
	// FullJoyAxis6.
	constexpr std::array<GB, NUM_PRESSURE_AXES> PRESSURE_GENERIC = {
		GB::Cross, GB::Circle, GB::Square, GB::Triangle, GB::L1, GB::R1, GB::Up, GB::Down, GB::Left, GB::Right};

	// A pressure counts only as a full, uninverted axis. On the same pad "FullJoyAxis6" (data 12)
	// displays as "Cross (Pressure)", while "+JoyAxis6" stays "+Axis 7".
	bool IsPressureKey(bool pressure_pad, InputBindingKey key)
	{
		return pressure_pad && key.modifier == InputModifier::FullAxis && !key.invert && key.data >= FIRST_PRESSURE_DATA &&
			   key.data < FIRST_PRESSURE_DATA + NUM_PRESSURE_AXES;
	}

	// The settings form has no space after "Full" because ParseKeyString cuts exactly four
	// characters and expects the axis name right behind them.
	const char* AxisPrefix(InputModifier modifier, bool display)
	{
		switch (modifier)
		{
			case InputModifier::Negate: return "-";
			case InputModifier::FullAxis: return display ? "Full " : "Full";
			default: return "+";
		}
	}

	// Decimal digits at the start of `text` as a 32-bit unsigned number; nothing without a digit or
	// on overflow. `rest` receives what follows.
	std::optional<uint32_t> ParseNumber(std::string_view text, std::string_view* rest)
	{
		// The first character is tested here so that a sign, a space or a missing number is
		// refused before the conversion; `rest` is then left as the caller had it.
		if (text.empty() || text[0] < '0' || text[0] > '9')
			return std::nullopt;
		return StringUtil::FromChars<uint32_t>(text, 10, rest);
	}

	// `number` + `offset`, nothing when it does not fit the key's data.
	std::optional<uint32_t> OffsetData(std::optional<uint32_t> number, uint32_t offset)
	{
		// Compared by subtraction, since adding first could wrap: 4294967295 with offset 6 would
		// otherwise become 5 and name a gamepad axis.
		if (!number.has_value() || number.value() > UINT32_MAX - offset)
			return std::nullopt;
		return number.value() + offset;
	}

	// The "~" of an axis text: only a lone "~" after the digits inverts.
	bool InvertSuffix(std::string_view rest)
	{
		return rest == "~";
	}

	// Shared by all sources in the process and atomic, so the migration notice appears at most
	// once per run even if bindings are parsed on several threads.
	std::atomic<bool> s_migration_notice_shown{false};
} // namespace

// The bounds check sends buttons from 15 up, joystick buttons included, to Unknown instead of
// reading past the table.
GenericInputBinding SDLGamepadButtonGeneric(uint32_t data)
{
	return (data < NUM_GENERIC_BUTTONS) ? BUTTON_GENERIC[data] : GB::Unknown;
}

// Gives the negative and positive halves. Joystick axes, data 6 and up, have no generic meaning
// and give Unknown for both.
std::pair<GenericInputBinding, GenericInputBinding> SDLGamepadAxisGeneric(uint32_t data)
{
	return (data < AXIS_GENERIC.size()) ? AXIS_GENERIC[data] : std::make_pair(GB::Unknown, GB::Unknown);
}

// --- Parsing ------------------------------------------------------------------------------------------

std::optional<InputBindingKey> SDLInputSource::ParseKeyString(std::string_view device, std::string_view binding)
{
	// Three characters cannot hold the "SDL-" prefix. The empty check also covers the reads of
	// binding[0] below.
	if (device.size() <= 3 || binding.empty())
		return std::nullopt;
	const std::optional<int32_t> number = ParseDeviceNumber(device, "SDL-");
	if (!number.has_value())
		return std::nullopt;
	const uint32_t index = static_cast<uint32_t>(number.value()) & 0xFFu;

	// Older texts: a face-button letter, axes and buttons by number.
	if (binding.size() == 1)
	{
		static constexpr std::string_view LETTERS = "ABXY";
		// The letter's place in "ABXY" goes on as 0 to 3. It names a printed label, not a
		// position, so the button depends on the connected pad.
		const size_t letter = LETTERS.find(binding[0]);
		if (letter != std::string_view::npos)
			return ParseOldFaceButton(index, static_cast<uint32_t>(letter));
	}
	if (binding.starts_with("+Axis") || binding.starts_with("-Axis"))
	{
		std::string_view rest;
		// The number is the key data itself, with no offset: "-Axis1" becomes data 1 negated and
		// is written back as "-LeftY", "+Axis6" as "+JoyAxis0". Without digits the text falls
		// through to the newer forms.
		if (const std::optional<uint32_t> axis = ParseNumber(binding.substr(5), &rest))
		{
			InputBindingKey key = AxisKey(InputSourceType::SDL, index, axis.value());
			key.modifier = (binding[0] == '-') ? InputModifier::Negate : InputModifier::Plain;
			key.invert = InvertSuffix(rest);
			// Marks a key read from an older text, whose settings form from KeyToString differs
			// from the text that was parsed.
			key.needs_migration = true;
			return key;
		}
	}
	if (binding.starts_with("FullAxis"))
	{
		std::string_view rest;
		// Must be tried before the general "Full" branch, which would look for an axis named
		// "Axis0" and refuse the text.
		if (const std::optional<uint32_t> axis = ParseNumber(binding.substr(8), &rest))
		{
			InputBindingKey key = AxisKey(InputSourceType::SDL, index, axis.value());
			key.modifier = InputModifier::FullAxis;
			key.invert = InvertSuffix(rest);
			key.needs_migration = true;
			return key;
		}
	}
	if (binding.starts_with("Button"))
	{
		std::string_view rest;
		// Older button numbers sit five below the key data: "Button21" becomes 26, which
		// KeyToString writes as "JoyButton0".
		if (const std::optional<uint32_t> data = OffsetData(ParseNumber(binding.substr(6), &rest), 5))
		{
			InputBindingKey key = ButtonKey(InputSourceType::SDL, index, data.value());
			key.needs_migration = true;
			return key;
		}
	}

	// Every text with this ending is settled here, so an unknown motor name is refused and not
	// looked up as a button. Data 0 is the large motor, 1 the small one.
	if (binding.ends_with("Motor"))
	{
		if (binding == "LargeMotor")
			return MotorKey(InputSourceType::SDL, index, 0);
		if (binding == "SmallMotor")
			return MotorKey(InputSourceType::SDL, index, 1);
		return std::nullopt;
	}
	if (binding.ends_with("Haptic"))
	{
		// Built as a motor key and then given its own subtype, because a haptic device is driven
		// as one unit with no large and small part.
		InputBindingKey key = MotorKey(InputSourceType::SDL, index, 0);
		key.source_subtype = InputSubtype::Haptic;
		return key;
	}

	const bool negative = binding.starts_with('-');
	const bool full = binding.starts_with("Full");
	// No sign and no "Full": the text can only be a hat, a joystick button or a named gamepad
	// button.
	if (!negative && !full && !binding.starts_with('+'))
	{
		if (binding.starts_with("Hat"))
		{
			std::string_view direction;
			const std::optional<uint32_t> hat = ParseNumber(binding.substr(3), &direction);
			const auto it = std::find(HAT_DIRECTIONS.begin(), HAT_DIRECTIONS.end(), direction);
			// Without digits the direction stays empty and matches nothing. The upper limit keeps
			// hat * 4 + 3 within 32 bits.
			if (!hat.has_value() || it == HAT_DIRECTIONS.end() || hat.value() > (UINT32_MAX - 3) / 4)
				return std::nullopt;
			return HatKey(InputSourceType::SDL, index, hat.value(), static_cast<uint32_t>(it - HAT_DIRECTIONS.begin()), 4);
		}
		if (binding.starts_with("JoyButton"))
		{
			std::string_view rest;
			const std::optional<uint32_t> data = OffsetData(ParseNumber(binding.substr(9), &rest), FIRST_JOYSTICK_BUTTON);
			if (!data.has_value())
				return std::nullopt;
			return ButtonKey(InputSourceType::SDL, index, data.value());
		}
		// The whole text must match, and its position becomes the key data: "Start" gives 6.
		const auto it = std::find(BUTTON_NAMES.begin(), BUTTON_NAMES.end(), binding);
		if (it == BUTTON_NAMES.end())
			return std::nullopt;
		return ButtonKey(InputSourceType::SDL, index, static_cast<uint32_t>(it - BUTTON_NAMES.begin()));
	}

	// Drops "Full" or the single sign character, so one path serves all three modifiers:
	// "-JoyAxis0~" goes on as "JoyAxis0~" and ends as data 6, negated and inverted.
	const std::string_view rest_of_axis = binding.substr(full ? 4 : 1);
	const InputModifier modifier = full ? InputModifier::FullAxis : (negative ? InputModifier::Negate : InputModifier::Plain);
	if (rest_of_axis.starts_with("JoyAxis"))
	{
		std::string_view rest;
		const std::optional<uint32_t> data = OffsetData(ParseNumber(rest_of_axis.substr(7), &rest), FIRST_JOYSTICK_AXIS);
		if (!data.has_value())
			return std::nullopt;
		InputBindingKey key = AxisKey(InputSourceType::SDL, index, data.value());
		key.modifier = modifier;
		key.invert = InvertSuffix(rest);
		return key;
	}
	// Named axes take no "~": "+LeftX~" matches nothing and is refused. KeyToString accordingly
	// writes no "~" for them.
	const auto it = std::find(AXIS_NAMES.begin(), AXIS_NAMES.end(), rest_of_axis);
	if (it == AXIS_NAMES.end())
		return std::nullopt;
	InputBindingKey key = AxisKey(InputSourceType::SDL, index, static_cast<uint32_t>(it - AXIS_NAMES.begin()));
	key.modifier = modifier;
	return key;
}

// Turns a printed letter into a button position by searching the connected pad's face labels. If a
// type labels south B and east A, an old "A" (letter 0) becomes button 1, FaceEast.
std::optional<InputBindingKey> SDLInputSource::ParseOldFaceButton(uint32_t device_index, uint32_t letter)
{
	// The letter's label: A, B, X, Y are labels 1 to 4.
	const ButtonLabel letter_label = static_cast<ButtonLabel>(letter + 1);
	// Held until return: it guards the controller list, the pointer found in it and the list of
	// pending migrations.
	std::unique_lock lock(m_controllers_mutex);
	const Controller* const controller = FindControllerByPlayer(static_cast<int32_t>(device_index));
	if (!controller || !controller->gamepad)
	{
		// Decided once a gamepad of this player opens (the bindings are then parsed again).
		const int32_t player = static_cast<int32_t>(device_index);
		// One entry per player is enough, however many old letters its bindings contain.
		if (std::find(m_pending_migrations.begin(), m_pending_migrations.end(), player) == m_pending_migrations.end())
			m_pending_migrations.push_back(player);
		return std::nullopt;
	}

	// The fallback when no face carries the letter: A, B, X and Y then stay at south, east, west
	// and north, as on an Xbox pad.
	uint32_t button = letter;
	for (uint32_t face = 0; face < 4; face++)
	{
		if (GetFaceButtonLabel(controller->type, face) != letter_label)
			continue;
		// The flag is exchanged only after a real move is found, so pads whose letters are already
		// in place do not use up the single notice.
		if (face != letter && !s_migration_notice_shown.exchange(true))
		{
			Host::ReportInfoAsync(Host::TranslateToCString("SDLInputSource", "SDL3 Migration"),
				Host::TranslateToCString("SDLInputSource",
					"As part of our upgrade to SDL3, we've had to migrate your binds.\nYour controller did not match the "
					"Xbox layout and may need rebinding.\nPlease verify your controller settings and amend if required."));
			// The settings are touched on the CPU thread, not under the controller lock held here,
			// and a value already present is kept.
			Host::RunOnCPUThread([]() {
				if (!Host::ContainsBaseSettingValue("UI", "SDL2NintendoLayout"))
					Host::SetBaseStringSettingValue("UI", "SDL2NintendoLayout", "auto");
			});
		}
		button = face;
		break;
	}
	InputBindingKey key = ButtonKey(InputSourceType::SDL, device_index, button);
	key.needs_migration = true;
	return key;
}

// --- Settings and display forms -----------------------------------------------------------------------

std::string SDLInputSource::KeyToString(InputBindingKey key, bool display, bool migration)
{
	// The settings form comes from the key alone, so bindings can be saved with no pad connected.
	// The display form needs the controller for its type and therefore takes the lock.
	if (key.source_type != InputSourceType::SDL)
		return {};
	const uint32_t index = key.source_index;
	const uint32_t data = key.data;

	if (!display)
	{
		// A migration keeps the "~" even while inversion is ignored; otherwise rewriting an old
		// text would drop it for good.
		const char* const invert = (key.invert && (migration || !IgnoreInversion())) ? "~" : "";
		switch (key.source_subtype)
		{
			case InputSubtype::Button:
				if (data < NUM_GAMEPAD_BUTTONS)
					return fmt::format("SDL-{}/{}", index, BUTTON_NAMES[data]);
				return fmt::format("SDL-{}/JoyButton{}", index, data - FIRST_JOYSTICK_BUTTON);
			case InputSubtype::Axis:
				if (data < NUM_GAMEPAD_AXES)
					return fmt::format("SDL-{}/{}{}", index, AxisPrefix(key.modifier, false), AXIS_NAMES[data]);
				// The reverse of the parser's offset: data 8 is written as JoyAxis2.
				return fmt::format("SDL-{}/{}JoyAxis{}{}", index, AxisPrefix(key.modifier, false), data - FIRST_JOYSTICK_AXIS,
					invert);
			case InputSubtype::Hat:
				// Undoes hat * 4 + direction: data 9 gives hat 2 and direction 1, "Hat2East".
				return fmt::format("SDL-{}/Hat{}{}", index, data / 4, HAT_DIRECTIONS[data & 3]);
			case InputSubtype::Motor:
				return fmt::format("SDL-{}/{}Motor", index, (data == 0) ? "Large" : "Small");
			case InputSubtype::Haptic:
				return fmt::format("SDL-{}/Haptic", index);
			default:
				return {};
		}
	}

	std::unique_lock lock(m_controllers_mutex);
	const Controller* const controller = FindControllerByPlayer(static_cast<int32_t>(index));
	const GamepadType type = controller ? controller->type : GamepadType::Unknown;
	switch (key.source_subtype)
	{
		case InputSubtype::Button:
		{
			// The type table comes first, then joystick numbers, then the face label, and the
			// generic name last.
			if (const TypeTable* const table = GetTypeTable(type); table && data < table->num_names && table->names[data])
				return fmt::format("SDL-{} {}", index, table->names[data]);
			// Display numbers start at 1, so data 26 shows as "Button 1" though settings say
			// JoyButton0. This test must precede the name lookup below, whose table ends at 25.
			if (data >= FIRST_JOYSTICK_BUTTON)
				return fmt::format("SDL-{} Button {}", index, data - (FIRST_JOYSTICK_BUTTON - 1));
			if (data < 4 && controller && controller->gamepad)
			{
				if (const ButtonLabel label = GetFaceButtonLabel(type, data); label != 0)
					return fmt::format("SDL-{} {}", index, LABEL_NAMES[label]);
			}
			return fmt::format("SDL-{} {}", index, BUTTON_DISPLAY_NAMES[data]);
		}
		case InputSubtype::Axis:
			if (data < 4)
				return fmt::format("SDL-{} {}{}", index, AxisPrefix(key.modifier, true), STICK_AXIS_DISPLAY_NAMES[data]);
			// A trigger is shown without its modifier, so the half and the full axis read the
			// same.
			if (data < NUM_GAMEPAD_AXES)
				return fmt::format("SDL-{} {}", index, TriggerName(type, data));
			// Tested before the numbered form, which would otherwise claim these keys too.
			if (IsPressureKey(controller && controller->pressure, key))
				return fmt::format("SDL-{} {}", index, PRESSURE_NAMES[data - FIRST_PRESSURE_DATA]);
			return fmt::format("SDL-{} {}Axis {}{}", index, AxisPrefix(key.modifier, true), data - (FIRST_JOYSTICK_AXIS - 1),
				key.invert ? "~" : "");
		case InputSubtype::Hat:
			// Counted from 1 on display: data 9 is "Hat 3 East" here and "Hat2East" in settings.
			return fmt::format("SDL-{} Hat {} {}", index, data / 4 + 1, HAT_DIRECTIONS[data & 3]);
		case InputSubtype::Motor:
			return fmt::format("SDL-{} {} Motor", index, (data == 0) ? "Large" : "Small");
		case InputSubtype::Haptic:
			return fmt::format("SDL-{} Haptic", index);
		default:
			return {};
	}
}

// An empty string means there is no glyph for the key, which is the result for hats, motors and
// haptics.
std::string SDLInputSource::KeyToIcon(InputBindingKey key)
{
	if (key.source_type != InputSourceType::SDL)
		return {};
	const uint32_t index = key.source_index;
	const uint32_t data = key.data;

	std::unique_lock lock(m_controllers_mutex);
	const Controller* const controller = FindControllerByPlayer(static_cast<int32_t>(index));
	GamepadType type = controller ? controller->type : GamepadType::Unknown;
	const InputLayout layout = InputManager::GetLayoutOverride();
	// A chosen layout replaces the pad's own type before any table is consulted, even with no pad
	// connected. Generic maps to Unknown, which has no table.
	switch (layout)
	{
		case InputLayout::Xbox: type = GamepadType::XboxOne; break;
		case InputLayout::Playstation: type = GamepadType::PS5; break;
		case InputLayout::Nintendo: type = GamepadType::SwitchPro; break;
		case InputLayout::Generic: type = GamepadType::Unknown; break;
		default: break;
	}

	const char* glyph = nullptr;
	switch (key.source_subtype)
	{
		case InputSubtype::Button:
			// The type's glyph wins, then the pad's own face label, then the generic icon. The
			// Generic layout has to be excluded by name in the second step, since that step reads
			// the real type and would bring the labels back.
			if (const TypeTable* const table = GetTypeTable(type); table && data < table->num_icons && table->icons[data])
				glyph = table->icons[data];
			else if (data < 4 && controller && controller->gamepad && layout != InputLayout::Generic &&
					 GetFaceButtonLabel(controller->type, data) != 0)
				glyph = LABEL_ICONS[GetFaceButtonLabel(controller->type, data)];
			else if (data < NUM_GENERIC_BUTTONS)
				glyph = BUTTON_GENERIC_ICONS[data];
			break;
		case InputSubtype::Axis:
			// The stick and trigger glyphs stand for a direction, so a full axis gets none unless
			// it is a pressure.
			if (key.modifier == InputModifier::FullAxis)
			{
				if (IsPressureKey(controller && controller->pressure, key))
					return fmt::format("SDL-{} {}", index, PRESSURE_ICONS[data - FIRST_PRESSURE_DATA]);
			}
			else if (data < 4)
			{
				glyph = (key.modifier == InputModifier::Negate) ? STICK_AXIS_ICONS[data].first : STICK_AXIS_ICONS[data].second;
			}
			else if (data < NUM_GAMEPAD_AXES)
			{
				glyph = TriggerIcon(type, data);
			}
			break;
		default:
			break;
	}
	return glyph ? fmt::format("SDL-{}  {}", index, glyph) : std::string();
}

// --- Automatic mapping ----------------------------------------------------------------------------------

bool SDLInputSource::GetGenericBindingMapping(std::string_view device,
	std::vector<std::pair<GenericInputBinding, std::string>>* mapping)
{
	const std::optional<int32_t> number = ParseDeviceNumber(device, "SDL-");
	if (!number.has_value())
		return false;
	const Controller* const controller = FindControllerByPlayer(number.value());
	// A plain joystick is refused because the names below describe gamepad positions. `mapping` is
	// still untouched at this point.
	if (!controller || !controller->gamepad)
		return false;
	const int32_t id = controller->player_id;

	for (uint32_t axis = 0; axis < NUM_GAMEPAD_AXES; axis++)
	{
		// A stick axis yields two entries, such as "-LeftX" and "+LeftX"; a trigger yields only
		// its "+" half.
		const auto [negative, positive] = AXIS_GENERIC[axis];
		if (negative != GB::Unknown)
			mapping->emplace_back(negative, fmt::format("SDL-{}/-{}", id, AXIS_NAMES[axis]));
		if (positive != GB::Unknown)
			mapping->emplace_back(positive, fmt::format("SDL-{}/+{}", id, AXIS_NAMES[axis]));
	}

	// On a pressure pad the face buttons, shoulders and D-pad are bound through their axes only;
	// adding the buttons as well would map the same generic input twice.
	if (controller->pressure)
	{
		for (uint32_t i = 0; i < NUM_PRESSURE_AXES; i++)
			mapping->emplace_back(PRESSURE_GENERIC[i], fmt::format("SDL-{}/FullJoyAxis{}", id, i + FIRST_JOYSTICK_AXIS));
		// Back, Guide, Start and the stick clicks; the rest comes from the pressure axes.
		for (uint32_t button = 4; button <= 8; button++)
			mapping->emplace_back(BUTTON_GENERIC[button], fmt::format("SDL-{}/{}", id, BUTTON_NAMES[button]));
	}
	else
	{
		for (uint32_t button = 0; button < NUM_GENERIC_BUTTONS; button++)
			mapping->emplace_back(BUTTON_GENERIC[button], fmt::format("SDL-{}/{}", id, BUTTON_NAMES[button]));
	}

	// With rumble or a running haptic effect the two motors can be bound separately. Otherwise
	// both generic motors share the one Haptic key.
	if (controller->gamepad_rumble || controller->haptic_effect >= 0)
	{
		mapping->emplace_back(GB::SmallMotor, fmt::format("SDL-{}/SmallMotor", id));
		mapping->emplace_back(GB::LargeMotor, fmt::format("SDL-{}/LargeMotor", id));
	}
	else
	{
		mapping->emplace_back(GB::SmallMotor, fmt::format("SDL-{}/Haptic", id));
		mapping->emplace_back(GB::LargeMotor, fmt::format("SDL-{}/Haptic", id));
	}
	return true;
}
