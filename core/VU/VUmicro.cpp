// Vector-unit cores. Stand-in: the interpreters keep no state, so a reset has nothing to clear;
// they have no registers, micro memory or instructions to run.

#include "core/VU/VUmicro.h"

BaseVUmicroCPU* vu0Provider = nullptr;
BaseVUmicroCPU* vu1Provider = nullptr;

InterpVU0 vu0Interp;
InterpVU1 vu1Interp;

InterpVU0::InterpVU0()
	: BaseVUmicroCPU(0)
{
}

void InterpVU0::Reset()
{
}

InterpVU1::InterpVU1()
	: BaseVUmicroCPU(1)
{
}

void InterpVU1::Reset()
{
}
