// The guardian's queries copy what they find out of the database under its lock; what nothing
// matches comes back as the records' initial values.

#include "ccc/symbol_guardian.h"

#include <gtest/gtest.h>

namespace {

// Two functions (one no-return), a global variable at the first function's address and a label.
void fill_guardian_database(SymbolGuardian& guardian)
{
	// The leading stars unwrap the results of the database calls. Reading a failed result aborts,
	// so a setup step that fails ends the run here.
	guardian.ReadWrite([](ccc::SymbolDatabase& db) {
		const ccc::SymbolSourceHandle source = *db.get_symbol_source("Test Source");
		ccc::Function* start = *db.functions.create_symbol("start", 0x1000, source, nullptr);
		// Covers 0x1000 to 0x103F, which puts 0x1020 inside and 0x1040 just outside.
		start->set_size(0x40);
		ccc::Function* halt = *db.functions.create_symbol("halt", 0x1100, source, nullptr);
		halt->set_size(0x10);
		halt->is_no_return = true;
		ccc::GlobalVariable* table = *db.global_variables.create_symbol("table", 0x1000, source, nullptr);
		// Covers 0x1000 to 0x11FF and so spans both functions. Queries have to tell the kinds
		// apart by their argument, not by address.
		table->set_size(0x200);
		(void)*db.labels.create_symbol("loop", 0x1020, source, nullptr);
	});
}

} // namespace

TEST(CccSymbolGuardian, FunctionQueries)
{
	SymbolGuardian guardian;
	fill_guardian_database(guardian);

	// A null name means that no function is expected, and the record must then hold its initial
	// values.
	struct Case {
		ccc::u32 address;
		bool starts;
		bool overlaps;
		const char* starting;
		const char* overlapping;
	};
	const Case cases[] = {
		{0x1000, true, true, "start", "start"},
		{0x1020, false, true, nullptr, "start"},
		{0x1040, false, false, nullptr, nullptr}, // one past the end
		{0x1100, true, true, "halt", "halt"},
		{0x0FFC, false, false, nullptr, nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.address);
		EXPECT_EQ(guardian.FunctionExistsWithStartingAddress(c.address), c.starts);
		EXPECT_EQ(guardian.FunctionExistsThatOverlapsAddress(c.address), c.overlaps);
		for (const auto& [info, expected] : {std::pair{guardian.FunctionStartingAtAddress(c.address), c.starting},
				 std::pair{guardian.FunctionOverlappingAddress(c.address), c.overlapping}}) {
			if (expected) {
				EXPECT_EQ(info.name, expected);
				// The database hands out the handle, so the test only requires that it differs
				// from the initial value.
				EXPECT_NE(info.handle, 0xFFFFFFFFu);
			} else {
				EXPECT_EQ(info.handle, 0xFFFFFFFFu);
				EXPECT_EQ(info.name, "");
				EXPECT_EQ(info.address, 0xFFFFFFFFu);
				EXPECT_EQ(info.size, 0u);
				EXPECT_FALSE(info.is_no_return);
			}
		}
	}

	// 0x1108 lies 8 bytes into the function; the record must give the function's own start, not
	// the address asked for.
	const FunctionInfo halt = guardian.FunctionOverlappingAddress(0x1108);
	EXPECT_EQ(halt.address, 0x1100u);
	EXPECT_EQ(halt.size, 0x10u);
	EXPECT_TRUE(halt.is_no_return);
	EXPECT_FALSE(guardian.FunctionStartingAtAddress(0x1000).is_no_return);
}

TEST(CccSymbolGuardian, SymbolQueriesNameTheKindFound)
{
	SymbolGuardian guardian;
	fill_guardian_database(guardian);

	// A function starts at 0x1000 too, so only the kind argument selects the variable.
	const SymbolInfo global = guardian.SymbolStartingAtAddress(0x1000, ccc::GLOBAL_VARIABLE);
	ASSERT_TRUE(global.descriptor.has_value());
	EXPECT_EQ(*global.descriptor, ccc::GLOBAL_VARIABLE);
	EXPECT_EQ(global.name, "table");
	EXPECT_EQ(global.size, 0x200u);

	// Kinds combine as bit flags; the descriptor then tells which of them matched.
	const SymbolInfo label = guardian.SymbolWithName("loop", ccc::LABEL | ccc::FUNCTION);
	ASSERT_TRUE(label.descriptor.has_value());
	EXPECT_EQ(*label.descriptor, ccc::LABEL);
	EXPECT_EQ(label.address, 0x1020u);

	// The function at 0x1000 itself doesn't count as after it, so the next one, at 0x1100, is
	// returned.
	const SymbolInfo after = guardian.SymbolAfterAddress(0x1000, ccc::FUNCTION);
	EXPECT_EQ(after.name, "halt");
	// 0x1180 is past the end of "halt" (0x1110) but still inside "table".
	EXPECT_EQ(guardian.SymbolOverlappingAddress(0x1180, ccc::GLOBAL_VARIABLE).name, "table");

	// Three ways to miss: an unknown name, an address where only other kinds start, and an address
	// beyond every symbol.
	for (const SymbolInfo& none : {guardian.SymbolWithName("missing"), guardian.SymbolStartingAtAddress(0x1000, ccc::LABEL),
			 guardian.SymbolOverlappingAddress(0x5000)}) {
		EXPECT_FALSE(none.descriptor.has_value());
		EXPECT_EQ(none.handle, 0xFFFFFFFFu);
		EXPECT_EQ(none.name, "");
		EXPECT_EQ(none.address, 0xFFFFFFFFu);
		EXPECT_EQ(none.size, 0u);
	}
}
