/*
 * Forwards the requests of the menus' workers straight to the GS thread's queue, the given thread
 * object or the widget library's progress dialogs, through one object without state that
 * ProgramWorkerHost hands out by reference.
 */
#include "core/FullscreenUI/FullscreenUIWorkerHost.h"

#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiFullscreen.h"

#include <utility>

namespace
{
	class FullscreenUIProgramWorkerHost final : public FullscreenUI::FullscreenUIWorkerHost
	{
	public:
		void QueueOnGSThread(std::function<void()> func) override { MTGS::QueueOnGSThread(std::move(func)); }

		bool StartThread(Threading::Thread& thread, Threading::Thread::EntryPoint entry) override
		{
			return thread.Start(std::move(entry));
		}

		void OpenProgressDialog(const char* id, std::string message, int32_t min, int32_t max, int32_t value) override
		{
			ImGuiFullscreen::OpenProgressDialog(id, std::move(message), min, max, value);
		}

		void UpdateProgressDialog(const char* id, std::string message, int32_t min, int32_t max, int32_t value) override
		{
			ImGuiFullscreen::UpdateProgressDialog(id, std::move(message), min, max, value);
		}

		void CloseProgressDialog(const char* id) override { ImGuiFullscreen::CloseProgressDialog(id); }
	};
} // namespace

FullscreenUI::FullscreenUIWorkerHost& FullscreenUI::ProgramWorkerHost()
{
	// Built on the first call and kept until the program exits; the language makes concurrent
	// first calls wait for the one construction.
	static FullscreenUIProgramWorkerHost host;
	return host;
}
