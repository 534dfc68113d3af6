// The EE's event test, run by the interpreter and the recompiler when cpuRegs.nextEventTest is
// reached: it takes the pending INTC, DMAC and COP0 timer interrupts, runs the IOP for the cycles it
// owes, the counters when they are due, the due event slots in their fixed order (while the DMA
// controller is enabled and not suspended) and the vector units' catch-up, and chooses when the next
// test is due (at most 3072 cycles on).
#pragma once

void cpuRunEventTest();
