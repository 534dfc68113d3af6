// The code tables as prefix codes: walking each table over its whole range must meet every code
// once at an aligned position, with no gap, and find each value the table stands for exactly once.
// A mistyped code shows up as a gap, an overlap or a value found twice or not at all.
#include "core/IPU/IpuTables.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <utility>

namespace
{
	using TableLookup = std::function<IpuVlcEntry(uint32_t)>;

	// Walks the codes of a table whose codes are at most `bits` long, over the peeks from `first`
	// (a prefix of that width) up to `end` (all of them by default); returns how often each (a, b)
	// value was met.
	std::map<std::pair<int, int>, int> WalkCodes(
		const TableLookup& lookup, uint32_t bits, uint32_t first, uint32_t end = 0)
	{
		std::map<std::pair<int, int>, int> seen;
		uint32_t index = first;
		if (end == 0)
			end = 1u << bits;
		while (index < end)
		{
			const IpuVlcEntry e = lookup(index << (32 - bits));
			if (e.len == 0 || e.len > bits)
			{
				ADD_FAILURE() << "no code at prefix " << index << " of " << bits << " bits";
				return seen;
			}
			const uint32_t span = 1u << (bits - e.len);
			EXPECT_EQ(index % span, 0u) << "code of length " << int{e.len} << " at prefix " << index;
			// Every peek inside the code's span finds the same entry.
			const IpuVlcEntry last = lookup(((index + span - 1) << (32 - bits)) | ((1u << (32 - bits)) - 1));
			EXPECT_EQ(last.a, e.a);
			EXPECT_EQ(last.b, e.b);
			EXPECT_EQ(last.len, e.len);
			seen[{e.a, e.b}]++;
			index += span;
		}
		return seen;
	}

	void ExpectEachOnce(const std::map<std::pair<int, int>, int>& seen, size_t count, const char* table)
	{
		EXPECT_EQ(seen.size(), count) << table;
		for (const auto& [value, times] : seen)
			EXPECT_EQ(times, 1) << table << " value " << value.first << "," << value.second;
	}
} // namespace

TEST(IpuTablesTest, CoefficientTablesArePrefixCodesOfTheSameRunsAndLevels)
{
	using IpuTables::DctTable;
	const auto zero = WalkCodes([](uint32_t p) { return IpuTables::Dct(DctTable::Zero, p); }, 16, 0x10);
	const auto one = WalkCodes([](uint32_t p) { return IpuTables::Dct(DctTable::One, p); }, 16, 0x10);
	const auto first = WalkCodes([](uint32_t p) { return IpuTables::Dct(DctTable::ZeroFirst, p); }, 16, 0x10);
	// 111 run/level pairs, end of block and escape.
	ExpectEachOnce(zero, 113, "B-14");
	// Table one has short codes of its own for ten values whose table-zero codes lie in the long
	// range the two tables share; those values are met twice, all others once.
	const std::set<std::pair<int, int>> twice = {
		{0, 8}, {0, 9}, {0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14}, {0, 15}, {1, 5}, {2, 4}};
	EXPECT_EQ(one.size(), 113u);
	for (const auto& [value, times] : one)
		EXPECT_EQ(times, twice.count(value) ? 2 : 1) << "B-15 value " << value.first << "," << value.second;
	ExpectEachOnce(first, 112, "B-14 first");
	std::set<std::pair<int, int>> zeroPairs, onePairs;
	for (const auto& [value, times] : zero)
		zeroPairs.insert(value);
	for (const auto& [value, times] : one)
		onePairs.insert(value);
	EXPECT_EQ(zeroPairs, onePairs);
	EXPECT_EQ(first.count({IpuTables::DCT_END_OF_BLOCK, 0}), 0u);
	// Below the shortest prefix there is no code.
	EXPECT_EQ(IpuTables::Dct(DctTable::Zero, 0x000FFFFF).len, 0);
}

TEST(IpuTablesTest, MacroblockLayerTablesCoverTheirValues)
{
	// Address increments 1-33 from 0x03000000 on.
	ExpectEachOnce(WalkCodes(IpuTables::AddressIncrement, 11, 0x03000000u >> 21), 33, "B-1");
	// Coded block patterns 0-63, the 9-bit codes included.
	ExpectEachOnce(WalkCodes(IpuTables::CodedBlockPattern, 9, 1), 64, "B-9");
	// Motion code magnitudes 1-16 below the one-bit code 1.
	ExpectEachOnce(WalkCodes(IpuTables::MotionCode, 10, 0x03000000u >> 22, 1u << 9), 16, "B-10");
	for (const uint32_t component : {0u, 1u})
	{
		ExpectEachOnce(WalkCodes([component](uint32_t p) { return IpuTables::DcSize(component, p); }, 10, 0), 12,
			component ? "B-13" : "B-12");
	}
	// Macroblock types: I from 01, P and B from 0000 01.
	ExpectEachOnce(WalkCodes([](uint32_t p) { return IpuTables::MacroblockType(1, p); }, 2, 1), 2, "B-2");
	ExpectEachOnce(WalkCodes([](uint32_t p) { return IpuTables::MacroblockType(2, p); }, 6, 1), 7, "B-3");
	ExpectEachOnce(WalkCodes([](uint32_t p) { return IpuTables::MacroblockType(3, p); }, 6, 1), 11, "B-4");
}
