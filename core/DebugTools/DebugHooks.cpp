#include "core/DebugTools/DebugHooks.h"

namespace
{
	DebugHooks::Table s_debug_hooks;
}

void DebugHooks::Install(const Table& table)
{
	s_debug_hooks = table;
}

void DebugHooks::Clear()
{
	s_debug_hooks = Table();
}

DebugInterface* DebugHooks::GetCpu(DebugCpuType cpu)
{
	switch (cpu)
	{
		case DEBUG_CPU_EE:
			return s_debug_hooks.ee_cpu;
		case DEBUG_CPU_IOP:
			return s_debug_hooks.iop_cpu;
	}
	return nullptr;
}

uint32_t DebugHooks::GetOpcodeFlags(uint32_t word)
{
	return s_debug_hooks.opcode_flags ? s_debug_hooks.opcode_flags(word) : 0;
}

bool DebugHooks::HasValidVM()
{
	return s_debug_hooks.has_valid_vm && s_debug_hooks.has_valid_vm();
}

bool DebugHooks::IsVMPaused()
{
	return s_debug_hooks.is_vm_paused && s_debug_hooks.is_vm_paused();
}

void DebugHooks::SetVMPaused(bool paused)
{
	if (s_debug_hooks.set_vm_paused)
		s_debug_hooks.set_vm_paused(paused);
}

void DebugHooks::ResetEEProvider()
{
	if (s_debug_hooks.reset_ee_provider)
		s_debug_hooks.reset_ee_provider();
}

void DebugHooks::ResetIOPProvider()
{
	if (s_debug_hooks.reset_iop_provider)
		s_debug_hooks.reset_iop_provider();
}
