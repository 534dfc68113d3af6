// The .mdebug importer on programs built here with STABS debugging information, compared with what
// the debugger and addr2line read from the same files.
#include "ccc/mdebug_importer.h"
#include "ccc/symbol_file.h"

#include "CccTestMdebug.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// The importer, the debugger and addr2line are all given this one path, so a difference between
// their answers cannot come from reading different builds.
const std::string stabs_program_path = std::string(GSR_CCC_PROGRAMS_DIR) + "/stabs.elf";

// Runs a shell command and returns its whole output. Error output is folded in, so a tool's
// complaint shows up in the failure message of the test that reads the answer. The exit status is
// not reported, and a pipe that cannot be opened gives an empty string.
std::string stabs_program_run(const std::string& command)
{
	std::string output;
	FILE* pipe = popen((command + " 2>&1").c_str(), "r");
	if (!pipe)
		return output;
	std::array<char, 4096> buffer;
	size_t read;
	// The buffer is not null-terminated, so each chunk is appended with the count fread returned.
	while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
		output.append(buffer.data(), read);
	pclose(pipe);
	return output;
}

std::vector<ccc::u8> stabs_program_bytes()
{
	// Binary mode keeps the ELF bytes unchanged. A file that cannot be opened gives an empty
	// vector, which is then left for the symbol file parser to judge.
	std::ifstream in(stabs_program_path, std::ios::binary);
	return std::vector<ccc::u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the debugger once with every command, each answer starting at a marker line.
std::vector<std::string> stabs_program_gdb(const std::vector<std::string>& commands)
{
	// With -batch the debugger exits after the last command instead of waiting for input, and -nx
	// skips the user's init files, whose settings could change the printed text.
	std::string line = std::string(GSR_GDB_MULTIARCH) + " -batch -nx";
	// The doubled backslash reaches the debugger as \n, which its echo command turns into a line
	// break. Each command sits inside single quotes for the shell, so it must not contain one
	// itself.
	for (const std::string& command : commands)
		line += " -ex 'echo @@@\\n' -ex '" + command + "'";
	line += " " + stabs_program_path;
	const std::string output = stabs_program_run(line);
	std::vector<std::string> answers;
	// Starting at the first marker drops whatever the debugger prints while loading the program.
	size_t at = output.find("@@@\n");
	while (at != std::string::npos) {
		const size_t next = output.find("@@@\n", at + 4);
		// The marker is four characters long, counting its line break. With markers at 0 and 10,
		// the answer is the six characters from 4 to 9; the last answer runs to the end of the
		// output.
		answers.push_back(output.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4));
		at = next;
	}
	// Callers index the answers by command number, so there must be exactly one for each command.
	// If the debugger stops early, the missing ones become empty strings and fail in a comparison,
	// not as an out of range access.
	answers.resize(commands.size());
	return answers;
}

// The result of one import. An empty error means that every stage succeeded; otherwise it holds
// the message of the stage that failed, and the database can still be inspected.
struct ImportedStabsProgram {
	ccc::SymbolDatabase database;
	std::unique_ptr<ccc::SymbolFile> file;
	std::string error;
};

// Parses the file, collects its symbol tables and imports them into the program's database,
// stopping at the first stage that fails. The returned pointer is never null, so callers check the
// error text before relying on the contents.
std::unique_ptr<ImportedStabsProgram> import_stabs_program(ccc::u32 importer_flags = 0, const std::atomic_bool* interrupt = nullptr)
{
	auto program = std::make_unique<ImportedStabsProgram>();
	ccc::Result<std::unique_ptr<ccc::SymbolFile>> file = ccc::parse_symbol_file(stabs_program_bytes(), "stabs.elf");
	if (!file.success()) {
		program->error = file.error().message;
		return program;
	}
	program->file = std::move(*file);
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = program->file->get_all_symbol_tables();
	if (!tables.success()) {
		program->error = tables.error().message;
		return program;
	}
	ccc::Result<ccc::ModuleHandle> module = ccc::import_symbol_tables(
		program->database, *tables, "stabs.elf", ccc::INVALID_ADDRESS, importer_flags, {}, interrupt);
	if (!module.success())
		program->error = module.error().message;
	return program;
}

// Tells whether the tests can run: the program must be readable and both tool paths must have been
// found. A CMake search that fails leaves a value containing NOTFOUND, which is why the text is
// searched; the tools themselves are not started here.
bool have_stabs_program()
{
	return std::ifstream(stabs_program_path).good() && std::string(GSR_GDB_MULTIARCH).find("NOTFOUND") == std::string::npos &&
		std::string(GSR_MIPSEL_ADDR2LINE).find("NOTFOUND") == std::string::npos;
}

// Type text in the debugger's C form.

const char* stabs_builtin_c_name(ccc::ast::BuiltInClass bclass)
{
	using ccc::ast::BuiltInClass;
	switch (bclass) {
		case BuiltInClass::VOID_TYPE: return "void";
		case BuiltInClass::UNSIGNED_8: return "unsigned char";
		case BuiltInClass::SIGNED_8: return "signed char";
		case BuiltInClass::UNQUALIFIED_8: return "char";
		case BuiltInClass::BOOL_8: return "bool";
		case BuiltInClass::UNSIGNED_16: return "unsigned short";
		case BuiltInClass::SIGNED_16: return "short";
		case BuiltInClass::UNSIGNED_32: return "unsigned int";
		case BuiltInClass::SIGNED_32: return "int";
		case BuiltInClass::FLOAT_32: return "float";
		case BuiltInClass::UNSIGNED_64: return "unsigned long long";
		case BuiltInClass::SIGNED_64: return "long long";
		case BuiltInClass::FLOAT_64: return "double";
		// This compiler writes unsigned long long as the range 0 to -1, which the console's compiler
		// uses for its 128-bit integers: that is what the importer reads it as.
		case BuiltInClass::UNQUALIFIED_128: return "unsigned long long";
		// A class without an entry becomes a question mark, so it appears as a mismatch in the
		// type comparison instead of stopping the test.
		default: return "?";
	}
}

std::string stabs_c_declaration(const ccc::ast::Node& node, const std::string& declarator, const ccc::SymbolDatabase& database);

std::string stabs_with_declarator(const std::string& base, const std::string& declarator)
{
	// An empty declarator occurs when a bare type is printed, and must not leave a trailing space,
	// because the text is compared exactly. "int" with "*p" gives "int *p".
	return declarator.empty() ? base : base + " " + declarator;
}

// The name a type name stands for, as the debugger writes it in a member.
std::string stabs_type_name_text(const ccc::ast::TypeName& type_name, const ccc::SymbolDatabase& database)
{
	// The handle may lead to no data type, or to one without a type tree; both give a visible
	// placeholder instead of a null dereference.
	const ccc::DataType* data_type = database.data_types.symbol_from_handle(type_name.data_type_handle);
	if (!data_type || !data_type->type())
		return "<unresolved>";
	const ccc::ast::Node& tree = *data_type->type();
	// This test has to come before the ones on the descriptor. A typedef whose tree is itself a
	// struct or enum is written with its bare name, and would otherwise gain a "struct" or "enum"
	// keyword.
	if (tree.storage_class == ccc::ast::SC_TYPEDEF)
		return data_type->name();
	if (tree.descriptor == ccc::ast::STRUCT_OR_UNION)
		return std::string(tree.as<ccc::ast::StructOrUnion>().is_struct ? "struct " : "union ") + data_type->name();
	if (tree.descriptor == ccc::ast::ENUM)
		return "enum " + data_type->name();
	return data_type->name();
}

// Builds a C declaration from the inside out: the declarator starts as the member's name and grows
// at each level, and the base type is put in front at the end. For a pointer to an array of four
// ints named table, it goes from "table" to "(*table)", then "(*table)[4]", then "int
// (*table)[4]".
std::string stabs_c_declaration(const ccc::ast::Node& node, const std::string& declarator, const ccc::SymbolDatabase& database)
{
	switch (node.descriptor) {
		case ccc::ast::BUILTIN:
			return stabs_with_declarator(stabs_builtin_c_name(node.as<ccc::ast::BuiltIn>().bclass), declarator);
		case ccc::ast::TYPE_NAME:
			return stabs_with_declarator(stabs_type_name_text(node.as<ccc::ast::TypeName>(), database), declarator);
		// Only the underlying type is written here; stabs_ptype adds the width, which must follow
		// the complete declarator.
		case ccc::ast::BITFIELD:
			return stabs_c_declaration(*node.as<ccc::ast::BitField>().underlying_type, declarator, database);
		case ccc::ast::POINTER_OR_REFERENCE: {
			const ccc::ast::Node& value = *node.as<ccc::ast::PointerOrReference>().value_type;
			// Brackets and parentheses bind tighter than the star in C. Without the added
			// parentheses, a pointer to an array would read as an array of pointers, "int
			// *table[4]".
			if (value.descriptor == ccc::ast::FUNCTION || value.descriptor == ccc::ast::ARRAY)
				return stabs_c_declaration(value, "(*" + declarator + ")", database);
			return stabs_c_declaration(value, "*" + declarator, database);
		}
		case ccc::ast::ARRAY: {
			const ccc::ast::Array& array = node.as<ccc::ast::Array>();
			// The outer dimension is appended before the element type is visited, so the
			// dimensions keep their source order: two rows of three ints go from "a[2]" to
			// "a[2][3]".
			return stabs_c_declaration(*array.element_type, declarator + "[" + std::to_string(array.element_count) + "]", database);
		}
		case ccc::ast::FUNCTION:
			// Parameters are left out, so every function type ends in empty parentheses. The
			// return type is optional in the tree and is dereferenced without a check, so it must
			// be present.
			return stabs_c_declaration(**node.as<ccc::ast::Function>().return_type, declarator + "()", database);
		default:
			// The descriptor's number ends up in the failure message and shows which kind of node
			// has no text form here.
			return "<" + std::to_string(node.descriptor) + ">";
	}
}

// A struct, union or enum as the debugger's ptype prints it.
std::string stabs_ptype(const ccc::DataType& data_type, const ccc::SymbolDatabase& database)
{
	const ccc::ast::Node* tree = data_type.type();
	// A type that merely names another is followed to its target, since ptype expands typedefs.
	// The target's own name is then printed, not the name the lookup began with.
	if (tree->descriptor == ccc::ast::TYPE_NAME) {
		const ccc::DataType* target = database.data_types.symbol_from_handle(tree->as<ccc::ast::TypeName>().data_type_handle);
		return target ? stabs_ptype(*target, database) : "<unresolved>";
	}
	std::ostringstream out;
	if (tree->descriptor == ccc::ast::ENUM) {
		out << "type = enum " << data_type.name() << " {";
		ccc::s32 next = 0;
		const auto& constants = tree->as<ccc::ast::Enum>().constants;
		for (size_t i = 0; i < constants.size(); i++) {
			out << (i ? ", " : "") << constants[i].second;
			// A value is written only where it breaks the count upwards from zero. Constants A, B
			// and C with values 0, 5 and 6 print as "A, B = 5, C": 5 differs from the expected 1,
			// then 6 is what follows 5.
			if (constants[i].first != next)
				out << " = " << constants[i].first;
			next = constants[i].first + 1;
		}
		out << "}\n";
		return out.str();
	}
	if (tree->descriptor == ccc::ast::STRUCT_OR_UNION) {
		const ccc::ast::StructOrUnion& body = tree->as<ccc::ast::StructOrUnion>();
		out << "type = " << (body.is_struct ? "struct " : "union ") << data_type.name() << " {\n";
		for (const std::unique_ptr<ccc::ast::Node>& field : body.fields) {
			out << "    " << stabs_c_declaration(*field, field->name, database);
			if (field->descriptor == ccc::ast::BITFIELD)
				out << " : " << field->size_bits;
			out << ";\n";
		}
		out << "}\n";
		return out.str();
	}
	// Other types, such as a typedef of a pointer, have no member list. The empty declarator
	// yields just the type, for example "type = int *".
	return "type = " + stabs_c_declaration(*tree, "", database) + "\n";
}

// The debugger shows the 64-bit integers this compiler writes as ranges as 64-bit bit fields, and
// so does the importer for the unsigned one (it takes that range for a 128-bit integer): a 64-bit
// field of a long long type is compared as a plain field.
std::string stabs_without_whole_width_bitfields(std::string text)
{
	// "long long total : 64;" becomes "long long total;", while a narrower field such as ": 40;"
	// keeps its width. Both sides of the comparison go through this, so it does not matter which
	// of them wrote the width.
	return std::regex_replace(text, std::regex("(long long [A-Za-z_0-9]+) : 64;"), "$1;");
}

// Returns the first function with exactly this name, or null if there is none. The pointer refers
// into the database and must not outlive it.
const ccc::Function* stabs_function_named(const ccc::SymbolDatabase& database, const std::string& name)
{
	for (const ccc::Function& function : database.functions) {
		if (function.name() == name)
			return &function;
	}
	return nullptr;
}

} // namespace

TEST(CccMdebugPrograms, TypesMatchTheDebugger)
{
	if (!have_stabs_program())
		GTEST_SKIP() << "no STABS program built for the console's processor, or no debugger";
	std::unique_ptr<ImportedStabsProgram> program = import_stabs_program();
	ASSERT_TRUE(program->error.empty()) << program->error;
	const ccc::SymbolDatabase& database = program->database;

	// Every struct, union, enum and typedef the debugger knows, with its members.
	const std::string types = stabs_program_gdb({"info types"})[0];
	std::vector<std::pair<std::string, std::string>> names; // (name, what ptype is given)
	std::smatch match;
	// Each search resumes where the previous match ended. In the pattern, group 1 is the keyword
	// with the tag, group 2 the tag alone and group 3 a typedef's name.
	for (std::string::const_iterator from = types.begin();
		 std::regex_search(from, types.end(), match, std::regex("\t((?:struct|union|enum) ([A-Za-z_0-9]+));|\ttypedef .* ([A-Za-z_0-9]+);"));
		 from = match.suffix().first) {
		// The database is searched by bare name, but ptype needs the keyword for a tagged type, so
		// "struct config" is stored as "config" paired with "struct config". A typedef uses the
		// same text for both.
		if (match[2].matched)
			names.emplace_back(match[2].str(), match[1].str());
		else
			names.emplace_back(match[3].str(), match[3].str());
	}
	// A type can be listed more than once, and std::unique removes only neighbouring duplicates,
	// so the sort has to come first.
	std::sort(names.begin(), names.end());
	names.erase(std::unique(names.begin(), names.end()), names.end());
	// Without a minimum, an empty or differently worded listing would leave nothing to compare and
	// the loop below would pass without testing anything.
	ASSERT_GE(names.size(), 8u) << types;

	std::vector<std::string> commands;
	for (const auto& [name, what] : names)
		commands.push_back("ptype " + what);
	const std::vector<std::string> answers = stabs_program_gdb(commands);
	for (size_t i = 0; i < names.size(); i++) {
		const std::string expected = stabs_without_whole_width_bitfields(answers[i]);
		std::vector<std::string> ours;
		bool found = false;
		// One name can stand for several distinct types, as config does, while the debugger
		// answers with a single one. One equal candidate is enough; all of them are kept so that a
		// failure can print them.
		for (const auto& [key, handle] : database.data_types.handles_from_name(names[i].first)) {
			const ccc::DataType* data_type = database.data_types.symbol_from_handle(handle);
			ours.push_back(stabs_without_whole_width_bitfields(stabs_ptype(*data_type, database)));
			found |= ours.back() == expected;
		}
		EXPECT_TRUE(found) << names[i].second << "\nthe debugger:\n" << expected << "ours:\n" << ::testing::PrintToString(ours);
	}

	// The struct both files define alike is one type of both files; the one they define differently
	// is two types, each carrying the reason the comparison failed.
	auto shared = database.data_types.handles_from_name("shared_point");
	ASSERT_EQ(std::distance(shared.begin(), shared.end()), 1);
	const ccc::DataType* shared_type = database.data_types.symbol_from_handle(shared.begin()->second);
	std::vector<std::string> shared_files;
	for (ccc::SourceFileHandle file : shared_type->files)
		shared_files.push_back(database.source_files.symbol_from_handle(file)->name());
	EXPECT_EQ(shared_files, (std::vector<std::string>{"stabs_main.s", "stabs_other.s"}));
	EXPECT_FALSE(shared_type->defined_in_single_file);

	auto configs = database.data_types.handles_from_name("config");
	ASSERT_EQ(std::distance(configs.begin(), configs.end()), 2);
	for (const auto& [key, handle] : configs) {
		const ccc::DataType* config = database.data_types.symbol_from_handle(handle);
		ASSERT_NE(config->compare_fail_reason, nullptr);
		EXPECT_STREQ(config->compare_fail_reason, "size");
		EXPECT_TRUE(config->defined_in_single_file);
	}
}

TEST(CccMdebugPrograms, ScopesAddressesAndLinesMatchTheDebugger)
{
	if (!have_stabs_program())
		GTEST_SKIP() << "no STABS program built for the console's processor, or no debugger";
	std::unique_ptr<ImportedStabsProgram> program = import_stabs_program();
	ASSERT_TRUE(program->error.empty()) << program->error;
	const ccc::SymbolDatabase& database = program->database;

	// Each function contributes two commands, so its scope is answer i * 2 and its line is answer
	// i * 2 + 1. The globals follow, which with five functions puts the first one at answer 10.
	// The command order and these indexes must change together.
	const std::vector<std::string> functions = {"add", "accumulate", "stepped", "main", "other_sum"};
	std::vector<std::string> commands;
	for (const std::string& name : functions) {
		commands.push_back("info scope " + name);
		commands.push_back("info line " + name);
	}
	std::vector<std::string> globals;
	for (const ccc::GlobalVariable& global : database.global_variables)
		globals.push_back(global.name());
	ASSERT_EQ(globals.size(), 12u);
	for (const std::string& name : globals)
		commands.push_back("info address " + name);
	const std::vector<std::string> answers = stabs_program_gdb(commands);

	for (size_t i = 0; i < functions.size(); i++) {
		const ccc::Function* function = stabs_function_named(database, functions[i]);
		ASSERT_NE(function, nullptr) << functions[i];

		// Parameters and the locals of the function's outermost block, with their stack offsets.
		std::ostringstream ours;
		// The text imitates the debugger's wording line by line, header included, because the two
		// are compared as whole strings.
		ours << "Scope for " << functions[i] << ":\n";
		for (ccc::ParameterVariableHandle handle : function->parameter_variables().value_or(std::vector<ccc::ParameterVariableHandle>())) {
			const ccc::ParameterVariable* parameter = database.parameter_variables.symbol_from_handle(handle);
			ASSERT_TRUE(std::holds_alternative<ccc::StackStorage>(parameter->storage));
			ours << "Symbol " << parameter->name() << " is an argument at stack/frame offset "
				 << std::get<ccc::StackStorage>(parameter->storage).stack_pointer_offset << "\n";
		}
		std::set<std::string> listed;
		std::vector<std::string> statics;
		for (ccc::LocalVariableHandle handle : function->local_variables().value_or(std::vector<ccc::LocalVariableHandle>())) {
			const ccc::LocalVariable* local = database.local_variables.symbol_from_handle(handle);
			// A local belongs to the outermost block if its live range begins at the function's
			// first address. Because of the short circuit, only such locals enter the set of
			// names, so a variable in an inner block cannot hide an outer one of the same name; a
			// repeated name is taken once.
			if (local->live_range.low != function->address() || !listed.insert(local->name()).second)
				continue;
			if (std::holds_alternative<ccc::StackStorage>(local->storage)) {
				ours << "Symbol " << local->name() << " is a local variable at frame offset "
					 << std::get<ccc::StackStorage>(local->storage).stack_pointer_offset << "\n";
			} else {
				// A separate stream is used because std::hex stays in force once set, and the
				// stack offsets written to the other stream must remain decimal.
				std::ostringstream line;
				line << "Symbol " << local->name() << " is in static storage at address 0x" << std::hex << local->address() << "\n";
				statics.push_back(line.str());
			}
		}
		// The debugger's lines without lengths and without its own internal symbol. It also lists, in
		// the scope of a later function, the second record the compiler writes for a static local
		// after its function's last block: the static locals are compared one way only.
		std::string theirs;
		std::string theirs_static;
		std::istringstream lines(answers[i * 2]);
		for (std::string line; std::getline(lines, line);) {
			if (line.find("__GDB_EFI_INFO__") != std::string::npos)
				continue;
			// "offset 16, length 4." is cut to "offset 16". The line break that getline removed is
			// put back, so the lines join up like ours.
			line = std::regex_replace(line, std::regex(", length [0-9]+\\.$"), "") + "\n";
			if (line.find("static storage") != std::string::npos)
				theirs_static += line;
			else
				theirs += line;
		}
		// Parameters and stack locals must agree in order as well as in content, since this
		// compares the complete text.
		EXPECT_EQ(ours.str(), theirs);
		for (const std::string& line : statics)
			EXPECT_NE(theirs_static.find(line), std::string::npos) << line << theirs_static;

		// The first line of the function.
		std::smatch line_match;
		ASSERT_TRUE(std::regex_search(answers[i * 2 + 1], line_match, std::regex("Line ([0-9]+) of \"([^\"]+)\" starts at address 0x([0-9a-f]+)")))
			<< answers[i * 2 + 1];
		ASSERT_FALSE(function->line_numbers.empty()) << functions[i];
		// The first line record has to describe the function's entry: its line, its address and
		// the function's own address are all checked against the same answer.
		EXPECT_EQ(function->line_numbers[0].line_number, std::stoi(line_match[1].str())) << functions[i];
		EXPECT_EQ(function->line_numbers[0].address, std::stoul(line_match[3].str(), nullptr, 16)) << functions[i];
		EXPECT_EQ(function->address(), std::stoul(line_match[3].str(), nullptr, 16)) << functions[i];
	}

	for (size_t i = 0; i < globals.size(); i++) {
		const std::string& answer = answers[functions.size() * 2 + i];
		std::smatch address_match;
		ASSERT_TRUE(std::regex_search(answer, address_match, std::regex("static storage at address 0x([0-9a-f]+)"))) << answer;
		// The lookup returns a general symbol pointer. The cast is valid because only global
		// variables are asked for.
		const ccc::GlobalVariable* global = static_cast<const ccc::GlobalVariable*>(
			database.symbol_with_name(globals[i], ccc::GLOBAL_VARIABLE));
		ASSERT_NE(global, nullptr);
		EXPECT_EQ(global->address(), std::stoul(address_match[1].str(), nullptr, 16)) << globals[i];
	}
}

TEST(CccMdebugPrograms, LinesAndBlocksMatchAddr2line)
{
	if (!have_stabs_program())
		GTEST_SKIP() << "no STABS program built for the console's processor, or no debugger";
	std::unique_ptr<ImportedStabsProgram> program = import_stabs_program();
	ASSERT_TRUE(program->error.empty()) << program->error;
	const ccc::SymbolDatabase& database = program->database;

	// Every fourth instruction of every function: the function holding it and the line of the last
	// line record at or before it.
	std::vector<ccc::u32> samples;
	for (const ccc::Function& function : database.functions) {
		// A function of size zero would contribute no samples and so go unchecked without notice.
		ASSERT_GT(function.size(), 0u) << function.name();
		// MIPS instructions are four bytes long, so a step of 16 takes every fourth one. A
		// function of 40 bytes is sampled at offsets 0, 16 and 32.
		for (ccc::u32 address = function.address(); address < function.address() + function.size(); address += 16)
			samples.push_back(address);
	}
	ASSERT_GT(samples.size(), 30u);
	// With -f, addr2line prints the function name on a line of its own before the file and line.
	// Each address therefore produces two lines, in the order the addresses were given, and the
	// loop below reads them in pairs.
	std::string command = std::string(GSR_MIPSEL_ADDR2LINE) + " -f -e " + stabs_program_path;
	for (ccc::u32 address : samples) {
		char hex[16];
		snprintf(hex, sizeof(hex), " 0x%x", address);
		command += hex;
	}
	std::istringstream answers(stabs_program_run(command));
	for (ccc::u32 address : samples) {
		std::string name, location;
		ASSERT_TRUE(std::getline(answers, name) && std::getline(answers, location));
		const ccc::Function* function = static_cast<const ccc::Function*>(
			database.symbol_overlapping_address(address, ccc::FUNCTION));
		ASSERT_NE(function, nullptr) << std::hex << address;
		EXPECT_EQ(function->name(), name) << std::hex << address;

		const ccc::Function::LineNumberPair* line = nullptr;
		// Each record at or before the address replaces the one found earlier, so the last one
		// stands. This relies on the records being in ascending address order.
		for (const ccc::Function::LineNumberPair& pair : function->line_numbers) {
			if (pair.address <= address)
				line = &pair;
		}
		ASSERT_NE(line, nullptr) << std::hex << address;
		EXPECT_EQ(location.substr(location.find(':') + 1), std::to_string(line->line_number)) << std::hex << address;

		// Lines of the included file: the sub-source file in force at that address is that file.
		std::string file = "";
		for (const ccc::Function::SubSourceFile& sub : function->sub_source_files) {
			if (sub.address <= address)
				file = sub.relative_path;
		}
		// An empty name means that no sub-source file has begun by this address, so there is
		// nothing to compare with the file addr2line reports.
		if (!file.empty()) {
			EXPECT_EQ(location.substr(0, location.find(':')), file) << std::hex << address;
		}
	}

	// The file included in the middle of stepped is a sub-source file of it, and the function's own
	// file takes over again after it.
	const ccc::Function* stepped = stabs_function_named(database, "stepped");
	ASSERT_NE(stepped, nullptr);
	ASSERT_EQ(stepped->sub_source_files.size(), 2u);
	EXPECT_EQ(stepped->sub_source_files[0].relative_path, "step.inc");
	EXPECT_EQ(stepped->sub_source_files[1].relative_path, "stabs_main.c");

	// The blocks of accumulate nest: each local's live range lies inside the one around it.
	const ccc::Function* accumulate = stabs_function_named(database, "accumulate");
	ASSERT_NE(accumulate, nullptr);
	std::map<std::string, ccc::AddressRange> ranges;
	for (ccc::LocalVariableHandle handle : *accumulate->local_variables()) {
		const ccc::LocalVariable* local = database.local_variables.symbol_from_handle(handle);
		// Emplace keeps the first range stored under a name, so a later local with the same name
		// does not overwrite it.
		ranges.emplace(local->name(), local->live_range);
	}
	// The lookups with operator[] below would quietly insert an empty range for a missing name, so
	// the presence of all four is asserted first.
	ASSERT_TRUE(ranges.count("total") && ranges.count("value") && ranges.count("step") && ranges.count("clamp"));
	const std::vector<std::string> nesting = {"total", "value", "step", "clamp"};
	for (size_t i = 1; i < nesting.size(); i++) {
		const ccc::AddressRange& outer = ranges[nesting[i - 1]];
		const ccc::AddressRange& inner = ranges[nesting[i]];
		// Both comparisons are strict: an inner block must start later and end earlier than the
		// one around it, so two blocks sharing a boundary would fail.
		EXPECT_LT(outer.low, inner.low) << nesting[i];
		EXPECT_GT(outer.high, inner.high) << nesting[i];
	}
	// The outermost block has to cover the function exactly, from its first address to the end
	// given by its size.
	EXPECT_EQ(ranges["total"].low, accumulate->address());
	EXPECT_EQ(ranges["total"].high, accumulate->address() + accumulate->size());
}

TEST(CccMdebugPrograms, TablesInOrderAndTheInterruptFlag)
{
	if (!have_stabs_program())
		GTEST_SKIP() << "no STABS program built for the console's processor, or no debugger";
	// The stages are run directly here because the import helper does not hand back the list of
	// tables.
	ccc::Result<std::unique_ptr<ccc::SymbolFile>> file = ccc::parse_symbol_file(stabs_program_bytes(), "stabs.elf");
	ASSERT_TRUE(file.success());
	ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->get_all_symbol_tables();
	ASSERT_TRUE(tables.success());
	std::vector<std::string> names;
	for (const auto& table : *tables)
		names.push_back(table->name());
	EXPECT_EQ(names, (std::vector<std::string>{"ELF Section Headers", "MIPS Debug Symbol Table", "ELF Symbol Table"}));

	// The flag is already set when the import begins, so the outcome does not depend on timing
	// between threads.
	std::atomic_bool interrupt = true;
	std::unique_ptr<ImportedStabsProgram> interrupted = import_stabs_program(0, &interrupt);
	EXPECT_EQ(interrupted->error, "Operation interrupted by user.");
	// The helper returns the database even after a failure, which lets these checks confirm that
	// an interrupted import leaves no functions, types, source files or sections behind.
	EXPECT_EQ(interrupted->database.functions.size(), 0u);
	EXPECT_EQ(interrupted->database.data_types.size(), 0u);
	EXPECT_EQ(interrupted->database.source_files.size(), 0u);
	EXPECT_EQ(interrupted->database.sections.size(), 0u);
}
