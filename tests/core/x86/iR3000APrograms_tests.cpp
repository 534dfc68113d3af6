// The IOP recompiler against the interpreter on seeded random programs: each program runs from the
// same random registers, COP0 registers and memory on the interpreter and on the recompiler with
// the wait-loop speed hack on and off, until it reaches its closing branch to itself; the
// registers, HI and LO, the COP0 registers, the PC, the data the programs use and their code area
// must come out the same.

#include "tests/core/x86/IopRecTestSupport.h"
#include "tests/TestMipsWords.h"
#include "tests/core/x86/RandomProgramUnits.h"

#include "core/Config.h"
#include "core/EE/disasm/R5900Disassembler.h"
#include "core/x86/iR3000A.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace IR3000AProgramsTest
{
	using namespace MipsWords;
	using RandomProgramUnits::Link;
	using RandomProgramUnits::Unit;

	// The program (kseg0), its code area (the program, then the words the stores into the code
	// area land in), the data it loads and stores, and the exception vector's handler.
	constexpr uint32_t PROGRAM_PHYS = 0x4000;
	constexpr uint32_t PROGRAM_ADDRESS = 0x80000000 | PROGRAM_PHYS;
	constexpr uint32_t PROGRAM_BYTES = 0x4000;
	constexpr uint32_t CODE_SCRATCH = 0x3000; // within the code area, past every program
	constexpr uint32_t DATA_PHYS = 0x10000;
	constexpr uint32_t DATA_SIZE = 0x1000;
	constexpr uint32_t DATA_BASE = 0x80000000 | DATA_PHYS;
	constexpr uint32_t VECTOR_PHYS = 0x80;
	constexpr uint32_t END_LOOP = 0x1000FFFF; // beq $0, $0, . (a NOP after it)
	constexpr uint32_t RFE = 0x42000010;

	// Seeded random R3000A programs: register and immediate arithmetic and logic, shifts by the sa
	// field and by a register, MULT, MULTU, DIV and DIVU with the HI and LO moves back to back, every
	// load and store width (LWL, LWR, SWL and SWR among them) at aligned and misaligned addresses
	// through a base the compiler knows, one it cannot know and one computed from a constant,
	// destinations that are constant sources, stores into the code area (past the program, and over
	// its own words with their own values), conditional branches of every kind with delay slots that
	// write the branch's operands or not, branches back that are never taken, J and JAL, JR and JALR
	// through a loaded register, JALR rX, rX (which jumps to its own link), counted loops and loops
	// over several units, a branch to itself that is never taken at the start of its block (an idle
	// loop's shape), SYSCALL and BREAK (a handler at the vector returns past them), the COP0 moves,
	// Status written with its low half, and RFE whatever its function field holds.
	//
	// Left out, because the two providers are meant to differ there:
	// - SYSCALL and BREAK in a delay slot: after a taken branch the interpreter goes on at the
	//   branch's target with EPC and Cause set for the exception, the recompiler at the vector; in the
	//   slot of a branch not taken the interpreter runs it as the next instruction (EPC at it, Cause.BD
	//   clear), the recompiler as a delay slot (EPC at the branch, Cause.BD set);
	// - stores of other words into the block that is running: the recompiler goes on in the block's
	//   old code until the block ends, the interpreter runs the new words;
	// - accesses outside IOP RAM's 8 MB window with address bit 28 clear, which the recompiler reads
	//   from RAM and the interpreter as unmapped: every access stays in the data and code areas.
	// Nothing raises an interrupt (the interrupt controller stays off), whose moment follows the
	// providers' event tests; Status is written with its low half only, so that the exception vector
	// stays in RAM and stores reach it.
	class RandomR3000AProgramGenerator : RandomProgramUnits::Draws
	{
	public:
		// The constant base ($28, set by the first instruction), the base the compiler cannot know ($29,
		// set before the run), the counters of the short loops ($24) and of the loops over units ($25)
		// and the handler's $26 and $27 are never written by the other instructions.
		static constexpr uint32_t CONST_BASE = 28, RUNTIME_BASE = 29, COUNTER = 24, LOOP_COUNTER = 25;

		explicit RandomR3000AProgramGenerator(uint64_t seed)
			: Draws(seed)
		{
			static const uint32_t free[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 30, 31};
			// A few registers per program, so that instructions depend on each other.
			std::vector<uint32_t> all(std::begin(free), std::end(free));
			std::shuffle(all.begin(), all.end(), Engine());
			m_pool.assign(all.begin(), all.begin() + 5 + Below(6));
		}

		// The program's words, ending with a branch to itself.
		std::vector<uint32_t> Generate(size_t units)
		{
			m_units.clear();
			m_words = 0;
			m_loop_start = -1;
			Unit first;
			first.words = {I(15, 0, CONST_BASE, DATA_BASE >> 16), I(13, 0, LOOP_COUNTER, 0)};
			// A third of the programs start with every register of the pool known to the compiler.
			if (Chance(3))
				for (const uint32_t r : m_pool)
					MakeConstant(r, first.words);
			Push(std::move(first));
			while (m_units.size() < units)
				AddUnit();
			if (m_loop_start >= 0)
				CloseLoop();
			std::vector<uint32_t> words = Link(m_units, PROGRAM_ADDRESS);
			words.push_back(END_LOOP);
			words.push_back(0);
			return words;
		}

	private:
		uint32_t Reg() { return Chance(16) ? 0 : NonZeroReg(); }
		uint32_t NonZeroReg() { return m_pool[Below(static_cast<uint32_t>(m_pool.size()))]; }

		void Push(Unit u)
		{
			m_words += static_cast<uint32_t>(u.words.size());
			m_units.push_back(std::move(u));
		}

		// The register made a constant the compiler knows: by LUI, ORI or both.
		void MakeConstant(uint32_t r, std::vector<uint32_t>& w)
		{
			switch (Below(3))
			{
				case 0: w.push_back(I(15, 0, r, Imm16())); break;
				case 1: w.push_back(I(13, 0, r, Imm16())); break;
				default:
					w.push_back(I(15, 0, r, Imm16()));
					w.push_back(I(13, r, r, Imm16()));
					break;
			}
		}

		uint32_t RegisterAlu(uint32_t rs, uint32_t rt, uint32_t rd)
		{
			static const uint32_t functs[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B, 0x04, 0x06, 0x07};
			return Special(rs, rt, rd, functs[Below(std::size(functs))]);
		}

		uint32_t MultiplyOrHiLoMove()
		{
			switch (Below(3))
			{
				case 0: return Special(Reg(), Reg(), 0, 0x18 + Below(4));
				case 1: return Special(0, 0, Reg(), Chance(2) ? 0x10 : 0x12);
				default: return Special(Reg(), 0, 0, Chance(2) ? 0x11 : 0x13);
			}
		}

		uint32_t MemoryWord(uint32_t base, uint32_t max_offset)
		{
			struct Access
			{
				uint32_t op, width;
			};
			static const Access accesses[] = {{32, 1}, {36, 1}, {33, 2}, {37, 2}, {35, 4}, {40, 1}, {41, 2}, {43, 4}, {34, 0},
				{38, 0}, {42, 0}, {46, 0}};
			const Access a = accesses[Below(std::size(accesses))];
			uint32_t offset = Below(max_offset);
			if (a.width > 1)
			{
				offset &= ~(a.width - 1);
				if (Chance(4))
					offset |= 1 + Below(a.width - 1);
			}
			return I(a.op, base, Reg(), offset);
		}

		uint32_t Cop0Word()
		{
			// Status (12) is written by its own unit; the others keep what they are given.
			static const uint32_t reads[] = {3, 5, 7, 8, 9, 12, 13, 14, 15, 20, 31};
			static const uint32_t writes[] = {3, 5, 7, 9, 11, 13, 14, 20, 31};
			switch (Below(4))
			{
				case 0:
				case 1: return 0x40000000u | (Chance(2) ? 0u : 2u) << 21 | Reg() << 16 | reads[Below(std::size(reads))] << 11;
				case 2: return 0x40800000u | (Chance(2) ? 0u : 2u) << 21 | Reg() << 16 | writes[Below(std::size(writes))] << 11;
				default: return Chance(2) ? RFE : 0x42000000u | Below(64);
			}
		}

		// One instruction that does not transfer control or raise an exception (a delay slot, a loop
		// body).
		uint32_t SimpleWord()
		{
			switch (Below(14))
			{
				case 0:
				case 1:
				case 2: return RegisterAlu(Reg(), Reg(), Reg());
				case 3:
				{
					static const uint32_t functs[] = {0x00, 0x02, 0x03};
					return R(0, 0, Reg(), Reg(), Below(32), functs[Below(std::size(functs))]);
				}
				case 4:
				case 5:
				{
					const uint32_t op = 8 + Below(8);
					return I(op, op == 15 ? 0 : Reg(), Reg(), Imm16());
				}
				case 6:
				case 7: return MultiplyOrHiLoMove();
				case 8: return Cop0Word();
				default: return MemoryWord(Chance(2) ? CONST_BASE : RUNTIME_BASE, DATA_SIZE - 8);
			}
		}

		// A delay slot: now and then one that writes the given register (the branch's operand or the
		// jump's target register), which keeps it from being moved before the branch.
		uint32_t Slot(uint32_t written)
		{
			if (written != 0 && Chance(3))
				return I(9, written, written, 1 + Below(100));
			return SimpleWord();
		}

		void CloseLoop()
		{
			Unit u;
			u.kind = Unit::Branch;
			u.target = m_loop_start;
			u.control = 1;
			u.words = {I(9, LOOP_COUNTER, LOOP_COUNTER, 0xFFFF), I(7, LOOP_COUNTER, 0, 0), SimpleWord()};
			m_loop_start = -1;
			Push(std::move(u));
		}

		void AddUnit()
		{
			const int here = static_cast<int>(m_units.size());
			if (m_loop_start >= 0 && here >= m_loop_end)
			{
				CloseLoop();
				return;
			}
			// Forward targets only (loops are counted): the next units or the end.
			const int target = here + 1 + static_cast<int>(Below(5));
			Unit u;
			switch (Below(34))
			{
				case 0:
				case 1:
				{
					// A destination that is a constant source: rd = c op x, x op c or c op c, or an
					// immediate form on it.
					const uint32_t c = NonZeroReg();
					MakeConstant(c, u.words);
					const uint32_t x = Reg();
					switch (Below(4))
					{
						case 0: u.words.push_back(RegisterAlu(c, x, c)); break;
						case 1: u.words.push_back(RegisterAlu(x, c, c)); break;
						case 2: u.words.push_back(RegisterAlu(c, c, c)); break;
						default: u.words.push_back(I(8 + Below(7), c, c, Imm16())); break;
					}
					break;
				}
				case 2:
				{
					// A base computed from a constant and an offset the compiler cannot know.
					const uint32_t x = NonZeroReg();
					uint32_t y = NonZeroReg();
					if (y == x)
						y = 0;
					u.words.push_back(I(12, y, y, 0xFF0));
					u.words.push_back(I(15, 0, x, DATA_BASE >> 16));
					u.words.push_back(Chance(2) ? Special(x, y, x, 0x21) : Special(y, x, x, 0x21));
					u.words.push_back(MemoryWord(x, 8));
					break;
				}
				case 3:
				case 4:
				case 5:
				{
					// BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ, BLTZAL and BGEZAL.
					static const uint32_t ops[] = {4, 5, 6, 7};
					static const uint32_t rts[] = {0, 1, 16, 17};
					const uint32_t rs = Reg();
					uint32_t rt = 0;
					if (Chance(2))
					{
						const uint32_t op = ops[Below(4)];
						rt = op >= 6 ? 0 : (Chance(4) ? rs : Reg());
						u.words.push_back(I(op, rs, rt, 0));
					}
					else
						u.words.push_back(I(1, rs, rts[Below(4)], 0));
					u.kind = Unit::Branch;
					u.target = target;
					u.words.push_back(Slot(Chance(2) ? rs : rt));
					break;
				}
				case 6:
					u.kind = Unit::Jump;
					u.target = target;
					u.words = {(Chance(2) ? 2u : 3u) << 26, SimpleWord()};
					break;
				case 7:
				case 8:
				{
					// JR or JALR through a register loaded with the target.
					const uint32_t x = NonZeroReg();
					uint32_t link = Reg();
					if (link == x)
						link = x == 31 ? 0 : 31;
					u.kind = Unit::RegisterJump;
					u.target = target;
					u.control = 2;
					u.words = {I(15, 0, x, 0), I(13, x, x, 0), Chance(2) ? Special(x, 0, 0, 8) : Special(x, 0, link, 9),
						Slot(Chance(2) ? x : link)};
					break;
				}
				case 9:
				{
					// JALR rX, rX: the link is written first, so it jumps to its own link, the next unit.
					const uint32_t x = NonZeroReg();
					u.words = {Special(x, 0, x, 9), Slot(x)};
					break;
				}
				case 10:
				{
					// A counted loop of one to three instructions.
					const uint32_t body = 1 + Below(3);
					u.words.push_back(I(13, 0, COUNTER, 1 + Below(4)));
					for (uint32_t i = 0; i < body; i++)
						u.words.push_back(SimpleWord());
					u.words.push_back(I(9, COUNTER, COUNTER, 0xFFFF));
					u.words.push_back(I(5, COUNTER, 0, (0u - (body + 2)) & 0xFFFF));
					u.words.push_back(SimpleWord());
					break;
				}
				case 11:
				case 12:
				{
					// Multiplies, divides and the HI and LO moves back to back.
					const uint32_t n = 2 + Below(5);
					for (uint32_t i = 0; i < n; i++)
						u.words.push_back(Chance(3) ? Special(Reg(), Reg(), 0, 0x18 + Below(4)) : MultiplyOrHiLoMove());
					break;
				}
				case 13:
				{
					// A store into the code area through the kseg0 base, known or computed from the
					// base the compiler cannot know: past the program, or over one of its words with
					// the word itself.
					const uint32_t x = NonZeroReg();
					if (Chance(2))
						u.words.push_back(I(15, 0, x, 0x8000));
					else
					{
						// 0xFFFF0000 + the data's base: 0x80000000.
						u.words.push_back(I(15, 0, x, 0xFFFF));
						u.words.push_back(Special(RUNTIME_BASE, x, x, 0x21));
					}
					if (Chance(2))
					{
						static const uint32_t stores[] = {40, 41, 43, 42, 46};
						const uint32_t op = stores[Below(std::size(stores))];
						uint32_t offset = PROGRAM_PHYS + CODE_SCRATCH + Below(0x1000);
						if (op == 41)
							offset &= ~1u;
						else if (op == 43)
							offset &= ~3u;
						u.words.push_back(I(op, x, Reg(), offset));
					}
					else
					{
						uint32_t y = NonZeroReg();
						if (y == x)
							y = x == 31 ? 30 : 31;
						const uint32_t offset = PROGRAM_PHYS + 4 * Below(m_words);
						u.words.push_back(I(35, x, y, offset));
						u.words.push_back(I(43, x, y, offset));
					}
					break;
				}
				case 14:
				{
					// A branch back that is not taken (BNE of a register with itself, BLTZ of zero, BGTZ
					// of the negative base the compiler cannot know), or a loop over the next few units
					// counted in $25.
					if (Chance(2) && here > 1)
					{
						const uint32_t rs = Reg();
						static const uint32_t never[] = {I(5, rs, rs, 0), I(1, 0, 0, 0), I(7, RUNTIME_BASE, 0, 0)};
						u.kind = Unit::Branch;
						u.target = 1 + static_cast<int>(Below(static_cast<uint32_t>(here - 1)));
						u.words = {never[Below(std::size(never))], SimpleWord()};
					}
					else if (m_loop_start < 0)
					{
						u.words.push_back(I(13, 0, LOOP_COUNTER, 1 + Below(3)));
						m_loop_start = here + 1;
						m_loop_end = here + 2 + static_cast<int>(Below(5));
					}
					else
						u.words.push_back(SimpleWord());
					break;
				}
				case 15:
				{
					// A jump to a branch to itself with a NOP after it, which starts its block there (an
					// idle loop's shape) and is never taken (the base the compiler cannot know is
					// negative).
					u.kind = Unit::Jump;
					u.target = here + 1;
					u.words = {2u << 26, 0};
					Push(std::move(u));
					Unit idle;
					idle.kind = Unit::Branch;
					idle.target = here + 1;
					idle.words = {I(7, RUNTIME_BASE, 0, 0), 0};
					Push(std::move(idle));
					return;
				}
				case 16:
					// SYSCALL or BREAK, with a code field now and then; the handler returns past it.
					u.words.push_back((Chance(2) ? 0x0000000Cu : 0x0000000Du) | (Chance(2) ? Below(0x100000) << 6 : 0u));
					break;
				case 17:
				{
					// Status written with its low half (the interrupt enables, the modes, the mask),
					// then read, or followed by RFE.
					const uint32_t x = NonZeroReg();
					u.words.push_back(I(13, 0, x, Imm16()));
					u.words.push_back(0x40806000u | x << 16);
					u.words.push_back(Chance(2) ? RFE : 0x40006000u | Reg() << 16);
					break;
				}
				case 18:
				case 19:
				{
					// Constants for the instructions after them.
					const uint32_t n = 1 + Below(3);
					for (uint32_t i = 0; i < n; i++)
						MakeConstant(NonZeroReg(), u.words);
					break;
				}
				case 20:
				case 21:
				case 22:
				case 23: u.words.push_back(MemoryWord(Chance(2) ? CONST_BASE : RUNTIME_BASE, DATA_SIZE - 8)); break;
				default: u.words.push_back(SimpleWord()); break;
			}
			Push(std::move(u));
		}

		std::vector<uint32_t> m_pool;
		std::vector<Unit> m_units;
		uint32_t m_words = 0;
		int m_loop_start = -1, m_loop_end = 0;
	};
} // namespace IR3000AProgramsTest

namespace IR3000AProgramsTest
{
	struct MachineState
	{
		std::array<uint32_t, 34> gpr{};
		std::array<uint32_t, 32> cop0{};
		uint32_t pc = 0;
		bool ended = false;
		std::vector<uint8_t> data, code;
	};

	std::string Hex(uint32_t v)
	{
		char text[16];
		std::snprintf(text, sizeof(text), "%x", v);
		return text;
	}

	class IopRecompilerPrograms : public IopRecTestSupport::IopRecFixture
	{
	protected:
		void SetUp() override
		{
			IopRecFixture::SetUp();
			// The exception handler returns past the instruction that raised it (never one in a
			// delay slot): mfc0 $26, EPC; addiu $26, $26, 4; jr $26; rfe.
			const uint32_t handler[] = {0x401A7000, I(9, 26, 26, 4), Special(26, 0, 0, 8), RFE};
			std::memcpy(iopMem + VECTOR_PHYS, handler, sizeof(handler));
		}

		// One run of the program from the random start of its seed: the interpreter, or the
		// recompiler with the wait-loop speed hack as given (the blocks of the program area are
		// dropped first; the handler's stay).
		static MachineState Run(const std::vector<uint32_t>& words, uint32_t seed, bool rec, bool wait_loop)
		{
			std::memset(iopMem + PROGRAM_PHYS, 0, PROGRAM_BYTES);
			std::memcpy(iopMem + PROGRAM_PHYS, words.data(), words.size() * 4);
			psxCpuReset();
			std::mt19937_64 rng(seed);
			for (uint32_t r = 1; r < 34; r++)
				iopRegs.gpr[r] = static_cast<uint32_t>(rng());
			for (uint32_t r = 0; r < 32; r++)
				iopRegs.cop0[r] = static_cast<uint32_t>(rng());
			iopRegs.cop0[IopCop0::Status] &= 0xFFFF;
			iopRegs.gpr[RandomR3000AProgramGenerator::RUNTIME_BASE] = DATA_BASE;
			for (uint32_t i = 0; i < DATA_SIZE; i++)
				iopMem[DATA_PHYS + i] = static_cast<uint8_t>(rng());
			iopRegs.pc = PROGRAM_ADDRESS;
			R3000Cpu& cpu = rec ? iopRecompiler : iopInterpreter;
			iopActiveCpu = &cpu;
			if (rec)
			{
				EmuConfig.Speedhacks.WaitLoop = wait_loop;
				iopRecClear(PROGRAM_PHYS, PROGRAM_BYTES / 4);
			}
			const uint32_t end = PROGRAM_ADDRESS + 4 * static_cast<uint32_t>(words.size() - 2);
			for (int i = 0; i < 4000 && iopRegs.pc != end; i++)
				cpu.RunCycles(256);
			MachineState s;
			std::memcpy(s.gpr.data(), iopRegs.gpr, sizeof(iopRegs.gpr));
			std::memcpy(s.cop0.data(), iopRegs.cop0, sizeof(iopRegs.cop0));
			s.pc = iopRegs.pc;
			s.ended = iopRegs.pc == end;
			s.data.assign(iopMem + DATA_PHYS, iopMem + DATA_PHYS + DATA_SIZE);
			s.code.assign(iopMem + PROGRAM_PHYS, iopMem + PROGRAM_PHYS + PROGRAM_BYTES);
			return s;
		}

		// The first place where the recompiler's run (b) leaves something other than the
		// interpreter's (a), or nothing when they agree.
		static std::string FirstDifference(const MachineState& a, const MachineState& b)
		{
			const auto differ = [](const std::string& what, uint32_t x, uint32_t y) {
				return what + ": interpreter " + Hex(x) + ", recompiler " + Hex(y);
			};
			if (b.ended != a.ended || b.pc != a.pc)
				return differ("PC", a.pc, b.pc);
			for (int r = 1; r < 34; r++)
				if (b.gpr[r] != a.gpr[r])
					return differ(r == 32 ? "HI" : r == 33 ? "LO" : "GPR " + std::to_string(r), a.gpr[r], b.gpr[r]);
			for (int r = 0; r < 32; r++)
				if (b.cop0[r] != a.cop0[r])
					return differ("COP0 register " + std::to_string(r), a.cop0[r], b.cop0[r]);
			for (size_t i = 0; i < a.data.size(); i++)
				if (b.data[i] != a.data[i])
					return differ("data byte at " + Hex(DATA_PHYS + static_cast<uint32_t>(i)), a.data[i], b.data[i]);
			for (size_t i = 0; i < a.code.size(); i++)
				if (b.code[i] != a.code[i])
					return differ("code byte at " + Hex(PROGRAM_PHYS + static_cast<uint32_t>(i)), a.code[i], b.code[i]);
			return {};
		}

		// The program's words as they can be pasted into a test, and its disassembly.
		static std::string Listing(const std::vector<uint32_t>& words)
		{
			std::string list = "{", text;
			for (size_t i = 0; i < words.size(); i++)
			{
				const uint32_t address = PROGRAM_ADDRESS + 4 * static_cast<uint32_t>(i);
				char w[32];
				std::snprintf(w, sizeof(w), "0x%08x", words[i]);
				list += (i ? ", " : "") + std::string(w);
				std::snprintf(w, sizeof(w), "\n%08x %08x  ", address, words[i]);
				text += w;
				R5900::R5900Disassemble(text, words[i], address, false);
			}
			return list + "}" + text;
		}

		// The program with as many instructions turned into NOPs as keep the two runs apart in the
		// same place, for a fixed test. What makes addresses and loop counts (LUI, ORI, ANDI, the
		// counters) and the closing branch stay.
		static std::vector<uint32_t> Reduce(std::vector<uint32_t> words, uint32_t seed, bool wait_loop)
		{
			using Gen = RandomR3000AProgramGenerator;
			const auto where = [](const std::string& difference) { return difference.substr(0, difference.find(':')); };
			const std::string first = where(FirstDifference(Run(words, seed, false, false), Run(words, seed, true, wait_loop)));
			for (size_t i = 0; i + 2 < words.size(); i++)
			{
				const uint32_t w = words[i], op = w >> 26;
				const auto counts = [w](uint32_t r) { return ((w >> 16) & 31) == r || ((w >> 21) & 31) == r; };
				if (w == 0 || op == 15 || op == 13 || op == 12 || counts(Gen::COUNTER) || counts(Gen::LOOP_COUNTER))
					continue;
				std::vector<uint32_t> shorter = words;
				shorter[i] = 0;
				const MachineState a = Run(shorter, seed, false, false);
				if (a.ended && where(FirstDifference(a, Run(shorter, seed, true, wait_loop))) == first)
					words = std::move(shorter);
			}
			return words;
		}

		// Each program from its seed on the interpreter, then on the recompiler with the wait-loop
		// speed hack on and off; a failure shows the seed, the setting, the first difference, the
		// program and the program reduced.
		static void CompareAll(const std::vector<uint32_t>& seeds)
		{
			int failures = 0;
			for (const uint32_t seed : seeds)
			{
				// One program in eight more than twice as long, with more blocks and longer loops.
				const std::vector<uint32_t> words = RandomR3000AProgramGenerator(seed).Generate(seed % 8 == 7 ? 96 : 40);
				ASSERT_LE(4 * words.size(), CODE_SCRATCH) << "seed " << seed << ": the program reaches where stores land";
				const MachineState expected = Run(words, seed, false, false);
				if (!expected.ended)
				{
					ADD_FAILURE() << "seed " << seed << ": the interpreter's run did not reach the end\n" << Listing(words);
					continue;
				}
				for (const bool wait_loop : {true, false})
				{
					const std::string difference = FirstDifference(expected, Run(words, seed, true, wait_loop));
					if (difference.empty())
						continue;
					if (++failures <= 3)
					{
						const std::vector<uint32_t> reduced = Reduce(words, seed, wait_loop);
						ADD_FAILURE() << "seed " << seed << (wait_loop ? ", wait loop on" : ", wait loop off") << ": " << difference
									  << "\nprogram " << Listing(words) << "\nreduced to "
									  << FirstDifference(Run(reduced, seed, false, false), Run(reduced, seed, true, wait_loop)) << "\n"
									  << Listing(reduced);
					}
				}
			}
			EXPECT_EQ(failures, 0) << "runs that differ from the interpreter's";
		}
	};

	// A fixed run of seeds and a few new ones each time, every failure naming its seed; with
	// GSR_FUZZ_SEED in the environment the fixed run starts from that seed, so a failing seed runs
	// again first.
	TEST_F(IopRecompilerPrograms, RandomProgramsLeaveTheInterpretersState)
	{
		const char* const env = std::getenv("GSR_FUZZ_SEED");
		const uint32_t first_seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) : 1;
		std::vector<uint32_t> seeds;
		for (uint32_t i = 0; i < 800; i++)
			seeds.push_back(first_seed + i);
		std::random_device fresh;
		for (int i = 0; i < 4; i++)
			seeds.push_back(fresh());
		CompareAll(seeds);
	}
} // namespace IR3000AProgramsTest
