// The cover downloader's window (GS thread) and what its tests look at and decide.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace FullscreenUI
{
	// Opens the window with an empty URL field and the title toggle off, cancelling a run left over.
	void OpenCoverDownloader();
	// Each frame while the window is open.
	void DrawCoverDownloaderWindow();

	namespace Internal
	{
		struct CoverDownloaderState
		{
			bool use_title = false;
			bool running = false;
			bool error = false;
			int32_t range = 0;
			int32_t value = 0;
			std::string status;
			// A worker thread exists, and whether it has done its work.
			bool has_worker = false;
			bool worker_finished = false;
			std::string urls;
		};
		CoverDownloaderState GetCoverDownloaderState();

		// What the window's last frame drew.
		struct CoverDownloaderFrame
		{
			bool drawn = false;
			ImRect urls;
			bool urls_enabled = false;
			ImRect use_title;
			bool use_title_enabled = false;
			std::string status;
			bool bar_shown = false;
			float bar_fraction = 0.0f;
			std::string bar_text;
			bool start_shown = false;
			bool start_enabled = false;
			ImRect start;
			bool stop_shown = false;
			ImRect stop;
			ImRect close;
		};
		const CoverDownloaderFrame& GetCoverDownloaderFrame();

		// Replaces the URL field's text.
		void SetCoverDownloaderURLs(std::string_view urls);
		// Replaces the worker's way to the GS thread (null: the GS thread's queue for other threads).
		void SetCoverDownloaderPost(void (*post)(std::function<void()> func));
	} // namespace Internal
} // namespace FullscreenUI
