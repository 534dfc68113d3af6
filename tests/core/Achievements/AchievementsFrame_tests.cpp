// The frame step against the fake service: memory is evaluated only once the game's executable
// runs, rich presence is asked for at most once a second and handed on with the lock released, and
// the client's progress goes through a save state and back.

#include "tests/core/Achievements/AchievementsTestSupport.h"

#include "common/Timer.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"
#include "tests/support/AchievementsTestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace AchievementsFrameTests
{
	using namespace AchievementsTestSupport;
	using Client = ::AchievementsClient;

	// Game 57: achievement 9 wants RAM byte 0x12 at 1 for ten frames.
	constexpr uint32_t PROGRESS_GAME_ID = 57;
	constexpr const char* PROGRESS_GAME_PATCH_DATA =
		R"({"ID":57,"Title":"Patience Game","ConsoleID":21,"ImageIcon":"/Images/000057.png",
		"Achievements":[
		{"ID":9,"Title":"Patience","Description":"Wait ten frames","Flags":3,"Points":3,"MemAddr":"0xH0012=1.10.","Author":"t","BadgeName":"00009","Created":1,"Modified":2}],
		"Leaderboards":[]})";

	class AchievementsFrameTest : public WithGuestMemory<AchievementsModuleTest>
	{
	protected:
		void TearDown() override
		{
			WithGuestMemory::TearDown();
			ManualClock::Release();
		}

		// Logged in, `path` identified from the disc with the VM running but its executable not yet
		// booted, and the game loaded.
		void LoadFromDisc(const std::string& path)
		{
			ASSERT_TRUE(InitializeModule());
			ASSERT_TRUE(LogInThroughClient());
			{
				std::unique_lock lock(FakeVM::mutex);
				FakeVM::valid = true;
				FakeVM::disc_elf = path;
				FakeVM::disc_crc = 0x1000;
			}
			Achievements::GameChanged(0x1000, 0);
			WaitForRequests();
			ASSERT_TRUE(Achievements::HasActiveGame());
		}

		void SetBooted(bool booted)
		{
			std::unique_lock lock(FakeVM::mutex);
			FakeVM::booted_elf = booted;
			FakeVM::current_elf_path = FakeVM::disc_elf;
			FakeVM::current_crc = FakeVM::disc_crc;
		}

		static void Frames(int count)
		{
			for (int i = 0; i < count; i++)
				Achievements::FrameUpdate();
		}

		// The state of the achievement `id` as the client lists it; 0xFF when it is not listed.
		static uint8_t AchievementState(uint32_t id)
		{
			auto lock = Achievements::GetLock();
			const std::unique_ptr<Client::AchievementList> list = Achievements::State().client->CreateAchievementList(
				Client::ACHIEVEMENT_LIST_CORE_AND_UNOFFICIAL, Client::ACHIEVEMENT_GROUPING_LOCK_STATE);
			if (!list)
				return 0xFF;
			for (const Client::AchievementBucket& bucket : list->buckets)
			{
				for (const Client::Achievement& achievement : bucket.achievements)
				{
					if (achievement.id == id)
						return achievement.state;
				}
			}
			return 0xFF;
		}

	};

	TEST_F(AchievementsFrameTest, MemoryIsEvaluatedOnlyOnceTheExecutableRuns)
	{
		struct Case
		{
			bool booted;
			bool unlocks;
		};
		const Case cases[] = {{false, false}, {true, true}};
		uint8_t seed = 1;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.booted);
			LoadFromDisc(AddGameExecutable("game" + std::to_string(seed) + ".elf", seed));
			seed++;
			SetBooted(c.booted);
			m_ram[0x10] = 0;
			Frames(2);
			m_ram[0x10] = 5;
			Frames(2);
			EXPECT_EQ(AchievementState(7) == Client::ACHIEVEMENT_STATE_UNLOCKED, c.unlocks);
			WaitForRequests();
			EXPECT_EQ(m_service.Count("awardachievement"), c.unlocks ? 1u : 0u);
			ASSERT_TRUE(ShutdownModule());
			FakeVM::Reset();
			m_ram[0x10] = 0;
		}
	}

	TEST_F(AchievementsFrameTest, RichPresenceIsAskedForAtMostOnceASecond)
	{
		LoadFromDisc(AddGameExecutable("game.elf", 1));
		SetBooted(true);
		TestLogCapture& log = Log();

		// The manual clock paces rich presence here.
		const uint64_t second = Timer::ConvertSecondsToValue(1.0);
		ManualClock::Set(Timer::GetCurrentValue());
		{
			auto lock = Achievements::GetLock();
			Achievements::State().rich_presence_poll_time = Timer::FromValue(Timer::GetCurrentValue());
		}

		// The presence is refreshed with the achievements lock free (it takes it itself).
		static std::atomic<int> lock_free_updates{0};
		lock_free_updates = 0;
		VMHooks::Table table;
		table.has_valid_vm = []() { return true; };
		table.has_booted_elf = []() { return true; };
		table.update_discord_presence = [](bool reset_start_time) {
			EXPECT_FALSE(reset_start_time);
			std::recursive_mutex* mutex = Achievements::GetLock().mutex();
			bool free = false;
			std::thread([&]() {
				free = mutex->try_lock();
				if (free)
					mutex->unlock();
			}).join();
			if (free)
				lock_free_updates++;
		};
		VMHooks::Install(table);

		auto text = []() {
			auto lock = Achievements::GetLock();
			return Achievements::GetRichPresenceString();
		};

		// Changing every frame within the first second: nothing yet.
		for (int i = 0; i < 10; i++)
		{
			m_ram[0x30] = static_cast<uint8_t>(i & 1);
			Achievements::FrameUpdate();
		}
		EXPECT_EQ(text(), "");
		EXPECT_EQ(lock_free_updates, 0);

		// A second later: the text of the last frame.
		ManualClock::Advance(second);
		m_ram[0x30] = 1;
		Achievements::FrameUpdate();
		EXPECT_EQ(text(), "In the Dungeon");
		EXPECT_EQ(lock_free_updates, 1);
		EXPECT_TRUE(log.Contains("Rich presence updated: In the Dungeon")) << log.Text();

		// Half a second later another text waits; after the other half it is taken.
		m_ram[0x30] = 0;
		ManualClock::Advance(second / 2);
		Achievements::FrameUpdate();
		EXPECT_EQ(text(), "In the Dungeon");
		ManualClock::Advance(second / 2);
		Achievements::FrameUpdate();
		EXPECT_EQ(text(), "In the Town");
		EXPECT_EQ(lock_free_updates, 2);

		// The same text a second later: no log line, no refresh.
		ManualClock::Advance(second);
		Achievements::FrameUpdate();
		EXPECT_EQ(lock_free_updates, 2);
		const std::string logged = log.Text();
		EXPECT_EQ(logged.find("Rich presence updated: In the Town"), logged.rfind("Rich presence updated: In the Town"));
	}

	TEST_F(AchievementsFrameTest, ResetStartsTheProgressOver)
	{
		LoadFromDisc(AddGameExecutable("patience.elf", 1, PROGRESS_GAME_ID, PROGRESS_GAME_PATCH_DATA));
		SetBooted(true);
		TestLogCapture& log = Log();
		m_ram[0x12] = 0;
		Frames(1);
		m_ram[0x12] = 1;
		Frames(9);
		Achievements::ResetClient();
		EXPECT_TRUE(log.Contains("Achievements: Reset client")) << log.Text();
		// Nine frames counted before the reset no longer count.
		m_ram[0x12] = 0;
		Frames(1);
		m_ram[0x12] = 1;
		Frames(9);
		EXPECT_NE(AchievementState(9), Client::ACHIEVEMENT_STATE_UNLOCKED);
		Frames(1);
		EXPECT_EQ(AchievementState(9), Client::ACHIEVEMENT_STATE_UNLOCKED);
	}

	TEST_F(AchievementsFrameTest, ProgressGoesThroughASaveStateAndBack)
	{
		LoadFromDisc(AddGameExecutable("patience.elf", 1, PROGRESS_GAME_ID, PROGRESS_GAME_PATCH_DATA));
		SetBooted(true);
		TestLogCapture& log = Log();
		m_ram[0x12] = 0;
		Frames(1);
		m_ram[0x12] = 1;
		Frames(3);

		// The block is the client's, exactly as long as it says, after what the state held before.
		std::vector<uint8_t> buffer;
		memSavingState writer(buffer);
		uint32_t before = 0xDEADBEEF;
		ASSERT_TRUE(writer.Freeze(before));
		Achievements::SaveState(writer);
		size_t size;
		{
			auto lock = Achievements::GetLock();
			size = Achievements::State().client->GetProgressSize();
		}
		ASSERT_GT(size, 0u);
		EXPECT_EQ(writer.GetPosition(), sizeof(before) + size);
		const std::vector<uint8_t> saved(buffer.begin() + sizeof(before), buffer.begin() + sizeof(before) + size);

		// Five more frames, then back to the saved three: seven more are needed, not two.
		Frames(5);
		Achievements::LoadState(saved);
		Frames(6);
		EXPECT_NE(AchievementState(9), Client::ACHIEVEMENT_STATE_UNLOCKED);
		Frames(1);
		EXPECT_EQ(AchievementState(9), Client::ACHIEVEMENT_STATE_UNLOCKED);
		EXPECT_FALSE(log.Contains("resetting")) << log.Text();
	}

	TEST_F(AchievementsFrameTest, UnreadableOrMissingProgressResetsTheRuntime)
	{
		LoadFromDisc(AddGameExecutable("patience.elf", 1, PROGRESS_GAME_ID, PROGRESS_GAME_PATCH_DATA));
		SetBooted(true);
		std::vector<uint8_t> good;
		{
			m_ram[0x12] = 0;
			Frames(1);
			memSavingState writer(good);
			Achievements::SaveState(writer);
			ASSERT_FALSE(good.empty());
		}

		struct Case
		{
			const char* what;
			std::vector<uint8_t> block;
			std::string warning;
		};
		std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
		std::vector<uint8_t> garbage(good.size(), 0xAB);
		const std::string refused = "Failed to deserialize cheevos state (" + std::to_string(Client::RESULT_INVALID_STATE) + "), resetting";
		const Case cases[] = {
			{"truncated", truncated, refused},
			{"garbage", garbage, refused},
			{"one byte", {0x01}, refused},
			{"missing", {}, "State is missing cheevos data, resetting runtime"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			TestLogCapture log(Console::LogLevel::Verbose);
			Achievements::ResetClient();
			m_ram[0x12] = 0;
			Frames(1);
			m_ram[0x12] = 1;
			Frames(5);
			Achievements::LoadState(c.block);
			EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
			// The five frames before no longer count: nine more do not unlock it.
			m_ram[0x12] = 0;
			Frames(1);
			m_ram[0x12] = 1;
			Frames(9);
			EXPECT_NE(AchievementState(9), Client::ACHIEVEMENT_STATE_UNLOCKED);
		}
	}

	TEST_F(AchievementsFrameTest, StateOfAnotherGameLoadsThatGameFirst)
	{
		ASSERT_TRUE(InitializeModule());
		ASSERT_TRUE(LogInThroughClient());
		const std::string path = AddGameExecutable("patience.elf", 1, PROGRESS_GAME_ID, PROGRESS_GAME_PATCH_DATA);
		FakeVM::Booted(path, 0x2000);
		DropGSTasks();
		// The game is identified and loaded inside the state load, before its progress is restored.
		Achievements::LoadState({});
		EXPECT_EQ(Achievements::GetGameID(), PROGRESS_GAME_ID);
		EXPECT_TRUE(TestImGuiFullscreen::ProgressDialogs().empty());
		EXPECT_GE(GSTaskCount(), 1u);
	}
} // namespace AchievementsFrameTests
