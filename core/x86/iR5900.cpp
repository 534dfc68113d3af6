// EE recompiler: the provider's life, its lookup tables, the dispatch stubs and the clearing of
// translations. Blocks are compiled by recRecompile (iR5900Compile.cpp).

#include "core/EE/R5900EventTest.h"
#include "core/x86/iR5900.h"
#include "core/x86/iR5900Compile.h"
#include "core/x86/recVTLB.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/EE/R5900Events.h"
#include "core/EE/memory/Fastmem.h"
#include "core/Host.h"
#include "core/SysMemory.h"
#include "core/TraceLog.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace x86Emitter;

alignas(64) uintptr_t recLUT[RecLayout::LUT_PAGES];
uint32_t recPhysLUT[RecLayout::LUT_PAGES];

BASEBLOCK* recBlockEntries = nullptr;
size_t recBlockEntryCount = 0;
BASEBLOCK* recRAMEntries = nullptr;
BASEBLOCK* recROMEntries = nullptr;
BASEBLOCK* recROM1Entries = nullptr;
BASEBLOCK* recROM2Entries = nullptr;
BASEBLOCK* recUnmappedEntries = nullptr;

uint8_t* recShadowRAM = nullptr;
uint32_t recShadowRAMSize = 0;

EEInstInfo* recInstCache = nullptr;
uint32_t recInstCacheSize = 0;

uint16_t recManualPageWeight[RecLayout::MANUAL_PAGES];
uint8_t recManualPageResets[RecLayout::MANUAL_PAGES];

RecBlockList eeBlockList(0x4000);

uint8_t* recCodeStart = nullptr;
uint8_t* recCodePtr = nullptr;
uint8_t* recCodeLimit = nullptr;

bool recResetPending = false;
std::atomic<bool> recExitPending{false};
bool recExecuting = false;
bool recRAMExtendedSeen = false;
uint32_t recMaxCompiledPC = 0;
uint32_t recBranchKind = 0;
BASEBLOCK* recCurBlockEntry = nullptr;

JumpBuffer recExitJumpBuffer;

const uint8_t* recDispatchEvent = nullptr;
const uint8_t* recDispatchByPC = nullptr;
const uint8_t* recDispatchCompile = nullptr;
const uint8_t* recEnterCode = nullptr;
const uint8_t* recDispatchBlockDiscard = nullptr;
const uint8_t* recDispatchPageReset = nullptr;
const uint8_t* recDispatchUnmapped = nullptr;
const uint8_t* recStubsEnd = nullptr;

namespace
{
	// True on the thread inside recExecuteEE.
	thread_local bool t_in_execute = false;

	const void* BaseDataPtr()
	{
		return reinterpret_cast<const uint8_t*>(&cpuRegs) + RecLayout::BASE_DATA_OFFSET;
	}

	template <typename T>
	T* AllocPages(size_t count)
	{
		const size_t bytes = (count * sizeof(T) + 4095) & ~static_cast<size_t>(4095);
		void* const p = std::aligned_alloc(4096, bytes);
		if (!p)
		{
			GSR_FAIL("Memory allocation failed.");
			std::abort();
		}
		return static_cast<T*>(p);
	}

	void MapPages(uint32_t first_page, uint32_t pages, BASEBLOCK* entries, uint32_t segment_page)
	{
		for (uint32_t i = 0; i < pages; i++)
		{
			const uint32_t page = first_page + i;
			// recLUT[page] + 2 x address = entries + word index within the mapped area.
			recLUT[page] = reinterpret_cast<uintptr_t>(entries) - static_cast<uintptr_t>(first_page) * 0x20000u;
			recPhysLUT[page] = static_cast<uint32_t>(0u - (segment_page << 16));
		}
	}

	// The five-instruction dispatch on cpuRegs.pc. It does not check the PC: every path that brings
	// a PC set outside translated code checks its alignment before it gets here.
	void EmitDispatchByPC()
	{
		EmitMOV_RM(eax, Mem(&cpuRegs.pc, 4));
		EmitMOV_RR(ecx, eax);
		EmitGroup2_RI(ALU::SHR, ecx, 16);
		EmitMOV_RM(rcx, IndirectOperand::FromAddressInfo(AddressFromHostPointer(rcx, recLUT, AddressInfo::FromScaledIndex(rcx, 8))));
		EmitBranchIndirectMem(false, IndirectOperand::FromAddressInfo(AddressInfo::Make(rcx, rax, 2, 0)));
	}

	void GenerateStubs()
	{
		recDispatchEvent = GetCodePtr();
		EmitFastCall(reinterpret_cast<const void*>(&recRunEventTest));
		// Falls through.
		recDispatchByPC = GetCodePtr();
		EmitDispatchByPC();

		recDispatchCompile = GetCodePtr();
		EmitMOV_RM(ecx, Mem(&cpuRegs.pc, 4));
		EmitFastCall(reinterpret_cast<const void*>(&recRecompile));
		EmitDispatchByPC();

		// Entered with the return address on a 16-byte-aligned stack: 40 bytes keep every call
		// from translated code aligned with its 32 bytes of shadow space. Nothing is saved: the
		// code leaves through the jump buffer, which restores the host's registers.
		recEnterCode = GetCodePtr();
		EmitGroup1_RI(ALU::SUB, rsp, 40);
		if (const void* base = GetBaseDataPtr())
			EmitLoadAddress(rbx, base);
		if (EmuConfig.Cpu.Recompiler.EnableEE && EmuConfig.Cpu.Recompiler.EnableFastmem)
			EmitMOV64_RI(rbp, static_cast<int64_t>(reinterpret_cast<uintptr_t>(vtlb_GetFastmemBase())));
		EmitJumpToAddress(Cond::Always, recDispatchByPC);

		recDispatchBlockDiscard = GetCodePtr();
		EmitFastCall(reinterpret_cast<const void*>(&recDiscardBlock));
		EmitJumpToAddress(Cond::Always, recDispatchByPC);

		recDispatchPageReset = GetCodePtr();
		EmitFastCall(reinterpret_cast<const void*>(&recResetManualPage));
		EmitJumpToAddress(Cond::Always, recDispatchByPC);

		recDispatchUnmapped = GetCodePtr();
		EmitMOV_RI(ecx, 0);
		EmitFastCall(reinterpret_cast<const void*>(&recHandleBadJump));

		recStubsEnd = GetCodePtr();
	}

	using RecEntryFunction = void(REC_CALL*)();

	// Generated code is entered from a frame that holds nothing (see x86emitter.h).
	__attribute__((noinline)) void EnterRecompiledCode()
	{
		reinterpret_cast<RecEntryFunction>(const_cast<uint8_t*>(recEnterCode))();
	}

	// Reports a jump that translated code cannot follow and pauses the VM.
	void ReportBadJump(uint32_t kind)
	{
		const std::string message = (kind == 0) ? fmt::format("Jump to unmapped recLUT page (PC: 0x{:08x})", cpuRegs.pc) :
												  fmt::format("Jump to unaligned address (PC: 0x{:08x})", cpuRegs.pc);
		Console::Error("%s", message.c_str());
		Host::ReportErrorAsync("R5900 Exception", message);
		VMHooks::SetState(VMState::Paused);
	}

	void RequestEarlyEventTest()
	{
		if (t_in_execute && eeEventTestActive)
			eeEventHooks.iop_give_back_budget();
		else
			std::atomic_ref(cpuRegs.nextEventTest).store(0, std::memory_order_relaxed);
	}

	void recNothing()
	{
	}

	void SetBlockEntries(uint32_t lower, uint32_t upper)
	{
		BASEBLOCK* const first = recGetBlockEntry(lower);
		std::fill(first, first + (upper - lower) / 4, reinterpret_cast<BASEBLOCK>(recDispatchCompile));
	}
} // namespace

R5900Cpu eeRecompilerCpu = {
	recReserve,
	recShutdownEE,
	recResetEE,
	recNothing,
	recExecuteEE,
	recExitExecutionEE,
	recCancelInstruction,
	recClearEE,
};

void recAllocTables()
{
	const uint32_t ram = SysMemory::GetEERAMSize();
	if (recShadowRAMSize != ram || !recShadowRAM)
	{
		std::free(recShadowRAM);
		recShadowRAM = AllocPages<uint8_t>(ram);
		recShadowRAMSize = ram;
	}
	const size_t entries = (static_cast<size_t>(ram) + RecLayout::ROM_BYTES) / 4;
	if (recBlockEntryCount != entries || !recBlockEntries)
	{
		std::free(recBlockEntries);
		recBlockEntries = AllocPages<BASEBLOCK>(entries);
		recBlockEntryCount = entries;
	}
	std::free(recUnmappedEntries);
	recUnmappedEntries = AllocPages<BASEBLOCK>(RecLayout::PAGE_ENTRIES);

	recRAMEntries = recBlockEntries;
	recROMEntries = recRAMEntries + ram / 4;
	recROM1Entries = recROMEntries + RecLayout::ROM_ENTRIES;
	recROM2Entries = recROM1Entries + RecLayout::ROM_ENTRIES;

	for (uint32_t page = 0; page < RecLayout::LUT_PAGES; page++)
		MapPages(page, 1, recUnmappedEntries, page);

	const uint32_t ram_pages = ram >> 16;
	for (const uint32_t segment : {0x0000u, 0x2000u, 0x3000u, 0x8000u, 0xA000u, 0xB000u, 0xC000u, 0xD000u})
		MapPages(segment, ram_pages, recRAMEntries, segment);
	for (const uint32_t segment : {0x0000u, 0x8000u, 0xA000u})
	{
		MapPages(segment + 0x1FC0, 64, recROMEntries, segment);
		MapPages(segment + 0x1E00, 64, recROM1Entries, segment);
		MapPages(segment + 0x1E40, 64, recROM2Entries, segment);
	}
}

void recReserve()
{
	recCodeStart = SysMemory::GetCodePtr(HostMemoryMap::EErecOffset);
	recCodePtr = recCodeStart;
	uint8_t* const end = SysMemory::GetCodePtr(HostMemoryMap::EErecOffset + RecLayout::CODE_SIZE);
	recCodeLimit = end ? end - RecLayout::CODE_MARGIN : nullptr;
	// Code that ran past the margin would write into the next region: it faults here instead.
	if (end && !HostSys::MemProtect(end - RecLayout::GUARD_SIZE, RecLayout::GUARD_SIZE, PageProtectionMode::NoAccess()))
		Console::Error("(R5900) Could not protect the guard page of the recompiler's code region.");

	recRAMExtendedSeen = SysMemory::IsRAMExtended();
	recAllocTables();
	vtlb_SetBackpatchFunction(vtlb_DynBackpatchLoadStore);

	GSR_ASSERT_MSG(!recInstCache, "InstCache not allocated");
	recInstCacheSize = RecLayout::INST_CACHE_INITIAL;
	recInstCache = static_cast<EEInstInfo*>(std::calloc(recInstCacheSize, sizeof(EEInstInfo)));
	if (!recInstCache)
	{
		GSR_FAIL("Failed to allocate R5900 InstCache array");
		std::abort();
	}
}

void recShutdownEE()
{
	vtlb_SetBackpatchFunction(nullptr);
	if (recCodeLimit)
		HostSys::MemProtect(recCodeLimit + RecLayout::CODE_MARGIN - RecLayout::GUARD_SIZE, RecLayout::GUARD_SIZE,
			PageProtectionMode::ReadWriteExecute());
	std::free(recShadowRAM);
	recShadowRAM = nullptr;
	recShadowRAMSize = 0;
	std::free(recBlockEntries);
	recBlockEntries = nullptr;
	recBlockEntryCount = 0;
	recRAMEntries = recROMEntries = recROM1Entries = recROM2Entries = nullptr;
	std::free(recUnmappedEntries);
	recUnmappedEntries = nullptr;
	eeBlockList.Release();
	std::free(recInstCache);
	recInstCache = nullptr;
	recInstCacheSize = 0;
	recCodeStart = recCodePtr = recCodeLimit = nullptr;
	// The dispatchers lived in the code area just released: an execute step before the next reset
	// must stop the VM instead of jumping there.
	recDispatchEvent = recDispatchByPC = recDispatchCompile = recEnterCode = nullptr;
	recDispatchBlockDiscard = recDispatchPageReset = recDispatchUnmapped = recStubsEnd = nullptr;
	recResetPending = false;
	recExitPending.store(false, std::memory_order_relaxed);
}

void recResetState()
{
	Console::WriteLnColor(Console::Color_StrongBlack, "EE/iR5900 Recompiler Reset");

	if (SysMemory::IsRAMExtended() != recRAMExtendedSeen || !recBlockEntries)
	{
		recAllocTables();
		recRAMExtendedSeen = SysMemory::IsRAMExtended();
	}
	if (!recCodeStart)
	{
		Console::Error("(R5900) The EE recompiler has no code area.");
		return;
	}

	SetBaseDataPtr(BaseDataPtr());
	SetCodePtr(recCodeStart);
	GenerateStubs();
	vtlb_GenerateDispatchers();
	recCodePtr = GetCodePtr();

	std::fill(recBlockEntries, recBlockEntries + recBlockEntryCount, reinterpret_cast<BASEBLOCK>(recDispatchCompile));
	std::fill(recUnmappedEntries, recUnmappedEntries + RecLayout::PAGE_ENTRIES, reinterpret_cast<BASEBLOCK>(recDispatchUnmapped));
	std::memset(recShadowRAM, 0, recShadowRAMSize);
	recMaxCompiledPC = 0;
	if (recInstCache)
		std::memset(recInstCache, 0, sizeof(EEInstInfo) * recInstCacheSize);
	eeBlockList.Reset();
	eeBlockList.SetCompileTarget(reinterpret_cast<uintptr_t>(recDispatchCompile));
	vtlb_ClearLoadStoreInfo();
	recBranchKind = 0;
	recCurBlockEntry = nullptr;
	std::memset(recManualPageWeight, 0, sizeof(recManualPageWeight));
	std::memset(recManualPageResets, 0, sizeof(recManualPageResets));
}

void recResetEE()
{
	if (recExecuting)
	{
		// Inside translated code (an event handler): the block in flight must finish first.
		recResetPending = true;
		recExitPending.store(true, std::memory_order_release);
		RequestEarlyEventTest();
		return;
	}
	recResetPending = false;
	recResetState();
}

void recExecuteEE()
{
	if (recResetPending)
	{
		recResetPending = false;
		recResetState();
	}
	if (!recEnterCode)
	{
		Console::Error("(R5900) The EE recompiler was not reset; stopping the virtual machine.");
		VMHooks::SetState(VMState::Stopping);
		return;
	}

	if (JumpBuffer::Set(&recExitJumpBuffer) != 0)
	{
		recExecuting = false;
		t_in_execute = false;
		return;
	}

	// A PC set from outside (a reset, a loaded state, the interpreter) is checked here: the
	// dispatch itself reads two entries apart for a misaligned one.
	if (cpuRegs.pc & 3)
	{
		ReportBadJump(1);
		return;
	}

	recExecuting = true;
	t_in_execute = true;
	EnterRecompiledCode();
	recExecuting = false;
	t_in_execute = false;
}

void recExitExecutionEE()
{
	recExitPending.store(true, std::memory_order_release);
	RequestEarlyEventTest();
}

void recCancelInstruction()
{
	// An instruction still carried out by its interpreter routine can abandon itself.
	recCancelInterpreterRoutine();
	GSR_FAIL("recCancelInstruction() called, this should never happen!");
	std::abort();
}

void REC_CALL recRunEventTest()
{
	cpuRunEventTest();
	if (recExitPending.exchange(false, std::memory_order_acq_rel))
		JumpBuffer::Jump(&recExitJumpBuffer, 1);
	// An exception or a handler may have set a PC that the dispatch cannot take.
	if (cpuRegs.pc & 3)
		recHandleBadJump(1);
}

void REC_CALL recHandleBadJump(uint32_t kind)
{
	ReportBadJump(kind);
	JumpBuffer::Jump(&recExitJumpBuffer, 1);
}

void REC_CALL recDiscardBlock(uint32_t start, uint32_t count)
{
	if (const TraceLogSource* perf = recPerfTrace())
		perf->Write(Console::Color_StrongGray, "Clearing Manual Block @ 0x%08X  [size=%d]", start, static_cast<int>(count * 4));
	recClearEE(start, count);
}

void REC_CALL recResetManualPage(uint32_t address)
{
	recClearEE(address & ~0xFFFu, 1024);
	recManualPageResets[(recToPhys(address) >> 12) & (RecLayout::MANUAL_PAGES - 1)]++;
	vtlb_ProtectCodePage(address);
}

void recClearEE(uint32_t start, uint32_t count)
{
	if (count == 0 || !recBlockEntries)
		return;
	const uint32_t phys = recToPhys(start);
	if (phys >= recMaxCompiledPC)
		return;
	const uint32_t last = phys + 4 * (count - 1);

	const int found = eeBlockList.FindIndex(last);
	if (found < 0)
		return;
	const uint32_t ceiling = (found + 1 < eeBlockList.GetCount()) ? eeBlockList.Get(found + 1)->start : 0xFFFFFFFFu;
	uint32_t lower = 0xFFFFFFFFu, upper = 0;

	// Records top..i overlap the range and are removed together.
	int top = found;
	int i = found;
	for (; i >= 0; i--)
	{
		RecBlockRecord* const record = eeBlockList.Get(i);
		if (record->start > last)
		{
			// FindIndex gives the first record even when it starts above the range.
			top = i - 1;
			continue;
		}
		if (recCurBlockEntry && recGetBlockEntry(record->start) == recCurBlockEntry)
		{
			if (top > i)
				eeBlockList.RemoveRange(i + 1, top);
			top = i - 1;
			continue;
		}
		const uint32_t end = record->start + 4 * record->size;
		if (end <= phys)
		{
			lower = std::max(lower, end);
			break;
		}
		lower = std::min(lower, record->start);
		upper = std::max(upper, end);
		*recGetBlockEntry(record->start) = reinterpret_cast<BASEBLOCK>(recDispatchCompile);
	}
	if (top > i)
		eeBlockList.RemoveRange(i + 1, top);

	// Nothing that overlaps the range may be left but the block being compiled.
	for (int k = 0; k < eeBlockList.GetCount(); k++)
	{
		const RecBlockRecord* const record = eeBlockList.Get(k);
		if (record->start > last)
			break;
		if (recCurBlockEntry && recGetBlockEntry(record->start) == recCurBlockEntry)
			continue;
		if (record->start >= phys || record->start + 4 * record->size > phys)
			Console::Error("[EE] Impossible block clearing failure");
	}

	upper = std::min(upper, ceiling);
	if (upper > lower && upper - lower >= 4)
		SetBlockEntries(lower, upper);
}

void recBeginAuxCode()
{
	if (recCodePtr >= recCodeLimit)
		recResetPending = true;
	SetBaseDataPtr(BaseDataPtr());
	SetCodePtr(recCodePtr);
}

void recEndAuxCode()
{
	recCodePtr = GetCodePtr();
}
