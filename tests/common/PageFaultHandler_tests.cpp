#include "tests/TestTempDir.h"

#include "common/CrashHandler.h"
#include "common/Error.h"
#include "common/HostSys.h"
#include "common/PageFaultHandler.h"
#include "common/SharedMemoryMappingArea.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <sys/mman.h>

namespace
{
	constexpr size_t FAULT_PAGE = HostSys::HOST_PAGE_SIZE;

	struct Fault
	{
		void* address;
		bool write;
	};

	SharedMemoryMappingArea* s_area = nullptr;
	std::vector<Fault> s_faults;
	std::vector<bool> s_mapped;
	// When set, the handler itself touches this inaccessible address.
	void* s_fault_inside_handler = nullptr;

	// The fast-memory pattern: unmapped pages of the area are mapped on first
	// touch, write-protected ones are unprotected on the first write; anything else
	// is not ours.
	int Handler(void* pc, void* address, bool is_write)
	{
		if (s_fault_inside_handler)
			*static_cast<volatile int*>(s_fault_inside_handler) = 1;
		if (!s_area || !s_area->Contains(address))
			return 1;
		s_faults.push_back({address, is_write});
		const size_t page = static_cast<size_t>(static_cast<uint8_t*>(address) - s_area->BasePointer()) / FAULT_PAGE;
		uint8_t* const at = s_area->BasePointer() + page * FAULT_PAGE;
		if (s_area->FindPlaceholder(page * FAULT_PAGE))
		{
			s_mapped[page] = true;
			return s_area->Map(HostSys::INVALID_SHARED_MEMORY, 0, at, FAULT_PAGE, PageProtectionMode::ReadWrite()) ? 0 : 1;
		}
		return HostSys::MemProtect(at, FAULT_PAGE, PageProtectionMode::ReadWrite()) ? 0 : 1;
	}

	void InstallOnce()
	{
		if (!PageFaultHandler::IsInstalled())
		{
			Error error;
			ASSERT_TRUE(PageFaultHandler::Install(&error)) << error.GetDescription();
		}
	}

	class AreaFixture
	{
	public:
		AreaFixture()
		{
			m_area = SharedMemoryMappingArea::Create(8 * FAULT_PAGE);
			s_area = m_area.get();
			s_faults.clear();
			s_mapped.assign(8, false);
			PageFaultHandler::SetHandler(Handler);
		}
		~AreaFixture()
		{
			PageFaultHandler::SetHandler(nullptr);
			for (size_t i = 0; i < s_mapped.size(); i++)
			{
				if (s_mapped[i])
					m_area->Unmap(m_area->BasePointer() + i * FAULT_PAGE, FAULT_PAGE, false);
			}
			s_area = nullptr;
		}
		uint8_t* Page(size_t i) const { return m_area->BasePointer() + i * FAULT_PAGE; }

	private:
		std::unique_ptr<SharedMemoryMappingArea> m_area;
	};

	std::string ReadFaultReport(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
} // namespace

namespace
{
	// A further handler's memory: one inaccessible page outside the area, opened on first touch.
	void* s_further_page = nullptr;
	int s_further_faults = 0;

	int FurtherHandler(void*, void* address, bool)
	{
		uint8_t* const page = static_cast<uint8_t*>(s_further_page);
		if (!page || static_cast<uint8_t*>(address) < page || static_cast<uint8_t*>(address) >= page + FAULT_PAGE)
			return 1;
		s_further_faults++;
		return HostSys::MemProtect(page, FAULT_PAGE, PageProtectionMode::ReadWrite()) ? 0 : 1;
	}
} // namespace

// A further handler gets the faults that the main one does not take, and only those; adding it
// again is no error.
TEST(PageFaultHandler, FurtherHandlersTakeTheFaultsTheMainOneDeclines)
{
	InstallOnce();
	AreaFixture fixture;
	s_further_page = mmap(nullptr, FAULT_PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(s_further_page, MAP_FAILED);
	s_further_faults = 0;
	ASSERT_TRUE(PageFaultHandler::AddHandler(FurtherHandler));
	ASSERT_TRUE(PageFaultHandler::AddHandler(FurtherHandler));

	*reinterpret_cast<volatile uint32_t*>(fixture.Page(1)) = 1;
	EXPECT_EQ(s_faults.size(), 1u);
	EXPECT_EQ(s_further_faults, 0);

	*static_cast<volatile uint32_t*>(s_further_page) = 2;
	EXPECT_EQ(*static_cast<volatile uint32_t*>(s_further_page), 2u);
	EXPECT_EQ(s_faults.size(), 1u);
	EXPECT_EQ(s_further_faults, 1);

	PageFaultHandler::RemoveHandler(FurtherHandler);
	munmap(s_further_page, FAULT_PAGE);
	s_further_page = nullptr;
}

TEST(PageFaultHandler, UnmappedAndWriteProtectedPagesAreHandledAndTheAccessRunsAgain)
{
	InstallOnce();
	AreaFixture fixture;

	volatile uint32_t* const p = reinterpret_cast<volatile uint32_t*>(fixture.Page(2) + 100);
	*p = 0x12345678;
	EXPECT_EQ(*p, 0x12345678u);
	ASSERT_EQ(s_faults.size(), 1u);
	EXPECT_EQ(s_faults[0].address, const_cast<uint32_t*>(p));
	EXPECT_TRUE(s_faults[0].write);

	volatile const uint8_t* const q = fixture.Page(5) + 7;
	EXPECT_EQ(*q, 0);
	ASSERT_EQ(s_faults.size(), 2u);
	EXPECT_FALSE(s_faults[1].write);

	// Write-protected: reads pass, the first write faults once and then goes
	// through.
	ASSERT_TRUE(HostSys::MemProtect(fixture.Page(5), FAULT_PAGE, PageProtectionMode::ReadOnly()));
	EXPECT_EQ(*q, 0);
	EXPECT_EQ(s_faults.size(), 2u);
	*const_cast<volatile uint8_t*>(q) = 9;
	EXPECT_EQ(*q, 9);
	ASSERT_EQ(s_faults.size(), 3u);
	EXPECT_TRUE(s_faults[2].write);
	EXPECT_EQ(s_faults[2].address, const_cast<const uint8_t*>(q));
}

// A fresh process (the crash handler must be installed before the fault
// handler, as in the program): faults the handler does not own still produce
// the crash report.
namespace
{
	void ExpectCrashReportForFaultNotOurs(bool inside_handler)
	{
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		void* const outside = mmap(nullptr, FAULT_PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(outside, MAP_FAILED);

		{
			SCOPED_TRACE(inside_handler ? "fault inside the handler" : "fault outside every area");
			// The death test runs in a new process that runs this test again up to the
			// statement: it finds the report folder through the environment instead of
			// making its own.
			std::unique_ptr<TestTempDir> made;
			std::filesystem::path folder;
			if (const char* env = std::getenv("GSR_PAGEFAULT_TEST_DIR"))
				folder = env;
			else
			{
				made = std::make_unique<TestTempDir>("pagefault");
				folder = made->Path();
			}
			ASSERT_FALSE(folder.empty());
			setenv("GSR_PAGEFAULT_TEST_DIR", folder.c_str(), 1);
			EXPECT_EXIT(
				{
					CrashHandler::Install();
					CrashHandler::SetWriteDirectory(folder.string());
					if (!PageFaultHandler::Install())
						std::_Exit(3);
					AreaFixture fixture;
					// Ours first: handled as usual.
					*reinterpret_cast<volatile int*>(fixture.Page(1)) = 5;
					if (*reinterpret_cast<volatile int*>(fixture.Page(1)) != 5 || s_faults.size() != 1)
						std::_Exit(4);
					s_fault_inside_handler = inside_handler ? outside : nullptr;
					*static_cast<volatile int*>(inside_handler ? static_cast<void*>(fixture.Page(3)) : outside) = 1;
					std::_Exit(5);
				},
				::testing::ExitedWithCode(static_cast<int>(CrashHandler::UNHANDLED_EXCEPTION_EXIT_CODE & 0xFF)),
				"Call stack:");

			std::vector<std::filesystem::path> files;
			unsetenv("GSR_PAGEFAULT_TEST_DIR");
			for (const auto& entry : std::filesystem::directory_iterator(folder))
				files.push_back(entry.path());
			ASSERT_EQ(files.size(), 1u);
			const std::string report = ReadFaultReport(files[0]);
			char exception_line[64];
			std::snprintf(exception_line, sizeof(exception_line), "\nException 0x%08X at 0x", SIGSEGV);
			EXPECT_NE(report.find(exception_line), std::string::npos) << report;
			EXPECT_NE(report.find("\nCall stack:\n"), std::string::npos) << report;
		}
		munmap(outside, FAULT_PAGE);
	}
} // namespace

TEST(PageFaultHandlerDeathTest, FaultOutsideEveryAreaReachesTheCrashHandler)
{
	ExpectCrashReportForFaultNotOurs(false);
}

// The recursion guard: a fault raised while the handler runs is passed on, not
// handled again.
TEST(PageFaultHandlerDeathTest, FaultInsideTheHandlerReachesTheCrashHandler)
{
	ExpectCrashReportForFaultNotOurs(true);
}
