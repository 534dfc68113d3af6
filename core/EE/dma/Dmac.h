// The EE's DMA controller: the channel register blocks, the DMA tag, address translation for the
// channels, both source-chain tag machines, the MFIFO ring, the DMAC register writes that start and
// stop channels (with the deferred starts of a disabled or suspended controller) and the GIF page's
// 32-bit read. The channel services themselves live beside it (GifDmaChannel, SprDma, ...). CPU
// thread only.
#pragma once

#include "core/EE/HwRegisters.h"

#include <cstdint>

// INTC_STAT / INTC_MASK bit numbers.
enum IntcIrqBit : uint32_t
{
	INTC_GS = 0,
	INTC_SBUS = 1,
	INTC_VBLANK_S = 2,
	INTC_VBLANK_E = 3,
	INTC_VIF0 = 4,
	INTC_VIF1 = 5,
	INTC_VU0 = 6,
	INTC_VU1 = 7,
	INTC_IPU = 8,
	INTC_TIM0 = 9,
	INTC_TIM1 = 10,
	INTC_TIM2 = 11,
	INTC_TIM3 = 12,
	INTC_PGIF = 15,
};

// D_STAT bit numbers; the mask of status bit n is bit n + 16.
enum DmacStatBit : uint32_t
{
	DMAC_STAT_VIF0 = 0,
	DMAC_STAT_VIF1 = 1,
	DMAC_STAT_GIF = 2,
	DMAC_STAT_FROM_IPU = 3,
	DMAC_STAT_TO_IPU = 4,
	DMAC_STAT_SIF0 = 5,
	DMAC_STAT_SIF1 = 6,
	DMAC_STAT_SIF2 = 7,
	DMAC_STAT_FROM_SPR = 8,
	DMAC_STAT_TO_SPR = 9,
	DMAC_STAT_SIS = 13,
	DMAC_STAT_MEIS = 14,
	DMAC_STAT_BEIS = 15,
};

namespace DmacReg
{
	static constexpr uint32_t D_PCR = 0x1000E020;
	static constexpr uint32_t D_SQWC = 0x1000E030;
	static constexpr uint32_t D_RBSR = 0x1000E040;
	static constexpr uint32_t D_RBOR = 0x1000E050;
	static constexpr uint32_t D_STADR = 0x1000E060;
	static constexpr uint32_t D_STAT_ALIAS = 0x1000E100;

	// D_CTRL fields.
	inline bool Dmae() { return (psHu32(HwReg::D_CTRL) & 1) != 0; }
	inline uint32_t Mfd() { return (psHu32(HwReg::D_CTRL) >> 2) & 3; }
	inline uint32_t Sts() { return (psHu32(HwReg::D_CTRL) >> 4) & 3; }
	inline uint32_t Std() { return (psHu32(HwReg::D_CTRL) >> 6) & 3; }
	// The DMAC is suspended while the byte of D_ENABLER holding bits 16-23 is not zero.
	inline bool Suspended() { return ((psHu32(HwReg::D_ENABLER) >> 16) & 0xFF) != 0; }

	static constexpr uint32_t MFD_VIF1 = 2;
	static constexpr uint32_t MFD_GIF = 3;
	static constexpr uint32_t STS_SPR0 = 2;
	static constexpr uint32_t STD_GIF = 2;
} // namespace DmacReg

// One 128-bit DMA tag as it lies in memory.
struct DmaTag
{
	uint32_t w[4];

	uint32_t Id() const { return (w[0] >> 28) & 7; }
	bool Irq() const { return (w[0] >> 31) != 0; }
	uint32_t Addr() const { return w[1]; }
};

namespace DmaTagId
{
	static constexpr uint32_t REFE = 0, CNT = 1, NEXT = 2, REF = 3, REFS = 4, CALL = 5, RET = 6, END = 7;
	// Destination chains (SPR0, SIF0).
	static constexpr uint32_t CNTS = 0;
} // namespace DmaTagId

// A channel's register block in the hardware register block.
struct DmaChannel
{
	static constexpr uint32_t CHCR_DIR = 1u << 0;
	static constexpr uint32_t CHCR_TTE = 1u << 6;
	static constexpr uint32_t CHCR_TIE = 1u << 7;
	static constexpr uint32_t CHCR_STR = 1u << 8;
	static constexpr uint32_t MOD_NORMAL = 0, MOD_CHAIN = 1, MOD_INTERLEAVE = 2;

	uint32_t chcr, pad0[3];
	uint32_t madr, pad1[3];
	uint32_t qwc, pad2[3];
	uint32_t tadr, pad3[3];
	uint32_t asr0, pad4[3];
	uint32_t asr1, pad5[3];
	uint32_t pad6[8];
	uint32_t sadr, pad7[3];

	uint32_t Mod() const { return (chcr >> 2) & 3; }
	uint32_t Asp() const { return (chcr >> 4) & 3; }
	void SetAsp(uint32_t asp) { chcr = (chcr & ~0x30u) | ((asp & 3) << 4); }
	bool Str() const { return (chcr & CHCR_STR) != 0; }
	bool Tte() const { return (chcr & CHCR_TTE) != 0; }
	bool Tie() const { return (chcr & CHCR_TIE) != 0; }
	uint32_t TagId() const { return (chcr >> 28) & 7; }
	bool TagIrq() const { return (chcr >> 31) != 0; }

	// Copies the tag's upper half into CHCR.TAG and its QWC; false (with a bus error) without a tag.
	static bool LoadTag(DmaChannel& ch, const char* name, const DmaTag* tag);
	static void LoadTagNoCheck(DmaChannel& ch, const DmaTag* tag);
	// Translates a tag address as a read and loads the tag from there; null after a bus error.
	static DmaTag* GetAddr(DmaChannel& ch, uint32_t addr, uint32_t stat_bit);
	// One step of a source chain; true when the chain ends. With and without the call stack.
	static bool ProcessSourceTag(DmaChannel& ch, uint32_t id);
	static bool ProcessSourceTagNoStack(DmaChannel& ch, uint32_t id);
	// After moving a cnt tag's data: TADR follows MADR to the next tag.
	static void SyncCntTagAddress(DmaChannel& ch);
};
static_assert(sizeof(DmaChannel) == 0x90);

namespace DmaBase
{
	static constexpr uint32_t VIF0 = 0x10008000, VIF1 = 0x10009000, GIF = 0x1000A000, IPU0 = 0x1000B000,
							  IPU1 = 0x1000B400, SIF0 = 0x1000C000, SIF1 = 0x1000C400, SIF2 = 0x1000C800,
							  SPR0 = 0x1000D000, SPR1 = 0x1000D400;
	static constexpr uint32_t ALL[10] = {VIF0, VIF1, GIF, IPU0, IPU1, SIF0, SIF1, SIF2, SPR0, SPR1};
} // namespace DmaBase

inline DmaChannel& dmaChannel(uint32_t base)
{
	return *reinterpret_cast<DmaChannel*>(&eeHw[base & 0xFFFF]);
}

// Sets D_STAT bit 14 and clears the draining unit's FIFO count.
void hwRaiseMfifoEmpty();

// DMA address translation; null (with the messages of a DMA error) when nothing is there.
// dmaGetAddr also sets the bus-error and `stat_bit` bits of D_STAT and stops the channel.
uint8_t* dmaGetAddr(DmaChannel& ch, uint32_t addr, uint32_t stat_bit, bool write);
uint8_t* dmaGetHostAddress(uint32_t addr, bool write);
// How many of `qwc` quadwords from `addr` lie within the memory (or the mirror of it) that
// dmaGetHostAddress's pointer for `addr` is in; 0 where nothing is. A channel moves at most these
// through one pointer: the address after them is translated anew, naming the memory again from its
// start (a mirror), another memory, or nothing (a DMA error).
uint32_t dmaQwcWithinMemory(uint32_t addr, uint32_t qwc);
// The scratchpad channels' variant, which also reaches VU memory (0x11000000-0x1100FFFF).
uint8_t* sprDmaGetAddr(uint32_t addr, bool write);
// The bytes from sprDmaGetAddr's pointer for `addr` to the end of the memory (or the mirror of it)
// that the address names; 0 where nothing is. The next address after them names the memory again
// from its start (a mirror), another memory, or nothing: a copy translates it anew.
uint32_t sprDmaContiguousBytes(uint32_t addr);

// Logs "*KORVU*: DMA error: %8.8x" for an address without memory. The same address failing again
// at once (a step that is tried until the program gives up) is counted, not logged each time: the
// count is logged when another address fails, at the DMAC's reset, and at 1024 repeats and each
// doubling after. True when this call logged the error itself (the callers' own lines follow it
// only then).
bool dmaLogAddressError(uint32_t addr);
// True when the error of `addr` (16-byte aligned, segment bits dropped) is being counted instead of
// logged: a caller's own line about the same failure is left out then too.
bool dmaAddressErrorRepeating(uint32_t addr);

// The MFIFO ring: its host base when the whole ring (D_RBOR, D_RBSR) lies inside RAM or the
// scratchpad, else null.
uint8_t* mfifoRingHostBase();
// Copies qwc quadwords into the ring at ring position (addr & D_RBSR); false (nothing copied)
// when the ring lies outside memory.
bool mfifoRingWrite(uint32_t addr, const uint8_t* source, uint32_t qwc);
// After SPR0 has filled the ring: wakes the draining channel when it was waiting for data.
void mfifoResumeDrain();

// Writes of 0x10008000-0x1000FFFF; true when the caller stores the value itself.
bool dmacRegisterWrite32(uint32_t mem, uint32_t value);
void dmacStartPending();
// 32-bit reads of 0x10003000-0x100037FF.
uint32_t gifPageRead32(uint32_t mem);

// The DMAC's own state: the pending-start set, the MOD-3 warning flag and the GIF_STAT read counter.
struct DmacState
{
	uint16_t pendingStarts = 0;
	bool mod3Warned = false;
	uint32_t ophCounter = 1;
};
extern DmacState dmacState;

// What a channel does when it starts, by channel number; a channel without a service starts
// nothing. The EE library fills it in (eeInstallHooks).
extern void (*dmacStartOps[10])();

// Resets the pending starts, the GIF_STAT read counter (the MOD-3 warning stays once per run), the
// scratchpad channels and the SIF0 and SIF1 blocks.
void dmacReset();
// Installs the channel starts, the DMA channels' event-slot services and the SIF's IOP events.
void dmacInstallServices();
