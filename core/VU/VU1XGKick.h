// VU1's XGKICK: hands the GS packet that a micro program built in VU1 data memory to GIF path 1.
// The instruction only records where the packet starts; the packet then leaves piece by piece, one
// quadword per two VU1 cycles as the step's pipeline catch-up credits them, until its end-of-packet
// tag has been sent. A later XGKICK, or the end of the micro program, sends the rest at once.
#pragma once

#include <cstdint>

namespace VU1XGKick
{
	// VPU-STAT bit 12: a transfer is in progress.
	static constexpr uint32_t STAT_BUSY = 1u << 12;
	// Cycles each quadword costs.
	static constexpr uint32_t CYCLES_PER_QUADWORD = 2;
} // namespace VU1XGKick

// The XGKICK instruction of VU1 (lower T3 group 0, slot 0x1B): finishes a transfer still in
// progress, then starts one at (VI[is] & 0x3FF) * 16.
void vu1XGKick();

// Whether the instruction pair whose lower word is `lower_word` must wait before it runs: an XGKICK
// while GIF path 1 cannot go on (the GIF paused, or a SIGNAL waiting for the program) and still has
// a packet to send (in the path's buffer, or the last XGKICK's transfer in progress). Going on would
// only pile packets up in the path's buffer: VU1 stalls at the instruction instead, its cycles going
// on, until the GIF goes on. (Not on the VU1 thread, which hands its packets to the GS thread.)
bool vu1XGKickMustWait(uint32_t lower_word);

// Credits `cycles` to the transfer in progress and sends the quadwords they pay for, or, with
// `flush`, the rest of the packet at once (charging VU1 two cycles per quadword while it runs).
void vu1XGKickTransfer(int32_t cycles, bool flush);
