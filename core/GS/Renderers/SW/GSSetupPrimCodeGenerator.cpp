/*
 * Emits SSE or AVX machine code that turns the gradients and vertices of one primitive into the
 * steps and constants the scanline function works from. The prologue loads 4.0 into xmm3 and the
 * shift rows from xmm4 up, then the depth, texture and colour parts run in that order, each
 * leaving itself out when the selector has no use for it. The order matters: the sprite path of
 * the depth part leaves a vertex pointer in rax that flat colour reuses, and Gouraud colour
 * overwrites xmm3, which the earlier parts read as 4.0.
 */
#include "core/GS/Renderers/SW/GSSetupPrimCodeGenerator.h"

#include <cstddef>

using namespace Xbyak;
using namespace Xbyak::util;

namespace
{
	// Arguments of the generated function (Windows x64 convention, as its type says).
	const Reg64& vertex_array = rcx;
	const Reg64& index_array = rdx;
	const Reg64& gradient_vertex = r8;
	const Reg64& local_data = r9;

	constexpr int LocalD(int lane, size_t member) { return static_cast<int>(lane * sizeof(GSScanlineLocalData::SkipOffsets) + member); }
	constexpr size_t SKIP_Z = offsetof(GSScanlineLocalData::SkipOffsets, z);
	constexpr size_t SKIP_S = offsetof(GSScanlineLocalData::SkipOffsets, s);
	constexpr size_t SKIP_T = offsetof(GSScanlineLocalData::SkipOffsets, t);
	constexpr size_t SKIP_Q = offsetof(GSScanlineLocalData::SkipOffsets, q);
	constexpr size_t SKIP_RB = offsetof(GSScanlineLocalData::SkipOffsets, rb);
	constexpr size_t SKIP_GA = offsetof(GSScanlineLocalData::SkipOffsets, ga);
	constexpr size_t SKIP_F = offsetof(GSScanlineLocalData::SkipOffsets, f);
} // namespace

isa_native::GSSetupPrimCodeGenerator::GSSetupPrimCodeGenerator(uint64_t key, void* code, size_t max_size)
	: GSNewCodeGenerator(code, max_size)
	, m_sel(key)
{
	const bool fb = m_sel.fwrite || m_sel.ftest;
	m_enable.z = m_sel.zwrite || m_sel.ztest;
	m_enable.f = fb && m_sel.fge;
	m_enable.t = fb && m_sel.tfx != GS_SCANLINE_TFX_NONE;
	// Texture function 1 with texture alpha takes the whole colour from the texture, so no vertex
	// colour is prepared.
	m_enable.c = fb && !(m_sel.tfx == 1 && m_sel.tcc);
	// With notest only start lane 0 gets offsets.
	m_lanes = m_sel.notest ? 1 : 4;
}

Xbyak::Xmm isa_native::GSSetupPrimCodeGenerator::Row(int i) const
{
	return Xmm(4 + i);
}

// Without AVX, b must not be the register d unless a is too, because the copy would overwrite it
// before the multiply.
void isa_native::GSSetupPrimCodeGenerator::MulPS(const Xmm& d, const Xmm& a, const Operand& b)
{
	if (hasAVX)
	{
		actual.vmulps(d, a, b);
	}
	else
	{
		if (d != a)
			movdqa(d, a);
		actual.mulps(d, b);
	}
}

void isa_native::GSSetupPrimCodeGenerator::Emit()
{
	const bool sprite = m_sel.prim == GSScanlinePrimSprite;
	const bool needs_shift = ((m_enable.z || m_enable.f) && !sprite) || m_enable.t || (m_enable.c && m_sel.iip);

	// xmm6 and up belong to the caller in this convention. The full version takes xmm6 and xmm7 as
	// shift rows and xmm8 as the colour mask; with notest only xmm6 is used, as the mask. The
	// extra 8 bytes bring rsp back to the 16-byte alignment that movdqa needs.
	const int saved = m_sel.notest ? 1 : 3;
	actual.sub(rsp, 8 + 16 * saved);
	for (int k = 0; k < saved; k++)
		movdqa(ptr[rsp + 16 * k], Xmm(6 + k));

	if (needs_shift)
	{
		actual.mov(rax, reinterpret_cast<uint64_t>(&g_scanline_constants.lane_shift[0][0]));
		const int rows = m_sel.notest ? 2 : 5;
		for (int r = 0; r < rows; r++)
			movaps(Xmm(3 + r), ptr[rax + 16 * r]);
	}

	EmitDepth();
	EmitTexture();
	EmitColor();

	for (int k = 0; k < saved; k++)
		movdqa(Xmm(6 + k), ptr[rsp + 16 * k]);
	actual.add(rsp, 8 + 16 * saved);
	actual.ret();
}

void isa_native::GSSetupPrimCodeGenerator::EmitDepth()
{
	if (!m_enable.z && !m_enable.f)
		return;

	if (m_sel.prim != GSScanlinePrimSprite)
	{
		if (m_enable.f)
		{
			const Address fog_gradient = ptr[gradient_vertex + offsetof(GSVertexSW, t) + 12];
			if (hasAVX)
			{
				vbroadcastss(xmm1, fog_gradient);
			}
			else
			{
				movss(xmm1, fog_gradient);
				actual.shufps(xmm1, xmm1, 0);
			}
			// Pass -1 makes the group step, the others the offsets per start lane. A gradient of
			// 2.5 gives a group step of 10 and, for start lane 1, the truncated offsets -2, 0, 2,
			// 5.
			for (int i = -1; i < m_lanes; i++)
			{
				MulPS(xmm2, xmm1, i < 0 ? xmm3 : Row(i));
				cvttps2dq(xmm2, xmm2);
				pshuflw(xmm2, xmm2, 0xA0);
				pshufhw(xmm2, xmm2, 0xA0);
				const int offset = i < 0 ? static_cast<int>(offsetof(GSScanlineLocalData, d4.f)) : LocalD(i, SKIP_F);
				movdqa(ptr[local_data + offset], xmm2);
			}
		}

		if (m_enable.z)
		{
			movddup(xmm0, ptr[gradient_vertex + offsetof(GSVertexSW, p) + 8]);
			cvtps2pd(xmm1, xmm3);
			mulpd(xmm1, xmm0);
			movaps(ptr[local_data + offsetof(GSScanlineLocalData, d4.z)], xmm1);

			cvtpd2ps(xmm0, xmm0);
			// The narrowing fills only the two low lanes and zeroes the rest, so the pair is
			// copied up.
			unpcklpd(xmm0, xmm0);
			for (int i = 0; i < m_lanes; i++)
			{
				MulPS(xmm1, xmm0, Row(i));
				movaps(ptr[local_data + LocalD(i, SKIP_Z)], xmm1);
			}
		}
	}
	else
	{
		actual.movzx(eax, word[index_array + 2]);
		actual.shl(eax, 6);
		actual.add(rax, vertex_array);

		if (m_enable.f)
		{
			movaps(xmm0, ptr[rax + offsetof(GSVertexSW, p)]);
			cvttps2dq(xmm1, xmm0);
			// Word 6 is the low half of the last lane of p, where a sprite vertex carries its fog.
			pshufhw(xmm1, xmm1, 0xAA);
			pshufd(xmm1, xmm1, 0xAA);
			movdqa(ptr[local_data + offsetof(GSScanlineLocalData, p.f)], xmm1);
		}

		if (m_enable.z)
		{
			// Sprite depth is copied as integer bits from the last lane of t, so no conversion
			// rounds it.
			movdqa(xmm0, ptr[rax + offsetof(GSVertexSW, t)]);
			pshufd(xmm0, xmm0, 0xFF);
			movdqa(ptr[local_data + offsetof(GSScanlineLocalData, p.z)], xmm0);
		}
	}
}

void isa_native::GSSetupPrimCodeGenerator::EmitTexture()
{
	if (!m_enable.t)
		return;

	movaps(xmm0, ptr[gradient_vertex + offsetof(GSVertexSW, t)]);

	MulPS(xmm1, xmm0, xmm3);
	if (m_sel.fst)
		cvttps2dq(xmm1, xmm1);
	movaps(ptr[local_data + offsetof(GSScanlineLocalData, d4.stq)], xmm1);

	static constexpr uint8_t SHUFFLES[3] = {0x00, 0x55, 0xAA};
	static constexpr size_t MEMBERS[3] = {SKIP_S, SKIP_T, SKIP_Q};
	const int components = m_sel.fst ? 2 : 3;
	for (int j = 0; j < components; j++)
	{
		pshufd(xmm1, xmm0, SHUFFLES[j]);
		for (int i = 0; i < m_lanes; i++)
		{
			MulPS(xmm2, Row(i), xmm1);
			if (m_sel.fst)
				cvttps2dq(xmm2, xmm2);
			movaps(ptr[local_data + LocalD(i, MEMBERS[j])], xmm2);
		}
	}
}

void isa_native::GSSetupPrimCodeGenerator::EmitColor()
{
	if (!m_enable.c)
		return;

	if (m_sel.iip)
	{
		const Xmm mask = m_sel.notest ? xmm6 : xmm8;
		const Address c = ptr[gradient_vertex + offsetof(GSVertexSW, c)];

		movaps(xmm0, c);
		pcmpeqd(mask, mask);
		psrld(mask, 16);

		MulPS(xmm1, xmm0, xmm3);
		cvttps2dq(xmm1, xmm1);
		pshufd(xmm1, xmm1, 0xD8);
		// packusdw clamps negative values to 0, so the upper half of each lane is cleared first:
		// -3 becomes 0x0000FFFD and packs to 0xFFFD, which is -3 again as an i16.
		pand(xmm1, mask);
		packusdw(xmm1, xmm1);
		movdqa(ptr[local_data + offsetof(GSScanlineLocalData, d4.c)], xmm1);

		// Two components per pass: R and B into rb, then G and A into ga.
		static constexpr uint8_t SHUFFLES[2][2] = {{0x00, 0xAA}, {0x55, 0xFF}};
		for (int pass = 0; pass < 2; pass++)
		{
			// The loop below uses xmm0 as scratch, so the gradient is loaded again.
			if (pass == 1)
				movaps(xmm0, c);
			pshufd(xmm2, xmm0, SHUFFLES[pass][0]);
			pshufd(xmm3, xmm0, SHUFFLES[pass][1]);
			for (int i = 0; i < m_lanes; i++)
			{
				MulPS(xmm0, Row(i), xmm2);
				cvttps2dq(xmm0, xmm0);
				pand(xmm0, mask);
				packusdw(xmm0, xmm0);
				MulPS(xmm1, Row(i), xmm3);
				cvttps2dq(xmm1, xmm1);
				pand(xmm1, mask);
				packusdw(xmm1, xmm1);
				punpcklwd(xmm0, xmm1);
				movdqa(ptr[local_data + LocalD(i, pass == 0 ? SKIP_RB : SKIP_GA)], xmm0);
			}
		}
	}
	else
	{
		// For a sprite with depth or fog, rax already points at vertex 1, the same one this table
		// picks.
		if (!(m_sel.prim == GSScanlinePrimSprite && (m_enable.z || m_enable.f)))
		{
			static constexpr int LAST_VERTEX[4] = {0, 1, 2, 1};
			actual.movzx(eax, word[index_array + 2 * LAST_VERTEX[m_sel.prim]]);
			actual.shl(eax, 6);
			actual.add(rax, vertex_array);
		}

		cvttps2dq(xmm0, ptr[rax + offsetof(GSVertexSW, c)]);
		// Interleaving with the swapped halves gives the words R, B, 0, 0, G, A, 0, 0; lanes 0 and
		// 2 are then spread over rb and ga.
		pshufd(xmm1, xmm0, 0x4E);
		punpcklwd(xmm0, xmm1);
		if (m_sel.tfx == GS_SCANLINE_TFX_NONE)
			psrlw(xmm0, 7);
		pshufd(xmm1, xmm0, 0x00);
		pshufd(xmm2, xmm0, 0xAA);
		movdqa(ptr[local_data + offsetof(GSScanlineLocalData, c.rb)], xmm1);
		movdqa(ptr[local_data + offsetof(GSScanlineLocalData, c.ga)], xmm2);
	}
}
