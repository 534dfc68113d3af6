/*
 * Translates names into reference indices or addresses while an expression is compiled, and turns
 * those indices into current register values while it is evaluated. An index carries its own kind:
 * small numbers are general and special registers, higher bits mark the accessed-address pseudo
 * registers and the floating-point registers. parseRegisterName, readReference and referenceType
 * must therefore agree on this layout, because compiled expressions keep the indices.
 */
#include "core/DebugTools/MipsExpressionFunctions.h"

#include "ccc/symbol_guardian.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/Host.h"
#include "core/InstructionFields.h"

#include <cstdio>
#include <strings.h>

namespace
{
	// Opcode-table flags the pseudo registers read.
	constexpr uint32_t MIPS_EXPR_FLAG_LOAD = 0x100;
	constexpr uint32_t MIPS_EXPR_FLAG_STORE = 0x200;
	constexpr uint32_t MIPS_EXPR_FLAG_MEMORY = 0x4000;

	bool MipsExprNameIs(std::string_view name, std::string_view candidate)
	{
		// Sizes are compared first because a string_view need not end in a NUL and strncasecmp
		// alone would accept a mere prefix.
		return name.size() == candidate.size() && strncasecmp(name.data(), candidate.data(), name.size()) == 0;
	}

	bool MipsExprNameIsNumbered(std::string_view name, char prefix, int number)
	{
		// Eight bytes are enough for the prefix, two digits and the NUL, as the callers pass 0 to
		// 31.
		char text[8];
		std::snprintf(text, sizeof(text), "%c%d", prefix, number);
		return MipsExprNameIs(name, text);
	}
} // namespace

MipsExpressionFunctions::MipsExpressionFunctions(DebugInterface* cpu, const ccc::SymbolDatabase* database, bool enumerateSymbols)
	: m_cpu(cpu)
	, m_database(database)
{
	// With empty tables, FindSymbol falls through to the database's own lookup by name.
	if (!enumerateSymbols)
		return;
	if (m_database)
		EnumerateSymbols(*m_database);
	else
		m_cpu->GetSymbolGuardian().Read([this](const ccc::SymbolDatabase& db) { EnumerateSymbols(db); });
}

// Handles are stored rather than pointers, so FindSymbol has to resolve them again and cope with a
// symbol that no longer exists.
void MipsExpressionFunctions::EnumerateSymbols(const ccc::SymbolDatabase& database)
{
	// emplace keeps an existing key: the first symbol of a name wins.
	for (const ccc::Function& function : database.functions)
		m_function_names.emplace(function.mangled_name(), function.handle());
	for (const ccc::GlobalVariable& global : database.global_variables)
		m_global_names.emplace(global.mangled_name(), global.handle());
}

bool MipsExpressionFunctions::parseRegisterName(std::string_view name, uint64_t& referenceIndex)
{
	// The match is on the exact text, ignoring case: "R5" gives 5 and "f5" gives 0x4005, but "r05"
	// matches no numbered name.
	for (int n = 0; n < 32; n++)
	{
		if (MipsExprNameIsNumbered(name, 'r', n))
		{
			referenceIndex = static_cast<uint64_t>(n);
			return true;
		}
		const char* cpu_name = m_cpu->GetRegisterName(0, n);
		if (cpu_name && MipsExprNameIs(name, cpu_name))
		{
			referenceIndex = static_cast<uint64_t>(n);
			return true;
		}
		if (MipsExprNameIsNumbered(name, 'f', n))
		{
			referenceIndex = MIPS_EXPR_REF_FPR + static_cast<uint64_t>(n);
			return true;
		}
	}

	static constexpr struct
	{
		std::string_view name;
		MipsExpressionReference index;
	} named[] = {
		{"pc", MIPS_EXPR_REF_PC},
		{"hi", MIPS_EXPR_REF_HI},
		{"lo", MIPS_EXPR_REF_LO},
		{"target", MIPS_EXPR_REF_TARGET},
		{"load", MIPS_EXPR_REF_LOAD},
		{"store", MIPS_EXPR_REF_STORE},
	};
	for (const auto& entry : named)
	{
		if (MipsExprNameIs(name, entry.name))
		{
			referenceIndex = entry.index;
			return true;
		}
	}
	return false;
}

// Tries functions, then global variables, then any symbol of that name. A stale handle or an
// invalid address does not end the search but moves it on to the next step.
bool MipsExpressionFunctions::FindSymbol(const ccc::SymbolDatabase& database, const std::string& name, uint64_t& value) const
{
	if (const auto it = m_function_names.find(name); it != m_function_names.end())
	{
		const ccc::Function* function = database.functions.symbol_from_handle(it->second);
		if (function && function->address() != ccc::INVALID_ADDRESS)
		{
			value = function->address();
			return true;
		}
	}
	if (const auto it = m_global_names.find(name); it != m_global_names.end())
	{
		const ccc::GlobalVariable* global = database.global_variables.symbol_from_handle(it->second);
		if (global && global->address() != ccc::INVALID_ADDRESS)
		{
			value = global->address();
			return true;
		}
	}
	const ccc::Symbol* symbol = database.symbol_with_name(name);
	if (symbol && symbol->address() != ccc::INVALID_ADDRESS)
	{
		value = symbol->address();
		return true;
	}
	return false;
}

bool MipsExpressionFunctions::parseSymbol(std::string_view name, uint64_t& value)
{
	const std::string key(name);
	if (m_database)
		return FindSymbol(*m_database, key, value);

	bool found = false;
	// The address is copied out inside the callback, so no symbol pointer is used after the
	// guardian's lock is released.
	m_cpu->GetSymbolGuardian().Read([&](const ccc::SymbolDatabase& database) { found = FindSymbol(database, key, value); });
	return found;
}

uint64_t MipsExpressionFunctions::ReadAccessAddress(uint64_t referenceIndex)
{
	const uint32_t word = m_cpu->Read32(m_cpu->GetPC());
	const uint32_t flags = DebugHooks::GetOpcodeFlags(word);
	if (!(flags & MIPS_EXPR_FLAG_MEMORY))
		return 0;

	// The base register comes from the processor this object serves, not from the EE's registers.
	const int rs = static_cast<int>(InstructionFields::Rs(word));
	// Only the low 32 bits of the register count, and the sum below wraps at 32 bits like a guest
	// address.
	const uint32_t base = static_cast<uint32_t>(m_cpu->GetRegister(0, rs).lo);
	const uint32_t address = base + static_cast<uint32_t>(InstructionFields::Imm(word));

	// "target" has neither of these bits and gets the address for loads and stores alike.
	if (referenceIndex & MIPS_EXPR_REF_LOAD)
		return (flags & MIPS_EXPR_FLAG_LOAD) ? address : 0;
	if (referenceIndex & MIPS_EXPR_REF_STORE)
		return (flags & MIPS_EXPR_FLAG_STORE) ? address : 0;
	return address;
}

uint64_t MipsExpressionFunctions::readReference(uint64_t referenceIndex)
{
	// Exact indices are handled before the bit tests below, which would not recognise them: 32 to
	// 34 have none of the tested bits.
	if (referenceIndex < 32)
		return m_cpu->GetRegister(0, static_cast<int>(referenceIndex)).lo;
	switch (referenceIndex)
	{
		case MIPS_EXPR_REF_PC:
			return m_cpu->GetPC();
		case MIPS_EXPR_REF_HI:
			return m_cpu->GetHI().lo;
		case MIPS_EXPR_REF_LO:
			return m_cpu->GetLO().lo;
		default:
			break;
	}
	if (referenceIndex & MIPS_EXPR_REF_ACCESS_MASK)
		return ReadAccessAddress(referenceIndex);
	// For "f5" the index 0x4005 has no access bit, so it gets here and its low five bits select
	// register 5 of category 2.
	if (referenceIndex & MIPS_EXPR_REF_FPR)
		return m_cpu->GetRegister(2, static_cast<int>(referenceIndex & 31)).lo;
	// An index of no known kind, such as 35, reads as all ones.
	return ~0ull;
}

ExpressionValueType MipsExpressionFunctions::referenceType(uint64_t referenceIndex)
{
	// The mask contains MIPS_EXPR_REF_FPR (0x4000), so 0x4005 is a float, while 0x2000 ("load")
	// and the plain register numbers are integers.
	return (referenceIndex & 0x14000) ? EXPRESSION_TYPE_FLOAT : EXPRESSION_TYPE_INTEGER;
}

bool MipsExpressionFunctions::readMemory(uint32_t address, uint32_t size, uint64_t& value, std::string& error)
{
	// This check must precede the alignment test, where a size of 0 would divide by zero.
	if (size != 1 && size != 2 && size != 4 && size != 8)
	{
		// The number replaces "%d" in the translated text, which never serves as a format.
		error = Host::TranslateToString("ExpressionParser", "Invalid memory access size %d.");
		if (const size_t pos = error.find("%d"); pos != std::string::npos)
			error.replace(pos, 2, std::to_string(size));
		return false;
	}
	// Accesses must be naturally aligned: address 0x1002 passes with size 2 but fails with size 4,
	// as the remainder is 2.
	if (address % size != 0)
	{
		error = Host::TranslateToString("ExpressionParser", "Invalid memory access (unaligned).");
		return false;
	}

	// An address the processor cannot read yields its all-ones value; the valid flag is not asked.
	switch (size)
	{
		case 1:
			value = m_cpu->Read8(address);
			break;
		case 2:
			value = m_cpu->Read16(address);
			break;
		case 4:
			value = m_cpu->Read32(address);
			break;
		default:
			value = m_cpu->Read64(address);
			break;
	}
	return true;
}

bool BreakPointCond::Evaluate(DebugInterface* cpu, const CompiledExpression& expression, uint64_t& result, std::string& error)
{
	// No symbol tables are built here, which keeps each evaluation cheap; the compiled entries
	// hold values and indices, not names.
	MipsExpressionFunctions functions(cpu, nullptr, false);
	return EvaluateCompiledExpression(expression, functions, result, error);
}
