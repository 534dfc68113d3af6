// SaveStateSelectorUI: the save-state selector drawn over the picture. This program has none yet:
// it never opens (a test may say it is open), so the overlay pass never draws it.
#pragma once

#include <atomic>

namespace SaveStateSelectorUI
{
	namespace Internal
	{
		inline std::atomic<bool> s_test_open{false};
		// Makes IsOpen answer true until Close (for tests).
		inline void SetOpenForTest(bool open) { s_test_open.store(open, std::memory_order_relaxed); }
	} // namespace Internal

	inline bool IsOpen() { return Internal::s_test_open.load(std::memory_order_relaxed); }
	inline void Close() { Internal::s_test_open.store(false, std::memory_order_relaxed); }
	inline void Draw() { /* never open: nothing to draw */ }
	inline void Clear() { /* no slots listed to forget */ }
} // namespace SaveStateSelectorUI
