// The cover downloader: a modal window over the game list where the user enters URL templates, and
// a worker thread that runs GameList::DownloadCovers with them. The window runs on the GS thread;
// the run's state (in the UI's state) crosses threads only under the downloader's lock. The worker
// posts its results to the GS thread through the queue for other threads (it never writes the GS
// ring) and only after it has released the lock. The GS thread never waits for a download: Stop and Close cancel the run (the
// download in flight ends at its next poll) and join the worker only once it has finished; a
// worker still busy then is joined by its own last post, by the next Start, or by the UI's
// clearing shutdown, which cancels first.

#include "core/FullscreenUI/FullscreenUICoverDownloader.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/GameList.h"

#include "common/ProgressCallback.h"
#include "common/StringUtil.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace
{
	using namespace FullscreenUI;

	// The downloader's part of the UI's state.
	FullscreenUIState::CoverDownloader& Downloader()
	{
		return State().cover_downloader;
	}

	// Joins the worker when it has finished; a busy one is left alone.
	void ReapCoverWorker()
	{
		if (!Downloader().worker.joinable())
			return;
		{
			std::unique_lock lock(Downloader().mutex);
			if (!Downloader().run.finished)
				return;
		}
		Downloader().worker.join();
		Downloader().worker = std::thread();
	}

	void CancelCoverRun()
	{
		std::unique_lock lock(Downloader().mutex);
		Downloader().run.running = false;
	}

	// The run's progress as the window shows it: status text, bar and messages, kept under the
	// downloader's mutex. The window has no nested states, title or notification, so those calls
	// change nothing, and a run can always be stopped.
	class CoverDownloaderProgressCallback final : public ProgressCallback
	{
	public:
		void PushState() override {}
		void PopState() override {}
		bool IsCancelled() const override
		{
			std::unique_lock lock(Downloader().mutex);
			return !Downloader().run.running;
		}
		bool IsCancellable() const override { return true; }
		void SetCancellable(bool) override {}
		void SetTitle(const char*) override {}
		void SetStatusText(const char* text) override
		{
			std::unique_lock lock(Downloader().mutex);
			Downloader().run.status = text;
		}
		void SetProgressRange(uint32_t range) override
		{
			std::unique_lock lock(Downloader().mutex);
			Downloader().run.range = static_cast<int32_t>(range);
			Downloader().run.value = 0;
		}
		void SetProgressValue(uint32_t value) override
		{
			std::unique_lock lock(Downloader().mutex);
			Downloader().run.value = static_cast<int32_t>(value);
		}
		void IncrementProgressValue() override
		{
			std::unique_lock lock(Downloader().mutex);
			Downloader().run.value++;
		}
		void SetProgressNotify() override {}
		void DisplayError(const char* message) override
		{
			std::unique_lock lock(Downloader().mutex);
			Downloader().run.status = fmt::format(fmt::runtime(Tr("Error: {}")), message);
			Downloader().run.error = true;
		}
		void DisplayWarning(const char* message) override
		{
			std::unique_lock lock(Downloader().mutex);
			Downloader().run.status = fmt::format(fmt::runtime(Tr("Warning: {}")), message);
			Downloader().run.error = false;
		}
		void DisplayInformation(const char* message) override
		{
			std::unique_lock lock(Downloader().mutex);
			Downloader().run.status = message;
			Downloader().run.error = false;
		}
		void DisplayDebugMessage(const char*) override {}
		void ModalError(const char* message) override { DisplayError(message); }
		bool ModalConfirmation(const char*) override { return false; }
		void ModalInformation(const char* message) override { DisplayInformation(message); }
	};

	void CoverDownloaderThreadFunc(std::vector<std::string> url_templates)
	{
		bool use_title;
		{
			std::unique_lock lock(Downloader().mutex);
			use_title = Downloader().run.use_title;
		}

		CoverDownloaderProgressCallback progress;
		GameList::DownloadCovers(url_templates, !use_title, &progress);

		std::string failure;
		{
			std::unique_lock lock(Downloader().mutex);
			if (Downloader().run.error && !Downloader().run.status.empty())
				failure = Downloader().run.status;
			Downloader().run.running = false;
			Downloader().run.finished = true;
		}

		WorkerHost().QueueOnGSThread([failure = std::move(failure)]() mutable {
			if (State().ready.load(std::memory_order_acquire))
			{
				if (!failure.empty())
					Widgets().ShowToast(TrString("Download Failed"), std::move(failure), 5.0f);
				// New covers show from the next frame on.
				FullscreenUI::InvalidateCoverCache();
			}
			ReapCoverWorker();
		});
	}

	void StartCoverRun()
	{
		std::vector<std::string> url_templates;
		for (const std::string_view line : StringUtil::SplitString(Downloader().urls, '\n'))
			url_templates.emplace_back(line);

		ReapCoverWorker();
		if (Downloader().worker.joinable())
			return;

		{
			std::unique_lock lock(Downloader().mutex);
			if (Downloader().run.running)
				return;
			Downloader().run.range = 0;
			Downloader().run.value = 0;
			Downloader().run.status.clear();
			Downloader().run.error = false;
			Downloader().run.running = true;
			Downloader().run.finished = false;
		}
		Downloader().worker = std::thread(&CoverDownloaderThreadFunc, std::move(url_templates));
	}
} // namespace

void FullscreenUI::OpenCoverDownloader()
{
	State().windows.cover_downloader_open = true;
	std::memset(Downloader().urls, 0, sizeof(Downloader().urls));
	{
		std::unique_lock lock(Downloader().mutex);
		Downloader().run.use_title = false;
		Downloader().run.running = false;
		Downloader().run.error = false;
	}
	ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetKind::DialogOpened);
}

void FullscreenUI::StopCoverDownloader(bool wait_for_worker)
{
	CancelCoverRun();
	if (wait_for_worker)
	{
		// Cancelled first: the download in flight ends at its next poll, so this wait is short.
		if (Downloader().worker.joinable())
			Downloader().worker.join();
		Downloader().worker = std::thread();
	}
	else
	{
		ReapCoverWorker();
	}

	State().windows.cover_downloader_open = false;
	std::memset(Downloader().urls, 0, sizeof(Downloader().urls));
	std::unique_lock lock(Downloader().mutex);
	Downloader().run.use_title = false;
	Downloader().run.error = false;
}

void FullscreenUI::DrawCoverDownloaderWindow()
{
	using ImGuiFullscreen::LayoutScale;

	ReapCoverWorker();

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	ImGui::SetNextWindowSize(ImVec2(LayoutScale(700.0f), 0.0f));
	ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, (display.y - LayoutScale(34.0f)) * 0.5f), ImGuiCond_Always,
		ImVec2(0.5f, 0.5f));
	const std::string title = fmt::format("\xef\x80\x99 {}", Tr("Cover Downloader")); // U+F019
	ImGui::OpenPopup(title.c_str());

	ImGuiFullscreenText::PushFont(ImGuiFullscreen::TitleFont);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
	ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::Palette::AccentText);
	ImGui::PushStyleColor(ImGuiCol_TitleBg, ImGuiFullscreen::Palette::AccentDark);
	ImGui::PushStyleColor(ImGuiCol_TitleBgActive, ImGuiFullscreen::Palette::Accent);
	ImGui::PushStyleColor(ImGuiCol_PopupBg, ImGuiFullscreen::Palette::Popup);

	bool is_open = !ImGuiFullscreen::WantsToCloseMenu();
	bool popup_shown = false;
	if (ImGui::BeginPopupModal(title.c_str(), &is_open,
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
				ImGuiWindowFlags_NoCollapse))
	{
		popup_shown = true;
		ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::Palette::WindowText);
		ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		ImGuiFullscreen::ResetFocusHere();

		ImGui::TextWrapped("%s", Tr("gsrunner can automatically download covers for games which do not currently have "
									"a cover set. We do not host any cover images, the user must provide their own "
									"source for images."));
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(8.0f));
		ImGui::TextWrapped("%s", Tr("Enter one or more cover image URL templates below. Variables such as ${serial} "
									"and ${title} are supported."));
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));

		bool was_running;
		{
			std::unique_lock lock(Downloader().mutex);
			was_running = Downloader().run.running;
		}

		ImGui::TextUnformatted(Tr("URLs:"));
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(4.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(12.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
		ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		ImGui::BeginDisabled(was_running);
		ImGui::InputTextMultiline("##urls", Downloader().urls, sizeof(Downloader().urls),
			ImVec2(ImGui::GetContentRegionAvail().x, LayoutScale(55.0f)), ImGuiInputTextFlags_AllowTabInput);
		ImGui::EndDisabled();
		ImGui::PopStyleColor(5);
		ImGui::PopStyleVar(3);
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));

		bool use_title;
		{
			std::unique_lock lock(Downloader().mutex);
			use_title = Downloader().run.use_title;
		}
		if (Widgets().ToggleButton(fmt::format("\xef\x95\xb3 {}", Tr("Use Title File Names")).c_str(), // U+F573
				Tr("Saves covers using the game's title instead of serial number."), &use_title, !was_running, 50.0f,
				ImGuiFullscreen::TitleFont, ImGuiFullscreen::BodyFont))
		{
			std::unique_lock lock(Downloader().mutex);
			Downloader().run.use_title = use_title;
		}

		{
			std::unique_lock lock(Downloader().mutex);
			if (Downloader().run.running)
			{
				ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
				ImGui::TextUnformatted(
					Downloader().run.status.empty() ? Tr("Downloading covers...") : Downloader().run.status.c_str());

				if (Downloader().run.range < 1)
				{
					ImGui::ProgressBar(static_cast<float>(std::fmod(ImGui::GetTime(), 2.0) * 0.5),
						ImVec2(-1.0f, LayoutScale(30.0f)), "");
				}
				else
				{
					const float fraction =
						static_cast<float>(Downloader().run.value) / static_cast<float>(Downloader().run.range);
					const std::string text = fmt::format("{}%", static_cast<int>(std::round(fraction * 100.0f)));
					ImGui::ProgressBar(fraction, ImVec2(-1.0f, LayoutScale(30.0f)), text.c_str());
				}
			}
		}

		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(20.0f));
		bool busy;
		{
			std::unique_lock lock(Downloader().mutex);
			// A cancelled worker that has not yet finished still counts: one run at a time.
			busy = Downloader().run.running || (Downloader().worker.joinable() && !Downloader().run.finished);
		}
		const bool has_urls = Downloader().urls[0] != '\0';

		if (was_running)
		{
			const bool stop = Widgets().ActiveButton(fmt::format("\xef\x81\x8d {}", Tr("Stop")).c_str(), false, true, // U+F04D
				26.0f, ImGuiFullscreen::TitleFont);
			if (stop)
			{
				CancelCoverRun();
				ReapCoverWorker();
			}
		}
		else
		{
			const bool start = Widgets().ActiveButton(fmt::format("\xef\x81\x8b {}", Tr("Start")).c_str(), false, // U+F04B
				!busy && has_urls, 26.0f, ImGuiFullscreen::TitleFont);
			if (start)
				StartCoverRun();
		}

		if (Widgets().ActiveButton(fmt::format("\xef\x80\x8d {}", Tr("Close")).c_str(), false, true, 26.0f, // U+F00D
				ImGuiFullscreen::TitleFont))
		{
			is_open = false;
		}

		ImGuiFullscreen::EndMenuButtons();
		ImGui::PopStyleColor();
		if (!is_open)
			ImGui::CloseCurrentPopup();
		ImGui::EndPopup();
	}

	ImGui::PopStyleColor(4);
	ImGui::PopStyleVar(4);
	ImGuiFullscreenText::PopFont();

	if (!is_open || !popup_shown)
		FullscreenUI::StopCoverDownloader();
}
