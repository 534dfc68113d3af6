// VIF0 and VIF1 DMA (channels 0 and 1): feed the VIF command processor from EE memory in normal
// and chain mode, VIF1 also from the MFIFO ring, and move a GS download into EE memory (VIF1 with CHCR.DIR clear). The services
// park the channel while the VIF waits for its VU, the GIF, the stall address or an interrupt
// acknowledgement. CPU thread only.
#pragma once

void vif0DmaStart();
void vif1DmaStart();
// Slots 0 and 1.
void vif0DmaInterrupt();
void vif1DmaInterrupt();
// Slot 10: VIF1 drains the MFIFO ring (D_CTRL.MFD 2). The whole ring must lie inside RAM or the
// scratchpad; otherwise the block is dropped with a bus error.
void vif1MfifoInterrupt();
// Slots 17 and 18: the VIF waited for its VU.
void vif0VuFinish();
void vif1VuFinish();
