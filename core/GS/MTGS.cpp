// GS-thread entry points. Stand-in until the GS thread exists: the GS core's issue replaces it.

#include "core/GS/MTGS.h"

#include <utility>

void MTGS::RunOnGSThread(std::function<void()> func)
{
	func();
}

bool MTGS::IsOpen()
{
	return false;
}

void MTGS::ResizeDisplayWindow(int width, int height, float scale)
{
}
