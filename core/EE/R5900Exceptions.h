// The EE's exception entry: every exception updates Status, Cause and EPC and moves pc to its
// vector. The event test takes the pending interrupts through it (core/EE/R5900EventTest.h).
#pragma once

#include <cstdint>

void cpuException(uint32_t code, uint32_t bd);
void cpuTlbMiss(uint32_t address, uint32_t bd, uint32_t code);
void cpuTlbMissRead(uint32_t address, uint32_t bd);
void cpuTlbMissWrite(uint32_t address, uint32_t bd);
