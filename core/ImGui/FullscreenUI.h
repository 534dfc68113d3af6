// FullscreenUI: the full-screen menus. This program builds none of them: the menus are never
// initialised and never show a window of their own, so the on-screen messages and the overlays are
// drawn unless a test says a window is active.
#pragma once

#include <atomic>

namespace FullscreenUI
{
	namespace Internal
	{
		inline std::atomic<bool> s_test_active_window{false};
		// Makes HasActiveWindow answer `active` (for tests).
		inline void SetActiveWindowForTest(bool active) { s_test_active_window.store(active, std::memory_order_relaxed); }
	} // namespace Internal

	inline bool Initialize() { return false; }
	inline bool IsInitialized() { return false; }
	inline bool HasActiveWindow() { return Internal::s_test_active_window.load(std::memory_order_relaxed); }
	inline void Shutdown(bool clear_state) { (void)clear_state; }
} // namespace FullscreenUI
