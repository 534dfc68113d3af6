// microVU's register allocator: functions generated through it run against the VU register file.
#include "core/x86/microVU.h"

#include "core/x86/microVUMisc.h"
#include "tests/core/VU/VUTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

using namespace x86Emitter;

namespace MicroVUAllocTest
{
	using BodyFn = void(__attribute__((ms_abi)) *)();

	__attribute__((noinline)) void CallBody(BodyFn f)
	{
		f();
	}

	// The registers the body may use are callee-saved for the caller: the frame keeps them (and
	// loads RBX with the base data pointer when one is set, as generated code does).
	class Frame
	{
	public:
		explicit Frame(uint8_t* at)
		{
			SetCodePtr(at);
			m_fn = reinterpret_cast<BodyFn>(GetCodePtr());
			for (const RegOperand& r : kSaved)
				EmitPUSH(r);
			EmitGroup1_RI(ALU::SUB, rsp, 8 + 10 * 16);
			for (int i = 6; i < 16; i++)
				EmitSIMDMove_MR(SIMD::MOVUPS, Mem(rsp, 16 * (i - 6)), RegOperand{16, i});
			if (const void* base = GetBaseDataPtr())
				EmitMOV64_RI(rbx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(base)));
		}

		BodyFn Finish()
		{
			for (int i = 6; i < 16; i++)
				EmitSIMDMove_RM(SIMD::MOVUPS, RegOperand{16, i}, Mem(rsp, 16 * (i - 6)));
			EmitGroup1_RI(ALU::ADD, rsp, 8 + 10 * 16);
			for (int i = 7; i >= 0; i--)
				EmitPOP(kSaved[i]);
			EmitRET();
			return m_fn;
		}

	private:
		static constexpr RegOperand kSaved[8] = {rbx, rbp, rsi, rdi, r12, r13, r14, r15};
		BodyFn m_fn;
	};

	class MicroVUAlloc : public VUTest::VUFixture
	{
	protected:
		static void SetUpTestSuite()
		{
			VUTest::VUFixture::SetUpTestSuite();
			mVUInitVU0();
			// Only VU0's state is used: VU1's start would open the VU1 thread.
		}

		void SetUp() override
		{
			VUTest::VUFixture::SetUp();
			SetBaseDataPtr(nullptr);
			m_alloc = microVU0.allocator.get();
			m_alloc->Reset();
		}

		static uint8_t* Code() { return SysMemory::GetCodePtr(HostMemoryMap::mVU0recOffset) + 0x100000; }

		// Loads the four words into the register (the value of a single-field write sits in lane 0).
		static void LoadBits(const RegOperand& reg, const uint32_t* words)
		{
			EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(words)));
			EmitSIMDMove_RM(SIMD::MOVUPS, reg, Mem(rax));
		}

		MicroVURegAlloc* m_alloc = nullptr;
	};
} // namespace MicroVUAllocTest

using namespace MicroVUAllocTest;

TEST_F(MicroVUAlloc, WriteBackStoresExactlyTheWrittenFieldsForEveryMask)
{
	alignas(16) static const uint32_t value[4] = {0xA0000000, 0xA1111111, 0xA2222222, 0xA3333333};
	for (int mask = 1; mask < 16; mask++)
	{
		VUTest::SetVFBits(VU0, 3, 0x10, 0x11, 0x12, 0x13);
		m_alloc->Reset();
		Frame frame(Code());
		const RegOperand reg = m_alloc->AcquireVF(3, 3, mask);
		LoadBits(reg, value);
		m_alloc->clearNeeded(reg);
		m_alloc->WriteBackAll(true);
		CallBody(frame.Finish());

		const bool single = mask == 1 || mask == 2 || mask == 4 || mask == 8;
		const uint32_t old[4] = {0x10, 0x11, 0x12, 0x13};
		for (int lane = 0; lane < 4; lane++)
		{
			const bool written = mask & (8 >> lane);
			const uint32_t expected = written ? (single ? value[0] : value[lane]) : old[lane];
			EXPECT_EQ(VU0.VF[3].UL[lane], expected) << "mask " << mask << ", lane " << lane;
		}
	}
}

TEST_F(MicroVUAlloc, PartialWritesMergeIntoACachedCopyAndKeepDirtyCopiesWhenKept)
{
	// A cached full copy of VF6, then a y-z write of VF6 through a separate register: releasing
	// the writer merges it into the copy; the block end stores the merged vector.
	alignas(16) static const uint32_t value[4] = {0xB0, 0xB1, 0xB2, 0xB3};
	VUTest::SetVFBits(VU0, 6, 0x60, 0x61, 0x62, 0x63);
	Frame frame(Code());
	const RegOperand copy = m_alloc->AcquireVF(6);
	m_alloc->clearNeeded(copy);
	const RegOperand writer = m_alloc->AcquireVF(-1, 6, 6);
	EXPECT_NE(writer.id, copy.id);
	LoadBits(writer, value);
	m_alloc->clearNeeded(writer);
	EXPECT_EQ(m_alloc->GetXmm(copy.id).xyzw, 15u);
	EXPECT_EQ(m_alloc->GetXmm(writer.id).vfReg, -1);
	// Kept write-back: stored, and the register is still right for what follows.
	m_alloc->WriteBackAllKeep();
	EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&VU0.VF[7])));
	EmitSIMDMove_MR(SIMD::MOVUPS, Mem(rax), copy);
	m_alloc->WriteBackAll(true);
	CallBody(frame.Finish());
	EXPECT_EQ(VU0.VF[6].UL[0], 0x60u);
	EXPECT_EQ(VU0.VF[6].UL[1], 0xB1u);
	EXPECT_EQ(VU0.VF[6].UL[2], 0xB2u);
	EXPECT_EQ(VU0.VF[6].UL[3], 0x63u);
	EXPECT_EQ(std::memcmp(&VU0.VF[7], &VU0.VF[6], 16), 0);
}

TEST_F(MicroVUAlloc, AFullyWrittenRegisterStaysCachedAfterWriteBack)
{
	alignas(16) static const uint32_t value[4] = {1, 2, 3, 4};
	Frame frame(Code());
	const RegOperand reg = m_alloc->AcquireVF(-1, 4, 15);
	LoadBits(reg, value);
	m_alloc->clearNeeded(reg);
	m_alloc->writeBackReg(reg, true);
	EXPECT_EQ(m_alloc->GetXmm(reg.id).vfReg, 4);
	EXPECT_EQ(m_alloc->GetXmm(reg.id).xyzw, 0u);
	uint8_t* before = GetCodePtr();
	const RegOperand again = m_alloc->AcquireVF(4);
	EXPECT_EQ(again.id, reg.id);
	EXPECT_EQ(GetCodePtr(), before) << "a cached copy needs no load";
	m_alloc->clearNeeded(again);
	CallBody(frame.Finish());
	EXPECT_EQ(VU0.VF[4].UL[3], 4u);
}

TEST_F(MicroVUAlloc, VF0FieldsAreClearedNotLoaded)
{
	struct Case
	{
		int mask;
		uint32_t expected[4]; // VF5 afterwards
	};
	// VF0 holds garbage in x, y, z here: a load would show it.
	const Case cases[] = {
		{8, {0, 0x51, 0x52, 0x53}},
		{14, {0, 0, 0, 0x53}},
		{1, {0x50, 0x51, 0x52, 0x3F800000}},
		{15, {0xDEAD0, 0xDEAD1, 0xDEAD2, 0x3F800000}},
	};
	for (const Case& c : cases)
	{
		VUTest::SetVFBits(VU0, 0, 0xDEAD0, 0xDEAD1, 0xDEAD2, 0x3F800000);
		VUTest::SetVFBits(VU0, 5, 0x50, 0x51, 0x52, 0x53);
		m_alloc->Reset();
		Frame frame(Code());
		const RegOperand reg = m_alloc->AcquireVF(0, 5, c.mask);
		EXPECT_TRUE(m_alloc->GetXmm(reg.id).fromVF0);
		m_alloc->clearNeeded(reg);
		m_alloc->WriteBackAll(true);
		CallBody(frame.Finish());
		for (int lane = 0; lane < 4; lane++)
			EXPECT_EQ(VU0.VF[5].UL[lane], c.expected[lane]) << "mask " << c.mask << ", lane " << lane;
	}
}

TEST_F(MicroVUAlloc, IIsTakenFromACachedVI21)
{
	VU0.VI[REG_I].UL = 0x40400000; // 3.0
	Frame frame(Code());
	const RegOperand gpr = m_alloc->AcquireVI(REG_I);
	EmitMOV_RI(gpr, 0x40800000); // 4.0 in the cached copy only
	const RegOperand reg = m_alloc->AcquireVF(MicroVURegAlloc::I_REG, 7, 15);
	m_alloc->ClearNeededGPR(gpr);
	m_alloc->clearNeeded(reg);
	m_alloc->WriteBackAll(true);
	CallBody(frame.Finish());
	for (int lane = 0; lane < 4; lane++)
		EXPECT_EQ(VU0.VF[7].UL[lane], 0x40800000u) << lane;
	EXPECT_EQ(VU0.VI[REG_I].UL, 0x40400000u) << "a pseudo register is never written back";
}

TEST_F(MicroVUAlloc, VI0IsNeverWritten)
{
	VU0.VI[0].UL = 0;
	VU0.VI[4].UL = 0x1234;
	Frame frame(Code());
	const RegOperand zero = m_alloc->AcquireVI(4, 0);
	EXPECT_EQ(m_alloc->GetGpr(zero.id).viReg, -1);
	EmitMOV_RI(zero, 0x7777);
	m_alloc->ClearNeededGPR(zero);
	const RegOperand read = m_alloc->AcquireVI(0, -1, false, true);
	EmitGroup1_RI(ALU::ADD, read, 5);
	m_alloc->ClearNeededGPR(read);
	m_alloc->WriteBackAll(true);
	CallBody(frame.Finish());
	EXPECT_EQ(VU0.VI[0].UL, 0u);
	EXPECT_EQ(VU0.VI[4].UL, 0x1234u);
}

TEST_F(MicroVUAlloc, AnOverwrittenCachedVIIsNotWrittenBackAndBackupsKeepTheOldValue)
{
	VU0.VI[5].UL = 0x55;
	VU0.VI[6].UL = 0x66;
	VU0.VI[8].UL = 0x88;
	Frame frame(Code());
	const RegOperand r5 = m_alloc->AcquireVI(5, 5);
	EmitMOV_RI(r5, 0x77); // a change of VI5 that a later result overwrites
	m_alloc->ClearNeededGPR(r5);
	const RegOperand r = m_alloc->AcquireVI(6, 5);
	m_alloc->ClearNeededGPR(r);
	// VI8 = VI6 with the old VI8 kept for a branch in the delay slot.
	const RegOperand b = m_alloc->AcquireVI(6, 8, true);
	m_alloc->ClearNeededGPR(b);
	m_alloc->WriteBackAll(true);
	microVU0.delaySlotVI = 0;
	CallBody(frame.Finish());
	EXPECT_EQ(VU0.VI[5].UL, 0x66u);
	EXPECT_EQ(VU0.VI[8].UL, 0x66u);
	EXPECT_EQ(microVU0.delaySlotVI, 0x88u);
}

TEST_F(MicroVUAlloc, RbxIsHandedOutOnlyWithoutABaseDataPointer)
{
	alignas(16) static uint8_t base[64];
	for (const bool with_base : {true, false})
	{
		SetBaseDataPtr(with_base ? base : nullptr);
		m_alloc->Reset();
		SetCodePtr(Code());
		std::set<int> ids;
		// Every allocatable register, then some more through the replacement order.
		for (int vi = 1; vi <= 12; vi++)
		{
			const RegOperand r = m_alloc->AcquireVI(vi);
			ids.insert(r.id);
			if (vi > 6)
				m_alloc->ClearNeededGPR(r);
		}
		EXPECT_EQ(ids.count(3) != 0, !with_base);
		for (int fixed : {0, 1, 4, 12, 13, 14, 15})
			EXPECT_EQ(ids.count(fixed), 0u) << fixed;
		EXPECT_EQ(ids.size(), with_base ? 8u : 9u);
	}
	SetBaseDataPtr(nullptr);
}

// A kept write-back (a program end on a side path) stores what changed and leaves every register as
// it was for the path that goes on, also for the y-z store, which turns the register to store.
TEST_F(MicroVUAlloc, KeptWriteBackLeavesTheRegistersAsTheyWere)
{
	alignas(16) static const uint32_t value[4] = {0xC0, 0xC1, 0xC2, 0xC3};
	for (const int mask : {6, 5, 12, 3, 15})
	{
		VUTest::SetVFBits(VU0, 9, 0x90, 0x91, 0x92, 0x93);
		m_alloc->Reset();
		Frame frame(Code());
		const RegOperand reg = m_alloc->AcquireVF(-1, 9, mask);
		LoadBits(reg, value);
		m_alloc->WriteBackAllKeep();
		EXPECT_EQ(m_alloc->GetXmm(reg.id).xyzw, static_cast<uint32_t>(mask));
		EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&VU0.VF[10])));
		EmitSIMDMove_MR(SIMD::MOVUPS, Mem(rax), reg);
		CallBody(frame.Finish());
		for (int lane = 0; lane < 4; lane++)
		{
			EXPECT_EQ(VU0.VF[9].UL[lane], (mask & (8 >> lane)) ? value[lane] : 0x90u + lane) << mask << " " << lane;
			EXPECT_EQ(VU0.VF[10].UL[lane], value[lane]) << mask << " " << lane;
		}
	}
}
