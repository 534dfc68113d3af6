// The slot hotkeys pressed on another thread while the GS thread draws the selector's box over the
// frames of a VM booted from our own ROM: the selection, the box's opening, closing and clearing do
// not race with the drawing.

#include "tests/core/VM/SaveStateTestSupport.h"

#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace SaveStateSelectorThreadsTest
{
	using namespace SaveStateTestSupport;

	class SelectorThreads : public SaveStateVMTest
	{
	protected:
		void SetUp() override
		{
			SaveStateVMTest::SetUp();
			if (HasFatalFailure())
				return;
			FullscreenUI::InstallHooks();
		}

		void TearDown() override
		{
			SaveStateVMTest::TearDown();
			ImGuiManager::Shutdown(true);
			FullscreenUI::SetHooks(nullptr);
			TestHost::Reset();
		}
	};

	TEST_F(SelectorThreads, HotkeysOnAnotherThreadWhileTheGSThreadDraws)
	{
		BootRom(IdleResetCode());
		ASSERT_FALSE(HasFatalFailure());
		RunFrame();
		// A fixed number of hotkey rounds, with frames presented on the GS thread for as long as they
		// go on (each present starts a new UI frame, the rounds' posts run between them), then frames
		// of the VM: every round's posts reach the GS thread, and the work stays bounded however slow
		// the machine is. (A frame of the VM costs far more than the rounds: run while they went on,
		// most of its frames came after them.)
		std::atomic<bool> done{false};
		std::thread hotkeys([&done]() {
			for (int i = 0; i < 300; i++)
			{
				SaveStateSelectorUI::SelectNextSlot(true);
				SaveStateSelectorUI::SelectPreviousSlot(true);
				SaveStateSelectorUI::SelectNextSlot(i % 3 == 0);
				if (i % 5 == 0)
					SaveStateSelectorUI::Close();
				if (i % 7 == 0)
					SaveStateSelectorUI::Clear();
				(void)SaveStateSelectorUI::IsOpen();
				std::this_thread::yield();
			}
			done = true;
		});
		do
		{
			MTGS::PresentCurrentFrame();
			MTGS::WaitGS(false);
		} while (!done.load());
		for (int frame = 0; frame < 2; frame++)
		{
			RunFrame();
			MTGS::PresentCurrentFrame();
		}
		hotkeys.join();
		MTGS::WaitGS(false);
		const int32_t index = TestFullscreenUI::GetSelectorSelectedIndex();
		EXPECT_GE(index, 0);
		EXPECT_LT(index, 10);
	}
} // namespace SaveStateSelectorThreadsTest
