// The units behind the hardware register pages: the IPU's FIFO ports as the pages see them (a
// quadword passed on to the IPU, core/IPU/Ipu.h, which also owns the IPU registers); the DMA
// controller, the VIF and GIF FIFO windows and the SIF2 FIFO read are declared beside them.
#pragma once

#include "core/EE/dma/Dmac.h"
#include "core/EE/dma/EEFifos.h"
#include "core/EE/memory/Hw.h"
#include "core/EE/dma/SifDma.h"
#include "core/IPU/Ipu.h"

#include <cstdint>

// The IPU's FIFO ports.
void WriteFIFO_IPUin(const r128* value);
void ReadFIFO_IPUout(r128* out);
