// The VM manager's rich presence against a listener of the test's in a temporary runtime folder: what
// the record holds for no game, a game, and a game of the achievements service with or without
// achievements; the start time across updates; and nothing at all while presence is off.

#include "VMManagerTestSupport.h"

#include "core/Achievements/AchievementsInternal.h"
#include "core/Patch/GameDatabase.h"
#include "core/Presence/PresenceClient.h"
#include "core/VM/GSDumpReplayer.h"
#include "tests/core/GSDumpTestSupport.h"
#include "tests/core/Presence/FakePresenceListener.h"
#include "tests/support/ComponentCalls.h"
#include "tests/support/TestVMGameInfo.h"

#include <filesystem>

#include <unistd.h>

namespace VMPresenceTests
{
	using Frame = FakePresenceListener::Frame;

	constexpr const char* ICON_URL = "https://media.example.invalid/Images/012345.png";

	class VMPresenceTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			if (HasFatalFailure())
				return;
			// The VM's client looks for the chat client here, so no chat client of the machine is reached.
			m_saved_runtime = EmuFolders::Runtime;
			EmuFolders::Runtime = m_dir;
			m_listener.emplace(m_dir);
			ASSERT_TRUE(m_listener->IsListening());
		}

		void TearDown() override
		{
			if (VMManager::Internal::IsDiscordPresenceActive())
			{
				VMManager::Internal::StopDiscordPresence();
				VMManager::Internal::SetDiscordPresenceActive(false);
			}
			SetAchievementsGame(false, false, "");
			m_listener.reset();
			EmuFolders::Runtime = m_saved_runtime;
			VMManagerTest::TearDown();
		}

		// What the achievements module knows of the game: loaded (with achievements or not), its icon,
		// and its rich presence (none when empty).
		static void SetAchievementsGame(bool loaded, bool has_achievements, const std::string& rich_presence,
			const std::string& icon_url = ICON_URL)
		{
			auto lock = Achievements::GetLock();
			Achievements::ModuleState& state = Achievements::State();
			state.game_id = loaded ? 55 : 0;
			state.has_achievements = has_achievements;
			state.has_leaderboards = false;
			state.has_rich_presence = !rich_presence.empty();
			state.rich_presence_string = rich_presence;
			state.game_icon_url = loaded ? icon_url : std::string();
			state.game_title = loaded ? "Test Game" : std::string();
		}

		// Starts the presence as the VM manager does when "EnableDiscordPresence" is on, and completes
		// the handshake; the first record is returned.
		std::string StartPresence()
		{
			VMManager::Internal::StartDiscordPresence();
			VMManager::Internal::SetDiscordPresenceActive(true);
			EXPECT_TRUE(m_listener->Accept());
			std::vector<Frame> frames = m_listener->Receive();
			EXPECT_EQ(frames.size(), 1u);
			if (frames.empty())
				return std::string();
			EXPECT_EQ(frames[0].opcode, PresenceClient::OPCODE_HANDSHAKE);
			EXPECT_EQ(frames[0].payload, PresenceClient::MakeHandshakeJson(PresenceClient::GetBuildApplicationId()));
			m_listener->SendReady();
			VMManager::Internal::RunDiscordPresenceCallbacks();
			return NextRecord();
		}

		// The one activity record the presence sent since the last look.
		std::string NextRecord()
		{
			const std::vector<Frame> frames = m_listener->Receive();
			EXPECT_EQ(frames.size(), 1u);
			if (frames.size() != 1)
				return std::string();
			EXPECT_EQ(frames[0].opcode, PresenceClient::OPCODE_FRAME);
			return frames[0].payload;
		}

		// The record the presence sends for an activity (the nonce counts the records of this start).
		static std::string Record(const PresenceClient::Activity* activity, uint32_t nonce)
		{
			return PresenceClient::MakeActivityJson(static_cast<int64_t>(getpid()), activity, nonce);
		}

		// The start time a record carries.
		static int64_t StartTime(const std::string& record)
		{
			const size_t pos = record.find("\"start\":");
			return pos == std::string::npos ? 0 : std::strtoll(record.c_str() + pos + 8, nullptr, 10);
		}

		static PresenceClient::Activity DefaultActivity(const std::string& details, int64_t start)
		{
			PresenceClient::Activity activity;
			activity.details = details;
			activity.start_timestamp = start;
			activity.large_image_key = "4k-korvu";
			activity.large_image_text = "KORVU PS2 Emulator";
			return activity;
		}

		std::string m_saved_runtime;
		std::optional<FakePresenceListener> m_listener;
	};

	TEST_F(VMPresenceTest, WhilePresenceIsOffNothingIsSent)
	{
		SetAchievementsGame(true, true, "In the Town");
		TestVMGameInfo::SetDiscDetails("SLUS-00001", {}, {}, "Test Game", 0x1234);
		TestComponentCalls::Log calls;
		VMManager::UpdateDiscordPresence(true);
		VMManager::UpdateDiscordPresence(false);
		EXPECT_FALSE(m_listener->Accept());
		// Both updates reached the presence, which dropped them.
		EXPECT_EQ(calls.Count("VMManager::Internal::RefreshDiscordPresence"), 2u);
	}

	TEST_F(VMPresenceTest, TheRecordFollowsTheGameAndKeepsItsStartTime)
	{
		// No game: "No Game Running" with the program's own image.
		const std::string first = StartPresence();
		const int64_t start = StartTime(first);
		EXPECT_NE(start, 0);
		PresenceClient::Activity expected = DefaultActivity("No Game Running", start);
		EXPECT_EQ(first, Record(&expected, 1));

		// A game the achievements service knows, with achievements and rich presence: its icon, its
		// title beside it, and the rich presence as the state, cut to 128 characters with "...".
		TestVMGameInfo::SetDiscDetails("SLUS-00001", {}, {}, "Test Game", 0x1234);
		SetAchievementsGame(true, true, std::string(200, 'r'));
		VMManager::UpdateDiscordPresence(false);
		expected = DefaultActivity("Test Game", start);
		expected.large_image_key = ICON_URL;
		expected.large_image_text = "Test Game";
		expected.state = std::string(125, 'r') + "...";
		EXPECT_EQ(NextRecord(), Record(&expected, 2));

		// A change of the rich presence keeps the start time.
		SetAchievementsGame(true, true, "In the Dungeon");
		VMManager::UpdateDiscordPresence(false);
		expected.state = "In the Dungeon";
		EXPECT_EQ(NextRecord(), Record(&expected, 3));

		// Without an icon URL the program's image stays; the state is still shown.
		SetAchievementsGame(true, true, "In the Town", std::string());
		VMManager::UpdateDiscordPresence(false);
		expected = DefaultActivity("Test Game", start);
		expected.state = "In the Town";
		EXPECT_EQ(NextRecord(), Record(&expected, 4));

		// Stopping clears the record before the connection goes.
		VMManager::Internal::StopDiscordPresence();
		VMManager::Internal::SetDiscordPresenceActive(false);
		EXPECT_EQ(NextRecord(), Record(nullptr, 5));
		m_listener->Receive();
		EXPECT_TRUE(m_listener->PeerClosed());
	}

	TEST_F(VMPresenceTest, AGameWithoutAchievementsNeverShowsRichPresence)
	{
		StartPresence();
		TestVMGameInfo::SetDiscDetails("SLUS-00002", {}, {}, "Plain Game", 0x5678);
		SetAchievementsGame(true, false, "Text the service has anyway");
		VMManager::UpdateDiscordPresence(true);
		const std::string record = NextRecord();
		const PresenceClient::Activity expected = DefaultActivity("Plain Game", StartTime(record));
		EXPECT_EQ(record, Record(&expected, 2));
		EXPECT_EQ(record.find("state"), std::string::npos);
	}
	TEST_F(VMPresenceTest, TheEnglishTitleIsShownWhenPreferredAndTheNativeOneBesideTheIcon)
	{
		// A game whose database entry has a native and an English name, as a dump announces it.
		const std::string old_resources = EmuFolders::Resources;
		EmuFolders::Resources = File("resources");
		std::filesystem::create_directories(EmuFolders::Resources);
		WriteFile(EmuFolders::Resources + "/GameIndex.yaml",
			"SLES-00001:\n  name: Spiel der Woche\n  name-en: Game of the Week\n");
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();
		GSDumpTestSupport::DumpBuilder dump;
		dump.Header("SLES-00001", 0x1234, {}, GSDumpTestSupport::Noise(8192, 1));
		dump.VSync(0);
		GSDumpTestSupport::WriteWholeFile(File("game.gs"), dump.bytes());
		Error error;
		ASSERT_TRUE(GSDumpReplayer::Initialize(File("game.gs").c_str(), &error)) << error.GetDescription();
		VMManager::UpdateDiscDetails(true);

		const std::string first = StartPresence();
		const int64_t start = StartTime(first);
		PresenceClient::Activity expected = DefaultActivity("Spiel der Woche", start);
		EXPECT_EQ(first, Record(&expected, 1));

		Base().SetBoolValue("UI", "PreferEnglishGameList", true);
		SetAchievementsGame(true, true, "");
		VMManager::UpdateDiscordPresence(false);
		expected = DefaultActivity("Game of the Week", start);
		expected.large_image_key = ICON_URL;
		expected.large_image_text = "Spiel der Woche";
		EXPECT_EQ(NextRecord(), Record(&expected, 2));

		GSDumpReplayer::Shutdown();
		EmuFolders::Resources = old_resources;
		GameDatabase::Unload();
		GameDatabase::EnsureLoaded();
	}
} // namespace VMPresenceTests
