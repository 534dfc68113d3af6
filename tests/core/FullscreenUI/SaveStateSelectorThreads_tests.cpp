// The slot hotkeys pressed on another thread while the GS thread draws the selector's box over the
// frames of a VM booted from our own ROM: the selection, the box's opening, closing and clearing do
// not race with the drawing.

#include "tests/core/VM/SaveStateTestSupport.h"

#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/SaveStateSelectorUI.h"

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
		std::atomic<bool> stop{false};
		std::thread hotkeys([&stop]() {
			for (int i = 0; !stop.load(std::memory_order_relaxed) || i < 50; i++)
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
		});
		for (int frame = 0; frame < 30; frame++)
		{
			RunFrame();
			MTGS::PresentCurrentFrame();
		}
		stop = true;
		hotkeys.join();
		MTGS::WaitGS(false);
		const int32_t index = SaveStateSelectorUI::Internal::GetSelectedIndex();
		EXPECT_GE(index, 0);
		EXPECT_LT(index, 10);
	}
} // namespace SaveStateSelectorThreadsTest
