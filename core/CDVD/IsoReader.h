// A small read-only ISO 9660 reader over the disc in the drive: it finds the Primary Volume
// Descriptor, walks directories by path and reads whole files. Every sector goes through the disc
// access layer as 2048 bytes of user data, so an open block dump records it too.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class Error;

// The first 32 bytes of a directory record, its name length and whether the look-up found it.
struct IsoDirectoryRecord
{
	std::array<uint8_t, 32> bytes = {};
	uint8_t name_length = 0;
	bool valid = false;

	uint32_t GetExtent() const;
	uint32_t GetDataLength() const;
	uint8_t GetFlags() const { return bytes[25]; }
	bool IsDirectory() const { return (GetFlags() & 0x02) != 0; }
};

class ISOReader
{
public:
	static constexpr uint32_t SECTOR_SIZE = 2048;

	ISOReader();
	~ISOReader();

	// Looks for the Primary Volume Descriptor in the 256 sectors from sector 16 on.
	bool Open(Error* error);

	// Paths take "/" or "\" as separators; leading separators are ignored; names compare without
	// case and without the version suffix stored on the disc. An empty path, "/" or "\" is the
	// root directory.
	IsoDirectoryRecord LocateFile(std::string_view path, Error* error);
	// True for a file (the root, being a directory, is not one).
	bool FileExists(std::string_view path, Error* error);
	// The whole file; for the root path, the root directory's data.
	bool ReadFile(std::string_view path, std::vector<uint8_t>* data, Error* error);
	// The whole data of a located file.
	bool ReadRecordData(const IsoDirectoryRecord& record, std::vector<uint8_t>* data, Error* error);

private:
	IsoDirectoryRecord GetRootRecord() const;
	IsoDirectoryRecord FindRecord(uint32_t extent, uint32_t length, std::string_view path, Error* error);
	// Whether the extent lies on the disc; checked before anything is read or allocated for it.
	bool CheckExtent(uint32_t extent, uint32_t length, Error* error) const;
	bool ReadExtent(uint32_t extent, uint32_t length, std::vector<uint8_t>* data, Error* error);

	std::array<uint8_t, SECTOR_SIZE> m_pvd = {};
	uint32_t m_sector_count = 0;
};
