// The achievements module against the fake service: its lifecycle, settings, memory reads, game
// identification and loading, frame step and save-state progress.

#include "tests/core/Achievements/AchievementsTestSupport.h"

#include "core/Achievements/RAIntegration.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace AchievementsModuleTests
{
	using namespace AchievementsTestSupport;
	using Client = ::AchievementsClient;

	TEST(AchievementsTestSupport, ExpectedHashIsTheDigestOfNameAndBytes)
	{
		EXPECT_EQ(ExpectedHash("", {1, 2, 3}), "");
		EXPECT_EQ(ExpectedHash("a", {'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
	}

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

	// --- Lifecycle ---------------------------------------------------------------------------------

	TEST_F(AchievementsModuleTest, InitializeCreatesTheClientAndShutdownTakesItAway)
	{
		TestLogCapture& log = Log();
		EXPECT_FALSE(Achievements::IsActive());
		ASSERT_TRUE(InitializeModule());
		EXPECT_TRUE(Achievements::IsActive());
		EXPECT_FALSE(Achievements::IsUsingRAIntegration());
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		EXPECT_FALSE(Achievements::HasActiveGame());
		{
			auto lock = Achievements::GetLock();
			const Achievements::ModuleState& s = Achievements::State();
			ASSERT_TRUE(s.client && s.downloader);
			EXPECT_FALSE(s.client->IsHardcoreEnabled());
			EXPECT_EQ(s.image_folder, EmuFolders::Cache + "/achievement_images");
		}
		EXPECT_TRUE(FileSystem::DirectoryExists((EmuFolders::Cache + "/achievement_images").c_str()));
		// The notification position goes to the GS thread.
		EXPECT_GE(RunGSTasks(), 1u);

		// The "Host" setting sends the client to the fake service.
		EXPECT_TRUE(log.Contains("Achievements: Using custom host " + m_service.Host())) << log.Text();
		EXPECT_TRUE(LogInThroughClient());
		EXPECT_EQ(m_service.Count("login"), 1u);

		EXPECT_TRUE(ShutdownModule());
		EXPECT_FALSE(Achievements::IsActive());
		{
			auto lock = Achievements::GetLock();
			EXPECT_FALSE(Achievements::State().client);
			EXPECT_FALSE(Achievements::State().downloader);
		}
		// Nothing left to shut down; every entry point is then a no-op.
		EXPECT_TRUE(ShutdownModule());
		Achievements::FrameUpdate();
		Achievements::IdleUpdate();
		Achievements::ResetClient();
		Achievements::GameChanged(1, 2);
		std::vector<uint8_t> buffer;
		memSavingState writer(buffer);
		Achievements::SaveState(writer);
		EXPECT_EQ(writer.GetPosition(), 0u);
		EXPECT_TRUE(Achievements::ConfirmSystemReset());
	}

	TEST_F(AchievementsModuleTest, InitializeReadsTheSettingsBeforeTakingItsLock)
	{
		// The settings pages take the achievements lock while they hold the settings lock. A start
		// that took its own lock before reading the host and the stored login would wait for the
		// settings lock while holding it: the page would then wait for ever.
		bool initialized = false;
		std::thread start;
		bool achievements_lock_free = false;
		{
			auto settings_lock = Host::GetSettingsLock();
			start = std::thread([&initialized]() { initialized = Achievements::Initialize(); });
			std::unique_lock<std::recursive_mutex> probe = Achievements::GetLock();
			probe.unlock();
			// The start waits for the settings lock; the achievements lock stays free meanwhile.
			const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
			while (!achievements_lock_free && std::chrono::steady_clock::now() < give_up)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
				achievements_lock_free = probe.try_lock();
				if (achievements_lock_free)
					probe.unlock();
			}
		}
		start.join();
		EXPECT_TRUE(achievements_lock_free);
		EXPECT_TRUE(initialized);
		EXPECT_TRUE(Achievements::IsActive());
		EXPECT_TRUE(ShutdownModule());
	}

	TEST_F(AchievementsModuleTest, ExternalLibraryModeCreatesNoClientAndTakesEveryDefault)
	{
		Achievements::SwitchToRAIntegration();
		EXPECT_TRUE(Achievements::IsUsingRAIntegration());
		EXPECT_TRUE(InitializeModule());
		EXPECT_TRUE(Achievements::IsActive());
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		EXPECT_TRUE(Achievements::ConfirmSystemReset());
		{
			auto lock = Achievements::GetLock();
			EXPECT_FALSE(Achievements::State().client);
		}
		EXPECT_EQ(m_service.Requests().size(), 0u);

		// Every game gets id 0, and a state gets no block.
		FakeVM::Booted(AddGameExecutable("game.elf", 1), 0x100);
		Achievements::GameChanged(0, 0x100);
		EXPECT_EQ(Achievements::GetGameID(), 0u);
		std::vector<uint8_t> buffer;
		memSavingState writer(buffer);
		Achievements::SaveState(writer);
		EXPECT_EQ(writer.GetPosition(), 0u);

		// Nothing to shut down here; with a library attached it would be asked.
		EXPECT_TRUE(Achievements::Shutdown(true));
		EXPECT_TRUE(Achievements::IsActive());
	}

	TEST(AchievementsNotificationPosition, EachSettingHasItsAnchorsAndDirection)
	{
		struct Case
		{
			uint8_t setting;
			float x, y, direction;
		};
		const Case cases[] = {
			{1, 0.0f, 0.15f, 1.0f},
			{2, 0.5f, 0.15f, 1.0f},
			{3, 1.0f, 0.15f, 1.0f},
			{4, 0.0f, 0.5f, 1.0f},
			{5, 0.5f, 0.5f, 1.0f},
			{6, 1.0f, 0.5f, 1.0f},
			{7, 0.0f, 0.85f, -1.0f},
			{8, 0.5f, 0.85f, -1.0f},
			{9, 1.0f, 0.85f, -1.0f},
			// 0 wraps round to the last position.
			{0, 1.0f, 0.85f, -1.0f},
			{10, 1.0f, 0.85f, -1.0f},
			{255, 1.0f, 0.85f, -1.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.setting));
			const Achievements::NotificationPosition where = Achievements::GetNotificationPosition(c.setting);
			EXPECT_EQ(where.x, c.x);
			EXPECT_EQ(where.y, c.y);
			EXPECT_EQ(where.direction, c.direction);
		}
	}

	TEST_F(AchievementsModuleTest, ErrorReportsGoToTheLogAndTheScreen)
	{
		TestLogCapture& log = Log();
		Achievements::ReportError("plain");
		Achievements::ReportFormattedError("Login failed: {}", "bad token");
		Achievements::ReportRCError(Client::RESULT_LOGIN_REQUIRED, "rc_client_user_get_image_url() failed: ");
		// A format without a place for the argument keeps its text.
		Achievements::ReportFormattedError("No argument", "ignored");
		const std::string text = log.Text();
		EXPECT_NE(text.find("Achievements error: plain"), std::string::npos) << text;
		EXPECT_NE(text.find("Achievements error: Login failed: bad token"), std::string::npos) << text;
		EXPECT_NE(text.find("Achievements error: rc_client_user_get_image_url() failed:  (Login required)"), std::string::npos)
			<< text;
		EXPECT_NE(text.find("Achievements error: No argument"), std::string::npos) << text;
		EXPECT_EQ(text.find("ignored"), std::string::npos) << text;
	}

	TEST_F(AchievementsModuleTest, FailedDirectoryCreationIsReported)
	{
		// The cache folder's parent does not exist: the image folder cannot be made without parents.
		EmuFolders::Cache = m_dir.File("missing/cache");
		TestLogCapture& log = Log();
		Achievements::EnsureCacheDirectoriesExist();
		EXPECT_TRUE(log.Contains("Achievements error: Failed to create cache directory '" + EmuFolders::Cache +
								 "/achievement_images'"))
			<< log.Text();
	}
} // namespace AchievementsModuleTests
