// Target size, next-draw tests, the channel-shuffle test, the frame-width guess and the half-pixel
// texture offset.

#include "HWDrawShapeTest.h"

#include "tests/TestLogCapture.h"

namespace
{
// Queued sprites are not drawn until FlushWith, whose lambda calls the query under test while the
// draw is current. Registers written between the two belong to the next draw, which the next-draw
// tests rely on.
class GSRendererHWTargetSizeTest : public HWDrawShapeTest
{
protected:
	// A sprite from (0, 0) to (w, h) into FRAME (FBP 0, fbw, psm) under a 640 x 448 scissor.
	void QueueSprite(uint32_t fbw, uint32_t psm, uint32_t w, uint32_t h, bool tme = false, uint64_t tex0 = 0)
	{
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, FRAMEValue(0, fbw, psm)},
			{GIF_A_D_REG_TEX0_1, tex0}, {GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, tme, true)}});
		// Texel coordinates equal pixel coordinates, so a textured sprite is a 1:1 copy.
		SendUVSprites({{0, 0, 0, 0}, {w, h, w, h}});
	}
};

TEST_F(GSRendererHWTargetSizeTest, AFourThousandRowSizeIsClampedWithAWarningNamingBothSizes)
{
	QueueSprite(1, PSMCT32, 64, 64, true, TEX0Value(0x2000, 1, PSMCT32, 6, 6));
	GSTextureCache::Source src;
	src.m_TEX0.PSM = PSMCT32;
	// The sprite covers just 64 rows, so the 4096 can come only from the source.
	src.m_unscaled_size = GSSize{64, 4096};

	// The capture must exist before the flush, or the warning would be missed.
	TestLogCapture log(Console::LogLevel::Verbose);
	GSSize size;
	FlushWith([&] {
		gs->m_cs_running = true; // a channel-shuffle run grows the size to the source's
		size = gs->GetValidSize(&src, false);
	});

	// The width is within bounds and stays; the height is cut to 2047. The warning names the size
	// before the cut.
	EXPECT_EQ(size, (GSSize{64, 2047}));
	EXPECT_TRUE(log.Contains("Warning: GetValidSize out of bounds, X:64 Y:4096")) << log.Text();
}

TEST_F(GSRendererHWTargetSizeTest, SizeFollowsFrameWidthScissorAndPageSize)
{
	struct Case
	{
		const char* name;
		uint32_t fbw, psm, w, h;
		GSSize want;
	};
	// Heights round up to whole pages: 16 to 32 and 40 to 64 with 32-row pages, 70 to 128 with
	// 64-row pages. Width follows the frame, not the sprite: 16 pixels drawn still give 10 * 64 =
	// 640, while 20 * 64 = 1280 is cut to the scissor's 640.
	const Case cases[] = {
		// FBW 0 is one page wide.
		{"width 0", 0, PSMCT32, 16, 16, {64, 32}},
		{"width 10", 10, PSMCT32, 16, 40, {640, 64}},
		// 16-bit pages are 64 x 64; the scissor (640) limits a wider frame.
		{"16-bit wide frame", 20, PSMCT16, 100, 70, {640, 128}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		QueueSprite(c.fbw, c.psm, c.w, c.h);
		GSSize size;
		FlushWith([&] { size = gs->GetValidSize(nullptr, false); });
		EXPECT_EQ(size, c.want);
	}
}

TEST_F(GSRendererHWTargetSizeTest, SixteenBitShuffleOfAThirtyTwoBitTargetHalvesTheWidthWhenItsTextureIsHalfAsWide)
{
	struct Case
	{
		uint32_t source_tbw;
		// One dimension is halved either way. A source width of 5 pages is half the frame's 10,
		// giving 320 x 128; at 10 pages the width matches, so the height goes from 128 to 64.
		GSSize want;
	};
	// A 16-bit frame 10 pages wide covers 640 pixels: half of it is 5 pages.
	const Case cases[] = {{5, {320, 128}}, {10, {640, 64}}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.source_tbw);
		Reopen();
		QueueSprite(10, PSMCT16, 640, 128, true, TEX0Value(0x2000, 10, PSMCT16, 10, 7));
		// The source points at this local target, so it has to live until the flush is over.
		GSTextureCache::Target from;
		from.m_valid = GSRect{0, 0, 640, 448};
		GSTextureCache::Source src;
		src.m_target = true;
		src.m_from_target = &from;
		src.m_from_32_bit_target = true;
		src.m_from_target_TEX0.TBW = c.source_tbw;
		GSSize size;
		FlushWith([&] { size = gs->GetValidSize(&src, false); });
		EXPECT_EQ(size, c.want);
	}
}

TEST_F(GSRendererHWTargetSizeTest, NextDrawTestsCompareTheLiveRegistersOfTheNextContext)
{
	struct Case
	{
		const char* name;
		// The one register that differs for the next draw; the others keep the values of the
		// queued sprite.
		std::pair<uint32_t, uint64_t> change;
		bool same_but_bases;
		bool next_page;
	};
	// The base is in blocks, so 0x1020 is one page of 32 blocks after it.
	const uint64_t tex0 = TEX0Value(0x1000, 1, PSMCT16, 6, 6);
	// A moved base still counts as the same draw, while a new clamp or texture width does not.
	// None of these is a next-page draw, because that takes both bases moving together.
	const Case cases[] = {
		{"bases move one page on", {GIF_A_D_REG_FRAME_1, FRAMEValue(1, 1, PSMCT16)}, true, false},
		{"clamp changes", {GIF_A_D_REG_CLAMP_1, 1}, false, false},
		{"texture width changes", {GIF_A_D_REG_TEX0_1, TEX0Value(0x1000, 2, PSMCT16, 6, 6)}, false, false},
		{"texture base moves", {GIF_A_D_REG_TEX0_1, TEX0Value(0x1020, 1, PSMCT16, 6, 6)}, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		QueueSprite(1, PSMCT16, 64, 64, true, tex0);
		// Written while the sprite is still queued: the sprite keeps its own registers and the
		// live ones now describe the next draw.
		WriteRegs({c.change});
		// The next-page result starts at the opposite of what these cases expect, so a lambda that
		// did not run would fail them.
		bool same = false, next = true;
		FlushWith([&] {
			same = gs->NextDrawSameButBases();
			next = gs->NextDrawIsNextPage();
		});
		EXPECT_EQ(same, c.same_but_bases);
		EXPECT_EQ(next, c.next_page);
	}

	// Frame and texture both one page on: the next draw continues on the next page.
	Reopen();
	QueueSprite(1, PSMCT16, 64, 64, true, tex0);
	// Both move by the same distance: FBP 1 is one page, and 0x1020 - 0x1000 = 32 blocks is also
	// one page.
	WriteRegs({{GIF_A_D_REG_FRAME_1, FRAMEValue(1, 1, PSMCT16)}, {GIF_A_D_REG_TEX0_1, TEX0Value(0x1020, 1, PSMCT16, 6, 6)}});
	bool next = false;
	FlushWith([&] { next = gs->NextDrawIsNextPage(); });
	EXPECT_TRUE(next);
}

TEST_F(GSRendererHWTargetSizeTest, ChannelShuffleTestNeedsAnEightBitTextureAndStripsOfItsShape)
{
	struct Case
	{
		const char* name;
		uint32_t columns; // 8-pixel-wide strips side by side
		uint32_t height;
		uint32_t tbw;
		bool want;
	};
	// The second and third cases differ in the texture width alone: two pages against a one-page
	// frame passes, one page does not.
	const Case cases[] = {
		{"one 8 x 8 sprite", 1, 8, 2, false},
		// 64 wide, 128 high, page aligned, texture twice the frame width.
		{"tall page-aligned strips", 8, 128, 2, true},
		{"tall strips, texture as wide as the frame", 8, 128, 1, false},
		{"one 8 x 32 strip", 1, 32, 2, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, FRAMEValue(0, 1, PSMCT32)},
			{GIF_A_D_REG_TEX0_1, TEX0Value(0x1000, c.tbw, PSMT8, 7, 7)},
			{GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
		std::vector<Corner> corners;
		for (uint32_t i = 0; i < c.columns; i++)
		{
			// XYZ2 has four fractional bits, hence the factor 16. Strip i covers x from 8 * i to 8
			// * (i + 1), so eight of them span 64 pixels, one page.
			WriteRegs({{GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XYZ2Value(i * 8 * 16, 0, 0)}});
			WriteRegs({{GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XYZ2Value((i + 1) * 8 * 16, c.height * 16, 0)}});
		}
		bool result = !c.want;
		FlushWith([&] { result = gs->TestChannelShuffle(); });
		EXPECT_EQ(result, c.want);
	}
}

TEST_F(GSRendererHWTargetSizeTest, FrameWidthGuessNeedsADisplayedFrameBuffer)
{
	QueueSprite(1, PSMCT32, 64, 64);
	GIFRegFRAME frame = FRAMEValue(0x40, 1, PSMCT32);
	const GIFRegFRAME before = frame;
	bool guessed = true;
	FlushWith([&] {
		gs->m_split_clear_pages = 20;
		guessed = gs->GuessFrameWidth(frame, false);
	});
	EXPECT_FALSE(guessed) << "no display: nothing to divide by";
	// A failed guess must leave the caller's register as it was.
	EXPECT_EQ(frame, before);

	// With a 640 x 448 display the 20 pages are spread over the display width.
	gs->m_pcrtc.circuits[0].enabled = true;
	gs->m_pcrtc.circuits[0].psm = PSMCT32;
	gs->m_pcrtc.circuits[0].fb_rect = GSRect{0, 0, 640, 448};
	gs->m_pcrtc.circuits[1].fb_rect = GSRect{0, 0, 640, 448};
	// The earlier flush used up its sprite, so each further guess needs a new one queued. The page
	// count is not set again; this call counts on the 20 from the first flush.
	QueueSprite(1, PSMCT32, 64, 64);
	FlushWith([&] { guessed = gs->GuessFrameWidth(frame, false); });
	EXPECT_TRUE(guessed);
	// The display is 640 / 64 = 10 pages wide, so the 20 pages make two rows of 10.
	EXPECT_EQ(frame.FBW, 10u);

	// Without lookups a one-page frame stays a guess of 1, which is no guess.
	frame = before;
	QueueSprite(1, PSMCT32, 64, 64);
	FlushWith([&] { guessed = gs->GuessFrameWidth(frame, true); });
	EXPECT_FALSE(guessed);
}

TEST_F(GSRendererHWTargetSizeTest, HalfPixelTextureOffsetOfUVDraws)
{
	struct Case
	{
		const char* name;
		uint8_t mode;
		float multiplier;
		float source_scale;
		float want;
	};
	// An offset needs a mode that is on, an upscaled renderer and an upscaled source; taking away
	// any one of them gives 0. With all three, mode 3 yields 8 and mode 2 yields 4.
	const Case cases[] = {
		{"native resolution", 3, 1.0f, 2.0f, 0.0f},
		{"mode 3, half-texel start", 3, 2.0f, 2.0f, 8.0f},
		{"mode 2, half-texel start", 2, 2.0f, 2.0f, 4.0f},
		{"off", 0, 2.0f, 2.0f, 0.0f},
		{"unscaled source", 3, 2.0f, 1.0f, 0.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_HalfPixelOffset = c.mode;
		options.upscale_multiplier = c.multiplier;
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, FRAMEValue(0, 10, PSMCT32)},
			{GIF_A_D_REG_TEX0_1, TEX0Value(0x1000, 10, PSMCT32, 10, 9)},
			{GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
		// UV has four fractional bits, so U runs from 8 / 16 = 0.5 to 64.5 while V runs from 0 to
		// 64. Half a texel on U alone is enough: the same offset is expected on both axes.
		WriteRegs({{GIF_A_D_REG_UV, 8}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)},
			{GIF_A_D_REG_UV, (64 * 16 + 8) | ((64 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 64 * 16, 0)}});
		GSTextureCache::Source src;
		src.m_scale = c.source_scale;
		// No case expects -1, so an offset that was not written is noticed.
		GSHWDrawConfig::Vec2 offset = {-1.0f, -1.0f};
		FlushWith([&] { offset = gs->GetHalfPixelTextureOffset(&src); });
		EXPECT_FLOAT_EQ(offset[0], c.want);
		EXPECT_FLOAT_EQ(offset[1], c.want);
	}
}
TEST_F(GSRendererHWTargetSizeTest, ColourClipContinuesOnlyIntoAnUnclampedBlendOfTheSameFrame)
{
	struct Case
	{
		const char* name;
		GSFlushReason reason;
		uint64_t next_prim;
		uint64_t colclamp;
		uint64_t next_frame;
		bool want;
	};
	const uint64_t frame = FRAMEValue(0, 10, PSMCT32);
	// The first case meets every condition and each later one breaks a single condition. The other
	// frame has the same base, width and format and differs just in its write mask, which is
	// enough to refuse.
	const Case cases[] = {
		{"blend into the same frame", GSFlushReason::CONTEXTCHANGE, PRIMValue(GS_SPRITE, false, false, true), 0, frame, true},
		{"flushed for another reason", GSFlushReason::GSTRANSFER, PRIMValue(GS_SPRITE, false, false, true), 0, frame, false},
		{"no blend", GSFlushReason::CONTEXTCHANGE, PRIMValue(GS_SPRITE, false, false, false), 0, frame, false},
		{"clamped", GSFlushReason::CONTEXTCHANGE, PRIMValue(GS_SPRITE, false, false, true), 1, frame, false},
		{"another frame", GSFlushReason::CONTEXTCHANGE, PRIMValue(GS_SPRITE, false, false, true), 0,
			FRAMEValue(0, 10, PSMCT32, 0xFF000000), false},
		// The next draw reads the frame as its texture.
		{"reads the frame", GSFlushReason::CONTEXTCHANGE, PRIMValue(GS_SPRITE, true, false, true), 0, frame, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// Set before the sprite is queued, so that the current draw itself runs unclamped.
		WriteRegs({{GIF_A_D_REG_COLCLAMP, 0}});
		// TEX0 points at the frame's own base in every case, but it matters only once the next
		// PRIM turns texturing on, as in the last case.
		QueueSprite(10, PSMCT32, 64, 64, false, TEX0Value(0, 10, PSMCT32, 10, 9));
		WriteRegs({{GIF_A_D_REG_PRIM, c.next_prim}, {GIF_A_D_REG_COLCLAMP, c.colclamp}, {GIF_A_D_REG_FRAME_1, c.next_frame}});
		bool continues = !c.want;
		// The flush reason is passed in because the answer depends on it: the same next draw is
		// refused after a transfer.
		FlushWith([&] { continues = gs->NextDrawContinuesColourClip(); }, c.reason);
		EXPECT_EQ(continues, c.want);
	}
}

} // namespace
