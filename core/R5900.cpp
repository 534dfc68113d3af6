// EE execution providers. Stand-in until the EE core exists: the EE core's issue replaces the
// interpreter's table and cpuReset with the real ones.

#include "core/R5900.h"

#include "common/Console.h"
#include "core/VMHooks.h"

R5900Cpu* eeActiveCpu = nullptr;

namespace
{
	void intNothing()
	{
	}

	void intClear(uint32_t address, uint32_t size)
	{
	}

	void intExecute()
	{
		// Nothing can run without the EE core: stop instead of spinning in the execute loop.
		Console::Error("(R5900) No EE interpreter is available; stopping the virtual machine.");
		VMHooks::SetState(VMState::Stopping);
	}
} // namespace

R5900Cpu eeInterpreterCpu = {
	intNothing,
	intNothing,
	intNothing,
	intNothing,
	intExecute,
	intNothing,
	intNothing,
	intClear,
};

void cpuReset()
{
}
