// The badge image cache against the fake service: a 200 answer is written and the texture cache is
// told (on the GS thread) to load the path again; a 404 leaves no file and the next ask downloads
// again; locked and unlocked badges are different files; names from the service never lead outside
// the image folder.

#include "tests/core/Achievements/AchievementsTestSupport.h"

#include "common/Path.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include <filesystem>

namespace AchievementsImagesTests
{
	using AchievementsTestSupport::AchievementsModuleTest;

	constexpr const char* BADGE_BYTES = "\x89PNG badge bytes";
	constexpr const char* LOCKED_BYTES = "\x89PNG locked badge bytes";

	class AchievementsImagesTest : public AchievementsModuleTest
	{
	protected:
		void SetUp() override
		{
			AchievementsModuleTest::SetUp();
			if (HasFatalFailure())
				return;
			m_service.SetImage("/Badge/00042.png", BADGE_BYTES);
			m_service.SetImage("/Badge/00042_lock.png", LOCKED_BYTES);

			// A client and downloader of the module's own kind, talking to the fake service.
			m_folder = Path::Combine(EmuFolders::Cache, "achievement_images");
			ASSERT_TRUE(FileSystem::CreateDirectoryPath(m_folder.c_str(), false));
			AchievementsClient::SetHost(m_service.Host());
			auto lock = Achievements::GetLock();
			Achievements::ModuleState& state = Achievements::State();
			m_old_folder = state.image_folder;
			state.image_folder = m_folder;
			if (!state.client)
			{
				state.downloader = HTTPDownloader::Create("achievements images test");
				ASSERT_TRUE(state.downloader);
				state.client = AchievementsClient::Create(
					state.downloader.get(), [](uint32_t, uint8_t*, uint32_t) -> uint32_t { return 0; });
				ASSERT_TRUE(state.client);
				m_own_client = true;
			}
		}

		void TearDown() override
		{
			{
				auto lock = Achievements::GetLock();
				Achievements::ModuleState& state = Achievements::State();
				if (m_own_client)
				{
					state.downloader->WaitForAllRequests();
					state.client.reset();
					state.downloader.reset();
				}
				state.image_folder = m_old_folder;
			}
			AchievementsClient::SetHost({});
			AchievementsModuleTest::TearDown();
		}

		static AchievementsClient::Achievement Achievement(const std::string& badge, const char* title = "First Steps")
		{
			AchievementsClient::Achievement achievement;
			achievement.title = title;
			achievement.badge_name = badge;
			achievement.id = 7;
			return achievement;
		}

		std::string BadgePath(const AchievementsClient::Achievement& achievement, int state)
		{
			auto lock = Achievements::GetLock();
			return Achievements::GetAchievementBadgePath(achievement, state);
		}

		static std::string ReadFile(const std::string& path)
		{
			const std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadBinaryFile(path.c_str());
			return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
		}

		// Whether the UI's texture cache holds `path`, asked by dropping it from the cache and, when it
		// was there, putting it back.
		static bool IsTextureCached(const std::string& path)
		{
			if (!ImGuiFullscreen::InvalidateCachedTexture(path))
				return false;
			ImGuiFullscreen::GetCachedTexture(path);
			return true;
		}

		// Every file below the test's folder.
		std::vector<std::string> AllFiles() const
		{
			std::vector<std::string> files;
			for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path()))
			{
				if (!entry.is_directory())
					files.push_back(entry.path().string());
			}
			return files;
		}

		std::string m_folder;
		std::string m_old_folder;
		bool m_own_client = false;
	};

	TEST_F(AchievementsImagesTest, ADownloadedBadgeIsWrittenAndItsTextureReloaded)
	{
		const AchievementsClient::Achievement achievement = Achievement("00042");
		const std::string expected = Path::Combine(m_folder, "achievement_00042.png");

		// The UI drew the path before the file existed: its cache holds the placeholder.
		ImGuiFullscreen::GetCachedTexture(expected);

		EXPECT_EQ(BadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED), expected);
		EXPECT_FALSE(FileSystem::FileExists(expected.c_str())) << "written before the answer came";
		WaitForRequests();

		EXPECT_EQ(ReadFile(expected), BADGE_BYTES);
		ASSERT_EQ(m_service.Count("image"), 1u);
		EXPECT_EQ(m_service.Requests("image")[0].path, "/Badge/00042.png");
		// The texture cache is the GS thread's: the path is dropped there, and only there.
		EXPECT_TRUE(IsTextureCached(expected));
		EXPECT_EQ(RunGSTasks(), 1u);
		EXPECT_FALSE(IsTextureCached(expected));

		// A file that exists is never downloaded again.
		EXPECT_EQ(BadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED), expected);
		WaitForRequests();
		EXPECT_EQ(m_service.Count("image"), 1u);
		EXPECT_EQ(GSTaskCount(), 0u);
	}

	TEST_F(AchievementsImagesTest, LockedAndUnlockedBadgesAreDifferentFiles)
	{
		const AchievementsClient::Achievement achievement = Achievement("00042");
		const std::string locked = BadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_ACTIVE);
		EXPECT_EQ(locked, Path::Combine(m_folder, "achievement_00042_lock.png"));
		// Every state but "unlocked" is the locked badge.
		for (int state : {AchievementsClient::ACHIEVEMENT_STATE_INACTIVE, AchievementsClient::ACHIEVEMENT_STATE_DISABLED})
			EXPECT_EQ(BadgePath(achievement, state), locked) << state;
		WaitForRequests();
		EXPECT_EQ(ReadFile(locked), LOCKED_BYTES);

		const std::string unlocked = BadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
		EXPECT_EQ(unlocked, Path::Combine(m_folder, "achievement_00042.png"));
		WaitForRequests();
		EXPECT_EQ(ReadFile(unlocked), BADGE_BYTES);
		EXPECT_EQ(ReadFile(locked), LOCKED_BYTES);
	}

	TEST_F(AchievementsImagesTest, AFailedDownloadLeavesNoFileAndIsTriedAgain)
	{
		// The service has no such image (404), then cannot be reached at all for one request.
		const AchievementsClient::Achievement achievement = Achievement("00099");
		const std::string path = BadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
		WaitForRequests();
		EXPECT_FALSE(FileSystem::FileExists(path.c_str()));
		EXPECT_EQ(m_service.Count("image"), 1u);

		m_service.FailNext("image", 0, std::string());
		EXPECT_EQ(BadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED), path);
		WaitForRequests();
		EXPECT_FALSE(FileSystem::FileExists(path.c_str()));
		EXPECT_EQ(m_service.Count("image"), 2u);

		// Once the service has it, the next ask writes it.
		m_service.SetImage("/Badge/00099.png", BADGE_BYTES);
		BadgePath(achievement, AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
		WaitForRequests();
		EXPECT_EQ(ReadFile(path), BADGE_BYTES);
		EXPECT_EQ(GSTaskCount(), 1u);
	}

	TEST_F(AchievementsImagesTest, AnAnswerTooLargeForABadgeIsRefused)
	{
		// A badge is a small picture: an answer past 4 MiB fails at the bound instead of filling
		// memory, and leaves no file.
		m_service.SetImage("/Badge/00077.png", std::string(4 * 1024 * 1024 + 1, 'b'));
		TestLogCapture log;
		const std::string path = BadgePath(Achievement("00077"), AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
		WaitForRequests();
		EXPECT_FALSE(FileSystem::FileExists(path.c_str()));
		EXPECT_TRUE(log.Contains("the response is larger than 4194304 bytes")) << log.Text();
		EXPECT_EQ(GSTaskCount(), 0u);
	}

	TEST_F(AchievementsImagesTest, AnEmptyBadgeNameHasNoPathAndNoRequest)
	{
		EXPECT_EQ(BadgePath(Achievement(""), AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED), "");
		EXPECT_EQ(BadgePath(Achievement(""), AchievementsClient::ACHIEVEMENT_STATE_ACTIVE), "");

		auto lock = Achievements::GetLock();
		EXPECT_EQ(Achievements::GetSubsetBadgePath(nullptr), "");
		AchievementsClient::Subset subset;
		subset.badge_url = m_service.Host() + "/Badge/00042.png";
		EXPECT_EQ(Achievements::GetSubsetBadgePath(&subset), "");
		lock.unlock();
		WaitForRequests();
		EXPECT_EQ(m_service.Count("image"), 0u);
	}

	TEST_F(AchievementsImagesTest, WithoutAnImageFolderNothingIsFetchedOrWritten)
	{
		// Before the folder is set, a bare file name would land in the file system's root.
		{
			auto lock = Achievements::GetLock();
			Achievements::State().image_folder.clear();
		}
		EXPECT_EQ(BadgePath(Achievement("00042"), AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED), "");
		AchievementsClient::Subset subset;
		subset.badge_name = "bonus";
		subset.badge_url = m_service.Host() + "/Badge/00042.png";
		{
			auto lock = Achievements::GetLock();
			EXPECT_EQ(Achievements::GetSubsetBadgePath(&subset), "");
		}
		WaitForRequests();
		EXPECT_EQ(m_service.Count("image"), 0u);
	}

	TEST_F(AchievementsImagesTest, SubsetBadgesComeFromTheirOwnURL)
	{
		AchievementsClient::Subset subset;
		subset.badge_name = "bonus";
		subset.badge_url = m_service.Host() + "/Badge/00042.png";
		const std::string expected = Path::Combine(m_folder, "subset_bonus.png");
		{
			auto lock = Achievements::GetLock();
			EXPECT_EQ(Achievements::GetSubsetBadgePath(&subset), expected);
		}
		WaitForRequests();
		EXPECT_EQ(ReadFile(expected), BADGE_BYTES);

		// Present: no request. Without a URL: the path, but nothing to fetch.
		AchievementsClient::Subset no_url;
		no_url.badge_name = "other";
		{
			auto lock = Achievements::GetLock();
			EXPECT_EQ(Achievements::GetSubsetBadgePath(&subset), expected);
			EXPECT_EQ(Achievements::GetSubsetBadgePath(&no_url), Path::Combine(m_folder, "subset_other.png"));
		}
		WaitForRequests();
		EXPECT_EQ(m_service.Count("image"), 1u);
	}

	TEST_F(AchievementsImagesTest, HostileBadgeNamesStayInsideTheImageFolder)
	{
		struct Case
		{
			const char* badge;
			const char* file;
		};
		const Case cases[] = {
			{"../x", "subset_.._x.png"},
			{"a/b", "subset_a_b.png"},
			{"..\\..\\y", "subset_.._.._y.png"},
			{"/etc/passwd", "subset__etc_passwd.png"},
			{"..", "subset_._.png"},
			{"c:*?<>|\"d", "subset_c_______d.png"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.badge);
			AchievementsClient::Subset subset;
			subset.badge_name = c.badge;
			subset.badge_url = m_service.Host() + "/Badge/00042.png";
			std::string path;
			{
				auto lock = Achievements::GetLock();
				path = Achievements::GetSubsetBadgePath(&subset);
			}
			EXPECT_EQ(path, Path::Combine(m_folder, c.file));
			WaitForRequests();
			EXPECT_EQ(ReadFile(path), BADGE_BYTES);

			// The achievement badge of the same name is made safe the same way.
			const std::string badge = BadgePath(Achievement(c.badge), AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
			EXPECT_EQ(Path::GetDirectory(badge), m_folder);
			EXPECT_EQ(Path::GetFileName(badge).substr(0, 12), "achievement_");
			WaitForRequests();
		}

		// Nothing was written anywhere but the image folder.
		for (const std::string& file : AllFiles())
			EXPECT_EQ(Path::GetDirectory(file), m_folder) << file;
	}

	TEST_F(AchievementsImagesTest, AFileThatCannotBeWrittenIsLoggedAndTheCacheLeftAlone)
	{
		// A folder in the badge file's place: the answer arrives but cannot be written there.
		const std::string path = Path::Combine(m_folder, "achievement_00042.png");
		ASSERT_TRUE(FileSystem::CreateDirectoryPath(path.c_str(), false));
		TestLogCapture& log = Log();

		BadgePath(Achievement("00042"), AchievementsClient::ACHIEVEMENT_STATE_UNLOCKED);
		WaitForRequests();
		EXPECT_EQ(m_service.Count("image"), 1u);
		EXPECT_TRUE(log.Contains("Failed to write badge image to '" + path + "'")) << log.Text();
		EXPECT_EQ(GSTaskCount(), 0u);
	}
} // namespace AchievementsImagesTests
