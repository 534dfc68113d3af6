#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/EmuFolders.h"
#include "core/GS/Renderers/Vulkan/VKShaderCompiler.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/Vulkan/VKContext.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestDevice.h"
#include "tests/support/TestShaderCompiles.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	const char* const VERTEX_SOURCE = "#version 460 core\n"
									  "layout(location = 0) in vec4 a_pos;\n"
									  "void main() { gl_Position = a_pos; }\n";
	const char* const FRAGMENT_SOURCE = "#version 460 core\n"
										"layout(location = 0) out vec4 o_col0;\n"
										"void main() { o_col0 = vec4(1.0); }\n";

	std::vector<uint8_t> ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
	}

	void PutU32(std::vector<uint8_t>* data, size_t offset, uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			(*data)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
	}

	// The index file: its header, then one entry per stored shader.
	constexpr size_t INDEX_HEADER = 36;
	constexpr size_t INDEX_ENTRY = 40;

	// A surfaceless lavapipe device shared by the suite, and a cache folder of the test's own.
	class VKShaderCacheTest : public VKTestDevice
	{
	protected:
		VKShaderCacheTest()
			: VKTestDevice(&s_shared_context)
		{
		}

		static void TearDownTestSuite() { s_shared_context.Release(); }

		static inline VKTest::LavapipeSharedContext s_shared_context;

		void SetUp() override
		{
			VKTestDevice::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;

			m_logs_old = EmuFolders::Logs;
			EmuFolders::Logs = m_logs.Path().string();
			// The reports of shaders compiled without a device go where a device would send them.
			VKShaderCompiler::SetBadShaderReportFolder(EmuFolders::Logs);
		}

		void TearDown() override
		{
			VKShaderCache::Destroy();
			EmuFolders::Logs = m_logs_old;
			VKShaderCompiler::SetBadShaderReportFolder(m_logs_old);
			VKTestDevice::TearDown();
		}

		VKShaderCache::Config MakeConfig() const
		{
			VKShaderCache::Config config;
			const VkPhysicalDeviceProperties& props = m_context->GetDeviceProperties();
			config.device = m_context->GetDevice();
			config.vendor_id = props.vendorID;
			config.device_id = props.deviceID;
			std::memcpy(config.pipeline_cache_uuid.data(), props.pipelineCacheUUID, VK_UUID_SIZE);
			config.cache_folder = m_cache.Path().string();
			return config;
		}

		VKShaderCache& Cache() { return *g_vulkan_shader_cache; }

		// Gets both test shaders' modules through the cache (and destroys them).
		void UseShaders()
		{
			const VkShaderModule vs = Cache().GetVertexShaderModule(VERTEX_SOURCE);
			const VkShaderModule fs = Cache().GetFragmentShaderModule(FRAGMENT_SOURCE);
			EXPECT_NE(vs, VK_NULL_HANDLE);
			EXPECT_NE(fs, VK_NULL_HANDLE);
			if (vs != VK_NULL_HANDLE)
				vkDestroyShaderModule(m_context->GetDevice(), vs, nullptr);
			if (fs != VK_NULL_HANDLE)
				vkDestroyShaderModule(m_context->GetDevice(), fs, nullptr);
		}

		// A first run that leaves the three files with the two test shaders.
		void FirstRun()
		{
			VKShaderCache::Create(MakeConfig());
			UseShaders();
			VKShaderCache::Destroy();
			ASSERT_EQ(ReadFile(IndexPath()).size(), INDEX_HEADER + 2 * INDEX_ENTRY);
		}

		std::string IndexPath() const { return m_cache.File("vulkan_shaders.idx"); }
		std::string BlobPath() const { return m_cache.File("vulkan_shaders.bin"); }
		std::string PipelinePath() const { return m_cache.File("vulkan_pipelines.bin"); }

		size_t FileCount() const
		{
			size_t n = 0;
			for (const auto& e : std::filesystem::directory_iterator(m_cache.Path()))
			{
				(void)e;
				n++;
			}
			return n;
		}

		TestTempDir m_cache{"gsr_vk_cache"};
		TestTempDir m_logs{"gsr_vk_logs"};
		std::string m_logs_old;
	};
} // namespace

TEST(VKShaderCacheKey, DigestLengthAndStageMakeTheKey)
{
	// MD5("abc") = 900150983cd24fb0 d6963f7d28e17f72, stored in byte order.
	const VKShaderCache::ShaderKey abc = VKShaderCache::GetShaderKey(VKShaderCache::ShaderType::Vertex, "abc");
	EXPECT_EQ(abc.source_hash_low, 0xb04fd23c98500190ull);
	EXPECT_EQ(abc.source_hash_high, 0x727fe1287d3f96d6ull);
	EXPECT_EQ(abc.source_length, 3u);
	EXPECT_EQ(abc.shader_type, 0u);

	// Lengths around the padding boundaries and over several blocks.
	struct Case
	{
		std::string text;
		uint64_t low;
		uint64_t high;
	};
	const Case cases[] = {
		{"", 0x04b2008fd98c1dd4ull, 0x7e42f8ec980980e9ull},
		{"The quick brown fox jumps over the lazy dog", 0x82b62b379d7d109eull, 0xd619a442351dd86bull},
		{std::string(55, 'a'), 0x22a1f9dfb67217efull, 0x65dfd04a95528535ull},
		{std::string(56, 'a'), 0xb028f803c78a0c3bull, 0x1872d10670196c4cull},
		{std::string(64, 'a'), 0x4971b580d4424801ull, 0x67733f7963034a5aull},
		{std::string(1000, 'a'), 0x665baec9dc45becaull, 0xa88b6bca0c6086baull},
	};
	for (const Case& c : cases)
	{
		const VKShaderCache::ShaderKey key = VKShaderCache::GetShaderKey(VKShaderCache::ShaderType::Compute, c.text);
		EXPECT_EQ(key.source_hash_low, c.low) << c.text.size();
		EXPECT_EQ(key.source_hash_high, c.high) << c.text.size();
		EXPECT_EQ(key.source_length, c.text.size());
		EXPECT_EQ(key.shader_type, 2u);
	}

	// Same text, other stage: another key. Equality takes every field.
	const VKShaderCache::ShaderKey abc_fs = VKShaderCache::GetShaderKey(VKShaderCache::ShaderType::Fragment, "abc");
	EXPECT_FALSE(abc == abc_fs);
	VKShaderCache::ShaderKey longer = abc;
	longer.source_length = 4;
	EXPECT_FALSE(abc == longer);
	EXPECT_TRUE(abc == VKShaderCache::GetShaderKey(VKShaderCache::ShaderType::Vertex, "abc"));
}

TEST(VKShaderCachePreamble, StageSourcesFollowTheDeviceFeatures)
{
	struct Case
	{
		bool texture_barrier;
		bool feedback_loop;
		bool rov;
		const char* expected_defines;
	};
	const Case cases[] = {
		{false, false, false, "#define DISABLE_TEXTURE_BARRIER 1\n"},
		{false, true, false, "#define DISABLE_TEXTURE_BARRIER 1\n"},
		{true, false, false, ""},
		{true, true, false, "#define HAS_FEEDBACK_LOOP_LAYOUT 1\n"},
		{true, false, true,
			"#extension GL_ARB_fragment_shader_interlock : require\n"
			"#extension GL_ARB_shader_image_load_store : require\n"},
	};
	for (const Case& c : cases)
	{
		VKShaderCache::Config config;
		config.texture_barrier = c.texture_barrier;
		config.feedback_loop_layout = c.feedback_loop;
		config.rov = c.rov;
		const VKShaderCache cache(config);
		const std::string head = std::string("#version 460 core\n"
											 "#extension GL_EXT_samplerless_texture_functions : require\n") +
								 c.expected_defines;
		EXPECT_EQ(cache.BuildStageSource(VKShaderCache::ShaderType::Vertex, "BODY", nullptr),
			head + "#define VERTEX_SHADER 1\nBODY");
		EXPECT_EQ(cache.BuildStageSource(VKShaderCache::ShaderType::Fragment, "BODY", "ps_main"),
			head + "#define FRAGMENT_SHADER 1\n#define ps_main main\nBODY");
	}
}

TEST_F(VKShaderCacheTest, SecondRunReadsTheEntriesAndDoesNotGrowTheFiles)
{
	FirstRun();
	ASSERT_EQ(std::filesystem::file_size(IndexPath()), INDEX_HEADER + 2 * INDEX_ENTRY);
	const std::vector<uint8_t> index = ReadFile(IndexPath());
	const std::vector<uint8_t> blob = ReadFile(BlobPath());
	const std::vector<uint8_t> pipelines = ReadFile(PipelinePath());
	ASSERT_GE(pipelines.size(), 32u);
	ASSERT_EQ(blob.size() % 4, 0u);
	EXPECT_GT(blob.size(), 0u);

	TestLogCapture log;
	VKShaderCache::Create(MakeConfig());
	EXPECT_TRUE(log.Contains("Read 2 entries from '" + IndexPath() + "'")) << log.Text();
	const TestShaderCompiles::Mark compiles = TestShaderCompiles::MarkBurst();
	UseShaders();
	// Both came from the blob file: nothing was compiled.
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), compiles.count);
	VKShaderCache::Destroy();

	EXPECT_EQ(ReadFile(IndexPath()), index);
	EXPECT_EQ(ReadFile(BlobPath()), blob);
	EXPECT_EQ(ReadFile(PipelinePath()), pipelines);
	// Nothing marked the pipeline cache: it is not written again.
	EXPECT_FALSE(log.Contains("Writing ")) << log.Text();
	EXPECT_EQ(FileCount(), 3u); // no temporary files left
}

TEST_F(VKShaderCacheTest, ForeignOrCorruptIndexIsReportedAndRecreated)
{
	const VkPhysicalDeviceProperties& props = m_context->GetDeviceProperties();

	// Each case alters the index of a good first run.
	struct Case
	{
		const char* name;
		void (*alter)(std::vector<uint8_t>* index, uint32_t vendor, uint32_t device);
		const char* first_message;
	};
	const Case cases[] = {
		{"other version", [](std::vector<uint8_t>* d, uint32_t, uint32_t) { PutU32(d, 0, 108); }, "Bad file/data version in '"},
		// The format of 32-byte entries without a checksum.
		{"previous version", [](std::vector<uint8_t>* d, uint32_t, uint32_t) { PutU32(d, 0, 109); },
			"Bad file/data version in '"},
		// The 40-byte entries whose checksum took the code alone, not bound to the key.
		{"checksums of the code alone", [](std::vector<uint8_t>* d, uint32_t, uint32_t) { PutU32(d, 0, 110); },
			"Bad file/data version in '"},
		{"short header", [](std::vector<uint8_t>* d, uint32_t, uint32_t) { d->resize(20); },
			"Mismatched pipeline cache header in '"},
		{"header length", [](std::vector<uint8_t>* d, uint32_t, uint32_t) { PutU32(d, 4, 16); },
			"Pipeline cache failed validation: Invalid header length"},
		{"header version", [](std::vector<uint8_t>* d, uint32_t, uint32_t) { PutU32(d, 8, 2); },
			"Pipeline cache failed validation: Invalid header version"},
		{"vendor", [](std::vector<uint8_t>* d, uint32_t v, uint32_t) { PutU32(d, 12, v + 1); },
			"Pipeline cache failed validation: Incorrect vendor ID (file: 0x"},
		{"device", [](std::vector<uint8_t>* d, uint32_t, uint32_t dev) { PutU32(d, 16, dev ^ 0x100); },
			"Pipeline cache failed validation: Incorrect device ID (file: 0x"},
		{"uuid", [](std::vector<uint8_t>* d, uint32_t, uint32_t) { (*d)[30] ^= 0xFF; },
			"Pipeline cache failed validation: Incorrect UUID"},
		{"entry past the blob",
			[](std::vector<uint8_t>* d, uint32_t, uint32_t) { PutU32(d, INDEX_HEADER + INDEX_ENTRY + 28, 0x100000); },
			"Failed to read entry from '"},
		// offset + 4 * size wraps to a small number in 32 bits.
		{"entry wrapping 32 bits",
			[](std::vector<uint8_t>* d, uint32_t, uint32_t) {
				PutU32(d, INDEX_HEADER + INDEX_ENTRY + 24, 0xFFFFFFF0u);
				PutU32(d, INDEX_HEADER + INDEX_ENTRY + 28, 8);
			},
			"Failed to read entry from '"},
		{"size wrapping 32 bits",
			[](std::vector<uint8_t>* d, uint32_t, uint32_t) {
				PutU32(d, INDEX_HEADER + 24, 0);
				PutU32(d, INDEX_HEADER + 28, 0x40000001u);
			},
			"Failed to read entry from '"},
		{"partial entry", [](std::vector<uint8_t>* d, uint32_t, uint32_t) { d->resize(d->size() - 5); },
			"Failed to read entry from '"},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::filesystem::remove(IndexPath());
		std::filesystem::remove(BlobPath());
		FirstRun();
		std::vector<uint8_t> index = ReadFile(IndexPath());
		ASSERT_EQ(index.size(), INDEX_HEADER + 2 * INDEX_ENTRY);
		c.alter(&index, props.vendorID, props.deviceID);
		WriteFile(IndexPath(), index);

		TestLogCapture log;
		VKShaderCache::Create(MakeConfig());
		const std::string text = log.Text();
		const size_t specific = text.find(c.first_message);
		const size_t removing = text.find("Removing existing index file '" + IndexPath() + "'");
		EXPECT_NE(specific, std::string::npos) << text;
		EXPECT_NE(removing, std::string::npos) << text;
		EXPECT_LT(specific, removing);
		EXPECT_NE(text.find("Removing existing blob file '" + BlobPath() + "'"), std::string::npos) << text;

		// Fresh files: header only, empty blob, nothing known (both shaders are compiled, none is
		// looked for in the new blob); the shaders are stored again.
		EXPECT_EQ(std::filesystem::file_size(IndexPath()), INDEX_HEADER);
		EXPECT_EQ(std::filesystem::file_size(BlobPath()), 0u);
		const TestShaderCompiles::Mark compiles = TestShaderCompiles::MarkBurst();
		UseShaders();
		EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), compiles.count + 2);
		EXPECT_FALSE(log.Contains("recompiling")) << log.Text();
		VKShaderCache::Destroy();
		EXPECT_EQ(std::filesystem::file_size(IndexPath()), INDEX_HEADER + 2 * INDEX_ENTRY);
	}
}

TEST_F(VKShaderCacheTest, BadPipelineCacheFileIsReplaced)
{
	FirstRun();
	const std::vector<uint8_t> good = ReadFile(PipelinePath());
	ASSERT_GE(good.size(), 32u);

	struct Case
	{
		const char* name;
		std::vector<uint8_t> contents;
		const char* message;
	};
	std::vector<uint8_t> foreign = good;
	foreign[20] ^= 0x5A;
	const Case cases[] = {
		{"too small", std::vector<uint8_t>(good.begin(), good.begin() + 31), "Pipeline cache at '"},
		{"foreign", foreign, "Pipeline cache failed validation: Incorrect UUID"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteFile(PipelinePath(), c.contents);
		TestLogCapture log;
		VKShaderCache::Create(MakeConfig());
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		EXPECT_TRUE(log.Contains("Removing existing pipeline cache '" + PipelinePath() + "'")) << log.Text();
		EXPECT_FALSE(std::filesystem::exists(PipelinePath()));
		EXPECT_NE(Cache().GetPipelineCache(false), VK_NULL_HANDLE);
		VKShaderCache::Destroy();
		// The new cache is written at the end.
		EXPECT_EQ(ReadFile(PipelinePath()), good);
	}
}

TEST_F(VKShaderCacheTest, PipelineCacheOfEqualSizeButOtherBytesIsWritten)
{
	FirstRun();
	const std::vector<uint8_t> good = ReadFile(PipelinePath());
	ASSERT_GE(good.size(), 32u);

	TestLogCapture log;
	VKShaderCache::Create(MakeConfig());
	EXPECT_NE(Cache().GetPipelineCache(true), VK_NULL_HANDLE);

	// Another writer leaves a file of the same size with other bytes after the header.
	std::vector<uint8_t> changed = good;
	changed.back() ^= 0xFF;
	WriteFile(PipelinePath(), changed);

	EXPECT_TRUE(Cache().FlushPipelineCache());
	EXPECT_TRUE(log.Contains(fmt::format("Writing {} bytes to '{}'", good.size(), PipelinePath()))) << log.Text();
	EXPECT_EQ(ReadFile(PipelinePath()), good);

	// Flushed: nothing more to write until marked again; then equal bytes are skipped.
	EXPECT_FALSE(Cache().FlushPipelineCache());
	Cache().GetPipelineCache(true);
	EXPECT_TRUE(Cache().FlushPipelineCache());
	EXPECT_TRUE(log.Contains("Skipping updating pipeline cache")) << log.Text();
	VKShaderCache::Destroy();
	EXPECT_EQ(FileCount(), 3u);
}

TEST_F(VKShaderCacheTest, DisabledCacheTouchesNoFile)
{
	// Files of an earlier run, one of them garbage: all are left exactly as they are.
	FirstRun();
	WriteFile(IndexPath(), {1, 2, 3});
	const std::vector<uint8_t> blob = ReadFile(BlobPath());
	const std::vector<uint8_t> pipelines = ReadFile(PipelinePath());

	VKShaderCache::Config config = MakeConfig();
	config.disable_shader_cache = true;
	VKShaderCache::Create(config);
	EXPECT_NE(Cache().GetPipelineCache(true), VK_NULL_HANDLE);
	const TestShaderCompiles::Mark compiles = TestShaderCompiles::MarkBurst();
	UseShaders();
	UseShaders();
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), compiles.count + 4); // compiled every time
	EXPECT_FALSE(Cache().FlushPipelineCache());
	VKShaderCache::Destroy();

	EXPECT_EQ(ReadFile(IndexPath()), (std::vector<uint8_t>{1, 2, 3}));
	EXPECT_EQ(ReadFile(BlobPath()), blob);
	EXPECT_EQ(ReadFile(PipelinePath()), pipelines);
	EXPECT_EQ(FileCount(), 3u);

	// Also in an empty folder nothing is created.
	std::filesystem::remove(IndexPath());
	std::filesystem::remove(BlobPath());
	std::filesystem::remove(PipelinePath());
	VKShaderCache::Create(config);
	UseShaders();
	VKShaderCache::Destroy();
	EXPECT_EQ(FileCount(), 0u);
}

TEST_F(VKShaderCacheTest, WithoutACacheFolderNoFileIsWritten)
{
	// A program that never set its cache folder: the file names would be relative to the root.
	VKShaderCache::Config config = MakeConfig();
	config.cache_folder.clear();
	VKShaderCache::Create(config);
	UseShaders();
	VKShaderCache::Destroy();
	EXPECT_FALSE(std::filesystem::exists("/vulkan_shaders.idx"));
	EXPECT_FALSE(std::filesystem::exists("/vulkan_pipelines.bin"));
}

TEST_F(VKShaderCacheTest, SecondInstanceRunsWithoutTheDiskCache)
{
	FirstRun();
	const std::vector<uint8_t> index = ReadFile(IndexPath());
	const std::vector<uint8_t> blob = ReadFile(BlobPath());

	// Another instance holds the index open.
	FileSystem::ManagedCFilePtr other =
		FileSystem::OpenOwnedSharedFile(IndexPath(), "r+b", FileSystem::FileShareMode::DenyReadWrite);
	ASSERT_TRUE(other);

	TestLogCapture log;
	VKShaderCache::Create(MakeConfig());
	EXPECT_TRUE(log.Contains("Failed to open shader cache index with EACCES, are you running two instances?"))
		<< log.Text();
	// Nothing is read from the files the other instance holds: both shaders are compiled.
	const TestShaderCompiles::Mark compiles = TestShaderCompiles::MarkBurst();
	UseShaders();
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), compiles.count + 2);
	const VkShaderModule extra = Cache().GetComputeShaderModule(
		"#version 460 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n");
	EXPECT_NE(extra, VK_NULL_HANDLE);
	vkDestroyShaderModule(m_context->GetDevice(), extra, nullptr);
	VKShaderCache::Destroy();

	EXPECT_FALSE(log.Contains("Removing existing"));
	EXPECT_EQ(ReadFile(IndexPath()), index);
	EXPECT_EQ(ReadFile(BlobPath()), blob);

	// Once the other instance is gone the files are used again.
	other.reset();
	VKShaderCache::Create(MakeConfig());
	EXPECT_TRUE(log.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.Text();
}

TEST_F(VKShaderCacheTest, UnreadableBlobRecompilesAndBadShaderIsNotStored)
{
	FirstRun();
	const uintmax_t index_size = std::filesystem::file_size(IndexPath());

	TestLogCapture log;
	VKShaderCache::Create(MakeConfig());
	ASSERT_TRUE(log.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.Text();

	// The blob shrinks under the open cache: the stored shaders are compiled instead, and their
	// entries stay what they were (a second use reads them again and stores nothing).
	std::filesystem::resize_file(BlobPath(), 0);
	UseShaders();
	EXPECT_TRUE(log.Contains("Read blob from file failed, recompiling")) << log.Text();
	UseShaders();
	EXPECT_EQ(std::filesystem::file_size(IndexPath()), index_size);

	// A source that does not compile gives no module and no entry, and is reported.
	EXPECT_EQ(Cache().GetFragmentShaderModule("#version 460 core\nvoid main() { nope }\n"), VK_NULL_HANDLE);
	VKShaderCache::Destroy();
	EXPECT_EQ(std::filesystem::file_size(IndexPath()), index_size);
	EXPECT_TRUE(log.Contains("Failed to compile shader to SPIR-V: compilation_error")) << log.Text();
	EXPECT_FALSE(std::filesystem::is_empty(m_logs.Path()));
}

TEST_F(VKShaderCacheTest, DebugDeviceUsesFilesOfItsOwn)
{
	VKShaderCache::Config config = MakeConfig();
	config.debug_device = true;
	VKShaderCache::Create(config);
	UseShaders();
	VKShaderCache::Destroy();
	EXPECT_TRUE(std::filesystem::exists(m_cache.File("vulkan_shaders_debug.idx")));
	EXPECT_TRUE(std::filesystem::exists(m_cache.File("vulkan_shaders_debug.bin")));
	EXPECT_TRUE(std::filesystem::exists(m_cache.File("vulkan_pipelines_debug.bin")));
	EXPECT_FALSE(std::filesystem::exists(IndexPath()));
	EXPECT_EQ(FileCount(), 3u);
}

TEST_F(VKShaderCacheTest, DamagedOrUnusableStoredShadersAreDroppedAndCompiledAgain)
{
	FirstRun();
	std::vector<uint8_t> blob = ReadFile(BlobPath());
	ASSERT_GT(blob.size(), 64u);

	// Each case damages the stored copy of one shader (or both) in its own way; the next run
	// compiles exactly those again, and the run after that reads everything from disk.
	struct Case
	{
		const char* name;
		size_t flip_at; // byte of the blob flipped, or SIZE_MAX for none
		bool drop_after_use; // a pipeline failed to build from the shaders of the run
		uint32_t compiled;
		const char* message;
	};
	const Case cases[] = {
		{"one flipped byte", 21, false, 1, "failed its checksum, recompiling"},
		{"last byte flipped", SIZE_MAX - 1, false, 1, "failed its checksum, recompiling"},
		{"a pipeline failed", SIZE_MAX, true, 2, "Dropped 2 cached shaders a pipeline failed to build from"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::filesystem::remove(IndexPath());
		std::filesystem::remove(BlobPath());
		FirstRun();
		blob = ReadFile(BlobPath());
		if (c.flip_at != SIZE_MAX)
		{
			blob[c.flip_at == SIZE_MAX - 1 ? blob.size() - 1 : c.flip_at] ^= 0x10;
			WriteFile(BlobPath(), blob);
		}

		TestLogCapture log;
		VKShaderCache::Create(MakeConfig());
		ASSERT_TRUE(log.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.Text();
		const size_t mark = Cache().GetDiskShaderCount();
		TestShaderCompiles::Mark compiles = TestShaderCompiles::MarkBurst();
		UseShaders();
		if (c.drop_after_use)
		{
			EXPECT_TRUE(Cache().DropDiskShadersSince(mark));
			EXPECT_FALSE(Cache().DropDiskShadersSince(mark)); // nothing more to drop
			UseShaders();
		}
		EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), compiles.count + c.compiled);
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		VKShaderCache::Destroy();
		// The fresh copies were appended; the index keeps the old entries.
		EXPECT_EQ(std::filesystem::file_size(IndexPath()), INDEX_HEADER + (2 + c.compiled) * INDEX_ENTRY);

		// The later entry of a key wins: nothing is compiled and nothing fails any more.
		TestLogCapture again;
		VKShaderCache::Create(MakeConfig());
		EXPECT_TRUE(again.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << again.Text();
		compiles = TestShaderCompiles::MarkBurst();
		UseShaders();
		EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), compiles.count);
		EXPECT_FALSE(again.Contains("checksum")) << again.Text();
		VKShaderCache::Destroy();
	}
}

// An entry given another entry's place in the blob (offset, size and that code's checksum) is not
// used: the checksum binds the code to its key. Both shaders are compiled again with a warning, and
// the next run reads the fresh entries.
TEST_F(VKShaderCacheTest, EntriesWithEachOthersCodeAreCompiledAgain)
{
	FirstRun();
	std::vector<uint8_t> index = ReadFile(IndexPath());
	const size_t first = INDEX_HEADER, second = INDEX_HEADER + INDEX_ENTRY, key = 24;
	std::swap_ranges(index.begin() + first + key, index.begin() + first + INDEX_ENTRY, index.begin() + second + key);
	WriteFile(IndexPath(), index);

	TestLogCapture log;
	VKShaderCache::Create(MakeConfig());
	ASSERT_TRUE(log.Contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.Text();
	TestShaderCompiles::Mark compiles = TestShaderCompiles::MarkBurst();
	// The code each stage gets is what compiling its source gives.
	const std::optional<VKShaderCache::SPIRVCodeVector> vs = Cache().GetShaderSPV(VKShaderCache::ShaderType::Vertex, VERTEX_SOURCE);
	const std::optional<VKShaderCache::SPIRVCodeVector> fs =
		Cache().GetShaderSPV(VKShaderCache::ShaderType::Fragment, FRAGMENT_SOURCE);
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), compiles.count + 2);
	EXPECT_EQ(vs, Cache().CompileShaderToSPV(VKShaderCache::ShaderType::Vertex, VERTEX_SOURCE));
	EXPECT_EQ(fs, Cache().CompileShaderToSPV(VKShaderCache::ShaderType::Fragment, FRAGMENT_SOURCE));
	EXPECT_TRUE(log.Contains("failed its checksum, recompiling")) << log.Text();
	VKShaderCache::Destroy();
	EXPECT_EQ(std::filesystem::file_size(IndexPath()), INDEX_HEADER + 4 * INDEX_ENTRY);

	TestLogCapture again;
	VKShaderCache::Create(MakeConfig());
	compiles = TestShaderCompiles::MarkBurst();
	UseShaders();
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), compiles.count);
	EXPECT_FALSE(again.Contains("checksum")) << again.Text();
}
