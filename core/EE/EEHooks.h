// How the EE library is wired to the layers below: the bus through which the units below reach its
// register block, slots and interrupts (core/EEBus.h, EEUnitBus), the hardware reset's unit resets
// and the INTC test's counter latch (HwRegisters.h), the event test's IOP, counter and vector-unit
// steps (R5900Events.h), the GS's vsync-rate hook (core/GS/GSPrivRegs.h), and the DMA channels'
// starts and event-slot services.
#pragma once

// Installs them. Called by the VM manager at start-up and by test programs; installing again
// changes nothing.
void eeInstallHooks();
