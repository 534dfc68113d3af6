// IOP execution providers. Stand-in until the IOP exists: the IOP's issue replaces this file.

#include "core/IOP/R3000A.h"

R3000Cpu* iopActiveCpu = nullptr;

namespace
{
	void iopNothing()
	{
	}

	int32_t iopRunNothing(int32_t ee_cycles)
	{
		return 0;
	}

	void iopClearNothing(uint32_t address, uint32_t size)
	{
	}
} // namespace

R3000Cpu iopInterpreter = {
	iopNothing,
	iopNothing,
	iopRunNothing,
	iopClearNothing,
	iopNothing,
};
