#include "core/x86/Vif_HashBucket.h"

#include "common/Assertions.h"
#include "common/Console.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
	VifBlock* AllocateChain(size_t alignment, size_t records)
	{
		const size_t bytes = (records * sizeof(VifBlock) + alignment - 1) & ~(alignment - 1);
		return static_cast<VifBlock*>(std::aligned_alloc(alignment, bytes));
	}
} // namespace

namespace
{
	// Room for one terminator, 16-byte aligned, in the block of fresh chains.
	constexpr size_t FRESH_STRIDE = (sizeof(VifBlock) + 15) & ~size_t{15};
	constexpr size_t FRESH_BYTES = HashBucket::CHAINS * FRESH_STRIDE;
} // namespace

bool HashBucket::IsFresh(const VifBlock* chain) const
{
	const uintptr_t p = reinterpret_cast<uintptr_t>(chain);
	const uintptr_t begin = reinterpret_cast<uintptr_t>(m_fresh.get());
	return m_fresh && p >= begin && p < begin + CHAINS * FRESH_STRIDE;
}

HashBucket::~HashBucket()
{
	clear();
}

const VifBlock* HashBucket::find(const VifBlock& block) const
{
	const VifBlock* chain = m_chains[block.key];
	if (!chain)
		return nullptr;
	for (; chain->code; chain++)
	{
		if (chain->mask == block.mask && chain->packed == block.packed)
			return chain;
	}
	return nullptr;
}

uint32_t HashBucket::ChainLength(uint16_t key) const
{
	const VifBlock* chain = m_chains[key];
	uint32_t count = 0;
	while (chain && chain[count].code)
		count++;
	return count;
}

void HashBucket::add(const VifBlock& block)
{
	VifBlock*& chain = m_chains[block.key];
	const uint32_t count = ChainLength(block.key);
	VifBlock* grown = AllocateChain(64, count + 2);
	if (!grown)
	{
		GSR_FAIL("Failed to allocate HashBucket Chain");
		return;
	}
	if (count)
		std::memcpy(grown, chain, count * sizeof(VifBlock));
	grown[count] = block;
	std::memset(&grown[count + 1], 0, sizeof(VifBlock));
	if (!IsFresh(chain))
		std::free(chain);
	chain = grown;
	if (count + 1 >= 4)
		Console::VerboseWarning("recVifUnpk: Bucket 0x%04x has %d micro-programs", block.key, static_cast<int>(count + 1));
}

void HashBucket::reset()
{
	clear();
	m_allocated = true;
	// Pages of their own read as zero without being written, and only the pages of the keys that
	// are looked up are ever backed (an allocator may hand out reused memory it must clear first).
	if (!m_fresh.Allocate(FRESH_BYTES))
	{
		GSR_FAIL("Failed to allocate HashBucket Chain on reset");
		return;
	}
	for (uint32_t key = 0; key < CHAINS; key++)
		m_chains[key] = reinterpret_cast<VifBlock*>(m_fresh.get() + key * FRESH_STRIDE);
}

void HashBucket::clear()
{
	for (VifBlock*& chain : m_chains)
	{
		if (!IsFresh(chain))
			std::free(chain);
		chain = nullptr;
	}
	m_fresh.Release();
	m_allocated = false;
}
