// The PS1 geometry engine through the interpreter's COP2, LWC2 and SWC2 slots: every command on
// random register files against a plain model written out here step by step, and the register
// rules and edge cases as tables of fixed values.

#include "tests/core/IOP/IopTestSupport.h"

#include "core/IOP/Gte.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
	// --- The model ---------------------------------------------------------------------------------

	// The 64 registers and the instruction word; each command is written out as its description
	// reads, with named values and 64-bit arithmetic wrapped to 32 bits where the engine keeps 32.
	struct GteModel
	{
		// Raw register words, d for data and c for control, in the same order as the interpreter's
		// arrays, since Load copies them over with memcpy.
		uint32_t d[32] = {};
		uint32_t c[32] = {};
		// Must be set before a command runs that reads sf, lm or the MVMVA selectors from it;
		// Compare does this.
		uint32_t op = 0;

		// Keeps the low 32 bits and reads them as signed: 0x80000000 becomes -2^31. No flag
		// records the loss, so commands that report overflow test the value before wrapping it.
		static int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
		static int32_t Lo(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
		static int32_t Hi(uint32_t w) { return static_cast<int16_t>(w >> 16); }
		// Indexed from 0 for IR1 to IR3 and for red to blue, as in the loops below; n = 0 is IR1
		// and bit 24.
		static constexpr uint32_t IRBIT[3] = {1u << 24, 1u << 23, 1u << 22};
		static constexpr uint32_t RGBBIT[3] = {1u << 21, 1u << 20, 1u << 19};

		uint32_t& Flag() { return c[31]; }
		bool Sf() const { return (op >> 19) & 1; }

		// Clamps to the inclusive range and sets the bit if the value lay outside. Bits are only
		// added here, so a command has to zero FLAG before its first call.
		int64_t Lim(int64_t v, int64_t lo, int64_t hi, uint32_t bit)
		{
			if (v < lo || v > hi)
				Flag() |= bit;
			return std::clamp(v, lo, hi);
		}

		// Nine signed 16-bit entries are packed by rows, two to a word, the lower half first. Row
		// 1, column 1 is entry 4, the low half of word base + 2; the ninth entry is the low half
		// of base + 4.
		int32_t Mat(uint32_t base, int row, int col) const
		{
			const int i = row * 3 + col;
			const uint32_t w = c[base + static_cast<uint32_t>(i / 2)];
			return (i % 2) ? Hi(w) : Lo(w);
		}

		// Summed in 64 bits and wrapped once, before the caller shifts. Three products of 0x8000
		// by 0x8000 give 0xC0000000, which wraps to a negative number.
		int32_t Dot(uint32_t base, int row, int64_t x, int64_t y, int64_t z) const
		{
			return Wrap(Mat(base, row, 0) * x + Mat(base, row, 1) * y + Mat(base, row, 2) * z);
		}

		int32_t VX(int n) const { return Lo(d[2 * n]); }
		int32_t VY(int n) const { return Hi(d[2 * n]); }
		int32_t VZ(int n) const { return Lo(d[2 * n + 1]); }
		// The full 32-bit word, not a sign-extended half: a register file may hold wider values
		// here, and commands calling IR() compute with all of it. MVMVA's use of IR1-IR3 as a
		// vector is different and takes the low halves.
		int32_t IR(int n) const { return static_cast<int32_t>(d[8 + n]); } // 0 IR0, 1-3 IR1-IR3
		int32_t MAC(int n) const { return static_cast<int32_t>(d[24 + n]); }
		int32_t RGBC(int n) const { return static_cast<int32_t>((d[6] >> (8 * n)) & 0xFF); }
		int32_t BK(int n) const { return static_cast<int32_t>(c[13 + n]); }
		int32_t FC(int n) const { return static_cast<int32_t>(c[21 + n]); }
		int32_t TR(int n) const { return static_cast<int32_t>(c[5 + n]); }

		// n counts from 0 for IR1. A value of 0x8000 stores 0x7FFF and sets the bit; -5 is stored
		// sign-extended as 0xFFFFFFFB.
		void SetIRSaturated(int n, int64_t v) { d[9 + n] = static_cast<uint32_t>(Lim(v, -0x8000, 0x7FFF, IRBIT[n])); }

		// The top byte is taken from d[6], so each pushed colour carries that register's code.
		// Callers that have already judged a channel pass -1 or 256 to get 0 or 255 with the flag
		// bit set.
		uint32_t ColourWord(int64_t r, int64_t g, int64_t b)
		{
			const uint32_t cr = static_cast<uint32_t>(Lim(r, 0, 255, RGBBIT[0]));
			const uint32_t cg = static_cast<uint32_t>(Lim(g, 0, 255, RGBBIT[1]));
			const uint32_t cb = static_cast<uint32_t>(Lim(b, 0, 255, RGBBIT[2]));
			return cr | (cg << 8) | (cb << 16) | (d[6] & 0xFF000000);
		}

		void Push(uint32_t word)
		{
			d[20] = d[21];
			d[21] = d[22];
			d[22] = word;
		}

		// Has to come last in a command, after every other flag is known. The default mask leaves
		// out bit 22 (IR3), bits 21 to 19 (colours) and bit 12 (IR0), so these alone never set bit
		// 31.
		void Summary(uint32_t mask = 0x187E000)
		{
			if (Flag() & mask)
				Flag() |= 0x80000000;
		}

		// Needs IR1 and IR2 already saturated and writes the screen point to d[slot]. The returned
		// quotient is what DepthCue works with.
		int64_t Project(uint32_t sz, uint32_t slot)
		{
			const uint64_t h = c[26] & 0xFFFF;
			uint64_t q;
			// The zero test comes first and keeps the division from being evaluated. A quotient of
			// exactly 0x20000 is allowed: h = 0x100 with sz = 0x80 gives that value without
			// setting bit 17.
			if (sz == 0 || h * 65536 / sz > 0x20000)
			{
				q = 0x20000;
				Flag() |= 1u << 17;
			}
			else
				q = h * 65536 / sz;
			const int64_t sx = (static_cast<int64_t>(IR(1)) * static_cast<int64_t>(q) + static_cast<int32_t>(c[24])) >> 16;
			const int64_t sy = (static_cast<int64_t>(IR(2)) * static_cast<int64_t>(q) + static_cast<int32_t>(c[25])) >> 16;
			const uint32_t x = static_cast<uint32_t>(Lim(sx, -0x400, 0x3FF, 1u << 14));
			const uint32_t y = static_cast<uint32_t>(Lim(sy, -0x400, 0x3FF, 1u << 13));
			// x is masked because a negative x has its upper bits set, which would overwrite y;
			// the shift drops y's own upper bits.
			d[slot] = (x & 0xFFFF) | (y << 16);
			return static_cast<int64_t>(q);
		}

		void DepthCue(int64_t q)
		{
			// DQB + DQA x q, wrapped to 32 bits for MAC0 and then shifted down by 12 for IR0. With
			// DQB 0x7FFFFFFF and DQA 0 the shifted value is 0x7FFFF, so IR0 becomes 0xFFFF and bit
			// 12 is set.
			const int32_t mac0 = Wrap(static_cast<int32_t>(c[28]) + Lo(c[27]) * q);
			d[24] = static_cast<uint32_t>(mac0);
			d[8] = static_cast<uint32_t>(Lim(mac0 >> 12, 0, 0xFFFF, 1u << 12));
		}

		// Leaves the transformed vertex in MAC1-MAC3, where the caller picks it up for IR and SZ.
		// The translation is added after the shift by 12, and a wrap sets no flag.
		void Perspective(int v)
		{
			for (int n = 0; n < 3; n++)
				d[25 + n] = static_cast<uint32_t>(Wrap((Dot(0, n, VX(v), VY(v), VZ(v)) >> 12) + static_cast<int64_t>(TR(n))));
		}

		void RTPS()
		{
			Flag() = 0;
			Perspective(0);
			for (int n = 0; n < 3; n++)
				SetIRSaturated(n, MAC(n + 1));
			// The depths move down one place before the new one goes into d[19], and Project then
			// reads d[19] as its divisor. Moving them afterwards would lose the oldest depth and
			// store the new one twice.
			d[16] = d[17] & 0xFFFF;
			d[17] = d[18] & 0xFFFF;
			d[18] = d[19] & 0xFFFF;
			d[19] = static_cast<uint32_t>(Lim(MAC(3), 0, 0xFFFF, 1u << 18));
			// Only two moves are needed: Project writes the new point into d[14] itself, and d[15]
			// is then made a copy of it.
			d[12] = d[13];
			d[13] = d[14];
			const int64_t q = Project(d[19], 14);
			d[15] = d[14];
			DepthCue(q);
			Summary();
		}

		void RTPT()
		{
			Flag() = 0;
			// The old SZ3 has to be saved as SZ0 before the loop, which overwrites d[17] to d[19].
			d[16] = d[19] & 0xFFFF;
			int64_t q = 0;
			for (int v = 0; v < 3; v++)
			{
				Perspective(v);
				d[17 + v] = static_cast<uint32_t>(Lim(MAC(3), 0, 0xFFFF, 1u << 18));
				SetIRSaturated(0, MAC(1));
				SetIRSaturated(1, MAC(2));
				// IR1 and IR2 are set for each vertex because Project reads them, so their flags
				// collect over all three. IR3 is set for the last vertex alone, and an overlarge
				// depth in the first two does not raise bit 22.
				if (v == 2)
					SetIRSaturated(2, MAC(3));
				q = Project(d[17 + v], 12 + static_cast<uint32_t>(v));
			}
			d[15] = d[14];
			// Uses the quotient of the third vertex, the last one left in q.
			DepthCue(q);
			Summary();
		}

		void NCLIP()
		{
			Flag() = 0;
			const int64_t x0 = Lo(d[12]), y0 = Hi(d[12]), x1 = Lo(d[13]), y1 = Hi(d[13]), x2 = Lo(d[14]), y2 = Hi(d[14]);
			// Twice the signed area of the triangle; swapping two points changes the sign. It
			// raises no flags, so FLAG simply ends as zero.
			d[24] = static_cast<uint32_t>(Wrap(x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1)));
		}

		void AverageZ(int32_t zsf, int64_t sum)
		{
			Flag() = 0;
			// The product is shifted while still 64 bits wide and narrowed afterwards. Out of
			// range, FLAG becomes a fixed word, bit 31 plus bit 18, so Summary is not called.
			const int32_t mac0 = static_cast<int32_t>((static_cast<int64_t>(zsf) * sum) >> 12);
			d[24] = static_cast<uint32_t>(mac0);
			if (mac0 < 0)
			{
				d[7] = 0;
				Flag() = 0x80040000;
			}
			else if (mac0 > 0xFFFF)
			{
				d[7] = 0xFFFF;
				Flag() = 0x80040000;
			}
			else
				d[7] = static_cast<uint32_t>(mac0);
		}

		// Three depths, starting at d[17]; d[16] belongs to AVSZ4 only.
		void AVSZ3() { AverageZ(Lo(c[29]), (d[17] & 0xFFFF) + (d[18] & 0xFFFF) + (d[19] & 0xFFFF)); }
		void AVSZ4() { AverageZ(Lo(c[30]), (d[16] & 0xFFFF) + (d[17] & 0xFFFF) + (d[18] & 0xFFFF) + (d[19] & 0xFFFF)); }

		void SQR()
		{
			Flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				// Held unsigned, so the shift brings in zeros and a wrapped square with its top
				// bit set counts as large, not negative. IR therefore never comes out below 0
				// here.
				uint32_t mac = static_cast<uint32_t>(Wrap(static_cast<int64_t>(IR(n + 1)) * IR(n + 1)));
				if (Sf())
					mac >>= 12;
				d[25 + n] = mac;
				if (mac < 0x8000)
					d[9 + n] = mac;
				else
				{
					d[9 + n] = 0x7FFF;
					Flag() |= IRBIT[n];
				}
			}
			Summary();
		}

		void OP()
		{
			Flag() = 0;
			const int64_t r11 = Mat(0, 0, 0), r22 = Mat(0, 1, 1), r33 = Mat(0, 2, 2);
			const int64_t ir1 = IR(1), ir2 = IR(2), ir3 = IR(3);
			// The cross product of the matrix diagonal with IR1-IR3. All three results are formed
			// before any IR is written, and each is wrapped before the shift.
			const int32_t m1 = Wrap(r22 * ir3 - r33 * ir2);
			const int32_t m2 = Wrap(r33 * ir1 - r11 * ir3);
			const int32_t m3 = Wrap(r11 * ir2 - r22 * ir1);
			const int s = Sf() ? 12 : 0;
			d[25] = static_cast<uint32_t>(m1 >> s);
			d[26] = static_cast<uint32_t>(m2 >> s);
			d[27] = static_cast<uint32_t>(m3 >> s);
			for (int n = 0; n < 3; n++)
				SetIRSaturated(n, MAC(n + 1));
			Summary();
		}

		void MVMVA()
		{
			Flag() = 0;
			const uint32_t mx = (op >> 17) & 3, v = (op >> 15) & 3, cv = (op >> 13) & 3;
			const bool lm = (op >> 10) & 1;
			int64_t x, y, z;
			// Selector 3 takes the vector from IR1-IR3. It is read before the loops, as the last
			// loop overwrites those registers.
			if (v == 3)
			{
				x = Lo(d[9]);
				y = Lo(d[10]);
				z = Lo(d[11]);
			}
			else
			{
				x = VX(static_cast<int>(v));
				y = VY(static_cast<int>(v));
				z = VZ(static_cast<int>(v));
			}
			const uint32_t below[3] = {1u << 29, 1u << 28, 1u << 27};
			// The bit for MAC3 passing 2^31 is bit 24, the same one as IR1 saturation, so FLAG
			// alone cannot tell the two apart.
			const uint32_t above[3] = {1u << 26, 1u << 25, 1u << 24};
			for (int n = 0; n < 3; n++)
			{
				int32_t p = 0;
				// Matrix selector 3 leaves the product at zero, so the result is just the
				// translation, or zero if that is switched off too.
				if (mx != 3)
					p = Dot(mx == 0 ? 0 : mx == 1 ? 8 : 16, n, x, y, z);
				if (Sf())
					p >>= 12;
				int64_t mac = p;
				if (cv != 3)
				{
					const int32_t t = static_cast<int32_t>(c[(cv == 0 ? 5 : cv == 1 ? 13 : 21) + n]);
					// Added to the already shifted product without any scaling of its own. The sum
					// is formed in 64 bits so that the two range tests can see the overflow before
					// Wrap removes it; with selector 3 neither test is made.
					mac = static_cast<int64_t>(p) + t;
					if (mac < -(int64_t(1) << 31))
						Flag() |= below[n];
					if (mac >= (int64_t(1) << 31))
						Flag() |= above[n];
				}
				d[25 + n] = static_cast<uint32_t>(Wrap(mac));
			}
			// Clamps the wrapped MAC, so a sum just past 2^31 reads as negative and gives -0x8000,
			// or 0 when lm is set.
			for (int n = 0; n < 3; n++)
				d[9 + n] = static_cast<uint32_t>(Lim(MAC(n + 1), lm ? 0 : -0x8000, 0x7FFF, IRBIT[n]));
			// The wider mask adds bits 29 to 25, the MAC overflow bits that the default mask does
			// not cover.
			Summary(0x3F87E000);
		}

		// The light and colour-matrix steps for vertex v.
		void LightColour(int v, int32_t* cn)
		{
			int32_t l[3];
			for (int n = 0; n < 3; n++)
			{
				// A negative light value becomes 0 and sets the IR bit, though no IR register is
				// written at this stage. There is no upper clamp: the largest result is 0x7FFFFFFF
				// >> 12 = 0x7FFFF.
				const int32_t ln = Dot(8, n, VX(v), VY(v), VZ(v));
				if (ln < 0)
				{
					l[n] = 0;
					Flag() |= IRBIT[n];
				}
				else
					l[n] = ln >> 12;
			}
			for (int n = 0; n < 3; n++)
				cn[n] = static_cast<int32_t>(Lim(Wrap((Dot(16, n, l[0], l[1], l[2]) >> 12) + static_cast<int64_t>(BK(n))), 0, 0x7FFF000, IRBIT[n]));
		}

		// kind: 0 NC, 1 NCC, 2 NCD; returns the colour word of vertex v and sets MAC.
		uint32_t NormalVertex(int kind, int v)
		{
			int32_t cn[3];
			LightColour(v, cn);
			int64_t colour[3];
			for (int n = 0; n < 3; n++)
			{
				if (kind == 0)
				{
					d[25 + n] = static_cast<uint32_t>(cn[n]);
					// 4095 >> 4 is exactly 255. Larger values are replaced by 255 here, so
					// ColourWord sees nothing out of range and the flag has to be set by hand.
					colour[n] = cn[n] > 4095 ? 255 : cn[n] >> 4;
					if (cn[n] > 4095)
						Flag() |= RGBBIT[n];
				}
				else if (kind == 1)
				{
					const int32_t prod = Wrap(static_cast<int64_t>(cn[n]) * RGBC(n));
					// MAC keeps the product shifted by 8, while the colour takes it shifted by 12.
					// The product has been wrapped, so it may be negative, and ColourWord turns
					// such a channel into 0 with its flag.
					d[25 + n] = static_cast<uint32_t>(prod >> 8);
					colour[n] = prod >> 12;
				}
				else
				{
					const int64_t prod = static_cast<int64_t>(cn[n]) * RGBC(n);
					// The far colour is scaled by 256 to match the product. The difference is
					// limited and flagged with the IR bit before IR0 is applied, so the bit can be
					// set even when IR0 = 0 makes the difference irrelevant.
					const int64_t diff = Lim(static_cast<int64_t>(FC(n)) * 256 - prod, -0x8000000, 0x7FFF000, IRBIT[n]);
					const int32_t mac = Wrap((((diff * IR(0)) >> 12) + prod) >> 8);
					d[25 + n] = static_cast<uint32_t>(mac);
					colour[n] = mac >> 4;
				}
			}
			return ColourWord(colour[0], colour[1], colour[2]);
		}

		// Derives IR1-IR3 from the MACs that NormalVertex left behind, so it must run after it.
		// Kind 2 raises negative values to 0; kinds 0 and 1 pass a negative MAC through unchanged
		// and unflagged.
		void NormalIR(int kind)
		{
			for (int n = 0; n < 3; n++)
			{
				const int32_t mac = MAC(n + 1);
				int32_t ir = mac;
				if (kind == 0 && mac > 0x7FFF)
					ir = 0x7FFF;
				if (kind == 1 && mac >= 0x8000)
					ir = 0x7FFF;
				if (kind == 2)
					ir = mac < 0 ? 0 : std::min(mac, 0x7FFF);
				if (ir != mac)
					Flag() |= IRBIT[n];
				d[9 + n] = static_cast<uint32_t>(ir);
			}
		}

		void NormalSingle(int kind)
		{
			Flag() = 0;
			Push(NormalVertex(kind, 0));
			NormalIR(kind);
			Summary();
		}

		void NormalTriple(int kind)
		{
			Flag() = 0;
			// Each call overwrites MAC1-MAC3, so MAC and IR end up holding the third vertex, while
			// the flags collect from all three.
			const uint32_t w0 = NormalVertex(kind, 0);
			const uint32_t w1 = NormalVertex(kind, 1);
			const uint32_t w2 = NormalVertex(kind, 2);
			d[20] = w0;
			d[21] = w1;
			d[22] = w2;
			NormalIR(kind);
			Summary();
		}

		void CC()
		{
			Flag() = 0;
			int64_t colour[3];
			// Copied first, because the loop writes IR1-IR3 while later rows still need the old
			// values.
			const int64_t ir1 = IR(1), ir2 = IR(2), ir3 = IR(3);
			for (int n = 0; n < 3; n++)
			{
				const int32_t sum = Wrap((Dot(16, n, ir1, ir2, ir3) >> 12) + static_cast<int64_t>(BK(n)));
				const int32_t vn = Wrap(static_cast<int64_t>(sum) * RGBC(n));
				d[25 + n] = static_cast<uint32_t>(vn >> 8);
				// 0x800000 >> 8 is 0x8000, the first value too large for IR, so testing the
				// product is the same as testing the shifted result.
				if (vn < 0 || vn >= 0x800000)
				{
					Flag() |= IRBIT[n];
					d[9 + n] = vn < 0 ? 0 : 0x7FFF;
				}
				else
					d[9 + n] = static_cast<uint32_t>(vn >> 8);
				// -1 and 256 stand for below and above the channel range. 0xFFFFF >> 12 is 255,
				// the last value that passes unchanged.
				colour[n] = vn < 0 ? -1 : vn > 0xFFFFF ? 256 : vn >> 12;
			}
			Push(ColourWord(colour[0], colour[1], colour[2]));
			Summary();
		}

		void CDP()
		{
			Flag() = 0;
			int32_t mac[3];
			for (int n = 0; n < 3; n++)
			{
				// Unlike in CC, the matrix product is not shifted down before the background
				// colour is added. The IR registers are written in the second loop, so each row
				// still reads the original ones.
				const int32_t sn = Wrap(static_cast<int64_t>(Dot(16, n, IR(1), IR(2), IR(3))) + BK(n));
				// Doubles are exact here: every operand is a whole number and every result stays
				// far below 2^53, so trunc drops nothing.
				const double pn = static_cast<double>(RGBC(n)) * sn;
				double en = FC(n) - pn;
				if (en < -32768 || en > 32767)
				{
					Flag() |= IRBIT[n];
					en = std::clamp(en, -32768.0, 32767.0);
				}
				mac[n] = Wrap(static_cast<int64_t>(std::trunc(pn + en * IR(0))));
				d[25 + n] = static_cast<uint32_t>(mac[n]);
			}
			int64_t colour[3];
			for (int n = 0; n < 3; n++)
			{
				d[9 + n] = static_cast<uint32_t>(Lim(mac[n], 0, 0x7FFF, IRBIT[n]));
				colour[n] = mac[n] < 0 ? -1 : mac[n] > 4095 ? 256 : mac[n] >> 4;
			}
			Push(ColourWord(colour[0], colour[1], colour[2]));
			Summary();
		}

		// Clamps without touching FLAG. DPCT's first two passes use Lim for the same range because
		// there the bit is set.
		static int64_t Cue(int64_t diff) { return std::clamp<int64_t>(diff, -0x8000, 0x7FFF); }

		void PushMac()
		{
			// Reads the MACs, so all three must be final before the call. The shift by 4 undoes
			// the colour scale: 0xFF0 gives 0xFF.
			Push(ColourWord(MAC(1) >> 4, MAC(2) >> 4, MAC(3) >> 4));
		}

		void DPCS()
		{
			Flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				const int64_t cn = RGBC(n) << 4;
				// Moves the colour toward the far colour by IR0 / 0x1000: 0 leaves it as it was,
				// 0x1000 reaches the far colour unless the difference was clamped.
				d[25 + n] = static_cast<uint32_t>(Wrap(cn + ((Cue(FC(n) - cn) * IR(0)) >> 12)));
			}
			for (int n = 0; n < 3; n++)
				SetIRSaturated(n, MAC(n + 1));
			PushMac();
			Summary();
		}

		void INTPL()
		{
			Flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				const int64_t ir = IR(n + 1);
				// The same blend as in DPCS, but it starts from IR1-IR3 in place of RGBC.
				d[25 + n] = static_cast<uint32_t>(Wrap(ir + ((Cue(FC(n) - ir) * IR(0)) >> 12)));
			}
			for (int n = 0; n < 3; n++)
				SetIRSaturated(n, MAC(n + 1));
			PushMac();
			Summary();
		}

		void DCPL()
		{
			Flag() = 0;
			int64_t colour[3];
			for (int n = 0; n < 3; n++)
			{
				const int32_t pn = Wrap(static_cast<int64_t>(RGBC(n)) * IR(n + 1));
				const int64_t wn = pn + static_cast<int64_t>(IR(0)) * Cue(static_cast<int64_t>(FC(n)) - (pn >> 12));
				d[25 + n] = static_cast<uint32_t>(Wrap(wn >> 8));
				// Judged on the 64-bit sum, not on the wrapped MAC. That is why PushMac is not
				// used: once wrapped, an overlarge value could look like a valid colour.
				colour[n] = wn < 0 ? -1 : (wn >> 12) > 255 ? 256 : wn >> 12;
			}
			for (int n = 0; n < 3; n++)
				SetIRSaturated(n, MAC(n + 1));
			Push(ColourWord(colour[0], colour[1], colour[2]));
			Summary();
		}

		void DPCT()
		{
			// Pass 1.
			for (int n = 0; n < 3; n++)
			{
				// Each pass reads the oldest colour in d[20] and pushes its result, which brings
				// the next colour forward. After three passes the FIFO holds the three results in
				// their original order.
				const int64_t cn = ((d[20] >> (8 * n)) & 0xFF) << 4;
				const int64_t dn = Lim(FC(n) - cn, -0x8000, 0x7FFF, IRBIT[n]);
				d[25 + n] = static_cast<uint32_t>(Wrap(cn + ((dn * IR(0)) >> 12)));
			}
			PushMac();
			// Pass 2.
			uint32_t word = d[6] & 0xFF000000;
			for (int n = 0; n < 3; n++)
			{
				const int64_t cn = ((d[20] >> (8 * n)) & 0xFF) << 4;
				const int64_t dn = Lim(FC(n) - cn, -0x8000, 0x7FFF, IRBIT[n]);
				// The second pass clamps its channels without colour flags and leaves the MACs
				// alone, since it builds the word itself instead of calling PushMac.
				const int64_t value = std::clamp<int64_t>(Wrap(cn + ((dn * IR(0)) >> 12)) >> 4, 0, 255);
				word |= static_cast<uint32_t>(value) << (8 * n);
			}
			Push(word);
			// Pass 3.
			Flag() = 0;
			// FLAG was zeroed just before, so the bits from the first two colours are dropped and
			// the final flags describe the third colour alone.
			for (int n = 0; n < 3; n++)
			{
				const int64_t cn = ((d[20] >> (8 * n)) & 0xFF) << 4;
				d[25 + n] = static_cast<uint32_t>(Wrap(cn + ((Cue(FC(n) - cn) * IR(0)) >> 12)));
			}
			for (int n = 0; n < 3; n++)
				SetIRSaturated(n, MAC(n + 1));
			PushMac();
			Summary();
		}

		void GeneralPurpose(bool base)
		{
			Flag() = 0;
			const int s = Sf() ? 12 : 0;
			for (int n = 0; n < 3; n++)
			{
				// The product is wrapped to 32 bits before the shift. With base set it is then
				// added to the old MAC, and an overflow of that sum wraps without a flag.
				const int32_t prod = Wrap(static_cast<int64_t>(IR(0)) * IR(n + 1)) >> s;
				d[25 + n] = static_cast<uint32_t>(base ? Wrap(static_cast<int64_t>(MAC(n + 1)) + prod) : prod);
			}
			for (int n = 0; n < 3; n++)
				SetIRSaturated(n, MAC(n + 1));
			PushMac();
			Summary();
		}
	};

	constexpr uint32_t GTE_COP2 = 0x12u << 26;

	uint32_t GteCommandWord(uint32_t funct, uint32_t fields = 0)
	{
		// Bit 25 marks a command; the register moves built in the tests below leave it clear and
		// use the bits from 21 up to choose the move.
		return GTE_COP2 | (1u << 25) | fields | funct;
	}

	uint32_t GteFields(uint32_t sf, uint32_t mx, uint32_t v, uint32_t cv, uint32_t lm)
	{
		// The positions have to match the decoding in MVMVA. For example (0, 0, 0, 3, 1) gives
		// 0x6000 | 0x400 = 0x6400.
		return (sf << 19) | (mx << 17) | (v << 15) | (cv << 13) | (lm << 10);
	}

	struct GteCommandCase
	{
		const char* name;
		uint32_t funct;
		std::function<void(GteModel&)> model;
	};

	const std::vector<GteCommandCase>& GteCommandCases()
	{
		// MVMVA is not listed here, as its result depends on the selector fields; it has a test of
		// its own that goes through every form.
		static const std::vector<GteCommandCase> cases = {
			{"RTPS", 0x01, [](GteModel& m) { m.RTPS(); }},
			{"NCLIP", 0x06, [](GteModel& m) { m.NCLIP(); }},
			{"OP", 0x0C, [](GteModel& m) { m.OP(); }},
			{"DPCS", 0x10, [](GteModel& m) { m.DPCS(); }},
			{"INTPL", 0x11, [](GteModel& m) { m.INTPL(); }},
			{"NCDS", 0x13, [](GteModel& m) { m.NormalSingle(2); }},
			{"CDP", 0x14, [](GteModel& m) { m.CDP(); }},
			{"NCDT", 0x16, [](GteModel& m) { m.NormalTriple(2); }},
			{"NCCS", 0x1B, [](GteModel& m) { m.NormalSingle(1); }},
			{"CC", 0x1C, [](GteModel& m) { m.CC(); }},
			{"NCS", 0x1E, [](GteModel& m) { m.NormalSingle(0); }},
			{"NCT", 0x20, [](GteModel& m) { m.NormalTriple(0); }},
			{"SQR", 0x28, [](GteModel& m) { m.SQR(); }},
			{"DCPL", 0x29, [](GteModel& m) { m.DCPL(); }},
			{"DPCT", 0x2A, [](GteModel& m) { m.DPCT(); }},
			{"AVSZ3", 0x2D, [](GteModel& m) { m.AVSZ3(); }},
			{"AVSZ4", 0x2E, [](GteModel& m) { m.AVSZ4(); }},
			{"RTPT", 0x30, [](GteModel& m) { m.RTPT(); }},
			{"GPF", 0x3D, [](GteModel& m) { m.GeneralPurpose(false); }},
			{"GPL", 0x3E, [](GteModel& m) { m.GeneralPurpose(true); }},
			{"NCCT", 0x3F, [](GteModel& m) { m.NormalTriple(1); }},
		};
		return cases;
	}

	// Register files that reach the clamps: each word small, at an extreme, or anything.
	class GteRandomState
	{
	public:
		explicit GteRandomState(uint32_t seed) : m_rng(seed) {}

		uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

		uint32_t Half()
		{
			static const uint16_t extremes[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1000, 0xF000};
			// One draw in four is an extreme, one in four lies between -0x1000 and 0x1000, and the
			// other half is any 16-bit value.
			switch (Pick(4))
			{
				case 0: return extremes[Pick(7)];
				case 1: return static_cast<uint16_t>(static_cast<int16_t>(Pick(0x2001)) - 0x1000);
				default: return static_cast<uint16_t>(m_rng());
			}
		}

		uint32_t Pair() { return Half() | (Half() << 16); }

		uint32_t Word()
		{
			static const uint32_t extremes[] = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x7FFF000, 0x10000};
			switch (Pick(4))
			{
				case 0: return extremes[Pick(6)];
				case 1: return static_cast<uint32_t>(static_cast<int32_t>(Pick(0x20001)) - 0x10000);
				default: return static_cast<uint32_t>(m_rng());
			}
		}

		// A sign-extended 16-bit value, now and then a whole word.
		uint32_t IR() { return Pick(8) == 0 ? Word() : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Half()))); }

		void Fill(uint32_t* d, uint32_t* c)
		{
			// Fills everything with pairs of halves first; the loops after it replace the
			// registers that hold other kinds of value, so the order matters.
			for (uint32_t r = 0; r < 32; r++)
				d[r] = Pair();
			for (uint32_t r = 8; r <= 11; r++)
				d[r] = IR();
			for (uint32_t r = 16; r <= 19; r++)
				d[r] = Pick(6) == 0 ? 0 : Half();
			for (uint32_t r = 24; r <= 27; r++)
				d[r] = Word();
			for (uint32_t r = 0; r < 32; r++)
				c[r] = Pair();
			// Control registers that hold one full-width number instead of two halves. FLAG (31)
			// is among them, so each command starts with stale bits that it has to clear.
			for (uint32_t r : {5u, 6u, 7u, 13u, 14u, 15u, 21u, 22u, 23u, 24u, 25u, 28u, 31u})
				c[r] = Word();
		}

	private:
		std::mt19937 m_rng;
	};

	class GteTest : public IopTest::IopFixture
	{
	protected:
		static void Execute(uint32_t word)
		{
			// The word is executed straight from the opcode register, so no program has to be
			// placed in memory.
			iopRegs.opcode = word;
			iopInterpExecuteOpcode();
		}

		static void Load(const GteModel& m)
		{
			// A raw copy that goes round the register write rules: nothing is sign-extended and no
			// FIFO is pushed, so the interpreter starts from exactly the model's words.
			std::memcpy(iopRegs.gteData, m.d, sizeof(m.d));
			std::memcpy(iopRegs.gteControl, m.c, sizeof(m.c));
		}

		// Runs the command on the interpreter and the model from the same registers; returns the
		// first difference.
		static std::string Compare(const GteModel& before, const GteCommandCase& command, uint32_t fields)
		{
			GteModel model = before;
			model.op = GteCommandWord(command.funct, fields);
			command.model(model);
			Load(before);
			Execute(model.op);
			// All 64 registers are compared, so a command that changes one it should leave alone
			// fails too. The interpreter's results stay in iopRegs, where a test can check them
			// further.
			for (uint32_t r = 0; r < 32; r++)
			{
				if (iopRegs.gteData[r] != model.d[r])
					return "data " + std::to_string(r) + ": " + Hex(iopRegs.gteData[r]) + ", model " + Hex(model.d[r]);
				if (iopRegs.gteControl[r] != model.c[r])
					return "control " + std::to_string(r) + ": " + Hex(iopRegs.gteControl[r]) + ", model " + Hex(model.c[r]);
			}
			return {};
		}

		static std::string Hex(uint32_t v)
		{
			char text[16];
			std::snprintf(text, sizeof(text), "0x%08X", v);
			return text;
		}
	};

	TEST_F(GteTest, EveryCommandMatchesTheModelOnRandomRegisters)
	{
		for (const GteCommandCase& command : GteCommandCases())
		{
			for (uint32_t seed = 1; seed <= 1500; seed++)
			{
				// funct is below 131, so no two pairs of command and seed share a generator seed.
				// The name and seed printed on failure are enough to rebuild the same registers.
				GteRandomState random(seed * 131 + command.funct);
				GteModel before;
				random.Fill(before.d, before.c);
				// sf and lm are set on commands that do not read them too: they must change nothing.
				const uint32_t fields = ((seed & 1) << 19) | (((seed >> 1) & 1) << 10);
				const std::string diff = Compare(before, command, fields);
				ASSERT_TRUE(diff.empty()) << command.name << " seed " << seed << ": " << diff;
			}
		}
	}

	TEST_F(GteTest, MvmvaMatchesTheModelForEveryMatrixVectorAndTranslation)
	{
		const GteCommandCase mvmva{"MVMVA", 0x12, [](GteModel& m) { m.MVMVA(); }};
		for (uint32_t form = 0; form < 256; form++)
		{
			// 2 x 4 x 4 x 4 x 2 = 256 forms, with sf in the lowest bit of form and lm in the
			// highest. Form 225 (0xE1) is sf 1, matrix 0, vector 0, no translation, lm 1.
			const uint32_t fields = GteFields(form & 1, (form >> 1) & 3, (form >> 3) & 3, (form >> 5) & 3, (form >> 7) & 1);
			for (uint32_t seed = 1; seed <= 60; seed++)
			{
				GteRandomState random(seed * 977 + form);
				GteModel before;
				random.Fill(before.d, before.c);
				const std::string diff = Compare(before, mvmva, fields);
				ASSERT_TRUE(diff.empty()) << "form " << form << " seed " << seed << ": " << diff;
			}
		}
	}

	// --- Fixed cases -------------------------------------------------------------------------------

	// A register file with the identity rotation, nothing else set.
	GteModel GteIdentity()
	{
		GteModel m;
		// 0x1000 is 1.0 with 12 fraction bits. The low halves of words 0, 2 and 4 are entries 0, 4
		// and 8, the diagonal.
		m.c[GteControl::R + 0] = 0x1000;
		m.c[GteControl::R + 2] = 0x1000;
		m.c[GteControl::R + 4] = 0x1000;
		return m;
	}

	TEST_F(GteTest, ProjectionEdgeCases)
	{
		struct Case
		{
			const char* name;
			// vxy0 holds Y in its upper half and X in its lower, as does the expected sxy2:
			// 0x00200010 is X 0x10, Y 0x20.
			uint32_t vxy0, vz0, h, ofx, ofy, dqa, dqb;
			uint32_t sxy2, sz3, flag, ir0;
		};
		const Case cases[] = {
			// SZ3 = 0: the division overflows, q = 0x20000, so SX = 0x10 x 2 and SY = 0x20 x 2.
			{"depth 0", 0x00200010, 0, 0x100, 0, 0, 0, 0, 0x00400020, 0, 0x80020000, 0},
			// H = 0: q = 0, the screen position is the offset.
			{"distance 0", 0x00200010, 0x100, 0, 0x01230000, 0xFFF00000, 0, 0, 0xFFF00123, 0x100, 0, 0},
			// q = 0x100 x 65536 / 0x100 = 0x10000: the screen position is IR plus the offset.
			{"unit quotient", 0xFFF00010, 0x100, 0x100, 0x00050000, 0, 0, 0, 0xFFF00015, 0x100, 0, 0},
			// X beyond 0x3FF clamps with bit 14 (in the summary).
			{"x clamped", 0x00000500, 0x100, 0x100, 0, 0, 0, 0, 0x000003FF, 0x100, 0x80004000, 0},
			// A large DQB: IR0 clamps to 0xFFFF with bit 12, which is not in the summary.
			{"depth cue", 0x00200010, 0x100, 0, 0, 0, 0, 0x7FFFFFFF, 0, 0x100, 0x1000, 0xFFFF},
			// A negative depth clamps SZ3 to 0 with bit 18, then the division overflows.
			{"negative depth", 0, 0xFFFF, 0x100, 0, 0, 0, 0, 0, 0, 0x80060000, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GteModel m = GteIdentity();
			m.d[GteData::VXY0] = c.vxy0;
			m.d[GteData::VZ0] = c.vz0;
			m.c[GteControl::H] = c.h;
			m.c[GteControl::OFX] = c.ofx;
			m.c[GteControl::OFY] = c.ofy;
			m.c[GteControl::DQA] = c.dqa;
			m.c[GteControl::DQB] = c.dqb;
			Load(m);
			Execute(GteCommandWord(0x01));
			EXPECT_EQ(iopRegs.gteData[GteData::SXY2], c.sxy2);
			EXPECT_EQ(iopRegs.gteData[GteData::SXYP], c.sxy2);
			EXPECT_EQ(iopRegs.gteData[GteData::SZ3], c.sz3);
			EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], c.flag);
			EXPECT_EQ(iopRegs.gteData[GteData::IR0], c.ir0);
		}
	}

	TEST_F(GteTest, RtptFillsTheFifosInOrder)
	{
		GteModel m = GteIdentity();
		m.c[GteControl::H] = 0x100;
		// The old last depth, which must turn up in SZ0 afterwards.
		m.d[GteData::SZ3] = 0x55;
		m.d[GteData::VXY0] = 0x00010001;
		m.d[GteData::VZ0] = 0x100;
		m.d[GteData::VXY1] = 0x00020002;
		m.d[GteData::VZ1] = 0x200;
		m.d[GteData::VXY2] = 0x00030003;
		m.d[GteData::VZ2] = 0x80;
		Load(m);
		Execute(GteCommandWord(0x30));
		EXPECT_EQ(iopRegs.gteData[GteData::SZ0], 0x55u);
		EXPECT_EQ(iopRegs.gteData[GteData::SZ1], 0x100u);
		EXPECT_EQ(iopRegs.gteData[GteData::SZ2], 0x200u);
		EXPECT_EQ(iopRegs.gteData[GteData::SZ3], 0x80u);
		EXPECT_EQ(iopRegs.gteData[GteData::SXY0], 0x00010001u); // q = 0x10000
		EXPECT_EQ(iopRegs.gteData[GteData::SXY1], 0x00010001u); // q = 0x8000: 2 x 0.5
		EXPECT_EQ(iopRegs.gteData[GteData::SXY2], 0x00060006u); // q = 0x20000
		EXPECT_EQ(iopRegs.gteData[GteData::SXYP], 0x00060006u);
		EXPECT_EQ(iopRegs.gteData[GteData::IR3], 0x80u);
		// The third quotient is 0x1000000 / 0x80 = 0x20000, exactly the limit, so no division flag
		// is expected.
		EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0u);
	}

	TEST_F(GteTest, DataRegisterWriteAndReadRules)
	{
		// Moves the value through r8 with a real MTC2 instruction, so the interpreter's write rule
		// for the register applies.
		auto mtc2 = [](uint32_t reg, uint32_t value) {
			iopRegs.gpr[8] = value;
			Execute(GTE_COP2 | (4u << 21) | (8u << 16) | (reg << 11));
		};
		auto mfc2 = [](uint32_t reg, uint32_t rt = 9) {
			Execute(GTE_COP2 | (0u << 21) | (rt << 16) | (reg << 11));
			return iopRegs.gpr[rt];
		};

		// IRGB spreads into IR1-IR3; ORGB reads them back.
		mtc2(GteData::IRGB, 0x7FFF);
		EXPECT_EQ(iopRegs.gteData[GteData::IR1], 0xF80u);
		EXPECT_EQ(iopRegs.gteData[GteData::IR2], 0xF80u);
		EXPECT_EQ(iopRegs.gteData[GteData::IR3], 0xF80u);
		EXPECT_EQ(mfc2(GteData::ORGB), 0x7FFFu);
		mtc2(GteData::IRGB, 0x4321); // 1, 0x19, 0x10
		// Each 5-bit field is multiplied by 0x80: 0x19 becomes 0xC80 and 0x10 becomes 0x800.
		EXPECT_EQ(mfc2(GteData::IR1), 0x80u);
		EXPECT_EQ(mfc2(GteData::IR2), 0xC80u);
		EXPECT_EQ(mfc2(GteData::IR3), 0x800u);
		// ORGB from the raw bits: a negative IR gives 0x1F in its field.
		mtc2(GteData::IR2, 0xFFFF);
		EXPECT_EQ(mfc2(GteData::ORGB), 0x4000u | (0x1Fu << 5) | 1u);
		// MFC2 into r0 computes nothing.
		iopRegs.gteData[GteData::ORGB] = 0x1234;
		// The IR registers would give 0x43E1 at this point, so a computed ORGB would be noticed in
		// place of the planted 0x1234.
		mfc2(GteData::ORGB, 0);
		EXPECT_EQ(iopRegs.gteData[GteData::ORGB], 0x1234u);
		EXPECT_EQ(iopRegs.gpr[0], 0u);

		// LZCS: leading zeros, or leading ones of a negative value.
		const std::pair<uint32_t, uint32_t> lzcs[] = {
			{0xFFFF0000, 16}, {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x7FFFFFFF, 1}, {0x00F00000, 8}};
		// The sign bit itself is counted: 0x80000000 has one leading one and 0x7FFFFFFF one
		// leading zero. Zero and all ones both give 32.
		for (const auto& [value, count] : lzcs)
		{
			mtc2(GteData::LZCS, value);
			EXPECT_EQ(mfc2(GteData::LZCR), count) << std::hex << value;
			EXPECT_EQ(mfc2(GteData::LZCS), value);
		}

		// The IR registers sign-extend, the SZ registers zero-extend, the rest keep 32 bits.
		const struct
		{
			uint32_t reg, value, stored;
		} stores[] = {
			{GteData::IR0, 0x12348000, 0xFFFF8000}, {GteData::IR3, 0xFFFF7FFF, 0x7FFF}, {GteData::SZ0, 0xFFFFFFFF, 0xFFFF},
			{GteData::SZ3, 0x12345678, 0x5678}, {GteData::OTZ, 0x12345678, 0x12345678}, {GteData::MAC0, 0x80000001, 0x80000001},
			{GteData::ORGB, 0xFFFFFFFF, 0xFFFFFFFF}, {GteData::LZCR, 0x87654321, 0x87654321}, {GteData::RES1, 0xCAFEF00D, 0xCAFEF00D},
		};
		for (const auto& s : stores)
		{
			mtc2(s.reg, s.value);
			// Looks at the stored word directly instead of using mfc2, as a read of ORGB would
			// return a value computed from IR1-IR3.
			EXPECT_EQ(iopRegs.gteData[s.reg], s.stored) << "register " << s.reg;
		}

		// SXYP pushes the screen FIFO.
		iopRegs.gteData[GteData::SXY0] = 0x10;
		iopRegs.gteData[GteData::SXY1] = 0x11;
		iopRegs.gteData[GteData::SXY2] = 0x12;
		mtc2(GteData::SXYP, 0x13);
		EXPECT_EQ(iopRegs.gteData[GteData::SXY0], 0x11u);
		EXPECT_EQ(iopRegs.gteData[GteData::SXY1], 0x12u);
		EXPECT_EQ(iopRegs.gteData[GteData::SXY2], 0x13u);
		EXPECT_EQ(iopRegs.gteData[GteData::SXYP], 0x13u);
	}

	TEST_F(GteTest, ControlMovesLoadsAndStores)
	{
		// CTC2 and CFC2 move all 32 bits.
		iopRegs.gpr[8] = 0x8000FFFF;
		Execute(GTE_COP2 | (6u << 21) | (8u << 16) | (GteControl::H << 11));
		// The upper half must survive the move, even though the model's projection uses just the
		// low 16 bits of this register.
		EXPECT_EQ(iopRegs.gteControl[GteControl::H], 0x8000FFFFu);
		Execute(GTE_COP2 | (2u << 21) | (10u << 16) | (GteControl::H << 11));
		EXPECT_EQ(iopRegs.gpr[10], 0x8000FFFFu);

		// LWC2 writes by the write rule, SWC2 reads by the read rule (ORGB computed).
		const uint32_t base = 0x80001000;
		iopRegs.gpr[4] = base;
		iopMemWrite32(base + 8, 0x000003E0); // IRGB: green 0x1F
		Execute((0x32u << 26) | (4u << 21) | (GteData::IRGB << 16) | 8);
		EXPECT_EQ(iopRegs.gteData[GteData::IR2], 0xF80u);
		Execute((0x3Au << 26) | (4u << 21) | (GteData::ORGB << 16) | 0xFFFC); // offset -4
		// IRGB was loaded with green alone, so red and blue are 0 and the computed ORGB is 0x1F <<
		// 5 = 0x3E0.
		EXPECT_EQ(iopMemRead32(base - 4), 0x3E0u);
		iopMemWrite32(base, 0xFFFF1234);
		Execute((0x32u << 26) | (4u << 21) | (GteData::SZ1 << 16));
		EXPECT_EQ(iopRegs.gteData[GteData::SZ1], 0x1234u);
	}

	TEST_F(GteTest, CommandFlagCases)
	{
		struct Case
		{
			const char* name;
			// Fills a zeroed GteModel that serves here merely as a register file; the model's
			// commands are not run, and check compares the interpreter with fixed values.
			std::function<void(GteModel&)> set;
			uint32_t word;
			std::function<void()> check;
		};
		const Case cases[] = {
			// MVMVA without translation clears FLAG and sets no MAC overflow bit; lm clamps at 0.
			{"mvmva cv 3, lm",
				[](GteModel& m) {
					m.c[GteControl::FLAG] = 0xFFFFFFFF;
					m.c[GteControl::R] = 0x8000; // R11 = -0x8000
					m.d[GteData::VXY0] = 0x7FFF;
				},
				GteCommandWord(0x12, GteFields(0, 0, 0, 3, 1)),
				[] {
					// -0x8000 x 0x7FFF = -0x3FFF8000, unshifted because sf is 0. IR1 is raised to
					// 0, which sets bit 24 and with it bit 31.
					EXPECT_EQ(iopRegs.gteData[GteData::MAC1], static_cast<uint32_t>(-0x3FFF8000));
					EXPECT_EQ(iopRegs.gteData[GteData::IR1], 0u);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0x81000000u);
				}},
			// With a translation, a sum at 2^31 sets MAC1's bit and wraps.
			{"mvmva overflow",
				[](GteModel& m) {
					m.c[GteControl::TRX] = 0x7FFFFFFF;
					m.c[GteControl::R] = 0x1000;
					m.d[GteData::VXY0] = 1;
				},
				GteCommandWord(0x12, GteFields(1, 0, 0, 0, 0)),
				[] {
					// 0x7FFFFFFF + 1 wraps to 0x80000000, which IR1 then clamps as a negative
					// number. Bits 26 (MAC1 above), 24 (IR1) and 31 make 0x85000000.
					EXPECT_EQ(iopRegs.gteData[GteData::MAC1], 0x80000000u);
					EXPECT_EQ(iopRegs.gteData[GteData::IR1], 0xFFFF8000u);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0x85000000u);
				}},
			// MAC3 at 2^31 uses bit 24, below -2^31 bit 27.
			{"mvmva mac3",
				[](GteModel& m) {
					// MAC3 passes 2^31 (bit 24) and wraps, so IR3 saturates (bit 22). MAC2 is
					// -2^31 - 1, which sets its own bit 28 and wraps to 0x7FFFFFFF, so IR2
					// saturates as well (bit 23). With bit 31 that is 0x91C00000.
					m.c[GteControl::TRZ] = 0x7FFFFFFF;
					m.c[GteControl::TRY] = 0x80000000;
					m.c[GteControl::R + 4] = 0x1000; // R33
					m.c[GteControl::R + 2] = 0x1000; // R22
					m.d[GteData::VXY0] = 0xFFFF0000; // VY = -1
					m.d[GteData::VZ0] = 1;
				},
				GteCommandWord(0x12, GteFields(1, 0, 0, 0, 0)),
				[] { EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0x91C00000u); }},
			// A negative ZSF3 with depths: OTZ 0 and the fixed flag word.
			{"avsz3 negative",
				[](GteModel& m) {
					// 0xFFFF is -1 as a signed factor: -1 x 0x1000 >> 12 = -1, just below the
					// range.
					m.c[GteControl::ZSF3] = 0xFFFF;
					m.d[GteData::SZ1] = 0x1000;
				},
				GteCommandWord(0x2D),
				[] {
					EXPECT_EQ(iopRegs.gteData[GteData::OTZ], 0u);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0x80040000u);
				}},
			{"avsz4 large",
				[](GteModel& m) {
					m.c[GteControl::ZSF4] = 0x1000;
					for (uint32_t r = GteData::SZ0; r <= GteData::SZ3; r++)
						m.d[r] = 0x8000;
				},
				GteCommandWord(0x2E),
				[] {
					EXPECT_EQ(iopRegs.gteData[GteData::OTZ], 0xFFFFu);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0x80040000u);
				}},
			{"avsz3 in range",
				[](GteModel& m) {
					// 0x555 is about a third of 0x1000, so three depths of 0x300 average to 0x2FF
					// after the shift drops the fraction.
					m.c[GteControl::ZSF3] = 0x555;
					m.d[GteData::SZ1] = 0x300;
					m.d[GteData::SZ2] = 0x300;
					m.d[GteData::SZ3] = 0x300;
				},
				GteCommandWord(0x2D),
				[] {
					EXPECT_EQ(iopRegs.gteData[GteData::OTZ], (0x555u * 0x900) >> 12);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0u);
				}},
			// A far-colour difference below -0x8000000 sets bit 24 though no IR saturates.
			{"ncds far colour",
				[](GteModel& m) { m.c[GteControl::RFC] = 0xFFF00000; },
				GteCommandWord(0x13),
				[] {
					// The difference is -0x100000 x 256 = -0x10000000, below the limit, but IR0 =
					// 0 multiplies it away, so MAC1 and IR1 stay 0 and only the flag shows it.
					EXPECT_EQ(iopRegs.gteData[GteData::IR1], 0u);
					EXPECT_EQ(iopRegs.gteData[GteData::MAC1], 0u);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0x81000000u);
				}},
			// IR3 saturation alone leaves the summary bit clear.
			{"ir3 outside the summary",
				[](GteModel& m) {
					// Without sf the product stays 0x7FFF000. IR3 saturates (bit 22) and the blue
					// channel overflows (bit 19), and neither bit is in the summary mask.
					m.d[GteData::IR0] = 0x1000;
					m.d[GteData::IR3] = 0x7FFF;
				},
				GteCommandWord(0x3E), // GPL: MAC3 = MAC3 + IR0 x IR3
				[] {
					EXPECT_EQ(iopRegs.gteData[GteData::IR3], 0x7FFFu);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0x400000u | 0x80000u);
				}},
			// NCLIP: the winding of three screen points; no flags.
			{"nclip",
				[](GteModel& m) {
					m.c[GteControl::FLAG] = 0xFFFFFFFF;
					m.d[GteData::SXY0] = 0x00000000;
					m.d[GteData::SXY1] = 0x00000010;
					m.d[GteData::SXY2] = 0x00100000;
				},
				GteCommandWord(0x06),
				[] {
					// x1 x (y2 - y0) = 0x10 x 0x10 = 0x100; the other two terms are 0.
					EXPECT_EQ(iopRegs.gteData[GteData::MAC0], 0x100u);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0u);
				}},
			// SQR with sf: 0x1000 squared is 0x1000; 0x8000 squared reaches 0x40000: IR clamps.
			{"sqr",
				[](GteModel& m) {
					m.d[GteData::IR1] = 0x1000;
					m.d[GteData::IR2] = 0xFFFF8000;
				},
				GteCommandWord(0x28, GteFields(1, 0, 0, 0, 0)),
				[] {
					EXPECT_EQ(iopRegs.gteData[GteData::IR1], 0x1000u);
					EXPECT_EQ(iopRegs.gteData[GteData::MAC2], 0x40000u);
					EXPECT_EQ(iopRegs.gteData[GteData::IR2], 0x7FFFu);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0x80800000u);
				}},
			// DPCT with IR0 = 0 passes the three colours through in order with RGBC's code.
			{"dpct order",
				[](GteModel& m) {
					m.d[GteData::RGBC] = 0xAA000000;
					m.d[GteData::RGB0] = 0x01030507;
					m.d[GteData::RGB1] = 0x02112233;
					m.d[GteData::RGB2] = 0x03FFEEDD;
				},
				GteCommandWord(0x2A),
				[] {
					// The top byte 01 of the old word is replaced by AA from RGBC, while the three
					// channels stay the same.
					EXPECT_EQ(iopRegs.gteData[GteData::RGB0], 0xAA030507u);
					EXPECT_EQ(iopRegs.gteData[GteData::RGB1], 0xAA112233u);
					EXPECT_EQ(iopRegs.gteData[GteData::RGB2], 0xAAFFEEDDu);
					EXPECT_EQ(iopRegs.gteData[GteData::MAC1], 0xDDu << 4);
					EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], 0u);
				}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GteModel m;
			c.set(m);
			// Replaces all 64 registers, so nothing left by the previous case can affect this one.
			Load(m);
			Execute(c.word);
			c.check();
		}
	}

	TEST_F(GteTest, AverageZTakesTheWholeProduct)
	{
		// The factor times the sum of depths needs up to 35 bits; kept to 32 bits it once gave
		// MAC0 0x0007FFF8 and OTZ 0xFFFF for the first case, a negative product.
		struct Case
		{
			uint32_t funct;
			uint32_t zsf;
			uint32_t sz[4];
			uint32_t mac0;
			uint32_t otz;
			uint32_t flag;
		};
		// In the first case -0x8000 x 0x10001 = -0x80008000, and shifted by 12 that is -0x80008,
		// or 0xFFF7FFF8. The 0x1000 cases sit on the upper limit: a sum of 0xFFFF passes
		// unflagged, one more is clamped.
		const Case cases[] = {
			{0x2D, 0x8000, {0, 0xFFFF, 2, 0}, 0xFFF7FFF8, 0, 0x80040000},
			{0x2D, 0xFFFF, {0, 0x1000, 0, 0}, 0xFFFFFFFF, 0, 0x80040000},
			{0x2D, 0x8000, {0xFFFF, 0, 0, 0}, 0, 0, 0}, // SZ0 is not AVSZ3's
			{0x2D, 0x555, {0, 0x300, 0x300, 0x300}, (0x555 * 0x900) >> 12, (0x555 * 0x900) >> 12, 0},
			{0x2D, 0x1000, {0, 0xFFFF, 0, 0}, 0xFFFF, 0xFFFF, 0},
			{0x2D, 0x1000, {0, 0xFFFF, 1, 0}, 0x10000, 0xFFFF, 0x80040000},
			{0x2E, 0x7FFF, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0x001FFFA0, 0xFFFF, 0x80040000},
			{0x2E, 0x8000, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFE00020, 0, 0x80040000},
			{0x2E, 0x8000, {0, 0, 0, 0}, 0, 0, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << "funct " << c.funct << " zsf " << c.zsf << " sz " << c.sz[0] << ","
											  << c.sz[1] << "," << c.sz[2] << "," << c.sz[3]);
			GteModel m;
			// Both factors get the same value, so a case need not say which register its command
			// reads. The stale FLAG and OTZ below must be replaced by the command.
			m.c[GteControl::ZSF3] = c.zsf;
			m.c[GteControl::ZSF4] = c.zsf;
			m.c[GteControl::FLAG] = 0x1234;
			m.d[GteData::OTZ] = 0x5555;
			for (uint32_t i = 0; i < 4; i++)
				m.d[GteData::SZ0 + i] = c.sz[i];
			const GteCommandCase command{"AVSZ", c.funct, [funct = c.funct](GteModel& model) {
											 if (funct == 0x2D)
												 model.AVSZ3();
											 else
												 model.AVSZ4();
										 }};
			EXPECT_EQ(Compare(m, command, 0), "");
			// Compare has left the interpreter's registers in place. The fixed numbers also catch
			// a mistake that the model and the interpreter might share.
			EXPECT_EQ(iopRegs.gteData[GteData::MAC0], c.mac0);
			EXPECT_EQ(iopRegs.gteData[GteData::OTZ], c.otz);
			EXPECT_EQ(iopRegs.gteControl[GteControl::FLAG], c.flag);
		}
	}

	TEST_F(GteTest, NumbersThatAreNoCommandChangeNothing)
	{
		GteRandomState random(7);
		GteModel m;
		random.Fill(m.d, m.c);
		for (uint32_t funct = 1; funct < 64; funct++)
		{
			// A null entry in the table marks a number without a command; numbers that have one
			// are skipped.
			if (gteCommandTable[funct])
				continue;
			Load(m);
			Execute(GteCommandWord(funct));
			EXPECT_EQ(0, std::memcmp(iopRegs.gteData, m.d, sizeof(m.d))) << funct;
			// The control block includes FLAG, so an unknown number must not even clear that.
			EXPECT_EQ(0, std::memcmp(iopRegs.gteControl, m.c, sizeof(m.c))) << funct;
		}
	}
} // namespace
