/*
 * Checks memory in which one block of storage appears several times in a row in the address space,
 * so that an access running past the end of one copy lands at the start of the block again. The
 * tests write through one copy and read through another, then look for leaks by counting the
 * process's open descriptors and searching its memory map for the storage's name. Failed and wrong
 * calls are judged by the log, which is sent to a temporary file.
 */
#include "core/GS/GSWrappedMemory.h"

#include "common/Console.h"
#include "tests/support/FailingCalls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
	// The failure test looks for this size in decimal, 4194304, in the log, so the two must change
	// together.
	constexpr size_t SIZE = 0x400000;
	constexpr size_t COPIES = 4;

	// The listing itself holds a descriptor open and counts it, so only the difference between two
	// calls means anything.
	size_t OpenDescriptors()
	{
		size_t n = 0;
		for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
			n++;
		return n;
	}

	// True while any copy of any storage in the process is mapped, so a test has to free all of
	// them before expecting false.
	bool HasStorageMapping()
	{
		std::ifstream maps("/proc/self/maps");
		std::string line;
		while (std::getline(maps, line))
		{
			if (line.find("GS local memory") != std::string::npos)
				return true;
		}
		return false;
	}

	// Sends the log to a file and keeps assertions from waiting for an answer, for the life of the
	// object.
	class LogCapture
	{
	public:
		LogCapture()
		{
			char pattern[] = "/tmp/gs-wrapped-XXXXXX";
			const int fd = mkstemp(pattern);
			if (fd >= 0)
				close(fd);
			m_path = pattern;
			Console::SetFileOutputLevel(Console::LogLevel::Info, m_path);
			m_stdin = dup(STDIN_FILENO);
			const int null = open("/dev/null", O_RDONLY);
			// Standard input becomes /dev/null, where a read ends at once. The copy in m_stdin
			// stays open until the destructor puts it back.
			dup2(null, STDIN_FILENO);
			close(null);
		}

		~LogCapture()
		{
			Console::SetFileOutputLevel(Console::LogLevel::None, "");
			dup2(m_stdin, STDIN_FILENO);
			close(m_stdin);
			std::filesystem::remove(m_path);
		}

		std::string Text() const
		{
			std::ifstream in(m_path);
			std::stringstream ss;
			ss << in.rdbuf();
			return ss.str();
		}

	private:
		std::string m_path;
		int m_stdin = -1;
	};
} // namespace

TEST(GSWrappedMemory, CopiesShowTheSameBytes)
{
	uint8_t* base = static_cast<uint8_t*>(GSAllocateWrappedMemory(SIZE, COPIES));
	ASSERT_NE(base, nullptr);
	EXPECT_EQ(base[1234], 0);
	base[1234] = 0x77;
	for (size_t i = 1; i < COPIES; i++)
		EXPECT_EQ(base[i * SIZE + 1234], 0x77);
	// Writes through a later copy show in the first.
	base[3 * SIZE + SIZE - 1] = 0x99;
	// The last byte of the whole range, offset 16777215, is byte 4194303 of the block.
	EXPECT_EQ(base[SIZE - 1], 0x99);
	GSFreeWrappedMemory(base, SIZE, COPIES);
}

TEST(GSWrappedMemory, AllocateAndFreeRepeatedlyLeavesNothingOpen)
{
	const size_t before = OpenDescriptors();
	for (int i = 0; i < 5; i++)
	{
		void* base = GSAllocateWrappedMemory(SIZE, COPIES);
		ASSERT_NE(base, nullptr);
		// Finding the name while the storage exists gives the final check for its absence a
		// meaning.
		EXPECT_TRUE(HasStorageMapping());
		GSFreeWrappedMemory(base, SIZE, COPIES);
	}
	EXPECT_EQ(OpenDescriptors(), before);
	EXPECT_FALSE(HasStorageMapping());
}

TEST(GSWrappedMemory, FailedMappingUndoesEverything)
{
	LogCapture log;
	// Counted after the log capture is set up, since that keeps descriptors of its own open.
	const size_t before = OpenDescriptors();
	void* base;
	{
		// Copy 0 is mapped, copy 1 is refused.
		TestFailingCalls::Failure failure(TestFailingCalls::Call::MapSharedMemory, 1);
		base = GSAllocateWrappedMemory(SIZE, COPIES);
		EXPECT_EQ(failure.Failed(), 1u);
	}

	EXPECT_EQ(base, nullptr);
	EXPECT_EQ(OpenDescriptors(), before);
	EXPECT_FALSE(HasStorageMapping());
	const std::string text = log.Text();
	EXPECT_NE(text.find("Failed to map repeat 1 of size 4194304."), std::string::npos) << text;
	EXPECT_NE(text.find("Failed to reserve VA space of size 4194304. WIN API ERROR:12"), std::string::npos) << text;

	// The next allocation works normally.
	base = GSAllocateWrappedMemory(SIZE, COPIES);
	ASSERT_NE(base, nullptr);
	GSFreeWrappedMemory(base, SIZE, COPIES);
}

TEST(GSWrappedMemory, MisuseIsReported)
{
	LogCapture log;
	void* first = GSAllocateWrappedMemory(SIZE, COPIES);
	ASSERT_NE(first, nullptr);
	void* second = GSAllocateWrappedMemory(SIZE, COPIES);
	EXPECT_NE(log.Text().find("Has no file mapping"), std::string::npos);

	// Both storages stay usable and independent, and each is freed on its own.
	ASSERT_NE(second, nullptr);
	static_cast<uint8_t*>(first)[0] = 1;
	static_cast<uint8_t*>(second)[0] = 2;
	// Would read 2 if both allocations shared one storage.
	EXPECT_EQ(static_cast<uint8_t*>(first)[SIZE], 1);
	GSFreeWrappedMemory(second, SIZE, COPIES);
	EXPECT_EQ(static_cast<uint8_t*>(first)[2 * SIZE], 1);
	GSFreeWrappedMemory(first, SIZE, COPIES);

	// Freeing what is not a storage is refused.
	GSFreeWrappedMemory(first, SIZE, COPIES);
	// The earlier message says "Has no file mapping", so it can't satisfy this search although the
	// log still holds it.
	EXPECT_NE(log.Text().find("Has a file mapping"), std::string::npos);
	EXPECT_FALSE(HasStorageMapping());
}
