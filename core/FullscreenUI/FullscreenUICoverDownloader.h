// The cover downloader's window (GS thread) and the state its run shares with its worker.
#pragma once


#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace FullscreenUI
{
	// Opens the window with an empty URL field and the title toggle off, cancelling a run left over.
	void OpenCoverDownloader();
	// Each frame while the window is open.
	void DrawCoverDownloaderWindow();

	// The run's state, guarded by s_cover_mutex.
	struct CoverRunState
	{
		bool use_title = false;
		// A run is in progress; clearing it cancels the run.
		bool running = false;
		// The status holds an error.
		bool error = false;
		// The worker of s_cover_worker has done all its work (it may still be returning).
		bool finished = true;
		int32_t range = 0;
		int32_t value = 0;
		std::string status;
	};
	extern std::mutex s_cover_mutex;
	extern CoverRunState s_cover_state;

	// The URL field's text and the run's worker thread (GS thread only).
	inline constexpr size_t COVER_URL_BUFFER_SIZE = 4096;
	extern char s_cover_urls[COVER_URL_BUFFER_SIZE];
	extern std::thread s_cover_worker;
} // namespace FullscreenUI
