// The input manager: key texts both ways, the binding loader, and event dispatch through a
// recording source of our own.

#include "core/Input/InputManager.h"
#include "core/Input/InputSource.h"

#include "core/Config.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadNotConnected.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/USB/UsbVibration.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/support/ManualClock.h"

#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Timer.h"
#include "tests/support/TestInputSources.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
	// Device "SDL-<n>"; keys: a capital letter is a button (data = the letter), "+AxisN" and
	// "-AxisN" the halves of axis N, "FullAxisN" the full axis, "~" before any of them inverts,
	// and "Old" before a letter is the older form of that button.
	// A source in another slot uses its own device prefix ("DInput-<n>") and source type.
	class RecordingSource final : public InputSource
	{
	public:
		// The prefix is built from the manager's own name for the slot, so DInput gives "DInput-"
		// and a test can put the same class in any slot without the devices clashing.
		explicit RecordingSource(InputSourceType type = InputSourceType::SDL)
			: type(type), prefix(std::string(InputManager::InputSourceToString(type)) + "-")
		{
		}
		// The object can't be asked once it is gone, so the destructor reports through a flag
		// owned by the test. That flag has to outlive the source.
		~RecordingSource() override
		{
			if (destroyed)
				*destroyed = true;
		}

		InputSourceType type;
		std::string prefix;
		// Starts true so that a source put straight into a slot works without a reload.
		// MakeRecordingSource sets it to false, which leaves the first Initialize to the manager.
		bool initialized = true;
		bool fail_initialize = false;
		bool* destroyed = nullptr;
		// "Initialize", "ApplySettings", "Shutdown" and "Poll", in order.
		std::vector<std::string> calls;
		// One "device/key" entry per ParseKeyString call, refused texts included, so an empty list
		// proves the source was never asked.
		std::vector<std::string> parse_calls;
		// "L=0.5" for SetMotorState of button L, "LS=0.5,0.3" for SetMotorPairState of buttons L and S.
		std::vector<std::string> motors;
		std::vector<std::pair<std::string, std::string>> devices;
		std::vector<std::pair<GenericInputBinding, std::string>> generic_mapping; // of device prefix + "0"
		// Set while the settings lock is passed in; Shutdown records whether the lock was let go.
		std::unique_lock<std::recursive_mutex>* lock_seen = nullptr;

		bool Initialize(SettingsInterface&, std::unique_lock<std::recursive_mutex>& lock) override
		{
			calls.push_back("Initialize");
			lock_seen = &lock;
			// One assignment sets both the state and the result: with fail_initialize set, the
			// source returns false and stays uninitialised.
			return initialized = !fail_initialize;
		}
		void ApplySettings(SettingsInterface&, std::unique_lock<std::recursive_mutex>& lock) override
		{
			calls.push_back("ApplySettings");
			// The pointer is kept after the call returns, because Shutdown is given no lock of its
			// own to look at. The lock object must therefore live longer than the source.
			lock_seen = &lock;
		}
		bool RescanDevices() override { return false; }
		void Shutdown() override
		{
			// The lock is examined at the moment of the shutdown. If it is still held the entry
			// reads "Shutdown(locked)", and a test that expects plain "Shutdown" fails. A source
			// that was never handed a lock records "Shutdown".
			calls.push_back((lock_seen && lock_seen->owns_lock()) ? "Shutdown(locked)" : "Shutdown");
			initialized = false;
		}
		bool IsInitialized() const override { return initialized; }
		void Poll() override { calls.push_back("Poll"); }

		std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view key) override
		{
			// Recorded before any check, so that refused texts are counted too.
			parse_calls.emplace_back(std::string(device) + "/" + std::string(key));
			// Exactly one character may follow the prefix: "SDL-0" passes and gives index 0, while
			// "SDL-10" and "NoSuchDevice-0" are refused.
			if (!device.starts_with(prefix) || device.size() != prefix.size() + 1 || key.empty())
				return std::nullopt;
			InputBindingKey k{};
			k.source_type = type;
			k.source_index = static_cast<uint32_t>(device.back() - '0');
			// The marks are stripped in a fixed order, "~" and then "Old", so "~OldA" is an
			// inverted old-form A while "Old~A" gives no key. The length checks below count what
			// is left after both.
			if (key.starts_with("~"))
			{
				k.invert = 1;
				key.remove_prefix(1);
			}
			if (key.starts_with("Old"))
			{
				k.needs_migration = 1;
				key.remove_prefix(3);
			}
			// A button leaves subtype and modifier at the zero values from k{}, so the result
			// equals what SdlButton builds. Small letters are refused, which "SDL-0/a" relies on
			// in TextsThatGiveNoKey.
			if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
			{
				k.data = static_cast<uint32_t>(key[0]);
				return k;
			}
			// The sign is the first character and the axis digit the sixth: "-Axis0" gives Negate
			// with data 0, "+Axis2" gives Plain with data 2.
			if (key.size() == 6 && (key.starts_with("+Axis") || key.starts_with("-Axis")))
			{
				k.source_subtype = InputSubtype::Axis;
				k.modifier = (key[0] == '-') ? InputModifier::Negate : InputModifier::Plain;
				k.data = static_cast<uint32_t>(key[5] - '0');
				return k;
			}
			if (key.size() == 9 && key.starts_with("FullAxis"))
			{
				k.source_subtype = InputSubtype::Axis;
				k.modifier = InputModifier::FullAxis;
				k.data = static_cast<uint32_t>(key[8] - '0');
				return k;
			}
			return std::nullopt;
		}

		// Prints what ParseKeyString reads, except that needs_migration leaves no trace: the key
		// of "SDL-0/OldA" prints as "SDL-0/A". The write-back of old texts gets its current form
		// this way. For display, a space replaces the slash.
		std::string KeyToString(InputBindingKey key, bool display, bool migration) override
		{
			std::string name;
			if (key.invert)
				name += '~';
			if (key.source_subtype == InputSubtype::Axis)
			{
				name += (key.modifier == InputModifier::FullAxis) ? "FullAxis" :
																	 (key.modifier == InputModifier::Negate ? "-Axis" : "+Axis");
				name += static_cast<char>('0' + key.data);
			}
			else if (key.data == '?')
			{
				return {}; // a key without text
			}
			else
			{
				name += static_cast<char>(key.data);
			}
			return prefix + std::to_string(key.source_index) + (display ? " " : "/") + name;
		}

		std::string KeyToIcon(InputBindingKey key) override
		{
			// Just the button A has an icon, so one chord can show an icon beside a plain text, as
			// in "[A] + SDL-0 B".
			return (key.source_subtype == InputSubtype::Button && key.data == 'A') ? "[A]" : "";
		}
		std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return devices; }
		std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
		bool GetGenericBindingMapping(std::string_view device, std::vector<std::pair<GenericInputBinding, std::string>>* mapping) override
		{
			// Other devices leave the caller's mapping untouched and report false.
			if (device != prefix + "0")
				return false;
			*mapping = generic_mapping;
			return true;
		}
		InputLayout GetDeviceLayout(uint32_t) override { return InputLayout::Playstation; }
		void SetMotorPairState(InputBindingKey large, InputBindingKey small, float li, float si) override
		{
			// Records the two letters and not the device index. The braces print floats in their
			// shortest form, so 0.0f appears as "0" in the expected texts.
			motors.push_back(fmt::format("{:c}{:c}={},{}", static_cast<char>(large.data), static_cast<char>(small.data), li, si));
		}
		void SetMotorState(InputBindingKey key, float intensity) override
		{
			motors.push_back(fmt::format("{:c}={}", static_cast<char>(key.data), intensity));
		}
	};

	InputBindingKey SdlButton(char letter, uint32_t index = 0)
	{
		InputBindingKey k{};
		k.source_type = InputSourceType::SDL;
		k.source_index = index;
		k.data = static_cast<uint32_t>(letter);
		return k;
	}

	// Builds the key as an axis event carries it. The modifier stays at its zero value, since the
	// event names the whole axis and the sign of its value tells the halves apart.
	InputBindingKey SdlAxis(uint32_t axis)
	{
		InputBindingKey k{};
		k.source_type = InputSourceType::SDL;
		k.source_subtype = InputSubtype::Axis;
		k.data = axis;
		return k;
	}

	// A pad that records what its inputs were set to.
	class RecordingPad final : public PadNotConnected
	{
	public:
		using PadNotConnected::PadNotConnected;
		// Keyed by bind index, with values in order of arrival. The tests expect Cross at 6, L2 at
		// 11 and LLeft at 21. Reading an index that was never set creates an empty list, so a
		// missing input shows up as a failed comparison.
		std::map<uint32_t, std::vector<float>> sets;

		// The type decides which bindings the pad has: GetInfo looks the controller up by it, and
		// the bind indices the tests check belong to this controller.
		Pad::ControllerType GetType() const override { return Pad::ControllerType::DualShock2; }
		const Pad::ControllerInfo& GetInfo() const override { return *Pad::GetControllerInfoByType(GetType()); }
		float GetEffectiveInput(uint32_t) const override { return 0.0f; }
		void Set(uint32_t bind_index, float value) override { sets[bind_index].push_back(value); }
	};

	// Gives each test a manager with one running RecordingSource in the SDL slot and nothing in
	// DInput or XInput. The manager's state is global, so it is shut down both before and after a
	// test.
	class InputManagerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			InputManager::Shutdown();
			auto source = std::make_unique<RecordingSource>();
			// The raw pointer has to be taken before the move hands the source over.
			m_source = source.get();
			TestInputSources::SetInputSource(InputSourceType::SDL, std::move(source));
			m_saved_pads = EmuConfig.Pad;
		}

		void TearDown() override
		{
			// Handlers registered in a test body hold references to its locals, which are gone by
			// the time this runs, so no event may be dispatched from here on.
			InputManager::Shutdown();
			// The tables are set by pointer and the manager outlives the test, so the next test
			// must not inherit them.
			InputManager::SetHotkeyTables(nullptr, nullptr, nullptr);
			EmuConfig.Pad = m_saved_pads;
			Pad::Shutdown();
		}

		// Registers under a made-up section and key, not as a profile. The type passed is Button
		// even for axis handlers: the kind of the handler decides whether it gets press states or
		// axis values.
		void Register(std::vector<std::string> texts, InputEventHandler handler)
		{
			InputManager::RegisterBindings(
				texts, handler, InputBindingInfo::Type::Button, m_settings, "Test", "Key", false);
		}

		// Not owned. It dangles once the SDL slot is replaced or the manager gives the source up,
		// so tests that do so must stop using it.
		RecordingSource* m_source = nullptr;
		MemorySettingsInterface m_settings;
		KorvuConfig::PadOptions m_saved_pads;
	};
} // namespace

// --- Key text ------------------------------------------------------------------------------------

TEST_F(InputManagerTest, PointerKeysParseAndPrintBothForms)
{
	// Axis data runs X 0, Y 1, WheelX 2, WheelY 3, with the sign in the modifier. Left, right and
	// middle are buttons 0, 1 and 2. Numbered buttons count from 0 in the settings and from 1 on
	// display, so Button7 shows as "Button8". Index 256 comes back as 0, and text after a number
	// is ignored: "Pointer-3xyz/Button12abc" is pointer 3, button 12.
	struct Case
	{
		const char* text;
		InputSubtype subtype;
		InputModifier modifier;
		uint32_t index;
		uint32_t data;
		// Can differ from the text that was parsed, because printing picks one form: Button1 comes
		// back as "RightButton".
		const char* settings_text; // back from the key
		const char* display_text;
	};
	const Case cases[] = {
		{"Pointer-0/X+", InputSubtype::Axis, InputModifier::Plain, 0, 0, "Pointer-0/X+", "Pointer-0 X+"},
		{"Pointer-0/Y-", InputSubtype::Axis, InputModifier::Negate, 0, 1, "Pointer-0/Y-", "Pointer-0 Y-"},
		{"Pointer-0/WheelX+", InputSubtype::Axis, InputModifier::Plain, 0, 2, "Pointer-0/WheelX+", "Pointer-0 Wheel X+"},
		{"Pointer-0/WheelY-", InputSubtype::Axis, InputModifier::Negate, 0, 3, "Pointer-0/WheelY-", "Pointer-0 Wheel Y-"},
		{"Pointer-0/LeftButton", InputSubtype::Button, InputModifier::Plain, 0, 0, "Pointer-0/LeftButton", "Pointer-0 Left Button"},
		{"Pointer-1/RightButton", InputSubtype::Button, InputModifier::Plain, 1, 1, "Pointer-1/RightButton", "Pointer-1 Right Button"},
		{"Pointer-0/MiddleButton", InputSubtype::Button, InputModifier::Plain, 0, 2, "Pointer-0/MiddleButton", "Pointer-0 Middle Button"},
		{"Pointer-0/Button7", InputSubtype::Button, InputModifier::Plain, 0, 7, "Pointer-0/Button7", "Pointer-0 Button8"},
		{"Pointer-0/Button1", InputSubtype::Button, InputModifier::Plain, 0, 1, "Pointer-0/RightButton", "Pointer-0 Right Button"},
		{"Pointer-256/LeftButton", InputSubtype::Button, InputModifier::Plain, 0, 0, "Pointer-0/LeftButton", "Pointer-0 Left Button"},
		{"Pointer-3xyz/Button12abc", InputSubtype::Button, InputModifier::Plain, 3, 12, "Pointer-3/Button12", "Pointer-3 Button13"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(c.text);
		ASSERT_TRUE(key.has_value());
		EXPECT_EQ(key->source_type, InputSourceType::Pointer);
		EXPECT_EQ(key->source_subtype, c.subtype);
		EXPECT_EQ(key->modifier, c.modifier);
		EXPECT_EQ(key->source_index, c.index);
		EXPECT_EQ(key->data, c.data);
		EXPECT_EQ(key->invert, 0u);
		EXPECT_EQ(InputManager::BindingKeyToText(InputBindingInfo::Type::Button, *key), c.settings_text);
		EXPECT_EQ(InputManager::PointerKeyToText(*key, true), c.display_text);
	}
}

TEST_F(InputManagerTest, TextsThatGiveNoKey)
{
	// An axis needs exactly one sign and a button name must match whole, so "X", "X+-" and
	// "LeftButtonX" fail. Numbers must be present, not negative and within range: 4294967296 is
	// 2^32, one more than 32 bits hold. The SDL text reaches the recording source, which takes
	// capital letters only.
	const char* const texts[] = {
		"Pointer-0/X", "Pointer-0/X+-", "Pointer-0/WheelY", "Pointer-0/Button", "Pointer-0/Button-1",
		"Pointer-0/Buttonx", "Pointer-0/Left", "Pointer-0/LeftButtonX", "Pointer/LeftButton", "Pointer-/LeftButton",
		"Pointer-x/LeftButton", "Pointer--1/LeftButton", "Pointer-4294967296/LeftButton", "Pointer-0/",
		"Keyboard/A", "Keyboard/Return", "SDL-0/a", "NoSuchDevice-0/A"};
	for (const char* text : texts)
	{
		SCOPED_TRACE(text);
		EXPECT_FALSE(InputManager::ParseBindingKey(text).has_value());
	}
}

TEST_F(InputManagerTest, DevicesReachTheRightParser)
{
	// "Keyboard..." and "Pointer..." are never offered to the sources.
	for (const char* text : {"Keyboard2/A", "Keyboard/A", "Pointer-0/X"})
		InputManager::ParseBindingKey(text);
	// Refused calls are recorded as well, so the empty list shows that the source wasn't even
	// asked about these texts.
	EXPECT_TRUE(m_source->parse_calls.empty());

	// An external text goes to the source, but only while it is initialised.
	EXPECT_TRUE(InputManager::ParseBindingKey("SDL-0/A").has_value());
	m_source->initialized = false;
	EXPECT_FALSE(InputManager::ParseBindingKey("SDL-0/A").has_value());
	// The one entry is from the first parse. The second was turned away before it reached the
	// source.
	EXPECT_EQ(m_source->parse_calls.size(), 1u);
}

TEST_F(InputManagerTest, MalformedPartsAreWarnedAbout)
{
	// The capture has to exist before the parses whose warnings it should hold.
	TestLogCapture log;
	EXPECT_FALSE(InputManager::ParseBindingKey("NoSlash").has_value());
	EXPECT_FALSE(InputManager::ParseBindingKey("").has_value());
	EXPECT_TRUE(log.Contains("Malformed binding: 'NoSlash'"));
	EXPECT_TRUE(log.Contains("Malformed binding: ''"));
}

TEST_F(InputManagerTest, SplittingIntoChordParts)
{
	using Parts = std::vector<std::string_view>;
	// A text is cut at each "&", pieces shorter than two characters are dropped, and the rest are
	// trimmed. In "SDL-0/A &x" the tail "x" has one character and goes. In "SDL-0/A & x" the tail
	// " x" has two and stays as "x". A lone "x" therefore gives no parts, while "ab" gives one.
	const std::pair<const char*, Parts> cases[] = {
		{"SDL-0/A & SDL-0/B", {"SDL-0/A", "SDL-0/B"}},
		{"SDL-0/A&SDL-0/B", {"SDL-0/A", "SDL-0/B"}},
		{"  SDL-0/A\t&\n SDL-0/B  ", {"SDL-0/A", "SDL-0/B"}},
		{"SDL-0/A &x", {"SDL-0/A"}}, // a one-character tail is dropped
		{"SDL-0/A & x", {"SDL-0/A", "x"}}, // counted before trimming, this tail is two characters
		{"SDL-0/A &&& SDL-0/B", {"SDL-0/A", "SDL-0/B"}},
		{" & & ", {}},
		{"x", {}},
		{"", {}},
		{"ab", {"ab"}},
	};
	for (const auto& [text, parts] : cases)
	{
		SCOPED_TRACE(text);
		EXPECT_EQ(InputManager::SplitBindingIntoParts(text), parts);
	}
}

TEST_F(InputManagerTest, ChordsConvertToTextOnlyWhole)
{
	const InputBindingKey a = SdlButton('A');
	const InputBindingKey b = SdlButton('B', 1);
	// RecordingSource returns an empty text for '?', which stands in for a key that can't be
	// printed.
	const InputBindingKey no_text = SdlButton('?');
	InputBindingKey pointer{};
	pointer.source_type = InputSourceType::Pointer;
	pointer.data = 2;

	const InputBindingKey ab[] = {a, b};
	EXPECT_EQ(InputManager::ConvertInputBindingKeysToString(InputBindingInfo::Type::Button, ab, 2), "SDL-0/A & SDL-1/B");
	const InputBindingKey a_none[] = {a, no_text};
	// One part without text empties the whole result. Keeping just "SDL-0/A" would turn a chord
	// into a binding that fires on a single key.
	EXPECT_EQ(InputManager::ConvertInputBindingKeysToString(InputBindingInfo::Type::Button, a_none, 2), "");
	EXPECT_EQ(InputManager::ConvertInputBindingKeysToString(InputBindingInfo::Type::Button, ab, 0), "");

	// Device and pointer bindings name the first key's device only.
	EXPECT_EQ(InputManager::ConvertInputBindingKeysToString(InputBindingInfo::Type::Device, ab, 2), "SDL-0");
	EXPECT_EQ(InputManager::BindingKeyToText(InputBindingInfo::Type::Pointer, pointer), "Pointer-2");
	InputBindingKey keyboard{};
	EXPECT_EQ(InputManager::BindingKeyToText(InputBindingInfo::Type::Device, keyboard), "Keyboard");
	// Keys of a source that does not exist, or of no source type, have no text.
	InputBindingKey xinput = a;
	// The fixture leaves the XInput slot empty, so there is no source to print the key.
	xinput.source_type = InputSourceType::XInput;
	EXPECT_EQ(InputManager::BindingKeyToText(InputBindingInfo::Type::Button, xinput), "");
	InputBindingKey bad{};
	// The low four bits hold the source type (SDL is 2 in MaskAndHash), so this is type 7, which
	// belongs to no source.
	bad.bits = 7;
	EXPECT_EQ(InputManager::BindingKeyToText(InputBindingInfo::Type::Button, bad), "");
	// The host knows no key names.
	EXPECT_EQ(InputManager::KeyboardKeyToText(keyboard, false), "");
}

TEST_F(InputManagerTest, PrettifyingBindings)
{
	// Parts are joined with " + ". With icons on, a part that has no icon falls back to its
	// display text: pointer button 4 has one, button 5 shows as "Button6". When no part gives a
	// text, the call returns false and the input stays as it was.
	struct Case
	{
		const char* text;
		bool icons;
		const char* result;
		bool changed;
	};
	const Case cases[] = {
		{"SDL-0/A & SDL-0/B", false, "SDL-0 A + SDL-0 B", true},
		{"SDL-0/A & SDL-0/B", true, "[A] + SDL-0 B", true},
		{"SDL-0/A & Foo", false, "SDL-0 A + ", true},
		{"Foo & SDL-0/A", false, "SDL-0 A", true},
		{"Pointer-0/LeftButton & Pointer-0/X-", true, "\u278A + Pointer-0 X-", true},
		{"Pointer-0/Button4", true, "\u278E", true},
		{"Pointer-0/Button5", true, "Pointer-0 Button6", true},
		{"Pointer-0/LeftButton", false, "Pointer-0 Left Button", true},
		{"Keyboard/A & Pointer-0/Nope", false, "Keyboard/A & Pointer-0/Nope", false},
		{"Unknown-0/A", false, "Unknown-0/A", false},
		{"", false, "", false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		// The call rewrites its argument in place, so each case works on a copy.
		std::string text = c.text;
		EXPECT_EQ(InputManager::PrettifyInputBinding(text, c.icons), c.changed);
		EXPECT_EQ(text, c.result);
	}

	// Prettifying asks every existing source, initialised or not.
	m_source->initialized = false;
	// Printing differs here from parsing, which refuses the texts of an uninitialised source.
	// Saved bindings stay readable while their source is off.
	std::string text = "SDL-0/B";
	EXPECT_TRUE(InputManager::PrettifyInputBinding(text, false));
	EXPECT_EQ(text, "SDL-0 B");
}

TEST_F(InputManagerTest, SourceNamesAndDefaults)
{
	// The pointer source is named "Mouse" although its key texts start with "Pointer-", so the
	// source name can't be used to build a pointer key.
	const std::tuple<InputSourceType, const char*, bool> rows[] = {
		{InputSourceType::Keyboard, "Keyboard", true},
		{InputSourceType::Pointer, "Mouse", true},
		{InputSourceType::SDL, "SDL", true},
		{InputSourceType::DInput, "DInput", false},
		{InputSourceType::XInput, "XInput", false},
	};
	for (const auto& [type, name, enabled] : rows)
	{
		EXPECT_STREQ(InputManager::InputSourceToString(type), name);
		EXPECT_EQ(InputManager::GetInputSourceDefaultEnabled(type), enabled);
	}
	EXPECT_EQ(InputManager::GetInputSourceInterface(InputSourceType::SDL), m_source);
	// The keyboard is handled without a source object, so its slot gives null like the empty
	// DInput slot.
	EXPECT_EQ(InputManager::GetInputSourceInterface(InputSourceType::Keyboard), nullptr);
	EXPECT_EQ(InputManager::GetInputSourceInterface(InputSourceType::DInput), nullptr);
}

TEST(InputBindingKeyTest, MaskAndHash)
{
	InputBindingKey key{};
	key.source_type = InputSourceType::SDL;
	key.source_index = 3;
	key.source_subtype = InputSubtype::Axis;
	key.modifier = InputModifier::Negate;
	key.invert = 1;
	key.needs_migration = 1;
	key.data = 0x12345678;
	// The upper 32 bits are the data. In 0x69032 the lowest digit is type 2, the next is index 3,
	// and bit 12 is the axis subtype. Bits 15, 17 and 18 come from the modifier, invert and
	// needs_migration.
	EXPECT_EQ(key.bits, 0x12345678'00069032ull);
	// MaskDirection clears bits 15, 17 and 18, taking 0x69032 to 0x1032. What is left equals the
	// key that a plain event of the same axis carries, whichever half or form the binding named.
	EXPECT_EQ(key.MaskDirection().bits, 0x12345678'00001032ull);

	// FNV-1a of eight zero bytes and of the bytes 01 00 ... 00.
	EXPECT_EQ(InputBindingKeyHash()(InputBindingKey{}), 0xa8c7f832281a39c5ull);
	InputBindingKey one{};
	one.bits = 1;
	EXPECT_EQ(InputBindingKeyHash()(one), 0x89cd31291d2aefa4ull);
}

// --- The binding loader --------------------------------------------------------------------------

TEST_F(InputManagerTest, InvalidAndTooLongTextsAreDroppedAlone)
{
	int presses = 0;
	TestLogCapture log;
	// Each entry of the list is a binding of its own, so the two bad ones mustn't take "SDL-0/A"
	// with them. The last has five parts where four are allowed.
	Register({"Keyboard/A", "SDL-0/A", "SDL-0/B & SDL-0/C & SDL-0/D & SDL-0/E & SDL-0/F"},
		InputButtonEventHandler([&presses](int32_t pressed) { presses += pressed; }));
	EXPECT_TRUE(log.Contains("Invalid binding: 'Keyboard/A'"));
	EXPECT_TRUE(log.Contains("Too many chord parts, max is 4 (SDL-0/B & SDL-0/C & SDL-0/D & SDL-0/E & SDL-0/F)"));

	EXPECT_TRUE(InputManager::DispatchInputEvent(SdlButton('A'), 1.0f));
	EXPECT_EQ(presses, 1);
	// The long chord isn't cut down to its first four parts: none of its keys is bound, and an
	// event that nothing is bound to returns false.
	for (char c : {'B', 'C', 'D', 'E', 'F'})
		EXPECT_FALSE(InputManager::DispatchInputEvent(SdlButton(c), 1.0f));
	EXPECT_EQ(presses, 1);
}

TEST_F(InputManagerTest, OldTextsAreWrittenBackInTheCurrentForm)
{
	// Through the layered settings: each layer holding exactly the registered list is rewritten.
	MemorySettingsInterface base, game;
	// The base layer holds exactly this list and is rewritten. The game layer below holds one
	// entry less, so it doesn't match and keeps its old text. "Keyboard/Q" gives no key here but
	// must still survive the rewrite unchanged.
	const std::vector<std::string> list = {"SDL-0/OldA & SDL-0/B", "Keyboard/Q"};
	base.SetStringList("Pad1", "Cross", list);
	game.SetStringList("Pad1", "Cross", {"SDL-0/OldA & SDL-0/B"});
	LayeredSettingsInterface layered;
	layered.SetLayer(LayeredSettingsInterface::LayerBase, &base);
	layered.SetLayer(LayeredSettingsInterface::LayerGame, &game);
	InputManager::RegisterBindings(list, InputButtonEventHandler([](int32_t) {}), InputBindingInfo::Type::Button,
		layered, "Pad1", "Cross", false);
	EXPECT_EQ(base.GetStringList("Pad1", "Cross"), (std::vector<std::string>{"SDL-0/A & SDL-0/B", "Keyboard/Q"}));
	EXPECT_EQ(game.GetStringList("Pad1", "Cross"), (std::vector<std::string>{"SDL-0/OldA & SDL-0/B"}));

	// With a profile the given store is written.
	MemorySettingsInterface profile;
	// The last argument marks a profile. The store held no list for Circle beforehand and is
	// written all the same.
	InputManager::RegisterBindings({"SDL-0/OldC"}, InputButtonEventHandler([](int32_t) {}),
		InputBindingInfo::Type::Button, profile, "Pad1", "Circle", true);
	EXPECT_EQ(profile.GetStringList("Pad1", "Circle"), (std::vector<std::string>{"SDL-0/C"}));

	// Current texts are left alone.
	MemorySettingsInterface untouched;
	InputManager::RegisterBindings({"SDL-0/D"}, InputButtonEventHandler([](int32_t) {}),
		InputBindingInfo::Type::Button, untouched, "Pad1", "Square", true);
	// The store starts empty, so a missing value shows that nothing was written. Writing happens
	// when a part of the text is in the old form.
	EXPECT_FALSE(untouched.ContainsValue("Pad1", "Square"));
}

// --- Dispatch ------------------------------------------------------------------------------------

TEST_F(InputManagerTest, ChordTakesOverFromItsSingleKey)
{
	// Button handlers get 1 for a press, 0 for a release and -1 for a cancelled press.
	std::vector<int32_t> single, chord;
	Register({"SDL-0/A"}, InputButtonEventHandler([&single](int32_t p) { single.push_back(p); }));
	Register({"SDL-0/B & SDL-0/A"}, InputButtonEventHandler([&chord](int32_t p) { chord.push_back(p); }));

	// A alone: only the single key.
	InputManager::DispatchInputEvent(SdlButton('A'), 1.0f);
	InputManager::DispatchInputEvent(SdlButton('A'), 0.0f);
	EXPECT_EQ(single, (std::vector<int32_t>{1, 0}));
	EXPECT_TRUE(chord.empty());

	// B then A: the chord fires; the single key either saw nothing or was cancelled at once.
	single.clear();
	// B alone leaves the chord incomplete, and the A that follows completes it.
	InputManager::DispatchInputEvent(SdlButton('B'), 1.0f);
	InputManager::DispatchInputEvent(SdlButton('A'), 1.0f);
	EXPECT_EQ(chord, (std::vector<int32_t>{1}));
	EXPECT_TRUE(single.empty() || single == (std::vector<int32_t>{1, -1})) << single.size();
	InputManager::DispatchInputEvent(SdlButton('A'), 0.0f);
	EXPECT_EQ(chord, (std::vector<int32_t>{1, 0}));
	// The release of A goes to the chord. A 0 here as well would tell the single binding's handler
	// of a release for a press that had already been cancelled or never reported.
	EXPECT_TRUE(single.empty() || single == (std::vector<int32_t>{1, -1})) << single.size();
}

TEST_F(InputManagerTest, AxisHalvesAndFullAxes)
{
	std::vector<int32_t> negative;
	// A button handler hears of changes only. 0.5 lies on the other half and counts as not
	// pressed, which is no change. Then -0.5 presses and 0.0 releases, so three events give {1,
	// 0}.
	Register({"SDL-0/-Axis0"}, InputButtonEventHandler([&negative](int32_t p) { negative.push_back(p); }));
	InputManager::DispatchInputEvent(SdlAxis(0), 0.5f);
	InputManager::DispatchInputEvent(SdlAxis(0), -0.5f);
	InputManager::DispatchInputEvent(SdlAxis(0), 0.0f);
	EXPECT_EQ(negative, (std::vector<int32_t>{1, 0}));

	std::vector<float> full, inverted, half;
	// A full axis maps -1..1 to 0..1 as (v + 1) / 2, so 0 gives 0.5, and "~" turns that into 1
	// minus the result. A half axis gives 0 for values on its other side. Unlike button handlers,
	// axis handlers are called for each event, even when the value stays 0.
	Register({"SDL-0/FullAxis1"}, InputAxisEventHandler([&full](InputBindingKey, float v) { full.push_back(v); }));
	Register({"SDL-0/~FullAxis1"}, InputAxisEventHandler([&inverted](InputBindingKey, float v) { inverted.push_back(v); }));
	Register({"SDL-0/+Axis1"}, InputAxisEventHandler([&half](InputBindingKey, float v) { half.push_back(v); }));
	for (float v : {0.0f, 1.0f, -1.0f})
		InputManager::DispatchInputEvent(SdlAxis(1), v);
	EXPECT_EQ(full, (std::vector<float>{0.5f, 1.0f, 0.0f}));
	EXPECT_EQ(inverted, (std::vector<float>{0.5f, 0.0f, 1.0f}));
	EXPECT_EQ(half, (std::vector<float>{0.0f, 1.0f, 0.0f}));

	// While the UI takes the event, an axis handler only sees a passed value of 0.
	half.clear();
	// The third argument says that the UI takes the event. On the positive half 0.7 stays 0.7 and
	// is held back, while -0.7 becomes 0 and goes through, so an input held when the UI takes over
	// can still return to rest.
	InputManager::ProcessBindings(SdlAxis(1), 0.7f, true);
	InputManager::ProcessBindings(SdlAxis(1), -0.7f, true);
	EXPECT_EQ(half, (std::vector<float>{0.0f}));
}

TEST_F(InputManagerTest, UiTakingButtonsCancelsThem)
{
	std::vector<int32_t> presses;
	Register({"SDL-0/A"}, InputButtonEventHandler([&presses](int32_t p) { presses.push_back(p); }));
	// A press taken by the UI arrives as -1 instead of 1, and the later release is still delivered
	// as 0.
	InputManager::ProcessBindings(SdlButton('A'), 1.0f, true);
	InputManager::ProcessBindings(SdlButton('A'), 0.0f, false);
	EXPECT_EQ(presses, (std::vector<int32_t>{-1, 0}));
	EXPECT_FALSE(InputManager::ProcessBindings(SdlButton('Z'), 1.0f, false));
}

TEST_F(InputManagerTest, HookResults)
{
	int presses = 0;
	// Counts presses alone. After a hook that removes itself and stops the press, the release is
	// free to reach the binding and must not be counted.
	Register({"SDL-0/A"}, InputButtonEventHandler([&presses](int32_t p) { presses += (p > 0); }));
	using R = InputInterceptHook::CallbackResult;
	const std::tuple<R, bool, bool> rows[] = {
		// result, hook kept, event reaches the bindings
		{R::StopProcessingEvent, true, false},
		{R::ContinueProcessingEvent, true, true},
		{R::RemoveHookAndStopProcessingEvent, false, false},
		{R::RemoveHookAndContinueProcessingEvent, false, true},
	};
	for (const auto& [result, kept, reaches] : rows)
	{
		SCOPED_TRACE(static_cast<int>(result));
		int calls = 0;
		InputManager::SetHook([&calls, result = result](InputBindingKey, float) {
			calls++;
			return result;
		});
		presses = 0;
		// True in each row, because either the hook stopped the event or the binding took it.
		EXPECT_TRUE(InputManager::DispatchInputEvent(SdlButton('A'), 1.0f));
		InputManager::DispatchInputEvent(SdlButton('A'), 0.0f);
		// Press and release make two calls for a kept hook. One that removes itself sees the press
		// alone.
		EXPECT_EQ(calls, kept ? 2 : 1);
		EXPECT_EQ(presses, reaches ? 1 : 0);
		// A kept hook sees the next event too.
		InputManager::DispatchInputEvent(SdlButton('Z'), 0.0f);
		EXPECT_EQ(calls, kept ? 3 : 1);
		// The hook refers to this round's calls counter, so it has to go before the counter does.
		InputManager::RemoveHook();
	}
	// Without bindings and hook nothing is consumed.
	EXPECT_FALSE(InputManager::DispatchInputEvent(SdlButton('Q'), 1.0f));
}

TEST_F(InputManagerTest, ScaleAndDeadzone)
{
	// The dead zone cuts small values to 0 but doesn't shrink the others: 0.3 * 2 gives the full
	// 0.6. The result is limited to 1, as with 0.8 * 2 = 1.6. A scale below 1 is allowed.
	const std::tuple<float, float, float, float> rows[] = {
		// value, scale, dead zone, result
		{0.1f, 2.0f, 0.25f, 0.0f},
		{0.3f, 2.0f, 0.25f, 0.6f},
		{0.8f, 2.0f, 0.25f, 1.0f},
		{0.5f, 1.0f, 0.0f, 0.5f},
		{0.2f, 0.5f, 0.0f, 0.1f},
	};
	for (const auto& [value, scale, deadzone, result] : rows)
		EXPECT_FLOAT_EQ(InputManager::ApplyScaleAndDeadzone(value, scale, deadzone), result);
}

TEST_F(InputManagerTest, PointerMotionDrivesAxisBindings)
{
	MemorySettingsInterface si;
	// With dead zone and inertia at 0, the value sent is just motion times speed.
	si.SetFloatValue("Pad", "PointerXSpeed", 100.0f); // speed 0.05
	si.SetFloatValue("Pad", "PointerXDeadZone", 0.0f);
	si.SetFloatValue("Pad", "PointerInertia", 0.0f);
	// The reload has to come before the registrations, because it drops the bindings that exist at
	// that point.
	InputManager::ReloadBindings(si, si, si, false, false);

	std::vector<float> right, left;
	InputManager::RegisterBindings({"Pointer-0/X+"}, InputAxisEventHandler([&right](InputBindingKey, float v) {
		right.push_back(v);
	}),
		InputBindingInfo::Type::HalfAxis, si, "Pad1", "LRight", false);
	InputManager::RegisterBindings({"Pointer-0/X-"}, InputAxisEventHandler([&left](InputBindingKey, float v) {
		left.push_back(v);
	}),
		InputBindingInfo::Type::HalfAxis, si, "Pad1", "LLeft", false);
	EXPECT_TRUE(InputManager::WantsRelativePointer());

	InputManager::UpdatePointerRelativeDelta(0, 0, 10.0f); // 10 * 0.05
	InputManager::ProcessPointerMotion();
	InputManager::ProcessPointerMotion(); // no motion: back to 0
	InputManager::ProcessPointerMotion(); // unchanged: nothing sent
	// -100 * 0.05 is -5, which is limited to -1. The negative half then reads 1 and the positive
	// half 0.
	InputManager::UpdatePointerRelativeDelta(0, 0, -100.0f); // clamped to -1
	InputManager::ProcessPointerMotion();
	// Three of the four calls sent something. The first gives 0.5 and 0, the second 0 and 0, the
	// third is silent, and the last gives 0 and 1.
	EXPECT_EQ(right, (std::vector<float>{0.5f, 0.0f, 0.0f}));
	EXPECT_EQ(left, (std::vector<float>{0.0f, 0.0f, 1.0f}));
	// Relative motion leaves the absolute position alone.
	EXPECT_EQ(InputManager::GetPointerAbsolutePosition(0), (std::pair<float, float>(0.0f, 0.0f)));
}

// --- Reloading from the settings -----------------------------------------------------------------

namespace
{
	// The table's handlers capture nothing, so they record into a variable at namespace scope. It
	// outlives a test and has to be cleared before use.
	std::vector<int32_t> s_hotkey_presses;
	// The row of null pointers ends the table and isn't listed, so GetHotkeyList returns one
	// entry.
	const HotkeyInfo s_test_hotkeys[] = {
		{"TogglePause", "System", "Toggle Pause", [](int32_t p) { s_hotkey_presses.push_back(p); }},
		{nullptr, nullptr, nullptr, nullptr},
	};
} // namespace

TEST_F(InputManagerTest, ReloadBindsHotkeysPadsAndMotors)
{
	// The table must be in place before the reload, which looks up the "Hotkeys" settings by the
	// names in it.
	InputManager::SetHotkeyTables(s_test_hotkeys, nullptr, nullptr);
	ASSERT_EQ(InputManager::GetHotkeyList().size(), 1u);

	EmuConfig.Pad.Ports = {1, 0, 1, 0, 0, 0, 0, 0}; // position 2 needs the multitap, which is off
	EmuConfig.Pad.MultitapPort1 = false;
	auto pad = std::make_shared<RecordingPad>(0);
	Pad::SetPad(0, pad);
	// Installed although its position is off, so that a binding made by mistake would be recorded.
	// Sections count from 1, so position 2 reads "Pad3".
	auto pad2 = std::make_shared<RecordingPad>(2);
	Pad::SetPad(2, pad2);

	MemorySettingsInterface base;
	base.SetStringList("Hotkeys", "TogglePause", {"SDL-0/P"});
	base.SetStringList("Pad1", "Cross", {"SDL-0/X"});
	base.SetStringList("Pad1", "L2", {"SDL-0/+Axis2"});
	base.SetFloatValue("Pad1", "L2Scale", 2.0f);
	base.SetFloatValue("Pad1", "L2Deadzone", 0.25f);
	base.SetStringValue("Pad1", "LargeMotor", "SDL-0/L");
	base.SetStringValue("Pad1", "SmallMotor", "SDL-0/S");
	base.SetStringList("Pad3", "Cross", {"SDL-0/Y"});
	LayeredSettingsInterface layered;
	layered.SetLayer(LayeredSettingsInterface::LayerBase, &base);
	InputManager::ReloadBindings(layered, layered, layered, false, false);

	s_hotkey_presses.clear();
	InputManager::DispatchInputEvent(SdlButton('P'), 1.0f);
	InputManager::DispatchInputEvent(SdlButton('P'), 0.0f);
	EXPECT_EQ(s_hotkey_presses, (std::vector<int32_t>{1, 0}));

	InputManager::DispatchInputEvent(SdlButton('X'), 1.0f);
	for (float v : {0.1f, 0.3f, 0.8f})
		InputManager::DispatchInputEvent(SdlAxis(2), v);
	// The button's value is passed as it is. The axis goes through scale 2 and dead zone 0.25, so
	// 0.1, 0.3 and 0.8 arrive as 0, 0.6 and 1.
	EXPECT_EQ(pad->sets[6], (std::vector<float>{1.0f}));
	ASSERT_EQ(pad->sets[11].size(), 3u);
	EXPECT_FLOAT_EQ(pad->sets[11][0], 0.0f);
	EXPECT_FLOAT_EQ(pad->sets[11][1], 0.6f);
	EXPECT_FLOAT_EQ(pad->sets[11][2], 1.0f);
	EXPECT_FALSE(InputManager::DispatchInputEvent(SdlButton('Y'), 1.0f));
	EXPECT_TRUE(pad2->sets.empty());

	// One pair of motors is bound: position 0's, large L and small S of the SDL device.
	for (uint32_t position = 0; position < 8; position++)
	{
		// Cleared for each position, so a call is charged to the position that caused it.
		m_source->motors.clear();
		InputManager::SetPadVibrationIntensity(position, 0.5f, 0.25f);
		EXPECT_EQ(m_source->motors, position == 0 ? std::vector<std::string>{"LS=0.5,0.25"} : std::vector<std::string>{})
			<< position;
	}

	// With the multitap on, position 2 is bound too; the bindings of the last reload are gone.
	EmuConfig.Pad.MultitapPort1 = true;
	// Removing the setting alone doesn't unbind the key. The reload that follows does, as the last
	// check shows.
	base.DeleteValue("Hotkeys", "TogglePause");
	InputManager::ReloadBindings(layered, layered, layered, false, false);
	EXPECT_TRUE(InputManager::DispatchInputEvent(SdlButton('Y'), 1.0f));
	EXPECT_EQ(pad2->sets[6], (std::vector<float>{1.0f}));
	EXPECT_FALSE(InputManager::DispatchInputEvent(SdlButton('P'), 1.0f));
}

TEST_F(InputManagerTest, GenericMapsFeedOnlyTheUi)
{
	// Base-layer texts of bindings with a generic mapping enter the generic maps; the events still
	// reach the bindings (no ImGui context here, so the UI takes nothing).
	EmuConfig.Pad.Ports = {1, 0, 0, 0, 0, 0, 0, 0};
	auto pad = std::make_shared<RecordingPad>(0);
	Pad::SetPad(0, pad);
	MemorySettingsInterface base;
	base.SetStringList("Pad1", "LLeft", {"SDL-0/-Axis0"});
	base.SetStringList("Pad1", "Cross", {"SDL-0/X"});
	LayeredSettingsInterface layered;
	layered.SetLayer(LayeredSettingsInterface::LayerBase, &base);
	InputManager::ReloadBindings(layered, layered, layered, false, false);

	InputManager::DispatchInputEvent(SdlAxis(0), -1.0f);
	InputManager::DispatchInputEvent(SdlButton('X'), 1.0f);
	InputManager::DispatchInputEvent(SdlButton('X'), 0.0f);
	// The axis at -1 is fully on the negative half, so LLeft gets 1.
	EXPECT_EQ(pad->sets[21], (std::vector<float>{1.0f}));
	EXPECT_EQ(pad->sets[6], (std::vector<float>{1.0f, 0.0f}));
}

// --- Sources, polling and vibration --------------------------------------------------------------

namespace
{
	// In order of creation and not owned. The pointers dangle once the manager destroys the
	// sources, so the fixture clears the list before and after each test.
	std::vector<RecordingSource*> s_made_sources;
	// Read when a source is made, so a test must set it before the reload that calls the factory.
	bool s_fail_made_sources = false;

	// A template, so that each type has a plain function without arguments to register as its
	// factory.
	template <InputSourceType Type>
	std::unique_ptr<InputSource> MakeRecordingSource()
	{
		auto source = std::make_unique<RecordingSource>(Type);
		source->initialized = false;
		source->fail_initialize = s_fail_made_sources;
		s_made_sources.push_back(source.get());
		return source;
	}

	// The VM hooks below capture nothing, so the state they report is kept at namespace scope.
	VMState s_vibration_vm_state = VMState::Running;

	// Adds a clock that the test moves by hand, a VM whose state it chooses, and a settings lock
	// to reload the sources with.
	class InputSourcesTest : public InputManagerTest
	{
	protected:
		void SetUp() override
		{
			// The base fixture comes first: it shuts the manager down and puts the SDL source in
			// place.
			InputManagerTest::SetUp();
			s_made_sources.clear();
			s_fail_made_sources = false;
			s_vibration_vm_state = VMState::Running;
			ManualClock::Set(Timer::ConvertSecondsToValue(10.0));
			VMHooks::Table table;
			table.get_state = []() { return s_vibration_vm_state; };
			VMHooks::Install(table);
		}

		void TearDown() override
		{
			ManualClock::Release();
			VMHooks::Clear();
			// Sources are shut down while the members still exist, since RecordingSource::Shutdown
			// reads m_settings_lock through its stored pointer.
			InputManagerTest::TearDown();
			s_made_sources.clear();
		}

		// ReloadSources is entered with the lock held. It may let go of it on the way but must
		// hold it again on return, which the check confirms before the unlock.
		void Reload(SettingsInterface& si)
		{
			m_settings_lock.lock();
			InputManager::ReloadSources(si, m_settings_lock);
			EXPECT_TRUE(m_settings_lock.owns_lock());
			m_settings_lock.unlock();
		}

		// Declared before the lock, so it is destroyed after it.
		std::recursive_mutex m_settings_mutex;
		// Outlives the sources' record of it.
		std::unique_lock<std::recursive_mutex> m_settings_lock{m_settings_mutex, std::defer_lock};
	};

	using Calls = std::vector<std::string>;
} // namespace

TEST_F(InputSourcesTest, SourcesFollowTheirSwitches)
{
	// Empties the slot filled by SetUp, so that the reload uses the factory. From here on m_source
	// must not be used.
	TestInputSources::SetInputSource(InputSourceType::SDL, nullptr);
	InputManager::Internal::SetInputSourceFactory(InputSourceType::SDL, &MakeRecordingSource<InputSourceType::SDL>);
	InputManager::Internal::SetInputSourceFactory(InputSourceType::DInput, &MakeRecordingSource<InputSourceType::DInput>);
	InputManager::Internal::SetInputSourceFactory(InputSourceType::XInput, &MakeRecordingSource<InputSourceType::XInput>);

	// With no switches, the first reload makes all three and starts only SDL, which is on by
	// default: DInput and XInput stay unstarted (and say nothing) until switched on.
	MemorySettingsInterface si;
	Reload(si);
	ASSERT_EQ(s_made_sources.size(), 3u);
	RecordingSource* const sdl = s_made_sources[0];
	RecordingSource* const dinput = s_made_sources[1];
	RecordingSource* const xinput = s_made_sources[2];
	EXPECT_EQ(sdl->calls, (Calls{"Initialize"}));
	EXPECT_EQ(dinput->calls, (Calls{}));
	EXPECT_EQ(xinput->calls, (Calls{}));
	// An unstarted source still fills its slot.
	EXPECT_EQ(InputManager::GetInputSourceInterface(InputSourceType::DInput), dinput);

	// Later reloads make nothing new: switched on, a source is re-configured or initialised; switched
	// off, a running one is shut down with the settings lock let go around the shutdown.
	si.SetBoolValue("InputSources", "DInput", true);
	si.SetBoolValue("InputSources", "SDL", false);
	Reload(si);
	EXPECT_EQ(s_made_sources.size(), 3u);
	// Plain "Shutdown" and not "Shutdown(locked)" is the proof that the lock was free during the
	// call.
	EXPECT_EQ(sdl->calls, (Calls{"Initialize", "Shutdown"}));
	EXPECT_EQ(dinput->calls, (Calls{"Initialize"}));
	EXPECT_EQ(xinput->calls, (Calls{}));
	si.SetBoolValue("InputSources", "SDL", true);
	Reload(si);
	// The same object is started again instead of being replaced. DInput, already running, gets
	// ApplySettings where a stopped source would get Initialize.
	EXPECT_EQ(sdl->calls, (Calls{"Initialize", "Shutdown", "Initialize"}));
	EXPECT_EQ(dinput->calls, (Calls{"Initialize", "ApplySettings"}));

	// Closing shuts down what runs and destroys every source.
	bool destroyed[3] = {};
	for (size_t i = 0; i < 3; i++)
		s_made_sources[i]->destroyed = &destroyed[i];
	// After this call the pointers in s_made_sources are dead, and the flags are the one thing
	// left to look at.
	InputManager::CloseSources();
	EXPECT_TRUE(destroyed[0] && destroyed[1] && destroyed[2]);
	for (InputSourceType type : {InputSourceType::SDL, InputSourceType::DInput, InputSourceType::XInput})
		EXPECT_EQ(InputManager::GetInputSourceInterface(type), nullptr);
}

TEST_F(InputSourcesTest, FailedAndMissingSources)
{
	// A source that fails to start is reported and stays in its slot, uninitialised.
	TestInputSources::SetInputSource(InputSourceType::SDL, nullptr);
	s_fail_made_sources = true;
	InputManager::Internal::SetInputSourceFactory(InputSourceType::SDL, &MakeRecordingSource<InputSourceType::SDL>);
	MemorySettingsInterface si;
	si.SetBoolValue("InputSources", "DInput", true);
	si.SetBoolValue("InputSources", "XInput", true);
	TestLogCapture log;
	// Reloaded twice on purpose: the second run must neither make another source nor repeat the
	// message about a missing one.
	Reload(si);
	Reload(si);
	ASSERT_EQ(s_made_sources.size(), 1u);
	EXPECT_EQ(InputManager::GetInputSourceInterface(InputSourceType::SDL), s_made_sources[0]);
	EXPECT_FALSE(s_made_sources[0]->IsInitialized());
	EXPECT_TRUE(log.Contains("(InputManager) Source 'SDL' failed to initialize."));
	// These two are the keyboard and the mouse, which are listed without a source. The failed SDL
	// source adds nothing.
	EXPECT_EQ(InputManager::EnumerateDevices().size(), 2u);

	// DInput and XInput have no source here: a switch that is on says so once per run.
	const std::string text = log.Text();
	for (const char* name : {"DInput", "XInput"})
	{
		const std::string line = fmt::format("(InputManager) Source '{}' is not available on this system.", name);
		const size_t first = text.find(line);
		ASSERT_NE(first, std::string::npos) << name;
		// Searching on from one past the first match finds a second copy of the line, if there is
		// one.
		EXPECT_EQ(text.find(line, first + 1), std::string::npos) << name;
	}
	EXPECT_EQ(text.find("'SDL' is not available"), std::string::npos);
}

TEST_F(InputSourcesTest, PollingDevicesAndGenericMappings)
{
	m_source->devices = {{"SDL-0", "Test Pad"}};
	m_source->generic_mapping = {{GenericInputBinding::Cross, "SDL-0/X"}};
	auto idle = std::make_unique<RecordingSource>(InputSourceType::DInput);
	RecordingSource* const dinput = idle.get();
	// A source made directly counts as initialised, so this one has to be switched off by hand.
	dinput->initialized = false;
	dinput->devices = {{"DInput-0", "Idle Pad"}};
	dinput->generic_mapping = {{GenericInputBinding::Circle, "DInput-0/C"}};
	TestInputSources::SetInputSource(InputSourceType::DInput, std::move(idle));

	// Only initialised sources are polled and listed.
	InputManager::PollSources();
	EXPECT_EQ(m_source->calls, (Calls{"Poll"}));
	EXPECT_TRUE(dinput->calls.empty());
	EXPECT_EQ(InputManager::EnumerateDevices(), (std::vector<std::pair<std::string, std::string>>{
													{"Keyboard", "Keyboard"}, {"Mouse", "Mouse"}, {"SDL-0", "Test Pad"}}));

	using Mapping = std::vector<std::pair<GenericInputBinding, std::string>>;
	EXPECT_EQ(InputManager::GetGenericBindingMapping("SDL-0"), (Mapping{{GenericInputBinding::Cross, "SDL-0/X"}}));
	// The SDL source answers for "SDL-0" alone. DInput below would have an answer but isn't asked,
	// because it isn't initialised.
	EXPECT_TRUE(InputManager::GetGenericBindingMapping("SDL-1").empty());
	EXPECT_TRUE(InputManager::GetGenericBindingMapping("DInput-0").empty());

	// The keyboard's mapping is fixed, whatever sources exist; every generic button and stick
	// direction gets a key.
	InputManager::Shutdown();
	const Mapping keyboard = InputManager::GetGenericBindingMapping("Keyboard");
	ASSERT_EQ(keyboard.size(), 24u);
	EXPECT_EQ(keyboard.front(), (std::pair<GenericInputBinding, std::string>{GenericInputBinding::Up, "Keyboard/Up"}));
	EXPECT_EQ(keyboard.back(), (std::pair<GenericInputBinding, std::string>{GenericInputBinding::R3, "Keyboard/4"}));
	std::set<GenericInputBinding> generics;
	for (const auto& [generic, text] : keyboard)
	{
		EXPECT_TRUE(text.starts_with("Keyboard/")) << text;
		generics.insert(generic);
	}
	// As many different generics as entries, so none is bound twice.
	EXPECT_EQ(generics.size(), 24u);
	EXPECT_FALSE(generics.contains(GenericInputBinding::Analog));
}

TEST_F(InputSourcesTest, PadVibrationReachesTheMotors)
{
	auto second = std::make_unique<RecordingSource>(InputSourceType::DInput);
	RecordingSource* const dinput = second.get();
	TestInputSources::SetInputSource(InputSourceType::DInput, std::move(second));

	// Position 0: two motors of one device; 1: one motor bound twice; 2: motors on two sources.
	EmuConfig.Pad.Ports = {1, 1, 1, 0, 0, 0, 0, 0};
	// Position 2 is bound only with the multitap on, as ReloadBindsHotkeysPadsAndMotors shows.
	EmuConfig.Pad.MultitapPort1 = true;
	MemorySettingsInterface si;
	si.SetStringValue("Pad1", "LargeMotor", "SDL-0/L");
	si.SetStringValue("Pad1", "SmallMotor", "SDL-0/S");
	si.SetStringValue("Pad2", "LargeMotor", "SDL-0/M");
	si.SetStringValue("Pad2", "SmallMotor", "SDL-0/M");
	si.SetStringValue("Pad3", "LargeMotor", "SDL-0/B");
	si.SetStringValue("Pad3", "SmallMotor", "DInput-0/C");
	InputManager::ReloadBindings(si, si, si, false, false);

	// Two motors of one device are sent as a pair, so a change to one sends both again:
	// "LS=0.5,0". Motors on different sources are sent one by one, which is why the last change
	// for position 2 reaches DInput alone, as "C=0.25".
	InputManager::SetPadVibrationIntensity(0, 0.5f, 0.25f);
	InputManager::SetPadVibrationIntensity(0, 0.5f, 0.25f); // the same again: nothing
	InputManager::SetPadVibrationIntensity(0, 0.5f, 0.0f);
	// Both roles are bound to M, so it gets one call with the greater of 0.25 and 0.75 instead of
	// two that would overwrite each other.
	InputManager::SetPadVibrationIntensity(1, 0.25f, 0.75f); // one motor runs at the greater
	InputManager::SetPadVibrationIntensity(2, 0.5f, 0.75f);
	InputManager::SetPadVibrationIntensity(2, 0.5f, 0.25f); // only the motor that changed
	InputManager::SetPadVibrationIntensity(3, 1.0f, 1.0f); // no motors bound
	InputManager::SetUSBVibrationIntensity(0, 1.0f, 1.0f); // no device bound
	EXPECT_EQ(m_source->motors, (Calls{"LS=0.5,0.25", "LS=0.5,0", "M=0.75", "B=0.5"}));
	EXPECT_EQ(dinput->motors, (Calls{"C=0.75", "C=0.25"}));
}

TEST_F(InputSourcesTest, UsbDeviceMotorsReachThePortsMotors)
{
	// A vibrator in USB2 bound to a host motor: the USB devices' motor changes come in through the
	// handler the binding load installs.
	USB::RegisterAllDevices();
	MemorySettingsInterface si;
	si.SetStringValue("USB2", "Type", "TranceVibrator");
	si.SetStringValue("USB2", "TranceVibrator_Motor", "SDL-0/L");
	InputManager::ReloadBindings(si, si, si, false, false);
	// Ports count from 0, so port 1 is the "USB2" section.
	USB::SetVibrationIntensity(1, 0.5f, 0.0f);
	USB::SetVibrationIntensity(1, 0.5f, 0.0f); // unchanged: nothing
	USB::SetVibrationIntensity(0, 1.0f, 0.0f); // USB1 has nothing bound
	EXPECT_EQ(m_source->motors, (Calls{"L=0.5"}));
	USB::UnregisterAllDevices();
}

TEST_F(InputSourcesTest, PausedMotorsStopAndRunAgainWithTheVM)
{
	EmuConfig.Pad.Ports = {1, 1, 0, 0, 0, 0, 0, 0};
	MemorySettingsInterface si;
	si.SetStringValue("Pad1", "LargeMotor", "SDL-0/L");
	si.SetStringValue("Pad1", "SmallMotor", "SDL-0/S");
	si.SetStringValue("Pad2", "LargeMotor", "SDL-0/M");
	si.SetStringValue("Pad2", "SmallMotor", "SDL-0/M");
	InputManager::ReloadBindings(si, si, si, false, false);
	InputManager::SetPadVibrationIntensity(0, 0.5f, 0.25f);
	InputManager::SetPadVibrationIntensity(1, 0.25f, 0.75f);

	m_source->motors.clear();
	InputManager::PauseVibration();
	// Compared as a set, because the order of the stops doesn't matter. Each motor is stopped by a
	// call of its own, even the two that otherwise run as a pair.
	EXPECT_EQ(std::set<std::string>(m_source->motors.begin(), m_source->motors.end()),
		(std::set<std::string>{"L=0", "S=0", "M=0"}));

	// Not while the VM is paused; as soon as it runs, the stored intensities go out again.
	m_source->motors.clear();
	s_vibration_vm_state = VMState::Paused;
	InputManager::PollSources();
	EXPECT_TRUE(m_source->motors.empty());
	s_vibration_vm_state = VMState::Running;
	InputManager::PollSources();
	// Pausing silenced the motors but kept their intensities, and M again runs at the greater of
	// its two.
	EXPECT_EQ(m_source->motors, (Calls{"L=0.5", "S=0.25", "M=0.75"}));

	// Then every half second, not sooner.
	m_source->motors.clear();
	// The clock stands still, so this is also the time of the refresh just made.
	const uint64_t start = Timer::GetCurrentValue();
	// One tick short of half a second sends nothing, and exactly half a second is enough.
	ManualClock::Set(start + Timer::ConvertSecondsToValue(0.5) - 1);
	InputManager::PollSources();
	EXPECT_TRUE(m_source->motors.empty());
	ManualClock::Set(start + Timer::ConvertSecondsToValue(0.5));
	InputManager::PollSources();
	EXPECT_EQ(m_source->motors, (Calls{"L=0.5", "S=0.25", "M=0.75"}));

	// Stopped motors are not refreshed.
	InputManager::SetPadVibrationIntensity(0, 0.0f, 0.0f);
	InputManager::SetPadVibrationIntensity(1, 0.0f, 0.0f);
	m_source->motors.clear();
	// Twice the refresh interval, so the silence comes from the zero intensities and not from the
	// timing.
	ManualClock::Advance(Timer::ConvertSecondsToValue(1.0));
	InputManager::PollSources();
	EXPECT_TRUE(m_source->motors.empty());
}

namespace
{
	// A keyboard in a USB port whose type records the host devices it is told about.
	class NoticeProxy final : public DeviceProxy
	{
	public:
		explicit NoticeProxy(std::vector<std::string>* notices) : m_notices(notices) {}
		const char* Name() const override { return "Notice"; }
		const char* TypeName() const override { return "Notice"; }
		const char* IconName() const override { return ""; }
		// Borrows the real HID keyboard's proxy to build the device, with subtype 0 whatever was
		// asked for. That type must be registered before the port is opened.
		USBDevice* CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const override
		{
			return USB::DeviceRegistry::Get(USB::DEVTYPE_HIDKBD)->CreateDevice(si, port, 0);
		}
		void InputDeviceConnected(USBDevice*, std::string_view identifier) const override
		{
			m_notices->push_back("+" + std::string(identifier));
		}
		void InputDeviceDisconnected(USBDevice*, std::string_view identifier) const override
		{
			m_notices->push_back("-" + std::string(identifier));
		}

	private:
		// Owned by the test, and must outlive this proxy's place in the registry.
		std::vector<std::string>* m_notices;
	};
} // namespace

TEST_F(InputSourcesTest, UsbDevicesHearOfHostDevicesOnlyWhileAVMExists)
{
	constexpr int32_t NOTICE_TYPE = 90;
	std::vector<std::string> notices;
	USB::RegisterAllDevices();
	USB::DeviceRegistry::Register(NOTICE_TYPE, std::make_unique<NoticeProxy>(&notices));
	// The USB options are global and the fixture restores just the pad options, so this test puts
	// them back itself.
	const auto saved_usb = EmuConfig.USB;
	EmuConfig.USB[0] = {NOTICE_TYPE, 0};
	USB::SetControllerGuest(&USB::IopGuest()); // as the VM manager wires it
	// The test stops here if the port can't be opened, since the cases below need the device in
	// it.
	ASSERT_TRUE(USB::Open());

	const struct
	{
		VMState state;
		bool told;
	} cases[] = {
		{VMState::Shutdown, false},
		{VMState::Initializing, false},
		{VMState::Running, true},
		{VMState::Paused, true},
		{VMState::Resetting, true},
		{VMState::Stopping, false},
	};
	// A fresh table, so the state hook is filled in again beside the one that tells whether a VM
	// exists.
	VMHooks::Table table;
	table.get_state = []() { return s_vibration_vm_state; };
	table.has_valid_vm = []() {
		return s_vibration_vm_state == VMState::Running || s_vibration_vm_state == VMState::Paused ||
			   s_vibration_vm_state == VMState::Resetting;
	};
	VMHooks::Install(table);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.state));
		s_vibration_vm_state = c.state;
		notices.clear();
		InputManager::ReportDeviceConnected("SDL-3", "Pad");
		InputManager::ReportDeviceDisconnected(InputBindingKey{}, "SDL-3");
		// Both notices arrive in order or neither does. Resetting counts as an existing VM, while
		// Initializing and Stopping don't.
		EXPECT_EQ(notices, c.told ? (Calls{"+SDL-3", "-SDL-3"}) : Calls{});
	}

	// The device is closed before its type is unregistered, and both happen while the notices list
	// still exists.
	USB::Close();
	EmuConfig.USB = saved_usb;
	USB::UnregisterAllDevices();
}
