// The controller settings page through the settings window: its blocks by multitap switch, the
// controller type choice, the source switches greying their rows, the automatic mapping over a fake
// input source, the input profiles over a temporary folder (with refused names and the overwrite
// question) and the reset, the USB port rows over a device type of the test's own, and the macro rows.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/FullscreenUISettingsController.h"
#include "core/Input/InputManager.h"
#include "core/Input/InputSource.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/USB.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/support/TestInputSources.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace FullscreenUIControllerSettingsTest
{
	using FullscreenUI::SettingsPage;
	using SettingsWidgetRecorderTest::RecordedRow;
	using SettingsWidgetRecorderTest::Recorder;

	// Rows are looked up by their full text, icon glyph included, so each of these must match what
	// the page draws character for character. The two profile titles also serve as the expected
	// titles of the dialogs their rows open.
	constexpr const char* CONTROLLER_TYPE = "\u2360 Controller Type";
	constexpr const char* AUTOMATIC_MAPPING = "\uE2CA Automatic Mapping";
	constexpr const char* LOAD_PROFILE = "\uF07C Load Profile";
	constexpr const char* SAVE_PROFILE = "\uF0C7 Save Profile";
	constexpr const char* RESET_SETTINGS = "\U0001F525 Reset Settings";

	// --- A USB device type of the test's own --------------------------------------------------------

	constexpr InputBindingInfo GADGET_ALPHA_BINDINGS[] = {
		{"Fire", "Fire Button", "\u21E3", InputBindingInfo::Type::Button, 0, GenericInputBinding::Cross},
		{"Throttle", "Throttle", nullptr, InputBindingInfo::Type::HalfAxis, 1, GenericInputBinding::R2},
	};
	// One entry less than the first list: without "Throttle", subtype 1 draws one binding row
	// fewer, which is how RowsFollowTheDeviceType sees that the stored subtype picked the list.
	constexpr InputBindingInfo GADGET_BETA_BINDINGS[] = {
		{"Fire", "Fire Button", "\u21E3", InputBindingInfo::Type::Button, 0, GenericInputBinding::Cross},
	};
	// Both subtypes share this setting, since Settings() ignores its argument. "Loud Mode"
	// therefore has to stay on the page when the subtype changes.
	constexpr SettingInfo GADGET_SETTINGS[] = {
		{SettingInfo::Type::Boolean, "Loud", "Loud Mode", "Makes it loud.", "false", nullptr, nullptr, nullptr, nullptr,
			nullptr, nullptr, 1.0f},
	};

	// A device type that exists to be listed and configured: it names itself, its subtypes, its
	// bindings and a setting for the USB rows. CreateDevice gives null, so it cannot be used to
	// run a device.
	class TestGadgetProxy final : public DeviceProxy
	{
	public:
		const char* Name() const override { return "Test Gadget"; }
		// This is the text stored under "Type" and the prefix of the device's own keys: with the
		// binding "Fire" the key becomes "TestGadget_Fire", and the chosen subtype is kept in
		// "TestGadget_subtype".
		const char* TypeName() const override { return "TestGadget"; }
		const char* IconName() const override { return "\uF11B"; }
		// The span does not own the names, so they sit in a static array that outlives any caller.
		std::span<const char*> SubTypes() const override { return s_subtypes; }
		std::span<const InputBindingInfo> Bindings(uint32_t subtype) const override
		{
			// Subtype 0 has two bindings and subtype 1 has one. Any other index gets an empty span
			// instead of reading past the known lists.
			if (subtype == 0)
				return GADGET_ALPHA_BINDINGS;
			return (subtype == 1) ? std::span<const InputBindingInfo>(GADGET_BETA_BINDINGS) :
									std::span<const InputBindingInfo>();
		}
		std::span<const SettingInfo> Settings(uint32_t) const override { return GADGET_SETTINGS; }
		USBDevice* CreateDevice(SettingsInterface&, uint32_t, uint32_t) const override { return nullptr; }

	private:
		// The array itself is not const because the return type is a span of plain `const char*`
		// elements; an array of const pointers would not convert to it.
		static inline const char* s_subtypes[] = {"Alpha", "Beta"};
	};

	// A device type with nothing to bind or set.
	class TestPlainProxy final : public DeviceProxy
	{
	public:
		// Subtypes, bindings and settings are left to the base class, so this type should give its
		// port the "Device Type" row and nothing else.
		const char* Name() const override { return "Test Plain"; }
		const char* TypeName() const override { return "TestPlain"; }
		const char* IconName() const override { return "\uF11B"; }
		USBDevice* CreateDevice(SettingsInterface&, uint32_t, uint32_t) const override { return nullptr; }
	};

	// --- An input source of the test's own ----------------------------------------------------------

	class FakePadSource final : public InputSource
	{
	public:
		// Pairs of identifier and display name. Tests fill this and the mappings before they move
		// the source into the input manager, because they hold no pointer to it afterwards.
		std::vector<std::pair<std::string, std::string>> devices;
		// Keyed by device identifier, not by display name. A device listed above but missing here
		// is one whose automatic mapping fails.
		std::map<std::string, std::vector<std::pair<GenericInputBinding, std::string>>> mappings;

		// No device behind it: settings, shutdown, polling and motors have nothing to act on, so those
		// calls do nothing.
		bool Initialize(SettingsInterface&, std::unique_lock<std::recursive_mutex>&) override { return true; }
		void ApplySettings(SettingsInterface&, std::unique_lock<std::recursive_mutex>&) override {}
		bool RescanDevices() override { return false; }
		void Shutdown() override {}
		bool IsInitialized() const override { return true; }
		void Poll() override {}
		// No key text is ever recognised. The tests compare bindings such as "SDL-0/FaceSouth" as
		// stored text, so nothing has to be parsed.
		std::optional<InputBindingKey> ParseKeyString(std::string_view, std::string_view) override { return std::nullopt; }
		std::string KeyToString(InputBindingKey, bool, bool) override { return {}; }
		std::string KeyToIcon(InputBindingKey) override { return {}; }
		std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return devices; }
		std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
		bool GetGenericBindingMapping(
			std::string_view device, std::vector<std::pair<GenericInputBinding, std::string>>* mapping) override
		{
			// The match is exact, upper and lower case included. The map's key type is
			// std::string, so the view is copied into one for the lookup.
			const auto it = mappings.find(std::string(device));
			// For an unknown device the caller's list is left untouched and the result alone tells
			// of the failure. "SDL-1" takes this path in the mapping test.
			if (it == mappings.end())
				return false;
			*mapping = it->second;
			return true;
		}
		InputLayout GetDeviceLayout(uint32_t) override { return InputLayout::Unknown; }
		void SetMotorState(InputBindingKey, float) override {}
	};

	// The entry of null pointers ends the table, as no length is passed along with it.
	// "TogglePause" is the key the profile and reset tests store under "Hotkeys".
	constexpr HotkeyInfo TEST_HOTKEYS[] = {
		{"TogglePause", "System", "Toggle Pause", nullptr},
		{nullptr, nullptr, nullptr, nullptr},
	};

	// Every file under a folder with its bytes (folders as "<dir>").
	std::map<std::string, std::string> SnapshotTree(const std::filesystem::path& root)
	{
		// A sorted map makes two snapshots comparable with ==, whatever order the directory is
		// walked in. A file that cannot be read still gets an entry, so its presence counts in the
		// comparison.
		std::map<std::string, std::string> tree;
		for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
		{
			// Paths are taken relative to the root, which keeps the keys short and the same for
			// each snapshot of one tree.
			const std::string rel = std::filesystem::relative(entry.path(), root).string();
			if (entry.is_directory())
				tree[rel] = "<dir>";
			else
				tree[rel] = FileSystem::ReadFileToString(entry.path().string()).value_or("<unreadable>");
		}
		return tree;
	}

	// Base of the tests that follow. A test stores values with Set, calls Draw, asks for a press
	// by row title, and calls Draw again for the press to take effect; then it answers the
	// recorded dialog. Work meant for the CPU thread waits in a queue until the test runs or drops
	// it.
	class ControllerPageTest : public FullscreenUITest::Fixture
	{
	protected:
		void SetUp() override
		{
			FullscreenUITest::Fixture::SetUp();
			// The folders are globals of the process, so their values are kept here and put back
			// by TearDown.
			m_saved_profiles = EmuFolders::InputProfiles;
			m_saved_game_settings = EmuFolders::GameSettings;
			// Both folders lie in the test's temporary directory, so saving, overwriting and
			// deleting profiles does not touch real ones.
			EmuFolders::InputProfiles = File("inputprofiles");
			EmuFolders::GameSettings = File("gamesettings");
			std::filesystem::create_directories(EmuFolders::InputProfiles);
			std::filesystem::create_directories(EmuFolders::GameSettings);
			// The registry is emptied first, so that the device types on offer do not depend on
			// what was registered earlier. The two test types borrow existing type ids, and the
			// registry takes over their ownership.
			USB::UnregisterAllDevices();
			USB::DeviceRegistry::Register(USB::DEVTYPE_PAD, std::make_unique<TestGadgetProxy>());
			USB::DeviceRegistry::Register(USB::DEVTYPE_MSD, std::make_unique<TestPlainProxy>());
			InputManager::SetHotkeyTables(TEST_HOTKEYS, nullptr, nullptr);

			// The table of the recorder, with presses of the n-th row of a title on top.
			m_table = Recorder::Widgets();
			// The recorder's own function must be kept before the next line replaces it. The other
			// way round, PressNthButton would find itself here and call itself without end.
			s_inner_button = m_table.menu_button;
			m_table.menu_button = &PressNthButton;
			// The confirmations are the library's own: the tests answer them with keys.
			m_table.open_confirm_message_dialog = TestSettingsWidgets::Library().open_confirm_message_dialog;
			// Installed after both entries were replaced, so that the frames drawn from here on
			// use the finished table.
			TestSettingsWidgets::Install(&m_table);
			// The request is static and outlives a fixture: one left unused by an earlier test
			// would otherwise press a row in this one.
			s_nth_title.clear();

			// The settings window is opened first and then moved to the controller page, so each
			// test starts with that page on the global settings.
			FullscreenUI::SwitchToSettings();
			TestFullscreenUI::SetSettingsPage(SettingsPage::Controller);
		}

		void TearDown() override
		{
			// Which macros are expanded is kept outside the fixture. Collapsing them for each pad
			// keeps a later test from finding rows it did not open, since
			// HeadingsAndCollapsedMacros expects to start with none.
			for (uint32_t pad = 0; pad < Pad::NUM_CONTROLLER_PORTS; pad++)
			{
				for (uint32_t macro = 0; macro < Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER; macro++)
					TestFullscreenUI::SetMacroExpanded(pad, macro, false);
			}
			// A test may end with a popup still open, as the frequency slider test does. Closing
			// down to level 0 empties the whole stack, and the check skips the call when there is
			// nothing to close.
			if (!GImGui->OpenPopupStack.empty())
				ImGui::ClosePopupToLevel(0, true);
			ImGuiFullscreen::CloseMessageDialog();
			// A null source takes the fake one out of the input manager again, along with the
			// devices and mappings it holds.
			TestInputSources::SetInputSource(InputSourceType::SDL, nullptr);
			InputManager::SetHotkeyTables(nullptr, nullptr, nullptr);
			// Drops the game's settings that OpenGame may have opened, so the pointer it returned
			// must not be used beyond the test.
			TestFullscreenUI::SetGameSettings(nullptr);
			USB::UnregisterAllDevices();
			EmuFolders::InputProfiles = m_saved_profiles;
			EmuFolders::GameSettings = m_saved_game_settings;
			FullscreenUITest::Fixture::TearDown();
		}

		// One frame of the UI (the settings window on the controller page), with the recorder's log.
		void Draw()
		{
			// The log starts afresh with each frame, so the rows and headings a test checks after
			// Draw are those of that one frame.
			m_rec.NewFrame();
			RenderFrame();
		}

		// The CPU thread's queue holds what the frames' ends asked for (applying the settings): dropped.
		void DropQueuedCalls()
		{
			// The queue mode is set again right after the reset, so that later calls are still
			// held until a test runs them. Tests use this before counting: an expected count of 1
			// then means the one call they caused, without a leftover from an earlier frame.
			TestHost::Reset();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
		}

		// The row of `title` drawn `index`-th (0 the first) is pressed at the next frame.
		static void PressNth(const std::string& title, int index)
		{
			// The request is good for one press and is cleared once it is used. The index has to
			// lie within the rows of that title drawn in the next frame, because the count goes on
			// into the following frame otherwise.
			s_nth_title = title;
			s_nth_left = index;
		}

		std::vector<std::string> HeadingsStartingWith(const std::string& prefix) const
		{
			// The order of drawing is kept, so a test can compare the result with a list and check
			// the order as well as the names.
			std::vector<std::string> found;
			for (const std::string& heading : m_rec.headings)
			{
				if (heading.starts_with(prefix))
					found.push_back(heading);
			}
			return found;
		}

		size_t CountRows(const std::string& title) const
		{
			// Needed where one title appears several times in a frame, such as one type row per
			// pad block, which a lookup of a single row could not tell.
			return static_cast<size_t>(std::count_if(
				m_rec.rows.begin(), m_rec.rows.end(), [&title](const RecordedRow& row) { return row.title == title; }));
		}

		static std::optional<std::string> Get(SettingsInterface* si, const char* section, const char* key)
		{
			// An absent key gives nullopt, which tests keep apart from a stored value: "never
			// written" and "written as None" are different results.
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!si->GetStringValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		static std::optional<bool> GetBool(SettingsInterface* si, const char* section, const char* key)
		{
			// Read through the store's own conversion to bool, so a test does not depend on the
			// text that stands for true or false.
			auto lock = Host::GetSettingsLock();
			bool value = false;
			if (!si->GetBoolValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		static void WriteText(const std::string& path, const std::string& text)
		{
			// A failed ASSERT leaves this helper and not the calling test: it marks the test as
			// failed, but the lines after the call still run.
			ASSERT_TRUE(FileSystem::WriteBinaryFile(path, text.data(), text.size()));
		}

		static void Set(SettingsInterface* si, const char* section, const char* key, const char* value)
		{
			// Writes the store directly, past the page, so the UI's "settings changed" flag is not
			// raised. Tests rely on this when they expect the flag to be unset until the page
			// itself writes.
			auto lock = Host::GetSettingsLock();
			si->SetStringValue(section, key, value);
		}

		SettingsInterface* Global() { return &Base(); }

		// Opens a game's settings and keeps the window on the controller page.
		SettingsInterface* OpenGame()
		{
			// The serial and CRC only name a game for the test. The page is set after the switch,
			// so the window ends up on the controller page whatever the switch shows first.
			FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001", 0x1234u);
			TestFullscreenUI::SetSettingsPage(SettingsPage::Controller);
			return FullscreenUI::GetEditingSettingsInterface(true);
		}

		// Asks the same function for the path that names profile files in the program, so the
		// tests look where a profile of this name belongs.
		std::string ProfileFile(const char* name) const { return VMManager::GetInputProfilePath(name); }

		// The message dialog open now is answered with its default button, or after moving to the other
		// one with `move` (the buttons stand one above the other); the next frame shows no dialog.
		void AnswerMessageDialog(std::optional<ImGuiCompatKey> move = std::nullopt)
		{
			// The dialog is given two frames to open and take its focus before a key is sent to
			// it.
			RenderFrame();
			RenderFrame();
			// Space presses the focused button, so key navigation has to be on. The default
			// differs by dialog: the overwrite question starts on "No" and UpArrow leads to "Yes",
			// while the reset question starts on "Yes" and DownArrow leads to "No".
			ImGuiFullscreen::ForceKeyNavEnabled();
			if (move)
				TapKey(*move);
			TapKey(ImGuiCompatKey::Space);
			RenderFrame();
			ASSERT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
		}

		Recorder m_rec;
		// Install is given this table's address, so it is a member and lives as long as the
		// fixture instead of being a local of SetUp.
		TestSettingsWidgets::Table m_table{};
		std::string m_saved_profiles;
		std::string m_saved_game_settings;

	private:
		// Static because PressNthButton goes into the widget table as a function without a fixture
		// to read from. An empty title means that no press is waiting.
		static inline std::string s_nth_title;
		// How many rows of the wanted title still pass before the press. It has a meaning only
		// while the title above is set.
		static inline int s_nth_left = -1;
		static inline decltype(TestSettingsWidgets::Table::menu_button) s_inner_button = nullptr;

		static bool PressNthButton(const char* title, const char* summary, bool enabled, float height,
			const ImGuiFullscreen::FontPair& font, const ImGuiFullscreen::FontPair& summary_font)
		{
			// The recorder's button is called for each row, so the row is drawn and logged even
			// when the press is decided here. With index 1, the first matching row lowers the
			// count to 0 and keeps its own result; the second finds 0 and is pressed.
			const bool pressed = s_inner_button(title, summary, enabled, height, font, summary_font);
			if (!s_nth_title.empty() && s_nth_title == title)
			{
				if (s_nth_left == 0)
				{
					// Cleared before returning, so later rows and frames are not pressed too.
					// Returning `enabled` means that a greyed row uses up the request without
					// acting.
					s_nth_title.clear();
					return enabled;
				}
				s_nth_left--;
			}
			return pressed;
		}
	};

	// --- The page -----------------------------------------------------------------------------------------

	TEST_F(ControllerPageTest, PadBlocksFollowTheMultitapSwitches)
	{
		// The expected ports stand in drawing order. With the first switch on, port 1 becomes four
		// blocks, 1A to 1D, and port 2 stays a single one without a letter, which makes five.
		struct Case
		{
			bool multitap1;
			bool multitap2;
			std::vector<std::string> ports;
		};
		const Case cases[] = {
			{false, false, {"Controller Port 1", "Controller Port 2"}},
			{true, false,
				{"Controller Port 1A", "Controller Port 1B", "Controller Port 1C", "Controller Port 1D", "Controller Port 2"}},
			{false, true,
				{"Controller Port 1", "Controller Port 2A", "Controller Port 2B", "Controller Port 2C", "Controller Port 2D"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.multitap1 << c.multitap2);
			// Both switches are written in each pass, so a case does not inherit the one set by
			// the case before.
			Set(Global(), "Pad", "MultitapPort1", c.multitap1 ? "true" : "false");
			Set(Global(), "Pad", "MultitapPort2", c.multitap2 ? "true" : "false");
			Draw();
			std::vector<std::string> expected;
			for (const std::string& port : c.ports)
				expected.push_back("\uF1E6 " + port);
			// The USB headings start with the same icon, so the prefix includes the words
			// "Controller Port" to leave them out.
			EXPECT_EQ(HeadingsStartingWith("\uF1E6 Controller Port"), expected);
			// The USB ports follow the pads.
			ASSERT_GE(m_rec.headings.size(), 2u);
			EXPECT_EQ(m_rec.headings[m_rec.headings.size() - 2], "\uF1E6 USB Port 1");
			EXPECT_EQ(m_rec.headings.back(), "\uF1E6 USB Port 2");
			// Each block has exactly one type row, even when nothing is connected there: 2 without
			// a multitap and 5 with one.
			EXPECT_EQ(CountRows(CONTROLLER_TYPE), c.ports.size());
		}
	}

	TEST_F(ControllerPageTest, TypeChoiceForAMultitapSlotWritesItsOwnSection)
	{
		// Without this switch, slot 1B is not on the page and there would be no second block of
		// port 1 to press.
		Set(Global(), "Pad", "MultitapPort1", "true");
		Draw();
		// Port 1A (position 0) comes first, 1B (position 2) second.
		PressNth(CONTROLLER_TYPE, 1);
		Draw();
		ASSERT_TRUE(m_rec.choice.has_value());
		// The title and the section count positions from one. Slot 1B has position 2, so it reads
		// "Port 3" here and is stored in "Pad3", although its heading says 1B.
		EXPECT_EQ(m_rec.choice->title, "Port 3 Controller Type");
		const std::vector<std::pair<const char*, const char*>> types = Pad::GetControllerTypeNames();
		ASSERT_EQ(m_rec.choice->options.size(), types.size());
		// Zero doubles as "not found": entry 0 is the not connected type, so a real match is never
		// 0 and the ASSERT_NE below can tell.
		size_t guitar = 0;
		for (size_t i = 0; i < types.size(); i++)
		{
			EXPECT_EQ(m_rec.choice->options[i].first, types[i].second);
			// Not connected is the slot's type.
			EXPECT_EQ(m_rec.choice->options[i].second, i == 0) << i;
			if (std::string_view(types[i].first) == "Guitar")
				guitar = i;
		}
		ASSERT_NE(guitar, 0u);

		// An index of -1 stands for closing the dialog without a choice. It must store nothing,
		// not even the type that was marked.
		m_rec.AnswerChoice(-1);
		EXPECT_EQ(Get(Global(), "Pad3", "Type"), std::nullopt);
		EXPECT_FALSE(TestFullscreenUI::IsSettingsChanged());

		// The first answer ended that dialog, so the row has to be pressed again to get a new one.
		PressNth(CONTROLLER_TYPE, 1);
		Draw();
		m_rec.AnswerChoice(static_cast<int32_t>(guitar));
		EXPECT_EQ(Get(Global(), "Pad3", "Type"), "Guitar");
		// The first pad's section stays without a type, which shows that the second row wrote to
		// its own slot.
		EXPECT_EQ(Get(Global(), "Pad1", "Type"), std::nullopt);
		EXPECT_TRUE(TestFullscreenUI::IsSettingsChanged());
		EXPECT_EQ(m_rec.choice_closes, 1);
		Draw();
		DropQueuedCalls();
		// 1A counts although no type is stored for it, because an absent type for the first pad
		// means DualShock 2. Slots 1C and 1D have none stored either but start out not connected,
		// so they add no rows.
		EXPECT_EQ(CountRows(AUTOMATIC_MAPPING), 2u) << "ports 1A and 1B have bindings now";
		EXPECT_EQ(HeadingsStartingWith("\u248F Controller Port"),
			(std::vector<std::string>{"\u248F Controller Port 1A Macros", "\u248F Controller Port 1B Macros"}));
	}

	TEST_F(ControllerPageTest, PadBlockRowsByControllerType)
	{
		// Covers how the stored type decides the rest of the block. An absent type falls back to
		// the DualShock 2, while a name that no controller has is shown as "Unknown" and gets the
		// same bare block as "None".
		struct Case
		{
			const char* type; // null: absent
			const char* summary;
			bool bindings;
		};
		const Case cases[] = {
			{nullptr, "DualShock 2", true},
			{"DualShock2", "DualShock 2", true},
			{"None", "Not Connected", false},
			{"NoSuchPad", "Unknown", false},
		};
		// The expected rows come from the controller's own table, so the test follows that table
		// when inputs are added or reordered.
		const Pad::ControllerInfo* const ds2 = Pad::GetControllerInfoByName("DualShock2");
		ASSERT_NE(ds2, nullptr);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.type ? c.type : "(absent)");
			{
				// The null case deletes the key instead of storing an empty text, since the
				// fallback under test is the one for a missing key.
				auto lock = Host::GetSettingsLock();
				if (c.type)
					Global()->SetStringValue("Pad1", "Type", c.type);
				else
					Global()->DeleteValue("Pad1", "Type");
			}
			Draw();
			const RecordedRow* type_row = m_rec.Row(CONTROLLER_TYPE);
			ASSERT_NE(type_row, nullptr);
			EXPECT_EQ(type_row->summary, c.summary);
			// The counts go up to 1 and not 2 because the second pad has no type stored, is not
			// connected and draws none of these rows.
			EXPECT_EQ(CountRows(AUTOMATIC_MAPPING), c.bindings ? 1u : 0u);
			EXPECT_EQ(HeadingsStartingWith("\uF1DE Controller Port").size(), c.bindings ? 1u : 0u);
			EXPECT_EQ(HeadingsStartingWith("\u248F Controller Port").size(), c.bindings ? 1u : 0u);
			if (c.bindings)
			{
				// One binding row per named input, in the type's order, keyed in the pad's section.
				const std::vector<const RecordedRow*> bindings = m_rec.RowsOfKind("binding");
				// Each binding row is logged with its section and key as the summary, for example
				// "Pad1/Cross". Filtering by "Pad1/" leaves out binding rows that belong to other
				// sections.
				std::vector<std::string> keys;
				for (const RecordedRow* row : bindings)
				{
					if (row->summary.starts_with("Pad1/"))
						keys.push_back(row->summary);
				}
				std::vector<std::string> expected;
				for (const InputBindingInfo& bi : ds2->bindings)
					expected.push_back(std::string("Pad1/") + bi.name);
				EXPECT_EQ(keys, expected);
				EXPECT_NE(m_rec.Row("\uF013 Analog Deadzone"), nullptr) << "the type's settings";
			}
		}
	}

	TEST_F(ControllerPageTest, SourceSwitchesGreyTheirRowsInTheSameFrame)
	{
		const char* const enhanced = "\uF1EB DualShock 4 / DualSense Enhanced Mode";
		const char* const led = "\uF0EB Enable DualSense Player LED";
		const char* const raw = "\uF013 Enable SDL Raw Input";
		// Nothing is stored yet, so this frame shows the defaults: the SDL source and enhanced
		// mode count as on, and XInput as off.
		Draw();
		EXPECT_TRUE(m_rec.Row(enhanced)->enabled);
		EXPECT_TRUE(m_rec.Row(led)->enabled);
		EXPECT_TRUE(m_rec.Row(raw)->enabled);
		EXPECT_EQ(m_rec.Row("\uF013 Enable XInput Input Source")->marks, "off");

		// SDL switched off: the rows below it grey in that very frame; the LED row follows enhanced mode.
		m_rec.Press("\uF013 Enable SDL Input Source");
		// The switch is drawn above its dependent rows and writes its new value at once, so they
		// already read "off" further down in this frame. One Draw is enough; a second would hide a
		// delay.
		Draw();
		EXPECT_EQ(GetBool(Global(), "InputSources", "SDL"), false);
		EXPECT_FALSE(m_rec.Row(enhanced)->enabled);
		EXPECT_FALSE(m_rec.Row(raw)->enabled);
		// The LED row looks at the enhanced mode setting and not at the SDL switch. That setting
		// is still on, so the row stays enabled.
		EXPECT_TRUE(m_rec.Row(led)->enabled);
		DropQueuedCalls();

		// Turning enhanced mode off greys the LED row. The enhanced mode row itself was already
		// greyed by SDL and now shows its mark as off.
		Set(Global(), "InputSources", "SDLControllerEnhancedMode", "false");
		Draw();
		EXPECT_FALSE(m_rec.Row(led)->enabled);
		EXPECT_EQ(m_rec.Row(enhanced)->marks, "off");
		DropQueuedCalls();
	}

	// --- Automatic mapping ---------------------------------------------------------------------------------

	TEST_F(ControllerPageTest, AutomaticMappingFromAFakeSource)
	{
		auto source = std::make_unique<FakePadSource>();
		// The second device is listed but has no mapping, and its display name differs from its
		// identifier in case alone, so it serves both the naming rule and the failure case.
		source->devices = {{"SDL-0", "Pad Zero"}, {"SDL-1", "sdl-1"}};
		source->mappings["SDL-0"] = {{GenericInputBinding::Cross, "SDL-0/FaceSouth"},
			{GenericInputBinding::Circle, "SDL-0/FaceEast"}, {GenericInputBinding::LargeMotor, "SDL-0/LargeMotor"}};
		TestInputSources::SetInputSource(InputSourceType::SDL, std::move(source));

		// Repeats the way to the device dialog. The first frame is drawn and its queued calls
		// dropped so that the single call counted at the end is the listing of devices. An ASSERT
		// in here leaves the lambda alone, so the loop checks for the dialog again.
		const auto start = [&]() {
			Draw();
			DropQueuedCalls();
			m_rec.Press(AUTOMATIC_MAPPING);
			Draw();
			// The devices are listed on the CPU thread: nothing opens before it ran.
			EXPECT_FALSE(m_rec.choice.has_value());
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		};

		struct Case
		{
			// `option` is the text offered in the dialog, whereas the toast names the device's
			// identifier: picking "sdl-1" reports a failure for "SDL-1".
			const char* option;
			bool mapped;
			const char* toast;
		};
		const Case cases[] = {
			{"SDL-0: Pad Zero", true, "Automatic mapping completed for SDL-0."},
			{"sdl-1", false, "Automatic mapping failed for SDL-1."},
			{"Mouse", false, "Automatic mapping failed for Mouse."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.option);
			// Written anew in each pass because the previous mapping changed or removed both.
			// "Cross" is an input the first device maps; "Square" is one that it does not.
			Set(Global(), "Pad1", "Cross", "Keyboard/X");
			Set(Global(), "Pad1", "Square", "Keyboard/A");
			m_rec.toasts.clear();
			start();
			ASSERT_TRUE(m_rec.choice.has_value());
			EXPECT_EQ(m_rec.choice->title, "Select Device");
			std::vector<std::string> options;
			for (const auto& [text, selected] : m_rec.choice->options)
			{
				options.push_back(text);
				EXPECT_FALSE(selected);
			}
			// A device whose name differs from its identifier only in case is offered by name alone.
			ASSERT_EQ(options, (std::vector<std::string>{"Keyboard", "Mouse", "SDL-0: Pad Zero", "sdl-1"}));
			const int32_t index = static_cast<int32_t>(
				std::find(options.begin(), options.end(), std::string(c.option)) - options.begin());
			m_rec.AnswerChoice(index);
			EXPECT_FALSE(m_rec.choice.has_value());
			// The mapping is looked up on the CPU thread; the store is written only once it came back.
			EXPECT_EQ(Get(Global(), "Pad1", "Cross"), "Keyboard/X");
			// The flag is unset here in later passes too, since the frames drawn in between have
			// dealt with the change of the pass before.
			EXPECT_FALSE(TestFullscreenUI::IsSettingsChanged());
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			EXPECT_TRUE(TestFullscreenUI::IsSettingsChanged());
			ASSERT_EQ(m_rec.toasts.size(), 1u);
			EXPECT_EQ(m_rec.toasts[0].first, c.mapped ? "\uF058" : "\uF071");
			EXPECT_EQ(m_rec.toasts[0].second, c.toast);
			if (c.mapped)
			{
				// The values are stored as the source gave them, and the motor is mapped along
				// with the buttons.
				EXPECT_EQ(Get(Global(), "Pad1", "Cross"), "SDL-0/FaceSouth");
				EXPECT_EQ(Get(Global(), "Pad1", "Circle"), "SDL-0/FaceEast");
				EXPECT_EQ(Get(Global(), "Pad1", "LargeMotor"), "SDL-0/LargeMotor");
			}
			else
			{
				// A failed mapping leaves the input unbound; the old keyboard binding is not kept
				// as a fallback.
				EXPECT_EQ(Get(Global(), "Pad1", "Cross"), std::nullopt);
			}
			// An input the device has no mapping for loses its key either way.
			EXPECT_EQ(Get(Global(), "Pad1", "Square"), std::nullopt);
			Draw();
			DropQueuedCalls();
		}
	}

	TEST_F(ControllerPageTest, AutomaticMappingWithoutDevicesOnlyTellsSo)
	{
		// The input manager always lists the keyboard and the mouse, so the empty list is handed to
		// the step that runs on the GS thread once the CPU thread listed the devices.
		Set(Global(), "Pad1", "Cross", "Keyboard/X");
		Draw();
		DropQueuedCalls();
		// Position 0 is the first pad. Since no device is passed in, the step has to stop before
		// it opens a dialog.
		FullscreenUI::ChooseAutomaticBindingDevice(0, false, {});
		Draw();
		EXPECT_FALSE(m_rec.choice.has_value());
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{
									   "\uF071", "Automatic binding failed, no devices are available."}));
		// This differs from a mapping that fails for a chosen device: no device was chosen, so the
		// existing binding stays.
		EXPECT_EQ(Get(Global(), "Pad1", "Cross"), "Keyboard/X");
		EXPECT_FALSE(TestFullscreenUI::IsSettingsChanged());
		// An empty queue shows that no mapping lookup was asked for and that no change is waiting
		// to be applied.
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
	}

	TEST_F(ControllerPageTest, AutomaticMappingWritesTheGameStoreItStartedIn)
	{
		auto source = std::make_unique<FakePadSource>();
		source->devices = {{"SDL-0", "Pad Zero"}};
		source->mappings["SDL-0"] = {{GenericInputBinding::Cross, "SDL-0/FaceSouth"}};
		TestInputSources::SetInputSource(InputSourceType::SDL, std::move(source));
		// The game's settings are opened before the mapping starts, so the choice made at that
		// moment decides which store is written two queued calls later.
		SettingsInterface* const game = OpenGame();
		Draw();
		DropQueuedCalls();
		m_rec.Press(AUTOMATIC_MAPPING);
		Draw();
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		// The keyboard and the mouse are listed first, as options 0 and 1, so 2 is the fake pad.
		m_rec.AnswerChoice(2);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(Get(game, "Pad1", "Cross"), "SDL-0/FaceSouth");
		EXPECT_EQ(Get(Global(), "Pad1", "Cross"), std::nullopt);
		// The game's store and the global one have separate change flags. Exactly one of them may
		// be raised here.
		EXPECT_TRUE(TestFullscreenUI::IsGameSettingsChanged());
		EXPECT_FALSE(TestFullscreenUI::IsSettingsChanged());
	}

	// --- Profiles and reset --------------------------------------------------------------------------------

	TEST_F(ControllerPageTest, EmptyProfileFolderOffersOnlyANewProfile)
	{
		// The profile folder exists but is empty. Loading then has nothing to offer and tells so
		// in a toast, while saving still works through its one fixed option.
		Draw();
		m_rec.Press(LOAD_PROFILE);
		Draw();
		EXPECT_FALSE(m_rec.choice.has_value());
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF071", "No input profiles available."}));

		m_rec.Press(SAVE_PROFILE);
		Draw();
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, SAVE_PROFILE);
		// "Create New..." holds index 0, and existing profiles come after it. Other tests count on
		// this when they answer with 0 for a new name or 1 for the first profile.
		ASSERT_EQ(m_rec.choice->options.size(), 1u);
		EXPECT_EQ(m_rec.choice->options[0].first, "Create New...");
	}

	TEST_F(ControllerPageTest, ProfilesSaveAndLoadInBothScopes)
	{
		// `hotkeys` says whether the profile carries the "Hotkeys" section. A profile saved or
		// loaded from a game's settings does; in the global settings the hotkeys are left out both
		// ways.
		struct Case
		{
			bool game;
			bool hotkeys;
		};
		const Case cases[] = {{false, false}, {true, true}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.game ? "game" : "global");
			SettingsInterface* const si = c.game ? OpenGame() : Global();
			// The values cover a pad, a macro, a USB device and a hotkey. "UI/Unrelated" belongs
			// to none of them and shows that a profile takes over nothing beyond its own sections.
			Set(si, "Pad1", "Type", "DualShock2");
			Set(si, "Pad1", "Cross", "Keyboard/X");
			Set(si, "Pad1", "Macro1Binds", "Cross");
			Set(si, "USB1", "Type", "TestGadget");
			Set(si, "USB1", "TestGadget_Fire", "Keyboard/F");
			Set(si, "Hotkeys", "TogglePause", "Keyboard/P");
			Set(si, "UI", "Unrelated", "1");

			// Saved as a new profile.
			Draw();
			m_rec.Press(SAVE_PROFILE);
			Draw();
			// Option 0 is "Create New...", which leads on to the text input instead of saving at
			// once.
			m_rec.AnswerChoice(0);
			ASSERT_TRUE(m_rec.input.has_value());
			EXPECT_EQ(m_rec.input->title, SAVE_PROFILE);
			EXPECT_EQ(m_rec.input->ok_text, "\uF00C Create");
			m_rec.toasts.clear();
			m_rec.AnswerInput("mine");
			ASSERT_EQ(m_rec.toasts.size(), 1u);
			EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF058", "Input profile 'mine' saved."}));

			// Read back through a separate interface on the file, so the checks see what was
			// written to disk and not what the page holds in memory.
			INISettingsInterface saved(ProfileFile("mine"));
			ASSERT_TRUE(saved.Load());
			EXPECT_EQ(Get(&saved, "Pad1", "Cross"), "Keyboard/X");
			EXPECT_EQ(Get(&saved, "Pad1", "Macro1Binds"), "Cross");
			EXPECT_EQ(Get(&saved, "USB1", "Type"), "TestGadget");
			EXPECT_EQ(Get(&saved, "USB1", "TestGadget_Fire"), "Keyboard/F");
			EXPECT_EQ(Get(&saved, "UI", "Unrelated"), std::nullopt);
			EXPECT_EQ(Get(&saved, "Hotkeys", "TogglePause"),
				c.hotkeys ? std::optional<std::string>("Keyboard/P") : std::nullopt);

			// Loaded back over changed settings.
			Set(si, "Pad1", "Cross", "Keyboard/Z");
			// The settings are moved away from the saved values, so finding the old ones again can
			// only come from the load.
			Set(si, "USB1", "Type", "None");
			Set(si, "Hotkeys", "TogglePause", "Keyboard/Q");
			{
				// The file is given a hotkey by hand in both passes. A global save wrote none, and
				// without one in the file the test could not show that a global load ignores it:
				// there "Keyboard/Q" has to stay, while the game gets "Keyboard/P" back.
				auto lock = Host::GetSettingsLock();
				saved.SetStringValue("Hotkeys", "TogglePause", "Keyboard/P");
				ASSERT_TRUE(saved.Save());
			}
			Draw();
			DropQueuedCalls();
			m_rec.Press(LOAD_PROFILE);
			Draw();
			ASSERT_TRUE(m_rec.choice.has_value());
			EXPECT_EQ(m_rec.choice->title, LOAD_PROFILE);
			ASSERT_EQ(m_rec.choice->options.size(), 1u);
			EXPECT_EQ(m_rec.choice->options[0], (std::pair<std::string, bool>{"mine", false}));
			m_rec.toasts.clear();
			m_rec.AnswerChoice(0);
			EXPECT_FALSE(m_rec.choice.has_value());
			ASSERT_EQ(m_rec.toasts.size(), 1u);
			EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF058", "Input profile 'mine' loaded."}));
			EXPECT_EQ(Get(si, "Pad1", "Cross"), "Keyboard/X");
			EXPECT_EQ(Get(si, "USB1", "Type"), "TestGadget");
			EXPECT_EQ(Get(si, "Hotkeys", "TogglePause"), c.hotkeys ? "Keyboard/P" : "Keyboard/Q");
			// Loading replaces controller settings and leaves other sections of the store as they
			// were.
			EXPECT_EQ(Get(si, "UI", "Unrelated"), "1");
			EXPECT_TRUE(c.game ? TestFullscreenUI::IsGameSettingsChanged() : TestFullscreenUI::IsSettingsChanged());
			Draw();
			DropQueuedCalls();
			// The next pass saves under the same name. With the file still there, it would get the
			// overwrite question instead of a new profile.
			ASSERT_TRUE(FileSystem::DeleteFile(ProfileFile("mine")));
			FullscreenUI::SwitchToSettings();
			TestFullscreenUI::SetSettingsPage(SettingsPage::Controller);
		}
	}

	TEST_F(ControllerPageTest, SavingOverAProfileKeepsOnlyWhatTheCopiesWrite)
	{
		// The old file holds a section that no profile writes and a pad type that the global store
		// does not have. Neither may survive the save, because the new contents do not start from
		// the old file.
		WriteText(ProfileFile("old"), "[Extra]\nKey = 1\n\n[Pad2]\nType = Guitar\n");
		Set(Global(), "Pad1", "Cross", "Keyboard/X");
		Draw();
		m_rec.Press(SAVE_PROFILE);
		Draw();
		ASSERT_EQ(m_rec.choice->options.size(), 2u);
		EXPECT_EQ(m_rec.choice->options[1].first, "old");
		// Picking an existing profile from the list saves over it directly. The overwrite question
		// belongs to typing the name of an existing one.
		m_rec.AnswerChoice(1);
		EXPECT_EQ(m_rec.choice_closes, 1);
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0].second, "Input profile 'old' saved.");

		INISettingsInterface saved(ProfileFile("old"));
		ASSERT_TRUE(saved.Load());
		EXPECT_EQ(Get(&saved, "Extra", "Key"), std::nullopt);
		// Nothing is stored for Pad2's type in the settings, so the copy writes no value and the
		// old "Guitar" is gone with the old contents.
		EXPECT_EQ(Get(&saved, "Pad2", "Type"), std::nullopt);
		EXPECT_EQ(Get(&saved, "Pad1", "Cross"), "Keyboard/X");
	}

	TEST_F(ControllerPageTest, RefusedProfileNamesLeaveTheWholeTreeUnchanged)
	{
		// Gives the tree a profile with known contents, so that a change to an existing file would
		// show up as well as a new one.
		WriteText(ProfileFile("keep"), "[Pad1]\nType = Guitar\n");
		// The snapshot is taken from the temporary directory and not from the profile folder,
		// because a name like "../escape" would put its file one level above that folder.
		const std::map<std::string, std::string> before = SnapshotTree(m_dir->Path());
		// Path separators of both kinds, the two names that mean a folder, and single characters
		// that are refused: a colon, a question mark and a tab.
		const char* const names[] = {"../escape", "sub/dir", "..", ".", "back\\slash", "a:b", "what?", "tab\tname"};
		for (const char* name : names)
		{
			SCOPED_TRACE(name);
			Draw();
			m_rec.Press(SAVE_PROFILE);
			Draw();
			m_rec.AnswerChoice(0);
			m_rec.toasts.clear();
			m_rec.AnswerInput(name);
			ASSERT_EQ(m_rec.toasts.size(), 1u);
			EXPECT_EQ(m_rec.toasts[0].first, "\uF071");
			// The message quotes the name exactly as it was typed, the tab included.
			EXPECT_EQ(m_rec.toasts[0].second, fmt::format("'{}' is not a valid input profile name.", name));
			Draw();
			// The refusal comes as a toast alone. An invalid name must not get as far as the
			// overwrite question.
			EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
			// Compared after each name, so the trace names the one that changed something.
			EXPECT_EQ(SnapshotTree(m_dir->Path()), before);
		}

		// An empty name does nothing at all.
		Draw();
		m_rec.Press(SAVE_PROFILE);
		Draw();
		m_rec.AnswerChoice(0);
		m_rec.toasts.clear();
		m_rec.AnswerInput("");
		EXPECT_TRUE(m_rec.toasts.empty());
		EXPECT_EQ(SnapshotTree(m_dir->Path()), before);
	}

	TEST_F(ControllerPageTest, ANewNameOfAnExistingProfileAsksBeforeOverwriting)
	{
		const std::string original = "[Pad1]\nType = Guitar\n";
		WriteText(ProfileFile("mine"), original);
		Set(Global(), "Pad1", "Cross", "Keyboard/X");

		// Types the name of the existing profile and stops with the question open. No toast may
		// appear yet, as nothing is saved before the answer. The text can be read as soon as the
		// name is entered, but the dialog is shown only after it has been drawn.
		const auto type_name = [&]() {
			Draw();
			m_rec.Press(SAVE_PROFILE);
			Draw();
			m_rec.AnswerChoice(0);
			m_rec.toasts.clear();
			m_rec.AnswerInput("mine");
			EXPECT_TRUE(m_rec.toasts.empty());
			EXPECT_EQ(TestImGuiFullscreen::MessageDialogText(),
				(std::pair<std::string, std::string>{
					SAVE_PROFILE, "An input profile named 'mine' already exists. Do you want to overwrite it?"}));
			Draw();
			Draw();
			ASSERT_TRUE(TestImGuiFullscreen::IsMessageDialogShown(SAVE_PROFILE));
		};

		// "No" is the default: the profile stays byte for byte.
		type_name();
		AnswerMessageDialog();
		// The whole file is compared as text, which would also catch a rewrite with the same
		// settings in another layout.
		EXPECT_EQ(FileSystem::ReadFileToString(ProfileFile("mine")), original);
		EXPECT_TRUE(m_rec.toasts.empty());

		type_name();
		AnswerMessageDialog(ImGuiCompatKey::UpArrow);
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0].second, "Input profile 'mine' saved.");
		INISettingsInterface saved(ProfileFile("mine"));
		ASSERT_TRUE(saved.Load());
		EXPECT_EQ(Get(&saved, "Pad1", "Cross"), "Keyboard/X");
		// The global store has no type for this pad, so a "Guitar" here could only have come from
		// the profile being replaced.
		EXPECT_EQ(Get(&saved, "Pad1", "Type"), std::nullopt) << "the old profile was not read first";
		DropQueuedCalls();
	}

	TEST_F(ControllerPageTest, AProfileThatCannotBeReadChangesNothing)
	{
		WriteText(ProfileFile("gone"), "[Pad1]\nType = Guitar\n");
		Set(Global(), "Pad1", "Cross", "Keyboard/X");
		Draw();
		m_rec.Press(LOAD_PROFILE);
		Draw();
		// The list was built while the file still existed. It is deleted between listing and
		// picking, so the load has to fail on a name that was valid when it was offered.
		ASSERT_TRUE(m_rec.choice.has_value());
		// Gone before the user picked it.
		ASSERT_TRUE(FileSystem::DeleteFile(ProfileFile("gone")));
		m_rec.AnswerChoice(0);
		EXPECT_FALSE(m_rec.choice.has_value());
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF071", "Failed to load 'gone'."}));
		EXPECT_EQ(Get(Global(), "Pad1", "Cross"), "Keyboard/X");
		EXPECT_EQ(Get(Global(), "Pad1", "Type"), std::nullopt);
		EXPECT_FALSE(TestFullscreenUI::IsSettingsChanged());
		// A failed load must not leave an empty file behind under that name.
		EXPECT_FALSE(std::filesystem::exists(ProfileFile("gone")));
	}

	TEST_F(ControllerPageTest, ResetAsksThenRestoresTheDefaults)
	{
		// One value for each part that the reset covers, none of them at its default, so each
		// check below sees a change.
		Set(Global(), "Pad1", "Type", "Guitar");
		Set(Global(), "Pad", "MultitapPort1", "true");
		Set(Global(), "USB1", "Type", "TestGadget");
		Set(Global(), "Hotkeys", "TogglePause", "Keyboard/Q");

		// Opens the question and makes sure that it is on screen. The extra frames give the dialog
		// time to be drawn after the press.
		const auto ask = [&]() {
			Draw();
			m_rec.Press(RESET_SETTINGS);
			Draw();
			Draw();
			Draw();
			ASSERT_TRUE(TestImGuiFullscreen::IsMessageDialogShown("\U0001F525 Reset Controller Settings"));
			EXPECT_EQ(TestImGuiFullscreen::MessageDialogText().first, "\U0001F525 Reset Controller Settings");
		};

		// Refused ("No" is the second button; "Yes" takes the focus).
		ask();
		// Moving down to "No" keeps the settings; the values checked next are one from each kind
		// of section.
		AnswerMessageDialog(ImGuiCompatKey::DownArrow);
		EXPECT_EQ(Get(Global(), "Pad1", "Type"), "Guitar");
		EXPECT_EQ(GetBool(Global(), "Pad", "MultitapPort1"), true);
		EXPECT_EQ(Get(Global(), "USB1", "Type"), "TestGadget");
		EXPECT_TRUE(m_rec.toasts.empty());

		ask();
		AnswerMessageDialog();
		EXPECT_EQ(Get(Global(), "Pad1", "Type"), "DualShock2");
		EXPECT_EQ(GetBool(Global(), "Pad", "MultitapPort1"), false);
		EXPECT_EQ(Get(Global(), "USB1", "Type"), "None");
		// The reset includes the hotkeys even in the global settings, where loading a profile
		// leaves them alone. "Keyboard/Space" is the default binding that takes the place of
		// "Keyboard/Q".
		EXPECT_EQ(Get(Global(), "Hotkeys", "TogglePause"), "Keyboard/Space");
		// The toasts are not cleared between the two rounds, so a count of one also confirms that
		// the refusal showed none.
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF058", "Controller settings reset to default."}));
		DropQueuedCalls();
	}

	// --- USB ports --------------------------------------------------------------------------------------------

	class USBPortRowsTest : public ControllerPageTest
	{
	protected:
		// One frame drawing only the rows of `port`, with the settings lock held as the page has it.
		void DrawPort(uint32_t port, SettingsInterface* si = nullptr)
		{
			// The rows are drawn without the rest of the page, so the log holds one port and the
			// tests can compare complete lists of headings and titles. With no store given, the
			// global one is used.
			m_rec.NewFrame();
			Frame([&]() {
				auto lock = Host::GetSettingsLock();
				FullscreenUI::DrawUSBPortRows(si ? si : Global(), port);
			});
		}

		std::vector<std::string> RowTitles() const
		{
			std::vector<std::string> titles;
			for (const RecordedRow& row : m_rec.rows)
				titles.push_back(row.title);
			return titles;
		}
	};

	TEST_F(USBPortRowsTest, RowsFollowTheDeviceType)
	{
		struct Case
		{
			// An optional left empty means that the key is not written at all, which is not the
			// same case as a stored "None".
			const char* name;
			std::optional<std::string> type;
			std::optional<std::string> subtype;
			std::vector<std::string> headings;
			std::vector<std::string> rows;
			const char* device_summary;
		};
		const std::vector<std::string> port_heading = {"\uF1E6 USB Port 1"};
		// An unknown device type reads "Not Connected", unlike an unknown controller type, which
		// reads "Unknown". In the two gadget cases "Fire Button" shows the icon from its binding
		// entry, and "Throttle", which has none, gets a general one.
		const Case cases[] = {
			{"absent", std::nullopt, std::nullopt, port_heading, {"\u235A Device Type"}, "Not Connected"},
			{"none", "None", std::nullopt, port_heading, {"\u235A Device Type"}, "Not Connected"},
			{"unknown type", "NoSuchDevice", std::nullopt, port_heading, {"\u235A Device Type"}, "Not Connected"},
			{"nothing to bind or set", "TestPlain", std::nullopt, port_heading, {"\u235A Device Type"}, "Test Plain"},
			{"subtype 0", "TestGadget", std::nullopt,
				{"\uF1E6 USB Port 1", "\uF11C Test Gadget Bindings", "\uF1DE Test Gadget Settings"},
				{"\u235A Device Type", "\uF013 Device Subtype", "\uF1F8 Clear Bindings", "\u21E3 Fire Button",
					"\uF140 Throttle", "\uF013 Loud Mode"},
				"Test Gadget"},
			{"subtype 1", "TestGadget", "1",
				{"\uF1E6 USB Port 1", "\uF11C Test Gadget Bindings", "\uF1DE Test Gadget Settings"},
				{"\u235A Device Type", "\uF013 Device Subtype", "\uF1F8 Clear Bindings", "\u21E3 Fire Button",
					"\uF013 Loud Mode"},
				"Test Gadget"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			{
				auto lock = Host::GetSettingsLock();
				// The section is emptied before each case, so the type or subtype of the case
				// before cannot leak into this one.
				Global()->ClearSection("USB1");
				if (c.type)
					Global()->SetStringValue("USB1", "Type", c.type->c_str());
				if (c.subtype)
					Global()->SetStringValue("USB1", "TestGadget_subtype", c.subtype->c_str());
			}
			DrawPort(0);
			EXPECT_EQ(m_rec.headings, c.headings);
			EXPECT_EQ(RowTitles(), c.rows);
			EXPECT_EQ(m_rec.Row("\u235A Device Type")->summary, c.device_summary);
		}

		// The binding rows' keys are the device's own, in the port's section.
		const RecordedRow* fire = m_rec.Row("\u21E3 Fire Button");
		ASSERT_NE(fire, nullptr);
		EXPECT_EQ(fire->kind, "binding");
		EXPECT_EQ(fire->summary, "USB1/TestGadget_Fire");
		// The log is still that of the last case, which stored subtype "1", so the second name in
		// the list is shown.
		EXPECT_EQ(m_rec.Row("\uF013 Device Subtype")->summary, "Beta");
	}

	TEST_F(USBPortRowsTest, DeviceTypeAndSubtypeChoices)
	{
		// Ports are counted from zero in the code and from one in the texts and sections: 1 is
		// "Port 2" and "USB2".
		DrawPort(1);
		m_rec.Press("\u235A Device Type");
		DrawPort(1);
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, "Port 2 Device");
		const auto types = USB::GetDeviceTypes();
		ASSERT_EQ(m_rec.choice->options.size(), types.size());
		EXPECT_EQ(m_rec.choice->options[0], (std::pair<std::string, bool>{"Not Connected", true}));
		// As with the controller types, entry 0 is "Not Connected", so 0 can stand for "not
		// found".
		size_t gadget = 0;
		for (size_t i = 0; i < types.size(); i++)
		{
			if (std::string_view(types[i].first) == "TestGadget")
				gadget = i;
		}
		ASSERT_NE(gadget, 0u);
		EXPECT_EQ(m_rec.choice->options[gadget].first, "Test Gadget");
		m_rec.AnswerChoice(static_cast<int32_t>(gadget));
		EXPECT_EQ(Get(Global(), "USB2", "Type"), "TestGadget");
		EXPECT_EQ(Get(Global(), "USB1", "Type"), std::nullopt);
		EXPECT_TRUE(TestFullscreenUI::IsSettingsChanged());

		// The subtype: the current one marked; a stored index past the list shows nothing and marks none.
		struct Case
		{
			const char* stored;
			const char* summary;
			bool alpha;
			bool beta;
		};
		// The order matters: the null case writes nothing and works only while the key is still
		// absent. "1" and "7" then overwrite each other. With two subtypes, 7 lies past the list,
		// so the summary is empty and neither option is marked.
		const Case cases[] = {{nullptr, "Alpha", true, false}, {"1", "Beta", false, true}, {"7", "", false, false}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.stored ? c.stored : "absent");
			if (c.stored)
				Set(Global(), "USB2", "TestGadget_subtype", c.stored);
			DrawPort(1);
			EXPECT_EQ(m_rec.Row("\uF013 Device Subtype")->summary, c.summary);
			m_rec.Press("\uF013 Device Subtype");
			DrawPort(1);
			ASSERT_TRUE(m_rec.choice.has_value());
			EXPECT_EQ(m_rec.choice->title, "Port 2 Subtype");
			EXPECT_EQ(m_rec.choice->options,
				(ImGuiFullscreen::ChoiceDialogOptions{{"Alpha", c.alpha}, {"Beta", c.beta}}));
		}
		// This answers the dialog left open by the last case, so a valid index replaces the stored
		// "7".
		m_rec.AnswerChoice(1);
		EXPECT_EQ(Get(Global(), "USB2", "TestGadget_subtype"), "1");
		EXPECT_FALSE(m_rec.choice.has_value());
	}

	TEST_F(USBPortRowsTest, ClearBindingsRemovesOnlyTheCurrentTypesBindings)
	{
		// Besides the two bindings there are the type, the subtype, a setting, and a binding of
		// another device type. They all share one section and differ only by name, so clearing has
		// to go by the current type's own list.
		const std::pair<const char*, const char*> keys[] = {
			{"Type", "TestGadget"},
			{"TestGadget_subtype", "0"},
			{"TestGadget_Fire", "Keyboard/F"},
			{"TestGadget_Throttle", "Keyboard/T"},
			{"TestGadget_Loud", "true"},
			{"OtherDevice_Fire", "Keyboard/O"},
		};
		for (const auto& [key, value] : keys)
		{
			Set(Global(), "USB1", key, value);
			Set(Global(), "USB2", key, value);
		}
		DrawPort(0);
		m_rec.Press("\uF1F8 Clear Bindings");
		DrawPort(0);
		EXPECT_TRUE(TestFullscreenUI::IsSettingsChanged());
		for (const auto& [key, value] : keys)
		{
			// These are the two bindings of subtype 0, the stored subtype. Whatever else is in the
			// section has to keep its exact value.
			const bool cleared = std::string_view(key) == "TestGadget_Fire" || std::string_view(key) == "TestGadget_Throttle";
			EXPECT_EQ(Get(Global(), "USB1", key), cleared ? std::nullopt : std::optional<std::string>(value)) << key;
			EXPECT_EQ(Get(Global(), "USB2", key), value) << "the other port keeps " << key;
		}
	}

	// --- Macros -------------------------------------------------------------------------------------------------

	class MacroRowsTest : public ControllerPageTest
	{
	protected:
		void DrawMacros(uint32_t pad = 0, bool multitap = false)
		{
			// The DualShock 2 table is used whatever type is stored for the pad. Port and slot are
			// worked out from the pad's position, as the heading needs them.
			const Pad::ControllerInfo* const ds2 = Pad::GetControllerInfoByName("DualShock2");
			const std::string section = Pad::GetConfigSection(pad);
			const auto [port, slot] = sioConvertPadToPortAndSlot(pad);
			m_rec.NewFrame();
			Frame([&]() {
				auto lock = Host::GetSettingsLock();
				// The macro rows are drawn as part of a list of menu buttons, so the list is
				// opened and closed here around them.
				ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
				FullscreenUI::DrawPadMacroRows(Global(), pad, section.c_str(), port, slot, multitap, *ds2);
				ImGuiFullscreen::EndMenuButtons();
			});
		}

		// Checks or unchecks a dialog option by its text, as the library's checkable dialog does.
		void Check(const std::string& text, bool checked)
		{
			// Calls the dialog's callback directly and leaves the dialog open, so several options
			// can be checked and unchecked in a row. The options keep the marks they had when the
			// dialog opened.
			ASSERT_TRUE(m_rec.choice.has_value());
			const auto& options = m_rec.choice->options;
			const auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == text; });
			ASSERT_NE(it, options.end()) << text;
			m_rec.choice->callback(static_cast<int32_t>(it - options.begin()), text, checked);
		}
	};

	TEST_F(MacroRowsTest, HeadingsAndCollapsedMacros)
	{
		DrawMacros(0, false);
		EXPECT_EQ(m_rec.headings, std::vector<std::string>{"\u248F Controller Port 1 Macros"});
		EXPECT_TRUE(m_rec.rows.empty()) << "every macro starts collapsed";
		DrawMacros(6, true);
		EXPECT_EQ(m_rec.headings, std::vector<std::string>{"\u248F Controller Port 2C Macros"});

		// Macros are counted from zero here and from one in the texts: index 3 is "Macro4" in the
		// store and "macro_4" in the row's id.
		TestFullscreenUI::SetMacroExpanded(0, 3, true);
		DrawMacros(0, false);
		ASSERT_NE(m_rec.Row("\u235C Trigger"), nullptr);
		EXPECT_EQ(m_rec.Row("\u235C Trigger")->summary, "Pad1/Macro4");
		EXPECT_NE(m_rec.Row("\uF017 Frequency##macro_4_frequency"), nullptr);
		// The expanded state belongs to a pad and a macro together, so opening macro 4 of the
		// first pad does not open it for the second.
		DrawMacros(1, false);
		EXPECT_TRUE(m_rec.rows.empty()) << "another pad's macro 4 stays collapsed";
	}

	TEST_F(MacroRowsTest, BindsAreCheckedAndUncheckedInOrder)
	{
		TestFullscreenUI::SetMacroExpanded(0, 0, true);
		DrawMacros();
		const RecordedRow* buttons = m_rec.Row("\uF11C Buttons");
		ASSERT_NE(buttons, nullptr);
		// A dash stands for a macro with nothing bound; the key does not exist yet.
		EXPECT_EQ(buttons->value, "-");
		EXPECT_EQ(buttons->height, 26.0f);
		m_rec.Press("\uF11C Buttons");
		DrawMacros();
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, "Select Macro 1 Binds");
		// Buttons and axes of the type, motors left out.
		const Pad::ControllerInfo* const ds2 = Pad::GetControllerInfoByName("DualShock2");
		// Counted from the controller's table, so the expected length follows the type's inputs.
		size_t listed = 0;
		for (const InputBindingInfo& bi : ds2->bindings)
		{
			if (bi.bind_type != InputBindingInfo::Type::Motor)
				listed++;
		}
		EXPECT_EQ(m_rec.choice->options.size(), listed);
		EXPECT_EQ(m_rec.choice->options[6], (std::pair<std::string, bool>{"Cross", false}));

		struct Step
		{
			const char* option;
			bool checked;
			std::optional<std::string> binds;
		};
		// Each step continues from the result of the one before. New parts go to the end, joined
		// by " & ", and are stored by input name: "Left Stick Up" becomes "LUp". Checking a part
		// twice adds nothing, and removing the last one deletes the key instead of storing an
		// empty text.
		const Step steps[] = {
			{"Cross", true, "Cross"},
			{"Circle", true, "Cross & Circle"},
			{"Circle", true, "Cross & Circle"}, // already there
			{"Left Stick Up", true, "Cross & Circle & LUp"},
			{"Cross", false, "Circle & LUp"},
			{"Left Stick Up", false, "Circle"},
			{"Square", false, "Circle"}, // not there
			{"Circle", false, std::nullopt},
		};
		for (const Step& s : steps)
		{
			SCOPED_TRACE(testing::Message() << s.option << " " << s.checked);
			Check(s.option, s.checked);
			EXPECT_EQ(Get(Global(), "Pad1", "Macro1Binds"), s.binds);
			EXPECT_TRUE(TestFullscreenUI::IsSettingsChanged());
		}
		EXPECT_TRUE(m_rec.choice.has_value()) << "the dialog stays open";
		EXPECT_EQ(m_rec.choice_closes, 0);

		// The dialog marks what is stored.
		Set(Global(), "Pad1", "Macro1Binds", "Circle & Square");
		// The dialog is opened again so that its marks come from the value just stored.
		m_rec.Press("\uF11C Buttons");
		DrawMacros();
		for (const auto& [text, checked] : m_rec.choice->options)
			EXPECT_EQ(checked, text == "Circle" || text == "Square") << text;
	}

	TEST_F(MacroRowsTest, BindsSummaryShowsGlyphsAndUnknownPartsAsStored)
	{
		// Index 1 is macro 2, which is why the keys below start with "Macro2".
		TestFullscreenUI::SetMacroExpanded(0, 1, true);
		struct Case
		{
			const char* stored;
			const char* shown;
		};
		// The text is split at "&" and the parts are trimmed, so " Cross &Circle " gives two
		// glyphs. A part that names no input is shown as it was stored, and one with only empty
		// parts, like "& &", counts as nothing bound.
		const Case cases[] = {
			{"Cross", "\u21E3"},
			{" Cross &Circle ", "\u21E3 \u21E2"},
			{"Cross & Bogus & L2", "\u21E3 Bogus \u21B2"},
			{"& &", "-"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.stored);
			Set(Global(), "Pad1", "Macro2Binds", c.stored);
			DrawMacros();
			EXPECT_EQ(m_rec.Row("\uF11C Buttons")->value, c.shown);
		}

		// A part naming no input of the type stays when another is unchecked.
		Set(Global(), "Pad1", "Macro2Binds", "Bogus & Cross");
		m_rec.Press("\uF11C Buttons");
		DrawMacros();
		// "Bogus & Cross" without "Cross" leaves "Bogus". Unchecking rebuilds the text from its
		// parts and must not drop what it does not know.
		Check("Cross", false);
		EXPECT_EQ(Get(Global(), "Pad1", "Macro2Binds"), "Bogus");
	}

	TEST_F(MacroRowsTest, FrequencySliderWritesAndZeroDeletesTheKey)
	{
		TestFullscreenUI::SetMacroExpanded(0, 0, true);
		const char* const title = "\uF017 Frequency##macro_1_frequency";
		Set(Global(), "Pad1", "Macro1Frequency", "10");
		DrawMacros();
		EXPECT_EQ(m_rec.Row(title)->value, "10 Frames");
		// The press opens the slider's popup. It takes some frames to be laid out, and the
		// slider's rectangle is of use only after that.
		m_rec.Press(title);
		DrawMacros();
		DrawMacros();
		DrawMacros();
		const ImRect slider = TestFullscreenUI::PopupValueFieldRect();
		ASSERT_GT(slider.GetWidth(), 0.0f);
		// Presses the button on the middle of the slider, moves while it is held, then lets go,
		// with a frame for each step so that the slider sees them one by one. Starting on the
		// slider is what lets it follow the mouse past its ends.
		const auto drag_to = [&](float x) {
			ImGuiCompat::AddMousePosEvent(slider.GetCenter().x, slider.GetCenter().y);
			ImGuiCompat::AddMouseButtonEvent(0, true);
			DrawMacros();
			ImGuiCompat::AddMousePosEvent(x, slider.GetCenter().y);
			DrawMacros();
			ImGuiCompat::AddMouseButtonEvent(0, false);
			DrawMacros();
		};
		// The target lies 200 pixels beyond the right end, so the value stops at the maximum of 60
		// whatever the slider's width.
		drag_to(slider.Max.x + 200.0f);
		EXPECT_EQ(Get(Global(), "Pad1", "Macro1Frequency"), "60");
		drag_to(slider.Min.x - 200.0f);
		// The left end is 0, and 0 is not stored: the key is removed, and the row then reads
		// "Disabled".
		EXPECT_EQ(Get(Global(), "Pad1", "Macro1Frequency"), std::nullopt);
		EXPECT_TRUE(TestFullscreenUI::IsSettingsChanged());
		DrawMacros();
		EXPECT_EQ(m_rec.Row(title)->value, "Disabled");
	}
} // namespace FullscreenUIControllerSettingsTest
