// The GIF DMA channel: chains built in EE memory reach the GS exactly as the packets themselves
// would, masking PATH3 parks data in the GIF FIFO, the MFIFO ring is drained behind SPR0, and the
// channel's save-state section.

#include "core/EE/R5900EventTest.h"
#include "tests/core/EE/EEDmaTestSupport.h"
#include "core/Config.h"
#include "core/SaveStateBase.h"
#include "tests/TestLogCapture.h"

namespace
{
	using namespace EEDmaTest;

	class GifDmaTest : public DmaFixture
	{
	protected:
		// The bytes the same packets give when handed straight to PATH3 (what a dump replays).
		static Bytes Replayed(const std::vector<Bytes>& packets)
		{
			const Bytes saved = g_gs_bytes;
			g_gs_bytes.clear();
			gifUnit.Reset();
			for (const Bytes& p : packets)
				gifUnit.TransferGSPacket(GIF_TRANS_DMA, p.data(), static_cast<uint32_t>(p.size()));
			Bytes replayed = g_gs_bytes;
			g_gs_bytes = saved;
			return replayed;
		}

		static Bytes Joined(const std::vector<Bytes>& packets)
		{
			Bytes all;
			for (const Bytes& p : packets)
				all.insert(all.end(), p.begin(), p.end());
			return all;
		}

		static void StartGif(uint32_t chcr)
		{
			Store(HwReg::D_CTRL, psHu32(HwReg::D_CTRL) | 1);
			Store(DmaBase::GIF, chcr);
		}
	};
} // namespace

TEST_F(GifDmaTest, ChainWithEveryTagIdReachesTheGsLikeTheReplayedPackets)
{
	std::vector<Bytes> p;
	for (uint8_t i = 0; i < 9; i++)
		p.push_back(GsPacket(1, static_cast<uint8_t>(0x10 * i)));

	// cnt, next, ref, refs, call (depth 1), call (depth 2), ret, ret, end.
	PutTag(Ram(0x1000), TagWord0(1, 2), 0);
	Put(Ram(0x1010), p[0]);
	PutTag(Ram(0x1030), TagWord0(2, 2), 0x2000);
	Put(Ram(0x1040), p[1]);
	PutTag(Ram(0x2000), TagWord0(3, 2), 0x3000);
	Put(Ram(0x3000), p[2]);
	PutTag(Ram(0x2010), TagWord0(4, 2), 0x3100);
	Put(Ram(0x3100), p[3]);
	PutTag(Ram(0x2020), TagWord0(5, 2), 0x4000);
	Put(Ram(0x2030), p[4]);
	PutTag(Ram(0x4000), TagWord0(5, 2), 0x5000);
	Put(Ram(0x4010), p[5]);
	PutTag(Ram(0x5000), TagWord0(6, 2), 0);
	Put(Ram(0x5010), p[6]);
	PutTag(Ram(0x4030), TagWord0(6, 2), 0);
	Put(Ram(0x4040), p[7]);
	PutTag(Ram(0x2050), TagWord0(7, 2), 0);
	Put(Ram(0x2060), p[8]);

	Store(0x1000A030, 0x1000);
	StartGif(0x104);
	RunDmaEvents();

	const std::vector<Bytes> order = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
	EXPECT_EQ(g_gs_bytes, Joined(order));
	EXPECT_EQ(g_gs_bytes, Replayed(order));
	const DmaChannel& ch = dmaChannel(DmaBase::GIF);
	EXPECT_FALSE(ch.Str());
	EXPECT_EQ(ch.Asp(), 0u);
	EXPECT_EQ(ch.qwc, 0u);
	EXPECT_NE(DStat() & (1u << DMAC_STAT_GIF), 0u);
	EXPECT_EQ(DStat() & (1u << DMAC_STAT_BEIS), 0u);
}

TEST_F(GifDmaTest, TieWithAnIrqTagAndRefeEndTheChain)
{
	const Bytes a = GsPacket(2, 0x40), b = GsPacket(1, 0x80), never = GsPacket(1, 0xC0);
	struct Case
	{
		const char* name;
		uint32_t chcr;
		uint32_t first_tag;
	};
	// With TIE an IRQ tag is the last; a refe tag always is.
	const Case cases[] = {
		{"cnt with IRQ and TIE", 0x184, TagWord0(1, 3, true)},
		{"refe", 0x104, TagWord0(0, 3)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		hwResetRegisters();
		gifUnit.Reset();
		g_gs_bytes.clear();
		PutTag(Ram(0x6000), c.first_tag, 0x7000);
		Put(Ram(0x7000), a);
		Put(Ram(0x6010), a);
		PutTag(Ram(0x6040), TagWord0(1, 2), 0);
		Put(Ram(0x6050), never);
		Store(0x1000A030, 0x6000);
		StartGif(c.chcr);
		RunDmaEvents();
		EXPECT_EQ(g_gs_bytes, a);
		EXPECT_FALSE(dmaChannel(DmaBase::GIF).Str());
	}

	// Without TIE the IRQ bit is only data: the chain goes on to its end tag.
	hwResetRegisters();
	gifUnit.Reset();
	g_gs_bytes.clear();
	PutTag(Ram(0x6000), TagWord0(1, 3, true), 0);
	PutTag(Ram(0x6040), TagWord0(7, 2), 0);
	Put(Ram(0x6050), b);
	Store(0x1000A030, 0x6000);
	StartGif(0x104);
	RunDmaEvents();
	EXPECT_EQ(g_gs_bytes, Joined({a, b}));
}

TEST_F(GifDmaTest, NormalTransferChunksByImt)
{
	// 100 quadwords: IMT set gives 50, then eight at a time, then the last two; IMT clear 92 then 8.
	struct Case
	{
		bool imt;
		std::vector<uint32_t> qwc_after_steps;
	};
	const Case cases[] = {
		{true, {50, 42, 34, 26, 18, 10, 2, 0}},
		{false, {8, 0}},
	};
	const Bytes packet = GsPacket(99, 3);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.imt);
		hwResetRegisters();
		gifUnit.Reset();
		g_gs_bytes.clear();
		Put(Ram(0x8000), packet);
		Store(GifReg::MODE, c.imt ? 4 : 0);
		Store(0x1000A010, 0x8000);
		Store(0x1000A020, 100);
		StartGif(0x100);
		std::vector<uint32_t> seen = {psHu32(0x1000A020)};
		for (int i = 0; i < 100 && psHu32(0x1000A020) != 0; i++)
		{
			cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 1);
			cpuRunEventTest();
			if (psHu32(0x1000A020) != seen.back())
				seen.push_back(psHu32(0x1000A020));
		}
		EXPECT_EQ(seen, c.qwc_after_steps);
		RunDmaEvents();
		EXPECT_EQ(g_gs_bytes, packet);
	}
}

TEST_F(GifDmaTest, MaskedPath3FillsTheFifoAndUnmaskingRestartsAtOnce)
{
	const Bytes packet = GsPacket(39, 7);
	Put(Ram(0x8000), packet);
	vifGifUnitLink().MaskPath3(true);
	Store(0x1000A010, 0x8000);
	Store(0x1000A020, 40);
	StartGif(0x100);
	RunDmaEvents();

	EXPECT_TRUE(g_gs_bytes.empty());
	EXPECT_EQ(gifFifo.fifoSize, 16u);
	EXPECT_EQ((psHu32(GifReg::STAT) >> 24) & 0x1F, 16u);
	EXPECT_EQ(psHu32(0x1000A020), 24u);
	EXPECT_NE(cpuRegs.stalledEvents & (1u << DMAC_GIF), 0u);
	EXPECT_EQ(cpuRegs.pendingEvents & 0xFFF, 0u) << "nothing runs while masked";
	EXPECT_EQ((g_priv_regs[0x1001] >> 6) & 3, 2u) << "CSR FIFO almost full";

	// MSKPATH3 off: PATH3 takes the FIFO at once, the rest follows from the channel's events.
	vifGifUnitLink().MaskPath3(false);
	EXPECT_EQ(gifFifo.fifoSize, 0u);
	EXPECT_EQ(cpuRegs.stalledEvents & (1u << DMAC_GIF), 0u);
	EXPECT_NE(cpuRegs.pendingEvents & (1u << DMAC_GIF), 0u);
	RunDmaEvents();
	EXPECT_EQ(g_gs_bytes, packet);
	EXPECT_FALSE(dmaChannel(DmaBase::GIF).Str());
	EXPECT_EQ((psHu32(GifReg::STAT) >> 24) & 0x1F, 0u);
}

TEST_F(GifDmaTest, RefsBehindTheStallAddressStepsBackUntilItMovesOn)
{
	const Bytes packet = GsPacket(1, 9);
	PutTag(Ram(0x1000), TagWord0(4, 2), 0x3000);
	PutTag(Ram(0x1010), TagWord0(7, 0), 0);
	Put(Ram(0x3000), packet);
	psHu32(DmacReg::D_STADR) = 0x3010; // behind the data's end (0x3020)
	Store(HwReg::D_CTRL, 1 | (2 << 6)); // GIF is the stall drain
	Store(0x1000A030, 0x1000);
	StartGif(0x104);
	RunDmaEvents(50);
	EXPECT_TRUE(g_gs_bytes.empty());
	EXPECT_EQ(psHu32(0x1000A030), 0x1000u) << "TADR stepped back to the refs tag";
	EXPECT_NE(DStat() & (1u << DMAC_STAT_SIS), 0u);

	psHu32(DmacReg::D_STADR) = 0x3020;
	RunDmaEvents();
	EXPECT_EQ(g_gs_bytes, packet);
	EXPECT_FALSE(dmaChannel(DmaBase::GIF).Str());
}

TEST_F(GifDmaTest, MfifoRingFilledBySpr0IsDrainedLikeTheReplayedPackets)
{
	const std::vector<Bytes> p = {GsPacket(1, 1), GsPacket(3, 2), GsPacket(1, 3)};
	// The GIF chain as SPR0 will copy it into the ring: cnt, cnt, end with their data.
	uint8_t* s = Spr(0);
	PutTag(s, TagWord0(1, 2), 0);
	Put(s + 0x10, p[0]);
	PutTag(s + 0x30, TagWord0(1, 4), 0);
	Put(s + 0x40, p[1]);
	PutTag(s + 0x80, TagWord0(7, 2), 0);
	Put(s + 0x90, p[2]);
	const uint32_t chain_qwc = 0xB0 / 16;

	// A 32-quadword ring at 0x100000 whose write position starts at its base; the ring begins 4
	// quadwords before its end so that the chain wraps.
	const uint32_t start = 0x100000 + 28 * 16;
	Store(DmacReg::D_RBOR, 0x100000);
	Store(DmacReg::D_RBSR, 0x1F0);
	Store(HwReg::D_CTRL, 1 | (3 << 2));
	Store(0x1000D010, start);
	Store(0x1000A030, start);

	// The ring is empty: MFIFO empty is raised and the channel waits.
	StartGif(0x104);
	RunDmaEvents();
	EXPECT_NE(DStat() & (1u << DMAC_STAT_MEIS), 0u);
	EXPECT_TRUE(g_gs_bytes.empty());
	EXPECT_TRUE(dmaChannel(DmaBase::GIF).Str());
	EXPECT_EQ(gif.gifState, GifDmaState::MFIFO_EMPTY);

	// SPR0 fills the ring and wakes the drain.
	Store(HwReg::D_STAT, 1u << DMAC_STAT_MEIS);
	Store(0x1000D080, 0);
	Store(0x1000D020, chain_qwc);
	Store(DmaBase::SPR0, 0x100);
	RunDmaEvents();
	EXPECT_EQ(g_gs_bytes, Joined(p));
	EXPECT_EQ(g_gs_bytes, Replayed(p));
	EXPECT_FALSE(dmaChannel(DmaBase::GIF).Str());
	EXPECT_FALSE(dmaChannel(DmaBase::SPR0).Str());
	EXPECT_EQ(psHu32(0x1000D010), 0x100000u + ((28 + chain_qwc) % 32) * 16);
}

TEST_F(GifDmaTest, MfifoRingOutsideMemoryEndsTheChainWithNothingSent)
{
	TestLogCapture log;
	const uint32_t ram = SysMemory::GetEERAMSize();
	// A 128 KB ring whose second half lies past the RAM.
	Store(DmacReg::D_RBOR, ram - 0x10000);
	Store(DmacReg::D_RBSR, 0x1FFF0);
	Store(HwReg::D_CTRL, 1 | (3 << 2));
	Store(0x1000D010, ram - 0x10000 + 0x40); // SPR0 claims four quadwords were written
	Store(0x1000A030, ram - 0x10000);
	StartGif(0x104);
	RunDmaEvents();
	EXPECT_TRUE(g_gs_bytes.empty());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_BEIS), 0u);
	EXPECT_FALSE(dmaChannel(DmaBase::GIF).Str());
	EXPECT_TRUE(log.Contains("DMA error"));
}

TEST_F(GifDmaTest, SaveStateSectionRoundTripsAndRefusesAnOverfullFifo)
{
	const uint8_t q[16] = {1, 2, 3};
	gifFifo.Write(q, 1);
	gif.prevCycles = 12;
	std::vector<uint8_t> buffer;
	{
		SaveStateBase save = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(gifDmaSaveStateSection(save));
	}
	gifDmaReset();
	{
		SaveStateBase load = SaveStateBase::ForLoading(buffer);
		ASSERT_TRUE(gifDmaSaveStateSection(load));
	}
	EXPECT_EQ(gifFifo.fifoSize, 1u);
	EXPECT_EQ(gif.prevCycles, 12);
	EXPECT_EQ(gifFifo.data[2], 3);

	// The count is the section's last word.
	const uint32_t bad = 17;
	std::memcpy(buffer.data() + buffer.size() - 4, &bad, 4);
	gifDmaReset();
	SaveStateBase load = SaveStateBase::ForLoading(buffer);
	EXPECT_FALSE(gifDmaSaveStateSection(load));
	EXPECT_EQ(gifFifo.fifoSize, 0u);
}
