// The IOP's BIOS services. No import table is recognised yet: every stub runs as guest code.

#include "core/IOP/IopBios.h"

uint32_t R3000A::irxImportTableAddr(uint32_t)
{
	return 0;
}

int R3000A::irxImportExec(uint32_t, uint16_t)
{
	return 0;
}
