// Interpreter bodies of the integer, shift, multiply and divide, HI/LO and SA, trap and load/store
// instructions. Arithmetic wraps as unsigned values; shifts are masked to their widths; division
// corners are answered before the host divides.

#include "common/Console.h"
#include "core/EE/R5900Exceptions.h"
#include "core/EE/interpreter/R5900Interpreter.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/EE/memory/vtlb.h"
#include "core/R5900.h"
#include "core/VU/COP2.h"
#include "core/VU/VU.h"
#include "core/VU/VUprogram.h"

#include <cstdint>

namespace R5900::Interpreter::OpcodeImpl
{
	namespace
	{
		// Returns a reference into cpuRegs, so a write through it changes guest state at once. It
		// has no guard for register 0; SetLow, SetLow32 and the bodies that write directly have to
		// make that test themselves.
		GPR_reg& Reg(uint32_t n) { return cpuRegs.GPR[n]; }
		// These field readers decode cpuRegs.code afresh on every call, so they are valid just
		// while that field still holds the instruction being executed. A body that runs another
		// instruction must read its operands first.
		uint32_t Rs() { return CodeRs(cpuRegs.code); }
		uint32_t Rt() { return CodeRt(cpuRegs.code); }
		uint32_t Rd() { return CodeRd(cpuRegs.code); }
		uint32_t Sa() { return CodeSa(cpuRegs.code); }
		uint64_t RsU() { return Reg(Rs()).UD[0]; }
		uint64_t RtU() { return Reg(Rt()).UD[0]; }
		int64_t RsS() { return Reg(Rs()).SD[0]; }
		int64_t RtS() { return Reg(Rt()).SD[0]; }
		uint32_t RsW() { return Reg(Rs()).UL[0]; }
		uint32_t RtW() { return Reg(Rt()).UL[0]; }
		// Sign-extends the immediate to 64 bits before the value becomes unsigned: 0xFFFF turns
		// into 0xFFFFFFFFFFFFFFFF. Adding it subtracts 1, and an unsigned comparison sees it as
		// the largest value.
		uint64_t ImmS64() { return static_cast<uint64_t>(static_cast<int64_t>(CodeImm(cpuRegs.code))); }

		int64_t Sext32(uint32_t v) { return static_cast<int32_t>(v); }

		// Writes bits 0-63 and leaves the upper half of the 128-bit register as it was. Dropping
		// writes to register 0 here keeps that register constant for the bodies that store through
		// this helper.
		void SetLow(uint32_t reg, uint64_t value)
		{
			if (reg != 0)
				Reg(reg).UD[0] = value;
		}

		// A 32-bit result is kept sign-extended to 64 bits, unsigned operations included:
		// 0x80000000 is stored as 0xFFFFFFFF80000000. The 64-bit comparisons and branches rely on
		// this form.
		void SetLow32(uint32_t reg, uint32_t value)
		{
			if (reg != 0)
				Reg(reg).SD[0] = Sext32(value);
		}

		void Overflow()
		{
			cpuException(0x30, cpuRegs.delaySlotActive);
		}

		// The operands arrive by value, so dest may name one of the source registers. With check
		// set, 0x7FFFFFFF + 1 gives r = 0x80000000; a and b agree in bit 31 while r differs, so
		// the exception is raised and dest keeps its old value.
		void Add32(uint32_t dest, uint32_t a, uint32_t b, bool check)
		{
			const uint32_t r = a + b;
			// Signed overflow: both operands share a sign that the result lacks.
			if (check && ((~(a ^ b) & (a ^ r)) >> 31))
			{
				Overflow();
				return;
			}
			SetLow32(dest, r);
		}

		void Add64(uint32_t dest, uint64_t a, uint64_t b, bool check)
		{
			const uint64_t r = a + b;
			if (check && ((~(a ^ b) & (a ^ r)) >> 63))
			{
				Overflow();
				return;
			}
			SetLow(dest, r);
		}

		void Trap(bool condition)
		{
			if (!condition)
				return;
			// The fetch has already moved pc past the instruction. Stepping back makes the warning
			// and the exception refer to the trap itself rather than to its successor.
			cpuRegs.pc -= 4;
			Console::Warning("Trap exception at 0x%08x", cpuRegs.pc);
			cpuException(0x34, cpuRegs.delaySlotActive);
		}

		// The sum wraps at 32 bits, and the upper half of the base register plays no part. An
		// immediate of 0xFFFC with a base of 0x1000 gives 0xFFC.
		uint32_t Address() { return RsW() + static_cast<uint32_t>(CodeImm(cpuRegs.code)); }

		// A misaligned access is reported and the instruction abandoned; the guest sees no exception.
		void AddressError(uint32_t address, const char* kind)
		{
			Console::ErrorFmt("Address Error, addr=0x{:x} [{}]", address, kind);
			// Abandoned in a delay slot, the branch is abandoned with it (as after an exception): the
			// code after the slot does not run as a delay slot.
			cpuRegs.delaySlotActive = 0;
			// Under the interpreter this jumps to the innermost jump buffer and does not return,
			// so whatever must be reset has to be reset before it. When no buffer is set, it logs
			// an error and returns.
			eeActiveCpu->CancelInstruction();
		}

		// The mask is the access size minus one: 1, 3 or 7. Callers must still test the result and
		// skip the access on false, because the cancel may return.
		bool Aligned(uint32_t address, uint32_t mask, const char* kind)
		{
			if ((address & mask) == 0)
				return true;
			AddressError(address, kind);
			// Reached only when the provider did not abandon the instruction.
			return false;
		}

		// Counters are polled in loops: bring the clock up to date so that they advance.
		void CounterPoll(uint32_t rt, uint32_t address)
		{
			// The window is compared with the guest address before any translation. Loads into
			// register 0 are left out.
			if (rt != 0 && address >= 0x10000000 && address < 0x10002000)
			{
				cpuAdvanceInterpCycles();
				// This may leave the loop through the exit check and not come back. The loads
				// therefore store their result before polling, and nothing may follow the call
				// that has to run.
				intRunEventTest();
			}
		}
	} // namespace

	// --- Arithmetic and logic ------------------------------------------------------------------

	void ADD() { Add32(Rd(), RsW(), RtW(), true); }
	void ADDU() { Add32(Rd(), RsW(), RtW(), false); }
	void SUB() { Add32(Rd(), RsW(), 0u - RtW(), true); }
	void SUBU() { SetLow32(Rd(), RsW() - RtW()); }
	void ADDI() { Add32(Rt(), RsW(), static_cast<uint32_t>(CodeImm(cpuRegs.code)), true); }
	void ADDIU() { Add32(Rt(), RsW(), static_cast<uint32_t>(CodeImm(cpuRegs.code)), false); }
	void DADD() { Add64(Rd(), RsU(), RtU(), true); }
	void DADDU() { SetLow(Rd(), RsU() + RtU()); }
	void DSUB() { Add64(Rd(), RsU(), 0ull - RtU(), true); }
	void DSUBU() { SetLow(Rd(), RsU() - RtU()); }
	void DADDI() { Add64(Rt(), RsU(), ImmS64(), true); }
	void DADDIU() { SetLow(Rt(), RsU() + ImmS64()); }

	void AND() { SetLow(Rd(), RsU() & RtU()); }
	void OR() { SetLow(Rd(), RsU() | RtU()); }
	void XOR() { SetLow(Rd(), RsU() ^ RtU()); }
	void NOR() { SetLow(Rd(), ~(RsU() | RtU())); }
	// The logical immediates are zero-extended, unlike those of the additions and SLTI. ANDI with
	// 0xFFFF keeps the low 16 bits and clears the other 48 bits of the low doubleword.
	void ANDI() { SetLow(Rt(), RsU() & CodeImmU(cpuRegs.code)); }
	void ORI() { SetLow(Rt(), RsU() | CodeImmU(cpuRegs.code)); }
	void XORI() { SetLow(Rt(), RsU() ^ CodeImmU(cpuRegs.code)); }
	void SLT() { SetLow(Rd(), RsS() < RtS() ? 1 : 0); }
	void SLTU() { SetLow(Rd(), RsU() < RtU() ? 1 : 0); }
	void SLTI() { SetLow(Rt(), RsS() < CodeImm(cpuRegs.code) ? 1 : 0); }
	// The immediate is sign-extended first and compared as unsigned afterwards, so 0xFFFF stands
	// for the largest 64-bit value and not for 65535.
	void SLTIU() { SetLow(Rt(), RsU() < ImmS64() ? 1 : 0); }
	// The shifted word goes through SetLow32, so LUI with 0x8000 yields 0xFFFFFFFF80000000.
	void LUI() { SetLow32(Rt(), CodeImmU(cpuRegs.code) << 16); }

	void MOVZ()
	{
		// The test covers all 64 low bits, not just the word. When it fails, rd keeps its old
		// value.
		if (RtU() == 0)
			SetLow(Rd(), RsU());
	}

	void MOVN()
	{
		if (RtU() != 0)
			SetLow(Rd(), RsU());
	}

	// --- Shifts --------------------------------------------------------------------------------

	void SLL() { SetLow32(Rd(), RtW() << Sa()); }
	// The zero-filled 32-bit result is still sign-extended on storing: a shift by 0 of 0x80000000
	// gives 0xFFFFFFFF80000000, while a shift by 1 gives 0x40000000.
	void SRL() { SetLow32(Rd(), RtW() >> Sa()); }
	// The signed cast makes the host shift copy the sign bit: 0x80000000 shifted by 4 becomes
	// 0xF8000000.
	void SRA() { SetLow32(Rd(), static_cast<uint32_t>(static_cast<int32_t>(RtW()) >> Sa())); }
	// The count comes from a full register, and a host shift by 32 or more is undefined, so it is
	// masked: a count of 33 shifts by 1. The doubleword forms mask with 63.
	void SLLV() { SetLow32(Rd(), RtW() << (RsW() & 31)); }
	void SRLV() { SetLow32(Rd(), RtW() >> (RsW() & 31)); }
	void SRAV() { SetLow32(Rd(), static_cast<uint32_t>(static_cast<int32_t>(RtW()) >> (RsW() & 31))); }
	void DSLL() { SetLow(Rd(), RtU() << Sa()); }
	void DSRL() { SetLow(Rd(), RtU() >> Sa()); }
	void DSRA() { SetLow(Rd(), static_cast<uint64_t>(RtS() >> Sa())); }
	// The shift field has five bits, so the 32 forms add 32 to reach counts 32 to 63, which stay
	// within the 64-bit width.
	void DSLL32() { SetLow(Rd(), RtU() << (Sa() + 32)); }
	void DSRL32() { SetLow(Rd(), RtU() >> (Sa() + 32)); }
	void DSRA32() { SetLow(Rd(), static_cast<uint64_t>(RtS() >> (Sa() + 32))); }
	void DSLLV() { SetLow(Rd(), RtU() << (RsW() & 63)); }
	void DSRLV() { SetLow(Rd(), RtU() >> (RsW() & 63)); }
	void DSRAV() { SetLow(Rd(), static_cast<uint64_t>(RtS() >> (RsW() & 63))); }

	// --- Multiply and divide -------------------------------------------------------------------

	namespace
	{
		// Each half is sign-extended separately into the low doubleword of its register. The upper
		// doublewords of LO and HI are not touched.
		void SetHiLo(uint32_t lo, uint32_t hi)
		{
			cpuRegs.LO.SD[0] = Sext32(lo);
			cpuRegs.HI.SD[0] = Sext32(hi);
		}
	} // namespace

	void MULT()
	{
		// Widening one operand before the multiplication gives a full 64-bit product. For -2 * 3
		// the product is -6, so LO receives 0xFFFFFFFA and HI 0xFFFFFFFF, both sign-extended.
		const int64_t p = static_cast<int64_t>(static_cast<int32_t>(RsW())) * static_cast<int32_t>(RtW());
		const uint64_t u = static_cast<uint64_t>(p);
		SetHiLo(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
		// The low half is also copied to rd, already sign-extended by SetHiLo. With rd = 0 just LO
		// and HI change.
		SetLow(Rd(), cpuRegs.LO.UD[0]);
	}

	void MULTU()
	{
		const uint64_t p = static_cast<uint64_t>(RsW()) * RtW();
		SetHiLo(static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 32));
		SetLow(Rd(), cpuRegs.LO.UD[0]);
	}

	void DIV()
	{
		const int32_t n = static_cast<int32_t>(RsW());
		const int32_t d = static_cast<int32_t>(RtW());
		// The quotient 2^31 does not fit, and the host division would be undefined. The guest gets
		// LO = 0x80000000 and HI = 0. Division by zero needs its own answer too: -7 / 0 leaves LO
		// = 1 and HI = -7, and 7 / 0 leaves LO = -1 and HI = 7.
		if (n == INT32_MIN && d == -1)
			SetHiLo(0x80000000u, 0);
		else if (d == 0)
			SetHiLo(n < 0 ? 1u : 0xFFFFFFFFu, static_cast<uint32_t>(n));
		else
			SetHiLo(static_cast<uint32_t>(n / d), static_cast<uint32_t>(n % d));
	}

	void DIVU()
	{
		const uint32_t n = RsW();
		const uint32_t d = RtW();
		// A zero divisor sets all 64 low bits of LO and leaves the dividend in HI, sign-extended
		// as a word.
		if (d == 0)
		{
			cpuRegs.LO.SD[0] = -1;
			cpuRegs.HI.SD[0] = Sext32(n);
		}
		else
			SetHiLo(n / d, n % d);
	}

	void MFHI() { SetLow(Rd(), cpuRegs.HI.UD[0]); }
	void MFLO() { SetLow(Rd(), cpuRegs.LO.UD[0]); }
	void MTHI() { cpuRegs.HI.UD[0] = RsU(); }
	void MTLO() { cpuRegs.LO.UD[0] = RsU(); }
	void MFSA() { SetLow(Rd(), cpuRegs.sa); }
	void MTSA() { cpuRegs.sa = RsW(); }
	// Takes the low four bits of register XOR immediate as a byte count: 5 and 3 give 6.
	void MTSAB() { cpuRegs.sa = (RsW() ^ CodeImmU(cpuRegs.code)) & 15; }
	// The count here is in halfwords, so three bits are kept and doubled into the byte unit that
	// MTSAB stores: 5 and 3 give 6, stored as 12.
	void MTSAH() { cpuRegs.sa = ((RsW() ^ CodeImmU(cpuRegs.code)) & 7) * 2; }

	// --- Traps ---------------------------------------------------------------------------------

	void TGE() { Trap(RsS() >= RtS()); }
	void TGEU() { Trap(RsU() >= RtU()); }
	void TLT() { Trap(RsS() < RtS()); }
	void TLTU() { Trap(RsU() < RtU()); }
	void TEQ() { Trap(RsU() == RtU()); }
	void TNE() { Trap(RsU() != RtU()); }
	void TGEI() { Trap(RsS() >= CodeImm(cpuRegs.code)); }
	// As in SLTIU, the immediate is sign-extended and then compared as unsigned.
	void TGEIU() { Trap(RsU() >= ImmS64()); }
	void TLTI() { Trap(RsS() < CodeImm(cpuRegs.code)); }
	void TLTIU() { Trap(RsU() < ImmS64()); }
	void TEQI() { Trap(RsU() == ImmS64()); }
	void TNEI() { Trap(RsU() != ImmS64()); }

	void BREAK()
	{
		// Moves pc back onto the BREAK, as Trap does, before the exception records where it
		// happened.
		cpuRegs.pc -= 4;
		cpuException(0x24, cpuRegs.delaySlotActive);
	}

	// These three do nothing beyond what the fetch step has done: pc has moved on and the cost is
	// charged.
	void SYNC() {}
	void PREF() {}
	void Unknown() {}

	void MMI_Unknown() { Console::Warning("Unknown MMI opcode called"); }
	void COP1_Unknown() { Console::Warning("Unknown FPU/COP1 opcode called"); }

	void Unsupported()
	{
		Console::Warning("(R5900) %s is not supported by the interpreter; skipped.", LookupCurrentOpcode().name);
	}

	// VU0 as coprocessor 2: moves, branches, micro calls and macro instructions by bits 21-25.
	void COP2() { cop2Table[Rs()](); }

	// VU0's vector registers to and from memory. The low four address bits are ignored, as for
	// LQ and SQ; a load into VF0 reads memory and leaves the constant register as it is.
	void LQC2()
	{
		vu0CatchUp();
		const r128 v = vtlb_Read128(Address() & ~15u);
		if (Rt() != 0)
			_mm_storeu_si128(reinterpret_cast<__m128i*>(&VU0.VF[Rt()]), v);
	}

	void SQC2()
	{
		vu0CatchUp();
		vtlb_Write128(Address() & ~15u, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&VU0.VF[Rt()])));
	}

	// --- Loads ---------------------------------------------------------------------------------

	void LB()
	{
		// The address is kept in a local because rt may be the base register: after SetLow, a
		// second Address() would use the loaded value. The read is made even for rt = 0, so any
		// effect of the access itself still happens.
		const uint32_t address = Address();
		const int8_t v = static_cast<int8_t>(vtlb_Read8(address));
		SetLow(Rt(), static_cast<uint64_t>(static_cast<int64_t>(v)));
		CounterPoll(Rt(), address);
	}

	void LBU()
	{
		const uint32_t address = Address();
		const uint8_t v = vtlb_Read8(address);
		SetLow(Rt(), v);
		CounterPoll(Rt(), address);
	}

	void LH()
	{
		const uint32_t address = Address();
		if (!Aligned(address, 1, "load"))
			return;
		const int16_t v = static_cast<int16_t>(vtlb_Read16(address));
		SetLow(Rt(), static_cast<uint64_t>(static_cast<int64_t>(v)));
		CounterPoll(Rt(), address);
	}

	void LHU()
	{
		const uint32_t address = Address();
		if (!Aligned(address, 1, "load"))
			return;
		const uint16_t v = vtlb_Read16(address);
		SetLow(Rt(), v);
		CounterPoll(Rt(), address);
	}

	void LW()
	{
		const uint32_t address = Address();
		if (!Aligned(address, 3, "load"))
			return;
		const uint32_t v = vtlb_Read32(address);
		SetLow32(Rt(), v);
		CounterPoll(Rt(), address);
	}

	void LWU()
	{
		const uint32_t address = Address();
		if (!Aligned(address, 3, "load"))
			return;
		const uint32_t v = vtlb_Read32(address);
		// SetLow zero-extends the word, where LW sign-extends it: 0x80000000 stays
		// 0x0000000080000000.
		SetLow(Rt(), v);
	}

	void LD()
	{
		const uint32_t address = Address();
		if (!Aligned(address, 7, "load"))
			return;
		const uint64_t v = vtlb_Read64(address);
		SetLow(Rt(), v);
	}

	void LQ()
	{
		// Clearing the low four bits replaces the alignment check; the access cannot raise an
		// address error. The load fills all 128 bits of the register.
		const uint32_t address = Address() & ~15u;
		const r128 v = vtlb_Read128(address);
		if (Rt() != 0)
			_mm_storeu_si128(reinterpret_cast<__m128i*>(&Reg(Rt())), v);
	}

	void LWL()
	{
		const uint32_t address = Address();
		const uint32_t shift = (address & 3) * 8;
		const uint32_t mem = vtlb_Read32(address & ~3u);
		if (Rt() == 0)
			return;
		// The memory word's low bytes land in the register's top bytes.
		const uint32_t keep = shift == 24 ? 0 : (0x00FFFFFFu >> shift);
		// With memory word 0x44332211, rt = 0xAABBCCDD and address & 3 = 1, shift is 8 and keep is
		// 0x0000FFFF, so the result is 0x2211CCDD.
		const uint32_t merged = (RtW() & keep) | (mem << (24 - shift));
		SetLow32(Rt(), merged);
	}

	void LWR()
	{
		const uint32_t address = Address();
		const uint32_t shift = (address & 3) * 8;
		const uint32_t mem = vtlb_Read32(address & ~3u);
		if (Rt() == 0)
			return;
		// At offset 0 the whole word is loaded, so it is sign-extended like LW.
		if (shift == 0)
		{
			SetLow32(Rt(), mem);
			return;
		}
		const uint32_t keep = 0xFFFFFF00u << (24 - shift);
		// A partial load replaces just the low word; bits 32-63 stay. With memory word 0x44332211,
		// rt = 0xAABBCCDD and offset 1, keep is 0xFF000000 and the word becomes 0xAA443322.
		Reg(Rt()).UL[0] = (RtW() & keep) | (mem >> shift);
	}

	void LDL()
	{
		const uint32_t address = Address();
		const uint32_t shift = (address & 7) * 8;
		const uint64_t mem = vtlb_Read64(address & ~7u);
		if (Rt() == 0)
			return;
		// At offset 2, shift is 16 and keep is 0x000000FFFFFFFFFF: memory bytes 0 to 2 move into
		// the top three register bytes.
		const uint64_t keep = shift == 56 ? 0 : (0x00FFFFFFFFFFFFFFull >> shift);
		SetLow(Rt(), (RtU() & keep) | (mem << (56 - shift)));
	}

	void LDR()
	{
		const uint32_t address = Address();
		const uint32_t shift = (address & 7) * 8;
		const uint64_t mem = vtlb_Read64(address & ~7u);
		if (Rt() == 0)
			return;
		// At offset 2, keep is 0xFFFF000000000000: the top two register bytes stay and memory
		// bytes 2 to 7 fill the rest.
		const uint64_t keep = shift == 0 ? 0 : (0xFFFFFFFFFFFFFF00ull << (56 - shift));
		SetLow(Rt(), (RtU() & keep) | (mem >> shift));
	}

	// --- Stores --------------------------------------------------------------------------------

	void SB() { vtlb_Write8(Address(), static_cast<uint8_t>(RtW())); }

	void SH()
	{
		const uint32_t address = Address();
		if (Aligned(address, 1, "store"))
			vtlb_Write16(address, static_cast<uint16_t>(RtW()));
	}

	void SW()
	{
		const uint32_t address = Address();
		if (Aligned(address, 3, "store"))
			vtlb_Write32(address, RtW());
	}

	void SD()
	{
		const uint32_t address = Address();
		if (Aligned(address, 7, "store"))
			vtlb_Write64(address, RtU());
	}

	void SQ()
	{
		vtlb_Write128(Address() & ~15u, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&Reg(Rt()))));
	}

	void SWL()
	{
		const uint32_t address = Address();
		const uint32_t shift = (address & 3) * 8;
		const uint32_t aligned = address & ~3u;
		// The partial stores read the aligned word, merge and write it back whole, so memory sees
		// both a read and a write.
		const uint32_t mem = vtlb_Read32(aligned);
		// The register's top bytes go to the memory word's low bytes.
		const uint32_t keep = shift == 24 ? 0 : (0xFFFFFF00u << shift);
		// With rt = 0xAABBCCDD, memory word 0x44332211 and offset 1, keep is 0xFFFF0000 and
		// 0x4433AABB is written.
		vtlb_Write32(aligned, (mem & keep) | (RtW() >> (24 - shift)));
	}

	void SWR()
	{
		const uint32_t address = Address();
		const uint32_t shift = (address & 3) * 8;
		const uint32_t aligned = address & ~3u;
		const uint32_t mem = vtlb_Read32(aligned);
		const uint32_t keep = shift == 0 ? 0 : (0x00FFFFFFu >> (24 - shift));
		// The same values at offset 1 give keep = 0x000000FF, and 0xBBCCDD11 is written.
		vtlb_Write32(aligned, (mem & keep) | (RtW() << shift));
	}

	void SDL()
	{
		const uint32_t address = Address();
		const uint32_t shift = (address & 7) * 8;
		const uint32_t aligned = address & ~7u;
		const uint64_t mem = vtlb_Read64(aligned);
		// At offset 2, keep is 0xFFFFFFFFFF000000, and the top three register bytes replace memory
		// bytes 0 to 2.
		const uint64_t keep = shift == 56 ? 0 : (0xFFFFFFFFFFFFFF00ull << shift);
		vtlb_Write64(aligned, (mem & keep) | (RtU() >> (56 - shift)));
	}

	void SDR()
	{
		const uint32_t address = Address();
		const uint32_t shift = (address & 7) * 8;
		const uint32_t aligned = address & ~7u;
		const uint64_t mem = vtlb_Read64(aligned);
		// At offset 2, keep is 0xFFFF: memory bytes 0 and 1 survive, and the low six register
		// bytes go above them.
		const uint64_t keep = shift == 0 ? 0 : (0x00FFFFFFFFFFFFFFull >> (56 - shift));
		vtlb_Write64(aligned, (mem & keep) | (RtU() << shift));
	}
} // namespace R5900::Interpreter::OpcodeImpl
