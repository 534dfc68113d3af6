/*
 * Keeps linked programs in a pair of files: an index of fixed-size entries and a blob file to
 * which binaries are appended. Open reads the index into m_index or creates a new pair. Each
 * request then goes through GetProgramOf, which looks up the key of the sources, reads and checks
 * the stored binary and loads it; a miss compiles, links and appends. A stored binary that cannot
 * be used discards the whole pair, which is then built up again. A null m_blob_file is the sign
 * that requests run without files, so Open comes before the first request that should use them.
 */
#include "core/GS/Renderers/OpenGL/GLProgramCache.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
	GLProgramCache::SourceObserver s_source_observer = nullptr;
	void* s_source_observer_user = nullptr;

	// One index entry: the key, then blob offset, blob size, binary format and the checksum that
	// binds the binary to the key (60 bytes, packed).
	constexpr size_t INDEX_ENTRY_SIZE = sizeof(GLProgramCache::CacheIndexKey) + 3 * sizeof(uint32_t) + sizeof(uint64_t);
	// 40 bytes of key, three 4-byte fields and an 8-byte checksum. The offsets 40, 44, 48 and 52
	// in ReadExisting and AddToIndex follow from this layout and must change with it, together
	// with CACHE_VERSION.
	static_assert(INDEX_ENTRY_SIZE == 60);

	// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
	void PutU32(uint8_t* p, uint32_t v)
	{
		for (int i = 0; i < 4; i++)
			p[i] = static_cast<uint8_t>(v >> (8 * i));
	}

	uint32_t GetU32(const uint8_t* p)
	{
		return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
		       (static_cast<uint32_t>(p[3]) << 24);
	}

	void PutU64(uint8_t* p, uint64_t v)
	{
		PutU32(p, static_cast<uint32_t>(v));
		PutU32(p + 4, static_cast<uint32_t>(v >> 32));
	}

	uint64_t GetU64(const uint8_t* p)
	{
		return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
	}

	void HashSource(std::string_view source, uint8_t* hash, uint32_t* length)
	{
		*length = static_cast<uint32_t>(source.size());
		if (source.empty())
		{
			// The hash must be filled even for an absent stage, because keys are compared and
			// checksummed as raw memory.
			std::memset(hash, 0, 16);
			return;
		}
		const std::array<uint8_t, 16> digest = MD5Digest::Compute(source.data(), source.size());
		std::memcpy(hash, digest.data(), 16);
	}
} // namespace

bool GLProgramCache::CacheIndexKey::operator==(const CacheIndexKey& key) const
{
	// Comparing raw bytes works because the fields fill the 40 bytes exactly (16 + 4 + 16 + 4). A
	// new field that brought padding would make equal keys compare as different.
	return std::memcmp(this, &key, sizeof(*this)) == 0;
}

size_t GLProgramCache::CacheIndexKeyHash::operator()(const CacheIndexKey& key) const
{
	// The key holds digests already: fold them.
	uint64_t a, b;
	// Copied rather than read through a pointer, since the fragment hash starts at byte 20 and is
	// not aligned for a 64-bit read.
	std::memcpy(&a, key.vertex_source_hash, 8);
	std::memcpy(&b, key.fragment_source_hash, 8);
	// The multiplication keeps the two stages from cancelling out: a plain XOR would give 0
	// whenever both hashes were the same. A collision costs only time, as operator== compares the
	// full key.
	uint64_t h = a ^ (b * 0x9e3779b97f4a7c15ull);
	h ^= (static_cast<uint64_t>(key.vertex_source_length) << 32) | key.fragment_source_length;
	return static_cast<size_t>(h * 0xff51afd7ed558ccdull);
}

uint64_t GLProgramCache::GetBinaryChecksum(const CacheIndexKey& key, const std::vector<uint8_t>& data)
{
	MD5Digest md5;
	md5.Update(&key, sizeof(key));
	// In pieces the digest's 32-bit length takes.
	const uint8_t* bytes = data.data();
	for (size_t left = data.size(); left > 0;)
	{
		// A piece is at most 1 GiB, so 2.5 GiB would go in as 1, 1 and 0.5 GiB.
		const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(left, 1u << 30));
		md5.Update(bytes, piece);
		bytes += piece;
		left -= piece;
	}
	uint8_t digest[16];
	md5.Final(digest);
	return GetU64(digest);
}

GLProgramCache::GLProgramCache() = default;

GLProgramCache::~GLProgramCache()
{
	Close();
}

GLProgramCache::CacheIndexKey GLProgramCache::GetCacheKey(std::string_view vertex_shader, std::string_view fragment_shader)
{
	CacheIndexKey key;
	HashSource(vertex_shader, key.vertex_source_hash, &key.vertex_source_length);
	HashSource(fragment_shader, key.fragment_source_hash, &key.fragment_source_length);
	return key;
}

bool GLProgramCache::Open(const std::string& cache_folder, bool disable_cache)
{
	m_program_binary_supported = GLLoader::GetExtensions().ARB_get_program_binary;
	if (m_program_binary_supported)
	{
		GLint num_formats = 0;
		glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &num_formats);
		Console::WriteLn("%u program binary formats supported by driver", static_cast<unsigned>(num_formats));
		// A driver can offer the extension and still list no formats, which counts as unsupported.
		m_program_binary_supported = (num_formats > 0);
	}
	if (!m_program_binary_supported)
	{
		Console::Warning("Your GL driver does not support program binaries. Hopefully it has a built-in cache.");
		return true;
	}

	// Without a cache folder the files would land in the file system's root: no files then.
	if (disable_cache || cache_folder.empty())
		return true;

	m_index_filename = Path::Combine(cache_folder, INDEX_FILE_NAME);
	m_blob_filename = Path::Combine(cache_folder, BLOB_FILE_NAME);
	// ReadExisting also returns true when another instance holds the index, which keeps CreateNew
	// from deleting files that are in use.
	return ReadExisting(m_index_filename, m_blob_filename) || CreateNew(m_index_filename, m_blob_filename);
}

bool GLProgramCache::ReadExisting(const std::string& index_filename, const std::string& blob_filename)
{
	// The index is held exclusively while open, so a second instance finds it locked and runs
	// without files instead of appending to the same pair.
	errno = 0;
	m_index_file =
		FileSystem::OpenOwnedSharedFile(index_filename, "r+b", FileSystem::FileShareMode::DenyReadWrite, nullptr);
	if (!m_index_file)
	{
		// Saved at once, before another call can change errno.
		const int err = errno;
		// m_blob_file stays null here, so GetProgramOf compiles every program without touching the
		// files.
		if (err == EACCES || err == EAGAIN || err == EWOULDBLOCK)
		{
			Console::WriteLn("Failed to open shader cache index with EACCES, are you running two instances?");
			return true;
		}
		return false;
	}

	uint8_t version_bytes[4];
	// A file too short to hold a version is treated like one of another version: the caller
	// replaces the pair.
	if (std::fread(version_bytes, sizeof(version_bytes), 1, m_index_file.get()) != 1 ||
		GetU32(version_bytes) != CACHE_VERSION)
	{
		Console::Error("Bad file/data version in '%s'", index_filename.c_str());
		m_index_file.reset();
		return false;
	}

	// This mode creates a missing file, so a lost blob file shows up with size 0, and entries that
	// point to data then fail the range check below.
	m_blob_file = FileSystem::OpenOwnedFile(blob_filename, "a+b");
	if (!m_blob_file)
	{
		Console::Error("Blob file '%s' is missing", blob_filename.c_str());
		m_index_file.reset();
		return false;
	}

	int64_t blob_end = -1;
	if (FileSystem::FSeek64(m_blob_file.get(), 0, SEEK_END) == 0)
		blob_end = FileSystem::FTell64(m_blob_file.get());
	const uint64_t blob_file_size = (blob_end > 0) ? static_cast<uint64_t>(blob_end) : 0;

	bool at_end = false;
	for (;;)
	{
		uint8_t raw[INDEX_ENTRY_SIZE];
		const size_t got = std::fread(raw, 1, sizeof(raw), m_index_file.get());
		if (got != sizeof(raw))
		{
			// Only an end of file exactly between two entries is accepted. An index of 184 bytes
			// is the 4-byte version and three entries; one of 190 bytes leaves 6 over and is
			// rejected.
			at_end = (got == 0 && std::feof(m_index_file.get()) && !std::ferror(m_index_file.get()));
			break;
		}

		CacheIndexKey key;
		std::memcpy(&key, raw, sizeof(key));
		// The range check below needs 64 bits because offset 0xFFFFFFF0 with size 0x20 would wrap
		// to 0x10 in 32. One bad range leaves at_end false, which rejects the whole index.
		const uint32_t offset = GetU32(raw + 40);
		const uint32_t size = GetU32(raw + 44);
		const uint32_t format = GetU32(raw + 48);
		const uint64_t checksum = GetU64(raw + 52);
		// In 64 bits: a damaged entry cannot wrap round to a range that looks valid.
		if (static_cast<uint64_t>(offset) + size > blob_file_size)
			break;

		// emplace does not overwrite, so a key that occurs twice keeps its first entry.
		m_index.emplace(key, CacheIndexData{offset, size, format, checksum});
	}

	if (!at_end)
	{
		Console::Error("Failed to read entry from '%s', corrupt file?", index_filename.c_str());
		// Entries read before the damage must go too, since their offsets would not fit the new
		// blob file.
		m_index.clear();
		m_blob_file.reset();
		m_index_file.reset();
		return false;
	}

	// C requires a repositioning call between reading and writing on one stream; AddToIndex
	// appends from here.
	FileSystem::FSeek64(m_index_file.get(), 0, SEEK_END);
	Console::WriteLn("Read %zu entries from '%s'", m_index.size(), index_filename.c_str());
	return true;
}

bool GLProgramCache::CreateNew(const std::string& index_filename, const std::string& blob_filename)
{
	// Both files are removed together because the offsets of one index have meaning only for its
	// own blob file.
	if (FileSystem::FileExists(index_filename))
	{
		Console::Warning("Removing existing index file '%s'", index_filename.c_str());
		FileSystem::DeleteFile(index_filename);
	}
	if (FileSystem::FileExists(blob_filename))
	{
		Console::Warning("Removing existing blob file '%s'", blob_filename.c_str());
		FileSystem::DeleteFile(blob_filename);
	}

	// Written under a temporary name and renamed into place, holding the lock throughout, so that
	// another instance never sees a half-written index.
	const std::string temp_filename = index_filename + ".tmp";
	m_index_file = FileSystem::OpenOwnedSharedFile(temp_filename, "wb", FileSystem::FileShareMode::DenyReadWrite);
	if (!m_index_file)
	{
		Console::Error("Failed to open index file '%s' for writing", index_filename.c_str());
		return false;
	}

	uint8_t version_bytes[4];
	PutU32(version_bytes, CACHE_VERSION);
	if (std::fwrite(version_bytes, sizeof(version_bytes), 1, m_index_file.get()) != 1 ||
		std::fflush(m_index_file.get()) != 0 || !FileSystem::RenamePath(temp_filename, index_filename))
	{
		Console::Error("Failed to write version to index file '%s'", index_filename.c_str());
		m_index_file.reset();
		// The failure may have come before or during the rename, so both names are cleaned up.
		FileSystem::DeleteFile(temp_filename);
		FileSystem::DeleteFile(index_filename);
		return false;
	}

	// Opened for reading as well, since programs stored in this session can be requested again
	// from the same handle.
	m_blob_file = FileSystem::OpenOwnedFile(blob_filename, "w+b");
	if (!m_blob_file)
	{
		Console::Error("Failed to open blob file '%s' for writing", blob_filename.c_str());
		m_index_file.reset();
		// An index left without its blob file would be picked up by the next Open.
		FileSystem::DeleteFile(index_filename);
		return false;
	}
	return true;
}

// The file names and the binary support flag are kept, and Recreate relies on the names.
void GLProgramCache::Close()
{
	m_index.clear();
	m_index_file.reset();
	m_blob_file.reset();
}

bool GLProgramCache::Recreate()
{
	Close();
	return CreateNew(m_index_filename, m_blob_filename);
}

bool GLProgramCache::CompileProgram(GLProgram* prog, std::string_view vertex_shader, std::string_view fragment_shader,
	const PreLinkCallback& callback, bool set_retrievable, bool compute)
{
	// Failed compiles and links count in the statistics as well: they took their time too.
	const Timer stopwatch;
	// For a compute program the source arrives in vertex_shader, and fragment_shader is ignored.
	const bool compiled = compute ? prog->CompileComputeStage(vertex_shader) :
	                                prog->CompileStages(vertex_shader, fragment_shader);
	bool linked = false;
	if (compiled)
	{
		// The callback runs with the shaders attached but not yet linked, because settings such as
		// attribute locations take effect only at the link.
		if (callback)
			callback(*prog);
		if (set_retrievable)
			prog->AllowBinaryRetrieval();
		linked = prog->LinkStages();
	}
	GSShaderCompileStats::RecordShaderCompileTime(stopwatch);
	return linked;
}

bool GLProgramCache::AddToIndex(const CacheIndexKey& key, const std::vector<uint8_t>& data, uint32_t format)
{
	// Requests read from this same stream, so the seek both finds the append position and allows
	// the switch from reading to writing.
	if (!m_blob_file || FileSystem::FSeek64(m_blob_file.get(), 0, SEEK_END) != 0)
		return false;
	const int64_t offset = FileSystem::FTell64(m_blob_file.get());
	// Offsets and sizes are 32 bits in the index: a binary past that is not stored.
	if (offset < 0 || static_cast<uint64_t>(offset) + data.size() > std::numeric_limits<uint32_t>::max())
		return false;

	uint8_t raw[INDEX_ENTRY_SIZE];
	std::memcpy(raw, &key, sizeof(key));
	// With a blob file of 1000 bytes and a binary of 300, the entry records offset 1000 and size
	// 300, and the next binary starts at 1300.
	PutU32(raw + 40, static_cast<uint32_t>(offset));
	PutU32(raw + 44, static_cast<uint32_t>(data.size()));
	PutU32(raw + 48, format);
	const uint64_t checksum = GetBinaryChecksum(key, data);
	PutU64(raw + 52, checksum);
	// The binary is written and flushed before its entry. If the process stops in between, the
	// blob file holds some bytes nobody refers to, and not an entry whose data is absent.
	if ((!data.empty() && std::fwrite(data.data(), data.size(), 1, m_blob_file.get()) != 1) ||
		std::fflush(m_blob_file.get()) != 0 || std::fwrite(raw, sizeof(raw), 1, m_index_file.get()) != 1 ||
		std::fflush(m_index_file.get()) != 0)
	{
		Console::Error("Failed to write shader blob to file");
		return false;
	}

	// Added only after both writes succeeded, so a failed store is tried again when the program is
	// next requested.
	m_index.emplace(
		key, CacheIndexData{static_cast<uint32_t>(offset), static_cast<uint32_t>(data.size()), format, checksum});
	return true;
}

bool GLProgramCache::CompileAndAddProgram(GLProgram* prog, const CacheIndexKey& key, std::string_view vertex_shader,
	std::string_view fragment_shader, const PreLinkCallback& callback, bool compute)
{
	if (!CompileProgram(prog, vertex_shader, fragment_shader, callback, true, compute))
		return false;

	// A program whose binary cannot be read back still works; it is just not stored.
	std::vector<uint8_t> data;
	uint32_t format = 0;
	// The result of AddToIndex is ignored on purpose: failing to store must not fail the request.
	if (prog->ReadBinary(&data, &format))
		AddToIndex(key, data, format);
	return true;
}

// The callback is not part of the key and does not run when a stored binary is loaded. Whatever it
// changes must therefore follow from the sources, or one caller could get the program linked for
// another.
bool GLProgramCache::GetProgram(GLProgram* out_program, std::string_view vertex_shader,
	std::string_view fragment_shader, const PreLinkCallback& callback)
{
	return GetProgramOf(out_program, vertex_shader, fragment_shader, callback, false);
}

bool GLProgramCache::GetComputeProgram(GLProgram* out_program, std::string_view compute_shader,
	const PreLinkCallback& callback)
{
	return GetProgramOf(out_program, compute_shader, {}, callback, true);
}

void GLProgramCache::SetSourceObserver(SourceObserver observer, void* user)
{
	s_source_observer = observer;
	s_source_observer_user = user;
}

bool GLProgramCache::GetProgramOf(GLProgram* out_program, std::string_view vertex_shader,
	std::string_view fragment_shader, const PreLinkCallback& callback, bool compute)
{
	// Reported before the lookup, so the observer also sees sources whose program comes from the
	// cache.
	if (s_source_observer)
	{
		if (!vertex_shader.empty())
			s_source_observer(compute ? GL_COMPUTE_SHADER : GL_VERTEX_SHADER, vertex_shader, s_source_observer_user);
		if (!fragment_shader.empty())
			s_source_observer(GL_FRAGMENT_SHADER, fragment_shader, s_source_observer_user);
	}

	// Built in a local, so the caller's program is untouched when the request fails.
	GLProgram prog;
	bool ok;
	// After a failed Recreate the blob file is null as well, so later requests take this path
	// until Open succeeds with files.
	if (!m_program_binary_supported || !m_blob_file)
	{
		ok = CompileProgram(&prog, vertex_shader, fragment_shader, callback, false, compute);
	}
	else
	{
		const CacheIndexKey key = GetCacheKey(vertex_shader, fragment_shader);
		const auto iter = m_index.find(key);
		if (iter == m_index.end())
		{
			ok = CompileAndAddProgram(&prog, key, vertex_shader, fragment_shader, callback, compute);
		}
		else
		{
			// The size comes from the index and was checked against the blob file when the entry
			// was read, or recorded when it was written.
			std::vector<uint8_t> data(iter->second.blob_size);
			const uint32_t format = iter->second.blob_format;
			const bool read = FileSystem::FSeek64(m_blob_file.get(), iter->second.file_offset, SEEK_SET) == 0 &&
			                  (data.empty() || std::fread(data.data(), data.size(), 1, m_blob_file.get()) == 1);
			// The driver is handed only the binary stored for this very program.
			const bool bound = read && GetBinaryChecksum(key, data) == iter->second.checksum;
			if (bound && prog.LoadBinary(data.data(), static_cast<uint32_t>(data.size()), format))
			{
				ok = true;
			}
			else
			{
				// An unreadable blob, a binary stored for another program or damaged, or one the
				// driver refuses (driver or GPU change) discards the cache; the program is compiled
				// and stored in the new files.
				if (!read)
					Console::Error("Read blob from file failed");
				if (read && !bound)
				{
					Console::Warning("Program binary at offset %u failed its checksum. Recreating cache.",
						iter->second.file_offset);
				}
				else
				{
					Console::Warning("Failed to create program from binary, this may be due to a driver or GPU "
									 "Change. Recreating cache.");
				}
				// Recreate empties m_index, so iter must not be used from here on; key is a local
				// copy and stays valid. If no new files can be made, the program is still
				// compiled, without asking for a retrievable binary.
				if (Recreate())
					ok = CompileAndAddProgram(&prog, key, vertex_shader, fragment_shader, callback, compute);
				else
					ok = CompileProgram(&prog, vertex_shader, fragment_shader, callback, false, compute);
			}
		}
	}

	// On success the move below releases whatever program out_program held before.
	if (!ok)
		return false;
	*out_program = std::move(prog);
	return true;
}
