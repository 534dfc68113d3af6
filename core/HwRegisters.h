// EEHwRegisters: the 64 KB block that holds the EE's peripheral registers, addressed by the low 16
// bits of their console addresses. Only what the exception and event code needs lives here so far:
// the block, its reset, the INTC and DMAC raise functions and the two interrupt-pending tests.
#pragma once

#include <cstdint>
#include <cstring>

alignas(16) extern uint8_t eeHw[0x10000];

// The 32-bit register at a console address 0x1000xxxx.
inline uint32_t& psHu32(uint32_t address)
{
	return *reinterpret_cast<uint32_t*>(&eeHw[address & 0xFFFF]);
}

namespace HwReg
{
	static constexpr uint32_t D_CTRL = 0x1000E000;
	static constexpr uint32_t D_STAT = 0x1000E010;
	static constexpr uint32_t INTC_STAT = 0x1000F000;
	static constexpr uint32_t INTC_MASK = 0x1000F010;
	static constexpr uint32_t SBUS_F260 = 0x1000F260;
	static constexpr uint32_t D_ENABLER = 0x1000F520;
	static constexpr uint32_t D_ENABLEW = 0x1000F590;
} // namespace HwReg

// Zeroes the block and sets the registers with non-zero reset values.
void hwResetRegisters();

// Raises INTC_STAT bit `n` (or D_STAT bit `n`) and lets the EE take the interrupt soon.
void hwRaiseIntc(uint32_t n);
void hwRaiseDmac(uint32_t n);

// 0x400 when an unmasked INTC interrupt is pending, else 0.
uint32_t hwIntcIrqPending();
// 0x800 when an unmasked DMAC interrupt is pending and the DMAC may interrupt, else 0.
uint32_t hwDmacIrqPending();
// The D_STAT test of hwDmacIrqPending alone: a status bit 0-15 whose mask bit is set (the bus
// error, bit 15, always counts as unmasked).
bool hwDmacStatusPending();
