// What the full-screen menus' background workers (the HDD image creations, the cover downloader, the
// save states' loads and saves) talk to outside the menus: the GS thread's queue for other threads,
// the start of a worker thread and the widget library's progress entries. The workers reach it
// through the UI's state (FullscreenUI::WorkerHost()); the UI starts with the program's own.
#pragma once

#include "common/Threading.h"

#include <cstdint>
#include <functional>
#include <string>

namespace FullscreenUI
{
	class FullscreenUIWorkerHost
	{
	public:
		virtual ~FullscreenUIWorkerHost() = default;

		// Runs `func` on the GS thread after what is queued there already; does not wait. Any thread.
		virtual void QueueOnGSThread(std::function<void()> func) = 0;

		// Starts `thread` running `entry`; false when the system refused the thread.
		virtual bool StartThread(Threading::Thread& thread, Threading::Thread::EntryPoint entry) = 0;

		// Opens, updates and closes the progress entry `id` of the full-screen widgets. Any thread.
		virtual void OpenProgressDialog(const char* id, std::string message, int32_t min, int32_t max, int32_t value) = 0;
		virtual void UpdateProgressDialog(const char* id, std::string message, int32_t min, int32_t max, int32_t value) = 0;
		virtual void CloseProgressDialog(const char* id) = 0;
	};

	// The program's: the GS thread's queue, the system's threads and the widget library's progress
	// entries (any thread).
	FullscreenUIWorkerHost& ProgramWorkerHost();
} // namespace FullscreenUI
