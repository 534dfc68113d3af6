// Code-generation helpers of the vector-unit recompiler: the clamps that pull infinities and NaNs
// back to plus or minus fMax (0x7F7FFFFF), the loads, stores and merges of VU vectors by field
// mask, and the table of SSE arithmetic operations wrapped in the clamps the settings ask for. The
// VIF unpack code generator uses the masked store and merge as well.
//
// Field masks are those of a VU instruction: x = 8, y = 4, z = 2, w = 1; in an XMM register x is
// lane 0. Single-field operations work on lane 0. An empty temporary is a register whose id is
// negative.
#pragma once

#include "common/emitter/x86emitter.h"

#include <cstdint>

struct MicroVUState;

// The unit's clamp settings: overflow, extra overflow and sign overflow.
bool mVUOverflow(const MicroVUState& mVU);
bool mVUExtraOverflow(const MicroVUState& mVU);
bool mVUSignOverflow(const MicroVUState& mVU);

// Infinities to plus or minus fMax, NaNs to plus fMax.
void mVUClampPlain(MicroVUState& mVU, const x86Emitter::RegOperand& reg, int xyzw, bool extra = false);
// Infinities and NaNs to fMax of their own sign; falls back to mVUClampPlain.
void mVUClampSigned(MicroVUState& mVU, const x86Emitter::RegOperand& reg, int xyzw, bool extra = false);

// Loads a VU vector (or, for a single-field mask, that field into lane 0 with the rest zero).
void mVULoadMasked(const x86Emitter::RegOperand& reg, const x86Emitter::IndirectOperand& mem, int xyzw);
// Stores the masked fields; the other words of memory stay. Masks 4, 2, 1 (unless the field is in
// lane 0 already) and 6 shuffle the register itself.
void mVUSaveMasked(
	const x86Emitter::RegOperand& reg, const x86Emitter::IndirectOperand& mem, int xyzw, bool fieldInLane0 = false);
// Copies the masked fields of src into dest. Emits nothing for mask 0 or the same register twice.
// With fieldInLane0 a single y, z or w field is taken from lane 0 of src.
void mVUMergeMasked(
	const x86Emitter::RegOperand& dest, const x86Emitter::RegOperand& src, int xyzw, bool fieldInLane0 = false);

// to = to op from, with temporaries t1 and t2.
using mVUSSEOp = void (*)(MicroVUState& mVU, const x86Emitter::RegOperand& to, const x86Emitter::RegOperand& from,
	const x86Emitter::RegOperand& t1, const x86Emitter::RegOperand& t2);

void mVUSSE_ADDSS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_SUBSS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_MULSS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_MAXSS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_MINSS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_ADDISS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_ADDPS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_SUBPS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_MULPS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_MAXPS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_MINPS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);
void mVUSSE_DIVSS(MicroVUState&, const x86Emitter::RegOperand&, const x86Emitter::RegOperand&,
	const x86Emitter::RegOperand&, const x86Emitter::RegOperand&);

// Indexed by the FMAC operation type 0-5 (add, sub, mul, max, min, add with I), plus 6 when the
// destination mask is not a single field.
extern const mVUSSEOp mVUSSEOps[12];

// VU-exact maximum or minimum (raw bit order, minus zero below plus zero); no clamping.
void mVUMinMaxPS(MicroVUState& mVU, const x86Emitter::RegOperand& to, const x86Emitter::RegOperand& from,
	const x86Emitter::RegOperand& t1, const x86Emitter::RegOperand& t2, bool minimum);
// The same on lane 0; lanes 1-3 of `to` are left with working values.
void mVUMinMaxSS(MicroVUState& mVU, const x86Emitter::RegOperand& to, const x86Emitter::RegOperand& from,
	const x86Emitter::RegOperand& t1, bool minimum);
// ADDSS that first turns the x of an operand 25 or more binary orders below the other's into a
// zero of its own sign. Uses EAX and ECX.
void mVUAddSSExponentCheck(const x86Emitter::RegOperand& to, const x86Emitter::RegOperand& from);
