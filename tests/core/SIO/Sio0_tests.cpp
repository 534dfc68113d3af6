#include "tests/core/IOP/IopTestSupport.h"
#include "tests/core/SIO/FramingTestPad.h"

#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/IOP/IopHw.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Sio0.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/McdSlots.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr uint32_t SIO0_DATA = 0x1F801040;
	constexpr uint32_t SIO0_STAT = 0x1F801044;
	constexpr uint32_t SIO0_MODE = 0x1F801048;
	constexpr uint32_t SIO0_CTRL = 0x1F80104A;
	constexpr uint32_t SIO0_BAUD = 0x1F80104E;
	constexpr uint32_t SIO0_IRQ_BIT = 1u << 7;

	// The fields of a "Sio0" section in their order.
	struct Sio0TestSection
	{
		uint32_t txData = 0;
		uint32_t rxData = 0;
		uint32_t stat = 0;
		uint16_t mode = 0;
		uint16_t ctrl = 0;
		uint16_t baud = 0;
		uint8_t flag = 0;
		uint32_t reserved = 0;
		uint8_t deviceByte = 0;
		uint8_t cardCommand = 0;
		bool reserved1 = false;
		bool reserved2 = false;
		uint8_t port = 0;
		uint8_t slot = 0;

		void DoFields(StateWrapper& sw)
		{
			EXPECT_TRUE(sw.DoMarker("Sio0"));
			sw.Do(&txData);
			sw.Do(&rxData);
			sw.Do(&stat);
			sw.Do(&mode);
			sw.Do(&ctrl);
			sw.Do(&baud);
			sw.Do(&flag);
			sw.Do(&reserved);
			sw.Do(&deviceByte);
			sw.Do(&cardCommand);
			sw.DoBool(&reserved1);
			sw.DoBool(&reserved2);
			sw.Do(&port);
			sw.Do(&slot);
		}

		std::vector<uint8_t> Bytes() const
		{
			Sio0TestSection s = *this;
			StateWrapper::VectorMemoryStream stream;
			StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
			s.DoFields(sw);
			return stream.GetBuffer();
		}

		static Sio0TestSection FromBytes(const std::vector<uint8_t>& bytes)
		{
			Sio0TestSection s;
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			s.DoFields(sw);
			EXPECT_FALSE(sw.HasError());
			return s;
		}
	};

	class Sio0Test : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopTest::IopFixture::SetUp();
			m_saved_handler = iopEventHandlers[IopEvt_SIO];
			Sio0Devices::InstallIopDevices();
			g_Sio0 = Sio0();
			g_Sio0.FullReset();
			Pad::Shutdown();
			TestMcdSlots::overrides.is_present = [](uint32_t, uint32_t) { return false; };
		}

		void TearDown() override
		{
			Pad::Shutdown();
			g_Sio0 = Sio0();
			MemoryCardProtocol::ResetStates();
			iopEventHandlers[IopEvt_SIO] = m_saved_handler;
			IopTest::IopFixture::TearDown();
		}

		static uint8_t Exchange(uint8_t value)
		{
			iopMemWrite8(SIO0_DATA, value);
			return iopMemRead8(SIO0_DATA);
		}

		static uint32_t Stat() { return iopMemRead32(SIO0_STAT); }
		static void Ctrl(uint16_t value) { iopMemWrite16(SIO0_CTRL, value); }
		static bool SioEventPending() { return (iopRegs.pendingEvents & (1u << IopEvt_SIO)) != 0; }

		static std::shared_ptr<FramingTestPad> Plug(uint32_t position, uint8_t modeId)
		{
			auto pad = std::make_shared<FramingTestPad>(position, modeId);
			Pad::SetPad(position, pad);
			return pad;
		}

		static std::vector<uint8_t> Save()
		{
			StateWrapper::VectorMemoryStream stream;
			StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
			EXPECT_TRUE(g_Sio0.DoState(sw));
			return stream.GetBuffer();
		}

		// The port's state as its save-state section holds it.
		static Sio0TestSection Saved() { return Sio0TestSection::FromBytes(Save()); }

		static bool Load(const std::vector<uint8_t>& bytes)
		{
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			return g_Sio0.DoState(sw);
		}

	private:
		TestMcdSlots::Installation m_cards;
		void (*m_saved_handler)() = nullptr;
	};

	// One byte of a transfer: what goes out, what comes back (-1: the last byte of the transfer
	// before, which an address byte answers), ACK after it and the device byte after it.
	struct Sio0TestStep
	{
		uint8_t out;
		int in;
		bool ack;
		uint8_t device;
	};
} // namespace

// The first byte of a transfer names the device: the controller of the selected port, a memory
// card, or nothing known. ACK shows once in STAT after each acknowledged byte; a byte that leaves it
// clear ends the transfer. The empty position keeps the transfer open until CTRL ends it.
TEST_F(Sio0Test, AddressBytesRouteTheTransfer)
{
	Plug(0, 0x41);
	const struct
	{
		const char* what;
		uint16_t ctrl;
		std::vector<Sio0TestStep> steps;
	} transfers[] = {
		{"controller, port 0", 0x0001,
			{{0x01, -1, true, 0x01}, {0x42, 0x41, true, 0x01}, {0x00, 0x5A, true, 0x01}, {0x00, 0xAA, true, 0x01},
				{0x00, 0x55, false, 0x00}}},
		{"unknown device", 0x0001, {{0x21, -1, true, 0x21}, {0x00, 0xFF, false, 0x00}}},
		{"memory card, none inserted", 0x0001, {{0x81, -1, true, 0x81}, {0x52, 0x00, false, 0x00}}},
		{"memory card, unknown command", 0x0001, {{0x81, -1, true, 0x81}, {0x58, 0x00, false, 0x00}}},
		{"nothing on port 1", 0x2001,
			{{0x01, -1, true, 0x01}, {0x42, 0xFF, true, 0x01}, {0x00, 0xFF, true, 0x01}, {0x00, 0xFF, true, 0x01},
				{0x00, 0xFF, true, 0x01}}},
	};
	uint8_t last = 0;
	for (const auto& t : transfers)
	{
		SCOPED_TRACE(t.what);
		Ctrl(t.ctrl);
		for (const Sio0TestStep& s : t.steps)
		{
			SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(s.out));
			const uint8_t in = Exchange(s.out);
			EXPECT_EQ(in, s.in < 0 ? last : s.in);
			EXPECT_EQ((Stat() & Sio0::STAT_ACK) != 0, s.ack);
			EXPECT_EQ(Stat() & Sio0::STAT_ACK, 0u);
			EXPECT_EQ(Saved().deviceByte, s.device);
			last = in;
		}
	}
	Ctrl(0);
	EXPECT_EQ(Saved().deviceByte, 0);
}

// Selecting the other port in the middle of a controller transfer sends the following bytes to
// that port's controller, which saw no address byte.
TEST_F(Sio0Test, PortSelectMidTransferReachesTheOtherController)
{
	Plug(0, 0x41);
	Plug(1, 0x73);
	Ctrl(0x0001);
	Exchange(0x01);
	Ctrl(0x2001);
	EXPECT_EQ(Saved().port, 1);
	EXPECT_EQ(Exchange(0x42), 0x00);
	EXPECT_EQ(Exchange(0x42), 0x73);
	EXPECT_EQ(Exchange(0x00), 0x5A);
}

// DATA writes set TX ready, RX not empty and TX finished, also when refused (CTRL bit 0 clear:
// logged, dropped, no interrupt scheduled); DATA reads clear RX not empty.
TEST_F(Sio0Test, DataReadsAndWritesSetTheStatusBits)
{
	{
		TestLogCapture log;
		iopMemWrite8(SIO0_DATA, 0x01);
		EXPECT_TRUE(log.Contains("Sio0::SetTxData(01) CTRL in illegal state, exiting instantly")) << log.Text();
	}
	EXPECT_EQ(Saved().deviceByte, 0);
	EXPECT_FALSE(SioEventPending());
	EXPECT_EQ(Stat(), 0x07u);

	Ctrl(0x0001);
	iopMemWrite8(SIO0_DATA, 0x01);
	EXPECT_TRUE(SioEventPending());
	EXPECT_EQ(iopMemRead8(SIO0_DATA), 0x00);
	EXPECT_EQ(Stat(), 0x85u);
	EXPECT_EQ(Stat(), 0x05u);

	iopMemWrite16(SIO0_MODE, 0x004D);
	iopMemWrite16(SIO0_BAUD, 0x0088);
	EXPECT_EQ(iopMemRead16(SIO0_MODE), 0x004D);
	EXPECT_EQ(iopMemRead16(SIO0_BAUD), 0x0088);
	EXPECT_EQ(iopMemRead16(SIO0_CTRL), 0x0001);
}

// CTRL writes from a port mid-transfer with every status bit the port knows set: 0 ends the
// transfer, bit 4 clears the parity and interrupt bits, bit 13 selects the port, bit 6 resets the
// transfer, STAT, MODE and CTRL (and the next DATA write is refused).
TEST_F(Sio0Test, CtrlWrites)
{
	const struct
	{
		uint16_t value;
		uint32_t stat;
		uint16_t mode;
		uint16_t ctrl;
		uint8_t device;
		uint8_t port;
	} cases[] = {
		{0x0000, 0x28F, 0x000D, 0x0000, 0x00, 0},
		{0x0011, 0x087, 0x000D, 0x0011, 0x01, 0},
		{0x2001, 0x28F, 0x000D, 0x2001, 0x01, 1},
		{0x0041, 0x000, 0x0000, 0x0000, 0x00, 0},
		{0x2040, 0x000, 0x0000, 0x0000, 0x00, 1},
	};
	Sio0TestSection midTransfer;
	midTransfer.stat = 0x28F;
	midTransfer.mode = 0x000D;
	midTransfer.ctrl = 0x0001;
	midTransfer.baud = 0x0088;
	midTransfer.deviceByte = 0x01;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.value);
		ASSERT_TRUE(Load(midTransfer.Bytes()));
		Ctrl(c.value);
		EXPECT_EQ(Stat(), c.stat);
		EXPECT_EQ(iopMemRead16(SIO0_MODE), c.mode);
		EXPECT_EQ(iopMemRead16(SIO0_CTRL), c.ctrl);
		EXPECT_EQ(iopMemRead16(SIO0_BAUD), 0x0088);
		EXPECT_EQ(Saved().deviceByte, c.device);
		EXPECT_EQ(Saved().port, c.port);
	}

	TestLogCapture log;
	iopMemWrite8(SIO0_DATA, 0x01);
	EXPECT_EQ(Saved().deviceByte, 0);
	EXPECT_TRUE(log.Contains("CTRL in illegal state"));
}

// From the first DATA write on, interrupt 7 comes every clock / 250000 IOP cycles, whether or not
// more bytes follow; a byte written meanwhile does not move the pending event.
TEST_F(Sio0Test, Interrupt7EveryPeriodOnceArmed)
{
	const std::pair<uint32_t, int64_t> clocks[] = {{IOP_CLOCK_PS2, 147}, {IOP_CLOCK_PS1, 135}};
	for (const auto& [clock, period] : clocks)
	{
		SCOPED_TRACE(clock);
		psxCpuReset();
		iopClockHz = clock;
		g_Sio0 = Sio0();
		EXPECT_FALSE(SioEventPending());
		Ctrl(0x0001);
		EXPECT_FALSE(SioEventPending());

		const int64_t start = 1000;
		iopRegs.cycle = start;
		iopMemWrite8(SIO0_DATA, 0x01);
		iopRegs.cycle = start + 50;
		iopMemWrite8(SIO0_DATA, 0x42);
		for (int64_t k = 1; k <= 4; k++)
		{
			SCOPED_TRACE(k);
			iopRegs.cycle = start + k * period - 1;
			psxEventTest();
			EXPECT_EQ(iopHwWord(IopHwReg::ISTAT) & SIO0_IRQ_BIT, 0u);
			iopRegs.cycle = start + k * period;
			psxEventTest();
			EXPECT_EQ(iopHwWord(IopHwReg::ISTAT) & SIO0_IRQ_BIT, SIO0_IRQ_BIT);
			iopHwWord(IopHwReg::ISTAT) = 0;
		}
	}
}

// A STAT read arms the event too; an unknown interrupt source is logged and arms it as well.
TEST_F(Sio0Test, StatusReadsAndUnknownSourcesArmTheEvent)
{
	Stat();
	EXPECT_TRUE(SioEventPending());

	psxCpuReset();
	EXPECT_FALSE(SioEventPending());
	TestLogCapture log;
	g_Sio0.Interrupt(static_cast<Sio0InterruptSource>(5));
	EXPECT_TRUE(log.Contains("Sio0::Interrupt(5) Invalid parameter")) << log.Text();
	EXPECT_TRUE(SioEventPending());
	EXPECT_EQ(iopHwWord(IopHwReg::ISTAT) & SIO0_IRQ_BIT, 0u);
}

// SIO0 saved in the middle of a controller command, with the controller in configuration mode,
// comes back with it: the next bytes answer as they would have before the save.
TEST_F(Sio0Test, StateRoundTripMidTransfer)
{
	auto pad = Plug(0, 0x41);
	Ctrl(0x0001);
	for (uint8_t b : {0x01, 0x43, 0x00, 0x01, 0x00})
		Exchange(b);
	ASSERT_TRUE(SavedInConfigMode(*pad));
	iopMemWrite16(SIO0_BAUD, 0x0088);
	Exchange(0x01);
	EXPECT_EQ(Exchange(0x42), 0xF3);

	const std::vector<uint8_t> sio0 = Save();
	StateWrapper::VectorMemoryStream padStream;
	StateWrapper padWriter(&padStream, StateWrapper::Mode::Write, 1);
	ASSERT_TRUE(pad->Freeze(padWriter));

	Ctrl(0x0040);
	auto fresh = Plug(0, 0x41);
	StateWrapper::ReadOnlyMemoryStream padIn(padStream.GetBuffer().data(), static_cast<uint32_t>(padStream.GetBuffer().size()));
	StateWrapper padReader(&padIn, StateWrapper::Mode::Read, 1);
	ASSERT_TRUE(fresh->Freeze(padReader));
	ASSERT_TRUE(Load(sio0));
	EXPECT_EQ(Save(), sio0);

	EXPECT_EQ(Saved().deviceByte, 0x01);
	EXPECT_EQ(iopMemRead16(SIO0_CTRL), 0x0001);
	EXPECT_EQ(iopMemRead16(SIO0_BAUD), 0x0088);
	EXPECT_EQ(Exchange(0x00), 0x5A);
	EXPECT_EQ(Exchange(0x00), 0xAA);
	EXPECT_EQ(Exchange(0x00), 0x55);
	EXPECT_EQ(Stat() & Sio0::STAT_ACK, 0u);
	EXPECT_EQ(Saved().deviceByte, 0);
}

// A section naming a port above 1 or a slot above 3 is refused and changes nothing; the highest
// port and slot are taken; so is a section cut short, and one with another marker is refused.
TEST_F(Sio0Test, SectionsOutOfRangeAreRefused)
{
	Plug(0, 0x41);
	Ctrl(0x0001);
	Exchange(0x01);
	Exchange(0x42);
	const std::vector<uint8_t> before = Save();

	const struct
	{
		uint8_t port;
		uint8_t slot;
		bool taken;
	} cases[] = {{2, 0, false}, {0, 4, false}, {255, 255, false}, {1, 3, true}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << int{c.port} << "/" << int{c.slot});
		Sio0TestSection section;
		section.stat = 0x87;
		section.ctrl = 0x2001;
		section.deviceByte = 0x81;
		section.port = c.port;
		section.slot = c.slot;
		TestLogCapture log;
		EXPECT_EQ(Load(section.Bytes()), c.taken);
		if (c.taken)
		{
			EXPECT_EQ(Saved().port, c.port);
			EXPECT_EQ(Saved().slot, c.slot);
			ASSERT_TRUE(Load(before));
		}
		else
		{
			EXPECT_TRUE(log.Contains("Sio0::DoState(" + std::to_string(c.port) + ", " + std::to_string(c.slot) +
									 ") Port or slot out of range in save state"))
				<< log.Text();
		}
		EXPECT_EQ(Save(), before);
	}

	std::vector<uint8_t> otherMarker = before;
	const std::string marker = "Sio0";
	const auto at = std::search(otherMarker.begin(), otherMarker.end(), marker.begin(), marker.end());
	ASSERT_NE(at, otherMarker.end());
	*at ^= 0x20; // "sio0"
	EXPECT_FALSE(Load(otherMarker));
	EXPECT_EQ(Save(), before);

	EXPECT_FALSE(Load(std::vector<uint8_t>(before.begin(), before.end() - 3)));
}

namespace
{
	// SIO0 with card files behind the slots: a PS1 card in port 0, a PS2 card in port 1.
	class Sio0CardTest : public Sio0Test
	{
	protected:
		void SetUp() override
		{
			Sio0Test::SetUp();
			ASSERT_TRUE(m_dir.IsValid());
			TestMcdSlots::overrides = {};
			m_saved_folder = EmuFolders::MemoryCards;
			m_saved_cards = EmuConfig.Mcd;
			EmuFolders::MemoryCards = m_dir.Path().string();
			for (uint32_t i = 0; i < FileMcd::NUM_SLOTS; i++)
			{
				EmuConfig.Mcd[i].Filename = FileMcd_GetDefaultName(i);
				EmuConfig.Mcd[i].Enabled = (i < 2);
				EmuConfig.Mcd[i].Type = MemoryCardType::File;
			}
			std::filesystem::resize_file(MakeFile(0), FileMcd::PS1_CARD_SIZE);
			std::filesystem::resize_file(MakeFile(1), 16384 * 528);
			FileMcd_EmuClose();
			FileMcd_EmuOpen();
		}

		void TearDown() override
		{
			FileMcd_EmuClose();
			EmuFolders::MemoryCards = m_saved_folder;
			EmuConfig.Mcd = m_saved_cards;
			Sio0Test::TearDown();
		}

		std::filesystem::path MakeFile(uint32_t index)
		{
			const std::filesystem::path path = m_dir.Path() / EmuConfig.Mcd[index].Filename;
			std::FILE* fp = std::fopen(path.c_str(), "wb");
			if (fp)
				std::fclose(fp);
			return path;
		}

		TestTempDir m_dir{"sio0_cards"};
		std::string m_saved_folder;
		std::array<KorvuConfig::MemoryCardOptions, FileMcd::NUM_SLOTS> m_saved_cards;
	};
} // namespace

// 'R', 'S' and 'W' are taken by a PS1 card: the reply is the flag byte and ACK stays set. A PS2 card
// refuses them. The card record is the one chosen at the transfer's first byte, whatever port is
// selected afterwards.
TEST_F(Sio0CardTest, CardCommandsNeedAPS1CardInTheSlotOfTheFirstByte)
{
	ASSERT_TRUE(FileMcd_IsPSX(0, 0));
	ASSERT_TRUE(FileMcd_IsPresent(1, 0));
	ASSERT_FALSE(FileMcd_IsPSX(1, 0));

	const struct
	{
		uint16_t ctrlAtAddress;
		uint16_t ctrlAtCommand;
		uint8_t command;
		bool taken;
	} cases[] = {
		{0x0001, 0x0001, 'R', true},
		{0x0001, 0x0001, 'S', true},
		{0x0001, 0x0001, 'W', true},
		{0x0001, 0x0001, 'X', false},
		{0x2001, 0x2001, 'R', false},
		{0x0001, 0x2001, 'R', true},
		{0x2001, 0x0001, 'R', false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.ctrlAtAddress << " " << c.ctrlAtCommand << " " << c.command);
		Ctrl(0x0040);
		Ctrl(c.ctrlAtAddress);
		Exchange(0x81);
		Ctrl(c.ctrlAtCommand);
		EXPECT_EQ(Exchange(c.command), 0x00);
		EXPECT_EQ((Stat() & Sio0::STAT_ACK) != 0, c.taken);
		EXPECT_EQ(Saved().cardCommand, c.taken ? c.command : 0);
		EXPECT_EQ(Saved().deviceByte, c.taken ? 0x81 : 0x00);
	}
}

// A PS1 card sector written and read back byte by byte through the port's registers: the card steps
// answer through SIO0, keep ACK set up to their last byte, and the card file holds the sector.
TEST_F(Sio0CardTest, PS1SectorWrittenAndReadBackThroughThePort)
{
	const uint16_t sector = 7;
	std::vector<uint8_t> data(128);
	uint8_t checksum = static_cast<uint8_t>((sector >> 8) ^ (sector & 0xFF));
	for (size_t i = 0; i < data.size(); i++)
	{
		data[i] = static_cast<uint8_t>(i * 3 + 1);
		checksum ^= data[i];
	}

	// One card transfer: the address, the command, then the bytes; the answers to the bytes and the
	// ACK bit after each.
	const auto transfer = [](uint8_t command, const std::vector<uint8_t>& bytes, std::vector<bool>* acks) {
		Ctrl(0x0040);
		Ctrl(0x0001);
		Exchange(0x81);
		Exchange(command);
		std::vector<uint8_t> answer;
		for (const uint8_t b : bytes)
		{
			answer.push_back(Exchange(b));
			acks->push_back((Stat() & Sio0::STAT_ACK) != 0);
		}
		return answer;
	};

	std::vector<uint8_t> write_bytes = {0x00, 0x00, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)};
	write_bytes.insert(write_bytes.end(), data.begin(), data.end());
	write_bytes.insert(write_bytes.end(), {checksum, 0x00, 0x00, 0x00});
	std::vector<bool> acks;
	const std::vector<uint8_t> write_answer = transfer('W', write_bytes, &acks);
	ASSERT_EQ(write_answer.size(), write_bytes.size());
	EXPECT_EQ(write_answer.back(), 0x47); // 'G'
	EXPECT_FALSE(acks.back());
	EXPECT_EQ(std::count(acks.begin(), acks.end(), false), 1);
	EXPECT_EQ(Saved().deviceByte, 0x00);

	std::vector<uint8_t> file(FileMcd::PS1_CARD_SIZE);
	std::FILE* fp = std::fopen((m_dir.Path() / EmuConfig.Mcd[0].Filename).c_str(), "rb");
	ASSERT_NE(fp, nullptr);
	ASSERT_EQ(std::fread(file.data(), 1, file.size(), fp), file.size());
	std::fclose(fp);
	EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + sector * 128));

	std::vector<uint8_t> read_bytes(138, 0x00);
	read_bytes[2] = static_cast<uint8_t>(sector >> 8);
	read_bytes[3] = static_cast<uint8_t>(sector);
	acks.clear();
	const std::vector<uint8_t> read_answer = transfer('R', read_bytes, &acks);
	ASSERT_EQ(read_answer.size(), 138u);
	EXPECT_TRUE(std::equal(data.begin(), data.end(), read_answer.begin() + 8));
	EXPECT_EQ(read_answer[136], checksum);
	EXPECT_EQ(read_answer[137], 0x47);
	EXPECT_FALSE(acks.back());
	EXPECT_EQ(std::count(acks.begin(), acks.end(), false), 1);
}
