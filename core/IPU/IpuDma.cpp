/*
 * Holds the IPU1 progress record, resets it to no pending block, and passes it whole through save
 * states.
 */
#include "core/IPU/IpuDma.h"

#include "core/SaveStateBase.h"

IpuDmaState ipuDmaState = {0, 1};

void ipuDmaReset()
{
	ipuDmaState.blockPending = 0;
	ipuDmaState.endAfterBlock = 1;
}

bool ipuDmaSaveStateSection(SaveStateBase& state)
{
	if (!state.FreezeTag("IPUdma"))
		return false;
	state.FreezeMem(&ipuDmaState, sizeof(ipuDmaState));
	return !state.HasError();
}
