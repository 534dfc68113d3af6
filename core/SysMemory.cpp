// The VM's host memory. Stand-in: nothing is reserved, as no emulated memory is used; only the state
// the VM manager reads (allocated, extended RAM) is kept.

#include "core/SysMemory.h"

#include "common/Console.h"
#include "common/HostSys.h"
#include "common/linux/HostMemory.h"

#include <cerrno>
#include <cstring>

namespace
{
	bool s_allocated = false;
	bool s_ram_extended = false;
} // namespace

bool SysMemory::Allocate()
{
	s_allocated = true;
	return true;
}

void SysMemory::Release()
{
	s_allocated = false;
}

void SysMemory::Reset()
{
}

void SysMemory::SetRAMExtended(bool extended)
{
	s_ram_extended = extended;
}

bool SysMemory::IsRAMExtended()
{
	return s_ram_extended;
}

bool SysMemory::IsAllocated()
{
	return s_allocated;
}

uint8_t* SysMemory::GetCodePtr(size_t offset)
{
	// Reserved once per process; pages are backed on first write.
	static uint8_t* const s_code = []() -> uint8_t* {
		void* const base = HostMemory::ReserveAddressSpace(CODE_RESERVATION_SIZE);
		if (!base)
		{
			Console::ErrorFmt("SysMemory: cannot reserve the code area: {}", std::strerror(errno));
			return nullptr;
		}
		uint8_t* const code = static_cast<uint8_t*>(base);
		if (!HostSys::MemProtect(code + SW_CODE_OFFSET, CODE_RESERVATION_SIZE - SW_CODE_OFFSET,
				PageProtectionMode::ReadWriteExecute()))
		{
			Console::ErrorFmt("SysMemory: cannot make the code area executable: {}", std::strerror(errno));
			HostMemory::ReleaseAddressSpace(base, CODE_RESERVATION_SIZE);
			return nullptr;
		}
		return code;
	}();
	return s_code ? s_code + offset : nullptr;
}
