// The vertex stage of a hardware draw: clip-space scale and offset, the flat-shading colour, the
// topology and expansion of each primitive class with the arrays handed to the device, and the
// texel snapping of upscaled sprites.

#include "HWEmulationStepTest.h"

#include <cmath>
#include <limits>
#include <vector>

namespace primitive_assembly_tests
{
class GSRendererHWPrimitiveAssemblyTest : public HWEmulationStepTest
{
protected:
	// Copies the index array the draw configuration points to, using its separate count, so that
	// it can be compared by value. Call it inside the flush, while the configuration describes the
	// draw under test.
	std::vector<uint16_t> ConfigIndices() const
	{
		const GSHWDrawConfig& cfg = gs->m_draw_config;
		return std::vector<uint16_t>(cfg.indices, cfg.indices + cfg.index_count);
	}
};

// The scale turns sixteenths of a pixel into a clip space 2 units wide, so 640 pixels need 2 / (16
// * 640). The upscaled row's 4 / (16 * 1280) is the same number reached through the texture's
// size; what upscaling changes is the offset.
TEST_F(GSRendererHWPrimitiveAssemblyTest, VertexScaleAndOffsetMapPositionsToClipSpace)
{
	struct Case
	{
		const char* name;
		uint32_t half_pixel_mode;
		float scale;
		int ofx; // pixels
		int x1; // second vertex, 1/16 pixel
		float want_sx, want_offx; // offset before the XYOFFSET term and the 1.0
	};
	// Target 640 x 448 GS pixels, texture size scale times that. At native size the offset is half a
	// pixel less 1/1024 of a pixel, so that rounding never moves a vertex past the sampled centre.
	const float native_offx = -(1.0f - 1.0f / 512.0f) / 640;
	const Case cases[] = {
		{"native", 0, 1.0f, 0, 64 * 16, 2.0f / (16 * 640), native_offx},
		{"native with XYOFFSET", 0, 1.0f, 100, 164 * 16, 2.0f / (16 * 640), native_offx},
		// Upscaled: the texture's size, and at least a whole target pixel of offset.
		{"upscaled", 0, 2.0f, 0, 64 * 16, 4.0f / (16 * 1280), -1.0f / 1280},
		// Mode 5 stays on the GS size and divides the offset by the scale...
		{"mode 5 upscaled", 5, 2.0f, 0, 64 * 16, 2.0f / (16 * 640), -1.0f / 1280},
		// ... and grows it for a sprite edge half way into a pixel: 1 + (16 - 8) * 0.125 * 2.
		{"mode 5 half-pixel edge", 5, 2.0f, 0, 64 * 16 + 8, 2.0f / (16 * 640), -3.0f / 1280},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_HalfPixelOffset = static_cast<uint8_t>(c.half_pixel_mode);
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_XYOFFSET_1, static_cast<uint64_t>(c.ofx * 16)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		// The first vertex sits on the XYOFFSET origin and x1 already includes it: with an offset
		// of 100 the sprite runs from 100 to 164 and is still 64 pixels wide.
		WriteRegs({{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(c.ofx * 16), 0, 0)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(c.x1), 64 * 16, 0)}});
		FlushWith([&] {
			gs->m_draw_textured = true;
			const GSSize unscaled{640, 448};
			const GSSize size{static_cast<int>(640 * c.scale), static_cast<int>(448 * c.scale)};
			float sx = 0.0f, sy = 0.0f;
			// The scale is returned through sx and sy as well as stored in the vertex constants.
			// Both are checked, because ConfigurePrimitiveAssembly takes the scale as arguments
			// and the two must agree.
			gs->ComputeVertexScaleOffset(nullptr, c.scale, size, unscaled, sx, sy);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_FLOAT_EQ(sx, c.want_sx);
			EXPECT_FLOAT_EQ(cfg.cb_vs.vertex_scale[0], c.want_sx);
			EXPECT_FLOAT_EQ(cfg.cb_vs.vertex_scale[1], sy);
			// The XYOFFSET term is in the same units as positions: 100 pixels are 1600 sixteenths,
			// and 1600 * 2 / 10240 is 0.3125. The final 1.0 accounts for clip space starting at
			// -1.
			EXPECT_FLOAT_EQ(cfg.cb_vs.vertex_offset[0], static_cast<float>(c.ofx * 16) * c.want_sx + c.want_offx + 1.0f);
			EXPECT_EQ(cfg.vs.tme, 1);
			EXPECT_EQ(cfg.vs.fst, 1);
			EXPECT_EQ(cfg.vs.iip, 0) << "sprites are flat";
		});
	}
}

TEST_F(GSRendererHWPrimitiveAssemblyTest, PointsAreExpandedOnlyWhenUpscaledWithoutHardwarePointSize)
{
	struct Case
	{
		const char* name;
		float scale;
		bool point_expand;
		GSHWDrawConfig::Topology topology;
		// Expansion turns each point into two triangles, so three points give 18 indices. Without
		// it they give 3.
		uint32_t per_prim, index_factor, expand;
		bool vs_point_size;
	};
	const Case cases[] = {
		{"3x, vertex expansion", 3.0f, false, GSHWDrawConfig::Topology::Triangle, 6, 6,
			static_cast<uint32_t>(GSHWDrawConfig::VSExpand::Point), false},
		{"3x, hardware point size", 3.0f, true, GSHWDrawConfig::Topology::Point, 1, 1, 0, true},
		{"native", 1.0f, false, GSHWDrawConfig::Topology::Point, 1, 1, 0, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto f = HWStepFeatures::Lavapipe();
		f.point_expand = c.point_expand;
		SetFeatures(f);
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_POINTLIST)}});
		SendVertices({{1, 1}, {5, 5}, {9, 9}});
		FlushWith([&] {
			// The render scale cancels out, leaving 2 / (16 * 640) at any scale: the clip-space
			// size of a sixteenth of a GS pixel.
			const float vs = 2.0f * c.scale / (16.0f * 640.0f * c.scale);
			const uint32_t count = gs->ConfigurePrimitiveAssembly(c.scale, vs, vs, false, false);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_EQ(cfg.topology, c.topology);
			EXPECT_EQ(cfg.indices_per_prim, c.per_prim);
			EXPECT_EQ(cfg.index_count, 3 * c.index_factor);
			EXPECT_EQ(count, cfg.index_count);
			// Expansion in the vertex stage multiplies the indices only; the three queued vertices
			// are not duplicated.
			EXPECT_EQ(cfg.vertex_count, 3u);
			EXPECT_EQ(cfg.vs.expand, c.expand);
			EXPECT_EQ(cfg.vs.point_size, c.vs_point_size);
			// An expanded point is sized in clip space, where 16 * vs is one GS pixel. A point
			// drawn by the device is sized in target pixels, which is the scale itself.
			const float want_size = c.expand ? 16.0f * vs : c.scale;
			EXPECT_FLOAT_EQ(cfg.cb_vs.point_size[0], want_size);
			EXPECT_FLOAT_EQ(cfg.cb_vs.point_size[1], want_size);
		});
	}
}

// Antialiased lines go out as triangles even at scale 1, where a plain line keeps the line
// topology, as the next test shows.
TEST_F(GSRendererHWPrimitiveAssemblyTest, AntiAliasedLinesWidenWithTheScale)
{
	struct Case
	{
		float scale;
		bool no_colour;
		float width, cov;
	};
	const Case cases[] = {
		{1.0f, false, 1.0f, 1.0f},
		{2.0f, false, 1.0f, 1.0f},
		{4.0f, false, 0.75f, 1.5f},
		// Without colour writes there is no coverage to draw: the line is expanded as any wide line.
		{4.0f, true, 0.0f, 0.0f},
	};
	auto f = HWStepFeatures::Lavapipe();
	// Without wide lines on the device, the upscaled line without colour also has to be widened in
	// the vertex stage.
	f.line_expand = false;
	SetFeatures(f);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.no_colour ? " without colour" : ""));
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_LINESTRIP, false, false, false, true)}});
		SendVertices({{0, 0}, {10, 0}, {10, 10}});
		FlushWith([&] {
			gs->ConfigurePrimitiveAssembly(c.scale, 0.01f, 0.01f, false, c.no_colour);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_FLOAT_EQ(cfg.cb_vs.line_aa1_width, c.width);
			EXPECT_FLOAT_EQ(cfg.cb_ps.LineCovScale, c.cov);
			EXPECT_EQ(cfg.vs.expand, static_cast<uint32_t>(c.no_colour ? GSHWDrawConfig::VSExpand::Line :
																		   GSHWDrawConfig::VSExpand::LineAA1));
			// Each line is two triangles sharing an edge. GS vertex n owns corners 4n to 4n + 3; a
			// line takes the first two from its start and the last two from its end, so line (0,
			// 1) uses 0, 1, 6 and 7.
			EXPECT_EQ(cfg.topology, GSHWDrawConfig::Topology::Triangle);
			// Lines (0, 1), (1, 2): four corner indices per GS vertex.
			EXPECT_EQ(ConfigIndices(), (std::vector<uint16_t>{0, 1, 6, 1, 6, 7, 4, 5, 10, 5, 10, 11}));
		});
	}
}

// An upscaled line is widened by the device if it can do so, otherwise expanded into triangles in
// the vertex stage. With safe features off and no wide lines it stays a plain line.
TEST_F(GSRendererHWPrimitiveAssemblyTest, LinesAndSpritesFollowTheDevice)
{
	struct Case
	{
		const char* name;
		uint32_t prim;
		float scale;
		bool safe_off;
		GSDevice::FeatureSupport features;
		GSHWDrawConfig::Topology topology;
		uint32_t per_prim;
		// The total for the whole draw, whereas per_prim counts one primitive: two sprites at 6
		// indices each make 12. Both sprite rows give the same counts, and only the expand mode
		// tells the two routes apart.
		uint32_t index_count;
		bool line_expand;
		uint32_t expand;
	};
	auto without_wide_lines = HWStepFeatures::Lavapipe();
	without_wide_lines.line_expand = false;
	auto without_vs_expand = HWStepFeatures::Lavapipe();
	without_vs_expand.vs_expand = false;
	using T = GSHWDrawConfig::Topology;
	using E = GSHWDrawConfig::VSExpand;
	const Case cases[] = {
		{"line native", GS_LINELIST, 1.0f, false, HWStepFeatures::Lavapipe(), T::Line, 2, 2, false, 0},
		{"line, wide lines", GS_LINELIST, 2.0f, false, HWStepFeatures::Lavapipe(), T::Line, 2, 2, true, 0},
		{"line, vertex expansion", GS_LINELIST, 2.0f, false, without_wide_lines, T::Triangle, 6, 6, false,
			static_cast<uint32_t>(E::Line)},
		{"line, safe features off", GS_LINELIST, 2.0f, true, without_wide_lines, T::Line, 2, 2, false, 0},
		// Two sprites: three indices per sprite index for the vertex stage, or converted on the CPU.
		{"sprite, vertex expansion", GS_SPRITE, 1.0f, false, HWStepFeatures::Lavapipe(), T::Triangle, 6, 12, false,
			static_cast<uint32_t>(E::Sprite)},
		{"sprite, converted", GS_SPRITE, 1.0f, false, without_vs_expand, T::Triangle, 6, 12, false, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_Disable_Safe_Features = c.safe_off;
		SetFeatures(c.features);
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(c.prim)}});
		if (c.prim == GS_SPRITE)
			SendVertices({{0, 0}, {8, 8}, {16, 0}, {24, 8}});
		else
			SendVertices({{0, 0}, {10, 0}});
		FlushWith([&] {
			gs->ConfigurePrimitiveAssembly(c.scale, 0.01f, 0.01f, false, false);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_EQ(cfg.topology, c.topology);
			EXPECT_EQ(cfg.indices_per_prim, c.per_prim);
			EXPECT_EQ(cfg.index_count, c.index_count);
			EXPECT_EQ(cfg.line_expand, c.line_expand);
			EXPECT_EQ(cfg.vs.expand, c.expand);
			// A draw that is not deferred points straight at the vertex queue, with no copy made.
			EXPECT_EQ(cfg.vertices, gs->m_vertex_queue->buffer);
		});
	}
}

TEST_F(GSRendererHWPrimitiveAssemblyTest, DeferredDrawsKeepACopyOfTheirArrays)
{
	// Every row, the vertex-stage point expansion included, copies the arrays of a draw that is
	// sent later, since the slot is refilled by the draws in between.
	struct Case
	{
		const char* name;
		uint32_t prim;
		float scale;
		// Two points or one sprite are sent, at 6 indices for each primitive, and one triangle at
		// 3.
		uint32_t want_index_count;
	};
	auto f = HWStepFeatures::Lavapipe();
	f.point_expand = false;
	SetFeatures(f);
	const Case cases[] = {
		{"points expanded in the vertex stage", GS_POINTLIST, 3.0f, 12},
		{"sprites expanded in the vertex stage", GS_SPRITE, 1.0f, 6},
		{"triangles", GS_TRIANGLELIST, 1.0f, 3},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(c.prim)}});
		// The third value is Z. It numbers the vertices so that the copy can be told from the
		// overwritten queue.
		if (c.prim == GS_TRIANGLELIST)
			SendVertices({{0, 0, 1}, {8, 0, 2}, {0, 8, 3}});
		else
			SendVertices({{0, 0, 1}, {8, 8, 2}});
		FlushWith([&] {
			gs->ConfigurePrimitiveAssembly(c.scale, 0.01f, 0.01f, true, false);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_EQ(cfg.index_count, c.want_index_count);
			// The pointers are asserted before use, because the checks on Z below only mean
			// something if the configuration points at the deferred arrays.
			ASSERT_EQ(cfg.vertices, gs->m_deferred_vertices);
			ASSERT_EQ(cfg.indices, gs->m_deferred_indices);
			const uint32_t n = gs->m_vertex_queue->tail;
			EXPECT_EQ(cfg.vertex_count, n);
			// The slot is refilled: the copy stays.
			for (uint32_t i = 0; i < n; i++)
				gs->m_vertex_queue->buffer[i].Z = 0xDEAD;
			EXPECT_EQ(cfg.vertices[0].Z, 1u);
			EXPECT_EQ(cfg.vertices[1].Z, 2u);
			EXPECT_EQ(cfg.indices[1], 1u);
		});
	}
}

// Growing the vertex buffer must carry over the contents of the deferred arrays too. They are read
// again through the renderer afterwards, not through pointers taken before the growth, which could
// be stale.
TEST_F(GSRendererHWPrimitiveAssemblyTest, DeferredCopySurvivesVertexBufferGrowth)
{
	SetBuffers();
	WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST)}});
	SendVertices({{0, 0, 7}, {8, 0, 8}, {0, 8, 9}});
	FlushWith([&] {
		gs->ConfigurePrimitiveAssembly(1.0f, 0.01f, 0.01f, true, false);
		ASSERT_TRUE(gs->GrowVertexBuffer());
		EXPECT_EQ(gs->m_deferred_vertices[0].Z, 7u);
		EXPECT_EQ(gs->m_deferred_vertices[2].Z, 9u);
		EXPECT_EQ(gs->m_deferred_indices[2], 2u);
	});
}

// The GS takes a flat triangle's colour from its last vertex, while this device takes it from the
// first. Vertices 1 and 2 of the strip are in both triangles and would need two colours at once,
// so the four vertices become six. With a single colour the choice of vertex makes no difference
// and the strip stays indexed.
TEST_F(GSRendererHWPrimitiveAssemblyTest, FlatTrianglesAreUnindexedOnlyWhenTheirColoursDiffer)
{
	auto f = HWStepFeatures::Lavapipe();
	f.provoking_vertex_last = false;
	SetFeatures(f);
	const uint32_t red = Rgba(255, 0, 0, 128), green = Rgba(0, 255, 0, 128), blue = Rgba(0, 0, 255, 128);
	struct Case
	{
		const char* name;
		uint32_t c0, c1, c2, c3;
		bool unindexed;
	};
	const Case cases[] = {
		{"one colour", red, red, red, red, false},
		{"differing colours", red, green, blue, red, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		SetBuffers();
		// A strip of two flat triangles: (0, 1, 2) and (1, 2, 3).
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLESTRIP)}});
		SendVertices({{0, 0, 10, c.c0}, {8, 0, 11, c.c1}, {0, 8, 12, c.c2}, {8, 8, 13, c.c3}});
		FlushWith([&] {
			// EmulateProvokingVertex is called on its own here, so flat shading is set by hand.
			gs->m_draw_config.vs.iip = 0;
			gs->EmulateProvokingVertex();
			const GSVertex* v = gs->m_vertex_queue->buffer;
			const uint16_t* idx = gs->m_index_buffer->buffer;
			ASSERT_EQ(gs->m_index_buffer->tail, 6u);
			if (!c.unindexed)
			{
				EXPECT_EQ(gs->m_vertex_queue->tail, 4u);
				EXPECT_EQ(std::vector<uint16_t>(idx, idx + 6), (std::vector<uint16_t>{0, 1, 2, 1, 2, 3}));
				return;
			}
			EXPECT_EQ(gs->m_vertex_queue->tail, 6u);
			EXPECT_EQ(std::vector<uint16_t>(idx, idx + 6), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
			// Positions follow the old indices; every vertex takes its triangle's last colour.
			const uint32_t want_z[6] = {10, 11, 12, 11, 12, 13};
			// Triangle (0, 1, 2) ends in vertex 2 and takes c2; triangle (1, 2, 3) ends in vertex
			// 3 and takes c3. Filling all three corners makes the result the same whichever vertex
			// the device picks.
			const uint32_t want_colour[6] = {c.c2, c.c2, c.c2, c.c3, c.c3, c.c3};
			for (int i = 0; i < 6; i++)
			{
				EXPECT_EQ(v[i].Z, want_z[i]) << i;
				EXPECT_EQ(v[i].ST_RGBA_Q[2], want_colour[i]) << i;
			}
		});
	}
}

TEST_F(GSRendererHWPrimitiveAssemblyTest, ProvokingVertexIsLeftToADeviceThatTakesTheLast)
{
	SetBuffers();
	WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST)}});
	SendVertices({{0, 0, 0, Rgba(1, 2, 3, 4)}, {8, 0, 0, Rgba(5, 6, 7, 8)}, {0, 8, 0, Rgba(9, 9, 9, 9)}});
	FlushWith([&] {
		gs->m_draw_config.vs.iip = 0;
		gs->EmulateProvokingVertex();
		// Had the colours been rewritten, vertex 0 would now hold the last vertex's Rgba(9, 9, 9,
		// 9).
		EXPECT_EQ(gs->m_vertex_queue->buffer[0].ST_RGBA_Q[2], Rgba(1, 2, 3, 4));
	});
}

TEST_F(GSRendererHWPrimitiveAssemblyTest, UpscaledSpriteTexelsAreSnapped)
{
	struct Case
	{
		const char* name;
		bool pull_in; // PullInSpriteEdges, else AlignSpriteTexCoords
		int x0, x1; // 1/16 pixel, XYOFFSET 0
		int u0, u1; // 1/16 texel
		int want_u0, want_u1;
	};
	// Pulling in takes 8 units, half a texel, off the far end when the texels are no wider than
	// the sprite: 320 over 320 becomes 312. With 320 over 256, or with U running backwards,
	// nothing changes.
	const Case cases[] = {
		{"pull in half a texel", true, 0, 320, 0, 320, 0, 312},
		{"texels wider than the sprite", true, 0, 256, 0, 320, 0, 320},
		{"mirrored: nothing to pull in", true, 0, 320, 320, 0, 320, 0},
		{"aligned to whole texels", false, 8, 136, 0, 128, 0, 128},
		{"mirrored sprite", false, 8, 136, 128, 0, 127, 0},
		// No width to interpolate over: both ends at texel 0, one texel wide.
		{"zero width", false, 40, 40, 64, 200, 0, 16},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		// A row of zero width is sent one pixel wide so that it reaches the queue, and its right
		// edge is put back inside the flush.
		WriteRegs({{GIF_A_D_REG_UV, static_cast<uint64_t>(c.u0)}, {GIF_A_D_REG_XYZ2, XYZ2Value(c.x0, 0, 0)},
			{GIF_A_D_REG_UV, static_cast<uint64_t>(c.u1) | (uint64_t{64} << 16)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(c.x1 == c.x0 ? c.x1 + 16 : c.x1, 64, 0)}});
		FlushWith([&] {
			// The GS culls a sprite of no width before it is queued; it is made here.
			gs->m_vertex_queue->buffer[1].X = static_cast<uint16_t>(c.x1);
			if (c.pull_in)
				gs->PullInSpriteEdges();
			else
				gs->AlignSpriteTexCoords();
			const GSVertex* v = gs->m_vertex_queue->buffer;
			EXPECT_EQ(v[0].U, c.want_u0);
			EXPECT_EQ(v[1].U, c.want_u1);
		});
	}
}

// Coordinates have 4 fraction bits, so the lowest whole-texel bit is 0x10. Clearing it turns 0x38
// into 0x28, or 3.5 texels into 2.5, and keeps the fraction. 0x100 has the bit clear already and
// is unchanged.
TEST_F(GSRendererHWPrimitiveAssemblyTest, EvenSpritePositionClearsTheLowestWholeTexelBit)
{
	options.UserHacks_ForceEvenSpritePosition = true;
	Fresh();
	SetBuffers();
	WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
	WriteRegs({{GIF_A_D_REG_UV, 0x0038u | (uint64_t{0x0011} << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)},
		{GIF_A_D_REG_UV, 0x3FFFu | (uint64_t{0x0100} << 16)}, {GIF_A_D_REG_XYZ2, XYZ2Value(64, 64, 0)}});
	FlushWith([&] {
		gs->m_draw_textured = true;
		// Goes through the full assembly step, so the test also covers the option being acted on
		// there.
		gs->ConfigurePrimitiveAssembly(1.0f, 0.01f, 0.01f, false, false);
		const GSVertex* v = gs->m_vertex_queue->buffer;
		EXPECT_EQ(v[0].U, 0x0028u);
		EXPECT_EQ(v[0].V, 0x0001u);
		EXPECT_EQ(v[1].U, 0x3FEFu);
		EXPECT_EQ(v[1].V, 0x0100u);
	});
}
// Dividing S, T and Q by a Q shared by all vertices leaves S/Q and T/Q as they were, so the same
// texels are sampled from smaller numbers. Here S 4 over Q 2 becomes 2 over 1. Without a reported
// overflow the values are left alone.
TEST_F(GSRendererHWPrimitiveAssemblyTest, HugeTextureCoordinatesOverACommonQAreDividedThrough)
{
	for (const bool overflow : {false, true})
	{
		SCOPED_TRACE(overflow);
		Fresh();
		SetBuffers();
		WriteRegs({{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST, true)}});
		SendVertices({{0, 0}, {8, 0}, {0, 8}});
		FlushWith([&] {
			GSVertex* v = gs->m_vertex_queue->buffer;
			for (int i = 0; i < 3; i++)
			{
				v[i].S = 4.0f * static_cast<float>(i + 1);
				v[i].T = 6.0f;
				v[i].Q = 2.0f;
			}
			gs->m_vt.m_overflow_reported = overflow;
			// The vertices were edited by hand above, so the trace is told directly that they
			// share one Q. Dividing through relies on that.
			gs->m_vt.m_eq |= GSVertexTrace::EQ_Q;
			gs->ConfigurePrimitiveAssembly(1.0f, 0.01f, 0.01f, false, false);
			const float div = overflow ? 2.0f : 1.0f;
			for (int i = 0; i < 3; i++)
			{
				EXPECT_FLOAT_EQ(v[i].S, 4.0f * static_cast<float>(i + 1) / div) << i;
				EXPECT_FLOAT_EQ(v[i].T, 6.0f / div) << i;
				EXPECT_FLOAT_EQ(v[i].Q, 2.0f / div) << i;
			}
		});
	}
}
} // namespace primitive_assembly_tests
