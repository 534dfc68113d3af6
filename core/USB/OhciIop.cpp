// The USB controller's guest: the IOP's RAM and the IOP's USB interrupt event. A unit of its own,
// outside the library's batches, so that a test program can put its own guest in their place at its
// link (GNU ld --wrap) without touching the controller.

#include "core/USB/OHCI.h"

#include "core/IOP/IopDma.h"
#include "core/IOP/IopMem.h"

uint8_t* OHCI::IopMemory()
{
	return iopMem;
}

void OHCI::RaiseIopIrq()
{
	iopScheduleUsbIrq(1);
}
