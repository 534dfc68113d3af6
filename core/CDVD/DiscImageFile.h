// An opened disc image seen as a disc: it picks the reader for the file by its extension, finds how
// sectors are laid out in the image and what kind of disc it is, and reads single sectors, at once
// or in two steps (start, then finish), in the sector formats the drive asks for. The disc-image
// access table (cdvdImageTable) reads through the one instance of the process.
#pragma once

#include "core/CDVD/CdvdAccess.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class Error;
class ThreadedFileReader;

enum class DiscImageType : int32_t
{
	Illegal = 0,
	CD = 1,
	DVD = 2,
	AudioCD = 3,
	DVD9 = 4,
};

// "Illegal media", "CD", "DVD", "Audio CD", "DVD9 (dual-layer)"; "Unknown or corrupt" for any other.
const char* DiscImageTypeName(DiscImageType type);

class DiscImageFile
{
public:
	// A 2048-byte image's data sits at byte 24 of a raw-sector frame: after the 12 sync bytes, the
	// 4-byte header and the 8-byte Mode 2 sub-header.
	static constexpr int32_t USER_DATA_OFFSET = 24;
	// Bytes before sector 0 in images that keep the 150-sector gap of 2048 bytes.
	static constexpr int32_t GAP_OFFSET = 307200;

	DiscImageFile();
	~DiscImageFile();

	DiscImageFile(const DiscImageFile&) = delete;
	DiscImageFile& operator=(const DiscImageFile&) = delete;

	bool Open(std::string path, Error* error);
	void Close();

	bool IsOpened() const { return m_reader != nullptr; }
	ThreadedFileReader* GetReader() const { return m_reader.get(); }
	DiscImageType GetType() const { return m_type; }
	uint32_t GetBlockCount() const { return m_blocks; }
	int32_t GetBlockOffset() const { return m_blockofs; }

	// Reads one sector whole into dst + block offset; dst holds CDVD_SECTOR_BUFFER_SIZE bytes. The
	// bytes delivered, or -1 (logged) for a sector past the end.
	int ReadSectorNow(uint8_t* dst, uint32_t lsn);

	// Starts reading a sector into the read buffer; a sector already there is not read again.
	void StartRead(uint32_t lsn);
	// Waits for the started read and copies the part the read mode asks for, the bytes before the
	// image's block zero-filled (with the sector's address and mode in the header of a CD). 0, or -1
	// when the read failed. A sector past the end copies nothing and returns 0.
	int FinishRead(uint8_t* dst, int32_t mode);

private:
	// The reader for a path's extension (the plain reader for any other).
	static std::unique_ptr<ThreadedFileReader> CreateReader(std::string_view path);

	bool DetectLayout();
	bool TryLayout(uint32_t block_size, int32_t data_offset, int32_t block_offset);
	void ResetState();

	std::string m_filename;
	std::unique_ptr<ThreadedFileReader> m_reader;
	int32_t m_current_lsn = -1;
	DiscImageType m_type = DiscImageType::Illegal;
	// Bytes before sector 0 in the image.
	int32_t m_offset = 0;
	// Where a block of the image lies in a 2352-byte raw-sector frame (user data at frame byte 24).
	int32_t m_blockofs = 0;
	uint32_t m_blocksize = 0;
	uint32_t m_blocks = 0;
	bool m_read_inprogress = false;
	// The sector the read buffer holds or is receiving; -1 for none.
	int32_t m_read_lsn = -1;
	std::array<uint8_t, CDVD_SECTOR_BUFFER_SIZE> m_readbuffer = {};
};
