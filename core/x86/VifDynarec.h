// The UNPACK recompiler: every complete UNPACK runs as one block of generated code that writes all
// of its vectors with the CYCLE pattern, MASK and MODE resolved at compile time. Blocks are kept per
// VIF by shape (HashBucket) in the VIF's own code region and reused; an UNPACK that would run past
// the end of VU data memory goes to the loops (vifInterpretUnpack) instead.
#pragma once

#include "core/x86/VifUnpackSSE.h"
#include "core/x86/Vif_HashBucket.h"

#include <cstdint>

// The recompiler's part of a VIF's unpack context.
struct VifDynarecContext
{
	uint32_t index; // VIF 0 or 1
	uint8_t* codeWrite; // where the next block goes; null when the VIF has no code region
	uint8_t* codeEnd; // past this a compile first empties the region
	HashBucket bucket;
};
extern VifDynarecContext vifDynarecContext[2];

// Bytes of a VIF's code region below the end pointer; the rest is room for the block being compiled
// when the limit is reached.
constexpr uint32_t VIF_DYNAREC_CODE_LIMIT = 0x7C0000;

// A compiled block: (destination in VU data memory, input).
using VifBlockFunction = void(__attribute__((ms_abi)) *)(uint8_t* dest, const uint8_t* src);

class VifUnpackSSE_Dynarec final : public VifUnpackSSE_Base
{
public:
	VifUnpackSSE_Dynarec(const VifDynarecContext& context, const VifBlock& block);
	~VifUnpackSSE_Dynarec() override;

	bool SkipsStore() const override { return m_skipStore; }
	bool SkipsInput() const override { return m_skipInput; }
	bool StoresPlain() const override { return m_mode == 0 && !m_mask; }
	void EmitMaskedStore(const x86Emitter::RegOperand& reg) override;

	// Emits the whole block at the emitter's write pointer.
	void EmitBlock();

private:
	// The row of the mask key that applies to the current vector.
	uint32_t MaskRow() const;

	bool m_filling;
	int32_t m_mode;
	bool m_skipStore = false;
	bool m_skipInput = false;
	x86Emitter::RegOperand m_rowBase = x86Emitter::rax;
	const VifDynarecContext& m_context;
	const VifBlock& m_block;
	int32_t m_cycle = 0;
	// COL of cycle rows 0-3, ROW, and a temporary; invalid when not allocated.
	x86Emitter::RegOperand m_colReg[4] = {x86Emitter::noreg, x86Emitter::noreg, x86Emitter::noreg, x86Emitter::noreg};
	x86Emitter::RegOperand m_rowReg = x86Emitter::noreg;
	x86Emitter::RegOperand m_tempReg = x86Emitter::noreg;
};

// Writes one complete UNPACK of VIF0 or VIF1 from `data` (the VIF's state and registers describe it).
void vif0DynarecUnpack(const uint8_t* data, bool filling);
void vif1DynarecUnpack(const uint8_t* data, bool filling);

// Frees all blocks of the VIF, allocates fresh chains and restarts its code region.
void vifDynarecReset(uint32_t index);
// Frees all blocks of the VIF.
void vifDynarecShutdown(uint32_t index);

// The recompiler as the unpack engine's hook (vifSetUnpackRecompiler).
void vifDynarecInstall();
