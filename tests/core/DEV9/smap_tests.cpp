// The SMAP Ethernet controller through the bay's register window and DMA channel 8, with frames
// delivered as the network's receive threads deliver them.
#include "tests/core/DEV9/DEV9TestSupport.h"

#include "core/DEV9/net.h"
#include "tests/TestLogCapture.h"

#include <cstdio>
#include <string>

using DEV9Test::BayFixture;

namespace
{
	class SMAPController : public BayFixture
	{
	protected:
		void SetUp() override
		{
			BayFixture::SetUp();
			EmuConfig.DEV9.EthEnable = true;
		}

		static NetFrame MakeFrame(int32_t size, uint8_t seed)
		{
			NetFrame frame;
			frame.size = size;
			for (size_t i = 0; i < sizeof(frame.buffer); i++)
				frame.buffer[i] = static_cast<uint8_t>(seed + i * 13);
			return frame;
		}

		static uint16_t RxBd(uint32_t index, uint32_t field) { return DEV9read16(SMAP_BD_RX_BASE + index * 8 + field); }
		static uint16_t TxBd(uint32_t index, uint32_t field) { return DEV9read16(SMAP_BD_TX_BASE + index * 8 + field); }

		static void SetTxBd(uint32_t index, uint16_t control, uint16_t length, uint16_t pointer)
		{
			const uint32_t bd = SMAP_BD_TX_BASE + index * 8;
			DEV9write16(bd, control);
			DEV9write16(bd + 4, length);
			DEV9write16(bd + 6, pointer);
		}

		// The guest's release of every received frame and empty descriptor.
		static void ReleaseRxFrames()
		{
			for (uint32_t i = 0; i < SMAP_BD_COUNT; i++)
				DEV9write16(SMAP_BD_RX_BASE + i * 8, SMAP_BD_RX_EMPTY);
			while (DEV9read8(SMAP_R_RXFIFO_FRAME_CNT) != 0)
				DEV9write8(SMAP_R_RXFIFO_FRAME_DEC, 1);
		}

		// Station-management control as the guest writes it: high half, then the low half that acts.
		static uint32_t StaCtrl(uint32_t value)
		{
			DEV9write16(SMAP_R_EMAC3_STA_CTRL_H, static_cast<uint16_t>(value >> 16));
			DEV9write16(SMAP_R_EMAC3_STA_CTRL_L, static_cast<uint16_t>(value));
			return static_cast<uint32_t>(DEV9read16(SMAP_R_EMAC3_STA_CTRL_H)) << 16 | DEV9read16(SMAP_R_EMAC3_STA_CTRL_L);
		}

		static void StartTransmit(uint32_t mode0)
		{
			DEV9write16(SMAP_R_EMAC3_TxMODE0_H, static_cast<uint16_t>(mode0 >> 16));
			DEV9write16(SMAP_R_EMAC3_TxMODE0_L, static_cast<uint16_t>(mode0));
		}
	};
} // namespace

TEST_F(SMAPController, ReceivedFramesArePaddedToWordsAndDescribed)
{
	struct Case
	{
		int32_t size;
		uint32_t advance;
	};
	static constexpr Case cases[] = {{61, 64}, {14, 16}, {64, 64}, {1513, 1516}, {1514, 1516}};
	uint32_t start = 0;
	uint32_t index = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.size);
		ASSERT_TRUE(rx_fifo_can_rx());
		NetFrame frame = MakeFrame(c.size, static_cast<uint8_t>(index));
		rx_process(&frame);
		EXPECT_EQ(dev9.rxfifo_wr_ptr, start + c.advance);
		EXPECT_EQ(dev9.rxbdi, index + 1);
		EXPECT_EQ(RxBd(index, 0) & SMAP_BD_RX_EMPTY, 0);
		EXPECT_EQ(RxBd(index, 4), c.size);
		EXPECT_EQ(RxBd(index, 6), 0x4000 + start);
		EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_FRAME_CNT), index + 1);

		// The guest reads the frame back word by word from the descriptor's offset.
		std::vector<uint8_t> read;
		DEV9write32(SMAP_R_RXFIFO_RD_PTR, RxBd(index, 6) - 0x4000);
		while (read.size() < static_cast<size_t>(c.size))
		{
			const uint32_t word = DEV9read32(SMAP_R_RXFIFO_DATA);
			for (int b = 0; b < 4; b++)
				read.push_back(static_cast<uint8_t>(word >> (b * 8)));
		}
		EXPECT_EQ(DEV9read32(SMAP_R_RXFIFO_RD_PTR), start + c.advance);
		read.resize(static_cast<size_t>(c.size));
		EXPECT_EQ(read, std::vector<uint8_t>(frame.buffer, frame.buffer + c.size));

		start += c.advance;
		index++;
	}
}

TEST_F(SMAPController, ReceiveInterruptWaitsForTheAsynchronousStep)
{
	NetFrame frame = MakeFrame(60, 1);
	ClearScheduled();
	rx_process(&frame);
	rx_process(&frame);
	EXPECT_EQ(dev9.irqcause & SMAP_INTR_RXEND, 0) << "the receive thread leaves the cause alone";
	EXPECT_FALSE(IrqScheduled());

	DEV9async(1);
	EXPECT_EQ(dev9.irqcause & SMAP_INTR_RXEND, SMAP_INTR_RXEND);
	EXPECT_TRUE(IrqScheduled());

	// The guest clears the cause; with no new frame the next step raises nothing.
	DEV9write16(SMAP_R_INTR_CLR, SMAP_INTR_RXEND);
	EXPECT_EQ(dev9.irqcause & SMAP_INTR_RXEND, 0);
	DEV9async(1);
	EXPECT_EQ(dev9.irqcause & SMAP_INTR_RXEND, 0);
}

TEST_F(SMAPController, ReceiveWrapsAtTheFifoEnd)
{
	// A frame that ends exactly at the end leaves the pointer at 0, quietly.
	dev9.rxfifo_wr_ptr = SMAP_FIFO_SIZE - 64;
	DEV9write32(SMAP_R_RXFIFO_RD_PTR, SMAP_FIFO_SIZE - 64);
	NetFrame exact = MakeFrame(64, 3);
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		rx_process(&exact);
		EXPECT_EQ(log.Text(), "");
	}
	EXPECT_EQ(dev9.rxfifo_wr_ptr, 0);
	EXPECT_EQ(RxBd(0, 6), 0x4000 + SMAP_FIFO_SIZE - 64);
	EXPECT_EQ(std::memcmp(dev9.rxfifo + SMAP_FIFO_SIZE - 64, exact.buffer, 64), 0);

	// One that crosses the end continues at the FIFO's start, and the receive DMA follows it.
	dev9.rxfifo_wr_ptr = SMAP_FIFO_SIZE - 40;
	DEV9write32(SMAP_R_RXFIFO_RD_PTR, SMAP_FIFO_SIZE - 40);
	NetFrame crossing = MakeFrame(100, 9);
	rx_process(&crossing);
	EXPECT_EQ(dev9.rxfifo_wr_ptr, 60);
	EXPECT_EQ(RxBd(1, 6), 0x4000 + SMAP_FIFO_SIZE - 40);

	uint8_t* dst = iopMem + 0x20000;
	std::memset(dst, 0xCC, 128);
	DEV9write16(SPD_R_DMA_CTRL, 1);
	DEV9write8(SMAP_R_RXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
	DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(dst), 100 * 2);
	EXPECT_EQ(std::memcmp(dst, crossing.buffer, 100), 0);
	EXPECT_EQ(dst[100], 0xCC);
	EXPECT_EQ(DEV9read32(SMAP_R_RXFIFO_RD_PTR), 60u);
	EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_CTRL), 0) << "DMA enable cleared";
}

TEST_F(SMAPController, CanReceiveNeedsRoomAndFewerThan64Frames)
{
	struct Case
	{
		uint16_t wr;
		uint32_t rd;
		bool can;
	};
	static constexpr Case cases[] = {
		{0, 0, true},
		{14868, 0, true}, // 1,516 bytes free
		{14872, 0, false}, // 1,512
		{100, 104, false}, // all but 4 bytes held, across the end
		{100, 1616, true}, // 1,516 free across the end
		{100, 100 + 0x4000, true}, // a read pointer past 14 bits counts modulo the FIFO
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.wr << " " << c.rd);
		dev9.rxfifo_wr_ptr = c.wr;
		DEV9write32(SMAP_R_RXFIFO_RD_PTR, c.rd);
		EXPECT_EQ(rx_fifo_can_rx(), c.can);
	}

	// 64 frames unreleased: no more, whatever the FIFO holds.
	DEV9write8(SMAP_R_RXFIFO_CTRL, SMAP_FIFO_RESET);
	for (uint32_t i = 0; i < SMAP_BD_COUNT; i++)
	{
		ASSERT_TRUE(rx_fifo_can_rx()) << i;
		NetFrame frame = MakeFrame(60, static_cast<uint8_t>(i));
		rx_process(&frame);
	}
	EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_FRAME_CNT), 64);
	EXPECT_EQ(dev9.rxbdi, 0u);
	DEV9write32(SMAP_R_RXFIFO_RD_PTR, dev9.rxfifo_wr_ptr);
	EXPECT_FALSE(rx_fifo_can_rx());
	DEV9write8(SMAP_R_RXFIFO_FRAME_DEC, 1);
	EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_FRAME_CNT), 63);
	EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_FRAME_DEC), 1);
	EXPECT_TRUE(rx_fifo_can_rx());

	// A frame for a descriptor the guest has not emptied yet is dropped.
	const uint16_t wr = dev9.rxfifo_wr_ptr;
	NetFrame frame = MakeFrame(61, 0);
	TestLogCapture log;
	rx_process(&frame);
	EXPECT_TRUE(log.Contains("DEV9: ERROR : Discarding 64 bytes (RX0 not ready)"));
	EXPECT_EQ(dev9.rxfifo_wr_ptr, wr);
	EXPECT_EQ(dev9.rxbdi, 0u);
	EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_FRAME_CNT), 63);

	ReleaseRxFrames();
	rx_process(&frame);
	EXPECT_EQ(dev9.rxbdi, 1u);
}

TEST_F(SMAPController, FramesOfNoEthernetSizeAreDropped)
{
	for (const int32_t size : {-4, 0, 13, 1515, 2044, 0x7FFFFFFF})
	{
		SCOPED_TRACE(size);
		NetFrame frame = MakeFrame(size, 5);
		TestLogCapture log;
		rx_process(&frame);
		EXPECT_TRUE(log.Contains("DEV9: SMAP: Received frame of " + std::to_string(size) + " bytes outside 14 to 1514, dropped"));
		EXPECT_EQ(dev9.rxfifo_wr_ptr, 0);
		EXPECT_EQ(dev9.rxbdi, 0u);
		EXPECT_EQ(RxBd(0, 0), SMAP_BD_RX_EMPTY);
		EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_FRAME_CNT), 0);
	}
	DEV9async(1);
	EXPECT_EQ(dev9.irqcause & SMAP_INTR_RXEND, 0);
}

TEST_F(SMAPController, FifoResetsClearPointersAndCounts)
{
	NetFrame frame = MakeFrame(200, 1);
	rx_process(&frame);
	DEV9write32(SMAP_R_RXFIFO_RD_PTR, 64);
	DEV9write32(SMAP_R_TXFIFO_DATA, 0x11223344);
	DEV9write8(SMAP_R_TXFIFO_FRAME_INC, 0);
	DEV9write8(SMAP_R_TXFIFO_FRAME_INC, 0);
	dev9.txbdi = 5;
	dev9.txfifo_rd_ptr = 8;
	EXPECT_EQ(DEV9read8(SMAP_R_TXFIFO_FRAME_CNT), 2);
	EXPECT_EQ(DEV9read32(SMAP_R_TXFIFO_WR_PTR), 4u);

	DEV9write8(SMAP_R_RXFIFO_CTRL, SMAP_FIFO_RESET | SMAP_FIFO_DMA_ENABLE);
	EXPECT_EQ(dev9.rxbdi, 0u);
	EXPECT_EQ(dev9.rxfifo_wr_ptr, 0);
	EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_FRAME_CNT), 0);
	EXPECT_EQ(DEV9read32(SMAP_R_RXFIFO_RD_PTR), 0u);
	EXPECT_EQ(DEV9read32(SMAP_R_RXFIFO_SIZE), 0x4000u);
	EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_CTRL), SMAP_FIFO_DMA_ENABLE) << "stored without the reset bit";

	DEV9write8(SMAP_R_TXFIFO_CTRL, SMAP_FIFO_RESET);
	EXPECT_EQ(dev9.txbdi, 0u);
	EXPECT_EQ(dev9.txfifo_rd_ptr, 0);
	EXPECT_EQ(DEV9read8(SMAP_R_TXFIFO_FRAME_CNT), 0);
	EXPECT_EQ(DEV9read32(SMAP_R_TXFIFO_WR_PTR), 0u);
	EXPECT_EQ(DEV9read32(SMAP_R_TXFIFO_SIZE), 0x4000u);
	EXPECT_EQ(DEV9read8(SMAP_R_TXFIFO_CTRL), 0);
}

TEST_F(SMAPController, FifoDataRegistersWrapByteByByte)
{
	// A write pointer two bytes before the end: the word's last two bytes land at the start.
	DEV9write32(SMAP_R_TXFIFO_WR_PTR, SMAP_FIFO_SIZE - 2);
	DEV9write32(SMAP_R_TXFIFO_DATA, 0x44332211);
	EXPECT_EQ(dev9.txfifo[SMAP_FIFO_SIZE - 2], 0x11);
	EXPECT_EQ(dev9.txfifo[SMAP_FIFO_SIZE - 1], 0x22);
	EXPECT_EQ(dev9.txfifo[0], 0x33);
	EXPECT_EQ(dev9.txfifo[1], 0x44);
	EXPECT_EQ(DEV9read32(SMAP_R_TXFIFO_WR_PTR), 2u);

	dev9.rxfifo[SMAP_FIFO_SIZE - 1] = 0xAA;
	dev9.rxfifo[0] = 0xBB;
	dev9.rxfifo[1] = 0xCC;
	dev9.rxfifo[2] = 0xDD;
	DEV9write32(SMAP_R_RXFIFO_RD_PTR, SMAP_FIFO_SIZE - 1);
	EXPECT_EQ(DEV9read32(SMAP_R_RXFIFO_DATA), 0xDDCCBBAAu);
	EXPECT_EQ(DEV9read32(SMAP_R_RXFIFO_RD_PTR), 3u);
}

TEST_F(SMAPController, DmaMovesWordsOnlyWhenEnabledAndNoByteBeyondTheCount)
{
	uint8_t* mem = iopMem + 0x30000;
	for (int i = 0; i < 16; i++)
		mem[i] = static_cast<uint8_t>(0xA0 + i);
	DEV9write16(SPD_R_DMA_CTRL, 1);

	// Without DMA enable nothing moves.
	DEV9writeDMA8Mem(reinterpret_cast<uint32_t*>(mem), 8 * 2);
	EXPECT_EQ(DEV9read32(SMAP_R_TXFIFO_WR_PTR), 0u);
	EXPECT_EQ(dev9.txfifo[0], 0);

	// Transmit: 10 bytes advance the write pointer by three words; the last word takes two bytes.
	std::memset(dev9.txfifo, 0xEE, 16);
	DEV9write8(SMAP_R_TXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
	DEV9writeDMA8Mem(reinterpret_cast<uint32_t*>(mem), 10 * 2);
	EXPECT_EQ(std::memcmp(dev9.txfifo, mem, 10), 0);
	EXPECT_EQ(dev9.txfifo[10], 0xEE);
	EXPECT_EQ(DEV9read32(SMAP_R_TXFIFO_WR_PTR), 12u);
	EXPECT_EQ(DEV9read8(SMAP_R_TXFIFO_CTRL), 0);

	// Receive: the mirror, writing no IOP byte past the count.
	for (int i = 0; i < 16; i++)
		dev9.rxfifo[i] = static_cast<uint8_t>(0x50 + i);
	uint8_t* dst = iopMem + 0x31000;
	std::memset(dst, 0xCC, 16);
	DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(dst), 6 * 2);
	EXPECT_EQ(dst[0], 0xCC) << "not enabled";
	DEV9write8(SMAP_R_RXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
	DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(dst), 6 * 2);
	EXPECT_EQ(std::memcmp(dst, dev9.rxfifo, 6), 0);
	EXPECT_EQ(dst[6], 0xCC);
	EXPECT_EQ(DEV9read32(SMAP_R_RXFIFO_RD_PTR), 8u);
	EXPECT_EQ(DEV9read8(SMAP_R_RXFIFO_CTRL), 0);

	// The last bytes of IOP memory: the transfer stays inside it.
	uint8_t* end = iopMem + SysMemory::GetIOPRAMSize() - 6;
	DEV9write8(SMAP_R_RXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
	DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(end), 6 * 2);
	EXPECT_EQ(std::memcmp(end, dev9.rxfifo + 8, 6), 0);
	DEV9write8(SMAP_R_TXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
	DEV9writeDMA8Mem(reinterpret_cast<uint32_t*>(end), 6 * 2);
	EXPECT_EQ(std::memcmp(dev9.txfifo + 12, end, 6), 0);
}

TEST_F(SMAPController, TransmitConsumesReadyDescriptors)
{
	// Three frames queued; the middle one is too big and is consumed without being sent.
	SetTxBd(0, SMAP_BD_TX_READY, 60, 0x1000);
	SetTxBd(1, SMAP_BD_TX_READY, 1515, 0x1040);
	SetTxBd(2, SMAP_BD_TX_READY | 0x0100, 1514, 0x1040);
	SetTxBd(3, 0, 60, 0x1000);
	for (int i = 0; i < 3; i++)
		DEV9write8(SMAP_R_TXFIFO_FRAME_INC, 0);
	ClearScheduled();
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		StartTransmit(SMAP_E3_TX_GNP_0);
		EXPECT_TRUE(log.Contains("DEV9: Sending Packet from base 0, size 60"));
		EXPECT_TRUE(log.Contains("DEV9: SMAP: ERROR : Trying to send packet too big."));
		EXPECT_TRUE(log.Contains("DEV9: Sending Packet from base 40, size 1514"));
		EXPECT_FALSE(log.Contains("Warped read"));
		EXPECT_FALSE(log.Contains("SMAP_E3_TX_GNP_0 not set"));
		EXPECT_FALSE(log.Contains("extra bits set"));
		EXPECT_FALSE(log.Contains("Detection Hack"));
	}
	for (uint32_t i = 0; i < 3; i++)
		EXPECT_EQ(TxBd(i, 0) & SMAP_BD_TX_READY, 0) << i;
	EXPECT_EQ(TxBd(2, 0), 0x0100) << "other status bits kept";
	EXPECT_EQ(dev9.txbdi, 3u);
	EXPECT_EQ(DEV9read8(SMAP_R_TXFIFO_FRAME_CNT), 0);
	EXPECT_EQ(dev9.irqcause & (SMAP_INTR_TXEND | SMAP_INTR_TXDNV), SMAP_INTR_TXEND);
	EXPECT_TRUE(IrqScheduled());
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_TxMODE0_H), 0) << "the go bit is cleared";

	// Nothing ready: the not-ready interrupt, nothing consumed.
	dev9.irqcause = 0;
	TestLogCapture log;
	StartTransmit(SMAP_E3_TX_GNP_0 | 0x0001);
	EXPECT_TRUE(log.Contains("DEV9: SMAP: WARN : Current BD_TX was not ready, but packet send request was made"));
	EXPECT_TRUE(log.Contains("DEV9: SMAP_R_EMAC3_TxMODE0_L: extra bits set !"));
	EXPECT_EQ(dev9.irqcause, SMAP_INTR_TXDNV);
	EXPECT_EQ(dev9.txbdi, 3u);
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_TxMODE0_L), 0x0001);
}

TEST_F(SMAPController, TransmitAcrossTheFifoEndAndItsWarnings)
{
	struct Case
	{
		uint16_t pointer;
		uint16_t length;
		const char* expected;
	};
	const Case cases[] = {
		{0x1000 + 16000, 1000, "DEV9: Warped read, was=384, sz=1000, sz-was=616"},
		{0x1000 + 16380, 14, "DEV9: Warped read, was=4, sz=14, sz-was=10"},
		{0x0800, 60, "DEV9: SMAP: ERROR: odd , !pbd->pointer>0x1000 | 0x800 60"},
		{0x1000, 60, "DEV9: SMAP_R_EMAC3_TxMODE0_L: SMAP_E3_TX_GNP_0 not set"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.expected);
		SetTxBd(dev9.txbdi, SMAP_BD_TX_READY, c.length, c.pointer);
		TestLogCapture log(Console::LogLevel::Verbose);
		StartTransmit(c.pointer == 0x1000 ? 0 : SMAP_E3_TX_GNP_0);
		EXPECT_TRUE(log.Contains(c.expected)) << log.Text();
		EXPECT_EQ(TxBd(dev9.txbdi - 1, 0), 0);
	}
}

TEST_F(SMAPController, AdapterDetectionPatternRaisesBothInterrupts)
{
	for (uint32_t k = 0; k < 1516; k += 4)
		DEV9write32(SMAP_R_TXFIFO_DATA, k);
	SetTxBd(0, SMAP_BD_TX_READY, 1514, 0x1000);
	{
		TestLogCapture log;
		StartTransmit(SMAP_E3_TX_GNP_0);
		EXPECT_TRUE(log.Contains("DEV9: Adapter Detection Hack - Resetting RX/TX"));
	}
	EXPECT_EQ(dev9.irqcause, SMAP_INTR_RXEND | SMAP_INTR_TXDNV | SMAP_INTR_TXEND);

	// One word off, or another length or pointer: an ordinary frame.
	struct Case
	{
		uint16_t length;
		uint16_t pointer;
		uint32_t broken_word;
	};
	static constexpr Case cases[] = {{1514, 0x1000, 1512}, {1513, 0x1000, 0}, {1514, 0x1004, 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.length << " " << c.pointer << " " << c.broken_word);
		const uint8_t saved = dev9.txfifo[c.broken_word];
		if (c.broken_word)
			dev9.txfifo[c.broken_word] ^= 1;
		dev9.irqcause = 0;
		SetTxBd(dev9.txbdi, SMAP_BD_TX_READY, c.length, c.pointer);
		TestLogCapture log;
		StartTransmit(SMAP_E3_TX_GNP_0);
		EXPECT_FALSE(log.Contains("Detection Hack"));
		EXPECT_EQ(dev9.irqcause, SMAP_INTR_TXEND);
		dev9.txfifo[c.broken_word] = saved;
	}
}

TEST_F(SMAPController, Mode0ActsOnItsSecondHalfOnly)
{
	DEV9write16(SMAP_R_EMAC3_MODE0_H, 0x2000); // soft reset
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_MODE0_H), 0x2000);
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_MODE0_L), 0);
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_STA_CTRL_L), 0);

	DEV9write16(SMAP_R_EMAC3_MODE0_L, 0x1234);
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_MODE0_H), 0xC000) << "reset done, both MACs idle";
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_MODE0_L), 0x1234);
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_STA_CTRL_L), 0x8000) << "operation complete";
	EXPECT_EQ(DEV9read32(SMAP_R_EMAC3_MODE0_H), 0x1234C000u) << "the lower address's word in bits 0-15";

	// A 32-bit write puts its low half at the address: here the register's high half.
	DEV9write32(SMAP_R_EMAC3_MODE0_H, 0x00002000);
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_MODE0_H), 0xC000);
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_MODE0_L), 0);

	// Other registers only store, transmit mode 1 without a word.
	for (const uint32_t reg : {0x04u, 0x0Cu, 0x10u, 0x24u, 0x2Cu, 0x58u, 0x60u, 0x6Cu})
	{
		SCOPED_TRACE(reg);
		TestLogCapture log(Console::LogLevel::Verbose);
		DEV9write32(SMAP_EMAC3_REGBASE + reg, 0x56781234);
		EXPECT_EQ(DEV9read32(SMAP_EMAC3_REGBASE + reg), 0x56781234u);
		char line[64];
		std::snprintf(line, sizeof(line), "DEV9: SMAP: emac3 write  %x=12345678", SMAP_EMAC3_REGBASE + reg);
		EXPECT_EQ(log.Contains(line), reg != 0x0C) << log.Text();
	}
}

TEST_F(SMAPController, PhyReadsAndWrites)
{
	dev9.phyregs[1] = 0x7800;
	dev9.phyregs[5] = 0x45E1;
	struct Case
	{
		uint32_t control;
		uint32_t result;
		uint16_t reg;
		uint16_t stored;
	};
	static constexpr Case cases[] = {
		{SMAP_E3_PHY_READ | 1, 0x7824u << 16 | 0x9001, 1, 0x7800}, // link up and negotiated, register unchanged
		{SMAP_E3_PHY_READ | 16, 0x0015u << 16 | 0x9010, 16, 0},
		{SMAP_E3_PHY_READ | 5, 0x45E1u << 16 | 0x9005, 5, 0x45E1},
		{0x8000u << 16 | SMAP_E3_PHY_WRITE | 0, 0x8000u << 16 | 0xA000, 0, 0x0001}, // reset
		{0x3100u << 16 | SMAP_E3_PHY_WRITE | 0, 0x3100u << 16 | 0xA000, 0, 0x3101},
		{0x01E1u << 16 | SMAP_E3_PHY_WRITE | 4, 0x01E1u << 16 | 0xA004, 4, 0x01E1},
		{0x1234u << 16 | 0x0003, 0x1234u << 16 | 0x0003, 3, 0}, // neither: stored, not complete
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.control);
		EXPECT_EQ(StaCtrl(c.control), c.result);
		EXPECT_EQ(dev9.phyregs[c.reg], c.stored);
	}

	// The guest's 32-bit form: control in the high half of the written value, data in the low.
	DEV9write32(SMAP_R_EMAC3_STA_CTRL_H, (SMAP_E3_PHY_WRITE | 7) << 16 | 0xBEEF);
	EXPECT_EQ(dev9.phyregs[7], 0xBEEF);
	EXPECT_EQ(DEV9read16(SMAP_R_EMAC3_STA_CTRL_L), SMAP_E3_PHY_OP_COMP | SMAP_E3_PHY_WRITE | 7);
}

TEST_F(SMAPController, DescriptorsAreByteSwappedForTheGuestWhenAsked)
{
	DEV9write8(SMAP_R_BD_MODE, 1);
	EXPECT_EQ(DEV9read8(SMAP_R_BD_MODE), 1);
	DEV9write16(SMAP_BD_TX_BASE + 2, 0x1234);
	EXPECT_EQ(dev9.dev9R[0x3002] | dev9.dev9R[0x3003] << 8, 0x3412);
	EXPECT_EQ(smap_read16(SMAP_BD_TX_BASE + 2), 0x1234);
	EXPECT_EQ(RxBd(0, 0), 0x0080) << "the empty mark, swapped";
	DEV9write16(SMAP_R_TXFIFO_WR_PTR, 0x1234);
	EXPECT_EQ(DEV9read16(SMAP_R_TXFIFO_WR_PTR), 0x1234) << "registers outside the descriptors are not swapped";

	// A descriptor the guest writes swapped is sent as SMAP reads it.
	SetTxBd(0, 0x0080, 0x3C00, 0x0010);
	StartTransmit(SMAP_E3_TX_GNP_0);
	EXPECT_EQ(dev9.txbdi, 1u);
	EXPECT_EQ(dev9.irqcause & SMAP_INTR_TXDNV, 0);

	// A received frame's descriptor reads swapped, too.
	NetFrame frame = MakeFrame(61, 0);
	rx_process(&frame);
	EXPECT_EQ(RxBd(0, 4), 0x3D00);
	EXPECT_EQ(RxBd(0, 6), 0x0040);

	DEV9write8(SMAP_R_BD_MODE, 0);
	EXPECT_EQ(DEV9read8(SMAP_R_BD_MODE), 0);
	DEV9write16(SMAP_BD_TX_BASE + 2, 0x1234);
	EXPECT_EQ(dev9.dev9R[0x3002] | dev9.dev9R[0x3003] << 8, 0x1234);
	EXPECT_EQ(RxBd(0, 4), 61);
}
