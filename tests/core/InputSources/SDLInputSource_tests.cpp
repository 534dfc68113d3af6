// The SDL source: key texts both ways (settings, display, glyphs, older forms), and real SDL
// devices made with SDL's virtual joysticks: opening as gamepad or joystick, events, rumble, light
// bars, player ids, automatic mapping, and the hand-over of events from a thread owning SDL video.

#include "core/InputSources/InputSourceFactory.h"
#include "core/InputSources/SDLInputSource.h"

#include "core/Host.h"
#include "core/Input/InputManager.h"
#include "core/SIO/Pad.h"
#include "tests/TestLogCapture.h"
#include "tests/support/TestHost.h"

#include "common/MemorySettingsInterface.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// What the virtual devices' callbacks saw: "rumble 65535 32767", "led 0 0 128".
	std::vector<std::string> s_sdl_device_calls;
	// Event texts in arrival order, kept at file level because the hook is a lambda that captures
	// nothing. Attach() empties it after opening a device, so a test sees just what it caused
	// itself.
	std::vector<std::string> s_sdl_events;
	// Adds 1 for a forced request and 100 for an unforced one, so a value of 1 means exactly one
	// request, and a forced one.
	int s_sdl_reload_requests = 0;

	// The first parameter is the descriptor's userdata, which Attach() leaves null; that is why
	// the calls are recorded in a file-level vector. Returning 0 tells SDL that the rumble worked.
	int SDLCALL SdlTestRumble(void*, Uint16 low, Uint16 high)
	{
		s_sdl_device_calls.push_back(fmt::format("rumble {} {}", low, high));
		return 0;
	}

	int SDLCALL SdlTestSetLED(void*, Uint8 r, Uint8 g, Uint8 b)
	{
		s_sdl_device_calls.push_back(fmt::format("led {} {} {}", r, g, b));
		return 0;
	}

	// "B0:11=1" for button data 11 of device 0; A axis, H hat direction.
	std::string SdlEventText(InputBindingKey key, float value)
	{
		// "H" is the fallback, so a motor or haptic key would print as a hat too.
		const char* kind = "H";
		if (key.source_subtype == InputSubtype::Button)
			kind = "B";
		else if (key.source_subtype == InputSubtype::Axis)
			kind = "A";
		// fmt writes a float in its shortest exact form: 1.0f becomes "1" and -1.0f becomes "-1".
		// A value slightly off the end of the range would print more digits and fail the text
		// comparison.
		return fmt::format("{}{}:{}={}", kind, static_cast<uint32_t>(key.source_index), static_cast<uint32_t>(key.data), value);
	}

	InputBindingKey SdlKey(InputSubtype subtype, uint32_t index, uint32_t data,
		InputModifier modifier = InputModifier::Plain, bool invert = false, bool migration = false)
	{
		// Zeroed first, because the parsing test compares the whole key through its bits; a field
		// left unset would make equal keys differ.
		InputBindingKey key{};
		key.source_type = InputSourceType::SDL;
		key.source_index = index;
		key.source_subtype = subtype;
		key.data = data;
		key.modifier = modifier;
		key.invert = invert;
		key.needs_migration = migration;
		return key;
	}

	class SDLSourceTest : public ::testing::Test
	{
	protected:
		// The settings lock is held just for the swap and released at the end of the inner block,
		// so the manager calls below run without it.
		void SetUp() override
		{
			{
				auto lock = Host::GetSettingsLock();
				m_saved_base = TestHost::SwapBaseSettingsLayer(&m_base);
			}
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
			InputManager::Shutdown();
			// The hook records each event and stops it there, so nothing is passed on to bindings.
			InputManager::SetHook([](InputBindingKey key, float value) {
				s_sdl_events.push_back(SdlEventText(key, value));
				return InputInterceptHook::CallbackResult::StopProcessingEvent;
			});
			s_sdl_device_calls.clear();
			s_sdl_events.clear();
			s_sdl_reload_requests = 0;
			InputSources::SetBindingReloadRequest([](bool force) { s_sdl_reload_requests += force ? 1 : 100; });
		}

		// A source still running is shut down while its settings and the hook are in place. The
		// saved base layer must go back before the fixture is destroyed, since m_base is a member
		// and would otherwise stay installed as a dangling pointer.
		void TearDown() override
		{
			if (m_source.IsInitialized())
				m_source.Shutdown();
			InputSources::SetBindingReloadRequest(nullptr);
			InputManager::Shutdown();
			TestHost::Reset();
			auto lock = Host::GetSettingsLock();
			TestHost::SwapBaseSettingsLayer(m_saved_base);
		}

		// Stands in as the host's base settings layer during a test; it is separate from m_si,
		// which is handed to the source directly.
		MemorySettingsInterface m_base;
		SettingsInterface* m_saved_base = nullptr;

		// Initialize() takes the lock by reference and could release it while it works. The check
		// requires that the caller holds it again on return.
		bool Start()
		{
			std::unique_lock lock(m_settings_mutex);
			const bool started = m_source.Initialize(m_si, lock);
			EXPECT_TRUE(lock.owns_lock());
			return started;
		}

		// Passes the present contents of m_si to the running source, so a test edits m_si first
		// and then calls this. The lock has to come back held, as in Start().
		void Apply()
		{
			std::unique_lock lock(m_settings_mutex);
			m_source.ApplySettings(m_si, lock);
			EXPECT_TRUE(lock.owns_lock());
		}

		// A virtual device; polls so that the source opens it.
		int Attach(SDL_JoystickType type, int axes, int buttons, int hats, uint16_t vendor = 0, uint16_t product = 0,
			uint32_t button_mask = 0, const char* name = "Test Pad")
		{
			// Zeroed, so userdata and the callbacks not set below stay null.
			SDL_VirtualJoystickDesc desc{};
			desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
			desc.type = static_cast<Uint16>(type);
			desc.naxes = static_cast<Uint16>(axes);
			desc.nbuttons = static_cast<Uint16>(buttons);
			desc.nhats = static_cast<Uint16>(hats);
			desc.vendor_id = vendor;
			desc.product_id = product;
			desc.button_mask = button_mask;
			desc.name = name;
			desc.Rumble = &SdlTestRumble;
			desc.SetLED = &SdlTestSetLED;
			const int index = SDL_JoystickAttachVirtualEx(&desc);
			// EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and
			// cannot be used in a function returning int. A caller that needs a valid index checks
			// it itself.
			EXPECT_GE(index, 0) << SDL_GetError();
			// The first poll opens the device, the second takes SDL's report of its initial state.
			m_source.Poll();
			m_source.Poll();
			// Just the events are dropped. The recorded device calls stay, so a test can still see
			// the light-bar colour that was set on opening.
			s_sdl_events.clear();
			return index;
		}

		// Six axes are the two sticks and the two triggers; fifteen buttons run from FaceSouth (0)
		// to DPadRight (14). With the button mask left at 0, all of them belong to the gamepad
		// mapping.
		int AttachGamepad(uint16_t vendor = 0, uint16_t product = 0)
		{
			return Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0, vendor, product);
		}

		// Splits at the first slash: "SDL-0/+LeftX" gives the device "SDL-0" and the input
		// "+LeftX". The text must contain a slash; without one, both halves would be the whole
		// text.
		std::optional<InputBindingKey> Parse(std::string_view text)
		{
			const size_t slash = text.find('/');
			return m_source.ParseKeyString(text.substr(0, slash), text.substr(slash + 1));
		}

		std::string Settings(std::string_view text, bool migration = true)
		{
			const std::optional<InputBindingKey> key = Parse(text);
			return key ? m_source.KeyToString(key.value(), false, migration) : std::string("<none>");
		}

		std::string Display(std::string_view text)
		{
			const std::optional<InputBindingKey> key = Parse(text);
			return key ? m_source.KeyToString(key.value(), true, false) : std::string("<none>");
		}

		std::string Icon(std::string_view text)
		{
			const std::optional<InputBindingKey> key = Parse(text);
			return key ? m_source.KeyToIcon(key.value()) : std::string("<none>");
		}

		// The members are destroyed in reverse order, so the source goes first, before the
		// settings and the mutex it was started with.
		std::recursive_mutex m_settings_mutex;
		MemorySettingsInterface m_si;
		SDLInputSource m_source;
	};
} // namespace

TEST_F(SDLSourceTest, ParsesKeyTextsWithTheirNumbersBounded)
{
	struct Case
	{
		// The device number must fit a signed 32-bit integer and then keeps its low 8 bits: 300
		// becomes 44 and 2147483647 becomes 255, while 2147483648 is rejected. Minus zero counts
		// as zero, but -1 is refused.
		const char* text;
		// Empty when the text must be rejected.
		std::optional<InputBindingKey> key;
	};
	using IS = InputSubtype;
	using IM = InputModifier;
	// Joystick inputs are numbered after the gamepad's own. JoyAxis3 is 6 + 3 = 9, JoyButton11 is
	// 26 + 11 = 37, and Hat12West is 12 * 4 + 3 = 51. The large numbers test the edge of 32 bits:
	// 4294967289 + 6 is exactly 4294967295, and one more must be rejected, not wrap round. An
	// older "Axis7" keeps its number, while an older "Button6" becomes 6 + 5 = 11.
	const Case cases[] = {
		{"SDL-0/FaceSouth", SdlKey(IS::Button, 0, 0)},
		{"SDL-3/Misc6", SdlKey(IS::Button, 3, 25)},
		{"SDL--0/FaceSouth", SdlKey(IS::Button, 0, 0)},
		{"SDL-300/Start", SdlKey(IS::Button, 300 & 0xFF, 6)},
		{"SDL-2147483647/Back", SdlKey(IS::Button, 0xFF, 4)},
		{"SDL-/FaceSouth", std::nullopt},
		{"SDL--/FaceSouth", std::nullopt},
		{"SDL--1/FaceSouth", std::nullopt},
		{"SDL-2147483648/FaceSouth", std::nullopt},
		{"sdl-0/FaceSouth", std::nullopt},
		{"SDL-0/facesouth", std::nullopt},
		{"XInput-0/FaceSouth", std::nullopt},
		{"SDL-0/", std::nullopt},
		{"SDL-0/+LeftX", SdlKey(IS::Axis, 0, 0)},
		{"SDL-0/-RightY", SdlKey(IS::Axis, 0, 3, IM::Negate)},
		{"SDL-0/FullLeftTrigger", SdlKey(IS::Axis, 0, 4, IM::FullAxis)},
		{"SDL-0/LeftX", std::nullopt},
		{"SDL-0/+LeftX~", std::nullopt},
		{"SDL-1/+JoyAxis3~", SdlKey(IS::Axis, 1, 9, IM::Plain, true)},
		{"SDL-1/-JoyAxis0", SdlKey(IS::Axis, 1, 6, IM::Negate)},
		{"SDL-1/FullJoyAxis2x", SdlKey(IS::Axis, 1, 8, IM::FullAxis)},
		{"SDL-1/+JoyAxis", std::nullopt},
		{"SDL-1/+JoyAxis4294967289", SdlKey(IS::Axis, 1, 4294967295u)},
		{"SDL-1/+JoyAxis4294967290", std::nullopt},
		{"SDL-1/+JoyAxis99999999999", std::nullopt},
		{"SDL-0/JoyButton11", SdlKey(IS::Button, 0, 37)},
		{"SDL-0/JoyButton4294967269", SdlKey(IS::Button, 0, 4294967295u)},
		{"SDL-0/JoyButton4294967270", std::nullopt},
		{"SDL-0/JoyButton-1", std::nullopt},
		{"SDL-0/Hat0North", SdlKey(IS::Hat, 0, 0)},
		{"SDL-0/Hat12West", SdlKey(IS::Hat, 0, 51)},
		{"SDL-0/Hat0Northwest", std::nullopt},
		{"SDL-0/Hat0north", std::nullopt},
		{"SDL-0/Hat1073741823West", SdlKey(IS::Hat, 0, 4294967295u)},
		{"SDL-0/Hat1073741824North", std::nullopt},
		{"SDL-0/LargeMotor", SdlKey(IS::Motor, 0, 0)},
		{"SDL-0/SmallMotor", SdlKey(IS::Motor, 0, 1)},
		{"SDL-0/XMotor", std::nullopt},
		{"SDL-0/HapticMotor", std::nullopt},
		{"SDL-0/MyHaptic", SdlKey(IS::Haptic, 0, 0)},
		// Older forms, marked for migration.
		{"SDL-0/+Axis3", SdlKey(IS::Axis, 0, 3, IM::Plain, false, true)},
		{"SDL-0/-Axis7~", SdlKey(IS::Axis, 0, 7, IM::Negate, true, true)},
		{"SDL-0/+Axis3x~", SdlKey(IS::Axis, 0, 3, IM::Plain, false, true)},
		{"SDL-0/FullAxis3~", SdlKey(IS::Axis, 0, 3, IM::FullAxis, true, true)},
		{"SDL-0/+Axis99999999999", std::nullopt},
		{"SDL-0/Button6", SdlKey(IS::Button, 0, 11, IM::Plain, false, true)},
		{"SDL-0/Button4294967290", SdlKey(IS::Button, 0, 4294967295u, IM::Plain, false, true)},
		{"SDL-0/Button4294967291", std::nullopt},
	};
	for (const Case& c : cases)
	{
		const std::optional<InputBindingKey> key = Parse(c.text);
		// Fatal on a mismatch, because the comparison below reads c.key, which may be read only
		// when both sides hold a key.
		ASSERT_EQ(key.has_value(), c.key.has_value()) << c.text;
		if (key)
		{
			// Comparing the bits covers the inversion and migration flags as well as the number.
			EXPECT_EQ(key->bits, c.key->bits) << c.text;
		}
	}
}

// The source is never started here, so no pad type is known and the names are the neutral ones,
// such as "Face South".
TEST_F(SDLSourceTest, SettingsAndDisplayFormsWithoutAController)
{
	struct Case
	{
		const char* text;
		const char* settings;
		const char* display;
		const char* icon;
	};
	// The display form counts joystick inputs from 1 while the settings form counts from 0:
	// JoyButton11 shows as "Button 12" and Hat12 as "Hat 13". The older "-Axis7~" is number 7, one
	// past the first joystick axis at 6, so it is written as JoyAxis1 and shown as "Axis 2". An
	// input without a glyph gives an empty icon, without even the device name.
	const Case cases[] = {
		{"SDL-0/FaceSouth", "SDL-0/FaceSouth", "SDL-0 Face South", "SDL-0  \u21A7"},
		{"SDL-0/DPadRight", "SDL-0/DPadRight", "SDL-0 D-Pad Right", "SDL-0  \u21A0"},
		{"SDL-0/Misc1", "SDL-0/Misc1", "SDL-0 Misc 1", ""},
		{"SDL-0/JoyButton11", "SDL-0/JoyButton11", "SDL-0 Button 12", ""},
		{"SDL-0/-LeftX", "SDL-0/-LeftX", "SDL-0 -Left X", "SDL-0  \u21BC"},
		{"SDL-0/+RightY", "SDL-0/+RightY", "SDL-0 +Right Y", "SDL-0  \u21C3"},
		{"SDL-0/FullLeftY", "SDL-0/FullLeftY", "SDL-0 Full Left Y", ""},
		{"SDL-0/+LeftTrigger", "SDL-0/+LeftTrigger", "SDL-0 Left Trigger", "SDL-0  \u21DC"},
		{"SDL-2/-JoyAxis3~", "SDL-2/-JoyAxis3~", "SDL-2 -Axis 4~", ""},
		{"SDL-0/Hat12West", "SDL-0/Hat12West", "SDL-0 Hat 13 West", ""},
		{"SDL-0/LargeMotor", "SDL-0/LargeMotor", "SDL-0 Large Motor", ""},
		{"SDL-0/MyHaptic", "SDL-0/Haptic", "SDL-0 Haptic", ""},
		// Older texts are written back in the current form; gamepad axes carry no "~".
		{"SDL-0/FullAxis3~", "SDL-0/FullRightY", "SDL-0 Full Right Y", ""},
		{"SDL-0/Button6", "SDL-0/DPadUp", "SDL-0 D-Pad Up", "SDL-0  \u219F"},
		{"SDL-0/-Axis7~", "SDL-0/-JoyAxis1~", "SDL-0 -Axis 2~", ""},
	};
	for (const Case& c : cases)
	{
		// The text is parsed anew for each form, and Settings() writes for migration here, its
		// default.
		EXPECT_EQ(Settings(c.text), c.settings) << c.text;
		EXPECT_EQ(Display(c.text), c.display) << c.text;
		EXPECT_EQ(Icon(c.text), c.icon) << c.text;
	}

	// A motor number other than 0 is the small motor; keys of another source have no text.
	EXPECT_EQ(m_source.KeyToString(SdlKey(InputSubtype::Motor, 0, 7), false, false), "SDL-0/SmallMotor");
	InputBindingKey xinput = SdlKey(InputSubtype::Button, 0, 0);
	// The same bits otherwise as a valid SDL key, so the source type alone decides the empty
	// results.
	xinput.source_type = InputSourceType::XInput;
	EXPECT_EQ(m_source.KeyToString(xinput, false, false), "");
	EXPECT_EQ(m_source.KeyToString(xinput, true, false), "");
	EXPECT_EQ(m_source.KeyToIcon(xinput), "");

	// With "IgnoreInversion" the settings form drops the "~", but not when written for migration.
	Host::Internal::GetBaseSettingsLayer()->SetBoolValue("InputSources", "IgnoreInversion", true);
	// The switch is set in the base layer, which is m_base since SetUp(). It touches neither the
	// migration form nor the display form, which both keep the "~".
	EXPECT_EQ(Settings("SDL-1/+JoyAxis3~", false), "SDL-1/+JoyAxis3");
	EXPECT_EQ(Settings("SDL-1/+JoyAxis3~", true), "SDL-1/+JoyAxis3~");
	EXPECT_EQ(Display("SDL-1/+JoyAxis3~"), "SDL-1 +Axis 4~");
}

// No device is open, so the override alone picks the table. The last row gives the same glyph for
// FaceSouth as the test without a controller.
TEST_F(SDLSourceTest, LayoutOverrideChoosesTheGlyphs)
{
	struct Case
	{
		InputLayout layout;
		const char* text;
		const char* icon;
	};
	const Case cases[] = {
		{InputLayout::Playstation, "SDL-0/FaceSouth", "SDL-0  \u21E3"},
		{InputLayout::Playstation, "SDL-0/+LeftTrigger", "SDL-0  \u21B2"},
		{InputLayout::Playstation, "SDL-0/Touchpad", "SDL-0  \u2207"},
		{InputLayout::Playstation, "SDL-0/Misc1", ""},
		{InputLayout::Nintendo, "SDL-0/FaceSouth", "SDL-0  \u21D2"},
		{InputLayout::Nintendo, "SDL-0/+RightTrigger", "SDL-0  \u219B"},
		{InputLayout::Xbox, "SDL-0/Guide", "SDL-0  \uE001"},
		{InputLayout::Xbox, "SDL-0/Back", "SDL-0  \u21FA"}, // not in the type's table: generic
		{InputLayout::Generic, "SDL-0/FaceSouth", "SDL-0  \u21A7"},
	};
	for (const Case& c : cases)
	{
		// Set anew for each row, so the rows do not depend on their order.
		InputManager::SetLayoutOverride(c.layout);
		EXPECT_EQ(Icon(c.text), c.icon) << c.text << " layout " << static_cast<int>(c.layout);
	}
}

// Follows one pad through its whole life: opening, input, rumble, a change of colour, a restart of
// SDL and the shutdown. The steps build on each other, so their order matters.
TEST_F(SDLSourceTest, GamepadEventsRumbleAndLightBar)
{
	ASSERT_TRUE(Start());
	TestLogCapture log;
	AttachGamepad();
	EXPECT_EQ(m_source.EnumerateDevices(), (std::vector<std::pair<std::string, std::string>>{{"SDL-0", "Test Pad"}}));
	EXPECT_TRUE(log.Contains("SDLInputSource: Opened gamepad 0"));
	// Player 0's default light-bar colour.
	EXPECT_EQ(s_sdl_device_calls, (std::vector<std::string>{"led 0 0 128"}));

	// The virtual inputs are set through this SDL handle. It is also kept to show later that a
	// colour change did not reopen the device.
	SDL_Joystick* const joystick = m_source.GetJoystickForDevice("SDL-0");
	ASSERT_NE(joystick, nullptr);
	EXPECT_EQ(m_source.GetJoystickForDevice("SDL-1"), nullptr);
	EXPECT_EQ(m_source.GetJoystickForDevice("SDL--1"), nullptr);
	EXPECT_EQ(m_source.GetJoystickForDevice("SDL-x"), nullptr);

	// Mapped inputs arrive once, as gamepad inputs; the extremes of the axis range are exact.
	SDL_JoystickSetVirtualButton(joystick, 0, SDL_PRESSED);
	SDL_JoystickSetVirtualAxis(joystick, 0, -32768);
	SDL_JoystickSetVirtualAxis(joystick, 1, 32767);
	SDL_JoystickSetVirtualButton(joystick, 11, SDL_PRESSED);
	// The new values reach SDL's event queue when the source next polls. One poll delivers the
	// axes before the buttons, although button 0 was set first.
	m_source.Poll();
	// Released after a poll of its own: a press and a release before the same poll would cancel
	// out and give no event.
	SDL_JoystickSetVirtualButton(joystick, 0, SDL_RELEASED);
	m_source.Poll();
	EXPECT_EQ(s_sdl_events, (std::vector<std::string>{"A0:0=-1", "A0:1=1", "B0:0=1", "B0:11=1", "B0:0=0"}));

	// Both motors with one call; intensities 0..65535.
	s_sdl_device_calls.clear();
	// Half intensity is 0.5 * 65535 = 32767.5, cut to 32767. The next call names just the small
	// motor, yet SDL is given 65535 for the large one again, so the source has to remember both
	// values.
	m_source.SetMotorPairState(SdlKey(InputSubtype::Motor, 0, 0), SdlKey(InputSubtype::Motor, 0, 1), 1.0f, 0.5f);
	m_source.SetMotorState(SdlKey(InputSubtype::Motor, 0, 1), 0.0f);
	m_source.SetMotorState(SdlKey(InputSubtype::Motor, 0, 9), 1.0f); // no such motor
	m_source.SetMotorState(SdlKey(InputSubtype::Motor, 3, 0), 1.0f); // no such device
	EXPECT_EQ(s_sdl_device_calls, (std::vector<std::string>{"rumble 65535 32767", "rumble 65535 0"}));
	EXPECT_EQ(m_source.EnumerateMotors(),
		(std::vector<InputBindingKey>{SdlKey(InputSubtype::Motor, 0, 0), SdlKey(InputSubtype::Motor, 0, 1)}));

	// A new colour applies without reopening; a changed hint waits for a restart.
	s_sdl_device_calls.clear();
	// Read as red, green, blue: FF, 80 and 00 become 255, 128 and 0.
	m_si.SetStringValue("SDLExtra", "Player0LED", "FF8000");
	m_si.SetStringValue("SDLHints", "SDL_TEST_HINT_OF_OURS", "1");
	Apply();
	EXPECT_EQ(s_sdl_device_calls, (std::vector<std::string>{"led 255 128 0"}));
	// Still unset, because the hint is applied when SDL starts.
	EXPECT_EQ(SDL_GetHint("SDL_TEST_HINT_OF_OURS"), nullptr);
	// The same handle proves that the device stayed open.
	EXPECT_EQ(m_source.GetJoystickForDevice("SDL-0"), joystick);
	EXPECT_FALSE(log.Contains("removed"));

	// A switch that SDL reads at start restarts it: the pad goes and comes back with the hint set.
	m_si.SetBoolValue("InputSources", "SDLControllerEnhancedMode", false);
	// The changed switch forces the restart, and the hint stored earlier is picked up with it.
	Apply();
	EXPECT_TRUE(m_source.EnumerateDevices().empty());
	EXPECT_STREQ(SDL_GetHint("SDL_TEST_HINT_OF_OURS"), "1");
	EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE"), "0");
	// Restarting SDL's joysticks took the virtual pad with them: attach a new one.
	AttachGamepad();
	EXPECT_EQ(m_source.EnumerateDevices().size(), 1u);

	// Shut down, the source gives SDL's hints back as they were.
	m_source.Shutdown();
	// A null pointer means that the hint is unset, as it was before the source started.
	EXPECT_EQ(SDL_GetHint("SDL_TEST_HINT_OF_OURS"), nullptr);
	EXPECT_EQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE"), nullptr);
}

TEST_F(SDLSourceTest, JoystickButtonsAxesAndHats)
{
	ASSERT_TRUE(Start());
	// The index is kept because detaching at the end of the test needs it.
	const int index = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 12, 1);
	ASSERT_GE(index, 0);
	EXPECT_EQ(m_source.EnumerateMotors(), std::vector<InputBindingKey>{}); // no rumble of any kind
	EXPECT_EQ(m_source.GetDeviceLayout(0), InputLayout::Unknown);
	SDL_Joystick* const joystick = m_source.GetJoystickForDevice("SDL-0");
	ASSERT_NE(joystick, nullptr);

	// Joystick numbers again: button 11 arrives as 26 + 11 = 37 and axis 1 as 6 + 1 = 7.
	SDL_JoystickSetVirtualButton(joystick, 11, SDL_PRESSED);
	SDL_JoystickSetVirtualAxis(joystick, 1, -32768);
	m_source.Poll();
	// Hat: up, then up-right (only east changes), then centred (north released first).
	SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_UP);
	// A poll after each hat position; without it SDL would report just the last one. Direction 0
	// is north and 1 is east, so going from up to up-right adds "H0:1=1" and leaves north pressed.
	m_source.Poll();
	SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_RIGHTUP);
	m_source.Poll();
	SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_CENTERED);
	m_source.Poll();
	// SDL reports an axis's resting value before its first motion.
	EXPECT_EQ(s_sdl_events,
		(std::vector<std::string>{"A0:7=0", "A0:7=-1", "B0:37=1", "H0:0=1", "H0:1=1", "H0:0=0", "H0:1=0"}));
	EXPECT_EQ(Display("SDL-0/JoyButton11"), "SDL-0 Button 12");

	// No automatic mapping for a plain joystick.
	std::vector<std::pair<GenericInputBinding, std::string>> mapping;
	// The name is that of an open device, so the refusal is due to its kind.
	EXPECT_FALSE(m_source.GetGenericBindingMapping("SDL-0", &mapping));

	// Detaching reports the loss.
	TestLogCapture log;
	// The log capture begins just before this, so the "removed" message can come only from the
	// detaching.
	SDL_JoystickDetachVirtual(index);
	m_source.Poll();
	EXPECT_TRUE(m_source.EnumerateDevices().empty());
	EXPECT_TRUE(log.Contains("SDLInputSource: Joystick"));
	EXPECT_TRUE(log.Contains("removed"));
}

TEST_F(SDLSourceTest, UnmappedButtonsOfAGamepadUseTheJoystickNumbers)
{
	ASSERT_TRUE(Start());
	// The mapping covers joystick buttons 0 to 10; button 11 is the joystick's own.
	Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 12, 0, 0, 0, (1u << 11) - 1);
	SDL_Joystick* const joystick = m_source.GetJoystickForDevice("SDL-0");
	ASSERT_NE(joystick, nullptr);
	// Set in reverse order, yet reported by number. Button 10 is in the mask 0x7FF and keeps its
	// gamepad number; button 11 is outside it and becomes 26 + 11 = 37.
	SDL_JoystickSetVirtualButton(joystick, 11, SDL_PRESSED);
	SDL_JoystickSetVirtualButton(joystick, 10, SDL_PRESSED);
	m_source.Poll();
	EXPECT_EQ(s_sdl_events, (std::vector<std::string>{"B0:10=1", "B0:37=1"}));
}

// The number in a device's name is the player id, so two devices may never share one. The name
// given to each device shows which of them got which id.
TEST_F(SDLSourceTest, PlayerIdsTakeTheLowestFreeNumber)
{
	ASSERT_TRUE(Start());
	TestLogCapture log;
	// SDL gives a plain joystick no player index, the gamepad after it index 0, which is taken.
	Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 2, 0, 0, 0, 0, "Stick");
	AttachGamepad();
	EXPECT_EQ(m_source.EnumerateDevices(),
		(std::vector<std::pair<std::string, std::string>>{{"SDL-0", "Stick"}, {"SDL-1", "Test Pad"}}));
	// The joystick's -1 is replaced by 0, the lowest free id. The gamepad then asks for 0, finds
	// it taken and moves to 1.
	EXPECT_TRUE(log.Contains("returned player ID -1, which is invalid or in use. Using ID 0 instead."));
	EXPECT_TRUE(log.Contains("returned player ID 0, which is invalid or in use. Using ID 1 instead."));
}

TEST_F(SDLSourceTest, AutomaticMappingOfAStandardGamepad)
{
	ASSERT_TRUE(Start());
	AttachGamepad();
	std::vector<std::pair<GenericInputBinding, std::string>> mapping;
	// A player without a device and a name of another source are both refused.
	EXPECT_FALSE(m_source.GetGenericBindingMapping("SDL-1", &mapping));
	EXPECT_FALSE(m_source.GetGenericBindingMapping("Keyboard", &mapping));
	ASSERT_TRUE(m_source.GetGenericBindingMapping("SDL-0", &mapping));
	using GB = GenericInputBinding;
	// Compared as a list, so the order counts: ten stick and trigger halves, fifteen buttons, then
	// the two motors, 27 entries.
	const std::vector<std::pair<GenericInputBinding, std::string>> expected = {
		{GB::LLeft, "SDL-0/-LeftX"}, {GB::LRight, "SDL-0/+LeftX"}, {GB::LUp, "SDL-0/-LeftY"},
		{GB::LDown, "SDL-0/+LeftY"}, {GB::RLeft, "SDL-0/-RightX"}, {GB::RRight, "SDL-0/+RightX"},
		{GB::RUp, "SDL-0/-RightY"}, {GB::RDown, "SDL-0/+RightY"}, {GB::L2, "SDL-0/+LeftTrigger"},
		{GB::R2, "SDL-0/+RightTrigger"}, {GB::Cross, "SDL-0/FaceSouth"}, {GB::Circle, "SDL-0/FaceEast"},
		{GB::Square, "SDL-0/FaceWest"}, {GB::Triangle, "SDL-0/FaceNorth"}, {GB::Select, "SDL-0/Back"},
		{GB::Analog, "SDL-0/Guide"}, {GB::Start, "SDL-0/Start"}, {GB::L3, "SDL-0/LeftStick"},
		{GB::R3, "SDL-0/RightStick"}, {GB::L1, "SDL-0/LeftShoulder"}, {GB::R1, "SDL-0/RightShoulder"},
		{GB::Up, "SDL-0/DPadUp"}, {GB::Down, "SDL-0/DPadDown"}, {GB::Left, "SDL-0/DPadLeft"},
		{GB::Right, "SDL-0/DPadRight"}, {GB::SmallMotor, "SDL-0/SmallMotor"}, {GB::LargeMotor, "SDL-0/LargeMotor"},
	};
	EXPECT_EQ(mapping, expected);
	// With vendor and product left at 0, the pad is treated as an Xbox one, so the neutral "Face
	// East" becomes "B".
	EXPECT_EQ(m_source.GetDeviceLayout(0), InputLayout::Xbox);
	EXPECT_EQ(Display("SDL-0/FaceEast"), "SDL-0 B");
	EXPECT_EQ(Icon("SDL-0/FaceEast"), "SDL-0  \u21D2");
}

// Three pads of different makes are open at once, which shows that names and glyphs are chosen by
// the player id in the key and not by one global type.
TEST_F(SDLSourceTest, NamesAndGlyphsFollowTheGamepadType)
{
	ASSERT_TRUE(Start());
	AttachGamepad(0x057e, 0x2009); // Switch Pro: player 0
	AttachGamepad(0x054c, 0x0ce6); // PS5: player 1
	// A PS3 pad with 16 axes and 11 buttons reports pressures: player 2.
	Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 16, 11, 0, 0x054c, 0x0268);

	EXPECT_EQ(m_source.GetDeviceLayout(0), InputLayout::Nintendo);
	EXPECT_EQ(m_source.GetDeviceLayout(1), InputLayout::Playstation);
	// No device has this id.
	EXPECT_EQ(m_source.GetDeviceLayout(5), InputLayout::Unknown);

	struct Case
	{
		const char* text;
		const char* display;
		const char* icon;
	};
	// Pressure axes 6 to 15 are named after their buttons just in the plain full form. With "~" or
	// with a half such as "+", the same axis falls back to its joystick name, counted from 1, and
	// has no glyph. The "P" before a glyph marks a pressure.
	const Case cases[] = {
		{"SDL-0/FaceSouth", "SDL-0 B", "SDL-0  \u21D2"},
		{"SDL-0/Back", "SDL-0 Minus", "SDL-0  \u21FD"},
		{"SDL-0/+RightTrigger", "SDL-0 Right Trigger", "SDL-0  \u219B"},
		{"SDL-1/FaceSouth", "SDL-1 Cross", "SDL-1  \u21E3"},
		{"SDL-1/Misc1", "SDL-1 Mute", ""},
		{"SDL-1/DPadUp", "SDL-1 D-Pad Up", "SDL-1  \u219F"},
		{"SDL-1/+LeftTrigger", "SDL-1 L2", "SDL-1  \u21B2"},
		{"SDL-2/FullJoyAxis6", "SDL-2 Cross (Pressure)", "SDL-2 P\u21E3"},
		{"SDL-2/FullJoyAxis15", "SDL-2 D-Pad Right (Pressure)", "SDL-2 P\u21A0"},
		{"SDL-2/FullJoyAxis6~", "SDL-2 Full Axis 7~", ""},
		{"SDL-2/+JoyAxis6", "SDL-2 +Axis 7", ""},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(Display(c.text), c.display) << c.text;
		EXPECT_EQ(Icon(c.text), c.icon) << c.text;
	}

	// Generic glyphs whatever the pad.
	InputManager::SetLayoutOverride(InputLayout::Generic);
	// The override outranks the layout detected for the pad, here a Nintendo one.
	EXPECT_EQ(Icon("SDL-0/FaceSouth"), "SDL-0  \u21A7");
	InputManager::SetLayoutOverride(InputLayout::Unknown);

	// The pressure pad's mapping takes face buttons, shoulders and D-pad from its pressure axes.
	std::vector<std::pair<GenericInputBinding, std::string>> mapping;
	ASSERT_TRUE(m_source.GetGenericBindingMapping("SDL-2", &mapping));
	// Ten stick and trigger halves, ten pressure axes, the five remaining buttons and two motors:
	// 27 again. The pressures therefore fill entries 10 to 19 and the plain buttons 20 to 24.
	ASSERT_EQ(mapping.size(), 10u + 10u + 5u + 2u);
	EXPECT_EQ(mapping[10], std::make_pair(GenericInputBinding::Cross, std::string("SDL-2/FullJoyAxis6")));
	EXPECT_EQ(mapping[19], std::make_pair(GenericInputBinding::Right, std::string("SDL-2/FullJoyAxis15")));
	EXPECT_EQ(mapping[20], std::make_pair(GenericInputBinding::Select, std::string("SDL-2/Back")));
	EXPECT_EQ(mapping[24], std::make_pair(GenericInputBinding::R3, std::string("SDL-2/RightStick")));
}

TEST_F(SDLSourceTest, OlderFaceButtonLettersFollowTheLabels)
{
	ASSERT_TRUE(Start());
	// No gamepad of that player yet: nothing, until one opens and the bindings are parsed again.
	EXPECT_FALSE(Parse("SDL-0/A").has_value());
	// Parsed twice on purpose: two failures must lead to one reload request, and not before a pad
	// opens.
	EXPECT_FALSE(Parse("SDL-0/A").has_value());
	EXPECT_EQ(s_sdl_reload_requests, 0);
	AttachGamepad();
	// Exactly 1, so there was one request and it was forced.
	EXPECT_EQ(s_sdl_reload_requests, 1);
	EXPECT_EQ(Settings("SDL-0/A"), "SDL-0/FaceSouth");
	EXPECT_EQ(Settings("SDL-0/Y"), "SDL-0/FaceNorth");
	ASSERT_TRUE(Parse("SDL-0/A").has_value());
	// The flag marks the key for rewriting in its current form.
	EXPECT_TRUE(Parse("SDL-0/A")->needs_migration);
	EXPECT_FALSE(Host::ContainsBaseSettingValue("UI", "SDL2NintendoLayout"));

	// A Nintendo pad's "A" is its east button: the notice and its setting, once per run.
	AttachGamepad(0x057e, 0x2009);
	// Labels decide, not positions: on this pad "A" is east, "B" south and "X" north, where the
	// first pad has "A" in the south.
	EXPECT_EQ(Settings("SDL-1/A"), "SDL-1/FaceEast");
	EXPECT_EQ(Settings("SDL-1/X"), "SDL-1/FaceNorth");
	EXPECT_EQ(Host::GetBaseStringSettingValue("UI", "SDL2NintendoLayout"), "auto");
	// Removed by hand, so that its absence after the next letter proves that it is not written a
	// second time.
	Host::RemoveBaseSettingValue("UI", "SDL2NintendoLayout");
	EXPECT_EQ(Settings("SDL-1/B"), "SDL-1/FaceSouth");
	EXPECT_FALSE(Host::ContainsBaseSettingValue("UI", "SDL2NintendoLayout"));
	// The second pad asked for no reload, since no letter had failed to parse for want of it.
	EXPECT_EQ(s_sdl_reload_requests, 1);
}

TEST_F(SDLSourceTest, PlayerColoursAreReadAsHexadecimal)
{
	MemorySettingsInterface si;
	// Stored as red, green, blue; player 0's 0x000080 is the "led 0 0 128" seen when a pad opens.
	const uint32_t defaults[] = {0x000080, 0x800000, 0x008000, 0x808000};
	for (uint32_t player = 0; player < 4; player++)
		EXPECT_EQ(SDLInputSource::ReadPlayerLEDColour(si, player), defaults[player]);
	// Only four players have a default; a fifth reads as black.
	EXPECT_EQ(SDLInputSource::ReadPlayerLEDColour(si, 4), 0u);
	// Digits are read up to the first character that is not hexadecimal, so this gives FF00FF.
	// "zz" has no digit at all and "100000000" needs 33 bits; both fall back to the player's
	// default.
	si.SetStringValue("SDLExtra", "Player0LED", "ff00ffzz");
	si.SetStringValue("SDLExtra", "Player1LED", "zz");
	si.SetStringValue("SDLExtra", "Player2LED", "100000000");
	EXPECT_EQ(SDLInputSource::ReadPlayerLEDColour(si, 0), 0xFF00FFu);
	EXPECT_EQ(SDLInputSource::ReadPlayerLEDColour(si, 1), 0x800000u);
	EXPECT_EQ(SDLInputSource::ReadPlayerLEDColour(si, 2), 0x008000u);
	SDLInputSource::ClearPlayerLEDSettings(si);
	EXPECT_FALSE(si.ContainsValue("SDLExtra", "Player0LED"));
	EXPECT_FALSE(si.ContainsValue("SDLExtra", "Player2LED"));
}

// Resetting the controller settings (as the full-screen UI's "Reset Controller Settings" does)
// puts the players' LED colours back to their defaults itself: no colour of before stays.
TEST(SDLSourceDefaults, DefaultControllerConfigResetsThePlayerColours)
{
	InputSources::InstallFactories();
	MemorySettingsInterface si;
	// Each player gets a colour that differs from every default, so a value left over would show
	// below.
	for (uint32_t player = 0; player < 4; player++)
		si.SetStringValue("SDLExtra", fmt::format("Player{}LED", player).c_str(), "FF00FF");
	Pad::SetDefaultControllerConfig(si);
	const uint32_t defaults[] = {0x000080, 0x800000, 0x008000, 0x808000};
	for (uint32_t player = 0; player < 4; player++)
	{
		// The entry itself must be gone, not just overwritten with the default.
		EXPECT_FALSE(si.ContainsValue("SDLExtra", fmt::format("Player{}LED", player).c_str())) << player;
		EXPECT_EQ(SDLInputSource::ReadPlayerLEDColour(si, player), defaults[player]);
	}
	std::string type;
	// Shows that the call also wrote a fresh configuration and did not merely remove entries.
	EXPECT_TRUE(si.GetStringValue("Pad1", "Type", &type));
	EXPECT_EQ(type, "DualShock2");
}

TEST_F(SDLSourceTest, EventsComeFromTheThreadOwningVideo)
{
	ASSERT_TRUE(Start());
	// Video comes up after the source has started, and in this state the source relies on events
	// being handed to it.
	ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
	// Attached by hand, because Attach() polls the source at once, and here nothing may be handed
	// over before the first check.
	SDL_VirtualJoystickDesc desc{};
	desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
	desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
	desc.naxes = 6;
	desc.nbuttons = 15;
	desc.name = "Test Pad";
	ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0);

	// With video up the source does not pump SDL itself.
	m_source.Poll();
	EXPECT_TRUE(m_source.EnumerateDevices().empty());

	// The video thread's loop hands the controller events over and keeps the rest.
	SDL_PumpEvents();
	SDL_Event event;
	int taken = 0;
	// Drains SDL's queue the way a host's main loop would, counting the events that the source
	// accepts.
	while (SDL_PollEvent(&event))
		taken += SDLInputSource::QueueHostEvent(event) ? 1 : 0;
	// How many events a new device causes is up to SDL, so the test asks for at least one.
	EXPECT_GT(taken, 0);
	SDL_Event other{};
	other.type = SDL_USEREVENT;
	EXPECT_FALSE(SDLInputSource::QueueHostEvent(other));
	// The events handed over are just queued; the device opens in this poll.
	m_source.Poll();
	EXPECT_EQ(m_source.EnumerateDevices().size(), 1u);

	SDL_QuitSubSystem(SDL_INIT_VIDEO);
	// Shut down here and not in TearDown(), because the last check needs the source to be off.
	m_source.Shutdown();
	// No source up: nothing is kept.
	SDL_Event added{};
	added.type = SDL_JOYDEVICEADDED;
	EXPECT_FALSE(SDLInputSource::QueueHostEvent(added));
}
