// The register and FIFO entries of the units behind the hardware register pages that are not part
// of this build yet: the DMA controller, the EE-side VIF and GIF FIFOs and SIF2 (the IPU's registers
// are the IPU's own, core/IPU/Ipu.h; its FIFO ports are passed on to it here).
// Until they exist each does the least that keeps the register block sound: a register write is
// stored by the page (true), a register read gives the stored word, a FIFO takes nothing and gives
// nothing (the caller's quadword stays as it was).
#pragma once

#include "core/EE/Hw.h"
#include "core/IPU/Ipu.h"

#include <cstdint>

// DMA controller: writes of 0x10008000-0x1000FFFF (true: the page stores the value), and the 32-bit
// reads of the GIF registers below 0x10003800.
bool dmacRegisterWrite32(uint32_t mem, uint32_t value);
uint32_t gifPageRead32(uint32_t mem);

// EE-side FIFO ports.
void WriteFIFO_VIF0(const r128* value);
void WriteFIFO_VIF1(const r128* value);
void WriteFIFO_GIF(const r128* value);
void ReadFIFO_VIF1(r128* out);
void WriteFIFO_IPUin(const r128* value);
void ReadFIFO_IPUout(r128* out);

// SIF2: moves the next word of the SIF2 FIFO into the register word at 0x1000F3E0.
bool Sif2ReadFifoWord();
