// Vector-unit cores. Stand-in until the vector units exist: the interpreters keep no state yet, so
// a reset has nothing to clear. The vector units' issue replaces this file.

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
