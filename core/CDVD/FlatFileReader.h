// Plain sector images (".iso", ".bin" and every extension no other reader claims), read in fixed
// 128 KiB chunks, and precached whole into memory on request.
#pragma once

#include "core/CDVD/ThreadedFileReader.h"

#include <cstdio>
#include <memory>

class FlatFileReader final : public ThreadedFileReader
{
public:
	static constexpr uint32_t CHUNK_SHIFT = 17;
	static constexpr uint32_t CHUNK_SIZE = 1u << CHUNK_SHIFT;

	FlatFileReader();
	~FlatFileReader() override;

	ChunkDescriptor GetChunk(uint64_t offset) override;
	int ReadChunk(void* dst, int64_t chunk_id) override;
	uint32_t GetBlockCount() const override;

protected:
	bool OpenFile(std::string filename, Error* error) override;
	bool PrecacheFile(ProgressCallback* progress, Error* error) override;
	void CloseFile() override;

private:
	std::FILE* m_file = nullptr;
	// The whole file after precaching; kept until replaced or the reader goes.
	std::unique_ptr<uint8_t[]> m_fileCopy;
	uint64_t m_fileSize = 0;
};
