// An IOP with its memory: the VM's reserve allocated, the lookup tables built and the IOP reset.
// Records the provider's Clear calls; the EE the IOP reaches is a test's bus (its SIF and PS1
// graphics registers, the event tests the IOP asks for, the interrupts it raises).
#pragma once

#include "core/IOP/IopDevices.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SysMemory.h"
#include "tests/support/TestEEBus.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace IopTest
{
	class IopFixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(SysMemory::Allocate());
			iopMemAlloc();
			IopMemory::ResetLookupTables();
			m_saved_cpu = iopActiveCpu;
			m_saved_devices = iopDevices;
			s_clears.clear();
			iopActiveCpu = &s_recording_cpu;
			psxCpuReset();
		}

		void TearDown() override
		{
			iopActiveCpu = m_saved_cpu;
			iopDevices = m_saved_devices;
			psxCpuReset();
			iopRunRequested = false;
			IopMemory::ReleaseLookupTables();
			SysMemory::Release();
		}

		static uint32_t Ram32(uint32_t offset)
		{
			uint32_t v;
			std::memcpy(&v, iopMem + offset, 4);
			return v;
		}

		TestEEBus m_ee_bus;
		static inline std::vector<std::pair<uint32_t, uint32_t>> s_clears;
		static inline R3000Cpu s_recording_cpu = {
			[] {},
			[] {},
			iopInterpreter.RunCycles,
			[](uint32_t address, uint32_t size) { s_clears.emplace_back(address, size); },
			[] {},
		};

	private:
		R3000Cpu* m_saved_cpu = nullptr;
		IopDeviceHooks m_saved_devices;
	};
} // namespace IopTest
