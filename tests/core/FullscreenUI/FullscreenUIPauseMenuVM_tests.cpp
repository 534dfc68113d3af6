// The pause menu over a VM replaying a dump of our own, headless: the "OpenPauseMenu" hotkey opens
// it on the GS thread and pauses the VM, each presented frame draws it, and mouse and key input
// posted from this thread use it, close it and shut the VM down through its exit list.

#include "tests/core/FullscreenUI/FullscreenUIVMTestSupport.h"

#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/VMHotkeys.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestDrawnText.h"

#include <gtest/gtest.h>

namespace FullscreenUIPauseMenuVMTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::PauseSubMenu;

	class PauseMenuVMTest : public FullscreenUIVMTestSupport::Fixture
	{
	protected:
		static PauseSubMenu SubMenu()
		{
			return OnGSThread<PauseSubMenu>([]() { return TestFullscreenUI::GetPauseSubMenu(); });
		}

		// A click on item `index` of a list of `count`, at its place in the device's display.
		static void ClickItem(size_t index, size_t count)
		{
			const ImVec2 at = OnGSThread<ImVec2>([index, count]() {
				using ImGuiFullscreen::LayoutScale;
				const float display_y = ImGui::GetIO().DisplaySize.y;
				const float item = LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f);
				const float top = display_y - LayoutScale(34.0f) -
								  (static_cast<float>(count) * item + 2.0f * LayoutScale(10.0f));
				return ImVec2(LayoutScale(250.0f), top + item * static_cast<float>(index) + item * 0.5f);
			});
			ImGuiCompat::AddMousePosEvent(at.x, at.y);
			PresentFrames(2);
			ImGuiCompat::AddMouseButtonEvent(0, true);
			PresentFrames(2);
			ImGuiCompat::AddMouseButtonEvent(0, false);
			PresentFrames(2);
			ImGuiCompat::AddMousePosEvent(1.0f, 1.0f);
			PresentFrames(1);
		}

		// The hotkey's release, and the pause it posts to this (the CPU) thread.
		void OpenWithHotkey()
		{
			VMHotkeys::Find("OpenPauseMenu")->handler(0);
			ASSERT_EQ(Window(), MainWindowType::PauseMenu);
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			ASSERT_EQ(VMManager::GetState(), VMState::Paused);
			PresentFrames(2);
		}
	};

	TEST_F(PauseMenuVMTest, OpensIsUsedAndClosesOverARunningDump)
	{
		const std::string dump = WriteDump("menu.gs");
		FullscreenUI::DoStartPath(dump);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		ASSERT_EQ(VMManager::GetState(), VMState::Running);
		FullscreenUI::GameChanged(dump, "SLES-00001", "Dump", 0x1234u, 0x1234u);
		SetDisplay();

		// Opened and drawn: the header names the game and the window is there.
		OpenWithHotkey();
		const auto drawn = OnGSThread<std::pair<bool, bool>>([]() {
			const ImVec2 title_pos(ImGuiFullscreen::LayoutScale(90.0f), ImGuiFullscreen::LayoutScale(10.0f));
			return std::make_pair(TestDrawnText::HasShadowedTextAt(
									  TestDrawnText::BackgroundDrawList(), ImGuiFullscreen::TitleFont, title_pos, "Dump"),
				ImGui::FindWindowByName("pause_menu") != nullptr);
		});
		EXPECT_TRUE(drawn.first);
		EXPECT_TRUE(drawn.second);

		// "Toggle Frame Limit": the menu closes, the VM resumes and runs unlimited.
		VMManager::SetLimiterMode(LimiterModeType::Nominal);
		ClickItem(1, 11);
		EXPECT_EQ(Window(), MainWindowType::None);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 2u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Unlimited);

		// The back input closes it again and resumes.
		OpenWithHotkey();
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Escape, true);
		PresentFrames(2);
		ImGuiCompat::AddKeyEvent(ImGuiCompatKey::Escape, false);
		PresentFrames(2);
		EXPECT_EQ(Window(), MainWindowType::None);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);

		// "Close Game" opens the exit list; "Exit Without Saving" shuts the VM down.
		OpenWithHotkey();
		ClickItem(10, 11);
		EXPECT_EQ(SubMenu(), PauseSubMenu::Exit);
		PresentFrames(1);
		ClickItem(3, 4);
		EXPECT_EQ(Window(), MainWindowType::None);
		TestHost::RunQueuedOnCPUThread();
		EXPECT_EQ(TestHost::GetShutdownRequests(), 1);
		VMManager::Shutdown(false);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
	}
} // namespace FullscreenUIPauseMenuVMTest
