// The input recording file: counters and controller records.

#include "core/Recording/InputRecordingFile.h"

#include "common/Error.h"
#include "core/Recording/InputRecording.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace
{
	void RecordingFilePutU32(uint8_t* out, uint32_t value)
	{
		// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
		for (int i = 0; i < 4; i++)
			out[i] = static_cast<uint8_t>(value >> (8 * i));
	}

	uint32_t RecordingFileGetU32(const uint8_t* in)
	{
		return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
			   (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
	}

	bool RecordingFileSeek(std::FILE* file, uint64_t offset)
	{
		// The seek takes a signed offset, so one above INT64_MAX is refused before the cast could
		// turn it negative.
		return offset <= static_cast<uint64_t>(INT64_MAX) &&
			   FileSystem::FSeek64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
	}
} // namespace

InputRecordingFile::InputRecordingFile()
{
	// Only the version byte is set; the rest of the header keeps the zeros of its initialiser and
	// is copied out by create().
	m_header[0] = VERSION;
}

InputRecordingFile::~InputRecordingFile() = default;

bool InputRecordingFile::create(std::string_view path, Error* error)
{
	// Closed before the new file is tried, so a failure below leaves no recording open.
	close();
	FileSystem::ManagedCFilePtr file = FileSystem::OpenOwnedFile(path, "w+b", error);
	if (!file)
		return false;

	// Header, both counters at 0 and the spare byte.
	uint8_t start[RECORDS_OFFSET] = {};
	std::copy(m_header.begin(), m_header.end(), start);
	if (std::fwrite(start, sizeof(start), 1, file.get()) != 1 || std::fflush(file.get()) != 0)
	{
		// errno is read first, because closing and deleting the file may change it. The file is
		// closed before it is deleted, as Windows does not delete a file that is open this way.
		Error::SetErrno(error, errno);
		file.reset();
		FileSystem::DeleteFile(path);
		return false;
	}

	m_file = std::move(file);
	m_filename = path;
	m_totalFrames = 0;
	m_undoCount = 0;
	return true;
}

bool InputRecordingFile::open(std::string_view path, Error* error)
{
	close();
	FileSystem::ManagedCFilePtr file = FileSystem::OpenOwnedFile(path, "r+b", error);
	if (!file)
		return false;

	// Reads header, both counters and the spare byte in one go, so a file of fewer than 570 bytes
	// is refused here.
	uint8_t start[RECORDS_OFFSET];
	if (std::fread(start, sizeof(start), 1, file.get()) != 1)
	{
		Error::SetString(error, "The file is too short to be an input recording.");
		return false;
	}
	if (start[0] != VERSION)
	{
		Error::SetStringMove(error, fmt::format("Unsupported input recording version {}.", start[0]));
		return false;
	}

	// The members are set only now that every check has passed; on the returns above the local
	// handle closes the file.
	m_file = std::move(file);
	m_filename = path;
	m_totalFrames = RecordingFileGetU32(start + TOTAL_FRAMES_OFFSET);
	m_undoCount = RecordingFileGetU32(start + UNDO_COUNT_OFFSET);
	return true;
}

bool InputRecordingFile::close()
{
	if (!m_file)
		return false;
	m_file.reset();
	m_filename.clear();
	return true;
}

void InputRecordingFile::setTotalFrames(uint32_t frames)
{
	if (!m_file)
		return;
	m_totalFrames = frames;
	writeCounter(TOTAL_FRAMES_OFFSET, m_totalFrames);
	InputRecording::InformGSThread();
}

void InputRecordingFile::incrementUndoCount()
{
	m_undoCount++;
	if (!m_file)
		return;
	writeCounter(UNDO_COUNT_OFFSET, m_undoCount);
	InputRecording::InformGSThread();
}

bool InputRecordingFile::writePadData(uint32_t frame, const RecordedPadState& state)
{
	// The port comes from the state itself. Frame 1 of port 1 goes to 570 + 36 * 1 + 18 * 1 = 624.
	if (!m_file || !RecordingFileSeek(m_file.get(), getRecordOffset(frame, state.getPort())))
		return false;
	const RecordedPadState::Bytes bytes = state.toBytes();
	for (const uint8_t byte : bytes)
	{
		if (std::fputc(byte, m_file.get()) == EOF)
			return false;
	}
	return std::fflush(m_file.get()) == 0;
}

std::optional<RecordedPadState> InputRecordingFile::readPadData(uint32_t frame, uint32_t port, uint32_t slot)
{
	// The seek also meets C's rule that a stream open for reading and writing is repositioned or
	// flushed between a write and a read.
	if (!m_file || !RecordingFileSeek(m_file.get(), getRecordOffset(frame, port)))
		return std::nullopt;
	RecordedPadState::Bytes bytes;
	// The 18 bytes are asked for as one item, so a record cut off by the end of the file counts as
	// unread.
	if (std::fread(bytes.data(), bytes.size(), 1, m_file.get()) != 1)
		return std::nullopt;
	return RecordedPadState::fromBytes(port, slot, bytes);
}

bool InputRecordingFile::writeCounter(uint64_t offset, uint32_t value)
{
	uint8_t bytes[4];
	RecordingFilePutU32(bytes, value);
	return RecordingFileSeek(m_file.get(), offset) && std::fwrite(bytes, sizeof(bytes), 1, m_file.get()) == 1 &&
		   std::fflush(m_file.get()) == 0;
}
