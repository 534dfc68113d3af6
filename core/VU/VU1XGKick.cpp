// VU1's XGKICK transfer (stand-in: see VU1XGKick.h).

#include "core/VU/VU1XGKick.h"

void vu1XGKickTransfer(uint32_t cycles, bool flush)
{
}
