// Hard-disk image creation in the background. Each creation is listed (under the list mutex) from
// its start until its worker finished it or CancelAll dropped it; the worker threads are kept apart
// (under their own mutex) until they are joined, so that CancelAll can wait for every one of them:
// after it returns no worker touches a progress entry or posts to the GS thread any more.

#include "core/FullscreenUI/FullscreenUIHddCreate.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/FullscreenUI/FullscreenUIState.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/Threading.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace
{
	using FullscreenUI::HddCreateInProgress;

	// The creations' part of the UI's state.
	FullscreenUI::FullscreenUIState::HddCreations& Creations()
	{
		return FullscreenUI::State().hdd_creations;
	}

	constexpr uint64_t HDD_BYTES_PER_GIB = uint64_t{1} << 30;
	constexpr uint64_t HDD_BYTES_PER_MIB = uint64_t{1} << 20;
	constexpr float HDD_RESULT_TOAST_SECONDS = 3.0f;
	constexpr float HDD_DELETE_TOAST_SECONDS = 5.0f;

	std::atomic<int32_t> s_hdd_next_id{0};

	std::string HddProgressText(int32_t current_mib, int32_t total_mib)
	{
		return fmt::format("{} Creating HDD Image\n{} / {} MiB", "\uF0A0", current_mib, total_mib);
	}

	int32_t HddMiBRoundedUp(uint64_t bytes)
	{
		return static_cast<int32_t>((bytes + HDD_BYTES_PER_MIB - 1) / HDD_BYTES_PER_MIB);
	}

	void RemoveFromHddList(const HddCreateInProgress* creation)
	{
		std::unique_lock lock(Creations().list_mutex);
		const auto it = std::find_if(Creations().in_progress.begin(), Creations().in_progress.end(),
			[creation](const std::shared_ptr<HddCreateInProgress>& listed) { return listed.get() == creation; });
		if (it != Creations().in_progress.end())
			Creations().in_progress.erase(it);
	}

	void RunHddWorker(std::shared_ptr<HddCreateInProgress> creation, std::function<void()> on_success,
		std::shared_ptr<std::atomic<bool>> finished)
	{
		Threading::SetNameOfCurrentThread("HddCreate");
		creation->Start();

		const bool failed = creation->m_errored.load();
		const uint64_t size_gb = creation->m_neededSize / HDD_BYTES_PER_GIB;
		// Off the list before the outcome goes out: whoever sees the outcome sees the list without it.
		RemoveFromHddList(creation.get());
		creation.reset();
		WorkerHost().QueueOnGSThread([failed, size_gb, on_success = std::move(on_success)]() {
			if (failed)
			{
				Widgets().ShowToast("\uF071", "Failed to create HDD image.", HDD_RESULT_TOAST_SECONDS);
				return;
			}
			Widgets().ShowToast(
				"\uF058", fmt::format("HDD image ({} GB) created successfully.", size_gb), HDD_RESULT_TOAST_SECONDS);
			if (on_success)
				on_success();
		});
		finished->store(true);
	}
} // namespace

void FullscreenUI::JoinHddWorkers(bool finished_only)
{
	std::vector<HddWorker> joining;
	{
		std::unique_lock lock(Creations().worker_mutex);
		for (auto it = Creations().workers.begin(); it != Creations().workers.end();)
		{
			if (!finished_only || it->finished->load())
			{
				joining.push_back(std::move(*it));
				it = Creations().workers.erase(it);
			}
			else
			{
				++it;
			}
		}
	}
	for (HddWorker& worker : joining)
		worker.thread->Join();
}

FullscreenUI::HddCreateInProgress::HddCreateInProgress(std::string progress_id)
	: m_progressId(std::move(progress_id))
{
}

FullscreenUI::HddCreateInProgress::~HddCreateInProgress() = default;

bool FullscreenUI::HddCreateInProgress::StartCreation(
	const std::string& path, int32_t size_gb, bool lba48, std::function<void()> on_success)
{
	// The addressing mode follows from the size when the image is opened; nothing to choose here.
	static_cast<void>(lba48);
	if (size_gb <= 0 || path.empty())
		return false;

	JoinHddWorkers(true);

	const int32_t id = s_hdd_next_id.fetch_add(1);
	auto creation = std::make_shared<HddCreateInProgress>(fmt::format("hdd_create_{}", id));

	if (FileSystem::FileExists(path) && !FileSystem::DeleteFile(path))
	{
		Widgets().ShowToast(fmt::format("{} HDD Creation Failed", "\uF071"),
			fmt::format("Failed to delete existing HDD image file '{}'. Please check file permissions and try again.",
				Path::GetFileName(path)),
			HDD_DELETE_TOAST_SECONDS);
		return false;
	}

	creation->m_filePath = path;
	creation->m_neededSize = static_cast<uint64_t>(size_gb) * HDD_BYTES_PER_GIB;

	{
		std::unique_lock lock(Creations().list_mutex);
		Creations().in_progress.push_back(creation);
	}

	HddWorker worker{std::make_unique<Threading::Thread>(), std::make_shared<std::atomic<bool>>(false)};
	const bool started = WorkerHost().StartThread(*worker.thread,
		[creation, on_success = std::move(on_success), finished = worker.finished]() mutable {
			RunHddWorker(std::move(creation), std::move(on_success), std::move(finished));
		});
	if (!started)
	{
		Console::Error("FullscreenUI: Could not start the worker that creates '%s'.", path.c_str());
		RemoveFromHddList(creation.get());
		Widgets().ShowToast("\uF071", "Failed to create HDD image.", HDD_RESULT_TOAST_SECONDS);
		return false;
	}

	std::unique_lock lock(Creations().worker_mutex);
	Creations().workers.push_back(std::move(worker));
	return true;
}

void FullscreenUI::HddCreateInProgress::CancelAll()
{
	{
		std::unique_lock lock(Creations().list_mutex);
		for (const std::shared_ptr<HddCreateInProgress>& creation : Creations().in_progress)
			creation->SetCanceled();
		Creations().in_progress.clear();
	}
	// With the list lock released: the workers take it to remove their entries.
	JoinHddWorkers(false);
}

void FullscreenUI::HddCreateInProgress::Init()
{
	m_totalMiB = HddMiBRoundedUp(m_neededSize);
	WorkerHost().OpenProgressDialog(m_progressId.c_str(), HddProgressText(0, m_totalMiB), 0, m_totalMiB, 0);
}

void FullscreenUI::HddCreateInProgress::SetFileProgress(uint64_t currentSize)
{
	const int32_t current = HddMiBRoundedUp(currentSize);
	WorkerHost().UpdateProgressDialog(
		m_progressId.c_str(), HddProgressText(current, m_totalMiB), 0, m_totalMiB, current);
}

void FullscreenUI::HddCreateInProgress::Cleanup()
{
	WorkerHost().CloseProgressDialog(m_progressId.c_str());
}

void FullscreenUI::CancelAllHddOperations()
{
	HddCreateInProgress::CancelAll();
}
