// Film-playback detection shared by the IPU, which marks a film as started on a steady run of
// VDEC commands and records the cycle of the last one, and the counters and renderers, which read
// it once per frame.
#pragma once

#include <cstdint>

struct FmvDetector
{
	bool started = false; // set by the IPU when a film begins
	bool active = false; // set with started; read by the renderers
	uint64_t lastPictureCycle = 0; // EE cycle of the IPU's last VDEC
};

extern FmvDetector fmvDetector;
