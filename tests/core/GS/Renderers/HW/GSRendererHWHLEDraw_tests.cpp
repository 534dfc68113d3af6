// Draws the hardware renderer makes of its own: a rectangle set up by BeginHLEHardwareDraw and drawn
// by EndHLEHardwareDraw, which reads its own target in place or through a copy; and moving the
// current draw to other buffers.

#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
	using namespace GSHWTest;

	// The recording device with the arguments of every copy.
	class CopyRecordingDevice final : public GSTestDevice
	{
	public:
		struct Copy
		{
			GSTexture* src;
			GSTexture* dst;
			GSRect rect;
			uint32_t x, y;
		};

		void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY) override
		{
			GSTestDevice::CopyRect(sTex, dTex, r, destX, destY);
			copies.push_back(Copy{sTex, dTex, r, destX, destY});
		}

		std::vector<Copy> copies;
	};

	class GSRendererHWHLEDraw : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_device.SetOptions(m_options);
			g_render_device = &m_device;
			r = std::make_unique<TestRendererHW>(m_options);
			rt = m_device.CreateRenderTarget(64, 64, GSTexture::Format::Color);
			ds = m_device.CreateDepthStencil(64, 64);
			ASSERT_TRUE(rt && ds);
		}

		void TearDown() override
		{
			rt.reset();
			ds.reset();
			r.reset();
			m_device.Destroy();
			g_render_device = nullptr;
		}

		KorvuConfig::GSOptions m_options;
		CopyRecordingDevice m_device;
		std::unique_ptr<TestRendererHW> r;
		GSTexturePtr rt;
		GSTexturePtr ds;
	};

	TEST_F(GSRendererHWHLEDraw, BeginSetsUpARectangle)
	{
		r->m_draw_config.colclip_mode = GSHWDrawConfig::ColClipMode::ResolveOnly;
		r->m_draw_config.ps.shuffle = 1;
		GSTexturePtr tex = m_device.CreateTexture(32, 16, 1, GSTexture::Format::Color);

		const GSHWDrawConfig& c = r->BeginHLEHardwareDraw(rt.get(), nullptr, 2.0f, tex.get(), 2.0f, GSRect{4, 8, 20, 24});

		EXPECT_EQ(c.colclip_mode, GSHWDrawConfig::ColClipMode::ResolveOnly); // lives across draws
		EXPECT_EQ(c.ps.shuffle, 0u);
		ASSERT_EQ(c.vertex_count, 4u);
		ASSERT_EQ(c.index_count, 6u);
		EXPECT_EQ(c.indices_per_prim, 3u);
		EXPECT_EQ(c.topology, GSHWDrawConfig::Topology::Triangle);
		EXPECT_EQ(c.vertices[3].X, 20 * 16);
		EXPECT_EQ(c.vertices[3].Y, 24 * 16);
		EXPECT_EQ(c.vertices[1].U, 20 * 16);
		EXPECT_EQ(c.vertices[1].V, 8 * 16);
		EXPECT_EQ((std::vector<uint16_t>(c.indices, c.indices + 6)), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
		EXPECT_EQ(c.scissor, (GSRect{0, 0, 64, 64}));
		EXPECT_EQ(c.drawarea, c.scissor);
		EXPECT_EQ(c.colormask.wrgba, 0xFu);
		EXPECT_EQ(c.depth.ztst, 1u);
		EXPECT_EQ(c.ps.tfx, 1u);
		EXPECT_EQ(c.vs.tme, 1u);
		EXPECT_EQ(c.cb_ps.WH, (GSHWDrawConfig::Vec4{16.0f, 8.0f, 32.0f, 16.0f}));
		EXPECT_FLOAT_EQ(c.cb_vs.texture_scale[0], 0.0625f / 16.0f);
		EXPECT_FLOAT_EQ(c.cb_vs.vertex_scale[0], 4.0f / (16.0f * 64.0f));
		EXPECT_FLOAT_EQ(c.cb_vs.vertex_offset[1], 1.0f - 1.0f / 64.0f);

		// Without a texture; a depth target alone gives the draw area.
		GSTexturePtr small_ds = m_device.CreateDepthStencil(32, 16);
		const GSHWDrawConfig& u = r->BeginHLEHardwareDraw(nullptr, small_ds.get(), 1.0f, nullptr, 1.0f, GSRect{0, 0, 8, 8});
		EXPECT_EQ(u.ps.tfx, 4u);
		EXPECT_EQ(u.vs.tme, 0u);
		EXPECT_EQ(u.drawarea, (GSRect{0, 0, 32, 16}));
	}

	// A draw that samples its own colour target reads it in the shader; only a device without
	// framebuffer fetch needs a barrier for it.
	TEST_F(GSRendererHWHLEDraw, OwnColourTargetIsReadInPlace)
	{
		for (const bool fetch : {false, true})
		{
			SCOPED_TRACE(fetch ? "framebuffer fetch" : "barrier");
			m_device.m_features.framebuffer_fetch = fetch;
			m_device.draws.clear();
			const int surfaces = m_device.created_surfaces;

			r->BeginHLEHardwareDraw(rt.get(), nullptr, 1.0f, rt.get(), 1.0f, GSRect{0, 0, 64, 64});
			r->EndHLEHardwareDraw(false);

			ASSERT_EQ(m_device.draws.size(), 1u);
			const GSHWDrawConfig& d = m_device.draws[0];
			EXPECT_EQ(d.tex, nullptr);
			EXPECT_EQ(d.rt, rt.get());
			EXPECT_EQ(d.ps.tex_is_fb, 1u);
			EXPECT_EQ(d.require_one_barrier, !fetch);
			EXPECT_EQ(d.ps.no_color1, 1u);
			EXPECT_TRUE(m_device.copies.empty());
			EXPECT_EQ(m_device.created_surfaces, surfaces);
		}
	}

	// With force_copy the draw samples a copy that holds the area under the draw at the same place,
	// clamped to the texture.
	TEST_F(GSRendererHWHLEDraw, ForcedCopyHoldsTheDrawAreaInPlace)
	{
		const struct
		{
			GSRect drawarea;
			GSRect copied;
		} cases[] = {
			{GSRect{16, 16, 48, 40}, GSRect{16, 16, 48, 40}},
			{GSRect{48, 40, 80, 90}, GSRect{48, 40, 64, 64}},
			{GSRect{0, 0, 64, 64}, GSRect{0, 0, 64, 64}},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.drawarea.left << ", " << c.drawarea.top);
			m_device.draws.clear();
			m_device.copies.clear();

			GSHWDrawConfig& config = r->BeginHLEHardwareDraw(rt.get(), nullptr, 1.0f, rt.get(), 1.0f, c.drawarea);
			config.drawarea = c.drawarea;
			r->EndHLEHardwareDraw(true);

			ASSERT_EQ(m_device.copies.size(), 1u);
			const CopyRecordingDevice::Copy& copy = m_device.copies[0];
			EXPECT_EQ(copy.src, rt.get());
			EXPECT_EQ(copy.rect, c.copied);
			EXPECT_EQ(copy.x, static_cast<uint32_t>(c.copied.left));
			EXPECT_EQ(copy.y, static_cast<uint32_t>(c.copied.top));
			ASSERT_EQ(m_device.draws.size(), 1u);
			EXPECT_EQ(m_device.draws[0].tex, copy.dst);
			EXPECT_NE(m_device.draws[0].tex, rt.get());
			EXPECT_EQ(m_device.draws[0].ps.tex_is_fb, 0u);
			EXPECT_EQ(m_device.draws[0].tex->GetSize(), rt->GetSize());
		}
	}

	TEST_F(GSRendererHWHLEDraw, FailedCopyDrawsNothing)
	{
		TestLogCapture log;
		m_device.fail_creates = 2; // the pool purges itself and tries once more
		r->BeginHLEHardwareDraw(rt.get(), nullptr, 1.0f, rt.get(), 1.0f, GSRect{0, 0, 64, 64});
		r->EndHLEHardwareDraw(true);
		EXPECT_TRUE(m_device.draws.empty());
		EXPECT_TRUE(m_device.copies.empty());
		EXPECT_TRUE(log.Contains("HW: Texture allocation failure in EndHLEHardwareDraw()")) << log.Text();
	}

	// A depth target that is only tested can be sampled while bound, where the device allows it; a
	// draw that writes depth samples a copy.
	TEST_F(GSRendererHWHLEDraw, OwnDepthTargetIsCopiedWhenWritten)
	{
		const struct
		{
			bool test_and_sample;
			bool zwe;
			bool copied;
		} cases[] = {
			{true, false, false},
			{true, true, true},
			{false, false, true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.test_and_sample << c.zwe);
			m_device.m_features.test_and_sample_depth = c.test_and_sample;
			m_device.draws.clear();
			m_device.copies.clear();

			GSHWDrawConfig& config = r->BeginHLEHardwareDraw(nullptr, ds.get(), 1.0f, ds.get(), 1.0f, GSRect{0, 0, 8, 8});
			config.depth.zwe = c.zwe;
			r->EndHLEHardwareDraw(false);

			ASSERT_EQ(m_device.draws.size(), 1u);
			EXPECT_EQ(m_device.copies.size(), c.copied ? 1u : 0u);
			EXPECT_EQ(m_device.draws[0].tex == ds.get(), !c.copied);
			EXPECT_EQ(m_device.draws[0].ps.no_color, 1u);
			EXPECT_EQ(m_device.draws[0].ps.no_color1, 1u);
		}
	}

	TEST_F(GSRendererHWHLEDraw, BlendWithTheSecondSourceKeepsIt)
	{
		GSHWDrawConfig& config = r->BeginHLEHardwareDraw(rt.get(), nullptr, 1.0f, nullptr, 1.0f, GSRect{0, 0, 8, 8});
		config.blend.enable = true;
		config.blend.src_factor = GSHWDrawConfig::SRC1_ALPHA;
		config.blend.dst_factor = GSHWDrawConfig::INV_SRC1_ALPHA;
		r->EndHLEHardwareDraw(false);
		ASSERT_EQ(m_device.draws.size(), 1u);
		EXPECT_EQ(m_device.draws[0].ps.no_color, 0u);
		EXPECT_EQ(m_device.draws[0].ps.no_color1, 0u);
	}

	// OffsetDraw moves the current draw by pages of frame and depth base (wrapping at 512 pages)
	// and whole pixels.
	TEST_F(GSRendererHWHLEDraw, OffsetDrawMovesTheCurrentDraw)
	{
		r->m_regs = nullptr;
		bool checked = false;
		r->on_draw = [&](TestRendererHW& hw) {
			hw.OffsetDraw(0x20, 3, 2, -1);
			EXPECT_EQ(hw.m_working_regs.FRAME.FBP, 0x010u);
			EXPECT_EQ(hw.m_working_regs.ZBUF.ZBP, 0x103u);
			EXPECT_EQ(hw.m_draw_rect, (GSRect{2, 3, 18, 19}));
			EXPECT_FLOAT_EQ(hw.m_vt.m_min.p[0], 2.0f);
			EXPECT_FLOAT_EQ(hw.m_vt.m_max.p[1], 19.0f);
			const GSVertex& v = hw.m_vertex_queue->buffer[hw.m_index_buffer->buffer[1]];
			EXPECT_EQ(v.X, (16 + 2) * 16);
			EXPECT_EQ(v.Y, (20 - 1) * 16);
			checked = true;
		};
		r->WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 63, 0, 63)},
			{GIF_A_D_REG_XYOFFSET_1, 0}, {GIF_A_D_REG_FRAME_1, FrameValue(0x1F0, 1, PSMCT32)},
			{GIF_A_D_REG_ZBUF_1, ZbufValue(0x100, PSMZ32, true)}, {GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE)},
			{GIF_A_D_REG_RGBAQ, RGBAQValue(1, 2, 3, 4)}, {GIF_A_D_REG_XYZ2, XYZ(0, 4, 0)},
			{GIF_A_D_REG_XYZ2, XYZ(16, 20, 0)}});
		r->Flush(GSFlushReason::UNKNOWN);
		EXPECT_TRUE(checked);
	}

	// --- On the Vulkan device ------------------------------------------------------------------------

	// One device for the suite; each test destroys its renderer and textures, and its work is
	// submitted after it.
	class GSRendererHWHLEDrawVK : public VKTest::GSDeviceVKSuite<GSRendererHWHLEDrawVK>
	{
	protected:
		static void SetUpTestSuite() { StartSharedDevice("gsr_vk_cache"); }

		std::vector<uint32_t> ReadBack(GSTexture* tex)
		{
			s_device->EndRenderPass();
			const GSRect rc{0, 0, tex->GetWidth(), tex->GetHeight()};
			std::unique_ptr<GSDownloadTexture> dl = s_device->CreateDownloadTexture(rc.right, rc.bottom, tex->GetFormat());
			EXPECT_NE(dl, nullptr);
			if (!dl)
				return {};
			dl->CopyFromTexture(rc, tex, rc, 0, true);
			dl->Flush();
			std::vector<uint32_t> out;
			EXPECT_TRUE(dl->Map(rc));
			if (!dl->IsMapped())
				return {};
			for (int y = 0; y < rc.bottom; y++)
			{
				const auto* row = reinterpret_cast<const uint32_t*>(dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch());
				out.insert(out.end(), row, row + rc.right);
			}
			dl->Unmap();
			return out;
		}
	};

	// The draw reads its own colour target in the shader: modulating by half halves every pixel.
	TEST_F(GSRendererHWHLEDrawVK, OwnColourTargetIsReadInPlace)
	{
		if (HasFatalFailure() || IsSkipped())
			return;
		KorvuConfig::GSOptions options;
		TestRendererHW r(options);
		// Made as the texture cache makes its colour targets: one the shader may read while drawing.
		GSTexturePtr rt = s_device->CreateFeedbackRenderTarget(16, 16, GSTexture::Format::Color, false);
		ASSERT_TRUE(rt);
		s_device->ClearRenderTarget(rt.get(), 0x80604020u);

		GSHWDrawConfig& config = r.BeginHLEHardwareDraw(rt.get(), nullptr, 1.0f, rt.get(), 1.0f, GSRect{0, 0, 16, 16});
		for (GSVertex& v : TestRendererHW::s_hle_vertices)
			v.R = v.G = v.B = v.A = 0x40;
		config.ps.tfx = 0; // modulate
		config.ps.tcc = 1;
		r.EndHLEHardwareDraw(false);
		const std::vector<uint32_t> pixels = ReadBack(rt.get());
		rt.reset();
		r.Destroy();

		ASSERT_EQ(pixels.size(), 256u);
		for (int i : {0, 17, 255})
			EXPECT_EQ(pixels[i], 0x40302010u) << "pixel " << i;
	}

	// A forced copy holds the area under the draw at its own place: a draw that copies its target
	// unchanged leaves every pixel as it was, while the rest of the target differs.
	TEST_F(GSRendererHWHLEDrawVK, ForcedCopySamplesTheAreaUnderTheDraw)
	{
		if (HasFatalFailure() || IsSkipped())
			return;
		KorvuConfig::GSOptions options;
		TestRendererHW r(options);
		GSTexturePtr rt = s_device->CreateRenderTarget(16, 16, GSTexture::Format::Color, false);
		GSTexturePtr picture = s_device->CreateTexture(16, 16, 1, GSTexture::Format::Color);
		ASSERT_TRUE(rt && picture);
		// Green in the top-left quarter, red elsewhere.
		std::vector<uint32_t> texels(256, 0xFF0000FFu);
		for (int y = 0; y < 8; y++)
			std::fill_n(texels.begin() + y * 16, 8, 0xFF00FF00u);
		ASSERT_TRUE(picture->Update(GSRect{0, 0, 16, 16}, texels.data(), 16 * 4, 0));
		s_device->CopyRect(picture.get(), rt.get(), GSRect{0, 0, 16, 16}, 0, 0);

		const GSRect area{8, 8, 16, 16};
		GSHWDrawConfig& config = r.BeginHLEHardwareDraw(rt.get(), nullptr, 1.0f, rt.get(), 1.0f, area);
		config.drawarea = area;
		config.ps.tcc = 1;
		r.EndHLEHardwareDraw(true);
		const std::vector<uint32_t> pixels = ReadBack(rt.get());
		rt.reset();
		picture.reset();
		r.Destroy();

		ASSERT_EQ(pixels.size(), 256u);
		EXPECT_EQ(pixels[0], 0xFF00FF00u); // the corner outside the draw
		for (int i : {8 * 16 + 8, 12 * 16 + 12, 15 * 16 + 15})
			EXPECT_EQ(pixels[i], 0xFF0000FFu) << "pixel " << i;
	}
} // namespace
