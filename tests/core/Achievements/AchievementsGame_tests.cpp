// Guest memory as the service addresses it, the executable's hash, game identification and the
// game load against the fake service, and the reaction to changed options.

#include "tests/core/Achievements/AchievementsTestSupport.h"

#include "core/SysMemory.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace AchievementsGameTests
{
	using namespace AchievementsTestSupport;
	using Client = ::AchievementsClient;

	// --- Guest memory ------------------------------------------------------------------------------

	class AchievementsMemoryRead : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(SysMemory::Allocate());
			SysMemory::SetRAMExtended(false);
			m_block = SysMemory::GetEEMemoryBlock();
			ASSERT_NE(m_block, nullptr);
		}

		void TearDown() override
		{
			SysMemory::SetRAMExtended(false);
			SysMemory::Release();
		}

		EEMemoryBlock* m_block = nullptr;
	};

	TEST_F(AchievementsMemoryRead, RAMThenScratchpadWithTheirEdges)
	{
		constexpr uint32_t ram = 0x2000000;
		for (uint32_t i = 0; i < 16; i++)
		{
			m_block->Main[i] = static_cast<uint8_t>(0x10 + i);
			m_block->Main[ram - 8 + i] = static_cast<uint8_t>(0xA0 + i); // the last 8 bytes of RAM, then 8 beyond it
			m_block->Scratch[i] = static_cast<uint8_t>(0xC0 + i);
			m_block->Scratch[0x4000 - 16 + i] = static_cast<uint8_t>(0xE0 + i);
		}

		struct Case
		{
			const char* what;
			uint32_t address;
			uint32_t count;
			std::vector<uint8_t> expected; // empty: refused
		};
		const Case cases[] = {
			{"one byte of RAM", 0, 1, {0x10}},
			{"a halfword", 2, 2, {0x12, 0x13}},
			{"a doubleword", 8, 8, {0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}},
			{"an odd count", 1, 3, {0x11, 0x12, 0x13}},
			{"the last word of RAM", ram - 4, 4, {0xA4, 0xA5, 0xA6, 0xA7}},
			{"the first word of the scratchpad", ram, 4, {0xC0, 0xC1, 0xC2, 0xC3}},
			// Across the boundary: the end of RAM, then the scratchpad - not what lies past RAM in
			// the host block.
			{"RAM into the scratchpad", ram - 2, 4, {0xA6, 0xA7, 0xC0, 0xC1}},
			{"a long read across", ram - 3, 7, {0xA5, 0xA6, 0xA7, 0xC0, 0xC1, 0xC2, 0xC3}},
			{"the scratchpad's last word", ram + 0x4000 - 4, 4, {0xEC, 0xED, 0xEE, 0xEF}},
			{"one byte past the scratchpad", ram + 0x4000 - 3, 4, {}},
			{"past everything", 0xFFFFFFFEu, 4, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			uint8_t out[16];
			std::memset(out, 0x55, sizeof(out));
			const uint32_t copied = Achievements::ClientReadMemory(c.address, out, c.count);
			EXPECT_EQ(copied, c.expected.size());
			EXPECT_EQ(std::vector<uint8_t>(out, out + copied), c.expected);
			if (c.expected.empty())
			{
				EXPECT_EQ(out[0], 0x55);
			}
		}
	}

	TEST_F(AchievementsMemoryRead, RefusalIsLoggedAndExtendedRAMMovesTheScratchpad)
	{
		TestTempDir dir("achievements_memory");
		{
			TestLogCapture log(dir, Console::LogLevel::Verbose);
			uint8_t out[4];
			EXPECT_EQ(Achievements::ClientReadMemory(0x2004000 - 3, out, 4), 0u);
			EXPECT_TRUE(log.Contains("[Achievements] Ignoring out of bounds memory peek of 4 bytes at 02003FFD.")) << log.Text();
		}

		SysMemory::SetRAMExtended(true);
		m_block->Main[0x2000000] = 0x77;
		m_block->Main[0x8000000 - 1] = 0x78;
		m_block->Scratch[0] = 0x79;
		uint8_t out[3] = {};
		EXPECT_EQ(Achievements::ClientReadMemory(0x2000000, out, 1), 1u);
		EXPECT_EQ(out[0], 0x77);
		EXPECT_EQ(Achievements::ClientReadMemory(0x8000000 - 1, out, 2), 2u);
		EXPECT_EQ(out[0], 0x78);
		EXPECT_EQ(out[1], 0x79);
		EXPECT_EQ(Achievements::ClientReadMemory(0x8004000 - 1, out, 1), 1u);
		EXPECT_EQ(Achievements::ClientReadMemory(0x8004000, out, 1), 0u);
	}

	// --- The executable's hash ---------------------------------------------------------------------

	TEST(AchievementsGameHash, NameComesFromThePath)
	{
		struct Case
		{
			const char* path;
			const char* name;
		};
		const Case cases[] = {
			{"cdrom0:\\ABCD_123.45;1", "ABCD_123.45"},
			{"cdrom0:\\DIR\\SUB\\GAME.ELF;1", "GAME.ELF"},
			{"host:game.elf", "host:game.elf"},
			{"GAME.ELF;1;2", "GAME.ELF;1"},
			// A version suffix before the last backslash leaves no name.
			{"cdrom0:;1\\GAME.ELF", ""},
			{"cdrom0:\\", ""},
			{"cdrom0:\\;1", ""},
			{"", ""},
		};
		const std::vector<uint8_t> bytes = {1, 2, 3, 4};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path);
			EXPECT_EQ(Achievements::GetExecutableNameFromPath(c.path), c.name);
			EXPECT_EQ(Achievements::ComputeGameHash(c.path, bytes), ExpectedHash(c.name, bytes));
		}
		// An empty file adds nothing to its name.
		EXPECT_EQ(Achievements::ComputeGameHash("cdrom0:\\A;1", {}), ExpectedHash("A", {}));
		EXPECT_EQ(Achievements::ComputeGameHash("cdrom0:\\A;1", {}).size(), 32u);
	}

	// --- Identification and loading ----------------------------------------------------------------

	class AchievementsGameTest : public AchievementsModuleTest
	{
	protected:
		// Initialised and logged in through the client.
		void StartLoggedIn()
		{
			ASSERT_TRUE(InitializeModule());
			ASSERT_TRUE(LogInThroughClient());
		}

		// The VM runs `path` with `crc`; the module is told and the load waited for.
		void Boot(const std::string& path, uint32_t crc)
		{
			FakeVM::Booted(path, crc);
			Achievements::GameChanged(0, crc);
			WaitForRequests();
		}

		static std::string Hash()
		{
			auto lock = Achievements::GetLock();
			return Achievements::State().game_hash;
		}

		static uint32_t IdentifiedCRC()
		{
			auto lock = Achievements::GetLock();
			return Achievements::State().identified_crc;
		}
	};

	TEST_F(AchievementsGameTest, LoadedGameGivesItsFacts)
	{
		StartLoggedIn();
		DropGSTasks();
		const std::string path = AddGameExecutable("game.elf", 1);
		Boot(path, 0x100);

		ASSERT_TRUE(Achievements::HasActiveGame());
		auto lock = Achievements::GetLock();
		const Achievements::ModuleState& s = Achievements::State();
		EXPECT_EQ(Achievements::GetGameID(), GAME_ID);
		EXPECT_EQ(Achievements::GetGameTitle(), GAME_TITLE);
		EXPECT_TRUE(Achievements::HasAchievements());
		EXPECT_TRUE(Achievements::HasLeaderboards());
		EXPECT_TRUE(Achievements::HasAchievementsOrLeaderboards());
		EXPECT_TRUE(Achievements::HasRichPresence());
		EXPECT_EQ(Achievements::GetGameIconURL(), m_service.Host() + "/Images/012345.png");
		EXPECT_EQ(s.game_icon_path, s.image_folder + "/game_012345.png");
		EXPECT_EQ(s.identified_crc, 0x100u);
		EXPECT_EQ(s.game_hash, ExpectedHash(path, ExecutableBytes(1)));
		EXPECT_EQ(s.load_game_request, 0u);
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		// The full-screen UI is made ready for the game's notifications.
		EXPECT_GE(GSTaskCount(), 1u);
	}

	TEST_F(AchievementsGameTest, GameIconFileNameIsMadeSafe)
	{
		StartLoggedIn();
		const std::string patch = std::string(GAME_PATCH_DATA).replace(
			std::string(GAME_PATCH_DATA).find("/Images/012345.png"), 18, R"(/Images/a:b\\c*d.png)");
		Boot(AddGameExecutable("game.elf", 1, GAME_ID, patch.c_str()), 0x100);
		ASSERT_TRUE(Achievements::HasActiveGame());
		auto lock = Achievements::GetLock();
		const Achievements::ModuleState& s = Achievements::State();
		const std::filesystem::path icon(s.game_icon_path);
		EXPECT_EQ(icon.parent_path().string(), s.image_folder);
		const std::string file = icon.filename().string();
		EXPECT_EQ(file.find_first_of(":\\*/"), std::string::npos) << file;
		EXPECT_TRUE(file.starts_with("game_")) << file;
	}

	TEST_F(AchievementsGameTest, SameCRCOrSameHashChangesNothing)
	{
		StartLoggedIn();
		TestLogCapture& log = Log();
		const std::string path = AddGameExecutable("game.elf", 1);
		Boot(path, 0x100);
		ASSERT_EQ(Achievements::GetGameID(), GAME_ID);
		ASSERT_EQ(m_service.Count("gameid"), 1u);
		EXPECT_TRUE(log.Contains("Hash for 'host:game.elf' (256 bytes, 256 bytes hashed): " + Hash())) << log.Text();

		// The same CRC again: not even hashed.
		Achievements::GameChanged(0, 0x100);
		// Another CRC whose executable hashes the same: the identified CRC keeps its value.
		FakeVM::Booted(path, 0x200);
		Achievements::GameChanged(0, 0x200);
		WaitForRequests();
		EXPECT_EQ(IdentifiedCRC(), 0x100u);
		EXPECT_EQ(m_service.Count("gameid"), 1u);
		EXPECT_EQ(Achievements::GetGameID(), GAME_ID);

		// Another executable: the old game goes, the new one is looked up.
		const std::string other = WriteExecutable("other.elf", ExecutableBytes(2));
		Boot(other, 0x300);
		EXPECT_EQ(IdentifiedCRC(), 0x300u);
		EXPECT_EQ(m_service.Count("gameid"), 2u);
		EXPECT_FALSE(Achievements::HasActiveGame());

		// The VM shuts down: no executable, no hash, no game.
		FakeVM::Reset();
		Achievements::GameChanged(0, 0);
		EXPECT_EQ(Hash(), "");
		EXPECT_EQ(IdentifiedCRC(), 0u);
	}

	TEST_F(AchievementsGameTest, LargeExecutableIsHashedOverItsFirst64MiB)
	{
		StartLoggedIn();
		// Sparse: a header, a hole, and a tail past 64 MiB that must not count.
		const std::string file = HostFolder() + "/big.elf";
		std::vector<uint8_t> head = ExecutableBytes(3, 4096);
		ASSERT_TRUE(FileSystem::WriteBinaryFile(file.c_str(), head.data(), head.size()));
		std::filesystem::resize_file(file, 0x4000000 + 0x100000);
		{
			FILE* fp = std::fopen(file.c_str(), "r+b");
			ASSERT_NE(fp, nullptr);
			std::fseek(fp, 0x4000000 + 10, SEEK_SET);
			std::fputc(0x5A, fp);
			std::fclose(fp);
		}
		std::vector<uint8_t> first(0x4000000, 0);
		std::memcpy(first.data(), head.data(), head.size());

		TestLogCapture& log = Log();
		Boot("host:big.elf", 0x400);
		const std::string expected = ExpectedHash("host:big.elf", first);
		EXPECT_EQ(Hash(), expected);
		EXPECT_TRUE(log.Contains("Hash for 'host:big.elf' (68157440 bytes, 67108864 bytes hashed): " + expected)) << log.Text();
		// The service does not know it.
		EXPECT_FALSE(Achievements::HasActiveGame());
	}

	TEST_F(AchievementsGameTest, UnreadableExecutableIsLoggedAndLoadsNothing)
	{
		StartLoggedIn();
		TestLogCapture& log = Log();
		// With nothing identified before, an unreadable executable changes nothing (no hash either way).
		Boot("host:missing.elf", 0x500);
		EXPECT_TRUE(log.Contains("Achievements: Failed to read ELF 'host:missing.elf' on disc: ")) << log.Text();
		EXPECT_EQ(IdentifiedCRC(), 0u);

		// After a game: that game goes, and the user is told.
		Boot(AddGameExecutable("game.elf", 1), 0x100);
		ASSERT_TRUE(Achievements::HasActiveGame());
		Boot("host:missing.elf", 0x500);
		EXPECT_TRUE(log.Contains("Failed to read executable from disc. Achievements disabled.")) << log.Text();
		EXPECT_EQ(Hash(), "");
		EXPECT_EQ(IdentifiedCRC(), 0x500u);
		EXPECT_EQ(m_service.Count("gameid"), 1u);
		EXPECT_FALSE(Achievements::HasActiveGame());
	}

	TEST_F(AchievementsGameTest, WithoutALoginTheHashIsKeptAndNothingLoads)
	{
		ASSERT_TRUE(InitializeModule());
		TestLogCapture& log = Log();
		const std::string path = AddGameExecutable("game.elf", 1);
		Boot(path, 0x100);
		EXPECT_EQ(Hash(), ExpectedHash(path, ExecutableBytes(1)));
		EXPECT_TRUE(log.Contains("Achievements: Skipping load game because we're not logged in.")) << log.Text();
		EXPECT_EQ(m_service.Count("gameid"), 0u);
		EXPECT_FALSE(Achievements::HasActiveGame());
	}

	TEST_F(AchievementsGameTest, FailedLoadsLeaveNoGame)
	{
		struct Case
		{
			const char* what;
			std::function<void(FakeAchievementsService&)> setup;
			bool known;
			const char* log_line;
		};
		const Case cases[] = {
			{"unknown game", [](FakeAchievementsService&) {}, false, "Achievements: Unknown game '"},
			{"service failure",
				[](FakeAchievementsService& service) {
					service.FailNext("patch", 500, R"({"Success":false,"Error":"Database is down"})");
				},
				true, "Achievements error: Loading game failed: Database is down"},
			{"no answer",
				[](FakeAchievementsService& service) { service.FailNext("gameid", 0, std::string()); },
				true, "Achievements error: Loading game failed: "},
		};
		uint8_t seed = 10;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			StartLoggedIn();
			{
				// A hardcore session: a game that cannot be loaded gives hardcore mode up.
				auto lock = Achievements::GetLock();
				Achievements::State().hardcore_mode = true;
				Achievements::State().client->SetHardcoreEnabled(true);
			}
			TestLogCapture log(Console::LogLevel::Verbose);
			c.setup(m_service);
			const std::string name = "game" + std::to_string(seed) + ".elf";
			const std::string path = c.known ? AddGameExecutable(name, seed) : WriteExecutable(name, ExecutableBytes(seed));
			Boot(path, 0x600 + seed);
			seed++;
			EXPECT_TRUE(log.Contains(c.log_line)) << log.Text();
			EXPECT_FALSE(Achievements::HasActiveGame());
			EXPECT_FALSE(Achievements::HasAchievementsOrLeaderboards());
			EXPECT_EQ(Achievements::GetGameTitle(), "");
			EXPECT_FALSE(Achievements::IsHardcoreModeActive());
			// The module stays up with no game.
			EXPECT_TRUE(Achievements::IsActive());
			ASSERT_TRUE(ShutdownModule());
		}
	}

	TEST_F(AchievementsGameTest, LoginRequiredChangesNothing)
	{
		ASSERT_TRUE(InitializeModule());
		const std::string path = AddGameExecutable("game.elf", 1);
		TestLogCapture& log = Log();
		{
			// A hardcore session whose token login is refused while the game waits for it.
			auto lock = Achievements::GetLock();
			Achievements::ModuleState& s = Achievements::State();
			s.hardcore_mode = true;
			s.client->SetHardcoreEnabled(true);
			s.client->BeginLoginWithToken(USER, "wrong-token", [](int, const char*) {});
		}
		Boot(path, 0x100);
		EXPECT_FALSE(Achievements::HasActiveGame());
		EXPECT_TRUE(Achievements::IsHardcoreModeActive());
		EXPECT_EQ(Hash(), ExpectedHash(path, ExecutableBytes(1)));
		EXPECT_EQ(m_service.Count("gameid"), 0u);
		EXPECT_FALSE(log.Contains("Loading game failed")) << log.Text();
		{
			auto lock = Achievements::GetLock();
			EXPECT_EQ(Achievements::State().load_game_request, 0u);
			Achievements::State().hardcore_mode = false;
		}
	}

	TEST_F(AchievementsGameTest, ShutdownUnloadsTheGameAndForgetsTheHash)
	{
		StartLoggedIn();
		Boot(AddGameExecutable("game.elf", 1), 0x100);
		ASSERT_TRUE(Achievements::HasActiveGame());
		{
			auto lock = Achievements::GetLock();
			Achievements::ModuleState& s = Achievements::State();
			s.leaderboard_trackers.push_back({});
			s.active_challenges.push_back({});
			s.has_progress_indicator = true;
		}
		ASSERT_TRUE(ShutdownModule());
		auto lock = Achievements::GetLock();
		const Achievements::ModuleState& s = Achievements::State();
		EXPECT_EQ(s.game_id, 0u);
		EXPECT_EQ(s.game_hash, "");
		EXPECT_EQ(s.identified_crc, 0u);
		EXPECT_TRUE(s.game_title.empty() && s.game_icon_url.empty() && s.game_icon_path.empty());
		EXPECT_FALSE(s.has_achievements || s.has_leaderboards || s.has_rich_presence);
		EXPECT_TRUE(s.leaderboard_trackers.empty());
		EXPECT_TRUE(s.active_challenges.empty());
		EXPECT_FALSE(s.has_progress_indicator);
		EXPECT_FALSE(s.hardcore_mode);
	}

	TEST_F(AchievementsGameTest, InitializeWithARunningVMIdentifiesTheGame)
	{
		const std::string path = AddGameExecutable("game.elf", 1);
		FakeVM::Booted(path, 0x100);
		ASSERT_TRUE(InitializeModule());
		EXPECT_EQ(Hash(), ExpectedHash(path, ExecutableBytes(1)));
		EXPECT_EQ(IdentifiedCRC(), 0x100u);
	}

	TEST_F(AchievementsGameTest, StoredLoginLoadsTheRunningGame)
	{
		// Identified at start-up, loaded once the stored login has been answered.
		struct Case
		{
			bool challenge;
			size_t notices;
		};
		for (const Case c : {Case{false, 0}, Case{true, 1}})
		{
			SCOPED_TRACE(c.challenge);
			EmuConfig.Achievements.ChallengeMode = c.challenge;
			StoreCredentials();
			const std::string path = AddGameExecutable("game.elf", 1);
			FakeVM::Booted(path, 0x100);
			DropGSTasks();
			ASSERT_TRUE(InitializeModule());
			// The notification position, and with hardcore mode wanted the notice that a reset
			// switches it on.
			EXPECT_EQ(GSTaskCount(), 1 + c.notices);
			EXPECT_FALSE(Achievements::IsHardcoreModeActive());
			EXPECT_TRUE(PumpUntil([]() { return Achievements::HasActiveGame(); }));
			EXPECT_EQ(Achievements::GetGameID(), GAME_ID);
			ASSERT_TRUE(ShutdownModule());
		}
	}

	// --- Changed options ---------------------------------------------------------------------------

	// Game 55 with an unofficial achievement besides (20, RAM byte 0x13 at 1).
	constexpr const char* GAME_WITH_UNOFFICIAL_PATCH_DATA =
		R"({"ID":55,"Title":"Test Game","ConsoleID":21,"ImageIcon":"/Images/012345.png",
		"Achievements":[
		{"ID":7,"Title":"First Steps","Description":"Reach five","Flags":3,"Points":5,"MemAddr":"0xH0010=5","Author":"t","BadgeName":"00042","Created":1,"Modified":2},
		{"ID":8,"Title":"Old Friend","Description":"Meet one","Flags":3,"Points":10,"MemAddr":"0xH0011=1","Author":"t","BadgeName":"00043","Created":1,"Modified":2},
		{"ID":20,"Title":"Draft","Description":"Not yet","Flags":5,"Points":1,"MemAddr":"0xH0013=1","Author":"t","BadgeName":"00044","Created":1,"Modified":2}],
		"Leaderboards":[]})";

	class AchievementsModesTest : public WithGuestMemory<AchievementsGameTest>
	{
	protected:
		// The modes the module's client plays the loaded game in, as what it does shows them: the
		// unofficial achievement is loaded; achievement 8, which the user has unlocked, is active
		// again (encore); achievement 7 triggers without its unlock being sent (spectator).
		struct Modes
		{
			bool unofficial;
			bool encore;
			bool spectator;
		};
		Modes PlayedModes()
		{
			Modes modes = {};
			{
				auto lock = Achievements::GetLock();
				Client* client = Achievements::State().client.get();
				EXPECT_NE(client, nullptr);
				if (!client)
					return modes;
				modes.unofficial = client->GetUserGameSummary().num_unofficial_achievements == 1;
				const std::unique_ptr<Client::AchievementList> list =
					client->CreateAchievementList(Client::ACHIEVEMENT_LIST_CORE, Client::ACHIEVEMENT_GROUPING_LOCK_STATE);
				EXPECT_NE(list, nullptr);
				for (const Client::AchievementBucket& bucket : list ? list->buckets : std::vector<Client::AchievementBucket>{})
				{
					for (const Client::Achievement& achievement : bucket.achievements)
					{
						if (achievement.id == 8)
							modes.encore = achievement.state == Client::ACHIEVEMENT_STATE_ACTIVE;
					}
				}
			}

			const size_t awards = m_service.Count("awardachievement");
			TestLogCapture log;
			m_ram[0x10] = 0;
			Achievements::FrameUpdate();
			Achievements::FrameUpdate();
			m_ram[0x10] = 5;
			Achievements::FrameUpdate();
			Achievements::FrameUpdate();
			WaitForRequests();
			EXPECT_TRUE(log.Contains("Achievements: Achievement First Steps (7) for game 55 unlocked")) << log.Text();
			modes.spectator = m_service.Count("awardachievement") == awards;
			return modes;
		}
	};

	TEST_F(AchievementsModesTest, ModeChangesAreAppliedOrRestartTheClientWithAGame)
	{
		m_service.SetUnlocks(GAME_ID, false, {8});
		StartLoggedIn();

		// No game: the client is told, the session stays, and the next game is played in the modes.
		KorvuConfig::AchievementsOptions old = EmuConfig.Achievements;
		EmuConfig.Achievements.EncoreMode = true;
		EmuConfig.Achievements.SpectatorMode = true;
		EmuConfig.Achievements.UnofficialTestMode = true;
		Achievements::UpdateSettings(old);
		{
			auto lock = Achievements::GetLock();
			const Client* client = Achievements::State().client.get();
			ASSERT_NE(client, nullptr);
			EXPECT_NE(client->GetUserInfo(), nullptr);
		}
		const std::string path = AddGameExecutable("game.elf", 1, GAME_ID, GAME_WITH_UNOFFICIAL_PATCH_DATA);
		Boot(path, 0x100);
		ASSERT_TRUE(Achievements::HasActiveGame());
		Modes modes = PlayedModes();
		EXPECT_TRUE(modes.unofficial);
		EXPECT_TRUE(modes.encore);
		EXPECT_TRUE(modes.spectator);

		// With a game the client starts over (a new client, which the stored login logs in again).
		old = EmuConfig.Achievements;
		EmuConfig.Achievements.EncoreMode = false;
		Achievements::UpdateSettings(old);
		{
			auto lock = Achievements::GetLock();
			const Client* client = Achievements::State().client.get();
			ASSERT_NE(client, nullptr);
			EXPECT_EQ(client->GetUserInfo(), nullptr);
		}
		EXPECT_FALSE(Achievements::HasActiveGame());
		// The running VM's game was identified again.
		EXPECT_EQ(IdentifiedCRC(), 0x100u);

		// Logged in again, the new client plays the next game without encore mode and still as a
		// spectator (with unofficial achievements).
		ASSERT_TRUE(LogInThroughClient());
		Boot(AddGameExecutable("game2.elf", 2, GAME_ID, GAME_WITH_UNOFFICIAL_PATCH_DATA), 0x200);
		ASSERT_TRUE(Achievements::HasActiveGame());
		modes = PlayedModes();
		EXPECT_TRUE(modes.unofficial);
		EXPECT_FALSE(modes.encore);
		EXPECT_TRUE(modes.spectator);
	}

	TEST_F(AchievementsGameTest, ChallengeModeSwitchedOnDuringPlayOnlyAnnouncesTheReset)
	{
		StartLoggedIn();
		KorvuConfig::AchievementsOptions old = EmuConfig.Achievements;
		EmuConfig.Achievements.ChallengeMode = true;
		DropGSTasks();
		// Without a game: nothing to announce.
		Achievements::UpdateSettings(old);
		EXPECT_EQ(GSTaskCount(), 0u);

		EmuConfig.Achievements.ChallengeMode = false;
		Boot(AddGameExecutable("game.elf", 1), 0x100);
		DropGSTasks();
		old = EmuConfig.Achievements;
		EmuConfig.Achievements.ChallengeMode = true;
		Achievements::UpdateSettings(old);
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		{
			auto lock = Achievements::GetLock();
			EXPECT_FALSE(Achievements::State().client->IsHardcoreEnabled());
		}
		// The notice that a reset will switch it on.
		EXPECT_EQ(GSTaskCount(), 1u);
		EXPECT_TRUE(Achievements::HasActiveGame());
	}

	TEST_F(AchievementsGameTest, EnabledSwitchesTheModuleOffAndOn)
	{
		StartLoggedIn();
		KorvuConfig::AchievementsOptions old = EmuConfig.Achievements;
		EmuConfig.Achievements.Enabled = false;
		Achievements::UpdateSettings(old);
		EXPECT_FALSE(Achievements::IsActive());

		old = EmuConfig.Achievements;
		EmuConfig.Achievements.Enabled = true;
		Achievements::UpdateSettings(old);
		EXPECT_TRUE(Achievements::IsActive());

		// A new position goes to the GS thread; an unchanged one does not.
		DropGSTasks();
		old = EmuConfig.Achievements;
		Achievements::UpdateSettings(old);
		EXPECT_EQ(GSTaskCount(), 0u);
		EmuConfig.Achievements.NotificationPosition = 7;
		Achievements::UpdateSettings(old);
		EXPECT_EQ(GSTaskCount(), 1u);
		EXPECT_EQ(RunGSTasks(), 1u);
	}
} // namespace AchievementsGameTests
