// The EE recompiler: the provider of eeRecompilerCpu. It translates EE code into x86-64 code one
// block at a time in its 64 MB part of the code area, and finds the translation of any guest PC
// through a two-level table: recLUT, one host pointer per 64 KB guest page, leads to the BASEBLOCK
// entry (one per guest word) that holds the host address where execution of that word continues.
//
// Translated code is entered through recEnterCode and never returns through it: it leaves with a
// jump to the jump buffer that recExecuteEE saved. Everything here runs on the CPU thread, except
// recExitExecutionEE, which any thread may call.
#pragma once

#include "common/JumpBuffer.h"
#include "core/R5900.h"
#include "core/x86/iR5900Analysis.h"
#include "core/x86/iR5900BlockList.h"

#include <atomic>
#include <cstdint>

// Host routines that generated code calls, and the entry type of generated code, keep the calling
// convention of generated code.
#define REC_CALL __attribute__((ms_abi))

// One entry per guest word: the host address at which execution of that word continues.
using BASEBLOCK = uintptr_t;

namespace RecLayout
{
	static constexpr uint32_t LUT_PAGES = 0x10000; // one per 64 KB guest page
	static constexpr uint32_t PAGE_ENTRIES = 0x4000; // words of one 64 KB page
	static constexpr uint32_t ROM_ENTRIES = 0x100000; // each ROM taken as 4 MB
	static constexpr uint32_t ROM_BYTES = 0xC00000; // the three ROMs
	static constexpr uint32_t CODE_SIZE = 0x4000000; // the region in the code area
	static constexpr uint32_t CODE_MARGIN = 0x10000; // the last block may run into it
	static constexpr uint32_t GUARD_SIZE = 0x1000; // the inaccessible page that ends the region
	static constexpr uint32_t BASE_DATA_OFFSET = 144; // the base data pointer lies this far into cpuRegs
	static constexpr uint32_t MANUAL_PAGES = 0x8000; // 4 KB pages of the largest RAM
	static constexpr uint32_t INST_CACHE_INITIAL = 128;
} // namespace RecLayout

// The provider's table: Reserve, Shutdown, Reset, Step (nothing), Execute, ExitExecution,
// CancelInstruction, Clear.
extern R5900Cpu eeRecompilerCpu;

// --- Lookup tables ------------------------------------------------------------------------------

// recLUT[page] + 2 x address is the address of the address's BASEBLOCK.
alignas(64) extern uintptr_t recLUT[RecLayout::LUT_PAGES];
// address + recPhysLUT[page] is the physical address by which blocks are recorded and cleared.
extern uint32_t recPhysLUT[RecLayout::LUT_PAGES];

// The entry arrays: main RAM's words, then 0x100000 each for ROM, ROM1 and ROM2.
extern BASEBLOCK* recBlockEntries;
extern size_t recBlockEntryCount;
extern BASEBLOCK* recRAMEntries;
extern BASEBLOCK* recROMEntries;
extern BASEBLOCK* recROM1Entries;
extern BASEBLOCK* recROM2Entries;
// One page of entries that all lead to recDispatchUnmapped; every unmapped page shares it.
extern BASEBLOCK* recUnmappedEntries;

// A copy of the guest words each RAM block was compiled from, at their physical offsets.
extern uint8_t* recShadowRAM;
extern uint32_t recShadowRAMSize;

// The analysis records of the block being compiled.
extern EEInstInfo* recInstCache;
extern uint32_t recInstCacheSize;

extern uint16_t recManualPageWeight[RecLayout::MANUAL_PAGES];
extern uint8_t recManualPageResets[RecLayout::MANUAL_PAGES];

extern RecBlockList eeBlockList;

// --- State --------------------------------------------------------------------------------------

extern uint8_t* recCodeStart;
extern uint8_t* recCodePtr;
extern uint8_t* recCodeLimit;

extern bool recResetPending; // a full reset is due at the next safe point
extern std::atomic<bool> recExitPending; // leave translated code at the next event test
extern bool recExecuting; // inside recExecuteEE's translated code
extern bool recRAMExtendedSeen; // the RAM layout the tables were built for
extern uint32_t recMaxCompiledPC; // highest physical end of a compiled block outside the ROMs
extern uint32_t recBranchKind;
// The BASEBLOCK of the block being compiled, null between blocks; a clear never removes its record.
extern BASEBLOCK* recCurBlockEntry;

extern JumpBuffer recExitJumpBuffer;

// --- Generated stubs, in the order they are laid out -------------------------------------------

extern const uint8_t* recDispatchEvent; // event test, then falls into recDispatchByPC
extern const uint8_t* recDispatchByPC; // continues at cpuRegs.pc
extern const uint8_t* recDispatchCompile; // compiles the block at cpuRegs.pc, then dispatches
extern const uint8_t* recEnterCode; // the entry of translated code
extern const uint8_t* recDispatchBlockDiscard; // recDiscardBlock(ecx, edx), then dispatches
extern const uint8_t* recDispatchPageReset; // recResetManualPage(ecx), then dispatches
extern const uint8_t* recDispatchUnmapped; // reports a jump into an unmapped page
// Where the stubs end and block code starts.
extern const uint8_t* recStubsEnd;

// --- Operations ---------------------------------------------------------------------------------

void recReserve();
void recShutdownEE();
void recResetEE();
void recResetState();
void recExecuteEE();
void recExitExecutionEE();
void recCancelInstruction();
// Drops every translation overlapping [start, start + 4 x count), by physical address.
void recClearEE(uint32_t start, uint32_t count);
void recAllocTables();

// Extra code in the region (the fast-memory backpatcher): sets the emitter's pointers to the free
// space; the end takes the emitter's code pointer back.
void recBeginAuxCode();
void recEndAuxCode();

// The BASEBLOCK of a guest address, and its physical address.
inline BASEBLOCK* recGetBlockEntry(uint32_t pc)
{
	return reinterpret_cast<BASEBLOCK*>(recLUT[pc >> 16] + 2ull * pc);
}
inline uint32_t recToPhys(uint32_t pc)
{
	return pc + recPhysLUT[pc >> 16];
}

// Called from generated code.
void REC_CALL recRecompile(uint32_t pc);
void REC_CALL recRunEventTest();
[[noreturn]] void REC_CALL recHandleBadJump(uint32_t kind);
void REC_CALL recDiscardBlock(uint32_t start, uint32_t count);
void REC_CALL recResetManualPage(uint32_t address);
