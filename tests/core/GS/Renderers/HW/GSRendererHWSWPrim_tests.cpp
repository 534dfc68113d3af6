// Which draws may be drawn on the CPU straight into local memory: the width and level settings,
// textures that live in GPU targets, and blends that read the frame.

#include "HWEarlyDrawTest.h"

#include <algorithm>

namespace
{
// Every test queues a draw, then asks CanUseSoftwarePrimitivePath inside the FlushWith callback,
// after SetDrawRectFromTrace has given the draw its rectangle. Only the yes or no, and the
// read-backs made on the way, are checked.
class GSRendererHWSWPrimTest : public HWEarlyDrawTest
{
protected:
	// Writes the options before Reopen, so that the renderer starts with them. Call it first in a
	// case: registers, targets and vertices belong to the renderer opened here.
	void UseSettings(uint8_t bw, uint8_t level)
	{
		options.UserHacks_CPUSpriteRenderBW = bw;
		options.UserHacks_CPUSpriteRenderLevel = level;
		Reopen();
	}

	// Counts the calls logged since device.calls was last cleared, so a test that wants the
	// read-backs of a single flush clears the log just before it.
	int DownloadsCreated() const
	{
		return static_cast<int>(std::count(device.calls.begin(), device.calls.end(), "CreateDownloadTexture"));
	}
};

TEST_F(GSRendererHWSWPrimTest, WidthLevelAndWriteFlagsGateTheCpuPath)
{
	struct Case
	{
		const char* name;
		uint8_t bw;
		uint32_t fbw;
		bool no_colour, no_depth;
		bool want;
	};
	// The level stays at 1, so the width decides the first four rows. The limit is inclusive (2
	// against 2 passes, 4 does not), a width of 32 passes although the limit is 2, and a limit of
	// 0 refuses even width 1.
	const Case cases[] = {
		{"as wide as allowed", 2, 2, false, true, true},
		{"wider than allowed", 2, 4, false, true, false},
		{"32 pages wide is always allowed", 2, 32, false, true, true},
		{"setting off", 0, 1, false, true, false},
		{"writes no colour", 2, 1, true, true, false},
		{"writes depth", 2, 1, false, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		UseSettings(c.bw, 1);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, c.fbw, PSMCT32)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{0, 0}, {32, 32}}, Rgba(0x10, 0x20, 0x30, 0x80), 0);
		// Starts as the wrong answer, so that the check fails if the callback never runs.
		bool result = !c.want;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			result = gs->CanUseSoftwarePrimitivePath(c.no_colour, c.no_depth, false);
		});
		EXPECT_EQ(result, c.want);
	}
}

TEST_F(GSRendererHWSWPrimTest, LevelZeroTakesOnlyOpaqueTexturedSpritesWithoutMipmaps)
{
	struct Case
	{
		const char* name;
		bool textured_sprite;
		bool mipmapped;
		bool blended;
		bool want;
	};
	const Case cases[] = {
		{"textured sprite", true, false, false, true},
		{"untextured draw", false, false, false, false},
		{"mipmapped", true, true, false, false},
		{"blended over the frame", true, false, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		UseSettings(2, 0);
		// ALPHA is the same in every row and counts only through the blend bit in PRIM. PRIM is
		// textured in every row too: the untextured one differs only in the argument passed below.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ALPHA_1, AlphaReg(0, 1, 0, 1)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 1, PSMCT32, 6, 6)},
			{GIF_A_D_REG_TEX1_1, c.mipmapped ? (uint64_t{3} << 2) | (uint64_t{4} << 6) : 0},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true, c.blended)}});
		SendSprites({{0, 0, 0, 0}, {32, 32, 32, 32}}, Rgba(0x80, 0x80, 0x80, 0x40), 0);
		bool result = !c.want;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			// The level of detail is forced to 1 in every row. The plain textured sprite is still
			// accepted with it, so it is TEX1 (MXL 3, MMIN 4) that turns the mipmapped row away.
			gs->m_vt.m_lod[0] = 1.0f;
			gs->m_vt.m_lod[1] = 1.0f;
			result = gs->CanUseSoftwarePrimitivePath(false, true, c.textured_sprite);
		});
		EXPECT_EQ(result, c.want);
	}
}

TEST_F(GSRendererHWSWPrimTest, TextureInAGpuTargetIsReadBackWhenTheDrawReadsWhatWasDrawn)
{
	struct Case
	{
		const char* name;
		GSRect drawn;
		bool want;
		int downloads;
	};
	const Case cases[] = {
		{"texels inside the drawn area", {0, 0, 64, 64}, true, 1},
		// Nothing drawn since the last read-back: local memory is current already.
		{"nothing drawn", {}, true, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		UseSettings(2, 1);
		// A 32-bit target read as an 8-bit texture: other addresses, so the CPU reads local memory.
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 0x2000, 1, 64, 64);
		t->m_drawn_since_read = c.drawn;
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 1, PSMT8, 6, 6)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, 0, 0}, {32, 32, 32, 32}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		// Forgets the calls made while the renderer was opened and the target created, which
		// leaves those of the flush.
		device.calls.clear();
		bool result = !c.want;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			result = gs->CanUseSoftwarePrimitivePath(false, true, true);
		});
		EXPECT_EQ(result, c.want);
		EXPECT_EQ(DownloadsCreated(), c.downloads);
	}
}

TEST_F(GSRendererHWSWPrimTest, BlendNeedsTheFrameCurrentInLocalMemory)
{
	struct Case
	{
		const char* name;
		bool frame_target;
		GSRect dirty;
		bool want;
	};
	// The sprite covers 0 to 32 on both axes. A dirty area is where local memory is newer than the
	// target: 64 x 64 holds the whole draw, 8 x 8 only its corner, so the CPU would blend the rest
	// with old pixels.
	const Case cases[] = {
		{"no frame target", false, {}, true},
		{"frame target without dirty areas", true, {}, false},
		{"dirty area over the draw", true, {0, 0, 64, 64}, true},
		{"dirty area beside the draw", true, {0, 0, 8, 8}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		UseSettings(2, 2);
		if (c.frame_target)
		{
			GSTextureCache::Target* f = MakeTarget(PSMCT32, 0, 1, 64, 64);
			if (!IsZero(c.dirty))
				f->AddDirtyRect(c.dirty, PSMCT32, 1, 0xF, false);
		}
		// (Cs - Cd) * As + Cd: reads the frame.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ALPHA_1, AlphaReg(0, 1, 0, 1)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, true)}});
		SendSprites({{0, 0}, {32, 32}}, Rgba(0x10, 0x20, 0x30, 0x40), 0);
		bool result = !c.want;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			result = gs->CanUseSoftwarePrimitivePath(false, true, false);
		});
		EXPECT_EQ(result, c.want);
	}
}

} // namespace
