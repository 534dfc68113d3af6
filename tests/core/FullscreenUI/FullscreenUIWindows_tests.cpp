// The landing, start and exit windows driven by keys and a gamepad, the VM actions they post to the
// CPU thread, and the dialogs that choose a file or a drive or guard a busy memory card.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"

#include "core/Achievements/Achievements.h"
#include "tests/support/AchievementsTestSeams.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreenText.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <vector>

namespace FullscreenUIWindowsTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUITest::Fixture;

	class WindowsTest : public Fixture
	{
	protected:
		// A gamepad button pressed and released; the gamepad then drives the navigation.
		void Pad(ImGuiCompatKey key) { TapKey(key); }

		static std::string Footer(const ImGuiFullscreen::FooterHints& hints)
		{
			std::string text;
			ImGuiFullscreen::FormatFooterHints(text, hints);
			return text;
		}

		// The footer that one frame of the window sets (the layout's end clears it).
		std::string DrawnFooter(void (*draw)())
		{
			std::string text;
			Frame([&]() {
				draw();
				text = ImGuiFullscreen::Internal::GetFooterText();
			});
			return text;
		}
	};

	// --- Landing, start and exit -----------------------------------------------------------------------

	TEST_F(WindowsTest, LandingKeysOpenTheirWindows)
	{
		RenderFrame();
		ASSERT_EQ(Window(), MainWindowType::Landing);
		EXPECT_NE(ImGui::FindWindowByName("landing_heading"), nullptr);

		TapKey(ImGuiCompatKey::Space);
		EXPECT_EQ(Window(), MainWindowType::GameList);
		TapKey(ImGuiCompatKey::Escape);
		ASSERT_EQ(Window(), MainWindowType::Landing);

		TapKey(ImGuiCompatKey::F1);
		EXPECT_TRUE(TestFullscreenUI::IsAboutWindowOpen());
		// The back input closes the About window and leaves the landing page where it is.
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
		EXPECT_FALSE(TestFullscreenUI::IsAboutWindowOpen());

		TapKey(ImGuiCompatKey::F11);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(TestHost::GetHostRequests(), (std::vector<std::string>{"IsFullscreen", "SetFullscreen:1"}));

		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::Exit);
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	TEST_F(WindowsTest, TheBackInputIsIgnoredUnderTheFileSelectorAndTheChoiceDialog)
	{
		RenderFrame();
		ImGuiFullscreen::OpenFileSelector("Pick", false, [](const std::string&) {});
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
		ImGuiFullscreen::CloseFileSelector();

		ImGuiFullscreen::OpenChoiceDialog("Choose", false, {{"a", false}}, [](int32_t, const std::string&, bool) {});
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
		ImGuiFullscreen::CloseChoiceDialog();
	}

	TEST_F(WindowsTest, ItemsActWhenChosenWithTheGamepad)
	{
		RenderFrame();
		// Landing: the second item starts a game.
		Pad(ImGuiCompatKey::GamepadDpadRight);
		Pad(ImGuiCompatKey::GamepadFaceDown);
		ASSERT_EQ(Window(), MainWindowType::StartGame);
		RenderFrame();

		// Start window: "Start BIOS", the third item, posts the boot and closes the window.
		Pad(ImGuiCompatKey::GamepadDpadRight);
		Pad(ImGuiCompatKey::GamepadDpadRight);
		Pad(ImGuiCompatKey::GamepadFaceDown);
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		TestHost::Reset();

		// Landing's fourth item is the exit window; its second asks the host to exit.
		FullscreenUI::SwitchToLanding();
		RenderFrame();
		for (int i = 0; i < 3; i++)
			Pad(ImGuiCompatKey::GamepadDpadRight);
		Pad(ImGuiCompatKey::GamepadFaceDown);
		ASSERT_EQ(Window(), MainWindowType::Exit);
		RenderFrame();
		Pad(ImGuiCompatKey::GamepadDpadRight);
		Pad(ImGuiCompatKey::GamepadFaceDown);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(TestHost::GetHostRequests(), std::vector<std::string>{"RequestApplicationExit:1"});
		// Its third item, shown since the host has a desktop interface, asks for desktop mode.
		Pad(ImGuiCompatKey::GamepadDpadRight);
		Pad(ImGuiCompatKey::GamepadFaceDown);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(TestHost::GetHostRequests().back(), "EnterDesktopMode");
		// The gamepad's cancel button goes back.
		Pad(ImGuiCompatKey::GamepadFaceRight);
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	TEST_F(WindowsTest, StartWindowKeys)
	{
		TestFullscreenUI::SetMainWindow(MainWindowType::StartGame);
		RenderFrame();
		TapKey(ImGuiCompatKey::F1);
		// No game runs, so there is no state to load: a toast, and the window stays.
		EXPECT_FALSE(TestFullscreenUI::IsStateListOpen());
		EXPECT_EQ(TestImGuiFullscreen::ToastText().second, "No save states found.");
		EXPECT_EQ(Window(), MainWindowType::StartGame);
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	TEST_F(WindowsTest, FooterHintsFollowTheInputSourceAndTheSwaps)
	{
		RenderFrame();
		EXPECT_EQ(DrawnFooter(&FullscreenUI::DrawLandingWindow), Footer({{"\u2460", "About"}, {"\u246A", "Toggle Fullscreen"}, {"\u23F4\u23F6", "Navigate"},
									 {"\u243A", "Game List"}, {"\u242E", "Select"}, {"\u242F", "Exit"}}));

		// A gamepad press moves the navigation to the gamepad (and closes nothing).
		Pad(ImGuiCompatKey::GamepadDpadLeft);
		ASSERT_TRUE(ImGuiFullscreen::IsGamepadInputSource());
		const auto& icons = ImGuiFullscreen::GetControllerButtonIcons();
		struct SwapCase
		{
			bool north_west;
			bool confirm;
		};
		for (const SwapCase c : {SwapCase{false, false}, SwapCase{true, false}, SwapCase{false, true}, SwapCase{true, true}})
		{
			SCOPED_TRACE(::testing::Message() << c.north_west << c.confirm);
			ImGuiManager::SetSwapGamepadNorthWest(c.north_west);
			ImGuiCompat::SetNavSwapGamepadButtons(c.confirm);
			const char* north = icons[c.north_west ? 2 : 3];
			const char* west = icons[c.north_west ? 3 : 2];
			const char* confirm = icons[c.confirm ? 1 : 0];
			const char* cancel = icons[c.confirm ? 0 : 1];
			EXPECT_EQ(DrawnFooter(&FullscreenUI::DrawLandingWindow), Footer({{icons[7], "About"}, {icons[4], "Navigate"}, {north, "Game List"},
										 {west, "Toggle Fullscreen"}, {confirm, "Select"}, {cancel, "Exit"}}));
			EXPECT_EQ(DrawnFooter(&FullscreenUI::DrawStartGameWindow), Footer({{icons[4], "Navigate"}, {west, "Load Global State"}, {confirm, "Select"},
										 {cancel, "Back"}}));
			EXPECT_EQ(DrawnFooter(&FullscreenUI::DrawExitWindow), Footer({{icons[4], "Navigate"}, {confirm, "Select"}, {cancel, "Back"}}));
		}
		ImGuiManager::SetSwapGamepadNorthWest(false);
		ImGuiCompat::SetNavSwapGamepadButtons(false);
	}

	TEST_F(WindowsTest, HeadingShowsTheNameAndTheLocalTime)
	{
		ImVec2 pos;
		ImVec2 size;
		Frame([&]() { FullscreenUI::DrawLandingHeading(&pos, &size); });
		const float heading = ImGuiFullscreen::LayoutScale(26.0f) + 2 * ImGuiFullscreen::LayoutScale(10.0f) +
							  ImGuiFullscreen::LayoutScale(2.0f);
		EXPECT_EQ(pos.x, 0.0f);
		EXPECT_EQ(pos.y, heading);
		EXPECT_EQ(size.x, 1280.0f);
		EXPECT_EQ(size.y, 720.0f - heading - ImGuiFullscreen::LayoutScale(34.0f));

		// The clock is drawn in the heading's window (03:04:05 in the "C" locale's form, time zone UTC).
		ImGuiWindow* const window = ImGui::FindWindowByName("landing_heading");
		ASSERT_NE(window, nullptr);
		EXPECT_GT(window->DrawList->VtxBuffer.Size, 0);
	}

	// What one frame of the landing heading drew, read from its window's draw list.
	struct DrawnHeading
	{
		std::vector<ImDrawVert> vertices;
		// The images other than the program's icon at the left.
		std::vector<ImRect> images;
	};

	// The vertices the shadowed heading text `text` at `pos` adds to a draw list of its own.
	std::vector<ImDrawVert> HeadingText(const std::string& text, const ImVec2& pos)
	{
		const ImGuiFullscreen::FontPair& font = ImGuiFullscreen::TitleFont;
		ImDrawList dl(ImGui::GetDrawListSharedData());
		dl._ResetForNewFrame();
		dl.PushClipRectFullScreen();
		dl.PushTextureID(ImGuiCompat::GetFont(font.first, font.second)->ContainerAtlas->TexID);
		ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::Palette::AccentText);
		ImGuiFullscreen::RenderShadowedTextClipped(&dl, font, pos, ImGui::GetColorU32(ImGuiCol_Text), text.c_str(),
			nullptr, 0.0f, nullptr, IM_COL32(0, 0, 0, 64));
		ImGui::PopStyleColor();
		return std::vector<ImDrawVert>(dl.VtxBuffer.begin(), dl.VtxBuffer.end());
	}

	// Whether `run` was drawn, vertex for vertex.
	bool Contains(const std::vector<ImDrawVert>& drawn, const std::vector<ImDrawVert>& run)
	{
		const auto same = [](const ImDrawVert& a, const ImDrawVert& b) {
			return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y && a.col == b.col;
		};
		return !run.empty() && std::search(drawn.begin(), drawn.end(), run.begin(), run.end(), same) != drawn.end();
	}

	// The clock ends the heading's margin from the right edge, measured in the font it is drawn in;
	// a logged-in achievements user's name ends the margin left of it, the avatar the margin left of
	// the name. Without an active client, or without a user, neither shows.
	TEST_F(WindowsTest, HeadingClockAndAchievementsUser)
	{
		using ImGuiFullscreen::LayoutScale;
		const auto width = [](const std::string& text) {
			return ImGuiFullscreenText::Measure(ImGuiFullscreen::TitleFont, FLT_MAX, 0.0f, text.c_str()).x;
		};
		const std::string clock = "03:04:05";
		const ImVec2 clock_pos(1280.0f - LayoutScale(15.0f) - width(clock), LayoutScale(10.0f));
		std::vector<ImDrawVert> clock_run;
		std::vector<ImDrawVert> name_run;
		ImVec2 pos;
		ImVec2 size;
		const auto draw = [&]() {
			Frame([&]() {
				FullscreenUI::DrawLandingHeading(&pos, &size);
				clock_run = HeadingText(clock, clock_pos);
				name_run = HeadingText("Ilona", ImVec2(clock_pos.x - LayoutScale(15.0f) - width("Ilona"), LayoutScale(10.0f)));
			});
			const ImGuiWindow* const window = ImGui::FindWindowByName("landing_heading");
			DrawnHeading drawn;
			if (!window)
				return drawn;
			const ImDrawList* const dl = window->DrawList;
			drawn.vertices.assign(dl->VtxBuffer.begin(), dl->VtxBuffer.end());
			const ImTextureID text_atlas = ImGuiCompat::GetFont(ImGuiFullscreen::TitleFont.first,
				ImGuiFullscreen::TitleFont.second)->ContainerAtlas->TexID;
			for (const ImDrawCmd& cmd : dl->CmdBuffer)
			{
				if (cmd.UserCallback || cmd.TextureId == text_atlas || cmd.TextureId == ImGui::GetIO().Fonts->TexID)
					continue;
				for (unsigned int e = 0; e + 6 <= cmd.ElemCount; e += 6)
				{
					ImRect quad(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
					for (unsigned int k = 0; k < 6; k++)
						quad.Add(dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + e + k]].pos);
					if (quad.Min.x != LayoutScale(15.0f))
						drawn.images.push_back(quad);
				}
			}
			return drawn;
		};

		DrawnHeading drawn = draw();
		EXPECT_TRUE(Contains(drawn.vertices, clock_run));
		const size_t clock_only = drawn.vertices.size();
		EXPECT_FALSE(Contains(drawn.vertices, name_run));
		EXPECT_TRUE(drawn.images.empty());

		TestAchievements::StandIn stand_in;
		stand_in.active = true;
		TestAchievements::SetStandIn(stand_in);
		drawn = draw();
		EXPECT_EQ(drawn.vertices.size(), clock_only) << "no user: nothing beside the clock";
		EXPECT_TRUE(drawn.images.empty());

		// The avatar is the image folder's picture of the user.
		const std::string saved_cache = EmuFolders::Cache;
		EmuFolders::Cache = File("cache");
		Achievements::EnsureCacheDirectoriesExist();
		EmuFolders::Cache = saved_cache;
		stand_in.user = "Ilona";
		TestAchievements::SetStandIn(stand_in);
		drawn = draw();
		EXPECT_TRUE(Contains(drawn.vertices, clock_run));
		EXPECT_TRUE(Contains(drawn.vertices, name_run));
		ASSERT_EQ(drawn.images.size(), 1u);
		const ImRect& avatar = drawn.images[0];
		EXPECT_FLOAT_EQ(avatar.Max.x, clock_pos.x - LayoutScale(15.0f) - width("Ilona") - LayoutScale(15.0f));
		EXPECT_FLOAT_EQ(avatar.GetWidth(), LayoutScale(26.0f));
		EXPECT_FLOAT_EQ(avatar.GetHeight(), LayoutScale(26.0f));
		EXPECT_FLOAT_EQ(avatar.Min.y, LayoutScale(10.0f));

		TestAchievements::SetStandIn({});
		drawn = draw();
		EXPECT_FALSE(Contains(drawn.vertices, name_run));
		EXPECT_EQ(drawn.vertices.size(), clock_only);
	}

	// --- VM actions ----------------------------------------------------------------------------------------

	TEST_F(WindowsTest, FrameLimitToggleTable)
	{
		const std::pair<LimiterModeType, LimiterModeType> cases[] = {
			{LimiterModeType::Nominal, LimiterModeType::Unlimited},
			{LimiterModeType::Turbo, LimiterModeType::Unlimited},
			{LimiterModeType::Slomo, LimiterModeType::Unlimited},
			{LimiterModeType::Unlimited, LimiterModeType::Nominal},
		};
		VMManager::SetState(VMState::Running);
		for (const auto& [from, to] : cases)
		{
			VMManager::SetLimiterMode(from);
			FullscreenUI::DoToggleFrameLimit();
			EXPECT_EQ(VMManager::GetLimiterMode(), from) << "posted, not done here";
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			EXPECT_EQ(VMManager::GetLimiterMode(), to);
		}
		// Without a VM the toggle does nothing when it runs.
		VMManager::SetState(VMState::Shutdown);
		VMManager::SetLimiterMode(LimiterModeType::Nominal);
		FullscreenUI::DoToggleFrameLimit();
		TestHost::RunQueuedOnCPUThread();
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Nominal);
	}

	TEST_F(WindowsTest, HostRequestsAndShutdown)
	{
		FullscreenUI::DoShutdown(true);
		FullscreenUI::DoRequestExit();
		FullscreenUI::DoDesktopMode();
		FullscreenUI::DoToggleFullscreen();
		EXPECT_EQ(TestHost::GetShutdownRequests(), 0);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 4u);
		EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
		EXPECT_EQ(TestHost::GetHostRequests(), (std::vector<std::string>{"RequestApplicationExit:1", "EnterDesktopMode",
												   "IsFullscreen", "SetFullscreen:1"}));
	}

	// --- Disc dialogs --------------------------------------------------------------------------------------

	TEST_F(WindowsTest, StartDiscByTheNumberOfDrives)
	{
		// The disc layer's list of the host's drives, as a host with none, one or two drives gives it.
		const auto drives = [](std::vector<std::string> list) {
			OpticalDriveHost host;
			host.list_drives = [list]() { return list; };
			SetOpticalDriveHost(std::move(host));
		};
		drives({});
		FullscreenUI::DoStartDisc();
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"\uF51F", "Could not find any CD/DVD-ROM devices. Please ensure you have "
														   "a drive connected and sufficient permissions to access it."}));
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);

		drives({"/dev/sr0"});
		FullscreenUI::DoStartDisc();
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		TestHost::Reset();

		drives({"/dev/sr0", "/dev/sr1"});
		FullscreenUI::DoStartDisc();
		EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_TRUE(FullscreenUI::HasActiveWindow());
		RenderFrame();
		RenderFrame();
		// Dismissed: nothing starts.
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
	}

	class DiscFileTest : public WindowsTest
	{
	protected:
		void SetUp() override
		{
			WindowsTest::SetUp();
			m_games = File("games");
			std::filesystem::create_directories(m_games);
		}

		// Opens the only file of the selector's folder (after the parent folder's row).
		void ChooseTheFile()
		{
			RenderFrame();
			RenderFrame();
			TapKey(ImGuiCompatKey::DownArrow);
			TapKey(ImGuiCompatKey::Space);
		}

		std::string m_games;
	};

	TEST_F(DiscFileTest, StartFileBootsTheChosenFileAndCancelBootsNothing)
	{
		std::ofstream(Path::Combine(m_games, "dump.gs")) << "x";
		TestFullscreenUI::SetMainWindow(MainWindowType::StartGame);
		FullscreenUI::DoStartFile();
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		TestImGuiFullscreen::SetFileSelectorDirectory(m_games);
		ASSERT_EQ(TestImGuiFullscreen::FileSelectorItems().size(), 2u);
		ChooseTheFile();
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		TestHost::Reset();

		FullscreenUI::DoStartFile();
		RenderFrame();
		TapKey(ImGuiCompatKey::Escape);
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		EXPECT_EQ(Window(), MainWindowType::StartGame);
	}

	TEST_F(DiscFileTest, ChangeDiscAcceptsDiscImagesOnlyAndClosesThePauseMenu)
	{
		const std::pair<const char*, bool> cases[] = {
			{"next.iso", true},
			{"next.chd", true},
			{"next.gz", true},
			{"next.cue", false},
		};
		for (const auto& [name, accepted] : cases)
		{
			SCOPED_TRACE(name);
			std::filesystem::remove_all(m_games);
			std::filesystem::create_directories(m_games);
			std::ofstream(Path::Combine(m_games, name)) << "x";
			FullscreenUI::GameChanged(Path::Combine(m_games, "running.iso"), "SLUS-00001", "Game", 1, 2);
			VMManager::SetState(VMState::Running);
			FullscreenUI::OnVMStarted();
			FullscreenUI::OpenPauseMenu();
			ASSERT_EQ(Window(), MainWindowType::PauseMenu);
			TestHost::RunQueuedOnCPUThread();
			ImGuiFullscreen::ClearToast();

			FullscreenUI::RequestChangeDisc();
			ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
			EXPECT_EQ(TestImGuiFullscreen::FileSelectorDirectory(), m_games);
			ChooseTheFile();
			EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
			EXPECT_EQ(Window(), MainWindowType::None);
			if (accepted)
			{
				EXPECT_EQ(TestImGuiFullscreen::ToastText().first, "");
			}
			else
			{
				EXPECT_EQ(TestImGuiFullscreen::ToastText(),
					(std::pair<std::string, std::string>{"\uF071", "next.cue is not a valid disc image."}));
			}
			// The resume, and the disc change for an image.
			EXPECT_EQ(TestHost::GetQueuedCount(), accepted ? 2u : 1u);
			TestHost::Reset();
			VMManager::SetState(VMState::Shutdown);
		}
	}

	TEST_F(WindowsTest, ABusyMemoryCardAsksFirstWithNoAsTheDefault)
	{
		VMManager::SetState(VMState::Running);
		FullscreenUI::OnVMStarted();
		const auto open_menu = [this]() {
			FullscreenUI::OpenPauseMenu();
			ASSERT_EQ(Window(), MainWindowType::PauseMenu);
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		};

		// Not busy: the reset is posted at once and the menu closes (resuming the VM).
		open_menu();
		FullscreenUI::RequestReset();
		RenderFrame();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(TestHost::GetQueuedCount(), 2u);
		// Dropped: the reset would need a real VM; the resume is done by hand.
		TestHost::Reset();
		VMManager::SetState(VMState::Running);

		MemcardBusy::SetBusy();
		for (int request = 0; request < 3; request++)
		{
			SCOPED_TRACE(request);
			open_menu();
			if (request == 0)
				FullscreenUI::RequestShutdown(false);
			else if (request == 1)
				FullscreenUI::RequestReset();
			else
				FullscreenUI::RequestChangeDisc();
			const auto dialog = TestImGuiFullscreen::MessageDialogText();
			EXPECT_EQ(dialog.first, "\u2364 WARNING: Memory Card Busy");
			EXPECT_NE(dialog.second.find("You are strongly advised to select 'No'"), std::string::npos);
			RenderFrame();
			RenderFrame();
			EXPECT_TRUE(TestImGuiFullscreen::IsMessageDialogShown(dialog.first));
			ImGuiWindow* const window = ImGui::FindWindowByName(dialog.first.c_str());
			ASSERT_NE(window, nullptr);
			EXPECT_EQ(NavId(), window->GetID("\uF00D No")) << "No is the default button";
			EXPECT_NE(window->GetID("\uF00C Yes"), window->GetID("\uF00D No"));
			// A habitual confirm press answers No: the menu closes and nothing else happens.
			ImGuiFullscreen::ForceKeyNavEnabled();
			TapKey(ImGuiCompatKey::Space);
			RenderFrame();
			EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
			EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
			EXPECT_EQ(Window(), MainWindowType::None);
			EXPECT_EQ(TestHost::GetQueuedCount(), 1u) << "only the resume";
			TestHost::RunQueuedOnCPUThread();
			EXPECT_EQ(TestHost::GetShutdownRequests(), 0);
		}
	}
} // namespace FullscreenUIWindowsTest
