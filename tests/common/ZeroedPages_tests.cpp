// Arrays in pages of their own: they start as zero at every size, clearing zeroes what was written
// and gives its memory back, a new allocation replaces the old, and sizes that cannot be held fail
// and leave the array empty. An array backed in huge pages behaves the same.

#include "common/ZeroedPages.h"

#include "common/HostSys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sys/mman.h>
#include <vector>

namespace
{
	struct ZeroedPagesRecord
	{
		uint64_t key;
		uint32_t value;
		uint8_t flag;
	};

	// A namespace-scope array needs no constructor to run at start-up.
	constinit ZeroedPages<ZeroedPagesRecord> s_constinit_pages;

	constexpr size_t HOST_PAGE = HostSys::HOST_PAGE_SIZE;

	// Whether each page of `bytes` at `data` is backed with memory now.
	std::vector<bool> ResidentPages(const void* data, size_t bytes)
	{
		const size_t count = bytes / HOST_PAGE;
		std::vector<unsigned char> vec(count);
		EXPECT_EQ(mincore(const_cast<void*>(data), bytes, vec.data()), 0);
		std::vector<bool> resident(count);
		for (size_t i = 0; i < count; i++)
			resident[i] = (vec[i] & 1) != 0;
		return resident;
	}

	// Whether every page of `bytes` at `data` is mapped in the process (backed or not).
	bool Mapped(const void* data, size_t bytes)
	{
		std::vector<unsigned char> vec(bytes / HOST_PAGE);
		return mincore(const_cast<void*>(data), bytes, vec.data()) == 0;
	}

	template <typename T>
	bool AllZeroBytes(const ZeroedPages<T>& pages, size_t size)
	{
		const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(pages.get());
		for (size_t i = 0; i < size; i++)
		{
			if (bytes[i] != 0)
				return false;
		}
		return true;
	}
} // namespace

TEST(ZeroedPages, ANewArrayIsZeroInWholePages)
{
	EXPECT_TRUE(s_constinit_pages.IsEmpty());
	EXPECT_EQ(s_constinit_pages.get(), nullptr);

	const struct
	{
		size_t count;
		size_t bytes;
	} cases[] = {
		{1, HOST_PAGE},
		{HOST_PAGE / sizeof(ZeroedPagesRecord), HOST_PAGE},
		{HOST_PAGE / sizeof(ZeroedPagesRecord) + 1, 2 * HOST_PAGE},
		{100000, (100000 * sizeof(ZeroedPagesRecord) + HOST_PAGE - 1) / HOST_PAGE * HOST_PAGE},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.count);
		ZeroedPages<ZeroedPagesRecord> pages;
		ASSERT_TRUE(pages.Allocate(c.count));
		EXPECT_TRUE(pages);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(pages.get()) % HOST_PAGE, 0u);
		EXPECT_TRUE(Mapped(pages.get(), c.bytes));
		EXPECT_TRUE(AllZeroBytes(pages, c.bytes));
		// Every element can be written, up to the last.
		pages[c.count - 1] = {~uint64_t{0}, 7, 1};
		EXPECT_EQ(pages[c.count - 1].value, 7u);
		// Releasing hands back every page, up to the last whole one.
		const void* const data = pages.get();
		pages.Release();
		EXPECT_FALSE(Mapped(static_cast<const uint8_t*>(data) + c.bytes - HOST_PAGE, HOST_PAGE));
	}
}

TEST(ZeroedPages, ClearZeroesWhatWasWrittenAndGivesItsMemoryBack)
{
	ZeroedPages<uint32_t> pages;
	ASSERT_TRUE(pages.Allocate(16 * HOST_PAGE / sizeof(uint32_t)));
	EXPECT_EQ(ResidentPages(pages.get(), 16 * HOST_PAGE), std::vector<bool>(16, false));

	// Only the pages written take memory.
	pages[3 * HOST_PAGE / sizeof(uint32_t) + 5] = 0xDEADBEEF;
	pages[(16 * HOST_PAGE / sizeof(uint32_t)) - 1] = 1;
	std::vector<bool> expected(16, false);
	expected[3] = expected[15] = true;
	EXPECT_EQ(ResidentPages(pages.get(), 16 * HOST_PAGE), expected);

	pages.Clear();
	// (Reading maps the pages again, as the host's shared zero page: look before reading.)
	EXPECT_EQ(ResidentPages(pages.get(), 16 * HOST_PAGE), std::vector<bool>(16, false));
	EXPECT_TRUE(AllZeroBytes(pages, 16 * HOST_PAGE));

	// The array stays usable after a clear.
	pages[0] = 42;
	EXPECT_EQ(pages[0], 42u);
}

TEST(ZeroedPages, AllocationReplacesReleasesAndRefusesWhatCannotBeHeld)
{
	ZeroedPages<uint64_t> pages;
	ASSERT_TRUE(pages.Allocate(10));
	pages[9] = 99;

	// A second allocation starts again from zero.
	ASSERT_TRUE(pages.Allocate(2 * HOST_PAGE / sizeof(uint64_t)));
	EXPECT_TRUE(Mapped(pages.get(), 2 * HOST_PAGE));
	EXPECT_TRUE(AllZeroBytes(pages, 2 * HOST_PAGE));

	const size_t refused[] = {0, std::numeric_limits<size_t>::max() / sizeof(uint64_t) + 1,
		std::numeric_limits<size_t>::max() / sizeof(uint64_t)};
	for (const size_t count : refused)
	{
		SCOPED_TRACE(count);
		ASSERT_TRUE(pages.Allocate(1));
		const void* const before = pages.get();
		EXPECT_FALSE(pages.Allocate(count));
		EXPECT_TRUE(pages.IsEmpty());
		EXPECT_EQ(pages.get(), nullptr);
		// The refused allocation still gave back what the array held.
		EXPECT_FALSE(Mapped(before, HOST_PAGE));
	}

	ASSERT_TRUE(pages.Allocate(1));
	const void* const released = pages.get();
	pages.Release();
	EXPECT_TRUE(pages.IsEmpty());
	EXPECT_FALSE(Mapped(released, HOST_PAGE));
	// Clearing or releasing an empty array does nothing.
	pages.Clear();
	pages.Release();
	EXPECT_TRUE(pages.IsEmpty());
}

TEST(ZeroedPages, AnArrayInHugePagesKeepsWritesAndClearsLikeAnyOther)
{
	ZeroedPages<uint8_t> empty;
	EXPECT_FALSE(empty.PreferHugePages());

	// Two huge pages and a bit, written through from start to end as the GIF paths' buffers are.
	constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;
	ZeroedPages<uint8_t> pages;
	ASSERT_TRUE(pages.Allocate(2 * HUGE_PAGE + 3 * HOST_PAGE));
	// Hosts without huge pages refuse the advice; the array must work either way.
	pages.PreferHugePages();
	constexpr size_t bytes = 2 * HUGE_PAGE + 3 * HOST_PAGE;
	EXPECT_TRUE(AllZeroBytes(pages, bytes));
	for (size_t i = 0; i < bytes; i++)
		pages[i] = static_cast<uint8_t>(i * 7 + 1);
	bool kept = true;
	for (size_t i = 0; i < bytes && kept; i++)
		kept = pages[i] == static_cast<uint8_t>(i * 7 + 1);
	EXPECT_TRUE(kept);

	pages.Clear();
	EXPECT_EQ(ResidentPages(pages.get(), bytes), std::vector<bool>(bytes / HOST_PAGE, false));
	EXPECT_TRUE(AllZeroBytes(pages, bytes));
	pages[bytes - 1] = 5;
	EXPECT_EQ(pages[bytes - 1], 5u);
}
