/*
 * Calls the GSUtil lookups with fixed inputs and compares the names, format relations, channel
 * masks and renderer choices they return. The tests share no fixture or state, so they can run in
 * any order. Inputs sit on both sides of the table ends: a register name lookup gives an empty
 * string past its end, while an unnamed pixel format gives BAD_PSM.
 */
#include "core/GS/GSUtil.h"

#include "core/GS/GSRegs.h"

#include <gtest/gtest.h>

#include <string>

TEST(GSUtil, FieldNames)
{
	EXPECT_STREQ(GSUtil::GetATSTName(7), "NOTEQUAL");
	// 7 is the last named ATST value, so 8 is the first index past the table and must give an
	// empty string, not a null pointer.
	EXPECT_STREQ(GSUtil::GetATSTName(8), "");
	EXPECT_STREQ(GSUtil::GetAFAILName(3), "RGB_ONLY");
	EXPECT_STREQ(GSUtil::GetWMName(2), "REGION_CLAMP");
	EXPECT_STREQ(GSUtil::GetZTSTName(3), "GREATER");
	EXPECT_STREQ(GSUtil::GetZTSTName(4), "");
	EXPECT_STREQ(GSUtil::GetPrimName(4), "TRIANGLESTRIP");
	EXPECT_STREQ(GSUtil::GetPrimClassName(3), "SPRITE");
	EXPECT_STREQ(GSUtil::GetPrimClassName(5), "");
	EXPECT_STREQ(GSUtil::GetMMAGName(1), "LINEAR");
	EXPECT_STREQ(GSUtil::GetMMINName(5), "LINEAR_MIPMAP_LINEAR");
	EXPECT_STREQ(GSUtil::GetMMINName(6), "");
	EXPECT_STREQ(GSUtil::GetMMINName(7), "");
	EXPECT_STREQ(GSUtil::GetLCMName(1), "K");
	EXPECT_STREQ(GSUtil::GetSCANMSKName(2), "Even prohibited");
	EXPECT_STREQ(GSUtil::GetDATMName(0), "0 pass");
	EXPECT_STREQ(GSUtil::GetTFXName(3), "HIGHLIGHT2");
	EXPECT_STREQ(GSUtil::GetTCCName(1), "RGBA");
	EXPECT_STREQ(GSUtil::GetACName(0), "PRMODE");
	// The flag picks one of two counter tables, so an index means nothing without it: 9 with true
	// is RenderPasses, 6 with false is Fillrate.
	EXPECT_STREQ(GSUtil::GetPerfMonCounterName(9, true), "RenderPasses");
	EXPECT_STREQ(GSUtil::GetPerfMonCounterName(10, true), "");
	EXPECT_STREQ(GSUtil::GetPerfMonCounterName(13, true), "");
	EXPECT_STREQ(GSUtil::GetPerfMonCounterName(6, false), "Fillrate");
	EXPECT_STREQ(GSUtil::GetPerfMonCounterName(8, false), "");
}

TEST(GSUtil, FormatNamesAndKnownFormats)
{
	EXPECT_STREQ(GSUtil::GetPSMName(PSMCT16S), "C_16S");
	EXPECT_STREQ(GSUtil::GetPSMName(PSGPU24), "PS24");
	EXPECT_STREQ(GSUtil::GetPSMName(PSMT4HH), "P_4HH");
	EXPECT_STREQ(GSUtil::GetPSMName(PSMZ16S), "Z_16S");
	EXPECT_STREQ(GSUtil::GetPSMName(3), "BAD_PSM");
	EXPECT_FALSE(GSUtil::IsKnownPSM(3));
	EXPECT_TRUE(GSUtil::IsKnownPSM(58));
	EXPECT_FALSE(GSUtil::IsKnownPSM(59));
	EXPECT_FALSE(GSUtil::IsKnownPSM(63));
	EXPECT_FALSE(GSUtil::IsKnownPSM(1000));

	// Exactly the 14 named formats are known.
	int known = 0;
	for (uint32_t psm = 0; psm < 64; psm++)
	{
		// The known check and the name table have to agree for each of the 64 values; a format
		// added to only one of them fails here.
		EXPECT_EQ(GSUtil::IsKnownPSM(psm), std::string(GSUtil::GetPSMName(psm)) != "BAD_PSM") << psm;
		known += GSUtil::IsKnownPSM(psm) ? 1 : 0;
	}
	EXPECT_EQ(known, 14);
}

TEST(GSUtil, FormatRelations)
{
	EXPECT_FALSE(GSUtil::HasSharedBits(PSMCT24, PSMT8H)); // 24-bit colour leaves the top byte alone
	EXPECT_FALSE(GSUtil::HasSharedBits(PSMT8H, PSMCT24));
	EXPECT_FALSE(GSUtil::HasSharedBits(PSMT4HL, PSMT4HH));
	EXPECT_TRUE(GSUtil::HasSharedBits(PSMT4HL, PSMT8H));
	EXPECT_TRUE(GSUtil::HasSharedBits(PSMCT32, PSMT8H));
	EXPECT_TRUE(GSUtil::HasSharedBits(PSMCT24, PSMCT24));
	// The four-argument form also compares the base of each buffer. 24-bit and 32-bit colour share
	// bits at base 100, but the same pair at 100 and 101 does not count as shared.
	EXPECT_TRUE(GSUtil::HasSharedBits(100, PSMCT24, 100, PSMCT32));
	EXPECT_FALSE(GSUtil::HasSharedBits(100, PSMCT24, 101, PSMCT32));
	// The returned row belongs to one format and can be queried with others, which saves repeating
	// the first lookup.
	const uint32_t* row = GSUtil::HasSharedBitsPtr(PSMZ24);
	EXPECT_FALSE(GSUtil::HasSharedBits(PSMT4HH, row));
	EXPECT_TRUE(GSUtil::HasSharedBits(PSMZ24, row));

	EXPECT_TRUE(GSUtil::HasCompatibleBits(PSMCT16, PSMCT16S));
	EXPECT_TRUE(GSUtil::HasCompatibleBits(PSMZ24, PSMZ32));
	EXPECT_FALSE(GSUtil::HasCompatibleBits(PSMCT32, PSMZ32));
	EXPECT_TRUE(GSUtil::HasCompatibleBits(0x05, 0x05));

	EXPECT_FALSE(GSUtil::HasSameSwizzleBits(PSMCT16, PSMCT16S));
	EXPECT_TRUE(GSUtil::HasSameSwizzleBits(PSMCT32, PSMT4HH));
	EXPECT_TRUE(GSUtil::HasSameSwizzleBits(PSMT8H, PSMCT32));
	EXPECT_FALSE(GSUtil::HasSameSwizzleBits(PSMT8H, PSMCT24));
	EXPECT_TRUE(GSUtil::HasSameSwizzleBits(PSMZ24, PSMZ32));
}

TEST(GSUtil, ChannelMasks)
{
	// Bits 0 to 3 stand for red, green, blue and alpha: 15 is all four, 7 is colour without alpha,
	// 8 is alpha alone.
	EXPECT_EQ(GSUtil::GetChannelMask(PSMCT32), 15u);
	EXPECT_EQ(GSUtil::GetChannelMask(PSMZ24), 7u);
	EXPECT_EQ(GSUtil::GetChannelMask(PSMT4HL), 8u);
	EXPECT_EQ(GSUtil::GetChannelMask(63), 15u);
	EXPECT_EQ(GSUtil::GetChannelMask(PSMCT32, 0xFF000000), 7u);
	EXPECT_EQ(GSUtil::GetChannelMask(PSMCT32, 0x000000FF), 14u);
	// A channel drops out only when its whole byte is masked. Blue is 0xFF and goes, 15 - 4 = 11;
	// red is 0xFE, which leaves one bit writable, so red stays.
	EXPECT_EQ(GSUtil::GetChannelMask(PSMCT32, 0x00FF00FE), 11u);
	EXPECT_EQ(GSUtil::GetChannelMask(PSMCT24, 0), 7u);
	EXPECT_EQ(GSUtil::GetChannelMask(PSMT8H, 0xFF000000), 0u);
}

TEST(GSUtil, PreferredRendererIsStable)
{
	// No back end is installed in this process, so neither probe sees a device: the automatic type
	// stays (the back-end factory opens the headless device for it).
	const GSRendererType first = GSUtil::GetPreferredRenderer();
	EXPECT_EQ(first, GSRendererType::Auto);
	EXPECT_EQ(GSUtil::GetPreferredRenderer(), first);
}

TEST(GSUtil, PreferredRendererFollowsTheProbes)
{
	// Vulkan wins whenever its probe succeeds, and OpenGL is chosen only without it.
	const struct
	{
		bool vulkan;
		bool opengl;
		GSRendererType expected;
	} cases[] = {
		{true, true, GSRendererType::VK},
		{true, false, GSRendererType::VK},
		{false, true, GSRendererType::OGL},
		{false, false, GSRendererType::Auto},
	};
	for (const auto& c : cases)
		EXPECT_EQ(GSUtil::ChoosePreferredRenderer(c.vulkan, c.opengl), c.expected) << c.vulkan << c.opengl;
}
