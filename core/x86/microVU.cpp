// microVU's state, program cache and cores.

#include "core/x86/microVU.h"
#include "core/x86/microVU_Compile.h"

#include "common/CPUInfo.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/GIF/GifUnit.h"
#include "core/EE/HwRegisters.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"
#include "core/R5900.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstring>

using namespace x86Emitter;

// Keeps compiled host code for the two vector units and finds or builds the code for a micro
// address. The cores' Execute goes through RunUnit into the generated dispatcher; at run-time
// jumps generated code calls back into SearchProgram, which leads from start pair to program to
// block variant and compiles what is absent. Programs are recognised by micro-memory contents, so
// Clear just drops the recent lookups and lets the next search compare again. InitUnit must come
// first, then a Reset that emits the stubs, before a unit can run.
alignas(64) MicroVUState microVU0;
alignas(64) MicroVUState microVU1;

// The definition order matters: objects of one file are destroyed in reverse, so the states still
// exist when the cores' destructors call Close on them.
recMicroVU0 microVU0Provider;
recMicroVU1 microVU1Provider;

namespace
{
	constexpr uint32_t VPU_STAT_VU0_RUNNING = 1u << 0;
	constexpr uint32_t VPU_STAT_VU1_RUNNING = 1u << 8;
	constexpr uint32_t VU_FLAG_MBIT = 1u << 1;
	constexpr uint32_t VU_FLAG_INTERRUPT = 1u << 2;
	constexpr uint32_t RESET_RUN_CYCLES = 3000000;
	// Program code stops this far before the end of a unit's region.
	constexpr size_t CODE_SAFETY_MARGIN = 0x300000;

	// Both units' running bits live in VU0's copy of the register, so VU1 code must come here too
	// and not look in vuRegs[1].
	uint32_t& VpuStat()
	{
		return vuRegs[0].VI[REG_VPU_STAT].UL;
	}

	// Generated code is entered through a helper that is never inlined (see x86emitter.h).
	__attribute__((noinline)) uint32_t CallStateCompare(
		MicroVUStateCompareFn fn, const MicroVUPipelineState* a, const MicroVUPipelineState* b)
	{
		return fn(a, b);
	}

	__attribute__((noinline)) void CallStart(MicroVUStartFn fn, uint32_t start_pc, uint32_t cycles)
	{
		fn(start_pc, cycles);
	}

	// Sets sizes, limits and empty tables but emits no code: codeStart stays null and the stubs
	// are absent until ResetCache runs.
	void InitUnit(MicroVUState& mVU, uint32_t unit)
	{
		for (auto& list : mVU.programs.lists)
			list.reset();
		std::memset(mVU.programs.recent, 0, sizeof(mVU.programs.recent));
		mVU.programs.current = nullptr;
		mVU.programs.programCount = 0;
		mVU.programs.searchResult = 0;
		mVU.programs.needsSearch = 0;
		mVU.programs.codeStart = mVU.programs.codeNext = nullptr;
		std::memset(&mVU.programs.leftOffState, 0, sizeof(mVU.programs.leftOffState));

		mVU.unitIndex = unit;
		mVU.macroOp = 0;
		mVU.dataMemBytes = unit ? VUMemorySize::VU1Data : VUMemorySize::VU0Data;
		mVU.microMemBytes = unit ? VUMemorySize::VU1Micro : VUMemorySize::VU0Micro;
		mVU.microMemWords = mVU.microMemBytes / 4;
		// Works as a wrap mask because the word count is a power of two: 0x1000 words give 0xFFF,
		// so word 0x1001 wraps to 1.
		mVU.wordMask = mVU.microMemWords - 1;

		const size_t region = unit ? HostMemoryMap::mVU1recOffset : HostMemoryMap::mVU0recOffset;
		const size_t region_size = unit ? HostMemoryMap::mVU1recSize : HostMemoryMap::mVU0recSize;
		mVU.codeRegion = SysMemory::GetCodePtr(region);
		// A soft limit: the margin leaves room for code already being emitted when the limit is
		// crossed, ahead of the guard page at the region's real end.
		mVU.programs.codeLimit = SysMemory::GetCodePtr(region + region_size) - CODE_SAFETY_MARGIN;
		// Code that ran past the region's end would meet the next region's code: the last page
		// faults instead.
		uint8_t* const guard = SysMemory::GetCodePtr(region + region_size) - HostSys::HOST_PAGE_SIZE;
		if (!HostSys::MemProtect(guard, HostSys::HOST_PAGE_SIZE, PageProtectionMode::NoAccess()))
			Console::Error("microVU%u: the code region's guard page could not be set", unit);

		mVU.allocator = std::make_unique<MicroVURegAlloc>(unit);
	}

	// --- Stubs ------------------------------------------------------------------------------------

	// VEX forms that the compare and copy stubs use on 32-byte registers, whatever encoding the
	// rest of the code uses.
	constexpr SIMDOpcode VEX_MOVUPS_LOAD = SIMDDesc::MAP_0F | 0x10;
	constexpr SIMDOpcode VEX_MOVUPS_STORE = SIMDDesc::MAP_0F | 0x11;
	constexpr SIMDOpcode VEX_PCMPEQD = SIMDDesc::PP_66 | SIMDDesc::MAP_0F | 0x76;
	constexpr SIMDOpcode VEX_PAND = SIMDDesc::PP_66 | SIMDDesc::MAP_0F | 0xDB;
	constexpr SIMDOpcode VEX_PMOVMSKB = SIMDDesc::PP_66 | SIMDDesc::MAP_0F | 0xD7;

	// Keeps every caller-saved register but RCX (a microVU temporary) and XMM0-XMM5 across a wait
	// for the VU1 thread. Called with the stack aligned as at a call.
	void GenerateWaitMTVUStub(MicroVUState& mVU)
	{
		mVU.waitMTVUStub = GetCodePtr();
		static constexpr RegOperand saved[] = {rax, rdx, r8, r9, r10, r11};
		for (const RegOperand& r : saved)
			EmitPUSH(r);
		// Six XMM slots, 8 bytes to align the even push count, 32 bytes of shadow space.
		EmitGroup1_RI(ALU::SUB, rsp, 136);
		// The return address (8), six pushes (48) and this frame (136) make 192 bytes, a multiple
		// of 16, so the slots from rsp + 32 upwards are aligned as MOVAPS demands. Changing the
		// number of saved registers means recomputing the 136.
		for (int i = 0; i < 6; i++)
			EmitSIMDMove_MR(SIMD::MOVAPS, Mem(rsp, 32 + 16 * i), RegOperand{16, i});
		EmitFastCall(reinterpret_cast<const void*>(&mVUWaitMTVUThunk));
		for (int i = 5; i >= 0; i--)
			EmitSIMDMove_RM(SIMD::MOVAPS, RegOperand{16, i}, Mem(rsp, 32 + 16 * i));
		EmitGroup1_RI(ALU::ADD, rsp, 136);
		for (int i = 5; i >= 0; i--)
			EmitPOP(saved[i]);
		EmitRET();
	}

	// Copies the pipeline state at [RAX] to the unit's left-off state.
	void GenerateCopyPLStateStub(MicroVUState& mVU)
	{
		mVU.copyPLStateStub = GetCodePtr();
		EmitMOV64_RI(rdx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&mVU.programs.leftOffState)));
		// Three 32-byte or six 16-byte moves cover the 96-byte state. Plain 32-byte moves need
		// just AVX, while the integer compares in GenerateStateCompare need AVX2, hence the
		// different level tests. The 32-byte forms are the unaligned ones because the state
		// guarantees 16-byte alignment only.
		if (HostAVXLevel >= 1)
		{
			for (int i = 0; i < 3; i++)
				EmitVEX_RegMem(VEX_MOVUPS_LOAD, RegOperand{32, i}, 0, Mem(rax, 32 * i), 0);
			for (int i = 0; i < 3; i++)
				EmitVEX_RegMem(VEX_MOVUPS_STORE, RegOperand{32, i}, 0, Mem(rdx, 32 * i), 0);
			EmitVZEROUPPER();
		}
		else
		{
			for (int i = 0; i < 6; i++)
				EmitSIMDMove_RM(SIMD::MOVAPS, RegOperand{16, i}, Mem(rax, 16 * i));
			for (int i = 0; i < 6; i++)
				EmitSIMDMove_MR(SIMD::MOVAPS, Mem(rdx, 16 * i), RegOperand{16, i});
		}
		EmitRET();
	}

	// Compares the 96-byte records at RCX and RDX; EAX = 0 exactly when they are equal. The first
	// 32 bytes decide alone when they differ.
	void GenerateStateCompare(MicroVUState& mVU)
	{
		mVU.stateCompare = reinterpret_cast<MicroVUStateCompareFn>(GetCodePtr());
		int8_t* differ;
		if (HostAVXLevel >= 2)
		{
			EmitVEX_RegMem(VEX_MOVUPS_LOAD, ymm0, 0, Mem(rcx), 0);
			EmitVEX_RegMem(VEX_PCMPEQD, ymm0, 0, Mem(rdx), 0);
			// Equal dwords become all ones, so 32 equal bytes give the mask 0xFFFFFFFF and the XOR
			// with -1 turns it into 0. The XOR also sets the flags for the jump, which leaves with
			// EAX already nonzero on a difference.
			EmitVEX_RegReg(VEX_PMOVMSKB, eax, 0, ymm0);
			EmitGroup1_RI(ALU::XOR, eax, -1);
			differ = EmitJNE8();
			EmitVEX_RegMem(VEX_MOVUPS_LOAD, ymm0, 0, Mem(rcx, 32), 0);
			EmitVEX_RegMem(VEX_PCMPEQD, ymm0, 0, Mem(rdx, 32), 0);
			EmitVEX_RegMem(VEX_MOVUPS_LOAD, ymm1, 0, Mem(rcx, 64), 0);
			EmitVEX_RegMem(VEX_PCMPEQD, ymm1, 1, Mem(rdx, 64), 0);
			EmitVEX_RegReg(VEX_PAND, ymm0, 0, ymm1);
			EmitVEX_RegReg(VEX_PMOVMSKB, eax, 0, ymm0);
			EmitGroup1_RI(ALU::XOR, eax, -1);
			// The early exit lands before VZEROUPPER, so both paths clear the upper register
			// halves before returning.
			PatchJump8(differ);
			EmitVZEROUPPER();
		}
		else
		{
			auto chunk_pair = [](int offset) {
				EmitSIMDMove_RM(SIMD::MOVAPS, xmm0, Mem(rcx, offset));
				SIMD::PCMPEQD.Emit2Mem(xmm0, Mem(rdx, offset));
				EmitSIMDMove_RM(SIMD::MOVAPS, xmm1, Mem(rcx, offset + 16));
				SIMD::PCMPEQD.Emit2Mem(xmm1, Mem(rdx, offset + 16));
				SIMD::PAND.Emit2(xmm0, xmm1);
			};
			chunk_pair(0);
			EmitMOVMSKPS(eax, xmm0);
			EmitGroup1_RI(ALU::XOR, eax, 0xF);
			differ = EmitJNE8();
			chunk_pair(32);
			// The next chunk_pair overwrites xmm0 and xmm1, so the result for bytes 32-63 waits in
			// xmm2 until it is combined with that for bytes 64-95.
			EmitSIMDMove_RR(SIMD::MOVAPS, xmm2, xmm0);
			chunk_pair(64);
			SIMD::PAND.Emit2(xmm0, xmm2);
			EmitMOVMSKPS(eax, xmm0);
			EmitGroup1_RI(ALU::XOR, eax, 0xF);
			PatchJump8(differ);
		}
		EmitRET();
	}

	// --- Program cache ----------------------------------------------------------------------------

	uint8_t* SearchProgramImpl(MicroVUState& mVU, uint32_t target, MicroVUBlock* caller)
	{
		// A run-time target may lie past micro memory (the not-taken path of a branch in a delay
		// slot at the last pairs): wrap it before it indexes anything.
		target &= mVU.microMemBytes - 8;
		// With VU1's 0x4000 bytes the mask is 0x3FF8: a target of 0x4008 becomes 8, which is pair
		// 1. The mask also drops the low three bits, so the address always starts a pair.
		const uint32_t pair = target / 8;
		MicroVUProgramCache& cache = mVU.programs;
		vuRegs[mVU.unitIndex].startPC = target;

		if (caller && caller->targetCache)
		{
			const MicroVUTargetCacheEntry& e = caller->targetCache[pair];
			// A cached target holds only while its program is still the recent one for that pair.
			// ClearUnit nulls the recent entries, which disables every target cache at once
			// without visiting the blocks. The test for a non-null program keeps an unused entry
			// from matching a cleared recent entry and returning null code.
			if (e.program && e.program == cache.recent[pair].program)
				return e.hostCode;
		}

		static const MicroVUPipelineState s_zero_state = {};
		// Without a caller the block is entered with an all-zero state, meaning no pending stalls;
		// otherwise the state the calling block left behind selects the variant.
		const MicroVUPipelineState& entry = caller ? caller->exitState : s_zero_state;
		MicroVURecentEntry& recent = cache.recent[pair];
		if (!recent.program)
		{
			bool created = false;
			recent.program = &mVUFindOrCreateProgram(mVU, pair, &created);
			// A program just created has no blocks yet, so the variant search is skipped. A
			// program found again by its contents goes on to the search below, since it may
			// already hold this variant.
			if (created)
			{
				recent.manager = &mVUManagerFor(*recent.program, pair);
				uint8_t* code = mVUCompileBlock(mVU, target, entry);
				if (caller)
				{
					if (!caller->targetCache)
						caller->targetCache = std::make_unique<MicroVUTargetCacheEntry[]>(MICROVU_TARGET_CACHE_ENTRIES);
					caller->targetCache[pair] = {recent.program, code};
				}
				return code;
			}
		}
		else
		{
			cache.searchResult = -1;
			cache.current = recent.program;
		}

		MicroVUBlockManager& manager = mVUManagerFor(*recent.program, pair);
		recent.manager = &manager;
		uint8_t* code;
		if (MicroVUBlock* block = manager.Search(mVU, entry))
			code = block->hostCode;
		else
			code = mVUCompileBlock(mVU, target, entry);
		if (caller)
		{
			if (!caller->targetCache)
				caller->targetCache = std::make_unique<MicroVUTargetCacheEntry[]>(MICROVU_TARGET_CACHE_ENTRIES);
			caller->targetCache[pair] = {cache.recent[pair].program, code};
		}
		return code;
	}

	uint8_t* SearchProgram(MicroVUState& mVU, uint32_t target, MicroVUBlock* caller)
	{
		// Generated code calls this during a run, with the emitter at the run's write position;
		// called from anywhere else, the block goes where the last run left off.
		MicroVUProgramCache& cache = mVU.programs;
		const uint8_t* at = GetCodePtr();
		// The limit plus the margin is the region's end, so a position past the limit but inside
		// the region still counts as within a run. The stubs lie before codeStart and count as
		// outside.
		const bool outside_run = at < cache.codeStart || at >= cache.codeLimit + CODE_SAFETY_MARGIN;
		if (outside_run)
			mVUBeginCode(mVU, cache.codeNext);
		uint8_t* code = SearchProgramImpl(mVU, target, caller);
		// Without saving the position, the next block placed at codeNext would overwrite this one.
		if (outside_run)
			cache.codeNext = GetCodePtr();
		return code;
	}

	// Clamps at zero where unsigned subtraction would wrap: 3 less 5 gives 0, not 254.
	uint8_t SaturatingSub(uint8_t value, uint32_t count)
	{
		return value > count ? static_cast<uint8_t>(value - count) : 0;
	}
} // namespace

bool mVUIsMTVU()
{
	return EmuConfig.Cpu.Recompiler.EnableVU1 && EmuConfig.Speedhacks.vuThread;
}

// Must precede any emission that does not continue at the current position. The data base is set
// again each time because it depends on the unit and on whether VU1 is threaded, and that setting
// can change between calls.
void mVUBeginCode(MicroVUState& mVU, uint8_t* at)
{
	if (mVU.unitIndex == 1 && mVUIsMTVU())
		SetBaseDataPtr(&vuRegs[1].VI[0]);
	else
		SetBaseDataPtr(reinterpret_cast<uint8_t*>(&cpuRegs) + 0x90);
	SetCodePtr(at);
}

// Scans the programs known for this start pair, most recently used first, and moves a hit to the
// front. Programs are held by pointer, so reordering the list leaves their addresses valid for the
// recent entries and target caches. Clearing needsSearch re-arms ClearUnit, which does nothing
// while the flag is set.
MicroVUProgram& mVUFindOrCreateProgram(MicroVUState& mVU, uint32_t pair, bool* created)
{
	MicroVUProgramCache& cache = mVU.programs;
	if (!cache.lists[pair])
		cache.lists[pair] = std::make_unique<MicroVUProgramList>();
	MicroVUProgramList& list = *cache.lists[pair];
	cache.needsSearch = 0;
	for (auto it = list.begin(); it != list.end(); ++it)
	{
		if (mVUProgramMatches(mVU, **it))
		{
			std::unique_ptr<MicroVUProgram> prog = std::move(*it);
			list.erase(it);
			list.push_front(std::move(prog));
			cache.searchResult = -1;
			cache.current = list.front().get();
			*created = false;
			return *cache.current;
		}
	}

	auto prog = std::make_unique<MicroVUProgram>();
	prog->number = cache.programCount++;
	prog->startPair = pair;
	list.push_front(std::move(prog));
	const double used = static_cast<double>(cache.codeNext - cache.codeStart);
	// The room is zero or meaningless until a reset has set codeStart, hence the guard against
	// dividing by it below.
	const double room = static_cast<double>(cache.codeLimit - cache.codeStart);
	Console::VerboseWriteLnColor(mVU.unitIndex ? Console::Color_Orange : Console::Color_Magenta,
		"microVU%d: Cached Prog = [%03d] [PC=%04x] [List=%02d] (Cache=%3.3f%%) [%3.1fmb]", mVU.unitIndex,
		list.front()->number, pair * 8, static_cast<int>(list.size()), room > 0 ? used / room * 100.0 : 0.0,
		used / (1024.0 * 1024.0));
	cache.searchResult = 1;
	cache.current = list.front().get();
	*created = true;
	return *cache.current;
}

// Compares just the bytes the program was compiled from, so changes elsewhere in micro memory do
// not force a recompile. Ranges are clamped to the unit's memory: {-8, 16} compares bytes 0 to 15.
// A program without ranges matches any contents.
bool mVUProgramMatches(const MicroVUState& mVU, const MicroVUProgram& prog)
{
	const uint8_t* micro = vuRegs[mVU.unitIndex].microMem;
	const uint8_t* image = reinterpret_cast<const uint8_t*>(prog.image);
	for (const MicroVURange& r : *prog.ranges)
	{
		const int32_t from = std::max<int32_t>(r.from, 0);
		const int32_t to = std::min<int32_t>(r.to, static_cast<int32_t>(mVU.microMemBytes));
		if (to > from && std::memcmp(image + from, micro + from, static_cast<size_t>(to - from)) != 0)
			return false;
	}
	return true;
}

MicroVUBlockManager& mVUManagerFor(MicroVUProgram& prog, uint32_t pair)
{
	if (!prog.managers[pair])
		prog.managers[pair] = std::make_unique<MicroVUBlockManager>();
	return *prog.managers[pair];
}

// --- Block managers ------------------------------------------------------------------------------

MicroVUBlockManager::~MicroVUBlockManager()
{
	// Each block is on exactly one of the two lists, which own it; m_keys merely points at the
	// same blocks. The link must be read before the block is deleted.
	for (MicroVUBlock* head : {m_plainHead, m_exactHead})
	{
		while (head)
		{
			MicroVUBlock* next = head->link;
			delete head;
			head = next;
		}
	}
}

// States with exactFlags set need all 96 bytes equal. The others match on the first 8 bytes, so a
// block may be returned whose VI and VF stalls differ from the requested ones.
MicroVUBlock* MicroVUBlockManager::Search(MicroVUState& mVU, const MicroVUPipelineState& state)
{
	if (state.exactFlags)
	{
		MicroVUBlock* prev = nullptr;
		for (MicroVUBlock* b = m_exactHead; b; prev = b, b = b->link)
		{
			if (mVUStateCompare(mVU, state, b->entryState) != 0)
				continue;
			if (prev)
			{
				// Most recently used first.
				prev->link = b->link;
				// If the moved block was the tail, its predecessor takes over. A stale tail would
				// make the next append overwrite the new head's link and lose the rest of the
				// list.
				if (m_exactTail == b)
					m_exactTail = prev;
				b->link = m_exactHead;
				m_exactHead = b;
			}
			return b;
		}
		return nullptr;
	}

	const uint64_t key = state.QuickKey();
	// With the hack on, keys that differ only in the masked bits count as equal: 0x0400 and 0x0800
	// differ by 0xC00, which the mask removes.
	const uint64_t mask = mVU.programs.compile.statusHack ? ~MICROVU_FLAG_HACK_KEY_BITS : ~uint64_t{0};
	for (const MicroVUBlockKey& k : m_keys)
		if (((k.key ^ key) & mask) == 0)
			return k.block;
	return nullptr;
}

MicroVUBlock* MicroVUBlockManager::FindOrAdd(MicroVUState& mVU, MicroVUBlock& record)
{
	if (MicroVUBlock* found = Search(mVU, record.entryState))
		return found;
	// Allocated singly so that its address never changes: generated code hands block pointers back
	// as the caller of a search.
	MicroVUBlock* b = new MicroVUBlock();
	b->entryState = record.entryState;
	b->exitState = record.exitState;
	b->hostCode = record.hostCode;
	// Ownership moves, so the record is left without a target cache; the caller should go on with
	// the returned block.
	b->targetCache = std::move(record.targetCache);
	if (record.entryState.exactFlags)
	{
		(m_exactTail ? m_exactTail->link : m_exactHead) = b;
		m_exactTail = b;
		m_exactCount++;
	}
	else
	{
		(m_plainTail ? m_plainTail->link : m_plainHead) = b;
		m_plainTail = b;
		m_plainCount++;
	}
	m_keys.push_back({b, record.entryState.QuickKey()});
	return b;
}

// Falls back to memcmp until ResetCache has emitted the compare stub. Zero means equal in both
// cases; a nonzero value carries no order.
uint32_t mVUStateCompare(const MicroVUState& mVU, const MicroVUPipelineState& a, const MicroVUPipelineState& b)
{
	if (mVU.stateCompare)
		return CallStateCompare(mVU.stateCompare, &a, &b);
	return std::memcmp(&a, &b, sizeof(a)) != 0;
}

// --- Compile-time jumps ---------------------------------------------------------------------------

void mVUJumpToBlock(MicroVUState& mVU, uint32_t target)
{
	target &= mVU.microMemBytes - 8;
	MicroVUProgramCache& cache = mVU.programs;
	if (!cache.current)
		return;
	MicroVUBlockManager& manager = mVUManagerFor(*cache.current, target / 8);
	if (MicroVUBlock* block = manager.Search(mVU, cache.compile.building.entryState))
		EmitJumpToAddress(Cond::Always, block->hostCode);
	else
	{
		// Copied because building.entryState is the compiler's live state, which mVUAdvanceCycles
		// alters; a reference to it could change during the compile. No jump is emitted here,
		// since the new block starts at the write position and is simply run into.
		const MicroVUPipelineState state = cache.compile.building.entryState;
		mVUCompileBlock(mVU, target, state);
	}
}

void mVUAdvanceCycles(MicroVUState& mVU, uint32_t count)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	MicroVUPipelineState& s = c.building.entryState;
	MicroVUInstInfo& info = mVU.CurrentInfo();
	c.blockCycles += count;
	// VF0 and VI0 are constant registers and never stall, so both loops start at 1. Each VF byte
	// packs two counters that must be reduced separately: 0x31 advanced by 2 becomes 0x10, where
	// subtracting from the whole byte would borrow across the nibbles.
	for (int vf = 1; vf < 32; vf++)
	{
		for (uint8_t& b : s.vfStall[vf])
		{
			const uint8_t lo = SaturatingSub(b & 0xF, count);
			const uint8_t hi = SaturatingSub(b >> 4, count);
			b = static_cast<uint8_t>(lo | (hi << 4));
		}
	}
	for (int vi = 1; vi < 16; vi++)
		s.viStall[vi] = SaturatingSub(s.viStall[vi], count);
	s.rStall = SaturatingSub(s.rStall, count);
	if (s.qStall)
	{
		const uint8_t old = s.qStall;
		s.qStall = SaturatingSub(old, count);
		// True just for the step that crosses the threshold: going from 7 to 4 marks this pair,
		// and going on from 4 to 1 does not mark another.
		if (old > 4 && s.qStall <= 4)
			info.divFlagHere = 1;
		if (s.qStall == 0)
			mVU.qInstance ^= 1;
	}
	if (s.pStall)
	{
		const uint8_t old = s.pStall;
		s.pStall = SaturatingSub(old, count);
		// The instance flips when the countdown ends, or earlier if the current pair brings a P
		// latency of its own.
		if (s.pStall == 0 || c.pairEffects.p)
			mVU.pInstance ^= 1;
	}
	if (s.kickStall)
	{
		const uint8_t old = s.kickStall;
		s.kickStall = SaturatingSub(old, count);
		if (s.kickStall == 0)
		{
			info.kickHere = 1;
			// Converts the word cursor to the byte address of its pair: cursor 0x101 gives 0x404,
			// rounded down to 0x400, then wrapped to the unit's memory.
			info.kickPC = (c.cursor * 4) & ~7u & (mVU.microMemBytes - 1);
		}
	}
}

extern "C" {
// The unit is fixed by the entry point, so generated code passes just the target and the block.
// The Windows convention is spelled out because the generated code uses it on every host.
__attribute__((ms_abi)) uint8_t* mVUSearchProgramVU0(uint32_t target, MicroVUBlock* caller)
{
	return SearchProgram(microVU0, target, caller);
}

__attribute__((ms_abi)) uint8_t* mVUSearchProgramVU1(uint32_t target, MicroVUBlock* caller)
{
	return SearchProgram(microVU1, target, caller);
}
}

// --- Life cycle ----------------------------------------------------------------------------------

void mVUInitVU0()
{
	InitUnit(microVU0, 0);
}

void mVUInitVU1()
{
	InitUnit(microVU1, 1);
	// Opened last, so the thread never sees a VU1 state that is not set up.
	mtvuThread.Open();
}

void MicroVUState::Reset()
{
	if (!codeRegion)
		return; // not created yet

	if (mVUIsMTVU())
	{
		Console::VerboseWarning("mVU Reset");
		// The running bit is tested here because VU1's Execute ignores it in threaded mode. It is
		// cleared afterwards even if the program did not finish within the cycle budget, as its
		// compiled code is about to be discarded.
		if ((VpuStat() & VPU_STAT_VU1_RUNNING) && vu1Provider)
			vu1Provider->Execute(RESET_RUN_CYCLES);
		VpuStat() &= ~VPU_STAT_VU1_RUNNING;
	}
	ResetCache();
}

void MicroVUState::ResetCache()
{
	if (!codeRegion)
		return;
	mVUBeginCode(*this, codeRegion);
	GenerateStartDispatcher();
	GenerateXGDispatcher();
	// The recorded address points into code that is being overwritten, so a later ResumeXGKick
	// must not use it.
	xgResumeAddr = nullptr;
	GenerateWaitMTVUStub(*this);
	GenerateCopyPLStateStub(*this);
	GenerateStateCompare(*this);

	vuRegs[unitIndex].nextBlockCycles = 0;
	std::memset(&programs.leftOffState, 0, sizeof(programs.leftOffState));
	programs.current = nullptr;
	programs.programCount = 0;
	programs.searchResult = -1;
	// Holds the rule that a set flag means no recent entry is filled: they are emptied below, and
	// a search that fills one clears the flag first.
	programs.needsSearch = 1;
	// Taken after the stubs, so program code starts behind them and cannot overwrite them.
	programs.codeStart = programs.codeNext = GetCodePtr();
	const uint32_t pairs = microMemWords / 2;
	for (uint32_t i = 0; i < pairs; i++)
	{
		if (programs.lists[i])
			programs.lists[i]->clear();
		else
			programs.lists[i] = std::make_unique<MicroVUProgramList>();
		programs.recent[i] = {};
	}
}

void MicroVUState::Close()
{
	for (auto& list : programs.lists)
		list.reset();
	std::memset(programs.recent, 0, sizeof(programs.recent));
	programs.current = nullptr;
	// The blocks were freed with their programs, so this pointer would dangle.
	programs.compile.blockRef = nullptr;
}

bool mVUFreeze(SaveStateBase& state)
{
	// VU1's left-off state belongs to its thread while that thread has work, so saving waits for
	// it to get a consistent copy.
	if (state.IsSaving() && mtvuThread.IsOpen())
		mtvuThread.WaitUntilIdle();
	state.FreezeMem(&microVU0.programs.leftOffState, sizeof(MicroVUPipelineState));
	state.FreezeMem(&microVU1.programs.leftOffState, sizeof(MicroVUPipelineState));
	return state.IsOkay();
}

extern "C" {
__attribute__((ms_abi)) void mVUClearLeftOffStateVU0()
{
	// ClearUnit and ResetCache zero this record whenever they set needsSearch, so the work is
	// skipped while the flag is set.
	if (!microVU0.programs.needsSearch)
		std::memset(&microVU0.programs.leftOffState, 0, sizeof(MicroVUPipelineState));
}

__attribute__((ms_abi)) void mVUClearLeftOffStateVU1()
{
	if (!microVU1.programs.needsSearch)
		std::memset(&microVU1.programs.leftOffState, 0, sizeof(MicroVUPipelineState));
}

__attribute__((ms_abi)) void mVUSignalEBitMTVU()
{
	mtvuGSEvents.flags.fetch_or(VU_Thread::EVENT_PROGRAM_END);
}

__attribute__((ms_abi)) void mVUSignalTBitMTVU()
{
	// The events are single bits in an atomic word. If the bit was still set, two interrupts merge
	// into one, which the old value reveals.
	const uint32_t old = mtvuGSEvents.flags.fetch_or(VU_Thread::EVENT_INTERRUPT_END);
	if (old & VU_Thread::EVENT_INTERRUPT_END)
		Console::VerboseWarning("Old TBit not registered");
}

__attribute__((ms_abi)) void mVUWaitMTVUThunk()
{
	mtvuThread.WaitUntilIdle();
}
}

namespace
{
	// Drops all lookups whatever range was written, but keeps the programs so that restored
	// contents find their old code again. The flag makes a series of micro-memory writes cheap:
	// after the first, each returns at once until a search runs.
	void ClearUnit(MicroVUState& mVU)
	{
		if (mVU.programs.needsSearch)
			return;
		mVU.programs.needsSearch = 1;
		std::memset(&mVU.programs.leftOffState, 0, sizeof(MicroVUPipelineState));
		std::memset(mVU.programs.recent, 0, sizeof(MicroVURecentEntry) * (mVU.microMemWords / 2));
	}

	void RunUnit(MicroVUState& mVU, uint32_t cycles)
	{
		VURegisters& vu = vuRegs[mVU.unitIndex];
		if (!mVU.startFunc)
			return; // not reset yet
		uint32_t& tpc = vu.VI[REG_TPC].UL;
		// The register holds a pair index between runs and a byte address during one: 0x10 becomes
		// 0x80 on entry. The shift back applies to whatever the run left there, so nothing may
		// return between the two shifts.
		tpc <<= 3;
		CallStart(mVU.startFunc, tpc, cycles);
		tpc >>= 3;
	}
} // namespace

// --- Cores ---------------------------------------------------------------------------------------

recMicroVU0::recMicroVU0()
	: BaseVUmicroCPU(0)
{
}

recMicroVU0::~recMicroVU0()
{
	microVU0.Close();
}

void recMicroVU0::Shutdown()
{
	microVU0.Close();
}

void recMicroVU0::Reset()
{
	microVU0.Reset();
}

void recMicroVU0::SetStartPC(uint32_t address)
{
	vuRegs[0].startPC = address;
}

void recMicroVU0::Execute(uint32_t cycles)
{
	VURegisters& vu = vuRegs[0];
	// Cleared ahead of the running test, so the flag goes away even when VU0 is idle.
	vu.flags &= ~VU_FLAG_MBIT;
	if (!(VpuStat() & VPU_STAT_VU0_RUNNING))
		return;
	RunUnit(microVU0, cycles);
	if (vu.flags & VU_FLAG_INTERRUPT)
	{
		vu.flags &= ~VU_FLAG_INTERRUPT;
		hwRaiseIntc(6);
	}
}

void recMicroVU0::Clear(uint32_t, uint32_t)
{
	ClearUnit(microVU0);
}

recMicroVU1::recMicroVU1()
	: BaseVUmicroCPU(1)
{
}

// At process exit the VU1 thread object may already be gone: only the cache is freed here.
recMicroVU1::~recMicroVU1()
{
	microVU1.Close();
}

void recMicroVU1::Reset()
{
	// The order matters: the thread may still be executing cached code, which the reset
	// overwrites, and its pending events have to be applied before VU1's state is rebuilt.
	mtvuThread.WaitUntilIdle();
	mtvuThread.ApplyGSEvents();
	microVU1.Reset();
}

void recMicroVU1::Shutdown()
{
	if (mtvuThread.IsOpen())
		mtvuThread.WaitUntilIdle();
	microVU1.Close();
}

void recMicroVU1::SetStartPC(uint32_t address)
{
	vuRegs[1].startPC = address;
}

void recMicroVU1::Execute(uint32_t cycles)
{
	// In threaded mode the running bit does not gate the run and no interrupt is raised from here;
	// generated code reports program ends and T-bit stops through the mtvuGSEvents flags instead.
	const bool mtvu = mVUIsMTVU();
	if (!mtvu && !(VpuStat() & VPU_STAT_VU1_RUNNING))
		return;
	VURegisters& vu = vuRegs[1];
	RunUnit(microVU1, cycles);
	if (!mtvu && (vu.flags & VU_FLAG_INTERRUPT))
	{
		vu.flags &= ~VU_FLAG_INTERRUPT;
		hwRaiseIntc(7);
	}
}

void recMicroVU1::Clear(uint32_t, uint32_t)
{
	ClearUnit(microVU1);
}

// Bypasses RunUnit, so TPC is not rescaled, and both arguments are zero because the run continues
// from a recorded host address, not from a micro address.
void recMicroVU1::ResumeXGKick()
{
	// Only a run that recorded where it stopped can be continued.
	if ((VpuStat() & VPU_STAT_VU1_RUNNING) && microVU1.startFuncXG && microVU1.xgResumeAddr)
		CallStart(microVU1.startFuncXG, 0, 0);
}
