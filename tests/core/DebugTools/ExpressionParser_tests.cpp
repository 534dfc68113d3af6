#include "core/DebugTools/ExpressionParser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>

namespace ExpressionParserTest
{
	constexpr uint32_t RAM_BASE = 0x00100000;
	constexpr uint32_t RAM_SIZE = 0x100;
	constexpr uint64_t FLOAT_REG = 0x4000;

	// A small processor: general registers "r0" to "r31" (also "sp" for r29), float registers "f0"
	// to "f31", a few symbols, and 256 bytes of memory at 0x00100000 read with the sizes and
	// alignment rules of the real one (anything outside reads as all ones).
	class TestFunctions final : public IExpressionFunctions
	{
	public:
		uint64_t gpr[32] = {};
		uint64_t fpr[32] = {};
		uint8_t ram[RAM_SIZE] = {};
		std::map<std::string, uint64_t, std::less<>> symbols;
		int name_lookups = 0;

		bool parseRegisterName(std::string_view name, uint64_t& index) override
		{
			name_lookups++;
			if (name == "sp")
			{
				index = 29;
				return true;
			}
			for (uint64_t n = 0; n < 32; n++)
			{
				if (name == "r" + std::to_string(n))
				{
					index = n;
					return true;
				}
				if (name == "f" + std::to_string(n))
				{
					index = FLOAT_REG + n;
					return true;
				}
			}
			return false;
		}

		bool parseSymbol(std::string_view name, uint64_t& value) override
		{
			name_lookups++;
			const auto it = symbols.find(name);
			if (it == symbols.end())
				return false;
			value = it->second;
			return true;
		}

		uint64_t readReference(uint64_t index) override
		{
			if (index < 32)
				return gpr[index];
			if (index >= FLOAT_REG && index < FLOAT_REG + 32)
				return fpr[index - FLOAT_REG];
			return ~0ull;
		}

		ExpressionValueType referenceType(uint64_t index) override
		{
			return (index & FLOAT_REG) ? EXPRESSION_TYPE_FLOAT : EXPRESSION_TYPE_INTEGER;
		}

		bool readMemory(uint32_t address, uint32_t size, uint64_t& value, std::string& error) override
		{
			if (size != 1 && size != 2 && size != 4 && size != 8)
			{
				error = "Invalid memory access size " + std::to_string(size) + ".";
				return false;
			}
			if (address % size != 0)
			{
				error = "Invalid memory access (unaligned).";
				return false;
			}
			if (address < RAM_BASE || address - RAM_BASE + size > RAM_SIZE)
			{
				value = size == 8 ? ~0ull : (1ull << (size * 8)) - 1;
				return true;
			}
			value = 0;
			std::memcpy(&value, &ram[address - RAM_BASE], size);
			return true;
		}

		void Store32(uint32_t address, uint32_t value) { std::memcpy(&ram[address - RAM_BASE], &value, 4); }
	};

	uint64_t Bits(float f)
	{
		return std::bit_cast<uint32_t>(f);
	}

	class ExpressionParserFixture : public ::testing::Test
	{
	protected:
		TestFunctions fn;

		void SetUp() override
		{
			fn.Store32(0x00100000, 0x11223344);
			fn.Store32(0x00100004, 0xA5B6C7D8);
			fn.Store32(0x00100010, 0x00100004); // a pointer to the second word
			fn.gpr[1] = 0x00100000;
			fn.gpr[2] = 7;
			fn.gpr[29] = 0x00100010;
			fn.symbols["main"] = 0x00100004;
			fn.symbols["_start"] = 0x00100000;
			fn.symbols["@ptr"] = 0x00100010;
			fn.symbols["ns.value"] = 0x1234;
		}

		// Evaluates and expects success; the failure text goes into the assertion message.
		uint64_t Eval(const char* text)
		{
			uint64_t value = 0xDEAD;
			std::string error;
			EXPECT_TRUE(EvaluateExpression(text, fn, value, error)) << '"' << text << "\": " << error;
			return value;
		}
	};

	TEST_F(ExpressionParserFixture, ValuesAndPrecedence)
	{
		struct Case
		{
			const char* text;
			uint64_t expected;
		};
		const Case cases[] = {
			// Numbers: plain digits are hexadecimal.
			{"10", 0x10},
			{"10h", 16},
			{"0x1F", 31},
			{"0X1f", 31},
			{"17o", 15},
			{"0o17", 15},
			{"12b", 0x12B},
			{"ff", 0xFF},
			{"ABh", 0xAB},
			{"FFFFFFFFFFFFFFFF", ~0ull},
			// Signs: "+" and "-" after a value are binary, before one unary.
			{"1 - -2", 3},
			{"-2", 0xFFFFFFFFFFFFFFFEull},
			{"+5", 5},
			{"1-2", ~0ull},
			{"(1)-1", 0},
			{"~0", ~0ull},
			{"!0", 1},
			{"!5", 0},
			// Prefix operators in a row apply right to left.
			{"- -3", 3},
			{"!!5", 1},
			{"-~0", 1},
			{"~-1", 0},
			{"1 - - ~2", 0xFFFFFFFFFFFFFFFEull},
			{"2 * -(1 + 1)", 0xFFFFFFFFFFFFFFFCull},
			// Precedence and grouping.
			{"2*3+4", 10},
			{"2+3*4", 14},
			{"(2+3)*4", 20},
			{"20/4/2", 4},
			{"10 % 3", 1},
			{"1 << 4 | 1", 0x11},
			{"1 << 41h", 2},
			{"0x80 >> 4", 8},
			{"-1 >> 3c", 0xF},
			{"7 & 3 == 3", 1},
			{"6 ^ 3", 5},
			{"1 || 0 && 0", 1},
			{"1 + 1 == 2 && 3 > 2", 1},
			{"2 >= 3", 0},
			{"3 >= 3", 1},
			{"2 > 3", 0},
			{"2 <= 3", 1},
			{"4 < 3", 0},
			{"1 != 1", 0},
			{"-1 > 1", 1}, // unsigned
			{"1 ? 5 : 6", 5},
			{"0 ? 5 : 6", 6},
			{"2 > 1 ? 0x10 + 1 : 0x20", 0x11},
			// Registers, symbols and names read as numbers.
			{"r2 * 2", 14},
			{"sp - r1", 0x10},
			{"main", 0x00100004},
			{"_start + 4 == main", 1},
			{"ns.value", 0x1234},
			// Memory: a 32-bit word by default, other sizes after a comma, reads nest.
			{"[0x100000]", 0x11223344},
			{"[0x100000,2]", 0x3344},
			{"[0x100002,2]", 0x1122},
			{"[0x100007,1]", 0xA5},
			{"[0x100000,8]", 0xA5B6C7D811223344ull},
			{"[r1 + 4]", 0xA5B6C7D8},
			{"[main]", 0xA5B6C7D8},
			{"[[@ptr]]", 0xA5B6C7D8},
			{"[r1] & 0xFF", 0x44},
			{"[0x100000, 1 + 1]", 0x3344},
			{"\t[ 0x100000 ] + 1 ", 0x11223345},
		};
		for (const Case& c : cases)
			EXPECT_EQ(Eval(c.text), c.expected) << '"' << c.text << '"';
	}

	// Every failure: false, the message, and the result left alone.
	TEST_F(ExpressionParserFixture, FailuresGiveTheirMessages)
	{
		struct Case
		{
			const char* text;
			const char* error;
		};
		const Case cases[] = {
			{"(1", "Parenthesis not closed."},
			{"((1)", "Parenthesis not closed."},
			{"1)", "Closing parenthesis without opening one."},
			{"1]", "Closing bracket without opening one."},
			{"1 2", "Invalid expression (Too many constants?)"},
			{"", "Invalid expression (Too many constants?)"},
			{"   ", "Invalid expression (Too many constants?)"},
			{"5/0", "Division by zero."},
			{"5/(r2-7)", "Division by zero."},
			{"5%0", "Modulo by zero."},
			{"1 $ 2", "Invalid operator at \"$ 2\"."},
			{"1 # 2 + 3", "Invalid operator at \"# 2 + 3\"."},
			{"1\n", "Invalid operator at \"\n\"."},
			{"1.2.3", "Invalid number \"1.2.3\"."},
			{"1g", "Invalid number \"1g\"."},
			{"nosuch", "Invalid symbol \"nosuch\"."},
			{"*", "Not enough arguments."},
			{"1 +", "Not enough arguments."},
			{"1 ? 2", "Invalid tertiary operator."},
			{"?", "Invalid tertiary operator."},
			{"1 ? 2 : 3 : 4", "Invalid tertiary operator."},
			{"1,2", "Invalid memsize operator."},
			{"[0x100001,2]", "Invalid memory access (unaligned)."},
			{"[0x100002]", "Invalid memory access (unaligned)."},
			{"[0x100000,3]", "Invalid memory access size 3."},
			{"1 + [0x100000,0]", "Invalid memory access size 0."},
		};
		for (const Case& c : cases)
		{
			uint64_t value = 0xC0FFEE;
			std::string error = "stale";
			EXPECT_FALSE(EvaluateExpression(c.text, fn, value, error)) << '"' << c.text << '"';
			EXPECT_EQ(error, c.error) << '"' << c.text << '"';
			EXPECT_EQ(value, 0xC0FFEEu) << '"' << c.text << '"';
		}
	}

	// A failed compile leaves no half-built form behind to evaluate, and the output is cleared
	// before a new compile.
	TEST_F(ExpressionParserFixture, CompileClearsItsOutput)
	{
		CompiledExpression expression;
		std::string error;
		ASSERT_TRUE(CompileExpression("1 + 2", fn, expression, error));
		EXPECT_EQ(expression.size(), 3u);
		ASSERT_TRUE(CompileExpression("", fn, expression, error));
		EXPECT_TRUE(expression.empty());
		ASSERT_TRUE(CompileExpression("4", fn, expression, error));
		EXPECT_FALSE(CompileExpression("1 + 2 + (3", fn, expression, error));
		EXPECT_TRUE(expression.empty());
	}

	// Tokens are refused from 255 characters on, both numbers and names.
	TEST_F(ExpressionParserFixture, TokenLengthLimit)
	{
		uint64_t value = 0;
		std::string error;
		const std::string zeros254(254, '0');
		EXPECT_TRUE(EvaluateExpression(zeros254 + "1", fn, value, error) == false);
		EXPECT_EQ(error, "Token too long.");
		error.clear();
		EXPECT_TRUE(EvaluateExpression(zeros254, fn, value, error)) << error;
		EXPECT_EQ(value, 0u);
		EXPECT_TRUE(EvaluateExpression("1 + " + std::string(253, '0') + "1", fn, value, error)) << error;
		EXPECT_EQ(value, 2u);

		const std::string name254 = "_" + std::string(253, 'x');
		fn.symbols[name254] = 0x42;
		EXPECT_TRUE(EvaluateExpression(name254, fn, value, error)) << error;
		EXPECT_EQ(value, 0x42u);
		EXPECT_FALSE(EvaluateExpression(name254 + "x", fn, value, error));
		EXPECT_EQ(error, "Token too long.");
	}

	// A float constant (or a float register) turns float mode on: operands are singles from the low
	// 32 bits, arithmetic stores single bit patterns, comparisons give 1 or 0, and the other operators
	// stay integer.
	TEST_F(ExpressionParserFixture, FloatMode)
	{
		CompiledExpression expression;
		std::string error;
		ASSERT_TRUE(CompileExpression("1.5", fn, expression, error));
		ASSERT_EQ(expression.size(), 1u);
		EXPECT_EQ(expression[0], (ExpressionEntry{EXPRESSION_ENTRY_FLOAT_CONSTANT, 0x3FC00000}));

		fn.fpr[0] = 0xDEADBEEF00000000ull | Bits(2.5f); // upper bits are not the single's
		fn.fpr[1] = Bits(-0.0f);
		struct Case
		{
			const char* text;
			uint64_t expected;
		};
		const Case cases[] = {
			{"0.1", Bits(0.1f)},
			{"1.", Bits(1.0f)},
			{"1.5 + 2.25", Bits(3.75f)},
			{"1.5 - 2.5", Bits(-1.0f)},
			{"1.5 * 2.0", Bits(3.0f)},
			{"1.0 / 4.0", Bits(0.25f)},
			{"-1.5", Bits(-1.5f)},
			{"1.5 > 1.25", 1},
			{"1.5 < 1.25", 0},
			{"1.5 >= 1.5", 1},
			{"1.5 <= 1.0", 0},
			{"-1.0 < 0.5", 1}, // a float comparison, not an unsigned one
			{"2.0 == 2.0", 1},
			{"2.0 != 2.0", 0},
			{"f0 == 2.5", 1},
			{"f0 * 2.0", Bits(5.0f)},
			{"f0 > 2.0 && f0 < 3.0", 1},
			{"1.5 & 0xFFFF0000", 0x3FC00000}, // bitwise stays integer
			{"r2 + 1", 8}, // no float operand: integer
			// The sum is done before the float constant is met; 8 is then read as a tiny single.
			{"r2 + 1 > 1.0", 0},
		};
		for (const Case& c : cases)
			EXPECT_EQ(Eval(c.text), c.expected) << '"' << c.text << '"';

		uint64_t value = 0;
		EXPECT_FALSE(EvaluateExpression("3.0 / 0.0", fn, value, error));
		EXPECT_EQ(error, "Division by zero.");
		EXPECT_FALSE(EvaluateExpression("3.0 / f1", fn, value, error)) << "negative zero divides by zero too";
		EXPECT_EQ(error, "Division by zero.");
	}

	// A breakpoint condition is compiled once and then evaluated against whatever the registers and
	// memory hold; evaluating asks for no names.
	TEST_F(ExpressionParserFixture, CompiledConditionFollowsChangingValues)
	{
		CompiledExpression condition;
		std::string error;
		ASSERT_TRUE(CompileExpression("r2 == 5 && [r1 + 4, 2] > 0x10 || f3 > 100.0", fn, condition, error)) << error;
		const int lookups_after_compile = fn.name_lookups;

		struct Step
		{
			uint64_t r2;
			uint32_t word;
			float f3;
			uint64_t expected;
		};
		const Step steps[] = {
			{5, 0x11, 0.0f, 1},
			{4, 0x11, 0.0f, 0},
			{5, 0x10, 0.0f, 0},
			{5, 0x10, 100.5f, 1},
			{5, 0x10010, 1.0f, 0}, // only the low half is read
		};
		for (const Step& s : steps)
		{
			fn.gpr[2] = s.r2;
			fn.Store32(0x00100004, s.word);
			fn.fpr[3] = Bits(s.f3);
			uint64_t value = 0xDEAD;
			ASSERT_TRUE(EvaluateCompiledExpression(condition, fn, value, error)) << error;
			EXPECT_EQ(value, s.expected) << "r2 " << s.r2 << " word " << std::hex << s.word << " f3 " << s.f3;
		}
		EXPECT_EQ(fn.name_lookups, lookups_after_compile);
	}

	TEST(ExpressionParserNumbers, ParseNumberText)
	{
		struct Case
		{
			const char* text;
			int radix;
			size_t length;
			bool ok;
			uint64_t expected;
		};
		const Case cases[] = {
			{"10", 10, 0, true, 10},
			{"10", 16, 0, true, 0x10},
			{"10", 8, 0, true, 8},
			{"101", 2, 0, true, 5},
			{"101b", 10, 0, true, 5},
			{"101B", 8, 0, true, 5},
			{"12b", 16, 0, true, 0x12B},
			{"$1F", 10, 0, true, 0x1F},
			{"0x1f", 10, 0, true, 0x1F},
			{"0o17", 16, 0, true, 15},
			{"0O17", 10, 0, true, 15},
			{"17o", 16, 0, true, 15},
			{"FFh", 10, 0, true, 0xFF},
			{"ffH", 2, 0, true, 0xFF},
			{"1234", 10, 2, true, 12},
			{"", 10, 0, true, 0},
			{"0x", 10, 0, true, 0},
			{"h", 10, 0, true, 0},
			{"10000000000000001", 16, 0, true, 1}, // wraps at 64 bits
			{"12", 7, 0, false, 0},
			{"12", 0, 0, false, 0},
			{"19", 8, 0, false, 0},
			{"2b", 10, 0, false, 0},
			{"1g", 16, 0, false, 0},
			{"0x1Fh", 16, 0, false, 0},
			{"-1", 10, 0, false, 0},
		};
		for (const Case& c : cases)
		{
			uint64_t value = 0xC0FFEE;
			EXPECT_EQ(ParseNumberText(c.text, c.radix, c.length, value), c.ok) << '"' << c.text << "\" radix " << c.radix;
			EXPECT_EQ(value, c.ok ? c.expected : 0xC0FFEEu) << '"' << c.text << "\" radix " << c.radix;
		}
	}
} // namespace ExpressionParserTest
