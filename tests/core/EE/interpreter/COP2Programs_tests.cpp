// VU0 as the EE's coprocessor 2, seen from assembled EE programs run on the interpreter one step at
// a time: after each step the GPRs, VU0's registers and flags, the PC and memory hold what the step
// must leave. Covers macro arithmetic with write masks and the flags it publishes, Q delivered at
// once, the moves and their interlocks that finish VU0, the CTC2/CFC2 register table, micro-program
// calls and the BC2 branches (taken, not taken, likely). VU0 and VU1 micro programs are hand-encoded.

#include "tests/core/EE/R5900TestSupport.h"
#include "tests/TestLogCapture.h"
#include "tests/core/VU/VUTestSupport.h"

#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <bit>
#include <string>
#include <vector>

namespace
{
	using namespace R5900Test;

	enum class On
	{
		GprLow, // low doubleword of a GPR
		GprHigh, // high doubleword
		Gpr128,
		Vf, // all four lanes, as bits
		Vi, // VU0's VI0-VI31 (the control registers included)
		ClipWork, // VU0's working clip flag
		Pc, // offset from the program's start
		Mem32, // a word of RAM at a physical address
		BranchLogs, // "VU0 Macro Branch" lines written so far
	};

	struct Check
	{
		On on;
		uint32_t index;
		uint64_t lo;
		uint64_t hi = 0;
	};

	uint64_t Lanes(float a, float b) { return std::bit_cast<uint32_t>(a) | (uint64_t{std::bit_cast<uint32_t>(b)} << 32); }

	Check Gpr(uint32_t r, uint64_t v) { return {On::GprLow, r, v}; }
	Check GprHigh(uint32_t r, uint64_t v) { return {On::GprHigh, r, v}; }
	Check Gpr128(uint32_t r, uint64_t lo, uint64_t hi) { return {On::Gpr128, r, lo, hi}; }
	Check Vf(uint32_t r, float x, float y, float z, float w) { return {On::Vf, r, Lanes(x, y), Lanes(z, w)}; }
	Check VfBits(uint32_t r, uint64_t lo, uint64_t hi) { return {On::Vf, r, lo, hi}; }
	Check Vi(uint32_t n, uint32_t v) { return {On::Vi, n, v}; }
	Check ClipWork(uint32_t v) { return {On::ClipWork, 0, v}; }
	Check Pc(uint32_t offset) { return {On::Pc, 0, offset}; }
	Check Mem32(uint32_t phys, uint32_t v) { return {On::Mem32, phys, v}; }
	Check BranchLogs(uint32_t n) { return {On::BranchLogs, 0, n}; }

	// One instruction of a program and what must hold after the step that starts at it. A row that
	// is never the start of a step (a skipped instruction, the delay slot of a taken branch) has no
	// checks: its effect belongs to the step that ran it.
	struct Row
	{
		std::string line;
		std::vector<Check> after;
	};

	constexpr uint32_t T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, T6 = 14, T7 = 15, S0 = 16, S1 = 17,
					   S2 = 18, A0 = 4;
	constexpr uint32_t STATUS = 16, MAC = 17, CLIP = 18, Q = 22, CMSAR0 = 27, FBRST = 28, VPU_STAT = 29;
	constexpr uint32_t END_MARK = 0xFFFFFFFF;

	size_t CountOf(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	}

	class COP2ProgramTest : public InterpreterFixture
	{
	protected:
		void SetUp() override
		{
			InterpreterFixture::SetUp();
			for (VURegisters& vu : vuRegs)
			{
				uint8_t* data = vu.dataMem;
				uint8_t* micro = vu.microMem;
				std::memset(&vu, 0, sizeof(vu));
				vu.dataMem = data;
				vu.microMem = micro;
			}
			vuMemoryReset();
			std::memset(VU0.microMem, 0, VUMemorySize::VU0Micro);
			std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);
			vu0Provider = &vu0Interp;
			vu1Provider = &vu1Interp;
			EmuConfig.Speedhacks.vu1Instant = false;
		}

		// Writes micro-instruction pairs into a unit's micro memory from instruction index `at`.
		static void LoadMicro(VURegisters& vu, const std::vector<VUTest::Pair>& pairs, uint32_t at)
		{
			for (size_t i = 0; i < pairs.size(); i++)
			{
				std::memcpy(vu.microMem + (at + i) * 8, &pairs[i].lower, 4);
				std::memcpy(vu.microMem + (at + i) * 8 + 4, &pairs[i].upper, 4);
			}
		}

		static void PutFloats(uint32_t phys, float x, float y, float z, float w)
		{
			const float v[4] = {x, y, z, w};
			std::memcpy(Block().Main + phys, v, sizeof(v));
		}

		static void Verify(const Check& c, const std::string& line, const TestLogCapture& log)
		{
			const GPR_reg& gpr = cpuRegs.GPR[c.index & 31];
			switch (c.on)
			{
				case On::GprLow:
					EXPECT_EQ(gpr.UD[0], c.lo) << line << ": GPR " << c.index;
					break;
				case On::GprHigh:
					EXPECT_EQ(gpr.UD[1], c.lo) << line << ": GPR " << c.index << " high";
					break;
				case On::Gpr128:
					EXPECT_EQ(gpr.UD[0], c.lo) << line << ": GPR " << c.index;
					EXPECT_EQ(gpr.UD[1], c.hi) << line << ": GPR " << c.index << " high";
					break;
				case On::Vf:
					EXPECT_EQ(VU0.VF[c.index].UD[0], c.lo) << line << ": VF" << c.index << " x, y";
					EXPECT_EQ(VU0.VF[c.index].UD[1], c.hi) << line << ": VF" << c.index << " z, w";
					break;
				case On::Vi:
					EXPECT_EQ(VU0.VI[c.index].UL, c.lo) << line << ": VI" << c.index;
					break;
				case On::ClipWork:
					EXPECT_EQ(VU0.clipFlag, c.lo) << line << ": clip flag";
					break;
				case On::Pc:
					EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + c.lo) << line << ": PC";
					break;
				case On::Mem32:
				{
					uint32_t word;
					std::memcpy(&word, Block().Main + c.index, 4);
					EXPECT_EQ(word, c.lo) << line << ": word at " << std::hex << c.index;
					break;
				}
				case On::BranchLogs:
					EXPECT_EQ(CountOf(log.Text(), "VU0 Macro Branch"), c.lo) << line << ": branch messages";
					break;
			}
		}

		// Assembles the rows (one instruction each), then steps the program from its first word until
		// the PC leaves it, checking each step against the row it started at.
		static void RunRows(const std::vector<Row>& rows)
		{
			std::string source;
			for (const Row& row : rows)
				source += " " + row.line + "\n";
			source += " .word 0xffffffff\n";
			const std::vector<uint32_t> words = Assemble(source);
			ASSERT_GT(words.size(), rows.size());
			ASSERT_EQ(words[rows.size()], END_MARK) << "every row is one instruction";

			TestLogCapture log;
			Load(words);
			std::vector<bool> started(rows.size(), false);
			for (int steps = 0; steps < 1000; steps++)
			{
				const uint32_t offset = cpuRegs.pc - PROGRAM_ADDRESS;
				if (offset >= rows.size() * 4)
					break;
				const Row& row = rows[offset / 4];
				started[offset / 4] = true;
				eeInterpreterCpu.Step();
				for (const Check& c : row.after)
					Verify(c, row.line, log);
			}
			for (size_t i = 0; i < rows.size(); i++)
			{
				if (!started[i] && !rows[i].after.empty())
					ADD_FAILURE() << rows[i].line << ": never started a step";
			}
		}
	};
} // namespace

// Quadword loads and stores, macro arithmetic under write masks with the status and MAC flags it
// publishes, Q delivered at once by the divider with its own status bits, the clip flag, and
// QMFC2/CFC2 reading all of it back.
TEST_F(COP2ProgramTest, MacroArithmeticMovesAndFlagsAfterEachInstruction)
{
	PutFloats(0x20000, 1.0f, -2.0f, 0.5f, 3.0f);
	PutFloats(0x20010, 1.0f, 2.0f, 4.0f, -4.0f);
	const uint32_t MAX = 0x7F7FFFFF;
	RunRows({
		{"lui $a0, 0x8002", {Gpr(A0, 0xFFFFFFFF80020000ull)}},
		{"lqc2 $vf1, 0($a0)", {Vf(1, 1.0f, -2.0f, 0.5f, 3.0f)}},
		{"lqc2 $vf2, 16($a0)", {Vf(2, 1.0f, 2.0f, 4.0f, -4.0f)}},
		{"lqc2 $vf4, 0($a0)", {Vf(4, 1.0f, -2.0f, 0.5f, 3.0f)}},
		{"lqc2 $vf0, 16($a0)", {Vf(0, 0.0f, 0.0f, 0.0f, 1.0f)}},
		// y zero, w negative: Z and S with their sticky copies.
		{"vadd.xyzw $vf3, $vf1, $vf2", {Vf(3, 2.0f, 0.0f, 4.5f, -1.0f), Vi(MAC, 0x14), Vi(STATUS, 0xC3)}},
		// The sum goes to VF0's scratch: VF0 stays, the flags come from the sum.
		{"vsub.xyzw $vf0, $vf1, $vf1", {Vf(0, 0.0f, 0.0f, 0.0f, 1.0f), Vi(MAC, 0xF), Vi(STATUS, 0xC1)}},
		// Only x and z are written; the flags of the other lanes are clear.
		{"vmul.xz $vf4, $vf1, $vf2", {Vf(4, 1.0f, -2.0f, 2.0f, 3.0f), Vi(MAC, 0), Vi(STATUS, 0xC0)}},
		{"vsub.w $vf4, $vf2, $vf2", {Vf(4, 1.0f, -2.0f, 2.0f, 0.0f), Vi(MAC, 0x1), Vi(STATUS, 0xC1)}},
		{"vdiv $Q, $vf1w, $vf2w", {Vi(Q, std::bit_cast<uint32_t>(-0.75f)), Vi(STATUS, 0xC1), Vi(MAC, 0x1)}},
		{"cfc2 $t3, $vi22", {Gpr(T3, 0xFFFFFFFFBF400000ull)}},
		// The very next instruction multiplies by the new Q.
		{"vmulq.xyzw $vf5, $vf2, $Q", {Vf(5, -0.75f, -1.5f, -3.0f, 3.0f), Vi(MAC, 0xE0), Vi(STATUS, 0xC2)}},
		// Division by zero: the largest value with the operands' sign, D and DS set.
		{"vdiv $Q, $vf1x, $vf0x", {Vi(Q, MAX), Vi(STATUS, 0x8E2)}},
		// The next FMAC result clears D and keeps DS.
		{"vaddq.x $vf6, $vf0, $Q", {VfBits(6, MAX, 0), Vi(MAC, 0), Vi(STATUS, 0x8C0)}},
		{"qmfc2 $t0, $vf5", {Gpr128(T0, Lanes(-0.75f, -1.5f), Lanes(-3.0f, 3.0f))}},
		{"qmfc2 $0, $vf5", {Gpr128(0, 0, 0)}},
		{"cfc2 $t1, $vi16", {Gpr(T1, 0x8C0)}},
		{"cfc2 $t2, $vi17", {Gpr(T2, 0)}},
		{"sqc2 $vf5, 32($a0)", {Mem32(0x20020, std::bit_cast<uint32_t>(-0.75f)), Mem32(0x2002C, std::bit_cast<uint32_t>(3.0f))}},
		{"sqc2 $vf0, 48($a0)", {Mem32(0x20030, 0), Mem32(0x2003C, std::bit_cast<uint32_t>(1.0f))}},
		// The root of a negative value: I and IS, the DS of before replaced.
		{"vsqrt $Q, $vf2w", {Vi(Q, std::bit_cast<uint32_t>(2.0f)), Vi(STATUS, 0x4D0)}},
		// A division by a non-zero value clears I, D, IS and DS.
		{"vdiv $Q, $vf2x, $vf1x", {Vi(Q, std::bit_cast<uint32_t>(1.0f)), Vi(STATUS, 0xC0)}},
		{"vnop", {Vi(STATUS, 0xC0), Vi(MAC, 0), Vi(Q, std::bit_cast<uint32_t>(1.0f))}},
		// z beyond +|w|; then y and z below -|1| with the first judgment shifted up.
		{"vclipw.xyz $vf2xyz, $vf1w", {Vi(CLIP, 0x10), ClipWork(0x10), Vi(STATUS, 0xC0)}},
		{"vclipw.xyz $vf5xyz, $vf0w", {Vi(CLIP, 0x428), ClipWork(0x428)}},
		// Neither flag moves for MAX, MOVE or the integer operations.
		{"vmax.xyzw $vf7, $vf1, $vf2", {Vf(7, 1.0f, 2.0f, 4.0f, 3.0f), Vi(STATUS, 0xC0), Vi(MAC, 0)}},
		{"viaddi $vi3, $vi0, -3", {Vi(3, 0xFFFD), Vi(STATUS, 0xC0)}},
		{"cfc2 $t4, $vi3", {Gpr(T4, 0xFFFD)}},
	});
}

// CTC2 writes VU0's registers by the control-register table and CFC2 reads them back into the low
// doubleword (sign-extended; R as its 23 fraction bits), leaving the high doubleword; FBRST keeps
// 0xC0C and its reset bits clear the units' halves of VPU-STAT and FBRST.
TEST_F(COP2ProgramTest, CTC2AndCFC2FollowTheRegisterTable)
{
	struct Case
	{
		uint32_t fs;
		uint32_t before;
		uint32_t written;
		uint32_t stored;
		uint64_t read;
	};
	const Case cases[] = {
		{0, 0, 0x1234, 0, 0},
		{5, 0, 0x80000000, 0x80000000, 0xFFFFFFFF80000000ull},
		{15, 0, 0x7FFF, 0x7FFF, 0x7FFF},
		{STATUS, 0x41, 0xFFF, 0xFFF, 0xFFF},
		{MAC, 0x55, 0x1234, 0x55, 0x55}, // read only
		{CLIP, 0, 0xABCDEF, 0xABCDEF, 0xABCDEF},
		{19, 0, 0x99, 0x99, 0x99},
		{20, 0, 0xFFFFFFFF, 0x3FFFFFFF, 0x7FFFFF}, // R
		{21, 0, 0x40490FDB, 0x40490FDB, 0x40490FDB},
		{Q, 0, 0xBF800000, 0xBF800000, 0xFFFFFFFFBF800000ull},
		{26, 0x33, 0x1234, 0x33, 0x33}, // TPC: read only
		{CMSAR0, 0, 0x1234, 0x1234, 0x1234},
		// Read only; stopped (not running) bits in both halves, so that no move runs a unit.
		{VPU_STAT, 0x0606, 0x1234, 0x0606, 0x0606},
		{30, 0, 0x5, 0x5, 0x5},
	};
	std::vector<Row> rows;
	for (const Case& c : cases)
	{
		VU0.VI[c.fs].UL = c.before;
		const std::string vi = "$vi" + std::to_string(c.fs);
		std::vector<Check> stored = {Vi(c.fs, c.stored)};
		if (c.fs == CLIP)
			stored.push_back(ClipWork(c.stored));
		rows.push_back({"lui $t0, " + std::to_string(c.written >> 16), {}});
		rows.push_back({"ori $t0, $t0, " + std::to_string(c.written & 0xFFFF), {}});
		rows.push_back({"ctc2 $t0, " + vi, stored});
		rows.push_back({"cfc2 $t1, " + vi, {Gpr(T1, c.read), GprHigh(T1, 0x2222222222222222ull)}});
	}
	rows.push_back({"cfc2 $0, $vi5", {Gpr(0, 0)}});
	rows.push_back({"ori $t0, $0, 0xc0c", {}});
	rows.push_back({"ctc2 $t0, $vi28", {Vi(FBRST, 0xC0C), Vi(VPU_STAT, 0x0606)}});
	rows.push_back({"ori $t0, $0, 0xe", {}});
	rows.push_back({"ctc2 $t0, $vi28", {Vi(FBRST, 0), Vi(VPU_STAT, 0x0600)}});
	rows.push_back({"ori $t0, $0, 0xc00", {}});
	rows.push_back({"ctc2 $t0, $vi28", {Vi(FBRST, 0xC00)}});
	rows.push_back({"ori $t0, $0, 0xe00", {}});
	rows.push_back({"ctc2 $t0, $vi28", {Vi(FBRST, 0), Vi(VPU_STAT, 0)}});
	cpuRegs.GPR[T1].UD[1] = 0x2222222222222222ull;
	RunRows(rows);
}

// The moves and CFC2 with the interlock bit finish VU0's program first; without it they see the
// registers as the program has them now, and its later writes land over theirs. A macro operation
// (VNOP) runs the program to its end before it executes. VCALLMS keeps 9 bits of its immediate,
// VCALLMSR takes CMSAR0.
TEST_F(COP2ProgramTest, InterlocksFinishVU0AndMicroProgramCalls)
{
	using namespace VUTest;
	// 100 pairs of NOPs, then VF1 = VF2 + VF3 and VI5 = 7, then the end.
	std::vector<Pair> program(100, NOPS);
	program.push_back({LowerIADDIU(5, 0, 7), Upper(Fn::ADD, XYZW, 3, 2, 1)});
	program.push_back(END);
	program.push_back(NOPS);
	LoadMicro(VU0, program, 0);
	// At 0x1F0 and 0x1FF: a pair that leaves its own index in VI7 or VI6 and ends.
	LoadMicro(VU0, {{LowerIADDIU(7, 0, 0x1F0), UPPER_NOP | EBIT}, NOPS}, 0x1F0);
	LoadMicro(VU0, {{LowerIADDIU(6, 0, 0x1FF), UPPER_NOP | EBIT}}, 0x1FF);
	SetVF(VU0, 2, 1.0f, 2.0f, 3.0f, 4.0f);
	SetVF(VU0, 3, 10.0f, 20.0f, 30.0f, 40.0f);
	cpuRegs.GPR[T3].UD[0] = 0x1111111122222222ull;
	cpuRegs.GPR[T3].UD[1] = 0x3333333344444444ull;
	cpuRegs.GPR[T4].UD[0] = 0x99;
	const uint64_t sum_lo = Lanes(11.0f, 22.0f), sum_hi = Lanes(33.0f, 44.0f);
	const uint64_t t3_lo = 0x1111111122222222ull, t3_hi = 0x3333333344444444ull;

	RunRows({
		{"vcallms 0", {Vi(VPU_STAT, 1)}},
		{"qmfc2 $t0, $vf1", {Gpr128(T0, 0, 0), Vi(VPU_STAT, 1)}},
		{"qmfc2.i $t1, $vf1", {Gpr128(T1, sum_lo, sum_hi), Vi(VPU_STAT, 0)}},

		{"vcallms 0", {Vi(VPU_STAT, 1)}},
		{"qmtc2 $t3, $vf1", {VfBits(1, t3_lo, t3_hi), Vi(VPU_STAT, 1)}},
		{"vnop", {VfBits(1, sum_lo, sum_hi), Vi(VPU_STAT, 0)}},

		{"vcallms 0", {Vi(VPU_STAT, 1)}},
		{"qmtc2.i $t3, $vf1", {VfBits(1, t3_lo, t3_hi), Vi(VPU_STAT, 0)}},

		{"vcallms 0", {Vi(VPU_STAT, 1)}},
		{"ctc2 $t4, $vi5", {Vi(5, 0x99), Vi(VPU_STAT, 1)}},
		{"cfc2.i $t5, $vi5", {Gpr(T5, 7), Vi(VPU_STAT, 0)}},

		{"vcallms 0", {Vi(VPU_STAT, 1)}},
		{"ctc2.i $t4, $vi5", {Vi(5, 0x99), Vi(VPU_STAT, 0)}},

		// These two programs are one pair long; VNOP sees them ended.
		{"vcallms 0x3fff8", {}},
		{"vnop", {Vi(6, 0x1FF), Vi(VPU_STAT, 0)}},
		{"ori $t6, $0, 0x11f0", {}},
		{"ctc2 $t6, $vi27", {Vi(CMSAR0, 0x11F0)}},
		{"vcallmsr $vi27", {}},
		{"vnop", {Vi(7, 0x1F0), Vi(VPU_STAT, 0)}},
	});
}

// BC2T and BC2TL branch while VU1 runs, BC2F and BC2FL while it does not. Not taken, BC2F and BC2T
// leave the delay slot to the next step and the likely forms skip it; taken, the delay slot runs in
// the branch's own step and one "VU0 Macro Branch" is written. CTC2 to CMSAR1 starts VU1 at the
// value's low 11 bits and leaves VI31.
TEST_F(COP2ProgramTest, BC2BranchesOnVU1Running)
{
	using namespace VUTest;
	std::vector<Pair> program(300, NOPS);
	program.push_back(END);
	program.push_back(NOPS);
	LoadMicro(VU1, program, 0x234);

	RunRows({
		{"bc2t 1f", {Pc(4), BranchLogs(0)}},
		{"addiu $t0, $0, 1", {Gpr(T0, 1)}},
		{"bc2tl 1f", {Pc(16), BranchLogs(0)}},
		{"addiu $t1, $0, 1", {}},
		{"bc2f 2f", {Pc(32), Gpr(T1, 0), Gpr(T2, 1), BranchLogs(1)}},
		{"addiu $t2, $0, 1", {}},
		{"1: addiu $t3, $0, 1", {}},
		{"nop", {}},
		{"2: ori $t4, $0, 0x1234", {Gpr(T3, 0), Gpr(T4, 0x1234)}},
		{"ctc2 $t4, $vi31", {Vi(VPU_STAT, 0x100), Vi(31, 0)}},
		{"bc2f 3f", {Pc(44), BranchLogs(1)}},
		{"addiu $t5, $0, 1", {Gpr(T5, 1)}},
		{"bc2fl 3f", {Pc(56), BranchLogs(1)}},
		{"addiu $t6, $0, 1", {}},
		{"bc2tl 3f", {Pc(68), Gpr(T6, 0), Gpr(T7, 1), BranchLogs(2)}},
		{"addiu $t7, $0, 1", {}},
		{"addiu $s0, $0, 1", {}},
		{"3: bc2t 4f", {Pc(80), Gpr(S0, 0), Gpr(S1, 1), BranchLogs(3)}},
		{"addiu $s1, $0, 1", {}},
		{"addiu $s2, $0, 1", {}},
		{"4: nop", {Gpr(S2, 0), Vi(VPU_STAT, 0x100)}},
	});
	EXPECT_EQ(VU1.startPC, 0x234u * 8) << "VU1 started at 0x234";
}
