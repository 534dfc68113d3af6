// GLProgramCache: the driver's program binaries kept on disk ("gl_programs.idx" and
// "gl_programs.bin" in the cache folder), keyed by digests of the exact sources, so that a program
// linked once is loaded from its binary on later runs. Without files (no binary formats, the cache
// switched off, or the index held by another instance) every request compiles and links.
#pragma once

#include "common/FileSystem.h"
#include "core/GS/Renderers/OpenGL/GLProgram.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

class GLProgramCache
{
public:
	static constexpr uint32_t CACHE_VERSION = 110;
	static constexpr const char* INDEX_FILE_NAME = "gl_programs.idx";
	static constexpr const char* BLOB_FILE_NAME = "gl_programs.bin";

	using PreLinkCallback = std::function<void(GLProgram&)>;

	struct CacheIndexKey
	{
		uint8_t vertex_source_hash[16];
		uint32_t vertex_source_length;
		uint8_t fragment_source_hash[16];
		uint32_t fragment_source_length;

		bool operator==(const CacheIndexKey& key) const;
	};
	static_assert(sizeof(CacheIndexKey) == 40);

	struct CacheIndexKeyHash
	{
		size_t operator()(const CacheIndexKey& key) const;
	};

	GLProgramCache();
	~GLProgramCache();

	GLProgramCache(const GLProgramCache&) = delete;
	GLProgramCache& operator=(const GLProgramCache&) = delete;

	static CacheIndexKey GetCacheKey(std::string_view vertex_shader, std::string_view fragment_shader);

	// Opens (or creates) the files in `cache_folder`; none with `disable_cache`. True when the cache
	// is usable, with or without files.
	bool Open(const std::string& cache_folder, bool disable_cache);
	void Close();

	bool GetProgram(GLProgram* out_program, std::string_view vertex_shader, std::string_view fragment_shader,
		const PreLinkCallback& callback = {});
	bool GetComputeProgram(GLProgram* out_program, std::string_view compute_shader, const PreLinkCallback& callback = {});

	// Called with every stage source any cache is asked for (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER or
	// GL_COMPUTE_SHADER), for the tools that list what the program compiles; none by default.
	using SourceObserver = void (*)(GLenum stage, std::string_view source, void* user);
	static void SetSourceObserver(SourceObserver observer, void* user);

private:
	struct CacheIndexData
	{
		uint32_t file_offset;
		uint32_t blob_size;
		uint32_t blob_format;
		uint64_t checksum;
	};

	// The first 8 bytes of the MD5 digest of the key's 40 bytes followed by the binary: a stored
	// binary checks out only for the program it was made from.
	static uint64_t GetBinaryChecksum(const CacheIndexKey& key, const std::vector<uint8_t>& data);

	bool ReadExisting(const std::string& index_filename, const std::string& blob_filename);
	bool CreateNew(const std::string& index_filename, const std::string& blob_filename);
	bool Recreate();

	bool GetProgramOf(GLProgram* out_program, std::string_view vertex_shader, std::string_view fragment_shader,
		const PreLinkCallback& callback, bool compute);
	bool CompileProgram(GLProgram* prog, std::string_view vertex_shader, std::string_view fragment_shader,
		const PreLinkCallback& callback, bool set_retrievable, bool compute);
	bool CompileAndAddProgram(GLProgram* prog, const CacheIndexKey& key, std::string_view vertex_shader,
		std::string_view fragment_shader, const PreLinkCallback& callback, bool compute);
	bool AddToIndex(const CacheIndexKey& key, const std::vector<uint8_t>& data, uint32_t format);

	std::string m_index_filename;
	std::string m_blob_filename;
	FileSystem::ManagedCFilePtr m_index_file;
	FileSystem::ManagedCFilePtr m_blob_file;
	std::unordered_map<CacheIndexKey, CacheIndexData, CacheIndexKeyHash> m_index;
	bool m_program_binary_supported = false;
};
