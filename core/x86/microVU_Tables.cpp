/*
 * Turns one VU instruction word into a call of its op routine by walking constant tables of
 * function pointers. Four entries of the upper table and one of the lower lead to dispatch
 * functions, which take further bits of curWord and call through another table; the lower path can
 * go one level deeper still. Dispatchers pass the state and the pass number on unchanged, so one
 * walk serves analysis and emission alike. Slots without an instruction hold mVUUnknownOp. The
 * word must be in curWord before the call, because the dispatchers and mVUUnknownOp read it from
 * there.
 */
#include "core/x86/microVU_Tables.h"

#include "common/Console.h"
#include "core/x86/microVU.h"

namespace
{
	// As an upper word this has 0x3C in its low six bits and 12 in bits 6-10, which is row 0,
	// column 12 of mVUUpperSubTable, the first undefined slot there. The same bits taken through
	// mVULowerSpecialTable reach mVU_MOVE instead.
	constexpr uint32_t UNDEFINED_BUT_QUIET = 0x8000033C;
} // namespace

void mVU_NOP(MicroVUState&, int)
{
}

void mVUUnknownOp(MicroVUState& mVU, int pass)
{
	const uint32_t w = mVU.curWord;
	if (w == UNDEFINED_BUT_QUIET)
		return;
	// The printed address is in bytes, rounded down to the 8-byte pair: cursor 5 gives 20, which
	// the mask turns into 0x10, the same as for cursor 4.
	if (pass == 0)
		mVU.CurrentInfo().illegal = 1;
	else if (pass == 1)
		Console::Error("microVU%d: Unknown Micro VU opcode called (%x) [%04x]\n", mVU.unitIndex, w,
			(mVU.programs.compile.cursor * 4) & ~7u);
}

// Sub-table n serves the low six bits 0x3C + n. The mask 0x1F matches the 32 columns, so the index
// stays inside the row.
void mVUDispatchUpperSub0(MicroVUState& mVU, int pass) { mVUUpperSubTable[0][(mVU.curWord >> 6) & 0x1F](mVU, pass); }
void mVUDispatchUpperSub1(MicroVUState& mVU, int pass) { mVUUpperSubTable[1][(mVU.curWord >> 6) & 0x1F](mVU, pass); }
void mVUDispatchUpperSub2(MicroVUState& mVU, int pass) { mVUUpperSubTable[2][(mVU.curWord >> 6) & 0x1F](mVU, pass); }
void mVUDispatchUpperSub3(MicroVUState& mVU, int pass) { mVUUpperSubTable[3][(mVU.curWord >> 6) & 0x1F](mVU, pass); }
void mVUDispatchLowerSpecial(MicroVUState& mVU, int pass) { mVULowerSpecialTable[mVU.curWord & 0x3F](mVU, pass); }
void mVUDispatchLowerSpecialSub0(MicroVUState& mVU, int pass)
{
	mVULowerSpecialSubTable[0][(mVU.curWord >> 6) & 0x1F](mVU, pass);
}
void mVUDispatchLowerSpecialSub1(MicroVUState& mVU, int pass)
{
	mVULowerSpecialSubTable[1][(mVU.curWord >> 6) & 0x1F](mVU, pass);
}
void mVUDispatchLowerSpecialSub2(MicroVUState& mVU, int pass)
{
	mVULowerSpecialSubTable[2][(mVU.curWord >> 6) & 0x1F](mVU, pass);
}
void mVUDispatchLowerSpecialSub3(MicroVUState& mVU, int pass)
{
	mVULowerSpecialSubTable[3][(mVU.curWord >> 6) & 0x1F](mVU, pass);
}

#define U mVUUnknownOp
#define ONE_BC(name) mVU_##name, mVU_##name, mVU_##name, mVU_##name

// The extern declarations in the header give these const tables external linkage; without that
// include they would be private to this translation unit.
const mVUOpFunction mVUUpperTable[64] = {
	ONE_BC(ADDbc), ONE_BC(SUBbc), // 0x00
	mVU_MADDbc, mVU_MADDbc, mVU_MADDbc, mVU_MADDw, ONE_BC(MSUBbc), // 0x08
	ONE_BC(MAXbc), ONE_BC(MINIbc), // 0x10
	ONE_BC(MULbc), mVU_MULq, mVU_MAXi, mVU_MULi, mVU_MINIi, // 0x18
	mVU_ADDq, mVU_MADDq, mVU_ADDi, mVU_MADDi, mVU_SUBq, mVU_MSUBq, mVU_SUBi, mVU_MSUBi, // 0x20
	mVU_ADD, mVU_MADD, mVU_MUL, mVU_MAX, mVU_SUB, mVU_MSUB, mVU_OPMSUB, mVU_MINI, // 0x28
	U, U, U, U, U, U, U, U, // 0x30
	U, U, U, U, mVUDispatchUpperSub0, mVUDispatchUpperSub1, mVUDispatchUpperSub2, mVUDispatchUpperSub3, // 0x38
};

// Rows must be counted by hand, here 12 named entries plus 20. A row that is too short still
// compiles and ends in null pointers instead of mVUUnknownOp.
#define UNDEFINED_20 U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U

const mVUOpFunction mVUUpperSubTable[4][32] = {
	{mVU_ADDAbc, mVU_SUBAbc, mVU_MADDAbc, mVU_MSUBAbc, mVU_ITOF0, mVU_FTOI0, mVU_MULAbc, mVU_MULAq, mVU_ADDAq,
		mVU_SUBAq, mVU_ADDA, mVU_SUBA, UNDEFINED_20},
	{mVU_ADDAbc, mVU_SUBAbc, mVU_MADDAbc, mVU_MSUBAbc, mVU_ITOF4, mVU_FTOI4, mVU_MULAbc, mVU_ABS, mVU_MADDAq,
		mVU_MSUBAq, mVU_MADDA, mVU_MSUBA, UNDEFINED_20},
	{mVU_ADDAbc, mVU_SUBAbc, mVU_MADDAbc, mVU_MSUBAbc, mVU_ITOF12, mVU_FTOI12, mVU_MULAbc, mVU_MULAi, mVU_ADDAi,
		mVU_SUBAi, mVU_MULA, mVU_OPMULA, UNDEFINED_20},
	{mVU_ADDAbc, mVU_SUBAbc, mVU_MADDAbc, mVU_MSUBAbc, mVU_ITOF15, mVU_FTOI15, mVU_MULAw, mVU_CLIP, mVU_MADDAi,
		mVU_MSUBAi, U, mVU_NOP, UNDEFINED_20},
};

#define U8 U, U, U, U, U, U, U, U
#define U16 U8, U8

const mVUOpFunction mVULowerTable[128] = {
	mVU_LQ, mVU_SQ, U, U, mVU_ILW, mVU_ISW, U, U, // 0x00
	mVU_IADDIU, mVU_ISUBIU, U, U, U, U, U, U, // 0x08
	mVU_FCEQ, mVU_FCSET, mVU_FCAND, mVU_FCOR, mVU_FSEQ, mVU_FSSET, mVU_FSAND, mVU_FSOR, // 0x10
	mVU_FMEQ, U, mVU_FMAND, mVU_FMOR, mVU_FCGET, U, U, U, // 0x18
	mVU_B, mVU_BAL, U, U, mVU_JR, mVU_JALR, U, U, // 0x20
	mVU_IBEQ, mVU_IBNE, U, U, mVU_IBLTZ, mVU_IBGTZ, mVU_IBLEZ, mVU_IBGEZ, // 0x28
	U16, // 0x30
	mVUDispatchLowerSpecial, U, U, U, U, U, U, U, // 0x40
	U8, U16, U16, U16, // 0x48
};

const mVUOpFunction mVULowerSpecialTable[64] = {
	U16, U16, U16, // 0x00
	mVU_IADD, mVU_ISUB, mVU_IADDI, U, mVU_IAND, mVU_IOR, U, U, // 0x30
	U, U, U, U, mVUDispatchLowerSpecialSub0, mVUDispatchLowerSpecialSub1, mVUDispatchLowerSpecialSub2,
	mVUDispatchLowerSpecialSub3, // 0x38
};

#define UNDEFINED_12 U8, U, U, U, U
#define UNDEFINED_8 U8

// Each row is 12 undefined slots, 5 entries, 8 undefined slots and 7 entries, so MOVE sits at
// column 12 and MFP at 25.
const mVUOpFunction mVULowerSpecialSubTable[4][32] = {
	{UNDEFINED_12, mVU_MOVE, mVU_LQI, mVU_DIV, mVU_MTIR, mVU_RNEXT, UNDEFINED_8, mVU_MFP, mVU_XTOP, mVU_XGKICK,
		mVU_ESADD, mVU_EATANxy, mVU_ESQRT, mVU_ESIN},
	{UNDEFINED_12, mVU_MR32, mVU_SQI, mVU_SQRT, mVU_MFIR, mVU_RGET, UNDEFINED_8, U, mVU_XITOP, U, mVU_ERSADD,
		mVU_EATANxz, mVU_ERSQRT, mVU_EATAN},
	{UNDEFINED_12, U, mVU_LQD, mVU_RSQRT, mVU_ILWR, mVU_RINIT, UNDEFINED_8, U, U, U, mVU_ELENG, mVU_ESUM,
		mVU_ERCPR, mVU_EEXP},
	{UNDEFINED_12, U, mVU_SQD, mVU_WAITQ, mVU_ISWR, mVU_RXOR, UNDEFINED_8, U, U, U, mVU_ERLENG, U, mVU_WAITP, U},
};

#undef U
#undef U8
#undef U16
#undef ONE_BC
#undef UNDEFINED_20
#undef UNDEFINED_12
#undef UNDEFINED_8

static_assert(sizeof(mVUUpperTable) / sizeof(mVUOpFunction) == 64);
static_assert(sizeof(mVULowerTable) / sizeof(mVUOpFunction) == 128);
static_assert(sizeof(mVULowerSpecialTable) / sizeof(mVUOpFunction) == 64);
