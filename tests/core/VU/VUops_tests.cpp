#include "tests/core/VU/VUTestSupport.h"
#include "tests/TestTempDir.h"

#include "core/VU/VUflags.h"
#include "core/VU/VUops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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
				if (t == &vu1Tables && g == 0 && i == 0x1A)
					used = true; // XTOP reads VIF1's TOP: VU1 only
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
