// Texture shuffles run as a series of page-sized pieces.

#include "HWDrawShapeTest.h"

namespace
{
// AccumulateSplitShuffle compares the queued piece with the registers already set for the next one
// and records the series in the m_split_shuffle fields. FinishSplitShuffle turns those fields into
// one large draw. The tests check the two halves separately, filling the fields by hand for the
// second.
class GSRendererHWSplitShuffleTest : public HWDrawShapeTest
{
protected:
	// One 64 x 64 piece of a 16-bit shuffle: frame (FBP 0, fbw), texture at block 0x100, one page
	// wide; a 64 x 64 scissor.
	void QueuePiece(uint32_t fbw)
	{
		// Scissor bounds are inclusive, so 0 to 63 is 64 pixels, the width of one page.
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 63, 0, 63)}, {GIF_A_D_REG_FRAME_1, FRAMEValue(0, fbw, PSMCT16)},
			{GIF_A_D_REG_TEX0_1, TEX0Value(0x100, 1, PSMCT16, 6, 6)}, {GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
		SendUVSprites({{0, 0, 0, 0}, {64, 64, 64, 64}});
	}

	// The game sets up the next piece: registers, then the next first vertex's texture column.
	void SetUpNextPiece(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		WriteRegs(writes);
		// Column 0 is also where QueuePiece starts its texture, so the next piece reads from the
		// same column.
		WriteRegs({{GIF_A_D_REG_UV, 0}});
	}

	// Has to match the TEX0 that QueuePiece writes, because the step receives the texture as an
	// argument.
	static constexpr GIFRegTEX0 kTEX0 = GIFRegTEX0(TEX0Value(0x100, 1, PSMCT16, 6, 6));
	static constexpr GSRect kValid{0, 0, 64, 64};
};

TEST_F(GSRendererHWSplitShuffleTest, APieceWhoseNextPieceMovesOnlyTheBasesIsAccumulated)
{
	QueuePiece(1);
	// Both bases advance by one page: FBP counts pages, so 0 becomes 1, and TBP0 counts blocks, 32
	// to a page, so 0x100 becomes 0x120.
	SetUpNextPiece({{GIF_A_D_REG_FRAME_1, FRAMEValue(1, 1, PSMCT16)}, {GIF_A_D_REG_TEX0_1, TEX0Value(0x120, 1, PSMCT16, 6, 6)}});
	bool accumulated = false;
	FlushWith([&] { accumulated = gs->AccumulateSplitShuffle(kTEX0, kValid); });

	EXPECT_TRUE(accumulated);
	EXPECT_EQ(gs->m_split_shuffle_pages, 1u);
	EXPECT_EQ(gs->m_split_shuffle_rows, 1u);
	// The recorded bases are those of the first piece, not the 1 and 0x120 already set for the
	// next.
	EXPECT_EQ(gs->m_split_shuffle_fbp, 0u);
	EXPECT_EQ(gs->m_split_shuffle_tbp, 0x100u);
	EXPECT_EQ(gs->m_split_shuffle_width, 1u);
}

TEST_F(GSRendererHWSplitShuffleTest, PiecesThatCannotBeAddedUpAreNotAccumulated)
{
	struct Case
	{
		const char* name;
		uint32_t fbw;
		std::vector<std::pair<uint32_t, uint64_t>> next;
		bool zero_scissor;
	};
	// Each case breaks one condition. The CLAMP case steps both bases correctly, and the unrelated
	// base is 5 where a one-page step would give 1.
	const Case cases[] = {
		{"next piece changes CLAMP", 1,
			{{GIF_A_D_REG_FRAME_1, FRAMEValue(1, 1, PSMCT16)}, {GIF_A_D_REG_TEX0_1, TEX0Value(0x120, 1, PSMCT16, 6, 6)},
				{GIF_A_D_REG_CLAMP_1, 1}},
			false},
		{"next piece at an unrelated frame base", 1,
			{{GIF_A_D_REG_FRAME_1, FRAMEValue(5, 1, PSMCT16)}, {GIF_A_D_REG_TEX0_1, TEX0Value(0x120, 1, PSMCT16, 6, 6)}},
			false},
		// The scissor clips the piece to nothing: there is no width to step the bases by.
		{"clipped to zero width", 1,
			{{GIF_A_D_REG_FRAME_1, FRAMEValue(1, 1, PSMCT16)}, {GIF_A_D_REG_TEX0_1, TEX0Value(0x120, 1, PSMCT16, 6, 6)}},
			true},
		// A frame 0 pages wide gives the series no width to lay its rows out by.
		{"series width 0", 0, {{GIF_A_D_REG_TEX0_1, TEX0Value(0x120, 1, PSMCT16, 6, 6)}}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		QueuePiece(c.fbw);
		for (const auto& w : c.next)
			WriteRegs({w});
		WriteRegs({{GIF_A_D_REG_UV, 0}});
		// Starts true so that only a real refusal passes.
		bool accumulated = true;
		FlushWith([&] {
			// The scissor's right edge is moved onto its left edge, 0, directly in the context,
			// after the queued draw was set up with a 64-pixel scissor.
			if (c.zero_scissor)
				gs->m_context->scissor.ex[2] = 0;
			accumulated = gs->AccumulateSplitShuffle(kTEX0, kValid);
		});
		EXPECT_FALSE(accumulated);
		// A refused piece must leave the series empty, or later pieces would be added to a series
		// that never began.
		EXPECT_EQ(gs->m_split_shuffle_pages, 0u);
		EXPECT_EQ(gs->m_split_shuffle_width, 0u);
	}
}

TEST_F(GSRendererHWSplitShuffleTest, AOnePageSeriesReshapesRectangleAndRegistersButNotTheTexture)
{
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 63, 0, 63)}, {GIF_A_D_REG_FRAME_1, FRAMEValue(2, 1, PSMCT16)},
		{GIF_A_D_REG_TEX0_1, TEX0Value(0x140, 1, PSMCT16, 6, 6)}, {GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
	SendUVSprites({{0, 0, 0, 0}, {64, 64, 64, 64}});

	GSRect rect, scissor;
	GSHWShapeRenderer::WorkingRegs regs;
	float trace_max_y = 0;
	FlushWith([&] {
		// The series starts at frame page 0 and block 0x100, while the queued draw is at page 2
		// and block 0x140. The registers can therefore show that the series' bases replace the
		// draw's own.
		gs->m_split_shuffle_pages = 1;
		gs->m_split_shuffle_rows = 1;
		gs->m_split_shuffle_fbp = 0;
		gs->m_split_shuffle_tbp = 0x100;
		gs->m_split_shuffle_width = 1;
		gs->FinishSplitShuffle();
		rect = gs->m_draw_rect;
		const int32_t* ex = gs->m_context->scissor.ex;
		scissor = GSRect{ex[0], ex[1], ex[2], ex[3]};
		regs = gs->m_working_regs;
		trace_max_y = gs->m_vt.m_max.p[1];
	});

	// The piece's own page row plus the one accumulated.
	EXPECT_EQ(rect, (GSRect{0, 0, 64, 128}));
	EXPECT_EQ(scissor, rect);
	EXPECT_EQ(regs.TEX0.TBP0, 0x100u);
	EXPECT_EQ(regs.FRAME.FBP, 0u);
	// The texture keeps its 64-texel width and the vertex trace still ends at 64, although the
	// rectangle now reaches 128.
	EXPECT_EQ(regs.TEX0.TW, 6u);
	EXPECT_FLOAT_EQ(trace_max_y, 64.0f);
}

TEST_F(GSRendererHWSplitShuffleTest, AFinishedSeriesGetsATextureSizeCappedAt1024)
{
	struct Case
	{
		uint32_t width;
		uint32_t want_tw;
		int32_t want_right;
	};
	// Widths are in pages of 64 pixels. Two pages are 128 pixels, and 2^7 = 128 gives TW 7. Forty
	// pages are 2560 pixels, which would need TW 12, so TW stops at 10 (1024 texels) while the
	// rectangle keeps its full width.
	const Case cases[] = {{2, 7, 128}, {40, 10, 2560}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.width);
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 63, 0, 63)}, {GIF_A_D_REG_FRAME_1, FRAMEValue(0, 1, PSMCT16)},
			{GIF_A_D_REG_TEX0_1, TEX0Value(0x100, 1, PSMCT16, 6, 6)}, {GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
		SendUVSprites({{0, 0, 0, 0}, {64, 64, 64, 64}});
		WriteRegs({{GIF_A_D_REG_CLAMP_1, 1}}); // the series ends: the next draw is something else

		GSRect rect;
		GSHWShapeRenderer::WorkingRegs regs;
		float trace_max_x = 0;
		FlushWith([&] {
			gs->m_split_shuffle_pages = 3;
			// Two rows of 64 lines give the expected height of 128 for either width.
			gs->m_split_shuffle_rows = 2;
			gs->m_split_shuffle_fbp = 0;
			gs->m_split_shuffle_tbp = 0x100;
			gs->m_split_shuffle_width = c.width;
			gs->FinishSplitShuffle();
			rect = gs->m_draw_rect;
			regs = gs->m_working_regs;
			trace_max_x = gs->m_vt.m_max.p[0];
		});
		EXPECT_EQ(rect, (GSRect{0, 0, c.want_right, 128}));
		EXPECT_EQ(regs.FRAME.FBW, c.width);
		EXPECT_EQ(regs.TEX0.TBW, c.width);
		EXPECT_EQ(regs.TEX0.TW, c.want_tw);
		EXPECT_LE(regs.TEX0.TH, 10u);
		// Unlike in the one-page series, the vertex trace is stretched to the new right edge as
		// well.
		EXPECT_FLOAT_EQ(trace_max_x, static_cast<float>(c.want_right));
	}
}
} // namespace
