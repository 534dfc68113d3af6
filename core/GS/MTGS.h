// MTGS: the GS thread and its command ring. Only the calls the runner makes exist so far; the GS
// core's issue replaces this file with the thread itself.
#pragma once

#include <functional>

namespace MTGS
{
	// Runs the callable on the GS thread, in queue order. With no GS thread yet it runs at once.
	void RunOnGSThread(std::function<void()> func);

	// True while the GS is open on the GS thread.
	bool IsOpen();

	// Resizes the GS display window; only while the GS is open.
	void ResizeDisplayWindow(int width, int height, float scale);
} // namespace MTGS
