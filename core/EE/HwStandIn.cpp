// stand-in: the hardware register pages read and write the register block plainly until their own
// handlers take over.

#include "core/EE/Hw.h"

#include "core/HwRegisters.h"

#include <cstring>

namespace
{
	// Reads a T from the block with no side effect. The copy through memcpy avoids accessing the
	// byte array through a pointer to another type.
	template <typename T>
	T LoadHw(uint32_t mem)
	{
		T value;
		// The first mask keeps the offset inside the 64 KB block, the second rounds it down to a
		// multiple of the access size: a 32-bit read at 0x1000F006 gives 0xF006, then 0xF004.
		std::memcpy(&value, &eeHw[mem & 0xFFFF & ~(sizeof(T) - 1)], sizeof(T));
		return value;
	}

	// T is deduced from the value, so the parameter type of each write handler alone decides how
	// many bytes are stored.
	template <typename T>
	void StoreHw(uint32_t mem, T value)
	{
		std::memcpy(&eeHw[mem & 0xFFFF & ~(sizeof(T) - 1)], &value, sizeof(T));
	}
} // namespace

// The page argument goes unused in these bodies, because mem still carries address bits 12-15.
template <uint32_t page>
uint8_t hwRead8(uint32_t mem)
{
	return LoadHw<uint8_t>(mem);
}
template <uint32_t page>
uint16_t hwRead16(uint32_t mem)
{
	return LoadHw<uint16_t>(mem);
}
template <uint32_t page>
uint32_t hwRead32(uint32_t mem)
{
	return LoadHw<uint32_t>(mem);
}
template <uint32_t page>
uint64_t hwRead64(uint32_t mem)
{
	return LoadHw<uint64_t>(mem);
}
template <uint32_t page>
r128 hwRead128(uint32_t mem)
{
	return LoadHw<r128>(mem);
}
template <uint32_t page>
void hwWrite8(uint32_t mem, uint8_t value)
{
	StoreHw(mem, value);
}
template <uint32_t page>
void hwWrite16(uint32_t mem, uint16_t value)
{
	StoreHw(mem, value);
}
template <uint32_t page>
void hwWrite32(uint32_t mem, uint32_t value)
{
	StoreHw(mem, value);
}
template <uint32_t page>
void hwWrite64(uint32_t mem, uint64_t value)
{
	StoreHw(mem, value);
}
template <uint32_t page>
void hwWrite128(uint32_t mem, r128 value)
{
	StoreHw(mem, value);
}

uint32_t hwRead32IntcSpin(uint32_t mem)
{
	return LoadHw<uint32_t>(mem);
}

uint16_t hwRead16IntcSpin(uint32_t mem)
{
	return LoadHw<uint16_t>(mem);
}

// The templates are declared in a header but defined here, so each page needs explicit
// instantiation or callers elsewhere would not link.
#define INSTANTIATE_HW_PAGE(page) \
	template uint8_t hwRead8<page>(uint32_t); \
	template uint16_t hwRead16<page>(uint32_t); \
	template uint32_t hwRead32<page>(uint32_t); \
	template uint64_t hwRead64<page>(uint32_t); \
	template r128 hwRead128<page>(uint32_t); \
	template void hwWrite8<page>(uint32_t, uint8_t); \
	template void hwWrite16<page>(uint32_t, uint16_t); \
	template void hwWrite32<page>(uint32_t, uint32_t); \
	template void hwWrite64<page>(uint32_t, uint64_t); \
	template void hwWrite128<page>(uint32_t, r128);

INSTANTIATE_HW_PAGE(0x0)
INSTANTIATE_HW_PAGE(0x1)
INSTANTIATE_HW_PAGE(0x2)
INSTANTIATE_HW_PAGE(0x3)
INSTANTIATE_HW_PAGE(0x4)
INSTANTIATE_HW_PAGE(0x5)
INSTANTIATE_HW_PAGE(0x6)
INSTANTIATE_HW_PAGE(0x7)
INSTANTIATE_HW_PAGE(0x8)
INSTANTIATE_HW_PAGE(0x9)
INSTANTIATE_HW_PAGE(0xA)
INSTANTIATE_HW_PAGE(0xB)
INSTANTIATE_HW_PAGE(0xC)
INSTANTIATE_HW_PAGE(0xD)
INSTANTIATE_HW_PAGE(0xE)
INSTANTIATE_HW_PAGE(0xF)
