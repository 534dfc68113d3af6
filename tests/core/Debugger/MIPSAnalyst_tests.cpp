/*
 * Checks how function boundaries, names, no-return flags and hashes are derived from MIPS code,
 * using small hand-assembled programs instead of a running machine. The encoders build instruction
 * words, CodeMemory serves them from a base address, and the scan writes its functions into a
 * symbol database that starts out empty or seeded with known symbols. The results are flattened
 * into Found records and compared as whole lists, so an extra, missing or reordered function fails
 * a case. Hashes are checked both through the scan and by direct calls on functions whose sizes
 * are set by hand.
 */
#include "core/Debugger/MIPSAnalyst.h"

#include "ccc/symbol_database.h"
#include "core/DebugTools/MemoryInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// Words of code from a base address; anything else reads as invalid, all ones.
	class CodeMemory final : public MemoryInterface
	{
	public:
		CodeMemory(uint32_t base, std::vector<uint32_t> words)
			: m_base(base)
			, m_words(std::move(words))
		{
		}

		uint32_t Read32(uint32_t address, bool* valid = nullptr) override
		{
			// The lower bound is tested first because the subtraction is unsigned: an address
			// below the base would wrap to a huge offset. With 4 words at BASE, BASE + 0xC gives
			// index 3 and is inside, BASE + 0x10 gives index 4 and is not, and BASE + 2 fails the
			// alignment test.
			const bool inside = (address >= m_base && (address - m_base) % 4 == 0 && (address - m_base) / 4 < m_words.size());
			if (valid)
				*valid = inside;
			return inside ? m_words[(address - m_base) / 4] : 0xFFFFFFFFu;
		}

		// Only aligned 32-bit reads are served. Other widths report invalid even inside the words,
		// so code under test has to fetch instructions with Read32.
		uint8_t Read8(uint32_t, bool* valid = nullptr) override { return Invalid<uint8_t>(valid); }
		uint16_t Read16(uint32_t, bool* valid = nullptr) override { return Invalid<uint16_t>(valid); }
		uint64_t Read64(uint32_t, bool* valid = nullptr) override { return Invalid<uint64_t>(valid); }
		MemoryInterface128 Read128(uint32_t, bool* valid = nullptr) override
		{
			return {Invalid<uint64_t>(valid), ~0ull};
		}
		bool ReadBytes(uint32_t, void*, uint32_t) override { return false; }
		// Writes are refused and m_words stays as constructed, so a case's code cannot change
		// while it is scanned.
		bool Write8(uint32_t, uint8_t) override { return false; }
		bool Write16(uint32_t, uint16_t) override { return false; }
		bool Write32(uint32_t, uint32_t) override { return false; }
		bool Write64(uint32_t, uint64_t) override { return false; }
		bool Write128(uint32_t, MemoryInterface128) override { return false; }
		bool WriteBytes(uint32_t, const void*, uint32_t) override { return false; }
		bool CompareBytes(uint32_t, const void*, uint32_t) override { return false; }

	private:
		template <typename T>
		static T Invalid(bool* valid)
		{
			if (valid)
				*valid = false;
			// ~T{0} is promoted to int for the 8- and 16-bit types, hence the cast back to T.
			return static_cast<T>(~T{0});
		}

		uint32_t m_base;
		std::vector<uint32_t> m_words;
	};

	constexpr uint32_t BASE = 0x00100000;
	// A delay-slot NOP and a zero padding word are the same bits; only their position tells them
	// apart.
	constexpr uint32_t NOP = 0;
	constexpr uint32_t JR_RA = 0x03E00008;
	constexpr uint32_t SP = 29;
	constexpr uint32_t A0 = 4;
	constexpr uint32_t V0 = 2;

	uint32_t Addiu(uint32_t rt, uint32_t rs, int16_t imm)
	{
		// The cast to uint16_t keeps a negative immediate from sign-extending over the register
		// and opcode fields: Addiu(SP, SP, -16) is 0x27BDFFF0.
		return (9u << 26) | (rs << 21) | (rt << 16) | static_cast<uint16_t>(imm);
	}

	// A conditional branch at address "at" to "to".
	uint32_t Branch(uint32_t opcode, uint32_t rs, uint32_t rt, uint32_t at, uint32_t to)
	{
		// Offsets count words from the delay slot, not from the branch. From BASE + 8 to BASE + 4
		// this is (4 - 8 - 4) / 4 = -2, stored as 0xFFFE.
		const int32_t offset = (static_cast<int32_t>(to) - static_cast<int32_t>(at) - 4) / 4;
		return (opcode << 26) | (rs << 21) | (rt << 16) | static_cast<uint16_t>(offset);
	}
	uint32_t Beq(uint32_t rs, uint32_t rt, uint32_t at, uint32_t to) { return Branch(4, rs, rt, at, to); }
	uint32_t Bne(uint32_t rs, uint32_t rt, uint32_t at, uint32_t to) { return Branch(5, rs, rt, at, to); }
	// The target is a word index inside the current 256 MB region, so no branch address is needed:
	// J(BASE) is 0x08040000.
	uint32_t J(uint32_t to) { return (2u << 26) | ((to >> 2) & 0x3FFFFFF); }

	// The fields of a function that the scan decides, as plain values, so that lists compare with
	// == and a mismatch prints readably.
	struct Found
	{
		uint32_t address;
		uint32_t size;
		std::string name;
		bool no_return;

		bool operator==(const Found&) const = default;
	};

	std::ostream& operator<<(std::ostream& os, const Found& f)
	{
		return os << std::hex << "{0x" << f.address << ", 0x" << f.size << ", " << f.name << (f.no_return ? ", no return}" : "}");
	}

	// Expected lists are written in ascending address order, so the comparison relies on the
	// address index being walked in that order.
	std::vector<Found> Functions(const ccc::SymbolDatabase& database)
	{
		std::vector<Found> found;
		for (const auto& [address, handle] : database.functions.address_to_handle())
		{
			const ccc::Function* function = database.functions.symbol_from_handle(handle);
			found.push_back({function->address(), function->size(), function->name(), function->is_no_return});
		}
		return found;
	}

	std::string ScannerName(uint32_t address)
	{
		char name[32];
		std::snprintf(name, sizeof(name), "z_un_%08x", address);
		return name;
	}

	// Straight-line code cases: the words from BASE, the range, and the functions it finds.
	TEST(MIPSAnalyst, FunctionBoundariesFollowTheControlFlow)
	{
		struct Case
		{
			const char* name;
			std::vector<uint32_t> words;
			// Passed to the scan as it is. A function of 8 bytes is expected at this address too,
			// even where the words stop before it.
			uint32_t end;
			std::vector<Found> expected;
		};
		// Sizes include the delay slot. In the third case the branch at BASE + 8 has its slot at
		// BASE + 0xC, so the function is 0x10 bytes long. The last two cases differ only in their
		// eighth word: J(BASE) ties the block at BASE + 0x18 to the first function, while JR_RA
		// makes the earlier jump a tail call and splits the code after its delay slot, at BASE +
		// 0xC.
		const Case cases[] = {
			{"a range whose start is not below its end is one function of two words", {Addiu(SP, SP, -16)}, BASE,
				{{BASE, 8, ScannerName(BASE), false}}},
			{"zero words up to a 16-byte boundary join the function that ends before them",
				{JR_RA, Addiu(SP, SP, 16), 0, 0, Addiu(SP, SP, -16), JR_RA, NOP, 0}, BASE + 0x20,
				{{BASE, 0x10, ScannerName(BASE), false}, {BASE + 0x10, 0x10, ScannerName(BASE + 0x10), false},
					// The scan records the two words after the range too.
					{BASE + 0x20, 8, ScannerName(BASE + 0x20), false}}},
			{"a backward unconditional branch with nothing pending ends the function and never returns",
				{Addiu(SP, SP, -16), Addiu(V0, V0, 1), Beq(0, 0, BASE + 8, BASE + 4), NOP, JR_RA, Addiu(SP, SP, 16)},
				BASE + 0x18,
				{{BASE, 0x10, ScannerName(BASE), true}, {BASE + 0x10, 8, ScannerName(BASE + 0x10), false},
					{BASE + 0x18, 8, ScannerName(BASE + 0x18), false}}},
			{"a forward branch past the backward one keeps the function going",
				{Bne(A0, 0, BASE, BASE + 0x14), NOP, Beq(0, 0, BASE + 8, BASE), NOP, NOP, JR_RA, NOP, 0}, BASE + 0x20,
				{{BASE, 0x20, ScannerName(BASE), false}, {BASE + 0x20, 8, ScannerName(BASE + 0x20), false}}},
			{"a jump back before the function is a tail call that ends it",
				{JR_RA, NOP, Addiu(SP, SP, -16), J(BASE), NOP, JR_RA, NOP, Addiu(SP, SP, 16)}, BASE + 0x14,
				{{BASE, 8, ScannerName(BASE), false}, {BASE + 8, 0xC, ScannerName(BASE + 8), false},
					{BASE + 0x14, 8, ScannerName(BASE + 0x14), false}}},
			{"a jump over an else part stays in the function",
				{Beq(A0, 0, BASE, BASE + 0x10), NOP, J(BASE + 0x18), NOP, Addiu(V0, 0, 1), NOP, JR_RA, NOP}, BASE + 0x20,
				{{BASE, 0x20, ScannerName(BASE), false}, {BASE + 0x20, 8, ScannerName(BASE + 0x20), false}}},
			{"a jump ahead to code that jumps back stays in the function",
				{Addiu(SP, SP, -16), J(BASE + 0x18), NOP, Addiu(V0, V0, 1), JR_RA, NOP, Addiu(V0, V0, 2), J(BASE), NOP},
				BASE + 0x24,
				{{BASE, 0x24, ScannerName(BASE), false}, {BASE + 0x24, 8, ScannerName(BASE + 0x24), false}}},
			{"a jump ahead to code that does not jump back is a tail call",
				{Addiu(SP, SP, -16), J(BASE + 0x18), NOP, Addiu(V0, V0, 1), JR_RA, NOP, Addiu(V0, V0, 2), JR_RA, NOP},
				BASE + 0x24,
				{{BASE, 0xC, ScannerName(BASE), false}, {BASE + 0xC, 0xC, ScannerName(BASE + 0xC), false},
					{BASE + 0x18, 0xC, ScannerName(BASE + 0x18), false}, {BASE + 0x24, 8, ScannerName(BASE + 0x24), false}}},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			CodeMemory memory(BASE, c.words);
			// A new database for each case, since functions left from an earlier one would count
			// as known and change the result.
			ccc::SymbolDatabase database;
			MIPSAnalyst::ScanForFunctions(database, memory, BASE, c.end, false);
			EXPECT_EQ(Functions(database), c.expected);

			// Every one is in the scanner's source.
			const ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Function Scanner");
			ASSERT_TRUE(source.success());
			for (const ccc::Function& function : database.functions)
				EXPECT_EQ(function.source(), *source);
		}
	}

	TEST(MIPSAnalyst, KnownFunctionsAreSteppedOverAndCompleted)
	{
		// Byte offsets: known at 0, unsized at 0x10, the labelled loop at 0x1C, the last return at
		// 0x28. The words end at 0x30, so the function expected there has no readable code.
		const std::vector<uint32_t> words = {Addiu(SP, SP, -16), NOP, JR_RA, Addiu(SP, SP, 16), // known, 0x10 bytes
			Addiu(SP, SP, -16), JR_RA, NOP, // no size in the database yet
			Addiu(V0, V0, 1), Beq(0, 0, BASE + 0x20, BASE + 0x1C), NOP, // a label names it
			JR_RA, NOP};
		CodeMemory memory(BASE, words);
		ccc::SymbolDatabase database;
		const ccc::SymbolSourceHandle table = *database.get_symbol_source("Symbol Table");
		ccc::Function* known = *database.functions.create_symbol("known", BASE, table, nullptr);
		known->set_size(0x10);
		// Not the hash of these words, so a scan that recomputed it would show.
		known->set_original_hash(0x1234);
		ccc::Function* unsized = *database.functions.create_symbol("unsized", BASE + 0x10, table, nullptr);
		// Deliberately the opposite of what the code says: it ends in JR_RA, so the scan has to
		// clear the flag.
		unsized->is_no_return = true;
		unsized->set_original_hash(0x77);
		// Created before "spin" at the same address, so the expected name shows that a compiler
		// marker is passed over rather than the first label being taken.
		ccc::Label* marker = *database.labels.create_symbol("gcc2_compiled.", BASE + 0x1C, table, nullptr);
		marker->is_compiler_marker = true;
		ASSERT_TRUE(database.labels.create_symbol("spin", BASE + 0x1C, table, nullptr).success());

		MIPSAnalyst::ScanForFunctions(database, memory, BASE, BASE + 0x30, true);

		const std::vector<Found> expected = {
			{BASE, 0x10, "known", false},
			// Sized by the scan, and the scan decides the flag.
			{BASE + 0x10, 0xC, "unsized", false},
			{BASE + 0x1C, 0xC, "spin", true},
			{BASE + 0x28, 8, ScannerName(BASE + 0x28), false},
			{BASE + 0x30, 8, ScannerName(BASE + 0x30), false},
		};
		EXPECT_EQ(Functions(database), expected);

		const auto function_at = [&database](uint32_t address) {
			return database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(address));
		};
		// Functions that existed keep their source and get no hash; new ones are hashed when their
		// code can be read.
		EXPECT_EQ(function_at(BASE)->source(), table);
		EXPECT_EQ(function_at(BASE)->original_hash(), 0x1234u);
		EXPECT_EQ(function_at(BASE + 0x10)->original_hash(), 0x77u);
		EXPECT_NE(function_at(BASE + 0x1C)->source(), table);
		// Primary opcodes of the loop's three words: 9 for Addiu, 4 for Beq, 0 for NOP, giving
		// 8773.
		EXPECT_EQ(function_at(BASE + 0x1C)->original_hash(), (9u * 31u + 4u) * 31u + 0u);
		EXPECT_EQ(function_at(BASE + 0x30)->original_hash(), 0u);
	}

	TEST(MIPSAnalyst, HashFunctionTakesThePrimaryOpcodeOfEveryWord)
	{
		const std::vector<uint32_t> words = {Addiu(SP, SP, -16), J(BASE), JR_RA, 0xFC000000u};
		CodeMemory memory(BASE, words);
		ccc::SymbolDatabase database;
		const ccc::SymbolSourceHandle source = *database.get_symbol_source("Test");

		struct Case
		{
			const char* name;
			uint32_t address;
			uint32_t size;
			// No value means the function cannot be hashed, which differs from a hash of 0.
			std::optional<uint32_t> expected;
		};
		// Each step is hash * 31 + (word >> 26). The four opcodes are 9, 2, 0 and 63, so the value
		// goes 9, 281, 8711, 270104. Size 7 covers one whole word and stops at 9. The unreadable
		// case starts at the third word and needs a fifth, which does not exist.
		const Case cases[] = {
			{"four words", BASE, 16, ((9u * 31u + 2u) * 31u + 0u) * 31u + 63u},
			{"a partial word is not read", BASE, 7, 9u},
			{"sizes 1 to 3 hash nothing", BASE, 2, 0u},
			{"size 0", BASE, 0, std::nullopt},
			{"above one megabyte", BASE, 0x100004, std::nullopt},
			{"code that cannot be read to its end", BASE + 8, 12, std::nullopt},
			{"no address", ccc::INVALID_ADDRESS, 8, std::nullopt},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Several functions share BASE on purpose; each is hashed through its own pointer, not
			// looked up by address.
			ccc::Result<ccc::Function*> function = (c.address == ccc::INVALID_ADDRESS) ?
				database.functions.create_symbol(c.name, source, nullptr) :
				database.functions.create_symbol(c.name, c.address, source, nullptr);
			ASSERT_TRUE(function.success());
			(*function)->set_size(c.size);
			EXPECT_EQ(MIPSAnalyst::HashFunction(**function, memory), c.expected);
		}

		// The 32-bit product wraps.
		const std::vector<uint32_t> ones(8, 0xFFFFFFFFu);
		// These words equal the pattern returned for invalid reads, so only the valid flag shows
		// that they are real code.
		CodeMemory all_ones(BASE, ones);
		ccc::Function* long_function = *database.functions.create_symbol("ones", BASE, source, nullptr);
		long_function->set_size(32);
		// Six words give 1863757728, which still fits; the seventh step passes 2^32, and unsigned
		// arithmetic keeps the low 32 bits.
		uint32_t expected = 0;
		for (int i = 0; i < 8; i++)
			expected = expected * 31 + 63;
		EXPECT_EQ(MIPSAnalyst::HashFunction(*long_function, all_ones), expected);
	}

	TEST(MIPSAnalyst, UnreadableCodeGetsNoHash)
	{
		// Only the first word can be read: a hash over it and the missing one would not be 0.
		CodeMemory memory(BASE, {Addiu(SP, SP, -16)});
		ccc::SymbolDatabase database;
		// Start equals end, so the scan records a single function of two words, the second of
		// which is unreadable.
		MIPSAnalyst::ScanForFunctions(database, memory, BASE, BASE, true);
		ASSERT_EQ(database.functions.size(), 1u);
		EXPECT_EQ(database.functions.symbol_at(0).size(), 8u);
		// Hashing the all-ones filler as opcode 63 would have given 9 * 31 + 63 = 342.
		EXPECT_EQ(database.functions.symbol_at(0).original_hash(), 0u);

		ccc::SymbolDatabase readable;
		CodeMemory both(BASE, {Addiu(SP, SP, -16), JR_RA});
		MIPSAnalyst::ScanForFunctions(readable, both, BASE, BASE, true);
		ASSERT_EQ(readable.functions.size(), 1u);
		// The same range with both words readable: JR_RA has primary opcode 0, so the second step
		// only multiplies.
		EXPECT_EQ(readable.functions.symbol_at(0).original_hash(), 9u * 31u);
	}
} // namespace
