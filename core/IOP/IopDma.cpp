// The IOP's DMA channel registers and events as far as the SIF uses them.

#include "core/IOP/IopDma.h"

#include <cstring>

IopDmaChannel iopDmaChannels[14];
uint32_t iopDmaIrqFlags = 0;
uint32_t iopPgifCtrl = 0;
IopEventState iopEvents;

void psxScheduleEvent(uint32_t event, int32_t cycles)
{
	iopEvents.pending |= 1u << (event & 31);
	iopEvents.delay[event & 31] = cycles;
}

void psxRunPendingEvents()
{
	while (iopEvents.pending)
	{
		const uint32_t event = static_cast<uint32_t>(__builtin_ctz(iopEvents.pending));
		iopEvents.pending &= ~(1u << event);
		if (iopEvents.handler[event])
			iopEvents.handler[event]();
	}
}

void psxDmaInterrupt(uint32_t channel)
{
	iopDmaIrqFlags |= 1u << (channel & 15);
}

void psxDmaInterrupt2(uint32_t index)
{
	iopDmaIrqFlags |= 1u << ((7 + index) & 15);
}

void iopDmaReset()
{
	std::memset(iopDmaChannels, 0, sizeof(iopDmaChannels));
	iopDmaIrqFlags = 0;
	iopPgifCtrl = 0;
	iopEvents.pending = 0;
	std::memset(iopEvents.delay, 0, sizeof(iopEvents.delay));
}
