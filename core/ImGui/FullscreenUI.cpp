// The full-screen UI's entry points for the layers below the VM manager: forwarded to the menus
// when they are installed, else the least form (the widget library's start, frame and end).

#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"

#include <atomic>
#include <utility>

namespace
{
	// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
	// table as it was filled in before. Just the pointer is kept: the table has to outlive its use
	// here.
	std::atomic<const FullscreenUI::Hooks*> s_hooks{nullptr};
	std::atomic<const FullscreenUI::StateReportHooks*> s_state_report_hooks{nullptr};
	bool s_ui_ready = false;
	// Remembers a failed start, so that repeated Initialize calls return false at once instead of
	// loading everything again. The fallback Shutdown clears it.
	bool s_init_failed = false;

	const FullscreenUI::Hooks* InstalledHooks()
	{
		return s_hooks.load(std::memory_order_acquire);
	}
} // namespace

void FullscreenUI::SetHooks(const FullscreenUI::Hooks* hooks)
{
	// Null takes the menus out again and brings back the fallback, whose two flags are left as
	// they were.
	s_hooks.store(hooks, std::memory_order_release);
}

bool FullscreenUI::Initialize()
{
	// With hooks installed the result is theirs alone; s_ui_ready and s_init_failed describe the
	// fallback and do not change.
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		return h->initialize();

	if (s_ui_ready)
		return true;
	if (s_init_failed)
		return false;

	ImGuiFullscreen::ApplyTheme("Dark");
	UpdateLayout();
	if (!ImGuiFullscreen::Initialize("fullscreenui/placeholder.png"))
	{
		// Takes down whatever the failed start had already set up before the failure is recorded.
		ImGuiFullscreen::Shutdown(true);
		s_init_failed = true;
		return false;
	}
	s_ui_ready = true;
	ImGuiFullscreen::ForceKeyNavEnabled();
	return true;
}

bool FullscreenUI::IsInitialized()
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		return h->is_initialized();
	return s_ui_ready;
}

bool FullscreenUI::HasActiveWindow()
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		return h->has_active_window();
	// The fallback has no windows of its own, so an open choice dialog or file selector is what
	// counts as active.
	return s_ui_ready && (ImGuiFullscreen::IsChoiceDialogOpen() || ImGuiFullscreen::IsFileSelectorOpen());
}

void FullscreenUI::Shutdown(bool clear_state)
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
	{
		h->shutdown(clear_state);
		return;
	}
	// Runs even if the start failed or never happened. Both flags are cleared, so a later
	// Initialize makes a fresh attempt.
	ImGuiFullscreen::Shutdown(clear_state);
	s_ui_ready = false;
	s_init_failed = false;
}

void FullscreenUI::Render()
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
	{
		h->render();
		return;
	}
	// Render may be called before Initialize or after a failed one; it then draws nothing.
	if (!s_ui_ready)
		return;
	// Finished textures are uploaded before the layout begins, outside the Begin and End pair.
	ImGuiFullscreen::UploadAsyncTextures();
	ImGuiFullscreen::BeginLayout();
	ImGuiFullscreen::EndLayout();
	ImGuiFullscreen::ResetCloseMenuIfNeeded();
}

void FullscreenUI::UpdateLayout()
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
	{
		// The menus get a full resource reload here, not just a new layout; the steps below are
		// for the fallback.
		h->reload_resources();
		return;
	}
	ImGuiFullscreen::UpdateLayoutScale();
	ImGuiFullscreen::SetFontFace(ImGuiManager::GetStandardFont());
	ImGuiFullscreen::UpdateFontSizes();
}

void FullscreenUI::ApplyLayoutSettings(SettingsInterface* si)
{
	// Without the menus no setting picks glyphs or swaps.
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		h->apply_layout_settings(si);
}

void FullscreenUI::CheckForConfigChanges(const KorvuConfig& old_config)
{
	// A notification with no fallback: without hooks the change is dropped and not kept for menus
	// installed later. The VM events below behave the same way.
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		h->check_for_config_changes(old_config);
}

void FullscreenUI::OnVMStarted()
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		h->on_vm_started();
}

void FullscreenUI::OnVMDestroyed()
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		h->on_vm_destroyed();
}

void FullscreenUI::OnVMResumed()
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		h->on_vm_resumed();
}

void FullscreenUI::GameChanged(std::string path, std::string serial, std::string title, uint32_t disc_crc, uint32_t crc)
{
	// The strings are taken by value and moved on, so the hook can keep them without another copy.
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		h->game_changed(std::move(path), std::move(serial), std::move(title), disc_crc, crc);
}

void FullscreenUI::OpenPauseMenu()
{
	if (const FullscreenUI::Hooks* h = InstalledHooks())
		h->open_pause_menu();
}

bool FullscreenUI::OpenAchievementsWindow()
{
	const FullscreenUI::Hooks* const h = InstalledHooks();
	// False without menus. This hook is called without a null test, so an installed table must
	// fill it in.
	return h && h->open_achievements_window();
}

bool FullscreenUI::OpenLeaderboardsWindow()
{
	const FullscreenUI::Hooks* const h = InstalledHooks();
	return h && h->open_leaderboards_window();
}

bool FullscreenUI::IsShowingAchievementsWindow()
{
	const FullscreenUI::Hooks* const h = InstalledHooks();
	// Unlike the open hooks, this one may be left null in an installed table; the answer is then
	// false. The same holds for the leaderboards query below.
	return h && h->is_achievements_window_open && h->is_achievements_window_open();
}

bool FullscreenUI::IsShowingLeaderboardsWindow()
{
	const FullscreenUI::Hooks* const h = InstalledHooks();
	return h && h->is_leaderboards_window_open && h->is_leaderboards_window_open();
}

void FullscreenUI::LeaveToMainWindow()
{
	const FullscreenUI::Hooks* const h = InstalledHooks();
	// An optional hook as well: with no table or no entry the call does nothing.
	if (h && h->return_to_main_window)
		h->return_to_main_window();
}

void FullscreenUI::LeaveToPreviousWindow()
{
	const FullscreenUI::Hooks* const h = InstalledHooks();
	if (h && h->return_to_previous_window)
		h->return_to_previous_window();
}

void FullscreenUI::SetStateReportHooks(const StateReportHooks* hooks)
{
	// Kept apart from the menu hooks, so state errors can be reported whether or not the menus are
	// installed, and either table can be replaced alone.
	s_state_report_hooks.store(hooks, std::memory_order_release);
}

bool FullscreenUI::ReportStateLoadError(std::string message, std::optional<int32_t> slot, bool backup)
{
	const StateReportHooks* const h = s_state_report_hooks.load(std::memory_order_acquire);
	// False tells the caller that nobody took the message, so it can show the error another way.
	// True means it was handed over, not that the user has seen it.
	if (!h)
		return false;
	h->report_load_error(std::move(message), slot, backup);
	return true;
}

bool FullscreenUI::ReportStateSaveError(std::string message, std::optional<int32_t> slot)
{
	// Loaded once into a local, so the null test and the call use the same table even if another
	// thread replaces it in between.
	const StateReportHooks* const h = s_state_report_hooks.load(std::memory_order_acquire);
	if (!h)
		return false;
	h->report_save_error(std::move(message), slot);
	return true;
}
