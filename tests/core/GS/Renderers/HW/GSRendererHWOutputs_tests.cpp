// The hardware renderer's display outputs and the depth buffer it keeps for an upscaler that uses
// depth, on the headless device.

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
#include <memory>
#include <string>

namespace
{
	using namespace GSHWTest;

	class GSRendererHWOutputsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
			m_device.SetOptions(m_options);
			ASSERT_TRUE(m_device.Create(GSVSyncMode::Disabled, false, nullptr));
			g_render_device = &m_device;
			r = std::make_unique<TestRendererHW>(m_options);
			r->m_regs = &m_regs;
			// Draws that write depth with an ordinary depth test.
			r->m_working_regs.ZBUF.ZMSK = 0;
			r->m_working_regs.TEST.ZTE = 1;
			r->m_working_regs.TEST.ZTST = ZTST_ALWAYS;
		}

		void TearDown() override
		{
			r->Destroy();
			r.reset();
			m_device.Destroy();
			g_render_device = nullptr;
		}

		// A target entered in the cache, with a texture for depth targets (colour targets here only
		// name a buffer).
		GSTextureCache::Target* AddTarget(uint32_t bp, uint32_t psm, int width = 64, int height = 64,
			bool texture = true)
		{
			const int type = GSLocalMemory::s_psmInfo[psm].isDepth ? 1 : 0;
			auto owned = std::make_unique<GSTextureCache::Target>();
			GSTextureCache::Target* const t = owned.get();
			t->m_TEX0.TBP0 = bp;
			t->m_TEX0.TBW = static_cast<uint32_t>(width / 64);
			t->m_TEX0.PSM = psm;
			t->m_type = type;
			t->m_unscaled_size = GSSize{width, height};
			t->m_valid = GSRect{0, 0, width, height};
			t->m_end_block = GSLocalMemory::GetEndBlockAddress(bp, t->m_TEX0.TBW, psm, t->m_valid);
			t->m_32_bits_fmt = GSLocalMemory::s_psmInfo[psm].bpp != 16;
			t->m_valid_rgb = t->m_valid_alpha_low = t->m_valid_alpha_high = true;
			if (texture)
			{
				t->m_texture = (type == 1 ? m_device.CreateDepthStencil(width, height, true, false) :
											m_device.CreateRenderTarget(width, height, GSTexture::Format::Color, true, false))
								   .release();
				r->m_texture_cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(t->m_texture)));
			}
			r->m_texture_cache->AddTarget(std::move(owned));
			return t;
		}

		// Circuit 0 shows a 640 x 448 PSMCT32 buffer at `fbp`, `fbw` wide.
		void ShowCircuit0(uint32_t fbp, uint32_t fbw)
		{
			GSPCRTCDisplays::Circuit& c = r->m_pcrtc.circuits[0];
			c.enabled = true;
			c.fbp = static_cast<int32_t>(fbp);
			c.fbw = static_cast<int32_t>(fbw);
			c.psm = PSMCT32;
			c.display_rect = GSRect{0, 0, 640, 448};
			c.fb_rect = GSRect{0, 0, 640, 448};
			c.magnification = GSPCRTCPoint{1, 1};
		}

		KorvuConfig::GSOptions m_options;
		GSPrivRegSet m_regs;
		GSDeviceHeadless m_device;
		TestDeviceHost::HostOf m_device_host{m_device};
		std::unique_ptr<TestRendererHW> r;
	};

	// The depth copy follows the colour buffer on display: none before anything was displayed,
	// one when a depth buffer leaves the displayed colour buffer, handed out only while that colour
	// buffer is the one on display.
	TEST_F(GSRendererHWOutputsTest, UpscalerDepthBelongsToTheDisplayedFrame)
	{
		GSTextureCache::Target* depth = AddTarget(0x1000, PSMZ32);
		GSTextureCache::Target* front = AddTarget(0x0000, PSMCT32, 64, 64, false);
		GSTextureCache::Target* back = AddTarget(0x0800, PSMCT32, 64, 64, false);

		// Nothing displayed yet: the live depth target, never a copy.
		r->TrackUpscalerDepth(front, depth);
		r->TrackUpscalerDepth(back, depth);
		EXPECT_FALSE(r->m_saved_depth);
		EXPECT_EQ(r->m_depth_rt_pairs[0], (std::array<int32_t, 2>{0x1000, 0x0800}));
		EXPECT_EQ(r->GetUpscalerDepth(), depth->m_texture);

		// The front buffer is shown; the depth buffer moving to it from the back buffer keeps nothing.
		r->m_display_tbp = 0x0000;
		r->TrackUpscalerDepth(front, depth);
		EXPECT_FALSE(r->m_saved_depth);

		// Moving on from the displayed front buffer: its depth is copied.
		r->TrackUpscalerDepth(back, depth);
		ASSERT_TRUE(r->m_saved_depth);
		EXPECT_EQ(r->m_saved_depth_rt_tbp, 0x0000);
		EXPECT_EQ(r->m_saved_depth->GetWidth(), depth->m_texture->GetWidth());
		EXPECT_EQ(r->GetUpscalerDepth(), r->m_saved_depth.get());

		// The back buffer goes on display: the copy is of another frame.
		r->m_prev_display_tbp = 0x0000;
		r->m_display_tbp = 0x0800;
		EXPECT_EQ(r->GetUpscalerDepth(), nullptr);

		// The depth buffer leaves the now displayed back buffer: a new copy, for that frame.
		r->TrackUpscalerDepth(front, depth);
		EXPECT_EQ(r->m_saved_depth_rt_tbp, 0x0800);
		EXPECT_EQ(r->GetUpscalerDepth(), r->m_saved_depth.get());
	}

	TEST_F(GSRendererHWOutputsTest, DrawsThatNeitherWriteNorTestDepthAreNotTracked)
	{
		struct Case
		{
			const char* name;
			bool zmsk;
			uint32_t ztst;
			bool temp_z;
			bool depth_texture;
			bool tracked;
		};
		const Case cases[] = {
			{"depth written", false, ZTST_ALWAYS, false, true, true},
			{"not written, tested GEQUAL", true, ZTST_GEQUAL, false, true, true},
			{"not written, tested GREATER", true, ZTST_GREATER, false, true, true},
			{"not written, always passes", true, ZTST_ALWAYS, false, true, false},
			{"drawn into the temporary depth buffer", false, ZTST_ALWAYS, true, true, false},
			{"depth target without a texture", false, ZTST_ALWAYS, false, false, false},
		};
		uint32_t bp = 0x1000;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			r->m_working_regs.ZBUF.ZMSK = c.zmsk;
			r->m_working_regs.TEST.ZTST = c.ztst;
			r->m_temp_z_active = c.temp_z;
			GSTextureCache::Target* depth = AddTarget(bp, PSMZ32, 64, 64, c.depth_texture);
			GSTextureCache::Target* colour = AddTarget(0, PSMCT32, 64, 64, false);
			const int32_t next = r->m_depth_rt_next;
			r->TrackUpscalerDepth(colour, depth);
			EXPECT_EQ(r->m_depth_rt_next, c.tracked ? next + 1 : next);
			EXPECT_EQ(r->m_last_depth_tbp, c.tracked ? static_cast<int32_t>(bp) : -1);
			r->m_last_depth_tbp = -1;
			bp += 0x100;
		}
	}

	TEST_F(GSRendererHWOutputsTest, FifthDepthBufferReplacesTheOldest)
	{
		GSTextureCache::Target* colour = AddTarget(0, PSMCT32, 64, 64, false);
		for (uint32_t i = 0; i < 5; i++)
			r->TrackUpscalerDepth(colour, AddTarget(0x1000 + i * 0x100, i == 4 ? PSMZ16 : PSMZ32));
		EXPECT_EQ(r->m_depth_rt_pairs[0], (std::array<int32_t, 2>{0x1400, 0}));
		EXPECT_EQ(r->m_depth_rt_pairs[1], (std::array<int32_t, 2>{0x1100, 0}));
		EXPECT_EQ(r->m_depth_rt_pairs[3], (std::array<int32_t, 2>{0x1300, 0}));
		EXPECT_EQ(r->m_last_depth_tbp, 0x1400);
		EXPECT_EQ(r->m_last_depth_psm, static_cast<int32_t>(PSMZ16));
	}

	// With "OXLE_DLSS_DEPTH_LOG" set the state is logged on the 1st, 121st, 241st ... query.
	TEST_F(GSRendererHWOutputsTest, DepthLogEveryHundredAndTwentyQueries)
	{
		struct Case
		{
			const char* value; // null: not set
			int queries;
			size_t lines;
		};
		const Case cases[] = {{"1", 240, 2}, {"1", 241, 3}, {"", 121, 2}, {nullptr, 241, 0}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << (c.value ? c.value : "(unset)") << ", " << c.queries);
			if (c.value)
				setenv("OXLE_DLSS_DEPTH_LOG", c.value, 1);
			else
				unsetenv("OXLE_DLSS_DEPTH_LOG");
			m_options.Environment.Read(); // the options are built again, as at start-up
			TestRendererHW::s_depth_log_calls = 0;
			TestLogCapture log;
			for (int i = 0; i < c.queries; i++)
				r->GetUpscalerDepth();
			const std::string text = log.Text();
			size_t lines = 0;
			for (size_t at = text.find("(Tessaloom) depth: "); at != std::string::npos;
				 at = text.find("(Tessaloom) depth: ", at + 1))
				lines++;
			EXPECT_EQ(lines, c.lines) << text;
			if (c.lines > 0)
			{
				EXPECT_NE(text.find("(Tessaloom) depth: display fffffffe prev fffffffe saved ffffffff("), std::string::npos)
					<< text;
				EXPECT_NE(text.find(") uses ffffffff>ffffffff ffffffff>ffffffff ffffffff>ffffffff ffffffff>ffffffff"),
					std::string::npos)
					<< text;
			}
		}
		unsetenv("OXLE_DLSS_DEPTH_LOG");
		m_options.Environment.Read();
	}

	TEST_F(GSRendererHWOutputsTest, OutputIsTheTargetTheCircuitShows)
	{
		// Nothing to show: an empty display rectangle, a width of 0, or no target and no transfer.
		float scale = 0.0f;
		int y_offset = -7;
		ShowCircuit0(0, 10);
		r->m_pcrtc.circuits[0].display_rect = GSRect{0, 0, 0, 448};
		EXPECT_EQ(r->GetOutput(0, scale, y_offset), nullptr);
		ShowCircuit0(0, 0);
		EXPECT_EQ(r->GetOutput(0, scale, y_offset), nullptr);
		ShowCircuit0(0, 10);
		EXPECT_EQ(r->GetOutput(0, scale, y_offset), nullptr);
		EXPECT_EQ(r->m_display_tbp, -2);

		// A transfer wrote the displayed buffer: a target is made from local memory.
		GIFRegBITBLTBUF blit{};
		blit.DBW = 10;
		blit.DPSM = PSMCT32;
		r->m_draw_transfers.push_back(GSTransferRecord{blit, GSState::s_n, GSRect{0, 0, 640, 448}, 0});
		GSTexture* shown = r->GetOutput(0, scale, y_offset);
		ASSERT_NE(shown, nullptr);
		EXPECT_EQ(scale, 1.0f);
		EXPECT_EQ(y_offset, -7); // the buffer starts at the target's first row
		EXPECT_EQ(r->m_display_tbp, 0);
		EXPECT_EQ(r->m_prev_display_tbp, -2);
		ASSERT_EQ(r->m_texture_cache->GetTargets(0).size(), 1u);
		EXPECT_EQ((*r->m_texture_cache->GetTargets(0).begin())->m_texture, shown);

		// The same buffer again: the display bases stay.
		EXPECT_EQ(r->GetOutput(0, scale, y_offset), shown);
		EXPECT_EQ(r->m_prev_display_tbp, -2);

		// The other buffer, further down a target that holds both: its rows start 448 lines in.
		GSTextureCache::Target* both = AddTarget(0x1800, PSMCT32, 640, 896);
		ShowCircuit0(0x1800 / 32 + 140, 10);
		EXPECT_EQ(r->GetOutput(0, scale, y_offset), both->m_texture);
		EXPECT_EQ(y_offset, 448);
		EXPECT_EQ(r->m_display_tbp, 0x1800);
		EXPECT_EQ(r->m_prev_display_tbp, 0);
	}

	// With "SaveFrame" the shown target is written under the draw and frame numbers, the circuit,
	// the buffer's base block and its format; without it, nothing is written.
	TEST_F(GSRendererHWOutputsTest, SaveFrameWritesTheShownTarget)
	{
		for (const bool save : {false, true})
		{
			SCOPED_TRACE(save ? "SaveFrame" : "no SaveFrame");
			TestTempDir dir("gsr_hw_frames");
			m_options.DumpGSData = true;
			m_options.SaveFrame = save;
			m_options.HWDumpDirectory = dir.Path().string();
			m_options.SWDumpDirectory = dir.Path().string();
			AddTarget(0x1800, PSMCT32, 640, 448);
			ShowCircuit0(0x1800 / 32, 10);
			float scale = 0.0f;
			int y_offset = 0;
			ASSERT_NE(r->GetOutput(0, scale, y_offset), nullptr);

			std::vector<std::string> names;
			for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
				names.push_back(e.path().filename().string());
			if (!save)
			{
				EXPECT_TRUE(names.empty());
				continue;
			}
			ASSERT_EQ(names.size(), 1u);
			char want[64];
			std::snprintf(want, sizeof(want), "%05lld_f%05lld_fr0_01800_C_32.", static_cast<long long>(GSState::s_n),
				static_cast<long long>(g_perfmon.GetFrame()));
			// The texture picks the image format and its extension.
			EXPECT_EQ(names[0].rfind(want, 0), 0u) << names[0];
		}
	}

	// The feedback write-back reads the buffer EXTBUF names, in the format of the circuit FBIN
	// picks; the display bases stay as they were.
	TEST_F(GSRendererHWOutputsTest, FeedbackOutputIsTheTargetAtTheWriteBackBuffer)
	{
		GSTextureCache::Target* t = AddTarget(0x1800, PSMCT32, 640, 448);
		ShowCircuit0(0, 10);
		const uint64_t extbuf = 0x1800 | (10ull << 14); // EXBP, EXBW, FBIN 0
		std::memcpy(m_regs.bytes + GSDisplayRegs::EXTBUF, &extbuf, sizeof(extbuf));
		float scale = 0.0f;
		EXPECT_EQ(r->GetFeedbackOutput(scale), t->m_texture);
		EXPECT_EQ(scale, 1.0f);
		EXPECT_EQ(r->m_display_tbp, -2);
		EXPECT_EQ(r->m_prev_display_tbp, -2);
	}
} // namespace
