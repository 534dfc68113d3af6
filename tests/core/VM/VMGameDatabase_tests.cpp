/*
 * Checks how a game's entry in GameIndex.yaml reaches the emulator's configuration and patch list.
 * The fixture points the resources folder at one of its own, writes a small database there and
 * forces a reload, since the database is held in memory once read. Tests then set the running
 * game's details, apply its fixes and look at EmuConfig and the log. Configuration, game details
 * and database are global, so the fixture saves and restores them around each test.
 */
#include "VMManagerTestSupport.h"

#include "core/EmuFolders.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/Patch/PatchState.h"
#include "tests/support/TestVMGameInfo.h"

#include <filesystem>

namespace
{
	using VMManagerTestSupport::VMManagerTest;

	// A game database in a resources folder of the test's own, read again for each test.
	class VMGameDatabaseTest : public VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			m_old_resources = EmuFolders::Resources;
			m_old_config = EmuConfig;
			m_old_crc = VMManager::GameInfo::s_current_crc;
			m_old_elf_executed = VMManager::GameInfo::s_elf_executed;
			EmuFolders::Resources = File("resources");
			std::filesystem::create_directories(EmuFolders::Resources);
			WriteFile(EmuFolders::Resources + "/GameIndex.yaml",
				"SLES-12345:\n"
				"  name: Database Game\n"
				"  clampModes:\n    eeClampMode: 3\n"
				"  gameFixes:\n    - XGKickHack\n"
				"  gsHWFixes:\n    mipmap: 0\n"
				"  memcardFilters:\n    - SLES-12345\n    - SLES-12346\n");
			// Unload comes first so that EnsureLoaded reads the file just written instead of
			// keeping entries loaded earlier.
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
		}

		void TearDown() override
		{
			VMManager::GameInfo::s_current_crc = m_old_crc;
			VMManager::GameInfo::s_elf_executed = m_old_elf_executed;
			EmuConfig = m_old_config;
			// The folder goes back before the reload below, so that later tests get the database
			// of the original folder and not this one.
			EmuFolders::Resources = m_old_resources;
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
			VMManagerTest::TearDown();
		}

		// The game's fixes apply once its ELF runs: the disc's serial, with an ELF that reached its
		// entry point.
		static void RunGame(const std::string& serial)
		{
			TestVMGameInfo::SetDiscDetails(serial, {}, {}, {}, 0x1234);
			VMManager::GameInfo::s_current_crc = 0x1234;
			VMManager::GameInfo::s_elf_executed = true;
		}

		std::string m_old_resources;
		// A whole copy, used by TearDown and also within a test to drop fixes that an earlier
		// apply left in EmuConfig.
		KorvuConfig m_old_config;
		uint32_t m_old_crc = 0;
		bool m_old_elf_executed = false;
	};

	TEST_F(VMGameDatabaseTest, TheRunningGameGetsTheFixesOfItsEntry)
	{
		// A serial with no entry leaves the fix off and logs nothing with the GameDB prefix.
		RunGame("SLUS-99999");
		ClearLog();
		VMManager::ApplyGameFixes();
		EXPECT_FALSE(EmuConfig.Gamefixes.XgKickHack);
		EXPECT_FALSE(LogContains("GameDB:"));

		// Lower case on purpose: the entry is written SLES-12345 and must still be found.
		RunGame("sles-12345");
		ClearLog();
		EmuConfig.EnableGameFixes = true;
		VMManager::ApplyGameFixes();
		EXPECT_TRUE(EmuConfig.Gamefixes.XgKickHack);
		// The entry's eeClampMode 3 arrives as fpuFullMode, and its mipmap 0 as hw_mipmap off.
		EXPECT_TRUE(EmuConfig.Cpu.Recompiler.fpuFullMode);
		EXPECT_FALSE(EmuConfig.GS.hw_mipmap);
		EXPECT_TRUE(LogContains("GameDB: Enabled Gamefix: XGKick"));
		const GameDatabase::GameEntry* entry = GameDatabase::FindGame("SLES-12345");
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->MemcardFiltersAsString(), "SLES-12345/SLES-12346");
		EXPECT_EQ(GameDatabase::FindGame("SLUS-99999"), nullptr);

		// With "EnableGameFixes" off the entry is only reported.
		EmuConfig = m_old_config;
		EmuConfig.EnableGameFixes = false;
		ClearLog();
		VMManager::ApplyGameFixes();
		EXPECT_FALSE(EmuConfig.Gamefixes.XgKickHack);
		EXPECT_FALSE(EmuConfig.Cpu.Recompiler.fpuFullMode);
		EXPECT_TRUE(LogContains("GameDB: Game Fixes are disabled"));
		EXPECT_TRUE(LogContains("GameDB: Skipping Gamefix: XGKick"));
	}

	TEST_F(VMGameDatabaseTest, DrawHandlerNamesBecomeTheRenderersHandlerIndices)
	{
		// The VM's hooks are installed before the database is read, so the names resolve.
		WriteFile(EmuFolders::Resources + "/GameIndex.yaml",
			"SLES-12345:\n"
			"  gsHWFixes:\n    getSkipCount: GSC_Turok\n    beforeDraw: OI_NoSuchHandler\n    moveHandler: MV_Ico\n");
		// Cleared before the reload because the unknown handler name is reported while the
		// database loads, not when fixes are applied.
		ClearLog();
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();
		EXPECT_TRUE(LogContains("GameDB: Invalid GS HW Fix Value for 'beforeDraw' in 'sles-12345': 'OI_NoSuchHandler'"));

		RunGame("SLES-12345");
		VMManager::ApplyGameFixes();
		EXPECT_EQ(EmuConfig.GS.GetSkipCount, 16);
		// The name that did not resolve ends as -1, while the valid names beside it still take
		// effect.
		EXPECT_EQ(EmuConfig.GS.BeforeDraw, -1);
		EXPECT_EQ(EmuConfig.GS.MoveHandler, 1);
	}

	TEST_F(VMGameDatabaseTest, TheGamesPatchesLoadAndUnload)
	{
		WriteFile(EmuFolders::Resources + "/GameIndex.yaml",
			"SLES-12345:\n  patches:\n    default:\n      content: \"patch=1,EE,00001000,word,1\"\n");
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();

		// The patch sits under "default", so it loads although the entry never mentions the CRC
		// 0xABCD.
		Patch::LoadGamePatches("SLES-12345", 0xABCD, true, true, false, false);
		EXPECT_EQ(Patch::GetActiveGameDBPatchCount(), 1u);
		Patch::UnloadAllPatches();
		EXPECT_EQ(Patch::GetTotalActivePatchCount(), 1u); // the counts stay until the next refresh
		EXPECT_EQ(Patch::State::ActiveCommands().size(), 0u);
	}
} // namespace
