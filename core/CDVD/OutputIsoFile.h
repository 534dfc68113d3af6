// The block-dump writer: records the sectors read from a disc, each once, in the order they were
// first read ("BDV2" files). Any other version writes a plain image, each sector at its position.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

class OutputIsoFile
{
public:
	// The version of a block dump; any other version writes a plain image.
	static constexpr uint32_t BLOCK_DUMP_VERSION = 2;
	// The file header of a block dump: magic, block size, block count, block offset.
	static constexpr uint32_t HEADER_SIZE = 16;

	OutputIsoFile();
	~OutputIsoFile();

	OutputIsoFile(const OutputIsoFile&) = delete;
	OutputIsoFile& operator=(const OutputIsoFile&) = delete;

	// Closes what was open, then creates the file. On failure every number is 0 and nothing is open.
	bool Create(std::string path, uint32_t version);

	// Takes the layout of the sectors to come; a block dump writes it as its header.
	void WriteHeader(int32_t block_offset, uint32_t block_size, uint32_t block_count);

	// Writes block size bytes of the buffer, from the block offset on, as the given sector. The
	// buffer holds at least block offset + block size bytes. A block dump keeps the first copy of a
	// sector only.
	void WriteSector(const uint8_t* src, uint32_t lsn);

	// One write; a short write reports the error to the user and closes the file.
	void WriteBuffer(const void* data, size_t length);

	void Close();

	bool IsOpened() const { return m_outputStream != nullptr; }
	uint32_t GetBlockSize() const { return m_blocksize; }
	const std::string& GetFileName() const { return m_filename; }

private:
	std::string m_filename;
	uint32_t m_version = 0;
	int32_t m_offset = 0;
	int32_t m_blockofs = 0;
	uint32_t m_blocksize = 0;
	uint32_t m_blocks = 0;
	// Sectors written so far (block dumps only).
	std::unordered_set<uint32_t> m_dtable;
	std::FILE* m_outputStream = nullptr;
};
