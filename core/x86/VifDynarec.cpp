/*
 * Turns each UNPACK into a call of generated x86 code, compiled once per shape and then reused.
 * DynarecUnpack packs the VIF's registers and tag into a VifBlock, looks it up in that VIF's
 * bucket and, on a miss, has a VifUnpackSSE_Dynarec write a new block at codeWrite. EmitBlock
 * unrolls the vectors at compile time through the base class's EmitUnpack and EmitStore, which
 * come back to EmitMaskedStore for masks and modes. Bucket and code region must be emptied
 * together, since the records point into the region. vifDynarecInstall hands the entry points to
 * the unpack engine.
 */
#include "core/x86/VifDynarec.h"

#include "core/x86/microVUMisc.h"

#include "common/Console.h"
#include "core/SysMemory.h"
#include "core/VIF/VifState.h"
#include "core/VIF/VifUnpack.h"
#include "core/VU/VU.h"

#include <algorithm>

using namespace x86Emitter;

constinit VifDynarecContext vifDynarecContext[2];

namespace
{
	constexpr uint32_t FORMAT_V3_16 = 9;
	constexpr uint32_t FORMAT_V3_8 = 10;
	constexpr uint32_t FORMAT_V4_5 = 15;

	bool InvalidFormat(uint32_t format)
	{
		return vifUnpackElementSize[format] == 0;
	}

	// The fields of a mask row (8 bits, x in the low two) with the given code, as an xyzw mask.
	int FieldsCoded(uint32_t row, uint32_t code)
	{
		// For row 0xE4 the fields x, y, z, w hold the codes 0, 1, 2, 3, so code 2 gives 8 >> 2 =
		// 2, the z bit.
		int xyzw = 0;
		for (uint32_t f = 0; f < 4; f++)
		{
			if (((row >> (2 * f)) & 3) == code)
				xyzw |= 8 >> f;
		}
		return xyzw;
	}

	bool AnyFieldCoded(uint32_t mask, uint32_t code)
	{
		for (uint32_t row = 0; row < 4; row++)
		{
			if (FieldsCoded((mask >> (8 * row)) & 0xFF, code))
				return true;
		}
		return false;
	}

	struct BlockShape
	{
		uint32_t vectors; // n
		uint32_t cl;
		uint32_t wl; // 256 for WL 0
		bool filling;
	};

	BlockShape ShapeOf(const VifBlock& block)
	{
		const uint32_t num = block.key & 0xFF;
		const uint32_t cl = (block.packed >> 16) & 0xFF;
		const uint32_t wl = block.packed >> 24;
		// Filling means WL is above CL. The byte wrap makes WL 0 act as 256: 0 - 1 gives 255,
		// which no CL exceeds. With CL 4 and WL 4, 3 >= 4 is false, so the block counts as
		// skipping with a gap of zero.
		return {num ? num : 256, cl, wl ? wl : 256, ((wl - 1) & 0xFF) >= cl};
	}

	uint8_t* CodeRegion(uint32_t index)
	{
		return SysMemory::GetCodePtr(index ? HostMemoryMap::VIF1recOffset : HostMemoryMap::VIF0recOffset);
	}

	__attribute__((noinline)) void CallBlock(VifBlockFunction fn, uint8_t* dest, const uint8_t* src)
	{
		fn(dest, src);
	}

	// Whether VIF1's compiled blocks were made on the VU1 thread. Only one thread unpacks VIF1 at
	// a time: the CPU thread, or the VU1 thread while it is in use (switched only while it is idle).
	bool s_vif1BlocksOnThread = false;

	template <uint32_t idx>
	void DynarecUnpack(const uint8_t* data, bool filling)
	{
		VifDynarecContext& ctx = vifDynarecContext[idx];
		VifState& vif = vifUnpackState(idx);
		const uint32_t mode = vifUnpackReg(idx, VifReg::MODE);
		// Covers the first unpack and the first one after vifDynarecShutdown. It must come before
		// the codeWrite test below, because the reset is what sets codeWrite.
		if (!ctx.bucket.IsAllocated())
			vifDynarecReset(idx);
		// VIF1's blocks address the ROW of the state they were compiled for: VIF1's own, or the
		// VU1 thread's copy. They are dropped when the other one comes into use.
		if constexpr (idx == 1)
		{
			const bool on_thread = VU_Thread::IsCurrentThread();
			if (on_thread != s_vif1BlocksOnThread)
			{
				vifDynarecReset(1);
				s_vif1BlocksOnThread = on_thread;
			}
		}
		if (!ctx.codeWrite)
		{
			vifInterpretUnpack(idx, data, mode, filling);
			return;
		}

		const uint32_t cycle = vifUnpackReg(idx, VifReg::CYCLE);
		const uint32_t format = vif.tag.cmd & 0xF;
		const bool masked = (vif.tag.cmd >> 4) & 1;
		// EmitV3_16 uses the start offset modulo 4, so it is kept whole there; the other formats
		// only need its low bit, which lets more unpacks share a block.
		const uint32_t start = format == FORMAT_V3_16 ? vif.startOffset : (vif.startOffset & 1u);

		VifBlock block = {};
		// A masked, unsigned V4-32 of 4 vectors has command bits 0x1C, so the key is (32 + 0x1C)
		// << 8 | 4 = 0x3C04. The constructor reads USN back from bit 13 and the mask flag from bit
		// 12.
		block.key = static_cast<uint16_t>((vifUnpackReg(idx, VifReg::NUM) & 0xFF) | (((vif.usn & 1) * 32 + (vif.tag.cmd & 0x1F)) << 8));
		// A plain unpack keys MASK as 0, so one block serves it whatever the register holds.
		block.mask = (masked || filling) ? vifUnpackReg(idx, VifReg::MASK) : 0;
		block.packed = (mode & 0xFF) | (start << 8) | ((cycle & 0xFF) << 16) | (((cycle >> 8) & 0xFF) << 24);

		const VifBlock* found = ctx.bucket.find(block);
		if (!found)
		{
			if (ctx.codeWrite >= ctx.codeEnd)
			{
				Console::VerboseWriteLn("nVif Recompiler Cache Reset! [0x%016llX > 0x%016llX]",
					static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ctx.codeWrite)),
					static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ctx.codeEnd)));
				vifDynarecReset(idx);
			}
			SetBaseDataPtr(nullptr);
			SetCodePtr(ctx.codeWrite);
			// Must be set before the record is added: a null code pointer marks the end of a
			// chain.
			block.code = ctx.codeWrite;

			const BlockShape shape = ShapeOf(block);
			uint32_t length = shape.vectors * 16;
			// Skipping adds the gaps between write cycles, but none after the last. For 10 vectors
			// with CL 4 and WL 2 there are 5 cycles and 4 gaps of 2 quadwords: 160 + 4 * 2 * 16 =
			// 288 bytes.
			if (!shape.filling)
				length += ((shape.vectors + shape.wl - 1) / shape.wl - 1) * (shape.cl - shape.wl) * 16;
			block.length = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));

			ctx.bucket.add(block);
			VifUnpackSSE_Dynarec gen(ctx, block);
			gen.EmitBlock();
			ctx.codeWrite = GetCodePtr();
			found = ctx.bucket.find(block);
			if (!found)
				found = &block; // the chain could not grow: run the block just compiled once
		}

		const uint32_t offset = vif.tag.addr & (idx ? 0x3FF0u : 0xFF0u);
		const uint32_t size = idx ? VUMemorySize::VU1Data : VUMemorySize::VU0Data;
		// The block stores without checking or wrapping addresses, so its whole span has to fit. A
		// span that ends exactly at the end of memory still runs as a block.
		if (offset + found->length > size)
			vifInterpretUnpack(idx, data, mode, filling);
		else
			CallBlock(reinterpret_cast<VifBlockFunction>(found->code), vuRegs[idx].dataMem + offset, data);
	}

	void DynarecUnpackHook(uint32_t index, const uint8_t* data, bool filling)
	{
		if (index)
			vif1DynarecUnpack(data, filling);
		else
			vif0DynarecUnpack(data, filling);
	}
} // namespace

VifUnpackSSE_Dynarec::VifUnpackSSE_Dynarec(const VifDynarecContext& context, const VifBlock& block)
	: VifUnpackSSE_Base((block.key >> 13) & 1, (block.key >> 12) & 1, static_cast<int32_t>((block.packed >> 8) & 0xFF))
	, m_filling(ShapeOf(block).filling)
	, m_mode(static_cast<int32_t>(block.packed & 3))
	, m_context(context)
	, m_block(block)
{
	// V4-5 ignores MODE: ROW is neither added nor updated.
	if (((block.key >> 8) & 0xF) == FORMAT_V4_5)
		m_mode = 0;
}

VifUnpackSSE_Dynarec::~VifUnpackSSE_Dynarec() = default;

uint32_t VifUnpackSSE_Dynarec::MaskRow() const
{
	// Writes past the fourth of a cycle keep using the last mask byte: cycle 6 shifts by 24, as
	// cycle 3 does. Unmasked unpacks see 0, meaning all four fields take input.
	return m_mask ? (m_block.mask >> (8 * std::min(m_cycle, 3))) & 0xFF : 0;
}

// Code 0 takes input, 1 takes ROW, 2 takes COL and 3 leaves memory as it is. ROW and COL are
// merged first, and the mode then works on input fields only, so merged or protected fields never
// change ROW.
void VifUnpackSSE_Dynarec::EmitMaskedStore(const RegOperand& reg)
{
	const uint32_t row = MaskRow();
	const int f1 = m_mask ? FieldsCoded(row, 1) : 0;
	const int f2 = m_mask ? FieldsCoded(row, 2) : 0;
	const int f3 = m_mask ? FieldsCoded(row, 3) : 0;
	const int data = 15 & ~(f1 | f2 | f3);
	const bool any_coded = (f1 | f2 | f3) != 0;

	if (m_mask)
	{
		if (f1)
			mVUMergeMasked(reg, m_rowReg, f1);
		if (f2)
			mVUMergeMasked(reg, m_colReg[std::min(m_cycle, 3)], f2);
	}
	if (m_mode == 3)
	{
		if (any_coded)
			mVUMergeMasked(m_rowReg, reg, data);
		else
			EmitSIMDMove_RR(SIMD::MOVAPS, m_rowReg, reg);
	}
	else if (m_mode == 1 || m_mode == 2)
	{
		if (any_coded)
		{
			// The temporary gets ROW in the input fields and 0 elsewhere, so the add leaves merged
			// fields unchanged. With ROW 5, 5, 5, 5 and z coded it holds 5, 5, 0, 5.
			SIMD::PXOR.Emit2(m_tempReg, m_tempReg);
			mVUMergeMasked(m_tempReg, m_rowReg, data);
			SIMD::PADDD.Emit2(reg, m_tempReg);
		}
		else
		{
			SIMD::PADDD.Emit2(reg, m_rowReg);
		}
		if (m_mode == 2)
			mVUMergeMasked(m_rowReg, reg, data);
	}
	if (f3)
		mVUSaveMasked(reg, Dest(), 15 & ~f3);
	else
		EmitSIMDImplMem(SIMD::MOVAPS.aligned_store, reg, reg, Dest(), 0);
}

// The loop below runs while compiling, not in the block: each pass emits the code for one vector,
// with the cycle position, mask row and displacements already resolved.
void VifUnpackSSE_Dynarec::EmitBlock()
{
	const uint32_t format = (m_block.key >> 8) & 0xF;
	const BlockShape shape = ShapeOf(m_block);
	const uint32_t b = m_filling ? shape.cl : shape.wl; // writes per cycle that take input
	const uint32_t c = m_filling ? shape.wl : shape.cl; // cycle length
	const int32_t element = vifUnpackElementSize[format];
	const uint32_t mask = m_mask ? m_block.mask : 0;

	EmitLoadAddress(m_rowBase, vifUnpackState(m_context.index).MaskRow);

	// Registers from XMM2 up; XMM0 is the result, XMM1 the work register.
	int next = 2;
	auto allocate = [&next]() { return RegOperand{16, next++}; };
	auto row_has_col = [&](uint32_t r) { return FieldsCoded((mask >> (8 * r)) & 0xFF, 2) != 0; };
	if (AnyFieldCoded(mask, 2))
	{
		// Register 0 is needed even if row 0 has no COL field, because all of COL is loaded into
		// it and the other rows are broadcast from it.
		m_colReg[0] = allocate();
		for (uint32_t r = 1; r < 4; r++)
		{
			if (row_has_col(r) && shape.wl >= r + 1)
				m_colReg[r] = allocate();
		}
	}
	const bool row_needed = m_mode != 0 || AnyFieldCoded(mask, 1);
	if (row_needed)
		m_rowReg = allocate();
	if ((m_mode == 1 || m_mode == 2) && mask != 0)
		m_tempReg = allocate();
	if (vifFormatUsesZero(static_cast<int>(format)))
		m_zero = allocate();

	// XMM6 and up are kept for the caller.
	const int saved = next > 6 ? next - 6 : 0;
	// The return address leaves RSP 8 bytes off a 16-byte boundary, and the extra 8 corrects that
	// for the aligned stores. Three saved registers take 56 bytes, and 56 + 8 = 64.
	const int32_t frame = saved ? saved * 16 + 8 : 0;
	if (saved)
	{
		EmitGroup1_RI(ALU::SUB, rsp, frame);
		for (int j = 0; j < saved; j++)
			EmitSIMDImplMem(SIMD::MOVAPS.aligned_store, RegOperand{16, 6 + j}, RegOperand{16, 6 + j}, Mem(rsp, 16 * j), 0);
	}

	if (row_needed)
		EmitSIMDImplMem(SIMD::MOVAPS.aligned_load, m_rowReg, m_rowReg, Mem(m_rowBase, 0), 0);
	if (m_colReg[0].IsValid())
	{
		EmitSIMDImplMem(SIMD::MOVAPS.aligned_load, m_colReg[0], m_colReg[0], Mem(m_rowBase, 16), 0);
		for (uint32_t r = 1; r < 4; r++)
		{
			if (m_colReg[r].IsValid())
				SIMD::PSHUFD.EmitImm(m_colReg[r], m_colReg[0], static_cast<uint8_t>(r * 0x55));
		}
		// Has to come last: it overwrites the full COL that the broadcasts above read.
		if (row_has_col(0))
			SIMD::PSHUFD.EmitImm(m_colReg[0], m_colReg[0], 0);
	}
	if (vifFormatUsesZero(static_cast<int>(format)))
		SIMD::PXOR.Emit2(m_zero, m_zero);

	const bool invalid = InvalidFormat(format);
	uint32_t vectors = 0;
	m_cycle = 0;
	while (vectors < shape.vectors)
	{
		// Keep both displacements within a signed byte.
		if (m_destDisp >= 128)
		{
			// A displacement of 128 gives 240 and becomes -112; 400 gives 480 and becomes -80.
			// Steps of 240 are multiples of 16, so RCX stays aligned for MOVAPS.
			const int32_t d = 240 * (1 + (m_destDisp - 128) / 240);
			EmitGroup1_RI(ALU::ADD, rcx, d);
			m_destDisp -= d;
		}
		if (m_srcDisp >= 128)
		{
			const int32_t d = 240 * (1 + (m_srcDisp - 128) / 240);
			EmitGroup1_RI(ALU::ADD, rdx, d);
			m_srcDisp -= d;
		}

		const uint32_t row = MaskRow();
		// An invalid format writes nothing.
		m_skipStore = invalid || (m_mask && row == 0xFF);
		// With no input field the load can be left out: each lane is then either replaced by ROW
		// or COL or not stored.
		m_skipInput = m_mask && FieldsCoded(row, 0) == 0;

		if (static_cast<uint32_t>(m_cycle) < b)
		{
			// Counted before the unpack, so the first vector of these two formats sees 1, which
			// their w rules rely on.
			if (format == FORMAT_V3_16 || format == FORMAT_V3_8)
				m_iteration++;
			EmitUnpack(static_cast<int>(format));
			EmitStore();
			if (format <= 2)
				m_iteration = (m_iteration + 1) & 3;
			else if (format == 4 || format == 5 || format == 6 || format == 8)
				m_iteration ^= 1;
			m_destDisp += 16;
			m_srcDisp += element;
		}
		else if (m_filling)
		{
			// Writes past CL consume no input: m_srcDisp and m_iteration stay put, and the next
			// cycle goes on from the same element.
			EmitUnpack(static_cast<int>(format));
			EmitStore();
			m_destDisp += 16;
		}
		else
		{
			// Only the destination moves over the gap. No vector is counted, and the next pass
			// starts a new cycle.
			m_destDisp += static_cast<int32_t>(shape.cl - shape.wl) * 16;
			m_cycle = 0;
			continue;
		}
		vectors++;
		if (static_cast<uint32_t>(++m_cycle) == c)
			m_cycle = 0;
	}

	// Modes 2 and 3 change ROW in its register only, so the final value goes back to the VIF's
	// state for later unpacks.
	if (m_mode == 2 || m_mode == 3)
		EmitSIMDImplMem(SIMD::MOVAPS.aligned_store, m_rowReg, m_rowReg, Mem(m_rowBase, 0), 0);
	if (saved)
	{
		for (int j = 0; j < saved; j++)
			EmitSIMDImplMem(SIMD::MOVAPS.aligned_load, RegOperand{16, 6 + j}, RegOperand{16, 6 + j}, Mem(rsp, 16 * j), 0);
		EmitGroup1_RI(ALU::ADD, rsp, frame);
	}
	EmitRET();
}

void vif0DynarecUnpack(const uint8_t* data, bool filling)
{
	DynarecUnpack<0>(data, filling);
}

void vif1DynarecUnpack(const uint8_t* data, bool filling)
{
	DynarecUnpack<1>(data, filling);
}

void vifDynarecReset(uint32_t index)
{
	VifDynarecContext& ctx = vifDynarecContext[index];
	ctx.index = index;
	ctx.bucket.reset();
	ctx.codeWrite = CodeRegion(index);
	ctx.codeEnd = ctx.codeWrite ? ctx.codeWrite + VIF_DYNAREC_CODE_LIMIT : nullptr;
}

// The code pointers are left alone; the next unpack finds the bucket unallocated and resets the
// context before using them.
void vifDynarecShutdown(uint32_t index)
{
	vifDynarecContext[index].bucket.clear();
}

void vifDynarecInstall()
{
	VifUnpackRecompiler recompiler;
	recompiler.unpack = &DynarecUnpackHook;
	recompiler.reset = &vifDynarecReset;
	vifSetUnpackRecompiler(recompiler);
}
