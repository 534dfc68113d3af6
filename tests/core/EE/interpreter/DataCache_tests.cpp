#include "tests/core/EE/R5900TestSupport.h"

#include "core/EE/interpreter/DataCache.h"
#include "tests/TestLogCapture.h"

#include <cstring>
#include <string>

namespace DataCacheTests
{
	using namespace R5900Test;
	namespace Tag = DataCacheTag;

	// Three kseg0 addresses 4 KB apart: one set (set 1), three different lines.
	constexpr uint32_t LINE_A = 0x80100040, LINE_B = 0x80101040, LINE_C = 0x80102040;
	constexpr uint32_t SET = 1;

	class DataCacheTest : public InterpreterFixture
	{
	protected:
		void SetUp() override
		{
			InterpreterFixture::SetUp();
			dcacheReset();
			// Other tests of the program fill the cached-TLB list: these start from an empty one.
			eeCachedTlbs = {};
			// Each line's memory holds a pattern of its own.
			for (uint32_t line : {LINE_A, LINE_B, LINE_C})
				for (uint32_t i = 0; i < 64; i += 4)
					PutWord(Ram(line + i), (line & 0xFFFFF) + i);
		}

		void TearDown() override
		{
			dcacheReset();
			eeCachedTlbs = {};
			intHooks.dcache_in_use = nullptr;
			intHooks.dcache_flush_all = nullptr;
			InterpreterFixture::TearDown();
		}

		static uint8_t* Ram(uint32_t vaddr) { return Block().Main + (vaddr & 0x1FFFFFFF); }
		static uint64_t& TagOf(uint32_t way) { return dcacheSets[SET].tags[way]; }
		static uint32_t LineWord(uint32_t way, uint32_t offset) { return GetWord(dcacheSets[SET].lines[way] + offset); }
		static uint32_t Way(uint32_t vaddr)
		{
			uint32_t way = 9;
			EXPECT_EQ(dcacheFindLine(vaddr, true, &way), SET);
			return way;
		}

		// Runs one CACHE instruction on the address.
		static void Cache(uint32_t op, uint32_t vaddr)
		{
			cpuRegs.GPR[8].UD[0] = static_cast<int32_t>(vaddr);
			Step({I(47, 8, op, 0)});
		}
	};

	TEST_F(DataCacheTest, WaysFillByLrfAndDirtyBackedLinesReachMemoryBeforeReplacement)
	{
		EXPECT_EQ(Way(LINE_A), 0u);
		EXPECT_EQ(TagOf(0) & (Tag::Valid | Tag::Lrf | Tag::Backed | Tag::Dirty), Tag::Valid | Tag::Lrf | Tag::Backed);
		EXPECT_EQ(Way(LINE_B), 1u);
		EXPECT_EQ(Way(LINE_A), 0u) << "a hit fills nothing";
		EXPECT_EQ(dcacheRead32(LINE_B + 8, true), 0x01048u);

		// A store dirties way 0; the third line of the set replaces it and its data reaches memory first.
		dcacheWrite32(LINE_A + 4, 0xCAFEF00D, true);
		EXPECT_NE(TagOf(0) & Tag::Dirty, 0u);
		EXPECT_EQ(GetWord(Ram(LINE_A + 4)), 0x00044u) << "write-back cache: memory untouched until eviction";
		EXPECT_EQ(Way(LINE_C), 0u);
		EXPECT_EQ(GetWord(Ram(LINE_A + 4)), 0xCAFEF00Du);
		EXPECT_EQ(LineWord(0, 4), 0x02044u);
		EXPECT_EQ(TagOf(0) & Tag::Dirty, 0u);

		// A dirty line without memory behind it is dropped when replaced.
		dcacheReset();
		dcacheWrite32(LINE_A, 0x11111111, false);
		EXPECT_EQ(LineWord(0, 0), 0x11111111u);
		EXPECT_EQ(TagOf(0) & Tag::Backed, 0u);
		EXPECT_EQ(dcacheRead32(LINE_A + 8, false), 0u) << "an unbacked line starts as zeros";
		Way(LINE_B);
		Way(LINE_C);
		EXPECT_EQ(GetWord(Ram(LINE_A)), 0x00040u);

		// The flush writes every dirty line back and keeps it valid.
		dcacheReset();
		dcacheWrite64(LINE_B + 16, 0x123456789ABCDEF0ull, true);
		dcacheFlushAll();
		EXPECT_EQ(GetWord(Ram(LINE_B + 16)), 0x9ABCDEF0u);
		EXPECT_EQ(TagOf(0) & (Tag::Valid | Tag::Dirty), Tag::Valid);
	}

	TEST_F(DataCacheTest, AccessesRoundDownInsideTheLine)
	{
		struct Case
		{
			uint32_t offset;
			uint32_t width;
			uint64_t value;
		};
		const Case cases[] = {
			{0x3E, 32, 0x0007C},
			{0x3F, 16, 0x0000},
			{0x3D, 16, 0x007C},
			{0x3F, 64, 0x0000007C00000078ull},
			{0x3F, 8, 0x00},
			{0x01, 8, 0x00},
			{0x00, 8, 0x40},
		};
		for (const Case& c : cases)
		{
			const uint32_t a = LINE_A + c.offset;
			const uint64_t got = c.width == 8 ? dcacheRead8(a, true) : c.width == 16 ? dcacheRead16(a, true) :
								 c.width == 32 ? dcacheRead32(a, true) : dcacheRead64(a, true);
			EXPECT_EQ(got, c.value) << "offset " << c.offset << " width " << c.width;
		}
		const r128 q = dcacheRead128(LINE_A + 0x3F, true);
		uint32_t words[4];
		std::memcpy(words, &q, sizeof(words));
		EXPECT_EQ(words[0], 0x00070u);
		EXPECT_EQ(words[3], 0x0007Cu);

		// A 128-bit store at 0x3F lands in bytes 0x30-0x3F of the same line.
		const uint32_t value[4] = {1, 2, 3, 4};
		dcacheWrite128(LINE_A + 0x3F, value, true);
		EXPECT_EQ(LineWord(0, 0x30), 1u);
		EXPECT_EQ(LineWord(0, 0x3C), 4u);
		EXPECT_EQ(LineWord(0, 0x00), 0x00040u);
	}

	TEST_F(DataCacheTest, LockedWaysAreServedWhereTheLineIsAndSkippedForReplacement)
	{
		// A hit in a locked way reads that way's own line; the partner way is neither examined nor filled.
		EXPECT_EQ(Way(LINE_A), 0u);
		TagOf(0) |= Tag::Lock;
		dcacheWrite32(LINE_A, 0xABCD, true);
		EXPECT_EQ(dcacheRead32(LINE_A, true), 0xABCDu);
		EXPECT_EQ(TagOf(1), 0u);

		// A miss whose LRF choice is locked takes the other way.
		EXPECT_EQ(Way(LINE_B), 1u);
		EXPECT_EQ(Way(LINE_C), 1u) << "way 0 (the LRF choice) is locked";
		EXPECT_EQ(dcacheRead32(LINE_A, true), 0xABCDu);

		// Both locked: a warning, and the other way is replaced all the same.
		TagOf(1) |= Tag::Lock;
		TestLogCapture log;
		const uint32_t w = Way(LINE_B);
		EXPECT_TRUE(log.Contains("CACHE: SECOND WAY IS LOCKED.")) << log.Text();
		EXPECT_EQ(LineWord(w, 0), 0x01040u);
		EXPECT_NE(TagOf(w) & Tag::Lock, 0u) << "the lock bit is carried along by the fill";
	}

	TEST_F(DataCacheTest, CacheInstructionOperations)
	{
		const uint32_t DXLTG = 0x10, DXLDT = 0x11, DXSTG = 0x12, DXSDT = 0x13, DXWBIN = 0x14, DXIN = 0x16, DHWBIN = 0x18,
					   DHIN = 0x1A, DHWOIN = 0x1C;

		// DXLTG writes a dirty line back, keeps it valid and clean, and loads the flag bits alone.
		dcacheWrite32(LINE_A, 0x1234, true);
		Cache(DXLTG, LINE_A & ~1u);
		EXPECT_EQ(GetWord(Ram(LINE_A)), 0x1234u);
		EXPECT_EQ(cpuRegs.CP0.TagLo, static_cast<uint32_t>(Tag::Valid | Tag::Lrf)) << "the backed bit is not a flag";
		EXPECT_EQ(TagOf(0) & (Tag::Valid | Tag::Dirty), Tag::Valid);

		// DXSDT changes the line without dirtying it: the change never reaches memory on its own.
		cpuRegs.CP0.TagLo = 0x5555;
		Cache(DXSDT, LINE_A + 8);
		EXPECT_EQ(LineWord(0, 8), 0x5555u);
		Cache(DXLDT, LINE_A + 8);
		EXPECT_EQ(cpuRegs.CP0.TagLo, 0x5555u);
		Cache(DHWOIN, LINE_A);
		EXPECT_EQ(GetWord(Ram(LINE_A + 8)), 0x00048u);

		// DHWOIN of a dirty line writes it back and keeps it; DHIN drops a dirty line unwritten.
		dcacheWrite32(LINE_A + 12, 0x7777, true);
		Cache(DHWOIN, LINE_A);
		EXPECT_EQ(GetWord(Ram(LINE_A + 12)), 0x7777u);
		EXPECT_EQ(GetWord(Ram(LINE_A + 8)), 0x5555u) << "the whole line goes back";
		EXPECT_NE(TagOf(0) & Tag::Valid, 0u);
		dcacheWrite32(LINE_A + 16, 0x8888, true);
		Cache(DHIN, LINE_A);
		EXPECT_EQ(GetWord(Ram(LINE_A + 16)), 0x00050u);
		EXPECT_EQ(TagOf(0), Tag::Lrf);
		EXPECT_EQ(LineWord(0, 12), 0u);

		// DHWBIN writes back and invalidates; a hit operation on a line not in the cache does nothing.
		dcacheWrite32(LINE_B, 0x9999, true);
		const uint32_t wb = Way(LINE_B);
		Cache(DHWBIN, LINE_C);
		EXPECT_NE(TagOf(wb) & Tag::Valid, 0u);
		Cache(DHWBIN, LINE_B);
		EXPECT_EQ(GetWord(Ram(LINE_B)), 0x9999u);
		EXPECT_EQ(TagOf(wb) & ~Tag::Lrf, 0u);

		// DXWBIN and DXIN by index (way = address bit 0): the first writes back, the second does not.
		dcacheReset();
		dcacheWrite32(LINE_A, 0xAAAA, true);
		dcacheWrite32(LINE_B, 0xBBBB, true);
		Cache(DXWBIN, (LINE_A & ~1u) | 0);
		Cache(DXIN, (LINE_A & ~1u) | 1);
		EXPECT_EQ(GetWord(Ram(LINE_A)), 0xAAAAu);
		EXPECT_EQ(GetWord(Ram(LINE_B)), 0x9999u);
		EXPECT_EQ(TagOf(0), Tag::Lrf);
		EXPECT_EQ(TagOf(1), Tag::Lrf);

		// DXSTG: flags from TagLo, the backed bit kept, the page named as a guest physical page; the
		// line then matches that page's addresses and writes back into it.
		dcacheReset();
		dcacheWrite32(LINE_A, 0, true); // a backed tag in way 0
		cpuRegs.CP0.TagLo = (LINE_C & 0x1FFFF000) | static_cast<uint32_t>(Tag::Valid | Tag::Dirty);
		cpuRegs.GPR[8].UD[0] = static_cast<int32_t>(LINE_A & ~1u);
		Step({I(47, 8, DXSTG, 0)});
		EXPECT_EQ(TagOf(0) & Tag::Flags, Tag::Valid | Tag::Dirty);
		EXPECT_NE(TagOf(0) & Tag::Backed, 0u);
		EXPECT_EQ(Way(LINE_C), 0u) << "the stored tag hits for the page it names";
		dcacheFlushAll();
		EXPECT_EQ(GetWord(Ram(LINE_C)), 0u);

		// A page without memory behind it (the hardware registers) is kept in the tag but never written back.
		cpuRegs.CP0.TagLo = 0x10000000 | static_cast<uint32_t>(Tag::Valid | Tag::Dirty);
		Step({I(47, 8, DXSTG, 0)});
		EXPECT_EQ(TagOf(0) & Tag::Backed, 0u);
		dcacheFlushAll();
		EXPECT_EQ(TagOf(0) & Tag::Dirty, 0u);

		// Any other operation: a verbose warning and nothing else.
		const DataCacheSet before = dcacheSets[SET];
		const uint32_t tag_lo = cpuRegs.CP0.TagLo;
		TestLogCapture log(Console::LogLevel::Verbose);
		Cache(0x00, LINE_A);
		EXPECT_TRUE(log.Contains("Cache mode 0 not implemented")) << log.Text();
		EXPECT_EQ(std::memcmp(&before, &dcacheSets[SET], sizeof(before)), 0);
		EXPECT_EQ(cpuRegs.CP0.TagLo, tag_lo);
	}

	TEST_F(DataCacheTest, CacheableProgramAccessesGoThroughTheCacheAndAreFlushedOnExit)
	{
		EmuConfig.Cpu.Recompiler.EnableEE = false;
		EmuConfig.Cpu.Recompiler.EnableEECache = true;
		intHooks.dcache_in_use = &dcacheInUse;
		intHooks.dcache_flush_all = &dcacheFlushAll;
		// One cacheable even page at the lines' page (the range compares the access address).
		eeCachedTlbs.count = 1;
		eeCachedTlbs.pfn0[0] = LINE_A & ~0xFFFu;
		eeCachedTlbs.pageOffsetMasks[0] = 0xFFF;
		eeCachedTlbs.cached0[0] = ~0u;

		struct Case
		{
			const char* name;
			uint32_t config;
			uint32_t address;
			bool cached;
		};
		const Case cases[] = {
			{"cacheable", 1u << 16, LINE_A, true},
			{"cache disabled in Config", 0, LINE_A, false},
			{"outside the cacheable range", 1u << 16, LINE_B, false},
		};
		const std::vector<uint32_t> program = Assemble(" sw $9, 0($8)\n lw $10, 0($8)\n" + HaltSource());
		for (const Case& c : cases)
		{
			dcacheReset();
			PutWord(Ram(c.address), 0x1111);
			cpuRegs.CP0.Config = c.config;
			cpuRegs.GPR[8].UD[0] = static_cast<int32_t>(c.address);
			cpuRegs.GPR[9].UD[0] = 0x2222;
			// Stop the program at its store: the line holds the value, memory does not yet.
			Load(program);
			eeInterpreterCpu.Step();
			EXPECT_EQ(GetWord(Ram(c.address)), c.cached ? 0x1111u : 0x2222u) << c.name;
			EXPECT_EQ((TagOf(0) & Tag::Valid) != 0, c.cached) << c.name;
			// Run to the halt: leaving execution writes the dirty line back.
			cpuRegs.pc = PROGRAM_ADDRESS + 4;
			eeInterpreterCpu.Execute();
			EXPECT_EQ(cpuRegs.GPR[10].UD[0], 0x2222u) << c.name;
			EXPECT_EQ(GetWord(Ram(c.address)), 0x2222u) << c.name;
		}
	}

	TEST_F(DataCacheTest, BusErrorAccessesKeepTheirDataInUnbackedLines)
	{
		EmuConfig.Cpu.Recompiler.EnableEE = false;
		EmuConfig.Cpu.Recompiler.EnableEECache = true;
		cpuRegs.CP0.Config = 1u << 16;
		// A TLB page onto a physical address with nothing behind it; the bus-error handler sees the
		// physical address, which the cacheable range covers.
		constexpr uint32_t VADDR = 0x30000000, PADDR = 0x20000000;
		vtlb_MapVirtualRange(VADDR, PADDR, VTLB::PAGE_SIZE);
		eeCachedTlbs.count = 1;
		eeCachedTlbs.pfn1[0] = PADDR;
		eeCachedTlbs.pageOffsetMasks[0] = 0xFFF;
		eeCachedTlbs.cached1[0] = ~0u;

		TestLogCapture log;
		cpuRegs.GPR[8].UD[0] = VADDR + 0x48;
		cpuRegs.GPR[9].UD[0] = 0x600DF00D;
		Run(Assemble(" lw $11, 4($8)\n sw $9, 0($8)\n lw $10, 0($8)\n" + HaltSource()));
		EXPECT_TRUE(log.Contains("Bus Error, addr=0x20000048 [store]")) << log.Text();
		EXPECT_EQ(cpuRegs.GPR[11].UD[0], 0u) << "the line starts as zeros";
		EXPECT_EQ(cpuRegs.GPR[10].UD[0], 0x600DF00Du) << "the stored word lives in the cache";
		EXPECT_EQ(TagOf(0) & (Tag::Valid | Tag::Dirty | Tag::Backed), Tag::Valid | Tag::Dirty);

		// Without the cache the same program reads zero.
		dcacheReset();
		EmuConfig.Cpu.Recompiler.EnableEECache = false;
		Run(Assemble(" sw $9, 0($8)\n lw $10, 0($8)\n" + HaltSource()));
		EXPECT_EQ(cpuRegs.GPR[10].UD[0], 0u);
	}

	TEST_F(DataCacheTest, CacheableRangesComeFromTheCachedTlbList)
	{
		// Six elements; only the even half of the second is cacheable, 16 KB from 0x00200000.
		eeCachedTlbs.count = 6;
		for (uint32_t k = 0; k < 6; k++)
		{
			eeCachedTlbs.pageOffsetMasks[k] = 0x3FFF;
			eeCachedTlbs.pfn0[k] = 0x00100000 * (k + 1);
			eeCachedTlbs.pfn1[k] = 0x00100000 * (k + 1) + 0x4000;
		}
		eeCachedTlbs.cached0[1] = ~0u;
		struct Case
		{
			uint32_t address;
			bool cacheable;
		};
		const Case cases[] = {
			{0x00200000, true},
			{0x00203FFF, true},
			{0x00204000, false}, // just past the even half: the odd half is not cacheable
			{0x001FFFFF, false},
			{0x00100000, false}, // the first element has no cacheable half
		};
		for (const Case& c : cases)
			EXPECT_EQ(dcacheIsCacheable(c.address), c.cacheable) << std::hex << c.address;

		// Elements past the count do not take part, and a damaged count is bounded by the list.
		eeCachedTlbs.count = 1;
		EXPECT_FALSE(dcacheIsCacheable(0x00200000));
		eeCachedTlbs.count = 1000;
		EXPECT_TRUE(dcacheIsCacheable(0x00200000));
	}
} // namespace DataCacheTests
