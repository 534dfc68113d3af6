/*
 * Emits the SSE code that widens one UNPACK element to four 32-bit lanes and stores it, and fills
 * the function tables used by the unpack loops. EmitUnpack picks the emitter for a format, which
 * leaves its vector in m_result, and EmitStore then writes it plainly or through the subclass's
 * EmitMaskedStore. Several formats load a group of vectors at once into m_work and pick from it by
 * m_iteration, so a caller emitting a series must advance m_iteration and the displacements
 * between vectors. vifUnpackSSE_Init emits single-vector functions, where these all stay 0.
 */
#include "core/x86/VifUnpackSSE.h"

#include "core/x86/microVUMisc.h"

#include "common/Console.h"
#include "core/SysMemory.h"
#include "core/VIF/VifUnpack.h"

#include <cstddef>

using namespace x86Emitter;

namespace
{
	// These SSE4.1 moves widen four elements to four dwords, so the byte forms read 4 bytes of
	// memory and the word forms 8.
	constexpr SIMDOp PMOVSXBD = SIMD::Int(SIMD::MAP_0F38, 0x21, SIMD::ONE);
	constexpr SIMDOp PMOVSXWD = SIMD::Int(SIMD::MAP_0F38, 0x23, SIMD::ONE);
	constexpr SIMDOp PMOVZXBD = SIMD::Int(SIMD::MAP_0F38, 0x31, SIMD::ONE);
	constexpr SIMDOp PMOVZXWD = SIMD::Int(SIMD::MAP_0F38, 0x33, SIMD::ONE);
} // namespace

VifUnpackSSE_Base::VifUnpackSSE_Base(bool usn, bool mask, int32_t start_flag)
	: m_usn(usn)
	, m_mask(mask)
	, m_startFlag(start_flag)
{
}

VifUnpackSSE_Base::~VifUnpackSSE_Base() = default;

void VifUnpackSSE_Base::EmitUnpack(int format)
{
	// The number is four times the element count less one, plus the width: V3-8 is 2 * 4 + 2 = 10.
	switch (format)
	{
		case 0: EmitS32(); break;
		case 1: EmitS16(); break;
		case 2: EmitS8(); break;
		case 4: EmitV2_32(); break;
		case 5: EmitV2_16(); break;
		case 6: EmitV2_8(); break;
		case 8: EmitV3_32(); break;
		case 9: EmitV3_16(); break;
		case 10: EmitV3_8(); break;
		case 12: EmitV4_32(); break;
		case 13: EmitV4_16(); break;
		case 14: EmitV4_8(); break;
		case 15: EmitV4_5(); break;
		default: Console::Warning("Vpu/Vif: Invalid Unpack %d", format); break;
	}
}

void VifUnpackSSE_Base::EmitStore()
{
	if (SkipsStore())
		return;
	if (StoresPlain())
		EmitSIMDImplMem(SIMD::MOVAPS.aligned_store, m_result, m_result, Dest(), 0);
	else
		EmitMaskedStore(m_result);
}

void VifUnpackSSE_Base::EmitShiftRight(const RegOperand& reg, int count)
{
	if (m_usn)
		SIMD::PSRL.D.EmitImm(reg, reg, static_cast<uint8_t>(count));
	else
		SIMD::PSRA.D.EmitImm(reg, reg, static_cast<uint8_t>(count));
}

// Byte 0xFF becomes 255 when unsigned and -1 when signed.
void VifUnpackSSE_Base::EmitExtendBytes(const RegOperand& reg)
{
	(m_usn ? PMOVZXBD : PMOVSXBD).Emit2Mem(reg, Source().WithSize(4));
}

void VifUnpackSSE_Base::EmitExtendHalves(const RegOperand& reg)
{
	(m_usn ? PMOVZXWD : PMOVSXWD).Emit2Mem(reg, Source().WithSize(8));
}

void VifUnpackSSE_Base::EmitLoad(const RegOperand& reg)
{
	EmitSIMDImplMem(SIMD::MOVUPS.unaligned_load, reg, reg, Source(), 0);
}

void VifUnpackSSE_Base::EmitBroadcastWork()
{
	// The immediate repeats one lane number four times: iteration 2 gives 0xAA, lane 2 everywhere.
	if (!SkipsInput() && m_iteration <= 3)
		SIMD::PSHUFD.EmitImm(m_result, m_work, static_cast<uint8_t>(m_iteration * 0x55));
}

void VifUnpackSSE_Base::EmitZeroW()
{
	// Bit 3 of the immediate selects lane w. The zero register must have been cleared at the start
	// of the emitted function.
	SIMD::BLENDPS.Emit3Imm(m_result, m_result, m_zero, 8);
}

void VifUnpackSSE_Base::EmitS32()
{
	// One load serves four vectors, so it is emitted even if the first of them skips its input;
	// the later ones still read the work register. The other S and V2 formats do the same.
	if (m_iteration == 0)
		EmitLoad(m_work);
	EmitBroadcastWork();
}

void VifUnpackSSE_Base::EmitS16()
{
	if (m_iteration == 0)
		EmitExtendHalves(m_work);
	EmitBroadcastWork();
}

void VifUnpackSSE_Base::EmitS8()
{
	if (m_iteration == 0)
		EmitExtendBytes(m_work);
	EmitBroadcastWork();
}

void VifUnpackSSE_Base::EmitV2_32()
{
	if (m_iteration == 0)
	{
		EmitLoad(m_work);
		// 0x44 selects lanes 0, 1, 0, 1, so z and w repeat x and y; 0xEE below does the same with
		// the group's second pair, lanes 2 and 3.
		if (!SkipsInput())
			SIMD::PSHUFD.EmitImm(m_result, m_work, 0x44);
	}
	else if (!SkipsInput())
	{
		SIMD::PSHUFD.EmitImm(m_result, m_work, 0xEE);
	}
	if (!SkipsInput() && m_startFlag != 0)
		EmitZeroW();
}

void VifUnpackSSE_Base::EmitV2_16()
{
	if (m_iteration == 0)
	{
		EmitExtendHalves(m_work);
		if (!SkipsInput())
			SIMD::PSHUFD.EmitImm(m_result, m_work, 0x44);
	}
	else if (!SkipsInput())
	{
		SIMD::PSHUFD.EmitImm(m_result, m_work, 0xEE);
	}
}

void VifUnpackSSE_Base::EmitV2_8()
{
	if (m_iteration == 0)
	{
		EmitExtendBytes(m_work);
		if (!SkipsInput())
			SIMD::PSHUFD.EmitImm(m_result, m_work, 0x44);
	}
	else if (!SkipsInput())
	{
		SIMD::PSHUFD.EmitImm(m_result, m_work, 0xEE);
	}
}

void VifUnpackSSE_Base::EmitV3_32()
{
	if (SkipsInput())
		return;
	EmitLoad(m_result);
	// The load brings in four dwords for a three-dword element, so w holds the next element's x
	// unless it is zeroed here.
	if (m_iteration != m_startFlag)
		EmitZeroW();
}

void VifUnpackSSE_Base::EmitV3_16()
{
	if (SkipsInput())
		return;
	EmitExtendHalves(m_result);
	// The count starts at 1 in a block. With start offset 1, w is zeroed at counts 2, 16 and 18,
	// where count / 4 - 1 is 3 modulo 4; odd counts keep the loaded w.
	if ((m_iteration & 1) == 0 && ((m_iteration / 4 - m_startFlag) & 3) == 3)
		EmitZeroW();
}

void VifUnpackSSE_Base::EmitV3_8()
{
	if (SkipsInput())
		return;
	EmitExtendBytes(m_result);
	// With start flag 1 only a block's first vector, count 1, keeps the loaded w; with 0 no vector
	// does.
	if (m_iteration != m_startFlag)
		EmitZeroW();
}

void VifUnpackSSE_Base::EmitV4_32()
{
	if (!SkipsInput())
		EmitLoad(m_result);
}

void VifUnpackSSE_Base::EmitV4_16()
{
	if (!SkipsInput())
		EmitExtendHalves(m_result);
}

void VifUnpackSSE_Base::EmitV4_8()
{
	if (!SkipsInput())
		EmitExtendBytes(m_result);
}

void VifUnpackSSE_Base::EmitV4_5()
{
	if (SkipsInput())
		return;
	// x = bits 0-4, y = 5-9, z = 10-14 (each times 8), w = bit 15 (times 128): each field is brought
	// to bits 3-7 (7 for w) of its lane and the rest cut off at the end.
	EmitMOVD_XM(m_work, Source().WithSize(4));
	SIMD::PSHUFD.EmitImm(m_work, m_work, 0);
	SIMD::PSLL.D.EmitImm(m_work, m_work, 3);
	EmitSIMDMove_RR(SIMD::MOVAPS, m_result, m_work);
	static constexpr int lanes[3] = {4, 2, 1};
	// Each pass works on what the last one left, and the shift by 8 drops the 3 added bits plus
	// the 5 of the field already taken. The element 0x8421 has 1 in every field and gives 8, 8, 8,
	// 128.
	for (int i = 0; i < 3; i++)
	{
		SIMD::PSRL.D.EmitImm(m_work, m_work, 8);
		SIMD::PSLL.D.EmitImm(m_work, m_work, i == 2 ? 7 : 3);
		mVUMergeMasked(m_result, m_work, lanes[i]);
	}
	SIMD::PSLL.D.EmitImm(m_result, m_result, 24);
	SIMD::PSRL.D.EmitImm(m_result, m_result, 24);
}

// Start flag 1 with m_iteration left at 0 makes V2-32 and all V3 formats zero w in these
// functions.
VifUnpackSSE_Simple::VifUnpackSSE_Simple(uint32_t vif, bool usn, bool mask, int32_t cycle_row)
	: VifUnpackSSE_Base(usn, mask, 1)
	, m_vif(vif)
	, m_cycleRow(cycle_row)
{
}

// Stores (input & keep) | fill | (old & oldKeep). The tables are read when the function runs, so a
// new mask needs no new code, but their address is built in, which is why masked functions exist
// per VIF.
void VifUnpackSSE_Simple::EmitMaskedStore(const RegOperand& reg)
{
	const int c = m_cycleRow < 3 ? m_cycleRow : 3;
	const RegOperand old = xmm3;
	EmitSIMDImplMem(SIMD::MOVAPS.aligned_load, old, old, Dest(), 0);
	EmitLoadAddress(rax, &vifWriteMaskTables[m_vif]);
	SIMD::PAND.Emit2Mem(reg, Mem(rax, offsetof(VifWriteMaskTables, keep) + 16 * c));
	SIMD::PAND.Emit2Mem(old, Mem(rax, offsetof(VifWriteMaskTables, oldKeep) + 16 * c));
	SIMD::POR.Emit2Mem(reg, Mem(rax, offsetof(VifWriteMaskTables, fill) + 16 * c));
	SIMD::POR.Emit2(reg, old);
	EmitSIMDImplMem(SIMD::MOVAPS.aligned_store, reg, reg, Dest(), 0);
}

bool vifUnpackSSE_Init()
{
	Console::VerboseWriteLn("Generating SSE-optimized unpacking functions for VIF interpreters...");

	uint8_t* const region = SysMemory::GetCodePtr(HostMemoryMap::VIFUnpackRecOffset);
	if (!region)
	{
		Console::Error("VIF: no code area for the unpack functions; the loops write field by field.");
		for (auto& table : vifGeneratedUnpacks)
			for (VifGeneratedUnpack& fn : table)
				fn = nullptr;
		return false;
	}
	SetBaseDataPtr(nullptr);
	SetCodePtr(region);

	// VIF 0 must come first in the innermost loop, since VIF1's unmasked entries are copied from
	// it.
	for (int usn = 0; usn < 2; usn++)
		for (int mask = 0; mask < 2; mask++)
			for (int row = 0; row < 4; row++)
				for (uint32_t vif = 0; vif < 2; vif++)
				{
					// USN 1, mask 1, row 2 and format 12 give 128 + 64 + 2 + 48 = 242; the largest
					// index is 255.
					const uint32_t base = usn * 128 + mask * 64 + row;
					if (!mask && vif == 1)
					{
						// Without the mask nothing is read from a VIF's tables: VIF1 shares VIF0's.
						for (int format = 0; format < 16; format++)
							vifGeneratedUnpacks[1][base + format * 4] = vifGeneratedUnpacks[0][base + format * 4];
						continue;
					}
					// One generator can serve all formats because emitting a single vector changes
					// none of its counters or displacements.
					VifUnpackSSE_Simple gen(vif, usn != 0, mask != 0, row);
					for (int format = 0; format < 16; format++)
					{
						VifGeneratedUnpack& entry = vifGeneratedUnpacks[vif][base + format * 4];
						if (vifUnpackElementSize[format] == 0)
						{
							entry = nullptr;
							continue;
						}
						entry = reinterpret_cast<VifGeneratedUnpack>(GetCodePtr());
						if (vifFormatUsesZero(format))
							SIMD::PXOR.Emit2(xmm2, xmm2);
						gen.EmitUnpack(format);
						gen.EmitStore();
						EmitRET();
					}
				}

	const size_t emitted = static_cast<size_t>(GetCodePtr() - region);
	Console::VerboseWriteLn("Unpack function generation complete.  Generated function statistics:");
	Console::VerboseWriteLn("  Reserved buffer    : %zu bytes @ 0x%016llX\n  x86 code generated : %zu bytes\n",
		static_cast<size_t>(HostMemoryMap::VIFUnpackRecSize),
		static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(region)), emitted);
	return true;
}
