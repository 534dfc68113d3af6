// The disk's host side: the image file and its drive-identification file, sparse handling, sector
// reads on the CPU thread and the write thread that drains the write queue into the image.
// A failed image access never ends the program: the guest gets an ATA error (ERR with ABRT) on the
// command, or on its next command when the write thread found it.

#include "core/DEV9/ATA/ATA.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	bool IsAllZero(const uint8_t* data, size_t length)
	{
		for (size_t i = 0; i < length; i++)
		{
			if (data[i])
				return false;
		}
		return true;
	}

	bool PReadAll(int fd, uint8_t* data, size_t length, uint64_t offset)
	{
		while (length > 0)
		{
			const ssize_t n = pread(fd, data, length, static_cast<off_t>(offset));
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			data += n;
			length -= static_cast<size_t>(n);
			offset += static_cast<uint64_t>(n);
		}
		return true;
	}

	bool PWriteAll(int fd, const uint8_t* data, size_t length, uint64_t offset)
	{
		while (length > 0)
		{
			const ssize_t n = pwrite(fd, data, length, static_cast<off_t>(offset));
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			data += n;
			length -= static_cast<size_t>(n);
			offset += static_cast<uint64_t>(n);
		}
		return true;
	}

	// The drive-identification block used without an "hddid" file beside the image: a maker and a
	// drive model.
	void FillDefaultHddInfo(std::array<uint8_t, 512>& info)
	{
		info.fill(0);
		static constexpr char maker[] = "KORVU";
		static constexpr char model[] = "DEV9-ATA-HDD";
		std::memcpy(info.data(), maker, sizeof(maker) - 1);
		std::memcpy(info.data() + 0x10, model, sizeof(model) - 1);
	}
} // namespace

// --- Open and close ---------------------------------------------------------------------------

int ATA::Open(const std::string& hddPath)
{
	if (IsOpen())
		Close();

	m_readBuffer.assign(0x20000, 0);
	m_hddInfo.fill(0);
	Console::VerboseWriteLn("DEV9: ATA: HddFile : %s", hddPath.c_str());

	if (!FileSystem::FileExists(hddPath))
		return -1;
	m_hddImage = FileSystem::OpenFile(hddPath, "r+b");
	const int64_t size = m_hddImage ? FileSystem::FileSize(m_hddImage) : -1;
	if (!m_hddImage || size < 0)
	{
		Console::Error("DEV9: ATA: Failed to open HDD image '%s'", hddPath.c_str());
		if (m_hddImage)
			std::fclose(m_hddImage);
		m_hddImage = nullptr;
		return -1;
	}
	m_hddFd = fileno(m_hddImage);

	const std::string id_path = Path::ReplaceExtension(hddPath, "hddid");
	std::optional<std::vector<uint8_t>> id_data;
	if (FileSystem::FileExists(id_path))
		id_data = FileSystem::ReadBinaryFile(id_path);
	// A file of at most one block is used as it is, an empty one too (an all-zero block).
	if (id_data && id_data->size() <= m_hddInfo.size())
		std::copy(id_data->begin(), id_data->end(), m_hddInfo.begin());
	else
		FillDefaultHddInfo(m_hddInfo);

	m_hddImageSize = static_cast<uint64_t>(size);
	m_lba48Supported = m_hddImageSize > 0x1FFFFFFE00ull;
	BuildIdentifyData(m_hddImageSize / 512);

	// Sparse when the file system can punch holes: a punch past the end, which changes nothing,
	// tells. The block is the file system's preferred I/O size.
	m_hddSparse = false;
	m_hddSparseBlockSize = 4096;
	struct stat st;
	if (fstat(m_hddFd, &st) == 0 && st.st_blksize > 0 && (st.st_blksize & (st.st_blksize - 1)) == 0)
		m_hddSparseBlockSize = static_cast<uint64_t>(st.st_blksize);
	if (fallocate(m_hddFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_hddImageSize),
			static_cast<off_t>(m_hddSparseBlockSize)) == 0)
	{
		m_hddSparse = true;
		m_hddSparseBlock = std::make_unique<uint8_t[]>(m_hddSparseBlockSize);
		m_hddSparseBlockValid = false;
		m_hddSparseBlockOffset = 0;
	}

	m_ioDeferredError.store(false);
	m_ioClose.store(false);
	{
		std::unique_lock lock(m_ioMutex);
		m_ioWrite = false;
		m_ioWriterIdle = false;
	}
	m_ioThread = std::thread(&ATA::IO_Thread, this);
	m_ioRunning = true;
	return 0;
}

void ATA::Close()
{
	if (m_ioRunning)
	{
		m_ioClose.store(true);
		{
			std::unique_lock lock(m_ioMutex);
			m_ioWrite = true;
		}
		m_ioReadyCond.notify_one();
		m_ioThread.join();
		m_ioRunning = false;
	}
	if (!WriteQueueEmpty())
	{
		Console::Error("DEV9: ATA: Write queue not empty, possible data loss");
		IO_DiscardQueue();
	}

	IO_SparseOff();
	if (m_hddImage)
		std::fclose(m_hddImage);
	m_hddImage = nullptr;
	m_hddFd = -1;
	m_readBuffer.clear();
	m_readBuffer.shrink_to_fit();
	m_currentWrite.reset();
	m_dmaReady = false;
	m_awaitFlush = false;
}

// --- Write queue ------------------------------------------------------------------------------

bool ATA::WriteQueueEmpty() const
{
	return m_writeHead.load(std::memory_order_acquire) == m_writeTail;
}

void ATA::IO_Enqueue(std::unique_ptr<uint8_t[]> data, uint32_t length, uint64_t sector)
{
	WriteQueueEntry* sentinel = new WriteQueueEntry();
	WriteQueueEntry* entry = m_writeTail;
	m_writeTail = sentinel;
	entry->data = std::move(data);
	entry->length = length;
	entry->sector = sector;
	entry->next.store(sentinel, std::memory_order_release);
	entry->ready.store(true, std::memory_order_release);
}

void ATA::IO_DiscardQueue()
{
	WriteQueueEntry* entry = m_writeHead.load();
	while (entry != m_writeTail)
	{
		WriteQueueEntry* next = entry->next.load();
		delete entry;
		entry = next;
	}
	m_writeHead.store(m_writeTail);
}

void ATA::IO_WakeWriter()
{
	{
		std::unique_lock lock(m_ioMutex);
		m_ioWrite = true;
	}
	m_ioReadyCond.notify_one();
}

bool ATA::IO_PauseWriter()
{
	if (!m_ioRunning)
		return false;
	std::unique_lock lock(m_ioMutex);
	const bool had_work = m_ioWrite;
	m_ioWrite = false;
	m_ioWriterIdleCond.wait(lock, [this] { return m_ioWriterIdle; });
	return had_work;
}

void ATA::IO_ResumeWriter(bool hadWork)
{
	if (hadWork)
		IO_WakeWriter();
}

bool ATA::IO_TakeDeferredError()
{
	return m_ioDeferredError.exchange(false);
}

// --- Write thread -----------------------------------------------------------------------------

void ATA::IO_Thread()
{
	std::unique_lock lock(m_ioMutex);
	while (true)
	{
		m_ioWriterIdle = true;
		m_ioWriterIdleCond.notify_all();
		m_ioReadyCond.wait(lock, [this] { return m_ioWrite; });
		m_ioWriterIdle = false;
		if (IO_WriteOne(lock))
			continue;
		// Nothing left: write-requested was cleared.
		if (m_ioClose.load())
		{
			m_ioClose.store(false);
			m_ioWriterIdle = true;
			m_ioWriterIdleCond.notify_all();
			return;
		}
	}
}

// Takes one entry and writes it (the lock is released while writing); false when the queue was empty.
bool ATA::IO_WriteOne(std::unique_lock<std::mutex>& lock)
{
	WriteQueueEntry* entry = m_writeHead.load(std::memory_order_relaxed);
	if (!entry->ready.load(std::memory_order_acquire))
	{
		m_ioWrite = false;
		return false;
	}
	lock.unlock();
	WriteQueueEntry* next = entry->next.load(std::memory_order_acquire);
	std::unique_ptr<uint8_t[]> data = std::move(entry->data);
	const uint32_t length = entry->length;
	const uint64_t sector = entry->sector;
	m_writeHead.store(next, std::memory_order_release);
	delete entry;
	if (!IO_WriteEntry(data.get(), length, sector))
		m_ioDeferredError.store(true);
	lock.lock();
	return true;
}

bool ATA::IO_WritePlain(const uint8_t* data, uint32_t length, uint64_t offset)
{
	if (PWriteAll(m_hddFd, data, length, offset))
		return true;
	Console::Error("DEV9: ATA: File write error");
	return false;
}

void ATA::IO_SparseOff()
{
	m_hddSparse = false;
	m_hddSparseBlock.reset();
	m_hddSparseBlockValid = false;
}

bool ATA::IO_SparseCacheLoad()
{
	const uint64_t block = m_hddSparseBlockSize;
	std::memset(m_hddSparseBlock.get(), 0, block);
	const off_t data_at = lseek(m_hddFd, static_cast<off_t>(m_hddSparseBlockOffset), SEEK_DATA);
	const bool hole = (data_at < 0 && errno == ENXIO) ||
					  (data_at >= 0 && static_cast<uint64_t>(data_at) >= m_hddSparseBlockOffset + block);
	if (!hole && m_hddSparseBlockOffset < m_hddImageSize)
	{
		const uint64_t inside = std::min(block, m_hddImageSize - m_hddSparseBlockOffset);
		if (!PReadAll(m_hddFd, m_hddSparseBlock.get(), inside, m_hddSparseBlockOffset))
		{
			Console::Error("DEV9: ATA: File read error");
			return false;
		}
	}
	m_hddSparseBlockValid = true;
	return true;
}

bool ATA::IO_WriteEntry(const uint8_t* data, uint32_t length, uint64_t sector)
{
	uint64_t pos = sector * 512;
	bool ok = true;
	while (length > 0)
	{
		if (!m_hddSparse)
			return IO_WritePlain(data, length, pos) && ok;

		const uint64_t block = m_hddSparseBlockSize;
		const uint64_t block_start = pos - pos % block;
		const uint64_t in_block = pos - block_start;
		const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, block - in_block));
		if (block_start != m_hddSparseBlockOffset)
		{
			m_hddSparseBlockOffset = block_start;
			m_hddSparseBlockValid = false;
		}

		if (IsAllZero(data, piece))
		{
			if (!m_hddSparseBlockValid && !IO_SparseCacheLoad())
			{
				// The block could not be read: the zeros go in plainly.
				ok = IO_WritePlain(data, piece, pos) && ok;
			}
			else
			{
				uint8_t* cached = m_hddSparseBlock.get();
				std::memset(cached + in_block, 0, piece);
				if (IsAllZero(cached, block))
				{
					if (fallocate(m_hddFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(block_start),
							static_cast<off_t>(block)) != 0)
					{
						Console::Error("DEV9: ATA: File sparse write error");
						IO_SparseOff();
						ok = IO_WritePlain(data, piece, pos) && ok;
					}
				}
				else
					ok = IO_WritePlain(cached + in_block, piece, pos) && ok;
			}
		}
		else
		{
			if (m_hddSparseBlockValid)
				std::memcpy(m_hddSparseBlock.get() + in_block, data, piece);
			ok = IO_WritePlain(data, piece, pos) && ok;
		}
		pos += piece;
		data += piece;
		length -= piece;
	}
	return ok;
}

// --- Reads ------------------------------------------------------------------------------------

// Reads `sectors` sectors at `lba` into the read buffer, with the writes still queued laid over them
// (the write thread is paused between entries, so the queue holds what it has not written yet).
bool ATA::IO_Read(int64_t lba, int sectors)
{
	if (lba < 0 || sectors <= 0)
		return false;
	const size_t bytes = static_cast<size_t>(sectors) * 512;
	if (m_readBuffer.size() < bytes)
		m_readBuffer.assign(bytes, 0);
	const uint64_t offset = static_cast<uint64_t>(lba) * 512;
	if (!PReadAll(m_hddFd, m_readBuffer.data(), bytes, offset))
	{
		Console::Error("DEV9: ATA: File read error");
		return false;
	}

	const uint64_t end = offset + bytes;
	for (WriteQueueEntry* entry = m_writeHead.load(std::memory_order_acquire); entry != m_writeTail;
		 entry = entry->next.load(std::memory_order_acquire))
	{
		if (!entry->ready.load(std::memory_order_acquire))
			break;
		const uint64_t w_start = entry->sector * 512;
		const uint64_t w_end = w_start + entry->length;
		const uint64_t from = std::max(offset, w_start);
		const uint64_t to = std::min(end, w_end);
		if (from < to)
			std::memcpy(m_readBuffer.data() + (from - offset), entry->data.get() + (from - w_start), to - from);
	}
	return true;
}
