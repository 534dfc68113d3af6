// ExpressionParser: the debugger's expressions (breakpoint conditions, symbol-file conditions and
// base addresses, scan bounds). A text is compiled once into a postfix form and evaluated to one
// unsigned 64-bit value as often as needed. Everything that depends on a processor (register and
// symbol names, register values, memory) is asked of an IExpressionFunctions, so this unit knows
// no processor. Failures come back as false with a translated message; nothing is thrown or logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a reference (a register) holds: its raw bits are read as an integer or, for a float
// reference, as an IEEE single in the low 32 bits.
enum ExpressionValueType : uint32_t
{
	EXPRESSION_TYPE_INTEGER = 0,
	EXPRESSION_TYPE_FLOAT = 2,
};

// The processor side of an expression. Not owned by the parser and never deleted through this
// type, hence the protected, non-virtual destructor.
class IExpressionFunctions
{
public:
	// A register name: true with the reference index that readReference takes.
	virtual bool parseRegisterName(std::string_view name, uint64_t& referenceIndex) = 0;
	// A symbol name: true with its value (an address).
	virtual bool parseSymbol(std::string_view name, uint64_t& value) = 0;
	// The current value of a reference from parseRegisterName.
	virtual uint64_t readReference(uint64_t referenceIndex) = 0;
	virtual ExpressionValueType referenceType(uint64_t referenceIndex) = 0;
	// Reads size bytes at the address into value (zero-extended); false with a message in error.
	virtual bool readMemory(uint32_t address, uint32_t size, uint64_t& value, std::string& error) = 0;

protected:
	~IExpressionFunctions() = default;
};

// Kinds of the entries of a compiled expression.
enum ExpressionEntryKind : uint64_t
{
	EXPRESSION_ENTRY_CONSTANT = 0, // value: the integer
	EXPRESSION_ENTRY_FLOAT_CONSTANT = 1, // value: an IEEE single's bits in the low 32 bits
	EXPRESSION_ENTRY_REFERENCE = 2, // value: a reference index of the functions object
	EXPRESSION_ENTRY_OPERATOR = 3, // value: an ExpressionOperator
};

// Operator numbers; the first 29 are the ones the text can name.
enum ExpressionOperator : uint64_t
{
	EXPRESSION_OP_OPEN_PAREN = 0, // "("
	EXPRESSION_OP_CLOSE_PAREN, // ")"
	EXPRESSION_OP_OPEN_BRACKET, // "["
	EXPRESSION_OP_CLOSE_BRACKET, // "]"
	EXPRESSION_OP_MEMORY_SIZE, // "," inside brackets: [address,size]
	EXPRESSION_OP_UNARY_PLUS, // "+"
	EXPRESSION_OP_NEGATE, // "-"
	EXPRESSION_OP_BITWISE_NOT, // "~"
	EXPRESSION_OP_LOGICAL_NOT, // "!"
	EXPRESSION_OP_MULTIPLY, // "*"
	EXPRESSION_OP_DIVIDE, // "/"
	EXPRESSION_OP_REMAINDER, // "%"
	EXPRESSION_OP_ADD, // "+"
	EXPRESSION_OP_SUBTRACT, // "-"
	EXPRESSION_OP_SHIFT_LEFT, // "<<"
	EXPRESSION_OP_SHIFT_RIGHT, // ">>" (logical)
	EXPRESSION_OP_GREATER_EQUAL, // ">="
	EXPRESSION_OP_GREATER, // ">"
	EXPRESSION_OP_LESS_EQUAL, // "<="
	EXPRESSION_OP_LESS, // "<"
	EXPRESSION_OP_EQUAL, // "=="
	EXPRESSION_OP_NOT_EQUAL, // "!="
	EXPRESSION_OP_BITWISE_AND, // "&"
	EXPRESSION_OP_BITWISE_XOR, // "^"
	EXPRESSION_OP_BITWISE_OR, // "|"
	EXPRESSION_OP_LOGICAL_AND, // "&&"
	EXPRESSION_OP_LOGICAL_OR, // "||"
	EXPRESSION_OP_CONDITIONAL, // "?"
	EXPRESSION_OP_CONDITIONAL_ELSE, // ":"
	EXPRESSION_OP_VALUE_MARK, // no text: the last token was a value
	EXPRESSION_OP_MEMORY_READ, // no text: the 32-bit read of "[address]"
	EXPRESSION_OP_COUNT,
};

struct ExpressionEntry
{
	ExpressionEntryKind kind = EXPRESSION_ENTRY_CONSTANT;
	uint64_t value = 0;

	bool operator==(const ExpressionEntry&) const = default;
};

// The postfix form of one expression.
using CompiledExpression = std::vector<ExpressionEntry>;

// Clears dest, then compiles the text into it. An empty text compiles to an empty expression.
// On failure dest is left empty and error holds the reason.
bool CompileExpression(std::string_view text, IExpressionFunctions& functions, CompiledExpression& dest, std::string& error);

// Evaluates a compiled expression; dest is written only on success.
bool EvaluateCompiledExpression(const CompiledExpression& expression, IExpressionFunctions& functions, uint64_t& dest, std::string& error);

// Compiles and, when that succeeds, evaluates.
bool EvaluateExpression(std::string_view text, IExpressionFunctions& functions, uint64_t& dest, std::string& error);

// Reads a number: a leading "$", "0x" or "0o" (either case) selects hexadecimal or octal, else a
// trailing "h", "o" or "b" (either case; "b" is a digit when defaultRadix is 16) selects
// hexadecimal, octal or binary, else defaultRadix (2, 8, 10 or 16) applies. Wraps at 64 bits; an
// empty digit string is 0. length 0 reads up to the terminating NUL.
bool ParseNumberText(const char* text, int defaultRadix, size_t length, uint64_t& dest);
