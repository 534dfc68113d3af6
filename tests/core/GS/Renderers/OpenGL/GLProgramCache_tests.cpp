#include "common/FileSystem.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "core/EmuFolders.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/OpenGL/GLProgramCache.h"
#include "tests/TestLogCapture.h"
#include "tests/support/TestGLExtensions.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"
#include "tests/support/TestDeviceHost.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestContext.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestShaderCompiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
	constexpr const char* VS = "#version 330 core\nlayout(location = 0) in vec2 a_pos;\n"
							   "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
	constexpr const char* FS_RED = "#version 330 core\nlayout(location = 0) out vec4 o_col0;\n"
								   "void main() { o_col0 = vec4(1.0, 0.0, 0.0, 1.0); }\n";
	constexpr const char* FS_GREEN = "#version 330 core\nlayout(location = 0) out vec4 o_col0;\n"
									 "void main() { o_col0 = vec4(0.0, 1.0, 0.0, 1.0); }\n";
	constexpr size_t ENTRY_SIZE = 60;

	class GLProgramCacheTest : public GLTestSupport::GLContextTest
	{
	protected:
		std::string IndexPath() const { return m_dir.File(GLProgramCache::INDEX_FILE_NAME); }
		std::string BlobPath() const { return m_dir.File(GLProgramCache::BLOB_FILE_NAME); }
		std::string Folder() const { return m_dir.Path().string(); }

		// A cache of two programs in the folder, closed again.
		void FillCache()
		{
			GLProgramCache cache;
			ASSERT_TRUE(cache.Open(Folder(), false));
			const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
			GLProgram red, green;
			ASSERT_TRUE(cache.GetProgram(&red, VS, FS_RED));
			ASSERT_TRUE(cache.GetProgram(&green, VS, FS_GREEN));
			EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 2);
			ASSERT_EQ(ReadFile(IndexPath()).size(), 4 + 2 * ENTRY_SIZE);
		}

		// The program `program` is while in use, as the driver reports it.
		static GLint CurrentProgramOf(const GLProgram& program)
		{
			program.Use();
			GLint id = 0;
			glGetIntegerv(GL_CURRENT_PROGRAM, &id);
			GLProgram::ForgetCurrentProgram();
			glUseProgram(0);
			return id;
		}

		std::vector<uint8_t> ReadFile(const std::string& path) const
		{
			std::ifstream in(path, std::ios::binary);
			return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
		}

		void WriteFile(const std::string& path, const std::vector<uint8_t>& data) const
		{
			std::ofstream out(path, std::ios::binary | std::ios::trunc);
			out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
		}

		static void PutU32(std::vector<uint8_t>& data, size_t pos, uint32_t value)
		{
			for (int i = 0; i < 4; i++)
				data[pos + i] = static_cast<uint8_t>(value >> (8 * i));
		}

		static uint32_t GetU32(const std::vector<uint8_t>& data, size_t pos)
		{
			return static_cast<uint32_t>(data[pos]) | (static_cast<uint32_t>(data[pos + 1]) << 8) |
				   (static_cast<uint32_t>(data[pos + 2]) << 16) | (static_cast<uint32_t>(data[pos + 3]) << 24);
		}

		// Makes every entry's checksum fit its key and the bytes its place in `blob` holds, as if they
		// had been stored for it: the cache hands them to the driver.
		static void SealEntries(std::vector<uint8_t>& index, const std::vector<uint8_t>& blob)
		{
			for (size_t entry = 4; entry + ENTRY_SIZE <= index.size(); entry += ENTRY_SIZE)
			{
				MD5Digest md5;
				md5.Update(&index[entry], 40);
				md5.Update(blob.data() + GetU32(index, entry + 40), GetU32(index, entry + 44));
				uint8_t digest[16];
				md5.Final(digest);
				std::copy_n(digest, 8, index.begin() + static_cast<ptrdiff_t>(entry + 52));
			}
		}

		TestTempDir m_dir{"gsr_gl_program_cache"};
	};
} // namespace

TEST_F(GLProgramCacheTest, SecondRunReadsWhatTheFirstWroteAndCompilesNothing)
{
	FillCache();
	EXPECT_EQ(ReadFile(IndexPath()).size(), 4 + 2 * ENTRY_SIZE);

	TestLogCapture log;
	GLProgramCache cache;
	ASSERT_TRUE(cache.Open(Folder(), false));
	EXPECT_TRUE(log.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.Text();
	const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
	GLProgram red, green;
	ASSERT_TRUE(cache.GetProgram(&red, VS, FS_RED));
	ASSERT_TRUE(cache.GetProgram(&green, VS, FS_GREEN));
	EXPECT_TRUE(red.IsValid());
	EXPECT_TRUE(green.IsValid());
	EXPECT_NE(CurrentProgramOf(red), CurrentProgramOf(green));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count);

	// One byte more in a source is another program.
	GLProgram other;
	ASSERT_TRUE(cache.GetProgram(&other, VS, std::string(FS_RED) + " "));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 1);
	EXPECT_EQ(ReadFile(IndexPath()).size(), 4 + 3 * ENTRY_SIZE);
}

TEST_F(GLProgramCacheTest, ForeignOrDamagedIndexIsReportedAndBothFilesReplaced)
{
	const struct
	{
		const char* name;
		const char* report;
		void (*damage)(std::vector<uint8_t>& index, size_t blob_size);
	} cases[] = {
		{"another version", "Bad file/data version in",
			[](std::vector<uint8_t>& index, size_t) { PutU32(index, 0, 108); }},
		// The 52-byte entries without the checksum that binds a binary to its key.
		{"previous version", "Bad file/data version in",
			[](std::vector<uint8_t>& index, size_t) { PutU32(index, 0, 109); }},
		{"entry one byte past the blob", "Failed to read entry from",
			[](std::vector<uint8_t>& index, size_t blob_size) {
				// The second entry's offset moves so that it ends one byte beyond the blob file.
				const size_t entry = 4 + ENTRY_SIZE;
				const uint32_t size = static_cast<uint32_t>(index[entry + 44] | (index[entry + 45] << 8) |
					(index[entry + 46] << 16) | (index[entry + 47] << 24));
				PutU32(index, entry + 40, static_cast<uint32_t>(blob_size) - size + 1);
			}},
		{"entry wrapping round 32 bits", "Failed to read entry from",
			[](std::vector<uint8_t>& index, size_t) {
				// Offset + size overflows 32 bits to 0x10, which would pass a 32-bit check.
				PutU32(index, 4 + 40, 0xFFFFFFF0u);
				PutU32(index, 4 + 44, 0x20u);
			}},
		{"partial entry", "Failed to read entry from",
			[](std::vector<uint8_t>& index, size_t) { index.resize(index.size() - 1); }},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		FillCache();
		std::vector<uint8_t> index = ReadFile(IndexPath());
		c.damage(index, ReadFile(BlobPath()).size());
		WriteFile(IndexPath(), index);

		TestLogCapture log;
		GLProgramCache cache;
		ASSERT_TRUE(cache.Open(Folder(), false));
		EXPECT_TRUE(log.Contains(c.report)) << log.Text();
		EXPECT_TRUE(log.Contains(fmt::format("Removing existing index file '{}'", IndexPath()))) << log.Text();
		EXPECT_TRUE(log.Contains(fmt::format("Removing existing blob file '{}'", BlobPath()))) << log.Text();
		EXPECT_EQ(ReadFile(IndexPath()).size(), 4u);
		EXPECT_EQ(ReadFile(BlobPath()).size(), 0u);

		// The new files are empty and in use: no entry of the old index is looked for in them, and
		// the program compiled goes into them.
		const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
		GLProgram red;
		ASSERT_TRUE(cache.GetProgram(&red, VS, FS_RED));
		EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 1);
		EXPECT_FALSE(log.Contains("Recreating cache.")) << log.Text();
		EXPECT_EQ(ReadFile(IndexPath()).size(), 4 + ENTRY_SIZE);
		cache.Close();
		std::filesystem::remove(IndexPath());
		std::filesystem::remove(BlobPath());
	}
}

TEST_F(GLProgramCacheTest, EntryEndingAtTheBlobsEndLoads)
{
	FillCache();
	// The last entry ends exactly at the end of the blob file.
	TestLogCapture log;
	GLProgramCache cache;
	ASSERT_TRUE(cache.Open(Folder(), false));
	EXPECT_TRUE(log.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.Text();
	EXPECT_FALSE(log.Contains("corrupt")) << log.Text();
}

TEST_F(GLProgramCacheTest, BlobThatCannotBeUsedFallsBackToCompilingIntoNewFiles)
{
	const struct
	{
		const char* name;
		bool truncate; // else overwritten with zeros: the driver refuses it
		const char* report;
	} cases[] = {
		{"blob file cut short", true, "Read blob from file failed"},
		{"binary refused by the driver", false, "Failed to create GL program from binary"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		FillCache();
		// Binaries of zeros, with checksums that fit them: only the driver refuses them.
		if (!c.truncate)
		{
			const std::vector<uint8_t> zeros(ReadFile(BlobPath()).size(), 0);
			std::vector<uint8_t> index = ReadFile(IndexPath());
			SealEntries(index, zeros);
			WriteFile(BlobPath(), zeros);
			WriteFile(IndexPath(), index);
		}
		TestLogCapture log;
		GLProgramCache cache;
		ASSERT_TRUE(cache.Open(Folder(), false));
		ASSERT_TRUE(log.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.Text();
		// The blob shrinks under the open cache.
		if (c.truncate)
			std::filesystem::resize_file(BlobPath(), 0);

		const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
		GLProgram red;
		ASSERT_TRUE(cache.GetProgram(&red, VS, FS_RED));
		EXPECT_TRUE(red.IsValid());
		EXPECT_TRUE(log.Contains(c.report)) << log.Text();
		EXPECT_TRUE(log.Contains("Failed to create program from binary, this may be due to a driver or GPU Change. "
								 "Recreating cache."));
		// The new files hold the program just compiled, and serve the next request.
		EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 1);
		EXPECT_EQ(ReadFile(IndexPath()).size(), 4 + ENTRY_SIZE);
		GLProgram again;
		ASSERT_TRUE(cache.GetProgram(&again, VS, FS_RED));
		EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 1);
		cache.Close();
		std::filesystem::remove(IndexPath());
		std::filesystem::remove(BlobPath());
	}
}

// Every compile and link, failed ones included, counts in the device layer's shader-compile
// statistics, with its time; a program loaded from its stored binary compiles nothing.
TEST_F(GLProgramCacheTest, CompilesCountInTheDeviceStatisticsAndBinaryLoadsDoNot)
{
	FillCache();
	GLTestSupport::ScopedFolders folders;

	GLProgramCache cache;
	ASSERT_TRUE(cache.Open(Folder(), false));
	const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
	GLProgram red, blue, bad;
	ASSERT_TRUE(cache.GetProgram(&red, VS, FS_RED));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count);

	ASSERT_TRUE(cache.GetProgram(&blue, VS, std::string(FS_RED) + "// blue\n"));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 1);
	EXPECT_GT(GSShaderCompileStats::GetShaderCompileTimeNs(), mark.time_ns);

	EXPECT_FALSE(cache.GetProgram(&bad, "#version 330 core\nvoid main() { this is not glsl; }\n", FS_RED));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 2);

	// Without files every request is a compile.
	GLProgramCache uncached;
	ASSERT_TRUE(uncached.Open(Folder(), true));
	GLProgram again;
	ASSERT_TRUE(uncached.GetProgram(&again, VS, FS_RED));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 3);
}

TEST_F(GLProgramCacheTest, DisabledCacheTouchesNoFileAndCompilesEveryRequest)
{
	GLProgramCache cache;
	ASSERT_TRUE(cache.Open(Folder(), true));
	const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
	bool called = false;
	GLProgram a, b;
	ASSERT_TRUE(cache.GetProgram(&a, VS, FS_RED, [&](GLProgram&) { called = true; }));
	ASSERT_TRUE(cache.GetProgram(&b, VS, FS_RED));
	EXPECT_TRUE(called);
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 2);
	EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
}

TEST_F(GLProgramCacheTest, SecondInstanceFindsTheIndexLockedAndRunsWithoutFiles)
{
	GLProgramCache first;
	ASSERT_TRUE(first.Open(Folder(), false));
	ASSERT_EQ(ReadFile(IndexPath()).size(), 4u);

	TestLogCapture log;
	GLProgramCache second;
	ASSERT_TRUE(second.Open(Folder(), false));
	EXPECT_TRUE(log.Contains("Failed to open shader cache index with EACCES, are you running two instances?"))
		<< log.Text();
	GLProgram prog;
	ASSERT_TRUE(second.GetProgram(&prog, VS, FS_RED));
	EXPECT_EQ(ReadFile(IndexPath()).size(), 4u);
	EXPECT_EQ(ReadFile(BlobPath()).size(), 0u);
}

TEST_F(GLProgramCacheTest, KeysDifferByEverySourceByteAndComputeKeysHaveNoFragmentPart)
{
	const GLProgramCache::CacheIndexKey a = GLProgramCache::GetCacheKey(VS, FS_RED);
	const GLProgramCache::CacheIndexKey b = GLProgramCache::GetCacheKey(VS, FS_GREEN);
	EXPECT_FALSE(a == b);
	EXPECT_TRUE(a == GLProgramCache::GetCacheKey(VS, FS_RED));
	const GLProgramCache::CacheIndexKey compute = GLProgramCache::GetCacheKey(VS, {});
	EXPECT_EQ(compute.fragment_source_length, 0u);
	const uint8_t zero[16] = {};
	EXPECT_EQ(std::memcmp(compute.fragment_source_hash, zero, 16), 0);
	EXPECT_EQ(compute.vertex_source_length, std::strlen(VS));
}

TEST_F(GLProgramCacheTest, FailedCompileLeavesTheBadShaderReportInTheLogsFolder)
{
	GLTestSupport::ScopedFolders folders;
	const std::string source = "#version 330 core\nvoid main() { this is not glsl; }\n";
	GLProgramCache cache;
	ASSERT_TRUE(cache.Open(Folder(), true));
	GLProgram prog;
	TestLogCapture log;
	EXPECT_FALSE(cache.GetProgram(&prog, source, FS_RED));
	EXPECT_FALSE(prog.IsValid());
	EXPECT_TRUE(log.Contains("Shader failed to compile:\n")) << log.Text();

	const std::vector<int> reports = GLTestSupport::BadShaderReportNumbers(folders.Logs().Path());
	ASSERT_EQ(reports.size(), 1u);
	const int number = reports[0];
	const std::string path = GLProgram::GetBadShaderReportPath(number);
	EXPECT_EQ(path, folders.Logs().File(fmt::format("korvu_bad_shader_{}.txt", number)));
	const std::vector<uint8_t> data = ReadFile(path);
	const std::string text(data.begin(), data.end());
	const std::string separator = "\n\nCompile failed, info log:\n";
	ASSERT_TRUE(text.starts_with(source + separator)) << text;
	EXPECT_GT(text.size(), source.size() + separator.size()); // the driver's log follows

	// The next report takes the next number.
	GLProgram again;
	EXPECT_FALSE(cache.GetProgram(&again, source, FS_RED));
	EXPECT_EQ(GLTestSupport::BadShaderReportNumbers(folders.Logs().Path()), (std::vector<int>{number, number + 1}));
}

TEST_F(GLProgramCacheTest, DriverWithoutProgramBinariesCompilesEveryRequestWithoutFiles)
{
	TestLogCapture log;
	GLProgramCache cache;
	{
		const TestGLExtensions::Scoped extensions({{"GL_ARB_get_program_binary", false}});
		EXPECT_TRUE(cache.Open(Folder(), false));
	}
	EXPECT_TRUE(log.Contains("Your GL driver does not support program binaries. Hopefully it has a built-in cache."));
	const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
	GLProgram a, b;
	ASSERT_TRUE(cache.GetProgram(&a, VS, FS_RED));
	ASSERT_TRUE(cache.GetProgram(&b, VS, FS_RED));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 2);
	EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
}

// An entry given another program's place in the blob (offset, size, format and checksum) is not
// handed to the driver, which would take the other program's binary: the checksum binds a binary to
// its key. The cache is recreated with a warning and both programs are compiled again.
TEST_F(GLProgramCacheTest, EntriesWithEachOthersBinaryAreCompiledAgain)
{
	FillCache();
	std::vector<uint8_t> index = ReadFile(IndexPath());
	std::swap_ranges(index.begin() + 4 + 40, index.begin() + 4 + ENTRY_SIZE, index.begin() + 4 + ENTRY_SIZE + 40);
	WriteFile(IndexPath(), index);

	TestLogCapture log;
	GLProgramCache cache;
	ASSERT_TRUE(cache.Open(Folder(), false));
	ASSERT_TRUE(log.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.Text();
	const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
	GLProgram red, green;
	ASSERT_TRUE(cache.GetProgram(&red, VS, FS_RED));
	ASSERT_TRUE(cache.GetProgram(&green, VS, FS_GREEN));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 2);
	EXPECT_TRUE(log.Contains("failed its checksum. Recreating cache.")) << log.Text();
	EXPECT_FALSE(log.Contains("driver or GPU")) << log.Text();
	EXPECT_EQ(ReadFile(IndexPath()).size(), 4 + 2 * ENTRY_SIZE);
	cache.Close();

	// The new files serve both again.
	GLProgramCache again;
	ASSERT_TRUE(again.Open(Folder(), false));
	const TestShaderCompiles::Mark second = TestShaderCompiles::MarkBurst();
	ASSERT_TRUE(again.GetProgram(&red, VS, FS_RED));
	ASSERT_TRUE(again.GetProgram(&green, VS, FS_GREEN));
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), second.count);
}

namespace
{
	// A device on the software driver whose program cache is in the cache folder (or switched off):
	// the targets of the texture-function draws, and the index entries there were before them.
	std::vector<std::vector<uint32_t>> DrawOnDevice(bool disable_cache, size_t* entries_before_draws)
	{
		GLTestSupport::g_window = WindowInfo();
		KorvuConfig::GSOptions options;
		options.DisableShaderCache = disable_cache;
		GSDeviceOGL device;
		device.SetHost(TestDeviceHost::Get());
		device.SetOptions(options);
		g_render_device = &device;
		std::vector<std::vector<uint32_t>> targets;
		if (device.Create(GSVSyncMode::FIFO, false, nullptr))
		{
			if (entries_before_draws)
			{
				const uintmax_t size = std::filesystem::file_size(Path::Combine(EmuFolders::Cache, GLProgramCache::INDEX_FILE_NAME));
				*entries_before_draws = static_cast<size_t>((size - 4) / ENTRY_SIZE);
			}
			targets = GSHWDrawCases::TextureFunctionTargets(&device);
		}
		else
		{
			ADD_FAILURE() << "the device was not created";
		}
		device.Destroy();
		g_render_device = nullptr;
		return targets;
	}
} // namespace

// Two programs' entries given each other's place in the blob: the draws give exactly what they give
// without a cache, on the run that finds the swap and on the next.
TEST(GLProgramCacheDevice, SwappedProgramEntriesDrawAsWithoutACache)
{
	GLTestSupport::ScopedFolders folders;
	const std::vector<std::vector<uint32_t>> reference = DrawOnDevice(true, nullptr);
	ASSERT_EQ(reference.size(), 8u);
	ASSERT_TRUE(std::filesystem::is_empty(EmuFolders::Cache));

	size_t before_draws = 0;
	EXPECT_EQ(DrawOnDevice(false, &before_draws), reference);
	const std::string index_path = Path::Combine(EmuFolders::Cache, GLProgramCache::INDEX_FILE_NAME);
	std::vector<uint8_t> index;
	{
		std::ifstream in(index_path, std::ios::binary);
		index.assign(std::istreambuf_iterator<char>(in), {});
	}
	// The first two programs the draws made change places.
	const size_t first = 4 + before_draws * ENTRY_SIZE, second = first + ENTRY_SIZE;
	ASSERT_GE(index.size(), second + ENTRY_SIZE);
	std::swap_ranges(index.begin() + static_cast<ptrdiff_t>(first + 40), index.begin() + static_cast<ptrdiff_t>(first + ENTRY_SIZE),
		index.begin() + static_cast<ptrdiff_t>(second + 40));
	std::ofstream(index_path, std::ios::binary | std::ios::trunc)
		.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));

	{
		TestLogCapture log;
		EXPECT_EQ(DrawOnDevice(false, nullptr), reference);
		EXPECT_TRUE(log.Contains("failed its checksum. Recreating cache.")) << log.Text();
	}
	{
		TestLogCapture log;
		EXPECT_EQ(DrawOnDevice(false, nullptr), reference);
		EXPECT_FALSE(log.Contains("checksum")) << log.Text();
	}
}
