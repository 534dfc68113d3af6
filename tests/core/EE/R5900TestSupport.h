// Shared pieces of the EE interpreter tests: instruction encoders, a test-time assembler, and a
// fixture that installs the interpreter over the EE memory map with a halt port (a page whose store
// handler records the value and leaves the interpreter) and exception vectors that store to it.
#pragma once

#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/EE/memory/vtlb.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"

#include "EETestSupport.h"
#include "tests/TestMipsWords.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace R5900Test
{
	using MipsWords::I;
	using MipsWords::R;
	using MipsWords::Special;

	// Where programs are loaded (kseg0) and their physical place in RAM.
	constexpr uint32_t PROGRAM_ADDRESS = 0x80010000;
	constexpr uint32_t PROGRAM_PHYS = 0x10000;
	// The halt port (kseg1 view of an otherwise unused physical page).
	constexpr uint32_t HALT_PHYS = 0x0F000000;
	constexpr uint32_t HALT_ADDRESS = 0xA0000000 | HALT_PHYS;
	// The value the exception vectors store to the halt port.
	constexpr uint32_t HALT_EXCEPTION = 0xEEEE;

	struct HaltLog
	{
		int stores = 0;
		uint32_t value = 0;
	};
	inline HaltLog g_halt;

	inline VTLB_CALL void HaltWrite32(uint32_t, uint32_t value)
	{
		g_halt.stores++;
		g_halt.value = value;
		eeActiveCpu->ExitExecution();
	}

	// Runs the command that writes a program's binary to bin; the binary's words, or none with a
	// failure that says what the command needs.
	inline std::vector<uint32_t> AssembledWords(const std::string& command, const std::string& bin, const char* needed)
	{
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << needed << ": " << command;
			return {};
		}
		std::ifstream in(bin, std::ios::binary);
		const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<uint32_t> words(bytes.size() / 4);
		std::memcpy(words.data(), bytes.data(), words.size() * 4);
		return words;
	}

	// Assembles R5900 source with the system cross assembler; the words of its .text section.
	inline std::vector<uint32_t> Assemble(const std::string& source)
	{
		TestTempDir dir("r5900_asm");
		{
			std::ofstream out(dir.File("prog.s"));
			out << ".set noreorder\n.set noat\n" << source << "\n";
		}
		const std::string command = "mipsel-linux-gnu-as -march=r5900 -mabi=eabi -o '" + dir.File("prog.o") + "' '" +
									dir.File("prog.s") + "' && mipsel-linux-gnu-objcopy -O binary -j .text '" +
									dir.File("prog.o") + "' '" + dir.File("prog.bin") + "'";
		return AssembledWords(command, dir.File("prog.bin"), "the assembler (binutils-mipsel-linux-gnu) is needed");
	}

	class InterpreterFixture : public EETest::EEMemoryFixture
	{
	protected:
		// The halt port's page: its stores go to HaltWrite32.
		static void MapHaltPort()
		{
			const vtlbHandler id = vtlb_CreateHandler(
				nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HaltWrite32, nullptr, nullptr);
			vtlb_MapHandlerRange(id, HALT_PHYS, VTLB::PAGE_SIZE);
			vtlb_MapVirtualRange(HALT_ADDRESS, HALT_PHYS, VTLB::PAGE_SIZE);
		}

		void SetUp() override
		{
			EEMemoryFixture::SetUp();
			intInstall();
			cpuReset();
			eeActiveCpu = &eeInterpreterCpu;
			intExitRequested = false;
			intLastBranchTarget = 0;
			g_halt = {};
			MapHaltPort();
			// Kernel mode, exceptions at the RAM vectors.
			cpuRegs.CP0.Status = 0;
			for (uint32_t vector : {0x000u, 0x180u, 0x200u})
			{
				const uint32_t stub[] = {0x3C1AAF00, 0x341B0000 | HALT_EXCEPTION, 0xAF5B0000, 0};
				std::memcpy(Block().Main + vector, stub, sizeof(stub));
			}
		}

		void TearDown() override
		{
			eeEventHooks = EEEventHooks{};
			EEMemoryFixture::TearDown();
		}

		static void Load(const std::vector<uint32_t>& words, uint32_t address = PROGRAM_ADDRESS)
		{
			std::memcpy(Block().Main + (address & 0x1FFFFFFF), words.data(), words.size() * 4);
			cpuRegs.pc = address;
		}

		// Runs one instruction (with its delay slot when it branches) from PROGRAM_ADDRESS.
		static void Step(const std::vector<uint32_t>& words)
		{
			Load(words);
			eeInterpreterCpu.Step();
		}

		// Runs a program until it stores to the halt port (its source ends with the halt).
		static void Run(const std::vector<uint32_t>& words)
		{
			Load(words);
			eeInterpreterCpu.Execute();
		}

		static std::string HaltSource()
		{
			return "\n lui $26, 0xaf00\n sw $0, 0($26)\n nop\n";
		}

		static uint32_t ExcCode() { return (cpuRegs.CP0.Cause >> 2) & 31; }
	};
} // namespace R5900Test
