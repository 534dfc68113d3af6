/*
 * Builds register words and packet quadwords from raw bits or single fields and reads them back
 * through the other view. This pins the bit position, width and sign of the fields that packet
 * decoding relies on.
 */
#include "core/GS/GSRegs.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(GSRegs, GIFTagFields)
{
	GIFTag tag;
	tag.U64[0] = 0x8000000000000000ull | (2ull << 58) | (0x155ull << 47) | (1ull << 46) | (1ull << 15) | 0x7FFF;
	tag.U64[1] = 0xFEDCBA9876543210ull;
	EXPECT_EQ(tag.NLOOP, 0x7FFFu);
	EXPECT_EQ(tag.EOP, 1u);
	EXPECT_EQ(tag.PRE, 1u);
	EXPECT_EQ(tag.PRIM, 0x155u);
	EXPECT_EQ(tag.FLG, static_cast<uint64_t>(GIF_FLG_IMAGE));
	EXPECT_EQ(tag.NREG, 8u);
	EXPECT_EQ(tag.RegCount(), 8u);
	// Nibble n of the upper word holds the value n, so reading descriptors in the wrong order
	// fails.
	for (uint32_t n = 0; n < 16; n++)
		EXPECT_EQ(tag.Reg(n), n);

	// A count of zero stands for sixteen descriptors.
	tag.NREG = 0;
	EXPECT_EQ(tag.RegCount(), 16u);
}

TEST(GSRegs, PackedQuadwords)
{
	GIFPackedReg q;
	std::memset(&q, 0, sizeof(q));
	q.U64[0] = 0x0000123400005678ull;
	q.U64[1] = (1ull << 47) | (0xABull << 36) | (0x123456ull << 4);
	EXPECT_EQ(q.XYZF2.X, 0x5678u);
	EXPECT_EQ(q.XYZF2.Y, 0x1234u);
	EXPECT_EQ(q.XYZF2.Z, 0x123456u);
	EXPECT_EQ(q.XYZF2.F, 0xABu);
	EXPECT_EQ(q.XYZF2.ADC, 1u);
	EXPECT_EQ(q.XYZ2.ADC, 1u);
	EXPECT_EQ(q.FOG.F, 0xABu);

	q.U64[1] = 0x91;
	EXPECT_EQ(q.A_D.ADDR, 0x91u);
	// The address field keeps all eight bits; masking with 0x7F turns 0x91 into 0x11.
	EXPECT_EQ(q.A_D.ADDR & 0x7F, static_cast<uint64_t>(GIF_A_D_REG_RGBAQ2));
}

TEST(GSRegs, RegisterWords)
{
	GIFRegTEX0 tex0(0);
	tex0.PSM = PSMT4HH;
	tex0.TW = 10;
	tex0.CLD = 7;
	EXPECT_EQ(tex0.U64, (0x2Cull << 20) | (10ull << 26) | (7ull << 61));

	GIFRegRGBAQ rgbaq(0);
	rgbaq.Q = 2.0f;
	rgbaq.R = 0x11;
	// The float 2.0 has the bits 0x40000000 and fills the upper word.
	EXPECT_EQ(rgbaq.U64, 0x4000000000000011ull);

	// K is a signed 12-bit field, so all ones reads as -1.
	GIFRegTEX1 tex1(0xFFFull << 32);
	EXPECT_EQ(tex1.K, -1);

	EXPECT_TRUE(GSIsPalettePSM(PSMT8H));
	EXPECT_TRUE(GSIsPalettePSM(PSMT4HL));
	EXPECT_FALSE(GSIsPalettePSM(PSMCT16S));
	EXPECT_TRUE(GSIsDepthPSM(PSMZ16S));
	EXPECT_FALSE(GSIsDepthPSM(PSMT4HH));

	GSDirtyRegs dirty;
	dirty.ZBUF = 1;
	dirty.ALPHA = 1;
	EXPECT_EQ(dirty.U32, GSDirtyRegs::DIRTY_ZBUF | GSDirtyRegs::DIRTY_ALPHA);
}
