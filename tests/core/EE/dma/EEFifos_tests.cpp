// The EE's FIFO windows: GIF FIFO stores that PATH3 cannot take at once are buffered in order, and
// a GS download is read back through the VIF1 FIFO.

#include "tests/core/EE/EEDmaTestSupport.h"
#include "core/EE/dma/EEFifos.h"
#include "core/VIF/VifState.h"

namespace
{
	using namespace EEDmaTest;

	class EEFifoTest : public DmaFixture
	{
	protected:
		static r128 Quad(uint32_t seed)
		{
			return _mm_set_epi32(static_cast<int>(seed + 3), static_cast<int>(seed + 2), static_cast<int>(seed + 1),
				static_cast<int>(seed));
		}

		static Bytes QuadBytes(const r128& q)
		{
			Bytes b(16);
			std::memcpy(b.data(), &q, 16);
			return b;
		}

		static inline uint32_t s_next_download = 0;
	};
} // namespace

TEST_F(EEFifoTest, GifFifoStoresWaitWhilePath1HoldsTheBus)
{
	const Bytes packet = GsPacket(2, 5);
	r128 q[3];
	std::memcpy(q, packet.data(), sizeof(q));

	psHu32(GifReg::STAT) |= 1u << GifReg::STAT_APATH_SHIFT; // PATH1 holds the bus
	hwWrite128<0x6>(0x10006000, q[0]);
	hwWrite128<0x6>(0x10006000, q[1]);
	EXPECT_EQ(gifFifo.fifoSize, 2u);
	EXPECT_EQ((psHu32(GifReg::STAT) >> 24) & 0x1F, 2u);
	EXPECT_TRUE(g_gs_bytes.empty());

	// The bus is free again, but the FIFO still holds data: the next store joins it, behind the
	// others, and the FIFO goes to PATH3 in order.
	psHu32(GifReg::STAT) &= ~GifReg::STAT_APATH_MASK;
	hwWrite128<0x6>(0x10006000, q[2]);
	EXPECT_EQ(gifFifo.fifoSize, 0u);
	EXPECT_EQ(g_gs_bytes, packet);
}

TEST_F(EEFifoTest, GifFifoStoreGoesStraightToPath3WhenItIsFree)
{
	const Bytes packet = GsPacket(1, 9);
	r128 q[2];
	std::memcpy(q, packet.data(), sizeof(q));
	hwWrite128<0x6>(0x10006000, q[0]);
	hwWrite128<0x6>(0x10006000, q[1]);
	EXPECT_EQ(gifFifo.fifoSize, 0u);
	EXPECT_EQ(g_gs_bytes, packet);
	EXPECT_EQ(gifUnit.lastTransferType, GIF_TRANS_FIFO);
	EXPECT_EQ(gifUnit.GetActivePath(), 0u) << "PATH3 gives the bus back after its packet";
}

TEST_F(EEFifoTest, GsDownloadReadsBackInOrderThroughTheVif1Fifo)
{
	s_next_download = 100;
	eeFifoHooks.read_gs_download = [](uint8_t* mem, uint32_t qwc) {
		for (uint32_t i = 0; i < qwc; i++, s_next_download += 4)
		{
			const r128 q = Quad(s_next_download);
			std::memcpy(mem + 16 * i, &q, 16);
		}
		return true;
	};
	vif1.downloadSize = 5;
	vifStat(1) |= VifReg::STAT_FDR | (5u << 24);
	psHu32(GifReg::STAT) |= GifReg::STAT_OPH;
	for (uint32_t i = 0; i < 5; i++)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(QuadBytes(hwRead128<0x5>(0x10005000)), QuadBytes(Quad(100 + 4 * i)));
		EXPECT_EQ((vifStat(1) & VifReg::STAT_FQC) >> 24, 4 - i);
	}
	EXPECT_EQ(vif1.downloadSize, 0u);
	EXPECT_EQ(psHu32(GifReg::STAT) & GifReg::STAT_OPH, 0u);

	// Without FDR the read gives zeros and reads nothing.
	vifStat(1) = 3u << 24;
	EXPECT_EQ(QuadBytes(hwRead128<0x5>(0x10005000)), Bytes(16, 0));
	EXPECT_EQ(s_next_download, 120u);
}

TEST_F(EEFifoTest, VifFifoStoresRunTheCommandProcessor)
{
	struct Case
	{
		uint32_t vif;
		uint32_t page_address;
	};
	for (const Case c : {Case{0, 0x10004000}, Case{1, 0x10005000}})
	{
		SCOPED_TRACE(c.vif);
		vifReg(c.vif, VifReg::MARK) = 0;
		vifDmaReg(c.vif, VifDma::QWC) = 0;
		// MARK 0x1234, then an MPG header whose data is still to come.
		const r128 q = _mm_set_epi32(0, 0, static_cast<int>(0x4A020000u), static_cast<int>(0x07001234u));
		if (c.vif == 0)
			hwWrite128<0x4>(c.page_address, q);
		else
			hwWrite128<0x5>(c.page_address, q);
		EXPECT_EQ(vifReg(c.vif, VifReg::MARK), 0x1234u);
		EXPECT_EQ(vifDmaReg(c.vif, VifDma::QWC), 0u) << "the FIFO's quadword is not the channel's";
		EXPECT_NE(vifState(c.vif).cmd, 0u) << "the MPG waits for its data";
	}
}
