// The two DMA channels of the IPU: IPU1 (channel 4) brings compressed data from EE memory into the
// IPU's input ring, in normal or source-chain mode; IPU0 (channel 3) takes decoded output from the
// output ring into EE memory, in normal mode. Both are paced by the rings rather than by a cycle
// model: a step moves what fits, then parks until the IPU wakes it or schedules its own event. The
// IPU1 progress record lives with the IPU (core/IPU/IpuDma.h). CPU thread only.
#pragma once

// CHCR.STR written with 1 (or a deferred start released).
void ipu1DmaStart();
void ipu0DmaStart();
// The services of event slots 4 (IPU1) and 3 (IPU0).
void ipu1DmaEvent();
void ipu0DmaEvent();
