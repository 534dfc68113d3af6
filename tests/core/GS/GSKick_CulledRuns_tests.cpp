// Millions of culled vertices: strips and fans whose primitives are never accepted must keep the
// vertex store bounded, and the first accepted primitive afterwards must index the right vertices.

#include "GSKickTest.h"

#include <utility>

class GSKickCulledRunsTest : public GSKickTest
{
protected:
	// `batches` packets of `batch` (at most 32767) PACKED XYZ2 vertices on a small zigzag, Z = 0 to batch - 1.
	void SendZigzag(uint32_t batches, uint32_t batch)
	{
		GIFPacketBuilder b;
		b.Tag(batch, GIF_FLG_PACKED, {GIF_REG_XYZ2});
		for (uint32_t i = 0; i < batch; i++)
			b.PackedXYZ2((i & 1) * 160, 16 * (i % 7), i);
		for (uint32_t k = 0; k < batches; k++)
			Send(b);
	}
};

TEST_F(GSKickCulledRunsTest, EmptyScissorKeepsTheStoreBounded)
{
	struct Case
	{
		uint32_t prim;
		uint32_t max_capacity; // capacity reached on the way to the type's vertex-count limit
	};
	const Case cases[] = {
		{GS_TRIANGLESTRIP, 75874},
		{GS_TRIANGLEFAN, 75874},
		{GS_LINESTRIP, 22488},
		{GS_TRIANGLELIST, 10000},
		{GS_LINELIST, 10000},
		{GS_SPRITE, 10000},
		{GS_POINTLIST, 10000},
	};
	for (const Case& c : cases)
	{
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 9, 0, 447)}, {GIF_A_D_REG_PRIM, c.prim}});
		const bool strip = c.prim == GS_TRIANGLESTRIP || c.prim == GS_TRIANGLEFAN || c.prim == GS_LINESTRIP;
		// 2.4 million vertices for the triangle strip; fewer, still many times the vertex-count limit,
		// for the other strips; fewer for the lists, whose queue never grows.
		SendZigzag(c.prim == GS_TRIANGLESTRIP ? 80 : strip ? 20 : 8, 30000);
		EXPECT_TRUE(gs->draws.empty()) << c.prim;
		EXPECT_EQ(gs->m_index_buffer->tail, 0u) << c.prim;
		EXPECT_LE(gs->m_vertex_capacity, c.max_capacity) << c.prim;
		EXPECT_LT(gs->m_vertex_queue->tail, 65536u) << c.prim;
	}
}

TEST_F(GSKickCulledRunsTest, StripsDrawTheRightVerticesAfterALongRun)
{
	struct Case
	{
		uint32_t prim;
		std::vector<uint32_t> expected_z; // Z of the vertices of the first drawn primitive
	};
	// The run's vertices carry Z 0 to 29999 in every batch, the vertex after it Z 1000000.
	const Case cases[] = {
		{GS_TRIANGLESTRIP, {29998, 29999, 1000000}},
		{GS_LINESTRIP, {29999, 1000000}},
		{GS_TRIANGLEFAN, {0, 29999, 1000000}},
	};
	for (const Case& c : cases)
	{
		Reopen();
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 9, 0, 447)}, {GIF_A_D_REG_PRIM, c.prim}});
		SendZigzag(10, 30000);
		// Open the scissor: the next primitive is accepted.
		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}});
		V(1600, 1600, 1000000);
		gs->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(gs->draws.size(), 1u) << c.prim;
		std::vector<uint32_t> z;
		for (const GSVertex& v : gs->draws[0].vertices)
			z.push_back(v.Z);
		EXPECT_EQ(z, c.expected_z) << c.prim;
		// Strips move their open vertices down to the start of the store.
		if (c.prim != GS_TRIANGLEFAN)
		{
			EXPECT_LT(gs->draws[0].indices.back(), 8u) << c.prim;
		}
	}
}

TEST_F(GSKickCulledRunsTest, FanCulledAfterTheVertexCountLimit)
{
	// The end of the draw at the limit keeps the fan's first and newest vertex, with no index left
	// to refer to anything else; a culled run afterwards must still stay bounded.
	Begin(GS_TRIANGLEFAN);
	SendMany(65532, [](uint32_t i) {
		return i == 0 ? std::pair<uint32_t, uint32_t>{0, 0} : std::pair<uint32_t, uint32_t>{320 + 16 * (i % 500), 160 + 16 * (i % 2)};
	});
	ASSERT_EQ(gs->draws.size(), 1u);
	ASSERT_EQ(gs->m_vertex_queue->tail, 2u);

	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 9, 0, 447)}});
	SendZigzag(10, 30000);
	EXPECT_LT(gs->m_vertex_queue->tail, 65536u);
	EXPECT_LE(gs->m_vertex_capacity, 75874u);

	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}});
	V(1600, 1600, 1000000);
	gs->Flush(GSFlushReason::UNKNOWN);
	ASSERT_EQ(gs->draws.size(), 2u);
	ASSERT_EQ(gs->draws[1].vertices.size(), 3u);
	EXPECT_EQ(gs->draws[1].vertices[0].Z, 0u); // the fan's first vertex, kept across both
	EXPECT_EQ(gs->draws[1].vertices[1].Z, 29999u);
	EXPECT_EQ(gs->draws[1].vertices[2].Z, 1000000u);
}
