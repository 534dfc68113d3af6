// The state of the two VIFs: each VIF's emulation record (VifState, instances vif0 and vif1), its
// cycle counter, the EE-side register reads and writes with their side effects, the hardware
// reset and the save-state sections. The register block itself lives in EEHwRegisters (core/VifRegisters.h).
#pragma once

#include "core/VU/VUThread.h"
#include "core/VifRegisters.h"

#include <cstddef>
#include <cstdint>
#include <new>

class SaveStateBase;

struct VifTag
{
	uint32_t addr; // byte address for MPG and UNPACK, word index for STROW/STCOL
	uint32_t size; // data words the command still expects
	uint32_t cmd; // the command byte kept for UNPACK
	uint32_t unused;
};

struct VifStallState
{
	uint8_t enabled; // the stall takes effect only while the VIF's DMA channel runs
	uint32_t reason; // 1 timing break, 2 stop, force break or interrupt
};

struct VifIrqOffset
{
	bool enabled;
	uint32_t value; // words of the quadword already consumed
};

// One VIF's record; saved as one block, so its layout is part of the save state.
struct VifState
{
	uint32_t MaskRow[4];
	uint32_t MaskCol[4];
	VifTag tag;
	uint32_t cmd; // top byte of the VIFcode in progress, 0 when idle
	uint32_t pass; // 0 on the command word, 1 on its data
	int32_t cl; // UNPACK write-cycle counter
	uint8_t usn;
	uint8_t startOffset; // UNPACK: position of the first data word in its quadword, 1 to 4
	uint32_t irq;
	bool done;
	VifStallState stalled;
	bool stallOnTag;
	bool waitForVU;
	int32_t unpackCount;
	uint64_t BITBLTBUF;
	uint64_t TRXPOS;
	uint64_t TRXREG;
	uint32_t downloadSize;
	VifIrqOffset irqOffset;
	uint32_t packetSize;
	uint8_t inProgress;
	uint8_t dmaMode;
	bool queuedProgram;
	uint32_t queuedPC;
	bool queuedGifWait;
};
static_assert(sizeof(VifState) == 144);
static_assert(offsetof(VifState, BITBLTBUF) == 88);
static_assert(offsetof(VifState, queuedPC) == 132);
// The VU1 thread keeps a copy of VIF1's record and receives the unpack state after ROW and COL.
static_assert(sizeof(VifState) == VU_Thread::VIF_STATE_SIZE);
static_assert(offsetof(VifState, tag) == VU_Thread::VIF_UNPACK_STATE_OFFSET);
static_assert(offsetof(VifState, startOffset) + 1 - offsetof(VifState, tag) == VU_Thread::VIF_UNPACK_STATE_BYTES);

namespace VifFlags
{
	static constexpr uint32_t STALL_TIMING = 1;
	static constexpr uint32_t STALL_STOP = 2;
	static constexpr uint8_t IN_PROGRESS_BLOCK = 1u << 0;
	static constexpr uint8_t IN_PROGRESS_MFIFO_EMPTY = 1u << 4;
} // namespace VifFlags

alignas(16) extern VifState vif0;
alignas(16) extern VifState vif1;
extern int32_t vif0Cycles;
extern int32_t vif1Cycles;

inline VifState& vifState(uint32_t index)
{
	return index ? vif1 : vif0;
}

// The DMA channel registers the VIF looks at (channel 0 feeds VIF0, channel 1 VIF1).
namespace VifDma
{
	static constexpr uint32_t VIF0_CHCR = 0x10008000;
	static constexpr uint32_t VIF1_CHCR = 0x10009000;
	static constexpr uint32_t MADR = 0x10;
	static constexpr uint32_t QWC = 0x20;
	static constexpr uint32_t CHCR_STR = 1u << 8;
} // namespace VifDma

inline uint32_t& vifDmaReg(uint32_t index, uint32_t offset)
{
	return eeBus().Hu32((index ? VifDma::VIF1_CHCR : VifDma::VIF0_CHCR) + offset);
}

// CHCR.STR of the VIF's DMA channel: stalls take effect only while it is set.
inline bool vifDmaRunning(uint32_t index)
{
	return (vifDmaReg(index, 0) & VifDma::CHCR_STR) != 0;
}

// Requests a stall of the VIF's command processor for `reason`.
inline void vifStall(uint32_t index, uint32_t reason)
{
	VifState& vif = vifState(index);
	vif.stalled.enabled = vifDmaRunning(index) ? 1 : 0;
	vif.stalled.reason = reason;
}

// True while the VU1 thread takes VIF1's unpacks, rows, columns and micro memory ("EnableVU1"
// and "vuThread" both on).
inline bool vifVU1ThreadInUse()
{
	return vuIsVU1ThreadInUse();
}

// The VIF state and registers an UNPACK works on: the VIF's own, or, for VIF1 on the VU1 thread,
// that thread's copies (kept current by the commands that VIF1 queues there).
inline VifState& vifUnpackState(uint32_t index)
{
	if (index == 1 && VU_Thread::IsCurrentThread())
		return *std::launder(reinterpret_cast<VifState*>(mtvuThread.m_vif));
	return vifState(index);
}

inline uint32_t& vifUnpackReg(uint32_t index, uint32_t offset)
{
	if (index == 1 && VU_Thread::IsCurrentThread())
		return mtvuThread.m_vifRegs[offset / 4];
	return vifReg(index, offset);
}

uint32_t vif0Read32(uint32_t address);
uint32_t vif1Read32(uint32_t address);
// True when the caller must store the value into the register block itself.
bool vif0Write32(uint32_t address, uint32_t value);
bool vif1Write32(uint32_t address, uint32_t value);

void vif0Reset();
void vif1Reset();

// The "VIF0dma" and "VIF1dma" sections. Loading refuses (and changes nothing) a section whose
// partial-input byte count, held quadword offset or command in progress cannot be right.
[[nodiscard]] bool vif0SaveStateSection(SaveStateBase& state);
[[nodiscard]] bool vif1SaveStateSection(SaveStateBase& state);
