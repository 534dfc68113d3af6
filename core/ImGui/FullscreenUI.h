// FullscreenUI: the full-screen menus. This program builds none of their windows: once asked for
// (ImGuiManager::InitializeFullscreenUI, which nothing in the program does) the UI applies its
// theme, starts the widget library and draws its frame (dialogs, footer, notifications, toast);
// otherwise it never shows a window, so the on-screen messages and the overlays are always drawn.
// A test may say a window is active (Internal::SetActiveWindowForTest).
#pragma once

#include <atomic>

namespace FullscreenUI
{
	namespace Internal
	{
		inline std::atomic<bool> s_test_active_window{false};
		// Makes HasActiveWindow answer true whatever the widget library shows (for tests).
		inline void SetActiveWindowForTest(bool active) { s_test_active_window.store(active, std::memory_order_relaxed); }
	} // namespace Internal

	// Starts the widget library with the "Dark" theme and the placeholder image; true once ready.
	bool Initialize();
	bool IsInitialized();
	// A dialog of the widget library that takes the screen is open.
	bool HasActiveWindow();
	void Shutdown(bool clear_state);
	// One frame of the UI (GS thread, inside the ImGui frame): finished images uploaded, the
	// layout begun and ended.
	void Render();
	// The display size or the fonts changed: the layout scale, the font sizes and the face again.
	void UpdateLayout();
	// The controller's button layout changed; the menus that would re-read their swap settings do
	// not exist here.
	inline void ApplyLayoutSettings() { /* no menu to refresh */ }
} // namespace FullscreenUI
