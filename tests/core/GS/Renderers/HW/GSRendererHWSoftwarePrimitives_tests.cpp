// The software primitive path of the hardware renderer: draws that write nothing, the rectangle it
// reports to the texture cache and the transfer list, the alpha-test rewrite, and whole scenes whose
// local memory must come out byte for byte as the software renderer draws them.

#include "HWEarlyDrawTest.h"

#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include <cstring>
#include <limits>
#include <vector>

namespace
{
// A rasteriser for the software renderer that draws each queued draw at once with the plain
// scanline code, as the hardware renderer's path does.
class SoftwarePrimitivesPlainRasterizer final : public isa_native::IRasterizer
{
public:
	// The draw is finished when this returns and the item is not kept. That is why Sync has
	// nothing to wait for and IsSynced can be constant.
	void Queue(const GSRingHeap::SharedPtr<isa_native::GSRasterizerData>& item) override { m_inner.DrawPlain(*item); }
	void Sync() override {}
	bool IsSynced() const override { return true; }
	int GetPixels(bool reset) override { return m_inner.GetPixels(reset); }
	void PrintStats() override {}

private:
	// Does all the drawing and counts the pixels that GetPixels hands on.
	isa_native::GSSingleRasterizer m_inner;
};

// One vertex: position in pixels (1/16 steps allowed), depth, colour, texture coordinates in texels
// (UV) and fog.
struct SoftwarePrimitivesVertex
{
	// Brace initialisers follow the field order x, y, rgba, z, u, v, fog: the colour comes before
	// the depth. The default colour is 128 in each channel, which leaves a modulated texel
	// unchanged.
	float x, y;
	uint32_t rgba = 0x80808080u;
	uint32_t z = 0;
	float u = 0.0f, v = 0.0f;
	uint32_t fog = 0;
};

using SoftwarePrimitivesRegs = std::vector<std::pair<uint32_t, uint64_t>>;

// Sends the pairs as one packed GIF tag with a single A+D descriptor, so its loop count is the
// number of pairs. They are written in list order: a later pair for the same register replaces an
// earlier one, which RunScene relies on.
void SendSoftwarePrimitivesRegs(GSState& s, const SoftwarePrimitivesRegs& regs)
{
	GIFPacketBuilder b;
	b.Tag(static_cast<uint32_t>(regs.size()), GIF_FLG_PACKED, {GIF_REG_A_D});
	for (const auto& [addr, value] : regs)
		b.AD(addr, value);
	s.Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
}

// Positions and texture coordinates become 1/16 steps, so 5.5 is sent as 88. They must not be
// negative, as the conversion goes to an unsigned integer; a test that needs positions left of the
// origin shifts them and sets XYOFFSET.
void SendSoftwarePrimitivesVertices(GSState& s, const std::vector<SoftwarePrimitivesVertex>& vertices)
{
	for (const SoftwarePrimitivesVertex& v : vertices)
	{
		// Depths beyond 24 bits go through XYZ2, which has no fog.
		const uint64_t xy = static_cast<uint64_t>(v.x * 16.0f) | (static_cast<uint64_t>(v.y * 16.0f) << 16);
		// XYZF2 holds the depth in bits 32 to 55 and the fog above it. A depth of 0x12345678 would
		// put its 0x12 into the fog, while 0x800000 still fits.
		const bool wide_z = v.z > 0xFFFFFFu;
		const uint64_t xyz = wide_z ? (xy | (uint64_t{v.z} << 32)) :
									  (xy | (static_cast<uint64_t>(v.z) << 32) | (static_cast<uint64_t>(v.fog) << 56));
		// Colour and texture coordinates go before the position, because the position write is
		// what kicks the vertex with the values current at that moment. The upper half of RGBAQ is
		// Q as a float, 1.0.
		SendSoftwarePrimitivesRegs(s,
			{{GIF_A_D_REG_RGBAQ, v.rgba | (uint64_t{0x3F800000} << 32)},
				{GIF_A_D_REG_UV, static_cast<uint64_t>(v.u * 16.0f) | (static_cast<uint64_t>(v.v * 16.0f) << 16)},
				{wide_z ? GIF_A_D_REG_XYZ2 : GIF_A_D_REG_XYZF2, xyz}});
	}
}

// Each step can be undone (a shift-xor or a multiplication by an odd number), so different inputs
// give different results. Zero maps to zero, which is why the caller counts from 1.
uint32_t SoftwarePrimitivesHash(uint32_t x)
{
	x ^= x >> 16;
	x *= 0x7FEB352Du;
	x ^= x >> 15;
	x *= 0x846CA68Bu;
	x ^= x >> 16;
	return x;
}

// Pixels are put into and read from local memory directly, while draws go through the registers
// and then DrawPrimitivesInSoftware. Each case opens a new renderer first, so no target, dirty
// area or transfer record carries over.
class GSRendererHWSoftwarePrimitivesTest : public HWEarlyDrawTest
{
protected:
	// A block address in units of 256 bytes: 2 MB into the 4 MB of memory, far from the small
	// frames at address 0.
	static constexpr uint32_t TEX_BP = 0x2000;

	void SetUp() override { Open(); }

	// A new renderer that, like the real one, draws no coverage alpha for these draws (none uses
	// AA1), so that the alpha range the alpha test is judged on is the draw's own.
	void Open()
	{
		Reopen();
		// Has to follow Reopen, since the flag belongs to the renderer that Reopen has just made.
		gs->coverage_alpha_supported = false;
	}

	// Goes through the PSMCT32 address function, so x and y are plain pixel coordinates in a
	// buffer bw x 64 pixels wide. Only the memory of the current renderer changes: call it after
	// Open.
	void WritePixel(uint32_t bp, uint32_t bw, int x, int y, uint32_t c)
	{
		GSLocalMemory::s_psmInfo[PSMCT32].writePixel(gs->m_mem, x, y, c, bp, bw);
	}
	uint32_t ReadPixel(uint32_t bp, uint32_t bw, int x, int y)
	{
		return GSLocalMemory::s_psmInfo[PSMCT32].readPixel(gs->m_mem, x, y, bp, bw);
	}

	// Draws what is queued through the path; the path's result.
	bool DrawQueued(bool invalidate = true, bool transfer = true, std::function<void()> before = nullptr)
	{
		// Stays false if the flush never reaches the callback, so a true result also shows that
		// there was a draw.
		bool drew = false;
		FlushWith([&] {
			// Runs when the draw is already being flushed but the path has not looked at it yet.
			// Tests use this to set states that the registers or the vertex kick would not let
			// through.
			if (before)
				before();
			drew = GSRendererHW::DrawPrimitivesInSoftware(*gs, invalidate, transfer);
		});
		return drew;
	}
};

TEST_F(GSRendererHWSoftwarePrimitivesTest, DrawsThatWriteNothingAreRefusedWithoutSideEffects)
{
	struct Case
	{
		const char* name;
		uint32_t fpsm;
		uint32_t fbmsk;
		uint64_t zbuf;
		uint64_t test;
		bool ztst_never = false; // set on the flushed draw: the GS drops such draws before
	};
	// The first two rows mask the whole frame; the second leaves depth unmasked, but with the
	// depth test off no depth is written. The last two leave the frame writable and are refused
	// because a 24-bit format has no alpha for the destination test to read.
	const Case cases[] = {
		{"frame masked, depth masked", PSMCT32, 0xFFFFFFFFu, ZbufReg(0x100, PSMZ32, true), 0},
		{"frame masked, depth test off", PSMCT32, 0xFFFFFFFFu, ZbufReg(0x100, PSMZ32, false), 0},
		{"depth test NEVER masks both", PSMCT32, 0, ZbufReg(0x100, PSMZ32, false), TestReg(false, 0, 0, 0, true, 1),
			true},
		{"destination alpha test on a 24-bit frame", PSMCT24, 0, ZbufReg(0x100, PSMZ32, true),
			TestReg(false, 0, 0, 0, false, 0, true)},
		{"destination alpha test on a 24-bit depth format", PSMZ24, 0, ZbufReg(0x100, PSMZ32, true),
			TestReg(false, 0, 0, 0, false, 0, true)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Open();
		// Lies over the frame, so that an invalidation would show up as a dirty area on it.
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 0, 1, 64, 64);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, c.fpsm, c.fbmsk)}, {GIF_A_D_REG_ZBUF_1, c.zbuf},
			{GIF_A_D_REG_TEST_1, c.test}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{0, 0}, {16, 16}}, Rgba(1, 2, 3, 4), 0);
		// A copy of all 4 MB, as a stray write could land anywhere, not just in the sprite's
		// rectangle.
		const std::vector<uint8_t> before(gs->m_mem.GetStorage(), gs->m_mem.GetStorage() + 0x400000);
		EXPECT_FALSE(DrawQueued(true, true, [&] {
			// The registers were sent with ZTST 1 (ALWAYS), so that the draw survives until the
			// flush; only then does it become NEVER.
			if (c.ztst_never)
				gs->m_context->TEST.ZTST = ZTST_NEVER;
		}));
		EXPECT_TRUE(t->m_dirty.empty());
		EXPECT_TRUE(gs->m_draw_transfers.empty());
		EXPECT_EQ(std::memcmp(before.data(), gs->m_mem.GetStorage(), before.size()), 0);
	}
}

TEST_F(GSRendererHWSoftwarePrimitivesTest, WrittenRectangleGoesToTheCacheAndTheTransferListAsAsked)
{
	struct Case
	{
		bool invalidate, transfer;
	};
	for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}})
	{
		SCOPED_TRACE(testing::Message() << c.invalidate << c.transfer);
		Open();
		GSTextureCache::Target* t = MakeTarget(PSMCT32, 0, 1, 64, 64);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{4, 8}, {20, 24}}, Rgba(1, 2, 3, 4), 0);
		// The recorded destination is the renderer's working FRAME, not the context's.
		EXPECT_TRUE(DrawQueued(c.invalidate, c.transfer, [&] {
			// These values differ from the context's FRAME in every field, so the record shows
			// which of the two was used. The drawing itself must still follow the context, as the
			// pixel read at the end from address 0 proves.
			gs->m_working_regs.FRAME.FBP = 7;
			gs->m_working_regs.FRAME.FBW = 3;
			gs->m_working_regs.FRAME.PSM = PSMCT16;
		}));
		EXPECT_EQ(!t->m_dirty.empty(), c.invalidate);
		ASSERT_EQ(gs->m_draw_transfers.size(), c.transfer ? 1u : 0u);
		if (c.transfer)
		{
			const GSTransferRecord& r = gs->m_draw_transfers.back();
			// FBP counts pages and DBP counts blocks, with 32 blocks to a page: page 7 is block
			// 224.
			EXPECT_EQ(r.blit.DBP, 7u * 32);
			EXPECT_EQ(r.blit.DBW, 3u);
			EXPECT_EQ(r.blit.DPSM, static_cast<uint32_t>(PSMCT16));
			// The source fields are all zero, as the data comes from a draw and not from a copy.
			// One OR checks the three at once.
			EXPECT_EQ(r.blit.SBP | r.blit.SBW | r.blit.SPSM, 0u);
			// The right and bottom edges are exclusive, so this is exactly the sprite's own box.
			EXPECT_EQ(r.rect, (GSRect{4, 8, 20, 24}));
			EXPECT_EQ(r.draw, GSState::s_n);
			EXPECT_EQ(r.type, 0);
		}
		EXPECT_EQ(ReadPixel(0, 1, 4, 8), Rgba(1, 2, 3, 4));
	}
}

TEST_F(GSRendererHWSoftwarePrimitivesTest, BoundingBoxOfPointsAndLinesIsAtLeastOnePixel)
{
	struct Case
	{
		const char* name;
		uint32_t prim;
		std::vector<SoftwarePrimitivesVertex> vertices;
		GSRect want;
		// The GS flushes no empty sprite or triangle: the draw's horizontal extent is collapsed in
		// the trace the path reads.
		bool collapse_x = false;
	};
	// Minimums are rounded down and maximums up: 5.5 gives 5 to 6. A whole position such as 5
	// gives 5 to 5, which is empty, and points and lines are then widened by one pixel. Sprites
	// and triangles are not, so their collapsed boxes stay 4 to 4.
	const Case cases[] = {
		{"one point", GS_POINTLIST, {{5, 7}}, {5, 7, 6, 8}},
		{"point between pixels", GS_POINTLIST, {{5.5f, 7.25f}}, {5, 7, 6, 8}},
		{"horizontal line", GS_LINELIST, {{2, 3}, {10, 3}}, {2, 3, 10, 4}},
		{"vertical line", GS_LINELIST, {{4, 1}, {4, 9}}, {4, 1, 5, 9}},
		{"line collapsed to no width", GS_LINELIST, {{4, 1}, {9, 9}}, {4, 1, 5, 9}, true},
		{"sprite collapsed to no width stays empty", GS_SPRITE, {{4, 4}, {9, 10}}, {4, 4, 4, 10}, true},
		{"triangle collapsed to no width stays empty", GS_TRIANGLELIST, {{4, 4}, {9, 10}, {6, 12}}, {4, 4, 4, 12},
			true},
		{"box clamped into the scissor", GS_SPRITE, {{-8, 60}, {20, 80}}, {0, 60, 20, 64}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Open();
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 63, 0, 63)},
			{GIF_A_D_REG_XYOFFSET_1, (uint64_t{16 * 16} << 32) | (16 * 16)}, {GIF_A_D_REG_PRIM, c.prim}});
		// XYOFFSET is 16 pixels, so that vertices can lie left of and above the origin.
		std::vector<SoftwarePrimitivesVertex> shifted = c.vertices;
		// After the shift the leftmost vertex, at -8, is sent as 8; XYOFFSET takes the 16 pixels
		// off again.
		for (SoftwarePrimitivesVertex& v : shifted)
		{
			v.x += 16;
			v.y += 16;
		}
		SendSoftwarePrimitivesVertices(*gs, shifted);
		// An empty rectangle does not make the path refuse: the collapsed sprite and triangle must
		// also return true and leave a record.
		EXPECT_TRUE(DrawQueued(false, true, [&] {
			// Collapses only x. The line from (4, 1) to (9, 9) keeps its height, 1 to 9, and its
			// width becomes 4 to 4 before widening.
			if (c.collapse_x)
				gs->m_vt.m_max.p[0] = gs->m_vt.m_min.p[0];
		}));
		ASSERT_EQ(gs->m_draw_transfers.size(), 1u);
		EXPECT_EQ(gs->m_draw_transfers.back().rect, c.want);
	}
}

TEST_F(GSRendererHWSoftwarePrimitivesTest, PointsOutsideTheScissorAreNotDrawn)
{
	// The vertex kick culls points outside the scissor; a draw made by hand (as per-game fixes
	// make them) may still hold some, and the box clamped into the scissor must not let them by.
	WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
		{GIF_A_D_REG_PRIM, GS_POINTLIST}});
	// The second point lies outside the later 8 x 8 scissor only in x and the third only in y, so
	// each axis is tested by itself.
	SendSoftwarePrimitivesVertices(*gs, {{3, 3, Rgba(1, 2, 3, 4)}, {12, 5, Rgba(5, 6, 7, 8)}, {6, 40, Rgba(9, 9, 9, 9)}});
	// The marker shows any write to the two pixels that must stay as they are.
	WritePixel(0, 1, 12, 5, 0xDEADBEEFu);
	WritePixel(0, 1, 6, 40, 0xDEADBEEFu);
	EXPECT_TRUE(DrawQueued(true, true, [&] {
		// The scissor is narrowed inside the flush, after the vertex kick has accepted all three
		// points. Its right and bottom edges are exclusive, so pixels 0 to 7 remain.
		int32_t* ex = gs->m_context->scissor.ex;
		ex[0] = 0;
		ex[1] = 0;
		ex[2] = 8;
		ex[3] = 8;
	}));
	EXPECT_EQ(ReadPixel(0, 1, 3, 3), Rgba(1, 2, 3, 4));
	EXPECT_EQ(ReadPixel(0, 1, 12, 5), 0xDEADBEEFu);
	EXPECT_EQ(ReadPixel(0, 1, 6, 40), 0xDEADBEEFu);
	ASSERT_EQ(gs->m_draw_transfers.size(), 1u);
	// The points span 3 to 12 and 3 to 40. Clamping brings both ends to 8, so the reported box can
	// be larger than what was drawn.
	EXPECT_EQ(gs->m_draw_transfers.back().rect, (GSRect{3, 3, 8, 8}));
}

// A plain C++ cast of a float that does not fit is undefined. These helpers must give INT32_MIN
// instead, the value x86 conversion instructions return, for too large, too small, infinite and
// NaN input alike.
TEST(GSRendererHWSoftwarePrimitivesConversion, OutOfRangeFloatsBecomeTheIndefiniteInteger)
{
	struct Case
	{
		float f;
		int32_t floor, ceil, trunc;
	};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Floats just below 2^31 are 128 apart, so 2147483520 is the last one that fits. -2^31 does
	// fit, and its true result happens to equal the value used for failures.
	const Case cases[] = {
		{1.5f, 1, 2, 1},
		{-1.5f, -2, -1, -1},
		{2147483520.0f, 2147483520, 2147483520, 2147483520}, // the largest float below 2^31
		{2147483648.0f, INT32_MIN, INT32_MIN, INT32_MIN},
		{-2147483648.0f, INT32_MIN, INT32_MIN, INT32_MIN},
		{4294967040.0f, INT32_MIN, INT32_MIN, INT32_MIN}, // a 32-bit depth near its top
		{-3.0e9f, INT32_MIN, INT32_MIN, INT32_MIN},
		{inf, INT32_MIN, INT32_MIN, INT32_MIN},
		{-inf, INT32_MIN, INT32_MIN, INT32_MIN},
		{nan, INT32_MIN, INT32_MIN, INT32_MIN},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.f);
		EXPECT_EQ(GSRendererHW::FloorToInt32(c.f), c.floor);
		EXPECT_EQ(GSRendererHW::CeilToInt32(c.f), c.ceil);
		EXPECT_EQ(GSRendererHW::TruncToInt32(c.f), c.trunc);
	}
}

TEST_F(GSRendererHWSoftwarePrimitivesTest, StrictAlphaTestsAreDrawnAsTheirInclusiveForms)
{
	// Texel alphas of a 4 x 2 texture; a pixel that passes shows its texel, one that fails (KEEP)
	// keeps the frame's 0xDEADBEEF.
	const uint32_t alphas[8] = {0x00, 0x7F, 0x80, 0x81, 0xFF, 0x01, 0x80, 0x82};
	struct Case
	{
		const char* name;
		uint32_t atst, aref;
		uint8_t passing; // bit i: texel i passes
	};
	// GREATER 0x80 passes texels 3, 4 and 7 (0x81, 0xFF, 0x82), so bits 0x08, 0x10 and 0x80 make
	// 0x98. LESS 0x80 and LEQUAL 0x7F must pass the same set, 0x23. LESS 0 has no inclusive form
	// with a smaller reference and must pass nothing.
	const Case cases[] = {
		{"GREATER 0x80", ATST_GREATER, 0x80, 0x98},
		{"GEQUAL 0x80", ATST_GEQUAL, 0x80, 0xDC},
		{"LESS 0x80", ATST_LESS, 0x80, 0x23},
		{"LESS 0", ATST_LESS, 0, 0x00},
		{"LEQUAL 0x7F", ATST_LEQUAL, 0x7F, 0x23},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Open();
		// The low byte, 0x10 + i, makes each texel different, so a pixel showing the wrong texel
		// is noticed even where two alphas are equal, as at 2 and 6.
		for (int i = 0; i < 8; i++)
			WritePixel(TEX_BP, 1, i & 3, i >> 2, (alphas[i] << 24) | static_cast<uint32_t>(0x10 + i));
		for (int i = 0; i < 8; i++)
			WritePixel(0, 1, i & 3, i >> 2, 0xDEADBEEFu);
		// Bit 35 of TEX0 selects DECAL, so the texel reaches the test and the frame unmodulated.
		// The sizes 2 and 1 are powers of two: 4 x 2 texels.
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEST_1, TestReg(true, c.atst, c.aref, AFAIL_KEEP, false, 0)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 2, 1) | (uint64_t{1} << 35)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSoftwarePrimitivesVertices(*gs, {{0, 0, 0x80808080u, 0, 0, 0}, {4, 2, 0x80808080u, 0, 4, 2}});
		// The result is not checked, as one row passes no pixel at all; memory alone decides.
		DrawQueued();
		for (int i = 0; i < 8; i++)
		{
			const bool pass = (c.passing >> i) & 1;
			const uint32_t want = pass ? ((alphas[i] << 24) | static_cast<uint32_t>(0x10 + i)) : 0xDEADBEEFu;
			EXPECT_EQ(ReadPixel(0, 1, i & 3, i >> 2), want) << "texel " << i;
		}
	}
}

TEST_F(GSRendererHWSoftwarePrimitivesTest, SettingsSendDrawsThroughTheHardwareDrawToLocalMemory)
{
	struct Case
	{
		const char* name;
		uint8_t sprite_bw;
		uint8_t clut_render;
		uint32_t fbw;
		uint32_t prim;
		bool drawn;
	};
	// The sprite rows vary the width limit against the frame: 2 against 2 is drawn, 1 against 2 is
	// not, and 0 turns the path off. The point rows keep the sprite limit at 0, so only the CLUT
	// setting can let them through.
	const Case cases[] = {
		{"CPU sprites, frame narrow enough", 2, 0, 2, GS_SPRITE, true},
		{"CPU sprites, frame too wide", 1, 0, 2, GS_SPRITE, false},
		{"CPU sprites off", 0, 0, 1, GS_SPRITE, false},
		{"CLUT points drawn on the CPU", 0, 2, 1, GS_POINTLIST, true},
		{"CLUT drawing on the CPU off", 0, 0, 1, GS_POINTLIST, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// All three options are set before Open, which makes the renderer that is to use them.
		options.UserHacks_CPUSpriteRenderBW = c.sprite_bw;
		options.UserHacks_CPUSpriteRenderLevel = 1;
		options.UserHacks_CPUCLUTRender = c.clut_render;
		Open();
		// Pixel (4, 4) is covered by the sprite and by the first point, so one marker serves every
		// row.
		WritePixel(0, c.fbw, 4, 4, 0xDEADBEEFu);
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, c.fbw, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_PRIM, c.prim}});
		const uint32_t colour = Rgba(0x10, 0x20, 0x30, 0x80);
		if (c.prim == GS_SPRITE)
			SendSoftwarePrimitivesVertices(*gs, {{4, 4, colour}, {12, 12, colour}});
		else
			SendSoftwarePrimitivesVertices(*gs, {{4, 4, colour}, {5, 4, colour}, {6, 4, colour}});
		bool ended = false;
		FlushWith([&] {
			GSRendererHW::DrawWork w;
			// The second phase runs only if the first did not end the draw, and it works on the
			// same DrawWork that the first one filled. Ending the draw in either phase means it
			// needs no GPU draw.
			ended = gs->DrawMasksAndRect(w) == GSRendererHW::DrawPhaseResult::Return ||
					gs->DrawKeepFlagsAndClears(w) == GSRendererHW::DrawPhaseResult::Return;
		});
		EXPECT_EQ(ended, c.drawn);
		EXPECT_EQ(ReadPixel(0, c.fbw, 4, 4), c.drawn ? colour : 0xDEADBEEFu);
		EXPECT_EQ(gs->m_draw_transfers.size(), c.drawn ? 1u : 0u);
	}
}

// --- Same scene, same memory as the software renderer ---------------------------------------------

class GSRendererHWSoftwarePrimitivesSceneTest : public GSRendererHWSoftwarePrimitivesTest
{
protected:
	// The registers are sent after RunScene's defaults, so a scene lists only what differs. PRIM
	// is separate because it has to come last.
	struct Scene
	{
		const char* name;
		SoftwarePrimitivesRegs regs;
		uint32_t prim;
		std::vector<SoftwarePrimitivesVertex> vertices;
		bool mipmapped = false; // the draw samples mipmap levels
	};

	// Both renderers start from the same local memory, get the same packets and draw. One local
	// memory exists at a time: the software renderer draws first.
	void RunScene(const Scene& s)
	{
		SCOPED_TRACE(s.name);

		// Hashed words fill all of memory, so frame, depth, textures and palettes have contents
		// without any upload, and a write to a wrong address is very likely to change something.
		std::vector<uint8_t> initial(0x400000);
		for (size_t i = 0; i < initial.size(); i += 4)
		{
			const uint32_t h = SoftwarePrimitivesHash(static_cast<uint32_t>(i / 4) + 1);
			std::memcpy(&initial[i], &h, 4);
		}
		// Defaults: attributes come from PRIM, the scissor is as large as it can be, the frame is
		// 64 pixels wide at address 0, and depth is masked.
		SoftwarePrimitivesRegs regs = {{GIF_A_D_REG_PRMODECONT, 1},
			{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 2047, 0, 2047)}, {GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32)},
			{GIF_A_D_REG_ZBUF_1, ZbufReg(0x40, PSMZ32, true)}};
		regs.insert(regs.end(), s.regs.begin(), s.regs.end());
		regs.push_back({GIF_A_D_REG_PRIM, s.prim});

		// The hardware renderer has to be gone before the software one is made, and the software
		// one is destroyed again before Open below.
		gs.reset();
		std::vector<uint8_t> sw_result;
		{
			isa_native::GSRendererSW::InitConvertVertexTable();
			auto sw = std::make_unique<isa_native::GSRendererSW>(options,
				std::unique_ptr<isa_native::IRasterizer>(new SoftwarePrimitivesPlainRasterizer()));
			// Memory is filled before the registers are sent, because a TEX0 write can load the
			// palette from it.
			std::memcpy(sw->m_mem.GetStorage(), initial.data(), initial.size());
			SendSoftwarePrimitivesRegs(*sw, regs);
			SendSoftwarePrimitivesVertices(*sw, s.vertices);
			// Flush draws what is still queued. The result is copied out before Destroy, since the
			// memory belongs to this renderer.
			sw->Flush(GSFlushReason::UNKNOWN);
			sw->Sync();
			sw_result.assign(sw->m_mem.GetStorage(), sw->m_mem.GetStorage() + initial.size());
			sw->Destroy();
		}
		// Without this check, a scene that draws nothing in either renderer would pass as equal.
		EXPECT_NE(std::memcmp(sw_result.data(), initial.data(), initial.size()), 0) << "the scene draws nothing";

		Open();
		std::memcpy(gs->m_mem.GetStorage(), initial.data(), initial.size());
		SendSoftwarePrimitivesRegs(*gs, regs);
		SendSoftwarePrimitivesVertices(*gs, s.vertices);
		bool mipmapped = false;
		// The mipmap state is read inside the flush, where it describes this draw. Comparing it
		// with the scene's flag shows that a mipmapped scene really uses that code.
		EXPECT_TRUE(DrawQueued(true, true, [&] { mipmapped = gs->IsMipMapActive(); }));
		EXPECT_EQ(mipmapped, s.mipmapped);

		const uint8_t* hw_mem = gs->m_mem.GetStorage();
		size_t differences = 0, first = 0;
		// Compares every byte, including those outside the frame. The counter only advances on a
		// difference, and its old value of 0 marks the first one, whose offset is reported.
		for (size_t i = 0; i < initial.size(); i++)
		{
			if (hw_mem[i] != sw_result[i] && differences++ == 0)
				first = i;
		}
		EXPECT_EQ(differences, 0u) << "first differing byte at 0x" << std::hex << first;
	}

	// K is a signed 12-bit number with four fraction bits: 16 is 1.0, and the mask turns -16 into
	// 0xFF0 so that its sign does not spill into higher bits.
	static constexpr uint64_t Tex1Reg(uint32_t mxl, bool mmag, uint32_t mmin, bool lcm = false, uint32_t l = 0,
		int32_t k = 0)
	{
		return static_cast<uint64_t>(lcm) | (uint64_t{mxl} << 2) | (uint64_t{mmag} << 5) | (uint64_t{mmin} << 6) |
			   (uint64_t{l} << 19) | (static_cast<uint64_t>(static_cast<uint32_t>(k) & 0xFFF) << 32);
	}
	// For a region repeat, the minimum is the mask and the maximum the fixed bits. With 7 and 2,
	// texel 5 becomes (5 & 7) | 2 = 7. The values are not masked here and must stay below 1024.
	static constexpr uint64_t ClampReg(uint32_t wms, uint32_t wmt, uint32_t minu = 0, uint32_t maxu = 0,
		uint32_t minv = 0, uint32_t maxv = 0)
	{
		return wms | (wmt << 2) | (uint64_t{minu} << 4) | (uint64_t{maxu} << 14) | (uint64_t{minv} << 24) |
			   (uint64_t{maxv} << 34);
	}
	static constexpr uint64_t Tfx(uint32_t tfx) { return uint64_t{tfx} << 35; }
};

TEST_F(GSRendererHWSoftwarePrimitivesSceneTest, SpritesMatchTheSoftwareRenderer)
{
	const uint32_t c1 = Rgba(200, 100, 50, 128), c2 = Rgba(30, 60, 90, 0x40);
	// Several scenes aim at edges. The scissor 2 to 60 cuts groups of four pixels at both ends,
	// 0xF0000000 does not fit a signed integer, and 0x12345678 is too large for 24-bit depth. The
	// palette scene sets CLD (bit 61), so writing TEX0 loads the colours from block 0x3000.
	const Scene scenes[] = {
		{"flat sprite", {}, GS_SPRITE, {{3, 5, c1}, {40, 33, c1}}},
		{"two sprites on groups of four", {}, GS_SPRITE, {{0, 0, c1}, {16, 8, c1}, {8, 8, c2}, {24, 24, c2}}},
		{"textured sprite, decal", {{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 5, 5) | Tfx(1)}},
			PrimReg(GS_SPRITE, true, true), {{0, 0, c1, 0, 0, 0}, {32, 32, c1, 0, 32, 32}}},
		{"textured sprite, modulated and scaled with bilinear filtering",
			{{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 5, 5)}, {GIF_A_D_REG_TEX1_1, Tex1Reg(0, true, 1)}},
			PrimReg(GS_SPRITE, true, true), {{1, 2, c1, 0, 0, 0}, {49, 42, c1, 0, 32, 32}}},
		{"textured sprite, repeating a region",
			{{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 4, 4)}, {GIF_A_D_REG_CLAMP_1, ClampReg(3, 2, 7, 2, 3, 12)}},
			PrimReg(GS_SPRITE, true, true), {{0, 0, c1, 0, 0, 0}, {40, 40, c1, 0, 40, 40}}},
		{"blended sprite", {{GIF_A_D_REG_ALPHA_1, AlphaReg(0, 1, 0, 1)}}, PrimReg(GS_SPRITE, false, false, true),
			{{2, 2, c2}, {30, 20, c2}}},
		{"masked sprite with an alpha test",
			{{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 5, 5) | Tfx(1)},
				{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT32, 0x00FF00F0u)},
				{GIF_A_D_REG_TEST_1, TestReg(true, ATST_GREATER, 0x80, AFAIL_RGB_ONLY, false, 0)}},
			PrimReg(GS_SPRITE, true, true), {{0, 0, c1, 0, 0, 0}, {32, 32, c1, 0, 32, 32}}},
		{"palette texture",
			{{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 2, PSMT8, 5, 5) | Tfx(1) | (uint64_t{0x3000} << 37) | (uint64_t{1} << 61)}},
			PrimReg(GS_SPRITE, true, true), {{0, 0, c1, 0, 0, 0}, {32, 32, c1, 0, 32, 32}}},
		{"depth tested and written",
			{{GIF_A_D_REG_ZBUF_1, ZbufReg(0x40, PSMZ24, false)},
				{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GEQUAL)}},
			GS_SPRITE, {{0, 0, c1, 0x800000}, {48, 16, c1, 0x800000}}},
		{"32-bit depth above 2^31", {{GIF_A_D_REG_ZBUF_1, ZbufReg(0x40, PSMZ32, false)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_ALWAYS)}},
			GS_SPRITE, {{0, 0, c1, 0xF0000000u}, {16, 16, c1, 0xF0000000u}}},
		{"24-bit depth clamped", {{GIF_A_D_REG_ZBUF_1, ZbufReg(0x40, PSMZ24, false)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_ALWAYS)}},
			GS_SPRITE, {{0, 0, c1, 0x12345678u}, {16, 16, c1, 0x12345678u}}},
		{"textured sprite clipped between groups of four",
			{{GIF_A_D_REG_SCISSOR_1, ScissorValue(2, 60, 0, 63)},
				{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 6, 4) | Tfx(1)}},
			PrimReg(GS_SPRITE, true, true), {{0, 0, c1, 0, 0, 0}, {64, 16, c1, 0, 64, 16}}},
		{"fogged sprite", {{GIF_A_D_REG_FOGCOL, 0x204060}}, PrimReg(GS_SPRITE) | (1u << 5),
			{{0, 0, c1, 0, 0, 0, 0x40}, {16, 16, c1, 0, 0, 0, 0x40}}},
	};
	for (const Scene& s : scenes)
		RunScene(s);
}

TEST_F(GSRendererHWSoftwarePrimitivesSceneTest, MipmappedDrawsMatchTheSoftwareRenderer)
{
	// Levels 1 to 3 and 4 to 6 a few pages apart, each one page wide.
	const uint64_t miptbp1 = (TEX_BP + 0x100) | (uint64_t{1} << 14) | (uint64_t{TEX_BP + 0x140} << 20) |
							 (uint64_t{1} << 34) | (uint64_t{TEX_BP + 0x180} << 40) | (uint64_t{1} << 54);
	// Each level takes 20 bits: a 14-bit address and a 6-bit width. Addresses are 0x40 blocks, or
	// two pages, apart, and level 1 of a 64 x 64 texture (32 x 32 texels) fits in one page, so the
	// levels do not overlap.
	const uint64_t miptbp2 = (TEX_BP + 0x1C0) | (uint64_t{1} << 14) | (uint64_t{TEX_BP + 0x200} << 20) |
							 (uint64_t{1} << 34) | (uint64_t{TEX_BP + 0x240} << 40) | (uint64_t{1} << 54);
	const uint32_t c1 = Rgba(128, 128, 128, 128);
	const std::vector<SoftwarePrimitivesVertex> sprite = {{0, 0, c1, 0, 0, 0}, {32, 32, c1, 0, 64, 64}};
	// LCM is set in all three, so K alone picks the level, whatever the sprite's scale. 16 is
	// level 1; 48 is level 3, beyond the last level, 2; 72 is 4.5, halfway between levels 4 and 5,
	// which is why that scene also needs MIPTBP2.
	const Scene scenes[] = {
		{"constant level 1 of 2",
			{{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 6, 6) | Tfx(1)},
				{GIF_A_D_REG_TEX1_1, Tex1Reg(2, false, 2, true, 0, 16)}, {GIF_A_D_REG_MIPTBP1_1, miptbp1}},
			PrimReg(GS_SPRITE, true, true), sprite, true},
		{"level of detail beyond the last level",
			{{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 6, 6) | Tfx(1)},
				{GIF_A_D_REG_TEX1_1, Tex1Reg(2, false, 3, true, 0, 48)}, {GIF_A_D_REG_MIPTBP1_1, miptbp1}},
			PrimReg(GS_SPRITE, true, true), sprite, true},
		{"MXL 7, blended between levels",
			{{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 6, 6) | Tfx(1)},
				{GIF_A_D_REG_TEX1_1, Tex1Reg(7, true, 5, true, 0, 72)}, {GIF_A_D_REG_MIPTBP1_1, miptbp1},
				{GIF_A_D_REG_MIPTBP2_1, miptbp2}},
			PrimReg(GS_SPRITE, true, true), sprite, true},
	};
	for (const Scene& s : scenes)
		RunScene(s);
}

TEST_F(GSRendererHWSoftwarePrimitivesSceneTest, OtherPrimitivesMatchTheSoftwareRenderer)
{
	const uint32_t c1 = Rgba(200, 100, 50, 128), c2 = Rgba(30, 60, 90, 0x40), c3 = Rgba(255, 0, 128, 255);
	// Bit 3 of PRIM turns on Gouraud shading. The four strip vertices make two triangles that
	// share an edge, with depths tested against the hashed words. Among the points, two lie
	// outside the scissor on one axis each, and two have fractions close to its last pixel, 15,
	// where rounding decides.
	const Scene scenes[] = {
		{"Gouraud triangles dithered into a 16-bit frame",
			{{GIF_A_D_REG_FRAME_1, FrameReg(0, 1, PSMCT16)}, {GIF_A_D_REG_DTHE, 1},
				{GIF_A_D_REG_DIMX, 0x1357246813572468ull}},
			GS_TRIANGLELIST | (1u << 3), {{1, 1, c1}, {40, 5, c2}, {10, 37, c3}, {40, 5, c3}, {10, 37, c2}, {50, 50, c1}}},
		{"triangles with depth", {{GIF_A_D_REG_ZBUF_1, ZbufReg(0x40, PSMZ32, false)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GREATER)}},
			GS_TRIANGLESTRIP, {{0, 0, c1, 0x10000}, {30, 0, c1, 0x90000}, {0, 30, c1, 0x50000}, {30, 30, c1, 0xF0000}}},
		{"points partly outside the scissor", {{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 15, 0, 15)}}, GS_POINTLIST,
			{{3, 3, c1}, {20, 5, c2}, {10, 30, c3}, {15.5f, 4, c1}, {7, 15.75f, c2}}},
		{"lines", {}, GS_LINELIST | (1u << 3), {{0, 0, c1}, {30, 10, c2}, {5, 20, c3}, {6, 40, c1}}},
		{"textured triangles",
			{{GIF_A_D_REG_TEX0_1, Tex0Reg(TEX_BP, 1, PSMCT32, 5, 5)}, {GIF_A_D_REG_TEX1_1, Tex1Reg(0, true, 1)}},
			PrimReg(GS_TRIANGLELIST, true, true), {{0, 0, c1, 0, 0, 0}, {40, 2, c1, 0, 32, 0}, {3, 44, c1, 0, 0, 32}}},
	};
	for (const Scene& s : scenes)
		RunScene(s);
}
} // namespace
