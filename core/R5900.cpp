// EE execution providers. Stand-in: the interpreter's table does nothing but stop the VM when asked
// to execute, and cpuReset resets nothing; there is no EE interpreter.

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
