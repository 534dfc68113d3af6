// The lane merge and the lane-masked store, for every lane mask, in both encodings.
#include "core/x86/microVUMisc.h"

#include "core/SysMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace x86Emitter;

namespace MicroVUMiscTest
{
	using MergeFn = void(__attribute__((ms_abi)) *)(uint32_t* out, const uint32_t* a, const uint32_t* b);
	using StoreFn = void(__attribute__((ms_abi)) *)(uint32_t* mem, const uint32_t* src);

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

	class MicroVUMasked : public ::testing::TestWithParam<bool>
	{
	protected:
		void SetUp() override
		{
			m_saved = GetUseVEX();
			SetUseVEX(GetParam());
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
	const Pair pairs[] = {{xmm0, xmm1}, {xmm5, xmm3}, {xmm2, xmm2}};
	alignas(16) const uint32_t a[4] = {0xA0, 0xA1, 0xA2, 0xA3};
	alignas(16) const uint32_t b[4] = {0xB0, 0xB1, 0xB2, 0xB3};
	for (const Pair& p : pairs)
		for (int mask = 0; mask < 16; mask++)
		{
			SetCodePtr(CodeStart());
			const MergeFn f = reinterpret_cast<MergeFn>(GetCodePtr());
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, p.dest, p.dest, Mem(rdx), 0);
			if (p.src.id != p.dest.id)
				EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, p.src, p.src, Mem(r8), 0);
			mVUMergeMasked(p.dest, p.src, mask);
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_store, p.dest, p.dest, Mem(rcx), 0);
			EmitRET();

			alignas(16) uint32_t out[4] = {};
			CallMerge(f, out, a, b);
			for (int lane = 0; lane < 4; lane++)
			{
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
			mVUSaveMasked(xmm4, Mem(rcx, 16), mask, in_lane0);
			EmitSIMDImplMem(SIMD::MOVUPS.unaligned_store, xmm4, xmm4, Mem(rcx, 48), 0);
			EmitRET();

			// Guards before and after the target quadword, and a copy of the register after the store.
			alignas(16) uint32_t mem[16];
			for (uint32_t i = 0; i < 16; i++)
				mem[i] = 0xEE000000u + i;
			CallStore(f, mem, src);

			const bool single = mask == 4 || mask == 2 || mask == 1;
			// With the field in lane 0, a single y, z or w store writes lane 0's value.
			const int field_lane = mask == 4 ? 1 : mask == 2 ? 2 : 3;
			uint32_t reg_after[4] = {src[0], src[1], src[2], src[3]};
			if (single && !in_lane0)
				for (uint32_t& lane : reg_after)
					lane = src[field_lane];
			if (mask == 6)
			{
				const uint32_t turned[4] = {src[1], src[2], src[0], src[3]};
				std::memcpy(reg_after, turned, sizeof(turned));
			}
			for (uint32_t i = 0; i < 4; i++)
			{
				const bool stored = mask == 0 || (mask & (8 >> i));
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
