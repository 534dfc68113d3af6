// The IPU: its register page in the EE hardware block, the input and output rings, the bit-stream
// buffer between the input ring and the decoder, and the command machine. Commands are resumable
// step machines: one that runs out of input or of output space records where it stopped and
// returns; nothing here blocks or waits.
#pragma once

#include "core/EEBus.h"

#include <cstddef>
#include <cstdint>

class SaveStateBase;

namespace IpuReg
{
	static constexpr uint32_t CMD = 0x10002000;
	static constexpr uint32_t CTRL = 0x10002010;
	static constexpr uint32_t BP = 0x10002020;
	static constexpr uint32_t TOP = 0x10002030;

	static constexpr uint32_t CTRL_IFC = 0xFu;
	static constexpr uint32_t CTRL_OFC_SHIFT = 4;
	static constexpr uint32_t CTRL_OFC = 0xFu << 4;
	static constexpr uint32_t CTRL_CBP_SHIFT = 8;
	static constexpr uint32_t CTRL_ECD = 1u << 14;
	static constexpr uint32_t CTRL_SCD = 1u << 15;
	static constexpr uint32_t CTRL_IDP_SHIFT = 16;
	static constexpr uint32_t CTRL_AS = 1u << 20;
	static constexpr uint32_t CTRL_IVF = 1u << 21;
	static constexpr uint32_t CTRL_QST = 1u << 22;
	static constexpr uint32_t CTRL_MP1 = 1u << 23;
	static constexpr uint32_t CTRL_PCT_SHIFT = 24;
	static constexpr uint32_t CTRL_RST = 1u << 30;
	static constexpr uint32_t CTRL_BUSY = 1u << 31;

	// The two DMA channels as the IPU sees them: IPU0 takes the output, IPU1 brings the input.
	static constexpr uint32_t IPU0_CHCR = 0x1000B000;
	static constexpr uint32_t IPU0_QWC = 0x1000B020;
	static constexpr uint32_t IPU1_CHCR = 0x1000B400;
	static constexpr uint32_t IPU1_QWC = 0x1000B420;
	static constexpr uint32_t CHCR_STR = 1u << 8;

	// The IPU's INTC bit.
	static constexpr uint32_t INTC_IPU = 8;
	// The parked marker of IPU1's event delay.
	static constexpr int32_t IPU1_PARKED = 0x9999;
} // namespace IpuReg

namespace IpuCommand
{
	enum : uint32_t
	{
		BCLR = 0,
		IDEC = 1,
		BDEC = 2,
		VDEC = 3,
		FDEC = 4,
		SETIQ = 5,
		SETVQ = 6,
		CSC = 7,
		PACK = 8,
		SETTH = 9,
	};
}

// The IPU page of EEHwRegisters (0x10002000), viewed in place.
struct IpuRegisters
{
	uint32_t cmdData; // IPU_CMD bits 0-31
	uint32_t cmdBusy; // IPU_CMD bits 32-63 (BUSY in bit 31)
	uint32_t pad0[2];
	uint32_t ctrl;
	uint32_t ctrlHigh;
	uint32_t pad1[2];
	uint32_t bp;
	uint32_t pad2[3];
	uint32_t topData; // IPU_TOP bits 0-31
	uint32_t topBusy; // IPU_TOP bits 32-63 (BUSY in bit 31)
};
static_assert(offsetof(IpuRegisters, ctrl) == 0x10);
static_assert(offsetof(IpuRegisters, topData) == 0x30);

inline IpuRegisters& ipuRegs()
{
	return *reinterpret_cast<IpuRegisters*>(eeBus().Registers() + 0x2000);
}

// One ring of eight quadwords; positions count words modulo 32 and stay multiples of 4.
struct alignas(16) IpuFifoRing
{
	uint32_t data[32];
	int32_t readpos;
	int32_t writepos;
	uint32_t pad[2];
};
static_assert(sizeof(IpuFifoRing) == 144);

struct alignas(16) IpuFifo
{
	IpuFifoRing in;
	IpuFifoRing out;

	// Zeroes both rings and their positions, with no other effect.
	void init();
	// Clears the input ring (with its wake-ups) and then the output ring.
	void clear();
};
static_assert(sizeof(IpuFifo) == 288);

// The ring operations the DMA channels, the FIFO ports and the decoder use.
namespace IpuInFifo
{
	// Takes up to 8 - IFC quadwords; returns how many it took.
	uint32_t write(const void* src, uint32_t qwc);
	// One quadword out; false when the ring is empty. Wakes a parked IPU1 when it runs low.
	bool read(void* dst);
	void clear();
} // namespace IpuInFifo

namespace IpuOutFifo
{
	// Takes up to 8 - OFC quadwords and wakes a started IPU0; returns how many it took.
	uint32_t write(const void* src, uint32_t qwc);
	// Copies n quadwords out; the caller guarantees n <= OFC.
	void read(void* dst, uint32_t n);
} // namespace IpuOutFifo

struct alignas(16) IpuBitstream
{
	uint8_t buffer[32]; // two quadwords in memory order
	uint32_t bp; // bits consumed of the first quadword, 0-127
	uint32_t ifc; // quadwords in the input ring, 0-8
	uint32_t fp; // buffered quadwords, 0-2
	uint32_t reserved;
	uint32_t pad[4];
};
static_assert(sizeof(IpuBitstream) == 64);

struct IpuCommandState
{
	int32_t index; // macroblocks finished by CSC or PACK
	int32_t pos[6];
	int32_t current; // the command word; all ones after a reset
};
static_assert(sizeof(IpuCommandState) == 32);

struct IpuFlowFlags
{
	uint8_t inFifoWantsData;
	uint8_t waitingForOutput;
	uint8_t waitingForInput;
};
static_assert(sizeof(IpuFlowFlags) == 3);

struct IpuMacroblock8
{
	uint8_t Y[256];
	uint8_t Cb[64];
	uint8_t Cr[64];
};

struct IpuMacroblock16
{
	int16_t Y[256];
	int16_t Cb[64];
	int16_t Cr[64];
};

// The decoder record; saved whole, so its layout is fixed.
struct alignas(16) IpuDecoder
{
	int16_t dct[64]; // coefficient block in the transform's storage order
	uint8_t niqm[64]; // non-intra quantiser matrix
	uint8_t iqm[64]; // intra quantiser matrix
	IpuMacroblock8 mb8;
	IpuMacroblock16 mb16;
	uint8_t rgb32[1024]; // 256 pixels of R, G, B, A
	uint16_t rgb16[256];
	int32_t ipu0Remaining; // output quadwords still to send
	int32_t ipu0Position; // output quadword index counted from the start of mb8
	int32_t quantizerScale;
	uint32_t codingType;
	uint16_t dcPredictor[3]; // Y, Cb, Cr
	uint16_t reserved0;
	int32_t intraDcPrecision;
	int32_t pictureStructure;
	int32_t frameDct; // set: no dct_type bit is coded
	int32_t reserved1;
	int32_t qst;
	int32_t ivf;
	int32_t reserved2;
	int32_t sgn;
	int32_t dte;
	int32_t ofm;
	uint32_t macroblockModes;
	int32_t dcReset;
	int32_t codedBlockPattern;
	int32_t alternateScan;
	int32_t mpeg1;
};
static_assert(offsetof(IpuDecoder, mb8) == 0x100);
static_assert(offsetof(IpuDecoder, mb16) == 0x280);
static_assert(offsetof(IpuDecoder, rgb32) == 0x580);
static_assert(offsetof(IpuDecoder, rgb16) == 0x980);
static_assert(offsetof(IpuDecoder, ipu0Remaining) == 0xB80);
static_assert(offsetof(IpuDecoder, dcPredictor) == 0xB90);
static_assert(offsetof(IpuDecoder, qst) == 0xBA8);
static_assert(offsetof(IpuDecoder, sgn) == 0xBB4);
static_assert(offsetof(IpuDecoder, macroblockModes) == 0xBC0);
static_assert(offsetof(IpuDecoder, mpeg1) == 0xBD0);
// The saved size: the record without its alignment padding.
static constexpr size_t IPU_DECODER_SAVED_SIZE = 3028;
static_assert(sizeof(IpuDecoder) >= IPU_DECODER_SAVED_SIZE);

namespace IpuMacroblockMode
{
	static constexpr uint32_t INTRA = 1;
	static constexpr uint32_t PATTERN = 2;
	static constexpr uint32_t MOTION_BACKWARD = 4;
	static constexpr uint32_t MOTION_FORWARD = 8;
	static constexpr uint32_t QUANT = 16;
	static constexpr uint32_t DCT_TYPE_INTERLACED = 32;
	static constexpr uint32_t MOTION_TYPE_SHIFT = 6;
} // namespace IpuMacroblockMode

// Output quadword positions, counted from the start of the 8-bit macroblock.
namespace IpuOutputPosition
{
	static constexpr int32_t MB16 = 24;
	static constexpr int32_t RGB32 = 72;
	static constexpr int32_t RGB16 = 136;
	static constexpr int32_t END = 168;
} // namespace IpuOutputPosition

alignas(16) extern IpuFifo ipuFifo;
alignas(16) extern IpuBitstream ipuBitstream;
extern IpuCommandState ipuCmd;
extern IpuFlowFlags ipuFlow;
alignas(16) extern IpuDecoder ipuDecoder;
extern uint16_t ipuVqClut[16];
extern uint16_t ipuThresholds[2];
extern int32_t ipuCodedBlockPattern;

// The hardware reset of the IPU (the thresholds, the colour table and the pattern are kept).
void ipuReset();

uint32_t ipuRead32(uint32_t address);
uint64_t ipuRead64(uint32_t address);
// True when the caller must store the value into the register block itself.
bool ipuWrite32(uint32_t address, uint32_t value);
bool ipuWrite64(uint32_t address, uint64_t value);

// The EE's quadword ports: a load from the output FIFO and a store to the input FIFO.
void ReadFIFO_IPUout(uint32_t* dst);
void WriteFIFO_IPUin(const uint32_t* src);

void ipuProcessIfBusy();
void ipuProcessCommand();
// Handler of the IPU event slot.
void ipuProcessEvent();

[[nodiscard]] bool ipuSaveStateSection(SaveStateBase& state);
