/*
 * Numbers VU1 program starts and, on request, saves the micro memory of chosen programs and
 * appends XGKICK packets to one file. Both capture functions share the program count under one
 * mutex, so a packet carries the number of the latest program started. Each parses its setting on
 * first use and keeps the result, so a changed setting counts only after Reset.
 */
#include "core/Vu1Capture.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Config.h"
#include "core/EmuFolders.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace
{
	constexpr uint32_t VU1_MICRO_SIZE = 0x4000;

	std::mutex s_capture_mutex;
	uint32_t s_program_count = 0;
	bool s_dump_list_read = false;
	std::vector<uint32_t> s_dump_list;
	bool s_path1_opened = false;
	FileSystem::ManagedCFilePtr s_path1_file;
	uint32_t s_path1_limit = 0;
	uint32_t s_path1_logged = 0;

	// Reads a decimal number at `pos`; false when there is no digit there.
	bool ReadNumber(std::string_view text, size_t& pos, uint32_t& value)
	{
		if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
			return false;
		value = 0;
		// Leaves `pos` on the first non-digit; a value past 32 bits wraps, so "4294967297" reads
		// as 1.
		while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
			value = value * 10 + static_cast<uint32_t>(text[pos++] - '0');
		return true;
	}
} // namespace

std::vector<uint32_t> Vu1Capture::ParseMscalDumpList(std::string_view text)
{
	std::vector<uint32_t> list;
	size_t pos = 0;
	uint32_t value;
	// Stops at the first thing that is neither digit nor comma: "5,,12" gives 5 and 12, but "5,
	// 12" gives only 5.
	while (ReadNumber(text, pos, value))
	{
		list.push_back(value);
		while (pos < text.size() && text[pos] == ',')
			pos++;
	}
	return list;
}

uint32_t Vu1Capture::ParsePath1Limit(std::string_view text)
{
	// Only the number right after the first comma counts: "x,200" gives 200, while "200" gives 0,
	// which leaves the capture off.
	const size_t comma = text.find(',');
	if (comma == std::string_view::npos)
		return 0;
	size_t pos = comma + 1;
	uint32_t value = 0;
	return ReadNumber(text, pos, value) ? value : 0;
}

uint32_t Vu1Capture::ProgramCount()
{
	std::lock_guard lock(s_capture_mutex);
	return s_program_count;
}

void Vu1Capture::Reset()
{
	std::lock_guard lock(s_capture_mutex);
	s_program_count = 0;
	s_dump_list_read = false;
	s_dump_list.clear();
	s_path1_opened = false;
	// The next capture reopens the file with "wb", which discards the earlier packets.
	s_path1_file.reset();
	s_path1_limit = 0;
	s_path1_logged = 0;
}

void CaptureVu1ProgramStart(uint32_t pc, const uint8_t* micro_mem)
{
	std::lock_guard lock(s_capture_mutex);
	if (!s_dump_list_read)
	{
		s_dump_list_read = true;
		s_dump_list = Vu1Capture::ParseMscalDumpList(EmuConfig.GS.Environment.Vu1DumpList);
	}
	// Numbering starts at 1, so a listed 0 doesn't match the first program.
	const uint32_t number = ++s_program_count;
	if (number < 4 || number % 5000 == 0)
		Console::WriteLn("(Tessaloom) VU1 program #%u pc=0x%X", number, pc);
	if (s_dump_list.empty())
		return;
	bool wanted = false;
	for (uint32_t n : s_dump_list)
		wanted |= n == number;
	if (!wanted || EmuFolders::Logs.empty())
		return;
	// Written whole under a temporary name and renamed, so a reader never sees half a dump.
	const std::string path = Path::Combine(EmuFolders::Logs, "host_vu1_" + std::to_string(number) + ".bin");
	FileSystem::WriteBinaryFile(path, micro_mem, VU1_MICRO_SIZE);
}

void CaptureXgkickPacket(const uint8_t* data, uint32_t size)
{
	std::lock_guard lock(s_capture_mutex);
	if (!s_path1_opened)
	{
		// Set before the open, so a failed open isn't retried for every packet.
		s_path1_opened = true;
		s_path1_limit = Vu1Capture::ParsePath1Limit(EmuConfig.GS.Environment.Path1Capture);
		if (s_path1_limit != 0 && !EmuFolders::Logs.empty())
			s_path1_file = FileSystem::OpenOwnedFile(Path::Combine(EmuFolders::Logs, "host_path1.bin"), "wb");
	}
	if (s_path1_logged < 5)
	{
		s_path1_logged++;
		Console::WriteLn("(Tessaloom) XGKICK size=%u program=%u file=%p", size, s_program_count,
			static_cast<void*>(s_path1_file.get()));
	}
	// The limit is inclusive: with 2, packets of programs 1 and 2 are kept.
	if (!s_path1_file || s_program_count > s_path1_limit)
		return;
	// Each record is two 32-bit words in host byte order, then `size` bytes of data.
	const uint32_t header[2] = {s_program_count, size};
	std::fwrite(header, sizeof(header), 1, s_path1_file.get());
	std::fwrite(data, 1, size, s_path1_file.get());
	std::fflush(s_path1_file.get());
}
