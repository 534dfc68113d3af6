// Shared pieces of the EE recompiler's program tests, which run assembled programs on the
// interpreter and on the recompiler from the same start and compare what they leave: programs
// linked at their load address, the data they use, and a fixture with the machine made ready for a
// run, the run itself, the random start of the GPRs and their comparison.
#pragma once

#include "core/x86/iR5900Compile.h"

#include "tests/core/EE/R5900TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace RecProgramsTest
{
	using namespace R5900Test;

	// Data the programs read and write (kseg0 0x80020000, 4 KB).
	constexpr uint32_t DATA_PHYS = 0x20000;
	constexpr uint32_t DATA_SIZE = 0x1000;

	// Assembles and links the source at its load address, so that la, j and jal reach their labels.
	inline std::vector<uint32_t> AssembleAt(const std::string& source, uint32_t address)
	{
		TestTempDir dir("rec_asm");
		{
			std::ofstream out(dir.File("prog.s"));
			out << ".set noreorder\n.set noat\n.text\n.globl __start\n__start:\n" << source << "\n";
		}
		char base[16];
		std::snprintf(base, sizeof(base), "0x%08x", address);
		const std::string command = "mipsel-linux-gnu-as -march=r5900 -mabi=eabi -o '" + dir.File("prog.o") + "' '" +
									dir.File("prog.s") + "' && mipsel-linux-gnu-ld -Ttext=" + base + " -e __start -o '" +
									dir.File("prog.elf") + "' '" + dir.File("prog.o") + "' && mipsel-linux-gnu-objcopy -O binary -j .text '" +
									dir.File("prog.elf") + "' '" + dir.File("prog.bin") + "'";
		return AssembledWords(command, dir.File("prog.bin"), "the assembler and linker (binutils-mipsel-linux-gnu) are needed");
	}

	// A bound on every run, so that a program that never halts fails instead of hanging: the event
	// test, which the interpreter reaches at every taken branch and the recompiler at least every few
	// thousand cycles (at once where a block skips its loop), asks the provider to leave once the run
	// has taken more than CYCLES cycles or EVENT_TESTS event tests. The legitimate programs stay far
	// below both.
	class RunBound
	{
	public:
		static constexpr uint64_t CYCLES = uint64_t{1} << 26;
		static constexpr uint64_t EVENT_TESTS = uint64_t{1} << 20;

		// Counts from here; the event test's IOP step checks the bound (after the hook in place).
		static void Arm()
		{
			if (eeEventHooks.iop_event_test != &Check)
			{
				s_next = eeEventHooks.iop_event_test;
				eeEventHooks.iop_event_test = &Check;
			}
			s_start = cpuRegs.cycle;
			s_event_tests = 0;
			s_exceeded = false;
		}

		static bool Exceeded() { return s_exceeded; }

		static std::string What()
		{
			return "did not halt within " + std::to_string(CYCLES) + " cycles or " + std::to_string(EVENT_TESTS) + " event tests";
		}

	private:
		static void Check()
		{
			if (s_next)
				s_next();
			s_event_tests++;
			if (!s_exceeded && (s_event_tests > EVENT_TESTS || cpuRegs.cycle - s_start > CYCLES))
			{
				s_exceeded = true;
				eeActiveCpu->ExitExecution();
			}
		}

		static inline void (*s_next)() = nullptr;
		static inline uint64_t s_start = 0;
		static inline uint64_t s_event_tests = 0;
		static inline bool s_exceeded = false;
	};

	class RecompilerProgramsFixture : public InterpreterFixture
	{
	protected:
		// A fresh memory map, with the provider and fast memory as asked; the caller may change more
		// of the configuration before InstallHaltPort.
		static void Configure(bool rec, bool fastmem)
		{
			Rebuild(fastmem, false);
			EmuConfig.Cpu.Recompiler.EnableEE = rec;
			EmuConfig.Cpu.Recompiler.EnableFastmem = fastmem;
		}

		// The interpreter installed and the CPU reset, with the halt port and exception vectors that
		// halt and then stay put.
		static void InstallHaltPort()
		{
			intInstall();
			cpuReset();
			MapHaltPort();
			cpuRegs.CP0.Status = 0;
			for (uint32_t vector : {0x000u, 0x180u, 0x200u})
			{
				const uint32_t stub[] = {0x3C1AAF00, 0x341B0000 | HALT_EXCEPTION, 0xAF5B0000, 0x1000FFFF, 0};
				std::memcpy(Block().Main + vector, stub, sizeof(stub));
			}
			g_halt = {};
		}

		// GPRs 1 to 31, low and high halves, from the generator.
		static void RandomiseGprs(std::mt19937_64& rng)
		{
			for (int i = 1; i < 32; i++)
			{
				cpuRegs.GPR[i].UD[0] = rng();
				cpuRegs.GPR[i].UD[1] = rng();
			}
		}

		// The loaded program on a provider, from its reset, until it leaves.
		static void Execute(R5900Cpu* cpu)
		{
			eeActiveCpu = cpu;
			// The recompiler's reset is recResetEE.
			cpu->Reset();
			intExitRequested = false;
			recExitPending = false;
			RunBound::Arm();
			cpu->Execute();
		}

		// The loaded program on a provider of a batch: the recompiler keeps the blocks it compiled
		// before (the caller clears the program's own pages first), the interpreter starts from its
		// reset.
		static void ExecuteInBatch(bool rec)
		{
			if (rec)
			{
				eeActiveCpu = &eeRecompilerCpu;
				recExitPending = false;
				RunBound::Arm();
				recExecuteEE();
			}
			else
			{
				eeActiveCpu = &eeInterpreterCpu;
				eeInterpreterCpu.Reset();
				RunBound::Arm();
				eeInterpreterCpu.Execute();
			}
		}

		static void ExpectSameGprs(const R5900Registers& a, const R5900Registers& b)
		{
			EXPECT_EQ(b.pc, a.pc);
			for (int i = 0; i < 32; i++)
			{
				EXPECT_EQ(b.GPR[i].UD[0], a.GPR[i].UD[0]) << "GPR " << i << " low";
				EXPECT_EQ(b.GPR[i].UD[1], a.GPR[i].UD[1]) << "GPR " << i << " high";
			}
		}

		// The halt, then a branch to itself: both providers leave with the PC on that branch.
		static std::string HaltLoop()
		{
			return "\n lui $26, 0xaf00\n sw $0, 0($26)\nhalt_loop:\n b halt_loop\n nop\n";
		}
	};
} // namespace RecProgramsTest
