// Plays a block dump ("BDV2", written by OutputIsoFile) back as a disc image: one chunk per sector,
// found through an index of the sector numbers of the records. Sectors the dump does not hold fail.
#pragma once

#include "core/CDVD/ThreadedFileReader.h"

#include <cstdio>
#include <vector>

class BlockdumpFileReader final : public ThreadedFileReader
{
public:
	// Bytes of sector data a record may hold: a raw sector with its sub-channel data.
	static constexpr uint32_t MAX_BLOCK_SIZE = 2448;

	BlockdumpFileReader();
	~BlockdumpFileReader() override;

	ChunkDescriptor GetChunk(uint64_t offset) override;
	int ReadChunk(void* dst, int64_t chunk_id) override;
	uint32_t GetBlockCount() const override;

protected:
	bool OpenFile(std::string filename, Error* error) override;
	void CloseFile() override;

private:
	std::FILE* m_file = nullptr;
	uint32_t m_blockSize = 0;
	uint32_t m_blocks = 0;
	int32_t m_blockOffset = 0;
	// The sector number of each record with the record's place in the file, ordered by sector and,
	// for a sector recorded twice, by record: a lookup finds the first record of a sector in
	// logarithmic time (a sector of a dump with small blocks is many chunks).
	struct IndexEntry
	{
		int32_t sector;
		uint32_t record;
	};
	std::vector<IndexEntry> m_index;
};
