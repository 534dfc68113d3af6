#include "core/GS/GSDrawingContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(GSDrawingContext, UpdateScissor)
{
	GSDrawingContext ctx;
	ctx.SCISSOR.SCAX0 = 10;
	ctx.SCISSOR.SCAX1 = 9;
	ctx.SCISSOR.SCAY0 = 4;
	ctx.SCISSOR.SCAY1 = 300;
	ctx.XYOFFSET.OFX = 0x8000;
	ctx.XYOFFSET.OFY = 0x7000;
	ctx.UpdateScissor();

	EXPECT_EQ(ctx.scissor.ex[0], 10);
	EXPECT_EQ(ctx.scissor.ex[1], 4);
	EXPECT_EQ(ctx.scissor.ex[2], 10);
	EXPECT_EQ(ctx.scissor.ex[3], 301);
	EXPECT_EQ(ctx.scissor.in[0], 10 * 16 - 8);
	EXPECT_EQ(ctx.scissor.in[1], 4 * 16 - 8);
	EXPECT_EQ(ctx.scissor.in[2], 9 * 16 + 8);
	EXPECT_EQ(ctx.scissor.in[3], 300 * 16 + 8);
	EXPECT_EQ(ctx.xyof[0], 0x8000);
	EXPECT_EQ(ctx.xyof[1], 0x7000);
	EXPECT_EQ(ctx.xyof[2], 0x8000);
	EXPECT_EQ(ctx.xyof[3], 0x7000);
}

TEST(GSDrawingContext, ResetAndCompare)
{
	GSDrawingEnvironment a, b;
	EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

	a.CTXT[1].FRAME.FBMSK = 0xFF;
	a.CTXT[1].SCISSOR.SCAX1 = 639;
	a.CTXT[1].UpdateScissor();
	a.TEXA.TA1 = 0x80;
	EXPECT_NE(std::memcmp(&a, &b, sizeof(a)), 0);

	a.CTXT[1].Reset();
	EXPECT_EQ(a.CTXT[1].FRAME.U64, 0u);
	EXPECT_EQ(a.CTXT[1].SCISSOR.U64, 0u);
	EXPECT_EQ(a.CTXT[1].scissor.ex[2], 640); // derived values wait for the next update

	a.Reset();
	EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
}

TEST(GSDrawingContext, SizeFixedTEX0)
{
	GSDrawingContext ctx;
	ctx.TEX0.TW = 10;
	ctx.TEX0.TH = 10;
	ctx.TEX0.PSM = PSMCT32;
	ctx.CLAMP.WMS = CLAMP_CLAMP;
	ctx.CLAMP.WMT = CLAMP_CLAMP;

	GIFRegTEX0 fixed = ctx.GetSizeFixedTEX0({0, 0, 99, 99}, false, false);
	EXPECT_EQ(fixed.TW, 7u);
	EXPECT_EQ(fixed.TH, 7u);
	EXPECT_EQ(fixed.PSM, static_cast<uint64_t>(PSMCT32));

	// Half a texel more on each side: 100 texels still fit in 128.
	fixed = ctx.GetSizeFixedTEX0({0, 0, 99, 99}, true, false);
	EXPECT_EQ(fixed.TW, 7u);
	// A tiny rectangle shrinks no further than 8 texels.
	fixed = ctx.GetSizeFixedTEX0({0, 0, 2, 2}, false, false);
	EXPECT_EQ(fixed.TW, 3u);

	// Mipmapping keeps the sizes; so does a texture with TW + TH <= 18.
	EXPECT_EQ(ctx.GetSizeFixedTEX0({0, 0, 99, 99}, false, true).TW, 10u);
	ctx.TEX0.TH = 8;
	EXPECT_EQ(ctx.GetSizeFixedTEX0({0, 0, 99, 99}, false, false).TW, 10u);

	// Repeat with a negative start uses the whole texture.
	ctx.TEX0.TH = 10;
	ctx.CLAMP.WMS = CLAMP_REPEAT;
	EXPECT_EQ(ctx.GetSizeFixedTEX0({-5, 0, 99, 99}, false, false).TW, 10u);

	// Region clamp grows a small size to reach MAXU.
	ctx.TEX0.TW = 2;
	ctx.TEX0.TH = 2;
	ctx.CLAMP.WMS = CLAMP_REGION_CLAMP;
	ctx.CLAMP.MINU = 0;
	ctx.CLAMP.MAXU = 100;
	EXPECT_EQ(ctx.GetSizeFixedTEX0({0, 0, 200, 2}, false, false).TW, 7u);

	// Non-finite coordinates do not upset the computation.
	ctx.CLAMP.WMS = CLAMP_CLAMP;
	EXPECT_EQ(ctx.GetSizeFixedTEX0({std::nanf(""), 0, 2, 2}, false, false).TW, 2u);
}
