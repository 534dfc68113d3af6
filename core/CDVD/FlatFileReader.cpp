/*
 * Maps byte offsets of an uncompressed image to numbered chunks and fills them from one of two
 * sources: the open stream, or the memory copy that precaching leaves in its place. GetChunk and
 * ReadChunk work out position and length the same way from m_fileSize, so a chunk's number is all
 * that has to pass between them. OpenFile must succeed before PrecacheFile, which closes the
 * stream once the copy is complete.
 */
#include "core/CDVD/FlatFileReader.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Host.h"

#include <algorithm>
#include <cstring>
#include <new>

FlatFileReader::FlatFileReader() = default;

FlatFileReader::~FlatFileReader()
{
	// Has to run here: once this destructor is done, a virtual call from the base no longer
	// reaches this class's CloseFile.
	Close();
}

ThreadedFileReader::ChunkDescriptor FlatFileReader::GetChunk(uint64_t offset)
{
	ChunkDescriptor chunk;
	if (offset >= m_fileSize)
		return chunk;
	chunk.id = static_cast<int64_t>(offset >> CHUNK_SHIFT);
	chunk.offset = static_cast<uint64_t>(chunk.id) * CHUNK_SIZE;
	// The last chunk is cut at the end of the file: a file of 300000 bytes has chunks of 131072,
	// 131072 and 37856 bytes.
	chunk.length = static_cast<uint32_t>(std::min<uint64_t>(CHUNK_SIZE, m_fileSize - chunk.offset));
	return chunk;
}

int FlatFileReader::ReadChunk(void* dst, int64_t chunk_id)
{
	if (chunk_id < 0)
		return -1;

	const uint64_t position = static_cast<uint64_t>(chunk_id) * CHUNK_SIZE;
	if (position >= m_fileSize)
		return -1;
	const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(CHUNK_SIZE, m_fileSize - position));

	if (m_fileCopy)
	{
		std::memcpy(dst, m_fileCopy.get() + position, length);
		return static_cast<int>(length);
	}

	if (!m_file || FileSystem::FSeek64(m_file, static_cast<int64_t>(position), SEEK_SET) != 0)
		return -1;
	// Asks for one item of the full length, so a short read counts as a failure and gives 0, not a
	// partial length.
	return (std::fread(dst, length, 1, m_file) == 1) ? static_cast<int>(length) : 0;
}

bool FlatFileReader::OpenFile(std::string filename, Error* error)
{
	CloseFile();
	m_fileName = std::move(filename);
	m_file = FileSystem::OpenFile(m_fileName, "rb", error);
	if (!m_file)
		return false;

	const int64_t size = FileSystem::FileSize(m_file);
	if (size <= 0)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Failed to determine file size."));
		std::fclose(m_file);
		m_file = nullptr;
		return false;
	}
	m_fileSize = static_cast<uint64_t>(size);
	// A copy precached from another file is no good for this one.
	m_fileCopy.reset();
	return true;
}

bool FlatFileReader::PrecacheFile(ProgressCallback* progress, Error* error)
{
	if (!m_file)
		return false;
	if (!HasMemoryForPrecache(m_fileSize, error))
		return false;

	m_fileCopy.reset(new (std::nothrow) uint8_t[m_fileSize]);
	if (!m_fileCopy)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Failed to allocate memory for precaching."));
		return false;
	}
	if (FileSystem::FSeek64(m_file, 0, SEEK_SET) != 0 ||
		FileSystem::ReadFileWithProgress(m_file, m_fileCopy.get(), m_fileSize, progress, error) != m_fileSize)
	{
		// A partial copy must not survive, as ReadChunk prefers the copy whenever there is one.
		m_fileCopy.reset();
		return false;
	}

	std::fclose(m_file);
	m_file = nullptr;
	return true;
}

void FlatFileReader::CloseFile()
{
	if (m_file)
	{
		std::fclose(m_file);
		m_file = nullptr;
	}
	// A precached image has no stream but is still open: closing it forgets its size all the same.
	m_fileSize = 0;
}

uint32_t FlatFileReader::GetBlockCount() const
{
	// The bytes before sector 0 hold no sector.
	if (m_fileSize <= m_dataStart)
		return 0;
	return static_cast<uint32_t>((m_fileSize - m_dataStart) / m_sectorSize);
}
