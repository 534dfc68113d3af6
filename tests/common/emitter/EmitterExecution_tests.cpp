// Small generated functions that run: integer arithmetic, SIMD in both encodings, calls into host
// functions, loops through patched jumps, and jump-buffer round trips through nested frames.
#include "tests/common/emitter/AsmCompare.h"

#include "common/JumpBuffer.h"
#include "common/emitter/x86emitter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace x86Emitter;

namespace
{
	using IntFn = int64_t(__attribute__((ms_abi)) *)(int64_t, int64_t);
	using SimdFn = void(__attribute__((ms_abi)) *)(float*, const float*, const float*);
	using JumpFn = int(__attribute__((ms_abi)) *)(JumpBuffer*, uint64_t*);
	using DeepFn = void(__attribute__((ms_abi)) *)(JumpBuffer*);

	// Generated code is entered only through these, never inlined (see x86emitter.h).
	__attribute__((noinline)) int64_t CallInt(IntFn f, int64_t a, int64_t b) { return f(a, b); }
	__attribute__((noinline)) void CallSimd(SimdFn f, float* out, const float* a, const float* b) { f(out, a, b); }
	__attribute__((noinline)) int CallJump(JumpFn f, JumpBuffer* buffer, uint64_t* out) { return f(buffer, out); }

	class ScopedCode
	{
	public:
		explicit ScopedCode(bool vex = false)
			: m_saved(GetUseVEX())
		{
			SetUseVEX(vex);
			SetBaseDataPtr(nullptr);
			m_start = EmitterTest::CodeBuffer();
			SetCodePtr(m_start);
		}
		~ScopedCode() { SetUseVEX(m_saved); }

		// Starts a new function at a 16-byte boundary after what was written so far.
		template <typename T>
		T Begin()
		{
			while (reinterpret_cast<uintptr_t>(GetCodePtr()) & 15)
				EmitByte(0xCC);
			return reinterpret_cast<T>(GetCodePtr());
		}

	private:
		bool m_saved;
		uint8_t* m_start;
	};
} // namespace

TEST(EmitterExecution, IntegerArithmeticMatchesTheHost)
{
	ScopedCode code;
	// f(a, b) = a < b ? b : ((a + b) * 3 << 2) - a, with a test of the flags kept by LEA.
	const IntFn f = code.Begin<IntFn>();
	EmitMOV_RR(rax, rcx);
	EmitGroup1_RR(ALU::ADD, rax, rdx);
	EmitLEA(rax, IndirectOperand::FromAddressInfo(noreg, rax, 3, 0), true);
	EmitGroup2_RI(ALU::SHL, rax, 2);
	EmitGroup1_RR(ALU::SUB, rax, rcx);
	EmitGroup1_RR(ALU::CMP, rcx, rdx);
	EmitCMOV_RR(Cond::L, rax, rdx);
	EmitRET();

	// g(a, b) = (a == b) + 2 * (a > b, signed bytes) + count of 1..a (a loop with a patched exit).
	const IntFn g = code.Begin<IntFn>();
	EmitGroup1_RR(ALU::CMP, ecx, edx);
	EmitSET(Cond::E, r8b);
	EmitMOVX8_RR(false, r8d, r8b);
	EmitGroup1_RR(ALU::CMP, cl, dl);
	EmitSET(Cond::G, r9b);
	EmitMOVX8_RR(false, r9d, r9b);
	EmitLEA(r8d, IndirectOperand::FromAddressInfo(r8, r9, 2, 0), false);
	EmitMOV_RI(eax, 0);
	EmitTEST_RR(ecx, ecx);
	ForwardJump done(1, Cond::LE);
	uint8_t* const loop = GetCodePtr();
	EmitGroup1_RR(ALU::ADD, eax, ecx);
	EmitIncDec_R(ALU::DEC, ecx);
	EmitJumpToAddress(Cond::NE, loop);
	done.SetTarget(1);
	EmitGroup1_RR(ALU::ADD, eax, r8d);
	EmitRET();

	const struct
	{
		int64_t a, b;
	} inputs[] = {{1, 2}, {2, 1}, {7, 7}, {-5, 3}, {100, -100}, {0, 0}, {0x7F, -1}, {300, 44}};
	for (const auto& in : inputs)
	{
		SCOPED_TRACE(testing::Message() << in.a << ", " << in.b);
		const int64_t expected_f = (in.a < in.b) ? in.b : (((in.a + in.b) * 3) << 2) - in.a;
		EXPECT_EQ(CallInt(f, in.a, in.b), expected_f);

		int64_t sum = 0;
		for (int32_t i = static_cast<int32_t>(in.a); i > 0; i--)
			sum += i;
		const int64_t expected_g = (static_cast<int32_t>(in.a) == static_cast<int32_t>(in.b) ? 1 : 0) +
								   2 * (static_cast<int8_t>(in.a) > static_cast<int8_t>(in.b) ? 1 : 0) + sum;
		EXPECT_EQ(static_cast<int32_t>(CallInt(g, in.a, in.b)), expected_g);
	}
}

namespace
{
	// out[0..3] = reverse((a + b) - a * b); out[4..7] = truncate(a * 2) as integers, through the
	// extended registers (saved by the frame).
	SimdFn EmitSimdFunction(ScopedCode& code)
	{
		const SimdFn f = code.Begin<SimdFn>();
		{
			ScopedStackFrame frame(false, true, 0);
			EmitSIMDMove_RM(SIMD::MOVUPS, xmm0, Mem(rdx));
			EmitSIMDMove_RM(SIMD::MOVUPS, xmm9, Mem(r8));
			SIMD::ADDPS.Emit3(xmm2, xmm0, xmm9);
			SIMD::MULPS.Emit3(xmm12, xmm9, xmm0);
			SIMD::SUBPS.Emit3(xmm2, xmm2, xmm12);
			EmitSHUFPS(xmm2, xmm2, xmm2, 0x1B);
			EmitSIMDMove_MR(SIMD::MOVUPS, Mem(rcx), xmm2);
			SIMD::ADDPS.Emit3(xmm3, xmm0, xmm0);
			EmitCVTTPS2DQ(xmm11, xmm3);
			EmitSIMDMove_MR(SIMD::MOVDQU, Mem(rcx, 16), xmm11);
			if (GetUseVEX())
				EmitVZEROUPPER();
		}
		EmitRET();
		return f;
	}
} // namespace

TEST(EmitterExecution, SimdInBothEncodings)
{
	for (const bool vex : {false, true})
	{
		if (vex && !__builtin_cpu_supports("avx"))
			continue;
		SCOPED_TRACE(vex ? "VEX" : "legacy SSE");
		ScopedCode code(vex);
		const SimdFn f = EmitSimdFunction(code);

		const float a[4] = {1.5f, -2.0f, 3.25f, 10.0f};
		const float b[4] = {2.0f, 4.0f, -1.0f, 0.5f};
		float out[8] = {};
		CallSimd(f, out, a, b);
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(out[i], (a[3 - i] + b[3 - i]) - a[3 - i] * b[3 - i]) << i;
			int32_t v;
			std::memcpy(&v, &out[4 + i], sizeof(v));
			EXPECT_EQ(v, static_cast<int32_t>(a[i] * 2.0f)) << i;
		}
	}
}

namespace
{
	bool s_host_frame_aligned = false;

	__attribute__((ms_abi, noinline)) int64_t HostSub(int32_t a, int32_t b)
	{
		s_host_frame_aligned = (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & 15) == 0;
		return static_cast<int64_t>(a) - static_cast<int64_t>(b) * 10;
	}

	__attribute__((ms_abi, noinline)) int64_t HostReadPlus(const int64_t* p, int64_t v) { return *p + v; }
} // namespace

TEST(EmitterExecution, CallsIntoHostFunctions)
{
	ScopedCode code;
	static int64_t value = 1000;

	// f(a, b) = HostSub(b, a) + 1: the arguments arrive exchanged in RCX and RDX.
	const IntFn f = code.Begin<IntFn>();
	{
		ScopedStackFrame frame(false, true, 0);
		EmitFastCall(reinterpret_cast<const void*>(&HostSub), edx, ecx);
		EmitGroup1_RI(ALU::ADD, rax, 1);
	}
	EmitRET();

	// g(a, b) = HostReadPlus(&value, 20) + HostSub(20, 2), the second argument kept in RDX.
	const IntFn g = code.Begin<IntFn>();
	{
		ScopedStackFrame frame(false, true, 0);
		EmitMOV_RI(edx, 20);
		EmitFastCall_Addr(reinterpret_cast<const void*>(&HostReadPlus), &value);
		EmitMOV_RR(rbx, rax);
		EmitFastCall_ImmImm(reinterpret_cast<const void*>(&HostSub), 20, 2);
		EmitGroup1_RR(ALU::ADD, rax, rbx);
	}
	EmitRET();

	s_host_frame_aligned = false;
	EXPECT_EQ(CallInt(f, 3, 40), 40 - 30 + 1);
	EXPECT_TRUE(s_host_frame_aligned);
	EXPECT_EQ(CallInt(f, -7, 5), 5 + 70 + 1);
	EXPECT_EQ(CallInt(g, 0, 0), 1000 + 20 + 0);
}

// ------------------------------------------------------------------------------------------------
// Jump buffer

namespace
{
	constexpr uint64_t GPR_VALUES[] = {0x1111111111111111ull, 0x2222222222222222ull, 0, 0x4444444444444444ull, 0,
		0x6666666666666666ull, 0x7777777777777777ull, 0x8888888888888888ull};
	alignas(16) uint32_t s_xmm_values[10][4];
	DeepFn s_deep = nullptr;
	int s_nested_returned = 0;

	__attribute__((ms_abi, noinline)) void NestedHost(JumpBuffer* buffer)
	{
		// A host frame of some size between the generated frames.
		char frame_filler[256];
		asm volatile("" : : "r"(frame_filler) : "memory");
		s_deep(buffer);
		s_nested_returned++;
	}

	void EmitClobberCalleeSaved()
	{
		for (const RegOperand r : {rbx, rbp, rsi, rdi, r12, r13, r14, r15})
			EmitMOV64_RI(r, static_cast<int64_t>(0xDEADBEEF00000000ull | static_cast<uint64_t>(r.id)));
		for (int i = 6; i < 16; i++)
			SIMD::PCMPEQD.Emit2(RegOperand{16, i}, RegOperand{16, i});
	}

	// Order of the stored general registers.
	constexpr RegOperand STORED[] = {rbx, rbp, rsi, rdi, r12, r13, r14, r15};

	// G(buffer, out): known values in every callee-saved register, Set, then (first return) a call
	// through a host frame into generated code that clobbers them all and jumps back with 5; on the
	// second return every callee-saved register is stored to out.
	JumpFn EmitJumpRoundTrip(ScopedCode& code)
	{
		const DeepFn deep = code.Begin<DeepFn>();
		{
			ScopedStackFrame frame(false, true, 0);
			EmitMOV_RR(rax, rcx);
			EmitClobberCalleeSaved();
			EmitMOV_RR(rcx, rax);
			EmitMOV_RI(edx, 5);
			EmitFastCall(reinterpret_cast<const void*>(&JumpBuffer::Jump));
		}
		EmitRET();
		s_deep = deep;

		const JumpFn f = code.Begin<JumpFn>();
		{
			ScopedStackFrame frame(false, true, 0);
			EmitMOV_RR(rsi, rcx);
			EmitMOV_RR(r12, rdx);
			for (size_t i = 0; i < 8; i++)
			{
				if (STORED[i].id != rsi.id && STORED[i].id != r12.id)
					EmitMOV64_RI(STORED[i], static_cast<int64_t>(GPR_VALUES[i]));
			}
			EmitLoadAddress(rax, s_xmm_values);
			for (int i = 0; i < 10; i++)
				EmitSIMDMove_RM(SIMD::MOVUPS, RegOperand{16, 6 + i}, Mem(rax, 16 * i));

			EmitMOV_RR(rcx, rsi);
			EmitFastCall(reinterpret_cast<const void*>(&JumpBuffer::Set));
			EmitTEST_RR(eax, eax);
			ForwardJump second_return(4, Cond::NE);

			EmitMOV_RR(rcx, rsi);
			EmitClobberCalleeSaved();
			EmitFastCall(reinterpret_cast<const void*>(&NestedHost));
			EmitMOV_RI(eax, -1);
			ForwardJump out(4);

			second_return.SetTarget(4);
			for (size_t i = 0; i < 8; i++)
				EmitMOV_MR(Mem(r12, static_cast<int64_t>(8 * i)), STORED[i]);
			for (int i = 0; i < 10; i++)
				EmitSIMDMove_MR(SIMD::MOVUPS, Mem(r12, 64 + 16 * i), RegOperand{16, 6 + i});
			out.SetTarget(4);
		}
		EmitRET();
		return f;
	}
} // namespace

TEST(JumpBuffer, RoundTripThroughNestedFramesRestoresEveryCalleeSavedRegister)
{
	for (int i = 0; i < 10; i++)
	{
		for (int j = 0; j < 4; j++)
			s_xmm_values[i][j] = 0xA0000000u + static_cast<uint32_t>(i * 16 + j);
	}
	for (const bool vex : {false, true})
	{
		if (vex && !__builtin_cpu_supports("avx"))
			continue;
		SCOPED_TRACE(vex ? "VEX" : "legacy SSE");
		ScopedCode code(vex);
		const JumpFn f = EmitJumpRoundTrip(code);

		JumpBuffer buffer;
		uint64_t out[8 + 20] = {};
		s_nested_returned = 0;
		EXPECT_EQ(CallJump(f, &buffer, out), 5);
		EXPECT_EQ(s_nested_returned, 0);

		for (size_t i = 0; i < 8; i++)
		{
			uint64_t expected = GPR_VALUES[i];
			if (STORED[i].id == rsi.id)
				expected = reinterpret_cast<uintptr_t>(&buffer);
			else if (STORED[i].id == r12.id)
				expected = reinterpret_cast<uintptr_t>(out);
			EXPECT_EQ(out[i], expected) << "register " << STORED[i].id;
		}
		EXPECT_EQ(std::memcmp(&out[8], s_xmm_values, sizeof(s_xmm_values)), 0);
	}
}

namespace
{
	__attribute__((noinline)) void JumpFromDeep(JumpBuffer* buffer, int depth, int value)
	{
		char frame_filler[128];
		asm volatile("" : : "r"(frame_filler) : "memory");
		if (depth > 0)
			JumpFromDeep(buffer, depth - 1, value);
		else if (value >= 0)
			JumpBuffer::Jump(buffer, value);
	}

	// Returns the values Set returned, in order.
	__attribute__((noinline)) std::array<int, 3> SetAndJumpTwice()
	{
		JumpBuffer buffer;
		static std::array<int, 3> seen;
		static int returns;
		returns = 0;
		const int r = JumpBuffer::Set(&buffer);
		seen[returns++] = r;
		if (returns == 1)
			JumpBuffer::Jump(&buffer, 0);
		if (returns == 2)
			JumpFromDeep(&buffer, 5, 7);
		return seen;
	}
} // namespace

TEST(JumpBuffer, JumpWithZeroReturnsZeroAgainAndNestedHostFramesAreLeft)
{
	const std::array<int, 3> seen = SetAndJumpTwice();
	EXPECT_EQ(seen[0], 0);
	EXPECT_EQ(seen[1], 0);
	EXPECT_EQ(seen[2], 7);
}
