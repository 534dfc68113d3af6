// The printers of the opcode-table rows (but COP2's, in R5900DisasmCOP2.cpp), as layouts shared by
// the rows that print alike: each row's printer calls its layout with its mnemonic (or, for the
// layout Text, the whole text). Register operands are names from the tables; a mnemonic with
// operands is followed by one tab.

#include "core/EE/disasm/R5900DisasmRows.h"
#include "core/InstructionFields.h"

#include <cstdio>

namespace R5900
{
	namespace
	{
		// These readers take no word argument: they decode disasmCode, which R5900Disassemble
		// stores before it calls a printer. A layout run without that step would print the fields
		// of the previous word.
		uint32_t DisRs() { return InstructionFields::Rs(disasmCode); }
		uint32_t DisRt() { return InstructionFields::Rt(disasmCode); }
		uint32_t DisRd() { return InstructionFields::Rd(disasmCode); }
		uint32_t DisSa() { return InstructionFields::Sa(disasmCode); }
		uint32_t DisImm16() { return InstructionFields::ImmU(disasmCode); }
		// FPU register fields.
		uint32_t DisFt() { return InstructionFields::Ft(disasmCode); }
		uint32_t DisFs() { return InstructionFields::Fs(disasmCode); }
		uint32_t DisFd() { return InstructionFields::Fd(disasmCode); }

		// The 16-bit immediate counts instructions from the one after the branch, so it is
		// sign-extended, scaled by four and added to disasmPc + 4. An immediate of 0xFFFF is -1
		// and gives disasmPc itself, a branch to its own address. The sum is unsigned, so backward
		// offsets work by wrapping.
		void AppendBranchTargetOfWord(std::string& output)
		{
			const int32_t offset = static_cast<int16_t>(DisImm16());
			DisasmAppendBranchTarget(output, disasmPc + 4 + static_cast<uint32_t>(offset) * 4);
		}

		// pair(d, s): one name when simplifying and the fields are equal, else both joined by a comma.
		const char* RegPair(uint32_t d, uint32_t s)
		{
			if (disasmSimplify && d == s)
				std::snprintf(disasmRegPairText, sizeof(disasmRegPairText), "%s", GprNames[d]);
			else
				std::snprintf(disasmRegPairText, sizeof(disasmRegPairText), "%s,%s", GprNames[d], GprNames[s]);
			// The result is the shared disasmRegPairText, which the next call overwrites, so a
			// layout can use RegPair only once in one format call. The joined form has no blank
			// after the comma, as in "v0,v1".
			return disasmRegPairText;
		}

		// Sign and magnitude of the sign-extended immediate, the digits right-aligned in `width`
		// positions filled with blanks.
		const char* SignedImmediate(int width)
		{
			// The cast to int16_t makes 0xFFF0 into -16, printed as "-0x10" at width 0 and as "-0x
			// 10" at width 4. Negating in 32 bits also holds for 0x8000, which prints as
			// "-0x8000".
			const int32_t value = static_cast<int16_t>(DisImm16());
			if (value >= 0)
				std::snprintf(disasmImmText, sizeof(disasmImmText), "0x%*X", width, static_cast<unsigned>(value));
			else
				std::snprintf(disasmImmText, sizeof(disasmImmText), "-0x%*X", width, static_cast<unsigned>(-value));
			return disasmImmText;
		}

		// The text is appended as it stands, not used as a format, so a percent sign in a row's
		// text would need no escaping.
		void LayoutText(std::string& output, const char* text) { output.append(text); }

		void LayoutJump(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t", mnemonic);
			// The low 26 bits of the word are an instruction index: shifted left by two they fill
			// bits 2 to 27, and the top four bits come from disasmPc. The word 0x0C040000 at
			// address 0x00200000 has index 0x40000 and prints the target 0x00100000.
			DisasmAppendBranchTarget(output, (disasmPc & 0xF0000000u) | ((disasmCode & 0x03FFFFFFu) << 2));
		}

		void BranchEqualForm(std::string& output, const char* always, const char* zero, const char* full)
		{
			const uint32_t rs = DisRs(), rt = DisRt();
			// Equal registers make the branch unconditional, so both operands are dropped. This
			// test also takes the case where both are register zero, and the two tests below then
			// deal with exactly one of them being zero.
			if (disasmSimplify && rs == rt)
				DisasmAppendFormat(output, "%s\t", always);
			else if (disasmSimplify && rs == 0 && rt != 0)
				DisasmAppendFormat(output, "%s\t%s, ", zero, GprNames[rt]);
			else if (disasmSimplify && rs != 0 && rt == 0)
				DisasmAppendFormat(output, "%s\t%s, ", zero, GprNames[rs]);
			else
				DisasmAppendFormat(output, "%s\t%s, %s, ", full, GprNames[rs], GprNames[rt]);
			// Each form above ends where the target belongs, after the tab or the last comma and
			// blank, so this one call completes all of them.
			AppendBranchTargetOfWord(output);
		}

		void BranchNotEqualForm(std::string& output, const char* zero, const char* full)
		{
			const uint32_t rs = DisRs(), rt = DisRt();
			// The comparison of the two tests is true when exactly one register is zero, and the
			// other one is then printed. With both zero the full form stays, because "bne zero,
			// zero" never branches and has no shorter name here.
			if (disasmSimplify && (rs == 0) != (rt == 0))
				DisasmAppendFormat(output, "%s\t%s, ", zero, GprNames[rs != 0 ? rs : rt]);
			else
				DisasmAppendFormat(output, "%s\t%s, %s, ", full, GprNames[rs], GprNames[rt]);
			AppendBranchTargetOfWord(output);
		}

		// The four rows below ignore their text argument, which is empty in the row list, because
		// the mnemonic depends on the operands and is picked inside the shared form.
		void LayoutBeq(std::string& output, const char*) { BranchEqualForm(output, "b", "beqz", "beq"); }
		void LayoutBeql(std::string& output, const char*) { BranchEqualForm(output, "bl", "beqzl", "beql"); }
		void LayoutBne(std::string& output, const char*) { BranchNotEqualForm(output, "bnez", "bne"); }
		void LayoutBnel(std::string& output, const char*) { BranchNotEqualForm(output, "bnezl", "bnel"); }

		void LayoutRsBranch(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, ", mnemonic, GprNames[DisRs()]);
			AppendBranchTargetOfWord(output);
		}

		void LayoutBranch(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t", mnemonic);
			AppendBranchTargetOfWord(output);
		}

		// The immediate is shown as its raw four hex digits and the registers are never merged,
		// whatever disasmSimplify says. An immediate of -1 therefore prints as 0xFFFF here but as
		// -0x1 in LayoutAddiu.
		void LayoutAddi(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s, 0x%04X", mnemonic, GprNames[DisRt()], GprNames[DisRs()], DisImm16());
		}

		void LayoutAddiu(std::string& output, const char* mnemonic)
		{
			// Adding to register zero just loads the sign-extended immediate, hence "li". In the
			// other branch RegPair and SignedImmediate can share one format call because each
			// writes its own buffer.
			if (disasmSimplify && DisRs() == 0)
				DisasmAppendFormat(output, "li\t%s, %s", GprNames[DisRt()], SignedImmediate(0));
			else
				DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, RegPair(DisRt(), DisRs()), SignedImmediate(0));
		}

		void LayoutPairImm(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, 0x%04X", mnemonic, RegPair(DisRt(), DisRs()), DisImm16());
		}

		void LayoutOri(std::string& output, const char* mnemonic)
		{
			// The value stays unsigned, unlike the "li" of LayoutAddiu, because ori zero-extends
			// its immediate: 0xFFFF loads 65535 and prints as 0xFFFF.
			if (disasmSimplify && DisRs() == 0)
				DisasmAppendFormat(output, "li\t%s, 0x%X", GprNames[DisRt()], DisImm16());
			else
				DisasmAppendFormat(output, "%s\t%s, 0x%X", mnemonic, RegPair(DisRt(), DisRs()), DisImm16());
		}

		void LayoutRtImm(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, 0x%04X", mnemonic, GprNames[DisRt()], DisImm16());
		}

		// A load or store: the data register from the file's table, the base register a general one.
		void DisasmLoadStore(std::string& output, const char* mnemonic, const char* const* names)
		{
			const char* base = GprNames[DisRs()];
			// A zero offset is left out when simplifying, giving "lw\tv0,(a0)". Otherwise the
			// offset is padded to four positions, so 0x10 off sp prints as "0x  10(sp)".
			if (disasmSimplify && DisImm16() == 0)
				DisasmAppendFormat(output, "%s\t%s,(%s)", mnemonic, names[DisRt()], base);
			else
				DisasmAppendFormat(output, "%s\t%s, %s(%s)", mnemonic, names[DisRt()], SignedImmediate(4), base);
		}

		void LayoutLoadStoreGpr(std::string& output, const char* mnemonic) { DisasmLoadStore(output, mnemonic, GprNames); }
		void LayoutLoadStoreFpr(std::string& output, const char* mnemonic) { DisasmLoadStore(output, mnemonic, FprNames); }
		void LayoutLoadStoreVf(std::string& output, const char* mnemonic) { DisasmLoadStore(output, mnemonic, VfNames); }

		// The COP2 row is a single entry that hands over to DisasmCOP2, which gets no mnemonic and
		// only the output to append to.
		void LayoutCop2(std::string& output, const char*) { DisasmCOP2(output); }

		void LayoutSll(std::string& output, const char* mnemonic)
		{
			// The test is on the whole word, not on the fields, and does not depend on
			// disasmSimplify. Only the all-zero word becomes "nop"; a shift of register zero by 1
			// still prints as "sll".
			if (disasmCode == 0)
				output.append("nop");
			else
				DisasmAppendFormat(output, "%s\t%s, %s, 0x%02X", mnemonic, GprNames[DisRd()], GprNames[DisRt()], DisSa());
		}

		// The shift amount is the raw sa field. For the rows whose names end in 32 the mnemonic
		// carries the extra 32, so a shift by 36 prints as dsll32 with 0x04.
		void LayoutPairSa(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, 0x%02X", mnemonic, RegPair(DisRd(), DisRt()), DisSa());
		}

		void LayoutPairRs(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, RegPair(DisRd(), DisRt()), GprNames[DisRs()]);
		}

		// Only rd and rs may merge. The rows using this layout include subtractions and
		// comparisons, where rt is not interchangeable with rs, so rd equal to rt must keep all
		// three operands.
		void LayoutPairRt(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, RegPair(DisRd(), DisRs()), GprNames[DisRt()]);
		}

		void LayoutJr(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t->%s", mnemonic, GprNames[DisRs()]);
		}

		void LayoutJalr(std::string& output, const char* mnemonic)
		{
			// Register 31 (ra) is the usual link register and is left out, with or without
			// disasmSimplify; another link register is printed before the target.
			if (DisRd() == 31)
				DisasmAppendFormat(output, "%s\t->%s", mnemonic, GprNames[DisRs()]);
			else
				DisasmAppendFormat(output, "%s\t%s, ->%s", mnemonic, GprNames[DisRd()], GprNames[DisRs()]);
		}

		void LayoutRdRsRt(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s, %s", mnemonic, GprNames[DisRd()], GprNames[DisRs()], GprNames[DisRt()]);
		}

		void LayoutRdRtRs(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s, %s", mnemonic, GprNames[DisRd()], GprNames[DisRt()], GprNames[DisRs()]);
		}

		void LayoutRsRt(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, GprNames[DisRs()], GprNames[DisRt()]);
		}

		void LayoutRdRs(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, GprNames[DisRd()], GprNames[DisRs()]);
		}

		void LayoutRdRt(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, GprNames[DisRd()], GprNames[DisRt()]);
		}

		void LayoutRd(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s", mnemonic, GprNames[DisRd()]);
		}

		void LayoutRs(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s", mnemonic, GprNames[DisRs()]);
		}

		void AddOrMoveForm(std::string& output, const char* mnemonic, const char* move)
		{
			const uint32_t rs = DisRs(), rt = DisRt(), rd = DisRd();
			// The order of the tests decides the text. With rs and rt both zero this first case
			// wins and prints "move v0, zero". Later, rd equal to either source drops that source,
			// which is allowed because addition gives the same result in either order: both "addu
			// v0, v0, a0" and "addu v0, a0, v0" become "addu v0, a0".
			if (disasmSimplify && rs == 0)
				DisasmAppendFormat(output, "%s\t%s, %s", move, GprNames[rd], GprNames[rt]);
			else if (disasmSimplify && rt == 0)
				DisasmAppendFormat(output, "%s\t%s, %s", move, GprNames[rd], GprNames[rs]);
			else if (disasmSimplify && rd == rs)
				DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, GprNames[rd], GprNames[rt]);
			else if (disasmSimplify && rd == rt)
				DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, GprNames[rd], GprNames[rs]);
			else
				DisasmAppendFormat(output, "%s\t%s, %s, %s", mnemonic, GprNames[rd], GprNames[rs], GprNames[rt]);
		}

		void LayoutAddOrMove(std::string& output, const char* mnemonic) { AddOrMoveForm(output, mnemonic, "move"); }
		void LayoutDoubleAddOrMove(std::string& output, const char* mnemonic) { AddOrMoveForm(output, mnemonic, "dmove"); }

		void LayoutRsImm(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, 0x%04X", mnemonic, GprNames[DisRs()], DisImm16());
		}

		// This differs from LayoutRsImm only in having no blank after the comma.
		void LayoutRsImmTight(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s,0x%04X", mnemonic, GprNames[DisRs()], DisImm16());
		}

		// The mnemonic is padded with three blanks before the tab, and the registers are printed
		// in full even when simplifying.
		void LayoutMmiShift(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s   \t%s, %s, 0x%02X", mnemonic, GprNames[DisRd()], GprNames[DisRt()], DisSa());
		}

		const char* const PmfhlFormatNames[8] = {"lw", "uw", "slw", "lh", "sh", "??", "??", "??"};

		void LayoutPmfhl(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s.%s \t%s", mnemonic, PmfhlFormatNames[DisSa() & 7], GprNames[DisRd()]);
		}

		void LayoutPmthl(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s.%s \t%s", mnemonic, PmfhlFormatNames[DisSa() & 7], GprNames[DisRs()]);
		}

		// The rd field selects the COP0 register, and rt is printed first for both directions of
		// the move, so mtc0 shows its source before its destination.
		void LayoutGprCop0(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, GprNames[DisRt()], Cop0Names[DisRd()]);
		}

		void LayoutGprFpr(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, GprNames[DisRt()], FprNames[DisFs()]);
		}

		void LayoutGprFcr(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, GprNames[DisRt()], FcrNames[DisFs()]);
		}

		void LayoutFdFsFt(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s, %s", mnemonic, FprNames[DisFd()], FprNames[DisFs()], FprNames[DisFt()]);
		}

		// The source is ft rather than fs. The row list uses this for sqrt.s, whose operand is in
		// ft, while abs.s, mov.s and the conversions go through LayoutFdFs.
		void LayoutFdFt(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, FprNames[DisFd()], FprNames[DisFt()]);
		}

		void LayoutFdFs(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, FprNames[DisFd()], FprNames[DisFs()]);
		}

		// Serves the compares and the accumulator forms, whose results go to the condition flag or
		// the accumulator, so there is no fd to print.
		void LayoutFsFt(std::string& output, const char* mnemonic)
		{
			DisasmAppendFormat(output, "%s\t%s, %s", mnemonic, FprNames[DisFs()], FprNames[DisFt()]);
		}
	} // namespace

// Pasting "Layout" onto the second argument selects the function, so X(SRL, PairSa, "srl") becomes
// void DisasmRows::SRL(std::string& output) { LayoutPairSa(output, "srl"); }. The layouts have
// internal linkage, so this expansion has to stay in the same source file and below them.
#define R5900_DISASM_DEFINE(row, layout, text) \
	void DisasmRows::row(std::string& output) { Layout##layout(output, text); }
	// Gives a body to every function the header declares from the same list. A row that names a
	// layout without a matching function above fails to compile here.
	R5900_DISASM_ROWS(R5900_DISASM_DEFINE)
#undef R5900_DISASM_DEFINE
} // namespace R5900
