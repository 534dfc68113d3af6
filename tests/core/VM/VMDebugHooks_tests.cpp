// The hook table through which the debugger's store and expression functions reach the processors
// and the VM, as the VM installs it: the two debug interfaces, the R5900 opcode table, the VM's
// state and pause, and the execution providers' resets that a new breakpoint asks for.
#include "VMManagerTestSupport.h"

#include "core/DebugTools/Breakpoints.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/Debugger/R3000DebugInterface.h"
#include "core/Debugger/R5900DebugInterface.h"
#include "core/R5900.h"
#include "core/IOP/R3000A.h"
#include "tests/support/ComponentCalls.h"

namespace
{
	using VMManagerTestSupport::VMManagerTest;

	int s_ee_resets = 0;
	int s_iop_resets = 0;
	VMState s_state_at_reset = VMState::Shutdown;

	class VMDebugHooksTest : public VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			m_saved_ee = eeActiveCpu;
			m_saved_iop = iopActiveCpu;
			m_ee = {};
			m_ee.Reset = []() {
				s_ee_resets++;
				s_state_at_reset = VMManager::GetState();
			};
			m_iop = {};
			m_iop.Reset = []() {
				s_iop_resets++;
				s_state_at_reset = VMManager::GetState();
			};
			s_ee_resets = s_iop_resets = 0;
			Breakpoints::ClearAll();
		}

		void TearDown() override
		{
			Breakpoints::ClearAll();
			eeActiveCpu = m_saved_ee;
			iopActiveCpu = m_saved_iop;
			VMManagerTest::TearDown();
		}

		R5900Cpu* m_saved_ee = nullptr;
		R3000Cpu* m_saved_iop = nullptr;
		R5900Cpu m_ee = {};
		R3000Cpu m_iop = {};
	};

	TEST_F(VMDebugHooksTest, TheVMAnswersForBothProcessorsAndItsOpcodeTable)
	{
		EXPECT_EQ(DebugHooks::GetCpu(DEBUG_CPU_EE), &r5900Debug);
		EXPECT_EQ(DebugHooks::GetCpu(DEBUG_CPU_IOP), &r3000Debug);
		// LW t1, -16(t0): a word load; ADDIU: no memory access.
		EXPECT_EQ(DebugHooks::GetOpcodeFlags(0x8D09FFF0) & 0x4300, 0x4100u);
		EXPECT_EQ(DebugHooks::GetOpcodeFlags(0xAD09FFF0) & 0x4300, 0x4200u);
		EXPECT_EQ(DebugHooks::GetOpcodeFlags(0x25090010) & 0x4000, 0u);
		EXPECT_FALSE(DebugHooks::HasValidVM());
		EXPECT_FALSE(DebugHooks::IsVMPaused());
	}

	// A new breakpoint resets its processor's provider with the running VM paused around it; a
	// paused VM stays paused; adding it again resets nothing.
	TEST_F(VMDebugHooksTest, ANewBreakpointResetsItsProviderWithTheVMPaused)
	{
		BootVM();
		eeActiveCpu = &m_ee;
		iopActiveCpu = &m_iop;
		VMManager::SetState(VMState::Running);
		EXPECT_TRUE(DebugHooks::HasValidVM());

		TestComponentCalls::Log calls;
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000);
		EXPECT_EQ(s_ee_resets, 1);
		EXPECT_EQ(s_iop_resets, 0);
		EXPECT_EQ(s_state_at_reset, VMState::Paused);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		// The pause drained the GS thread.
		EXPECT_TRUE(calls.Called("MTGS::WaitGS"));

		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x80100000);
		EXPECT_EQ(s_ee_resets, 1);

		VMManager::SetState(VMState::Paused);
		EXPECT_TRUE(DebugHooks::IsVMPaused());
		s_state_at_reset = VMState::Shutdown;
		Breakpoints::AddBreakPoint(BREAKPOINT_IOP, 0x00001000);
		EXPECT_EQ(s_iop_resets, 1);
		EXPECT_EQ(s_ee_resets, 1);
		EXPECT_EQ(s_state_at_reset, VMState::Paused) << "resumed a VM that was paused";
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
	}
} // namespace
