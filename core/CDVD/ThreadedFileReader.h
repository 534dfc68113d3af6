// The base of every disc-image reader. It turns requests for a run of sectors into byte ranges of the
// image's data stream and serves them from a cache of two buffers of decoded chunks or from its
// subclass, with one worker thread ("ISO Decompress") that serves queued reads and reads ahead after
// every request. A subclass only knows its container: how the data stream is cut into chunks, how
// one chunk is read and decoded, how the file is opened, precached and closed, and how many sectors
// it holds.
//
// A subclass's destructor calls Close(): the worker is then idle and never calls into a subclass
// that is going away.
#pragma once

#include "common/Threading.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class Error;
class ProgressCallback;

class ThreadedFileReader
{
public:
	// The chunk that holds a data-stream offset. id is -1 (offset and length 0) at or past the end.
	struct ChunkDescriptor
	{
		int64_t id = -1;
		uint64_t offset = 0;
		uint32_t length = 0;
	};

	// Buffers are at least this large, so that one holds a whole 128 KiB chunk of a plain image.
	static constexpr uint32_t MIN_BUFFER_SIZE = 131072;
	// No reader's chunk is larger: every size a reader takes from an image for its chunks is checked
	// against it at open, and a larger chunk is never given a buffer.
	static constexpr uint32_t MAX_CHUNK_SIZE = 16 * 1024 * 1024;

	// The chunk holding a data-stream byte offset.
	virtual ChunkDescriptor GetChunk(uint64_t offset) = 0;
	// Reads and decodes one whole chunk into dst. The bytes written (the chunk's length on success);
	// 0 or less is a failure, -1 for a negative id.
	virtual int ReadChunk(void* dst, int64_t chunk_id) = 0;

protected:
	virtual bool OpenFile(std::string filename, Error* error) = 0;
	// The base fails with "Precaching is not supported for this file format.".
	virtual bool PrecacheFile(ProgressCallback* progress, Error* error);
	virtual void CloseFile() = 0;

public:
	virtual ~ThreadedFileReader();

	// Sectors in the image, of m_sectorSize bytes (of m_unitSize bytes where a subclass sets it).
	virtual uint32_t GetBlockCount() const = 0;

	// Stops the worker's work, then opens the file. Fails with a message when the worker thread could
	// not be started.
	bool Open(std::string filename, Error* error);
	// Stops the worker's work, empties both buffers (keeping their memory) and closes the file.
	void Close();
	// Reads the whole image into memory, where the format allows it.
	bool Precache(ProgressCallback* progress, Error* error);

	// Synchronous read of count sectors from sector into dst; the bytes delivered.
	int ReadBlocksNow(void* dst, uint32_t sector, uint32_t count);
	// Asynchronous read; returns at once. Follow it with WaitForRead.
	void QueueBlocksRead(void* dst, uint32_t sector, uint32_t count);
	// Waits until the queued read is served; the bytes delivered.
	int WaitForRead();

	// Plain stores, made while no read is in flight.
	void SetSectorSize(uint32_t bytes) { m_sectorSize = bytes; }
	void SetDataStart(uint32_t bytes) { m_dataStart = bytes; }

	const std::string& GetFileName() const { return m_fileName; }

protected:
	ThreadedFileReader();

	ThreadedFileReader(const ThreadedFileReader&) = delete;
	ThreadedFileReader& operator=(const ThreadedFileReader&) = delete;

	// Whether required bytes fit in the available physical memory less 2 GiB. Otherwise false with
	// "Not enough memory available for precaching ({:.2f} GB required).".
	static bool HasMemoryForPrecache(uint64_t required, Error* error);
	// As above, against `available` bytes of physical memory.
	static bool HasMemoryForPrecache(uint64_t required, uint64_t available, Error* error);

	std::string m_fileName;
	// Byte offset of sector 0 in the data stream.
	uint32_t m_dataStart = 0;
	// Bytes delivered per sector.
	uint32_t m_sectorSize = 2048;
	// Bytes each sector occupies in the data stream when that differs from m_sectorSize (units of
	// which only the first m_sectorSize bytes are delivered); 0 when it does not.
	uint32_t m_unitSize = 0;

private:
	// One cache buffer: whole decoded chunks from offset on. size 0 means empty. The memory grows on
	// demand and is freed only by the destructor.
	struct ChunkBuffer
	{
		uint8_t* data = nullptr;
		uint64_t offset = 0;
		// Raised (release) only after the bytes below it are written.
		std::atomic<uint32_t> size{0};
		uint32_t capacity = 0;
	};

	void ReadThreadMain();
	// Sets m_cancelWork, forgets the pending request and waits until the worker is idle.
	void StopWork();
	// Serves what the buffers hold of the range, advancing dst, offset and length past it. True when
	// the whole range was served and the chunk after it is cached too.
	bool CopyFromBuffers(uint8_t*& dst, uint64_t& offset, uint32_t& length);
	// A buffer holding the whole chunk, reading it into the buffer to replace when none does. The
	// worker takes the mutex around emptying that buffer; other callers hold it already.
	ChunkBuffer* LoadChunkBuffer(const ChunkDescriptor& chunk, bool on_worker);
	// Fills the range from the buffers or the subclass; false when a chunk fails or work is cancelled.
	bool FillRequest(uint8_t* dst, uint64_t offset, uint32_t length, bool on_worker);
	// Fills the buffer holding the chunk at offset with the chunks after it, then at most one more
	// buffer; gives way as soon as a new request is posted.
	void ReadAhead(uint64_t offset);
	// Copies length data-stream bytes from stream offset on; with a unit size, the first
	// m_sectorSize bytes of each unit. The bytes written to dst.
	uint32_t CopyUnits(uint8_t* dst, const uint8_t* src, uint32_t length, uint64_t offset) const;
	// Posts a request (a null target reads ahead only) and wakes the worker. With the mutex held.
	void PostRequest(uint8_t* target, uint64_t offset, uint32_t length);

	// Bytes written to the caller's destination by the current request.
	std::atomic<uint32_t> m_bytesDelivered{0};
	// Destination of the request the worker must serve; null for a read-ahead or once served.
	std::atomic<uint8_t*> m_pendingTarget{nullptr};
	uint64_t m_pendingOffset = 0;
	// 0: nothing to do.
	uint32_t m_pendingLength = 0;
	// Makes the worker abandon the request in progress.
	std::atomic<bool> m_cancelWork{false};

	ChunkBuffer m_buffers[2];
	// The buffer to reuse on the next cache miss.
	uint32_t m_replaceIndex = 0;

	Threading::Thread m_readThread;
	bool m_threadStarted = false;
	// One mutex and one condition variable for both directions of signalling.
	std::mutex m_mutex;
	std::condition_variable m_condition;
	std::atomic<bool> m_stopThread{false};
	// True while the worker handles a request and its read-ahead.
	bool m_threadBusy = false;
};
