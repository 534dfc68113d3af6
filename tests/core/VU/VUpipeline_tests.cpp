#include "tests/core/VU/VUTestSupport.h"

#include "core/VU/VUpipeline.h"
#include "core/VU/VUusage.h"

using namespace VUTest;

namespace
{
	class VUPipelineTest : public VUFixture
	{
	};
} // namespace

// How a retiring FMAC entry writes VI16, VI17 and VI18, by the flag registers its pair wrote.
TEST_F(VUPipelineTest, RetiredEntriesPublishTheFlagsTheirPairWrote)
{
	struct Case
	{
		const char* name;
		uint32_t lower_word; // analysed as the pair's lower instruction beside an upper ADD
		uint32_t vi16_before;
		uint32_t status; // working word at issue
		uint32_t vi16_after;
		uint32_t vi18_after;
	};
	const Case cases[] = {
		// Z, S, U, O replace bits 0-3 and are ORed into 6-9; D, I and their sticky bits stay.
		{"arithmetic result", LOWER_NOP, 0xC3F, 0x6, 0xDB6, 0x0},
		{"arithmetic result, no bits", LOWER_NOP, 0x03F, 0x0, 0x030, 0x0},
		// FSSET: the whole word except D and I, which VI16 keeps.
		{"status written", LowerOp(0x15, 0, 0, 0, 0), 0x030, 0xFC5, 0xFF5, 0x0},
		{"status written, D and I kept", LowerOp(0x15, 0, 0, 0, 0), 0x000, 0x03F, 0x00F, 0x0},
		// FCSET: VI18 takes the clip word.
		{"clip written", LowerOp(0x11, 0, 0, 0, 0), 0x000, 0x1, 0x041, 0xABCDEF},
	};
	for (int n = 0; n < 2; n++)
	{
		for (const Case& c : cases)
		{
			SetUp();
			VURegisters& vu = Unit(n);
			vu.cycle = 10;
			vu.VI[REG_STATUS_FLAG].UL = c.vi16_before;
			vu.macFlag = 0x1248;
			vu.statusFlag = c.status;
			vu.clipFlag = 0xABCDEF;
			VURegUsage upper, lower{};
			vuAnalyzeUpper(Upper(Fn::ADD, XYZW, 2, 1, 3), &upper);
			vuAnalyzeLower(c.lower_word, &lower);
			vuOpenFmacEntry(vu);
			vuIssueUpper(vu, upper);
			vuIssueLower(vu, lower);

			vu.cycle = 13;
			vuRetirePipelines(vu);
			EXPECT_EQ(vu.VI[REG_STATUS_FLAG].UL, c.vi16_before) << c.name << ": published before its fourth cycle";
			vu.cycle = 14;
			vuRetirePipelines(vu);
			EXPECT_EQ(vu.VI[REG_STATUS_FLAG].UL, c.vi16_after) << c.name << " VU" << n;
			EXPECT_EQ(vu.VI[REG_MAC_FLAG].UL, 0x1248u) << c.name;
			EXPECT_EQ(vu.VI[REG_CLIP_FLAG].UL, c.vi18_after) << c.name;
			EXPECT_EQ(vu.fmacCount, 0u) << c.name;
			EXPECT_EQ(vu.fmacReadPos, 1u) << c.name;
		}
	}
}

// A pair without an arithmetic result (MAX, MINI, ITOF, ABS, CLIP, or a lower instruction beside
// a NOP) publishes no MAC flag and no status summary: after an FSSET cleared the sticky bits, the
// working word's summary of an older result must not be ORed into them again.
TEST_F(VUPipelineTest, EntriesWithoutAResultPublishNoMacOrStatus)
{
	const struct
	{
		const char* name;
		uint32_t upper, lower;
		bool publishes;
	} cases[] = {
		{"MAX", Upper(Fn::MAX, XYZW, 2, 1, 3), LOWER_NOP, false},
		{"MINIi", Upper(Fn::MINIi, XYZW, 0, 1, 3), LOWER_NOP, false},
		{"ITOF4", UpperFD(0x04, 1, XYZW, 3, 1), LOWER_NOP, false},
		{"ABS", UpperFD(0x07, 1, XYZW, 3, 1), LOWER_NOP, false},
		{"FMEQ beside a NOP", UPPER_NOP, LowerOp(0x18, 0, 1, 2, 0), false},
		{"MOVE beside a NOP", UPPER_NOP, LowerT3(0x0C, 0, XYZW, 3, 1), false},
		{"MULi", Upper(Fn::MULi, XYZW, 0, 1, 3), LOWER_NOP, true},
		{"MULAq", UpperFD(0x07, 0, XYZW, 0, 1), LOWER_NOP, true},
		{"OPMULA", UpperFD(0x0B, 2, XYZW, 2, 1), LOWER_NOP, true},
		{"MSUBA", UpperFD(0x0B, 1, XYZW, 2, 1), LOWER_NOP, true},
	};
	for (const auto& c : cases)
	{
		SetUp();
		VURegisters& vu = VU1;
		vu.cycle = 10;
		vu.VI[REG_STATUS_FLAG].UL = 0x030; // FSSET cleared the sticky bits; D and I set
		vu.VI[REG_MAC_FLAG].UL = 0x1111;
		vu.macFlag = 0x00F0;
		vu.statusFlag = 0x2; // the summary of an older result: S
		VURegUsage upper, lower{};
		vuAnalyzeUpper(c.upper, &upper);
		vuAnalyzeLower(c.lower, &lower);
		EXPECT_EQ(upper.flagResult, c.publishes) << c.name;
		vuOpenFmacEntry(vu);
		vuIssueUpper(vu, upper);
		vuIssueLower(vu, lower);
		vuFlushPipelines(vu);
		EXPECT_EQ(vu.VI[REG_STATUS_FLAG].UL, c.publishes ? 0x0B2u : 0x030u) << c.name;
		EXPECT_EQ(vu.VI[REG_MAC_FLAG].UL, c.publishes ? 0x00F0u : 0x1111u) << c.name;
	}
}

// Retirement is in order, and the flush moves the cycle to the latest completion time.
TEST_F(VUPipelineTest, RetirementIsInOrderAndTheFlushWaitsForTheLast)
{
	VURegisters& vu = VU1;
	VURegUsage upper;
	const VURegUsage none{};
	// Entries issued at 10, 11 and 12 with MAC words 1, 2, 3.
	for (uint32_t i = 0; i < 3; i++)
	{
		vu.cycle = 10 + i;
		vu.macFlag = i + 1;
		vuAnalyzeUpper(Upper(Fn::ADD, XYZW, 2, 1, 3 + i), &upper);
		vuOpenFmacEntry(vu);
		vuIssueUpper(vu, upper);
		vuIssueLower(vu, none);
		vu.fmacWritePos = (vu.fmacWritePos + 1) & 3;
	}
	vu.cycle = 15;
	vuRetirePipelines(vu);
	EXPECT_EQ(vu.VI[REG_MAC_FLAG].UL, 2u);
	EXPECT_EQ(vu.fmacCount, 1u);

	// An operand of the third entry's register waits for it.
	VURegUsage reader;
	vuAnalyzeUpper(Upper(Fn::ADDbc, X, 0, 5, 6), &reader);
	vuStallForUpperOperands(vu, reader);
	EXPECT_EQ(vu.cycle, 16u);

	vu.cycle = 15;
	vuFlushPipelines(vu);
	EXPECT_EQ(vu.cycle, 16u);
	EXPECT_EQ(vu.VI[REG_MAC_FLAG].UL, 3u);
	EXPECT_EQ(vu.fmacCount, 0u);
	EXPECT_EQ(vu.fmacReadPos, 3u);
}
