// Hard-disk images for the expansion bay created in the background: each creation runs the image
// writer on a worker thread of its own, shows its progress in a progress entry of the full-screen
// UI, and brings its outcome back to the GS thread as a toast. Creations are started from the
// settings pages (GS thread) and cancelled together when the UI shuts down.
#pragma once

#include "core/DEV9/ATA/HddCreate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace FullscreenUI
{
	class HddCreateInProgress final : public HddCreate
	{
	public:
		explicit HddCreateInProgress(std::string progress_id);
		~HddCreateInProgress() override;

		// Starts creating an image of `size_gb` GiB at `path` (an existing file there is deleted
		// first). GS thread. False when nothing was started: a size below 1, an empty path, an old
		// file that cannot be deleted or a worker that cannot start (the last two with a toast).
		// `on_success` runs on the GS thread after the success toast, and only then; a failed or
		// cancelled creation never calls it. `lba48` does not change what is created.
		static bool StartCreation(
			const std::string& path, int32_t size_gb, bool lba48, std::function<void()> on_success = {});

		// Asks every running creation to stop and returns once all workers have ended (each stops
		// within one block of its write; its partial file is deleted and its failure toast posted).
		// GS thread.
		static void CancelAll();

		const std::string& GetProgressId() const { return m_progressId; }
		// The image size in MiB, rounded up (0 until the worker began).
		int32_t GetTotalMiB() const { return m_totalMiB; }
		// CancelAll asked this creation to stop.
		bool IsCancelRequested() const { return m_cancelRequested.load(); }

	protected:
		void Init() override;
		void Cleanup() override;
		void SetFileProgress(uint64_t currentSize) override;

	private:
		void RequestCancel();

		std::string m_progressId;
		int32_t m_totalMiB = 0;
		std::atomic<bool> m_cancelRequested{false};
	};

	// The full-screen UI's shutdown hook: cancels every creation (HddCreateInProgress::CancelAll).
	void CancelAllHddOperations();

	namespace Internal
	{
		enum class HddCreateStep : uint32_t
		{
			Opened,
			Progress,
			Closed,
		};
		// Called on the worker thread right after a creation opened, updated or closed its progress
		// entry (null: none).
		using HddCreateObserver = void (*)(HddCreateInProgress& creation, HddCreateStep step);
		void SetHddCreateObserver(HddCreateObserver observer);
		// Where workers send their outcome for the GS thread (null: the GS thread's queue).
		void SetHddCreatePost(void (*post)(std::function<void()> func));
		// While set, starting a worker thread fails as when the system refuses one.
		void SetHddWorkerStartFails(bool fail);
		// The creations started and neither finished nor cancelled.
		size_t GetHddCreationCount();
		// Worker threads started and not yet joined (finished ones are joined when the next creation
		// starts or all are cancelled).
		size_t GetHddWorkerCount();
		// Waits until every worker has ended, without cancelling anything.
		void WaitForHddWorkers();
	} // namespace Internal
} // namespace FullscreenUI
