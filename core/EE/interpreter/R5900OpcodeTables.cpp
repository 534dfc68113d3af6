// The R5900 instruction tables, built at compile time.

#include "core/EE/interpreter/R5900OpcodeTables.h"

#include "core/EE/disasm/R5900DisasmRows.h"

#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/R5900.h"

#include <array>
#include <cstddef>

namespace R5900
{
	namespace
	{
		namespace F = OpcodeFlags;
		namespace B = Interpreter::OpcodeImpl;

		// Builds the row of an instruction that ends the lookup. The row starts zeroed, so
		// subTable stays null, which is what LookupOpcode takes as the end of its walk.
		constexpr OpcodeInfo Leaf(const char* name, uint8_t cycles, uint32_t info, OpcodeBody body)
		{
			OpcodeInfo row{};
			// Copies at most one character fewer than the array holds. The zeroed remainder
			// supplies the terminator, and a longer name is cut.
			for (size_t i = 0; i < sizeof(row.name) - 1 && name[i]; i++)
				row.name[i] = name[i];
			row.cycles = cycles;
			row.info = info;
			row.interpret = body;
			// The printer is found by the full name passed in, not by the copy, so renaming a row
			// also changes which printer is looked up.
			row.disassemble = FindDisasmPrinter(name);
			return row;
		}

		// Builds a row that leads to another table. It has no body and no cost of its own, because
		// the lookup passes through it and returns the row found below.
		constexpr OpcodeInfo Table(const char* name, OpcodeSelector selector)
		{
			OpcodeInfo row = Leaf(name, 0, 0, nullptr);
			row.subTable = selector;
			// Leaf looked a printer up under the table's name; a row that only leads on carries
			// none.
			row.disassemble = nullptr;
			return row;
		}

		// Gives each slot a callable row before the real instructions are laid over it. An
		// encoding that no later line assigns therefore reaches the given body instead of a null
		// pointer.
		template <size_t N>
		constexpr std::array<OpcodeInfo, N> Filled(const char* name, OpcodeBody body)
		{
			std::array<OpcodeInfo, N> rows{};
			for (OpcodeInfo& row : rows)
				row = Leaf(name, 9, 0, body);
			return rows;
		}

		// Costs in eighths of a cycle.
		constexpr uint8_t C_Default = 9;
		// ExecuteOne doubles these costs while the dual-issue bit of Config is clear. A branch
		// thus charges 11 eighths with the bit set and 22 without it.
		constexpr uint8_t C_Branch = 11;
		// This is a cost level rather than a statement about memory use: most of the MMI rows
		// below charge it too, although they carry no memory flags.
		constexpr uint8_t C_Memory = 14;
		constexpr uint8_t C_Mult = 16;
		// 112 eighths are 14 cycles with dual issue on and 28 with it off.
		constexpr uint8_t C_Div = 112;
		constexpr uint8_t C_MMIMul = 24;
		constexpr uint8_t C_MMIDiv = 176;
		constexpr uint8_t C_Cop = 7;

		// Combines the direction, the common memory flag and the width, so that code reading info
		// can recognise an access and its size without knowing the instruction.
		constexpr uint32_t Load(uint32_t width) { return F::Load | F::MemoryAccess | width; }
		constexpr uint32_t Store(uint32_t width) { return F::Store | F::MemoryAccess | width; }
		// Marks a row as a branch and records its condition. Link and Likely are added by the rows
		// that need them.
		constexpr uint32_t Br(uint32_t kind) { return F::Branch | kind; }

		// Declared ahead because of a cycle: the builders store the addresses of these selectors,
		// and the selectors index the tables that the builders produce. An address is a constant
		// before the function is defined, so the tables can still be built at compile time.
		const OpcodeInfo& SelectSpecial(uint32_t code);
		const OpcodeInfo& SelectRegimm(uint32_t code);
		const OpcodeInfo& SelectMMI(uint32_t code);
		const OpcodeInfo& SelectMMI0(uint32_t code);
		const OpcodeInfo& SelectMMI1(uint32_t code);
		const OpcodeInfo& SelectMMI2(uint32_t code);
		const OpcodeInfo& SelectMMI3(uint32_t code);
		const OpcodeInfo& SelectCOP0(uint32_t code);
		const OpcodeInfo& SelectBC0(uint32_t code);
		const OpcodeInfo& SelectC0(uint32_t code);
		const OpcodeInfo& SelectCOP1(uint32_t code);
		const OpcodeInfo& SelectBC1(uint32_t code);
		const OpcodeInfo& SelectCOP1S(uint32_t code);
		const OpcodeInfo& SelectCOP1W(uint32_t code);

		// The first level, indexed by bits 26-31 of the instruction. Slots 19, 29, 48, 50, 52, 53,
		// 56 and 58 to 61 are not assigned and keep the Unknown body.
		constexpr std::array<OpcodeInfo, 64> MakePrimary()
		{
			auto t = Filled<64>("Unknown", B::Unknown);
			t[0] = Table("SPECIAL", SelectSpecial);
			t[1] = Table("REGIMM", SelectRegimm);
			t[2] = Leaf("J", C_Default, Br(F::KindJump), B::J);
			t[3] = Leaf("JAL", C_Default, Br(F::KindJump) | F::Link, B::JAL);
			t[4] = Leaf("BEQ", C_Branch, Br(F::KindBEQ), B::BEQ);
			t[5] = Leaf("BNE", C_Branch, Br(F::KindBNE), B::BNE);
			t[6] = Leaf("BLEZ", C_Branch, Br(F::KindBLEZ), B::BLEZ);
			t[7] = Leaf("BGTZ", C_Branch, Br(F::KindBGTZ), B::BGTZ);
			// ADDI and ADDIU share their flags; the difference, the overflow exception, lies in
			// the bodies alone.
			t[8] = Leaf("ADDI", C_Default, F::Additive | F::KindAddImmediate, B::ADDI);
			t[9] = Leaf("ADDIU", C_Default, F::Additive | F::KindAddImmediate, B::ADDIU);
			t[10] = Leaf("SLTI", C_Default, 0, B::SLTI);
			t[11] = Leaf("SLTIU", C_Default, 0, B::SLTIU);
			t[12] = Leaf("ANDI", C_Default, 0, B::ANDI);
			t[13] = Leaf("ORI", C_Default, 0, B::ORI);
			t[14] = Leaf("XORI", C_Default, 0, B::XORI);
			t[15] = Leaf("LUI", C_Default, 0, B::LUI);
			t[16] = Table("COP0", SelectCOP0);
			t[17] = Table("COP1", SelectCOP1);
			// A leaf and not a table: the body picks the operation itself from bits 21-25 through
			// cop2Table. The lookup therefore ends here, and one name and one cost cover all of
			// VU0's coprocessor instructions.
			t[18] = Leaf("COP2", C_Default, 0, B::COP2);
			// A likely branch has the same condition kind as its plain form. The added flag
			// records that the delay slot is skipped when the branch is not taken.
			t[20] = Leaf("BEQL", C_Branch, Br(F::KindBEQ) | F::Likely, B::BEQL);
			t[21] = Leaf("BNEL", C_Branch, Br(F::KindBNE) | F::Likely, B::BNEL);
			t[22] = Leaf("BLEZL", C_Branch, Br(F::KindBLEZ) | F::Likely, B::BLEZL);
			t[23] = Leaf("BGTZL", C_Branch, Br(F::KindBGTZ) | F::Likely, B::BGTZL);
			t[24] = Leaf("DADDI", C_Default, F::Additive | F::Additive64 | F::KindAddImmediate, B::DADDI);
			t[25] = Leaf("DADDIU", C_Default, F::Additive | F::Additive64 | F::KindAddImmediate, B::DADDIU);
			// Left and right halves have the same width, so the extra flag is what tells them
			// apart from each other and from LD.
			t[26] = Leaf("LDL", C_Memory, Load(F::WidthDouble) | F::UnalignedLeft, B::LDL);
			t[27] = Leaf("LDR", C_Memory, Load(F::WidthDouble) | F::UnalignedRight, B::LDR);
			t[28] = Table("MMI", SelectMMI);
			t[30] = Leaf("LQ", C_Memory, Load(F::WidthQuad), B::LQ);
			t[31] = Leaf("SQ", C_Memory, Store(F::WidthQuad), B::SQ);
			t[32] = Leaf("LB", C_Memory, Load(F::WidthByte), B::LB);
			t[33] = Leaf("LH", C_Memory, Load(F::WidthHalf), B::LH);
			t[34] = Leaf("LWL", C_Memory, Load(F::WidthWord) | F::UnalignedLeft, B::LWL);
			t[35] = Leaf("LW", C_Memory, Load(F::WidthWord), B::LW);
			t[36] = Leaf("LBU", C_Memory, Load(F::WidthByte), B::LBU);
			t[37] = Leaf("LHU", C_Memory, Load(F::WidthHalf), B::LHU);
			t[38] = Leaf("LWR", C_Memory, Load(F::WidthWord) | F::UnalignedRight, B::LWR);
			// LW and LWU have equal flags; whether the word is sign-extended or zero-extended is
			// decided in the body.
			t[39] = Leaf("LWU", C_Memory, Load(F::WidthWord), B::LWU);
			t[40] = Leaf("SB", C_Memory, Store(F::WidthByte), B::SB);
			t[41] = Leaf("SH", C_Memory, Store(F::WidthHalf), B::SH);
			t[42] = Leaf("SWL", C_Memory, Store(F::WidthWord) | F::UnalignedLeft, B::SWL);
			t[43] = Leaf("SW", C_Memory, Store(F::WidthWord), B::SW);
			t[44] = Leaf("SDL", C_Memory, Store(F::WidthDouble) | F::UnalignedLeft, B::SDL);
			t[45] = Leaf("SDR", C_Memory, Store(F::WidthDouble) | F::UnalignedRight, B::SDR);
			t[46] = Leaf("SWR", C_Memory, Store(F::WidthWord) | F::UnalignedRight, B::SWR);
			t[47] = Leaf("CACHE", C_Default, 0, B::CACHE);
			t[49] = Leaf("LWC1", C_Memory, Load(F::WidthWord), B::LWC1);
			t[51] = Leaf("PREF", C_Default, 0, B::PREF);
			t[54] = Leaf("LQC2", C_Memory, Load(F::WidthQuad), B::LQC2);
			t[55] = Leaf("LD", C_Memory, Load(F::WidthDouble), B::LD);
			t[57] = Leaf("SWC1", C_Memory, Store(F::WidthWord), B::SWC1);
			t[62] = Leaf("SQC2", C_Memory, Store(F::WidthQuad), B::SQC2);
			t[63] = Leaf("SD", C_Memory, Store(F::WidthDouble), B::SD);
			return t;
		}

		// The second level for primary opcode 0, indexed by bits 0-5. Slots 1, 5, 14, 21, 28 to
		// 31, 53, 55, 57 and 61 stay Unknown.
		constexpr std::array<OpcodeInfo, 64> MakeSpecial()
		{
			auto t = Filled<64>("Unknown", B::Unknown);
			// The all-zero word lands here as a shift of register 0 into register 0. SetLow32
			// drops the write, which makes it the usual no-operation, charged at the default cost.
			t[0] = Leaf("SLL", C_Default, 0, B::SLL);
			t[2] = Leaf("SRL", C_Default, 0, B::SRL);
			t[3] = Leaf("SRA", C_Default, 0, B::SRA);
			t[4] = Leaf("SLLV", C_Default, 0, B::SLLV);
			t[6] = Leaf("SRLV", C_Default, 0, B::SRLV);
			t[7] = Leaf("SRAV", C_Default, 0, B::SRAV);
			t[8] = Leaf("JR", C_Default, Br(F::KindJumpRegister), B::JR);
			t[9] = Leaf("JALR", C_Default, Br(F::KindJumpRegister) | F::Link, B::JALR);
			// The conditional moves are grouped with the additive instructions, and their kind
			// separates them from real additions.
			t[10] = Leaf("MOVZ", C_Default, F::Additive | F::KindMOVZ, B::MOVZ);
			t[11] = Leaf("MOVN", C_Default, F::Additive | F::KindMOVN, B::MOVN);
			// Flagged as a branch although it has no target field, because execution need not go
			// on at the next instruction.
			t[12] = Leaf("SYSCALL", C_Default, Br(F::KindSyscall), B::SYSCALL);
			t[13] = Leaf("BREAK", C_Default, 0, B::BREAK);
			t[15] = Leaf("SYNC", C_Default, 0, B::SYNC);
			t[16] = Leaf("MFHI", C_Default, 0, B::MFHI);
			t[17] = Leaf("MTHI", C_Default, 0, B::MTHI);
			t[18] = Leaf("MFLO", C_Default, 0, B::MFLO);
			t[19] = Leaf("MTLO", C_Default, 0, B::MTLO);
			t[20] = Leaf("DSLLV", C_Default, 0, B::DSLLV);
			t[22] = Leaf("DSRLV", C_Default, 0, B::DSRLV);
			t[23] = Leaf("DSRAV", C_Default, 0, B::DSRAV);
			t[24] = Leaf("MULT", C_Mult, 0, B::MULT);
			t[25] = Leaf("MULTU", C_Mult, 0, B::MULTU);
			t[26] = Leaf("DIV", C_Div, 0, B::DIV);
			t[27] = Leaf("DIVU", C_Div, 0, B::DIVU);
			t[32] = Leaf("ADD", C_Default, F::Additive | F::KindAdd, B::ADD);
			t[33] = Leaf("ADDU", C_Default, F::Additive | F::KindAdd, B::ADDU);
			t[34] = Leaf("SUB", C_Default, F::Additive | F::KindSub, B::SUB);
			t[35] = Leaf("SUBU", C_Default, F::Additive | F::KindSub, B::SUBU);
			t[36] = Leaf("AND", C_Default, 0, B::AND);
			t[37] = Leaf("OR", C_Default, 0, B::OR);
			t[38] = Leaf("XOR", C_Default, 0, B::XOR);
			t[39] = Leaf("NOR", C_Default, 0, B::NOR);
			t[40] = Leaf("MFSA", C_Default, 0, B::MFSA);
			t[41] = Leaf("MTSA", C_Default, 0, B::MTSA);
			t[42] = Leaf("SLT", C_Default, 0, B::SLT);
			t[43] = Leaf("SLTU", C_Default, 0, B::SLTU);
			t[44] = Leaf("DADD", C_Default, F::Additive | F::Additive64 | F::KindAdd, B::DADD);
			t[45] = Leaf("DADDU", C_Default, F::Additive | F::Additive64 | F::KindAdd, B::DADDU);
			t[46] = Leaf("DSUB", C_Default, F::Additive | F::Additive64 | F::KindSub, B::DSUB);
			t[47] = Leaf("DSUBU", C_Default, F::Additive | F::Additive64 | F::KindSub, B::DSUBU);
			t[48] = Leaf("TGE", C_Branch, 0, B::TGE);
			t[49] = Leaf("TGEU", C_Branch, 0, B::TGEU);
			t[50] = Leaf("TLT", C_Branch, 0, B::TLT);
			t[51] = Leaf("TLTU", C_Branch, 0, B::TLTU);
			t[52] = Leaf("TEQ", C_Branch, 0, B::TEQ);
			t[54] = Leaf("TNE", C_Branch, 0, B::TNE);
			t[56] = Leaf("DSLL", C_Default, 0, B::DSLL);
			t[58] = Leaf("DSRL", C_Default, 0, B::DSRL);
			t[59] = Leaf("DSRA", C_Default, 0, B::DSRA);
			// The 32 forms have function codes of their own, since the five-bit shift field cannot
			// hold counts above 31.
			t[60] = Leaf("DSLL32", C_Default, 0, B::DSLL32);
			t[62] = Leaf("DSRL32", C_Default, 0, B::DSRL32);
			t[63] = Leaf("DSRA32", C_Default, 0, B::DSRA32);
			return t;
		}

		// The second level for primary opcode 1, indexed by bits 16-20. That is the rt field, so
		// these instructions have just rs and the immediate as operands.
		constexpr std::array<OpcodeInfo, 32> MakeRegimm()
		{
			auto t = Filled<32>("Unknown", B::Unknown);
			t[0] = Leaf("BLTZ", C_Branch, Br(F::KindBLTZ), B::BLTZ);
			t[1] = Leaf("BGEZ", C_Branch, Br(F::KindBGEZ), B::BGEZ);
			t[2] = Leaf("BLTZL", C_Branch, Br(F::KindBLTZ) | F::Likely, B::BLTZL);
			t[3] = Leaf("BGEZL", C_Branch, Br(F::KindBGEZ) | F::Likely, B::BGEZL);
			t[8] = Leaf("TGEI", C_Branch, 0, B::TGEI);
			t[9] = Leaf("TGEIU", C_Branch, 0, B::TGEIU);
			t[10] = Leaf("TLTI", C_Branch, 0, B::TLTI);
			t[11] = Leaf("TLTIU", C_Branch, 0, B::TLTIU);
			t[12] = Leaf("TEQI", C_Branch, 0, B::TEQI);
			t[14] = Leaf("TNEI", C_Branch, 0, B::TNEI);
			// The linking forms set Link beside the same kind. Their bodies evaluate the condition
			// before writing register 31, which matters when rs is register 31.
			t[16] = Leaf("BLTZAL", C_Branch, Br(F::KindBLTZ) | F::Link, B::BLTZAL);
			t[17] = Leaf("BGEZAL", C_Branch, Br(F::KindBGEZ) | F::Link, B::BGEZAL);
			t[18] = Leaf("BLTZALL", C_Branch, Br(F::KindBLTZ) | F::Link | F::Likely, B::BLTZALL);
			t[19] = Leaf("BGEZALL", C_Branch, Br(F::KindBGEZ) | F::Link | F::Likely, B::BGEZALL);
			t[24] = Leaf("MTSAB", C_Default, 0, B::MTSAB);
			t[25] = Leaf("MTSAH", C_Default, 0, B::MTSAH);
			return t;
		}

		// MMI rows: name, cost and body.
		struct NamedCost
		{
			// The slot in the table being built, so it must be below that table's size. The tables
			// are constant expressions, so an index out of range stops the build; a repeated index
			// silently replaces the earlier row.
			uint32_t index;
			const char* name;
			uint8_t cycles;
			OpcodeBody body;
		};

		// Fills a table with placeholder rows and lays the listed instructions over them. M is
		// deduced from the array, so adding a row needs no count to be changed. The listed rows
		// get info = 0, so the MMI instructions carry no flags.
		template <size_t N, size_t M>
		constexpr std::array<OpcodeInfo, N> MakeUnsupported(const char* unknown, OpcodeBody unknown_body,
			const NamedCost (&rows)[M], uint8_t unknown_cycles = 9)
		{
			auto t = Filled<N>(unknown, unknown_body);
			// Replaces the cost that Filled has set, which lets a caller charge another amount for
			// unassigned slots. This must come before the overlay, or it would overwrite the real
			// costs.
			for (OpcodeInfo& row : t)
				row.cycles = unknown_cycles;
			for (const NamedCost& r : rows)
				t[r.index] = Leaf(r.name, r.cycles, 0, r.body);
			return t;
		}

		// Indexed by bits 0-5. Slots 8, 9, 40 and 41 are left out here because MakeMMI puts the
		// four further tables there.
		constexpr NamedCost kMMIRows[] = {{0, "MADD", C_Mult, B::MADD}, {1, "MADDU", C_Mult, B::MADDU}, {4, "PLZCW", C_Memory, B::PLZCW},
			{16, "MFHI1", C_Default, B::MFHI1}, {17, "MTHI1", C_Default, B::MTHI1}, {18, "MFLO1", C_Default, B::MFLO1}, {19, "MTLO1", C_Default, B::MTLO1},
			{24, "MULT1", C_Mult, B::MULT1}, {25, "MULTU1", C_Mult, B::MULTU1}, {26, "DIV1", C_Div, B::DIV1}, {27, "DIVU1", C_Div, B::DIVU1},
			{32, "MADD1", C_Mult, B::MADD1}, {33, "MADDU1", C_Mult, B::MADDU1}, {48, "PMFHL", C_Memory, B::PMFHL}, {49, "PMTHL", C_Memory, B::PMTHL},
			{52, "PSLLH", C_Memory, B::PSLLH}, {54, "PSRLH", C_Memory, B::PSRLH}, {55, "PSRAH", C_Memory, B::PSRAH}, {60, "PSLLW", C_Memory, B::PSLLW},
			{62, "PSRLW", C_Memory, B::PSRLW}, {63, "PSRAW", C_Memory, B::PSRAW}};
		// This list and the next three are indexed by bits 6-10. Slots 11 to 15, 28 and 29 have no
		// entry here and end up as MMI_Unknown.
		constexpr NamedCost kMMI0Rows[] = {{0, "PADDW", C_Memory, B::PADDW}, {1, "PSUBW", C_Memory, B::PSUBW}, {2, "PCGTW", C_Memory, B::PCGTW},
			{3, "PMAXW", C_Memory, B::PMAXW}, {4, "PADDH", C_Memory, B::PADDH}, {5, "PSUBH", C_Memory, B::PSUBH}, {6, "PCGTH", C_Memory, B::PCGTH},
			{7, "PMAXH", C_Memory, B::PMAXH}, {8, "PADDB", C_Memory, B::PADDB}, {9, "PSUBB", C_Memory, B::PSUBB}, {10, "PCGTB", C_Memory, B::PCGTB},
			{16, "PADDSW", C_Memory, B::PADDSW}, {17, "PSUBSW", C_Memory, B::PSUBSW}, {18, "PEXTLW", C_Memory, B::PEXTLW}, {19, "PPACW", C_Memory, B::PPACW},
			{20, "PADDSH", C_Memory, B::PADDSH}, {21, "PSUBSH", C_Memory, B::PSUBSH}, {22, "PEXTLH", C_Memory, B::PEXTLH}, {23, "PPACH", C_Memory, B::PPACH},
			{24, "PADDSB", C_Memory, B::PADDSB}, {25, "PSUBSB", C_Memory, B::PSUBSB}, {26, "PEXTLB", C_Memory, B::PEXTLB}, {27, "PPACB", C_Memory, B::PPACB},
			{30, "PEXT5", C_Memory, B::PEXT5}, {31, "PPAC5", C_Memory, B::PPAC5}};
		constexpr NamedCost kMMI1Rows[] = {{1, "PABSW", C_Memory, B::PABSW}, {2, "PCEQW", C_Memory, B::PCEQW}, {3, "PMINW", C_Memory, B::PMINW},
			{4, "PADSBH", C_Memory, B::PADSBH}, {5, "PABSH", C_Memory, B::PABSH}, {6, "PCEQH", C_Memory, B::PCEQH}, {7, "PMINH", C_Memory, B::PMINH},
			{10, "PCEQB", C_Memory, B::PCEQB}, {16, "PADDUW", C_Memory, B::PADDUW}, {17, "PSUBUW", C_Memory, B::PSUBUW}, {18, "PEXTUW", C_Memory, B::PEXTUW},
			{20, "PADDUH", C_Memory, B::PADDUH}, {21, "PSUBUH", C_Memory, B::PSUBUH}, {22, "PEXTUH", C_Memory, B::PEXTUH}, {24, "PADDUB", C_Memory, B::PADDUB},
			{25, "PSUBUB", C_Memory, B::PSUBUB}, {26, "PEXTUB", C_Memory, B::PEXTUB}, {27, "QFSRV", C_Memory, B::QFSRV}};
		// Costs differ within one list: multiplications, the PMFHI and PMFLO moves and the
		// multiply-add forms charge C_MMIMul, the divisions C_MMIDiv and the others C_Memory.
		constexpr NamedCost kMMI2Rows[] = {{0, "PMADDW", C_MMIMul, B::PMADDW}, {2, "PSLLVW", C_Memory, B::PSLLVW}, {3, "PSRLVW", C_Memory, B::PSRLVW},
			{4, "PMSUBW", C_MMIMul, B::PMSUBW}, {8, "PMFHI", C_MMIMul, B::PMFHI}, {9, "PMFLO", C_MMIMul, B::PMFLO}, {10, "PINTH", C_Memory, B::PINTH},
			{12, "PMULTW", C_MMIMul, B::PMULTW}, {13, "PDIVW", C_MMIDiv, B::PDIVW}, {14, "PCPYLD", C_Memory, B::PCPYLD}, {16, "PMADDH", C_MMIMul, B::PMADDH},
			{17, "PHMADH", C_MMIMul, B::PHMADH}, {18, "PAND", C_Memory, B::PAND}, {19, "PXOR", C_Memory, B::PXOR}, {20, "PMSUBH", C_MMIMul, B::PMSUBH},
			{21, "PHMSBH", C_MMIMul, B::PHMSBH}, {26, "PEXEH", C_Memory, B::PEXEH}, {27, "PREVH", C_Memory, B::PREVH}, {28, "PMULTH", C_MMIMul, B::PMULTH},
			{29, "PDIVBW", C_MMIDiv, B::PDIVBW}, {30, "PEXEW", C_Memory, B::PEXEW}, {31, "PROT3W", C_Memory, B::PROT3W}};
		constexpr NamedCost kMMI3Rows[] = {{0, "PMADDUW", C_MMIMul, B::PMADDUW}, {3, "PSRAVW", C_Memory, B::PSRAVW}, {8, "PMTHI", C_Memory, B::PMTHI},
			{9, "PMTLO", C_Memory, B::PMTLO}, {10, "PINTEH", C_Memory, B::PINTEH}, {12, "PMULTUW", C_MMIMul, B::PMULTUW}, {13, "PDIVUW", C_MMIDiv, B::PDIVUW},
			{14, "PCPYUD", C_Memory, B::PCPYUD}, {18, "POR", C_Memory, B::POR}, {19, "PNOR", C_Memory, B::PNOR}, {26, "PEXCH", C_Memory, B::PEXCH},
			{27, "PCPYH", C_Memory, B::PCPYH}, {30, "PEXCW", C_Memory, B::PEXCW}};

		// The sub-tables go in last, over placeholder rows. Their order is not numeric: slot 9
		// leads to MMI2 and slot 40 to MMI1, so these numbers must not be sorted by name.
		constexpr std::array<OpcodeInfo, 64> MakeMMI()
		{
			auto t = MakeUnsupported<64>("MMI_Unknown", B::MMI_Unknown, kMMIRows);
			t[8] = Table("MMI0", SelectMMI0);
			t[9] = Table("MMI2", SelectMMI2);
			t[40] = Table("MMI1", SelectMMI1);
			t[41] = Table("MMI3", SelectMMI3);
			return t;
		}

		// Indexed by bits 21-25. Slot 8 leads to the branches and slot 16 to the TLB and control
		// operations; 17 to 31 remain COP0_Unknown.
		constexpr std::array<OpcodeInfo, 32> MakeCOP0()
		{
			auto t = Filled<32>("COP0_Unknown", B::COP0_Unknown);
			t[0] = Leaf("MFC0", C_Cop, 0, B::MFC0);
			t[4] = Leaf("MTC0", C_Cop, 0, B::MTC0);
			t[8] = Table("COP0_BC0", SelectBC0);
			t[16] = Table("COP0_C0", SelectC0);
			return t;
		}

		// Every one of the four slots is assigned, so no placeholder fill is needed. Adding slots
		// without a fill would leave null bodies.
		constexpr std::array<OpcodeInfo, 4> MakeBC0()
		{
			std::array<OpcodeInfo, 4> t{};
			t[0] = Leaf("BC0F", C_Branch, Br(F::KindBC0F), B::BC0F);
			t[1] = Leaf("BC0T", C_Branch, Br(F::KindBC0T), B::BC0T);
			t[2] = Leaf("BC0FL", C_Branch, Br(F::KindBC0F) | F::Likely, B::BC0FL);
			t[3] = Leaf("BC0TL", C_Branch, Br(F::KindBC0T) | F::Likely, B::BC0TL);
			return t;
		}

		constexpr std::array<OpcodeInfo, 64> MakeC0()
		{
			auto t = Filled<64>("COP0_Unknown", B::COP0_Unknown);
			t[1] = Leaf("TLBR", C_Cop, 0, B::TLBR);
			t[2] = Leaf("TLBWI", C_Cop, 0, B::TLBWI);
			t[6] = Leaf("TLBWR", C_Cop, 0, B::TLBWR);
			t[8] = Leaf("TLBP", C_Cop, 0, B::TLBP);
			// ERET counts as a branch because it continues at a saved address instead of the next
			// instruction.
			t[24] = Leaf("ERET", C_Cop, Br(F::KindEret), B::ERET);
			t[56] = Leaf("EI", C_Cop, 0, B::EI);
			t[57] = Leaf("DI", C_Cop, 0, B::DI);
			return t;
		}

		// Indexed by bits 21-25. For the arithmetic groups this field is the operand format: 16
		// for single precision and 20 for a 32-bit integer.
		constexpr std::array<OpcodeInfo, 32> MakeCOP1()
		{
			auto t = Filled<32>("COP1_Unknown", B::COP1_Unknown);
			t[0] = Leaf("MFC1", C_Cop, 0, B::MFC1);
			t[2] = Leaf("CFC1", C_Cop, 0, B::CFC1);
			t[4] = Leaf("MTC1", C_Cop, 0, B::MTC1);
			t[6] = Leaf("CTC1", C_Cop, 0, B::CTC1);
			t[8] = Table("COP1_BC1", SelectBC1);
			t[16] = Table("COP1_S", SelectCOP1S);
			t[20] = Table("COP1_W", SelectCOP1W);
			return t;
		}

		// Has all 32 slots, unlike the COP0 branch table, so an rt field of 4 or more reaches
		// COP1_Unknown.
		constexpr std::array<OpcodeInfo, 32> MakeBC1()
		{
			auto t = Filled<32>("COP1_Unknown", B::COP1_Unknown);
			t[0] = Leaf("BC1F", C_Branch, Br(F::KindBC1F), B::BC1F);
			t[1] = Leaf("BC1T", C_Branch, Br(F::KindBC1T), B::BC1T);
			t[2] = Leaf("BC1FL", C_Branch, Br(F::KindBC1F) | F::Likely, B::BC1FL);
			t[3] = Leaf("BC1TL", C_Branch, Br(F::KindBC1T) | F::Likely, B::BC1TL);
			return t;
		}

		constexpr std::array<OpcodeInfo, 64> MakeCOP1S()
		{
			auto t = Filled<64>("COP1_Unknown", B::COP1_Unknown);
			t[0] = Leaf("ADD_S", C_Cop, 0, B::ADD_S);
			t[1] = Leaf("SUB_S", C_Cop, 0, B::SUB_S);
			// The slower operations give their cost directly, still in eighths: 32 is 4 cycles, 48
			// is 6 and 64 is 8, where a plain FPU operation takes 7 eighths.
			t[2] = Leaf("MUL_S", 32, 0, B::MUL_S);
			t[3] = Leaf("DIV_S", 48, 0, B::DIV_S);
			t[4] = Leaf("SQRT_S", 48, 0, B::SQRT_S);
			t[5] = Leaf("ABS_S", C_Cop, 0, B::ABS_S);
			t[6] = Leaf("MOV_S", C_Cop, 0, B::MOV_S);
			t[7] = Leaf("NEG_S", C_Cop, 0, B::NEG_S);
			t[22] = Leaf("RSQRT_S", 64, 0, B::RSQRT_S);
			t[24] = Leaf("ADDA_S", C_Cop, 0, B::ADDA_S);
			t[25] = Leaf("SUBA_S", C_Cop, 0, B::SUBA_S);
			t[26] = Leaf("MULA_S", 32, 0, B::MULA_S);
			t[28] = Leaf("MADD_S", 32, 0, B::MADD_S);
			t[29] = Leaf("MSUB_S", 32, 0, B::MSUB_S);
			t[30] = Leaf("MADDA_S", 32, 0, B::MADDA_S);
			t[31] = Leaf("MSUBA_S", 32, 0, B::MSUBA_S);
			// Conversions sit under the format they read: CVT_W takes a single and is here, while
			// CVT_S takes an integer and is in the W table.
			t[36] = Leaf("CVT_W", C_Cop, 0, B::CVT_W);
			t[40] = Leaf("MAX_S", C_Cop, 0, B::MAX_S);
			t[41] = Leaf("MIN_S", C_Cop, 0, B::MIN_S);
			// The comparisons use slots 48, 50, 52 and 54; the odd slots between them stay
			// unknown.
			t[48] = Leaf("C_F", C_Cop, 0, B::C_F);
			t[50] = Leaf("C_EQ", C_Cop, 0, B::C_EQ);
			t[52] = Leaf("C_LT", C_Cop, 0, B::C_LT);
			t[54] = Leaf("C_LE", C_Cop, 0, B::C_LE);
			return t;
		}

		constexpr std::array<OpcodeInfo, 64> MakeCOP1W()
		{
			auto t = Filled<64>("COP1_Unknown", B::COP1_Unknown);
			t[32] = Leaf("CVT_S", C_Cop, 0, B::CVT_S);
			return t;
		}

		// As constexpr objects the tables exist before any code runs, so a lookup cannot meet a
		// half-built table during start-up. They must come after the builders and before the
		// selectors that read them.
		constexpr auto kPrimary = MakePrimary();
		constexpr auto kSpecial = MakeSpecial();
		constexpr auto kRegimm = MakeRegimm();
		constexpr auto kMMI = MakeMMI();
		// The four MMI sub-tables lead to no further table, so the generic builder is enough and
		// no function of their own is needed.
		constexpr auto kMMI0 = MakeUnsupported<32>("MMI_Unknown", B::MMI_Unknown, kMMI0Rows);
		constexpr auto kMMI1 = MakeUnsupported<32>("MMI_Unknown", B::MMI_Unknown, kMMI1Rows);
		constexpr auto kMMI2 = MakeUnsupported<32>("MMI_Unknown", B::MMI_Unknown, kMMI2Rows);
		constexpr auto kMMI3 = MakeUnsupported<32>("MMI_Unknown", B::MMI_Unknown, kMMI3Rows);
		constexpr auto kCOP0 = MakeCOP0();
		constexpr auto kBC0 = MakeBC0();
		constexpr auto kC0 = MakeC0();
		constexpr auto kCOP1 = MakeCOP1();
		constexpr auto kBC1 = MakeBC1();
		constexpr auto kCOP1S = MakeCOP1S();
		constexpr auto kCOP1W = MakeCOP1W();

		// In each selector the mask matches the size of its table, 63 for 64 rows, 31 for 32 and 3
		// for 4. No instruction word can index past the end, and a table must not shrink without
		// its mask.
		const OpcodeInfo& SelectSpecial(uint32_t code) { return kSpecial[code & 63]; }
		const OpcodeInfo& SelectRegimm(uint32_t code) { return kRegimm[(code >> 16) & 31]; }
		const OpcodeInfo& SelectMMI(uint32_t code) { return kMMI[code & 63]; }
		// Bits 6-10 are the field that shifts use for their count; the MMI groups use it to choose
		// the operation.
		const OpcodeInfo& SelectMMI0(uint32_t code) { return kMMI0[(code >> 6) & 31]; }
		const OpcodeInfo& SelectMMI1(uint32_t code) { return kMMI1[(code >> 6) & 31]; }
		const OpcodeInfo& SelectMMI2(uint32_t code) { return kMMI2[(code >> 6) & 31]; }
		const OpcodeInfo& SelectMMI3(uint32_t code) { return kMMI3[(code >> 6) & 31]; }
		const OpcodeInfo& SelectCOP0(uint32_t code) { return kCOP0[(code >> 21) & 31]; }
		// Two bits are looked at, so bits 18-20 do not matter: an rt field of 4 decodes as BC0F.
		const OpcodeInfo& SelectBC0(uint32_t code) { return kBC0[(code >> 16) & 3]; }
		const OpcodeInfo& SelectC0(uint32_t code) { return kC0[code & 63]; }
		const OpcodeInfo& SelectCOP1(uint32_t code) { return kCOP1[(code >> 21) & 31]; }
		const OpcodeInfo& SelectBC1(uint32_t code) { return kBC1[(code >> 16) & 31]; }
		const OpcodeInfo& SelectCOP1S(uint32_t code) { return kCOP1S[code & 63]; }
		const OpcodeInfo& SelectCOP1W(uint32_t code) { return kCOP1W[code & 63]; }
	} // namespace

	// Follows sub-tables until a row without one is reached; the deepest path has three levels,
	// such as primary, COP0 and BC0. For 0x70221808 the primary index is 28 (MMI), bits 0-5 give 8
	// (MMI0) and bits 6-10 give 0, so PADDW is returned. The reference points into a static table
	// and stays valid.
	const OpcodeInfo& LookupOpcode(uint32_t code)
	{
		const OpcodeInfo* row = &kPrimary[code >> 26];
		// Each selector leads one level down and no table refers back, so the walk ends for any
		// word. Unassigned encodings end at a placeholder row, which is why callers get a usable
		// reference without a null test.
		while (row->subTable)
			row = &row->subTable(code);
		return *row;
	}

	// Depends on cpuRegs.code holding the wanted instruction. ExecuteOne stores the fetched word
	// there before calling this, and a body may call it again to learn its own row, as Unsupported
	// does for the name.
	const OpcodeInfo& LookupCurrentOpcode()
	{
		return LookupOpcode(cpuRegs.code);
	}
} // namespace R5900
