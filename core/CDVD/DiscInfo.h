// What a disc says of itself: its SYSTEM.CNF (boot executable, version, PS1 or PS2) and the serial
// and CRC that follow from the boot executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 0 not a console disc, 1 PS1, 2 PS2.
enum class CdvdDiscKind : uint8_t
{
	Other = 0,
	PS1 = 1,
	PS2 = 2,
};

struct CdvdSystemCnf
{
	std::string elf_path;
	std::string version;
	CdvdDiscKind kind = CdvdDiscKind::Other;
};

// Reads SYSTEM.CNF's lines; later lines override earlier ones.
CdvdSystemCnf cdvdParseSystemCnf(std::string_view text);

// Fills whatever is asked for from the disc in the drive (null pointers are skipped). Without a
// readable SYSTEM.CNF the disc is no console disc: empty serial, ELF path and version, CRC 0.
void cdvdGetDiscInfo(std::string* out_serial, std::string* out_elf_path, std::string* out_version,
	uint32_t* out_crc, CdvdDiscKind* out_kind);
