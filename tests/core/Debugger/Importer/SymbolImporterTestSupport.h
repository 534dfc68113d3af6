// What the symbol importer's tests share: the game built for the console's processor (its .mdebug
// and .symtab sections) and look-ups of what a database holds.
#pragma once

#include "ccc/symbol_database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace SymbolImporterTestSupport
{
	// The game program, or empty when the cross compiler was missing at configure time.
	inline std::vector<uint8_t> GameElf()
	{
		const std::string path = GSR_IMPORTER_GAME_ELF;
		if (path.empty())
			return {};
		std::ifstream in(path, std::ios::binary);
		EXPECT_TRUE(in.good()) << path;
		return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

	inline std::string SourceName(const ccc::SymbolDatabase& database, ccc::SymbolSourceHandle handle)
	{
		const ccc::SymbolSource* source = database.symbol_sources.symbol_from_handle(handle);
		return source ? source->name() : std::string();
	}

	// The first symbol of that name in the list, or null.
	template <typename SymbolType>
	const SymbolType* Named(const ccc::SymbolList<SymbolType>& list, const std::string& name)
	{
		for (const SymbolType& symbol : list)
		{
			if (symbol.name() == name)
				return &symbol;
		}
		return nullptr;
	}
} // namespace SymbolImporterTestSupport
