// A VM booted from a ROM of our own whose IOP code talks to a pad and a memory card through SIO2:
// once by register writes and reads, once by DMA channels 11 and 12. The card is a file in the
// slot; what the IOP reads of it are the file's bytes.

#include "RomBootTestSupport.h"

#include "core/EmuFolders.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadNotConnected.h"
#include "core/VM/VMManager.h"
#include "tests/support/McdSlots.h"

#include <cstring>
#include <filesystem>
#include <optional>

namespace
{
	constexpr uint32_t IOP_DONE_RAM = 0x1000;
	constexpr uint32_t IOP_DONE_VALUE = 0x600D;
	constexpr uint32_t ANSWERS_RAM = 0x1100; // the answers read by register
	constexpr uint32_t RECV1_RAM = 0x1200;
	constexpr uint32_t ISTAT_RAM = 0x1204;
	constexpr uint32_t DMA_IN_RAM = 0x1300;
	constexpr uint32_t DMA_OUT_RAM = 0x1400;
	// The answers read by register: the pad read, the card probe, set sector, read of 8 bytes.
	constexpr uint32_t REGISTER_ANSWERS = 5 + 4 + 9 + 14;
	constexpr uint32_t CARD_SECTOR = 2;
	constexpr uint32_t CARD_SIZE = 0x840000;

	// The card file's byte at an offset.
	uint8_t CardFileByte(uint32_t offset)
	{
		return static_cast<uint8_t>(offset * 13 + 5);
	}

	// Answers each command byte with its complement.
	class ComplementPad final : public PadNotConnected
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
		uint8_t SendCommandByte(uint8_t data) override { return static_cast<uint8_t>(~data); }
	};

	std::string SendBytes(std::initializer_list<int> bytes)
	{
		std::string s;
		for (const int b : bytes)
			s += " li $t1, " + std::to_string(b) + "\n sb $t1, -0x7da0($t0)\n"; // 0x1F808260
		return s;
	}

	std::string IopSio2Source()
	{
		return RomBootTestSupport::IopProgramPrologue() +
			" lui $t0, 0x1f81\n" // SIO2 registers at $t0 - 0x7e00
			" lui $t4, 0x1f80\n"
			" li $t1, 0x0500\n"
			" sw $t1, -0x7e00($t0)\n" // send3[0]: port 0, 5 bytes
			" li $t1, 0x0400\n"
			" sw $t1, -0x7dfc($t0)\n" // send3[1]: port 0, 4 bytes
			" li $t1, 0x0900\n"
			" sw $t1, -0x7df8($t0)\n" // send3[2]: port 0, 9 bytes
			" li $t1, 0x0e00\n"
			" sw $t1, -0x7df4($t0)\n" // send3[3]: port 0, 14 bytes
			" li $t1, 0x3bd\n"
			" sw $t1, -0x7d98($t0)\n" + // control, bit 0: interrupt 17
			SendBytes({0x01, 0x42, 0x00, 0x00, 0x00}) + // pad: read data
			SendBytes({0x81, 0x11, 0x00, 0x00}) + // card: probe
			SendBytes({0x81, 0x21, CARD_SECTOR, 0x00, 0x00, 0x00, CARD_SECTOR, 0x00, 0x00}) + // card: set sector
			SendBytes({0x81, 0x43, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + // card: read 8 bytes
			" li $t2, " + std::to_string(ANSWERS_RAM) + "\n"
			" li $t3, " + std::to_string(REGISTER_ANSWERS) + "\n"
			"read_loop:\n"
			" lbu $t1, -0x7d9c($t0)\n" // 0x1F808264
			" addiu $t3, $t3, -1\n"
			" sb $t1, 0($t2)\n"
			" bne $t3, $0, read_loop\n"
			" addiu $t2, $t2, 1\n"
			" lw $t1, -0x7d94($t0)\n" // receive 1
			" sw $t1, " + std::to_string(RECV1_RAM) + "($0)\n"
			" lw $t1, 0x1070($t4)\n" // interrupt status
			" sw $t1, " + std::to_string(ISTAT_RAM) + "($0)\n"
			// The same pad read, then a read of the card's next 16 bytes, as 36-byte DMA blocks
			// each way.
			" lw $t1, 0x1570($t4)\n"
			" lui $t5, 0x88\n"
			" or $t1, $t1, $t5\n"
			" sw $t1, 0x1570($t4)\n" // DPCR2: channels 11 and 12 on
			" li $t1, 0x0500\n"
			" sw $t1, -0x7e00($t0)\n"
			" li $t1, 0x2400\n"
			" sw $t1, -0x7dfc($t0)\n"
			" li $t1, 1\n"
			" sb $t1, " + std::to_string(DMA_IN_RAM) + "($0)\n"
			" li $t1, 0x42\n"
			" sb $t1, " + std::to_string(DMA_IN_RAM + 1) + "($0)\n"
			" li $t1, 0x81\n"
			" sb $t1, " + std::to_string(DMA_IN_RAM + 36) + "($0)\n"
			" li $t1, 0x43\n"
			" sb $t1, " + std::to_string(DMA_IN_RAM + 37) + "($0)\n"
			" li $t1, 0x10\n"
			" sb $t1, " + std::to_string(DMA_IN_RAM + 38) + "($0)\n"
			" li $t1, " + std::to_string(DMA_IN_RAM) + "\n"
			" sw $t1, 0x1540($t4)\n"
			" li $t1, 0x20009\n" // two blocks of 9 words
			" sw $t1, 0x1544($t4)\n"
			" li $t1, 0x01000201\n"
			" sw $t1, 0x1548($t4)\n"
			" li $t1, " + std::to_string(DMA_OUT_RAM) + "\n"
			" sw $t1, 0x1550($t4)\n"
			" li $t1, 0x20009\n"
			" sw $t1, 0x1554($t4)\n"
			" li $t1, 0x41000200\n"
			" sw $t1, 0x1558($t4)\n"
			" li $k1, " + std::to_string(IOP_DONE_VALUE) + "\n"
			" sw $k1, " + std::to_string(IOP_DONE_RAM) + "($0)\n"
			"iop_idle:\n"
			" b iop_idle\n"
			" nop\n";
	}

	class Sio2RomBootTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		void SetUp() override
		{
			RomBootVMTest::SetUp();
			m_cards.emplace();
			m_saved_card_folder = EmuFolders::MemoryCards;
		}

		void TearDown() override
		{
			if (VMManager::HasValidVM())
				VMManager::Shutdown(false);
			FileMcd_EmuClose();
			MemcardBusy::ClearBusy();
			EmuFolders::MemoryCards = m_saved_card_folder;
			m_cards.reset();
			Pad::Shutdown();
			RomBootVMTest::TearDown();
		}

		// The card of slot 1 ("Mcd001.ps2"), an 8 MB card of CardFileByte's bytes, in a folder of
		// the test's own.
		void WriteCardFile()
		{
			EmuFolders::MemoryCards = File("memcards");
			std::filesystem::create_directories(EmuFolders::MemoryCards);
			std::string bytes(CARD_SIZE, '\0');
			for (uint32_t i = 0; i < CARD_SIZE; i++)
				bytes[i] = static_cast<char>(CardFileByte(i));
			WriteFile(File("memcards/Mcd001.ps2"), bytes);
		}

		std::optional<TestMcdSlots::Installation> m_cards;
		std::string m_saved_card_folder;
	};

	std::vector<uint8_t> CardReadAnswer(uint8_t lead, uint32_t offset, uint32_t count)
	{
		std::vector<uint8_t> answer = {lead, lead, 0x00, 0x2B};
		uint8_t checksum = 0;
		for (uint32_t i = 0; i < count; i++)
		{
			answer.push_back(CardFileByte(offset + i));
			checksum ^= answer.back();
		}
		answer.push_back(checksum);
		answer.push_back(0x55);
		return answer;
	}

	TEST_F(Sio2RomBootTest, IopCodeReadsAPadAndACardByRegistersAndByDma)
	{
		Pad::SetPad(0, std::make_shared<ComplementPad>(0));
		TestMcdSlots::overrides.is_present = [](uint32_t port, uint32_t slot) { return port == 0 && slot == 0; };
		WriteCardFile();
		BootRom(RomBootTestSupport::AssembleResetCode(IopSio2Source()));
		if (HasFatalFailure())
			return;
		ASSERT_TRUE(FileMcd_IsPresent(0, 0)) << "the VM did not open the card in slot 1";

		uint32_t done = 0;
		for (int frames = 0; frames < 10 && done != IOP_DONE_VALUE; frames++)
		{
			VMManager::FrameAdvance(1);
			VMManager::Execute();
			std::memcpy(&done, iopMem + IOP_DONE_RAM, sizeof(done));
		}
		ASSERT_EQ(done, IOP_DONE_VALUE) << "the IOP did not finish its program";

		// The pad's 0xFF for the device byte and its answers, then the card's two leading bytes
		// and its answer to the probe; setting sector 2, and the card file's first 8 bytes there.
		std::vector<uint8_t> expected_answers = {0xFF, 0xBD, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x2B, 0x55,
			0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55};
		const std::vector<uint8_t> read8 = CardReadAnswer(0x00, CARD_SECTOR * 528, 8);
		expected_answers.insert(expected_answers.end(), read8.begin(), read8.end());
		const std::vector<uint8_t> answers(iopMem + ANSWERS_RAM, iopMem + ANSWERS_RAM + REGISTER_ANSWERS);
		EXPECT_EQ(answers, expected_answers);
		uint32_t recv1 = 0;
		uint32_t istat = 0;
		std::memcpy(&recv1, iopMem + RECV1_RAM, 4);
		std::memcpy(&istat, iopMem + ISTAT_RAM, 4);
		EXPECT_EQ(recv1, 0x1100u);
		EXPECT_NE(istat & (1u << 17), 0u);

		// The pad's block, then the card's next 16 bytes padded with zeros to the block's end.
		std::vector<uint8_t> expected(36, 0xFF);
		expected[1] = 0xBD;
		const std::vector<uint8_t> read16 = CardReadAnswer(0x00, CARD_SECTOR * 528 + 8, 16);
		expected.insert(expected.end(), read16.begin(), read16.end());
		expected.resize(72, 0x00);
		EXPECT_EQ(std::vector<uint8_t>(iopMem + DMA_OUT_RAM, iopMem + DMA_OUT_RAM + 72), expected);
		VMManager::Shutdown(false);
	}
} // namespace
