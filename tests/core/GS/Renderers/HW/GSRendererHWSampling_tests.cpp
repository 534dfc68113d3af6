// How the draw samples its texture: wrap modes the shader emulates, the texture function, filtering
// with the trilinear setting, emulated samplers, and the region bounds handed to the shader.

#include "HWEmulationStepTest.h"

#include <memory>

namespace sampling_tests
{
using Config = GSHWDrawConfig;

constexpr uint64_t SamplingClamp(uint32_t wms, uint32_t wmt, uint32_t minu, uint32_t maxu, uint32_t minv = 0,
	uint32_t maxv = 0)
{
	return wms | (wmt << 2) | (static_cast<uint64_t>(minu) << 4) | (static_cast<uint64_t>(maxu) << 14) |
		   (static_cast<uint64_t>(minv) << 24) | (static_cast<uint64_t>(maxv) << 34);
}

class GSRendererHWSamplingTest : public HWEmulationStepTest
{
};

TEST_F(GSRendererHWSamplingTest, WrapFunctionFilterAndSampler)
{
	struct Case
	{
		const char* name;
		uint64_t clamp;
		uint32_t rgba; // every vertex
		bool palette;
		int tri_filter;
		bool linear; // the trace's filter decision
		uint32_t wms, tau, tfx, biln, triln, ltf, automatic_lod;
	};
	const uint32_t rr = CLAMP_REGION_REPEAT, rc = CLAMP_REGION_CLAMP;
	const Case cases[] = {
		{"plain repeat", SamplingClamp(0, 0, 0, 0), 0x80402010u, false, 0, true, 0, 1, TFX_MODULATE, 1, 0, 0, 0},
		{"REGION_REPEAT over the whole width is REPEAT", SamplingClamp(rr, 0, 63, 0), 0x80402010u, false, 0, false, 0,
			1, TFX_MODULATE, 0, 0, 0, 0},
		{"REGION_REPEAT of part of it stays emulated", SamplingClamp(rr, 0, 31, 0), 0x80402010u, false, 0, true, rr, 0,
			TFX_MODULATE, 0, 0, 1, 0},
		{"MODULATE by 128 is DECAL", SamplingClamp(0, 0, 0, 0), 0x80808080u, false, 0, false, 0, 1, TFX_DECAL, 0, 0, 0,
			0},
		{"TriFilter 2: trilinear with generated mipmaps", SamplingClamp(0, 0, 0, 0), 0x80402010u, false, 2, false, 0, 1,
			TFX_MODULATE, 1, Config::TRILN_LINEAR_MIPMAP_LINEAR, 0, 1},
		{"TriFilter 2, palette: no trilinear, shader filter", SamplingClamp(0, 0, 0, 0), 0x80402010u, true, 2, false, 0,
			1, TFX_MODULATE, 0, 0, 1, 0},
		{"TriFilter 2, emulated region: no linear hardware filter", SamplingClamp(rc, 0, 8, 40), 0x80402010u, false, 2,
			false, rc, 0, TFX_MODULATE, 0, Config::TRILN_NEAREST_MIPMAP_LINEAR, 1, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.TriFilter = static_cast<int8_t>(c.tri_filter);
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 1, PSMCT32, 6, 6)}, {GIF_A_D_REG_CLAMP_1, c.clamp},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendVertices({{0, 0, 0, c.rgba, 0, 0}, {32, 32, 0, c.rgba, 512, 512}});
		GSTexturePtr palette = device.CreateTexture(256, 1, 1, GSTexture::Format::Color);
		auto src = std::make_unique<GSTextureCache::Source>();
		src->m_TEX0.U64 = Tex0Reg(0x2000, 1, PSMCT32, 6, 6);
		src->m_unscaled_size = GSSize{64, 64};
		src->m_palette = c.palette ? palette.get() : nullptr;
		FlushWith([&] {
			gs->m_draw_config = GSHWDrawConfig{};
			gs->m_vt.m_filter.linear = c.linear;
			gs->ConfigureTextureSampling(src.get(), nullptr, nullptr, GSSize{64, 64}, 1.0f, false);
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(config.ps.wms, c.wms);
			EXPECT_EQ(config.sampler.tau, c.tau);
			EXPECT_EQ(config.ps.tfx, c.tfx);
			EXPECT_EQ(config.sampler.biln, c.biln);
			EXPECT_EQ(config.sampler.triln, c.triln);
			EXPECT_EQ(config.ps.ltf, c.ltf);
			EXPECT_EQ(config.ps.automatic_lod, c.automatic_lod);
			EXPECT_EQ(config.ps.no_color1, 1u);
		});
	}
	options.TriFilter = -1;
}

TEST_F(GSRendererHWSamplingTest, RegionBoundsAreNormalisedOnlyForRegionClamp)
{
	SetBuffers();
	// U: REGION_CLAMP 8..40 of a 64-texel width; V: REGION_REPEAT with mask 0x3F and offset 0x10.
	WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 1, PSMCT32, 6, 6)},
		{GIF_A_D_REG_CLAMP_1, SamplingClamp(CLAMP_REGION_CLAMP, CLAMP_REGION_REPEAT, 8, 40, 0x3F, 0x10)},
		{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
	SendVertices({{0, 0, 0, 0x80402010u, 0, 0}, {32, 32, 0, 0x80402010u, 512, 512}});
	auto src = std::make_unique<GSTextureCache::Source>();
	src->m_TEX0.U64 = Tex0Reg(0x2000, 1, PSMCT32, 6, 6);
	src->m_unscaled_size = GSSize{64, 64};
	FlushWith([&] {
		gs->m_draw_config = GSHWDrawConfig{};
		gs->ConfigureTextureSampling(src.get(), nullptr, nullptr, GSSize{64, 64}, 1.0f, false);
		const GSHWDrawConfig& config = gs->m_draw_config;
		EXPECT_EQ(config.ps.wms, CLAMP_REGION_CLAMP);
		EXPECT_EQ(config.ps.wmt, CLAMP_REGION_REPEAT);
		EXPECT_FLOAT_EQ(config.cb_ps.MinMax[0], 8.5f / 64.0f);
		EXPECT_FLOAT_EQ(config.cb_ps.MinMax[2], 40.1f / 64.0f);
		EXPECT_FLOAT_EQ(config.cb_ps.MinMax[1], 63.0f);
		EXPECT_FLOAT_EQ(config.cb_ps.MinMax[3], 16.0f);
		EXPECT_EQ(config.sampler.tau, 0u);
	});
}

// A source read from GS memory for a region mode holds the region's texels only, from its first
// on. The shader moves a coordinate to the range's start, scales it by STRange and then by
// STScale: together they must land texel u of the texture on texel u - start of the source, not
// scale by the texture's width twice. A region repeat is the source's plain repeat only when its
// mask is one less than a power of two and the fix has none of its bits; other masks and fixes
// stay emulated, and a region clamp is the source's plain clamp. A plain clamp of a source the
// texture cache limited to the part of the texture a transfer filled maps the same way.
TEST_F(GSRendererHWSamplingTest, RegionSourcesMapTexelsOntoTheRegionTheyHold)
{
	struct Case
	{
		const char* name;
		uint32_t wms, minu, maxu;
		int32_t lo, hi; // the source's range (SourceRegion::Create of the clamp)
		uint32_t wms_out, tau;
		uint32_t mask; // the mask the shader applies, for an emulated region repeat
	};
	const uint32_t rr = CLAMP_REGION_REPEAT, rc = CLAMP_REGION_CLAMP;
	const Case cases[] = {
		{"repeat 15/0: a plain repeat of [0, 16)", rr, 15, 0, 0, 16, CLAMP_REPEAT, 1, 0},
		{"repeat 31/64: a plain repeat of [64, 96)", rr, 31, 64, 64, 96, CLAMP_REPEAT, 1, 0},
		{"repeat 63/50: emulated over [50, 64)", rr, 63, 50, 50, 64, rr, 0, 63},
		{"repeat 5/8: emulated over [8, 14)", rr, 5, 8, 8, 14, rr, 0, 5},
		// A mask wider than the texture keeps the bits inside it, or, with fixed bits past the
		// texture's end, inside the power of two that holds them (the memory after the texture).
		{"repeat 1023/0: the texture's own repeat", rr, 1023, 0, 0, 128, CLAMP_REPEAT, 1, 0},
		{"repeat 975/160: emulated over [160, 240)", rr, 975, 160, 160, 240, rr, 0, 207},
		{"repeat 527/128: a plain repeat of [128, 144)", rr, 527, 128, 128, 144, CLAMP_REPEAT, 1, 0},
		{"clamp 8..23: a plain clamp of [8, 24)", rc, 8, 23, 8, 24, CLAMP_CLAMP, 0, 0},
		// The texture cache limits a clamped texture that a transfer filled only in part to that part.
		{"CLAMP of the first 40 texels a transfer filled", CLAMP_CLAMP, 0, 0, 0, 40, CLAMP_CLAMP, 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		SetBuffers();
		const uint64_t clamp = SamplingClamp(c.wms, 0, c.minu, c.maxu);
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 2, PSMCT32, 7, 6)}, {GIF_A_D_REG_CLAMP_1, clamp},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendVertices({{0, 0, 0, 0x80808080u, 0, 0}, {32, 32, 0, 0x80808080u, 512, 512}});
		auto src = std::make_unique<GSTextureCache::Source>();
		src->m_TEX0.U64 = Tex0Reg(0x2000, 2, PSMCT32, 7, 6);
		src->m_region.SetX(c.lo, c.hi);
		const int32_t width = c.hi - c.lo;
		src->m_unscaled_size = GSSize{width, 64};
		FlushWith([&] {
			gs->m_draw_config = GSHWDrawConfig{};
			gs->ConfigureTextureSampling(src.get(), nullptr, nullptr, src->m_unscaled_size, 1.0f, false);
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(config.ps.wms, c.wms_out == CLAMP_REPEAT || c.wms_out == CLAMP_CLAMP ? 0u : c.wms_out);
			EXPECT_EQ(config.sampler.tau, c.tau);
			if (c.wms_out == rr)
				EXPECT_FLOAT_EQ(config.cb_ps.MinMax[0], static_cast<float>(c.mask));
			ASSERT_EQ(config.ps.adjs, 1u);
			// Texel u of the 128-texel texture (at its centre) in the source's normalised coordinates.
			for (const int32_t u : {c.lo, c.lo + 1, c.hi - 1})
			{
				const float st = (static_cast<float>(u) + 0.5f) / 128.0f;
				const float n = (st - config.cb_ps.STRange[0]) * config.cb_ps.STRange[2] * config.cb_ps.STScale[0];
				EXPECT_NEAR(n * static_cast<float>(width), static_cast<float>(u - c.lo) + 0.5f, 1e-3f) << "texel " << u;
			}
		});
	}
}

// Mipmapped sampling hands the shader K, the multiplier of the Q term and the level range. A
// constant level of detail (LCM) is K alone, whatever Q is: its multiplier is 0.
TEST_F(GSRendererHWSamplingTest, LevelOfDetailConstantsDropTheQTermForAConstantLevel)
{
	struct Case
	{
		const char* name;
		bool lcm;
		uint32_t l;
		float multiplier;
	};
	const Case cases[] = {
		{"LOD from Q, L 1", false, 1, 2.0f},
		{"LOD from Q, L 0", false, 0, 1.0f},
		{"constant LOD", true, 1, 0.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		SetBuffers();
		// MXL 3, MMIN 5 (linear within and between levels), K 20 (1.25).
		const uint64_t tex1 = (c.lcm ? 1ull : 0ull) | (3ull << 2) | (5ull << 6) | (static_cast<uint64_t>(c.l) << 19) |
							  (20ull << 32);
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 1, PSMCT32, 6, 6)}, {GIF_A_D_REG_TEX1_1, tex1},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendVertices({{0, 0, 0, 0x80402010u, 0, 0}, {32, 32, 0, 0x80402010u, 512, 512}});
		auto src = std::make_unique<GSTextureCache::Source>();
		src->m_TEX0.U64 = Tex0Reg(0x2000, 1, PSMCT32, 5, 5);
		src->m_unscaled_size = GSSize{32, 32};
		FlushWith([&] {
			gs->m_draw_config = GSHWDrawConfig{};
			gs->m_vt.m_lod[0] = 0.5f;
			gs->m_vt.m_lod[1] = 1.5f;
			gs->m_tex_lod_range = {1, 2};
			gs->ConfigureTextureSampling(src.get(), nullptr, nullptr, GSSize{32, 32}, 1.0f, false);
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(config.ps.manual_lod, 1u);
			EXPECT_EQ(config.sampler.triln, Config::TRILN_LINEAR_MIPMAP_LINEAR);
			EXPECT_FLOAT_EQ(config.cb_ps.LODParams[0], 1.25f);
			EXPECT_FLOAT_EQ(config.cb_ps.LODParams[1], c.multiplier);
			EXPECT_FLOAT_EQ(config.cb_ps.LODParams[2], 1.0f);
			EXPECT_FLOAT_EQ(config.cb_ps.LODParams[3], 2.0f);
		});
	}
}
} // namespace sampling_tests
