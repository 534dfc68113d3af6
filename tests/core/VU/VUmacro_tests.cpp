// VU0 macro mode: COP2 instructions with the CO bit run VU0's micro-mode operations on VU0 with
// the EE's word and publish status, MAC, clip and Q at once, by the frame's rules.

#include "tests/core/VU/VUTestSupport.h"

#include "core/VU/COP2.h"
#include "core/VU/VUmacro.h"
#include "core/VU/VUprogram.h"

#include <string>
#include <vector>

using namespace VUTest;

namespace
{
	constexpr uint32_t CO = (0x12u << 26) | (1u << 25);

	// A macro word of the first table: the upper main-group fields (or the integer fields).
	constexpr uint32_t Macro(uint32_t function, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
	{
		return CO | Upper(function, dest, ft, fs, fd);
	}
	// A macro word of the second table at index k: fd field k >> 2, bits 0-1 k & 3.
	constexpr uint32_t Macro2(uint32_t k, uint32_t dest, uint32_t ft, uint32_t fs)
	{
		return CO | (dest << 21) | (ft << 16) | (fs << 11) | ((k >> 2) << 6) | 0x3C | (k & 3);
	}
	// VDIV, VSQRT, VRSQRT Q, fs.fsf, ft.ftf (k 0x38-0x3A).
	constexpr uint32_t MacroDivider(uint32_t k, uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf)
	{
		return Macro2(k, (ftf << 2) | fsf, ft, fs);
	}
	constexpr uint32_t VDIV = 0x38, VSQRT = 0x39, VRSQRT = 0x3A, VCLIP = 0x1F, VNOP = 0x2F, VWAITQ = 0x3B;

	class VUMacroTest : public VUFixture
	{
	protected:
		void SetUp() override
		{
			VUFixture::SetUp();
			vu0Provider = &vu0Interp;
			vu1Provider = &vu1Interp;
		}

		void TearDown() override
		{
			vu0Provider = nullptr;
			vu1Provider = nullptr;
		}

		// As the EE interpreter runs a COP2 word with the CO bit.
		static void Run(uint32_t word)
		{
			cpuRegs.code = word;
			cop2Table[(word >> 21) & 0x1F]();
		}

		static uint32_t& Status() { return VU0.VI[REG_STATUS_FLAG].UL; }
		static uint32_t& Mac() { return VU0.VI[REG_MAC_FLAG].UL; }
	};
} // namespace

// FMAC arithmetic publishes status (Z S U O, their sticky copies gained, I and D cleared, IS and DS
// kept) and the whole MAC flag; with fd 0 VF0 stays and the flags still come from the sums.
TEST_F(VUMacroTest, ArithmeticPublishesStatusAndMac)
{
	SetVF(VU0, 1, 1.0f, -2.0f, 0.0f, 3.0f);
	SetVF(VU0, 2, 1.0f, 2.0f, 0.0f, -5.0f);
	Status() = 0x830; // I, D and DS set
	Mac() = 0xFFFF;
	Run(Macro(Fn::ADD, XYZW, 2, 1, 0));
	EXPECT_EQ(VU0.VF[0].F[3], 1.0f);
	EXPECT_EQ(VU0.VF[0].UL[0], 0u);
	// y and z zero, w negative.
	EXPECT_EQ(Mac(), 0x0006u | 0x0010u);
	EXPECT_EQ(Status(), 0x800u | 0x3u | (0x3u << 6));
	EXPECT_EQ(VU0.code, Macro(Fn::ADD, XYZW, 2, 1, 0));

	// The result goes where fd says, and the next instruction sees it at once.
	Run(Macro(Fn::MUL, XYZW, 1, 1, 3));
	EXPECT_EQ(VU0.VF[3].F[0], 1.0f);
	EXPECT_EQ(VU0.VF[3].F[1], 4.0f);
	EXPECT_EQ(Mac(), 0x0002u); // z zero only
	EXPECT_EQ(Status() & 0xF, 0x1u);
	// The pipelines and VU0's clock are left alone.
	EXPECT_EQ(VU0.cycle, 0u);
	EXPECT_EQ(VU0.fmacCount, 0u);
}

// MAX, MINI, ITOF, FTOI, ABS, MOVE and MR32 publish nothing.
TEST_F(VUMacroTest, OperationsWithoutFlagsLeaveStatusAndMac)
{
	const uint32_t words[] = {
		Macro(Fn::MAX, XYZW, 1, 2, 3), Macro(Fn::MINI, XYZW, 1, 2, 3), Macro(Fn::MAXbc, XYZW, 1, 2, 3),
		Macro(Fn::MINIi, XYZW, 1, 2, 3), Macro2(0x10, XYZW, 3, 1), Macro2(0x14, XYZW, 3, 1),
		Macro2(0x1D, XYZW, 3, 1), Macro2(0x30, XYZW, 3, 1), Macro2(0x31, XYZW, 3, 1),
	};
	for (const uint32_t word : words)
	{
		SetVF(VU0, 1, -1.0f, 2.0f, 0.0f, -7.0f);
		SetVF(VU0, 2, 3.0f, -4.0f, 0.0f, 0.0f);
		Status() = 0x123;
		Mac() = 0x4567;
		VU0.statusFlag = 0xF;
		VU0.macFlag = 0xFFFF;
		Run(word);
		EXPECT_EQ(Status(), 0x123u) << std::hex << word;
		EXPECT_EQ(Mac(), 0x4567u) << std::hex << word;
	}
	// And they did run: MR32, the last, rotated VF1 into VF3.
	EXPECT_EQ(VU0.VF[3].F[0], 2.0f);
	EXPECT_EQ(VU0.VF[3].F[3], -1.0f);
}

// The divider publishes Q at once and its I and D bits, replacing IS and DS.
TEST_F(VUMacroTest, DividerPublishesQAndItsStatusBits)
{
	struct Case
	{
		const char* what;
		uint32_t op;
		float s, t;
		uint32_t status_before;
		uint32_t status_after;
		uint32_t q;
	};
	const Case cases[] = {
		{"1 / 0", VDIV, 1.0f, -0.0f, 0x000, 0x820, 0xFF7FFFFF},
		{"0 / 0", VDIV, 0.0f, 0.0f, 0x000, 0x410, 0x7F7FFFFF},
		{"6 / 3 clears IS and DS", VDIV, 6.0f, 3.0f, 0xC30, 0x000, 0x40000000},
		{"rsqrt 0 / 0", VRSQRT, 0.0f, 0.0f, 0x000, 0xC30, 0x00000000},
		{"sqrt -4", VSQRT, 0.0f, -4.0f, 0x000, 0x410, 0x40000000},
		{"flags of the arithmetic kept", VDIV, 6.0f, 3.0f, 0x3CF, 0x3CF, 0x40000000},
	};
	for (const Case& c : cases)
	{
		SetUp();
		SetVF(VU0, 1, c.s, 0.0f, 0.0f, 0.0f);
		SetVF(VU0, 2, c.t, 0.0f, 0.0f, 0.0f);
		Status() = c.status_before | 0xF000; // bits from 12 up go
		Run(MacroDivider(c.op, 1, VU_X, 2, VU_X));
		EXPECT_EQ(Status(), c.status_after) << c.what;
		EXPECT_EQ(VU0.VI[REG_Q].UL, c.q) << c.what;
	}

	// Q is there for the very next instruction; an ADD clears D and keeps DS.
	SetUp();
	SetVF(VU0, 1, 1.0f, 0.0f, 0.0f, 0.0f);
	SetVF(VU0, 2, 0.0f, 0.0f, 0.0f, 0.0f);
	Run(MacroDivider(VDIV, 1, VU_X, 2, VU_X));
	ASSERT_EQ(Status() & 0x820, 0x820u);
	SetVF(VU0, 4, 1.0f, 1.0f, 1.0f, 1.0f);
	SetVF(VU0, 1, 8.0f, 0.0f, 0.0f, 0.0f);
	SetVF(VU0, 2, 2.0f, 0.0f, 0.0f, 0.0f);
	Run(MacroDivider(VDIV, 1, VU_X, 2, VU_X));
	Run(Macro(Fn::ADDq, XYZW, 0, 4, 5));
	EXPECT_EQ(VU0.VF[5].F[0], 5.0f);
	EXPECT_EQ(Status() & 0x820, 0x000u);
	Run(MacroDivider(VDIV, 1, VU_X, 0, VU_X)); // 8 / 0
	Run(Macro(Fn::ADD, XYZW, 4, 4, 6));
	EXPECT_EQ(Status() & 0x820, 0x800u);
}

// CLIP publishes the 24-bit clip flag: four in a row keep four judgements, the newest lowest.
TEST_F(VUMacroTest, ClipPublishesTheClipFlag)
{
	SetVF(VU0, 2, 0.0f, 0.0f, 0.0f, 1.0f);
	const float xs[] = {2.0f, -2.0f, 0.5f, 3.0f};
	const uint32_t judgement[] = {0x01, 0x02, 0x00, 0x01}; // +x, -x, inside, +x
	for (const float x : xs)
	{
		SetVF(VU0, 1, x, 0.0f, 0.0f, 0.0f);
		Run(Macro2(VCLIP, 0xE, 2, 1));
	}
	const uint32_t expected = (judgement[0] << 18) | (judgement[1] << 12) | (judgement[2] << 6) | judgement[3];
	EXPECT_EQ(VU0.VI[REG_CLIP_FLAG].UL, expected);
	EXPECT_EQ(VU0.clipFlag, expected);
}

// Integer operations name VI0-VI15 only; field 16 is VI0 (dropped), 17 is VI1.
TEST_F(VUMacroTest, IntegerOperationsUseTheLowFourBits)
{
	VU0.VI[2].UL = 5;
	VU0.VI[3].UL = 7;
	Run(Macro(0x30, 0, 3, 2, 16)); // VIADD vi16(=vi0), vi2, vi3
	EXPECT_EQ(VU0.VI[0].UL, 0u);
	EXPECT_EQ(VU0.VI[16].UL, 0u);
	Run(Macro(0x30, 0, 3, 2, 17)); // VIADD vi17(=vi1), vi2, vi3
	EXPECT_EQ(VU0.VI[1].UL, 12u);
	EXPECT_EQ(VU0.VI[17].UL, 0u);
	EXPECT_EQ(VU0.viBackupCycles, 2u);
	EXPECT_EQ(VU0.viRegNumber, 1u);
}

// VNOP and VWAITQ take only the instruction word; the entries without an instruction change
// nothing, not even VU0's code.
TEST_F(VUMacroTest, NopsAndEmptyEntries)
{
	VU0.code = 0x1234;
	Status() = 0x41;
	SetVF(VU0, 1, 1.0f, 2.0f, 3.0f, 4.0f);
	const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(&VU0), reinterpret_cast<uint8_t*>(&VU0) + 0x400);
	for (const uint32_t word : {Macro(0x33, XYZW, 1, 1, 1), Macro(0x36, XYZW, 1, 1, 1), Macro(0x3A, XYZW, 1, 1, 1),
			 Macro2(0x2B, XYZW, 1, 1), Macro2(0x32, XYZW, 1, 1), Macro2(0x44, XYZW, 1, 1), Macro2(0x7F, XYZW, 1, 1)})
	{
		Run(word);
		EXPECT_EQ(VU0.code, 0x1234u) << std::hex << word;
	}
	EXPECT_TRUE(std::memcmp(before.data(), &VU0, 0x400) == 0);
	for (const uint32_t k : {VNOP, VWAITQ})
	{
		Run(Macro2(k, XYZW, 1, 1));
		EXPECT_EQ(VU0.code, Macro2(k, XYZW, 1, 1));
		EXPECT_TRUE(std::memcmp(before.data(), &VU0, 0x400) == 0);
	}
}

// A macro instruction issued while VU0 runs a program waits for its end and sees its results.
TEST_F(VUMacroTest, RunsAfterARunningProgramHasEnded)
{
	std::vector<Pair> program(30, NOPS);
	program.push_back({LOWER_NOP, Upper(Fn::ADD, XYZW, 2, 2, 1)});
	program.push_back(END);
	program.push_back(NOPS);
	Load(0, program);
	SetVF(VU0, 2, 1.0f, 2.0f, 3.0f, 4.0f);
	cpuRegs.cycle = 50;
	vu0ExecMicro(0);
	ASSERT_TRUE(Running(0));
	Run(Macro(Fn::ADD, XYZW, 1, 1, 3));
	EXPECT_FALSE(Running(0));
	EXPECT_EQ(VU0.VF[3].F[3], 16.0f);
}
