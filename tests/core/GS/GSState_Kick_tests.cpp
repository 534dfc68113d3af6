// Position handlers and the point kick: decoding, culling, draw rectangle, vertex limits, the
// draw-state checks before a vertex and the handler installation.

#include "GSStateTestRenderer.h"

#include <bit>
#include <vector>

// Drives the renderer's position handlers with register writes and packed packets, then checks
// what each vertex leaves in the vertex queue, the index buffer and the draw rectangle. Positions
// are in sixteenths of a pixel, and a point that survives culling adds one index. Register changes
// only raise dirty flags; the position write that follows decides whether the queued draw must end
// first. Ended draws land in gs->draws with their reason, rectangle, vertices and indices, so
// scissor, offset and PRIM have to be written before the points they should affect.
class GSStateKickTest : public GSStateTest
{
protected:
	void Point(uint32_t x, uint32_t y) { WriteRegs({{GIF_A_D_REG_XYZ2, XYZ2Value(x, y, 0)}}); }
};

TEST_F(GSStateKickTest, PointCullAgainstTheScissor)
{
	struct Case
	{
		uint32_t x;
		bool drawn;
	};
	// Scissor columns 10-20: the cull box reaches half a pixel beyond them.
	const Case cases[] = {{152, true}, {151, false}, {327, true}, {328, false}, {200, true}};
	for (const Case& c : cases)
	{
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 20, 0, 100)}, {GIF_A_D_REG_PRIM, GS_POINTLIST}});
		Point(c.x, 160);
		EXPECT_EQ(gs->m_index_buffer->tail, c.drawn ? 1u : 0u) << c.x;
		// Head and tail meet in both outcomes: a drawn point is complete at once and a culled one
		// is taken back, so neither leaves a pending vertex.
		EXPECT_EQ(gs->m_vertex_queue->tail, gs->m_vertex_queue->head) << c.x;
		gs->Flush(GSFlushReason::UNKNOWN);
		EXPECT_EQ(gs->draws.size(), c.drawn ? 1u : 0u) << c.x;
	}
}

// The right and bottom edges are exclusive. Each point adds its pixel and the one after it,
// clamped to the scissor, and the rectangle only grows until a flush clears it.
TEST_F(GSStateKickTest, DrawRectangleIsTheClampedUnionOfThePoints)
{
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 20, 5, 100)}, {GIF_A_D_REG_PRIM, GS_POINTLIST}});
	Point(152, 96); // pixel (9, 6): column 9 lies left of the scissor
	// Column 9 gives left 9 and right 10, and the clamp raises left to 10. The width is therefore
	// zero although the point itself passed the cull and is drawn.
	EXPECT_EQ(gs->m_draw_rect, (GSRect{10, 6, 10, 7}));
	Point(16 * 15, 16 * 50);
	EXPECT_EQ(gs->m_draw_rect, (GSRect{10, 6, 16, 51}));
	// 327 >> 4 is 20 and 1607 >> 4 is 100, so the exclusive edges become 21 and 101, the furthest
	// this scissor allows.
	Point(327, 16 * 100 + 7);
	EXPECT_EQ(gs->m_draw_rect, (GSRect{10, 6, 21, 101}));

	gs->Flush(GSFlushReason::UNKNOWN);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].draw_rect, (GSRect{10, 6, 21, 101}));
	EXPECT_EQ(gs->draws[0].indices, (std::vector<uint16_t>{0, 1, 2}));
	EXPECT_EQ(gs->m_draw_rect, GSRect());
}

TEST_F(GSStateKickTest, OffsetBeyondThePositionGivesNegativeEntries)
{
	// The offset is 100 pixels on both axes. X becomes 1592 - 1600 = -8 and Y becomes 1640 - 1600
	// = 40, so the xy entries have to be signed.
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 100, 0, 100)}, {GIF_A_D_REG_XYOFFSET_1, 1600 | (1600ull << 32)},
		{GIF_A_D_REG_PRIM, GS_POINTLIST}});
	Point(1592, 1600 + 40);
	const GSVertexQueue& q = *gs->m_vertex_queue;
	EXPECT_EQ(q.xy[0][0], -8);
	EXPECT_EQ(q.xy[0][1], 40);
	EXPECT_EQ(q.xy[0][2], -8);
	EXPECT_EQ(gs->m_index_buffer->tail, 1u); // -8 is the cull rectangle's edge
	EXPECT_EQ(gs->m_draw_rect, (GSRect{0, 2, 0, 3})); // x >> 4 = -1, clamped to the scissor
}

TEST_F(GSStateKickTest, EmptyScissorDropsEveryPoint)
{
	// The left column 20 lies beyond the right column 10, so no position can pass, not even column
	// 15 between the two.
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(20, 10, 0, 100)}, {GIF_A_D_REG_PRIM, GS_POINTLIST}});
	Point(16 * 15, 16 * 10);
	EXPECT_EQ(gs->m_vertex_queue->tail, gs->m_vertex_queue->head);
	EXPECT_EQ(gs->m_index_buffer->tail, 0u);
}

TEST_F(GSStateKickTest, PositionFormsDecodeAndOnlyKickingFormsDraw)
{
	SetUpPoints();
	// Both writes carry a fog value. The F inside XYZF2 comes later and replaces the 0x77 from the
	// FOG register, which is why the vertex ends up with 0x12.
	WriteRegs({{GIF_A_D_REG_FOG, 0x77ull << 56}, {GIF_A_D_REG_XYZF2, XYZF2Value(16, 32, 0xABCDEF, 0x12)}});
	GSVertex v = gs->m_vertex_queue->buffer[0];
	EXPECT_EQ(v.X, 16);
	EXPECT_EQ(v.Y, 32);
	EXPECT_EQ(v.Z, 0xABCDEFu);
	EXPECT_EQ(v.FOG, 0x12u);

	WriteRegs({{GIF_A_D_REG_XYZ2, XYZ2Value(48, 64, 0xFEDCBA98)}});
	v = gs->m_vertex_queue->buffer[1];
	EXPECT_EQ(v.Z, 0xFEDCBA98u);
	EXPECT_EQ(v.FOG, 0x12u); // kept

	// Non-drawing forms: queued and dropped again; the ring still advances.
	const uint32_t xy_tail = gs->m_vertex_queue->xy_tail;
	// These two writes and the four packed positions below make the six steps of xy_tail. The last
	// two packed ones use drawing registers but pass true as their final argument, which makes
	// them non-drawing as well.
	WriteRegs({{GIF_A_D_REG_XYZF3, XYZF2Value(80, 80, 1, 0x34)}, {GIF_A_D_REG_XYZ3, XYZ2Value(96, 96, 2)}});
	GIFPacketBuilder b;
	b.Tag(1, GIF_FLG_PACKED, {GIF_REG_XYZF3, GIF_REG_XYZ3, GIF_REG_XYZF2, GIF_REG_XYZ2});
	b.PackedXYZF2(112, 112, 0x123456, 0x56).PackedXYZ2(128, 128, 7).PackedXYZF2(144, 144, 1, 1, true).PackedXYZ2(160, 160, 1, true);
	Send(b);
	EXPECT_EQ(gs->m_vertex_queue->xy_tail, xy_tail + 6);
	EXPECT_EQ(gs->m_vertex_queue->tail, 2u);
	EXPECT_EQ(gs->m_vertex_queue->head, 2u);
	EXPECT_EQ(gs->m_index_buffer->tail, 2u);
	// A vertex that does not draw still updates the staged one: X and Z come from the last XYZ2,
	// which has no fog field and so leaves F from the XYZF2 before it.
	EXPECT_EQ(gs->m_staged_vertex.X, 160);
	EXPECT_EQ(gs->m_staged_vertex.Z, 1u);
	EXPECT_EQ(gs->m_staged_vertex.FOG, 1u); // from the last form that carries F

	// Packed XYZF2 quadword: Z bits 68-91, F bits 100-107.
	GIFPacketBuilder c;
	// Z has all 24 bits set and F nearly all of its 8, so a mask or shift that is off by a bit
	// shows up in one of the two fields.
	c.Tag(1, GIF_FLG_PACKED, {GIF_REG_XYZF2}).PackedXYZF2(176, 176, 0xFFFFFF, 0xFE);
	Send(c);
	v = gs->m_vertex_queue->buffer[2];
	EXPECT_EQ(v.Z, 0xFFFFFFu);
	EXPECT_EQ(v.FOG, 0xFEu);
	EXPECT_EQ(gs->m_index_buffer->tail, 3u);
}

TEST_F(GSStateKickTest, LoopFormStagesQAsItStands)
{
	SetUpPoints();
	struct Case
	{
		uint32_t q_bits;
		uint32_t staged;
	};
	// Only positive zero is replaced, by the smallest normal float, 0x00800000. Negative zero and
	// the NaN pass through unchanged. The comparison is on bits because a NaN never equals itself
	// and -0 equals 0 as a float.
	const Case cases[] = {{0, 0x00800000}, {0x80000000, 0x80000000}, {0x7FC00000, 0x7FC00000}, {0x40000000, 0x40000000}};
	for (const Case& c : cases)
	{
		GIFPacketBuilder b;
		b.Tag(1, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2});
		b.PackedST(2.0f, 3.0f, c.q_bits).PackedRGBA(10, 20, 30, 40).PackedXYZF2(16, 16, 5, 6);
		Send(b);
		const GSVertex& v = gs->m_vertex_queue->buffer[gs->m_vertex_queue->tail - 1];
		EXPECT_EQ(std::bit_cast<uint32_t>(v.Q), c.staged) << c.q_bits;
		EXPECT_EQ(v.S, 2.0f);
		EXPECT_EQ(v.A, 40);
		// The replacement affects only the vertex; the staged Q keeps the bits that were sent.
		EXPECT_EQ(std::bit_cast<uint32_t>(gs->m_staged_q), c.q_bits);
	}
}

TEST_F(GSStateKickTest, InvalidTypeQueuesNothing)
{
	SetUpPoints();
	Point(16, 16);
	// Copied now because the flush resets the live rectangle, and the ended draw must report the
	// one from before the PRIM write.
	const GSRect rect = gs->m_draw_rect;
	WriteRegs({{GIF_A_D_REG_PRIM, GS_INVALID}});
	// A different class flushes at the next drawing vertex; the vertex itself queues nothing.
	Point(32, 32);
	EXPECT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->m_vertex_queue->tail, gs->m_vertex_queue->head);
	EXPECT_EQ(gs->m_index_buffer->tail, 0u);
	Point(48, 48);
	EXPECT_EQ(gs->m_index_buffer->tail, 0u);
	EXPECT_EQ(gs->draws[0].draw_rect, rect);
}

TEST_F(GSStateKickTest, VertexLimitEndsTheDrawAndBuffersGrow)
{
	SetUpPoints();
	EXPECT_EQ(gs->m_vertex_limit, 9997u);
	// The limit starts at 9997, and growth takes the capacity to 14995 and then 22488, which gives
	// the limit 22485. The draw still ends at 16379 vertices, below that limit, so the last ten
	// points start the next draw.
	constexpr uint32_t count = 16379 + 10;
	GIFPacketBuilder b;
	b.Tag(count, GIF_FLG_PACKED, {GIF_REG_XYZ2});
	// Z holds the running number of the point, so the checks below can tell which point ended one
	// draw and which began the next.
	for (uint32_t i = 0; i < count; i++)
		b.PackedXYZ2(16 * (i % 640), 16 * (i / 640), i);
	Send(b);

	EXPECT_EQ(gs->m_vertex_limit, 22485u);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VERTEXCOUNT);
	ASSERT_EQ(gs->draws[0].indices.size(), 16379u);
	EXPECT_EQ(gs->draws[0].indices.back(), 16378u);
	EXPECT_EQ(gs->draws[0].vertices.back().Z, 16378u);
	EXPECT_EQ(gs->m_index_buffer->tail, 10u);
	// The first point after the split sits at the start of the buffer, so nothing of the ended
	// draw is carried over.
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].Z, 16379u);
}

TEST_F(GSStateKickTest, FailedGrowthEndsTheDrawInsteadOfOverrunning)
{
	SetUpPoints();
	gs->fail_allocations = true;
	// 103 more than the limit of 9997: the first draw takes points 0 to 9996 and the rest stay
	// queued.
	constexpr uint32_t count = 10100;
	GIFPacketBuilder b;
	b.Tag(count, GIF_FLG_PACKED, {GIF_REG_XYZ2});
	for (uint32_t i = 0; i < count; i++)
		b.PackedXYZ2(16 * (i % 640), 16 * (i / 640), i);
	Send(b);

	EXPECT_EQ(gs->m_vertex_limit, 9997u);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::VERTEXCOUNT);
	EXPECT_EQ(gs->draws[0].indices.size(), 9997u);
	EXPECT_EQ(gs->draws[0].vertices.back().Z, 9996u);
	EXPECT_EQ(gs->m_index_buffer->tail, count - 9997);

	gs->fail_allocations = false;
	gs->Flush(GSFlushReason::UNKNOWN);
	ASSERT_EQ(gs->draws.size(), 2u);
	// Point 9997 opens the second draw, so the forced split neither loses nor repeats a point.
	EXPECT_EQ(gs->draws[1].vertices.front().Z, 9997u);
}

TEST_F(GSStateKickTest, DrawStateChangeBeforeAVertex)
{
	struct Case
	{
		const char* name;
		std::vector<std::pair<uint32_t, uint64_t>> draw_regs; // before the first point
		std::vector<std::pair<uint32_t, uint64_t>> change; // between the points
		bool ends;
	};
	// A change matters only if the queued draw uses the register. TEST value 1 enables an alpha
	// test that never passes and keeps both buffers, so frame and depth settings are irrelevant; 2
	// << 12 makes failing pixels write depth, and then ZBUF counts. A register set back to the
	// draw's value before the next vertex counts as unchanged.
	const Case cases[] = {
		{"alpha without blending", {}, {{GIF_A_D_REG_ALPHA_1, 0x44}}, false},
		{"alpha with blending", {{GIF_A_D_REG_PRIM, 0x40}}, {{GIF_A_D_REG_ALPHA_1, 0x44}}, true},
		{"fog colour without fogging", {}, {{GIF_A_D_REG_FOGCOL, 0x123}}, false},
		{"fog colour with fogging", {{GIF_A_D_REG_PRIM, 0x20}}, {{GIF_A_D_REG_FOGCOL, 0x123}}, true},
		{"dither matrix without dithering", {}, {{GIF_A_D_REG_DIMX, 0x1}}, false},
		{"dither matrix with dithering", {{GIF_A_D_REG_DTHE, 1}}, {{GIF_A_D_REG_DIMX, 0x1}}, true},
		{"mip pointers without mipmaps", {{GIF_A_D_REG_PRIM, 0x10}}, {{GIF_A_D_REG_MIPTBP1_1, 0x1}}, false},
		{"mip pointers with mipmaps", {{GIF_A_D_REG_PRIM, 0x10}, {GIF_A_D_REG_TEX1_1, 1 << 2}}, {{GIF_A_D_REG_MIPTBP1_1, 0x1}}, true},
		{"texture untextured", {}, {{GIF_A_D_REG_TEX0_1, 0x10}}, false},
		{"texture textured", {{GIF_A_D_REG_PRIM, 0x10}}, {{GIF_A_D_REG_TEX0_1, 0x10}}, true},
		{"texture of the other context", {{GIF_A_D_REG_PRIM, 0x10}}, {{GIF_A_D_REG_TEX0_2, 0x10}}, false},
		{"frame", {}, {{GIF_A_D_REG_FRAME_1, 0x20ull << 16}}, true},
		{"frame never written", {{GIF_A_D_REG_TEST_1, 1}}, {{GIF_A_D_REG_FRAME_1, 0x20ull << 16}}, false},
		{"depth never written", {{GIF_A_D_REG_TEST_1, 1}}, {{GIF_A_D_REG_ZBUF_1, 1}}, false},
		{"depth written on failure", {{GIF_A_D_REG_TEST_1, 1 | (2 << 12)}}, {{GIF_A_D_REG_ZBUF_1, 1}}, true},
		{"scissor", {}, {{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 600, 0, 400)}}, true},
		{"written back", {}, {{GIF_A_D_REG_TEST_1, 5}, {GIF_A_D_REG_TEST_1, 0}}, false},
		{"attribute bits", {{GIF_A_D_REG_PRIM, 0}}, {{GIF_A_D_REG_PRIM, 0x8}}, true},
	};
	for (const Case& c : cases)
	{
		Reopen();
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}});
		SetUpPoints();
		for (const auto& [addr, value] : c.draw_regs)
			WriteRegs({{addr, value}});
		Point(16, 16);
		for (const auto& [addr, value] : c.change)
			WriteRegs({{addr, value}});
		Point(32, 32);
		ASSERT_EQ(gs->draws.size(), c.ends ? 1u : 0u) << c.name;
		if (c.ends)
		{
			EXPECT_EQ(gs->draws[0].reason, GSFlushReason::CONTEXTCHANGE) << c.name;
			// The second point is not part of the ended draw: the check runs before its vertex is
			// queued.
			EXPECT_EQ(gs->draws[0].indices.size(), 1u) << c.name;
		}
		// Holds in both outcomes, since the second point either starts a draw with the new state
		// or finds the change irrelevant.
		EXPECT_EQ(gs->m_dirty_flags, 0u) << c.name;
	}
}

TEST_F(GSStateKickTest, NonDrawingVerticesEndTheDrawOnlyForOffsetOrClass)
{
	SetUpPoints();
	WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_PRIM, 0x40}});
	Point(16, 16);
	// XYZ3 draws nothing, so the alpha change is left pending with its flag set, and the next
	// drawing vertex ends the draw.
	WriteRegs({{GIF_A_D_REG_ALPHA_1, 0x44}, {GIF_A_D_REG_XYZ3, XYZ2Value(32, 32, 0)}});
	EXPECT_TRUE(gs->draws.empty());
	EXPECT_EQ(gs->m_dirty_flags, GSDirtyRegs::DIRTY_ALPHA);
	Point(48, 48);
	EXPECT_EQ(gs->draws.size(), 1u);

	// The offset goes into the xy entry of every queued position, drawing or not, so this change
	// cannot wait for a drawing vertex.
	WriteRegs({{GIF_A_D_REG_XYOFFSET_1, 16}, {GIF_A_D_REG_XYZ3, XYZ2Value(64, 64, 0)}});
	EXPECT_EQ(gs->draws.size(), 2u);
}

TEST_F(GSStateKickTest, ChangeWithoutADrawIsTakenByTheFirstPoint)
{
	SetUpPoints();
	// With no index queued there is nothing to flush; the first point just copies the live
	// registers into the draw's environment.
	WriteRegs({{GIF_A_D_REG_ALPHA_1, 0x48}, {GIF_A_D_REG_TEST_1, 3}});
	EXPECT_NE(gs->m_dirty_flags, 0u);
	Point(16, 16);
	EXPECT_EQ(gs->m_dirty_flags, 0u);
	EXPECT_EQ(gs->m_draw_env.CTXT[0].ALPHA.U64, 0x48u);
	EXPECT_EQ(gs->m_draw_env.CTXT[0].TEST.U64, 3u);
	EXPECT_EQ(gs->m_draw_context_index, 0);
	EXPECT_TRUE(gs->draws.empty());
}

TEST_F(GSStateKickTest, PrimClassRuleOfTheStateCheck)
{
	// Within one class a type change continues the draw and drops the PRIM bit.
	gs->m_draw_env.PRIM.U64 = GS_TRIANGLELIST | 0x10;
	gs->m_env.PRIM.U64 = GS_TRIANGLEFAN | 0x10;
	gs->m_dirty_flags = GSDirtyRegs::DIRTY_PRIM;
	EXPECT_FALSE(gs->CheckDrawStateChange());
	EXPECT_EQ(gs->m_dirty_flags, 0u);

	gs->m_env.PRIM.U64 = GS_LINELIST | 0x10;
	gs->m_dirty_flags = GSDirtyRegs::DIRTY_PRIM;
	EXPECT_TRUE(gs->CheckDrawStateChange());
	EXPECT_EQ(gs->m_dirty_flags, GSDirtyRegs::DIRTY_PRIM);

	// The strip shares the class of the draw's triangle list, so the extra attribute bit 0x400
	// alone forces the end. The PRIM flag is still set from the check before.
	gs->m_env.PRIM.U64 = GS_TRIANGLESTRIP | 0x10 | 0x400;
	EXPECT_TRUE(gs->CheckDrawStateChange());

	// The PRIM bit goes, the others are weighed.
	gs->m_env.PRIM.U64 = GS_TRIANGLESTRIP | 0x10;
	gs->m_dirty_flags = GSDirtyRegs::DIRTY_PRIM | GSDirtyRegs::DIRTY_TEX0;
	EXPECT_TRUE(gs->CheckDrawStateChange());
	EXPECT_EQ(gs->m_dirty_flags, GSDirtyRegs::DIRTY_TEX0);
}

TEST_F(GSStateKickTest, SettingsChangeKeepsPositionWritesWorking)
{
	SetUpPoints();
	// A copy, taken before the options change, because UpdateSettings is handed the previous
	// values.
	KorvuConfig::GSOptions old = options;
	options.autoflush_sw = !options.autoflush_sw;
	options.UserHacks_ForceEvenSpritePosition = true;
	gs->UpdateSettings(old);

	Point(16, 16);
	WriteRegs({{GIF_A_D_REG_XYZF2, XYZF2Value(32, 32, 0, 0)}});
	GIFPacketBuilder b;
	b.Tag(1, GIF_FLG_PACKED, {GIF_REG_UV, GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZ2}).Raw(1, 0).PackedST(0, 0, 0).PackedRGBA(0, 0, 0, 0).PackedXYZ2(48, 48, 0);
	Send(b);
	EXPECT_TRUE(gs->m_packed_uv);
	// One point each from XYZ2, XYZF2 and the packed loop, so all three routes still reach the
	// point handlers after the change.
	EXPECT_EQ(gs->m_index_buffer->tail, 3u);

	WriteRegs({{GIF_A_D_REG_UV, 1}});
	EXPECT_FALSE(gs->m_packed_uv);

	// An unrelated change leaves the tables alone.
	old = options;
	options.mipmap = !options.mipmap;
	gs->UpdateSettings(old);
	EXPECT_EQ(gs->m_mipmap, options.mipmap);
	Point(64, 64);
	EXPECT_EQ(gs->m_index_buffer->tail, 4u);
}

TEST_F(GSStateKickTest, PrimWriteRestartsAssembly)
{
	SetUpPoints();
	GSVertexQueue& q = *gs->m_vertex_queue;
	Point(16, 16);
	// Points never leave a vertex pending, so one is faked by moving the tail. The PRIM write must
	// drop it but keep vertex 0, which a queued index still refers to.
	q.tail = q.head + 1; // an unfinished primitive
	WriteRegs({{GIF_A_D_REG_PRIM, GS_POINTLIST}});
	EXPECT_EQ(q.head, 1u);
	EXPECT_EQ(q.tail, 1u);
	EXPECT_EQ(q.next, 1u);

	gs->Flush(GSFlushReason::UNKNOWN);
	q.tail = 2;
	q.head = 1;
	q.next = 1;
	WriteRegs({{GIF_A_D_REG_PRIM, GS_POINTLIST}});
	EXPECT_EQ(q.next, 0u); // no index queued: back to the start
	EXPECT_EQ(q.tail, 0u);
	EXPECT_EQ(q.head, 0u);
}
