// The channel a channel-shuffle draw fetches from the target it reads: from CLAMP's region, from
// the first texel's place in its block, the combined green/blue fetch of a partly masked frame,
// and the forms for 16-bit depth.

#include "HWEmulationStepTest.h"

namespace texture_binding_tests
{
using Config = GSHWDrawConfig;

// Packs the fields at bits 0, 2, 4, 14, 24 and 34. The widening casts matter: minv is ten bits
// wide and reaches bit 33, and maxv starts at bit 34, so a 32-bit shift would lose them.
constexpr uint64_t ClampReg(uint32_t wms, uint32_t wmt, uint32_t minu, uint32_t maxu, uint32_t minv = 0,
	uint32_t maxv = 0)
{
	return wms | (wmt << 2) | (static_cast<uint64_t>(minu) << 4) | (static_cast<uint64_t>(maxu) << 14) |
		   (static_cast<uint64_t>(minv) << 24) | (static_cast<uint64_t>(maxv) << 34);
}

class GSRendererHWChannelFetchTest : public HWEmulationStepTest
{
};

TEST_F(GSRendererHWChannelFetchTest, ChannelComesFromTheRegionOrTheBlockPosition)
{
	// `u` and `v` place the sprite's first texel. `fbmsk_after` is the mask expected in the
	// working FRAME register once the step has run, and `shuffle` the constants expected for the
	// combined fetch.
	struct Case
	{
		const char* name;
		uint64_t clamp;
		int u, v; // first texel, whole texels
		uint32_t fbmsk;
		uint32_t channel;
		uint32_t fbmsk_after;
		Config::IVec4 shuffle;
	};
	// Compared in the plain cases too, so a step that filled the shuffle constants without
	// choosing the combined fetch would fail.
	const Config::IVec4 none = {0, 0, 0, 0};
	const uint32_t rr = CLAMP_REGION_REPEAT;
	// Region repeat computes (u & MINU) | MAXU: 0x3F7 clears bit 3 and MAXU 8 sets it again, which
	// picks blue or alpha over red or green. V bit 1 then picks the second of the pair; with MINV
	// 0x3FD and MAXV 2 it is set even though v is 0. The combined fetch expects the mask's top
	// byte, its clear low bits, its complement and its set high bits: 0xE0 gives 5, 0x1F and 3.
	const Case cases[] = {
		{"region repeat, MAXU bit 3, V bit 1 set", ClampReg(rr, 0, 0x3F7, 8), 0, 2, 0, Config::PS_CHANNEL_ALPHA, 0, none},
		{"region repeat, MAXU bit 3, V bit 1 clear", ClampReg(rr, 0, 0x3F7, 8), 0, 0, 0, Config::PS_CHANNEL_BLUE, 0,
			none},
		{"both region repeat, MAXV bit 1", ClampReg(rr, rr, 0x3F7, 8, 0x3FD, 2), 0, 0, 0, Config::PS_CHANNEL_ALPHA, 0,
			none},
		{"region repeat, low half, V bit 1 clear", ClampReg(rr, 0, 0x3F7, 0), 0, 0, 0, Config::PS_CHANNEL_RED, 0, none},
		{"region repeat, low half, V bit 1 set", ClampReg(rr, 0, 0x3F7, 0), 0, 2, 0xFFFFFFFFu, Config::PS_CHANNEL_GREEN,
			0xFFFFFFFFu, none},
		{"green with the frame mask keeping green/blue bits", ClampReg(rr, 0, 0x3F7, 0), 0, 2, 0xE0FFFFFFu,
			Config::PS_CHANNEL_GXBY, 0x00FFFFFFu, {0xE0, 5, 0x1F, 3}},
		{"green, FBMSK top byte 0xFE", ClampReg(rr, 0, 0x3F7, 0), 0, 2, 0xFEFFFFFFu, Config::PS_CHANNEL_GXBY,
			0x00FFFFFFu, {0xFE, 1, 0x01, 7}},
		{"green, top byte not a mask of high bits", ClampReg(rr, 0, 0x3F7, 0), 0, 2, 0x0FFFFFFFu,
			Config::PS_CHANNEL_GREEN, 0x0FFFFFFFu, none},
		// Plain clamp: the texel's column 8 and row 2 of a 16 x 16 PSMT8 block.
		{"block position (0, 0)", ClampReg(0, 0, 0, 0), 16, 4, 0, Config::PS_CHANNEL_RED, 0, none},
		{"block position (0, 2)", ClampReg(0, 0, 0, 0), 0, 2, 0, Config::PS_CHANNEL_GREEN, 0, none},
		{"block position (8, 0)", ClampReg(0, 0, 0, 0), 24, 0, 0, Config::PS_CHANNEL_BLUE, 0, none},
		{"block position (8, 2)", ClampReg(0, 0, 0, 0), 8, 18, 0, Config::PS_CHANNEL_ALPHA, 0, none},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		// Depth is written, so that a fully masked frame still makes a draw.
		SetBuffers(c.fbmsk, PSMZ32, false);
		WriteRegs({{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_ALWAYS)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 10, PSMT8, 8, 8)}, {GIF_A_D_REG_CLAMP_1, c.clamp},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		// Texture coordinates are in sixteenths of a texel, so adding 256 spans 16 texels over 16
		// pixels, one texel per pixel.
		SendVertices({{0, 0, 0, 0x80808080u, c.u * 16, c.v * 16}, {16, 16, 0, 0x80808080u, c.u * 16 + 256, c.v * 16 + 256}});
		// Lies at the block TEX0 names, so the draw reads this 32-bit colour target through an
		// 8-bit format.
		GSTextureCache::Target* src = MakeTarget(PSMCT32, 0x1000, 10, 640, 448);
		FlushWith([&] {
			// Starts from a zeroed configuration, so the values checked below come from this step
			// alone.
			gs->m_draw_config = GSHWDrawConfig{};
			gs->SelectChannelShuffleFetch(src);
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(config.ps.channel, c.channel);
			EXPECT_EQ(gs->m_working_regs.FRAME.FBMSK, c.fbmsk_after);
			EXPECT_EQ(config.cb_ps.ChannelShuffle, c.shuffle);
			// The OR is zero only if both flags are, so a colour source must choose neither
			// special form.
			EXPECT_EQ(config.ps.urban_chaos_hle | config.ps.tales_of_abyss_hle, 0u);
		});
	}
}

TEST_F(GSRendererHWChannelFetchTest, SixteenBitDepthIsRebuiltInTheShader)
{
	struct Case
	{
		uint32_t zpsm;
		uint32_t fbmsk;
		bool urban, tales;
	};
	// For 16-bit depth the frame mask decides the form: an open mask sets the first flag, and
	// masking bits 16 to 23 sets the second.
	const Case cases[] = {
		{PSMZ16, 0, true, false},
		{PSMZ16, 0x00FF0000u, false, true},
		// Depth that held 32-bit data reads its channels like colour.
		{PSMZ32, 0, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.zpsm);
		Fresh();
		SetBuffers(c.fbmsk);
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 10, PSMT8, 8, 8)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendVertices({{0, 0, 0, 0x80808080u, 0, 0}, {16, 16, 0, 0x80808080u, 256, 256}});
		GSTextureCache::Target* src = MakeTarget(c.zpsm, 0x1000, 10, 640, 448);
		FlushWith([&] {
			gs->m_draw_config = GSHWDrawConfig{};
			gs->SelectChannelShuffleFetch(src);
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(config.ps.urban_chaos_hle != 0, c.urban);
			EXPECT_EQ(config.ps.tales_of_abyss_hle != 0, c.tales);
			// The special forms replace the ordinary channel fetch, so no channel may be selected
			// beside them. The 32-bit case checks only that both flags stay clear.
			if (c.urban || c.tales)
			{
				EXPECT_EQ(config.ps.channel, Config::PS_CHANNEL_NONE);
			}
		});
	}
}
} // namespace texture_binding_tests
