// The pads of the eight positions: loading their configuration, automatic mapping, the type table
// and the "PAD" state section.

#include "core/SIO/Pad.h"

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/StateWrapper.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

namespace
{
	// One on-screen message as the OSD hook received it. The fields stand in the order of the
	// hook's arguments, because the hook fills them by position.
	struct PadTestMessage
	{
		std::string key;
		std::string text;
		float duration;
		char32_t icon;
	};
	// The hooks below are lambdas without captures, so what they report and record has to live
	// outside the fixture. SetUp resets both variables, so that no test sees another's state or
	// messages.
	VMState s_pad_test_vm_state = VMState::Shutdown;
	std::vector<PadTestMessage> s_pad_test_messages;

	// Runs each test with cleared pad options, empty settings and hooks that stand in for the VM.
	// Pad and EmuConfig are global, so both are put back in order around each test.
	class PadConfigTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Taken before anything below overwrites the options; TearDown restores from this
			// copy.
			m_saved_pads = EmuConfig.Pad;
			s_pad_test_vm_state = VMState::Shutdown;
			s_pad_test_messages.clear();
			VMHooks::Table table;
			table.get_state = []() { return s_pad_test_vm_state; };
			table.add_keyed_osd_message = [](std::string key, std::string message, float duration, char32_t icon) {
				s_pad_test_messages.push_back({std::move(key), std::move(message), duration, icon});
			};
			VMHooks::Install(table);
			EmuConfig.Pad = {};
			EmuConfig.Pad.Ports = {};
			Pad::Shutdown();
			// Forget the multitap switches of other tests' loads.
			Pad::LoadConfig(m_si);
		}

		void TearDown() override
		{
			EmuConfig.Pad = m_saved_pads;
			Pad::Shutdown();
			// Loading cleared options resets the multitap switches that Pad keeps from its last
			// load, so a test that turned one on does not affect the next. The saved options can
			// only go back after this load.
			EmuConfig.Pad = {};
			EmuConfig.Pad.Ports = {};
			Pad::LoadConfig(m_si);
			Pad::Shutdown();
			EmuConfig.Pad = m_saved_pads;
			// Last, so that the hooks stay installed during the Pad calls above.
			VMHooks::Clear();
		}

		// The returned pointers share ownership, so a replaced pad stays alive while a test holds
		// the array. A new pad can therefore never get an old one's address, and comparing two
		// arrays shows reliably which positions were made anew.
		static std::array<std::shared_ptr<PadBase>, Pad::NUM_CONTROLLER_PORTS> AllPads()
		{
			std::array<std::shared_ptr<PadBase>, Pad::NUM_CONTROLLER_PORTS> pads;
			for (uint32_t i = 0; i < Pad::NUM_CONTROLLER_PORTS; i++)
				pads[i] = Pad::GetPad(i);
			return pads;
		}

		static std::vector<uint8_t> SaveState()
		{
			StateWrapper::VectorMemoryStream stream;
			StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
			EXPECT_TRUE(Pad::DoState(sw));
			// Written right behind the section, so that LoadState can tell whether reading
			// consumed exactly as many bytes as writing produced.
			EXPECT_TRUE(sw.DoMarker("After"));
			return stream.GetBuffer();
		}

		// Loads the section and checks that the stream is still in step after it.
		static bool LoadState(const std::vector<uint8_t>& data)
		{
			StateWrapper::ReadOnlyMemoryStream stream(data.data(), static_cast<uint32_t>(data.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			const bool result = Pad::DoState(sw);
			// The marker is only read after a successful load. A refused section may leave the
			// stream anywhere, so its position says nothing then.
			EXPECT_TRUE(!result || sw.DoMarker("After"));
			return result;
		}

		MemorySettingsInterface m_si;
		KorvuConfig::PadOptions m_saved_pads;
	};

	constexpr uint8_t DS2 = static_cast<uint8_t>(Pad::ControllerType::DualShock2);
	constexpr uint8_t GUITAR = static_cast<uint8_t>(Pad::ControllerType::Guitar);
	constexpr uint8_t JOGCON = static_cast<uint8_t>(Pad::ControllerType::Jogcon);
	constexpr uint8_t POPN = static_cast<uint8_t>(Pad::ControllerType::Popn);
} // namespace

TEST_F(PadConfigTest, TypeTable)
{
	const auto names = Pad::GetControllerTypeNames();
	ASSERT_EQ(names.size(), 6u);
	const char* const expected[] = {"None", "DualShock2", "Guitar", "Jogcon", "NeGcon", "Popn"};
	for (size_t i = 0; i < names.size(); i++)
	{
		SCOPED_TRACE(expected[i]);
		EXPECT_STREQ(names[i].first, expected[i]);
		const Pad::ControllerInfo* const info = Pad::GetControllerInfoByName(expected[i]);
		ASSERT_NE(info, nullptr);
		// A type's value is also its index in the name list: "Guitar" is at index 2 and has type
		// value 2. The numbers put into EmuConfig.Pad.Ports rely on these values.
		EXPECT_EQ(static_cast<size_t>(info->type), i);
		// Compares addresses: both lookups must return the same table entry, not just equal ones.
		EXPECT_EQ(Pad::GetControllerInfoByType(info->type), info);
	}
	EXPECT_EQ(Pad::GetControllerInfoByName("Negcon"), nullptr); // exact names only
	EXPECT_EQ(Pad::GetControllerInfoByType(Pad::ControllerType::Count), nullptr);

	// The section's type, or the position's default without one; null for an unknown name.
	m_si.SetStringValue("Pad2", "Type", "Guitar");
	m_si.SetStringValue("Pad3", "Type", "Keytar");
	// Without a "Type" key the position decides: position 0 falls back to a DualShock 2, position
	// 3 to no controller.
	EXPECT_EQ(Pad::GetConfigControllerType(m_si, "Pad1", 0)->type, Pad::ControllerType::DualShock2);
	EXPECT_EQ(Pad::GetConfigControllerType(m_si, "Pad2", 1)->type, Pad::ControllerType::Guitar);
	EXPECT_EQ(Pad::GetConfigControllerType(m_si, "Pad3", 2), nullptr);
	EXPECT_EQ(Pad::GetConfigControllerType(m_si, "Pad4", 3)->type, Pad::ControllerType::NotConnected);
	// Valid positions are 0 to 7, so 8 is the first one out of range and must simply count as not
	// connected.
	EXPECT_FALSE(Pad::IsControllerConnected(8));
}

TEST_F(PadConfigTest, LoadKeepsPadsUntilTheirTypeOrMultitapChanges)
{
	// Positions 0 and 1 are the two ports themselves, 2 to 4 the further slots of the first port's
	// multitap and 5 to 7 those of the second's. With both multitaps off, the types given for 2, 4
	// and 5 have no effect yet.
	EmuConfig.Pad.Ports = {DS2, GUITAR, DS2, 0, POPN, DS2, 0, 0};
	Pad::LoadConfig(m_si);
	// The elements left out are zero, which is NotConnected.
	const std::array<Pad::ControllerType, 8> without_multitap = {Pad::ControllerType::DualShock2,
		Pad::ControllerType::Guitar};
	auto before = AllPads();
	for (uint32_t i = 0; i < 8; i++)
	{
		// An empty position still has a pad object, of type NotConnected, so the pointer can be
		// used without a null check.
		EXPECT_EQ(before[i]->GetType(), without_multitap[i]) << i;
		EXPECT_EQ(before[i]->GetDisconnectCountdown(), 0u) << i;
	}

	// With a VM, switching the first port's multitap on makes its four positions anew, and the new
	// pads answer as absent for a while; the second port's stay as they were.
	s_pad_test_vm_state = VMState::Running;
	EmuConfig.Pad.MultitapPort1 = true;
	Pad::LoadConfig(m_si);
	auto after = AllPads();
	// Position 5 is configured as a DualShock 2 but stays NotConnected, since the second port's
	// multitap is still off.
	const std::array<Pad::ControllerType, 8> with_multitap = {Pad::ControllerType::DualShock2,
		Pad::ControllerType::Guitar, Pad::ControllerType::DualShock2, Pad::ControllerType::NotConnected,
		Pad::ControllerType::Popn};
	for (uint32_t i = 0; i < 8; i++)
	{
		SCOPED_TRACE(i);
		// Position 0 is remade although it is a DualShock 2 before and after, and so is the empty
		// position 3: the multitap switch alone is reason enough. Position 1 is the second port
		// and keeps its pad.
		const bool remade = (i == 0 || (i >= 2 && i <= 4));
		EXPECT_EQ(after[i] != before[i], remade);
		EXPECT_EQ(after[i]->GetType(), with_multitap[i]);
		EXPECT_EQ(after[i]->GetDisconnectCountdown(), remade ? Pad::DEFAULT_EJECT_TICKS : 0u);
	}

	// Nothing changed: nothing is made. A changed type makes that one position anew.
	Pad::LoadConfig(m_si);
	EXPECT_EQ(AllPads(), after);
	EmuConfig.Pad.Ports[1] = JOGCON;
	Pad::LoadConfig(m_si);
	auto last = AllPads();
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(last[i] != after[i], i == 1) << i;
	EXPECT_EQ(last[1]->GetType(), Pad::ControllerType::Jogcon);
}

TEST_F(PadConfigTest, LoadAppliesScalesByType)
{
	EmuConfig.Pad.Ports = {DS2, DS2, 0, 0, 0, 0, 0, 0};
	m_si.SetFloatValue("Pad1", "LargeMotorScale", 0.5f);
	m_si.SetFloatValue("Pad1", "SmallMotorScale", 1.5f);
	m_si.SetFloatValue("Pad2", "PressureModifier", 0.25f);
	Pad::LoadConfig(m_si);
	const auto pad1 = Pad::GetPad(0);
	const auto pad2 = Pad::GetPad(1);
	// Motor 0 is the large one and motor 1 the small one.
	EXPECT_FLOAT_EQ(pad1->GetVibrationScale(0), 0.5f);
	EXPECT_FLOAT_EQ(pad1->GetVibrationScale(1), 1.5f);
	// Without the key the modifier is 1, not the 0.5 the defaults write.
	EXPECT_FLOAT_EQ(pad1->GetPressureModifier(), 1.0f);
	EXPECT_FLOAT_EQ(pad2->GetPressureModifier(), 0.25f);
	EXPECT_FLOAT_EQ(pad2->GetVibrationScale(0), 1.0f);
}

TEST_F(PadConfigTest, MapControllerWritesTheTypesBindings)
{
	const std::vector<std::pair<GenericInputBinding, std::string>> mapping = {
		{GenericInputBinding::Cross, "SDL-0/A"},
		{GenericInputBinding::Cross, "SDL-0/B"}, // the first pair wins
		{GenericInputBinding::Up, "SDL-0/DPadUp"},
		{GenericInputBinding::L2, "SDL-0/+LeftTrigger"},
		{GenericInputBinding::SmallMotor, "SDL-0/SmallMotor"},
	};
	// Old bindings, set so that the checks below can tell a cleared key from one that was left
	// alone.
	m_si.SetStringValue("Pad1", "Circle", "SDL-0/Old");
	m_si.SetStringValue("Pad1", "Pressure", "SDL-0/P");
	m_si.SetStringValue("Pad1", "LargeMotor", "SDL-0/OldMotor");
	TestLogCapture log;
	// "Pad1" has no "Type" key, so the default for position 0, a DualShock 2, decides which
	// bindings exist.
	EXPECT_TRUE(Pad::MapController(m_si, 0, mapping));
	EXPECT_EQ(m_si.GetStringList("Pad1", "Cross"), std::vector<std::string>{"SDL-0/A"});
	EXPECT_EQ(m_si.GetStringList("Pad1", "Up"), std::vector<std::string>{"SDL-0/DPadUp"});
	EXPECT_EQ(m_si.GetStringList("Pad1", "L2"), std::vector<std::string>{"SDL-0/+LeftTrigger"});
	EXPECT_EQ(m_si.GetStringList("Pad1", "SmallMotor"), std::vector<std::string>{"SDL-0/SmallMotor"});
	// Inputs without a pair lose their binding; one without a generic input keeps it.
	EXPECT_FALSE(m_si.ContainsValue("Pad1", "Circle"));
	EXPECT_FALSE(m_si.ContainsValue("Pad1", "LargeMotor"));
	EXPECT_TRUE(m_si.ContainsValue("Pad1", "Pressure"));
	EXPECT_TRUE(log.Contains("(MapController) Map Pad1/Cross to 'SDL-0/A'"));

	// A section naming no type maps nothing.
	m_si.SetStringValue("Pad2", "Type", "Keytar");
	m_si.SetStringValue("Pad2", "Cross", "SDL-0/X");
	EXPECT_FALSE(Pad::MapController(m_si, 1, mapping));
	// The mapping has a pair for Cross, so the old value shows that the call gave up before
	// writing or clearing it.
	EXPECT_EQ(m_si.GetStringList("Pad2", "Cross"), std::vector<std::string>{"SDL-0/X"});
	// A type without any of the device's inputs writes nothing.
	m_si.SetStringValue("Pad3", "Type", "Popn");
	EXPECT_FALSE(Pad::MapController(m_si, 2, {{GenericInputBinding::Analog, "SDL-0/Guide"}}));
}

TEST_F(PadConfigTest, ClearPortBindingsKeepsSettingsAndMacros)
{
	m_si.SetStringValue("Pad1", "Cross", "SDL-0/A");
	m_si.SetStringValue("Pad1", "SmallMotor", "SDL-0/S");
	m_si.SetStringValue("Pad1", "Macro1", "SDL-0/B");
	m_si.SetFloatValue("Pad1", "Deadzone", 0.1f);
	Pad::ClearPortBindings(m_si, 0);
	EXPECT_FALSE(m_si.ContainsValue("Pad1", "Cross"));
	EXPECT_FALSE(m_si.ContainsValue("Pad1", "SmallMotor"));
	EXPECT_TRUE(m_si.ContainsValue("Pad1", "Macro1"));
	EXPECT_TRUE(m_si.ContainsValue("Pad1", "Deadzone"));
}

TEST_F(PadConfigTest, DefaultHotkeysAreWrittenOverExistingOnes)
{
	m_si.SetStringValue("Hotkeys", "TogglePause", "SDL-0/Start");
	m_si.SetStringValue("Hotkeys", "Mine", "SDL-0/X");
	Pad::SetDefaultHotkeyConfig(m_si);
	// 21 defaults plus "Mine". "TogglePause" is replaced, not added to; a second value for it
	// would make 23.
	EXPECT_EQ(m_si.GetKeyValueList("Hotkeys").size(), 22u);
	EXPECT_EQ(m_si.GetStringList("Hotkeys", "TogglePause"), std::vector<std::string>{"Keyboard/Space"});
	// A key combination is one string joined by " & ", so the list has a single entry.
	EXPECT_EQ(m_si.GetStringList("Hotkeys", "ToggleFullscreen"), std::vector<std::string>{"Keyboard/Alt & Keyboard/Return"});
	EXPECT_EQ(m_si.GetStringList("Hotkeys", "ZoomOut"), std::vector<std::string>{"Keyboard/Control & Keyboard/Minus"});
	EXPECT_TRUE(m_si.ContainsValue("Hotkeys", "Mine"));
}

TEST_F(PadConfigTest, StateRoundTripsThePads)
{
	EmuConfig.Pad.Ports = {DS2, GUITAR, 0, 0, 0, 0, 0, 0};
	Pad::LoadConfig(m_si);
	const std::vector<uint8_t> data = SaveState();
	const auto pads = AllPads();
	ASSERT_TRUE(LoadState(data));
	// The same pointers: when the types match, the state is read into the existing pads.
	EXPECT_EQ(AllPads(), pads);
	EXPECT_TRUE(s_pad_test_messages.empty());
	// Saved again, the same bytes.
	EXPECT_EQ(SaveState(), data);
}

TEST_F(PadConfigTest, StateWithAnotherControllerKeepsTheConfiguredOne)
{
	// Saved with a guitar at position 0, loaded while a DualShock 2 is configured there.
	EmuConfig.Pad.Ports = {GUITAR, DS2, 0, 0, 0, 0, 0, 0};
	Pad::LoadConfig(m_si);
	const std::vector<uint8_t> data = SaveState();

	EmuConfig.Pad.Ports = {DS2, DS2, 0, 0, 0, 0, 0, 0};
	Pad::LoadConfig(m_si);
	// Position 1 has the same type in the state and the configuration, so its pad must survive the
	// load.
	const auto kept = Pad::GetPad(1);
	ASSERT_TRUE(LoadState(data));
	EXPECT_EQ(Pad::GetPad(0)->GetType(), Pad::ControllerType::DualShock2);
	// The mismatch starts the countdown even though the hook reports no running VM, a case in
	// which LoadConfig leaves it at 0.
	EXPECT_EQ(Pad::GetPad(0)->GetDisconnectCountdown(), Pad::DEFAULT_EJECT_TICKS);
	EXPECT_EQ(Pad::GetPad(1), kept);
	// An assertion, because the lines below index the first element.
	ASSERT_EQ(s_pad_test_messages.size(), 1u);
	EXPECT_EQ(s_pad_test_messages[0].key, "UnfreezePad0Changed");
	EXPECT_EQ(s_pad_test_messages[0].text,
		"Controller port 0, slot 0 has a DualShock 2 connected, but the save state has a Guitar.\n"
		"Ejecting DualShock 2 and replacing it with Guitar.");
	EXPECT_EQ(s_pad_test_messages[0].icon, U'\uF11B');
	EXPECT_FLOAT_EQ(s_pad_test_messages[0].duration, 2.0f);
}

TEST_F(PadConfigTest, StateWithAnUnknownTypeAndABadMarker)
{
	// A type byte that names no type is read as an empty position.
	const std::vector<uint8_t> data = SaveState();
	// Writing the marker alone gives its size in the stream. The byte right after it in a saved
	// section is the type of position 0.
	std::vector<uint8_t> marker_only;
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(sw.DoMarker("PAD"));
		marker_only = stream.GetBuffer();
	}
	std::vector<uint8_t> unknown = data;
	// Confirms the offset: the state was saved with every position empty, so the type there must
	// be 0.
	ASSERT_EQ(unknown[marker_only.size()], 0u);
	// Known types run from 0 to 5.
	unknown[marker_only.size()] = 9;
	EmuConfig.Pad.Ports = {DS2, 0, 0, 0, 0, 0, 0, 0};
	Pad::LoadConfig(m_si);
	ASSERT_TRUE(LoadState(unknown));
	EXPECT_EQ(Pad::GetPad(0)->GetType(), Pad::ControllerType::DualShock2);
	ASSERT_EQ(s_pad_test_messages.size(), 1u);
	EXPECT_NE(s_pad_test_messages[0].text.find("but the save state has a UNKNOWN."), std::string::npos);

	// A wrong marker leaves the pads as they are.
	std::vector<uint8_t> bad = data;
	// Changes one bit in the marker's last byte, so the length stays right and only the comparison
	// can fail.
	bad[marker_only.size() - 1] ^= 0x20;
	const auto pads = AllPads();
	TestLogCapture log;
	EXPECT_FALSE(LoadState(bad));
	EXPECT_TRUE(log.Contains("PAD state is invalid! Leaving the current state in place."));
	EXPECT_EQ(AllPads(), pads);
}

TEST_F(PadConfigTest, InputProfilesAreTheFoldersIniFiles)
{
	TestTempDir dir("pad_profiles");
	for (const char* name : {"Racing.ini", ".hidden.ini", "Arcade.ini", "notes.txt"})
		std::ofstream(dir.File(name)) << "[Pad1]\n";
	// A folder with the right extension must not be listed, and neither must the file in "sub", as
	// the search does not go into subfolders.
	std::filesystem::create_directory(dir.Path() / "Folder.ini");
	std::filesystem::create_directory(dir.Path() / "sub");
	std::ofstream(dir.File("sub/Deep.ini")) << "[Pad1]\n";
	const std::string saved = EmuFolders::InputProfiles;
	EmuFolders::InputProfiles = dir.Path().string();
	// The names come back sorted, not in the order of creation, and lose only the last extension:
	// ".hidden.ini" becomes ".hidden".
	EXPECT_EQ(Pad::GetInputProfileNames(), (std::vector<std::string>{".hidden", "Arcade", "Racing"}));
	// The check above is an EXPECT, which carries on after a failure, so the global folder is
	// restored either way.
	EmuFolders::InputProfiles = saved;
}
