// InputRecordingFile: the open input recording file, its frame and undo counters and its controller
// records.
//
// The file, numbers little-endian: a 561-byte header (a version byte, 1, then zeros), the total
// frames (u32) at 561, the undo count (u32) at 565, a spare byte at 569, and from 570 on one 36-byte
// frame after another: the 18-byte controller record of port 0, then that of port 1.
#pragma once

#include "common/FileSystem.h"
#include "core/Recording/RecordedPadState.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Error;

class InputRecordingFile
{
public:
	static constexpr uint8_t VERSION = 1;
	static constexpr size_t HEADER_SIZE = 561;
	static constexpr uint64_t TOTAL_FRAMES_OFFSET = 561;
	static constexpr uint64_t UNDO_COUNT_OFFSET = 565;
	static constexpr uint64_t RECORDS_OFFSET = 570;
	static constexpr uint64_t FRAME_SIZE = 2 * RecordedPadState::RECORD_SIZE;

	// Where the record of (frame, port) lies. Worked out in 64 bits: the last frames of a recording
	// lie past 4 GiB.
	static constexpr uint64_t getRecordOffset(uint32_t frame, uint32_t port)
	{
		return RECORDS_OFFSET + FRAME_SIZE * frame + RecordedPadState::RECORD_SIZE * port;
	}

	InputRecordingFile();
	~InputRecordingFile();

	InputRecordingFile(const InputRecordingFile&) = delete;
	InputRecordingFile& operator=(const InputRecordingFile&) = delete;

	// Creates the file at `path` (replacing one there) with the header and both counters at 0, and
	// keeps it open. False (and no file open) when it cannot be written.
	bool create(std::string_view path, Error* error);
	// Opens an existing recording for replay and reads its counters; it stays writable, so that
	// recording can go on from its end. False (and no file open) when it cannot be opened or read,
	// is too short to hold the counters, or has another version.
	bool open(std::string_view path, Error* error);
	// Closes an open file (true); false when none was open. The counters keep their values.
	bool close();

	const std::string& getFilename() const { return m_filename; }
	uint32_t getTotalFrames() const { return m_totalFrames; }
	uint32_t getUndoCount() const { return m_undoCount; }

	// With a file open: keeps the count, writes it to the file and updates the overlay's texts.
	void setTotalFrames(uint32_t frames);
	// Counts one more undo, also without a file; with one, writes it and updates the overlay's texts.
	void incrementUndoCount();

	// Writes the record at its frame and port and flushes; false without a file or when that fails.
	bool writePadData(uint32_t frame, const RecordedPadState& state);
	// The record of (frame, port); nothing without a file or when it cannot be read whole.
	std::optional<RecordedPadState> readPadData(uint32_t frame, uint32_t port, uint32_t slot);

private:
	bool writeCounter(uint64_t offset, uint32_t value);

	std::array<uint8_t, HEADER_SIZE> m_header = {};
	std::string m_filename;
	FileSystem::ManagedCFilePtr m_file;
	uint32_t m_totalFrames = 0;
	uint32_t m_undoCount = 0;
};
