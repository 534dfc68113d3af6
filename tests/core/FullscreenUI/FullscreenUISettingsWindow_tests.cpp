// The settings window through FullscreenUI::Render: its page lists in both scopes, page switching by
// keys with the popup rule, the back input, the start pages, the frame's end acting on the changed
// flags (the global settings applied on the CPU thread, a game's file saved, deleted or its failure
// shown) and copying or clearing a game's core settings.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "core/Config.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace FullscreenUISettingsWindowTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::SettingsPage;
	using SettingsWidgetRecorderTest::Recorder;
	using SettingsWidgetRecorderTest::RecordedRow;

	constexpr const char* SERIAL = "SLUS-00001";
	constexpr uint32_t CRC = 0x00001234u;

	class SettingsWindowTest : public FullscreenUITest::Fixture
	{
	protected:
		void SetUp() override
		{
			FullscreenUITest::Fixture::SetUp();
			m_saved_game_settings = EmuFolders::GameSettings;
			EmuFolders::GameSettings = File("gamesettings");
			std::filesystem::create_directories(EmuFolders::GameSettings);
		}

		void TearDown() override
		{
			TestFullscreenUI::SetGameSettings(nullptr);
			EmuFolders::GameSettings = m_saved_game_settings;
			EmuConfig = KorvuConfig();
			FullscreenUITest::Fixture::TearDown();
		}

		// One frame of the UI, with the recorder's log of it.
		void Draw()
		{
			m_rec.NewFrame();
			RenderFrame();
		}

		void Tap(ImGuiCompatKey key)
		{
			m_rec.NewFrame();
			ImGuiCompat::AddKeyEvent(key, true);
			RenderFrame();
			ImGuiCompat::AddKeyEvent(key, false);
			Draw();
		}

		// The category bar's page buttons (the back button first is left out).
		std::vector<const RecordedRow*> PageButtons() const
		{
			std::vector<const RecordedRow*> buttons = m_rec.RowsOfKind("nav");
			if (!buttons.empty())
				buttons.erase(buttons.begin());
			return buttons;
		}

		std::string Title() const
		{
			const auto titles = m_rec.RowsOfKind("navtitle");
			return titles.empty() ? std::string() : titles[0]->title;
		}

		static SettingsPage Page() { return TestFullscreenUI::GetSettingsPage(); }

		std::string GameFile() const { return VMManager::GetGameSettingsPath(SERIAL, CRC); }

		Recorder m_rec;
		std::string m_saved_game_settings;
	};

	TEST_F(SettingsWindowTest, PageListsOfBothScopes)
	{
		struct Case
		{
			bool game;
			bool advanced;
			size_t buttons;
			const char* first_icon;
			const char* title;
		};
		const Case cases[] = {
			{false, false, 13, "\uF26C", "Interface Settings"},
			{false, true, 13, "\uF26C", "Interface Settings"},
			{true, false, 8, "\uF129", "Summary"},
			{true, true, 9, "\uF129", "Summary"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "game " << c.game << " advanced " << c.advanced);
			SetBase("UI", "ShowAdvancedSettings", c.advanced ? "true" : "false");
			if (c.game)
				FullscreenUI::SwitchToGameSettingsForSerial(SERIAL, CRC);
			else
				FullscreenUI::SwitchToSettings();
			EXPECT_EQ(Window(), MainWindowType::Settings);
			Draw();
			const auto buttons = PageButtons();
			ASSERT_EQ(buttons.size(), c.buttons);
			EXPECT_EQ(buttons[0]->title, c.first_icon);
			EXPECT_EQ(buttons[0]->marks, "active");
			for (size_t i = 1; i < buttons.size(); i++)
				EXPECT_EQ(buttons[i]->marks, "") << i;
			EXPECT_EQ(Title(), c.title);
			EXPECT_EQ(m_rec.RowsOfKind("nav")[0]->title, "\u23CC") << "the back button leads the bar";
			if (c.game && c.advanced)
			{
				EXPECT_EQ(buttons.back()->title, "\uF071");
			}
		}
	}

	TEST_F(SettingsWindowTest, KeysSwitchPagesBothWaysAndWrapButNotUnderAPopup)
	{
		struct Step
		{
			ImGuiCompatKey key;
			SettingsPage page;
		};
		FullscreenUI::SwitchToSettings();
		Draw();
		const Step global_steps[] = {
			{ImGuiCompatKey::LeftArrow, SettingsPage::Advanced},
			{ImGuiCompatKey::RightArrow, SettingsPage::Interface},
			{ImGuiCompatKey::RightArrow, SettingsPage::BIOS},
			{ImGuiCompatKey::GamepadL1, SettingsPage::Interface},
			{ImGuiCompatKey::GamepadDpadLeft, SettingsPage::Advanced},
			{ImGuiCompatKey::GamepadR1, SettingsPage::Interface},
			{ImGuiCompatKey::GamepadDpadRight, SettingsPage::BIOS},
		};
		for (const Step& s : global_steps)
		{
			Tap(s.key);
			EXPECT_EQ(Page(), s.page) << static_cast<int>(s.key);
			// The button of the page shows it.
			size_t active = 0;
			for (const RecordedRow* b : PageButtons())
				active += b->marks == "active" ? 1 : 0;
			EXPECT_EQ(active, 1u);
		}

		// A game's list wraps over its own pages.
		FullscreenUI::SwitchToGameSettingsForSerial(SERIAL, CRC);
		Draw();
		Tap(ImGuiCompatKey::LeftArrow);
		EXPECT_EQ(Page(), SettingsPage::MemoryCard) << "without advanced settings the list ends there";
		Tap(ImGuiCompatKey::GamepadR1);
		EXPECT_EQ(Page(), SettingsPage::Summary);
		Tap(ImGuiCompatKey::RightArrow);
		EXPECT_EQ(Page(), SettingsPage::Emulation);

		// With a popup open no key switches (the library's own dialog, past the recorder).
		TestSettingsWidgets::Library().open_choice_dialog(
			"Pick", false, {{"a", false}, {"b", false}}, [](int32_t, const std::string&, bool) {});
		Draw();
		for (ImGuiCompatKey key : {ImGuiCompatKey::LeftArrow, ImGuiCompatKey::RightArrow, ImGuiCompatKey::GamepadL1,
				 ImGuiCompatKey::GamepadR1})
		{
			Tap(key);
			EXPECT_EQ(Page(), SettingsPage::Emulation);
		}
		TestSettingsWidgets::Library().close_choice_dialog();
		Draw();
		Tap(ImGuiCompatKey::RightArrow);
		EXPECT_EQ(Page(), SettingsPage::Patches);
	}

	// The widget library with every heading followed by a tall empty block: each page scrolls.
	void SettingsWindowTallHeading(const char* title, bool draw_line)
	{
		TestSettingsWidgets::Library().menu_heading(title, draw_line);
		ImGui::Dummy(ImVec2(10.0f, 4000.0f));
	}

	TEST_F(SettingsWindowTest, ASwitchedToPageStartsAtItsTop)
	{
		TestSettingsWidgets::Table tall = TestSettingsWidgets::Library();
		tall.menu_heading = &SettingsWindowTallHeading;
		TestSettingsWidgets::Install(&tall);

		const auto page_window = [](SettingsPage page) {
			return ImGui::FindWindowByName(fmt::format("settings_page_{}", static_cast<uint32_t>(page)).c_str());
		};
		FullscreenUI::SwitchToSettings();
		RenderFrame();
		RenderFrame();
		ImGuiWindow* const interface_page = page_window(SettingsPage::Interface);
		ASSERT_NE(interface_page, nullptr);
		ImGui::SetScrollY(interface_page, 300.0f);
		RenderFrame();
		ASSERT_EQ(interface_page->Scroll.y, 300.0f) << "the page scrolls";

		// Away and back: the page the switch leads to is at its top in the frame of the switch.
		TapKey(ImGuiCompatKey::RightArrow);
		ASSERT_EQ(Page(), SettingsPage::BIOS);
		ASSERT_NE(page_window(SettingsPage::BIOS), nullptr);
		EXPECT_EQ(page_window(SettingsPage::BIOS)->Scroll.y, 0.0f);
		ImGui::SetScrollY(page_window(SettingsPage::BIOS), 120.0f);
		RenderFrame();
		ASSERT_EQ(page_window(SettingsPage::BIOS)->Scroll.y, 120.0f);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::LeftArrow, true);
		RenderFrame();
		EXPECT_EQ(Page(), SettingsPage::Interface);
		EXPECT_EQ(interface_page->Scroll.y, 0.0f);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::LeftArrow, false);
		RenderFrame();

		TestSettingsWidgets::Install(nullptr);
	}

	TEST_F(SettingsWindowTest, PressedPageButtonsAndTheWayBack)
	{
		FullscreenUI::SwitchToSettings();
		Draw();
		m_rec.Press("\u2366");
		Draw();
		EXPECT_EQ(Page(), SettingsPage::Graphics);
		Draw();
		EXPECT_EQ(Title(), "Graphics Settings");

		// The page persists across leaving and coming back; the switches set their own start page.
		m_rec.Press("\u23CC");
		Draw();
		EXPECT_EQ(Window(), MainWindowType::Landing) << "without a VM the back button goes to the landing page";
		TestFullscreenUI::SetMainWindow(MainWindowType::Settings);
		Draw();
		EXPECT_EQ(Page(), SettingsPage::Graphics);
		FullscreenUI::SwitchToGameSettingsForSerial(SERIAL, CRC);
		EXPECT_EQ(Page(), SettingsPage::Summary);
		FullscreenUI::SwitchToSettings();
		EXPECT_EQ(Page(), SettingsPage::Interface);
		EXPECT_EQ(TestFullscreenUI::GetGameSettings(), nullptr) << "the global settings close the game's";

		// With a VM running the back button returns to the previous window (none: the game shows).
		VMManager::SetState(VMState::Running);
		Draw();
		m_rec.Press("\u23CC");
		Draw();
		EXPECT_EQ(Window(), MainWindowType::None);

		// Escape on the page leaves the same way (a page switch gives the page window the focus).
		VMManager::SetState(VMState::Shutdown);
		FullscreenUI::SwitchToSettings();
		Draw();
		m_rec.Press("\u235E");
		Draw();
		Draw();
		EXPECT_EQ(Page(), SettingsPage::BIOS);
		Tap(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	TEST_F(SettingsWindowTest, AGameIsOpenedFromItsFileAndItsChangesAreSavedOrDeleted)
	{
		{
			std::ofstream(GameFile()) << "[DovOvad]\nEnablePINE = true\n";
		}
		FullscreenUI::SwitchToGameSettingsForSerial(SERIAL, CRC);
		SettingsInterface* const game = FullscreenUI::GetEditingSettingsInterface(true);
		ASSERT_NE(game, Host::Internal::GetBaseSettingsLayer());
		EXPECT_EQ(FullscreenUI::GetEditingSettingsInterface(false), Host::Internal::GetBaseSettingsLayer());
		bool pine = false;
		EXPECT_TRUE(game->GetBoolValue("DovOvad", "EnablePINE", &pine));
		EXPECT_TRUE(pine);

		// A row's change is written at the frame's end: the file's bytes say so.
		const auto toggle = [&]() {
			auto lock = Host::GetSettingsLock();
			FullscreenUI::DrawToggleSetting(game, "\uF013 Slot", "", "DovOvad", "EnablePINE", false);
		};
		m_rec.Press("\uF013 Slot");
		m_rec.NewFrame();
		toggle();
		EXPECT_TRUE(TestFullscreenUI::IsGameSettingsChanged());
		Draw();
		EXPECT_FALSE(TestFullscreenUI::IsGameSettingsChanged());
		{
			std::ifstream in(GameFile());
			const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			EXPECT_EQ(text, "[DovOvad]\nEnablePINE = false\n");
		}
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u) << "no VM: nothing to reload";

		// Back to the global setting: the store is empty and the file goes.
		m_rec.Press("\uF013 Slot");
		toggle();
		Draw();
		EXPECT_FALSE(FileSystem::FileExists(GameFile().c_str()));
		// No error: a dialog opened at the frame's end would be drawn in the next.
		Draw();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
	}

	TEST_F(SettingsWindowTest, AFailingSaveIsShownAndTheChangeKept)
	{
		// The game-settings folder is gone: the save cannot create its file.
		FullscreenUI::SwitchToGameSettingsForSerial(SERIAL, CRC);
		std::filesystem::remove_all(EmuFolders::GameSettings);
		SettingsInterface* const game = FullscreenUI::GetEditingSettingsInterface(true);
		game->SetIntValue("DovOvad", "PINESlot", 28100);
		FullscreenUI::SetSettingsChanged(game);
		Draw();
		const auto dialog = TestImGuiFullscreen::MessageDialogText();
		EXPECT_EQ(dialog.first, "Error");
		EXPECT_EQ(dialog.second.rfind("An error occurred while saving game settings:\n", 0), 0u) << dialog.second;
		EXPECT_FALSE(TestFullscreenUI::IsGameSettingsChanged());
		int32_t slot = 0;
		EXPECT_TRUE(game->GetIntValue("DovOvad", "PINESlot", &slot));
		EXPECT_EQ(slot, 28100);
		ImGuiFullscreen::CloseMessageDialog();
	}

	TEST_F(SettingsWindowTest, AGlobalChangeIsAppliedOnceOnTheCPUThread)
	{
		FullscreenUI::SwitchToSettings();
		Draw();
		EmuConfig.EnablePINE = false;
		{
			auto lock = Host::GetSettingsLock();
			m_rec.Press("\uF013 PINE");
			m_rec.NewFrame();
			FullscreenUI::DrawToggleSetting(FullscreenUI::GetEditingSettingsInterface(false), "\uF013 PINE", "",
				"DovOvad", "EnablePINE", false);
			// Written twice in one frame: still one apply.
			FullscreenUI::SetSettingsChanged(FullscreenUI::GetEditingSettingsInterface(false));
		}
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		Draw();
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		Draw();
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		EXPECT_FALSE(EmuConfig.EnablePINE) << "applied on the CPU thread, not here";
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_TRUE(EmuConfig.EnablePINE);
	}

	TEST_F(SettingsWindowTest, CopyAndClearActOnCoreKeysOnly)
	{
		SetBase("DovOvad", "PINESlot", "30000");
		SetBase("DovOvad", "EnableWideScreenPatches", "true");
		SetBase("UI", "ShowAdvancedSettings", "true");
		FullscreenUI::SwitchToGameSettingsForSerial(SERIAL, CRC);
		SettingsInterface* const game = FullscreenUI::GetEditingSettingsInterface(true);
		game->AddToStringList("Patches", "Enable", "widescreen");

		FullscreenUI::CopyGlobalSettingsToGame();
		int32_t slot = 0;
		EXPECT_TRUE(game->GetIntValue("DovOvad", "PINESlot", &slot));
		EXPECT_EQ(slot, 30000);
		EXPECT_TRUE(game->ContainsValue("DovOvad", "EnablePINE")) << "defaults where the global settings have none";
		EXPECT_TRUE(game->ContainsValue("DovOvad/GS", "Renderer"));
		EXPECT_FALSE(game->ContainsValue("DovOvad", "EnableWideScreenPatches"));
		EXPECT_FALSE(game->ContainsValue("DovOvad", "EnableNoInterlacingPatches"));
		EXPECT_FALSE(game->ContainsValue("UI", "ShowAdvancedSettings"));
		EXPECT_EQ(game->GetStringList("Patches", "Enable"), std::vector<std::string>{"widescreen"});
		EXPECT_TRUE(TestFullscreenUI::IsGameSettingsChanged());
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0].first, "\uF058");
		EXPECT_EQ(m_rec.toasts[0].second, "Game settings initialized with global settings for 'SLUS-00001_00001234'.");

		FullscreenUI::ClearGameSettings();
		EXPECT_FALSE(game->ContainsValue("DovOvad", "PINESlot"));
		EXPECT_FALSE(game->ContainsValue("DovOvad/GS", "Renderer"));
		EXPECT_EQ(game->GetStringList("Patches", "Enable"), std::vector<std::string>{"widescreen"});
		ASSERT_EQ(m_rec.toasts.size(), 2u);
		EXPECT_EQ(m_rec.toasts[1].first, "\uF1F8");
		EXPECT_EQ(m_rec.toasts[1].second, "Game settings have been cleared for 'SLUS-00001_00001234'.");

		// Without a game both do nothing.
		FullscreenUI::SwitchToSettings();
		FullscreenUI::CopyGlobalSettingsToGame();
		FullscreenUI::ClearGameSettings();
		EXPECT_EQ(m_rec.toasts.size(), 2u);
		int32_t base_slot = 0;
		EXPECT_TRUE(Base().GetIntValue("DovOvad", "PINESlot", &base_slot));
		EXPECT_EQ(base_slot, 30000);
	}
} // namespace FullscreenUISettingsWindowTest
