// The VM's host memory. Stand-in until the EE core exists: no emulated memory is used yet, so
// nothing is reserved; only the state the VM manager reads is kept. The EE core's issue replaces it.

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
