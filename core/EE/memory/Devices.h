// The devices behind the EE's windows onto the IOP side (CD/DVD drive, DEV9, SPU2, IOP memory and
// IOP hardware registers), as the EE memory map reaches them. Each device defines its own when it is
// built; until then these answer with the least a device does (core/EE/memory/DevicesStandIn.cpp).
#pragma once

#include <cstdint>

// CD/DVD registers at 0x1F402004-0x1F40203F (the low 8 bits select the register).
uint8_t cdvdReadRegister(uint32_t address);
void cdvdWriteRegister(uint32_t address, uint8_t value);
// The OSD configuration block of the drive's NVRAM (16 bytes; its place depends on the BIOS version).
void cdvdCopyConfigBlock(uint8_t* block);

// DEV9 registers at the IOP-side address 0x10000000 + register offset; 0 and ignored while DEV9 is
// not enabled.
uint8_t DEV9read8(uint32_t address);
uint16_t DEV9read16(uint32_t address);
uint32_t DEV9read32(uint32_t address);
void DEV9write8(uint32_t address, uint8_t value);
void DEV9write16(uint32_t address, uint16_t value);
void DEV9write32(uint32_t address, uint32_t value);

namespace SPU2
{
	uint16_t ReadRegister16(uint32_t address);
	void WriteRegister16(uint32_t address, uint16_t value);
} // namespace SPU2

// The IOP's own memory access by IOP address.
uint8_t iopMemRead8(uint32_t address);
uint16_t iopMemRead16(uint32_t address);
uint32_t iopMemRead32(uint32_t address);
void iopMemWrite8(uint32_t address, uint8_t value);
void iopMemWrite16(uint32_t address, uint16_t value);
void iopMemWrite32(uint32_t address, uint32_t value);

// The IOP hardware registers as the EE sees them at 0x1F800000-0x1F80FFFF: the shadow block of the
// whole window, and the three pages with handlers of their own (0x1F801000, 0x1F803000, 0x1F808000).
namespace IopHw
{
	// The whole 64 KB register page (a save state's "iopHwRegs.bin").
	uint8_t* GetRegisterPage();

	uint8_t ShadowRead8(uint32_t address);
	uint16_t ShadowRead16(uint32_t address);
	uint32_t ShadowRead32(uint32_t address);
	void ShadowWrite8(uint32_t address, uint8_t value);
	void ShadowWrite16(uint32_t address, uint16_t value);
	void ShadowWrite32(uint32_t address, uint32_t value);

	// Page 0x1F801000, 0x1F803000 and 0x1F808000 (page = 1, 3 or 8).
	uint8_t PageRead8(uint32_t page, uint32_t address);
	uint16_t PageRead16(uint32_t page, uint32_t address);
	uint32_t PageRead32(uint32_t page, uint32_t address);
	void PageWrite8(uint32_t page, uint32_t address, uint8_t value);
	void PageWrite16(uint32_t page, uint32_t address, uint16_t value);
	void PageWrite32(uint32_t page, uint32_t address, uint32_t value);
} // namespace IopHw
