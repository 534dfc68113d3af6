#include "VMManagerTestSupport.h"

#include "core/EmuFolders.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"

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
			EmuFolders::Resources = File("resources");
			std::filesystem::create_directories(EmuFolders::Resources);
			WriteFile(EmuFolders::Resources + "/GameIndex.yaml",
				"SLES-12345:\n"
				"  name: Database Game\n"
				"  clampModes:\n    eeClampMode: 3\n"
				"  gameFixes:\n    - XGKickHack\n"
				"  gsHWFixes:\n    mipmap: 0\n"
				"  memcardFilters:\n    - SLES-12345\n    - SLES-12346\n");
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
		}

		void TearDown() override
		{
			EmuConfig = m_old_config;
			EmuFolders::Resources = m_old_resources;
			GameDatabase::Unload();
			GameDatabase::EnsureLoaded();
			VMManagerTest::TearDown();
		}

		std::string m_old_resources;
		KorvuConfig m_old_config;
	};

	TEST_F(VMGameDatabaseTest, SettingsCallSiteAppliesTheFixesOfAKnownGame)
	{
		EXPECT_FALSE(VMManager::CallSites::ApplyGameDatabaseFixes("SLUS-99999"));
		EXPECT_FALSE(EmuConfig.Gamefixes.XgKickHack);

		ClearLog();
		EmuConfig.EnableGameFixes = true;
		EXPECT_TRUE(VMManager::CallSites::ApplyGameDatabaseFixes("sles-12345"));
		EXPECT_TRUE(EmuConfig.Gamefixes.XgKickHack);
		EXPECT_TRUE(EmuConfig.Cpu.Recompiler.fpuFullMode);
		EXPECT_FALSE(EmuConfig.GS.hw_mipmap);
		EXPECT_TRUE(LogContains("GameDB: Enabled Gamefix: XGKick"));
		EXPECT_EQ(VMManager::CallSites::GetMemoryCardFilter("SLES-12345"), "SLES-12345/SLES-12346");
		EXPECT_EQ(VMManager::CallSites::GetMemoryCardFilter("SLUS-99999"), "");

		// With "EnableGameFixes" off the entry is only reported.
		EmuConfig = m_old_config;
		EmuConfig.EnableGameFixes = false;
		ClearLog();
		EXPECT_TRUE(VMManager::CallSites::ApplyGameDatabaseFixes("SLES-12345"));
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
		ClearLog();
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();
		EXPECT_TRUE(LogContains("GameDB: Invalid GS HW Fix Value for 'beforeDraw' in 'sles-12345': 'OI_NoSuchHandler'"));

		EXPECT_TRUE(VMManager::CallSites::ApplyGameDatabaseFixes("SLES-12345"));
		EXPECT_EQ(EmuConfig.GS.GetSkipCount, 16);
		EXPECT_EQ(EmuConfig.GS.BeforeDraw, -1);
		EXPECT_EQ(EmuConfig.GS.MoveHandler, 1);
	}

	TEST_F(VMGameDatabaseTest, PatchCallSitesLoadAndUnloadTheGamesPatches)
	{
		WriteFile(EmuFolders::Resources + "/GameIndex.yaml",
			"SLES-12345:\n  patches:\n    default:\n      content: \"patch=1,EE,00001000,word,1\"\n");
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();

		VMManager::CallSites::LoadGamePatches("SLES-12345", 0xABCD, true, true, false, false);
		EXPECT_EQ(Patch::GetActiveGameDBPatchCount(), 1u);
		Patch::UnloadAllPatches();
		EXPECT_EQ(Patch::GetTotalActivePatchCount(), 1u); // the counts stay until the next refresh
		EXPECT_EQ(Patch::GetActiveCommandListSize(), 0u);
	}
} // namespace
