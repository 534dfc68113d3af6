// microVU's register allocator: caches VF registers (and ACC and I) in XMM0-XMM14 and VI registers
// in general registers while a block is emitted, and writes what was changed back to the unit's
// VU register file.
//
// Fixed host registers while microVU code runs: XMM15 holds Q and P; EAX and ECX are temporaries;
// R12D-R15D hold the four status-flag instances; RSP is the stack; RBX is the base register while
// the emitter has a base data pointer. The rest is handed out.
//
// In COP2 macro mode (one VU0 instruction inside EE code) the allocator works over the EE
// recompiler's register cache: the cache picks the host registers, and every mapping made here is
// mirrored into the cache's slot of the same register, so that both agree on what each holds.
#pragma once

#include "common/emitter/x86emitter.h"

#include <cstdint>

struct MicroVUXmmMapping
{
	int32_t vfReg; // 0-31 VF, 32 ACC, 33 I, -1 none or temporary
	uint32_t xyzw; // fields changed and not written back; 0 clean, 15 all
	uint32_t age;
	uint8_t needed; // used by the current instruction
	uint8_t fromVF0;
};

struct MicroVUGprMapping
{
	int32_t viReg; // 0-15 VI; higher: cached pseudo registers never written back; -1 none
	uint32_t age;
	uint8_t needed;
	uint8_t dirty;
	uint8_t zeroExtended; // the upper 16 bits are known to be 0
	uint8_t usable;
};

class MicroVURegAlloc
{
public:
	static constexpr int XMM_SLOTS = 15;
	static constexpr int GPR_SLOTS = 16;
	static constexpr int32_t ACC_REG = 32;
	static constexpr int32_t I_REG = 33;

	explicit MicroVURegAlloc(uint32_t unit_index);

	// Empties every mapping (keeping which general registers may be used) at a block start. In
	// macro mode the VU0 registers the EE register cache holds become this allocator's mappings.
	void Reset(bool macro_mode = false);

	// The end of a macro instruction: partly written registers are stored, temporaries leave the
	// register cache, and the cache alone describes the VU0 registers it keeps.
	void FlushPartialForMacro();
	// The register cache dropped the slot of a host register (macro mode only).
	void MacroSlotGone(bool xmm, int id);

	// An XMM register holding VF `loadReg` (32 ACC, 33 I, -1 nothing) and/or standing for the
	// fields `xyzw` of `writeReg`. Marked needed until clearNeeded.
	x86Emitter::RegOperand AcquireVF(int loadReg, int writeReg = -1, int xyzw = 0, bool separateCopy = true);
	// A general register holding VI `loadReg` and/or standing for VI `writeReg`; with `backup` the
	// old value of `writeReg` goes to the unit's delaySlotVI first.
	x86Emitter::RegOperand AcquireVI(int loadReg, int writeReg = -1, bool backup = false, bool zeroExtend = false);

	void clearNeeded(const x86Emitter::RegOperand& xmm);
	void ClearNeededGPR(const x86Emitter::RegOperand& gpr);
	void writeBackReg(const x86Emitter::RegOperand& xmm, bool dropDuplicates = true);

	// Forgets every XMM copy of the I register without writing it back (a new immediate replaces it).
	void DropI();

	void WriteBackAll(bool release);
	void WriteBackAllKeep();
	void WriteBackVolatile(bool release);

	int PickXmmSlot(int vfReg);
	int PickGprSlot(int viReg);

	const MicroVUXmmMapping& GetXmm(int id) const { return m_xmm[id]; }
	const MicroVUGprMapping& GetGpr(int id) const { return m_gpr[id]; }

private:
	void ResetXmm(int id);
	void ResetGpr(int id);
	void UpdateUsable();
	void LoadI(const x86Emitter::RegOperand& xmm);
	void StoreXmm(int id);
	void StoreGpr(int id);
	void UnbindVI(int viReg, bool& backup);
	void LoadVIBackup(const x86Emitter::RegOperand& reg, int viReg);
	void MirrorXmm(int id);
	void MirrorGpr(int id);
	void SyncNeeded();
	void SupersedeCopies(int target);

	MicroVUXmmMapping m_xmm[XMM_SLOTS];
	MicroVUGprMapping m_gpr[GPR_SLOTS];
	uint32_t m_clock = 0;
	uint32_t m_unitIndex;
	void* m_iCoreXmmSlots = nullptr;
	uint8_t m_macroMode = 0;
};
