// The operand templates: for every pattern of constant, cached and memory operands the generated
// code computes what a reference computes, and a source that dies gives its register to the result.
#include "core/x86/iR5900Templates.h"

#include "core/Config.h"
#include "tests/core/x86/RecTestCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace x86Emitter;

namespace RecTemplatesTest
{
	RegOperand Q(int r) { return RegOperand{8, r}; }
	RegOperand XR(int r) { return RegOperand{16, r}; }

	// The generator callbacks receive nothing but the info word, so a test passes them the guest
	// register numbers through these globals. They must agree with the fields in cpuRegs.code,
	// from which the template takes its operands.
	int g_rs, g_rt, g_rd, g_sa;
	// The info word of the last code generator that ran. The constant generators leave it alone,
	// so after them it still holds what the test put there.
	int g_info;
	int g_which; // 0 constant, 1 constant rs, 2 constant rt, 3 general

	// rax = operand: its register, its constant (known to the generator that is called), or its home.
	void Operand(int gpr, bool in_reg, int reg, bool constant = false)
	{
		if (in_reg)
			EmitMOV_RR(rax, Q(reg));
		else if (constant)
			EmitMOV64_RI(rax, static_cast<int64_t>(recConstValues[gpr]));
		else
			EmitMOV_RM(rax, recHostMem(recGPRHome(gpr), 8, rcx));
	}

	// rd = rs + rt (64 bits), rax as the scratch register.
	void Store(int info)
	{
		// Without RecInfoD the result goes straight to the home in memory. The address takes rcx
		// as its helper, because rax holds the value to store.
		if (info & RecInfoD)
			EmitMOV_RR(Q(RecInfoRegD(info)), rax);
		else
			EmitMOV_MR(recHostMem(recGPRHome(g_rd), 8, rcx), rax);
	}
	// Folds at compile time: no code is emitted and the sum exists just in recConstValues until it
	// is written back.
	void AddConst(int) { g_which = 0; recConstValues[g_rd] = recConstValues[g_rs] + recConstValues[g_rt]; }
	void AddCode(int info, int which)
	{
		g_which = which;
		g_info = info;
		// Operand leaves its result in rax, so rt is loaded first and parked in rdx while rs is
		// loaded. rcx would not do for parking, since Operand hands it to recHostMem. Register
		// zero counts as a constant whatever the form.
		Operand(g_rt, info & RecInfoT, RecInfoRegT(info), which == 2 || g_rt == 0);
		EmitMOV_RR(rdx, rax);
		Operand(g_rs, info & RecInfoS, RecInfoRegS(info), which == 1 || g_rs == 0);
		EmitGroup1_RR(ALU::ADD, rax, rdx);
		Store(info);
	}
	void AddConstS(int info) { AddCode(info, 1); }
	void AddConstT(int info) { AddCode(info, 2); }
	void AddGeneral(int info) { AddCode(info, 3); }

	// rt = rs + 0x1234.
	void ImmConst(int) { g_which = 0; recConstValues[g_rt] = recConstValues[g_rs] + 0x1234; }
	void ImmGeneral(int info)
	{
		g_which = 3;
		g_info = info;
		Operand(g_rs, info & RecInfoS, RecInfoRegS(info));
		EmitGroup1_RI(ALU::ADD, rax, 0x1234);
		// There is no path to memory here, unlike in Store: the generator relies on the template
		// having given rt a register.
		EmitMOV_RR(Q(RecInfoRegT(info)), rax);
	}

	// rd = rt << 3.
	void ShiftConst(int) { g_which = 0; recConstValues[g_rd] = recConstValues[g_rt] << 3; }
	void ShiftGeneral(int info)
	{
		g_which = 3;
		g_info = info;
		Operand(g_rt, info & RecInfoT, RecInfoRegT(info));
		EmitGroup2_RI(ALU::SHL, rax, 3);
		EmitMOV_RR(Q(RecInfoRegD(info)), rax);
	}

	// Where a source operand lives when the template is called. The two constant kinds differ in
	// whether the value fits a sign-extended 32-bit immediate.
	enum class Where
	{
		Memory,
		X86,
		XMM,
		ConstSmall,
		ConstWide,
	};
	const char* Name(Where w)
	{
		// Indexed by the enumerator's value, so the order must follow Where.
		static const char* const names[] = {"memory", "x86", "xmm", "small constant", "wide constant"};
		return names[static_cast<int>(w)];
	}

	class OperandTemplates : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The tests overwrite the global instruction word, which has to be put back
			// afterwards.
			m_saved_code = cpuRegs.code;
		}
		void TearDown() override
		{
			// The pointer refers to m_info inside this fixture and must not outlive it.
			recCurInstInfo = nullptr;
			cpuRegs.code = m_saved_code;
			SetBaseDataPtr(nullptr);
		}

		// Sets the register file and the cache for one case, with each source where asked.
		void Prepare(int rs, Where ws, int rt, Where wt, bool rs_dies, bool rt_dies)
		{
			for (int i = 1; i < 34; i++)
			{
				// Register 5 gets 0x5555555555555555 in its low half and 0xAAAAAAAAAAAAAAAA in its
				// high half, so a swapped half or a wrong register shows up in the result. From
				// register 16 on the product wraps, which is harmless for unsigned values.
				const uint64_t lo = 0x1111111111111111ull * static_cast<uint64_t>(i), hi = ~lo;
				std::memcpy(recGPRHome(i), &lo, 8);
				std::memcpy(static_cast<uint8_t*>(recGPRHome(i)) + 8, &hi, 8);
			}
			std::memset(recGPRHome(0), 0, 16);
			_initX86regs();
			_initXMMregs();
			// Bit 0 stands for register zero: it is a known constant from the start and counts as
			// already written back.
			recConstMask = recConstFlushedMask = 1;
			EEInstInfo::Reset(&m_info);
			recCurInstInfo = &m_info;
			// Caching a source for reading emits its load, so the tests that cache one open their
			// RecTestCode::Function_ before calling this. If rs and rt are the same register, the
			// second pass sets it up again and its flags win, so both must be asked for alike.
			for (const auto& [gpr, where, dies] : {std::tuple{rs, ws, rs_dies}, std::tuple{rt, wt, rt_dies}})
			{
				// Register zero is already constant through bit 0 and gets neither usage flags nor
				// a cache slot.
				if (gpr == 0)
					continue;
				m_info.gpr[gpr] = EEInfoUsed | (dies ? EEInfoLastUse : 0);
				switch (where)
				{
					case Where::Memory: break;
					case Where::X86: _allocX86reg(X86SlotEEGpr, gpr, SlotModeRead); break;
					case Where::XMM: _allocGPRtoXMMreg(gpr, SlotModeRead); break;
					case Where::ConstSmall:
					case Where::ConstWide:
						recConstMask |= 1u << gpr;
						// Small is -4096, which fits a sign-extended 32-bit immediate; wide is
						// 0x500000000 for register 5, which does not. The home keeps its old
						// pattern, so code that reads memory in place of the constant computes a
						// wrong result.
						recConstValues[gpr] = (where == Where::ConstSmall) ? 0xFFFFFFFFFFFFF000ull : 0x0000000100000000ull * gpr;
						break;
				}
			}
			// The allocations above mark their registers as needed. Dropping the marks lets the
			// template treat them as it would at the start of an instruction.
			_clearNeededX86regs();
			_clearNeededXMMregs();
		}

		uint64_t Value(int gpr)
		{
			uint64_t v;
			std::memcpy(&v, recGPRHome(gpr), 8);
			return v;
		}

		// The value a source has before the instruction. Ask before the template runs, because the
		// template may turn rd into a constant, and before the code runs, because that changes the
		// homes.
		uint64_t Expected(int gpr)
		{
			return recIsConst(gpr) ? recConstValues[gpr] : Value(gpr);
		}

		// Emits the write-back of pending constants and of both register caches, so that the homes
		// hold the final values. It must come before Run, since it adds to the code that Run
		// executes.
		void Finish()
		{
			_clearNeededX86regs();
			_clearNeededXMMregs();
			_writebackConstRegs(false);
			_writebackAllX86regs();
			_writebackAllXMMregs();
		}

		EEInstInfo m_info;
		uint32_t m_saved_code = 0;
	};
} // namespace RecTemplatesTest

using namespace RecTemplatesTest;

TEST_F(OperandTemplates, RdRsRtComputesTheSumForEveryOperandPattern)
{
	const Where places[] = {Where::Memory, Where::X86, Where::XMM, Where::ConstSmall, Where::ConstWide};
	// The shapes are: all different, rd equal to rs, rd equal to rt, rs equal to rt, rs zero and
	// rd zero. With 5 places for each source, 2 flag sets and 2 lifetimes this makes 6 * 5 * 5 * 2
	// * 2 = 600 cases.
	const struct
	{
		int rs, rt, rd;
	} shapes[] = {{5, 6, 7}, {5, 6, 5}, {5, 6, 6}, {5, 5, 7}, {0, 6, 7}, {5, 6, 0}};
	for (const auto& shape : shapes)
		for (const Where ws : places)
			for (const Where wt : places)
				for (const int flags : {RecOpWriteD | RecOpReadS | RecOpReadT, RecOpWriteD | RecOpReadS | RecOpReadT | RecOp64Bit})
					for (const bool dies : {false, true})
					{
						g_rs = shape.rs;
						g_rt = shape.rt;
						g_rd = shape.rd;
						// For registers 5, 6 and 7 this gives 0x00A6382D.
						cpuRegs.code = static_cast<uint32_t>(g_rs << 21 | g_rt << 16 | g_rd << 11 | 0x2D); // DADDU
						// One register cannot live in two places, so with rs equal to rt both take
						// rt's place. For register zero the value is a label, since Prepare skips
						// it.
						const Where rs_where = (shape.rs == 0) ? Where::ConstSmall : (shape.rs == shape.rt) ? wt : ws;
						RecTestCode::Function_ f;
						Prepare(g_rs, rs_where, g_rt, wt, dies, dies);
						const std::string what = std::string("rs ") + std::to_string(g_rs) + " in " + Name(rs_where) + ", rt " +
												 std::to_string(g_rt) + " in " + Name(wt) + ", rd " + std::to_string(g_rd) +
												 (dies ? ", sources die" : "") + ((flags & RecOp64Bit) ? ", 64-bit" : "");
						// Taken before the template is called, because with rd equal to rs or rt
						// the result replaces a source.
						const uint64_t expected = (g_rd == 0) ? 0 : Expected(g_rs) + Expected(g_rt);
						// Negative when rs is not in a general register. The lookup may mark the
						// register as needed, so the marks are cleared again before the template
						// runs.
						const int regs_before = _checkX86reg(X86SlotEEGpr, g_rs, 0);
						_clearNeededX86regs();

						// Stays -1 if the template calls no generator, as with rd zero.
						g_which = -1;
						g_info = 0;
						recCompileRdRsRt(AddConst, AddConstS, AddConstT, AddGeneral, flags);
						// The handover can be checked just where code was generated, rs was cached
						// in a general register and dies, and rd is a third register. Where rd is
						// also a source, the two share a register for another reason.
						if (g_rd != 0 && g_which != 0 && dies && regs_before >= 0 && g_rd != g_rs && g_rd != g_rt)
						{
							EXPECT_TRUE(g_info & RecInfoD) << what;
							EXPECT_EQ(RecInfoRegD(g_info), regs_before) << what << ": the dying rs gives its register";
						}
						// The one-constant forms may place the value in an immediate, which the
						// processor sign-extends from 32 bits. 0x500000000 would be lost there, so
						// a 64-bit operation has to come through another form.
						if ((flags & RecOp64Bit) && g_which > 0)
						{
							// A wide constant is never left for an immediate.
							if (g_which == 1)
							{
								EXPECT_NE(rs_where, Where::ConstWide) << what;
							}
							if (g_which == 2)
							{
								EXPECT_NE(wt, Where::ConstWide) << what;
							}
						}
						Finish();
						f.Run();
						EXPECT_EQ(Value(0), 0u) << what;
						if (g_rd != 0)
						{
							EXPECT_EQ(Value(g_rd), expected) << what;
						}
					}
}

TEST_F(OperandTemplates, ImmediateAndShiftTemplates)
{
	const Where places[] = {Where::Memory, Where::X86, Where::XMM, Where::ConstSmall};
	for (const Where w : places)
		for (const bool dies : {false, true})
			for (const auto& [src, dst] : {std::pair{5, 7}, std::pair{5, 5}, std::pair{5, 0}})
			{
				// rt = rs + 0x1234
				g_rs = src;
				g_rt = dst;
				// From register 5 to register 7 this gives 0x64A71234.
				cpuRegs.code = static_cast<uint32_t>(0x64000000u | g_rs << 21 | g_rt << 16 | 0x1234); // DADDIU
				{
					RecTestCode::Function_ f;
					// rt is the destination here, so the second source is register zero, which
					// Prepare ignores.
					Prepare(src, w, 0, Where::Memory, dies, false);
					// With the small constant the sum wraps: 0xFFFFFFFFFFFFF000 + 0x1234 = 0x234.
					const uint64_t sum = Expected(src) + 0x1234;
					const int before = _checkX86reg(X86SlotEEGpr, src, 0);
					_clearNeededX86regs();
					g_which = -1;
					recCompileRtRsImm(ImmConst, ImmGeneral, 0);
					if (dst != 0 && dst != src && dies && before >= 0)
					{
						EXPECT_EQ(RecInfoRegT(g_info), before) << Name(w);
					}
					Finish();
					f.Run();
					if (dst != 0)
					{
						EXPECT_EQ(Value(dst), sum) << "immediate, " << Name(w) << ", dies " << dies;
					}
				}

				// rd = rt << 3
				g_rt = src;
				g_rd = dst;
				cpuRegs.code = static_cast<uint32_t>(g_rt << 16 | g_rd << 11 | 3 << 6 | 0x38); // DSLL
				uint64_t shifted;
				{
					RecTestCode::Function_ f;
					// The shift reads rt, so the source under test moves to the second operand.
					Prepare(0, Where::Memory, src, w, false, dies);
					// The small constant becomes 0xFFFFFFFFFFFF8000; the bits shifted out at the
					// top are dropped.
					shifted = Expected(src) << 3;
					recCompileRdRtSa(ShiftConst, ShiftGeneral, 0);
					Finish();
					f.Run();
				}
				if (dst != 0)
				{
					EXPECT_EQ(Value(dst), shifted) << "shift, " << Name(w) << ", dies " << dies;
				}
				EXPECT_EQ(Value(0), 0u);
			}
}

TEST_F(OperandTemplates, ConstantSourcesEmitNothing)
{
	g_rs = 5;
	g_rt = 6;
	g_rd = 7;
	cpuRegs.code = static_cast<uint32_t>(5 << 21 | 6 << 16 | 7 << 11 | 0x21); // ADDU
	Prepare(5, Where::ConstSmall, 6, Where::ConstWide, false, false);
	// The code is never run, so there is no Function_. The test sets the base and code pointers by
	// hand, and an unmoved code pointer proves that nothing was emitted. TearDown clears the base.
	SetBaseDataPtr(&cpuRegs);
	SetCodePtr(RecTestCode::CodeStart());
	uint8_t* const start = GetCodePtr();
	recCompileRdRsRt(AddConst, AddConstS, AddConstT, AddGeneral, RecOpWriteD | RecOpReadS | RecOpReadT);
	EXPECT_EQ(GetCodePtr(), start);
	EXPECT_TRUE(recIsConst(7));
	// The constant is still pending: the home of register 7 is stale until a write-back.
	EXPECT_FALSE(recConstFlushedMask & (1u << 7));

	// rd = 0 emits nothing at all.
	cpuRegs.code = static_cast<uint32_t>(5 << 21 | 6 << 16 | 0 << 11 | 0x21);
	g_which = -1;
	recCompileRdRsRt(AddConst, AddConstS, AddConstT, AddGeneral, RecOpWriteD | RecOpReadS | RecOpReadT);
	EXPECT_EQ(g_which, -1);
	EXPECT_EQ(GetCodePtr(), start);
}

TEST_F(OperandTemplates, MakingAConstantWritesTheUpperHalfBack)
{
	g_rs = 5;
	g_rt = 6;
	g_rd = 7;
	cpuRegs.code = static_cast<uint32_t>(5 << 21 | 6 << 16 | 7 << 11 | 0x21);
	RecTestCode::Function_ f;
	Prepare(5, Where::ConstSmall, 6, Where::ConstSmall, false, false);
	// Register 7 now sits in an XMM register with both halves, and is marked as modified. A
	// constant covers the low 64 bits alone, so the upper half would be lost if the template
	// simply dropped the slot.
	const int x = _allocGPRtoXMMreg(7, SlotModeRead | SlotModeWrite);
	// The home's upper half is 0x8888888888888888, so finding fives there later proves that it
	// came from the register.
	EmitMOV64_RI(rax, 0x5555555555555555);
	EmitPINSRQ(XR(x), XR(x), rax, 1);
	_clearNeededXMMregs();
	recCompileRdRsRt(AddConst, AddConstS, AddConstT, AddGeneral, RecOpWriteD | RecOpReadS | RecOpReadT);
	EXPECT_FALSE(xmmregs[x].inuse && xmmregs[x].type == XmmSlotEEGpr && xmmregs[x].reg == 7);
	Finish();
	f.Run();
	uint64_t hi;
	std::memcpy(&hi, static_cast<uint8_t*>(recGPRHome(7)) + 8, 8);
	EXPECT_EQ(hi, 0x5555555555555555u);
	// The sum wraps to 0xFFFFFFFFFFFFE000.
	EXPECT_EQ(Value(7), 0xFFFFFFFFFFFFF000ull * 2);
}

TEST_F(OperandTemplates, XMMOperandsTakeOverADyingSource)
{
	// The fourth case shares a register because rd is rs, although nothing dies. In the last one
	// rt is register zero, whose register is free to take without being marked as dying.
	const struct
	{
		int rs, rt, rd;
		bool rs_dies, rt_dies;
		int owner; // 0 rd's own, 1 rs's register, 2 rt's register
	} cases[] = {
		{5, 6, 7, false, true, 2},
		{5, 6, 7, true, false, 1},
		{5, 6, 7, false, false, 0},
		{5, 6, 5, false, false, 1},
		{5, 0, 7, false, false, 2},
	};
	for (const auto& c : cases)
	{
		cpuRegs.code = static_cast<uint32_t>(0x70000000u | c.rs << 21 | c.rt << 16 | c.rd << 11 | 18 << 6 | 0x29); // POR
		RecTestCode::Function_ f;
		Prepare(c.rs, Where::XMM, c.rt, Where::XMM, c.rs_dies, c.rt_dies);
		const int info = recAllocXMMOperands(RecOpWriteD | RecOpReadS | RecOpReadT);
		ASSERT_TRUE(info & RecInfoXMM);
		ASSERT_TRUE((info & RecInfoS) && (info & RecInfoT) && (info & RecInfoD));
		const int s = RecInfoRegS(info), t = RecInfoRegT(info), d = RecInfoRegD(info);
		if (c.owner == 1)
		{
			EXPECT_EQ(d, s);
		}
		else if (c.owner == 2)
		{
			EXPECT_EQ(d, t);
		}
		else
		{
			EXPECT_TRUE(d != s && d != t);
		}
		// d = s | t, whichever of them d is.
		if (d == t)
			SIMD::POR.Emit3(XR(d), XR(t), XR(s));
		else
			SIMD::POR.Emit3(XR(d), XR(s), XR(t));
		Finish();
		uint8_t expected[16], a[16], b[16];
		// The inputs are copied before the code runs, because with rd equal to rs the run
		// overwrites one of them.
		std::memcpy(a, recGPRHome(c.rs), 16);
		std::memcpy(b, recGPRHome(c.rt), 16);
		for (int i = 0; i < 16; i++)
			expected[i] = a[i] | b[i];
		f.Run();
		EXPECT_EQ(std::memcmp(recGPRHome(c.rd), expected, 16), 0) << "rd " << c.rd;
		if (c.rd != c.rs)
		{
			// When rd has taken over the register of rs, the result must be written to the home of
			// rd and not to that of rs.
			EXPECT_EQ(std::memcmp(recGPRHome(c.rs), a, 16), 0) << "rs unchanged";
		}
	}
}

namespace RecTemplatesTest
{
	float Fpr(int n)
	{
		float f;
		std::memcpy(&f, &eeFpuRegs.FPR[n], 4);
		return f;
	}
	void SetFpr(int n, float f)
	{
		std::memcpy(&eeFpuRegs.FPR[n], &f, 4);
	}
} // namespace RecTemplatesTest

TEST_F(OperandTemplates, FPUOperandsReuseADyingSource)
{
	// In the last case fs and ft are the same register, so s, t and d all coincide and the result
	// is 1.5 + 1.5 = 3.
	const struct
	{
		int fs, ft, fd;
		bool fs_dies, ft_dies;
		int owner; // 0 fd's own, 1 fs's register, 2 ft's register
	} cases[] = {
		{1, 2, 3, false, true, 2},
		{1, 2, 3, true, false, 1},
		{1, 2, 3, false, false, 0},
		{1, 1, 3, true, true, 1},
	};
	for (const auto& c : cases)
	{
		cpuRegs.code = static_cast<uint32_t>(0x46000000u | c.ft << 16 | c.fs << 11 | c.fd << 6); // ADD.S
		RecTestCode::Function_ f;
		Prepare(0, Where::Memory, 0, Where::Memory, false, false);
		SetFpr(1, 1.5f);
		SetFpr(2, 2.25f);
		SetFpr(3, 0.0f);
		// If fs and ft are equal the second assignment replaces the first, so the case must give
		// both the same lifetime.
		m_info.fpr[c.fs] = EEInfoUsed | (c.fs_dies ? EEInfoLastUse : 0);
		m_info.fpr[c.ft] = EEInfoUsed | (c.ft_dies ? EEInfoLastUse : 0);
		m_info.fpr[c.fd] = EEInfoUsed | EEInfoLastUse;
		// Both sources cached, so that a dying one has a register to give.
		_allocFPtoXMMreg(c.fs, SlotModeRead);
		_allocFPtoXMMreg(c.ft, SlotModeRead);
		_clearNeededXMMregs();

		const int info = recAllocFPUOperands([](int i) { return i; }, RecOpWriteD | RecOpReadS | RecOpReadT);
		ASSERT_TRUE((info & RecInfoXMM) && (info & RecInfoS) && (info & RecInfoT) && (info & RecInfoD));
		const int s = RecInfoRegS(info), t = RecInfoRegT(info), d = RecInfoRegD(info);
		if (c.owner == 1)
		{
			EXPECT_EQ(d, s);
		}
		else if (c.owner == 2)
		{
			EXPECT_EQ(d, t);
		}
		else
		{
			EXPECT_TRUE(d != s && d != t);
		}
		// d = s + t.
		if (d == t)
			SIMD::ADDSS.Emit3(XR(d), XR(t), XR(s));
		else
		{
			// d is not t in this branch, so the copy cannot destroy ft before it is added. Where d
			// is t, the branch above swaps the operands instead, which addition permits.
			if (d != s)
				EmitSIMDMove_RR(SIMD::MOVAPS, XR(d), XR(s));
			SIMD::ADDSS.Emit3(XR(d), XR(d), XR(t));
		}
		Finish();
		// Read before the run, while the homes still hold the inputs. The sums 3.75 and 3 are
		// exact in single precision, so comparing for equality is sound.
		const float expected = Fpr(c.fs) + Fpr(c.ft);
		f.Run();
		EXPECT_EQ(Fpr(c.fd), expected) << "fs " << c.fs << ", ft " << c.ft;
		if (c.fs != c.fd)
		{
			EXPECT_EQ(Fpr(c.fs), 1.5f) << "fs unchanged";
		}
	}
}
