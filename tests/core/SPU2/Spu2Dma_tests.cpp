// DMA on channels 4 and 7: chunking and pacing, the wrap at the end of sound RAM with its deferred
// IRQ, reads, the input buffers' IRQ, auto-DMA and ADMAS.

#include "tests/core/SPU2/Spu2TestSupport.h"

#include "core/IOP/IopDma.h"

using Spu2Test::Spu2Fixture;

namespace
{
	class Spu2Dma : public Spu2Fixture
	{
	protected:
		static uint16_t* IopHalfwords(uint32_t byte_offset) { return reinterpret_cast<uint16_t*>(iopMem + byte_offset); }

		// A pattern in IOP memory: halfword i = seed + i.
		static void Fill(uint32_t byte_offset, uint32_t halfwords, uint16_t seed)
		{
			for (uint32_t i = 0; i < halfwords; i++)
				IopHalfwords(byte_offset)[i] = static_cast<uint16_t>(seed + i);
		}

		static void SetTsa(uint32_t c, uint32_t address)
		{
			Write(0x1A8 + c * 0x400, static_cast<uint16_t>(address >> 16));
			Write(0x1AA + c * 0x400, static_cast<uint16_t>(address));
		}

		// Starts channel 4 as the IOP does: busy bit, then the transfer.
		static void StartChannel4(uint32_t madr, uint32_t halfwords, bool to_spu)
		{
			IopDmaChannel& ch = iopDmaChannel(4);
			ch.madr = madr;
			ch.bcr = (1u << 16) | (halfwords / 2);
			ch.chcr = (to_spu ? 0x01000201u : 0x01000200u);
			psxDma4(ch.madr, ch.bcr, ch.chcr);
		}
	};
} // namespace

TEST_F(Spu2Dma, PlainWriteMovesChunksPacedByTheCountdown)
{
	Fill(0x10000, 0x300, 0x1000);
	SetTsa(0, 0x5000);
	StartChannel4(0x10000, 0x300, true);
	// 0x100 + 0x300 / 24 = 0x120 halfwords at once.
	EXPECT_EQ(S().Ram[0x5000], 0x1000);
	EXPECT_EQ(S().Ram[0x511F], 0x111F);
	EXPECT_EQ(S().Ram[0x5120], 0);
	EXPECT_EQ(C(0).STATX & 0x400, 0x400) << "busy";
	EXPECT_EQ(C(0).DMACountdown, 0x120 * 24);
	Cycles(0x120 * 24 - 1);
	EXPECT_EQ(S().Ram[0x5120], 0);
	Cycles(1);
	// Then 0x100 + 0x1E0 / 24 = 0x114, and the last 0xCC.
	EXPECT_EQ(S().Ram[0x5120], 0x1120);
	EXPECT_EQ(S().Ram[0x5233], 0x1233);
	EXPECT_EQ(S().Ram[0x5234], 0);
	Cycles(0x114 * 24);
	EXPECT_EQ(S().Ram[0x52FF], 0x12FF);
	EXPECT_NE(iopDmaChannel(4).chcr & IopDmaBits::CHCR_BUSY, 0u) << "the end waits for the last countdown";
	Cycles(0xCC * 24);
	EXPECT_EQ(iopDmaChannel(4).chcr & IopDmaBits::CHCR_BUSY, 0u);
	EXPECT_EQ(C(0).STATX & 0x400, 0);
	EXPECT_EQ(C(0).TSA, 0x5300u);
	EXPECT_EQ(iopDmaChannel(4).madr, 0x10000u + 0x600);
}

TEST_F(Spu2Dma, WriteAcrossTheEndOfSoundRamWrapsWithDeferredIrq)
{
	struct Case
	{
		uint32_t irqa;
		bool fires;
	};
	for (const Case& c : {Case{0x00010, true}, Case{0xFFF80, true}, Case{0x40000, false}})
	{
		ClearIopIrqs();
		S().Spdif[1] = 0;
		ArmIrq(0, c.irqa);
		Fill(0x20000, 0x200, 0x7000);
		SetTsa(0, 0xFFF00);
		SPU2::WriteDMA4(IopHalfwords(0x20000), 0x200);
		// 0x100 + 0x200 / 24 = 0x115 halfwords: 0x100 to the end, 0x15 from address 0.
		EXPECT_EQ(S().Ram[0xFFF00], 0x7000);
		EXPECT_EQ(S().Ram[0xFFFFF], 0x70FF);
		EXPECT_EQ(S().Ram[0x00000], 0x7100);
		EXPECT_EQ(S().Ram[0x00014], 0x7114);
		EXPECT_EQ(C(0).TSA, 0x15u);
		EXPECT_EQ(IopIrqs() & 0x200, 0u) << "the IRQ waits for the countdown";
		Cycles(0x115 * 24);
		EXPECT_EQ((IopIrqs() & 0x200) != 0, c.fires) << std::hex << c.irqa;
		Cycles(0x200 * 24);
		Write(0x19A, 0);
	}
}

TEST_F(Spu2Dma, TinyWritesAndReads)
{
	// One halfword: nothing copied, and the transfer ends after 24 cycles.
	Fill(0x30000, 4, 0x4444);
	SetTsa(0, 0x6000);
	StartChannel4(0x30000, 2, true);
	iopDmaChannel(4).chcr |= IopDmaBits::CHCR_BUSY;
	SPU2::WriteDMA4(IopHalfwords(0x30000), 1);
	EXPECT_EQ(S().Ram[0x6000], 0x4444) << "the two-halfword transfer before it";
	EXPECT_EQ(S().Ram[0x6002], 0);
	EXPECT_EQ(C(0).DMACountdown, 24);

	// A read fills IOP memory from sound RAM once the countdown runs out.
	for (uint32_t i = 0; i < 0x40; i++)
		S().Ram[0x7000 + i] = static_cast<uint16_t>(0xA000 + i);
	SetTsa(1, 0x7000);
	iopDmaChannel(7).madr = 0x40000;
	SPU2::ReadDMA7(IopHalfwords(0x40000), 0x40);
	EXPECT_EQ(IopHalfwords(0x40000)[0], 0) << "no data moves at the start";
	Cycles(0x40 * 24);
	EXPECT_EQ(IopHalfwords(0x40000)[0], 0xA000);
	EXPECT_EQ(IopHalfwords(0x40000)[0x3F], 0xA03F);
}

TEST_F(Spu2Dma, TransferPastIopMemoryWrapsToItsStart)
{
	const uint32_t size = SysMemory::GetIOPRAMSize();
	Fill(size - 0x100, 0x80, 0x2000);
	Fill(0, 0x80, 0x3000);
	SetTsa(0, 0x8000);
	SPU2::WriteDMA4(IopHalfwords(size - 0x100), 0x100);
	EXPECT_EQ(S().Ram[0x8000], 0x2000);
	EXPECT_EQ(S().Ram[0x807F], 0x207F);
	EXPECT_EQ(S().Ram[0x8080], 0x3000) << "the halfwords after the end of IOP memory come from its start";
	EXPECT_EQ(S().Ram[0x80FF], 0x307F);
}

TEST_F(Spu2Dma, InputBufferIrqIgnoresBit0x200)
{
	ArmIrq(0, 0x2300);
	while (S().OutPos != 0x100)
		Ticks(1);
	EXPECT_EQ(IopIrqs() & 0x200, 0u);
	Ticks(1);
	EXPECT_NE(IopIrqs() & 0x200, 0u) << "0x2300 matches 0x2100 (core 0 left, OutPos 0x100)";
}

TEST_F(Spu2Dma, AutoDmaFeedsTheInputBuffers)
{
	// 1024 halfwords: two blocks of 256 left then 256 right samples.
	for (uint32_t i = 0; i < 1024; i++)
		IopHalfwords(0x50000)[i] = static_cast<uint16_t>((i < 256 || (i >= 512 && i < 768)) ? 0x1000 + i : 0x2000 + i);
	Write(0x1B0, 0x0001);
	iopDmaChannel(4).madr = 0x50000;
	iopDmaChannel(4).chcr |= IopDmaBits::CHCR_BUSY;
	SPU2::WriteDMA4(IopHalfwords(0x50000), 1024);
	EXPECT_EQ(C(0).AdmaInProgress, 1);
	// The first block went into the upper half (write position 0x100).
	EXPECT_EQ(S().Ram[0x2100], 0x1000);
	EXPECT_EQ(S().Ram[0x2300], 0x2100);
	EXPECT_EQ(C(0).InputDataLeft, 512u);
	// OutPos 0 is a refill point: the second block goes into the half not being played.
	Ticks(1);
	EXPECT_EQ(S().Ram[0x2100], 0x1000 + 512);
	EXPECT_EQ(S().Ram[0x2300], 0x2000 + 768);
	EXPECT_EQ(C(0).InputDataLeft, 0u);
	// The IOP channel follows 384 bytes a tick and ends when all 2048 bytes are through.
	Ticks(3);
	EXPECT_NE(iopDmaChannel(4).chcr & IopDmaBits::CHCR_BUSY, 0u);
	Ticks(3);
	EXPECT_EQ(iopDmaChannel(4).chcr & IopDmaBits::CHCR_BUSY, 0u);
	// Clearing ADMAS silences the input at once.
	Write(0x1B0, 0x0000);
	EXPECT_EQ(C(0).AdmaInProgress, 0);
	for (uint32_t i = 0x2000; i < 0x2400; i++)
		ASSERT_EQ(S().Ram[i], 0) << std::hex << i;
}

TEST_F(Spu2Dma, AutoDmaRemainderBelowABlockIsDropped)
{
	Fill(0x60000, 300, 0x5000);
	Write(0x1B0, 0x0001);
	iopDmaChannel(4).madr = 0x60000;
	iopDmaChannel(4).chcr |= IopDmaBits::CHCR_BUSY;
	SPU2::WriteDMA4(IopHalfwords(0x60000), 300);
	EXPECT_EQ(S().Ram[0x2100], 0x5000);
	EXPECT_EQ(S().Ram[0x21FF], 0x50FF);
	EXPECT_EQ(S().Ram[0x2300], 0) << "the 44 halfwords after the left half are never copied";
	EXPECT_EQ(C(0).InputDataLeft, 0u);
	Ticks(600);
	EXPECT_EQ(S().Ram[0x2300], 0);
	EXPECT_EQ(iopDmaChannel(4).chcr & IopDmaBits::CHCR_BUSY, 0u) << "the transfer ends";
}
