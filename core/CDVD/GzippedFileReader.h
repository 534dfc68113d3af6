// Disc images compressed as one gzip (or zlib) stream. Random access into the deflate stream goes
// through access points: positions where decoding can restart, each with the 32 KiB of output before
// it. The list is built once by decoding the whole file, saved as an index file beside the image (or
// where the "GzipIsoIndexTemplate" setting says) and loaded on later opens. A chunk is one 4 MiB span
// of uncompressed data; sequential chunks continue the running decoder instead of restarting.
#pragma once

#include "core/CDVD/ThreadedFileReader.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

typedef struct z_stream_s z_stream;

#pragma pack(push, 1)
// One access point, as in memory and in the index file.
struct GzipAccessPoint
{
	// Uncompressed offset of the point.
	int64_t out;
	// Position in the file of the first byte that holds bits of the next block.
	int64_t in;
	// Bits of the byte before that position that belong to the next block, 0 to 7.
	int32_t bits;
	// The last 32 KiB of output before the point, oldest first.
	uint8_t window[32768];
};

// The index file's header after its magic. The point field is always 0 in the file.
struct GzipAccessIndexHeader
{
	int32_t have;
	int32_t size;
	uint64_t list;
	int32_t span;
	int64_t uncompressed_size;
};
#pragma pack(pop)
static_assert(sizeof(GzipAccessPoint) == 32788);
static_assert(sizeof(GzipAccessIndexHeader) == 28);

class GzippedFileReader final : public ThreadedFileReader
{
public:
	static constexpr int32_t SPAN = 4194304;
	static constexpr uint32_t WINDOW_SIZE = 32768;
	static constexpr uint32_t INPUT_SIZE = 65536;
	// The index file starts with this text (no terminator).
	static constexpr char INDEX_MAGIC[] = "KORVU.index.gzip.v1|";
	static constexpr uint32_t INDEX_MAGIC_SIZE = 20;
	static constexpr const char* DEFAULT_INDEX_TEMPLATE = "$(f).pindex.tmp";

	GzippedFileReader();
	~GzippedFileReader() override;

	ChunkDescriptor GetChunk(uint64_t offset) override;
	int ReadChunk(void* dst, int64_t chunk_id) override;
	uint32_t GetBlockCount() const override;

	// Where the index of an image lies after a template; empty with the reason in error when the
	// template is not usable.
	static std::string GetIndexPath(std::string_view image_path, std::string_view index_template, Error* error);

protected:
	bool OpenFile(std::string filename, Error* error) override;
	void CloseFile() override;

private:
	struct Index
	{
		std::vector<GzipAccessPoint> points;
		int32_t span = SPAN;
		int64_t uncompressed_size = 0;
	};

	bool LoadOrBuildIndex(Error* error);
	// The saved index, or null (logged) when it is missing or unusable.
	std::unique_ptr<Index> LoadIndex(const std::string& index_path);
	// Decodes the whole file; a zlib error code on failure.
	int BuildIndex(Index* index);
	void SaveIndex(const Index& index, const std::string& index_path);

	void EndDecoder();
	// Decodes into dst until it is full or the stream ends; 0, or a zlib error code. *stream_end is
	// set when the stream ended.
	int Decode(uint8_t* dst, uint32_t length, uint32_t* produced, bool* stream_end);

	std::unique_ptr<Index> m_index;
	std::FILE* m_src = nullptr;
	uint64_t m_fileSize = 0;

	// The running decoder: where its output stopped and the next compressed byte it has not used.
	uint64_t m_outPosition = 0;
	uint64_t m_inPosition = 0;
	std::unique_ptr<z_stream> m_zStream;
	bool m_running = false;
	std::unique_ptr<uint8_t[]> m_input;
};
