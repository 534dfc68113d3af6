// microVU's state and program cache: the generated compare, copy and wait stubs at each host SIMD
// level, the block managers, the program search, the cycle advance, and the cores' life cycle.
#include "core/x86/microVU.h"

#include "common/CPUInfo.h"
#include "core/GIF/GifUnit.h"
#include "core/SaveStateBase.h"
#include "core/VU/VUThread.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/VU/VUTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace x86Emitter;

class MicroVUBlockManagerTestAccess
{
public:
	// Adds a key entry that has a key but no block, so that a test can see how the searches treat
	// it. The block counters are left as they are.
	static void PushNullKey(MicroVUBlockManager& m, uint64_t key) { m.m_keys.push_back({nullptr, key}); }
	// The entries of the key list the searches walk.
	static size_t KeyCount(const MicroVUBlockManager& m) { return m.m_keys.size(); }
	// The blocks counted on the exact-keyed list and on both lists.
	static uint32_t ExactCount(const MicroVUBlockManager& m) { return m.m_exactCount; }
	// Together with KeyCount this shows whether a lookup added a block, whichever of the two lists
	// it went to.
	static uint32_t BlockCount(const MicroVUBlockManager& m) { return m.m_plainCount + m.m_exactCount; }
};

namespace MicroVUTest
{
	using CopyFn = void(__attribute__((ms_abi)) *)(const void* state);
	using WaitFn = void(__attribute__((ms_abi)) *)(const uint64_t* in, uint64_t* out);

	__attribute__((noinline)) void CallCopy(CopyFn f, const void* state)
	{
		f(state);
	}
	__attribute__((noinline)) void CallWait(WaitFn f, const uint64_t* in, uint64_t* out)
	{
		f(in, out);
	}

	// The ms_abi entry points are called through helpers that are never inlined (see x86emitter.h).
	__attribute__((noinline)) uint8_t* Search0(uint32_t target, MicroVUBlock* caller)
	{
		return mVUSearchProgramVU0(target, caller);
	}
	__attribute__((noinline)) uint8_t* Search1(uint32_t target, MicroVUBlock* caller)
	{
		return mVUSearchProgramVU1(target, caller);
	}
	__attribute__((noinline)) void ClearLeftOff1()
	{
		mVUClearLeftOffStateVU1();
	}
	__attribute__((noinline)) void SignalEBit()
	{
		mVUSignalEBitMTVU();
	}
	__attribute__((noinline)) void SignalTBit()
	{
		mVUSignalTBitMTVU();
	}

	bool HostHasLevel(int level)
	{
		// Level 0 needs nothing from the host, 1 needs AVX and 2 needs AVX2; other numbers count
		// as unsupported.
		const CPUInfo& info = CPUInfo::Get();
		return level == 0 || (level == 1 && info.has_avx) || (level == 2 && info.has_avx2);
	}

	MicroVUPipelineState PatternState(uint8_t seed)
	{
		MicroVUPipelineState s;
		uint8_t* bytes = reinterpret_cast<uint8_t*>(&s);
		// The step of 7 is odd, so values repeat only after 256 bytes and no two bytes of the
		// 96-byte state are equal. With seed 3 they run 3, 10, 17 and so on; a chunk that is
		// skipped or copied to the wrong place therefore shows up.
		for (size_t i = 0; i < sizeof(s); i++)
			bytes[i] = static_cast<uint8_t>(seed + i * 7);
		return s;
	}

	// The two cores are opened once per suite, since that is when their code regions are set up,
	// and reset before each test, so that no cached program carries over from one test to the
	// next.
	class MicroVUFixture : public VUTest::VUFixture
	{
	protected:
		static void SetUpTestSuite()
		{
			VUTest::VUFixture::SetUpTestSuite();
			mVUInitVU0();
			mVUInitVU1();
		}

		static void TearDownTestSuite()
		{
			microVU0.Close();
			microVU1.Close();
			mtvuThread.Close();
			VUTest::VUFixture::TearDownTestSuite();
		}

		void SetUp() override
		{
			VUTest::VUFixture::SetUp();
			m_savedLevel = HostAVXLevel;
			// Set before the resets, because they emit the stubs and should do so with this
			// emitter setting in force.
			SetBaseDataPtr(nullptr);
			microVU0Provider.Reset();
			microVU1Provider.Reset();
		}

		// HostAVXLevel is global and the stub tests change it. Restoring it here also covers tests
		// that were skipped in SetUp.
		void TearDown() override { HostAVXLevel = m_savedLevel; }

		// Scratch code after the unit's stubs.
		static uint8_t* Scratch(MicroVUState& mVU) { return mVU.programs.codeNext + 0x10000; }

		int m_savedLevel = 0;
	};

	class MicroVUStubs : public MicroVUFixture, public ::testing::WithParamInterface<int>
	{
	protected:
		void SetUp() override
		{
			// The base SetUp comes first because it saves the host's level; run after the
			// assignment below, it would save the test's level and TearDown would restore the
			// wrong one.
			MicroVUFixture::SetUp();
			if (!HostHasLevel(GetParam()))
				GTEST_SKIP() << "the host has no SIMD level " << GetParam();
			HostAVXLevel = GetParam();
			// The base SetUp has already emitted stubs at the previous level, so the units are
			// reset again to have them generated for the level under test.
			microVU0Provider.Reset();
			microVU1Provider.Reset();
		}
	};
} // namespace MicroVUTest

using namespace MicroVUTest;

TEST_P(MicroVUStubs, StateCompareIsZeroExactlyWhenEveryByteIsEqual)
{
	for (MicroVUState* mVU : {&microVU0, &microVU1})
	{
		const MicroVUPipelineState a = PatternState(3);
		MicroVUPipelineState b = a;
		EXPECT_EQ(mVUStateCompare(*mVU, a, b), 0u);
		// Exactly one byte differs in each round, in its lowest or its highest bit, and both
		// argument orders are tried. A comparison that leaves out part of the state, or looks at
		// only some bits of each byte, would return 0 for at least one of these.
		for (size_t i = 0; i < sizeof(b); i++)
		{
			for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}})
			{
				// Undoes the previous flip, so that two differences never add up and hide a byte
				// the stub ignores.
				b = a;
				reinterpret_cast<uint8_t*>(&b)[i] ^= flip;
				EXPECT_NE(mVUStateCompare(*mVU, a, b), 0u) << "byte " << i;
				EXPECT_NE(mVUStateCompare(*mVU, b, a), 0u) << "byte " << i;
			}
		}
	}
}

TEST_P(MicroVUStubs, CopyStubCopiesTheStateAtRaxIntoTheLeftOffState)
{
	for (MicroVUState* mVU : {&microVU0, &microVU1})
	{
		// RAX carries the address: a small caller puts the argument there.
		SetCodePtr(Scratch(*mVU));
		// The entry address is taken before anything is emitted, since the code pointer moves on
		// with each instruction.
		const CopyFn f = reinterpret_cast<CopyFn>(GetCodePtr());
		// A call leaves RSP 8 bytes off a 16-byte boundary. Subtracting 40 restores the alignment
		// and provides the 32 bytes of shadow space that the Microsoft calling convention asks
		// for.
		EmitGroup1_RI(ALU::SUB, rsp, 40);
		// The first ms_abi argument arrives in RCX, while the stub expects the state's address in
		// RAX.
		EmitMOV_RR(rax, rcx);
		EmitCallOrJumpRel(true, mVU->copyPLStateStub);
		EmitGroup1_RI(ALU::ADD, rsp, 40);
		EmitRET();

		const uint32_t before = mVU->runCycles;
		// The patterns of the two seeds differ in every byte, so the second copy has to overwrite
		// the whole of the first; stale bytes would fail the comparison.
		for (uint8_t seed : {uint8_t{1}, uint8_t{0x55}})
		{
			const MicroVUPipelineState s = PatternState(seed);
			CallCopy(f, &s);
			EXPECT_EQ(std::memcmp(&mVU->programs.leftOffState, &s, sizeof(s)), 0) << "unit " << mVU->unitIndex;
		}
		// The copy may touch only the left-off state; the cycle count has to come through
		// unchanged.
		EXPECT_EQ(mVU->runCycles, before);
	}
}

TEST_P(MicroVUStubs, WaitStubKeepsCallerSavedRegistersButRcxAcrossAWait)
{
	MicroVUState& mVU = microVU0;
	SetCodePtr(Scratch(mVU));
	const WaitFn f = reinterpret_cast<WaitFn>(GetCodePtr());
	// RAX, RDX, R8-R11 and XMM0-XMM5 from `in`, the stub, then all of them to `out`.
	static constexpr RegOperand gprs[] = {rax, rdx, r8, r9, r10, r11};
	// RSI and RDI are callee-saved under ms_abi, so they are pushed before use and can hold the
	// `in` and `out` pointers across the stub call. The two pushes and the 8 bytes below also
	// bring RSP to a 16-byte boundary for that call.
	EmitPUSH(rsi);
	EmitPUSH(rdi);
	EmitGroup1_RI(ALU::SUB, rsp, 8);
	EmitMOV_RR(rsi, rcx);
	EmitMOV_RR(rdi, rdx);
	// The XMM values start at byte 48, after six 8-byte general registers, and take 6 * 16 = 96
	// bytes. Together that is 144 bytes, the 18 words of `in` and `out`.
	for (int i = 0; i < 6; i++)
		EmitSIMDMove_RM(SIMD::MOVUPS, RegOperand{16, i}, Mem(rsi, 48 + 16 * i));
	// Loads RDX, among others, which destroys the incoming `out` pointer; this is why both
	// pointers were moved to RSI and RDI first.
	for (int i = 0; i < 6; i++)
		EmitMOV_RM(gprs[i], Mem(rsi, 8 * i));
	EmitCallOrJumpRel(true, mVU.waitMTVUStub);
	// Plain stores change no register, so the values the stub left are recorded one after another
	// without disturbing the rest. RCX is not recorded because the stub is allowed to change it.
	for (int i = 0; i < 6; i++)
		EmitMOV_MR(Mem(rdi, 8 * i), gprs[i]);
	for (int i = 0; i < 6; i++)
		EmitSIMDMove_MR(SIMD::MOVUPS, Mem(rdi, 48 + 16 * i), RegOperand{16, i});
	EmitGroup1_RI(ALU::ADD, rsp, 8);
	EmitPOP(rdi);
	EmitPOP(rsi);
	EmitRET();

	uint64_t in[18], out[18] = {};
	for (int i = 0; i < 18; i++)
		in[i] = 0x0123456789ABCDEFull * (i + 1);
	// Work on the VU1 thread to wait for.
	ASSERT_TRUE(mtvuThread.IsOpen());
	std::vector<uint8_t> data(0x1000);
	// Queues eight writes of the same 0x1000 bytes, filled with 0x50 up to 0x57. Only once the
	// last one is done can the whole range equal `data`, which still holds 0x57, so a wait that
	// returns early can be noticed.
	for (int i = 0; i < 8; i++)
	{
		std::fill(data.begin(), data.end(), static_cast<uint8_t>(0x50 + i));
		mtvuThread.WriteMicroMem(0, data.data(), static_cast<uint32_t>(data.size()));
	}
	CallWait(f, in, out);
	EXPECT_EQ(std::memcmp(VU1.microMem, data.data(), data.size()), 0) << "the last write is done";
	for (int i = 0; i < 18; i++)
		EXPECT_EQ(out[i], in[i]) << (i < 6 ? "general register " : "XMM word ") << i;
}

TEST_P(MicroVUStubs, WaitStubHasTheDocumentedFrame)
{
	MicroVUState& mVU = microVU1;
	// The copy stub is emitted right after the wait stub, so the distance between their starts
	// bounds the wait stub's code. Emitting another stub between them would put its instructions
	// into the listing too.
	const size_t size = static_cast<size_t>(mVU.copyPLStateStub - mVU.waitMTVUStub);
	TestTempDir dir("mvu_objdump");
	{
		// The inner scope closes the file, and so flushes it, before objdump reads it.
		std::ofstream out(dir.File("stub.bin"), std::ios::binary);
		out.write(reinterpret_cast<const char*>(mVU.waitMTVUStub), static_cast<std::streamsize>(size));
	}
	const std::string command =
		"objdump -D -b binary -m i386:x86-64 '" + dir.File("stub.bin") + "' > '" + dir.File("stub.txt") + "'";
	ASSERT_EQ(std::system(command.c_str()), 0) << command;
	std::ifstream in(dir.File("stub.txt"));
	std::stringstream ss;
	ss << in.rdbuf();
	const std::string text = ss.str();

	// Each in this order.
	const std::vector<std::string> expected = {"push   %rax", "push   %rdx", "push   %r8", "push   %r9",
		"push   %r10", "push   %r11", "sub    $0x88,%rsp", "movaps %xmm0,0x20(%rsp)", "movaps %xmm1,0x30(%rsp)",
		"movaps %xmm2,0x40(%rsp)", "movaps %xmm3,0x50(%rsp)", "movaps %xmm4,0x60(%rsp)", "movaps %xmm5,0x70(%rsp)",
		"call", "movaps 0x70(%rsp),%xmm5", "movaps 0x20(%rsp),%xmm0", "add    $0x88,%rsp", "pop    %r11",
		"pop    %rax", "ret"};
	// Each search starts where the previous match ended, which checks the order as well as the
	// presence. The expected frame keeps XMM0 to XMM5 aligned for movaps: the return address, six
	// pushes and 0x88 make 8 + 48 + 136 = 192 bytes, a multiple of 16, and the lowest 0x20 bytes
	// stay free as shadow space.
	size_t at = 0;
	for (const std::string& e : expected)
	{
		const size_t found = text.find(e, at);
		ASSERT_NE(found, std::string::npos) << "missing or out of order: " << e << "\n" << text;
		at = found + e.size();
	}
	// RCX must not appear at all, as it is the one caller-saved register the stub gives up. RBX is
	// callee-saved, so the function called preserves it and the stub has no need to push it.
	EXPECT_EQ(text.find("%rcx"), std::string::npos) << text;
	EXPECT_EQ(text.find("push   %rbx"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(, MicroVUStubs, ::testing::Values(0, 1, 2),
	[](const ::testing::TestParamInfo<int>& info) { return "Level" + std::to_string(info.param); });

// --- Block managers ------------------------------------------------------------------------------

TEST_F(MicroVUFixture, FindOrAddMatchesByQuickKeyOrExactlyAsTheStateAsks)
{
	MicroVUState& mVU = microVU0;
	auto state = [](uint8_t exact, uint8_t instances, uint8_t q, uint8_t tail) {
		// Zeroed first, so that two states differ only in the fields passed in, which matters for
		// the cases where every byte counts.
		MicroVUPipelineState s = {};
		s.exactFlags = exact;
		s.flagInstances = instances;
		s.qStall = q;
		s.vfStall[31][1] = tail; // beyond the quick key
		return s;
	};
	auto record = [](const MicroVUPipelineState& s, uintptr_t code) {
		MicroVUBlock r;
		r.entryState = s;
		r.exitState = s;
		// The code address is only a label that is compared later; nothing jumps to it.
		r.hostCode = reinterpret_cast<uint8_t*>(code);
		return r;
	};
	struct Case
	{
		const char* what;
		bool flagHack;
		MicroVUPipelineState stored;
		MicroVUPipelineState looked_up;
		bool shared;
	};
	// Each case adds `stored` and then looks up `looked_up`. With the flag hack, differing status
	// instances (0x04 against 0x08) and the clip exact bit no longer separate two states, but
	// differing MAC instances (0x10 against 0x20) still do.
	const Case cases[] = {
		{"same plain state", false, state(0, 0, 3, 0), state(0, 0, 3, 0), true},
		{"quick keys differ", false, state(0, 0, 3, 0), state(0, 0, 4, 0), false},
		{"plain: bytes past the quick key do not count", false, state(0, 0, 3, 0), state(0, 0, 3, 9), true},
		{"exact: every byte counts", false, state(1, 0, 3, 0), state(1, 0, 3, 9), false},
		{"exact: equal records", false, state(2, 0, 3, 7), state(2, 0, 3, 7), true},
		{"status instance, no hack", false, state(0, 0x04, 3, 0), state(0, 0x08, 3, 0), false},
		{"status instance, flag hack", true, state(0, 0x04, 3, 0), state(0, 0x08, 3, 0), true},
		{"MAC instance, flag hack", true, state(0, 0x10, 3, 0), state(0, 0x20, 3, 0), false},
		{"clip exact bit, no hack", false, state(4, 0, 3, 0), state(0, 0, 3, 0), false},
		{"clip exact bit, flag hack", true, state(4, 0, 3, 0), state(0, 0, 3, 0), true},
	};
	for (const Case& c : cases)
	{
		mVU.programs.compile.statusHack = c.flagHack;
		// A fresh manager per case, so that a lookup can only meet the block stored just before
		// it.
		MicroVUBlockManager m;
		MicroVUBlock r1 = record(c.stored, 0x1000);
		MicroVUBlock* first = m.FindOrAdd(mVU, r1);
		MicroVUBlock r2 = record(c.looked_up, 0x2000);
		MicroVUBlock* second = m.FindOrAdd(mVU, r2);
		EXPECT_EQ(first == second, c.shared) << c.what;
		// On a hit the stored block is returned as it was: its code stays 0x1000 and is not
		// replaced by the 0x2000 of the record passed in.
		EXPECT_EQ(first->hostCode, reinterpret_cast<uint8_t*>(0x1000)) << c.what;
		EXPECT_EQ(MicroVUBlockManagerTestAccess::KeyCount(m), c.shared ? 1u : 2u) << c.what;
		EXPECT_EQ(MicroVUBlockManagerTestAccess::BlockCount(m), c.shared ? 1u : 2u) << c.what;
	}
	// The unit's state outlives this test, so the hack set by the last case is cleared again.
	mVU.programs.compile.statusHack = 0;
}

TEST_F(MicroVUFixture, FindOrAddStopsAtANullKeyEntryAndKeepsExactBlocksMostRecentFirst)
{
	MicroVUState& mVU = microVU1;
	MicroVUBlockManager m;
	MicroVUPipelineState s = {};
	s.qStall = 5;
	// The entry has the key of `s` but no block, so the search matches it and returns null instead
	// of trying later entries.
	MicroVUBlockManagerTestAccess::PushNullKey(m, s.QuickKey());
	EXPECT_EQ(m.Search(mVU, s), nullptr);
	MicroVUBlock r;
	r.entryState = s;
	// The lookup inside finds nothing, so a new block is added behind the null entry, where a
	// search for the same key still doesn't reach it.
	MicroVUBlock* added = m.FindOrAdd(mVU, r);
	// The null entry still comes first: the search ends there.
	EXPECT_EQ(m.Search(mVU, s), nullptr);
	EXPECT_NE(added, nullptr);

	MicroVUBlockManager exact;
	MicroVUBlock* blocks[3];
	for (uint8_t i = 0; i < 3; i++)
	{
		MicroVUBlock rec;
		rec.entryState = {};
		rec.entryState.exactFlags = 1;
		// This byte is the only difference between the three records, and with an exact flag set
		// that is enough to keep them as separate blocks.
		rec.entryState.viStall[3] = i;
		blocks[i] = exact.FindOrAdd(mVU, rec);
	}
	// In the order added.
	EXPECT_EQ(blocks[0]->link, blocks[1]);
	EXPECT_EQ(blocks[1]->link, blocks[2]);
	EXPECT_EQ(blocks[2]->link, nullptr);
	EXPECT_EQ(MicroVUBlockManagerTestAccess::ExactCount(exact), 3u);
	// Found, the last block moves to the front.
	EXPECT_EQ(exact.Search(mVU, blocks[2]->entryState), blocks[2]);
	EXPECT_EQ(blocks[2]->link, blocks[0]);
	EXPECT_EQ(blocks[0]->link, blocks[1]);
	EXPECT_EQ(blocks[1]->link, nullptr);
	// The tail is kept right: a new block goes after block 1.
	MicroVUBlock rec;
	rec.entryState = {};
	rec.entryState.exactFlags = 1;
	rec.entryState.viStall[3] = 9;
	// The lookup misses, so it moves nothing and the new block is appended. The order is now 2, 0,
	// 1, new. Had the tail still pointed to block 2 after its move to the front, the append would
	// have overwritten the link to block 0 and lost blocks 0 and 1.
	MicroVUBlock* last = exact.FindOrAdd(mVU, rec);
	EXPECT_EQ(blocks[1]->link, last);
	EXPECT_EQ(last->link, nullptr);
	// Block 2 heads the list: found at once, it moves nothing, and the others stay reachable.
	EXPECT_EQ(exact.Search(mVU, blocks[2]->entryState), blocks[2]);
	EXPECT_EQ(blocks[2]->link, blocks[0]);
	// Moving the tail to the front makes block 1 the new tail, so its link has to become null;
	// left as it was, the list would form a loop.
	EXPECT_EQ(exact.Search(mVU, last->entryState), last);
	EXPECT_EQ(last->link, blocks[2]);
	EXPECT_EQ(blocks[1]->link, nullptr);
}

// --- Program search ------------------------------------------------------------------------------

TEST_F(MicroVUFixture, SearchCreatesAProgramWhenNoneIsCachedAndMatchesOnlyOverItsRanges)
{
	MicroVUState& mVU = microVU0;
	// A program at 0x40 that ends with its second pair (zeroed micro memory would run on).
	const uint32_t words[4] = {VUTest::LOWER_NOP, VUTest::UPPER_NOP | VUTest::EBIT, VUTest::LOWER_NOP, VUTest::UPPER_NOP};
	std::memcpy(VU0.microMem + 0x40, words, sizeof(words));
	MicroVUBlock caller;
	caller.exitState = {};
	uint8_t* code;
	{
		// The capture is limited to this scope, so the message must come from the first search.
		TestLogCapture log(Console::LogLevel::Verbose);
		code = Search0(0x40, &caller);
		EXPECT_TRUE(log.Contains("microVU0: Cached Prog = [000] [PC=0040] [List=01]")) << log.Text();
	}
	EXPECT_EQ(mVU.programs.programCount, 1);
	// As the steps below show, a search that creates a program leaves 1 here and one that finds a
	// cached program leaves -1. An answer from the target cache doesn't touch the value.
	EXPECT_EQ(mVU.programs.searchResult, 1);
	EXPECT_EQ(mVU.programs.needsSearch, 0u);
	EXPECT_EQ(VU0.startPC, 0x40u);
	// The recent table and the lists are indexed by pair, and 0x40 / 8 is 8.
	MicroVUProgram* prog = mVU.programs.recent[8].program;
	ASSERT_NE(prog, nullptr);
	EXPECT_EQ(prog->startPair, 8u);
	ASSERT_TRUE(caller.targetCache);
	EXPECT_EQ(caller.targetCache[8].program, prog);
	EXPECT_EQ(caller.targetCache[8].hostCode, code);

	// The program depends on bytes 0x40-0x4F only.
	std::memcpy(reinterpret_cast<uint8_t*>(prog->image) + 0x40, VU0.microMem + 0x40, 16);
	// The range excludes its end: 0x40 to 0x4F count and 0x50 does not. The image was filled from
	// micro memory just before, so the program matches as long as these 16 bytes are unchanged.
	prog->ranges->push_front({0x40, 0x50});

	struct Step
	{
		const char* what;
		uint32_t byte; // micro-memory byte changed before the search
		bool same_program;
	};
	// 0x3F is the last byte before the range, so it also catches a comparison that starts too
	// early or rounds the start down.
	const Step steps[] = {
		{"a byte outside the range", 0x60, true},
		{"a byte below the range", 0x3F, true},
		{"a byte inside the range", 0x44, false},
	};
	for (const Step& s : steps)
	{
		// Empties the recent table, so that the next search has to compare the cached programs
		// with micro memory again.
		microVU0Provider.Clear(0, 0);
		EXPECT_EQ(mVU.programs.recent[8].program, nullptr);
		VU0.microMem[s.byte] ^= 0xFF;
		MicroVUBlock other;
		other.exitState = {};
		Search0(0x40, &other);
		EXPECT_EQ(mVU.programs.recent[8].program == prog, s.same_program) << s.what;
		EXPECT_EQ(mVU.programs.searchResult, s.same_program ? -1 : 1) << s.what;
		// A second XOR with 0xFF restores the byte, so each step starts from the original program.
		VU0.microMem[s.byte] ^= 0xFF;
	}
	// The newest program is at the front of the list; the matching one moves there on a match.
	EXPECT_EQ(mVU.programs.lists[8]->size(), 2u);
	MicroVUProgram* newer = mVU.programs.lists[8]->front().get();
	EXPECT_EQ(newer->number, 1);
	std::memcpy(reinterpret_cast<uint8_t*>(newer->image) + 0x40, VU0.microMem + 0x40, 16);
	// Makes the newer program differ from micro memory inside its range. The search then has to
	// pass over it at the front of the list, reach `prog` behind it and move that one forward.
	reinterpret_cast<uint8_t*>(newer->image)[0x44] ^= 0xFF;
	newer->ranges->push_front({0x40, 0x50});
	microVU0Provider.Clear(0, 0);
	Search0(0x40, &caller);
	EXPECT_EQ(mVU.programs.lists[8]->front().get(), prog);
	EXPECT_EQ(mVU.programs.searchResult, -1);
}

TEST_F(MicroVUFixture, TargetCacheAnswersWhileTheRecentProgramIsTheSame)
{
	MicroVUState& mVU = microVU0;
	MicroVUBlock caller;
	caller.exitState = {};
	uint8_t* code = Search0(0x10, &caller);
	// A planted answer is returned while the recent entry names the entry's program...
	uint8_t* const planted = reinterpret_cast<uint8_t*>(0x1234);
	caller.targetCache[2].hostCode = planted;
	// 7 is a marker: if it is still there afterwards, the answer came from the target cache
	// without a program search.
	mVU.programs.searchResult = 7;
	EXPECT_EQ(Search0(0x10, &caller), planted);
	EXPECT_EQ(mVU.programs.searchResult, 7);
	// ...and not after a clear.
	microVU0Provider.Clear(0, 0);
	// The clear removed the recent entry, so the planted address may no longer be used. The search
	// finds the program again and puts its real code address back into the cache.
	EXPECT_EQ(Search0(0x10, &caller), code);
	EXPECT_EQ(caller.targetCache[2].hostCode, code);
}

TEST_F(MicroVUFixture, SearchWrapsATargetPastMicroMemoryBeforeUsingIt)
{
	struct Case
	{
		MicroVUState* mVU;
		uint8_t* (*search)(uint32_t, MicroVUBlock*);
		uint32_t target;
		uint32_t wrapped;
	};
	// VU1 has 0x4000 bytes of micro memory and VU0 0x1000, so the targets wrap at different sizes:
	// 0x3FF8 + 16 + 8 = 0x4010 becomes 0x10 on VU1, and 0xFFFF8 becomes 0xFF8 on VU0. Unwrapped,
	// 0x4018 / 8 = 0x803 would index past VU1's 0x800 pairs.
	const Case cases[] = {
		{&microVU1, Search1, 0x4000 + 0x18, 0x18},
		{&microVU1, Search1, 0x3FF8 + 16 + 8, 0x10},
		{&microVU0, Search0, 0x1000 + 8, 0x08},
		{&microVU0, Search0, 0xFFFF8, 0xFF8},
	};
	for (const Case& c : cases)
	{
		MicroVUBlock caller;
		caller.exitState = {};
		uint8_t* code = c.search(c.target, &caller);
		const uint32_t pair = c.wrapped / 8;
		EXPECT_EQ(vuRegs[c.mVU->unitIndex].startPC, c.wrapped) << std::hex << c.target;
		ASSERT_NE(c.mVU->programs.recent[pair].program, nullptr) << std::hex << c.target;
		EXPECT_EQ(c.mVU->programs.recent[pair].program->startPair, pair);
		EXPECT_EQ(caller.targetCache[pair].hostCode, code);
		// The same search again is answered from the target cache.
		EXPECT_EQ(c.search(c.target, &caller), code);
	}
}

// --- Cycle advance -------------------------------------------------------------------------------

TEST_F(MicroVUFixture, AdvanceCyclesCountsDownEveryStallAndMarksWhatExpires)
{
	MicroVUState& mVU = microVU1;
	MicroVUCompileInfo& c = mVU.programs.compile;
	struct Case
	{
		uint32_t count;
		uint8_t q, p, kick, vf, vi;
		uint8_t q_after, p_after, kick_after, vf_after, vi_after;
		bool div_flag, q_toggles, p_toggles, kick_here;
	};
	// The two halves of a VF byte count down separately and stop at 0: 0x35 less 3 gives 0x02. The
	// divide flag is set when Q falls from above 4 to 4 or less, as in 7 to 4, but not when it
	// starts at 4. Q and P toggle their instance on reaching 0, and a counter that is already 0
	// triggers nothing.
	const Case cases[] = {
		{1, 7, 3, 2, 0x35, 4, 6, 2, 1, 0x24, 3, false, false, false, false},
		{3, 7, 3, 2, 0x35, 4, 4, 0, 0, 0x02, 1, true, false, true, true},
		{7, 7, 9, 0, 0xF1, 9, 0, 2, 0, 0x80, 2, true, true, false, false},
		{2, 4, 0, 0, 0x00, 0, 2, 0, 0, 0x00, 0, false, false, false, false},
	};
	for (const Case& t : cases)
	{
		// Starts each case from a zero state, because the advance changes the entry state in place
		// and would otherwise go on from the previous case.
		c.building.entryState = {};
		MicroVUPipelineState& s = c.building.entryState;
		s.qStall = t.q;
		s.pStall = t.p;
		s.kickStall = t.kick;
		s.vfStall[0][0] = 0x55; // VF0 never counts
		s.vfStall[7][0] = t.vf;
		s.vfStall[31][1] = t.vf;
		s.viStall[0] = 9; // VI0 never counts
		s.viStall[15] = t.vi;
		s.rStall = 2;
		c.cursor = 2 * 5 + 1; // pair 5, upper word
		c.pairEffects = {};
		c.insts[5] = {};
		c.blockCycles = 10;
		mVU.qInstance = mVU.pInstance = 0;
		mVUAdvanceCycles(mVU, t.count);
		EXPECT_EQ(c.blockCycles, 10 + t.count);
		EXPECT_EQ(s.qStall, t.q_after) << t.count;
		EXPECT_EQ(s.pStall, t.p_after) << t.count;
		EXPECT_EQ(s.kickStall, t.kick_after) << t.count;
		EXPECT_EQ(s.vfStall[7][0], t.vf_after) << t.count;
		EXPECT_EQ(s.vfStall[31][1], t.vf_after) << t.count;
		EXPECT_EQ(s.vfStall[0][0], 0x55);
		EXPECT_EQ(s.viStall[15], t.vi_after) << t.count;
		EXPECT_EQ(s.viStall[0], 9);
		// The R stall starts at 2, so it is 1 after one cycle and 0 after two or more; it must not
		// wrap below zero when 3 or 7 cycles pass.
		EXPECT_EQ(s.rStall, t.count >= 2 ? 0 : 1);
		EXPECT_EQ(c.insts[5].divFlagHere, t.div_flag) << t.count;
		EXPECT_EQ(mVU.qInstance, t.q_toggles ? 1u : 0u) << t.count;
		EXPECT_EQ(mVU.pInstance, t.p_toggles ? 1u : 0u) << t.count;
		EXPECT_EQ(c.insts[5].kickHere, t.kick_here) << t.count;
		if (t.kick_here)
		{
			// The kick address is the byte address of the current pair, 5 * 8 = 0x28, and is only
			// checked when the kick falls due here.
			EXPECT_EQ(c.insts[5].kickPC, 5u * 8);
		}
	}
	// A pair that writes P toggles the instance while P is pending.
	c.building.entryState = {};
	c.building.entryState.pStall = 8;
	c.pairEffects = {};
	c.pairEffects.p = 1;
	mVU.pInstance = 0;
	// One cycle takes P from 8 to 7, so the countdown hasn't ended and the toggle can only come
	// from the pair's own write.
	mVUAdvanceCycles(mVU, 1);
	EXPECT_EQ(mVU.pInstance, 1u);
}

// --- Life cycle ----------------------------------------------------------------------------------

TEST_F(MicroVUFixture, ResetEmptiesTheCacheAndEmitsTheStubsAtTheRegionStart)
{
	for (MicroVUState* mVU : {&microVU0, &microVU1})
	{
		MicroVUBlock caller;
		caller.exitState = {};
		(mVU->unitIndex ? Search1 : Search0)(0x20, &caller);
		mVU->programs.leftOffState = PatternState(9);
		vuRegs[mVU->unitIndex].nextBlockCycles = 55;
		// Overwrites the start of the region, so that the later check of its first byte proves
		// that code was emitted again and isn't left from the earlier reset.
		std::memset(mVU->codeRegion, 0xCC, 64);
		// Makes sure there is a program to drop; otherwise the empty lists after the reset would
		// prove nothing. Pair 4 is 0x20 / 8.
		ASSERT_EQ(mVU->programs.lists[4]->size(), 1u);

		(mVU->unitIndex ? static_cast<BaseVUmicroCPU&>(microVU1Provider) : microVU0Provider).Reset();
		// The run dispatchers first, then the XGKICK pair, then the other stubs.
		EXPECT_EQ(reinterpret_cast<uint8_t*>(mVU->startFunc), mVU->codeRegion);
		EXPECT_GT(mVU->exitStub, mVU->codeRegion);
		EXPECT_GT(reinterpret_cast<uint8_t*>(mVU->startFuncXG), mVU->exitStub);
		EXPECT_GT(mVU->waitMTVUStub, mVU->exitStubXG);
		EXPECT_NE(mVU->codeRegion[0], 0xCC);
		EXPECT_NE(mVU->stateCompare, nullptr);
		EXPECT_GT(mVU->copyPLStateStub, mVU->waitMTVUStub);
		// Block code starts after the stubs, and equal pointers mean that none has been emitted
		// yet.
		EXPECT_EQ(mVU->programs.codeStart, mVU->programs.codeNext);
		EXPECT_GT(mVU->programs.codeStart, mVU->codeRegion);
		// The limit lies 0x300000 bytes, 3 MB, before the end of the unit's region, whose size
		// differs between VU0 and VU1.
		EXPECT_EQ(mVU->programs.codeLimit,
			mVU->codeRegion + (mVU->unitIndex ? HostMemoryMap::mVU1recSize : HostMemoryMap::mVU0recSize) - 0x300000);
		EXPECT_EQ(mVU->programs.programCount, 0);
		EXPECT_EQ(mVU->programs.searchResult, -1);
		EXPECT_EQ(mVU->programs.needsSearch, 1u);
		EXPECT_EQ(mVU->programs.current, nullptr);
		EXPECT_EQ(vuRegs[mVU->unitIndex].nextBlockCycles, 0);
		const MicroVUPipelineState zero = {};
		EXPECT_EQ(std::memcmp(&mVU->programs.leftOffState, &zero, sizeof(zero)), 0);
		// There is one list per pair, and a pair is two words, hence the division. A reset has to
		// leave each list allocated but empty.
		for (uint32_t i = 0; i < mVU->microMemWords / 2; i++)
		{
			ASSERT_TRUE(mVU->programs.lists[i]);
			EXPECT_TRUE(mVU->programs.lists[i]->empty());
			EXPECT_EQ(mVU->programs.recent[i].program, nullptr);
		}
	}
}

TEST_F(MicroVUFixture, ClearDropsTheRecentTableAndLeftOffStateOnceUntilTheNextSearch)
{
	MicroVUState& mVU = microVU1;
	MicroVUBlock caller;
	caller.exitState = {};
	Search1(0x100, &caller);
	// Clear acts only when no search is pending, so the first clear below depends on this search
	// having reset the flag.
	ASSERT_EQ(mVU.programs.needsSearch, 0u);
	const MicroVUPipelineState pattern = PatternState(4);
	mVU.programs.leftOffState = pattern;

	microVU1Provider.Clear(0x100, 8);
	EXPECT_EQ(mVU.programs.needsSearch, 1u);
	EXPECT_EQ(mVU.programs.recent[0x20].program, nullptr);
	EXPECT_EQ(mVU.programs.leftOffState.kickCycles, 0u);
	EXPECT_EQ(mVU.programs.lists[0x20]->size(), 1u); // the programs stay

	// The second clear finds the search pending and does nothing.
	mVU.programs.leftOffState = pattern;
	microVU1Provider.Clear(0, 0);
	EXPECT_EQ(std::memcmp(&mVU.programs.leftOffState, &pattern, sizeof(pattern)), 0);

	// The left-off clear of generated code also waits for a search.
	ClearLeftOff1();
	EXPECT_EQ(std::memcmp(&mVU.programs.leftOffState, &pattern, sizeof(pattern)), 0);
	// Acts as if a search had run, so that the same call now does clear the state.
	mVU.programs.needsSearch = 0;
	ClearLeftOff1();
	EXPECT_EQ(mVU.programs.leftOffState.kickCycles, 0u);
}

TEST_F(MicroVUFixture, ShutdownFreesTheProgramsAndKeepsTheStubs)
{
	MicroVUBlock caller;
	caller.exitState = {};
	Search0(0x08, &caller);
	uint8_t* stub = microVU0.waitMTVUStub;
	microVU0Provider.Shutdown();
	// The list pointers themselves are null after a shutdown, unlike after a reset, which leaves
	// empty lists. A search therefore needs a reset first.
	for (const auto& list : microVU0.programs.lists)
		EXPECT_FALSE(list);
	EXPECT_EQ(microVU0.programs.recent[1].program, nullptr);
	EXPECT_EQ(microVU0.waitMTVUStub, stub);
	EXPECT_TRUE(microVU0.allocator);
}

TEST_F(MicroVUFixture, VU1ResetWaitsForTheVU1Thread)
{
	ASSERT_TRUE(mtvuThread.IsOpen());
	std::vector<uint8_t> data(0x4000);
	// Queues sixteen writes of the whole 0x4000 bytes, so the thread is likely to be still busy
	// when the reset begins. Only after the last one does micro memory hold 0x3F throughout, as
	// `data` does.
	for (int i = 0; i < 16; i++)
	{
		std::fill(data.begin(), data.end(), static_cast<uint8_t>(0x30 + i));
		mtvuThread.WriteMicroMem(0, data.data(), static_cast<uint32_t>(data.size()));
	}
	microVU1Provider.Reset();
	EXPECT_EQ(std::memcmp(VU1.microMem, data.data(), data.size()), 0) << "the last write is done";
	EXPECT_EQ(mVUGetState(1).programs.needsSearch, 1u);
}

TEST_F(MicroVUFixture, SaveStateRoundTripsBothLeftOffStates)
{
	const MicroVUPipelineState s0 = PatternState(0x11), s1 = PatternState(0x99);
	microVU0.programs.leftOffState = s0;
	microVU1.programs.leftOffState = s1;
	std::vector<uint8_t> buffer;
	{
		memSavingState save(buffer);
		EXPECT_TRUE(mVUFreeze(save));
	}
	// Two states of 96 bytes, VU0's first and with nothing around them. A change in the size of
	// the state changes the save format and fails here.
	ASSERT_EQ(buffer.size(), 192u);
	EXPECT_EQ(std::memcmp(buffer.data(), &s0, 96), 0);
	EXPECT_EQ(std::memcmp(buffer.data() + 96, &s1, 96), 0);

	// Wiped before loading, so that the comparison can't succeed on values that were there all
	// along.
	microVU0.programs.leftOffState = {};
	microVU1.programs.leftOffState = {};
	memLoadingState load(buffer);
	EXPECT_TRUE(mVUFreeze(load));
	EXPECT_EQ(std::memcmp(&microVU0.programs.leftOffState, &s0, 96), 0);
	EXPECT_EQ(std::memcmp(&microVU1.programs.leftOffState, &s1, 96), 0);

	// A short state fails.
	std::vector<uint8_t> short_buffer(buffer.begin(), buffer.begin() + 100);
	// 100 bytes are enough for VU0's 96 but leave only 4 for VU1, so the failure has to be noticed
	// in the second state.
	memLoadingState short_load(short_buffer);
	EXPECT_FALSE(mVUFreeze(short_load));
}

TEST_F(MicroVUFixture, VU0ExecuteWithoutTheRunningBitOnlyClearsTheMBitMarker)
{
	VU0.flags = 0x6;
	// With no running bit set, Execute must return without running a program. Of the flags 0x6
	// only bit 1 goes away; bit 2 has to survive.
	VUTest::VpuStat() = 0;
	microVU0Provider.Execute(100);
	EXPECT_EQ(VU0.flags, 0x4u);
}

TEST_F(MicroVUFixture, TBitSignalReportsAnUnconsumedEarlierSignal)
{
	// The event flags are global, so they are cleared before the test and again at its end.
	mtvuGSEvents.flags.store(0);
	TestLogCapture log(Console::LogLevel::Verbose);
	SignalEBit();
	EXPECT_EQ(mtvuGSEvents.flags.load(), VU_Thread::EVENT_PROGRAM_END);
	// The program-end event is already pending here, yet there must be no message: only an
	// interrupt event still waiting counts as an earlier T-bit signal.
	SignalTBit();
	EXPECT_FALSE(log.Contains("Old TBit not registered"));
	SignalTBit();
	EXPECT_EQ(mtvuGSEvents.flags.load(), VU_Thread::EVENT_PROGRAM_END | VU_Thread::EVENT_INTERRUPT_END);
	const std::string text = log.Text();
	const size_t first = text.find("Old TBit not registered");
	EXPECT_NE(first, std::string::npos);
	// Searching on from just after the first match shows that the message was logged once, by the
	// second T-bit signal alone.
	EXPECT_EQ(text.find("Old TBit not registered", first + 1), std::string::npos);
	mtvuGSEvents.flags.store(0);
}

namespace MicroVUTest
{
	// A VU1 core that only counts what it is asked to run.
	class CountingCore final : public BaseVUmicroCPU
	{
	public:
		CountingCore()
			: BaseVUmicroCPU(1)
		{
		}
		const char* GetShortName() const override { return "count"; }
		const char* GetLongName() const override { return "counting core"; }
		void Shutdown() override {}
		void Reset() override {}
		void SetStartPC(uint32_t) override {}
		// Runs nothing and leaves the running bit as it is, so if that bit is cleared afterwards,
		// the caller did it.
		void Execute(uint32_t cycles) override { runs.push_back(cycles); }
		void Step() override {}
		void Clear(uint32_t, uint32_t) override {}
		void ResumeXGKick() override {}

		std::vector<uint32_t> runs;
	};
} // namespace MicroVUTest

TEST_F(MicroVUFixture, ResetWithTheVU1ThreadFinishesARunningVU1First)
{
	CountingCore core;
	// `core` lives on this test's stack, so the global provider pointer has to be put back before
	// it goes out of scope.
	BaseVUmicroCPU* const saved = vu1Provider;
	vu1Provider = &core;
	struct Case
	{
		bool mtvu;
		bool running;
		std::vector<uint32_t> runs;
	};
	// Only a running VU1 with the thread enabled is finished first, by one call with 3000000
	// cycles. Without the thread the reset leaves VU1 alone.
	const Case cases[] = {{true, true, {3000000}}, {true, false, {}}, {false, true, {}}};
	for (const Case& c : cases)
	{
		EmuConfig.Cpu.Recompiler.EnableVU1 = true;
		EmuConfig.Speedhacks.vuThread = c.mtvu;
		// Bit 8 is VU1's running bit and bit 0 is VU0's. The reset may clear only the former, so
		// 0x101 becomes 0x1 with the thread and stays 0x101 without it.
		VUTest::VpuStat() = c.running ? 0x101 : 0x1;
		core.runs.clear();
		TestLogCapture log(Console::LogLevel::Verbose);
		microVU0.Reset();
		EXPECT_EQ(core.runs, c.runs) << c.mtvu << c.running;
		EXPECT_EQ(VUTest::VpuStat(), c.mtvu ? 0x1u : (c.running ? 0x101u : 0x1u));
		EXPECT_EQ(log.Contains("mVU Reset"), c.mtvu);
	}
	vu1Provider = saved;
	EmuConfig.Speedhacks.vuThread = false;
	microVU0.Reset();
}
