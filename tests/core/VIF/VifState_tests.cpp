// The VIF registers' EE-side reads and writes, the resets and the save-state sections.
#include "VifTestSupport.h"

#include "core/SaveStateBase.h"

using namespace VifTest;

namespace
{
	class VifStateTest : public VifFixture
	{
	protected:
		// The offset counts from the start of a VIF's own register block, and a nonzero vif
		// selects VIF1.
		static uint32_t Addr(uint32_t vif, uint32_t offset) { return (vif ? VifReg::VIF1_BASE : VifReg::VIF0_BASE) + offset; }
	};
} // namespace

TEST_F(VifStateTest, Vif1StatWithFdrShowsTheDownloadSizeCappedAt16)
{
	struct Case
	{
		uint32_t download, fqc;
	};
	// The count appears in bits 24 to 28 of STAT, hence the shift and the 0x1F mask. A download of
	// 5 reads back as 5, while 20 is held at 16.
	for (const Case c : {Case{5, 5}, Case{20, 16}, Case{0, 0}})
	{
		SetUp();
		vif1.downloadSize = c.download;
		// A false return tells the caller not to store the written value, because the handler has
		// already updated STAT itself.
		EXPECT_FALSE(vif1Write32(Addr(1, VifReg::STAT), VifReg::STAT_FDR));
		EXPECT_NE(vifStat(1) & VifReg::STAT_FDR, 0u);
		EXPECT_EQ((vifStat(1) >> 24) & 0x1F, c.fqc);
		// Clearing FDR clears FQC.
		vif1Write32(Addr(1, VifReg::STAT), 0);
		EXPECT_EQ(vifStat(1) & (VifReg::STAT_FDR | VifReg::STAT_FQC), 0u);
	}
	// VIF0 STAT is read-only.
	EXPECT_FALSE(vif0Write32(Addr(0, VifReg::STAT), 0xFFFFFFFF));
	EXPECT_EQ(vifStat(0), 0u);
}

TEST_F(VifStateTest, StopForceBreakAndStallCancel)
{
	for (uint32_t vif : {0u, 1u})
	{
		SetUp();
		// The stop marks a stall and the later cancel restarts the channel, and both depend on the
		// DMA running.
		SetDmaRunning(vif, true);
		vifStat(vif) = 3; // VPS: transferring
		EXPECT_FALSE((vif ? vif1Write32 : vif0Write32)(Addr(vif, VifReg::FBRST), VifReg::FBRST_STP));
		EXPECT_NE(vifStat(vif) & VifReg::STAT_VSS, 0u);
		EXPECT_EQ(vifStat(vif) & VifReg::STAT_VPS, 0u);
		EXPECT_EQ(vifState(vif).stalled.enabled, 1);
		EXPECT_EQ(vifState(vif).stalled.reason, 2u);
		// A stopped VIF takes no words.
		EXPECT_FALSE(Transfer(vif, {Code(Cmd::MARK, 0, 4)}));
		// MARK is still 0 from the reset in SetUp, so the word was refused and not executed late.
		EXPECT_EQ(vifReg(vif, VifReg::MARK), 0u);

		(vif ? vif1Write32 : vif0Write32)(Addr(vif, VifReg::FBRST), VifReg::FBRST_FBK);
		EXPECT_NE(vifStat(vif) & VifReg::STAT_VFS, 0u);

		const uint32_t slot = vif ? DMAC_VIF1 : DMAC_VIF0;
		// Emptied here so that a bit found after STC can only have been set by STC.
		m_bus.pending = 0;
		(vif ? vif1Write32 : vif0Write32)(Addr(vif, VifReg::FBRST), VifReg::FBRST_STC);
		EXPECT_EQ(vifStat(vif) & 0x3F00u, 0u);
		// The running DMA is restarted at once.
		EXPECT_NE(m_bus.pending & (1u << slot), 0u) << vif;
		EXPECT_EQ(m_bus.delay[slot], 0) << vif;
	}

	// STC with no stop bit only clears the status bits; no event is scheduled.
	SetUp();
	// The DMA runs here as well, so the lack of an event comes from the missing stop bit and not
	// from an idle channel.
	SetDmaRunning(1, true);
	vifStat(1) = VifReg::STAT_INT | VifReg::STAT_ER1 | VifReg::STAT_ER0;
	m_bus.pending = 0;
	vif1Write32(Addr(1, VifReg::FBRST), VifReg::FBRST_STC);
	EXPECT_EQ(vifStat(1), 0u);
	EXPECT_EQ(m_bus.pending, 0u);
}

// FBRST.RST clears the command in progress but keeps ROW and COL, unlike vif1Reset, which the last
// part checks.
TEST_F(VifStateTest, ResetsKeepRowsColumnsAndWhatTheyMust)
{
	for (uint32_t vif : {0u, 1u})
	{
		SetUp();
		VifState& v = vifState(vif);
		v.MaskRow[2] = 0x22;
		v.MaskCol[1] = 0x11;
		v.cmd = 0x30;
		v.pass = 1;
		v.irq = 1;
		v.inProgress = 0x11;
		vifReg(vif, VifReg::ERR) = 7;
		// Bits are set in the low, middle and top fields, so a reset that cleared only some of
		// them would leave STAT nonzero.
		vifStat(vif) = 0x0F000F03;
		SetDmaRunning(vif, true);
		vifDmaReg(vif, VifDma::QWC) = 9;
		(vif ? vif1Write32 : vif0Write32)(Addr(vif, VifReg::FBRST), VifReg::FBRST_RST);
		EXPECT_EQ(v.MaskRow[2], 0x22u);
		EXPECT_EQ(v.MaskCol[1], 0x11u);
		EXPECT_EQ(v.cmd, 0u);
		EXPECT_EQ(v.pass, 0u);
		EXPECT_EQ(v.irq, 0u);
		EXPECT_EQ(vifReg(vif, VifReg::ERR), 0u);
		EXPECT_EQ(vifStat(vif), 0u);
		// The two resets differ: VIF0's also ends its DMA, with QWC zeroed and STR dropped, while
		// VIF1 is left with an in-progress flag.
		if (vif == 0)
		{
			EXPECT_TRUE(v.done);
			EXPECT_EQ(v.inProgress, 0);
			EXPECT_EQ(vifDmaReg(0, VifDma::QWC), 0u);
			EXPECT_FALSE(vifDmaRunning(0));
		}
		else
		{
			EXPECT_EQ(v.inProgress, VifFlags::IN_PROGRESS_MFIFO_EMPTY);
		}
	}

	// The hardware reset clears rows, columns and the register block too.
	vif1.MaskRow[0] = 5;
	vifReg(1, VifReg::CYCLE) = 0x404;
	// The held bytes of a split UNPACK live outside VifState, so the reset has to clear them
	// separately.
	vifUnpackContext[1].partialBytes = 12;
	vif1Reset();
	EXPECT_EQ(vif1.MaskRow[0], 0u);
	EXPECT_EQ(vifReg(1, VifReg::CYCLE), 0u);
	EXPECT_EQ(vifUnpackContext[1].partialBytes, 0u);
}

TEST_F(VifStateTest, RegisterWritesAndReads)
{
	vifStat(1) = VifReg::STAT_MRK;
	EXPECT_TRUE(vif1Write32(Addr(1, VifReg::MARK), 0x55));
	EXPECT_EQ(vifStat(1) & VifReg::STAT_MRK, 0u);
	// ROW and COL go to the state, not the block.
	EXPECT_FALSE(vif0Write32(Addr(0, VifReg::R0 + 0x20), 0xAA));
	EXPECT_FALSE(vif1Write32(Addr(1, VifReg::C0 + 0x30), 0xBB));
	// The registers lie 16 bytes apart, so offset 0x20 is ROW element 2 and 0x30 is COL element 3.
	EXPECT_EQ(vif0.MaskRow[2], 0xAAu);
	EXPECT_EQ(vif1.MaskCol[3], 0xBBu);
	EXPECT_EQ(vif0Read32(Addr(0, VifReg::R0 + 0x20)), 0xAAu);
	EXPECT_EQ(vif1Read32(Addr(1, VifReg::C0 + 0x30)), 0xBBu);
	EXPECT_EQ(m_bus.Hu32(Addr(0, VifReg::R0 + 0x20)), 0u);
	// Everything else is stored by the caller.
	for (uint32_t offset : {VifReg::ERR, VifReg::CYCLE, VifReg::MODE, VifReg::MASK, VifReg::ITOP, VifReg::TOP})
	{
		EXPECT_TRUE(vif0Write32(Addr(0, offset), 1));
		EXPECT_TRUE(vif1Write32(Addr(1, offset), 1));
	}
	// The write handler only reports that the caller should store, so the test puts the value in
	// register memory itself before reading it.
	m_bus.Hu32(Addr(1, VifReg::CYCLE)) = 0x1234;
	EXPECT_EQ(vif1Read32(Addr(1, VifReg::CYCLE)), 0x1234u);
}

TEST_F(VifStateTest, SaveStateRoundTripKeepsASplitUnpack)
{
	// An UNPACK cut in the middle of its data, with a held quadword offset.
	const std::vector<uint32_t> first = {Code(Cmd::STCYCL, 0, 0x0101), Unpack(12, false, false, 2, 4), 1, 2, 3};
	// NUM 2 in this format takes eight words. The first part holds three, so 12 bytes wait in the
	// unpack context and five words remain.
	const std::vector<uint32_t> rest = {4, 5, 6, 7, 8};
	ASSERT_TRUE(Transfer(1, first));
	vif1Cycles = 77;
	std::vector<uint8_t> buffer;
	{
		SaveStateBase saver = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(vif0SaveStateSection(saver));
		ASSERT_TRUE(vif1SaveStateSection(saver));
	}
	const VifState saved = vif1;
	// SetUp clears the register block, so the test carries the registers of both VIFs across it by
	// hand.
	const std::vector<uint8_t> regs(m_bus.Registers() + 0x3800, m_bus.Registers() + 0x4000);

	SetUp();
	std::memcpy(m_bus.Registers() + 0x3800, regs.data(), regs.size());
	{
		SaveStateBase loader = SaveStateBase::ForLoading(buffer);
		ASSERT_TRUE(vif0SaveStateSection(loader));
		ASSERT_TRUE(vif1SaveStateSection(loader));
	}
	EXPECT_EQ(std::memcmp(&vif1, &saved, sizeof(VifState)), 0);
	EXPECT_EQ(vif1Cycles, 77);
	EXPECT_EQ(vifUnpackContext[1].partialBytes, 12u);
	// SetUp also zeroed VU1's data memory, so words 1 to 3 can only come from the restored partial
	// bytes. ADDR 4 is quadword 4, which is byte 64.
	ASSERT_TRUE(Transfer(1, rest));
	uint32_t q[8];
	std::memcpy(q, VU1.dataMem + 64, 32);
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(q[i], i + 1);
}

TEST_F(VifStateTest, LoadingRefusesDamagedSections)
{
	struct Case
	{
		const char* what;
		void (*damage)(VifState&, uint32_t& partial_bytes);
	};
	// Each case spoils one thing in an otherwise zeroed state. Several values sit just past a
	// limit: a quadword offset runs from 0 to 3, the largest MPG is 256 instructions or 512 words,
	// and 256 full quadwords are 4096 bytes, so 4100 is one word too many.
	const Case cases[] = {
		{"partial count", [](VifState&, uint32_t& n) { n = 4100; }},
		{"irq offset", [](VifState& v, uint32_t&) { v.irqOffset.value = 4; }},
		{"STROW index", [](VifState& v, uint32_t&) { v.cmd = 0x30, v.pass = 1, v.tag.addr = 9, v.tag.size = 1; }},
		{"UNPACK size", [](VifState& v, uint32_t&) { v.cmd = 0x6C, v.pass = 1, v.tag.size = 5000; }},
		{"MPG size", [](VifState& v, uint32_t&) { v.cmd = 0x4A, v.pass = 1, v.tag.size = 513; }},
		{"USN", [](VifState& v, uint32_t&) { v.usn = 2; }},
		{"write cycle", [](VifState& v, uint32_t&) { v.cl = -1; }},
	};
	for (const Case& c : cases)
	{
		SetUp();
		VifState state{};
		uint32_t partial = 0;
		c.damage(state, partial);
		std::vector<uint8_t> buffer;
		{
			// This repeats by hand the layout that vif1SaveStateSection reads: tag, cycles, state,
			// partial count, then the bytes. Keep the two in step, or the load could fail for
			// another reason and the test would still pass.
			SaveStateBase saver = SaveStateBase::ForSaving(buffer);
			ASSERT_TRUE(saver.FreezeTag("VIF1dma"));
			int32_t cycles = 5;
			saver.Freeze(cycles);
			saver.FreezeMem(&state, sizeof(state));
			saver.Freeze(partial);
			// As many bytes as the count claims are written, so the 4100 case is refused for its
			// count and not for a short buffer.
			std::vector<uint8_t> bytes(std::min<uint32_t>(partial, 8192), 0xEE);
			saver.FreezeMem(bytes.data(), bytes.size());
		}
		// The saved state has 0 here, so this marker survives only if a refused load leaves the
		// live state alone. The cycle count works likewise: 5 was saved and 0 must remain.
		vif1.MaskRow[0] = 0x1234;
		SaveStateBase loader = SaveStateBase::ForLoading(buffer);
		EXPECT_FALSE(vif1SaveStateSection(loader)) << c.what;
		EXPECT_TRUE(loader.HasError());
		EXPECT_EQ(vif1.MaskRow[0], 0x1234u) << c.what;
		EXPECT_EQ(vif1Cycles, 0);
	}
}
