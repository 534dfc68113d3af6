// The pad configuration from settings files: macro buttons driven through the bindings, the
// default controller settings and copying a configuration between stores.

#include "core/Input/InputManager.h"
#include "core/Input/InputSource.h"

#include "core/Config.h"
#include "core/Host.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadNotConnected.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/TestInputSources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
	// Keys "SDL-0/<letter>" as buttons with the letter as data.
	class MacroKeySource final : public InputSource
	{
	public:
		bool Initialize(SettingsInterface&, std::unique_lock<std::recursive_mutex>&) override { return true; }
		void ApplySettings(SettingsInterface&, std::unique_lock<std::recursive_mutex>&) override {}
		bool RescanDevices() override { return false; }
		void Shutdown() override {}
		bool IsInitialized() const override { return true; }
		void Poll() override {}
		// Accepts exactly one character on the device "SDL-0" and gives no key for other texts.
		std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view key) override
		{
			if (device != "SDL-0" || key.size() != 1)
				return std::nullopt;
			return Key(key[0]);
		}
		std::string KeyToString(InputBindingKey key, bool, bool) override
		{
			return std::string("SDL-0/") + static_cast<char>(key.data);
		}
		std::string KeyToIcon(InputBindingKey) override { return {}; }
		std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return {}; }
		std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
		bool GetGenericBindingMapping(std::string_view, std::vector<std::pair<GenericInputBinding, std::string>>*) override
		{
			return false;
		}
		InputLayout GetDeviceLayout(uint32_t) override { return InputLayout::Unknown; }
		// Both motor functions are empty, so no vibration request leaves a trace in these tests.
		void SetMotorPairState(InputBindingKey, InputBindingKey, float, float) override {}
		void SetMotorState(InputBindingKey, float) override {}

		// Used by ParseKeyString and by Press, so a simulated event carries the same key as the
		// binding read from the file. The fields not set here stay zero from the braces.
		static InputBindingKey Key(char letter)
		{
			InputBindingKey k{};
			k.source_type = InputSourceType::SDL;
			k.data = static_cast<uint32_t>(letter);
			return k;
		}
	};

	// Records every value its inputs are set to.
	class MacroRecordingPad final : public PadNotConnected
	{
	public:
		using PadNotConnected::PadNotConnected;
		// One list per bind index, in call order. Reading with [] adds an empty list for an index
		// that was never set.
		std::map<uint32_t, std::vector<float>> sets;
		// The base class is the empty port's pad; reporting DualShock2 here makes GetInfo return
		// that controller's description too.
		Pad::ControllerType GetType() const override { return Pad::ControllerType::DualShock2; }
		const Pad::ControllerInfo& GetInfo() const override { return *Pad::GetControllerInfoByType(GetType()); }
		// Appends without comparing to the last value, so a repeated set would show up as an extra
		// entry.
		void Set(uint32_t bind_index, float value) override { sets[bind_index].push_back(value); }
	};

	// Bind indexes of the DualShock 2.
	constexpr uint32_t TRIANGLE = 4, CIRCLE = 5, CROSS = 6, SQUARE = 7, SELECT = 8, START = 9;

	// The tests change global state: the pad options, the input sources, the hotkey tables and the
	// game settings layer. SetUp saves the options and swaps in the key source; TearDown puts the
	// rest back to an empty state and restores the options.
	class PadInputConfigTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_pads = EmuConfig.Pad;
			InputManager::Shutdown();
			// Installed after the shutdown, which would otherwise take the new source down with
			// the old ones.
			TestInputSources::SetInputSource(InputSourceType::SDL, std::make_unique<MacroKeySource>());
		}

		void TearDown() override
		{
			{
				// The layer is a plain pointer to m_ini, so it is detached here, while m_ini still
				// exists. The inner block releases the settings lock before the shutdown calls
				// that follow.
				auto lock = Host::GetSettingsLock();
				Host::Internal::SetGameSettingsLayer(nullptr);
			}
			InputManager::Shutdown();
			// Drops the pointers to the table that the copy test registers.
			InputManager::SetHotkeyTables(nullptr, nullptr, nullptr);
			EmuConfig.Pad = {};
			EmuConfig.Pad.Ports = {};
			// Loading from an empty store replaces the macros and pad settings a test left behind.
			Pad::LoadConfig(MemorySettingsInterface());
			Pad::Shutdown();
			// Comes last, because the calls above work on the cleared options.
			EmuConfig.Pad = m_saved_pads;
		}

		// Loads a settings file as the game layer of the program's settings and applies it to the
		// pads and the bindings as the VM does.
		void LoadSettingsFile(const std::string& text)
		{
			const std::string path = m_dir.File("pads.ini");
			// The stream is a temporary: it is flushed and closed at the end of this statement,
			// before Load opens the file.
			std::ofstream(path) << text;
			m_ini = std::make_unique<INISettingsInterface>(path);
			// A failed assertion leaves only this function; the calling test goes on.
			ASSERT_TRUE(m_ini->Load());
			// Held to the end of the function, so the layer change and both reloads happen under
			// one lock.
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetGameSettingsLayer(m_ini.get());
			SettingsInterface& si = *Host::GetLayeredSettingsInterface();
			// Reads the macro definitions, while ReloadBindings connects the keys that trigger
			// them. Both are needed before a key press can reach a macro.
			Pad::LoadConfig(si);
			InputManager::ReloadBindings(si, si, si, false, false);
		}

		static void Press(char letter, bool pressed)
		{
			// Goes through the normal event dispatch with full scale for a press and 0 for a
			// release, so the bindings themselves are under test.
			InputManager::DispatchInputEvent(MacroKeySource::Key(letter), pressed ? 1.0f : 0.0f);
		}

		// Stands in for the emulated frames: each call advances the turbo counters by one.
		static void Frames(int count)
		{
			for (int i = 0; i < count; i++)
				Pad::UpdateMacroButtons();
		}

		// Declared before m_ini, so it is destroyed after the interface that refers to a file
		// inside it.
		TestTempDir m_dir{"pad_input_config"};
		// Keeps the settings alive for as long as the game layer points at them.
		std::unique_ptr<INISettingsInterface> m_ini;
		KorvuConfig::PadOptions m_saved_pads;
	};

	using Values = std::vector<float>;
} // namespace

TEST_F(PadInputConfigTest, MacroButtonsFromASettingsFile)
{
	EmuConfig.Pad.Ports = {1, 0, 0, 0, 0, 0, 0, 0};
	// Must exist before the load, as the messages about invalid binds are written during it.
	TestLogCapture log;
	// Macro keys in the file count from 1, while GetMacroButton and the log messages count from 0:
	// Macro4 is macro button 3.
	LoadSettingsFile("[Pad1]\n"
					 "Type = DualShock2\n"
					 // Turbo: every 5 frames while M is held.
					 "Macro1 = SDL-0/M\n"
					 "Macro1Binds = Cross&Circle\n"
					 "Macro1Frequency = 5\n"
					 "Macro1Pressure = 0.8\n"
					 // Toggle: a press switches it on, the next one off.
					 "Macro2 = SDL-0/T\n"
					 "Macro2Binds = Square\n"
					 "Macro2Toggle = true\n"
					 // Two one-key texts: both must have reported and be held.
					 "Macro3 = SDL-0/A\n"
					 "Macro3 = SDL-0/B\n"
					 "Macro3Binds = Triangle\n"
					 // The names are not trimmed: none of these is an input.
					 "Macro4 = SDL-0/Q\n"
					 "Macro4Binds = Cross & Circle\n"
					 "Macro5Binds = Start&Nope&&Select\n"
					 "Macro6Binds = Cross\n"
					 "Macro6Frequency = 70000\n");
	// Installed after the load, so its lists hold only what the presses and frames below cause.
	// The test keeps its own reference to read them.
	auto pad = std::make_shared<MacroRecordingPad>(0);
	Pad::SetPad(0, pad);

	// The text is split at each ampersand and the spaces stay, giving "Cross " and " Circle",
	// neither of which matches an input name.
	EXPECT_TRUE(log.Contains("Invalid bind 'Cross ' in macro button 3 for pad 0"));
	EXPECT_TRUE(log.Contains("Invalid bind ' Circle' in macro button 3 for pad 0"));
	EXPECT_TRUE(log.Contains("Invalid bind 'Nope' in macro button 4 for pad 0"));
	EXPECT_TRUE(Pad::GetMacroButton(0, 3).buttons.empty());
	// An unknown name and the empty piece between two ampersands are skipped without losing the
	// rest. The order is that of the text: START (9) comes before SELECT (8).
	EXPECT_EQ(Pad::GetMacroButton(0, 4).buttons, (std::vector<uint32_t>{START, SELECT}));
	// Without a Macro5Pressure entry the macro presses fully.
	EXPECT_FLOAT_EQ(Pad::GetMacroButton(0, 4).pressure, 1.0f);
	// 70000 is limited to the largest 16-bit value; cutting off the high bits would have given
	// 4464.
	EXPECT_EQ(Pad::GetMacroButton(0, 5).toggle_frequency, 65535u);

	// Turbo: on at the press, off after 5 frames, on after 5 more, off at the release.
	Press('M', true);
	// The press itself has already set 0.8, and four frames are one short of the period of 5.
	Frames(4);
	EXPECT_EQ(pad->sets[CROSS], (Values{0.8f}));
	Frames(1);
	EXPECT_EQ(pad->sets[CROSS], (Values{0.8f, 0.0f}));
	Frames(5);
	EXPECT_EQ(pad->sets[CROSS], (Values{0.8f, 0.0f, 0.8f}));
	// The release comes while the turbo is in its on phase, so it has to send the final 0 itself.
	Press('M', false);
	EXPECT_EQ(pad->sets[CROSS], (Values{0.8f, 0.0f, 0.8f, 0.0f}));
	EXPECT_EQ(pad->sets[CIRCLE], pad->sets[CROSS]);
	// Two full periods after the release add nothing: the turbo counter no longer runs.
	Frames(10);
	EXPECT_EQ(pad->sets[CROSS].size(), 4u);

	// Toggle.
	Press('T', true);
	// For a toggle macro the release changes nothing; only presses count, so the input stays at 1
	// between the two taps.
	Press('T', false);
	EXPECT_EQ(pad->sets[SQUARE], (Values{1.0f}));
	Press('T', true);
	Press('T', false);
	EXPECT_EQ(pad->sets[SQUARE], (Values{1.0f, 0.0f}));

	// Two texts: A alone does nothing; with B held too the macro goes on, and off with A's release.
	Press('A', true);
	EXPECT_TRUE(pad->sets[TRIANGLE].empty());
	Press('B', true);
	EXPECT_EQ(pad->sets[TRIANGLE], (Values{1.0f}));
	// B is still held here; losing either key is enough to switch the macro off.
	Press('A', false);
	EXPECT_EQ(pad->sets[TRIANGLE], (Values{1.0f, 0.0f}));

	// The empty macro does nothing.
	const auto before = pad->sets;
	// Q is bound to Macro4, whose button list ended up empty. Comparing the whole map shows that
	// no input at all was touched.
	Press('Q', true);
	EXPECT_EQ(pad->sets, before);
}

TEST_F(PadInputConfigTest, DefaultControllerSettings)
{
	MemorySettingsInterface si;
	// These four entries are leftovers that the reset has to remove or overwrite, in the hotkey,
	// pad and general sections.
	si.SetStringValue("Hotkeys", "TogglePause", "SDL-0/Start");
	si.SetStringValue("Pad1", "Type", "Guitar");
	si.SetStringValue("Pad1", "Green", "SDL-0/A");
	si.SetStringValue("Pad", "Mine", "1");
	Pad::SetDefaultControllerConfig(si);

	EXPECT_TRUE(si.GetKeyValueList("Hotkeys").empty());
	EXPECT_FALSE(si.ContainsValue("Pad", "Mine"));
	const std::pair<const char*, bool> sources[] = {{"Keyboard", true}, {"Mouse", true}, {"SDL", true},
		{"DInput", false}, {"XInput", false}, {"SDLControllerEnhancedMode", true}, {"SDLPS5PlayerLED", true}};
	for (const auto& [key, value] : sources)
	{
		// Starts as the opposite of the expected value, so a read that leaves it untouched cannot
		// pass.
		bool b = !value;
		EXPECT_TRUE(si.GetBoolValue("InputSources", key, &b) && b == value) << key;
	}
	// Reused for several reads below. The expected values 8.0, 1.33 and 0.5 differ from one to the
	// next, so a leftover value would be noticed.
	float scale = 0.0f;
	EXPECT_TRUE(si.GetFloatValue("Pad", "PointerXScale", &scale));
	EXPECT_FLOAT_EQ(scale, 8.0f);

	// Position 0 is a DualShock 2 with its settings' defaults and the keyboard's bindings.
	EXPECT_EQ(si.GetStringList("Pad1", "Type"), std::vector<std::string>{"DualShock2"});
	// The guitar's binding goes away together with its type.
	EXPECT_FALSE(si.ContainsValue("Pad1", "Green"));
	EXPECT_TRUE(si.GetFloatValue("Pad1", "AxisScale", &scale));
	EXPECT_FLOAT_EQ(scale, 1.33f);
	EXPECT_TRUE(si.GetFloatValue("Pad1", "PressureModifier", &scale));
	EXPECT_FLOAT_EQ(scale, 0.5f);
	// Starts at -1 because the expected default is 0.
	int32_t invert = -1;
	EXPECT_TRUE(si.GetIntValue("Pad1", "InvertL", &invert));
	EXPECT_EQ(invert, 0);
	const std::pair<const char*, const char*> bindings[] = {{"Up", "Keyboard/Up"}, {"Right", "Keyboard/Right"},
		{"Down", "Keyboard/Down"}, {"Left", "Keyboard/Left"}, {"Triangle", "Keyboard/I"}, {"Circle", "Keyboard/L"},
		{"Cross", "Keyboard/K"}, {"Square", "Keyboard/J"}, {"Select", "Keyboard/Backspace"},
		{"Start", "Keyboard/Return"}, {"L1", "Keyboard/Q"}, {"L2", "Keyboard/1"}, {"R1", "Keyboard/E"},
		{"R2", "Keyboard/3"}, {"L3", "Keyboard/2"}, {"R3", "Keyboard/4"}, {"LUp", "Keyboard/W"},
		{"LRight", "Keyboard/D"}, {"LDown", "Keyboard/S"}, {"LLeft", "Keyboard/A"}, {"RUp", "Keyboard/T"},
		{"RRight", "Keyboard/H"}, {"RDown", "Keyboard/G"}, {"RLeft", "Keyboard/F"}};
	// Compares the whole list, so a second binding on the same input would fail too.
	for (const auto& [key, text] : bindings)
		EXPECT_EQ(si.GetStringList("Pad1", key), std::vector<std::string>{text}) << key;
	// These inputs have no keyboard counterpart and must have no entry, not even an empty one.
	for (const char* key : {"Analog", "LargeMotor", "SmallMotor", "Pressure"})
		EXPECT_FALSE(si.ContainsValue("Pad1", key)) << key;
	// Starts at 1 because position 0 was checked above. The full list is compared, so "Type" must
	// be the section's only entry.
	for (uint32_t i = 1; i < Pad::NUM_CONTROLLER_PORTS; i++)
		EXPECT_EQ(si.GetKeyValueList(Pad::GetConfigSection(i).c_str()),
			(SettingsInterface::KeyValueList{{"Type", "None"}}));

	// The keyboard's mapping reaches every input of a Pop'n controller.
	si.SetStringValue("Pad2", "Type", "Popn");
	// The position counts from 0, so 1 writes to the section "Pad2".
	EXPECT_TRUE(Pad::MapController(si, 1, InputManager::GetGenericBindingMapping("Keyboard")));
	// One of the 12 entries is "Type", which leaves 11 bound inputs.
	EXPECT_EQ(si.GetKeyValueList("Pad2").size(), 12u);
	EXPECT_EQ(si.GetStringList("Pad2", "YellowR"), std::vector<std::string>{"Keyboard/Up"});
}

namespace
{
	// The entry with null fields ends the table. It has static storage because the input manager
	// is given a pointer to it.
	const HotkeyInfo s_copy_test_hotkeys[] = {
		{"TogglePause", "System", "Toggle Pause", nullptr},
		{"Screenshot", "System", "Screenshot", nullptr},
		{nullptr, nullptr, nullptr, nullptr},
	};
} // namespace

TEST_F(PadInputConfigTest, CopyingAConfiguration)
{
	// Screenshot is in the table but not in the source, which lets the full copy show that a
	// listed hotkey gets deleted.
	InputManager::SetHotkeyTables(s_copy_test_hotkeys, nullptr, nullptr);
	MemorySettingsInterface src;
	src.SetBoolValue("Pad", "MultitapPort1", true);
	src.SetStringValue("Pad1", "Type", "Guitar");
	src.SetStringList("Pad1", "Green", {"SDL-0/A", "SDL-0/B"});
	src.SetStringValue("Pad1", "Macro1Binds", "Green");
	src.SetUIntValue("Pad1", "Macro1Frequency", 3);
	src.SetFloatValue("Pad1", "AxisScale", 1.5f);
	src.SetStringValue("Hotkeys", "TogglePause", "SDL-0/P");

	// Builds a fresh destination for each copy, so one run cannot affect the next. Type and
	// AxisScale differ from the source; Red, Macro2Binds and Screenshot exist only here.
	const auto stale = []() {
		auto dest = std::make_unique<MemorySettingsInterface>();
		dest->SetStringValue("Pad1", "Type", "DualShock2");
		dest->SetStringValue("Pad1", "Red", "SDL-0/R");
		dest->SetStringValue("Pad1", "Macro2Binds", "Red");
		dest->SetFloatValue("Pad1", "AxisScale", 1.0f);
		dest->SetStringValue("Hotkeys", "Screenshot", "SDL-0/S");
		return dest;
	};

	// Everything: what the source has is set, what it lacks is deleted.
	auto all = stale();
	Pad::CopyConfiguration(all.get(), src, true, true, true);
	EXPECT_EQ(all->GetStringList("Pad1", "Type"), std::vector<std::string>{"Guitar"});
	// Both texts survive in order; copying a single string would lose the second.
	EXPECT_EQ(all->GetStringList("Pad1", "Green"), (std::vector<std::string>{"SDL-0/A", "SDL-0/B"}));
	EXPECT_FALSE(all->ContainsValue("Pad1", "Red"));
	EXPECT_FALSE(all->ContainsValue("Pad1", "Macro2Binds"));
	uint32_t frequency = 0;
	EXPECT_TRUE(all->GetUIntValue("Pad1", "Macro1Frequency", &frequency));
	EXPECT_EQ(frequency, 3u);
	float scale = 0.0f;
	EXPECT_TRUE(all->GetFloatValue("Pad1", "AxisScale", &scale));
	EXPECT_FLOAT_EQ(scale, 1.5f);
	bool multitap = false;
	EXPECT_TRUE(all->GetBoolValue("Pad", "MultitapPort1", &multitap) && multitap);
	EXPECT_EQ(all->GetStringList("Hotkeys", "TogglePause"), std::vector<std::string>{"SDL-0/P"});
	EXPECT_FALSE(all->ContainsValue("Hotkeys", "Screenshot"));

	// Bindings alone: the type and the settings stay; the bindings follow the source's type.
	auto bindings_only = stale();
	// Only the middle flag is set, which covers the bindings. The checks below show that the first
	// governs type and settings, and the last the hotkeys.
	Pad::CopyConfiguration(bindings_only.get(), src, false, true, false);
	EXPECT_EQ(bindings_only->GetStringList("Pad1", "Type"), std::vector<std::string>{"DualShock2"});
	// Green is an input of the source's guitar, and it is copied although the destination still
	// says DualShock2.
	EXPECT_EQ(bindings_only->GetStringList("Pad1", "Green").size(), 2u);
	EXPECT_FALSE(bindings_only->ContainsValue("Pad1", "Red"));
	// The variable still holds 1.5 from the full copy, so 1.0 can only come from this destination.
	EXPECT_TRUE(bindings_only->GetFloatValue("Pad1", "AxisScale", &scale));
	EXPECT_FLOAT_EQ(scale, 1.0f);
	// With hotkeys left out, an entry the source lacks is kept instead of deleted.
	EXPECT_TRUE(bindings_only->ContainsValue("Hotkeys", "Screenshot"));
	EXPECT_FALSE(bindings_only->ContainsValue("Pad", "MultitapPort1"));
}
