// The VM's memory with the IOP memory map's page tables, for suites that read and write guest
// memory without a VM.
#pragma once

#include "core/IOP/IopMem.h"
#include "core/SysMemory.h"

namespace SysMemoryTest
{
	inline bool AllocateWithIopTables()
	{
		if (!SysMemory::Allocate())
			return false;
		iopMemAlloc();
		IopMemory::ResetLookupTables();
		return true;
	}

	inline void Release()
	{
		IopMemory::ReleaseLookupTables();
		SysMemory::Release();
	}
} // namespace SysMemoryTest
