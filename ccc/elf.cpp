/*
 * Reads a 32-bit ELF image into plain structs and answers lookups by section name and virtual
 * address. parse_elf_file() checks the identification bytes, reads the file header, then the
 * section and program header tables, and finally moves the image into the result. The lookups work
 * on those tables and return pointers or spans into the ElfFile, so they hold only while it is
 * alive and unchanged.
 */
#include "ccc/elf.h"

#define CCC_UNIT "ccc/elf"

namespace ccc {

// The bytes 0x7f 'E' 'L' 'F' read as a little-endian number.
constexpr u32 ELF_MAGIC = 0x464c457f;
// Sizes of the records in the 32-bit format. The tables are walked with these as strides.
constexpr u64 ELF_FILE_HEADER_SIZE = 52;
constexpr u64 ELF_SECTION_HEADER_SIZE = 40;
constexpr u64 ELF_PROGRAM_HEADER_SIZE = 32;

static ElfSectionHeader read_section_header(const u8* p)
{
	ElfSectionHeader header;
	header.name = read_u32(p + 0);
	header.type = read_u32(p + 4);
	header.flags = read_u32(p + 8);
	header.addr = read_u32(p + 12);
	header.offset = read_u32(p + 16);
	header.size = read_u32(p + 20);
	header.link = read_u32(p + 24);
	header.info = read_u32(p + 28);
	header.addralign = read_u32(p + 32);
	header.entsize = read_u32(p + 36);
	return header;
}

Result<ElfFile> parse_elf_file(std::vector<u8> image)
{
	// Checked in two steps, so that a short file or one of another kind gets its own message
	// before the full header is required.
	if (image.size() < 16)
		return CCC_FAILURE("ELF ident header out of range.");
	if (read_u32(image.data()) != ELF_MAGIC)
		return CCC_FAILURE("Not an ELF file.");
	if (image[4] != 1)
		return CCC_FAILURE("Wrong ELF class (not 32 bit).");
	if (image.size() < ELF_FILE_HEADER_SIZE)
		return CCC_FAILURE("ELF file header out of range.");

	ElfFile elf;
	// The fields start after the 16 identification bytes, so h + 16 is file offset 32. The last
	// one ends at 52, the size checked above.
	const u8* h = image.data() + 16;
	elf.header.type = read_u16(h + 0);
	elf.header.machine = read_u16(h + 2);
	elf.header.version = read_u32(h + 4);
	elf.header.entry = read_u32(h + 8);
	elf.header.phoff = read_u32(h + 12);
	elf.header.shoff = read_u32(h + 16);
	elf.header.flags = read_u32(h + 20);
	elf.header.ehsize = read_u16(h + 24);
	elf.header.phentsize = read_u16(h + 26);
	elf.header.phnum = read_u16(h + 28);
	elf.header.shentsize = read_u16(h + 30);
	elf.header.shnum = read_u16(h + 32);
	elf.header.shstrndx = read_u16(h + 34);

	// Computed in 64 bits, so a large offset cannot wrap back into the image. With shoff 0x1000
	// and shstrndx 5 the header lies at 0x1000 + 5 * 40 = 0x10c8.
	const u64 name_table_header_offset = elf.header.shoff + static_cast<u64>(elf.header.shstrndx) * ELF_SECTION_HEADER_SIZE;
	if (!record_in_range(name_table_header_offset, ELF_SECTION_HEADER_SIZE, image.size()))
		return CCC_FAILURE("ELF section name header out of range.");
	// Needed before the loop, because the section names are offsets from the start of this table.
	const ElfSectionHeader name_table = read_section_header(image.data() + name_table_header_offset);

	for (u32 i = 0; i < elf.header.shnum; i++) {
		const u64 header_offset = elf.header.shoff + static_cast<u64>(i) * ELF_SECTION_HEADER_SIZE;
		if (!record_in_range(header_offset, ELF_SECTION_HEADER_SIZE, image.size()))
			return CCC_FAILURE("ELF section header out of range.");

		ElfSection& section = elf.sections.emplace_back();
		section.header = read_section_header(image.data() + header_offset);

		// The name may run on past the string table; it only has to end inside the image.
		const u32 name_offset = section.header.name + name_table.offset;
		std::optional<std::string_view> name = get_string(image, name_offset);
		if (!name.has_value())
			return CCC_FAILURE("ELF section name out of range.");
		// Copied, so the name does not depend on the image buffer.
		section.name = std::string(*name);
	}

	for (u32 i = 0; i < elf.header.phnum; i++) {
		const u64 header_offset = elf.header.phoff + static_cast<u64>(i) * ELF_PROGRAM_HEADER_SIZE;
		if (!record_in_range(header_offset, ELF_PROGRAM_HEADER_SIZE, image.size()))
			return CCC_FAILURE("ELF program header out of range.");

		const u8* p = image.data() + header_offset;
		ElfProgramHeader& segment = elf.segments.emplace_back();
		segment.type = read_u32(p + 0);
		segment.offset = read_u32(p + 4);
		segment.vaddr = read_u32(p + 8);
		segment.paddr = read_u32(p + 12);
		segment.filesz = read_u32(p + 16);
		segment.memsz = read_u32(p + 20);
		segment.flags = read_u32(p + 24);
		segment.align = read_u32(p + 28);
	}

	// Done last: h and the reads above use the buffer through the parameter until here.
	elf.image = std::move(image);
	return elf;
}

const ElfSection* ElfFile::section_by_name(const std::string& name) const
{
	for (const ElfSection& section : sections) {
		if (section.name == name)
			return &section;
	}
	return nullptr;
}

const ElfProgramHeader* ElfFile::segment_containing_entry_point() const
{
	const ElfProgramHeader* result = nullptr;
	for (const ElfProgramHeader& segment : segments) {
		// The end is exclusive: with vaddr 0x100000 and filesz 0x2000, an entry of 0x101fff
		// matches and 0x102000 does not. The loop goes on after a match, so a later segment wins.
		if (segment.vaddr <= header.entry && header.entry < static_cast<u32>(segment.vaddr + segment.filesz))
			result = &segment;
	}
	return result;
}

std::optional<std::span<const u8>> ElfFile::bytes_at_virtual_address(u32 address, u32 size) const
{
	// Rejects ranges that would wrap around the 32-bit address space, so that end can be held in a
	// u32.
	if (static_cast<u64>(address) + size > 0xffffffffull)
		return std::nullopt;
	const u32 end = address + size;

	for (const ElfProgramHeader& segment : segments) {
		// Compares with filesz and not memsz, as the zero-filled tail of a segment has no bytes in
		// the image.
		if (address < segment.vaddr || end > static_cast<u32>(segment.vaddr + segment.filesz))
			continue;
		const u32 offset = address - segment.vaddr + segment.offset;
		// The parser checks the program headers themselves but not the ranges they describe, so
		// that happens here. A segment pointing outside the image is passed over and the next one
		// is tried.
		if (static_cast<u64>(offset) > image.size() || static_cast<u64>(offset) + size > image.size())
			continue;
		// A view into image, not a copy. For vaddr 0x100000 and offset 0x1000, address 0x100010
		// starts at image byte 0x1010.
		return std::span<const u8>(image.data() + offset, size);
	}
	return std::nullopt;
}

} // namespace ccc

#undef CCC_UNIT
