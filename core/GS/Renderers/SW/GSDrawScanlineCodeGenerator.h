// GSDrawScanlineCodeGenerator: emits the scanline function of one selector key. The function draws
// a run of pixels four at a time exactly as GSDrawScanline::PlainDrawScanline does for that key, with
// every decision on the key taken while emitting: a stage the key does not need emits nothing.
//
// Register plan of the emitted code (Windows x64 entry: pixels ecx, left edx, top r8, scan r9, local
// on the stack):
//   ecx   pixels of the run beyond the current group (negative in the last one)
//   edx   skip during the set-up; per-pixel write bits (dl frame, dh depth) in the frame stages
//   ebx   group-aligned left during the set-up, frame address from the frame read on; a level's
//         texel base while sampling with mipmapping; without mipmapping, from the loop head to
//         the texel reads, the offset of the group's sampling buffer on the stack
//   r8    top during the set-up, depth address in the depth stages
//   r9    scan during the set-up, local memory afterwards
//   rsi   row-table entry, rdi column-table entry of the group
//   r10   local data, r11 palette, r12 global data, r13 texel base (or the level table), r14 constants
//   xmm15 test mask; xmm8 depth of pixels 2-3 (temp.depth01 holds pixels 0-1, or xmm10 when
//   no texture is sampled); xmm9 fog;
//   xmm10-12 s, t, q; xmm13-14 vertex colour; xmm5-6 working colour; xmm2 destination pixels;
//   xmm3-4 frame and depth write masks; xmm0, xmm1, xmm7 scratch.
// Bilinear sampling without mipmapping or palette on AVX2 works on 256-bit registers: ymm10 holds
// s and t (low and high half), ymm11 their step per group and ymm12 q in both halves; the frame is
// 32-byte aligned and the original stack pointer is kept in it.
#pragma once

#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"
#include "core/GS/Renderers/SW/GSScanlineData.h"

namespace isa_native
{
	class GSDrawScanlineCodeGenerator : public GSNewCodeGenerator
	{
	public:
		GSDrawScanlineCodeGenerator(uint64_t key, void* code, size_t max_size);

		// Emits the whole function at the code position.
		void EmitFunction();

		// Keys whose generated code would read a register or slot that nothing fills: fixed-point
		// coordinates with a computed mip level (no q), and a sprite with perspective bilinear
		// sampling without mipmapping (no per-run vertical weight). They are drawn by the plain
		// function.
		static bool NeedsPlainFunction(GSScanlineSelector sel);

		// Whether the function tests alpha at all (a test whose failure changes nothing is left out).
		static bool AlphaTestEmitted(GSScanlineSelector sel);

	private:
		void EmitRunStart();
		void EmitGroupStep();
		// xmm1 = lane `lane` of the local row at offset `row` in every lane (xmm0 scratch).
		void EmitStepLane(int row, int lane);
		void EmitGroupUV();
		void EmitSampleFront();
		void EmitNextGroupCoords();
		// The wide bilinear sampling: the group's coordinates, weights and texel indexes into the
		// buffer at rbx; its texel reads and filter into xmm5 (R, B) and xmm6 (G, A).
		void EmitWideSampleFront();
		void EmitWideStepCoords();
		void EmitWideFetchFilter();
		void EmitWideFetchSingles();
		// A slot of the current sampling buffer (at rbx when the sampling runs one group ahead).
		Xbyak::Address SampleSlot(int offset) const;
		void EmitDepthTest(const Xmm& a, const Xmm& b);
		void EmitTextureSample();
		void EmitMipmapSample();
		void EmitMipmapLevel(int slot);
		void EmitTextureAlpha();
		void EmitMaskLoad();
		void EmitAlphaTest();
		void EmitTextureColour();
		void EmitFog();
		void EmitFrameRead();
		void EmitDestAlphaTest();
		void EmitWriteBits();
		void EmitDepthWrite();
		void EmitBlend();
		void EmitFrameWrite();

		void EmitLoadPixels(const Xmm& dst, const Xbyak::Reg64& address);
		void EmitStorePixels(const Xmm& src, const Xbyak::Reg64& address, const Xbyak::Reg8& mask, bool pairs, int format);
		void EmitStoreOnePixel(const Xmm& src, const Xbyak::Reg64& address, int lane, int format);

		void EmitWrapCoords(const Xmm& u, bool level);
		void EmitWrapCoordPair(const Xmm& u0, const Xmm& u1, bool level);
		void EmitTexelIndexes();
		void EmitFetchFilter(int slot);
		void EmitFetchTexels(const Xmm* dst, int n, int slot);
		void EmitLoadLevelBase(int lane, int slot);
		// Lane `lane` of dst = the texel at lane `lane` of the index row `index` of the sampling buffer.
		void EmitFetchOneTexel(const Xmm& dst, int index, int lane, const Xbyak::Reg64& base);
		// w = 4-bit bilinear weights from the fractions of 16.16 coordinates in c.
		void EmitWeights(const Xmm& w, const Xmm& c);
		// d = c + ((d - c) x w) >> 4 per 16-bit lane.
		void EmitLerp(const Xmm& d, const Xmm& c, const Xmm& w);

		// Small helpers over the emitter base.
		void Move(const Xmm& d, const Xmm& s);
		void Broadcast32(const Xmm& d, uint32_t value);
		void ShiftRightWords(const Xmm& d, const Xmm& s, int count); // d = s >> count, 16-bit lanes
		void ShiftRightDwords(const Xmm& d, const Xmm& s, int count); // d = s >> count, 32-bit lanes
		void Clamp8(const Xmm& d);
		// l = low bytes of src's 16-bit lanes, h = high bytes (src may be l or h).
		void SplitTexel(const Xmm& l, const Xmm& h, const Xmm& src);
		// d = c + 1 in every 16-bit lane (the next texel's coordinates).
		void EmitNextTexel(const Xmm& d, const Xmm& c);
		void BlendAlpha(const Xmm& ga, const Xmm& y);
		void DuplicateWords(const Xmm& d, const Xmm& s, uint8_t shuffle);
		void pblendw(const Xmm& d, const Operand& s, uint8_t imm);
		void pinsrd(const Xmm& d, const Operand& s, uint8_t lane);
		void movd(const Xmm& d, const Operand& s);
		void movq(const Xmm& d, const Address& s);
		void movhps(const Xmm& d, const Address& s);
		void divps(const Xmm& d, const Operand& s);
		void addpd(const Xmm& d, const Operand& s);
		void minps(const Xmm& d, const Operand& s);
		void maxps(const Xmm& d, const Operand& s);

		GSScanlineSelector m_sel;
		bool m_use_lod;
		bool m_fb;
		bool m_zb;
		bool m_textured;
		bool m_colored;
		bool m_sprite;
		// Without texture sampling xmm10 to xmm12 are free: the depth of pixels 0-1 and the new and
		// the stored depth of the group stay there instead of in temp.depth01, temp.newDepth and
		// temp.oldDepth.
		bool m_depth_in_regs;
		// Perspective coordinates without mipmapping: each group's sampling up to its texel indexes
		// and weights is worked out one group ahead, at the head of the group before, and waits in
		// one of two buffers on the stack.
		bool m_next_uv;
		// The modulated colour's R, B (and G, A) words go unchanged to the frame write, whose
		// saturating pack gives what clamping them to 0..255 first would.
		bool m_rb_clamped_by_pack;
		bool m_ga_clamped_by_pack;
		// Bilinear sampling on 256-bit registers (see the register plan above); with the modulating
		// texture function, the filtered colour is modulated there too.
		bool m_wide;
		bool m_wide_modulate;
		// The run's first group divides s and t by q where it is sampled (emitting clears it).
		bool m_first_quotient = true;
		int m_buffer_size;
		// The wide filter reads each pixel's two horizontal texels as one 64-bit pair when every
		// right texel follows its left one in memory; otherwise one by one, out of line.
		Xbyak::Label m_fetch_singles;
		Xbyak::Label m_filter;
	};
} // namespace isa_native
