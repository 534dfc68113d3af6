// The .mdebug section: the MIPS ECOFF symbolic header and the tables it points to (file descriptors,
// local and external symbols, procedure descriptors, strings), read straight out of the ELF image,
// and the printers of its header and symbols.
#pragma once

#include "ccc/util.h"

#include <ostream>
#include <vector>

namespace ccc {

enum MdebugSymbolType : u32 {
	SYMBOL_TYPE_NIL = 0,
	SYMBOL_TYPE_GLOBAL = 1,
	SYMBOL_TYPE_STATIC = 2,
	SYMBOL_TYPE_PARAM = 3,
	SYMBOL_TYPE_LOCAL = 4,
	SYMBOL_TYPE_LABEL = 5,
	SYMBOL_TYPE_PROC = 6,
	SYMBOL_TYPE_BLOCK = 7,
	SYMBOL_TYPE_END = 8,
	SYMBOL_TYPE_MEMBER = 9,
	SYMBOL_TYPE_TYPEDEF = 10,
	SYMBOL_TYPE_FILE_SYMBOL = 11,
	SYMBOL_TYPE_STATICPROC = 14,
	SYMBOL_TYPE_CONSTANT = 15,
};

enum MdebugStorageClass : u32 {
	SC_NIL = 0,
	SC_TEXT = 1,
	SC_DATA = 2,
	SC_BSS = 3,
	SC_REGISTER = 4,
	SC_ABS = 5,
	SC_UNDEFINED = 6,
	SC_LOCAL = 7,
	SC_BITS = 8,
	SC_DBX = 9,
	SC_REG_IMAGE = 10,
	SC_INFO = 11,
	SC_USER_STRUCT = 12,
	SC_SDATA = 13,
	SC_SBSS = 14,
	SC_RDATA = 15,
	SC_VAR = 16,
	SC_COMMON = 17,
	SC_SCOMMON = 18,
	SC_VAR_REGISTER = 19,
	SC_VARIANT = 20,
	SC_SUNDEFINED = 21,
	SC_INIT = 22,
	SC_BASED_VAR = 23,
	SC_XDATA = 24,
	SC_PDATA = 25,
	SC_FINI = 26,
	SC_NONGP = 27,
};

// The STABS record codes; a local symbol whose index is 0x8F300 + code is a STABS record.
enum StabsCode : u32 {
	N_STAB = 0x00,
	N_GSYM = 0x20,
	N_FNAME = 0x22,
	N_FUN = 0x24,
	N_STSYM = 0x26,
	N_LCSYM = 0x28,
	N_MAIN = 0x2a,
	N_PC = 0x30,
	N_NSYMS = 0x32,
	N_NOMAP = 0x34,
	N_OBJ = 0x38,
	N_OPT = 0x3c,
	N_RSYM = 0x40,
	N_M2C = 0x42,
	N_SLINE = 0x44,
	N_DSLINE = 0x46,
	N_BSLINE = 0x48,
	N_EFD = 0x4a,
	N_EHDECL = 0x50,
	N_CATCH = 0x54,
	N_SSYM = 0x60,
	N_SO = 0x64,
	N_LSYM = 0x80,
	N_BINCL = 0x82,
	N_SOL = 0x84,
	N_PSYM = 0xa0,
	N_EINCL = 0xa2,
	N_ENTRY = 0xa4,
	N_LBRAC = 0xc0,
	N_EXCL = 0xc2,
	N_SCOPE = 0xc4,
	N_RBRAC = 0xe0,
	N_BCOMM = 0xe2,
	N_ECOMM = 0xe4,
	N_ECOML = 0xe8,
	N_NBTEXT = 0xf0,
	N_NBDATA = 0xf2,
	N_NBBSS = 0xf4,
	N_NBSTS = 0xf6,
	N_NBLCS = 0xf8,
	N_LENG = 0xfe,
};

constexpr u32 STABS_INDEX_BASE = 0x8f300;

// Whether a symbol's index marks a STABS record, and its code.
inline bool is_stabs_index(u32 index)
{
	return (index & 0xfff00) == STABS_INDEX_BASE;
}

// The 52-byte procedure descriptor as it lies in the image.
struct MdebugProcedureDescriptor {
	u32 address = 0;
	s32 symbol_index = 0;
	s32 line_number_entry_index = 0;
	s32 saved_register_mask = 0;
	s32 saved_register_offset = 0;
	s32 optimization_entry_index = 0;
	s32 saved_float_register_mask = 0;
	s32 saved_float_register_offset = 0;
	s32 frame_size = 0;
	s16 frame_pointer_register = 0;
	s16 return_pc_register = 0;
	s32 line_number_low = 0;
	s32 line_number_high = 0;
	s32 line_number_offset = 0;
};

// One local or external symbol. The string views the image.
struct MdebugSymbol {
	s32 value = 0;
	u32 symbol_type = 0;
	u32 storage_class = 0;
	u32 index = 0;
	const char* string = "";
	// Set for the symbols a procedure descriptor names (null for externals).
	const MdebugProcedureDescriptor* procedure_descriptor = nullptr;

	bool is_stabs() const { return is_stabs_index(index); }
	u32 code() const { return index - STABS_INDEX_BASE; }
};

// One file descriptor's symbols and paths; it views the image and must not outlive it.
struct MdebugFile {
	std::vector<MdebugSymbol> symbols;
	// The procedure descriptors the symbols point at, decoded (stable addresses).
	std::vector<std::unique_ptr<MdebugProcedureDescriptor>> procedure_descriptors;
	u32 address = 0;
	std::string working_dir;
	std::string command_line_path;
	std::string full_path;
};

class MdebugSectionReader {
public:
	// Checks the symbolic header at the section's file offset and works out by how much the table
	// offsets are to be corrected when the section was moved without its contents being updated.
	Result<void> init(std::span<const u8> elf, s32 section_offset);

	s32 file_count() const;
	Result<MdebugFile> parse_file(s32 index) const;
	Result<std::vector<MdebugSymbol>> parse_external_symbols() const;

	void print_header(std::ostream& out) const;
	Result<void> print_symbols(std::ostream& out, bool print_locals, bool print_procedure_descriptors, bool print_externals) const;

private:
	// The u32/s32 field of the header at that byte offset.
	s32 header_field(u32 offset) const;
	// The start of a record in the image, or null when it does not lie wholly inside it.
	const u8* record(s32 table_offset, s64 index, u32 size) const;
	Result<MdebugSymbol> parse_symbol(const u8* record, s32 string_base) const;
	void print_symbol(std::ostream& out, const MdebugSymbol& symbol) const;
	void print_procedure_descriptor(std::ostream& out, const MdebugProcedureDescriptor& descriptor) const;

	bool m_ready = false;
	std::span<const u8> m_elf;
	s32 m_section_offset = 0;
	s32 m_fudge_offset = 0;
	const u8* m_header = nullptr;
};

const char* mdebug_symbol_type_name(u32 symbol_type);
const char* mdebug_storage_class_name(u32 storage_class);
const char* stabs_code_name(u32 code);

} // namespace ccc
