// HDD image creation on its worker threads: progress ids, sparse images of the asked size, the
// progress entry opened, updated and closed from the worker, the outcome reaching the GS thread (run
// here by the test, which holds what the workers queue for the GS thread) before the setting is
// written, cancelling during a write, two creations side by side, a worker that cannot start; and
// the page's way there: the size presets and custom sizes, the overwrite question, and the setting
// left alone when a creation fails. A gate where the worker updates its progress entry holds a write
// where a test needs it. The worker's calls are seen through the test's worker host (TestWorkerHost.h).

#include "tests/core/FullscreenUI/SettingsPageTestSupport.h"

#include "core/FullscreenUI/FullscreenUIHddCreate.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/ImGuiFullscreenTestSeams.h"
#include "tests/support/TestWorkerHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FullscreenUIHddCreateThreadsTest
{
	namespace fs = std::filesystem;
	using FullscreenUI::HddCreateInProgress;
	using HddCreateStep = TestWorkerHost::ProgressStep;
	using FullscreenUI::SettingsPage;
	using SettingsPageTest::PageFixture;
	using SettingsPageTest::WritePageTestFile;

	constexpr uint64_t GiB = uint64_t{1} << 30;

	const std::string HDD_ENABLE = "\uF0C7 Enable HDD";
	const std::string HDD_IMAGE = "\uF0A0 HDD Image Selection";

	// What the workers did with their progress entries.
	struct WorkerLog
	{
		struct Step
		{
			std::string id;
			HddCreateStep step;
			// The creation's progress entry right after the step (none once closed).
			std::optional<ImGuiFullscreenInternal::ProgressDialog> entry;
		};

		std::mutex mutex;
		std::condition_variable cv;
		std::vector<Step> steps;
		// Ids whose writes wait in their progress step until released or cancelled.
		std::set<std::string> held;
		std::set<std::string> waiting;
	};
	WorkerLog s_log;

	std::optional<ImGuiFullscreenInternal::ProgressDialog> FindProgressEntry(const std::string& id)
	{
		return TestImGuiFullscreen::FindProgressDialog(id.c_str());
	}

	void ObserveWorker(const char* id_text, HddCreateStep step)
	{
		const std::string id(id_text ? id_text : "");
		if (id.rfind("hdd_create_", 0) != 0)
			return;
		std::unique_lock lock(s_log.mutex);
		s_log.steps.push_back({id, step, FindProgressEntry(id)});
		if (step != HddCreateStep::Updated || !s_log.held.count(id))
			return;
		s_log.waiting.insert(id);
		s_log.cv.notify_all();
		// CancelAll cannot tell the gate (it waits for this worker), so the gate looks for its request:
		// the list emptied (a held creation stays listed until its worker is done with it).
		while (s_log.held.count(id) && TestFullscreenUI::GetHddCreationCount() > 0)
			s_log.cv.wait_for(lock, std::chrono::milliseconds(1));
		s_log.waiting.erase(id);
	}

	uint64_t AllocatedBytes(const std::string& path)
	{
		struct stat st = {};
		return (stat(path.c_str(), &st) == 0) ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
	}

	// Marks a file immutable (not even root may delete it) for its lifetime; false where the file
	// system or the process's capabilities do not allow it.
	class ImmutableFile
	{
	public:
		explicit ImmutableFile(std::string path)
			: m_path(std::move(path))
		{
			m_set = SetFlag(true);
		}
		~ImmutableFile()
		{
			if (m_set)
				SetFlag(false);
		}
		ImmutableFile(const ImmutableFile&) = delete;
		ImmutableFile& operator=(const ImmutableFile&) = delete;

		bool IsSet() const { return m_set; }

	private:
		bool SetFlag(bool on)
		{
			const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
			if (fd < 0)
				return false;
			int flags = 0;
			bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
			if (ok)
			{
				flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
				ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
			}
			close(fd);
			return ok;
		}

		std::string m_path;
		bool m_set = false;
	};

	class HddCreateTest : public PageFixture
	{
	protected:
		void SetUp() override
		{
			PageFixture::SetUp();
			ResetLog();
			m_workers.HoldGSQueue(true);
			m_workers.SetProgressObserver(&ObserveWorker);
		}

		void TearDown() override
		{
			ReleaseAll();
			HddCreateInProgress::CancelAll();
			m_workers.SetProgressObserver(nullptr);
			m_workers.HoldGSQueue(false);
			m_workers.FailThreadStarts(false);
			ResetLog();
			PageFixture::TearDown();
		}

		static void ResetLog()
		{
			std::unique_lock lock(s_log.mutex);
			s_log.steps.clear();
			s_log.held.clear();
			s_log.waiting.clear();
		}

		static void Hold(const std::string& id)
		{
			std::unique_lock lock(s_log.mutex);
			s_log.held.insert(id);
		}

		static void Release(const std::string& id)
		{
			std::unique_lock lock(s_log.mutex);
			s_log.held.erase(id);
			s_log.cv.notify_all();
		}

		static void ReleaseAll()
		{
			std::unique_lock lock(s_log.mutex);
			s_log.held.clear();
			s_log.cv.notify_all();
		}

		// Waits until the worker of this id waits in its progress step.
		static void WaitUntilHeld(const std::string& id)
		{
			std::unique_lock lock(s_log.mutex);
			s_log.cv.wait(lock, [&id]() { return s_log.waiting.count(id) != 0; });
		}

		void WaitForPosts(size_t count) { m_workers.WaitForHeldGSWork(count); }

		size_t PostedCount() { return m_workers.GetHeldGSWorkCount(); }

		// Runs what the workers queued for the GS thread, as the GS thread does; the number run.
		size_t RunPosted() { return m_workers.RunHeldGSWork(); }

		static std::vector<WorkerLog::Step> Steps()
		{
			std::unique_lock lock(s_log.mutex);
			return s_log.steps;
		}

		// The ids of the creations that opened their entries, in order.
		static std::vector<std::string> OpenedIds()
		{
			std::vector<std::string> ids;
			for (const WorkerLog::Step& step : Steps())
			{
				if (step.step == HddCreateStep::Opened)
					ids.push_back(step.id);
			}
			return ids;
		}

		static int IdNumber(const std::string& id)
		{
			EXPECT_EQ(id.rfind("hdd_create_", 0), 0u) << id;
			return std::stoi(id.substr(11));
		}

		// The id the next creation gets: a throwaway creation tells where the counter stands.
		std::string NextIdAfterProbe()
		{
			const std::string probe = File("probe.raw");
			EXPECT_TRUE(HddCreateInProgress::StartCreation(probe, 1, false));
			TestFullscreenUI::WaitForHddWorkers();
			RunPosted();
			m_rec.toasts.clear();
			fs::remove(probe);
			const std::vector<std::string> ids = OpenedIds();
			ResetLog();
			return "hdd_create_" + std::to_string(IdNumber(ids.back()) + 1);
		}

		// Waits for every worker, then runs what they posted.
		size_t Finish()
		{
			TestFullscreenUI::WaitForHddWorkers();
			return RunPosted();
		}

		TestWorkerHost m_workers;
	};

	TEST_F(HddCreateTest, CreatesASparseImageAndReportsOnTheGSThreadBeforeTheSettingIsWritten)
	{
		const std::string path = File("disk40.raw");
		int successes = 0;
		size_t toasts_at_success = 0;
		ASSERT_TRUE(HddCreateInProgress::StartCreation(path, 40, false, [&]() {
			successes++;
			toasts_at_success = m_rec.toasts.size();
		}));
		TestFullscreenUI::WaitForHddWorkers();
		EXPECT_EQ(TestFullscreenUI::GetHddWorkerCount(), 0u);
		EXPECT_EQ(TestFullscreenUI::GetHddCreationCount(), 0u);

		// 40 × 2^30 bytes, of which only a block or so was written.
		ASSERT_TRUE(fs::exists(path));
		EXPECT_EQ(fs::file_size(path), 40 * GiB);
		EXPECT_LT(AllocatedBytes(path), 64u << 20);

		// Opened at 0 of 40,960 MiB, updated, closed: all from the worker.
		const std::vector<WorkerLog::Step> steps = Steps();
		ASSERT_GE(steps.size(), 3u);
		const std::string id = steps.front().id;
		EXPECT_EQ(steps.front().step, HddCreateStep::Opened);
		ASSERT_TRUE(steps.front().entry.has_value());
		EXPECT_EQ(steps.front().entry->message, "\uF0A0 Creating HDD Image\n0 / 40960 MiB");
		EXPECT_EQ(steps.front().entry->min, 0);
		EXPECT_EQ(steps.front().entry->max, 40960);
		EXPECT_EQ(steps.front().entry->value, 0);
		const WorkerLog::Step& update = steps[steps.size() - 2];
		EXPECT_EQ(update.step, HddCreateStep::Updated);
		ASSERT_TRUE(update.entry.has_value());
		EXPECT_GT(update.entry->value, 0);
		EXPECT_EQ(update.entry->message,
			"\uF0A0 Creating HDD Image\n" + std::to_string(update.entry->value) + " / 40960 MiB");
		EXPECT_EQ(steps.back().step, HddCreateStep::Closed);
		EXPECT_FALSE(steps.back().entry.has_value());
		for (const WorkerLog::Step& step : steps)
			EXPECT_EQ(step.id, id);
		EXPECT_TRUE(TestImGuiFullscreen::ProgressDialogs().empty());

		// Nothing is shown or written until the GS thread runs the outcome.
		EXPECT_TRUE(m_rec.toasts.empty());
		EXPECT_EQ(successes, 0);
		EXPECT_EQ(RunPosted(), 1u);
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF058", "HDD image (40 GB) created successfully."}));
		EXPECT_EQ(successes, 1);
		EXPECT_EQ(toasts_at_success, 1u);
	}

	TEST_F(HddCreateTest, ProgressIdsCountUpAndRefusedCreationsTakeNone)
	{
		const std::string first = NextIdAfterProbe();
		ASSERT_TRUE(HddCreateInProgress::StartCreation(File("a.raw"), 1, false));
		EXPECT_FALSE(HddCreateInProgress::StartCreation(File("b.raw"), 0, false));
		EXPECT_FALSE(HddCreateInProgress::StartCreation(File("b.raw"), -5, false));
		EXPECT_FALSE(HddCreateInProgress::StartCreation("", 1, false));
		ASSERT_TRUE(HddCreateInProgress::StartCreation(File("c.raw"), 1, true));
		EXPECT_EQ(Finish(), 2u);
		EXPECT_FALSE(fs::exists(File("b.raw")));
		EXPECT_EQ(fs::file_size(File("c.raw")), GiB);

		std::vector<std::string> ids = OpenedIds();
		std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return IdNumber(a) < IdNumber(b); });
		EXPECT_EQ(ids, (std::vector<std::string>{first, "hdd_create_" + std::to_string(IdNumber(first) + 1)}));
		EXPECT_EQ(m_rec.toasts.size(), 2u);
	}

	TEST_F(HddCreateTest, CancelAllDuringAWriteReturnsAfterTheWorkerEnded)
	{
		const std::string id = NextIdAfterProbe();
		const std::string path = File("cancelled.raw");
		Hold(id);
		bool succeeded = false;
		ASSERT_TRUE(HddCreateInProgress::StartCreation(path, 2, false, [&]() { succeeded = true; }));
		WaitUntilHeld(id);
		EXPECT_TRUE(fs::exists(path));
		EXPECT_EQ(TestFullscreenUI::GetHddCreationCount(), 1u);
		ASSERT_TRUE(FindProgressEntry(id).has_value());

		HddCreateInProgress::CancelAll();
		// The worker has ended: its entry is closed, its outcome posted, its file gone.
		EXPECT_EQ(TestFullscreenUI::GetHddWorkerCount(), 0u);
		EXPECT_EQ(TestFullscreenUI::GetHddCreationCount(), 0u);
		EXPECT_EQ(PostedCount(), 1u);
		EXPECT_EQ(Steps().back().step, HddCreateStep::Closed);
		EXPECT_FALSE(FindProgressEntry(id).has_value());
		EXPECT_FALSE(fs::exists(path));

		EXPECT_EQ(RunPosted(), 1u);
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF071", "Failed to create HDD image."}));
		EXPECT_FALSE(succeeded);

		// With nothing running it does nothing.
		HddCreateInProgress::CancelAll();
		EXPECT_EQ(PostedCount(), 0u);
	}

	TEST_F(HddCreateTest, TwoCreationsRunSideBySide)
	{
		const std::string first = NextIdAfterProbe();
		const std::string second = "hdd_create_" + std::to_string(IdNumber(first) + 1);
		Hold(first);
		Hold(second);
		ASSERT_TRUE(HddCreateInProgress::StartCreation(File("one.raw"), 1, false));
		ASSERT_TRUE(HddCreateInProgress::StartCreation(File("two.raw"), 3, false));
		WaitUntilHeld(first);
		WaitUntilHeld(second);
		EXPECT_EQ(TestFullscreenUI::GetHddCreationCount(), 2u);
		ASSERT_TRUE(FindProgressEntry(first).has_value());
		ASSERT_TRUE(FindProgressEntry(second).has_value());
		EXPECT_EQ(FindProgressEntry(first)->max, 1024);
		EXPECT_EQ(FindProgressEntry(second)->max, 3072);

		// The second finishes first and takes only its own entry off the list.
		Release(second);
		WaitForPosts(1);
		EXPECT_EQ(TestFullscreenUI::GetHddCreationCount(), 1u);
		EXPECT_TRUE(FindProgressEntry(first).has_value());
		EXPECT_FALSE(FindProgressEntry(second).has_value());
		RunPosted();

		Release(first);
		Finish();
		EXPECT_EQ(TestFullscreenUI::GetHddCreationCount(), 0u);
		EXPECT_EQ(fs::file_size(File("one.raw")), GiB);
		EXPECT_EQ(fs::file_size(File("two.raw")), 3 * GiB);
		EXPECT_EQ(m_rec.toasts, (std::vector<std::pair<std::string, std::string>>{
									{"\uF058", "HDD image (3 GB) created successfully."},
									{"\uF058", "HDD image (1 GB) created successfully."}}));
	}

	TEST_F(HddCreateTest, AWorkerThatCannotStartIsTakenOffTheList)
	{
		m_workers.FailThreadStarts(true);
		const std::string path = File("nostart.raw");
		WritePageTestFile(path, "old image");
		bool succeeded = false;
		EXPECT_FALSE(HddCreateInProgress::StartCreation(path, 1, false, [&]() { succeeded = true; }));
		EXPECT_EQ(TestFullscreenUI::GetHddCreationCount(), 0u);
		EXPECT_EQ(TestFullscreenUI::GetHddWorkerCount(), 0u);
		EXPECT_TRUE(TestImGuiFullscreen::ProgressDialogs().empty());
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF071", "Failed to create HDD image."}));
		EXPECT_EQ(RunPosted(), 0u);
		EXPECT_FALSE(succeeded);
	}

	TEST_F(HddCreateTest, AnOldImageThatCannotBeDeletedIsReported)
	{
		const std::string first = NextIdAfterProbe();
		const std::string path = File("locked.raw");
		WritePageTestFile(path, "old image");
		{
			ImmutableFile locked(path);
			if (!locked.IsSet())
				GTEST_SKIP() << "files cannot be made immutable here";
			EXPECT_FALSE(HddCreateInProgress::StartCreation(path, 1, false));
		}
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(path), "old image");
		EXPECT_EQ(TestFullscreenUI::GetHddCreationCount(), 0u);
		EXPECT_EQ(TestFullscreenUI::GetHddWorkerCount(), 0u);
		ASSERT_EQ(m_rec.toasts.size(), 1u);
		EXPECT_EQ(m_rec.toasts[0],
			(std::pair<std::string, std::string>{"\uF071 HDD Creation Failed",
				"Failed to delete existing HDD image file 'locked.raw'. Please check file permissions and try again."}));

		// The refused creation used up its id.
		ASSERT_TRUE(HddCreateInProgress::StartCreation(path, 1, false));
		Finish();
		EXPECT_EQ(OpenedIds(), (std::vector<std::string>{"hdd_create_" + std::to_string(IdNumber(first) + 1)}));
		EXPECT_EQ(fs::file_size(path), GiB);
	}

	// --- The page's way to a creation ------------------------------------------------------------------

	class HddCreatePageTest : public HddCreateTest
	{
	protected:
		void SetUp() override
		{
			HddCreateTest::SetUp();
			Store(&Base(), "DEV9/Hdd", "HddEnable", "true");
		}

		std::optional<std::string> HddFile(SettingsInterface* si) { return Stored(si, "DEV9/Hdd", "HddFile"); }

		// Opens the size choice through "Create New...".
		void OpenSizeChoice()
		{
			PressRow(HDD_IMAGE);
			ASSERT_TRUE(m_rec.choice.has_value());
			const ImGuiFullscreen::ChoiceDialogOptions& options = m_rec.choice->options;
			ASSERT_EQ(options.back().first, "Create New...");
			m_rec.AnswerChoice(static_cast<int32_t>(options.size() - 1));
			ASSERT_TRUE(m_rec.choice.has_value());
			EXPECT_EQ(m_rec.choice->title, "+ Select HDD Size");
		}
	};

	TEST_F(HddCreatePageTest, PresetsAndCustomSizes)
	{
		struct Case
		{
			int preset;
			const char* text; // the custom size typed, for the "Custom..." preset
			const char* file; // the image made, or none
			const char* toast; // the refusal shown, or none
		};
		const Case cases[] = {
			{2, nullptr, "DEV9hdd_120GB_LBA28.raw", nullptr},
			{3, nullptr, "DEV9hdd_200GB_LBA48.raw", nullptr},
			{4, "40", "DEV9hdd_40GB_LBA28.raw", nullptr},
			{4, "121", "DEV9hdd_121GB_LBA48.raw", nullptr},
			{4, "2000", "DEV9hdd_2000GB_LBA48.raw", nullptr},
			{4, "39", nullptr, "HDD size must be between 40 GB and 2000 GB."},
			{4, "2001", nullptr, "HDD size must be between 40 GB and 2000 GB."},
			{4, "99999999999", nullptr, "Invalid size. Please enter a number between 40 and 2000."},
			{4, "", nullptr, nullptr},
		};
		OpenGlobalPage(SettingsPage::NetworkHDD);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.text ? c.text : std::to_string(c.preset));
			Store(&Base(), "DEV9/Hdd", "HddFile", std::nullopt);
			m_rec.toasts.clear();
			OpenSizeChoice();
			std::vector<std::string> labels;
			for (const auto& [label, checked] : m_rec.choice->options)
				labels.push_back(label + (checked ? " *" : ""));
			EXPECT_EQ(labels, (std::vector<std::string>{"40 GB (Recommended)", "80 GB", "120 GB (Max LBA28)",
								  "200 GB", "Custom..."}));
			m_rec.AnswerChoice(c.preset);
			EXPECT_FALSE(m_rec.choice.has_value());
			if (c.text)
			{
				ASSERT_TRUE(m_rec.input.has_value());
				EXPECT_EQ(m_rec.input->title, "\uF044 Custom HDD Size");
				EXPECT_EQ(m_rec.input->message, "Enter custom HDD size in gigabytes (40–2000):");
				EXPECT_EQ(m_rec.input->initial_text, "40");
				EXPECT_EQ(m_rec.input->ok_text, "\uF00C Create");
				EXPECT_EQ(m_rec.input->filter, ImGuiFullscreen::InputFilter::Numeric);
				m_rec.AnswerInput(c.text);
			}
			Finish();

			if (c.file)
			{
				const std::string path = File(c.file);
				const uint64_t size_gb = std::stoull(std::string(c.file).substr(8));
				ASSERT_TRUE(fs::exists(path));
				EXPECT_EQ(fs::file_size(path), size_gb * GiB);
				EXPECT_EQ(HddFile(&Base()), path);
				ASSERT_EQ(m_rec.toasts.size(), 1u);
				EXPECT_EQ(m_rec.toasts[0].first, "\uF058");
				fs::remove(path);
			}
			else
			{
				EXPECT_FALSE(HddFile(&Base()).has_value());
				if (c.toast)
				{
					ASSERT_EQ(m_rec.toasts.size(), 1u);
					EXPECT_EQ(m_rec.toasts[0], (std::pair<std::string, std::string>{"\uF071", c.toast}));
				}
				else
				{
					EXPECT_TRUE(m_rec.toasts.empty());
				}
			}
			EXPECT_EQ(OpenedIds().size(), c.file ? 1u : 0u);
			ResetLog();
		}
	}

	TEST_F(HddCreatePageTest, OverwriteQuestion)
	{
		const std::string path = File("DEV9hdd_40GB_LBA28.raw");
		WritePageTestFile(path, "old image");
		OpenGlobalPage(SettingsPage::NetworkHDD);

		OpenSizeChoice();
		m_rec.AnswerChoice(0);
		ASSERT_TRUE(m_rec.confirm.has_value());
		EXPECT_EQ(m_rec.confirm->title, "\uF071 File Already Exists");
		EXPECT_EQ(m_rec.confirm->message, "HDD image 'DEV9hdd_40GB_LBA28.raw' already exists. Do you want to overwrite it?");
		EXPECT_TRUE(m_rec.confirm->first_is_default);
		EXPECT_EQ(m_rec.confirm->first_button, "\uF00C Yes");
		EXPECT_EQ(m_rec.confirm->second_button, "\uF00D No");
		m_rec.AnswerConfirm(false);
		EXPECT_EQ(Finish(), 0u);
		EXPECT_EQ(SettingsPageTest::ReadPageTestFile(path), "old image");
		EXPECT_FALSE(HddFile(&Base()).has_value());
		EXPECT_TRUE(OpenedIds().empty());

		OpenSizeChoice();
		m_rec.AnswerChoice(0);
		m_rec.AnswerConfirm(true);
		EXPECT_EQ(Finish(), 1u);
		EXPECT_EQ(fs::file_size(path), 40 * GiB);
		EXPECT_EQ(HddFile(&Base()), path);
	}

	TEST_F(HddCreatePageTest, ACancelledCreationLeavesTheSettingAlone)
	{
		Store(&Base(), "DEV9/Hdd", "HddFile", "/images/current.raw");
		const std::string id = NextIdAfterProbe();
		OpenGlobalPage(SettingsPage::NetworkHDD);
		Hold(id);
		OpenSizeChoice();
		m_rec.AnswerChoice(1);
		WaitUntilHeld(id);
		// Until the image exists the page still shows the image in use.
		Draw();
		EXPECT_EQ(Row(HDD_IMAGE).value, "current.raw");

		FullscreenUI::CancelAllHddOperations();
		EXPECT_EQ(RunPosted(), 1u);
		EXPECT_FALSE(fs::exists(File("DEV9hdd_80GB_LBA28.raw")));
		EXPECT_EQ(HddFile(&Base()), "/images/current.raw");
		EXPECT_EQ(m_rec.toasts.back().second, "Failed to create HDD image.");
	}

	TEST_F(HddCreatePageTest, TheImageGoesIntoTheGameWhoseSettingsWereOpen)
	{
		OpenGamePage(SettingsPage::NetworkHDD);
		OpenSizeChoice();
		m_rec.AnswerChoice(0);
		Finish();
		const std::string path = File("DEV9hdd_40GB_LBA28.raw");
		EXPECT_EQ(HddFile(GameStore()), path);
		EXPECT_FALSE(HddFile(&Base()).has_value());
		EXPECT_TRUE(TakeGameChanged());
	}
} // namespace FullscreenUIHddCreateThreadsTest
