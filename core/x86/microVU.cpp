// microVU cores. Stand-in: nothing is translated, so reset and shut-down have nothing to drop; there
// is no micro-program recompiler.

#include "core/x86/microVU.h"

#include "core/VU/VUThread.h"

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

void recMicroVU1::Reset()
{
	mtvuThread.WaitUntilIdle();
	mtvuThread.ApplyGSEvents();
}

void recMicroVU1::Shutdown()
{
	if (mtvuThread.IsOpen())
		mtvuThread.WaitUntilIdle();
}
