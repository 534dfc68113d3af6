/*
 * Keeps records in a sorted array searched by bisection, and jump sites in a multimap keyed by
 * target pc. A jump starts at the compile target unless a block begins exactly at its pc.
 * LinkBlock and RemoveRange later rewrite the same sites, so SetCompileTarget has to come before
 * the first LinkJump or RemoveRange.
 */
#include "core/x86/iR5900BlockList.h"

#include <cstring>

namespace
{
	// Records are added this many at a time when the array is full.
	constexpr uint32_t GROWTH = 8192;
} // namespace

RecBlockList::RecBlockList(uint32_t initial_capacity)
	: m_initial_capacity(initial_capacity)
{
}

int RecBlockList::FindIndex(uint32_t pc) const
{
	if (m_count == 0)
		return -1;
	int lo = 0;
	int hi = static_cast<int>(m_count) - 1;
	while (lo < hi)
	{
		// Rounds up so that lo = probe always advances; with lo 0 and hi 1, rounding down would
		// probe 0 forever.
		const int probe = (lo + hi + 1) / 2;
		if (m_records[static_cast<size_t>(probe)].start > pc)
			hi = probe - 1;
		else
			lo = probe;
	}
	return lo;
}

void RecBlockList::PatchJump(uintptr_t site, uintptr_t target)
{
	// A rel32 counts from the end of its four bytes: site 0x1000 and target 0x1010 give 0x0C. The
	// distance must fit in 32 signed bits.
	const int32_t displacement = static_cast<int32_t>(static_cast<int64_t>(target - (site + 4)));
	std::memcpy(reinterpret_cast<void*>(site), &displacement, sizeof(displacement));
}

void RecBlockList::LinkTo(uint32_t pc, uintptr_t target)
{
	const auto [begin, end] = m_links.equal_range(pc);
	for (auto it = begin; it != end; ++it)
		PatchJump(it->second, target);
}

RecBlockRecord* RecBlockList::LinkBlock(uint32_t pc, uintptr_t code)
{
	LinkTo(pc, code);
	return InsertRecord(pc, code);
}

RecBlockRecord* RecBlockList::InsertRecord(uint32_t pc, uintptr_t code)
{
	// Grows one element early, so &m_records[lo + 1] stays a valid index even when appending.
	if (m_count + 1 >= m_capacity)
	{
		m_capacity = (m_capacity == 0 && m_initial_capacity > m_count + 1) ? m_initial_capacity : m_capacity + GROWTH;
		m_records.resize(m_capacity);
	}

	// The first record whose start is above pc.
	uint32_t lo = 0, hi = m_count;
	while (lo < hi)
	{
		const uint32_t mid = (lo + hi) / 2;
		if (m_records[mid].start > pc)
			hi = mid;
		else
			lo = mid + 1;
	}
	std::memmove(&m_records[lo + 1], &m_records[lo], (m_count - lo) * sizeof(RecBlockRecord));
	RecBlockRecord& record = m_records[lo];
	record = {};
	record.start = pc;
	record.code = code;
	m_count++;
	return &record;
}

void RecBlockList::LinkJump(uint32_t pc, uintptr_t site)
{
	// A pc in the middle of a block keeps this target too.
	uintptr_t target = m_compile_target;
	const int index = FindIndex(pc);
	if (index >= 0)
	{
		const RecBlockRecord& record = m_records[static_cast<size_t>(index)];
		const bool inside = record.start <= pc && (record.size == 0 || pc - record.start < 4 * record.size);
		if (inside && record.start == pc)
			target = record.code;
	}
	PatchJump(site, target);
	m_links.emplace(pc, site);
}

void RecBlockList::RemoveRange(int first, int last)
{
	if (first < 0 || last < first || last >= static_cast<int>(m_count))
		return;
	// Must precede the memmove, which overwrites the starts read here.
	for (int i = first; i <= last; i++)
		LinkTo(m_records[static_cast<size_t>(i)].start, m_compile_target);
	const uint32_t removed = static_cast<uint32_t>(last - first + 1);
	std::memmove(&m_records[static_cast<size_t>(first)], &m_records[static_cast<size_t>(last) + 1],
		(m_count - static_cast<uint32_t>(last) - 1) * sizeof(RecBlockRecord));
	m_count -= removed;
}

void RecBlockList::Reset()
{
	m_count = 0;
	m_links.clear();
}

void RecBlockList::Release()
{
	Reset();
	m_records.clear();
	m_records.shrink_to_fit();
	// Must match the emptied vector, so the next insertion allocates again.
	m_capacity = 0;
}
