#include "VMManagerTestSupport.h"

#include "core/EmuFolders.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/VM/VMManagerInternal.h"

#include <filesystem>

namespace
{
	using VMManagerTestSupport::VMManagerTest;

	// The cards live in a folder of the test's own.
	class VMMemoryCardsTest : public VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			m_old_folder = EmuFolders::MemoryCards;
			EmuFolders::MemoryCards = File("memcards");
			std::filesystem::create_directories(EmuFolders::MemoryCards);
		}

		void TearDown() override
		{
			if (VMManager::HasValidVM())
				VMManager::Shutdown(false);
			FileMcd_EmuClose();
			MemcardBusy::ClearBusy();
			EmuFolders::MemoryCards = m_old_folder;
			VMManagerTest::TearDown();
		}

		std::string m_old_folder;
	};

	TEST_F(VMMemoryCardsTest, TheCardsOpenWithTheGameAndCloseAtShutdown)
	{
		BootVM();
		VMManager::UpdateDiscDetails(true);
		EXPECT_TRUE(FileMcd_IsOpen());
		EXPECT_TRUE(FileMcd_IsPresent(0, 0));
		EXPECT_TRUE(std::filesystem::exists(File("memcards/Mcd001.ps2")));

		// A card write keeps the card busy for 300 vsyncs.
		MemcardBusy::SetBusy();
		EXPECT_TRUE(MemcardBusy::IsBusy());
		for (int i = 0; i < 300; i++)
			VMManager::Internal::VSyncOnCPUThread();
		EXPECT_FALSE(MemcardBusy::IsBusy());

		// A card whose file changes in the settings is ejected; it is back after 60 vsyncs.
		const KorvuConfig old_config(EmuConfig);
		EmuConfig.Mcd[1].Filename = "Mcd002-other.ps2";
		VMManager::CheckForConfigChanges(old_config);
		EXPECT_EQ(MemoryCardProtocol::GetState(1, 0).terminator, 0x66);
		EXPECT_NE(MemoryCardProtocol::GetState(1, 0).autoEjectCountdown, 0u);
		for (int i = 0; i < 60; i++)
			VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(MemoryCardProtocol::GetState(1, 0).autoEjectCountdown, 0u);

		MemcardBusy::SetBusy();
		VMManager::Shutdown(false);
		EXPECT_FALSE(FileMcd_IsOpen());
		EXPECT_FALSE(MemcardBusy::IsBusy());
	}
} // namespace
