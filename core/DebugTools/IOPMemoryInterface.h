// IOPMemoryInterface: the I/O processor's address space through its memory map. Bytes, halfwords
// and words go through the map (hardware registers included) and are always valid; 64- and 128-bit
// accesses do not exist on this processor and fail. Block copies and comparisons walk the map's
// page tables without touching hardware and fail at the first page that is not memory.
#pragma once

#include "core/DebugTools/MemoryInterface.h"

class IOPMemoryInterface final : public MemoryInterface
{
public:
	uint8_t Read8(uint32_t address, bool* valid = nullptr) override;
	uint16_t Read16(uint32_t address, bool* valid = nullptr) override;
	uint32_t Read32(uint32_t address, bool* valid = nullptr) override;
	uint64_t Read64(uint32_t address, bool* valid = nullptr) override;
	MemoryInterface128 Read128(uint32_t address, bool* valid = nullptr) override;
	bool ReadBytes(uint32_t address, void* dest, uint32_t size) override;

	bool Write8(uint32_t address, uint8_t value) override;
	bool Write16(uint32_t address, uint16_t value) override;
	bool Write32(uint32_t address, uint32_t value) override;
	bool Write64(uint32_t address, uint64_t value) override;
	bool Write128(uint32_t address, MemoryInterface128 value) override;
	bool WriteBytes(uint32_t address, const void* src, uint32_t size) override;

	bool CompareBytes(uint32_t address, const void* data, uint32_t size) override;
};
