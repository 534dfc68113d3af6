// Shared pieces of the vector-unit tests: a small micro-instruction encoder, a fixture that gives
// both units their memories and clean records, and helpers to load and run programs.
#pragma once

#include "core/Config.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "tests/TestTempDir.h"
#include "tests/support/TestEEBus.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace VUTest
{
	// dest masks as the instruction word holds them (x 8, y 4, z 2, w 1).
	constexpr uint32_t X = 8, Y = 4, Z = 2, W = 1, XYZW = 15;

	// Upper-word flag bits.
	constexpr uint32_t IBIT = 1u << 31, EBIT = 1u << 30, MBIT = 1u << 29, DBIT = 1u << 28, TBIT = 1u << 27;

	// An upper main-group word: function, dest, ft, fs, fd.
	constexpr uint32_t Upper(uint32_t function, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
	{
		return (dest << 21) | (ft << 16) | (fs << 11) | (fd << 6) | function;
	}

	// Function codes of the main group.
	namespace Fn
	{
		constexpr uint32_t ADDbc = 0x00, SUBbc = 0x04, MADDbc = 0x08, MSUBbc = 0x0C, MAXbc = 0x10, MINIbc = 0x14,
						   MULbc = 0x18, MULq = 0x1C, MAXi = 0x1D, MULi = 0x1E, MINIi = 0x1F, ADDq = 0x20, MADDq = 0x21,
						   ADDi = 0x22, MADDi = 0x23, SUBq = 0x24, MSUBq = 0x25, SUBi = 0x26, MSUBi = 0x27, ADD = 0x28,
						   MADD = 0x29, MUL = 0x2A, MAX = 0x2B, SUB = 0x2C, MSUB = 0x2D, OPMSUB = 0x2E, MINI = 0x2F;
	}

	// An upper FD-group word: group slot (bits 6-10) and group (bits 0-1).
	constexpr uint32_t UpperFD(uint32_t slot, uint32_t group, uint32_t dest, uint32_t ft, uint32_t fs)
	{
		return (dest << 21) | (ft << 16) | (fs << 11) | (slot << 6) | 0x3C | group;
	}
	constexpr uint32_t UPPER_NOP = UpperFD(0x0B, 3, 0, 0, 0);

	// Lower words.
	constexpr uint32_t LowerOp(uint32_t op, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t rest)
	{
		return (op << 25) | (dest << 21) | (ft << 16) | (fs << 11) | rest;
	}
	// A T3-group word: slot (bits 6-10), group (bits 0-1).
	constexpr uint32_t LowerT3(uint32_t slot, uint32_t group, uint32_t dest, uint32_t ft, uint32_t fs)
	{
		return (0x40u << 25) | (dest << 21) | (ft << 16) | (fs << 11) | (slot << 6) | 0x3C | group;
	}
	// MOVE VF0, VF0: occupies no unit.
	constexpr uint32_t LOWER_NOP = LowerT3(0x0C, 0, 0, 0, 0);
	// DIV Q, fs.fsf, ft.ftf.
	constexpr uint32_t LowerDIV(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf)
	{
		return LowerT3(0x0E, 0, (ftf << 2) | fsf, ft, fs);
	}
	constexpr uint32_t LOWER_WAITQ = LowerT3(0x0E, 3, 0, 0, 0);
	constexpr uint32_t LOWER_WAITP = LowerT3(0x1E, 3, 0, 0, 0);
	// ESIN P, fs.fsf (latency 29).
	constexpr uint32_t LowerESIN(uint32_t fs, uint32_t fsf) { return LowerT3(0x1F, 0, fsf, 0, fs); }
	// ILW.dest it, imm(is).
	constexpr uint32_t LowerILW(uint32_t dest, uint32_t it, uint32_t is, uint32_t imm)
	{
		return LowerOp(0x04, dest, it, is, imm & 0x7FF);
	}
	// IBEQ it, is, offset.
	constexpr uint32_t LowerIBEQ(uint32_t it, uint32_t is, uint32_t offset)
	{
		return LowerOp(0x28, 0, it, is, offset & 0x7FF);
	}

	// Lower-table slots (bits 25-31).
	namespace Lo
	{
		constexpr uint32_t LQ = 0x00, SQ = 0x01, ILW = 0x04, ISW = 0x05, IADDIU = 0x08, ISUBIU = 0x09, FCEQ = 0x10,
						   FCSET = 0x11, FCAND = 0x12, FCOR = 0x13, FSEQ = 0x14, FSSET = 0x15, FSAND = 0x16, FSOR = 0x17,
						   FMEQ = 0x18, FMAND = 0x1A, FMOR = 0x1B, FCGET = 0x1C, B = 0x20, BAL = 0x21, JR = 0x24, JALR = 0x25,
						   IBEQ = 0x28, IBNE = 0x29, IBLTZ = 0x2C, IBGTZ = 0x2D, IBLEZ = 0x2E, IBGEZ = 0x2F;
	}
	// A word with an 11-bit immediate: LQ, SQ, ILW, ISW, the branches (fields it, is).
	constexpr uint32_t LowerImm11(uint32_t op, uint32_t dest, uint32_t it, uint32_t is, int32_t imm)
	{
		return LowerOp(op, dest, it, is, static_cast<uint32_t>(imm) & 0x7FF);
	}
	// IADDIU, ISUBIU: imm15 split into bits 0-10 and 21-24.
	constexpr uint32_t LowerImm15(uint32_t op, uint32_t it, uint32_t is, uint32_t imm)
	{
		return LowerOp(op, (imm >> 11) & 0xF, it, is, imm & 0x7FF);
	}
	// The status-flag tests: imm12 split into bits 0-10 and 21.
	constexpr uint32_t LowerImm12(uint32_t op, uint32_t it, uint32_t is, uint32_t imm)
	{
		return LowerOp(op, (imm >> 11) & 1, it, is, imm & 0x7FF);
	}
	// The clip-flag tests: imm24 in bits 0-23.
	constexpr uint32_t LowerImm24(uint32_t op, uint32_t imm)
	{
		return (op << 25) | (imm & 0xFFFFFF);
	}
	// LowerOP integer instructions: IADD 0x30, ISUB 0x31, IAND 0x34, IOR 0x35 (id, is, it); IADDI
	// 0x32 (it, is, imm5).
	constexpr uint32_t LowerIntOp(uint32_t function, uint32_t it, uint32_t is, uint32_t id)
	{
		return LowerOp(0x40, 0, it, is, (id << 6) | function);
	}
	constexpr uint32_t LowerIADDI(uint32_t it, uint32_t is, int32_t imm)
	{
		return LowerOp(0x40, 0, it, is, ((static_cast<uint32_t>(imm) & 0x1F) << 6) | 0x32);
	}
	// IADDIU it, is, imm: VI[it] = VI[is] + imm.
	constexpr uint32_t LowerIADDIU(uint32_t it, uint32_t is, uint32_t imm)
	{
		return LowerImm15(0x08, it, is, imm);
	}

	// Assembles EE instructions (COP2 moves, branches, calls and macro instructions), one per line,
	// with the system cross assembler; their words, one per line. A test failure and no words when
	// the assembler fails or a line is not one instruction.
	inline std::vector<uint32_t> AssembleEE(const std::vector<std::string>& lines)
	{
		constexpr uint32_t END_MARK = 0xFFFFFFFF;
		TestTempDir dir("vu_ee_as");
		{
			std::ofstream source(dir.File("ee.s"));
			source << ".set noreorder\n.set noat\n";
			for (const std::string& line : lines)
				source << " " << line << "\n";
			source << " .word 0xffffffff\n";
		}
		const std::string command = "mipsel-linux-gnu-as -march=r5900 -mabi=eabi -o '" + dir.File("ee.o") + "' '" +
									dir.File("ee.s") + "' && mipsel-linux-gnu-objcopy -O binary -j .text '" +
									dir.File("ee.o") + "' '" + dir.File("ee.bin") + "'";
		if (std::system(command.c_str()) != 0)
		{
			ADD_FAILURE() << "the assembler (binutils-mipsel-linux-gnu) is needed: " << command;
			return {};
		}
		std::ifstream in(dir.File("ee.bin"), std::ios::binary);
		const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<uint32_t> words(bytes.size() / 4);
		std::memcpy(words.data(), bytes.data(), words.size() * 4);
		if (words.size() <= lines.size() || words[lines.size()] != END_MARK)
		{
			ADD_FAILURE() << "not one instruction per line";
			return {};
		}
		words.resize(lines.size());
		return words;
	}

	struct Pair
	{
		uint32_t lower;
		uint32_t upper;
	};

	// A pair of NOPs, and the same with the E bit (the program ends after the next pair).
	constexpr Pair NOPS = {LOWER_NOP, UPPER_NOP};
	constexpr Pair END = {LOWER_NOP, UPPER_NOP | EBIT};

	inline uint32_t F(float value)
	{
		return std::bit_cast<uint32_t>(value);
	}

	inline float AsFloat(uint32_t bits)
	{
		return std::bit_cast<float>(bits);
	}

	inline void SetVF(VURegisters& vu, uint32_t reg, float x, float y, float z, float w)
	{
		vu.VF[reg].F[0] = x;
		vu.VF[reg].F[1] = y;
		vu.VF[reg].F[2] = z;
		vu.VF[reg].F[3] = w;
	}

	inline void SetVFBits(VURegisters& vu, uint32_t reg, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
	{
		vu.VF[reg].UL[0] = x;
		vu.VF[reg].UL[1] = y;
		vu.VF[reg].UL[2] = z;
		vu.VF[reg].UL[3] = w;
	}

	inline uint32_t& VpuStat()
	{
		return VU0.VI[REG_VPU_STAT].UL;
	}

	inline uint32_t& Fbrst()
	{
		return VU0.VI[REG_FBRST].UL;
	}

	// Runs fn with the host control word set to `word`, restoring the old one.
	template <typename Fn>
	void WithControlWord(uint32_t word, Fn&& fn)
	{
		const uint32_t saved = _mm_getcsr();
		_mm_setcsr(word);
		fn();
		_mm_setcsr(saved);
	}

	// Both units with their memories, clean records, a clean hardware block (a test's EE bus) and
	// default settings.
	class VUFixture : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			ASSERT_TRUE(SysMemory::Allocate());
			vuMemoryReserve();
		}

		static void TearDownTestSuite()
		{
			vuMemoryRelease();
			SysMemory::Release();
		}

		void SetUp() override
		{
			EmuConfig = KorvuConfig{};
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
			m_bus.Clear();
			// The GIF unit and its FIFO, which the EE's hooks reset with the register block.
			gifUnit.Reset(false);
			gifDmaReset();
			cpuRegs.cycle = 0;
		}

		static VURegisters& Unit(int n) { return vuRegs[n]; }
		static BaseVUmicroCPU& Core(int n) { return n ? static_cast<BaseVUmicroCPU&>(vu1Interp) : vu0Interp; }

		// Writes pairs into the unit's micro memory from instruction index `at`.
		static void Load(int n, const std::vector<Pair>& program, uint32_t at = 0)
		{
			uint8_t* mem = Unit(n).microMem + at * 8;
			for (const Pair& p : program)
			{
				std::memcpy(mem, &p.lower, 4);
				std::memcpy(mem + 4, &p.upper, 4);
				mem += 8;
			}
		}

		// Marks the unit running at instruction index `index` from the unit's current cycle.
		static void Start(int n, uint32_t index = 0)
		{
			VpuStat() |= n ? 0x100u : 0x1u;
			Unit(n).VI[REG_TPC].UL = index;
		}

		static bool Running(int n) { return (VpuStat() & (n ? 0x100u : 0x1u)) != 0; }

		// The EE as the units reach it.
		TestEEBus m_bus;
	};
} // namespace VUTest
