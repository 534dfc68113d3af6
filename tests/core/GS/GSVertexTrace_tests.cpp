/*
 * Feeds small hand-written draws to GSVertexTrace and checks the bounds, equality flags, NaN
 * flags, filter and level of detail it derives. A test sets registers on a fake owner, then Trace
 * converts the vertices to GS format and calls Update, which reads those registers back through
 * the owner interface. Registers therefore have to be set before Trace. One trace object lives for
 * a whole fixture test, so several tests rely on results of an earlier draw surviving, or being
 * replaced by, the next one.
 */
#include "core/GS/GSVertexTrace.h"

#include "core/GS/GSDrawingContext.h"

#include "common/Console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	// Stands in for the renderer. It hands out references to its own public members, so a register
	// changed between two draws is seen by the next Update without any further call.
	struct FakeOwner final : GSVertexTraceOwner
	{
		GIFRegPRIM prim;
		GSDrawingContext ctx;
		// Option 2 follows the filtering the GS registers ask for, so tests that don't set it see
		// no forced filter.
		uint32_t filter = 2;

		const GIFRegPRIM& GetTracePRIM() const override { return prim; }
		const GSDrawingContext& GetTraceContext() const override { return ctx; }
		uint32_t GetTraceFilterOption() const override { return filter; }
	};

	// XYOFFSET of the tests: 16 and 8 pixels.
	constexpr uint32_t OFX = 16 * 16;
	// Offsets and vertex positions are in sixteenths of a pixel: 8 pixels are 128, and a vertex at
	// y 20 is stored as 128 + 320 = 448. The trace has to subtract the offset to get 20 back.
	constexpr uint32_t OFY = 8 * 16;

	// Vertices are written as positional lists, so the order of these members is part of every
	// table below. Lists may stop after the colour; q then defaults to 1, which leaves s and t
	// unchanged by the division.
	struct TraceVertex
	{
		int x, y; // pixels relative to the offset
		uint32_t z;
		uint8_t r, g, b, a;
		float s = 0, t = 0, q = 1;
		uint16_t u = 0, v = 0; // 1/16 texel
		uint32_t fog = 0;
	};

	GSVertex Make(const TraceVertex& in)
	{
		GSVertex v = {};
		// Small negative positions work because the offset is added first: x = -1 gives 256 - 16 =
		// 240. Anything left of -16 would go below zero and wrap in the 16-bit field.
		v.X = static_cast<uint16_t>(static_cast<int>(OFX) + in.x * 16);
		v.Y = static_cast<uint16_t>(static_cast<int>(OFY) + in.y * 16);
		v.Z = in.z;
		v.R = in.r;
		v.G = in.g;
		v.B = in.b;
		v.A = in.a;
		v.S = in.s;
		v.T = in.t;
		v.Q = in.q;
		v.U = in.u;
		v.V = in.v;
		v.FOG = in.fog;
		return v;
	}

	GIFRegPRIM MakePRIM(uint32_t type, bool iip, bool tme, bool fst)
	{
		GIFRegPRIM p;
		p.PRIM = type;
		p.IIP = iip ? 1 : 0;
		p.TME = tme ? 1 : 0;
		p.FST = fst ? 1 : 0;
		return p;
	}

	class GSVertexTraceTest : public ::testing::Test
	{
	protected:
		GSVertexTraceTest()
		{
			m_owner.ctx.XYOFFSET.OFX = OFX;
			m_owner.ctx.XYOFFSET.OFY = OFY;
		}

		// Builds the vertex array anew but keeps m_vt, so the trace still holds the previous
		// draw's results when Update starts. The primitive class comes from the owner's PRIM,
		// which must already describe this draw.
		void Trace(const std::vector<TraceVertex>& in, const std::vector<uint16_t>& indices)
		{
			m_vertices.clear();
			for (const TraceVertex& v : in)
				m_vertices.push_back(Make(v));
			m_vt.Update(m_vertices.data(), indices.data(), static_cast<uint32_t>(m_vertices.size()),
				static_cast<uint32_t>(indices.size()), GSGetPrimClass(static_cast<uint32_t>(m_owner.prim.PRIM)));
		}

		FakeOwner m_owner;
		// Keeps a pointer to m_owner, which is declared first so that it is constructed before the
		// trace and destroyed after it.
		GSVertexTrace m_vt{&m_owner};
		std::vector<GSVertex> m_vertices;
	};

	// The last number of each row is the fog value. Blue is 30 throughout while the other channels
	// differ, so a Gouraud draw must report equality for blue alone among the colours. Bounds are
	// x -1 to 10, y 20 to 30, z 5 to 9 and fog 3 to 7.
	const std::vector<TraceVertex> kTriangle = {
		{10, 20, 5, 10, 20, 30, 40, 0, 0, 1, 0, 0, 7},
		{2, 30, 9, 50, 5, 30, 200, 0, 0, 1, 0, 0, 3},
		{-1, 25, 5, 10, 60, 30, 0, 0, 0, 1, 0, 0, 7},
	};
} // namespace

TEST(GSPrimClass, MapsEveryPrimitiveType)
{
	const GSPrimClass expected[8] = {GS_POINT_CLASS, GS_LINE_CLASS, GS_LINE_CLASS, GS_TRIANGLE_CLASS,
		GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS, GS_SPRITE_CLASS, GS_INVALID_CLASS};
	// Going up to 15 shows that only the low three bits count: 14 & 7 = 6, a sprite.
	for (uint32_t p = 0; p < 16; p++)
		EXPECT_EQ(GSGetPrimClass(p), expected[p & 7]) << p;
}

TEST_F(GSVertexTraceTest, ConstructionStartsEmpty)
{
	EXPECT_EQ(m_vt.m_prim_class, GS_INVALID_CLASS);
	EXPECT_FALSE(m_vt.m_overflow_reported);
	EXPECT_EQ(m_vt.m_eq, 0u);
	EXPECT_EQ(m_vt.m_nan, 0u);
	EXPECT_EQ(m_vt.m_filter.U32, 0u);
	EXPECT_EQ(m_vt.m_lod[0], 0.0f);
	EXPECT_EQ(m_vt.m_lod[1], 0.0f);
	EXPECT_FALSE(m_vt.m_alpha.valid);
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(m_vt.m_min.c[i], 0);
		EXPECT_EQ(m_vt.m_max.p[i], 0.0f);
	}
	// Each scan slot has to be filled by the constructor, since Update calls through this table.
	for (const GSVertexTrace::ScanFn fn : m_vt.m_scan)
		EXPECT_NE(fn, nullptr);
}

TEST_F(GSVertexTraceTest, BoundsOfSmallDraws)
{
	struct Case
	{
		const char* what;
		GIFRegPRIM prim;
		uint32_t tw, th;
		std::vector<TraceVertex> vertices;
		std::vector<uint16_t> indices;
		int32_t cmin[4], cmax[4];
		float pmin[4], pmax[4];
		float tmin[4], tmax[4];
		// Expected equality mask. From the low end it has four bits for each of r, g, b and a,
		// then one bit per position lane and one per texture lane. In 0x00CCFFFF all colours are
		// equal, and C sets lanes 2 and 3 in both upper groups: z and fog, then the two q lanes.
		uint32_t eq;
	};
	// With ST the second Q divides both corners: s is 0.5 / 2 * 8 = 2 and 1 / 2 * 8 = 4, t is 0.25
	// / 2 * 4 = 0.5 and 1 / 2 * 4 = 2. With UV, 0x20 and 0x100 are 32 / 16 = 2 and 256 / 16 = 16
	// texels, and the raw values go in lanes 2 and 3.
	const std::vector<TraceVertex> sprite = {
		{10, 20, 100, 10, 20, 30, 40, 0.5f, 0.25f, 1.0f, 0x20, 0x18, 1},
		{2, 30, 7, 50, 5, 30, 200, 1.0f, 1.0f, 2.0f, 0x100, 0x18, 9},
	};
	const Case cases[] = {
		{"Gouraud triangle", MakePRIM(GS_TRIANGLELIST, true, false, false), 0, 0, kTriangle, {0, 1, 2},
			{10, 5, 30, 0}, {50, 60, 30, 200}, {-1, 20, 5, 3}, {10, 30, 9, 7}, {0, 0, 0, 0}, {0, 0, 0, 0},
			0x00F00F00},
		// Flat: the third vertex of each triangle gives the colour (vertices 2 and 0).
		{"flat triangles", MakePRIM(GS_TRIANGLESTRIP, false, false, false), 0, 0, kTriangle, {0, 1, 2, 2, 1, 0},
			{10, 20, 30, 0}, {10, 60, 30, 40}, {-1, 20, 5, 3}, {10, 30, 9, 7}, {0, 0, 0, 0}, {0, 0, 0, 0},
			0x00F00F0F},
		// Flat lines: the second vertex of each pair (vertex 1 twice).
		{"flat lines", MakePRIM(GS_LINELIST, false, false, false), 0, 0, kTriangle, {0, 1, 2, 1},
			{50, 5, 30, 200}, {50, 5, 30, 200}, {-1, 20, 5, 3}, {10, 30, 9, 7}, {0, 0, 0, 0}, {0, 0, 0, 0},
			0x00F0FFFF},
		// Points: every vertex, whatever IIP says.
		{"points", MakePRIM(GS_POINTLIST, false, false, false), 0, 0, kTriangle, {0, 1, 2},
			{10, 5, 30, 0}, {50, 60, 30, 200}, {-1, 20, 5, 3}, {10, 30, 9, 7}, {0, 0, 0, 0}, {0, 0, 0, 0},
			0x00F00F00},
		// Sprite ST/Q: x, y from both corners, z and fog from the second; both divided by the
		// second Q (2) and scaled by 2^3 x 2^2.
		{"sprite STQ", MakePRIM(GS_SPRITE, true, true, false), 3, 2, sprite, {0, 1},
			{50, 5, 30, 200}, {50, 5, 30, 200}, {2, 20, 7, 9}, {10, 30, 7, 9}, {2, 0.5f, 2, 2}, {4, 2, 2, 2},
			0x00CCFFFF},
		// Sprite UV: texels and the raw 1/16-texel values.
		{"sprite UV", MakePRIM(GS_SPRITE, false, true, true), 3, 2, sprite, {0, 1},
			{50, 5, 30, 200}, {50, 5, 30, 200}, {2, 20, 7, 9}, {10, 30, 7, 9}, {2, 1.5f, 32, 24},
			{16, 1.5f, 256, 24}, 0x00ACFFFF},
		// Depth and fog are unsigned 32-bit values.
		{"unsigned depth", MakePRIM(GS_POINTLIST, false, false, false), 0, 0,
			{{0, 0, 0xFFFFFFFFu, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0x80000000u}, {0, 0, 16, 1, 1, 1, 1}}, {0, 1},
			{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 16, 0}, {0, 0, 4294967295.0f, 2147483648.0f}, {0, 0, 0, 0},
			{0, 0, 0, 0}, 0x00F3FFFF},
	};

	// All cases run on the same trace, so each draw must replace the bounds of the one before. The
	// last case is untextured after two textured sprites and expects zero texture bounds, which
	// stale coordinates would break.
	for (const Case& c : cases)
	{
		m_owner.prim = c.prim;
		m_owner.ctx.TEX0.TW = c.tw;
		m_owner.ctx.TEX0.TH = c.th;
		Trace(c.vertices, c.indices);
		SCOPED_TRACE(c.what);
		EXPECT_EQ(m_vt.m_prim_class, GSGetPrimClass(static_cast<uint32_t>(c.prim.PRIM)));
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(m_vt.m_min.c[i], c.cmin[i]) << "c lane " << i;
			EXPECT_EQ(m_vt.m_max.c[i], c.cmax[i]) << "c lane " << i;
			EXPECT_EQ(m_vt.m_min.p[i], c.pmin[i]) << "p lane " << i;
			EXPECT_EQ(m_vt.m_max.p[i], c.pmax[i]) << "p lane " << i;
			EXPECT_EQ(m_vt.m_min.t[i], c.tmin[i]) << "t lane " << i;
			EXPECT_EQ(m_vt.m_max.t[i], c.tmax[i]) << "t lane " << i;
		}
		EXPECT_EQ(m_vt.m_eq, c.eq) << std::hex << m_vt.m_eq;
		EXPECT_EQ(m_vt.m_nan, 0u);
	}
}

TEST_F(GSVertexTraceTest, DecalWithTextureAlphaDoesNotScanColours)
{
	m_owner.prim = MakePRIM(GS_TRIANGLELIST, true, false, false);
	Trace(kTriangle, {0, 1, 2});
	// Decal with TCC 1 takes both colour and alpha from the texture, so the vertex colours have no
	// effect on the draw and their scan can be skipped.
	m_owner.prim = MakePRIM(GS_TRIANGLELIST, true, true, false);
	m_owner.ctx.TEX0.TFX = TFX_DECAL;
	m_owner.ctx.TEX0.TCC = 1;
	Trace({{0, 0, 0, 99, 99, 99, 99}, {1, 1, 0, 99, 99, 99, 99}, {2, 2, 0, 99, 99, 99, 99}}, {0, 1, 2});
	// 50 is the red maximum left by the first draw, not 99 from this one, while the position
	// maximum has moved on to 2. Code that reads the colour bounds after such a draw gets old
	// values.
	EXPECT_EQ(m_vt.m_max.c[0], 50);
	EXPECT_EQ(m_vt.m_max.p[0], 2.0f);

	// Decal without texture alpha still needs the vertex alpha.
	m_owner.ctx.TEX0.TCC = 0;
	Trace({{0, 0, 0, 99, 99, 99, 99}, {1, 1, 0, 99, 99, 99, 99}, {2, 2, 0, 99, 99, 99, 99}}, {0, 1, 2});
	EXPECT_EQ(m_vt.m_max.c[0], 99);
}

TEST_F(GSVertexTraceTest, EmptyAndInvalidDrawsLeaveTheTraceAlone)
{
	m_owner.prim = MakePRIM(GS_TRIANGLELIST, true, false, false);
	Trace(kTriangle, {0, 1, 2});
	const uint32_t eq = m_vt.m_eq;

	m_owner.prim = MakePRIM(GS_SPRITE, false, false, false);
	// With no indices Update has to return before it stores anything: even the class stays
	// triangle although PRIM now says sprite.
	Trace({{100, 100, 1, 1, 1, 1, 1}, {200, 200, 1, 1, 1, 1, 1}}, {});
	EXPECT_EQ(m_vt.m_prim_class, GS_TRIANGLE_CLASS);
	EXPECT_EQ(m_vt.m_max.p[0], 10.0f);
	EXPECT_EQ(m_vt.m_eq, eq);

	// The reserved type has no scan routine: nothing is read past the table.
	m_owner.prim = MakePRIM(GS_INVALID, true, true, true);
	Trace({{100, 100, 1, 1, 1, 1, 1}, {200, 200, 1, 1, 1, 1, 1}}, {0, 1});
	// Unlike the empty draw, this one does record its class; only the bounds and flags keep their
	// old values.
	EXPECT_EQ(m_vt.m_prim_class, GS_INVALID_CLASS);
	EXPECT_EQ(m_vt.m_max.p[0], 10.0f);
	EXPECT_EQ(m_vt.m_eq, eq);
}

TEST_F(GSVertexTraceTest, FlagsChangeTheTraceOnlyWhereTheDrawUsesThem)
{
	// Six vertices with distinct colours, ST and UV coordinates: one index list for every class.
	const std::vector<TraceVertex> vertices = {
		{10, 20, 5, 10, 20, 30, 40, 0.25f, 0.5f, 1.0f, 16, 32, 7},
		{2, 30, 9, 50, 5, 30, 200, 0.75f, 0.125f, 2.0f, 48, 80, 3},
		{-1, 25, 5, 10, 60, 30, 0, 0.5f, 0.25f, 1.0f, 96, 8, 7},
		{40, 3, 2, 90, 15, 70, 20, 0.125f, 0.75f, 2.0f, 24, 64, 1},
		{7, 50, 6, 30, 80, 10, 90, 0.375f, 0.625f, 1.0f, 120, 40, 5},
		{12, 11, 4, 70, 40, 55, 60, 0.625f, 0.375f, 2.0f, 72, 16, 2},
	};
	struct Flags
	{
		bool iip, tme, fst, decal_alpha;
	};
	// Uses a new trace for each call, so both sides of a comparison start from the same empty
	// state and skipped colour bounds cannot carry over from another case.
	const auto trace = [&](uint32_t type, Flags f) {
		m_owner.prim = MakePRIM(type, f.iip, f.tme, f.fst);
		m_owner.ctx.TEX0.TFX = f.decal_alpha ? TFX_DECAL : TFX_MODULATE;
		m_owner.ctx.TEX0.TCC = f.decal_alpha ? 1 : 0;
		GSVertexTrace vt(&m_owner);
		std::vector<GSVertex> v;
		for (const TraceVertex& in : vertices)
			v.push_back(Make(in));
		// Six indices divide evenly into points, pairs and triples, so no class is left with an
		// incomplete primitive.
		const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
		vt.Update(v.data(), indices, 6, 6, GSGetPrimClass(type));
		// Packs both bounds and both flag words into one byte buffer, so a single comparison
		// covers all of them and differences hidden by float comparison, such as -0 against 0,
		// count too.
		std::vector<uint8_t> result(2 * sizeof(GSVertexTrace::Bound) + 2 * sizeof(uint32_t));
		std::memcpy(result.data(), &vt.m_min, sizeof(vt.m_min));
		std::memcpy(result.data() + sizeof(vt.m_min), &vt.m_max, sizeof(vt.m_max));
		std::memcpy(result.data() + 2 * sizeof(vt.m_min), &vt.m_eq, sizeof(vt.m_eq));
		std::memcpy(result.data() + 2 * sizeof(vt.m_min) + sizeof(vt.m_eq), &vt.m_nan, sizeof(vt.m_nan));
		return result;
	};
	struct Case
	{
		uint32_t type;
		Flags a, b;
		bool same;
	};
	// The last row differs because a flat triangle takes its colour from the third vertex:
	// vertices 2 and 5 give a red maximum of 70, while Gouraud shading scans all six and finds 90.
	const Case cases[] = {
		// Without a texture the coordinate kind is unused; without vertex colours the shading is.
		{GS_POINTLIST, {true, false, true, false}, {true, false, false, false}, true},
		{GS_LINELIST, {true, false, true, false}, {true, false, false, false}, true},
		{GS_TRIANGLELIST, {true, false, true, false}, {true, false, false, false}, true},
		{GS_SPRITE, {true, false, true, false}, {true, false, false, false}, true},
		{GS_POINTLIST, {true, true, false, true}, {false, true, false, true}, true},
		{GS_LINELIST, {true, true, false, true}, {false, true, false, true}, true},
		{GS_TRIANGLELIST, {true, true, false, true}, {false, true, false, true}, true},
		{GS_SPRITE, {true, true, false, true}, {false, true, false, true}, true},
		// With a texture the coordinate kind counts.
		{GS_POINTLIST, {false, true, true, false}, {false, true, false, false}, false},
		{GS_LINELIST, {false, true, true, false}, {false, true, false, false}, false},
		{GS_TRIANGLELIST, {false, true, true, false}, {false, true, false, false}, false},
		{GS_SPRITE, {false, true, true, false}, {false, true, false, false}, false},
		// A sprite is flat whatever IIP says; a triangle is not.
		{GS_SPRITE, {true, false, false, false}, {false, false, false, false}, true},
		{GS_TRIANGLELIST, {true, false, false, false}, {false, false, false, false}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "type " << c.type << " iip " << c.a.iip << "/" << c.b.iip << " tme "
										<< c.a.tme << " fst " << c.a.fst << "/" << c.b.fst << " decal " << c.a.decal_alpha);
		if (c.same)
			EXPECT_EQ(trace(c.type, c.a), trace(c.type, c.b));
		else
			EXPECT_NE(trace(c.type, c.a), trace(c.type, c.b));
	}
}

TEST_F(GSVertexTraceTest, NaNTextureCoordinatesAreSkippedAndFlagged)
{
	m_owner.prim = MakePRIM(GS_TRIANGLELIST, true, true, false);
	// 0/0 in s and t of the first vertex.
	Trace({{0, 0, 0, 1, 1, 1, 1, 0.0f, 0.0f, 0.0f}, {1, 0, 0, 1, 1, 1, 1, 1.0f, 3.0f, 1.0f},
			  {0, 1, 0, 1, 1, 1, 1, 2.0f, 5.0f, 2.0f}},
		{0, 1, 2});
	// Bits 0 and 1 flag s and t. A NaN in one vertex must not spoil the bounds, so the other two
	// supply them.
	EXPECT_EQ(m_vt.m_nan, 3u);
	// s is 1 / 1 and 2 / 2, both 1; t is 3 / 1 = 3 and 5 / 2 = 2.5. The q lanes still include the
	// first vertex, hence the minimum of 0.
	const float tmin[4] = {1, 2.5f, 0, 0}, tmax[4] = {1, 3, 2, 2};
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(m_vt.m_min.t[i], tmin[i]) << i;
		EXPECT_EQ(m_vt.m_max.t[i], tmax[i]) << i;
	}
}

TEST_F(GSVertexTraceTest, QOverflowIsReportedOnce)
{
	// The warning can only be observed as text, so console output is sent to a temporary file and
	// searched afterwards.
	const std::string log = ::testing::TempDir() + "gs_vertex_trace_overflow.log";
	ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log));

	// UV draws never warn, whatever Q the vertices carry.
	m_owner.prim = MakePRIM(GS_TRIANGLELIST, false, true, true);
	Trace({{0, 0, 0, 1, 1, 1, 1, 0, 0, 1e31f}, {1, 0, 0, 1, 1, 1, 1, 0, 0, 1e31f}, {0, 1, 0, 1, 1, 1, 1, 0, 0, 1e31f}},
		{0, 1, 2});
	EXPECT_FALSE(m_vt.m_overflow_reported);

	m_owner.prim = MakePRIM(GS_TRIANGLELIST, false, true, false);
	// The second pass repeats the overflowing draw on the same trace. The flag set by the first
	// pass must suppress a second message, while the bounds are still computed.
	for (int i = 0; i < 2; i++)
	{
		Trace({{0, 0, 0, 1, 1, 1, 1, 0, 0, 1e31f}, {1, 0, 0, 1, 1, 1, 1, 0, 0, 2e31f}, {0, 1, 0, 1, 1, 1, 1, 0, 0, 1e31f}},
			{0, 1, 2});
		EXPECT_TRUE(m_vt.m_overflow_reported);
		EXPECT_EQ(m_vt.m_min.t[2], 1e31f); // the draw goes on with its bounds
	}

	// File output is switched off before the log is read, so that nothing more is written to it
	// while it is checked and removed.
	Console::SetFileOutputLevel(Console::LogLevel::None, {});
	std::ifstream in(log);
	std::stringstream text;
	text << in.rdbuf();
	in.close();
	std::remove(log.c_str());

	const std::string s = text.str();
	const std::string warning = "Vertex Trace: float overflow detected ! min 1.000000e+31 max 2.000000e+31";
	const size_t first = s.find(warning);
	EXPECT_NE(first, std::string::npos) << s;
	// The search resumes just behind the first warning, so any further overflow message would be
	// found.
	EXPECT_EQ(s.find("float overflow", first + warning.size()), std::string::npos) << s;
}

TEST_F(GSVertexTraceTest, CoverageAlphaWithoutBlendingIs128)
{
	struct Case
	{
		uint32_t type;
		bool aa1, abe;
		// True where the alpha bounds must be replaced by 128: antialiased lines and triangles
		// with blending off. Sprites and points keep their vertex alpha even with AA1 set.
		bool forced;
	};
	const Case cases[] = {
		{GS_TRIANGLELIST, true, false, true},
		{GS_LINELIST, true, false, true},
		{GS_TRIANGLELIST, true, true, false},
		{GS_TRIANGLELIST, false, false, false},
		{GS_SPRITE, true, false, false},
		{GS_POINTLIST, true, false, false},
	};
	for (const Case& c : cases)
	{
		m_owner.prim = MakePRIM(c.type, true, false, false);
		m_owner.prim.AA1 = c.aa1 ? 1 : 0;
		m_owner.prim.ABE = c.abe ? 1 : 0;
		// Four indices give lines and sprites two whole pairs. The vertex alphas are 40, 200 and
		// 0, so a scanned maximum cannot happen to be 128.
		Trace(kTriangle, {0, 1, 2, 0});
		if (c.forced)
		{
			EXPECT_EQ(m_vt.m_min.c[3], 128) << c.type;
			EXPECT_EQ(m_vt.m_max.c[3], 128) << c.type;
			// The vertex alphas differ, so the scan alone would leave this flag clear; it has to
			// be set together with the forced bounds.
			EXPECT_EQ(m_vt.m_eq & GSVertexTrace::EQ_A, GSVertexTrace::EQ_A) << c.type;
		}
		else
		{
			EXPECT_NE(m_vt.m_max.c[3], 128) << c.type;
		}
	}
}

// Bounds are floats, which hold 24 significant bits: 0x01000001 rounds to 0x01000000, so two
// different depths can look equal. When the depth test compares values, equality must be confirmed
// on the integers. With ZTST_ALWAYS nothing is compared, so the flag may keep the float result.
TEST_F(GSVertexTraceTest, ConstantDepthIsCheckedOnThe32BitValues)
{
	struct Case
	{
		const char* what;
		uint32_t type, ztst;
		std::vector<uint32_t> z;
		bool eq_z;
	};
	// Sprite z comes from vertices 1 and 3; vertices 0 and 2 never count.
	const Case cases[] = {
		{"sprites, below float precision", GS_SPRITE, ZTST_GEQUAL, {0x12345, 0x01000001, 0x999, 0x01000000}, false},
		{"sprites, equal", GS_SPRITE, ZTST_GREATER, {0x12345, 0x01000001, 0x999, 0x01000001}, true},
		{"sprites, even and equal", GS_SPRITE, ZTST_GEQUAL, {1, 0x01000000, 3, 0x01000000}, true},
		{"sprites, ALWAYS is not checked", GS_SPRITE, ZTST_ALWAYS, {0, 0x01000001, 0, 0x01000000}, true},
		{"triangles", GS_TRIANGLELIST, ZTST_GEQUAL, {0x01000000, 0x01000001, 0x01000000}, false},
		{"triangles, equal", GS_TRIANGLELIST, ZTST_GEQUAL, {0x01000002, 0x01000002, 0x01000002}, true},
	};
	for (const Case& c : cases)
	{
		m_owner.prim = MakePRIM(c.type, false, false, false);
		m_owner.ctx.TEST.ZTE = 1;
		m_owner.ctx.TEST.ZTST = c.ztst;
		std::vector<TraceVertex> vertices;
		std::vector<uint16_t> indices;
		for (size_t i = 0; i < c.z.size(); i++)
		{
			// Only z varies in a way that matters here, and indices run in order, so sprite
			// vertices pair up as 0, 1 and 2, 3.
			vertices.push_back({static_cast<int>(i), 0, c.z[i], 1, 1, 1, 1});
			indices.push_back(static_cast<uint16_t>(i));
		}
		Trace(vertices, indices);
		EXPECT_EQ((m_vt.m_eq & GSVertexTrace::EQ_Z) != 0, c.eq_z) << c.what;
	}
}

// The expected LOD is K - log2(q) * 2^L, with K in sixteenths. For the last row K is 16 / 16 = 1
// and L is 2: q = 1 gives 1 and q = 2 gives 1 - 1 * 4 = -3. The larger q thus sets the lower LOD
// bound.
TEST_F(GSVertexTraceTest, FilterAndLevelOfDetail)
{
	struct Case
	{
		const char* what;
		uint32_t mxl, lcm, mmag, mmin, k, l;
		bool fst;
		float qmin, qmax;
		float lod0, lod1; // expected m_lod
		// The linear result depends on which filter the LOD range reaches. From -2 to 0 only MMAG
		// counts, so a linear MMIN still gives 0; from 0 to 2 the linear MMIN makes it 1. Without
		// mipmaps MMAG alone decides.
		uint32_t mmin_flag, linear;
	};
	// No row computes an LOD of 9, so finding it afterwards proves that a draw without mipmaps
	// left m_lod alone.
	const float keep = 9.0f; // m_lod before the draw
	const Case cases[] = {
		{"no mipmaps, magnify", 0, 0, 1, 0, 0, 0, false, 0.001f, 100.0f, keep, keep, 0, 1},
		{"no mipmaps, minify", 0, 0, 0, 1, 0, 0, false, 0.001f, 100.0f, keep, keep, 1, 0},
		{"fixed LOD -1/16", 1, 1, 1, 0, 0xFFF, 0, false, 1.0f, 1.0f, -0.0625f, -0.0625f, 0, 1},
		{"UV draws use K", 2, 0, 0, 5, 32, 0, true, 1.0f, 1.0f, 2.0f, 2.0f, 1, 1},
		{"all magnified", 1, 0, 0, 1, 0, 0, false, 1.0f, 4.0f, -2.0f, 0.0f, 1, 0},
		{"straddling", 1, 0, 0, 1, 0, 0, false, 0.25f, 1.0f, 0.0f, 2.0f, 1, 1},
		{"all minified, nearest", 1, 0, 1, 0, 0, 0, false, 0.125f, 0.25f, 2.0f, 3.0f, 0, 0},
		{"all minified, linear mip", 1, 0, 0, 4, 0, 0, false, 0.125f, 0.25f, 2.0f, 3.0f, 1, 1},
		{"L scales log2(q)", 1, 0, 0, 0, 16, 2, false, 1.0f, 2.0f, -3.0f, 1.0f, 0, 0},
	};
	for (const Case& c : cases)
	{
		m_owner.prim = MakePRIM(GS_TRIANGLELIST, false, true, c.fst);
		m_owner.ctx.TEX1 = GIFRegTEX1();
		m_owner.ctx.TEX1.MXL = c.mxl;
		m_owner.ctx.TEX1.LCM = c.lcm;
		m_owner.ctx.TEX1.MMAG = c.mmag;
		m_owner.ctx.TEX1.MMIN = c.mmin;
		// K is signed, so its raw bits are placed at bit 32 directly: 0xFFF is -1, meaning -1/16.
		// The OR works because TEX1 was reset at the top of the loop.
		m_owner.ctx.TEX1.U64 |= static_cast<uint64_t>(c.k) << 32;
		m_owner.ctx.TEX1.L = c.l;
		m_vt.m_lod[0] = keep;
		m_vt.m_lod[1] = keep;
		// s and t are zero, so only q varies. The first vertex carries the minimum and the other
		// two the maximum.
		Trace({{0, 0, 0, 1, 1, 1, 1, 0, 0, c.qmin}, {1, 0, 0, 1, 1, 1, 1, 0, 0, c.qmax}, {0, 1, 0, 1, 1, 1, 1, 0, 0, c.qmax}},
			{0, 1, 2});
		SCOPED_TRACE(c.what);
		EXPECT_EQ(m_vt.m_lod[0], c.lod0);
		EXPECT_EQ(m_vt.m_lod[1], c.lod1);
		EXPECT_EQ(m_vt.m_filter.mmag, c.mmag);
		EXPECT_EQ(m_vt.m_filter.mmin, c.mmin_flag);
		EXPECT_EQ(m_vt.m_filter.linear, c.linear);
	}

	// Only MMIN 1 and 4 and above are linear minification.
	for (uint32_t mmin = 0; mmin < 8; mmin++)
	{
		m_owner.ctx.TEX1.MMIN = mmin;
		Trace(kTriangle, {0, 1, 2});
		EXPECT_EQ(m_vt.m_filter.mmin, (mmin == 1 || mmin >= 4) ? 1u : 0u) << mmin;
	}

	// An untextured draw keeps the textured draw's filter and LOD.
	const uint32_t filter = m_vt.m_filter.U32;
	const float lod0 = m_vt.m_lod[0], lod1 = m_vt.m_lod[1];
	m_owner.prim = MakePRIM(GS_TRIANGLELIST, false, false, false);
	m_owner.ctx.TEX1 = GIFRegTEX1();
	Trace(kTriangle, {0, 1, 2});
	EXPECT_EQ(m_vt.m_filter.U32, filter);
	EXPECT_EQ(m_vt.m_lod[0], lod0);
	EXPECT_EQ(m_vt.m_lod[1], lod1);
}

TEST_F(GSVertexTraceTest, FilterOptionDecidesOptLinear)
{
	// MMAG 0 without mipmaps: the GS asks for nearest.
	struct Case
	{
		// Option 0 turns linear filtering off and 1 turns it on for both types. Option 3 turns it
		// on for triangles but not for these sprites, which the GS wants nearest.
		uint32_t option, type, opt_linear;
	};
	const Case cases[] = {
		{0, GS_TRIANGLELIST, 0}, {0, GS_SPRITE, 0},
		{1, GS_TRIANGLELIST, 1}, {1, GS_SPRITE, 1},
		{2, GS_TRIANGLELIST, 0}, {2, GS_SPRITE, 0},
		{3, GS_TRIANGLELIST, 1}, {3, GS_SPRITE, 0},
	};
	for (const Case& c : cases)
	{
		m_owner.filter = c.option;
		m_owner.prim = MakePRIM(c.type, false, true, false);
		Trace(kTriangle, {0, 1, 2, 1});
		EXPECT_EQ(m_vt.m_filter.opt_linear, c.opt_linear) << "option " << c.option << " type " << c.type;
	}

	// As the GS asks: follows `linear`.
	m_owner.filter = 2;
	// PRIM is still the textured sprite of the last case, so MMAG is the only change and accounts
	// for the result going from 0 to 1.
	m_owner.ctx.TEX1.MMAG = 1;
	Trace(kTriangle, {0, 1, 2, 1});
	EXPECT_EQ(m_vt.m_filter.opt_linear, 1u);
}

TEST(GSVertexTraceLog2, FastLog2IsCloseAndExactOnPowersOfTwo)
{
	// Powers of two must be exact, because the LOD test above compares results such as -2 and 3
	// without a tolerance.
	for (int e = -20; e <= 20; e++)
		EXPECT_EQ(GSVertexTrace::FastLog2(std::ldexp(1.0f, e)), static_cast<float>(e)) << e;
	// Steps of 1.37 land between powers of two at varied points, where the approximation may be
	// off by up to 0.01.
	for (float x = 0.01f; x < 1000.0f; x *= 1.37f)
		EXPECT_NEAR(GSVertexTrace::FastLog2(x), std::log2(x), 0.01) << x;
}
