// The virtual TLB: translation of the fixed segments, the failure handlers and their messages, the
// safe family, guest copies, mapping rules and the TLB-miss game fix.

#include "tests/core/EE/EETestSupport.h"

#include "core/EE/R5900Exceptions.h"
#include "tests/TestLogCapture.h"

#include <cstring>
#include <string>
#include <vector>

using namespace EETest;

namespace
{
	// Adds nothing to the shared fixture. It only gives these tests their own suite name, so
	// memory blocks, CPU state and g_provider all come from EEMemoryFixture.
	class VtlbTest : public EEMemoryFixture
	{
	};

	size_t CountOccurrences(const std::string& text, const std::string& what)
	{
		size_t count = 0;
		// The search resumes one character after each hit, so overlapping matches count too: "aa"
		// is found twice in "aaa".
		for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
			count++;
		return count;
	}

	// A handler whose calls are counted, to see what reaches it.
	struct CountingHandler
	{
		// The counters are static because handler callbacks are plain functions with no object to
		// write to. Every registration of this handler therefore shares them.
		static inline int reads = 0;
		static inline int writes = 0;
		static inline uint32_t last_paddr = 0;
		static VTLB_CALL uint32_t Read32(uint32_t paddr)
		{
			reads++;
			last_paddr = paddr;
			// The low byte of the address is mixed into the result, so a test can tell which
			// address was read: 0x0F000008 gives 0xC0FFEE08.
			return 0xC0FFEE00u | (paddr & 0xFF);
		}
		static VTLB_CALL void Write32(uint32_t paddr, uint32_t)
		{
			writes++;
			last_paddr = paddr;
		}
		static vtlbHandler Register()
		{
			// Clears the counts left by an earlier test. last_paddr keeps its old value until the
			// next access.
			reads = writes = 0;
			// The first five slots are reads and the last five are writes, from the narrowest
			// width to the widest. Only the 32-bit slot of each group is filled.
			return vtlb_CreateHandler(nullptr, nullptr, Read32, nullptr, nullptr, nullptr, nullptr, Write32, nullptr, nullptr);
		}
	};

	// Index 0 is the low half of the quadword, the bytes at the lower guest addresses, and index 1
	// is the high half. The array needs its 16-byte alignment because the store intrinsic requires
	// it.
	int64_t Lane(r128 value, int index)
	{
		alignas(16) int64_t lanes[2];
		_mm_store_si128(reinterpret_cast<__m128i*>(lanes), value);
		return lanes[index];
	}
} // namespace

TEST_F(VtlbTest, FixedSegmentsReachTheSameBytes)
{
	// The words are placed directly in host memory, so the reads below test translation alone and
	// do not depend on the write path.
	PutWord(Block().Main + 0x12340, 0x11223344);
	PutWord(Block().ROM + 0x100, 0xB105B105);
	PutWord(Block().ROM1 + 0x2000, 0x0000A1A1);
	PutWord(Block().ROM2 + 0x3FFFFC, 0x0000A2A2);
	PutWord(VU0.dataMem + 0x20, 0x00DA7A00);

	struct Case
	{
		uint32_t vaddr;
		uint32_t expected;
	};
	// Each address is a segment base plus the offset used above. For example, 0x9E002000 is the
	// kseg0 view of physical 0x1E002000, offset 0x2000 in ROM1, and 0x1E7FFFFC is the last word of
	// a 4 MB ROM2 starting at 0x1E400000.
	const Case cases[] = {
		{0x00012340, 0x11223344}, // kuseg
		{0x80012340, 0x11223344}, // kseg0
		{0xA0012340, 0x11223344}, // kseg1
		{0x1FC00100, 0xB105B105},
		{0xBFC00100, 0xB105B105},
		{0x9E002000, 0x0000A1A1},
		{0x1E7FFFFC, 0x0000A2A2},
		{0x11004020, 0x00DA7A00}, // VU0 data memory, seen four times
		{0x11005020, 0x00DA7A00},
		{0x11007020, 0x00DA7A00},
		{0x02000000, 0}, // null region above 32 MB RAM
	};
	for (const Case& c : cases)
		EXPECT_EQ(vtlb_Read32(c.vaddr), c.expected) << std::hex << c.vaddr;

	// A write through one segment shows through the others; the null region ignores writes.
	vtlb_Write32(0xA0000040, 0xCAFEF00D);
	EXPECT_EQ(vtlb_Read32(0x80000040), 0xCAFEF00Du);
	// The 64-bit read also covers the word at 0x44, so this holds only while that word is still
	// zero.
	EXPECT_EQ(vtlb_Read64(0x00000040), 0xCAFEF00Du);
	vtlb_Write32(0x02000000, 0x12345678);
	EXPECT_EQ(vtlb_Read32(0x82000000), 0u);
	// Looks at the host bytes just past the 32 MB of RAM, where the ignored write would have
	// landed if the address had been translated as plain memory.
	EXPECT_EQ(GetWord(Block().Main + 0x2000000), 0u);
}

TEST_F(VtlbTest, ExtendedRamAnswersUpToItsEnd)
{
	// The second argument selects the larger RAM, which ends at 0x08000000 (128 MB). The test uses
	// the last word below that limit and the first word above it.
	Rebuild(false, true);
	vtlb_Write32(0x07FFFFFC, 0x7E57AB1E);
	EXPECT_EQ(vtlb_Read32(0x87FFFFFC), 0x7E57AB1Eu);
	EXPECT_EQ(GetWord(Block().Main + 0x7FFFFFC), 0x7E57AB1Eu);
	vtlb_Write32(0x08000000, 1);
	EXPECT_EQ(vtlb_Read32(0x08000000), 0u);
	Rebuild(false, false);
}

TEST_F(VtlbTest, WidthsReadLittleEndianAndQuadwordsWhole)
{
	const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
	std::memcpy(Block().Main + 0x1000, bytes, sizeof(bytes));
	EXPECT_EQ(vtlb_Read8(0x80001003), 0x33);
	EXPECT_EQ(vtlb_Read16(0x80001002), 0x3322);
	EXPECT_EQ(vtlb_Read32(0x80001001), 0x44332211u); // unaligned on the host is fine
	EXPECT_EQ(vtlb_Read64(0x80001008), 0xFFEEDDCCBBAA9988ull);
	// The lowest address goes into the lowest byte of lane 0, so bytes 0 to 7 form
	// 0x7766554433221100.
	const r128 q = vtlb_Read128(0x80001000);
	EXPECT_EQ(static_cast<uint64_t>(Lane(q, 0)), 0x7766554433221100ull);
	EXPECT_EQ(static_cast<uint64_t>(Lane(q, 1)), 0xFFEEDDCCBBAA9988ull);

	vtlb_Write128(0x80002000, q);
	vtlb_Write8(0x80002000, 0xAB);
	vtlb_Write16(0x80002002, 0xCDEF);
	// The quadword left 00 11 22 33 44 55 66 77 in memory. The byte write turns the first into AB
	// and the halfword write turns bytes 2 and 3 into EF CD, while byte 1 keeps its 0x11.
	EXPECT_EQ(vtlb_Read64(0x00002000), 0x77665544CDEF11ABull);
}

TEST_F(VtlbTest, UntranslatedPageMissesWithTheVirtualAddress)
{
	// The interpreter takes the TLB-refill exception and abandons the instruction.
	R5900Cpu saved = eeInterpreterCpu;
	// The real cancel hook is swapped for one that only counts. The access therefore returns to
	// the test, and a failed read can be checked to give zero.
	eeInterpreterCpu.CancelInstruction = RecordCancel;
	// The active CPU decides how a miss is reported: with the interpreter it becomes a guest
	// exception, while the next test shows the other path, which only logs or pauses.
	eeActiveCpu = &eeInterpreterCpu;
	struct Case
	{
		bool store;
		uint32_t vaddr;
		// Value of the exception code field in Cause, still shifted left by two: 8 is code 2, a
		// TLB miss on a load, and 12 is code 3, a miss on a store.
		uint32_t code;
	};
	for (const Case& c : {Case{false, 0x30001234, 8}, Case{true, 0x7FFFFFF0, 12}, Case{false, 0xC0000000, 8}})
	{
		cpuReset();
		// A MIPS CPU comes out of reset at error level. Clearing ERL lets the miss be taken as an
		// ordinary exception.
		cpuRegs.CP0.Status &= ~COP0Bits::StatusERL;
		cpuRegs.pc = 0x00100004;
		// Clears the cancel count for each case, so the check for exactly one cancel below is per
		// access and not a running total.
		g_provider.Reset();
		if (c.store)
			vtlb_Write32(c.vaddr, 5);
		else
			EXPECT_EQ(vtlb_Read32(c.vaddr), 0u);
		EXPECT_EQ(cpuRegs.CP0.BadVAddr, c.vaddr);
		EXPECT_EQ(cpuRegs.CP0.Cause & 0x7C, c.code);
		// The interpreter has already moved pc past the instruction it is running, so EPC must be
		// pc minus 4: 0x00100004 gives 0x00100000.
		EXPECT_EQ(cpuRegs.CP0.EPC, 0x00100000u);
		EXPECT_EQ(g_provider.cancels.load(), 1);
	}
	eeInterpreterCpu = saved;
}

TEST_F(VtlbTest, RecompilerMissIsLoggedFiftyTimesPerProcessOrPauses)
{
	{
		TestLogCapture log(Console::LogLevel::Info);
		// The quota belongs to the process, so earlier tests may have used part of it. If 3 misses
		// were logged before, the loop can add only 47 lines, although the total still ends at 50.
		const uint32_t logged_before = vtlb_GetLoggedTlbMissCount();
		cpuRegs.pc = 0x00200000;
		for (int i = 0; i < 60; i++)
			vtlb_Read8(0x40000000);
		EXPECT_EQ(vtlb_GetLoggedTlbMissCount(), 50u);
		EXPECT_EQ(CountOccurrences(log.Text(), "TLB Miss, pc=0x200000 addr=0x40000000 [load]"), 50u - logged_before);
		EXPECT_EQ(cpuRegs.CP0.Cause, 0u) << "no EE exception outside the interpreter";
	}

	// Pausing is independent of the log quota, which the loop above has used up. The miss is still
	// reported to the host, and the CPU is asked to exit.
	EmuConfig.Cpu.Recompiler.PauseOnTLBMiss = true;
	vtlb_Write16(0x40000002, 1);
	ASSERT_EQ(TestHost::GetErrorReports().size(), 1u);
	EXPECT_EQ(TestHost::GetErrorReports()[0], "R5900 Exception: TLB Miss, pc=0x200000 addr=0x40000002 [store]");
	EXPECT_EQ(g_provider.exit_requests.load(), 1);
}

TEST_F(VtlbTest, PhysicalAddressBeyondTheBusIsABusError)
{
	// Mapping accepts a physical address past the end of the bus at 0x20000000; the error appears
	// only when the page is accessed. The message carries the physical address, so 0x40001008 is
	// reported as 0x20002008.
	vtlb_MapVirtualRange(0x40000000, 0x20001000, 0x2000);
	TestLogCapture log(Console::LogLevel::Info);
	EXPECT_EQ(vtlb_Read32(0x40000010), 0u);
	vtlb_Write64(0x40001008, 7);
	EXPECT_TRUE(log.Contains("Bus Error, addr=0x20001010 [load]")) << log.Text();
	EXPECT_TRUE(log.Contains("Bus Error, addr=0x20002008 [store]")) << log.Text();
	EXPECT_EQ(Lane(vtlb_Read128(0x40000000), 0), 0);

	EmuConfig.Cpu.Recompiler.PauseOnTLBMiss = true;
	vtlb_Read16(0x40000000);
	ASSERT_EQ(TestHost::GetErrorReports().size(), 1u);
	EXPECT_EQ(TestHost::GetErrorReports()[0], "R5900 Exception: Bus Error, addr=0x20001000 [load]");
	EXPECT_EQ(g_provider.exit_requests.load(), 1);
}

TEST_F(VtlbTest, UnsupportedWidthsRaiseTheMissExceptionWithThePhysicalAddress)
{
	struct Case
	{
		const char* what;
		// The lambdas capture nothing, so they convert to plain function pointers. Rows that
		// expect no exception check the returned zero inside the lambda.
		void (*access)(uint32_t);
		uint32_t vaddr;
		// The handler is given only the physical address, so that is what ends up in BadVAddr:
		// 0xBF400000 is reported as 0x1F400000.
		uint32_t paddr;
		uint32_t code; // 0: no exception
	};
	const Case cases[] = {
		{"CD/DVD 32-bit write", [](uint32_t a) { vtlb_Write32(a, 1); }, 0xBF400000, 0x1F400000, 12},
		{"CD/DVD 16-bit read", [](uint32_t a) { vtlb_Read16(a); }, 0x1F402004, 0x1F402004, 8},
		{"window 16-bit read", [](uint32_t a) { EXPECT_EQ(vtlb_Read16(a), 0); }, 0xB8000010, 0x18000010, 0},
		{"window 8-bit read", [](uint32_t a) { vtlb_Read8(a); }, 0xB8000010, 0x18000010, 8},
		{"window 16-bit write", [](uint32_t a) { vtlb_Write16(a, 1); }, 0x18000000, 0x18000000, 12},
		{"DVE 32-bit read", [](uint32_t a) { vtlb_Read32(a); }, 0xBA000000, 0x1A000000, 8},
		{"DEV9 64-bit write", [](uint32_t a) { vtlb_Write64(a, 1); }, 0xB4000008, 0x14000008, 12},
		{"DEV9 32-bit read", [](uint32_t a) { EXPECT_EQ(vtlb_Read32(a), 0u); }, 0xB4000008, 0x14000008, 0},
		{"SPU2 8-bit write", [](uint32_t a) { vtlb_Write8(a, 1); }, 0xBF900000, 0x1F900000, 12},
		{"IOP registers 128-bit read", [](uint32_t a) { vtlb_Read128(a); }, 0xBF801000, 0x1F801000, 8},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Without a reset, the Cause of one row would carry over into the next, and the rows that
		// expect no exception would fail.
		cpuReset();
		cpuRegs.CP0.Status &= ~COP0Bits::StatusERL;
		c.access(c.vaddr);
		if (c.code == 0)
		{
			EXPECT_EQ(cpuRegs.CP0.Cause, 0u);
			continue;
		}
		EXPECT_EQ(cpuRegs.CP0.Cause & 0x7C, c.code);
		EXPECT_EQ(cpuRegs.CP0.BadVAddr, c.paddr);
	}
	// The count is not cleared inside the loop, so this one check covers all ten rows.
	EXPECT_EQ(g_provider.cancels.load(), 0) << "the unsupported widths do not abandon the instruction";
}

TEST_F(VtlbTest, SafeFamilyNeverReachesAHandler)
{
	const vtlbHandler id = CountingHandler::Register();
	// The physical page has to be mapped first, because mapping the virtual page copies the
	// physical entry as it is at that moment.
	vtlb_MapHandlerRange(id, 0x0F000000, 0x1000);
	vtlb_MapVirtualRange(0x50000000, 0x0F000000, 0x1000);
	EXPECT_EQ(vtlb_Read32(0x50000008), 0xC0FFEE08u) << "the ordinary read reaches the handler";
	EXPECT_EQ(CountingHandler::last_paddr, 0x0F000008u);

	bool valid = true;
	EXPECT_EQ(vtlb_ReadSafe32(0x50000008, &valid), 0u);
	EXPECT_FALSE(valid);
	const uint64_t value = 0x0102030405060708ull;
	EXPECT_FALSE(vtlb_WriteSafe64(0x50000010, &value));
	// 0x10000000 belongs to a different handler page, so the refusal is not tied to the counting
	// handler.
	EXPECT_EQ(vtlb_ReadSafe16(0x10000000, &valid), 0);
	EXPECT_FALSE(valid);
	// The single read is the ordinary one made before the safe calls.
	EXPECT_EQ(CountingHandler::reads, 1);
	EXPECT_EQ(CountingHandler::writes, 0);

	EXPECT_TRUE(vtlb_WriteSafe64(0x80100000, &value));
	// In memory the value begins 08 07 06 05, so byte 1 is 0x07 and the low word is 0x05060708.
	// The read goes through kseg1 and the write went through kseg0. The last read shows that the
	// valid pointer may be omitted.
	EXPECT_EQ(vtlb_ReadSafe8(0xA0100001, &valid), 0x07);
	EXPECT_TRUE(valid);
	EXPECT_EQ(vtlb_ReadSafe32(0x00100000), 0x05060708u);
}

TEST_F(VtlbTest, GuestCopiesStopAtAHandlerPage)
{
	// 0x01FFF000 is the last RAM page; the next page is the null region.
	std::vector<uint8_t> pattern(0x1800);
	// Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a copy shifted by
	// a few bytes is noticed.
	for (size_t i = 0; i < pattern.size(); i++)
		pattern[i] = static_cast<uint8_t>(i * 7 + 1);

	std::vector<uint8_t> out(pattern.size(), 0xEE);
	std::memcpy(Block().Main + 0x1FFF800, pattern.data(), 0x800);
	// Only 0x800 bytes remain before the end of RAM. The copy works page by page, so it delivers
	// those and then fails. The filler 0xEE at out[0x800] shows that nothing was written past
	// them.
	EXPECT_FALSE(vtlb_CopyFromGuest(0x81FFF800, out.data(), out.size()));
	EXPECT_EQ(std::memcmp(out.data(), pattern.data(), 0x800), 0) << "the first chunk stays copied";
	EXPECT_EQ(out[0x800], 0xEE);

	// Wipes the page so that the bytes placed there for the previous check cannot satisfy the next
	// comparison.
	std::memset(Block().Main + 0x1FFF000, 0, 0x1000);
	EXPECT_FALSE(vtlb_CopyToGuest(0x81FFF000, pattern.data(), 0x1800));
	EXPECT_EQ(std::memcmp(Block().Main + 0x1FFF000, pattern.data(), 0x1000), 0);
	// The first 0x1000 bytes are equal, yet the result is -1 because the rest lies on a page that
	// cannot be compared directly.
	EXPECT_EQ(vtlb_CompareWithGuest(0x81FFF000, pattern.data(), 0x1800), -1);

	// Within memory: across pages, the first difference decides; a zero size does nothing.
	EXPECT_TRUE(vtlb_CopyToGuest(0x80000F00, pattern.data(), 0x1200));
	// The range runs from 0xF00 to 0x2100 and so touches three pages. It is written through kseg0,
	// read through kuseg and compared through kseg1.
	EXPECT_TRUE(vtlb_CopyFromGuest(0x00000F00, out.data(), 0x1200));
	EXPECT_EQ(std::memcmp(out.data(), pattern.data(), 0x1200), 0);
	EXPECT_EQ(vtlb_CompareWithGuest(0xA0000F00, pattern.data(), 0x1200), 0);
	std::vector<uint8_t> higher(pattern.begin(), pattern.begin() + 0x1200);
	// Offset 0x1100 is guest address 0x2000, the first byte of the third page, so the two earlier
	// pages must compare equal first. The result is positive when the host byte is the larger.
	higher[0x1100] = static_cast<uint8_t>(pattern[0x1100] + 1);
	EXPECT_GT(vtlb_CompareWithGuest(0x80000F00, higher.data(), higher.size()), 0);
	EXPECT_TRUE(vtlb_CopyFromGuest(0x40000000, nullptr, 0));
	EXPECT_EQ(vtlb_CompareWithGuest(0x40000000, nullptr, 0), 0);
}

TEST_F(VtlbTest, MappingRules)
{
	// Below one page (or wrapping) a handler range changes nothing.
	const vtlbHandler id = CountingHandler::Register();
	// The physical map has one entry per 4 KB page, so the index is the address shifted right by
	// 12.
	const int64_t before = vtlbPhysicalMap[0x0F000];
	vtlb_MapHandlerRange(id, 0x0F000000, 0xFFF);
	vtlb_MapHandlerRange(id, 0xFFFFF000, 0x2000);
	EXPECT_EQ(vtlbPhysicalMap[0x0F000], before);

	// A block repeats over its range.
	vtlb_MapMemoryRange(Block().Main + 0x10000, 0x0F100000, 0x4000, 0x2000);
	// The block is 0x2000 bytes long and the range is twice that, so offset 0x2010 wraps to 0x10
	// and offset 0x3FFF to 0x1FFF.
	EXPECT_EQ(vtlb_GetPhysPtr(0x0F100010), Block().Main + 0x10010);
	EXPECT_EQ(vtlb_GetPhysPtr(0x0F102010), Block().Main + 0x10010);
	EXPECT_EQ(vtlb_GetPhysPtr(0x0F103FFF), Block().Main + 0x11FFF);
	EXPECT_EQ(vtlb_GetPhysPtr(0x10000000), nullptr) << "a handler page";
	EXPECT_EQ(vtlb_GetPhysPtr(0x20000000), nullptr);

	// A virtual page copies the physical entry of the moment it is mapped.
	vtlb_MapVirtualRange(0x60000000, 0x0F100000, 0x1000);
	// Replaces the physical page after the virtual one was mapped. The virtual entry keeps
	// pointing at RAM until it is mapped again below.
	vtlb_MapHandlerRange(id, 0x0F100000, 0x1000);
	PutWord(Block().Main + 0x10004, 0xFEEDFACE);
	EXPECT_EQ(vtlb_Read32(0x60000004), 0xFEEDFACEu);
	vtlb_MapVirtualRange(0x60000000, 0x0F100000, 0x1000);
	EXPECT_EQ(vtlb_Read32(0x60000004), 0xC0FFEE04u);

	// Addresses inside a page are accepted and rounded down. In the mapping below, 0x60000123 and
	// 0x00010456 join page 0x60000000 to page 0x00010000, and the offsets 0x123 and 0x456 are
	// dropped.
	EEMemory::UnmapVirtualPage(0x60000123);
	EXPECT_EQ(vtlbVirtualMap[0x60000], VTLB::HANDLER_BIT);
	EEMemory::MapVirtualPage(0x60000123, 0x00010456);
	EXPECT_EQ(vtlb_Read32(0x60000004), 0xFEEDFACEu);

	// A handler registered without callbacks reads zero and ignores writes.
	const vtlbHandler empty = vtlb_CreateHandler(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	vtlb_MapHandlerRange(empty, 0x0F200000, 0x1000);
	vtlb_MapVirtualRange(0x61000000, 0x0F200000, 0x1000);
	vtlb_Write64(0x61000000, 5);
	EXPECT_EQ(vtlb_Read64(0x61000000), 0u);
	EXPECT_EQ(Lane(vtlb_Read128(0x61000000), 1), 0);
}

TEST_F(VtlbTest, ScratchpadMapsStraightIntoTheVirtualSpace)
{
	// Joins virtual pages directly to host memory, with no physical address in between.
	vtlb_MapVirtualBuffer(0x70000000, Block().Scratch, ConsoleMemorySize::Scratch);
	vtlb_Write32(0x70003FFC, 0x5C2A7C40);
	EXPECT_EQ(GetWord(Block().Scratch + 0x3FFC), 0x5C2A7C40u);
	EXPECT_EQ(vtlb_Read32(0x70000000), 0u);
	// A negative translation means that the entry is not plain memory.
	EXPECT_LT(vtlbTranslate(vtlbVirtualMap[0x70004], 0x70004000), 0) << "the page after the buffer stays untranslated";
}

namespace
{
	// Holds only the fields of a table entry that these tests need. They are not adjacent in guest
	// memory, so the two helpers below copy each one at its own offset, and those offsets must
	// stay in step.
	struct GameTlbRow
	{
		uint32_t valid, vstart, pstart, vend, key;
	};

	void PutGameTlbRow(EEMemoryBlock& block, uint32_t index, const GameTlbRow& row)
	{
		uint8_t* p = block.Main + VTLB::GAME_TLB_ADDRESS + index * VTLB::GAME_TLB_ENTRY_SIZE;
		// Fields that the row does not carry are left zero, whatever the entry held before.
		std::memset(p, 0, VTLB::GAME_TLB_ENTRY_SIZE);
		std::memcpy(p + 0x00, &row.valid, 4);
		std::memcpy(p + 0x0C, &row.vstart, 4);
		std::memcpy(p + 0x10, &row.pstart, 4);
		std::memcpy(p + 0x18, &row.vend, 4);
		std::memcpy(p + 0x1C, &row.key, 4);
	}

	GameTlbRow GetGameTlbRow(const EEMemoryBlock& block, uint32_t index)
	{
		const uint8_t* p = block.Main + VTLB::GAME_TLB_ADDRESS + index * VTLB::GAME_TLB_ENTRY_SIZE;
		GameTlbRow row;
		std::memcpy(&row.valid, p + 0x00, 4);
		std::memcpy(&row.vstart, p + 0x0C, 4);
		std::memcpy(&row.pstart, p + 0x10, 4);
		std::memcpy(&row.vend, p + 0x18, 4);
		std::memcpy(&row.key, p + 0x1C, 4);
		return row;
	}

	bool Untranslated(uint32_t vaddr)
	{
		// Compares with the exact entry that unmapping leaves behind, so a page mapped to some
		// other handler counts as translated.
		return vtlbVirtualMap[vaddr >> 12] == VTLB::HANDLER_BIT;
	}
} // namespace

TEST_F(VtlbTest, GameTlbTableMapsForwardRangesInWholePages)
{
	PutWord(Block().Main + 0x00400000, 0xAAAA0000);
	PutWord(Block().Main + 0x00401FFC, 0xAAAA1FFC);
	PutWord(Block().Main + 0x00500000, 0xBBBB0000);
	// The end address is exclusive: 0x40000000 to 0x40002000 is two pages, and 0x40002000 itself
	// must stay untranslated.
	PutGameTlbRow(Block(), 0, {1, 0x40000000, 0x00400000, 0x40002000, 0x10});
	// Starts and ends inside pages: the pages that hold them are mapped.
	PutGameTlbRow(Block(), 1, {1, 0x41000800, 0x00500000, 0x41001004, 0x10});
	// Backward and empty ranges map nothing.
	PutGameTlbRow(Block(), 2, {1, 0x42003000, 0x00600000, 0x42001000, 0x10});
	PutGameTlbRow(Block(), 3, {1, 0x43000000, 0x00600000, 0x43000000, 0x10});
	// Not valid.
	PutGameTlbRow(Block(), 4, {0, 0x44000000, 0x00600000, 0x44001000, 0x10});

	GoemonPreloadTlb();
	EXPECT_EQ(vtlb_Read32(0x40000000), 0xAAAA0000u);
	EXPECT_EQ(vtlb_Read32(0x40001FFC), 0xAAAA1FFCu);
	EXPECT_EQ(vtlb_Read32(0x60001FFC), 0xAAAA1FFCu) << "the mirror at start | 0x20000000";
	EXPECT_TRUE(Untranslated(0x40002000));
	// The start 0x41000800 is rounded down to 0x41000000, which then maps to the physical start.
	// The end 0x41001004 is rounded up to 0x41002000, so the page at 0x41001000 is mapped as well.
	EXPECT_EQ(vtlb_Read32(0x41000000), 0xBBBB0000u);
	EXPECT_FALSE(Untranslated(0x41001000));
	EXPECT_TRUE(Untranslated(0x41002000));
	for (uint32_t vaddr : {0x42001000u, 0x42002000u, 0x42003000u, 0x43000000u, 0x44000000u})
		EXPECT_TRUE(Untranslated(vaddr)) << std::hex << vaddr;

	TestLogCapture log(Console::LogLevel::Verbose);
	// Added after the preload, with a key of its own, so that the first unload matches this entry
	// alone.
	PutGameTlbRow(Block(), 5, {0, 0x45000000, 0x00600000, 0x45001000, 0x20});
	GoemonUnloadTlb(0x20);
	EXPECT_TRUE(log.Contains("GoemonUnloadTlb: Entry 5 is not valid. Key 20")) << log.Text();
	EXPECT_EQ(GetGameTlbRow(Block(), 5).vstart, 0x45000000u) << "an invalid entry stays as it is";

	// One key may cover several entries: rows 0 and 1 both disappear, along with the mirror of row
	// 0.
	GoemonUnloadTlb(0x10);
	EXPECT_TRUE(Untranslated(0x40000000));
	EXPECT_TRUE(Untranslated(0x60001000));
	EXPECT_TRUE(Untranslated(0x41000000));
	const GameTlbRow dropped = GetGameTlbRow(Block(), 0);
	EXPECT_EQ(dropped.valid, 0u);
	EXPECT_EQ(dropped.vstart, 0xFEFEFEFEu);
	EXPECT_EQ(dropped.vend, 0xFEFEFEFEu);
	EXPECT_EQ(dropped.key, 0xFEFEFEFEu);
	// The physical start is the one address field that unloading does not overwrite.
	EXPECT_EQ(dropped.pstart, 0x00400000u);
}

TEST_F(VtlbTest, GameFixKeepsTheVirtualToPhysicalTable)
{
	EmuConfig.Gamefixes.GoemonTlbHack = true;
	// The tables are reset after the option is set, because the extra map is built together with
	// them. It starts as an identity map.
	vtlb_ResetTables();
	ASSERT_NE(vtlbVirtToPhysMap, nullptr);
	EXPECT_EQ(vtlb_VirtToPhys(0x12345678), 0x12345678u);
	vtlb_MapVirtualRange(0x30000000, 0x00400000, 0x1000);
	// The table works by page and keeps the offset: 0x30000ABC becomes 0x00400000 plus 0xABC.
	EXPECT_EQ(vtlb_VirtToPhys(0x30000ABC), 0x00400ABCu);
	vtlb_UnmapVirtualRange(0x30000000, 0x1000);
	EXPECT_EQ(vtlb_VirtToPhys(0x30000ABC), 0x00400ABCu) << "unmapping leaves the table";
	vtlb_MapVirtualRange(0x90000000, 0x00400000, 0x1000);
	EXPECT_EQ(vtlb_VirtToPhys(0x90000000), 0x90000000u) << "only addresses below 0x80000000 are tracked";
}
