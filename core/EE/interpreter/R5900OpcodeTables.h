// The R5900 instruction tables: one constant tree of rows that describes every instruction once (its
// mnemonic, its cost, its classification and its interpreter body). A row is either a leaf or names
// a selector that picks a row of the next table from other bits of the instruction word.
#pragma once

#include <cstdint>
#include <string>

namespace R5900
{
	struct OpcodeInfo;

	using OpcodeSelector = const OpcodeInfo& (*)(uint32_t code);
	using OpcodeBody = void (*)();
	// Appends the disassembler's text of the current word (its state names the word and address).
	using OpcodePrinter = void (*)(std::string& output);

	struct OpcodeInfo
	{
		char name[16]; // mnemonic, at most 15 characters
		uint8_t cycles; // cost in eighths of an EE cycle; 0 on rows that lead to a sub-table
		uint32_t info; // OpcodeFlags
		OpcodeSelector subTable; // non-leaf rows only
		OpcodeBody interpret; // leaf rows only
		OpcodeBody recompile; // translation of the block recompiler; none exists, so always null
		OpcodePrinter disassemble; // leaf rows only: the disassembler's printer
	};

	namespace OpcodeFlags
	{
		// Access width of loads and stores, in the low 3 bits.
		static constexpr uint32_t WidthByte = 1;
		static constexpr uint32_t WidthHalf = 2;
		static constexpr uint32_t WidthWord = 3;
		static constexpr uint32_t WidthDouble = 4;
		static constexpr uint32_t WidthQuad = 5;
		static constexpr uint32_t WidthMask = 7;

		static constexpr uint32_t Load = 0x100;
		static constexpr uint32_t Store = 0x200;
		static constexpr uint32_t MemoryAccess = 0x4000;
		static constexpr uint32_t UnalignedLeft = 0x80000;
		static constexpr uint32_t UnalignedRight = 0x100000;

		// Control transfers: this bit and a kind in the low byte.
		static constexpr uint32_t Branch = 0x400;
		static constexpr uint32_t Link = 0x1000;
		static constexpr uint32_t Likely = 0x2000;
		static constexpr uint32_t KindMask = 0xFF;
		static constexpr uint32_t KindJump = 0x08;
		static constexpr uint32_t KindJumpRegister = 0x28;
		static constexpr uint32_t KindSyscall = 0x18;
		static constexpr uint32_t KindEret = 0x20;
		static constexpr uint32_t KindBEQ = 0x11;
		static constexpr uint32_t KindBNE = 0x12;
		static constexpr uint32_t KindBLEZ = 0x13;
		static constexpr uint32_t KindBGTZ = 0x14;
		static constexpr uint32_t KindBLTZ = 0x15;
		static constexpr uint32_t KindBGEZ = 0x16;
		static constexpr uint32_t KindBC1F = 0x31;
		static constexpr uint32_t KindBC1T = 0x32;
		static constexpr uint32_t KindBC0F = 0x41;
		static constexpr uint32_t KindBC0T = 0x42;

		// Additive integer instructions and conditional moves, with a kind in the low byte.
		static constexpr uint32_t Additive = 0x20000;
		static constexpr uint32_t Additive64 = 0x40000;
		static constexpr uint32_t KindAdd = 0x08;
		static constexpr uint32_t KindAddImmediate = 0x10;
		static constexpr uint32_t KindSub = 0x18;
		static constexpr uint32_t KindMOVZ = 0x21;
		static constexpr uint32_t KindMOVN = 0x22;

		// Whether a row's instruction has a delay slot.
		constexpr bool HasDelaySlot(uint32_t info)
		{
			return (info & Branch) && (info & (Branch | KindMask)) != (Branch | KindSyscall) &&
				   (info & (Branch | KindMask)) != (Branch | KindEret);
		}
	} // namespace OpcodeFlags

	// The leaf row of an instruction word. Never fails: every index of every table has a row.
	const OpcodeInfo& LookupOpcode(uint32_t code);
	// The leaf row of cpuRegs.code.
	const OpcodeInfo& LookupCurrentOpcode();
} // namespace R5900
