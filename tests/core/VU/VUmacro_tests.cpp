// VU0 macro mode: COP2 instructions with the CO bit run VU0's micro-mode operations on VU0 with
// the EE's word and publish status, MAC, clip and Q at once, by the frame's rules. The words are
// assembled, but for the table entries that hold no instruction (hand encoded).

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

	// A macro word of the first table (for the entries no instruction has): the upper main-group
	// fields (or the integer fields).
	constexpr uint32_t Macro(uint32_t function, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
	{
		return CO | Upper(function, dest, ft, fs, fd);
	}
	// A macro word of the second table at index k: fd field k >> 2, bits 0-1 k & 3.
	constexpr uint32_t Macro2(uint32_t k, uint32_t dest, uint32_t ft, uint32_t fs)
	{
		return CO | (dest << 21) | (ft << 16) | (fs << 11) | ((k >> 2) << 6) | 0x3C | (k & 3);
	}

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
	const std::vector<uint32_t> words = AssembleEE({"vadd.xyzw $vf0, $vf1, $vf2", "vmul.xyzw $vf3, $vf1, $vf1"});
	ASSERT_EQ(words.size(), 2u);
	Status() = 0x830; // I, D and DS set
	Mac() = 0xFFFF;
	Run(words[0]);
	EXPECT_EQ(VU0.VF[0].F[3], 1.0f);
	EXPECT_EQ(VU0.VF[0].UL[0], 0u);
	// y and z zero, w negative.
	EXPECT_EQ(Mac(), 0x0006u | 0x0010u);
	EXPECT_EQ(Status(), 0x800u | 0x3u | (0x3u << 6));
	EXPECT_EQ(VU0.code, words[0]);

	// The result goes where fd says, and the next instruction sees it at once.
	Run(words[1]);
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
	const std::vector<uint32_t> words = AssembleEE({"vmax.xyzw $vf3, $vf2, $vf1", "vmini.xyzw $vf3, $vf2, $vf1",
		"vmaxx.xyzw $vf3, $vf2, $vf1x", "vminii.xyzw $vf3, $vf2, $I", "vitof0.xyzw $vf3, $vf1", "vftoi0.xyzw $vf3, $vf1",
		"vabs.xyzw $vf3, $vf1", "vmove.xyzw $vf3, $vf1", "vmr32.xyzw $vf3, $vf1"});
	ASSERT_EQ(words.size(), 9u);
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
		const char* line;
		float s, t;
		uint32_t status_before;
		uint32_t status_after;
		uint32_t q;
	};
	const Case cases[] = {
		{"1 / 0", "vdiv $Q, $vf1x, $vf2x", 1.0f, -0.0f, 0x000, 0x820, 0xFF7FFFFF},
		{"0 / 0", "vdiv $Q, $vf1x, $vf2x", 0.0f, 0.0f, 0x000, 0x410, 0x7F7FFFFF},
		{"6 / 3 clears IS and DS", "vdiv $Q, $vf1x, $vf2x", 6.0f, 3.0f, 0xC30, 0x000, 0x40000000},
		{"rsqrt 0 / 0", "vrsqrt $Q, $vf1x, $vf2x", 0.0f, 0.0f, 0x000, 0xC30, 0x00000000},
		{"sqrt -4", "vsqrt $Q, $vf2x", 0.0f, -4.0f, 0x000, 0x410, 0x40000000},
		{"flags of the arithmetic kept", "vdiv $Q, $vf1x, $vf2x", 6.0f, 3.0f, 0x3CF, 0x3CF, 0x40000000},
	};
	std::vector<std::string> lines;
	for (const Case& c : cases)
		lines.push_back(c.line);
	lines.insert(lines.end(), {"vdiv $Q, $vf1x, $vf2x", "vaddq.xyzw $vf5, $vf4, $Q", "vdiv $Q, $vf1x, $vf0x",
								  "vadd.xyzw $vf6, $vf4, $vf4"});
	const std::vector<uint32_t> words = AssembleEE(lines);
	ASSERT_EQ(words.size(), lines.size());
	const uint32_t* after = words.data() + std::size(cases);
	size_t next = 0;
	for (const Case& c : cases)
	{
		SetUp();
		SetVF(VU0, 1, c.s, 0.0f, 0.0f, 0.0f);
		SetVF(VU0, 2, c.t, 0.0f, 0.0f, 0.0f);
		Status() = c.status_before | 0xF000; // bits from 12 up go
		Run(words[next++]);
		EXPECT_EQ(Status(), c.status_after) << c.what;
		EXPECT_EQ(VU0.VI[REG_Q].UL, c.q) << c.what;
	}

	// Q is there for the very next instruction; an ADD clears D and keeps DS.
	SetUp();
	SetVF(VU0, 1, 1.0f, 0.0f, 0.0f, 0.0f);
	SetVF(VU0, 2, 0.0f, 0.0f, 0.0f, 0.0f);
	Run(after[0]);
	ASSERT_EQ(Status() & 0x820, 0x820u);
	SetVF(VU0, 4, 1.0f, 1.0f, 1.0f, 1.0f);
	SetVF(VU0, 1, 8.0f, 0.0f, 0.0f, 0.0f);
	SetVF(VU0, 2, 2.0f, 0.0f, 0.0f, 0.0f);
	Run(after[0]);
	Run(after[1]);
	EXPECT_EQ(VU0.VF[5].F[0], 5.0f);
	EXPECT_EQ(Status() & 0x820, 0x000u);
	Run(after[2]); // 8 / 0
	Run(after[3]);
	EXPECT_EQ(Status() & 0x820, 0x800u);
}

// CLIP publishes the 24-bit clip flag: four in a row keep four judgements, the newest lowest.
TEST_F(VUMacroTest, ClipPublishesTheClipFlag)
{
	SetVF(VU0, 2, 0.0f, 0.0f, 0.0f, 1.0f);
	const float xs[] = {2.0f, -2.0f, 0.5f, 3.0f};
	const uint32_t judgement[] = {0x01, 0x02, 0x00, 0x01}; // +x, -x, inside, +x
	const std::vector<uint32_t> words = AssembleEE({"vclipw.xyz $vf1xyz, $vf2w"});
	ASSERT_EQ(words.size(), 1u);
	for (const float x : xs)
	{
		SetVF(VU0, 1, x, 0.0f, 0.0f, 0.0f);
		Run(words[0]);
	}
	const uint32_t expected = (judgement[0] << 18) | (judgement[1] << 12) | (judgement[2] << 6) | judgement[3];
	EXPECT_EQ(VU0.VI[REG_CLIP_FLAG].UL, expected);
	EXPECT_EQ(VU0.clipFlag, expected);
}

// Integer operations name VI0-VI15 only; field 16 is VI0 (dropped), 17 is VI1.
TEST_F(VUMacroTest, IntegerOperationsUseTheLowFourBits)
{
	const std::vector<uint32_t> words = AssembleEE({"viadd $vi16, $vi2, $vi3", "viadd $vi17, $vi2, $vi3"});
	ASSERT_EQ(words.size(), 2u);
	VU0.VI[2].UL = 5;
	VU0.VI[3].UL = 7;
	Run(words[0]); // vi16 is vi0
	EXPECT_EQ(VU0.VI[0].UL, 0u);
	EXPECT_EQ(VU0.VI[16].UL, 0u);
	Run(words[1]); // vi17 is vi1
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
	const std::vector<uint32_t> nops = AssembleEE({"vnop", "vwaitq"});
	ASSERT_EQ(nops.size(), 2u);
	for (const uint32_t word : nops)
	{
		Run(word);
		EXPECT_EQ(VU0.code, word);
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
	const std::vector<uint32_t> words = AssembleEE({"vadd.xyzw $vf3, $vf1, $vf1"});
	ASSERT_EQ(words.size(), 1u);
	cpuRegs.cycle = 50;
	vu0ExecMicro(0);
	ASSERT_TRUE(Running(0));
	Run(words[0]);
	EXPECT_FALSE(Running(0));
	EXPECT_EQ(VU0.VF[3].F[3], 16.0f);
}
