// The compiled UNPACK blocks of one VIF: 65,536 chains indexed by the block's shape key, each a
// heap array of block records ended by a record whose code pointer is null.
#pragma once

#include "common/ZeroedPages.h"

#include <cstdint>

struct VifBlock
{
	uint16_t key; // low byte: the NUM byte (0 for 256); high byte: USN * 32 + (command & 0x1F)
	uint16_t length; // bytes of VU memory the block spans, capped at 0xFFFF
	uint32_t mask; // MASK when the command has m or the unpack fills, else 0
	uint32_t packed; // MODE, start offset, CL and WL, from the low byte up
	uint8_t* code;
};

class HashBucket
{
public:
	static constexpr uint32_t CHAINS = 65536;

	constexpr HashBucket() = default;
	~HashBucket();

	HashBucket(const HashBucket&) = delete;
	HashBucket& operator=(const HashBucket&) = delete;

	// The first record of the block's chain with the same mask and packed keys, or null.
	const VifBlock* find(const VifBlock& block) const;
	// Appends a copy of the record to the chain of its key.
	void add(const VifBlock& block);
	// Frees every chain and allocates each again as a lone terminator.
	void reset();
	// Frees every chain.
	void clear();

	bool IsAllocated() const { return m_allocated; }
	// Records in the chain of a key.
	uint32_t ChainLength(uint16_t key) const;

private:
	// Whether the chain is one of the fresh terminators of m_fresh (not a heap array of its own).
	bool IsFresh(const VifBlock* chain) const;

	VifBlock* m_chains[CHAINS] = {};
	// The fresh chains of the last reset, one 16-byte-aligned terminator per key in one zeroed
	// block: a reset allocates once, and memory is backed only for the keys that are looked up.
	ZeroedPages<uint8_t> m_fresh;
	bool m_allocated = false;
};
