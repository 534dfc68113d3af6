// Hard-disk image creation. The file is created exclusively: an existing file is never opened,
// truncated or deleted.

#include "core/DEV9/ATA/HddCreate.h"

#include "common/Console.h"
#include "common/FileSystem.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
	int64_t NowNs()
	{
		return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
			.count();
	}

	bool WriteAll(int fd, const uint8_t* data, size_t length)
	{
		while (length > 0)
		{
			// A write may take fewer bytes than asked, so the loop goes on from where it stopped.
			// An interrupted call is retried, while a result of 0 counts as failure and cannot
			// loop forever.
			const ssize_t n = write(fd, data, length);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			data += n;
			length -= static_cast<size_t>(n);
		}
		return true;
	}
} // namespace

void HddCreate::Start()
{
	Init();
	WriteImage(m_filePath, m_neededSize, 1024);
	Cleanup();
}

void HddCreate::SetCanceled()
{
	m_canceled.exchange(true);
}

void HddCreate::SetFileProgress(uint64_t currentSize)
{
	Console::WriteLn("%s", fmt::format("DEV9: HddCreate: {} / {} Bytes", currentSize, m_neededSize).c_str());
}

void HddCreate::SetError()
{
	Console::Error("DEV9: HddCreate: Failed to create HDD file");
}

void HddCreate::Fail()
{
	m_errored.store(true);
	SetError();
}

void HddCreate::WriteImage(const std::string& hddPath, uint64_t fileBytes, uint64_t zeroSizeBytes)
{
	constexpr uint64_t MiB = 1024 * 1024;
	static constexpr uint8_t zeros[4096] = {};

	// An existing file makes the open fail. This exit comes before abandon is defined, so that
	// file is not touched.
	const int fd = open(hddPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (fd < 0)
	{
		Fail();
		return;
	}
	const auto abandon = [&]() {
		(void)!ftruncate(fd, 0);
		close(fd);
		FileSystem::DeleteFile(hddPath);
		Fail();
	};

	// Holes work when a punch into the new, empty file is accepted.
	const bool sparse = m_allowSparse && fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
	if (ftruncate(fd, static_cast<off_t>(fileBytes)) != 0 || lseek(fd, 0, SEEK_SET) != 0)
	{
		Console::Error("DEV9: HddCreate: Failed to set size");
		abandon();
		return;
	}

	const uint64_t steps = (fileBytes + MiB - 1) / MiB;
	const uint64_t zero_steps = (zeroSizeBytes + MiB - 1) / MiB;
	// With holes, only the last zero_steps steps run: 1024 bytes round up to one step, so a 40960
	// MiB image starts at i = 40959. The rest already reads as zeros after ftruncate.
	const uint64_t first = sparse ? (steps > zero_steps ? steps - zero_steps : 0) : 0;
	const uint64_t size_kib = fileBytes / 1024;

	m_lastUpdate = NowNs();
	for (uint64_t i = first; i < steps; i++)
	{
		const uint64_t k = std::min<uint64_t>(size_kib - std::min(size_kib, 1024 * i), 1024);
		uint64_t blocks = 0;
		bool ok = true;
		if (k >= 4)
		{
			blocks = k / 4;
			for (uint64_t b = 0; ok && b < blocks; b++)
				ok = WriteAll(fd, zeros, sizeof(zeros));
		}
		// Writes the tail shorter than 4 KiB. For 1 MiB + 5000 bytes, step 1 has k = 4, writes one
		// block of 4096 and then the remaining 904 bytes. A full step of 1024 KiB skips this.
		if (ok && (k - k % 4) != 1024)
		{
			const uint64_t remainder = fileBytes - i * MiB - blocks * 4096;
			if (remainder > 0)
				ok = WriteAll(fd, zeros, static_cast<size_t>(std::min<uint64_t>(remainder, sizeof(zeros))));
		}
		if (!ok)
		{
			abandon();
			return;
		}

		const int64_t now = NowNs();
		if (now - m_lastUpdate > 99999999 || i + 1 == steps)
		{
			m_lastUpdate = now;
			const off_t position = lseek(fd, 0, SEEK_CUR);
			SetFileProgress(position < 0 ? 0 : static_cast<uint64_t>(position));
		}
		// Cancellation is polled once per step and ends like a failure: the partial file is
		// deleted and m_errored is set.
		if (m_canceled.load())
		{
			abandon();
			return;
		}
	}
	// A delayed write error can surface at close, so a failure here also discards the image.
	if (close(fd) != 0)
	{
		FileSystem::DeleteFile(hddPath);
		Fail();
	}
}
