#include "tests/core/VU/VUTestSupport.h"

#include "core/VU/VUflags.h"

using namespace VUTest;

namespace
{
	class VUFlagsTest : public VUFixture
	{
	};
} // namespace

TEST_F(VUFlagsTest, OperandRule)
{
	struct Row
	{
		uint32_t in;
		bool overflow;
		uint32_t out;
	};
	const Row rows[] = {
		{0x00000000, true, 0x00000000},
		{0x00000001, true, 0x00000000},
		{0x807FFFFF, true, 0x80000000},
		{0x7F800000, true, 0x7F7FFFFF},
		{0xFF800000, true, 0xFF7FFFFF},
		{0x7FC00001, true, 0x7F7FFFFF},
		{0xFFC00000, true, 0xFF7FFFFF},
		{0x7F800000, false, 0x7F800000},
		{0xFFC00000, false, 0xFFC00000},
		{0x80000001, false, 0x80000000},
		{0x3F800000, true, 0x3F800000},
		{0xFF7FFFFF, true, 0xFF7FFFFF},
		{0x00800000, true, 0x00800000},
	};
	for (const Row& row : rows)
	{
		EmuConfig.Cpu.Recompiler.vu0Overflow = row.overflow;
		// VU1's switch never reaches the operand rule.
		EmuConfig.Cpu.Recompiler.vu1Overflow = !row.overflow;
		EXPECT_EQ(vuOperand(row.in), row.out) << std::hex << row.in << " overflow " << row.overflow;
	}
}

TEST_F(VUFlagsTest, ResultCheckSetsOnlyItsComponentsBits)
{
	struct Row
	{
		uint32_t value;
		uint32_t control;
		uint32_t stored;
		uint32_t bits; // Z 1, S 2, U 4, O 8 of the component
	};
	const Row rows[] = {
		{0x3F800000, 0xFFC0, 0x3F800000, 0},
		{0xBF800000, 0xFFC0, 0xBF800000, 2},
		{0x00000000, 0xFFC0, 0x00000000, 1},
		{0x80000000, 0xFFC0, 0x80000000, 3},
		// A denormal that the host compares equal to zero (denormals-are-zero) is stored unchanged.
		{0x00000010, 0xFFC0, 0x00000010, 1},
		// Without denormals-are-zero it underflows to the signed zero.
		{0x80000010, 0x7F80, 0x80000000, 1 | 2 | 4},
		{0x7F800000, 0xFFC0, 0x7F7FFFFF, 8},
		{0xFFC00000, 0xFFC0, 0xFF7FFFFF, 2 | 8},
	};
	for (int c = 0; c < 4; c++)
	{
		for (const Row& row : rows)
		{
			VU0.macFlag = 0xFFFF;
			uint32_t stored = 0;
			WithControlWord(row.control, [&] { stored = vuMacResult(VU0, c, row.value); });
			EXPECT_EQ(stored, row.stored) << std::hex << row.value << " c " << c;
			const uint32_t bit = 1u << (3 - c);
			const uint32_t mine = bit | (bit << 4) | (bit << 8) | (bit << 12);
			const uint32_t expected = (0xFFFF & ~mine) | ((row.bits & 1) ? bit : 0) | ((row.bits & 2) ? bit << 4 : 0) |
									  ((row.bits & 4) ? bit << 8 : 0) | ((row.bits & 8) ? bit << 12 : 0);
			EXPECT_EQ(VU0.macFlag, expected) << std::hex << row.value << " c " << c;
		}
	}

	// The status word is not the result check's business; the summary rewrites it whole.
	VU1.statusFlag = 0x30;
	VU1.macFlag = 0;
	vuMacResult<VU_Z>(VU1, 0x7F800000);
	EXPECT_EQ(VU1.statusFlag, 0x30u);
	vuMacClear(VU1, VU_Y);
	EXPECT_EQ(VU1.macFlag, 0x2000u);
	vuStatusFromMac(VU1);
	EXPECT_EQ(VU1.statusFlag, 8u);
	VU1.macFlag = 0x0F0F;
	vuMacClear(VU1, VU_X);
	EXPECT_EQ(VU1.macFlag, 0x0707u);
	vuStatusFromMac(VU1);
	EXPECT_EQ(VU1.statusFlag, 5u);
}
