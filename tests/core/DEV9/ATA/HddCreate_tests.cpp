/*
 * Creates disk images in a temporary folder and checks both the file left behind and the calls
 * made on the way. A recording subclass sets the path, size and sparse flag that the creator works
 * from, then Start() does the whole job before it returns. The overridden hooks count their calls,
 * so a test compares those counts, m_errored and the file itself. Both ways of making an image are
 * covered, with holes and with written zeros, along with an existing target, a cancelled run and a
 * folder that is not there.
 */
#include "core/DEV9/ATA/HddCreate.h"

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/stat.h>

namespace
{
	// Records the reports; may cancel before the image is written or refuse holes.
	class RecordingHddCreate : public HddCreate
	{
	public:
		RecordingHddCreate(std::string path, uint64_t size, bool allow_sparse = true)
		{
			m_filePath = std::move(path);
			m_neededSize = size;
			m_allowSparse = allow_sparse;
		}

		std::vector<uint64_t> progress;
		int errors = 0;
		int inits = 0;
		int cleanups = 0;
		bool cancel_at_start = false;

	protected:
		void Init() override
		{
			inits++;
			if (cancel_at_start)
				SetCanceled();
		}
		void Cleanup() override { cleanups++; }
		void SetFileProgress(uint64_t current) override { progress.push_back(current); }
		void SetError() override { errors++; }
	};

	bool AllZero(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		char buffer[65536];
		// The last block of a file whose size is no multiple of 64 KiB makes read() fail but still
		// delivers bytes, so gcount() keeps the loop going for that tail. The read after it
		// delivers none and ends the loop.
		while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
		{
			for (std::streamsize i = 0; i < in.gcount(); i++)
			{
				if (buffer[i])
					return false;
			}
		}
		return true;
	}
} // namespace

TEST(HddCreate, SparseImageOfTensOfGiB)
{
	TestTempDir dir("hddcreate");
	const std::string path = dir.File("40g.raw");
	RecordingHddCreate create(path, 40ull << 30);
	create.Start();
	EXPECT_FALSE(create.m_errored);
	EXPECT_EQ(create.errors, 0);
	EXPECT_EQ(create.inits, 1);
	EXPECT_EQ(create.cleanups, 1);
	EXPECT_EQ(create.progress, std::vector<uint64_t>{1048576});
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 42949672960);
	// st_blocks counts units of 512 bytes, so the product is the space really taken, unlike
	// st_size.
	EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, 8ull << 20) << "holes, not 40 GiB of zeros";
}

TEST(HddCreate, ZeroFilledImages)
{
	TestTempDir dir("hddcreate");
	// Only the first size, 1.5 MiB, is a multiple of 512. The others, 5000, 3000 and 2098152, must
	// still come out exact to the byte.
	for (const uint64_t size : {3ull << 19, 5000ull, 3000ull, (2ull << 20) + 1000})
	{
		SCOPED_TRACE(size);
		const std::string path = dir.File("image" + std::to_string(size));
		RecordingHddCreate create(path, size, false);
		create.Start();
		EXPECT_FALSE(create.m_errored);
		ASSERT_FALSE(create.progress.empty());
		EXPECT_EQ(create.progress.back(), size);
		EXPECT_EQ(std::filesystem::file_size(path), size);
		// AllZero() also returns true for a file it cannot open, so the size check before it is
		// what shows that the image exists.
		EXPECT_TRUE(AllZero(path));
	}
}

TEST(HddCreate, AnExistingFileIsLeftAlone)
{
	TestTempDir dir("hddcreate");
	const std::string path = dir.File("kept.raw");
	{
		std::ofstream out(path, std::ios::binary);
		out << "precious";
	}
	for (const bool sparse : {true, false})
	{
		RecordingHddCreate create(path, 8ull << 20, sparse);
		create.Start();
		EXPECT_TRUE(create.m_errored);
		EXPECT_EQ(create.errors, 1);
		std::ifstream in(path, std::ios::binary);
		std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		EXPECT_EQ(text, "precious");
	}
}

TEST(HddCreate, CancellingRemovesThePartialFile)
{
	TestTempDir dir("hddcreate");
	for (const bool sparse : {false, true})
	{
		SCOPED_TRACE(sparse);
		const std::string path = dir.File(sparse ? "sparse.raw" : "plain.raw");
		RecordingHddCreate create(path, 64ull << 20, sparse);
		// Init() reads this flag from within Start(), so it has to be set before that call.
		create.cancel_at_start = true;
		create.Start();
		EXPECT_TRUE(create.m_errored);
		EXPECT_EQ(create.errors, 1);
		EXPECT_EQ(create.cleanups, 1);
		EXPECT_FALSE(std::filesystem::exists(path));
		if (!sparse)
		{
			EXPECT_LT(create.progress.size(), 64u) << "stopped after the first step";
		}
	}
}

TEST(HddCreate, AMissingFolderIsAnError)
{
	TestTempDir dir("hddcreate");
	// Parent folders are not made on the way, so the creation fails.
	RecordingHddCreate create(dir.File("no/such/folder.raw"), 1 << 20);
	create.Start();
	EXPECT_TRUE(create.m_errored);
	EXPECT_EQ(create.errors, 1);
}
