// Page 0xF of the EE hardware register space (0x1000F000-0x1000FFFF): the interrupt controller,
// the SIO console port, the SBUS registers shared with the IOP, the PS1 GPU interface window, the
// memory controller's RDRAM interface and the DMAC enable registers. These are the page's 32-bit
// read and write logic and its console; the width rules are the page handlers' (Hw.h).
#pragma once

#include "core/IOP/IopHw.h"

#include <cstdint>

namespace HwSys
{
	static constexpr uint32_t SIO_ISR = 0x1000F130;
	static constexpr uint32_t SIO_TXFIFO = 0x1000F180;
	static constexpr uint32_t SIO_RXFIFO = 0x1000F1C0;
	static constexpr uint32_t SBUS_F220 = 0x1000F220;
	static constexpr uint32_t SBUS_F230 = 0x1000F230;
	static constexpr uint32_t SBUS_F240 = 0x1000F240;
	static constexpr uint32_t PGIF_BASE = 0x1000F300;
	static constexpr uint32_t SIF2_FIFO = 0x1000F3E0;
	static constexpr uint32_t MCH_F410 = 0x1000F410;
	static constexpr uint32_t MCH_RICM = 0x1000F430;
	static constexpr uint32_t MCH_DRD = 0x1000F440;
	static constexpr uint32_t CONSOLE_LINE_MAX = 1024;
} // namespace HwSys

// Device-id answers MCH_DRD has given since MCH_RICM last asked for initialisation.
extern int32_t rdramDeviceIdReads;

// The IOP's interrupt configuration register HW_ICFG (IOP address 0x1F801450): bit 3 set means PS1
// mode.
inline uint32_t& iopHwIcfg = iopHwWord(IopHwReg::ICFG);

// The page's 32-bit read (exact word address) and write (action by the 16-byte slot).
uint32_t hwSystemRead32(uint32_t mem);
void hwSystemWrite32(uint32_t mem, uint32_t value);

// One byte written to the SIO console port: lines end at CR, LF (CR LF counts once) or 1024 bytes
// and go to the EE console log while it is enabled.
void eeSioConsoleByte(uint8_t c);
// Forgets the carriage-return flag (the hardware reset leaves it; a fresh VM starts without it).
void eeSioConsoleClearCarriageReturn();
