// The devices behind the EE's windows onto the IOP side (CD/DVD drive, DEV9, SPU2), as the EE memory
// map and the IOP reach them; each device's own library defines them. IOP memory and the IOP
// hardware registers are the IOP's own.
#pragma once

#include <cstdint>

// CD/DVD registers at 0x1F402004-0x1F40203F (the low 8 bits select the register): the drive's own
// library.
#include "core/CDVD/Cdvd.h"
// The OSD configuration block of the drive's NVRAM (16 bytes; its place depends on the BIOS version).
void cdvdCopyConfigBlock(uint8_t* block);

// DEV9 registers at the IOP-side address 0x10000000 + register offset; 0 and ignored while DEV9 is
// not enabled (core/DEV9).
uint8_t DEV9read8(uint32_t address);
uint16_t DEV9read16(uint32_t address);
uint32_t DEV9read32(uint32_t address);
void DEV9write8(uint32_t address, uint8_t value);
void DEV9write16(uint32_t address, uint16_t value);
void DEV9write32(uint32_t address, uint32_t value);

// SPU2 registers (the sound processor's own library).
#include "core/SPU2/Spu2.h"

// The IOP's own memory map and its hardware page (the IOP library).
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
