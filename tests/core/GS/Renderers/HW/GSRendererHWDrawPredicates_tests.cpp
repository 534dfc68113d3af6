// The hardware renderer's questions about the current draw, asked inside draws that the GS state
// flushes from hand-made GIF packets.

#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
	using namespace GSHWTest;

	constexpr uint32_t A_CS = 0, A_CD = 1, A_ZERO = 2; // A, B, D selectors
	constexpr uint32_t C_AS = 0, C_AD = 1, C_FIX = 2;

	class GSRendererHWDrawPredicates : public ::testing::Test
	{
	protected:
		struct Draw
		{
			uint64_t frame = FrameValue(0, 1, PSMCT32);
			uint64_t zbuf = ZbufValue(8, PSMZ32, true);
			uint64_t test = 0;
			uint64_t alpha = 0;
			bool abe = false;
			bool pabe = false;
			uint32_t vertex_alpha = 0x80;
			uint64_t tex0 = Tex0Value(0x1000, 1, PSMCT32);
			uint32_t z = 0;
		};

		struct Answers
		{
			bool changes_frame;
			bool writes_texture_channels;
			bool depth_always_passes;
			bool reads_source_colour;
			bool reads_source_alpha;
			bool tbp_frame_or_z; // for the texture's base block, depth counted
		};

		void SetUp() override
		{
			m_device.SetOptions(m_options);
			ASSERT_TRUE(m_device.Create(GSVSyncMode::Disabled, false, nullptr));
			g_render_device = &m_device;
		}

		void TearDown() override
		{
			m_device.Destroy();
			g_render_device = nullptr;
		}

		// Draws one sprite with the given state and returns what the predicates said inside the draw.
		Answers Ask(const Draw& d)
		{
			auto r = std::make_unique<TestRendererHW>(m_options);
			Answers answers{};
			r->on_draw = [&](TestRendererHW& hw) {
				const uint32_t tbp = static_cast<uint32_t>(hw.m_working_regs.TEX0.TBP0);
				answers = Answers{hw.DrawChangesFrame(), hw.DrawWritesTextureChannels(), hw.DepthTestAlwaysPasses(),
					hw.BlendReadsSourceColour(), hw.BlendReadsSourceAlpha(), hw.IsTBPFrameOrZ(tbp, false)};
			};
			r->WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 63, 0, 63)},
				{GIF_A_D_REG_XYOFFSET_1, 0}, {GIF_A_D_REG_FRAME_1, d.frame}, {GIF_A_D_REG_ZBUF_1, d.zbuf},
				{GIF_A_D_REG_TEST_1, d.test}, {GIF_A_D_REG_ALPHA_1, d.alpha}, {GIF_A_D_REG_TEX0_1, d.tex0},
				{GIF_A_D_REG_PABE, d.pabe ? 1u : 0u}, {GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE, false, false, d.abe)},
				{GIF_A_D_REG_RGBAQ, RGBAQValue(0x40, 0x40, 0x40, d.vertex_alpha)}, {GIF_A_D_REG_XYZ2, XYZ(0, 0, d.z)},
				{GIF_A_D_REG_XYZ2, XYZ(16, 16, d.z)}});
			r->Flush(GSFlushReason::UNKNOWN);
			EXPECT_EQ(r->draws, 1);
			r->Destroy();
			return answers;
		}

		KorvuConfig::GSOptions m_options;
		GSDeviceHeadless m_device;
		TestDeviceHost::HostOf m_device_host{m_device};
	};

	// Whether the draw can change the colour buffer at all.
	TEST_F(GSRendererHWDrawPredicates, FrameWriteRule)
	{
		const struct
		{
			const char* name;
			Draw draw;
			bool changes;
		} cases[] = {
			{"plain draw", {}, true},
			{"every stored bit masked", {.frame = FrameValue(0, 1, PSMCT32, 0xFFFFFFFF)}, false},
			{"24-bit frame, colour masked", {.frame = FrameValue(0, 1, PSMCT24, 0x00FFFFFF)}, false},
			{"alpha test never passes, depth only", {.test = TestValue(true, 0, 0, 2, false, false, false, 0)}, false},
			{"alpha test never passes, frame kept", {.test = TestValue(true, 0, 0, 0, false, false, false, 0)}, true},
			{"A = B, D = Cd, alpha masked",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CS, C_AS, A_CD), .abe = true},
				false},
			{"A = B, D = Cd, alpha written", {.alpha = AlphaValue(A_CS, A_CS, C_AS, A_CD), .abe = true}, true},
			{"A = B, D = Cd, 24-bit frame",
				{.frame = FrameValue(0, 1, PSMCT24), .alpha = AlphaValue(A_CS, A_CS, C_AS, A_CD), .abe = true}, false},
			// PABE leaves a pixel whose alpha has bit 7 clear unblended: it takes Cs.
			{"A = B, D = Cd, alpha masked, PABE, alpha below 128",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CS, C_AS, A_CD), .abe = true,
					.pabe = true, .vertex_alpha = 0x7F},
				true},
			{"A = B, D = Cd, alpha masked, PABE, alpha 128",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CS, C_AS, A_CD), .abe = true,
					.pabe = true},
				false},
			{"C = As with alpha 0, PABE",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CD, C_AS, A_CD), .abe = true,
					.pabe = true, .vertex_alpha = 0},
				true},
			{"A = B without blending",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CS, C_AS, A_CD)}, true},
			{"C = FIX 0",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CD, C_FIX, A_CD, 0), .abe = true},
				false},
			{"C = FIX 0x80",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CD, C_FIX, A_CD, 0x80),
					.abe = true},
				true},
			{"C = As with alpha 0",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CD, C_AS, A_CD), .abe = true,
					.vertex_alpha = 0},
				false},
			{"C = As with alpha 0x80",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CD, C_AS, A_CD), .abe = true},
				true},
			{"C = Ad always changes",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CD, C_AD, A_CD), .abe = true},
				true},
			{"D = Cs",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFF000000), .alpha = AlphaValue(A_CS, A_CS, C_AS, A_CS), .abe = true},
				true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			EXPECT_EQ(Ask(c.draw).changes_frame, c.changes);
		}
	}

	TEST_F(GSRendererHWDrawPredicates, BlendInputs)
	{
		const struct
		{
			const char* name;
			Draw draw;
			bool colour;
			bool alpha;
		} cases[] = {
			{"no blending", {}, false, false},
			{"Cs - Cd by As", {.alpha = AlphaValue(A_CS, A_CD, C_AS, A_CD), .abe = true}, true, true},
			{"Cs - Cd by As = 0", {.alpha = AlphaValue(A_CS, A_CD, C_AS, A_CD), .abe = true, .vertex_alpha = 0}, false,
				false},
			{"factor zero, D = Cs", {.alpha = AlphaValue(A_CS, A_CS, C_AS, A_CS), .abe = true}, true, false},
			{"Cd - 0 by Ad, D = Cd", {.alpha = AlphaValue(A_CD, A_ZERO, C_AD, A_CD), .abe = true}, false, false},
			{"colour masked",
				{.frame = FrameValue(0, 1, PSMCT32, 0x00FFFFFF), .alpha = AlphaValue(A_CS, A_CD, C_AS, A_CD), .abe = true},
				false, false},
			// PABE leaves the pixels whose alpha has bit 7 clear unblended: they take Cs even when
			// the blend itself makes no use of it.
			{"blend to zero", {.alpha = AlphaValue(A_ZERO, A_ZERO, C_FIX, A_ZERO), .abe = true, .vertex_alpha = 0x3B},
				false, false},
			{"blend to zero, PABE, alpha below 128",
				{.alpha = AlphaValue(A_ZERO, A_ZERO, C_FIX, A_ZERO), .abe = true, .pabe = true, .vertex_alpha = 0x3B}, true,
				false},
			{"blend to zero, PABE, alpha 128",
				{.alpha = AlphaValue(A_ZERO, A_ZERO, C_FIX, A_ZERO), .abe = true, .pabe = true, .vertex_alpha = 0x80}, false,
				false},
			{"Cd - 0 by Ad, D = Cd, PABE, alpha below 128",
				{.alpha = AlphaValue(A_CD, A_ZERO, C_AD, A_CD), .abe = true, .pabe = true, .vertex_alpha = 0x7F}, true,
				false},
			{"PABE, colour masked",
				{.frame = FrameValue(0, 1, PSMCT32, 0x00FFFFFF), .alpha = AlphaValue(A_ZERO, A_ZERO, C_FIX, A_ZERO),
					.abe = true, .pabe = true, .vertex_alpha = 0x3B},
				false, false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			const Answers a = Ask(c.draw);
			EXPECT_EQ(a.reads_source_colour, c.colour);
			EXPECT_EQ(a.reads_source_alpha, c.alpha);
		}
	}

	TEST_F(GSRendererHWDrawPredicates, DepthTest)
	{
		const uint64_t geq = TestValue(false, 0, 0, 0, false, false, true, 2);
		const struct
		{
			const char* name;
			Draw draw;
			bool passes;
		} cases[] = {
			{"no depth test", {}, true},
			{"always", {.test = TestValue(false, 0, 0, 0, false, false, true, 1)}, true},
			{"greater", {.test = TestValue(false, 0, 0, 0, false, false, true, 3), .z = 0xFFFFFFFF}, false},
			{"GEQUAL at the 24-bit maximum", {.zbuf = ZbufValue(8, PSMZ24, true), .test = geq, .z = 0xFFFFFF}, true},
			{"GEQUAL below it", {.zbuf = ZbufValue(8, PSMZ24, true), .test = geq, .z = 0xFFFFFE}, false},
			{"GEQUAL at the 32-bit maximum", {.test = geq, .z = 0xFFFFFFFF}, true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			EXPECT_EQ(Ask(c.draw).depth_always_passes, c.passes);
		}
	}

	// Whether the texture aliases the buffers the draw writes, channel by channel.
	TEST_F(GSRendererHWDrawPredicates, TextureAliasing)
	{
		const struct
		{
			const char* name;
			Draw draw;
			bool writes_texture_channels;
			bool frame_or_z;
		} cases[] = {
			{"texture elsewhere", {}, true, false},
			{"texture is the frame", {.tex0 = Tex0Value(0, 1, PSMCT32)}, true, true},
			{"alpha-only texture on a colour-only frame",
				{.frame = FrameValue(0, 1, PSMCT24), .tex0 = Tex0Value(0, 1, PSMT8H)}, false, false},
			{"frame left unchanged", {.frame = FrameValue(0, 1, PSMCT32, 0xFFFFFFFF), .tex0 = Tex0Value(0, 1, PSMCT32)},
				false, false},
			{"frame unchanged, but destination alpha tested",
				{.frame = FrameValue(0, 1, PSMCT32, 0xFFFFFFFF), .test = TestValue(false, 0, 0, 0, true, false, false, 0),
					.tex0 = Tex0Value(0, 1, PSMCT32)},
				false, true},
			{"texture is the depth buffer, depth not written", {.tex0 = Tex0Value(8 * 32, 1, PSMCT32)}, true, false},
			{"texture is the depth buffer, depth written",
				{.zbuf = ZbufValue(8, PSMZ32, false), .test = TestValue(false, 0, 0, 0, false, false, true, 1),
					.tex0 = Tex0Value(8 * 32, 1, PSMCT32)},
				true, true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			const Answers a = Ask(c.draw);
			EXPECT_EQ(a.writes_texture_channels, c.writes_texture_channels);
			EXPECT_EQ(a.tbp_frame_or_z, c.frame_or_z);
		}
	}
} // namespace
