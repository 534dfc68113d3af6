// The UNPACK code generator: emits the SSE code that loads one vector of each UNPACK format,
// expands it to four 32-bit fields and stores it. VifUnpackSSE_Simple makes the stand-alone
// per-vector functions of the unpack loops (vifGeneratedUnpacks); VifUnpackSSE_Dynarec
// (VifDynarec.h) builds whole UNPACKs from the same pieces.
//
// Emitted code addresses the destination quadword from RCX and the source element from RDX (the
// first two arguments of the Windows x64 convention), each plus a displacement the generator keeps.
#pragma once

#include "common/emitter/x86emitter.h"

#include <cstdint>

class VifUnpackSSE_Base
{
public:
	VifUnpackSSE_Base(bool usn, bool mask, int32_t start_flag);
	virtual ~VifUnpackSSE_Base();

	// Emits the load and expansion of one vector of `format` into the result register. The invalid
	// formats (3, 7, 11) log a warning and emit nothing.
	virtual void EmitUnpack(int format);
	// True when nothing may be written for the current vector.
	virtual bool SkipsStore() const = 0;
	// True when no field of the current vector takes input.
	virtual bool SkipsInput() const = 0;
	// True when the result is stored whole, without mask or mode.
	virtual bool StoresPlain() const = 0;
	virtual void EmitStore();
	virtual void EmitMaskedStore(const x86Emitter::RegOperand& reg) = 0;

	virtual void EmitShiftRight(const x86Emitter::RegOperand& reg, int count);
	virtual void EmitExtendBytes(const x86Emitter::RegOperand& reg);
	virtual void EmitExtendHalves(const x86Emitter::RegOperand& reg);

	virtual void EmitS32();
	virtual void EmitS16();
	virtual void EmitS8();
	virtual void EmitV2_32();
	virtual void EmitV2_16();
	virtual void EmitV2_8();
	virtual void EmitV3_32();
	virtual void EmitV3_16();
	virtual void EmitV3_8();
	virtual void EmitV4_32();
	virtual void EmitV4_16();
	virtual void EmitV4_8();
	virtual void EmitV4_5();

protected:
	x86Emitter::IndirectOperand Dest() const { return x86Emitter::Mem(x86Emitter::rcx, m_destDisp); }
	x86Emitter::IndirectOperand Source() const { return x86Emitter::Mem(x86Emitter::rdx, m_srcDisp); }
	void EmitLoad(const x86Emitter::RegOperand& reg);
	// The S formats: lane `m_iteration` of the work register to every lane of the result.
	void EmitBroadcastWork();
	// Lane w of the result from the zero register.
	void EmitZeroW();

	bool m_usn;
	bool m_mask;
	// Position of the vector within the group that shares one source load (S and V2 formats), or
	// the V3 counter of the w rule.
	int32_t m_iteration = 0;
	int32_t m_startFlag;
	int32_t m_destDisp = 0;
	int32_t m_srcDisp = 0;
	x86Emitter::RegOperand m_zero = x86Emitter::xmm2;
	x86Emitter::RegOperand m_work = x86Emitter::xmm1;
	x86Emitter::RegOperand m_result = x86Emitter::xmm0;
};

// One vector per call, for the loops: the mask comes from the VIF's write-mask tables.
class VifUnpackSSE_Simple final : public VifUnpackSSE_Base
{
public:
	VifUnpackSSE_Simple(uint32_t vif, bool usn, bool mask, int32_t cycle_row);

	bool SkipsStore() const override { return false; }
	bool SkipsInput() const override { return false; }
	bool StoresPlain() const override { return !m_mask; }
	void EmitMaskedStore(const x86Emitter::RegOperand& reg) override;

private:
	uint32_t m_vif;
	int32_t m_cycleRow;
};

// True for V2-32 and the V3 formats, whose w may come from the zero register.
constexpr bool vifFormatUsesZero(int format)
{
	return format == 4 || format == 8 || format == 9 || format == 10;
}

// Generates every function of vifGeneratedUnpacks into the code area's unpack region. Called once
// when the CPU thread starts, before any unpack runs. False (reported, the table left empty so that
// the loops keep to the field functions) when the code area is not available.
bool vifUnpackSSE_Init();
