// CHD images (compressed hunks of data), read through the CHD module. Its chunks are the CHD's hunks.
// A differential CHD's parent is looked for in the child's folder, through a process-wide cache of
// the headers of CHD files seen in such searches; the image length comes from the CD track metadata
// (only the first track is presented), and every sector occupies a CHD unit of its own size (2352 or
// 2448 bytes for CD images). A CHD can be precached together with all its parents.
#pragma once

#include "core/CDVD/ThreadedFileReader.h"

#include "chd/chd.h"

#include <cstdio>
#include <utility>

class ChdFileReader final : public ThreadedFileReader
{
public:
	// Levels of parents a CHD may need: a file at this depth that still needs one is refused.
	static constexpr uint32_t MAX_PARENTS = 32;

	ChdFileReader();
	~ChdFileReader() override;

	ChunkDescriptor GetChunk(uint64_t offset) override;
	int ReadChunk(void* dst, int64_t chunk_id) override;
	uint32_t GetBlockCount() const override;

protected:
	bool OpenFile(std::string filename, Error* error) override;
	bool PrecacheFile(ProgressCallback* progress, Error* error) override;
	void CloseFile() override;

private:
	// Opens the CHD in the stream (taken over on success, closed on failure), finding its parents.
	static chd_file* OpenChd(const std::string& path, std::FILE*& stream, Error* error, uint32_t parent_level);
	// (success, frames of the first track: pregap + frames + postgap).
	std::pair<bool, uint64_t> ReadTrackFrames() const;

	chd_file* m_chd = nullptr;
	// Bytes of the data stream the reader presents.
	uint64_t m_imageLength = 0;
	uint32_t m_hunkSize = 0;
};

// Whether a candidate's header is the parent the child's header names (digests that are all zero
// are not compared).
bool ChdHeaderIsParent(const chd_header& child, const chd_header& candidate);
