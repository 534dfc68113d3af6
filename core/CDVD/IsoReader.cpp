/*
 * Finds files on a disc by path and reads them. Open has to succeed first: it keeps the volume
 * descriptor, from which each look-up takes the root directory's record, and the sector count that
 * extents are checked against. LocateFile hands the root to FindRecord, which goes down one
 * directory per path component; the record it returns gives ReadExtent the first sector and the
 * length. Failures come back as false or an invalid record, with the reason in the Error.
 */
#include "core/CDVD/IsoReader.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/LittleEndian.h"
#include "core/CDVD/CdvdAccess.h"

#include <fmt/format.h>

#include <cstring>

namespace
{
	constexpr uint32_t PVD_SEARCH_START = 16;
	constexpr uint32_t PVD_SEARCH_COUNT = 256;
	constexpr size_t ROOT_RECORD_OFFSET = 156;
	constexpr size_t VOLUME_SPACE_SIZE_OFFSET = 80;
	// A record's fixed part; its name follows.
	constexpr size_t RECORD_HEADER_SIZE = 33;
	// Records start below this offset of a directory sector.
	constexpr size_t RECORD_AREA_END = 2015;

	bool IsSeparator(char ch)
	{
		return ch == '/' || ch == '\\';
	}

	std::string_view SkipSeparators(std::string_view path)
	{
		while (!path.empty() && IsSeparator(path.front()))
			path.remove_prefix(1);
		return path;
	}

	bool EqualNoCase(std::string_view a, std::string_view b)
	{
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
		{
			// Folds ASCII letters only, so the result does not depend on the locale.
			const auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
			if (lower(a[i]) != lower(b[i]))
				return false;
		}
		return true;
	}

	uint64_t SectorsOf(uint32_t length)
	{
		// Rounds up in 64 bits: 2049 bytes take 2 sectors, and a length near 4 GiB does not wrap.
		return (static_cast<uint64_t>(length) + ISOReader::SECTOR_SIZE - 1) / ISOReader::SECTOR_SIZE;
	}

	bool ReadSector(uint8_t* dest, uint32_t lsn, Error* error)
	{
		if (cdvdReadSector(dest, lsn, static_cast<int32_t>(CdvdReadMode::User2048)) == 0)
			return true;
		Error::SetStringFmt(error, "Failed to read sector LSN #{}", lsn);
		return false;
	}
} // namespace

uint32_t IsoDirectoryRecord::GetExtent() const
{
	// ISO 9660 stores this number twice, little-endian first; the little-endian copy is the one
	// read.
	return ReadLE32(&bytes[2]);
}

uint32_t IsoDirectoryRecord::GetDataLength() const
{
	return ReadLE32(&bytes[10]);
}

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() = default;

bool ISOReader::Open(Error* error)
{
	std::array<uint8_t, SECTOR_SIZE> sector;
	for (uint32_t i = 0; i < PVD_SEARCH_COUNT; i++)
	{
		// One unreadable sector ends the search, with ReadSector's error kept.
		if (!ReadSector(sector.data(), PVD_SEARCH_START + i, error))
			return false;
		// Type 1 and the standard identifier mark the primary descriptor; sectors holding anything
		// else are passed over.
		if (sector[0] != 1 || std::memcmp(&sector[1], "CD001", 5) != 0)
			continue;

		m_pvd = sector;
		Console::VerboseWriteLn("ISOReader: PVD found at index %u", i);

		// Every extent must lie on the disc: its sector count, else what the volume says of itself.
		CdvdTrackInfo info = {};
		if (cdvdGetTrackInfo(0, &info) == 0 && info.lsn != 0)
			m_sector_count = info.lsn;
		else
			m_sector_count = ReadLE32(&m_pvd[VOLUME_SPACE_SIZE_OFFSET]);
		return true;
	}

	Error::SetString(error, "Failed to find the Primary Volume Descriptor.");
	return false;
}

IsoDirectoryRecord ISOReader::GetRootRecord() const
{
	IsoDirectoryRecord record;
	std::memcpy(record.bytes.data(), &m_pvd[ROOT_RECORD_OFFSET], record.bytes.size());
	record.name_length = m_pvd[ROOT_RECORD_OFFSET + 32];
	record.valid = true;
	return record;
}

IsoDirectoryRecord ISOReader::LocateFile(std::string_view path, Error* error)
{
	const IsoDirectoryRecord root = GetRootRecord();
	if (SkipSeparators(path).empty())
		return root;
	return FindRecord(root.GetExtent(), root.GetDataLength(), path, error);
}

bool ISOReader::FileExists(std::string_view path, Error* error)
{
	const IsoDirectoryRecord record = LocateFile(path, error);
	return record.valid && !record.IsDirectory();
}

bool ISOReader::ReadFile(std::string_view path, std::vector<uint8_t>* data, Error* error)
{
	const IsoDirectoryRecord record = LocateFile(path, error);
	if (!record.valid)
		return false;
	// The root goes straight to ReadExtent, as ReadRecordData would turn it down as a directory.
	if (SkipSeparators(path).empty())
		return ReadExtent(record.GetExtent(), record.GetDataLength(), data, error);
	return ReadRecordData(record, data, error);
}

bool ISOReader::ReadRecordData(const IsoDirectoryRecord& record, std::vector<uint8_t>* data, Error* error)
{
	if (record.IsDirectory())
	{
		Error::SetString(error, "File is a directory");
		return false;
	}
	return ReadExtent(record.GetExtent(), record.GetDataLength(), data, error);
}

bool ISOReader::CheckExtent(uint32_t extent, uint32_t length, Error* error) const
{
	// Added in 64 bits, as an extent near the top of the 32-bit range would otherwise wrap round
	// to a small sum and pass.
	if (static_cast<uint64_t>(extent) + SectorsOf(length) <= m_sector_count)
		return true;
	Error::SetStringFmt(error, "An extent of {} bytes at LSN #{} reaches past the end of the disc ({} sectors)", length,
		extent, m_sector_count);
	return false;
}

bool ISOReader::ReadExtent(uint32_t extent, uint32_t length, std::vector<uint8_t>* data, Error* error)
{
	data->clear();
	if (length == 0)
		return true;
	if (!CheckExtent(extent, length, error))
		return false;

	const uint64_t sectors = SectorsOf(length);
	// Whole sectors are read and the tail is cut off afterwards: 3000 bytes need 2 sectors, so
	// 4096 bytes of buffer. data is filled only at the end, so it stays empty after a failure.
	std::vector<uint8_t> buffer(sectors * SECTOR_SIZE);
	for (uint64_t i = 0; i < sectors; i++)
	{
		if (!ReadSector(&buffer[i * SECTOR_SIZE], static_cast<uint32_t>(extent + i), error))
			return false;
	}
	buffer.resize(length);
	*data = std::move(buffer);
	return true;
}

// Goes round once per path component: for "/SYSTEM/DATA.BIN" it looks up SYSTEM in the given
// directory, then DATA.BIN in the directory found. Each round uses up a component, so the loop
// ends. A separator after the last name, as in "SYSTEM/", leaves an empty component and fails.
IsoDirectoryRecord ISOReader::FindRecord(uint32_t extent, uint32_t length, std::string_view path, Error* error)
{
	std::array<uint8_t, SECTOR_SIZE> sector;
	for (;;)
	{
		if (length == 0)
		{
			Error::SetStringFmt(error, "Directory entry record size 0 while looking for '{}'", path);
			return {};
		}

		const std::string_view rest = SkipSeparators(path);
		size_t separator = 0;
		while (separator < rest.size() && !IsSeparator(rest[separator]))
			separator++;
		const std::string_view component = rest.substr(0, separator);
		if (component.empty())
		{
			Error::SetStringFmt(error, "Empty path component in {}", path);
			return {};
		}
		const bool last_component = (separator == rest.size());

		if (!CheckExtent(extent, length, error))
			return {};

		IsoDirectoryRecord found;
		const uint64_t sectors = SectorsOf(length);
		for (uint64_t i = 0; i < sectors && !found.valid; i++)
		{
			if (!ReadSector(sector.data(), static_cast<uint32_t>(extent + i), error))
				return {};

			for (size_t offset = 0; offset < RECORD_AREA_END;)
			{
				const uint8_t record_length = sector[offset];
				// A length too small for a record, such as the zero fill after the last one, ends
				// this sector. The search goes on in the next, as records do not cross sectors.
				if (record_length < RECORD_HEADER_SIZE)
					break;

				const uint8_t name_length = sector[offset + 32];
				// The name must fit both its record and the sector: 2015 + 33 is 2048, so offset +
				// name_length up to 2015 keeps its last byte inside the buffer.
				if (record_length >= name_length + RECORD_HEADER_SIZE && offset + name_length <= RECORD_AREA_END &&
					name_length != 0)
				{
					const char* raw_name = reinterpret_cast<const char*>(&sector[offset + RECORD_HEADER_SIZE]);
					std::string_view name;
					if (name_length == 1 && (raw_name[0] == 0 || raw_name[0] == 1))
					{
						name = (raw_name[0] == 0) ? "." : "..";
					}
					else
					{
						size_t end = 0;
						// Cuts off the version suffix: "DATA.BIN;1" is compared as "DATA.BIN".
						while (end < name_length && raw_name[end] != '\0' && raw_name[end] != ';')
							end++;
						name = std::string_view(raw_name, end);
					}

					// The entries for the directory itself and its parent never match, so ".." in
					// a path is simply not found.
					if (!name.empty() && name != "." && name != ".." && EqualNoCase(name, component))
					{
						std::memcpy(found.bytes.data(), &sector[offset], found.bytes.size());
						found.name_length = name_length;
						found.valid = true;
						break;
					}
				}
				offset += record_length;
			}
		}

		if (!found.valid)
		{
			Error::SetStringFmt(error, "Path component '{}' not found", component);
			return {};
		}
		if (last_component)
			return found;
		if (!found.IsDirectory())
		{
			Error::SetStringFmt(error, "Looking for directory '{}' but got file", component);
			return {};
		}

		extent = found.GetExtent();
		length = found.GetDataLength();
		path = rest.substr(separator);
	}
}
