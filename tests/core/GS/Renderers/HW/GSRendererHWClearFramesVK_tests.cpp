// Frames of whole-page clears and image transfers on the Vulkan device (software driver): with the
// clears written into local memory, the display target the hardware renderer shows holds what the
// software renderer shows, frame after frame.

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/GSTransferTestState.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
	// Plays four frames of page-aligned clears and moving image transfers through the hardware
	// renderer on a shared Vulkan device, reads each shown texture back, then sends the same
	// packets to the software renderer and compares the pictures. FramePackets depends only on the
	// frame number, so both runs get identical input. Each frame goes through send, VSYNC flush,
	// ShowFrame, GetOutput and ReadFrame in that order. The hardware frames are kept in host
	// memory, because the first renderer is gone before the second one is made.
	constexpr int FRAME_W = 640;
	constexpr int FRAME_H = 448;
	constexpr uint32_t FRAME_FBW = FRAME_W / 64;
	// A 32-bit page is 64 x 32 pixels, so the frame is 10 pages across and 448 / 32 = 14 down,
	// taking pages 0 to 139. A smaller value would make the depth clear overwrite the picture.
	constexpr uint32_t DEPTH_PAGE = 140; // right after the frame's 140 pages

	class HWClearFramesVKTest : public VKTest::GSDeviceVKSuite<HWClearFramesVKTest>
	{
	protected:
		static void SetUpTestSuite() { StartSharedDevice("gsr_clear_frames"); }

		void SetUp() override
		{
			VKTest::GSDeviceVKSuite<HWClearFramesVKTest>::SetUp();
			if (!SuiteReady())
				return;
			m_log.emplace(Console::LogLevel::Info);
			// Both renderers point at this register set, so it starts from zero for each test.
			std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
		}

		void TearDown() override
		{
			if (!s_device)
				return;
			// Finish the recorded work and wait for it, so that errors it raises are counted by
			// the check that follows. The log goes last because the failure message prints its
			// text.
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors:\n" << m_log->Text();
			m_log.reset();
		}

		// One frame: the displayed buffer cleared to 0 (depth untouched), the depth buffer cleared
		// to 0 (colour untouched), both with sprites over all their pages, then three rectangles
		// written into the displayed buffer by image transfers, at places that move every frame.
		static std::vector<GIFPacketBuilder> FramePackets(uint32_t frame)
		{
			std::vector<GIFPacketBuilder> packets;
			// The upper half is Q = 1.0 as a float; the lower half, RGBA, stays 0 and is the clear
			// colour.
			const uint64_t rgbaq = uint64_t{0x3F800000} << 32;
			const uint64_t test = (1ull << 16) | (1ull << 17); // ZTE, ZTST ALWAYS
			// The first pass has FBMSK 0 and ZMSK set, so it writes colour alone; the second masks
			// every frame bit and writes depth alone.
			for (const bool depth : {false, true})
			{
				GIFPacketBuilder b;
				b.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, FRAME_W - 1, 0, FRAME_H - 1)},
					{GIF_A_D_REG_FRAME_1, GSHWTest::FrameValue(0, FRAME_FBW, PSMCT32, depth ? 0xFFFFFFFFu : 0)},
					{GIF_A_D_REG_ZBUF_1, GSHWTest::ZbufValue(DEPTH_PAGE, PSMZ32, !depth)}, {GIF_A_D_REG_TEST_1, test},
					{GIF_A_D_REG_PRIM, GS_SPRITE}, {GIF_A_D_REG_RGBAQ, rgbaq}, {GIF_A_D_REG_XYZ2, GSHWTest::XYZ(0, 0, 0)},
					{GIF_A_D_REG_XYZ2, GSHWTest::XYZ(FRAME_W, FRAME_H, 0)}});
				packets.push_back(b);
			}

			struct Piece
			{
				uint32_t x, y, w, h;
			};
			// Every piece has to stay inside 640 x 448 for the frames used. In frame 3 the first
			// starts at (136, 72), the second at (340, 224) and the third at (192, 400), whose
			// last row is 439.
			const Piece pieces[] = {
				{16 + frame * 40, 24 + frame * 16, 96, 64},
				{400 - frame * 20, 200 + frame * 8, 128, 96},
				{frame * 64, 400, 64, 40},
			};
			// The seed comes from the frame number because this function runs once per renderer
			// and must give the same pixels both times.
			std::mt19937 rng(frame + 11);
			for (const Piece& p : pieces)
			{
				GIFPacketBuilder b;
				b.ADList({{GIF_A_D_REG_BITBLTBUF, GSTransferTest::Blit(0, 0, 0, 0, FRAME_FBW, PSMCT32)},
					{GIF_A_D_REG_TRXPOS, GSTransferTest::TrxPos(0, 0, p.x, p.y)},
					{GIF_A_D_REG_TRXREG, GSTransferTest::TrxReg(p.w, p.h)}, {GIF_A_D_REG_TRXDIR, 0}});
				// Four 32-bit pixels fill one 16-byte quadword: 96 x 64 pixels take 1536 of them.
				// The piece widths are multiples of 4, so nothing is lost in the division.
				const uint32_t qwords = p.w * p.h * 4 / 16;
				b.Tag(qwords, GIF_FLG_IMAGE, {});
				for (uint32_t i = 0; i < qwords; i++)
				{
					// Each 64-bit half carries two pixels, and the OR sets the top alpha bit of
					// both, keeping transferred alpha between 0x80 and 0xFF.
					const uint64_t lo = (uint64_t{rng()} << 32 | rng()) | 0x8000000080000000ull;
					const uint64_t hi = (uint64_t{rng()} << 32 | rng()) | 0x8000000080000000ull;
					b.Raw(lo, hi);
				}
				packets.push_back(b);
			}
			return packets;
		}

		static void ShowFrame(GSState& gs)
		{
			// Fills in the display circuit directly, with the frame at page 0 shown at its own
			// size. The same settings serve both renderers, so a difference in the output can't
			// come from the display setup.
			GSPCRTCDisplays::Circuit& c = gs.m_pcrtc.circuits[0];
			c.enabled = true;
			c.fbp = 0;
			c.fbw = FRAME_FBW;
			c.psm = PSMCT32;
			c.display_rect = GSRect{0, 0, FRAME_W, FRAME_H};
			c.fb_rect = GSRect{0, 0, FRAME_W, FRAME_H};
			c.magnification = GSPCRTCPoint{1, 1};
		}

		// What the draw does with a clear that fills whole page rows: it is written into local memory
		// and not drawn.
		static void ClearWholePages(GSHWTest::TestRendererHW& hw)
		{
			const GIFRegFRAME& F = hw.m_working_regs.FRAME;
			const GIFRegZBUF& Z = hw.m_working_regs.ZBUF;
			const GSDrawingContext& ctx = *hw.m_context;
			// The traced bounds are floats; rounding gives the sprite's pixel corners, here 0,0 to
			// 640,448, before the scissor is applied.
			GSRect r{static_cast<int>(std::lround(hw.m_vt.m_min.p[0])), static_cast<int>(std::lround(hw.m_vt.m_min.p[1])),
				static_cast<int>(std::lround(hw.m_vt.m_max.p[0])), static_cast<int>(std::lround(hw.m_vt.m_max.p[1]))};
			r = Intersect(r, GSRect{ctx.scissor.ex[0], ctx.scissor.ex[1], ctx.scissor.ex[2], ctx.scissor.ex[3]});
			hw.m_draw_rect = r;
			hw.CalculatePrimitiveCoversWithoutGaps();
			// FBP and ZBP count pages of 32 blocks, while the end address is asked for in blocks:
			// depth page 140 begins at block 4480. ZBUF has no width field, so the depth buffer
			// uses the frame's FBW.
			const uint32_t colour_end = GSLocalMemory::GetUnwrappedEndBlockAddress(F.FBP * 32, F.FBW, F.PSM, r);
			const uint32_t depth_end = GSLocalMemory::GetUnwrappedEndBlockAddress(Z.ZBP * 32, F.FBW, Z.PSM, r);
			const bool no_colour = static_cast<uint32_t>(F.FBMSK) == 0xFFFFFFFFu;
			// Exactly one buffer is masked in each of the frame's two clears: ZMSK in the first,
			// no_colour in the second. A refused clear fails the test here.
			EXPECT_TRUE(hw.ClearInLocalMemory(no_colour, false, true, colour_end, Z.ZMSK, false, true, depth_end));
		}


		// The frame's FRAME_W x FRAME_H pixels of a device texture, rows packed.
		static bool ReadFrame(GSTexture* tex, std::vector<uint32_t>* pixels)
		{
			std::unique_ptr<GSDownloadTexture> dl = s_device->CreateDownloadTexture(FRAME_W, FRAME_H, GSTexture::Format::Color);
			if (!dl)
				return false;
			const GSRect all{0, 0, FRAME_W, FRAME_H};
			dl->CopyFromTexture(all, tex, all, 0, true);
			// The flush has to come between the copy and the mapping, so that the mapped memory
			// holds the copied pixels.
			dl->Flush();
			if (!dl->Map(all))
				return false;
			pixels->assign(static_cast<size_t>(FRAME_W) * FRAME_H, 0);
			// Copied row by row because the mapped pitch may exceed the 640 * 4 = 2560 bytes of a
			// packed row.
			for (int y = 0; y < FRAME_H; y++)
				std::memcpy(&(*pixels)[static_cast<size_t>(y) * FRAME_W], dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(),
					FRAME_W * 4);
			dl->Unmap();
			return true;
		}

		std::optional<TestLogCapture> m_log;
		// The renderers hold a pointer to this, and as a fixture member it outlives the ones
		// created in the test body.
		GSPrivRegSet m_regs;
	};

	TEST_F(HWClearFramesVKTest, FramesOfClearsAndTransfersAreTheSoftwareRenderersFrames)
	{
		constexpr uint32_t FRAMES = 4;
		KorvuConfig::GSOptions options;
		std::vector<std::vector<uint32_t>> hw_frames;

		// The hardware renderer first: one local memory exists at a time.
		{
			auto hw = std::make_unique<GSHWTest::TestRendererHW>(options);
			hw->m_regs = &m_regs;
			hw->on_draw = &ClearWholePages;
			for (uint32_t frame = 0; frame < FRAMES; frame++)
			{
				for (const GIFPacketBuilder& b : FramePackets(frame))
					hw->Send(b);
				hw->Flush(GSFlushReason::VSYNC);
				ShowFrame(*hw);
				float scale = 0.0f;
				int y_offset = 0;
				GSTexture* tex = hw->GetOutput(0, scale, y_offset);
				ASSERT_NE(tex, nullptr) << "frame " << frame;
				// The pixels are compared one to one, which needs an unscaled target. It may be
				// larger than the frame, as ReadFrame takes only the top left 640 x 448.
				ASSERT_EQ(scale, 1.0f);
				ASSERT_GE(tex->GetWidth(), FRAME_W);
				ASSERT_GE(tex->GetHeight(), FRAME_H);

				std::vector<uint32_t> pixels;
				ASSERT_TRUE(ReadFrame(tex, &pixels));
				hw_frames.push_back(std::move(pixels));
			}
			// Two clear draws a frame, none of them drawn.
			EXPECT_EQ(hw->draws, static_cast<int>(2 * FRAMES));
			hw->Destroy();
		}

		auto sw = std::make_unique<isa_native::GSRendererSW>(options, 0);
		sw->m_regs = &m_regs;
		for (uint32_t frame = 0; frame < FRAMES; frame++)
		{
			SCOPED_TRACE(testing::Message() << "frame " << frame);
			for (const GIFPacketBuilder& b : FramePackets(frame))
				sw->Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
			sw->Flush(GSFlushReason::VSYNC);
			ShowFrame(*sw);
			float scale = 0.0f;
			int y_offset = 0;
			GSTexture* const shown = sw->GetOutput(0, scale, y_offset);
			ASSERT_NE(shown, nullptr);
			std::vector<uint32_t> sw_frame;
			ASSERT_TRUE(ReadFrame(shown, &sw_frame));

			int mismatches = 0;
			for (int y = 0; y < FRAME_H && mismatches < 8; y++)
			{
				for (int x = 0; x < FRAME_W && mismatches < 8; x++)
				{
					const uint32_t ref = sw_frame[static_cast<size_t>(y) * FRAME_W + x];
					const uint32_t got = hw_frames[frame][static_cast<size_t>(y) * FRAME_W + x];
					// Only the 24 colour bits count: 0x80112233 and 0x00112233 match. Both loops
					// stop after 8 mismatches, so a wholly wrong frame doesn't flood the log.
					if ((got & 0x00FFFFFF) != (ref & 0x00FFFFFF))
					{
						ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << got << " against 0x" << ref;
						mismatches++;
					}
				}
			}
		}
		sw->Destroy();
	}
} // namespace
