// The interpreter bodies that the instruction tables name. Each decodes cpuRegs.code, finds pc already
// past the instruction and never writes register 0.
#pragma once

#include "core/InstructionFields.h"

#include <cstdint>

// One list drives the declarations: X is applied to every name, so whoever expands it decides what
// each entry becomes. The instruction tables take the bodies' addresses by these names, so a body
// has to be listed here before a table row can use it. The definitions are spread over several
// source files, for example the branches beside the interpreter loop. Each line except the last
// must end in its backslash, or the list is cut short there.
#define R5900_INTERPRETER_BODIES(X) \
	X(Unknown) X(MMI_Unknown) X(COP0_Unknown) X(COP1_Unknown) X(Unsupported) \
	X(J) X(JAL) X(JR) X(JALR) X(BEQ) X(BNE) X(BLEZ) X(BGTZ) X(BEQL) X(BNEL) X(BLEZL) X(BGTZL) \
	X(BLTZ) X(BGEZ) X(BLTZL) X(BGEZL) X(BLTZAL) X(BGEZAL) X(BLTZALL) X(BGEZALL) \
	X(ADDI) X(ADDIU) X(SLTI) X(SLTIU) X(ANDI) X(ORI) X(XORI) X(LUI) X(DADDI) X(DADDIU) \
	X(LB) X(LBU) X(LH) X(LHU) X(LW) X(LWU) X(LD) X(LQ) X(LWL) X(LWR) X(LDL) X(LDR) \
	X(SB) X(SH) X(SW) X(SD) X(SQ) X(SWL) X(SWR) X(SDL) X(SDR) X(CACHE) X(PREF) X(SYNC) X(COP2) X(LQC2) X(SQC2) \
	X(SLL) X(SRL) X(SRA) X(SLLV) X(SRLV) X(SRAV) X(DSLL) X(DSRL) X(DSRA) X(DSLL32) X(DSRL32) X(DSRA32) \
	X(DSLLV) X(DSRLV) X(DSRAV) X(MOVZ) X(MOVN) X(SYSCALL) X(BREAK) \
	X(MFHI) X(MTHI) X(MFLO) X(MTLO) X(MULT) X(MULTU) X(DIV) X(DIVU) \
	X(ADD) X(ADDU) X(SUB) X(SUBU) X(AND) X(OR) X(XOR) X(NOR) X(SLT) X(SLTU) \
	X(DADD) X(DADDU) X(DSUB) X(DSUBU) X(MFSA) X(MTSA) X(MTSAB) X(MTSAH) \
	X(TGE) X(TGEU) X(TLT) X(TLTU) X(TEQ) X(TNE) X(TGEI) X(TGEIU) X(TLTI) X(TLTIU) X(TEQI) X(TNEI) \
	X(MFC0) X(MTC0) X(BC0F) X(BC0T) X(BC0FL) X(BC0TL) X(TLBR) X(TLBWI) X(TLBWR) X(TLBP) X(ERET) X(EI) X(DI) \
	X(MFC1) X(CFC1) X(MTC1) X(CTC1) X(BC1F) X(BC1T) X(BC1FL) X(BC1TL) X(LWC1) X(SWC1) \
	X(ADD_S) X(SUB_S) X(MUL_S) X(DIV_S) X(SQRT_S) X(ABS_S) X(MOV_S) X(NEG_S) X(RSQRT_S) \
	X(ADDA_S) X(SUBA_S) X(MULA_S) X(MADD_S) X(MSUB_S) X(MADDA_S) X(MSUBA_S) X(CVT_W) X(CVT_S) \
	X(MAX_S) X(MIN_S) X(C_F) X(C_EQ) X(C_LT) X(C_LE) \
	X(MADD) X(MADDU) X(MADD1) X(MADDU1) X(MULT1) X(MULTU1) X(DIV1) X(DIVU1) X(MFHI1) X(MFLO1) X(MTHI1) X(MTLO1) \
	X(PMFHI) X(PMFLO) X(PMTHI) X(PMTLO) X(PAND) X(POR) X(PXOR) X(PNOR) X(PCPYLD) X(PCPYUD) X(PCPYH) X(PLZCW) \
	X(PSLLH) X(PSRLH) X(PSRAH) X(PSLLW) X(PSRLW) X(PSRAW) X(PSLLVW) X(PSRLVW) X(PSRAVW) \
	X(PADDW) X(PADDH) X(PADDB) X(PSUBW) X(PSUBH) X(PSUBB) X(PADDSW) X(PADDSH) X(PADDSB) \
	X(PSUBSW) X(PSUBSH) X(PSUBSB) X(PADDUW) X(PADDUH) X(PADDUB) X(PSUBUW) X(PSUBUH) X(PSUBUB) \
	X(PCGTW) X(PCGTH) X(PCGTB) X(PCEQW) X(PCEQH) X(PCEQB) X(PMAXW) X(PMAXH) X(PMINW) X(PMINH) \
	X(PABSW) X(PABSH) X(PADSBH) X(PEXT5) X(PPAC5) \
	X(PEXTLW) X(PEXTUW) X(PEXTLH) X(PEXTUH) X(PEXTLB) X(PEXTUB) X(PPACW) X(PPACH) X(PPACB) \
	X(PINTH) X(PINTEH) X(PEXEH) X(PEXCH) X(PREVH) X(PEXEW) X(PEXCW) X(PROT3W) X(QFSRV) \
	X(PMULTW) X(PMULTUW) X(PMADDW) X(PMADDUW) X(PMSUBW) X(PDIVW) X(PDIVUW) X(PDIVBW) \
	X(PMULTH) X(PMADDH) X(PMSUBH) X(PHMADH) X(PHMSBH) X(PMFHL) X(PMTHL)

namespace R5900::Interpreter::OpcodeImpl
{
// Turns an entry such as X(ADDU) into "void ADDU();". The bodies take no arguments and return
// nothing, since operands and results pass through cpuRegs; this gives them all one signature for
// the table rows. The helper macro is removed after use, while the list stays available to
// includers.
#define R5900_DECLARE_BODY(name) void name();
	R5900_INTERPRETER_BODIES(R5900_DECLARE_BODY)
#undef R5900_DECLARE_BODY
} // namespace R5900::Interpreter::OpcodeImpl

// Decoding helpers shared by the body files.
namespace R5900::Interpreter
{
	// These take the instruction word as an argument instead of reading cpuRegs.code, so they work
	// on any word.
	inline uint32_t CodeRs(uint32_t code) { return InstructionFields::Rs(code); }
	inline uint32_t CodeRt(uint32_t code) { return InstructionFields::Rt(code); }
	inline uint32_t CodeRd(uint32_t code) { return InstructionFields::Rd(code); }
	inline uint32_t CodeSa(uint32_t code) { return InstructionFields::Sa(code); }
	// The signed form, for arithmetic, comparisons, addresses and branch offsets: 0xFFFF reads as
	// -1.
	inline int32_t CodeImm(uint32_t code) { return InstructionFields::Imm(code); }
	// The unsigned form, for the logical operations, LUI and the SA moves: 0xFFFF reads as 65535.
	inline uint32_t CodeImmU(uint32_t code) { return InstructionFields::ImmU(code); }
} // namespace R5900::Interpreter
