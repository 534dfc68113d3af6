// R3000A test programs assembled with the MIPS assembler: small integer programs (arithmetic,
// shifts, multiply and divide, loads and stores, branches and jumps) with an epilogue that writes the
// compared registers to standard output under the user-mode emulator. The interpreter's tests run them
// against the emulator, the recompiler's against the interpreter.
#pragma once

#include "tests/TestTempDir.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace R3000ATestPrograms
{
	// The interpreter copies .text here, while the emulator runs the ELF wherever the linker
	// placed it. A body may therefore leave no absolute address in a compared register.
	constexpr uint32_t LOAD_ADDRESS = 0x10000;
	// Goes into $29 before an interpreter run; bodies store below it, down to -16($29). It is
	// word-aligned, which the lwl, lwr, swl and swr cases depend on. $29 itself is not compared.
	constexpr uint32_t STACK = 0x1F0000;
	// Registers compared: r1-r25, hi and lo.
	constexpr size_t COMPARED = 27;

	inline bool HaveTool(const char* tool)
	{
		return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
	}

	// A file that can't be opened gives an empty string, not an error.
	inline std::string ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// The program: every compared register cleared, the body, then the epilogue that writes r1-r25,
	// hi and lo to standard output and exits (the interpreter stops at its first word).
	inline std::string Source(const std::string& body)
	{
		// With noreorder the instruction written after a branch is its delay slot; noat leaves $1
		// free as an ordinary register for the bodies.
		std::string s = ".set noreorder\n.set noat\n.text\n.globl _start\n_start:\n";
		for (int r = 1; r <= 25; r++)
			s += "  move $" + std::to_string(r) + ", $0\n";
		s += "  mthi $0\n  mtlo $0\n";
		s += body;
		// $26 and $27 are outside the compared set, so the epilogue can use them before everything
		// is saved. A body must include the delay slot of its last branch, or the word at body_end
		// would fill it.
		s += "\nbody_end:\n  lui $26, %hi(regbuf)\n  addiu $26, $26, %lo(regbuf)\n";
		for (int r = 1; r <= 25; r++)
			s += "  sw $" + std::to_string(r) + ", " + std::to_string((r - 1) * 4) + "($26)\n";
		// These follow r25 at offset 96, giving hi index 25 and lo index 26 in the 27-word buffer.
		s += "  mfhi $27\n  sw $27, 100($26)\n  mflo $27\n  sw $27, 104($26)\n";
		// Linux o32 system calls: 4004 writes the 108 bytes (27 words) to descriptor 1, then 4001
		// exits with status 0. $2 and $4 to $6 are already stored by now.
		s += "  li $2, 4004\n  li $4, 1\n  move $5, $26\n  li $6, 108\n  syscall\n  nop\n";
		s += "  li $2, 4001\n  li $4, 0\n  syscall\n  nop\n";
		s += ".data\nregbuf: .space 108\n";
		return s;
	}

	struct Built
	{
		std::string text; // the .text bytes
		// Byte offset from the start of .text. For "shifts", 27 clearing words and 11 body words
		// give 38 * 4 = 152 (0x98).
		uint32_t body_end = 0;
		std::string elf;
	};

	// Returns false when a tool fails or grep finds no body_end; by then only the elf path in out
	// has been set.
	inline bool Build(const TestTempDir& dir, const std::string& body, Built* out)
	{
		const std::string src = dir.File("p.s"), obj = dir.File("p.o"), bin = dir.File("p.bin");
		out->elf = dir.File("p.elf");
		// The temporary stream closes at the end of this statement, so the source is on disk
		// before the assembler starts.
		std::ofstream(src) << Source(body);
		// The raw text and the symbol come from the unlinked object, so body_end counts from 0.
		// Relocations stay unresolved there: the epilogue's regbuf address does no harm because
		// the interpreter stops before it, but a body must not need one.
		const std::string cmd = "mipsel-linux-gnu-as -march=r3000 -o " + obj + " " + src + " && mipsel-linux-gnu-ld -o " +
								out->elf + " " + obj + " && mipsel-linux-gnu-objcopy -O binary -j .text " + obj + " " + bin +
								" && mipsel-linux-gnu-nm " + obj + " | grep ' body_end$' > " + dir.File("sym");
		if (std::system(cmd.c_str()) != 0)
			return false;
		out->text = ReadFile(bin);
		// nm prints the address first, as 8 hex digits.
		out->body_end = static_cast<uint32_t>(std::stoul(ReadFile(dir.File("sym")).substr(0, 8), nullptr, 16));
		return true;
	}

	struct Program
	{
		const char* name;
		const char* body;
	};

	// Link addresses differ between the two runs, so "branches and jumps" keeps only differences
	// ($24 = 28, $25 = -28) and clears $17, $19 and $20.
	inline const Program PROGRAMS[] = {
		{"arithmetic and logic", R"(
  lui $8, 0x7FFF
  ori $8, $8, 0xFFF0
  addiu $9, $8, 0x7FFF
  addiu $10, $8, -5
  addu $11, $8, $9
  subu $12, $8, $10
  and $13, $8, $10
  or $14, $9, $10
  xor $15, $8, $9
  nor $16, $8, $0
  slt $17, $16, $8
  sltu $18, $16, $8
  slti $19, $16, -1
  sltiu $20, $8, -1
  andi $21, $16, 0xF0F0
  xori $22, $21, 0xFFFF
  ori $23, $0, 0x8000
  lui $24, 0x8000
  addi $25, $24, 1
  add $1, $25, $23
  sub $2, $1, $23
)"},
		{"shifts", R"(
  lui $8, 0x8765
  ori $8, $8, 0x4321
  sll $9, $8, 4
  srl $10, $8, 31
  sra $11, $8, 7
  addiu $12, $0, 35
  sllv $13, $8, $12
  srlv $14, $8, $12
  srav $15, $8, $12
  sll $16, $8, 0
  sra $17, $8, 31
)"},
		{"multiply and divide", R"(
  lui $8, 0xFFFF
  ori $8, $8, 0xFFF9
  addiu $9, $0, 3
  mult $8, $9
  mfhi $10
  mflo $11
  multu $8, $9
  mfhi $12
  mflo $13
  div $0, $8, $9
  mfhi $14
  mflo $15
  divu $0, $8, $9
  mfhi $16
  mflo $17
  addiu $18, $0, -2
  div $0, $9, $18
  mfhi $19
  mflo $20
  lui $21, 0x1234
  mthi $21
  mtlo $9
  mult $21, $21
  mtlo $8
)"},
		{"loads and stores", R"(
  lui $8, 0x8899
  ori $8, $8, 0xAABB
  lui $9, 0x1122
  ori $9, $9, 0x3344
  sw $8, -16($29)
  sw $9, -12($29)
  lb $10, -16($29)
  lbu $11, -15($29)
  lh $12, -14($29)
  lhu $13, -14($29)
  lwl $14, -13($29)
  lwr $14, -10($29)
  move $15, $9
  lwl $15, -15($29)
  lwr $16, -14($29)
  swl $8, -11($29)
  swr $9, -15($29)
  lw $17, -16($29)
  lw $18, -12($29)
  sb $8, -8($29)
  sh $9, -6($29)
  lw $19, -8($29)
  lw $0, -8($29)
)"},
		{"branches and jumps", R"(
  addiu $8, $0, 10
loop:
  addu $9, $9, $8
  addiu $8, $8, -1
  bgtz $8, loop
  addiu $10, $10, 1
  blez $8, l1
  addiu $11, $0, 1
  addiu $11, $0, 2
l1:
  addiu $12, $0, -3
  bltz $12, l2
  nop
  addiu $13, $0, 7
l2:
  bgez $12, l3
  addiu $14, $0, 4
  addiu $15, $0, 5
l3:
  bltzal $12, l4
  nop
  addiu $16, $0, 6
l4:
  move $17, $31
  bgezal $12, l5
  nop
  addiu $18, $0, 8
l5:
  bal getpc
  nop
getpc:
  addiu $19, $31, 16
  jalr $20, $19
  addiu $21, $0, 9
  addiu $22, $0, 10
  addiu $23, $0, 11
  addiu $19, $31, 40
  jr $19
  nop
  addiu $1, $0, 99
  addiu $2, $0, 98
  beq $9, $9, l6
  nop
  addiu $3, $0, 97
l6:
  subu $24, $19, $20
  subu $25, $17, $31
  move $17, $0
  move $19, $0
  move $20, $0
)"},
	};

} // namespace R3000ATestPrograms
