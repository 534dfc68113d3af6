// The hardware draw before its lookups: write masks, the alpha pre-test, the draw rectangle, the
// pending colour-clip resolve, keep flags, the 16-bit clear conversion, texture levels and the
// texture-shuffle guess.

#include "HWEarlyDrawTest.h"

#include "tests/TestLogCapture.h"

#include <algorithm>

namespace
{
using Phase = GSRendererHW::DrawPhaseResult;

// Each test queues registers and vertices, then calls single phases by hand from a FlushWith
// callback, where the queued draw is the current one. A DrawWork carries results from one phase to
// the next, so a test that needs a later phase on the same draw passes the same object on.
class GSRendererHWDrawPhasesTest : public HWEarlyDrawTest
{
protected:
	// One flat sprite from (x0, y0) to (x1, y1) into a PSMCT32 frame at page 0 with width 10.
	void QueueFlatSprite(int x0, int y0, int x1, int y1, uint32_t rgba = Rgba(0x10, 0x20, 0x30, 0x80), uint32_t z = 0)
	{
		// Only PRIM and the vertices are written here. Frame, depth and test registers are
		// whatever the caller wrote before, so SetFrame belongs ahead of this call.
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{x0, y0}, {x1, y1}}, rgba, z);
	}

	// The base is in pages, while MakeTarget and Tex0Reg take blocks: page 0x40 is block 0x40 * 32
	// = 0x800. The width counts units of 64 pixels, so 10 is 640.
	void SetFrame(uint32_t fbmsk = 0, uint32_t psm = PSMCT32, uint32_t fbp = 0, uint32_t fbw = 10)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(fbp, fbw, psm, fbmsk)}});
	}

	static constexpr uint64_t Tex1Reg(bool lcm, uint32_t mxl, uint32_t mmin, int32_t k)
	{
		// K is a signed 12-bit value with four fraction bits. Masking after the unsigned cast
		// keeps a negative K inside its field: -8 becomes 0xFF8, which stands for -0.5, and 24
		// stands for 1.5.
		return static_cast<uint64_t>(lcm) | (static_cast<uint64_t>(mxl) << 2) | (static_cast<uint64_t>(mmin) << 6) |
			   (static_cast<uint64_t>(static_cast<uint32_t>(k) & 0xFFF) << 32);
	}
};

TEST_F(GSRendererHWDrawPhasesTest, WriteMasksDecideWhatTheDrawWritesAndWhenItStops)
{
	struct Case
	{
		const char* name;
		uint32_t fbmsk;
		uint64_t zbuf;
		uint64_t test;
		bool abe;
		uint64_t alpha;
		uint32_t z;
		Phase want;
		bool no_colour, no_depth, depth_tested;
		uint32_t ztst; // after the phase
		bool pabe = false;
		uint32_t vertex_alpha = 0x80;
	};
	const uint64_t zge = TestReg(false, 0, 0, 0, true, ZTST_GEQUAL);
	// At depth 0xFFFFFF no stored 24-bit value can be greater, so GEQUAL becomes ALWAYS and the
	// draw no longer counts as depth tested. At 0x10 the test can still fail and stays. The blend
	// rows mask alpha with 0xFF000000 because blending touches RGB only; a written alpha would
	// still change the frame.
	const Case cases[] = {
		{"frame and depth masked", 0xFFFFFFFFu, ZbufReg(0x100, PSMZ32, true), 0, false, 0, 0, Phase::Return, true, true,
			false, ZTST_ALWAYS},
		{"GEQUAL at the 24-bit maximum", 0, ZbufReg(0x100, PSMZ24, false), zge, false, 0, 0xFFFFFF, Phase::Continue, false,
			false, false, ZTST_ALWAYS},
		{"GEQUAL below the maximum", 0, ZbufReg(0x100, PSMZ24, false), zge, false, 0, 0x10, Phase::Continue, false, false,
			true, ZTST_GEQUAL},
		// (Cs - Cs) * As + Cd on RGB only leaves the frame as it was.
		{"blend keeps Cd, depth masked", 0xFF000000u, ZbufReg(0x100, PSMZ32, true), 0, true, AlphaReg(0, 0, 0, 1), 0,
			Phase::Return, true, true, false, ZTST_ALWAYS},
		// The same blend while depth is written: the draw goes on for its depth.
		{"blend keeps Cd, depth written", 0xFF000000u, ZbufReg(0x100, PSMZ32, false),
			TestReg(false, 0, 0, 0, true, ZTST_GEQUAL), true, AlphaReg(0, 0, 0, 1), 0x10, Phase::Continue, true, false,
			true, ZTST_GEQUAL},
		// With PABE a pixel whose alpha is below 128 is not blended and takes Cs: the draw goes on.
		{"blend keeps Cd, depth masked, PABE, alpha below 128", 0xFF000000u, ZbufReg(0x100, PSMZ32, true), 0, true,
			AlphaReg(0, 0, 0, 1), 0, Phase::Continue, false, true, false, ZTST_ALWAYS, true, 0x7F},
		{"blend keeps Cd, depth masked, PABE, alpha 128", 0xFF000000u, ZbufReg(0x100, PSMZ32, true), 0, true,
			AlphaReg(0, 0, 0, 1), 0, Phase::Return, true, true, false, ZTST_ALWAYS, true, 0x80},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// No AA1 here: the alpha range is the vertices' own.
		gs->coverage_alpha_supported = false;
		SetFrame(c.fbmsk);
		WriteRegs({{GIF_A_D_REG_ZBUF_1, c.zbuf}, {GIF_A_D_REG_TEST_1, c.test}, {GIF_A_D_REG_ALPHA_1, c.alpha},
			{GIF_A_D_REG_PABE, c.pabe ? 1u : 0u}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, c.abe)}});
		SendSprites({{0, 0}, {64, 64}}, Rgba(0x10, 0x20, 0x30, c.vertex_alpha), c.z);
		GSRendererHW::DrawWork w;
		// Starts at a value that no row expects, so a callback that never ran would fail the
		// comparison below.
		Phase result = Phase::End;
		FlushWith([&] {
			result = gs->DrawMasksAndRect(w);
			EXPECT_EQ(gs->m_working_regs.TEST.ZTST, c.ztst);
		});
		EXPECT_EQ(result, c.want);
		// These flags describe the effective result and not just the mask registers: a blend that
		// keeps Cd sets no_colour although FBMSK leaves RGB writable.
		EXPECT_EQ(w.no_colour, c.no_colour);
		EXPECT_EQ(w.no_depth, c.no_depth);
		EXPECT_EQ(w.depth_tested, c.depth_tested);
	}
}

// An anti-aliased line takes its alpha from edge coverage. When the device lacks that, the alpha
// test is decided as if every pixel had alpha 128, whatever the vertices carry.
TEST_F(GSRendererHWDrawPhasesTest, CoverageAlphaTheDeviceCannotGiveCountsAs128)
{
	struct Case
	{
		uint32_t aref;
		bool ate;
		uint32_t atst;
	};
	// GREATER: 128 > 127 passes everywhere; 128 > 128 passes nowhere.
	const Case cases[] = {{127, false, 0}, {128, true, ATST_NEVER}};
	// A test that passes everywhere is switched off, and one that passes nowhere stays on as
	// NEVER. The 0 in the first row is a filler, since ATST is compared only while ATE is on.
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.aref);
		Reopen();
		gs->coverage_alpha_supported = false;
		SetFrame();
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEST_1, TestReg(true, ATST_GREATER, c.aref, AFAIL_KEEP, false, 0)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_LINELIST, false, false, false, true) | (1u << 3)}});
		// Alpha from 0 to 255: the test cannot be settled from the vertex colours.
		WriteRegs({{GIF_A_D_REG_RGBAQ, Rgba(0, 0, 0, 0) | (uint64_t{0x3F800000} << 32)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)},
			{GIF_A_D_REG_RGBAQ, Rgba(0, 0, 0, 255) | (uint64_t{0x3F800000} << 32)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 16 * 16, 0)}});
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			// Set inside the flush, before the phase reads it. With 0 to 255, GREATER against 127
			// or 128 could go either way, so a settled result can only come from the substituted
			// 128.
			gs->m_vt.m_alpha = GSVertexTrace::AlphaRange{0, 255, 0, 255, true};
			EXPECT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			EXPECT_EQ(gs->m_working_regs.TEST.ATE, c.ate);
			if (c.ate)
			{
				EXPECT_EQ(gs->m_working_regs.TEST.ATST, c.atst);
			}
		});
	}
}

TEST_F(GSRendererHWDrawPhasesTest, DrawRectangleRoundsTheTraceAndIsClippedToTheScissor)
{
	struct Case
	{
		const char* name;
		float x0, y0, x1, y1;
		uint64_t scissor;
		Phase want;
		GSRect unclipped, rect;
	};
	const uint64_t full = ScissorValue(0, 2047, 0, 2047);
	// In the second row 0.2 + 0.4 is 0.6 and rounds to 1, while 0.0 + 0.4 rounds back to 0; the
	// far edges 63.7 and 31.6 end at 64 and 32. SCISSOR bounds are inclusive and rectangles
	// exclude their right and bottom edges, so 0 to 31 by 0 to 15 clips to 32 x 16.
	const Case cases[] = {
		// 10.1 + 0.4 is 10.5, which rounds to the even 10; an empty extent gets one pixel.
		{"one point", 10.1f, 5.0f, 10.1f, 5.0f, full, Phase::Continue, {10, 5, 11, 6}, {10, 5, 11, 6}},
		{"edges pushed up", 0.2f, 0.0f, 63.7f, 31.6f, full, Phase::Continue, {1, 0, 64, 32}, {1, 0, 64, 32}},
		{"clipped", 0.0f, 0.0f, 64.0f, 64.0f, ScissorValue(0, 31, 0, 15), Phase::Continue, {0, 0, 64, 64},
			{0, 0, 32, 16}},
		{"outside the scissor", 100.0f, 100.0f, 120.0f, 120.0f, ScissorValue(0, 31, 0, 15), Phase::Return,
			{100, 100, 120, 120}, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		SetFrame();
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}, {GIF_A_D_REG_SCISSOR_1, c.scissor}});
		QueueFlatSprite(0, 0, 64, 64);
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			// The queued sprite has whole-pixel corners, so the fractional bounds are written
			// straight into the vertex trace before the phase rounds them.
			gs->m_vt.m_min.p[0] = c.x0;
			gs->m_vt.m_min.p[1] = c.y0;
			gs->m_vt.m_max.p[0] = c.x1;
			gs->m_vt.m_max.p[1] = c.y1;
			EXPECT_EQ(gs->DrawMasksAndRect(w), c.want);
			// The rectangle before clipping is kept as well, and it is filled in even when the
			// draw ends because nothing lies inside the scissor.
			EXPECT_EQ(gs->m_draw_rect_original, c.unclipped);
			// An ended draw has no clipped rectangle to compare, so the empty one in the last row
			// goes unused.
			if (c.want == Phase::Continue)
			{
				EXPECT_EQ(gs->m_draw_rect, c.rect);
			}
		});
	}
}

TEST_F(GSRendererHWDrawPhasesTest, TextureCountsOnlyWhenTheResultCanDependOnIt)
{
	struct Case
	{
		const char* name;
		bool abe;
		uint64_t alpha;
		bool tcc;
		bool want;
		bool pabe = false;
	};
	const uint64_t no_source = AlphaReg(2, 2, 0, 2); // (0 - 0) * As + 0
	// With TCC set the texture also supplies alpha. Blending does not replace alpha and the frame
	// mask is 0, so the texture still matters although its colour drops out of the blend.
	const Case cases[] = {
		{"no blend", false, 0, false, true},
		{"blend without the source colour, TCC clear", true, no_source, false, false},
		{"blend without the source colour, TCC set", true, no_source, true, true},
		{"ordinary blend", true, AlphaReg(0, 1, 0, 1), false, true},
		// PABE leaves pixels whose alpha is below 128 unblended: they are the texture's colour.
		{"blend without the source colour, PABE, alpha below 128", true, no_source, false, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		SetFrame();
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}, {GIF_A_D_REG_ALPHA_1, c.alpha},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 4, PSMCT32, 8, 8, c.tcc)},
			{GIF_A_D_REG_PABE, c.pabe ? 1u : 0u}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true, c.abe)}});
		// Vertex alpha is 0x40. With TCC clear that is the source alpha, so in the PABE row every
		// pixel is below 128 and goes unblended.
		SendSprites({{0, 0, 0, 0}, {64, 64, 64, 64}}, Rgba(0x80, 0x80, 0x80, 0x40), 0);
		GSRendererHW::DrawWork w;
		FlushWith([&] { EXPECT_EQ(gs->DrawMasksAndRect(w), Phase::Continue); });
		EXPECT_EQ(gs->m_draw_textured, c.want);
	}
}

TEST_F(GSRendererHWDrawPhasesTest, SoftwarePrimitiveHookTakesAnEligibleDraw)
{
	// Static, so that the hook below can count without capturing anything. It is reset in each
	// pass because it outlives the loop body.
	static int s_hook_calls = 0;
	for (const bool eligible : {true, false})
	{
		SCOPED_TRACE(eligible);
		options.UserHacks_CPUSpriteRenderBW = 2;
		options.UserHacks_CPUSpriteRenderLevel = 1;
		Reopen();
		s_hook_calls = 0;
		// Returning true reports the draw as done, which the phase passes on as Return. A renderer
		// from Reopen starts without this hook, so it is installed again in each pass.
		gs->m_software_primitive_hook = [](GSRendererHW&, bool invalidate, bool transfer) {
			EXPECT_TRUE(invalidate);
			EXPECT_TRUE(transfer);
			s_hook_calls++;
			return true;
		};
		// The configured limit is a frame width of 2. A width of 2 still qualifies, while 4 leaves
		// the draw to the hardware path and the hook uncalled.
		SetFrame(0, PSMCT32, 0, eligible ? 2 : 4);
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}});
		QueueFlatSprite(0, 0, 64, 64);
		GSRendererHW::DrawWork w;
		FlushWith([&] { EXPECT_EQ(gs->DrawMasksAndRect(w), eligible ? Phase::Return : Phase::Continue); });
		EXPECT_EQ(s_hook_calls, eligible ? 1 : 0);
	}
}

TEST_F(GSRendererHWDrawPhasesTest, PendingColourClipIsResolvedIntoItsTargetOrKeptWithAWarning)
{
	for (const bool target_exists : {true, false})
	{
		SCOPED_TRACE(target_exists);
		Reopen();
		// Stands for the texture an earlier colour-clip draw left behind. The frame register and
		// update area set next say where it belongs and which part of it has to be written back.
		device.SetColorClipTexture(device.CreateRenderTarget(64, 64, GSTexture::Format::ColorClip));
		gs->m_draw_config.colclip_frame.U64 = FrameReg(0x40, 1, PSMCT32);
		gs->m_draw_config.colclip_update_area = GSRect{0, 0, 32, 16};
		// The same place as the saved frame register, page 0x40, given in blocks. Without this
		// target the resolve has nowhere to write.
		if (target_exists)
			MakeTarget(PSMCT32, 0x40 * 32, 1, 64, 64);

		// The draw moves on to frame 0.
		SetFrame();
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}});
		QueueFlatSprite(0, 0, 64, 64);
		// Cleared after the setup, so the count below covers only what the flushed draw asks of
		// the device.
		device.calls.clear();
		TestLogCapture log(Console::LogLevel::Verbose);
		GSRendererHW::DrawWork w;
		FlushWith([&] { gs->DrawMasksAndRect(w); });

		const bool stretched = std::count(device.calls.begin(), device.calls.end(), "StretchRect") == 1;
		EXPECT_EQ(stretched, target_exists);
		// A successful resolve gives up the colour-clip texture. On failure it stays on the
		// device, so its contents are not lost.
		EXPECT_EQ(device.GetColorClipTexture() == nullptr, target_exists);
		EXPECT_EQ(log.Contains("HW: Error resolving colclip texture for pre-draw resolve"), !target_exists);
	}
}

TEST_F(GSRendererHWDrawPhasesTest, KeepFlagsFollowCoverageMasksAndBlend)
{
	struct Case
	{
		const char* name;
		int x0, y0;
		uint32_t fbmsk;
		bool abe;
		uint64_t alpha;
		bool keep_depth, keep_colour, keep_alpha;
	};
	// Old contents matter wherever the draw does not replace them. Masked alpha keeps alpha alone.
	// A start at (8, 8) leaves pixels uncovered and keeps everything. (Cs - Cd) * As + Cd reads
	// the frame's colour but only the source's alpha, so colour is kept and alpha is not.
	const Case cases[] = {
		{"whole area from the origin", 0, 0, 0, false, 0, false, false, false},
		{"alpha masked", 0, 0, 0xFF000000u, false, 0, false, false, true},
		{"not from the origin", 8, 8, 0, false, 0, true, true, true},
		{"blend reads the frame", 0, 0, 0, true, AlphaReg(0, 1, 0, 1), false, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		SetFrame(c.fbmsk);
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}, {GIF_A_D_REG_ALPHA_1, c.alpha},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, false, false, c.abe)}});
		SendSprites({{c.x0, c.y0}, {64, 64}}, Rgba(0x10, 0x20, 0x30, 0x40), 0);
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			// The second phase works on what the first one stored in w, so the order is fixed. A
			// failed ASSERT leaves only this callback; the expectations after the flush still run.
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			gs->DrawKeepFlagsAndClears(w);
		});
		EXPECT_EQ(w.keep_depth, c.keep_depth);
		EXPECT_EQ(w.keep_colour, c.keep_colour);
		EXPECT_EQ(w.keep_alpha, c.keep_alpha);
		// Covers colour and alpha only; keep_depth is left out.
		EXPECT_EQ(w.keep_any, c.keep_colour || c.keep_alpha);
	}
}

// One 32-bit pixel occupies the space of two 16-bit ones, so a 32-bit clear can be restated in 16
// bits only if its upper and lower halves agree, in the colour and in the mask.
TEST_F(GSRendererHWDrawPhasesTest, ThirtyTwoBitClearOfASixteenBitBufferBecomesASixteenBitClear)
{
	struct Case
	{
		const char* name;
		uint32_t colour, fbmsk;
		bool converted;
		uint32_t want_colour, want_fbmsk;
	};
	// Five-bit channels move up by three: 0x1F becomes 0xF8, so red and blue give 0x00F800F8. The
	// mask bit 0x8000 is the 16-bit alpha and becomes bit 31, 0x80000000.
	const Case cases[] = {
		// 0x7C1F twice: red 0x1F, green 0, blue 0x1F.
		{"colour repeated in both halves", 0x7C1F7C1F, 0, true, 0x00F800F8, 0},
		{"mask repeated too", 0x7C1F7C1F, 0x80008000u, true, 0x00F800F8, 0x80000000u},
		{"halves differ", 0x7C1F0000, 0, false, 0x7C1F0000, 0},
		{"zero colour, zero mask", 0, 0, false, 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// The tracked 16-bit target at the same address shows what the cleared memory is used as.
		MakeTarget(PSMCT16, 0, 10, 640, 448);
		SetFrame(c.fbmsk);
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}});
		QueueFlatSprite(0, 0, 640, 224, c.colour);
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			ASSERT_NE(w.clear_class, 0);
			gs->DrawKeepFlagsAndClears(w);
			const GSRendererHW::WorkingRegs& r = gs->m_working_regs;
			EXPECT_EQ(r.FRAME.PSM, c.converted ? PSMCT16 : PSMCT32);
			EXPECT_EQ(static_cast<uint32_t>(r.FRAME.FBMSK), c.want_fbmsk);
			// A flat sprite takes its colour from its second vertex, hence index 1. Element 2 is
			// the packed RGBA word, which the conversion rewrites in place.
			EXPECT_EQ(gs->m_vertex_queue->buffer[1].ST_RGBA_Q[2], c.want_colour);
			// A 32-bit page is 64 x 32 pixels and a 16-bit page 64 x 64, so the same memory needs
			// twice the lines: 224 becomes 448.
			EXPECT_EQ(gs->m_draw_rect.bottom, c.converted ? 448 : 224);
			if (c.converted)
			{
				// With TA1 at 0x80 a set 16-bit alpha bit expands to 128, and with AEM at 0 black
				// pixels get no special alpha.
				EXPECT_EQ(r.TEXA.TA1, 0x80u);
				EXPECT_EQ(r.TEXA.AEM, 0u);
			}
		});
	}
}

TEST_F(GSRendererHWDrawPhasesTest, ChannelShuffleRunStartsOnADrawReadingItsOwnFrame)
{
	for (const bool own_frame : {true, false})
	{
		SCOPED_TRACE(own_frame);
		Reopen();
		// 8 x 2 sprites reading an 8-bit view of the frame: one step of a channel shuffle.
		SetFrame(0xFF00FFFFu, PSMCT32, 0x20, 4);
		// Block 0x20 * 32 is the frame's own page 0x20. The texture width is 8 against the frame's
		// 4 because an 8-bit page is 128 texels wide and a 32-bit page 64 pixels. Block 0x3000
		// lies outside the frame.
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(own_frame ? 0x20 * 32 : 0x3000, 8, PSMT8, 8, 8)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, 0, 0}, {8, 2, 8, 2}, {8, 0, 8, 0}, {16, 2, 16, 2}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			EXPECT_EQ(gs->DrawKeepFlagsAndClears(w), Phase::Continue);
		});
		EXPECT_EQ(gs->m_cs_running, own_frame);
		if (own_frame)
		{
			// The run remembers the mask it began with. 0xFF00FFFF leaves only bits 16 to 23, the
			// blue channel, writable.
			EXPECT_EQ(gs->m_cs_fbmsk, 0xFF00FFFFu);
		}
	}
}

TEST_F(GSRendererHWDrawPhasesTest, ClearIsWidenedToTheFrameWidthTheNextDrawUses)
{
	Reopen();
	SetFrame(0, PSMCT32, 0, 5);
	WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}});
	// Queued while the frame is 5 wide, so 320 pixels fill its whole width. The width of 10
	// written afterwards belongs to the following draw.
	QueueFlatSprite(0, 0, 320, 64, Rgba(1, 2, 3, 4));
	// The next draw already works on the same frame at twice the width.
	SetFrame(0, PSMCT32, 0, 10);
	GSRendererHW::DrawWork w;
	FlushWith([&] {
		ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
		gs->DrawKeepFlagsAndClears(w);
		// 2 page rows of 5 pages are 1 row of 10.
		EXPECT_EQ(gs->m_working_regs.FRAME.FBW, 10u);
		// The cleared memory stays the same: 5 pages by 2 rows and 10 pages by 1 row are both 10
		// pages.
		EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 640, 32}));
		// The context's frame offset has to change together with FRAME, or addresses would still
		// be worked out for the old width.
		EXPECT_EQ(gs->m_context->offset.fb.bw, 10u);
	});
}

TEST_F(GSRendererHWDrawPhasesTest, TallOnePageClearIsReshapedToTheGuessedFrameWidth)
{
	struct Case
	{
		const char* name;
		bool known_width;
		uint32_t fbp;
	};
	// Both frame pages are tried, so the width must be found at page 0 as well as at a nonzero
	// base. Without a target nothing tells the width and the clear keeps its shape.
	const Case cases[] = {{"target at page 1", true, 1}, {"target at page 0", true, 0}, {"no target", false, 1}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const bool known_width = c.known_width;
		Reopen();
		// A target ten pages wide at the frame tells the real width.
		if (known_width)
			MakeTarget(PSMCT32, c.fbp * 32, 10, 640, 448);
		SetFrame(0, PSMCT32, c.fbp, 1);
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}});
		// 1024 lines are 32 page rows of 32 lines, far taller than a screen for a frame that is
		// one page wide.
		QueueFlatSprite(0, 0, 64, 1024, Rgba(1, 2, 3, 4));
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			EXPECT_EQ(gs->DrawKeepFlagsAndClears(w), Phase::Continue);
			EXPECT_EQ(w.clear_class, 1);
			if (known_width)
			{
				// 32 page rows of one page are 3 whole rows of ten.
				EXPECT_EQ(gs->m_working_regs.FRAME.FBW, 10u);
				EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 640, 96}));
			}
			else
			{
				EXPECT_EQ(gs->m_working_regs.FRAME.FBW, 1u);
				EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 0, 64, 1024}));
			}
		});
		// The draw remains marked as tall only if it was not reshaped; after reshaping it is an
		// ordinary wide clear.
		EXPECT_EQ(w.tall, !known_width);
	}
}

TEST_F(GSRendererHWDrawPhasesTest, WholePageClearDropsTheTemporaryDepthBufferItOverwrites)
{
	struct Case
	{
		const char* name;
		uint32_t temp_base;
		bool dropped;
	};
	// The clear covers 10 x 14 = 140 pages, or 4480 blocks (0x1180), from block 0. A base of 0
	// falls inside that, and 0x3000 lies well past its end.
	const Case cases[] = {{"temporary depth at the frame", 0, true}, {"temporary depth elsewhere", 0x3000, false}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		// release() hands the texture to the cache, which owns it from here on; the test must not
		// free it.
		gs->m_texture_cache->SetTemporaryZ(device.CreateDepthStencil(64, 64).release());
		gs->m_texture_cache->SetTemporaryZInfo(c.temp_base, 0, 0);
		SetFrame();
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)}});
		// A zero clear of whole page rows.
		QueueFlatSprite(0, 0, 640, 448, 0);
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			gs->DrawKeepFlagsAndClears(w);
		});
		EXPECT_EQ(gs->m_texture_cache->GetTemporaryZ() == nullptr, c.dropped);
	}
}

TEST_F(GSRendererHWDrawPhasesTest, MipmapLevelRangeFromLodAndTex1)
{
	struct Case
	{
		const char* name;
		bool lcm;
		uint32_t mxl, mmin;
		int32_t k;
		float lod_min, lod_max;
		std::array<int32_t, 2> want;
	};
	// With LCM set, K alone gives the level and the traced 0.5 is ignored. MMIN 4 picks one level
	// and MMIN 5 blends two, so K = 20, or 1.25, samples levels 1 and 2. Without LCM, 1.45 to 2.2
	// widens to 1 and 3, and 1.45 to 4.5 would reach 5 but stops at MXL 2.
	const Case cases[] = {
		// MXL 7 is not a level: the top is 6.
		{"fixed LOD past the top, MXL 7", true, 7, 4, 100 * 16, 100.0f, 100.0f, {6, 6}},
		{"fixed LOD -0.5 is level 0", true, 3, 4, -8, 0.5f, 0.5f, {0, 0}},
		{"fixed LOD 1.5 is level 2", true, 3, 4, 24, 0.5f, 0.5f, {2, 2}},
		// A blend of two levels at a fixed LOD samples both levels around it.
		{"fixed LOD 1.25 between levels", true, 3, 5, 20, 0.5f, 0.5f, {1, 2}},
		{"fixed LOD 2 between levels", true, 3, 5, 32, 0.5f, 0.5f, {2, 2}},
		{"fixed LOD -0.5 between levels", true, 3, 5, -8, 0.5f, 0.5f, {0, 0}},
		// 1.45 + 1/16 rounds to 2; the maximum's ceiling is 2.
		{"nearest level at 1.45", false, 3, 4, 0, 1.45f, 1.45f, {2, 2}},
		{"linear between levels", false, 3, 5, 0, 1.45f, 2.2f, {1, 3}},
		{"capped at MXL", false, 2, 5, 0, 1.45f, 4.5f, {1, 2}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		SetFrame();
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 4, PSMCT32, 8, 8)},
			{GIF_A_D_REG_TEX1_1, Tex1Reg(c.lcm, c.mxl, c.mmin, c.k)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true)}});
		// The value 0x3F800000 is 1.0 in both S and T, so the sprite spans the texture once. PRIM
		// selects ST coordinates here, not UV.
		WriteRegs({{GIF_A_D_REG_ST, 0}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)},
			{GIF_A_D_REG_ST, 0x3F8000003F800000ull}, {GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 64 * 16, 0)}});
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			// Replaces the traced LOD range, so the expected levels do not depend on the sprite's
			// size. DrawTextureLevels runs without the earlier phase here.
			gs->m_vt.m_lod[0] = c.lod_min;
			gs->m_vt.m_lod[1] = c.lod_max;
			gs->DrawTextureLevels(w);
		});
		EXPECT_EQ(gs->m_tex_lod_range, c.want);
		EXPECT_EQ(w.level_range[0], c.want[0]);
		// The source is looked up with the TEX0 of its first level, sizes included.
		EXPECT_EQ(w.level_TEX0.TW, 8u - static_cast<uint32_t>(c.want[0]));
		// The base texture is 2^8 = 256 texels on a side. Starting at level 2 the exponent is 6,
		// which is 64 texels.
		EXPECT_EQ(w.level_TEX0.TH, 8u - static_cast<uint32_t>(c.want[0]));
	}
}

TEST_F(GSRendererHWDrawPhasesTest, TextureRegionIsEstimatedFromTheCoordinatesBelow512)
{
	struct Case
	{
		const char* name;
		float max_u;
		bool estimated;
	};
	// The texture is declared with 2^10 = 1024 texels a side, more than the sprite reads. A
	// maximum of 300 is under 512 and becomes the region's edge; 512 itself is already too large
	// for an estimate.
	const Case cases[] = {{"texels up to 300", 300.0f, true}, {"texels up to 512", 512.0f, false}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_EstimateTextureRegion = true;
		Reopen();
		SetFrame();
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 16, PSMCT32, 10, 10)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, 0, 0}, {64, 64, c.max_u, 200}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			gs->DrawTextureLevels(w);
		});
		if (c.estimated)
		{
			// Both axes switch to region clamp, with the largest coordinates used, 300 and 200, as
			// upper bounds.
			EXPECT_EQ(w.level_CLAMP.WMS, CLAMP_REGION_CLAMP);
			EXPECT_EQ(w.level_CLAMP.WMT, CLAMP_REGION_CLAMP);
			EXPECT_EQ(w.level_CLAMP.MAXU, 300u);
			EXPECT_EQ(w.level_CLAMP.MAXV, 200u);
		}
		else
		{
			// Without an estimate the CLAMP of the draw goes through unchanged.
			EXPECT_EQ(w.level_CLAMP.WMS, CLAMP_REPEAT);
			EXPECT_EQ(w.level_CLAMP.MAXU, 0u);
		}
	}
}

TEST_F(GSRendererHWDrawPhasesTest, SixteenBitCopyEightPixelsOffIsATextureShuffle)
{
	struct Case
	{
		const char* name;
		float u0, u1;
		bool want;
	};
	// In a 16-bit view of 32-bit pixels, the lower halves fill the first eight columns and the
	// upper halves the next eight. Reading 8 to 16 and writing 0 to 8 therefore moves blue and
	// alpha into red and green, while equal positions move nothing between channels.
	const Case cases[] = {
		{"texels 8 to 16 drawn at 0 to 8", 8.0f, 16.0f, true},
		{"texels drawn where they lie", 0.0f, 8.0f, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		SetFrame(0, PSMCT16, 0x10, 1);
		// Texture block 0x200 is frame page 0x10 (0x10 * 32), so the draw reads the memory it
		// writes, in the same 16-bit format.
		WriteRegs({{GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, Tex0Reg(0x200, 1, PSMCT16, 6, 6)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, c.u0, 0}, {8, 64, c.u1, 64}}, Rgba(0x80, 0x80, 0x80, 0x80), 0);
		GSRendererHW::DrawWork w;
		FlushWith([&] {
			ASSERT_EQ(gs->DrawMasksAndRect(w), Phase::Continue);
			gs->DrawTextureLevels(w);
		});
		EXPECT_EQ(w.texture_shuffle, c.want);
	}
}

} // namespace

namespace
{
// The hardware renderer with its own Draw, for the phases run in order.
class GSHWPhasesFullDrawRenderer final : public GSRendererHW
{
public:
	using GSRendererHW::GSRendererHW;
	using GSRendererHW::m_texture_cache;

	void Send(const GIFPacketBuilder& b)
	{
		Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
	}

	using GSRendererHW::m_working_regs;
};

// Runs the complete draw instead of single phases, because the scissor is changed for the
// rewritten clear and put back only by the end of the draw.
TEST(GSRendererHWDrawPhasesFullDrawTest, RewrittenClearEndsWithTheContextScissorRestored)
{
	KorvuConfig::GSOptions options;
	GSTestDevice device;
	GSTestDeviceScope scope(device);
	device.SetOptions(options);
	auto gs = std::make_unique<GSHWPhasesFullDrawRenderer>(options);
	auto write = [&](std::initializer_list<std::pair<uint32_t, uint64_t>> regs) {
		GIFPacketBuilder b;
		b.ADList(regs);
		gs->Send(b);
	};
	// The colour is the same 32-bit number as the depth of the vertices, so both buffers receive
	// one value and a single colour clear can stand for both.
	const uint64_t rgbaq = 0x11223344ull | (uint64_t{0x3F800000} << 32);
	// Frame page 10 and depth page 11 cleared together in 64-pixel strips: the draw becomes one
	// colour clear a page wider, with its own scissor.
	write({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
		{GIF_A_D_REG_FRAME_1, 10 | (uint64_t{10} << 16)}, {GIF_A_D_REG_ZBUF_1, 11 | (uint64_t{PSMZ32 & 0x3F} << 24)},
		{GIF_A_D_REG_TEST_1, (uint64_t{1} << 16) | (uint64_t{ZTST_ALWAYS} << 17)}, {GIF_A_D_REG_PRIM, GS_SPRITE},
		{GIF_A_D_REG_RGBAQ, rgbaq}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0x11223344)},
		{GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 64 * 16, 0x11223344)}, {GIF_A_D_REG_XYZ2, XYZ2Value(64 * 16, 0, 0x11223344)},
		{GIF_A_D_REG_XYZ2, XYZ2Value(128 * 16, 64 * 16, 0x11223344)}});
	// The strips are still queued until this point; the flush runs them as one draw.
	gs->Flush(GSFlushReason::UNKNOWN);

	// The vertices were sent with depth writes enabled. A set ZMSK shows that the rewrite
	// happened, without which the scissor checks would pass trivially.
	EXPECT_TRUE(gs->m_working_regs.ZBUF.ZMSK) << "the clear was not rewritten";
	// Exclusive edges of the scissor written at the start: 639 and 447 become 640 and 448. A
	// scissor left over from the rewritten clear would carry over into later draws.
	const int32_t* ex = gs->m_draw_env.CTXT[0].scissor.ex;
	EXPECT_EQ(ex[0], 0);
	EXPECT_EQ(ex[1], 0);
	EXPECT_EQ(ex[2], 640);
	EXPECT_EQ(ex[3], 448);
	// The renderer is released while the device and its scope still exist.
	gs.reset();
}
} // namespace
