// How the layers below reach the EE library: the hardware reset's unit resets and the INTC test's
// counter latch (core/HwRegisters.h), the event test's counter update
// (core/R5900Events.h) and the GS's vsync-rate hook (core/GS/GSPrivRegs.h), and the
// DMA channels' starts and event-slot services.
#pragma once

// Installs them. Called by the VM manager at start-up and by test programs; installing again
// changes nothing.
void eeInstallHooks();
