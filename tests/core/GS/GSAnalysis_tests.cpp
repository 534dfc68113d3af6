// The draw analysis the renderers consult: primitive shapes and overlaps, texel ranges, alpha ranges
// and tests, opacity, mipmap layers, and the dirty rectangles of the texture cache.

#include "GSTransferTestState.h"

#include "../../TestTempDir.h"

#include "common/Console.h"
#include "core/GS/GSDirtyRect.h"

#include <array>
#include <cfloat>
#include <fstream>
#include <sstream>
#include <vector>

using namespace GSTransferTest;

namespace
{
	// A vertex at (x, y) in 1/16 pixel with texel coordinates (u, v) in 1/16 texel.
	GSVertex V(int x, int y, int u = 0, int v = 0)
	{
		// Value initialisation zeroes the fields not set here. Coordinates are cut to 16 bits, so
		// a negative argument would wrap round to a large one.
		GSVertex r = {};
		r.X = static_cast<uint16_t>(x);
		r.Y = static_cast<uint16_t>(y);
		r.U = static_cast<uint16_t>(u);
		r.V = static_cast<uint16_t>(v);
		r.Q = 1.0f;
		return r;
	}

	// The two triangles of the axis-aligned rectangle (x0, y0)-(x1, y1), appended to a list.
	void AddRect(std::vector<GSVertex>& v, std::vector<uint16_t>& idx, int x0, int y0, int x1, int y1)
	{
		// The base index must be read before the pushes. The four corners go in as top left, top
		// right, bottom left, bottom right, and the triangles share the edge from corner 1 to
		// corner 2. A second rectangle therefore gets indices 4, 5, 6 and 5, 7, 6.
		const uint16_t b = static_cast<uint16_t>(v.size());
		v.push_back(V(x0, y0));
		v.push_back(V(x1, y0));
		v.push_back(V(x0, y1));
		v.push_back(V(x1, y1));
		for (uint16_t i : {0, 1, 2, 1, 3, 2})
			idx.push_back(static_cast<uint16_t>(b + i));
	}

	class GSAnalysisTest : public Fixture
	{
	protected:
		// Puts a draw into the current slot as the flush leaves it for the renderer.
		void SetDraw(GSPrimClass prim_class, const std::vector<GSVertex>& v, const std::vector<uint16_t>& idx)
		{
			// The copies do no bounds check, so the lists must fit the queue and index buffers.
			// Both tails count elements: one sprite gives 2 indices, one rectangle 6.
			std::copy(v.begin(), v.end(), gs->m_vertex_queue->buffer);
			gs->m_vertex_queue->tail = static_cast<uint32_t>(v.size());
			std::copy(idx.begin(), idx.end(), gs->m_index_buffer->buffer);
			gs->m_index_buffer->tail = static_cast<uint32_t>(idx.size());
			gs->m_vt.m_prim_class = prim_class;
			// The quad answers are kept between calls, so they have to be dropped with each new
			// draw or a query would return the answer for the previous one. The batch list and its
			// boxes go for the same reason.
			gs->m_are_quads_valid = false;
			gs->m_are_shuffle_quads_valid = false;
			gs->m_drawlist.clear();
			gs->m_drawlist_bbox.clear();
		}

		// Sprites from corner pairs (vertices 2k, 2k + 1).
		void SetSprites(const std::vector<std::array<int, 4>>& rects)
		{
			std::vector<GSVertex> v;
			std::vector<uint16_t> idx;
			for (const auto& r : rects)
			{
				// The index is taken before its vertex is pushed, when the size of the list is
				// still the position that vertex will get.
				idx.push_back(static_cast<uint16_t>(v.size()));
				v.push_back(V(r[0], r[1]));
				idx.push_back(static_cast<uint16_t>(v.size()));
				v.push_back(V(r[2], r[3]));
			}
			SetDraw(GS_SPRITE_CLASS, v, idx);
		}

		void SetQuads(const std::vector<std::array<int, 4>>& rects)
		{
			std::vector<GSVertex> v;
			std::vector<uint16_t> idx;
			for (const auto& r : rects)
				AddRect(v, idx, r[0], r[1], r[2], r[3]);
			SetDraw(GS_TRIANGLE_CLASS, v, idx);
		}

		GSDrawingContext& Ctx() { return gs->m_env.CTXT[0]; }
	};
} // namespace

// --- Shapes ---------------------------------------------------------------------------------------

TEST_F(GSAnalysisTest, TrianglesPairIntoQuads)
{
	struct Case
	{
		const char* what;
		std::vector<std::array<int, 4>> rects;
		// The expected answers of TrianglesAreQuads(false) and TrianglesAreQuads(true), in that
		// order.
		bool plain, shuffle;
	};
	// Coordinates are in 1/16 pixel. The plain test wants neighbours that share an edge, so two
	// squares meeting only at (256, 256) fail it. The shuffle columns are 128 / 16 = 8 pixels wide
	// with gaps of 8 pixels, which passes the shuffle test and fails the plain one.
	const Case cases[] = {
		{"one rectangle", {{0, 0, 256, 256}}, true, true},
		{"side by side", {{0, 0, 256, 256}, {256, 0, 512, 256}}, true, false},
		{"stacked", {{0, 0, 256, 256}, {0, 256, 256, 512}}, true, false},
		{"corner only", {{0, 0, 256, 256}, {256, 256, 512, 512}}, false, false},
		{"shuffle columns", {{0, 0, 128, 256}, {256, 0, 384, 256}, {512, 0, 640, 256}}, false, true},
	};
	for (const Case& c : cases)
	{
		SetQuads(c.rects);
		EXPECT_EQ(gs->TrianglesAreQuads(false), c.plain) << c.what;
		EXPECT_EQ(gs->TrianglesAreQuads(true), c.shuffle) << c.what;
	}

	// Two triangles on the same side of their shared edge; a convex quad that is not axis-aligned.
	SetDraw(GS_TRIANGLE_CLASS, {V(0, 0), V(16, 0), V(0, 16), V(8, 8)}, {0, 1, 2, 0, 1, 3});
	// The shared edge runs from (0, 0) to (16, 0), and the third corners (0, 16) and (8, 8) both
	// lie below it, so the triangles cover each other instead of forming a quad.
	EXPECT_FALSE(gs->TrianglesAreQuads());
	SetDraw(GS_TRIANGLE_CLASS, {V(0, 0), V(32, 8), V(8, 40), V(40, 48)}, {0, 1, 2, 1, 3, 2});
	EXPECT_TRUE(gs->TrianglesAreQuads());

	// Counts that are not pairs of triangles, cached until the next draw.
	SetDraw(GS_TRIANGLE_CLASS, {V(0, 0), V(16, 0), V(0, 16)}, {0, 1, 2, 0, 1, 2, 0, 1, 2});
	EXPECT_FALSE(gs->TrianglesAreQuads());
	gs->m_index_buffer->tail = 6;
	EXPECT_FALSE(gs->TrianglesAreQuads()) << "not cached";
	// A draw without indices counts as quads, since it has no pair that could fail. A true answer
	// does not promise that there is anything to draw.
	SetDraw(GS_TRIANGLE_CLASS, {}, {});
	EXPECT_TRUE(gs->TrianglesAreQuads());
}

TEST_F(GSAnalysisTest, OverlapSplitsIntoRuns)
{
	// Sprites touching edge to edge do not overlap.
	SetSprites({{0, 0, 16, 16}, {16, 0, 32, 16}});
	// The first argument asks for the batch list, the second for the boxes, the third is the scale
	// of those boxes. Right and bottom edges are exclusive: the first sprite ends at 16 where the
	// second begins.
	EXPECT_EQ(gs->PrimitiveOverlap(false, false, 1.0f), PRIM_OVERLAP_NO);

	// Identical points overlap once each grows to one unit.
	SetDraw(GS_POINT_CLASS, {V(5, 5), V(5, 5)}, {0, 1});
	EXPECT_EQ(gs->PrimitiveOverlap(false, false, 1.0f), PRIM_OVERLAP_YES);

	// A limit stops at the run that reaches it.
	SetSprites({{0, 0, 32, 32}, {8, 8, 40, 40}, {16, 16, 48, 48}});
	// Each sprite overlaps the one before it, so a full walk would end up with three runs. The
	// value is still 2 afterwards, which shows that the walk stopped early.
	uint32_t limit = 2;
	EXPECT_EQ(gs->PrimitiveOverlap(false, false, 1.0f, &limit), PRIM_OVERLAP_YES);
	EXPECT_EQ(limit, 2u);

	// Runs and their pixel boxes.
	SetSprites({{0, 0, 16, 16}, {8, 8, 24, 24}, {100, 100, 116, 116}});
	EXPECT_EQ(gs->PrimitiveOverlap(true, true, 1.0f), PRIM_OVERLAP_YES);
	// Entries count primitives per run. The second sprite overlaps the first and starts a new run;
	// the third touches neither and joins the second, giving 1 and 2.
	EXPECT_EQ(gs->m_drawlist, (std::vector<size_t>{1, 2}));
	ASSERT_EQ(gs->m_drawlist_bbox.size(), 2u);
	EXPECT_EQ(gs->m_drawlist_bbox[0], (GSRect{-1, -1, 2, 2}));
	// The second run spans 8 to 116, which is 0.5 to 7.25 pixels. Rounded outward that is 0 to 8,
	// and one more pixel on each side makes -1 to 9.
	EXPECT_EQ(gs->m_drawlist_bbox[1], (GSRect{-1, -1, 9, 9}));

	// The offset is taken off; a scale widens outward.
	Ctx().XYOFFSET.OFX = 160;
	Ctx().XYOFFSET.OFY = 320;
	// Has to follow the two register writes, so that what the context derives from them matches
	// the new offset.
	Ctx().UpdateScissor();
	SetSprites({{160, 320, 176, 336}});
	EXPECT_EQ(gs->PrimitiveOverlap(false, true, 2.0f), PRIM_OVERLAP_NO);
	ASSERT_EQ(gs->m_drawlist_bbox.size(), 1u);
	// Less the offset, the sprite spans 0 to 16 units, or 0 to 1 pixel. Scale 2 makes that 0 to 2,
	// and the extra pixel on each side gives -1 to 3.
	EXPECT_EQ(gs->m_drawlist_bbox[0], (GSRect{-1, -1, 3, 3}));
}

TEST_F(GSAnalysisTest, TriangleGroupsAreTestedAsOne)
{
	// A strip down a column of two quads: its triangles' boxes meet, the strip does not overlap.
	const std::vector<GSVertex> column = {V(0, 0), V(16, 0), V(0, 16), V(16, 16), V(0, 32), V(16, 32)};
	const std::vector<uint16_t> strip = {0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4, 5};
	SetDraw(GS_TRIANGLE_CLASS, column, strip);
	EXPECT_EQ(gs->PrimitiveOverlap(true, false, 1.0f), PRIM_OVERLAP_NO);
	// The run counts triangles and not strips, so the one strip gives 4.
	EXPECT_EQ(gs->m_drawlist, (std::vector<size_t>{4}));

	// Under coverage alpha every triangle stands alone.
	gs->coverage_alpha = true;
	// Without grouping, the first two triangles have the same box, 0 to 16 both ways, so the
	// column that passed above now counts as overlapping.
	SetDraw(GS_TRIANGLE_CLASS, column, strip);
	EXPECT_EQ(gs->PrimitiveOverlap(false, false, 1.0f), PRIM_OVERLAP_YES);
	gs->coverage_alpha = false;

	// A strip folding back onto itself.
	SetDraw(GS_TRIANGLE_CLASS, {V(0, 0), V(16, 0), V(0, 16), V(8, 4)}, {0, 1, 2, 1, 2, 3});
	// The shared edge is the line x + y = 16. The new corner (8, 4) adds up to 12 and lies on the
	// same side as (0, 0), so the second triangle falls back over the first.
	EXPECT_EQ(gs->PrimitiveOverlap(false, false, 1.0f), PRIM_OVERLAP_YES);

	// Two strips side by side, then a third over the first one again.
	std::vector<GSVertex> v;
	std::vector<uint16_t> idx;
	for (int s = 0; s < 3; s++)
	{
		// Strips 0 and 1 start at x = 0 and 16; strip 2 returns to x = 0 and covers strip 0
		// exactly.
		const int x = (s == 2) ? 0 : 16 * s;
		const uint16_t b = static_cast<uint16_t>(v.size());
		for (int row = 0; row < 3; row++)
		{
			v.push_back(V(x, 16 * row));
			v.push_back(V(x + 16, 16 * row));
		}
		// Six vertices make four triangles, each starting one vertex after the last: 0 1 2, 1 2 3,
		// 2 3 4, 3 4 5. That is 12 indices per strip, so the first 24 indices are the first two
		// strips.
		for (uint16_t t = 0; t < 4; t++)
			for (uint16_t k : {t, static_cast<uint16_t>(t + 1), static_cast<uint16_t>(t + 2)})
				idx.push_back(static_cast<uint16_t>(b + k));
	}
	SetDraw(GS_TRIANGLE_CLASS, v, std::vector<uint16_t>(idx.begin(), idx.begin() + 24));
	EXPECT_EQ(gs->PrimitiveOverlap(false, false, 1.0f), PRIM_OVERLAP_NO);
	SetDraw(GS_TRIANGLE_CLASS, v, idx);
	EXPECT_EQ(gs->PrimitiveOverlap(true, false, 1.0f), PRIM_OVERLAP_YES);
	// The two neighbouring strips share a run of 8 triangles. The third meets the first, which is
	// already in that run, so its 4 triangles need a run of their own.
	EXPECT_EQ(gs->m_drawlist, (std::vector<size_t>{8, 4}));

	// Rectangles found as pairs (also with strip detection off).
	options.UseDebugBlend = true;
	SetQuads({{0, 0, 64, 64}, {64, 0, 128, 64}, {32, 32, 96, 96}});
	EXPECT_EQ(gs->PrimitiveOverlap(true, false, 1.0f), PRIM_OVERLAP_YES);
	// The first two rectangles only share the edge at x = 64 and stay together as 4 triangles. The
	// third lies over both and opens a run of 2.
	EXPECT_EQ(gs->m_drawlist, (std::vector<size_t>{4, 2}));
	options.UseDebugBlend = false;

	// The quick test.
	SetQuads({{0, 0, 64, 64}});
	EXPECT_EQ(gs->PrimitiveOverlapQuick(false), PRIM_OVERLAP_NO);
	SetQuads({{0, 0, 64, 64}, {64, 0, 128, 64}});
	// These two quads do not overlap, yet the quick test leaves the question open once there is
	// more than one. A caller must not read UNKNOWN as NO. Sprites, below, do get a definite
	// answer.
	EXPECT_EQ(gs->PrimitiveOverlapQuick(false), PRIM_OVERLAP_UNKNOWN);
	SetSprites({{0, 0, 16, 16}, {8, 8, 24, 24}});
	EXPECT_EQ(gs->PrimitiveOverlapQuick(false), PRIM_OVERLAP_YES);
	SetSprites({{0, 0, 16, 16}});
	EXPECT_EQ(gs->PrimitiveOverlapQuick(false), PRIM_OVERLAP_NO);

	// The analysis keeps its answer for the later steps, and builds no batch list unless asked.
	SetSprites({{0, 0, 16, 16}, {8, 8, 24, 24}});
	gs->m_drawlist.clear();
	EXPECT_EQ(gs->AnalysePrimitiveOverlap(), PRIM_OVERLAP_YES);
	EXPECT_EQ(gs->m_prim_overlap, PRIM_OVERLAP_YES);
	EXPECT_TRUE(gs->m_drawlist.empty());
	SetSprites({{0, 0, 16, 16}});
	EXPECT_EQ(gs->AnalysePrimitiveOverlap(), PRIM_OVERLAP_NO);
	EXPECT_EQ(gs->m_prim_overlap, PRIM_OVERLAP_NO);
}

TEST_F(GSAnalysisTest, CoverageWithoutGaps)
{
	struct Case
	{
		const char* what;
		GSPrimClass prim_class;
		// The shapes are in 1/16 pixel while both draw rectangles are in whole pixels: a width of
		// 1024 is 64 pixels. In the gap case the rows cover 0 to 8 and 12 to 20.
		std::vector<std::array<int, 4>> rects;
		GSRect draw_rect;
		GSRect original;
		// In these cases 3 goes with shapes that join up and a draw rectangle starting at the
		// origin. Joined rows give 2 when that rectangle starts at row 8. A gap gives 1, and so
		// does the single quad whose draw rectangle starts at (4, 4).
		int32_t expected;
	};
	const Case cases[] = {
		{"one sprite at the origin", GS_SPRITE_CLASS, {{0, 0, 1024, 512}}, {0, 0, 64, 32}, {0, 0, 64, 32}, 3},
		{"rows of full width", GS_SPRITE_CLASS, {{0, 0, 1024, 128}, {0, 128, 1024, 256}}, {0, 0, 64, 16}, {0, 0, 64, 16}, 3},
		{"rows with a gap", GS_SPRITE_CLASS, {{0, 0, 1024, 128}, {0, 192, 1024, 320}}, {0, 0, 64, 20}, {0, 0, 64, 20}, 1},
		{"rows off the origin", GS_SPRITE_CLASS, {{0, 0, 1024, 128}, {0, 128, 1024, 256}}, {0, 8, 64, 16}, {0, 0, 64, 16}, 2},
		{"columns of full height", GS_SPRITE_CLASS, {{0, 0, 128, 512}, {128, 0, 256, 512}}, {0, 0, 16, 32}, {0, 0, 16, 32}, 3},
		{"quad", GS_TRIANGLE_CLASS, {{0, 0, 256, 256}}, {4, 4, 16, 16}, {}, 1},
		{"quads at the origin", GS_TRIANGLE_CLASS, {{0, 0, 256, 256}, {256, 0, 512, 256}}, {0, 0, 32, 16}, {}, 3},
		{"separate quads", GS_TRIANGLE_CLASS, {{0, 0, 256, 256}, {512, 0, 768, 256}}, {0, 0, 48, 16}, {}, 1},
	};
	for (const Case& c : cases)
	{
		if (c.prim_class == GS_SPRITE_CLASS)
			SetSprites(c.rects);
		else
			SetQuads(c.rects);
		// SetDraw does not touch the draw rectangles, so both are written for each case; otherwise
		// the shapes would be judged against the rectangles of the case before.
		gs->m_draw_rect = c.draw_rect;
		gs->m_draw_rect_original = c.original;
		gs->CalculatePrimitiveCoversWithoutGaps();
		EXPECT_EQ(gs->m_primitive_covers_without_gaps, c.expected) << c.what;
	}

	// Page-high columns (32 rows of a 32-bit frame) set the column layout.
	SetSprites({{0, 0, 128, 512}, {128, 0, 256, 512}});
	// The sprites are 512 / 16 = 32 pixels high and the original rectangle is 64, so the columns
	// do not reach its bottom. They are accepted all the same, because each is a page high.
	gs->m_draw_rect_original = GSRect{0, 0, 16, 64};
	// Cleared first, so that the 2 checked below can only come from this call.
	gs->m_column_layout = 0;
	EXPECT_TRUE(gs->SpritesCoverWithoutGaps());
	EXPECT_EQ(gs->m_column_layout, 2);
}

TEST_F(GSAnalysisTest, SpritesFormingStrips)
{
	struct Case
	{
		const char* what;
		std::vector<std::array<int, 4>> rects; // 1/16 pixel
		bool expected;
	};
	// Small gaps are tolerated. Rows ending at 128 and starting at 136 are 8 / 16 = half a pixel
	// apart and still form a strip; starting at 160 leaves two pixels and does not. Every row must
	// also span the whole width, or every column the whole height.
	const Case cases[] = {
		{"rows of full width", {{0, 0, 1024, 128}, {0, 128, 1024, 256}, {0, 256, 1024, 384}}, true},
		{"rows half a pixel apart", {{0, 0, 1024, 128}, {0, 136, 1024, 256}}, true},
		{"rows two pixels apart", {{0, 0, 1024, 128}, {0, 160, 1024, 288}}, false},
		{"a row short of the width", {{0, 0, 1024, 128}, {0, 128, 512, 256}}, false},
		{"columns of full height", {{0, 0, 128, 512}, {128, 0, 256, 512}}, true},
		{"a checkerboard", {{0, 0, 128, 128}, {128, 128, 256, 256}}, false},
	};
	for (const Case& c : cases)
	{
		SetSprites(c.rects);
		// An inverted rectangle, so that the first union yields the first sprite's rectangle
		// unchanged.
		GSRect all = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
		for (const auto& r : c.rects)
			all = Union(all, GSRect{r[0], r[1], r[2], r[3]});
		// The bounds normally come from tracing the vertices, which does not happen here. They are
		// in pixels, hence the division by 16.
		gs->m_vt.m_min.p[0] = static_cast<float>(all.left) / 16.0f;
		gs->m_vt.m_min.p[1] = static_cast<float>(all.top) / 16.0f;
		gs->m_vt.m_max.p[0] = static_cast<float>(all.right) / 16.0f;
		gs->m_vt.m_max.p[1] = static_cast<float>(all.bottom) / 16.0f;
		EXPECT_EQ(gs->SpritesFormStrip(), c.expected) << c.what;
	}

	SetQuads({{0, 0, 256, 256}});
	EXPECT_FALSE(gs->SpritesFormStrip()) << "not sprites";
}

TEST_F(GSAnalysisTest, QuadCornersAndRectangles)
{
	gs->m_env.PRIM.TME = 1;
	// With FST set the texel coordinates are read from U and V, the fields the vertex helper fills
	// in, and not from S, T and Q.
	gs->m_env.PRIM.FST = 1;
	SetDraw(GS_TRIANGLE_CLASS, {V(0, 0, 0, 0), V(160, 0, 160, 0), V(0, 160, 0, 160), V(160, 160, 160, 160)},
		{0, 1, 2, 1, 3, 2});
	GSVertex c0, c1;
	ASSERT_TRUE(gs->GetQuadCorners(gs->m_vertex_queue->buffer, gs->m_index_buffer->buffer, c0, c1));
	EXPECT_EQ(c0.X, 0);
	EXPECT_EQ(c1.X, 160);
	EXPECT_EQ(c1.Y, 160);

	// Texture coordinates that do not line up with the positions.
	gs->m_vertex_queue->buffer[2].U = 8;
	// Vertices 0 and 2 share X = 0 but now have U = 0 and U = 8. U changes along a vertical edge,
	// and two opposite corners cannot describe such a mapping.
	EXPECT_FALSE(gs->GetQuadCorners(gs->m_vertex_queue->buffer, gs->m_index_buffer->buffer, c0, c1));

	// A texture mirrored in x: the position rectangle is ordered, the texture keeps its direction.
	SetDraw(GS_SPRITE_CLASS, {V(160, 0, 0, 0), V(0, 160, 160, 160)}, {0, 1});
	ASSERT_TRUE(gs->GetQuadCorners(gs->m_vertex_queue->buffer, gs->m_index_buffer->buffer, c0, c1));
	GSRectF pos, tex;
	gs->CalculateQuadRects(c0, c1, pos, tex, true);
	EXPECT_EQ(pos, (GSRectF{0, 0, 10, 10}));
	// The sprite runs from x = 10 to x = 0 while U runs from 0 to 10. Once the position is put in
	// order, its left edge belongs to U = 10, so the texture rectangle comes out reversed. With
	// the flag off, the texture is ordered too and the mirroring is lost.
	EXPECT_EQ(tex, (GSRectF{10, 0, 0, 10}));
	gs->CalculateQuadRects(c0, c1, pos, tex, false);
	EXPECT_EQ(tex, (GSRectF{0, 0, 10, 10}));

	// Snapping moves the texture by the same proportion.
	pos = GSRectF{0.5f, 0.0f, 4.0f, 2.0f};
	// Seven texels over 3.5 pixels are two texels per pixel. The left edge moves by half a pixel,
	// so its texel goes from 0 to 1; the right edge moves back by one pixel, from texel 7 to 5.
	tex = GSRectF{0.0f, 0.0f, 7.0f, 2.0f};
	GSState::SnapQuadRects(pos, tex, false);
	EXPECT_EQ(pos, (GSRectF{1.0f, 0.0f, 3.0f, 1.0f}));
	EXPECT_FLOAT_EQ(tex.left, 1.0f);
	EXPECT_FLOAT_EQ(tex.right, 5.0f);
	EXPECT_FLOAT_EQ(tex.bottom, 1.0f);

	// The same span with left and right exchanged. The larger edge still lands on 3 and the
	// smaller on 1, so the reversed order survives the snapping.
	pos = GSRectF{4.0f, 0.0f, 0.5f, 2.0f};
	tex = GSRectF{7.0f, 0.0f, 0.0f, 2.0f};
	GSState::SnapQuadRects(pos, tex, true);
	EXPECT_EQ(pos.left, 3.0f);
	EXPECT_EQ(pos.right, 1.0f);
}

// --- Texels ---------------------------------------------------------------------------------------

TEST_F(GSAnalysisTest, TexelRanges)
{
	struct Case
	{
		const char* what;
		uint32_t wm;
		uint32_t minu, maxu;
		float t0, t1; // texel bounds
		float p0, p1; // pixel bounds
		bool hardware;
		bool clamp_to_tsize;
		int32_t left, right;
		uint8_t boundary_x;
		int32_t bottom; // texels 0-8 in y: one more on the software renderer
	};
	// The texture is 1 << 6 = 64 texels wide. Texels 60 to 70 cross 64, so the whole width is
	// needed; 70 to 75 wrap to 6 to 11, with one more on the right. The hardware case squeezes 5
	// texels into 2 pixels and drops that extra texel. Region repeat computes (u & 7) | 16, which
	// gives 16 to 23 and an exclusive right edge of 24.
	const Case cases[] = {
		{"repeat across a repetition", CLAMP_REPEAT, 0, 0, 60, 70, 0, 10, false, false, 0, 64, 4, 9},
		{"repeat within one", CLAMP_REPEAT, 0, 0, 70, 75, 0, 5, false, false, 6, 12, 4, 9},
		{"repeat minified on hardware", CLAMP_REPEAT, 0, 0, 70, 75, 0, 2, true, false, 6, 11, 4, 8},
		{"clamp inside", CLAMP_CLAMP, 0, 0, 10, 20, 0, 10, false, false, 10, 21, 0, 9},
		{"region clamp", CLAMP_REGION_CLAMP, 8, 15, 0, 100, 0, 100, false, false, 8, 16, 5, 9},
		// Clamped into the texture the x range is empty: both axes grow by a texel.
		{"region outside the texture", CLAMP_REGION_CLAMP, 100, 120, 0, 10, 0, 10, false, true, 63, 64, 1, 10},
		{"region repeat", CLAMP_REGION_REPEAT, 7, 16, 0, 100, 0, 100, false, false, 16, 24, 5, 9},
	};
	for (const Case& c : cases)
	{
		// The hardware setting lasts as long as this object, which is one pass of the loop, so the
		// next case starts on the software path again.
		std::optional<HardwareRendererScope> hardware;
		if (c.hardware)
			hardware.emplace();
		SetSprites({{0, 0, 16, 16}});
		// Neither the coverage step nor the vertex trace runs here, so their results are filled in
		// by hand before the call that reads them.
		gs->m_primitive_covers_without_gaps = 1;
		gs->m_vt.m_min.t[0] = c.t0;
		gs->m_vt.m_max.t[0] = c.t1;
		gs->m_vt.m_min.t[1] = 0;
		gs->m_vt.m_max.t[1] = 8;
		gs->m_vt.m_min.p[0] = c.p0;
		gs->m_vt.m_max.p[0] = c.p1;
		gs->m_vt.m_min.p[1] = 0;
		gs->m_vt.m_max.p[1] = 8;
		GIFRegTEX0 TEX0;
		TEX0.TW = 6;
		TEX0.TH = 6;
		GIFRegCLAMP CLAMP;
		CLAMP.WMS = c.wm;
		CLAMP.WMT = CLAMP_CLAMP;
		CLAMP.MINU = c.minu;
		CLAMP.MAXU = c.maxu;
		const GSState::TextureMinMaxResult r = gs->GetTextureMinMax(TEX0, CLAMP, false, c.clamp_to_tsize);
		EXPECT_EQ(r.coverage.left, c.left) << c.what;
		EXPECT_EQ(r.coverage.right, c.right) << c.what;
		// The mask keeps bits 0 and 2, which belong to x. The other two belong to y, and all four
		// together are the 15 checked further down.
		EXPECT_EQ(r.uses_boundary & 5, c.boundary_x) << c.what;
		EXPECT_EQ(r.coverage.top, 0) << c.what;
		EXPECT_EQ(r.coverage.bottom, c.bottom) << c.what;
	}

	// Bounds that are not finite give the whole allowed area.
	SetSprites({{0, 0, 16, 16}});
	// A bound this large does not fit an integer texel coordinate, so no range can be worked out
	// from it. The answer is the full 1 << 5 by 1 << 4 texels with every boundary bit set.
	gs->m_vt.m_max.t[0] = FLT_MAX;
	GIFRegTEX0 TEX0;
	TEX0.TW = 5;
	TEX0.TH = 4;
	const GSState::TextureMinMaxResult r = gs->GetTextureMinMax(TEX0, GIFRegCLAMP(), true, false);
	EXPECT_EQ(r.coverage, (GSRect{0, 0, 32, 16}));
	EXPECT_EQ(r.uses_boundary, 15);
}

TEST_F(GSAnalysisTest, ScissorCutsTheTexelsOfASprite)
{
	gs->m_env.PRIM.TME = 1;
	gs->m_env.PRIM.FST = 1;
	Ctx().SCISSOR.SCAX0 = 0;
	Ctx().SCISSOR.SCAX1 = 49; // the scissor ends at pixel 50
	Ctx().SCISSOR.SCAY0 = 0;
	// Far below the sprite's 10 rows, so the scissor cuts in x alone.
	Ctx().SCISSOR.SCAY1 = 1000;
	Ctx().UpdateScissor();

	GIFRegTEX0 TEX0;
	// The texture is 128 texels wide and the sprite uses 100 of them, so clamping does not shorten
	// the range and the scissor is all that does.
	TEX0.TW = 7;
	TEX0.TH = 7;
	GIFRegCLAMP CLAMP;
	CLAMP.WMS = CLAMP_CLAMP;
	CLAMP.WMT = CLAMP_CLAMP;

	for (bool mirrored : {false, true})
	{
		SetDraw(GS_SPRITE_CLASS, {V(0, 0, mirrored ? 1600 : 0, 0), V(1600, 160, mirrored ? 0 : 1600, 160)}, {0, 1});
		gs->m_primitive_covers_without_gaps = 3;
		gs->m_vt.m_min.t[0] = 0;
		gs->m_vt.m_max.t[0] = 100;
		gs->m_vt.m_min.t[1] = 0;
		gs->m_vt.m_max.t[1] = 10;
		gs->m_vt.m_min.p[0] = 0;
		gs->m_vt.m_max.p[0] = 100;
		gs->m_vt.m_min.p[1] = 0;
		gs->m_vt.m_max.p[1] = 10;
		const GSState::TextureMinMaxResult r = gs->GetTextureMinMax(TEX0, CLAMP, false, false);
		// One texel maps to one pixel, and pixels 0 to 50 remain. Unmirrored they read texels 0 to
		// 50, mirrored 100 down to 50; one more on the right makes the ends 51 and 101. Cutting
		// the wrong end would go unnoticed without the mirrored pass.
		EXPECT_EQ(r.coverage.left, mirrored ? 50 : 0) << mirrored;
		EXPECT_EQ(r.coverage.right, mirrored ? 101 : 51) << mirrored;
	}
}

// --- Alpha ----------------------------------------------------------------------------------------

TEST_F(GSAnalysisTest, AlphaRanges)
{
	struct Case
	{
		const char* what;
		uint32_t tex_psm;
		uint32_t tfx;
		bool tme;
		uint64_t texa;
		int va_min, va_max;
		// A maximum of 500 is more than an 8-bit alpha can hold, so it tells nothing about the
		// texture and the range has to come from the format. The case with 64 to 128 passes a
		// known range instead.
		int tex_min, tex_max;
		int amin, amax;
	};
	// With this bit of TEXA set, black texels whose alpha bit is clear become fully transparent,
	// which is why the first case has a minimum of 0.
	const uint64_t aem = 1ull << 15;
	// The low byte of TEXA and the byte at bit 32 are the two alphas a 16-bit texel can expand to,
	// here 0x80 and 0x40. Modulate multiplies and divides by 128: 64 * 64 / 128 = 32 and 128 * 128
	// / 128 = 128.
	const Case cases[] = {
		{"16-bit decal with AEM", PSMCT16, TFX_DECAL, true, 0x80 | aem | 0x40ull << 32, 10, 20, 0, 500, 0, 128},
		{"16-bit decal", PSMCT16, TFX_DECAL, true, 0x80 | 0x40ull << 32, 10, 20, 0, 500, 0x40, 0x80},
		{"24-bit highlight", PSMCT24, TFX_HIGHLIGHT, true, 0x30, 100, 250, 0, 500, 148, 255}, // 250 + 48 capped
		{"modulate, full texture", PSMCT32, TFX_MODULATE, true, 0, 128, 128, 0, 500, 0, 255},
		{"modulate, given range", PSMCT32, TFX_MODULATE, true, 0, 64, 128, 64, 128, 32, 128},
		{"untextured", PSMCT32, TFX_DECAL, false, 0, 17, 99, 0, 500, 17, 99},
	};
	for (const Case& c : cases)
	{
		SetSprites({{0, 0, 16, 16}});
		gs->m_env.PRIM.TME = c.tme;
		gs->m_env.TEXA.U64 = c.texa;
		Ctx().TEX0.PSM = c.tex_psm;
		Ctx().TEX0.TCC = 1;
		Ctx().TEX0.TFX = c.tfx;
		gs->m_vt.m_min.c[3] = c.va_min;
		gs->m_vt.m_max.c[3] = c.va_max;
		// Needed in each pass, since a range still marked valid would be returned without a new
		// calculation.
		gs->m_vt.m_alpha.valid = false;
		gs->CalcAlphaMinMax(c.tex_min, c.tex_max);
		EXPECT_TRUE(gs->m_vt.m_alpha.valid) << c.what;
		EXPECT_EQ(gs->m_vt.m_alpha.min, c.amin) << c.what;
		EXPECT_EQ(gs->m_vt.m_alpha.max, c.amax) << c.what;
	}

	// A valid range is kept for the plain request.
	gs->m_vt.m_alpha.min = 3;
	// The inputs left from the last case would give 17, so a 3 that survives shows that nothing
	// was recalculated.
	gs->CalcAlphaMinMax(0, 255);
	EXPECT_EQ(gs->m_vt.m_alpha.min, 3);

	// Edge coverage without blending.
	gs->m_env.PRIM.TME = 0;
	gs->m_env.PRIM.AA1 = 1;
	SetQuads({{0, 0, 16, 16}});
	gs->m_vt.m_alpha.valid = false;
	gs->CalcAlphaMinMax(0, 500);
	// The vertex alpha is still 17 to 99, so this 128 stands for full coverage and not for a
	// vertex value.
	EXPECT_EQ(gs->m_vt.m_alpha.min, 128);
	EXPECT_EQ(gs->m_vt.m_alpha.max, 128);
	EXPECT_TRUE(gs->IsUnsupportedCoverageAlpha());
	gs->coverage_alpha = true;
	gs->m_vt.m_alpha.valid = false;
	gs->CalcAlphaMinMax(0, 500);
	EXPECT_EQ(gs->m_vt.m_alpha.min, 0);
	EXPECT_EQ(gs->m_vt.m_alpha.max, 128);
	// Only the edges of a primitive can be partly covered. Its inside keeps 128 even though the
	// whole range now starts at 0.
	EXPECT_EQ(gs->m_vt.m_alpha.interior_min, 128);
	EXPECT_FALSE(gs->IsUnsupportedCoverageAlpha());
	EXPECT_TRUE(gs->IsCoverageAlpha());
}

TEST_F(GSAnalysisTest, AlphaTests)
{
	struct Narrow
	{
		uint32_t atst;
		int aref;
		int min, max;
	};
	// The starting range is 10 to 200. A test that nothing passes leaves a single value and never
	// a minimum above the maximum. NOTEQUAL 100 changes nothing, because a hole in the middle
	// cannot be expressed by two bounds.
	const Narrow narrows[] = {
		{ATST_LESS, 100, 10, 99},
		{ATST_LESS, 5, 10, 10}, // nothing passes: the range collapses onto its minimum
		{ATST_LEQUAL, 5, 10, 10},
		{ATST_GEQUAL, 250, 200, 200},
		{ATST_LEQUAL, 100, 10, 100},
		{ATST_EQUAL, 100, 100, 100},
		{ATST_GEQUAL, 100, 100, 200},
		{ATST_GREATER, 100, 101, 200},
		{ATST_GREATER, 250, 200, 200},
		{ATST_NOTEQUAL, 100, 10, 200},
	};
	SetSprites({{0, 0, 16, 16}});
	for (const Narrow& n : narrows)
	{
		// The call narrows the range in place, so it is restored for each case.
		gs->m_vt.m_alpha = {10, 200, 10, 200, true};
		gs->ApplyAlphaTestToAlphaRange(n.atst, n.aref);
		EXPECT_EQ(gs->m_vt.m_alpha.min, n.min) << n.atst << " " << n.aref;
		EXPECT_EQ(gs->m_vt.m_alpha.max, n.max) << n.atst << " " << n.aref;
	}

	struct Try
	{
		const char* what;
		uint32_t atst, aref, afail, fpsm;
		int amin, amax;
		// Bits set in these masks are not written. The result tells whether the test could be
		// settled for the whole draw: if so, the masks express its outcome; if not, they stay as
		// they were and the test is needed per pixel.
		uint32_t fm, zm;
		bool result;
		uint32_t fm_after, zm_after;
	};
	// With alpha 0 to 128 nothing exceeds 200, so KEEP masks frame and depth entirely. Alpha 0 to
	// 255 against LESS 128 is undecided. A failing RGB_ONLY masks depth and the alpha byte
	// 0xFF000000, but a 24-bit frame has no alpha and its mask stays 0.
	const Try tries[] = {
		{"greater, all fail, keep", ATST_GREATER, 200, AFAIL_KEEP, PSMCT32, 0, 128, 0, 0, true, 0xFFFFFFFF, 0xFFFFFFFF},
		{"less, mixed", ATST_LESS, 128, AFAIL_KEEP, PSMCT32, 0, 255, 0, 0, false, 0, 0},
		{"always", ATST_ALWAYS, 0, AFAIL_KEEP, PSMCT32, 0, 255, 0, 0, true, 0, 0},
		{"all pass", ATST_GEQUAL, 10, AFAIL_KEEP, PSMCT32, 20, 30, 0, 0, true, 0, 0},
		{"frame only, depth masked", ATST_NEVER, 0, AFAIL_FB_ONLY, PSMCT32, 0, 255, 0, 0xFFFFFFFF, true, 0, 0xFFFFFFFF},
		{"frame only fails", ATST_NEVER, 0, AFAIL_FB_ONLY, PSMCT32, 0, 255, 0, 0, true, 0, 0xFFFFFFFF},
		{"depth only fails", ATST_NEVER, 0, AFAIL_ZB_ONLY, PSMCT32, 0, 255, 0, 0, true, 0xFFFFFFFF, 0},
		{"rgb only fails", ATST_NEVER, 0, AFAIL_RGB_ONLY, PSMCT32, 0, 255, 0, 0, true, 0xFF000000, 0xFFFFFFFF},
		{"rgb only on 24-bit", ATST_NEVER, 0, AFAIL_RGB_ONLY, PSMCT24, 0, 255, 0, 0, true, 0, 0xFFFFFFFF},
		{"not equal, single value", ATST_NOTEQUAL, 50, AFAIL_KEEP, PSMCT32, 50, 50, 0, 0, true, 0xFFFFFFFF, 0xFFFFFFFF},
	};
	for (const Try& t : tries)
	{
		Ctx().TEST.ATST = t.atst;
		Ctx().TEST.AREF = t.aref;
		Ctx().TEST.AFAIL = t.afail;
		Ctx().FRAME.PSM = t.fpsm;
		gs->m_vt.m_alpha = {t.amin, t.amax, t.amin, t.amax, true};
		uint32_t fm = t.fm, zm = t.zm;
		EXPECT_EQ(gs->TryAlphaTest(fm, zm), t.result) << t.what;
		EXPECT_EQ(fm, t.fm_after) << t.what;
		EXPECT_EQ(zm, t.zm_after) << t.what;
	}
}

TEST_F(GSAnalysisTest, OpacityFlatnessAndMipmaps)
{
	struct Opaque
	{
		const char* what;
		bool abe, aa1;
		uint64_t alpha;
		uint32_t fbmsk;
		bool opaque;
	};
	// Blending computes (A - B) * C / 128 + D. With source minus destination, a fixed factor of
	// 128 and destination added back, the source is left alone: opaque. A factor of 127 keeps a
	// little of the destination. Equal A and B cancel, leaving D, the source. With all 24 colour
	// bits masked, no blended colour is written.
	const Opaque opaque[] = {
		{"no blending", false, false, 0, 0, true},
		{"edge coverage", true, true, 0, 0, false},
		{"fixed 128", true, false, 0x0000008000000064ull, 0, true}, // A 0, B 1, C 2, D 1
		{"fixed 127", true, false, 0x0000007F00000064ull, 0, false},
		{"same inputs", true, false, 0x0000000000000005ull, 0, true}, // A 1, B 1, D 0
		{"colour masked", true, false, 0x0000007F00000064ull, 0xFFFFFF, true},
	};
	SetSprites({{0, 0, 16, 16}});
	for (const Opaque& o : opaque)
	{
		gs->m_env.PRIM.ABE = o.abe;
		gs->m_env.PRIM.AA1 = o.aa1;
		Ctx().ALPHA.U64 = o.alpha;
		Ctx().FRAME.PSM = PSMCT24;
		Ctx().FRAME.FBMSK = o.fbmsk;
		EXPECT_EQ(gs->IsOpaque(), o.opaque) << o.what;
	}

	gs->m_env.PRIM.IIP = 1;
	gs->m_vt.m_eq = 0;
	// A sprite takes one colour for its whole area, so it is flat even with shading on and no
	// equal components traced. Triangles need all four colour components equal.
	EXPECT_TRUE(gs->IsFlatColorDraw()); // sprites
	SetQuads({{0, 0, 16, 16}});
	gs->m_vt.m_eq = 0;
	EXPECT_FALSE(gs->IsFlatColorDraw());
	gs->m_vt.m_eq = GSVertexTrace::EQ_RGBA;
	EXPECT_TRUE(gs->IsFlatColorDraw());

	Ctx().TEX1.MXL = 2;
	Ctx().TEX1.MMIN = 4;
	gs->m_vt.m_lod[1] = 0.5f;
	EXPECT_TRUE(gs->IsMipMapDraw());
	gs->m_mipmap = false;
	// IsMipMapDraw looks at the draw itself, while IsMipMapActive also needs this switch to be on.
	EXPECT_FALSE(gs->IsMipMapActive());
	gs->m_mipmap = true;
	EXPECT_TRUE(gs->IsMipMapActive());
	gs->m_vt.m_lod[1] = 0.0f;
	EXPECT_FALSE(gs->IsMipMapDraw());

	Ctx().TEX0.TBP0 = 0x100;
	Ctx().TEX0.TBW = 4;
	Ctx().TEX0.TW = 1;
	Ctx().TEX0.TH = 8;
	Ctx().TEX0.PSM = PSMT8;
	// Each register packs three layers of 14 bits of address and 6 bits of width. Layer 2 is at
	// bits 20 and 34 of the first register, layer 6 at bits 40 and 54 of the second.
	Ctx().MIPTBP1.U64 = 0x123 | 2ull << 14 | 0x456ull << 20 | 1ull << 34;
	Ctx().MIPTBP2.U64 = 0x789ull << 40 | 3ull << 54;
	GIFRegTEX0 l2 = gs->GetTex0Layer(2);
	EXPECT_EQ(l2.TBP0, 0x456u);
	EXPECT_EQ(l2.TBW, 1u);
	// Sizes are exponents and drop by one per layer. The width would reach 1 - 2 = -1 and stops at
	// 0, a single texel; the height goes from 8 to 6.
	EXPECT_EQ(l2.TW, 0u);
	EXPECT_EQ(l2.TH, 6u);
	EXPECT_EQ(l2.PSM, PSMT8);
	GIFRegTEX0 l6 = gs->GetTex0Layer(6);
	EXPECT_EQ(l6.TBP0, 0x789u);
	EXPECT_EQ(l6.TBW, 3u);
	EXPECT_EQ(gs->GetTex0Layer(0), Ctx().TEX0);

	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, dir.File("lod.log")));
	GIFRegTEX0 l7 = gs->GetTex0Layer(7);
	// The log is switched off before the file is read, so that the message is no longer pending in
	// an open log.
	Console::SetFileOutputLevel(Console::LogLevel::None, {});
	// There is no address for a layer past 6, so the base address stays, while the height still
	// shrinks by seven steps, from 8 to 1.
	EXPECT_EQ(l7.TBP0, 0x100u);
	EXPECT_EQ(l7.TH, 1u);
	std::ifstream in(dir.File("lod.log"));
	std::stringstream text;
	text << in.rdbuf();
	EXPECT_NE(text.str().find("GS: Invalid guest lod setting. Please report: "), std::string::npos) << text.str();
}

// --- Dirty rectangles -----------------------------------------------------------------------------

TEST(GSDirtyRectTest, ConvertsIntoTheTargetFormat)
{
	auto tex0 = [](uint32_t psm) {
		GIFRegTEX0 t;
		t.PSM = psm;
		return t;
	};

	struct Case
	{
		GSRect r;
		uint32_t from, to;
		bool align;
		GSRect expected;
	};
	// Rectangles convert by block: 8x8 pixels at 32 bits, 16x8 at 16 bits, 16x16 at 8 bits. So x 8
	// to 24 is blocks 1 to 3, or 16 to 48 in an 8-bit target. The other way, 5 to 21 halves to 2
	// to 10, rounded down; aligning widens that to whole blocks, 0 to 16.
	const Case cases[] = {
		{{8, 8, 24, 16}, PSMCT32, PSMT8, false, {16, 16, 48, 32}},
		{{8, 8, 24, 16}, PSMCT32, PSMCT16, false, {16, 8, 48, 16}},
		{{5, 5, 21, 21}, PSMT8, PSMCT32, false, {2, 2, 10, 10}},
		{{5, 5, 21, 21}, PSMT8, PSMCT32, true, {0, 0, 16, 16}},
		{{3, 3, 9, 9}, PSMCT32, PSMCT32, false, {3, 3, 9, 9}},
		{{3, 3, 9, 9}, PSMCT32, PSMZ32, true, {0, 0, 16, 16}},
	};
	for (const Case& c : cases)
	{
		GSDirtyRect d{c.r, c.from, 1, 15, 0};
		EXPECT_EQ(d.GetDirtyRect(tex0(c.to), c.align), c.expected) << c.from << " -> " << c.to;
	}

	GSDirtyRectList list;
	EXPECT_EQ(list.GetTotalRect(tex0(PSMCT32), 64, 32), GSRect());
	EXPECT_EQ(list.GetDirtyChannels(), 0u);

	list.push_back(GSDirtyRect{{5, 5, 21, 21}, PSMT8, 1, 7, 0});
	EXPECT_EQ(list.GetDirtyRect(0, tex0(PSMCT32), GSRect{0, 0, 64, 32}, true), (GSRect{0, 0, 16, 16}));
	// The clip is applied after the alignment. In the other order the clipped area would be
	// widened back to 0 to 16 and reach outside the limits given.
	EXPECT_EQ(list.GetDirtyRect(0, tex0(PSMCT32), GSRect{4, 4, 12, 12}, true), (GSRect{4, 4, 12, 12}));
	EXPECT_EQ(list.GetDirtyRect(0, tex0(PSMCT32), GSRect{0, 0, 64, 32}, false), (GSRect{2, 2, 10, 10}));

	GSDirtyRectList two;
	two.push_back(GSDirtyRect{{0, 0, 4, 4}, PSMCT32, 1, 7, 0});
	two.push_back(GSDirtyRect{{60, 30, 64, 32}, PSMCT32, 1, 8, 0});
	// The total is one bounding box, so two small patches in opposite corners report the whole
	// area as dirty. The channel masks are combined with OR: 7 | 8 = 15.
	EXPECT_EQ(two.GetTotalRect(tex0(PSMCT32), 64, 32), (GSRect{0, 0, 64, 32}));
	EXPECT_EQ(two.GetDirtyChannels(), 15u);

	// A union past the size is cut; a negative edge becomes 0.
	GSDirtyRectList wide;
	wide.push_back(GSDirtyRect{{-8, 0, 100, 50}, PSMCT32, 1, 1, 0});
	EXPECT_EQ(wide.GetTotalRect(tex0(PSMCT32), 64, 32), (GSRect{0, 0, 64, 32}));
}
