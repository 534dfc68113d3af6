// Fast memory: views that mirror the virtual map, backpatching of faulting accesses, code-page
// protection through the page-fault hook (also from another thread and at the host's mapping limit).

#include "tests/core/EE/EETestSupport.h"
#include "tests/core/EE/memory/FastmemHostViews.h"

#include "common/HostSys.h"
#include "tests/TestLogCapture.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

using namespace EETest;

// A 32-bit store whose instruction is the first of the function, so that a test knows the host code
// address of a faulting access.
asm(R"(
	.text
	.globl eeTestFaultingStore32
	.type eeTestFaultingStore32, @function
eeTestFaultingStore32:
	movl %esi, (%rdi)
	ret
	.size eeTestFaultingStore32, .-eeTestFaultingStore32
)");
extern "C" void eeTestFaultingStore32(uint32_t* address, uint32_t value);

namespace
{
	constexpr uint32_t NO_VIEW = FastmemHostViews::NO_VIEW;

	// What the host has mapped, read anew for each question.
	uint32_t PageOffset(uint32_t vaddr) { return FastmemHostViews().PageOffset(vaddr); }
	size_t ViewCount(uint32_t offset) { return FastmemHostViews().ViewCount(offset); }

	class FastmemTest : public EEMemoryFixture
	{
	protected:
		void SetUp() override { Rebuild(true, false); }

		static uint8_t* View(uint32_t vaddr) { return vtlb_GetFastmemBase() + static_cast<uint64_t>(vaddr); }

		static void HostStore(void* p, uint32_t value) { *static_cast<volatile uint32_t*>(p) = value; }
	};

	// The backpatcher a test installs: records what it is given and gives the faulting page a view of
	// RAM page 5, so that the retried access succeeds.
	struct BackpatchRecord
	{
		int calls = 0;
		uintptr_t code = 0;
		uint32_t code_size = 0;
		uint32_t pc = 0;
		uint32_t guest_addr = 0;
		uint8_t size_in_bits = 0;
		bool is_load = true;
	};
	BackpatchRecord g_backpatch;

	void TestBackpatch(uintptr_t code, uint32_t code_size, uint32_t pc, uint32_t guest_addr, uint32_t, uint32_t, uint8_t,
		uint8_t, uint8_t size_in_bits, bool, bool is_load, bool)
	{
		g_backpatch.calls++;
		g_backpatch.code = code;
		g_backpatch.code_size = code_size;
		g_backpatch.pc = pc;
		g_backpatch.guest_addr = guest_addr;
		g_backpatch.size_in_bits = size_in_bits;
		g_backpatch.is_load = is_load;
		vtlb_MapFastmemPage(guest_addr & ~0xFFFu, 0x5000, PageProtectionMode::ReadWrite());
	}
} // namespace

TEST_F(FastmemTest, EveryDirectPageReadsTheSameThroughItsView)
{
	for (uint32_t page = 0; page < SysMemory::GetEERAMSize() / 0x1000; page++)
		PutWord(Block().Main + page * 0x1000 + 4, 0x52000000 | page);
	PutWord(Block().ROM + 0x3FF004, 0xB105);
	PutWord(Block().ROM1 + 4, 0xA1);
	PutWord(VU0.dataMem + 4, 0xDA7A);
	vtlb_MapVirtualBuffer(0x70000000, Block().Scratch, ConsoleMemorySize::Scratch);
	PutWord(Block().Scratch + 0x3004, 0x5C);

	uint32_t direct = 0;
	const FastmemHostViews views;
	for (uint32_t page = 0; page < VTLB::VIRT_PAGES; page++)
	{
		const uint32_t vaddr = page << 12;
		const bool is_direct = vtlbTranslate(vtlbVirtualMap[page], vaddr) >= 0;
		if (!is_direct)
		{
			ASSERT_EQ(views.PageOffset(vaddr), NO_VIEW) << std::hex << vaddr;
			continue;
		}
		direct++;
		ASSERT_NE(views.PageOffset(vaddr), NO_VIEW) << std::hex << vaddr;
		ASSERT_EQ(GetWord(View(vaddr + 4)), vtlb_Read32(vaddr + 4)) << std::hex << vaddr;
	}
	// RAM, the three ROMs and VU0 data memory in three segments, and the scratchpad.
	EXPECT_EQ(direct, 3 * (0x2000 + 3 * 0x400 + 4) + 4);
	EXPECT_EQ(GetWord(View(0x9FFFF004)), 0xB105u);
	EXPECT_EQ(GetWord(View(0x70003004)), 0x5Cu);

	// A store through a view lands in the data area.
	HostStore(View(0xA0001008), 0x0DDBA11);
	EXPECT_EQ(vtlb_Read32(0x00001008), 0x0DDBA11u);
}

TEST_F(FastmemTest, RemappingMovesTheReverseEntry)
{
	EXPECT_EQ(ViewCount(0x1000), 3u);
	vtlb_MapVirtualRange(0x30000000, 0x1000, 0x1000);
	EXPECT_EQ(ViewCount(0x1000), 4u);
	vtlb_MapVirtualRange(0x30000000, 0x2000, 0x1000);
	EXPECT_EQ(ViewCount(0x1000), 3u);
	EXPECT_EQ(ViewCount(0x2000), 4u);
	EXPECT_EQ(PageOffset(0x30000000), 0x2000u);

	// Protecting the old page leaves the remapped view writable.
	ASSERT_TRUE(vtlb_ProtectFastmemViews(0x1000, 0x1000, PageProtectionMode::ReadOnly()));
	HostStore(View(0x30000010), 0x2222);
	EXPECT_EQ(GetWord(Block().Main + 0x2010), 0x2222u);
	ASSERT_TRUE(vtlb_ProtectFastmemViews(0x1000, 0x1000, PageProtectionMode::ReadWrite()));

	vtlb_UnmapVirtualRange(0x30000000, 0x1000);
	EXPECT_EQ(ViewCount(0x2000), 3u);
	EXPECT_EQ(PageOffset(0x30000000), NO_VIEW);
}

TEST_F(FastmemTest, ARangeMappedOverOlderViewsShowsEachPageAndLetsPagesGoAlone)
{
	for (uint32_t page = 0; page < 0x20; page++)
		PutWord(Block().Main + 0x100000 + page * 0x1000, 0x77000000 | page);
	// Older views inside the range: one of another page, one already of its own page.
	vtlb_MapVirtualRange(0x30004000, 0x5000, 0x1000);
	vtlb_MapVirtualRange(0x30008000, 0x108000, 0x1000);
	vtlb_MapVirtualRange(0x30000000, 0x100000, 0x10000);
	for (uint32_t page = 0; page < 0x10; page++)
	{
		const uint32_t vaddr = 0x30000000 + page * 0x1000;
		ASSERT_EQ(PageOffset(vaddr), 0x100000 + page * 0x1000) << page;
		EXPECT_EQ(GetWord(View(vaddr)), 0x77000000 | page) << page;
	}
	EXPECT_EQ(ViewCount(0x5000), 3u);
	EXPECT_EQ(ViewCount(0x108000), 4u);

	// A page in the middle goes, and comes back as a view of another page; its neighbours stay.
	vtlb_UnmapVirtualRange(0x30006000, 0x1000);
	EXPECT_EQ(PageOffset(0x30006000), NO_VIEW);
	vtlb_MapVirtualRange(0x30006000, 0x11F000, 0x1000);
	EXPECT_EQ(GetWord(View(0x30006000)), 0x7700001Fu);
	EXPECT_EQ(GetWord(View(0x30005000)), 0x77000005u);
	EXPECT_EQ(GetWord(View(0x30007000)), 0x77000007u);
	HostStore(View(0x30007010), 0xABCD);
	EXPECT_EQ(GetWord(Block().Main + 0x107010), 0xABCDu);

	// Every view goes at once; a reset makes them again.
	vtlb_UnmapAllFastmemPages();
	const FastmemHostViews none;
	for (uint32_t page = 0; page < VTLB::VIRT_PAGES; page++)
		ASSERT_EQ(none.PageOffset(page << 12), NO_VIEW) << std::hex << (page << 12);
	EXPECT_EQ(ViewCount(0x1000), 0u);
	vtlb_ResetFastmem();
	EXPECT_EQ(ViewCount(0x1000), 3u);
	EXPECT_EQ(GetWord(View(0x80107010)), 0xABCDu);
}

TEST_F(FastmemTest, DataAreaOffsetsOfViewableMemory)
{
	struct Case
	{
		const char* what;
		const uint8_t* host;
		bool mappable;
		uint32_t offset;
		size_t left;
	};
	const Case cases[] = {
		{"RAM", Block().Main + 0x3000, true, 0x3000, 0x8C04000 - 0x3000},
		{"inside a page", Block().Main + 0x3010, true, 0x3000, 0x8C04000 - 0x3010},
		{"scratchpad", Block().Scratch, true, 0x8000000, 0xC04000},
		{"last ROM2 page", Block().ROM2 + 0x3FF000, true, 0x8C03000, 0x1000},
		{"zero-read filler", Block().ZeroRead, false, 0, 0},
		{"IOP memory", IOPmem + 0x2000, true, 0x8F02000, 0x8000000 - 0x2000},
		{"VU memory", VUmem + 0x6000, true, 0x11006000, 0x100000 - 0x6000},
		{"virtual map", SysMemory::GetDataPtr(HostMemoryMap::VTLBVirtMapOffset), false, 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		uint32_t offset = 0;
		size_t left = 0;
		PageProtectionMode mode;
		ASSERT_EQ(vtlb_GetDataAreaOffset(c.host, &offset, &left, &mode), c.mappable);
		if (!c.mappable)
			continue;
		EXPECT_EQ(offset, c.offset);
		EXPECT_EQ(left, c.left);
		EXPECT_TRUE(mode.read && mode.write && !mode.execute);
	}

	vtlb_ProtectCodePage(0x80003000);
	PageProtectionMode mode;
	ASSERT_TRUE(vtlb_GetDataAreaOffset(Block().Main + 0x3000, nullptr, nullptr, &mode));
	EXPECT_TRUE(mode.read && !mode.write) << "a protected RAM page gets read-only views";
}

TEST_F(FastmemTest, WriteToAProtectedPageUnprotectsItAndDropsItsCode)
{
	struct Case
	{
		const char* what;
		uint32_t protect_vaddr; // as the recompiler names the page
		bool remap_views; // views made again while the page is protected
		uint8_t* (*target)(uint32_t ram_offset);
	};
	const Case cases[] = {
		{"through the data area", 0x80100000, false, [](uint32_t o) { return Block().Main + o; }},
		{"through a view", 0x00200000, false, [](uint32_t o) { return View(0xA0000000 | o); }},
		{"through a view made while protected", 0x80300000, true, [](uint32_t o) { return View(o); }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		g_provider.Reset();
		const uint32_t ram_offset = c.protect_vaddr & 0x1FFFF000;
		EXPECT_EQ(vtlb_GetCodePageState(c.protect_vaddr), vtlbCodePageUnprotected);
		vtlb_ProtectCodePage(c.protect_vaddr);
		EXPECT_EQ(vtlb_GetCodePageState(ram_offset), vtlbCodePageProtected);
		if (c.remap_views)
			vtlb_ResetFastmem();

		HostStore(c.target(ram_offset + 0x24), 0xC0DE);
		EXPECT_EQ(GetWord(Block().Main + ram_offset + 0x24), 0xC0DEu);
		EXPECT_EQ(vtlb_GetCodePageState(ram_offset), vtlbCodePageManual);
		const std::vector<ProviderCall> clears = g_provider.Clears();
		ASSERT_EQ(clears.size(), 1u);
		EXPECT_EQ(clears[0].address, c.protect_vaddr);
		EXPECT_EQ(clears[0].size, 0x1000u);
		EXPECT_TRUE(clears[0].on_main_thread);

		// Writable everywhere now: no further fault.
		HostStore(View(ram_offset + 0x28), 1);
		HostStore(Block().Main + ram_offset + 0x2C, 2);
		EXPECT_EQ(g_provider.clear_count.load(), 1);
	}

	// Renewed protection of a manual page, and protection of a protected page only records its
	// virtual page.
	g_provider.Reset();
	vtlb_ProtectCodePage(0x80100000);
	vtlb_ProtectCodePage(0x00100000);
	EXPECT_EQ(vtlb_GetCodePageState(0x80100000), vtlbCodePageProtected);
	HostStore(Block().Main + 0x100000, 3);
	ASSERT_EQ(g_provider.clear_count.load(), 1);
	EXPECT_EQ(g_provider.clears[0].address, 0x00100000u);

	EXPECT_EQ(vtlb_GetCodePageState(0x10000000), vtlbCodePageNotRAM);
	EXPECT_EQ(vtlb_GetCodePageState(0x1FC00000), vtlbCodePageNotRAM);
}

TEST_F(FastmemTest, FaultOnAPageWithoutViewIsBackpatchedOnce)
{
	vtlb_SetBackpatchFunction(TestBackpatch);
	g_backpatch = {};
	const uintptr_t code = reinterpret_cast<uintptr_t>(&eeTestFaultingStore32);
	vtlb_AddLoadStoreInfo(code, 6, 0x00123450, 0x3, 0, 1, 2, 32, false, false, false);
	EXPECT_FALSE(vtlb_PCHasFastmemFault(0x00123450));

	// A store by "recompiled code" to a hardware register page.
	eeTestFaultingStore32(reinterpret_cast<uint32_t*>(View(0xB0000010)), 0xFACE);
	ASSERT_EQ(g_backpatch.calls, 1);
	EXPECT_EQ(g_backpatch.code, code);
	EXPECT_EQ(g_backpatch.code_size, 6u);
	EXPECT_EQ(g_backpatch.pc, 0x00123450u);
	EXPECT_EQ(g_backpatch.guest_addr, 0xB0000010u);
	EXPECT_EQ(g_backpatch.size_in_bits, 32);
	EXPECT_FALSE(g_backpatch.is_load);
	EXPECT_EQ(GetWord(Block().Main + 0x5010), 0xFACEu) << "the retried store went through";
	EXPECT_TRUE(vtlb_PCHasFastmemFault(0x00123450));
	const std::vector<ProviderCall> clears = g_provider.Clears();
	ASSERT_EQ(clears.size(), 1u);
	EXPECT_EQ(clears[0].address, 0x00123450u);
	EXPECT_EQ(clears[0].size, 1u);

	// The record is used up; addresses outside the area are never backpatched.
	const uintptr_t fault = reinterpret_cast<uintptr_t>(View(0xB0001000));
	EXPECT_FALSE(vtlb_BackpatchLoadStore(code, fault));
	vtlb_AddLoadStoreInfo(code, 6, 0x00123454, 0, 0, 1, 2, 32, false, false, false);
	EXPECT_FALSE(vtlb_BackpatchLoadStore(code, reinterpret_cast<uintptr_t>(Block().Main)));
	vtlb_ClearLoadStoreInfo();
	EXPECT_FALSE(vtlb_PCHasFastmemFault(0x00123450));
	EXPECT_FALSE(vtlb_BackpatchLoadStore(code, fault));
	EXPECT_EQ(g_backpatch.calls, 1);
	vtlb_UnmapFastmemPage(0xB0000000);
}

TEST_F(FastmemTest, FaultOnAReadOnlyRomViewGoesToTheBackpatcher)
{
	// Not a RAM page: no code-page record is looked at, the access is backpatched.
	ASSERT_TRUE(vtlb_ProtectFastmemViews(0x1FC00000, 0x1000, PageProtectionMode::ReadOnly()));
	vtlb_SetBackpatchFunction(TestBackpatch);
	g_backpatch = {};
	const uintptr_t code = reinterpret_cast<uintptr_t>(&eeTestFaultingStore32);
	vtlb_AddLoadStoreInfo(code, 6, 0x00200000, 0, 0, 1, 2, 32, false, false, false);
	eeTestFaultingStore32(reinterpret_cast<uint32_t*>(View(0xBFC00020)), 0xB00F);
	EXPECT_EQ(g_backpatch.calls, 1);
	EXPECT_EQ(g_backpatch.guest_addr, 0xBFC00020u);
	EXPECT_TRUE(vtlb_PCHasFastmemFault(0x00200000));
	EXPECT_EQ(GetWord(Block().ROM + 0x20), 0u);
	for (uint32_t page = 0; page < 0x2000; page++)
		ASSERT_EQ(vtlb_GetCodePageState(page << 12), vtlbCodePageUnprotected);
}

TEST_F(FastmemTest, WithFastmemOffNoViewsButRamFaultsAreHandled)
{
	Rebuild(false, false);
	EXPECT_FALSE(vtlb_IsFastmemInEffect());
	for (uint32_t vaddr : {0x00000000u, 0x80001000u, 0xBFC00000u, 0x11004000u})
		EXPECT_EQ(PageOffset(vaddr), NO_VIEW) << std::hex << vaddr;
	vtlb_ProtectCodePage(0x80040000);
	HostStore(Block().Main + 0x40000, 9);
	EXPECT_EQ(vtlb_GetCodePageState(0x40000), vtlbCodePageManual);
	EXPECT_EQ(g_provider.clear_count.load(), 1);

	// Switching fast memory on makes the views of the current map.
	EmuConfig.Cpu.Recompiler.EnableFastmem = true;
	vtlb_ResetFastmem();
	EXPECT_EQ(PageOffset(0x80001000), 0x1000u);
	EXPECT_EQ(PageOffset(0x10000000), NO_VIEW);
}

TEST_F(FastmemTest, FaultOnAnotherThreadLeavesTheCodeDropToTheCpuThread)
{
	vtlb_ProtectCodePage(0x80500000);
	std::thread writer([] { HostStore(Block().Main + 0x500040, 0x7777); });
	writer.join();
	EXPECT_EQ(GetWord(Block().Main + 0x500040), 0x7777u);
	EXPECT_EQ(g_provider.clear_count.load(), 0) << "the provider is never called from the writer";

	vtlb_ProcessPendingCodeClears();
	const std::vector<ProviderCall> clears = g_provider.Clears();
	ASSERT_EQ(clears.size(), 1u);
	EXPECT_EQ(clears[0].address, 0x80500000u);
	EXPECT_EQ(clears[0].size, 0x1000u);
	EXPECT_TRUE(clears[0].on_main_thread);
	EXPECT_EQ(vtlb_GetCodePageState(0x500000), vtlbCodePageManual);
	vtlb_ProcessPendingCodeClears();
	EXPECT_EQ(g_provider.clear_count.load(), 1);
}

namespace
{
	// Splits an anonymous region into one mapping per page until the host refuses another; returns
	// the region (the caller unmaps it), null when the limit could not be reached.
	uint8_t* ExhaustMappings(size_t* region_size)
	{
		const uint32_t limit = HostSys::GetMaxMemoryMappings();
		if (limit == 0)
			return nullptr;
		const size_t pages = static_cast<size_t>(limit) * 2 + 64;
		*region_size = pages * 4096;
		uint8_t* region = static_cast<uint8_t*>(
			mmap(nullptr, *region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
		if (region == MAP_FAILED)
			return nullptr;
		for (size_t page = 1; page < pages; page += 2)
		{
			if (mprotect(region + page * 4096, 4096, PROT_READ) != 0)
				return (errno == ENOMEM) ? region : nullptr;
		}
		return nullptr;
	}
} // namespace

TEST_F(FastmemTest, AtTheHostsMappingLimitProtectionFallsBackToManualPages)
{
	Rebuild(false, false);
	// The child ends with _Exit: the log's folder belongs to this process, which removes it.
	const TestTempDir log_dir("log_capture");
	EXPECT_EXIT(
		{
			TestLogCapture log(log_dir, Console::LogLevel::Info);
			Console::WriteLn("Exhausting the host's mappings."); // the log's buffers exist from here
			// A protected run of four pages, made before the limit is reached.
			for (uint32_t page = 0x600; page < 0x604; page++)
				vtlb_ProtectCodePage(0x80000000 | (page << 12));
			g_provider.Reset();

			size_t region_size = 0;
			uint8_t* region = ExhaustMappings(&region_size);
			if (!region)
				std::_Exit(10);

			// Protecting a page inside a writable run needs two more mappings: refused.
			vtlb_ProtectCodePage(0x80700000);
			vtlb_ProtectCodePage(0x80702000);
			const bool fell_back = vtlb_GetCodePageState(0x700000) == vtlbCodePageManual &&
								   vtlb_GetCodePageState(0x702000) == vtlbCodePageManual;
			// The pages stay writable.
			HostStore(Block().Main + 0x700000, 1);
			// Unprotecting one page of the run would split it: the whole run becomes writable.
			HostStore(Block().Main + 0x602010, 2);
			bool run_manual = true;
			for (uint32_t page = 0x600; page < 0x604; page++)
				run_manual = run_manual && vtlb_GetCodePageState(page << 12) == vtlbCodePageManual;
			const int clears = g_provider.clear_count.load();
			HostStore(Block().Main + 0x603000, 3);

			munmap(region, region_size);
			const std::string text = log.Text();
			size_t lines = 0;
			for (size_t pos = text.find("Could not "); pos != std::string::npos; pos = text.find("Could not ", pos + 1))
				lines++;
			if (!fell_back)
				std::_Exit(11);
			if (!run_manual || clears != 4)
				std::_Exit(12);
			if (lines != 1 || text.find("vm.max_map_count = ") == std::string::npos)
				std::_Exit(13);
			std::_Exit(0);
		},
		::testing::ExitedWithCode(0), "");
}

TEST_F(FastmemTest, ViewsThatCouldPassTheMappingLimitAreWarnedAbout)
{
	const std::string limit_text = "vm.max_map_count = " + std::to_string(HostSys::GetMaxMemoryMappings());
	{
		TestLogCapture log(Console::LogLevel::Info);
		Rebuild(true, false);
		EXPECT_FALSE(log.Contains("vm.max_map_count")) << log.Text();
	}
	{
		// Three segments of 128 MB RAM are about 100,000 views.
		TestLogCapture log(Console::LogLevel::Info);
		Rebuild(true, true);
		EXPECT_TRUE(log.Contains(limit_text)) << log.Text();
		EXPECT_EQ(PageOffset(0x87FFF000), 0x7FFF000u);
	}
	Rebuild(true, false);
}

TEST_F(FastmemTest, AtTheHostsMappingLimitViewsStayAbsentAndAreLoggedOnce)
{
	PutWord(Block().Main + 0x100010, 0x51057A7E);
	const TestTempDir log_dir("log_capture");
	EXPECT_EXIT(
		{
			TestLogCapture log(log_dir, Console::LogLevel::Info);
			Console::WriteLn("Exhausting the host's mappings.");
			size_t region_size = 0;
			uint8_t* region = ExhaustMappings(&region_size);
			if (!region)
				std::_Exit(10);

			// New views in the middle of the area need mappings of their own: refused.
			vtlb_MapVirtualRange(0x30000000, 0x100000, 0x10000);
			bool absent = true;
			for (uint32_t page = 0; page < 16; page++)
				absent = absent && !FastmemHostViews::PageMapped(0x30000000 + page * 0x1000);
			const bool slow_path = vtlb_Read32(0x30000010) == 0x51057A7E;

			munmap(region, region_size);
			const std::string text = log.Text();
			size_t lines = 0;
			for (size_t pos = text.find("Failed to map vaddr"); pos != std::string::npos; pos = text.find("Failed to map vaddr", pos + 1))
				lines++;
			if (!absent || !slow_path)
				std::_Exit(11);
			if (lines != 1 || text.find("vm.max_map_count = ") == std::string::npos ||
				text.find("(SharedMemoryMappingArea)") != std::string::npos)
				std::_Exit(12);
			std::_Exit(0);
		},
		::testing::ExitedWithCode(0), "");
}
