// The PS1 geometry engine under the IOP recompiler: random programs of register moves, loads,
// stores and commands, mixed with integer code that feeds the engine's results back into its
// operands and branches with engine instructions in their delay slots, leave the same CPU and
// engine registers and memory as under the interpreter, with operands known at compile time and not.

#include "tests/core/x86/IopRecTestSupport.h"
#include "tests/support/TestHost.h"

#include "core/IOP/Gte.h"
#include "core/x86/iR3000A.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	constexpr uint32_t IOPGTE_CODE = 0x4000;
	constexpr uint32_t IOPGTE_DATA = 0x20000; // 256 bytes that LWC2 and SWC2 use
	constexpr uint32_t IOPGTE_DATA_SIZE = 256;
	constexpr uint32_t IOPGTE_LOOP = 0x1000FFFF; // beq $0, $0, .

	uint32_t IopGteI(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
	}

	uint32_t IopGteMove(uint32_t rs, uint32_t rt, uint32_t rd)
	{
		return (0x12u << 26) | (rs << 21) | (rt << 16) | (rd << 11);
	}

	struct IopGteOutcome
	{
		std::array<uint32_t, 34> gpr{};
		std::array<uint32_t, 32> data{};
		std::array<uint32_t, 32> control{};
		std::vector<uint8_t> memory;
	};

	// Registers 1-12 carry values, r28 the data area.
	class IopGteProgram
	{
	public:
		IopGteProgram(uint32_t seed, bool known) : m_rng(seed), m_known(known) {}

		std::vector<uint32_t> Build(std::array<uint32_t, 34>* regs, std::vector<uint8_t>* data)
		{
			for (uint32_t r = 1; r <= 12; r++)
				(*regs)[r] = Value();
			(*regs)[28] = 0x80000000 | IOPGTE_DATA;
			data->resize(IOPGTE_DATA_SIZE);
			for (uint8_t& b : *data)
				b = static_cast<uint8_t>(m_rng());

			std::vector<uint32_t> w;
			if (m_known)
			{
				for (uint32_t r : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 28u})
				{
					w.push_back(IopGteI(15, 0, r, (*regs)[r] >> 16));
					w.push_back(IopGteI(13, r, r, (*regs)[r]));
				}
			}
			// Every engine register from the CPU's, a fresh value in r13 each time.
			for (uint32_t n = 0; n < 64; n++)
			{
				const uint32_t v = Value();
				w.push_back(IopGteI(15, 0, 13, v >> 16));
				w.push_back(IopGteI(13, 13, 13, v));
				w.push_back(IopGteMove(n < 32 ? 6 : 4, 13, n & 31));
			}
			while (w.size() < 400)
			{
				if (Pick(8) == 0)
				{
					// A branch over one instruction, an engine instruction in its delay slot.
					w.push_back(IopGteI(Pick(2) ? 4 : 5, Reg(), Reg(), 2));
					w.push_back(Engine());
					w.push_back(IopGteI(9, Dst(), Dst(), Pick(0x10000)));
					continue;
				}
				if (Pick(4) == 0)
				{
					// Integer code on what the engine gave: ADDU, XOR, SRL.
					static const uint32_t functs[] = {0x21, 0x26};
					if (Pick(3) == 0)
						w.push_back((Reg() << 16) | (Dst() << 11) | (Pick(32) << 6) | 2);
					else
						w.push_back((Reg() << 21) | (Reg() << 16) | (Dst() << 11) | functs[Pick(2)]);
					continue;
				}
				w.push_back(Engine());
			}
			return w;
		}

	private:
		uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
		uint32_t Reg() { return Pick(13); }
		uint32_t Dst() { return 1 + Pick(12); }

		uint32_t Value()
		{
			static const uint32_t specials[] = {0, 0x1000, 0x7FFF, 0xFFFF8000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
			switch (Pick(4))
			{
				case 0: return specials[Pick(7)];
				case 1: return static_cast<uint32_t>(static_cast<int32_t>(Pick(0x4001)) - 0x2000);
				case 2: return (Pick(0x2001) & 0xFFFF) | (Pick(0x2001) << 16);
				default: return static_cast<uint32_t>(m_rng());
			}
		}

		uint32_t Engine()
		{
			switch (Pick(8))
			{
				case 0: return IopGteMove(0, Reg(), Pick(32)); // MFC2 (r0 too)
				case 1: return IopGteMove(2, Reg(), Pick(32)); // CFC2
				case 2: return IopGteMove(4, Reg(), Pick(32)); // MTC2
				case 3: return IopGteMove(6, Reg(), Pick(32)); // CTC2
				case 4: return IopGteI(Pick(2) ? 0x32 : 0x3A, 28, Pick(32), Pick(IOPGTE_DATA_SIZE / 4) * 4); // LWC2, SWC2
				default:
				{
					uint32_t funct;
					do
						funct = 1 + Pick(63);
					while (!gteCommandTable[funct]);
					return (0x12u << 26) | (1u << 25) | (Pick(0x100000) << 6) | funct;
				}
			}
		}

		std::mt19937 m_rng;
		bool m_known;
	};

	class IopGteRecTest : public IopRecTestSupport::IopRecFixture
	{
	protected:
		// Runs the image from the start of the code with the given registers until pc reaches end.
		static IopGteOutcome RunImage(R3000Cpu& cpu, const std::vector<uint8_t>& image, const std::array<uint32_t, 34>& regs, size_t end)
		{
			psxCpuReset();
			iopRecompiler.Reset();
			std::memset(iopMem, 0, 0x200000);
			std::memcpy(iopMem, image.data(), image.size());
			std::memcpy(iopRegs.gpr, regs.data(), sizeof(iopRegs.gpr));
			iopRegs.gpr[0] = 0;
			iopRegs.pc = IOPGTE_CODE;
			iopRegs.cop0[IopCop0::Status] = 0;
			for (int i = 0; i < 20000 && iopRegs.pc != end; i++)
				cpu.RunCycles(64);
			EXPECT_EQ(iopRegs.pc, end) << "the program did not reach its end";
			IopGteOutcome o;
			std::memcpy(o.gpr.data(), iopRegs.gpr, sizeof(iopRegs.gpr));
			std::memcpy(o.data.data(), iopRegs.gteData, sizeof(iopRegs.gteData));
			std::memcpy(o.control.data(), iopRegs.gteControl, sizeof(iopRegs.gteControl));
			o.memory.assign(iopMem + IOPGTE_DATA, iopMem + IOPGTE_DATA + IOPGTE_DATA_SIZE);
			return o;
		}
	};

	TEST_F(IopGteRecTest, RandomEngineProgramsMatchTheInterpreter)
	{
		for (const bool known : {true, false})
		{
			for (uint32_t seed = 1; seed <= 30; seed++)
			{
				SCOPED_TRACE(std::string(known ? "known operands, seed " : "operands at run time, seed ") + std::to_string(seed));
				IopGteProgram program(seed, known);
				std::array<uint32_t, 34> regs{};
				std::vector<uint8_t> data;
				std::vector<uint32_t> words = program.Build(&regs, &data);
				words.push_back(IOPGTE_LOOP);
				words.push_back(0);
				// The image ends with the loop: the run stops when pc reaches it.
				std::vector<uint8_t> ram(IOPGTE_CODE + words.size() * 4);
				std::memcpy(ram.data() + IOPGTE_CODE, words.data(), words.size() * 4);
				std::vector<uint8_t> image(std::max<size_t>(ram.size(), IOPGTE_DATA + IOPGTE_DATA_SIZE));
				ASSERT_LT(ram.size(), IOPGTE_DATA) << "the code reaches the data area";
				std::memcpy(image.data(), ram.data(), ram.size());
				std::memcpy(image.data() + IOPGTE_DATA, data.data(), data.size());

				const IopGteOutcome interp = RunImage(iopInterpreter, image, regs, ram.size() - 8);
				const IopGteOutcome rec = RunImage(iopRecompiler, image, regs, ram.size() - 8);
				for (int r = 1; r < 34; r++)
					ASSERT_EQ(rec.gpr[r], interp.gpr[r]) << "r" << r;
				for (int r = 0; r < 32; r++)
				{
					ASSERT_EQ(rec.data[r], interp.data[r]) << "data register " << r;
					ASSERT_EQ(rec.control[r], interp.control[r]) << "control register " << r;
				}
				ASSERT_EQ(rec.memory, interp.memory) << "the data area";
			}
		}
	}
} // namespace
