// EEMemoryInterface: the Emotion Engine's address space through the EE memory map.
//
// The memory map is reached through EEMemoryAccess, a table of the map's loads, stores and
// physical-page look-up that the VM installs at start-up. While no table is installed, the EE
// address space is plain main RAM: an address (of any segment, masked to 29 bits) below the RAM
// size reaches the RAM of the VM's memory, everything else reads 0 and ignores writes.
#pragma once

#include "core/DebugTools/MemoryInterface.h"

namespace EEMemoryAccess
{
	struct Table
	{
		uint8_t (*read8)(uint32_t address) = nullptr;
		uint16_t (*read16)(uint32_t address) = nullptr;
		uint32_t (*read32)(uint32_t address) = nullptr;
		uint64_t (*read64)(uint32_t address) = nullptr;
		void (*write8)(uint32_t address, uint8_t value) = nullptr;
		void (*write16)(uint32_t address, uint16_t value) = nullptr;
		void (*write32)(uint32_t address, uint32_t value) = nullptr;
		void (*write64)(uint32_t address, uint64_t value) = nullptr;
		// Host pointer to the byte at an EE physical address whose page maps directly to memory;
		// null otherwise.
		uint8_t* (*get_phys_ptr)(uint32_t physical_address) = nullptr;
		// Builds the virtual-to-physical page table that a game fix needs; may be left empty.
		void (*build_virt_to_phys_table)() = nullptr;
	};

	// Replaces the whole table (before the CPU thread runs). Every entry but the last must be set.
	void Install(const Table& table);
	// Back to plain main RAM.
	void Clear();

	uint8_t Read8(uint32_t address);
	uint16_t Read16(uint32_t address);
	uint32_t Read32(uint32_t address);
	uint64_t Read64(uint32_t address);
	void Write8(uint32_t address, uint8_t value);
	void Write16(uint32_t address, uint16_t value);
	void Write32(uint32_t address, uint32_t value);
	void Write64(uint32_t address, uint64_t value);
	uint8_t* GetPhysPtr(uint32_t physical_address);
	// Nothing over plain RAM.
	void BuildVirtToPhysTable();
} // namespace EEMemoryAccess

class EEMemoryInterface final : public MemoryInterface
{
public:
	// Reads through the memory map always succeed (valid is set true), and so do writes.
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
