// The stack walk over assembled functions in a booted VM's memory, on both processors: prologues
// give each frame's function and size, the saved ra the caller's frame, a return before a function
// without a frame its start, a move of sp into fp marks a later stack adjustment as a dynamic one,
// and function symbols bound the scan.

#include "DebuggerTestSupport.h"

#include "ccc/symbol_guardian.h"
#include "core/Debugger/GuestThreads.h"
#include "core/Debugger/StackWalk.h"
#include "core/R5900.h"
#include "core/IOP/R3000A.h"

#include <fmt/format.h>

namespace
{
	using DebuggerTest::BootedVMTest;

	// Offsets of the labels in the code below.
	constexpr uint32_t OUTER = 0x00;
	constexpr uint32_t RET_OUTER = 0x10;
	constexpr uint32_t LEAF = 0x1C;
	constexpr uint32_t LEAF_PC = 0x20;
	constexpr uint32_t INNER = 0x28;
	constexpr uint32_t INNER_PC = 0x30;
	constexpr uint32_t DYN = 0x3C;
	constexpr uint32_t DYN_PC = 0x4C;
	constexpr uint32_t MYSTERY = 0x54;
	constexpr uint32_t MYSTERY_PC = 0x5C;
	constexpr uint32_t CODE_SIZE = 0x60;

	// outer calls inner; leaf keeps no frame; dyn moves sp into fp and then allocates more stack;
	// mystery has no prologue at all.
	const char* const WALK_SOURCE = "outer:\n"
									" addiu $sp, $sp, -0x40\n"
									" sw $ra, 0x3c($sp)\n"
									" bal inner\n"
									" nop\n"
									"ret_outer:\n"
									" lw $ra, 0x3c($sp)\n"
									" jr $ra\n"
									" addiu $sp, $sp, 0x40\n"
									"leaf:\n"
									" nop\n"
									"leaf_pc:\n"
									" jr $ra\n"
									" nop\n"
									"inner:\n"
									" addiu $sp, $sp, -0x20\n"
									" sw $ra, 0x1c($sp)\n"
									"inner_pc:\n"
									" nop\n"
									" jr $ra\n"
									" addiu $sp, $sp, 0x20\n"
									"dyn:\n"
									" addiu $sp, $sp, -0x30\n"
									" sw $ra, 0x2c($sp)\n"
									" addu $fp, $sp, $zero\n"
									" addiu $sp, $sp, -0x10\n"
									"dyn_pc:\n"
									" nop\n"
									" nop\n"
									"mystery:\n"
									" nop\n"
									" nop\n"
									"mystery_pc:\n"
									" nop\n";

	// Where each processor gets the code, its stack and a saved thread context.
	struct WalkSetup
	{
		DebugInterface* cpu;
		uint32_t code;
		uint32_t stack;
		uint32_t context;
		const char* name;
	};

	StackFrame Frame(uint32_t entry, uint32_t pc, uint32_t sp, uint32_t stack_size)
	{
		StackFrame frame;
		frame.entry = entry;
		frame.pc = pc;
		frame.sp = sp;
		frame.stack_size = stack_size;
		return frame;
	}

	std::string FramesText(const std::vector<StackFrame>& frames)
	{
		std::string text;
		for (const StackFrame& f : frames)
			text += fmt::format("{{entry {:08X} pc {:08X} sp {:08X} size {:X}}} ", f.entry, f.pc, f.sp, f.stack_size);
		return text;
	}

	bool SameFrames(const std::vector<StackFrame>& a, const std::vector<StackFrame>& b)
	{
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
		{
			if (a[i].entry != b[i].entry || a[i].pc != b[i].pc || a[i].sp != b[i].sp || a[i].stack_size != b[i].stack_size)
				return false;
		}
		return true;
	}

	class StackWalkTest : public BootedVMTest
	{
	protected:
		void SetUp() override
		{
			BootedVMTest::SetUp();
			BootIdleRom(false);
			if (HasFatalFailure())
				return;
			m_code = RomBootTestSupport::AssembleResetCode(WALK_SOURCE);
			ASSERT_EQ(m_code.size(), CODE_SIZE);
			// kseg0 below 1 MB on the EE, plain RAM on the IOP.
			m_setups = {{&r5900Debug, 0x800B0000, 0x800C0000, 0x800D0000, "EE"},
				{&r3000Debug, 0x000B0000, 0x000C0000, 0x000D0000, "IOP"}};
			for (const WalkSetup& s : m_setups)
			{
				ASSERT_TRUE(s.cpu->WriteBytes(s.code, m_code.data(), CODE_SIZE)) << s.name;
				// What the prologues saved: inner's ra (outer's return address), dyn's ra, and outer's
				// caller's ra.
				ASSERT_TRUE(s.cpu->Write32(s.stack + 0x1C, s.code + RET_OUTER)) << s.name;
				ASSERT_TRUE(s.cpu->Write32(s.stack + 0x2C, s.code + RET_OUTER)) << s.name;
				ASSERT_TRUE(s.cpu->Write32(s.stack + 0x20 + 0x3C, 0xDEAD0000)) << s.name;
			}
		}

		void TearDown() override
		{
			for (SymbolGuardian* guardian : {&R5900SymbolGuardian, &R3000SymbolGuardian})
				guardian->ReadWrite([](ccc::SymbolDatabase& database) { database.clear(); });
			BootedVMTest::TearDown();
		}

		DebuggerTest::Bytes m_code;
		std::vector<WalkSetup> m_setups;
	};

	TEST_F(StackWalkTest, ProloguesGiveEachFramesFunctionSizeAndCaller)
	{
		for (const WalkSetup& s : m_setups)
		{
			SCOPED_TRACE(s.name);
			DebugInterface& cpu = *s.cpu;
			const uint32_t c = s.code;

			// inner allocated 0x20 bytes and saved ra at sp + 0x1C: outer's frame starts there and
			// resumes at the saved address; the walk stops at the thread's entry, outer.
			std::vector<StackFrame> frames = DebugStack::StackWalk(cpu, c + INNER_PC, 0xFFFFFFFF, s.stack, c + OUTER);
			std::vector<StackFrame> expected = {Frame(c + INNER, c + INNER_PC, s.stack, 0x20),
				Frame(c + OUTER, c + RET_OUTER, s.stack + 0x20, 0x40)};
			EXPECT_TRUE(SameFrames(frames, expected)) << FramesText(frames);

			// At the thread's entry there is no frame to report.
			EXPECT_TRUE(DebugStack::StackWalk(cpu, c + OUTER, c + RET_OUTER, s.stack, c + OUTER).empty());

			// A function without a frame starts after the return of the one before it; its caller
			// comes from the ra register.
			frames = DebugStack::StackWalk(cpu, c + LEAF_PC, c + RET_OUTER, s.stack + 0x20, c + OUTER);
			expected = {Frame(c + LEAF, c + LEAF_PC, s.stack + 0x20, 0), Frame(c + OUTER, c + RET_OUTER, s.stack + 0x20, 0x40)};
			EXPECT_TRUE(SameFrames(frames, expected)) << FramesText(frames);

			// After sp was moved into fp, a further adjustment is a dynamic allocation, not the
			// function's own frame.
			frames = DebugStack::StackWalk(cpu, c + DYN_PC, 0xFFFFFFFF, s.stack, c + OUTER);
			ASSERT_FALSE(frames.empty());
			EXPECT_EQ(frames[0].entry, c + DYN);
			EXPECT_EQ(frames[0].stack_size, 0x30u);
			ASSERT_GE(frames.size(), 2u);
			EXPECT_EQ(frames[1].pc, c + RET_OUTER) << "the ra saved at sp + 0x2C";

			// A function that returns into itself: the walk stops at the second frame of the same
			// function rather than following it down the stack.
			ASSERT_TRUE(cpu.Write32(s.stack + 0x1C, c + INNER_PC));
			ASSERT_TRUE(cpu.Write32(s.stack + 0x20 + 0x1C, c + INNER_PC));
			frames = DebugStack::StackWalk(cpu, c + INNER_PC, 0xFFFFFFFF, s.stack, c + OUTER);
			expected = {Frame(c + INNER, c + INNER_PC, s.stack, 0x20), Frame(c + INNER, c + INNER_PC, s.stack + 0x20, 0x20)};
			EXPECT_TRUE(SameFrames(frames, expected)) << FramesText(frames);
		}
	}

	TEST_F(StackWalkTest, ScanForEntryStopsAtItsBound)
	{
		for (const WalkSetup& s : m_setups)
		{
			SCOPED_TRACE(s.name);
			DebugInterface& cpu = *s.cpu;
			const uint32_t c = s.code;
			uint32_t ra = 0x1234;
			StackFrame frame = Frame(0xFFFFFFFF, c + INNER_PC, s.stack, 0xFFFFFFFF);
			// The prologue lies at the bound: found.
			EXPECT_TRUE(DebugStack::ScanForEntry(cpu, frame, c + INNER, ra));
			EXPECT_EQ(frame.entry, c + INNER);
			EXPECT_EQ(frame.stack_size, 0x20u);
			EXPECT_EQ(ra, c + RET_OUTER);
			// Above the bound there is nothing but the store of ra: not found, and ra stays.
			ra = 0x1234;
			frame = Frame(0xFFFFFFFF, c + INNER_PC, s.stack, 0xFFFFFFFF);
			EXPECT_FALSE(DebugStack::ScanForEntry(cpu, frame, c + INNER + 4, ra));
			EXPECT_EQ(ra, 0x1234u);
			// A pc at the bound leaves nothing to scan.
			EXPECT_FALSE(DebugStack::ScanForEntry(cpu, frame, c + INNER_PC, ra));
			// Outside the processor's memory map nothing is read.
			frame = Frame(0xFFFFFFFF, 0x1E000010, s.stack, 0xFFFFFFFF);
			EXPECT_FALSE(DebugStack::ScanForEntry(cpu, frame, 0xFFFFFFFF, ra));
		}
	}

	TEST_F(StackWalkTest, AFunctionSymbolBoundsTheScan)
	{
		for (const WalkSetup& s : m_setups)
		{
			SCOPED_TRACE(s.name);
			DebugInterface& cpu = *s.cpu;
			const uint32_t c = s.code;
			// Without a symbol the scan runs on into dyn's prologue.
			std::vector<StackFrame> frames = DebugStack::StackWalk(cpu, c + MYSTERY_PC, c + RET_OUTER, s.stack, c + OUTER);
			ASSERT_FALSE(frames.empty());
			EXPECT_EQ(frames[0].entry, c + DYN);

			// With one, the function starts where the symbol says and has no frame of its own; the
			// caller comes from ra.
			cpu.GetSymbolGuardian().ReadWrite([c](ccc::SymbolDatabase& database) {
				ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Test");
				ASSERT_TRUE(source.success());
				ccc::Result<ccc::Function*> function = database.functions.create_symbol("mystery", c + MYSTERY, *source, nullptr);
				ASSERT_TRUE(function.success());
				(*function)->set_size(CODE_SIZE - MYSTERY);
			});
			frames = DebugStack::StackWalk(cpu, c + MYSTERY_PC, c + RET_OUTER, s.stack, c + OUTER);
			const std::vector<StackFrame> expected = {
				Frame(c + MYSTERY, c + MYSTERY_PC, s.stack, 0), Frame(c + OUTER, c + RET_OUTER, s.stack, 0x40)};
			EXPECT_TRUE(SameFrames(frames, expected)) << FramesText(frames);
		}
	}

	TEST_F(StackWalkTest, ThreadsStartTheirWalkFromTheirSavedContextOrTheRegisters)
	{
		const WalkSetup& ee = m_setups[0];
		const WalkSetup& iop = m_setups[1];
		const std::vector<StackFrame> from_inner_ee = {Frame(ee.code + INNER, ee.code + INNER_PC, ee.stack, 0x20),
			Frame(ee.code + OUTER, ee.code + RET_OUTER, ee.stack + 0x20, 0x40)};
		const std::vector<StackFrame> from_leaf_ee = {Frame(ee.code + LEAF, ee.code + LEAF_PC, ee.stack + 0x20, 0),
			Frame(ee.code + OUTER, ee.code + RET_OUTER, ee.stack + 0x20, 0x40)};

		// An EE thread switched out in inner: sp (slot 29) and ra (slot 31) of its saved context.
		uint8_t record[EEThread::RECORD_SIZE] = {};
		PutWord(record, 8, 2);
		PutWord(record, 12, ee.code + INNER_PC);
		PutWord(record, 16, ee.context);
		PutWord(record, 48, ee.code + OUTER);
		ASSERT_TRUE(r5900Debug.Write32(ee.context + 29 * 16, ee.stack));
		ASSERT_TRUE(r5900Debug.Write32(ee.context + 31 * 16, 0xFFFFFFFF));
		EEThread waiting(3, record);
		std::vector<StackFrame> frames = r5900Debug.GetStackFrames(waiting);
		EXPECT_TRUE(SameFrames(frames, from_inner_ee)) << FramesText(frames);

		// A context outside directly mapped memory gives no frames.
		PutWord(record, 16, 0x10000000);
		EXPECT_TRUE(r5900Debug.GetStackFrames(*std::make_unique<EEThread>(3, record)).empty());

		// The running EE thread: the processor's own pc, ra and sp.
		PutWord(record, 8, 1);
		cpuRegs.pc = ee.code + LEAF_PC;
		cpuRegs.GPR[31].UD[0] = ee.code + RET_OUTER;
		cpuRegs.GPR[29].UD[0] = ee.stack + 0x20;
		frames = r5900Debug.GetStackFrames(*std::make_unique<EEThread>(3, record));
		EXPECT_TRUE(SameFrames(frames, from_leaf_ee)) << FramesText(frames);

		// An IOP thread switched out in inner: pc, ra and sp at +140, +124 and +116 of its context.
		IOPThread::Values values;
		values.status = 4;
		values.context = iop.context;
		values.entry_point = iop.code + OUTER;
		ASSERT_TRUE(r3000Debug.Write32(iop.context + 140, iop.code + INNER_PC));
		ASSERT_TRUE(r3000Debug.Write32(iop.context + 124, 0xFFFFFFFF));
		ASSERT_TRUE(r3000Debug.Write32(iop.context + 116, iop.stack));
		frames = r3000Debug.GetStackFrames(*std::make_unique<IOPThread>(values));
		const std::vector<StackFrame> from_inner_iop = {Frame(iop.code + INNER, iop.code + INNER_PC, iop.stack, 0x20),
			Frame(iop.code + OUTER, iop.code + RET_OUTER, iop.stack + 0x20, 0x40)};
		EXPECT_TRUE(SameFrames(frames, from_inner_iop)) << FramesText(frames);

		// The running IOP thread.
		values.status = 1;
		iopRegs.pc = iop.code + LEAF_PC;
		iopRegs.gpr[31] = iop.code + RET_OUTER;
		iopRegs.gpr[29] = iop.stack + 0x20;
		frames = r3000Debug.GetStackFrames(*std::make_unique<IOPThread>(values));
		const std::vector<StackFrame> from_leaf_iop = {Frame(iop.code + LEAF, iop.code + LEAF_PC, iop.stack + 0x20, 0),
			Frame(iop.code + OUTER, iop.code + RET_OUTER, iop.stack + 0x20, 0x40)};
		EXPECT_TRUE(SameFrames(frames, from_leaf_iop)) << FramesText(frames);
	}
} // namespace
