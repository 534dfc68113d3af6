/*
 * Turns shader source into Vulkan modules and pipelines, reusing SPIR-V from disk where an intact
 * copy exists. A source is digested into a key; a key found in the in-memory index leads to a read
 * and checksum from the blob file, while a miss leads to compiling and appending to the blob, then
 * to the index. Modules made from disk copies are remembered, so a pipeline that fails to build
 * can have those copies dropped and compiled afresh. The driver's pipeline cache is loaded
 * alongside, marked dirty as pipelines are made and saved on flush or destruction, so the device
 * must outlive the instance.
 */
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/MD5Digest.h"
#include "common/Path.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

// Destroyed at process exit if it still exists then.
std::unique_ptr<VKShaderCache> g_vulkan_shader_cache;

namespace
{
	// Shared by the whole process rather than held per instance, so an observer set before Create
	// stays in place when the cache is made anew.
	VKShaderCache::SourceObserver s_source_observer = nullptr;
	void* s_source_observer_user = nullptr;
} // namespace

namespace
{
	// Writes the lowest byte first whatever the host's byte order: 111 becomes 6F 00 00 00.
	void PutU32(uint8_t* p, uint32_t v)
	{
		for (int i = 0; i < 4; i++)
			p[i] = static_cast<uint8_t>(v >> (8 * i));
	}

	uint32_t GetU32(const uint8_t* p)
	{
		// Each byte is widened to unsigned before its shift; a plain p[3] << 24 would be done in
		// signed int and could reach the sign bit.
		return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
		       (static_cast<uint32_t>(p[3]) << 24);
	}
} // namespace

// Collisions cost only time, since the map still compares all four fields of the key.
size_t VKShaderCache::ShaderKeyHash::operator()(const ShaderKey& key) const
{
	// The key is already a digest: fold its fields.
	uint64_t h = key.source_hash_low ^ (key.source_hash_high * 0x9e3779b97f4a7c15ull);
	// Length takes the upper 32 bits and type the lower, so the two do not overlap before they are
	// mixed in.
	h ^= (static_cast<uint64_t>(key.source_length) << 32) | key.shader_type;
	return static_cast<size_t>(h * 0xff51afd7ed558ccdull);
}

VKShaderCache::VKShaderCache(const Config& config)
	: m_config(config)
{
}

VKShaderCache::~VKShaderCache()
{
	// The index lock is released first. The flush has to come before the handle is destroyed,
	// because it asks the driver for the data through that handle.
	CloseFiles();
	FlushPipelineCache();
	if (m_pipeline_cache != VK_NULL_HANDLE)
	{
		vkDestroyPipelineCache(m_config.device, m_pipeline_cache, nullptr);
		m_pipeline_cache = VK_NULL_HANDLE;
	}
	m_index.clear();
}

void VKShaderCache::Create(const Config& config)
{
	// The earlier instance gives up its index lock and saves its pipeline cache before the new one
	// opens what may be the same files. The constructor opens nothing, so OpenFiles has to follow
	// it.
	g_vulkan_shader_cache.reset();
	g_vulkan_shader_cache = std::make_unique<VKShaderCache>(config);
	g_vulkan_shader_cache->OpenFiles();
}

void VKShaderCache::Destroy()
{
	g_vulkan_shader_cache.reset();
}

// The 16 digest bytes fill the two 64-bit halves. The type is part of the key because the same
// text compiled for two stages gives different code.
VKShaderCache::ShaderKey VKShaderCache::GetShaderKey(ShaderType type, std::string_view source)
{
	const std::array<uint8_t, 16> digest = MD5Digest::Compute(source.data(), source.size());
	ShaderKey key;
	std::memcpy(&key.source_hash_low, digest.data(), sizeof(key.source_hash_low));
	std::memcpy(&key.source_hash_high, digest.data() + 8, sizeof(key.source_hash_high));
	key.source_length = static_cast<uint32_t>(source.size());
	key.shader_type = static_cast<uint32_t>(type);
	return key;
}

std::string VKShaderCache::GetIndexPath(const Config& config)
{
	// The debug flag is passed to the compiler but is not part of ShaderKey, so separate file
	// names are what keep debug and normal code from being served for each other.
	return Path::Combine(config.cache_folder, config.debug_device ? "vulkan_shaders_debug.idx" : "vulkan_shaders.idx");
}

std::string VKShaderCache::GetBlobPath(const Config& config)
{
	return Path::Combine(config.cache_folder, config.debug_device ? "vulkan_shaders_debug.bin" : "vulkan_shaders.bin");
}

std::string VKShaderCache::GetPipelineCachePath(const Config& config)
{
	return Path::Combine(config.cache_folder, config.debug_device ? "vulkan_pipelines_debug.bin" : "vulkan_pipelines.bin");
}

void VKShaderCache::OpenFiles()
{
	// Without a cache folder (a program that never set one) the names would land in the file
	// system's root: run without files as when the cache is switched off.
	if (m_config.disable_shader_cache || m_config.cache_folder.empty())
	{
		// Nothing on disk is read, written or deleted; every shader is compiled when asked for.
		m_pipeline_cache_path.clear();
		// With the path empty, this deletes nothing and FlushPipelineCache returns early; the
		// pipeline cache still serves pipelines within this run.
		CreateNewPipelineCache();
		return;
	}

	// Set before the calls below, since both ReadExistingPipelineCache and CreateNewPipelineCache
	// work on this member.
	m_pipeline_cache_path = GetPipelineCachePath(m_config);
	const std::string index_path = GetIndexPath(m_config);
	const std::string blob_path = GetBlobPath(m_config);

	// A failed ResetFiles is not fatal: both handles stay null, and GetShaderSPV then compiles
	// each shader without storing it.
	if (!LoadIndex(index_path, blob_path))
		ResetFiles(index_path, blob_path);

	if (!ReadExistingPipelineCache())
		CreateNewPipelineCache();
}

// Builds the 32 bytes that follow the version in the index: four 32-bit fields at 0, 4, 8 and 12,
// then the 16-byte UUID at 16. They tie the index to one GPU and driver in the same layout that
// Vulkan gives its own pipeline cache data, so one check serves both files.
void VKShaderCache::FillPipelineCacheHeader(uint8_t* header) const
{
	PutU32(header + 0, PIPELINE_CACHE_HEADER_SIZE);
	PutU32(header + 4, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
	PutU32(header + 8, m_config.vendor_id);
	PutU32(header + 12, m_config.device_id);
	std::memcpy(header + 16, m_config.pipeline_cache_uuid.data(), VK_UUID_SIZE);
}

// The caller must supply at least 32 readable bytes; both callers make sure of that before the
// call.
bool VKShaderCache::CheckPipelineCacheHeader(const uint8_t* header) const
{
	const uint32_t header_length = GetU32(header + 0);
	const uint32_t header_version = GetU32(header + 4);
	const uint32_t vendor_id = GetU32(header + 8);
	const uint32_t device_id = GetU32(header + 12);

	// A longer header is accepted, as the fields compared here all lie within the first 32 bytes.
	if (header_length < PIPELINE_CACHE_HEADER_SIZE)
	{
		Console::Error("Pipeline cache failed validation: Invalid header length");
		return false;
	}
	if (header_version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE)
	{
		Console::Error("Pipeline cache failed validation: Invalid header version");
		return false;
	}
	if (vendor_id != m_config.vendor_id)
	{
		Console::Error("Pipeline cache failed validation: Incorrect vendor ID (file: 0x%X, device: 0x%X)", vendor_id,
			m_config.vendor_id);
		return false;
	}
	if (device_id != m_config.device_id)
	{
		Console::Error("Pipeline cache failed validation: Incorrect device ID (file: 0x%X, device: 0x%X)", device_id,
			m_config.device_id);
		return false;
	}
	if (std::memcmp(header + 16, m_config.pipeline_cache_uuid.data(), VK_UUID_SIZE) != 0)
	{
		Console::Error("Pipeline cache failed validation: Incorrect UUID");
		return false;
	}
	return true;
}

// False tells OpenFiles to delete and recreate both files. True means they must be left alone,
// which covers a loaded index and also one locked by another instance; in the second case both
// handles stay null and the index stays empty.
bool VKShaderCache::LoadIndex(const std::string& index_path, const std::string& blob_path)
{
	// The index is held exclusively while open, so a second instance finds it locked and leaves
	// both files alone.
	Error error;
	// Cleared so that a value left by some earlier call cannot be taken for a lock failure below.
	errno = 0;
	FileSystem::ManagedCFilePtr index_file =
		FileSystem::OpenOwnedSharedFile(index_path, "r+b", FileSystem::FileShareMode::DenyReadWrite, &error);
	if (!index_file)
	{
		const int err = errno;
		// Returning false here would have ResetFiles delete files that another process is using.
		if (err == EACCES || err == EAGAIN || err == EWOULDBLOCK)
		{
			Console::Error("Failed to open shader cache index with EACCES, are you running two instances?");
			return true;
		}
		return false;
	}

	uint8_t version_bytes[4];
	if (std::fread(version_bytes, sizeof(version_bytes), 1, index_file.get()) != 1 ||
		GetU32(version_bytes) != SHADER_CACHE_VERSION)
	{
		Console::Error("Bad file/data version in '%s'", index_path.c_str());
		return false;
	}

	uint8_t header[PIPELINE_CACHE_HEADER_SIZE];
	if (std::fread(header, sizeof(header), 1, index_file.get()) != 1 || !CheckPipelineCacheHeader(header))
	{
		Console::Error("Mismatched pipeline cache header in '%s' (GPU/driver changed?)", index_path.c_str());
		return false;
	}

	// Append mode creates a missing blob file, which then has size 0. An index entry with offset 0
	// and 10 words ends at byte 40, past that size, so the loop below rejects the index.
	FileSystem::ManagedCFilePtr blob_file = FileSystem::OpenOwnedFile(blob_path, "a+b");
	if (!blob_file)
	{
		Console::Error("Blob file '%s' is missing", blob_path.c_str());
		return false;
	}
	// Whole shaders are read and written at once: each lookup is one seek and one read of the file.
	std::setvbuf(blob_file.get(), nullptr, _IONBF, 0);

	if (FileSystem::FSeek64(blob_file.get(), 0, SEEK_END) != 0)
	{
		Console::Error("Blob file '%s' is missing", blob_path.c_str());
		return false;
	}
	const int64_t blob_end = FileSystem::FTell64(blob_file.get());
	if (blob_end < 0)
	{
		Console::Error("Blob file '%s' is missing", blob_path.c_str());
		return false;
	}
	const uint64_t blob_size = static_cast<uint64_t>(blob_end);

	// Entries until the end of the index. A partial entry at the end, or an entry reaching past the
	// end of the blob file, makes the index corrupt (appending after a partial entry would misalign
	// every later one).
	bool at_end = false;
	for (;;)
	{
		// Read as single bytes so that the count tells a clean end (0) from a cut-off entry (say
		// 25 of 40).
		uint8_t raw[sizeof(CacheIndexEntry)];
		const size_t got = std::fread(raw, 1, sizeof(raw), index_file.get());
		if (got != sizeof(raw))
		{
			// Zero bytes count as the end only when the stream reports end of file and no read
			// error; otherwise the index is treated as corrupt.
			at_end = (got == 0 && std::feof(index_file.get()) && !std::ferror(index_file.get()));
			break;
		}

		CacheIndexEntry entry;
		std::memcpy(&entry, raw, sizeof(entry));
		// The offset is in bytes and the size in 32-bit words. The sum is done in 64 bits: offset
		// 4294967280 plus 8 words ends at 4294967312, which would wrap to 16 in 32 bits and pass
		// the test. Only bounds are checked here; the checksum waits until the shader is asked
		// for.
		const uint64_t entry_end = static_cast<uint64_t>(entry.file_offset) + static_cast<uint64_t>(entry.blob_size) * 4u;
		if (entry_end > blob_size)
			break;

		// A key stored twice was dropped and compiled again: the later copy is the good one.
		m_index.insert_or_assign(entry.key, CacheIndexData{entry.file_offset, entry.blob_size, entry.spirv_checksum});
	}

	if (!at_end)
	{
		Console::Error("Failed to read entry from '%s', corrupt file?", index_path.c_str());
		// Entries read before the bad one go too, because the files they point into are about to
		// be replaced.
		m_index.clear();
		return false;
	}

	// Appends go after the last entry.
	FileSystem::FSeek64(index_file.get(), 0, SEEK_END);
	// The members take the handles only once everything has passed. On each earlier return the
	// local owners close the files, which leaves ResetFiles free to replace them.
	m_index_file = std::move(index_file);
	m_blob_file = std::move(blob_file);
	Console::WriteLn("Read %zu entries from '%s'", m_index.size(), index_path.c_str());
	return true;
}

// Starts both files empty. The in-memory index needs no clearing: LoadIndex leaves it empty
// whenever it returns false.
bool VKShaderCache::ResetFiles(const std::string& index_path, const std::string& blob_path)
{
	// Handles go first because an open file can block its own deletion on some platforms.
	CloseFiles();

	if (FileSystem::FileExists(index_path))
	{
		Console::Warning("Removing existing index file '%s'", index_path.c_str());
		FileSystem::DeleteFile(index_path);
	}
	if (FileSystem::FileExists(blob_path))
	{
		Console::Warning("Removing existing blob file '%s'", blob_path.c_str());
		FileSystem::DeleteFile(blob_path);
	}

	// The header goes to a temporary file that is renamed into place once written; the lock taken
	// here stays with the file after the rename.
	const std::string temp_path = index_path + ".tmp";
	FileSystem::ManagedCFilePtr index_file =
		FileSystem::OpenOwnedSharedFile(temp_path, "wb", FileSystem::FileShareMode::DenyReadWrite);
	if (!index_file)
	{
		Console::Error("Failed to open index file '%s' for writing", index_path.c_str());
		return false;
	}

	// The file starts with 4 version bytes and 32 header bytes, so entries begin at byte 36 and
	// entry n (from 0) at 36 + 40 * n; the third is at 116.
	uint8_t header[4 + PIPELINE_CACHE_HEADER_SIZE];
	PutU32(header, SHADER_CACHE_VERSION);
	FillPipelineCacheHeader(header + 4);
	// Flushed before the rename so that a failed write shows up while the data is still under the
	// temporary name.
	if (std::fwrite(header, sizeof(header), 1, index_file.get()) != 1 || std::fflush(index_file.get()) != 0 ||
		!FileSystem::RenamePath(temp_path, index_path))
	{
		Console::Error("Failed to write header to index file '%s'", index_path.c_str());
		// Closed before the deletes. Both names are removed because the failing step may have been
		// the write, the flush or the rename.
		index_file.reset();
		FileSystem::DeleteFile(temp_path);
		FileSystem::DeleteFile(index_path);
		return false;
	}

	FileSystem::ManagedCFilePtr blob_file = FileSystem::OpenOwnedFile(blob_path, "w+b");
	if (!blob_file)
	{
		Console::Error("Failed to open blob file '%s' for writing", blob_path.c_str());
		// An index without its blob file is of no use, so it is removed as well and the next start
		// builds both anew.
		index_file.reset();
		FileSystem::DeleteFile(index_path);
		return false;
	}
	// setvbuf has to come before any other operation on the stream.
	std::setvbuf(blob_file.get(), nullptr, _IONBF, 0);

	m_index_file = std::move(index_file);
	m_blob_file = std::move(blob_file);
	return true;
}

void VKShaderCache::CloseFiles()
{
	m_index_file.reset();
	m_blob_file.reset();
}

std::optional<VKShaderCache::SPIRVCodeVector> VKShaderCache::CompileShaderToSPV(
	ShaderType type, std::string_view source) const
{
	// Touches neither files nor index; an empty optional means that the compile failed.
	return VKShaderCompiler::CompileToSPV(type, source, m_config.debug_device, m_config.non_semantic_debug_info);
}

void VKShaderCache::SetSourceObserver(SourceObserver observer, void* user)
{
	// A null observer switches the reports off. The user pointer is only handed back, so it must
	// stay valid for as long as the observer uses it.
	s_source_observer = observer;
	s_source_observer_user = user;
}

uint64_t VKShaderCache::GetSPIRVChecksum(const ShaderKey& key, const SPIRVCodeVector& spv)
{
	// The key as it stands in the index entry, then the code: a stored copy checks out only for the
	// shader it was compiled from.
	uint8_t key_bytes[sizeof(ShaderKey)];
	std::memcpy(key_bytes, &key.source_hash_low, 8);
	std::memcpy(key_bytes + 8, &key.source_hash_high, 8);
	PutU32(key_bytes + 16, key.source_length);
	PutU32(key_bytes + 20, key.shader_type);
	MD5Digest md5;
	md5.Update(key_bytes, sizeof(key_bytes));
	const uint8_t* code = reinterpret_cast<const uint8_t*>(spv.data());
	// In pieces the digest's 32-bit length takes.
	for (size_t left = spv.size() * sizeof(uint32_t); left > 0;)
	{
		// For 2.5 GiB of code the pieces are 1, 1 and 0.5 GiB. Empty code skips the loop and
		// leaves a digest of the key alone.
		const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(left, 1u << 30));
		md5.Update(code, piece);
		code += piece;
		left -= piece;
	}
	std::array<uint8_t, 16> digest;
	md5.Final(digest.data());
	uint64_t checksum;
	std::memcpy(&checksum, digest.data(), sizeof(checksum));
	return checksum;
}

std::optional<VKShaderCache::SPIRVCodeVector> VKShaderCache::GetShaderSPV(ShaderType type, std::string_view source)
{
	return GetShaderSPV(type, source, nullptr);
}

// Takes a mark from GetDiskShaderCount. With mark 5 and 8 keys, keys 5, 6 and 7 leave the index
// and the list shrinks back to 5. A mark at or past the end drops nothing.
bool VKShaderCache::DropDiskShadersSince(size_t mark)
{
	size_t dropped = 0;
	// A shader served twice is counted once, as the second erase finds nothing. Only the in-memory
	// entry goes; the bytes stay in the files, and an entry appended by a later compile overrides
	// the old one at the next load.
	for (size_t i = mark; i < m_disk_keys.size(); i++)
		dropped += m_index.erase(m_disk_keys[i]);
	if (mark < m_disk_keys.size())
		m_disk_keys.resize(mark);
	LogDroppedShaders(dropped);
	return dropped > 0;
}

// Leaves m_disk_keys as it is, so marks that callers took earlier keep their meaning. Modules
// compiled in this run are not in the map and are skipped.
bool VKShaderCache::DropDiskShadersOf(const VkShaderModule* modules, size_t count)
{
	size_t dropped = 0;
	for (size_t i = 0; i < count; i++)
	{
		const auto it = m_disk_modules.find(modules[i]);
		if (it == m_disk_modules.end())
			continue;
		dropped += m_index.erase(it->second);
		// The module stays the caller's; it no longer stands for a stored copy.
		m_disk_modules.erase(it);
	}
	LogDroppedShaders(dropped);
	return dropped > 0;
}

void VKShaderCache::LogDroppedShaders(size_t dropped) const
{
	if (dropped > 0)
		Console::Warning("Dropped %zu cached shaders a pipeline failed to build from; compiling them again", dropped);
}

void VKShaderCache::DestroyShaderModule(VkShaderModule module)
{
	if (module == VK_NULL_HANDLE)
		return;
	// Forgotten before the handle is destroyed: the driver may give the same handle value to a
	// later module, which would then be tied to the wrong stored copy.
	m_disk_modules.erase(module);
	vkDestroyShaderModule(m_config.device, module, nullptr);
}

// A driver out of memory would fail the same pipeline with any shaders: nothing is dropped then.
static bool MayBeTheShaders(VkResult res)
{
	return res != VK_ERROR_OUT_OF_HOST_MEMORY && res != VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

namespace
{
	// The shader modules of a filled builder; the count is returned.
	uint32_t ShaderModulesOf(const VKGraphicsPipelineBuilder& gpb, VkShaderModule* modules)
	{
		const VkGraphicsPipelineCreateInfo& ci = gpb.GetCreateInfo();
		for (uint32_t i = 0; i < ci.stageCount; i++)
			modules[i] = ci.pStages[i].module;
		return ci.stageCount;
	}

	uint32_t ShaderModulesOf(const VKComputePipelineBuilder& cpb, VkShaderModule* modules)
	{
		modules[0] = cpb.GetCreateInfo().stage.module;
		return 1;
	}
} // namespace

// Tries once, and once more only if stored shader copies could be to blame. The builder must still
// be filled after a failed Create, since its modules are read from it and reload replaces them in
// it.
template <typename Builder>
VkPipeline VKShaderCache::CreatePipelineFrom(Builder& builder, const ShaderReload& reload, bool clear)
{
	VkResult res = VK_SUCCESS;
	// The pipeline cache is marked dirty before the result is known, as the driver may add data to
	// it during the call.
	const VkPipeline pipeline = builder.Create(m_config.device, GetPipelineCache(true), clear, &res);
	if (pipeline != VK_NULL_HANDLE || !reload || !MayBeTheShaders(res))
		return pipeline;

	VkShaderModule modules[VKGraphicsPipelineBuilder::MAX_SHADER_STAGES];
	const uint32_t count = ShaderModulesOf(builder, modules);
	// The drop has to come before reload, so that the reload's lookups miss the index and compile.
	// When nothing was dropped, a second try would use the same code again, so it is skipped.
	if (!DropDiskShadersOf(modules, count) || !reload())
		return VK_NULL_HANDLE;
	return builder.Create(m_config.device, GetPipelineCache(true), clear);
}

VkPipeline VKShaderCache::CreatePipeline(VKGraphicsPipelineBuilder& gpb, const ShaderReload& reload, bool clear)
{
	return CreatePipelineFrom(gpb, reload, clear);
}

VkPipeline VKShaderCache::CreatePipeline(VKComputePipelineBuilder& cpb, const ShaderReload& reload, bool clear)
{
	return CreatePipelineFrom(cpb, reload, clear);
}

// Serves the stored copy if it reads and checks out; otherwise compiles, and stores the result
// when both files are open. A failure to store is not a failure of the call: the compiled code is
// still returned.
std::optional<VKShaderCache::SPIRVCodeVector> VKShaderCache::GetShaderSPV(
	ShaderType type, std::string_view source, bool* from_disk)
{
	if (from_disk)
		*from_disk = false;
	if (s_source_observer)
		s_source_observer(type, source, s_source_observer_user);

	const ShaderKey key = GetShaderKey(type, source);

	const auto it = m_index.find(key);
	if (it != m_index.end())
	{
		// The size is in words, matching the vector's elements, so a stored size of 10 reads 40
		// bytes.
		SPIRVCodeVector spv(it->second.blob_size);
		// The seek is needed on each lookup, as earlier reads and appends move the position. It
		// also lets the stream change from writing to reading.
		if (!m_blob_file || FileSystem::FSeek64(m_blob_file.get(), it->second.file_offset, SEEK_SET) != 0 ||
			(!spv.empty() && std::fread(spv.data(), spv.size() * sizeof(uint32_t), 1, m_blob_file.get()) != 1))
		{
			Console::Error("Read blob from file failed, recompiling");
			// After a failed read the fresh code is returned without being stored, and the index
			// entry stays.
			return CompileShaderToSPV(type, source);
		}
		if (GetSPIRVChecksum(key, spv) == it->second.spirv_checksum)
		{
			// Recorded only after the checksum passes. GetShaderModule relies on this key being
			// the last in the list when from_disk comes back true.
			m_disk_keys.push_back(key);
			if (from_disk)
				*from_disk = true;
			return spv;
		}
		// A damaged copy, or another shader's, is dropped; the shader is compiled and stored again
		// below (the later entry replaces this one when the index is next read).
		Console::Warning("Shader blob at offset %u failed its checksum, recompiling", it->second.file_offset);
		m_index.erase(it);
	}

	std::optional<SPIRVCodeVector> spv = CompileShaderToSPV(type, source);
	if (!spv.has_value() || !m_blob_file || !m_index_file)
		return spv;

	// A lookup may have left the position anywhere, and a blob opened by ResetFiles does not
	// append by itself. The end is also the offset that the new entry records.
	if (FileSystem::FSeek64(m_blob_file.get(), 0, SEEK_END) != 0)
		return spv;
	const int64_t offset = FileSystem::FTell64(m_blob_file.get());
	if (offset < 0)
		return spv;

	// Offsets and sizes are 32 bits in the index: a blob past that is not stored.
	const uint64_t end = static_cast<uint64_t>(offset) + spv->size() * sizeof(uint32_t);
	CacheIndexEntry entry;
	entry.key = key;
	// The casts may cut a large value, but the range test comes first in the condition below and
	// stops such an entry from being written.
	entry.file_offset = static_cast<uint32_t>(offset);
	entry.blob_size = static_cast<uint32_t>(spv->size());
	entry.spirv_checksum = GetSPIRVChecksum(key, *spv);
	// At offset 4294967000, 100 words end at 4294967400, above the 32-bit limit of 4294967295, so
	// nothing is written. The blob is written and flushed before the index entry: an interruption
	// between them leaves only unused bytes, while the other order could leave an entry past the
	// blob's end, for which LoadIndex rejects the whole index.
	if (end > std::numeric_limits<uint32_t>::max() ||
		(!spv->empty() && std::fwrite(spv->data(), spv->size() * sizeof(uint32_t), 1, m_blob_file.get()) != 1) ||
		std::fflush(m_blob_file.get()) != 0 || std::fwrite(&entry, sizeof(entry), 1, m_index_file.get()) != 1 ||
		std::fflush(m_index_file.get()) != 0)
	{
		Console::Error("Failed to write shader blob to file");
		return spv;
	}

	// The key is absent at this point: either the lookup missed or the damaged entry was erased
	// above.
	m_index.emplace(key, CacheIndexData{entry.file_offset, entry.blob_size, entry.spirv_checksum});
	return spv;
}

VkShaderModule VKShaderCache::GetShaderModule(ShaderType type, std::string_view source)
{
	bool from_disk = false;
	std::optional<SPIRVCodeVector> spv = GetShaderSPV(type, source, &from_disk);
	if (!spv.has_value())
		return VK_NULL_HANDLE;

	// Vulkan takes the code size in bytes, while the vector counts 32-bit words.
	VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0,
		spv->size() * sizeof(uint32_t), spv->data()};
	VkShaderModule mod;
	VkResult res = vkCreateShaderModule(m_config.device, &ci, nullptr, &mod);
	if (res != VK_SUCCESS && from_disk)
	{
		// The stored copy is not usable: dropped, compiled and stored again.
		Vulkan::ReportResult("GetShaderModule", res, "vkCreateShaderModule() failed on a cached shader, recompiling: ");
		// The key just served is the last one, so with 8 served the mark is 7 and only that copy
		// is dropped.
		DropDiskShadersSince(m_disk_keys.size() - 1);
		// This lookup misses, so the code is compiled and from_disk turns false; the new module is
		// then not recorded as a disk copy. The source observer is called a second time for the
		// same source.
		spv = GetShaderSPV(type, source, &from_disk);
		if (!spv.has_value())
			return VK_NULL_HANDLE;
		// Assigning spv may have replaced its storage, so the size and pointer set earlier no
		// longer hold.
		ci.codeSize = spv->size() * sizeof(uint32_t);
		ci.pCode = spv->data();
		res = vkCreateShaderModule(m_config.device, &ci, nullptr, &mod);
	}
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("GetShaderModule", res, "vkCreateShaderModule() failed: ");
		return VK_NULL_HANDLE;
	}
	// A pipeline that fails to build from this module drops the stored copy it was made from.
	if (from_disk)
		m_disk_modules.insert_or_assign(mod, m_disk_keys.back());
	return mod;
}

// The text becomes part of the source that is digested, so a change in these device features gives
// new keys instead of finding code built for the old ones.
void VKShaderCache::WriteShaderPreamble(std::string* out) const
{
	// GLSL requires the version directive ahead of everything but comments and white space, so
	// nothing may be appended before it.
	out->append("#version 460 core\n");
	out->append("#extension GL_EXT_samplerless_texture_functions : require\n");
	if (!m_config.texture_barrier)
		out->append("#define DISABLE_TEXTURE_BARRIER 1\n");
	else if (m_config.feedback_loop_layout)
		out->append("#define HAS_FEEDBACK_LOOP_LAYOUT 1\n");
	if (m_config.rov)
	{
		out->append("#extension GL_ARB_fragment_shader_interlock : require\n");
		out->append("#extension GL_ARB_shader_image_load_store : require\n");
	}
}

std::string VKShaderCache::BuildStageSource(ShaderType type, std::string_view source, const char* entry_point) const
{
	std::string text;
	WriteShaderPreamble(&text);
	// Every type other than Vertex gets the fragment define; the two callers here pass only Vertex
	// and Fragment.
	text.append(type == ShaderType::Vertex ? "#define VERTEX_SHADER 1\n" : "#define FRAGMENT_SHADER 1\n");
	// The define renames the entry point: "ps_main" gives "#define ps_main main". It has to stand
	// before the source to take effect on it.
	if (entry_point)
		text.append(fmt::format("#define {} main\n", entry_point));
	text.append(source);
	return text;
}

VkShaderModule VKShaderCache::BuildVertexShaderModule(std::string_view source, const char* entry_point)
{
	return GetShaderModule(ShaderType::Vertex, BuildStageSource(ShaderType::Vertex, source, entry_point));
}

VkShaderModule VKShaderCache::BuildFragmentShaderModule(std::string_view source, const char* entry_point)
{
	return GetShaderModule(ShaderType::Fragment, BuildStageSource(ShaderType::Fragment, source, entry_point));
}

VkPipelineCache VKShaderCache::GetPipelineCache(bool mark_dirty)
{
	if (m_pipeline_cache == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;
	// A call with false leaves an earlier mark standing.
	m_pipeline_cache_dirty |= mark_dirty;
	return m_pipeline_cache;
}

// False sends OpenFiles on to CreateNewPipelineCache, which deletes a rejected file. A missing
// file is the normal first run and is not logged here.
bool VKShaderCache::ReadExistingPipelineCache()
{
	std::optional<std::vector<uint8_t>> data = FileSystem::ReadBinaryFile(m_pipeline_cache_path);
	if (!data.has_value())
		return false;

	// Guards the header check, which reads 32 bytes without knowing the size.
	if (data->size() < PIPELINE_CACHE_HEADER_SIZE)
	{
		Console::Error("Pipeline cache at '%s' is too small", m_pipeline_cache_path.c_str());
		return false;
	}
	if (!CheckPipelineCacheHeader(data->data()))
		return false;

	const VkPipelineCacheCreateInfo ci = {
		VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, data->size(), data->data()};
	const VkResult res = vkCreatePipelineCache(m_config.device, &ci, nullptr, &m_pipeline_cache);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("ReadExistingPipelineCache", res, "vkCreatePipelineCache() failed: ");
		// The destructor and GetPipelineCache test for null, so the handle must not keep whatever
		// a failed call left in it.
		m_pipeline_cache = VK_NULL_HANDLE;
		return false;
	}

	// The cache now matches the file, so nothing needs writing until a pipeline is made.
	m_pipeline_cache_dirty = false;
	return true;
}

bool VKShaderCache::CreateNewPipelineCache()
{
	if (!m_pipeline_cache_path.empty() && FileSystem::FileExists(m_pipeline_cache_path))
	{
		Console::Warning("Removing existing pipeline cache '%s'", m_pipeline_cache_path.c_str());
		FileSystem::DeleteFile(m_pipeline_cache_path);
	}

	const VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
	const VkResult res = vkCreatePipelineCache(m_config.device, &ci, nullptr, &m_pipeline_cache);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreateNewPipelineCache", res, "vkCreatePipelineCache() failed: ");
		m_pipeline_cache = VK_NULL_HANDLE;
		return false;
	}

	// Dirty although still empty, so the next flush writes a file even if no pipeline is made.
	m_pipeline_cache_dirty = true;
	return true;
}

// False covers both a failure and having nothing to save (no cache, not dirty or no path). The
// dirty flag is cleared only when the file is known to hold the data, so a failed flush can be
// tried again.
bool VKShaderCache::FlushPipelineCache()
{
	if (m_pipeline_cache == VK_NULL_HANDLE || !m_pipeline_cache_dirty || m_pipeline_cache_path.empty())
		return false;

	size_t data_size;
	// The first call, with a null buffer, only asks for the size.
	VkResult res = vkGetPipelineCacheData(m_config.device, m_pipeline_cache, &data_size, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("FlushPipelineCache", res, "vkGetPipelineCacheData() failed: ");
		return false;
	}

	std::vector<uint8_t> data(data_size);
	res = vkGetPipelineCacheData(m_config.device, m_pipeline_cache, &data_size, data.data());
	// If the data outgrew the buffer between the two calls, the result is VK_INCOMPLETE, which
	// counts as a failure here, so a cut-off cache is not saved.
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("FlushPipelineCache", res, "vkGetPipelineCacheData() (2) failed: ");
		return false;
	}
	// The second call sets data_size to the bytes it wrote, which may be fewer than the first call
	// announced.
	data.resize(data_size);

	// Equal size is not enough to skip: the bytes must match too.
	if (FileSystem::GetPathFileSize(m_pipeline_cache_path) == static_cast<int64_t>(data.size()))
	{
		const std::optional<std::vector<uint8_t>> existing = FileSystem::ReadBinaryFile(m_pipeline_cache_path);
		if (existing.has_value() && *existing == data)
		{
			Console::WriteLn("Skipping updating pipeline cache '%s' due to no changes.", m_pipeline_cache_path.c_str());
			m_pipeline_cache_dirty = false;
			return true;
		}
	}

	Console::WriteLn("Writing %zu bytes to '%s'", data.size(), m_pipeline_cache_path.c_str());
	if (!FileSystem::WriteBinaryFile(m_pipeline_cache_path, data.data(), data.size()))
	{
		Console::Error("Failed to write pipeline cache to '%s'", m_pipeline_cache_path.c_str());
		return false;
	}

	m_pipeline_cache_dirty = false;
	return true;
}
