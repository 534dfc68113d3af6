// GSDumpBase: the dump header, packet encoding, frame counting and the temporary file; and
// GSDumpUncompressed, which writes every append straight to the file.
#include "core/GSDumpWriter.h"

#include "common/Console.h"
#include "common/Error.h"
#include "core/GSDumpFile.h"

#include <bit>
#include <cstring>

// Header fields, transfer sizes and FIFO counts go out as raw memory, so a big-endian host would
// write every integer byte-reversed.
static_assert(std::endian::native == std::endian::little, "dump integers are written in place as little-endian");

namespace
{
	class GSDumpUncompressed final : public GSDumpBase
	{
	public:
		explicit GSDumpUncompressed(std::string filename)
			: GSDumpBase(std::move(filename))
		{
		}

		// Without this call, a writer dropped unfinished would reach the base destructor, which
		// deletes the temporary file instead of renaming it.
		~GSDumpUncompressed() override { Finish(nullptr); }

	protected:
		void AppendRawByte(uint8_t value) override { AppendRawData(&value, 1); }

		void AppendRawData(const void* data, size_t size) override
		{
			if (IsWritable())
				WriteToFile(data, size);
		}
	};
} // namespace

GSDumpBase::GSDumpBase(std::string filename)
	: m_filename(std::move(filename))
{
	m_temp_filename = m_filename + ".tmp";
	m_fp.reset(FileSystem::OpenFile(m_temp_filename, "wb"));
	if (!m_fp)
	{
		Console::ErrorFmt("GSDump: Error failed to open {}", m_filename);
		m_failed = true;
	}
}

GSDumpBase::~GSDumpBase()
{
	// Containers finish in their own destructors; this only covers a writer that never did.
	if (!m_finished && m_fp)
	{
		m_fp.reset();
		FileSystem::DeleteFile(m_temp_filename);
	}
}

std::unique_ptr<GSDumpBase> GSDumpBase::CreateUncompressedWriter(std::string filename)
{
	return std::make_unique<GSDumpUncompressed>(std::move(filename));
}

std::unique_ptr<GSDumpBase> GSDumpBase::CreateUncompressedDump(const std::string& base_name, const std::string& serial,
	uint32_t crc, uint32_t screenshot_width, uint32_t screenshot_height, const uint32_t* screenshot_pixels,
	std::span<const uint8_t> gs_state, const void* regs)
{
	std::unique_ptr<GSDumpBase> dump = CreateUncompressedWriter(base_name + ".gs");
	// The header is written only once the object is fully built, because WriteHeader goes through
	// the virtual appends, which a call from the base constructor could not dispatch to the
	// derived class.
	dump->WriteHeader(serial, crc, screenshot_width, screenshot_height, screenshot_pixels, gs_state, regs);
	return dump;
}

std::unique_ptr<GSDumpBase> GSDumpBase::CreateXzDump(const std::string& base_name, const std::string& serial,
	uint32_t crc, uint32_t screenshot_width, uint32_t screenshot_height, const uint32_t* screenshot_pixels,
	std::span<const uint8_t> gs_state, const void* regs)
{
	std::unique_ptr<GSDumpBase> dump = CreateXzWriter(base_name + ".gs.xz");
	dump->WriteHeader(serial, crc, screenshot_width, screenshot_height, screenshot_pixels, gs_state, regs);
	return dump;
}

std::unique_ptr<GSDumpBase> GSDumpBase::CreateZstDump(const std::string& base_name, const std::string& serial,
	uint32_t crc, uint32_t screenshot_width, uint32_t screenshot_height, const uint32_t* screenshot_pixels,
	std::span<const uint8_t> gs_state, const void* regs)
{
	std::unique_ptr<GSDumpBase> dump = CreateZstWriter(base_name + ".gs.zst");
	dump->WriteHeader(serial, crc, screenshot_width, screenshot_height, screenshot_pixels, gs_state, regs);
	return dump;
}

void GSDumpBase::WriteHeader(const std::string& serial, uint32_t crc, uint32_t screenshot_width,
	uint32_t screenshot_height, const uint32_t* screenshot_pixels, std::span<const uint8_t> gs_state, const void* regs)
{
	// Without pixels there is no screenshot, whatever the size says: the header block must match
	// the bytes that follow it.
	if (!screenshot_pixels)
		screenshot_width = screenshot_height = 0;

	// Widening the first factor makes the product 64-bit, so a large size is caught by the limit
	// check below instead of wrapping at 32 bits. For 640 x 480 the result is 1228800 bytes.
	const uint64_t shot_length = static_cast<uint64_t>(screenshot_width) * screenshot_height * 4;
	const uint64_t block_size = sizeof(GSDumpHeader) + serial.size() + shot_length;
	if (block_size > UINT32_MAX || gs_state.size() > UINT32_MAX)
	{
		Console::ErrorFmt("GSDump: Error failed to write data");
		MarkFailed();
		return;
	}

	const uint32_t marker = GSDumpFile::DUMP_MARKER;
	// The block size covers the header, serial and screenshot, but neither the marker and this
	// size field before them nor the GS state and registers after them.
	const uint32_t header_block_size = static_cast<uint32_t>(block_size);
	AppendRawData(&marker, sizeof(marker));
	AppendRawData(&header_block_size, sizeof(header_block_size));

	GSDumpHeader header = {};
	header.format_version = GSDumpFile::DUMP_FORMAT_VERSION;
	header.gs_state_size = static_cast<uint32_t>(gs_state.size());
	// Start offsets count from the beginning of GSDumpHeader, not of the file. A 10-byte serial
	// puts the screenshot at sizeof(GSDumpHeader) + 10.
	header.serial_start = sizeof(GSDumpHeader);
	header.serial_length = static_cast<uint32_t>(serial.size());
	header.game_crc = crc;
	header.shot_width = screenshot_width;
	header.shot_height = screenshot_height;
	header.shot_start = static_cast<uint32_t>(sizeof(GSDumpHeader) + serial.size());
	header.shot_length = static_cast<uint32_t>(shot_length);
	AppendRawData(&header, sizeof(header));

	if (!serial.empty())
		AppendRawData(serial.data(), serial.size());
	if (screenshot_pixels && shot_length > 0)
		AppendRawData(screenshot_pixels, static_cast<size_t>(shot_length));
	if (!gs_state.empty())
		AppendRawData(gs_state.data(), gs_state.size());
	// No length is written for this block, so regs must point to 8192 readable bytes.
	AppendRawData(regs, REGISTER_BLOCK_SIZE);
}

void GSDumpBase::Transfer(int index, const void* data, uint32_t size)
{
	if (size == 0)
		return;

	// The layout is type, path, 4-byte size, payload: 16 bytes of data take 22 bytes in the dump.
	// The index is cut to its low 8 bits.
	AppendRawByte(static_cast<uint8_t>(GSDumpPacketType::Transfer));
	AppendRawByte(static_cast<uint8_t>(index));
	AppendRawData(&size, sizeof(size));
	AppendRawData(data, size);
}

void GSDumpBase::ReadFIFO2(uint32_t quadwords)
{
	if (quadwords == 0)
		return;

	AppendRawByte(static_cast<uint8_t>(GSDumpPacketType::ReadFIFO2));
	AppendRawData(&quadwords, sizeof(quadwords));
}

bool GSDumpBase::VSync(int field, bool last, const void* regs)
{
	// Nothing more can be recorded: let the caller end the recording now.
	if (!IsWritable())
		return true;

	// Registers come first so that a player has the frame's register values before it meets the
	// VSync. One frame adds 8193 + 2 = 8195 bytes.
	AppendRawByte(static_cast<uint8_t>(GSDumpPacketType::Registers));
	AppendRawData(regs, REGISTER_BLOCK_SIZE);
	AppendRawByte(static_cast<uint8_t>(GSDumpPacketType::VSync));
	AppendRawByte(static_cast<uint8_t>(field));

	m_frames++;
	if (last)
		m_extra_frames--;

	// The recording ends on an even frame count, after at least three calls with last set. With
	// last set from frame 1 on, the counter goes 1, 0, -1, -2; frame 3 is odd, so frame 4 returns
	// true. Set from frame 2 on, it reaches -1 at frame 4, which also ends it.
	return (last && (m_frames & 1) == 0 && m_extra_frames < 0);
}

bool GSDumpBase::WriteToFile(const void* data, size_t size)
{
	if (!IsWritable())
		return false;

	if (size > 0 && std::fwrite(data, 1, size, m_fp.get()) != size)
	{
		Console::ErrorFmt("GSDump: Error failed to write data");
		MarkFailed();
		return false;
	}
	return true;
}

bool GSDumpBase::Finish(Error* error)
{
	if (m_finished)
	{
		if (!m_result)
			Error::SetStringFmt(error, "Failed to write GS dump '{}'.", m_filename);
		return m_result;
	}
	// Set before any work, so that the destructor's call after an explicit Finish returns the
	// stored result instead of closing and renaming again.
	m_finished = true;

	if (!m_fp)
	{
		Error::SetStringFmt(error, "Failed to open GS dump '{}' for writing.", m_filename);
		return false;
	}

	// CompleteContainer may itself set m_failed, so the flag is read again below. The file is
	// closed either way, and release() keeps the smart pointer from closing it twice.
	if (!m_failed)
		CompleteContainer();

	// Buffered data that cannot reach the disk shows up when the file is closed.
	if (std::fclose(m_fp.release()) != 0 && !m_failed)
	{
		Console::ErrorFmt("GSDump: Error failed to write data");
		m_failed = true;
	}

	Error rename_error;
	if (m_failed || !FileSystem::RenamePath(m_temp_filename, m_filename, &rename_error))
	{
		FileSystem::DeleteFile(m_temp_filename);
		if (!m_failed)
			Error::SetStringFmt(error, "Failed to move GS dump to '{}': {}", m_filename, rename_error.GetDescription());
		else
			Error::SetStringFmt(error, "Failed to write GS dump '{}'.", m_filename);
		// Set only after the message is chosen, since m_failed is what tells a failed write from a
		// failed move.
		m_failed = true;
		return false;
	}

	m_result = true;
	return true;
}
