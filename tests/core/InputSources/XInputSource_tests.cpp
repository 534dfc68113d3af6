// The XInput source through a library of our own (a fake loader): key strings in every form,
// connecting slots, the state comparison and its scaling, motors; and on this system, where no
// library loads, a source that stays off.

#include "core/InputSources/XInputSource.h"

#include "core/Input/InputManager.h"
#include "core/InputSources/InputSourceFactory.h"
#include "tests/TestLogCapture.h"
#include "tests/core/InputSources/InputSourceTestSupport.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace
{
	// An XInput library: four slots, each with the results its calls give.
	struct FakeXInputLibrary
	{
		// The result fields are returned by the fake calls as they stand, with 0 meaning success.
		// A slot starts as not connected until Plug() is called.
		struct SlotData
		{
			uint32_t state_result = XInputSource::RESULT_DEVICE_NOT_CONNECTED;
			XInputState state{};
			uint32_t extended_result = XInputSource::RESULT_DEVICE_NOT_CONNECTED;
			XInputExtendedState extended{};
			uint32_t caps_result = 0;
			XInputCapabilities caps{};
		};

		bool loads = true;
		// These two switches decide which function pointers Load() leaves null, as a library
		// lacking those exports would.
		bool has_set_state = true;
		bool has_extended = false;
		std::array<SlotData, 4> slots{};
		// (slot, large, small) of every set-state call.
		std::vector<std::tuple<uint32_t, uint16_t, uint16_t>> motor_calls;
		// Goes up with a successful load and down with an unload, so 0 after a failure or a
		// shutdown means that the library was given back.
		int loaded = 0;

		// The function table holds plain function pointers, so the object travels through the
		// context pointer.
		static FakeXInputLibrary& From(void* context) { return *static_cast<FakeXInputLibrary*>(context); }

		static uint32_t GetState(void* context, uint32_t index, XInputState* state)
		{
			// at() throws for an index above 3, so asking for a slot that does not exist fails the
			// test.
			const SlotData& slot = From(context).slots.at(index);
			// A failed read leaves the caller's structure untouched.
			if (slot.state_result == 0)
				*state = slot.state;
			return slot.state_result;
		}
		static uint32_t SetState(void* context, uint32_t index, XInputVibration* vibration)
		{
			// The left motor is the large one and the right motor the small one.
			From(context).motor_calls.emplace_back(index, vibration->left_motor_speed, vibration->right_motor_speed);
			return 0;
		}
		static uint32_t GetCapabilities(void* context, uint32_t index, uint32_t flags, XInputCapabilities* caps)
		{
			const SlotData& slot = From(context).slots.at(index);
			if (slot.caps_result == 0)
				*caps = slot.caps;
			else
				caps->vibration = {0xAAAA, 0xAAAA}; // must not count
			return slot.caps_result;
		}
		static uint32_t GetExtended(void* context, uint32_t index, XInputExtendedState* state)
		{
			const SlotData& slot = From(context).slots.at(index);
			if (slot.extended_result == 0)
				*state = slot.extended;
			return slot.extended_result;
		}
		// A fixed value that FailingReadsDisconnect looks for in the log.
		static uint32_t GetLastError(void*) { return 0x1F; }

		static bool Load(void* context, XInputFunctions* functions)
		{
			FakeXInputLibrary& lib = From(context);
			if (!lib.loads)
				return false;
			lib.loaded++;
			functions->context = context;
			functions->get_state = &GetState;
			// Loading still succeeds with a missing function. The source has to notice the null
			// pointer itself and unload again.
			functions->set_state = lib.has_set_state ? &SetState : nullptr;
			functions->get_capabilities = &GetCapabilities;
			functions->get_extended = lib.has_extended ? &GetExtended : nullptr;
			functions->get_last_error = &GetLastError;
			return true;
		}
		static void Unload(void* context) { From(context).loaded--; }

		// The loader keeps a pointer to this object, which must outlive the source. In the tests
		// it is a fixture member and the source is a local variable, so the source goes first.
		XInputLoader Loader() { return XInputLoader{this, &Load, &Unload}; }

		// Both ways of reading the state succeed afterwards, so a test can choose either with
		// has_extended. A motor counts as present when its value is not zero.
		void Plug(uint32_t index, uint16_t large_motor, uint16_t small_motor)
		{
			slots[index].state_result = 0;
			slots[index].extended_result = 0;
			slots[index].caps.vibration = {large_motor, small_motor};
		}
	};

	class XInputSourceTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The recorder writes into the fixture's events list, which tests clear between steps.
			InputSourceTest::ResetAndRecord(events);
		}
		void TearDown() override { InputManager::Shutdown(); }

		// Takes the lock for the call, as Initialize() demands one. The result is left to the
		// caller, since some tests expect the start to fail.
		bool Start(XInputSource& source)
		{
			std::unique_lock lock(settings_mutex);
			return source.Initialize(settings, lock);
		}

		FakeXInputLibrary lib;
		MemorySettingsInterface settings;
		std::recursive_mutex settings_mutex;
		std::vector<InputSourceTest::Event> events;
	};

	InputBindingKey XInputTestKey(uint32_t device, InputSubtype subtype, uint32_t data,
		InputModifier modifier = InputModifier::Plain)
	{
		// Zeroed first, so that fields not set here, such as the inversion flag, compare equal to
		// those of a parsed key.
		InputBindingKey key{};
		key.source_type = InputSourceType::XInput;
		key.source_index = device;
		key.source_subtype = subtype;
		key.modifier = modifier;
		key.data = data;
		return key;
	}
} // namespace

// The source is never started: turning keys into text and back needs neither a library nor a
// controller.
TEST(XInputSourceKeys, KeyStringsInEveryForm)
{
	XInputSource source;
	struct Case
	{
		const char* device;
		const char* input;
		InputSubtype subtype;
		uint32_t data;
		InputModifier modifier;
		const char* display;
		const char* icon;
	};
	// The data number is the position in the source's tables: the D-pad starts at 0, "A" is 10 and
	// "Guide" is 14. The axes run from LeftX at 0 to RightTrigger at 5.
	const Case cases[] = {
		{"XInput-0", "A", InputSubtype::Button, 10, InputModifier::Plain, "XInput-0 A", "XInput-0  \u21D3"},
		{"XInput-3", "DPadUp", InputSubtype::Button, 0, InputModifier::Plain, "XInput-3 D-Pad Up", "XInput-3  \u227B"},
		{"XInput-1", "DPadRight", InputSubtype::Button, 3, InputModifier::Plain, "XInput-1 D-Pad Right", "XInput-1  \u227C"},
		{"XInput-0", "Back", InputSubtype::Button, 5, InputModifier::Plain, "XInput-0 Back", "XInput-0  \u21FA"},
		{"XInput-0", "RightShoulder", InputSubtype::Button, 9, InputModifier::Plain, "XInput-0 Right Shoulder", "XInput-0  \u2199"},
		{"XInput-0", "Y", InputSubtype::Button, 13, InputModifier::Plain, "XInput-0 Y", "XInput-0  \u21D1"},
		{"XInput-2", "Guide", InputSubtype::Button, 14, InputModifier::Plain, "XInput-2 Xbox", "XInput-2  \uE001"},
		{"XInput-0", "+LeftX", InputSubtype::Axis, 0, InputModifier::Plain, "XInput-0 +Left X", "XInput-0  \u21C0"},
		{"XInput-0", "-LeftX", InputSubtype::Axis, 0, InputModifier::Negate, "XInput-0 -Left X", "XInput-0  \u21BC"},
		{"XInput-0", "-LeftY", InputSubtype::Axis, 1, InputModifier::Negate, "XInput-0 -Left Y", "XInput-0  \u21BE"},
		{"XInput-0", "+RightY", InputSubtype::Axis, 3, InputModifier::Plain, "XInput-0 +Right Y", "XInput-0  \u21C3"},
		{"XInput-0", "+RightTrigger", InputSubtype::Axis, 5, InputModifier::Plain, "XInput-0 +Right Trigger", "XInput-0  \u21DD"},
		// The negative half of a trigger parses but has no glyph.
		{"XInput-0", "-LeftTrigger", InputSubtype::Axis, 4, InputModifier::Negate, "XInput-0 -Left Trigger", ""},
		{"XInput-0", "LargeMotor", InputSubtype::Motor, 0, InputModifier::Plain, "XInput-0 Large Motor", ""},
		{"XInput-1", "SmallMotor", InputSubtype::Motor, 1, InputModifier::Plain, "XInput-1 Small Motor", ""},
		// No upper bound on the device number in a key string.
		{"XInput-7", "A", InputSubtype::Button, 10, InputModifier::Plain, "XInput-7 A", "XInput-7  \u21D3"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.device) + "/" + c.input);
		const std::optional<InputBindingKey> key = source.ParseKeyString(c.device, c.input);
		ASSERT_TRUE(key.has_value());
		EXPECT_EQ(key->source_type, InputSourceType::XInput);
		// "XInput-" has seven characters, so index 7 is the digit. This holds for the one-digit
		// devices of this table.
		EXPECT_EQ(key->source_index, static_cast<uint32_t>(c.device[7] - '0'));
		EXPECT_EQ(key->source_subtype, c.subtype);
		EXPECT_EQ(key->data, c.data);
		EXPECT_EQ(key->modifier, c.modifier);
		EXPECT_EQ(key->invert, 0u);
		EXPECT_EQ(key->needs_migration, 0u);
		// The settings form must give back exactly the text that was parsed, or saved bindings
		// would change on each write.
		EXPECT_EQ(source.KeyToString(*key, false, false), std::string(c.device) + "/" + c.input);
		EXPECT_EQ(source.KeyToString(*key, true, false), c.display);
		EXPECT_EQ(source.KeyToIcon(*key), c.icon);
	}
}

TEST(XInputSourceKeys, RejectedForms)
{
	// As in the test above, the source is not started; each refusal comes from the text alone.
	XInputSource source;
	const std::pair<const char*, const char*> rejected[] = {
		{"XInput-", "A"}, // no number
		{"XInput--", "A"},
		{"XInput--1", "A"}, // negative
		{"XInput-2147483648", "A"}, // past a signed 32-bit number
		{"XInput-99999999999999999999", "A"},
		{"XInput", "A"},
		{"SDL-0", "A"}, // another source's device
		{"DInput-0", "Button0"},
		{"xinput-0", "A"}, // letter case counts
		{"XINPUT-0", "A"},
		{"XInput-0", ""},
		{"XInput-0", "a"},
		{"XInput-0", "Dpadup"},
		{"XInput-0", "Xbox"}, // the display name is not a key
		{"XInput-0", "FullLeftX"}, // no full-axis form
		{"XInput-0", "LeftX"}, // an axis needs its half
		{"XInput-0", "+LeftX~"}, // and takes no inversion
		{"XInput-0", "+A"},
		{"XInput-0", "+"},
		{"XInput-0", "Motor"},
		{"XInput-0", "MediumMotor"},
		{"XInput-0", "largemotor"},
		{"XInput-0", "LargeMotors"},
	};
	for (const auto& [device, input] : rejected)
		EXPECT_FALSE(source.ParseKeyString(device, input).has_value()) << device << "/" << input;

	// Minus zero is zero; characters after the number are ignored.
	for (const char* device : {"XInput--0", "XInput-2147483647", "XInput-1x"})
	{
		const std::optional<InputBindingKey> key = source.ParseKeyString(device, "B");
		ASSERT_TRUE(key.has_value()) << device;
		// Button "B" is number 11, whatever the device number is.
		EXPECT_EQ(key->data, 11u);
	}
	// The device number keeps its low 8 bits, so 2147483647 becomes 255.
	EXPECT_EQ(source.ParseKeyString("XInput-2147483647", "B")->source_index, 0xFFu);
	EXPECT_EQ(source.ParseKeyString("XInput-1x", "B")->source_index, 1u);
}

TEST(XInputSourceKeys, KeysOutsideTheTablesHaveNoText)
{
	XInputSource source;
	// Axis 6 and button 15 are the first numbers past the tables. The very large ones would be
	// negative as signed integers and could slip under a check of the upper bound alone.
	const InputBindingKey outside[] = {
		XInputTestKey(0, InputSubtype::Axis, 6),
		XInputTestKey(0, InputSubtype::Axis, 0xFFFFFFFFu),
		XInputTestKey(0, InputSubtype::Button, 15),
		XInputTestKey(0, InputSubtype::Button, 0x80000000u),
		XInputTestKey(0, InputSubtype::Hat, 0),
	};
	for (const InputBindingKey& key : outside)
	{
		EXPECT_TRUE(source.KeyToString(key, false, false).empty()) << key.bits;
		EXPECT_TRUE(source.KeyToString(key, true, false).empty()) << key.bits;
		EXPECT_TRUE(source.KeyToIcon(key).empty()) << key.bits;
	}

	// Another source's key converts to nothing.
	InputBindingKey sdl = XInputTestKey(0, InputSubtype::Button, 10);
	// Data 10 is a valid button here, so the differing source type alone empties the results.
	sdl.source_type = InputSourceType::SDL;
	EXPECT_TRUE(source.KeyToString(sdl, false, false).empty());
	EXPECT_TRUE(source.KeyToIcon(sdl).empty());

	// A full axis made elsewhere is written with "+" and has no glyph.
	const InputBindingKey full = XInputTestKey(1, InputSubtype::Axis, 2, InputModifier::FullAxis);
	EXPECT_EQ(source.KeyToString(full, false, false), "XInput-1/+RightX");
	EXPECT_TRUE(source.KeyToIcon(full).empty());
	// Any motor number but 0 is the small motor.
	EXPECT_EQ(source.KeyToString(XInputTestKey(0, InputSubtype::Motor, 5), false, false),
		"XInput-0/SmallMotor");
}

// The source is made without a loader of the test's own, so it uses its default one, which finds
// nothing here.
TEST_F(XInputSourceTest, NoLibraryOnThisSystem)
{
	TestLogCapture log;
	XInputSource source;
	EXPECT_FALSE(Start(source));
	EXPECT_FALSE(source.IsInitialized());
	EXPECT_TRUE(log.Contains("Failed to load XInput module."));
	// Polling and listing must be harmless when the start failed.
	source.Poll();
	EXPECT_TRUE(source.EnumerateDevices().empty());
	// The layout does not depend on a connected pad.
	EXPECT_EQ(source.GetDeviceLayout(0), InputLayout::Xbox);
}

TEST_F(XInputSourceTest, MissingExportsLeaveTheSourceOff)
{
	TestLogCapture log;
	lib.has_set_state = false;
	XInputSource source(lib.Loader());
	EXPECT_FALSE(Start(source));
	EXPECT_FALSE(source.IsInitialized());
	// Loaded once and unloaded again by the failed start.
	EXPECT_EQ(lib.loaded, 0);
	EXPECT_TRUE(log.Contains("Failed to get XInput function pointers."));
}

// Slots 0 and 2 are present, slot 1 is absent and slot 3 fails with another error, which covers
// each outcome of the first read.
TEST_F(XInputSourceTest, ConnectsPresentSlotsAndEnumeratesMotors)
{
	lib.Plug(0, 0x100, 0x100);
	lib.Plug(2, 0x100, 0); // a left motor only
	lib.slots[3].state_result = 5; // an error that is not "not connected" leaves the slot alone
	TestLogCapture log;
	XInputSource source(lib.Loader());
	ASSERT_TRUE(Start(source));
	EXPECT_TRUE(source.IsInitialized());
	EXPECT_TRUE(log.Contains("XInput controller 0 connected."));
	EXPECT_TRUE(log.Contains("XInput controller 2 connected."));

	// The gap at slot 1 stays: names follow the slot number, not the order of connection.
	const std::vector<std::pair<std::string, std::string>> expected_devices = {
		{"XInput-0", "XInput Controller 0"}, {"XInput-2", "XInput Controller 2"}};
	EXPECT_EQ(source.EnumerateDevices(), expected_devices);

	const std::vector<InputBindingKey> motors = source.EnumerateMotors();
	// Two motors for slot 0 and one for slot 2, whose small motor was reported as 0.
	ASSERT_EQ(motors.size(), 3u);
	EXPECT_EQ(motors[0], XInputTestKey(0, InputSubtype::Motor, 0));
	EXPECT_EQ(motors[1], XInputTestKey(0, InputSubtype::Motor, 1));
	EXPECT_EQ(motors[2], XInputTestKey(2, InputSubtype::Motor, 0));

	// The mapping of slot 2 has its large motor and no small one; a slot need not be connected.
	std::vector<std::pair<GenericInputBinding, std::string>> mapping;
	ASSERT_TRUE(source.GetGenericBindingMapping("XInput-2", &mapping));
	// Ten stick and trigger halves, fifteen buttons and one motor. The buttons start at entry 10
	// in table order, so "A", number 10, is entry 20 and "Guide", number 14, is entry 24.
	ASSERT_EQ(mapping.size(), 10u + 15u + 1u);
	EXPECT_EQ(mapping[0], std::make_pair(GenericInputBinding::LLeft, std::string("XInput-2/-LeftX")));
	EXPECT_EQ(mapping[1], std::make_pair(GenericInputBinding::LRight, std::string("XInput-2/+LeftX")));
	EXPECT_EQ(mapping[8], std::make_pair(GenericInputBinding::L2, std::string("XInput-2/+LeftTrigger")));
	EXPECT_EQ(mapping[9], std::make_pair(GenericInputBinding::R2, std::string("XInput-2/+RightTrigger")));
	EXPECT_EQ(mapping[10], std::make_pair(GenericInputBinding::Up, std::string("XInput-2/DPadUp")));
	EXPECT_EQ(mapping[20], std::make_pair(GenericInputBinding::Cross, std::string("XInput-2/A")));
	EXPECT_EQ(mapping[24], std::make_pair(GenericInputBinding::Analog, std::string("XInput-2/Guide")));
	EXPECT_EQ(mapping[25], std::make_pair(GenericInputBinding::LargeMotor, std::string("XInput-2/LargeMotor")));

	mapping.clear();
	ASSERT_TRUE(source.GetGenericBindingMapping("XInput-0", &mapping));
	ASSERT_EQ(mapping.size(), 27u);
	// Where both motors exist, the small one comes before the large one.
	EXPECT_EQ(mapping[25].first, GenericInputBinding::SmallMotor);
	EXPECT_EQ(mapping[26].first, GenericInputBinding::LargeMotor);
	mapping.clear();
	// Slot 1 is not connected, so its motors are unknown and left out: 10 + 15 = 25 entries.
	EXPECT_TRUE(source.GetGenericBindingMapping("XInput-1", &mapping));
	EXPECT_EQ(mapping.size(), 25u);
	mapping.clear();
	// The mapping accepts slots 0 to 3 only, unlike a key string, where "XInput-7" still parses. A
	// refusal must leave the list empty.
	for (const char* device : {"XInput-4", "XInput-", "SDL-0", "XInput--1"})
		EXPECT_FALSE(source.GetGenericBindingMapping(device, &mapping)) << device;
	EXPECT_TRUE(mapping.empty());

	// Shutdown disconnects every slot and frees the library; a new start takes them up again.
	source.Shutdown();
	EXPECT_FALSE(source.IsInitialized());
	EXPECT_EQ(lib.loaded, 0);
	EXPECT_TRUE(log.Contains("XInput controller 2 disconnected."));
	EXPECT_TRUE(source.EnumerateDevices().empty());
	EXPECT_TRUE(source.EnumerateMotors().empty());
	// The same object starts again, so a shutdown must leave nothing behind that would block a
	// second start.
	ASSERT_TRUE(Start(source));
	EXPECT_EQ(source.EnumerateDevices().size(), 2u);
}

TEST_F(XInputSourceTest, StandardStateReportsChangesInOrder)
{
	lib.Plug(1, 0, 0);
	// No extended function is offered in this test, so the source has to read the standard state
	// whatever this result is.
	lib.slots[1].extended_result = 1167;
	XInputSource source(lib.Loader());
	ASSERT_TRUE(Start(source));

	// A reference into the fake library: changes made here are seen at the next poll.
	XInputState& state = lib.slots[1].state;
	// It must differ from the 0 read before, or the poll would take the state as unchanged.
	state.packet_number = 7;
	state.gamepad.thumb_lx = -32768;
	state.gamepad.thumb_ly = 32767;
	state.gamepad.thumb_rx = 32767;
	state.gamepad.thumb_ry = -32768;
	state.gamepad.left_trigger = 255;
	// Triggers are divided by 255, so 51 gives 0.2.
	state.gamepad.right_trigger = 51;
	state.gamepad.buttons = 0x1000 | 0x0400 | 0x0001; // A, guide, D-pad up
	source.Poll();

	// The axes come first, then the buttons, each in table order. Both ends of a stick reach
	// exactly 1: -32768 is divided by 32768 and 32767 by 32767. The vertical axes are turned
	// round, so thumb_ly at 32767 becomes -1 and thumb_ry at -32768 becomes 1.
	const std::vector<std::pair<InputBindingKey, float>> expected = {
		{XInputTestKey(1, InputSubtype::Axis, 0), -1.0f},
		{XInputTestKey(1, InputSubtype::Axis, 1), -1.0f}, // up is negative
		{XInputTestKey(1, InputSubtype::Axis, 2), 1.0f},
		{XInputTestKey(1, InputSubtype::Axis, 3), 1.0f},
		{XInputTestKey(1, InputSubtype::Axis, 4), 1.0f},
		{XInputTestKey(1, InputSubtype::Axis, 5), 0.2f},
		{XInputTestKey(1, InputSubtype::Button, 0), 1.0f},
		{XInputTestKey(1, InputSubtype::Button, 10), 1.0f},
		{XInputTestKey(1, InputSubtype::Button, 14), 1.0f},
	};
	// A fatal failure inside the helper leaves just the helper; the wrapper ends this test too.
	ASSERT_NO_FATAL_FAILURE(InputSourceTest::ExpectEvents(events, expected));

	// The same packet number reports nothing, even with a field changed.
	events.clear();
	state.gamepad.buttons = 0;
	source.Poll();
	EXPECT_TRUE(events.empty());

	// A new packet reports only what changed: D-pad up and A released, X pressed, in table order.
	events.clear();
	// The comparison is with the last accepted state, not with the buttons cleared under the old
	// packet number. From 0x1401 to 0x4400, bits 0x0001 and 0x1000 went and 0x4000 came, while the
	// guide bit 0x0400 stayed and is not reported.
	state.packet_number = 8;
	state.gamepad.buttons = 0x0400 | 0x4000;
	state.gamepad.thumb_lx = 16384;
	source.Poll();
	ASSERT_EQ(events.size(), 4u);
	EXPECT_EQ(events[0].key, XInputTestKey(1, InputSubtype::Axis, 0));
	// A positive stick value is divided by 32767, not by 32768.
	EXPECT_FLOAT_EQ(events[0].value, 16384.0f / 32767.0f);
	EXPECT_EQ(events[1].key, XInputTestKey(1, InputSubtype::Button, 0));
	EXPECT_EQ(events[1].value, 0.0f);
	EXPECT_EQ(events[2].key, XInputTestKey(1, InputSubtype::Button, 10));
	EXPECT_EQ(events[2].value, 0.0f);
	EXPECT_EQ(events[3].key, XInputTestKey(1, InputSubtype::Button, 12));
	EXPECT_EQ(events[3].value, 1.0f);
}

// With the extended function present, the source takes its float values, so a button can report a
// value between 0 and 1. They need no scaling, but the vertical stick axis is still turned round.
TEST_F(XInputSourceTest, ExtendedStateReportsPressures)
{
	lib.has_extended = true;
	lib.Plug(0, 0, 0);
	XInputSource source(lib.Loader());
	ASSERT_TRUE(Start(source));

	XInputExtendedState& ext = lib.slots[0].extended;
	ext.button_a = 0.5f;
	ext.left_stick_y = 0.25f; // up
	ext.right_trigger = 0.75f;
	ext.dpad_right = 1.0f;
	source.Poll();
	// Just the four fields that differ from zero are reported, axes before buttons, although
	// button_a was set first.
	ASSERT_EQ(events.size(), 4u);
	EXPECT_EQ(events[0].key, XInputTestKey(0, InputSubtype::Axis, 1));
	EXPECT_FLOAT_EQ(events[0].value, -0.25f);
	EXPECT_EQ(events[1].key, XInputTestKey(0, InputSubtype::Axis, 5));
	EXPECT_FLOAT_EQ(events[1].value, 0.75f);
	EXPECT_EQ(events[2].key, XInputTestKey(0, InputSubtype::Button, 3));
	EXPECT_FLOAT_EQ(events[2].value, 1.0f);
	EXPECT_EQ(events[3].key, XInputTestKey(0, InputSubtype::Button, 10));
	EXPECT_FLOAT_EQ(events[3].value, 0.5f);

	// Unchanged floats report nothing; a NaN always counts as changed.
	events.clear();
	source.Poll();
	EXPECT_TRUE(events.empty());
	// A NaN is unequal to itself, so the comparison finds a change at each poll: two polls, two
	// events.
	ext.guide = std::numeric_limits<float>::quiet_NaN();
	source.Poll();
	source.Poll();
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[1].key, XInputTestKey(0, InputSubtype::Button, 14));
}

TEST_F(XInputSourceTest, FailingReadsDisconnect)
{
	lib.Plug(0, 0x10, 0x10);
	lib.Plug(1, 0x10, 0x10);
	lib.slots[1].caps_result = 1; // capabilities unreadable: no motors
	lib.slots[0].extended_result = lib.slots[1].extended_result = 1167;
	TestLogCapture log;
	XInputSource source(lib.Loader());
	ASSERT_TRUE(Start(source));
	EXPECT_TRUE(log.Contains("Failed to get XInput capabilities for controller 1"));
	// Both belong to slot 0. The fake library filled in motor values for slot 1 although its call
	// failed, and these must be ignored.
	EXPECT_EQ(source.EnumerateMotors().size(), 2u);

	// Both slots get lost in the same poll. This result is the ordinary one for an unplugged pad
	// and is not logged as a failure; the other slot's is, with the last-error value beside it.
	lib.slots[0].state_result = 1167; // silent
	lib.slots[1].state_result = 0x10;
	source.Poll();
	EXPECT_TRUE(source.EnumerateDevices().empty());
	EXPECT_TRUE(log.Contains("XInputGetState(1) failed: 0x00000010 / 0x0000001F"));
	EXPECT_FALSE(log.Contains("XInputGetState(0)"));
	EXPECT_TRUE(log.Contains("XInput controller 0 disconnected."));

	// Only a new start takes the slots up again.
	lib.slots[0].state_result = lib.slots[1].state_result = 0;
	// The reads would work again, but a poll asks only the slots that are still connected.
	source.Poll();
	EXPECT_TRUE(source.EnumerateDevices().empty());
}

TEST_F(XInputSourceTest, MotorsReachTheSlot)
{
	lib.Plug(0, 1, 1);
	lib.Plug(1, 1, 1);
	XInputSource source(lib.Loader());
	ASSERT_TRUE(Start(source));

	const InputBindingKey large0 = XInputTestKey(0, InputSubtype::Motor, 0);
	const InputBindingKey small0 = XInputTestKey(0, InputSubtype::Motor, 1);
	const InputBindingKey small1 = XInputTestKey(1, InputSubtype::Motor, 1);

	// Each call sends both values of the slot. The large motor alone gives (65535, 0); the small
	// one at 0.5 then gives (65535, 32767), with the large one kept. The pair sets both afresh:
	// 0.25 * 65535 = 16383.75 is cut to 16383.
	source.SetMotorState(large0, 1.0f);
	source.SetMotorState(small0, 0.5f);
	source.SetMotorPairState(large0, small0, 0.25f, 0.0f);
	// Motors of two slots: one call each, the large key first.
	source.SetMotorPairState(small1, large0, 1.0f, 0.0f);
	// Intensities outside 0..1 are held at the ends.
	source.SetMotorPairState(large0, small0, 2.0f, -1.0f);
	// Not a motor key, not this source's, a slot past the four or not connected: nothing.
	source.SetMotorState(XInputTestKey(0, InputSubtype::Button, 0), 1.0f);
	InputBindingKey sdl = large0;
	// Everything else still fits slot 0's large motor, so the source type alone must stop the
	// call.
	sdl.source_type = InputSourceType::SDL;
	source.SetMotorState(sdl, 1.0f);
	source.SetMotorState(XInputTestKey(7, InputSubtype::Motor, 0), 1.0f);
	source.SetMotorState(XInputTestKey(2, InputSubtype::Motor, 0), 1.0f);
	source.SetMotorPairState(XInputTestKey(2, InputSubtype::Motor, 0), XInputTestKey(2, InputSubtype::Motor, 1), 1.0f, 1.0f);

	// Six entries for the first five calls, because the pair across two slots needs two. The small
	// motor of slot 1 was passed as the large key, which is why its entry precedes slot 0's. The
	// last five calls of the test add nothing.
	const std::vector<std::tuple<uint32_t, uint16_t, uint16_t>> expected = {
		{0, 65535, 0},
		{0, 65535, 32767},
		{0, 16383, 0},
		{1, 0, 65535},
		{0, 0, 0},
		{0, 65535, 0},
	};
	EXPECT_EQ(lib.motor_calls, expected);
}

TEST_F(XInputSourceTest, SwitchedOnWithoutALibraryTheManagerReportsItNotStarted)
{
	using namespace InputManager::Internal;
	// Without factories for the other two, this reload can create just the XInput source.
	SetInputSourceFactory(InputSourceType::SDL, nullptr);
	SetInputSourceFactory(InputSourceType::DInput, nullptr);
	SetInputSourceFactory(InputSourceType::XInput, &InputSources::CreateXInputSource);
	settings.SetBoolValue("InputSources", "XInput", true);

	TestLogCapture log;
	InputSourceTest::ReloadSources(settings, settings_mutex);
	// The manager keeps the source object although its start failed, so callers must ask
	// IsInitialized() and not rely on the pointer.
	InputSource* const source = InputManager::GetInputSourceInterface(InputSourceType::XInput);
	ASSERT_NE(source, nullptr);
	EXPECT_FALSE(source->IsInitialized());
	EXPECT_TRUE(log.Contains("Failed to load XInput module."));
	EXPECT_TRUE(log.Contains("(InputManager) Source 'XInput' failed to initialize."));
	// The text itself is valid; the manager refuses it because the source is not running.
	EXPECT_TRUE(InputManager::ParseBindingKey("XInput-0/A") == std::nullopt);
	// The manager must cope with a source that never started, both when polling and when closing.
	InputManager::PollSources();
	InputManager::CloseSources();
	EXPECT_EQ(InputManager::GetInputSourceInterface(InputSourceType::XInput), nullptr);
}
