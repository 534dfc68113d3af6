// The drive's NVRAM: the 1024-byte image of the mechanism controller's EEPROM (console settings,
// identifiers, region data) and the mechanism controller's version word. Both are loaded from files
// beside the BIOS image when a VM starts ("nvm" and "mec"), the image is written back when it shuts
// down, and defaults are built when the file is missing or incomplete. Process-wide, used on the
// CPU thread; not part of save states.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t CDVD_NVRAM_SIZE = 1024;
inline constexpr uint32_t CDVD_CONFIG_BLOCK_SIZE = 16;
inline constexpr uint32_t CDVD_DEFAULT_MECHACON_VERSION = 0x00020603;

extern std::array<uint8_t, CDVD_NVRAM_SIZE> NvramImage;
// Read by S-commands 0x03/0x00 and 0x36.
extern uint32_t MechaconVersion;

// What the NVRAM takes from the BIOS that was loaded: where its files sit, which layout it uses and
// which region's defaults it gets.
struct CdvdNvramBios
{
	// The BIOS image; the "nvm" and "mec" files carry its name with their extension. Empty when no
	// BIOS file was loaded: the NVRAM then lives in memory only.
	std::string path;
	// Major x 256 + minor: the old layout below 0x146, the new one from there on.
	uint32_t version = 0;
	// 0-7; any other index gets zero region data in the defaults.
	uint32_t region = 0;
	// The BIOS file is shorter than 0x25A000 bytes (it lacks the OSD configuration).
	bool short_image = false;
};

// Set after each BIOS load, before cdvdReadNvramFile.
void cdvdSetNvramBios(CdvdNvramBios bios);

// Asked when configuration area 1's second block is read; null (the default) answers false.
void cdvdSetNvramFastBootQuery(bool (*query)());

// The files beside the BIOS image: its path with the extension replaced ("nvm", "mec"), or with the
// extension added when the BIOS file has none. Empty without a BIOS path.
std::string cdvdGetNvramFilePath(std::string_view extension);

// Builds the default image for the current BIOS's version and region.
void cdvdBuildNvramDefaults();

// Loads the image and the version word; a missing, short or incomplete image is replaced by the
// defaults, a missing version file is created with the default version. Never fails.
void cdvdReadNvramFile();
// Writes the image back when it differs from the file, through a temporary file and a rename.
void cdvdWriteNvramFile();

// The 16-byte OSD configuration copy the BIOS's configuration decoder reads.
void cdvdCopyConfigBlock(uint8_t* block);

// Copies clipped to the image: bytes past its end read as zero, writes past it are dropped, and
// either logs the out-of-bounds message.
void cdvdNvramRead(uint8_t* dst, uint32_t offset, uint32_t length);
void cdvdNvramWrite(const uint8_t* src, uint32_t offset, uint32_t length);

// The 16-bit NVRAM words of S-commands 0x0A and 0x0B: the word at byte offset page x 512 +
// index x 2, its most significant byte first. False (nothing read or written) for a page above 1.
bool cdvdNvramReadWord(uint8_t page, uint8_t index, uint16_t* value);
bool cdvdNvramWriteWord(uint8_t page, uint8_t index, uint16_t value);

// Where the items of the image sit for the current BIOS's layout.
uint32_t cdvdNvramOsdConfigOffset();
uint32_t cdvdNvramLanguageOffset();
uint32_t cdvdNvramRegionParamsOffset();
uint32_t cdvdNvramModelNumberOffset();
uint32_t cdvdNvramILinkIdOffset();
uint32_t cdvdNvramConsoleIdOffset();
// The eight bytes of S-commands 0x37 and 0x38 (the same in both layouts).
inline constexpr uint32_t CDVD_NVRAM_SCMD_37_38_OFFSET = 0x198;

// One configuration block, after S-command 0x40 opened an area: the drive's configMode (0 read,
// 1 write), configArea and configBlockCount are passed in, its configBlockIndex advances here.
// Answer 0, or 1 when the mode does not fit or every block asked for was transferred.
int cdvdReadConfigBlock(uint8_t* block, uint8_t config_mode, uint8_t config_area, uint8_t config_block_count,
	uint8_t* config_block_index);
int cdvdWriteConfigBlock(const uint8_t* block, uint8_t config_mode, uint8_t config_area,
	uint8_t config_block_count, uint8_t* config_block_index);
