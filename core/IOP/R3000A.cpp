// IOP execution providers. Stand-in: the interpreter's table does nothing and runs no cycles.

#include "core/IOP/R3000A.h"

#include "core/IOP/IopDma.h"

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

void psxCpuReset()
{
	iopDmaReset();
}
