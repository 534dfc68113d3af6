#include "tests/core/VU/VUTestSupport.h"
#include "tests/TestTempDir.h"

#include "core/VU/VUflags.h"
#include "core/VU/VUops.h"
#include "core/VifRegisters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace VUTest;

namespace
{
	// Round toward zero with denormals-are-zero and flush-to-zero: the units' default word.
	constexpr uint32_t DEFAULT_WORD = 0xFFC0;
	// Round to nearest, denormals-are-zero and flush-to-zero.
	constexpr uint32_t NEAREST_WORD = 0x9FC0;
	// Round toward zero, denormals kept.
	constexpr uint32_t NO_DAZ_WORD = 0x7F80;

	class VUUpperTest : public VUFixture
	{
	protected:
		// Runs one upper instruction through the unit's table under the given control word.
		static void RunUpper(int n, uint32_t word, uint32_t control = DEFAULT_WORD)
		{
			VURegisters& vu = Unit(n);
			const VUDispatchTables& tables = n ? vu1Tables : vu0Tables;
			vu.code = word;
			WithControlWord(control, [&] { tables.upper[word & 0x3F](); });
		}
	};

	struct Vec
	{
		uint32_t x, y, z, w;
		bool operator==(const Vec&) const = default;
	};

	Vec VecOf(const VECTOR& v)
	{
		return {v.UL[0], v.UL[1], v.UL[2], v.UL[3]};
	}

	Vec Floats(float x, float y, float z, float w)
	{
		return {F(x), F(y), F(z), F(w)};
	}

	std::ostream& operator<<(std::ostream& os, const Vec& v)
	{
		char text[96];
		std::snprintf(text, sizeof(text), "(%08X %08X %08X %08X)", v.x, v.y, v.z, v.w);
		return os << text;
	}
} // namespace

// The encoder of these tests against the assembler's COP2 macro forms, whose bits 0-24 are the
// micro upper word.
TEST(VUEncoding, UpperWordsMatchTheAssembler)
{
	struct Row
	{
		const char* text;
		uint32_t word;
	};
	const Row rows[] = {
		{"vaddy.xyzw $vf1, $vf2, $vf3y", Upper(Fn::ADDbc + 1, XYZW, 3, 2, 1)},
		{"vsuby.xyzw $vf1, $vf2, $vf3y", Upper(Fn::SUBbc + 1, XYZW, 3, 2, 1)},
		{"vmaddy.xyzw $vf1, $vf2, $vf3y", Upper(Fn::MADDbc + 1, XYZW, 3, 2, 1)},
		{"vmsuby.xyzw $vf1, $vf2, $vf3y", Upper(Fn::MSUBbc + 1, XYZW, 3, 2, 1)},
		{"vmaxy.xyzw $vf1, $vf2, $vf3y", Upper(Fn::MAXbc + 1, XYZW, 3, 2, 1)},
		{"vminiy.xyzw $vf1, $vf2, $vf3y", Upper(Fn::MINIbc + 1, XYZW, 3, 2, 1)},
		{"vmuly.xyzw $vf1, $vf2, $vf3y", Upper(Fn::MULbc + 1, XYZW, 3, 2, 1)},
		{"vmulq.xyzw $vf1, $vf2, $Q", Upper(Fn::MULq, XYZW, 0, 2, 1)},
		{"vmaxi.xyzw $vf1, $vf2, $I", Upper(Fn::MAXi, XYZW, 0, 2, 1)},
		{"vmuli.xyzw $vf1, $vf2, $I", Upper(Fn::MULi, XYZW, 0, 2, 1)},
		{"vminii.xyzw $vf1, $vf2, $I", Upper(Fn::MINIi, XYZW, 0, 2, 1)},
		{"vaddq.xyzw $vf1, $vf2, $Q", Upper(Fn::ADDq, XYZW, 0, 2, 1)},
		{"vmaddq.xyzw $vf1, $vf2, $Q", Upper(Fn::MADDq, XYZW, 0, 2, 1)},
		{"vaddi.xyzw $vf1, $vf2, $I", Upper(Fn::ADDi, XYZW, 0, 2, 1)},
		{"vmaddi.xyzw $vf1, $vf2, $I", Upper(Fn::MADDi, XYZW, 0, 2, 1)},
		{"vsubq.xyzw $vf1, $vf2, $Q", Upper(Fn::SUBq, XYZW, 0, 2, 1)},
		{"vmsubq.xyzw $vf1, $vf2, $Q", Upper(Fn::MSUBq, XYZW, 0, 2, 1)},
		{"vsubi.xyzw $vf1, $vf2, $I", Upper(Fn::SUBi, XYZW, 0, 2, 1)},
		{"vmsubi.xyzw $vf1, $vf2, $I", Upper(Fn::MSUBi, XYZW, 0, 2, 1)},
		{"vadd.xyzw $vf1, $vf2, $vf3", Upper(Fn::ADD, XYZW, 3, 2, 1)},
		{"vmadd.xyzw $vf1, $vf2, $vf3", Upper(Fn::MADD, XYZW, 3, 2, 1)},
		{"vmul.xyzw $vf1, $vf2, $vf3", Upper(Fn::MUL, XYZW, 3, 2, 1)},
		{"vmax.xyzw $vf1, $vf2, $vf3", Upper(Fn::MAX, XYZW, 3, 2, 1)},
		{"vsub.xyzw $vf1, $vf2, $vf3", Upper(Fn::SUB, XYZW, 3, 2, 1)},
		{"vmsub.xyzw $vf1, $vf2, $vf3", Upper(Fn::MSUB, XYZW, 3, 2, 1)},
		{"vopmsub.xyz $vf1, $vf2, $vf3", Upper(Fn::OPMSUB, X | Y | Z, 3, 2, 1)},
		{"vmini.xyzw $vf1, $vf2, $vf3", Upper(Fn::MINI, XYZW, 3, 2, 1)},
		{"vaddw.xz $vf31, $vf17, $vf9w", Upper(Fn::ADDbc + 3, X | Z, 9, 17, 31)},
		{"vmulx.w $vf0, $vf30, $vf5x", Upper(Fn::MULbc, W, 5, 30, 0)},
		{"vnop", UPPER_NOP},
		{"vclipw.xyz $vf2xyz, $vf3w", UpperFD(0x07, 3, X | Y | Z, 3, 2)},
		{"vaddax.xyzw $ACC, $vf2, $vf3x", UpperFD(0x00, 0, XYZW, 3, 2)},
	};

	TestTempDir dir("vu_as");
	ASSERT_TRUE(dir.IsValid());
	{
		std::ofstream source(dir.File("upper.s"));
		source << ".set noreorder\n";
		for (const Row& row : rows)
			source << row.text << "\n";
	}
	const std::string command = "mipsel-linux-gnu-as -march=r5900 -o '" + dir.File("upper.o") + "' '" + dir.File("upper.s") +
								"' && mipsel-linux-gnu-objcopy -O binary -j .text '" + dir.File("upper.o") + "' '" +
								dir.File("upper.bin") + "'";
	ASSERT_EQ(std::system(command.c_str()), 0) << "the assembler (binutils-mipsel-linux-gnu) is needed: " << command;

	std::ifstream in(dir.File("upper.bin"), std::ios::binary);
	const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GE(bytes.size(), std::size(rows) * 4);
	for (size_t i = 0; i < std::size(rows); i++)
	{
		uint32_t word;
		std::memcpy(&word, bytes.data() + i * 4, 4);
		EXPECT_EQ(word >> 25, 0x25u) << rows[i].text; // COP2, CO
		EXPECT_EQ(word & 0x01FFFFFF, rows[i].word) << rows[i].text;
	}
}

namespace
{
	// Assembles COP2 macro-mode lines and returns their words (empty when the assembler fails).
	std::vector<uint32_t> AssembleMacro(const std::vector<std::string>& lines)
	{
		TestTempDir dir("vu_as_lower");
		if (!dir.IsValid())
			return {};
		{
			std::ofstream source(dir.File("lower.s"));
			source << ".set noreorder\n";
			for (const std::string& line : lines)
				source << line << "\n";
		}
		const std::string command = "mipsel-linux-gnu-as -march=r5900 -o '" + dir.File("lower.o") + "' '" + dir.File("lower.s") +
									"' && mipsel-linux-gnu-objcopy -O binary -j .text '" + dir.File("lower.o") + "' '" +
									dir.File("lower.bin") + "'";
		if (std::system(command.c_str()) != 0)
			return {};
		std::ifstream in(dir.File("lower.bin"), std::ios::binary);
		const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<uint32_t> words(bytes.size() / 4);
		std::memcpy(words.data(), bytes.data(), words.size() * 4);
		return words;
	}
} // namespace

// The macro forms of the FD groups and of the LowerOP instructions carry the micro word's bits
// 0-24; the encoder of these tests against them.
TEST(VUEncoding, FDGroupAndLowerOpWordsMatchTheAssembler)
{
	struct Row
	{
		const char* text;
		uint32_t word;
	};
	const Row rows[] = {
		{"vitof4.xyzw $vf1, $vf2", UpperFD(0x04, 1, XYZW, 1, 2)},
		{"vftoi15.xy $vf1, $vf2", UpperFD(0x05, 3, X | Y, 1, 2)},
		{"vabs.w $vf1, $vf2", UpperFD(0x07, 1, W, 1, 2)},
		{"vmulaq.xyzw $ACC, $vf2, $Q", UpperFD(0x07, 0, XYZW, 0, 2)},
		{"vmaddai.xyzw $ACC, $vf2, $I", UpperFD(0x08, 3, XYZW, 0, 2)},
		{"vopmula.xyz $ACC, $vf2, $vf3", UpperFD(0x0B, 2, X | Y | Z, 3, 2)},
		{"vmove.xz $vf1, $vf2", LowerT3(0x0C, 0, X | Z, 1, 2)},
		{"vmr32.xyzw $vf1, $vf2", LowerT3(0x0C, 1, XYZW, 1, 2)},
		{"vlqi.xyzw $vf1, ($vi2++)", LowerT3(0x0D, 0, XYZW, 1, 2)},
		{"vsqi.xyzw $vf1, ($vi2++)", LowerT3(0x0D, 1, XYZW, 2, 1)},
		{"vlqd.y $vf1, (--$vi2)", LowerT3(0x0D, 2, Y, 1, 2)},
		{"vsqd.z $vf1, (--$vi2)", LowerT3(0x0D, 3, Z, 2, 1)},
		{"vdiv $Q, $vf1x, $vf2y", LowerDIV(1, 0, 2, 1)},
		{"vsqrt $Q, $vf2z", LowerT3(0x0E, 1, (2 << 2) | 1, 2, 0)}, // fsf filled in; SQRT does not read it
		{"vrsqrt $Q, $vf1w, $vf2x", LowerT3(0x0E, 2, 3, 2, 1)},
		{"vwaitq", LOWER_WAITQ},
		{"vmtir $vi3, $vf1y", LowerT3(0x0F, 0, 1, 3, 1)},
		{"vmfir.xyzw $vf1, $vi3", LowerT3(0x0F, 1, XYZW, 1, 3)},
		{"vilwr.x $vi3, ($vi4)", LowerT3(0x0F, 2, X, 3, 4)},
		{"viswr.y $vi3, ($vi4)", LowerT3(0x0F, 3, Y, 3, 4)},
		{"vrnext.xyzw $vf1, $R", LowerT3(0x10, 0, XYZW, 1, 0)},
		{"vrget.xyzw $vf1, $R", LowerT3(0x10, 1, XYZW, 1, 0)},
		{"vrinit $R, $vf1z", LowerT3(0x10, 2, 2, 0, 1)},
		{"vrxor $R, $vf1w", LowerT3(0x10, 3, 3, 0, 1)},
		{"viadd $vi1, $vi2, $vi3", LowerIntOp(0x30, 3, 2, 1)},
		{"visub $vi1, $vi2, $vi3", LowerIntOp(0x31, 3, 2, 1)},
		{"viaddi $vi1, $vi2, -3", LowerIADDI(1, 2, -3)},
		{"viand $vi1, $vi2, $vi3", LowerIntOp(0x34, 3, 2, 1)},
		{"vior $vi1, $vi2, $vi3", LowerIntOp(0x35, 3, 2, 1)},
	};
	std::vector<std::string> lines;
	for (const Row& row : rows)
		lines.push_back(row.text);
	const std::vector<uint32_t> words = AssembleMacro(lines);
	// The section is padded to 16 bytes.
	ASSERT_GE(words.size(), std::size(rows)) << "the assembler (binutils-mipsel-linux-gnu) is needed";
	for (size_t i = 0; i < std::size(rows); i++)
	{
		EXPECT_EQ(words[i] >> 25, 0x25u) << rows[i].text; // COP2, CO
		EXPECT_EQ(words[i] & 0x01FFFFFF, rows[i].word & 0x01FFFFFF) << rows[i].text;
		if (i >= 6)
		{
			EXPECT_EQ(rows[i].word >> 25, 0x40u) << rows[i].text << ": LowerOP words sit in lower slot 0x40";
		}
	}
}

// Every member of the main group on exact values, on both units: fs = (1, 2, 3, 4),
// ft = (5, 6, 7, 8), ACC = (10, 20, 30, 40), I = 0.5, Q = 2, fd starts as (0, 0, 0, 99).
TEST_F(VUUpperTest, MainGroupResultsAndFlags)
{
	constexpr uint32_t KEPT_MAC = 0x1234, KEPT_STATUS = 0x5;
	struct Row
	{
		const char* name;
		uint32_t function;
		Vec result;
		uint32_t mac;
		uint32_t status;
	};
	const Row rows[] = {
		{"ADDy", Fn::ADDbc + 1, Floats(7, 8, 9, 10), 0, 0},
		{"SUBy", Fn::SUBbc + 1, Floats(-5, -4, -3, -2), 0xF0, 2},
		{"MADDy", Fn::MADDbc + 1, Floats(16, 32, 48, 64), 0, 0},
		{"MSUBy", Fn::MSUBbc + 1, Floats(4, 8, 12, 16), 0, 0},
		{"MAXy", Fn::MAXbc + 1, Floats(6, 6, 6, 6), KEPT_MAC, KEPT_STATUS},
		{"MINIy", Fn::MINIbc + 1, Floats(1, 2, 3, 4), KEPT_MAC, KEPT_STATUS},
		{"MULy", Fn::MULbc + 1, Floats(6, 12, 18, 24), 0, 0},
		{"MULw", Fn::MULbc + 3, Floats(8, 16, 24, 32), 0, 0},
		{"ADDx", Fn::ADDbc + 0, Floats(6, 7, 8, 9), 0, 0},
		{"MSUBz", Fn::MSUBbc + 2, Floats(3, 6, 9, 12), 0, 0},
		{"MULq", Fn::MULq, Floats(2, 4, 6, 8), 0, 0},
		{"MAXi", Fn::MAXi, Floats(1, 2, 3, 4), KEPT_MAC, KEPT_STATUS},
		{"MULi", Fn::MULi, Floats(0.5f, 1, 1.5f, 2), 0, 0},
		{"MINIi", Fn::MINIi, Floats(0.5f, 0.5f, 0.5f, 0.5f), KEPT_MAC, KEPT_STATUS},
		{"ADDq", Fn::ADDq, Floats(3, 4, 5, 6), 0, 0},
		{"MADDq", Fn::MADDq, Floats(12, 24, 36, 48), 0, 0},
		{"ADDi", Fn::ADDi, Floats(1.5f, 2.5f, 3.5f, 4.5f), 0, 0},
		{"MADDi", Fn::MADDi, Floats(10.5f, 21, 31.5f, 42), 0, 0},
		{"SUBq", Fn::SUBq, Floats(-1, 0, 1, 2), 0x84, 3},
		{"MSUBq", Fn::MSUBq, Floats(8, 16, 24, 32), 0, 0},
		{"SUBi", Fn::SUBi, Floats(0.5f, 1.5f, 2.5f, 3.5f), 0, 0},
		{"MSUBi", Fn::MSUBi, Floats(9.5f, 19, 28.5f, 38), 0, 0},
		{"ADD", Fn::ADD, Floats(6, 8, 10, 12), 0, 0},
		{"MADD", Fn::MADD, Floats(15, 32, 51, 72), 0, 0},
		{"MUL", Fn::MUL, Floats(5, 12, 21, 32), 0, 0},
		{"MAX", Fn::MAX, Floats(5, 6, 7, 8), KEPT_MAC, KEPT_STATUS},
		{"SUB", Fn::SUB, Floats(-4, -4, -4, -4), 0xF0, 2},
		{"MSUB", Fn::MSUB, Floats(5, 8, 9, 8), 0, 0},
		// x = 10 - 2 * 7, y = 20 - 3 * 5, z = 30 - 1 * 6; w and its MAC bits (0x1010 of 0x1234) kept.
		{"OPMSUB", Fn::OPMSUB, Floats(-4, 5, 24, 99), 0x1090, 0xA},
		{"MINI", Fn::MINI, Floats(1, 2, 3, 4), KEPT_MAC, KEPT_STATUS},
		{"unassigned 0x35", 0x35, Floats(0, 0, 0, 99), KEPT_MAC, KEPT_STATUS},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Row& row : rows)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			SetVF(vu, 1, 0, 0, 0, 99);
			SetVF(vu, 2, 1, 2, 3, 4);
			SetVF(vu, 3, 5, 6, 7, 8);
			vu.ACC.F[0] = 10, vu.ACC.F[1] = 20, vu.ACC.F[2] = 30, vu.ACC.F[3] = 40;
			vu.VI[REG_I].F = 0.5f;
			vu.VI[REG_Q].F = 2.0f;
			vu.macFlag = KEPT_MAC;
			vu.statusFlag = KEPT_STATUS;
			const VURegisters& other = Unit(1 - n);
			const Vec other_vf1 = VecOf(other.VF[1]);

			RunUpper(n, Upper(row.function, XYZW, 3, 2, 1));

			EXPECT_EQ(VecOf(vu.VF[1]), row.result) << "VU" << n << " " << row.name;
			EXPECT_EQ(vu.macFlag, row.mac) << "VU" << n << " " << row.name;
			EXPECT_EQ(vu.statusFlag, row.status) << "VU" << n << " " << row.name;
			EXPECT_EQ(VecOf(other.VF[1]), other_vf1) << "VU" << n << " " << row.name << " touched the other unit";
		}
	}
}

// The number rules as the arithmetic applies them: operand clamp, result check with the per-unit
// overflow switch, no fused multiply-add, rounding and denormals following the control word.
TEST_F(VUUpperTest, NumberRules)
{
	constexpr uint32_t PLUS_INF = 0x7F800000, MAX = 0x7F7FFFFF, NEG_MAX = 0xFF7FFFFF;
	struct Row
	{
		const char* name;
		int unit;
		uint32_t function;
		uint32_t dest;
		uint32_t fs_x, ft_x, acc_x, i;
		uint32_t control;
		bool vu0_overflow, vu1_overflow, add_sub_hack;
		uint32_t result_x;
		uint32_t mac;
	};
	const Row rows[] = {
		{"infinite operand clamped, sum stays finite", 0, Fn::ADDbc, X, F(1), PLUS_INF, 0, 0, DEFAULT_WORD, true, true, false, MAX, 0},
		{"infinite operand kept, VU0 stores infinity", 0, Fn::ADDbc, X, F(1), PLUS_INF, 0, 0, DEFAULT_WORD, false, false, false, PLUS_INF, 0x8000},
		{"VU1 clamps results by its own switch", 1, Fn::ADDbc, X, F(1), PLUS_INF, 0, 0, DEFAULT_WORD, false, true, false, MAX, 0x8000},
		{"VU0 ignores VU1's switch", 0, Fn::ADDbc, X, F(1), PLUS_INF, 0, 0, DEFAULT_WORD, false, true, false, PLUS_INF, 0x8000},
		{"NaN result clamped with its sign", 1, Fn::ADDbc, X, 0xFF800000, PLUS_INF, 0, 0, DEFAULT_WORD, false, true, false, NEG_MAX, 0x8080},
		{"minus zero sets Z and S", 0, Fn::MULbc, X, F(-1), F(0), 0, 0, DEFAULT_WORD, true, true, false, 0x80000000, 0x0088},
		{"denormal operands act as signed zeros", 1, Fn::ADDbc, X, 0x00000001, 0x80000001, 0, 0, DEFAULT_WORD, true, true, false, 0, 0x0008},
		{"tiny product flushed by the host", 0, Fn::MULbc, X, F(1e-20f), F(1e-20f), 0, 0, DEFAULT_WORD, true, true, false, 0, 0x0008},
		{"tiny product without DAZ/FTZ underflows", 0, Fn::MULbc, X, F(1e-20f), F(1e-20f), 0, 0, NO_DAZ_WORD, true, true, false, 0, 0x0808},
		{"product rounded toward zero before the add", 0, Fn::MADDbc, X, MAX, F(2), NEG_MAX, 0, DEFAULT_WORD, true, true, false, 0, 0x0008},
		{"product rounded to nearest overflows", 0, Fn::MADDbc, X, MAX, F(2), NEG_MAX, 0, NEAREST_WORD, true, true, false, MAX, 0x8000},
		{"ADDi without the gap rule", 0, Fn::ADDi, X, F(1), 0, 0, 0xB0800000, DEFAULT_WORD, true, true, false, 0x3F7FFFFF, 0},
		{"ADDi with the gap rule", 1, Fn::ADDi, X, F(1), 0, 0, 0xB0800000, DEFAULT_WORD, true, true, true, 0x3F800000, 0},
		{"SUBi never applies the gap rule", 0, Fn::SUBi, X, F(1), 0, 0, 0x30800000, DEFAULT_WORD, true, true, true, 0x3F7FFFFF, 0},
		{"no field selected clears every MAC bit", 0, Fn::ADDbc, 0, F(1), F(1), 0, 0, DEFAULT_WORD, true, true, false, 0, 0},
	};
	for (const Row& row : rows)
	{
		SetUp();
		EmuConfig.Cpu.Recompiler.vu0Overflow = row.vu0_overflow;
		EmuConfig.Cpu.Recompiler.vu1Overflow = row.vu1_overflow;
		EmuConfig.Gamefixes.VuAddSubHack = row.add_sub_hack;
		VURegisters& vu = Unit(row.unit);
		vu.VF[2].UL[0] = row.fs_x;
		vu.VF[3].UL[0] = row.ft_x;
		vu.ACC.UL[0] = row.acc_x;
		vu.VI[REG_I].UL = row.i;
		vu.macFlag = 0xFFFF;
		vu.statusFlag = 0x30;

		RunUpper(row.unit, Upper(row.function, row.dest, 3, 2, 1), row.control);

		EXPECT_EQ(vu.VF[1].UL[0], (row.dest & X) ? row.result_x : 0u) << row.name;
		// y, z and w are not selected: their MAC bits are cleared.
		EXPECT_EQ(vu.macFlag, row.mac) << row.name;
		const uint32_t status = ((row.mac & 0xF) ? 1 : 0) | ((row.mac & 0xF0) ? 2 : 0) | ((row.mac & 0xF00) ? 4 : 0) | ((row.mac & 0xF000) ? 8 : 0);
		EXPECT_EQ(vu.statusFlag, status) << row.name << ": the summary replaces the whole working word";
	}
}

TEST_F(VUUpperTest, MaxAndMiniOrderBySignAndMagnitude)
{
	struct Row
	{
		uint32_t a, b;
		uint32_t max, mini;
	};
	const Row rows[] = {
		{0x80000000, 0x00000000, 0x00000000, 0x80000000}, // -0 and +0
		{F(-1), F(-2), F(-1), F(-2)},
		{F(-2), F(3), F(3), F(-2)},
		{0x7F800000, 0x7FC00000, 0x7FC00000, 0x7F800000}, // infinity and a NaN pattern
		{0xFF800000, F(-1), F(-1), 0xFF800000},
		{0x00000001, 0x00000000, 0x00000001, 0x00000000}, // denormals count by their patterns
		{F(5), F(5), F(5), F(5)},
	};
	for (const Row& row : rows)
	{
		for (const auto& [function, expected] : {std::pair{Fn::MAXbc, row.max}, std::pair{Fn::MINIbc, row.mini}})
		{
			SetUp();
			VU1.VF[2].UL[0] = row.a;
			VU1.VF[3].UL[0] = row.b;
			VU1.macFlag = 0xABCD;
			VU1.statusFlag = 0x7;
			RunUpper(1, Upper(function, X, 3, 2, 1));
			EXPECT_EQ(VU1.VF[1].UL[0], expected) << std::hex << row.a << " " << row.b << " function " << function;
			EXPECT_EQ(VU1.macFlag, 0xABCDu);
			EXPECT_EQ(VU1.statusFlag, 0x7u);
		}
	}

	// With fd = 0 MAXi does nothing at all.
	SetUp();
	VU0.VF[2].UL[0] = F(7);
	VU0.VI[REG_I].F = 9;
	RunUpper(0, Upper(Fn::MAXi, XYZW, 0, 2, 0));
	EXPECT_EQ(VecOf(VU0.VF[0]), Floats(0, 0, 0, 1));
}

TEST_F(VUUpperTest, OperandsAreReadBeforeTheDestinationIsWritten)
{
	// ADDx VF1, VF1, VF1x: y, z and w add the old x.
	SetVF(VU0, 1, 1, 2, 3, 4);
	RunUpper(0, Upper(Fn::ADDbc, XYZW, 1, 1, 1));
	EXPECT_EQ(VecOf(VU0.VF[1]), Floats(2, 3, 4, 5));

	// OPMSUB with fd = fs and dest x alone: x, y and z from the six old sources all the same.
	SetUp();
	SetVF(VU0, 2, 1, 2, 3, 4);
	SetVF(VU0, 3, 5, 6, 7, 8);
	VU0.ACC.F[0] = 10, VU0.ACC.F[1] = 20, VU0.ACC.F[2] = 30;
	RunUpper(0, Upper(Fn::OPMSUB, X, 3, 2, 2));
	EXPECT_EQ(VecOf(VU0.VF[2]), Floats(-4, 5, 24, 4));

	// fd = 0: VF0 keeps (0, 0, 0, 1); the flags show the discarded sums.
	SetUp();
	SetVF(VU1, 2, -1, 0, 1, 1);
	RunUpper(1, Upper(Fn::ADD, XYZW, 0, 2, 0));
	EXPECT_EQ(VecOf(VU1.VF[0]), Floats(0, 0, 0, 1));
	// (-1, 0, 1, 2): Z for y, S for x.
	EXPECT_EQ(VU1.macFlag, 0x84u);
	EXPECT_EQ(VU1.statusFlag, 3u);
}

TEST(VUTables, EmptySlotsShareOneNoOpAndUnitsHaveTheirOwnBodies)
{
	for (const VUDispatchTables* t : {&vu0Tables, &vu1Tables})
	{
		for (uint32_t i = 0x30; i < 0x3C; i++)
			EXPECT_EQ(t->upper[i], &vuNoOp) << i;
		for (uint32_t i = 0; i < 0x30; i++)
			EXPECT_NE(t->upper[i], &vuNoOp) << i;
		// The slot maps of the FD groups, the lower table, LowerOP and the T3 groups: which slots
		// hold an instruction.
		const uint32_t fd_used = 0xFFF; // slots 0x00-0x0B
		for (uint32_t g = 0; g < 4; g++)
			for (uint32_t i = 0; i < 32; i++)
			{
				const bool used = ((fd_used >> i) & 1) && !(g == 3 && (i == 0x0A || i == 0x0B));
				EXPECT_EQ(t->upperFD[g][i] != &vuNoOp, used) << "FD group " << g << " slot " << i;
			}
		const std::vector<uint32_t> lower_used = {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
			0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x20, 0x21, 0x24, 0x25, 0x28, 0x29, 0x2C, 0x2D, 0x2E, 0x2F, 0x40};
		for (uint32_t i = 0; i < 128; i++)
			EXPECT_EQ(t->lower[i] != &vuNoOp, std::find(lower_used.begin(), lower_used.end(), i) != lower_used.end()) << i;
		for (uint32_t i = 0; i < 64; i++)
			EXPECT_EQ(t->lowerOP[i] != &vuNoOp, i == 0x30 || i == 0x31 || i == 0x32 || i == 0x34 || i == 0x35 || i >= 0x3C) << i;
		const std::vector<uint32_t> t3_used[4] = {
			{0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x19, 0x1C, 0x1D, 0x1E, 0x1F},
			{0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F},
			{0x0D, 0x0E, 0x0F, 0x10, 0x1C, 0x1D, 0x1E, 0x1F},
			{0x0D, 0x0F, 0x10, 0x1C}, // WAITQ (0x0E) and WAITP (0x1E) do their waiting in the stall test
		};
		for (uint32_t g = 0; g < 4; g++)
			for (uint32_t i = 0; i < 32; i++)
			{
				bool used = std::find(t3_used[g].begin(), t3_used[g].end(), i) != t3_used[g].end();
				if (t == &vu1Tables && g == 0 && (i == 0x1A || i == 0x1B))
					used = true; // XTOP reads VIF1's TOP, XGKICK feeds GIF path 1: VU1 only
				EXPECT_EQ(t->lowerT3[g][i] != &vuNoOp, used) << "T3 group " << g << " slot " << i << (t == &vu0Tables ? " VU0" : " VU1");
			}
	}
	for (uint32_t i = 0; i < 64; i++)
	{
		if (i < 0x30 || i >= 0x3C)
		{
			EXPECT_NE(vu0Tables.upper[i], vu1Tables.upper[i]) << i << " shares a body between the units";
		}
	}
}

namespace
{
	// Runs single upper or lower words through the unit's tables.
	class VUOpsTest : public VUUpperTest
	{
	protected:
		static void RunLower(int n, uint32_t word, uint32_t control = DEFAULT_WORD)
		{
			VURegisters& vu = Unit(n);
			const VUDispatchTables& tables = n ? vu1Tables : vu0Tables;
			vu.code = word;
			WithControlWord(control, [&] { tables.lower[word >> 25](); });
		}
	};

	// The FD-group slot of an accumulator form: broadcast rows (group = bc), and the Q, I and
	// full-vector forms in their groups.
	constexpr uint32_t AccBc(uint32_t slot, uint32_t bc)
	{
		return UpperFD(slot, bc, XYZW, 3, 2);
	}
} // namespace

// Every accumulator form on exact values, on both units: fs = VF2 = (1, 2, 3, 4), ft = VF3 =
// (5, 6, 7, 8), ACC = (10, 20, 30, 40), I = 0.5, Q = 2. No VF register changes.
TEST_F(VUOpsTest, AccumulatorFormsWriteOnlyAcc)
{
	constexpr uint32_t KEPT_MAC = 0x1234, KEPT_STATUS = 0x5;
	struct Row
	{
		const char* name;
		uint32_t word;
		Vec acc;
		uint32_t mac;
		uint32_t status;
	};
	const Row rows[] = {
		{"ADDAx", AccBc(0x00, 0), Floats(6, 7, 8, 9), 0, 0},
		{"SUBAy", AccBc(0x01, 1), Floats(-5, -4, -3, -2), 0xF0, 2},
		{"MADDAz", AccBc(0x02, 2), Floats(17, 34, 51, 68), 0, 0},
		{"MSUBAw", AccBc(0x03, 3), Floats(2, 4, 6, 8), 0, 0},
		{"MULAx", AccBc(0x06, 0), Floats(5, 10, 15, 20), 0, 0},
		{"MULAy", AccBc(0x06, 1), Floats(6, 12, 18, 24), 0, 0},
		{"MULAz", AccBc(0x06, 2), Floats(7, 14, 21, 28), 0, 0},
		{"MULAw", AccBc(0x06, 3), Floats(8, 16, 24, 32), 0, 0},
		{"ADDAw", AccBc(0x00, 3), Floats(9, 10, 11, 12), 0, 0},
		{"SUBAx", AccBc(0x01, 0), Floats(-4, -3, -2, -1), 0xF0, 2},
		{"MADDAy", AccBc(0x02, 1), Floats(16, 32, 48, 64), 0, 0},
		{"MSUBAz", AccBc(0x03, 2), Floats(3, 6, 9, 12), 0, 0},
		{"MULAq", UpperFD(0x07, 0, XYZW, 0, 2), Floats(2, 4, 6, 8), 0, 0},
		{"ADDAq", UpperFD(0x08, 0, XYZW, 0, 2), Floats(3, 4, 5, 6), 0, 0},
		{"SUBAq", UpperFD(0x09, 0, XYZW, 0, 2), Floats(-1, 0, 1, 2), 0x84, 3},
		{"MADDAq", UpperFD(0x08, 1, XYZW, 0, 2), Floats(12, 24, 36, 48), 0, 0},
		{"MSUBAq", UpperFD(0x09, 1, XYZW, 0, 2), Floats(8, 16, 24, 32), 0, 0},
		{"MULAi", UpperFD(0x07, 2, XYZW, 0, 2), Floats(0.5f, 1, 1.5f, 2), 0, 0},
		{"ADDAi", UpperFD(0x08, 2, XYZW, 0, 2), Floats(1.5f, 2.5f, 3.5f, 4.5f), 0, 0},
		{"SUBAi", UpperFD(0x09, 2, XYZW, 0, 2), Floats(0.5f, 1.5f, 2.5f, 3.5f), 0, 0},
		{"MADDAi", UpperFD(0x08, 3, XYZW, 0, 2), Floats(10.5f, 21, 31.5f, 42), 0, 0},
		{"MSUBAi", UpperFD(0x09, 3, XYZW, 0, 2), Floats(9.5f, 19, 28.5f, 38), 0, 0},
		{"ADDA", UpperFD(0x0A, 0, XYZW, 3, 2), Floats(6, 8, 10, 12), 0, 0},
		{"SUBA", UpperFD(0x0B, 0, XYZW, 3, 2), Floats(-4, -4, -4, -4), 0xF0, 2},
		{"MADDA", UpperFD(0x0A, 1, XYZW, 3, 2), Floats(15, 32, 51, 72), 0, 0},
		{"MSUBA", UpperFD(0x0B, 1, XYZW, 3, 2), Floats(5, 8, 9, 8), 0, 0},
		{"MULA", UpperFD(0x0A, 2, XYZW, 3, 2), Floats(5, 12, 21, 32), 0, 0},
		// x = 2 * 7, y = 3 * 5, z = 1 * 6 whatever dest says; w and its MAC bits (0x1010) kept.
		{"OPMULA", UpperFD(0x0B, 2, X, 3, 2), Floats(14, 15, 6, 40), 0x1010, 0xA},
		// Only y selected: x, z and w keep ACC and their MAC bits clear.
		{"SUBAy.y", UpperFD(0x01, 1, Y, 3, 2), Floats(10, -4, 30, 40), 0x40, 2},
		{"ADDA with no field", UpperFD(0x0A, 0, 0, 3, 2), Floats(10, 20, 30, 40), 0, 0},
		{"NOP", UPPER_NOP, Floats(10, 20, 30, 40), KEPT_MAC, KEPT_STATUS},
		{"empty slot 0x2BF", UpperFD(0x0A, 3, XYZW, 3, 2), Floats(10, 20, 30, 40), KEPT_MAC, KEPT_STATUS},
		{"empty slot 0x0C of group 0", UpperFD(0x0C, 0, XYZW, 3, 2), Floats(10, 20, 30, 40), KEPT_MAC, KEPT_STATUS},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Row& row : rows)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			SetVF(vu, 2, 1, 2, 3, 4);
			SetVF(vu, 3, 5, 6, 7, 8);
			vu.ACC.F[0] = 10, vu.ACC.F[1] = 20, vu.ACC.F[2] = 30, vu.ACC.F[3] = 40;
			vu.VI[REG_I].F = 0.5f;
			vu.VI[REG_Q].F = 2.0f;
			vu.macFlag = KEPT_MAC;
			vu.statusFlag = KEPT_STATUS;
			vu.clipFlag = 0x55;
			VECTOR vf_before[32];
			std::memcpy(vf_before, vu.VF, sizeof(vf_before));

			RunUpper(n, row.word);

			const std::string name = "VU" + std::to_string(n) + " " + row.name;
			EXPECT_EQ(VecOf(vu.ACC), row.acc) << name;
			EXPECT_EQ(vu.macFlag, row.mac) << name;
			EXPECT_EQ(vu.statusFlag, row.status) << name;
			EXPECT_EQ(vu.clipFlag, 0x55u) << name;
			EXPECT_EQ(std::memcmp(vf_before, vu.VF, sizeof(vf_before)), 0) << name << " changed a VF register";
		}
	}
}

// The accumulator as an operand goes through the operand rule like the others.
TEST_F(VUOpsTest, AccumulatorOperandFollowsTheOverflowOption)
{
	for (const bool overflow : {true, false})
	{
		SetUp();
		EmuConfig.Cpu.Recompiler.vu0Overflow = overflow;
		EmuConfig.Cpu.Recompiler.vu1Overflow = false;
		VU1.ACC.UL[0] = 0x7F800000;
		VU1.VF[2].F[0] = -1.0f;
		VU1.VF[3].F[0] = 0.5f;
		// MADDAx: ACC.x = -0.5 + ACC.x; a clamped ACC gives the largest finite value minus 0.5
		// (rounded toward zero: the value below it), an unclamped one infinity with O set.
		RunUpper(1, UpperFD(0x02, 0, X, 3, 2));
		EXPECT_EQ(VU1.ACC.UL[0], overflow ? 0x7F7FFFFEu : 0x7F800000u) << overflow;
		EXPECT_EQ(VU1.macFlag, overflow ? 0u : 0x8000u) << overflow;
	}
}

TEST_F(VUOpsTest, ConversionsAndAbs)
{
	struct Row
	{
		const char* name;
		uint32_t slot, group;
		uint32_t in;
		uint32_t control;
		uint32_t out;
	};
	constexpr uint32_t ITOF = 0x04, FTOI = 0x05, ABS = 0x07;
	const Row rows[] = {
		{"ITOF0 1", ITOF, 0, 1, DEFAULT_WORD, F(1)},
		{"ITOF4 16", ITOF, 1, 16, DEFAULT_WORD, F(1)},
		{"ITOF12 4096", ITOF, 2, 4096, DEFAULT_WORD, F(1)},
		{"ITOF15 32768", ITOF, 3, 32768, DEFAULT_WORD, F(1)},
		{"ITOF15 -1", ITOF, 3, 0xFFFFFFFF, DEFAULT_WORD, F(-1.0f / 32768)},
		{"ITOF0 of the largest integer rounds toward zero", ITOF, 0, 0x7FFFFFFF, DEFAULT_WORD, 0x4EFFFFFF},
		{"ITOF0 of the largest integer to nearest", ITOF, 0, 0x7FFFFFFF, NEAREST_WORD, 0x4F000000},
		{"FTOI0 of the largest single below 2^31", FTOI, 0, 0x4EFFFFFF, DEFAULT_WORD, 0x7FFFFF80},
		{"FTOI0 2^31 saturates", FTOI, 0, 0x4F000000, DEFAULT_WORD, 0x7FFFFFFF},
		{"FTOI0 -2^31", FTOI, 0, 0xCF000000, DEFAULT_WORD, 0x80000000},
		{"FTOI0 -0.9", FTOI, 0, F(-0.9f), DEFAULT_WORD, 0},
		{"FTOI0 1.9", FTOI, 0, F(1.9f), DEFAULT_WORD, 1},
		{"FTOI0 +infinity", FTOI, 0, 0x7F800000, DEFAULT_WORD, 0x7FFFFFFF},
		{"FTOI0 NaN", FTOI, 0, 0x7FC00000, DEFAULT_WORD, 0x7FFFFFFF},
		{"FTOI0 -infinity", FTOI, 0, 0xFF800000, DEFAULT_WORD, 0x80000000},
		{"FTOI0 negative NaN", FTOI, 0, 0xFFC00000, DEFAULT_WORD, 0x80000000},
		{"FTOI0 denormal", FTOI, 0, 0x00000001, NO_DAZ_WORD, 0},
		{"FTOI4 1.5", FTOI, 1, F(1.5f), DEFAULT_WORD, 24},
		{"FTOI4 2^27 reaches 2^31", FTOI, 1, 0x4D000000, DEFAULT_WORD, 0x7FFFFFFF},
		{"FTOI12 -0.5", FTOI, 2, F(-0.5f), DEFAULT_WORD, 0xFFFFF800},
		{"FTOI15 1.0", FTOI, 3, F(1.0f), DEFAULT_WORD, 32768},
		{"ABS -0", ABS, 1, 0x80000000, DEFAULT_WORD, 0},
		{"ABS negative NaN", ABS, 1, 0xFFC00001, DEFAULT_WORD, 0x7FC00001},
		{"ABS denormal", ABS, 1, 0x80000001, DEFAULT_WORD, 0x00000001},
	};
	for (const Row& row : rows)
	{
		for (int n = 0; n < 2; n++)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			// x and z selected: z converts the same input, y and w keep their patterns.
			SetVFBits(vu, 2, row.in, 0x11111111, row.in, 0x22222222);
			SetVFBits(vu, 1, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD);
			vu.macFlag = 0x1234;
			vu.statusFlag = 0x5;
			RunUpper(n, UpperFD(row.slot, row.group, X | Z, 1, 2), row.control);
			EXPECT_EQ(VecOf(vu.VF[1]), (Vec{row.out, 0xBBBBBBBB, row.out, 0xDDDDDDDD})) << row.name << " VU" << n;
			EXPECT_EQ(vu.macFlag, 0x1234u) << row.name;
			EXPECT_EQ(vu.statusFlag, 0x5u) << row.name;

			// In place (fs = ft), and ft = 0 writes nothing.
			RunUpper(n, UpperFD(row.slot, row.group, X, 2, 2), row.control);
			EXPECT_EQ(vu.VF[2].UL[0], row.out) << row.name << " in place";
			RunUpper(n, UpperFD(row.slot, row.group, XYZW, 0, 1), row.control);
			EXPECT_EQ(VecOf(vu.VF[0]), Floats(0, 0, 0, 1)) << row.name << " into VF0";
		}
	}
}

TEST_F(VUOpsTest, ClipJudgesAgainstTheMagnitudeOfW)
{
	constexpr uint32_t DENORMAL = 0x00000001;
	struct Row
	{
		const char* name;
		uint32_t w;
		uint32_t x, y, z;
		uint32_t judgement;
	};
	const Row rows[] = {
		{"+x and -y", F(2), F(3), F(-3), F(1), 0x09},
		{"negative w acts by its magnitude", F(-2), F(3), F(-3), F(1), 0x09},
		{"equal to |w| passes neither way", F(2), F(2), F(-2), F(-1), 0x00},
		{"-z only", F(0.5f), F(0.25f), F(0.5f), F(-0.75f), 0x20},
		{"zero w: normal values by sign", 0, F(1), F(-1), F(1e-30f), 0x19},
		{"zero w: zeros and denormals pass neither way", 0, 0, 0x80000000, DENORMAL, 0x00},
		{"denormal w acts as the largest denormal", 0x80000005, 0x807FFFFF, 0x00800000, 0x80800000, 0x24},
		{"infinite w: only a NaN pattern passes", 0x7F800000, 0xFF800000, F(1e38f), 0x7FC00000, 0x10},
	};
	for (const Row& row : rows)
	{
		SetUp();
		VU0.VF[3].UL[3] = row.w;
		// fs.w and ft.x, y, z take no part.
		SetVFBits(VU0, 3, F(100), F(-100), F(100), row.w);
		SetVFBits(VU0, 2, row.x, row.y, row.z, F(-1000));
		VU0.clipFlag = 0xABCDEF;
		VU0.macFlag = 0x1234;
		VU0.statusFlag = 0x5;
		RunUpper(0, UpperFD(0x07, 3, X | Y | Z, 3, 2));
		EXPECT_EQ(VU0.clipFlag, ((0xABCDEFu << 6) | row.judgement) & 0xFFFFFF) << row.name;
		EXPECT_EQ(VU0.macFlag, 0x1234u);
		EXPECT_EQ(VU0.statusFlag, 0x5u);
	}

	// Five in a row: the word holds the last four judgements, the newest lowest.
	SetUp();
	SetVFBits(VU1, 3, 0, 0, 0, F(1));
	VU1.clipFlag = 0;
	const uint32_t judgements[] = {0x01, 0x02, 0x04, 0x08, 0x10};
	const float xs[][3] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 2}};
	for (int i = 0; i < 5; i++)
	{
		SetVF(VU1, 2, xs[i][0], xs[i][1], xs[i][2], 0);
		RunUpper(1, UpperFD(0x07, 3, 0, 3, 2));
		ASSERT_EQ(VU1.clipFlag & 0x3F, judgements[i]) << i;
	}
	EXPECT_EQ(VU1.clipFlag, (0x02u << 18) | (0x04u << 12) | (0x08u << 6) | 0x10u);
}

// Integer arithmetic and MTIR: 16-bit wrap, register fields taken modulo 16, VI0 never written,
// the upper half of a VI slot untouched, and the VI backup of the destination.
TEST_F(VUOpsTest, IntegerInstructionsWrapAndRecordTheBackup)
{
	constexpr uint32_t HIGH = 0xABCD0000;
	struct Row
	{
		const char* name;
		uint32_t word;
		uint32_t dest; // register expected to change (0: none)
		uint32_t value;
	};
	// VI1 = 1, VI2 = 0xFFFF, VI3 = 0x8000, VI4 = 0x00F0, VI6 = 0x1234; VF1.y = 0x3F80ABCD.
	const Row rows[] = {
		{"IADD wraps", LowerIntOp(0x30, 2, 1, 6), 6, 0x0000},
		{"ISUB", LowerIntOp(0x31, 3, 1, 6), 6, 0x8001},
		{"IADDI -1", LowerIADDI(6, 4, -1), 6, 0x00EF},
		{"IADDI +15", LowerIADDI(6, 4, 15), 6, 0x00FF},
		{"IAND", LowerIntOp(0x34, 4, 2, 6), 6, 0x00F0},
		{"IOR", LowerIntOp(0x35, 1, 3, 6), 6, 0x8001},
		{"IADDIU 0x7FFF", LowerIADDIU(6, 1, 0x7FFF), 6, 0x8000},
		{"ISUBIU 1 from 0", LowerImm15(Lo::ISUBIU, 6, 0, 1), 6, 0xFFFF},
		{"ISUBIU with the high immediate bits", LowerImm15(Lo::ISUBIU, 6, 3, 0x7000), 6, 0x1000},
		{"fields 16-31 name VI0-VI15", LowerIntOp(0x30, 18, 17, 22), 6, 0x0000},
		{"MTIR takes the pattern's low half", LowerT3(0x0F, 0, 1, 6, 1), 6, 0xABCD}, // fsf = y
		{"IADD to VI0", LowerIntOp(0x30, 1, 1, 0), 0, 0},
		{"IADD to field 16", LowerIntOp(0x30, 1, 1, 16), 0, 0},
		{"IADDIU to VI0", LowerIADDIU(0, 1, 5), 0, 0},
		{"MTIR to VI0", LowerT3(0x0F, 0, 0, 0, 1), 0, 0},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Row& row : rows)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			const uint32_t initial[16] = {0, 1, 0xFFFF, 0x8000, 0x00F0, 0, 0x1234};
			for (uint32_t r = 1; r < 16; r++)
				vu.VI[r].UL = HIGH | initial[r];
			vu.VF[1].UL[1] = 0x3F80ABCD;
			// A stale backup of another register: replaced by a new record, kept by none.
			vu.viBackupCycles = 0;
			vu.viRegNumber = 9;
			vu.viOldValue = 0x9999;

			RunLower(n, row.word);

			const std::string name = "VU" + std::to_string(n) + " " + row.name;
			for (uint32_t r = 0; r < 16; r++)
			{
				const uint32_t expected = (r == 0) ? 0 : HIGH | ((r == row.dest) ? row.value : initial[r]);
				EXPECT_EQ(vu.VI[r].UL, expected) << name << " VI" << r;
			}
			if (row.dest != 0)
			{
				EXPECT_EQ(vu.viBackupCycles, 2u) << name;
				EXPECT_EQ(vu.viRegNumber, row.dest) << name;
				EXPECT_EQ(vu.viOldValue, 0x1234u) << name;
			}
			else
			{
				EXPECT_EQ(vu.viBackupCycles, 0u) << name;
				EXPECT_EQ(vu.viRegNumber, 9u) << name;
			}
		}
	}

	// A live backup of the same register keeps the value from before the first write.
	SetUp();
	VU1.VI[1].UL = 5;
	RunLower(1, LowerIADDIU(1, 1, 1));
	RunLower(1, LowerIADDIU(1, 1, 1));
	EXPECT_EQ(VU1.VI[1].UL, 7u);
	EXPECT_EQ(VU1.viOldValue, 5u);
	// Run out, the next write records afresh.
	VU1.viBackupCycles = 0;
	RunLower(1, LowerIADDIU(1, 1, 1));
	EXPECT_EQ(VU1.viOldValue, 7u);
	// A live backup of another register is replaced.
	VU1.VI[2].UL = 40;
	RunLower(1, LowerIADDIU(2, 2, 1));
	EXPECT_EQ(VU1.viRegNumber, 2u);
	EXPECT_EQ(VU1.viOldValue, 40u);
}

TEST_F(VUOpsTest, MovesCopyRawBits)
{
	struct Row
	{
		const char* name;
		uint32_t word;
		Vec vf3;
	};
	// VF1 = (a, b, c, d) patterns, VF3 = (e, f, g, h), VI3 = 0x8000.
	constexpr uint32_t A = 0x7FC00001, B = 0x00000001, C = 0xFF800000, D = 0x80000000;
	constexpr uint32_t E = 0xE, Fv = 0xF, G = 0x6, H = 0x8;
	const Row rows[] = {
		{"MOVE.xz", LowerT3(0x0C, 0, X | Z, 3, 1), {A, Fv, C, H}},
		{"MR32.xyzw", LowerT3(0x0C, 1, XYZW, 3, 1), {B, C, D, A}},
		{"MR32.y", LowerT3(0x0C, 1, Y, 3, 1), {E, C, G, H}},
		{"MR32 in place rotates", LowerT3(0x0C, 1, XYZW, 3, 3), {Fv, G, H, E}},
		{"MFIR.xw sign-extends", LowerT3(0x0F, 1, X | W, 3, 3), {0xFFFF8000, Fv, G, 0xFFFF8000}},
		{"MOVE with no field", LowerT3(0x0C, 0, 0, 3, 1), {E, Fv, G, H}},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Row& row : rows)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			SetVFBits(vu, 1, A, B, C, D);
			SetVFBits(vu, 3, E, Fv, G, H);
			vu.VI[3].UL = 0x8000;
			vu.macFlag = 0x1234;
			RunLower(n, row.word);
			EXPECT_EQ(VecOf(vu.VF[3]), row.vf3) << "VU" << n << " " << row.name;
			EXPECT_EQ(vu.macFlag, 0x1234u);
			EXPECT_EQ(vu.viBackupCycles, 0u) << row.name;
		}
	}
	// None of them writes VF0.
	for (const uint32_t word : {LowerT3(0x0C, 0, XYZW, 0, 1), LowerT3(0x0C, 1, XYZW, 0, 1), LowerT3(0x0F, 1, XYZW, 0, 3)})
	{
		SetUp();
		SetVFBits(VU0, 1, A, B, C, D);
		RunLower(0, word);
		EXPECT_EQ(VecOf(VU0.VF[0]), Floats(0, 0, 0, 1)) << std::hex << word;
	}
}

// Loads and stores: address arithmetic, wrap, VU0's window onto VU1's registers, the increment
// and decrement forms with their skips, and the integer forms.
TEST_F(VUOpsTest, MemoryAccessAddressesAndWraps)
{
	// Data quadword q holds words (q << 8 | c); VU1's register slot k holds 0xF000k0c (VF) or
	// 0xE00000k (VI, first word).
	auto fill = [] {
		for (int n = 0; n < 2; n++)
		{
			const uint32_t quads = n ? 1024 : 256;
			for (uint32_t q = 0; q < quads; q++)
				for (uint32_t c = 0; c < 4; c++)
				{
					const uint32_t v = (q << 8) | c;
					std::memcpy(Unit(n).dataMem + q * 16 + c * 4, &v, 4);
				}
		}
		for (uint32_t k = 0; k < 32; k++)
		{
			for (uint32_t c = 0; c < 4; c++)
				VU1.VF[k].UL[c] = 0xF0000000 | (k << 8) | c;
			VU1.VI[k].UL = 0xE0000000 | k;
		}
	};
	auto quad = [](uint32_t q) { return Vec{q << 8, (q << 8) | 1, (q << 8) | 2, (q << 8) | 3}; };
	auto data_word = [](int n, uint32_t q, uint32_t c) {
		uint32_t v;
		std::memcpy(&v, Unit(n).dataMem + q * 16 + c * 4, 4);
		return v;
	};
	constexpr Vec OLD_VF1 = {0xAAAA0000, 0xAAAA0001, 0xAAAA0002, 0xAAAA0003};

	struct LoadRow
	{
		const char* name;
		int unit;
		uint32_t word;
		uint32_t vi2;
		Vec vf1;
		uint32_t vi2_after;
	};
	const LoadRow loads[] = {
		{"VU1 LQ 1(VI2)", 1, LowerImm11(Lo::LQ, XYZW, 1, 2, 1), 5, quad(6), 5},
		{"VU1 LQ wraps at 1024", 1, LowerImm11(Lo::LQ, XYZW, 1, 2, 0), 0x400, quad(0), 0x400},
		{"VU1 LQ.y -1(VI0)", 1, LowerImm11(Lo::LQ, Y, 1, 0, -1), 0, {0xAAAA0000, (1023u << 8) | 1, 0xAAAA0002, 0xAAAA0003}, 0},
		{"VU0 LQ 0x100 wraps at 256", 0, LowerImm11(Lo::LQ, XYZW, 1, 2, 0), 0x100, quad(0), 0x100},
		{"VU0 LQ -1(VI0) reads VU1's VI31", 0, LowerImm11(Lo::LQ, XYZW, 1, 0, -1), 0, {0xE000001F, 0, 0, 0}, 0},
		{"VU0 LQ 0x420 reads VU1's VI0 slot", 0, LowerImm11(Lo::LQ, XYZW, 1, 2, 0x20), 0x400, {0xE0000000, 0, 0, 0}, 0x400},
		{"VU0 LQ 0x405 reads VU1's VF5", 0, LowerImm11(Lo::LQ, XYZW, 1, 2, 5), 0x400, {0xF0000500, 0xF0000501, 0xF0000502, 0xF0000503}, 0x400},
		{"VU0 LQ ignores bits 8-9 and 11-15", 0, LowerImm11(Lo::LQ, XYZW, 1, 2, 0), 0xFB07, quad(7), 0xFB07},
		{"LQI loads, then increments", 1, LowerT3(0x0D, 0, XYZW, 1, 2), 3, quad(3), 4},
		{"LQI with ft = 0 still increments", 1, LowerT3(0x0D, 0, XYZW, 0, 2), 3, OLD_VF1, 4},
		{"LQI with is = 0 loads from 0", 1, LowerT3(0x0D, 0, X, 1, 0), 3, {0, 0xAAAA0001, 0xAAAA0002, 0xAAAA0003}, 3},
		{"LQI increment wraps", 1, LowerT3(0x0D, 0, XYZW, 1, 2), 0xFFFF, quad(1023), 0},
		{"LQD decrements, then loads", 1, LowerT3(0x0D, 2, XYZW, 1, 2), 3, quad(2), 2},
		{"VU0 LQD from 0 reads VU1's VI31", 0, LowerT3(0x0D, 2, X, 1, 2), 0, {0xE000001F, 0xAAAA0001, 0xAAAA0002, 0xAAAA0003}, 0xFFFF},
	};
	for (const LoadRow& row : loads)
	{
		SetUp();
		fill();
		VURegisters& vu = Unit(row.unit);
		SetVFBits(vu, 1, OLD_VF1.x, OLD_VF1.y, OLD_VF1.z, OLD_VF1.w);
		vu.VI[2].UL = row.vi2;
		const Vec vf0 = VecOf(vu.VF[0]);
		RunLower(row.unit, row.word);
		EXPECT_EQ(VecOf(vu.VF[1]), row.vf1) << row.name;
		EXPECT_EQ(vu.VI[2].UL, row.vi2_after) << row.name;
		EXPECT_EQ(VecOf(vu.VF[0]), vf0) << row.name;
	}

	// Stores of VF1 = (a, b, c, d).
	struct StoreRow
	{
		const char* name;
		int unit;
		uint32_t word;
		uint32_t vi2;
		uint32_t quad; // data quadword expected to change
		Vec stored;
		uint32_t vi2_after;
	};
	constexpr uint32_t SA = 0x11111111, SB = 0x22222222, SC = 0x33333333, SD = 0x44444444;
	const StoreRow stores[] = {
		{"SQ.xz 2(VI2)", 1, LowerImm11(Lo::SQ, X | Z, 2, 1, 2), 1, 3, {SA, (3u << 8) | 1, SC, (3u << 8) | 3}, 1},
		{"VU1 SQ wraps", 1, LowerImm11(Lo::SQ, XYZW, 2, 1, -2), 1, 1023, {SA, SB, SC, SD}, 1},
		{"SQI stores, then increments", 0, LowerT3(0x0D, 1, XYZW, 2, 1), 6, 6, {SA, SB, SC, SD}, 7},
		{"SQD decrements, then stores", 0, LowerT3(0x0D, 3, W, 2, 1), 6, 5, {5u << 8, (5u << 8) | 1, (5u << 8) | 2, SD}, 5},
		{"SQD with it = 0 stores at 0", 1, LowerT3(0x0D, 3, XYZW, 0, 1), 6, 0, {SA, SB, SC, SD}, 6},
		{"ISW.y writes VI3 zero-extended", 1, LowerImm11(Lo::ISW, Y, 3, 2, 0), 2, 2, {2u << 8, 0x8000, (2u << 8) | 2, (2u << 8) | 3}, 2},
		{"ISWR.xw", 0, LowerT3(0x0F, 3, X | W, 3, 2), 4, 4, {0x8000, (4u << 8) | 1, (4u << 8) | 2, 0x8000}, 4},
	};
	for (const StoreRow& row : stores)
	{
		SetUp();
		fill();
		VURegisters& vu = Unit(row.unit);
		SetVFBits(vu, 1, SA, SB, SC, SD);
		vu.VI[2].UL = row.vi2;
		vu.VI[3].UL = 0xFFFF8000; // only the low half is stored
		RunLower(row.unit, row.word);
		const uint32_t quads = row.unit ? 1024 : 256;
		for (uint32_t q = 0; q < quads; q++)
		{
			const Vec expected = (q == row.quad) ? row.stored : quad(q);
			const Vec actual = {data_word(row.unit, q, 0), data_word(row.unit, q, 1), data_word(row.unit, q, 2), data_word(row.unit, q, 3)};
			if (actual != expected)
			{
				ADD_FAILURE() << row.name << " quadword " << q << " is " << actual << ", expected " << expected;
				break;
			}
		}
		EXPECT_EQ(vu.VI[2].UL, row.vi2_after) << row.name;
	}

	// VU0's window is a plain view: SQ to 0x400 writes VU1's VF0, ISW to 0x421 VU1's VI1.
	SetUp();
	fill();
	SetVFBits(VU0, 1, SA, SB, SC, SD);
	VU0.VI[2].UL = 0x400;
	VU0.VI[3].UL = 0x1234;
	RunLower(0, LowerImm11(Lo::SQ, XYZW, 2, 1, 0));
	EXPECT_EQ(VecOf(VU1.VF[0]), (Vec{SA, SB, SC, SD}));
	RunLower(0, LowerImm11(Lo::ISW, X, 3, 2, 0x21));
	EXPECT_EQ(VU1.VI[1].UL, 0x1234u);
	EXPECT_EQ(data_word(0, 0, 0), 0u) << "VU0's own memory stays";

	// ILW and ILWR: the low half of each selected word, the last one winning; no field leaves it.
	struct IntLoadRow
	{
		const char* name;
		uint32_t word;
		uint32_t vi3;
	};
	const IntLoadRow int_loads[] = {
		{"ILW.xyzw takes w", LowerImm11(Lo::ILW, XYZW, 3, 2, 1), (5u << 8) | 3},
		{"ILW.y", LowerImm11(Lo::ILW, Y, 3, 2, 0), (4u << 8) | 1},
		{"ILW with no field", LowerImm11(Lo::ILW, 0, 3, 2, 0), 0xABCD},
		{"ILWR.z", LowerT3(0x0F, 2, Z, 3, 2), (4u << 8) | 2},
		{"ILW to VI0", LowerImm11(Lo::ILW, X, 0, 2, 0), 0xABCD},
	};
	for (const IntLoadRow& row : int_loads)
	{
		SetUp();
		fill();
		VU1.VI[2].UL = 4;
		VU1.VI[3].UL = 0xABCD;
		RunLower(1, row.word);
		EXPECT_EQ(VU1.VI[3].UL, row.vi3) << row.name;
		EXPECT_EQ(VU1.VI[0].UL, 0xE0000000u) << row.name << ": VI0 (as the fill left it) is never written";
		EXPECT_EQ(VU1.viBackupCycles, 0u) << row.name << " records no backup";
	}

	// The increment and decrement forms record their register, even when it is VI0.
	SetUp();
	VU0.VI[2].UL = 9;
	RunLower(0, LowerT3(0x0D, 2, XYZW, 1, 2));
	EXPECT_EQ(VU0.viBackupCycles, 2u);
	EXPECT_EQ(VU0.viRegNumber, 2u);
	EXPECT_EQ(VU0.viOldValue, 9u);
	VU0.viBackupCycles = 0;
	RunLower(0, LowerT3(0x0D, 1, XYZW, 0, 1));
	EXPECT_EQ(VU0.viBackupCycles, 2u);
	EXPECT_EQ(VU0.viRegNumber, 0u);
}

TEST_F(VUOpsTest, XtopAndXitopReadTheVifRegisters)
{
	vifTop(1) = 0x12345;
	vifItop(1) = 0xABCDE;
	vifTop(0) = 0x54321;
	vifItop(0) = 0x00777;
	const uint32_t XTOP = LowerT3(0x1A, 0, 0, 5, 0), XITOP = LowerT3(0x1A, 1, 0, 5, 0);
	struct Row
	{
		int unit;
		uint32_t word;
		uint32_t vi5;
	};
	const Row rows[] = {{1, XTOP, 0x2345}, {1, XITOP, 0xBCDE}, {0, XITOP, 0x0777}, {0, XTOP, 0x5555}};
	for (const Row& row : rows)
	{
		Unit(row.unit).VI[5].UL = 0x5555;
		RunLower(row.unit, row.word);
		EXPECT_EQ(Unit(row.unit).VI[5].UL, row.vi5) << row.unit << " " << std::hex << row.word;
		EXPECT_EQ(Unit(row.unit).viBackupCycles, 0u);
	}
	RunLower(1, LowerT3(0x1A, 0, 0, 0, 0));
	EXPECT_EQ(VU1.VI[0].UL, 0u);
}

// The flag tests read the published VI16-VI18; FSSET and FCSET write the working words.
TEST_F(VUOpsTest, FlagTestsReadThePublishedFlags)
{
	struct Row
	{
		const char* name;
		uint32_t word;
		uint32_t reg; // VI register expected to change
		uint32_t value;
	};
	// VI16 = 0x8C3, VI17 = 0xF00F, VI18 = 0x123456; VI6 = 0xF00F, VI7 = 0x0FF0; VI5 = 0x5555.
	const Row rows[] = {
		{"FCEQ equal", LowerImm24(Lo::FCEQ, 0x123456), 1, 1},
		{"FCEQ differs", LowerImm24(Lo::FCEQ, 0x123457), 1, 0},
		{"FCAND 0", LowerImm24(Lo::FCAND, 0), 1, 0},
		{"FCAND one common bit", LowerImm24(Lo::FCAND, 0x000002), 1, 1},
		{"FCOR all", LowerImm24(Lo::FCOR, 0xFFFFFF), 1, 1},
		{"FCOR the complement", LowerImm24(Lo::FCOR, ~0x123456u & 0xFFFFFF), 1, 1},
		{"FCOR 0", LowerImm24(Lo::FCOR, 0), 1, 0},
		{"FCGET", LowerOp(Lo::FCGET, 0, 5, 0, 0), 5, 0x456},
		{"FCGET to VI0", LowerOp(Lo::FCGET, 0, 0, 0, 0), 0, 0},
		{"FSEQ equal with bit 11", LowerImm12(Lo::FSEQ, 5, 0, 0x8C3), 5, 1},
		{"FSEQ differs", LowerImm12(Lo::FSEQ, 5, 0, 0x0C3), 5, 0},
		{"FSAND bit 11", LowerImm12(Lo::FSAND, 5, 0, 0x840), 5, 0x840},
		{"FSOR", LowerImm12(Lo::FSOR, 5, 0, 0x100), 5, 0x9C3},
		{"FSOR to VI0", LowerImm12(Lo::FSOR, 0, 0, 0x100), 0, 0},
		{"FMEQ equal", LowerOp(Lo::FMEQ, 0, 5, 6, 0), 5, 1},
		{"FMEQ differs", LowerOp(Lo::FMEQ, 0, 5, 7, 0), 5, 0},
		{"FMAND", LowerOp(Lo::FMAND, 0, 5, 7, 0), 5, 0x0000},
		{"FMOR", LowerOp(Lo::FMOR, 0, 5, 7, 0), 5, 0xFFFF},
		{"FMOR in place", LowerOp(Lo::FMOR, 0, 7, 7, 0), 7, 0xFFFF},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Row& row : rows)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			vu.VI[REG_STATUS_FLAG].UL = 0x8C3;
			vu.VI[REG_MAC_FLAG].UL = 0xF00F;
			vu.VI[REG_CLIP_FLAG].UL = 0x123456;
			vu.VI[1].UL = 0x5555;
			vu.VI[5].UL = 0x5555;
			vu.VI[6].UL = 0xF00F;
			vu.VI[7].UL = 0x0FF0;
			// The working words differ from the published ones: the tests must not read them.
			vu.statusFlag = 0;
			vu.macFlag = 0;
			vu.clipFlag = 0;
			VURegisters before = vu;
			RunLower(n, row.word);
			const std::string name = "VU" + std::to_string(n) + " " + row.name;
			for (uint32_t r = 0; r < 32; r++)
			{
				const uint32_t expected = (r == row.reg && r != 0) ? row.value : before.VI[r].UL;
				EXPECT_EQ(vu.VI[r].UL, expected) << name << " VI" << r;
			}
			EXPECT_EQ(vu.statusFlag + vu.macFlag + vu.clipFlag, 0u) << name;
			EXPECT_EQ(vu.viBackupCycles, 0u) << name;
		}
	}

	// FSSET: sticky bits from imm12 bits 6-11 (instruction bits 6-10 and 21), current bits kept.
	for (const auto& [imm, expected] : {std::pair{0x7FFu, 0x7FFu}, std::pair{0xFC0u, 0xFFFu}, std::pair{0x000u, 0x03Fu}})
	{
		SetUp();
		VU1.statusFlag = 0xFFF;
		VU1.VI[REG_STATUS_FLAG].UL = 0x123;
		RunLower(1, LowerImm12(Lo::FSSET, 0, 0, imm));
		EXPECT_EQ(VU1.statusFlag, expected) << std::hex << imm;
		EXPECT_EQ(VU1.VI[REG_STATUS_FLAG].UL, 0x123u);
	}
	SetUp();
	VU0.statusFlag = 0x005;
	RunLower(0, LowerImm12(Lo::FSSET, 0, 0, 0x7C0));
	EXPECT_EQ(VU0.statusFlag, 0x7C5u);

	// FCSET replaces the whole working clip word.
	VU0.clipFlag = 0xFFFFFF;
	RunLower(0, LowerImm24(Lo::FCSET, 0xABCDEF));
	EXPECT_EQ(VU0.clipFlag, 0xABCDEFu);
	EXPECT_EQ(VU0.VI[REG_CLIP_FLAG].UL, 0u);
}

// DIV, SQRT and RSQRT: Q's value and the I and D bits, per the divider's failure cases. Operands
// come from VF1.z (fs) and VF2.y (ft); the other lanes hold zeros that must not be read.
TEST_F(VUOpsTest, DividerResultsAndStatusBits)
{
	constexpr uint32_t MAX = 0x7F7FFFFF, NEG_MAX = 0xFF7FFFFF, PLUS_INF = 0x7F800000, NEG_ZERO = 0x80000000;
	constexpr uint32_t I = 0x10, D = 0x20;
	enum Kind
	{
		Div,
		Sqrt,
		RSqrt
	};
	struct Row
	{
		const char* name;
		Kind kind;
		uint32_t s, t;
		bool overflow;
		uint32_t control;
		uint32_t q;
		uint32_t bits;
	};
	const Row rows[] = {
		{"6 / 3", Div, F(6), F(3), true, DEFAULT_WORD, F(2), 0},
		{"3 / -0", Div, F(3), NEG_ZERO, true, DEFAULT_WORD, NEG_MAX, D},
		{"+0 / -0", Div, 0, NEG_ZERO, true, DEFAULT_WORD, NEG_MAX, I},
		{"-0 / -0", Div, NEG_ZERO, NEG_ZERO, true, DEFAULT_WORD, MAX, I},
		{"NaN / 0 counts as nonzero", Div, 0x7FC00000, 0, false, DEFAULT_WORD, MAX, D},
		{"denormal divisor is zero", Div, F(1), 0x80000001, true, DEFAULT_WORD, NEG_MAX, D},
		{"denormal quotient becomes a signed zero", Div, 0x80800000, F(4), true, NO_DAZ_WORD, NEG_ZERO, 0},
		{"infinity / 2 unclamped", Div, PLUS_INF, F(2), false, DEFAULT_WORD, PLUS_INF, 0},
		{"infinity / 2 clamped first", Div, PLUS_INF, F(2), true, DEFAULT_WORD, 0x7EFFFFFF, 0},
		{"infinite quotient clamped", Div, MAX, F(0.5f), true, NEAREST_WORD, MAX, 0},
		{"sqrt 9", Sqrt, 0, F(9), true, DEFAULT_WORD, F(3), 0},
		{"sqrt -4", Sqrt, 0, F(-4), true, DEFAULT_WORD, F(2), I},
		{"sqrt -0", Sqrt, 0, NEG_ZERO, true, DEFAULT_WORD, 0, 0},
		{"1 / sqrt 4", RSqrt, F(1), F(4), true, DEFAULT_WORD, F(0.5f), 0},
		{"6 / sqrt -4", RSqrt, F(6), F(-4), true, DEFAULT_WORD, F(3), I},
		{"1 / sqrt 0", RSqrt, F(1), 0, true, DEFAULT_WORD, MAX, D},
		{"-1 / sqrt 0", RSqrt, F(-1), 0, true, DEFAULT_WORD, NEG_MAX, D},
		{"-0 / sqrt +0", RSqrt, NEG_ZERO, 0, true, DEFAULT_WORD, NEG_ZERO, I | D},
		{"+0 / sqrt -0", RSqrt, 0, NEG_ZERO, true, DEFAULT_WORD, NEG_ZERO, I | D},
	};
	for (const Row& row : rows)
	{
		for (int n = 0; n < 2; n++)
		{
			SetUp();
			EmuConfig.Cpu.Recompiler.vu0Overflow = row.overflow;
			VURegisters& vu = Unit(n);
			SetVFBits(vu, 1, 0, 0, row.s, 0);
			SetVFBits(vu, 2, 0, row.t, 0, 0);
			vu.statusFlag = 0xFFF;
			vu.VI[REG_Q].UL = 0x12345678;
			uint32_t word = 0;
			switch (row.kind)
			{
				case Div: word = LowerDIV(1, 2, 2, 1); break;
				case Sqrt: word = LowerT3(0x0E, 1, 1 << 2, 2, 0); break;
				case RSqrt: word = LowerT3(0x0E, 2, (1 << 2) | 2, 2, 1); break;
			}
			RunLower(n, word, row.control);
			const std::string name = "VU" + std::to_string(n) + " " + row.name;
			EXPECT_EQ(vu.qResult.UL, row.q) << name << ": " << AsFloat(vu.qResult.UL);
			EXPECT_EQ(vu.statusFlag, 0xFCFu | row.bits) << name;
			EXPECT_EQ(vu.VI[REG_Q].UL, 0x12345678u) << name << ": Q waits for the pipeline";
		}
	}
}

// The EFU: sums, lengths and reciprocals exactly, the series within a small distance of the
// functions they approximate, the results in pResult only.
TEST_F(VUOpsTest, ElementaryFunctions)
{
	enum Slot : uint32_t
	{
		ESADD = 0x1C,
		ERSADD = 0x1C + 0x100,
		ELENG = 0x1C + 0x200,
		ERLENG = 0x1C + 0x300,
		ESUM = 0x1D + 0x200,
		ERCPR = 0x1E + 0x200,
		ESQRT = 0x1E,
		ERSQRT = 0x1E + 0x100,
		ESIN = 0x1F,
		EATAN = 0x1F + 0x100,
		EEXP = 0x1F + 0x200,
		EATANxy = 0x1D,
		EATANxz = 0x1D + 0x100,
	};
	// Group in bits 8-9 of the enum, slot below.
	auto word = [](uint32_t op, uint32_t fsf_or_dest) { return LowerT3(op & 0xFF, op >> 8, fsf_or_dest, 0, 1); };
	struct Exact
	{
		const char* name;
		uint32_t op;
		uint32_t field; // dest for the vector forms, fsf for the scalar ones
		Vec fs;
		uint32_t p;
	};
	const Exact exact[] = {
		{"ESADD ignores w", ESADD, XYZW, Floats(1, 2, 3, 4), F(14)},
		{"ERSADD", ERSADD, XYZW, Floats(2, 0, 0, 4), F(0.25f)},
		{"ERSADD of zero", ERSADD, XYZW, Floats(0, -0.0f, 0, 5), 0},
		{"ELENG", ELENG, XYZW, Floats(3, 4, 0, 9), F(5)},
		{"ERLENG", ERLENG, XYZW, Floats(0, 0, -4, 9), F(0.25f)},
		{"ERLENG of zero", ERLENG, XYZW, Floats(0, 0, 0, 1), 0},
		{"ESUM", ESUM, XYZW, Floats(1, 2, 3, 4), F(10)},
		{"ERCPR of y", ERCPR, 1, Floats(0, 4, 0, 0), F(0.25f)},
		{"ERCPR of -0", ERCPR, 0, Floats(-0.0f, 4, 4, 4), 0x80000000},
		{"ESQRT of w", ESQRT, 3, Floats(0, 0, 0, 9), F(3)},
		{"ESQRT of -4 passes it through", ESQRT, 0, Floats(-4, 0, 0, 0), F(-4)},
		{"ERSQRT", ERSQRT, 2, Floats(0, 0, 4, 0), F(0.5f)},
		{"ERSQRT of -4", ERSQRT, 0, Floats(-4, 0, 0, 0), F(-4)},
		{"ERSQRT of 0", ERSQRT, 0, Floats(0, 1, 1, 1), 0},
		{"ESIN of 0", ESIN, 0, Floats(0, 1, 1, 1), 0},
		{"EEXP of 0", EEXP, 0, Floats(0, 1, 1, 1), F(1)},
		{"EATAN of 1 is the constant", EATAN, 0, Floats(1, 0, 0, 0), 0x3F490FDB},
		{"EATANxy with x = -0 ignores y", EATANxy, 0, {0x80000000, 0x7F800000, 0, 0}, 0},
		{"EATANxz with a denormal x", EATANxz, 0, {0x00000001, 0, F(5), 0}, 0},
		{"EATANxy of y = x is the constant", EATANxy, 0, Floats(2, 2, 0, 0), 0x3F490FDB},
	};
	for (const Exact& row : exact)
	{
		for (int n = 0; n < 2; n++)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			SetVFBits(vu, 1, row.fs.x, row.fs.y, row.fs.z, row.fs.w);
			vu.statusFlag = 0xABC;
			vu.macFlag = 0x1234;
			vu.VI[REG_P].UL = 0x55555555;
			RunLower(n, word(row.op, row.field));
			const std::string name = "VU" + std::to_string(n) + " " + row.name;
			EXPECT_EQ(vu.pResult.UL, row.p) << name << ": " << AsFloat(vu.pResult.UL);
			EXPECT_EQ(vu.statusFlag, 0xABCu) << name;
			EXPECT_EQ(vu.macFlag, 0x1234u) << name;
			EXPECT_EQ(vu.VI[REG_P].UL, 0x55555555u) << name << ": P waits for the pipeline";
		}
	}

	struct Approx
	{
		const char* name;
		uint32_t op;
		Vec fs;
		double expected;
	};
	const Approx approx[] = {
		{"ESIN 0.5", ESIN, Floats(0.5f, 0, 0, 0), std::sin(0.5)},
		{"ESIN 1", ESIN, Floats(1, 0, 0, 0), std::sin(1.0)},
		{"ESIN -1.2", ESIN, Floats(-1.2f, 0, 0, 0), std::sin(-1.2)},
		{"EEXP 1", EEXP, Floats(1, 0, 0, 0), std::exp(-1.0)},
		{"EEXP 0.25", EEXP, Floats(0.25f, 0, 0, 0), std::exp(-0.25)},
		{"EATAN 0", EATAN, Floats(0, 0, 0, 0), 0},
		{"EATAN 0.25", EATAN, Floats(0.25f, 0, 0, 0), std::atan(0.25)},
		{"EATAN 0.5", EATAN, Floats(0.5f, 0, 0, 0), std::atan(0.5)},
		{"EATAN 3", EATAN, Floats(3, 0, 0, 0), std::atan(3.0)},
		{"EATAN 100", EATAN, Floats(100, 0, 0, 0), std::atan(100.0)},
		{"EATANxy (1, 0)", EATANxy, Floats(1, 0, 0, 0), 0},
		{"EATANxy (2, 1)", EATANxy, Floats(2, 1, 0, 0), std::atan(0.5)},
		{"EATANxy (1, 5)", EATANxy, Floats(1, 5, -7, 0), std::atan(5.0)},
		{"EATANxz (4, 1)", EATANxz, Floats(4, -7, 1, 0), std::atan(0.25)},
		{"EATANxz (0.5, 3)", EATANxz, Floats(0.5f, -7, 3, 0), std::atan(6.0)},
	};
	for (const Approx& row : approx)
	{
		SetUp();
		SetVFBits(VU1, 1, row.fs.x, row.fs.y, row.fs.z, row.fs.w);
		RunLower(1, word(row.op, 0));
		EXPECT_NEAR(VU1.pResult.F, row.expected, 2e-5) << row.name;
		// VU0's tables hold the same functions.
		SetVFBits(VU0, 1, row.fs.x, row.fs.y, row.fs.z, row.fs.w);
		RunLower(0, word(row.op, 0));
		EXPECT_EQ(VU0.pResult.UL, VU1.pResult.UL) << row.name;
	}
}

TEST_F(VUOpsTest, RandomNumbersAndCopiesOfPAndR)
{
	const uint32_t RINIT = LowerT3(0x10, 2, 3, 0, 1); // fsf = w
	const uint32_t RXOR = LowerT3(0x10, 3, 3, 0, 1);
	auto rnext = [](uint32_t dest, uint32_t ft) { return LowerT3(0x10, 0, dest, ft, 0); };
	auto rget = [](uint32_t dest, uint32_t ft) { return LowerT3(0x10, 1, dest, ft, 0); };

	SetVFBits(VU1, 1, 0, 0, 0, 0xFFFFFFFF);
	RunLower(1, RINIT);
	EXPECT_EQ(VU1.VI[REG_R].UL, 0x3FFFFFFFu);
	RunLower(1, RXOR);
	EXPECT_EQ(VU1.VI[REG_R].UL, 0x3F800000u);
	VU1.VF[1].UL[3] = 0x12345678;
	RunLower(1, RXOR);
	EXPECT_EQ(VU1.VI[REG_R].UL, 0x3FB45678u);

	// The sequence: the 23-bit state shifts left, bit 4 XOR bit 22 enters at bit 0.
	struct Run
	{
		uint32_t start;
		std::vector<uint32_t> sequence;
	};
	const Run runs[] = {
		{0x3F800010, {0x3F800021, 0x3F800042, 0x3F800084, 0x3F800108, 0x3F800210, 0x3F800421}},
		{0x3FC00000, {0x3F800001, 0x3F800002}},
		{0x3FC00010, {0x3F800020, 0x3F800040}}, // bit 4 and bit 22 cancel
		{0x00000000, {0x3F800000}}, // a cleared R gains its exponent
	};
	for (const Run& run : runs)
	{
		VU0.VI[REG_R].UL = run.start;
		for (const uint32_t expected : run.sequence)
		{
			RunLower(0, rnext(XYZW, 2));
			ASSERT_EQ(VU0.VI[REG_R].UL, expected) << std::hex << run.start;
			EXPECT_EQ(VecOf(VU0.VF[2]), (Vec{expected, expected, expected, expected}));
		}
	}

	// RNEXT with ft = 0 does not advance; RGET copies without advancing; both only into the
	// selected fields.
	VU0.VI[REG_R].UL = 0x3F800010;
	RunLower(0, rnext(XYZW, 0));
	EXPECT_EQ(VU0.VI[REG_R].UL, 0x3F800010u);
	EXPECT_EQ(VecOf(VU0.VF[0]), Floats(0, 0, 0, 1));
	SetVFBits(VU0, 3, 1, 2, 3, 4);
	RunLower(0, rget(Y | W, 3));
	EXPECT_EQ(VecOf(VU0.VF[3]), (Vec{1, 0x3F800010, 3, 0x3F800010}));
	EXPECT_EQ(VU0.VI[REG_R].UL, 0x3F800010u);
	RunLower(0, rnext(X, 3));
	EXPECT_EQ(VecOf(VU0.VF[3]), (Vec{0x3F800021, 0x3F800010, 3, 0x3F800010}));

	// MFP copies the published P into the selected fields.
	VU1.VI[REG_P].UL = 0xDEADBEEF;
	VU1.pResult.UL = 0x11111111;
	SetVFBits(VU1, 4, 1, 2, 3, 4);
	RunLower(1, LowerT3(0x19, 0, X | Z, 4, 0));
	EXPECT_EQ(VecOf(VU1.VF[4]), (Vec{0xDEADBEEF, 2, 0xDEADBEEF, 4}));
	RunLower(1, LowerT3(0x19, 0, XYZW, 0, 0));
	EXPECT_EQ(VecOf(VU1.VF[0]), Floats(0, 0, 0, 1));

	// WAITQ and WAITP are no operations.
	const VURegisters before = VU1;
	RunLower(1, LOWER_WAITQ);
	RunLower(1, LOWER_WAITP);
	EXPECT_EQ(std::memcmp(&before, &VU1, offsetof(VURegisters, code)), 0);
}
