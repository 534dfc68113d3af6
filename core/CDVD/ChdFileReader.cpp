/*
 * Opens a CHD disc image, together with the chain of parent CHDs it may depend on, and serves it
 * one hunk at a time. OpenFile hands the stream to OpenChd, which finds parents by header hashes
 * in the same folder and calls itself for each level. Track metadata then gives the image length,
 * and GetChunk turns a byte offset into the hunk number that ReadChunk decompresses. The CHD
 * library does its file access through ChdCoreFile's callbacks, so PrecacheFile can replace
 * streams with memory while the image stays open. The cache of parent headers is process-wide and
 * used under a lock.
 */
#include "core/CDVD/ChdFileReader.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace
{
	// The file a CHD is read from: the module's core-file record first (its argument points at this
	// object), then the stream, or after precaching the whole file in memory.
	struct ChdCoreFile
	{
		core_file core;
		std::FILE* stream = nullptr;
		// The stream belongs to this object (set once the module accepted the file).
		bool owns = false;
		// Not owned: the library holds the parent CHD. The link lets precaching walk the whole
		// chain.
		ChdCoreFile* parent = nullptr;
		std::unique_ptr<uint8_t[]> memory;
		int64_t size = 0;
		int64_t position = 0;

		// The library keeps the address of the core member and Close deletes the object, so it
		// must be created with new and never copied or moved.
		ChdCoreFile(std::FILE* stream_, ChdCoreFile* parent_)
			: stream(stream_)
			, parent(parent_)
		{
			core.argp = this;
			core.fsize = &ChdCoreFile::Size;
			core.fread = &ChdCoreFile::Read;
			core.fclose = &ChdCoreFile::Close;
			core.fseek = &ChdCoreFile::Seek;
		}

		static ChdCoreFile* From(core_file* file) { return static_cast<ChdCoreFile*>(file->argp); }

		static uint64_t Size(core_file* file)
		{
			ChdCoreFile* self = From(file);
			// After precaching there is no stream left to ask. A stream whose size cannot be found
			// counts as 0.
			if (self->memory)
				return static_cast<uint64_t>(self->size);
			const int64_t size = FileSystem::FileSize(self->stream);
			return size < 0 ? 0 : static_cast<uint64_t>(size);
		}

		static size_t Read(void* buffer, size_t element_size, size_t count, core_file* file)
		{
			ChdCoreFile* self = From(file);
			if (!self->memory)
				return std::fread(buffer, element_size, count, self->stream);
			if (element_size == 0)
				return 0;
			const int64_t left = std::max<int64_t>(0, self->size - self->position);
			// Follows fread in returning whole elements: with 10 bytes left, an element size of 4
			// and a count of 5, it copies 8 bytes and returns 2.
			const size_t elements = std::min(static_cast<size_t>(left) / element_size, count);
			std::memcpy(buffer, self->memory.get() + self->position, elements * element_size);
			self->position += static_cast<int64_t>(elements * element_size);
			return elements;
		}

		static int Seek(core_file* file, int64_t offset, int origin)
		{
			ChdCoreFile* self = From(file);
			if (!self->memory)
				return FileSystem::FSeek64(self->stream, offset, origin);
			int64_t position;
			switch (origin)
			{
				case SEEK_END:
					position = self->size + offset;
					break;
				case SEEK_CUR:
					position = self->position + offset;
					break;
				case SEEK_SET:
					position = offset;
					break;
				default:
					return -1;
			}
			// A position before the start fails as a stream seek does (reads past the end give nothing).
			if (position < 0)
				return -1;
			self->position = position;
			return 0;
		}

		// The library calls this on closing and also when an open fails. In the failed case owns
		// is still false, so the stream stays with OpenChd, which may need it for a second
		// attempt.
		static int Close(core_file* file)
		{
			ChdCoreFile* self = From(file);
			if (self->owns && self->stream)
				std::fclose(self->stream);
			delete self;
			return 0;
		}

		// Loads this file and then its parents into memory. A level gives up its stream only after
		// every level above it has succeeded, so a failure anywhere leaves the whole chain reading
		// from its streams. The done and total arguments are bytes and place each file on one
		// progress scale; total must not be 0.
		bool Precache(ProgressCallback* progress, Error* error, uint64_t done, uint64_t total)
		{
			const int64_t file_size = FileSystem::FileSize(stream);
			if (file_size <= 0)
			{
				Error::SetString(error, "Failed to determine file size.");
				return false;
			}
			// The library may go on reading from where it stood, so the position is carried over
			// to the memory copy, or restored on failure.
			const int64_t saved_position = FileSystem::FTell64(stream);
			if (saved_position < 0)
			{
				Error::SetString(error, "Failed to determine file position.");
				return false;
			}

			// The nothrow form turns a lack of memory into an error message instead of an
			// exception.
			memory.reset(new (std::nothrow) uint8_t[static_cast<size_t>(file_size)]);
			if (!memory)
			{
				Error::SetString(error, "Failed to allocate memory for precaching.");
				return false;
			}
			// A 300 MB child with a 700 MB parent fills 0 to 30 percent, and the parent 30 to 100.
			const uint32_t first = static_cast<uint32_t>(done * 100 / total);
			const uint32_t last = static_cast<uint32_t>((done + static_cast<uint64_t>(file_size)) * 100 / total);
			if (FileSystem::FSeek64(stream, 0, SEEK_SET) != 0 ||
				FileSystem::ReadFileWithProgressRange(stream, memory.get(), static_cast<size_t>(file_size), progress, first, last) !=
					static_cast<size_t>(file_size))
			{
				memory.reset();
				FileSystem::FSeek64(stream, saved_position, SEEK_SET);
				Error::SetString(error, "Failed to read part of the file.");
				return false;
			}

			if (parent && !parent->Precache(progress, error, done + static_cast<uint64_t>(file_size), total))
			{
				FileSystem::FSeek64(stream, saved_position, SEEK_SET);
				memory.reset();
				return false;
			}

			if (owns)
				std::fclose(stream);
			// A null stream marks the file as precached; PrecacheFile and Close both test for it.
			stream = nullptr;
			size = file_size;
			position = saved_position;
			return true;
		}
	};

	// Headers of CHD files seen while looking for parents, by full path, in the order first seen.
	std::recursive_mutex s_chdParentCacheLock;
	// The lock is recursive because OpenChd calls itself while holding it. Entries are never
	// removed, only refreshed when a folder scan meets the file again, so a hit has to be checked
	// against the file on disk.
	std::vector<std::pair<std::string, chd_header>> s_chdParentCache;

	bool AllZero(const uint8_t* data, size_t length)
	{
		return std::all_of(data, data + length, [](uint8_t b) { return b == 0; });
	}

	bool ReadHeader(std::FILE* stream, chd_header* header)
	{
		return chd_read_header_file(stream, header) == CHDERR_NONE;
	}
} // namespace

// A hash of all zeros counts as absent, and an absent hash on either side raises no objection. A
// candidate is refused only when a hash present in both headers differs, so headers without hashes
// fit anything: true means worth trying, not proven.
bool ChdHeaderIsParent(const chd_header& child, const chd_header& candidate)
{
	if (!AllZero(child.parentmd5, CHD_MD5_BYTES) && !AllZero(candidate.md5, CHD_MD5_BYTES) &&
		std::memcmp(child.parentmd5, candidate.md5, CHD_MD5_BYTES) != 0)
	{
		return false;
	}
	if (AllZero(child.parentsha1, CHD_SHA1_BYTES))
		return true;
	if (AllZero(candidate.sha1, CHD_SHA1_BYTES))
		return true;
	return std::memcmp(child.parentsha1, candidate.sha1, CHD_SHA1_BYTES) == 0;
}

ChdFileReader::ChdFileReader()
{
	// The fallback block size for GetBlockCount when no CHD has supplied a unit size.
	m_sectorSize = 2048;
}

ChdFileReader::~ChdFileReader()
{
	Close();
}

// Tries the file on its own first and looks for a parent only when the library asks for one. Once
// a parent is open, the child is opened a second time on top of it. Returns null on failure, with
// the reason in error.
chd_file* ChdFileReader::OpenChd(const std::string& path, std::FILE*& stream, Error* error, uint32_t parent_level)
{
	// Whatever happens, the stream handed in is either taken over or closed here.
	FileSystem::ManagedCFilePtr owned_stream(stream);
	stream = nullptr;

	{
		ChdCoreFile* core = new ChdCoreFile(owned_stream.get(), nullptr);
		chd_file* chd = nullptr;
		const chd_error err = chd_open_core_file(&core->core, CHD_OPEN_READ, nullptr, &chd);
		if (err == CHDERR_NONE)
		{
			// Ownership moves only after success: from here Close closes the stream, so the local
			// holder must let go of it or it would be closed twice.
			core->owns = true;
			owned_stream.release();
			return chd;
		}
		// On failure the module has released the core file (and not the stream).
		if (err != CHDERR_REQUIRES_PARENT)
		{
			Console::ErrorFmt("Failed to open CHD '{}': {}", path, chd_error_string(err));
			Error::SetString(error, chd_error_string(err));
			return nullptr;
		}
	}

	// The file being opened is level 0, so a chain can hold up to MAX_PARENTS parents. The limit
	// also ends the recursion when a header fits itself or two files name each other.
	if (parent_level >= MAX_PARENTS)
	{
		Console::ErrorFmt("Failed to open CHD '{}': Too many parent files", path);
		Error::SetString(error, "Too many parent files");
		return nullptr;
	}

	chd_header header;
	const chd_error header_err = chd_read_header_file(owned_stream.get(), &header);
	if (header_err != CHDERR_NONE)
	{
		Console::ErrorFmt("Failed to read CHD header '{}': {}", path, chd_error_string(header_err));
		Error::SetString(error, chd_error_string(header_err));
		return nullptr;
	}

	// Held until the function returns, including the recursive opens, so the cache cannot change
	// under another thread's search.
	std::unique_lock lock(s_chdParentCacheLock);
	const std::string_view folder = Path::GetDirectory(path);
	chd_file* parent = nullptr;
	// A candidate that fit but failed to open (deeper down, too many parents) set the error: it says
	// more than "not found".
	bool candidate_failed = false;

	// The cache first: only the first entry of this folder whose header fits is tried. It is copied
	// out: the search for its own parent adds to the cache.
	std::string tried_path;
	const auto cached = std::find_if(s_chdParentCache.begin(), s_chdParentCache.end(), [&](const auto& entry) {
		return StringUtil::EqualNoCase(Path::GetDirectory(entry.first), folder) && ChdHeaderIsParent(header, entry.second);
	});
	if (cached != s_chdParentCache.end())
	{
		const std::string cached_path = cached->first;
		FileSystem::ManagedCFilePtr parent_stream =
			FileSystem::OpenOwnedSharedFile(cached_path, "rb", FileSystem::FileShareMode::DenyWrite);
		chd_header parent_header;
		// The header is read again because the file may have been replaced since it was cached.
		if (parent_stream && ReadHeader(parent_stream.get(), &parent_header) && ChdHeaderIsParent(header, parent_header))
		{
			std::FILE* raw_stream = parent_stream.release();
			// Set only when an open is really attempted. A cached file that could not be read or
			// no longer fits still gets its turn in the folder scan.
			tried_path = cached_path;
			parent = OpenChd(cached_path, raw_stream, error, parent_level + 1);
			if (parent)
			{
				Console::WriteLnFmt("Using parent CHD '{}' from cache for '{}'.", Path::GetFileName(cached_path),
					Path::GetFileName(path));
			}
			else
			{
				candidate_failed = true;
			}
		}
	}

	// Then every CHD file of the folder.
	if (!parent)
	{
		std::vector<FindFileEntry> files;
		FileSystem::FindFiles(folder, "*.*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_KEEP_ARRAY, &files);
		for (const FindFileEntry& found : files)
		{
			const std::string_view extension = Path::GetExtension(found.file_name);
			// Only the last three characters of the extension count, in any letter case.
			if (extension.length() < 3 || !StringUtil::EqualNoCase(extension.substr(extension.length() - 3), "chd"))
				continue;
			// A parent the cache gave that failed to open fails again: trying it once more at every
			// level of a long chain would take time exponential in its length.
			if (found.file_name == tried_path)
				continue;

			FileSystem::ManagedCFilePtr parent_stream =
				FileSystem::OpenOwnedSharedFile(found.file_name, "rb", FileSystem::FileShareMode::DenyWrite);
			if (!parent_stream)
				continue;
			chd_header parent_header;
			if (!ReadHeader(parent_stream.get(), &parent_header))
				continue;

			// Stored before the fit is tested, so a file that is no parent of this child can still
			// be found quickly for another one.
			const auto known = std::find_if(s_chdParentCache.begin(), s_chdParentCache.end(),
				[&found](const auto& entry) { return entry.first == found.file_name; });
			if (known != s_chdParentCache.end())
				known->second = parent_header;
			else
				s_chdParentCache.emplace_back(found.file_name, parent_header);

			if (!ChdHeaderIsParent(header, parent_header))
				continue;
			std::FILE* raw_stream = parent_stream.release();
			parent = OpenChd(found.file_name, raw_stream, error, parent_level + 1);
			if (parent)
			{
				Console::WriteLnFmt("Using parent CHD '{}' for '{}'.", Path::GetFileName(found.file_name), Path::GetFileName(path));
				break;
			}
			// The scan goes on, as another file in the folder may fit and open.
			candidate_failed = true;
		}
	}

	if (!parent)
	{
		Console::ErrorFmt("Failed to open CHD '{}': Failed to find parent CHD, it must be in the same directory.", path);
		if (!candidate_failed)
			Error::SetString(error, "Failed to find parent CHD, it must be in the same directory.");
		return nullptr;
	}

	// A new object is needed because the first one was deleted by the failed open. The parent's
	// core file is fetched before the parent is handed over to the library.
	ChdCoreFile* core = new ChdCoreFile(owned_stream.get(), ChdCoreFile::From(chd_core_file(parent)));
	chd_file* chd = nullptr;
	// The module takes the parent whatever the outcome.
	const chd_error err = chd_open_core_file(&core->core, CHD_OPEN_READ, parent, &chd);
	if (err != CHDERR_NONE)
	{
		Console::ErrorFmt("Failed to open CHD '{}': {}", path, chd_error_string(err));
		Error::SetString(error, chd_error_string(err));
		return nullptr;
	}
	core->owns = true;
	owned_stream.release();
	return chd;
}

// Closes any image already open, so the reader can be reused. On failure m_chd is null again.
bool ChdFileReader::OpenFile(std::string filename, Error* error)
{
	if (m_chd)
	{
		chd_close(m_chd);
		m_chd = nullptr;
	}
	m_fileName = std::move(filename);

	FileSystem::ManagedCFilePtr stream = FileSystem::OpenOwnedSharedFile(m_fileName, "rb", FileSystem::FileShareMode::DenyWrite, error);
	if (!stream)
		return false;

	std::FILE* raw_stream = stream.release();
	m_chd = OpenChd(m_fileName, raw_stream, error, 0);
	if (!m_chd)
		return false;

	const chd_header* header = chd_get_header(m_chd);
	// A hunk is one chunk (the module refuses larger hunks already).
	if (header->hunkbytes > MAX_CHUNK_SIZE)
	{
		Console::ErrorFmt("Failed to open CHD '{}': hunks of {} bytes are too large", m_fileName, header->hunkbytes);
		Error::SetString(error, "The CHD file's hunks are too large.");
		chd_close(m_chd);
		m_chd = nullptr;
		return false;
	}
	m_hunkSize = header->hunkbytes;
	m_unitSize = header->unitbytes;

	const auto [ok, frames] = ReadTrackFrames();
	if (ok)
	{
		// Units times frames: 300000 frames of 2448 bytes make 734,400,000 bytes.
		m_imageLength = static_cast<uint64_t>(header->unitbytes) * frames;
	}
	else
	{
		Console::Warning("Failed to parse CHD TOC, file size may be incorrect.");
		// Without usable metadata, the header's count of all units stands in, which also covers
		// any further tracks.
		m_imageLength = static_cast<uint64_t>(header->unitbytes) * header->unitcount;
	}
	return true;
}

// Walks the metadata by index, trying the newer track tag before the older one, until neither has
// an entry. The flag is false when an entry cannot be parsed or track 1 never appeared; the caller
// then uses the header's size.
std::pair<bool, uint64_t> ChdFileReader::ReadTrackFrames() const
{
	uint64_t total = 0;
	bool have_track1 = false;
	for (uint32_t index = 0;; index++)
	{
		// One byte stays zero, so the text is terminated however long the entry is.
		char metadata[256] = {};
		uint32_t length = 0;
		int track = 0;
		int frames = 0;
		int pregap = 0;
		int postgap = 0;
		char type[64] = {};
		char subtype[32] = {};
		char pgtype[32] = {};
		char pgsub[32] = {};
		if (chd_get_metadata(m_chd, CDROM_TRACK_METADATA2_TAG, index, metadata, sizeof(metadata) - 1, &length, nullptr, nullptr) == CHDERR_NONE)
		{
			// All eight fields must parse. The widths are one below each buffer's size, leaving
			// room for the terminator.
			if (std::sscanf(metadata, "TRACK:%d TYPE:%63s SUBTYPE:%31s FRAMES:%d PREGAP:%d PGTYPE:%31s PGSUB:%31s POSTGAP:%d", &track,
					type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8 ||
				frames < 0 || pregap < 0 || postgap < 0)
			{
				Console::ErrorFmt("Invalid track v2 metadata: '{}'", metadata);
				return {false, 0};
			}
		}
		else if (chd_get_metadata(m_chd, CDROM_TRACK_METADATA_TAG, index, metadata, sizeof(metadata) - 1, &length, nullptr, nullptr) == CHDERR_NONE)
		{
			if (std::sscanf(metadata, "TRACK:%d TYPE:%63s SUBTYPE:%31s FRAMES:%d", &track, type, subtype, &frames) != 4 || frames < 0)
			{
				Console::ErrorFmt("Invalid track metadata: '{}'", metadata);
				return {false, 0};
			}
		}
		else
		{
			return {have_track1, total};
		}

		Console::VerboseWriteLnFmt("CHD Track {}: frames:{} pregap:{} postgap:{} type:{} sub:{} pgtype:{} pgsub:{}", track, frames,
			pregap, postgap, type, subtype, pgtype, pgsub);

		if (track == 1)
		{
			// Only track 1 adds to the length: a pregap of 150, 1000 frames and no postgap give
			// 1150. The values are widened first so the sum cannot overflow an int.
			total += static_cast<uint64_t>(pregap) + static_cast<uint64_t>(frames) + static_cast<uint64_t>(postgap);
			have_track1 = true;
		}
		else
		{
			Console::WarningFmt("  Ignoring track {} in CHD.", track);
		}
	}
}

// Rounds down to the hunk holding the offset: with hunks of 19584 bytes, offset 50000 lies in hunk
// 2, which starts at 39168. The last chunk keeps the full hunk length even where the image ends
// inside it. An offset past the end gets a default descriptor.
ThreadedFileReader::ChunkDescriptor ChdFileReader::GetChunk(uint64_t offset)
{
	ChunkDescriptor chunk;
	if (offset >= m_imageLength || m_hunkSize == 0)
		return chunk;
	chunk.id = static_cast<int64_t>(offset / m_hunkSize);
	chunk.offset = static_cast<uint64_t>(chunk.id) * m_hunkSize;
	chunk.length = m_hunkSize;
	return chunk;
}

// Returns the bytes read, -1 for a negative chunk, or 0 when nothing is open, the number exceeds
// the library's 32-bit hunk index or decompression fails. The buffer must have room for a whole
// hunk.
int ChdFileReader::ReadChunk(void* dst, int64_t chunk_id)
{
	if (chunk_id < 0)
		return -1;
	if (!m_chd || chunk_id > UINT32_MAX)
		return 0;
	const chd_error err = chd_read(m_chd, static_cast<uint32_t>(chunk_id), dst);
	if (err != CHDERR_NONE)
	{
		Console::Error("CDVD: chd_read returned error: %s", chd_error_string(err));
		return 0;
	}
	return static_cast<int>(m_hunkSize);
}

bool ChdFileReader::PrecacheFile(ProgressCallback* progress, Error* error)
{
	if (!m_chd)
		return false;
	ChdCoreFile* first = ChdCoreFile::From(chd_core_file(m_chd));
	uint64_t required = 0;
	for (ChdCoreFile* file = first; file; file = file->parent)
	{
		// A file already in memory has no stream, so its recorded size is used.
		const int64_t size = file->stream ? FileSystem::FileSize(file->stream) : file->size;
		if (size > 0)
			required += static_cast<uint64_t>(size);
	}
	if (!HasMemoryForPrecache(required, error))
		return false;
	// Precache divides by this total.
	if (required == 0)
	{
		Error::SetString(error, "Failed to determine file size.");
		return false;
	}
	if (!first->stream)
		return true; // already in memory
	progress->SetProgressRange(100);
	return first->Precache(progress, error, 0, required);
}

void ChdFileReader::CloseFile()
{
	if (m_chd)
	{
		// Closing the child also closes the parents the library took over, and each core file
		// deletes itself through its Close callback.
		chd_close(m_chd);
		m_chd = nullptr;
	}
	// With a length of 0, GetChunk and GetBlockCount treat the reader as empty, even though the
	// unit size keeps its old value.
	m_imageLength = 0;
	m_hunkSize = 0;
}

// Counts whole units after the data start, dropping a partial one at the end and capping the
// result at the 32-bit maximum.
uint32_t ChdFileReader::GetBlockCount() const
{
	const uint32_t unit = m_unitSize ? m_unitSize : m_sectorSize;
	if (unit == 0 || m_imageLength <= m_dataStart)
		return 0;
	return static_cast<uint32_t>(std::min<uint64_t>((m_imageLength - m_dataStart) / unit, UINT32_MAX));
}
