// Local-to-host reads of what the hardware renderer drew, on the Vulkan device (software driver):
// the host gets the bytes the software renderer gives for the same draws. And a long run of frames
// that draw, read back and sample palettised textures on the recording device keeps the texture
// cache's memory bounded. A CLUT loaded from an area the hardware renderer drew holds what was drawn.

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
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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
		using GSRendererHW::m_texture_cache;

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
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors:\n" << m_log->Text();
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

	namespace DrawnClut
	{
		using GSHWTest::FrameValue;
		using GSHWTest::RGBAQValue;
		using GSHWTest::XYZ;
		using GSHWTest::ZbufValue;

		constexpr uint32_t PALETTE_PAGE = 0x100;
		constexpr uint64_t ZTE_ALWAYS = (1ull << 16) | (1ull << 17);

		// A palette of width x height colours drawn into a buffer of width 1 in `psm`: rows of flat
		// sprites, eight colours a row, or one Gouraud quad over the whole of it.
		GIFPacketBuilder DrawPalette(uint32_t psm, int width, int height, bool gouraud)
		{
			GIFPacketBuilder b;
			b.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
				{GIF_A_D_REG_FRAME_1, FrameValue(PALETTE_PAGE, 1, psm)}, {GIF_A_D_REG_ZBUF_1, ZbufValue(0x180, PSMZ32, true)},
				{GIF_A_D_REG_TEST_1, ZTE_ALWAYS}});
			if (gouraud)
			{
				b.ADList({{GIF_A_D_REG_PRIM, GSHWTest::PrimValue(GS_TRIANGLESTRIP, true)},
					{GIF_A_D_REG_RGBAQ, RGBAQValue(0xF0, 0x10, 0x20, 0x80)}, {GIF_A_D_REG_XYZ2, XYZ(0, 0, 0)},
					{GIF_A_D_REG_RGBAQ, RGBAQValue(0x20, 0xF0, 0x00, 0x60)}, {GIF_A_D_REG_XYZ2, XYZ(width, 0, 0)},
					{GIF_A_D_REG_RGBAQ, RGBAQValue(0x00, 0x20, 0xF0, 0x20)}, {GIF_A_D_REG_XYZ2, XYZ(0, height, 0)},
					{GIF_A_D_REG_RGBAQ, RGBAQValue(0xC0, 0xC0, 0xC0, 0x80)}, {GIF_A_D_REG_XYZ2, XYZ(width, height, 0)}});
				return b;
			}
			b.ADList({{GIF_A_D_REG_PRIM, GS_SPRITE}});
			const int step = width / 8;
			for (int y = 0; y < height; y++)
				for (int x = 0; x < width; x += step)
				{
					const uint32_t k = static_cast<uint32_t>(y * 8 + x / step) * 13;
					b.ADList({{GIF_A_D_REG_RGBAQ, RGBAQValue((k * 7) & 0xFF, (255 - k) & 0xFF, (k * 3 + 24) & 0xFF, (x / step) & 1 ? 0x40 : 0x80)},
						{GIF_A_D_REG_XYZ2, XYZ(x, y, 0)}, {GIF_A_D_REG_XYZ2, XYZ(x + step, y + 1, 0)}});
				}
			return b;
		}

		// The palette area drawn as a 16 x 16 32-bit texture into a frame elsewhere.
		GIFPacketBuilder SamplePalette()
		{
			GIFRegTEX0 tex0{};
			tex0.TBP0 = PALETTE_PAGE * 32;
			tex0.TBW = 1;
			tex0.PSM = PSMCT32;
			tex0.TW = 4;
			tex0.TH = 4;
			tex0.TCC = 1;
			tex0.TFX = TFX_DECAL;
			GIFPacketBuilder b;
			b.ADList({{GIF_A_D_REG_FRAME_1, FrameValue(0, 10, PSMCT32)}, {GIF_A_D_REG_TEXFLUSH, 0},
				{GIF_A_D_REG_TEX0_1, tex0.U64}, {GIF_A_D_REG_TEX1_1, 0}, {GIF_A_D_REG_CLAMP_1, 0},
				{GIF_A_D_REG_PRIM, GSHWTest::PrimValue(GS_SPRITE, false, true, false, true)},
				{GIF_A_D_REG_RGBAQ, RGBAQValue(0x80, 0x80, 0x80, 0x80)}, {GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XYZ(0, 0, 0)},
				{GIF_A_D_REG_UV, (16ull * 16) | ((16ull * 16) << 16)}, {GIF_A_D_REG_XYZ2, XYZ(64, 64, 0)}});
			return b;
		}

		GIFRegTEX0 PaletteTex0(uint32_t psm, uint32_t cpsm)
		{
			GIFRegTEX0 tex0{};
			tex0.TBP0 = 0x3000;
			tex0.TBW = 2;
			tex0.PSM = psm;
			tex0.TW = 6;
			tex0.TH = 6;
			tex0.TCC = 1;
			tex0.TFX = TFX_DECAL;
			tex0.CBP = PALETTE_PAGE * 32;
			tex0.CPSM = cpsm;
			tex0.CLD = 1;
			return tex0;
		}

		// TEX0 with CLD 1: the CLUT is loaded from the palette's blocks.
		GIFPacketBuilder LoadClut(const GIFRegTEX0& tex0)
		{
			GIFPacketBuilder b;
			b.ADList({{GIF_A_D_REG_TEXFLUSH, 0}, {GIF_A_D_REG_TEX0_1, tex0.U64}});
			return b;
		}
	} // namespace DrawnClut

	// A palette that draws wrote is loaded by TEX0 (CLD 1) as drawn: the CLUT holds the software
	// renderer's colours whether the load follows the draws in the same packet, comes in a later
	// frame, or follows a draw that sampled the palette area as a texture.
	TEST_F(HWReadbackVKTest, ClutLoadedFromADrawnAreaHoldsWhatWasDrawn)
	{
		struct Palette
		{
			const char* name;
			uint32_t cpsm;
			int width, height;
			bool gouraud;
			uint32_t tex_psm;
			uint32_t entries;
			int tolerance; // per channel: the GPU interpolates shaded colours a little differently
		};
		const Palette palettes[] = {
			{"16 x 16 32-bit sprites", PSMCT32, 16, 16, false, PSMT8, 256, 0},
			{"16 x 16 32-bit Gouraud quad", PSMCT32, 16, 16, true, PSMT8, 256, 2},
			{"8 x 2 32-bit sprites for 4-bit indices", PSMCT32, 8, 2, false, PSMT4, 16, 0},
			{"16 x 16 16-bit sprites", PSMCT16, 16, 16, false, PSMT8, 256, 0},
			{"16 x 16 16-bit sprites for 4-bit indices", PSMCT16, 16, 16, false, PSMT4, 16, 0},
		};
		enum class When
		{
			SamePacket,
			NextFrame,
			AfterSampling,
		};
		const std::pair<When, const char*> whens[] = {
			{When::SamePacket, "loaded right after the draws"},
			{When::NextFrame, "loaded in the next frame"},
			{When::AfterSampling, "loaded after the area was sampled as a texture"},
		};

		KorvuConfig::GSOptions options;
		for (const Palette& p : palettes)
		{
			for (const auto& [when, when_name] : whens)
			{
				SCOPED_TRACE(std::string(p.name) + ", " + when_name);
				const GIFRegTEX0 tex0 = DrawnClut::PaletteTex0(p.tex_psm, p.cpsm);
				const GIFRegTEXA texa{};
				std::vector<uint32_t> got(p.entries);
				{
					auto hw = std::make_unique<ReadbackRendererHW>(options);
					hw->Send(DrawnClut::DrawPalette(p.cpsm, p.width, p.height, p.gouraud));
					if (when == When::NextFrame)
						hw->VSync(0, false, false);
					else if (when == When::AfterSampling)
						hw->Send(DrawnClut::SamplePalette());
					hw->Send(DrawnClut::LoadClut(tex0));
					hw->m_clut.Read32(tex0, texa);
					std::copy_n(hw->m_clut.GetBuffer32(), p.entries, got.begin());
					hw->Destroy();
				}
				std::vector<uint32_t> want(p.entries);
				{
					auto sw = std::make_unique<isa_native::GSRendererSW>(options, 0);
					const GIFPacketBuilder draw = DrawnClut::DrawPalette(p.cpsm, p.width, p.height, p.gouraud);
					sw->Transfer<3>(reinterpret_cast<const uint8_t*>(draw.Data().data()), static_cast<uint32_t>(draw.Size()));
					const GIFPacketBuilder load = DrawnClut::LoadClut(tex0);
					sw->Transfer<3>(reinterpret_cast<const uint8_t*>(load.Data().data()), static_cast<uint32_t>(load.Size()));
					sw->m_clut.Read32(tex0, texa);
					std::copy_n(sw->m_clut.GetBuffer32(), p.entries, want.begin());
					sw->Destroy();
				}
				ASSERT_NE(std::count(want.begin(), want.end(), 0u), static_cast<ptrdiff_t>(want.size()))
					<< "the software renderer's palette is empty";
				int worst = 0;
				uint32_t worst_entry = 0;
				for (uint32_t i = 0; i < p.entries; i++)
				{
					for (int shift = 0; shift < 32; shift += 8)
					{
						const int d = std::abs(static_cast<int>((got[i] >> shift) & 0xFF) - static_cast<int>((want[i] >> shift) & 0xFF));
						if (d > worst)
						{
							worst = d;
							worst_entry = i;
						}
					}
				}
				EXPECT_LE(worst, p.tolerance) << "entry " << worst_entry << ": " << std::hex << got[worst_entry]
											  << " instead of " << want[worst_entry];
			}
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
			const std::array<uint64_t, 3> now = {hw->m_texture_cache->GetSourceMemoryUsage(),
				hw->m_texture_cache->GetTargetMemoryUsage(), hw->m_texture_cache->GetHashCacheMemoryUsage()};
			std::array<uint64_t, 3>& max = frame < SETTLED ? early_max : late_max;
			for (size_t i = 0; i < now.size(); i++)
				max[i] = std::max(max[i], now[i]);
			size_t in_use = 0;
			for (const auto& [key, e] : GSTextureCacheTestAccess::HashCache(*hw->m_texture_cache))
				in_use += e.refcount != 0;
			ASSERT_LE(GSTextureCacheTestAccess::HashCache(*hw->m_texture_cache).size(), std::max<size_t>(800, in_use)) << "frame " << frame;
		}
		EXPECT_GT(early_max[1], 0u) << "nothing was drawn";
		EXPECT_LE(late_max[0], early_max[0]) << "source memory";
		EXPECT_LE(late_max[1], early_max[1]) << "target memory";
		EXPECT_LE(late_max[2], early_max[2]) << "hash-cache memory";
		EXPECT_LT(GSTextureCacheTestAccess::HashCache(*hw->m_texture_cache).size(), 40u) << "unused entries outlive their 30 frames";
		hw->Destroy();
		hw.reset();
	}
} // namespace
