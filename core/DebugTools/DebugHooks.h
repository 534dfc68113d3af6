// DebugHooks: what the debugger's processor-independent parts (breakpoint store, expression
// functions) and the debug interfaces need of the layers above them: the two processors' debug
// interfaces, the R5900 opcode table's flags, and the VM's state and controls. The VM installs the
// table before the CPU thread runs; tests install their own. While nothing is installed there is no
// VM: no processor, no opcode flags, the VM is neither valid nor paused, and the controls do nothing.
#pragma once

#include "core/DebugTools/DebugInterface.h"

#include <cstdint>

namespace DebugHooks
{
	struct Table
	{
		DebugInterface* ee_cpu = nullptr;
		DebugInterface* iop_cpu = nullptr;
		// Flags word of the R5900 opcode-table row that decodes the instruction word.
		uint32_t (*opcode_flags)(uint32_t word) = nullptr;
		bool (*has_valid_vm)() = nullptr;
		bool (*is_vm_paused)() = nullptr;
		void (*set_vm_paused)(bool paused) = nullptr;
		// Drop the code each processor's execution provider has compiled.
		void (*reset_ee_provider)() = nullptr;
		void (*reset_iop_provider)() = nullptr;
	};

	// Replaces the whole table (before the CPU thread runs); entries may be left null.
	void Install(const Table& table);
	// Back to no VM.
	void Clear();

	// The processor's debug interface, or null.
	DebugInterface* GetCpu(DebugCpuType cpu);
	// 0 without an opcode table.
	uint32_t GetOpcodeFlags(uint32_t word);
	bool HasValidVM();
	bool IsVMPaused();
	void SetVMPaused(bool paused);
	void ResetEEProvider();
	void ResetIOPProvider();
} // namespace DebugHooks
