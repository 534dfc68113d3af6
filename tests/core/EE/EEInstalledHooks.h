// The EE's hooks installed for the life of a test (eeInstallHooks), and the tables they write put
// back as they were when it ends: the event test's, the register block's units', the GS privileged
// registers', the DMA controller's start operations and the bus the units below the EE reach. A
// fixture that installs them without putting them back leaves the next suite of the same program
// a counters' reset and slot handlers it did not ask for.
#pragma once

#include "core/EE/EEHooks.h"
#include "core/EE/HwRegisters.h"
#include "core/EE/R5900Events.h"
#include "core/EE/dma/Dmac.h"
#include "core/EEBus.h"
#include "core/GS/GSPrivRegs.h"

#include <algorithm>
#include <iterator>

class EEInstalledHooks
{
public:
	EEInstalledHooks()
		: m_event(eeEventHooks)
		, m_units(hwUnitHooks)
		, m_priv(gsPrivRegHooks)
		, m_bus(eeActiveBus)
	{
		std::copy(std::begin(dmacStartOps), std::end(dmacStartOps), std::begin(m_start_ops));
		eeInstallHooks();
	}
	~EEInstalledHooks()
	{
		eeEventHooks = m_event;
		hwUnitHooks = m_units;
		gsPrivRegHooks = m_priv;
		std::copy(std::begin(m_start_ops), std::end(m_start_ops), std::begin(dmacStartOps));
		eeSetBus(m_bus);
	}
	EEInstalledHooks(const EEInstalledHooks&) = delete;
	EEInstalledHooks& operator=(const EEInstalledHooks&) = delete;

private:
	EEEventHooks m_event;
	HwUnitHooks m_units;
	GSPrivRegHooks m_priv;
	EEBus* m_bus;
	void (*m_start_ops[std::size(dmacStartOps)])();
};
