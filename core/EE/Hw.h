// The access handlers of the EE hardware register pages 0x10000000-0x1000FFFF, one instance per 4 KB
// page (the page is address bits 12-15), registered with the virtual TLB by the memory map. Every
// handler receives the 32-bit physical address.
#pragma once

#include "core/EE/vtlb.h"

#include <cstdint>

template <uint32_t page>
uint8_t hwRead8(uint32_t mem);
template <uint32_t page>
uint16_t hwRead16(uint32_t mem);
template <uint32_t page>
uint32_t hwRead32(uint32_t mem);
template <uint32_t page>
uint64_t hwRead64(uint32_t mem);
template <uint32_t page>
r128 hwRead128(uint32_t mem);

template <uint32_t page>
void hwWrite8(uint32_t mem, uint8_t value);
template <uint32_t page>
void hwWrite16(uint32_t mem, uint16_t value);
template <uint32_t page>
void hwWrite32(uint32_t mem, uint32_t value);
template <uint32_t page>
void hwWrite64(uint32_t mem, uint64_t value);
template <uint32_t page>
void hwWrite128(uint32_t mem, r128 value);

// Page 0xF's 32-bit read with INTC_STAT spin detection, and the 16-bit read taken from it; used
// instead of the plain reads while "IntcStat" is on.
uint32_t hwRead32IntcSpin(uint32_t mem);
uint16_t hwRead16IntcSpin(uint32_t mem);
