// The COP2 row's printer: the EE's path to vector unit 0 in macro mode, decoded with four tables of
// its own below the opcode tables' COP2 row. Macro operations separate mnemonic and operands with
// one blank; a destination mask is printed as the letters of its set bits (x, y, z, w).

#include "core/EE/disasm/R5900Disassembler.h"
#include "core/InstructionFields.h"

namespace R5900
{
	namespace
	{
		// Turns the instruction word in disasmCode into text appended to the caller's string.
		// DisasmCOP2 looks up bits 21-25 and reaches a register transfer, the branches through
		// DisasmBC2, or the macro operations through DisasmCOP2Special1, whose last four entries
		// pass on to DisasmCOP2Special2. The table entries are small printers that pick a layout
		// helper and give it a format holding the mnemonic. No operand is passed along: helpers
		// read disasmCode, and branches also disasmPc, so both must be set before the call.
		// DestMask shares one text buffer among the printers.
		uint32_t Cop2Ft() { return InstructionFields::Ft(disasmCode); }
		// Yields a bare number; the printer decides whether it names a float register through
		// VfNames or an integer or control register through ViNames.
		uint32_t Cop2Fs() { return InstructionFields::Fs(disasmCode); }
		// These bits are operand bits only in Special1 operations. Special2 uses them as part of
		// its table index, so none of its printers calls this.
		uint32_t Cop2Fd() { return InstructionFields::Fd(disasmCode); }
		// Selects one component of a float register, 0 to 3, as an index into VuFieldLetters. In
		// the VU encoding fsf and ftf lie on the destination mask's bits, so vdiv, vsqrt and
		// vrsqrt print component letters and no mask.
		uint32_t Cop2Fsf() { return InstructionFields::Fsf(disasmCode); }
		uint32_t Cop2Ftf() { return InstructionFields::Ftf(disasmCode); }
		// Bit 0 asks the transfer to wait for the vector unit. The suffix goes straight behind the
		// mnemonic, as in qmfc2.i.
		const char* Cop2Interlock() { return (disasmCode & 1) ? ".i" : ""; }

		// Ordered by component number, x being 0. The destination mask runs the other way, with x
		// in its highest bit, so the two must not index each other.
		constexpr char VuFieldLetters[4] = {'x', 'y', 'z', 'w'};

		// Writes the destination mask's letters into disasmDestMask.
		const char* DestMask()
		{
			// Testing from bit 24 down to bit 21 gives the letters in x, y, z, w order: bits 24
			// and 22 set give "xz". A mask of 0 gives an empty string. The buffer needs room for
			// four letters and the terminator.
			char* p = disasmDestMask;
			if (disasmCode & (1u << 24))
				*p++ = 'x';
			if (disasmCode & (1u << 23))
				*p++ = 'y';
			if (disasmCode & (1u << 22))
				*p++ = 'z';
			if (disasmCode & (1u << 21))
				*p++ = 'w';
			*p = '\0';
			// The pointer is to the shared buffer, so the text lasts only until the next call. No
			// printer asks for the mask twice, and the text is used up before another instruction
			// is printed.
			return disasmDestMask;
		}

		// Fills every unassigned slot of the tables, so each possible index has a printer and the
		// lookups need no null test.
		void Cop2Unknown(std::string& output) { output.append("COP2 ??"); }

		// Layouts by operand order; the format carries the mnemonic.
		void MaskFdFsFt(std::string& output, const char* format)
		{
			// The format must take exactly four strings in this order. A letter straight after the
			// last one, as in "%sx", is literal text: it names the one component of ft that is
			// used for all components.
			DisasmAppendFormat(output, format, DestMask(), VfNames[Cop2Fd()], VfNames[Cop2Fs()], VfNames[Cop2Ft()]);
		}
		void MaskFdFs(std::string& output, const char* format)
		{
			DisasmAppendFormat(output, format, DestMask(), VfNames[Cop2Fd()], VfNames[Cop2Fs()]);
		}
		void MaskFsFt(std::string& output, const char* format)
		{
			// The destination is the accumulator, written as ACC in the format; only the two
			// sources come from the instruction.
			DisasmAppendFormat(output, format, DestMask(), VfNames[Cop2Fs()], VfNames[Cop2Ft()]);
		}
		void MaskFtFs(std::string& output, const char* format)
		{
			// Here ft is the destination and is printed first, as in vabs and the conversions. The
			// bits that would hold fd already select the operation.
			DisasmAppendFormat(output, format, DestMask(), VfNames[Cop2Ft()], VfNames[Cop2Fs()]);
		}
		void MaskFs(std::string& output, const char* format)
		{
			DisasmAppendFormat(output, format, DestMask(), VfNames[Cop2Fs()]);
		}
		void IdIsIt(std::string& output, const char* format)
		{
			// Integer operations work on whole registers, so there is no mask, and all three
			// numbers are looked up in ViNames.
			DisasmAppendFormat(output, format, ViNames[Cop2Fd()], ViNames[Cop2Fs()], ViNames[Cop2Ft()]);
		}
		void FdFsFt(std::string& output, const char* format)
		{
			// Serves vopmsub, which always works on x, y and z; its format therefore contains
			// "xyz" as plain text.
			DisasmAppendFormat(output, format, VfNames[Cop2Fd()], VfNames[Cop2Fs()], VfNames[Cop2Ft()]);
		}
		void Transfer(std::string& output, const char* format, const char* const* names)
		{
			// ft names the EE register and fs the vector unit's, looked up in the table the caller
			// passes: VfNames for the quadword moves, ViNames for the control moves. The EE
			// register comes first in both directions, so only the mnemonic shows which way the
			// data goes.
			DisasmAppendFormat(output, format, Cop2Interlock(), GprNames[Cop2Ft()], names[Cop2Fs()]);
		}

		void AppendCop2BranchTarget(std::string& output)
		{
			// The offset is signed and counts instructions, so 0xFFFE means two instructions back.
			const int32_t offset = static_cast<int16_t>(disasmCode & 0xFFFF);
			// Counted from the instruction after the branch: at 0x100000 an offset of -2 gives
			// 0x100004 - 8 = 0xFFFFC. The unsigned arithmetic wraps, which makes backward branches
			// come out right.
			DisasmAppendBranchTarget(output, disasmPc + 4 + static_cast<uint32_t>(offset) * 4);
		}

// The lambda captures nothing, so it can stand in a table beside plain function addresses. The
// body sees the string as `output` and may hold several statements; a comma outside parentheses
// would split the macro's argument.
#define COP2_PRINTER(body) [](std::string& output) { body; }
#define COP2_UNKNOWN &Cop2Unknown

		// Indexed by (bits 6-10) * 4 + bits 0-1.
		const DisasmPrinter COP2Special2DisasmTable[128] = {
			COP2_PRINTER(MaskFsFt(output, "vaddax.%s ACC,%s,%sx")), COP2_PRINTER(MaskFsFt(output, "vadday.%s ACC,%s,%sy")),
			COP2_PRINTER(MaskFsFt(output, "vaddaz.%s ACC,%s,%sz")), COP2_PRINTER(MaskFsFt(output, "vaddaw.%s ACC,%s,%sw")),
			COP2_PRINTER(MaskFsFt(output, "vsubax.%s ACC,%s,%sx")), COP2_PRINTER(MaskFsFt(output, "vsubay.%s ACC,%s,%sy")),
			COP2_PRINTER(MaskFsFt(output, "vsubaz.%s ACC,%s,%sz")), COP2_PRINTER(MaskFsFt(output, "vsubaw.%s ACC,%s,%sw")),
			COP2_PRINTER(MaskFsFt(output, "vmaddax.%s ACC,%s,%sx")), COP2_PRINTER(MaskFsFt(output, "vmadday.%s ACC,%s,%sy")),
			COP2_PRINTER(MaskFsFt(output, "vmaddaz.%s ACC,%s,%sz")), COP2_PRINTER(MaskFsFt(output, "vmaddaw.%s ACC,%s,%sw")),
			COP2_PRINTER(MaskFsFt(output, "vmsubax.%s ACC,%s,%sx")), COP2_PRINTER(MaskFsFt(output, "vmsubay.%s ACC,%s,%sy")),
			COP2_PRINTER(MaskFsFt(output, "vmsubaz.%s ACC,%s,%sz")), COP2_PRINTER(MaskFsFt(output, "vmsubaw.%s ACC,%s,%sw")),
			// 16
			COP2_PRINTER(MaskFtFs(output, "vitof0.%s %s, %s")), COP2_PRINTER(MaskFtFs(output, "vitof4.%s %s, %s")),
			COP2_PRINTER(MaskFtFs(output, "vitof12.%s %s, %s")), COP2_PRINTER(MaskFtFs(output, "vitof15.%s %s, %s")),
			COP2_PRINTER(MaskFtFs(output, "vftoi0.%s %s, %s")), COP2_PRINTER(MaskFtFs(output, "vftoi4.%s %s, %s")),
			COP2_PRINTER(MaskFtFs(output, "vftoi12.%s %s, %s")), COP2_PRINTER(MaskFtFs(output, "vftoi15.%s %s, %s")),
			// 24
			COP2_PRINTER(MaskFsFt(output, "vmulax.%s ACC,%s,%sx")), COP2_PRINTER(MaskFsFt(output, "vmulay.%s ACC,%s,%sy")),
			COP2_PRINTER(MaskFsFt(output, "vmulaz.%s ACC,%s,%sz")), COP2_PRINTER(MaskFsFt(output, "vmulaw.%s ACC,%s,%sw")),
			// 28
			COP2_PRINTER(MaskFs(output, "vmulaq.%s ACC %s, Q")), COP2_PRINTER(MaskFtFs(output, "vabs.%s %s, %s")),
			COP2_PRINTER(MaskFs(output, "vmulai.%s ACC %s, I")),
			COP2_PRINTER(DisasmAppendFormat(output, "vclip %sxyz, %sw", VfNames[Cop2Fs()], VfNames[Cop2Ft()])),
			// 32
			COP2_PRINTER(MaskFs(output, "vaddaq.%s ACC %s, Q")), COP2_PRINTER(MaskFs(output, "vmaddaq.%s ACC %s, Q")),
			COP2_PRINTER(MaskFs(output, "vaddai.%s ACC %s, I")), COP2_PRINTER(MaskFs(output, "vmaddai.%s ACC %s, I")),
			COP2_PRINTER(MaskFs(output, "vsubaq.%s ACC %s, Q")), COP2_PRINTER(MaskFs(output, "vmsubaq.%s ACC %s, Q")),
			COP2_PRINTER(MaskFs(output, "vsubai.%s ACC %s, I")), COP2_PRINTER(MaskFs(output, "vmsubai.%s ACC %s, I")),
			// 40
			COP2_PRINTER(MaskFsFt(output, "vadda.%s ACC %s, %s")), COP2_PRINTER(MaskFsFt(output, "vmadda.%s ACC %s, %s")),
			COP2_PRINTER(MaskFsFt(output, "vmula.%s ACC %s, %s")), COP2_UNKNOWN,
			COP2_PRINTER(MaskFsFt(output, "vsuba.%s ACC %s, %s")), COP2_PRINTER(MaskFsFt(output, "vmsuba.%s ACC %s, %s")),
			COP2_PRINTER(DisasmAppendFormat(output, "vopmula.xyz %sxyz, %sxyz", VfNames[Cop2Fs()], VfNames[Cop2Ft()])),
			COP2_PRINTER(output.append("vnop")),
			// 48
			COP2_PRINTER(MaskFtFs(output, "vmove.%s, %s, %s")), COP2_PRINTER(MaskFtFs(output, "vmr32.%s, %s, %s")),
			COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_PRINTER(DisasmAppendFormat(output, "vlqi %s%s, (%s++)", VfNames[Cop2Ft()], DestMask(), ViNames[Cop2Fs()])),
			COP2_PRINTER(DisasmAppendFormat(output, "vsqi %s%s, (%s++)", VfNames[Cop2Fs()], DestMask(), ViNames[Cop2Ft()])),
			COP2_PRINTER(DisasmAppendFormat(output, "vlqd %s%s, (--%s)", VfNames[Cop2Ft()], DestMask(), ViNames[Cop2Fs()])),
			COP2_PRINTER(DisasmAppendFormat(output, "vsqd %s%s, (--%s)", VfNames[Cop2Fs()], DestMask(), ViNames[Cop2Ft()])),
			// 56
			COP2_PRINTER(DisasmAppendFormat(output, "vdiv Q, %s%c, %s%c", VfNames[Cop2Fs()], VuFieldLetters[Cop2Fsf()],
				VfNames[Cop2Ft()], VuFieldLetters[Cop2Ftf()])),
			COP2_PRINTER(DisasmAppendFormat(output, "vsqrt Q, %s%c", VfNames[Cop2Ft()], VuFieldLetters[Cop2Ftf()])),
			COP2_PRINTER(DisasmAppendFormat(output, "vrsqrt Q, %s%c, %s%c", VfNames[Cop2Fs()], VuFieldLetters[Cop2Fsf()],
				VfNames[Cop2Ft()], VuFieldLetters[Cop2Ftf()])),
			COP2_PRINTER(output.append("vwaitq")),
			// 60
			COP2_PRINTER(DisasmAppendFormat(output, "vmtir %s, %s%c", ViNames[Cop2Ft()], VfNames[Cop2Fs()], VuFieldLetters[Cop2Fsf()])),
			COP2_PRINTER(DisasmAppendFormat(output, "vmfir %s%s, %s", VfNames[Cop2Ft()], DestMask(), ViNames[Cop2Fs()])),
			COP2_PRINTER(DisasmAppendFormat(output, "vilwr %s, (%s)%s", ViNames[Cop2Ft()], ViNames[Cop2Fs()], DestMask())),
			COP2_PRINTER(DisasmAppendFormat(output, "viswr %s, (%s)%s", ViNames[Cop2Ft()], ViNames[Cop2Fs()], DestMask())),
			// 64
			COP2_PRINTER(DisasmAppendFormat(output, "vrnext %s%s, R", ViNames[Cop2Ft()], DestMask())),
			COP2_PRINTER(DisasmAppendFormat(output, "vrget %s%s, R", ViNames[Cop2Ft()], DestMask())),
			COP2_PRINTER(DisasmAppendFormat(output, "vrinit R, %s%s", ViNames[Cop2Fs()], DestMask())),
			COP2_PRINTER(DisasmAppendFormat(output, "vrxor R, %s%s", ViNames[Cop2Fs()], DestMask())),
			// 68-127: nothing
			COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
		};

		// Defined ahead of the Special1 table, which takes its address. For the same reason each
		// table here comes before the function that looks it up.
		void DisasmCOP2Special2(std::string& output)
		{
			// Bits 2-5 are all set for every word that gets here, so they carry no information and
			// are left out. Bits 6-10 of 13 with low bits of 2 give 13 * 4 + 2 = 54, vlqd. The
			// largest index is 31 * 4 + 3 = 127, the table's last entry.
			COP2Special2DisasmTable[((disasmCode >> 6) & 31) * 4 + (disasmCode & 3)](output);
		}

		// Indexed by funct.
		const DisasmPrinter COP2Special1DisasmTable[64] = {
			COP2_PRINTER(MaskFdFsFt(output, "vaddx.%s %s, %s, %sx")), COP2_PRINTER(MaskFdFsFt(output, "vaddy.%s %s, %s, %sy")),
			COP2_PRINTER(MaskFdFsFt(output, "vaddz.%s %s, %s, %sz")), COP2_PRINTER(MaskFdFsFt(output, "vaddw.%s %s, %s, %sw")),
			COP2_PRINTER(MaskFdFsFt(output, "vsubx.%s %s, %s, %sx")), COP2_PRINTER(MaskFdFsFt(output, "vsuby.%s %s, %s, %sy")),
			COP2_PRINTER(MaskFdFsFt(output, "vsubz.%s %s, %s, %sz")), COP2_PRINTER(MaskFdFsFt(output, "vsubw.%s %s, %s, %sw")),
			COP2_PRINTER(MaskFdFsFt(output, "vmaddx.%s %s, %s, %sx")), COP2_PRINTER(MaskFdFsFt(output, "vmaddy.%s %s, %s, %sy")),
			COP2_PRINTER(MaskFdFsFt(output, "vmaddz.%s %s, %s, %sz")), COP2_PRINTER(MaskFdFsFt(output, "vmaddw.%s %s, %s, %sw")),
			COP2_PRINTER(MaskFdFsFt(output, "vmsubx.%s %s, %s, %sx")), COP2_PRINTER(MaskFdFsFt(output, "vmsuby.%s %s, %s, %sy")),
			COP2_PRINTER(MaskFdFsFt(output, "vmsubz.%s %s, %s, %sz")), COP2_PRINTER(MaskFdFsFt(output, "vmsubw.%s %s, %s, %sw")),
			// 16
			COP2_PRINTER(MaskFdFsFt(output, "vmaxx.%s %s, %s, %sx")), COP2_PRINTER(MaskFdFsFt(output, "vmaxy.%s %s, %s, %sy")),
			COP2_PRINTER(MaskFdFsFt(output, "vmaxz.%s %s, %s, %sz")), COP2_PRINTER(MaskFdFsFt(output, "vmaxw.%s %s, %s, %sw")),
			COP2_PRINTER(MaskFdFsFt(output, "vminix.%s %s, %s, %sx")), COP2_PRINTER(MaskFdFsFt(output, "vminiy.%s %s, %s, %sy")),
			COP2_PRINTER(MaskFdFsFt(output, "vminiz.%s %s, %s, %sz")), COP2_PRINTER(MaskFdFsFt(output, "vminiw.%s %s, %s, %sw")),
			// 24
			COP2_PRINTER(MaskFdFsFt(output, "vmulx.%s %s,%s,%sx")), COP2_PRINTER(MaskFdFsFt(output, "vmuly.%s %s,%s,%sy")),
			COP2_PRINTER(MaskFdFsFt(output, "vmulz.%s %s,%s,%sz")), COP2_PRINTER(MaskFdFsFt(output, "vmulw.%s %s,%s,%sw")),
			// 28
			COP2_PRINTER(MaskFdFs(output, "vmulq.%s %s,%s,Q")), COP2_PRINTER(MaskFdFs(output, "vmaxi.%s %s,%s,I")),
			COP2_PRINTER(MaskFdFs(output, "vmuli.%s %s,%s,I")), COP2_PRINTER(MaskFdFs(output, "vminii.%s %s,%s,I")),
			COP2_PRINTER(MaskFdFs(output, "vaddq.%s %s,%s,Q")), COP2_PRINTER(MaskFdFs(output, "vmaddq.%s %s,%s,Q")),
			COP2_PRINTER(MaskFdFs(output, "vaddi.%s %s,%s,I")), COP2_PRINTER(MaskFdFs(output, "vmaddi.%s %s,%s,I")),
			COP2_PRINTER(MaskFdFs(output, "vsubq.%s %s,%s,Q")), COP2_PRINTER(MaskFdFs(output, "vmsubq.%s %s,%s,Q")),
			COP2_PRINTER(MaskFdFs(output, "vsubi.%s %s,%s,I")), COP2_PRINTER(MaskFdFs(output, "vmsubi.%s %s,%s,I")),
			// 40
			COP2_PRINTER(MaskFdFsFt(output, "vadd.%s %s, %s, %s")), COP2_PRINTER(MaskFdFsFt(output, "vmadd.%s %s, %s, %s")),
			COP2_PRINTER(MaskFdFsFt(output, "vmul.%s %s, %s, %s")), COP2_PRINTER(MaskFdFsFt(output, "vmax.%s %s, %s, %s")),
			COP2_PRINTER(MaskFdFsFt(output, "vsub.%s %s, %s, %s")), COP2_PRINTER(MaskFdFsFt(output, "vmsub.%s %s, %s, %s")),
			COP2_PRINTER(FdFsFt(output, "vopmsub.xyz %s, %s, %s")), COP2_PRINTER(MaskFdFsFt(output, "vmini.%s %s, %s, %s")),
			// 48
			COP2_PRINTER(IdIsIt(output, "viadd %s, %s, %s")), COP2_PRINTER(IdIsIt(output, "visub %s, %s, %s")),
			COP2_PRINTER(DisasmAppendFormat(output, "viaddi %s, %s, 0x%x", ViNames[Cop2Ft()], ViNames[Cop2Fs()], Cop2Fd())),
			COP2_UNKNOWN, COP2_PRINTER(IdIsIt(output, "viand %s, %s, %s")), COP2_PRINTER(IdIsIt(output, "vior %s, %s, %s")),
			COP2_UNKNOWN, COP2_UNKNOWN,
			// 56
			COP2_PRINTER(output.append("vcallms")), COP2_PRINTER(output.append("callmsr")), COP2_UNKNOWN, COP2_UNKNOWN,
			&DisasmCOP2Special2, &DisasmCOP2Special2, &DisasmCOP2Special2, &DisasmCOP2Special2,
		};

		// Functs 60 to 63 all lead to DisasmCOP2Special2, because their two low bits already
		// belong to its index. Among the first 28 entries the same two bits choose the component
		// letter, x for 0 up to w for 3: funct 2 is vaddz.
		void DisasmCOP2Special1(std::string& output) { COP2Special1DisasmTable[disasmCode & 63](output); }

		// Indexed by bits 16-17.
		const DisasmPrinter BC2DisasmTable[4] = {
			COP2_PRINTER(output.append("bc2f\t"); AppendCop2BranchTarget(output)),
			COP2_PRINTER(output.append("bc2t\t"); AppendCop2BranchTarget(output)),
			COP2_PRINTER(output.append("bc2fl\t"); AppendCop2BranchTarget(output)),
			COP2_PRINTER(output.append("bc2tl\t"); AppendCop2BranchTarget(output)),
		};

		// Bit 16 chooses between branching on false and on true, bit 17 adds the likely form; both
		// set give 3, bc2tl.
		void DisasmBC2(std::string& output) { BC2DisasmTable[(disasmCode >> 16) & 3](output); }

		// Indexed by bits 21-25.
		const DisasmPrinter COP2DisasmTable[32] = {
			COP2_UNKNOWN, COP2_PRINTER(Transfer(output, "qmfc2%s\t%s, %s", VfNames)),
			COP2_PRINTER(Transfer(output, "cfc2%s\t%s, %s", ViNames)), COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_PRINTER(Transfer(output, "qmtc2%s\t%s, %s", VfNames)), COP2_PRINTER(Transfer(output, "ctc2%s\t%s, %s", ViNames)),
			COP2_UNKNOWN, &DisasmBC2, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN, COP2_UNKNOWN,
			COP2_UNKNOWN,
			// 16-31
			&DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1,
			&DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1,
			&DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1, &DisasmCOP2Special1,
			&DisasmCOP2Special1,
		};

#undef COP2_PRINTER
#undef COP2_UNKNOWN
	} // namespace

	void DisasmCOP2(std::string& output)
	{
		// In entries 16 to 31 bit 25 marks a macro operation and the four bits below it are the
		// destination mask, so all sixteen lead to the same function. The word 0x4B800000 gives
		// index 28; its funct is 0 and its mask bits are x and y, so the text starts with
		// "vaddx.xy".
		COP2DisasmTable[(disasmCode >> 21) & 31](output);
	}
} // namespace R5900
