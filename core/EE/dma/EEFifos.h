// The EE's FIFO windows onto VIF0, VIF1 and the GIF (one quadword per store) and the GS download
// read through the VIF1 FIFO. The hardware register pages call these for the FIFO pages. CPU thread.
#pragma once

#include "core/EE/memory/Hw.h"

#include <cstdint>

void WriteFIFO_VIF0(const r128* value);
void WriteFIFO_VIF1(const r128* value);
void WriteFIFO_GIF(const r128* value);
// Reads one quadword of a GS download (zeros when no download is ready).
void ReadFIFO_VIF1(r128* out);

struct EEFifoHooks
{
	// Reads `qwc` quadwords of the GS download into `mem`; false when nothing could be read. The
	// default asks the GS thread (MTGS::InitAndReadFIFO).
	bool (*read_gs_download)(uint8_t* mem, uint32_t qwc);
};
extern EEFifoHooks eeFifoHooks;
