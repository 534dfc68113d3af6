// The colour write mask and frame-mask emulation of a draw, and the shader fields of a texture
// shuffle.

#include "HWEmulationStepTest.h"

namespace texture_shuffle_step_tests
{
class GSRendererHWTextureShuffleTest : public HWEmulationStepTest
{
};

TEST_F(GSRendererHWTextureShuffleTest, FrameMasksBecomeWriteMasksOrShaderMasks)
{
	struct Case
	{
		const char* name;
		uint32_t psm;
		uint32_t fbmsk;
		uint8_t accurate;
		bool abe;
		uint32_t want_dst_fmt, want_wrgba;
		bool want_fbmask;
		GSHWDrawConfig::IVec4 want_mask;
		bool want_one, want_full;
	};
	const Case cases[] = {
		{"colour masked on a 32-bit frame", PSMCT32, 0x00FFFFFFu, 1, false, 0, 0x8, false, {}, false, false},
		{"low red bits masked", PSMCT32, 0x0000000Fu, 1, false, 0, 0xF, true, {15, 0, 0, 0}, true, false},
		// Blending reads the target: every overlapping primitive needs the one before it drawn.
		{"low red bits masked, blended", PSMCT32, 0x0000000Fu, 1, true, 0, 0xF, true, {15, 0, 0, 0}, false, true},
		// Without frame-mask emulation red is simply written in full.
		{"low red bits masked, emulation off", PSMCT32, 0x0000000Fu, 0, false, 0, 0xF, false, {}, false, false},
		{"24-bit frame", PSMCT24, 0, 1, false, 1, 0x7, false, {}, false, false},
		{"16-bit frame, alpha masked", PSMCT16, 0x80000000u, 1, false, 2, 0x7, false, {}, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.accurate_blending_unit = c.accurate;
		Fresh();
		SetBuffers(c.fbmsk, PSMZ32, true, c.psm);
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, c.abe)}});
		SendVertices({{0, 0}, {64, 64}});
		FlushWith([&] {
			gs->EmulateTextureShuffleAndFrameMask(nullptr, nullptr);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_EQ(cfg.ps.dst_fmt, c.want_dst_fmt);
			EXPECT_EQ(cfg.colormask.wrgba, c.want_wrgba);
			EXPECT_EQ(cfg.ps.fbmask, c.want_fbmask);
			EXPECT_EQ(cfg.cb_ps.FbMask, c.want_mask);
			EXPECT_EQ(cfg.require_one_barrier, c.want_one);
			EXPECT_EQ(cfg.require_full_barrier, c.want_full);
			EXPECT_EQ(cfg.ps.shuffle, 0);
		});
	}
}

TEST_F(GSRendererHWTextureShuffleTest, ShuffleChannelsBecomeSelectorFields)
{
	struct Case
	{
		const char* name;
		uint32_t channels;
		uint32_t fbmsk;
		uint8_t accurate;
		uint32_t want_wrgba;
		uint32_t want_same, want_ba, want_rg, want_across;
		bool want_fbmask;
		GSHWDrawConfig::IVec4 want_mask;
	};
	const Case cases[] = {
		// The 32-bit transposed form that moves only alpha.
		{"alpha only", 0x100, 0, 1, 0x8, 1, 3, 0, 1, false, {}},
		{"all four channels", 0x0F, 0, 1, 0xF, 0, 3, 3, 1, false, {}},
		// The low five bits of each 16-bit half masked: red and blue keep those bits.
		{"masked low bits", 0x0F, 0xF8, 1, 0xF, 0, 3, 3, 1, true, {0x1F, 0, 0x1F, 0}},
		{"masked low bits, emulation off", 0x0F, 0xF8, 0, 0xF, 0, 3, 3, 1, false, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.accurate_blending_unit = c.accurate;
		Fresh();
		SetBuffers(c.fbmsk, PSMZ32, true, PSMCT16);
		auto clamp_region = uint64_t{CLAMP_REGION_CLAMP} | (uint64_t{CLAMP_REGION_REPEAT} << 2);
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0x1000, 10, PSMCT16, 10, 10)}, {GIF_A_D_REG_CLAMP_1, clamp_region},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendVertices({{0, 0, 0, 0x80808080u, 8 * 16, 0}, {64, 32, 0, 0x80808080u, 72 * 16, 32 * 16}});
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 64, 32);
		rt->m_valid_alpha_low = rt->m_valid_alpha_high = false;
		FlushWith([&] {
			gs->m_shuffle_kind = 8;
			gs->m_shuffle_channels = c.channels;
			gs->m_primitive_covers_without_gaps = 1;
			gs->EmulateTextureShuffleAndFrameMask(rt, nullptr);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_EQ(cfg.ps.dst_fmt, GSHWDrawConfig::PS_DST_FMT_32);
			EXPECT_EQ(cfg.colormask.wrgba, c.want_wrgba);
			EXPECT_EQ(cfg.ps.shuffle, 1);
			EXPECT_EQ(cfg.ps.shuffle_same, c.want_same);
			EXPECT_EQ(cfg.ps.process_ba, c.want_ba);
			EXPECT_EQ(cfg.ps.process_rg, c.want_rg);
			EXPECT_EQ(cfg.ps.shuffle_across, c.want_across);
			EXPECT_EQ(cfg.ps.fbmask, c.want_fbmask);
			EXPECT_EQ(cfg.cb_ps.FbMask, c.want_mask);
			EXPECT_EQ(cfg.require_one_barrier, c.want_fbmask);
			// Alpha written: the target's alpha is valid now.
			EXPECT_TRUE(rt->m_valid_alpha_low);
			EXPECT_TRUE(rt->m_valid_alpha_high);
			// One quad now: region modes of the small pieces no longer apply.
			EXPECT_EQ(gs->m_working_regs.CLAMP.WMS, CLAMP_CLAMP);
			EXPECT_EQ(gs->m_working_regs.CLAMP.WMT, CLAMP_REPEAT);
			EXPECT_EQ(gs->m_index_buffer->tail, 2u);
			EXPECT_EQ(gs->m_primitive_covers_without_gaps, 3) << "the quad covers the whole target";
		});
	}
}
} // namespace texture_shuffle_step_tests
