// GS entry points: the renderer queries and screenshot requests of the GS core. Only the calls the
// runner makes exist so far; the GS core's issue replaces this file.
#pragma once

#include <cstdint>
#include <string>

// True when the current renderer is a hardware one (not the software renderer).
bool GSIsHardwareRenderer();

// Asks the current renderer for a screenshot (PNG) written later by a saving thread; nothing when
// no renderer exists.
void GSQueueSnapshot(const std::string& path, uint32_t gsdump_frames = 0);

// Waits for every queued screenshot writer to finish.
void GSJoinSnapshotThreads();
