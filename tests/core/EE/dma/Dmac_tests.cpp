// The DMA controller: channel register writes, starts and deferred starts, D_STAT, address
// translation, the source-chain tag machines, the MFIFO ring and the GIF page read.

#include "tests/core/EE/EEDmaTestSupport.h"
#include "core/Config.h"
#include "core/SysMemory.h"
#include "tests/TestLogCapture.h"

#include <string>
#include <vector>

namespace
{
	using namespace EEDmaTest;

	class DmacTest : public DmaFixture
	{
	protected:
		void SetUp() override
		{
			DmaFixture::SetUp();
			std::copy(std::begin(dmacStartOps), std::end(dmacStartOps), m_saved_ops);
		}
		void TearDown() override
		{
			std::copy(std::begin(m_saved_ops), std::end(m_saved_ops), dmacStartOps);
			DmaFixture::TearDown();
		}

		// Replaces every channel's start with one that records the channel number.
		static void RecordStarts()
		{
			s_started.clear();
			static void (*const recorders[10])() = {
				[] { s_started.push_back(0); }, [] { s_started.push_back(1); }, [] { s_started.push_back(2); },
				[] { s_started.push_back(3); }, [] { s_started.push_back(4); }, [] { s_started.push_back(5); },
				[] { s_started.push_back(6); }, [] { s_started.push_back(7); }, [] { s_started.push_back(8); },
				[] { s_started.push_back(9); }};
			std::copy(std::begin(recorders), std::end(recorders), dmacStartOps);
		}

		static inline std::vector<int> s_started;

	private:
		void (*m_saved_ops[10])() = {};
	};
} // namespace

TEST_F(DmacTest, ChannelRegisterWritesAreMasked)
{
	struct Case
	{
		uint32_t mem;
		uint32_t value;
		uint32_t stored;
	};
	const Case cases[] = {
		{0x1000A020, 0x12345678, 0x5678}, // QWC of every channel keeps 16 bits
		{0x1000C420, 0xFFFFFFFF, 0xFFFF},
		{0x1000D010, 0xFFFFFFF0, 0x7FFFFFF0}, // SPR MADR drops bit 31
		{0x1000D410, 0x80001230, 0x00001230},
		{0x1000D080, 0xFFFFFFFF, 0x3FF0}, // SADR keeps bits 4-13
		{0x1000D480, 0x00004567, 0x0560},
		{0x1000A010, 0xFFFFFFFF, 0xFFFFFFFF}, // other registers are stored as written
		{0x1000A030, 0x12345678, 0x12345678},
		{0x1000E040, 0x0000FFF0, 0x0000FFF0},
	};
	for (const Case& c : cases)
	{
		Store(c.mem, c.value);
		EXPECT_EQ(psHu32(c.mem), c.stored) << std::hex << c.mem;
	}
}

TEST_F(DmacTest, ChcrStartsStopsAndIgnoresWrites)
{
	RecordStarts();
	Store(HwReg::D_CTRL, 1);

	// A normal start with QWC 0 runs with 0x10000 quadwords.
	Store(0x1000B000, 0x100);
	EXPECT_EQ(psHu32(0x1000B020), 0x10000u);
	EXPECT_EQ(s_started, (std::vector<int>{3}));

	// A chain start keeps QWC 0.
	Store(0x1000B400, 0x104);
	EXPECT_EQ(psHu32(0x1000B420), 0u);

	// STR set on a running channel: nothing changes at all.
	Store(0x1000B000, 0xFFFFFFFF);
	EXPECT_EQ(psHu32(0x1000B000), 0x100u);
	EXPECT_EQ(s_started, (std::vector<int>{3, 4}));

	// STR clear on a running channel: only STR goes, and its events (MFIFO too for GIF) are cancelled.
	psHu32(0x1000A000) = 0xABCD0184;
	cpuScheduleInterrupt(DMAC_GIF, 100);
	cpuScheduleInterrupt(DMAC_MFIFO_GIF, 100);
	cpuScheduleInterrupt(DMAC_TO_SPR, 100);
	Store(0x1000A000, 0);
	EXPECT_EQ(psHu32(0x1000A000), 0xABCD0084u);
	EXPECT_EQ(cpuRegs.pendingEvents & ((1u << DMAC_GIF) | (1u << DMAC_MFIFO_GIF)), 0u);
	EXPECT_NE(cpuRegs.pendingEvents & (1u << DMAC_TO_SPR), 0u);
}

TEST_F(DmacTest, StartsWhileDisabledOrSuspendedRunLaterInChannelOrder)
{
	RecordStarts();
	Store(HwReg::D_CTRL, 0);
	for (const uint32_t base : {DmaBase::SPR1, DmaBase::GIF, DmaBase::VIF0, DmaBase::SIF1})
		Store(base, 0x104);
	EXPECT_TRUE(s_started.empty());
	// A deferred channel whose STR went meanwhile stays pending and does not start.
	psHu32(DmaBase::SIF1) &= ~DmaChannel::CHCR_STR;
	Store(HwReg::D_CTRL, 1);
	EXPECT_EQ(s_started, (std::vector<int>{0, 2, 9}));
	EXPECT_EQ(dmacState.pendingStarts, 1u << 6);

	// Suspended through D_ENABLEW: the start waits until bit 16 is cleared again.
	s_started.clear();
	Store(HwReg::D_ENABLEW, 0x11201);
	EXPECT_EQ(psHu32(HwReg::D_ENABLER), 0x11201u);
	psHu32(DmaBase::SPR0) = 0;
	Store(DmaBase::SPR0, 0x104);
	EXPECT_TRUE(s_started.empty());
	Store(HwReg::D_ENABLEW, 0x1201);
	EXPECT_EQ(s_started, (std::vector<int>{8}));
}

TEST_F(DmacTest, Mod3IsChainAndWarnedOncePerRun)
{
	TestLogCapture log(Console::LogLevel::Verbose);
	dmacState.mod3Warned = false;
	Store(DmaBase::GIF, 0x0C);
	Store(DmaBase::SPR1, 0x0C);
	EXPECT_EQ(psHu32(DmaBase::GIF), 0x04u);
	EXPECT_EQ(psHu32(DmaBase::SPR1), 0x04u);
	const std::string text = log.Text();
	const std::string warning = "CHCR.MOD set to 3, assuming 1 (chain)";
	ASSERT_NE(text.find("GIF " + warning), std::string::npos);
	EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos);
}

TEST_F(DmacTest, DStatClearsStatusAndTogglesMasks)
{
	psHu32(HwReg::D_STAT) = 0x0300C105;
	Store(HwReg::D_STAT, 0xFFFFFFFF);
	EXPECT_EQ(psHu32(HwReg::D_STAT), 0xFCFF0000u);
	Store(DmacReg::D_STAT_ALIAS, 0x01000004);
	EXPECT_EQ(psHu32(HwReg::D_STAT), 0xFDFF0000u);
}

TEST_F(DmacTest, SourceTagMachines)
{
	struct Case
	{
		const char* name;
		uint32_t id;
		uint32_t asp;
		bool end;
		uint32_t madr, tadr, asp_after, asr0, asr1;
	};
	// Before each step: TADR 0x1000, MADR 0x8000 (the tag's ADDR), QWC 2, ASR0 0x3000, ASR1 0x4000.
	const Case cases[] = {
		{"refe", 0, 0, true, 0x8000, 0x1010, 0, 0x3000, 0x4000},
		{"cnt", 1, 0, false, 0x1010, 0x1010, 0, 0x3000, 0x4000},
		{"next", 2, 0, false, 0x1010, 0x8000, 0, 0x3000, 0x4000},
		{"ref", 3, 0, false, 0x8000, 0x1010, 0, 0x3000, 0x4000},
		{"refs", 4, 0, false, 0x8000, 0x1010, 0, 0x3000, 0x4000},
		{"call at 0", 5, 0, false, 0x1010, 0x8000, 1, 0x1030, 0x4000},
		{"call at 1", 5, 1, false, 0x1010, 0x8000, 2, 0x3000, 0x1030},
		{"call at 2", 5, 2, true, 0x1010, 0x1000, 2, 0x3000, 0x4000},
		{"ret at 1", 6, 1, false, 0x1010, 0x3000, 0, 0, 0x4000},
		{"ret at 2", 6, 2, false, 0x1010, 0x4000, 1, 0x3000, 0},
		{"ret at 0", 6, 0, true, 0x1010, 0x1000, 0, 0x3000, 0x4000},
		{"end", 7, 0, true, 0x1010, 0x1000, 0, 0x3000, 0x4000},
	};
	DmaChannel& ch = dmaChannel(DmaBase::GIF);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ch.chcr = 0x104 | (c.asp << 4);
		ch.tadr = 0x1000;
		ch.madr = 0x8000;
		ch.qwc = 2;
		ch.asr0 = 0x3000;
		ch.asr1 = 0x4000;
		EXPECT_EQ(DmaChannel::ProcessSourceTag(ch, c.id), c.end);
		EXPECT_EQ(ch.madr, c.madr);
		EXPECT_EQ(ch.tadr, c.tadr);
		EXPECT_EQ(ch.Asp(), c.asp_after);
		EXPECT_EQ(ch.asr0, c.asr0);
		EXPECT_EQ(ch.asr1, c.asr1);
	}

	// Without the call stack, call and ret end the chain and change nothing.
	for (const uint32_t id : {5u, 6u})
	{
		ch.chcr = 0x104;
		ch.tadr = 0x1000;
		ch.madr = 0x8000;
		EXPECT_TRUE(DmaChannel::ProcessSourceTagNoStack(ch, id));
		EXPECT_EQ(ch.tadr, 0x1000u);
		EXPECT_EQ(ch.madr, 0x8000u);
		EXPECT_EQ(ch.Asp(), 0u);
	}
}

TEST_F(DmacTest, AddressTranslation)
{
	EEMemoryBlock& m = Block();
	const uint32_t ram = SysMemory::GetEERAMSize();
	struct Case
	{
		uint32_t addr;
		bool write;
		uint8_t* general;
		uint8_t* spr;
	};
	const Case cases[] = {
		{0x80001234, false, &m.Scratch[0x1230], &m.Main[0x1230]}, // bit 31 alone is no scratchpad for SPR
		{0x70000120, false, &m.Scratch[0x120], &m.Scratch[0x120]},
		{0x00100010, false, &m.Main[0x100010], &m.Main[0x100010]},
		{0x20100010, false, &m.Main[0x100010], &m.Main[0x100010]}, // segment bits dropped
		{ram, false, &m.ZeroRead[ram & 0xFFFFF], &m.ZeroRead[ram & 0xFFFFF]},
		{ram, true, &m.ZeroWrite[ram & 0xFFFFF], &m.ZeroWrite[ram & 0xFFFFF]},
		{0x0FFFFFF0, true, &m.ZeroWrite[0xFFFF0], &m.ZeroWrite[0xFFFF0]},
		{0x10000010, false, &m.Scratch[0x10], nullptr}, // the scratchpad window, not for SPR
		{0x10003FF0, false, &m.Scratch[0x3FF0], nullptr},
		{0x10004000, false, nullptr, nullptr},
		{0x11000010, false, nullptr, VU0.microMem + 0x10},
		{0x11001010, false, nullptr, VU0.microMem + 0x10}, // VU0 micro memory is mirrored
		{0x11004020, false, nullptr, VU0.dataMem + 0x20},
		{0x11008030, false, nullptr, VU1.microMem + 0x30},
		{0x1100C040, false, nullptr, VU1.dataMem + 0x40},
		{0x12000000, false, nullptr, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " write " << c.write);
		EXPECT_EQ(dmaGetHostAddress(c.addr, c.write), c.general);
		EXPECT_EQ(sprDmaGetAddr(c.addr, c.write), c.spr);
	}

	// With bus-error handling: the channel's bit and the bus error are set, its STR cleared, no
	// interrupt test is needed to see them.
	TestLogCapture log;
	DmaChannel& ch = dmaChannel(DmaBase::GIF);
	ch.chcr = 0x104;
	EXPECT_EQ(dmaGetAddr(ch, 0x10004000, DMAC_STAT_GIF, false), nullptr);
	EXPECT_EQ(DStat() & 0xFFFF, (1u << DMAC_STAT_GIF) | (1u << DMAC_STAT_BEIS));
	EXPECT_FALSE(ch.Str());
	EXPECT_TRUE(log.Contains("*KORVU*: DMA error: 10004000"));
	EXPECT_TRUE(log.Contains("dmaGetAddr BUSERR"));

	// A tag read past the RAM reads the zero filler even for a "write" channel.
	PutTag(Ram(0x40), TagWord0(1, 3), 0x1234);
	ch.chcr = 0x104;
	const DmaTag* tag = DmaChannel::GetAddr(ch, 0x40, DMAC_STAT_SIF1);
	ASSERT_NE(tag, nullptr);
	EXPECT_EQ(ch.qwc, 3u);
	EXPECT_EQ(ch.TagId(), 1u);
	EXPECT_EQ(DmaChannel::GetAddr(ch, ram + 0x40, DMAC_STAT_SIF1), reinterpret_cast<DmaTag*>(&m.ZeroRead[0x40]));
}

TEST_F(DmacTest, MfifoRingWriteWrapsAndStaysInsideItsRegion)
{
	Bytes src(16 * 6);
	for (size_t i = 0; i < src.size(); i++)
		src[i] = static_cast<uint8_t>(i + 1);

	// A 4-quadword ring at 0x20000: six quadwords from position 2 wrap to the start.
	psHu32(DmacReg::D_RBOR) = 0x20000;
	psHu32(DmacReg::D_RBSR) = 0x30;
	std::memset(Ram(0x20000), 0xEE, 0x80);
	EXPECT_TRUE(mfifoRingWrite(0x20020, src.data(), 4));
	EXPECT_EQ(std::memcmp(Ram(0x20020), src.data(), 32), 0);
	EXPECT_EQ(std::memcmp(Ram(0x20000), src.data() + 32, 32), 0);
	EXPECT_EQ(Ram(0x20040)[0], 0xEE) << "nothing past the ring";

	// A ring that would reach past the RAM (or lies outside memory) takes nothing.
	const uint32_t ram = SysMemory::GetEERAMSize();
	std::memset(&Block().Main[ram - 0x100], 0x11, 0x10100);
	struct Case
	{
		uint32_t rbor, rbsr;
	};
	for (const Case& c : {Case{ram - 0x100, 0xFFF0}, Case{0x1FC00000, 0x30}, Case{0x10000000, 0x30}})
	{
		SCOPED_TRACE(::testing::Message() << std::hex << c.rbor);
		psHu32(DmacReg::D_RBOR) = c.rbor;
		psHu32(DmacReg::D_RBSR) = c.rbsr;
		EXPECT_EQ(mfifoRingHostBase(), nullptr);
		EXPECT_FALSE(mfifoRingWrite(c.rbor + 0x80, src.data(), 6));
	}
	for (uint32_t i = 0; i < 0x10100; i++)
		ASSERT_EQ(Block().Main[ram - 0x100 + i], 0x11) << i;
}

TEST_F(DmacTest, GifStatReadWithTheOphFlagFix)
{
	psHu32(GifReg::STAT) = 0xFFFFF1FF;
	EXPECT_EQ(Load(GifReg::STAT), 0xFFFFF1FFu) << "without the fix the stored word";
	EmuConfig.Gamefixes.OPHFlagHack = true;
	dmacState.ophCounter = 1;
	std::vector<uint32_t> fields;
	for (int i = 0; i < 10; i++)
		fields.push_back((Load(GifReg::STAT) >> 9) & 7);
	EXPECT_EQ(fields, (std::vector<uint32_t>{0, 3, 0, 5, 0, 7, 0, 3, 0, 5}));
	EXPECT_EQ(Load(GifReg::CTRL), psHu32(GifReg::CTRL));
}
