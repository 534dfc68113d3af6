/*
 * Keeps the console's NVRAM as an in-memory image, loads and saves it beside the BIOS file, and
 * serves reads and writes of bytes, words and configuration blocks from it. The BIOS given to
 * cdvdSetNvramBios decides the file names, the region defaults and, by its version, where each
 * field lies. It must therefore be set before cdvdReadNvramFile fills the image. Later writes
 * change only the memory until cdvdWriteNvramFile stores them.
 */
#include "core/CDVD/CdvdNvram.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/LittleEndian.h"
#include "common/Path.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

std::array<uint8_t, CDVD_NVRAM_SIZE> NvramImage = {};
uint32_t MechaconVersion = CDVD_DEFAULT_MECHACON_VERSION;

namespace
{
	// The field offsets are computed from this on each call. Replacing it leaves the image bytes
	// where they are, so the image has to be loaded or built again to match a BIOS with another
	// layout.
	CdvdNvramBios s_nvram_bios;
	// Null means no fast boot. It is asked anew when the block that carries the flag is read, so a
	// changed answer shows at the next read.
	bool (*s_nvram_fast_boot_query)() = nullptr;

	// The version from which the BIOS uses the new layout.
	constexpr uint32_t NVRAM_NEW_LAYOUT_VERSION = 0x146;
	constexpr uint32_t NVRAM_REGION_PARAMS_OFFSET = 0x180;
	constexpr uint32_t NVRAM_REGION_PARAMS_DEFAULT_SIZE = 12;
	constexpr uint32_t NVRAM_DEFAULT_WORD_OFFSET = 0x1E8;
	constexpr uint32_t NVRAM_CONFIG_AREA_2_OFFSET = 0x200;

	constexpr uint8_t NVRAM_DEFAULT_ILINK_ID[8] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};

	constexpr uint8_t NVRAM_LANGUAGE_JAPAN[16] = {0x20, 0x20, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30};
	constexpr uint8_t NVRAM_LANGUAGE_ENGLISH[16] = {0x30, 0x21, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41};
	constexpr uint8_t NVRAM_LANGUAGE_CHINESE[16] = {0x30, 0x2B, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4B};

	// By BIOS region index; the seven characters are followed by five zero bytes.
	const char* const NVRAM_REGION_PARAMS[] = {"JJjpnJJ", "AAengAU", "EEengEE", "EEengEO", "HHengJA", "ERengER", "CCschJC",
		"AAspaAM"};

	// Gives the 16-byte language block for a region index, or null for an index above 7, in which
	// case the defaults leave that block zero. The indexes are those of NVRAM_REGION_PARAMS, so a
	// new region needs an entry in both.
	const uint8_t* NvramRegionLanguage(uint32_t region)
	{
		switch (region)
		{
			case 0: return NVRAM_LANGUAGE_JAPAN;
			case 6: return NVRAM_LANGUAGE_CHINESE;
			case 1:
			case 2:
			case 3:
			case 4:
			case 5:
			case 7: return NVRAM_LANGUAGE_ENGLISH;
			default: return nullptr;
		}
	}

	bool NvramIsNewLayout()
	{
		return s_nvram_bios.version >= NVRAM_NEW_LAYOUT_VERSION;
	}

	// A 2.xx BIOS other than 2.10 keeps its region parameters in the NVRAM.
	bool HasRegionParamsInNvram()
	{
		// The version has the major number in its high byte and the minor one in its low byte as a
		// binary number: 2.10 is 0x20A, whose low byte is 0x0A. Every version accepted here is
		// above 0x146 and so has the new layout.
		return (s_nvram_bios.version >> 8) == 2 && (s_nvram_bios.version & 0xFF) != 0x0A;
	}

	bool NvramIsAllZero(const uint8_t* data, size_t size)
	{
		return std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
	}

	// The configuration area served for an area number, and how many blocks it holds (0: no limit).
	struct NvramConfigArea
	{
		uint32_t offset;
		uint32_t blocks;
	};

	NvramConfigArea NvramGetConfigArea(uint8_t area)
	{
		switch (area)
		{
			case 0: return {NvramIsNewLayout() ? 0x270u : 0x280u, 4};
			case 2: return {NVRAM_CONFIG_AREA_2_OFFSET, 7};
			// Any area number other than 0 and 2 is served as area 1.
			default: return {NvramIsNewLayout() ? 0x2B0u : 0x300u, 0};
		}
	}
} // namespace

void cdvdSetNvramBios(CdvdNvramBios bios)
{
	s_nvram_bios = std::move(bios);
}

void cdvdSetNvramFastBootQuery(bool (*query)())
{
	s_nvram_fast_boot_query = query;
}

std::string cdvdGetNvramFilePath(std::string_view extension)
{
	if (s_nvram_bios.path.empty())
		return {};

	// A BIOS file name without an extension gets one added: the NVRAM is never written over the BIOS.
	std::string path = Path::ReplaceExtension(s_nvram_bios.path, extension);
	// Also covers a BIOS file that already has the wanted extension: for "x.nvm" the result is
	// "x.nvm.nvm".
	if (path == s_nvram_bios.path)
		path = fmt::format("{}.{}", s_nvram_bios.path, extension);
	return path;
}

uint32_t cdvdNvramOsdConfigOffset()
{
	// One byte before the language block.
	return NvramIsNewLayout() ? 0x2BF : 0x30F;
}

uint32_t cdvdNvramLanguageOffset()
{
	return NvramIsNewLayout() ? 0x2C0 : 0x310;
}

uint32_t cdvdNvramRegionParamsOffset()
{
	return NVRAM_REGION_PARAMS_OFFSET;
}

uint32_t cdvdNvramModelNumberOffset()
{
	return NvramIsNewLayout() ? 0x1B0 : 0x1A0;
}

uint32_t cdvdNvramILinkIdOffset()
{
	return NvramIsNewLayout() ? 0x1E0 : 0x1C0;
}

uint32_t cdvdNvramConsoleIdOffset()
{
	return NvramIsNewLayout() ? 0x1F0 : 0x1C8;
}

// Clears the whole image and then fills in the few fields that have a default, so any stored
// setting is lost. Only memory changes; the file stays as it is until cdvdWriteNvramFile.
void cdvdBuildNvramDefaults()
{
	NvramImage.fill(0);

	const uint32_t region = s_nvram_bios.region;
	const uint8_t* language = NvramRegionLanguage(region);

	if (HasRegionParamsInNvram())
	{
		// Seven characters, then five zero bytes.
		if (region < std::size(NVRAM_REGION_PARAMS))
			std::memcpy(&NvramImage[NVRAM_REGION_PARAMS_OFFSET], NVRAM_REGION_PARAMS[region], 7);
		// Versions in this branch have the new layout, so 0x1E0 is the same place that
		// cdvdNvramILinkIdOffset returns.
		std::memcpy(&NvramImage[0x1E0], NVRAM_DEFAULT_ILINK_ID, sizeof(NVRAM_DEFAULT_ILINK_ID));
		// The bytes 00 18 at 0x1E8 read as the word 0x0018 through cdvdNvramReadWord, which takes
		// the high byte first: page 0, index 244.
		NvramImage[NVRAM_DEFAULT_WORD_OFFSET] = 0x00;
		NvramImage[NVRAM_DEFAULT_WORD_OFFSET + 1] = 0x18;
	}
	else
	{
		std::memcpy(&NvramImage[cdvdNvramILinkIdOffset()], NVRAM_DEFAULT_ILINK_ID, sizeof(NVRAM_DEFAULT_ILINK_ID));
		if (NvramIsNewLayout())
		{
			NvramImage[NVRAM_DEFAULT_WORD_OFFSET] = 0x00;
			NvramImage[NVRAM_DEFAULT_WORD_OFFSET + 1] = 0x18;
		}
	}

	if (language)
		std::memcpy(&NvramImage[cdvdNvramLanguageOffset()], language, 16);
}

void cdvdReadNvramFile()
{
	const std::string nvm_path = cdvdGetNvramFilePath("nvm");
	const std::string mec_path = cdvdGetNvramFilePath("mec");

	if (nvm_path.empty())
	{
		// No BIOS file: nothing to load from or save to.
		cdvdBuildNvramDefaults();
		MechaconVersion = CDVD_DEFAULT_MECHACON_VERSION;
		return;
	}

	Error error;
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(nvm_path, "rb", &error);
	// The file is read into a local buffer, so a short or failed read never leaves a half-filled
	// NvramImage.
	std::array<uint8_t, CDVD_NVRAM_SIZE> data;
	bool loaded = false;
	if (fp)
	{
		// A short count has two causes: ferror tells a real read error, reported through errno,
		// from a file that simply ends too early.
		if (std::fread(data.data(), 1, data.size(), fp.get()) == data.size())
			loaded = true;
		else if (std::ferror(fp.get()))
			error.SetErrno(errno);
		else
			error.SetString("The file is shorter than 1024 bytes.");
		fp.reset();
	}

	if (!loaded)
	{
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, "Failed to open or read NVRAM at {}: {}",
			nvm_path, error.GetDescription());
		cdvdBuildNvramDefaults();
	}
	else
	{
		NvramImage = data;
		// An all-zero language block or, where the BIOS keeps them here, all-zero region
		// parameters mark an image that was never set up. The image is then rebuilt entirely, not
		// just in the missing field.
		const bool language_missing = NvramIsAllZero(&NvramImage[cdvdNvramLanguageOffset()], 16);
		const bool region_missing =
			HasRegionParamsInNvram() && NvramIsAllZero(&NvramImage[NVRAM_REGION_PARAMS_OFFSET], NVRAM_REGION_PARAMS_DEFAULT_SIZE);
		if (language_missing || region_missing)
		{
			Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed,
				"Language or Region Parameters missing, filling in defaults");
			cdvdBuildNvramDefaults();
		}
	}

	uint8_t mec[4];
	// The object may still hold the failure of the NVRAM file, which must not appear in the
	// message about this one.
	error.Clear();
	fp = FileSystem::OpenOwnedFile(mec_path, "rb", &error);
	bool mec_loaded = false;
	if (fp)
	{
		if (std::fread(mec, 1, sizeof(mec), fp.get()) == sizeof(mec))
			mec_loaded = true;
		else
			error.SetString("The file is shorter than 4 bytes.");
		fp.reset();
	}

	if (mec_loaded)
	{
		MechaconVersion = ReadLE32(mec);
	}
	else
	{
		MechaconVersion = CDVD_DEFAULT_MECHACON_VERSION;
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed,
			"Failed to open or read MEC file at {}: {}, creating default.", mec_path,
			error.GetDescription());

		// Low byte first, to match ReadLE32 above: 0x01020304 would be stored as 04 03 02 01.
		const uint8_t bytes[4] = {static_cast<uint8_t>(MechaconVersion), static_cast<uint8_t>(MechaconVersion >> 8),
			static_cast<uint8_t>(MechaconVersion >> 16), static_cast<uint8_t>(MechaconVersion >> 24)};
		fp = FileSystem::OpenOwnedFile(mec_path, "wb");
		bool written = fp && std::fwrite(bytes, 1, sizeof(bytes), fp.get()) == sizeof(bytes);
		// Buffered data may reach the disk only at closing, so the result of fclose counts too. It
		// stands first in the expression so that the file is closed even after a failed write, and
		// release keeps the managed pointer from closing it twice.
		if (fp)
			written = (std::fclose(fp.release()) == 0) && written;
		if (!written)
			Host::ReportErrorAsync("Error", "Failed to write MEC file. Check your BIOS setup/permission settings.");
	}

	Console::VerboseWriteLnFmt("Mechacon version: 0x{:08X}", MechaconVersion);
}

void cdvdWriteNvramFile()
{
	const std::string nvm_path = cdvdGetNvramFilePath("nvm");
	if (nvm_path.empty())
		return;

	// An unchanged image is not written again.
	if (FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(nvm_path, "rb"))
	{
		std::array<uint8_t, CDVD_NVRAM_SIZE> current;
		// A file that is missing or shorter than the image does not count as unchanged and is
		// written. The handle belongs to the enclosing if, so it is closed before the new file
		// takes its place.
		if (std::fread(current.data(), 1, current.size(), fp.get()) == current.size() && current == NvramImage)
		{
			Console::VerboseWriteLn("NVRAM has not changed, not writing to disk.");
			return;
		}
	}

	// A whole new file renamed into place: a failed write leaves the old file as it was.
	errno = 0;
	if (!FileSystem::WriteBinaryFile(nvm_path, NvramImage.data(), NvramImage.size()))
	{
		// Copied at once, since later library calls may change errno. Zero means the failure set
		// no code, which gives "unknown error" below.
		const int err = errno;
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, "Failed to save NVRAM to {}: {}",
			nvm_path, err ? std::strerror(err) : "unknown error");
		return;
	}

	Console::WriteLnFmt("NVRAM saved to {}.", nvm_path);
}

void cdvdCopyConfigBlock(uint8_t* block)
{
	std::memcpy(block, &NvramImage[cdvdNvramOsdConfigOffset()], CDVD_CONFIG_BLOCK_SIZE);
}

void cdvdNvramRead(uint8_t* dst, uint32_t offset, uint32_t length)
{
	// The sum is taken in 64 bits because it could wrap in 32: 0xFFFFFFF0 plus 0x20 would give
	// 0x10 and pass the test.
	const uint64_t end = static_cast<uint64_t>(offset) + length;
	if (end <= CDVD_NVRAM_SIZE)
	{
		std::memcpy(dst, &NvramImage[offset], length);
		return;
	}

	Console::WriteFmt(Console::LogLevel::Warning, Console::Color_StrongOrange,
		"CDVD: Out of bounds NVRAM read: offset={}, bytes={}", offset, length);
	// The destination is filled completely in any case. With a 1024-byte image, 8 bytes from
	// offset 1020 give 4 stored bytes and 4 zeros; an offset past the end gives zeros only.
	const uint32_t inside = (offset < CDVD_NVRAM_SIZE) ? (CDVD_NVRAM_SIZE - offset) : 0;
	if (inside > 0)
		std::memcpy(dst, &NvramImage[offset], inside);
	std::memset(dst + inside, 0, length - inside);
}

void cdvdNvramWrite(const uint8_t* src, uint32_t offset, uint32_t length)
{
	const uint64_t end = static_cast<uint64_t>(offset) + length;
	if (end <= CDVD_NVRAM_SIZE)
	{
		std::memcpy(&NvramImage[offset], src, length);
		return;
	}

	Console::WriteFmt(Console::LogLevel::Warning, Console::Color_StrongOrange,
		"CDVD: Out of bounds NVRAM write: offset={}, bytes={}", offset, length);
	// The part that fits is stored and the rest dropped. This point is reached only when the range
	// passes the end, so the copy is shorter than length and stays within src.
	if (offset < CDVD_NVRAM_SIZE)
		std::memcpy(&NvramImage[offset], src, CDVD_NVRAM_SIZE - offset);
}

bool cdvdNvramReadWord(uint8_t page, uint8_t index, uint16_t* value)
{
	if (page > 1)
		return false;
	// Pages are 512 bytes and words two, so page 1, index 3 is offset 518. The highest offset is
	// 512 + 510 = 1022, whose word ends exactly at byte 1023.
	const uint32_t offset = page * 512u + index * 2u;
	*value = static_cast<uint16_t>((NvramImage[offset] << 8) | NvramImage[offset + 1]);
	return true;
}

bool cdvdNvramWriteWord(uint8_t page, uint8_t index, uint16_t value)
{
	if (page > 1)
		return false;
	const uint32_t offset = page * 512u + index * 2u;
	NvramImage[offset] = static_cast<uint8_t>(value >> 8);
	NvramImage[offset + 1] = static_cast<uint8_t>(value);
	return true;
}

int cdvdReadConfigBlock(uint8_t* block, uint8_t config_mode, uint8_t config_area, uint8_t config_block_count,
	uint8_t* config_block_index)
{
	// A block asked for outside read mode is zero except for 0x80 in its first byte, and the
	// result 1 reports the failure.
	if (config_mode != 0)
	{
		std::memset(block, 0, CDVD_CONFIG_BLOCK_SIZE);
		block[0] = 0x80;
		return 1;
	}
	// All announced blocks have been delivered; the caller's block is left untouched.
	if (*config_block_index >= config_block_count)
		return 1;

	const NvramConfigArea area = NvramGetConfigArea(config_area);
	// Past the end of a limited area the read succeeds with zeros, and the index does not advance.
	// Area 1 has no limit, and cdvdNvramRead supplies zeros where its blocks would pass the end of
	// the image.
	if (area.blocks != 0 && *config_block_index >= area.blocks)
	{
		std::memset(block, 0, CDVD_CONFIG_BLOCK_SIZE);
		return 0;
	}

	const uint8_t index = *config_block_index;
	cdvdNvramRead(block, area.offset + index * CDVD_CONFIG_BLOCK_SIZE, CDVD_CONFIG_BLOCK_SIZE);
	*config_block_index = static_cast<uint8_t>(index + 1);

	// Area 1's second block flags a short BIOS image or a fast boot in bit 7 of its byte 2.
	if (config_area == 1 && index == 1 && (s_nvram_bios.short_image || (s_nvram_fast_boot_query && s_nvram_fast_boot_query())))
		block[2] |= 0x80;
	return 0;
}

int cdvdWriteConfigBlock(const uint8_t* block, uint8_t config_mode, uint8_t config_area,
	uint8_t config_block_count, uint8_t* config_block_index)
{
	// Writing needs mode 1 and an index below the announced count; otherwise nothing is stored and
	// the index stays.
	if (config_mode != 1 || *config_block_index >= config_block_count)
		return 1;

	const NvramConfigArea area = NvramGetConfigArea(config_area);
	// A block past the area's limit is dropped yet reported as success, mirroring the zeros that
	// cdvdReadConfigBlock returns there. This keeps a write from running into the fields that
	// follow the area.
	if (area.blocks != 0 && *config_block_index >= area.blocks)
		return 0;

	const uint8_t index = *config_block_index;
	cdvdNvramWrite(block, area.offset + index * CDVD_CONFIG_BLOCK_SIZE, CDVD_CONFIG_BLOCK_SIZE);
	*config_block_index = static_cast<uint8_t>(index + 1);
	return 0;
}
