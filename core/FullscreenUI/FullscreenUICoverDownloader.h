// The cover downloader's window (GS thread) and the state its run shares with its worker (kept in the
// UI's state, FullscreenUIState::cover_downloader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace FullscreenUI
{
	// Opens the window with an empty URL field and the title toggle off, cancelling a run left over.
	void OpenCoverDownloader();
	// Each frame while the window is open.
	void DrawCoverDownloaderWindow();

	// The run's state, guarded by the downloader's lock.
	struct CoverRunState
	{
		bool use_title = false;
		// A run is in progress; clearing it cancels the run.
		bool running = false;
		// The status holds an error.
		bool error = false;
		// The run's worker has done all its work (it may still be returning).
		bool finished = true;
		int32_t range = 0;
		int32_t value = 0;
		std::string status;
	};

	// The URL field's size, its terminating zero included.
	inline constexpr size_t COVER_URL_BUFFER_SIZE = 4096;
} // namespace FullscreenUI
