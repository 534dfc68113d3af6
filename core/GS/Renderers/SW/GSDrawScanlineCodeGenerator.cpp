#include "core/GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include "core/GS/Renderers/SW/GSDrawScanline.h"

#include <cstddef>

using namespace Xbyak;
using namespace Xbyak::util;

namespace
{
	// Register roles (see the header).
	const Reg64& r_local = r10;
	const Reg64& r_clut = r11;
	const Reg64& r_global = r12;
	const Reg64& r_tex = r13;
	const Reg64& r_const = r14;
	const Reg64& r_vm = r9;
	const Reg64& r_zaddr = r8;
	const Reg64& r_faddr = rbx;
	const Xmm& x_test = xmm15;

	// The frame: [rsp] the run's top (dithering), [rsp + 4] which sampling buffer holds the current
	// group, [rsp + 8] the ten saved vector registers, then two sampling buffers of a group: its
	// texel indexes (four rows of four) and its bilinear weights (u, v). Without the sampling worked
	// out one group ahead only the first buffer is used.
	constexpr int SAMPLE_BUFFER = 168;
	constexpr int TEXEL_INDEX = 0;
	constexpr int WEIGHT_U = 64;
	constexpr int WEIGHT_V = 80;
	constexpr int SAMPLE_BUFFER_SIZE = 96;
	constexpr int STACK = SAMPLE_BUFFER + 2 * SAMPLE_BUFFER_SIZE + 8;
	static_assert(STACK % 16 == 0 && SAMPLE_BUFFER % 16 == 8);

	// The wide sampling's buffers: left and right texel indexes (top row then bottom row, 32 bytes
	// each), the horizontal weights as byte pairs, the vertical weights, a word whose bits are all
	// set when every right texel follows its left one, and s / q and t / q of the group after the
	// next (divided two groups ahead, so that the division's latency is out of the way). The frame
	// is aligned so that rsp is 24 past a multiple of 32: the vector save area stays 16-byte
	// aligned and the buffers 32-byte.
	constexpr int WIDE_LEFT = 0;
	constexpr int WIDE_RIGHT = 32;
	constexpr int WIDE_WEIGHT_U = 64;
	constexpr int WIDE_WEIGHT_V = 96;
	constexpr int WIDE_PAIRS = 128;
	constexpr int WIDE_QUOTIENT = 160;
	constexpr int WIDE_BUFFER_SIZE = 192;
	constexpr int WIDE_SAVED_RSP = SAMPLE_BUFFER + 2 * WIDE_BUFFER_SIZE;
	constexpr int WIDE_STACK = WIDE_SAVED_RSP + 32;
	static_assert(WIDE_STACK % 32 == 8 && (WIDE_STACK - SAMPLE_BUFFER) % 32 == 0 && WIDE_BUFFER_SIZE % 32 == 0);

#define LOCAL(member) static_cast<int>(offsetof(GSScanlineLocalData, member))
#define GLOBAL(member) static_cast<int>(offsetof(GSScanlineGlobalData, member))
#define SKIP(member) static_cast<int>(offsetof(GSScanlineLocalData::SkipOffsets, member))

	constexpr int TEST_MASKS = static_cast<int>(offsetof(GSScanlineConstants, test_masks));
	constexpr int LOG2_COEF = static_cast<int>(offsetof(GSScanlineConstants, log2_coef));
	constexpr int HALF_TEXEL = static_cast<int>(offsetof(GSScanlineConstants, half_texel));
	constexpr int WORD_FF = static_cast<int>(offsetof(GSScanlineConstants, word_ff));
	constexpr int WORD_ONE = static_cast<int>(offsetof(GSScanlineConstants, word_one));
	constexpr int ZERO = TEST_MASKS; // the row that rejects nothing
	constexpr int SIGN_BIT = static_cast<int>(offsetof(GSScanlineConstants, sign_bit));
	constexpr int HALF_TEXEL_WIDE = static_cast<int>(offsetof(GSScanlineConstants, half_texel_wide));
	constexpr int WORD_255 = static_cast<int>(offsetof(GSScanlineConstants, word_255));
	constexpr int WORD_16 = static_cast<int>(offsetof(GSScanlineConstants, word_16));
	constexpr int TEXEL_PAIR_ORDER = static_cast<int>(offsetof(GSScanlineConstants, texel_pair_order));
	constexpr int WEIGHT_SPREAD = static_cast<int>(offsetof(GSScanlineConstants, weight_spread));
	constexpr int WORD_FF_WIDE = static_cast<int>(offsetof(GSScanlineConstants, word_ff_wide));

	alignas(16) const uint64_t s_depth_bias[2] = {GS_SCANLINE_DEPTH_BIAS_BITS, GS_SCANLINE_DEPTH_BIAS_BITS};
} // namespace

isa_native::GSDrawScanlineCodeGenerator::GSDrawScanlineCodeGenerator(uint64_t key, void* code, size_t max_size)
	: GSNewCodeGenerator(code, max_size)
	, m_sel(key)
{
	m_use_lod = m_sel.mmin != 0;
	m_fb = m_sel.fwrite || m_sel.ftest;
	m_zb = m_sel.zwrite || m_sel.ztest;
	m_textured = m_fb && m_sel.tfx != GS_SCANLINE_TFX_NONE;
	m_colored = m_fb && !(m_sel.tfx == 1 && m_sel.tcc);
	m_sprite = m_sel.prim == GSScanlinePrimSprite;
	m_depth_in_regs = !m_textured;
	m_next_uv = m_textured && !m_use_lod;
	m_wide = m_next_uv && m_sel.ltf && !m_sel.tlu && hasAVX2;
	m_wide_modulate = m_wide && m_sel.tfx == 0;
	m_buffer_size = m_wide ? WIDE_BUFFER_SIZE : SAMPLE_BUFFER_SIZE;

	// Fog, blending, anti-aliasing, dithering and the alpha test read the colour before the pack;
	// without colour clamping the pack takes the low bytes.
	m_rb_clamped_by_pack = m_sel.fwrite && m_sel.colclamp && !m_sel.fge && !m_sel.abe && !m_sel.aa1 &&
						   !(m_sel.dthe && m_sel.fpsm == 2);
	m_ga_clamped_by_pack = m_rb_clamped_by_pack && !AlphaTestEmitted(m_sel);
}

bool isa_native::GSDrawScanlineCodeGenerator::AlphaTestEmitted(GSScanlineSelector sel)
{
	if (sel.atst == 1)
		return false;
	switch (sel.afail)
	{
		case 0: return true;
		case 1: return sel.zwrite;
		case 2: return sel.fwrite;
		default: return sel.zwrite || sel.fpsm != 1;
	}
}

bool isa_native::GSDrawScanlineCodeGenerator::NeedsPlainFunction(GSScanlineSelector sel)
{
	const bool textured = (sel.fwrite || sel.ftest) && sel.tfx != GS_SCANLINE_TFX_NONE;
	if (!textured)
		return false;
	if (sel.fst && sel.mmin && !sel.lcm)
		return true;
	if (!sel.fst && sel.ltf && sel.mmin == 0 && sel.prim == GSScanlinePrimSprite)
		return true;
	return false;
}

// ---------------------------------------------------------------------------------------------------
// Helpers

void isa_native::GSDrawScanlineCodeGenerator::Move(const Xmm& d, const Xmm& s)
{
	if (d.getIdx() != s.getIdx())
		movdqa(d, s);
}

void isa_native::GSDrawScanlineCodeGenerator::Broadcast32(const Xmm& d, uint32_t value)
{
	actual.mov(eax, value);
	movd(d, eax);
	pshufd(d, d, 0);
}

void isa_native::GSDrawScanlineCodeGenerator::ShiftRightWords(const Xmm& d, const Xmm& s, int count)
{
	if (hasAVX)
	{
		vpsrlw(d, s, static_cast<uint8_t>(count));
	}
	else
	{
		Move(d, s);
		psrlw(d, count);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::ShiftRightDwords(const Xmm& d, const Xmm& s, int count)
{
	if (hasAVX)
	{
		vpsrld(d, s, static_cast<uint8_t>(count));
	}
	else
	{
		Move(d, s);
		psrld(d, count);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::Clamp8(const Xmm& d)
{
	// min(max(d, 0), 255): what packing with unsigned saturation and widening give, without the
	// shuffles.
	pmaxsw(d, ptr[r_const + ZERO]);
	pminsw(d, ptr[r_const + WORD_FF]);
}

void isa_native::GSDrawScanlineCodeGenerator::SplitTexel(const Xmm& l, const Xmm& h, const Xmm& src)
{
	const Address low_bytes = ptr[r_const + WORD_FF];
	if (hasAVX)
	{
		// The one that does not overwrite src first.
		if (l.getIdx() == src.getIdx())
		{
			vpsrlw(h, src, 8);
			vpand(l, src, low_bytes);
		}
		else
		{
			vpand(l, src, low_bytes);
			vpsrlw(h, src, 8);
		}
		return;
	}
	if (l.getIdx() == src.getIdx())
	{
		movdqa(h, src);
		psrlw(h, 8);
		pand(l, low_bytes);
	}
	else
	{
		movdqa(l, src);
		pand(l, low_bytes);
		Move(h, src);
		psrlw(h, 8);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::BlendAlpha(const Xmm& ga, const Xmm& y)
{
	pblendw(ga, y, 0xAA);
}

void isa_native::GSDrawScanlineCodeGenerator::DuplicateWords(const Xmm& d, const Xmm& s, uint8_t shuffle)
{
	pshuflw(d, s, shuffle);
	pshufhw(d, d, shuffle);
}

void isa_native::GSDrawScanlineCodeGenerator::pblendw(const Xmm& d, const Operand& s, uint8_t imm)
{
	if (hasAVX)
		actual.vpblendw(d, d, s, imm);
	else
		actual.pblendw(d, s, imm);
}

void isa_native::GSDrawScanlineCodeGenerator::pinsrd(const Xmm& d, const Operand& s, uint8_t lane)
{
	if (hasAVX)
		actual.vpinsrd(d, d, s, lane);
	else
		actual.pinsrd(d, s, lane);
}

void isa_native::GSDrawScanlineCodeGenerator::movd(const Xmm& d, const Operand& s)
{
	if (s.isMEM())
		hasAVX ? actual.vmovd(d, static_cast<const Address&>(s)) : actual.movd(d, static_cast<const Address&>(s));
	else
		hasAVX ? actual.vmovd(d, static_cast<const Reg32&>(s)) : actual.movd(d, static_cast<const Reg32&>(s));
}

void isa_native::GSDrawScanlineCodeGenerator::movq(const Xmm& d, const Address& s)
{
	hasAVX ? actual.vmovq(d, s) : actual.movq(d, s);
}

void isa_native::GSDrawScanlineCodeGenerator::movhps(const Xmm& d, const Address& s)
{
	hasAVX ? actual.vmovhps(d, d, s) : actual.movhps(d, s);
}

void isa_native::GSDrawScanlineCodeGenerator::divps(const Xmm& d, const Operand& s)
{
	hasAVX ? actual.vdivps(d, d, s) : actual.divps(d, s);
}

void isa_native::GSDrawScanlineCodeGenerator::addpd(const Xmm& d, const Operand& s)
{
	hasAVX ? actual.vaddpd(d, d, s) : actual.addpd(d, s);
}

void isa_native::GSDrawScanlineCodeGenerator::minps(const Xmm& d, const Operand& s)
{
	hasAVX ? actual.vminps(d, d, s) : actual.minps(d, s);
}

void isa_native::GSDrawScanlineCodeGenerator::maxps(const Xmm& d, const Operand& s)
{
	hasAVX ? actual.vmaxps(d, d, s) : actual.maxps(d, s);
}

// ---------------------------------------------------------------------------------------------------
// Frame of the function

void isa_native::GSDrawScanlineCodeGenerator::EmitFunction()
{
	if (m_sel.debugTrap)
		actual.int3();

	if (GSDrawScanline::ShouldUseCDrawScanline(m_sel.key))
	{
		// The plain function takes the same arguments in the same places.
		const auto plain = reinterpret_cast<const uint8_t*>(GSDrawScanline::PlainFunctionFor(m_sel.key));
		const int64_t distance = plain - (GetCode() + 5);
		if (distance >= INT32_MIN && distance <= INT32_MAX)
		{
			actual.db(0xE9);
			actual.dd(static_cast<uint32_t>(static_cast<int32_t>(distance)));
		}
		else
		{
			actual.mov(rax, reinterpret_cast<uint64_t>(plain));
			actual.jmp(rax);
		}
		return;
	}

	const bool need_clut = m_textured && m_sel.tlu;

	actual.push(rbx);
	actual.push(rsi);
	actual.push(rdi);
	actual.push(r12);
	actual.push(r13);
	actual.push(r14);
	if (m_wide)
	{
		actual.mov(rax, rsp);
		actual.and_(rsp, -32);
		actual.sub(rsp, WIDE_STACK);
		actual.mov(ptr[rsp + WIDE_SAVED_RSP], rax);
		actual.mov(r_local, ptr[rax + 48 + 8 + 32]);
	}
	else
	{
		actual.sub(rsp, STACK);
		actual.mov(r_local, ptr[rsp + STACK + 48 + 8 + 32]);
	}
	for (int i = 0; i < 10; i++)
		movdqa(ptr[rsp + 8 + 16 * i], Xmm(6 + i));

	// The code area lies far from the program's data: the table's address is an immediate.
	actual.mov(r_const, reinterpret_cast<uint64_t>(&g_scanline_constants));
	actual.mov(r_global, ptr[r_local + LOCAL(gd)]);
	if (need_clut)
		actual.mov(r_clut, ptr[r_global + GLOBAL(clut)]);

	// An empty run draws nothing (the test mask of its group would let pixels through).
	actual.test(ecx, ecx);
	actual.jle("exit", CodeGenerator::T_NEAR);

	EmitRunStart();

	if (!m_sel.edge)
		actual.align(16);

	actual.L("loop");

	EmitNextGroupCoords();

	if (m_sel.tfx == GS_SCANLINE_TFX_NONE)
		EmitDepthTest(xmm2, xmm3);
	else
		EmitDepthTest(xmm5, xmm6);

	if (m_use_lod)
		EmitMipmapSample();
	else
		EmitTextureSample();

	EmitTextureAlpha();
	EmitMaskLoad();
	EmitAlphaTest();
	EmitTextureColour();
	EmitFog();
	EmitFrameRead();
	EmitDestAlphaTest();
	EmitWriteBits();
	EmitDepthWrite();
	EmitBlend();
	EmitFrameWrite();

	actual.L("step");
	if (!m_sel.edge)
	{
		actual.test(ecx, ecx);
		actual.jle("exit", CodeGenerator::T_NEAR);
		EmitGroupStep();
		actual.jmp("loop", CodeGenerator::T_NEAR);
	}

	actual.L("exit");
	for (int i = 0; i < 10; i++)
		movdqa(Xmm(6 + i), ptr[rsp + 8 + 16 * i]);
	if (m_wide)
	{
		actual.mov(rsp, ptr[rsp + WIDE_SAVED_RSP]);
		actual.vzeroupper();
	}
	else
	{
		actual.add(rsp, STACK);
	}
	actual.pop(r14);
	actual.pop(r13);
	actual.pop(r12);
	actual.pop(rdi);
	actual.pop(rsi);
	actual.pop(rbx);
	actual.ret();

	if (m_wide)
		EmitWideFetchSingles();
}

void isa_native::GSDrawScanlineCodeGenerator::EmitRunStart()
{
	// Upper halves of the int arguments are not defined by the convention.
	actual.movsxd(r8, r8d);

	if (m_sel.notest)
	{
		actual.mov(ebx, edx);
		actual.xor_(edx, edx);
		actual.lea(ecx, ptr[rcx - 4]);
		// Nothing is masked; the tests that can still reject pixels start from none rejected.
		pxor(x_test, x_test);
	}
	else
	{
		actual.mov(ebx, edx);
		actual.and_(edx, 3);
		actual.sub(ebx, edx);
		actual.lea(ecx, ptr[rcx + rdx - 4]);
		actual.mov(eax, ecx);
		actual.sar(eax, 31);
		actual.and_(eax, ecx);
		actual.shl(eax, 4);
		actual.cdqe();
		actual.shl(edx, 4);
		movdqa(x_test, ptr[r_const + rdx + TEST_MASKS]);
		por(x_test, ptr[r_const + rax + TEST_MASKS + 112]);
	}

	actual.mov(rax, ptr[r_global + GLOBAL(fzbr)]);
	actual.lea(rsi, ptr[rax + r8 * 8]);
	actual.mov(rax, ptr[r_global + GLOBAL(fzbc)]);
	actual.lea(rdi, ptr[rax + rbx * 2]);

	const bool fogged = m_sel.fwrite && m_sel.fge;
	const bool need_offsets = (!m_sprite && (m_zb || fogged)) || (m_fb && (m_sel.edge || m_textured || (m_colored && m_sel.iip)));
	if (need_offsets)
		actual.lea(rdx, ptr[r_local + rdx * 8]);

	if (!m_sprite)
	{
		if (fogged)
		{
			actual.cvttss2si(eax, ptr[r9 + offsetof(GSVertexSW, t) + 12]);
			movd(xmm9, eax);
			punpcklwd(xmm9, xmm9);
			pshufd(xmm9, xmm9, 0);
			paddw(xmm9, ptr[rdx + SKIP(f)]);
		}
		if (m_zb)
		{
			if (m_sel.zequal)
			{
				cvttsd2si(rax, ptr[r9 + offsetof(GSVertexSW, p) + 8]);
				movd(xmm8, eax);
				if (hasAVX2)
					vpbroadcastd(xmm8, xmm8);
				else
					pshufd(xmm8, xmm8, 0);
			}
			else
			{
				movddup(xmm1, ptr[r9 + offsetof(GSVertexSW, p) + 8]);
				cvtps2pd(xmm7, ptr[rdx + SKIP(z)]);
				addpd(xmm7, xmm1);
				if (m_depth_in_regs)
					movaps(xmm10, xmm7);
				else
					movaps(ptr[r_local + LOCAL(temp.depth01)], xmm7);
				cvtps2pd(xmm8, ptr[rdx + SKIP(z) + 8]);
				addpd(xmm8, xmm1);
			}
		}
	}
	else if (fogged)
	{
		movdqa(xmm9, ptr[r_local + LOCAL(p.f)]);
	}

	if (m_fb)
	{
		if (m_sel.edge)
		{
			if (hasAVX2)
			{
				vpbroadcastw(xmm3, word[r9 + offsetof(GSVertexSW, p)]);
			}
			else
			{
				movd(xmm3, ptr[r9 + offsetof(GSVertexSW, p)]);
				punpcklwd(xmm3, xmm3);
				pshufd(xmm3, xmm3, 0);
			}
			psrlw(xmm3, 9);
			movdqa(ptr[r_local + LOCAL(temp.coverage)], xmm3);
		}

		if (m_textured)
		{
			movaps(xmm4, ptr[r9 + offsetof(GSVertexSW, t)]);
			if (m_sel.fst)
			{
				cvttps2dq(xmm6, xmm4);
				pshufd(xmm10, xmm6, 0x00);
				pshufd(xmm11, xmm6, 0x55);
				paddd(xmm10, ptr[rdx + SKIP(s)]);
				if (!(m_sprite && m_sel.mmin == 0))
				{
					paddd(xmm11, ptr[rdx + SKIP(t)]);
				}
				else if (m_sel.ltf)
				{
					EmitWeights(xmm0, xmm11);
					movdqa(ptr[r_local + LOCAL(temp.spriteVWeight)], xmm0);
				}
			}
			else
			{
				pshufd(xmm10, xmm4, 0x00);
				pshufd(xmm11, xmm4, 0x55);
				pshufd(xmm12, xmm4, 0xAA);
				addps(xmm10, ptr[rdx + SKIP(s)]);
				addps(xmm11, ptr[rdx + SKIP(t)]);
				addps(xmm12, ptr[rdx + SKIP(q)]);
			}
			if (m_wide)
			{
				// s and t in one register, q in both halves, and the step of s and t (t stays for a
				// sprite).
				actual.vinsertf128(ymm10, ymm10, xmm11, 1);
				if (!m_sel.fst)
					actual.vinsertf128(ymm12, ymm12, xmm12, 1);
				vbroadcastss(xmm11, ptr[r_local + LOCAL(d4.stq)]);
				if (!m_sprite)
				{
					vbroadcastss(xmm1, ptr[r_local + LOCAL(d4.stq) + 4]);
					actual.vinsertf128(ymm11, ymm11, xmm1, 1);
				}
			}
			if (m_next_uv)
			{
				// The first group's sampling, into the first buffer.
				actual.xor_(ebx, ebx);
				actual.mov(dword[rsp + 4], ebx);
				if (m_wide)
				{
					EmitWideSampleFront();
					if (!m_sel.fst)
					{
						// The second group's s / q and t / q, into the second buffer.
						EmitWideStepCoords();
						actual.vdivps(ymm1, ymm10, ymm12);
						actual.vmovaps(ptr[rsp + SAMPLE_BUFFER + WIDE_BUFFER_SIZE + WIDE_QUOTIENT], ymm1);
					}
				}
				else
				{
					EmitSampleFront();
				}
			}
		}

		if (m_colored)
		{
			if (m_sel.iip)
			{
				cvttps2dq(xmm6, ptr[r9 + offsetof(GSVertexSW, c)]);
				pshufd(xmm5, xmm6, 0x4E);
				punpcklwd(xmm6, xmm5);
				pshufd(xmm13, xmm6, 0x00);
				pshufd(xmm14, xmm6, 0xAA);
				paddw(xmm13, ptr[rdx + SKIP(rb)]);
				paddw(xmm14, ptr[rdx + SKIP(ga)]);
			}
			else
			{
				movdqa(xmm13, ptr[r_local + LOCAL(c.rb)]);
				movdqa(xmm14, ptr[r_local + LOCAL(c.ga)]);
			}
			movdqa(xmm5, xmm13);
			movdqa(xmm6, xmm14);
		}
	}

	if (m_sel.fwrite && m_sel.dthe && m_sel.fpsm == 2)
		actual.mov(dword[rsp], r8d);

	actual.mov(r_vm, ptr[r_global + GLOBAL(vm)]);

	if (m_textured)
	{
		if (m_use_lod)
			actual.lea(r_tex, ptr[r_global + GLOBAL(tex)]);
		else
			actual.mov(r_tex, ptr[r_global + GLOBAL(tex)]);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitStepLane(int row, int lane)
{
	if (hasAVX)
	{
		vbroadcastss(xmm1, ptr[r_local + row + 4 * lane]);
	}
	else
	{
		if (lane == 0)
			movdqa(xmm0, ptr[r_local + row]);
		pshufd(xmm1, xmm0, static_cast<uint8_t>(0x55 * lane));
	}
}

Xbyak::Address isa_native::GSDrawScanlineCodeGenerator::SampleSlot(int offset) const
{
	if (m_next_uv)
		return ptr[rsp + rbx + SAMPLE_BUFFER + offset];
	return ptr[rsp + SAMPLE_BUFFER + offset];
}

void isa_native::GSDrawScanlineCodeGenerator::EmitGroupUV()
{
	// u and v of the group in xmm2 and xmm3: the fixed-point s and t, or s / q and t / q (less half a
	// texel when filtering).
	if (m_sel.fst)
	{
		movdqa(xmm2, xmm10);
		movdqa(xmm3, xmm11);
	}
	else
	{
		if (hasAVX)
		{
			actual.vdivps(xmm2, xmm10, xmm12);
			actual.vdivps(xmm3, xmm11, xmm12);
		}
		else
		{
			movaps(xmm2, xmm10);
			divps(xmm2, xmm12);
			movaps(xmm3, xmm11);
			divps(xmm3, xmm12);
		}
		cvttps2dq(xmm2, xmm2);
		cvttps2dq(xmm3, xmm3);
		if (m_sel.ltf)
		{
			psubd(xmm2, ptr[r_const + HALF_TEXEL]);
			psubd(xmm3, ptr[r_const + HALF_TEXEL]);
		}
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitSampleFront()
{
	// u and v of the group (the fixed-point s and t, or s / q and t / q less half a texel when
	// filtering), its weights and its texel indexes into the sampling buffer at rbx. Uses xmm0 to
	// xmm6.
	EmitGroupUV();
	if (m_sel.ltf)
	{
		EmitWeights(xmm4, xmm2);
		movdqa(SampleSlot(WEIGHT_U), xmm4);
		// A fixed-point sprite keeps the vertical weight of its run.
		if (m_sprite)
			movdqa(xmm4, ptr[r_local + LOCAL(temp.spriteVWeight)]);
		else
			EmitWeights(xmm4, xmm3);
		movdqa(SampleSlot(WEIGHT_V), xmm4);
	}

	psrad(xmm2, 16);
	psrad(xmm3, 16);
	packssdw(xmm2, xmm3);

	if (m_sel.ltf)
	{
		EmitNextTexel(xmm3, xmm2);
		EmitWrapCoordPair(xmm2, xmm3, false);
	}
	else
	{
		EmitWrapCoords(xmm2, false);
	}
	EmitTexelIndexes();
}

void isa_native::GSDrawScanlineCodeGenerator::EmitNextGroupCoords()
{
	if (!m_next_uv)
		return;

	// The sampling of the next group is worked out here, into the other buffer, so that it runs
	// beside this group's texel reads and filtering instead of before them. Runs before anything
	// can leave the group early.
	actual.mov(ebx, dword[rsp + 4]);
	actual.xor_(ebx, m_buffer_size);
	actual.mov(dword[rsp + 4], ebx);
	if (m_wide)
	{
		// With fixed-point coordinates, s and t of the next group; with perspective ones, its
		// quotients were worked out a group ago, and those of the group after it go into this
		// group's buffer, whose own were read a group ago.
		if (m_sel.fst)
			EmitWideStepCoords();
		EmitWideSampleFront();
		actual.xor_(ebx, m_buffer_size);
		if (!m_sel.fst)
		{
			EmitWideStepCoords();
			actual.vdivps(ymm1, ymm10, ymm12);
			actual.vmovaps(SampleSlot(WIDE_QUOTIENT), ymm1);
		}
		return;
	}
	if (m_sel.fst)
	{
		EmitStepLane(LOCAL(d4.stq), 0);
		paddd(xmm10, xmm1);
		if (!m_sprite)
		{
			EmitStepLane(LOCAL(d4.stq), 1);
			paddd(xmm11, xmm1);
		}
	}
	else
	{
		EmitStepLane(LOCAL(d4.stq), 0);
		addps(xmm10, xmm1);
		EmitStepLane(LOCAL(d4.stq), 1);
		addps(xmm11, xmm1);
		EmitStepLane(LOCAL(d4.stq), 2);
		addps(xmm12, xmm1);
	}
	EmitSampleFront();
	// rbx is the current group's buffer until the frame stages take the register.
	actual.xor_(ebx, m_buffer_size);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitWideStepCoords()
{
	if (m_sel.fst)
	{
		actual.vpaddd(ymm10, ymm10, ymm11);
	}
	else
	{
		actual.vaddps(ymm10, ymm10, ymm11);
		actual.vbroadcastss(ymm1, ptr[r_local + LOCAL(d4.stq) + 8]);
		actual.vaddps(ymm12, ymm12, ymm1);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitWideSampleFront()
{
	// ymm2 = u and v (16.16): the fixed-point s and t, or s / q and t / q less half a texel (the
	// run's first group divides here, the others read the quotients from their buffer).
	if (m_sel.fst)
	{
		actual.vmovdqa(ymm2, ymm10);
	}
	else
	{
		if (m_first_quotient)
		{
			actual.vdivps(ymm2, ymm10, ymm12);
			actual.vcvttps2dq(ymm2, ymm2);
			m_first_quotient = false;
		}
		else
		{
			actual.vcvttps2dq(ymm2, SampleSlot(WIDE_QUOTIENT));
		}
		actual.vpsubd(ymm2, ymm2, ptr[r_const + HALF_TEXEL_WIDE]);
	}

	// 4-bit weights w of u and v; the horizontal ones as byte pairs (16 - w, w) spread over the
	// channel pairs of the filter, the vertical ones as words spread the same way.
	actual.vpslld(ymm0, ymm2, 16);
	actual.vpsrld(ymm0, ymm0, 28);
	actual.vpmullw(ymm1, ymm0, ptr[r_const + WORD_255]);
	actual.vpaddw(ymm1, ymm1, ptr[r_const + WORD_16]);
	actual.vpermq(ymm1, ymm1, 0x10);
	actual.vpshufb(ymm1, ymm1, ptr[r_const + WEIGHT_SPREAD]);
	actual.vmovdqa(SampleSlot(WIDE_WEIGHT_U), ymm1);
	actual.vpermq(ymm0, ymm0, 0x32);
	actual.vpshufb(ymm0, ymm0, ptr[r_const + WEIGHT_SPREAD]);
	actual.vmovdqa(SampleSlot(WIDE_WEIGHT_V), ymm0);

	// Integer coordinates (u, v in xmm2; u + 1, v + 1 in xmm3), wrapped.
	actual.vpsrad(ymm2, ymm2, 16);
	actual.vextracti128(xmm3, ymm2, 1);
	actual.vpackssdw(xmm2, xmm2, xmm3);
	EmitNextTexel(xmm3, xmm2);
	EmitWrapCoordPair(xmm2, xmm3, false);

	// Texel indexes u + (v << (tw + 3)): left (ul vt, ul vb) and right (ur vt, ur vb).
	const uint8_t shift = static_cast<uint8_t>(m_sel.tw + 3);
	actual.vinserti128(ymm2, ymm2, xmm3, 1);
	actual.vpxor(xmm0, xmm0, xmm0);
	actual.vpunpcklwd(ymm1, ymm2, ymm0); // ul | ur
	actual.vpunpckhwd(ymm2, ymm2, ymm0); // vt | vb
	actual.vpslld(ymm2, ymm2, shift);
	actual.vpermq(ymm3, ymm1, 0x44);
	actual.vpaddd(ymm3, ymm3, ymm2);
	actual.vpermq(ymm1, ymm1, 0xEE);
	actual.vpaddd(ymm1, ymm1, ymm2);
	actual.vmovdqa(SampleSlot(WIDE_LEFT), ymm3);
	actual.vmovdqa(SampleSlot(WIDE_RIGHT), ymm1);

	// Every right index one past its left one: the pairs can be read whole.
	actual.vpsubd(ymm3, ymm3, ymm1);
	actual.vpcmpeqd(ymm1, ymm1, ymm1);
	actual.vpcmpeqd(ymm3, ymm3, ymm1);
	actual.vpmovmskb(eax, ymm3);
	actual.mov(SampleSlot(WIDE_PAIRS), eax);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitWideFetchFilter()
{
	// xmm0 = top-row texel pairs of pixels 0 and 1 (left, right, left, right), xmm1 those of pixels
	// 2 and 3, xmm2 and xmm3 the bottom row's.
	actual.cmp(dword[rsp + rbx + SAMPLE_BUFFER + WIDE_PAIRS], -1);
	actual.jne(m_fetch_singles, CodeGenerator::T_NEAR);
	for (int half = 0; half < 2; half++)
	{
		for (int reg = 0; reg < 4; reg++)
		{
			const Xmm dst(reg);
			actual.mov(eax, SampleSlot(WIDE_LEFT + 8 * reg + 4 * half));
			if (half == 0)
				actual.vmovq(dst, ptr[r_tex + rax * 4]);
			else
				actual.vpinsrq(dst, dst, ptr[r_tex + rax * 4], 1);
		}
	}

	actual.L(m_filter);
	// Horizontal: per channel pair left x (16 - wu) + right x wu, then >> 4; the words come out as
	// R B R B G A G A of two pixels per half. Vertical: top + ((bottom - top) x wv) >> 4.
	actual.vinserti128(ymm0, ymm0, xmm1, 1);
	actual.vinserti128(ymm2, ymm2, xmm3, 1);
	actual.vpshufb(ymm0, ymm0, ptr[r_const + TEXEL_PAIR_ORDER]);
	actual.vpshufb(ymm2, ymm2, ptr[r_const + TEXEL_PAIR_ORDER]);
	actual.vpmaddubsw(ymm0, ymm0, SampleSlot(WIDE_WEIGHT_U));
	actual.vpmaddubsw(ymm2, ymm2, SampleSlot(WIDE_WEIGHT_U));
	actual.vpsrlw(ymm0, ymm0, 4);
	actual.vpsrlw(ymm2, ymm2, 4);
	actual.vpsubw(ymm2, ymm2, ymm0);
	actual.vpmullw(ymm2, ymm2, SampleSlot(WIDE_WEIGHT_V));
	actual.vpsraw(ymm2, ymm2, 4);
	actual.vpaddw(ymm2, ymm2, ymm0);
	actual.vpermq(ymm5, ymm2, 0xD8);

	if (m_wide_modulate)
	{
		// R B | G A times the vertex colour's, as the texture function's stages would.
		actual.vinserti128(ymm0, ymm13, xmm14, 1);
		actual.vpsllw(ymm5, ymm5, 2);
		actual.vpmulhw(ymm5, ymm5, ymm0);
		if (!m_rb_clamped_by_pack || !m_ga_clamped_by_pack)
		{
			actual.vpxor(xmm0, xmm0, xmm0);
			actual.vpmaxsw(ymm0, ymm5, ymm0);
			actual.vpminsw(ymm0, ymm0, ptr[r_const + WORD_FF_WIDE]);
			if (m_rb_clamped_by_pack)
				actual.vpblendd(ymm5, ymm5, ymm0, 0xF0);
			else if (m_ga_clamped_by_pack)
				actual.vpblendd(ymm5, ymm5, ymm0, 0x0F);
			else
				actual.vmovdqa(ymm5, ymm0);
		}
	}
	actual.vextracti128(xmm6, ymm5, 1);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitWideFetchSingles()
{
	// Out of line, after the function: the texels one by one into the pair layout, then back to
	// the filter.
	actual.L(m_fetch_singles);
	for (int lane = 0; lane < 4; lane++)
	{
		for (int reg = 0; reg < 4; reg++)
		{
			const Xmm dst(reg);
			const int entry = 2 * reg + lane / 2;
			actual.mov(eax, SampleSlot((lane & 1 ? WIDE_RIGHT : WIDE_LEFT) + 4 * entry));
			if (lane == 0)
				actual.vmovd(dst, ptr[r_tex + rax * 4]);
			else
				actual.vpinsrd(dst, dst, ptr[r_tex + rax * 4], static_cast<uint8_t>(lane));
		}
	}
	actual.jmp(m_filter, CodeGenerator::T_NEAR);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitGroupStep()
{
	actual.sub(ecx, 4);
	actual.add(rdi, 8);

	if (!m_sprite)
	{
		if (m_zb && !m_sel.zequal)
		{
			movddup(xmm7, ptr[r_local + LOCAL(d4.z)]);
			addpd(xmm8, xmm7);
			if (m_depth_in_regs)
			{
				addpd(xmm10, xmm7);
				movaps(xmm7, xmm10);
			}
			else
			{
				addpd(xmm7, ptr[r_local + LOCAL(temp.depth01)]);
				movaps(ptr[r_local + LOCAL(temp.depth01)], xmm7);
			}
		}
		if (m_sel.fwrite && m_sel.fge)
			paddw(xmm9, ptr[r_local + LOCAL(d4.f)]);
	}

	auto step_lane = [&](int row, int lane) { EmitStepLane(row, lane); };

	if (m_fb)
	{
		if (m_textured && !m_next_uv)
		{
			if (m_sel.fst)
			{
				step_lane(LOCAL(d4.stq), 0);
				paddd(xmm10, xmm1);
				if (!(m_sprite && m_sel.mmin == 0))
				{
					step_lane(LOCAL(d4.stq), 1);
					paddd(xmm11, xmm1);
				}
			}
			else
			{
				step_lane(LOCAL(d4.stq), 0);
				addps(xmm10, xmm1);
				step_lane(LOCAL(d4.stq), 1);
				addps(xmm11, xmm1);
				step_lane(LOCAL(d4.stq), 2);
				addps(xmm12, xmm1);
			}
		}

		if (m_colored)
		{
			if (m_sel.iip)
			{
				step_lane(LOCAL(d4.c), 0);
				paddw(xmm13, xmm1);
				step_lane(LOCAL(d4.c), 1);
				paddw(xmm14, xmm1);
				pmaxsw(xmm13, ptr[r_const + ZERO]);
				pmaxsw(xmm14, ptr[r_const + ZERO]);
			}
			movdqa(xmm5, xmm13);
			movdqa(xmm6, xmm14);
		}
	}

	if (!m_sel.notest)
	{
		actual.mov(eax, ecx);
		actual.sar(eax, 31);
		actual.and_(eax, ecx);
		actual.shl(eax, 4);
		actual.cdqe();
		movdqa(x_test, ptr[r_const + rax + TEST_MASKS + 112]);
	}
}

// ---------------------------------------------------------------------------------------------------
// Depth

void isa_native::GSDrawScanlineCodeGenerator::EmitDepthTest(const Xmm& a, const Xmm& b)
{
	if (!m_zb)
		return;

	actual.mov(r8d, ptr[rsi + 4]);
	actual.add(r8d, ptr[rdi + 4]);
	actual.and_(r8d, 0x1FFFFF);

	if (m_sprite)
	{
		movdqa(xmm0, ptr[r_local + LOCAL(p.z)]);
	}
	else if (m_sel.zequal)
	{
		movdqa(xmm0, xmm8);
	}
	else if (m_sel.zoverflow)
	{
		actual.mov(rax, reinterpret_cast<uint64_t>(s_depth_bias));
		movaps(a, ptr[rax]);
		addpd(xmm7, a);
		addpd(a, xmm8);
		cvtpd2dq(xmm0, xmm7);
		cvtpd2dq(a, a);
		punpcklqdq(xmm0, a);
		paddd(xmm0, ptr[r_const + SIGN_BIT]);
	}
	else
	{
		cvttpd2dq(xmm0, xmm7);
		cvttpd2dq(a, xmm8);
		punpcklqdq(xmm0, a);
	}

	if (!m_sprite && m_sel.zclamp)
	{
		pcmpeqd(xmm1, xmm1);
		if (m_sel.zpsm)
			psrld(xmm1, 8 * m_sel.zpsm);
		pminud(xmm0, xmm1);
	}

	if (m_sel.zwrite && !m_sprite)
	{
		if (m_depth_in_regs)
			movdqa(xmm11, xmm0);
		else
			movdqa(ptr[r_local + LOCAL(temp.newDepth)], xmm0);
	}

	if (!m_sel.ztest)
		return;

	EmitLoadPixels(b, r_zaddr);

	if (m_sel.zwrite && m_sel.zpsm < 2)
	{
		if (m_depth_in_regs)
			movdqa(xmm12, b);
		else
			movdqa(ptr[r_local + LOCAL(temp.oldDepth)], b);
	}

	if (m_sel.zpsm != 0)
	{
		pslld(b, 8 * m_sel.zpsm);
		psrld(b, 8 * m_sel.zpsm);
	}
	else
	{
		psubd(xmm0, ptr[r_const + SIGN_BIT]);
		psubd(b, ptr[r_const + SIGN_BIT]);
	}

	if (m_sel.ztst == 3)
	{
		pcmpgtd(xmm0, b);
		pcmpeqd(xmm1, xmm1);
		pxor(xmm0, xmm1);
		por(x_test, xmm0);
	}
	else if (m_sel.ztst == 2)
	{
		pcmpgtd(b, xmm0);
		por(x_test, b);
	}

	JumpIfAllFailed(x_test);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitDepthWrite()
{
	if (!m_sel.zwrite)
		return;

	if (m_sprite)
		movdqa(xmm1, ptr[r_local + LOCAL(p.z)]);
	else if (m_depth_in_regs)
		movdqa(xmm1, xmm11);
	else
		movdqa(xmm1, ptr[r_local + LOCAL(temp.newDepth)]);

	const bool wide = m_sel.zpsm < 2;
	if (m_sel.ztest && wide)
	{
		if (m_depth_in_regs)
		{
			if (hasAVX)
			{
				actual.vpblendvb(xmm1, xmm1, xmm12, xmm4);
			}
			else
			{
				movdqa(xmm0, xmm4);
				pblendvb(xmm1, xmm12);
			}
		}
		else if (hasAVX)
		{
			actual.vpblendvb(xmm1, xmm1, ptr[r_local + LOCAL(temp.oldDepth)], xmm4);
		}
		else
		{
			movdqa(xmm0, xmm4);
			movdqa(xmm7, ptr[r_local + LOCAL(temp.oldDepth)]);
			pblendvb(xmm1, xmm7);
		}
	}

	const bool pairs = (m_sel.ztest && wide) || (!m_sel.ztest && m_sel.zpsm == 0 && m_sel.notest);
	EmitStorePixels(xmm1, r_zaddr, dh, pairs, m_sel.zpsm);
}

// ---------------------------------------------------------------------------------------------------
// Local memory access

void isa_native::GSDrawScanlineCodeGenerator::EmitLoadPixels(const Xmm& dst, const Reg64& address)
{
	movq(dst, ptr[r_vm + address * 2]);
	movhps(dst, ptr[r_vm + address * 2 + 16]);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitStorePixels(
	const Xmm& src, const Reg64& address, const Reg8& mask, bool pairs, int format)
{
	if (pairs)
	{
		const Address lo = ptr[r_vm + address * 2];
		const Address hi = ptr[r_vm + address * 2 + 16];
		if (m_sel.notest)
		{
			hasAVX ? actual.vmovq(lo, src) : actual.movq(lo, src);
			hasAVX ? actual.vmovhps(hi, src) : actual.movhps(hi, src);
		}
		else
		{
			Label skip_lo, skip_hi;
			actual.test(mask, 0x0F);
			actual.jz(skip_lo);
			hasAVX ? actual.vmovq(lo, src) : actual.movq(lo, src);
			actual.L(skip_lo);
			actual.test(mask, 0xF0);
			actual.jz(skip_hi);
			hasAVX ? actual.vmovhps(hi, src) : actual.movhps(hi, src);
			actual.L(skip_hi);
		}
		return;
	}

	// 32-bit pixels of a group that writes all four (inside a primitive, nearly every group) go out
	// as the two halves; a partly written group stores pixel by pixel.
	Label done;
	if (format == 0 && !m_sel.notest)
	{
		Label partial;
		actual.cmp(mask, 0xFF);
		actual.jne(partial);
		hasAVX ? actual.vmovq(ptr[r_vm + address * 2], src) : actual.movq(ptr[r_vm + address * 2], src);
		hasAVX ? actual.vmovhps(ptr[r_vm + address * 2 + 16], src) : actual.movhps(ptr[r_vm + address * 2 + 16], src);
		actual.jmp(done);
		actual.L(partial);
	}

	for (int lane = 0; lane < 4; lane++)
	{
		if (m_sel.notest)
		{
			EmitStoreOnePixel(src, address, lane, format);
		}
		else
		{
			Label skip;
			actual.test(mask, 3 << (2 * lane));
			actual.jz(skip);
			EmitStoreOnePixel(src, address, lane, format);
			actual.L(skip);
		}
	}
	actual.L(done);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitStoreOnePixel(const Xmm& src, const Reg64& address, int lane, int format)
{
	static constexpr int UNIT[4] = {0, 2, 8, 10};
	const Address cell = ptr[r_vm + address * 2 + UNIT[lane] * 2];
	auto extract = [&]() {
		if (lane == 0)
			hasAVX ? actual.vmovd(eax, src) : actual.movd(eax, src);
		else
			hasAVX ? actual.vpextrd(eax, src, static_cast<uint8_t>(lane)) : actual.pextrd(eax, src, static_cast<uint8_t>(lane));
	};

	switch (format)
	{
		case 0:
			if (lane == 0)
				hasAVX ? actual.vmovd(cell, src) : actual.movd(cell, src);
			else
				hasAVX ? actual.vpextrd(cell, src, static_cast<uint8_t>(lane)) : actual.pextrd(cell, src, static_cast<uint8_t>(lane));
			break;
		case 1:
			extract();
			actual.xor_(eax, cell);
			actual.and_(eax, 0xFFFFFF);
			actual.xor_(cell, eax);
			break;
		default:
			if (lane == 0)
				hasAVX ? actual.vmovd(eax, src) : actual.movd(eax, src);
			else
				hasAVX ? actual.vpextrw(eax, src, static_cast<uint8_t>(2 * lane)) : actual.pextrw(eax, src, static_cast<uint8_t>(2 * lane));
			actual.mov(word[r_vm + address * 2 + UNIT[lane] * 2], ax);
			break;
	}
}

// ---------------------------------------------------------------------------------------------------
// Texture sampling

void isa_native::GSDrawScanlineCodeGenerator::EmitWeights(const Xmm& w, const Xmm& c)
{
	DuplicateWords(w, c, 0xA0);
	psrlw(w, 12);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitLerp(const Xmm& d, const Xmm& c, const Xmm& w)
{
	psubw(d, c);
	pmullw(d, w);
	psraw(d, 4);
	paddw(d, c);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitNextTexel(const Xmm& d, const Xmm& c)
{
	if (hasAVX)
	{
		actual.vpaddw(d, c, ptr[r_const + WORD_ONE]);
	}
	else
	{
		movdqa(d, c);
		paddw(d, ptr[r_const + WORD_ONE]);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitTextureSample()
{
	if (!m_textured)
		return;

	if (m_wide)
	{
		EmitWideFetchFilter();
		return;
	}

	if (m_next_uv)
	{
		// Indexes and weights are in the buffer at rbx.
		if (m_sel.ltf)
		{
			movdqa(xmm4, SampleSlot(WEIGHT_U));
			movdqa(xmm7, SampleSlot(WEIGHT_V));
		}
		EmitFetchFilter(0);
		return;
	}

	EmitGroupUV();

	if (m_sel.ltf)
	{
		EmitWeights(xmm4, xmm2);
		if (m_sprite)
			movdqa(xmm7, ptr[r_local + LOCAL(temp.spriteVWeight)]);
		else
			EmitWeights(xmm7, xmm3);
	}

	psrad(xmm2, 16);
	psrad(xmm3, 16);
	packssdw(xmm2, xmm3);

	if (m_sel.ltf)
	{
		EmitNextTexel(xmm3, xmm2);
		EmitWrapCoordPair(xmm2, xmm3, false);
	}
	else
	{
		EmitWrapCoords(xmm2, false);
	}

	EmitTexelIndexes();
	EmitFetchFilter(0);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitMipmapSample()
{
	if (!m_textured)
		return;

	if (m_sel.fst)
	{
		movdqa(xmm2, xmm10);
		movdqa(xmm3, xmm11);
	}
	else
	{
		movaps(xmm2, xmm10);
		divps(xmm2, xmm12);
		movaps(xmm3, xmm11);
		divps(xmm3, xmm12);
		cvttps2dq(xmm2, xmm2);
		cvttps2dq(xmm3, xmm3);
	}

	if (m_sel.lcm)
	{
		movd(xmm0, ptr[r_global + GLOBAL(lod.i)]);
		psrad(xmm2, xmm0);
		psrad(xmm3, xmm0);
		movdqa(xmm5, ptr[r_local + LOCAL(temp.uv_minmax[0])]);
		movdqa(xmm6, ptr[r_local + LOCAL(temp.uv_minmax[1])]);
	}
	else
	{
		// log2(q) = e + (m - 1) x ((c0 x m + c1) x m + c2)
		movaps(xmm4, xmm12);
		pcmpeqd(xmm1, xmm1);
		psrld(xmm1, 25);
		movdqa(xmm0, xmm4);
		pslld(xmm0, 1);
		psrld(xmm0, 24);
		psubd(xmm0, xmm1);
		cvtdq2ps(xmm0, xmm0);

		pslld(xmm4, 9);
		psrld(xmm4, 9);
		por(xmm4, ptr[r_const + LOG2_COEF + 48]);

		movaps(xmm5, ptr[r_const + LOG2_COEF]);
		if (hasFMA && hasAVX)
		{
			actual.vfmadd213ps(xmm5, xmm4, ptr[r_const + LOG2_COEF + 16]);
			actual.vfmadd213ps(xmm5, xmm4, ptr[r_const + LOG2_COEF + 32]);
			subps(xmm4, ptr[r_const + LOG2_COEF + 48]);
			actual.vfmadd213ps(xmm4, xmm5, xmm0);
			movaps(xmm1, ptr[r_global + GLOBAL(k)]);
			actual.vfmadd132ps(xmm4, xmm1, ptr[r_global + GLOBAL(l)]);
		}
		else
		{
			mulps(xmm5, xmm4);
			addps(xmm5, ptr[r_const + LOG2_COEF + 16]);
			mulps(xmm5, xmm4);
			addps(xmm5, ptr[r_const + LOG2_COEF + 32]);
			subps(xmm4, ptr[r_const + LOG2_COEF + 48]);
			mulps(xmm4, xmm5);
			addps(xmm4, xmm0);
			mulps(xmm4, ptr[r_global + GLOBAL(l)]);
			addps(xmm4, ptr[r_global + GLOBAL(k)]);
		}
		minps(xmm4, ptr[r_global + GLOBAL(mxl)]);
		pxor(xmm0, xmm0);
		maxps(xmm4, xmm0);
		cvtps2dq(xmm4, xmm4);

		if (m_sel.mmin == 1)
		{
			paddd(xmm4, ptr[r_const + HALF_TEXEL]);
		}

		movdqa(xmm0, xmm4);
		psrad(xmm0, 16);
		movdqa(ptr[r_local + LOCAL(temp.levelInt)], xmm0);
		if (m_sel.mmin == 2)
		{
			DuplicateWords(xmm1, xmm4, 0xA0);
			movdqa(ptr[r_local + LOCAL(temp.levelFrac)], xmm1);
		}

		// u and v of each pixel shifted by its own level.
		if (hasAVX2)
		{
			actual.vpsravd(xmm2, xmm2, xmm0);
			actual.vpsravd(xmm3, xmm3, xmm0);
		}
		else
		{
			movdqa(xmm5, xmm2);
			movdqa(xmm6, xmm3);
			for (int lane = 0; lane < 4; lane++)
			{
				const uint8_t lanes = static_cast<uint8_t>(3 << (2 * lane));
				movd(xmm0, ptr[r_local + LOCAL(temp.levelInt) + 4 * lane]);
				movdqa(xmm1, xmm5);
				psrad(xmm1, xmm0);
				pblendw(xmm2, xmm1, lanes);
				movdqa(xmm1, xmm6);
				psrad(xmm1, xmm0);
				pblendw(xmm3, xmm1, lanes);
			}
		}

		// Clamp values of each pixel's level: (min u, min v, max u, max v) shifted, one row per
		// pixel in the two uv_minmax slots, then regathered into u and v lanes.
		movq(xmm1, ptr[r_global + GLOBAL(t.minmax)]);
		for (int lane = 0; lane < 4; lane++)
		{
			movd(xmm0, ptr[r_local + LOCAL(temp.levelInt) + 4 * lane]);
			movdqa(xmm5, xmm1);
			psrlw(xmm5, xmm0);
			hasAVX ? actual.vmovq(ptr[r_local + LOCAL(temp.uv_minmax[0]) + 8 * lane], xmm5)
				   : actual.movq(ptr[r_local + LOCAL(temp.uv_minmax[0]) + 8 * lane], xmm5);
		}
		movdqa(xmm5, ptr[r_local + LOCAL(temp.uv_minmax[0])]);
		movdqa(xmm6, ptr[r_local + LOCAL(temp.uv_minmax[1])]);
		pshufd(xmm0, xmm5, 0xEE);
		punpcklwd(xmm5, xmm0);
		pshufd(xmm0, xmm6, 0xEE);
		punpcklwd(xmm6, xmm0);
		movdqa(xmm0, xmm5);
		punpckldq(xmm5, xmm6);
		punpckhdq(xmm0, xmm6);
		movdqa(xmm6, xmm0);
		movdqa(ptr[r_local + LOCAL(temp.uv_minmax[0])], xmm5);
		movdqa(ptr[r_local + LOCAL(temp.uv_minmax[1])], xmm6);
	}

	movdqa(ptr[r_local + LOCAL(temp.levelU)], xmm2);
	movdqa(ptr[r_local + LOCAL(temp.levelV)], xmm3);

	EmitMipmapLevel(0);

	if (m_sel.mmin == 2)
	{
		movdqa(ptr[r_local + LOCAL(temp.firstLevelRB)], xmm5);
		movdqa(ptr[r_local + LOCAL(temp.firstLevelGA)], xmm6);
		movdqa(xmm2, ptr[r_local + LOCAL(temp.levelU)]);
		movdqa(xmm3, ptr[r_local + LOCAL(temp.levelV)]);
		psrad(xmm2, 1);
		psrad(xmm3, 1);
		movdqa(xmm5, ptr[r_local + LOCAL(temp.uv_minmax[0])]);
		movdqa(xmm6, ptr[r_local + LOCAL(temp.uv_minmax[1])]);
		psrlw(xmm5, 1);
		psrlw(xmm6, 1);

		EmitMipmapLevel(1);

		if (m_sel.lcm)
			movdqa(xmm0, ptr[r_global + GLOBAL(lod.f)]);
		else
			movdqa(xmm0, ptr[r_local + LOCAL(temp.levelFrac)]);
		psrlw(xmm0, 1);

		movdqa(xmm1, ptr[r_local + LOCAL(temp.firstLevelRB)]);
		psubw(xmm5, xmm1);
		psllw(xmm5, 1);
		pmulhw(xmm5, xmm0);
		paddw(xmm5, xmm1);

		movdqa(xmm1, ptr[r_local + LOCAL(temp.firstLevelGA)]);
		psubw(xmm6, xmm1);
		psllw(xmm6, 1);
		pmulhw(xmm6, xmm0);
		paddw(xmm6, xmm1);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitMipmapLevel(int slot)
{
	// In: xmm2, xmm3 = u, v at the level (16.16); xmm5, xmm6 = the level's clamp values.
	if (m_sel.ltf)
	{
		psubd(xmm2, ptr[r_const + HALF_TEXEL]);
		psubd(xmm3, ptr[r_const + HALF_TEXEL]);
		EmitWeights(xmm4, xmm2);
		EmitWeights(xmm7, xmm3);
	}

	psrad(xmm2, 16);
	psrad(xmm3, 16);
	packssdw(xmm2, xmm3);

	if (m_sel.ltf)
	{
		EmitNextTexel(xmm3, xmm2);
		EmitWrapCoordPair(xmm2, xmm3, true);
	}
	else
	{
		EmitWrapCoords(xmm2, true);
	}

	EmitTexelIndexes();
	EmitFetchFilter(slot);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitWrapCoords(const Xmm& u, bool level)
{
	const bool u_repeat = m_sel.wms == 0 || m_sel.wms == 3;
	const bool v_repeat = m_sel.wmt == 0 || m_sel.wmt == 3;
	const Address gmin = ptr[r_global + GLOBAL(t.min)];
	const Address gmax = ptr[r_global + GLOBAL(t.max)];

	if (u_repeat && v_repeat)
	{
		if (level)
		{
			pand(u, xmm5);
			por(u, xmm6);
		}
		else
		{
			pand(u, gmin);
			por(u, gmax);
		}
	}
	else if (!u_repeat && !v_repeat)
	{
		if (level)
		{
			pmaxsw(u, xmm5);
			pminsw(u, xmm6);
		}
		else
		{
			pmaxsw(u, gmin);
			pminsw(u, gmax);
		}
	}
	else
	{
		const Xmm& r = level ? xmm1 : xmm6;
		if (!level)
		{
			movdqa(xmm1, gmin);
			movdqa(xmm5, gmax);
		}
		const Xmm& vmin = level ? xmm5 : xmm1;
		const Xmm& vmax = level ? xmm6 : xmm5;
		movdqa(xmm0, ptr[r_global + GLOBAL(t.mask)]);
		movdqa(r, u);
		pand(r, vmin);
		por(r, vmax);
		pmaxsw(u, vmin);
		pminsw(u, vmax);
		pblendvb(u, r);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitWrapCoordPair(const Xmm& u0, const Xmm& u1, bool level)
{
	const bool u_repeat = m_sel.wms == 0 || m_sel.wms == 3;
	const bool v_repeat = m_sel.wmt == 0 || m_sel.wmt == 3;
	const Xmm& vmin = level ? xmm5 : xmm1;
	const Xmm& vmax = level ? xmm6 : xmm5;
	if (!level)
	{
		movdqa(xmm1, ptr[r_global + GLOBAL(t.min)]);
		movdqa(xmm5, ptr[r_global + GLOBAL(t.max)]);
	}

	if (u_repeat && v_repeat)
	{
		pand(u0, vmin);
		pand(u1, vmin);
		por(u0, vmax);
		por(u1, vmax);
	}
	else if (!u_repeat && !v_repeat)
	{
		pmaxsw(u0, vmin);
		pmaxsw(u1, vmin);
		pminsw(u0, vmax);
		pminsw(u1, vmax);
	}
	else
	{
		const Xmm& r = level ? xmm1 : xmm6;
		movdqa(xmm0, ptr[r_global + GLOBAL(t.mask)]);
		for (const Xmm* u : {&u0, &u1})
		{
			movdqa(r, *u);
			pand(r, vmin);
			por(r, vmax);
			pmaxsw(*u, vmin);
			pminsw(*u, vmax);
			pblendvb(*u, r);
		}
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitTexelIndexes()
{
	// From the wrapped coordinates (xmm2 = u, v; with bilinear filtering xmm3 = u + 1, v + 1) the
	// texel indexes u + (v << (tw + 3)) into the sampling buffer: one row, or four rows (ur vb,
	// ul vt, ur vt, ul vb). Uses xmm0 to xmm5.
	const int s = static_cast<int>(m_sel.tw) + 3;

	if (!m_sel.ltf)
	{
		pxor(xmm0, xmm0);
		movdqa(xmm5, xmm2);
		punpcklwd(xmm5, xmm0);
		punpckhwd(xmm2, xmm0);
		pslld(xmm2, s);
		paddd(xmm2, xmm5);
		movdqa(SampleSlot(TEXEL_INDEX), xmm2);
		return;
	}

	pxor(xmm0, xmm0);
	movdqa(xmm5, xmm2);
	punpcklwd(xmm5, xmm0); // ul
	punpckhwd(xmm2, xmm0);
	pslld(xmm2, s); // vt
	movdqa(xmm1, xmm3);
	punpcklwd(xmm1, xmm0); // ur
	punpckhwd(xmm3, xmm0);
	pslld(xmm3, s); // vb

	movdqa(xmm0, xmm3);
	paddd(xmm0, xmm1); // ur, vb
	paddd(xmm1, xmm2); // ur, vt
	paddd(xmm2, xmm5); // ul, vt
	paddd(xmm3, xmm5); // ul, vb

	movdqa(SampleSlot(TEXEL_INDEX), xmm0);
	movdqa(SampleSlot(TEXEL_INDEX + 16), xmm2);
	movdqa(SampleSlot(TEXEL_INDEX + 32), xmm1);
	movdqa(SampleSlot(TEXEL_INDEX + 48), xmm3);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitFetchFilter(int slot)
{
	// Texels at the indexes of the sampling buffer, filtered into xmm5 (R, B) and xmm6 (G, A);
	// bilinear weights in xmm4 and xmm7.
	if (!m_sel.ltf)
	{
		const Xmm dst[1] = {xmm5};
		EmitFetchTexels(dst, 1, slot);
		SplitTexel(xmm5, xmm6, xmm5);
		return;
	}

	const Xmm dst[4] = {xmm5, xmm6, xmm0, xmm2};
	EmitFetchTexels(dst, 4, slot);
	// xmm6 = (ul, vt), xmm0 = (ur, vt), xmm2 = (ul, vb), xmm5 = (ur, vb)

	SplitTexel(xmm3, xmm6, xmm6);
	SplitTexel(xmm0, xmm1, xmm0);
	EmitLerp(xmm0, xmm3, xmm4);
	EmitLerp(xmm1, xmm6, xmm4);

	SplitTexel(xmm2, xmm3, xmm2);
	SplitTexel(xmm5, xmm6, xmm5);
	EmitLerp(xmm5, xmm2, xmm4);
	EmitLerp(xmm6, xmm3, xmm4);

	EmitLerp(xmm5, xmm0, xmm7);
	EmitLerp(xmm6, xmm1, xmm7);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitFetchTexels(const Xmm* dst, int n, int slot)
{
	// The indexes are read back from the stack lane by lane as plain loads, which costs less than
	// extracting each lane from a register. The registers are filled lane by lane across all of
	// them, so that the inserts into one register do not wait on each other.
	const bool per_lane_base = m_use_lod && !m_sel.lcm;
	const Reg64& base = m_use_lod ? rbx : r_tex;
	if (m_use_lod && !per_lane_base)
		EmitLoadLevelBase(0, slot);
	for (int lane = 0; lane < 4; lane++)
	{
		if (per_lane_base)
			EmitLoadLevelBase(lane, slot);
		for (int i = 0; i < n; i++)
			EmitFetchOneTexel(dst[i], i, lane, base);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitLoadLevelBase(int lane, int slot)
{
	if (m_sel.lcm)
		actual.mov(ebx, ptr[r_global + GLOBAL(lod.i) + 4 * lane]);
	else
		actual.mov(ebx, ptr[r_local + LOCAL(temp.levelInt) + 4 * lane]);
	actual.mov(rbx, ptr[r_tex + rbx * 8 + 8 * slot]);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitFetchOneTexel(const Xmm& dst, int index, int lane, const Reg64& base)
{
	actual.mov(eax, SampleSlot(TEXEL_INDEX + 16 * index + 4 * lane));

	Address texel = m_sel.tlu ? dword[r_clut + rax * 4] : dword[base + rax * 4];
	if (m_sel.tlu)
		actual.movzx(eax, byte[base + rax]);

	if (lane == 0)
		movd(dst, texel);
	else
		pinsrd(dst, texel, static_cast<uint8_t>(lane));
}

// ---------------------------------------------------------------------------------------------------
// Colour stages

void isa_native::GSDrawScanlineCodeGenerator::EmitTextureAlpha()
{
	if (!m_fb)
		return;

	switch (m_sel.tfx)
	{
		case 0:
			if (!m_wide_modulate)
			{
				psllw(xmm6, 2);
				pmulhw(xmm6, xmm14);
				if (!m_ga_clamped_by_pack)
					Clamp8(xmm6);
			}
			if (!m_sel.tcc)
			{
				ShiftRightWords(xmm1, xmm14, 7);
				BlendAlpha(xmm6, xmm1);
			}
			break;
		case 1:
		case 3:
			if (!m_sel.tcc)
			{
				ShiftRightWords(xmm1, xmm14, 7);
				BlendAlpha(xmm6, xmm1);
			}
			break;
		case 2:
			ShiftRightWords(xmm1, xmm14, 7);
			if (m_sel.tcc)
				paddusb(xmm1, xmm6);
			BlendAlpha(xmm6, xmm1);
			break;
		default:
			if (m_sel.iip)
				ShiftRightWords(xmm6, xmm14, 7);
			break;
	}

	if (m_sel.aa1)
	{
		if (!m_sel.abe)
		{
			if (m_sel.edge)
			{
				movdqa(xmm0, ptr[r_local + LOCAL(temp.coverage)]);
			}
			else
			{
				pcmpeqd(xmm0, xmm0);
				psllw(xmm0, 15);
				psrlw(xmm0, 8);
			}
			BlendAlpha(xmm6, xmm0);
		}
		else
		{
			pcmpeqd(xmm0, xmm0);
			psllw(xmm0, 15);
			psrlw(xmm0, 8);
			if (m_sel.edge)
				movdqa(xmm1, ptr[r_local + LOCAL(temp.coverage)]);
			else
				movdqa(xmm1, xmm0);
			pcmpeqw(xmm0, xmm6);
			psrld(xmm0, 16);
			pslld(xmm0, 16);
			pblendvb(xmm6, xmm1);
		}
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitMaskLoad()
{
	if (m_sel.fwrite)
		movdqa(xmm3, ptr[r_global + GLOBAL(fm)]);
	if (m_sel.zwrite)
		movdqa(xmm4, ptr[r_global + GLOBAL(zm)]);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitAlphaTest()
{
	if (!AlphaTestEmitted(m_sel))
		return;

	// Without a frame nothing set a colour: alpha is 0, as in the plain function.
	if (!m_fb)
		pxor(xmm6, xmm6);

	const Address aref = ptr[r_global + GLOBAL(aref)];
	switch (m_sel.atst)
	{
		case 0:
			pcmpeqd(xmm1, xmm1);
			break;
		case 2:
		case 3:
			ShiftRightDwords(xmm1, xmm6, 16);
			pcmpgtd(xmm1, aref);
			break;
		case 4:
			ShiftRightDwords(xmm1, xmm6, 16);
			pcmpeqd(xmm1, aref);
			pcmpeqd(xmm0, xmm0);
			pxor(xmm1, xmm0);
			break;
		case 5:
		case 6:
			ShiftRightDwords(xmm0, xmm6, 16);
			movdqa(xmm1, aref);
			pcmpgtd(xmm1, xmm0);
			break;
		default:
			ShiftRightDwords(xmm1, xmm6, 16);
			pcmpeqd(xmm1, aref);
			break;
	}

	switch (m_sel.afail)
	{
		case 0:
			por(x_test, xmm1);
			JumpIfAllFailed(x_test);
			break;
		case 1:
			por(xmm4, xmm1);
			break;
		case 2:
			por(xmm3, xmm1);
			break;
		default:
			por(xmm4, xmm1);
			psrld(xmm1, 24);
			pslld(xmm1, 24);
			por(xmm3, xmm1);
			break;
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitTextureColour()
{
	if (!m_sel.fwrite)
		return;

	switch (m_sel.tfx)
	{
		case 0:
			if (!m_wide_modulate)
			{
				psllw(xmm5, 2);
				pmulhw(xmm5, xmm13);
				if (!m_rb_clamped_by_pack)
					Clamp8(xmm5);
			}
			break;
		case 2:
		case 3:
			movdqa(xmm1, xmm6);
			psllw(xmm6, 2);
			pmulhw(xmm6, xmm14);
			DuplicateWords(xmm2, xmm14, 0xF5);
			psrlw(xmm2, 7);
			paddw(xmm6, xmm2);
			Clamp8(xmm6);
			BlendAlpha(xmm6, xmm1);
			psllw(xmm5, 2);
			pmulhw(xmm5, xmm13);
			paddw(xmm5, xmm2);
			Clamp8(xmm5);
			break;
		case 1:
			break;
		default:
			if (m_sel.iip)
				ShiftRightWords(xmm5, xmm13, 7);
			break;
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitFog()
{
	if (!m_sel.fwrite || !m_sel.fge)
		return;

	movdqa(xmm1, xmm6);

	movdqa(xmm0, ptr[r_global + GLOBAL(frb)]);
	psubw(xmm5, xmm0);
	psllw(xmm5, 1);
	pmulhw(xmm5, xmm9);
	paddw(xmm5, xmm0);

	movdqa(xmm0, ptr[r_global + GLOBAL(fga)]);
	psubw(xmm6, xmm0);
	psllw(xmm6, 1);
	pmulhw(xmm6, xmm9);
	paddw(xmm6, xmm0);

	BlendAlpha(xmm6, xmm1);
}

// ---------------------------------------------------------------------------------------------------
// Frame stages

void isa_native::GSDrawScanlineCodeGenerator::EmitFrameRead()
{
	if (!m_fb)
		return;

	actual.mov(ebx, ptr[rsi]);
	actual.add(ebx, ptr[rdi]);
	actual.and_(ebx, 0x1FFFFF);

	if (m_sel.rfb)
		EmitLoadPixels(xmm2, r_faddr);
	else
		pxor(xmm2, xmm2);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitDestAlphaTest()
{
	if (!m_fb || !m_sel.date || (m_sel.fpsm != 0 && m_sel.fpsm != 2))
		return;

	if (m_sel.fpsm == 2)
	{
		movdqa(xmm1, xmm2);
		pslld(xmm1, 16);
		psrad(xmm1, 31);
		if (m_sel.datm)
		{
			pxor(xmm0, xmm0);
			pcmpeqd(xmm1, xmm0);
		}
	}
	else
	{
		movdqa(xmm1, xmm2);
		if (m_sel.datm)
		{
			pcmpeqd(xmm0, xmm0);
			pxor(xmm1, xmm0);
		}
		psrad(xmm1, 31);
	}

	por(x_test, xmm1);
	JumpIfAllFailed(x_test);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitWriteBits()
{
	if (m_sel.notest || (!m_sel.fwrite && !m_sel.zwrite))
		return;

	if (m_sel.fwrite)
		por(xmm3, x_test);
	if (m_sel.zwrite)
		por(xmm4, x_test);

	pcmpeqd(xmm1, xmm1);
	if (m_sel.fwrite && m_sel.zwrite)
	{
		movdqa(xmm0, xmm1);
		pcmpeqd(xmm0, xmm4);
		pcmpeqd(xmm1, xmm3);
		packssdw(xmm1, xmm0);
	}
	else
	{
		pcmpeqd(xmm1, m_sel.fwrite ? xmm3 : xmm4);
		packssdw(xmm1, xmm1);
	}
	hasAVX ? actual.vpmovmskb(edx, xmm1) : actual.pmovmskb(edx, xmm1);
	actual.not_(edx);
}

void isa_native::GSDrawScanlineCodeGenerator::EmitBlend()
{
	if (!m_sel.fwrite || !(m_sel.abe || m_sel.aa1))
		return;

	const uint32_t a = m_sel.aba, b = m_sel.abb, c = m_sel.abc, d = m_sel.abd;
	const bool any_dest = a == 1 || b == 1 || c == 1 || d == 1;
	const bool need_dest = (a != b && any_dest) || (a == b && d == 1);

	if (need_dest)
	{
		if (m_sel.fpsm == 2)
		{
			Broadcast32(xmm15, 0x1F);
			movdqa(xmm0, xmm2);
			pand(xmm0, xmm15);
			pslld(xmm0, 3);
			Broadcast32(xmm15, 0x7C00);
			movdqa(xmm4, xmm2);
			pand(xmm4, xmm15);
			pslld(xmm4, 9);
			por(xmm0, xmm4);
			Broadcast32(xmm15, 0x3E0);
			movdqa(xmm1, xmm2);
			pand(xmm1, xmm15);
			psrld(xmm1, 2);
			Broadcast32(xmm15, 0x8000);
			movdqa(xmm4, xmm2);
			pand(xmm4, xmm15);
			pslld(xmm4, 8);
			por(xmm1, xmm4);
		}
		else
		{
			SplitTexel(xmm0, xmm1, xmm2);
		}
	}
	else
	{
		pxor(xmm0, xmm0);
		pxor(xmm1, xmm1);
	}

	const bool multiply = a != b && !(c == 1 && m_sel.fpsm == 1);
	if (multiply)
	{
		if (c == 0)
		{
			DuplicateWords(xmm15, xmm6, 0xF5);
			psllw(xmm15, 7);
		}
		else if (c == 1)
		{
			DuplicateWords(xmm15, xmm1, 0xF5);
			psllw(xmm15, 7);
		}
		else
		{
			movdqa(xmm15, ptr[r_global + GLOBAL(afix)]);
		}
	}

	// One register pair: src (the source, result) with its copy in xmm4 and the destination dst.
	auto channels = [&](const Xmm& src, const Xmm& dst) {
		movdqa(xmm4, src);
		auto input = [&](uint32_t which) -> int { return which == 0 ? 0 : which == 1 ? 1 : 2; };
		if (a == b)
		{
			if (input(d) == 1)
				movdqa(src, dst);
			else if (input(d) == 2)
				pxor(src, src);
			return;
		}
		if (input(a) == 1)
			movdqa(src, dst);
		else if (input(a) == 2)
			pxor(src, src);
		if (input(b) == 0)
			psubw(src, xmm4);
		else if (input(b) == 1)
			psubw(src, dst);
		if (multiply)
		{
			psllw(src, 2);
			pmulhw(src, xmm15);
		}
		if (input(d) == 0)
			paddw(src, xmm4);
		else if (input(d) == 1)
			paddw(src, dst);
	};

	channels(xmm5, xmm0);
	if (m_sel.pabe)
	{
		movdqa(xmm0, xmm6);
		pslld(xmm0, 8);
		psrad(xmm0, 31);
		BlendBytesReverse(xmm5, xmm4);
	}

	channels(xmm6, xmm1);
	if (m_sel.pabe)
	{
		psrld(xmm0, 16);
		BlendBytesReverse(xmm6, xmm4);
	}
	else if (m_sel.fpsm != 1)
	{
		BlendAlpha(xmm6, xmm4);
	}
}

void isa_native::GSDrawScanlineCodeGenerator::EmitFrameWrite()
{
	if (!m_sel.fwrite)
		return;

	if (m_sel.dthe && m_sel.fpsm == 2)
	{
		actual.mov(eax, dword[rsp]);
		actual.and_(eax, 3);
		actual.shl(eax, 5);
		actual.add(rax, ptr[r_global + GLOBAL(dimx)]);
		hasAVX ? actual.vmovdqu(xmm0, ptr[rax]) : actual.movdqu(xmm0, ptr[rax]);
		paddw(xmm5, xmm0);
		hasAVX ? actual.vmovdqu(xmm0, ptr[rax + 16]) : actual.movdqu(xmm0, ptr[rax + 16]);
		paddw(xmm6, xmm0);
	}

	if (!m_sel.colclamp)
	{
		pcmpeqd(xmm15, xmm15);
		psrlw(xmm15, 8);
		pand(xmm5, xmm15);
		pand(xmm6, xmm15);
	}

	movdqa(xmm15, xmm5);
	punpckhwd(xmm15, xmm6);
	punpcklwd(xmm5, xmm6);
	packuswb(xmm5, xmm15);

	if (m_sel.fba && m_sel.fpsm != 1)
	{
		pcmpeqd(xmm0, xmm0);
		pslld(xmm0, 31);
		por(xmm5, xmm0);
	}

	if (m_sel.fpsm == 2)
	{
		Broadcast32(xmm0, 0x00F800F8);
		Broadcast32(xmm1, 0x8000F800);
		pand(xmm0, xmm5);
		pand(xmm1, xmm5);
		movdqa(xmm5, xmm0);
		psrld(xmm5, 9);
		psrld(xmm0, 3);
		movdqa(xmm6, xmm1);
		psrld(xmm6, 16);
		psrld(xmm1, 6);
		por(xmm0, xmm1);
		por(xmm5, xmm6);
		por(xmm5, xmm0);
	}

	if (m_sel.rfb)
		BlendByMask(xmm5, xmm2, xmm3);

	const bool pairs = (m_sel.rfb && m_sel.fpsm < 2) || (!m_sel.rfb && m_sel.fpsm == 0 && m_sel.notest);
	EmitStorePixels(xmm5, r_faddr, dl, pairs, m_sel.fpsm);
}
