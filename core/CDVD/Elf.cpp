/*
 * Loads a boot executable from a host file, a disc file or a byte vector, and answers questions
 * about it from the bytes in memory. The three Open methods check the size, replace the object's
 * contents only once everything has been read, and finish in CheckHeaders, which decides whether
 * the header tables can be used. Later queries read fields through Read16 and Read32, which check
 * bounds. The free functions turn guest paths into one of those loads, or into a disc serial.
 */
#include "core/CDVD/Elf.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/LittleEndian.h"
#include "core/CDVD/IsoReader.h"
#include "core/IOP/IopHostPath.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
	// The arguments are evaluated even when tracing is off, so code that traces a lot tests
	// IsEnabled itself and returns early.
	template <typename... T>
	void TraceELF(const char* format, T... args)
	{
		if (TraceLog::ELF.IsEnabled())
			TraceLog::ELF.Write(format, args...);
	}

	const char* const FILE_TYPES[] = {"no file type", "relocatable", "executable"};

	const char* MachineName(uint16_t machine)
	{
		switch (machine)
		{
			case 1: return "AT&T WE 32100";
			case 2: return "SPARC";
			case 3: return "Intel 80386";
			case 4: return "Motorola 68000";
			case 5: return "Motorola 88000";
			case 7: return "Intel 80860";
			case 8: return "mips_rs3000";
			default: return nullptr;
		}
	}

	const char* SectionTypeName(uint32_t type)
	{
		switch (type)
		{
			case 0: return "null";
			case 1: return "progbits";
			case 2: return "symtab";
			case 3: return "strtab";
			case 4: return "rela";
			case 8: return "no bits";
			case 9: return "rel";
			default: return nullptr;
		}
	}

	// The pattern test of disc serials: '?' is any one character, '*' any run.
	bool MatchWildcard(std::string_view str, std::string_view pattern)
	{
		// An exhausted pattern accepts only an exhausted string, so the match covers the whole
		// name, not just its start.
		if (pattern.empty())
			return str.empty();
		if (pattern[0] == '*')
		{
			for (size_t i = 0; i <= str.size(); i++)
			{
				if (MatchWildcard(str.substr(i), pattern.substr(1)))
					return true;
			}
			return false;
		}
		if (str.empty())
			return false;
		if (pattern[0] != '?' && pattern[0] != str[0])
			return false;
		return MatchWildcard(str.substr(1), pattern.substr(1));
	}
} // namespace

ElfObject::ElfObject() = default;
ElfObject::~ElfObject() = default;

// A field that does not fit in the file reads as 0, so callers can read header fields of a short
// file without checking first.
uint16_t ElfObject::Read16(size_t offset) const
{
	if (offset + 2 > m_data.size())
		return 0;
	return ReadLE16(&m_data[offset]);
}

uint32_t ElfObject::Read32(size_t offset) const
{
	if (offset + 4 > m_data.size())
		return 0;
	return ReadLE32(&m_data[offset]);
}

bool ElfObject::OpenFile(std::string path, bool is_psx, Error* error)
{
	FileSystem::ManagedCFilePtr fp(FileSystem::OpenFile(path, "rb"));
	const int64_t size = fp ? FileSystem::FileSize(fp.get()) : -1;
	if (!fp || size < 0)
	{
		Error::SetStringMove(error, fmt::format("Failed to read ELF from '{}'", path));
		return false;
	}

	// A PS-X executable has no lower bound, but is not read whole past the ceiling either.
	if (size >= MAX_SIZE)
	{
		Error::SetString(error, "Illegal ELF file size over 2GB!");
		return false;
	}
	// The lower bound is for ELFs only; an empty PS-X file passes, which is why the read below is
	// skipped for size 0.
	if (!is_psx)
	{
		if (size == -1)
		{
			Error::SetString(error, "ELF file does not exist!");
			return false;
		}
		if (size <= HEADER_SIZE)
		{
			Error::SetString(error, "Unexpected end of ELF file.");
			return false;
		}
	}

	std::vector<uint8_t> data(static_cast<size_t>(size));
	if (size > 0 && std::fread(data.data(), 1, data.size(), fp.get()) != data.size())
	{
		Error::SetStringMove(error, fmt::format("Failed to read ELF from '{}'", path));
		return false;
	}

	// Members change only after the whole read succeeded, so a failed open leaves the previously
	// loaded executable in place.
	m_data = std::move(data);
	m_filename = std::move(path);
	m_is_psx = is_psx;
	CheckHeaders();
	return true;
}

bool ElfObject::OpenData(std::string name, std::vector<uint8_t> data, bool is_psx, Error* error)
{
	if (static_cast<int64_t>(data.size()) >= MAX_SIZE)
	{
		Error::SetString(error, "Illegal ELF file size over 2GB!");
		return false;
	}
	// This lower bound applies whatever is_psx says, unlike in OpenFile.
	if (data.size() <= HEADER_SIZE)
	{
		Error::SetString(error, "Unexpected end of ELF file.");
		return false;
	}
	m_data = std::move(data);
	m_filename = std::move(name);
	m_is_psx = is_psx;
	CheckHeaders();
	return true;
}

bool ElfObject::OpenIsoFile(std::string iso_name, ISOReader& reader, bool is_psx, Error* error)
{
	// The name must come without device prefix and version suffix, as cdvdLoadIsoElf prepares it;
	// it also becomes the object's file name.
	const IsoDirectoryRecord record = reader.LocateFile(iso_name, error);
	if (!record.valid)
		return false;

	// Checked before anything is read.
	const uint32_t size = record.GetDataLength();
	if (size >= MAX_SIZE)
	{
		Error::SetString(error, "Illegal ELF file size over 2GB!");
		return false;
	}
	if (size <= HEADER_SIZE)
	{
		Error::SetString(error, "Unexpected end of ELF file.");
		return false;
	}

	std::vector<uint8_t> data;
	if (!reader.ReadRecordData(record, &data, error))
		return false;

	m_data = std::move(data);
	m_filename = std::move(iso_name);
	m_is_psx = is_psx;
	CheckHeaders();
	return true;
}

// Never fails the load: a table that does not fit is logged and its optional stays empty, which
// GetTextRange and LogHeaders take as having no such table.
void ElfObject::CheckHeaders()
{
	// Cleared first so that offsets from an earlier file cannot be applied to the new data, also
	// when the new one is a PS-X file and returns here.
	m_program_headers.reset();
	m_section_headers.reset();
	if (m_is_psx)
		return;

	Console::WriteLn("Initializing Elf: %zu bytes", m_data.size());

	const uint16_t type = Read16(16);
	const uint16_t machine = Read16(18);
	const uint32_t version = Read32(20);
	const uint32_t entry = Read32(24);
	const uint32_t phoff = Read32(28);
	const uint32_t shoff = Read32(32);
	const uint32_t flags = Read32(36);
	const uint16_t ehsize = Read16(40);
	const uint16_t phentsize = Read16(42);
	const uint16_t phnum = Read16(44);
	const uint16_t shentsize = Read16(46);
	const uint16_t shnum = Read16(48);
	const uint16_t shstrndx = Read16(50);

	if (phnum > 0)
	{
		// The sum is 64-bit because the offset comes from the file: 0xFFFFFFF0 + 32 would wrap to
		// 0x10 in 32 bits and pass. Only the first header is proven to fit, so loops over the
		// table check each entry again.
		if (m_data.size() < static_cast<uint64_t>(phoff) + PROGRAM_HEADER_SIZE)
			Console::Error("(ELF) Program header offset %u is larger than file size %zu", phoff, m_data.size());
		else
			m_program_headers = phoff;
	}

	if (shnum > 0)
	{
		if (m_data.size() < static_cast<uint64_t>(shoff) + SECTION_HEADER_SIZE)
			Console::Error("(ELF) Section header offset %u is larger than file size %zu", shoff, m_data.size());
		else
			m_section_headers = shoff;
		if (shentsize != SECTION_HEADER_SIZE)
			Console::Error("(ELF) Size of section headers is not standard");
	}

	// Only logged; the loops step by PROGRAM_HEADER_SIZE regardless of the size the file gives.
	if (m_program_headers.has_value() && phentsize != PROGRAM_HEADER_SIZE)
		Console::Error("(ELF) Size of program headers is not standard");

	// The table offsets are settled by now; everything below is trace output.
	if (!TraceLog::ELF.IsEnabled())
		return;

	if (type < std::size(FILE_TYPES))
		TraceELF("type:      %s", FILE_TYPES[type]);
	else
		TraceELF("type:      unknown = %x", type);
	if (const char* name = MachineName(machine))
		TraceELF("machine:  %s", name);
	else
		TraceELF("machine:  unknown = %x", machine);
	TraceELF("version:   %d", static_cast<int>(version));
	TraceELF("entry:\t    %08x", entry);
	TraceELF("flags:     %08x", flags);
	TraceELF("eh size:   %08x", ehsize);
	TraceELF("ph off:    %08x", phoff);
	TraceELF("ph entsiz: %08x", phentsize);
	TraceELF("ph num:    %08x", phnum);
	TraceELF("sh off:    %08x", shoff);
	TraceELF("sh entsiz: %08x", shentsize);
	TraceELF("sh num:    %08x", shnum);
	TraceELF("sh strndx: %08x", shstrndx);
	TraceELF("%s", "");
}

uint32_t ElfObject::GetEntryPoint() const
{
	if (!m_is_psx)
		return Read32(24);

	// The program of a PS-X file follows a 2048-byte header, so a text size of 0x1000 needs a file
	// of at least 4096 + 2048 = 6144 bytes. A shorter file is logged, yet its program counter is
	// still returned. The size test above also keeps the subtraction in the message from going
	// below zero.
	static constexpr size_t PSX_HEADER = 2048;
	if (m_data.size() < PSX_HEADER || std::memcmp(m_data.data(), "PS-X EXE", 8) != 0)
		return 0xFFFFFFFFu;
	const uint32_t text_size = Read32(0x1C);
	if (m_data.size() < static_cast<uint64_t>(text_size) + PSX_HEADER)
	{
		Console::Error("Incorrect file size in PS-EXE header: %u bytes should not be greater than %u bytes", text_size,
			static_cast<unsigned>(m_data.size() - PSX_HEADER));
	}
	return Read32(0x10);
}

std::pair<uint32_t, uint32_t> ElfObject::GetTextRange() const
{
	if (m_is_psx || !m_program_headers.has_value())
		return {0, 0};

	const uint32_t entry = GetEntryPoint();
	const uint16_t count = Read16(44);
	for (uint32_t i = 0; i < count; i++)
	{
		const size_t offset = *m_program_headers + static_cast<size_t>(i) * PROGRAM_HEADER_SIZE;
		// The entry count comes from the file, so the walk stops at the first header that would
		// run past its end.
		if (offset + PROGRAM_HEADER_SIZE > m_data.size())
			break;
		const uint32_t vaddr = Read32(offset + 8);
		const uint32_t memsize = Read32(offset + 20);
		// The range is half-open: vaddr 0x100000 with size 0x2000 holds 0x101FFF but not 0x102000.
		// The 64-bit sum keeps a segment that reaches the top of the address space from wrapping,
		// and a segment of size 0 never matches.
		if (vaddr <= entry && static_cast<uint64_t>(entry) < static_cast<uint64_t>(vaddr) + memsize)
			return {vaddr, memsize};
	}
	return {0, 0};
}

uint32_t ElfObject::GetCRC() const
{
	uint32_t crc = 0;
	// One to three trailing bytes are left out: a 10-byte file XORs the words at 0 and 4 and
	// ignores the last two bytes. Being a plain XOR, the result does not depend on word order, and
	// equal words cancel in pairs.
	for (size_t offset = 0; offset + 4 <= m_data.size(); offset += 4)
		crc ^= Read32(offset);
	return crc;
}

void ElfObject::LogHeaders() const
{
	if (m_is_psx || !TraceLog::ELF.IsEnabled())
		return;

	if (m_program_headers.has_value())
	{
		const uint16_t count = Read16(44);
		for (uint32_t i = 0; i < count; i++)
		{
			const size_t offset = *m_program_headers + static_cast<size_t>(i) * PROGRAM_HEADER_SIZE;
			if (offset + PROGRAM_HEADER_SIZE > m_data.size())
				break;
			TraceELF("%s", "Elf32 Program Header");
			const uint32_t type = Read32(offset);
			if (type == 1)
				TraceELF("%s", "type:      load");
			else
				TraceELF("type:      unknown %x", type);
			TraceELF("offset:    %08x", Read32(offset + 4));
			TraceELF("vaddr:     %08x", Read32(offset + 8));
			TraceELF("paddr:     %08x", Read32(offset + 12));
			TraceELF("file size: %08x", Read32(offset + 16));
			TraceELF("mem size:  %08x", Read32(offset + 20));
			TraceELF("flags:     %08x", Read32(offset + 24));
			TraceELF("palign:    %08x", Read32(offset + 28));
		}
	}

	if (!m_section_headers.has_value())
		return;

	const uint16_t count = Read16(48);
	// Index of the section whose data holds the section names; 0xFFFF is the ELF escape value, not
	// a real index, and falls back to section 0.
	uint32_t strndx = Read16(50);
	if (strndx == 0xFFFF)
		strndx = 0;
	const size_t str_header = *m_section_headers + static_cast<size_t>(strndx) * SECTION_HEADER_SIZE;
	const uint32_t str_offset = (str_header + SECTION_HEADER_SIZE <= m_data.size()) ? Read32(str_header + 16) : 0;

	for (uint32_t i = 0; i < count; i++)
	{
		const size_t offset = *m_section_headers + static_cast<size_t>(i) * SECTION_HEADER_SIZE;
		if (offset + SECTION_HEADER_SIZE > m_data.size())
			break;

		std::string name;
		// A section stores its name as an offset into the string table: table at 0x2000 and name
		// field 0x1B give file offset 0x201B.
		const uint64_t name_offset = static_cast<uint64_t>(str_offset) + Read32(offset);
		if (name_offset < m_data.size())
		{
			const char* start = reinterpret_cast<const char*>(&m_data[name_offset]);
			const size_t limit = m_data.size() - name_offset;
			// The search is limited to the bytes left in the file; a name without a terminator
			// stays empty.
			const void* end = std::memchr(start, 0, limit);
			if (end)
				name.assign(start, static_cast<const char*>(end));
		}

		TraceELF("ELF32 Section Header [%x] %s", i, name.c_str());
		const uint32_t type = Read32(offset + 4);
		if (const char* type_name = SectionTypeName(type))
			TraceELF("type:      %s", type_name);
		else
			TraceELF("type:      unknown %08x", type);
		TraceELF("flags:     %08x", Read32(offset + 8));
		TraceELF("addr:      %08x", Read32(offset + 12));
		TraceELF("offset:    %08x", Read32(offset + 16));
		TraceELF("size:      %08x", Read32(offset + 20));
		TraceELF("link:      %08x", Read32(offset + 24));
		TraceELF("info:      %08x", Read32(offset + 28));
		TraceELF("addralign: %08x", Read32(offset + 32));
		TraceELF("entsize:   %08x", Read32(offset + 36));
	}
}

bool cdvdLoadElf(ElfObject* elf, std::string_view elf_path, bool is_psx, Error* error)
{
	if (R3000A::ioman::IsHostPath(elf_path))
	{
		// The host device gets only what follows the first colon, so "host0:dir/a.elf" is resolved
		// as "dir/a.elf".
		const std::string_view rest = elf_path.substr(elf_path.find(':') + 1);
		std::string host_path = R3000A::ioman::ResolveHostPath(rest, false);
		return elf->OpenFile(std::move(host_path), is_psx, error);
	}

	if (elf_path.starts_with("cdrom:") || elf_path.starts_with("cdrom0:"))
	{
		// This reader lives for one load; a caller that already has one open goes straight to
		// cdvdLoadIsoElf.
		ISOReader reader;
		if (!reader.Open(error))
			return false;
		return cdvdLoadIsoElf(elf, reader, elf_path, is_psx, error);
	}

	Console::ErrorFmt("cdvdLoadElf(): Unknown device in ELF path '{}'", elf_path);
	Error::SetStringMove(error, fmt::format("Unknown device in ELF path '{}'", elf_path));
	return false;
}

bool cdvdLoadIsoElf(ElfObject* elf, ISOReader& reader, std::string_view elf_path, bool is_psx, Error* error)
{
	std::string_view name;
	// The order of the two tests does not matter, since "cdrom0:" has a '0' where "cdrom:" has its
	// colon.
	if (elf_path.starts_with("cdrom:"))
		name = elf_path.substr(6);
	else if (elf_path.starts_with("cdrom0:"))
		name = elf_path.substr(7);
	else
	{
		Error::SetStringMove(error, fmt::format("Not a disc path: '{}'", elf_path));
		return false;
	}

	// "cdrom0:\SLUS_200.01;1" is now "\SLUS_200.01;1"; this loop drops the leading separator and
	// the next step the suffix, leaving "SLUS_200.01". Separators further in are kept.
	while (!name.empty() && (name.front() == '\\' || name.front() == '/'))
		name.remove_prefix(1);
	name = cdvdStripVersionSuffix(name);

	Console::VerboseWriteLnFmt("cdvdLoadElf(): '{}' -> '{}' in ISO.", elf_path, name);
	// Reached by paths such as "cdrom0:\;1", where nothing remains between separator and suffix.
	if (name.empty())
	{
		Error::SetString(error, "ISO filename is empty.");
		return false;
	}
	return elf->OpenIsoFile(std::string(name), reader, is_psx, error);
}

uint32_t cdvdGetElfCRC(std::string_view path)
{
	ElfObject elf;
	// Opened as an ELF, so a file of 52 bytes or less also yields 0.
	if (!elf.OpenFile(std::string(path), false, nullptr))
		return 0;
	return elf.GetCRC();
}

std::string_view cdvdStripVersionSuffix(std::string_view name)
{
	// The result is a view into the caller's characters and must not outlive them.
	const size_t pos = name.find(';');
	return (pos == std::string_view::npos) ? name : name.substr(0, pos);
}

std::string cdvdSerialFromElfPath(std::string_view elf_path)
{
	std::string_view name = elf_path;
	// The colon counts only when there is no backslash: "cdrom:slus_200.01;1" is cut to
	// "slus_200.01;1", then to "slus_200.01", and ends up as "SLUS-20001".
	if (const size_t slash = name.rfind('\\'); slash != std::string_view::npos)
		name = name.substr(slash + 1);
	else if (const size_t colon = name.rfind(':'); colon != std::string_view::npos)
		name = name.substr(colon + 1);
	if (const size_t semi = name.rfind(';'); semi != std::string_view::npos)
		name = name.substr(0, semi);

	if (!MatchWildcard(name, "????_???.??*") && !MatchWildcard(name, "????" "-???.??*"))
		return {};

	std::string serial;
	serial.reserve(name.size());
	for (const char ch : name)
	{
		if (ch == '.')
			continue;
		// Both accepted shapes end up with a hyphen, so a name gives the same serial whether it
		// used '_' or '-'.
		if (ch == '_')
			serial.push_back('-');
		else
			serial.push_back(static_cast<char>((ch >= 'a' && ch <= 'z') ? (ch - 'a' + 'A') : ch));
	}
	return serial;
}
