// GSCommandTarget: what the GS thread hands each command of its ring to once it has taken it. MTGS
// decodes the command (its fields, the VSYNC payload, where a packet lies in its path's buffer) and
// the target carries it out. The GS library's own target (GSCommandTarget::EntryPoints) calls the GS
// entry points and notes each packet command for a crash report; the GS thread's owner installs the
// target it executes with (MTGS::SetCommandTarget), the VM manager that one at start-up.
#pragma once

#include "core/GS/MTGS.h"

#include <cstdint>
#include <functional>

// A packet command (GSPacket, MTVUGSPacket, LiveGSPacket) as the GS thread took it.
struct GSPacketCommand
{
	MTGS::RingCommandType type;
	// The packet's offset in its path's buffer (0xFFFFFFFF: a packet without data), its size in
	// bytes and its path (0-2).
	uint32_t offset = 0;
	uint32_t size = 0;
	uint32_t path = 0;
	// The path's buffer.
	const uint8_t* buffer = nullptr;
	uint32_t buffer_size = 0;
	// The packet's bytes in that buffer, which the GS takes; null when it takes none (a packet
	// without data or outside the buffer).
	const uint8_t* data = nullptr;
};

class GSCommandTarget
{
public:
	virtual ~GSCommandTarget() = default;

	// Every call comes on the GS thread, in ring order, while the GS is open.

	// VSYNC: the frame end. The payload's registers are in the GS thread's copy already.
	virtual void Vsync(const MTGS::VsyncPayload& payload) = 0;
	// FREEZE: loads, saves or sizes (`mode`, a FreezeAction) the GS state through `data`; 0 on success.
	virtual int32_t Freeze(uint32_t mode, GSFreezeData* data) = 0;
	// RESET: a hardware or a soft GS reset.
	virtual void Reset(bool hardware_reset) = 0;
	// SOFT_RESET: clears the GIF paths of the mask (bit 0 PATH1, bit 1 PATH2, bit 2 PATH3).
	virtual void SoftReset(uint32_t mask) = 0;
	// GS_PACKET, MTVU_GS_PACKET and LIVE_GS_PACKET: the live one through the GS's live entry.
	virtual void Packet(const GSPacketCommand& packet) = 0;
	// INIT_AND_READ_FIFO: fills `mem` with `qwc` quadwords read back from the GS.
	virtual void InitAndReadFIFO(uint8_t* mem, uint32_t qwc) = 0;
	// ASYNC_CALL: runs a function posted with MTGS::RunOnGSThread.
	virtual void Call(const std::function<void()>& function) = 0;

	// The GS library's own target: the GS entry points.
	static GSCommandTarget& EntryPoints();
};
