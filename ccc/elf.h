// The parsed form of a 32-bit little-endian ELF image held in memory.
#pragma once

#include "ccc/util.h"

#include <vector>

namespace ccc {

struct ElfFileHeader {
	u16 type = 0;
	u16 machine = 0;
	u32 version = 0;
	u32 entry = 0;
	u32 phoff = 0;
	u32 shoff = 0;
	u32 flags = 0;
	u16 ehsize = 0;
	u16 phentsize = 0;
	u16 phnum = 0;
	u16 shentsize = 0;
	u16 shnum = 0;
	u16 shstrndx = 0;
};

struct ElfSectionHeader {
	u32 name = 0;
	u32 type = 0;
	u32 flags = 0;
	u32 addr = 0;
	u32 offset = 0;
	u32 size = 0;
	u32 link = 0;
	u32 info = 0;
	u32 addralign = 0;
	u32 entsize = 0;
};

struct ElfSection {
	std::string name;
	ElfSectionHeader header;
};

struct ElfProgramHeader {
	u32 type = 0;
	u32 offset = 0;
	u32 vaddr = 0;
	u32 paddr = 0;
	u32 filesz = 0;
	u32 memsz = 0;
	u32 flags = 0;
	u32 align = 0;
};

struct ElfFile {
	ElfFileHeader header;
	std::vector<u8> image;
	std::vector<ElfSection> sections;
	std::vector<ElfProgramHeader> segments;

	// The first section of exactly that name, or null.
	const ElfSection* section_by_name(const std::string& name) const;
	// The last segment whose file bytes hold the entry point, or null.
	const ElfProgramHeader* segment_containing_entry_point() const;
	// size bytes at a virtual address, present only when one segment's file bytes hold all of them.
	std::optional<std::span<const u8>> bytes_at_virtual_address(u32 address, u32 size) const;
};

// Checks every header and name against the image; the image is taken over on success.
Result<ElfFile> parse_elf_file(std::vector<u8> image);

} // namespace ccc
