// The full-screen UI's least form: the widget library's start, frame and end.

#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"

namespace
{
	bool s_ui_ready = false;
	bool s_init_failed = false;
} // namespace

bool FullscreenUI::Initialize()
{
	if (s_ui_ready)
		return true;
	if (s_init_failed)
		return false;

	ImGuiFullscreen::ApplyTheme("Dark");
	UpdateLayout();
	if (!ImGuiFullscreen::Initialize("fullscreenui/placeholder.png"))
	{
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
	return s_ui_ready;
}

bool FullscreenUI::HasActiveWindow()
{
	if (Internal::s_test_active_window.load(std::memory_order_relaxed))
		return true;
	return s_ui_ready && (ImGuiFullscreen::IsChoiceDialogOpen() || ImGuiFullscreen::IsFileSelectorOpen());
}

void FullscreenUI::Shutdown(bool clear_state)
{
	ImGuiFullscreen::Shutdown(clear_state);
	s_ui_ready = false;
	s_init_failed = false;
}

void FullscreenUI::Render()
{
	if (!s_ui_ready)
		return;
	ImGuiFullscreen::UploadAsyncTextures();
	ImGuiFullscreen::BeginLayout();
	ImGuiFullscreen::EndLayout();
	ImGuiFullscreen::ResetCloseMenuIfNeeded();
}

void FullscreenUI::UpdateLayout()
{
	ImGuiFullscreen::UpdateLayoutScale();
	ImGuiFullscreen::SetFontFace(ImGuiManager::GetStandardFont());
	ImGuiFullscreen::UpdateFontSizes();
}
