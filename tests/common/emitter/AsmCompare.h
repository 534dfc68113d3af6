// Compares what the emitter writes with what the system assembler makes of the same instruction
// text. A table of cases is assembled in one run: each case's text sits under its own label and is
// cut out of the assembled section by the label addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace EmitterTest
{
	struct AsmCase
	{
		// Intel syntax, instructions separated by ';'. "@" stands for the address at which the case
		// is emitted (for jumps, calls and RIP-relative operands).
		std::string text;
		std::function<void()> emit;
	};

	// A read-write-execute buffer for emitted code, placed within 2 GB of the test program's code so
	// that generated code reaches host functions with direct calls.
	uint8_t* CodeBuffer();
	constexpr size_t CODE_BUFFER_SIZE = 1 << 20;

	// Emits every case at the start of the code buffer and compares its bytes with the assembler's.
	// Reports each mismatch with both disassemblies as a test failure.
	void CheckTable(const char* table_name, const std::vector<AsmCase>& cases);
} // namespace EmitterTest
