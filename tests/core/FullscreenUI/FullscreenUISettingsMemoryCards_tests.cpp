// The memory-card settings page through the settings window: the slot rows in both scopes, the card
// list and what choosing writes, eject and swap, and card creation through its dialogs over a
// temporary card folder.

#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include "common/INISettingsInterface.h"
#include "core/Config.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace FullscreenUISettingsMemoryCardsTest
{
	namespace fs = std::filesystem;
	using SettingsWidgetRecorderTest::RecordedRow;
	using SettingsWidgetRecorderTest::Recorder;

	// The row texts serve as keys: Press() and Row() of the recorder are given the whole label,
	// icon included, so these strings have to match what the page draws character for character.
	const std::string CREATE = "\uE494 Create Memory Card";
	const std::string SWAP = "\uF021 Swap Memory Cards";

	// `slot` counts from 0 here, while the headings and setting keys count from 1: EnableRow(0)
	// goes with "Slot1_Enable". ImGui does not display what follows "##" but keeps it in the ID,
	// which tells the otherwise equal rows of the two slots apart.
	std::string EnableRow(int slot)
	{
		return "\u2364 Memory Card Enabled##card_enabled_" + std::to_string(slot);
	}
	std::string NameRow(int slot)
	{
		return "\uF15B Card Name##card_name_" + std::to_string(slot);
	}
	std::string EjectRow(int slot)
	{
		return "\uF052 Eject Card##eject_card_" + std::to_string(slot);
	}

	// Holds the whole file in memory, so it is used for the small entries; FirstByteNot() handles
	// the large cards. The vector is cut to the bytes really read, so a short read shows up as a
	// difference in the caller's comparison. A missing file makes file_size() throw.
	std::vector<char> ReadBytes(const fs::path& path)
	{
		std::vector<char> bytes(static_cast<size_t>(fs::file_size(path)));
		std::ifstream in(path, std::ios::binary);
		in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
		bytes.resize(static_cast<size_t>(in.gcount()));
		return bytes;
	}

	// The offset of the first byte of the file that is not `fill` (none: every byte is), read and
	// compared a block at a time: the cards made here hold up to 64 MB, too many for a loop over single
	// bytes in the sanitized tree, and too many to hold whole for each card.
	std::optional<uintmax_t> FirstByteNot(const fs::path& path, char fill)
	{
		// memcmp() against a block filled once does the bulk of the work; single bytes are looked
		// at only in a block already known to differ.
		static constexpr size_t BLOCK = 65536;
		const std::vector<char> expected(BLOCK, fill);
		std::vector<char> block(BLOCK);
		std::ifstream in(path, std::ios::binary);
		uintmax_t at = 0;
		// The last read usually comes up short and ends the loop, but its bytes still count
		// through gcount(). A card of 131072 bytes takes two full reads and a third of 0 bytes,
		// which compares as equal. An empty file, or one that does not open, also gives nullopt,
		// so the size is to be checked separately.
		while (in)
		{
			in.read(block.data(), static_cast<std::streamsize>(BLOCK));
			const size_t got = static_cast<size_t>(in.gcount());
			if (std::memcmp(block.data(), expected.data(), got) != 0)
			{
				// `at` is still the offset of this block's start. If byte 70000 is the first to
				// differ, it is found in the second block with `at` 65536 and `i` 4464.
				for (size_t i = 0; i < got; i++)
				{
					if (block[i] != fill)
						return at + i;
				}
			}
			at += got;
		}
		return std::nullopt;
	}

	// Replaces an existing file. A size of 0 leaves an empty file, which is how the marker inside
	// a folder card is made. The parent folder must exist already.
	void WriteBytes(const fs::path& path, size_t size, char fill)
	{
		std::ofstream out(path, std::ios::binary);
		const std::vector<char> bytes(size, fill);
		out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	}

	// Points the global card folder at a folder of the test's own, so that listing and creating
	// cards touch nothing else. The helpers fix the "MemoryCards" section and take the scope as
	// `game`: true for the game's settings, false for the global ones.
	class MemoryCardPageTest : public SettingsPageTest::PageFixture
	{
	protected:
		void SetUp() override
		{
			SettingsPageTest::PageFixture::SetUp();
			// Saved after the base's SetUp() and put back before its TearDown(), so the base finds
			// the same value it left.
			m_saved_cards = EmuFolders::MemoryCards;
			m_cards = File("cards");
			fs::create_directories(m_cards);
			EmuFolders::MemoryCards = m_cards.string();
		}

		void TearDown() override
		{
			EmuFolders::MemoryCards = m_saved_cards;
			SettingsPageTest::PageFixture::TearDown();
		}

		void Open(bool game) { OpenPageInScope(FullscreenUI::SettingsPage::MemoryCard, game); }

		// This name hides the base's Store(), which writes a value; that is why SetStored() has to
		// call PageFixture::Store() by its qualified name. The same goes for Stored() and
		// StoredBool() below.
		static SettingsInterface* Store(bool game) { return ScopeStore(game); }

		// A missing key gives nullopt and an ejected card gives "". The tests rely on the
		// difference.
		std::optional<std::string> Stored(bool game, const char* key) { return PageFixture::Stored(Store(game), "MemoryCards", key); }

		std::optional<bool> StoredBool(bool game, const char* key) { return PageFixture::StoredBool(Store(game), "MemoryCards", key); }

		void SetStored(bool game, const char* key, const char* value) { PageFixture::Store(Store(game), "MemoryCards", key, value); }

		// Needs an open choice dialog. A checked option gets " *" appended, so one comparison
		// covers the texts, their order and the selection.
		std::vector<std::string> ChoiceTexts() const
		{
			std::vector<std::string> texts;
			for (const auto& [text, checked] : m_rec.choice->options)
				texts.push_back(text + (checked ? " *" : ""));
			return texts;
		}

		// A PS1-sized file card, a folder card and an entry that is no card.
		void MakeCards()
		{
			WriteBytes(m_cards / "A.ps2", 131072, '\xFF');
			fs::create_directories(m_cards / "B.ps2");
			// The empty marker file is what CardCreation also expects inside a newly made folder
			// card.
			WriteBytes(m_cards / "B.ps2" / "_korvu_superblock", 0, 0);
			WriteBytes(m_cards / "C.ps2", 100, 'x');
		}

		fs::path m_cards;
		std::string m_saved_cards;
	};

	TEST_F(MemoryCardPageTest, SlotRowsInBothScopes)
	{
		for (const bool game : {false, true})
		{
			SCOPED_TRACE(game ? "game" : "global");
			Open(game);
			Draw();
			EXPECT_EQ(m_rec.headings, (std::vector<std::string>{"Settings and Operations", "Slot 1", "Slot 2"}));
			for (int slot = 0; slot < 2; slot++)
			{
				// These have to be ASSERTs: the lines after them dereference the rows.
				ASSERT_NE(m_rec.Row(NameRow(slot)), nullptr);
				ASSERT_NE(m_rec.Row(EjectRow(slot)), nullptr);
				ASSERT_NE(m_rec.Row(EnableRow(slot)), nullptr);
				EXPECT_EQ(m_rec.Row(NameRow(slot))->value,
					game ? "Use Global Setting" : (slot == 0 ? "Mcd001.ps2" : "Mcd002.ps2"));
				EXPECT_TRUE(m_rec.Row(NameRow(slot))->enabled);
				EXPECT_EQ(m_rec.Row(EnableRow(slot))->marks, game ? "global" : "on");
			}

			// Switched off: its rows are disabled in the very frame.
			if (game)
			{
				// A game's switch goes from the global value to on first.
				m_rec.Press(EnableRow(0));
				// A press is carried out by the next Draw(), so two presses of the same row need a
				// frame in between.
				Draw();
				EXPECT_EQ(StoredBool(game, "Slot1_Enable"), true);
			}
			m_rec.Press(EnableRow(0));
			Draw();
			EXPECT_EQ(StoredBool(game, "Slot1_Enable"), false);
			EXPECT_FALSE(m_rec.Row(NameRow(0))->enabled);
			EXPECT_FALSE(m_rec.Row(EjectRow(0))->enabled);
			EXPECT_TRUE(m_rec.Row(NameRow(1))->enabled);
			{
				// The global pass leaves "Slot1_Enable" false. Without the deletion the game pass
				// would inherit a switched-off slot 1, while it expects that slot's rows to start
				// enabled.
				auto lock = Host::GetSettingsLock();
				Base().DeleteValue("MemoryCards", "Slot1_Enable");
			}
		}
	}

	TEST_F(MemoryCardPageTest, CardListLeavesOutCardsInUseInGlobalSettings)
	{
		MakeCards();
		// The names in use are set in EmuConfig alone; no store names B.ps2, yet the global list
		// below must leave it out.
		EmuConfig.Mcd[0].Filename = "Mcd001.ps2";
		EmuConfig.Mcd[1].Filename = "B.ps2";

		Open(false);
		Draw();
		m_rec.Press(NameRow(0));
		Draw();
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(m_rec.choice->title, "Slot 1");
		// The current card comes first although the folder has no such file. B.ps2 is missing
		// because slot 2 uses it, and C.ps2 because it is no card.
		EXPECT_EQ(ChoiceTexts(), (std::vector<std::string>{"Mcd001.ps2 (Current) *", "A.ps2 (PS1)"}));
		// Option 1 is "A.ps2 (PS1)"; the stored value is the bare file name without the label.
		m_rec.AnswerChoice(1);
		EXPECT_EQ(Stored(false, "Slot1_Filename"), "A.ps2");
		EXPECT_TRUE(TestFullscreenUI::IsSettingsChanged());
		EXPECT_FALSE(m_rec.choice.has_value());

		// A game lists every card, the current one twice; "Use Global Setting" deletes the key.
		Open(true);
		SetStored(true, "Slot2_Filename", "B.ps2");
		Draw();
		m_rec.Press(NameRow(1));
		Draw();
		ASSERT_TRUE(m_rec.choice.has_value());
		EXPECT_EQ(ChoiceTexts(), (std::vector<std::string>{"Use Global Setting", "B.ps2 (Current) *", "A.ps2 (PS1)",
									 "B.ps2 (Folder)"}));
		m_rec.AnswerChoice(2);
		EXPECT_EQ(Stored(true, "Slot2_Filename"), "A.ps2");
		m_rec.Press(NameRow(1));
		Draw();
		m_rec.AnswerChoice(0);
		EXPECT_EQ(Stored(true, "Slot2_Filename"), std::nullopt);
		// The choices made for the game must not have reached the global store.
		EXPECT_EQ(Stored(false, "Slot2_Filename"), std::nullopt);

		// Without a value in the game, its list starts at "Use Global Setting", selected.
		m_rec.Press(NameRow(1));
		Draw();
		EXPECT_EQ(ChoiceTexts().front(), "Use Global Setting *");
		// Dismissing the dialog must leave the key absent, although an option was selected.
		m_rec.AnswerChoice(-1);
		EXPECT_EQ(Stored(true, "Slot2_Filename"), std::nullopt);
	}

	TEST_F(MemoryCardPageTest, EjectAndSwap)
	{
		Open(false);
		Draw();
		m_rec.Press(SWAP);
		Draw();
		// Neither name was stored before, so the swap writes the default names crosswise.
		EXPECT_EQ(Stored(false, "Slot1_Filename"), "Mcd002.ps2");
		EXPECT_EQ(Stored(false, "Slot2_Filename"), "Mcd001.ps2");
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts.back(), (std::pair<std::string, std::string>{"\uF021", "Swapped Slot 1 and Slot 2 memory cards."}));

		m_rec.Press(EjectRow(1));
		Draw();
		// Ejecting stores an empty name. Deleting the key instead would bring the default
		// Mcd002.ps2 back.
		EXPECT_EQ(Stored(false, "Slot2_Filename"), "");
		Draw();
		EXPECT_EQ(m_rec.Row(NameRow(1))->value, "");
		m_rec.Press(NameRow(1));
		Draw();
		ASSERT_TRUE(m_rec.choice.has_value());
		for (const auto& [text, checked] : m_rec.choice->options)
			EXPECT_EQ(text.find("(Current)"), std::string::npos) << text;
		m_rec.AnswerChoice(-1);

		m_rec.Press(SWAP);
		Draw();
		// The toast of the first swap is still in the list, hence back(). A refused swap leaves
		// both names alone, including the filled slot.
		EXPECT_EQ(m_rec.toasts.back(), (std::pair<std::string, std::string>{"\uF071", "Both slots must have a card selected to swap."}));
		EXPECT_EQ(Stored(false, "Slot1_Filename"), "Mcd002.ps2");
		EXPECT_EQ(Stored(false, "Slot2_Filename"), "");

		// A game swaps the names in effect into its own file.
		SetStored(false, "Slot1_Filename", "X.ps2");
		SetStored(false, "Slot2_Filename", "Y.ps2");
		Open(true);
		Draw();
		m_rec.Press(SWAP);
		Draw();
		EXPECT_EQ(Stored(true, "Slot1_Filename"), "Y.ps2");
		EXPECT_EQ(Stored(true, "Slot2_Filename"), "X.ps2");
		// Had the swap been written to the global scope, this would be Y.ps2.
		EXPECT_EQ(Stored(false, "Slot1_Filename"), "X.ps2");
	}

	TEST_F(MemoryCardPageTest, CardCreation)
	{
		// Entries already in the folder: a card, a plain file and a folder, neither of them a card.
		WriteBytes(m_cards / "A.ps2", 131072, '\xFF');
		WriteBytes(m_cards / "plain.ps2", 10, 'p');
		fs::create_directories(m_cards / "empty.ps2");

		struct Case
		{
			const char* name;
			// Otherwise the index into the six options of the type dialog, 0 to 5.
			int type; // -1: the chain ends before the type dialog
			int compression; // -1: not asked
			const char* toast_icon;
			const char* toast;
			const char* file; // what is made (null: nothing)
			uintmax_t size; // 0: a folder card
		};
		// Dots are dropped from the name, so "my.card" becomes "mycard" and "..." becomes empty,
		// which ends the chain at once. An invalid character or a taken name is reported only
		// after the last dialog. "A" is tried as a folder card and as a file card, since both must
		// respect the existing entry.
		const Case cases[] = {
			{"my.card", 0, 0, "\uF058", "Memory Card 'mycard' created.", "mycard.ps2", 8650752},
			{"Sixteen", 1, 1, "\uF058", "Memory Card 'Sixteen' created.", "Sixteen.ps2", 17301504},
			{"Thirty", 2, 1, "\uF058", "Memory Card 'Thirty' created.", "Thirty.ps2", 34603008},
			{"Sixty", 3, 1, "\uF058", "Memory Card 'Sixty' created.", "Sixty.ps2", 69206016},
			{"Old", 4, 0, "\uF058", "Memory Card 'Old' created.", "Old.mcr", 131072},
			{"Fold", 5, -1, "\uF058", "Memory Card 'Fold' created.", "Fold.ps2", 0},
			{"...", -1, -1, "\uF071", "Memory card name cannot be empty.", nullptr, 0},
			{"a/b", 0, 1, "\uF071",
				"Failed to create the Memory Card, because the name 'a/b' contains one or more invalid characters.", nullptr, 0},
			{"A", 5, -1, "\uF071", "Failed to create the Memory Card, because another card with the name 'A' already exists.",
				nullptr, 0},
			{"A", 0, 1, "\uF071", "Failed to create the Memory Card, because another card with the name 'A' already exists.",
				nullptr, 0},
			{"plain", 0, 1, "\uF071",
				"Failed to create the Memory Card, because another card with the name 'plain' already exists.", nullptr, 0},
			{"empty", 5, -1, "\uF071",
				"Failed to create the Memory Card, because another card with the name 'empty' already exists.", nullptr, 0},
		};

		Open(false);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Directory iteration has no fixed order, so both snapshots are sorted before they are
			// compared. The recursion also catches files made inside an existing folder.
			const std::vector<fs::path> before = [&]() {
				std::vector<fs::path> entries;
				for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_cards))
					entries.push_back(e.path());
				std::sort(entries.begin(), entries.end());
				return entries;
			}();
			m_rec.toasts.clear();

			Draw();
			m_rec.Press(CREATE);
			Draw();
			ASSERT_TRUE(m_rec.input.has_value());
			EXPECT_EQ(m_rec.input->title, "+ Create Memory Card");
			EXPECT_EQ(m_rec.input->message, "Enter the name for the new memory card.");
			EXPECT_EQ(m_rec.input->ok_text, "\uF00C Create");
			// Each answer opens the next dialog directly, with no frame in between.
			m_rec.AnswerInput(c.name);
			if (c.type >= 0)
			{
				ASSERT_TRUE(m_rec.choice.has_value());
				EXPECT_EQ(m_rec.choice->title, "\uF0C7 Memory Card Type");
				ASSERT_EQ(m_rec.choice->options.size(), 6u);
				EXPECT_TRUE(m_rec.choice->options[0].second);
				m_rec.AnswerChoice(c.type);
			}
			if (c.compression >= 0)
			{
				ASSERT_TRUE(m_rec.choice.has_value());
				EXPECT_EQ(m_rec.choice->title, "\uF187 Use NTFS Compression?");
				m_rec.AnswerChoice(c.compression);
			}
			// For a folder card this shows that the compression question was skipped, and for
			// "..." that no type dialog came up.
			EXPECT_FALSE(m_rec.choice.has_value());

			ASSERT_EQ(m_rec.toasts.size(), 1u);
			EXPECT_EQ(m_rec.toasts[0].first, c.toast_icon);
			EXPECT_EQ(m_rec.toasts[0].second, c.toast);

			std::vector<fs::path> after;
			for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_cards))
				after.push_back(e.path());
			std::sort(after.begin(), after.end());
			if (!c.file)
			{
				EXPECT_EQ(after, before);
				continue;
			}
			const fs::path made = m_cards / c.file;
			if (c.size == 0)
			{
				EXPECT_TRUE(fs::is_directory(made));
				EXPECT_TRUE(fs::is_regular_file(made / "_korvu_superblock"));
				EXPECT_EQ(fs::file_size(made / "_korvu_superblock"), 0u);
			}
			else
			{
				EXPECT_EQ(fs::file_size(made), c.size);
				EXPECT_EQ(FirstByteNot(made, '\xFF'), std::nullopt) << "the first byte that is not 0xFF";
				// Removed at once so that the large cards do not pile up. The folder card stays
				// and is part of `before` in the later cases.
				fs::remove(made);
			}
		}

		// The entries that were no cards are as they were, the card too.
		EXPECT_EQ(ReadBytes(m_cards / "plain.ps2"), std::vector<char>(10, 'p'));
		// A folder card made over this entry would have left its marker file here.
		EXPECT_TRUE(fs::is_empty(m_cards / "empty.ps2"));
		EXPECT_EQ(ReadBytes(m_cards / "A.ps2"), std::vector<char>(131072, '\xFF'));
		// Creation writes no setting.
		EXPECT_EQ(Stored(false, "Slot1_Filename"), std::nullopt);
	}

	TEST_F(MemoryCardPageTest, DismissedDialogsEndTheChain)
	{
		Open(false);
		Draw();
		m_rec.Press(CREATE);
		Draw();
		// An empty answer counts as a dismissal: no type dialog and, as checked below, no toast,
		// whereas "..." is refused with one.
		m_rec.AnswerInput("");
		EXPECT_FALSE(m_rec.choice.has_value());

		m_rec.Press(CREATE);
		Draw();
		m_rec.AnswerInput("Later");
		m_rec.AnswerChoice(2);
		// Dismissed at the last question, with name and type already given: still nothing may be
		// created.
		m_rec.AnswerChoice(-1);
		EXPECT_TRUE(m_rec.toasts.empty());
		EXPECT_TRUE(fs::is_empty(m_cards));
	}
} // namespace FullscreenUISettingsMemoryCardsTest
