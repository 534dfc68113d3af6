/*
 * Serves sector reads of a disc image from two chunk buffers, while a worker thread decodes what
 * is missing and then reads ahead. A read first takes what the buffers hold; a blocking read
 * decodes the rest itself if the worker is idle, and otherwise the rest is posted as the single
 * pending request, whose target turns null once it is finished or dropped. The mutex guards that
 * request and the busy flag, while atomic buffer sizes publish decoded data. Opening, closing and
 * precaching stop the worker first.
 */
#include "core/CDVD/ThreadedFileReader.h"

#include "common/Error.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	// Memory left to everything else when an image is precached.
	constexpr uint64_t PRECACHE_RESERVE = 2147483648ull;

	struct StreamRange
	{
		uint64_t offset;
		uint32_t length;
	};

	// Where count sectors from sector lie in the data stream, each taking unit bytes from data_start on.
	StreamRange SectorRange(uint32_t sector, uint32_t count, uint32_t unit, uint32_t data_start)
	{
		// Widened before multiplying, so offsets past 4 GB do not wrap: sector 3000000 of 2048
		// bytes starts at 6144000000.
		return {static_cast<uint64_t>(sector) * unit + data_start, count * unit};
	}
} // namespace

ThreadedFileReader::ThreadedFileReader()
{
	// The new thread just waits until a request is posted, so it touches no file yet. If it cannot
	// start, Open refuses and the destructor has nothing to join.
	m_threadStarted = m_readThread.Start([this]() { ReadThreadMain(); });
}

ThreadedFileReader::~ThreadedFileReader()
{
	if (m_threadStarted)
	{
		m_cancelWork.store(true, std::memory_order_relaxed);
		m_stopThread.store(true, std::memory_order_relaxed);
		{
			// Taken and released so that the worker is either already waiting or has yet to check
			// the stop flag; otherwise the notification could fall between its check and its wait.
			std::lock_guard lock(m_mutex);
		}
		m_condition.notify_all();
		m_readThread.Join();
	}
	for (ChunkBuffer& buffer : m_buffers)
		std::free(buffer.data);
}

bool ThreadedFileReader::PrecacheFile(ProgressCallback*, Error* error)
{
	Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "Precaching is not supported for this file format."));
	return false;
}

bool ThreadedFileReader::HasMemoryForPrecache(uint64_t required, Error* error)
{
	return HasMemoryForPrecache(required, HostSys::GetAvailablePhysicalMemory(), error);
}

bool ThreadedFileReader::HasMemoryForPrecache(uint64_t required, uint64_t available, Error* error)
{
	// Avoids an unsigned wrap when no more than the reserve is available. With 6 GB available, up
	// to 4 GB may be used.
	const uint64_t limit = (available > PRECACHE_RESERVE) ? (available - PRECACHE_RESERVE) : 0;
	if (required <= limit)
		return true;

	// The message includes the reserve: an image of 3 GB is reported as needing 5.00 GB.
	const double gigabytes = static_cast<double>(required + PRECACHE_RESERVE) / static_cast<double>(1ull << 30);
	Error::SetStringFmt(error,
		Host::TranslateToStringView(CDVD_TR_CONTEXT, "Not enough memory available for precaching ({:.2f} GB required)."),
		gigabytes);
	return false;
}

bool ThreadedFileReader::Open(std::string filename, Error* error)
{
	if (!m_threadStarted)
	{
		Error::SetString(error, Host::TranslateToStringView(CDVD_TR_CONTEXT, "The disc image's reading thread could not be started."));
		return false;
	}
	StopWork();
	return OpenFile(std::move(filename), error);
}

void ThreadedFileReader::Close()
{
	StopWork();
	// Size 0 marks a buffer as empty while its memory is kept for the next file. The worker must
	// have stopped by now, since it could otherwise fill a buffer again from the old file.
	for (ChunkBuffer& buffer : m_buffers)
		buffer.size.store(0, std::memory_order_relaxed);
	CloseFile();
}

bool ThreadedFileReader::Precache(ProgressCallback* progress, Error* error)
{
	StopWork();
	if (progress)
		progress->SetStatusText(
		fmt::format(fmt::runtime(Host::TranslateToStringView(CDVD_TR_CONTEXT, "Precaching {}...")), Path::GetFileName(m_fileName))
			.c_str());
	return PrecacheFile(progress, error);
}

void ThreadedFileReader::StopWork()
{
	// Set before the mutex is taken, so that a worker in the middle of a request or read-ahead
	// gives up at its next chunk. It stays set until the next read clears it.
	m_cancelWork.store(true, std::memory_order_relaxed);
	std::unique_lock lock(m_mutex);
	m_pendingLength = 0;
	// A queued read the worker has not taken yet is dropped too, so that WaitForRead returns.
	m_pendingTarget.store(nullptr, std::memory_order_release);
	m_condition.notify_all();
	m_condition.wait(lock, [this]() { return !m_threadBusy; });
}

uint32_t ThreadedFileReader::CopyUnits(uint8_t* dst, const uint8_t* src, uint32_t length, uint64_t offset) const
{
	if (m_unitSize == 0)
	{
		std::memcpy(dst, src, length);
		return length;
	}

	// A range may start or end inside a unit (a unit across two chunks): the position within the
	// unit says which bytes are delivered.
	uint32_t written = 0;
	// Example with 2352-byte units holding 2048-byte sectors: 400 bytes starting at 2000 within a
	// unit deliver 48, skip the 304 left in that unit and deliver 48 of the next, 96 in all.
	uint32_t in_unit = static_cast<uint32_t>((offset - m_dataStart) % m_unitSize);
	uint32_t pos = 0;
	while (pos < length)
	{
		const uint32_t step = std::min(length - pos, m_unitSize - in_unit);
		if (in_unit < m_sectorSize)
		{
			const uint32_t take = std::min(step, m_sectorSize - in_unit);
			std::memcpy(dst + written, src + pos, take);
			written += take;
		}
		pos += step;
		in_unit = 0;
	}
	return written;
}

bool ThreadedFileReader::CopyFromBuffers(uint8_t*& dst, uint64_t& offset, uint32_t& length)
{
	// Starts the count for a new request; FillRequest later adds its share to it.
	m_bytesDelivered.store(0, std::memory_order_relaxed);
	uint64_t end = 0;
	bool result = false;

	// Twice round: a request whose start is in buffer 1 and whose rest is in buffer 0 is served too.
	for (uint32_t visit = 0; visit < 4; visit++)
	{
		ChunkBuffer& buffer = m_buffers[visit & 1];
		const uint32_t size = buffer.size.load(std::memory_order_acquire);
		if (size == 0)
			continue;

		if (length > 0 && offset >= buffer.offset && offset < buffer.offset + size)
		{
			const uint32_t inner = static_cast<uint32_t>(offset - buffer.offset);
			const uint32_t take = std::min(length, size - inner);
			const uint32_t written = CopyUnits(dst, buffer.data + inner, take, offset);
			m_bytesDelivered.fetch_add(written, std::memory_order_relaxed);
			dst += written;
			offset += take;
			length -= take;
			if (length == 0)
				end = buffer.offset + size;
		}

		// True only if the request is complete and a buffer starts right where the last one used
		// ends, so the worker need not be woken. With buffers at 0 and 65536 of 65536 bytes each,
		// 10000 bytes from 60000 come as 5536 and 4464, yet the result is false because nothing
		// buffered starts at 131072.
		if (end != 0 && buffer.offset == end)
			result = true;
	}
	return result;
}

ThreadedFileReader::ChunkBuffer* ThreadedFileReader::LoadChunkBuffer(const ChunkDescriptor& chunk, bool on_worker)
{
	for (uint32_t i = 0; i < 2; i++)
	{
		ChunkBuffer& buffer = m_buffers[i];
		const uint32_t size = buffer.size.load(std::memory_order_acquire);
		if (size > 0 && buffer.offset <= chunk.offset && buffer.offset + size >= chunk.offset + chunk.length)
		{
			// The other buffer is replaced next, so the one in use now survives the following
			// load.
			m_replaceIndex = i ^ 1;
			return &buffer;
		}
	}

	if (chunk.length > MAX_CHUNK_SIZE)
		return nullptr;

	ChunkBuffer& buffer = m_buffers[m_replaceIndex];
	{
		// Callers on other threads hold the mutex already.
		std::unique_lock<std::mutex> lock;
		if (on_worker)
			lock = std::unique_lock(m_mutex);

		const uint32_t needed = std::max(chunk.length, MIN_BUFFER_SIZE);
		if (buffer.capacity < needed)
		{
			std::free(buffer.data);
			buffer.data = static_cast<uint8_t*>(std::malloc(needed));
			buffer.capacity = buffer.data ? needed : 0;
			if (!buffer.data)
			{
				buffer.size.store(0, std::memory_order_relaxed);
				return nullptr;
			}
		}
		// Makes CopyFromBuffers pass over this buffer, so the worker can fill it after letting go
		// of the mutex.
		buffer.size.store(0, std::memory_order_relaxed);
	}

	const int read = ReadChunk(buffer.data, chunk.id);
	if (read <= 0)
		return nullptr;
	// A chunk that claims more than it was given room for is cut to what the buffer holds.
	buffer.offset = chunk.offset;
	// Stored last and with release order: a thread that sees the new size also sees the offset and
	// bytes it covers.
	buffer.size.store(std::min(static_cast<uint32_t>(read), buffer.capacity), std::memory_order_release);
	m_replaceIndex ^= 1;
	return &buffer;
}

bool ThreadedFileReader::FillRequest(uint8_t* dst, uint64_t offset, uint32_t length, bool on_worker)
{
	uint32_t written = 0;
	while (length > 0)
	{
		if (m_cancelWork.load(std::memory_order_relaxed))
			return false;

		const ChunkDescriptor chunk = GetChunk(offset);
		if (chunk.id < 0)
			return false;

		if (m_unitSize == 0 && chunk.offset == offset && chunk.length <= length)
		{
			// Whole chunk: straight into the destination.
			const int read = ReadChunk(dst, chunk.id);
			// An empty chunk would never move the offset on, so it fails the request instead of
			// looping for ever.
			if (read < static_cast<int>(chunk.length) || chunk.length == 0)
				return false;
			dst += chunk.length;
			offset += chunk.length;
			length -= chunk.length;
			written += chunk.length;
			continue;
		}

		ChunkBuffer* buffer = LoadChunkBuffer(chunk, on_worker);
		if (!buffer)
			return false;
		const uint32_t size = buffer->size.load(std::memory_order_relaxed);
		// A chunk that read short may end before the wanted offset. The first comparison keeps the
		// subtraction from wrapping.
		if (offset < buffer->offset || offset - buffer->offset >= size)
			return false;
		const uint32_t inner = static_cast<uint32_t>(offset - buffer->offset);
		const uint32_t take = std::min(length, size - inner);
		const uint32_t copied = CopyUnits(dst, buffer->data + inner, take, offset);
		// The destination moves by the bytes delivered, but offset and length by the stream bytes
		// used, which include those skipped in each unit.
		dst += copied;
		offset += take;
		length -= take;
		written += copied;
	}

	// Reached only on full success: a request that fails or is cancelled halfway adds nothing to
	// the count.
	m_bytesDelivered.fetch_add(written, std::memory_order_relaxed);
	return true;
}

void ThreadedFileReader::ReadThreadMain()
{
	Threading::SetNameOfCurrentThread("ISO Decompress");

	std::unique_lock lock(m_mutex);
	for (;;)
	{
		m_condition.wait(lock, [this]() { return m_pendingLength != 0 || m_stopThread.load(std::memory_order_relaxed); });
		if (m_stopThread.load(std::memory_order_relaxed))
			return;

		// Set under the mutex. ReadBlocksNow decodes only while this is false and keeps the mutex
		// meanwhile, so two threads never load chunks at once.
		m_threadBusy = true;
		bool ok = true;
		uint8_t* target;
		uint64_t request_offset;
		uint32_t request_length;
		for (;;)
		{
			target = m_pendingTarget.load(std::memory_order_acquire);
			request_offset = m_pendingOffset;
			request_length = m_pendingLength;
			lock.unlock();

			if (target)
				ok = FillRequest(target, request_offset, request_length, true);

			uint8_t* expected = target;
			// Fails if the target changed during the decoding. After StopWork the target is null,
			// so the next round decodes nothing and leaves the loop.
			if (m_pendingTarget.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
			{
				// Taken and released so that a caller between its check and its wait sees the change.
				lock.lock();
				lock.unlock();
				m_condition.notify_all();
				break;
			}
			// A new request came in meanwhile: serve it instead.
			lock.lock();
		}

		if (ok && request_length != 0 && !m_cancelWork.load(std::memory_order_relaxed))
			ReadAhead(request_offset + request_length);

		lock.lock();
		// Forgets the request only if it is still the one just served; one posted during the
		// read-ahead stays, and the wait above returns at once.
		if (m_pendingLength == request_length && m_pendingOffset == request_offset &&
			!m_pendingTarget.load(std::memory_order_relaxed))
		{
			m_pendingLength = 0;
		}
		m_threadBusy = false;
		m_condition.notify_all();
	}
}

void ThreadedFileReader::ReadAhead(uint64_t offset)
{
	const ChunkDescriptor first = GetChunk(offset);
	if (first.id < 0)
		return;

	ChunkBuffer* buffer = LoadChunkBuffer(first, true);
	bool switched = false;
	while (buffer)
	{
		// A new request waits: give way.
		if (m_pendingTarget.load(std::memory_order_acquire))
			return;
		if (m_cancelWork.load(std::memory_order_relaxed))
			return;

		const uint32_t size = buffer->size.load(std::memory_order_relaxed);
		const ChunkDescriptor next = GetChunk(buffer->offset + size);
		if (next.id < 0)
			return;

		// Chunks that follow directly are appended while they fit, so one buffer can hold several.
		if (next.offset == buffer->offset + size && static_cast<uint64_t>(size) + next.length <= buffer->capacity)
		{
			const int read = ReadChunk(buffer->data + size, next.id);
			if (read < 1)
				return;
			// The new bytes lie beyond the old size, where no reader looks, until this store
			// publishes them; that is why no mutex is needed.
			buffer->size.store(size + std::min(static_cast<uint32_t>(read), next.length), std::memory_order_release);
		}
		else
		{
			// Read-ahead changes buffers once. Another load would replace the buffer this pass
			// began with.
			if (switched)
				return;
			switched = true;
			buffer = LoadChunkBuffer(next, true);
		}
	}
}

void ThreadedFileReader::PostRequest(uint8_t* target, uint64_t offset, uint32_t length)
{
	// Nothing left to deliver: the worker reads ahead from the last byte asked for.
	if (length == 0)
	{
		target = nullptr;
		// A length of 1 still wakes the worker, and its read-ahead begins at offset plus length: a
		// request that ended at 4096 is posted as 4095 and 1, and reading goes on from 4096.
		offset -= 1;
		length = 1;
	}
	m_pendingOffset = offset;
	m_pendingLength = length;
	// The caller holds the mutex. The target comes after offset and length, because a target that
	// is not null announces a waiting request to a busy worker.
	m_pendingTarget.store(target, std::memory_order_release);
	m_cancelWork.store(false, std::memory_order_relaxed);
}

int ThreadedFileReader::ReadBlocksNow(void* dst, uint32_t sector, uint32_t count)
{
	auto [offset, length] = SectorRange(sector, count, m_unitSize ? m_unitSize : m_sectorSize, m_dataStart);
	uint8_t* target = static_cast<uint8_t*>(dst);

	std::unique_lock lock(m_mutex);
	if (CopyFromBuffers(target, offset, length))
		return static_cast<int>(m_bytesDelivered.load(std::memory_order_relaxed));

	if (length > 0 && !m_threadBusy)
	{
		// The worker is idle: decode here instead of handing over and waiting. Nothing is in flight
		// for an earlier stop to cancel.
		m_cancelWork.store(false, std::memory_order_relaxed);
		if (FillRequest(target, offset, length, false))
		{
			// FillRequest works on copies, so the progress is noted here. If it fails, the rest is
			// posted unchanged and the worker tries it.
			offset += length;
			length = 0;
		}
	}

	const bool read_ahead_only = (length == 0);
	PostRequest(target, offset, length);
	lock.unlock();
	m_condition.notify_all();

	if (read_ahead_only)
		return static_cast<int>(m_bytesDelivered.load(std::memory_order_relaxed));
	return WaitForRead();
}

// Returns without waiting for the worker, which writes straight into dst: the memory must stay
// valid until WaitForRead returns.
void ThreadedFileReader::QueueBlocksRead(void* dst, uint32_t sector, uint32_t count)
{
	auto [offset, length] = SectorRange(sector, count, m_unitSize ? m_unitSize : m_sectorSize, m_dataStart);
	uint8_t* target = static_cast<uint8_t*>(dst);

	std::unique_lock lock(m_mutex);
	if (CopyFromBuffers(target, offset, length))
		return;

	PostRequest(target, offset, length);
	lock.unlock();
	m_condition.notify_all();
}

int ThreadedFileReader::WaitForRead()
{
	if (m_pendingTarget.load(std::memory_order_acquire))
	{
		std::unique_lock lock(m_mutex);
		// A stop forgets the request: the worker gives it up at the next chunk and clears the target.
		m_condition.wait(lock, [this]() { return !m_pendingTarget.load(std::memory_order_acquire); });
	}
	// Failure is not reported separately; a failed or dropped request shows as fewer bytes than
	// were asked for.
	return static_cast<int>(m_bytesDelivered.load(std::memory_order_relaxed));
}
