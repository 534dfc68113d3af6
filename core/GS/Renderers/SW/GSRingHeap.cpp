#include "core/GS/Renderers/SW/GSRingHeap.h"

#include "common/Console.h"

#include <cstdio>

namespace
{
	// Ring headers occupy the first bytes of every ring; blocks start behind them.
	constexpr uint64_t RING_HEADER_SIZE = 64;

	std::atomic<size_t> s_live_rings{0};

	constexpr uint64_t QuarterBit(uint64_t quarter)
	{
		return 1ull << (16 * quarter);
	}

	constexpr uint64_t QuarterCount(uint64_t uses, uint64_t quarter)
	{
		return (uses >> (16 * quarter)) & 0xFFFF;
	}

	// The offset in the ring at which data placed at or after `min_pos` starts on a multiple of
	// align + 1 in memory. The ring itself is only 32-byte aligned, so larger alignments depend on
	// where the ring lies.
	uint64_t AlignedPos(const void* ring, uint64_t min_pos, uint64_t align)
	{
		const uint64_t base = reinterpret_cast<uintptr_t>(ring);
		return ((base + min_pos + align) & ~align) - base;
	}
} // namespace

struct GSRingHeap::Ring
{
	// 1 while the heap still places blocks here, plus (size + prefix + 8) of every live block.
	std::atomic<uint64_t> amount;
	// Four 16-bit counters: live blocks touching quarter q, in bits 16q..16q+15.
	std::atomic<uint64_t> quarter_uses;
	uint64_t size;
	uint64_t write_pos;
	int32_t shift; // log2 of a quarter's size
};

GSRingHeap::GSRingHeap()
{
	m_current = CreateRing(FIRST_SHIFT);
	if (!m_current)
		Console::Error("GSRingHeap: Failed to allocate the first ring of %llu bytes",
			static_cast<unsigned long long>(4ull << FIRST_SHIFT));
}

GSRingHeap::~GSRingHeap()
{
	if (m_current)
		ReleaseRing(m_current, 1);
}

GSRingHeap::Ring* GSRingHeap::CreateRing(int shift)
{
	static_assert(sizeof(Ring) <= RING_HEADER_SIZE);
	const uint64_t size = 4ull << shift;
	void* memory = ::operator new(static_cast<size_t>(size), std::align_val_t(32), std::nothrow);
	if (!memory)
		return nullptr;

	Ring* ring = new (memory) Ring;
	ring->amount.store(1, std::memory_order_relaxed);
	ring->quarter_uses.store(0, std::memory_order_relaxed);
	ring->size = size;
	ring->write_pos = RING_HEADER_SIZE;
	ring->shift = shift;
	s_live_rings.fetch_add(1, std::memory_order_relaxed);
	return ring;
}

void GSRingHeap::ReleaseRing(Ring* ring, uint64_t amount)
{
	if (ring->amount.fetch_sub(amount, std::memory_order_acq_rel) != amount)
		return;

	ring->~Ring();
	::operator delete(static_cast<void*>(ring), std::align_val_t(32));
	s_live_rings.fetch_sub(1, std::memory_order_relaxed);
}

void* GSRingHeap::Place(Ring* ring, size_t pos, size_t size, size_t prefix, uint64_t mask)
{
	ring->write_pos = pos + size;
	ring->quarter_uses.fetch_add(mask, std::memory_order_relaxed);
	ring->amount.fetch_add(size + prefix + 8, std::memory_order_relaxed);

	uint8_t* const base = reinterpret_cast<uint8_t*>(ring);
	*reinterpret_cast<Ring**>(base + pos - prefix - 8) = ring;
	return base + pos - prefix;
}

void* GSRingHeap::Allocate(size_t size, size_t align_mask, size_t prefix)
{
	// Quarter arithmetic below needs the block's last byte; a zero-sized block takes one.
	if (size == 0)
		size = 1;

	// Data starts on at least 8 bytes, so that the ring pointer in front of the block (and a prefix
	// of whole u64s) is aligned too.
	const uint64_t align = static_cast<uint64_t>(align_mask) | 7;

	// A block must fit into one half of the largest ring.
	constexpr uint64_t largest_block = 2ull << MAX_SHIFT;
	if (size > largest_block || prefix > largest_block || align > largest_block ||
		static_cast<uint64_t>(size) + prefix + 8 + align > largest_block)
	{
		Console::Error("GSRingHeap: Refusing to allocate %llu bytes of draw data",
			static_cast<unsigned long long>(size));
		return nullptr;
	}

	const uint64_t total = static_cast<uint64_t>(size) + prefix + 8;
	// The room a block may take with its alignment padding.
	const uint64_t room = total + align;
	Ring* const ring = m_current;

	if (ring && room <= ring->size / 2)
	{
		const int shift = ring->shift;
		const uint64_t last = (ring->write_pos - 1) >> shift;
		uint64_t pos = AlignedPos(ring, ring->write_pos + prefix + 8, align);
		uint64_t end = (pos + size - 1) >> shift;
		uint64_t mask = 0;
		const uint64_t uses = ring->quarter_uses.load(std::memory_order_acquire);
		bool free = true;

		if (end == last)
		{
			// Still inside the quarter being filled.
			mask = QuarterBit(end);
		}
		else if (end < 4)
		{
			mask = QuarterBit((pos - prefix - 8) >> shift);
			for (uint64_t q = last + 1; q <= end; q++)
			{
				free = free && QuarterCount(uses, q) == 0;
				mask |= QuarterBit(q);
			}
		}
		else
		{
			// Past the ring's end: start over just behind the header.
			pos = AlignedPos(ring, RING_HEADER_SIZE + prefix + 8, align);
			end = (pos + size - 1) >> shift;
			mask = 0;
			for (uint64_t q = 0; q <= end; q++)
			{
				free = free && QuarterCount(uses, q) == 0;
				mask |= QuarterBit(q);
			}
		}

		if (free)
			return Place(ring, pos, size, prefix, mask);
	}

	// A new ring, normally twice the size of the current one.
	int i = ring ? ring->shift : FIRST_SHIFT;
	while ((4ull << i) < room)
		i++;

	int new_shift;
	if ((2ull << i) < room || i < MAX_GROWTH_SHIFT)
	{
		new_shift = i + 1;
	}
	else
	{
		new_shift = i;
		std::fprintf(stderr, "GSRingHeap: Refusing to grow to %umb\n", 4u << (i - 19));
	}

	Ring* const new_ring = (new_shift <= MAX_SHIFT) ? CreateRing(new_shift) : nullptr;
	if (!new_ring)
	{
		Console::Error("GSRingHeap: Failed to allocate a ring of %llu bytes for %llu bytes of draw data",
			static_cast<unsigned long long>(4ull << new_shift), static_cast<unsigned long long>(size));
		return nullptr;
	}

	if (ring)
		ReleaseRing(ring, 1);
	m_current = new_ring;

	const uint64_t pos = AlignedPos(new_ring, RING_HEADER_SIZE + prefix + 8, align);
	const uint64_t end = (pos + size - 1) >> new_shift;
	uint64_t mask = 0;
	for (uint64_t q = (pos - prefix - 8) >> new_shift; q <= end; q++)
		mask |= QuarterBit(q);
	return Place(new_ring, pos, size, prefix, mask);
}

void GSRingHeap::Free(void* p, size_t size)
{
	uint8_t* const block = static_cast<uint8_t*>(p) - 8;
	Ring* const ring = *reinterpret_cast<Ring**>(block);
	const uint64_t off = static_cast<uint64_t>(block - reinterpret_cast<uint8_t*>(ring));
	const int shift = ring->shift;

	// A block touches at most three quarters: its first, middle and last byte cover them.
	const uint64_t mask = QuarterBit(off >> shift) | QuarterBit((off + (size + 8) / 2) >> shift) |
						  QuarterBit((off + size + 7) >> shift);
	ring->quarter_uses.fetch_sub(mask, std::memory_order_release);
	ReleaseRing(ring, static_cast<uint64_t>(size) + 8);
}

void* GSRingHeap::AllocatePlain(size_t size, size_t align_mask)
{
	void* const prefix = Allocate(size, align_mask, sizeof(uint64_t));
	if (!prefix)
		return nullptr;
	*static_cast<uint64_t*>(prefix) = static_cast<uint64_t>(size) + sizeof(uint64_t);
	return static_cast<uint8_t*>(prefix) + sizeof(uint64_t);
}

void GSRingHeap::FreePlain(void* data)
{
	if (!data)
		return;
	void* const prefix = static_cast<uint8_t*>(data) - sizeof(uint64_t);
	Free(prefix, static_cast<size_t>(*static_cast<uint64_t*>(prefix)));
}

size_t GSRingHeap::GetLiveRingCount()
{
	return s_live_rings.load(std::memory_order_relaxed);
}
