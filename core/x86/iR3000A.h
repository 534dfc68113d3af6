// The IOP recompiler: the provider iopRecompiler of R3000Cpu. It translates R3000A code into x86-64
// code one block at a time in its 32 MB part of the code area and finds the translation of a guest
// PC through a two-level table: iopRecLUT, one biased host pointer per 64 KB guest page, leads to
// the BASEBLOCK (one per guest word) that holds the host address where that word's block starts.
// Blocks are recorded under their hardware address (iopRecHwLUT), so that the segment and RAM
// mirrors of an address share one translation. Everything here runs on the CPU thread.
#pragma once

#include "core/IOP/R3000A.h"
#include "core/x86/iR5900.h"
#include "core/x86/iR5900Analysis.h"
#include "core/x86/iR5900BlockList.h"

#include <cstdint>

namespace IopRecLayout
{
	static constexpr uint32_t CODE_OFFSET = 0x4000000; // in the VM's code reservation
	static constexpr uint32_t CODE_SIZE = 0x2000000;
	static constexpr uint32_t CODE_MARGIN = 0x10000; // a block started below the limit ends within it
	static constexpr uint32_t LUT_PAGES = 0x10000;
	static constexpr uint32_t PAGE_ENTRIES = 0x4000;
	static constexpr uint32_t ROM_ENTRIES = 0x100000;
	static constexpr uint32_t INST_INFO_INITIAL = 128;
} // namespace IopRecLayout

extern R3000Cpu iopRecompiler;

// iopRecLUT[page] + 2 x pc is the address of pc's BASEBLOCK; pc + iopRecHwLUT[page] its hardware
// address.
alignas(64) extern uintptr_t iopRecLUT[IopRecLayout::LUT_PAGES];
extern int32_t iopRecHwLUT[IopRecLayout::LUT_PAGES];

extern RecBlockList iopRecBlockList;
extern uint8_t* iopRecCodePtr; // next free byte
extern uint8_t* iopRecCodeEnd; // the region's end less the margin
extern uint32_t iopRecMaxRAMEnd;

// The generated stubs.
extern const uint8_t* iopRecDispatch;
extern const uint8_t* iopRecCompileStub;
extern const uint8_t* iopRecEnter;
extern const uint8_t* iopRecExit;
extern const uint8_t* iopRecBadJumpStub;

void iopRecReserve();
void iopRecReset();
int32_t iopRecRunCycles(int32_t ee_cycles);
void iopRecClear(uint32_t address, uint32_t words);
void iopRecShutdown();

inline BASEBLOCK* iopRecGetBlock(uint32_t pc)
{
	return reinterpret_cast<BASEBLOCK*>(iopRecLUT[pc >> 16] + 2ull * pc);
}
inline uint32_t iopRecToHw(uint32_t pc)
{
	return pc + static_cast<uint32_t>(iopRecHwLUT[pc >> 16]);
}
// True when pc lies in a page that holds no code (its words lead to the bad-jump stub).
bool iopRecIsUnmapped(uint32_t pc);

// Bit 0: an IOP breakpoint is set at address; bit 1: the word there is a branch and one is set at
// address + 4 (its delay slot, which gets no check of its own).
uint32_t psxBreakpointCheck(uint32_t address);
// 0 without IOP memory checks; else 1 when the word at pc is a load or store, 2 when pc holds a
// branch and its delay slot is one, 0 otherwise.
uint32_t psxMemcheckCheck(uint32_t pc);

// Called from generated code only.
void REC_CALL iopRecCompileBlock(uint32_t startpc);
// 1 when a breakpoint stops the IOP at pc (the VM is paused), 0 to go on (also once on the address
// the debugger resumes from).
uint32_t REC_CALL iopRecCheckBreakpoint();
void REC_CALL iopRecClearSkipFirst();
// The access at pc met IOP memory check `index` (of those the processor has): 1 when it stops the
// IOP, 0 to go on.
uint32_t REC_CALL iopRecMemcheckHit(uint32_t index);
void REC_CALL iopRecHandleBadJump(uint32_t kind);
