/*
 * Checks the emulator's memory areas against what the Linux kernel reports. The fixture allocates
 * before each test and releases after it, so each test starts with fresh mappings. Protections and
 * names are read from /proc/self/maps, and mincore tells whether cleared pages were really given
 * back and not just overwritten. Error reports are gathered in a list that the allocation test
 * expects to stay empty.
 */
#include "core/Host.h"
#include "core/SysMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
	// Filled by Host::ReportErrorAsync below and emptied in SetUp, so it holds the reports of the
	// current test only.
	std::vector<std::string> s_reports;

	std::string ReadMaps()
	{
		std::ifstream in("/proc/self/maps");
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	// The maps line of the mapping that holds the address.
	std::string MapsLineOf(const void* address)
	{
		std::ifstream in("/proc/self/maps");
		std::string line;
		const uintptr_t addr = reinterpret_cast<uintptr_t>(address);
		while (std::getline(in, line))
		{
			// A maps line starts with the range in hex, and its end is exclusive: an address equal
			// to the end belongs to the next mapping. If no line matches, the result is an empty
			// string, in which the callers' searches find nothing.
			unsigned long start = 0, end = 0;
			if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && addr >= start && addr < end)
				return line;
		}
		return {};
	}

	// Pages of the range the host holds in memory.
	size_t ResidentPages(void* address, size_t size)
	{
		// mincore fills one byte per page, with bit 0 set for a page in memory, and needs a
		// page-aligned address. A failure returns SIZE_MAX so that it cannot pass for 0 resident
		// pages.
		std::vector<unsigned char> vec(size / HostSys::HOST_PAGE_SIZE);
		if (mincore(address, size, vec.data()) != 0)
			return SIZE_MAX;
		size_t count = 0;
		for (unsigned char v : vec)
			count += (v & 1);
		return count;
	}

	class SysMemoryTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Emptied before Allocate, so that a report from the allocation itself is kept. If the
			// ASSERT fails, the test body does not run.
			s_reports.clear();
			ASSERT_TRUE(SysMemory::Allocate());
		}
		void TearDown() override { SysMemory::Release(); }
	};
} // namespace

// The definition of the host callback for this test program: it records the report and shows
// nothing.
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	s_reports.push_back(std::string(title) + ": " + std::string(message));
}

TEST_F(SysMemoryTest, AreasSitAtTheirFixedPlacesWithTheirProtections)
{
	uint8_t* data = SysMemory::GetDataPtr(0);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(SysMemory::GetCodePtr(0), data + HostMemoryMap::MainSize);
	EXPECT_EQ(EEmem, data);
	EXPECT_EQ(IOPmem, data + 0x8F00000);
	EXPECT_EQ(VUmem, data + 0x11000000);
	EXPECT_EQ(reinterpret_cast<uint8_t*>(SysMemory::GetEEMemoryBlock()), data);
	EXPECT_EQ(SysMemory::GetEEMemoryBlock()->ROM, data + 0x8004000);

	// The data area is the named shared-memory object, read/write without execute, shared.
	const std::string name = "korvu_" + std::to_string(getpid());
	// The object's name carries the process id, so test processes running side by side do not
	// share one.
	const std::string data_line = MapsLineOf(data + HostMemoryMap::VTLBAddrMapOffset);
	EXPECT_NE(data_line.find(name), std::string::npos) << data_line;
	EXPECT_NE(data_line.find(" rw-s "), std::string::npos) << data_line;
	// The code area is private and executable.
	const std::string code_line = MapsLineOf(SysMemory::GetCodePtr(HostMemoryMap::SWrecOffset + HostMemoryMap::SWrecSize - 1));
	EXPECT_NE(code_line.find(" rwxp "), std::string::npos) << code_line;
}

TEST_F(SysMemoryTest, APageReadsTheSameThroughASecondView)
{
	const size_t offset = HostMemoryMap::VUmemOffset + 0x6000;
	uint8_t* data = SysMemory::GetDataPtr(offset);
	// Maps one page of the same shared object at another address. Writes are then checked in both
	// directions, which a private copy would fail.
	void* view = mmap(nullptr, HostSys::HOST_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
		SysMemory::GetDataFileHandle(), static_cast<off_t>(offset));
	ASSERT_NE(view, MAP_FAILED);
	data[17] = 0x5A;
	EXPECT_EQ(static_cast<uint8_t*>(view)[17], 0x5A);
	static_cast<uint8_t*>(view)[18] = 0xA5;
	EXPECT_EQ(data[18], 0xA5);
	munmap(view, HostSys::HOST_PAGE_SIZE);
}

TEST_F(SysMemoryTest, ResetClearsTheEEBlockAndGivesItsPagesBack)
{
	EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
	// Touch 4 MB of RAM and the last byte of the block.
	std::memset(block->Main, 0xCD, 4 * 1024 * 1024);
	block->ZeroWrite[sizeof(block->ZeroWrite) - 1] = 1;
	block->Scratch[5] = 7;
	// Memory beyond the block is not cleared.
	uint8_t* iop = SysMemory::GetDataPtr(HostMemoryMap::IOPmemOffset);
	iop[3] = 9;
	// With 4 KiB pages, 4 MB are 1024 pages. The bound leaves some slack but proves that the pages
	// were resident, without which the 0 after the reset would mean little.
	ASSERT_GE(ResidentPages(block->Main, 4 * 1024 * 1024), 1000u);

	SysMemory::Reset();

	// Must come before the bytes are read below, because a read brings pages back into memory.
	EXPECT_EQ(ResidentPages(block->Main, 4 * 1024 * 1024), 0u);
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
	// A step of 4093 is slightly less than a 4 KiB page, so every such page is sampled, at an
	// offset that shifts from page to page.
	for (size_t i = 0; i < sizeof(EEMemoryBlock); i += 4093)
		ASSERT_EQ(bytes[i], 0) << i;
	EXPECT_EQ(block->Scratch[5], 0);
	EXPECT_EQ(block->ZeroWrite[sizeof(block->ZeroWrite) - 1], 0);
	EXPECT_EQ(iop[3], 9);
}

// Clearing part of the data area zeroes exactly the range, whatever its alignment; its whole pages
// are given back. Memory outside the data area is written instead.
TEST_F(SysMemoryTest, ClearDataZeroesTheRangeAndGivesBackItsWholePages)
{
	constexpr size_t PAGE = HostSys::HOST_PAGE_SIZE;
	struct Case
	{
		size_t start; // from a page boundary of the IOP area
		size_t size;
		size_t whole_pages;
	};
	// Only pages that lie wholly inside the range count. A start at 100 with 16 pages of length
	// ends 100 bytes into page 16, so pages 1 to 15 are whole: 15. Two bytes across a page edge
	// contain none.
	const Case cases[] = {
		{0, 16 * PAGE, 16},
		{100, 16 * PAGE, 15},
		{PAGE - 1, 2, 0},
		{5, 100, 0},
		{0, PAGE + 1, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.start << " + " << c.size);
		uint8_t* area = SysMemory::GetDataPtr(HostMemoryMap::IOPmemOffset + 0x100000);
		// The fill reaches beyond the longest case, so bytes cleared past either end of the range
		// would show up.
		std::memset(area, 0xCD, 20 * PAGE);
		SysMemory::ClearData(area + c.start, c.size);
		// Before anything reads them (a read backs a page again).
		const size_t first_page = (c.start + PAGE - 1) / PAGE;
		if (c.whole_pages)
		{
			EXPECT_EQ(ResidentPages(area + first_page * PAGE, c.whole_pages * PAGE), 0u);
		}
		for (size_t i = 0; i < 20 * PAGE; i++)
		{
			const bool inside = i >= c.start && i < c.start + c.size;
			ASSERT_EQ(area[i], inside ? 0 : 0xCD) << i;
		}
	}

	// Heap memory is not part of the shared object, so this range can only be zeroed by writing,
	// again from an unaligned start.
	std::vector<uint8_t> heap(3 * PAGE, 0xCD);
	SysMemory::ClearData(heap.data() + 7, 2 * PAGE);
	for (size_t i = 0; i < heap.size(); i++)
		ASSERT_EQ(heap[i], (i >= 7 && i < 7 + 2 * PAGE) ? 0 : 0xCD) << i;
}

TEST_F(SysMemoryTest, ReleaseUnmapsAndClosesAndIsSafeTwice)
{
	const std::string name = "korvu_" + std::to_string(getpid());
	ASSERT_NE(ReadMaps().find(name), std::string::npos);
	SysMemory::Release();
	EXPECT_FALSE(SysMemory::IsAllocated());
	EXPECT_EQ(SysMemory::GetDataFileHandle(), HostSys::INVALID_SHARED_MEMORY);
	EXPECT_EQ(ReadMaps().find(name), std::string::npos);
	// The second call finds nothing to release and must do no harm. TearDown relies on this too,
	// as it calls Release whatever the test did before.
	SysMemory::Release();
	// And it can be allocated again.
	ASSERT_TRUE(SysMemory::Allocate());
	EXPECT_TRUE(SysMemory::IsAllocated());
	// Neither the repeated release nor the new allocation may raise an error report.
	EXPECT_TRUE(s_reports.empty());
}

TEST(SysMemoryLayout, RAMSizesFollowTheExtendedFlag)
{
	// Needs no allocation, as the sizes depend on the flag alone: 128 MB and 8 MB when extended,
	// 32 MB and 2 MB otherwise. Ending with false keeps the large sizes out of the tests that
	// follow.
	SysMemory::SetRAMExtended(true);
	EXPECT_TRUE(SysMemory::IsRAMExtended());
	EXPECT_EQ(SysMemory::GetEERAMSize(), 0x8000000u);
	EXPECT_EQ(SysMemory::GetIOPRAMSize(), 0x800000u);
	SysMemory::SetRAMExtended(false);
	EXPECT_FALSE(SysMemory::IsRAMExtended());
	EXPECT_EQ(SysMemory::GetEERAMSize(), 0x2000000u);
	EXPECT_EQ(SysMemory::GetIOPRAMSize(), 0x200000u);
}
