// GS dump writers: record what reaches the GS into a dump file (".gs", ".gs.xz" or ".gs.zst") in
// the format GSDumpFile reads.
//
// A writer records into a temporary file beside the final name. Finish() completes the container
// (the xz encoding, the end of the Zstandard frame) and renames the file into place; when opening
// or any write failed, the temporary file is removed and Finish() reports the failure, so a dump
// is never announced as saved unless it is complete. Destroying an unfinished writer finishes it.
#pragma once

#include "common/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class Error;

class GSDumpBase
{
public:
	static constexpr size_t REGISTER_BLOCK_SIZE = 8192;

	virtual ~GSDumpBase();

	// Each creates base_name + the container's ending with the header already written: the serial,
	// the screenshot (width x height 32-bit pixels, skipped when pixels is null), the GS state and
	// the 8192 bytes of privileged registers.
	static std::unique_ptr<GSDumpBase> CreateUncompressedDump(const std::string& base_name, const std::string& serial,
		uint32_t crc, uint32_t screenshot_width, uint32_t screenshot_height, const uint32_t* screenshot_pixels,
		std::span<const uint8_t> gs_state, const void* regs);
	static std::unique_ptr<GSDumpBase> CreateXzDump(const std::string& base_name, const std::string& serial,
		uint32_t crc, uint32_t screenshot_width, uint32_t screenshot_height, const uint32_t* screenshot_pixels,
		std::span<const uint8_t> gs_state, const void* regs);
	static std::unique_ptr<GSDumpBase> CreateZstDump(const std::string& base_name, const std::string& serial,
		uint32_t crc, uint32_t screenshot_width, uint32_t screenshot_height, const uint32_t* screenshot_pixels,
		std::span<const uint8_t> gs_state, const void* regs);

	// A Transfer packet (nothing for size 0); index is the GS transfer index (the packet's path byte).
	void Transfer(int index, const void* data, uint32_t size);

	// A ReadFIFO2 packet (nothing for a count of 0).
	void ReadFIFO2(uint32_t quadwords);

	// A Registers packet, then a VSync packet. True when the recording is over and the writer is to
	// be finished: after the last frame, or at once when the file could not be opened or written.
	bool VSync(int field, bool last, const void* regs);

	// Completes the file and moves it to its final name. False (with the error set) when the
	// recording failed; its temporary file is then gone. Only the first call does anything.
	bool Finish(Error* error = nullptr);

	const std::string& GetFileName() const { return m_filename; }

	// True once opening or a write failed.
	bool HasFailed() const { return m_failed; }

protected:
	explicit GSDumpBase(std::string filename);

	virtual void AppendRawByte(uint8_t value) = 0;
	virtual void AppendRawData(const void* data, size_t size) = 0;

	// Writes what the container still holds (compressed data, the frame end); called once by
	// Finish while the file is open and nothing has failed.
	virtual void CompleteContainer() {}

	// Writes straight to the file; a short write logs, marks the recording failed and stops all
	// later writes.
	bool WriteToFile(const void* data, size_t size);
	void MarkFailed() { m_failed = true; }

	bool IsWritable() const { return m_fp && !m_failed; }

private:
	void WriteHeader(const std::string& serial, uint32_t crc, uint32_t screenshot_width, uint32_t screenshot_height,
		const uint32_t* screenshot_pixels, std::span<const uint8_t> gs_state, const void* regs);

	static std::unique_ptr<GSDumpBase> CreateUncompressedWriter(std::string filename);
	static std::unique_ptr<GSDumpBase> CreateXzWriter(std::string filename);
	static std::unique_ptr<GSDumpBase> CreateZstWriter(std::string filename);

	FileSystem::ManagedCFilePtr m_fp;
	std::string m_filename;
	std::string m_temp_filename;
	int32_t m_frames = 0;
	int32_t m_extra_frames = 2;
	bool m_failed = false;
	bool m_finished = false;
	bool m_result = false;
};
