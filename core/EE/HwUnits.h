// The register and FIFO entries of the units behind the hardware register pages that are not part
// of this build yet: the IPU and its FIFO ports. Until they exist each does the least that
// keeps the register block sound: a register write is stored by the page (true), a register read
// gives the stored word, a FIFO takes nothing and gives nothing (the caller's quadword stays as it
// was). The DMA controller, the VIF and GIF FIFO windows and the SIF2 FIFO read are
// declared beside them.
#pragma once

#include "core/EE/Dmac.h"
#include "core/EE/EEFifos.h"
#include "core/EE/Hw.h"
#include "core/EE/SifDma.h"

#include <cstdint>

// IPU registers (true: the page stores the value).
uint32_t ipuRead32(uint32_t mem);
uint64_t ipuRead64(uint32_t mem);
bool ipuWrite32(uint32_t mem, uint32_t value);
bool ipuWrite64(uint32_t mem, uint64_t value);
void ipuReset();

// The IPU's FIFO ports.
void WriteFIFO_IPUin(const r128* value);
void ReadFIFO_IPUout(r128* out);

