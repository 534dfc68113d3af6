#include "tests/core/EE/R5900TestSupport.h"

#include "core/DebugTools/Breakpoints.h"
#include "core/DebugTools/DebugHooks.h"
#include "tests/core/DebugTools/DebugTestSupport.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/SaveStateBase.h"

#include <cstring>
#include <vector>

namespace R5900ResetDebugTest
{
	using namespace R5900Test;

	constexpr uint32_t REG_A0 = 4, REG_V1 = 3;
	constexpr uint32_t SYSCALL_WORD = 0x0000000C;

	class R5900ResetDebugFixture : public InterpreterFixture
	{
	protected:
		void SetUp() override
		{
			InterpreterFixture::SetUp();
			Breakpoints::ClearAll();
			DebuggerPauseOnEntry = false;
		}

		void TearDown() override
		{
			DebuggerPauseOnEntry = false;
			Breakpoints::ClearAll();
			deci2Reset();
			InterpreterFixture::TearDown();
		}
	};

	// The units tied to the EE CPU come back with it: the IOP's DMA state, the debug channel and the
	// EE's skip-first entry; the IOP's skip-first entry and the breakpoint list stay.
	TEST_F(R5900ResetDebugFixture, CpuResetResetsTheIopTheDebugChannelAndTheEESkipFirst)
	{
		iopDmaChannels[10].chcr = IopDmaBits::CHCR_BUSY;
		iopHwWord(IopHwReg::DICR2) = 1u << 27;
		deci2State.deci2Address = 0x00123450;
		std::strcpy(deci2State.deci2Buffer, "left over");
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100008);
		Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0x00100008);
		Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0xBFC00010);
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_EE);
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_IOP);

		cpuReset();

		EXPECT_EQ(iopDmaChannels[10].chcr, 0u);
		EXPECT_EQ(iopHwWord(IopHwReg::DICR2), 0u);
		EXPECT_EQ(deci2State.deci2Address, 0u);
		EXPECT_EQ(deci2State.deci2Buffer[0], 0);
		EXPECT_EQ(cpuRegs.pc, 0xBFC00000u);

		// The entries as the recompilers' handlers meet them at their addresses: the EE's is gone,
		// the IOP's stays.
		DebugTestSupport::FakeDebugInterface ee(DEBUG_CPU_EE);
		DebugTestSupport::FakeDebugInterface iop(DEBUG_CPU_IOP, 0, 0x1000);
		DebugHooks::Table hooks;
		hooks.ee_cpu = &ee;
		hooks.iop_cpu = &iop;
		DebugHooks::Install(hooks);
		ee.pc = 0x00100008;
		iop.pc = 0xBFC00010;
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_EE), 0u);
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_IOP), 0xBFC00010u);
		// The EE's met flag went with its entry, the IOP's stays: a clear of both masks serves the IOP
		// and drops its entry.
		Breakpoints::ClearSkipFirst(BREAKPOINT_IOP_AND_EE);
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_IOP), 0u);
		DebugHooks::Clear();
		// The breakpoint stays.
		EXPECT_TRUE(Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, 0x00100008));
	}

	// SYSCALL 7 (ExecPS2, a0 = the entry point) sets one temporary EE breakpoint at a0 only while the
	// debugger's pause-on-entry request is pending, clears the request, and the BIOS still gets the call.
	TEST_F(R5900ResetDebugFixture, ExecSyscallStopsAtTheEntryPointOnlyWhileRequested)
	{
		struct Case
		{
			const char* name;
			bool requested;
			int32_t v1; // the call number as the game passes it (negative for the kernel's own)
			size_t breakpoints;
			bool cleared;
		};
		const Case cases[] = {
			{"not requested", false, 7, 0, false},
			{"requested", true, 7, 1, true},
			{"requested, negated number", true, -7, 1, true},
			{"requested, other call", true, 8, 0, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Breakpoints::ClearAll();
			DebuggerPauseOnEntry = c.requested;
			cpuRegs.CP0.Status = 0;
			cpuRegs.GPR[REG_V1].SD[0] = c.v1;
			cpuRegs.GPR[REG_A0].UD[0] = 0x00100008;

			Step({SYSCALL_WORD});

			EXPECT_EQ(ExcCode(), 8u);
			EXPECT_EQ(cpuRegs.CP0.EPC, PROGRAM_ADDRESS);
			// A temporary EE breakpoint, enabled: the EE stops there, and no condition can be given
			// (only a breakpoint of the debugger's own takes one).
			EXPECT_EQ(Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, 0x00100008), c.breakpoints == 1);
			EXPECT_FALSE(Breakpoints::SetBreakPointCondition(BREAKPOINT_EE, 0x00100008, BreakPointCond()));
			EXPECT_FALSE(Breakpoints::IsAddressBreakPoint(BREAKPOINT_IOP, 0x00100008));
			EXPECT_EQ(DebuggerPauseOnEntry.load(), c.requested && !c.cleared);
		}

		// The request is spent: a second ExecPS2 adds nothing.
		Breakpoints::ClearAll();
		DebuggerPauseOnEntry = true;
		cpuRegs.CP0.Status = 0;
		cpuRegs.GPR[REG_V1].SD[0] = 7;
		Step({SYSCALL_WORD});
		cpuRegs.CP0.Status = 0;
		cpuRegs.GPR[REG_A0].UD[0] = 0x00200000;
		Step({SYSCALL_WORD});
		EXPECT_TRUE(Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, 0x00100008));
		EXPECT_FALSE(Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, 0x00200000));
	}

	TEST_F(R5900ResetDebugFixture, Deci2SectionRoundTripsAndFailsOnABrokenStream)
	{
		deci2State.deci2Address = 0x00ABCDE0;
		deci2State.deci2Handler = 0x80012340;
		for (size_t i = 0; i < sizeof(deci2State.deci2Buffer); i++)
			deci2State.deci2Buffer[i] = static_cast<char>(i * 7 + 1);
		const Deci2State saved = deci2State;

		std::vector<uint8_t> buffer;
		SaveStateBase save = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(Deci2Freeze(save));
		// Tag, address, handler and the whole buffer, nothing else.
		ASSERT_EQ(buffer.size(), SaveStateBase::TAG_SIZE + 4 + 4 + 256);
		uint32_t address = 0;
		std::memcpy(&address, buffer.data() + SaveStateBase::TAG_SIZE, 4);
		EXPECT_EQ(address, 0x00ABCDE0u);

		deci2Reset();
		SaveStateBase load = SaveStateBase::ForLoading(buffer);
		ASSERT_TRUE(Deci2Freeze(load));
		EXPECT_EQ(deci2State.deci2Address, saved.deci2Address);
		EXPECT_EQ(deci2State.deci2Handler, saved.deci2Handler);
		EXPECT_EQ(std::memcmp(deci2State.deci2Buffer, saved.deci2Buffer, sizeof(saved.deci2Buffer)), 0);

		// A stream cut inside the buffer, and one holding another section, both fail.
		std::vector<uint8_t> cut(buffer.begin(), buffer.end() - 1);
		SaveStateBase load_cut = SaveStateBase::ForLoading(cut);
		EXPECT_FALSE(Deci2Freeze(load_cut));
		std::vector<uint8_t> other;
		SaveStateBase save_other = SaveStateBase::ForSaving(other);
		ASSERT_TRUE(save_other.FreezeTag("SPRdma"));
		other.resize(buffer.size());
		SaveStateBase load_other = SaveStateBase::ForLoading(other);
		EXPECT_FALSE(Deci2Freeze(load_other));
	}
} // namespace R5900ResetDebugTest
