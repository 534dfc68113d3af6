// An unlock from end to end against the fake service: the game's achievement watches a byte of EE
// RAM; after the guest writes it, the next frame step unlocks it with its log line, notification,
// sound and award request.

#include "tests/core/Achievements/AchievementsTestSupport.h"

#include "common/Path.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/SysMemory.h"
#include "tests/core/SysMemoryTestScope.h"
#include "tests/support/TestAchievementsHost.h"
#include "tests/support/AchievementsTestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AchievementsUnlockTests
{
	using namespace AchievementsTestSupport;

	class AchievementsUnlockTest : public AchievementsModuleTest
	{
	protected:
		void SetUp() override
		{
			AchievementsModuleTest::SetUp();
			ASSERT_TRUE(SysMemoryTest::AllocateWithIopTables());
			m_memory = true;
			ImGuiFullscreen::ClearNotifications();
			TestAchievements::SetSoundPlayer([this](const std::string& path) { m_sounds.push_back(path); });
		}

		void TearDown() override
		{
			AchievementsModuleTest::TearDown();
			TestAchievements::SetSoundPlayer(nullptr);
			ImGuiFullscreen::ClearNotifications();
			if (m_memory)
				SysMemoryTest::Release();
		}

		bool m_memory = false;
		std::vector<std::string> m_sounds;
	};

	TEST_F(AchievementsUnlockTest, GuestWriteUnlocksOnTheNextFrame)
	{
		const std::string guest = AddGameExecutable("game.elf", 1);
		FakeVM::Booted(guest, 0x1234);
		ASSERT_TRUE(InitializeModule());
		ASSERT_TRUE(LogInThroughClient());
		{
			auto lock = Achievements::GetLock();
			Achievements::BeginLoadGame();
		}
		ASSERT_TRUE(PumpUntil([]() { return Achievements::GetGameID() == GAME_ID; }));
		RunGSTasks();
		ImGuiFullscreen::ClearNotifications();
		m_sounds.clear();

		// The condition is false first, as the runtime needs before it lets an achievement trigger.
		TestLogCapture& log = Log();
		EEMemoryBlock* const memory = SysMemory::GetEEMemoryBlock();
		memory->Main[0x10] = 0;
		for (int i = 0; i < 3; i++)
			Achievements::FrameUpdate();
		EXPECT_FALSE(log.Contains("unlocked"));
		EXPECT_TRUE(m_sounds.empty());

		memory->Main[0x10] = 5;
		Achievements::FrameUpdate();

		EXPECT_TRUE(log.Contains("Achievements: Achievement First Steps (7) for game 55 unlocked")) << log.Text();
		RunGSTasks();
		const std::vector<TestImGuiFullscreen::QueuedNotification> shown =
			TestImGuiFullscreen::Notifications();
		ASSERT_EQ(shown.size(), 1u);
		EXPECT_EQ(shown[0].key, "achievement_unlock_7");
		EXPECT_EQ(shown[0].title, "First Steps");
		EXPECT_EQ(shown[0].text, "Reach five");
		ASSERT_EQ(m_sounds.size(), 1u);
		EXPECT_EQ(m_sounds[0], Path::Combine(EmuFolders::Resources, "sounds/achievements/unlock.wav"));

		WaitForRequests();
		const std::vector<FakeAchievementsService::Received> awards = m_service.Requests("awardachievement");
		ASSERT_EQ(awards.size(), 1u);
		EXPECT_EQ(awards[0].Field("a"), "7");
		{
			auto lock = Achievements::GetLock();
			EXPECT_EQ(Achievements::State().game_summary.num_unlocked_achievements, 1u);
		}

		// Another frame with the byte still set unlocks nothing more.
		Achievements::FrameUpdate();
		WaitForRequests();
		EXPECT_EQ(m_service.Count("awardachievement"), 1u);
	}
} // namespace AchievementsUnlockTests
