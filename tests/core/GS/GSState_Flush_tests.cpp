// The flush path, the vertices kept across a flush, buffer growth, allocation failure and reset.

#include "GSStateTestRenderer.h"

#include "common/Console.h"
#include "core/GS/GSPerformanceCounters.h"

#include <bit>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class GSStateFlushTest : public GSStateTest
{
protected:
	void Point(uint32_t x, uint32_t y) { WriteRegs({{GIF_A_D_REG_XYZ2, XYZ2Value(x, y, 0)}}); }

	// Puts `count` vertices with X = 16 * (k + 1) into the current queue, `head` and `next` as given,
	// and one index so that the draw is flushed.
	void FillQueue(uint32_t count, uint32_t head, uint32_t next)
	{
		GSVertexQueue& q = *gs->m_vertex_queue;
		for (uint32_t k = 0; k < count; k++)
		{
			q.buffer[k] = GSVertex();
			q.buffer[k].X = static_cast<uint16_t>(16 * (k + 1));
			q.buffer[k].Y = 32;
		}
		q.tail = count;
		q.head = head;
		q.next = next;
		gs->m_index_buffer->buffer[0] = 0;
		gs->m_index_buffer->tail = 1;
	}
};

TEST_F(GSStateFlushTest, NothingQueuedDrawsNothing)
{
	gs->Flush(GSFlushReason::VSYNC);
	EXPECT_TRUE(gs->draws.empty());
	EXPECT_EQ(gs->m_flush_reason, GSFlushReason::UNKNOWN);
}

TEST_F(GSStateFlushTest, DepthTestNeverCountsButDoesNotDraw)
{
	SetUpPoints();
	WriteRegs({{GIF_A_D_REG_TEST_1, 1 << 16}}); // ZTE 1, ZTST NEVER
	Point(16, 16);
	const int64_t n = GSState::s_n;
	const double counted = GSPerformanceCounters::Get(GSPerformanceCounters::Draw);
	gs->Flush(GSFlushReason::UNKNOWN);
	EXPECT_TRUE(gs->draws.empty());
	EXPECT_EQ(GSState::s_n, n + 1);
	EXPECT_EQ(GSPerformanceCounters::Get(GSPerformanceCounters::Draw), counted + 1);
	EXPECT_EQ(gs->m_index_buffer->tail, 0u);

	// The reason reaches the renderer while it draws.
	WriteRegs({{GIF_A_D_REG_TEST_1, 0}});
	Point(16, 16);
	gs->Flush(GSFlushReason::SAVESTATE);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::SAVESTATE);
	EXPECT_EQ(gs->draws[0].prim_class, GS_POINT_CLASS);
	EXPECT_EQ(gs->m_flush_reason, GSFlushReason::UNKNOWN);
}

TEST_F(GSStateFlushTest, FlushKeepsWhatTheNextPrimitiveNeeds)
{
	struct Case
	{
		uint32_t prim;
		uint32_t count, head, next;
		std::vector<uint16_t> kept_x; // X of the kept vertices, in order
		uint32_t next_after;
	};
	const Case cases[] = {
		{GS_POINTLIST, 3, 1, 1, {}, 0},
		{GS_INVALID, 3, 1, 1, {}, 0},
		{GS_LINELIST, 3, 2, 2, {48}, 0},
		{GS_LINESTRIP, 3, 2, 3, {48}, 1},
		{GS_SPRITE, 4, 3, 3, {64}, 0},
		{GS_TRIANGLELIST, 4, 3, 3, {64}, 0},
		{GS_TRIANGLESTRIP, 5, 2, 3, {64, 80}, 1},
		{GS_TRIANGLESTRIP, 5, 4, 4, {80}, 0},
		{GS_TRIANGLEFAN, 5, 1, 2, {32, 80}, 1},
		{GS_TRIANGLEFAN, 5, 4, 1, {80}, 0},
		{GS_TRIANGLELIST, 3, 3, 3, {}, 0}, // nothing pending
	};
	for (const Case& c : cases)
	{
		Reopen();
		WriteRegs({{GIF_A_D_REG_XYOFFSET_1, 8 | (16ull << 32)}, {GIF_A_D_REG_PRIM, c.prim}});
		gs->m_draw_env = gs->m_env; // the draw's offset is the live one
		FillQueue(c.count, c.head, c.next);
		gs->Flush(GSFlushReason::UNKNOWN);

		const GSVertexQueue& q = *gs->m_vertex_queue;
		ASSERT_EQ(q.tail, c.kept_x.size()) << c.prim << " head " << c.head;
		EXPECT_EQ(q.head, 0u);
		EXPECT_EQ(q.next, c.next_after) << c.prim;
		EXPECT_EQ(gs->m_index_buffer->tail, 0u);
		for (size_t k = 0; k < c.kept_x.size(); k++)
		{
			EXPECT_EQ(q.buffer[k].X, c.kept_x[k]) << c.prim << " " << k;
			if (c.prim == GS_TRIANGLEFAN)
			{
				EXPECT_EQ(q.xy[k][0], c.kept_x[k] - 8);
				EXPECT_EQ(q.xy[k][1], 32 - 16);
			}
		}
		if (c.prim == GS_TRIANGLEFAN)
		{
			EXPECT_EQ(q.xy_tail, c.kept_x.size());
		}
	}
}

TEST_F(GSStateFlushTest, BuffersGrowByHalf)
{
	EXPECT_EQ(gs->m_vertex_limit, 9997u);
	EXPECT_EQ(gs->m_vertex_capacity, 10000u);
	const uint32_t expected[] = {14995, 22488, 33727};
	for (uint32_t capacity : expected)
	{
		gs->m_vertex_queue->buffer[0].Z = capacity;
		gs->m_vertex_queue->tail = 1;
		ASSERT_TRUE(gs->GrowVertexBuffer());
		EXPECT_EQ(gs->m_vertex_capacity, capacity);
		EXPECT_EQ(gs->m_vertex_limit, capacity - 3);
		EXPECT_EQ(gs->m_vertex_queue->buffer[0].Z, capacity); // content kept
		EXPECT_EQ(gs->m_spare_vertex_queue.buffer[0].Z, capacity);
	}

	gs->Reset(false);
	EXPECT_EQ(gs->m_vertex_capacity, 10000u);
}

TEST_F(GSStateFlushTest, FailedAllocationReportsAndKeepsTheBuffers)
{
	char path[] = "/tmp/gs_state_alloc_XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	close(fd);
	ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, path));

	GSVertex* buffer = gs->m_vertex_queue->buffer;
	buffer[5].Z = 1234;
	gs->fail_allocations = true;
	EXPECT_FALSE(gs->GrowVertexBuffer());
	Console::SetFileOutputLevel(Console::LogLevel::None, "");

	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	std::remove(path);
	EXPECT_NE(text.str().find("GS: failed to allocate 479840 bytes for vertices."), std::string::npos) << text.str();
	EXPECT_NE(text.str().find("Memory allocation failed"), std::string::npos);

	EXPECT_EQ(gs->m_vertex_queue->buffer, buffer);
	EXPECT_EQ(buffer[5].Z, 1234u);
	EXPECT_EQ(gs->m_vertex_limit, 9997u);

	gs->fail_allocations = false;
	SetUpPoints();
	Point(16, 16);
	gs->Flush(GSFlushReason::UNKNOWN);
	EXPECT_EQ(gs->draws.size(), 1u);
}

TEST_F(GSStateFlushTest, ResetEmptiesTheQueueAndTheParser)
{
	SetUpPoints();
	Point(16, 16);
	// Half a packet: a tag of three A+D registers with one of them sent.
	GIFPacketBuilder b;
	b.Tag(3, GIF_FLG_PACKED, {GIF_REG_A_D}).AD(GIF_A_D_REG_TEXA, 1);
	Send(b);
	EXPECT_EQ(gs->m_path[3].nloop, 2u);

	gs->Reset(true);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::RESET);
	EXPECT_EQ(gs->m_path[3].nloop, 0u);
	EXPECT_EQ(gs->m_env.TEXA.U64, 0u);
	EXPECT_EQ(gs->m_env.CTXT[0].SCISSOR.U64, 0u);
	EXPECT_EQ(gs->m_dirty_flags, 0u);
	EXPECT_EQ(gs->m_draw_context_index, -1);
	EXPECT_EQ(gs->m_queued_draw_count, 1u);
	EXPECT_EQ(gs->m_vertex_queue->tail, 0u);

	// The next quadword is a tag again, and positions still reach the point handlers.
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 100, 0, 100)}});
	Point(16, 16);
	EXPECT_EQ(gs->m_index_buffer->tail, 1u);
}

TEST_F(GSStateFlushTest, TexturedDrawsLoseTheExcessTexturePrecision)
{
	SetUpPoints();
	WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_PRIM, 0x10}, {GIF_A_D_REG_TEX0_1, (4ull << 26) | (4ull << 30)}});
	const float s = std::bit_cast<float>(0x3F0003FFu); // 0.5 plus low mantissa bits
	const float t = std::bit_cast<float>(0x3E8001FFu); // 0.25 plus low mantissa bits
	const float q = std::bit_cast<float>(0x3F8000FFu); // 1.0 plus low mantissa bits
	WriteRegs({{GIF_A_D_REG_ST, std::bit_cast<uint32_t>(s) | static_cast<uint64_t>(std::bit_cast<uint32_t>(t)) << 32},
		{GIF_A_D_REG_RGBAQ, static_cast<uint64_t>(std::bit_cast<uint32_t>(q)) << 32}, {GIF_A_D_REG_XYZ2, XYZ2Value(16, 16, 5)},
		{GIF_A_D_REG_XYZ2, XYZ2Value(32, 16, 5)}});
	gs->Flush(GSFlushReason::UNKNOWN);
	ASSERT_EQ(gs->draws.size(), 1u);
	const GSVertex& v = gs->draws[0].vertices[0];
	// Q's exponent is one above S's: 10 bits go; two above T's: 11 bits go.
	EXPECT_EQ(std::bit_cast<uint32_t>(v.S), 0x3F000000u);
	EXPECT_EQ(std::bit_cast<uint32_t>(v.T), 0x3E800000u);
	EXPECT_EQ(std::bit_cast<uint32_t>(v.Q), 0x3F800000u);
	EXPECT_FALSE(gs->m_texflush_seen);
}

TEST_F(GSStateFlushTest, DrawOfTheInvalidTypeIsDroppedSafely)
{
	// Only the kicks write indices, and the invalid type has none; a draw environment that says
	// otherwise must neither reach the trace nor the renderer.
	SetUpPoints();
	FillQueue(2, 2, 2);
	gs->m_draw_env.PRIM.PRIM = GS_INVALID;
	const int64_t n = GSState::s_n;
	gs->Flush(GSFlushReason::UNKNOWN);
	EXPECT_TRUE(gs->draws.empty());
	EXPECT_EQ(GSState::s_n, n + 1);
	EXPECT_EQ(gs->m_index_buffer->tail, 0u);
	EXPECT_EQ(gs->m_vertex_queue->tail, 0u);
}

// Draws into a frame buffer that an enabled read circuit shows are counted for the renderer's
// vsync; any other draw is not.
TEST_F(GSStateFlushTest, DrawsIntoADisplayedBufferAreCounted)
{
	struct Case
	{
		const char* name;
		uint64_t pmode;
		uint32_t dispfb1_fbp, dispfb2_fbp;
		uint32_t frame_fbp;
		int32_t counted;
	};
	const Case cases[] = {
		{"circuit 1 shows it", 0x1, 20, 0, 20, 1},
		{"circuit 2 shows it", 0x2, 0, 20, 20, 1},
		{"both show it", 0x3, 20, 20, 20, 1},
		{"circuit 1 shows another", 0x1, 40, 20, 20, 0},
		{"circuit 2 is off", 0x1, 0, 20, 20, 0},
		{"both circuits off", 0x0, 20, 20, 20, 0},
	};
	for (const Case& c : cases)
	{
		GSPrivRegSet regs{};
		regs.Set64(GSPrivRegSet::PMODE_OFFSET, c.pmode);
		regs.Set64(GSPrivRegSet::DISPFB1_OFFSET, c.dispfb1_fbp);
		regs.Set64(GSPrivRegSet::DISPFB2_OFFSET, c.dispfb2_fbp);
		gs->m_regs = &regs;
		GSState::s_displayed_fb_draws = 0;

		WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
			{GIF_A_D_REG_FRAME_1, (10ull << 16) | c.frame_fbp}, {GIF_A_D_REG_PRIM, GS_POINTLIST}});
		Point(16, 16);
		gs->Flush(GSFlushReason::UNKNOWN);
		Point(32, 16);
		gs->Flush(GSFlushReason::UNKNOWN);
		EXPECT_EQ(GSState::s_displayed_fb_draws, 2 * c.counted) << c.name;
		gs->m_regs = nullptr;
	}

	// Without the privileged registers nothing is shown, so nothing is counted.
	GSState::s_displayed_fb_draws = 0;
	SetUpPoints();
	Point(16, 16);
	gs->Flush(GSFlushReason::UNKNOWN);
	EXPECT_EQ(GSState::s_displayed_fb_draws, 0);
}
