/*
 * Emits the instruction sequences that depend on the processor's vector level, which the
 * constructor fixes for the generator's lifetime. VEX-only shifts, masks and broadcasts pass
 * through one level check before anything is emitted. The blend and split helpers reach the same
 * result with either encoding, using some of their operands as scratch.
 */
#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"

#include "core/GS/GSCpuFeatures.h"

#include "common/Assertions.h"

GSNewCodeGenerator::GSNewCodeGenerator(void* code, size_t max_size)
	: actual(max_size, code)
	, hasAVX(g_cpu_features.vector_isa >= 1)
	, hasAVX2(g_cpu_features.vector_isa >= 2)
	, hasFMA(g_cpu_features.has_fma != 0)
{
}

bool GSNewCodeGenerator::RequireLevel(bool ok, const char* function)
{
	// The result goes back to the caller, which skips the instruction when it is false; the AVX2
	// broadcasts report this same text.
	if (!ok)
		Assertions::OnAssertFailed("GS/Renderers/SW/GSNewCodeGenerator", __LINE__, function, "used AVX instruction in SSE code");
	return ok;
}

void GSNewCodeGenerator::vpsllw(const Xmm& d, const Xmm& s, uint8_t imm)
{
	if (RequireLevel(hasAVX, "GSNewCodeGenerator::vpsllw"))
		actual.vpsllw(d, s, imm);
}

void GSNewCodeGenerator::vpsrlw(const Xmm& d, const Xmm& s, uint8_t imm)
{
	if (RequireLevel(hasAVX, "GSNewCodeGenerator::vpsrlw"))
		actual.vpsrlw(d, s, imm);
}

void GSNewCodeGenerator::vpslld(const Xmm& d, const Xmm& s, uint8_t imm)
{
	if (RequireLevel(hasAVX, "GSNewCodeGenerator::vpslld"))
		actual.vpslld(d, s, imm);
}

void GSNewCodeGenerator::vpsrld(const Xmm& d, const Xmm& s, uint8_t imm)
{
	if (RequireLevel(hasAVX, "GSNewCodeGenerator::vpsrld"))
		actual.vpsrld(d, s, imm);
}

void GSNewCodeGenerator::vpsrad(const Xmm& d, const Xmm& s, uint8_t imm)
{
	if (RequireLevel(hasAVX, "GSNewCodeGenerator::vpsrad"))
		actual.vpsrad(d, s, imm);
}

void GSNewCodeGenerator::vpand(const Xmm& d, const Xmm& a, const Operand& b)
{
	if (RequireLevel(hasAVX, "GSNewCodeGenerator::vpand"))
		actual.vpand(d, a, b);
}

void GSNewCodeGenerator::vbroadcastss(const Xmm& d, const Address& s)
{
	if (RequireLevel(hasAVX, "GSNewCodeGenerator::vbroadcastss"))
		actual.vbroadcastss(d, s);
}

void GSNewCodeGenerator::vpbroadcastd(const Xmm& d, const Operand& s)
{
	if (RequireLevel(hasAVX2, "GSNewCodeGenerator::vpbroadcastd"))
		actual.vpbroadcastd(d, s);
}

void GSNewCodeGenerator::vpbroadcastw(const Xmm& d, const Operand& s)
{
	if (RequireLevel(hasAVX2, "GSNewCodeGenerator::vpbroadcastw"))
		actual.vpbroadcastw(d, s);
}

void GSNewCodeGenerator::JumpIfAllFailed(const Xmm& test)
{
	using namespace Xbyak::util;
	if (hasAVX)
		actual.vpmovmskb(eax, test);
	else
		actual.pmovmskb(eax, test);
	// The mask holds one bit per byte, 32 for a YMM register and 16 for an XMM one. The previous
	// value of eax is lost.
	actual.cmp(eax, test.isYMM() ? 0xFFFFFFFF : 0xFFFF);
	actual.je("step", Xbyak::CodeGenerator::T_NEAR);
}

void GSNewCodeGenerator::BlendByMask(const Xmm& a, const Xmm& b, const Xmm& mask)
{
	// b must be masked first, because pandn then replaces mask with NOT mask AND a.
	pand(b, mask);
	pandn(mask, a);
	if (hasAVX)
	{
		actual.vpor(a, b, mask);
	}
	else
	{
		por(b, mask);
		movdqa(a, b);
	}
}

void GSNewCodeGenerator::BlendBytesReverse(const Xmm& b, const Xmm& a)
{
	if (hasAVX)
	{
		actual.vpblendvb(b, a, b, Xbyak::util::xmm0);
	}
	else
	{
		// The legacy form writes its first operand, so the result is built in a and then copied.
		pblendvb(a, b);
		movdqa(b, a);
	}
}

void GSNewCodeGenerator::SplitBytes(const Xmm& l, const Xmm& h, const Xmm& src)
{
	if (hasAVX)
	{
		// The half that overwrites src must be written last. A lane 0xABCD gives h = 0x00AB and l
		// = 0xCD00, which the final shift turns into 0x00CD.
		if (src == h)
		{
			vpsllw(l, src, 8);
			vpsrlw(h, src, 8);
		}
		else
		{
			vpsrlw(h, src, 8);
			vpsllw(l, src, 8);
		}
		psrlw(l, 8);
	}
	else
	{
		if (src == h)
			movdqa(l, src);
		else if (src == l)
			movdqa(h, src);
		else
		{
			movdqa(l, src);
			movdqa(h, src);
		}
		psllw(l, 8);
		psrlw(l, 8);
		psrlw(h, 8);
	}
}
