// The fixture of the EE library's tests: the EE's power-on state with the library's hooks
// installed, the register block reset with the units behind it, and the configuration restored
// afterwards.
#pragma once

#include "core/Config.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/EEHooks.h"
#include "core/EE/memory/HwSystem.h"
#include "core/GS/GSPrivRegs.h"
#include "core/EE/HwRegisters.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/TraceLog.h"

#include "tests/core/EE/EEInstalledHooks.h"

#include <gtest/gtest.h>

#include <optional>

namespace EETestSupport
{
	class EETest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_config = EmuConfig;
			m_saved_vm_hooks = countersVMHooks;
			m_saved_console = TraceLog::EEConsole.IsEnabled();
			countersVMHooks = CountersVMHooks();
			m_hooks.emplace();
			cpuReset();
			iopHwIcfg = 0;
			eeSioConsoleClearCarriageReturn();
			fmvDetector = FmvDetector();
			gsIsInterlaced = false;
			hwResetRegisters();
		}

		void TearDown() override
		{
			EmuConfig = m_saved_config;
			m_hooks.reset();
			countersVMHooks = m_saved_vm_hooks;
			TraceLog::EEConsole.SetEnabled(m_saved_console);
		}

		// The video mode as the SetGsCrt call leaves it: interlaced output has SYNCV bit 0 and the
		// CMOD field of SMODE1 set.
		static void SetVideoMode(uint32_t mode, bool interlaced)
		{
			gsIsInterlaced = interlaced;
			gsPrivRegs.Set64(0x060, interlaced ? 1 : 0);
			gsPrivRegs.Set64(GSPrivRegSet::SMODE1_OFFSET, interlaced ? (2u << 13) : 0);
			gsSetVideoMode(mode);
		}

		static uint64_t Csr() { return gsPrivRegs.Get64(GSPrivRegSet::CSR_OFFSET); }

	private:
		KorvuConfig m_saved_config;
		std::optional<EEInstalledHooks> m_hooks;
		CountersVMHooks m_saved_vm_hooks;
		bool m_saved_console = false;
	};
} // namespace EETestSupport
