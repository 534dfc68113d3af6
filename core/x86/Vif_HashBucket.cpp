#include "core/x86/Vif_HashBucket.h"

#include "common/Assertions.h"
#include "common/Console.h"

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

HashBucket::HashBucket() = default;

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
	std::free(chain);
	chain = grown;
	if (count + 1 >= 4)
		Console::VerboseWarning("recVifUnpk: Bucket 0x%04x has %d micro-programs", block.key, static_cast<int>(count + 1));
}

void HashBucket::reset()
{
	clear();
	m_allocated = true;
	for (VifBlock*& chain : m_chains)
	{
		chain = AllocateChain(16, 1);
		if (!chain)
		{
			GSR_FAIL("Failed to allocate HashBucket Chain on reset");
			continue;
		}
		std::memset(chain, 0, sizeof(VifBlock));
	}
}

void HashBucket::clear()
{
	for (VifBlock*& chain : m_chains)
	{
		std::free(chain);
		chain = nullptr;
	}
	m_allocated = false;
}
