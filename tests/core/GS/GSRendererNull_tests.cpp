// The null renderer: the state machine runs, nothing is drawn, and transfer records last one frame.

#include "GSTransferTestState.h"
#include "Renderers/Common/GSDeviceTestSupport.h"

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
	using namespace GSTransferTest;

	// Each test gets a headless device and a null renderer on top of it. The renderer borrows
	// m_regs and the device, so both must outlive it.
	class GSRendererNullTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
			ASSERT_TRUE(m_device.Create(GSVSyncMode::Disabled, false, nullptr));
			// The global device is set before the renderer is built, and TearDown clears it only
			// after the renderer is gone.
			g_render_device = &m_device;
			m_renderer = std::make_unique<GSRendererNull>(m_options);
			m_renderer->m_regs = &m_regs;
			g_perfmon.Reset();
		}

		void TearDown() override
		{
			m_renderer->Destroy();
			m_renderer.reset();
			m_device.Destroy();
			g_render_device = nullptr;
			g_perfmon.Reset();
		}

		void Send(const GIFPacketBuilder& b)
		{
			// The size is passed in quadwords, not bytes.
			m_renderer->Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
		}

		// Sends a 4x4 rectangle of 32-bit pixels to (x, y): first the transfer registers, then the
		// image data. The data must be a multiple of 16 bytes; the full rectangle is 64 bytes, so
		// the image tag has NLOOP 4.
		void Upload(uint32_t x, uint32_t y, const std::vector<uint8_t>& data)
		{
			GIFPacketBuilder regs;
			regs.ADList({{GIF_A_D_REG_BITBLTBUF, Blit(0, 0, 0, 0, 1, PSMCT32)}, {GIF_A_D_REG_TRXPOS, TrxPos(0, 0, x, y)},
				{GIF_A_D_REG_TRXREG, TrxReg(4, 4)}, {GIF_A_D_REG_TRXDIR, TRXDIR_HOST_TO_LOCAL}});
			Send(regs);
			GIFPacketBuilder image;
			image.Tag(static_cast<uint32_t>(data.size() / 16), GIF_FLG_IMAGE, {});
			for (size_t at = 0; at < data.size(); at += 16)
			{
				uint64_t lo, hi;
				std::memcpy(&lo, data.data() + at, 8);
				std::memcpy(&hi, data.data() + at + 8, 8);
				image.Raw(lo, hi);
			}
			Send(image);
		}

		KorvuConfig::GSOptions m_options;
		GSPrivRegSet m_regs;
		GSDeviceHeadless m_device;
		// Declared after m_device, so it is constructed from an existing device and destroyed
		// before it.
		TestDeviceHost::HostOf m_device_host{m_device};
		std::unique_ptr<GSRendererNull> m_renderer;
	};

	TEST_F(GSRendererNullTest, TransfersLandInMemoryAndTheirRecordsLastOneFrame)
	{
		for (int frame = 0; frame < 3; frame++)
		{
			// Each frame uses another seed and moves down four rows, so data left from an earlier
			// frame cannot satisfy the read-back.
			const std::vector<uint8_t> data = Pattern(64, static_cast<uint32_t>(frame + 1));
			Upload(0, static_cast<uint32_t>(frame * 4), data);
			Upload(4, static_cast<uint32_t>(frame * 4), data);
			m_renderer->Flush(GSFlushReason::VSYNC);
			EXPECT_FALSE(m_renderer->m_draw_transfers.empty());
			// The two uploads sit side by side, so one or two records are accepted; more would
			// mean records carried over from the previous frame.
			EXPECT_LE(m_renderer->m_draw_transfers.size(), 2u);

			// The first uploaded row reads back as sent.
			uint32_t pixel;
			std::memcpy(&pixel, data.data(), 4);
			EXPECT_EQ(GSLocalMemory::ReadPixel32(m_renderer->m_mem, 0, static_cast<int>(frame * 4), 0, 1), pixel);

			// The records survive the flush and must be gone only after the frame ends.
			m_renderer->VSync(0, false, false);
			EXPECT_TRUE(m_renderer->m_draw_transfers.empty()) << "frame " << frame;
		}
	}

	TEST_F(GSRendererNullTest, AntiAliasedPrimitivesDrawWithoutCoverageAlpha)
	{
		// AA1 makes the GS ask the renderer about coverage alpha at every kick and flush. The null
		// renderer draws none and must say so quietly: an assertion would stop a run on a terminal.
		GSDeviceTestSupport::LogCapture log;
		GSDeviceTestSupport::NoTerminalInput no_tty;
		EXPECT_FALSE(m_renderer->IsCoverageAlphaSupported());

		constexpr uint32_t AA1 = 0x80;
		struct Case
		{
			const char* name;
			uint32_t prim;
			// 1600 is 100 pixels and 3200 is 200.
			std::vector<std::pair<uint32_t, uint32_t>> vertices; // sixteenths of a pixel
		};
		const Case cases[] = {
			{"triangle", GS_TRIANGLELIST | AA1, {{0, 0}, {1600, 0}, {0, 1600}}},
			{"strip", GS_TRIANGLESTRIP | AA1, {{0, 0}, {1600, 0}, {0, 1600}, {1600, 1600}}},
			{"sprite", GS_SPRITE | AA1, {{160, 160}, {3200, 3200}}},
			{"line", GS_LINELIST | AA1, {{0, 0}, {3200, 1600}}},
		};
		for (const Case& c : cases)
		{
			// Draw count and log length are taken before each case, because both keep growing over
			// the loop.
			const double draws = g_perfmon.GetTotal(GSPerfMon::Draw);
			const size_t logged = log.Text().size();
			GIFPacketBuilder b;
			// A frame width of 10 units is 640 pixels, which matches the scissor of 0 to 639.
			b.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
				{GIF_A_D_REG_FRAME_1, 10ull << 16}, {GIF_A_D_REG_PRIM, c.prim}});
			// Every vertex gets its own tag. The strip's four vertices form two triangles but
			// still count as one draw below.
			for (const auto& [x, y] : c.vertices)
				b.ADList({{GIF_A_D_REG_XYZ2, XYZ2Value(x, y, 0)}});
			Send(b);
			m_renderer->Flush(GSFlushReason::VSYNC);
			m_renderer->VSync(0, true, false);

			// The draw still went through the state machine.
			EXPECT_EQ(g_perfmon.GetTotal(GSPerfMon::Draw), draws + 1) << c.name;
			// Only text logged since this case began is searched, so a failure names the right
			// primitive.
			const std::string text = log.Text().substr(logged);
			EXPECT_EQ(text.find("Not implemented"), std::string::npos) << c.name << "\n" << text;
		}
	}

	// Callers must accept null for every output and target lookup from this renderer, while the
	// scale factors stay at 1 and not 0.
	TEST_F(GSRendererNullTest, HasNoOutputAndDoesNotUpscale)
	{
		float scale = 0.0f;
		int y_offset = 0;
		EXPECT_EQ(m_renderer->GetOutput(0, scale, y_offset), nullptr);
		EXPECT_EQ(m_renderer->GetFeedbackOutput(scale), nullptr);
		EXPECT_EQ(m_renderer->LookupTargetTexture(0, nullptr, nullptr), nullptr);
		EXPECT_FALSE(m_renderer->CanUpscale());
		EXPECT_EQ(m_renderer->GetUpscaleMultiplier(), 1.0f);
		EXPECT_EQ(m_renderer->GetTextureScaleFactor(), 1.0f);
	}
} // namespace
