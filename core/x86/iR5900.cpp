// EE recompiler provider. Stand-in: translates nothing; asked to execute, it stops the VM.

#include "core/x86/iR5900.h"

#include "common/Console.h"
#include "core/VMHooks.h"

namespace
{
	void recNothing()
	{
	}

	void recClear(uint32_t address, uint32_t size)
	{
	}

	void recExecute()
	{
		// Nothing can be translated without the recompiler: stop instead of spinning.
		Console::Error("(R5900) No EE recompiler is available; stopping the virtual machine.");
		VMHooks::SetState(VMState::Stopping);
	}
} // namespace

R5900Cpu eeRecompilerCpu = {
	recNothing,
	recNothing,
	recNothing,
	recNothing,
	recExecute,
	recNothing,
	recNothing,
	recClear,
};
