#include "tests/core/IOP/IopTestSupport.h"

#include "core/IOP/IopDma.h"
#include "core/EmuFolders.h"
#include "core/IOP/IopHw.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadNotConnected.h"
#include "core/SIO/Sio2.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/McdSlots.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
	constexpr uint32_t SIO2 = 0x1F808000;
	constexpr uint32_t DATA_IN = 0x1F808260;
	constexpr uint32_t DATA_OUT = 0x1F808264;
	constexpr uint32_t RECV1 = 0x1F80826C;

	// A connected pad that answers each command byte with its complement and counts its commands.
	class TestPad final : public PadNotConnected
	{
	public:
		using PadNotConnected::PadNotConnected;
		Pad::ControllerType GetType() const override { return Pad::ControllerType::DualShock2; }
		const Pad::ControllerInfo& GetInfo() const override
		{
			static constexpr Pad::ControllerInfo info{Pad::ControllerType::DualShock2, "Test", "Test", nullptr, {}};
			return info;
		}
		float GetEffectiveInput(uint32_t) const override { return 0.0f; }
		uint8_t SendCommandByte(uint8_t data) override
		{
			if (m_commandBytes++ == 1)
				commands++;
			return static_cast<uint8_t>(~data);
		}

		int commands = 0;
	};

	class Sio2Test : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopTest::IopFixture::SetUp();
			Sio2Devices::InstallIopDevices();
			g_Sio2.FullReset();
		}

		void TearDown() override
		{
			Pad::Shutdown();
			g_Sio2.FullReset();
			IopTest::IopFixture::TearDown();
		}

		static void Send(const std::vector<uint8_t>& bytes)
		{
			for (uint8_t b : bytes)
				iopMemWrite8(DATA_IN, b);
		}

		static std::vector<uint8_t> Receive(size_t count)
		{
			std::vector<uint8_t> out;
			for (size_t i = 0; i < count; i++)
				out.push_back(iopMemRead8(DATA_OUT));
			return out;
		}

		static std::shared_ptr<TestPad> PlugPad(uint32_t slot)
		{
			auto pad = std::make_shared<TestPad>(slot);
			Pad::SetPad(slot, pad);
			return pad;
		}

		static std::vector<uint8_t> Save()
		{
			StateWrapper::VectorMemoryStream stream;
			StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
			EXPECT_TRUE(g_Sio2.DoState(sw));
			return stream.GetBuffer();
		}

		static bool Load(const std::vector<uint8_t>& bytes)
		{
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			return g_Sio2.DoState(sw);
		}

		static inline std::vector<uint64_t> s_crcs;
		static inline int s_ejects = 0;

	private:
		TestMcdSlots::Installation m_cards;
	};
} // namespace

// The 32-bit registers: their reset values, what each write keeps, the data words ignoring 32-bit
// writes, and the interrupt status clearing the bits written as 1.
TEST_F(Sio2Test, RegistersKeepWhatIsWritten)
{
	EXPECT_EQ(iopMemRead32(SIO2 + 0x268), 0x3BCu);
	EXPECT_EQ(iopMemRead32(SIO2 + 0x26C), 0x1D100u);
	EXPECT_EQ(iopMemRead32(SIO2 + 0x270), 0xFu);

	struct Case
	{
		uint32_t offset;
		uint32_t value;
		uint32_t read_back;
	};
	const Case cases[] = {
		{0x20C, 0x12345678, 0x12345678}, // send3 entry 3
		{0x23C, 0x0000FF01, 0x0000FF01}, // send3 entry 15
		{0x250, 0xAAAA0001, 0xAAAA0001}, // send1 entry 2
		{0x254, 0xBBBB0002, 0xBBBB0002}, // send2 entry 2
		{0x260, 0xDEADBEEF, 0}, // data in
		{0x264, 0xDEADBEEF, 0}, // data out
		{0x26C, 0x11111111, 0x11111111},
		{0x270, 0x22222222, 0x22222222},
		{0x274, 0x33333333, 0x33333333},
		{0x278, 0x44444444, 0x44444444},
		{0x27C, 0x55555555, 0x55555555},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.offset);
		iopMemWrite32(SIO2 + c.offset, c.value);
		EXPECT_EQ(iopMemRead32(SIO2 + c.offset), c.read_back);
	}
	// Entries that share a word in the page stay apart.
	EXPECT_EQ(iopMemRead32(SIO2 + 0x240), 0u);
	EXPECT_EQ(iopMemRead32(SIO2 + 0x244), 0u);
}

// Control bit 0 raises IOP interrupt 17 once; while the status is unacknowledged a second request
// raises nothing; a write of 1 to the status acknowledges it.
TEST_F(Sio2Test, ControlRaisesInterrupt17Once)
{
	iopMemWrite32(SIO2 + 0x268, 0x3BC);
	EXPECT_EQ(iopHwWord(IopHwReg::ISTAT) & (1u << 17), 0u);
	EXPECT_EQ(iopMemRead32(SIO2 + 0x280), 0u);

	iopMemWrite32(SIO2 + 0x268, 0x3BD);
	EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & (1u << 17), 0u);
	EXPECT_EQ(iopMemRead32(SIO2 + 0x280), 1u);

	iopHwWord(IopHwReg::ISTAT) &= ~(1u << 17);
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		iopMemWrite32(SIO2 + 0x268, 0x3BD);
		EXPECT_TRUE(log.Contains("Nearly sent double SIO2 IRQ"));
	}
	EXPECT_EQ(iopHwWord(IopHwReg::ISTAT) & (1u << 17), 0u);

	iopMemWrite32(SIO2 + 0x280, 1);
	EXPECT_EQ(iopMemRead32(SIO2 + 0x280), 0u);
	iopMemWrite32(SIO2 + 0x268, 0x3BD);
	EXPECT_NE(iopHwWord(IopHwReg::ISTAT) & (1u << 17), 0u);
}

// Pad transfers by register writes: one answer per byte, the device byte's 0xFF first, the status
// toggling from one transfer to the next, an absent pad shown in the port's bits, and a pad counting
// down its reconnection answering 0xFF throughout.
TEST_F(Sio2Test, PadTransfersAnswerEveryByte)
{
	const std::shared_ptr<TestPad> pad = PlugPad(0);
	iopMemWrite32(SIO2 + 0x200, 0x0500); // port 0, 5 bytes
	iopMemWrite32(SIO2 + 0x204, 0x0501); // port 1, 5 bytes
	iopMemWrite32(SIO2 + 0x208, 0x0300); // port 0, 3 bytes
	iopMemWrite32(SIO2 + 0x20C, 0x0300);
	iopMemWrite32(SIO2 + 0x210, 0x0300);

	Send({0x01, 0x42, 0x00, 0x00, 0x00});
	EXPECT_EQ(Receive(5), (std::vector<uint8_t>{0xFF, 0xBD, 0xFF, 0xFF, 0xFF}));
	EXPECT_EQ(iopMemRead32(RECV1), 0x1100u);
	EXPECT_EQ(pad->commands, 1);

	Send({0x01, 0x42, 0x00, 0x5A, 0x5A}); // nothing in port 1
	EXPECT_EQ(Receive(5), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
	EXPECT_EQ(iopMemRead32(RECV1), 0x2D200u);

	// A pad replaced while the VM runs: the position answers as empty for its first two commands,
	// which never reach the pad, then the pad answers.
	const std::shared_ptr<TestPad> replaced = std::make_shared<TestPad>(0, 2);
	Pad::SetPad(0, replaced);
	Send({0x01, 0x42, 0x00});
	EXPECT_EQ(Receive(3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
	EXPECT_EQ(iopMemRead32(RECV1) & 0x1D000u, 0x1D000u);
	EXPECT_EQ(replaced->GetDisconnectCountdown(), 1u);

	Send({0x01, 0x42, 0x00});
	EXPECT_EQ(Receive(3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
	EXPECT_EQ(replaced->GetDisconnectCountdown(), 0u);
	EXPECT_EQ(replaced->commands, 0);

	Send({0x01, 0x42, 0x10});
	EXPECT_EQ(Receive(3), (std::vector<uint8_t>{0xFF, 0xBD, 0xEF}));
	EXPECT_EQ(replaced->commands, 1);
	EXPECT_EQ(g_Sio2.GetFifoOutSize(), 0u);
}

// What the queue does with bytes no device gets: a length-0 descriptor drops its transfer's bytes
// until entry 0 is written again; bytes after the 16th transfer are dropped with a warning; an
// unknown device byte is answered once with 0xFF; reading with nothing queued gives 0xFF.
TEST_F(Sio2Test, BytesWithoutADevice)
{
	iopMemWrite32(SIO2 + 0x200, 0);
	Send({0x01, 0x42, 0x00, 0x00});
	EXPECT_EQ(g_Sio2.InRemaining(), 0u);
	EXPECT_EQ(g_Sio2.GetFifoOutSize(), 0u);

	for (uint32_t i = 0; i < Sio2::NUM_SEND3; i++)
		iopMemWrite32(SIO2 + 0x200 + 4 * i, 0x0100); // one device byte each
	{
		TestLogCapture log;
		Send(std::vector<uint8_t>(Sio2::NUM_SEND3, 0x77));
		EXPECT_TRUE(log.Contains("Sio2::Write(77) Unhandled SIO mode 77"));
		EXPECT_EQ(g_Sio2.GetFifoOutSize(), Sio2::NUM_SEND3);
		EXPECT_EQ(iopMemRead32(RECV1), 0x1D100u);
		Send({0x01});
		EXPECT_TRUE(log.Contains("Sio2::Write(01) Received data after exhausting all queue entries!"));
		EXPECT_EQ(g_Sio2.GetFifoOutSize(), Sio2::NUM_SEND3);
	}
	EXPECT_EQ(Receive(Sio2::NUM_SEND3), std::vector<uint8_t>(Sio2::NUM_SEND3, 0xFF));
	TestLogCapture log;
	EXPECT_EQ(iopMemRead8(DATA_OUT), 0xFF);
	EXPECT_TRUE(log.Contains("Sio2::Read() g_Sio2FifoOut underflow! Returning 0xff."));
}

// The infrared port answers 0xFF up to the transfer's length and shows nothing attached.
TEST_F(Sio2Test, InfraredAnswersNothingAttached)
{
	iopMemWrite32(SIO2 + 0x200, 0x0600);
	Send({0x61, 0x01, 0x02, 0x03, 0x04, 0x05});
	EXPECT_EQ(iopMemRead32(RECV1), 0x1D100u);
	EXPECT_EQ(Receive(6), std::vector<uint8_t>(6, 0xFF));
	EXPECT_EQ(g_Sio2.GetFifoOutSize(), 0u);
}

// Card transfers answer the device and command bytes with 0x00 each when a card is there, 0xFF
// without one or while the slot is auto-ejected; an ejected slot answers every byte 0xFF, the probe
// of a missing card four more.
TEST_F(Sio2Test, MemoryCardAnswersAsLongAsTheTransfer)
{
	TestMcdSlots::overrides.is_present = [](uint32_t port, uint32_t slot) { return port == 0 && slot == 0; };
	struct Case
	{
		uint32_t port;
		bool ejected;
		uint32_t recv1;
		uint8_t head;
		std::vector<uint8_t> tail;
	};
	const Case cases[] = {
		{0, false, 0x1100, 0x00, {0x2B, 0x55}},
		{1, false, 0x1D100, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}},
		{0, true, 0x1D100, 0xFF, {0xFF, 0xFF}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.port << " " << c.ejected);
		g_Sio2.FullReset();
		if (c.ejected)
			AutoEject::SetAll();
		iopMemWrite32(SIO2 + 0x200, 0x0400 | c.port);
		Send({0x81, 0x11, 0x00, 0x00}); // probe
		EXPECT_EQ(iopMemRead32(RECV1), c.recv1);
		const std::vector<uint8_t> answer = Receive(2 + c.tail.size());
		EXPECT_EQ(answer[0], c.head);
		EXPECT_EQ(answer[1], c.head);
		EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 2, answer.end()), c.tail);
		EXPECT_EQ(g_Sio2.GetFifoOutSize(), 0u);
		EXPECT_EQ(&MemoryCardProtocol::Current(), &MemoryCardProtocol::GetState(c.port, 0));
	}

	g_Sio2.FullReset();
	iopMemWrite32(SIO2 + 0x200, 0x0300);
	TestLogCapture log;
	Send({0x81, 0x99, 0x00});
	EXPECT_TRUE(log.Contains("Sio2::Memcard() Unhandled memcard command 99, things are about to break!"));
	EXPECT_EQ(Receive(2), (std::vector<uint8_t>{0x00, 0x00}));
}

// Transfers by DMA: channel 11 sets the block size, so a transfer ends at the block's end whatever
// its descriptor says, and a short answer is padded with zero bytes to the block; channel 12 moves
// the answers into IOP memory.
TEST_F(Sio2Test, DmaChannels11And12CarryWholeBlocks)
{
	PlugPad(0);
	iopHwWord(IopHwReg::DPCR2) |= (1u << 19) | (1u << 23); // channels 11 and 12 enabled
	iopMemWrite32(SIO2 + 0x200, 0x0500); // pad, 5 bytes
	iopMemWrite32(SIO2 + 0x204, 0x0100); // an unknown device

	uint8_t block[72] = {};
	block[0] = 0x01;
	block[1] = 0x42;
	block[36] = 0x77;
	for (uint32_t i = 0; i < sizeof(block); i++)
		iopMemWrite8(0x1000 + i, block[i]);

	iopMemWrite32(0x1F801540, 0x1000); // MADR
	iopMemWrite32(0x1F801544, (2u << 16) | 9); // two blocks of 9 words
	iopMemWrite32(0x1F801548, 0x01000201); // CHCR: start
	EXPECT_EQ(g_Sio2.GetFifoOutSize(), 72u);
	EXPECT_EQ(iopDmaChannel(11).madr, 0x1000u + 72);

	iopMemWrite32(0x1F801550, 0x2000);
	iopMemWrite32(0x1F801554, (2u << 16) | 9);
	iopMemWrite32(0x1F801558, 0x41000200);
	EXPECT_EQ(g_Sio2.GetFifoOutSize(), 0u);

	std::vector<uint8_t> expected(72, 0x00);
	expected[0] = 0xFF; // the pad's answer: 0xFF, then the complement of each of the 35 bytes
	expected[1] = 0xBD;
	for (uint32_t i = 2; i < 36; i++)
		expected[i] = 0xFF;
	expected[36] = 0xFF; // the unknown device's one byte, then zero bytes to the block's end
	std::vector<uint8_t> got;
	for (uint32_t i = 0; i < 72; i++)
		got.push_back(iopMemRead8(0x2000 + i));
	EXPECT_EQ(got, expected);
}

// A state carries a transfer in the middle: loaded into a reset controller, the rest of the
// transfer completes as it would have. A state made with other cards takes every card out.
TEST_F(Sio2Test, StateCarriesATransferInProgress)
{
	PlugPad(0);
	iopMemWrite32(SIO2 + 0x200, 0x0500);
	iopMemWrite32(SIO2 + 0x250, 0xCAFE);
	Send({0x01, 0x42});
	const std::vector<uint8_t> state = Save();

	g_Sio2.FullReset();
	ASSERT_TRUE(Load(state));
	EXPECT_EQ(iopMemRead32(SIO2 + 0x250), 0xCAFEu);
	EXPECT_EQ(g_Sio2.InRemaining(), 2u);
	Send({0x00, 0x00, 0x00});
	EXPECT_EQ(Receive(5), (std::vector<uint8_t>{0xFF, 0xBD, 0xFF, 0xFF, 0xFF}));
	EXPECT_EQ(MemoryCardProtocol::GetState(0).autoEjectCountdown, 0u);

	s_crcs.assign(MemoryCardProtocol::NUM_STATES, 7);
	s_ejects = 0;
	TestMcdSlots::overrides.get_crc = [](uint32_t port, uint32_t slot) { return s_crcs[port * 4 + slot]; };
	TestMcdSlots::overrides.eject_all = [] { s_ejects++; };
	const std::vector<uint8_t> with_cards = Save();
	ASSERT_TRUE(Load(with_cards));
	EXPECT_EQ(s_ejects, 0);
	s_crcs[5] = 8;
	ASSERT_TRUE(Load(with_cards));
	EXPECT_EQ(s_ejects, 1);

	// With the memory-card layer's eject, the cards count as removed for a second.
	TestMcdSlots::overrides.eject_all = nullptr;
	s_crcs[2] = 9;
	ASSERT_TRUE(Load(with_cards));
	for (uint32_t i = 0; i < MemoryCardProtocol::NUM_STATES; i++)
	{
		EXPECT_EQ(MemoryCardProtocol::GetState(i).autoEjectCountdown, 60u);
		EXPECT_EQ(MemoryCardProtocol::GetState(i).terminator, 0x66);
	}
}

// A state whose counts, positions or sizes no register write or DMA start can make, or that ends
// early, is refused and leaves the controller as it was.
TEST_F(Sio2Test, StateWithImpossibleValuesIsRefused)
{
	iopMemWrite32(SIO2 + 0x200, 0x0500);
	Send({0x01, 0x42});
	const std::vector<uint8_t> good = Save();

	// Offsets after the marker: 16 + 4 + 4 words of descriptors and parameters, 9 register words,
	// then the port, the started flag, the position, the length, the spare count, the block size,
	// the empty flag and the data-in FIFO's count.
	StateWrapper::VectorMemoryStream marker_stream;
	StateWrapper marker(&marker_stream, StateWrapper::Mode::Write, 1);
	EXPECT_TRUE(marker.DoMarker("Sio2"));
	const size_t base = marker_stream.GetBuffer().size();
	const size_t port = base + 33 * 4;
	const size_t position = port + 2;
	const size_t length = position + 8;
	const size_t block = length + 16;
	const size_t fifo_in = block + 9;
	const size_t fifo_out = fifo_in + 4 + 2;

	struct Case
	{
		const char* name;
		size_t offset;
		uint64_t value;
		size_t width;
	};
	const Case cases[] = {
		{"port 2", port, 2, 1},
		{"position past the queue", position, 17, 8},
		{"length wider than the field", length, 0x400, 8},
		{"block size not whole words", block, 38, 8},
		{"block size past a word count", block, 0x40000, 8},
		{"data-in FIFO past a transfer", fifo_in, 0x400, 4},
		{"data-in FIFO past the bytes present", fifo_in, 0x3FF, 4},
		{"data-out FIFO past its size", fifo_out, 0x7FFFFFFF, 4},
		{"data-out FIFO past the bytes present", fifo_out, 0x1000, 4},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> bad = good;
		std::memcpy(&bad[c.offset], &c.value, c.width);
		EXPECT_FALSE(Load(bad));
		EXPECT_EQ(Save(), good);
	}
	std::vector<uint8_t> short_state(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(fifo_out));
	EXPECT_FALSE(Load(short_state));
	EXPECT_EQ(Save(), good);
	ASSERT_TRUE(Load(good));
	EXPECT_EQ(Save(), good);

	// The last card write's frame travels with the state; a state cut inside it forgets it.
	MemcardBusy::SetLastWriteFrame(1234);
	const std::vector<uint8_t> with_frame = Save();
	MemcardBusy::SetLastWriteFrame(99);
	ASSERT_TRUE(Load(with_frame));
	EXPECT_EQ(MemcardBusy::GetLastWriteFrame(), 1234u);
	EXPECT_FALSE(Load(std::vector<uint8_t>(with_frame.begin(), with_frame.end() - 1)));
	EXPECT_EQ(MemcardBusy::GetLastWriteFrame(), 0u);
	EXPECT_EQ(Save().size(), with_frame.size());
}

namespace
{
	// SIO2 with the memory-card layer behind it: card files in a folder of the test's own.
	class Sio2CardFileTest : public Sio2Test
	{
	protected:
		void SetUp() override
		{
			Sio2Test::SetUp();
			ASSERT_TRUE(m_dir.IsValid());
			m_saved_folder = EmuFolders::MemoryCards;
			m_saved_cards = EmuConfig.Mcd;
			EmuFolders::MemoryCards = m_dir.Path().string();
			for (uint32_t i = 0; i < FileMcd::NUM_SLOTS; i++)
			{
				EmuConfig.Mcd[i].Filename = FileMcd_GetDefaultName(i);
				EmuConfig.Mcd[i].Enabled = false;
				EmuConfig.Mcd[i].Type = MemoryCardType::File;
			}
			MemcardBusy::ClearBusy();
		}

		void TearDown() override
		{
			FileMcd_EmuClose();
			MemcardBusy::ClearBusy();
			EmuFolders::MemoryCards = m_saved_folder;
			EmuConfig.Mcd = m_saved_cards;
			Sio2Test::TearDown();
		}

		static void ReopenCards()
		{
			FileMcd_EmuClose();
			FileMcd_EmuOpen();
		}

		TestTempDir m_dir{"sio2_cards"};
		std::string m_saved_folder;
		std::array<KorvuConfig::MemoryCardOptions, FileMcd::NUM_SLOTS> m_saved_cards;
	};
} // namespace

// A card file in a slot is what a card transfer finds there; a state saved with other cards in the
// slots takes every card out for a second, and the last card write's frame is the busy tracker's.
TEST_F(Sio2CardFileTest, TransfersAndStatesSeeTheCardFiles)
{
	EmuConfig.Mcd[0].Enabled = true;
	ReopenCards();
	ASSERT_TRUE(FileMcd_IsPresent(0, 0));
	ASSERT_FALSE(FileMcd_IsPresent(1, 0));

	const std::pair<uint32_t, uint32_t> probes[] = {{0, 0x1100}, {1, 0x1D100}};
	for (const auto& [port, recv1] : probes)
	{
		SCOPED_TRACE(port);
		iopMemWrite32(SIO2 + 0x200, 0x0400 | port);
		Send({0x81, 0x11, 0x00, 0x00});
		EXPECT_EQ(iopMemRead32(RECV1), recv1);
		const uint8_t head = (port == 0) ? 0x00 : 0xFF;
		EXPECT_EQ(Receive(2), (std::vector<uint8_t>{head, head}));
		// The probe's answer: the card's, or four 0xFF bytes without one.
		const std::vector<uint8_t> rest = (port == 0) ? std::vector<uint8_t>{0x2B, 0x55} : std::vector<uint8_t>(4, 0xFF);
		EXPECT_EQ(Receive(rest.size()), rest);
		EXPECT_EQ(g_Sio2.GetFifoOutSize(), 0u);
	}

	MemcardBusy::SetLastWriteFrame(4321);
	const std::vector<uint8_t> state = Save();
	MemcardBusy::SetLastWriteFrame(7);
	ASSERT_TRUE(Load(state));
	EXPECT_EQ(MemcardBusy::GetLastWriteFrame(), 4321u);
	for (uint32_t i = 0; i < MemoryCardProtocol::NUM_STATES; i++)
		EXPECT_EQ(MemoryCardProtocol::GetState(i).autoEjectCountdown, 0u) << i;

	// A card in slot 2 since the state was made.
	EmuConfig.Mcd[1].Enabled = true;
	ReopenCards();
	ASSERT_NE(FileMcd_GetCRC(1, 0), 0u);
	ASSERT_TRUE(Load(state));
	for (uint32_t i = 0; i < MemoryCardProtocol::NUM_STATES; i++)
	{
		EXPECT_EQ(MemoryCardProtocol::GetState(i).autoEjectCountdown, AutoEject::EJECT_FRAMES) << i;
		EXPECT_EQ(MemoryCardProtocol::GetState(i).terminator, 0x66) << i;
	}

	// While ejected, the card in port 1 answers as no card at all.
	iopMemWrite32(SIO2 + 0x200, 0x0400);
	Send({0x81, 0x11, 0x00, 0x00});
	EXPECT_EQ(iopMemRead32(RECV1), 0x1D100u);
	EXPECT_EQ(Receive(4), (std::vector<uint8_t>(4, 0xFF)));
}
