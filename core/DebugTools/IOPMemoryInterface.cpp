/*
 * Passes byte, halfword, word and block accesses on to the iopMem functions and turns what they
 * give back into the valid flags and bool results of MemoryInterface. The 64- and 128-bit accesses
 * never reach those functions and report failure directly.
 */
#include "core/DebugTools/IOPMemoryInterface.h"

#include "core/IOP/IopMem.h"

namespace
{
	// The value arrives already read, so this only reports success; valid may be null when the
	// caller does not care.
	template <typename T>
	T IopMapRead(T value, bool* valid)
	{
		if (valid)
			*valid = true;
		return value;
	}
} // namespace

uint8_t IOPMemoryInterface::Read8(uint32_t address, bool* valid)
{
	return IopMapRead(iopMemRead8(address), valid);
}

uint16_t IOPMemoryInterface::Read16(uint32_t address, bool* valid)
{
	return IopMapRead(iopMemRead16(address), valid);
}

uint32_t IOPMemoryInterface::Read32(uint32_t address, bool* valid)
{
	return IopMapRead(iopMemRead32(address), valid);
}

uint64_t IOPMemoryInterface::Read64(uint32_t, bool* valid)
{
	// Clearing the flag makes IdempotentWrite64 stop at its read and return false before it tries
	// Write64.
	if (valid)
		*valid = false;
	return 0;
}

MemoryInterface128 IOPMemoryInterface::Read128(uint32_t, bool* valid)
{
	if (valid)
		*valid = false;
	return {};
}

bool IOPMemoryInterface::ReadBytes(uint32_t address, void* dest, uint32_t size)
{
	return iopMemSafeReadBytes(address, dest, size);
}

bool IOPMemoryInterface::Write8(uint32_t address, uint8_t value)
{
	iopMemWrite8(address, value);
	return true;
}

bool IOPMemoryInterface::Write16(uint32_t address, uint16_t value)
{
	iopMemWrite16(address, value);
	return true;
}

bool IOPMemoryInterface::Write32(uint32_t address, uint32_t value)
{
	iopMemWrite32(address, value);
	return true;
}

bool IOPMemoryInterface::Write64(uint32_t, uint64_t)
{
	return false;
}

bool IOPMemoryInterface::Write128(uint32_t, MemoryInterface128)
{
	return false;
}

bool IOPMemoryInterface::WriteBytes(uint32_t address, const void* src, uint32_t size)
{
	return iopMemSafeWriteBytes(address, src, size);
}

bool IOPMemoryInterface::CompareBytes(uint32_t address, const void* data, uint32_t size)
{
	// As with memcmp, zero means equal; any other result counts as different and lets
	// IdempotentWriteBytes go on to write.
	return iopMemSafeCmpBytes(address, data, size) == 0;
}
