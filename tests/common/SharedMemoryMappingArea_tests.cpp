/*
 * Exercises page-granular mapping inside a reserved address range, the shared memory objects shown
 * there, and the host's counts of mappings and remaining address space. The area tests create a
 * shared object and an area, map file views or anonymous pages at fixed addresses, then compare
 * the free ranges with expected byte ranges. Views are unmapped before the area is destroyed,
 * because its destructor logs an error when its view count is not back at zero; one case provokes
 * that on purpose. The last two tests check the host's figures against mmap, mprotect and
 * setrlimit calls made directly.
 */
#include "common/Error.h"
#include "common/HostSys.h"
#include "common/SharedMemoryMappingArea.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
	constexpr size_t PAGE = HostSys::HOST_PAGE_SIZE;
	using Ranges = SharedMemoryMappingArea::PlaceholderMap;

	// The free ranges, as the area answers for each page.
	Ranges FreeRanges(const SharedMemoryMappingArea& area)
	{
		// A range is found again from each page it covers, and emplace drops the repeats: eight
		// free pages in one piece give eight answers but one entry. Two neighbouring ranges that
		// failed to merge would stay two entries, so comparing the whole map catches that.
		Ranges ranges;
		for (size_t offset = 0; offset < area.GetSize(); offset += PAGE)
		{
			if (const auto range = area.FindPlaceholder(offset))
			{
				EXPECT_LE(range->first, offset);
				EXPECT_GT(range->second, offset);
				ranges.emplace(range->first, range->second);
			}
		}
		return ranges;
	}

	// Destroys the area and returns what it logged: an area that still counts a view complains.
	std::string Destroy(std::unique_ptr<SharedMemoryMappingArea>& area)
	{
		// The capture has to exist before the reset, since the message comes from the area's
		// destructor, and the text is read while the capture is still alive.
		TestLogCapture log(Console::LogLevel::Error);
		area.reset();
		return log.Text();
	}

	// The range is still part of the process's address space (mapped or reserved).
	bool IsReserved(void* address, size_t size)
	{
		// msync fails with ENOMEM when part of the range is unmapped, while an inaccessible
		// reservation still counts as mapped, so the test needs no read or write of the pages.
		return msync(address, size, MS_ASYNC) == 0;
	}
} // namespace

TEST(HostSys, FileMappingNameCarriesTheProcessId)
{
	// The process id keeps two test processes running at once from using the same object name.
	EXPECT_EQ(HostSys::GetFileMappingName("gsr_mem"), "gsr_mem_" + std::to_string(getpid()));
}

TEST(SharedMemoryMappingArea, FreeRangesSplitAndMergeAtPageGranularity)
{
	// Position and length are in pages, but the expected ranges are byte offsets with an exclusive
	// end. They give the complete free state after the step, not the change it made.
	struct Step
	{
		bool map;
		size_t page, pages;
		Ranges expected;
	};
	const struct
	{
		const char* name;
		std::vector<Step> steps;
	} cases[] = {
		{"whole area", {{true, 0, 8, {}}, {false, 0, 8, {{0, 8 * PAGE}}}}},
		{"middle page", {{true, 3, 1, {{0, 3 * PAGE}, {4 * PAGE, 8 * PAGE}}}, {false, 3, 1, {{0, 8 * PAGE}}}}},
		{"first page", {{true, 0, 1, {{PAGE, 8 * PAGE}}}, {false, 0, 1, {{0, 8 * PAGE}}}}},
		{"last page", {{true, 7, 1, {{0, 7 * PAGE}}}, {false, 7, 1, {{0, 8 * PAGE}}}}},
		{"adjacent, left first",
			{{true, 2, 1, {{0, 2 * PAGE}, {3 * PAGE, 8 * PAGE}}}, {true, 3, 1, {{0, 2 * PAGE}, {4 * PAGE, 8 * PAGE}}},
				{false, 2, 1, {{0, 3 * PAGE}, {4 * PAGE, 8 * PAGE}}}, {false, 3, 1, {{0, 8 * PAGE}}}}},
		{"adjacent, right first",
			{{true, 2, 1, {{0, 2 * PAGE}, {3 * PAGE, 8 * PAGE}}}, {true, 3, 1, {{0, 2 * PAGE}, {4 * PAGE, 8 * PAGE}}},
				{false, 3, 1, {{0, 2 * PAGE}, {3 * PAGE, 8 * PAGE}}}, {false, 2, 1, {{0, 8 * PAGE}}}}},
		{"two views with a gap",
			{{true, 1, 2, {{0, PAGE}, {3 * PAGE, 8 * PAGE}}},
				{true, 5, 1, {{0, PAGE}, {3 * PAGE, 5 * PAGE}, {6 * PAGE, 8 * PAGE}}},
				{false, 1, 2, {{0, 5 * PAGE}, {6 * PAGE, 8 * PAGE}}}, {false, 5, 1, {{0, 8 * PAGE}}}}},
	};

	// One object serves all cases. It is as large as the area because a step uses the same offset
	// in both, so a view of pages 0 to 7 stays inside the object.
	const HostSys::SharedMemoryHandle shm =
		HostSys::CreateSharedMemory(HostSys::GetFileMappingName("gsr_area").c_str(), 8 * PAGE);
	ASSERT_NE(shm, HostSys::INVALID_SHARED_MEMORY);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<SharedMemoryMappingArea> area = SharedMemoryMappingArea::Create(8 * PAGE);
		ASSERT_NE(area, nullptr);
		EXPECT_EQ(area->GetSize(), 8 * PAGE);
		for (size_t i = 0; i < c.steps.size(); i++)
		{
			const Step& s = c.steps[i];
			SCOPED_TRACE(i);
			uint8_t* const at = area->BasePointer() + s.page * PAGE;
			if (s.map)
			{
				// File views on even steps, anonymous memory otherwise.
				const bool file = (s.page % 2) == 0;
				// In the adjacent cases page 2 is a file view and page 3 is anonymous, so
				// splitting and merging are checked across both kinds.
				ASSERT_EQ(area->Map(file ? shm : HostSys::INVALID_SHARED_MEMORY, s.page * PAGE, at, s.pages * PAGE,
							  PageProtectionMode::ReadWrite()),
					at);
				// Touching the first and last byte proves that both ends of the range are mapped
				// and writable; for one page these are offsets 0 and PAGE - 1.
				at[0] = 0x5A;
				at[s.pages * PAGE - 1] = 0xA5;
			}
			else
			{
				// The last argument repeats the parity rule used when mapping, so a view is
				// released as the kind it was made.
				ASSERT_TRUE(area->Unmap(at, s.pages * PAGE, (s.page % 2) == 0));
				// Released pages must return to the reservation. If they went back to the system,
				// an unrelated mmap could land in the middle of the area.
				EXPECT_TRUE(IsReserved(at, s.pages * PAGE));
			}
			EXPECT_EQ(FreeRanges(*area), s.expected);
		}
		// Every view made was counted back out.
		EXPECT_EQ(Destroy(area), "");
	}
	HostSys::DestroySharedMemory(shm);
}

TEST(SharedMemoryMappingArea, ViewsShowTheSameObjectAndAnonymousMemoryIsPrivate)
{
	const HostSys::SharedMemoryHandle shm = HostSys::CreateSharedMemory("gsr_views", 2 * PAGE);
	ASSERT_NE(shm, HostSys::INVALID_SHARED_MEMORY);
	std::unique_ptr<SharedMemoryMappingArea> area = SharedMemoryMappingArea::Create(16 * PAGE);
	ASSERT_NE(area, nullptr);
	uint8_t* const base = area->BasePointer();

	// This view shows object pages 0 and 1, and the next one shows object page 1 alone. Byte 16 of
	// the second view is therefore byte PAGE + 16 of the first.
	uint8_t* const a = area->Map(shm, 0, base + PAGE, 2 * PAGE, PageProtectionMode::ReadWrite());
	uint8_t* const b = area->Map(shm, PAGE, base + 8 * PAGE, PAGE, PageProtectionMode::ReadOnly());
	uint8_t* const c =
		area->Map(HostSys::INVALID_SHARED_MEMORY, 0, base + 12 * PAGE, PAGE, PageProtectionMode::ReadWrite());
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(area->FindPlaceholder(0), std::make_pair(size_t{0}, PAGE));
	EXPECT_EQ(area->FindPlaceholder(PAGE), std::nullopt);
	// The offset need not be page aligned: it lies in the gap between the view on page 8 and the
	// anonymous page 12, which gives pages 9 up to 12.
	EXPECT_EQ(area->FindPlaceholder(10 * PAGE + 5), std::make_pair(9 * PAGE, 12 * PAGE));

	// Seven bytes are the six letters and the terminator, which the string comparison through the
	// read-only view relies on.
	std::memcpy(a + PAGE + 16, "shared", 7);
	EXPECT_STREQ(reinterpret_cast<const char*>(b + 16), "shared");
	EXPECT_EQ(c[0], 0);
	c[0] = 1;

	ASSERT_TRUE(area->Unmap(c, PAGE, false));
	ASSERT_EQ(area->Map(HostSys::INVALID_SHARED_MEMORY, 0, c, PAGE, PageProtectionMode::ReadWrite()), c);
	EXPECT_EQ(c[0], 0); // fresh memory, not the old page

	for (auto [p, size, file] : {std::tuple{a, 2 * PAGE, true}, std::tuple{b, PAGE, true}, std::tuple{c, PAGE, false}})
		EXPECT_TRUE(area->Unmap(p, size, file));
	EXPECT_EQ(FreeRanges(*area), (Ranges{{0, 16 * PAGE}}));
	HostSys::DestroySharedMemory(shm);
}

TEST(SharedMemoryMappingArea, RunsOfPagesAreViewsOfTheirOwn)
{
	const HostSys::SharedMemoryHandle shm = HostSys::CreateSharedMemory("gsr_runs", 8 * PAGE);
	ASSERT_NE(shm, HostSys::INVALID_SHARED_MEMORY);
	std::unique_ptr<SharedMemoryMappingArea> area = SharedMemoryMappingArea::Create(16 * PAGE);
	ASSERT_NE(area, nullptr);
	uint8_t* const base = area->BasePointer();
	// This view of object pages 0 to 3 is used to mark them 0x10 to 0x13. Object pages 4 to 7 are
	// never written and read as zero.
	uint8_t* const direct = area->Map(shm, 0, base + 12 * PAGE, 4 * PAGE, PageProtectionMode::ReadWrite());
	ASSERT_NE(direct, nullptr);
	for (uint8_t page = 0; page < 4; page++)
		direct[page * PAGE] = static_cast<uint8_t>(0x10 + page);

	// Six pages showing the object's pages 2..7, counted as six views.
	ASSERT_EQ(area->MapPages(shm, 2 * PAGE, base + 2 * PAGE, 6 * PAGE, PageProtectionMode::ReadWrite()), base + 2 * PAGE);
	// Area page 2 shows object page 2, hence the mark 0x12 written through the other view.
	EXPECT_EQ(base[2 * PAGE], 0x12);
	EXPECT_EQ(base[3 * PAGE], 0x13);

	// One page in the middle goes alone and comes back as a view of another page.
	ASSERT_TRUE(area->Unmap(base + 4 * PAGE, PAGE, true));
	// Only page 4 has become free within the run. The other two ranges are the pages before the
	// run and those between it and the view at page 12.
	EXPECT_EQ(FreeRanges(*area), (Ranges{{0, 2 * PAGE}, {4 * PAGE, 5 * PAGE}, {8 * PAGE, 12 * PAGE}}));
	ASSERT_EQ(area->Map(shm, PAGE, base + 4 * PAGE, PAGE, PageProtectionMode::ReadOnly()), base + 4 * PAGE);
	// Area page 4 now shows object page 1, while its neighbour still shows the unwritten object
	// page 5, so the remap did not spill over.
	EXPECT_EQ(base[4 * PAGE], 0x11);
	EXPECT_EQ(base[5 * PAGE], 0);

	// The whole run, the remapped page included, goes back in one call.
	ASSERT_TRUE(area->UnmapPages(base + 2 * PAGE, 6 * PAGE, true));
	EXPECT_TRUE(IsReserved(base + 2 * PAGE, 6 * PAGE));
	EXPECT_EQ(FreeRanges(*area), (Ranges{{0, 12 * PAGE}}));

	// Refusals change nothing, as with Map.
	EXPECT_EQ(area->MapPages(shm, 0, base + 10 * PAGE, 4 * PAGE, PageProtectionMode::ReadWrite()), nullptr);
	// A size of 100 bytes is not a whole number of pages. The view at page 12 must survive the
	// refusal, because the next call unmaps it in full.
	EXPECT_FALSE(area->UnmapPages(base + 12 * PAGE, 100, true));
	ASSERT_TRUE(area->Unmap(direct, 4 * PAGE, true));
	EXPECT_EQ(FreeRanges(*area), (Ranges{{0, 16 * PAGE}}));
	// Six views counted in, six out, the refusals none.
	EXPECT_EQ(Destroy(area), "");
	HostSys::DestroySharedMemory(shm);
}

TEST(SharedMemoryMappingArea, RefusedMapLeavesTheFreeRangesAndTheReservation)
{
	const HostSys::SharedMemoryHandle shm = HostSys::CreateSharedMemory("gsr_refused", 4 * PAGE);
	ASSERT_NE(shm, HostSys::INVALID_SHARED_MEMORY);
	std::unique_ptr<SharedMemoryMappingArea> area = SharedMemoryMappingArea::Create(8 * PAGE);
	ASSERT_NE(area, nullptr);
	uint8_t* const base = area->BasePointer();
	ASSERT_EQ(area->Map(shm, 0, base + 4 * PAGE, PAGE, PageProtectionMode::ReadWrite()), base + 4 * PAGE);
	// At this point pages 0 to 3 and 5 to 7 are free, with one view on page 4.
	const Ranges before = FreeRanges(*area);

	// A file offset off the page, a range over a mapped view, a range past the end, a size off the
	// page (the host would round it up into the mapped view).
	EXPECT_EQ(area->Map(shm, 123, base + 2 * PAGE, PAGE, PageProtectionMode::ReadWrite()), nullptr);
	EXPECT_EQ(area->Map(shm, 0, base + 3 * PAGE, 2 * PAGE, PageProtectionMode::ReadWrite()), nullptr);
	EXPECT_EQ(area->Map(shm, 0, base + 7 * PAGE, 2 * PAGE, PageProtectionMode::ReadWrite()), nullptr);
	EXPECT_EQ(area->Map(shm, 0, base + 3 * PAGE, 100, PageProtectionMode::ReadWrite()), nullptr);
	EXPECT_FALSE(area->Unmap(base + 4 * PAGE, 100, true));
	EXPECT_EQ(FreeRanges(*area), before);
	// Checks the real address space as well as the bookkeeping: a failed map must not leave a hole
	// in the reservation.
	EXPECT_TRUE(IsReserved(base, 8 * PAGE));

	// The same range maps once it is asked for properly.
	EXPECT_EQ(area->Map(shm, PAGE, base + 2 * PAGE, PAGE, PageProtectionMode::ReadWrite()), base + 2 * PAGE);
	EXPECT_TRUE(area->Unmap(base + 2 * PAGE, PAGE, true));
	EXPECT_TRUE(area->Unmap(base + 4 * PAGE, PAGE, true));
	EXPECT_EQ(FreeRanges(*area), (Ranges{{0, 8 * PAGE}}));
	// The refusals counted no view, so none is left over.
	EXPECT_EQ(Destroy(area), "");

	// An area destroyed with a view still counted says so.
	area = SharedMemoryMappingArea::Create(8 * PAGE);
	ASSERT_NE(area, nullptr);
	// This view is deliberately left mapped, so the count is one when the area goes away.
	ASSERT_NE(area->Map(shm, 0, area->BasePointer(), PAGE, PageProtectionMode::ReadWrite()), nullptr);
	EXPECT_NE(Destroy(area).find("No mappings left"), std::string::npos);
	HostSys::DestroySharedMemory(shm);
}

TEST(SharedMemoryMappingArea, RefusalGoesIntoTheErrorObjectWhenOneIsGiven)
{
	const HostSys::SharedMemoryHandle shm = HostSys::CreateSharedMemory("gsr_refused_err", 4 * PAGE);
	ASSERT_NE(shm, HostSys::INVALID_SHARED_MEMORY);
	std::unique_ptr<SharedMemoryMappingArea> area = SharedMemoryMappingArea::Create(4 * PAGE);
	ASSERT_NE(area, nullptr);
	Error error;
	{
		TestLogCapture log(Console::LogLevel::Info);
		// The target range is free and only the file offset 123 is misaligned, so the failure
		// comes from the host call itself. With an error object passed in, the reason goes there
		// and the log stays empty.
		EXPECT_EQ(area->Map(shm, 123, area->BasePointer(), PAGE, PageProtectionMode::ReadWrite(), &error), nullptr);
		EXPECT_EQ(log.Text(), "");
	}
	EXPECT_NE(error.GetDescription().find("mmap() failed"), std::string::npos) << error.GetDescription();
	EXPECT_EQ(Destroy(area), "");
	HostSys::DestroySharedMemory(shm);
}

TEST(HostSys, MappingCountFollowsSplitsUnderTheLimit)
{
	const uint32_t limit = HostSys::GetMaxMemoryMappings();
	ASSERT_GT(limit, 0u);
	void* region = mmap(nullptr, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(region, MAP_FAILED);
	// The two counts are taken with only the mprotect between them, so that the difference comes
	// from the split alone.
	const uint32_t before = HostSys::GetMemoryMappingCount();
	ASSERT_EQ(mprotect(static_cast<uint8_t*>(region) + PAGE, PAGE, PROT_READ), 0);
	// Making the middle page read-only breaks one mapping into three, hence two more than before.
	// The count has to be read before munmap removes the pieces.
	const uint32_t split = HostSys::GetMemoryMappingCount();
	munmap(region, 3 * PAGE);
	EXPECT_EQ(split, before + 2);
	EXPECT_LT(split, limit);
}

TEST(HostSys, AddressSpaceLeftFollowsTheLimitAndWhatIsMapped)
{
	struct rlimit limit;
	ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
	if (limit.rlim_cur == RLIM_INFINITY)
		EXPECT_EQ(HostSys::GetAddressSpaceLeft(), UINT64_MAX);

	// Under a limit 512 MiB above what is mapped now (in a child: the limit stays with it), each
	// reservation takes its size off what is left, and a limit already passed leaves nothing.
	constexpr uint64_t MiB = 1024 * 1024;
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	// The child leaves through _exit with a distinct code per check, so it runs none of the
	// parent's exit handlers and reports its result only through the status.
	if (child == 0)
	{
		FILE* fp = std::fopen("/proc/self/statm", "r");
		unsigned long long pages = 0;
		if (!fp || std::fscanf(fp, "%llu", &pages) != 1)
			_exit(10);
		std::fclose(fp);
		// The first field of statm is the total size of the address space in pages, so it is
		// scaled by the system's page size.
		const uint64_t mapped = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
		struct rlimit capped = limit;
		capped.rlim_cur = mapped + 512 * MiB;
		if (setrlimit(RLIMIT_AS, &capped) != 0)
			_exit(11);
		const uint64_t left = HostSys::GetAddressSpaceLeft();
		// Anything mapped since statm was read also counts against the limit, so up to 64 MiB less
		// than 512 MiB is accepted.
		if (left > 512 * MiB || left < 448 * MiB)
			_exit(12);
		// Inaccessible, unreserved memory uses up address space, which is what RLIMIT_AS counts,
		// without needing physical pages.
		void* reserved = mmap(nullptr, 128 * MiB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (reserved == MAP_FAILED)
			_exit(13);
		const uint64_t after = HostSys::GetAddressSpaceLeft();
		// With 500 MiB left before, the new figure must lie between 340 and 372 MiB.
		if (after > left - 128 * MiB || after < left - 160 * MiB)
			_exit(14);
		// Lowering the limit below current use is allowed and keeps existing mappings. The answer
		// must then be 0, where a plain unsigned subtraction would wrap to a huge number.
		capped.rlim_cur = mapped / 2;
		if (setrlimit(RLIMIT_AS, &capped) != 0)
			_exit(15);
		_exit(HostSys::GetAddressSpaceLeft() == 0 ? 0 : 16);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	// A child killed by a signal has no exit code, so this is checked before the code is read.
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed (10-16)";
}
