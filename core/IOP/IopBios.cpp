// The IOP's BIOS services. No import table is recognised yet: every stub runs as guest code.

#include "core/IOP/IopBios.h"

uint32_t R3000A::irxImportTableAddr(uint32_t)
{
	return 0;
}

std::string R3000A::irxImportLibname(uint32_t)
{
	return {};
}

std::string_view R3000A::irxImportFuncname(std::string_view, uint16_t)
{
	return {};
}

R3000A::irxHLE R3000A::irxImportHLE(std::string_view, uint16_t)
{
	return nullptr;
}

int R3000A::irxImportExec(uint32_t, uint16_t)
{
	return 0;
}
