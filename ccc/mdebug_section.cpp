/*
 * Decodes the MIPS symbolic header and its tables from an ELF image held in memory, and prints
 * them as text. init must succeed before the other public methods are called; it records the
 * image, the header and the shift that table offsets need. Table reads then go through record,
 * which applies that shift and bounds-checks each fixed-size entry before its bytes are decoded.
 * String offsets take the shift in their callers instead. The printers reuse the same parsing
 * methods, and the name tables serve both the printers and the check on STABS codes.
 */
#include "ccc/mdebug_section.h"

#include <cstdarg>
#include <cstdio>

#define CCC_UNIT "ccc/mdebug_section"

namespace ccc {

// Byte offsets of the symbolic header's fields.
enum : u32 {
	// The first two fields are 16 bits wide and read with read_u16; the others are 32-bit and go
	// through header_field or read_s32_at. Table offsets count from the start of the ELF image,
	// not from this header.
	HDR_MAGIC = 0,
	HDR_VSTAMP = 2,
	HDR_ILINE_MAX = 4,
	HDR_CB_LINE = 8,
	HDR_CB_LINE_OFFSET = 12,
	HDR_IDN_MAX = 16,
	HDR_CB_DN_OFFSET = 20,
	HDR_IPD_MAX = 24,
	HDR_CB_PD_OFFSET = 28,
	HDR_ISYM_MAX = 32,
	HDR_CB_SYM_OFFSET = 36,
	HDR_IOPT_MAX = 40,
	HDR_CB_OPT_OFFSET = 44,
	HDR_IAUX_MAX = 48,
	HDR_CB_AUX_OFFSET = 52,
	HDR_ISS_MAX = 56,
	HDR_CB_SS_OFFSET = 60,
	HDR_ISS_EXT_MAX = 64,
	HDR_CB_SS_EXT_OFFSET = 68,
	HDR_IFD_MAX = 72,
	HDR_CB_FD_OFFSET = 76,
	HDR_CRFD = 80,
	HDR_CB_RFD_OFFSET = 84,
	HDR_IEXT_MAX = 88,
	HDR_CB_EXT_OFFSET = 92,
	SYMBOLIC_HEADER_SIZE = 96,
};

// Strides of the records as they lie in the image. They must not be replaced by sizeof of the
// decoded structs, which have other members and layouts.
constexpr u32 FILE_DESCRIPTOR_SIZE = 72;
constexpr u32 SYMBOL_HEADER_SIZE = 12;
constexpr u32 EXTERNAL_HEADER_SIZE = 16;
constexpr u32 PROCEDURE_DESCRIPTOR_SIZE = 52;

// Does no bounds check of its own: the four bytes at p must already lie inside a range that was
// tested, such as a pointer from record.
static s32 read_s32_at(const u8* p)
{
	return static_cast<s32>(read_u32(p));
}

// Validates the header, then derives the table shift by comparing where the lowest table claims to
// start with where the header really ends. The image is kept as a span, so its bytes must outlive
// the reader and the symbols parsed from it.
Result<void> MdebugSectionReader::init(std::span<const u8> elf, s32 section_offset)
{
	m_elf = elf;
	m_section_offset = section_offset;

	// The sign is tested before the cast, because a negative offset would turn into a huge
	// unsigned one.
	if (section_offset < 0 || !record_in_range(static_cast<u64>(section_offset), SYMBOLIC_HEADER_SIZE, elf.size()))
		return CCC_FAILURE("MIPS debug section header out of bounds.");
	m_header = elf.data() + section_offset;

	if (read_u16(m_header + HDR_MAGIC) != 0x7009)
		return CCC_FAILURE("Invalid symbolic header.");

	static const u32 table_offsets[] = {HDR_CB_LINE_OFFSET, HDR_CB_DN_OFFSET, HDR_CB_PD_OFFSET, HDR_CB_SYM_OFFSET,
		HDR_CB_OPT_OFFSET, HDR_CB_AUX_OFFSET, HDR_CB_SS_OFFSET, HDR_CB_SS_EXT_OFFSET, HDR_CB_FD_OFFSET,
		HDR_CB_RFD_OFFSET, HDR_CB_EXT_OFFSET};
	// Looks for the lowest table offset above zero. Zero and negative offsets are passed over,
	// since a zero from an unused table would otherwise win and give a wrong shift. A header with
	// no positive offset is refused.
	s32 smallest = 0;
	bool found = false;
	for (u32 field : table_offsets) {
		const s32 offset = read_s32_at(m_header + field);
		if (offset > 0 && (!found || offset < smallest)) {
			smallest = offset;
			found = true;
		}
	}
	if (!found)
		return CCC_FAILURE("Invalid symbolic header.");

	// The tables normally start right behind the header.
	m_fudge_offset = static_cast<s32>(static_cast<s64>(section_offset) + SYMBOLIC_HEADER_SIZE - smallest);
	// Example: with the section at 0x1000 the header ends at 0x1060. If the lowest table claims
	// 0x860, the shift is 0x1060 - 0x860 = 0x800, and that is added to table and string offsets
	// from here on. A section that was not moved gives 0.
	if (m_fudge_offset != 0)
		CCC_WARN("The .mdebug section was moved without updating its contents. Adjusting file offsets by %d bytes.", m_fudge_offset);

	// Reached after the header has passed its checks. The public methods assert this flag before
	// they touch m_header.
	m_ready = true;
	return Result<void>();
}

// Returns the raw value with no shift applied. Offsets read here must either be passed to record,
// which adds m_fudge_offset, or have it added by the caller; doing both would shift twice.
s32 MdebugSectionReader::header_field(u32 offset) const
{
	return read_s32_at(m_header + offset);
}

// Computes the address in 64 bits so that a large index times size cannot overflow. With table
// offset 0x860, shift 0x800, index 2 and size 12 the record starts at 0x1060 + 24 = 0x1078. The
// bound tested is the whole image, so a caller that wants to stay inside one table has to limit
// index itself.
const u8* MdebugSectionReader::record(s32 table_offset, s64 index, u32 size) const
{
	const s64 address = static_cast<s64>(table_offset) + m_fudge_offset + index * static_cast<s64>(size);
	if (address < 0 || !record_in_range(static_cast<u64>(address), size, m_elf.size()))
		return nullptr;
	return m_elf.data() + address;
}

s32 MdebugSectionReader::file_count() const
{
	CCC_ASSERT(m_ready);
	return header_field(HDR_IFD_MAX);
}

// The NUL-terminated string at a 32-bit offset (negative offsets read nothing).
static const char* mdebug_string(std::span<const u8> elf, s32 offset)
{
	if (offset < 0)
		return nullptr;
	std::optional<std::string_view> string = get_string(elf, static_cast<u64>(offset));
	if (!string.has_value())
		return nullptr;
	return string->data();
}

// Decodes the 12-byte symbol record shared by local and external symbols. string_base must already
// include the shift; the record's own string offset is added as unsigned, so a wrap is well
// defined, and a sum that comes out negative is refused by mdebug_string.
Result<MdebugSymbol> MdebugSectionReader::parse_symbol(const u8* record, s32 string_base) const
{
	const s32 iss = read_s32_at(record);
	const char* string = mdebug_string(m_elf, static_cast<s32>(static_cast<u32>(string_base) + static_cast<u32>(iss)));
	if (!string)
		return CCC_FAILURE("Symbol has invalid string.");

	// The word packs the type in bits 0-5, the storage class in bits 6-10 and the index in bits
	// 12-31; bit 11 is not read. For example 0x8F324046 gives type 6 (PROC), class 1 (TEXT) and
	// index 0x8F324, which is STABS code 0x24 (FUN).
	const u32 packed = read_u32(record + 8);
	MdebugSymbol symbol;
	symbol.value = read_s32_at(record + 4);
	symbol.symbol_type = packed & 0x3f;
	symbol.storage_class = (packed >> 6) & 0x1f;
	symbol.index = packed >> 12;
	symbol.string = string;

	// stabs_code_name doubles as the list of accepted codes: removing a case there makes symbols
	// with that code fail here, and with them the whole file they belong to.
	if (symbol.is_stabs() && !stabs_code_name(symbol.code()))
		return CCC_FAILURE("Bad stabs symbol code '%x'.", symbol.code());

	return symbol;
}

// Builds one file in a fixed order: paths and symbols first, then the procedure descriptors, which
// are attached to symbols by index, and last the full path, which needs the working directory
// found among the symbols.
Result<MdebugFile> MdebugSectionReader::parse_file(s32 index) const
{
	CCC_ASSERT(m_ready);

	const u8* fd = record(header_field(HDR_CB_FD_OFFSET), index, FILE_DESCRIPTOR_SIZE);
	if (!fd)
		return CCC_FAILURE("MIPS debug file descriptor out of bounds.");

	const u32 flags = read_u32(fd + 60);
	if (flags & (1 << 7))
		return CCC_FAILURE("Not little endian or bad file descriptor table.");

	// Relative to iss_base, like the string offsets in this file's symbols, which is why the two
	// can be compared directly in the symbol loop.
	const s32 rss = read_s32_at(fd + 4);
	const s32 iss_base = read_s32_at(fd + 8);
	const s32 isym_base = read_s32_at(fd + 16);
	const s32 csym = read_s32_at(fd + 20);
	const u16 ipd_first = read_u16(fd + 40);
	const u16 cpd = read_u16(fd + 42);

	MdebugFile file;
	file.address = read_u32(fd + 0);

	const u32 strings = static_cast<u32>(header_field(HDR_CB_SS_OFFSET));
	const u32 path_offset = static_cast<u32>(m_fudge_offset) + static_cast<u32>(iss_base) + static_cast<u32>(rss) + strings;
	// An unreadable path leaves command_line_path empty and parsing goes on, whereas an unreadable
	// symbol string fails the file.
	if (const char* path = mdebug_string(m_elf, static_cast<s32>(path_offset)))
		file.command_line_path = path;

	const s32 string_base = static_cast<s32>(static_cast<u32>(m_fudge_offset) + strings + static_cast<u32>(iss_base));
	const s32 symbols = header_field(HDR_CB_SYM_OFFSET);
	// A negative or zero count gives a file without symbols. The 64-bit counter keeps isym_base +
	// i from overflowing.
	for (s64 i = 0; i < csym; i++) {
		const u8* symbol_record = record(symbols, static_cast<s64>(isym_base) + i, SYMBOL_HEADER_SIZE);
		if (!symbol_record)
			return CCC_FAILURE("Symbol header out of bounds.");

		Result<MdebugSymbol> symbol = parse_symbol(symbol_record, string_base);
		CCC_RETURN_IF_ERROR(symbol);

		// The working directory is the SO record before the one naming the file itself.
		const bool is_so = symbol->index == STABS_INDEX_BASE + N_SO;
		// Matches on the string offset rather than the text: this symbol must share the file
		// name's offset, and the symbol just before it must also be an SO record. The size test
		// keeps back() off an empty vector and means the directory can be found at index 2 at the
		// earliest. The test has to run before the current symbol is appended, or back() would be
		// that symbol itself. Once a non-empty directory is found, later matches are ignored.
		if (file.working_dir.empty() && read_s32_at(symbol_record) == rss && is_so && file.symbols.size() >= 3 &&
			file.symbols.back().index == STABS_INDEX_BASE + N_SO) {
			file.working_dir = file.symbols.back().string;
		}

		file.symbols.emplace_back(*symbol);
	}

	const s32 procedures = header_field(HDR_CB_PD_OFFSET);
	for (s64 j = 0; j < cpd; j++) {
		const u8* pd = record(procedures, static_cast<s64>(ipd_first) + j, PROCEDURE_DESCRIPTOR_SIZE);
		if (!pd)
			return CCC_FAILURE("Procedure descriptor out of bounds.");

		// Held by unique_ptr so that the raw pointers stored in the symbols stay valid when the
		// vector grows or the file is moved.
		auto descriptor = std::make_unique<MdebugProcedureDescriptor>();
		descriptor->address = read_u32(pd + 0);
		descriptor->symbol_index = read_s32_at(pd + 4);
		descriptor->line_number_entry_index = read_s32_at(pd + 8);
		descriptor->saved_register_mask = read_s32_at(pd + 12);
		descriptor->saved_register_offset = read_s32_at(pd + 16);
		descriptor->optimization_entry_index = read_s32_at(pd + 20);
		descriptor->saved_float_register_mask = read_s32_at(pd + 24);
		descriptor->saved_float_register_offset = read_s32_at(pd + 28);
		descriptor->frame_size = read_s32_at(pd + 32);
		descriptor->frame_pointer_register = static_cast<s16>(read_u16(pd + 36));
		descriptor->return_pc_register = static_cast<s16>(read_u16(pd + 38));
		descriptor->line_number_low = read_s32_at(pd + 40);
		descriptor->line_number_high = read_s32_at(pd + 44);
		descriptor->line_number_offset = read_s32_at(pd + 48);

		// As unsigned, a negative index such as -1 becomes 0xFFFFFFFF, so one comparison rejects
		// both ends. The index counts within this file's symbols, not the whole table.
		const u32 symbol_index = static_cast<u32>(descriptor->symbol_index);
		if (symbol_index >= file.symbols.size())
			return CCC_FAILURE("Symbol index out of bounds.");
		// The raw pointer is taken before the move below empties descriptor. If two descriptors
		// name the same symbol, the later one is linked and both stay in the vector.
		file.symbols[symbol_index].procedure_descriptor = descriptor.get();
		file.procedure_descriptors.emplace_back(std::move(descriptor));
	}

	file.full_path = merge_paths(file.working_dir, file.command_line_path);
	return file;
}

// Reads the external table in order and stops with an error at the first bad entry, returning none
// of the earlier ones. These symbols belong to no file descriptor, so their string base is the
// external string table alone, with no per-file base added.
Result<std::vector<MdebugSymbol>> MdebugSectionReader::parse_external_symbols() const
{
	CCC_ASSERT(m_ready);

	std::vector<MdebugSymbol> external_symbols;
	const s32 count = header_field(HDR_IEXT_MAX);
	const s32 externals = header_field(HDR_CB_EXT_OFFSET);
	const s32 string_base = static_cast<s32>(static_cast<u32>(m_fudge_offset) + static_cast<u32>(header_field(HDR_CB_SS_EXT_OFFSET)));
	for (s64 i = 0; i < count; i++) {
		const u8* external = record(externals, i, EXTERNAL_HEADER_SIZE);
		if (!external)
			return CCC_FAILURE("External header out of bounds.");

		// The 16-byte external record holds an ordinary 12-byte symbol record after its first four
		// bytes, which are not used here.
		Result<MdebugSymbol> symbol = parse_symbol(external + 4, string_base);
		CCC_RETURN_IF_ERROR(symbol);
		external_symbols.emplace_back(*symbol);
	}
	return external_symbols;
}

// Printing

static void print_formatted(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void print_formatted(std::ostream& out, const char* format, ...)
{
	// One call prints at most 1023 characters; vsnprintf cuts off the rest.
	char buffer[1024];
	va_list args;
	va_start(args, format);
	vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	out << buffer;
}

// Prints the offsets as stored in the header, without the shift, so for a moved section they
// differ from the positions that record reads.
void MdebugSectionReader::print_header(std::ostream& out) const
{
	CCC_ASSERT(m_ready);

	print_formatted(out, "Symbolic Header, magic = %hx, vstamp = %hx:\n", read_u16(m_header + HDR_MAGIC),
		read_u16(m_header + HDR_VSTAMP));
	out << "\n";
	out << std::string(30, ' ') << "Offset" << std::string(14, ' ') << "Size (Bytes)" << std::string(8, ' ') << "Count\n";
	out << std::string(30, ' ') << "------" << std::string(14, ' ') << "------------" << std::string(8, ' ') << "-----\n";

	// A missing size is padded to the same 20 columns as a printed one (two for 0x, eight digits,
	// ten spaces), which keeps the count column aligned.
	auto line = [&](const char* label, u32 offset_field, s64 size, s32 count, bool has_size, bool has_count) {
		print_formatted(out, "  %-28s0x%-8x          ", label, static_cast<u32>(header_field(offset_field)));
		if (has_size)
			print_formatted(out, "0x%-8x          ", static_cast<u32>(size));
		else
			out << "-" << std::string(19, ' ');
		if (has_count)
			print_formatted(out, "%-8d", count);
		else
			out << "-";
		out << "\n";
	};

	const s32 iline_max = header_field(HDR_ILINE_MAX);
	const s32 idn_max = header_field(HDR_IDN_MAX);
	const s32 ipd_max = header_field(HDR_IPD_MAX);
	const s32 isym_max = header_field(HDR_ISYM_MAX);
	const s32 iopt_max = header_field(HDR_IOPT_MAX);
	const s32 iaux_max = header_field(HDR_IAUX_MAX);
	const s32 ifd_max = header_field(HDR_IFD_MAX);
	const s32 crfd = header_field(HDR_CRFD);
	const s32 iext_max = header_field(HDR_IEXT_MAX);
	// This size comes from the header, as do those of the two string tables, which have no count
	// to show. Other sizes are count times record size, multiplied in 64 bits: 10 local symbols
	// give 120 bytes, printed as 0x78.
	line("Line Numbers", HDR_CB_LINE_OFFSET, header_field(HDR_CB_LINE), iline_max, true, true);
	line("Dense Numbers", HDR_CB_DN_OFFSET, static_cast<s64>(idn_max) * 8, idn_max, true, true);
	line("Procedure Descriptors", HDR_CB_PD_OFFSET, static_cast<s64>(ipd_max) * PROCEDURE_DESCRIPTOR_SIZE, ipd_max, true, true);
	line("Local Symbols", HDR_CB_SYM_OFFSET, static_cast<s64>(isym_max) * SYMBOL_HEADER_SIZE, isym_max, true, true);
	line("Optimization Symbols", HDR_CB_OPT_OFFSET, 0, iopt_max, false, true);
	line("Auxiliary Symbols", HDR_CB_AUX_OFFSET, static_cast<s64>(iaux_max) * 4, iaux_max, true, true);
	line("Local Strings", HDR_CB_SS_OFFSET, header_field(HDR_ISS_MAX), 0, true, false);
	line("External Strings", HDR_CB_SS_EXT_OFFSET, header_field(HDR_ISS_EXT_MAX), 0, true, false);
	line("File Descriptors", HDR_CB_FD_OFFSET, static_cast<s64>(ifd_max) * FILE_DESCRIPTOR_SIZE, ifd_max, true, true);
	line("Relative File Descriptors", HDR_CB_RFD_OFFSET, static_cast<s64>(crfd) * 4, crfd, true, true);
	line("External Symbols", HDR_CB_EXT_OFFSET, static_cast<s64>(iext_max) * EXTERNAL_HEADER_SIZE, iext_max, true, true);
}

// Values without a name are printed as numbers instead, so type 12 appears as ST(     12), padded
// to the width of the named column.
void MdebugSectionReader::print_symbol(std::ostream& out, const MdebugSymbol& symbol) const
{
	print_formatted(out, "    %8x ", static_cast<u32>(symbol.value));
	if (const char* type_name = mdebug_symbol_type_name(symbol.symbol_type))
		print_formatted(out, "%-11s ", type_name);
	else
		print_formatted(out, "ST(%7u) ", symbol.symbol_type);
	if (const char* class_name = mdebug_storage_class_name(symbol.storage_class))
		print_formatted(out, "%-4s ", class_name);
	else
		print_formatted(out, "SC(%4u) ", symbol.storage_class);
	// code() is a plain subtraction and has meaning just for STABS indices; for others the name
	// lookup is skipped and the raw index is printed.
	const char* code_name = symbol.is_stabs() ? stabs_code_name(symbol.code()) : nullptr;
	if (code_name)
		print_formatted(out, "%-8s ", code_name);
	else
		print_formatted(out, "SI(%4u) ", symbol.index);
	print_formatted(out, "%s\n", symbol.string);
}

void MdebugSectionReader::print_procedure_descriptor(std::ostream& out, const MdebugProcedureDescriptor& descriptor) const
{
	// Addresses and register masks are shown in hex, offsets and indices in decimal. The 16-bit
	// registers have their own helper so the format matches their type.
	auto hex = [&](const char* label, u32 value) { print_formatted(out, "%20s%-30s0x%08x\n", "", label, value); };
	auto dec = [&](const char* label, s32 value) { print_formatted(out, "%20s%-30s%d\n", "", label, value); };
	auto half = [&](const char* label, s16 value) { print_formatted(out, "%20s%-30s%hd\n", "", label, value); };
	hex("Address", descriptor.address);
	dec("Symbol Index", descriptor.symbol_index);
	dec("Line Number Entry Index", descriptor.line_number_entry_index);
	hex("Saved Register Mask", static_cast<u32>(descriptor.saved_register_mask));
	dec("Saved Register Offset", descriptor.saved_register_offset);
	dec("Optimization Entry Index", descriptor.optimization_entry_index);
	hex("Saved Float Register Mask", static_cast<u32>(descriptor.saved_float_register_mask));
	dec("Saved Float Register Offset", descriptor.saved_float_register_offset);
	dec("Frame Size", descriptor.frame_size);
	half("Frame Pointer Register", descriptor.frame_pointer_register);
	half("Return PC Register", descriptor.return_pc_register);
	dec("Line Number Low", descriptor.line_number_low);
	dec("Line Number High", descriptor.line_number_high);
	dec("Line Number Offset", descriptor.line_number_offset);
}

// Writes as it parses, so an error in a later file is returned after the earlier ones have already
// been printed.
Result<void> MdebugSectionReader::print_symbols(std::ostream& out, bool print_locals, bool print_procedure_descriptors,
	bool print_externals) const
{
	CCC_ASSERT(m_ready);

	if (print_locals || print_procedure_descriptors) {
		const s32 count = file_count();
		for (s32 i = 0; i < count; i++) {
			// Files are parsed one at a time and dropped at the end of each pass; the descriptors
			// that the symbols point to live just as long.
			Result<MdebugFile> file = parse_file(i);
			CCC_RETURN_IF_ERROR(file);
			print_formatted(out, "FILE %s:\n", file->command_line_path.c_str());
			for (const MdebugSymbol& symbol : file->symbols) {
				// With descriptors requested but not locals, symbols without a descriptor are left
				// out. With both requested, each symbol is printed and followed by its descriptor
				// if it has one.
				if (print_procedure_descriptors && !print_locals && !symbol.procedure_descriptor)
					continue;
				print_symbol(out, symbol);
				if (print_procedure_descriptors && symbol.procedure_descriptor)
					print_procedure_descriptor(out, *symbol.procedure_descriptor);
			}
		}
	}

	if (print_externals) {
		out << "EXTERNAL SYMBOLS:\n";
		Result<std::vector<MdebugSymbol>> externals = parse_external_symbols();
		CCC_RETURN_IF_ERROR(externals);
		for (const MdebugSymbol& symbol : *externals)
			print_symbol(out, symbol);
	}

	return Result<void>();
}

// Names

const char* mdebug_symbol_type_name(u32 symbol_type)
{
	// The type field is six bits wide, so values with no case here, such as 12, 13 or 16 to 63,
	// can occur and yield null; print_symbol then shows the number.
	switch (symbol_type) {
		case SYMBOL_TYPE_NIL: return "NIL";
		case SYMBOL_TYPE_GLOBAL: return "GLOBAL";
		case SYMBOL_TYPE_STATIC: return "STATIC";
		case SYMBOL_TYPE_PARAM: return "PARAM";
		case SYMBOL_TYPE_LOCAL: return "LOCAL";
		case SYMBOL_TYPE_LABEL: return "LABEL";
		case SYMBOL_TYPE_PROC: return "PROC";
		case SYMBOL_TYPE_BLOCK: return "BLOCK";
		case SYMBOL_TYPE_END: return "END";
		case SYMBOL_TYPE_MEMBER: return "MEMBER";
		case SYMBOL_TYPE_TYPEDEF: return "TYPEDEF";
		case SYMBOL_TYPE_FILE_SYMBOL: return "FILE";
		case SYMBOL_TYPE_STATICPROC: return "STATICPROC";
		case SYMBOL_TYPE_CONSTANT: return "CONSTANT";
	}
	return nullptr;
}

const char* mdebug_storage_class_name(u32 storage_class)
{
	// Indexed by storage class, so the order must match MdebugStorageClass exactly. There are 28
	// names for a five-bit field, which leaves 28 to 31 to return null.
	static const char* const names[] = {"NIL", "TEXT", "DATA", "BSS", "REGISTER", "ABS", "UNDEFINED", "LOCAL",
		"BITS", "DBX", "REG_IMAGE", "INFO", "USER_STRUCT", "SDATA", "SBSS", "RDATA", "VAR", "COMMON", "SCOMMON",
		"VAR_REGISTER", "VARIANT", "SUNDEFINED", "INIT", "BASED_VAR", "XDATA", "PDATA", "FINI", "NONGP"};
	if (storage_class < sizeof(names) / sizeof(names[0]))
		return names[storage_class];
	return nullptr;
}

const char* stabs_code_name(u32 code)
{
	// Null means the code is unknown, and parse_symbol rejects such a record. A code added to
	// StabsCode needs a case here before files that use it can be parsed.
	switch (code) {
		case N_STAB: return "STAB";
		case N_GSYM: return "GSYM";
		case N_FNAME: return "FNAME";
		case N_FUN: return "FUN";
		case N_STSYM: return "STSYM";
		case N_LCSYM: return "LCSYM";
		case N_MAIN: return "MAIN";
		case N_PC: return "PC";
		case N_NSYMS: return "NSYMS";
		case N_NOMAP: return "NOMAP";
		case N_OBJ: return "OBJ";
		case N_OPT: return "OPT";
		case N_RSYM: return "RSYM";
		case N_M2C: return "M2C";
		case N_SLINE: return "SLINE";
		case N_DSLINE: return "DSLINE";
		case N_BSLINE: return "BSLINE";
		case N_EFD: return "EFD";
		case N_EHDECL: return "EHDECL";
		case N_CATCH: return "CATCH";
		case N_SSYM: return "SSYM";
		case N_SO: return "SO";
		case N_LSYM: return "LSYM";
		case N_BINCL: return "BINCL";
		case N_SOL: return "SOL";
		case N_PSYM: return "PSYM";
		case N_EINCL: return "EINCL";
		case N_ENTRY: return "ENTRY";
		case N_LBRAC: return "LBRAC";
		case N_EXCL: return "EXCL";
		case N_SCOPE: return "SCOPE";
		case N_RBRAC: return "RBRAC";
		case N_BCOMM: return "BCOMM";
		case N_ECOMM: return "ECOMM";
		case N_ECOML: return "ECOML";
		case N_NBTEXT: return "NBTEXT";
		case N_NBDATA: return "NBDATA";
		case N_NBBSS: return "NBBSS";
		case N_NBSTS: return "NBSTS";
		case N_NBLCS: return "NBLCS";
		case N_LENG: return "LENG";
	}
	return nullptr;
}

} // namespace ccc

#undef CCC_UNIT
