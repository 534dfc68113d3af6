// Clear detection, the clear colour, and clears run as a series of page-wide bands.

#include "HWDrawShapeTest.h"

namespace
{
// Checks how flat draws are classed as clears, what colour they clear to, and how tall bands one
// page wide are gathered into a single clear. A series runs through StartSplitClear,
// ContinueSplitClear and FinishSplitClear, which share the m_split_clear fields; the tests preset
// these to enter the series midway. A band is queued first and the live registers are then moved
// to the next one, as the start of a series depends on both. The cover calculation comes before
// starting or continuing.
class GSRendererHWClearTest : public HWDrawShapeTest
{
protected:
	// The defaults describe a band that can belong to a series: 64 x 1024 pixels at 32 bits is
	// 1024 / 32 = 32 pages in one column.
	struct Band
	{
		uint32_t fbp = 0;
		uint32_t fbw = 1;
		uint32_t psm = PSMCT32;
		uint32_t fbmsk = 0;
		uint32_t height = 1024;
		uint64_t prim = PRIMValue(GS_SPRITE, false, false);
		uint64_t alpha = 0;
		uint64_t test = 0;
	};

	// One flat-coloured sprite over a band 64 pixels wide, depth writes off.
	void QueueBand(const Band& b, uint32_t rgba = 0x40302010)
	{
		// A scissor of 2048 x 2048 leaves the 1024-row bands uncut.
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 2047, 0, 2047)},
			{GIF_A_D_REG_FRAME_1, FRAMEValue(b.fbp, b.fbw, b.psm, b.fbmsk)},
			{GIF_A_D_REG_ZBUF_1, ZBUFValue(0x100, PSMZ32, true)}, {GIF_A_D_REG_ALPHA_1, b.alpha},
			{GIF_A_D_REG_TEST_1, b.test}, {GIF_A_D_REG_PRIM, b.prim}});
		SendUVSprites({{0, 0, 0, 0}, {64, b.height, 0, 0}}, 0, rgba);
	}

	// The live registers already describe the next band at `fbp`.
	void SetUpNextBand(uint32_t fbp, uint32_t fbw = 1, uint32_t psm = PSMCT32, uint32_t fbmsk = 0)
	{
		// Call this after QueueBand: the queued sprite keeps its own frame, and only the draw to
		// come sees the new one.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FRAMEValue(fbp, fbw, psm, fbmsk)}});
	}
};

TEST_F(GSRendererHWClearTest, ClassificationOfFlatDraws)
{
	struct Case
	{
		const char* name;
		Band band;
		// 0 is no clear, 1 replaces the whole pixel, and 2 is a flat draw that keeps or reads some
		// frame bits. Masked alpha gives 2 on a 32-bit frame but 1 on a 24-bit one, which has no
		// alpha to keep.
		int want;
	};
	Band plain;
	plain.height = 64;
	Band textured = plain;
	textured.prim = PRIMValue(GS_SPRITE, true, true);
	Band keeps_alpha = plain;
	keeps_alpha.fbmsk = 0xFF000000;
	Band rgb24_keeps_alpha = keeps_alpha;
	rgb24_keeps_alpha.psm = PSMCT24;
	Band blended = plain;
	blended.prim = PRIMValue(GS_SPRITE, false, false, true);
	blended.alpha = 0 | (1 << 2) | (0 << 4) | (1 << 6); // (Cs - Cd) * As + Cd
	Band source_only = blended;
	// With A = B the product is 0 and D = Cs remains, so despite blending the frame isn't read.
	source_only.alpha = 0 | (0 << 2) | (0 << 4) | (0 << 6); // (Cs - Cs) * As + Cs
	Band depth_tested = plain;
	depth_tested.test = (1ull << 16) | (2ull << 17); // ZTE, GEQUAL

	const Case cases[] = {
		{"flat sprite", plain, 1},
		{"textured", textured, 0},
		{"frame mask keeps alpha", keeps_alpha, 2},
		{"24-bit frame, alpha masked", rgb24_keeps_alpha, 1},
		{"blend reads the frame", blended, 2},
		{"blend writes the source", source_only, 1},
		{"depth tested", depth_tested, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		QueueBand(c.band);
		int kind = -1;
		FlushWith([&] { kind = gs->ClassifyClearDraw(); });
		EXPECT_EQ(kind, c.want);
	}
}

TEST_F(GSRendererHWClearTest, ClearColourFollowsTheFrameFormat)
{
	struct Case
	{
		uint32_t psm;
		uint32_t want;
	};
	// The 16-bit frame keeps the top 5 bits of each colour and the top bit of alpha: 0x1F becomes
	// 0x18, 0x2F becomes 0x28, 0x3F becomes 0x38 and 0x8F becomes 0x80. The 24-bit frame drops
	// alpha.
	const Case cases[] = {{PSMCT32, 0x8F3F2F1F}, {PSMCT24, 0x003F2F1F}, {PSMCT16, 0x80382818}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.psm);
		Reopen();
		Band b;
		b.psm = c.psm;
		b.height = 64;
		QueueBand(b, 0x8F3F2F1F);
		uint32_t colour = 0;
		FlushWith([&] { colour = gs->GetClearColour(); });
		EXPECT_EQ(colour, c.want);
	}
}

TEST_F(GSRendererHWClearTest, ASplitClearStartsOnlyOnATallOnePageBandWhoseNextBandIsSetUp)
{
	struct Case
	{
		const char* name;
		uint32_t fbw;
		uint32_t height;
		bool next_set_up;
		bool want;
	};
	const Case cases[] = {
		{"one page wide, 1024 rows, next band ready", 1, 1024, true, true},
		{"two pages wide", 2, 1024, true, false},
		{"512 rows", 1, 512, true, false},
		{"next band not set up", 1, 1024, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		Band b;
		b.fbw = c.fbw;
		b.height = c.height;
		QueueBand(b);
		// A 64 x 1024 band of a 32-bit frame one page wide covers 32 pages.
		if (c.next_set_up)
			SetUpNextBand(32 * c.fbw, c.fbw);
		bool started = !c.want;
		FlushWith([&] {
			gs->CalculatePrimitiveCoversWithoutGaps();
			started = gs->StartSplitClear();
		});
		EXPECT_EQ(started, c.want);
		if (c.want)
		{
			// The start records the band's own 32 pages, its colour and its frame, whose base
			// stays that of the first band.
			EXPECT_EQ(gs->m_split_clear_pages, 32u);
			EXPECT_EQ(gs->m_split_clear_colour, 0x40302010u);
			EXPECT_EQ(gs->m_split_clear_frame.FBP, 0u);
		}
		else
		{
			EXPECT_EQ(gs->m_split_clear_pages, 0u);
		}
	}
}

TEST_F(GSRendererHWClearTest, ABandEndingAtTheEndOfMemoryContinuesAtBlockZero)
{
	Band b;
	b.fbp = 480; // blocks 15360 to 16383
	QueueBand(b);
	// Page 480 plus 32 is 512, the end of the GS's 4 MB, so the next band's address wraps to 0.
	SetUpNextBand(0);
	bool continues = false;
	FlushWith([&] {
		gs->CalculatePrimitiveCoversWithoutGaps();
		// Stands for one band already counted; the queued one makes it 64.
		gs->m_split_clear_pages = 32;
		continues = gs->ContinueSplitClear();
	});
	EXPECT_TRUE(continues);
	EXPECT_EQ(gs->m_split_clear_pages, 64u);
}

TEST_F(GSRendererHWClearTest, ABandThatKeepsFrameBitsStillAddsItsPages)
{
	Band b;
	b.fbmsk = 0xFF000000;
	QueueBand(b);
	// The next band carries the same mask as the queued one, so both keep alpha.
	SetUpNextBand(32, 1, PSMCT32, 0xFF000000);
	bool continues = false;
	FlushWith([&] {
		gs->CalculatePrimitiveCoversWithoutGaps();
		gs->m_split_clear_pages = 32;
		continues = gs->ContinueSplitClear();
	});
	EXPECT_TRUE(continues);
	EXPECT_EQ(gs->m_split_clear_pages, 64u);
}

// A series started on a frame of width 0 is one page wide: the final sprite must cover the pages,
// not be 0 pixels wide.
TEST_F(GSRendererHWClearTest, FinishingASeriesOnAZeroWidthFrameClearsOnePageColumn)
{
	Band b;
	b.height = 64;
	QueueBand(b);
	std::vector<GSVertex> v;
	GSRect rect;
	FlushWith([&] {
		// The saved frame and depth registers replace those of the queued band, which is why the
		// working base ends up as 0x20 and not 0.
		gs->m_split_clear_frame = FRAMEValue(0x20, 0, PSMCT32);
		gs->m_split_clear_zbuf = ZBUFValue(0x100, PSMZ32, true);
		gs->m_split_clear_pages = 8;
		gs->FinishSplitClear();
		v = gs->Vertices();
		rect = gs->m_draw_rect;
	});

	// Eight pages in one column are 8 * 32 = 256 rows.
	EXPECT_EQ(rect, (GSRect{0, 0, 64, 256}));
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0].X, 0);
	// Vertex positions are in sixteenths of a pixel, so 64 pixels are stored as 1024.
	EXPECT_EQ(v[1].X, 64 * 16);
	EXPECT_EQ(v[1].Y, 256 * 16);
	EXPECT_EQ(gs->m_split_clear_pages, 0u);
	EXPECT_EQ(gs->m_working_regs.FRAME.FBP, 0x20u);
}

TEST_F(GSRendererHWClearTest, TwentyPagesOnAOnePageFrameAreLaidOutOverTheDisplayWidth)
{
	// The display size has to be known before the series is finished: 640 pixels are 10 pages, so
	// 20 pages become 2 page rows, 640 x 64, in place of a column 64 x 640.
	gs->m_pcrtc.circuits[0].enabled = true;
	gs->m_pcrtc.circuits[0].psm = PSMCT32;
	gs->m_pcrtc.circuits[0].fb_rect = GSRect{0, 0, 640, 448};
	gs->m_pcrtc.circuits[1].fb_rect = GSRect{0, 0, 640, 448};
	Band b;
	b.height = 64;
	QueueBand(b);
	GSRect rect;
	uint32_t fbw = 0;
	FlushWith([&] {
		gs->m_split_clear_frame = FRAMEValue(0x20, 1, PSMCT32);
		gs->m_split_clear_zbuf = ZBUFValue(0x100, PSMZ32, true);
		gs->m_split_clear_pages = 20;
		gs->FinishSplitClear();
		rect = gs->m_draw_rect;
		fbw = gs->m_working_regs.FRAME.FBW;
	});
	EXPECT_EQ(fbw, 10u);
	EXPECT_EQ(rect, (GSRect{0, 0, 640, 64}));
}
} // namespace
