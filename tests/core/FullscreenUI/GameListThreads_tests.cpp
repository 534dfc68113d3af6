// Play time added and reset on two threads at once (the CPU thread adds, the GS thread resets),
// while a third rescans a listed disc: no update of the file or of the entries is lost.
#include "GameListTestSupport.h"

#include <fmt/format.h>

#include <thread>

namespace
{
	using GameListTest::ReadFile;
	using GameListTest::WriteFile;

	class GameListThreads : public GameListTest::Fixture
	{
	};

	TEST_F(GameListThreads, AddsAndResetsAtOnceLoseNothing)
	{
		constexpr int ROUNDS = 100;
		constexpr std::time_t T = 1767323045;
		const auto line = [](std::string_view serial, uint64_t total, uint64_t last) {
			return fmt::format("{:<32} {:<20} {:<20}\n", serial, total, last);
		};

		WritePS2Disc(File("game.iso"), "SLUS_123.45", 1);
		WriteFile(PlayTimePath(), line("SLPS-00001", 500, 100));
		ASSERT_TRUE(GameList::RescanPath(File("game.iso")));

		std::thread adder([]() {
			for (int i = 0; i < ROUNDS; i++)
				GameList::AddPlayedTimeForSerial("SLUS-12345", T, 1);
		});
		std::thread resetter([]() {
			for (int i = 0; i < ROUNDS; i++)
			{
				GameList::AddPlayedTimeForSerial("SLES-54321", T, 2);
				GameList::ResetPlayedTimeForSerial("SLPS-00001");
			}
		});
		std::thread rescanner([this]() {
			for (int i = 0; i < 10; i++)
			{
				EXPECT_TRUE(GameList::RescanPath(File("game.iso")));
				GameList::GetPlayedTimeForSerial("SLUS-12345");
			}
		});
		adder.join();
		resetter.join();
		rescanner.join();

		GameList::PlayedTimeMap map;
		GameList::LoadPlayedTimeMap(&map, PlayTimePath());
		EXPECT_EQ(map.size(), 3u);
		EXPECT_EQ(map["SLUS-12345"].total_played_time, ROUNDS);
		EXPECT_EQ(map["SLES-54321"].total_played_time, 2 * ROUNDS);
		EXPECT_EQ(map["SLPS-00001"].total_played_time, 0);
		EXPECT_EQ(ReadFile(PlayTimePath()).size(), 3u * 75u);
		EXPECT_EQ(ReadFile(PlayTimePath()).substr(0, 75), line("SLPS-00001", 0, 0));

		// The listed entry ends with the file's values, whichever thread came last.
		EXPECT_EQ(GameList::GetPlayedTimeForSerial("SLUS-12345"), ROUNDS);
		EXPECT_EQ(EntryFor(File("game.iso"))->last_played_time, T);
		EXPECT_EQ(GameList::CountEntries(), 1u);
	}
} // namespace
