// Local-to-local moves: raw pixel copies between formats, the copy order of overlapping moves, the
// renderer notifications and the transfer record.

#include "GSTransferTestState.h"

#include <cstring>
#include <vector>

using namespace GSTransferTest;

namespace
{
	struct MoveRegs
	{
		uint32_t sbp, sbw, spsm, dbp, dbw, dpsm;
		uint32_t sx, sy, dx, dy, w, h;
		uint32_t diry = 0, dirx = 0;
	};

	class GSMoveTest : public Fixture
	{
	protected:
		// Random memory in both the state and the reference.
		std::vector<uint8_t> FillMemory(uint32_t seed)
		{
			std::vector<uint8_t> mem = Pattern(GSLocalMemory::MEMORY_SIZE, seed);
			std::memcpy(gs->m_mem.GetStorage(), mem.data(), mem.size());
			return mem;
		}

		void Move(const MoveRegs& m)
		{
			gs->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(m.sbp, m.sbw, m.spsm, m.dbp, m.dbw, m.dpsm)},
				{GIF_A_D_REG_TRXPOS, TrxPos(m.sx, m.sy, m.dx, m.dy, m.diry, m.dirx)}, {GIF_A_D_REG_TRXREG, TrxReg(m.w, m.h)},
				{GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_LOCAL}});
		}

		// The move on the reference memory in a given order, pixel by pixel with the raw readers and
		// writers of the two formats.
		static void ReferenceMove(std::vector<uint8_t>& mem, const MoveRegs& m, bool rows_back, bool cols_back)
		{
			for (uint32_t i = 0; i < m.h; i++)
			{
				const uint32_t y = rows_back ? m.h - 1 - i : i;
				for (uint32_t j = 0; j < m.w; j++)
				{
					const uint32_t x = cols_back ? m.w - 1 - j : j;
					const uint32_t v = GSRef::Load(mem, m.spsm, static_cast<int>(m.sx + x), static_cast<int>(m.sy + y), m.sbp, m.sbw);
					GSRef::Store(mem, m.dpsm, static_cast<int>(m.dx + x), static_cast<int>(m.dy + y), m.dbp, m.dbw, v);
				}
			}
		}
	};
} // namespace

// Separate buffers: every format pair moves the raw bits the source format reads into the bits the
// destination format owns, in any direction.
TEST_F(GSMoveTest, FormatPairsMoveRawBits)
{
	const MoveRegs cases[] = {
		{0x0000, 4, PSMCT32, 0x1000, 4, PSMCT32, 3, 5, 17, 9, 40, 20},
		{0x0000, 4, PSMCT32, 0x1000, 4, PSMZ32, 0, 0, 0, 0, 64, 32},
		{0x0000, 4, PSMCT24, 0x1000, 4, PSMCT24, 1, 2, 3, 4, 30, 30}, // keeps the destination's top byte
		{0x0000, 4, PSMCT32, 0x1000, 4, PSMCT24, 8, 8, 0, 0, 24, 16},
		{0x0000, 4, PSMZ24, 0x1000, 2, PSMCT24, 0, 0, 5, 5, 16, 16},
		{0x0000, 4, PSMCT16, 0x1000, 4, PSMCT16S, 2, 0, 0, 3, 50, 40},
		{0x0000, 4, PSMCT16, 0x1000, 4, PSMZ16, 0, 0, 0, 0, 64, 64},
		{0x0000, 4, PSMT8, 0x1000, 4, PSMT8, 5, 7, 9, 11, 70, 33},
		{0x0000, 4, PSMT4, 0x1000, 4, PSMT4, 3, 1, 6, 2, 77, 40},
		{0x0000, 4, PSMT8, 0x1000, 4, PSMT4, 0, 0, 1, 1, 40, 20},
		{0x0000, 4, PSMCT32, 0x1000, 4, PSMT8H, 0, 0, 0, 0, 32, 32},
		{0x0000, 4, PSMT4HL, 0x1000, 4, PSMT4HH, 0, 0, 4, 4, 16, 16},
		{0x0000, 32, PSMCT32, 0x1000, 32, PSMCT32, 2040, 0, 2044, 3, 16, 8}, // both wrap at x = 2048
		{0x0000, 4, PSMCT32, 0x1000, 4, PSMCT32, 0, 0, 0, 0, 40, 20, 1, 1}, // backward, same result
		{0x0000, 4, PSMCT16, 0x1000, 4, PSMCT16, 0, 0, 8, 8, 40, 20, 1, 0},
	};

	uint32_t seed = 1;
	for (const MoveRegs& m : cases)
	{
		Reopen();
		std::vector<uint8_t> expected = FillMemory(seed++);
		ReferenceMove(expected, m, false, false);
		Move(m);
		EXPECT_EQ(FirstDifference(expected, *gs), -1) << "move " << m.spsm << " -> " << m.dpsm << " from x " << m.sx;
		EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED);
	}
}

// Moves within one buffer: the order decides what an overlapping destination receives.
TEST_F(GSMoveTest, OverlappingMovesFollowTheCopyOrder)
{
	struct Case
	{
		const char* what;
		MoveRegs m;
		bool rows_back, cols_back;
	};
	const Case cases[] = {
		{"one pixel right", {0, 2, PSMCT32, 0, 2, PSMCT32, 0, 0, 1, 0, 64, 32}, false, true},
		{"into the next page column", {0, 4, PSMCT32, 0, 4, PSMCT32, 63, 0, 64, 0, 64, 32}, false, false},
		{"one pixel left", {0, 2, PSMCT32, 0, 2, PSMCT32, 5, 0, 4, 0, 40, 16}, false, false},
		{"down within a page row", {0, 2, PSMCT32, 0, 2, PSMCT32, 0, 0, 0, 4, 64, 16}, true, false},
		{"down and right within a page", {0, 2, PSMCT32, 0, 2, PSMCT32, 0, 0, 2, 4, 40, 16}, true, true},
		{"DIRX with the destination left", {0, 2, PSMCT32, 0, 2, PSMCT32, 8, 0, 0, 0, 40, 16, 0, 1}, false, false},
		{"DIRX with the destination right", {0, 2, PSMCT32, 0, 2, PSMCT32, 0, 0, 8, 0, 64, 16, 0, 1}, false, true},
		{"DIRY across page rows", {0, 2, PSMCT32, 0, 2, PSMCT32, 0, 0, 0, 40, 16, 48, 1, 0}, true, false},
		{"down across page rows", {0, 2, PSMCT32, 0, 2, PSMCT32, 0, 0, 0, 40, 16, 48, 0, 0}, false, false},
		{"16-bit one pixel right", {0, 2, PSMCT16, 0, 2, PSMCT16, 0, 0, 1, 0, 64, 16}, false, true},
		{"8-bit down within a page row", {0, 2, PSMT8, 0, 2, PSMT8, 0, 0, 3, 2, 40, 16}, true, true},
	};

	uint32_t seed = 50;
	for (const Case& c : cases)
	{
		Reopen();
		std::vector<uint8_t> expected = FillMemory(seed++);
		ReferenceMove(expected, c.m, c.rows_back, c.cols_back);
		Move(c.m);
		EXPECT_EQ(FirstDifference(expected, *gs), -1) << c.what;
	}

	// The two spelled-out results of the first cases.
	Reopen();
	FillMemory(7);
	uint32_t old_row[65];
	for (int x = 0; x < 65; x++)
		old_row[x] = GSLocalMemory::ReadPixel32(gs->m_mem, x, 0, 0, 2);
	Move({0, 2, PSMCT32, 0, 2, PSMCT32, 0, 0, 1, 0, 64, 32});
	for (int x = 0; x < 64; x++)
		EXPECT_EQ(GSLocalMemory::ReadPixel32(gs->m_mem, x + 1, 0, 0, 2), old_row[x]) << x;

	Reopen();
	FillMemory(8);
	const uint32_t first = GSLocalMemory::ReadPixel32(gs->m_mem, 63, 5, 0, 4);
	Move({0, 4, PSMCT32, 0, 4, PSMCT32, 63, 0, 64, 0, 64, 32});
	for (int x = 64; x < 128; x++)
		ASSERT_EQ(GSLocalMemory::ReadPixel32(gs->m_mem, x, 5, 0, 4), first) << x;
}

TEST_F(GSMoveTest, MoveTellsTheRendererAndRecordsItself)
{
	FillMemory(3);
	const int64_t transfers = GSState::s_transfer_n;
	Move({0x100, 2, PSMCT32, 0x200, 2, PSMCT32, 4, 6, 8, 10, 20, 12});

	ASSERT_EQ(gs->local_reads.size(), 1u);
	EXPECT_EQ(gs->local_reads[0].rect, (GSRect{4, 6, 24, 18}));
	ASSERT_EQ(gs->video_writes.size(), 1u);
	EXPECT_EQ(gs->video_writes[0].rect, (GSRect{8, 10, 28, 22}));
	ASSERT_EQ(gs->m_draw_transfers.size(), 1u);
	EXPECT_EQ(gs->m_draw_transfers[0].type, 1);
	EXPECT_EQ(gs->m_draw_transfers[0].blit.SBP, 0x100u);
	EXPECT_EQ(gs->m_draw_transfers[0].rect, (GSRect{8, 10, 28, 22}));
	EXPECT_EQ(GSState::s_transfer_n, transfers + 1);

	// IMAGE data after the move finds the transfer over: counted, nothing copied again.
	const std::vector<uint8_t> before = Memory(*gs);
	gs->Move();
	EXPECT_EQ(GSState::s_transfer_n, transfers + 2);
	EXPECT_EQ(FirstDifference(before, *gs), -1);
	EXPECT_EQ(gs->m_draw_transfers.size(), 1u);

	// An empty rectangle is recorded but copies nothing.
	Move({0x100, 2, PSMCT32, 0x300, 2, PSMCT32, 0, 0, 0, 0, 0, 8});
	EXPECT_EQ(FirstDifference(before, *gs), -1);
	ASSERT_EQ(gs->m_draw_transfers.size(), 2u);
	EXPECT_TRUE(gs->m_draw_transfers[1].rect.IsEmpty());
	EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED);
}
