#include "core/x86/microVUMisc.h"

using namespace x86Emitter;

namespace
{
	// BLENDPS numbers the lanes from x = bit 0 up.
	uint8_t BlendImmediate(int xyzw)
	{
		return static_cast<uint8_t>(((xyzw & 8) >> 3) | ((xyzw & 4) >> 1) | ((xyzw & 2) << 1) | ((xyzw & 1) << 3));
	}

	IndirectOperand Offset(const IndirectOperand& mem, int64_t bytes)
	{
		IndirectOperand m = mem;
		m.displacement += bytes;
		return m;
	}
} // namespace

void mVUMergeMasked(const RegOperand& dest, const RegOperand& src, int xyzw)
{
	xyzw &= 15;
	if (xyzw == 0 || dest.id == src.id)
		return;
	if (xyzw == 15)
		EmitSIMDMove_RR(SIMD::MOVAPS, dest, src);
	else if (xyzw == 8)
		EmitMOVSS3(dest, dest, src);
	else
		SIMD::BLENDPS.Emit3Imm(dest, dest, src, BlendImmediate(xyzw));
}

void mVUStoreMasked(const RegOperand& reg, const IndirectOperand& mem, int xyzw)
{
	xyzw &= 15;
	if (xyzw == 15)
	{
		EmitSIMDImplMem(SIMD::MOVAPS.aligned_store, reg, reg, mem, 0);
		return;
	}
	// x and y as one quadword, z and w as one, single lanes with scalar stores.
	if ((xyzw & 12) == 12)
		EmitMOVQ_MX(Offset(mem, 0), reg);
	else if (xyzw & 8)
		EmitMOVSS_MR(Offset(mem, 0), reg);
	else if (xyzw & 4)
		EmitEXTRACTPS(Offset(mem, 4), reg, 1);
	if ((xyzw & 3) == 3)
		EmitPEXTRQ_M(Offset(mem, 8), reg, 1);
	else if (xyzw & 2)
		EmitEXTRACTPS(Offset(mem, 8), reg, 2);
	else if (xyzw & 1)
		EmitEXTRACTPS(Offset(mem, 12), reg, 3);
}
