#include "core/EE/memory/Hw.h"
#include "core/EE/memory/HwSystem.h"
#include "core/IOP/Pgif.h"

#include "tests/core/EE/EEHwTestSupport.h"
#include "tests/TestLogCapture.h"
#include "tests/support/PgifTestSeams.h"

#include <string>
#include <vector>

namespace
{
	class HwSystemTest : public EETestSupport::EETest
	{
	protected:
		void SetUp() override
		{
			EETest::SetUp();
			TraceLog::EEConsole.SetEnabled(true);
		}

		static void ConsoleBytes(const std::vector<uint8_t>& bytes)
		{
			for (const uint8_t c : bytes)
				hwWrite8<0xF>(HwSys::SIO_TXFIFO, c);
		}
	};
} // namespace

TEST_F(HwSystemTest, ConsoleLinesReachTheEEConsoleLog)
{
	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		std::string logged;
		std::string left;
	};
	const Case cases[] = {
		{"CR LF ends one line", {'H', 'i', '\r', '\n'}, "Hi\n", ""},
		{"CR alone ends a line", {'H', 'i', '\r', 'x'}, "Hi\n", "x"},
		{"LF alone ends a line", {'H', 'i', '\n'}, "Hi\n", ""},
		{"CR LF LF gives one more, empty line", {'H', 'i', '\r', '\n', '\n'}, "Hi\n\n", ""},
		{"no end yet", {'a', 'b'}, "", "ab"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		hwResetRegisters();
		eeSioConsoleClearCarriageReturn();
		TestLogCapture log;
		ConsoleBytes(c.bytes);
		EXPECT_EQ(log.Text(), c.logged);
		EXPECT_EQ(eeSioTxLine, c.left);
	}
}

TEST_F(HwSystemTest, ConsoleLineIsCutAt1024Bytes)
{
	// The first 1024 bytes are handed over at once; the console log source writes its line out
	// when the line ends.
	TestLogCapture log;
	ConsoleBytes(std::vector<uint8_t>(1100, 'a'));
	EXPECT_EQ(eeSioTxLine, std::string(76, 'a'));
	EXPECT_EQ(log.Text(), "");
	ConsoleBytes({'\n'});
	EXPECT_TRUE(eeSioTxLine.empty());
	EXPECT_EQ(log.Text(), std::string(1100, 'a') + "\n");
}

TEST_F(HwSystemTest, WideConsoleWritesEmitFourBytes)
{
	TestLogCapture log;
	hwWrite32<0xF>(HwSys::SIO_TXFIFO, 0x0A696841);
	EXPECT_EQ(log.Text(), "Ahi\n");
	EXPECT_TRUE(eeSioTxLine.empty());

	// A byte to another lane is merged into the stored word (0) and sent as four bytes.
	hwWrite8<0xF>(HwSys::SIO_TXFIFO + 1, 'Z');
	EXPECT_EQ(eeSioTxLine, std::string("\0Z\0\0", 4));
	// The port itself never stores.
	EXPECT_EQ(psHu32(HwSys::SIO_TXFIFO), 0u);
}

TEST_F(HwSystemTest, ConsoleOffCollectsAndDropsLines)
{
	TraceLog::EEConsole.SetEnabled(false);
	TestLogCapture log;
	ConsoleBytes({'H', 'i', '\n'});
	EXPECT_TRUE(eeSioTxLine.empty());
	EXPECT_EQ(log.Text(), "");
}

TEST_F(HwSystemTest, SioReceivePort)
{
	EXPECT_EQ(hwRead32<0xF>(HwSys::SIO_ISR), 0u);
	EXPECT_EQ(hwRead8<0xF>(HwSys::SIO_RXFIFO), 0u);
	eeSioRxQueue = {'o', 'k'};
	EXPECT_EQ(hwRead32<0xF>(HwSys::SIO_ISR), 0xF00u);
	EXPECT_EQ(hwRead8<0xF>(HwSys::SIO_RXFIFO), 'o');
	EXPECT_EQ(hwRead8<0xF>(HwSys::SIO_RXFIFO), 'k');
	EXPECT_EQ(hwRead32<0xF>(HwSys::SIO_ISR), 0u);
}

TEST_F(HwSystemTest, IntcStatusClearsAndMaskToggles)
{
	psHu32(HwReg::INTC_STAT) = 0x104;
	hwWrite32<0xF>(HwReg::INTC_STAT, 0x4);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT), 0x100u);
	psHu32(HwReg::INTC_STAT) = 0x104;
	hwWrite8<0xF>(HwReg::INTC_STAT + 1, 0x01);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT), 0x4u);
	psHu32(HwReg::INTC_STAT) = 0x104;
	hwWrite16<0xF>(HwReg::INTC_STAT, 0x0100);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT), 0x4u);
	// Any word of the slot clears INTC_STAT; it reads its own word back.
	psHu32(HwReg::INTC_STAT) = 0x104;
	psHu32(HwReg::INTC_STAT + 4) = 0x55;
	hwWrite32<0xF>(HwReg::INTC_STAT + 4, 0x100);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT), 0x4u);
	EXPECT_EQ(hwRead32<0xF>(HwReg::INTC_STAT + 4), 0x55u);

	psHu32(HwReg::INTC_MASK) = 0x3;
	hwWrite32<0xF>(HwReg::INTC_MASK, 0x1);
	EXPECT_EQ(psHu32(HwReg::INTC_MASK), 0x2u);
	hwWrite32<0xF>(HwReg::INTC_MASK, 0x10001);
	EXPECT_EQ(psHu32(HwReg::INTC_MASK), 0x3u);
	hwWrite8<0xF>(HwReg::INTC_MASK, 0x2);
	EXPECT_EQ(psHu32(HwReg::INTC_MASK), 0x1u);
}

TEST_F(HwSystemTest, UnmaskingAPendingInterruptBringsTheEventTestForward)
{
	cpuRegs.CP0.Status = 0x10401; // IE, EIE, INT0 unmasked
	cpuRegs.cycle = 100;
	cpuRegs.nextEventTest = 5000;
	psHu32(HwReg::INTC_STAT) = 0x4;
	hwWrite32<0xF>(HwReg::INTC_MASK, 0x4);
	EXPECT_LE(cpuRegs.nextEventTest, 104u);
}

TEST_F(HwSystemTest, SbusRegisters)
{
	psHu32(HwSys::SBUS_F220) = 0x1;
	hwWrite32<0xF>(HwSys::SBUS_F220, 0x10);
	EXPECT_EQ(psHu32(HwSys::SBUS_F220), 0x11u);
	psHu32(HwSys::SBUS_F230) = 0xFF;
	hwWrite32<0xF>(HwSys::SBUS_F230, 0x0F);
	EXPECT_EQ(psHu32(HwSys::SBUS_F230), 0xF0u);

	// Control: only bit 8 is stored; bit 19 switches the IOP to PS1 mode.
	hwWrite32<0xF>(HwSys::SBUS_F240, 0x00080100);
	EXPECT_EQ(psHu32(HwSys::SBUS_F240), 0x100u);
	EXPECT_NE(iopHwIcfg & 8, 0u);
	EXPECT_EQ(hwRead32<0xF>(HwSys::SBUS_F240), 0xF0000102u | 0x100u);
	hwWrite32<0xF>(HwSys::SBUS_F240, 0x00040000);
	EXPECT_EQ(psHu32(HwSys::SBUS_F240), 0u);

	// D_ENABLEW goes to the DMAC, which sets D_ENABLER with it.
	hwWrite32<0xF>(HwReg::D_ENABLEW, 0x10000);
	EXPECT_EQ(psHu32(HwReg::D_ENABLEW), 0x10000u);
	EXPECT_EQ(psHu32(HwReg::D_ENABLER), 0x10000u);
}

TEST_F(HwSystemTest, RdramAnswersFromTheCommandRegister)
{
	hwWrite32<0xF>(HwSys::MCH_RICM, 0x00210040);
	EXPECT_EQ(hwRead32<0xF>(HwSys::MCH_DRD), 0u); // bits 6-9 set
	EXPECT_EQ(hwRead32<0xF>(HwSys::MCH_RICM), 0u);
	hwWrite32<0xF>(HwSys::MCH_RICM, 0x00210000);
	EXPECT_EQ(hwRead32<0xF>(HwSys::MCH_DRD), 0x1Fu);
	EXPECT_EQ(hwRead32<0xF>(HwSys::MCH_DRD), 0x1Fu);
	EXPECT_EQ(hwRead32<0xF>(HwSys::MCH_DRD), 0u);

	// Initialisation is not asked for while MCH_DRD bit 7 is set.
	psHu32(HwSys::MCH_DRD) = 0x80;
	hwWrite32<0xF>(HwSys::MCH_RICM, 0x00210040);
	hwWrite32<0xF>(HwSys::MCH_RICM, 0x00210000);
	EXPECT_EQ(hwRead32<0xF>(HwSys::MCH_DRD), 0u);

	struct Case
	{
		uint32_t ricm;
		uint32_t drd;
	};
	const Case cases[] = {{0x00230000, 0x0D0D}, {0x00240000, 0x0090}, {0x0040001D, 0x1D}, {0x00250000, 0}};
	for (const Case& c : cases)
	{
		hwWrite32<0xF>(HwSys::MCH_RICM, c.ricm);
		EXPECT_EQ(hwRead32<0xF>(HwSys::MCH_DRD), c.drd) << std::hex << c.ricm;
	}
	// Stored with bit 31 cleared.
	hwWrite32<0xF>(HwSys::MCH_RICM, 0x80230000);
	EXPECT_EQ(psHu32(HwSys::MCH_RICM), 0x00230000u);
}

TEST_F(HwSystemTest, WideReads)
{
	TestLogCapture log(Console::LogLevel::Verbose);
	psHu32(HwSys::SIF2_FIFO) = 0x13579BDF;
	EXPECT_EQ(hwRead64<0xF>(HwSys::SIF2_FIFO), 0x13579BDF13579BDFull);
	EXPECT_EQ(hwRead64<0xF>(0x1000F3F0), 0u);
	EXPECT_TRUE(log.Contains("64bit read from 1000f3f0 wibble"));

	psHu32(0x1000F500) = 0x2468;
	EXPECT_EQ(hwRead64<0xF>(0x1000F500), 0x2468u);
	const r128 q = hwRead128<0xF>(HwReg::INTC_STAT);
	EXPECT_TRUE(log.Contains("128bit read from 1000f000 wibble"));
	uint32_t words[4];
	std::memcpy(words, &q, sizeof(words));
	for (const uint32_t word : words)
		EXPECT_EQ(word, 0x13579BDFu);

	// Wide writes take their low word; the PS1 GPU window goes to its interface, which keeps its
	// information words and takes no command from the EE.
	hwWrite64<0xF>(0x1000F500, 0xFFFFFFFF00001111ull);
	EXPECT_EQ(psHu32(0x1000F500), 0x1111u);
	EXPECT_EQ(psHu32(0x1000F504), 0u);
	hwWrite32<0xF>(0x1000F310, 0x1234);
	hwWrite128<0xF>(0x1000F3C0, _mm_set1_epi32(0x77));
	EXPECT_EQ(psHu32(0x1000F310), 0x1234u);
	EXPECT_EQ(psHu32(0x1000F3C0), 0u);
	EXPECT_EQ(TestPgif::CommandFifoCount(), 0u);
	EXPECT_TRUE(log.Contains("PGIF QW CMD write!"));

	// A quadword read of the data port pops four words of the interface's data FIFO.
	PGIF::Reset();
	for (uint32_t w = 1; w <= 4; w++)
		PGIF::WriteRegister32(PGIF::DATA_PORT, w);
	const r128 fifo = hwRead128<0xF>(PGIF::DATA_PORT);
	std::memcpy(words, &fifo, sizeof(words));
	EXPECT_EQ(words[0], 1u);
	EXPECT_EQ(words[3], 4u);
	EXPECT_EQ(TestPgif::DataFifoCount(), 0u);
	PGIF::Reset();
}

TEST_F(HwSystemTest, IntcSpinDetectionSkipsToTheNextEvent)
{
	struct Case
	{
		uint64_t last_event_test;
		uint32_t icfg;
		uint64_t want_cycle;
	};
	const Case cases[] = {{990, 0, 5000}, {995, 0, 1000}, {990, 8, 1000}};
	for (const Case& c : cases)
	{
		cpuRegs.cycle = 1000;
		cpuRegs.lastEventTest = c.last_event_test;
		cpuRegs.nextEventTest = 5000;
		iopHwIcfg = c.icfg;
		psHu32(HwReg::INTC_STAT) = 0x4;
		EXPECT_EQ(hwRead32IntcSpin(HwReg::INTC_STAT), 0x4u);
		EXPECT_EQ(cpuRegs.cycle, c.want_cycle) << c.last_event_test << " " << c.icfg;
	}

	// A next event already due, other addresses and the plain read leave the cycle alone.
	iopHwIcfg = 0;
	cpuRegs.cycle = 1000;
	cpuRegs.lastEventTest = 0;
	cpuRegs.nextEventTest = 900;
	hwRead32IntcSpin(HwReg::INTC_STAT);
	EXPECT_EQ(cpuRegs.cycle, 1000u);
	cpuRegs.nextEventTest = 5000;
	EXPECT_EQ(hwRead16IntcSpin(HwReg::INTC_MASK), 0u);
	hwRead32<0xF>(HwReg::INTC_STAT);
	EXPECT_EQ(cpuRegs.cycle, 1000u);
	EXPECT_EQ(hwRead16IntcSpin(HwReg::INTC_STAT + 2), 0u);
	EXPECT_EQ(cpuRegs.cycle, 5000u);
}
