/*
 * Writes sectors to a host file in one of two forms, chosen by the version given when the file is
 * created. A block dump grows by appending: header, then one record per new sector, its number
 * followed by its data. A plain image is seekable, so order and repeats don't matter. The layout
 * must be set before the first sector, since the header lands at the current file position.
 */
#include "core/CDVD/OutputIsoFile.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

OutputIsoFile::OutputIsoFile() = default;

OutputIsoFile::~OutputIsoFile()
{
	Close();
}

bool OutputIsoFile::Create(std::string path, uint32_t version)
{
	// Must precede the assignments below, because closing zeroes the same fields.
	Close();
	m_filename = std::move(path);
	m_version = version;
	m_offset = 0;
	m_blockofs = 24;
	m_blocksize = 2048;

	m_outputStream = FileSystem::OpenFile(m_filename, "wb");
	if (m_outputStream)
	{
		// Unbuffered: a failed write shows at the write that failed, and everything recorded is in
		// the file even when the program ends without closing it.
		std::setvbuf(m_outputStream, nullptr, _IONBF, 0);
		Console::WriteLn("isoFile create ok: %s ", m_filename.c_str());
		return true;
	}

	Console::ErrorFmt("(OutputIsoFile::Create) Unable to open the file '{}' for writing: {}", m_filename, errno);
	m_version = 0;
	m_offset = 0;
	m_blockofs = 0;
	m_blocksize = 0;
	m_blocks = 0;
	return false;
}

void OutputIsoFile::WriteHeader(int32_t block_offset, uint32_t block_size, uint32_t block_count)
{
	m_blockofs = block_offset;
	m_blocksize = block_size;
	m_blocks = block_count;

	Console::WriteLn("blockoffset = %d", m_blockofs);
	Console::WriteLn("blocksize   = %u", m_blocksize);
	Console::WriteLn("blocks\t     = %u", m_blocks);

	if (m_version == BLOCK_DUMP_VERSION)
	{
		WriteBuffer("BDV2", 4);
		WriteBuffer(&m_blocksize, 4);
		WriteBuffer(&m_blocks, 4);
		WriteBuffer(&m_blockofs, 4);
	}
}

void OutputIsoFile::WriteSector(const uint8_t* src, uint32_t lsn)
{
	if (!IsOpened())
		return;

	if (m_version == BLOCK_DUMP_VERSION)
	{
		// A repeat leaves the file untouched, even if its data differs.
		if (!m_dtable.insert(lsn).second)
			return;
		WriteBuffer(&lsn, 4);
	}
	else
	{
		// Widened before multiplying: sector 2097152 at 2048 bytes is offset 4294967296, which
		// would wrap to 0 in 32 bits.
		const int64_t position = static_cast<int64_t>(lsn) * m_blocksize + m_offset;
		FileSystem::FSeek64(m_outputStream, position, SEEK_SET);
	}

	WriteBuffer(src + m_blockofs, m_blocksize);
}

void OutputIsoFile::WriteBuffer(const void* data, size_t length)
{
	if (!IsOpened())
		return;

	if (std::fwrite(data, 1, length, m_outputStream) == length)
		return;

	const int err = errno;
	Host::ReportErrorAsync("Write Error",
		fmt::format("errno {} when trying to write {} bytes to block dump file.\n\nClosing file.", err, length));
	// Later writes then return early, so a failed sector number is not followed by data.
	Close();
}

void OutputIsoFile::Close()
{
	m_dtable.clear();
	if (m_outputStream)
	{
		std::fclose(m_outputStream);
		m_outputStream = nullptr;
	}
	m_version = 0;
	m_offset = 0;
	m_blockofs = 0;
	m_blocksize = 0;
	m_blocks = 0;
}
