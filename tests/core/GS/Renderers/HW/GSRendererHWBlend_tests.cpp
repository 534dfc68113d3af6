// The GS blend on the device: the 81-row table checked as data against the GS equation, and the
// choices of the blend emulation: PABE, constant alpha operands, equations that reduce to one
// operand, and the accuracy levels.

#include "HWEmulationStepTest.h"

#include <array>
#include <cmath>

namespace blend_tests
{
using Config = GSHWDrawConfig;
using Row = GSRendererHW::BlendRow;

// ((A - B) * C) + D with operands 0 Cs, 1 Cd, 2 zero, on normalised values.
float GsBlend(uint32_t a, uint32_t b, uint32_t d, float cs, float cd, float c)
{
	const float v[3] = {cs, cd, 0.0f};
	return (v[a] - v[b]) * c + v[d];
}

// What the device blend of a row computes when the shader outputs Cs and, as its second output,
// the blend factor C (Cd, Ad and Cf being the other sources of C).
float DeviceBlend(const Row& row, float cs, float cd, float c)
{
	auto factor = [&](uint32_t f) -> float {
		switch (f)
		{
			case Config::CONST_ONE: return 1.0f;
			case Config::CONST_ZERO: return 0.0f;
			case Config::DST_COLOR: return cd;
			case Config::SRC1_COLOR:
			case Config::SRC1_ALPHA:
			case Config::DST_ALPHA:
			case Config::CONST_COLOR: return c;
			case Config::INV_SRC1_COLOR:
			case Config::INV_SRC1_ALPHA:
			case Config::INV_DST_ALPHA:
			case Config::INV_CONST_COLOR: return 1.0f - c;
			default: ADD_FAILURE() << "unexpected factor " << f; return 0.0f;
		}
	};
	const float s = factor(row.src) * cs;
	const float d = factor(row.dst) * cd;
	switch (row.op)
	{
		case Config::OP_ADD: return s + d;
		case Config::OP_SUBTRACT: return s - d;
		default: return d - s;
	}
}

TEST(GSRendererHWBlendTable, RowsAgreeWithTheGsEquation)
{
	const std::array<std::array<float, 3>, 4> samples = {{{0.25f, 0.75f, 0.5f}, {1.0f, 0.0f, 0.125f},
		{0.0f, 1.0f, 1.0f}, {0.6f, 0.3f, 0.9f}}};
	int plain_rows = 0;
	for (uint32_t i = 0; i < 81; i++)
	{
		const uint32_t a = i / 27, b = (i / 9) % 3, c = (i / 3) % 3, d = i % 3;
		SCOPED_TRACE(testing::Message() << "row " << i);
		const Row& row = GSRendererHW::GetBlendRow(a * 27 + b * 9 + c * 3 + d);
		const uint16_t f = row.flags;

		// Whether the result reads the target at all (A = B cancels A, B and C).
		const bool reads_cd = d == 1 || (a != b && (a == 1 || b == 1));
		const bool reads_ad = a != b && c == 1;
		EXPECT_EQ((f & GSRendererHW::BLEND_NO_DEST) != 0, !reads_cd && !reads_ad);
		EXPECT_EQ((f & GSRendererHW::BLEND_KEEP_DEST) != 0, a == b && d == 1);
		if (f & GSRendererHW::BLEND_NO_DEST)
		{
			EXPECT_EQ(row.dst, Config::CONST_ZERO);
		}

		bool matches = true;
		for (const auto& s : samples)
			matches = matches && std::fabs(GsBlend(a, b, d, s[0], s[1], s[2]) - DeviceBlend(row, s[0], s[1], s[2])) < 1e-5f;

		// Rows the blend unit does alone give the GS result.
		if (a == b || f == 0 || f == GSRendererHW::BLEND_MIX)
		{
			EXPECT_TRUE(matches);
			plain_rows++;
		}
		// Rows without a hardware form must not pass for one.
		if (f & GSRendererHW::BLEND_SHADER_ONLY)
		{
			EXPECT_FALSE(matches);
		}
	}
	EXPECT_EQ(plain_rows, 27 + 8 + 4);

	// Spot checks of the index order: (Cd - 0) * As + Cd, and (0 - Cs) * Ad + Cs.
	EXPECT_EQ(GSRendererHW::GetBlendRow(46).flags, GSRendererHW::BLEND_HW_SRC_ONE);
	EXPECT_EQ(GSRendererHW::GetBlendRow(46).src, Config::DST_COLOR);
	EXPECT_EQ(GSRendererHW::GetBlendRow(46).dst, Config::SRC1_COLOR);
	EXPECT_EQ(GSRendererHW::GetBlendRow(57).flags, GSRendererHW::BLEND_PASS_REVSUB_AD);
	EXPECT_EQ(GSRendererHW::GetBlendRow(57).src, Config::INV_DST_ALPHA);
}

class GSRendererHWBlendStep : public HWEmulationStepTest
{
protected:
	struct Draw
	{
		uint64_t alpha; // the ALPHA register
		int amin = 0, amax = 255; // source alpha range
		int rt_min = 0, rt_max = 255; // target alpha range
		uint32_t fpsm = PSMCT32;
		bool pabe = false;
		bool colclamp = true;
		GSPrimOverlap overlap = PRIM_OVERLAP_YES;
	};

	// The blend the step kept for the raster-ordered mode, as that mode puts it into the shader when
	// it takes over the blend unit's work: the equation (A | B << 2 | C << 4 | D << 6) and, for C = FIX,
	// the constant. The draw's configuration is left as it was.
	struct KeptBlend
	{
		uint8_t equation;
		float fix; // FIX / 128
	};
	KeptBlend KeptForRasterOrder()
	{
		GSHWDrawConfig& config = gs->m_draw_config;
		const GSHWDrawConfig saved = config;
		config.blend.enable = true;
		gs->EnableRasterOrderedAccess(true, false);
		const KeptBlend kept{static_cast<uint8_t>(config.ps.blend_a | (config.ps.blend_b << 2) |
												 (config.ps.blend_c << 4) | (config.ps.blend_d << 6)),
			config.cb_ps.TA_MaxDepth_Af[3]};
		config = saved;
		return kept;
	}

	void Run(const Draw& d, const std::function<void(GSTextureCache::Target*)>& check)
	{
		Fresh();
		SetBuffers(0, PSMZ32, true, d.fpsm);
		WriteRegs({{GIF_A_D_REG_ALPHA_1, d.alpha}, {GIF_A_D_REG_PABE, d.pabe ? 1u : 0u},
			{GIF_A_D_REG_COLCLAMP, d.colclamp ? 1u : 0u}, {GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST, false, false, true)}});
		SendVertices({{0, 0, 0, Rgba(200, 100, 50, 0x80)}, {32, 0, 0, Rgba(20, 10, 5, 0x80)}, {0, 32, 0}});
		GSTextureCache::Target* rt = MakeTarget(d.fpsm, 0, 10, 64, 64);
		FlushWith([&] {
			GSHWDrawConfig& config = gs->m_draw_config;
			config = GSHWDrawConfig{};
			config.rt = rt->m_texture;
			config.colormask.wrgba = 15;
			config.ps.no_color1 = 1;
			gs->m_prim_overlap = d.overlap;
			gs->m_vt.m_alpha = GSVertexTrace::AlphaRange{d.amin, d.amax, d.amin, d.amax, true};
			GSRendererHW::DestinationAlphaPlan plan;
			bool new_scale = false;
			gs->EmulateBlending(d.rt_min, d.rt_max, plan, rt, false, new_scale);
			check(rt);
		});
	}
};

TEST_F(GSRendererHWBlendStep, PabeWithoutHighAlphaDisablesBlending)
{
	struct Case
	{
		const char* name;
		uint64_t alpha;
		int amax;
		bool stopped;
		uint8_t equation; // saved when the emulation goes on
	};
	const Case cases[] = {
		{"maximum alpha 127", AlphaReg(0, 1, 0, 1), 127, true, 0},
		{"maximum alpha 128, (Cs - Cd) * As + Cd", AlphaReg(0, 1, 0, 1), 128, true, 0},
		{"maximum alpha 128, another equation", AlphaReg(0, 1, 2, 1, 0x40), 128, false, 0x64},
		{"maximum alpha 200", AlphaReg(0, 1, 0, 1), 200, false, 0x44},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Draw d{c.alpha};
		d.pabe = true;
		d.amax = c.amax;
		Run(d, [&](GSTextureCache::Target*) {
			const GSHWDrawConfig& config = gs->m_draw_config;
			if (c.stopped)
			{
				EXPECT_EQ(config.blend.Key(), 0u);
				EXPECT_FALSE(config.require_one_barrier || config.require_full_barrier);
				EXPECT_EQ(config.ps.blend_a | config.ps.blend_b | config.ps.blend_c | config.ps.blend_d, 0u);
			}
			else
			{
				EXPECT_EQ(KeptForRasterOrder().equation, c.equation);
			}
		});
	}
}

TEST_F(GSRendererHWBlendStep, DestinationAlphaOfKnownValueActsAsAFixedFactor)
{
	struct Case
	{
		const char* name;
		uint32_t fpsm;
		int rt_min, rt_max;
		uint8_t equation, fix;
	};
	// (Cs - Cd) * Ad + Cs with FIX 0x11.
	const Case cases[] = {
		{"24-bit frame: FIX 128", PSMCT24, 0, 255, 0x24, 128},
		{"target of alpha 0x30: FIX 0x30", PSMCT32, 0x30, 0x30, 0x24, 0x30},
		{"target of mixed alpha: Ad stays", PSMCT32, 0, 255, 0x14, 0x11},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Draw d{AlphaReg(0, 1, 1, 0, 0x11)};
		d.fpsm = c.fpsm;
		d.rt_min = c.rt_min;
		d.rt_max = c.rt_max;
		Run(d, [&](GSTextureCache::Target*) {
			const KeptBlend kept = KeptForRasterOrder();
			EXPECT_EQ(kept.equation, c.equation);
			// The constant counts where the equation's C is FIX.
			if (((c.equation >> 4) & 3) == Config::PS_BLEND_AF)
			{
				EXPECT_EQ(kept.fix, static_cast<float>(c.fix) / 128.0f);
			}
		});
	}

	// (Cs - Cd) * Ad + Cd on a target of alpha 0x40: Cs * Af in the shader, Cd * (1 - Af) by the
	// blend unit with the constant.
	Draw d{AlphaReg(0, 1, 1, 1)};
	d.rt_min = d.rt_max = 0x40;
	Run(d, [&](GSTextureCache::Target*) {
		const GSHWDrawConfig& config = gs->m_draw_config;
		EXPECT_TRUE(config.blend.enable);
		EXPECT_TRUE(config.blend.constant_enable);
		EXPECT_EQ(config.blend.constant, 0x40u);
		EXPECT_EQ(config.blend.src_factor, Config::CONST_ONE);
		EXPECT_EQ(config.blend.dst_factor, Config::INV_CONST_COLOR);
		EXPECT_EQ(config.ps.blend_mix, 1u);
		EXPECT_FLOAT_EQ(config.cb_ps.TA_MaxDepth_Af[3], 0.5f);
		EXPECT_FALSE(config.require_full_barrier);
	});
}

TEST_F(GSRendererHWBlendStep, EqualAAndBLeaveOnlyD)
{
	struct Case
	{
		const char* name;
		uint64_t alpha;
		uint8_t colormask;
		uint8_t equation;
		uint32_t blend_d;
	};
	const Case cases[] = {
		// The colour stays as it is: only alpha is still written.
		{"(Cs - Cs) * As + Cd", AlphaReg(0, 0, 0, 1), 8, 0x40, 0},
		{"(Cs - Cs) * As + Cs", AlphaReg(0, 0, 0, 0), 15, 0x00, Config::PS_BLEND_CS},
		{"(Cd - Cd) * Ad + 0", AlphaReg(1, 1, 1, 2), 15, 0x80, Config::PS_BLEND_ZERO},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Run(Draw{c.alpha}, [&](GSTextureCache::Target*) {
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(KeptForRasterOrder().equation, c.equation);
			EXPECT_EQ(config.blend.Key(), 0u);
			EXPECT_EQ(config.colormask.wrgba, c.colormask);
			EXPECT_EQ(config.ps.blend_d, c.blend_d);
			EXPECT_FALSE(config.require_one_barrier || config.require_full_barrier);
		});
	}
}

TEST_F(GSRendererHWBlendStep, AccuracyLevelsChooseTheShaderOnlyWhereAsked)
{
	struct Case
	{
		const char* name;
		int level;
		bool debug_blend;
		uint64_t alpha;
		bool full_shader; // blending off, the shader reads the target after full barriers
	};
	const Case cases[] = {
		{"level 0, (Cs - Cd) * As + Cd", 0, false, AlphaReg(0, 1, 0, 1), false},
		{"level 1, (Cs - Cd) * As + Cd", 1, false, AlphaReg(0, 1, 0, 1), false},
		{"level 5, (Cs - Cd) * As + Cd", 5, false, AlphaReg(0, 1, 0, 1), true},
		// No hardware form at all: forced even at level 0.
		{"level 0, (Cs - Cd) * Ad + Cs", 0, false, AlphaReg(0, 1, 1, 0), true},
		{"level 0, debug blend", 0, true, AlphaReg(0, 1, 0, 1), true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.accurate_blending_unit = static_cast<uint8_t>(c.level);
		options.UseDebugBlend = c.debug_blend;
		Run(Draw{c.alpha}, [&](GSTextureCache::Target*) {
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(!config.blend.enable, c.full_shader);
			EXPECT_EQ(config.require_full_barrier, c.full_shader);
			if (!c.full_shader)
			{
				// Accumulation: Cs * As from the shader, Cd * (1 - As) by the blend unit.
				EXPECT_EQ(config.blend.src_factor, Config::CONST_ONE);
				EXPECT_EQ(config.blend.dst_factor, Config::INV_SRC1_COLOR);
				EXPECT_EQ(config.ps.blend_mix, 1u);
				EXPECT_EQ(config.ps.no_color1, 0u);
			}
		});
	}
	options.accurate_blending_unit = 1;
	options.UseDebugBlend = false;
}
} // namespace blend_tests
