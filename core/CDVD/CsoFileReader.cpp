/*
 * Serves a disc image out of a frame-compressed file, one chunk per frame. Opening checks the
 * header, then loads the index of frame positions; the distance between two neighbouring entries
 * is what a frame stores. GetChunk turns a byte offset into a frame number, and ReadChunk fetches
 * that frame's bytes, copies them as they are or passes them to DecodeFrame. Input comes from the
 * open file or, once PrecacheFile has succeeded, from a copy in memory. The read buffer and the
 * inflate stream are reused from frame to frame, so two frames must not be decoded at the same
 * time.
 */
#include "core/CDVD/CsoFileReader.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/LittleEndian.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Host.h"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
	constexpr uint32_t MIN_READ_BUFFER_SIZE = 262144;
	// The top bit of an index entry marks a frame stored as it is; the other 31 bits give its
	// position. With an index shift of 2, entry 0x80000010 is a plain frame at byte 0x40.
	constexpr uint32_t UNCOMPRESSED_FLAG = 0x80000000u;
	constexpr uint32_t POSITION_MASK = 0x7FFFFFFFu;
	// Positions are 31 bits shifted left by the index shift; larger shifts leave 64 bits.
	constexpr uint32_t MAX_INDEX_SHIFT = 32;
} // namespace

// Defined here, where zlib.h is included: the header only forward-declares z_stream, and the
// unique_ptr holding it needs the full type.
CsoFileReader::CsoFileReader() = default;

CsoFileReader::~CsoFileReader()
{
	// Closing has to happen in this class: once a base destructor runs, virtual calls no longer
	// reach this CloseFile.
	Close();
}

bool CsoFileReader::OpenFile(std::string filename, Error* error)
{
	CloseFile();
	m_fileName = std::move(filename);
	m_src = FileSystem::OpenFile(m_fileName, "rb", error);
	if (!m_src)
		return false;

	// The order matters: LoadIndex sizes everything from the fields LoadHeader sets, and reads on
	// from where the header ended.
	if (!LoadHeader(error) || !LoadIndex(error))
	{
		// Releases whatever the loaders had already acquired, so they can return early without
		// cleaning up.
		CloseFile();
		return false;
	}
	return true;
}

bool CsoFileReader::LoadHeader(Error* error)
{
	uint8_t header[HEADER_SIZE];
	if (FileSystem::FSeek64(m_src, m_dataStart, SEEK_SET) != 0 || std::fread(header, sizeof(header), 1, m_src) != 1)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Failed to read CSO file header."));
		return false;
	}
	return CheckHeader(header, error);
}

bool CsoFileReader::CheckHeader(const uint8_t* header, Error* error)
{
	// The magic is "CISO" or "ZISO" in ASCII. Only the first letter differs, and it later selects
	// the codec.
	if ((header[0] != 0x43 && header[0] != 0x5A) || header[1] != 0x49 || header[2] != 0x53 || header[3] != 0x4F)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "File is not a CSO or ZSO."));
		return false;
	}

	const uint8_t version = header[20];
	if (version > 1)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Only CSOv1 files are supported."));
		return false;
	}

	const uint32_t frame_size = ReadLE32(header + 16);
	// Zero also passes this test; the minimum size below refuses it.
	if ((frame_size & (frame_size - 1)) != 0)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "CSO frame size must be a power of two."));
		return false;
	}
	if (frame_size < 2048)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "CSO frame size must be at least one sector."));
		return false;
	}
	// Each frame is decoded whole into a buffer of its size.
	if (frame_size > MAX_CHUNK_SIZE)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "CSO frame size is too large."));
		return false;
	}

	m_frameSize = frame_size;
	// Base-2 logarithm of the frame size, so offsets can be shifted instead of divided: 2048 gives
	// 11.
	m_frameShift = 0;
	for (uint32_t size = frame_size; size > 1; size >>= 1)
		m_frameShift++;
	m_indexShift = header[21];
	m_totalSize = ReadLE64(header + 8);
	m_useLZ4 = (header[0] == 0x5A);
	return true;
}

bool CsoFileReader::LoadIndex(Error* error)
{
	// Rounds up without adding to the size first, which could overflow for a huge value in the
	// header. 5000 bytes in 2048-byte frames make 2 + 1 = 3 frames.
	m_frames = m_totalSize / m_frameSize + ((m_totalSize % m_frameSize) != 0 ? 1 : 0);

	// The index must fit in the file before anything is sized after it.
	const int64_t file_size = FileSystem::FileSize(m_src);
	const uint64_t index_end = static_cast<uint64_t>(m_dataStart) + HEADER_SIZE;
	// The comparison with a quarter of the file size comes first because it keeps (m_frames + 1) *
	// 4 in the second test from overflowing.
	if (file_size < 0 || m_frames >= static_cast<uint64_t>(file_size) / 4 ||
		index_end + (m_frames + 1) * 4 > static_cast<uint64_t>(file_size))
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Unable to read index data from CSO."));
		return false;
	}
	m_fileSize = static_cast<uint64_t>(file_size);
	// Below this limit a 31-bit position shifted left takes at most 62 bits, so it also fits the
	// signed offset used for seeking.
	if (m_indexShift >= MAX_INDEX_SHIFT)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "CSO index shift is too large."));
		return false;
	}

	// A stored frame lies inside the file, so a buffer larger than the file is never needed.
	const uint64_t buffer_size = std::max<uint64_t>(
		std::min<uint64_t>(static_cast<uint64_t>(m_frameSize) + (1ull << m_indexShift), m_fileSize), MIN_READ_BUFFER_SIZE);
	m_readBufferSize = static_cast<uint32_t>(std::min<uint64_t>(buffer_size, UINT32_MAX));
	m_maxStoredSize = m_readBufferSize;
	m_readBuffer.reset(new (std::nothrow) uint8_t[m_readBufferSize]());
	m_index.reset(new (std::nothrow) uint32_t[m_frames + 1]());
	if (!m_readBuffer || !m_index)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Failed to allocate memory for the CSO index."));
		return false;
	}

	std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[(m_frames + 1) * 4]);
	if (!raw || std::fread(raw.get(), (m_frames + 1) * 4, 1, m_src) != 1)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Unable to read index data from CSO."));
		return false;
	}

	// Frames follow each other: positions never decrease and none lies past the end of the file.
	uint64_t previous = 0;
	for (uint64_t i = 0; i <= m_frames; i++)
	{
		m_index[i] = ReadLE32(raw.get() + i * 4);
		const uint64_t position = static_cast<uint64_t>(m_index[i] & POSITION_MASK) << m_indexShift;
		// Equal neighbours are accepted, and so is a position exactly at the end of the file,
		// since the extra last entry marks where the last frame ends.
		if (position < previous || position > m_fileSize)
		{
			Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "CSO index is corrupted."));
			return false;
		}
		previous = position;
	}

	if (!m_useLZ4)
	{
		m_zStream = std::make_unique<z_stream>();
		std::memset(m_zStream.get(), 0, sizeof(z_stream));
		// Negative window bits select raw deflate, with no zlib header or checksum, and a window
		// of 2^15 bytes.
		if (inflateInit2(m_zStream.get(), -15) != Z_OK)
		{
			m_zStream.reset();
			Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Unable to initialize zlib for CSO decompression."));
			return false;
		}
		// Tells CloseFile that inflateEnd is due; it is set only once inflateInit2 has succeeded.
		m_zStreamLive = true;
	}
	return true;
}

ThreadedFileReader::ChunkDescriptor CsoFileReader::GetChunk(uint64_t offset)
{
	ChunkDescriptor chunk;
	if (offset >= m_totalSize)
		return chunk;
	// With 2048-byte frames, offset 5000 falls in chunk 5000 >> 11 = 2, which starts at 4096.
	chunk.id = static_cast<int64_t>(offset >> m_frameShift);
	chunk.offset = static_cast<uint64_t>(chunk.id) << m_frameShift;
	chunk.length = m_frameSize;
	return chunk;
}

// dst must have room for a whole frame even when fewer bytes are expected, because both codecs are
// given m_frameSize as its capacity.
uint32_t CsoFileReader::DecodeFrame(void* dst, const uint8_t* src, uint32_t src_size, uint32_t expected)
{
	uint32_t produced = 0;
	if (m_useLZ4)
	{
		// Decoding stops at the bytes the frame holds: a stored frame may end in alignment padding,
		// which is no part of the block.
		const int result = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(src), static_cast<char*>(dst),
			static_cast<int>(src_size), static_cast<int>(expected), static_cast<int>(m_frameSize));
		produced = (result > 0) ? static_cast<uint32_t>(result) : 0;
	}
	else if (m_zStreamLive)
	{
		m_zStream->next_in = const_cast<Bytef*>(src);
		m_zStream->avail_in = src_size;
		m_zStream->next_out = static_cast<Bytef*>(dst);
		m_zStream->avail_out = m_frameSize;
		// The whole frame is in memory, so one call must reach the end of the stream; any other
		// status counts as failure.
		const int status = inflate(m_zStream.get(), Z_FINISH);
		produced = (status == Z_STREAM_END) ? static_cast<uint32_t>(m_zStream->total_out) : 0;
		// Needed after a failure too: it readies the stream for the next frame and returns
		// total_out to zero, from which the next size is taken.
		inflateReset(m_zStream.get());
	}

	// A frame decodes to a whole frame; only the last one may stop at the end of the image.
	if (produced == 0 || produced != expected)
	{
		Console::ErrorFmt("Unable to decompress CSO frame using {}", m_useLZ4 ? "lz4" : "zlib");
		return 0;
	}
	return produced;
}

int CsoFileReader::ReadChunk(void* dst, int64_t chunk_id)
{
	if (chunk_id < 0)
		return -1;
	if (static_cast<uint64_t>(chunk_id) >= m_frames || !m_index)
		return 0;

	const uint32_t entry = m_index[chunk_id];
	// Valid for the last frame as well, because the index holds one entry more than there are
	// frames.
	const uint32_t next = m_index[chunk_id + 1];
	const uint64_t position = static_cast<uint64_t>(entry & POSITION_MASK) << m_indexShift;
	const uint64_t next_position = static_cast<uint64_t>(next & POSITION_MASK) << m_indexShift;
	if (next_position < position)
		return 0;
	const uint64_t stored = next_position - position;

	// What the frame decodes to: a whole frame, less for the last one when the image ends inside it.
	const uint64_t frame_offset = static_cast<uint64_t>(chunk_id) << m_frameShift;
	// For a 5000-byte image in 2048-byte frames, chunk 2 starts at 4096 and yields 904 bytes. The
	// subtraction cannot wrap, as chunk_id is below m_frames.
	const uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(m_frameSize, m_totalSize - frame_offset));

	if (entry & UNCOMPRESSED_FLAG)
	{
		if (m_fileCopy)
		{
			if (position >= static_cast<uint64_t>(m_fileCopySize))
				return 0;
			const uint64_t count =
				std::min<uint64_t>({m_frameSize, stored, static_cast<uint64_t>(m_fileCopySize) - position});
			std::memcpy(dst, m_fileCopy.get() + position, count);
			return static_cast<int>(count);
		}
		if (FileSystem::FSeek64(m_src, static_cast<int64_t>(position), SEEK_SET) != 0)
		{
			Console::Error("Unable to seek to uncompressed CSO data.");
			return 0;
		}
		return static_cast<int>(std::fread(dst, 1, m_frameSize, m_src));
	}

	// A stored frame never holds more than the read buffer: anything else is a damaged index.
	if (stored > m_maxStoredSize)
	{
		Console::ErrorFmt("Unable to decompress CSO frame using {}", m_useLZ4 ? "lz4" : "zlib");
		return 0;
	}

	const uint8_t* input;
	uint32_t input_size;
	if (m_fileCopy)
	{
		if (position >= static_cast<uint64_t>(m_fileCopySize))
			return 0;
		input = m_fileCopy.get() + position;
		input_size = static_cast<uint32_t>(std::min<uint64_t>(stored, static_cast<uint64_t>(m_fileCopySize) - position));
	}
	else
	{
		if (FileSystem::FSeek64(m_src, static_cast<int64_t>(position), SEEK_SET) != 0)
		{
			Console::Error("Unable to seek to compressed CSO data.");
			return 0;
		}
		input = m_readBuffer.get();
		input_size = static_cast<uint32_t>(std::fread(m_readBuffer.get(), 1, stored, m_src));
	}

	const uint32_t produced = DecodeFrame(dst, input, input_size, expected);
	if (produced == 0)
		return 0;
	// The end of the last frame past the image reads as zeros.
	if (produced < m_frameSize)
		std::memset(static_cast<uint8_t*>(dst) + produced, 0, m_frameSize - produced);
	// Reports a full frame even for a padded last one, matching the length GetChunk gives.
	return static_cast<int>(m_frameSize);
}

bool CsoFileReader::PrecacheFile(ProgressCallback* progress, Error* error)
{
	if (!m_src)
		return false;

	const int64_t size = FileSystem::FileSize(m_src);
	if (size < 0)
		return false;
	if (!HasMemoryForPrecache(static_cast<uint64_t>(size), error))
		return false;

	m_fileCopy.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
	if (!m_fileCopy)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Failed to allocate memory for precaching."));
		return false;
	}
	if (FileSystem::FSeek64(m_src, 0, SEEK_SET) != 0 ||
		FileSystem::ReadFileWithProgress(m_src, m_fileCopy.get(), static_cast<size_t>(size), progress, error) !=
			static_cast<size_t>(size))
	{
		// ReadChunk chooses its source by whether this copy exists, so a partial one must go. The
		// file is still open, and reading from it goes on as before.
		m_fileCopy.reset();
		return false;
	}

	m_fileCopySize = size;
	// Compressed frames are now decoded straight from the copy, so the buffer is not needed; the
	// stored-size limit outlives it in m_maxStoredSize.
	m_readBuffer.reset();
	m_readBufferSize = 0;
	std::fclose(m_src);
	m_src = nullptr;
	return true;
}

void CsoFileReader::CloseFile()
{
	m_fileName.clear();
	if (m_src)
	{
		std::fclose(m_src);
		m_src = nullptr;
	}
	m_fileCopy.reset();
	m_fileCopySize = 0;
	if (m_zStreamLive)
	{
		inflateEnd(m_zStream.get());
		m_zStreamLive = false;
	}
	m_zStream.reset();
	m_readBuffer.reset();
	m_readBufferSize = 0;
	m_index.reset();
	m_maxStoredSize = 0;
	// With the counts at zero and the index gone, GetChunk, ReadChunk and GetBlockCount find
	// nothing until the next successful open.
	m_frames = 0;
	m_totalSize = 0;
	m_fileSize = 0;
}

uint32_t CsoFileReader::GetBlockCount() const
{
	// Keeps the unsigned subtraction below from wrapping. A partial sector at the end is not
	// counted.
	if (m_totalSize <= m_dataStart)
		return 0;
	return static_cast<uint32_t>((m_totalSize - m_dataStart) / m_sectorSize);
}
