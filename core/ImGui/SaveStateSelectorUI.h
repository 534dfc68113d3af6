// SaveStateSelectorUI: the save-state selector drawn over the picture. This program has none yet:
// it never opens, so the overlay pass never draws it.
#pragma once

namespace SaveStateSelectorUI
{
	inline bool IsOpen() { return false; }
	inline void Draw() { /* never open: nothing to draw */ }
	inline void Clear() { /* no slots listed to forget */ }
} // namespace SaveStateSelectorUI
