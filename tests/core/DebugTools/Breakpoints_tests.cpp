#include "core/DebugTools/Breakpoints.h"

#include "core/DebugTools/DebugHooks.h"
#include "tests/core/DebugTools/DebugTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace BreakpointsTest
{
	using DebugTestSupport::FakeDebugInterface;

	// What the store asked of the VM, in order: "pause", "resume", "reset EE", "reset IOP".
	std::vector<std::string> s_vm_calls;
	bool s_vm_paused = false;

	bool BreakpointsTestIsPaused()
	{
		return s_vm_paused;
	}

	void BreakpointsTestSetPaused(bool paused)
	{
		s_vm_calls.push_back(paused ? "pause" : "resume");
		s_vm_paused = paused;
	}

	void BreakpointsTestResetEE()
	{
		s_vm_calls.push_back(s_vm_paused ? "reset EE" : "reset EE while running");
	}

	void BreakpointsTestResetIOP()
	{
		s_vm_calls.push_back(s_vm_paused ? "reset IOP" : "reset IOP while running");
	}

	class BreakpointsFixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			Breakpoints::ClearAll();
			s_vm_calls.clear();
			s_vm_paused = false;
			DebugHooks::Table table;
			table.ee_cpu = &ee;
			table.iop_cpu = &iop;
			table.has_valid_vm = []() { return true; };
			table.is_vm_paused = &BreakpointsTestIsPaused;
			table.set_vm_paused = &BreakpointsTestSetPaused;
			table.reset_ee_provider = &BreakpointsTestResetEE;
			table.reset_iop_provider = &BreakpointsTestResetIOP;
			DebugHooks::Install(table);
		}
		void TearDown() override
		{
			Breakpoints::ClearAll();
			DebugHooks::Clear();
		}

		// A condition of the EE that holds while a0 is 1.
		BreakPointCond Condition()
		{
			BreakPointCond cond;
			cond.debug = &ee;
			cond.expression_string = "a0 == 1";
			std::string error;
			MipsExpressionFunctions functions(&ee, nullptr, false);
			EXPECT_TRUE(CompileExpression(cond.expression_string, functions, cond.expression, error)) << error;
			return cond;
		}

		// The skip-first entry as the recompilers' handler meets it with the processor's pc at the
		// address: the entry when it is there, else 0.
		uint32_t SkipAt(BreakPointCpu cpu, uint32_t address)
		{
			FakeDebugInterface& debug = cpu == BREAKPOINT_EE ? ee : iop;
			const uint32_t pc = debug.pc;
			debug.pc = address;
			const uint32_t skip = Breakpoints::CheckSkipFirst(cpu);
			debug.pc = pc;
			return skip;
		}

		// Whether the processor's entry at the address was met: a clear of that processor drops a met
		// entry only (and this one drops it).
		bool Met(BreakPointCpu cpu, uint32_t address)
		{
			if (SkipAt(cpu, address) == 0)
				return false;
			Breakpoints::ClearSkipFirst(cpu);
			return SkipAt(cpu, address) == 0;
		}

		FakeDebugInterface ee{DEBUG_CPU_EE};
		FakeDebugInterface iop{DEBUG_CPU_IOP, 0, 0x1000};
	};

	TEST_F(BreakpointsFixture, StandardizeAddressFoldsEverySegmentView)
	{
		struct Case
		{
			uint32_t address;
			uint32_t standard;
		};
		const Case cases[] = {
			// One RAM word through each view.
			{0x00100000, 0x00100000},
			{0x20100000, 0x00100000},
			{0x30100000, 0x00100000},
			{0x80100000, 0x00100000},
			{0xA0100000, 0x00100000},
			// The BIOS.
			{0x1FC00000, 0x1FC00000},
			{0x9FC00000, 0x1FC00000},
			{0xBFC00000, 0x1FC00000},
			{0xBFFFFFFF, 0x1FFFFFFF},
			// Hardware registers and the scratchpad keep their place.
			{0x10000000, 0x10000000},
			{0x12001000, 0x12001000},
			{0x70003FF0, 0x70003FF0},
			// The top 32 KiB is left alone, what is just below it is not.
			{0xFFFF8000, 0xFFFF8000},
			{0xFFFFFFFF, 0xFFFFFFFF},
			{0xFFFF7FFC, 0x7FFF7FFC},
			{0xC0000000, 0x40000000},
		};
		for (const Case& c : cases)
			EXPECT_EQ(Breakpoints::StandardizeAddress(c.address), c.standard) << std::hex << c.address;
	}

	TEST_F(BreakpointsFixture, EEBreakpointsMatchAcrossViewsIOPBreakpointsOnlyAsGiven)
	{
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x80100000);
		Breakpoints::AddBreakPoint(BREAKPOINT_IOP, 0x80001000);
		struct Case
		{
			BreakPointCpu cpu;
			uint32_t address;
			bool found;
		};
		const Case cases[] = {
			{BREAKPOINT_EE, 0x00100000, true},
			{BREAKPOINT_EE, 0xA0100000, true},
			{BREAKPOINT_EE, 0x20100000, true},
			{BREAKPOINT_EE, 0x80100004, false},
			{BREAKPOINT_EE, 0x80001000, false}, // the IOP's
			{BREAKPOINT_IOP, 0x80001000, true},
			{BREAKPOINT_IOP, 0x00001000, false},
			{BREAKPOINT_IOP, 0xA0001000, false},
			{BREAKPOINT_IOP, 0x80100000, false}, // the EE's
		};
		for (const Case& c : cases)
			EXPECT_EQ(Breakpoints::IsAddressBreakPoint(c.cpu, c.address), c.found) << c.cpu << " " << std::hex << c.address;
	}

	// Adding an enabled breakpoint again changes nothing; a disabled one is enabled, loses its
	// condition and resets the provider again. Only a new or re-enabled breakpoint resets.
	TEST_F(BreakpointsFixture, ProvidersResetOnlyForNewOrReenabledBreakpoints)
	{
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000);
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000);
		// Another view of the same address is the same breakpoint.
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x80100000);
		EXPECT_EQ(s_vm_calls, (std::vector<std::string>{"pause", "reset EE", "resume"}));

		// Added disabled, given a condition, then added again: re-enabled without its condition.
		s_vm_calls.clear();
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100010, false, false);
		ASSERT_TRUE(Breakpoints::SetBreakPointCondition(BREAKPOINT_EE, 0x00100010, Condition()));
		EXPECT_FALSE(Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, 0x00100010));
		ASSERT_NE(Breakpoints::GetBreakPointCondition(BREAKPOINT_EE, 0x00100010), nullptr);
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100010);
		EXPECT_TRUE(Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, 0x00100010));
		EXPECT_EQ(Breakpoints::GetBreakPointCondition(BREAKPOINT_EE, 0x00100010), nullptr);
		EXPECT_EQ(s_vm_calls, (std::vector<std::string>{"pause", "reset EE", "resume", "pause", "reset EE", "resume"}));

		// A temporary breakpoint at the same address is a record of its own: it resets, and it stops
		// there unconditionally while the other keeps its condition.
		ASSERT_TRUE(Breakpoints::SetBreakPointCondition(BREAKPOINT_EE, 0x00100000, Condition()));
		ASSERT_NE(Breakpoints::GetBreakPointCondition(BREAKPOINT_EE, 0x00100000), nullptr);
		s_vm_calls.clear();
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000, true);
		EXPECT_EQ(s_vm_calls.size(), 3u);
		EXPECT_EQ(Breakpoints::GetBreakPointCondition(BREAKPOINT_EE, 0x00100000), nullptr);
		EXPECT_TRUE(Breakpoints::SetBreakPointCondition(BREAKPOINT_EE, 0x00100000, Condition()));
	}

	// The VM is paused around the resets while it runs and left paused when it already was; each
	// processor resets its own provider.
	TEST_F(BreakpointsFixture, ProviderResetsPauseARunningVM)
	{
		struct Case
		{
			bool paused;
			BreakPointCpu cpu;
			std::vector<std::string> calls;
		};
		const Case cases[] = {
			{false, BREAKPOINT_EE, {"pause", "reset EE", "resume"}},
			{false, BREAKPOINT_IOP, {"pause", "reset IOP", "resume"}},
			{true, BREAKPOINT_EE, {"reset EE"}},
			{true, BREAKPOINT_IOP, {"reset IOP"}},
		};
		uint32_t address = 0x00100000;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::to_string(c.paused) + " " + std::to_string(c.cpu));
			s_vm_calls.clear();
			s_vm_paused = c.paused;
			Breakpoints::AddBreakPoint(c.cpu, address += 4);
			EXPECT_EQ(s_vm_calls, c.calls);
			EXPECT_EQ(s_vm_paused, c.paused);
		}

		// Without a VM's hooks the store still records the breakpoint.
		DebugHooks::Clear();
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00200000);
		EXPECT_TRUE(Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, 0x00200000));
	}

	// Temporary breakpoints stop unconditionally: with one at an address no condition is returned.
	// The first matching record decides whether an address stops, else the first temporary one.
	TEST_F(BreakpointsFixture, LookupsWithTemporaryAndConditionalBreakpoints)
	{
		// 0x100: a conditional breakpoint alone.
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100100);
		ASSERT_TRUE(Breakpoints::SetBreakPointCondition(BREAKPOINT_EE, 0x80100100, Condition()));
		// 0x200: a conditional breakpoint and a temporary one.
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100200);
		ASSERT_TRUE(Breakpoints::SetBreakPointCondition(BREAKPOINT_EE, 0x00100200, Condition()));
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100200, true);
		// 0x300: a disabled breakpoint and a temporary one.
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100300, false, false);
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100300, true);
		// 0x400: only a disabled one; 0x500: only a temporary one (no condition can be given to it).
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100400, false, false);
		Breakpoints::AddBreakPoint(BREAKPOINT_EE, 0x00100500, true);
		EXPECT_FALSE(Breakpoints::SetBreakPointCondition(BREAKPOINT_EE, 0x00100500, Condition()));

		struct Case
		{
			uint32_t address;
			bool stops;
			bool has_condition;
		};
		const Case cases[] = {
			{0x00100100, true, true},
			{0xA0100100, true, true},
			{0x00100200, true, false},
			{0x00100300, true, false},
			{0x00100400, false, false},
			{0x00100500, true, false},
			{0x00100600, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::to_string(c.address));
			EXPECT_EQ(Breakpoints::IsAddressBreakPoint(BREAKPOINT_EE, c.address), c.stops);
			const BreakPointCond* cond = Breakpoints::GetBreakPointCondition(BREAKPOINT_EE, c.address);
			ASSERT_EQ(cond != nullptr, c.has_condition);
			if (cond)
			{
				EXPECT_EQ(cond->expression_string, "a0 == 1");
				EXPECT_EQ(cond->debug, &ee);
			}
		}

		// The condition returned evaluates against the registers of the moment.
		const BreakPointCond* cond = Breakpoints::GetBreakPointCondition(BREAKPOINT_EE, 0x00100100);
		ASSERT_NE(cond, nullptr);
		uint64_t result = 0;
		std::string error;
		for (const uint64_t a0 : {0, 1, 2})
		{
			ee.gpr[4].lo = a0;
			ASSERT_TRUE(BreakPointCond::Evaluate(cond->debug, cond->expression, result, error)) << error;
			EXPECT_EQ(result, a0 == 1 ? 1u : 0u);
		}
		// Nothing of the IOP's.
		EXPECT_FALSE(Breakpoints::IsAddressBreakPoint(BREAKPOINT_IOP, 0x00100100));
		EXPECT_EQ(Breakpoints::GetBreakPointCondition(BREAKPOINT_IOP, 0x00100100), nullptr);
	}

	// The recompilers' resume protocol: the handler at the resume address asks CheckSkipFirst,
	// marks the entry met and passes; the generated code then drops the entry, so that the next
	// arrival stops again. An entry whose address is not reached yet stays.
	TEST_F(BreakpointsFixture, SkipFirstPassesOneArrivalAtTheResumeAddress)
	{
		for (const BreakPointCpu cpu : {BREAKPOINT_EE, BREAKPOINT_IOP})
		{
			SCOPED_TRACE(cpu);
			FakeDebugInterface& debug = cpu == BREAKPOINT_EE ? ee : iop;
			Breakpoints::SetSkipFirst(cpu, 0x00000400);

			// Elsewhere: nothing to skip, and clearing keeps the entry for later.
			debug.pc = 0x00000200;
			EXPECT_EQ(Breakpoints::CheckSkipFirst(cpu), 0u);
			Breakpoints::ClearSkipFirst(cpu);
			EXPECT_EQ(SkipAt(cpu, 0x400), 0x400u);

			// Arrived: skipped once, then dropped.
			debug.pc = 0x00000400;
			EXPECT_EQ(Breakpoints::CheckSkipFirst(cpu), 0x400u);
			Breakpoints::SetBreakpointTriggered(cpu);
			Breakpoints::ClearSkipFirst(cpu);
			EXPECT_EQ(Breakpoints::CheckSkipFirst(cpu), 0u);
		}

		// The dropped EE entry left no met flag behind: a clear of both masks serves the IOP.
		Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0x700);
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_IOP);
		Breakpoints::ClearSkipFirst(BREAKPOINT_IOP_AND_EE);
		EXPECT_EQ(SkipAt(BREAKPOINT_IOP, 0x700), 0u);

		// Setting an entry clears a met flag; a mask of both or of neither sets nothing.
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_IOP);
		Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0x500);
		EXPECT_FALSE(Met(BREAKPOINT_IOP, 0x500));
		Breakpoints::SetSkipFirst(BREAKPOINT_IOP_AND_EE, 0x600);
		EXPECT_EQ(SkipAt(BREAKPOINT_EE, 0x600), 0u);
		EXPECT_EQ(SkipAt(BREAKPOINT_IOP, 0x600), 0u);
		EXPECT_EQ(SkipAt(BREAKPOINT_IOP, 0x500), 0x500u);

		// A save state's load drops both entries.
		Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0);
		Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0);
		ee.pc = iop.pc = 0;
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_EE), 0u);
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_IOP), 0u);

		// No processor to ask: nothing is skipped.
		Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0x00100000);
		DebugHooks::Clear();
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_EE), 0u);
	}

	// The EE entry is kept standardised and met by the pc in any view of the same memory: resuming
	// at a breakpoint in kernel space (0x80000000 and up) passes it as it does in user space.
	TEST_F(BreakpointsFixture, EESkipFirstIsMetInEveryViewOfTheAddress)
	{
		struct Case
		{
			uint32_t resume;
			uint32_t pc;
			bool met;
		};
		const Case cases[] = {
			{0x80001000, 0x80001000, true},
			{0x80001000, 0x00001000, true},
			{0x00100000, 0xA0100000, true},
			{0xBFC00100, 0xBFC00100, true},
			{0x80001000, 0x80001004, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::to_string(c.resume) + " at " + std::to_string(c.pc));
			Breakpoints::SetSkipFirst(BREAKPOINT_EE, c.resume);
			ee.pc = c.pc;
			EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_EE) != 0, c.met);
		}
		// The IOP compares as given.
		Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0x80001000);
		iop.pc = 0x00001000;
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_IOP), 0u);
		iop.pc = 0x80001000;
		EXPECT_EQ(Breakpoints::CheckSkipFirst(BREAKPOINT_IOP), 0x80001000u);
	}

	// The masks of several processors: SetBreakpointTriggered and ClearSkipFirst serve the EE when
	// its bit is set and the IOP only otherwise; the mask 3 (a CPU reset) drops the EE entry.
	TEST_F(BreakpointsFixture, MasksServeTheEEBeforeTheIOP)
	{
		struct Case
		{
			const char* name;
			uint32_t mask;
			bool clear_after; // ClearSkipFirst with the same mask after SetBreakpointTriggered
			uint32_t ee_address;
			bool ee_triggered;
			uint32_t iop_address;
			bool iop_triggered;
		};
		const Case cases[] = {
			{"EE", BREAKPOINT_EE, false, 0x00100000, true, 0x1000, false},
			{"IOP", BREAKPOINT_IOP, false, 0x00100000, false, 0x1000, true},
			{"both: the CPU reset", BREAKPOINT_IOP_AND_EE, false, 0, false, 0x1000, false},
			{"none", 0, false, 0x00100000, false, 0x1000, false},
			{"EE, cleared", BREAKPOINT_EE, true, 0, false, 0x1000, false},
			{"IOP, cleared", BREAKPOINT_IOP, true, 0x00100000, false, 0, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0x00100000);
			Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0x1000);
			Breakpoints::SetBreakpointTriggered(c.mask);
			if (c.clear_after)
				Breakpoints::ClearSkipFirst(c.mask);
			EXPECT_EQ(SkipAt(BREAKPOINT_EE, 0x00100000), c.ee_address);
			EXPECT_EQ(SkipAt(BREAKPOINT_IOP, 0x1000), c.iop_address);
			EXPECT_EQ(Met(BREAKPOINT_EE, 0x00100000), c.ee_triggered);
			EXPECT_EQ(Met(BREAKPOINT_IOP, 0x1000), c.iop_triggered);
		}

		// Both met: a clear of both masks drops the EE entry only.
		Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0x00100000);
		Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0x1000);
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_EE);
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_IOP);
		Breakpoints::ClearSkipFirst(BREAKPOINT_IOP_AND_EE);
		EXPECT_EQ(SkipAt(BREAKPOINT_EE, 0x00100000), 0u);
		EXPECT_EQ(SkipAt(BREAKPOINT_IOP, 0x1000), 0x1000u);
	}

	TEST_F(BreakpointsFixture, BreakpointHitRecordsTheProcessor)
	{
		EXPECT_FALSE(Breakpoints::IsBreakpointHit(BREAKPOINT_EE));
		Breakpoints::SetBreakpointHit(BREAKPOINT_IOP);
		EXPECT_TRUE(Breakpoints::IsBreakpointHit(BREAKPOINT_IOP));
		EXPECT_FALSE(Breakpoints::IsBreakpointHit(BREAKPOINT_EE));
		EXPECT_TRUE(Breakpoints::IsBreakpointHit(BREAKPOINT_IOP_AND_EE));
		Breakpoints::ClearBreakpointHit();
		EXPECT_FALSE(Breakpoints::IsBreakpointHit(BREAKPOINT_IOP));
	}

	// Each processor gets copies of its own memory checks, in store order, with every field.
	TEST_F(BreakpointsFixture, MemoryChecksAreCopiedPerProcessor)
	{
		Breakpoints::AddMemCheck(BREAKPOINT_EE, 0x00100000, 0x00100010, MEMCHECK_WRITE, MEMCHECK_BREAK);
		Breakpoints::AddMemCheck(BREAKPOINT_IOP, 0x1000, 0x1004, MEMCHECK_READ, MEMCHECK_LOG);
		Breakpoints::AddMemCheck(BREAKPOINT_EE, 0x00200000, 0x00200004, MEMCHECK_READWRITE, MEMCHECK_BOTH);
		Breakpoints::AddMemCheck(BREAKPOINT_IOP_AND_EE, 0x3000, 0x3004, MEMCHECK_READ, MEMCHECK_BREAK);

		std::vector<MemCheck> ee_checks = Breakpoints::GetMemChecks(BREAKPOINT_EE);
		ASSERT_EQ(ee_checks.size(), 2u);
		EXPECT_EQ(ee_checks[0].start, 0x00100000u);
		EXPECT_EQ(ee_checks[0].end, 0x00100010u);
		EXPECT_EQ(ee_checks[0].memory_condition, MEMCHECK_WRITE);
		EXPECT_EQ(ee_checks[0].action, MEMCHECK_BREAK);
		EXPECT_FALSE(ee_checks[0].has_condition);
		EXPECT_EQ(ee_checks[1].start, 0x00200000u);
		EXPECT_EQ(ee_checks[1].action, MEMCHECK_BOTH);

		const std::vector<MemCheck> iop_checks = Breakpoints::GetMemChecks(BREAKPOINT_IOP);
		ASSERT_EQ(iop_checks.size(), 1u);
		EXPECT_EQ(iop_checks[0].start, 0x1000u);
		EXPECT_EQ(iop_checks[0].memory_condition, MEMCHECK_READ);
		EXPECT_EQ(iop_checks[0].cpu, BREAKPOINT_IOP);
		// The check of both masks belongs to neither.
		EXPECT_EQ(Breakpoints::GetMemChecks(BREAKPOINT_IOP_AND_EE).size(), 1u);

		// A copy: changing it leaves the store alone.
		ee_checks[0].hits = 5;
		ee_checks[0].start = 0;
		EXPECT_EQ(Breakpoints::GetMemChecks(BREAKPOINT_EE)[0].start, 0x00100000u);
		EXPECT_EQ(Breakpoints::GetMemChecks(BREAKPOINT_EE)[0].hits, 0u);
	}
} // namespace BreakpointsTest
