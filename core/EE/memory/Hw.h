// The EE's hardware register space, 0x10000000-0x1000FFFF, as EE loads and stores reach it: one
// set of ten handlers per 4 KB page (read and write at 8, 16, 32, 64 and 128 bits), which the
// memory map registers with the virtual TLB. A handler serves the access from the register block
// (core/EE/HwRegisters.h) or hands it to the unit that owns the register. Page 0xF (INTC, the SIO
// console, SBUS, the memory controller, the DMAC enable registers, the PS1 GPU window) keeps its
// own 32-bit logic in HwSystem.h.
//
// Narrow accesses are built from the 32-bit ones: byte and halfword reads take a lane of the
// 32-bit read, byte and halfword writes merge into it; D_STAT (both addresses), INTC_STAT and
// INTC_MASK, which clear or toggle the written bits, receive the written lane alone.
#pragma once

#include <cstdint>
#include <immintrin.h>

// A 128-bit value, passed by value.
using r128 = __m128i;

// `page` is the address bits 12-15 (0x0-0xF); every handler receives the 32-bit physical address.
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

// Page 0xF's 16- and 32-bit reads with INTC spin detection (speed hack "IntcStat"): a read of
// INTC_STAT moves the cycle counter to the next event test, so that a loop polling for an interrupt
// gets there at once.
uint16_t hwRead16IntcSpin(uint32_t mem);
uint32_t hwRead32IntcSpin(uint32_t mem);

// The handlers exist for pages 0x0-0xF only.
#define GSR_HW_PAGES(X) X(0x0) X(0x1) X(0x2) X(0x3) X(0x4) X(0x5) X(0x6) X(0x7) \
	X(0x8) X(0x9) X(0xA) X(0xB) X(0xC) X(0xD) X(0xE) X(0xF)
#define GSR_HW_DECLARE_PAGE(p) \
	extern template uint8_t hwRead8<p>(uint32_t); \
	extern template uint16_t hwRead16<p>(uint32_t); \
	extern template uint32_t hwRead32<p>(uint32_t); \
	extern template uint64_t hwRead64<p>(uint32_t); \
	extern template r128 hwRead128<p>(uint32_t); \
	extern template void hwWrite8<p>(uint32_t, uint8_t); \
	extern template void hwWrite16<p>(uint32_t, uint16_t); \
	extern template void hwWrite32<p>(uint32_t, uint32_t); \
	extern template void hwWrite64<p>(uint32_t, uint64_t); \
	extern template void hwWrite128<p>(uint32_t, r128);
GSR_HW_PAGES(GSR_HW_DECLARE_PAGE)
#undef GSR_HW_DECLARE_PAGE
