// BIOS images: finding the user's BIOS file, identifying it by its ROM directory and version record,
// loading it with its companion ROM1 and ROM2 images, copying them into the EE's ROM areas at every
// memory reset, and the OSD configuration words that the BIOS system calls hand to games.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the last successful load learned; kept until the next one.
extern uint32_t biosVersion; // major x 256 + minor
extern uint32_t biosRegion;
extern std::string biosZone;
extern std::string biosSerial; // the EXTINFO text, empty without one
extern std::string biosDescription;
extern uint32_t biosChecksum; // XOR of the 32-bit words of the first 4 MiB
extern std::string biosPath;
extern bool biosShortImage; // the file is shorter than 0x25A000 bytes
// BIOS at 0, ROM1 at 0x400000, ROM2 at 0x800000: 0x400000, 0x800000 or 0xC00000 bytes.
extern std::vector<uint8_t> biosRomImage;

// The packed OSD configuration (filled by ReadOSDConfigFromNVM once per CPU reset).
extern uint32_t osdConfigWord;
extern uint8_t osdConfigLocation;
extern bool osdConfigReadDone;

namespace BiosImageLayout
{
	static constexpr uint32_t ROM_SIZE = 0x400000;
	static constexpr uint32_t ROM1_OFFSET = 0x400000;
	static constexpr uint32_t ROM2_OFFSET = 0x800000;
	// Images shorter than this lack the OSD configuration the system calls read.
	static constexpr int64_t SHORT_IMAGE_SIZE = 0x25A000;
	// Where the configured IOP module is placed in the BIOS ROM, and its largest size.
	static constexpr uint32_t IOP_MODULE_OFFSET = 0x3C0000;
	static constexpr uint32_t IOP_MODULE_MAX = 0x40000;
} // namespace BiosImageLayout

// Walks the ROM directory of an open file to its version record. False when the file cannot be read
// or holds no version record; the serial comes from an EXTINFO entry met on the way.
bool ProbeBIOSImageFile(std::FILE* fp, uint32_t& version, std::string& description, uint32_t& region,
	std::string& zone, std::string& serial);

// Opens path and probes it; false when it cannot be opened or is no BIOS.
bool ProbeBIOSImage(const std::string& path, uint32_t& version, std::string& description, uint32_t& region,
	std::string& zone);

// The first BIOS of 4 to 8 MiB in the BIOS folder; empty when there is none.
std::string FindBIOSImage();

// Loads the configured BIOS (or the one found when none is configured or it is missing) with its
// companions, and sets the published values.
bool LoadBIOSImage();

// Loads "rom1" or "rom2" beside the loaded BIOS into the buffer at offset.
void LoadBIOSCompanion(const char* name, uint32_t offset);

// The memory reset's part: the loaded images into the ROM areas, the configured IOP module over the
// end of the BIOS ROM.
void CopyBIOSToMemory();

// Decodes the drive's OSD configuration block once per CPU reset.
void ReadOSDConfigFromNVM();

namespace BiosImage
{
	// Fills the OSD words from a 16-byte NVRAM configuration block.
	void DecodeOSDConfigBlock(const uint8_t (&block)[16]);
} // namespace BiosImage
