// GSNewCodeGenerator: the emitter base of the software renderer's code generators. It drives an
// assembler writing straight into a caller-given buffer and offers one method per vector
// instruction the generators use, choosing the VEX encoding when the processor record allows AVX
// and the legacy SSE encoding otherwise; two-operand methods keep the destination as first source
// in both encodings, so one generator body computes the same on either.
//
// The assembler never throws (XBYAK_NO_EXCEPTION, set for the whole library): an operand it rejects
// emits nothing and leaves its thread-local error state set. Callers clear the state before a
// function and read it afterwards (ClearError / HasError).
#pragma once

#ifndef XBYAK_NO_EXCEPTION
#error "XBYAK_NO_EXCEPTION must be defined for every user of the assembler"
#endif
#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstdint>

class GSNewCodeGenerator
{
public:
	using Xmm = Xbyak::Xmm;
	using Operand = Xbyak::Operand;
	using Address = Xbyak::Address;

	// Writes at `code`, at most `max_size` bytes; never allocates or grows.
	GSNewCodeGenerator(void* code, size_t max_size);

	Xbyak::CodeGenerator actual;
	const bool hasAVX;
	const bool hasAVX2;
	const bool hasFMA;

	// Assembler error state of this thread.
	static void ClearError() { Xbyak::ClearError(); }
	static bool HasError() { return Xbyak::GetError() != Xbyak::ERR_NONE; }
	static const char* ErrorString() { return Xbyak::ConvertErrorToString(Xbyak::GetError()); }

	const uint8_t* GetCode() const { return actual.getCode(); }
	size_t GetSize() const { return actual.getSize(); }

#define GSNCG_UNARY(name) \
	void name(const Xmm& d, const Operand& s) \
	{ \
		if (hasAVX) \
			actual.v##name(d, s); \
		else \
			actual.name(d, s); \
	}
#define GSNCG_BINARY(name) \
	void name(const Xmm& d, const Operand& s) \
	{ \
		if (hasAVX) \
			actual.v##name(d, d, s); \
		else \
			actual.name(d, s); \
	}
#define GSNCG_SHUFFLE(name) \
	void name(const Xmm& d, const Operand& s, uint8_t imm) \
	{ \
		if (hasAVX) \
			actual.v##name(d, s, imm); \
		else \
			actual.name(d, s, imm); \
	}
#define GSNCG_SHIFT(name) \
	void name(const Xmm& d, int imm) \
	{ \
		if (hasAVX) \
			actual.v##name(d, d, static_cast<uint8_t>(imm)); \
		else \
			actual.name(d, imm); \
	}

	// Loads and stores (register or memory in either place, one a register).
	void movaps(const Xmm& d, const Operand& s) { hasAVX ? actual.vmovaps(d, s) : actual.movaps(d, s); }
	void movaps(const Address& d, const Xmm& s) { hasAVX ? actual.vmovaps(d, s) : actual.movaps(d, s); }
	void movdqa(const Xmm& d, const Operand& s) { hasAVX ? actual.vmovdqa(d, s) : actual.movdqa(d, s); }
	void movdqa(const Address& d, const Xmm& s) { hasAVX ? actual.vmovdqa(d, s) : actual.movdqa(d, s); }
	void movss(const Xmm& d, const Address& s) { hasAVX ? actual.vmovss(d, s) : actual.movss(d, s); }

	GSNCG_UNARY(movddup)
	GSNCG_UNARY(pmovzxbw)
	GSNCG_UNARY(cvttps2dq)
	GSNCG_UNARY(cvtps2dq)
	GSNCG_UNARY(cvtdq2ps)
	GSNCG_UNARY(cvtps2pd)
	GSNCG_UNARY(cvtpd2ps)
	GSNCG_UNARY(cvtpd2dq)
	GSNCG_UNARY(cvttpd2dq)

	GSNCG_SHUFFLE(pshufd)
	GSNCG_SHUFFLE(pshuflw)
	GSNCG_SHUFFLE(pshufhw)

	GSNCG_SHIFT(psllw)
	GSNCG_SHIFT(psraw)
	GSNCG_SHIFT(pslld)
	GSNCG_SHIFT(psrld)

	void psrlw(const Xmm& d, int imm) { hasAVX ? actual.vpsrlw(d, d, static_cast<uint8_t>(imm)) : actual.psrlw(d, imm); }
	void psrlw(const Xmm& d, const Operand& s) { hasAVX ? actual.vpsrlw(d, d, s) : actual.psrlw(d, s); }
	void psrad(const Xmm& d, int imm) { hasAVX ? actual.vpsrad(d, d, static_cast<uint8_t>(imm)) : actual.psrad(d, imm); }
	void psrad(const Xmm& d, const Operand& s) { hasAVX ? actual.vpsrad(d, d, s) : actual.psrad(d, s); }

	GSNCG_BINARY(pmulhw)
	GSNCG_BINARY(psubw)
	GSNCG_BINARY(paddw)
	GSNCG_BINARY(pmullw)
	GSNCG_BINARY(packuswb)
	GSNCG_BINARY(pand)
	GSNCG_BINARY(pandn)
	GSNCG_BINARY(por)
	GSNCG_BINARY(pxor)
	GSNCG_BINARY(punpcklwd)
	GSNCG_BINARY(punpckhwd)
	GSNCG_BINARY(punpckldq)
	GSNCG_BINARY(punpckhdq)
	GSNCG_BINARY(punpcklqdq)
	GSNCG_BINARY(unpcklpd)
	GSNCG_BINARY(packssdw)
	GSNCG_BINARY(packusdw)
	GSNCG_BINARY(paddd)
	GSNCG_BINARY(psubd)
	GSNCG_BINARY(paddusb)
	GSNCG_BINARY(pmaxsw)
	GSNCG_BINARY(pminsw)
	GSNCG_BINARY(pminud)
	GSNCG_BINARY(pcmpeqw)
	GSNCG_BINARY(pcmpeqd)
	GSNCG_BINARY(pcmpgtd)
	GSNCG_BINARY(mulps)
	GSNCG_BINARY(mulpd)
	GSNCG_BINARY(addps)
	GSNCG_BINARY(subps)

#undef GSNCG_UNARY
#undef GSNCG_BINARY
#undef GSNCG_SHUFFLE
#undef GSNCG_SHIFT

	void cvttsd2si(const Xbyak::Reg64& d, const Operand& s) { hasAVX ? actual.vcvttsd2si(d, s) : actual.cvttsd2si(d, s); }

	// Byte blend with the mask in xmm0: d takes s's byte where the mask byte has bit 7 set.
	void pblendvb(const Xmm& d, const Operand& s)
	{
		if (hasAVX)
			actual.vpblendvb(d, d, s, Xbyak::util::xmm0);
		else
			actual.pblendvb(d, s);
	}

	// VEX-only forms: without their level they report an assertion and emit nothing.
	void vpsllw(const Xmm& d, const Xmm& s, uint8_t imm);
	void vpsrlw(const Xmm& d, const Xmm& s, uint8_t imm);
	void vpslld(const Xmm& d, const Xmm& s, uint8_t imm);
	void vpsrld(const Xmm& d, const Xmm& s, uint8_t imm);
	void vpsrad(const Xmm& d, const Xmm& s, uint8_t imm);
	void vpand(const Xmm& d, const Xmm& a, const Operand& b);
	void vbroadcastss(const Xmm& d, const Address& s);
	void vpbroadcastd(const Xmm& d, const Operand& s);
	void vpbroadcastw(const Xmm& d, const Operand& s);

	// Leaves the pixel group (jumps to the label "step") when every byte's sign bit of `test` is set.
	void JumpIfAllFailed(const Xmm& test);
	// a = (b AND mask) OR (a AND NOT mask); b and mask are overwritten.
	void BlendByMask(const Xmm& a, const Xmm& b, const Xmm& mask);
	// b keeps its bytes where xmm0's byte has bit 7 set and takes a's elsewhere; a is overwritten without AVX.
	void BlendBytesReverse(const Xmm& b, const Xmm& a);
	// l = low bytes of src's 16-bit lanes, h = high bytes; src may be l or h.
	void SplitBytes(const Xmm& l, const Xmm& h, const Xmm& src);

private:
	bool RequireLevel(bool ok, const char* function);
};
