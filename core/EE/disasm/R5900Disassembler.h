// The R5900 disassembler: one instruction word and its address become one line of assembly text.
// Decoding is the EE core's: the word's row in the opcode tables carries a printer that appends the
// row's text. Branch and jump targets are printed as absolute addresses; the simplify flag turns on
// the shorter forms (move, li, b, beqz, a destination equal to the first source written once).
//
// The state below is process-wide and rewritten by every call, so calls must not overlap.
#pragma once

#include <cstdint>
#include <string>

namespace R5900
{
	using DisasmPrinter = void (*)(std::string& output);

	// Appends the text of the word at the address to the output (which is never cleared).
	void R5900Disassemble(std::string& output, uint32_t word, uint32_t address, bool simplify);

	// Appends printf-style text.
	void DisasmAppendFormat(std::string& output, const char* format, ...) __attribute__((format(printf, 2, 3)));
	// Appends "->$0x" and the target as eight upper-case hexadecimal digits.
	void DisasmAppendBranchTarget(std::string& output, uint32_t target);

	// The state the printers read: the word, its address and the simplify flag of the current call,
	// and scratch buffers for an immediate, a folded register pair and a VU destination mask.
	extern uint32_t disasmCode;
	extern uint32_t disasmPc;
	extern bool disasmSimplify;
	extern char disasmImmText[32];
	extern char disasmRegPairText[64];
	extern char disasmDestMask[5];

	extern const char* const GprNames[32];
	extern const char* const Cop0Names[32];
	extern const char* const FprNames[32];
	extern const char* const FcrNames[32];
	extern const char* const VfNames[32];
	extern const char* const ViNames[32];

	// The COP2 row's printer: VU0 macro instructions, COP2 transfers and branches.
	void DisasmCOP2(std::string& output);
} // namespace R5900
