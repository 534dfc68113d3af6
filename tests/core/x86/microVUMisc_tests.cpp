// The lane merge and the lane-masked store, for every lane mask, in both encodings.
#include "core/x86/microVUMisc.h"

#include "core/Config.h"
#include "core/SysMemory.h"
#include "core/x86/microVU.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace x86Emitter;

namespace MicroVUMiscTest
{
	using MergeFn = void(__attribute__((ms_abi)) *)(uint32_t* out, const uint32_t* a, const uint32_t* b);
	using StoreFn = void(__attribute__((ms_abi)) *)(uint32_t* mem, const uint32_t* src);

	// Under the ms_abi convention the arguments arrive in RCX (out), RDX (a) and R8 (b) on
	// whatever host, and these are the registers the emitted code addresses. XMM6 to XMM15 would
	// have to be preserved for the caller, so the functions built and run here keep to XMM0 to
	// XMM5.
	__attribute__((noinline)) void CallMerge(MergeFn f, uint32_t* out, const uint32_t* a, const uint32_t* b)
	{
		f(out, a, b);
	}
	__attribute__((noinline)) void CallStore(StoreFn f, uint32_t* mem, const uint32_t* src)
	{
		f(mem, src);
	}

	// Code goes where the vector-unit recompiler's code will go; nothing else uses it here.
	uint8_t* CodeStart()
	{
		return SysMemory::GetCodePtr(HostMemoryMap::mVU0recOffset);
	}

	// The bool parameter chooses the encoding for the whole test: true emits VEX forms, false the
	// legacy SSE forms.
	class MicroVUMasked : public ::testing::TestWithParam<bool>
	{
	protected:
		void SetUp() override
		{
			// The encoding is a global emitter setting, so the previous value is kept here and put
			// back in TearDown.
			m_saved = GetUseVEX();
			SetUseVEX(GetParam());
			// The small functions built here never load RBX with a base, so the emitter must not
			// form addresses relative to one.
			SetBaseDataPtr(nullptr);
			ASSERT_NE(CodeStart(), nullptr);
			SetCodePtr(CodeStart());
		}
		void TearDown() override { SetUseVEX(m_saved); }

		bool m_saved = false;
	};
} // namespace MicroVUMiscTest

using namespace MicroVUMiscTest;

TEST_P(MicroVUMasked, MergeTakesTheMaskedLanesOfTheSource)
{
	struct Pair
	{
		RegOperand dest, src;
	};
	// The last pair merges a register into itself, which must leave it unchanged for each mask.
	const Pair pairs[] = {{xmm0, xmm1}, {xmm5, xmm3}, {xmm2, xmm2}};
	alignas(16) const uint32_t a[4] = {0xA0, 0xA1, 0xA2, 0xA3};
	alignas(16) const uint32_t b[4] = {0xB0, 0xB1, 0xB2, 0xB3};
	for (const Pair& p : pairs)
		for (int mask = 0; mask < 16; mask++)
		{
			SetCodePtr(CodeStart());
			const MergeFn f = reinterpret_cast<MergeFn>(GetCodePtr());
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, p.dest, p.dest, Mem(rdx), 0);
			// When both operands are the same register, a second load would replace a with b
			// before the merge runs.
			if (p.src.id != p.dest.id)
				EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, p.src, p.src, Mem(r8), 0);
			mVUMergeMasked(p.dest, p.src, mask);
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_store, p.dest, p.dest, Mem(rcx), 0);
			EmitRET();

			alignas(16) uint32_t out[4] = {};
			CallMerge(f, out, a, b);
			for (int lane = 0; lane < 4; lane++)
			{
				// Mask bit 3 stands for lane 0 and bit 0 for lane 3. Mask 6, for example, takes
				// lanes 1 and 2 and gives A0, B1, B2, A3.
				const bool from_src = (mask & (8 >> lane)) && p.src.id != p.dest.id;
				EXPECT_EQ(out[lane], from_src ? b[lane] : a[lane])
					<< "xmm" << p.dest.id << " <- xmm" << p.src.id << ", mask " << mask << ", lane " << lane;
			}
		}
}

// The register afterwards: the y, z and w stores bring their field to every lane (unless it is
// said to be in lane 0 already), the y-z store turns the lanes; every other store leaves it alone.
TEST_P(MicroVUMasked, StoreWritesOnlyTheMaskedWordsAndShufflesTheRegisterAsDocumented)
{
	alignas(16) const uint32_t src[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
	for (const bool in_lane0 : {false, true})
		for (int mask = 0; mask < 16; mask++)
		{
			SetCodePtr(CodeStart());
			const StoreFn f = reinterpret_cast<StoreFn>(GetCodePtr());
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, xmm4, xmm4, Mem(rdx), 0);
			// The target is words 4 to 7 of mem. The register itself is dumped to words 12 to 15
			// afterwards, at byte 48, so one call shows both the stored words and the shuffle.
			mVUSaveMasked(xmm4, Mem(rcx, 16), mask, in_lane0);
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_store, xmm4, xmm4, Mem(rcx, 48), 0);
			EmitRET();

			// Guards before and after the target quadword, and a copy of the register after the store.
			alignas(16) uint32_t mem[16];
			// Each word starts with a pattern holding its own index, so a stray or misplaced write
			// shows up as a mismatch at that word.
			for (uint32_t i = 0; i < 16; i++)
				mem[i] = 0xEE000000u + i;
			CallStore(f, mem, src);

			// Mask 8 is left out because x already sits in lane 0: its store needs no shuffle and
			// writes src[0] whatever in_lane0 says.
			const bool single = mask == 4 || mask == 2 || mask == 1;
			// With the field in lane 0, a single y, z or w store writes lane 0's value.
			const int field_lane = mask == 4 ? 1 : mask == 2 ? 2 : 3;
			uint32_t reg_after[4] = {src[0], src[1], src[2], src[3]};
			if (single && !in_lane0)
				for (uint32_t& lane : reg_after)
					lane = src[field_lane];
			if (mask == 6)
			{
				// The y-z store leaves the register as y, z, x, w, with the two stored fields side
				// by side in lanes 0 and 1.
				const uint32_t turned[4] = {src[1], src[2], src[0], src[3]};
				std::memcpy(reg_after, turned, sizeof(turned));
			}
			for (uint32_t i = 0; i < 4; i++)
			{
				// Mask 0 stores the whole vector here, unlike the merge, where mask 0 takes
				// nothing from the source.
				const bool stored = mask == 0 || (mask & (8 >> i));
				// Mask 2, for example, puts 0x33333333 into word 2 normally, but 0x11111111 when
				// the field is said to be in lane 0 already.
				const uint32_t value = (single && in_lane0) ? src[0] : src[i];
				EXPECT_EQ(mem[i], 0xEE000000u + i) << "mask " << mask;
				EXPECT_EQ(mem[4 + i], stored ? value : 0xEE000004u + i) << "mask " << mask << ", lane " << i;
				EXPECT_EQ(mem[8 + i], 0xEE000008u + i) << "mask " << mask;
				EXPECT_EQ(mem[12 + i], reg_after[i]) << "mask " << mask << ", lane " << i << ", in lane 0 " << in_lane0;
			}
		}
}

INSTANTIATE_TEST_SUITE_P(, MicroVUMasked, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return info.param ? "VEX" : "SSE"; });

// --- Clamps, masked loads and the SSE operation table ---------------------------------------------

namespace MicroVUMiscTest
{
	using UnaryFn = void(__attribute__((ms_abi)) *)(uint32_t* out, const uint32_t* a, const uint32_t* b);

	__attribute__((noinline)) void CallUnary(UnaryFn f, uint32_t* out, const uint32_t* a, const uint32_t* b)
	{
		f(out, a, b);
	}

	// NaNs of both signs (quiet and signalling), infinities, fMax, denormals, signed zeros, ordinary
	// numbers.
	constexpr uint32_t kValues[] = {0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000,
		0x7F800001, 0xFFFFFFFF, 0x7F7FFFFF, 0xFF7FFFFF, 0x00000001, 0x80000001, 0x00000000, 0x80000000,
		0x7F7FFFFE, 0x00800000};

	bool IsSingle(int mask)
	{
		return mask == 1 || mask == 2 || mask == 4 || mask == 8;
	}

	// Reference model of the plain clamp. The sign of a NaN is lost: 0xFFC00000 becomes
	// 0x7F7FFFFF, and only minus infinity gives the negative limit.
	uint32_t PlainClamp(uint32_t v)
	{
		const bool nan_or_inf = (v & 0x7F800000) == 0x7F800000;
		if (!nan_or_inf)
			return v;
		if (v == 0xFF800000)
			return 0xFF7FFFFF;
		return 0x7F7FFFFF; // plus infinity and NaNs of either sign
	}

	// Reference model of the clamp that keeps the sign, for NaNs too: 0xFFC00000 becomes
	// 0xFF7FFFFF and 0x7FC00000 becomes 0x7F7FFFFF.
	uint32_t SignedClamp(uint32_t v)
	{
		// Compared as signed integers, so patterns with the sign bit set are negative and fall
		// through to the next test.
		if (static_cast<int32_t>(v) > 0x7F7FFFFF)
			return 0x7F7FFFFF;
		// Compared as unsigned. Positive patterns that get this far are at most 0x7F7FFFFF, so
		// only negative infinity and negative NaNs match.
		if (v > 0xFF7FFFFF)
			return 0xFF7FFFFF;
		return v;
	}

	// VU order: raw bits, negative values with their 31 low bits inverted, as signed integers.
	int32_t MinMaxOrderKey(uint32_t v)
	{
		// Inverting the low bits makes larger magnitudes sort lower: -1.0 (0xBF800000) gives
		// 0xC07FFFFF and -2.0 (0xC0000000) gives 0xBFFFFFFF. Minus zero becomes -1, just below
		// plus zero.
		return static_cast<int32_t>((v & 0x80000000) ? (v ^ 0x7FFFFFFF) : v);
	}

	class MicroVUOps : public MicroVUMasked
	{
	protected:
		void SetUp() override
		{
			MicroVUMasked::SetUp();
			// The tests change clamp settings and game fixes in the global configuration, so all
			// of it is copied here. TearDown restores it even after a failed ASSERT has ended the
			// test early.
			m_config = EmuConfig;
			// Unit 0 goes with the vu0 settings that SetClamps changes.
			m_state.unitIndex = 0;
		}
		void TearDown() override
		{
			EmuConfig = m_config;
			MicroVUMasked::TearDown();
		}

		// out = body(xmm1 = a, xmm2 = b), xmm1 stored.
		template <typename Body>
		UnaryFn Build(Body&& body, size_t offset = 0)
		{
			// Each build overwrites whatever was emitted at the same offset, so a function is
			// valid only until the next build there. Two that must exist together need different
			// offsets.
			SetCodePtr(CodeStart() + offset);
			const UnaryFn f = reinterpret_cast<UnaryFn>(GetCodePtr());
			// EAX and ECX are the helpers' temporaries: the output address moves to R9.
			EmitMOV_RR(r9, rcx);
			// RDX and R8 still hold the input addresses after these loads, so a body may also read
			// memory through them.
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, xmm1, xmm1, Mem(rdx), 0);
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, xmm2, xmm2, Mem(r8), 0);
			body();
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_store, xmm1, xmm1, Mem(r9), 0);
			EmitRET();
			return f;
		}

		static void SetClamps(bool overflow, bool extra, bool sign)
		{
			auto& r = EmuConfig.Cpu.Recompiler;
			r.vu0Overflow = overflow;
			r.vu0ExtraOverflow = extra;
			r.vu0SignOverflow = sign;
		}

		KorvuConfig m_config;
		MicroVUState m_state = {};
	};
} // namespace MicroVUMiscTest

TEST_P(MicroVUOps, ClampsFollowTheSettingsForEveryMask)
{
	for (int setting = 0; setting < 16; setting++)
	{
		// The low three bits are configuration settings and bit 3 is the flag passed with each
		// call. Setting 6, extra mode and sign without the flag, must clamp nothing in either
		// function.
		const bool overflow = setting & 1, extra_mode = setting & 2, sign = setting & 4, extra_flag = setting & 8;
		SetClamps(overflow, extra_mode, sign);
		// In extra mode the call's flag alone decides and the overflow setting is ignored.
		const bool plain_runs = extra_mode ? extra_flag : overflow;
		// The signed clamp does not depend on the overflow setting. When it is not in force, a
		// signed call falls back to the plain rule below.
		const bool signed_runs = !(extra_mode && !extra_flag) && sign;
		for (const bool call_signed : {false, true})
			for (int mask = 1; mask < 16; mask++)
			{
				const UnaryFn f = Build([&] {
					(call_signed ? mVUClampSigned : mVUClampPlain)(m_state, xmm1, mask, extra_flag);
				});
				// The starting index slides through the table, so each lane meets all 16 values;
				// the step of 5 gives the four lanes different entries, such as 0, 5, 10 and 15 in
				// the first round.
				for (size_t first = 0; first < std::size(kValues); first++)
				{
					alignas(16) uint32_t in[4], out[4];
					for (int lane = 0; lane < 4; lane++)
						in[lane] = kValues[(first + lane * 5) % std::size(kValues)];
					CallUnary(f, out, in, in);
					for (int lane = 0; lane < 4; lane++)
					{
						uint32_t expected = in[lane];
						// A single-field mask means the value sits in lane 0, so the other lanes
						// must pass through untouched. Any other mask clamps all four lanes,
						// including those outside the mask.
						if (lane == 0 || !IsSingle(mask))
						{
							if (call_signed && signed_runs)
								expected = SignedClamp(in[lane]);
							else if (plain_runs)
								expected = PlainClamp(in[lane]);
						}
						ASSERT_EQ(out[lane], expected) << (call_signed ? "signed" : "plain") << ", setting " << setting
													   << ", mask " << mask << ", lane " << lane << ", in " << std::hex
													   << in[lane];
					}
				}
			}
	}
}

TEST_P(MicroVUOps, ClampsSkipRegistersTheAllocatorMarksIneligible)
{
	mVUInitVU0();
	MicroVUState& mVU = microVU0;
	// With these settings both clamps would emit code for an ordinary register, so emitting
	// nothing can only come from the skip.
	SetClamps(true, false, true);
	SetCodePtr(CodeStart());
	mVU.allocator->Reset();
	const RegOperand i_reg = mVU.allocator->AcquireVF(MicroVURegAlloc::I_REG);
	const RegOperand vf0 = mVU.allocator->AcquireVF(0);
	const RegOperand vf3 = mVU.allocator->AcquireVF(3);
	struct Case
	{
		RegOperand reg;
		bool ibit_hack;
		bool clamped;
	};
	const Case cases[] = {{i_reg, false, false}, {i_reg, true, true}, {vf0, false, false}, {vf0, true, false},
		{vf3, false, true}, {xmm15, false, true}};
	for (const Case& c : cases)
	{
		EmuConfig.Gamefixes.IbitHack = c.ibit_hack;
		for (const auto clamp : {mVUClampPlain, mVUClampSigned})
		{
			// Nothing is executed here: whether a clamp happened is read from whether the emit
			// position moved.
			uint8_t* before = GetCodePtr();
			clamp(mVU, c.reg, 15, false);
			EXPECT_EQ(GetCodePtr() != before, c.clamped) << "xmm" << c.reg.id << ", IbitHack " << c.ibit_hack;
		}
	}
	SetCodePtr(CodeStart());
	// microVU0 outlives this test, so the three registers still acquired are dropped.
	mVU.allocator->Reset();
}

TEST_P(MicroVUOps, MaskedLoadsTakeOneFieldIntoLaneZeroOrTheWholeVector)
{
	alignas(16) const uint32_t mem[4] = {0x10, 0x20, 0x30, 0x40};
	for (int mask = 1; mask < 16; mask++)
	{
		// XMM1 already holds the whole vector when the body runs, so zeros in lanes 1 to 3 show
		// that a single-field load clears them. Mask 4 must give 0x20, 0, 0, 0.
		const UnaryFn f = Build([&] { mVULoadMasked(xmm1, Mem(rdx), mask); });
		alignas(16) uint32_t out[4];
		CallUnary(f, out, mem, mem);
		// For masks of several fields this falls to 3, but the value is then not used.
		const int field = mask == 8 ? 0 : mask == 4 ? 1 : mask == 2 ? 2 : 3;
		for (int lane = 0; lane < 4; lane++)
		{
			const uint32_t expected = IsSingle(mask) ? (lane == 0 ? mem[field] : 0) : mem[lane];
			EXPECT_EQ(out[lane], expected) << "mask " << mask << ", lane " << lane;
		}
	}
}

TEST_P(MicroVUOps, MergeWithTheFieldInLaneZeroInsertsItIntoItsLane)
{
	alignas(16) const uint32_t a[4] = {0xA0, 0xA1, 0xA2, 0xA3};
	alignas(16) const uint32_t b[4] = {0xB0, 0xB1, 0xB2, 0xB3};
	for (int mask = 0; mask < 16; mask++)
	{
		// The last argument says a single y, z or w field waits in lane 0 of the source. Mask 2
		// must give A0, A1, B0, A3, while masks of several fields still merge lane by lane.
		const UnaryFn f = Build([&] { mVUMergeMasked(xmm1, xmm2, mask, true); });
		alignas(16) uint32_t out[4];
		CallUnary(f, out, a, b);
		for (int lane = 0; lane < 4; lane++)
		{
			uint32_t expected = a[lane];
			if (mask & (8 >> lane))
				expected = (mask == 4 || mask == 2 || mask == 1) ? b[0] : b[lane];
			EXPECT_EQ(out[lane], expected) << "mask " << mask << ", lane " << lane;
		}
	}
}

TEST_P(MicroVUOps, MaximumAndMinimumOrderRawBitPatterns)
{
	for (const bool minimum : {false, true})
	{
		const UnaryFn packed = Build([&] { mVUMinMaxPS(m_state, xmm1, xmm2, xmm3, xmm4, minimum); });
		// Built at its own offset because both functions are called in the loop below.
		const UnaryFn single = Build([&] { mVUMinMaxSS(m_state, xmm1, xmm2, xmm3, minimum); }, 0x1000);
		// The key maps different patterns to different numbers, so a tie means identical bits and
		// either choice gives the same result.
		auto pick = [minimum](uint32_t to, uint32_t from) {
			// Where the keys are equal, `from` is chosen.
			return minimum ? (MinMaxOrderKey(from) > MinMaxOrderKey(to) ? to : from) : (MinMaxOrderKey(to) > MinMaxOrderKey(from) ? to : from);
		};
		for (uint32_t x : kValues)
			for (uint32_t y : kValues)
			{
				// Lane 1 repeats lane 0 with the operands swapped, lane 2 compares against minus
				// infinity and lane 3 has equal operands.
				alignas(16) const uint32_t a[4] = {x, y, x, 0x3F800000};
				alignas(16) const uint32_t b[4] = {y, x, 0xFF800000, 0x3F800000};
				alignas(16) uint32_t out[4];
				CallUnary(single, out, a, b);
				ASSERT_EQ(out[0], pick(x, y)) << (minimum ? "MINSS " : "MAXSS ") << std::hex << x << " " << y;
				CallUnary(packed, out, a, b);
				for (int lane = 0; lane < 4; lane++)
					ASSERT_EQ(out[lane], pick(a[lane], b[lane]))
						<< (minimum ? "MINPS " : "MAXPS ") << std::hex << x << " " << y << ", lane " << lane;
			}
	}
	// Plus and minus zero in either order; patterns with a sign above fMax order outside every number.
	EXPECT_GT(MinMaxOrderKey(0x00000000), MinMaxOrderKey(0x80000000));
	EXPECT_GT(MinMaxOrderKey(0x7FC00000), MinMaxOrderKey(0x3F800000));
	EXPECT_LT(MinMaxOrderKey(0xFFC00000), MinMaxOrderKey(0x3F800000));
}

TEST_P(MicroVUOps, TableOperationsWithoutClampingAreTheBareInstruction)
{
	SetClamps(false, false, false);
	EmuConfig.Gamefixes.VuAddSubHack = false;
	// Entries 5 and 11 are additions as well, and with the hack off they must match the ordinary
	// ones.
	const std::pair<int, SIMDOp> bare[] = {{0, SIMD::ADDSS}, {1, SIMD::SUBSS}, {2, SIMD::MULSS}, {5, SIMD::ADDSS},
		{6, SIMD::ADDPS}, {7, SIMD::SUBPS}, {8, SIMD::MULPS}, {11, SIMD::ADDPS}};
	for (const auto& [index, op] : bare)
	{
		SetCodePtr(CodeStart());
		op.Emit2(xmm1, xmm2);
		// The bytes are copied out because the table entry is then emitted over them, at the same
		// address, for comparison.
		const std::vector<uint8_t> expected(CodeStart(), GetCodePtr());
		SetCodePtr(CodeStart());
		mVUSSEOps[index](m_state, xmm1, xmm2, xmm3, xmm4);
		EXPECT_EQ(std::vector<uint8_t>(CodeStart(), GetCodePtr()), expected) << "entry " << index;
	}
	EXPECT_EQ(mVUSSEOps[11], mVUSSEOps[6]);
}

TEST_P(MicroVUOps, ExtraModeKeepsEveryTableResultFinite)
{
	SetClamps(true, true, false);
	for (const int index : {0, 1, 2, 5, 6, 7, 8})
	{
		const UnaryFn f = Build([&] { mVUSSEOps[index](m_state, xmm1, xmm2, xmm3, xmm4); });
		for (uint32_t x : kValues)
			for (uint32_t y : kValues)
			{
				alignas(16) const uint32_t a[4] = {x, y, x, y};
				// Lanes 2 and 3 pair the inputs with fMax and minus infinity, so sums and products
				// that overflow or start from infinity are covered.
				alignas(16) const uint32_t b[4] = {y, x, 0x7F7FFFFF, 0xFF800000};
				alignas(16) uint32_t out[4];
				CallUnary(f, out, a, b);
				// Entries below 6 are scalar. Their upper lanes may still hold raw inputs,
				// infinities included, so only lane 0 is checked.
				const int lanes = index < 6 ? 1 : 4;
				for (int lane = 0; lane < lanes; lane++)
					ASSERT_NE(out[lane] & 0x7F800000, 0x7F800000u)
						<< "entry " << index << ", lane " << lane << ", " << std::hex << x << " " << y;
			}
	}
}

TEST_P(MicroVUOps, AddWithTheExponentCheckDropsOperandsTwentyFiveOrdersSmaller)
{
	struct Case
	{
		float to, from;
		bool hack;
		uint32_t expected;
	};
	// The exponents lie 25 and 24 below that of 1.0, one on each side of the cutoff.
	const float tiny25 = 1.5f * std::ldexp(1.0f, -25), tiny24 = 1.5f * std::ldexp(1.0f, -24);
	volatile float sum24 = 1.0f - tiny24, sum25 = 1.0f - tiny25, sum_neg = -1.0f + tiny25;
	// The signs differ on purpose. Floats just below 1.0 are 2^-24 apart, so subtracting 1.5 *
	// 2^-25 rounds to 0x3F7FFFFF and dropping it is visible; adding it would round back to 1.0
	// with or without the hack. The tiny operand also appears first, since either side may be the
	// one dropped.
	const Case cases[] = {
		{1.0f, -tiny25, true, 0x3F800000},
		{1.0f, -tiny25, false, std::bit_cast<uint32_t>(static_cast<float>(sum25))},
		{1.0f, -tiny24, true, std::bit_cast<uint32_t>(static_cast<float>(sum24))},
		{tiny25, -1.0f, true, 0xBF800000},
		{tiny25, -1.0f, false, std::bit_cast<uint32_t>(static_cast<float>(sum_neg))},
	};
	SetClamps(false, false, false);
	for (const Case& c : cases)
	{
		EmuConfig.Gamefixes.VuAddSubHack = c.hack;
		const UnaryFn f = Build([&] { mVUSSEOps[5](m_state, xmm1, xmm2, xmm3, xmm4); });
		alignas(16) const uint32_t a[4] = {std::bit_cast<uint32_t>(c.to), 1, 2, 3};
		alignas(16) const uint32_t b[4] = {std::bit_cast<uint32_t>(c.from), 4, 5, 6};
		alignas(16) uint32_t out[4];
		CallUnary(f, out, a, b);
		EXPECT_EQ(out[0], c.expected) << c.to << " + " << c.from << (c.hack ? " with" : " without") << " the hack";
	}
	// If this sum rounded to 1.0, the case at 24 would pass even with the operand wrongly dropped.
	EXPECT_NE(std::bit_cast<uint32_t>(static_cast<float>(sum24)), 0x3F800000u);
}

// The derived fixture forms a test suite of its own, so the instantiation for MicroVUMasked does
// not cover it.
INSTANTIATE_TEST_SUITE_P(, MicroVUOps, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return info.param ? "VEX" : "SSE"; });
