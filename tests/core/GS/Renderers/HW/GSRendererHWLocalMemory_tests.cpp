// Clears written straight into local memory (whole page rows and pixel by pixel), what they tell
// the texture cache and the transfer list, and the recognition of palette-upload draws.

#include "HWDrawShapeTest.h"

#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/GSLocalMemory.h"
#include "tests/support/FailingCalls.h"
#include "tests/support/TestDeviceHost.h"

#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace
{
class HWLocalMemoryTest : public HWDrawShapeTest
{
protected:
	// The texture cache reaches the device for its options.
	void SetUp() override
	{
		m_device.SetOptions(options);
		ASSERT_TRUE(m_device.Create(GSVSyncMode::Disabled, false, nullptr));
		g_render_device = &m_device;
		HWDrawShapeTest::SetUp();
	}

	void TearDown() override
	{
		gs.reset();
		m_device.Destroy();
		g_render_device = nullptr;
	}

	GSDeviceHeadless m_device;

	TestDeviceHost::HostOf m_device_host{m_device};

	uint8_t* Storage() { return gs->m_mem.GetStorage(); }

	std::vector<uint8_t> Snapshot() { return std::vector<uint8_t>(Storage(), Storage() + GSLocalMemory::MEMORY_SIZE); }

	void FillRandom(uint32_t seed)
	{
		std::mt19937 rng(seed);
		uint32_t* w = reinterpret_cast<uint32_t*>(Storage());
		for (uint32_t i = 0; i < GSLocalMemory::MEMORY_SIZE / 4; i++)
			w[i] = rng();
	}

	// The draw's registers: a frame at `fbp` and a depth buffer at `zbp`, both `fbw` wide.
	void SetTargets(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk, uint32_t zbp, uint32_t zpsm, bool zmsk)
	{
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 2047, 0, 2047)},
			{GIF_A_D_REG_FRAME_1, FRAMEValue(fbp, fbw, psm, fbmsk)}, {GIF_A_D_REG_ZBUF_1, ZBUFValue(zbp, zpsm, zmsk)},
			{GIF_A_D_REG_TEST_1, (1ull << 16) | (1ull << 17)}, // ZTE, ZTST ALWAYS
			{GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, false, false)}});
	}

	// Flushes the queued sprites with the draw rectangle `r` and their coverage worked out, then
	// runs `step`.
	void FlushClear(const GSRect& r, std::function<void()> step)
	{
		FlushWith([&] {
			gs->m_draw_rect = r;
			gs->CalculatePrimitiveCoversWithoutGaps();
			step();
		});
	}
};

// What a fill must leave in each stored word of its rectangle: (old AND keep) OR set, in the
// storage's own width (16 bits for the 16-bit formats).
struct FillCase
{
	const char* name;
	uint32_t psm;
	uint32_t fbmsk;
	uint32_t value;
	uint32_t keep;
	uint32_t set;
};

const FillCase FILL_CASES[] = {
	{"32-bit", PSMCT32, 0, 0x11223344, 0, 0x11223344},
	{"32-bit, alpha bytes kept", PSMCT32, 0xFF000000, 0x11223344, 0xFF000000, 0x00223344},
	{"32-bit, green kept", PSMCT32, 0x0000FF00, 0x11223344, 0x0000FF00, 0x11220044},
	{"24-bit keeps alpha", PSMCT24, 0, 0x11223344, 0xFF000000, 0x00223344},
	{"16-bit white", PSMCT16, 0, 0x80F8F8F8, 0, 0xFFFF},
	{"16-bit, alpha bit kept", PSMCT16, 0x80000000, 0x80F8F8F8, 0x8000, 0x7FFF},
	{"32-bit depth ignores the frame mask", PSMZ32, 0xFFFFFFFF, 0x00ABCDEF, 0, 0x00ABCDEF},
	{"24-bit depth", PSMZ24, 0, 0x12ABCDEF, 0xFF000000, 0x00ABCDEF},
	{"16-bit depth keeps its low bits", PSMZ16, 0, 0x00001234, 0, 0x1234},
};

// Expected memory after the fill of `r` of buffer (bp, bw, psm), built word by word through the
// buffer's swizzle.
std::vector<uint8_t> ExpectedFill(std::vector<uint8_t> mem, const FillCase& c, uint32_t bp, uint32_t bw, const GSRect& r)
{
	const GSOffset off = GSLocalMemory::GetOffset(bp, bw, c.psm);
	const bool halves = GSLocalMemory::s_psmInfo[c.psm].bpp == 16;
	for (int y = r.top; y < r.bottom; y++)
		for (int x = r.left; x < r.right; x++)
		{
			if (halves)
			{
				uint16_t* h = reinterpret_cast<uint16_t*>(mem.data()) + (off.PixelAddress(x, y) & 0x1FFFFF);
				*h = static_cast<uint16_t>((*h & c.keep) | c.set);
			}
			else
			{
				uint32_t* w = reinterpret_cast<uint32_t*>(mem.data()) + (off.PixelAddress(x, y) & 0xFFFFF);
				*w = (*w & c.keep) | c.set;
			}
		}
	return mem;
}

size_t FirstDifferenceIn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
	for (size_t i = 0; i < a.size(); i++)
		if (a[i] != b[i])
			return i;
	return a.size();
}

TEST_F(HWLocalMemoryTest, FillWritesEveryFormatThroughItsMaskAndNothingElse)
{
	const GSRect rects[] = {
		{0, 0, 640, 448}, // whole page rows
		{0, 0, 128, 72}, // page rows of the 32-bit formats, then pixel rows
		{3, 5, 77, 40}, // pixel by pixel
	};
	for (const FillCase& c : FILL_CASES)
	{
		for (const GSRect& r : rects)
		{
			SCOPED_TRACE(testing::Message() << c.name << ", rect " << r.left << "," << r.top << "," << r.right << ","
											<< r.bottom);
			FillRandom(c.psm * 31 + static_cast<uint32_t>(r.right));
			gs->m_working_regs.FRAME.FBMSK = c.fbmsk;
			const std::vector<uint8_t> expected = ExpectedFill(Snapshot(), c, 0x40 * 32, 10, r);
			gs->FillLocalMemoryRect(GSLocalMemory::GetOffset(0x40 * 32, 10, c.psm), r, c.value);
			const std::vector<uint8_t> got = Snapshot();
			const size_t at = FirstDifferenceIn(got, expected);
			EXPECT_EQ(at, got.size()) << "first wrong byte at 0x" << std::hex << at;
		}
	}
}

// A page row that runs past page 511 continues at page 0, page by page; nothing lands past the
// 4 MB, also when the storage is a plain block without the mirrored copies behind it.
TEST_F(HWLocalMemoryTest, PageRowsWrapAtTheEndOfMemory)
{
	for (const bool plain : {false, true})
	{
		SCOPED_TRACE(plain ? "plain storage" : "mirrored storage");
		if (plain)
		{
			// The failed mapping is reported as an assertion: nobody is asked to answer it.
			const int saved_stdin = dup(STDIN_FILENO);
			const int null = open("/dev/null", O_RDONLY);
			dup2(null, STDIN_FILENO);
			close(null);
			{
				TestFailingCalls::Failure failure(TestFailingCalls::Call::MapSharedMemory, 1);
				Reopen();
				EXPECT_EQ(failure.Failed(), 1u);
			}
			dup2(saved_stdin, STDIN_FILENO);
			close(saved_stdin);
		}
		const FillCase& c = FILL_CASES[0];
		const GSRect r{0, 0, 640, 64}; // two rows of ten pages from page 500: 500-509, 510-511 and 0-7
		FillRandom(7);
		gs->m_working_regs.FRAME.FBMSK = 0;
		const std::vector<uint8_t> expected = ExpectedFill(Snapshot(), c, 500 * 32, 10, r);
		gs->FillLocalMemoryRect(GSLocalMemory::GetOffset(500 * 32, 10, PSMCT32), r, c.value);
		const std::vector<uint8_t> got = Snapshot();
		EXPECT_EQ(FirstDifferenceIn(got, expected), got.size());
		const uint32_t* page7 = reinterpret_cast<const uint32_t*>(got.data() + 7 * GSLocalMemory::PAGE_SIZE);
		EXPECT_EQ(page7[0], c.set);
		EXPECT_EQ(page7[GSLocalMemory::PAGE_SIZE / 4 - 1], c.set);
		if (plain)
		{
			// The plain block is larger than 4 MB: what lies behind stays as the block was made.
			const uint8_t* behind = Storage() + GSLocalMemory::MEMORY_SIZE;
			for (uint32_t i = 0; i < 8 * GSLocalMemory::PAGE_SIZE; i += 4)
				ASSERT_EQ(*reinterpret_cast<const uint32_t*>(behind + i), 0u) << "byte " << i << " past the end";
		}
	}
}

TEST_F(HWLocalMemoryTest, ClearIsWrittenAndRecordedWithoutAnyTarget)
{
	FillRandom(1);
	SetTargets(0, 10, PSMCT32, 0, 0x100, PSMZ32, true);
	SendUVSprites({{0, 0, 0, 0}, {640, 448, 0, 0}}, 0, 0);
	const GSRect r{0, 0, 640, 448};
	const std::vector<uint8_t> expected = ExpectedFill(Snapshot(), FILL_CASES[0], 0, 10, r);
	bool done = false;
	int64_t draw = -1;
	FlushClear(r, [&] {
		draw = GSState::s_n;
		const uint32_t end = GSLocalMemory::GetUnwrappedEndBlockAddress(0, 10, PSMCT32, r);
		done = gs->ClearInLocalMemory(false, false, true, end, true, false, false, 0);
	});
	EXPECT_TRUE(done);
	// A clear of colour 0 over all 140 pages, the depth buffer after them left alone.
	std::vector<uint8_t> zero_frame = Snapshot();
	for (uint32_t i = 0; i < 140 * GSLocalMemory::PAGE_SIZE; i++)
		ASSERT_EQ(zero_frame[i], 0) << "byte " << i;
	EXPECT_EQ(std::memcmp(zero_frame.data() + 140 * GSLocalMemory::PAGE_SIZE,
				  expected.data() + 140 * GSLocalMemory::PAGE_SIZE,
				  GSLocalMemory::MEMORY_SIZE - 140 * GSLocalMemory::PAGE_SIZE),
		0);
	EXPECT_TRUE(gs->m_texture_cache->GetTargets(0).empty());
	EXPECT_TRUE(gs->m_texture_cache->GetTargets(1).empty());

	ASSERT_FALSE(gs->m_draw_transfers.empty());
	const GSTransferRecord& t = gs->m_draw_transfers.back();
	EXPECT_EQ(t.type, 3);
	EXPECT_EQ(t.draw, draw);
	EXPECT_EQ(t.blit.DBP, 0u);
	EXPECT_EQ(t.blit.DBW, 10u);
	EXPECT_EQ(t.blit.DPSM, static_cast<uint32_t>(PSMCT32));
	EXPECT_EQ(t.blit.SBP, 0u);
	EXPECT_EQ(t.rect, r);
}

TEST_F(HWLocalMemoryTest, ClearsThatAreNotWrittenOrOnlyPartlyHandled)
{
	struct Case
	{
		const char* name;
		std::vector<Corner> sprites;
		GSRect rect;
		uint32_t fbmsk;
		bool zmsk;
		bool invalidate;
		bool done;
		bool colour_written;
		bool depth_written;
	};
	const Case cases[] = {
		// Two sprites with a gap between them: coverage 1.
		{"gaps", {{0, 0, 0, 0}, {300, 448, 0, 0}, {340, 0, 0, 0}, {640, 448, 0, 0}}, {0, 0, 640, 448}, 0, true, true,
			false, false, false},
		{"narrower than the frame", {{0, 0, 0, 0}, {560, 448, 0, 0}}, {0, 0, 560, 448}, 0, true, true, false, false, false},
		// One page less than the width still counts as a full-width clear.
		{"one page short", {{0, 0, 0, 0}, {576, 448, 0, 0}}, {0, 0, 576, 448}, 0, true, true, true, true, false},
		{"written but not invalidated", {{0, 0, 0, 0}, {640, 448, 0, 0}}, {0, 0, 640, 448}, 0, true, false, false, true,
			false},
		{"depth only", {{0, 0, 0, 0}, {640, 448, 0, 0}}, {0, 0, 640, 448}, 0xFFFFFFFF, false, true, true, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		FillRandom(3);
		const std::vector<uint8_t> before = Snapshot();
		SetTargets(0, 10, PSMCT32, c.fbmsk, 0x100, PSMZ32, c.zmsk);
		GIFPacketBuilder b;
		b.ADList({{GIF_A_D_REG_RGBAQ, 0x3F80000000000000ull}});
		Send(b);
		for (const Corner& s : c.sprites)
			WriteRegs({{GIF_A_D_REG_XYZ2, XYZ2Value(s.x * 16, s.y * 16, 0x1234)}});
		bool done = false;
		FlushClear(c.rect, [&] {
			const bool no_colour = c.fbmsk == 0xFFFFFFFF;
			done = gs->ClearInLocalMemory(no_colour, false, c.invalidate, 0x1FFF, c.zmsk, false, c.invalidate, 0x3FFF);
		});
		EXPECT_EQ(done, c.done);
		const std::vector<uint8_t> after = Snapshot();
		const uint32_t colour_word = *reinterpret_cast<const uint32_t*>(after.data());
		const uint32_t depth_word = *reinterpret_cast<const uint32_t*>(after.data() + 0x100 * GSLocalMemory::PAGE_SIZE);
		EXPECT_EQ(colour_word == 0, c.colour_written) << std::hex << colour_word;
		EXPECT_EQ(depth_word == 0x1234, c.depth_written) << std::hex << depth_word;
		if (!c.colour_written && !c.depth_written)
		{
			EXPECT_EQ(FirstDifferenceIn(after, before), after.size());
		}
		// Only a clear that the texture cache was told about is recorded, one entry per buffer.
		size_t records = 0;
		for (const GSTransferRecord& t : gs->m_draw_transfers)
		{
			if (t.type != 3)
				continue;
			records++;
			EXPECT_EQ(t.blit.DBP, c.depth_written ? 0x100u * 32 : 0u);
			EXPECT_EQ(t.blit.DPSM, static_cast<uint32_t>(c.depth_written ? PSMZ32 : PSMCT32));
			EXPECT_EQ(t.blit.DBW, 10u);
		}
		EXPECT_EQ(records, (c.invalidate && (c.colour_written || c.depth_written)) ? 1u : 0u);
	}
}

// A colour target over the cleared pages is dropped when the clear invalidates; a clear written
// without invalidating (the draw goes on to draw it) leaves the target based at its start alone.
TEST_F(HWLocalMemoryTest, ClearDropsTheTargetItMakesStale)
{
	for (const bool invalidate : {true, false})
	{
		SCOPED_TRACE(invalidate ? "invalidating" : "keeping");
		Reopen();
		auto owned = std::make_unique<GSTextureCache::Target>();
		GSTextureCache::Target* const t = owned.get();
		t->m_TEX0.TBP0 = 0;
		t->m_TEX0.TBW = 10;
		t->m_TEX0.PSM = PSMCT32;
		t->m_unscaled_size = GSSize{640, 448};
		t->m_valid = GSRect{0, 0, 640, 448};
		t->m_end_block = GSLocalMemory::GetEndBlockAddress(0, 10, PSMCT32, t->m_valid);
		t->m_valid_rgb = t->m_valid_alpha_low = t->m_valid_alpha_high = true;
		gs->m_texture_cache->AddTarget(std::move(owned));

		SetTargets(0, 10, PSMCT32, 0, 0x100, PSMZ32, true);
		SendUVSprites({{0, 0, 0, 0}, {640, 448, 0, 0}}, 0, 0);
		const GSRect r{0, 0, 640, 448};
		FlushClear(r, [&] {
			const uint32_t end = GSLocalMemory::GetUnwrappedEndBlockAddress(0, 10, PSMCT32, r);
			gs->ClearInLocalMemory(false, false, invalidate, end, true, false, false, 0);
		});
		EXPECT_EQ(gs->m_texture_cache->GetTargets(0).empty(), invalidate);
	}
}

// A local-memory clear in draw n is "just written" for draw n + 1 only, for any texture format
// that shares bits with the cleared buffer and reads inside the cleared area.
TEST_F(HWLocalMemoryTest, ClearedTextureIsJustWrittenForTheNextDrawOnly)
{
	SetTargets(0x100, 10, PSMCT32, 0, 0x1A0, PSMZ32, true);
	SendUVSprites({{0, 0, 0, 0}, {640, 448, 0, 0}}, 0, 0);
	const GSRect r{0, 0, 640, 448};
	FlushClear(r, [&] {
		const uint32_t end = GSLocalMemory::GetUnwrappedEndBlockAddress(0x2000, 10, PSMCT32, r);
		ASSERT_TRUE(gs->ClearInLocalMemory(false, false, true, end, true, false, false, 0));
	});

	struct Case
	{
		const char* name;
		uint32_t tbp;
		uint32_t psm;
		GSRect rect;
		bool next_draw;
	};
	const Case cases[] = {
		{"inside", 0x2000, PSMCT32, {0, 0, 64, 64}, true},
		{"whole area", 0x2000, PSMCT32, {0, 0, 640, 448}, true},
		{"past the area", 0x2000, PSMCT32, {0, 400, 64, 480}, false},
		{"16-bit view of the cleared pages", 0x2000, PSMCT16, {0, 0, 640, 896}, true},
		{"another base", 0x2020, PSMCT32, {0, 0, 64, 32}, false},
	};
	for (int later = 1; later <= 2; later++)
	{
		SetTargets(0x20, 1, PSMCT32, 0, 0x1A0, PSMZ32, true);
		SendUVSprites({{0, 0, 0, 0}, {8, 8, 0, 0}});
		FlushWith([&] {
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << c.name << ", draw n + " << later);
				gs->m_working_regs.TEX0.TBP0 = c.tbp;
				gs->m_working_regs.TEX0.TBW = 10;
				gs->m_working_regs.TEX0.PSM = c.psm;
				EXPECT_EQ(gs->WasTextureJustWritten(c.rect), c.next_draw && later == 1);
			}
		});
	}
}

// Palette uploads drawn as small strips at the top left of a page.
TEST_F(HWLocalMemoryTest, PaletteDrawsAreRecognisedByWidth)
{
	struct Case
	{
		uint32_t width;
		int want;
	};
	const Case cases[] = {{8, 1}, {16, 1}, {32, 1}, {64, 1}, {24, 0}, {40, 0}, {48, 0}, {56, 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.width);
		Reopen();
		SetTargets(0x20, 1, PSMCT32, 0, 0x100, PSMZ32, true);
		SendUVSprites({{0, 0, 0, 0}, {c.width, 2, 0, 0}});
		int kind = -1;
		FlushWith([&] { kind = gs->IsCLUTUpdateDraw(); });
		EXPECT_EQ(kind, c.want);
	}
}

TEST_F(HWLocalMemoryTest, PaletteDrawsOnTheCPU)
{
	struct Case
	{
		const char* name;
		uint32_t fbp;
		uint32_t fbw;
		bool zmsk;
		uint32_t prim;
		bool want_cpu;
		int want_gpu;
	};
	// The last palette load read CBP 32: page 1.
	const Case cases[] = {
		{"the page before the palette's", 0, 1, true, GS_SPRITE, true, 0},
		{"the palette's page", 1, 1, true, GS_SPRITE, true, 1},
		{"two pages wide", 1, 2, true, GS_SPRITE, false, 1},
		{"away from the palette", 5, 1, true, GS_SPRITE, false, 1},
		{"depth written", 1, 1, false, GS_SPRITE, false, 0},
		{"points anywhere", 5, 1, true, GS_POINTLIST, true, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// An 8-bit texture whose palette is loaded from block 32 (CLD 1).
		WriteRegs({{GIF_A_D_REG_TEX0_1, TEX0Value(0x1000, 2, PSMT8, 6, 6) | (32ull << 37) | (1ull << 61)}});
		SetTargets(c.fbp, c.fbw, PSMCT32, 0, 0x100, PSMZ32, c.zmsk);
		WriteRegs({{GIF_A_D_REG_PRIM, PRIMValue(c.prim, false, false)}});
		if (c.prim == GS_POINTLIST)
		{
			for (uint32_t x = 0; x < 16; x++)
				WriteRegs({{GIF_A_D_REG_XYZ2, XYZ2Value(x * 16, 0, 0)}});
		}
		else
		{
			SendUVSprites({{0, 0, 0, 0}, {16, 1, 0, 0}});
		}
		bool cpu = false;
		int gpu = -1;
		FlushWith([&] {
			cpu = gs->IsCLUTUpdateDrawForCPU();
			gpu = gs->IsCLUTUpdateDraw();
		});
		EXPECT_EQ(cpu, c.want_cpu);
		// The other test refuses frames at a displayed base (0 without display registers).
		EXPECT_EQ(gpu, c.want_gpu);
	}
}

// A textured palette draw: drawn from local memory (1) unless a render target holds its texels
// and nothing of them is waiting to be loaded into it (2), when the GPU copy is current.
TEST_F(HWLocalMemoryTest, TexturedPaletteDrawsReadTheSourceFromWhereItIsCurrent)
{
	struct Case
	{
		const char* name;
		int gpu_clut_mode;
		bool target;
		GSRect dirty; // empty: none
		bool just_written;
		int want;
	};
	const Case cases[] = {
		{"palettes from local memory", 0, true, {}, false, 1},
		{"no target over the texels", 1, false, {}, false, 1},
		{"clean target", 1, true, {}, false, 2},
		{"target waiting for the texels", 1, true, {0, 0, 8, 8}, false, 1},
		{"target waiting for other texels", 1, true, {32, 16, 64, 32}, false, 2},
		{"texels cleared by the draw before", 1, true, {}, true, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_GPUTargetCLUTMode = c.gpu_clut_mode;
		Reopen();
		if (c.target)
		{
			auto owned = std::make_unique<GSTextureCache::Target>();
			GSTextureCache::Target* const t = owned.get();
			t->m_TEX0.TBP0 = 0x2000;
			t->m_TEX0.TBW = 1;
			t->m_TEX0.PSM = PSMCT32;
			t->m_unscaled_size = GSSize{64, 32};
			t->m_valid = GSRect{0, 0, 64, 32};
			t->m_end_block = GSLocalMemory::GetEndBlockAddress(0x2000, 1, PSMCT32, t->m_valid);
			if (!c.dirty.IsEmpty())
				t->m_dirty.push_back(GSDirtyRect{c.dirty, PSMCT32, 1, 0xF, 0, false});
			gs->m_texture_cache->AddTarget(std::move(owned));
		}
		if (c.just_written)
		{
			GIFRegBITBLTBUF blit{};
			blit.DBP = 0x2000;
			blit.DBW = 1;
			blit.DPSM = PSMCT32;
			gs->m_draw_transfers.push_back(GSTransferRecord{blit, GSState::s_n, GSRect{0, 0, 64, 32}, 3});
		}
		SetTargets(0x20, 1, PSMCT32, 0, 0x100, PSMZ32, true);
		WriteRegs({{GIF_A_D_REG_TEX0_1, TEX0Value(0x2000, 1, PSMCT32, 6, 5)},
			{GIF_A_D_REG_PRIM, PRIMValue(GS_SPRITE, true, true)}});
		SendUVSprites({{0, 0, 0, 0}, {16, 1, 16, 1}});
		int kind = -1;
		FlushWith([&] {
			gs->m_draw_textured = true;
			kind = gs->IsCLUTUpdateDraw();
		});
		EXPECT_EQ(kind, c.want);
	}
	options.UserHacks_GPUTargetCLUTMode = 0;
}
} // namespace
