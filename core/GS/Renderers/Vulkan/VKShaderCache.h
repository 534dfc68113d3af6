// VKShaderCache: SPIR-V of every compiled shader kept on disk (an index and a blob file, keyed by a
// digest of the exact source) and the driver's pipeline cache saved to a third file. One instance
// per process, made with the device and destroyed with it.
#pragma once

#include "common/FileSystem.h"
#include "core/GS/Renderers/Vulkan/VKLoader.h"
#include "core/GS/Renderers/Vulkan/VKShaderCompiler.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class VKGraphicsPipelineBuilder;
class VKComputePipelineBuilder;

class VKShaderCache
{
public:
	using ShaderType = VKShaderCompiler::ShaderType;
	using SPIRVCodeVector = VKShaderCompiler::SPIRVCodeVector;

	static constexpr uint32_t SHADER_CACHE_VERSION = 111;
	static constexpr uint32_t PIPELINE_CACHE_HEADER_SIZE = 32;

	// What the cache needs from the device and the settings.
	struct Config
	{
		VkDevice device = VK_NULL_HANDLE;
		uint32_t vendor_id = 0;
		uint32_t device_id = 0;
		std::array<uint8_t, VK_UUID_SIZE> pipeline_cache_uuid = {};

		// Folder of the cache files; the debug device uses files of their own.
		std::string cache_folder;
		bool debug_device = false;
		bool disable_shader_cache = false;
		bool non_semantic_debug_info = false;

		// Device features the shader preamble depends on.
		bool texture_barrier = false;
		bool feedback_loop_layout = false;
		bool rov = false;
	};

	// 24 bytes, the first part of an index entry.
	struct ShaderKey
	{
		uint64_t source_hash_low;
		uint64_t source_hash_high;
		uint32_t source_length;
		uint32_t shader_type;

		bool operator==(const ShaderKey& key) const = default;
	};
	static_assert(sizeof(ShaderKey) == 24);

	struct ShaderKeyHash
	{
		size_t operator()(const ShaderKey& key) const;
	};

	explicit VKShaderCache(const Config& config);
	~VKShaderCache();

	VKShaderCache(const VKShaderCache&) = delete;
	VKShaderCache& operator=(const VKShaderCache&) = delete;

	// Makes the process's instance (destroying an earlier one) and opens its files.
	static void Create(const Config& config);
	static void Destroy();

	static ShaderKey GetShaderKey(ShaderType type, std::string_view source);

	static std::string GetIndexPath(const Config& config);
	static std::string GetBlobPath(const Config& config);
	static std::string GetPipelineCachePath(const Config& config);

	// Checks a standard pipeline-cache header (32 bytes) against this cache's GPU, logging the reason
	// of a mismatch.
	bool CheckPipelineCacheHeader(const uint8_t* header) const;

	VkShaderModule GetShaderModule(ShaderType type, std::string_view source);
	VkShaderModule GetVertexShaderModule(std::string_view source) { return GetShaderModule(ShaderType::Vertex, source); }
	VkShaderModule GetFragmentShaderModule(std::string_view source) { return GetShaderModule(ShaderType::Fragment, source); }
	VkShaderModule GetComputeShaderModule(std::string_view source) { return GetShaderModule(ShaderType::Compute, source); }

	// The SPIR-V of a source, from the disk cache when present and intact, else compiled (and stored).
	std::optional<SPIRVCodeVector> GetShaderSPV(ShaderType type, std::string_view source);

	// The number of shaders served from the disk cache so far: a mark for DropDiskShadersSince.
	size_t GetDiskShaderCount() const { return m_disk_keys.size(); }
	// Forgets the stored copies of the shaders served from disk since `mark` (a pipeline failed to
	// build from them): they are compiled again, and stored anew, when next asked for. True when
	// there was any.
	bool DropDiskShadersSince(size_t mark);

	// Assemble a stage's source (preamble, stage define, entry point as main) and get its module.
	VkShaderModule BuildVertexShaderModule(std::string_view source, const char* entry_point = nullptr);
	VkShaderModule BuildFragmentShaderModule(std::string_view source, const char* entry_point = nullptr);
	std::string BuildStageSource(ShaderType type, std::string_view source, const char* entry_point) const;
	void WriteShaderPreamble(std::string* out) const;

	// Destroys a module made by this cache (null is ignored).
	void DestroyShaderModule(VkShaderModule module);

	// Puts a pipeline's shaders into its builder again after the stored copies of some of them were
	// dropped: releases the modules it handed the builder before, gets them anew (the dropped ones
	// are compiled) and adds their stages. False when a shader cannot be had.
	using ShaderReload = std::function<bool()>;

	// Every pipeline of the back end is made here, from a filled builder, with this cache's pipeline
	// cache; the builder is cleared on success when `clear` is set, and left filled on failure. When
	// the pipeline fails to build (for another reason than the driver's memory) and `reload` is
	// given, the stored copies of the builder's shaders that were read from disk are dropped and, if
	// there were any, `reload` runs and the pipeline is tried once more. Without `reload` the caller
	// handles the failure (the device's start-up tries its whole set again through
	// DropDiskShadersSince). Null when it fails (reported).
	VkPipeline CreatePipeline(VKGraphicsPipelineBuilder& gpb, const ShaderReload& reload = {}, bool clear = false);
	VkPipeline CreatePipeline(VKComputePipelineBuilder& cpb, const ShaderReload& reload = {}, bool clear = true);

	// The pipeline cache handle (null when none); ORs `mark_dirty` into the dirty flag.
	VkPipelineCache GetPipelineCache(bool mark_dirty = true);
	bool FlushPipelineCache();

	std::optional<SPIRVCodeVector> CompileShaderToSPV(ShaderType type, std::string_view source) const;

	// Called with every source any cache is asked for (before the disk cache is looked at), for the
	// tools that list what the program compiles; none by default.
	using SourceObserver = void (*)(ShaderType type, std::string_view source, void* user);
	static void SetSourceObserver(SourceObserver observer, void* user);

private:
	struct CacheIndexData
	{
		uint32_t file_offset;
		uint32_t blob_size; // in 32-bit words
		uint64_t spirv_checksum;
	};

	// The 40-byte index entry.
	struct CacheIndexEntry
	{
		ShaderKey key;
		uint32_t file_offset;
		uint32_t blob_size;
		// The first 8 bytes of the MD5 digest of the key's 24 bytes followed by the SPIR-V: the
		// stored code is bound to the shader it was compiled from.
		uint64_t spirv_checksum;
	};
	static_assert(sizeof(CacheIndexEntry) == 40);

	static uint64_t GetSPIRVChecksum(const ShaderKey& key, const SPIRVCodeVector& spv);
	// Forgets the stored copies of the shaders whose modules were made from disk among `modules`.
	bool DropDiskShadersOf(const VkShaderModule* modules, size_t count);
	// Both CreatePipeline forms.
	template <typename Builder>
	VkPipeline CreatePipelineFrom(Builder& builder, const ShaderReload& reload, bool clear);
	void LogDroppedShaders(size_t dropped) const;
	// GetShaderSPV; `from_disk` tells whether the result came from the blob file.
	std::optional<SPIRVCodeVector> GetShaderSPV(ShaderType type, std::string_view source, bool* from_disk);

	void OpenFiles();
	bool LoadIndex(const std::string& index_path, const std::string& blob_path);
	bool ResetFiles(const std::string& index_path, const std::string& blob_path);
	void CloseFiles();
	bool ReadExistingPipelineCache();
	bool CreateNewPipelineCache();
	void FillPipelineCacheHeader(uint8_t* header) const;

	Config m_config;
	FileSystem::ManagedCFilePtr m_index_file;
	FileSystem::ManagedCFilePtr m_blob_file;
	std::string m_pipeline_cache_path;
	std::unordered_map<ShaderKey, CacheIndexData, ShaderKeyHash> m_index;
	std::vector<ShaderKey> m_disk_keys; // every shader served from disk, in order
	// The live modules made from a stored copy, with the key of that copy.
	std::unordered_map<VkShaderModule, ShaderKey> m_disk_modules;
	VkPipelineCache m_pipeline_cache = VK_NULL_HANDLE;
	bool m_pipeline_cache_dirty = false;
};

extern std::unique_ptr<VKShaderCache> g_vulkan_shader_cache;
