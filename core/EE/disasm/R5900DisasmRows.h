// The printer of every leaf row of the R5900 opcode tables, by row name: the tables look their
// printers up here while they are built (at compile time). Each entry names the row, the layout of
// its text and the mnemonic (or the whole text) the layout prints; the layouts are described in
// R5900DisasmPrinters.cpp.
#pragma once

#include "core/EE/disasm/R5900Disassembler.h"

#include <string_view>

// X(row name, layout, mnemonic or text). The variable shifts name the shifted register (rt) before
// the amount (rs), as the instructions are written.
#define R5900_DISASM_ROWS(X) \
	/* primary */ \
	X(J, Jump, "j") X(JAL, Jump, "jal") \
	X(BEQ, Beq, "") X(BEQL, Beql, "") X(BNE, Bne, "") X(BNEL, Bnel, "") \
	X(BLEZ, RsBranch, "blez") X(BGTZ, RsBranch, "bgtz") X(BLEZL, RsBranch, "blezl") X(BGTZL, RsBranch, "bgtzl") \
	X(ADDI, Addi, "addi") X(ADDIU, Addiu, "addiu") \
	X(SLTI, PairImm, "slti") X(SLTIU, PairImm, "sltiu") X(ANDI, PairImm, "andi") X(XORI, PairImm, "xori") \
	X(DADDI, PairImm, "daddi") X(DADDIU, PairImm, "daddiu") X(ORI, Ori, "ori") X(LUI, RtImm, "lui") \
	X(LB, LoadStoreGpr, "lb") X(LH, LoadStoreGpr, "lh") X(LWL, LoadStoreGpr, "lwl") X(LW, LoadStoreGpr, "lw") \
	X(LBU, LoadStoreGpr, "lbu") X(LHU, LoadStoreGpr, "lhu") X(LWR, LoadStoreGpr, "lwr") X(LWU, LoadStoreGpr, "lwu") \
	X(SB, LoadStoreGpr, "sb") X(SH, LoadStoreGpr, "sh") X(SWL, LoadStoreGpr, "swl") X(SW, LoadStoreGpr, "sw") \
	X(SDL, LoadStoreGpr, "sdl") X(SDR, LoadStoreGpr, "sdr") X(SWR, LoadStoreGpr, "swr") X(LDL, LoadStoreGpr, "ldl") \
	X(LDR, LoadStoreGpr, "ldr") X(LD, LoadStoreGpr, "ld") X(SD, LoadStoreGpr, "sd") X(LQ, LoadStoreGpr, "lq") \
	X(SQ, LoadStoreGpr, "sq") X(LWC1, LoadStoreFpr, "lwc1") X(SWC1, LoadStoreFpr, "swc1") \
	X(LQC2, LoadStoreVf, "lqc2") X(SQC2, LoadStoreVf, "sqc2") \
	X(CACHE, Text, "cache   ---") X(PREF, Text, "pref ---") X(COP2, Cop2, "") X(Unknown, Text, "?????") \
	/* SPECIAL */ \
	X(SLL, Sll, "sll") X(SRL, PairSa, "srl") X(SRA, PairSa, "sra") X(DSLL, PairSa, "dsll") X(DSRL, PairSa, "dsrl") \
	X(DSRA, PairSa, "dsra") X(DSLL32, PairSa, "dsll32") X(DSRL32, PairSa, "dsrl32") X(DSRA32, PairSa, "dsra32") \
	X(SLLV, PairRs, "sllv") X(SRLV, PairRs, "srlv") X(SRAV, PairRs, "srav") X(DSLLV, PairRs, "dsllv") \
	X(DSRLV, PairRs, "dsrlv") X(DSRAV, PairRs, "dsrav") X(JR, Jr, "jr") X(JALR, Jalr, "jalr") \
	X(MOVZ, RdRsRt, "movz") X(MOVN, RdRsRt, "movn") \
	X(SYSCALL, Text, "syscall ---") X(BREAK, Text, "break   ---") X(SYNC, Text, "SYNC") \
	X(MFHI, Rd, "mfhi") X(MFLO, Rd, "mflo") X(MFSA, Rd, "mfsa") X(MTHI, Rs, "mthi") X(MTLO, Rs, "mtlo") X(MTSA, Rs, "mtsa") \
	X(MULT, RdRsRt, "mult") X(MULTU, RdRsRt, "multu") X(DIV, RsRt, "div") X(DIVU, RsRt, "divu") \
	X(ADD, AddOrMove, "add") X(ADDU, AddOrMove, "addu") X(DADD, DoubleAddOrMove, "dadd") X(DADDU, DoubleAddOrMove, "daddu") \
	X(SUB, PairRt, "sub") X(SUBU, PairRt, "subu") X(AND, PairRt, "and") X(OR, PairRt, "or") X(XOR, PairRt, "xor") \
	X(NOR, PairRt, "nor") X(SLT, PairRt, "slt") X(SLTU, PairRt, "sltu") X(DSUB, PairRt, "dsub") X(DSUBU, PairRt, "dsubu") \
	X(TGE, RsRt, "tge") X(TGEU, RsRt, "tgeu") X(TLT, RsRt, "tlt") X(TLTU, RsRt, "tltu") X(TEQ, RsRt, "teq") X(TNE, RsRt, "tne") \
	/* REGIMM */ \
	X(BLTZ, RsBranch, "bltz") X(BGEZ, RsBranch, "bgez") X(BLTZL, RsBranch, "bltzl") X(BGEZL, RsBranch, "bgezl") \
	X(BLTZAL, RsBranch, "bltzal") X(BGEZAL, RsBranch, "bgezal") X(BLTZALL, RsBranch, "bltzall") X(BGEZALL, RsBranch, "bgezall") \
	X(TGEI, RsImm, "tgei") X(TLTI, RsImm, "tlti") X(TEQI, RsImm, "teqi") X(TNEI, RsImm, "tnei") \
	X(TGEIU, RsImmTight, "tgeiu") X(TLTIU, RsImmTight, "tltiu") X(MTSAB, RsImm, "mtsab") X(MTSAH, RsImm, "mtsah") \
	/* MMI */ \
	X(MADD, RdRsRt, "madd") X(MADDU, RdRsRt, "maddu") X(MADD1, RdRsRt, "madd1") X(MADDU1, RdRsRt, "maddu1") \
	X(MULT1, RdRsRt, "mult1") X(MULTU1, RdRsRt, "multu1") X(DIV1, RsRt, "div1") X(DIVU1, RsRt, "divu1") \
	X(PLZCW, RdRs, "plzcw") X(MFHI1, Rd, "mfhi1") X(MFLO1, Rd, "mflo1") X(MTHI1, Rs, "mthi1") X(MTLO1, Rs, "mtlo1") \
	X(PSLLH, MmiShift, "psllh") X(PSRLH, MmiShift, "psrlh") X(PSRAH, MmiShift, "psrah") X(PSLLW, MmiShift, "psllw") \
	X(PSRLW, MmiShift, "psrlw") X(PSRAW, MmiShift, "psraw") X(PMFHL, Pmfhl, "pmfhl") X(PMTHL, Pmthl, "pmthl") \
	X(MMI_Unknown, Text, "MMI ??") \
	/* MMI0 */ \
	X(PADDW, RdRsRt, "paddw") X(PSUBW, RdRsRt, "psubw") X(PCGTW, RdRsRt, "pcgtw") X(PMAXW, RdRsRt, "pmaxw") \
	X(PADDH, RdRsRt, "paddh") X(PSUBH, RdRsRt, "psubh") X(PCGTH, RdRsRt, "pcgth") X(PMAXH, RdRsRt, "pmaxh") \
	X(PADDB, RdRsRt, "paddb") X(PSUBB, RdRsRt, "psubb") X(PCGTB, RdRsRt, "pcgtb") X(PADDSW, RdRsRt, "paddsw") \
	X(PSUBSW, RdRsRt, "psubsw") X(PEXTLW, RdRsRt, "pextlw") X(PPACW, RdRsRt, "ppacw") X(PADDSH, RdRsRt, "paddsh") \
	X(PSUBSH, RdRsRt, "psubsh") X(PEXTLH, RdRsRt, "pextlh") X(PPACH, RdRsRt, "ppach") X(PADDSB, RdRsRt, "paddsb") \
	X(PSUBSB, RdRsRt, "psubsb") X(PEXTLB, RdRsRt, "pextlb") X(PPACB, RdRsRt, "ppacb") X(PEXT5, RdRt, "pext5") \
	X(PPAC5, RdRt, "ppac5") \
	/* MMI1 */ \
	X(PCEQW, RdRsRt, "pceqw") X(PMINW, RdRsRt, "pminw") X(PADSBH, RdRsRt, "padsbh") X(PCEQH, RdRsRt, "pceqh") \
	X(PMINH, RdRsRt, "pminh") X(PCEQB, RdRsRt, "pceqb") X(PADDUW, RdRsRt, "padduw") X(PSUBUW, RdRsRt, "psubuw") \
	X(PEXTUW, RdRsRt, "pextuw") X(PADDUH, RdRsRt, "padduh") X(PSUBUH, RdRsRt, "psubuh") X(PEXTUH, RdRsRt, "pextuh") \
	X(PADDUB, RdRsRt, "paddub") X(PSUBUB, RdRsRt, "psubub") X(PEXTUB, RdRsRt, "pextub") X(QFSRV, RdRsRt, "qfsrv") \
	X(PABSW, RdRt, "pabsw") X(PABSH, RdRt, "pabsh") \
	/* MMI2 */ \
	X(PMADDW, RdRsRt, "pmaddw") X(PSLLVW, RdRsRt, "psllvw") X(PSRLVW, RdRsRt, "psrlvw") X(PMSUBW, RdRsRt, "pmsubw") \
	X(PINTH, RdRsRt, "pinth") X(PMULTW, RdRsRt, "pmultw") X(PCPYLD, RdRsRt, "pcpyld") X(PMADDH, RdRsRt, "pmaddh") \
	X(PHMADH, RdRsRt, "phmadh") X(PAND, RdRsRt, "pand") X(PXOR, RdRsRt, "pxor") X(PMSUBH, RdRsRt, "pmsubh") \
	X(PHMSBH, RdRsRt, "phmsbh") X(PMULTH, RdRsRt, "pmulth") X(PMFHI, Rd, "pmfhi") X(PMFLO, Rd, "pmflo") \
	X(PDIVW, RsRt, "pdivw") X(PDIVBW, RsRt, "pdivbw") X(PEXEH, RdRt, "pexeh") X(PREVH, RdRt, "prevh") \
	X(PEXEW, RdRt, "pexew") X(PROT3W, RdRt, "prot3w") \
	/* MMI3 */ \
	X(PINTEH, RdRsRt, "pinteh") X(PMULTUW, RdRsRt, "pmultuw") X(PCPYUD, RdRsRt, "pcpyud") X(POR, RdRsRt, "por") \
	X(PNOR, RdRsRt, "pnor") X(PMADDUW, RdRtRs, "pmadduw") X(PSRAVW, RdRtRs, "psravw") X(PMTHI, Rs, "pmthi") \
	X(PMTLO, Rs, "pmtlo") X(PDIVUW, RsRt, "pdivuw") X(PEXCH, RdRt, "pexch") X(PCPYH, RdRt, "pcpyh") X(PEXCW, RdRt, "pexcw") \
	/* COP0 */ \
	X(MFC0, GprCop0, "mfc0") X(MTC0, GprCop0, "mtc0") X(BC0F, Branch, "bc0f") X(BC0T, Branch, "bc0t") \
	X(BC0FL, Branch, "bc0fl") X(BC0TL, Branch, "bc0tl") X(TLBR, Text, "tlbr") X(TLBWI, Text, "tlbwi") \
	X(TLBWR, Text, "tlbwr") X(TLBP, Text, "tlbp") X(ERET, Text, "eret") X(EI, Text, "ei") X(DI, Text, "di") \
	X(COP0_Unknown, Text, "COP0 ??") \
	/* COP1 */ \
	X(MFC1, GprFpr, "mfc1") X(MTC1, GprFpr, "mtc1") X(CFC1, GprFcr, "cfc1") X(CTC1, GprFcr, "ctc1") \
	X(BC1F, Branch, "bc1f") X(BC1T, Branch, "bc1t") X(BC1FL, Branch, "bc1fl") X(BC1TL, Branch, "bc1tl") \
	X(ADD_S, FdFsFt, "add.s") X(SUB_S, FdFsFt, "sub.s") X(MUL_S, FdFsFt, "mul.s") X(DIV_S, FdFsFt, "div.s") \
	X(RSQRT_S, FdFsFt, "rsqrt.s") X(MADD_S, FdFsFt, "madd.s") X(MSUB_S, FdFsFt, "msub.s") X(MAX_S, FdFsFt, "max.s") \
	X(MIN_S, FdFsFt, "min.s") X(SQRT_S, FdFt, "sqrt.s") X(ABS_S, FdFs, "abs.s") X(MOV_S, FdFs, "mov.s") \
	X(NEG_S, FdFs, "neg.s") X(CVT_W, FdFs, "cvt.w.s") X(ADDA_S, FsFt, "adda.s") X(SUBA_S, FsFt, "suba.s") \
	X(MULA_S, FsFt, "mula.s") X(MADDA_S, FsFt, "madda.s") X(MSUBA_S, FsFt, "msuba.s") X(C_F, FsFt, "c.f.s") \
	X(C_EQ, FsFt, "c.eq.s") X(C_LT, FsFt, "c.lt.s") X(C_LE, FsFt, "c.le.s") X(CVT_S, FdFs, "cvt.s.w") \
	X(COP1_Unknown, Text, "FPU ??")

namespace R5900
{
	namespace DisasmRows
	{
// Only the row name is used in this expansion; the layout and text matter where the bodies are
// made. X(SRL, PairSa, "srl") becomes void SRL(std::string& output);. Since the name turns into a
// function, it must be a valid C++ identifier, which is why the list writes ADD_S for "add.s". It
// must also differ from the other names in this namespace, including Row and kRows.
#define R5900_DISASM_DECLARE(row, layout, text) void row(std::string& output);
		// The declarations have to come before kRows, which takes the address of each function. An
		// address is a constant expression even when the body is in another source file, so the
		// table can be built at compile time while the layouts stay out of this header. Adding a
		// row to the list yields its declaration, its table entry and its body together; a new
		// layout additionally needs its function in R5900DisasmPrinters.cpp.
		R5900_DISASM_ROWS(R5900_DISASM_DECLARE)
#undef R5900_DISASM_DECLARE

		struct Row
		{
			// The row's identifier, not the mnemonic it prints: ADD_S is found under "ADD_S" and
			// not under "add.s". The view points at a string literal, which lives as long as the
			// program, so nothing has to own or free it.
			std::string_view name;
			// Not null in any entry of kRows, since it is the address of a declared function. The
			// printer receives only the string to append to; the instruction word, its address and
			// the simplify flag reach it through the shared disasm variables, which must be set
			// before the call.
			DisasmPrinter printer;
		};

		// The list is expanded a second time, now into pairs, so SRL gives {"SRL", &SRL}. Both
		// halves come from the same argument, which keeps a name from being paired with another
		// row's printer. The array length follows from the list, and the comma after the last
		// entry is allowed in an initializer. The entries stand in list order, grouped by opcode
		// table and not sorted by name, so a search cannot stop early or bisect. Being inline, the
		// array is one object shared by all sources that include this header.
		inline constexpr Row kRows[] = {
#define R5900_DISASM_ENTRY(row, layout, text) {#row, &row},
			R5900_DISASM_ROWS(R5900_DISASM_ENTRY)
#undef R5900_DISASM_ENTRY
		};
	} // namespace DisasmRows

	// The printer of the opcode-table row of that name; null for a name without one.
	constexpr DisasmPrinter FindDisasmPrinter(std::string_view row_name)
	{
		// A plain scan from the first entry. When the call is evaluated at compile time the scan
		// costs nothing at run time; with a name known only at run time it still works but walks
		// the list on each call. The first match is returned, and it is the only one, because a
		// row name listed twice would define the same function twice and fail to compile.
		for (const DisasmRows::Row& row : DisasmRows::kRows)
		{
			// The whole name is compared, with its length and case. "MFHI" therefore does not
			// match MFHI1 or PMFHI, and "LD" passes over LDL and LDR, although they stand earlier
			// in the list.
			if (row.name == row_name)
				return row.printer;
		}
		// A misspelled name ends here too and is not reported by this function, so a caller that
		// needs a printer has to test for null. R5900Disassemble makes such a test on the row's
		// pointer before calling it, and appends nothing when it is null.
		return nullptr;
	}
} // namespace R5900
