// The VM's host memory. Stand-in: nothing is reserved, as no emulated memory is used; only the state
// the VM manager reads (allocated, extended RAM) is kept.

#include "core/SysMemory.h"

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
