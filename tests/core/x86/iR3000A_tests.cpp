// The IOP recompiler against the interpreter: the interpreter's assembled programs and random
// instruction sequences (operands known at compile time and not, delay slots swapped and not) leave
// the same registers and memory; and the recompiler's own rules: the lookup tables and their
// mirrors, block ends and clearing, code that stores into its own block, idle loops, a full code
// region, cycle counts, exceptions in delay slots and bad jumps.

#include "tests/core/DebugTools/DebugTestSupport.h"
#include "tests/core/IOP/IopTestSupport.h"
#include "tests/core/IOP/R3000ATestPrograms.h"
#include "tests/core/x86/IopRecTestSupport.h"
#include "tests/support/TestHost.h"
#include "ccc/symbol_guardian.h"

#include "core/Config.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/x86/iR3000A.h"

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	constexpr uint32_t IOPREC_CODE = 0x2000;
	constexpr uint32_t IOPREC_DATA = 0x10000; // 256 bytes the programs load from and store to
	constexpr uint32_t IOPREC_DATA_SIZE = 256;
	constexpr uint32_t IOPREC_LOOP = 0x1000FFFF; // beq $0, $0, . (with a NOP after it)

	uint32_t IopR(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
	{
		return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
	}
	uint32_t IopI(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
	}
	uint32_t IopJ(uint32_t op, uint32_t target)
	{
		return (op << 26) | ((target >> 2) & 0x03FFFFFF);
	}

	void IopPut(uint32_t address, const std::vector<uint32_t>& words)
	{
		std::memcpy(iopMem + (address & 0x1FFFFF), words.data(), words.size() * 4);
	}

	struct IopRecOutcome
	{
		std::array<uint32_t, 34> gpr{};
		std::vector<uint8_t> data;
		uint32_t pc = 0;
	};

	class IopRecTest : public IopRecTestSupport::IopRecFixture
	{
	protected:

		// Runs cpu until pc reaches end (a branch to itself); false when it never does.
		static bool RunUntil(R3000Cpu& cpu, uint32_t end, int calls = 20000)
		{
			for (int i = 0; i < calls && iopRegs.pc != end; i++)
				cpu.RunCycles(64);
			return iopRegs.pc == end;
		}

		static IopRecOutcome Snapshot()
		{
			IopRecOutcome o;
			std::memcpy(o.gpr.data(), iopRegs.gpr, sizeof(iopRegs.gpr));
			o.data.assign(iopMem + IOPREC_DATA, iopMem + IOPREC_DATA + IOPREC_DATA_SIZE);
			o.pc = iopRegs.pc;
			return o;
		}

		// Runs the RAM image from start on the interpreter and on the recompiler, each from the same
		// registers (set by prepare), and compares what they leave.
		template <typename Prepare>
		void CompareWithInterpreter(const std::vector<uint8_t>& ram, uint32_t start, uint32_t end, Prepare prepare)
		{
			IopRecOutcome results[2];
			for (int run = 0; run < 2; run++)
			{
				psxCpuReset();
				iopRecompiler.Reset();
				std::memcpy(iopMem, ram.data(), ram.size());
				iopRegs.pc = start;
				iopRegs.cop0[IopCop0::Status] = 0;
				prepare();
				ASSERT_TRUE(RunUntil(run == 0 ? iopInterpreter : iopRecompiler, end)) << (run == 0 ? "interpreter" : "recompiler");
				results[run] = Snapshot();
			}
			for (int r = 1; r < 34; r++)
				EXPECT_EQ(results[1].gpr[r], results[0].gpr[r]) << "r" << r;
			EXPECT_EQ(results[1].data, results[0].data) << "the data area";
		}

		static std::vector<uint8_t> Ram() { return std::vector<uint8_t>(iopMem, iopMem + 0x20000); }

		// Random programs of the seeds in [first_seed, last_seed], each with its operands known at
		// compile time and loaded at run time.
		void RunRandomSequences(uint32_t first_seed, uint32_t last_seed, bool hilo);
	};

	TEST_F(IopRecTest, TheInterpretersProgramsLeaveTheSameRegisters)
	{
		using namespace R3000ATestPrograms;
		if (!HaveTool("mipsel-linux-gnu-as"))
			GTEST_SKIP() << "the MIPS assembler is missing (scripts/install-deps.sh installs it)";
		for (const Program& program : PROGRAMS)
		{
			SCOPED_TRACE(program.name);
			TestTempDir dir("iop_rec_programs");
			Built built;
			ASSERT_TRUE(Build(dir, program.body, &built));
			std::memset(iopMem, 0, 0x200000);
			std::memcpy(iopMem + LOAD_ADDRESS, built.text.data(), built.text.size());
			const uint32_t end = LOAD_ADDRESS + built.body_end;
			IopPut(end, {IOPREC_LOOP, 0});
			std::vector<uint8_t> ram(iopMem, iopMem + 0x200000);
			IopRecOutcome results[2];
			std::vector<uint8_t> stacks[2];
			for (int run = 0; run < 2; run++)
			{
				psxCpuReset();
				iopRecompiler.Reset();
				std::memcpy(iopMem, ram.data(), ram.size());
				iopRegs.pc = LOAD_ADDRESS;
				iopRegs.gpr[29] = STACK;
				ASSERT_TRUE(RunUntil(run == 0 ? iopInterpreter : iopRecompiler, end));
				results[run] = Snapshot();
				stacks[run].assign(iopMem + STACK - 64, iopMem + STACK);
			}
			for (int r = 1; r < 34; r++)
				EXPECT_EQ(results[1].gpr[r], results[0].gpr[r]) << "r" << r;
			EXPECT_EQ(stacks[1], stacks[0]) << "what the program stored below its stack pointer";
		}
	}

	// Random straight-line code with forward branches and jumps. Registers 1-12 are the operands,
	// r13 carries register-jump targets, r28 the data area; each branch's delay slot is a random
	// instruction, half the time one that writes the branch's register (so it cannot be swapped).
	class IopRecRandomProgram
	{
	public:
		// hilo: half the straight instructions are multiplies, divides and moves with HI and LO,
		// so their values are written and read again across many instructions and both paths of
		// the branches.
		IopRecRandomProgram(uint32_t seed, bool known, bool hilo = false) : m_rng(seed), m_known(known), m_hilo(hilo) {}

		std::vector<uint32_t> Build(size_t length, std::array<uint32_t, 34>* regs)
		{
			static const uint32_t specials[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0xFFFF, 0x8000};
			for (uint32_t r = 1; r <= 12; r++)
				(*regs)[r] = (Pick(3) == 0) ? specials[Pick(7)] : static_cast<uint32_t>(m_rng());
			(*regs)[28] = 0x80000000 | IOPREC_DATA;
			(*regs)[IopGpr::hi] = static_cast<uint32_t>(m_rng());
			(*regs)[IopGpr::lo] = static_cast<uint32_t>(m_rng());

			std::vector<uint32_t> w;
			if (m_known)
			{
				// Known at compile time: the values come from LUI and ORI.
				for (uint32_t r : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 28u})
				{
					w.push_back(IopI(15, 0, r, (*regs)[r] >> 16));
					w.push_back(IopI(13, r, r, (*regs)[r]));
				}
			}
			size_t no_branch_until = 0;
			while (w.size() < length)
			{
				const size_t left = length - w.size();
				if (w.size() >= no_branch_until && left > 12 && Pick(7) == 0)
				{
					const size_t k = 1 + Pick(4);
					EmitBranch(&w, k);
					no_branch_until = w.size() + k;
					continue;
				}
				w.push_back(Straight());
			}
			return w;
		}

	private:
		uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
		uint32_t Src() { return Pick(13); }
		uint32_t Dst() { return 1 + Pick(12); }

		uint32_t Straight()
		{
			switch ((m_hilo && Pick(2) == 0) ? 4 + Pick(2) : Pick(9))
			{
				case 0:
				case 1:
				{
					static const uint32_t functs[] = {32, 33, 34, 35, 36, 37, 38, 39, 42, 43};
					return IopR(functs[Pick(10)], Src(), Src(), Dst());
				}
				case 2:
				{
					static const uint32_t ops[] = {8, 9, 10, 11, 12, 13, 14, 15};
					const uint32_t imm = (Pick(4) == 0) ? 0xFFFF : Pick(0x10000);
					return IopI(ops[Pick(8)], Src(), Dst(), imm);
				}
				case 3:
				{
					static const uint32_t functs[] = {0, 2, 3, 4, 6, 7};
					return IopR(functs[Pick(6)], Src(), Src(), Dst(), Pick(32));
				}
				case 4:
					return IopR(24 + Pick(4), Src(), Src(), 0);
				case 5:
				{
					static const uint32_t functs[] = {16, 17, 18, 19};
					const uint32_t f = functs[Pick(4)];
					return (f == 16 || f == 18) ? IopR(f, 0, 0, Dst()) : IopR(f, Src(), 0, 0);
				}
				case 6:
				case 7:
				{
					// Loads and stores on the data area, unaligned ones included.
					static const uint32_t ops[] = {32, 33, 34, 35, 36, 37, 38, 40, 41, 42, 43, 46};
					const uint32_t op = ops[Pick(12)];
					uint32_t offset = Pick(IOPREC_DATA_SIZE - 4);
					if (op == 33 || op == 37 || op == 41)
						offset &= ~1u;
					if (op == 35 || op == 43)
						offset &= ~3u;
					const bool store = op >= 40;
					return IopI(op, 28, store ? Src() : Dst(), offset);
				}
				default:
					return IopR(Pick(2) ? 0 : 2, 0, Src(), Dst(), Pick(32));
			}
		}

		void EmitBranch(std::vector<uint32_t>* w, size_t k)
		{
			const uint32_t address = IOPREC_CODE + 4 * static_cast<uint32_t>(w->size());
			uint32_t reg = Src();
			const uint32_t kind = Pick(11);
			const auto slot = [&](uint32_t written) {
				if (written != 0 && Pick(2) == 0)
					return IopI(9, written, written, 1 + Pick(100));
				return Straight();
			};
			switch (kind)
			{
				case 0: case 1: case 2: case 3:
				{
					static const uint32_t ops[] = {4, 5, 6, 7};
					const uint32_t rt = (kind < 2) ? Src() : 0;
					w->push_back(IopI(ops[kind], reg, rt, static_cast<uint32_t>(k)));
					w->push_back(slot(Pick(2) ? reg : rt));
					break;
				}
				case 4: case 5: case 6: case 7:
				{
					static const uint32_t rts[] = {0, 1, 16, 17};
					w->push_back(IopI(1, reg, rts[kind - 4], static_cast<uint32_t>(k)));
					w->push_back(slot(reg));
					break;
				}
				case 8:
				{
					const uint32_t target = address + 4 + 4 * static_cast<uint32_t>(k);
					w->push_back(IopJ(Pick(2) ? 2 : 3, target));
					w->push_back(Straight());
					break;
				}
				default:
				{
					// JR or JALR through r13, which is known or loaded from the data area.
					const uint32_t target = address + 4 * (m_known ? 2 : 4) + 4 + 4 * static_cast<uint32_t>(k);
					w->push_back(IopI(15, 0, 13, target >> 16));
					w->push_back(IopI(13, 13, 13, target));
					if (!m_known)
					{
						w->push_back(IopI(43, 28, 13, IOPREC_DATA_SIZE - 4));
						w->push_back(IopI(35, 28, 13, IOPREC_DATA_SIZE - 4));
					}
					const uint32_t rd = (kind == 9) ? 0 : (Pick(3) == 0 ? 13 : Dst());
					w->push_back(rd == 0 ? IopR(8, 13, 0, 0) : IopR(9, 13, 0, rd));
					w->push_back(slot(Pick(2) ? 13 : Dst()));
					break;
				}
			}
		}

		std::mt19937 m_rng;
		bool m_known;
		bool m_hilo;
	};

	TEST_F(IopRecTest, RandomSequencesLeaveTheSameRegistersAndMemory)
	{
		RunRandomSequences(1, 40, false);
	}

	TEST_F(IopRecTest, RandomHiLoChainsLeaveTheSameRegistersAndMemory)
	{
		RunRandomSequences(1001, 1030, true);
	}

	void IopRecTest::RunRandomSequences(uint32_t first_seed, uint32_t last_seed, bool hilo)
	{
		for (const bool known : {true, false})
		{
			for (uint32_t seed = first_seed; seed <= last_seed; seed++)
			{
				SCOPED_TRACE(std::string(known ? "known operands, seed " : "operands at run time, seed ") + std::to_string(seed));
				IopRecRandomProgram program(seed, known, hilo);
				std::array<uint32_t, 34> regs{};
				std::vector<uint32_t> words = program.Build(240, &regs);
				const uint32_t end = IOPREC_CODE + 4 * static_cast<uint32_t>(words.size());
				words.push_back(IOPREC_LOOP);
				words.push_back(0);
				std::memset(iopMem, 0, 0x20000);
				IopPut(IOPREC_CODE, words);
				std::mt19937 fill(seed);
				for (uint32_t i = 0; i < IOPREC_DATA_SIZE; i++)
					iopMem[IOPREC_DATA + i] = static_cast<uint8_t>(fill());
				CompareWithInterpreter(Ram(), IOPREC_CODE, end, [&] {
					for (uint32_t r = 1; r < 34; r++)
						iopRegs.gpr[r] = (known && r < 32 && r != 13) ? 0 : regs[r];
					iopRegs.gpr[IopGpr::hi] = regs[IopGpr::hi];
					iopRegs.gpr[IopGpr::lo] = regs[IopGpr::lo];
				});
				if (HasFatalFailure())
					return;
			}
		}
	}
	// One operand known at compile time and one loaded at run time, on either side and as the
	// destination too: the values that decide the result alone or only copy the other operand.
	TEST_F(IopRecTest, OneKnownOperandGivesTheInterpretersResults)
	{
		static const uint32_t functs[] = {32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 4, 6, 7};
		for (const uint32_t known : {0u, 0xFFFFFFFFu, 0x80000000u, 0x12345678u})
		{
			for (const uint32_t loaded : {0u, 0xFFFFFFFFu, 0x0000FFFFu, 0x87654321u})
			{
				SCOPED_TRACE(std::to_string(known) + " with " + std::to_string(loaded));
				std::vector<uint32_t> w = {IopI(15, 0, 2, known >> 16), IopI(13, 2, 2, known)};
				uint32_t rd = 3;
				for (const uint32_t f : functs)
				{
					// r1 is loaded again each time: the last form makes it its own destination.
					w.push_back(IopI(35, 28, 1, 0));
					w.push_back(IopR(f, 1, 2, rd++));
					w.push_back(IopR(f, 2, 1, rd++));
					w.push_back(IopR(f, 1, 2, 1));
					w.push_back(IopI(43, 28, 1, 4 * (rd % 60)));
					if (rd >= 26)
						rd = 3;
				}
				w.push_back(IopI(43, 28, 3, 252));
				const uint32_t end = IOPREC_CODE + 4 * static_cast<uint32_t>(w.size());
				w.push_back(IOPREC_LOOP);
				w.push_back(0);
				std::memset(iopMem, 0, 0x20000);
				IopPut(IOPREC_CODE, w);
				std::memcpy(iopMem + IOPREC_DATA, &loaded, 4);
				CompareWithInterpreter(Ram(), IOPREC_CODE, end, [] { iopRegs.gpr[28] = 0x80000000 | IOPREC_DATA; });
				if (HasFatalFailure())
					return;
			}
		}
	}

	// LH, LHU and LW at every offset from an aligned word, through a base known at compile time and
	// one loaded at run time, read the bytes at their own addresses on both providers, also where
	// the access runs past the end of RAM into its mirror.
	TEST_F(IopRecTest, MisalignedLoadsReadTheBytesAtTheirAddresses)
	{
		struct Case
		{
			uint32_t base;
			uint32_t offset;
		};
		const Case cases[] = {
			{0x80000000 | IOPREC_DATA, 0}, {0x80000000 | IOPREC_DATA, 1}, {0x80000000 | IOPREC_DATA, 2},
			{0x80000000 | IOPREC_DATA, 3}, {0xA0000000 | IOPREC_DATA, 0x7FFD}, {0x001F8000, 0x7FFD},
			{0x001F8000, 0x7FFE}, {0x001F8000, 0x7FFF},
		};
		for (const Case& c : cases)
		{
			for (const bool known : {true, false})
			{
				SCOPED_TRACE(std::to_string(c.base) + " + " + std::to_string(c.offset) + (known ? ", known base" : ", base at run time"));
				std::vector<uint32_t> w;
				if (known)
					w = {IopI(15, 0, 28, c.base >> 16), IopI(13, 28, 28, c.base)};
				w.insert(w.end(), {IopI(33, 28, 1, c.offset), IopI(37, 28, 2, c.offset), IopI(35, 28, 3, c.offset)});
				const uint32_t end = IOPREC_CODE + 4 * static_cast<uint32_t>(w.size());
				w.insert(w.end(), {IOPREC_LOOP, 0});
				std::memset(iopMem, 0, 0x200000);
				IopPut(IOPREC_CODE, w);
				const uint32_t at = (c.base + c.offset) & 0x1FFFFF;
				uint8_t bytes[4];
				for (uint32_t i = 0; i < 4; i++)
					bytes[i] = iopMem[(at + i) & 0x1FFFFF] = static_cast<uint8_t>(0x81 + 0x11 * i);
				std::vector<uint8_t> ram(iopMem, iopMem + 0x200000);
				CompareWithInterpreter(ram, IOPREC_CODE, end, [&] { iopRegs.gpr[28] = c.base; });
				const uint32_t half = bytes[0] | (bytes[1] << 8);
				EXPECT_EQ(iopRegs.gpr[1], half | 0xFFFF0000u) << "LH";
				EXPECT_EQ(iopRegs.gpr[2], half) << "LHU";
				EXPECT_EQ(iopRegs.gpr[3], half | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24)) << "LW";
				if (HasFatalFailure())
					return;
			}
		}
	}

	TEST_F(IopRecTest, SegmentsAndRamMirrorsShareBlocks)
	{
		ASSERT_EQ(SysMemory::GetIOPRAMSize(), 0x200000u);
		for (const uint32_t alias : {0x00200000u, 0x80000000u, 0xA0000000u, 0x80600000u})
			EXPECT_EQ(iopRecGetBlock(alias), iopRecGetBlock(0)) << std::hex << alias;
		EXPECT_EQ(iopRecGetBlock(0xBFC00100), iopRecGetBlock(0x1FC00100));
		EXPECT_NE(iopRecGetBlock(0x1FC00000), iopRecGetBlock(0));
		EXPECT_EQ(iopRecToHw(0x80001000), 0x1000u);
		EXPECT_EQ(iopRecToHw(0xA0001000), 0x1000u);
		EXPECT_EQ(iopRecToHw(0xBFC00100), 0x1FC00100u);
		EXPECT_EQ(iopRecToHw(0x9E400010), 0x1E400010u);
		EXPECT_TRUE(iopRecIsUnmapped(0x12345678));
		EXPECT_TRUE(iopRecIsUnmapped(0x00800000)) << "the RAM window is 8 MB";
		EXPECT_TRUE(iopRecIsUnmapped(0x1E480000)) << "ROM2 maps 512 KB";
		EXPECT_EQ(*iopRecGetBlock(0x12345678), reinterpret_cast<BASEBLOCK>(iopRecBadJumpStub));
		EXPECT_EQ(iopRecToHw(0x12345678), 0x5678u);
		EXPECT_EQ(*iopRecGetBlock(0x80001000), reinterpret_cast<BASEBLOCK>(iopRecCompileStub));
	}

	TEST_F(IopRecTest, BackwardBranchesCutBlocksAndClearForgetsOverlaps)
	{
		// 0x1000 li r8, 3; nop; 0x1008 addiu r8, r8, -1; nop; bne r8, r0, 0x1008; nop; then the loop.
		IopPut(0x1000, {IopI(9, 0, 8, 3), 0, IopI(9, 8, 8, 0xFFFF), 0, IopI(5, 8, 0, 0xFFFD), 0, IOPREC_LOOP, 0});
		iopRegs.pc = 0x1000;
		iopRegs.nextEventCycle = 1ull << 40;
		ASSERT_TRUE(RunUntil(iopRecompiler, 0x1018));
		EXPECT_EQ(iopRegs.gpr[8], 0u);
		const auto record_at = [](uint32_t start) -> const RecBlockRecord* {
			const int i = iopRecBlockList.FindIndex(start);
			return (i >= 0 && iopRecBlockList.Get(i)->start == start) ? iopRecBlockList.Get(i) : nullptr;
		};
		ASSERT_NE(record_at(0x1000), nullptr);
		EXPECT_EQ(record_at(0x1000)->size, 2u) << "cut where the loop starts";
		ASSERT_NE(record_at(0x1008), nullptr);
		EXPECT_EQ(record_at(0x1008)->size, 4u);

		const int count = iopRecBlockList.GetCount();
		iopRecClear(0x5000, 4);
		iopRecClear(0x100000, 1);
		EXPECT_EQ(iopRecBlockList.GetCount(), count) << "nothing compiled there";

		iopRecClear(0x100C, 1);
		EXPECT_EQ(record_at(0x1008), nullptr);
		EXPECT_NE(record_at(0x1000), nullptr);
		EXPECT_EQ(*iopRecGetBlock(0x1008), reinterpret_cast<BASEBLOCK>(iopRecCompileStub));
		EXPECT_EQ(*iopRecGetBlock(0x80001008), reinterpret_cast<BASEBLOCK>(iopRecCompileStub));
		EXPECT_NE(*iopRecGetBlock(0x1000), reinterpret_cast<BASEBLOCK>(iopRecCompileStub));

		// Run again from the start: the linked jump into the forgotten block compiles it anew.
		iopRegs.pc = 0x1000;
		ASSERT_TRUE(RunUntil(iopRecompiler, 0x1018));
		EXPECT_NE(record_at(0x1008), nullptr);
	}

	TEST_F(IopRecTest, AStoreIntoTheRunningBlockTakesEffectWhenTheBlockIsEnteredAgain)
	{
		const uint32_t patched = IopI(9, 10, 10, 100); // addiu r10, r10, 100
		std::memset(iopMem, 0, 0x20000);
		IopPut(0x1000, {IopI(15, 0, 9, patched >> 16), IopI(13, 9, 9, patched), IopI(9, 0, 8, 3),
						   IopI(9, 10, 10, 1), // 0x100C: replaced by the store below
						   IopI(43, 0, 9, 0x100C), IopI(9, 8, 8, 0xFFFF), IopI(5, 8, 0, 0xFFFC), 0, IOPREC_LOOP, 0});
		CompareWithInterpreter(Ram(), 0x1000, 0x1020, [] {});
		EXPECT_EQ(iopRegs.gpr[10], 201u) << "once the old word, twice the new";
	}

	TEST_F(IopRecTest, IdleLoopsSkipToTheBudgetsEndWithWaitLoop)
	{
		struct Case
		{
			bool wait_loop;
			uint64_t cycle; // after RunCycles(801)
			int32_t left;
		};
		// With the speed hack one pass takes ceil(801 / 8) cycles; without it, passes of 2 cycles
		// run until the budget is spent.
		for (const Case& c : {Case{true, 101, -7}, Case{false, 102, -15}})
		{
			SCOPED_TRACE(c.wait_loop ? "WaitLoop" : "no WaitLoop");
			EmuConfig.Speedhacks.WaitLoop = c.wait_loop;
			psxCpuReset();
			iopRecompiler.Reset();
			IopPut(0x1000, {IOPREC_LOOP, 0});
			iopRegs.pc = 0x1000;
			iopRegs.nextEventCycle = 1ull << 40;
			EXPECT_EQ(iopRecompiler.RunCycles(801), c.left);
			EXPECT_EQ(iopRegs.cycle, c.cycle);
			EXPECT_EQ(iopRegs.pc, 0x1000u);
		}
		// The next event bounds the skip.
		EmuConfig.Speedhacks.WaitLoop = true;
		psxCpuReset();
		iopRecompiler.Reset();
		IopPut(0x1000, {IOPREC_LOOP, 0});
		iopRegs.pc = 0x1000;
		iopRegs.nextEventCycle = 40;
		iopRecompiler.RunCycles(801);
		EXPECT_GE(iopRegs.cycle, 40u);
	}

	TEST_F(IopRecTest, BlocksCountTheirCyclesAndTheFirstBlockAlwaysRuns)
	{
		struct Case
		{
			const char* name;
			uint32_t word;
			uint64_t cycles; // of the block [word, branch, NOP]
		};
		const Case cases[] = {
			{"addu", IopR(33, 8, 9, 10), 3},
			{"mult", IopR(24, 8, 9, 0), 10},
			{"multu", IopR(25, 8, 9, 0), 10},
			{"div", IopR(26, 8, 9, 0), 43},
			{"divu", IopR(27, 8, 9, 0), 43},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			psxCpuReset();
			iopRecompiler.Reset();
			IopPut(0x1000, {c.word, IOPREC_LOOP, 0});
			iopRegs.pc = 0x1000;
			iopRegs.gpr[8] = 100;
			iopRegs.gpr[9] = 7;
			iopRegs.nextEventCycle = 1ull << 40;
			EXPECT_EQ(iopRecompiler.RunCycles(0), -8 * static_cast<int32_t>(c.cycles));
			EXPECT_EQ(iopRegs.cycle, c.cycles);
			EXPECT_EQ(iopRegs.pc, 0x1004u);
		}

		// In PS1 mode an IOP cycle is 1280/147 EE cycles, the remainder carried: 3 x 1280 = 26 x 147 + 18.
		psxCpuReset();
		iopSwitchToPS1Mode();
		iopRecompiler.Reset();
		IopPut(0x1000, {IopR(33, 8, 9, 10), IOPREC_LOOP, 0});
		iopRegs.pc = 0x1000;
		iopRegs.nextEventCycle = 1ull << 40;
		EXPECT_EQ(iopRecompiler.RunCycles(0), -26);
		EXPECT_EQ(iopRegs.ps1CycleRemainder, 18u);
	}

	TEST_F(IopRecTest, ExceptionsKnowWhetherTheyAreInADelaySlot)
	{
		struct Case
		{
			const char* name;
			std::vector<uint32_t> words; // at 0x1000
			uint32_t r8;
			uint32_t code;
			bool delay_slot;
		};
		const uint32_t syscall = 0x0000000C, brk = 0x0000000D;
		const Case cases[] = {
			{"syscall", {syscall}, 0, 0x20, false},
			{"break", {brk}, 0, 0x24, false},
			{"syscall in a J's slot", {IopJ(2, 0x1010), syscall}, 0, 0x20, true},
			{"syscall in the slot of a BNE not taken", {IopI(5, 8, 0, 2), syscall}, 0, 0x20, true},
			{"syscall in the slot of a BNE taken", {IopI(5, 8, 0, 2), syscall}, 1, 0x20, true},
			{"break in the slot of a BGEZ taken", {IopI(1, 8, 1, 2), brk}, 1, 0x24, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			psxCpuReset();
			iopRecompiler.Reset();
			std::vector<uint32_t> words = c.words;
			words.insert(words.end(), {0, 0, IOPREC_LOOP, 0});
			IopPut(0x1000, words);
			IopPut(0x80, {IOPREC_LOOP, 0});
			iopRegs.pc = 0x1000;
			iopRegs.cop0[IopCop0::Status] = 0;
			iopRegs.gpr[8] = c.r8;
			ASSERT_TRUE(RunUntil(iopRecompiler, 0x80000080, 20));
			EXPECT_EQ(iopRegs.cop0[IopCop0::Cause] & 0x7F, c.code);
			EXPECT_EQ((iopRegs.cop0[IopCop0::Cause] >> 31) != 0, c.delay_slot);
			EXPECT_EQ(iopRegs.cop0[IopCop0::EPC], 0x1000u);
		}
	}

	TEST_F(IopRecTest, BadJumpsAreReportedAndLeave)
	{
		struct Case
		{
			const char* name;
			std::vector<uint32_t> words;
			uint32_t r8;
			const char* message;
		};
		const Case cases[] = {
			{"unaligned register jump", {IopR(8, 8, 0, 0), 0}, 0x1002, "Jump to unaligned address (PC: 0x00001002)"},
			{"register jump into an unmapped page", {IopR(8, 8, 0, 0), 0}, 0x12340000,
				"Jump to unmapped recLUT page (PC: 0x12340000)"},
			{"jump into an unmapped page", {IopJ(2, 0x0F000000), 0}, 0, "Jump to unmapped recLUT page (PC: 0x0f000000)"},
			// Two words before the RAM window's end: the block runs into the page above it.
			{"code that runs into an unmapped page", {IopJ(2, 0x007FFFF8), 0}, 0, "Jump to unmapped recLUT page (PC: 0x00800000)"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			psxCpuReset();
			iopRecompiler.Reset();
			TestHost::g_reported_errors.clear();
			IopPut(0x1000, c.words);
			iopRegs.pc = 0x1000;
			iopRegs.gpr[8] = c.r8;
			iopRegs.nextEventCycle = 1ull << 40;
			iopRecompiler.RunCycles(1000);
			ASSERT_FALSE(TestHost::g_reported_errors.empty());
			EXPECT_EQ(TestHost::g_reported_errors.front().first, "R3000A Exception");
			EXPECT_EQ(TestHost::g_reported_errors.front().second, c.message);

			// Resumed, the machine stops at the same place with the same report.
			const uint32_t stopped_at = iopRegs.pc;
			TestHost::g_reported_errors.clear();
			iopRecompiler.RunCycles(1000);
			ASSERT_FALSE(TestHost::g_reported_errors.empty()) << "resumed";
			EXPECT_EQ(TestHost::g_reported_errors.front().second, c.message) << "resumed";
			EXPECT_EQ(iopRegs.pc, stopped_at);
		}
	}

	TEST_F(IopRecTest, AFullCodeRegionIsStartedAnewInTime)
	{
		// A compile that starts at the limit resets first and lands behind the stubs.
		IopPut(0x1000, {IopI(9, 0, 8, 5), IOPREC_LOOP, 0});
		iopRegs.pc = 0x1000;
		iopRegs.nextEventCycle = 1ull << 40;
		iopRecCodePtr = iopRecCodeEnd;
		iopRecompiler.RunCycles(1);
		EXPECT_EQ(iopRegs.gpr[8], 5u);
		const uint8_t* const code = reinterpret_cast<const uint8_t*>(*iopRecGetBlock(0x1000));
		EXPECT_GT(code, iopRecBadJumpStub);
		EXPECT_LT(code, iopRecBadJumpStub + 0x1000);

		// A straight run far longer than the margin, started just below the limit: the block is cut
		// before it passes the region's end and the rest is compiled after a reset.
		std::vector<uint32_t> words(30000, IopR(33, 1, 2, 1)); // addu r1, r1, r2
		words.insert(words.end(), {IOPREC_LOOP, 0});
		std::memset(iopMem, 0, 0x40000);
		IopPut(IOPREC_CODE, words);
		const uint32_t end = IOPREC_CODE + 4 * 30000;
		CompareWithInterpreter(Ram(), IOPREC_CODE, end, [] {
			iopRegs.gpr[1] = 5;
			iopRegs.gpr[2] = 3;
			iopRecCodePtr = iopRecCodeEnd - 0x1000;
		});
		EXPECT_EQ(iopRegs.gpr[1], 5u + 3u * 30000u);
		EXPECT_LT(iopRecCodePtr, iopRecCodeEnd - 0x100000) << "the region was started anew";
	}

	TEST_F(IopRecTest, HardwareReadsIntoR0StillHappen)
	{
		static int s_iop_rec_reads = 0;
		iopDevices.sio2_read32 = [](uint32_t) -> uint32_t { return static_cast<uint32_t>(++s_iop_rec_reads); };
		struct Case
		{
			const char* name;
			std::vector<uint32_t> words;
		};
		// The SIO2 word at 0x1F80826C read into r0, from a known base and from one set before the run.
		const Case cases[] = {
			{"known address", {0x3C081F81, 0x8D00826C, IOPREC_LOOP, 0}},
			{"address at run time", {0x8D00826C, IOPREC_LOOP, 0}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			s_iop_rec_reads = 0;
			psxCpuReset();
			iopRecompiler.Reset();
			IopPut(0x1000, c.words);
			iopRegs.pc = 0x1000;
			iopRegs.gpr[8] = 0x1F810000;
			iopRegs.nextEventCycle = 1ull << 40;
			iopRecompiler.RunCycles(1);
			EXPECT_EQ(s_iop_rec_reads, 1);
			EXPECT_EQ(iopRegs.gpr[0], 0u);
		}
	}
} // namespace

namespace
{
	// A jump to the kernel's module-reset address forgets the IRX modules' symbols, on the
	// interpreter and on the recompiler alike; other modules stay.
	TEST_F(IopRecTest, AJumpTo0x890ForgetsTheIrxModules)
	{
		for (R3000Cpu* cpu : {static_cast<R3000Cpu*>(&iopInterpreter), static_cast<R3000Cpu*>(&iopRecompiler)})
		{
			SCOPED_TRACE(cpu == &iopInterpreter ? "interpreter" : "recompiler");
			psxCpuReset();
			iopRecompiler.Reset();
			R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& db) {
				db.clear();
				const auto source = db.get_symbol_source("Other");
				ASSERT_TRUE(source.success());
				auto irx = db.modules.create_symbol("irxmod", *source, nullptr);
				ASSERT_TRUE(irx.success());
				(*irx)->is_irx = true;
				ASSERT_TRUE(db.modules.create_symbol("plain", *source, nullptr).success());
			});
			// 0x1000: j 0x890; nop. 0x890: j 0x2000; nop. 0x2000: b 0x2000; nop.
			const uint32_t words[][2] = {{0x1000, 0x08000000 | (0x890 >> 2)}, {0x1004, 0}, {0x890, 0x08000000 | (0x2000 >> 2)},
				{0x894, 0}, {0x2000, 0x1000FFFF}, {0x2004, 0}};
			for (const auto& w : words)
				std::memcpy(iopMem + w[0], &w[1], 4);
			iopRegs.pc = 0x1000;
			ASSERT_TRUE(RunUntil(*cpu, 0x2000));
			R3000SymbolGuardian.Read([](const ccc::SymbolDatabase& db) {
				ASSERT_EQ(db.modules.size(), 1u);
				EXPECT_EQ(db.modules.begin()->name(), "plain");
			});
			R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& db) { db.clear(); });
		}
	}
} // namespace

namespace
{
	// At 0x1630 the boot's module list gets the ROM address of a configured extra module, only
	// when a path is set (more than 3 characters) and the word at 0x20018 is 0x1F; the same on both
	// providers.
	TEST_F(IopRecTest, TheInjectedModuleEntryIsWrittenAt0x1630)
	{
		struct Case
		{
			const char* path;
			uint32_t count;
			uint32_t expected;
		};
		static const Case cases[] = {
			{"/data/extra.irx", 0x1F, 0xBFFC0000},
			{"/data/extra.irx", 0x1E, 0x11111111},
			{"a.i", 0x1F, 0x11111111},
			{"", 0x1F, 0x11111111},
		};
		const std::string old_path = EmuConfig.IrxPath;
		for (const Case& c : cases)
		{
			for (R3000Cpu* cpu : {static_cast<R3000Cpu*>(&iopInterpreter), static_cast<R3000Cpu*>(&iopRecompiler)})
			{
				SCOPED_TRACE(std::string(cpu == &iopInterpreter ? "interpreter, path \"" : "recompiler, path \"") + c.path +
							 "\", word " + std::to_string(c.count));
				psxCpuReset();
				iopRecompiler.Reset();
				EmuConfig.IrxPath = c.path;
				std::memset(iopMem, 0, 0x30000);
				IopPut(0x20018, {c.count});
				IopPut(0x20094, {0x11111111});
				// 0x1630: j 0x2000; nop. 0x2000: b 0x2000; nop.
				IopPut(0x1630, {IopJ(2, 0x2000), 0});
				IopPut(0x2000, {IOPREC_LOOP, 0});
				iopRegs.pc = 0x1630;
				ASSERT_TRUE(RunUntil(*cpu, 0x2000));
				uint32_t entry;
				std::memcpy(&entry, iopMem + 0x20094, 4);
				EXPECT_EQ(entry, c.expected);
			}
		}
		EmuConfig.IrxPath = old_path;
	}
} // namespace

namespace
{
	// Multiplies and divides whose HI and LO stay in host registers across the instructions that
	// read them (MFHI and MFLO taking them over or copying them), followed by subtractions,
	// comparisons and variable shifts whose destination is one of their sources; each with both
	// operands known at compile time, one of them, or neither, on the division's edge values.
	TEST_F(IopRecTest, HiLoKeptAcrossInstructionsAndInPlaceArithmeticMatchTheInterpreter)
	{
		static const uint32_t pairs[][2] = {{0xFFFFFFFB, 0}, {5, 0}, {0x80000000, 0xFFFFFFFF}, {7, 3}, {0xFFFFFFF9, 3},
			{0xFFFFFFFF, 0xFFFFFFFF}, {0x12345678, 0x9ABCDEF0}};
		for (const uint32_t funct : {24u, 25u, 26u, 27u})
		{
			for (const auto& pair : pairs)
			{
				for (int known = 0; known < 4; known++) // bit 0: r1 known, bit 1: r2 known
				{
					SCOPED_TRACE("funct " + std::to_string(funct) + ", " + std::to_string(pair[0]) + " and " + std::to_string(pair[1]) +
								 ", known mask " + std::to_string(known));
					std::vector<uint32_t> w;
					for (uint32_t r = 1; r <= 2; r++)
					{
						const uint32_t v = pair[r - 1];
						if (known & static_cast<int>(r))
						{
							w.push_back(IopI(15, 0, r, v >> 16));
							w.push_back(IopI(13, r, r, v));
						}
						else
							w.push_back(IopI(35, 28, r, 4 * (r - 1)));
					}
					const std::vector<uint32_t> body = {
						IopR(funct, 1, 2, 0),
						IopR(18, 0, 0, 3), // mflo r3 (HI is still read below)
						IopR(16, 0, 0, 4), // mfhi r4
						IopR(33, 3, 4, 5), // addu r5, r3, r4
						IopR(16, 0, 0, 6), // mfhi r6 (HI's last reader)
						IopR(19, 5, 0, 0), // mtlo r5
						IopR(18, 0, 0, 7), // mflo r7
						IopR(34, 6, 1, 8), // sub r8, r6, r1
						IopR(34, 2, 1, 1), // sub r1, r2, r1 (rd is rt)
						IopR(34, 2, 9, 2), // sub r2, r2, r9 (rd is rs)
						IopR(42, 1, 2, 9), // slt r9, r1, r2
						IopR(43, 2, 1, 10), // sltu r10, r2, r1
						IopR(42, 1, 1, 1), // slt r1, r1, r1
						IopR(7, 2, 3, 11), // srav r11, r3, r2
						IopR(4, 4, 4, 4), // sllv r4, r4, r4
						IopR(6, 3, 5, 3), // srlv r3, r5, r3 (rd is the count)
						IopR(0, 0, 6, 6, 31), // sll r6, r6, 31
						IopR(3, 0, 7, 12, 7), // sra r12, r7, 7
					};
					w.insert(w.end(), body.begin(), body.end());
					for (uint32_t r = 1; r <= 12; r++)
						w.push_back(IopI(43, 28, r, 8 + 4 * r));
					w.push_back(IopR(funct, 8, 11, 0)); // HI and LO left to the end of the block
					const uint32_t end = IOPREC_CODE + 4 * static_cast<uint32_t>(w.size());
					w.push_back(IOPREC_LOOP);
					w.push_back(0);
					std::memset(iopMem, 0, 0x20000);
					IopPut(IOPREC_CODE, w);
					IopPut(IOPREC_DATA, {pair[0], pair[1]});
					CompareWithInterpreter(Ram(), IOPREC_CODE, end, [] {
						iopRegs.gpr[28] = 0x80000000 | IOPREC_DATA;
						iopRegs.gpr[9] = 0x40;
					});
					if (HasFatalFailure())
						return;
				}
			}
		}
	}
} // namespace

namespace
{
	// A code breakpoint stops the recompiled IOP before its instruction, with every register as the
	// interpreter leaves them when run up to that instruction (constants of the block included); one
	// in a branch's delay slot stops at the branch. A memory check stops before an access that meets
	// its range and kind. Resumed from there, the program ends as on the interpreter.
	TEST_F(IopRecTest, BreakpointsAndMemoryChecksStopBeforeTheirInstructionAndResume)
	{
		const std::vector<uint32_t> words = {
			IopI(9, 0, 1, 5), // 0x2000 addiu r1, r0, 5
			IopI(9, 1, 2, 7), // 0x2004 addiu r2, r1, 7
			IopR(0, 0, 2, 3, 2), // 0x2008 sll r3, r2, 2
			IopR(33, 3, 1, 4), // 0x200C addu r4, r3, r1
			IopI(5, 4, 0, 2), // 0x2010 bne r4, r0, 0x201C
			IopI(9, 4, 5, 1), // 0x2014 addiu r5, r4, 1 (delay slot)
			IopI(9, 0, 6, 99), // 0x2018 addiu r6, r0, 99 (jumped over)
			IopI(43, 28, 4, 0), // 0x201C sw r4, 0(r28)
		};
		const uint32_t end = IOPREC_CODE + 4 * static_cast<uint32_t>(words.size());
		constexpr uint32_t data = 0x80000000 | IOPREC_DATA; // what the store writes
		struct Case
		{
			uint32_t breakpoint; // 0: none
			uint32_t check_start, check_end; // equal: no memory check
			MemCheckCondition cond;
			uint32_t stop; // the end: no stop
		};
		static const Case cases[] = {
			{0x200C, 0, 0, MEMCHECK_READWRITE, 0x200C},
			{0x2000, 0, 0, MEMCHECK_READWRITE, 0x2000},
			{0x2014, 0, 0, MEMCHECK_READWRITE, 0x2010},
			{0x201C, 0, 0, MEMCHECK_READWRITE, 0x201C},
			{0, data, data + 4, MEMCHECK_WRITE, 0x201C},
			{0, data - 4, data + 1, MEMCHECK_READWRITE, 0x201C},
			{0, data + 3, data + 8, MEMCHECK_WRITE, 0x201C},
			{0, data, data + 4, MEMCHECK_READ, end},
			{0, data + 4, data + 8, MEMCHECK_WRITE, end},
			{0, data - 4, data, MEMCHECK_WRITE, end},
		};
		// The store reads the IOP's pc through its debug interface.
		DebugTestSupport::FakeDebugInterface iop(DEBUG_CPU_IOP);
		iop.pc_source = &iopRegs.pc;
		DebugHooks::Table hooks;
		hooks.iop_cpu = &iop;
		for (const Case& c : cases)
		{
			SCOPED_TRACE("breakpoint at " + std::to_string(c.breakpoint) + ", check from " + std::to_string(c.check_start) + " to " +
						 std::to_string(c.check_end) + " on " + std::to_string(c.cond));
			// The interpreter's state at the stop: the program cut there.
			std::memset(iopMem, 0, 0x20000);
			IopPut(IOPREC_CODE, words);
			IopPut(c.stop, {IOPREC_LOOP, 0});
			psxCpuReset();
			iopRegs.pc = IOPREC_CODE;
			iopRegs.gpr[28] = 0x80000000 | IOPREC_DATA;
			ASSERT_TRUE(RunUntil(iopInterpreter, c.stop));
			const IopRecOutcome at_stop = Snapshot();
			// The interpreter's state at the end of the whole program.
			std::memset(iopMem, 0, 0x20000);
			IopPut(IOPREC_CODE, words);
			IopPut(end, {IOPREC_LOOP, 0});
			const std::vector<uint8_t> ram = Ram();
			psxCpuReset();
			iopRegs.pc = IOPREC_CODE;
			iopRegs.gpr[28] = 0x80000000 | IOPREC_DATA;
			ASSERT_TRUE(RunUntil(iopInterpreter, end));
			const IopRecOutcome at_end = Snapshot();

			std::memcpy(iopMem, ram.data(), ram.size());
			psxCpuReset();
			Breakpoints::ClearAll();
			DebugHooks::Install(hooks);
			if (c.breakpoint)
				Breakpoints::AddBreakPoint(BREAKPOINT_IOP, c.breakpoint);
			if (c.check_start != c.check_end)
				Breakpoints::AddMemCheck(BREAKPOINT_IOP, c.check_start, c.check_end, c.cond, MEMCHECK_BOTH);
			iopRecompiler.Reset();
			iopRegs.pc = IOPREC_CODE;
			iopRegs.gpr[28] = 0x80000000 | IOPREC_DATA;
			for (int i = 0; i < 100 && !Breakpoints::IsBreakpointHit(BREAKPOINT_IOP) && iopRegs.pc != end; i++)
				iopRecompiler.RunCycles(64);
			ASSERT_EQ(Breakpoints::IsBreakpointHit(BREAKPOINT_IOP), c.stop != end);
			const IopRecOutcome stopped = Snapshot();
			EXPECT_EQ(stopped.pc, c.stop);
			for (int r = 1; r < 34; r++)
				EXPECT_EQ(stopped.gpr[r], at_stop.gpr[r]) << "r" << r << " at the stop";
			EXPECT_EQ(stopped.data, at_stop.data);

			// The debugger resumes: the breakpoint is passed once.
			Breakpoints::ClearBreakpointHit();
			Breakpoints::SetSkipFirst(BREAKPOINT_IOP, iopRegs.pc);
			ASSERT_TRUE(RunUntil(iopRecompiler, end, 100));
			EXPECT_FALSE(Breakpoints::IsBreakpointHit(BREAKPOINT_IOP));
			const uint32_t finished_pc = iopRegs.pc;
			if (c.stop != end)
			{
				// Back at the stop, the handler finds nothing left to pass.
				iopRegs.pc = c.stop;
				EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_IOP), 0u) << "the skip applies to one arrival";
				iopRegs.pc = finished_pc;
			}
			const IopRecOutcome finished = Snapshot();
			for (int r = 1; r < 34; r++)
				EXPECT_EQ(finished.gpr[r], at_end.gpr[r]) << "r" << r << " at the end";
			EXPECT_EQ(finished.data, at_end.data);
		}
		Breakpoints::ClearAll();
		DebugHooks::Clear();
	}
} // namespace
