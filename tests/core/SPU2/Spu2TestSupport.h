// A sound processor opened over a reserved IOP memory, with the null output stream, the IOP's DMA
// entries routed to it and its output packets recorded.
#pragma once

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2State.h"

#include "core/Config.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SysMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Spu2Test
{
	// One entry per packet handed to the deliver_audio_packet hook. It outlives a single test, so
	// SetUp empties it.
	inline std::vector<std::vector<float>> s_packets;
	// The hook reads this at call time, so a test can change the speed midway by assigning it.
	inline float s_target_speed = 1.0f;

	// Gives each test a freshly opened processor. Tests drive it through register writes and the
	// IOP clock, then inspect the state directly; TearDown restores the globals that SetUp
	// replaced.
	class Spu2Fixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(SysMemory::Allocate());
			iopMemAlloc();
			IopMemory::ResetLookupTables();
			psxCpuReset();
			// Saved before the assignments below overwrite them, so TearDown can put them back.
			m_saved_devices = iopDevices;
			m_saved_config = EmuConfig.SPU2;
			iopDevices.spu2_catch_up = &SPU2::CatchUp;
			iopDevices.spu2_last_cycle = &SPU2::GetLastCycle;
			iopDevices.spu2_read_dma4 = &SPU2::ReadDMA4;
			iopDevices.spu2_write_dma4 = &SPU2::WriteDMA4;
			iopDevices.spu2_read_dma7 = &SPU2::ReadDMA7;
			iopDevices.spu2_write_dma7 = &SPU2::WriteDMA7;
			iopDevices.spu2_interrupt_dma4 = &SPU2::InterruptDMA4;
			iopDevices.spu2_interrupt_dma7 = &SPU2::InterruptDMA7;
			EmuConfig.SPU2.Backend = AudioBackend::Null;
			s_packets.clear();
			s_target_speed = 1.0f;
			SPU2::Hooks hooks;
			hooks.get_target_speed = [] { return s_target_speed; };
			hooks.is_capturing_audio = [] { return true; };
			// Copies the 128 floats, so a recorded packet does not depend on the caller's buffer.
			hooks.deliver_audio_packet = [](const float* frames) { s_packets.emplace_back(frames, frames + 128); };
			SPU2::InstallHooks(hooks);
			// Every test starts from a machine that never ran (fields an open keeps are zero).
			std::memset(static_cast<void*>(SPU2::g_state.Cores), 0, sizeof(SPU2::g_state.Cores));
			SPU2::g_state.Ticks = 0;
			SPU2::g_state.PlayMode = 0;
			SPU2::g_state.DeferredDmaIrq[0] = SPU2::g_state.DeferredDmaIrq[1] = 0;
			std::memset(SPU2::g_state.Spdif, 0, sizeof(SPU2::g_state.Spdif));
			// Opened last, once the null backend, the hooks and the zeroed state are in place.
			ASSERT_TRUE(SPU2::Open());
		}

		void TearDown() override
		{
			SPU2::DestroyOutputStream();
			SPU2::InstallHooks(SPU2::Hooks());
			EmuConfig.SPU2 = m_saved_config;
			iopDevices = m_saved_devices;
			psxCpuReset();
			// Undone in the reverse of SetUp: lookup tables first, then the memory.
			IopMemory::ReleaseLookupTables();
			SysMemory::Release();
		}

		static SPU2::State& S() { return SPU2::g_state; }
		static SPU2::Core& C(uint32_t c) { return SPU2::g_state.Cores[c]; }
		static void Write(uint32_t reg, uint16_t value) { SPU2::WriteRegister16(0x1F900000 + reg, value); }
		static uint16_t Read(uint32_t reg) { return SPU2::ReadRegister16(0x1F900000 + reg); }
		// Ticks(3) adds 3 * 768 cycles. One very long step is cut short (ClockSteps gets 4800
		// ticks from 5000000 cycles), so long runs need several calls.
		static void Ticks(uint32_t n)
		{
			iopRegs.cycle += static_cast<uint64_t>(SPU2::TICK_CYCLES) * n;
			SPU2::CatchUp();
		}
		// For steps inside a tick: Cycles(767) from a tick boundary runs nothing, and Cycles(1)
		// after it runs one tick.
		static void Cycles(uint32_t n)
		{
			iopRegs.cycle += n;
			SPU2::CatchUp();
		}
		static uint32_t IopIrqs() { return iopHwWord(0x1F801070); }
		static void ClearIopIrqs() { iopHwWord(0x1F801070) = 0; }
		// Enables core c's IRQ at a sound RAM address.
		static void ArmIrq(uint32_t c, uint32_t address)
		{
			Write(0x19C + c * 0x400, static_cast<uint16_t>(address >> 16));
			Write(0x19E + c * 0x400, static_cast<uint16_t>(address));
			// Enabled after both address halves are written, so no half-set address is armed. This
			// replaces the whole register, clearing its other bits.
			Write(0x19A + c * 0x400, 0x40);
		}
		// One ADPCM block at a halfword address: header (shift, filter, flags) and 28 nibbles.
		static void PutBlock(uint32_t address, uint8_t shift_filter, uint8_t flags, const uint8_t* nibbles)
		{
			S().Ram[address] = static_cast<uint16_t>(shift_filter | (flags << 8));
			for (uint32_t k = 0; k < 7; k++)
			{
				// The first nibble lands in the lowest bits: 1, 2, 3, 4 become 0x4321.
				uint16_t h = 0;
				for (uint32_t i = 0; i < 4; i++)
					h |= static_cast<uint16_t>((nibbles[k * 4 + i] & 0xF) << (i * 4));
				S().Ram[address + 1 + k] = h;
			}
		}

	private:
		IopDeviceHooks m_saved_devices;
		KorvuConfig::SPU2Options m_saved_config;
	};
} // namespace Spu2Test
