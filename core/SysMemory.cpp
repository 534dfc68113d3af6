// The VM's host memory: one reservation holding a view of the shared-memory object (the data area)
// and private executable memory (the code area).

#include "core/SysMemory.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/HostProcessors.h"
#include "common/SharedMemoryMappingArea.h"
#include "common/Threading.h"
#include "common/linux/HostMemory.h"
#include "core/Dve.h"
#include "core/Host.h"
#include "core/SaveStateBase.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

extern "C" {
uint8_t* EEmem = nullptr;
uint8_t* IOPmem = nullptr;
uint8_t* VUmem = nullptr;
}

namespace
{
	std::unique_ptr<SharedMemoryMappingArea> s_area;
	HostSys::SharedMemoryHandle s_data_handle = HostSys::INVALID_SHARED_MEMORY;
	uint8_t* s_data_ptr = nullptr;
	uint8_t* s_code_ptr = nullptr;
	EEMemoryBlock* s_ee_block = nullptr;

	// The VTLB's virtual map is written whole at every reset, and where the host backs fresh pages
	// slowly (a virtual machine clearing each page on first touch) the first reset spends most of
	// its time having those 8 MiB backed. A helper backs them after the allocation, while the VM
	// reads its boot files; the first reset waits for it. Backing pages never changes their bytes,
	// so writers need not wait, but the views must outlive the helper.
	std::thread s_populate;

	void StartPopulate()
	{
		if (HostProcessors::GetUsableCount() < 2)
			return;
		uint8_t* const map = s_data_ptr + HostMemoryMap::VTLBVirtMapOffset;
		s_populate = std::thread([map]() {
			Threading::SetNameOfCurrentThread("Memory Populate");
			HostMemory::PopulateMemory(map, HostMemoryMap::VTLBVirtMapSize);
		});
	}

	void WaitPopulate()
	{
		if (s_populate.joinable())
			s_populate.join();
	}

	// The reservation lives until the process ends; its views go first, as the area asks.
	struct ReservationTeardown
	{
		~ReservationTeardown()
		{
			WaitPopulate();
			if (!s_area)
				return;
			if (s_data_ptr)
				s_area->Unmap(s_data_ptr, HostMemoryMap::MainSize, true);
			if (s_code_ptr)
				s_area->Unmap(s_code_ptr, HostMemoryMap::CodeSize, false);
			s_data_ptr = s_code_ptr = nullptr;
			s_area.reset();
		}
	} s_reservation_teardown;

	SysMemory::MapHooks s_map_hooks;

	bool s_ram_extended = false;
	uint32_t s_ee_ram_size = ConsoleMemorySize::MainRam;
	uint32_t s_iop_ram_size = ConsoleMemorySize::IopRam;

	struct Region
	{
		const char* name;
		bool code;
		uint32_t offset;
		uint32_t size;
	};

	// In the order the allocation log prints them.
	constexpr Region REGIONS[] = {
		{"EE Main Memory", false, HostMemoryMap::EEmemOffset, HostMemoryMap::EEmemSize},
		{"IOP Main Memory", false, HostMemoryMap::IOPmemOffset, HostMemoryMap::IOPmemSize},
		{"VU0/1 On-Chip Memory", false, HostMemoryMap::VUmemOffset, HostMemoryMap::VUmemSize},
		{"VTLB Virtual Map", false, HostMemoryMap::VTLBVirtMapOffset, HostMemoryMap::VTLBVirtMapSize},
		{"VTLB Address Map", false, HostMemoryMap::VTLBAddrMapOffset, HostMemoryMap::VTLBAddrMapSize},
		{"R5900 Recompiler Cache", true, HostMemoryMap::EErecOffset, HostMemoryMap::EErecSize},
		{"R3000A Recompiler Cache", true, HostMemoryMap::IOPrecOffset, HostMemoryMap::IOPrecSize},
		{"Micro VU0 Recompiler Cache", true, HostMemoryMap::mVU0recOffset, HostMemoryMap::mVU0recSize},
		{"Micro VU1 Recompiler Cache", true, HostMemoryMap::mVU1recOffset, HostMemoryMap::mVU1recSize},
		{"VIF0 Unpack Recompiler Cache", true, HostMemoryMap::VIF0recOffset, HostMemoryMap::VIF0recSize},
		{"VIF1 Unpack Recompiler Cache", true, HostMemoryMap::VIF1recOffset, HostMemoryMap::VIF1recSize},
		{"VIF Unpack Recompiler Cache", true, HostMemoryMap::VIFUnpackRecOffset, HostMemoryMap::VIFUnpackRecSize},
		{"GS Software Renderer", true, HostMemoryMap::SWrecOffset, HostMemoryMap::SWrecSize},
	};

	// The reservation with its code area: made once, kept for the life of the process.
	bool EnsureReservation(const char** failure)
	{
		if (s_code_ptr)
			return true;
		if (!s_area)
			s_area = SharedMemoryMappingArea::Create(HostMemoryMap::ReservationSize);
		if (!s_area)
		{
			*failure = "Failed to map main memory.";
			return false;
		}
		s_code_ptr = s_area->Map(HostSys::INVALID_SHARED_MEMORY, 0, s_area->BasePointer() + HostMemoryMap::MainSize,
			HostMemoryMap::CodeSize, PageProtectionMode::ReadWriteExecute());
		if (!s_code_ptr)
		{
			*failure = "Failed to allocate code memory.";
			return false;
		}
		return true;
	}

	bool Fail(const char* message)
	{
		Host::ReportErrorAsync("Error", message);
		SysMemory::ReleaseReservation();
		return false;
	}

	void DumpRegions()
	{
		for (const Region& region : REGIONS)
		{
			const uint8_t* start = region.code ? s_code_ptr + region.offset : s_data_ptr + region.offset;
			const std::string size = fmt::format("[{}mb]", region.size / (1024 * 1024));
			Console::VerboseWriteLnColor(Console::Color_White, "  %-32s @ 0x%016llX -> 0x%016llX %s", region.name,
				static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(start)),
				static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(start + region.size)), size.c_str());
		}
	}
} // namespace

bool SysMemory::Allocate()
{
	if (s_data_ptr)
		return true;

	Console::VerboseWriteLnColor(Console::Color_StrongBlue, "Allocating host memory for virtual systems...");

	const std::string name = HostSys::GetFileMappingName("korvu");
	s_data_handle = HostSys::CreateSharedMemory(name.c_str(), HostMemoryMap::MainSize);
	if (s_data_handle == HostSys::INVALID_SHARED_MEMORY)
	{
		// The memory is a file: a file-size limit below it refuses it (EFBIG), which is said plainly.
		const int err = errno;
		const std::string message =
			(err == EFBIG) ?
				fmt::format("Failed to create shared memory file of {} MB: it is larger than the file-size limit of this "
							"process (ulimit -f).",
					HostMemoryMap::MainSize / (1024 * 1024)) :
				fmt::format("Failed to create shared memory file of {} MB: {}.", HostMemoryMap::MainSize / (1024 * 1024),
					std::strerror(err));
		return Fail(message.c_str());
	}

	const char* failure = nullptr;
	if (!EnsureReservation(&failure))
		return Fail(failure);

	s_data_ptr = s_area->Map(s_data_handle, 0, s_area->BasePointer(), HostMemoryMap::MainSize, PageProtectionMode::ReadWrite());
	if (!s_data_ptr)
		return Fail("Failed to map data memory.");

	EEmem = s_data_ptr + HostMemoryMap::EEmemOffset;
	IOPmem = s_data_ptr + HostMemoryMap::IOPmemOffset;
	VUmem = s_data_ptr + HostMemoryMap::VUmemOffset;

	DumpRegions();
	StartPopulate();

	s_ee_block = reinterpret_cast<EEMemoryBlock*>(s_data_ptr);

	// The memory map's allocation hook makes the IOP's memory lookup tables and the fast-memory area.
	// The vector units (a library above this one) take their memories from the VU block when the VM
	// calls vuMemoryReserve after this. A failed fast-memory area keeps the reservation (reported by
	// the memory map).
	return s_map_hooks.allocate ? s_map_hooks.allocate() : true;
}

void SysMemory::SetMapHooks(const MapHooks& hooks)
{
	s_map_hooks = hooks;
}

void SysMemory::Release()
{
	if (!s_data_ptr && s_data_handle == HostSys::INVALID_SHARED_MEMORY)
		return;

	Console::WriteLnColor(Console::Color_Blue, "Releasing host memory for virtual systems...");
	if (s_map_hooks.release)
		s_map_hooks.release();
	s_ee_block = nullptr;
	ReleaseReservation();
}

void SysMemory::ReleaseReservation()
{
	WaitPopulate();
	EEmem = IOPmem = VUmem = nullptr;
	if (s_data_ptr)
	{
		s_area->Unmap(s_data_ptr, HostMemoryMap::MainSize, true);
		s_data_ptr = nullptr;
	}
	if (s_data_handle != HostSys::INVALID_SHARED_MEMORY)
	{
		HostSys::DestroySharedMemory(s_data_handle);
		s_data_handle = HostSys::INVALID_SHARED_MEMORY;
	}
}

void SysMemory::Reset()
{
	Console::VerboseWriteLnColor(Console::Color_StrongBlue, "Resetting host memory for virtual systems...");
	if (!s_ee_block)
		return;

	WaitPopulate();
	if (s_map_hooks.reset)
		s_map_hooks.reset();
	Dve::Reset();

	// Punching a hole gives the pages back to the host and makes them read as zero, without touching
	// (and so committing) every page of the block as writing zeros would.
	if (!HostSys::DiscardSharedMemory(s_data_handle, HostMemoryMap::EEmemOffset, sizeof(EEMemoryBlock)))
	{
		Console::Warning("Could not release the EE memory pages, clearing them instead.");
		std::memset(s_ee_block, 0, sizeof(EEMemoryBlock));
	}

	if (s_map_hooks.fill_roms)
		s_map_hooks.fill_roms();
	// The IOP lookup tables were rebuilt by the reset hook above; the VM clears the VU register files
	// after this (vuMemoryReset).
}

uint8_t* SysMemory::GetDataPtr(size_t offset)
{
	return s_data_ptr + offset;
}

uint8_t* SysMemory::GetCodePtr(size_t offset)
{
	if (!s_code_ptr)
	{
		const char* failure = nullptr;
		if (!EnsureReservation(&failure))
		{
			Console::Error(failure);
			return nullptr;
		}
	}
	return s_code_ptr + offset;
}

void SysMemory::ClearData(uint8_t* ptr, size_t size)
{
	constexpr uintptr_t page = HostSys::HOST_PAGE_SIZE;
	const uintptr_t begin = reinterpret_cast<uintptr_t>(ptr);
	const uintptr_t first = (begin + page - 1) & ~(page - 1);
	const uintptr_t last = (begin + size) & ~(page - 1);
	const uintptr_t area = reinterpret_cast<uintptr_t>(s_data_ptr);
	const bool inside = s_data_ptr && begin >= area && begin + size <= area + HostMemoryMap::MainSize;
	if (!inside || first >= last || !HostSys::DiscardSharedMemory(s_data_handle, first - area, last - first))
	{
		std::memset(ptr, 0, size);
		return;
	}
	std::memset(ptr, 0, first - begin);
	std::memset(reinterpret_cast<uint8_t*>(last), 0, begin + size - last);
}

HostSys::SharedMemoryHandle SysMemory::GetDataFileHandle()
{
	return s_data_handle;
}

EEMemoryBlock* SysMemory::GetEEMemoryBlock()
{
	return s_ee_block;
}

void SysMemory::SetRAMExtended(bool extended)
{
	s_ram_extended = extended;
	s_ee_ram_size = extended ? ConsoleMemorySize::ExtraRam : ConsoleMemorySize::MainRam;
	s_iop_ram_size = extended ? ConsoleMemorySize::ExtraIopRam : ConsoleMemorySize::IopRam;
}

bool SysMemory::IsRAMExtended()
{
	return s_ram_extended;
}

uint32_t SysMemory::GetEERAMSize()
{
	return s_ee_ram_size;
}

uint32_t SysMemory::GetIOPRAMSize()
{
	return s_iop_ram_size;
}

bool SysMemory::IsAllocated()
{
	return s_ee_block != nullptr;
}

bool SysMemory::Freeze(SaveStateBase& state, Error* error)
{
	Dve::Freeze(state);
	uint8_t extended = s_ram_extended ? 1 : 0;
	state.Freeze(extended);
	if (state.IsSaving() || state.HasError())
		return state.IsOkay();

	const bool state_extended = (extended != 0);
	if (state_extended != s_ram_extended)
	{
		Error::SetStringFmt(error, "Memory size mismatch, save state requires {}, but VM currently has {}.",
			state_extended ? "128MB" : "32MB", s_ram_extended ? "128MB" : "32MB");
		return false;
	}
	return true;
}
