// The debugger's expression compiler (infix text to postfix) and evaluator.

#include "core/DebugTools/ExpressionParser.h"

#include "core/Host.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace
{
	struct ExprOperatorInfo
	{
		const char* text;
		uint8_t priority;
		uint8_t length;
		uint8_t arguments;
		bool sign;
	};

	// Indexed by ExpressionOperator.
	constexpr ExprOperatorInfo s_expr_operators[EXPRESSION_OP_COUNT] = {
		{"(", 25, 1, 0, false},
		{")", 25, 1, 0, false},
		{"[", 4, 1, 0, false},
		{"]", 4, 1, 0, false},
		{",", 5, 1, 2, false},
		{"+", 22, 1, 1, true},
		{"-", 22, 1, 1, true},
		{"~", 22, 1, 1, false},
		{"!", 22, 1, 1, false},
		{"*", 21, 1, 2, false},
		{"/", 21, 1, 2, false},
		{"%", 21, 1, 2, false},
		{"+", 20, 1, 2, false},
		{"-", 20, 1, 2, false},
		{"<<", 19, 2, 2, false},
		{">>", 19, 2, 2, false},
		{">=", 18, 2, 2, false},
		{">", 18, 1, 2, false},
		{"<=", 18, 2, 2, false},
		{"<", 18, 1, 2, false},
		{"==", 17, 2, 2, false},
		{"!=", 17, 2, 2, false},
		{"&", 16, 1, 2, false},
		{"^", 15, 1, 2, false},
		{"|", 14, 1, 2, false},
		{"&&", 13, 2, 2, false},
		{"||", 12, 2, 2, false},
		{"?", 10, 1, 0, false},
		{":", 11, 1, 3, false},
		{"", 0, 0, 0, false},
		{"", 0, 0, 1, false},
	};

	// Operators the text can name: the ones before the value mark.
	constexpr uint64_t EXPR_TEXT_OPERATORS = EXPRESSION_OP_VALUE_MARK;
	// "last" before the first token.
	constexpr uint64_t EXPR_LAST_NONE = EXPRESSION_OP_COUNT;
	// Tokens reaching this length are refused.
	constexpr size_t EXPR_TOKEN_LIMIT = 255;

	std::string ExprTranslate(const char* message)
	{
		return Host::TranslateToString("ExpressionParser", message);
	}

	// The translated message with its "%s" replaced by the argument. The argument never goes
	// through a format routine, so user text cannot act as a format.
	std::string ExprTranslateWith(const char* message, std::string_view argument)
	{
		std::string text = ExprTranslate(message);
		const size_t pos = text.find("%s");
		if (pos != std::string::npos)
			text.replace(pos, 2, argument);
		return text;
	}

	bool ExprIsDigit(char c)
	{
		return c >= '0' && c <= '9';
	}

	bool ExprIsLetter(char c)
	{
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
	}

	bool ExprIsTokenChar(char c)
	{
		return ExprIsDigit(c) || ExprIsLetter(c) || c == '$' || c == '.' || c == '@' || c == '_';
	}

	char ExprLower(char c)
	{
		return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
	}

	// Digits with exactly one ".".
	bool ExprIsFloatToken(std::string_view token)
	{
		size_t dots = 0;
		for (const char c : token)
		{
			if (c == '.')
				dots++;
			else if (!ExprIsDigit(c))
				return false;
		}
		return dots == 1;
	}

	uint64_t ExprFloatBits(float value)
	{
		return std::bit_cast<uint32_t>(value);
	}

	float ExprToFloat(uint64_t value)
	{
		return std::bit_cast<float>(static_cast<uint32_t>(value));
	}

	// The longest operator of the text at the start of rest, the lower number on equal length.
	// After a value or ")" the signs are not considered, so "+" and "-" there are binary.
	bool ExprMatchOperator(std::string_view rest, uint64_t last, uint64_t& op)
	{
		const bool after_value = last == EXPRESSION_OP_CLOSE_PAREN || last == EXPRESSION_OP_VALUE_MARK;
		size_t best_length = 0;
		for (uint64_t i = 0; i < EXPR_TEXT_OPERATORS; i++)
		{
			const ExprOperatorInfo& info = s_expr_operators[i];
			if (after_value && info.sign)
				continue;
			if (info.length <= best_length || rest.size() < info.length)
				continue;
			if (rest.compare(0, info.length, info.text) == 0)
			{
				best_length = info.length;
				op = i;
			}
		}
		return best_length != 0;
	}

	void ExprAppendOperator(CompiledExpression& dest, uint64_t op)
	{
		dest.push_back({EXPRESSION_ENTRY_OPERATOR, op});
	}

	bool ExprCompile(std::string_view text, IExpressionFunctions& functions, CompiledExpression& dest, std::string& error)
	{
		std::vector<uint64_t> stack;
		uint64_t last = EXPR_LAST_NONE;
		size_t pos = 0;

		while (pos < text.size())
		{
			const char first = text[pos];
			if (first == ' ' || first == '\t')
			{
				pos++;
				continue;
			}

			if (ExprIsDigit(first) || ExprIsLetter(first) || first == '@' || first == '_')
			{
				const size_t start = pos;
				while (pos < text.size() && ExprIsTokenChar(text[pos]))
				{
					pos++;
					if (pos - start >= EXPR_TOKEN_LIMIT)
					{
						error = ExprTranslate("Token too long.");
						return false;
					}
				}
				const std::string token(text.substr(start, pos - start));

				if (ExprIsDigit(first))
				{
					if (ExprIsFloatToken(token))
					{
						// Only digits and one dot: from_chars reads it as atof would, whatever
						// the locale.
						double value = 0.0;
						std::from_chars(token.data(), token.data() + token.size(), value);
						dest.push_back({EXPRESSION_ENTRY_FLOAT_CONSTANT, ExprFloatBits(static_cast<float>(value))});
					}
					else
					{
						uint64_t value;
						if (!ParseNumberText(token.c_str(), 16, token.size(), value))
						{
							error = ExprTranslateWith("Invalid number \"%s\".", token);
							return false;
						}
						dest.push_back({EXPRESSION_ENTRY_CONSTANT, value});
					}
				}
				else
				{
					uint64_t value;
					if (functions.parseRegisterName(token, value))
						dest.push_back({EXPRESSION_ENTRY_REFERENCE, value});
					else if (functions.parseSymbol(token, value) || ParseNumberText(token.c_str(), 16, token.size(), value))
						dest.push_back({EXPRESSION_ENTRY_CONSTANT, value});
					else
					{
						error = ExprTranslateWith("Invalid symbol \"%s\".", token);
						return false;
					}
				}
				last = EXPRESSION_OP_VALUE_MARK;
				continue;
			}

			uint64_t op;
			if (!ExprMatchOperator(text.substr(pos), last, op))
			{
				error = ExprTranslateWith("Invalid operator at \"%s\".", text.substr(pos));
				return false;
			}
			pos += s_expr_operators[op].length;

			switch (op)
			{
				case EXPRESSION_OP_OPEN_PAREN:
				case EXPRESSION_OP_OPEN_BRACKET:
					stack.push_back(op);
					last = op;
					break;

				case EXPRESSION_OP_CLOSE_PAREN:
				case EXPRESSION_OP_CLOSE_BRACKET:
				{
					const bool paren = op == EXPRESSION_OP_CLOSE_PAREN;
					const uint64_t opening = paren ? EXPRESSION_OP_OPEN_PAREN : EXPRESSION_OP_OPEN_BRACKET;
					for (;;)
					{
						if (stack.empty())
						{
							error = ExprTranslate(paren ? "Closing parenthesis without opening one." :
							                              "Closing bracket without opening one.");
							return false;
						}
						const uint64_t top = stack.back();
						stack.pop_back();
						if (top == opening)
							break;
						ExprAppendOperator(dest, top);
					}
					if (paren)
					{
						last = op;
					}
					else
					{
						ExprAppendOperator(dest, EXPRESSION_OP_MEMORY_READ);
						last = EXPRESSION_OP_VALUE_MARK;
					}
					break;
				}

				default:
				{
					// A prefix operator ("-x", "!x") has no left operand, so nothing stacked before
					// it is complete yet: it pops nothing. Popping would apply a stacked prefix
					// operator to the wrong operand ("-~2", "!!x").
					const uint8_t priority = s_expr_operators[op].priority;
					const bool prefix = s_expr_operators[op].arguments == 1;
					while (!prefix && !stack.empty())
					{
						const uint64_t top = stack.back();
						if (top == EXPRESSION_OP_OPEN_PAREN || top == EXPRESSION_OP_OPEN_BRACKET ||
							s_expr_operators[top].priority < priority)
							break;
						ExprAppendOperator(dest, top);
						stack.pop_back();
					}
					stack.push_back(op);
					last = op;
					break;
				}
			}
		}

		while (!stack.empty())
		{
			const uint64_t top = stack.back();
			stack.pop_back();
			if (top == EXPRESSION_OP_OPEN_PAREN)
			{
				error = ExprTranslate("Parenthesis not closed.");
				return false;
			}
			// An open bracket goes out as an operator without arguments.
			ExprAppendOperator(dest, top);
		}
		return true;
	}

	bool ExprNextIsOperator(const CompiledExpression& expression, size_t index, uint64_t op)
	{
		return index + 1 < expression.size() && expression[index + 1].kind == EXPRESSION_ENTRY_OPERATOR &&
		       expression[index + 1].value == op;
	}
} // namespace

bool ParseNumberText(const char* text, int defaultRadix, size_t length, uint64_t& dest)
{
	if (length == 0)
		length = std::strlen(text);

	size_t start = 0;
	size_t end = length;
	int radix;
	if (length >= 1 && text[0] == '$')
	{
		radix = 16;
		start = 1;
	}
	else if (length >= 2 && text[0] == '0' && ExprLower(text[1]) == 'x')
	{
		radix = 16;
		start = 2;
	}
	else if (length >= 2 && text[0] == '0' && ExprLower(text[1]) == 'o')
	{
		radix = 8;
		start = 2;
	}
	else
	{
		const char suffix = length >= 1 ? ExprLower(text[length - 1]) : '\0';
		bool strip = true;
		if (suffix == 'h')
			radix = 16;
		else if (suffix == 'o')
			radix = 8;
		else if (suffix == 'b' && defaultRadix != 16)
			radix = 2;
		else if (defaultRadix == 2 || defaultRadix == 8 || defaultRadix == 10 || defaultRadix == 16)
		{
			radix = defaultRadix;
			strip = false;
		}
		else
			return false;
		if (strip)
			end = length - 1;
	}

	uint64_t value = 0;
	for (size_t i = start; i < end; i++)
	{
		const char c = ExprLower(text[i]);
		int digit;
		if (ExprIsDigit(c))
			digit = c - '0';
		else if (c >= 'a' && c <= 'f')
			digit = c - 'a' + 10;
		else
			return false;
		if (digit >= radix)
			return false;
		value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
	}

	dest = value;
	return true;
}

bool CompileExpression(std::string_view text, IExpressionFunctions& functions, CompiledExpression& dest, std::string& error)
{
	dest.clear();
	if (ExprCompile(text, functions, dest, error))
		return true;

	// A half-built form means nothing: leave none behind.
	dest.clear();
	return false;
}

bool EvaluateCompiledExpression(const CompiledExpression& expression, IExpressionFunctions& functions, uint64_t& dest, std::string& error)
{
	std::vector<uint64_t> values;
	bool float_mode = false;

	for (size_t index = 0; index < expression.size(); index++)
	{
		const ExpressionEntry& entry = expression[index];
		switch (entry.kind)
		{
			case EXPRESSION_ENTRY_CONSTANT:
				values.push_back(entry.value);
				continue;
			case EXPRESSION_ENTRY_FLOAT_CONSTANT:
				values.push_back(entry.value);
				float_mode = true;
				continue;
			case EXPRESSION_ENTRY_REFERENCE:
				values.push_back(functions.readReference(entry.value));
				if (functions.referenceType(entry.value) == EXPRESSION_TYPE_FLOAT)
					float_mode = true;
				continue;
			case EXPRESSION_ENTRY_OPERATOR:
				break;
			default:
				error = ExprTranslate("Invalid expression (Too many constants?)");
				return false;
		}

		const uint64_t op = entry.value;
		if (op >= EXPRESSION_OP_COUNT)
		{
			error = ExprTranslate("Invalid expression (Too many constants?)");
			return false;
		}

		const unsigned int argc = s_expr_operators[op].arguments;
		if (values.size() < argc)
		{
			error = ExprTranslate("Not enough arguments.");
			return false;
		}
		uint64_t arg[3] = {};
		for (unsigned int i = 0; i < argc; i++)
		{
			arg[i] = values.back();
			values.pop_back();
		}

		// The float forms take IEEE singles from the low 32 bits and store single results back.
		const float farg0 = ExprToFloat(arg[0]);
		const float farg1 = ExprToFloat(arg[1]);

		switch (op)
		{
			case EXPRESSION_OP_MEMORY_SIZE:
			{
				if (!ExprNextIsOperator(expression, index, EXPRESSION_OP_MEMORY_READ))
				{
					error = ExprTranslate("Invalid memsize operator.");
					return false;
				}
				uint64_t value;
				if (!functions.readMemory(static_cast<uint32_t>(arg[1]), static_cast<uint32_t>(arg[0]), value, error))
					return false;
				values.push_back(value);
				index++;
				break;
			}

			case EXPRESSION_OP_MEMORY_READ:
			{
				uint64_t value;
				if (!functions.readMemory(static_cast<uint32_t>(arg[0]), 4, value, error))
					return false;
				values.push_back(value);
				break;
			}

			case EXPRESSION_OP_UNARY_PLUS:
				values.push_back(arg[0]);
				break;
			case EXPRESSION_OP_NEGATE:
				values.push_back(float_mode ? ExprFloatBits(-farg0) : 0 - arg[0]);
				break;
			case EXPRESSION_OP_BITWISE_NOT:
				values.push_back(~arg[0]);
				break;
			case EXPRESSION_OP_LOGICAL_NOT:
				values.push_back(arg[0] == 0 ? 1 : 0);
				break;

			case EXPRESSION_OP_MULTIPLY:
				values.push_back(float_mode ? ExprFloatBits(farg1 * farg0) : arg[1] * arg[0]);
				break;
			case EXPRESSION_OP_DIVIDE:
				if (float_mode ? farg0 == 0.0f : arg[0] == 0)
				{
					error = ExprTranslate("Division by zero.");
					return false;
				}
				values.push_back(float_mode ? ExprFloatBits(farg1 / farg0) : arg[1] / arg[0]);
				break;
			case EXPRESSION_OP_REMAINDER:
				if (arg[0] == 0)
				{
					error = ExprTranslate("Modulo by zero.");
					return false;
				}
				values.push_back(arg[1] % arg[0]);
				break;
			case EXPRESSION_OP_ADD:
				values.push_back(float_mode ? ExprFloatBits(farg1 + farg0) : arg[1] + arg[0]);
				break;
			case EXPRESSION_OP_SUBTRACT:
				values.push_back(float_mode ? ExprFloatBits(farg1 - farg0) : arg[1] - arg[0]);
				break;

			case EXPRESSION_OP_SHIFT_LEFT:
				values.push_back(arg[1] << (arg[0] & 63));
				break;
			case EXPRESSION_OP_SHIFT_RIGHT:
				values.push_back(arg[1] >> (arg[0] & 63));
				break;

			case EXPRESSION_OP_GREATER_EQUAL:
				values.push_back(float_mode ? farg1 >= farg0 : arg[1] >= arg[0]);
				break;
			case EXPRESSION_OP_GREATER:
				values.push_back(float_mode ? farg1 > farg0 : arg[1] > arg[0]);
				break;
			case EXPRESSION_OP_LESS_EQUAL:
				values.push_back(float_mode ? farg1 <= farg0 : arg[1] <= arg[0]);
				break;
			case EXPRESSION_OP_LESS:
				values.push_back(float_mode ? farg1 < farg0 : arg[1] < arg[0]);
				break;
			case EXPRESSION_OP_EQUAL:
				values.push_back(float_mode ? farg1 == farg0 : arg[1] == arg[0]);
				break;
			case EXPRESSION_OP_NOT_EQUAL:
				values.push_back(float_mode ? farg1 != farg0 : arg[1] != arg[0]);
				break;

			case EXPRESSION_OP_BITWISE_AND:
				values.push_back(arg[1] & arg[0]);
				break;
			case EXPRESSION_OP_BITWISE_XOR:
				values.push_back(arg[1] ^ arg[0]);
				break;
			case EXPRESSION_OP_BITWISE_OR:
				values.push_back(arg[1] | arg[0]);
				break;
			case EXPRESSION_OP_LOGICAL_AND:
				values.push_back(arg[1] != 0 && arg[0] != 0);
				break;
			case EXPRESSION_OP_LOGICAL_OR:
				values.push_back(arg[1] != 0 || arg[0] != 0);
				break;

			case EXPRESSION_OP_CONDITIONAL_ELSE:
				if (!ExprNextIsOperator(expression, index, EXPRESSION_OP_CONDITIONAL))
				{
					error = ExprTranslate("Invalid tertiary operator.");
					return false;
				}
				values.push_back(arg[2] != 0 ? arg[1] : arg[0]);
				index++;
				break;

			case EXPRESSION_OP_CONDITIONAL:
				// Reached only without its ":" (which consumes it).
				error = ExprTranslate("Invalid tertiary operator.");
				return false;

			default:
				// Parentheses, brackets and the value mark do nothing here.
				break;
		}
	}

	if (values.size() != 1)
	{
		error = ExprTranslate("Invalid expression (Too many constants?)");
		return false;
	}
	dest = values[0];
	return true;
}

bool EvaluateExpression(std::string_view text, IExpressionFunctions& functions, uint64_t& dest, std::string& error)
{
	CompiledExpression expression;
	if (!CompileExpression(text, functions, expression, error))
		return false;
	return EvaluateCompiledExpression(expression, functions, dest, error);
}
