// The EE library's hooks into the layers below.

#include "core/EE/EEHooks.h"

#include "core/EE/counters/Counters.h"
#include "core/EE/dma/Dmac.h"
#include "core/EE/memory/HwUnits.h"
#include "core/GS/GSPrivRegs.h"
#include "core/HwRegisters.h"
#include "core/EE/interpreter/R5900Events.h"
#include "core/VIF/VifState.h"

void eeInstallHooks()
{
	hwUnitHooks.counters_init = &countersInit;
	hwUnitHooks.counters_latch_holds = [] {
		eeCounters[0].hold = counterReadCount(0);
		eeCounters[1].hold = counterReadCount(1);
	};
	hwUnitHooks.gs_reset = &gsReset;
	hwUnitHooks.ipu_reset = &ipuReset;
	hwUnitHooks.vif_reset = [] {
		vif0Reset();
		vif1Reset();
	};
	eeEventHooks.counters_update = &eeCountersUpdate;
	gsPrivRegHooks.update_vsync_rate = &UpdateVSyncRate;
	dmacInstallServices();
}
