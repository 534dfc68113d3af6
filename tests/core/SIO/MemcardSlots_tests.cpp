/*
 * Checks how memory-card slots are numbered, how forced ejection and the busy countdown run, when
 * a save state is warned about, and when two cards may be swapped. The fixture puts its own
 * on-screen message hook and frame counter in place, backed by s_messages and s_frame. A test
 * therefore moves time by hand, with AutoEject::CountDownTicks, MemcardBusy::Decrement or a new
 * s_frame, and then reads what was shown. The configuration, the settings layer and the countdowns
 * are shared by the whole process, so SetUp puts them in a known state and TearDown restores or
 * clears them.
 */
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemoryCardProtocol.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/VMHooks.h"
#include "tests/TestTempDir.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace MemcardSlotsTests
{
	struct Message
	{
		std::string key;
		std::string text;
		float duration;
	};

	// At namespace scope because the hook and the frame source set in SetUp are lambdas without
	// captures. Both variables outlive a test, so SetUp resets them.
	std::vector<Message> s_messages;
	uint32_t s_frame = 0;

	// A function-local static, because the host keeps the pointer after the test that installed
	// it: TearDown empties the layer but does not take it out.
	MemorySettingsInterface& BaseLayer()
	{
		static MemorySettingsInterface s_base;
		return s_base;
	}

	class MemcardSlotsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			m_saved_folder = EmuFolders::MemoryCards;
			m_saved_cards = EmuConfig.Mcd;
			EmuFolders::MemoryCards = m_dir.Path().string();
			for (uint32_t i = 0; i < FileMcd::NUM_SLOTS; i++)
			{
				EmuConfig.Mcd[i].Filename = FileMcd_GetDefaultName(i);
				// Just the two port slots are on. Slots 2 to 7 stay off, which the silent
				// reinsertion of slot 6 in the countdown test depends on.
				EmuConfig.Mcd[i].Enabled = i < 2;
				EmuConfig.Mcd[i].Type = MemoryCardType::File;
			}

			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string key, std::string message, float duration, char32_t icon) {
				// Checked as each message arrives, since Message does not keep the icon.
				EXPECT_EQ(icon, U'\u2364');
				s_messages.push_back({std::move(key), std::move(message), duration});
			};
			VMHooks::Install(table);
			s_messages.clear();
			s_frame = 0;
			MemcardBusy::SetFrameCounterSource([]() { return s_frame; });
			MemcardBusy::ClearBusy();
			MemoryCardProtocol::ResetStates();

			auto lock = Host::GetSettingsLock();
			// A layer that is already installed stays and is only emptied; BaseLayer steps in when
			// there is none.
			if (!Host::Internal::GetBaseSettingsLayer())
				Host::Internal::SetBaseSettingsLayer(&BaseLayer());
			Host::Internal::GetBaseSettingsLayer()->Clear();
		}

		void TearDown() override
		{
			// The cards close first, while the folder and the slot settings still point at the
			// test's own files.
			FileMcd_EmuClose();
			MemcardBusy::SetFrameCounterSource(nullptr);
			MemcardBusy::ClearBusy();
			MemoryCardProtocol::ResetStates();
			VMHooks::Clear();
			EmuFolders::MemoryCards = m_saved_folder;
			EmuConfig.Mcd = m_saved_cards;
			auto lock = Host::GetSettingsLock();
			Host::Internal::GetBaseSettingsLayer()->Clear();
		}

		static std::vector<std::string> Keys()
		{
			std::vector<std::string> keys;
			for (const Message& m : s_messages)
				keys.push_back(m.key);
			return keys;
		}

		TestTempDir m_dir{"memcard_slots"};
		std::string m_saved_folder;
		std::array<KorvuConfig::MemoryCardOptions, FileMcd::NUM_SLOTS> m_saved_cards;
	};

	// Indices 0 and 1 are the first slots of the two ports. The others follow port * 3 + slot + 1,
	// so port 1, slot 2 gives 3 + 2 + 1 = 6. Both directions of the conversion are checked.
	TEST(MemcardSlotIndex, PortsSlotsAndDefaultNamesFollowTheTable)
	{
		// index, port, multitap slot, default name
		const std::tuple<uint32_t, uint32_t, uint32_t, const char*> table[] = {
			{0, 0, 0, "Mcd001.ps2"},
			{1, 1, 0, "Mcd002.ps2"},
			{2, 0, 1, "Mcd-Multitap1-Slot02.ps2"},
			{3, 0, 2, "Mcd-Multitap1-Slot03.ps2"},
			{4, 0, 3, "Mcd-Multitap1-Slot04.ps2"},
			{5, 1, 1, "Mcd-Multitap2-Slot02.ps2"},
			{6, 1, 2, "Mcd-Multitap2-Slot03.ps2"},
			{7, 1, 3, "Mcd-Multitap2-Slot04.ps2"},
		};
		for (const auto& [index, port, slot, name] : table)
		{
			EXPECT_EQ(FileMcd_GetMtapPort(index), port) << index;
			EXPECT_EQ(FileMcd_GetMtapSlot(index), slot) << index;
			EXPECT_EQ(FileMcd_IsMultitapSlot(index), index > 1) << index;
			EXPECT_EQ(FileMcd_GetDefaultName(index), name) << index;
			EXPECT_EQ(sioConvertPortAndSlotToPad(port, slot), index) << index;
			EXPECT_EQ(sioConvertPadToPortAndSlot(index), std::make_pair(port, slot)) << index;
			// The configuration's defaults name the same files.
			EXPECT_EQ(KorvuConfig().Mcd[index].Filename, name) << index;
		}
	}

	TEST_F(MemcardSlotsTest, AutoEjectCountsDownAndReportsTheReinsertionOnce)
	{
		AutoEject::Set(1, 2);
		MemoryCardSlotState& state = MemoryCardProtocol::GetState(1, 2);
		EXPECT_EQ(state.autoEjectCountdown, 60u);
		EXPECT_EQ(state.terminator, 0x66);

		for (int i = 0; i < 10; i++)
			AutoEject::CountDownTicks();
		// A second request while counting does not restart the countdown.
		AutoEject::Set(1, 2);
		// 60 - 10 = 50; a restarted countdown would show 60 here.
		EXPECT_EQ(state.autoEjectCountdown, 50u);

		// Slot 6 (port 1, multitap slot 2) is disabled: its reinsertion shows nothing.
		for (int i = 0; i < 50; i++)
			AutoEject::CountDownTicks();
		EXPECT_EQ(state.autoEjectCountdown, 0u);
		EXPECT_EQ(state.terminator, 0x55);
		EXPECT_TRUE(s_messages.empty());

		// One message stands for all eight slots. Their countdowns run together, so 59 ticks leave
		// them at 1 with nothing new shown, and the 60th brings a single message for the
		// reinsertion. The 100 ticks after that find the countdowns at 0 and add nothing.
		AutoEject::SetAll();
		ASSERT_EQ(Keys(), std::vector<std::string>{"AutoEjectAllSet"});
		EXPECT_EQ(s_messages[0].text, "Force ejecting all Memory Cards. Reinserting in 1 second.");
		EXPECT_EQ(s_messages[0].duration, 5.0f);
		for (uint32_t port = 0; port < 2; port++)
			for (uint32_t slot = 0; slot < 4; slot++)
				EXPECT_EQ(MemoryCardProtocol::GetState(port, slot).terminator, 0x66);

		for (int i = 0; i < 59; i++)
			AutoEject::CountDownTicks();
		EXPECT_EQ(s_messages.size(), 1u);
		AutoEject::CountDownTicks();
		ASSERT_EQ(s_messages.size(), 2u);
		EXPECT_EQ(s_messages[1].text, "Memory Cards reinserted.");
		for (int i = 0; i < 100; i++)
			AutoEject::CountDownTicks();
		EXPECT_EQ(s_messages.size(), 2u);

		AutoEject::Set(0, 0);
		AutoEject::ClearAll();
		EXPECT_EQ(MemoryCardProtocol::GetState(0, 0).autoEjectCountdown, 0u);
	}

	TEST_F(MemcardSlotsTest, BusyLastsThreeHundredVsyncsAfterAWrite)
	{
		EXPECT_FALSE(MemcardBusy::IsBusy());
		// A decrement at zero has to stay there; a counter that wrapped below zero would read as
		// busy.
		MemcardBusy::Decrement();
		EXPECT_FALSE(MemcardBusy::IsBusy());

		s_frame = 1234;
		MemcardBusy::SetBusy();
		EXPECT_EQ(MemcardBusy::GetLastWriteFrame(), 1234u);
		for (int i = 0; i < 299; i++)
			MemcardBusy::Decrement();
		EXPECT_TRUE(MemcardBusy::IsBusy());
		MemcardBusy::Decrement();
		EXPECT_FALSE(MemcardBusy::IsBusy());

		// Clearing drops the recorded frame as well as the countdown: 1234 goes back to 0.
		MemcardBusy::SetBusy();
		MemcardBusy::ClearBusy();
		EXPECT_FALSE(MemcardBusy::IsBusy());
		EXPECT_EQ(MemcardBusy::GetLastWriteFrame(), 0u);
	}

	// The warning needs a distance of more than 432000 frames. 532001 - 100000 = 432001 warns,
	// while 500000 - 100000 = 400000 does not. In the wrapped case, 100 - 0xFFFFFF00 comes to 356.
	TEST_F(MemcardSlotsTest, ASaveStateLongAfterTheLastCardWriteIsWarnedAbout)
	{
		// frame counter, last write, warned
		const std::tuple<uint32_t, uint32_t, bool> cases[] = {
			{432000, 0, false},
			{432001, 0, true},
			{500000, 100000, false},
			{532001, 100000, true},
			// The difference is taken modulo 2^32: a counter that wrapped still counts.
			{100, 0xFFFFFF00u, false},
		};
		for (const auto& [frame, last_write, warned] : cases)
		{
			s_messages.clear();
			MemcardBusy::SetLastWriteFrame(last_write);
			s_frame = frame;
			MemcardBusy::CheckSaveStateDependency();
			EXPECT_EQ(!s_messages.empty(), warned) << frame << " " << last_write;
			if (warned)
			{
				EXPECT_EQ(s_messages[0].key, "MemcardBusy");
				EXPECT_EQ(s_messages[0].duration, 5.0f);
			}
		}
	}

	// Slot 2 stays empty throughout, so a single busy or ejecting message also shows that those
	// two conditions are tested before the empty slot. Each condition is ended before the next one
	// is tried.
	TEST_F(MemcardSlotsTest, SwapsAreRefusedWhileBusyEjectingOrWithAnEmptySlot)
	{
		Host::SetBaseStringSettingValue("MemoryCards", "Slot1_Filename", "A.ps2");
		Host::SetBaseStringSettingValue("MemoryCards", "Slot2_Filename", "");
		EmuConfig.Mcd[0].Filename = "A.ps2";
		EmuConfig.Mcd[1].Filename = "";

		FileMcd_SwapSlots(nullptr);
		EXPECT_EQ(Keys(), std::vector<std::string>{"MemoryCard_EmptySlot"});
		EXPECT_EQ(s_messages[0].text, "Both slots must have a card selected to swap.");
		EXPECT_EQ(EmuConfig.Mcd[0].Filename, "A.ps2");
		EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename"), "A.ps2");

		s_messages.clear();
		MemcardBusy::SetBusy();
		FileMcd_SwapSlots(nullptr);
		EXPECT_EQ(Keys(), std::vector<std::string>{"MemoryCardSwap_Busy"});
		MemcardBusy::ClearBusy();

		s_messages.clear();
		// This slot takes no part in the swap and is disabled, yet its countdown alone is enough
		// to refuse it.
		AutoEject::Set(1, 3);
		FileMcd_SwapSlots(nullptr);
		EXPECT_EQ(Keys(), std::vector<std::string>{"MemoryCardSwap_AutoEject"});
	}

	TEST_F(MemcardSlotsTest, ASwapExchangesTheCardsAndEjectsThemForASecond)
	{
		Host::SetBaseStringSettingValue("MemoryCards", "Slot1_Filename", "A.ps2");
		Host::SetBaseStringSettingValue("MemoryCards", "Slot2_Filename", "B.ps2");
		EmuConfig.Mcd[0].Filename = "A.ps2";
		EmuConfig.Mcd[1].Filename = "B.ps2";
		FileMcd_EmuOpen();
		const uint8_t mark[8] = {0, 1, 2, 3, 4, 5, 6, 7};
		// The mark goes in page 2 because the first eight bytes of page 1 are where the checksum
		// is stored at close.
		ASSERT_TRUE(FileMcd_Save(0, 0, mark, 2 * 528, 8));
		// A swap is refused while the cards are busy, so no countdown may be left over from
		// preparing the card.
		MemcardBusy::ClearBusy();

		// Static so that the lambda can reach it without a capture, and set to 0 again in case the
		// test runs more than once in a process.
		static int s_applied = 0;
		s_applied = 0;
		s_messages.clear();
		FileMcd_SwapSlots([]() { s_applied++; });
		EXPECT_EQ(s_applied, 1);
		EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename"), "B.ps2");
		EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot2_Filename"), "A.ps2");
		EXPECT_EQ(Keys(), (std::vector<std::string>{"AutoEjectAllSet", "MemoryCardSwap"}));
		EXPECT_EQ(s_messages[1].text, "Memory Cards have been swapped.\nSlot 1: B.ps2\nSlot 2: A.ps2");
		EXPECT_EQ(MemoryCardProtocol::GetState(0, 0).autoEjectCountdown, 60u);

		// Card A is in slot 2 now.
		uint8_t back[8];
		ASSERT_TRUE(FileMcd_Read(1, 0, back, 2 * 528, 8));
		EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(mark, mark + 8));
	}

	TEST_F(MemcardSlotsTest, ReopeningDetectsTypesAndOpensTheCards)
	{
		FileMcd_Reopen("SLUS-00000");
		EXPECT_TRUE(FileMcd_IsOpen());
		EXPECT_TRUE(FileMcd_IsPresent(0, 0));
		EXPECT_TRUE(FileMcd_IsPresent(1, 0));

		// SetUp gave this slot the File type, so the Empty seen below can only come from the
		// detection done while reopening.
		EmuConfig.Mcd[1].Filename.clear();
		FileMcd_Reopen("SLUS-00000");
		EXPECT_EQ(EmuConfig.Mcd[1].Type, MemoryCardType::Empty);
		EXPECT_FALSE(FileMcd_IsPresent(1, 0));
		// No folder card took a new index: nothing is ejected.
		EXPECT_EQ(MemoryCardProtocol::GetState(0, 0).autoEjectCountdown, 0u);
	}
} // namespace MemcardSlotsTests
