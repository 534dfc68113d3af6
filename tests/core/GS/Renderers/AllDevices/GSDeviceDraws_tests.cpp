// What every device draws alike, run on each device the tree builds: the display merge of the
// shared cases (the headless device exactly, the GPU devices within one step per channel) and the
// UI layer's draw lists over a target.

#include "tests/core/GS/Renderers/AllDevices/DeviceUnderTest.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"
#include "tests/core/GS/Renderers/Common/GSMergePixelCases.h"
#include "tests/core/GS/Renderers/Common/ImGuiTestFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace AllDevices;

namespace
{
	class GSDeviceDraws : public DeviceTest<Setup>
	{
	protected:
		// Within `step` of each other in every channel.
		static bool Near(uint32_t got, uint32_t want, int step)
		{
			for (int i = 0; i < 32; i += 8)
			{
				const int g = static_cast<int>((got >> i) & 0xFF);
				const int w = static_cast<int>((want >> i) & 0xFF);
				if (g - w > step || w - g > step)
					return false;
			}
			return true;
		}
	};

	TEST_P(GSDeviceDraws, MergeBlendsTheCircuitsOverTheBackground)
	{
		using namespace GSMergePixelCases;
		const int step = (GetParam().backend == Backend::Headless) ? 0 : 1;
		GSHWDrawCases::DrawContext ctx(Dev());
		std::vector<GSTexturePtr> owned;
		const auto solid = [&](int w, int h, uint32_t color) -> GSTexture* {
			owned.push_back(Dev()->CreateRenderTarget(w, h, GSTexture::Format::Color, false));
			GSTexture* tex = owned.back().get();
			EXPECT_NE(tex, nullptr);
			if (tex)
				ctx.Fill(tex, [color](int, int) { return color; });
			return tex;
		};
		for (const Case& c : CASES)
		{
			SCOPED_TRACE(c.name);
			GSTexture* circuit1 = c.circuit1 ? solid(2, 2, c.circuit1) : nullptr;
			GSTexture* circuit2 = c.circuit2 ? solid(WIDTH, HEIGHT, c.circuit2) : nullptr;
			GSTexture* feedback = c.feedback ? solid(WIDTH, HEIGHT, 0) : nullptr;
			Dev()->Merge({circuit1, circuit2, feedback}, SOURCE_RECTS, DEST_RECTS, GSSize{WIDTH, HEIGHT}, c.pmode,
				c.extbuf, Background(c), false);
			GSTexture* out = Dev()->GetCurrent();
			ASSERT_NE(out, nullptr);
			ASSERT_EQ(out->GetSize(), (GSSize{WIDTH, HEIGHT}));
			const std::vector<uint32_t> px = ctx.ReadBack(out);
			ASSERT_EQ(px.size(), static_cast<size_t>(WIDTH * HEIGHT));
			EXPECT_TRUE(Near(px[0], c.inside, step)) << std::hex << px[0] << " for " << c.inside;
			EXPECT_TRUE(Near(px[1 * WIDTH + 3], c.outside, step)) << std::hex << px[1 * WIDTH + 3] << " for " << c.outside;
		}
		Dev()->ReleaseDisplayTextures();
	}

	// The UI layer's draw lists over a target as the present pass draws them over the window: the
	// font atlas becomes a device texture on first use, rectangles land at their pixels, clip
	// rectangles become scissors (flipped where the window's rows run bottom-up) and text is drawn
	// with the atlas.
	TEST_P(GSDeviceDraws, ImGuiDrawListsLandOnTheirPixels)
	{
		namespace F = ImGuiTestFrame;
		GSHWDrawCases::DrawContext ctx(Dev());
		GSTexturePtr rt = Dev()->CreateRenderTarget(F::WIDTH, F::HEIGHT, GSTexture::Format::Color, false);
		ASSERT_NE(rt, nullptr);
		ctx.Fill(rt.get(), [](int, int) { return F::BLACK; });

		F::Frame frame;
		if (!m_device->RenderImGuiToTarget(rt.get()))
			GTEST_SKIP() << "This device draws no UI";
		EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
		F::ExpectFramePixels(ctx.ReadBack(rt.get()));

		// The next frame draws with the same atlas texture.
		void* const font_texture = ImGui::GetIO().Fonts->TexID;
		ctx.Fill(rt.get(), [](int, int) { return F::BLACK; });
		frame.Again();
		ASSERT_TRUE(m_device->RenderImGuiToTarget(rt.get()));
		EXPECT_EQ(ImGui::GetIO().Fonts->TexID, font_texture);
		const std::vector<uint32_t> again = ctx.ReadBack(rt.get());
		ASSERT_EQ(again.size(), static_cast<size_t>(F::WIDTH * F::HEIGHT));
		EXPECT_EQ(F::At(again, 2, 2), F::RED);
		EXPECT_GT(F::BrightTextPixels(again), 8);
	}

	// The headless device as every renderer uses it; the GPU devices as the plain device tests bring
	// them up (Vulkan checked by the validation layer, OpenGL with its debug output).
	INSTANTIATE_TEST_SUITE_P(Headless, GSDeviceDraws, ::testing::Values(Setup{Backend::Headless, Variant::Default}));
#if GSR_HAVE_VULKAN
	INSTANTIATE_TEST_SUITE_P(Vulkan, GSDeviceDraws, ::testing::Values(Setup{Backend::Vulkan, Variant::DebugDevice}));
#endif
#if GSR_HAVE_OPENGL
	INSTANTIATE_TEST_SUITE_P(OpenGL, GSDeviceDraws, ::testing::Values(Setup{Backend::OpenGL, Variant::Default}));
#endif
} // namespace
