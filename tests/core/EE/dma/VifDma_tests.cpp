// VIF DMA: a VIF1 chain with MPG, UNPACK and DIRECT leaves the VU memory and GS data of the same
// words handed to the VIF directly; the I bit parks the channel until STC; the GS download.

#include "tests/core/EE/EEDmaTestSupport.h"
#include "core/EE/dma/EEFifos.h"
#include "core/EE/dma/VifDma.h"
#include "core/SysMemory.h"
#include "core/VIF/VifCommands.h"
#include "core/VIF/VifState.h"
#include "core/VU/VUThread.h"

namespace
{
	using namespace EEDmaTest;

	constexpr uint32_t VifCode(uint32_t cmd, uint32_t num = 0, uint32_t imm = 0, bool ibit = false)
	{
		return (ibit ? 0x80000000u : 0) | (cmd << 24) | ((num & 0xFF) << 16) | (imm & 0xFFFF);
	}

	constexpr uint32_t CMD_NOP = 0x00, CMD_STCYCL = 0x01, CMD_MARK = 0x07, CMD_MPG = 0x4A, CMD_DIRECT = 0x50;
	constexpr uint32_t UNPACK_V4_32 = 0x6C;

	class VifDmaTest : public DmaFixture
	{
	protected:
		void SetUp() override
		{
			DmaFixture::SetUp();
			Store(HwReg::D_CTRL, 1);
		}

		// STCYCL, an MPG of two instructions, an UNPACK of two V4-32 vectors to address 8 and a
		// DIRECT of a whole GIF packet: 24 words.
		static std::vector<uint32_t> Stream()
		{
			std::vector<uint32_t> s = {VifCode(CMD_STCYCL, 0, 0x0404), VifCode(CMD_MPG, 2, 0), 0x11, 0x22, 0x33, 0x44,
				VifCode(UNPACK_V4_32, 2, 8)};
			for (uint32_t i = 0; i < 8; i++)
				s.push_back(0x100 + i);
			s.push_back(VifCode(CMD_DIRECT, 0, 2));
			for (const uint32_t w : {0x8001u, 0x10000000u, 0xEu, 0u, 0x12345678u, 0u, 0x3Fu, 0u})
				s.push_back(w);
			return s;
		}

		struct Result
		{
			Bytes micro, data, gs;
		};

		static Result Capture()
		{
			return {Bytes(VU1.microMem, VU1.microMem + 16), Bytes(VU1.dataMem + 128, VU1.dataMem + 160), g_gs_bytes};
		}

		static inline uint32_t s_download = 0;
	};
} // namespace

TEST_F(VifDmaTest, Vif1ChainMatchesTheDirectCalls)
{
	const std::vector<uint32_t> stream = Stream();
	ASSERT_TRUE(vif1Transfer(stream.data(), static_cast<uint32_t>(stream.size()), true));
	const Result direct = Capture();
	ASSERT_EQ(direct.micro[0], 0x11);
	ASSERT_EQ(direct.gs.size(), 32u);

	hwResetRegisters();
	gifUnit.Reset();
	std::memset(VU1.microMem, 0, 16);
	std::memset(VU1.dataMem + 128, 0, 32);
	g_gs_bytes.clear();
	Store(HwReg::D_CTRL, 1);

	// cnt with the stream, then end with a MARK.
	PutTag(Ram(0x1000), TagWord0(1, 6), 0);
	std::memcpy(Ram(0x1010), stream.data(), 96);
	PutTag(Ram(0x1070), TagWord0(7, 1), 0);
	const uint32_t tail[4] = {VifCode(CMD_MARK, 0, 7), 0, 0, 0};
	std::memcpy(Ram(0x1080), tail, 16);
	Store(0x10009030, 0x1000);
	Store(DmaBase::VIF1, 0x105);
	RunDmaEvents();

	const Result dma = Capture();
	EXPECT_EQ(dma.micro, direct.micro);
	EXPECT_EQ(dma.data, direct.data);
	EXPECT_EQ(dma.gs, direct.gs);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 7u);
	EXPECT_FALSE(dmaChannel(DmaBase::VIF1).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_VIF1), 0u);
}

TEST_F(VifDmaTest, IbitRaisesTheInterruptAndParksUntilStc)
{
	// A NOP with the I bit, then a MARK, in one normal-mode quadword.
	const uint32_t q[4] = {VifCode(CMD_NOP, 0, 0, true), VifCode(CMD_MARK, 0, 5), 0, 0};
	std::memcpy(Ram(0x3000), q, 16);
	Store(0x10009010, 0x3000);
	Store(0x10009020, 1);
	Store(DmaBase::VIF1, 0x101);
	RunDmaEvents();

	EXPECT_NE(psHu32(HwReg::INTC_STAT) & (1u << INTC_VIF1), 0u);
	EXPECT_NE(vifStat(1) & VifReg::STAT_VIS, 0u);
	EXPECT_NE(vifStat(1) & VifReg::STAT_INT, 0u);
	EXPECT_EQ(vifStat(1) & VifReg::STAT_VPS, 2u);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 0u) << "stopped before the MARK";
	EXPECT_TRUE(dmaChannel(DmaBase::VIF1).Str());

	// STC lets it go on.
	Store(0x10003C10, VifReg::FBRST_STC);
	RunDmaEvents();
	EXPECT_EQ(vifReg(1, VifReg::MARK), 5u);
	EXPECT_FALSE(dmaChannel(DmaBase::VIF1).Str());
	EXPECT_EQ(vifStat(1) & VifReg::STAT_VPS, 0u);
}

TEST_F(VifDmaTest, GsDownloadOfTwentyQuadwordsReadWithSixteenLeavesFour)
{
	s_download = 0;
	eeFifoHooks.read_gs_download = [](uint8_t* mem, uint32_t qwc) {
		for (uint32_t i = 0; i < qwc * 4; i++, s_download++)
			std::memcpy(mem + 4 * i, &s_download, 4);
		return true;
	};
	vif1.downloadSize = 20;
	Store(0x10009010, 0x4000);
	Store(0x10009020, 16);
	Store(DmaBase::VIF1, 0x100); // DIR clear: to memory
	RunDmaEvents();
	EXPECT_EQ(vif1.downloadSize, 4u);
	EXPECT_EQ((vifStat(1) & VifReg::STAT_FQC) >> 24, 4u);
	EXPECT_EQ(psHu32(0x10009020), 0u);
	EXPECT_EQ(psHu32(0x10009010), 0x4100u);
	uint32_t last;
	std::memcpy(&last, Ram(0x40FC), 4);
	EXPECT_EQ(last, 63u);
	EXPECT_FALSE(dmaChannel(DmaBase::VIF1).Str());
}

TEST_F(VifDmaTest, GsDownloadStartedThroughTheGifIsReadByVif1)
{
	// BITBLTBUF (SPSM 32-bit), TRXPOS, TRXREG 10 x 8 and TRXDIR local to host: 20 quadwords.
	Bytes packet(16 * 5);
	const uint64_t tag[2] = {4 | (1ull << 15) | (1ull << 60), 0xE};
	std::memcpy(packet.data(), tag, 16);
	const uint64_t ad[4][2] = {{0, 0x50}, {0, 0x51}, {(8ull << 32) | 10, 0x52}, {1, 0x53}};
	std::memcpy(packet.data() + 16, ad, sizeof(ad));
	ASSERT_EQ(gifUnit.TransferGSPacket(GIF_TRANS_DMA, packet.data(), static_cast<uint32_t>(packet.size())),
		packet.size());
	ASSERT_EQ(vif1.downloadSize, 20u);
	EXPECT_EQ(vif1.TRXREG, (8ull << 32) | 10);

	s_download = 0;
	eeFifoHooks.read_gs_download = [](uint8_t* mem, uint32_t qwc) {
		for (uint32_t i = 0; i < qwc * 4; i++, s_download++)
			std::memcpy(mem + 4 * i, &s_download, 4);
		return true;
	};
	Store(0x10009010, 0x4000);
	Store(0x10009020, 16);
	Store(DmaBase::VIF1, 0x100); // DIR clear: to memory
	RunDmaEvents();
	EXPECT_EQ(vif1.downloadSize, 4u);
	EXPECT_EQ((vifStat(1) & VifReg::STAT_FQC) >> 24, 4u);
	EXPECT_EQ(s_download, 64u);
	EXPECT_EQ(psHu32(0x10009010), 0x4100u);

	// The rest comes with the next transfer, which leaves the FIFO empty.
	Store(0x10009020, 4);
	Store(DmaBase::VIF1, 0x100);
	RunDmaEvents();
	EXPECT_EQ(vif1.downloadSize, 0u);
	EXPECT_EQ(vifStat(1) & VifReg::STAT_FQC, 0u);
	EXPECT_EQ(s_download, 80u);
	uint32_t last;
	std::memcpy(&last, Ram(0x413C), 4);
	EXPECT_EQ(last, 79u);
	EXPECT_FALSE(dmaChannel(DmaBase::VIF1).Str());
}

TEST_F(VifDmaTest, Vif1DrainsTheMfifoRingAcrossItsEnd)
{
	const std::vector<uint32_t> stream = Stream();
	ASSERT_TRUE(vif1Transfer(stream.data(), static_cast<uint32_t>(stream.size()), true));
	const Result direct = Capture();

	hwResetRegisters();
	gifUnit.Reset();
	std::memset(VU1.microMem, 0, 16);
	std::memset(VU1.dataMem + 128, 0, 32);
	g_gs_bytes.clear();

	// The chain as SPR0 copies it into a 32-quadword ring, from 4 quadwords before its end: the
	// cnt block crosses the end.
	uint8_t* s = Spr(0);
	PutTag(s, TagWord0(1, 6), 0);
	std::memcpy(s + 0x10, stream.data(), 96);
	PutTag(s + 0x70, TagWord0(7, 1), 0);
	const uint32_t tail[4] = {VifCode(CMD_MARK, 0, 7), 0, 0, 0};
	std::memcpy(s + 0x80, tail, 16);
	const uint32_t start = 0x100000 + 28 * 16;
	Store(DmacReg::D_RBOR, 0x100000);
	Store(DmacReg::D_RBSR, 0x1F0);
	Store(HwReg::D_CTRL, 1 | (2 << 2));
	Store(0x1000D010, start);
	Store(0x1000D080, 0);
	Store(0x1000D020, 9);
	Store(DmaBase::SPR0, 0x100);
	RunDmaEvents();

	Store(0x10009030, start);
	Store(DmaBase::VIF1, 0x105);
	RunDmaEvents();

	const Result dma = Capture();
	EXPECT_EQ(dma.micro, direct.micro);
	EXPECT_EQ(dma.data, direct.data);
	EXPECT_EQ(dma.gs, direct.gs);
	EXPECT_EQ(vifReg(1, VifReg::MARK), 7u);
	EXPECT_FALSE(dmaChannel(DmaBase::VIF1).Str());
	EXPECT_NE(DStat() & (1u << DMAC_STAT_MEIS), 0u) << "the ring ran empty at the end";
	EXPECT_EQ(psHu32(0x10009030), 0x100000u + 5 * 16);
}

TEST_F(VifDmaTest, Vif1MfifoRingOutsideMemoryDropsTheBlock)
{
	const uint32_t ram = SysMemory::GetEERAMSize();
	// A 128 KB ring whose second half lies past the RAM, with SPR0 claiming data in it.
	Store(DmacReg::D_RBOR, ram - 0x10000);
	Store(DmacReg::D_RBSR, 0x1FFF0);
	Store(HwReg::D_CTRL, 1 | (2 << 2));
	Store(0x1000D010, ram - 0x10000 + 0x40);
	Store(0x10009030, ram - 0x10000);
	Store(DmaBase::VIF1, 0x105);
	RunDmaEvents();
	EXPECT_NE(DStat() & (1u << DMAC_STAT_BEIS), 0u);
	EXPECT_FALSE(dmaChannel(DmaBase::VIF1).Str());
	EXPECT_EQ(vifReg(1, VifReg::MARK), 0u);
}

namespace
{
	// A VU1 core that only counts the runs it is asked for.
	class RunCountingVU1 final : public BaseVUmicroCPU
	{
	public:
		RunCountingVU1()
			: BaseVUmicroCPU(1)
		{
		}
		const char* GetShortName() const override { return "runVU"; }
		const char* GetLongName() const override { return "Run-counting VU"; }
		void Shutdown() override {}
		void Reset() override {}
		void SetStartPC(uint32_t) override {}
		void Execute(uint32_t) override { runs++; }
		void Step() override {}
		void Clear(uint32_t, uint32_t) override {}
		void ResumeXGKick() override {}

		int runs = 0;
	};
} // namespace

// VIF1 waiting for a busy VU1: with VU1 on its own thread the unit is not run from here, what the
// thread raised is applied, and the wait is looked at again when the thread's program is due to end
// (slot 20), unless programs finish at once; without the thread VU1 is run and looked at after 128.
TEST_F(VifDmaTest, Vif1WaitForVU1FollowsTheVU1Thread)
{
	struct Case
	{
		bool thread;
		bool instant;
		uint32_t events;
		int32_t delay;
		uint32_t vpu_stat;
		bool ran;
	};
	const Case cases[] = {
		{true, false, 0, 500, 0x100, false},
		{true, true, 0, 128, 0x100, false},
		{false, false, 0, 128, 0x100, true},
		// An interrupt end raised on the thread: VU1 stopped with its interrupt bit, INTC bit 7.
		{true, false, VU_Thread::EVENT_INTERRUPT_END, 128, 0x400, false},
	};
	// The provider points at this test's core only while the test runs.
	RunCountingVU1 vu1;
	BaseVUmicroCPU* const saved_provider = vu1Provider;
	vu1Provider = &vu1;
	for (const Case& c : cases)
	{
		const std::string name = std::string(c.thread ? "thread" : "no thread") + (c.instant ? ", instant" : "") +
								 (c.events ? ", interrupt end" : "");
		EmuConfig.Cpu.Recompiler.EnableVU1 = c.thread;
		EmuConfig.Speedhacks.vuThread = c.thread;
		EmuConfig.Speedhacks.vu1Instant = c.instant;
		vu1.runs = 0;
		psHu32(HwReg::INTC_STAT) = 0;
		cpuRegs.pendingEvents = 0;
		cpuRegs.cycle = 1000;
		VU1.cycle = 0;
		VU0.VI[REG_VPU_STAT].UL = 0x100;
		cpuScheduleInterrupt(VU_MTVU_BUSY, 500);
		mtvuGSEvents.flags.store(c.events);
		vif1.waitForVU = true;
		vifStat(1) |= VifReg::STAT_VEW;

		vif1VuFinish();
		EXPECT_NE(cpuRegs.pendingEvents & (1u << VIF_VU1_FINISH), 0u) << name;
		EXPECT_EQ(cpuRegs.eventDelay[VIF_VU1_FINISH], c.delay) << name;
		EXPECT_EQ(VU0.VI[REG_VPU_STAT].UL, c.vpu_stat) << name;
		EXPECT_EQ(vu1.runs != 0, c.ran) << name;
		EXPECT_EQ((psHu32(HwReg::INTC_STAT) & 0x80) != 0, c.events != 0) << name;
		EXPECT_EQ(mtvuGSEvents.flags.load(), 0u) << name;
		EXPECT_TRUE(vif1.waitForVU) << name;
		EXPECT_NE(vifStat(1) & VifReg::STAT_VEW, 0u) << name;
	}
	vif1.waitForVU = false;
	VU0.VI[REG_VPU_STAT].UL = 0;
	cpuRegs.pendingEvents = 0;
	vu1Provider = saved_provider;
}
