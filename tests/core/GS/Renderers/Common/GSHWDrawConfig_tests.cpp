/*
 * Checks the decisions and bit layouts of the draw configuration using plain values, with no GPU
 * device or texture created. The tests first pin the zero state that a default-built configuration
 * starts in, then the exact bits that selector fields occupy in their keys. Table-driven tests
 * follow: each row fills a fresh zeroed selector or blend state, asks one predicate, and prints
 * the row's inputs on a mismatch. The two target-reading tests end by setting a texture hazard on
 * a whole configuration, which adds to what the pixel selector reports.
 */
#include "core/GS/Renderers/Common/GSHWDrawConfig.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using DrawConfig = GSHWDrawConfig;

TEST(GSHWDrawConfigTest, ANewConfigurationIsAllZero)
{
	// Declared without braces, so the zeroes expected below have to come from the type itself and
	// not from value-initialisation at this point.
	const DrawConfig conf;
	EXPECT_EQ(conf.rt, nullptr);
	EXPECT_EQ(conf.vertices, nullptr);
	EXPECT_EQ(conf.batch_prim_counts, nullptr);
	EXPECT_EQ(conf.ps.Key(), (std::array<uint32_t, 4>{}));
	EXPECT_EQ(conf.vs.Key(), 0);
	EXPECT_EQ(conf.blend.Key(), 0u);
	EXPECT_EQ(conf.sampler.Key(), 0);
	EXPECT_EQ(conf.depth.Key(), 0);
	EXPECT_EQ(conf.colormask.Key(), 0);
	EXPECT_EQ(conf.alpha_second_pass.ps.Key(), (std::array<uint32_t, 4>{}));
	EXPECT_FALSE(conf.alpha_second_pass.enable);
	EXPECT_FALSE(conf.blend_multi_pass.enable);
	EXPECT_EQ(conf.cb_vs, DrawConfig::VSConstantBuffer{});
	EXPECT_EQ(conf.cb_ps, DrawConfig::PSConstantBuffer{});
	EXPECT_EQ(conf.colclip_frame.U64, 0u);
	EXPECT_EQ(conf.colclip_update_area, GSRect{});
}

TEST(GSHWDrawConfigTest, SelectorKeysCarryTheFieldsAtTheirBits)
{
	DrawConfig::PSSelector ps{};
	ps.wmt = 3;
	ps.blend_mix = 2;
	ps.rov_color = 1;
	ps.rov_depth = 2;
	// The key is four 32-bit words. wmt fills the top two bits of the first (3 << 30 =
	// 0xC0000000), blend_mix those of the second (2 << 30) and rov_color starts at bit 30 of the
	// third, while rov_depth starts the fourth at bit 0.
	EXPECT_EQ(ps.Key(), (std::array<uint32_t, 4>{0xC0000000u, 0x80000000u, 0x40000000u, 2u}));

	// Two selectors with the same fields select the same pipeline.
	DrawConfig::PSSelector other{};
	other.rov_depth = 2;
	other.wmt = 3;
	other.rov_color = 1;
	// Only blend_mix still differs here, so equality has to look beyond the first word of the key.
	EXPECT_FALSE(other == ps);
	other.blend_mix = 2;
	EXPECT_TRUE(other == ps);

	DrawConfig::VSSelector vs{};
	vs.expand = static_cast<uint8_t>(DrawConfig::VSExpand::TriangleAA1);
	vs.tme = 1;
	EXPECT_EQ(vs.Key(), 0x52);

	DrawConfig::BlendState bs{};
	bs.enable = true;
	bs.op = DrawConfig::OP_REV_SUBTRACT;
	bs.dst_factor_alpha = DrawConfig::CONST_ZERO;
	bs.constant = 0x80;
	// From the top: constant 0x80 is the high byte, the CONST_ZERO alpha factor is the 0xF in bits
	// 20 to 23, and the low byte 0x09 is enable (1) plus the operation (2 << 2).
	EXPECT_EQ(bs.Key(), 0x80F00009u);

	// The flags byte of the second blend pass follows the pass's blend state.
	DrawConfig::BlendMultiPass pass{};
	pass.enable = true;
	pass.blend_hw = 6;
	pass.dither = 2;
	uint8_t flags;
	// Copies the raw byte at offset 4, just past the four-byte blend state, so reordering or
	// resizing the members of the pass breaks this check.
	std::memcpy(&flags, reinterpret_cast<const uint8_t*>(&pass) + 4, 1);
	EXPECT_EQ(flags, 0x1 | (6 << 2) | (2 << 5));
}

TEST(GSHWDrawConfigTest, WhichSelectorsReadTheColourTarget)
{
	struct Case
	{
		const char* what;
		// Lambdas without captures convert to this plain function pointer, so each row can hold
		// its own edit of the selector.
		void (*set)(DrawConfig::PSSelector&);
		bool reads;
	} cases[] = {
		{"nothing", [](DrawConfig::PSSelector&) {}, false},
		{"fbmask", [](DrawConfig::PSSelector& p) { p.fbmask = 1; }, true},
		{"tex_is_fb", [](DrawConfig::PSSelector& p) { p.tex_is_fb = 1; }, true},
		{"blend with Cd", [](DrawConfig::PSSelector& p) { p.blend_a = DrawConfig::PS_BLEND_CD; }, true},
		{"blend D = Cd", [](DrawConfig::PSSelector& p) { p.blend_d = DrawConfig::PS_BLEND_CD; }, true},
		{"blend by Ad", [](DrawConfig::PSSelector& p) {
			 // With B zero, A and D stay Cs, so Cs * Ad needs the stored alpha. In the next row A
			 // and B are both Cs, the product is zero whatever Ad is, and nothing is read.
			 p.blend_b = DrawConfig::PS_BLEND_ZERO;
			 p.blend_c = DrawConfig::PS_BLEND_AD;
		 }, true},
		{"Ad on an all-Cs blend", [](DrawConfig::PSSelector& p) { p.blend_c = DrawConfig::PS_BLEND_AD; }, false},
		{"blend without the target", [](DrawConfig::PSSelector& p) {
			 p.blend_b = DrawConfig::PS_BLEND_ZERO;
			 p.blend_c = DrawConfig::PS_BLEND_AF;
		 }, false},
		{"masked alpha by Ad", [](DrawConfig::PSSelector& p) {
			 // A, B and D are still all Cs, so the read comes from masked alpha and Ad together;
			 // the rows with just one of them expect no read.
			 p.a_masked = 1;
			 p.blend_c = DrawConfig::PS_BLEND_AD;
		 }, true},
		{"masked alpha alone", [](DrawConfig::PSSelector& p) { p.a_masked = 1; }, false},
		{"PrimID DATE", [](DrawConfig::PSSelector& p) { p.date = DrawConfig::PS_DATE_PRIMID_MAIN; }, false},
		{"barrier DATE", [](DrawConfig::PSSelector& p) { p.date = DrawConfig::PS_DATE_BARRIER_DATM0; }, true},
		{"barrier DATE 1", [](DrawConfig::PSSelector& p) { p.date = DrawConfig::PS_DATE_BARRIER_DATM1; }, true},
		{"afail FB_ONLY", [](DrawConfig::PSSelector& p) { p.afail = DrawConfig::PS_AFAIL_FB_ONLY; }, false},
		{"afail ZB_ONLY", [](DrawConfig::PSSelector& p) { p.afail = DrawConfig::PS_AFAIL_ZB_ONLY; }, true},
		{"afail RGB_ONLY", [](DrawConfig::PSSelector& p) { p.afail = DrawConfig::PS_AFAIL_RGB_ONLY; }, true},
		{"afail RGB_ONLY_DSB", [](DrawConfig::PSSelector& p) { p.afail = DrawConfig::PS_AFAIL_RGB_ONLY_DSB; }, false},
		{"afail RGB_ONLY_SW_Z", [](DrawConfig::PSSelector& p) { p.afail = DrawConfig::PS_AFAIL_RGB_ONLY_SW_Z; }, true},
	};
	for (const Case& c : cases)
	{
		DrawConfig::PSSelector ps{};
		c.set(ps);
		EXPECT_EQ(ps.ReadsColorTarget(), c.reads) << c.what;
	}

	// A sampled colour target is read whatever the selector says.
	DrawConfig conf;
	EXPECT_FALSE(conf.ReadsColorTarget(conf.ps));
	// The selector is still all zero, so the read now comes from the hazard alone. It must not
	// spill over into the depth answer.
	conf.tex_hazard = DrawConfig::TexHazard::RT;
	EXPECT_TRUE(conf.ReadsColorTarget(conf.ps));
	EXPECT_FALSE(conf.ReadsDepthTarget(conf.ps));
}

TEST(GSHWDrawConfigTest, WhichSelectorsReadTheDepthTarget)
{
	struct Case
	{
		// NEVER and ALWAYS are settled without the stored depth, while GEQUAL and GREATER compare
		// against it. The alpha-fail modes mirror the colour table: FB_ONLY reads depth but not
		// colour, ZB_ONLY colour but not depth, and RGB_ONLY_SW_Z both.
		uint32_t ztst, afail, aa1;
		bool reads;
	} cases[] = {
		{DrawConfig::PS_ZTST_NEVER, 0, 0, false},
		{DrawConfig::PS_ZTST_ALWAYS, 0, 0, false},
		{DrawConfig::PS_ZTST_GEQUAL, 0, 0, true},
		{DrawConfig::PS_ZTST_GREATER, 0, 0, true},
		{0, DrawConfig::PS_AFAIL_FB_ONLY, 0, true},
		{0, DrawConfig::PS_AFAIL_ZB_ONLY, 0, false},
		{0, DrawConfig::PS_AFAIL_RGB_ONLY_SW_Z, 0, true},
		{0, 0, DrawConfig::PS_AA1_TRIANGLE, false},
		{0, 0, DrawConfig::PS_AA1_TRIANGLE_SW_Z, true},
	};
	for (const Case& c : cases)
	{
		DrawConfig::PSSelector ps{};
		ps.ztst = c.ztst;
		ps.afail = c.afail;
		ps.aa1 = c.aa1;
		EXPECT_EQ(ps.ReadsDepthTarget(), c.reads) << c.ztst << " " << c.afail << " " << c.aa1;
	}

	DrawConfig conf;
	conf.tex_hazard = DrawConfig::TexHazard::DEPTH;
	EXPECT_TRUE(conf.ReadsDepthTarget(conf.ps));
	EXPECT_FALSE(conf.ReadsColorTarget(conf.ps));
}

TEST(GSHWDrawConfigTest, BlendIsEffectiveOnlyWhereItCanChangeWrittenChannels)
{
	struct Case
	{
		bool enable;
		// Factors ONE and ZERO pass the source through unchanged, which counts as no blend. Colour
		// and alpha are judged separately, each only if the mask writes it.
		uint32_t src, dst, src_alpha, dst_alpha;
		// Bits 0 to 2 are the colour channels and bit 3 is alpha. Alpha factors ONE and ONE
		// therefore have no effect under mask 0x7 but do under 0x8, and 0x1 shows that one colour
		// channel is enough.
		uint8_t mask;
		bool effective;
	} cases[] = {
		{false, DrawConfig::SRC_ALPHA, DrawConfig::INV_SRC_ALPHA, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, 0xF, false},
		{true, DrawConfig::SRC_ALPHA, DrawConfig::INV_SRC_ALPHA, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, 0xF, true},
		{true, DrawConfig::SRC_ALPHA, DrawConfig::INV_SRC_ALPHA, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, 0x8, false},
		{true, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, 0xF, false},
		{true, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, DrawConfig::CONST_ONE, DrawConfig::CONST_ONE, 0x7, false},
		{true, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, DrawConfig::CONST_ONE, DrawConfig::CONST_ONE, 0x8, true},
		{true, DrawConfig::CONST_ONE, DrawConfig::CONST_ONE, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, 0x1, true},
		{true, DrawConfig::CONST_ONE, DrawConfig::CONST_ONE, DrawConfig::CONST_ONE, DrawConfig::CONST_ZERO, 0x0, false},
	};
	for (const Case& c : cases)
	{
		DrawConfig::BlendState bs{};
		bs.enable = c.enable;
		bs.src_factor = c.src;
		bs.dst_factor = c.dst;
		bs.src_factor_alpha = c.src_alpha;
		bs.dst_factor_alpha = c.dst_alpha;
		DrawConfig::ColorMaskSelector mask{};
		mask.wrgba = c.mask;
		// The unary plus promotes the eight-bit mask to int, so the failure message shows a number
		// and not a character.
		EXPECT_EQ(bs.IsEffective(mask), c.effective)
			<< c.enable << " " << c.src << " " << c.dst << " " << c.src_alpha << " " << c.dst_alpha << " mask " << +c.mask;
	}
}
