// The function scanner on a program built for the console's processor (programs/): with an empty
// database it must find every function where the program's own symbol table, as readelf lists it,
// says one starts.
#include "core/Debugger/MIPSAnalyst.h"

#include "ccc/elf.h"
#include "ccc/symbol_database.h"
#include "common/FileSystem.h"
#include "core/DebugTools/ElfMemoryReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace
{
	const std::string s_program_path = std::string(GSR_DEBUGGER_PROGRAMS_DIR) + "/scan.elf";

	std::string RunCommand(const std::string& command)
	{
		std::string output;
		FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return output;
		char buffer[4096];
		size_t read;
		while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
			output.append(buffer, read);
		pclose(pipe);
		return output;
	}

	// Address to name of every FUNC row of readelf -sW.
	std::map<uint32_t, std::string> ReadelfFunctions(const std::string& path)
	{
		std::map<uint32_t, std::string> functions;
		std::istringstream lines(RunCommand(std::string(GSR_MIPSEL_READELF) + " -sW '" + path + "'"));
		std::string line;
		while (std::getline(lines, line))
		{
			std::istringstream fields(line);
			std::string number, type, bind, visibility, index, name;
			uint32_t value = 0, size = 0;
			fields >> number >> std::hex >> value >> std::dec >> size >> type >> bind >> visibility >> index >> name;
			if (fields && type == "FUNC")
				functions.emplace(value, name);
		}
		return functions;
	}

	TEST(MIPSAnalystProgram, FunctionsStartWhereTheSymbolTableSays)
	{
		const std::optional<std::vector<uint8_t>> image = FileSystem::ReadBinaryFile(s_program_path);
		if (!image)
			GTEST_SKIP() << "no program built for the console's processor (the cross-compiler is missing)";

		const std::map<uint32_t, std::string> expected = ReadelfFunctions(s_program_path);
		ASSERT_GE(expected.size(), 9u) << "readelf listed too few functions";

		ccc::Result<ccc::ElfFile> elf = ccc::parse_elf_file(*image);
		ASSERT_TRUE(elf.success()) << elf.error().message;
		// The code segment also maps the file's headers in front of the code: the scan covers the code.
		const ccc::ElfSection* text = elf->section_by_name(".text");
		ASSERT_NE(text, nullptr);
		const uint32_t start = text->header.addr;
		const uint32_t end = start + text->header.size;

		ElfMemoryReader memory(*elf);
		ccc::SymbolDatabase database;
		MIPSAnalyst::ScanForFunctions(database, memory, start, end, true);

		std::map<uint32_t, const ccc::Function*> found;
		for (const ccc::Function& function : database.functions)
		{
			if (function.address() >= start && function.address() < end)
				found.emplace(function.address(), &function);
		}

		std::map<uint32_t, std::string> found_starts;
		for (const auto& [address, function] : found)
			found_starts.emplace(address, expected.contains(address) ? expected.at(address) : function->name());
		EXPECT_EQ(found_starts, expected);

		for (const auto& [address, function] : found)
		{
			SCOPED_TRACE(function->name());
			// Unnamed in an empty database.
			EXPECT_EQ(function->name().rfind("z_un_", 0), 0u);

			// The hash over the code's bytes in the file.
			uint32_t hash = 0;
			for (uint32_t offset = 0; offset + 4 <= function->size(); offset += 4)
			{
				const std::optional<std::span<const uint8_t>> bytes = elf->bytes_at_virtual_address(address + offset, 4);
				ASSERT_TRUE(bytes.has_value());
				hash = hash * 31 + ((*bytes)[3] >> 2);
			}
			EXPECT_EQ(function->original_hash(), hash);
		}

		// The endless loop never returns; the others do.
		for (const auto& [address, function] : found)
		{
			const std::string& name = expected.contains(address) ? expected.at(address) : function->name();
			EXPECT_EQ(function->is_no_return, name == "idle_forever") << name;
		}
	}
} // namespace
