// The EE's own bus for the units below it: its hardware register block (eeHw), its event slots
// (R5900Events) and its INTC and DMAC raises (HwRegisters). eeInstallHooks installs it.
#pragma once

#include "core/EEBus.h"

EEBus& eeUnitBus();
