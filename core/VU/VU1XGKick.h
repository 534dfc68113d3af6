// VU1's XGKICK transfer: hands the GS packet at xgkickAddr in VU1 data memory to GIF path 1.
//
// Stand-in: the GIF path-1 hand-over arrives with the lower instructions; until then no program can
// start a transfer, and one found running (a loaded state) is left as it is.
#pragma once

#include <cstdint>

// Runs the transfer for `cycles` cycles, or to the end of its packet when `flush` is set.
void vu1XGKickTransfer(uint32_t cycles, bool flush);
