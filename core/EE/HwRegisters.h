// EEHwRegisters: the 64 KB block that holds the EE's peripheral registers, addressed by the low 16
// bits of their console addresses, with its hardware reset, the INTC and DMAC raise functions, the
// two interrupt-pending tests and the tests that bring the event test near when one may be taken.
// The page handlers that reach the block from EE loads and stores (core/EE/memory/) and the event
// test that takes the interrupts (R5900EventTest) use it directly; the units below the EE that own
// registers in it (GIF, VIF, IPU, the IOP's SIF and PS1 graphics ports) reach it through their bus,
// the EE's (EEUnitBus).
#pragma once

#include "core/EEBus.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

alignas(16) extern uint8_t eeHw[0x10000];

// The 32-bit register at a console address 0x1000xxxx.
inline uint32_t& psHu32(uint32_t address)
{
	return *reinterpret_cast<uint32_t*>(&eeHw[address & 0xFFFF]);
}

// The SIO console port's transmit line (at most 1024 bytes) and receive queue. CPU thread.
extern std::string eeSioTxLine;
extern std::deque<uint8_t> eeSioRxQueue;

// What the reset and the INTC test reach in the units behind the block. The EE library installs
// them (eeInstallHooks), the VM manager the USB controller's; an unset entry does nothing, so a test
// of the block alone resets the block only.
struct HwUnitHooks
{
	// Counters: their reset, and the INTC test's latch of counters 0 and 1 into their HOLD registers.
	void (*counters_init)() = nullptr;
	void (*counters_latch_holds)() = nullptr;
	// The EE side of the GS reset (privileged registers, video mode, the GS thread's state).
	void (*gs_reset)() = nullptr;
	// The GIF unit, and the GIF FIFO as the unit sees it.
	void (*gif_reset)() = nullptr;
	void (*gif_dma_reset)() = nullptr;
	// The IPU and the two VIFs.
	void (*ipu_reset)() = nullptr;
	void (*vif_reset)() = nullptr;
	// The DMA controller's own state and the scratchpad channels.
	void (*dmac_reset)() = nullptr;
	// The sound processor, back in PS2 mode.
	void (*spu2_reset)() = nullptr;
	// The USB controller: its clock cleared and the OHCI controller hard-reset.
	void (*usb_reset)() = nullptr;
};
extern HwUnitHooks hwUnitHooks;

// Zeroes the block, empties the SIO console, sets the registers with non-zero reset values and
// resets the units behind the block: counters, sound processor, GS, GIF unit, IPU, VIFs, GIF DMA,
// DMA controller (with the SIF transfer state), USB controller, in that order.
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

// Called after an INTC (DMAC) status bit was raised or its mask written, or after the EE's Status
// changed: when the EE may take the interrupt, the event test (which takes it) comes within four
// cycles.
void cpuTestIntcInterrupt();
void cpuTestDmacInterrupt();
