// The EE recompiler's provider: its tables, stubs, entry and exits, deferred reset and clearing.
#include "core/x86/iR5900.h"

#include "core/Config.h"
#include "core/EE/R5900Events.h"
#include "core/SysMemory.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/core/x86/RecTestCode.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace IR5900Test
{
	// Collects the VM states requested through the set_state hook, in order. An empty list after a
	// run means that nothing asked the VM to pause or stop.
	std::vector<VMState> g_states;

	class EERecompiler : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_config = EmuConfig;
			m_saved_hooks = eeEventHooks;
			// The RAM layout is settled before recResetEE, which builds the tables from it.
			SysMemory::SetRAMExtended(false);
			g_states.clear();
			VMHooks::Table table;
			table.set_state = [](VMState state) { g_states.push_back(state); };
			VMHooks::Install(table);
			TestHost::Reset();
			recReserve();
			recResetEE();
			cpuRegs = {};
		}

		void TearDown() override
		{
			recShutdownEE();
			VMHooks::Clear();
			eeEventHooks = m_saved_hooks;
			EmuConfig = m_saved_config;
			SysMemory::SetRAMExtended(false);
			TestHost::Reset();
		}

		KorvuConfig m_saved_config;
		EEEventHooks m_saved_hooks;
	};

	// What an entry holds while no code exists for its address. It is read anew at each call,
	// because a reset builds the stubs again and a shutdown clears the pointer.
	BASEBLOCK Compile()
	{
		return reinterpret_cast<BASEBLOCK>(recDispatchCompile);
	}

	// The five instructions at the PC dispatch.
	std::vector<std::string> Disassemble5(const uint8_t* at)
	{
		std::vector<std::string> lines = RecTestCode::Disassemble(at, recDispatchCompile);
		// Cuts off what follows the dispatch. A shorter listing would be padded with empty strings
		// and so fail the comparison.
		lines.resize(5);
		return lines;
	}
} // namespace IR5900Test

using namespace IR5900Test;

TEST_F(EERecompiler, EveryMappedRowLeadsToItsEntries)
{
	const uint32_t ram = SysMemory::GetEERAMSize();
	// An entry stands for one 4-byte instruction: 0x00100004 / 4 = 0x40001. The mirrors of an
	// address share its entry, so a block compiled through one is found through the others.
	const struct
	{
		uint32_t address;
		BASEBLOCK* entry;
		uint32_t phys;
	} rows[] = {
		{0x00000000, recRAMEntries, 0x00000000},
		{0x00100004, recRAMEntries + 0x40001, 0x00100004},
		{0x01FFFFFC, recRAMEntries + ram / 4 - 1, 0x01FFFFFC},
		{0x20100004, recRAMEntries + 0x40001, 0x00100004},
		{0x30100004, recRAMEntries + 0x40001, 0x00100004},
		{0x80100004, recRAMEntries + 0x40001, 0x00100004},
		{0xA0100004, recRAMEntries + 0x40001, 0x00100004},
		{0xB0100004, recRAMEntries + 0x40001, 0x00100004},
		{0xC0100004, recRAMEntries + 0x40001, 0x00100004},
		{0xD0100004, recRAMEntries + 0x40001, 0x00100004},
		{0x1FC00000, recROMEntries, 0x1FC00000},
		{0x9FC12344, recROMEntries + 0x12344 / 4, 0x1FC12344},
		{0xBFFFFFFC, recROMEntries + 0xFFFFF, 0x1FFFFFFC},
		{0x1E000008, recROM1Entries + 2, 0x1E000008},
		{0x9E3FFFFC, recROM1Entries + 0xFFFFF, 0x1E3FFFFC},
		{0xBE400010, recROM2Entries + 4, 0x1E400010},
		{0x1E7FFFFC, recROM2Entries + 0xFFFFF, 0x1E7FFFFC},
	};
	for (const auto& row : rows)
	{
		EXPECT_EQ(recGetBlockEntry(row.address), row.entry) << std::hex << row.address;
		EXPECT_EQ(recToPhys(row.address), row.phys) << std::hex << row.address;
		EXPECT_EQ(*recGetBlockEntry(row.address), Compile()) << std::hex << row.address;
	}

	for (const uint32_t unmapped : {0x02000000u, 0x12000000u, 0x1F800000u, 0x70000000u, 0xFFFF0000u, 0x1E800000u})
	{
		// The unmapped 64 KB pages share a single row, so the offset within the page picks the
		// entry: 0x1234 / 4 = 0x48D in all of these cases.
		BASEBLOCK* const entry = recGetBlockEntry(unmapped + 0x1234);
		EXPECT_EQ(entry, recUnmappedEntries + 0x1234 / 4) << std::hex << unmapped;
		EXPECT_EQ(*entry, reinterpret_cast<BASEBLOCK>(recDispatchUnmapped)) << std::hex << unmapped;
	}
}

TEST_F(EERecompiler, TheEnlargedRAMLayoutRebuildsTheTablesAtTheNextReset)
{
	// 32 MB of RAM and three ROM areas of 4 MB, at 4 bytes per entry, make 0xB00000 entries. With
	// 128 MB of RAM it is 0x2300000.
	EXPECT_EQ(recBlockEntryCount, (0x2000000u + 0xC00000u) / 4);
	EXPECT_EQ(recGetBlockEntry(0x03000000), recUnmappedEntries);

	SysMemory::SetRAMExtended(true);
	EXPECT_EQ(recGetBlockEntry(0x03000000), recUnmappedEntries) << "nothing changes before the reset";
	recResetEE();
	EXPECT_EQ(recBlockEntryCount, (0x8000000u + 0xC00000u) / 4);
	EXPECT_EQ(recShadowRAMSize, 0x8000000u);
	EXPECT_EQ(recGetBlockEntry(0x83000000), recRAMEntries + 0x03000000 / 4);
	// The ROM entries follow the RAM entries directly, so they move when RAM grows. An entry
	// pointer obtained before such a reset must not be kept.
	EXPECT_EQ(recGetBlockEntry(0x1FC00000), recRAMEntries + 0x8000000 / 4);
	EXPECT_EQ(*recGetBlockEntry(0x07FFFFFC), Compile());

	SysMemory::SetRAMExtended(false);
	recResetEE();
	EXPECT_EQ(recBlockEntryCount, (0x2000000u + 0xC00000u) / 4);
	EXPECT_EQ(recGetBlockEntry(0x03000000), recUnmappedEntries);
}

TEST_F(EERecompiler, TheStubsHoldTheirSequences)
{
	for (const bool fastmem : {false, true})
	{
		EmuConfig.Cpu.Recompiler.EnableEE = true;
		EmuConfig.Cpu.Recompiler.EnableFastmem = fastmem;
		recResetEE();
		const std::vector<std::string> event = RecTestCode::Disassemble(recDispatchEvent, recDispatchCompile);
		// The call (direct, or through rax when the host routine is out of reach), then the dispatch.
		ASSERT_GE(event.size(), 6u);
		// The last five lines are the dispatch, so the call is the sixth from the end.
		EXPECT_EQ(event[event.size() - 6].rfind("call", 0), 0u) << event[event.size() - 6];
		const std::vector<std::string> dispatch(event.end() - 5, event.end());
		EXPECT_EQ(Disassemble5(recDispatchByPC), dispatch) << "the event path falls into the dispatch";
		// The dispatch uses the upper 16 bits of the PC to fetch a row pointer and then jumps
		// through row + PC * 2. Entries take 8 bytes and instructions 4, so PC * 2 is already the
		// byte offset: 0x00100004 gives 0x200008, which is 0x40001 * 8. The whole PC is added, so
		// the row pointer must have the page's own share subtracted beforehand.
		EXPECT_EQ(dispatch[0].rfind("mov eax,DWORD PTR [rbx+", 0), 0u) << dispatch[0];
		EXPECT_EQ(dispatch[1], "mov ecx,eax");
		EXPECT_EQ(dispatch[2], "shr ecx,0x10");
		EXPECT_EQ(dispatch[3].rfind("mov rcx,QWORD PTR [", 0), 0u) << dispatch[3];
		EXPECT_NE(dispatch[3].find("rcx*8"), std::string::npos) << dispatch[3];
		EXPECT_EQ(dispatch[4], "jmp QWORD PTR [rcx+rax*2]");

		const std::vector<std::string> entry = RecTestCode::Disassemble(recEnterCode, recDispatchBlockDiscard);
		ASSERT_FALSE(entry.empty());
		// With the 8-byte return address this makes 48 bytes, which keeps the stack aligned to 16
		// for the calls made from generated code.
		EXPECT_EQ(entry.front(), "sub rsp,0x28");
		bool loads_rbx = false, loads_rbp = false;
		for (const std::string& line : entry)
		{
			// The space before and the comma after the name match the register as a destination.
			// Both widths are searched, since a small constant can be loaded through the 32-bit
			// name.
			loads_rbx |= line.find(" rbx,") != std::string::npos || line.find(" ebx,") != std::string::npos;
			loads_rbp |= line.find(" rbp,") != std::string::npos || line.find(" ebp,") != std::string::npos;
		}
		EXPECT_TRUE(loads_rbx);
		// rbp is set up just for fastmem.
		EXPECT_EQ(loads_rbp, fastmem);
		EXPECT_EQ(entry.back().rfind("jmp", 0), 0u);

		const std::vector<std::string> unmapped = RecTestCode::Disassemble(recDispatchUnmapped, recStubsEnd);
		ASSERT_GE(unmapped.size(), 2u);
		EXPECT_EQ(unmapped.back().find("call"), 0u);
	}
}

TEST_F(EERecompiler, BadJumpsReportPauseAndLeave)
{
	const struct
	{
		uint32_t pc;
		const char* message;
	} cases[] = {
		{0x12000000, "Jump to unmapped recLUT page (PC: 0x12000000)"},
		{0x70004000, "Jump to unmapped recLUT page (PC: 0x70004000)"},
		{0x00100002, "Jump to unaligned address (PC: 0x00100002)"},
		{0x80100001, "Jump to unaligned address (PC: 0x80100001)"},
	};
	for (const auto& c : cases)
	{
		g_states.clear();
		TestHost::Reset();
		cpuRegs.pc = c.pc;
		recExecuteEE();
		// The error path has to return through recExecuteEE and clear the flag, or the next entry
		// would be taken for a nested one.
		EXPECT_FALSE(recExecuting);
		EXPECT_EQ(TestHost::GetErrorReports(), std::vector<std::string>{std::string("R5900 Exception: ") + c.message});
		EXPECT_EQ(g_states, std::vector<VMState>{VMState::Paused}) << c.message;
	}
}

TEST_F(EERecompiler, AnEventHandlerThatSetsAMisalignedPCIsReported)
{
	// The block at 0x100000 leads straight to the event test, whose handler moves the PC.
	*recGetBlockEntry(0x100000) = reinterpret_cast<BASEBLOCK>(recDispatchEvent);
	// The entry PC is aligned, so a check made on entry alone would miss this. The PC has to be
	// tested again after the event handlers have run.
	eeEventHooks.vu_run_block = [] { cpuRegs.pc = 0x00200006; };
	cpuRegs.pc = 0x100000;
	recExecuteEE();
	EXPECT_EQ(TestHost::GetErrorReports(), std::vector<std::string>{"R5900 Exception: Jump to unaligned address (PC: 0x00200006)"});
	EXPECT_EQ(g_states, std::vector<VMState>{VMState::Paused});
}

TEST_F(EERecompiler, AResetFromAnEventHandlerWaitsForTheNextEntry)
{
	*recGetBlockEntry(0x100000) = reinterpret_cast<BASEBLOCK>(recDispatchEvent);
	// The handler is called from generated code, so an immediate reset would rebuild the stubs it
	// has to return to. The PC leads back to the same block, so the run would go on without end if
	// the reset did not also request an exit.
	eeEventHooks.vu_run_block = [] {
		recResetEE();
		cpuRegs.pc = 0x100000;
	};
	cpuRegs.pc = 0x100000;
	recExecuteEE();
	EXPECT_TRUE(g_states.empty()) << "left through the exit request, not a report";
	EXPECT_TRUE(recResetPending);
	EXPECT_EQ(*recGetBlockEntry(0x100000), reinterpret_cast<BASEBLOCK>(recDispatchEvent)) << "not reset in the handler";

	// The next entry resets first: the entry is the compile stub again. It enters at an unmapped
	// page (this machine has no memory to compile from), which reports and pauses.
	eeEventHooks.vu_run_block = [] {};
	cpuRegs.pc = 0x02000000;
	recExecuteEE();
	EXPECT_FALSE(recResetPending);
	EXPECT_EQ(*recGetBlockEntry(0x100000), Compile());
	EXPECT_EQ(g_states, std::vector<VMState>{VMState::Paused});
}

TEST_F(EERecompiler, AnExitRequestLeavesAtTheNextEventTest)
{
	*recGetBlockEntry(0x100000) = reinterpret_cast<BASEBLOCK>(recDispatchEvent);
	eeEventHooks.vu_run_block = [] { recExitExecutionEE(); };
	cpuRegs.pc = 0x100000;
	recExecuteEE();
	EXPECT_TRUE(g_states.empty());
	// The request is used up on the way out, so the next run does not leave at once.
	EXPECT_FALSE(recExitPending.load());

	// Outside the event test the request brings the next test forward.
	cpuRegs.nextEventTest = 1000;
	// Zero makes the next event test due at once, where the request is noticed; otherwise it would
	// wait for cycle 1000.
	recExitExecutionEE();
	EXPECT_EQ(cpuRegs.nextEventTest, 0u);
	// Takes the request back, since no run follows here to use it up and the flag is global.
	EXPECT_TRUE(recExitPending.exchange(false));
}

namespace IR5900Test
{
	struct Block
	{
		// The start is a byte address, the size a number of 4-byte instructions.
		uint32_t start, size;
	};

	// A block list with fake code at each start, the highest compiled PC above all of them.
	void Build(const std::vector<Block>& blocks)
	{
		eeBlockList.Reset();
		recMaxCompiledPC = 0;
		// Wipes what an earlier case left in the entries; the blocks used here all lie below
		// 0x2000.
		for (uint32_t a = 0; a < 0x2000; a += 4)
			*recGetBlockEntry(a) = Compile();
		for (const Block& b : blocks)
		{
			// The code address is made up, 0x2010 for a block at 0x1010, and is never jumped to.
			// It just has to differ from the compile stub.
			eeBlockList.InsertRecord(b.start, 0x1000 + b.start)->size = b.size;
			for (uint32_t i = 0; i < b.size; i++)
				*recGetBlockEntry(b.start + 4 * i) = 0x1000 + b.start;
			// The end is exclusive: the block at 0x1050 with 2 instructions gives 0x1058.
			recMaxCompiledPC = std::max(recMaxCompiledPC, b.start + 4 * b.size);
		}
	}

	std::vector<uint32_t> Starts()
	{
		std::vector<uint32_t> starts;
		for (int i = 0; i < eeBlockList.GetCount(); i++)
			starts.push_back(eeBlockList.Get(i)->start);
		return starts;
	}

	// Which words of [from, to) still lead to their block's code.
	std::string Entries(uint32_t from, uint32_t to)
	{
		std::string s;
		for (uint32_t a = from; a < to; a += 4)
			s += (*recGetBlockEntry(a) == Compile()) ? 'c' : 'B';
		return s;
	}
} // namespace IR5900Test

TEST_F(EERecompiler, ClearDropsTheBlocksOverlappingTheRange)
{
	// The blocks cover 0x1000-0x1020 and 0x1040-0x1058, with a gap between. The count is in
	// instructions: 0x100C with 2 touches the last word of the first block and the first of the
	// second, so both go. Touching one word drops the whole block, as a partly valid block cannot
	// be run.
	const std::vector<Block> blocks = {{0x1000, 4}, {0x1010, 4}, {0x1040, 4}, {0x1050, 2}};
	const struct
	{
		const char* name;
		uint32_t start, count;
		std::vector<uint32_t> left;
		std::string entries; // 0x1000-0x1058
	} cases[] = {
		{"one word of the second block", 0x1014, 1, {0x1000, 0x1040, 0x1050}, "BBBBccccccccccccBBBBBB"},
		{"two blocks", 0x100C, 2, {0x1040, 0x1050}, "ccccccccccccccccBBBBBB"},
		{"through a mirror", 0x80101014 - 0x100000, 1, {0x1000, 0x1040, 0x1050}, "BBBBccccccccccccBBBBBB"},
		{"the gap", 0x1030, 4, {0x1000, 0x1010, 0x1040, 0x1050}, "BBBBBBBBccccccccBBBBBB"},
		{"the last block", 0x1054, 1, {0x1000, 0x1010, 0x1040}, "BBBBBBBBccccccccBBBBcc"},
		{"everything", 0x0, 0x1000, {}, "cccccccccccccccccccccc"},
		{"above the highest compiled PC", 0x1058, 0x100, {0x1000, 0x1010, 0x1040, 0x1050}, "BBBBBBBBccccccccBBBBBB"},
		{"below every block", 0x800, 4, {0x1000, 0x1010, 0x1040, 0x1050}, "BBBBBBBBccccccccBBBBBB"},
	};
	for (const auto& c : cases)
	{
		Build(blocks);
		// The mirror case passes 0x80001014, which must clear the same block as 0x1014.
		recClearEE(c.start, c.count);
		EXPECT_EQ(Starts(), c.left) << c.name;
		EXPECT_EQ(Entries(0x1000, 0x1058), c.entries) << c.name;
	}
}

TEST_F(EERecompiler, ClearKeepsTheBlockBeingCompiled)
{
	Build({{0x1000, 4}, {0x1010, 4}, {0x1020, 4}});
	// Marks the block at 0x1010 as the one being compiled. The 12 instructions cleared next run
	// from 0x1000 to 0x1030 and cover all three blocks.
	recCurBlockEntry = recGetBlockEntry(0x1010);
	recClearEE(0x1000, 12);
	EXPECT_EQ(Starts(), std::vector<uint32_t>{0x1010}) << "its record stays; the compiler points its entry at it";
	EXPECT_EQ(*recGetBlockEntry(0x1000), Compile());
	EXPECT_EQ(*recGetBlockEntry(0x1020), Compile());
	// The pointer is global and would shield this block from later clears.
	recCurBlockEntry = nullptr;
}

TEST_F(EERecompiler, ABlockThatSurvivesAnOverlappingClearIsReported)
{
	// A long block below a short one: the walk stops at the short block, the long one overlaps.
	Build({{0x1000, 0x40}, {0x1010, 1}});
	TestLogCapture log;
	recClearEE(0x1050, 1);
	EXPECT_TRUE(log.Contains("[EE] Impossible block clearing failure"));
	// Neither record is removed: the overlap is reported, not repaired.
	EXPECT_EQ(Starts(), (std::vector<uint32_t>{0x1000, 0x1010}));
}

// A shut-down recompiler has no dispatchers left: an execute step before the next reset stops the
// VM instead of entering the released code area, and a new reservation and reset run again.
TEST_F(EERecompiler, AnExecuteStepAfterShutdownStopsTheVM)
{
	// TearDown shuts down once more, so the test reserves and resets again at its end.
	recShutdownEE();
	EXPECT_EQ(recEnterCode, nullptr);
	EXPECT_EQ(recDispatchCompile, nullptr);
	g_states.clear();
	recExecuteEE();
	EXPECT_FALSE(recExecuting);
	EXPECT_EQ(g_states, std::vector<VMState>{VMState::Stopping});

	recReserve();
	recResetEE();
	EXPECT_NE(recEnterCode, nullptr);
}
