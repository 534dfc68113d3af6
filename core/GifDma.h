// GIF DMA (channel 2) and the GIF FIFO: what feeds PATH3 of the GIF unit.
//
// Stand-in: only the path check the GIF unit calls after an arbitration in which PATH3 took part.
// The channel, its MFIFO mode and the FIFO come with the DMA controller.
#pragma once

// After an arbitration with PATH3 involved (called_from_gif) or from the channel's own service:
// PATH3 leaves its wait state, gives the bus back when it held it, and a VIF1 that waits for the
// GIF is woken.
void gifCheckPathStatus(bool called_from_gif);
