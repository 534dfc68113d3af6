// SaveStateSelectorUI: the save-state selector drawn over the picture. This program has none yet:
// it never opens, so the overlay pass never draws it.
#pragma once

namespace SaveStateSelectorUI
{
	inline bool IsOpen() { return false; }
	inline void Draw() {}
	inline void Clear() {}
} // namespace SaveStateSelectorUI
