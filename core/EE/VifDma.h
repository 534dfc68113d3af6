// VIF0 and VIF1 DMA (channels 0 and 1): feed the VIF command processor from EE memory in normal
// and chain mode, and move a GS download into EE memory (VIF1 with CHCR.DIR clear). The services
// park the channel while the VIF waits for its VU, the GIF, the stall address or an interrupt
// acknowledgement. CPU thread only.
#pragma once

void vif0DmaStart();
void vif1DmaStart();
// Slots 0 and 1.
void vif0DmaInterrupt();
void vif1DmaInterrupt();
// Slots 17 and 18: the VIF waited for its VU.
void vif0VuFinish();
void vif1VuFinish();
