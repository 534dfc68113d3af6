// The EE library's hooks into the layers below.

#include "core/EE/EEHooks.h"

#include "core/EE/counters/Counters.h"
#include "core/EE/dma/Dmac.h"
#include "core/EE/EEUnitBus.h"
#include "core/EE/memory/HwUnits.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/GS/GSPrivRegs.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/R3000A.h"
#include "core/SPU2/Spu2.h"
#include "core/EE/R5900Events.h"
#include "core/VIF/VifState.h"
#include "core/VU/VUprogram.h"

// Fills the function-pointer tables through which the hardware reset, the INTC test and the event
// test call other units, after setting the bus. Functions whose signature fits are stored by
// address; captureless lambdas adapt the ones that need an argument, several calls or a variable
// read at call time. The usb_reset entry is not set here.
void eeInstallHooks()
{
	eeSetBus(&eeUnitBus());
	hwUnitHooks.counters_init = &countersInit;
	hwUnitHooks.counters_latch_holds = [] {
		eeCounters[0].hold = counterReadCount(0);
		eeCounters[1].hold = counterReadCount(1);
	};
	hwUnitHooks.gs_reset = &gsReset;
	hwUnitHooks.gif_reset = [] { gifUnit.Reset(false); };
	hwUnitHooks.gif_dma_reset = &gifDmaReset;
	hwUnitHooks.ipu_reset = &ipuReset;
	hwUnitHooks.spu2_reset = [] { SPU2::Reset(false); };
	hwUnitHooks.vif_reset = [] {
		vif0Reset();
		vif1Reset();
	};
	eeEventHooks.counters_update = &eeCountersUpdate;
	eeEventHooks.iop_give_back_budget = &iopGiveBackBudget;
	// Looks the CPU up on each call, so a changed iopActiveCpu needs no new installation. With
	// none, the 0 becomes the event test's new iopCycleBalance.
	eeEventHooks.iop_run_ee_cycles = [](int32_t balance) -> int32_t {
		return iopActiveCpu ? iopActiveCpu->RunCycles(balance) : 0;
	};
	eeEventHooks.iop_event_test = &psxEventTest;
	eeEventHooks.iop_cycles_to_next_event = []() -> int64_t {
		return static_cast<int64_t>(iopRegs.nextEventCycle - iopRegs.cycle);
	};
	eeEventHooks.iop_clock_hz = []() -> uint32_t { return iopClockHz; };
	eeEventHooks.vu_run_block = &vuRunBlocks;
	eeEventHooks.slot_handler[VU_MTVU_BUSY] = &vu1ClearBusy;
	gsPrivRegHooks.update_vsync_rate = &UpdateVSyncRate;
	dmacInstallServices();
}
