// Local-to-host reads of what the hardware renderer drew, on the Vulkan device (software driver):
// the host gets the bytes the software renderer gives for the same draws. And a long run of frames
// that draw, read back and sample palettised textures on the recording device keeps the texture
// cache's memory bounded.

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/GSTransferTestState.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// The hardware renderer with its own draw, fed GIF packets.
	class ReadbackRendererHW final : public GSRendererHW
	{
	public:
		using GSRendererHW::GSRendererHW;

		void Send(const GIFPacketBuilder& b)
		{
			Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
		}
	};

	namespace ReadbackScene
	{
		using GSHWTest::FrameValue;
		using GSHWTest::RGBAQValue;
		using GSHWTest::XYZ;
		using GSHWTest::ZbufValue;

		constexpr uint32_t FRAME_FBW = 10;
		constexpr uint32_t PALETTE_BLOCK = 0x2000;
		constexpr uint32_t INDEX_BLOCK = 0x2100;

		constexpr uint32_t DEPTH_PAGE = 0x100;

		// Flat sprites of distinct colours over the top left of a frame of `psm`, with distinct
		// depths (24 bits at most, which a float depth holds exactly) when `write_depth`.
		GIFPacketBuilder DrawSprites(uint32_t psm, uint32_t seed, bool write_depth = false)
		{
			GIFPacketBuilder b;
			const uint64_t test = (1ull << 16) | (1ull << 17); // ZTE, ZTST ALWAYS
			b.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
				{GIF_A_D_REG_FRAME_1, FrameValue(0, FRAME_FBW, psm)},
				{GIF_A_D_REG_ZBUF_1, ZbufValue(DEPTH_PAGE, PSMZ32, !write_depth)}, {GIF_A_D_REG_TEST_1, test},
				{GIF_A_D_REG_PRIM, GS_SPRITE}});
			for (uint32_t i = 0; i < 12; i++)
			{
				const int x = static_cast<int>((i % 4) * 40);
				const int y = static_cast<int>((i / 4) * 24);
				const uint32_t c = (seed + i) * 0x2F;
				const uint32_t z = ((seed + i) * 0x10307u) & 0xFFFF00u;
				b.ADList({{GIF_A_D_REG_RGBAQ, RGBAQValue(c & 0xF8, (c * 3) & 0xF8, (c * 7) & 0xF8, 0x80)},
					{GIF_A_D_REG_XYZ2, XYZ(x, y, z)}, {GIF_A_D_REG_XYZ2, XYZ(x + 48, y + 30, z)}});
			}
			return b;
		}

		GIFPacketBuilder StartRead(uint32_t sbp, uint32_t sbw, uint32_t spsm, const GSRect& r)
		{
			GIFPacketBuilder b;
			b.ADList({{GIF_A_D_REG_BITBLTBUF, GSTransferTest::Blit(sbp, sbw, spsm, 0, 0, 0)},
				{GIF_A_D_REG_TRXPOS, GSTransferTest::TrxPos(static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), 0, 0)},
				{GIF_A_D_REG_TRXREG, GSTransferTest::TrxReg(static_cast<uint32_t>(r.Width()), static_cast<uint32_t>(r.Height()))},
				{GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_HOST}});
			return b;
		}

		// What the host reads: InitReadFIFO and ReadFIFO as the GS thread runs them.
		std::vector<uint8_t> ReadToHost(GSState& gs, uint32_t bytes)
		{
			const int qwc = static_cast<int>(bytes / 16);
			std::vector<uint8_t> data(bytes + 16, 0xEE);
			gs.InitReadFIFO(data.data(), qwc);
			gs.ReadFIFO(data.data(), qwc);
			data.resize(bytes);
			return data;
		}

		// The packet of PaletteFrame after which the host reads the palette.
		constexpr size_t PALETTE_READ_PACKET = 1;

		// One frame of the long run: a palette drawn and read back, an index texture that changes
		// every frame drawn through it into the frame.
		std::vector<GIFPacketBuilder> PaletteFrame(uint32_t frame)
		{
			std::vector<GIFPacketBuilder> packets;
			GIFPacketBuilder pal;
			pal.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
				{GIF_A_D_REG_FRAME_1, FrameValue(PALETTE_BLOCK / 32, 1, PSMCT32)},
				{GIF_A_D_REG_ZBUF_1, ZbufValue(0x100, PSMZ32, true)}, {GIF_A_D_REG_TEST_1, (1ull << 16) | (1ull << 17)},
				{GIF_A_D_REG_PRIM, GS_SPRITE}});
			for (int y = 0; y < 16; y++)
			{
				pal.ADList({{GIF_A_D_REG_RGBAQ, RGBAQValue((frame * 5 + y * 16) & 0xFF, y * 8, 0x40, 0x80)},
					{GIF_A_D_REG_XYZ2, XYZ(0, y, 0)}, {GIF_A_D_REG_XYZ2, XYZ(16, y + 1, 0)}});
			}
			packets.push_back(pal);
			packets.push_back(StartRead(PALETTE_BLOCK, 1, PSMCT32, GSRect{0, 0, 16, 16}));

			// A 32 x 32 8-bit texture whose indices move with the frame.
			GIFPacketBuilder up;
			up.ADList({{GIF_A_D_REG_BITBLTBUF, GSTransferTest::Blit(0, 0, 0, INDEX_BLOCK, 2, PSMT8)},
				{GIF_A_D_REG_TRXPOS, 0}, {GIF_A_D_REG_TRXREG, GSTransferTest::TrxReg(32, 32)},
				{GIF_A_D_REG_TRXDIR, TRXDIR_HOST_TO_LOCAL}});
			up.Tag(32 * 32 / 16, GIF_FLG_IMAGE, {});
			for (uint32_t q = 0; q < 32 * 32 / 16; q++)
			{
				uint8_t bytes[16];
				for (uint32_t k = 0; k < 16; k++)
					bytes[k] = static_cast<uint8_t>(q * 16 + k + frame);
				uint64_t lo, hi;
				std::memcpy(&lo, bytes, 8);
				std::memcpy(&hi, bytes + 8, 8);
				up.Raw(lo, hi);
			}
			packets.push_back(up);

			GIFRegTEX0 tex0{};
			tex0.TBP0 = INDEX_BLOCK;
			tex0.TBW = 2;
			tex0.PSM = PSMT8;
			tex0.TW = 5;
			tex0.TH = 5;
			tex0.TCC = 1;
			tex0.TFX = TFX_DECAL;
			tex0.CBP = PALETTE_BLOCK;
			tex0.CPSM = PSMCT32;
			tex0.CLD = 1;
			GIFPacketBuilder draw;
			draw.ADList({{GIF_A_D_REG_FRAME_1, FrameValue(0, FRAME_FBW, PSMCT32)}, {GIF_A_D_REG_TEXFLUSH, 0},
				{GIF_A_D_REG_TEX0_1, tex0.U64}, {GIF_A_D_REG_TEX1_1, 0}, {GIF_A_D_REG_CLAMP_1, 0},
				{GIF_A_D_REG_PRIM, GSHWTest::PrimValue(GS_SPRITE, false, true, false, true)},
				{GIF_A_D_REG_RGBAQ, RGBAQValue(0x80, 0x80, 0x80, 0x80)}, {GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XYZ(64, 64, 0)},
				{GIF_A_D_REG_UV, (32ull * 16) | ((32ull * 16) << 16)}, {GIF_A_D_REG_XYZ2, XYZ(192, 192, 0)}});
			packets.push_back(draw);
			return packets;
		}
	} // namespace ReadbackScene

	class HWReadbackVKTest : public VKTest::GSDeviceVKSuite<HWReadbackVKTest>
	{
	protected:
		static void SetUpTestSuite() { StartSharedDevice("gsr_hw_readback"); }

		void SetUp() override
		{
			VKTest::GSDeviceVKSuite<HWReadbackVKTest>::SetUp();
			if (!SuiteReady())
				return;
			m_log.emplace(Console::LogLevel::Info);
		}

		void TearDown() override
		{
			if (!s_device)
				return;
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			EXPECT_EQ(VKDebug::GetErrorCount(), 0u) << "the validation layer reported errors:\n" << m_log->Text();
			m_log.reset();
		}

		std::optional<TestLogCapture> m_log;
	};

	TEST_F(HWReadbackVKTest, LocalToHostReadOfDrawnAreasGivesTheSoftwareRenderersBytes)
	{
		struct Case
		{
			const char* name;
			uint32_t frame_psm;
			uint32_t sbp, sbw, spsm;
			GSRect rect;
			bool write_depth = false;
		};
		const Case cases[] = {
			{"32-bit frame", PSMCT32, 0, 10, PSMCT32, GSRect{16, 8, 112, 48}},
			{"16-bit frame", PSMCT16, 0, 10, PSMCT16, GSRect{24, 4, 152, 68}},
			{"a buffer a page into the frame", PSMCT32, 32, 1, PSMCT32, GSRect{0, 0, 64, 32}},
			{"the whole drawn area", PSMCT32, 0, 10, PSMCT32, GSRect{0, 0, 208, 96}},
			{"the depth buffer", PSMCT32, ReadbackScene::DEPTH_PAGE * 32, 10, PSMZ32, GSRect{16, 8, 112, 48}, true},
		};
		KorvuConfig::GSOptions options;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const uint32_t bytes =
				static_cast<uint32_t>(c.rect.Width() * c.rect.Height()) * GSLocalMemory::s_psmInfo[c.spsm].transferBpp / 8;
			std::vector<uint8_t> got;
			{
				auto hw = std::make_unique<ReadbackRendererHW>(options);
				hw->Send(ReadbackScene::DrawSprites(c.frame_psm, 3, c.write_depth));
				hw->Send(ReadbackScene::StartRead(c.sbp, c.sbw, c.spsm, c.rect));
				got = ReadbackScene::ReadToHost(*hw, bytes);
				hw->Destroy();
			}
			std::vector<uint8_t> want;
			{
				auto sw = std::make_unique<isa_native::GSRendererSW>(options, 0);
				GIFPacketBuilder draw = ReadbackScene::DrawSprites(c.frame_psm, 3, c.write_depth);
				sw->Transfer<3>(reinterpret_cast<const uint8_t*>(draw.Data().data()), static_cast<uint32_t>(draw.Size()));
				GIFPacketBuilder read = ReadbackScene::StartRead(c.sbp, c.sbw, c.spsm, c.rect);
				sw->Transfer<3>(reinterpret_cast<const uint8_t*>(read.Data().data()), static_cast<uint32_t>(read.Size()));
				want = ReadbackScene::ReadToHost(*sw, bytes);
				sw->Destroy();
			}
			ASSERT_EQ(got.size(), want.size());
			const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
			EXPECT_TRUE(diff.first == got.end()) << "first differing byte " << (diff.first - got.begin());
			EXPECT_NE(std::count(want.begin(), want.end(), 0), static_cast<ptrdiff_t>(want.size()))
				<< "the read saw nothing drawn";
		}
	}

	// Over many frames of drawing, reading back and sampling palettised textures, every texture the
	// cache holds is given back again: its memory stays at what the first frames needed.
	TEST(GSRendererHWReadbackLongRun, MemoryCountersStayBoundedOverManyFrames)
	{
		KorvuConfig::GSOptions options;
		GSTestDevice device;
		GSTestDeviceScope scope(device);
		device.SetOptions(options);
		auto hw = std::make_unique<ReadbackRendererHW>(options);

		constexpr uint32_t FRAMES = 150;
		constexpr uint32_t SETTLED = 60;
		std::array<uint64_t, 3> early_max = {};
		std::array<uint64_t, 3> late_max = {};
		for (uint32_t frame = 0; frame < FRAMES; frame++)
		{
			const std::vector<GIFPacketBuilder> packets = ReadbackScene::PaletteFrame(frame);
			for (size_t i = 0; i < packets.size(); i++)
			{
				hw->Send(packets[i]);
				if (i == ReadbackScene::PALETTE_READ_PACKET)
					ReadbackScene::ReadToHost(*hw, 16 * 16 * 4);
			}
			hw->VSync(frame & 1, false, false);
			const std::array<uint64_t, 3> now = {g_hw_texture_cache->GetSourceMemoryUsage(),
				g_hw_texture_cache->GetTargetMemoryUsage(), g_hw_texture_cache->GetHashCacheMemoryUsage()};
			std::array<uint64_t, 3>& max = frame < SETTLED ? early_max : late_max;
			for (size_t i = 0; i < now.size(); i++)
				max[i] = std::max(max[i], now[i]);
			size_t in_use = 0;
			for (const auto& [key, e] : g_hw_texture_cache->GetHashCache())
				in_use += e.refcount != 0;
			ASSERT_LE(g_hw_texture_cache->GetHashCache().size(), std::max<size_t>(800, in_use)) << "frame " << frame;
		}
		EXPECT_GT(early_max[1], 0u) << "nothing was drawn";
		EXPECT_LE(late_max[0], early_max[0]) << "source memory";
		EXPECT_LE(late_max[1], early_max[1]) << "target memory";
		EXPECT_LE(late_max[2], early_max[2]) << "hash-cache memory";
		EXPECT_LT(g_hw_texture_cache->GetHashCache().size(), 40u) << "unused entries outlive their 30 frames";
		hw->Destroy();
		hw.reset();
	}
} // namespace
