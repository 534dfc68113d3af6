/*
 * Tracks which host registers hold which VU registers while a block is compiled, and emits the
 * loads and stores this requires. An instruction acquires its registers, which marks them needed
 * and so protects them from eviction, emits its code, and then clears the mark; a written value
 * usually stays in the host register and reaches memory only when its mapping is evicted or
 * flushed. In macro mode the host registers are shared with the register cache in xmmregs and
 * x86regs, so each mapping is mirrored there and the cache chooses the registers. Outside that
 * mode the allocator evicts the least recently used one itself.
 */
#include "core/x86/microVU_Alloc.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/VU/VU.h"
#include "core/x86/iCore.h"
#include "core/x86/microVU.h"
#include "core/x86/microVUMisc.h"

using namespace x86Emitter;

namespace
{
	RegOperand AllocXmm(int id)
	{
		return RegOperand{16, id};
	}
	RegOperand AllocGpr32(int id)
	{
		return RegOperand{4, id};
	}
	bool SingleFieldMask(int xyzw)
	{
		return xyzw == 1 || xyzw == 2 || xyzw == 4 || xyzw == 8;
	}
} // namespace

MicroVURegAlloc::MicroVURegAlloc(uint32_t unit_index)
	: m_unitIndex(unit_index)
{
	for (int i = 0; i < XMM_SLOTS; i++)
		ResetXmm(i);
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		// ResetGpr carries the usable mark over, so the mark has to be set after it.
		ResetGpr(i);
		m_gpr[i].usable = 1;
	}
	// EAX and ECX are microVU's temporaries, RSP the stack, R12-R15 the status instances.
	for (int id : {0, 1, 4, 12, 13, 14, 15})
		m_gpr[id].usable = 0;
	UpdateUsable();
}

void MicroVURegAlloc::UpdateUsable()
{
	// RBX addresses the base data while the emitter has a base data pointer.
	m_gpr[3].usable = GetBaseDataPtr() == nullptr;
	m_gpr[5].usable = 1;
}

// In macro mode a mapping that ends also ends the register cache's slot of the same register; the
// values were stored (or are not wanted) by then.
void MicroVURegAlloc::ResetXmm(int id)
{
	if (m_macroMode && xmmregs[id].inuse && xmmregs[id].type == XmmSlotVuVector)
	{
		xmmregs[id].inuse = 0;
		xmmregs[id].mode = 0;
	}
	// vfReg -1 means bound to no VU register. xyzw holds the fields changed since the load: 0 is a
	// clean copy, 15 a vector written whole.
	m_xmm[id] = MicroVUXmmMapping{-1, 0, 0, 0, 0};
}

void MicroVURegAlloc::ResetGpr(int id)
{
	if (m_macroMode && x86regs[id].inuse && x86regs[id].type == X86SlotVuInt)
	{
		x86regs[id].inuse = 0;
		x86regs[id].mode = 0;
	}
	// The usable mark describes the host register, not its content, so it outlives the mapping.
	const uint8_t usable = m_gpr[id].usable;
	m_gpr[id] = MicroVUGprMapping{-1, 0, 0, 0, 0, usable};
}

void MicroVURegAlloc::MirrorXmm(int id)
{
	const MicroVUXmmMapping& m = m_xmm[id];
	// A mapping with no register, no user and no changed field has nothing to show, and the cache
	// slot may belong to something else.
	if (!m_macroMode || (m.vfReg < 0 && !m.needed && !m.xyzw))
		return;
	xmmRegSlot& slot = xmmregs[id];
	slot.inuse = 1;
	slot.type = XmmSlotVuVector;
	slot.reg = static_cast<int8_t>(m.vfReg);
	// Only VF1 and above with changed fields are marked for writing, so the cache has no reason to
	// store a VF0 copy or a temporary.
	slot.mode = static_cast<uint8_t>((m.vfReg > 0 && m.xyzw) ? (SlotModeRead | SlotModeWrite) : SlotModeRead);
	slot.needed = m.needed;
}

void MicroVURegAlloc::MirrorGpr(int id)
{
	const MicroVUGprMapping& m = m_gpr[id];
	if (!m_macroMode || (m.viReg < 0 && !m.needed))
		return;
	x86RegSlot& slot = x86regs[id];
	slot.inuse = 1;
	slot.type = X86SlotVuInt;
	slot.reg = static_cast<int8_t>(m.viReg);
	slot.mode = static_cast<uint8_t>(m.dirty ? (SlotModeRead | SlotModeWrite) : SlotModeRead);
	slot.needed = m.needed;
}

// The register cache sees every mapping as it is now: what it may evict, and what it must write back.
void MicroVURegAlloc::SyncNeeded()
{
	if (!m_macroMode)
		return;
	for (int i = 0; i < XMM_SLOTS; i++)
		MirrorXmm(i);
	for (int i = 0; i < GPR_SLOTS; i++)
		MirrorGpr(i);
}

void MicroVURegAlloc::Reset(bool macro_mode)
{
	// Leaving macro mode drops the mappings only: the register cache keeps its slots.
	m_macroMode = 0;
	m_iCoreXmmSlots = nullptr;
	for (int i = 0; i < XMM_SLOTS; i++)
		ResetXmm(i);
	for (int i = 0; i < GPR_SLOTS; i++)
		ResetGpr(i);
	UpdateUsable();
	if (!macro_mode)
		return;

	m_macroMode = 1;
	m_iCoreXmmSlots = xmmregs;
	for (int i = 0; i < XMM_SLOTS; i++)
	{
		xmmRegSlot& slot = xmmregs[i];
		if (!slot.inuse || slot.type != XmmSlotVuVector || slot.reg < 0)
			continue;
		// The cache knows only dirty or clean, so a dirty slot is taken over as a whole-vector
		// write. That is why partial writes must be resolved by FlushPartialForMacro before the
		// cache takes the registers back.
		m_xmm[i] = MicroVUXmmMapping{slot.reg, (slot.mode & SlotModeWrite) ? 15u : 0u, 0, 0, 0};
		slot.needed = 0;
	}
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		x86RegSlot& slot = x86regs[i];
		if (!slot.inuse || slot.type != X86SlotVuInt || slot.reg < 0)
			continue;
		m_gpr[i].viReg = slot.reg;
		m_gpr[i].dirty = (slot.mode & SlotModeWrite) ? 1 : 0;
		m_gpr[i].needed = 0;
		m_gpr[i].zeroExtended = 0;
		slot.needed = 0;
	}
}

void MicroVURegAlloc::FlushPartialForMacro()
{
	if (!m_macroMode)
		return;
	for (int i = 0; i < XMM_SLOTS; i++)
	{
		const xmmRegSlot& slot = xmmregs[i];
		if (!slot.inuse || slot.type != XmmSlotVuVector)
			continue;
		const MicroVUXmmMapping& m = m_xmm[i];
		// A dirty slot in the cache stands for all four fields, so a partial write cannot be left
		// there: writeBackReg stores just its fields and then frees the slot.
		if (m.vfReg > 0 && m.xyzw != 0 && m.xyzw != 15)
			writeBackReg(AllocXmm(i), false);
		else if (m.vfReg < 1)
			_releaseXMMreg(i);
		else
			MirrorXmm(i);
	}
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		// A slot of this type without a VI mapping is a temporary, so it is discarded.
		if (m_gpr[i].viReg < 0 && x86regs[i].inuse && x86regs[i].type == X86SlotVuInt)
			_discardX86reg(i);
		else if (m_gpr[i].viReg >= 0)
			MirrorGpr(i);
	}
	// Fully written registers stay in the cache as dirty VU0 registers, clean copies as cached ones.
	for (int i = 0; i < XMM_SLOTS; i++)
		m_xmm[i] = MicroVUXmmMapping{-1, 0, 0, 0, 0};
	// The mappings are overwritten directly, here and for the XMM registers above: macro mode is
	// still on, so ResetXmm and ResetGpr would also free the cache slots that are meant to
	// survive.
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		const uint8_t usable = m_gpr[i].usable;
		m_gpr[i] = MicroVUGprMapping{-1, 0, 0, 0, 0, usable};
	}
}

void MicroVURegAlloc::MacroSlotGone(bool xmm, int id)
{
	// Unlike ResetXmm and ResetGpr, this ends only the mapping: it emits no store and leaves the
	// cache slot alone.
	if (!m_macroMode)
		return;
	if (xmm)
	{
		if (id >= 0 && id < XMM_SLOTS)
			m_xmm[id] = MicroVUXmmMapping{-1, 0, 0, 0, 0};
		return;
	}
	if (id >= 0 && id < GPR_SLOTS)
	{
		const uint8_t usable = m_gpr[id].usable;
		m_gpr[id] = MicroVUGprMapping{-1, 0, 0, 0, 0, usable};
	}
}

int MicroVURegAlloc::PickXmmSlot(int vfReg)
{
	if (m_macroMode)
	{
		// The register cache chooses (never XMM15); a VU0 register it evicts ends its mapping here.
		SyncNeeded();
		const int x = _allocVFtoXMMreg(vfReg, 0);
		GSR_ASSERT_MSG(x >= 0 && x < XMM_SLOTS, "microVU macro: no XMM register");
		m_xmm[x] = MicroVUXmmMapping{-1, 0, 0, 0, 0};
		return x;
	}
	// A free register is taken first, otherwise the one with the lowest age, the clock value of
	// its last use. Ties go to the higher index: ages 4, 9, 4 pick slot 2. The victim is not
	// stored here, so the caller must call writeBackReg before overwriting it.
	for (int i = 0; i < XMM_SLOTS; i++)
		if (m_xmm[i].vfReg < 0 && !m_xmm[i].needed)
			return i;
	int best = -1;
	for (int i = 0; i < XMM_SLOTS; i++)
		if (!m_xmm[i].needed && (best < 0 || m_xmm[i].age <= m_xmm[best].age))
			best = i;
	GSR_ASSERT_MSG(best >= 0, "microVU: every XMM register is needed");
	return best;
}

int MicroVURegAlloc::PickGprSlot(int /*viReg*/)
{
	if (m_macroMode)
	{
		// Never EAX, ECX or R12 (the status flag), which the register cache keeps out of this request.
		SyncNeeded();
		const int n = _allocX86reg(X86SlotVuInt, -1, SlotModeAvoidMicroVU);
		GSR_ASSERT_MSG(n >= 0, "microVU macro: no general register");
		const uint8_t usable = m_gpr[n].usable;
		m_gpr[n] = MicroVUGprMapping{-1, 0, 0, 0, 0, usable};
		x86regs[n].mode = 0;
		return n;
	}
	int pick = -1;
	for (int i = 0; i < GPR_SLOTS && pick < 0; i++)
		if (m_gpr[i].usable && !m_gpr[i].needed && m_gpr[i].viReg < 0)
			pick = i;
	if (pick < 0)
	{
		for (int i = 0; i < GPR_SLOTS; i++)
			if (m_gpr[i].usable && !m_gpr[i].needed && (pick < 0 || m_gpr[i].age <= m_gpr[pick].age))
				pick = i;
	}
	GSR_ASSERT_MSG(pick >= 0, "microVU: every general register is needed");
	// Unlike PickXmmSlot, this stores the victim itself and returns a register with an empty
	// mapping.
	if (m_gpr[pick].dirty)
		StoreGpr(pick);
	ResetGpr(pick);
	return pick;
}

void MicroVURegAlloc::LoadI(const RegOperand& xmm)
{
	VURegisters& vu = vuRegs[m_unitIndex];
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		if (m_gpr[i].viReg == REG_I)
		{
			EmitMOVQ_XR(xmm, AllocGpr32(i));
			return;
		}
	}
	EmitMOVSS_RM(xmm, Mem(&vu.VI[REG_I].UL));
}

void MicroVURegAlloc::StoreXmm(int id)
{
	// The changed-field mask is not cleared here, that is up to the caller. A y-z store (mask 6)
	// also leaves the lanes rearranged, so the register cannot go on serving as a copy unless it
	// is turned back.
	VURegisters& vu = vuRegs[m_unitIndex];
	const MicroVUXmmMapping& m = m_xmm[id];
	// A single changed field sits in lane 0.
	if (m.vfReg == I_REG)
		EmitMOVSS_MR(Mem(&vu.VI[REG_I].UL), AllocXmm(id));
	else if (m.vfReg == ACC_REG)
		mVUSaveMasked(AllocXmm(id), Mem(&vu.ACC), m.xyzw, true);
	else
		mVUSaveMasked(AllocXmm(id), Mem(&vu.VF[m.vfReg]), m.xyzw, true);
}

void MicroVURegAlloc::StoreGpr(int id)
{
	const int vi = m_gpr[id].viReg;
	// Only VI1-VI15 are written, as 16 bits. For any other number no store is emitted and just the
	// dirty mark goes.
	if (vi > 0 && vi <= 15)
		EmitMOV_MR(Mem(&vuRegs[m_unitIndex].VI[vi].US[0], 2), RegOperand{2, id});
	m_gpr[id].dirty = 0;
}

RegOperand MicroVURegAlloc::AcquireVF(int loadReg, int writeReg, int xyzw, bool separateCopy)
{
	VURegisters& vu = vuRegs[m_unitIndex];
	m_clock++;
	if (loadReg > 0)
	{
		for (int i = 0; i < XMM_SLOTS; i++)
		{
			MicroVUXmmMapping& m = m_xmm[i];
			// A partly written register is no source: its single field may sit in lane 0 and its
			// other lanes need not hold the VU register's values. Only clean or wholly written
			// copies qualify.
			if (m.vfReg != loadReg || (m.xyzw != 0 && m.xyzw != 15))
				continue;
			int result = i;
			if (writeReg >= 0)
			{
				// A single-field result is computed in lane 0, so the wanted source field is moved
				// there: for y (mask 4), immediate 1 copies lane 1 to lane 0. For x nothing has to
				// move.
				const uint8_t shuffle = (xyzw == 4) ? 1 : (xyzw == 2) ? 2 : (xyzw == 1) ? 3 : 0;
				if (separateCopy)
				{
					// Keep the cached copy while a slot for the result is chosen.
					const uint8_t was_needed = m.needed;
					m.needed = 1;
					const int z = PickXmmSlot(writeReg);
					m.needed = was_needed;
					writeBackReg(AllocXmm(z), true);
					if (shuffle)
						SIMD::PSHUFD.EmitImm(AllocXmm(z), AllocXmm(i), shuffle);
					else
						EmitSIMDMove_RR(SIMD::MOVAPS, AllocXmm(z), AllocXmm(i));
					m.age = m_clock;
					m_xmm[z] = MicroVUXmmMapping{writeReg, static_cast<uint32_t>(xyzw), 0, 0, 0};
					result = z;
				}
				else
				{
					// The register changes its meaning, so a dirty old value must be stored first.
					// The exception is a whole write to the same register, which replaces every
					// field anyway.
					if (!(loadReg == writeReg && xyzw == 15))
						writeBackReg(AllocXmm(i), true);
					if (shuffle)
						SIMD::PSHUFD.EmitImm(AllocXmm(i), AllocXmm(i), shuffle);
					m_xmm[i] = MicroVUXmmMapping{writeReg, static_cast<uint32_t>(xyzw), 0, 0, 0};
				}
			}
			m_xmm[result].age = m_clock;
			m_xmm[result].needed = 1;
			if (writeReg >= 0)
				SupersedeCopies(result);
			SyncNeeded();
			return AllocXmm(result);
		}
	}

	const int x = PickXmmSlot(writeReg >= 0 ? writeReg : loadReg);
	// The picked register may still hold unsaved fields, so they are stored before the load
	// overwrites it. In macro mode the mapping is already empty and this emits nothing.
	writeBackReg(AllocXmm(x), true);
	const RegOperand reg = AllocXmm(x);
	if (writeReg >= 0)
	{
		if (loadReg == 0 && !(xyzw & 1))
			SIMD::PXOR.Emit2(reg, reg); // VF0's x, y and z are zero
		else if (loadReg == I_REG)
		{
			LoadI(reg);
			if (!SingleFieldMask(xyzw))
				EmitSHUFPS(reg, reg, reg, 0);
		}
		else if (loadReg == ACC_REG)
			mVULoadMasked(reg, Mem(&vu.ACC), xyzw);
		else if (loadReg >= 0)
			mVULoadMasked(reg, Mem(&vu.VF[loadReg]), xyzw);
		m_xmm[x] = MicroVUXmmMapping{writeReg, static_cast<uint32_t>(xyzw), 0, 0, 0};
	}
	else
	{
		if (loadReg == I_REG)
		{
			LoadI(reg);
			EmitSHUFPS(reg, reg, reg, 0);
		}
		else if (loadReg == ACC_REG)
			EmitSIMDMove_RM(SIMD::MOVAPS, reg, Mem(&vu.ACC));
		else if (loadReg >= 0)
			EmitSIMDMove_RM(SIMD::MOVAPS, reg, Mem(&vu.VF[loadReg]));
		m_xmm[x] = MicroVUXmmMapping{loadReg, 0, 0, 0, 0};
	}
	// This has to follow the assignments above, which clear the mark. The clamps use it to leave
	// VF0 values alone.
	m_xmm[x].fromVF0 = loadReg == 0;
	m_xmm[x].age = m_clock;
	m_xmm[x].needed = 1;
	if (writeReg >= 0)
		SupersedeCopies(x);
	SyncNeeded();
	return reg;
}

void MicroVURegAlloc::writeBackReg(const RegOperand& xmm, bool dropDuplicates)
{
	const int id = xmm.id;
	if (id < 0 || id >= XMM_SLOTS)
		return;
	MicroVUXmmMapping& m = m_xmm[id];
	// Temporaries and VF0 are never stored; fields written to them are simply dropped.
	if (m.vfReg < 1)
	{
		if (m.xyzw)
			ResetXmm(id);
		return;
	}
	if (m.xyzw)
		StoreXmm(id);
	if (dropDuplicates)
	{
		for (int i = 0; i < XMM_SLOTS; i++)
		{
			if (i == id || m_xmm[i].needed || m_xmm[i].vfReg != m.vfReg)
				continue;
			// Dropping a duplicate with a partial write loses its fields, so the case is reported.
			if (m_xmm[i].xyzw > 0 && m_xmm[i].xyzw < 15)
				Console::VerboseError("microVU Error: writeBackReg() [%d]", m.vfReg);
			ResetXmm(i);
		}
	}
	// After the store a wholly written register equals memory and stays on as a clean copy that is
	// no longer needed. A partial one does not hold the full vector and is released, and so is a
	// register that was clean to begin with.
	if (m.xyzw == 15)
	{
		m.xyzw = 0;
		m.needed = 0;
		m.age = m_clock;
		MirrorXmm(id);
	}
	else
		ResetXmm(id);
}

// A register written whole makes its other copies stale: one the instruction still reads becomes a
// clean copy (it is dropped when the write ends), any other is dropped now. Neither is stored: the
// write replaces every field.
void MicroVURegAlloc::SupersedeCopies(int target)
{
	const MicroVUXmmMapping& t = m_xmm[target];
	if (t.vfReg <= 0 || t.xyzw != 15)
		return;
	for (int k = 0; k < XMM_SLOTS; k++)
	{
		if (k == target || m_xmm[k].vfReg != t.vfReg)
			continue;
		if (m_xmm[k].needed)
			m_xmm[k].xyzw = 0;
		else
			ResetXmm(k);
	}
}

void MicroVURegAlloc::clearNeeded(const RegOperand& xmm)
{
	const int id = xmm.id;
	if (id < 0 || id >= XMM_SLOTS)
		return;
	// Ends an instruction's use of the register. A clean one just becomes evictable, a whole write
	// stays cached and dirty, and a partial write is merged into another cached copy or, if there
	// is none, stored at once.
	MicroVUXmmMapping& m = m_xmm[id];
	m.needed = 0;
	if (m.xyzw == 0)
	{
		if (m_macroMode && m.vfReg < 0)
			ResetXmm(id);
		else
			MirrorXmm(id);
		return;
	}
	// Results aimed at VF0 or at a temporary are discarded.
	if (m.vfReg <= 0)
	{
		ResetXmm(id);
		return;
	}
	// merge is 0 for a whole write, 1 for a partial write still looking for a copy, and 2 once it
	// has been merged.
	int merge = (m.xyzw < 15) ? 1 : 0;
	for (int i = 0; i < XMM_SLOTS; i++)
	{
		if (i == id || m_xmm[i].vfReg != m.vfReg)
			continue;
		if (m_xmm[i].xyzw > 0 && m_xmm[i].xyzw < 15)
			Console::VerboseError("microVU Error: clearNeeded() [%d]", m.vfReg);
		if (merge == 1)
		{
			// Writing y of VF5 while another slot caches VF5 inserts lane 0 into that slot's lane
			// 1. The slot then holds the complete current vector, which memory does not, hence the
			// mask 15.
			mVUMergeMasked(AllocXmm(i), AllocXmm(id), m.xyzw, true);
			m_xmm[i].xyzw = 15;
			m_xmm[i].age = m_clock;
			merge = 2;
		}
		else if (!(m_xmm[i].needed && m_xmm[i].xyzw > 0 && m_xmm[i].xyzw < 15))
			ResetXmm(i); // a partial write still in progress merges into this copy when it ends
	}
	if (merge == 2)
		ResetXmm(id);
	else if (merge == 1)
		writeBackReg(xmm, true);
	SyncNeeded();
}

void MicroVURegAlloc::ClearNeededGPR(const RegOperand& gpr)
{
	if (gpr.id < 0 || gpr.id >= GPR_SLOTS)
		return;
	// No store happens here: a dirty VI register stays cached until it is evicted or flushed.
	m_gpr[gpr.id].needed = 0;
	if (!m_macroMode)
		return;
	// A temporary leaves the register cache at once; a VI register stays cached there.
	if (m_gpr[gpr.id].viReg < 0)
		ResetGpr(gpr.id);
	else
		MirrorGpr(gpr.id);
}

void MicroVURegAlloc::LoadVIBackup(const RegOperand& reg, int viReg)
{
	// Saves the VI value found in memory, so it is right only when no host register holds a newer
	// one. `reg` serves as scratch and is overwritten.
	MicroVUState& mVU = mVUGetState(m_unitIndex);
	EmitMOVX16_RM(false, reg, Mem(&vuRegs[m_unitIndex].VI[viReg].US[0], 2));
	EmitMOV_MR(Mem(&mVU.delaySlotVI, 4), reg);
}

void MicroVURegAlloc::UnbindVI(int viReg, bool& backup)
{
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		if (m_gpr[i].viReg != viReg)
			continue;
		// The cached value may be newer than memory, so the backup is taken from it. Clearing
		// `backup` tells the caller that nothing is left to save.
		if (backup)
		{
			EmitMOV_MR(Mem(&mVUGetState(m_unitIndex).delaySlotVI, 4), AllocGpr32(i));
			backup = false;
		}
		// The old value is about to be overwritten: it is not written back.
		if (m_gpr[i].needed)
		{
			m_gpr[i].viReg = -1;
			m_gpr[i].dirty = 0;
			m_gpr[i].zeroExtended = 0;
		}
		else
			ResetGpr(i);
	}
}

RegOperand MicroVURegAlloc::AcquireVI(int loadReg, int writeReg, bool backup, bool zeroExtend)
{
	VURegisters& vu = vuRegs[m_unitIndex];
	MicroVUState& mVU = mVUGetState(m_unitIndex);
	m_clock++;

	if (writeReg == 0)
	{
		// Writes to VI0 are discarded: a zeroed temporary stands for it.
		const int n = PickGprSlot(-1);
		EmitGroup1_RR(ALU::XOR, AllocGpr32(n), AllocGpr32(n));
		m_gpr[n].viReg = -1;
		m_gpr[n].needed = 1;
		m_gpr[n].dirty = 0;
		m_gpr[n].zeroExtended = 1;
		m_gpr[n].age = m_clock;
		SyncNeeded();
		return AllocGpr32(n);
	}

	int r = -1;
	if (loadReg >= 0)
		for (int i = 0; i < GPR_SLOTS && r < 0; i++)
			if ((m_macroMode || m_gpr[i].usable) && m_gpr[i].viReg == loadReg)
				r = i;

	int result;
	if (r >= 0)
	{
		m_gpr[r].age = m_clock;
		result = r;
		if (writeReg >= 0 && writeReg == loadReg)
		{
			// The caller's write may leave anything in the upper half, so the value no longer
			// counts as zero-extended.
			m_gpr[r].dirty = 1;
			m_gpr[r].zeroExtended = 0;
		}
		else if (writeReg >= 0)
		{
			// The order matters: first the old copy of writeReg is unbound and, if cached, backed
			// up. Then the source is protected while a register is picked. A backup still due goes
			// through that new register, so it must come before the copy into it.
			UnbindVI(writeReg, backup);
			const uint8_t was_needed = m_gpr[r].needed;
			m_gpr[r].needed = 1;
			const int n = PickGprSlot(writeReg);
			m_gpr[r].needed = was_needed;
			if (backup)
			{
				LoadVIBackup(AllocGpr32(n), writeReg);
				backup = false;
			}
			if (zeroExtend)
				EmitMOVX16_RR(false, AllocGpr32(n), RegOperand{2, r});
			else
				EmitMOV_RR(AllocGpr32(n), AllocGpr32(r));
			m_gpr[n].viReg = writeReg;
			m_gpr[n].dirty = 1;
			m_gpr[n].zeroExtended = zeroExtend;
			m_gpr[n].age = m_clock;
			result = n;
		}
		else if (zeroExtend && !m_gpr[r].zeroExtended)
		{
			EmitMOVX16_RR(false, AllocGpr32(r), RegOperand{2, r});
			m_gpr[r].zeroExtended = 1;
		}
		m_gpr[result].needed = 1;
		// Here the backup is still due only if no separate result register was made, so `result`
		// holds the old value and the caller has not changed it yet.
		if (backup)
			EmitMOV_MR(Mem(&mVU.delaySlotVI, 4), AllocGpr32(result));
		SyncNeeded();
		return AllocGpr32(result);
	}

	if (writeReg >= 0)
		UnbindVI(writeReg, backup);
	const int n = PickGprSlot(loadReg);
	const RegOperand reg = AllocGpr32(n);
	// The new register doubles as scratch for the backup, so this must precede the load of loadReg
	// into it.
	if (backup && writeReg > 0 && writeReg != loadReg && loadReg >= 0)
	{
		LoadVIBackup(reg, writeReg);
		backup = false;
	}
	if (loadReg > 15)
	{
		// Pseudo registers (I, Q, ...) are 32 bits wide.
		EmitMOV_RM(reg, Mem(&vu.VI[loadReg].UL, 4));
	}
	else if (loadReg > 0)
		EmitMOVX16_RM(false, reg, Mem(&vu.VI[loadReg].US[0], 2));
	else if (loadReg == 0)
		EmitGroup1_RR(ALU::XOR, reg, reg);
	m_gpr[n].viReg = loadReg >= 0 ? loadReg : -1;
	// VI0-VI15 arrive with a clear upper half, from the 16-bit load or the XOR. The 32-bit pseudo
	// registers do not qualify.
	m_gpr[n].zeroExtended = loadReg >= 0 && loadReg <= 15;
	if (writeReg >= 0)
	{
		// Two cases are left: nothing was loaded, so the old value comes from memory, or loadReg
		// equals writeReg and the register holds it already.
		if (backup)
		{
			if (loadReg < 0)
				LoadVIBackup(reg, writeReg);
			else
				EmitMOV_MR(Mem(&mVU.delaySlotVI, 4), reg);
		}
		m_gpr[n].viReg = writeReg;
		m_gpr[n].dirty = 1;
		m_gpr[n].zeroExtended = 0;
	}
	m_gpr[n].age = m_clock;
	m_gpr[n].needed = 1;
	SyncNeeded();
	return reg;
}

void MicroVURegAlloc::WriteBackAll(bool release)
{
	for (int i = 0; i < XMM_SLOTS; i++)
	{
		// Without `release`, wholly written vectors stay as clean copies and general registers
		// keep their mappings, no longer dirty. With it, temporaries and needed registers are
		// dropped as well.
		writeBackReg(AllocXmm(i), true);
		if (release)
			ResetXmm(i);
	}
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		if (m_gpr[i].dirty)
			StoreGpr(i);
		if (release)
			ResetGpr(i);
	}
}

void MicroVURegAlloc::WriteBackAllKeep()
{
	for (int i = 0; i < XMM_SLOTS; i++)
	{
		// The stores are emitted but the mappings and their dirty marks do not change, so the same
		// values are stored again when the mappings end.
		if (m_xmm[i].vfReg > 0 && m_xmm[i].xyzw)
		{
			StoreXmm(i);
			// The y-z store turns the register; turn it back, compilation goes on with it.
			if (m_xmm[i].vfReg != I_REG && m_xmm[i].xyzw == 6)
				SIMD::PSHUFD.EmitImm(AllocXmm(i), AllocXmm(i), 0xD2);
		}
	}
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		const int vi = m_gpr[i].viReg;
		// StoreGpr is not used because it would clear the dirty mark.
		if (m_gpr[i].dirty && vi > 0 && vi <= 15)
			EmitMOV_MR(Mem(&vuRegs[m_unitIndex].VI[vi].US[0], 2), RegOperand{2, i});
	}
}

void MicroVURegAlloc::WriteBackVolatile(bool release)
{
	// XMM0-XMM5 and the general registers listed below are those a called function may overwrite
	// under the Windows x64 convention.
	for (int i = 0; i <= 5; i++)
	{
		writeBackReg(AllocXmm(i), true);
		if (release || !m_xmm[i].needed)
			ResetXmm(i);
	}
	for (int i : {0, 1, 2, 8, 9, 10, 11})
	{
		if (m_gpr[i].dirty)
			StoreGpr(i);
		// A needed general register is stored but stays mapped unless `release` is set.
		if (release || !m_gpr[i].needed)
			ResetGpr(i);
	}
}

void MicroVURegAlloc::DropI()
{
	for (int i = 0; i < XMM_SLOTS; i++)
		if (m_xmm[i].vfReg == I_REG)
			ResetXmm(i);
}
