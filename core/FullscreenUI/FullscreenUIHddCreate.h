// Hard-disk images for the expansion bay created in the background: each creation runs the image
// writer on a worker thread of its own, shows its progress in a progress entry of the full-screen
// UI, and brings its outcome back to the GS thread as a toast. Creations are started from the
// settings pages (GS thread) and cancelled together when the UI shuts down.
#pragma once

#include "common/Threading.h"
#include "core/DEV9/ATA/HddCreate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

	protected:
		void Init() override;
		void Cleanup() override;
		void SetFileProgress(uint64_t currentSize) override;

	private:
		std::string m_progressId;
		// The image size in MiB, rounded up (0 until the worker began).
		int32_t m_totalMiB = 0;
	};

	// The full-screen UI's shutdown hook: cancels every creation (HddCreateInProgress::CancelAll).
	void CancelAllHddOperations();

	// A worker thread started and not yet joined (the UI's state lists them,
	// FullscreenUIState::hdd_creations).
	struct HddWorker
	{
		std::unique_ptr<Threading::Thread> thread;
		// Set by the worker as its last step; the thread only returns after it.
		std::shared_ptr<std::atomic<bool>> finished;
	};
	// Takes the workers out of the list (all of them, or those that finished: the next creation's
	// start joins those) and joins them with no lock held, without cancelling anything.
	void JoinHddWorkers(bool finished_only);
} // namespace FullscreenUI
