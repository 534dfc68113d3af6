// The hotkey save-state selector over slot files the test writes: the selection and its wrap, the
// age texts, the box's rows, legend, countdown and animations frame by frame, and what closes it.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"

#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/SaveStateBase.h"
#include "core/VM/SaveStateArchive.h"
#include "core/VM/VMHotkeys.h"
#include "core/VMHooks.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/TestVMGameInfo.h"
#include "tests/support/WallClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utime.h>

namespace SaveStateSelectorTest
{
	using TestFullscreenUI::GetSelectorDrawState;

	// The serial and CRC are part of every slot's file name: slot 2 of this game is "SLES-50001
	// (CAFE0001).02.p2s", the name the box's rows are checked against.
	constexpr const char* SELECTOR_SERIAL = "SLES-50001";
	constexpr uint32_t SELECTOR_CRC = 0xCAFE0001u;

	std::time_t SelectorNow()
	{
		return FullscreenUITest::FixedTime();
	}

	// Makes the selector believe that a game is running, with its slot files in the test's own
	// directory and a wall clock that stands still. The tests then write slots of a chosen age,
	// call the selector or a hotkey, and draw frames of a chosen length.
	class SelectorTest : public FullscreenUITest::Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			// The folder is a global, so the old value is kept here before it is replaced and put
			// back in TearDown.
			m_saved_states = EmuFolders::Savestates;
			EmuFolders::Savestates = File("sstates");
			std::filesystem::create_directories(EmuFolders::Savestates);
			// Ages are the difference between this clock and a file's modification time. With the
			// clock fixed, a slot written at FixedTime() - 30 stays exactly 30 seconds old however
			// long the test runs.
			TestWallClock::Set(SelectorNow());
			VMHooks::Table vm;
			vm.get_state = []() { return VMState::Running; };
			VMHooks::Install(vm);
			// The selection outlives a test, so each one starts by going back to slot 1; the slot
			// numbers expected below count from there.
			SaveStateSelectorUI::Clear();
			// Messages an earlier test's VM posted are not this test's.
			TestOSD::ClearHere();
			VMManager::SetState(VMState::Running);
			FullscreenUI::OnVMStarted();
			TestVMGameInfo::SetDiscDetails(SELECTOR_SERIAL, {}, {}, {}, SELECTOR_CRC);
		}

		void TearDown() override
		{
			// The box is cleared before its textures are destroyed, and both happen while the
			// fixture's UI still exists, as Fixture::TearDown comes last.
			SaveStateSelectorUI::Clear();
			SaveStateSelectorUI::DestroyTextures();
			TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
			VMHooks::Clear();
			EmuFolders::Savestates = m_saved_states;
			Fixture::TearDown();
		}

		static std::string SlotPath(int32_t slot)
		{
			return VMManager::GetSaveStateFileName(SELECTOR_SERIAL, SELECTOR_CRC, slot, false);
		}

		// Writes a minimal but complete state: one 16-byte entry that covers all of the data, and
		// a 4x3 screenshot (12 pixels) so that the slot has a preview. A failed assertion here
		// ends only this helper, not the test that called it.
		static void WriteSlot(int32_t slot, int64_t mtime)
		{
			auto list = std::make_unique<SaveStateEntryList>();
			list->data.assign(16, 1);
			list->entries.push_back({SaveStateArchive::INTERNAL_FILENAME, 0, 16});
			auto shot = std::make_unique<SaveStateScreenshot>();
			shot->width = 4;
			shot->height = 3;
			shot->pixels.assign(12, 0xFF00FF00u);
			ASSERT_TRUE(SaveStateArchive::Write(std::move(list), std::move(shot), SlotPath(slot),
				SaveStateArchive::GetCompression(0, 0), SaveStateBase::VERSION, nullptr));
			// The time is stamped after the archive is written, since writing the file would set
			// it to the real time again.
			struct utimbuf times = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
			ASSERT_EQ(utime(SlotPath(slot).c_str(), &times), 0);
		}

		// One presented frame with the overlay pass (and the selector in it).
		void OverlayFrame(double dt = FRAME_TIME)
		{
			// Both time sources move by the same step: the manual clock before the frame starts,
			// and ImGui's DeltaTime after NewFrame, so that what is drawn below sees exactly dt.
			ManualClock::Advance(Timer::ConvertSecondsToValue(dt));
			ImGuiManager::NewFrame();
			ImGui::GetIO().DeltaTime = static_cast<float>(dt);
			FullscreenUI::Render();
			ImGuiManager::RenderOSD();
			ImGui::Render();
		}

		// The on-screen messages shown after the next frame.
		std::vector<std::string> ShownMessages()
		{
			OverlayFrame();
			return TestOSD::Active();
		}

		std::string m_saved_states;
	};

	TEST_F(SelectorTest, TheSelectionWrapsBothWaysAndTheMessageNamesTheSlotWithoutTheBox)
	{
		WriteSlot(10, FullscreenUITest::FixedTime() - 30);
		// Each message replaces the one before.
		SaveStateSelectorUI::SelectPreviousSlot(false);
		// Going back from slot 1 wraps to 10, and going on from 10 wraps to 1. Comparing the whole
		// list also proves that a single message is showing.
		EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"\uF002  Save slot 10 selected (Saved 30 seconds ago)."}));
		SaveStateSelectorUI::SelectNextSlot(false);
		EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"\uF002  Save slot 1 selected (no save yet)."}));
		SaveStateSelectorUI::SelectNextSlot(false);
		EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"\uF002  Save slot 2 selected (no save yet)."}));
		EXPECT_FALSE(SaveStateSelectorUI::IsOpen());

		// The VM's shut-down returns to slot 1: the slot before it is the last.
		SaveStateSelectorUI::Clear();
		// Slot 2 was selected before the Clear, so without the reset this step would end at slot 1
		// instead of slot 10.
		SaveStateSelectorUI::SelectPreviousSlot(false);
		EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"\uF002  Save slot 10 selected (Saved 30 seconds ago)."}));
	}

	TEST_F(SelectorTest, TheSlotHotkeysMoveTheSelection)
	{
		// With "UseSavestateSelector" the box opens at the slot selected; without it the message
		// names the slot and the box stays closed.
		const bool saved_use_selector = EmuConfig.UseSavestateSelector;
		EmuConfig.UseSavestateSelector = true;
		VMHotkeys::Find("PreviousSaveStateSlot")->handler(0);
		EXPECT_TRUE(SaveStateSelectorUI::IsOpen());
		// The index counts from 0, so 9 is slot 10, reached by wrapping back from slot 1.
		EXPECT_EQ(FullscreenUI::State().selector.selected_index.load(), 9);
		// Closing hides the box but keeps the selection: the next hotkey goes on from slot 10 and
		// wraps to slot 1.
		SaveStateSelectorUI::Close();
		EmuConfig.UseSavestateSelector = false;
		VMHotkeys::Find("NextSaveStateSlot")->handler(0);
		EXPECT_FALSE(SaveStateSelectorUI::IsOpen());
		EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"\uF002  Save slot 1 selected (no save yet)."}));
		EmuConfig.UseSavestateSelector = saved_use_selector;
	}

	TEST_F(SelectorTest, AgeTextsAtEachThreshold)
	{
		const int64_t now = FullscreenUITest::FixedTime(); // Fri 2026-01-02 03:04:05 UTC
		struct Case
		{
			int64_t age;
			const char* text;
		};
		// The cases sit on both sides of each change of wording: 5 seconds, 1 minute, 1 hour and 1
		// day. Units are cut off, not rounded (3599 seconds are 59 minutes), and stay plural even
		// for 1. The clock time is that of the save: 03:04:05 less 3599 seconds is 02:04:06, shown
		// as 02:04. The date appears from a full day on, and for times in the future.
		const Case cases[] = {
			{0, "Saved just now"},
			{4, "Saved just now"},
			{5, "Saved 5 seconds ago"},
			{59, "Saved 59 seconds ago"},
			{60, "Saved 1 minutes ago at 03:03"},
			{3599, "Saved 59 minutes ago at 02:04"},
			{3600, "Saved 1 hours, 0 minutes ago at 02:04"},
			{86399, "Saved 23 hours, 59 minutes ago at 03:04"},
			{86400, "Saved 1 days ago at 03:04 on Thu 2026/01/01"},
			{-60, "Saved in the future at 03:05 on Fri 2026/01/02"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(SaveStateSelectorUI::DescribeSaveAge(now - c.age), c.text) << c.age;
	}

	TEST_F(SelectorTest, NoSerialNoBox)
	{
		TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
		// The box is asked for here, so it is the empty serial that keeps it closed.
		SaveStateSelectorUI::SelectNextSlot(true);
		EXPECT_FALSE(SaveStateSelectorUI::IsOpen());
		EXPECT_EQ(ShownMessages().back(), "\u2364  Save state selector is unavailable without a valid game serial.");
	}

	TEST_F(SelectorTest, TheBoxShowsTheRowsAndTheLegend)
	{
		// The slot is written before the box opens because opening it fills the rows: they are
		// checked below before any frame is drawn. 120 seconds before 03:04:05 gives the 03:02 in
		// the summary.
		WriteSlot(2, FullscreenUITest::FixedTime() - 120);
		{
			// The inner scope gives the settings lock back before the selector is called.
			auto lock = Host::GetSettingsLock();
			Base().SetStringValue("Hotkeys", "SaveStateToSlot", "Keyboard/F2");
		}
		SaveStateSelectorUI::SelectNextSlot(true);
		ASSERT_TRUE(SaveStateSelectorUI::IsOpen());
		const TestFullscreenUI::SelectorDrawState state = GetSelectorDrawState();
		EXPECT_EQ(state.rows[0].name, "Save Slot 1");
		EXPECT_EQ(state.rows[0].summary, "No save present in this slot");
		EXPECT_EQ(state.rows[0].preview, nullptr);
		EXPECT_EQ(state.rows[1].summary, "Saved 2 minutes ago at 03:02");
		EXPECT_EQ(state.rows[1].filename, "SLES-50001 (CAFE0001).02.p2s");
		EXPECT_NE(state.rows[1].preview, nullptr);
		EXPECT_NE(state.placeholder, nullptr);
		EXPECT_EQ(state.legend[0], "Empty - Load");
		// Only the ending of the save entry is compared, as the text before it depends on how the
		// bound key is shown. It must not start with "Empty", which is what entries without a
		// binding show.
		EXPECT_EQ(state.legend[1].substr(state.legend[1].size() - 7), " - Save");
		EXPECT_NE(state.legend[1].rfind("Empty", 0), 0u) << state.legend[1];
		EXPECT_EQ(state.legend[4], "Empty - Close Menu");
		// The ImGui window exists only once a frame has drawn it; the state read above needed no
		// frame.
		OverlayFrame();
		EXPECT_NE(ImGui::FindWindowByName("##save_state_selector"), nullptr);
	}

	TEST_F(SelectorTest, SelectionsRestartTheFiveSecondsAndTheBoxClosesAtTheLimit)
	{
		SaveStateSelectorUI::SelectNextSlot(true);
		ASSERT_TRUE(SaveStateSelectorUI::IsOpen());
		for (int i = 0; i < 4; i++)
			OverlayFrame(1.0);
		EXPECT_FLOAT_EQ(GetSelectorDrawState().shown_time, 4.0f);
		SaveStateSelectorUI::SelectNextSlot(true);
		EXPECT_EQ(GetSelectorDrawState().shown_time, 0.0f);
		// Without the restart the first of these frames would reach 5 seconds and close the box.
		// With it, four frames leave it open at 4 seconds and the fifth closes it.
		for (int i = 0; i < 4; i++)
			OverlayFrame(1.0);
		EXPECT_TRUE(SaveStateSelectorUI::IsOpen());
		OverlayFrame(1.0);
		EXPECT_FALSE(SaveStateSelectorUI::IsOpen());
		EXPECT_EQ(GetSelectorDrawState().legend[0], "") << "closing empties the legend";
	}

	TEST_F(SelectorTest, TheHighlightSlidesAndTheListScrollsFrameByFrame)
	{
		SaveStateSelectorUI::SelectNextSlot(true); // slot 2
		OverlayFrame();
		// Half a second is enough for the highlight to settle, so that the next move starts from
		// rest on row 1.
		OverlayFrame(0.5);
		const float row1 = GetSelectorDrawState().highlight_target;
		EXPECT_EQ(GetSelectorDrawState().highlight_current, row1);

		// One row down: the highlight eases over the next frames (the list scrolls under it too).
		SaveStateSelectorUI::SelectNextSlot(true); // slot 3
		std::vector<float> highlight;
		for (int i = 0; i < 12; i++)
		{
			OverlayFrame(0.02);
			highlight.push_back(GetSelectorDrawState().highlight_current);
		}
		const float row2 = GetSelectorDrawState().highlight_target;
		EXPECT_NE(row2, row1);
		// After the first 0.02 seconds the highlight is still on its way; after 12 frames (0.24
		// seconds) it is exactly on the row, not just close to it.
		EXPECT_NE(highlight.front(), row2);
		EXPECT_EQ(highlight.back(), row2);

		// Far down: the list scrolls towards the row and stops there.
		for (int i = 0; i < 6; i++)
			SaveStateSelectorUI::SelectNextSlot(true); // slot 9
		OverlayFrame(0.02);
		const float target = GetSelectorDrawState().scroll_target;
		EXPECT_GT(target, 0.0f);
		float last = GetSelectorDrawState().scroll_current;
		EXPECT_LT(last, target);
		for (int i = 0; i < 20; i++)
		{
			OverlayFrame(0.02);
			// The position may never go back, so an overshoot that is corrected later fails here
			// as well.
			EXPECT_GE(GetSelectorDrawState().scroll_current, last);
			last = GetSelectorDrawState().scroll_current;
		}
		EXPECT_EQ(last, target);
	}

	TEST_F(SelectorTest, NeitherDrawnNorCountingUnderAFullScreenWindow)
	{
		SaveStateSelectorUI::SelectNextSlot(true);
		OverlayFrame(1.0);
		// A choice dialog takes the screen while it is open.
		ImGuiFullscreen::OpenChoiceDialog("Choice", false, {{"One", true}}, [](int32_t, const std::string&, bool) {});
		ASSERT_TRUE(FullscreenUI::HasActiveWindow());
		// Ten seconds are twice the limit: had they been counted, the box would have closed. The
		// time stays at the 1 second shown before the dialog opened.
		for (int i = 0; i < 10; i++)
			OverlayFrame(1.0);
		ImGuiFullscreen::CloseChoiceDialog();
		ASSERT_FALSE(FullscreenUI::HasActiveWindow());
		EXPECT_TRUE(SaveStateSelectorUI::IsOpen());
		EXPECT_FLOAT_EQ(GetSelectorDrawState().shown_time, 1.0f);
	}

	TEST_F(SelectorTest, LoadSaveAndThePauseMenuHotkeyCloseTheBox)
	{
		for (void (*action)() : {&SaveStateSelectorUI::LoadCurrentSlot, &SaveStateSelectorUI::LoadCurrentBackupSlot,
				 &SaveStateSelectorUI::SaveCurrentSlot, &FullscreenUI::OpenPauseMenu})
		{
			// Drops what the previous action queued for the CPU thread, so none of it runs in this
			// test.
			TestHost::Reset();
			SaveStateSelectorUI::SelectNextSlot(true);
			ASSERT_TRUE(SaveStateSelectorUI::IsOpen());
			action();
			EXPECT_FALSE(SaveStateSelectorUI::IsOpen());
			// Checked right after the call, before any frame: closing the box takes effect at
			// once, even for the pause menu, whose window is not up yet.
			EXPECT_EQ(TestFullscreenUI::GetMainWindow(), FullscreenUI::MainWindowType::None);
		}

		// The load runs on the CPU thread with the slot selected when it was asked for, and its
		// failure is reported with the backup title.
		TestHost::Reset();
		// The four rounds above moved the selection from slot 1 to slot 5. The load is asked for
		// there, and the selection then moves to 6 before the load runs; the title must still say
		// 5. No slot was written, so the load fails.
		SaveStateSelectorUI::LoadCurrentBackupSlot();
		SaveStateSelectorUI::SelectNextSlot(false);
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(TestImGuiFullscreen::MessageDialogText().first,
			"\uF071 Failed to Load State From Backup Slot 5");
		ImGuiFullscreen::CloseMessageDialog();
		// Runs whatever has been queued since the count was checked, so that it does not stay
		// behind when the test ends.
		TestHost::RunQueuedOnCPUThread();
	}
} // namespace SaveStateSelectorTest
