// The PS1 geometry transformation engine. Register products and sums of three products wrap as
// 32-bit two's-complement values (computed on unsigned words); the steps the engine widens (the
// projection, depth cue, MVMVA's translation, the depth-cue colour differences) use 64 bits.

#include "core/IOP/Gte.h"

#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/InstructionFields.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
	// Both accessors return references into iopRegs, so an assignment through them changes the
	// register at once and later steps of the same command see it.
	uint32_t& GteD(uint32_t n) { return iopRegs.gteData[n]; }
	uint32_t& GteC(uint32_t n) { return iopRegs.gteControl[n]; }

	// The cast to int16_t sign-extends the half: 0xFFFF gives -1 and 0x8000 gives -32768.
	int32_t GteLo(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
	int32_t GteHi(uint32_t word) { return static_cast<int16_t>(word >> 16); }
	int32_t GteS32(uint32_t word) { return static_cast<int32_t>(word); }

	uint32_t GteOp() { return iopRegs.opcode; }
	// SQR, OP, MVMVA, GPF and GPL depend on this bit; the other commands have fixed shifts or
	// none.
	bool GteSf() { return (GteOp() >> 19) & 1; }
	bool GteLm() { return (GteOp() >> 10) & 1; }
	int GteShift() { return GteSf() ? 12 : 0; }

	// Flag bits of channel n (0-2) for the IR saturation and colour clamps.
	constexpr uint32_t s_ir_flag[3] = {GteFlag::IR1, GteFlag::IR2, GteFlag::IR3};
	constexpr uint32_t s_colour_flag[3] = {GteFlag::ColourR, GteFlag::ColourG, GteFlag::ColourB};

	// Steps OR their bits in, so the word gathers all that a command meets. It has to be cleared
	// before the steps whose flags should count, or bits of an earlier command would remain.
	uint32_t& GteFlagWord() { return GteC(GteControl::FLAG); }
	void GteSetFlag(uint32_t bits) { GteFlagWord() |= bits; }

	// Has to come after the last step that can set a flag. The mask leaves some bits out: under
	// Errors, a clamp of IR3, IR0 or a colour does not set the summary bit by itself.
	void GteSummary(uint32_t mask)
	{
		if (GteFlagWord() & mask)
			GteSetFlag(GteFlag::Summary);
	}

	// Both limits are inclusive: a value equal to lo or hi passes unchanged and sets no flag.
	int64_t GteClamp(int64_t v, int64_t lo, int64_t hi, uint32_t flag)
	{
		if (v < lo)
		{
			GteSetFlag(flag);
			return lo;
		}
		if (v > hi)
		{
			GteSetFlag(flag);
			return hi;
		}
		return v;
	}

	// 32-bit wrapping arithmetic.
	int32_t GteMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
	// Signed overflow is undefined in C++, hence the detour through uint32_t: 0x7FFFFFFF + 1 gives
	// -0x80000000 here.
	int32_t GteAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
	int32_t GteSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

	struct GteVec
	{
		int32_t v[3];
	};

	// Element i (0-8, row-major) of the matrix whose first control word is base.
	int32_t GteMatrix(uint32_t base, int i)
	{
		// Two elements share a control word, the even one in the low half: element 5 is the high
		// half of base + 2, element 8 the low half of base + 4.
		const uint32_t word = GteC(base + static_cast<uint32_t>(i / 2));
		return (i & 1) ? GteHi(word) : GteLo(word);
	}

	// Row r (0-2) of the matrix times x: 32-bit wrapping.
	int32_t GteRow(uint32_t base, int r, const GteVec& x)
	{
		int32_t sum = 0;
		for (int c = 0; c < 3; c++)
			sum = GteAdd(sum, GteMul(GteMatrix(base, r * 3 + c), x.v[c]));
		return sum;
	}

	GteVec GteVertex(int n)
	{
		// Vertex n occupies data registers 2n and 2n + 1, so n = 2 reads registers 4 and 5. The
		// upper half of the z word is ignored.
		const uint32_t xy = GteD(GteData::VXY0 + 2 * static_cast<uint32_t>(n));
		const uint32_t z = GteD(GteData::VZ0 + 2 * static_cast<uint32_t>(n));
		return {{GteLo(xy), GteHi(xy), GteLo(z)}};
	}

	// This is a copy, so a command can go on using the old vector after its loop has begun to
	// overwrite IR1-IR3.
	GteVec GteIR() { return {{GteS32(GteD(GteData::IR1)), GteS32(GteD(GteData::IR2)), GteS32(GteD(GteData::IR3))}}; }
	int32_t GteIR0() { return GteS32(GteD(GteData::IR0)); }
	// Channels count from 0 in these helpers: n = 0 is MAC1 and IR1.
	int32_t GteMac(int n) { return GteS32(GteD(GteData::MAC1 + static_cast<uint32_t>(n))); }
	void GteSetMac(int n, int32_t v) { GteD(GteData::MAC1 + static_cast<uint32_t>(n)) = static_cast<uint32_t>(v); }
	void GteSetIR(int n, int32_t v) { GteD(GteData::IR1 + static_cast<uint32_t>(n)) = static_cast<uint32_t>(v); }

	// The unsigned byte n (0 R, 1 G, 2 B) of RGBC.
	int32_t GteRgbc(int n) { return static_cast<int32_t>((GteD(GteData::RGBC) >> (8 * n)) & 0xFF); }
	// Far colour and background colour of channel n.
	int32_t GteFar(int n) { return GteS32(GteC(GteControl::RFC + static_cast<uint32_t>(n))); }
	int32_t GteBack(int n) { return GteS32(GteC(GteControl::RBK + static_cast<uint32_t>(n))); }

	// IR saturation of channel n from value.
	void GteSaturateIR(int n, int64_t value, bool lm = false)
	{
		// With lm the lower limit rises to 0, so a negative value then becomes 0 and sets the
		// channel's flag.
		GteSetIR(n, static_cast<int32_t>(GteClamp(value, lm ? 0 : -0x8000, 0x7FFF, s_ir_flag[n])));
	}

	// Reads the stored MAC registers, so all three have to be set first.
	void GteSaturateIRFromMac()
	{
		for (int n = 0; n < 3; n++)
			GteSaturateIR(n, GteMac(n));
	}

	// A colour word from three channel values, each clamped to 0-255 with its flag, and RGBC's code.
	uint32_t GteColourWord(const int64_t (&c)[3])
	{
		// The channel values {300, 16, -1} give the low 24 bits 0x0010FF and set the R and B
		// flags; the top byte comes from RGBC unchanged.
		uint32_t word = GteD(GteData::RGBC) & 0xFF000000;
		for (int n = 0; n < 3; n++)
			word |= static_cast<uint32_t>(GteClamp(c[n], 0, 255, s_colour_flag[n])) << (8 * n);
		return word;
	}

	void GtePushWord(uint32_t word)
	{
		// RGB0 is the oldest entry and drops out. The moves run from old to new so that no word is
		// overwritten before it is copied.
		GteD(GteData::RGB0) = GteD(GteData::RGB1);
		GteD(GteData::RGB1) = GteD(GteData::RGB2);
		GteD(GteData::RGB2) = word;
	}

	void GtePushColour(const int64_t (&c)[3]) { GtePushWord(GteColourWord(c)); }

	void GtePushMacColour()
	{
		// The shift is arithmetic: a negative MAC stays negative and ends as 0 with its colour
		// flag.
		const int64_t c[3] = {GteMac(0) >> 4, GteMac(1) >> 4, GteMac(2) >> 4};
		GtePushColour(c);
	}

	// The slot is a parameter because RTPT fills SZ1, SZ2 and SZ3 in turn. A negative depth is
	// stored as 0, which GteProject then handles without dividing.
	void GteSetSZ3(int32_t mac3, uint32_t slot)
	{
		GteD(slot) = static_cast<uint32_t>(GteClamp(mac3, 0, 0xFFFF, GteFlag::SZ));
	}

	// Projects (IR1, IR2) at depth sz into the SXY register slot; returns the quotient.
	int64_t GteProject(uint32_t sz, uint32_t slot)
	{
		const uint32_t h = GteC(GteControl::H) & 0xFFFF;
		// The quotient h / sz has 16 fraction bits and is capped at 2.0 (0x20000). With h = 256
		// and sz = 512 it is 0x8000, so IR1 = 100 lands 50 pixels from the offset. Exactly 0x20000
		// sets no flag.
		uint64_t q = 0x20000;
		if (sz != 0)
			q = (static_cast<uint64_t>(h) * 65536) / sz;
		if (sz == 0 || q > 0x20000)
		{
			q = 0x20000;
			GteSetFlag(GteFlag::Divide);
		}
		const int64_t sq = static_cast<int64_t>(q);
		// The offsets carry 16 fraction bits too, so they are added before the shift.
		const int64_t sx = (static_cast<int64_t>(GteS32(GteD(GteData::IR1))) * sq + GteS32(GteC(GteControl::OFX))) >> 16;
		const int64_t sy = (static_cast<int64_t>(GteS32(GteD(GteData::IR2))) * sq + GteS32(GteC(GteControl::OFY))) >> 16;
		const int64_t cx = GteClamp(sx, -0x400, 0x3FF, GteFlag::SX);
		const int64_t cy = GteClamp(sy, -0x400, 0x3FF, GteFlag::SY);
		// x is masked because the sign bits of a negative value would otherwise fill y's half.
		GteD(slot) = (static_cast<uint32_t>(cx) & 0xFFFF) | (static_cast<uint32_t>(cy) << 16);
		// Returned for GteDepthCue, which scales the same quotient by DQA.
		return sq;
	}

	void GteDepthCue(int64_t q)
	{
		const int64_t mac0 = static_cast<int64_t>(GteS32(GteC(GteControl::DQB))) + GteLo(GteC(GteControl::DQA)) * q;
		// The sum is cut to 32 bits first, and IR0 is taken from the cut value rather than from
		// the 64-bit sum.
		const int32_t stored = static_cast<int32_t>(static_cast<uint64_t>(mac0));
		GteD(GteData::MAC0) = static_cast<uint32_t>(stored);
		GteD(GteData::IR0) = static_cast<uint32_t>(GteClamp(stored >> 12, 0, 0xFFFF, GteFlag::IR0));
	}

	// MAC1-MAC3 = (R x v >> 12) + TR.
	void GteTransform(const GteVec& v)
	{
		// Matrix elements have 12 fraction bits: 0x1000 times 5 is 0x5000, and the shift brings
		// back 5 before the translation is added.
		for (int n = 0; n < 3; n++)
			GteSetMac(n, GteAdd(GteRow(GteControl::R, n, v) >> 12, GteS32(GteC(GteControl::TRX + static_cast<uint32_t>(n)))));
	}

	// The light and colour-matrix steps of the normal-colour commands.
	GteVec GteLightColour(const GteVec& v)
	{
		GteVec l;
		for (int n = 0; n < 3; n++)
		{
			const int32_t ln = GteRow(GteControl::L, n, v);
			// A negative light intensity counts as no light: it becomes 0 and sets the IR flag of
			// its channel.
			if (ln < 0)
			{
				GteSetFlag(s_ir_flag[n]);
				l.v[n] = 0;
			}
			else
				l.v[n] = ln >> 12;
		}
		GteVec c;
		for (int n = 0; n < 3; n++)
		{
			// The light vector takes the place of the vertex here. MAC and IR are left alone, so
			// each caller stores its own form of the result.
			const int32_t cn = GteAdd(GteRow(GteControl::LC, n, l) >> 12, GteBack(n));
			c.v[n] = static_cast<int32_t>(GteClamp(cn, 0, 0x7FFF000, s_ir_flag[n]));
		}
		return c;
	}

	// IRn = MACn, or 0x7FFF with its flag when over.
	void GteLimitIR(int n, bool over)
	{
		// Handles the upper limit alone, and copies MACn otherwise, so MACn has to be stored
		// before the call.
		if (over)
		{
			GteSetFlag(s_ir_flag[n]);
			GteSetIR(n, 0x7FFF);
		}
		else
			GteSetIR(n, GteMac(n));
	}

	// One vertex of NCS/NCT: MAC and the colour word.
	uint32_t GteNormalColour(const GteVec& v)
	{
		const GteVec c = GteLightColour(v);
		int64_t colour[3];
		for (int n = 0; n < 3; n++)
		{
			// In the three-vertex form each vertex overwrites MAC1-MAC3, so the last one's values
			// remain for the IR step.
			GteSetMac(n, c.v[n]);
			colour[n] = c.v[n] >> 4;
		}
		return GteColourWord(colour);
	}

	void GteNormalColourIR()
	{
		// GteLightColour never returns a negative channel, so no lower limit is needed.
		for (int n = 0; n < 3; n++)
			GteLimitIR(n, GteMac(n) > 0x7FFF);
	}

	uint32_t GteNormalColourColour(const GteVec& v)
	{
		const GteVec c = GteLightColour(v);
		int64_t colour[3];
		for (int n = 0; n < 3; n++)
		{
			// With a light colour of 0x1000 and an RGBC byte of 0x80, p is 0x80000, MAC becomes
			// 0x800 and the colour byte 0x80.
			const int32_t p = GteMul(c.v[n], GteRgbc(n));
			GteSetMac(n, p >> 8);
			colour[n] = p >> 12;
		}
		return GteColourWord(colour);
	}

	void GteNormalColourColourIR()
	{
		for (int n = 0; n < 3; n++)
			GteLimitIR(n, GteMac(n) >= 0x8000);
	}

	uint32_t GteNormalColourDepth(const GteVec& v)
	{
		const GteVec c = GteLightColour(v);
		const int64_t ir0 = GteIR0();
		int64_t colour[3];
		for (int n = 0; n < 3; n++)
		{
			const int64_t p = static_cast<int64_t>(c.v[n]) * GteRgbc(n);
			// The far colour is scaled by 256 to match p, which carries the extra 8 bits of the
			// RGBC product. IR0 = 0 leaves p as it is; IR0 = 0x1000 reaches the far colour if the
			// difference was not clamped.
			const int64_t d = GteClamp(static_cast<int64_t>(GteFar(n)) * 256 - p, -0x8000000, 0x7FFF000, s_ir_flag[n]);
			const int32_t mac = static_cast<int32_t>(static_cast<uint64_t>((((d * ir0) >> 12) + p) >> 8));
			GteSetMac(n, mac);
			colour[n] = mac >> 4;
		}
		return GteColourWord(colour);
	}

	void GteNormalColourDepthIR()
	{
		for (int n = 0; n < 3; n++)
		{
			// The blend towards the far colour can turn MAC negative, so this IR step limits both
			// ends.
			const int32_t mac = GteMac(n);
			if (mac < 0)
			{
				GteSetFlag(s_ir_flag[n]);
				GteSetIR(n, 0);
			}
			else if (mac < 0x8000)
				GteSetIR(n, mac);
			else
			{
				GteSetFlag(s_ir_flag[n]);
				GteSetIR(n, 0x7FFF);
			}
		}
	}

	// The three-vertex form of a normal-colour command: the colours go straight into RGB0-RGB2.
	void GteThreeVertices(uint32_t (*vertex)(const GteVec&), void (*ir)())
	{
		GteFlagWord() = 0;
		// All three words are computed before any is stored. The whole FIFO is replaced, so
		// nothing is pushed; the IR step runs once, on the third vertex's MAC values.
		uint32_t words[3];
		for (int i = 0; i < 3; i++)
			words[i] = vertex(GteVertex(i));
		for (int i = 0; i < 3; i++)
			GteD(GteData::RGB0 + static_cast<uint32_t>(i)) = words[i];
		ir();
		GteSummary(GteFlag::Errors);
	}

	void GteOneVertex(uint32_t (*vertex)(const GteVec&), void (*ir)())
	{
		GteFlagWord() = 0;
		// The vertex function sets flags while it computes, so FLAG has to be cleared before this
		// call.
		GtePushWord(vertex(GteVertex(0)));
		ir();
		GteSummary(GteFlag::Errors);
	}

	// The clamp of a depth-cue difference to -0x8000 ... 0x7FFF, with or without its flag.
	int64_t GteCueDifference(int64_t d, int n, bool flag)
	{
		if (flag)
			return GteClamp(d, -0x8000, 0x7FFF, s_ir_flag[n]);
		return std::clamp<int64_t>(d, -0x8000, 0x7FFF);
	}

	int32_t GteInterpolate(int32_t base, int n, bool flag)
	{
		// Moves base towards the far colour by IR0 / 0x1000. With base 0x100, far 0x500 and IR0
		// 0x800, d is 0x400, half of it is added and the result is 0x300.
		const int64_t d = GteCueDifference(static_cast<int64_t>(GteFar(n)) - base, n, flag);
		return static_cast<int32_t>(static_cast<uint64_t>(base + ((d * GteIR0()) >> 12)));
	}

	// GPF and GPL after their MAC step.
	void GteGeneralPurposeFinish()
	{
		GteSaturateIRFromMac();
		GtePushMacColour();
		GteSummary(GteFlag::Errors);
	}

	void GteAverageZ(uint32_t factor, uint32_t sum)
	{
		GteFlagWord() = 0;
		// The factor times up to four 16-bit depths needs 35 bits: the product is taken whole, and
		// the shifted value always fits MAC0.
		const int64_t product = static_cast<int64_t>(GteLo(GteC(factor))) * static_cast<int64_t>(sum);
		// With a factor of 1365 and depths of 300, 300 and 300, the product is 1228500 and MAC0
		// becomes 299.
		const int32_t mac0 = static_cast<int32_t>(product >> 12);
		GteD(GteData::MAC0) = static_cast<uint32_t>(mac0);
		if (mac0 < 0 || mac0 > 0xFFFF)
		{
			GteD(GteData::OTZ) = mac0 < 0 ? 0 : 0xFFFF;
			// FLAG was cleared above and no other step here sets a bit, so it can be assigned
			// whole. MAC0 keeps the unclamped value.
			GteFlagWord() = GteFlag::Summary | GteFlag::SZ;
		}
		else
			GteD(GteData::OTZ) = static_cast<uint32_t>(mac0);
	}

	uint32_t GteSZ(uint32_t reg) { return GteD(reg) & 0xFFFF; }

	uint32_t GteRt() { return InstructionFields::Rt(GteOp()); }
	uint32_t GteRd() { return InstructionFields::Rd(GteOp()); }
	uint32_t GteRs() { return InstructionFields::Rs(GteOp()); }
	uint32_t GteAddress() { return iopRegs.gpr[GteRs()] + static_cast<uint32_t>(InstructionFields::Imm(GteOp())); }
} // namespace

uint32_t gteReadData(uint32_t reg)
{
	if (reg == GteData::ORGB)
	{
		// The reverse of a write to IRGB: 0xF80 in an IR register gives the five-bit value 31. The
		// word is built on each read, since commands change the IR registers without updating
		// ORGB.
		const uint32_t r = (GteD(GteData::IR1) >> 7) & 0x1F;
		const uint32_t g = (GteD(GteData::IR2) >> 7) & 0x1F;
		const uint32_t b = (GteD(GteData::IR3) >> 7) & 0x1F;
		GteD(GteData::ORGB) = r | (g << 5) | (b << 10);
	}
	return GteD(reg);
}

void gteWriteData(uint32_t reg, uint32_t value)
{
	switch (reg)
	{
		case GteData::IR0:
		case GteData::IR1:
		case GteData::IR2:
		case GteData::IR3:
			// Sign-extended to a full word because the commands read IR as 32-bit values: 0x8000
			// is stored as 0xFFFF8000.
			GteD(reg) = static_cast<uint32_t>(GteLo(value));
			break;
		case GteData::SXYP:
			// A write to SXYP pushes onto the screen FIFO and drops SXY0. SXYP then mirrors SXY2,
			// as it does after RTPS and RTPT.
			GteD(GteData::SXY0) = GteD(GteData::SXY1);
			GteD(GteData::SXY1) = GteD(GteData::SXY2);
			GteD(GteData::SXY2) = value;
			GteD(GteData::SXYP) = value;
			break;
		case GteData::SZ0:
		case GteData::SZ1:
		case GteData::SZ2:
		case GteData::SZ3:
			GteD(reg) = value & 0xFFFF;
			break;
		case GteData::IRGB:
			GteD(GteData::IRGB) = value;
			GteD(GteData::IR1) = (value & 0x1F) << 7;
			GteD(GteData::IR2) = ((value >> 5) & 0x1F) << 7;
			GteD(GteData::IR3) = ((value >> 10) & 0x1F) << 7;
			break;
		case GteData::LZCS:
		{
			GteD(GteData::LZCS) = value;
			// Negative values are inverted so that leading ones count like leading zeros:
			// 0xFFFF0000 folds to 0x0000FFFF and gives 16. Both 0 and 0xFFFFFFFF fold to 0 and
			// give 32.
			const uint32_t folded = value ^ static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
			GteD(GteData::LZCR) = folded == 0 ? 32 : static_cast<uint32_t>(std::countl_zero(folded));
			break;
		}
		default:
			GteD(reg) = value;
			break;
	}
}

void gteMFC2()
{
	// Register 0 of the IOP always reads zero, so a move to it must not store anything.
	if (GteRt() != 0)
		iopRegs.gpr[GteRt()] = gteReadData(GteRd());
}

void gteCFC2()
{
	if (GteRt() != 0)
		iopRegs.gpr[GteRt()] = GteC(GteRd());
}

void gteMTC2() { gteWriteData(GteRd(), iopRegs.gpr[GteRt()]); }
// Control words are stored whole; those that hold 16-bit values are cut and sign-extended where a
// command reads them.
void gteCTC2() { GteC(GteRd()) = iopRegs.gpr[GteRt()]; }

void gteLWC2()
{
	// For LWC2 and SWC2 the rt field names a GTE data register, not a general one.
	const uint32_t value = iopMemRead32(GteAddress());
	gteWriteData(GteRt(), value);
}

void gteSWC2() { iopMemWrite32(GteAddress(), gteReadData(GteRt())); }

void gteRTPS()
{
	GteFlagWord() = 0;
	GteTransform(GteVertex(0));
	// GteProject reads IR1, IR2 and SZ3, so the saturation and the depth come before it, and the
	// SXY FIFO moves up before SXY2 is overwritten.
	GteSaturateIRFromMac();
	GteD(GteData::SZ0) = GteSZ(GteData::SZ1);
	GteD(GteData::SZ1) = GteSZ(GteData::SZ2);
	GteD(GteData::SZ2) = GteSZ(GteData::SZ3);
	GteSetSZ3(GteMac(2), GteData::SZ3);
	GteD(GteData::SXY0) = GteD(GteData::SXY1);
	GteD(GteData::SXY1) = GteD(GteData::SXY2);
	const int64_t q = GteProject(GteD(GteData::SZ3), GteData::SXY2);
	GteD(GteData::SXYP) = GteD(GteData::SXY2);
	GteDepthCue(q);
	GteSummary(GteFlag::Errors);
}

void gteRTPT()
{
	GteFlagWord() = 0;
	// The old SZ3 has to be saved first, since the loop overwrites SZ1-SZ3.
	GteD(GteData::SZ0) = GteSZ(GteData::SZ3);
	int64_t q = 0;
	for (int i = 0; i < 3; i++)
	{
		GteTransform(GteVertex(i));
		GteSetSZ3(GteMac(2), GteData::SZ1 + static_cast<uint32_t>(i));
		GteSaturateIR(0, GteMac(0));
		GteSaturateIR(1, GteMac(1));
		// IR3 is saturated for the last vertex only, so the depths of the first two cannot set its
		// flag.
		if (i == 2)
			GteSaturateIR(2, GteMac(2));
		q = GteProject(GteD(GteData::SZ1 + static_cast<uint32_t>(i)), GteData::SXY0 + static_cast<uint32_t>(i));
	}
	GteD(GteData::SXYP) = GteD(GteData::SXY2);
	// q is left from the third vertex, so that one alone decides MAC0 and IR0.
	GteDepthCue(q);
	GteSummary(GteFlag::Errors);
}

void gteNCLIP()
{
	GteFlagWord() = 0;
	const int32_t x0 = GteLo(GteD(GteData::SXY0)), y0 = GteHi(GteD(GteData::SXY0));
	const int32_t x1 = GteLo(GteD(GteData::SXY1)), y1 = GteHi(GteD(GteData::SXY1));
	const int32_t x2 = GteLo(GteD(GteData::SXY2)), y2 = GteHi(GteD(GteData::SXY2));
	const int32_t mac0 = GteAdd(GteAdd(GteMul(x0, GteSub(y1, y2)), GteMul(x1, GteSub(y2, y0))), GteMul(x2, GteSub(y0, y1)));
	GteD(GteData::MAC0) = static_cast<uint32_t>(mac0);
}

void gteAVSZ3()
{
	GteAverageZ(GteControl::ZSF3, GteSZ(GteData::SZ1) + GteSZ(GteData::SZ2) + GteSZ(GteData::SZ3));
}

void gteAVSZ4()
{
	GteAverageZ(GteControl::ZSF4, GteSZ(GteData::SZ0) + GteSZ(GteData::SZ1) + GteSZ(GteData::SZ2) + GteSZ(GteData::SZ3));
}

void gteSQR()
{
	GteFlagWord() = 0;
	const GteVec ir = GteIR();
	for (int n = 0; n < 3; n++)
	{
		// Kept unsigned so that the shift is logical and one comparison covers the whole range.
		uint32_t mac = static_cast<uint32_t>(GteMul(ir.v[n], ir.v[n]));
		if (GteSf())
			mac >>= 12;
		GteSetMac(n, static_cast<int32_t>(mac));
		if (mac < 0x8000)
			GteSetIR(n, static_cast<int32_t>(mac));
		else
		{
			GteSetFlag(s_ir_flag[n]);
			GteSetIR(n, 0x7FFF);
		}
	}
	GteSummary(GteFlag::Errors);
}

void gteOP()
{
	GteFlagWord() = 0;
	const GteVec ir = GteIR();
	const int32_t r11 = GteMatrix(GteControl::R, 0), r22 = GteMatrix(GteControl::R, 4), r33 = GteMatrix(GteControl::R, 8);
	// The cross product of the matrix diagonal and IR. All three results are formed before any
	// register changes.
	const int32_t mac[3] = {
		GteSub(GteMul(r22, ir.v[2]), GteMul(r33, ir.v[1])),
		GteSub(GteMul(r33, ir.v[0]), GteMul(r11, ir.v[2])),
		GteSub(GteMul(r11, ir.v[1]), GteMul(r22, ir.v[0])),
	};
	for (int n = 0; n < 3; n++)
		GteSetMac(n, mac[n] >> GteShift());
	GteSaturateIRFromMac();
	GteSummary(GteFlag::Errors);
}

void gteMVMVA()
{
	GteFlagWord() = 0;
	// The value 3 is special in each field: mx = 3 multiplies by zero, v = 3 takes the vector from
	// IR and cv = 3 adds no translation.
	const uint32_t mx = (GteOp() >> 17) & 3;
	const uint32_t v = (GteOp() >> 15) & 3;
	const uint32_t cv = (GteOp() >> 13) & 3;
	GteVec vec;
	if (v == 3)
		vec = {{GteLo(GteD(GteData::IR1)), GteLo(GteD(GteData::IR2)), GteLo(GteD(GteData::IR3))}};
	else
		vec = GteVertex(static_cast<int>(v));
	static constexpr uint32_t matrices[3] = {GteControl::R, GteControl::L, GteControl::LC};
	static constexpr uint32_t translations[3] = {GteControl::TRX, GteControl::RBK, GteControl::RFC};
	static constexpr uint32_t negative[3] = {GteFlag::Mac1Negative, GteFlag::Mac2Negative, GteFlag::Mac3Negative};
	static constexpr uint32_t positive[3] = {GteFlag::Mac1Positive, GteFlag::Mac2Positive, GteFlag::IR1};
	for (int n = 0; n < 3; n++)
	{
		const int32_t p = (mx == 3 ? 0 : GteRow(matrices[mx], n, vec)) >> GteShift();
		int32_t mac = p;
		if (cv != 3)
		{
			// The 64-bit sum serves to detect overflow, which is flagged, while MAC still receives
			// the low 32 bits.
			const int64_t sum = static_cast<int64_t>(p) + GteS32(GteC(translations[cv] + static_cast<uint32_t>(n)));
			if (sum < INT32_MIN)
				GteSetFlag(negative[n]);
			else if (sum > INT32_MAX)
				GteSetFlag(positive[n]);
			mac = static_cast<int32_t>(static_cast<uint64_t>(sum));
		}
		GteSetMac(n, mac);
	}
	for (int n = 0; n < 3; n++)
		GteSaturateIR(n, GteMac(n), GteLm());
	GteSummary(GteFlag::MvmvaErrors);
}

void gteNCS() { GteOneVertex(GteNormalColour, GteNormalColourIR); }
void gteNCT() { GteThreeVertices(GteNormalColour, GteNormalColourIR); }
void gteNCCS() { GteOneVertex(GteNormalColourColour, GteNormalColourColourIR); }
void gteNCCT() { GteThreeVertices(GteNormalColourColour, GteNormalColourColourIR); }
void gteNCDS() { GteOneVertex(GteNormalColourDepth, GteNormalColourDepthIR); }
void gteNCDT() { GteThreeVertices(GteNormalColourDepth, GteNormalColourDepthIR); }

void gteCC()
{
	GteFlagWord() = 0;
	const GteVec ir = GteIR();
	int64_t colour[3];
	for (int n = 0; n < 3; n++)
	{
		const int32_t vn = GteMul(GteAdd(GteRow(GteControl::LC, n, ir) >> 12, GteBack(n)), GteRgbc(n));
		GteSetMac(n, vn >> 8);
		// The limits are tested before the shift: 0x800000 >> 8 is 0x8000, the first value above
		// IR's maximum.
		if (vn < 0)
		{
			GteSetFlag(s_ir_flag[n]);
			GteSetIR(n, 0);
		}
		else if (vn >= 0x800000)
		{
			GteSetFlag(s_ir_flag[n]);
			GteSetIR(n, 0x7FFF);
		}
		else
			GteSetIR(n, vn >> 8);
		colour[n] = vn >> 12;
	}
	GtePushColour(colour);
	GteSummary(GteFlag::Errors);
}

void gteCDP()
{
	GteFlagWord() = 0;
	const GteVec ir = GteIR();
	const double ir0 = GteIR0();
	int32_t mac[3];
	for (int n = 0; n < 3; n++)
	{
		const int32_t s = GteAdd(GteRow(GteControl::LC, n, ir), GteBack(n));
		// The product stays below 2^39 in magnitude, so a double holds it exactly.
		const double p = static_cast<double>(GteRgbc(n)) * s;
		double e = static_cast<double>(GteFar(n)) - p;
		if (e < -32768.0 || e > 32767.0)
		{
			GteSetFlag(s_ir_flag[n]);
			e = std::clamp(e, -32768.0, 32767.0);
		}
		// |p + e x IR0| stays below 2^41, so the truncated value fits 64 bits; 32 are kept.
		mac[n] = static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(std::trunc(p + e * ir0))));
		GteSetMac(n, mac[n]);
	}
	int64_t colour[3];
	for (int n = 0; n < 3; n++)
	{
		GteSaturateIR(n, mac[n], true);
		colour[n] = mac[n] >> 4;
	}
	GtePushColour(colour);
	GteSummary(GteFlag::Errors);
}

void gteDPCS()
{
	GteFlagWord() = 0;
	// The bytes are shifted up by 4 because GtePushMacColour shifts down by 4: with IR0 = 0 a byte
	// of 0x80 comes back unchanged.
	for (int n = 0; n < 3; n++)
		GteSetMac(n, GteInterpolate(GteRgbc(n) << 4, n, false));
	GteSaturateIRFromMac();
	GtePushMacColour();
	GteSummary(GteFlag::Errors);
}

void gteINTPL()
{
	GteFlagWord() = 0;
	const GteVec ir = GteIR();
	for (int n = 0; n < 3; n++)
		GteSetMac(n, GteInterpolate(ir.v[n], n, false));
	GteSaturateIRFromMac();
	GtePushMacColour();
	GteSummary(GteFlag::Errors);
}

void gteDCPL()
{
	GteFlagWord() = 0;
	const GteVec ir = GteIR();
	const int64_t ir0 = GteIR0();
	int64_t colour[3];
	for (int n = 0; n < 3; n++)
	{
		const int32_t p = GteMul(GteRgbc(n), ir.v[n]);
		const int64_t w = p + ir0 * std::clamp<int64_t>(static_cast<int64_t>(GteFar(n)) - (p >> 12), -0x8000, 0x7FFF);
		GteSetMac(n, static_cast<int32_t>(static_cast<uint64_t>(w >> 8)));
		colour[n] = w >> 12;
	}
	GteSaturateIRFromMac();
	GtePushColour(colour);
	GteSummary(GteFlag::Errors);
}

void gteDPCT()
{
	// Each pass takes the colour at the head of the FIFO and pushes its result.
	for (int pass = 0; pass < 3; pass++)
	{
		// FLAG is cleared before the last pass, so flags from the first two are lost. Pass 1
		// leaves MAC alone, and IR is set from the last pass.
		if (pass == 2)
			GteFlagWord() = 0;
		// Each push moves the next old colour into RGB0, so after three passes the FIFO holds the
		// three results in their old order.
		const uint32_t head = GteD(GteData::RGB0);
		int32_t values[3];
		for (int n = 0; n < 3; n++)
			values[n] = GteInterpolate(static_cast<int32_t>(((head >> (8 * n)) & 0xFF) << 4), n, pass != 2);
		if (pass == 1)
		{
			uint32_t word = GteD(GteData::RGBC) & 0xFF000000;
			for (int n = 0; n < 3; n++)
				word |= static_cast<uint32_t>(std::clamp(values[n] >> 4, 0, 255)) << (8 * n);
			GtePushWord(word);
			continue;
		}
		for (int n = 0; n < 3; n++)
			GteSetMac(n, values[n]);
		if (pass == 2)
			GteSaturateIRFromMac();
		GtePushMacColour();
	}
	GteSummary(GteFlag::Errors);
}

void gteGPF()
{
	GteFlagWord() = 0;
	const GteVec ir = GteIR();
	for (int n = 0; n < 3; n++)
		GteSetMac(n, GteMul(GteIR0(), ir.v[n]) >> GteShift());
	GteGeneralPurposeFinish();
}

void gteGPL()
{
	GteFlagWord() = 0;
	const GteVec ir = GteIR();
	// Adds to the MAC values that earlier commands left, so a run of GPL commands accumulates; the
	// sum wraps.
	for (int n = 0; n < 3; n++)
		GteSetMac(n, GteAdd(GteMac(n), GteMul(GteIR0(), ir.v[n]) >> GteShift()));
	GteGeneralPurposeFinish();
}

// Indexed by the command number. A null entry has to be tested for before the call.
const GteRoutine gteCommandTable[64] = {
	nullptr, gteRTPS, nullptr, nullptr, nullptr, nullptr, gteNCLIP, nullptr, // 0
	nullptr, nullptr, nullptr, nullptr, gteOP, nullptr, nullptr, nullptr, // 8
	gteDPCS, gteINTPL, gteMVMVA, gteNCDS, gteCDP, nullptr, gteNCDT, nullptr, // 16
	nullptr, nullptr, nullptr, gteNCCS, gteCC, nullptr, gteNCS, nullptr, // 24
	gteNCT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 32
	gteSQR, gteDCPL, gteDPCT, nullptr, nullptr, gteAVSZ3, gteAVSZ4, nullptr, // 40
	gteRTPT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 48
	nullptr, nullptr, nullptr, nullptr, nullptr, gteGPF, gteGPL, gteNCCT, // 56
};
