// The microVU recompiler: per-unit state, the pipeline state a compiled block is keyed by, the
// program cache (programs per start address, identified by the micro-memory contents they were
// compiled from, each with block managers holding the compiled variants per entry state), and the
// two vector-unit cores with their life cycle. The translation of instructions builds on this.
//
// Addresses come in three units: byte addresses (a pair is 8 bytes), word indices (byte address
// / 4: the compile cursor; the lower word has the even index) and pair indices (byte address / 8:
// they index the per-pair records, program lists, block managers and target caches).
#pragma once

#include "core/VU/VUmicro.h"
#include "core/x86/microVU_Alloc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

class SaveStateBase;
struct MicroVUState;
struct MicroVUProgram;

// Largest unit (VU1): micro memory in words and in pairs.
inline constexpr uint32_t MICROVU_MAX_WORDS = 0x1000;
inline constexpr uint32_t MICROVU_MAX_PAIRS = 0x800;

// Pipeline timing and flag bookkeeping in force at a block boundary. A block is compiled once per
// distinct entry state. Compared whole (96 bytes) or by its first 8 bytes as one little-endian
// word, the quick key.
struct alignas(16) MicroVUPipelineState
{
	uint8_t exactFlags; // bit 0 status, 1 MAC, 2 clip need the full compare; bit 3 scan scratch
	uint8_t flagInstances; // bits 2-3 status, 4-5 MAC, 6-7 clip: next instance to write
	uint8_t qStall;
	uint8_t pStall;
	uint8_t kickStall;
	uint8_t slotVIReg; // VI written in a branch delay slot (0 none)
	uint8_t blockKind; // 0 normal, 1 the pair after an E-bit in a delay slot, 2 a branch in a slot
	uint8_t rStall;
	uint32_t kickCycles;
	uint8_t reserved;
	uint8_t vi15Known;
	uint16_t vi15Value;
	uint8_t viStall[16];
	uint8_t vfStall[32][2]; // x low / y high nibble of byte 0, z low / w high nibble of byte 1

	uint64_t QuickKey() const
	{
		uint64_t key;
		std::memcpy(&key, this, sizeof(key));
		return key;
	}
};
static_assert(sizeof(MicroVUPipelineState) == 96);
static_assert(alignof(MicroVUPipelineState) == 16);
static_assert(offsetof(MicroVUPipelineState, exactFlags) == 0);
static_assert(offsetof(MicroVUPipelineState, flagInstances) == 1);
static_assert(offsetof(MicroVUPipelineState, rStall) == 7);
static_assert(offsetof(MicroVUPipelineState, kickCycles) == 8);
static_assert(offsetof(MicroVUPipelineState, vi15Known) == 13);
static_assert(offsetof(MicroVUPipelineState, vi15Value) == 14);
static_assert(offsetof(MicroVUPipelineState, viStall) == 16);
static_assert(offsetof(MicroVUPipelineState, vfStall) == 32);

// Quick-key bits ignored when "vuFlagHack" is on: bit 2 of exactFlags, bits 2-3 of flagInstances.
inline constexpr uint64_t MICROVU_FLAG_HACK_KEY_BITS = 0xC04;

struct MicroVUFlagUse
{
	uint8_t update;
	uint8_t updateNonSticky;
	uint8_t writeInst;
	uint8_t prevInst;
	uint8_t readInst;
};

struct MicroVUVFUse
{
	uint8_t reg;
	uint8_t x, y, z, w;
};

struct MicroVUVIUse
{
	uint8_t reg;
	uint8_t used;
};

struct MicroVUKnownValue
{
	uint8_t known;
	uint32_t value;
};

struct MicroVUUpperInfo
{
	uint8_t eBit, iBit, mBit, tBit, dBit;
	MicroVUVFUse vfOut;
	MicroVUVFUse vfIn[2];
};

struct MicroVULowerInfo
{
	MicroVUVFUse vfOut;
	MicroVUVFUse vfIn[2];
	MicroVUVIUse viOut;
	MicroVUVIUse viIn[2];
	MicroVUKnownValue knownTarget;
	uint32_t branchKind;
	uint32_t kickCycles;
	uint8_t hasSlotBranch, isSlotBranch, noLower, fssetOp, dropVFResult, saveVI, isFromMemory, itFromMemory,
		readsFlags, writesMemory, kickOp;
};

// What the analysis pass records per instruction pair for the emitting pass.
struct MicroVUInstInfo
{
	uint8_t stall;
	uint8_t illegal, endsBlock, inDelaySlot, lowerFirst, saveLowerVF, kickHere;
	uint32_t kickPC;
	uint8_t divFlagHere;
	uint32_t qRead, qWrite, pRead, pWrite;
	// The divider's and the EFU's cycles left after the pair (for a stop that leaves after it).
	uint8_t qStallAfter, pStallAfter;
	MicroVUFlagUse statusUse, macUse, clipUse;
	MicroVUUpperInfo upper;
	MicroVULowerInfo lower;
};

struct MicroVUTargetCacheEntry
{
	MicroVUProgram* program;
	uint8_t* hostCode;
};
inline constexpr uint32_t MICROVU_TARGET_CACHE_ENTRIES = 2048;

// One compiled variant of a block.
struct alignas(32) MicroVUBlock
{
	MicroVUPipelineState entryState;
	MicroVUPipelineState exitState; // key of successors reached through run-time jumps
	uint8_t* hostCode = nullptr;
	// Per target pair index; made the first time the block ends in JR or JALR.
	std::unique_ptr<MicroVUTargetCacheEntry[]> targetCache;
	MicroVUBlock* link = nullptr;
};

struct MicroVUBlockKey
{
	MicroVUBlock* block;
	uint64_t key;
};

// The compiled variants of the block at one start address of one program.
class MicroVUBlockManager
{
public:
	MicroVUBlockManager() = default;
	~MicroVUBlockManager();
	MicroVUBlockManager(const MicroVUBlockManager&) = delete;
	MicroVUBlockManager& operator=(const MicroVUBlockManager&) = delete;

	// The variant whose entry state matches, or null.
	MicroVUBlock* Search(MicroVUState& mVU, const MicroVUPipelineState& state);
	// The variant whose entry state matches the record's; a new one from the record (entry and
	// exit state, host code, target cache taken over) when none does.
	MicroVUBlock* FindOrAdd(MicroVUState& mVU, MicroVUBlock& record);

private:
	friend class MicroVUBlockManagerTestAccess;

	MicroVUBlock* m_plainHead = nullptr;
	MicroVUBlock* m_plainTail = nullptr;
	MicroVUBlock* m_exactHead = nullptr;
	MicroVUBlock* m_exactTail = nullptr;
	std::vector<MicroVUBlockKey> m_keys;
	uint32_t m_plainCount = 0;
	uint32_t m_exactCount = 0;
};

// Micro-memory bytes from <= a < to that a program was compiled from.
struct MicroVURange
{
	int32_t from;
	int32_t to;
};

// One cached program.
struct alignas(64) MicroVUProgram
{
	uint32_t image[MICROVU_MAX_WORDS] = {};
	std::unique_ptr<MicroVUBlockManager> managers[MICROVU_MAX_PAIRS];
	std::unique_ptr<std::deque<MicroVURange>> ranges = std::make_unique<std::deque<MicroVURange>>();
	uint32_t startPair = 0;
	int32_t number = 0;
};

using MicroVUProgramList = std::deque<std::unique_ptr<MicroVUProgram>>;

struct MicroVURecentEntry
{
	MicroVUBlockManager* manager;
	MicroVUProgram* program;
};

// Pipeline changes of the current pair that take effect after it.
struct MicroVUPairEffects
{
	uint8_t vfLatency[2][2];
	uint8_t vfReg[2];
	uint8_t viLatency;
	uint8_t viReg;
	uint8_t q, p, r, kick;
};

struct MicroVUViConst
{
	uint8_t known;
	uint32_t value;
};

struct MicroVUCompileInfo
{
	MicroVUBlock building;
	MicroVUBlock* blockRef;
	MicroVUPairEffects pairEffects;
	MicroVUInstInfo insts[MICROVU_MAX_PAIRS];
	MicroVUViConst viConst[16];
	uint8_t branchKind;
	uint32_t blockCycles;
	uint32_t pairCount;
	uint32_t cursor; // word index
	uint32_t blockStart; // word index
	uint32_t statusHack;
};

struct MicroVUProgramCache
{
	MicroVUCompileInfo compile;
	std::unique_ptr<MicroVUProgramList> lists[MICROVU_MAX_PAIRS];
	MicroVURecentEntry recent[MICROVU_MAX_PAIRS];
	MicroVUProgram* current;
	int32_t programCount;
	int32_t searchResult;
	uint32_t needsSearch;
	uint8_t* codeStart;
	uint8_t* codeNext;
	uint8_t* codeLimit;
	MicroVUPipelineState leftOffState;
};

// Generated routines (Windows x64 convention).
using MicroVUStartFn = void(__attribute__((ms_abi)) *)(uint32_t startPC, uint32_t cycles);
using MicroVUStateCompareFn = uint32_t(__attribute__((ms_abi)) *)(const void* a, const void* b);

struct alignas(64) MicroVUState
{
	alignas(16) uint32_t statusInst[4];
	alignas(16) uint32_t macInst[4];
	alignas(16) uint32_t clipInst[4];
	alignas(16) uint32_t scratch[4];
	alignas(16) uint8_t xmmSaveSlots[16][16];

	uint32_t unitIndex;
	uint32_t macroOp;
	uint32_t dataMemBytes;
	uint32_t microMemBytes;
	uint32_t microMemWords;
	uint32_t wordMask;

	MicroVUProgramCache programs;
	std::unique_ptr<MicroVURegAlloc> allocator;

	uint8_t* codeRegion;
	MicroVUStartFn startFunc;
	uint8_t* exitStub;
	MicroVUStartFn startFuncXG;
	uint8_t* exitStubXG;
	MicroVUStateCompareFn stateCompare;
	uint8_t* waitMTVUStub;
	uint8_t* copyPLStateStub;
	uint8_t* xgResumeAddr;

	uint32_t curWord;
	uint32_t fdivFlags;
	uint32_t delaySlotVI;
	uint32_t kickVI;
	uint32_t branchValue;
	uint32_t slotBranchTarget;
	uint32_t nestedBranchTarget;
	uint32_t nestedBranchTarget2;
	uint32_t pInstance;
	uint32_t qInstance;
	uint32_t runCycles;
	int32_t cycleCounter;

	// Empties the program cache and emits the unit's stubs afresh at the start of its region.
	void Reset();
	// The reset without finishing a running VU1 first (the run exit's reset when the code area is
	// exhausted).
	void ResetCache();
	// The run dispatchers (startFunc, exitStub) and the XGKICK resume pair (startFuncXG,
	// exitStubXG) at the write position.
	void GenerateStartDispatcher();
	void GenerateXGDispatcher();
	// Frees every program and list; the allocator and the stubs stay.
	void Close();
	// The pair record at the compile cursor.
	MicroVUInstInfo& CurrentInfo() { return programs.compile.insts[(programs.compile.cursor / 2) & (MICROVU_MAX_PAIRS - 1)]; }
};

alignas(64) extern MicroVUState microVU0;
alignas(64) extern MicroVUState microVU1;

inline MicroVUState& mVUGetState(uint32_t unit)
{
	return unit ? microVU1 : microVU0;
}

// The VU1 thread is in use ("EnableVU1" and "vuThread").
bool mVUIsMTVU();

// Creates the units' states (CPU thread start-up, after the host memory reservation exists). VU1's
// also starts the VU1 thread.
void mVUInitVU0();
void mVUInitVU1();

// Save states: VU0's and then VU1's left-off pipeline state (96 bytes each). False on failure.
[[nodiscard]] bool mVUFreeze(SaveStateBase& state);

// Called by generated code.
extern "C" {
__attribute__((ms_abi)) void mVUClearLeftOffStateVU0();
__attribute__((ms_abi)) void mVUClearLeftOffStateVU1();
__attribute__((ms_abi)) void mVUSignalEBitMTVU();
__attribute__((ms_abi)) void mVUSignalTBitMTVU();
__attribute__((ms_abi)) void mVUWaitMTVUThunk();
__attribute__((ms_abi)) uint8_t* mVUSearchProgramVU0(uint32_t target, MicroVUBlock* caller);
__attribute__((ms_abi)) uint8_t* mVUSearchProgramVU1(uint32_t target, MicroVUBlock* caller);
// XGKICK: sends the whole packet at quadword (vi & 0x3FF) of VU1 data memory to path 1; advances
// the paced transfer of "XgKickHack" by its cycle budget (or to its end when flush's low byte is set).
__attribute__((ms_abi)) void mVUXGKickTransfer(uint32_t vi);
__attribute__((ms_abi)) void mVUXGKickSyncTransfer(uint32_t flush);
}

// Compares two pipeline states through the unit's generated compare (0 when equal).
uint32_t mVUStateCompare(const MicroVUState& mVU, const MicroVUPipelineState& a, const MicroVUPipelineState& b);

// Emits a jump to the variant of the block at a compile-time target whose entry state is the
// compiler's current pipeline state, compiling it in place when there is none.
void mVUJumpToBlock(MicroVUState& mVU, uint32_t target);

// Advances the compiler's pipeline state by a number of cycles.
void mVUAdvanceCycles(MicroVUState& mVU, uint32_t count);

// Compiles the block at a start byte address under an entry state at the write position; returns
// its host code. The current program is the one the block belongs to.
uint8_t* mVUCompileBlock(MicroVUState& mVU, uint32_t startPC, const MicroVUPipelineState& entry);

class recMicroVU0 final : public BaseVUmicroCPU
{
public:
	recMicroVU0();
	~recMicroVU0() override;
	const char* GetShortName() const override { return "mVU0"; }
	const char* GetLongName() const override { return "microVU0 Recompiler"; }
	void Shutdown() override;
	void Reset() override;
	void SetStartPC(uint32_t address) override;
	void Execute(uint32_t cycles) override;
	void Step() override {}
	void Clear(uint32_t address, uint32_t size) override;
	void ResumeXGKick() override {}
};

class recMicroVU1 final : public BaseVUmicroCPU
{
public:
	recMicroVU1();
	~recMicroVU1() override;
	const char* GetShortName() const override { return "mVU1"; }
	const char* GetLongName() const override { return "microVU1 Recompiler"; }
	// Both first wait for the VU1 thread (VU1's state is its own while it has work); the reset
	// also applies the events the thread raised.
	void Shutdown() override;
	void Reset() override;
	void SetStartPC(uint32_t address) override;
	void Execute(uint32_t cycles) override;
	void Step() override {}
	void Clear(uint32_t address, uint32_t size) override;
	void ResumeXGKick() override;
};

// The process-wide microVU cores.
extern recMicroVU0 microVU0Provider;
extern recMicroVU1 microVU1Provider;
