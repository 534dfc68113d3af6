// The full-screen menus' spine: starting and ending beside the ImGui layer, the main window's state
// machine with the pause rules, the game details and the per-game settings written at the next frame.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"

#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "core/Config.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/support/TestVMGameInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace FullscreenUICoreTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUITest::Fixture;

	// The tests rely on the fixture handing them a UI that is already initialised, with no VM and
	// on the landing page. Tests that need another kind of start call Shutdown first and then
	// Initialize again.
	class CoreTest : public Fixture
	{
	protected:
		// A VM in the given state whose boot closed the landing page, as a boot does.
		void RunVM(VMState state)
		{
			// The state is set before the event, so OnVMStarted already sees a VM. A failing
			// ASSERT here returns only from this helper, and the calling test then runs on.
			VMManager::SetState(state);
			FullscreenUI::OnVMStarted();
			ASSERT_EQ(Window(), MainWindowType::None);
		}
	};

	TEST_F(CoreTest, InitialisesOnceAndShutdownKeepsOrClearsTheWindowState)
	{
		ASSERT_TRUE(FullscreenUI::IsInitialized());
		EXPECT_EQ(Window(), MainWindowType::Landing);
		EXPECT_GT(FullscreenUI::GetKeptHotkeyList().size(), 0u);
		ASSERT_NE(TestFullscreenUI::GetAppBanner(), nullptr);
		for (int i = 0; i < 6; i++)
			EXPECT_NE(TestFullscreenUI::GetStarTexture(i), nullptr) << i;
		// The device's count of created objects is taken after the first start, so that a repeated
		// start that built the textures again would show as a higher number.
		const int created = ImGuiFullscreenTest::MemoryDevice::Get().created;

		// A second start changes nothing.
		TestFullscreenUI::SetMainWindow(MainWindowType::Exit);
		// Exit serves as a marker because a fresh start without a VM picks Landing. If this call
		// reset the state, the window would no longer be Exit.
		EXPECT_TRUE(FullscreenUI::Initialize());
		EXPECT_EQ(Window(), MainWindowType::Exit);
		EXPECT_EQ(ImGuiFullscreenTest::MemoryDevice::Get().created, created);

		// Without clearing the window and the game survive; the textures and the hotkeys do not.
		FullscreenUI::GameChanged("/games/a.iso", "SLUS-00001", "A Game", 0x1234u, 0xABCDu);
		// The argument decides whether the window and the game details are cleared. With false,
		// the UI reports no active window although the stored window type is still Exit.
		FullscreenUI::Shutdown(false);
		EXPECT_FALSE(FullscreenUI::IsInitialized());
		EXPECT_FALSE(FullscreenUI::HasActiveWindow());
		EXPECT_EQ(Window(), MainWindowType::Exit);
		EXPECT_EQ(TestFullscreenUI::GetGameDetails().serial, "SLUS-00001");
		EXPECT_EQ(FullscreenUI::GetKeptHotkeyList().size(), 0u);
		EXPECT_EQ(TestFullscreenUI::GetAppBanner(), nullptr);

		// The start after a keeping shutdown takes up the stored Exit window instead of choosing
		// Landing again.
		ASSERT_TRUE(FullscreenUI::Initialize());
		EXPECT_EQ(Window(), MainWindowType::Exit);

		// With true, everything tied to the session is reset: the window becomes None, the game
		// strings are empty, the CRC is 0 and both flags are off.
		FullscreenUI::Shutdown(true);
		EXPECT_EQ(Window(), MainWindowType::None);
		const TestFullscreenUI::GameDetails details = TestFullscreenUI::GetGameDetails();
		EXPECT_EQ(details.path, "");
		EXPECT_EQ(details.serial, "");
		EXPECT_EQ(details.title, "");
		EXPECT_EQ(details.subtitle, "");
		EXPECT_EQ(details.disc_crc, 0u);
		EXPECT_FALSE(TestFullscreenUI::IsMenuOpenedInGame());
		EXPECT_FALSE(TestFullscreenUI::IsAboutWindowOpen());
	}

	TEST_F(CoreTest, AFailedStartStaysFailedUntilShutdown)
	{
		// The fixture has already started the UI, and Initialize returns true at once on a running
		// UI. It has to be shut down for the failing device to be reached at all.
		FullscreenUI::Shutdown(true);
		ImGuiFullscreenTest::MemoryDevice::Get().fail_create = true;
		EXPECT_FALSE(FullscreenUI::Initialize());
		EXPECT_TRUE(TestFullscreenUI::IsInitFailed());
		EXPECT_FALSE(FullscreenUI::IsInitialized());
		EXPECT_EQ(TestFullscreenUI::GetAppBanner(), nullptr);

		ImGuiFullscreenTest::MemoryDevice::Get().fail_create = false;
		// The device works again here, yet the start is still refused. The failure is remembered,
		// so later calls do not try again until Shutdown clears it.
		EXPECT_FALSE(FullscreenUI::Initialize());
		// The events of a UI that is not ready are dropped.
		FullscreenUI::OnVMStarted();
		RenderFrame();
		EXPECT_FALSE(FullscreenUI::HasActiveWindow());

		FullscreenUI::Shutdown(true);
		EXPECT_FALSE(TestFullscreenUI::IsInitFailed());
		EXPECT_TRUE(FullscreenUI::Initialize());
	}

	// "FullscreenUIDefaultToGameList" picks the first window without a VM, with the view and the folder
	// list of the base settings.
	class GameListFirstTest : public Fixture
	{
	protected:
		// The test body never calls Initialize, so these values must be in the base settings
		// before the fixture starts the UI.
		void PrepareSettings(SettingsInterface& si) override
		{
			si.SetBoolValue("UI", "FullscreenUIDefaultToGameList", true);
			si.SetIntValue("UI", "DefaultFullscreenUIGameView", 1);
			si.SetStringList("GameList", "Paths", {"/games/flat"});
			si.SetStringList("GameList", "RecursivePaths", {"/games/deep", "/more"});
		}
	};

	TEST_F(GameListFirstTest, StartsOnTheGameListWithItsViewAndFolders)
	{
		EXPECT_EQ(Window(), MainWindowType::GameList);
		EXPECT_EQ(TestFullscreenUI::GetGameListView(), 1);
		// The flag in each pair tells whether the folder is searched recursively. Entries of
		// "Paths" come first with false, then those of "RecursivePaths" with true, each group in
		// its stored order.
		const std::vector<std::pair<std::string, bool>> expected = {
			{"/games/flat", false}, {"/games/deep", true}, {"/more", true}};
		EXPECT_EQ(TestFullscreenUI::GetGameListDirectoryCache(), expected);
		// The way back from the game list is the landing page.
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	TEST_F(CoreTest, StartingWithAVMFillsTheGameAndLeavesTheWindow)
	{
		// Initialize has to run while a VM exists, so the fixture's start is undone first. The
		// disc details and the running state are then set up before the new start reads them.
		FullscreenUI::Shutdown(true);
		TestVMGameInfo::SetDiscDetails("SLES-12345", "cdrom0:\\SLES_123.45;1", "1.00", "Title", 0x11223344u);
		VMManager::SetState(VMState::Running);
		ASSERT_TRUE(FullscreenUI::Initialize());
		EXPECT_EQ(Window(), MainWindowType::None);
		const TestFullscreenUI::GameDetails details = TestFullscreenUI::GetGameDetails();
		EXPECT_EQ(details.serial, "SLES-12345");
		EXPECT_EQ(details.title, "Title");
		EXPECT_EQ(details.disc_crc, 0x11223344u);
		// The subtitle uses the running CRC, not the disc CRC 0x11223344, printed as eight
		// upper-case hex digits.
		EXPECT_EQ(details.subtitle, fmt::format("SLES-12345 / {:08X}", VMManager::GetCurrentCRC()));
		// The disc details are shared by all tests, so they are emptied again for the next one.
		TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
	}

	TEST_F(CoreTest, GameDetailsTakeTheSubtitleFromTheSerialAndTheRunningCRC)
	{
		// The two CRCs differ so that a mix-up would show: 0xDEADBEEF must land in disc_crc, while
		// 0x00C0FFEE goes into the subtitle with its leading zeros kept.
		FullscreenUI::GameChanged("/games/b.iso", "SCUS-97328", "B", 0xDEADBEEFu, 0x00C0FFEEu);
		TestFullscreenUI::GameDetails d = TestFullscreenUI::GetGameDetails();
		EXPECT_EQ(d.subtitle, "SCUS-97328 / 00C0FFEE");
		EXPECT_EQ(d.disc_crc, 0xDEADBEEFu);

		// Without a serial the subtitle stays empty, even though a running CRC of 9 is passed.
		FullscreenUI::GameChanged("/games/homebrew.elf", "", "Homebrew", 7u, 9u);
		d = TestFullscreenUI::GetGameDetails();
		EXPECT_EQ(d.subtitle, "");
		EXPECT_EQ(d.title, "Homebrew");
		EXPECT_EQ(d.path, "/games/homebrew.elf");
		EXPECT_EQ(d.disc_crc, 7u);
	}

	// --- The main window's state machine ---------------------------------------------------------------

	enum class Event
	{
		Started,
		Destroyed,
		Resumed,
		PauseHotkey,
	};

	// One row of the table: the window shown before, whether a VM runs, the event, and the window
	// expected afterwards.
	struct Move
	{
		MainWindowType from;
		bool vm;
		Event event;
		MainWindowType to;
	};

	TEST_F(CoreTest, WindowChangesFollowTheTable)
	{
		using W = MainWindowType;
		// Resuming closes the windows that belong to a running game, but leaves Landing,
		// StartGame, Exit and GameList alone. The pause hotkey acts only with a VM and no window
		// open, so from Settings it changes nothing.
		const Move moves[] = {
			{W::Landing, true, Event::Started, W::None},
			{W::StartGame, true, Event::Started, W::None},
			{W::None, false, Event::Destroyed, W::Landing},
			{W::Settings, false, Event::Destroyed, W::Landing},
			{W::PauseMenu, true, Event::Resumed, W::None},
			{W::Settings, true, Event::Resumed, W::None},
			{W::Achievements, true, Event::Resumed, W::None},
			{W::Leaderboards, true, Event::Resumed, W::None},
			{W::Landing, true, Event::Resumed, W::Landing},
			{W::StartGame, true, Event::Resumed, W::StartGame},
			{W::Exit, true, Event::Resumed, W::Exit},
			{W::GameList, true, Event::Resumed, W::GameList},
			{W::None, true, Event::PauseHotkey, W::PauseMenu},
			{W::Settings, true, Event::PauseHotkey, W::Settings},
			{W::None, false, Event::PauseHotkey, W::None},
		};
		for (const Move& m : moves)
		{
			SCOPED_TRACE(::testing::Message() << "from " << static_cast<int>(m.from) << " event "
											  << static_cast<int>(m.event));
			// The state comes before the window because a change of VM state can itself move the
			// window. Setting the window second makes sure the row begins at its "from" value.
			VMManager::SetState(m.vm ? VMState::Running : VMState::Shutdown);
			TestFullscreenUI::SetMainWindow(m.from);
			switch (m.event)
			{
				case Event::Started:
					FullscreenUI::OnVMStarted();
					break;
				case Event::Destroyed:
					FullscreenUI::OnVMDestroyed();
					break;
				case Event::Resumed:
					FullscreenUI::OnVMResumed();
					break;
				case Event::PauseHotkey:
					FullscreenUI::OpenPauseMenu();
					break;
			}
			EXPECT_EQ(Window(), m.to);
			// The hotkey row that opens the menu posts a pause. Running the queue here keeps that
			// task from reaching the next row.
			TestHost::RunQueuedOnCPUThread();
			TestFullscreenUI::SetMainWindow(W::None);
			VMManager::SetState(VMState::Shutdown);
		}
	}

	TEST_F(CoreTest, PauseMenuPausesARunningVMAndResumesItWhenClosed)
	{
		RunVM(VMState::Running);
		FullscreenUI::OpenPauseMenu();
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		EXPECT_TRUE(TestFullscreenUI::IsMenuOpenedInGame());
		// This flag decides what closing does: false means the menu caused the pause, so closing
		// has to resume the VM.
		EXPECT_FALSE(TestFullscreenUI::WasVMPausedBeforeMenu());
		EXPECT_TRUE(FullscreenUI::HasActiveWindow());
		// The pause is posted to the CPU thread, never done here.
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);

		FullscreenUI::ClosePauseMenu();
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_FALSE(TestFullscreenUI::IsMenuOpenedInGame());
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	TEST_F(CoreTest, AVMPausedBeforeTheMenuStaysPaused)
	{
		RunVM(VMState::Paused);
		FullscreenUI::OpenPauseMenu();
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		EXPECT_TRUE(TestFullscreenUI::WasVMPausedBeforeMenu());
		// The VM is already paused, so opening posts nothing, and closing posts no resume that
		// would undo the user's own pause.
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		FullscreenUI::ClosePauseMenu();
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
	}

	TEST_F(CoreTest, PauseOnMenuOffPausesNothing)
	{
		{
			// The base settings are changed under the settings lock, and the inner scope releases
			// it before the UI is driven.
			auto lock = Host::GetSettingsLock();
			Base().SetBoolValue("UI", "PauseOnMenu", false);
		}
		RunVM(VMState::Running);
		FullscreenUI::OpenPauseMenu();
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		FullscreenUI::ClosePauseMenu();
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	// A state selector that stays open until it is closed.
	bool s_selector_open = false;
	// The hooks are matched by position: the first reports whether the selector is open, the
	// second closes it, and the rest do nothing. The lambdas capture nothing, so their state lives
	// in the variable above.
	constexpr SaveStateSelectorUI::Hooks OPEN_SELECTOR = {
		[] { return s_selector_open; },
		[] { s_selector_open = false; },
		[] {},
		[] {},
		[] {},
		[](bool) {},
		[](bool) {},
		[] {},
		[] {},
		[] {},
	};

	TEST_F(CoreTest, TheFirstHotkeyPressOnlyClosesTheStateSelector)
	{
		struct SelectorGuard
		{
			// The destructor puts the UI's own hooks back even when an ASSERT leaves the test
			// early, so later tests do not run with the fake selector.
			~SelectorGuard() { FullscreenUI::InstallHooks(); }
		} guard;
		RunVM(VMState::Running);
		s_selector_open = true;
		SaveStateSelectorUI::SetHooks(&OPEN_SELECTOR);
		ASSERT_TRUE(SaveStateSelectorUI::IsOpen());
		FullscreenUI::OpenPauseMenu();
		EXPECT_FALSE(SaveStateSelectorUI::IsOpen());
		EXPECT_EQ(Window(), MainWindowType::None);
		FullscreenUI::OpenPauseMenu();
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
	}

	TEST_F(CoreTest, ResumingTheVMClosesThePauseMenuWithoutResumingAgain)
	{
		RunVM(VMState::Running);
		FullscreenUI::OpenPauseMenu();
		// The posted pause must run first. Otherwise the VM would still be Running, and setting
		// that state below would not be a resume.
		TestHost::RunQueuedOnCPUThread();
		ASSERT_EQ(VMManager::GetState(), VMState::Paused);
		// A hotkey resumes the VM while the menu shows.
		VMManager::SetState(VMState::Running);
		// No UI function is called in between: the state change alone reaches the UI and closes
		// the menu. The empty queue shows that this path posts no second resume.
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_FALSE(TestFullscreenUI::IsMenuOpenedInGame());
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
	}

	TEST_F(CoreTest, WindowsOpenedFromThePauseMenuGoBackToIt)
	{
		RunVM(VMState::Running);
		FullscreenUI::OpenPauseMenu();
		FullscreenUI::SwitchToSettings();
		EXPECT_EQ(Window(), MainWindowType::Settings);
		FullscreenUI::ReturnToPreviousWindow();
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		// Without a VM the way back is the main window.
		VMManager::SetState(VMState::Shutdown);
		FullscreenUI::SwitchToSettings();
		FullscreenUI::ReturnToPreviousWindow();
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	TEST_F(CoreTest, DisablingAchievementsLeavesTheirWindows)
	{
		// CheckForConfigChanges compares the old settings with the global EmuConfig. Here
		// achievements go from on to off, which is the change that closes their windows.
		KorvuConfig old_config = EmuConfig;
		old_config.Achievements.Enabled = true;
		EmuConfig.Achievements.Enabled = false;

		RunVM(VMState::Running);
		FullscreenUI::OpenPauseMenu();
		TestFullscreenUI::SetMainWindow(MainWindowType::Achievements);
		FullscreenUI::CheckForConfigChanges(old_config);
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);

		VMManager::SetState(VMState::Shutdown);
		TestFullscreenUI::SetMainWindow(MainWindowType::Leaderboards);
		FullscreenUI::CheckForConfigChanges(old_config);
		EXPECT_EQ(Window(), MainWindowType::Landing);

		// Other windows stay.
		TestFullscreenUI::SetMainWindow(MainWindowType::Settings);
		FullscreenUI::CheckForConfigChanges(old_config);
		EXPECT_EQ(Window(), MainWindowType::Settings);
		// EmuConfig is global, so it goes back to its defaults for the tests that follow.
		EmuConfig = KorvuConfig();
	}

	// --- Settings changed in the UI ----------------------------------------------------------------------

	TEST_F(CoreTest, ChangedBaseSettingsAreAppliedByTheNextFrame)
	{
		// The call only marks the settings as changed. The next frame posts one task and clears
		// the mark, so the second frame leaves the count at 1.
		FullscreenUI::SetSettingsChanged(&Base());
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		RenderFrame();
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		RenderFrame();
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		TestHost::Reset();
	}

	struct GameSettingsCase
	{
		const char* name;
		bool keep_a_value;
		bool file_before;
		bool unwritable;
		// A null pointer means that no dialog may appear; otherwise this is the text the message
		// has to begin with.
		const char* dialog_message;
	};

	TEST_F(CoreTest, EditedGameSettingsAreSavedOrDeletedWithFailuresShown)
	{
		const GameSettingsCase cases[] = {
			{"written", true, false, false, nullptr},
			{"emptied with a file", false, true, false, nullptr},
			{"emptied without a file", false, false, false, nullptr},
			{"save fails", true, false, true, "An error occurred while saving game settings:\n"},
		};
		for (const GameSettingsCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Each case works in its own folder, so a file written by one cannot change the
			// outcome of another.
			const std::string folder = File(c.name);
			std::filesystem::create_directories(folder);
			std::string path = Path::Combine(folder, "SLUS-00001_ABCD1234.ini");
			if (c.file_before)
				std::ofstream(path) << "[EmuCore]\nOld = 1\n";
			if (c.unwritable)
			{
				if (c.file_before)
				{
					// A folder of that name with a file in it cannot be deleted as a file.
					std::filesystem::remove(path);
					std::filesystem::create_directories(path);
					std::ofstream(Path::Combine(path, "inside")) << "x";
				}
				else
				{
					// The parent folder "missing" is never created, so the file cannot be opened
					// for writing and the save fails.
					path = Path::Combine(Path::Combine(folder, "missing"), "x.ini");
				}
			}

			auto si = std::make_unique<INISettingsInterface>(path);
			// The UI takes ownership through the move below, so the plain pointer needed for
			// SetSettingsChanged is taken beforehand.
			INISettingsInterface* const raw = si.get();
			// The value is set in each case and deleted again in the emptied ones. That leaves a
			// section without values, which must still count as empty and lead to deleting the
			// file instead of writing it.
			si->SetBoolValue("EmuCore", "Kept", true);
			if (!c.keep_a_value)
				si->DeleteValue("EmuCore", "Kept");
			// This leaves a second section without values in each case, used below to check that
			// such sections do not reach the saved file.
			si->SetBoolValue("Emptied", "Gone", true);
			si->DeleteValue("Emptied", "Gone");
			TestFullscreenUI::SetGameSettings(std::move(si));

			VMManager::SetState(VMState::Running);
			FullscreenUI::SetSettingsChanged(raw);
			RenderFrame();
			// The VM reloads its game settings whatever became of the file.
			EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
			// The posted reload is dropped without being run, since only its presence matters
			// here.
			TestHost::Reset();
			VMManager::SetState(VMState::Shutdown);

			const auto dialog = TestImGuiFullscreen::MessageDialogText();
			if (c.dialog_message)
			{
				EXPECT_EQ(dialog.first, "Error");
				// Searching backwards from position 0 can only match at the start, so this checks
				// that the message begins with the expected text.
				EXPECT_EQ(dialog.second.rfind(c.dialog_message, 0), 0u) << dialog.second;
				EXPECT_GT(dialog.second.size(), std::string(c.dialog_message).size()) << "with the error's text";
				// The dialog is closed so that the next case does not find it still open.
				ImGuiFullscreen::CloseMessageDialog();
			}
			else
			{
				EXPECT_EQ(dialog.first, "");
				if (c.keep_a_value)
				{
					INISettingsInterface reread(path);
					ASSERT_TRUE(reread.Load());
					bool kept = false;
					EXPECT_TRUE(reread.GetBoolValue("EmuCore", "Kept", &kept));
					EXPECT_TRUE(kept);
					// The file is read as plain text because a section without values would not
					// show up through value lookups.
					std::ifstream in(path);
					const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
					EXPECT_EQ(text.find("[Emptied]"), std::string::npos) << "empty sections are removed";
				}
				else
				{
					// This holds for both emptied cases: an existing file is deleted, and where
					// there was none, none is created and no error is shown.
					EXPECT_FALSE(FileSystem::FileExists(path));
				}
			}
			TestFullscreenUI::SetGameSettings(nullptr);
		}
	}
} // namespace FullscreenUICoreTest
