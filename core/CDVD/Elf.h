// Executables the console boots: a PS2 ELF or a PS1 "PS-X EXE" read whole into memory, with its
// headers checked, its entry point, the program segment holding that entry and the game CRC.
#pragma once

#include "core/TraceLog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;
class ISOReader;

class ElfObject
{
public:
	ElfObject();
	~ElfObject();

	// Reads a host file below 256 MB; without the PS-X flag it must hold more than 52 bytes.
	bool OpenFile(std::string path, bool is_psx, Error* error);

	// Reads a file of the disc through an open reader; its size must lie between 53 bytes and 256 MB.
	bool OpenIsoFile(std::string iso_name, ISOReader& reader, bool is_psx, Error* error);

	// Takes bytes read from elsewhere (the disc) through the same checks as a host file.
	bool OpenData(std::string name, std::vector<uint8_t> data, bool is_psx, Error* error);

	bool IsOpen() const { return !m_data.empty(); }
	const std::string& GetFileName() const { return m_filename; }
	const std::vector<uint8_t>& GetData() const { return m_data; }

	// The ELF's entry field; for a PS-X file its initial program counter, or 0xFFFFFFFF without a
	// valid header.
	uint32_t GetEntryPoint() const;

	// (vaddr, memory size) of the first program segment holding the entry point, else (0, 0).
	std::pair<uint32_t, uint32_t> GetTextRange() const;

	// XOR of every complete little-endian 32-bit word; 0 for an empty file.
	uint32_t GetCRC() const;

	// Program and section headers to the ELF trace source.
	void LogHeaders() const;

private:
	static constexpr uint32_t HEADER_SIZE = 52;
	static constexpr uint32_t PROGRAM_HEADER_SIZE = 32;
	static constexpr uint32_t SECTION_HEADER_SIZE = 40;
	static constexpr int64_t MAX_SIZE = 0x10000000;

	uint16_t Read16(size_t offset) const;
	uint32_t Read32(size_t offset) const;
	void CheckHeaders();

	std::vector<uint8_t> m_data;
	std::optional<size_t> m_program_headers;
	std::optional<size_t> m_section_headers;
	std::string m_filename;
	bool m_is_psx = false;
};

// Loads the executable a guest path names: "host<digits>:" paths through the IOP's host device,
// "cdrom:"/"cdrom0:" paths from the disc in the drive.
bool cdvdLoadElf(ElfObject* elf, std::string_view elf_path, bool is_psx, Error* error);

// Loads a "cdrom:"/"cdrom0:" path through an open reader: the name runs from the first character
// after the prefix and its separators to the version suffix.
bool cdvdLoadIsoElf(ElfObject* elf, ISOReader& reader, std::string_view elf_path, bool is_psx, Error* error);

// CRC of an executable on the host; 0 when it cannot be read.
uint32_t cdvdGetElfCRC(std::string_view path);

// The name cut before its first ';' (the ISO 9660 version suffix).
std::string_view cdvdStripVersionSuffix(std::string_view name);

// The disc serial an executable's name gives ("cdrom0:\SCES_123.45;1" gives "SCES-12345"), or an
// empty string when the name has no serial's shape.
std::string cdvdSerialFromElfPath(std::string_view elf_path);
