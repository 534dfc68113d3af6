// Frame-compressed images: CSO files, whose frames are raw deflate streams, and ZSO files, whose
// frames are LZ4 blocks. Both share one header and one frame index; each frame is one chunk. The
// magic in the file decides the codec.
#pragma once

#include "core/CDVD/ThreadedFileReader.h"

#include <cstdio>
#include <memory>

typedef struct z_stream_s z_stream;

class CsoFileReader final : public ThreadedFileReader
{
public:
	static constexpr uint32_t HEADER_SIZE = 24;

	CsoFileReader();
	~CsoFileReader() override;

	ChunkDescriptor GetChunk(uint64_t offset) override;
	int ReadChunk(void* dst, int64_t chunk_id) override;
	uint32_t GetBlockCount() const override;

protected:
	bool OpenFile(std::string filename, Error* error) override;
	bool PrecacheFile(ProgressCallback* progress, Error* error) override;
	void CloseFile() override;

private:
	bool LoadHeader(Error* error);
	bool CheckHeader(const uint8_t* header, Error* error);
	bool LoadIndex(Error* error);
	// Decodes a stored frame into dst; the bytes produced, 0 on failure.
	uint32_t DecodeFrame(void* dst, const uint8_t* src, uint32_t src_size, uint32_t expected);

	uint32_t m_frameSize = 0;
	uint8_t m_frameShift = 0;
	uint8_t m_indexShift = 0;
	bool m_useLZ4 = false;
	// One stored frame: max(frame size + 2^index shift, 256 KiB) bytes.
	std::unique_ptr<uint8_t[]> m_readBuffer;
	uint32_t m_readBufferSize = 0;
	// The most a frame may store; the read buffer's size, kept when precaching frees the buffer.
	uint32_t m_maxStoredSize = 0;
	// Frames + 1 entries.
	std::unique_ptr<uint32_t[]> m_index;
	uint64_t m_frames = 0;
	uint64_t m_totalSize = 0;
	std::FILE* m_src = nullptr;
	uint64_t m_fileSize = 0;
	// The whole file after precaching; frames then come from it alone.
	std::unique_ptr<uint8_t[]> m_fileCopy;
	int64_t m_fileCopySize = 0;
	std::unique_ptr<z_stream> m_zStream;
	bool m_zStreamLive = false;
};
