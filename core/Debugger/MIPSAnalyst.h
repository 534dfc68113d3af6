// The function scanner: finds the functions of R5900 code in an address range from its control flow
// alone and adds them to a symbol database under the symbol source "Function Scanner". Functions the
// database already has (from symbol tables) are stepped over and only completed (size, no-return
// flag). Reads go through a memory interface, over guest memory or over an ELF image.
#pragma once

#include <cstdint>
#include <optional>

class MemoryInterface;

namespace ccc
{
	class Function;
	class SymbolDatabase;
} // namespace ccc

namespace MIPSAnalyst
{
	// Scans [start, end) and adds or completes function symbols. A new function is named after the
	// first label at its address that is not a compiler marker, else "z_un_%08x"; with generate_hashes
	// it gets its original hash (HashFunction) when its code can be read.
	void ScanForFunctions(ccc::SymbolDatabase& database, MemoryInterface& memory, uint32_t start, uint32_t end,
		bool generate_hashes);

	// The hash of a function's code: over its words, hash = hash * 31 + (word >> 26), 32-bit, from 0;
	// only the primary opcode field of each word counts. None for a function without an address, of
	// size 0 or above 1 MB, or whose code cannot be read; 0 for sizes 1 to 3.
	std::optional<uint32_t> HashFunction(const ccc::Function& function, MemoryInterface& memory);
} // namespace MIPSAnalyst
