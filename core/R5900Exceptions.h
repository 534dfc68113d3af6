// The EE's exception entry: every exception updates Status, Cause and EPC and moves pc to its
// vector. The two interrupt tests make the event test, which takes interrupts, come soon.
#pragma once

#include <cstdint>

void cpuException(uint32_t code, uint32_t bd);
void cpuTlbMiss(uint32_t address, uint32_t bd, uint32_t code);
void cpuTlbMissRead(uint32_t address, uint32_t bd);
void cpuTlbMissWrite(uint32_t address, uint32_t bd);

// Called after an INTC (DMAC) status bit was raised or its mask written.
void cpuTestIntcInterrupt();
void cpuTestDmacInterrupt();
