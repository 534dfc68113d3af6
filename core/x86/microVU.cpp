// microVU cores. Stand-in until the microVU recompiler exists: nothing is translated, so reset and
// shut-down have nothing to drop. The microVU issue replaces this file.

#include "core/x86/microVU.h"

recMicroVU0 microVU0Provider;
recMicroVU1 microVU1Provider;

recMicroVU0::recMicroVU0()
	: BaseVUmicroCPU(0)
{
}

recMicroVU1::recMicroVU1()
	: BaseVUmicroCPU(1)
{
}
