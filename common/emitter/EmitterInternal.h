// Helpers shared by the emitter's source files.
#pragma once

#include "common/emitter/x86emitter.h"

namespace x86Emitter::Internal
{
	bool FitsS32(int64_t v);
	// REX.X (2) and REX.B (1) bits of a memory operand.
	uint8_t MemXB(const IndirectOperand& m);
	// W of a legacy SSE instruction from the descriptor's bits 22 and 23.
	bool SIMDW(SIMDOpcode desc, int reg_size, int rm_size);
} // namespace x86Emitter::Internal
