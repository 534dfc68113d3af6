#include "core/Debugger/TextSymbolFile.h"

#include "common/FileSystem.h"
#include "common/StringUtil.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace
{
	constexpr const char* SYMBOL_SOURCE_NAME = "Nocash Symbols";

	// Reads the next line into line, without its newline and without a carriage return before it (so
	// that files written with CRLF line ends read as they do on the system that wrote them). A line
	// longer than the longest allowed is read to its end and reported through overlong, with line
	// emptied. False at the end of the file.
	bool ReadSymbolFileLine(std::FILE* fp, std::string& line, bool& overlong)
	{
		// Enough to tell a line of the longest length followed by a carriage return from a longer one.
		static constexpr size_t KEEP = TextSymbolFile::MAX_LINE_LENGTH + 2;

		line.clear();
		bool read_any = false;
		bool capped = false;
		char buffer[256];
		while (std::fgets(buffer, sizeof(buffer), fp))
		{
			read_any = true;
			size_t length = std::strlen(buffer);
			const bool ended = (length > 0 && buffer[length - 1] == '\n');
			if (ended)
				length--;
			if (!capped)
			{
				const size_t room = KEEP - line.size();
				line.append(buffer, std::min(length, room));
				capped = (length >= room);
			}
			if (ended)
				break;
		}
		if (!read_any)
			return false;

		if (!line.empty() && line.back() == '\r' && line.size() <= TextSymbolFile::MAX_LINE_LENGTH + 1)
			line.pop_back();
		overlong = (line.size() > TextSymbolFile::MAX_LINE_LENGTH);
		if (overlong)
			line.clear();
		return true;
	}

	struct DirectiveType
	{
		const char* directive;
		const char* type_name;
		ccc::ast::BuiltInClass bclass;
	};

	const DirectiveType DIRECTIVE_TYPES[] = {
		{".byt", "u8", ccc::ast::BuiltInClass::UNSIGNED_8},
		{".wrd", "u16", ccc::ast::BuiltInClass::UNSIGNED_16},
		{".dbl", "u32", ccc::ast::BuiltInClass::UNSIGNED_32},
		{".asc", "char", ccc::ast::BuiltInClass::UNQUALIFIED_8},
	};

	// A data directive ("." type ":" size) as a global variable named by the whole line. Lines without
	// a size or of an unknown type are skipped (success, nothing created).
	ccc::Result<void> ImportDataDirective(ccc::SymbolDatabase& database, ccc::SymbolSourceHandle source,
		const std::string& line, const char* word, uint32_t address, const TextSymbolFile::BuiltInTypes& builtin_types)
	{
		const char* colon = std::strchr(word, ':');
		if (!colon)
			return {};
		unsigned int size;
		if (std::sscanf(colon + 1, "%4x", &size) != 1)
			return {};

		const std::string_view type_word(word, static_cast<size_t>(colon - word));
		const DirectiveType* type = nullptr;
		for (const DirectiveType& candidate : DIRECTIVE_TYPES)
		{
			if (StringUtil::EqualNoCase(type_word, candidate.directive))
				type = &candidate;
		}
		if (!type)
			return {};

		std::unique_ptr<ccc::ast::Node> scalar = TextSymbolFile::GetBuiltInType(type->type_name, type->bclass, builtin_types);
		const uint32_t scalar_size = static_cast<uint32_t>(scalar->size_bytes);

		std::unique_ptr<ccc::ast::Node> node;
		if (size == scalar_size)
		{
			node = std::move(scalar);
		}
		else
		{
			std::unique_ptr<ccc::ast::Array> array = std::make_unique<ccc::ast::Array>();
			array->size_bytes = static_cast<int32_t>(size);
			array->element_type = std::move(scalar);
			array->element_count = static_cast<int32_t>(size / scalar_size);
			node = std::move(array);
		}

		ccc::Result<ccc::GlobalVariable*> variable = database.global_variables.create_symbol(line, address, source, nullptr);
		CCC_RETURN_IF_ERROR(variable);
		(*variable)->set_type(std::move(node));
		return {};
	}

	// A code symbol: "name,size" with a size other than 1 is a function of that size, anything else a
	// label.
	ccc::Result<void> ImportCodeSymbol(
		ccc::SymbolDatabase& database, ccc::SymbolSourceHandle source, const char* word, uint32_t address)
	{
		std::string name(word);
		bool has_size = false;
		unsigned int size = 0;
		if (const size_t comma = name.find(','); comma != std::string::npos)
		{
			has_size = (std::sscanf(name.c_str() + comma + 1, "%8x", &size) == 1);
			name.erase(comma);
		}

		if (has_size && size != 1)
		{
			ccc::Result<ccc::Function*> function = database.functions.create_symbol(std::move(name), address, source, nullptr);
			CCC_RETURN_IF_ERROR(function);
			(*function)->set_size(size);
		}
		else
		{
			ccc::Result<ccc::Label*> label = database.labels.create_symbol(std::move(name), address, source, nullptr);
			CCC_RETURN_IF_ERROR(label);
		}
		return {};
	}
} // namespace

std::unique_ptr<ccc::ast::Node> TextSymbolFile::GetBuiltInType(
	const std::string& name, ccc::ast::BuiltInClass bclass, const BuiltInTypes& builtin_types)
{
	std::unique_ptr<ccc::ast::Node> node;
	if (const auto it = builtin_types.find(name); it != builtin_types.end())
	{
		std::unique_ptr<ccc::ast::TypeName> type_name = std::make_unique<ccc::ast::TypeName>();
		type_name->data_type_handle = it->second;
		node = std::move(type_name);
	}
	else
	{
		std::unique_ptr<ccc::ast::BuiltIn> builtin = std::make_unique<ccc::ast::BuiltIn>();
		builtin->bclass = bclass;
		node = std::move(builtin);
	}
	node->size_bytes = ccc::ast::builtin_class_byte_size(bclass);
	return node;
}

ccc::Result<bool> TextSymbolFile::ImportSymFile(
	ccc::SymbolDatabase& database, const std::string& path, uint32_t base_address, const BuiltInTypes& builtin_types)
{
	const FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "r");
	if (!fp)
		return false;

	ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source(SYMBOL_SOURCE_NAME);
	CCC_RETURN_IF_ERROR(source);

	std::string line;
	bool overlong = false;
	while (ReadSymbolFileLine(fp.get(), line, overlong))
	{
		if (overlong)
			continue;

		unsigned int address;
		char word[MAX_LINE_LENGTH + 1];
		if (std::sscanf(line.c_str(), "%8x %255s", &address, word) != 2)
			continue;
		if (address == 0 && std::strcmp(word, "0") == 0)
			continue;

		const uint32_t symbol_address = base_address + address;
		ccc::Result<void> result = (word[0] == '.') ?
			ImportDataDirective(database, *source, line, word, symbol_address, builtin_types) :
			ImportCodeSymbol(database, *source, word, symbol_address);
		CCC_RETURN_IF_ERROR(result);
	}

	return true;
}
