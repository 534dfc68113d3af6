// InputBindingInfo: one bindable input of a controller or USB device type, as the types describe
// their inputs (static tables) and the UI shows them. With it the host input keys (InputBindingKey),
// the controller-independent names of controller inputs (GenericInputBinding) and the button
// layouts a host device reports.
#pragma once

#include <cstdint>

// Controller inputs named independently of any controller model, after the DualShock 2 inputs
// that carry them. Note the order Up, Right, Left, Down. 0 is no input (not "None": the X11
// headers define that name).
enum class GenericInputBinding : uint8_t
{
	Unknown,
	Up,
	Right,
	Left,
	Down,
	LUp,
	LRight,
	LDown,
	LLeft,
	L3,
	RUp,
	RRight,
	RDown,
	RLeft,
	R3,
	Triangle,
	Circle,
	Cross,
	Square,
	Select,
	Start,
	Analog, // the controller's system button
	L1,
	L2,
	R1,
	R2,
	SmallMotor, // high frequency
	LargeMotor, // low frequency
	Count
};

// The button layout a host device reports (0: not reported).
enum class InputLayout : uint8_t
{
	Unknown,
	Xbox,
	Playstation,
	Nintendo,
	Generic,
};

enum class InputSourceType : uint32_t
{
	Keyboard,
	Pointer,
	SDL,
	DInput,
	XInput,
	Count,
};

// Kind of key within a source. Hats, motors and haptic devices belong to the external sources.
enum class InputSubtype : uint32_t
{
	Button = 0,
	Axis = 1,
	Hat = 2, // one direction of a hat: hat * directions per hat + direction
	Motor = 3, // 0 large, 1 small
	Haptic = 4, // a device's one haptic rumble
};

// (0 is not called "None": the X11 headers define that name.)
enum class InputModifier : uint32_t
{
	Plain = 0, // the value as it is
	Negate = 1, // the negative half of an axis
	FullAxis = 2, // -1..1 passed as 0..1
};

// One host input as 64 bits: source type, device index, subtype, modifier, invert, the parser's
// needs-migration mark and the key code, button or axis number.
union InputBindingKey
{
	struct
	{
		InputSourceType source_type : 4;
		uint32_t source_index : 8;
		InputSubtype source_subtype : 3;
		InputModifier modifier : 2;
		uint32_t invert : 1;
		uint32_t needs_migration : 1;
		uint32_t unused : 13;
		uint32_t data;
	};
	uint64_t bits;

	// The key without modifier, invert and migration bits: the form bindings are registered,
	// looked up and compared under.
	constexpr InputBindingKey MaskDirection() const
	{
		InputBindingKey r{};
		r.bits = bits & ~(uint64_t{0xFu} << 15);
		return r;
	}
	bool operator==(const InputBindingKey& k) const { return bits == k.bits; }
	bool operator!=(const InputBindingKey& k) const { return bits != k.bits; }
};
static_assert(sizeof(InputBindingKey) == sizeof(uint64_t));

struct InputBindingInfo
{
	enum class Type : uint8_t
	{
		Unknown,
		Button,
		Axis,
		HalfAxis,
		Motor,
		Pointer, // a whole pointer device, no key part
		Keyboard, // host key events with their key code
		Device, // a whole device, no key part
		Macro, // a pad macro button
	};

	const char* name; // UTF-8; null marks an empty slot of a list
	const char* display_name;
	const char* icon_name; // glyph, may be null
	Type bind_type;
	uint16_t bind_index;
	::GenericInputBinding generic_mapping = ::GenericInputBinding::Unknown;
};
