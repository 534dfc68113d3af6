// The IPU's DMA channels: IPU1 filling the input ring from memory (normal and chain mode, parking
// while the ring is full), IPU0 draining the output ring into memory, and both driving a command
// through the register pages and the event slots.
#include "tests/core/EE/EEDmaTestSupport.h"

#include "core/EE/R5900EventTest.h"
#include "core/EE/dma/IpuDmaChannel.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuDma.h"

#include <gtest/gtest.h>

using namespace EEDmaTest;

namespace
{
	// The channels are driven through their register addresses, so a store runs the same handlers
	// a game's store would. CHCR bit 0 sets the direction from memory, bit 2 selects chain mode
	// and bit 8 starts the channel.
	constexpr uint32_t IPU0_MADR = 0x1000B010, IPU0_QWC = 0x1000B020;
	constexpr uint32_t IPU1_MADR = 0x1000B410, IPU1_QWC = 0x1000B420, IPU1_TADR = 0x1000B430;
	constexpr uint32_t CHCR_FROM_MEMORY = 1, CHCR_CHAIN = 1u << 2, CHCR_STR = 1u << 8;

	uint32_t IpuDmaOfc()
	{
		return (ipuRegs().ctrl & IpuReg::CTRL_OFC) >> IpuReg::CTRL_OFC_SHIFT;
	}

	// Quadword i of a pattern: every byte tells where it came from.
	Bytes IpuDmaPattern(uint32_t qwc, uint8_t seed)
	{
		Bytes b(16 * qwc);
		// The factor 7 moves the start value by 112 from one quadword to the next, and the i >> 8
		// term changes the pattern after 256 bytes, where i * 7 would repeat. A lost, doubled or
		// swapped quadword therefore fails the comparison.
		for (size_t i = 0; i < b.size(); i++)
			b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
		return b;
	}

	// Starts channels by register stores and then either checks what the store did at once or runs
	// events to let it continue. TakeInput plays the IPU's part as reader of the input ring, so a
	// test decides when a waiting IPU1 gets room.
	class IpuDmaChannelTest : public DmaFixture
	{
	protected:
		void SetUp() override
		{
			DmaFixture::SetUp();
			Store(HwReg::D_CTRL, 1);
			Store(IpuReg::CMD, IpuCommand::BCLR << 28); // as a game starts: the input ring cleared
		}

		// Runs the event test until neither a DMA slot nor the IPU's own slot is pending.
		static void RunIpuEvents(int limit = 100000)
		{
			// A parked channel has its pending bit clear, so it does not keep this loop going; it
			// ends there and the test can look at the parked state. The limit stops a channel that
			// reschedules itself forever.
			for (int i = 0; i < limit && (cpuRegs.pendingEvents & (0xFFFu | (1u << IPU_PROCESS))); i++)
			{
				cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 1);
				cpuRunEventTest();
			}
		}

		// Everything in the input ring, in order.
		static Bytes TakeInput()
		{
			Bytes out;
			uint8_t q[16];
			// Reading can wake a parked IPU1, but no events run here, so the ring is not refilled
			// during the loop. One call on a full ring gives eight quadwords, and more arrive only
			// after RunIpuEvents.
			while (ipuBitstream.ifc != 0 && IpuInFifo::read(q))
				out.insert(out.end(), q, q + 16);
			return out;
		}

		static void StartIpu1Normal(uint32_t madr, uint32_t qwc)
		{
			Store(IPU1_MADR, madr);
			Store(IPU1_QWC, qwc);
			// CHCR goes last because the store with STR set moves the first quadwords immediately,
			// using the MADR and QWC it finds.
			Store(DmaBase::IPU1, CHCR_STR | CHCR_FROM_MEMORY);
		}

		static void StartIpu0(uint32_t madr, uint32_t qwc)
		{
			Store(IPU0_MADR, madr);
			Store(IPU0_QWC, qwc);
			Store(DmaBase::IPU0, CHCR_STR);
		}

		static bool Ipu1Parked()
		{
			// All three signs must agree: the delay holds the parked mark, the stalled bit is set,
			// and no event is pending that would run the channel without a read from the ring.
			return cpuRegs.eventDelay[DMAC_TO_IPU] == IpuReg::IPU1_PARKED &&
				   (cpuRegs.stalledEvents & (1u << DMAC_TO_IPU)) != 0 &&
				   (cpuRegs.pendingEvents & (1u << DMAC_TO_IPU)) == 0;
		}
	};
} // namespace

TEST_F(IpuDmaChannelTest, Ipu0NormalStartWithQwcZeroAndNoOutputEndsAtOnce)
{
	// No events are run, so the end and its D_STAT bit must come from the CHCR store itself.
	StartIpu0(0x40000, 0);
	EXPECT_EQ(psHu32(IPU0_QWC), 0u);
	EXPECT_FALSE(dmaChannel(DmaBase::IPU0).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_FROM_IPU), 0u);
}

TEST_F(IpuDmaChannelTest, Ipu0MovesTheOutputAndTheStallAddressFollows)
{
	const Bytes out = IpuDmaPattern(3, 0x21);
	IpuOutFifo::write(out.data(), 3);
	Store(HwReg::D_CTRL, 1 | (3u << 4)); // stall source: from the IPU
	psHu32(DmacReg::D_STADR) = 0x80000000u;
	// Three of the five quadwords are available: MADR advances by 0x30, QWC drops from 5 to 2, and
	// the channel stays started to wait for more output.
	StartIpu0(0x40000, 5);
	EXPECT_EQ(IpuDmaOfc(), 0u);
	EXPECT_EQ(psHu32(IPU0_MADR), 0x40030u);
	EXPECT_EQ(psHu32(IPU0_QWC), 2u);
	EXPECT_EQ(psHu32(DmacReg::D_STADR), 0x80040030u) << "bit 31 kept, the rest follows MADR";
	EXPECT_EQ(std::memcmp(Ram(0x40000), out.data(), out.size()), 0);
	EXPECT_TRUE(dmaChannel(DmaBase::IPU0).Str()) << "two quadwords still to come";

	// The producer wakes the channel; the last two quadwords end it.
	const Bytes more = IpuDmaPattern(2, 0x90);
	IpuOutFifo::write(more.data(), 2);
	RunIpuEvents();
	EXPECT_EQ(psHu32(IPU0_QWC), 0u);
	EXPECT_EQ(psHu32(DmacReg::D_STADR), 0x80040050u);
	EXPECT_EQ(std::memcmp(Ram(0x40030), more.data(), more.size()), 0);
	EXPECT_FALSE(dmaChannel(DmaBase::IPU0).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_FROM_IPU), 0u);
}

TEST_F(IpuDmaChannelTest, Ipu0DestinationThatDoesNotMapLeavesOutputAndRegisters)
{
	const Bytes out = IpuDmaPattern(2, 0x33);
	IpuOutFifo::write(out.data(), 2);
	StartIpu0(0x10004000, 4); // past the scratchpad window: nothing there
	// A destination that cannot be resolved must not consume output, or the data would be lost for
	// the later transfer. Count, MADR and QWC stay as they were and STR stays set.
	EXPECT_EQ(IpuDmaOfc(), 2u);
	EXPECT_EQ(psHu32(IPU0_MADR), 0x10004000u);
	EXPECT_EQ(psHu32(IPU0_QWC), 4u);
	EXPECT_TRUE(dmaChannel(DmaBase::IPU0).Str());

	// The output is still there for a destination that maps.
	Store(DmaBase::IPU0, 0);
	StartIpu0(0x50000, 2);
	EXPECT_EQ(IpuDmaOfc(), 0u);
	EXPECT_EQ(std::memcmp(Ram(0x50000), out.data(), out.size()), 0);
}

TEST_F(IpuDmaChannelTest, Ipu1NormalFillsTheRingParksAndFinishesAsTheIpuReads)
{
	const Bytes in = IpuDmaPattern(11, 0x05);
	Put(Ram(0x30000), in);
	// The ring takes eight of the eleven quadwords, leaving QWC 3 and MADR at 0x30000 + 8 * 16 =
	// 0x30080.
	StartIpu1Normal(0x30000, 11);
	EXPECT_EQ(ipuBitstream.ifc, 8u);
	EXPECT_EQ(psHu32(IPU1_QWC), 3u);
	EXPECT_EQ(psHu32(IPU1_MADR), 0x30080u);
	EXPECT_TRUE(Ipu1Parked());

	Bytes got = TakeInput(); // the read that leaves fewer than two wakes the channel
	EXPECT_NE(cpuRegs.pendingEvents & (1u << DMAC_TO_IPU), 0u);
	RunIpuEvents();
	const Bytes rest = TakeInput();
	got.insert(got.end(), rest.begin(), rest.end());
	RunIpuEvents();
	EXPECT_EQ(got, in);
	EXPECT_EQ(psHu32(IPU1_QWC), 0u);
	EXPECT_FALSE(dmaChannel(DmaBase::IPU1).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_TO_IPU), 0u);
	EXPECT_EQ(cpuRegs.stalledEvents & (1u << DMAC_TO_IPU), 0u);
}

TEST_F(IpuDmaChannelTest, Ipu1IntoARingHoldingSevenMovesOneAndParks)
{
	const Bytes seven = IpuDmaPattern(7, 0x40);
	IpuInFifo::write(seven.data(), 7);
	Put(Ram(0x30000), IpuDmaPattern(4, 0x70));
	// With seven quadwords in the ring only one fits, so QWC goes from 4 to 3 and the channel
	// parks.
	StartIpu1Normal(0x30000, 4);
	EXPECT_EQ(ipuBitstream.ifc, 8u);
	EXPECT_EQ(psHu32(IPU1_QWC), 3u);
	EXPECT_TRUE(Ipu1Parked());
	uint8_t q[16];
	for (int i = 0; i < 7; i++)
		ASSERT_TRUE(IpuInFifo::read(q));
	EXPECT_TRUE(Ipu1Parked()) << "two quadwords left: still parked";
	ASSERT_TRUE(IpuInFifo::read(q));
	EXPECT_EQ(cpuGetEventCyclesLeft(DMAC_TO_IPU), 3) << "woken min(QWC, 8) cycles later";
	RunIpuEvents();
	EXPECT_EQ(ipuBitstream.ifc, 3u);
	EXPECT_FALSE(dmaChannel(DmaBase::IPU1).Str());
}

TEST_F(IpuDmaChannelTest, Ipu1ChainReadsTagsUntilTheEndTag)
{
	// cnt with two quadwords, a next with no data, then ref data elsewhere and an end tag with one.
	const Bytes a = IpuDmaPattern(2, 0x10), b = IpuDmaPattern(3, 0x50), c = IpuDmaPattern(1, 0xA0);
	PutTag(Ram(0x20000), TagWord0(DmaTagId::CNT, 2), 0);
	Put(Ram(0x20010), a);
	PutTag(Ram(0x20030), TagWord0(DmaTagId::NEXT, 0), 0x21000);
	PutTag(Ram(0x21000), TagWord0(DmaTagId::REF, 3), 0x38000);
	Put(Ram(0x38000), b);
	PutTag(Ram(0x21010), TagWord0(DmaTagId::END, 1), 0);
	Put(Ram(0x21020), c);

	// A QWC of zero makes the start read a tag from TADR; a nonzero QWC would first move the block
	// already loaded in MADR and QWC.
	Store(IPU1_QWC, 0);
	Store(IPU1_TADR, 0x20000);
	Store(DmaBase::IPU1, CHCR_STR | CHCR_CHAIN | CHCR_FROM_MEMORY);
	Bytes got;
	// Running events and emptying the ring alternate, so the chain can go on even if it parks. The
	// pass count is bounded so that a stuck channel fails the checks below instead of hanging.
	for (int i = 0; i < 50 && dmaChannel(DmaBase::IPU1).Str(); i++)
	{
		RunIpuEvents();
		const Bytes taken = TakeInput();
		got.insert(got.end(), taken.begin(), taken.end());
		RunIpuEvents();
	}
	// The channel can clear STR while its last quadwords are still in the ring, after the loop's
	// final TakeInput.
	const Bytes last = TakeInput();
	got.insert(got.end(), last.begin(), last.end());
	Bytes want = a;
	want.insert(want.end(), b.begin(), b.end());
	want.insert(want.end(), c.begin(), c.end());
	EXPECT_EQ(got.size(), want.size());
	EXPECT_EQ(got, want);
	EXPECT_FALSE(dmaChannel(DmaBase::IPU1).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_TO_IPU), 0u);
}

TEST_F(IpuDmaChannelTest, Ipu1ChainTagWithoutDataCostsAStepOfTenCycles)
{
	PutTag(Ram(0x20000), TagWord0(DmaTagId::NEXT, 0), 0x20100);
	Store(IPU1_QWC, 0);
	Store(IPU1_TADR, 0x20000);
	Store(DmaBase::IPU1, CHCR_STR | CHCR_CHAIN | CHCR_FROM_MEMORY);
	// The start has already followed the next tag, but the tag at 0x20100 is left for the event
	// ten cycles later, so its contents do not matter here.
	EXPECT_EQ(psHu32(IPU1_TADR), 0x20100u);
	EXPECT_EQ(ipuBitstream.ifc, 0u);
	EXPECT_EQ(cpuGetEventCyclesLeft(DMAC_TO_IPU), 10);
	EXPECT_EQ(ipuDmaState.blockPending, 0);
	EXPECT_EQ(ipuDmaState.endAfterBlock, 0);
}

TEST_F(IpuDmaChannelTest, Ipu1StartedWithARefeTagLoadedEndsAfterItsBlock)
{
	const Bytes in = IpuDmaPattern(2, 0x61);
	Put(Ram(0x30000), in);
	Store(IPU1_MADR, 0x30000);
	Store(IPU1_QWC, 2);
	Store(IPU1_TADR, 0x7FF0); // never read
	// The tag id sits in CHCR from bit 28. Started with QWC 2, the channel treats the block as
	// belonging to that refe tag: it moves the two quadwords and ends without fetching from TADR.
	Store(DmaBase::IPU1, CHCR_STR | CHCR_CHAIN | CHCR_FROM_MEMORY | (DmaTagId::REFE << 28));
	EXPECT_EQ(ipuDmaState.endAfterBlock, 1);
	RunIpuEvents();
	EXPECT_EQ(TakeInput(), in);
	EXPECT_FALSE(dmaChannel(DmaBase::IPU1).Str());
	EXPECT_EQ(psHu32(IPU1_TADR), 0x7FF0u);
}

namespace
{
	// Two CSC macroblocks through both channels: the input arrives in DMA pieces of the given sizes,
	// the output is drained by one IPU0 transfer into memory.
	Bytes IpuDmaCscThroughChannels(const std::vector<uint32_t>& pieces)
	{
		// A macroblock is 384 bytes of 4:2:0 input, or 24 quadwords, and 256 pixels of four bytes
		// as output, or 64 quadwords. Two of them need 48 in and 128 out.
		constexpr uint32_t MBS = 2, IN_QWC = 24 * MBS, OUT_QWC = 64 * MBS;
		Bytes in(16 * IN_QWC);
		for (size_t i = 0; i < in.size(); i++)
			in[i] = static_cast<uint8_t>(40 + (i * 37) % 180);
		std::memcpy(&SysMemory::GetEEMemoryBlock()->Main[0x30000], in.data(), in.size());
		// Clearing the destination keeps an earlier run's output from passing as this one's.
		std::memset(&SysMemory::GetEEMemoryBlock()->Main[0x60000], 0, 16 * OUT_QWC);

		auto store = [](uint32_t mem, uint32_t value) { vtlb_Write32(0xB0000000u | mem, value); };
		store(IPU0_MADR, 0x60000);
		store(IPU0_QWC, OUT_QWC);
		// IPU0 is started before the command, so it is already waiting when the first output
		// appears.
		store(DmaBase::IPU0, CHCR_STR);
		store(IpuReg::CMD, (IpuCommand::CSC << 28) | MBS);

		uint32_t at = 0;
		for (uint32_t piece : pieces)
		{
			// Each piece continues where the last one stopped: for 1, 7, 13, 27 the addresses are
			// 0x30000, 0x30010, 0x30080 and 0x30150.
			store(IPU1_MADR, 0x30000 + 16 * at);
			store(IPU1_QWC, piece);
			store(DmaBase::IPU1, CHCR_STR | CHCR_FROM_MEMORY);
			at += piece;
			for (int i = 0; i < 100000 && (dmaChannel(DmaBase::IPU1).Str() || (cpuRegs.pendingEvents & (1u << IPU_PROCESS))); i++)
			{
				cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 1);
				cpuRunEventTest();
			}
			EXPECT_FALSE(dmaChannel(DmaBase::IPU1).Str()) << "the piece of " << piece << " was taken";
		}
		// The pieces must add up to the command's whole input, otherwise it would still be waiting
		// for data below.
		EXPECT_EQ(at, IN_QWC);
		for (int i = 0; i < 100000 && (cpuRegs.pendingEvents & (0xFFFu | (1u << IPU_PROCESS))); i++)
		{
			cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 1);
			cpuRunEventTest();
		}
		EXPECT_EQ(ipuRegs().ctrl & IpuReg::CTRL_BUSY, 0u) << "the command finished";
		EXPECT_EQ(psHu32(IPU0_QWC), 0u);
		EXPECT_FALSE(dmaChannel(DmaBase::IPU0).Str());
		const uint8_t* out = &SysMemory::GetEEMemoryBlock()->Main[0x60000];
		return Bytes(out, out + 16 * OUT_QWC);
	}
} // namespace

TEST_F(IpuDmaChannelTest, CommandFedInSeveralPiecesGivesTheSameOutputAsOne)
{
	const Bytes whole = IpuDmaCscThroughChannels({48});
	// Output that is entirely zero would compare equal for every split and prove nothing.
	EXPECT_NE(std::count(whole.begin(), whole.end(), 0), static_cast<std::ptrdiff_t>(whole.size()));
	// Each split adds up to 48, and none has a cut at quadword 24, so every cut falls inside a
	// macroblock and the command has to resume partway through one.
	const std::vector<std::vector<uint32_t>> splits = {{1, 7, 13, 27}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 3}, {47, 1}};
	for (const auto& split : splits)
	{
		// Each split starts from reset registers, with the DMAC enabled again before any channel
		// is started.
		hwResetRegisters();
		Store(HwReg::D_CTRL, 1);
		EXPECT_EQ(IpuDmaCscThroughChannels(split), whole) << "split into " << split.size() << " pieces";
	}
}
