// The VM's achievements call sites: the CPU thread starts and stops the module as "Enabled" says,
// and the save state's "Achievements.bin" entry hands its bytes to the module only while it is
// active.

#include "tests/core/VM/VMManagerTestSupport.h"

#include "core/Achievements/Achievements.h"
#include "core/SaveStateBase.h"
#include "core/VM/SaveState.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	class VMAchievementsTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		static BaseSavestateEntry& AchievementsEntry()
		{
			for (const std::unique_ptr<BaseSavestateEntry>& entry : SaveState_GetEntries())
			{
				if (std::strcmp(entry->GetFilename(), "Achievements.bin") == 0)
					return *entry;
			}
			ADD_FAILURE() << "no Achievements.bin entry";
			return *SaveState_GetEntries().front();
		}
	};

	TEST_F(VMAchievementsTest, CPUThreadStartsAndStopsTheModuleWhenEnabled)
	{
		EXPECT_FALSE(Achievements::IsActive());
		Base().SetBoolValue("Achievements", "Enabled", true);
		ASSERT_TRUE(VMManager::Internal::CPUThreadInitialize());
		EXPECT_TRUE(Achievements::IsActive());
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		VMManager::Internal::CPUThreadShutdown();
		EXPECT_FALSE(Achievements::IsActive());
	}

	TEST_F(VMAchievementsTest, StateEntryReachesTheModuleOnlyWhileActive)
	{
		BaseSavestateEntry& entry = AchievementsEntry();
		EXPECT_FALSE(entry.IsRequired());
		const std::vector<uint8_t> block = {1, 2, 3, 4};

		// Inactive: nothing written, nothing read.
		std::vector<uint8_t> buffer;
		memSavingState writer(buffer);
		EXPECT_TRUE(entry.FreezeOut(writer));
		EXPECT_EQ(writer.GetPosition(), 0u);
		EXPECT_TRUE(entry.FreezeIn(nullptr));
		EXPECT_TRUE(entry.FreezeIn(&block));
		EXPECT_FALSE(LogContains("cheevos"));

		// Active, without a game: a missing entry resets the runtime, a present one is handed over
		// (and refused, there being no game for it).
		EmuConfig.Achievements.Enabled = true;
		ASSERT_TRUE(Achievements::Initialize());
		EXPECT_TRUE(entry.FreezeIn(nullptr));
		EXPECT_TRUE(LogContains("State is missing cheevos data, resetting runtime")) << LogText();
		EXPECT_TRUE(entry.FreezeIn(&block));
		EXPECT_TRUE(LogContains("Failed to deserialize cheevos state (-29), resetting")) << LogText();
		// No game, no progress to keep.
		EXPECT_TRUE(entry.FreezeOut(writer));
		EXPECT_EQ(writer.GetPosition(), 0u);
		EXPECT_TRUE(Achievements::Shutdown(false));
	}
} // namespace
