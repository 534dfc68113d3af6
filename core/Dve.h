// The DVE register block at physical 0x1A000000: a small video encoder whose registers take 16-bit
// accesses. Its state lives from reset to reset and travels in save states with the memory
// configuration.
#pragma once

#include <cstdint>

class SaveStateBase;

namespace Dve
{
	// Registers and table entries kept in save states; the register file has one more slot so that
	// every 8-bit register index stays inside it.
	static constexpr uint32_t SAVED_REGISTERS = 255;
	static constexpr uint32_t TABLE_ENTRIES = 255;

	void Reset();
	void Freeze(SaveStateBase& state);

	// Register index r of a write is the low 8 bits of the address, of a read the low 5 bits.
	uint16_t Read16(uint32_t address);
	void Write16(uint32_t address, uint16_t value);
} // namespace Dve
