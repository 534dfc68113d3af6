/*
 * Checks instruction decoding on its own, without running any guest code. An instruction word goes
 * into LookupOpcode, which yields a row holding the name, cost, flags and handler, and the tests
 * read those fields directly. One test compares chosen words with exact rows, another sweeps the
 * index fields, and the last passes a row's flags on to HasDelaySlot. No CPU state is touched, so
 * no fixture or call order is needed.
 */
#include "core/EE/interpreter/R5900OpcodeTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
	using R5900::LookupOpcode;
	namespace OF = R5900::OpcodeFlags;

	// Words of every table level decode to their rows, with the row's cost and classification.
	TEST(R5900OpcodeTables, WordsDecodeToTheirRows)
	{
		struct Case
		{
			uint32_t word;
			const char* name;
			uint8_t cycles;
			uint32_t info;
		};
		// Words are picked by index field: 0x70000349 has 9 in bits 0-5 and 13 in bits 6-10, which
		// together lead to PDIVW.
		const Case cases[] = {
			{0x00000000, "SLL", 9, 0},
			{0x0000000C, "SYSCALL", 9, OF::Branch | OF::KindSyscall},
			{19u << 26, "Unknown", 9, 0},
			{0x1000FFFF, "BEQ", 11, OF::Branch | OF::KindBEQ},
			{0x8C000000, "LW", 14, OF::Load | OF::MemoryAccess | OF::WidthWord},
			{0x98000000, "LWR", 14, OF::Load | OF::MemoryAccess | OF::WidthWord | OF::UnalignedRight},
			{0xB0000000, "SDL", 14, OF::Store | OF::MemoryAccess | OF::WidthDouble | OF::UnalignedLeft},
			{0x7C000000, "SQ", 14, OF::Store | OF::MemoryAccess | OF::WidthQuad},
			{0x0000001A, "DIV", 112, 0},
			{0x00000018, "MULT", 16, 0},
			{0x0000002D, "DADDU", 9, OF::Additive | OF::Additive64 | OF::KindAdd},
			{0x00000034, "TEQ", 11, 0},
			{0x00000009, "JALR", 9, OF::Branch | OF::KindJumpRegister | OF::Link},
			{0x04130000, "BGEZALL", 11, OF::Branch | OF::KindBGEZ | OF::Link | OF::Likely},
			{0x04190000, "MTSAH", 9, 0},
			// COP0: bits 21-25 8 lead to BC0, whose index is bits 16-17 only.
			{0x41030000, "BC0TL", 11, OF::Branch | OF::KindBC0T | OF::Likely},
			{0x411F0000, "BC0TL", 11, OF::Branch | OF::KindBC0T | OF::Likely},
			{0x42000002, "TLBWI", 7, 0},
			{0x42000018, "ERET", 7, OF::Branch | OF::KindEret},
			{0x42000039, "DI", 7, 0},
			{0x42000003, "COP0_Unknown", 9, 0},
			{0x40800000, "MTC0", 7, 0},
			// COP1: a branch row above 3 is unknown.
			{0x45040000, "COP1_Unknown", 9, 0},
			{0x45010000, "BC1T", 11, OF::Branch | OF::KindBC1T},
			{0x46000003, "DIV_S", 48, 0},
			{0x46800020, "CVT_S", 7, 0},
			{0x70000004, "PLZCW", 14, 0},
			{0x70000048, "PSUBW", 14, 0},
			{0x70000349, "PDIVW", 176, 0},
			{0x70000003, "MMI_Unknown", 9, 0},
			{0x48000000, "COP2", 9, 0},
		};
		for (const Case& c : cases)
		{
			const R5900::OpcodeInfo& row = LookupOpcode(c.word);
			// Building a string compares the text, not the pointers.
			EXPECT_EQ(std::string(row.name), c.name) << std::hex << c.word;
			EXPECT_EQ(row.cycles, c.cycles) << c.name;
			// The flags are compared as a whole, so an extra flag fails as surely as a missing
			// one.
			EXPECT_EQ(row.info, c.info) << c.name;
			EXPECT_NE(row.interpret, nullptr) << c.name;
			// A null subTable shows the lookup ended on a leaf, not on a row that leads to a
			// further table.
			EXPECT_EQ(row.subTable, nullptr) << c.name;
		}
	}

	// Every word reaches a leaf with a body (a sweep of each table's index fields).
	TEST(R5900OpcodeTables, EveryIndexHasALeafRow)
	{
		for (uint32_t op = 0; op < 64; op++)
		{
			for (uint32_t mid = 0; mid < 32; mid++)
			{
				for (uint32_t low = 0; low < 64; low++)
				{
					// Both mid and low are placed twice, so one loop drives two index fields each.
					// Low fills bits 0-5 and 6-11, below mid at 16, so nothing overlaps.
					const uint32_t word = (op << 26) | (mid << 21) | (mid << 16) | (low << 6) | low;
					const R5900::OpcodeInfo& row = LookupOpcode(word);
					ASSERT_NE(row.interpret, nullptr) << std::hex << word;
					ASSERT_NE(row.name[0], 0) << std::hex << word;
				}
			}
		}
	}

	TEST(R5900OpcodeTables, DelaySlotTestExcludesSyscallAndEret)
	{
		EXPECT_TRUE(OF::HasDelaySlot(LookupOpcode(0x1000FFFF).info)); // BEQ
		EXPECT_TRUE(OF::HasDelaySlot(LookupOpcode(0x41010000).info)); // BC0T
		// SYSCALL and ERET carry the Branch flag too, so that flag alone cannot decide the answer.
		EXPECT_FALSE(OF::HasDelaySlot(LookupOpcode(0x0000000C).info)); // SYSCALL
		EXPECT_FALSE(OF::HasDelaySlot(LookupOpcode(0x42000018).info)); // ERET
		EXPECT_FALSE(OF::HasDelaySlot(LookupOpcode(0x8C000000).info)); // LW
	}
} // namespace
