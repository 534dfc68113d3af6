// IOPMemoryInterface: the I/O processor's address space. Until the IOP's memory map exists it is
// IOP main RAM only: an address (of any segment, masked to 29 bits) whose bytes all lie in the RAM
// is read and written there; any other access fails (reads report invalid, writes false).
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
