// The VIF command processor: runs the stream of VIFcodes and their data words that reaches VIF0 or
// VIF1. A call can stop anywhere - inside a command or a quadword - and the next call continues
// from the VIF's state; consumed words are never needed again.
#pragma once

#include <array>
#include <cstdint>

// A VIFcode handler: (pass, words at the current position) -> words consumed. 0 means nothing was
// consumed and the same handler runs again later.
using VifCmdHandler = uint32_t (*)(uint32_t pass, const uint32_t* data);
// One table per VIF, indexed by CMD & 0x7F.
extern const std::array<std::array<VifCmdHandler, 128>, 2> vifCmdHandler;

// Runs `count` words through the VIF. `tte` is true for DMA tag words and host data: the DMA
// channel's MADR and QWC are then left alone. True when the VIF is not stalled afterwards.
bool vif0Transfer(const uint32_t* data, uint32_t count, bool tte);
bool vif1Transfer(const uint32_t* data, uint32_t count, bool tte);

// Starts the VIF's queued micro program when its VU is idle (and, when asked, PATH1 and PATH2).
void vifExecQueuedMicro(uint32_t index);

// Notes that the VIF must wait for its VU when the VU is still running.
void vif0Flush();
void vif1Flush();

// VU1 reset: clears VU1's halves of VPU-STAT and FBRST and VIF1's wait-for-VU bit.
void vu1ResetRegs();
