// The software renderer's per-draw preparation: vertex conversion, the texture-coordinate range
// fix-up and the scanline selector with its global data, checked on a renderer whose draw state is
// set up directly.
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "core/GS/GSLocalMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using isa_native::GSRendererSW;

namespace
{
	// A GS vertex at pixel (x, y) with no XYOFFSET.
	GSVertex V(float x, float y, uint32_t z = 0, uint8_t rgba = 0x80, float s = 0, float t = 0, float q = 1.0f)
	{
		// The zeroed start leaves U, V and FOG at 0, so a test that needs those fields has to set
		// them itself.
		GSVertex v = {};
		// Positions are 12.4 fixed point: pixel 10 becomes 160 and 1.5 becomes 24. Anything finer
		// than a sixteenth is cut off, and the 16-bit field only holds positions from 0 up to just
		// below 4096.
		v.X = static_cast<uint16_t>(x * 16);
		v.Y = static_cast<uint16_t>(y * 16);
		v.Z = z;
		// One value fills all four channels, so vertices that differ in colour differ in alpha as
		// well. The alpha test cases rely on this.
		v.R = v.G = v.B = v.A = rgba;
		v.S = s;
		v.T = t;
		v.Q = q;
		return v;
	}

	// Each test writes registers through env and ctx, calls Queue, optionally overrides parts of
	// the trace in r->m_vt, and then calls Build. The order matters: Queue derives offsets,
	// scissor and trace from the registers, and Build reads all three. Registers keep their values
	// between draws of one test, so a table-driven case has to set every field that an earlier row
	// may have changed.
	class SWSetupTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The conversion table is static and Build calls through it, so it has to be filled
			// before the first draw.
			GSRendererSW::InitConvertVertexTable();
			r = std::make_unique<GSRendererSW>(options, 0);
			env = &r->m_draw_env;
			// The renderer reaches its registers through these three pointers. Aiming them at
			// m_draw_env and context 0 means that writes through env and ctx are what it sees,
			// without sending any register packets.
			r->m_active_env = env;
			r->m_prim = &env->PRIM;
			r->m_context = &env->CTXT[0];
			ctx = &env->CTXT[0];

			// FBW counts units of 64 pixels, so 10 gives the 640 columns that the scissor below
			// spans.
			ctx->FRAME.FBW = 10;
			ctx->FRAME.PSM = PSMCT32;
			ctx->ZBUF.ZBP = 256;
			ctx->ZBUF.PSM = PSMZ32;
			ctx->TEST.ZTE = 1;
			ctx->TEST.ZTST = ZTST_ALWAYS;
			ctx->SCISSOR.SCAX1 = 639;
			ctx->SCISSOR.SCAY1 = 479;
			ctx->TEX0.TBP0 = 0x2000;
			ctx->TEX0.TBW = 1;
			// TW and TH are log2 sizes, so 6 and 6 describe a 64x64 texture. Expected values
			// further down scale S and T by 64 unless a test changes these.
			ctx->TEX0.TW = 6;
			ctx->TEX0.TH = 6;
			ctx->CLAMP.WMS = 1;
			ctx->CLAMP.WMT = 1;
		}

		// Queues the vertices as one draw (indices in order) and traces it the way the GS core does.
		void Queue(uint32_t prim, const std::vector<GSVertex>& vertices)
		{
			env->PRIM.PRIM = prim;
			// Frame and depth pointers count pages of 32 blocks, hence the factor. The offsets are
			// rebuilt for every draw because tests change formats by writing the registers
			// directly. The depth buffer takes its width from FRAME, as ZBUF has none.
			ctx->offset.fb = GSLocalMemory::GetOffset(static_cast<uint32_t>(ctx->FRAME.FBP) * 32,
				static_cast<uint32_t>(ctx->FRAME.FBW), static_cast<uint32_t>(ctx->FRAME.PSM));
			ctx->offset.zb = GSLocalMemory::GetOffset(static_cast<uint32_t>(ctx->ZBUF.ZBP) * 32,
				static_cast<uint32_t>(ctx->FRAME.FBW), static_cast<uint32_t>(ctx->ZBUF.PSM));
			ctx->offset.fzb = r->m_mem.GetPixelOffset(ctx->FRAME, ctx->ZBUF);
			// Build copies ctx->scissor.ex, so this has to follow any change to SCISSOR or
			// XYOFFSET.
			ctx->UpdateScissor();

			const uint32_t n = static_cast<uint32_t>(vertices.size());
			for (uint32_t i = 0; i < n; i++)
			{
				// The vertices go straight into the existing buffers with no capacity check, so
				// draws passed here must stay small. The test that needs more indices grows the
				// buffers itself.
				r->m_vertex_queue->buffer[i] = vertices[i];
				r->m_index_buffer->buffer[i] = static_cast<uint16_t>(i);
			}
			r->m_vertex_queue->head = r->m_vertex_queue->tail = r->m_vertex_queue->next = n;
			r->m_index_buffer->tail = n;
			// The trace is measured last, from the finished buffers and registers. A test that
			// edits the indices afterwards has to call Update again, or the trace describes
			// another draw.
			r->m_vt.Update(r->m_vertex_queue->buffer, r->m_index_buffer->buffer, n, n, GSGetPrimClass(prim));
		}

		// Converts the queued vertices (Q divided per vertex or not) and builds the global data.
		bool Build(bool q_div = false)
		{
			// The class comes from the trace, not from PRIM, so Queue must have run before Build.
			const GSPrimClass prim_class = r->m_vt.m_prim_class;
			const uint32_t n = r->m_vertex_queue->tail;
			// data->vertices points into this vector. The next Build overwrites or reallocates it,
			// so an older SharedData that is kept alive must not be used to read its vertices.
			converted.assign(n, GSVertexSW{});
			const GIFRegPRIM& PRIM = env->PRIM;
			// The index is class * 8 plus three flag bits. A textured S/T draw with division adds
			// 4 + 0 + 1, which is entry 5 of its class.
			GSRendererSW::s_convert_vertex_table[prim_class * 8 + PRIM.TME * 4 + PRIM.FST * 2 + (q_div ? 1 : 0)](
				*ctx, converted.data(), r->m_vertex_queue->buffer, static_cast<int>(n));

			// Assigning data drops the reference to the previous draw. References obtained from
			// Sel() or Global() before this point belong to that draw and must not be used
			// afterwards unless another pointer keeps it alive.
			data = r->vertex_heap.MakeShared<GSRendererSW::SharedData>(r.get());
			data->prim_class = static_cast<int32_t>(prim_class);
			data->vertices = converted.data();
			data->vertex_count = static_cast<int32_t>(n);
			data->scissor = GSRect{ctx->scissor.ex[0], ctx->scissor.ex[1], ctx->scissor.ex[2], ctx->scissor.ex[3]};
			// The right and bottom edges lie one past the last pixel: kTriangle spans 10 to 100
			// and gives 10 to 101. A fractional minimum is rounded up, so 10.5 would start at 11.
			data->bounds = GSRect{static_cast<int32_t>(std::ceil(r->m_vt.m_min.p[0])),
				static_cast<int32_t>(std::ceil(r->m_vt.m_min.p[1])), static_cast<int32_t>(r->m_vt.m_max.p[0]) + 1,
				static_cast<int32_t>(r->m_vt.m_max.p[1]) + 1};
			// The result is false when the draw can have no effect; callers that go on to inspect
			// the selector assert true first.
			return r->BuildScanlineGlobalData(data.get());
		}

		const GSScanlineSelector& Sel() const { return data->global.sel; }
		const GSScanlineGlobalData& Global() const { return data->global; }

		KorvuConfig::GSOptions options;
		std::unique_ptr<GSRendererSW> r;
		GSDrawingEnvironment* env = nullptr;
		GSDrawingContext* ctx = nullptr;
		std::vector<GSVertexSW> converted;
		GSRingHeap::SharedPtr<GSRendererSW::SharedData> data;
	};

	// Depth is constant while colour and alpha run from 0 to 255. The depth tests count on the
	// first, the alpha tests on the second.
	const std::vector<GSVertex> kTriangle = {V(10, 10, 100, 0x00), V(100, 10, 100, 0x80), V(10, 100, 100, 0xFF)};
} // namespace

// --- Vertex conversion -------------------------------------------------------------------------------

TEST_F(SWSetupTest, TriangleVerticesKeepPositionDepthColourAndFog)
{
	// An offset of 0x8000 is 2048 pixels in 12.4. X equals it and lands on 0, while Y is 0x18
	// beyond it, and 24 / 16 is 1.5.
	ctx->XYOFFSET.OFX = 0x8000;
	ctx->XYOFFSET.OFY = 0x8000;
	// TW becomes 4 while TH stays 6, so S scales by 16 and T by 64, and swapping the two axes
	// would show in the results.
	ctx->TEX0.TW = 4;
	GSVertex v = {};
	v.X = 0x8000;
	v.Y = 0x8018; // 1.5 pixels down
	v.Z = 0xFFFFFFFFu;
	v.R = 1;
	v.G = 2;
	v.B = 3;
	v.A = 0xFF;
	v.FOG = 0x80;
	v.S = 0.5f;
	v.T = 0.25f;
	v.Q = 2.0f;
	v.U = 0x18; // 1.5 texels

	GSVertexSW out[4] = {};
	GSRendererSW::ConvertVertexST(*ctx, &out[0], &v, 1);
	GSRendererSW::ConvertVertexSTDiv(*ctx, &out[1], &v, 1);
	GSRendererSW::ConvertVertexUV(*ctx, &out[2], &v, 1);
	GSRendererSW::ConvertVertexPlain(*ctx, &out[3], &v, 1);

	EXPECT_EQ(out[0].p.f[0], 0.0f);
	EXPECT_EQ(out[0].p.f[1], 1.5f);
	// A float cannot hold 0xFFFFFFFF exactly, so depth is stored as a double over the upper half
	// of p. That leaves no room for fog there, which is why fog is read from t.f[3].
	EXPECT_EQ(out[0].p.d[1], 4294967295.0); // all 32 bits of depth
	// Colours are scaled by 128. The largest, 255 * 128 = 32640, still fits in a signed 16-bit
	// lane.
	EXPECT_EQ(out[0].c.f[0], 128.0f);
	EXPECT_EQ(out[0].c.f[3], 255.0f * 128);
	EXPECT_EQ(out[0].t.f[3], 0x80 * 128.0f);

	EXPECT_EQ(out[0].t.f[0], 0.5f * 16 * 65536); // S x 2^TW in 16.16
	EXPECT_EQ(out[0].t.f[2], 2.0f);
	EXPECT_EQ(out[1].t.f[0], 0.25f * 16 * 65536); // S / Q
	EXPECT_EQ(out[1].t.f[1], 0.125f * 64 * 65536);
	// U has four fraction bits: 0x18 / 16 is 1.5 texels, with no scaling by the texture size.
	EXPECT_EQ(out[2].t.f[0], 1.5f * 65536);
	EXPECT_EQ(out[3].t.f[0], 0.0f);
	EXPECT_EQ(out[3].t.f[3], 0x80 * 128.0f);
}

TEST_F(SWSetupTest, SpriteVerticesCarryExactDepthClampedToTheFormat)
{
	struct Case
	{
		uint32_t zpsm;
		uint32_t z;
		uint32_t expected;
	};
	// Depth is clamped and not masked: 0x00012345 in a 16-bit format becomes 0xFFFF, where masking
	// would have given 0x2345.
	const Case cases[] = {
		{PSMZ32, 0xFFFFFFFFu, 0xFFFFFFFFu},
		{PSMZ24, 0xFFFFFFFFu, 0x00FFFFFFu},
		{PSMZ24, 0x00001234u, 0x00001234u},
		{PSMZ16, 0x00012345u, 0x0000FFFFu},
		{PSMZ16S, 0x00000010u, 0x00000010u},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "zpsm " << c.zpsm << " z " << c.z);
		ctx->ZBUF.PSM = c.zpsm;
		GSVertex v = V(4, 8, c.z);
		v.FOG = 3;
		GSVertexSW out = {};
		GSRendererSW::ConvertSpritePlain(*ctx, &out, &v, 1);
		// Sprites swap the places used by triangles: the integer depth sits in t.u[3] and fog
		// moves to p.f[3].
		EXPECT_EQ(out.t.u[3], c.expected);
		// The float depth is converted from the raw Z read as a signed number and is not clamped,
		// so 0xFFFFFFFF arrives as -1.0.
		EXPECT_EQ(out.p.f[2], static_cast<float>(static_cast<int32_t>(c.z)));
		EXPECT_EQ(out.p.f[3], 3 * 128.0f);
		EXPECT_EQ(out.p.f[0], 4.0f);
	}
}

TEST_F(SWSetupTest, SpriteDivisionUsesTheSecondVertexQ)
{
	// With both log2 sizes 0 the scale is 1, so the results are the bare quotients in 16.16. The
	// second Q is 4, giving 1 / 4 and 2 / 4 for the first vertex.
	ctx->TEX0.TW = 0;
	ctx->TEX0.TH = 0;
	const GSVertex pair[2] = {V(0, 0, 0, 0, 1.0f, 2.0f, 2.0f), V(8, 8, 0, 0, 3.0f, 4.0f, 4.0f)};
	GSVertexSW out[2] = {};
	GSRendererSW::ConvertSpriteSTDiv(*ctx, out, pair, 2);
	EXPECT_EQ(out[0].t.f[0], 0.25f * 65536);
	EXPECT_EQ(out[0].t.f[1], 0.5f * 65536);
	EXPECT_EQ(out[1].t.f[0], 0.75f * 65536);
	EXPECT_EQ(out[1].t.f[1], 1.0f * 65536);

	// Triangles divide each vertex by its own Q.
	GSRendererSW::ConvertVertexSTDiv(*ctx, out, pair, 2);
	EXPECT_EQ(out[0].t.f[0], 0.5f * 65536);
}

TEST_F(SWSetupTest, ConversionTableChoosesByClassTextureAndDivision)
{
	using Fn = GSRendererSW::ConvertVertexFn;
	struct Case
	{
		uint32_t prim_class, tme, fst, q_div;
		Fn expected;
	};
	// The first row sets fst and q_div on an untextured draw and still expects the plain
	// converter. The last row does the same with q_div on U/V coordinates, which have no Q to
	// divide by.
	const Case cases[] = {
		{GS_POINT_CLASS, 0, 1, 1, &GSRendererSW::ConvertVertexPlain},
		{GS_LINE_CLASS, 1, 0, 0, &GSRendererSW::ConvertVertexST},
		{GS_TRIANGLE_CLASS, 1, 0, 1, &GSRendererSW::ConvertVertexSTDiv},
		{GS_TRIANGLE_CLASS, 1, 1, 0, &GSRendererSW::ConvertVertexUV},
		{GS_SPRITE_CLASS, 0, 0, 0, &GSRendererSW::ConvertSpritePlain},
		{GS_SPRITE_CLASS, 1, 0, 0, &GSRendererSW::ConvertSpriteST},
		{GS_SPRITE_CLASS, 1, 0, 1, &GSRendererSW::ConvertSpriteSTDiv},
		{GS_SPRITE_CLASS, 1, 1, 1, &GSRendererSW::ConvertSpriteUV},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "class " << c.prim_class << " tme " << c.tme << " fst " << c.fst);
		EXPECT_EQ(GSRendererSW::s_convert_vertex_table[c.prim_class * 8 + c.tme * 4 + c.fst * 2 + c.q_div], c.expected);
	}
}

// --- Texture-coordinate range fix-up ----------------------------------------------------------------

TEST_F(SWSetupTest, FixUpPullsClampedCoordinatesBackIntoRange)
{
	// 64 texels wide: the limit on S/Q is 32766 / 64 = 511.97.
	env->PRIM.TME = 1;
	// S clamps and T repeats, so only S may be pulled in. Moving a repeating coordinate to a limit
	// would select different texels.
	ctx->CLAMP.WMS = 1;
	ctx->CLAMP.WMT = 0;

	// 500 texel-widths stay as they are.
	Queue(GS_TRIANGLELIST, {V(0, 0, 0, 0, 1000.0f, 0.5f, 2.0f), V(8, 0, 0, 0, 0.0f, 0.5f, 2.0f), V(0, 8, 0, 0, 0.0f, 0.5f, 2.0f)});
	r->FixTexCoordRangeTriangle();
	EXPECT_EQ(r->m_vertex_queue->buffer[0].S, 1000.0f);

	// 600 is replaced by the limit times the vertex's Q; the draw becomes a plain list.
	Queue(GS_TRIANGLELIST, {V(0, 0, 0, 0, 1200.0f, 0.5f, 2.0f), V(8, 0, 0, 0, 0.0f, 0.5f, 2.0f), V(0, 8, 0, 0, 0.0f, 0.5f, 2.0f),
							   V(20, 20, 0, 0, 0.1f, 0.5f, 1.0f)});
	// Queue left the indices 0, 1, 2, 3. These three writes turn them into the triangles 0 1 2 and
	// 3 1 2.
	r->m_index_buffer->buffer[3] = 3; // a second triangle sharing two vertices
	r->m_index_buffer->buffer[4] = 1;
	r->m_index_buffer->buffer[5] = 2;
	r->m_index_buffer->tail = 6;
	r->m_vt.Update(r->m_vertex_queue->buffer, r->m_index_buffer->buffer, 4, 6, GS_TRIANGLE_CLASS);
	r->FixTexCoordRangeTriangle();

	const GSVertex* out = r->m_vertex_queue->buffer;
	// The limit applies to S / Q, so it is multiplied by Q again before being stored: 511.96875 *
	// 2 = 1023.9375.
	EXPECT_EQ(out[0].S, 32766.0f / 64 * 2.0f);
	EXPECT_EQ(out[0].T, 0.5f); // T is on a repeating axis
	EXPECT_EQ(out[0].Q, 2.0f);
	EXPECT_EQ(out[1].S, 32766.0f / 64 * 2.0f); // the whole primitive's axis is replaced
	EXPECT_EQ(out[3].S, 0.1f); // the second triangle was in range
	// Vertex 4 is the second triangle's own copy of vertex 1. Without splitting shared vertices,
	// the first triangle's replacement would have leaked into it.
	EXPECT_EQ(out[4].S, 0.0f);
	for (uint16_t i = 0; i < 6; i++)
		EXPECT_EQ(r->m_index_buffer->buffer[i], i);
	EXPECT_EQ(r->m_vertex_queue->tail, 6u);
	EXPECT_EQ(r->m_vertex_queue->head, 6u);
	EXPECT_EQ(r->m_vertex_queue->next, 6u);
	// The trace's range is measured again (lines and triangles by the second vertex's Q).
	EXPECT_FLOAT_EQ(r->m_vt.m_max.t[0], 32766.0f);
	EXPECT_EQ(r->m_vt.m_min.t[2], 1.0f);
	EXPECT_EQ(r->m_vt.m_eq & GSVertexTrace::EQ_Q, 0u);
}

TEST_F(SWSetupTest, FixUpOfBothAxesOrANaNResetsQ)
{
	env->PRIM.TME = 1;
	// Region clamp counts as a clamped axis too, so here both axes can be replaced.
	ctx->CLAMP.WMS = 2;
	ctx->CLAMP.WMT = 1;

	// Both axes beyond the limit, one low and one high: Q becomes 1.0.
	Queue(GS_SPRITE, {V(0, 0, 0, 0, -2000.0f, 3000.0f, 0.5f), V(8, 8, 0, 0, 0.0f, 0.0f, 2.0f)});
	// Divided by the second vertex's Q of 2, S is -1000 and T is 1500, both outside the limits of
	// about -512 and 512.
	r->FixTexCoordRangeSprite();
	const GSVertex* out = r->m_vertex_queue->buffer;
	EXPECT_EQ(out[0].Q, 1.0f);
	EXPECT_EQ(out[1].Q, 1.0f);
	EXPECT_EQ(out[0].S, -32766.0f / 64);
	// The second vertex had T = 0, but the axis is replaced for the whole sprite, so it gets the
	// upper limit as well.
	EXPECT_EQ(out[1].T, 32766.0f / 64);
	EXPECT_NE(r->m_vt.m_eq & GSVertexTrace::EQ_Q, 0u);

	// A coordinate that is not a number is replaced by 0 even on a repeating axis.
	ctx->CLAMP.WMS = 0;
	Queue(GS_POINTLIST, {V(0, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0f)});
	// The fixture checks that the trace has noticed the NaN before the fix-up is asked to remove
	// it.
	ASSERT_NE(r->m_vt.m_nan, 0u);
	r->FixTexCoordRangePoint();
	EXPECT_EQ(r->m_vertex_queue->buffer[0].S, 0.0f);
	EXPECT_EQ(r->m_vertex_queue->buffer[0].T, 0.5f);
}

TEST_F(SWSetupTest, FixUpLeavesDrawsTooLargeForAPlainListAlone)
{
	// 21846 triangles over three vertices: 65538 indices, more than 16-bit indices can number.
	env->PRIM.TME = 1;
	Queue(GS_TRIANGLELIST, {V(0, 0, 0, 0, 1200.0f, 0.5f, 2.0f), V(8, 0, 0, 0, 0.0f, 0.5f, 2.0f), V(0, 8, 0, 0, 0.0f, 0.5f, 2.0f)});
	const uint32_t index_count = 65538;
	// The loop counts on six indices per vertex of capacity, so it runs until the capacity reaches
	// 10923, as 10923 * 6 = 65538.
	while (r->m_vertex_capacity * 6 < index_count)
		ASSERT_TRUE(r->GrowVertexBuffer());
	for (uint32_t i = 0; i < index_count; i++)
		r->m_index_buffer->buffer[i] = static_cast<uint16_t>(i % 3);
	r->m_index_buffer->tail = index_count;
	r->m_vt.Update(r->m_vertex_queue->buffer, r->m_index_buffer->buffer, 3, index_count, GS_TRIANGLE_CLASS);

	r->FixTexCoordRangeTriangle();
	// S / Q is 600 and would be replaced in a smaller draw. The untouched vertex count, S and last
	// index show that nothing was partly rewritten.
	EXPECT_EQ(r->m_vertex_queue->tail, 3u);
	EXPECT_EQ(r->m_vertex_queue->buffer[0].S, 1200.0f);
	EXPECT_EQ(r->m_index_buffer->buffer[index_count - 1], 2);
}

// --- Selector and global data ------------------------------------------------------------------------

TEST_F(SWSetupTest, AlphaTestIsTurnedIntoInclusiveComparisons)
{
	struct Case
	{
		uint32_t fpsm, atst, aref, afail;
		uint32_t sel_atst, sel_afail;
		int32_t sel_aref;
		bool rfb;
	};
	// Strict comparisons move the reference by one: greater than 0x40 becomes at least 0x41, and
	// less than 0x40 becomes at most 0x3F. Writing only RGB on failure needs the old alpha of a
	// 32-bit frame, so the frame is read; for the 16-bit frame the mode becomes AFAIL_FB_ONLY and
	// no read is requested.
	const Case cases[] = {
		{PSMCT32, ATST_GREATER, 0x40, AFAIL_KEEP, ATST_GEQUAL, AFAIL_KEEP, 0x41, false},
		{PSMCT32, ATST_LESS, 0x40, AFAIL_KEEP, ATST_LEQUAL, AFAIL_KEEP, 0x3F, false},
		{PSMCT16, ATST_GREATER, 0x40, AFAIL_RGB_ONLY, ATST_GEQUAL, AFAIL_FB_ONLY, 0x41, false},
		{PSMCT32, ATST_GEQUAL, 0x40, AFAIL_RGB_ONLY, ATST_GEQUAL, AFAIL_RGB_ONLY, 0x40, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "fpsm " << c.fpsm << " atst " << c.atst << " afail " << c.afail);
		ctx->FRAME.PSM = c.fpsm;
		ctx->TEST.ATE = 1;
		ctx->TEST.ATST = c.atst;
		ctx->TEST.AREF = c.aref;
		ctx->TEST.AFAIL = c.afail;
		env->PRIM.IIP = 1;
		Queue(GS_TRIANGLELIST, kTriangle); // alpha 0 to 255: the test decides per pixel
		ASSERT_TRUE(Build());
		EXPECT_EQ(Sel().atst, c.sel_atst);
		EXPECT_EQ(Sel().afail, c.sel_afail);
		// The reference is repeated for each pixel of a group of four; the first and last lanes
		// are checked.
		EXPECT_EQ(Global().aref[0], c.sel_aref);
		EXPECT_EQ(Global().aref[3], c.sel_aref);
		EXPECT_EQ(Sel().rfb, c.rfb ? 1u : 0u);
		EXPECT_EQ(Sel().ftest, 1u);
		EXPECT_EQ(Sel().iip, 1u);
	}
}

TEST_F(SWSetupTest, DrawsThatCannotChangeMemoryAreDropped)
{
	struct Case
	{
		const char* name;
		uint32_t fpsm;
		uint32_t fbmsk;
		bool date;
		uint32_t ztst;
		bool zmsk;
		bool drawn;
	};
	// The 16-bit mask 0x80F8F8F8 covers the top five bits of each colour and the top bit of alpha,
	// which is all that such a pixel stores. Dropping a fully masked frame also requires ZMSK, as
	// the last row shows.
	const Case cases[] = {
		{"plain", PSMCT32, 0, false, ZTST_ALWAYS, false, true},
		{"24-bit frame with destination alpha test", PSMCT24, 0, true, ZTST_ALWAYS, false, false},
		{"depth test never passes", PSMCT32, 0, false, ZTST_NEVER, false, false},
		{"everything masked", PSMCT32, 0xFFFFFFFFu, false, ZTST_ALWAYS, true, false},
		{"16-bit frame with every stored bit masked", PSMCT16, 0x80F8F8F8u, false, ZTST_ALWAYS, true, false},
		{"depth only", PSMCT32, 0xFFFFFFFFu, false, ZTST_ALWAYS, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ctx->FRAME.PSM = c.fpsm;
		ctx->FRAME.FBMSK = c.fbmsk;
		ctx->TEST.DATE = c.date;
		ctx->TEST.ZTST = c.ztst;
		ctx->ZBUF.ZMSK = c.zmsk;
		Queue(GS_TRIANGLELIST, kTriangle);
		EXPECT_EQ(Build(), c.drawn);
	}
	// These checks look at the last row's draw, so the depth-only case has to stay at the end of
	// the table.
	EXPECT_EQ(Sel().fwrite, 0u);
	EXPECT_EQ(Sel().zwrite, 1u);
	EXPECT_EQ(Sel().fpsm, 3u); // no frame in use
}

TEST_F(SWSetupTest, WriteMasksFollowThePixelLayout)
{
	struct Case
	{
		uint32_t fpsm, fbmsk, zpsm;
		uint32_t fm, zm;
		uint32_t sel_fpsm, sel_zpsm;
		bool rfb;
	};
	// A set bit in fm or zm is a bit that is left unwritten, including those outside the pixel.
	// For 16-bit frames FBMSK is repacked: 0x00F80000 is blue's five bits, which move to 0x7C00
	// under the 0xFFFF0000 that lies outside the pixel. Bits outside the format do not by
	// themselves cause a frame read, so the 24-bit row has rfb off.
	const Case cases[] = {
		{PSMCT32, 0x00000000u, PSMZ32, 0x00000000u, 0x00000000u, 0, 0, false},
		{PSMCT32, 0xFF000000u, PSMZ24, 0xFF000000u, 0xFF000000u, 0, 1, true}, // partial: frame is read
		{PSMCT24, 0x00000000u, PSMZ16, 0xFF000000u, 0xFFFF0000u, 1, 2, false},
		{PSMCT16, 0x80000000u, PSMZ16S, 0xFFFF8000u, 0xFFFF0000u, 2, 2, true},
		{PSMCT16, 0x00F80000u, PSMZ32, 0xFFFF7C00u, 0x00000000u, 2, 0, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "fpsm " << c.fpsm << " fbmsk " << std::hex << c.fbmsk);
		ctx->FRAME.PSM = c.fpsm;
		ctx->FRAME.FBMSK = c.fbmsk;
		ctx->ZBUF.PSM = c.zpsm;
		Queue(GS_TRIANGLELIST, kTriangle);
		ASSERT_TRUE(Build());
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(Global().fm[i], c.fm);
			EXPECT_EQ(Global().zm[i], c.zm);
		}
		EXPECT_EQ(Sel().fpsm, c.sel_fpsm);
		EXPECT_EQ(Sel().zpsm, c.sel_zpsm);
		EXPECT_EQ(Sel().rfb, c.rfb ? 1u : 0u);
		EXPECT_EQ(Sel().zwrite, 1u);
		EXPECT_EQ(Sel().ztest, 0u); // "always" needs no test
		EXPECT_EQ(Sel().ztst, 1u);
	}
}

TEST_F(SWSetupTest, DepthRangeFlags)
{
	struct Case
	{
		uint32_t zpsm;
		float zmax;
		bool zoverflow, zclamp;
	};
	// Overflow means that depth no longer fits a signed 32-bit integer, so it begins at
	// 2147483648. Clamping begins just past the format's maximum: 65535 still fits 16 bits, while
	// 16777216 is one more than 24 bits can hold. A 32-bit format never needs the clamp.
	const Case cases[] = {
		{PSMZ32, 1000.0f, false, false},
		{PSMZ24, 16777216.0f, false, true},
		{PSMZ16, 65535.0f, false, false},
		{PSMZ32, 2147483648.0f, true, false},
		{PSMZ24, 4294967040.0f, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "zpsm " << c.zpsm << " z " << c.zmax);
		ctx->ZBUF.PSM = c.zpsm;
		ctx->TEST.ZTST = ZTST_GREATER;
		Queue(GS_TRIANGLELIST, kTriangle);
		// Only the traced maximum is replaced, after Queue has measured it. The vertices keep
		// depth 100, so zequal remains set whatever the maximum says.
		r->m_vt.m_max.p[2] = c.zmax;
		ASSERT_TRUE(Build());
		EXPECT_EQ(Sel().ztest, 1u);
		EXPECT_EQ(Sel().ztst, ZTST_GREATER);
		EXPECT_EQ(Sel().zequal, 1u); // every vertex has the same depth
		EXPECT_EQ(Sel().zoverflow, c.zoverflow ? 1u : 0u);
		EXPECT_EQ(Sel().zclamp, c.zclamp ? 1u : 0u);
	}
}

TEST_F(SWSetupTest, TexturedDrawLooksUpItsTextureAndWrapConstants)
{
	env->PRIM.TME = 1;
	env->PRIM.IIP = 1;
	ctx->TEX0.TFX = TFX_MODULATE;
	ctx->TEX0.TCC = 1;
	ctx->CLAMP.WMS = 2; // region clamp
	ctx->CLAMP.MINU = 10;
	ctx->CLAMP.MAXU = 100;
	ctx->CLAMP.WMT = 3; // region repeat
	// Region repeat combines a mask with a fixed part. The mask is limited to the texture: 0x7C &
	// 63 is 0x3C. MAXU, at 100, is likewise cut to the last texel, 63.
	ctx->CLAMP.MINV = 0x7C;
	ctx->CLAMP.MAXV = 3;

	// Modulating by 128 in every channel is the texture itself.
	Queue(GS_TRIANGLELIST, {V(0, 0, 0, 0x80, 0.0f, 0.0f), V(64, 0, 0, 0x80, 1.0f, 0.0f), V(0, 64, 0, 0x80, 0.0f, 1.0f)});
	ASSERT_TRUE(Build());
	EXPECT_EQ(Sel().tfx, TFX_DECAL);
	EXPECT_EQ(Sel().tcc, 1u);
	EXPECT_EQ(Sel().wms, 2u);
	EXPECT_EQ(Sel().wmt, 3u);
	EXPECT_EQ(Sel().tlu, 0u);
	ASSERT_NE(data->textures[0].texture, nullptr);
	EXPECT_EQ(data->textures[0].texture->tex0.TBP0, 0x2000u);
	EXPECT_EQ(data->textures[1].texture, nullptr);
	// The selector stores the log2 row length less 3, so an entry with tw of 6 would be stored as
	// 3.
	EXPECT_EQ(Sel().tw, data->textures[0].texture->tw - 3);
	EXPECT_FALSE(data->textures[0].rect.IsEmpty());

	const GSScanlineGlobalData& g = Global();
	// Lanes 0 to 3 serve U and lanes 4 to 7 serve V. The mask is all ones on a repeating axis and
	// zero on a clamping one, with invmask its complement.
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(g.t.min[i], 10); // region clamp: MINU, MAXU within the texture
		EXPECT_EQ(g.t.max[i], 63);
		EXPECT_EQ(g.t.mask[i], 0);
		EXPECT_EQ(g.t.min[4 + i], 0x3C); // region repeat: (size - 1) & MINV, MAXV
		EXPECT_EQ(g.t.max[4 + i], 3);
		EXPECT_EQ(g.t.mask[4 + i], 0xFFFF);
		EXPECT_EQ(g.t.invmask[4 + i], 0);
		EXPECT_EQ(g.t.invmask[i], 0xFFFF);
	}
	// minmax holds the same limits once each, in the order minimum U, minimum V, maximum U,
	// maximum V.
	EXPECT_EQ(g.t.minmax[0], 10);
	EXPECT_EQ(g.t.minmax[1], 0x3C);
	EXPECT_EQ(g.t.minmax[2], 63);
	EXPECT_EQ(g.t.minmax[3], 3);

	// One vertex off 128 keeps modulation; the same texture entry is found again.
	GSTextureCacheSW::Texture* const first = data->textures[0].texture;
	Queue(GS_TRIANGLELIST, {V(0, 0, 0, 0x7F, 0.0f, 0.0f), V(64, 0, 0, 0x80, 1.0f, 0.0f), V(0, 64, 0, 0x80, 0.0f, 1.0f)});
	ASSERT_TRUE(Build());
	EXPECT_EQ(Sel().tfx, TFX_MODULATE);
	EXPECT_EQ(data->textures[0].texture, first);
}

TEST_F(SWSetupTest, PaletteTextureGetsACopyOfTheClut)
{
	env->PRIM.TME = 1;
	ctx->TEX0.PSM = PSMT8;
	// An 8-bit texture's page is 128 texels wide, hence a buffer width of 2 units of 64.
	ctx->TEX0.TBW = 2;
	ctx->TEX0.CPSM = PSMCT32;
	Queue(GS_TRIANGLELIST, {V(0, 0, 0, 0x80, 0.0f, 0.0f), V(64, 0, 0, 0x80, 1.0f, 0.0f), V(0, 64, 0, 0x80, 0.0f, 1.0f)});
	ASSERT_TRUE(Build());
	EXPECT_EQ(Sel().tlu, 1u);
	ASSERT_NE(Global().clut, nullptr);
	// The pointers must differ while the 256 four-byte entries match. A separate copy lets a later
	// draw load another palette without altering this one.
	EXPECT_NE(Global().clut, r->m_mem.GetPalette32());
	EXPECT_EQ(std::memcmp(Global().clut, r->m_mem.GetPalette32(), 1024), 0);
}

TEST_F(SWSetupTest, BilinearSpriteWithConstantQMovesToFixedPointHalfATexelBack)
{
	env->PRIM.TME = 1;
	Queue(GS_SPRITE, {V(0, 0, 0, 0x80, 0.0f, 0.0f), V(64, 64, 0, 0x80, 1.0f, 1.0f)});
	// The filter flag is set by hand after Queue, and again after the second one, instead of being
	// derived from TEX1.
	r->m_vt.m_filter.opt_linear = 1;
	ASSERT_TRUE(Build());
	// PRIM still asks for S/T coordinates. With Q constant no division per pixel is needed, so the
	// selector can use fixed-point coordinates.
	EXPECT_EQ(Sel().fst, 1u);
	EXPECT_EQ(Sel().ltf, 1u);
	EXPECT_EQ(converted[0].t.f[0], -32768.0f);
	EXPECT_EQ(converted[1].t.f[1], 64.0f * 65536 - 32768);
	EXPECT_EQ(converted[1].t.f[2], 1.0f); // q is left alone

	// A triangle whose Q varies keeps perspective coordinates.
	Queue(GS_TRIANGLELIST, {V(0, 0, 0, 0x80, 0.0f, 0.0f, 1.0f), V(64, 0, 0, 0x80, 1.0f, 0.0f, 2.0f),
							   V(0, 64, 0, 0x80, 0.0f, 1.0f, 1.0f)});
	r->m_vt.m_filter.opt_linear = 1;
	ASSERT_TRUE(Build());
	EXPECT_EQ(Sel().fst, 0u);
	// Here the half texel must not be taken off in advance: the coordinates are still to be
	// divided by Q, and (S - 0.5) / Q is not S / Q - 0.5.
	EXPECT_EQ(converted[1].t.f[0], 64.0f * 65536);
}

TEST_F(SWSetupTest, MipmapLevelsAndConstantLevel)
{
	env->PRIM.TME = 1;
	// Level 0 is 256 texels square, so levels 1 and 2 are 128 and 64, matching the buffer widths
	// of 4, 2 and 1 units of 64.
	ctx->TEX0.TW = 8;
	ctx->TEX0.TH = 8;
	ctx->TEX0.TBW = 4;
	ctx->TEX1.MXL = 2;
	ctx->TEX1.MMIN = 5; // bilinear within and between levels
	ctx->TEX1.K = -16; // -1.0 in 7.4
	ctx->TEX1.L = 1;
	ctx->MIPTBP1.TBP1 = 0x2800;
	ctx->MIPTBP1.TBW1 = 2;
	ctx->MIPTBP1.TBP2 = 0x2A00;
	ctx->MIPTBP1.TBW2 = 1;
	const std::vector<GSVertex> tri = {V(0, 0, 0, 0x80, 0.0f, 0.0f, 1.0f), V(64, 0, 0, 0x80, 1.0f, 0.0f, 2.0f),
		V(0, 64, 0, 0x80, 0.0f, 1.0f, 1.0f)};

	// Levels vary per pixel: the bias and log2 multiplier of TEX1, the blend range one unit short.
	Queue(GS_TRIANGLELIST, tri);
	// The level range is set by hand to lie on both sides of level 1, so the draw cannot be
	// reduced to one constant level.
	r->m_vt.m_lod[0] = 0.5f;
	r->m_vt.m_lod[1] = 1.5f;
	// Looking up the smaller levels changes the trace's coordinate range for a while. This copy
	// shows whether it was put back.
	const GSVertexTrace::Bound min_before = r->m_vt.m_min;
	ASSERT_TRUE(Build());
	EXPECT_EQ(Sel().mmin, 2u);
	EXPECT_EQ(Sel().lcm, 0u);
	EXPECT_EQ(Sel().ltf, 1u);
	EXPECT_EQ(Global().mxl[0], 2.0f * 65536 - 1);
	// The bias is -1.0 in 16.16: -16 / 16 * 65536 equals -16 * 4096. The multiplier is 2^1 with
	// its sign reversed, because the level grows as log2(1 / Q), giving -2 * 65536.
	EXPECT_EQ(Global().k[3], -16.0f * 4096);
	EXPECT_EQ(Global().l[0], -131072.0f);
	ASSERT_NE(data->textures[1].texture, nullptr);
	ASSERT_NE(data->textures[2].texture, nullptr);
	EXPECT_EQ(data->textures[3].texture, nullptr);
	EXPECT_EQ(data->textures[1].texture->tex0.TBP0, 0x2800u);
	EXPECT_EQ(data->textures[1].texture->tex0.TW, 7u);
	EXPECT_EQ(data->textures[2].texture->tex0.TBP0, 0x2A00u);
	EXPECT_EQ(data->textures[2].texture->tw, data->textures[0].texture->tw); // rows as long as level 0's
	EXPECT_EQ(std::memcmp(&r->m_vt.m_min, &min_before, sizeof(min_before)), 0); // the trace is restored

	// The whole draw at or beyond the last level: one constant level, nearest.
	Queue(GS_TRIANGLELIST, tri);
	// Both ends lie past MXL, so 2.7 and 3.0 clamp to level 2 with no fraction left. Blending is
	// then pointless, and mmin falls from 2 to 1 although TEX1 is unchanged.
	r->m_vt.m_lod[0] = 2.7f;
	r->m_vt.m_lod[1] = 3.0f;
	ASSERT_TRUE(Build());
	EXPECT_EQ(Sel().lcm, 1u);
	EXPECT_EQ(Sel().mmin, 1u);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(Global().lod.i[i], 2u);
	EXPECT_EQ(Global().lod.f[0], 0u);

	// A constant level of 1.25 blending two levels: level 1 and a quarter of level 2, the same
	// fraction for every channel of every pixel.
	ctx->TEX1.LCM = 1;
	// K has four fraction bits, so 20 is 1.25. With LCM set it alone gives the level, and the
	// traced range set below has no influence. The fraction is 0.25 * 65536 = 0x4000.
	ctx->TEX1.K = 20;
	Queue(GS_TRIANGLELIST, tri);
	r->m_vt.m_lod[0] = 0.5f;
	r->m_vt.m_lod[1] = 1.5f;
	ASSERT_TRUE(Build());
	EXPECT_EQ(Sel().lcm, 1u);
	EXPECT_EQ(Sel().mmin, 2u);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(Global().lod.i[i], 1u);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(Global().lod.f[i], 0x4000u) << "lane " << i;
}

TEST_F(SWSetupTest, FogBlendAndDitherConstants)
{
	env->PRIM.FGE = 1;
	env->PRIM.ABE = 1;
	env->FOGCOL.FCR = 0x11;
	env->FOGCOL.FCG = 0x22;
	env->FOGCOL.FCB = 0x33;
	ctx->ALPHA.A = 0; // Cs
	ctx->ALPHA.B = 1; // Cd
	ctx->ALPHA.C = 2; // FIX
	ctx->ALPHA.D = 1; // Cd
	ctx->ALPHA.FIX = 0x40;
	env->PABE.PABE = 1;
	env->COLCLAMP.CLAMP = 1;
	ctx->FBA.FBA = 1;
	env->DTHE.DTHE = 1;
	env->DIMX.U64 = 0x0000000000000C03ull; // row 0: 3, 0, -4 (the bit above each field is unused), 0

	Queue(GS_TRIANGLELIST, kTriangle);
	ASSERT_TRUE(Build());
	const GSScanlineSelector& s = Sel();
	EXPECT_EQ(s.fge, 1u);
	EXPECT_EQ(s.abe, 1u);
	EXPECT_EQ(s.aba, 0u);
	EXPECT_EQ(s.abb, 1u);
	EXPECT_EQ(s.abc, 2u);
	EXPECT_EQ(s.abd, 1u);
	EXPECT_EQ(s.pabe, 1u);
	EXPECT_EQ(s.rfb, 1u); // the destination colour is blended
	EXPECT_EQ(s.colclamp, 1u);
	EXPECT_EQ(s.fba, 1u);
	EXPECT_EQ(s.dthe, 1u);

	const GSScanlineGlobalData& g = Global();
	uint32_t frb, fga;
	// Each pixel takes two neighbouring 16-bit lanes, red below blue here and green below alpha in
	// fga. Alpha's half is zero because fog leaves alpha alone.
	std::memcpy(&frb, &g.frb[6], 4);
	std::memcpy(&fga, &g.fga[0], 4);
	EXPECT_EQ(frb, 0x00330011u);
	EXPECT_EQ(fga, 0x00000022u);
	// A blend factor of 0x80 stands for 1.0, so 0x40 is one half; it is scaled by 128 like the
	// colours.
	EXPECT_EQ(g.afix[7], 0x40 * 128);

	// A row has 16 entries. The first eight give each column's value twice, for red and blue; the
	// last eight give it once for green, with a zero for alpha, which is not dithered.
	const int16_t row0[16] = {3, 3, 0, 0, -4, -4, 0, 0, 3, 0, 0, 0, -4, 0, 0, 0};
	ASSERT_NE(g.dimx, nullptr);
	EXPECT_EQ(std::memcmp(g.dimx, row0, sizeof(row0)), 0);
	EXPECT_EQ(r->last_dimx, 0x0C03ull);
	EXPECT_EQ(g.dimx[16], 0); // row 1 is all zero

	// A new DIMX rebuilds the rows; each draw has its own copy.
	const int16_t* first_copy = g.dimx;
	env->DIMX.U64 = 0x0000000000070000ull; // row 1, column 0: -1
	Queue(GS_TRIANGLELIST, kTriangle);
	// This second reference keeps the first draw alive when Build replaces data. Without it,
	// first_copy could point to released memory by the time it is read below.
	GSRingHeap::SharedPtr<GSRendererSW::SharedData> keep = data;
	ASSERT_TRUE(Build());
	EXPECT_NE(Global().dimx, first_copy);
	// Row 1 starts at entry 16, so column 0 fills 16 and 17 for red and blue and 24 for green,
	// while 25 is alpha's zero.
	EXPECT_EQ(Global().dimx[16], -1);
	EXPECT_EQ(Global().dimx[17], -1);
	EXPECT_EQ(Global().dimx[24], -1);
	EXPECT_EQ(Global().dimx[25], 0);
	EXPECT_EQ(first_copy[0], 3); // the earlier draw's copy is unchanged
}

TEST_F(SWSetupTest, SpriteWithoutTestsOnGroupsOfFourSkipsThePixelMask)
{
	struct Case
	{
		const char* name;
		float x0;
		uint32_t scissor_right;
		uint32_t ztst;
		bool notest;
	};
	// The mask can be skipped only if every group of four pixels is written whole. Left edge 2
	// splits a group, and a depth test decides pixel by pixel. A scissor ending at column 31 falls
	// on a group boundary, yet a sprite that reaches beyond it still keeps the mask.
	const Case cases[] = {
		{"columns 0 and 64", 0, 639, ZTST_ALWAYS, true},
		{"starts at column 2", 2, 639, ZTST_ALWAYS, false},
		{"sticks out of the scissor", 0, 31, ZTST_ALWAYS, false},
		{"depth tested", 0, 639, ZTST_GEQUAL, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ctx->SCISSOR.SCAX1 = c.scissor_right;
		ctx->TEST.ZTST = c.ztst;
		Queue(GS_SPRITE, {V(c.x0, 0), V(64, 16)});
		ASSERT_TRUE(Build());
		EXPECT_EQ(Sel().notest, c.notest ? 1u : 0u);
		EXPECT_EQ(Sel().prim, static_cast<uint32_t>(GS_SPRITE_CLASS));
	}
}
