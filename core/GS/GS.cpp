// GS entry points. Stand-in until the GS core exists (no renderer is ever created): the GS core's
// issue replaces it.

#include "core/GS/GS.h"

bool GSIsHardwareRenderer()
{
	return false;
}

void GSQueueSnapshot(const std::string& path, uint32_t gsdump_frames)
{
}

void GSJoinSnapshotThreads()
{
}
