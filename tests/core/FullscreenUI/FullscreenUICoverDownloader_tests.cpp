// The cover downloader against our own HTTP server on 127.0.0.1: GameList::DownloadCovers over a game
// list of files made here (names by serial and by title, the content type before the URL's
// extension, names from the URL's path, entries that got a cover meanwhile, failed downloads passed
// over, the errors that stop a run), and its window with the worker: Start and Stop, the bar, the
// "Download Failed" toast, a Stop or Close during a stalled download, and the covers shown after a
// run. What the worker queues for the GS thread is held by the test's worker host (TestWorkerHost.h)
// and run by the test between frames.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/common/HTTP/HTTPTestServer.h"

#include "common/HTTP/HTTPDownloader.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/RGBA8Image.h"
#include "core/FullscreenUI/FullscreenUICoverDownloader.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/GameList.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "tests/TestLogCapture.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/support/TestWorkerHost.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace FullscreenUICoverDownloaderTest
{
	using FullscreenUITest::Fixture;

	void WriteCoverTestFile(const std::string& path, std::string_view data)
	{
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
	}

	// What a run reports.
	class CoverTestProgress final : public SilentProgressCallback
	{
	public:
		uint32_t range = 0;
		uint32_t value = 0;
		std::vector<std::string> statuses;
		std::vector<std::string> errors;

		bool IsCancellable() const override { return true; }
		void SetStatusText(const char* text) override { statuses.emplace_back(text); }
		void SetProgressRange(uint32_t r) override
		{
			range = r;
			value = 0;
		}
		void SetProgressValue(uint32_t v) override { value = v; }
		void IncrementProgressValue() override { value++; }
		void DisplayError(const char* message) override { errors.emplace_back(message); }
		void ModalError(const char* message) override { errors.emplace_back(message); }
	};

	class CoverDownloaderTest : public Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			// Saved first: the tear-down puts them back even when the server does not start.
			m_saved_folders = {EmuFolders::Settings, EmuFolders::Cache, EmuFolders::Covers};
			m_server.emplace();
			ASSERT_TRUE(m_server->IsRunning());
			EmuFolders::Settings = File("inis");
			EmuFolders::Cache = File("cache");
			EmuFolders::Covers = File("covers");
			for (const std::string& folder : {EmuFolders::Settings, EmuFolders::Cache})
				std::filesystem::create_directories(folder);
			TestFullscreenUI::ClearGameListEntries();
			m_workers.HoldGSQueue(true);
		}

		void TearDown() override
		{
			// The clearing shutdown cancels and joins a worker still running.
			Fixture::TearDown();
			RunPosted();
			m_workers.HoldGSQueue(false);
			TestFullscreenUI::ClearGameListEntries();
			EmuFolders::Settings = m_saved_folders[0];
			EmuFolders::Cache = m_saved_folders[1];
			EmuFolders::Covers = m_saved_folders[2];
			m_server.reset();
		}

		// Runs what the worker queued for the GS thread (held for the test, whose thread stands for it).
		size_t RunPosted() { return m_workers.RunHeldGSWork(); }

		// An executable: no serial, its file title as title.
		std::string AddElf(const std::string& name, char fill)
		{
			const std::string path = File("games/" + name);
			WriteCoverTestFile(path, std::string(256, fill));
			EXPECT_TRUE(GameList::RescanPath(path)) << path;
			return path;
		}

		// A disc image whose serial is SLUS-12345.
		std::string AddDisc(const std::string& name)
		{
			const std::filesystem::path folder = File("iso_files");
			std::filesystem::remove_all(folder);
			WriteCoverTestFile((folder / "SYSTEM.CNF").string(), "BOOT2 = cdrom0:\\SLUS_123.45;1\nVER = 1.00\nVMODE = NTSC\n");
			WriteCoverTestFile((folder / "SLUS_123.45").string(), std::string(4096, 'e'));
			const std::string image = File("games/" + name);
			std::filesystem::create_directories(File("games"));
			const std::string command = fmt::format("genisoimage -quiet -o '{}' '{}' 2>/dev/null", image, folder.string());
			EXPECT_EQ(std::system(command.c_str()), 0) << "genisoimage is needed: " << command;
			EXPECT_TRUE(GameList::RescanPath(image)) << image;
			return image;
		}

		// The covers folder's file names.
		std::set<std::string> Covers() const
		{
			std::set<std::string> names;
			std::error_code ec;
			for (const auto& file : std::filesystem::directory_iterator(EmuFolders::Covers, ec))
				names.insert(file.path().filename().string());
			return names;
		}

		void ClearCovers() const
		{
			std::filesystem::remove_all(EmuFolders::Covers);
		}

		// Clicks `item` of what the window drew. The window fits its height to its rows one frame late
		// and stays centred, so a frame that adds rows (the status and the bar once a run starts) moves
		// every button in the next: aim only once the item holds still.
		void Click(ImRect TestFullscreenUI::DrawnCoverDownloader::*item)
		{
			ImRect rect = Drawn().*item;
			for (int i = 0; i < 8; i++)
			{
				const ImRect before = rect;
				RenderFrame();
				rect = Drawn().*item;
				if (before.Min.x == rect.Min.x && before.Min.y == rect.Min.y && before.Max.x == rect.Max.x &&
					before.Max.y == rect.Max.y)
				{
					break;
				}
			}
			ASSERT_GT(rect.GetWidth(), 0.0f);
			ImGuiCompat::AddMousePosEvent(rect.GetCenter().x, rect.GetCenter().y);
			ImGuiCompat::AddMouseButtonEvent(0, true);
			RenderFrame();
			ImGuiCompat::AddMouseButtonEvent(0, false);
			RenderFrame();
		}

		// What the window drew in the last frame.
		static TestFullscreenUI::DrawnCoverDownloader Drawn() { return TestFullscreenUI::GetDrawnCoverDownloader(); }

		static TestFullscreenUI::CoverDownloaderState State()
		{
			return TestFullscreenUI::GetCoverDownloaderState();
		}

		// Draws frames until `done` holds (bounded), running what the worker posted.
		bool FramesUntil(const std::function<bool()>& done)
		{
			for (int i = 0; i < 4000; i++)
			{
				RunPosted();
				if (done())
					return true;
				RenderFrame();
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
			return false;
		}

		void OpenDownloader(const std::string& urls)
		{
			FullscreenUI::OpenCoverDownloader();
			RenderFrame();
			TestFullscreenUI::SetCoverDownloaderURLs(urls);
			RenderFrame();
			RenderFrame();
		}

		TestWorkerHost m_workers;
		std::optional<HTTPTestServer> m_server;
		std::vector<std::string> m_saved_folders;
	};

	TEST_F(CoverDownloaderTest, NamesBySerialOrTitleAndFromTheResponseOrTheURL)
	{
		AddDisc("game.iso");
		AddElf("alpha.elf", 'a');
		const std::string host = m_server->Http("");
		const std::string localhost = fmt::format("http://localhost:{}", m_server->HttpPort());
		struct Case
		{
			std::string url;
			bool use_serial;
			std::set<std::string> covers;
			const char* why;
		};
		const Case cases[] = {
			// An entry without a serial has no name to be saved under.
			{host + "/img/${serial}.png", true, {"SLUS-12345.png"}, "by serial, the URL's extension"},
			{host + "/img/${title}.jpg?type=image/png", false, {"game.png", "alpha.png"},
				"by title, the content type before the URL's extension"},
			{host + "/img/${filetitle}.webp?type=IMAGE/WEBP", false, {"game.webp", "alpha.webp"},
				"the content type in capitals"},
			{host + "/img/${serial}.png?s=2&t=x.jpg#part", true, {"SLUS-12345.png"}, "the query and fragment ignored"},
			{host + "/img/${serial}.png?type=image/png;%20q=1", true, {"SLUS-12345.png"},
				"a content type with parameters falls back to the URL"},
			{localhost + "/img/${serial}", true, {"SLUS-12345.jpg"}, "no dot in the URL: cover.jpg"},
			{host + "/img/${serial}", true, {}, "a last component without an extension: nothing written"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.why);
			ClearCovers();
			CoverTestProgress progress;
			std::vector<std::string> saved;
			EXPECT_TRUE(GameList::DownloadCovers({c.url}, c.use_serial, &progress,
				[&saved](const GameList::Entry* entry, std::string path) { saved.push_back(path); }));
			EXPECT_EQ(Covers(), c.covers);
			EXPECT_EQ(saved.size(), c.covers.size());
			EXPECT_EQ(progress.value, progress.range);
			EXPECT_TRUE(progress.errors.empty());
		}

		// What was written is the server's image.
		ClearCovers();
		ASSERT_TRUE(GameList::DownloadCovers({host + "/img/${serial}.png"}, true, nullptr));
		RGBA8Image image;
		ASSERT_TRUE(image.LoadFromFile(Path::Combine(EmuFolders::Covers, "SLUS-12345.png").c_str()));
		EXPECT_EQ(image.GetWidth(), 2u);
		EXPECT_EQ(image.GetHeight(), 3u);
	}

	TEST_F(CoverDownloaderTest, FailedDownloadsArePassedOverAndCoversFoundMeanwhileSkipped)
	{
		AddDisc("game.iso");
		const std::string host = m_server->Http("");
		CoverTestProgress progress;
		std::vector<std::string> saved;
		const auto save = [&saved](const GameList::Entry*, std::string path) { saved.push_back(path); };
		// An endless answer (refused at the bound of a cover), a 404, a refused scheme, then the
		// cover; the last template finds the cover and is skipped.
		TestLogCapture log;
		EXPECT_TRUE(GameList::DownloadCovers({host + "/endless?name=${serial}", host + "/img/missing-${serial}.png",
												 "ftp://127.0.0.1/${serial}.png", host + "/img/${serial}.png",
												 host + "/img/${serial}.jpg?type=image/jpeg"},
			true, &progress, save));
		EXPECT_EQ(Covers(), std::set<std::string>{"SLUS-12345.png"});
		EXPECT_TRUE(log.Contains("the response is larger than 33554432 bytes")) << log.Text();
		EXPECT_EQ(saved.size(), 1u);
		EXPECT_EQ(progress.range, 5u);
		EXPECT_EQ(progress.value, 5u);
		EXPECT_EQ(progress.statuses.size(), 4u) << "no status for the skipped download";
		ASSERT_FALSE(progress.statuses.empty());
		EXPECT_EQ(progress.statuses[0], "Downloading cover for game [SLUS-12345]...");

		// A game with a cover already is not in the list at all.
		CoverTestProgress again;
		EXPECT_FALSE(GameList::DownloadCovers({host + "/img/${serial}.png"}, true, &again));
		EXPECT_EQ(again.errors, std::vector<std::string>{"No URLs to download enumerated."});
	}

	TEST_F(CoverDownloaderTest, RunsThatDoNotStart)
	{
		const std::string host = m_server->Http("");
		const std::string no_variable = "URL template must contain at least one of ${title}, ${filetitle}, or ${serial}.";
		struct Case
		{
			std::vector<std::string> urls;
			bool with_game;
			bool covers_under_a_file;
			std::string error;
		};
		const Case cases[] = {
			{{}, true, false, no_variable},
			{{host + "/img/cover.png"}, true, false, no_variable},
			{{host + "/img/${serial}.png"}, false, false, "No URLs to download enumerated."},
			{{host + "/img/${serial}.png"}, true, true, "the covers folder"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.error);
			TestFullscreenUI::ClearGameListEntries();
			if (c.with_game)
				AddDisc("game.iso");
			const std::string saved_covers = EmuFolders::Covers;
			if (c.covers_under_a_file)
			{
				WriteCoverTestFile(File("plain-file"), "x");
				EmuFolders::Covers = File("plain-file") + "/covers";
			}
			CoverTestProgress progress;
			EXPECT_FALSE(GameList::DownloadCovers(c.urls, true, &progress));
			std::string error = c.error;
			if (c.covers_under_a_file)
				error = "Failed to create covers directory: " + EmuFolders::Covers;
			EXPECT_EQ(progress.errors, std::vector<std::string>{error});
			EmuFolders::Covers = saved_covers;
		}
	}

	TEST_F(CoverDownloaderTest, StartStopAndTheBar)
	{
		AddElf("alpha.elf", 'a');
		AddElf("beta.elf", 'b');
		OpenDownloader("");
		EXPECT_TRUE(FullscreenUI::State().windows.cover_downloader_open);
		EXPECT_TRUE(Drawn().drawn);
		EXPECT_TRUE(Drawn().start_shown);
		EXPECT_FALSE(Drawn().start_enabled) << "no URL";
		EXPECT_TRUE(Drawn().urls_enabled);
		EXPECT_TRUE(Drawn().use_title_enabled);
		EXPECT_FALSE(Drawn().bar_shown);

		// The executables have no serial: their covers go by title.
		Click(&TestFullscreenUI::DrawnCoverDownloader::use_title);
		EXPECT_TRUE(State().use_title);

		// Each download waits at the server until the test lets it go.
		TestFullscreenUI::SetCoverDownloaderURLs("  " + m_server->Http("/gate?id=${title}") + "  \n\n");
		RenderFrame();
		ASSERT_TRUE(Drawn().start_enabled);
		Click(&TestFullscreenUI::DrawnCoverDownloader::start);
		ASSERT_TRUE(FramesUntil([]() { return State().value == 0 && State().range == 2 && !State().status.empty(); }));
		RenderFrame();
		EXPECT_TRUE(State().running);
		EXPECT_TRUE(Drawn().stop_shown);
		EXPECT_FALSE(Drawn().start_shown);
		EXPECT_FALSE(Drawn().urls_enabled);
		EXPECT_FALSE(Drawn().use_title_enabled);
		EXPECT_TRUE(Drawn().bar_shown);
		EXPECT_EQ(Drawn().bar_text, "0%");
		EXPECT_EQ(Drawn().status, "Downloading cover for alpha []...");

		std::unique_ptr<HTTPDownloader> side = HTTPDownloader::Create("side");
		const auto release = [this, &side](const char* id) {
			side->CreateRequest(m_server->Http(std::string("/release?id=") + id), [](int32_t, const std::string&, HTTPDownloader::Data) {});
			side->WaitForAllRequests();
		};
		release("alpha");
		ASSERT_TRUE(FramesUntil([]() { return State().value == 1; }));
		RenderFrame();
		EXPECT_EQ(Drawn().bar_text, "50%");
		EXPECT_EQ(Drawn().status, "Downloading cover for beta []...");

		// Stop while beta's download waits: the run ends without waiting for the server.
		Click(&TestFullscreenUI::DrawnCoverDownloader::stop);
		EXPECT_FALSE(State().running);
		ASSERT_TRUE(FramesUntil([]() { return !State().has_worker; })) << "the worker ends and is joined";
		RenderFrame();
		EXPECT_FALSE(Drawn().stop_shown);
		EXPECT_TRUE(Drawn().start_shown);
		EXPECT_TRUE(Drawn().start_enabled);
		EXPECT_TRUE(Covers().empty());
		release("beta");
	}

	TEST_F(CoverDownloaderTest, StopOrCloseDuringAStalledDownloadWritesNothing)
	{
		AddDisc("game.iso");
		for (bool close : {false, true})
		{
			SCOPED_TRACE(close ? "Close" : "Stop");
			OpenDownloader(m_server->Http("/stall?${serial}"));
			Click(&TestFullscreenUI::DrawnCoverDownloader::start);
			ASSERT_TRUE(FramesUntil([]() { return !State().status.empty(); }));
			// The request is at the server; a few more passes of the worker's poll.
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			RenderFrame();
			Click(close ? &TestFullscreenUI::DrawnCoverDownloader::close : &TestFullscreenUI::DrawnCoverDownloader::stop);
			EXPECT_FALSE(State().running);
			EXPECT_EQ(FullscreenUI::State().windows.cover_downloader_open, !close);
			ASSERT_TRUE(FramesUntil([]() { return !State().has_worker; }));
			EXPECT_TRUE(Covers().empty());
			ImGuiFullscreen::ClearToast();
			if (!close)
				FullscreenUI::StopCoverDownloader();
		}
	}

	TEST_F(CoverDownloaderTest, AFailedRunEndsWithAToast)
	{
		AddDisc("game.iso");
		ImGuiFullscreen::ClearToast();
		OpenDownloader(m_server->Http("/img/cover.png"));
		Click(&TestFullscreenUI::DrawnCoverDownloader::start);
		ASSERT_TRUE(FramesUntil([]() { return !State().has_worker; }));
		EXPECT_TRUE(State().error);
		EXPECT_EQ(TestImGuiFullscreen::ToastText(),
			(std::pair<std::string, std::string>{"Download Failed",
				"Error: URL template must contain at least one of ${title}, ${filetitle}, or ${serial}."}));
	}

	TEST_F(CoverDownloaderTest, CoversShowInTheGameListAfterARun)
	{
		const std::string path = AddDisc("game.iso");
		{
			auto lock = GameList::GetLock();
			EXPECT_EQ(FullscreenUI::GetCoverForEntry(GameList::GetEntryForPath(path.c_str())), nullptr);
		}
		ImGuiFullscreen::ClearToast();
		OpenDownloader(m_server->Http("/img/${serial}.png"));
		Click(&TestFullscreenUI::DrawnCoverDownloader::start);
		ASSERT_TRUE(FramesUntil([]() { return !State().has_worker; }));
		EXPECT_EQ(Covers(), std::set<std::string>{"SLUS-12345.png"});
		EXPECT_EQ(TestImGuiFullscreen::ToastText().second, "") << "no toast after a good run";

		// The run cleared the cover cache: the list loads the new cover.
		const GSTexture* const placeholder = ImGuiFullscreen::GetPlaceholderTexture().get();
		const GSTexture* cover = nullptr;
		for (int i = 0; i < 500; i++)
		{
			{
				auto lock = GameList::GetLock();
				cover = FullscreenUI::GetCoverForEntry(GameList::GetEntryForPath(path.c_str()));
			}
			if (cover && cover != placeholder)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			RenderFrame();
		}
		ASSERT_NE(cover, nullptr);
		ASSERT_NE(cover, placeholder);
		EXPECT_EQ(ImGuiFullscreen::GetTextureWidth(cover), 2u);
		EXPECT_EQ(ImGuiFullscreen::GetTextureHeight(cover), 3u);
	}
} // namespace FullscreenUICoverDownloaderTest
