// The achievements module against the fake service: its lifecycle, settings, memory reads, game
// identification and loading, frame step and save-state progress.

#include "tests/core/Achievements/AchievementsTestSupport.h"

#include <gtest/gtest.h>

namespace AchievementsModuleTests
{
	using namespace AchievementsTestSupport;

	TEST(AchievementsTestSupport, ExpectedHashIsTheDigestOfNameAndBytes)
	{
		EXPECT_EQ(ExpectedHash("", {1, 2, 3}), "");
		EXPECT_EQ(ExpectedHash("a", {'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
	}
} // namespace AchievementsModuleTests

namespace AchievementsModuleTests
{
	TEST_F(AchievementsModuleTest, FixtureInstallsTheStandInVMAndTheFolders)
	{
		EXPECT_TRUE(EmuConfig.Achievements.Enabled);
		EXPECT_EQ(Host::GetBaseStringSettingValue("Achievements", "Host"), m_service.Host());
		EXPECT_TRUE(FileSystem::DirectoryExists(EmuFolders::Cache.c_str()));
		EXPECT_FALSE(VMHooks::HasValidVM());
		FakeVM::Booted("host:game.elf", 0x1234);
		EXPECT_TRUE(VMHooks::HasValidVM());
		EXPECT_TRUE(VMHooks::HasBootedELF());
		EXPECT_EQ(VMHooks::GetCurrentELFPath(), "host:game.elf");
		EXPECT_EQ(VMHooks::GetCurrentCRC(), 0x1234u);
		const std::string guest = WriteExecutable("game.elf", ExecutableBytes(1));
		EXPECT_EQ(guest, "host:game.elf");
		EXPECT_TRUE(FileSystem::FileExists((HostFolder() + "/game.elf").c_str()));
	}
} // namespace AchievementsModuleTests
