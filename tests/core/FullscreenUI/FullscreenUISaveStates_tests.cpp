// The save-state list, the resume prompt and the About window over state files the test writes
// (archives with or without a screenshot), and the reports of failed loads and saves.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/FullscreenUI/FullscreenUISaveStates.h"
#include "core/FullscreenUI/GameList.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/SaveStateBase.h"
#include "core/VM/SaveStateArchive.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/TestImmutableFlag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace FullscreenUISaveStatesTest
{
	using FullscreenUI::MainWindowType;
	using FullscreenUITest::Fixture;

	// The serial and CRC together pick out one game's state files. SlotPath, RunGame and MakeEntry
	// all use this pair, so the files a test writes are the ones the UI looks for.
	constexpr const char* SERIAL = "SLUS-20312";
	constexpr uint32_t CRC = 0x1234ABCD;

	// Points the process-wide save-state folder at a directory of the test's own, so a test
	// controls exactly which slots exist. The UI is initialised once the folder is in place, and
	// the old folder is put back in TearDown.
	class SaveStatesTest : public Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			m_saved_states = EmuFolders::Savestates;
			EmuFolders::Savestates = File("sstates");
			std::filesystem::create_directories(EmuFolders::Savestates);
			ASSERT_TRUE(ImGuiManager::InitializeFullscreenUI());
		}

		void TearDown() override
		{
			// A test may end, or leave early at a failed ASSERT, with the list or a dialog still
			// open. Both are closed before the base fixture tears down what it set up.
			FullscreenUI::CloseStateList();
			ImGuiFullscreen::CloseMessageDialog();
			EmuFolders::Savestates = m_saved_states;
			Fixture::TearDown();
		}

		// A state archive at `path`, with a screenshot of `width` x `height` when width is not 0, and
		// the modification time `mtime`.
		static void WriteState(const std::string& path, uint32_t width = 8, uint32_t height = 6,
			int64_t mtime = FullscreenUITest::FixedTime())
		{
			// The smallest useful archive: 16 bytes of data and one entry whose 0 and 16 span
			// exactly that buffer. Changing one size means changing the other.
			auto list = std::make_unique<SaveStateEntryList>();
			list->data.assign(16, 1);
			list->entries.push_back({SaveStateArchive::INTERNAL_FILENAME, 0, 16});
			// Stays null when width is 0, and the archive is then written without a screenshot.
			std::unique_ptr<SaveStateScreenshot> shot;
			if (width)
			{
				shot = std::make_unique<SaveStateScreenshot>();
				shot->width = width;
				shot->height = height;
				shot->pixels.assign(size_t(width) * height, 0xFF102030u);
			}
			Error error;
			// A failed ASSERT here returns from this helper, not from the calling test. The test
			// is marked as failed but goes on running.
			ASSERT_TRUE(SaveStateArchive::Write(std::move(list), std::move(shot), path,
				SaveStateArchive::GetCompression(0, 0), SaveStateBase::VERSION, &error))
				<< error.GetDescription();
			// Set after the write, which would otherwise leave the current time on the file. The
			// cards show this time, so the default value gives them a text that can be compared.
			struct utimbuf times = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
			ASSERT_EQ(utime(path.c_str(), &times), 0);
		}

		static std::string SlotPath(int32_t slot, bool backup = false)
		{
			return VMManager::GetSaveStateFileName(SERIAL, CRC, slot, backup);
		}

		// The running game, as the VM manager reports it to the UI.
		void RunGame()
		{
			// OpenStateList takes no game, just the mode, so a test must run this first to give
			// the UI the serial and CRC it lists states for.
			VMManager::SetState(VMState::Running);
			FullscreenUI::OnVMStarted();
			FullscreenUI::GameChanged(File("game.iso"), SERIAL, "Game", CRC, CRC);
		}

		// A copy of what a card shows, in a form that can be compared. The texture is reduced to
		// whether there is one, since its address differs from run to run.
		struct Card
		{
			std::string title;
			std::string summary;
			int32_t slot;
			bool has_preview;
			// Lets a whole vector of cards be compared in one check, which covers their order and
			// number too.
			bool operator==(const Card&) const = default;
		};
		static std::vector<Card> Cards()
		{
			std::vector<Card> cards;
			for (const FullscreenUI::StateListEntry& e : FullscreenUI::State().state_list.entries)
				cards.push_back(Card{e.title, e.summary, e.slot, e.preview_texture != nullptr});
			return cards;
		}

		// Two frames for the window to take the focus, then the keys drive it.
		void Settle()
		{
			RenderFrame();
			RenderFrame();
			ImGuiFullscreen::ForceKeyNavEnabled();
		}

		std::string m_saved_states;
	};

	// --- The list's cards ---------------------------------------------------------------------------

	TEST_F(SaveStatesTest, LoadAndSaveModesShowTheCardsOfTheFilesThatExist)
	{
		RunGame();
		const std::string saved = "Saved Fri Jan  2 03:04:05 2026";
		struct Case
		{
			std::vector<std::pair<int32_t, bool>> files; // slot, backup
			bool loading;
			std::vector<Card> cards;
		};
		// ImGui hides the part of a label from ## on but still hashes the whole string into the
		// ID. The card of slot 7 and that of its backup share the suffix and still get different
		// IDs, because the visible text before it differs.
		const Card empty1{"Save Slot 1##game_slot_1", "No save present in this slot.", 1, false};
		const Case cases[] = {
			// Load mode: slot order, each backup after its slot, only what exists.
			{{{7, true}, {2, false}, {7, false}}, true,
				{{"Save Slot 2##game_slot_2", saved, 2, true}, {"Save Slot 7##game_slot_7", saved, 7, true},
					{"Backup Save Slot 7##game_slot_7", saved, 7, true}}},
			// A backup alone still shows.
			{{{10, true}}, true, {{"Backup Save Slot 10##game_slot_10", saved, 10, true}}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.cards.size());
			// The files of the case before must go, or their slots would appear among this case's
			// cards. The directory is made again for WriteState to write into.
			std::filesystem::remove_all(EmuFolders::Savestates);
			std::filesystem::create_directories(EmuFolders::Savestates);
			for (const auto& [slot, backup] : c.files)
				WriteState(SlotPath(slot, backup));
			ASSERT_TRUE(FullscreenUI::OpenStateList(c.loading));
			EXPECT_EQ(Cards(), c.cards);
			FullscreenUI::CloseStateList();
		}

		// Save mode: all ten slots, the empty ones too, and no backups.
		std::filesystem::remove_all(EmuFolders::Savestates);
		std::filesystem::create_directories(EmuFolders::Savestates);
		// The backup is written as well, to show that save mode leaves it out: with both files
		// there, slot 3 still has one card and the total stays at ten.
		WriteState(SlotPath(3));
		WriteState(SlotPath(3, true));
		ASSERT_TRUE(FullscreenUI::OpenStateList(false));
		const std::vector<Card> cards = Cards();
		ASSERT_EQ(cards.size(), 10u);
		// In save mode the index is the slot number minus one: cards[0] is slot 1, cards[2] is
		// slot 3 and cards[9] is slot 10.
		EXPECT_EQ(cards[0], empty1);
		EXPECT_EQ(cards[2], (Card{"Save Slot 3##game_slot_3", saved, 3, true}));
		EXPECT_EQ(cards[9].title, "Save Slot 10##game_slot_10");
		EXPECT_FALSE(TestFullscreenUI::IsStateListLoading());
	}

	TEST_F(SaveStatesTest, NothingToLoadShowsTheToastForTheGameAndForAPathNotInTheList)
	{
		RunGame();
		EXPECT_FALSE(FullscreenUI::OpenStateList(true));
		EXPECT_FALSE(TestFullscreenUI::IsStateListOpen());
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"\uF0C7", "No save states found."}));

		// Without this the first toast would still be there, and the last check would pass even if
		// the second call showed nothing.
		ImGuiFullscreen::ClearToast();
		// The state file exists for the serial and CRC, so the refusal below comes from the path,
		// which the game list does not hold.
		WriteState(SlotPath(1));
		EXPECT_FALSE(FullscreenUI::OpenStateListForGame(File("not-listed.iso")));
		EXPECT_FALSE(TestFullscreenUI::IsStateListOpen());
		EXPECT_EQ(TestImGuiFullscreen::ToastText().second, "No save states found.");
	}

	TEST_F(SaveStatesTest, ABrokenScreenshotLeavesThePlaceholderAndAFailedUploadIsLogged)
	{
		RunGame();
		WriteState(SlotPath(1), 0); // no screenshot
		std::ofstream(SlotPath(2)) << "not an archive";
		WriteState(SlotPath(3));
		// Three different ways to end up without a preview: slot 1 has no screenshot, slot 2 is no
		// archive at all, and slot 3 is sound but its texture upload fails. The switch is on just
		// around the open because the uploads happen inside it.
		ImGuiFullscreenTest::MemoryDevice::Get().fail_upload = true;
		ASSERT_TRUE(FullscreenUI::OpenStateList(true));
		ImGuiFullscreenTest::MemoryDevice::Get().fail_upload = false;
		const std::vector<Card> cards = Cards();
		// Load mode goes by which files exist, so even the file that cannot be read as an archive
		// keeps its card.
		ASSERT_EQ(cards.size(), 3u);
		for (const Card& card : cards)
			EXPECT_FALSE(card.has_preview) << card.title;
		// The frame draws the placeholder in their place.
		RenderFrame();
		EXPECT_TRUE(TestFullscreenUI::IsStateListOpen());
	}

	TEST_F(SaveStatesTest, PreviewTexturesGoBackAtTheNextFrameNeverInTheClosingOne)
	{
		RunGame();
		WriteState(SlotPath(1));
		WriteState(SlotPath(2));
		auto& device = ImGuiFullscreenTest::MemoryDevice::Get();
		ASSERT_TRUE(FullscreenUI::OpenStateList(true));
		RenderFrame();
		// The baseline for the counts below. With two previews in each fill, the refill returns
		// two at the next frame (+2) and the close returns the two newer ones a frame later (+4).
		const int recycled = device.recycled;

		// Refilled: the old previews wait for the next frame.
		FullscreenUI::FillStateList(SERIAL, CRC);
		// Nothing goes back at once, because draw commands already recorded may still refer to the
		// old textures. They are queued, and the next frame releases them.
		EXPECT_EQ(device.recycled, recycled);
		EXPECT_EQ(TestFullscreenUI::GetTexturesToReleaseCount(), 2u);
		RenderFrame();
		EXPECT_EQ(device.recycled, recycled + 2);

		// Closed: the same.
		FullscreenUI::CloseStateList();
		EXPECT_EQ(device.recycled, recycled + 2);
		RenderFrame();
		EXPECT_EQ(device.recycled, recycled + 4);
	}

	TEST_F(SaveStatesTest, UTF8TitlesAreCutAtCharacterBoundariesAndDatesFallBackToISO)
	{
		struct Case
		{
			std::string text;
			size_t max;
			std::string cut;
		};
		// The limit counts bytes, not characters. With 63 letters the two-byte character would end
		// at 65, so it is dropped whole and 63 remain. With 61 letters the three-byte one ends at
		// exactly 64 and stays, while the four-byte one would reach 65 and goes.
		const Case cases[] = {
			{"abc", 64, "abc"},
			{std::string(63, 'a') + "\u00E9", 64, std::string(63, 'a')},
			{std::string(62, 'a') + "\u20AC", 64, std::string(62, 'a')},
			{std::string(61, 'a') + "\u20AC", 64, std::string(61, 'a') + "\u20AC"},
			{std::string(61, 'a') + "\U0001F600", 64, std::string(61, 'a')},
		};
		for (const Case& c : cases)
			EXPECT_EQ(FullscreenUI::TruncateUTF8(c.text, c.max), c.cut) << c.text;

		EXPECT_EQ(FullscreenUI::FormatLocalDateTime(FullscreenUITest::FixedTime()), "Fri Jan  2 03:04:05 2026");
		// Too small for the locale's text: the ISO form.
		EXPECT_EQ(FullscreenUI::FormatLocalDateTime(FullscreenUITest::FixedTime(), 20), "2026-01-02 03:04:05");
	}

	// --- Activating cards and the options menu ---------------------------------------------------------

	TEST_F(SaveStatesTest, DeletingFromTheOptionsMenu)
	{
		RunGame();
		// Opens the menu by setting the index directly instead of pressing a key on the card. The
		// index counts cards in the list, not slots, so which slot it means depends on the files
		// present and on the mode.
		auto open_options = [&](bool loading, int32_t index) {
			ASSERT_TRUE(FullscreenUI::OpenStateList(loading));
			FullscreenUI::State().state_list.options_index = index;
			Settle();
		};
		// The menu's first item is the load or save and the second is the delete, so one step down
		// reaches it.
		auto press_delete = [&]() {
			TapKey(ImGuiCompatKey::DownArrow);
			TapKey(ImGuiCompatKey::Space);
		};

		// A file removed behind the list's back: the menu stays with the warning.
		WriteState(SlotPath(1));
		WriteState(SlotPath(2));
		open_options(true, 0);
		// Removed after the list was built, so the card is still there when the deletion looks for
		// the file.
		std::filesystem::remove(SlotPath(1));
		press_delete();
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"\uF071", "Save Slot 1 does not exist."}));
		EXPECT_EQ(FullscreenUI::State().state_list.options_index, 0);
		FullscreenUI::CloseStateList();

		// Load mode: the card goes; the menu closes and the list stays (each step on another card:
		// a popup shown again keeps its last focused item).
		WriteState(SlotPath(3));
		// Slot 1 is gone by now, so the cards are slots 2 and 3, and index 1 is slot 3.
		open_options(true, 1);
		press_delete();
		EXPECT_FALSE(FileSystem::FileExists(SlotPath(3)));
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"\uF1F8", "Save Slot 3 deleted."}));
		EXPECT_EQ(Cards().size(), 1u);
		EXPECT_EQ(FullscreenUI::State().state_list.options_index, -1);
		EXPECT_TRUE(TestFullscreenUI::IsStateListOpen());

		// The last card: the list closes.
		FullscreenUI::State().state_list.options_index = 0;
		Settle();
		press_delete();
		EXPECT_FALSE(FileSystem::FileExists(SlotPath(2)));
		EXPECT_FALSE(TestFullscreenUI::IsStateListOpen());

		// Save mode: the card becomes the empty slot's and the list stays.
		WriteState(SlotPath(5));
		open_options(false, 4);
		press_delete();
		EXPECT_FALSE(FileSystem::FileExists(SlotPath(5)));
		ASSERT_EQ(Cards().size(), 10u);
		EXPECT_EQ(Cards()[4], (Card{"Save Slot 5##game_slot_5", "No save present in this slot.", 5, false}));
		EXPECT_TRUE(TestFullscreenUI::IsStateListOpen());
		FullscreenUI::CloseStateList();

		// A deletion that fails: the test runs as root, so the file is made immutable rather than
		// left without permissions.
		WriteState(SlotPath(6));
		// Root passes permission checks, but even root cannot unlink an immutable file. Where the
		// flag is not supported the test is skipped from here on, after the steps above have been
		// checked.
		if (!TestSetImmutable(SlotPath(6), true))
			GTEST_SKIP() << "the file system cannot mark a file immutable";
		open_options(false, 5);
		press_delete();
		// Cleared before the checks, so that the file can be removed in the clean-up whatever they
		// find.
		TestSetImmutable(SlotPath(6), false);
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"\uF071", "Failed to delete Save Slot 6."}));
		// Unlike the case of a file that is already gone, which leaves the menu on its card, a
		// deletion that fails closes the menu.
		EXPECT_EQ(FullscreenUI::State().state_list.options_index, -1);
		EXPECT_TRUE(FileSystem::FileExists(SlotPath(6)));
	}

	TEST_F(SaveStatesTest, TheOptionsMenuRequestsTheLoadAndCloses)
	{
		RunGame();
		WriteState(SlotPath(3));
		ASSERT_TRUE(FullscreenUI::OpenStateList(true));
		FullscreenUI::State().state_list.options_index = 0;
		Settle();
		TapKey(ImGuiCompatKey::Space);
		EXPECT_FALSE(TestFullscreenUI::IsStateListOpen());
		EXPECT_EQ(Window(), MainWindowType::None) << "back to the game";
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u) << "the load waits for the CPU thread";
	}

	// --- Reports --------------------------------------------------------------------------------------

	TEST_F(SaveStatesTest, FailureReportsOpenADialogWithTheirTitles)
	{
		struct Case
		{
			bool load;
			std::optional<int32_t> slot;
			bool backup;
			const char* title;
		};
		// The title is put together from the kind of failure, the slot and the backup flag.
		// Without a slot the title stops after the word State. Saving has no backup variant, so
		// its report takes no such argument.
		const Case cases[] = {
			{true, 3, true, "\uF071 Failed to Load State From Backup Slot 3"},
			{true, 3, false, "\uF071 Failed to Load State From Slot 3"},
			{true, std::nullopt, false, "\uF071 Failed to Load State"},
			{false, 4, false, "\uF071 Failed to Save State To Slot 4"},
			{false, std::nullopt, false, "\uF071 Failed to Save State"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.title);
			ASSERT_TRUE(c.load ? FullscreenUI::ReportStateLoadError("the reason", c.slot, c.backup) :
								 FullscreenUI::ReportStateSaveError("the reason", c.slot));
			EXPECT_EQ(TestImGuiFullscreen::MessageDialogText(),
				(std::pair<std::string, std::string>{c.title, "the reason"}));
			ImGuiFullscreen::CloseMessageDialog();
		}
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u) << "no VM runs: nothing to pause";
	}

	TEST_F(SaveStatesTest, ARunningVMIsPausedUntilTheDialogClosesAndAPausedOneStaysPaused)
	{
		RunGame();
		ASSERT_TRUE(FullscreenUI::ReportStateSaveError("disk full", 2));
		// The report does not pause the VM itself. It queues one call for the CPU thread, and the
		// state changes when the test runs the queue.
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		// The dialog's button closes it and resumes.
		Settle();
		EXPECT_TRUE(TestImGuiFullscreen::IsMessageDialogShown("\uF071 Failed to Save State To Slot 2"));
		TapKey(ImGuiCompatKey::Space);
		RenderFrame();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
		// Closing the dialog queues the resume in the same way, so the VM stays paused until this
		// runs.
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);

		// The VM is paused before the report this time, so neither the report nor closing the
		// dialog may queue anything. A resume here would undo the user's own pause.
		VMManager::SetState(VMState::Paused);
		ASSERT_TRUE(FullscreenUI::ReportStateLoadError("broken", 2, false));
		Settle();
		EXPECT_TRUE(TestImGuiFullscreen::IsMessageDialogShown("\uF071 Failed to Load State From Slot 2"));
		TapKey(ImGuiCompatKey::Space);
		RenderFrame();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
	}

	TEST_F(SaveStatesTest, WithoutThePromptAFailureIsAnOnScreenErrorOnly)
	{
		{
			auto lock = Host::GetSettingsLock();
			Base().SetBoolValue("UI", "PromptOnStateLoadSaveFailure", false);
		}
		RunGame();
		// Both reports return true without a dialog too: the on-screen message counts as having
		// reported the failure. The running VM is not paused, as there is nothing to wait for.
		ASSERT_TRUE(FullscreenUI::ReportStateLoadError("broken", 1, true));
		ASSERT_TRUE(FullscreenUI::ReportStateSaveError("full", 2));
		RenderFrame();
		EXPECT_EQ(TestImGuiFullscreen::DrawnDialogs(), std::vector<std::string>{});
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
		EXPECT_TRUE(TestOSD::IsShown("Failed to load state from backup slot 1: broken"));
		EXPECT_TRUE(TestOSD::IsShown("Failed to save state to slot 2: full"));
	}

	// --- Resume prompt and About ----------------------------------------------------------------------

	class ResumePromptTest : public SaveStatesTest
	{
	protected:
		// A game-list entry with its resume state.
		GameList::Entry MakeEntry()
		{
			// The entry is handed over by pointer and never added to the game list. Its serial and
			// CRC are what lead to the resume state's file.
			GameList::Entry entry;
			entry.path = File("game.iso");
			entry.serial = SERIAL;
			entry.crc = CRC;
			return entry;
		}

		// Picks an item by its distance from the first one: 0 downs presses Load State, 2 presses
		// Delete State.
		void Choose(int downs)
		{
			Settle();
			for (int i = 0; i < downs; i++)
				TapKey(ImGuiCompatKey::DownArrow);
			TapKey(ImGuiCompatKey::Space);
		}
	};

	TEST_F(ResumePromptTest, EachItemAndTheStatesItStarts)
	{
		const GameList::Entry entry = MakeEntry();
		EXPECT_FALSE(FullscreenUI::OpenResumeStateForGame(&entry)) << "no resume state yet";

		// Slot -1 names the resume state, which is a file apart from the numbered slots.
		const std::string resume = VMManager::GetSaveStateFileName(SERIAL, CRC, -1, false);
		WriteState(resume);
		struct Case
		{
			int downs;
			size_t queued;
			bool file_kept;
		};
		// Load State, Default Boot, Delete State, Cancel.
		const Case cases[] = {{0, 1, true}, {1, 1, true}, {2, 1, false}, {3, 0, true}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.downs);
			// Empties the queue left by the case before, so that each count belongs to one choice.
			TestHost::Reset();
			// The Delete State case removes the file, and the Cancel case after it needs one for
			// the prompt to open.
			if (!FileSystem::FileExists(resume))
				WriteState(resume);
			ASSERT_TRUE(FullscreenUI::OpenResumeStateForGame(&entry));
			EXPECT_EQ(FullscreenUI::State().state_list.entries.front().summary, "Saved Fri Jan  2 03:04:05 2026");
			Choose(c.downs);
			EXPECT_FALSE(TestFullscreenUI::IsStateListOpen());
			EXPECT_EQ(TestHost::GetQueuedCount(), c.queued);
			EXPECT_EQ(FileSystem::FileExists(resume), c.file_kept);
		}
	}

	TEST_F(ResumePromptTest, AFailedDeleteKeepsThePromptWithTheToast)
	{
		const GameList::Entry entry = MakeEntry();
		const std::string resume = VMManager::GetSaveStateFileName(SERIAL, CRC, -1, false);
		WriteState(resume, 0);
		ASSERT_TRUE(FullscreenUI::OpenResumeStateForGame(&entry));
		EXPECT_EQ(FullscreenUI::State().state_list.entries.front().preview_texture, nullptr) << "the placeholder shows";
		// With the file gone behind the prompt's back, Delete State, two steps down, has nothing
		// to delete and must fail. The prompt stays and no boot is queued.
		std::filesystem::remove(resume);
		Choose(2);
		EXPECT_TRUE(TestFullscreenUI::IsStateListOpen());
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"\uF071", "Failed to delete save state."}));
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
	}

	TEST_F(ResumePromptTest, TheDateIsInLocalTime)
	{
		// POSIX zone strings count westwards, so JST-9 means nine hours ahead of UTC, and 03:04:05
		// becomes 12:04:05. The call to tzset makes the C library take up the new value.
		setenv("TZ", "JST-9", 1);
		tzset();
		const GameList::Entry entry = MakeEntry();
		WriteState(VMManager::GetSaveStateFileName(SERIAL, CRC, -1, false));
		ASSERT_TRUE(FullscreenUI::OpenResumeStateForGame(&entry));
		EXPECT_EQ(FullscreenUI::State().state_list.entries.front().summary, "Saved Fri Jan  2 12:04:05 2026");
		// The zone belongs to the whole process, and the other tests expect the date at 03:04:05,
		// so it goes back to UTC.
		setenv("TZ", "UTC", 1);
		tzset();
	}

	TEST_F(SaveStatesTest, EachAboutLinkCallsTheHostOnceAndLeavesTheWindowOpen)
	{
		// Listed in the order the window focuses them, since the link at index i is reached with i
		// steps down. A link added or moved in the window must be added or moved here too.
		const struct
		{
			const char* label;
			const char* url;
		} links[] = {
			{"Website", "https://gsrunner.invalid/"},
			{"Support Forums", "https://gsrunner.invalid/forums"},
			{"Source Repository", "https://gsrunner.invalid/source"},
			{"License", "https://gsrunner.invalid/license"},
		};
		for (size_t i = 0; i < std::size(links); i++)
		{
			SCOPED_TRACE(links[i].label);
			TestHost::Reset();
			FullscreenUI::OpenAboutWindow();
			Settle();
			for (size_t d = 0; d < i; d++)
				TapKey(ImGuiCompatKey::DownArrow);
			TapKey(ImGuiCompatKey::Space);
			EXPECT_TRUE(TestFullscreenUI::IsAboutWindowOpen());
			// One press queues one call, and that call makes both host requests below: it asks
			// about fullscreen first and then opens the address.
			ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
			EXPECT_EQ(TestHost::GetHostRequests(),
				(std::vector<std::string>{"IsFullscreen", std::string("OpenURL:") + links[i].url}));
			// Closed in each round so that the next one opens the window afresh and counts its
			// steps from the first link.
			TapKey(ImGuiCompatKey::Escape);
			EXPECT_FALSE(TestFullscreenUI::IsAboutWindowOpen());
		}
	}
} // namespace FullscreenUISaveStatesTest
