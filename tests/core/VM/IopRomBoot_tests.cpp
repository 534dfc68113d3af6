// A VM booted from a ROM of our own whose reset code tells the two processors apart by PRid: the EE
// idles, the IOP arms a root counter and takes its interrupt under the EE's budget, and the handler
// prints a line through the IOP console port.

#include "RomBootTestSupport.h"

#include "core/IOP/IopConsole.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/VM/VMManager.h"

#include <cstring>

namespace
{
	constexpr uint32_t IOP_DONE_RAM = 0x1000;
	constexpr uint32_t IOP_DONE_VALUE = 0x600D;

	std::string IopConsoleBytes(const std::string& text)
	{
		std::string s;
		for (const char c : text)
			s += " li $k1, " + std::to_string(static_cast<int>(c)) + "\n sb $k1, 0x380c($k0)\n";
		return s;
	}

	std::string IopCounterResetSource()
	{
		return RomBootTestSupport::IopProgramPrologue() +
			" lui $t0, 0x1f80\n"
			" li $t1, 0x10\n"
			" sw $t1, 0x1074($t0)\n" // interrupt mask: counter 0
			" li $t1, 3000\n"
			" sh $t1, 0x1108($t0)\n" // counter 0 target
			" li $t1, 0x18\n"
			" sh $t1, 0x1104($t0)\n" // interrupt on target, reset on target
			" li $t1, 1\n"
			" sw $t1, 0x1078($t0)\n" // global enable
			" lui $t1, 0x40\n"
			" ori $t1, $t1, 0x401\n"
			" mtc0 $t1, $12\n" // BEV, IM2, IEc
			" nop\n"
			"iop_idle:\n"
			" addiu $s0, $s0, 1\n"
			" b iop_idle\n"
			" nop\n"
			".org 0x180\n" // the IOP's exception vector while BEV is set
			" lui $k0, 0x1f80\n" +
			IopConsoleBytes("IOP counter interrupt\n") +
			" sw $0, 0x1070($k0)\n" // acknowledge
			" lui $k1, 0x40\n"
			" mtc0 $k1, $12\n" // interrupts off
			" nop\n"
			" li $k1, " + std::to_string(IOP_DONE_VALUE) + "\n"
			" sw $k1, " + std::to_string(IOP_DONE_RAM) + "($0)\n"
			"handled:\n"
			" b handled\n"
			" nop\n";
	}

	class IopRomBootTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		void TearDown() override
		{
			IOPout.SetEnabled(m_console_enabled);
			RomBootVMTest::TearDown();
		}

		bool m_console_enabled = IOPout.IsEnabled();
	};

	TEST_F(IopRomBootTest, CounterInterruptHandlerPrintsOneLineThroughTheConsolePort)
	{
		BootRom(RomBootTestSupport::AssembleResetCode(IopCounterResetSource()));
		if (HasFatalFailure())
			return;
		IOPout.SetEnabled(true);
		EXPECT_EQ(iopActiveCpu, &iopInterpreter);

		uint32_t done = 0;
		for (int frames = 0; frames < 10 && done != IOP_DONE_VALUE; frames++)
		{
			VMManager::FrameAdvance(1);
			VMManager::Execute();
			std::memcpy(&done, iopMem + IOP_DONE_RAM, sizeof(done));
		}
		ASSERT_EQ(done, IOP_DONE_VALUE) << "the IOP did not take its counter interrupt";
		EXPECT_GT(iopRegs.gpr[16], 0u) << "the IOP ran its idle loop before the interrupt";
		EXPECT_EQ(iopRegs.cop0[IopCop0::EPC] & 0xFFF00000, 0xBFC00000u);
		for (int frames = 0; frames < 3; frames++)
		{
			VMManager::FrameAdvance(1);
			VMManager::Execute();
		}
		VMManager::Shutdown(false);
		EXPECT_EQ(LogCount("IOP counter interrupt"), 1u);
	}
} // namespace
