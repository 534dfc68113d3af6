#include "core/CDVD/BlockdumpFileReader.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/LittleEndian.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/OutputIsoFile.h"
#include "core/Host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
	// The index is read in pieces of this size rather than one read per record.
	constexpr size_t INDEX_READ_SIZE = 1048576;

	bool ReadU32(std::FILE* fp, uint32_t* value)
	{
		uint8_t bytes[4];
		if (std::fread(bytes, sizeof(bytes), 1, fp) != 1)
			return false;
		*value = ReadLE32(bytes);
		return true;
	}
} // namespace

BlockdumpFileReader::BlockdumpFileReader() = default;

BlockdumpFileReader::~BlockdumpFileReader()
{
	Close();
}

bool BlockdumpFileReader::OpenFile(std::string filename, Error* error)
{
	CloseFile();
	m_fileName = std::move(filename);
	m_file = FileSystem::OpenFile(m_fileName, "rb", error);
	if (!m_file)
		return false;

	char magic[4];
	if (std::fread(magic, sizeof(magic), 1, m_file) != 1 || std::memcmp(magic, "BDV2", 4) != 0)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Block dump signature is invalid."));
		return false;
	}

	uint32_t block_offset = 0;
	// The block size divides the file into records and sizes every read: 0 or more than a raw sector
	// with its sub-channel data is no block dump of ours.
	if (!ReadU32(m_file, &m_blockSize) || !ReadU32(m_file, &m_blocks) || !ReadU32(m_file, &block_offset) ||
		m_blockSize == 0 || m_blockSize > MAX_BLOCK_SIZE)
	{
		m_blockSize = 0;
		m_blocks = 0;
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Failed to read block dump information."));
		return false;
	}
	m_blockOffset = static_cast<int32_t>(block_offset);
	m_sectorSize = m_blockSize;

	const int64_t file_size = FileSystem::FileSize(m_file);
	const uint64_t record_size = static_cast<uint64_t>(m_blockSize) + 4;
	// The record count is a 32-bit number: records past it (a dump of tens of GiB) are not read.
	const uint64_t records = std::min<uint64_t>(UINT32_MAX,
		(file_size > static_cast<int64_t>(OutputIsoFile::HEADER_SIZE)) ?
			(static_cast<uint64_t>(file_size) - OutputIsoFile::HEADER_SIZE) / record_size :
			0);
	m_index.assign(static_cast<size_t>(records), IndexEntry{});

	if (FileSystem::FSeek64(m_file, OutputIsoFile::HEADER_SIZE, SEEK_SET) != 0)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Failed to seek to block dump data."));
		return false;
	}

	// One running position through the pieces: a record, even its number, may straddle two of them.
	std::vector<uint8_t> piece(INDEX_READ_SIZE);
	uint64_t piece_start = 0; // file offset of piece[0], less the header
	uint64_t next_record = 0; // offset (less the header) of the next record's number
	size_t record = 0;
	uint8_t number[4];
	uint32_t number_bytes = 0;
	while (record < records)
	{
		const size_t got = std::fread(piece.data(), 1, piece.size(), m_file);
		const uint64_t piece_end = piece_start + got;
		while (record < records && next_record + number_bytes < piece_end)
		{
			const uint64_t at = next_record + number_bytes - piece_start;
			const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(4 - number_bytes, piece_end - (next_record + number_bytes)));
			std::memcpy(number + number_bytes, piece.data() + at, take);
			number_bytes += take;
			if (number_bytes < 4)
				break;
			m_index[record] = IndexEntry{static_cast<int32_t>(ReadLE32(number)), static_cast<uint32_t>(record)};
			record++;
			number_bytes = 0;
			next_record += record_size;
		}
		piece_start = piece_end;
		if (got < piece.size())
			break;
	}
	m_index.resize(record);
	std::sort(m_index.begin(), m_index.end(), [](const IndexEntry& a, const IndexEntry& b) {
		return (a.sector != b.sector) ? (a.sector < b.sector) : (a.record < b.record);
	});
	return true;
}

ThreadedFileReader::ChunkDescriptor BlockdumpFileReader::GetChunk(uint64_t offset)
{
	ChunkDescriptor chunk;
	if (m_blockSize == 0)
		return chunk;
	chunk.id = static_cast<int64_t>(offset / m_blockSize);
	chunk.offset = static_cast<uint64_t>(chunk.id) * m_blockSize;
	chunk.length = m_blockSize;
	return chunk;
}

int BlockdumpFileReader::ReadChunk(void* dst, int64_t chunk_id)
{
	if (chunk_id < 0 || !m_file)
		return -1;

	// The first record of the sector, as a search of the records in file order would find it.
	const int32_t sector = static_cast<int32_t>(chunk_id);
	const auto it = std::lower_bound(m_index.begin(), m_index.end(), sector,
		[](const IndexEntry& entry, int32_t wanted) { return entry.sector < wanted; });
	if (it == m_index.end() || it->sector != sector)
		return -1;

	// A chunk is one record's block, whatever sector size the front tries while it detects the
	// layout: records are a block apart and a read never goes past the chunk.
	const int64_t position = static_cast<int64_t>(
		OutputIsoFile::HEADER_SIZE + static_cast<uint64_t>(it->record) * (static_cast<uint64_t>(m_blockSize) + 4) + 4);
	if (FileSystem::FSeek64(m_file, position, SEEK_SET) != 0 || std::fread(dst, m_blockSize, 1, m_file) != 1)
		return 0;
	return static_cast<int>(m_blockSize);
}

void BlockdumpFileReader::CloseFile()
{
	if (m_file)
	{
		std::fclose(m_file);
		m_file = nullptr;
	}
	m_index.clear();
	m_blockSize = 0;
	m_blocks = 0;
}

uint32_t BlockdumpFileReader::GetBlockCount() const
{
	return m_blocks;
}
