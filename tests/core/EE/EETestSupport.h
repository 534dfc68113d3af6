// Shared pieces of the EE memory tests: a fixture that allocates the VM's memory once with the memory
// map installed and rebuilds the map before every test, an execution provider that records what it
// is asked to drop, and a VU provider that counts its program drops.
#pragma once

#include "core/Config.h"
#include "core/EE/EEUnitBus.h"
#include "core/EE/memory/EEMemory.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/vtlb.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/EE/HwRegisters.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include "tests/support/TestHost.h"

#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>


namespace EETest
{
	// Calls of the recording provider; filled from the page-fault hook too, so no allocation.
	struct ProviderCall
	{
		uint32_t address;
		uint32_t size;
		bool on_main_thread;
	};

	struct ProviderLog
	{
		static constexpr int CAPACITY = 256;
		ProviderCall clears[CAPACITY];
		std::atomic<int> clear_count{0};
		std::atomic<int> exit_requests{0};
		std::atomic<int> cancels{0};
		pthread_t main_thread;

		void Reset()
		{
			clear_count = 0;
			exit_requests = 0;
			cancels = 0;
			main_thread = pthread_self();
		}

		std::vector<ProviderCall> Clears() const
		{
			return std::vector<ProviderCall>(clears, clears + std::min(clear_count.load(), CAPACITY));
		}
	};
	inline ProviderLog g_provider;

	inline void RecordNothing()
	{
	}

	inline void RecordClear(uint32_t address, uint32_t size)
	{
		const int n = g_provider.clear_count.fetch_add(1);
		if (n < ProviderLog::CAPACITY)
			g_provider.clears[n] = {address, size, pthread_equal(pthread_self(), g_provider.main_thread) != 0};
	}

	inline void RecordExit()
	{
		g_provider.exit_requests++;
	}

	inline void RecordCancel()
	{
		g_provider.cancels++;
	}

	// A provider that is neither the interpreter nor runs anything.
	inline R5900Cpu g_recording_cpu = {RecordNothing, RecordNothing, RecordNothing, RecordNothing, RecordNothing,
		RecordExit, RecordCancel, RecordClear};

	class CountingVU final : public BaseVUmicroCPU
	{
	public:
		explicit CountingVU(uint32_t index)
			: BaseVUmicroCPU(index)
		{
		}
		const char* GetShortName() const override { return "countVU"; }
		const char* GetLongName() const override { return "Counting VU"; }
		void Shutdown() override {}
		void Reset() override {}
		void SetStartPC(uint32_t) override {}
		void Execute(uint32_t) override {}
		void Step() override {}
		void Clear(uint32_t address, uint32_t size) override { clears.push_back({address, size}); }
		void ResumeXGKick() override {}

		std::vector<std::pair<uint32_t, uint32_t>> clears;
	};

	// The VM's memory with the EE memory map, rebuilt before each test (32 MB RAM, fast memory as the
	// test asks, the recording provider in use).
	class EEMemoryFixture : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			EEMemory::InstallSysMemoryHooks();
			ASSERT_TRUE(SysMemory::Allocate());
			vuMemoryReserve();
		}

		static void TearDownTestSuite()
		{
			vtlb_ResetCodePageProtection();
			vuMemoryRelease();
			SysMemory::Release();
		}

		void SetUp() override { Rebuild(false, false); }

		void TearDown() override
		{
			vtlb_ResetCodePageProtection();
			vtlb_SetBackpatchFunction(nullptr);
			eeActiveCpu = nullptr;
			vu0Provider = nullptr;
			vu1Provider = nullptr;
			eeSetBus(nullptr);
			EmuConfig = KorvuConfig{};
		}

		// A fresh VM memory as a reset makes it.
		static void Rebuild(bool fastmem, bool extended)
		{
			EmuConfig = KorvuConfig{};
			EmuConfig.Cpu.Recompiler.EnableFastmem = fastmem;
			eeActiveCpu = &g_recording_cpu;
			g_provider.Reset();
			TestHost::g_reported_errors.clear();
			vtlb_ResetCodePageProtection();
			SysMemory::SetRAMExtended(extended);
			SysMemory::Reset();
			// The units below the EE reach its own registers and slots, as its hooks wire them.
			eeSetBus(&eeUnitBus());
			cpuReset();
			hwResetRegisters();
			// The GIF unit and its FIFO, which the EE's hooks reset with the register block.
			gifUnit.Reset(false);
			gifDmaReset();
		}

		static EEMemoryBlock& Block() { return *SysMemory::GetEEMemoryBlock(); }

		static void PutWord(uint8_t* p, uint32_t value) { std::memcpy(p, &value, sizeof(value)); }
		static uint32_t GetWord(const uint8_t* p)
		{
			uint32_t value;
			std::memcpy(&value, p, sizeof(value));
			return value;
		}
	};
} // namespace EETest
