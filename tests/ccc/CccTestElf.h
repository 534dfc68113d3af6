// Hand-built ELF images and SNDLL data for the symbol-table tests. An ELF image holds a file header,
// program headers, section data, the section-name string table and the section header table, in
// that order.
#pragma once

#include "ccc/util.h"

#include <cstring>
#include <string>
#include <vector>

namespace ccc_test {

using ccc::u16;
using ccc::u32;
using ccc::u8;

struct TestSection {
	std::string name;
	u32 type = 1;
	u32 addr = 0;
	std::vector<u8> data;
	u32 link = 0;
};

struct TestSegment {
	u32 vaddr = 0;
	u32 offset = 0;
	u32 filesz = 0;
	u32 memsz = 0;
};

struct TestElf {
	std::vector<u8> image;
	u32 shoff = 0;
	std::vector<u32> data_offsets; // by section index (index 0, the null section, has none)
};

inline void put_u16(std::vector<u8>& out, size_t at, u16 value)
{
	out[at] = static_cast<u8>(value);
	out[at + 1] = static_cast<u8>(value >> 8);
}

inline void put_u32(std::vector<u8>& out, size_t at, u32 value)
{
	for (int i = 0; i < 4; i++)
		out[at + i] = static_cast<u8>(value >> (i * 8));
}

inline u32 get_u32(const std::vector<u8>& in, size_t at)
{
	return ccc::read_u32(in.data() + at);
}

// Section 0 is the null section; the name table is the last section.
inline TestElf build_elf(const std::vector<TestSection>& sections, const std::vector<TestSegment>& segments = {}, u32 entry = 0)
{
	TestElf elf;
	std::vector<u8>& out = elf.image;
	out.resize(52 + segments.size() * 32);
	out[0] = 0x7f;
	out[1] = 'E';
	out[2] = 'L';
	out[3] = 'F';
	out[4] = 1;
	out[5] = 1;
	out[6] = 1;
	put_u16(out, 16, 2);
	put_u16(out, 18, 8);
	put_u32(out, 20, 1);
	put_u32(out, 24, entry);
	put_u32(out, 28, segments.empty() ? 0 : 52);
	put_u16(out, 40, 52);
	put_u16(out, 42, 32);
	put_u16(out, 44, static_cast<u16>(segments.size()));
	put_u16(out, 46, 40);
	for (size_t i = 0; i < segments.size(); i++) {
		const size_t at = 52 + i * 32;
		put_u32(out, at + 0, 1);
		put_u32(out, at + 4, segments[i].offset);
		put_u32(out, at + 8, segments[i].vaddr);
		put_u32(out, at + 12, segments[i].vaddr);
		put_u32(out, at + 16, segments[i].filesz);
		put_u32(out, at + 20, segments[i].memsz);
	}

	std::vector<TestSection> all;
	all.push_back(TestSection{"", 0});
	all.insert(all.end(), sections.begin(), sections.end());
	TestSection names{".shstrtab", 3};
	names.data.push_back(0);
	std::vector<u32> name_offsets;
	for (const TestSection& section : all) {
		if (section.name.empty()) {
			name_offsets.push_back(0);
			continue;
		}
		name_offsets.push_back(static_cast<u32>(names.data.size()));
		names.data.insert(names.data.end(), section.name.begin(), section.name.end());
		names.data.push_back(0);
	}
	name_offsets.push_back(static_cast<u32>(names.data.size()));
	names.data.insert(names.data.end(), names.name.begin(), names.name.end());
	names.data.push_back(0);
	all.push_back(names);

	elf.data_offsets.resize(all.size());
	for (size_t i = 1; i < all.size(); i++) {
		elf.data_offsets[i] = static_cast<u32>(out.size());
		out.insert(out.end(), all[i].data.begin(), all[i].data.end());
	}
	while (out.size() % 4)
		out.push_back(0);

	elf.shoff = static_cast<u32>(out.size());
	put_u32(out, 32, elf.shoff);
	put_u16(out, 48, static_cast<u16>(all.size()));
	put_u16(out, 50, static_cast<u16>(all.size() - 1));
	for (size_t i = 0; i < all.size(); i++) {
		const size_t at = out.size();
		out.resize(at + 40);
		put_u32(out, at + 0, name_offsets[i]);
		put_u32(out, at + 4, all[i].type);
		put_u32(out, at + 12, all[i].addr);
		put_u32(out, at + 16, i == 0 ? 0 : elf.data_offsets[i]);
		put_u32(out, at + 20, static_cast<u32>(all[i].data.size()));
		put_u32(out, at + 24, all[i].link);
	}
	return elf;
}

// The offset of a field of section header index in a built image.
inline size_t section_field(const TestElf& elf, size_t index, size_t field_offset)
{
	return elf.shoff + index * 40 + field_offset;
}

// A 16-byte ELF symbol entry.
inline void add_symbol(std::vector<u8>& symtab, u32 name, u32 value, u32 size, u8 info, u8 other = 0, u16 shndx = 1)
{
	const size_t at = symtab.size();
	symtab.resize(at + 16);
	put_u32(symtab, at + 0, name);
	put_u32(symtab, at + 4, value);
	put_u32(symtab, at + 8, size);
	symtab[at + 12] = info;
	symtab[at + 13] = other;
	put_u16(symtab, at + 14, shndx);
}

// Appends a NUL-terminated string and returns its offset.
inline u32 add_string(std::vector<u8>& strtab, const char* text)
{
	const u32 offset = static_cast<u32>(strtab.size());
	strtab.insert(strtab.end(), text, text + strlen(text) + 1);
	return offset;
}

struct SndllEntry {
	const char* name; // null: no name position
	ccc::u32 value;
	ccc::u8 type;
};

// A version-1 header (52 bytes), the entries right after it, then the names and the ELF path.
// Positions are offsets plus base (the address a section would be loaded at).
inline std::vector<u8> build_sndll(const std::vector<SndllEntry>& entries, const char* elf_path, ccc::u32 base = 0, char version = '1')
{
	const size_t header_size = version == '2' ? 60 : 52;
	std::vector<ccc::u8> out(header_size + entries.size() * 12);
	out[0] = 'S';
	out[1] = 'N';
	out[2] = 'R';
	out[3] = static_cast<ccc::u8>(version);
	put_u32(out, 12, static_cast<ccc::u32>(header_size + base));
	put_u32(out, 16, static_cast<ccc::u32>(entries.size()));
	for (size_t i = 0; i < entries.size(); i++) {
		const size_t at = header_size + i * 12;
		if (entries[i].name)
			put_u32(out, at, add_string(out, entries[i].name) + base);
		put_u32(out, at + 4, entries[i].value);
		out[at + 10] = entries[i].type;
	}
	if (elf_path)
		put_u32(out, 20, add_string(out, elf_path));
	return out;
}

} // namespace ccc_test
