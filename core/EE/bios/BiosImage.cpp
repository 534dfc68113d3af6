// BIOS images: directory walk, search, loading and the copy into the ROM areas.

#include "core/EE/bios/BiosImage.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/EE/memory/Devices.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/EmuFolders.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Identifies BIOS dumps by walking the ROM directory inside them, loads one into biosRomImage and
// later copies that buffer into the emulated ROM. LoadBIOSImage takes the configured path or lets
// FindBIOSImage probe the folder, probes the chosen file again for the published values, then adds
// the companions, whose file names are built from biosPath. CopyBIOSToMemory tells from the
// buffer's size alone which ROM areas to fill. The OSD words take a separate path, from the
// drive's configuration block through DecodeOSDConfigBlock.
uint32_t biosVersion = 0;
uint32_t biosRegion = 0;
std::string biosZone;
std::string biosSerial;
std::string biosDescription;
uint32_t biosChecksum = 0;
std::string biosPath;
bool biosShortImage = false;
std::vector<uint8_t> biosRomImage;

uint32_t osdConfigWord = 0;
uint8_t osdConfigLocation = 0;
bool osdConfigReadDone = false;

namespace
{
	using namespace BiosImageLayout;

	// One 16-byte entry of the ROM directory.
	struct RomDirEntry
	{
		char name[10];
		uint16_t extInfoSize;
		uint32_t fileSize;
	};
	// Entries are read straight from the file into this struct, so its layout must stay 10 + 2 + 4
	// bytes without padding.
	static_assert(sizeof(RomDirEntry) == 16);

	// Longest search for the directory's first entry: 8 MiB of records.
	constexpr uint32_t MAX_DIRECTORY_SEARCH = 524288;

	bool ReadEntry(std::FILE* fp, RomDirEntry* entry)
	{
		return std::fread(entry, sizeof(*entry), 1, fp) == 1;
	}

	// The length bound matters because a directory name that fills all 10 bytes has no terminator.
	bool NameIs(const RomDirEntry& entry, const char* name)
	{
		return std::strncmp(entry.name, name, sizeof(entry.name)) == 0;
	}

	// Reads count bytes at offset and returns to where the walk was.
	bool ReadAt(std::FILE* fp, int64_t offset, void* buffer, size_t count)
	{
		const int64_t position = FileSystem::FTell64(fp);
		if (position < 0 || FileSystem::FSeek64(fp, offset, SEEK_SET) != 0)
			return false;
		// The result is held back until the position is restored, so a short read still leaves the
		// directory walk where it was.
		const bool read = std::fread(buffer, 1, count, fp) == count;
		return FileSystem::FSeek64(fp, position, SEEK_SET) == 0 && read;
	}

	// letter and kind are the fifth and sixth characters of the version record. An unknown letter
	// becomes the zone name itself and shares region 0 with Japan.
	void RegionOf(char letter, char kind, uint32_t& region, std::string& zone)
	{
		switch (letter)
		{
			case 'J': zone = "Japan"; region = 0; break;
			case 'A': zone = "USA"; region = 1; break;
			case 'E': zone = "Europe"; region = 2; break;
			case 'H': zone = "Asia"; region = 4; break;
			case 'C': zone = "China"; region = 6; break;
			case 'T': zone = (kind == 'Z') ? "COH-H" : "T10K"; region = 8; break;
			case 'X': zone = "Test"; region = 9; break;
			case 'P': zone = "Free"; region = 10; break;
			default: zone = std::string(1, letter); region = 0; break;
		}
	}

	// XORs whole words of the first 4 MiB only, so companion images never count. The zero padding
	// after a short BIOS leaves the sum unchanged.
	uint32_t Checksum(const std::vector<uint8_t>& image)
	{
		uint32_t sum = 0;
		for (size_t i = 0; i + 4 <= std::min<size_t>(image.size(), ROM_SIZE); i += 4)
		{
			uint32_t word;
			std::memcpy(&word, &image[i], sizeof(word));
			sum ^= word;
		}
		return sum;
	}
} // namespace

bool ProbeBIOSImageFile(std::FILE* fp, uint32_t& version, std::string& description, uint32_t& region,
	std::string& zone, std::string& serial)
{
	RomDirEntry entry;
	if (FileSystem::FSeek64(fp, 0, SEEK_SET) != 0)
		return false;
	// Tries a record at every 16 bytes from the start of the file. A match leaves the file
	// position on the second directory entry, where the walk below goes on.
	for (uint32_t i = 0; i < MAX_DIRECTORY_SEARCH; i++)
	{
		if (!ReadEntry(fp, &entry))
			return false;
		// Six bytes include the terminator, so a longer name that merely begins with RESET does
		// not match.
		if (std::memcmp(entry.name, "RESET", 6) == 0)
			break;
	}

	const int64_t file_size = FileSystem::FileSize(fp);
	// Offsets are kept in 64 bits: a directory of large sizes must not wrap past the file's end.
	int64_t offset = 0;
	bool found = false;
	char romver[14] = {};
	if (entry.name[0] == 0)
		return false;

	// A name without a terminator in its 10 bytes ends the walk, as do an empty name and the end
	// of the file.
	while (std::memchr(entry.name, 0, sizeof(entry.name)))
	{
		if (NameIs(entry, "EXTINFO"))
		{
			// Only 15 bytes are read into the 16, which keeps the text terminated.
			char text[16] = {};
			if (!ReadAt(fp, offset + 16, text, 15))
				break;
			serial = text;
		}
		else if (NameIs(entry, "ROMVER"))
		{
			if (!ReadAt(fp, offset, romver, sizeof(romver)))
				break;
			found = true;
		}
		// The directory stores sizes, not positions: a file's offset is the sum of the sizes
		// before it, each rounded up to 16 bytes. A size of 0x1234 moves the offset on by 0x1240.
		offset += (static_cast<int64_t>(entry.fileSize) + 15) & ~int64_t{15};
		if (!ReadEntry(fp, &entry) || entry.name[0] == 0)
			break;
	}
	if (!found)
		return false;

	// romver holds 14 characters without a terminator: four of version, region letter, kind, then
	// year, month and day. "0160EC20010704" reads as Europe, v01.60, 04/07/2001, Console, and its
	// version becomes 1 * 256 + 60 = 316.
	RegionOf(romver[4], romver[5], region, zone);
	const char vermaj[3] = {romver[0], romver[1], 0};
	const char vermin[3] = {romver[2], romver[3], 0};
	const char* const kind = (romver[5] == 'C') ? "Console" : (romver[5] == 'D') ? "Devel" : "";
	description = StringUtil::PrintfToString("%-7s v%s.%s(%c%c/%c%c/%c%c%c%c)  %s %s", zone.c_str(), vermaj,
		vermin, romver[12], romver[13], romver[10], romver[11], romver[6], romver[7], romver[8], romver[9], kind,
		serial.c_str());
	// Base 0: a leading zero reads the digits as octal, as the version has always been read.
	version = static_cast<uint32_t>(std::strtol(vermaj, nullptr, 0) * 256 + std::strtol(vermin, nullptr, 0));
	Console::WriteLn("BIOS Found: %s", description.c_str());

	const int64_t end = offset - 16 + (entry.fileSize & 15);
	// A file shorter than its directory calls for is still accepted, but its description shows how
	// much is there: 2 MiB where 4 MiB are expected adds " 50%".
	if (end > 0 && file_size < end)
		description += StringUtil::PrintfToString(" %d%%", static_cast<int>(file_size * 100 / end));
	return true;
}

bool ProbeBIOSImage(const std::string& path, uint32_t& version, std::string& description, uint32_t& region,
	std::string& zone)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "rb");
	if (!fp)
		return false;
	std::string serial;
	return ProbeBIOSImageFile(fp.get(), version, description, region, zone, serial);
}

std::string FindBIOSImage()
{
	Console::WriteLn("Searching for a BIOS image in '%s'...", EmuFolders::Bios.c_str());
	std::vector<FindFileEntry> files;
	if (!FileSystem::FindFiles(EmuFolders::Bios, "*", FILESYSTEM_FIND_FILES, &files))
	{
		Console::Error("Unable to auto locate a BIOS image");
		return {};
	}
	for (const FindFileEntry& file : files)
	{
		// Both limits are inclusive. They apply to this search only; a configured BIOS of another
		// size is still loaded.
		if (file.size < 0x400000 || file.size > 0x800000)
			continue;
		// Probing into locals keeps the published bios values untouched while candidates are
		// tried.
		uint32_t version, region;
		std::string description, zone;
		if (ProbeBIOSImage(file.file_name, version, description, region, zone))
		{
			Console::WriteLn("Using BIOS '%s' (%s %s)", file.file_name.c_str(), description.c_str(), zone.c_str());
			return file.file_name;
		}
	}
	Console::Error("Unable to auto locate a BIOS image");
	return {};
}

bool LoadBIOSImage()
{
	std::string path = EmuConfig.GetBiosPath();
	if (path.empty() || !FileSystem::FileExists(path))
	{
		if (!path.empty())
		{
			Console::Warning("Configured BIOS '%s' does not exist, trying to find an alternative.",
				EmuConfig.BiosFilename.c_str());
		}
		path = FindBIOSImage();
		if (path.empty())
			return false;
	}

	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "rb");
	if (!fp)
		return false;
	const int64_t size = FileSystem::FileSize(fp.get());
	if (size <= 0)
		return false;

	// An unidentified file is still loaded.
	ProbeBIOSImageFile(fp.get(), biosVersion, biosDescription, biosRegion, biosZone, biosSerial);

	// Starts again at exactly 4 MiB of zeros, which also drops the companions of an earlier load
	// and pads a short file.
	biosRomImage.assign(ROM_SIZE, 0);
	const size_t count = static_cast<size_t>(std::min<int64_t>(size, ROM_SIZE));
	// The probe has moved the file position, so the read must go back to the start. Bytes past 4
	// MiB are ignored.
	if (FileSystem::FSeek64(fp.get(), 0, SEEK_SET) != 0 || std::fread(biosRomImage.data(), 1, count, fp.get()) != count)
		return false;

	// Uses the file's size, since the buffer is padded to 4 MiB by now.
	biosShortImage = size < SHORT_IMAGE_SIZE;
	biosChecksum = Checksum(biosRomImage);
	biosPath = path;

	// rom1 must come before rom2: each call resizes the buffer to end right after its own area, so
	// loading rom1 last would cut rom2 off again.
	LoadBIOSCompanion("rom1", ROM1_OFFSET);
	LoadBIOSCompanion("rom2", ROM2_OFFSET);
	return true;
}

void LoadBIOSCompanion(const char* name, uint32_t offset)
{
	// For "bios.bin" this tries "bios.bin.rom1" first, then "bios.rom1".
	std::string candidate = StringUtil::PrintfToString("%s.%s", biosPath.c_str(), name);
	int64_t size = FileSystem::GetPathFileSize(candidate);
	if (size < 1)
	{
		candidate = Path::ReplaceExtension(biosPath, name);
		size = FileSystem::GetPathFileSize(candidate);
		if (size < 1)
		{
			Console::WriteLnColor(Console::Color_Gray, "BIOS %s module not found, skipping...", name);
			return;
		}
	}

	// With rom2 but no rom1, the buffer grows to 0xC00000 and the ROM1 area between stays zero. If
	// the read below fails, the larger size remains and only a warning is given.
	biosRomImage.resize(static_cast<size_t>(offset) + ROM_SIZE, 0);
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(candidate, "rb");
	const size_t count = static_cast<size_t>(std::min<int64_t>(size, ROM_SIZE));
	if (!fp || std::fread(biosRomImage.data() + offset, 1, count, fp.get()) != count)
		Console::Warning("BIOS Warning: %s could not be read (permission denied?)", name);
}

void CopyBIOSToMemory()
{
	EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
	if (!block)
		return;
	const size_t n = biosRomImage.size();
	// Before any load the buffer is empty and no area is written; an area beyond the buffer's end
	// keeps what it held.
	if (n >= ROM_SIZE)
		std::memcpy(block->ROM, biosRomImage.data(), ROM_SIZE);
	if (n >= ROM1_OFFSET + ROM_SIZE)
		std::memcpy(block->ROM1, biosRomImage.data() + ROM1_OFFSET, ROM_SIZE);
	if (n >= ROM2_OFFSET + ROM_SIZE)
		std::memcpy(block->ROM2, biosRomImage.data() + ROM2_OFFSET, ROM_SIZE);

	const std::string& module = EmuConfig.IrxPath;
	if (module.size() > 3)
	{
		const int64_t size = FileSystem::GetPathFileSize(module);
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(module, "rb");
		// A longer module is cut to 0x40000 bytes, which from 0x3C0000 ends exactly at the ROM's
		// 0x400000. A negative size becomes 0 here and is turned down below.
		const size_t count = static_cast<size_t>(std::clamp<int64_t>(size, 0, IOP_MODULE_MAX));
		// Read aside first, so that a failed read leaves the BIOS bytes in place.
		std::vector<uint8_t> bytes(count);
		if (!fp || size < 0 || std::fread(bytes.data(), 1, count, fp.get()) != count)
			Console::Warning("IRX Warning: %s could not be read", module.c_str());
		else
			std::memcpy(block->ROM + IOP_MODULE_OFFSET, bytes.data(), count);
	}

	biosThreadListAddress = 0;
}

void BiosImage::DecodeOSDConfigBlock(const uint8_t (&b)[16])
{
	// Time-zone offset in minutes, a signed 11-bit field: b[3] bits 0-2 above b[4].
	const uint32_t timezone = (static_cast<uint32_t>(b[3] & 7) << 8) | b[4];
	// From bit 0 up: five bits of b[1], all of b[0], the top three bits of b[2], its low five,
	// then the time zone. The zone's sign lands in bit 31: -60 minutes is 0x7C4, stored as 7 in
	// b[3] and 0xC4 in b[4].
	osdConfigWord = (b[1] & 0x1Fu) | (static_cast<uint32_t>(b[0]) << 5) | (static_cast<uint32_t>(b[2] >> 5) << 13) |
					(static_cast<uint32_t>(b[2] & 0x1F) << 16) | (timezone << 21);
	// Bit 7 is not part of the block and keeps its present value.
	osdConfigLocation = static_cast<uint8_t>((osdConfigLocation & 0x80) | (b[6] & 0x7F));
	const uint8_t date_format = (b[3] & 0x40) ? 0x80 : (b[3] & 0x20) ? 0x40 : 0;
	// With b[3] = 0x28, bit 5 gives 0x40 and bits 3-4 hold 1, which gives 0x10, so the byte
	// becomes 0x50.
	osdParam2[1] = static_cast<uint8_t>(date_format | (((b[3] >> 3) & 3) << 4));
	osdParam2[2] = 2;
	osdParam2[3] = b[2] & 0x1F;
}

void ReadOSDConfigFromNVM()
{
	if (osdConfigReadDone)
		return;
	// Set before the block is fetched, so later calls return at once whatever the fetch delivered,
	// until the flag is cleared elsewhere.
	osdConfigReadDone = true;
	uint8_t block[16] = {};
	cdvdCopyConfigBlock(block);
	BiosImage::DecodeOSDConfigBlock(block);
}
