// The vector units' register files: one VURegisters record per unit (VU0, VU1) holding the
// architectural registers, the run state that the execution cores carry from one instruction pair
// to the next, the four pipelines and the pointers to the unit's micro and data memories.
#pragma once

#include <cstddef>
#include <cstdint>

class SaveStateBase;

// One 128-bit register: four singles x, y, z, w, x at the lowest address.
union VECTOR
{
	float F[4];
	uint32_t UL[4];
	int32_t SL[4];
	uint64_t UD[2];
	uint16_t US[8];
	uint8_t UC[16];
};
static_assert(sizeof(VECTOR) == 16);

// One integer/control register slot: 16 bytes, only the first 32 bits carry a value.
union REG_VI
{
	float F;
	uint32_t UL;
	int32_t SL;
	uint16_t US[2];
	int16_t SS[2];
	uint8_t UC[16];
};
static_assert(sizeof(REG_VI) == 16);

// VI register numbers with a fixed role.
enum VIRegNumber : uint32_t
{
	REG_STATUS_FLAG = 16,
	REG_MAC_FLAG = 17,
	REG_CLIP_FLAG = 18,
	REG_R = 20,
	REG_I = 21,
	REG_Q = 22,
	REG_P = 23,
	REG_TPC = 26,
	REG_CMSAR0 = 27,
	REG_FBRST = 28,
	REG_VPU_STAT = 29,
	REG_CMSAR1 = 31,
};

// One FMAC pipeline entry; its byte layout is part of the save state.
struct VUFmacPipe
{
	uint32_t regUpper; // VF written by the upper instruction (0 = none)
	uint32_t regLower; // VF written by a lower FMAC-pipe instruction
	uint32_t flagReg; // bit 16 status, 17 MAC, 18 clip written by the pair
	uint32_t xyzwUpper;
	uint32_t xyzwLower;
	uint32_t unused;
	uint64_t startCycle;
	uint32_t latency;
	uint32_t macFlag;
	uint32_t statusFlag;
	uint32_t clipFlag;
};
static_assert(sizeof(VUFmacPipe) == 48);
static_assert(offsetof(VUFmacPipe, startCycle) == 24);
static_assert(offsetof(VUFmacPipe, clipFlag) == 44);

// The divider (Q) or EFU (P) pipeline.
struct VUResultPipe
{
	uint32_t enable;
	uint32_t value[4]; // low word: the Q or P result
	uint32_t padding;
	uint64_t startCycle;
	uint32_t latency;
	uint32_t statusFlag;
};
static_assert(sizeof(VUResultPipe) == 40);
static_assert(offsetof(VUResultPipe, value) == 4);
static_assert(offsetof(VUResultPipe, startCycle) == 24);
static_assert(offsetof(VUResultPipe, statusFlag) == 36);

// One integer-ALU pipeline entry.
struct VUIaluPipe
{
	uint32_t regMask;
	uint32_t padding0;
	uint64_t startCycle;
	uint32_t latency;
	uint32_t padding1;
};
static_assert(sizeof(VUIaluPipe) == 24);
static_assert(offsetof(VUIaluPipe, latency) == 16);

struct alignas(16) VURegisters
{
	// VF and VI stay first and at this stride: VU0 reaches VU1's registers through data addresses
	// with bit 14 set, slot = address bits 4-9.
	VECTOR VF[32];
	REG_VI VI[32];

	VECTOR ACC;
	REG_VI qResult;
	REG_VI pResult;

	uint64_t cycle;
	uint32_t flags; // bit 1: an M-bit instruction ran (VU0); bit 2: interrupt requested
	uint32_t code;
	uint32_t startPC;
	uint32_t branch;
	uint32_t branchPC;
	uint32_t delayBranchPC;
	bool takeDelayBranch;
	uint32_t ebit;
	uint32_t reservedQ;
	uint32_t reservedP;

	uint32_t microMacFlags[4];
	uint32_t microClipFlags[4];
	uint32_t microStatusFlags[4];

	uint32_t macFlag;
	uint32_t statusFlag;
	uint32_t clipFlag;

	int64_t nextBlockCycles;

	uint8_t* dataMem;
	uint8_t* microMem;

	// VU1 only: XGKICK progress.
	uint32_t xgkickAddr;
	uint32_t xgkickDiff;
	uint32_t xgkickSizeRemaining;
	uint64_t xgkickLastCycle;
	uint32_t xgkickCycleCount;
	uint32_t xgkickEnable;
	uint32_t xgkickEndPacket;

	// The VI value a branch sees while an integer result is still being written.
	uint8_t viBackupCycles;
	uint32_t viOldValue;
	uint32_t viRegNumber;

	VUFmacPipe fmac[4];
	uint32_t fmacReadPos;
	uint32_t fmacWritePos;
	uint32_t fmacCount;
	VUResultPipe fdiv;
	VUResultPipe efu;
	VUIaluPipe ialu[4];
	uint32_t ialuReadPos;
	uint32_t ialuWritePos;
	uint32_t ialuCount;

	bool IsVU1() const;
};
static_assert(offsetof(VURegisters, VF) == 0);
static_assert(offsetof(VURegisters, VI) == 0x200);
static_assert(offsetof(VURegisters, ACC) == 0x400);

// The two records, VU0 and VU1 (vuRegs[0] and vuRegs[1]).
alignas(16) extern VURegisters vuRegs[2];
inline VURegisters& VU0 = vuRegs[0];
inline VURegisters& VU1 = vuRegs[1];

inline bool VURegisters::IsVU1() const
{
	return this == &vuRegs[1];
}

namespace VUMemorySize
{
	static constexpr uint32_t VU0Micro = 0x1000;
	static constexpr uint32_t VU0Data = 0x1000;
	static constexpr uint32_t VU1Micro = 0x4000;
	static constexpr uint32_t VU1Data = 0x4000;
	// Offsets in the VU memory block.
	static constexpr uint32_t VU0MicroOffset = 0x0000;
	static constexpr uint32_t VU0DataOffset = 0x1000;
	static constexpr uint32_t VU1MicroOffset = 0x2000;
	static constexpr uint32_t VU1DataOffset = 0x6000;
	static constexpr uint32_t Block = 0xA000; // 40 KB
} // namespace VUMemorySize

// Points both units at their memories in the VM's data area (after the reservation exists).
void vuMemoryReserve();
// Forgets the memory pointers (before the reservation goes).
void vuMemoryRelease();
// Clears VF, VI and ACC of both units and sets VF0.w to 1.0; the rest of the records stays.
void vuMemoryReset();

// The "vuMicroRegs" save-state section. False when the state failed: a wrong tag, a short state,
// a section whose pipeline positions or transfer address are out of range (nothing is then
// changed), or an earlier failure.
[[nodiscard]] bool vuMicroFreeze(SaveStateBase& state);
