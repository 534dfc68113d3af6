// Texture-shuffle classification and its confirmation after the lookups.

#include "HWDrawShapeTest.h"

namespace
{
class GSRendererHWShuffleTest : public HWDrawShapeTest
{
protected:
	struct Setup
	{
		uint32_t frame_psm = PSMCT16;
		uint32_t fbmsk = 0;
		uint32_t tex_psm = PSMCT16;
		uint32_t tbp = 0x1000;
		uint64_t clamp = 0;
	};

	// Classifies UV sprites drawn into a 16-bit frame at FBP 0 with the given registers.
	GSRendererHW::TextureShuffleInfo Classify(const Setup& s, const std::vector<Corner>& corners)
	{
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
			{GIF_A_D_REG_FRAME_1, FRAMEValue(0, 10, s.frame_psm, s.fbmsk)},
			{GIF_A_D_REG_TEX0_1, TEX0Value(s.tbp, 10, s.tex_psm, 10, 9)}, {GIF_A_D_REG_CLAMP_1, s.clamp},
			{GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
		WriteRegs({{GIF_A_D_REG_RGBAQ, 0x80808080 | (0x3F800000ull << 32)}});
		for (const Corner& k : corners)
			WriteRegs({{GIF_A_D_REG_UV, (k.u * 16) | (static_cast<uint64_t>(k.v * 16) << 16)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(k.x * 16, k.y * 16, 0)}});
		GSRendererHW::TextureShuffleInfo info;
		info.kind = -1;
		FlushWith([&] {
			gs->DetectTextureShuffle();
			info.kind = gs->m_shuffle_kind;
			info.channels = gs->m_shuffle_channels;
			info.flag = gs->m_shuffle_flag;
		});
		return info;
	}
};

TEST_F(GSRendererHWShuffleTest, KindsAndChannelsOfTypicalShuffles)
{
	struct Case
	{
		const char* name;
		Setup setup;
		std::vector<Corner> corners;
		int32_t kind;
		uint32_t channels;
	};
	const Setup plain;
	Setup low_mask;
	low_mask.fbmsk = 0x3FFF;
	Setup region;
	region.clamp = 3 | (7u << 4); // region repeat, UMSK 7
	Setup region_self = region;
	region_self.tbp = 0;
	Setup tex32;
	tex32.tex_psm = PSMCT32;
	tex32.fbmsk = 0xFFFF;
	Setup tex32_other_mask = tex32;
	tex32_other_mask.fbmsk = 0xFFFE;
	Setup frame32;
	frame32.frame_psm = PSMCT32;

	const Case cases[] = {
		// One 2 x 2 sprite sampling one texel.
		{"tiny", plain, {{100, 30, 7, 7}, {102, 32, 8, 8}}, 8, 0x0F},
		// Texture 8 texels right of the position: the first half of each 16-pixel group.
		{"shifted by 8", plain, {{0, 0, 8, 0}, {8, 8, 16, 8}}, 2, 0x0A},
		// Unshifted copy writing the high byte only, into another buffer.
		{"low-bit frame mask", low_mask, {{0, 0, 0, 0}, {16, 8, 16, 8}}, 1, 0xA0},
		{"region repeat", region, {{0, 0, 0, 0}, {16, 8, 16, 8}}, 3, 0x35},
		// Reading its own frame: bits 4-7 are dropped.
		{"region repeat on itself", region_self, {{0, 0, 0, 0}, {16, 8, 16, 8}}, 3, 0x05},
		// Texture mirrored against the position.
		{"mirrored", plain, {{1, 0, 32, 0}, {17, 8, 16, 8}}, 5, 0x0F},
		// 8 x 8 blocks of a 32-bit texture with x and y exchanged.
		{"transposed 32-bit blocks", tex32, {{0, 0, 0, 0}, {8, 8, 8, 8}, {16, 0, 0, 16}, {24, 8, 8, 24}}, 7, 0x100},
		{"32-bit texture, other mask", tex32_other_mask, {{0, 0, 0, 0}, {8, 8, 8, 8}, {16, 0, 0, 16}, {24, 8, 8, 24}}, 0,
			0},
		{"32-bit frame", frame32, {{0, 0, 8, 0}, {8, 8, 16, 8}}, 0, 0},
		// A 7-pixel mirrored lead sprite alone leaves nothing to classify.
		{"mirrored lead only", plain, {{0, 0, 7, 0}, {7, 8, 0, 8}}, 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const GSRendererHW::TextureShuffleInfo info = Classify(c.setup, c.corners);
		EXPECT_EQ(info.kind, c.kind);
		EXPECT_EQ(info.channels, c.channels);
		EXPECT_EQ(info.flag, 0);
	}
}

TEST_F(GSRendererHWShuffleTest, ConfirmationKeepsAShuffleOnlyWithAFittingTargetAndSource)
{
	GSTextureCache::Target rt;
	rt.m_32_bits_fmt = true;
	GSTextureCache::Source from32;
	from32.m_target = true;
	from32.m_from_32_bit_target = true;
	GSTextureCache::Source from16;
	from16.m_target = true;

	struct Case
	{
		const char* name;
		bool textured;
		GSTextureCache::Target* rt;
		GSTextureCache::Source* src;
		int32_t kind;
		uint8_t flag;
	};
	const Case cases[] = {
		{"source from a 32-bit target", true, &rt, &from32, 2, 0},
		{"no render target", true, nullptr, &from32, 0, 0},
		{"not textured", false, &rt, &from32, 0, 0},
		// Frame mask 0: not of the form 2^k - 1, so a 16-bit source does not keep it.
		{"source from a 16-bit target", true, &rt, &from16, 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, FRAMEValue(0, 10, PSMCT16)},
			{GIF_A_D_REG_TEX0_1, TEX0Value(0x1000, 10, PSMCT16, 10, 9)}, {GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
		SendUVSprites({{0, 0, 8, 0}, {8, 8, 16, 8}});
		int32_t kind = -1;
		uint8_t flag = 0xFF;
		FlushWith([&] {
			gs->DetectTextureShuffle();
			ASSERT_EQ(gs->m_shuffle_kind, 2);
			gs->m_draw_textured = c.textured;
			gs->ConfirmTextureShuffle(c.rt, c.src);
			kind = gs->m_shuffle_kind;
			flag = gs->m_shuffle_flag;
		});
		EXPECT_EQ(kind, c.kind);
		EXPECT_EQ(flag, c.flag);
	}
}

TEST_F(GSRendererHWShuffleTest, ASixteenBitSourceKeepsTheShuffleWithTheFlagWhenItCopiesIntoAnotherBuffer)
{
	GSTextureCache::Target rt;
	rt.m_32_bits_fmt = true;
	GSTextureCache::Source from16;
	from16.m_target = true;

	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
		{GIF_A_D_REG_FRAME_1, FRAMEValue(0, 10, PSMCT16, 0x3FFF)},
		{GIF_A_D_REG_TEX0_1, TEX0Value(0x1000, 10, PSMCT16, 10, 9)}, {GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
	SendUVSprites({{0, 0, 0, 0}, {16, 8, 16, 8}});
	int32_t kind = -1;
	uint8_t flag = 0;
	FlushWith([&] {
		gs->DetectTextureShuffle();
		gs->m_draw_textured = true;
		gs->ConfirmTextureShuffle(&rt, &from16);
		kind = gs->m_shuffle_kind;
		flag = gs->m_shuffle_flag;
	});
	EXPECT_EQ(kind, 1);
	EXPECT_EQ(flag, 1);
}
} // namespace
