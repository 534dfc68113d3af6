// FullscreenUI: the full-screen menus. This program builds none of them: the menus are never
// initialised and never show a window, so the on-screen messages and the overlays are always drawn.
#pragma once

namespace FullscreenUI
{
	inline bool Initialize() { return false; }
	inline bool IsInitialized() { return false; }
	inline bool HasActiveWindow() { return false; }
	inline void Shutdown(bool clear_state) { (void)clear_state; }
} // namespace FullscreenUI
