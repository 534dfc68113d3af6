// IOP recompiler provider. Stand-in: nothing is reserved or translated and a run executes no
// cycles; there is no IOP recompiler.

#include "core/x86/iR3000A.h"

namespace
{
	void iopRecNothing()
	{
	}

	int32_t iopRecRunNothing(int32_t ee_cycles)
	{
		return 0;
	}

	void iopRecClearNothing(uint32_t address, uint32_t size)
	{
	}
} // namespace

R3000Cpu iopRecompiler = {
	iopRecNothing,
	iopRecNothing,
	iopRecRunNothing,
	iopRecClearNothing,
	iopRecNothing,
};
