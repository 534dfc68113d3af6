/*
 * Implements the idempotent writes on top of the virtual reads, writes and comparison of the
 * derived class. The four sized versions share one template, which reads, compares and only then
 * writes; the block version relies on CompareBytes instead.
 */
#include "core/DebugTools/MemoryInterface.h"

MemoryInterface::~MemoryInterface() = default;

namespace
{
	template <typename T, typename ReadFn, typename WriteFn>
	bool WriteIfDifferent(uint32_t address, T value, ReadFn read, WriteFn write)
	{
		// Starting from false, a read that leaves the flag untouched counts as failed.
		bool valid = false;
		const T current = read(address, &valid);
		if (!valid)
			return false;
		if (current == value)
			return true;
		return write(address, value);
	}
} // namespace

bool MemoryInterface::IdempotentWrite8(uint32_t address, uint8_t value)
{
	return WriteIfDifferent(address, value,
		[this](uint32_t a, bool* v) { return Read8(a, v); }, [this](uint32_t a, uint8_t x) { return Write8(a, x); });
}

bool MemoryInterface::IdempotentWrite16(uint32_t address, uint16_t value)
{
	return WriteIfDifferent(address, value,
		[this](uint32_t a, bool* v) { return Read16(a, v); }, [this](uint32_t a, uint16_t x) { return Write16(a, x); });
}

bool MemoryInterface::IdempotentWrite32(uint32_t address, uint32_t value)
{
	return WriteIfDifferent(address, value,
		[this](uint32_t a, bool* v) { return Read32(a, v); }, [this](uint32_t a, uint32_t x) { return Write32(a, x); });
}

bool MemoryInterface::IdempotentWrite64(uint32_t address, uint64_t value)
{
	return WriteIfDifferent(address, value,
		[this](uint32_t a, bool* v) { return Read64(a, v); }, [this](uint32_t a, uint64_t x) { return Write64(a, x); });
}

bool MemoryInterface::IdempotentWriteBytes(uint32_t address, const void* data, uint32_t size)
{
	// A false result need not mean readable but different bytes, so WriteBytes has the final say
	// on whether the range is usable.
	if (CompareBytes(address, data, size))
		return true;
	return WriteBytes(address, data, size);
}
