// microVU's op tables: every instruction word reaches its op routine through a small tree of
// constant tables indexed by opcode fields. An op routine reads the word from the state's curWord
// and the pair's position from the compile cursor; pass 0 analyses, 1 emits, 3 is the flag-use
// scan, and any other pass does nothing.
#pragma once

#include <cstdint>

struct MicroVUState;

using mVUOpFunction = void (*)(MicroVUState& mVU, int pass);

// Upper instructions. The broadcast forms (x, y, z, w) of one instruction share a routine ("bc"),
// except MADDw and MULAw.
#define MICROVU_UPPER_OPS(X) \
	X(ADDbc) X(SUBbc) X(MADDbc) X(MADDw) X(MSUBbc) X(MAXbc) X(MINIbc) X(MULbc) X(MULq) X(MAXi) X(MULi) X(MINIi) \
	X(ADDq) X(MADDq) X(ADDi) X(MADDi) X(SUBq) X(MSUBq) X(SUBi) X(MSUBi) X(ADD) X(MADD) X(MUL) X(MAX) X(SUB) \
	X(MSUB) X(OPMSUB) X(MINI) X(ADDAbc) X(SUBAbc) X(MADDAbc) X(MSUBAbc) X(ITOF0) X(ITOF4) X(ITOF12) X(ITOF15) \
	X(FTOI0) X(FTOI4) X(FTOI12) X(FTOI15) X(MULAbc) X(MULAw) X(MULAq) X(ABS) X(MULAi) X(CLIP) X(ADDAq) \
	X(MADDAq) X(ADDAi) X(MADDAi) X(SUBAq) X(MSUBAq) X(SUBAi) X(MSUBAi) X(ADDA) X(MADDA) X(MULA) X(SUBA) \
	X(MSUBA) X(OPMULA)

#define MICROVU_LOWER_OPS(X) \
	X(LQ) X(SQ) X(ILW) X(ISW) X(IADDIU) X(ISUBIU) X(FCEQ) X(FCSET) X(FCAND) X(FCOR) X(FSEQ) X(FSSET) X(FSAND) \
	X(FSOR) X(FMEQ) X(FMAND) X(FMOR) X(FCGET) X(B) X(BAL) X(JR) X(JALR) X(IBEQ) X(IBNE) X(IBLTZ) X(IBGTZ) \
	X(IBLEZ) X(IBGEZ) X(IADD) X(ISUB) X(IADDI) X(IAND) X(IOR) X(MOVE) X(MR32) X(LQI) X(SQI) X(LQD) X(SQD) \
	X(DIV) X(SQRT) X(RSQRT) X(WAITQ) X(MTIR) X(MFIR) X(ILWR) X(ISWR) X(RNEXT) X(RGET) X(RINIT) X(RXOR) X(MFP) \
	X(XTOP) X(XITOP) X(XGKICK) X(ESADD) X(ERSADD) X(ELENG) X(ERLENG) X(EATANxy) X(EATANxz) X(ESUM) X(ESQRT) \
	X(ERSQRT) X(ERCPR) X(WAITP) X(ESIN) X(EATAN) X(EEXP)

#define MICROVU_DECLARE_OP(name) void mVU_##name(MicroVUState& mVU, int pass);
MICROVU_UPPER_OPS(MICROVU_DECLARE_OP)
MICROVU_LOWER_OPS(MICROVU_DECLARE_OP)
#undef MICROVU_DECLARE_OP

// Upper NOP: nothing in any pass.
void mVU_NOP(MicroVUState& mVU, int pass);
// Every undefined encoding: pass 0 marks the pair illegal, pass 1 reports it. The word 0x8000033C
// is left alone.
void mVUUnknownOp(MicroVUState& mVU, int pass);

void mVUDispatchUpperSub0(MicroVUState& mVU, int pass);
void mVUDispatchUpperSub1(MicroVUState& mVU, int pass);
void mVUDispatchUpperSub2(MicroVUState& mVU, int pass);
void mVUDispatchUpperSub3(MicroVUState& mVU, int pass);
void mVUDispatchLowerSpecial(MicroVUState& mVU, int pass);
void mVUDispatchLowerSpecialSub0(MicroVUState& mVU, int pass);
void mVUDispatchLowerSpecialSub1(MicroVUState& mVU, int pass);
void mVUDispatchLowerSpecialSub2(MicroVUState& mVU, int pass);
void mVUDispatchLowerSpecialSub3(MicroVUState& mVU, int pass);

extern const mVUOpFunction mVUUpperTable[64];
extern const mVUOpFunction mVUUpperSubTable[4][32];
extern const mVUOpFunction mVULowerTable[128];
extern const mVUOpFunction mVULowerSpecialTable[64];
extern const mVUOpFunction mVULowerSpecialSubTable[4][32];

