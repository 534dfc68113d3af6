// The software renderer as the GS core drives it: GIF packets in, pixels in local memory and in the
// display read-back out; the page tracking that makes the GS thread wait for queued draws; and the
// same pixels whatever the number of rasterizer threads.

#include "tests/core/GS/GSTransferTestState.h"

#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/FailingCalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

namespace
{
	using isa_native::GSRendererSW;
	using namespace GSTransferTest;

	// Keeps every queued draw until Sync, then draws them in order on the calling thread: the page
	// tracking sees draws that are really still queued, without any timing involved.
	class HoldingRasterizer final : public isa_native::IRasterizer
	{
	public:
		void Queue(const GSRingHeap::SharedPtr<isa_native::GSRasterizerData>& item) override { held.push_back(item); }
		void Sync() override
		{
			if (held.empty())
				return;
			for (auto& item : held)
			{
				if (plain)
					inner.DrawPlain(*item);
				else
					inner.Draw(*item);
			}
			held.clear();
			syncs++;
		}
		// Draws the oldest held draw and lets go of it; the others stay queued.
		void DrawOldest()
		{
			if (plain)
				inner.DrawPlain(*held.front());
			else
				inner.Draw(*held.front());
			held.erase(held.begin());
		}
		bool IsSynced() const override { return held.empty(); }
		int GetPixels(bool reset) override { return inner.GetPixels(reset); }
		void PrintStats() override {}

		std::vector<GSRingHeap::SharedPtr<isa_native::GSRasterizerData>> held;
		int syncs = 0;
		bool plain = false; // draw with the plain functions instead of generated code
		isa_native::GSSingleRasterizer inner;
	};

	// The worker threads' rasterizer, which can be made to look busy: a renderer then waits (and
	// counts a wait here) before touching a page a draw it handed over still holds.
	class BusyLookingRasterizer final : public isa_native::IRasterizer
	{
	public:
		explicit BusyLookingRasterizer(int threads) : inner(isa_native::GSRasterizerList::Create(threads)) {}
		void Queue(const GSRingHeap::SharedPtr<isa_native::GSRasterizerData>& item) override { inner->Queue(item); }
		void Sync() override
		{
			if (busy)
				waits++;
			inner->Sync();
		}
		bool IsSynced() const override { return !busy && inner->IsSynced(); }
		int GetPixels(bool reset) override { return inner->GetPixels(reset); }
		void PrintStats() override { inner->PrintStats(); }

		bool busy = false;
		int waits = 0;
		std::unique_ptr<isa_native::IRasterizer> inner;
	};

	constexpr uint64_t PrimValue(uint32_t prim, bool iip = false, bool tme = false, bool abe = false, bool fst = false)
	{
		return prim | (uint64_t{iip} << 3) | (uint64_t{tme} << 4) | (uint64_t{abe} << 6) | (uint64_t{fst} << 8);
	}
	constexpr uint64_t RGBAQValue(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (uint64_t{a} << 24) | (uint64_t{0x3F800000} << 32);
	}
	// FRAME: base page, width in 64 pixels, format.
	constexpr uint64_t FrameValue(uint32_t fbp, uint32_t fbw, uint32_t psm) { return fbp | (fbw << 16) | (uint64_t{psm} << 24); }
	// ZBUF with the depth write masked.
	constexpr uint64_t ZbufMasked(uint32_t zbp) { return zbp | (uint64_t{PSMZ32} << 24) | (uint64_t{1} << 32); }
	// ZBUF written, tested with "always".
	constexpr uint64_t ZbufWritten(uint32_t zbp) { return zbp | (uint64_t{PSMZ32} << 24); }
	constexpr uint64_t TestZAlways = (uint64_t{1} << 16) | (uint64_t{1} << 17);
	constexpr uint64_t Tex0Value(uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, uint32_t tfx)
	{
		return tbp0 | (uint64_t{tbw} << 14) | (uint64_t{psm} << 20) | (uint64_t{tw} << 26) | (uint64_t{th} << 30) |
			   (uint64_t{1} << 34) | (uint64_t{tfx} << 35);
	}
	// TEX0 of an indexed texture whose palette (PSMCT32) is loaded from block `cbp` at this write.
	constexpr uint64_t Tex0WithClut(uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, uint32_t tfx,
		uint32_t cbp)
	{
		return Tex0Value(tbp0, tbw, psm, tw, th, tfx) | (uint64_t{cbp} << 37) | (uint64_t{1} << 61);
	}
	constexpr uint64_t ClampValue(uint32_t wms, uint32_t wmt, uint32_t minu, uint32_t maxu, uint32_t minv, uint32_t maxv)
	{
		return wms | (wmt << 2) | (uint64_t{minu} << 4) | (uint64_t{maxu} << 14) | (uint64_t{minv} << 24) |
			   (uint64_t{maxv} << 34);
	}
	constexpr uint64_t UVValue(int u, int v) { return static_cast<uint64_t>(u * 16) | (static_cast<uint64_t>(v * 16) << 16); }
	constexpr uint64_t XY(int x, int y) { return XYZ2Value(static_cast<uint32_t>(x * 16), static_cast<uint32_t>(y * 16), 0); }

	constexpr uint32_t FRAME_PAGE = 0; // 64 x 64 PSMCT32 frame at page 0 (pages 0-1: 64 x 32 each)
	constexpr uint32_t DEPTH_PAGE = 4;
	constexpr uint32_t TEXTURE_BLOCK = 16 * 32; // page 16

	class GSRendererSWTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
			g_render_device = &m_device;
			g_perfmon.Reset();
			GSRendererSW::InitConvertVertexTable();
		}

		void TearDown() override
		{
			Close();
			g_render_device = nullptr;
			g_perfmon.Reset();
		}

		void Open(int threads)
		{
			Close();
			r = std::make_unique<GSRendererSW>(m_options, threads);
			r->m_regs = &m_regs;
		}

		BusyLookingRasterizer* OpenBusyLooking(int threads)
		{
			Close();
			auto rasterizer = std::make_unique<BusyLookingRasterizer>(threads);
			BusyLookingRasterizer* raw = rasterizer.get();
			r = std::make_unique<GSRendererSW>(m_options, std::move(rasterizer));
			r->m_regs = &m_regs;
			return raw;
		}

		HoldingRasterizer* OpenHolding()
		{
			Close();
			auto holding = std::make_unique<HoldingRasterizer>();
			HoldingRasterizer* raw = holding.get();
			r = std::make_unique<GSRendererSW>(m_options, std::move(holding));
			r->m_regs = &m_regs;
			return raw;
		}

		void Close()
		{
			if (!r)
				return;
			r->Destroy();
			r.reset();
		}

		void Send(const GIFPacketBuilder& b)
		{
			r->Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
		}
		void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
		{
			GIFPacketBuilder b;
			b.ADList(writes);
			Send(b);
		}
		// Flushes the queued primitives and waits for the rasterizer.
		void Finish()
		{
			r->Flush(GSFlushReason::UNKNOWN);
			r->Sync();
		}

		// A 64 x 64 PSMCT32 frame at FRAME_PAGE, full scissor, no depth write, no tests.
		void SetUpTarget(uint32_t frame_page = FRAME_PAGE, uint64_t zbuf = ZbufMasked(DEPTH_PAGE), uint64_t test = 0)
		{
			WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_FRAME_1, FrameValue(frame_page, 1, PSMCT32)},
				{GIF_A_D_REG_ZBUF_1, zbuf},
				{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 63, 0, 63)}, {GIF_A_D_REG_XYOFFSET_1, 0},
				{GIF_A_D_REG_TEST_1, test}, {GIF_A_D_REG_ALPHA_1, 0}});
		}

		void Sprite(int x0, int y0, int x1, int y1, uint64_t rgba, uint64_t prim = PrimValue(GS_SPRITE))
		{
			WriteRegs({{GIF_A_D_REG_PRIM, prim}, {GIF_A_D_REG_RGBAQ, rgba}, {GIF_A_D_REG_XYZ2, XY(x0, y0)},
				{GIF_A_D_REG_XYZ2, XY(x1, y1)}});
		}

		// Uploads 32-bit pixels (w x h) to (bp, bw) at (x, y).
		void Upload(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint32_t>& pixels)
		{
			WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0, 0, 0, bp, bw, PSMCT32)}, {GIF_A_D_REG_TRXPOS, TrxPos(0, 0, x, y)},
				{GIF_A_D_REG_TRXREG, TrxReg(w, h)}, {GIF_A_D_REG_TRXDIR, 0}});
			GIFPacketBuilder image;
			image.Tag(static_cast<uint32_t>(pixels.size() / 4), GIF_FLG_IMAGE, {});
			for (size_t i = 0; i < pixels.size(); i += 4)
				image.Raw(pixels[i] | (uint64_t{pixels[i + 1]} << 32), pixels[i + 2] | (uint64_t{pixels[i + 3]} << 32));
			Send(image);
		}

		uint32_t Pixel(int x, int y, uint32_t page = FRAME_PAGE) const
		{
			return GSLocalMemory::s_psmInfo[PSMCT32].readPixel(r->m_mem, x, y, page * 32, 1);
		}

		std::vector<uint8_t> MemoryCopy() const
		{
			const uint8_t* vm = r->m_mem.GetStorage();
			return std::vector<uint8_t>(vm, vm + GSLocalMemory::MEMORY_SIZE);
		}

		KorvuConfig::GSOptions m_options;
		GSPrivRegSet m_regs;
		GSDeviceHeadless m_device;
		std::unique_ptr<GSRendererSW> r;
	};

	// An 8 x 8 texture whose texel (i, j) is unique.
	std::vector<uint32_t> TexturePattern()
	{
		std::vector<uint32_t> t(64);
		for (uint32_t j = 0; j < 8; j++)
			for (uint32_t i = 0; i < 8; i++)
				t[j * 8 + i] = 0x80000000u | (j * 8 + i) * 0x00030507u;
		return t;
	}

	// --- Golden frames --------------------------------------------------------------------------------

	class GSRendererSWGolden : public GSRendererSWTest
	{
	protected:
		void Clear() { Sprite(0, 0, 64, 64, RGBAQValue(0x10, 0x20, 0x30, 0x40)); }

		void FlatTriangle()
		{
			// Flat shading takes the last vertex's colour.
			WriteRegs({{GIF_A_D_REG_PRIM, PrimValue(GS_TRIANGLELIST)}, {GIF_A_D_REG_RGBAQ, RGBAQValue(255, 0, 0, 0)},
				{GIF_A_D_REG_XYZ2, XY(0, 0)}, {GIF_A_D_REG_RGBAQ, RGBAQValue(0, 255, 0, 0)}, {GIF_A_D_REG_XYZ2, XY(32, 0)},
				{GIF_A_D_REG_RGBAQ, RGBAQValue(0, 0, 255, 0x7F)}, {GIF_A_D_REG_XYZ2, XY(0, 32)}});
		}

		void GouraudTriangle()
		{
			// Red rises by 2 per pixel to the right, nothing changes downwards.
			WriteRegs({{GIF_A_D_REG_PRIM, PrimValue(GS_TRIANGLELIST, true)}, {GIF_A_D_REG_RGBAQ, RGBAQValue(0, 9, 0, 0x20)},
				{GIF_A_D_REG_XYZ2, XY(32, 32)}, {GIF_A_D_REG_RGBAQ, RGBAQValue(64, 9, 0, 0x20)},
				{GIF_A_D_REG_XYZ2, XY(64, 32)}, {GIF_A_D_REG_RGBAQ, RGBAQValue(0, 9, 0, 0x20)}, {GIF_A_D_REG_XYZ2, XY(32, 64)}});
		}

		void TexturedSprite()
		{
			Upload(TEXTURE_BLOCK, 1, 0, 0, 8, 8, TexturePattern());
			WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Value(TEXTURE_BLOCK, 1, PSMCT32, 3, 3, 1)}, {GIF_A_D_REG_TEX1_1, 0},
				{GIF_A_D_REG_CLAMP_1, 1 | (1 << 2)}, {GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE, false, true, false, true)},
				{GIF_A_D_REG_RGBAQ, RGBAQValue(128, 128, 128, 128)}, {GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XY(40, 8)},
				{GIF_A_D_REG_UV, (8 * 16) | ((8 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XY(48, 16)}});
		}

		void BlendedSprite()
		{
			// Cd = (100, 100, 100, 0x80) under it; (Cs - Cd) * As / 128 + Cd with As = 64.
			Sprite(0, 48, 16, 64, RGBAQValue(100, 100, 100, 0x80));
			WriteRegs({{GIF_A_D_REG_ALPHA_1, 0 | (1 << 2) | (0 << 4) | (1 << 6)}});
			Sprite(4, 52, 12, 60, RGBAQValue(200, 0, 50, 64), PrimValue(GS_SPRITE, false, false, true));
			WriteRegs({{GIF_A_D_REG_ALPHA_1, 0}});
		}

		std::vector<uint8_t> DrawAll(int threads)
		{
			Open(threads);
			return DrawScenes();
		}

		std::vector<uint8_t> DrawScenes()
		{
			SetUpTarget();
			Clear();
			FlatTriangle();
			GouraudTriangle();
			TexturedSprite();
			BlendedSprite();
			Finish();
			return MemoryCopy();
		}
	};

	TEST_F(GSRendererSWGolden, ScenesGiveTheHandCheckedPixels)
	{
		DrawAll(0);

		// Clear colour where nothing else drew.
		EXPECT_EQ(Pixel(63, 0), 0x40302010u);
		EXPECT_EQ(Pixel(20, 40), 0x40302010u);
		// Flat triangle: the last vertex's colour inside, the clear colour beyond its long edge.
		EXPECT_EQ(Pixel(1, 1), 0x7FFF0000u);
		EXPECT_EQ(Pixel(10, 20), 0x7FFF0000u);
		EXPECT_EQ(Pixel(20, 20), 0x40302010u);
		// Gouraud triangle: red = 2 x (x - 32) along its rows, green and alpha flat.
		for (int x = 32; x < 60; x++)
		{
			SCOPED_TRACE(x);
			EXPECT_EQ(Pixel(x, 33), 0x20000900u | static_cast<uint32_t>(2 * (x - 32)));
		}
		EXPECT_EQ(Pixel(62, 62), 0x40302010u); // beyond the hypotenuse
		// Textured sprite (decal): texel (i, j) at (40 + i, 8 + j).
		const std::vector<uint32_t> tex = TexturePattern();
		for (int j = 0; j < 8; j++)
			for (int i = 0; i < 8; i++)
				EXPECT_EQ(Pixel(40 + i, 8 + j), tex[j * 8 + i]) << i << "," << j;
		EXPECT_EQ(Pixel(48, 8), 0x40302010u);
		// Blending: (150, 50, 75) with the source alpha; the destination around it untouched.
		EXPECT_EQ(Pixel(4, 52), 0x404B3296u);
		EXPECT_EQ(Pixel(11, 59), 0x404B3296u);
		EXPECT_EQ(Pixel(3, 52), 0x80646464u);
	}

	TEST_F(GSRendererSWGolden, WorkerThreadsGiveByteIdenticalMemory)
	{
		const std::vector<uint8_t> single = DrawAll(0);
		BusyLookingRasterizer* const workers = OpenBusyLooking(4);
		const std::vector<uint8_t> threaded = DrawScenes();
		ASSERT_EQ(single.size(), threaded.size());
		EXPECT_TRUE(single == threaded);
		// All draws are gone, so are their page uses: writing any page of the memory, were a draw
		// still queued, needs no wait.
		workers->busy = true;
		GIFRegBITBLTBUF all = {};
		all.DBW = 16;
		all.DPSM = PSMCT32;
		r->InvalidateVideoMem(all, GSRect{0, 0, 16 * 64, 32 * 32});
		EXPECT_EQ(workers->waits, 0);
		workers->busy = false;
	}

	TEST_F(GSRendererSWGolden, DisplayReadBackShowsTheFrame)
	{
		DrawAll(4);
		auto& c = r->m_pcrtc.circuits[0];
		c.enabled = true;
		c.fbp = FRAME_PAGE;
		c.fbw = 1;
		c.psm = PSMCT32;
		c.fb_rect = GSRect{0, 0, 64, 64};
		c.magnification = GSPCRTCPoint{1, 1};

		float scale = 0.0f;
		int y_offset = -1;
		GSTexture* tex = r->GetOutput(0, scale, y_offset);
		ASSERT_NE(tex, nullptr);
		EXPECT_EQ(scale, 1.0f);
		EXPECT_EQ(tex->GetWidth(), 64);
		EXPECT_EQ(tex->GetHeight(), 64);

		void* data = nullptr;
		int pitch = 0;
		ASSERT_TRUE(tex->Map(&data, &pitch));
		const uint8_t* rows = static_cast<const uint8_t*>(data);
		for (int y = 0; y < 64; y += 7)
		{
			for (int x = 0; x < 64; x += 3)
			{
				uint32_t v;
				std::memcpy(&v, rows + static_cast<size_t>(y) * pitch + x * 4, 4);
				ASSERT_EQ(v, Pixel(x, y)) << x << "," << y;
			}
		}
		tex->Unmap();
	}

	// --- Page tracking and synchronisation ------------------------------------------------------------

	TEST_F(GSRendererSWTest, DrawsToTheSameTargetDoNotWaitForEachOther)
	{
		HoldingRasterizer* h = OpenHolding();
		SetUpTarget();
		Sprite(0, 0, 32, 32, RGBAQValue(1, 2, 3, 4));
		r->Flush(GSFlushReason::UNKNOWN);
		Sprite(0, 0, 32, 32, RGBAQValue(5, 6, 7, 8));
		r->Flush(GSFlushReason::UNKNOWN);
		EXPECT_EQ(h->syncs, 0);
		EXPECT_EQ(h->held.size(), 2u);

		// Each queued draw holds the frame page: with the first drawn and gone, reading the page
		// still waits for the second.
		GIFRegBITBLTBUF frame_page = {};
		frame_page.SBP = FRAME_PAGE * 32;
		frame_page.SBW = 1;
		h->DrawOldest();
		r->InvalidateLocalMem(frame_page, GSRect{0, 0, 8, 8}, false);
		EXPECT_EQ(h->syncs, 1);
		EXPECT_EQ(Pixel(5, 5), 0x08070605u);

		// All gone: with a draw queued elsewhere, reading the frame page needs no wait.
		SetUpTarget(8);
		Sprite(0, 0, 8, 8, RGBAQValue(1, 2, 3, 4));
		r->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(h->held.size(), 1u);
		r->InvalidateLocalMem(frame_page, GSRect{0, 0, 8, 8}, false);
		EXPECT_EQ(h->syncs, 1);
	}

	TEST_F(GSRendererSWTest, TextureWrittenByAQueuedDrawIsWaitedForOnce)
	{
		HoldingRasterizer* h = OpenHolding();
		// A queued draw writes the texture page...
		SetUpTarget(16);
		Sprite(0, 0, 8, 8, RGBAQValue(0x11, 0x22, 0x33, 0x80));
		r->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(h->held.size(), 1u);
		ASSERT_EQ(h->syncs, 0);

		// ...that the next draw reads: it waits before its texture is decoded, and only once.
		SetUpTarget();
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Value(TEXTURE_BLOCK, 1, PSMCT32, 3, 3, 1)}, {GIF_A_D_REG_TEX1_1, 0},
			{GIF_A_D_REG_CLAMP_1, 1 | (1 << 2)}, {GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE, false, true, false, true)},
			{GIF_A_D_REG_RGBAQ, RGBAQValue(128, 128, 128, 128)}, {GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XY(0, 0)},
			{GIF_A_D_REG_UV, (8 * 16) | ((8 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XY(8, 8)}});
		r->Flush(GSFlushReason::UNKNOWN);
		EXPECT_EQ(h->syncs, 1);
		r->Sync();
		EXPECT_EQ(Pixel(3, 3), 0x80332211u);
	}

	TEST_F(GSRendererSWTest, DepthOverAQueuedFrameWaits)
	{
		HoldingRasterizer* h = OpenHolding();
		SetUpTarget(FRAME_PAGE);
		Sprite(0, 0, 32, 32, RGBAQValue(1, 2, 3, 4));
		r->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(h->syncs, 0);

		// Frame elsewhere, depth on the page the queued draw writes as frame.
		SetUpTarget(8, ZbufWritten(FRAME_PAGE), TestZAlways);
		Sprite(0, 0, 32, 32, RGBAQValue(1, 2, 3, 4));
		r->Flush(GSFlushReason::UNKNOWN);
		EXPECT_EQ(h->syncs, 1);
		EXPECT_EQ(h->held.size(), 1u);
	}

	TEST_F(GSRendererSWTest, TransfersWaitOnlyWhereTheyConflict)
	{
		HoldingRasterizer* h = OpenHolding();
		// A queued draw reads page 16 as texture and writes page 0 as frame.
		SetUpTarget();
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Value(TEXTURE_BLOCK, 1, PSMCT32, 3, 3, 1)}, {GIF_A_D_REG_TEX1_1, 0},
			{GIF_A_D_REG_CLAMP_1, 1 | (1 << 2)}, {GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE, false, true, false, true)},
			{GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XY(0, 0)}, {GIF_A_D_REG_UV, (8 * 16) | ((8 * 16) << 16)},
			{GIF_A_D_REG_XYZ2, XY(8, 8)}});
		r->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(h->held.size(), 1u);

		GIFRegBITBLTBUF texture_page = {};
		texture_page.SBP = TEXTURE_BLOCK;
		texture_page.SBW = 1;
		texture_page.DBP = TEXTURE_BLOCK;
		texture_page.DBW = 1;
		const GSRect rect{0, 0, 8, 8};

		// Reading a page only read by the queued draw: no wait.
		r->InvalidateLocalMem(texture_page, rect, false);
		EXPECT_EQ(h->syncs, 0);
		// Reading a page another memory-only page: no wait either.
		GIFRegBITBLTBUF other = texture_page;
		other.SBP = other.DBP = 100 * 32;
		r->InvalidateVideoMem(other, rect);
		EXPECT_EQ(h->syncs, 0);
		// Writing it: wait.
		r->InvalidateVideoMem(texture_page, rect);
		EXPECT_EQ(h->syncs, 1);
		EXPECT_TRUE(h->held.empty());

		// Reading the page a queued draw writes as frame: wait. The texture page is free again:
		// writing it does not.
		Sprite(0, 0, 8, 8, RGBAQValue(1, 2, 3, 4));
		r->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(h->held.size(), 1u);
		r->InvalidateVideoMem(texture_page, rect);
		EXPECT_EQ(h->syncs, 1);
		GIFRegBITBLTBUF frame_page = {};
		frame_page.SBP = FRAME_PAGE * 32;
		frame_page.SBW = 1;
		r->InvalidateLocalMem(frame_page, rect, false);
		EXPECT_EQ(h->syncs, 2);
	}

	TEST_F(GSRendererSWTest, VSyncAndResetWaitForQueuedDraws)
	{
		HoldingRasterizer* h = OpenHolding();
		SetUpTarget();
		Sprite(0, 0, 8, 8, RGBAQValue(9, 9, 9, 9));
		r->Flush(GSFlushReason::UNKNOWN);
		r->m_draw_transfers.push_back(GSTransferRecord{});
		r->VSync(0, false, false);
		EXPECT_EQ(h->syncs, 1);
		EXPECT_EQ(Pixel(0, 0), 0x09090909u);
		EXPECT_TRUE(r->m_draw_transfers.empty());

		Sprite(0, 0, 8, 8, RGBAQValue(7, 7, 7, 7));
		r->Flush(GSFlushReason::UNKNOWN);
		r->Reset(false);
		EXPECT_EQ(h->syncs, 2);
		EXPECT_EQ(Pixel(0, 0), 0x07070707u);
	}

	// --- Draw records ----------------------------------------------------------------------------------

	TEST_F(GSRendererSWTest, BoundsFollowThePrimitiveClassAndAntiAliasing)
	{
		HoldingRasterizer* h = OpenHolding();
		SetUpTarget();
		struct Case
		{
			const char* name;
			uint32_t prim;
			bool aa1;
			uint32_t x0; // 1/16 pixel
			GSRect bounds;
		};
		// x0 = 163/16 = 10.1875, 166/16 = 10.375, 168/16 = 10.5; the other vertices at (20, 20).
		const Case cases[] = {
			{"triangle starts at the next column", GS_TRIANGLELIST, false, 163, GSRect{11, 3, 21, 21}},
			{"line rounds 10.375 down", GS_LINELIST, false, 166, GSRect{10, 3, 21, 21}},
			{"line rounds 10.5 up", GS_LINELIST, false, 168, GSRect{11, 3, 21, 21}},
			{"anti-aliased triangle is one pixel wider", GS_TRIANGLELIST, true, 163, GSRect{10, 2, 22, 22}},
			{"anti-aliased sprite is not", GS_SPRITE, true, 163, GSRect{11, 3, 21, 21}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			h->held.clear();
			const uint64_t prim = c.prim | (uint64_t{c.aa1} << 7);
			if (c.prim == GS_TRIANGLELIST)
			{
				WriteRegs({{GIF_A_D_REG_PRIM, prim}, {GIF_A_D_REG_RGBAQ, RGBAQValue(1, 1, 1, 1)},
					{GIF_A_D_REG_XYZ2, XYZ2Value(c.x0, 3 * 16, 0)}, {GIF_A_D_REG_XYZ2, XY(20, 3)},
					{GIF_A_D_REG_XYZ2, XY(20, 20)}});
			}
			else
			{
				WriteRegs({{GIF_A_D_REG_PRIM, prim}, {GIF_A_D_REG_RGBAQ, RGBAQValue(1, 1, 1, 1)},
					{GIF_A_D_REG_XYZ2, XYZ2Value(c.x0, 3 * 16, 0)}, {GIF_A_D_REG_XYZ2, XY(20, 20)}});
			}
			r->Flush(GSFlushReason::UNKNOWN);
			ASSERT_EQ(h->held.size(), 1u);
			EXPECT_EQ(h->held[0]->bounds, c.bounds);
			EXPECT_EQ(h->held[0]->scissor, (GSRect{0, 0, 64, 64}));
		}
	}

	TEST_F(GSRendererSWTest, PerspectiveDivisionPerVertexAsQAllows)
	{
		HoldingRasterizer* h = OpenHolding();
		SetUpTarget();
		Upload(TEXTURE_BLOCK, 1, 0, 0, 8, 8, TexturePattern());
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Value(TEXTURE_BLOCK, 1, PSMCT32, 3, 3, 1)}, {GIF_A_D_REG_TEX1_1, 0},
			{GIF_A_D_REG_CLAMP_1, 1 | (1 << 2)}});
		auto rgbaq = [](float q) {
			uint32_t bits;
			std::memcpy(&bits, &q, 4);
			return (RGBAQValue(128, 128, 128, 128) & 0xFFFFFFFFull) | (uint64_t{bits} << 32);
		};
		const uint64_t st_one = uint64_t{0x3F800000} | (uint64_t{0x3F800000} << 32); // S = T = 1.0
		const float sx = 65536.0f * 8.0f;

		// A sprite whose Q changes: both vertices divided by the second vertex's Q.
		WriteRegs({{GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE, false, true)}, {GIF_A_D_REG_ST, st_one},
			{GIF_A_D_REG_RGBAQ, rgbaq(2.0f)}, {GIF_A_D_REG_XYZ2, XY(0, 0)}, {GIF_A_D_REG_ST, st_one},
			{GIF_A_D_REG_RGBAQ, rgbaq(4.0f)}, {GIF_A_D_REG_XYZ2, XY(8, 8)}});
		r->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(h->held.size(), 1u);
		EXPECT_FLOAT_EQ(h->held[0]->vertices[0].t.f[0], sx / 4.0f);
		EXPECT_FLOAT_EQ(h->held[0]->vertices[1].t.f[0], sx / 4.0f);

		// A triangle with Q = 1 everywhere keeps S and Q apart.
		h->held.clear();
		WriteRegs({{GIF_A_D_REG_PRIM, PrimValue(GS_TRIANGLELIST, false, true)}, {GIF_A_D_REG_ST, st_one},
			{GIF_A_D_REG_RGBAQ, rgbaq(1.0f)}, {GIF_A_D_REG_XYZ2, XY(0, 0)}, {GIF_A_D_REG_XYZ2, XY(8, 0)},
			{GIF_A_D_REG_XYZ2, XY(0, 8)}});
		r->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(h->held.size(), 1u);
		EXPECT_FLOAT_EQ(h->held[0]->vertices[0].t.f[0], sx);
		EXPECT_FLOAT_EQ(h->held[0]->vertices[0].t.f[2], 1.0f);
	}

	TEST_F(GSRendererSWTest, DumpedDrawSavesTargetsBeforeAndAfter)
	{
		TestTempDir dir("swr_dump");
		m_options.DumpGSData = true;
		m_options.SaveRT = true;
		m_options.SaveDepth = true;
		m_options.SaveDrawStart = 0;
		m_options.SaveDrawCount = -1;
		m_options.SaveFrameStart = 0;
		m_options.SaveFrameCount = -1;
		m_options.SWDumpDirectory = dir.Path().string();
		m_options.HWDumpDirectory = dir.Path().string();
		Open(2);
		SetUpTarget();
		Sprite(0, 0, 16, 16, RGBAQValue(0x10, 0x20, 0x30, 0x40));
		Finish();
		EXPECT_EQ(Pixel(3, 3), 0x40302010u);

		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
			names.push_back(entry.path().filename().string());
		auto has = [&](const char* part) {
			return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
		};
		EXPECT_TRUE(has("_rt0_")) << ::testing::PrintToString(names);
		EXPECT_TRUE(has("_rt1_")) << ::testing::PrintToString(names);
		EXPECT_TRUE(has("_rz0_")) << ::testing::PrintToString(names);
		EXPECT_TRUE(has("_rz1_")) << ::testing::PrintToString(names);
	}

	// --- Texture out of memory ------------------------------------------------------------------------

	TEST_F(GSRendererSWTest, TextureOutOfMemoryDrawsUntextured)
	{
		Open(0);
		TestLogCapture log;
		SetUpTarget();
		Upload(TEXTURE_BLOCK, 1, 0, 0, 8, 8, TexturePattern());
		{
			TestFailingCalls::Failure failure(TestFailingCalls::Call::AlignedAlloc);
			WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Value(TEXTURE_BLOCK, 1, PSMCT32, 3, 3, 1)}, {GIF_A_D_REG_TEX1_1, 0},
				{GIF_A_D_REG_CLAMP_1, 1 | (1 << 2)}, {GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE, false, true, false, true)},
				{GIF_A_D_REG_RGBAQ, RGBAQValue(0x44, 0x55, 0x66, 0x77)}, {GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XY(0, 0)},
				{GIF_A_D_REG_UV, (8 * 16) | ((8 * 16) << 16)}, {GIF_A_D_REG_XYZ2, XY(8, 8)}});
			Finish();
			EXPECT_EQ(failure.Failed(), 1u);
		}

		EXPECT_NE(log.Text().find("GS: out-of-memory, texturing temporarily disabled"), std::string::npos) << log.Text();
		EXPECT_EQ(Pixel(2, 2), 0x77665544u);
	}

	// --- Texel addresses -------------------------------------------------------------------------------

	// Texture reads at the process's vector level (the test program runs once per level) and through
	// the plain functions.
	class GSRendererSWTexels : public GSRendererSWTest
	{
	protected:
		static constexpr uint32_t CLUT_BLOCK = 20 * 32;

		// Highest coordinate the wrap of one axis (lanes from `lane`) can give.
		static uint32_t HighestWrapped(const GSScanlineGlobalData& g, int lane)
		{
			const uint32_t lo = g.t.min[lane], hi = g.t.max[lane];
			return g.t.mask[lane] ? (lo | hi) : hi;
		}
	};

	// A 4-bit texture in the top nibbles of 32-bit words (PSMT4HL), TW 1 and TH 15 (not a valid height:
	// one line), repeated by region with MAXV far below that line: the texels come from the
	// texture's own line, the columns from the region of a texture grown to reach MAXU.
	TEST_F(GSRendererSWTexels, RegionRepeatOfAnInvalidHeightReadsTheTexturesOwnLine)
	{
		auto index = [](int x, int y) { return static_cast<uint32_t>(x + 3 * y + 5) & 15; };
		std::vector<uint32_t> words(64);
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 8; x++)
				words[y * 8 + x] = (index(x, y) << 24) | 0x00ABCDEFu;
		std::vector<uint32_t> palette(16);
		for (uint32_t i = 0; i < 16; i++)
			palette[i] = 0x80000000u | ((i + 1) * 0x00102030u);

		for (const bool plain : {false, true})
		{
			SCOPED_TRACE(plain ? "plain" : "generated");
			HoldingRasterizer* h = OpenHolding();
			h->plain = plain;
			SetUpTarget();
			Upload(TEXTURE_BLOCK, 1, 0, 0, 8, 8, words);
			Upload(CLUT_BLOCK, 1, 0, 0, 8, 2, palette);
			// u: (u AND 1) OR 2; v: (v AND MINV) OR 0x155 on a texture of one line.
			WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0WithClut(TEXTURE_BLOCK, 1, PSMT4HL, 1, 15, 1, CLUT_BLOCK)},
				{GIF_A_D_REG_TEX1_1, 0}, {GIF_A_D_REG_CLAMP_1, ClampValue(3, 3, 1, 2, 0x3FF, 0x155)},
				{GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE, false, true, false, true)},
				{GIF_A_D_REG_RGBAQ, RGBAQValue(128, 128, 128, 128)}, {GIF_A_D_REG_UV, UVValue(0, 0)},
				{GIF_A_D_REG_XYZ2, XY(0, 0)}, {GIF_A_D_REG_UV, UVValue(8, 4)}, {GIF_A_D_REG_XYZ2, XY(8, 4)}});
			Finish();

			const uint32_t* clut = r->m_mem.GetPalette32();
			ASSERT_NE(clut[index(2, 0)], clut[index(3, 0)]);
			for (int y = 0; y < 4; y++)
				for (int x = 0; x < 8; x++)
					EXPECT_EQ(Pixel(x, y), clut[index(2 | (x & 1), 0)]) << x << "," << y;
		}
	}

	// Every wrap mode on textures of valid and invalid sizes, with region values inside and far
	// outside them: the coordinates the wrap can give address texels of the draw's texture only, and
	// drawing reads nothing else.
	TEST_F(GSRendererSWTexels, WrappedCoordinatesStayInsideTheTexture)
	{
		struct Axis
		{
			uint32_t mode, log2, min, max;
		};
		std::vector<Axis> axes;
		for (uint32_t mode = 0; mode < 4; mode++)
			for (uint32_t log2 : {0u, 1u, 3u, 10u, 11u, 15u})
				for (const auto& [min, max] : {std::pair{0u, 0u}, {1u, 2u}, {0x3FFu, 0x3FFu}, {0x155u, 0x2AAu}})
					axes.push_back({mode, log2, min, max});

		HoldingRasterizer* h = OpenHolding();
		SetUpTarget();
		Upload(TEXTURE_BLOCK, 1, 0, 0, 8, 8, TexturePattern());
		Upload(CLUT_BLOCK, 1, 0, 0, 16, 16, std::vector<uint32_t>(256, 0x80402010u));
		const uint32_t psms[] = {PSMCT32, PSMT8, PSMT4HL};
		for (size_t i = 0; i < axes.size(); i++)
		{
			// Each axis set-up once for u and once for v, with other set-ups on the other axis.
			const Axis& u = axes[i];
			const Axis& v = axes[(i * 7 + 3) % axes.size()];
			const uint32_t psm = psms[i % 3];
			SCOPED_TRACE(::testing::Message() << "psm " << psm << " u " << u.mode << "/" << u.log2 << "/" << u.min << "/"
											  << u.max << " v " << v.mode << "/" << v.log2 << "/" << v.min << "/" << v.max);
			h->plain = (i & 1) != 0;
			WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0WithClut(TEXTURE_BLOCK, 1, psm, u.log2, v.log2, 1, CLUT_BLOCK)},
				{GIF_A_D_REG_TEX1_1, 0}, {GIF_A_D_REG_CLAMP_1, ClampValue(u.mode, v.mode, u.min, u.max, v.min, v.max)},
				{GIF_A_D_REG_PRIM, PrimValue(GS_SPRITE, false, true, false, true)},
				{GIF_A_D_REG_RGBAQ, RGBAQValue(128, 128, 128, 128)}, {GIF_A_D_REG_UV, UVValue(0, 0)},
				{GIF_A_D_REG_XYZ2, XY(0, 0)}, {GIF_A_D_REG_UV, UVValue(40, 40)}, {GIF_A_D_REG_XYZ2, XY(16, 16)}});
			r->Flush(GSFlushReason::UNKNOWN);
			ASSERT_EQ(h->held.size(), 1u);

			const auto& draw = static_cast<const GSRendererSW::SharedData&>(*h->held[0]);
			const GSTextureCacheSW::Texture* t = draw.textures[0].texture;
			ASSERT_NE(t, nullptr);
			EXPECT_LT(HighestWrapped(draw.global, 0), 1u << t->Log2Width());
			EXPECT_LT(HighestWrapped(draw.global, 4), 1u << t->Log2Height());
			r->Sync();
		}
	}

	// --- Solid sprites ----------------------------------------------------------------------------------

	// A solid sprite is filled without the scanline function where the frame's layout allows it; in
	// every frame format it writes what the same rectangle drawn as two flat triangles writes.
	TEST_F(GSRendererSWTest, SolidSpriteWritesWhatTrianglesWriteInEveryFrameFormat)
	{
		const uint32_t psms[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH, PSMZ32,
			PSMZ16};
		// Whole blocks in the middle, single pixels around them.
		const int x0 = 3, y0 = 5, x1 = 61, y1 = 29;
		const uint64_t rgba = RGBAQValue(0x9A, 0x57, 0xE3, 0x6C);
		for (const uint32_t psm : psms)
		{
			SCOPED_TRACE(psm);
			auto draw = [&](bool sprite) {
				Open(0);
				WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_FRAME_1, FrameValue(0, 63, psm)},
					{GIF_A_D_REG_ZBUF_1, ZbufMasked(400)}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 127, 0, 63)},
					{GIF_A_D_REG_XYOFFSET_1, 0}, {GIF_A_D_REG_TEST_1, 0}, {GIF_A_D_REG_ALPHA_1, 0}});
				if (sprite)
				{
					Sprite(x0, y0, x1, y1, rgba);
				}
				else
				{
					WriteRegs({{GIF_A_D_REG_PRIM, PrimValue(GS_TRIANGLELIST)}, {GIF_A_D_REG_RGBAQ, rgba},
						{GIF_A_D_REG_XYZ2, XY(x0, y0)}, {GIF_A_D_REG_XYZ2, XY(x1, y0)}, {GIF_A_D_REG_XYZ2, XY(x0, y1)},
						{GIF_A_D_REG_XYZ2, XY(x1, y0)}, {GIF_A_D_REG_XYZ2, XY(x1, y1)}, {GIF_A_D_REG_XYZ2, XY(x0, y1)}});
				}
				Finish();
				return MemoryCopy();
			};
			const std::vector<uint8_t> filled = draw(true);
			const std::vector<uint8_t> drawn = draw(false);
			ASSERT_EQ(filled.size(), drawn.size());
			EXPECT_TRUE(filled == drawn);
			EXPECT_TRUE(std::any_of(filled.begin(), filled.end(), [](uint8_t b) { return b != 0; }));
		}
	}

	// --- Display read-back ----------------------------------------------------------------------------

	class GSRendererSWOutput : public GSRendererSWTest
	{
	protected:
		void SetUp() override
		{
			GSRendererSWTest::SetUp();
			Open(0);
		}

		GSPCRTCDisplays::Circuit& Circuit(int i, uint32_t fbw, uint32_t psm, const GSRect& rect)
		{
			auto& c = r->m_pcrtc.circuits[i];
			c.enabled = true;
			c.fbp = 0;
			c.fbw = static_cast<int32_t>(fbw);
			c.psm = static_cast<int32_t>(psm);
			c.fb_rect = rect;
			c.display_rect = GSRect{};
			c.magnification = GSPCRTCPoint{1, 1};
			return c;
		}

		// Fills local memory with a pattern through the 32-bit layout.
		void FillMemory()
		{
			uint8_t* vm = r->m_mem.GetStorage();
			for (uint32_t i = 0; i < GSLocalMemory::MEMORY_SIZE; i++)
				vm[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
		}

		// The pixels of an output texture as the headless device holds them, rows packed.
		static std::vector<uint32_t> Shown(GSTexture* tex)
		{
			const int w = tex->GetWidth();
			const int h = tex->GetHeight();
			std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
			void* data = nullptr;
			int pitch = 0;
			if (!tex->Map(&data, &pitch))
			{
				ADD_FAILURE() << "the output texture cannot be mapped";
				return out;
			}
			for (int y = 0; y < h; y++)
				std::memcpy(&out[static_cast<size_t>(y) * static_cast<size_t>(w)], static_cast<const uint8_t*>(data) + static_cast<size_t>(y) * pitch, static_cast<size_t>(w) * 4);
			tex->Unmap();
			return out;
		}

		// The 32-bit image of a rectangle of buffer (0, fbw, psm) as the read-back converts it.
		std::vector<uint32_t> Reference(uint32_t fbw, uint32_t psm, const GSRect& rect, uint32_t ta0)
		{
			alignas(32) static uint8_t buffer[2048 * 64 * 4];
			GIFRegTEXA TEXA = {};
			TEXA.TA0 = ta0;
			TEXA.TA1 = 0x80;
			const int pitch = rect.Width() * 4;
			GSLocalMemory::ReadTexture(r->m_mem, GSLocalMemory::GetOffset(0, fbw, psm), rect, buffer, pitch, TEXA);
			std::vector<uint32_t> out(static_cast<size_t>(rect.Width()) * rect.Height());
			std::memcpy(out.data(), buffer, out.size() * 4);
			return out;
		}
	};

	TEST_F(GSRendererSWOutput, NothingToShowGivesNull)
	{
		struct Case
		{
			const char* name;
			uint32_t fbw;
			GSRect rect;
		};
		const Case cases[] = {
			{"empty rectangle", 10, GSRect{0, 0, 0, 0}},
			{"inverted rectangle", 10, GSRect{64, 0, 0, 32}},
			{"zero frame width", 0, GSRect{0, 0, 640, 448}},
			{"zero height", 10, GSRect{0, 0, 640, 0}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Circuit(0, c.fbw, PSMCT32, c.rect);
			float scale = 7.0f;
			int y_offset = 0;
			EXPECT_EQ(r->GetOutput(0, scale, y_offset), nullptr);
			EXPECT_EQ(scale, 7.0f);
		}
	}

	TEST_F(GSRendererSWOutput, OversizedFrameStaysInsideTheReadBackImage)
	{
		FillMemory();
		// 63 x 64 pixels wide, 2000 lines, wrapping in both directions: far more than 1024 x 1024.
		Circuit(0, 63, PSMCT32, GSRect{1500, 1500, 1500 + 63 * 64, 1500 + 2000});
		r->m_pcrtc.video_mode = 5; // 1080 lines
		float scale = 0.0f;
		int y_offset = 0;
		GSTexture* tex = r->GetOutput(0, scale, y_offset);
		ASSERT_NE(tex, nullptr);
		EXPECT_LE(tex->GetWidth(), GSRendererSW::OUTPUT_BUFFER_WIDTH);
		EXPECT_LE(tex->GetHeight(), GSRendererSW::OUTPUT_BUFFER_HEIGHT);
		// The start of the frame is where it belongs.
		const std::vector<uint32_t> ref = Reference(63, PSMCT32, GSRect{1500, 1500, 1508, 1501}, 0);
		const std::vector<uint32_t> shown = Shown(tex);
		for (int x = 0; x < 8; x++)
			EXPECT_EQ(shown[static_cast<size_t>(4 * tex->GetWidth() + 4 + x)], ref[x]) << x; // fb_rect starts 4 pixels into its block
	}

	TEST_F(GSRendererSWOutput, RightHandWrapLandsBesideTheMainPiece)
	{
		FillMemory();
		struct Case
		{
			uint32_t psm;
			uint32_t ta0;
		};
		for (const Case c : {Case{PSMCT32, 0}, Case{PSMCT16, 0}, Case{PSMCT24, 0x80}})
		{
			SCOPED_TRACE(c.psm);
			// 128 pixels from x = 1984: 64 before the 2048 edge, 64 wrapped to x = 0.
			Circuit(0, 2, c.psm, GSRect{1984, 0, 1984 + 128, 16});
			float scale = 0.0f;
			int y_offset = 0;
			GSTexture* const tex = r->GetOutput(0, scale, y_offset);
			ASSERT_NE(tex, nullptr);
			ASSERT_EQ(tex->GetWidth(), 128);
			const std::vector<uint32_t> shown = Shown(tex);

			const std::vector<uint32_t> main_part = Reference(2, c.psm, GSRect{1984, 0, 2048, 16}, c.ta0);
			const std::vector<uint32_t> wrapped = Reference(2, c.psm, GSRect{0, 0, 64, 16}, c.ta0);
			for (int y = 0; y < 16; y += 5)
			{
				for (int x = 0; x < 64; x += 9)
				{
					ASSERT_EQ(shown[y * 128 + x], main_part[y * 64 + x]) << x << "," << y;
					ASSERT_EQ(shown[y * 128 + 64 + x], wrapped[y * 64 + x]) << x << "," << y;
				}
			}
			if (c.psm == PSMCT24)
			{
				EXPECT_EQ(shown[3 * 128 + 70] >> 24, 0x80u);
			}
		}
	}

	// A frame whose height ends inside a block row: the texture holds exactly the frame's lines, the
	// last of them from the cut block row, in every format's block height.
	TEST_F(GSRendererSWOutput, FrameEndingInsideABlockRowShowsItsLastLines)
	{
		FillMemory();
		struct Case
		{
			uint32_t psm;
			uint32_t ta0;
			int height;
		};
		for (const Case c : {Case{PSMCT32, 0, 21}, Case{PSMCT16, 0, 13}, Case{PSMCT24, 0x80, 7}, Case{PSMCT32, 0, 1}})
		{
			SCOPED_TRACE(testing::Message() << "psm " << c.psm << ", " << c.height << " lines");
			Circuit(0, 2, c.psm, GSRect{0, 0, 128, c.height});
			float scale = 0.0f;
			int y_offset = 0;
			GSTexture* const tex = r->GetOutput(0, scale, y_offset);
			ASSERT_NE(tex, nullptr);
			ASSERT_EQ(tex->GetWidth(), 128);
			ASSERT_EQ(tex->GetHeight(), c.height);
			const std::vector<uint32_t> shown = Shown(tex);
			const std::vector<uint32_t> ref = Reference(2, c.psm, GSRect{0, 0, 128, 32}, c.ta0);
			for (int y = 0; y < c.height; y++)
			{
				for (int x = 0; x < 128; x++)
					ASSERT_EQ(shown[static_cast<size_t>(y * 128 + x)], ref[static_cast<size_t>(y * 128 + x)]) << x << "," << y;
			}
		}
	}

	TEST_F(GSRendererSWOutput, BothCircuitsAndFeedback)
	{
		Circuit(0, 1, PSMCT32, GSRect{0, 0, 64, 32});
		Circuit(1, 2, PSMCT32, GSRect{0, 0, 128, 32});
		float scale = 0.0f;
		int y_offset = 0;
		GSTexture* t0 = r->GetOutput(0, scale, y_offset);
		GSTexture* t1 = r->GetOutput(1, scale, y_offset);
		ASSERT_NE(t0, nullptr);
		ASSERT_NE(t1, nullptr);
		EXPECT_NE(t0, t1);
		EXPECT_EQ(t0->GetWidth(), 64);
		EXPECT_EQ(t1->GetWidth(), 128);
		// Both circuits together use circuit 1's slot.
		EXPECT_EQ(r->GetOutput(-1, scale, y_offset), t1);

		// EXTBUF reading DISPFB1's buffer (and DISPFB2's as well): circuit 0.
		GSDisplayRegs::Write(m_regs, GSDisplayRegs::DISPFB1, 3);
		GSDisplayRegs::Write(m_regs, GSDisplayRegs::DISPFB2, 3);
		GSDisplayRegs::Write(m_regs, GSDisplayRegs::EXTBUF, 3 * 32);
		EXPECT_EQ(r->GetFeedbackOutput(scale), t0);
		GSDisplayRegs::Write(m_regs, GSDisplayRegs::DISPFB1, 5);
		EXPECT_EQ(r->GetFeedbackOutput(scale), r->GetOutput(1, scale, y_offset));
		GSDisplayRegs::Write(m_regs, GSDisplayRegs::EXTBUF, 7 * 32);
		EXPECT_EQ(r->GetFeedbackOutput(scale), nullptr);
	}

	// The output textures belong to the renderer while shown and go back to the device's pool when
	// replaced or when the renderer ends.
	TEST_F(GSRendererSWOutput, OutputTexturesReturnToThePool)
	{
		float scale = 0.0f;
		int y_offset = 0;
		Circuit(0, 1, PSMCT32, GSRect{0, 0, 64, 32});
		GSTexture* const small = r->GetOutput(0, scale, y_offset);
		ASSERT_NE(small, nullptr);
		const uint64_t small_bytes = GSDevice::GetPoolTextureMemory(small);
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);

		// A larger frame takes a new texture; the old one is pooled.
		Circuit(0, 2, PSMCT32, GSRect{0, 0, 128, 32});
		GSTexture* const large = r->GetOutput(0, scale, y_offset);
		ASSERT_NE(large, nullptr);
		ASSERT_EQ(large->GetWidth(), 2 * small->GetWidth());
		const uint64_t large_bytes = GSDevice::GetPoolTextureMemory(large);
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), small_bytes);

		// Back to the small size: the pooled texture is handed out again.
		m_device.AgePool();
		Circuit(0, 1, PSMCT32, GSRect{0, 0, 64, 32});
		EXPECT_EQ(r->GetOutput(0, scale, y_offset), small);
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), large_bytes);

		Close();
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), small_bytes + large_bytes);
	}

	// A device replaced under a running renderer (a lost GPU) takes back every output texture
	// first; the next frame makes its texture again instead of using one of the old device.
	TEST_F(GSRendererSWOutput, DeviceTexturesAreReleasedBeforeTheDeviceIsReplaced)
	{
		float scale = 0.0f;
		int y_offset = 0;
		Circuit(0, 1, PSMCT32, GSRect{0, 0, 64, 32});
		GSTexture* const before = r->GetOutput(0, scale, y_offset);
		ASSERT_NE(before, nullptr);
		const uint64_t bytes = GSDevice::GetPoolTextureMemory(before);
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);

		r->ReleaseDeviceTextures();
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), bytes);
		m_device.PurgePool();
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);

		GSTexture* const after = r->GetOutput(0, scale, y_offset);
		ASSERT_NE(after, nullptr);
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);
	}

} // namespace
