// MemoryInterface: access to one processor's address space for the debugger and the patch engine.
// The idempotent writes read first and write only when the memory differs, so that a patch applied
// at every vsync leaves memory (and any code compiled from it) alone once it holds.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemoryInterface128
{
	uint64_t lo = 0;
	uint64_t hi = 0;

	bool operator==(const MemoryInterface128&) const = default;
};

class MemoryInterface
{
public:
	virtual ~MemoryInterface();

	// Reads set *valid (when given) to whether the address could be read.
	virtual uint8_t Read8(uint32_t address, bool* valid = nullptr) = 0;
	virtual uint16_t Read16(uint32_t address, bool* valid = nullptr) = 0;
	virtual uint32_t Read32(uint32_t address, bool* valid = nullptr) = 0;
	virtual uint64_t Read64(uint32_t address, bool* valid = nullptr) = 0;
	virtual MemoryInterface128 Read128(uint32_t address, bool* valid = nullptr) = 0;
	// False when any byte of the range could not be read.
	virtual bool ReadBytes(uint32_t address, void* dest, uint32_t size) = 0;

	virtual bool Write8(uint32_t address, uint8_t value) = 0;
	virtual bool Write16(uint32_t address, uint16_t value) = 0;
	virtual bool Write32(uint32_t address, uint32_t value) = 0;
	virtual bool Write64(uint32_t address, uint64_t value) = 0;
	virtual bool Write128(uint32_t address, MemoryInterface128 value) = 0;
	virtual bool WriteBytes(uint32_t address, const void* src, uint32_t size) = 0;

	// True when the memory holds exactly these bytes.
	virtual bool CompareBytes(uint32_t address, const void* data, uint32_t size) = 0;

	// Read first: false without writing when the read fails, true without writing when the memory
	// already holds the value, else the write's result.
	bool IdempotentWrite8(uint32_t address, uint8_t value);
	bool IdempotentWrite16(uint32_t address, uint16_t value);
	bool IdempotentWrite32(uint32_t address, uint32_t value);
	bool IdempotentWrite64(uint32_t address, uint64_t value);
	// True without writing when CompareBytes finds the block in place, else WriteBytes.
	bool IdempotentWriteBytes(uint32_t address, const void* data, uint32_t size);
};
