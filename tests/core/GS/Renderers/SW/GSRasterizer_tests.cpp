/*
 * Runs points, lines, triangles and sprites through GSRasterizer::Draw and compares the pixels it
 * covers with sets worked out by hand. RecordedDraw puts the functions of Recorder into the draw
 * data, so each run the rasteriser would draw is written to a list with its position, attributes
 * and coverage. Recorder keeps its list and its set-up count in static members, so one draw is
 * recorded at a time, and the count has to be read before the next draw resets it. The last test
 * fills real local memory instead, because a solid rectangle does not go through those functions.
 */
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizer.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"

#include "core/Config.h"
#include "tests/core/GS/Renderers/SW/SWTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

using isa_native::GSDrawScanline;
using isa_native::GSRasterizer;
using isa_native::GSRasterizerData;
using SWTest::Recorder;
using SWTest::RecordedRun;
using SWTest::Vertex;

namespace
{
	// A draw whose functions record their calls.
	struct RecordedDraw
	{
		std::unique_ptr<GSRasterizerData> data = std::make_unique<GSRasterizerData>();
		// The draw data holds raw pointers into these vectors, so they must live at least as long
		// as the draw.
		std::vector<GSVertexSW> vertices;
		std::vector<uint16_t> indices;
		std::vector<RecordedRun> runs;

		RecordedDraw(int prim_class, std::vector<GSVertexSW> v, GSRect scissor = {0, 0, 64, 64}, bool aa = false)
			: vertices(std::move(v))
		{
			data->prim_class = prim_class;
			data->scissor = scissor;
			// Far larger than any scissor used with it, so the rasteriser cannot treat the draw as
			// lying inside and has to clip.
			data->bounds = {-1000, -1000, 1000, 1000};
			data->global.sel = SWTest::BaseSelector(static_cast<uint32_t>(prim_class));
			data->global.sel.fwrite = 1;
			data->global.sel.tfx = 0; // never a solid rectangle
			data->global.sel.zpsm = 0;
			data->setup_prim = &Recorder::Setup;
			data->draw_scanline = &Recorder::Scanline;
			// The edge function is the one thing that differs between an anti-aliased and a plain
			// recorded draw.
			data->draw_edge = aa ? &Recorder::Edge : nullptr;
		}

		void Draw(GSRasterizer& r)
		{
			// The pointers are taken here and not in the constructor, since tests still fill in
			// indices after construction, which may move the buffer.
			data->vertices = vertices.data();
			data->vertex_count = static_cast<int>(vertices.size());
			// Null stands for "not indexed": the vertices are then used in the order they are
			// stored.
			data->indices = indices.empty() ? nullptr : indices.data();
			data->index_count = static_cast<int>(indices.size());
			Recorder::runs = &runs;
			Recorder::setups = 0;
			r.Draw(*data);
			// The list belongs to this object, so the static pointer is cleared before it can
			// dangle. The set-up count is left in place for the test to read.
			Recorder::runs = nullptr;
		}
	};

	std::vector<std::pair<int, int>> Sorted(std::vector<std::pair<int, int>> v)
	{
		// Orders by line and then by x, so that two pixel lists can be compared whatever order the
		// runs came in. Duplicates are kept and make a comparison fail.
		std::sort(v.begin(), v.end(), [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
		return v;
	}

	// The pixels of the triangle (0,0)-(8,0)-(0,8) by the top-left rule: line y covers [0, 8 - y).
	std::vector<std::pair<int, int>> RightTriangle8()
	{
		std::vector<std::pair<int, int>> v;
		// The lines hold 8, 7, ... 1 pixels, 36 in all, already in the order Sorted gives.
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 8 - y; x++)
				v.emplace_back(x, y);
		return v;
	}
} // namespace

TEST(GSRasterizer, PointsRoundToPixelsAndHonourScissorAndScanMask)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);

	// Half a pixel is added and the sum cut toward zero: 5.4 becomes 5.9 and then 5, 3.49 becomes
	// 3. For -0.7 the sum is -0.2, which gives 0; rounding down would give -1 and lose the point
	// to the scissor.
	RecordedDraw draw(GSScanlinePrimPoint, {Vertex(-0.7f, 2.2f), Vertex(5.4f, 3.49f), Vertex(70.0f, 4.0f)});
	draw.Draw(r);
	// Bounds not inside the scissor: the point at x = 70 is clipped.
	ASSERT_EQ(draw.runs.size(), 2u);
	EXPECT_EQ(draw.runs[0], (RecordedRun{1, 0, 2, 0, false, {}}));
	EXPECT_EQ(draw.runs[1], (RecordedRun{1, 5, 3, 0, false, {}}));
	EXPECT_EQ(draw.data->pixel_count, 2);
	EXPECT_EQ(r.GetPixels(false), 2);

	// Indexed, scan mask 2 (even lines dropped): the set-up still runs for the dropped point.
	RecordedDraw masked(GSScanlinePrimPoint, {Vertex(1, 2), Vertex(1, 3)});
	masked.indices = {1, 0, 1};
	masked.data->scan_mask = 2;
	masked.Draw(r);
	EXPECT_EQ(Recorder::setups, 3);
	ASSERT_EQ(masked.runs.size(), 2u);
	EXPECT_EQ(masked.runs[0].top, 3);
	EXPECT_EQ(masked.runs[1].top, 3);
	// The total runs over both draws, 2 + 2. Passing true returns it and sets it back to zero, as
	// the next line shows, while the earlier call with false left it alone.
	EXPECT_EQ(r.GetPixels(true), 4);
	EXPECT_EQ(r.GetPixels(false), 0);
}

TEST(GSRasterizer, EmptyIndexOrVertexListDrawsNothingAndKeepsTheCounters)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	RecordedDraw draw(GSScanlinePrimTriangle, {Vertex(0, 0), Vertex(8, 0), Vertex(0, 8)});
	// A marker: the draw has to return before it resets or writes the pixel count.
	draw.data->pixel_count = 77;
	draw.data->vertices = draw.vertices.data();
	draw.data->vertex_count = 3;
	// An empty vector may give a null pointer, which would mean "not indexed" and draw the
	// triangle. Any other address will do, because with a count of 0 it is never read.
	draw.data->indices = draw.indices.data() ? draw.indices.data() : reinterpret_cast<uint16_t*>(draw.vertices.data());
	draw.data->index_count = 0;
	Recorder::runs = &draw.runs;
	r.Draw(*draw.data);
	Recorder::runs = nullptr;
	EXPECT_TRUE(draw.runs.empty());
	EXPECT_EQ(draw.data->pixel_count, 77);
}

TEST(GSRasterizer, TriangleFollowsTheTopLeftRuleInEveryVertexOrder)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	const GSVertexSW a = Vertex(0, 0), b = Vertex(8, 0), c = Vertex(0, 8);
	// All six orders, so both windings are included: neither the winding nor the first vertex may
	// change the covered pixels.
	const std::vector<std::vector<GSVertexSW>> orders = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
	for (const auto& order : orders)
	{
		RecordedDraw draw(GSScanlinePrimTriangle, order);
		draw.Draw(r);
		EXPECT_EQ(Recorder::setups, 1);
		EXPECT_EQ(Sorted(SWTest::Pixels(draw.runs, false)), RightTriangle8());
		EXPECT_EQ(draw.data->pixel_count, 36);
	}

	// Lower-right half: vertices at (8,0), (8,8), (0,8); line y covers [8 - y, 8) for y in 0..7.
	RecordedDraw other(GSScanlinePrimTriangle, {Vertex(8, 0), Vertex(8, 8), Vertex(0, 8)});
	other.Draw(r);
	std::vector<std::pair<int, int>> expected;
	for (int y = 0; y < 8; y++)
		for (int x = 8 - y; x < 8; x++)
			expected.emplace_back(x, y);
	// These 28 pixels and the 36 of the first triangle make up the 8 x 8 square exactly: along the
	// shared diagonal no pixel is drawn twice or left out.
	EXPECT_EQ(Sorted(SWTest::Pixels(other.runs, false)), expected);
}

TEST(GSRasterizer, TriangleRunsCarryAttributesAndGradients)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	// Red grows by 2 per pixel in x, green by 4 per line; depth by 1000 per pixel in x.
	RecordedDraw draw(GSScanlinePrimTriangle,
		{Vertex(2, 1, 5000.0, 10, 20, 0, 0), Vertex(10, 1, 13000.0, 26, 20, 0, 0), Vertex(2, 9, 5000.0, 10, 52, 0, 0)});
	draw.Draw(r);
	// dscan is the step per pixel in x, with colours times 128: red goes from 10 to 26 over 8
	// pixels, so 2 x 128 = 256. Green changes from line to line alone and has no step in x.
	EXPECT_EQ(Recorder::last_dscan.c.f[0], 256.0f);
	EXPECT_EQ(Recorder::last_dscan.c.f[1], 0.0f);
	EXPECT_EQ(Recorder::last_dscan.p.d[1], 1000.0);
	ASSERT_EQ(draw.runs.size(), 8u);
	for (const RecordedRun& run : draw.runs)
	{
		EXPECT_EQ(run.left, 2);
		// The first line, 1, has 8 pixels and the last, 8, has one. The left edge is vertical, so
		// red and depth at the start of a run are the same on each line.
		EXPECT_EQ(run.pixels, 8 - (run.top - 1));
		EXPECT_EQ(run.scan.c.f[0], 10.0f * 128);
		EXPECT_EQ(run.scan.c.f[1], (20.0f + 4.0f * (run.top - 1)) * 128);
		EXPECT_EQ(run.scan.p.d[1], 5000.0);
	}
}

TEST(GSRasterizer, DegenerateTrianglesDrawNothing)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	for (const auto& v : std::vector<std::vector<GSVertexSW>>{
			 {Vertex(0, 3), Vertex(8, 3), Vertex(4, 3)}, // one line
			 {Vertex(0, 0), Vertex(4, 4), Vertex(8, 8)}, // no area
		 })
	{
		RecordedDraw draw(GSScanlinePrimTriangle, v);
		draw.Draw(r);
		EXPECT_TRUE(draw.runs.empty());
		// Such triangles are dropped before the set-up function is called, not just left without
		// runs.
		EXPECT_EQ(Recorder::setups, 0);
	}
}

TEST(GSRasterizer, TriangleIsClippedToTheScissor)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	RecordedDraw draw(GSScanlinePrimTriangle, {Vertex(0, 0), Vertex(8, 0), Vertex(0, 8)}, GSRect{2, 1, 5, 4});
	draw.Draw(r);
	std::vector<std::pair<int, int>> expected;
	for (const auto& [x, y] : RightTriangle8())
		if (x >= 2 && x < 5 && y >= 1 && y < 4)
			expected.emplace_back(x, y);
	EXPECT_EQ(Sorted(SWTest::Pixels(draw.runs, false)), expected);
}

TEST(GSRasterizer, ScanMaskDropsEvenOrOddLines)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	// Mask 2 drops the even lines and mask 3 the odd ones. Triangle, line and sprite are all
	// tried, since the mask must hold for every kind of run.
	for (uint8_t mask : {2, 3})
	{
		RecordedDraw tri(GSScanlinePrimTriangle, {Vertex(0, 0), Vertex(8, 0), Vertex(0, 8)});
		tri.data->scan_mask = mask;
		tri.Draw(r);
		RecordedDraw line(GSScanlinePrimLine, {Vertex(0.5f, 0.5f), Vertex(0.5f, 6.5f)});
		line.data->scan_mask = mask;
		line.Draw(r);
		RecordedDraw sprite(GSScanlinePrimSprite, {SWTest::SpriteVertex(0, 0), SWTest::SpriteVertex(4, 6)});
		sprite.data->scan_mask = mask;
		sprite.Draw(r);
		for (const auto* d : {&tri, &line, &sprite})
		{
			// Without this a draw that produced nothing would pass, because the loop below would
			// have no run to check.
			ASSERT_FALSE(d->runs.empty());
			for (const RecordedRun& run : d->runs)
				EXPECT_EQ(run.top & 1, mask == 2 ? 1 : 0);
		}
	}
}

TEST(GSRasterizer, SpriteRunsStepTextureCoordinatesPerLine)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	// From (1.5, 2.5) to (5.5, 6.5) with s 0..64 and t 100..36.
	RecordedDraw draw(GSScanlinePrimSprite,
		{SWTest::SpriteVertex(5.5f, 6.5f, 0, 0, 0, 0, 0, 64.0f, 36.0f), SWTest::SpriteVertex(1.5f, 2.5f, 7, 1, 2, 3, 4, 0.0f, 100.0f)});
	// The corners come in bottom right first, so the rasteriser has to sort them, yet the flat
	// colour must still come from the second vertex in the list.
	draw.Draw(r);
	EXPECT_EQ(Recorder::setups, 1);
	// s grows by 64 over 4 pixels, which is 16 per pixel; t does not change along a line.
	EXPECT_EQ(Recorder::last_dscan.t.f[0], 16.0f);
	EXPECT_EQ(Recorder::last_dscan.t.f[1], 0.0f);
	ASSERT_EQ(draw.runs.size(), 4u);
	for (int i = 0; i < 4; i++)
	{
		const RecordedRun& run = draw.runs[i];
		EXPECT_EQ(run.top, 3 + i);
		EXPECT_EQ(run.left, 2);
		EXPECT_EQ(run.pixels, 4);
		EXPECT_EQ(run.scan.t.f[0], 8.0f); // 0 + (2 - 1.5) x 16
		EXPECT_EQ(run.scan.t.f[1], 100.0f - 16.0f * (0.5f + i));
		EXPECT_EQ(run.scan.c.f[3], 4.0f * 128); // colour of the second vertex
	}
	EXPECT_EQ(draw.data->pixel_count, 16);
}

TEST(GSRasterizer, LinesFollowTheDiamondRule)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	const struct
	{
		float x0, y0, x1, y1;
		// Listed in drawing order from the first end to the second, which is why the line from x =
		// 5 to x = 1 counts down.
		std::vector<std::pair<int, int>> pixels;
	} cases[] = {
		// Both ends on a diamond border with a negative offset in the direction of travel.
		{0.5f, 3.0f, 4.5f, 3.0f, {{1, 3}, {2, 3}, {3, 3}, {4, 3}}},
		// Integer ends: the last pixel is not drawn.
		{2.0f, 1.0f, 2.0f, 5.0f, {{2, 1}, {2, 2}, {2, 3}, {2, 4}}},
		{5.0f, 1.0f, 1.0f, 1.0f, {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
		// A diagonal.
		{0.0f, 0.0f, 4.0f, 4.0f, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
		// Start exactly on the diamond border toward the travel: not drawn with a minor offset >= 0
		// (and the end pixel, left the same way, is drawn) ...
		{2.25f, 3.25f, 6.25f, 3.25f, {{3, 3}, {4, 3}, {5, 3}, {6, 3}}},
		// ... drawn with a negative one.
		{2.25f, 2.75f, 6.25f, 2.75f, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
		// A start on the border behind the travel is drawn.
		{1.5f, 2.0f, 4.0f, 2.0f, {{2, 2}, {3, 2}}},
		// Zero length.
		{3.0f, 3.0f, 3.0f, 3.0f, {}},
		// A shallow slope: the minor axis steps by the error term.
		{0.0f, 0.0f, 8.0f, 2.0f, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 2}}},
	};
	for (const auto& c : cases)
	{
		RecordedDraw draw(GSScanlinePrimLine, {Vertex(c.x0, c.y0), Vertex(c.x1, c.y1)});
		draw.Draw(r);
		// Compared without sorting, so the direction of travel is checked too. In the shallow case
		// y reaches 0.5 at x = 2 and 1.5 at x = 6, and those are the pixels where the line steps.
		EXPECT_EQ(SWTest::Pixels(draw.runs, false), c.pixels) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
	}
}

TEST(GSRasterizer, LinesShorterThanTheErrorUnitEnd)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	// The major length is below 1/512 pixel: the error unit would be 0.
	for (bool aa : {false, true})
	{
		// The two ends are 0.0002 pixel apart but lie on either side of x = 0.5. The line must
		// still end, and draw at least the pixel at x = 0.
		RecordedDraw draw(GSScanlinePrimLine, {Vertex(0.4999f, 1.0f), Vertex(0.5001f, 1.0f)}, GSRect{0, 0, 64, 64}, aa);
		draw.Draw(r);
		ASSERT_FALSE(draw.runs.empty());
		EXPECT_EQ(draw.runs[0].left, 0);
		EXPECT_EQ(draw.runs[0].top, 1);
	}
	// The same for the border of an anti-aliased triangle with a tiny edge.
	RecordedDraw tri(GSScanlinePrimTriangle, {Vertex(4, 4), Vertex(4.0001f, 4.0001f), Vertex(4, 12)}, GSRect{0, 0, 64, 64}, true);
	// There is nothing to compare: the test is that the call returns although one edge is only
	// 0.0001 pixel long.
	tri.Draw(r);
}

TEST(GSRasterizer, SteppedPixelsCarryClampedAttributes)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	// Colour runs past 255 x 128 and below 0, depth below 0.
	GSVertexSW v0 = Vertex(0, 0, -100.0, 250, 10, 0, 0);
	GSVertexSW v1 = Vertex(4, 0, 300.0, 262, -2, 0, 0);
	// Over 4 pixels red steps by 3, green by -3 and depth by 100. The end at x = 4 is not drawn,
	// so four pixels remain.
	RecordedDraw draw(GSScanlinePrimLine, {v0, v1});
	draw.Draw(r);
	ASSERT_EQ(draw.runs.size(), 4u);
	// Unclamped, the depths would be -100, 0, 100 and 200; the first is raised to 0.
	const double z[4] = {0.0, 0.0, 100.0, 200.0};
	// Red would be 250, 253, 256 and 259; the last two are held at 255 x 128 = 32640. The clamp
	// must not feed back into the stepping, so each pixel is checked.
	const float red[4] = {250 * 128.0f, 253 * 128.0f, 32640.0f, 32640.0f};
	const float green[4] = {10 * 128.0f, 7 * 128.0f, 4 * 128.0f, 1 * 128.0f};
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(draw.runs[i].scan.p.d[1], z[i]) << i;
		EXPECT_EQ(draw.runs[i].scan.c.f[0], red[i]) << i;
		EXPECT_EQ(draw.runs[i].scan.c.f[1], green[i]) << i;
		EXPECT_EQ(draw.runs[i].scan.p.f[0], static_cast<float>(i)) << i;
	}
}

TEST(GSRasterizer, AntiAliasedLineThroughPixelCentres)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	RecordedDraw draw(GSScanlinePrimLine, {Vertex(0, 2), Vertex(4, 2)}, GSRect{0, 0, 64, 64}, true);
	draw.Draw(r);
	ASSERT_EQ(draw.runs.size(), 8u);
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(draw.runs[2 * i], (RecordedRun{1, i, 2, 0, true, {}}));
		// Comparing whole runs does not cover the coverage: both expected runs are written alike,
		// though one has 65535 and the other 0. It is therefore checked by itself.
		EXPECT_EQ(draw.runs[2 * i].coverage, 65535);
		EXPECT_EQ(draw.runs[2 * i + 1], (RecordedRun{1, i, 3, 0, true, {}}));
		EXPECT_EQ(draw.runs[2 * i + 1].coverage, 0);
	}
	// Pixels with zero coverage count as well: two for each of the four steps.
	EXPECT_EQ(draw.data->pixel_count, 8);
}

TEST(GSRasterizer, LongAntiAliasedLineOverflowsNoBuffer)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	// 1800 steps, two pixels each: more than the edge buffer holds at once.
	RecordedDraw draw(GSScanlinePrimLine, {Vertex(0, 1.25f), Vertex(1800, 1.25f)}, GSRect{0, 0, 2048, 8}, true);
	draw.Draw(r);
	EXPECT_EQ(draw.runs.size(), 3600u);
	// When the edge buffer is full its pixels are drawn and the set-up runs again for the rest, so
	// a line this long needs at least two set-ups.
	EXPECT_GE(Recorder::setups, 2);
	for (size_t i = 0; i < draw.runs.size(); i += 2)
	{
		EXPECT_EQ(draw.runs[i].left, static_cast<int>(i / 2));
		EXPECT_EQ(draw.runs[i].top, 1);
		EXPECT_EQ(draw.runs[i + 1].top, 2);
		// The line at y = 1.25 lies between two pixel rows, and each step shares the full coverage
		// of 65535 between them without losing a unit.
		EXPECT_EQ(draw.runs[i].coverage + draw.runs[i + 1].coverage, 65535);
	}
}

TEST(GSRasterizer, AntiAliasedTriangleEdges)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	RecordedDraw draw(GSScanlinePrimTriangle, {Vertex(0, 0), Vertex(8, 0), Vertex(0, 8)}, GSRect{0, 0, 16, 16}, true);
	draw.Draw(r);
	// Anti-aliasing adds edge pixels but leaves the inside as the top-left rule gives it.
	EXPECT_EQ(Sorted(SWTest::Pixels(draw.runs, false)), RightTriangle8());

	// The top edge and the long edge pass exactly through pixel centres (full coverage); the left
	// edge's pixels lie outside the clip box.
	std::set<std::pair<int, int>> expected;
	for (int x = 0; x < 8; x++)
		expected.emplace(x, 0);
	// Nine pixels from (8, 0) to (0, 8). Both end points lie outside the filled triangle, so they
	// come from the edge pass alone.
	for (int k = 0; k <= 8; k++)
		expected.emplace(8 - k, k);
	std::set<std::pair<int, int>> edges;
	for (const RecordedRun& run : draw.runs)
	{
		if (!run.edge)
			continue;
		EXPECT_EQ(run.pixels, 1);
		EXPECT_EQ(run.coverage, 65535) << run.left << "," << run.top;
		edges.emplace(run.left, run.top);
	}
	EXPECT_EQ(edges, expected);
	// The 17 edge pixels are 8 of the top edge and 9 of the long one. Pixels which the inside also
	// covers are counted twice, and a repeated edge pixel, which the set would hide, would show
	// here.
	EXPECT_EQ(draw.data->pixel_count, 36 + 17);
}

TEST(GSRasterizer, LargeAntiAliasedTriangleOverflowsNoBuffer)
{
	GSDrawScanline ds;
	GSRasterizer r(&ds, 0, 1);
	// Corners off the pixel grid give partial coverage, and the long edges produce more pixels
	// than the buffer can hold.
	RecordedDraw draw(GSScanlinePrimTriangle, {Vertex(0.3f, 0.6f), Vertex(2040.7f, 1.2f), Vertex(1.1f, 2030.4f)},
		GSRect{0, 0, 2048, 2048}, true);
	draw.Draw(r);
	size_t edges = 0;
	for (const RecordedRun& run : draw.runs)
	{
		if (!run.edge)
			continue;
		edges++;
		EXPECT_GE(run.coverage, 0);
		EXPECT_LE(run.coverage, 65535);
		EXPECT_GE(run.left, 0);
		EXPECT_GE(run.top, 0);
	}
	// Makes sure that the buffer really was filled more than once; with a smaller triangle the
	// range checks above would prove little.
	EXPECT_GT(edges, static_cast<size_t>(GSRasterizer::EDGE_BUFFER_SIZE));
}

TEST(GSRasterizer, BandsAreDealtInTurn)
{
	// The height is a power of two: 4 means bands of 16 lines, which is why the band number below
	// is the line shifted right by 4.
	SWTest::ScopedThreadHeight height(4);
	GSDrawScanline ds;
	std::vector<std::pair<int, int>> all;
	for (int id = 0; id < 3; id++)
	{
		GSRasterizer r(&ds, id, 3);
		RecordedDraw draw(GSScanlinePrimTriangle, {Vertex(0, 0), Vertex(200, 0), Vertex(0, 200)}, GSRect{0, 0, 256, 256});
		draw.Draw(r);
		// Bands of 16 lines: this rasteriser's first line is the top of its first band.
		ASSERT_FALSE(draw.runs.empty());
		EXPECT_EQ(std::min_element(draw.runs.begin(), draw.runs.end(),
					  [](const RecordedRun& a, const RecordedRun& b) { return a.top < b.top; })->top,
			id * 16);
		for (const RecordedRun& run : draw.runs)
			EXPECT_EQ((run.top >> 4) % 3, id) << run.top;
		if (id == 1)
		{
			std::set<int> lines;
			for (const RecordedRun& run : draw.runs)
				lines.insert(run.top);
			EXPECT_TRUE(lines.count(16) && lines.count(31) && lines.count(64) && lines.count(79));
			EXPECT_FALSE(lines.count(15) || lines.count(32) || lines.count(63) || lines.count(80));
		}
		const auto pixels = SWTest::Pixels(draw.runs, false);
		all.insert(all.end(), pixels.begin(), pixels.end());
	}

	GSRasterizer single(&ds, 0, 1);
	RecordedDraw draw(GSScanlinePrimTriangle, {Vertex(0, 0), Vertex(200, 0), Vertex(0, 200)}, GSRect{0, 0, 256, 256});
	draw.Draw(single);
	// The lists are sorted but keep duplicates, so equality shows that the three rasterisers
	// together cover each pixel once, with no gap or overlap at the band borders.
	EXPECT_EQ(Sorted(all), Sorted(SWTest::Pixels(draw.runs, false)));
}

TEST(GSRasterizer, ConfiguredBandHeightOutsideItsRangeFallsBack)
{
	// Values outside the range give the default 4. The value 1 further down is taken as it is, so
	// the lower limit lies between 0 and 1.
	for (int h : {0, 9, 100})
	{
		SWTest::ScopedThreadHeight height(h);
		EXPECT_EQ(GSRasterizer::GetConfiguredThreadHeight(), 4);
	}
	SWTest::ScopedThreadHeight height(1);
	EXPECT_EQ(GSRasterizer::GetConfiguredThreadHeight(), 1);
}

TEST(GSRasterizer, SolidSpriteIsFilledBandByBand)
{
	SWTest::ScopedThreadHeight height(4);
	GSLocalMemory mem;
	GSDrawScanline ds;
	GSRasterizer r(&ds, 1, 3);

	auto data = std::make_unique<GSRasterizerData>();
	SWTest::Target target;
	target.fbw = 1;
	SWTest::InitGlobal(data->global, mem, target, 0, true);
	data->global.sel.prim = GSScanlinePrimSprite;
	data->global.sel.fwrite = 1;
	data->global.sel.atst = 1;
	data->global.sel.tfx = 4;
	// The draw has to qualify as a solid rectangle, otherwise the rasteriser would take the
	// ordinary path and the test would check something else.
	ASSERT_TRUE(data->global.sel.IsSolidRect());
	std::vector<GSVertexSW> v = {SWTest::SpriteVertex(3, 10, 0, 1, 2, 3, 4), SWTest::SpriteVertex(40, 71, 0, 1, 2, 3, 4)};
	data->prim_class = GSScanlinePrimSprite;
	data->vertices = v.data();
	data->vertex_count = 2;
	data->scissor = {0, 0, 64, 128};
	data->bounds = {3, 10, 40, 71};
	// Installed to prove that they are passed over: the set-up count must still be 0 after the
	// draw.
	data->setup_prim = &Recorder::Setup;
	data->draw_scanline = &Recorder::Scanline;
	Recorder::setups = 0;
	r.Draw(*data);
	EXPECT_EQ(Recorder::setups, 0);
	EXPECT_EQ(data->pixel_count, 37 * (16 + 7));

	for (int y = 0; y < 80; y++)
	{
		const bool filled_line = (y >= 16 && y < 32) || (y >= 64 && y < 71);
		for (int x = 0; x < 64; x++)
		{
			// Red 1 is the lowest byte and alpha 4 the highest. Everything outside the sprite or
			// in a band of another rasteriser must still be 0.
			const uint32_t expected = (filled_line && x >= 3 && x < 40) ? 0x04030201u : 0u;
			ASSERT_EQ(GSLocalMemory::ReadPixel32(mem, x, y, 0, 1), expected) << x << "," << y;
		}
	}
}
