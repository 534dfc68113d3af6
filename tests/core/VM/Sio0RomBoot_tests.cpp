// A VM booted from a ROM of our own whose IOP code reads a pad through SIO0 and waits for
// interrupt 7.

#include "RomBootTestSupport.h"

#include "core/IOP/IopMem.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadNotConnected.h"
#include "core/VM/VMManager.h"

#include <cstring>

namespace
{
	constexpr uint32_t SIO0_ROM_DONE_RAM = 0x1000;
	constexpr uint32_t SIO0_ROM_DONE_VALUE = 0x600D;
	constexpr uint32_t SIO0_ROM_ANSWERS_RAM = 0x1100; // reply byte, then STAT, per byte sent
	constexpr uint32_t SIO0_ROM_ISTAT_RAM = 0x1200;

	// A connected pad that answers each command byte with its complement and leaves ACK set.
	class Sio0RomPad final : public PadNotConnected
	{
	public:
		using PadNotConnected::PadNotConnected;
		Pad::ControllerType GetType() const override { return Pad::ControllerType::DualShock2; }
		uint8_t SendCommandByte(uint8_t data) override { return static_cast<uint8_t>(~data); }
	};

	std::string Sio0RomSource()
	{
		std::string s = RomBootTestSupport::IopProgramPrologue() +
			" lui $t4, 0x1f80\n"
			" li $t1, 1\n"
			" sh $t1, 0x104a($t4)\n" // CTRL: TX enable, port 0
			" li $t2, " + std::to_string(SIO0_ROM_ANSWERS_RAM) + "\n";
		for (const int b : {0x01, 0x42, 0x00, 0x00, 0x00})
		{
			s += " li $t1, " + std::to_string(b) + "\n"
				 " sb $t1, 0x1040($t4)\n" // DATA
				 " lbu $t1, 0x1040($t4)\n"
				 " sb $t1, 0($t2)\n"
				 " lw $t1, 0x1044($t4)\n" // STAT
				 " sb $t1, 1($t2)\n"
				 " addiu $t2, $t2, 2\n";
		}
		s += " li $t3, 100000\n"
			 "wait_irq:\n"
			 " lw $t1, 0x1070($t4)\n" // interrupt status
			 " andi $t5, $t1, 0x80\n"
			 " bne $t5, $0, got_irq\n"
			 " addiu $t3, $t3, -1\n"
			 " bne $t3, $0, wait_irq\n"
			 " nop\n"
			 "got_irq:\n"
			 " sw $t1, " + std::to_string(SIO0_ROM_ISTAT_RAM) + "($0)\n"
			 " li $k1, " + std::to_string(SIO0_ROM_DONE_VALUE) + "\n"
			 " sw $k1, " + std::to_string(SIO0_ROM_DONE_RAM) + "($0)\n"
			 "iop_idle:\n"
			 " b iop_idle\n"
			 " nop\n";
		return s;
	}

	class Sio0RomBootTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		void TearDown() override
		{
			Pad::Shutdown();
			RomBootVMTest::TearDown();
		}
	};

	// The VM puts SIO0 behind the IOP's register page and IOP event 6: the pad's replies come back
	// through DATA with ACK in STAT, and interrupt 7 follows.
	TEST_F(Sio0RomBootTest, IopCodeReadsAPadThroughSio0)
	{
		Pad::SetPad(0, std::make_shared<Sio0RomPad>(0));
		BootRom(RomBootTestSupport::AssembleResetCode(Sio0RomSource()));
		if (HasFatalFailure())
			return;

		uint32_t done = 0;
		for (int frames = 0; frames < 10 && done != SIO0_ROM_DONE_VALUE; frames++)
		{
			VMManager::FrameAdvance(1);
			VMManager::Execute();
			std::memcpy(&done, iopMem + SIO0_ROM_DONE_RAM, sizeof(done));
		}
		ASSERT_EQ(done, SIO0_ROM_DONE_VALUE) << "the IOP did not finish its program";

		// Reply, STAT (TX ready and finished, ACK) for each byte; the address byte answers 0.
		const std::vector<uint8_t> answers(iopMem + SIO0_ROM_ANSWERS_RAM, iopMem + SIO0_ROM_ANSWERS_RAM + 10);
		EXPECT_EQ(answers, (std::vector<uint8_t>{0x00, 0x85, 0xBD, 0x85, 0xFF, 0x85, 0xFF, 0x85, 0xFF, 0x85}));
		uint32_t istat = 0;
		std::memcpy(&istat, iopMem + SIO0_ROM_ISTAT_RAM, 4);
		EXPECT_NE(istat & 0x80u, 0u);
		VMManager::Shutdown(false);
	}
} // namespace
