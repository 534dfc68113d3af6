// The null renderer: the state machine runs, nothing is drawn, and transfer records last one frame.

#include "GSTransferTestState.h"

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
	using namespace GSTransferTest;

	class GSRendererNullTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
			ASSERT_TRUE(m_device.Create(GSVSyncMode::Disabled, false));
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
			m_renderer->Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
		}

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
		std::unique_ptr<GSRendererNull> m_renderer;
	};

	TEST_F(GSRendererNullTest, TransfersLandInMemoryAndTheirRecordsLastOneFrame)
	{
		for (int frame = 0; frame < 3; frame++)
		{
			const std::vector<uint8_t> data = Pattern(64, static_cast<uint32_t>(frame + 1));
			Upload(0, static_cast<uint32_t>(frame * 4), data);
			Upload(4, static_cast<uint32_t>(frame * 4), data);
			m_renderer->Flush(GSFlushReason::VSYNC);
			EXPECT_FALSE(m_renderer->m_draw_transfers.empty());
			EXPECT_LE(m_renderer->m_draw_transfers.size(), 2u);

			// The first uploaded row reads back as sent.
			uint32_t pixel;
			std::memcpy(&pixel, data.data(), 4);
			EXPECT_EQ(GSLocalMemory::ReadPixel32(m_renderer->m_mem, 0, static_cast<int>(frame * 4), 0, 1), pixel);

			m_renderer->VSync(0, false, false);
			EXPECT_TRUE(m_renderer->m_draw_transfers.empty()) << "frame " << frame;
		}
	}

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
