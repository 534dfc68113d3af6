#include "core/DebugTools/MipsExpressionFunctions.h"

#include "core/DebugTools/DebugHooks.h"
#include "tests/core/DebugTools/DebugTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace MipsExpressionFunctionsTest
{
	using DebugTestSupport::FakeDebugInterface;

	constexpr uint32_t RAM = 0x00100000;
	constexpr uint32_t CODE = 0x00100100;

	// The opcode-table flags of the few rows these tests place at the pc: LW and SW (word memory
	// accesses), everything else none.
	uint32_t MipsExprTestOpcodeFlags(uint32_t word)
	{
		switch (word >> 26)
		{
			case 0x23:
				return 0x4000 | 0x100 | 3;
			case 0x2B:
				return 0x4000 | 0x200 | 3;
			default:
				return 0;
		}
	}

	uint32_t MipsWord(uint32_t op, uint32_t rs, uint32_t rt, uint16_t imm)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | imm;
	}

	DebugRegister128 Reg(uint64_t lo, uint64_t hi = 0)
	{
		DebugRegister128 value;
		value.lo = lo;
		value.hi = hi;
		return value;
	}

	class MipsExpressionFunctionsFixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			DebugHooks::Table table;
			table.ee_cpu = &ee;
			table.iop_cpu = &iop;
			table.opcode_flags = &MipsExprTestOpcodeFlags;
			DebugHooks::Install(table);
		}
		void TearDown() override { DebugHooks::Clear(); }

		FakeDebugInterface ee{DEBUG_CPU_EE, RAM, 0x1000};
		// An IOP-like processor: its own registers and memory at 0.
		FakeDebugInterface iop{DEBUG_CPU_IOP, 0, 0x1000};
	};

	TEST_F(MipsExpressionFunctionsFixture, RegisterNamesResolveWithoutRegardToCase)
	{
		MipsExpressionFunctions functions(&ee, nullptr, false);
		struct Case
		{
			const char* name;
			bool found;
			uint64_t index;
			ExpressionValueType type;
		};
		const Case cases[] = {
			{"R5", true, 5, EXPRESSION_TYPE_INTEGER},
			{"a1", true, 5, EXPRESSION_TYPE_INTEGER},
			{"A1", true, 5, EXPRESSION_TYPE_INTEGER},
			{"f5", true, 0x4005, EXPRESSION_TYPE_FLOAT},
			{"F31", true, 0x401F, EXPRESSION_TYPE_FLOAT},
			{"zero", true, 0, EXPRESSION_TYPE_INTEGER},
			{"r0", true, 0, EXPRESSION_TYPE_INTEGER},
			{"ra", true, 31, EXPRESSION_TYPE_INTEGER},
			{"fp", true, 30, EXPRESSION_TYPE_INTEGER},
			{"sp", true, 29, EXPRESSION_TYPE_INTEGER},
			{"PC", true, 32, EXPRESSION_TYPE_INTEGER},
			{"pC", true, 32, EXPRESSION_TYPE_INTEGER},
			{"hi", true, 33, EXPRESSION_TYPE_INTEGER},
			{"Lo", true, 34, EXPRESSION_TYPE_INTEGER},
			{"target", true, 0x800, EXPRESSION_TYPE_INTEGER},
			{"LOAD", true, 0x2000, EXPRESSION_TYPE_INTEGER},
			{"store", true, 0x1000, EXPRESSION_TYPE_INTEGER},
			{"r32", false, 0, EXPRESSION_TYPE_INTEGER},
			{"r05", false, 0, EXPRESSION_TYPE_INTEGER},
			{"f32", false, 0, EXPRESSION_TYPE_INTEGER},
			{"a", false, 0, EXPRESSION_TYPE_INTEGER},
			{"pcx", false, 0, EXPRESSION_TYPE_INTEGER},
			{"", false, 0, EXPRESSION_TYPE_INTEGER},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			uint64_t index = 0xDEAD;
			ASSERT_EQ(functions.parseRegisterName(c.name, index), c.found);
			if (!c.found)
				continue;
			EXPECT_EQ(index, c.index);
			EXPECT_EQ(functions.referenceType(index), c.type);
		}
	}

	TEST_F(MipsExpressionFunctionsFixture, RegistersReadThroughTheInterface)
	{
		ee.gpr[5] = Reg(0x1122334455667788ull, 0x99);
		ee.hi = Reg(0xAAAA0000BBBB0000ull, 1);
		ee.lo = Reg(0x12345678ull, 2);
		ee.pc = CODE;
		ee.fpr[3] = std::bit_cast<uint32_t>(1.5f);
		MipsExpressionFunctions functions(&ee, nullptr, false);

		EXPECT_EQ(functions.readReference(5), 0x1122334455667788ull);
		EXPECT_EQ(functions.readReference(32), CODE);
		EXPECT_EQ(functions.readReference(33), 0xAAAA0000BBBB0000ull);
		EXPECT_EQ(functions.readReference(34), 0x12345678ull);
		EXPECT_EQ(functions.readReference(0x4003), std::bit_cast<uint32_t>(1.5f));
		EXPECT_EQ(functions.readReference(35), ~0ull);
		EXPECT_EQ(functions.readReference(0x400), ~0ull);

		// Float registers put the evaluation in float mode: IEEE singles from the low 32 bits.
		ee.fpr[4] = std::bit_cast<uint32_t>(2.25f);
		uint64_t result = 0;
		std::string error;
		ASSERT_TRUE(EvaluateExpression("f3 * f4 == 3.375", functions, result, error)) << error;
		EXPECT_EQ(result, 1u);
		ASSERT_TRUE(EvaluateExpression("f3 + f4", functions, result, error)) << error;
		EXPECT_EQ(result, std::bit_cast<uint32_t>(3.75f));
		ASSERT_TRUE(EvaluateExpression("a1 - 8 == 1122334455667780", functions, result, error)) << error;
		EXPECT_EQ(result, 1u);
	}

	// The address the instruction at the pc accesses: its base register read from the processor the
	// functions serve, plus the sign-extended offset, in 32 bits. On the IOP-like processor the base
	// comes from its own registers, not the EE's.
	TEST_F(MipsExpressionFunctionsFixture, AccessedAddressComesFromTheServingProcessorsBaseRegister)
	{
		struct Case
		{
			const char* name;
			bool on_iop;
			uint32_t word;
			uint64_t base; // register t0 of the processor served
			uint64_t target, load, store;
		};
		constexpr uint32_t LW = 0x23, SW = 0x2B, ADDIU = 0x09;
		const Case cases[] = {
			{"load below the base", false, MipsWord(LW, 8, 9, 0xFFF0), 0x00100010, 0x00100000, 0x00100000, 0},
			{"store above the base", false, MipsWord(SW, 8, 9, 0x0010), 0x00100010, 0x00100020, 0, 0x00100020},
			{"not a memory access", false, MipsWord(ADDIU, 8, 9, 0x0010), 0x00100010, 0, 0, 0},
			{"only the low word of the base", false, MipsWord(LW, 8, 9, 0x0004), 0xFFFFFFFF80000000ull, 0x80000004, 0x80000004, 0},
			{"wraps at 32 bits", false, MipsWord(LW, 8, 9, 0xFFF0), 0x00000008, 0xFFFFFFF8, 0xFFFFFFF8, 0},
			{"IOP load", true, MipsWord(LW, 8, 9, 0xFFF0), 0x00000210, 0x00000200, 0x00000200, 0},
			{"IOP store", true, MipsWord(SW, 8, 9, 0x0008), 0x00000210, 0x00000218, 0, 0x00000218},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Both processors hold a load at their pc; only their base registers differ.
			ee.gpr[8] = Reg(c.on_iop ? 0x00100800 : c.base);
			iop.gpr[8] = Reg(c.on_iop ? c.base : 0x00000900);
			ee.pc = CODE;
			iop.pc = 0x100;
			ee.Put32(CODE, c.word);
			iop.Put32(0x100, c.word);

			MipsExpressionFunctions functions(c.on_iop ? &iop : &ee, nullptr, false);
			EXPECT_EQ(functions.readReference(0x800), c.target);
			EXPECT_EQ(functions.readReference(0x2000), c.load);
			EXPECT_EQ(functions.readReference(0x1000), c.store);
			EXPECT_EQ(functions.referenceType(0x800), EXPRESSION_TYPE_INTEGER);

			// The same through a condition text.
			uint64_t result = 0;
			std::string error;
			ASSERT_TRUE(EvaluateExpression("target", functions, result, error)) << error;
			EXPECT_EQ(result, c.target);
		}
	}

	TEST_F(MipsExpressionFunctionsFixture, ReadMemoryChecksSizeAndAlignment)
	{
		for (uint32_t i = 0; i < 16; i++)
			ee.ram[i] = static_cast<uint8_t>(0x10 + i);
		MipsExpressionFunctions functions(&ee, nullptr, false);
		struct Case
		{
			uint32_t address;
			uint32_t size;
			bool ok;
			uint64_t value;
			const char* error;
		};
		const Case cases[] = {
			{RAM + 1, 1, true, 0x11, ""},
			{RAM + 2, 2, true, 0x1312, ""},
			{RAM + 4, 4, true, 0x17161514, ""},
			{RAM + 8, 8, true, 0x1F1E1D1C1B1A1918ull, ""},
			// Outside what the processor can read: its all-ones value, still a success.
			{0x00400000, 2, true, 0xFFFF, ""},
			{0x00400000, 4, true, 0xFFFFFFFF, ""},
			{0x00400000, 8, true, ~0ull, ""},
			{RAM, 3, false, 0, "Invalid memory access size 3."},
			{RAM, 0, false, 0, "Invalid memory access size 0."},
			{RAM, 16, false, 0, "Invalid memory access size 16."},
			{RAM + 2, 4, false, 0, "Invalid memory access (unaligned)."},
			{RAM + 1, 2, false, 0, "Invalid memory access (unaligned)."},
			{RAM + 4, 8, false, 0, "Invalid memory access (unaligned)."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::to_string(c.address) + " size " + std::to_string(c.size));
			uint64_t value = 0x5A5A;
			std::string error;
			ASSERT_EQ(functions.readMemory(c.address, c.size, value, error), c.ok);
			if (c.ok)
			{
				EXPECT_EQ(value, c.value);
			}
			else
			{
				EXPECT_EQ(error, c.error);
			}
		}

		// Through the parser's brackets.
		uint64_t result = 0;
		std::string error;
		ASSERT_TRUE(EvaluateExpression("[100004]", functions, result, error)) << error;
		EXPECT_EQ(result, 0x17161514u);
		ASSERT_TRUE(EvaluateExpression("[100002,2]", functions, result, error)) << error;
		EXPECT_EQ(result, 0x1312u);
		EXPECT_FALSE(EvaluateExpression("[100001,2]", functions, result, error));
		EXPECT_EQ(error, "Invalid memory access (unaligned).");
	}

	// A database with two functions sharing one mangled name (the first at 0x1000), a global
	// variable, and a label that only the database's own name lookup finds.
	void FillSymbols(ccc::SymbolDatabase& db)
	{
		const ccc::SymbolSourceHandle source = *db.get_symbol_source("Test");
		ccc::Function* first = *db.functions.create_symbol("foo()", 0x1000, source, nullptr);
		first->set_mangled_name("_Z3foov");
		ccc::Function* second = *db.functions.create_symbol("foo(void)", 0x2000, source, nullptr);
		second->set_mangled_name("_Z3foov");
		ccc::GlobalVariable* global = *db.global_variables.create_symbol("counter", 0x3000, source, nullptr);
		global->set_mangled_name("_ZL7counter");
		(void)*db.labels.create_symbol("loop_top", 0x4000, source, nullptr);
		// A function without an address names nothing.
		(void)*db.functions.create_symbol("nowhere", source, nullptr);
	}

	TEST_F(MipsExpressionFunctionsFixture, SymbolsResolveByMangledNameFirstThenByName)
	{
		ccc::SymbolDatabase db;
		FillSymbols(db);
		ee.guardian.ReadWrite([](ccc::SymbolDatabase& guarded) { FillSymbols(guarded); });

		struct Case
		{
			const char* name;
			bool enumerated; // found only when the mangled names were enumerated
			uint64_t address;
		};
		const Case cases[] = {
			{"_Z3foov", true, 0x1000}, // the first of the two
			{"_ZL7counter", true, 0x3000},
			{"foo(void)", false, 0x2000},
			{"counter", false, 0x3000},
			{"loop_top", false, 0x4000},
			{"nowhere", false, 0xFFFFFFFF}, // never: no address
			{"missing", false, 0xFFFFFFFF},
		};
		// With the database given, and through the processor's guardian without one.
		for (const ccc::SymbolDatabase* database : {static_cast<const ccc::SymbolDatabase*>(&db), static_cast<const ccc::SymbolDatabase*>(nullptr)})
		{
			for (const bool enumerate : {true, false})
			{
				MipsExpressionFunctions functions(&ee, database, enumerate);
				for (const Case& c : cases)
				{
					SCOPED_TRACE(std::string(c.name) + (database ? " database" : " guardian") + (enumerate ? " enumerated" : ""));
					const bool expect = c.address != 0xFFFFFFFF && (enumerate || !c.enumerated);
					uint64_t value = 0;
					ASSERT_EQ(functions.parseSymbol(c.name, value), expect);
					if (expect)
					{
						EXPECT_EQ(value, c.address);
					}
				}
			}
		}

		// A compiled expression holds the address, not the name.
		MipsExpressionFunctions functions(&ee, &db, true);
		uint64_t result = 0;
		std::string error;
		ASSERT_TRUE(EvaluateExpression("_Z3foov + 4", functions, result, error)) << error;
		EXPECT_EQ(result, 0x1004u);
	}

	// A condition compiled once, with its symbols resolved then, evaluates against whatever the
	// registers and memory hold at each evaluation, after the symbols are gone too.
	TEST_F(MipsExpressionFunctionsFixture, ConditionCompiledOnceFollowsChangingRegisters)
	{
		ee.guardian.ReadWrite([](ccc::SymbolDatabase& guarded) { FillSymbols(guarded); });
		BreakPointCond cond;
		cond.debug = &ee;
		cond.expression_string = "a0 == counter && [sp] != 0";
		std::string error;
		{
			MipsExpressionFunctions functions(&ee, nullptr, true);
			ASSERT_TRUE(CompileExpression(cond.expression_string, functions, cond.expression, error)) << error;
		}
		ee.guardian.ReadWrite([](ccc::SymbolDatabase& guarded) { guarded.clear(); });

		const BreakPointCond copy = cond;
		ee.gpr[29] = Reg(RAM + 0x20);
		struct Step
		{
			uint64_t a0;
			uint32_t at_sp;
			uint64_t expected;
		};
		const Step steps[] = {
			{0x3000, 1, 1},
			{0x2FFF, 1, 0},
			{0x3000, 0, 0},
			{0x3000, 7, 1},
		};
		for (const Step& s : steps)
		{
			ee.gpr[4] = Reg(s.a0);
			ee.Put32(RAM + 0x20, s.at_sp);
			uint64_t result = 0xFF;
			ASSERT_TRUE(BreakPointCond::Evaluate(copy.debug, copy.expression, result, error)) << error;
			EXPECT_EQ(result, s.expected) << std::hex << s.a0 << " " << s.at_sp;
		}
		EXPECT_EQ(copy.expression_string, cond.expression_string);

		// A failing evaluation reports its reason and leaves the result alone.
		CompiledExpression bad;
		{
			MipsExpressionFunctions functions(&ee, nullptr, false);
			ASSERT_TRUE(CompileExpression("[sp,3]", functions, bad, error)) << error;
		}
		uint64_t result = 0xAB;
		EXPECT_FALSE(BreakPointCond::Evaluate(&ee, bad, result, error));
		EXPECT_EQ(error, "Invalid memory access size 3.");
		EXPECT_EQ(result, 0xABu);
	}
} // namespace MipsExpressionFunctionsTest
