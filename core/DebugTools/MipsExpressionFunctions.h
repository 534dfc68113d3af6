// MipsExpressionFunctions: the processor side of debugger expressions for one MIPS processor. It
// names the registers ("r5", "a1", "f5", "pc", "hi", "lo" and the accessed-address pseudo registers
// "target", "load" and "store"), resolves symbol names through a symbol database or the processor's
// symbol guardian, and reads registers and memory through the processor's DebugInterface while an
// expression is evaluated. BreakPointCond is a compiled breakpoint condition of that processor.
#pragma once

#include "ccc/symbol_database.h"
#include "core/DebugTools/DebugInterface.h"
#include "core/DebugTools/ExpressionParser.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Reference indices of parseRegisterName and readReference.
enum MipsExpressionReference : uint64_t
{
	// 0 to 31: general-purpose register n.
	MIPS_EXPR_REF_PC = 32,
	MIPS_EXPR_REF_HI = 33,
	MIPS_EXPR_REF_LO = 34,
	// The address the instruction at the pc accesses; "store" and "load" only when it stores or loads.
	MIPS_EXPR_REF_TARGET = 0x800,
	MIPS_EXPR_REF_STORE = 0x1000,
	MIPS_EXPR_REF_LOAD = 0x2000,
	MIPS_EXPR_REF_ACCESS_MASK = 0x3800,
	// Plus n: floating-point register n, read as an IEEE single.
	MIPS_EXPR_REF_FPR = 0x4000,
};

class MipsExpressionFunctions final : public IExpressionFunctions
{
public:
	// cpu is not owned. Without a database, symbols are looked up through the cpu's symbol guardian
	// under its shared lock. enumerateSymbols fills the mangled-name tables of functions and global
	// variables now (the first symbol of a name wins).
	MipsExpressionFunctions(DebugInterface* cpu, const ccc::SymbolDatabase* database, bool enumerateSymbols);
	~MipsExpressionFunctions() = default;

	bool parseRegisterName(std::string_view name, uint64_t& referenceIndex) override;
	bool parseSymbol(std::string_view name, uint64_t& value) override;
	uint64_t readReference(uint64_t referenceIndex) override;
	ExpressionValueType referenceType(uint64_t referenceIndex) override;
	bool readMemory(uint32_t address, uint32_t size, uint64_t& value, std::string& error) override;

private:
	void EnumerateSymbols(const ccc::SymbolDatabase& database);
	bool FindSymbol(const ccc::SymbolDatabase& database, const std::string& name, uint64_t& value) const;
	// The address the instruction at the pc accesses, for the pseudo registers; 0 when it accesses none.
	uint64_t ReadAccessAddress(uint64_t referenceIndex);

	DebugInterface* m_cpu;
	const ccc::SymbolDatabase* m_database;
	std::map<std::string, ccc::FunctionHandle> m_function_names;
	std::map<std::string, ccc::GlobalVariableHandle> m_global_names;
};

// A breakpoint's condition: compiled once against its processor, evaluated whenever the breakpoint
// is reached.
struct BreakPointCond
{
	DebugInterface* debug = nullptr;
	CompiledExpression expression;
	std::string expression_string;

	// Evaluates the expression with register and memory reads of cpu only (its symbols were resolved
	// when it was compiled). The break is taken when this is true and result is non-zero.
	static bool Evaluate(DebugInterface* cpu, const CompiledExpression& expression, uint64_t& result, std::string& error);
};
