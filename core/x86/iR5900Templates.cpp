#include "core/x86/iR5900Templates.h"

#include "core/InstructionFields.h"
#include "core/R5900.h"

namespace
{
	int CodeRs() { return static_cast<int>(InstructionFields::Rs(cpuRegs.code)); }
	int CodeRt() { return static_cast<int>(InstructionFields::Rt(cpuRegs.code)); }
	int CodeRd() { return static_cast<int>(InstructionFields::Rd(cpuRegs.code)); }
	int CodeFs() { return CodeRd(); }
	int CodeFt() { return CodeRt(); }
	int CodeFd() { return static_cast<int>(InstructionFields::Fd(cpuRegs.code)); }

	uint32_t TmplBit(int gpr)
	{
		return (gpr >= 0 && gpr < 32) ? (1u << gpr) : 0;
	}

	bool TmplUsedLater(const uint8_t* usage, int reg, int count)
	{
		return recCurInstInfo && reg >= 0 && reg < count && (usage[reg] & (EEInfoUsed | EEInfoLastUse)) == EEInfoUsed;
	}

	bool TmplGPRUsedLater(int gpr)
	{
		return recCurInstInfo && TmplUsedLater(recCurInstInfo->gpr, gpr, 34);
	}

	bool TmplFPRUsedLater(int fpr)
	{
		return recCurInstInfo && TmplUsedLater(recCurInstInfo->fpr, fpr, 33);
	}

	// A constant that a 64-bit operation cannot take as a sign-extended 32-bit immediate.
	bool TmplNeedsRegister(int gpr)
	{
		const int64_t v = static_cast<int64_t>(recConstValues[gpr]);
		return v < INT32_MIN || v > INT32_MAX;
	}

	// The destination becomes a known constant (computed by the constant generator).
	void TmplMakeConst(int gpr)
	{
		_releaseGPRtoX86reg(gpr, SlotReleaseDiscard);
		_releaseGPRtoXMMreg(gpr, SlotReleaseFree);
		recConstMask |= TmplBit(gpr);
		recConstFlushedMask &= ~TmplBit(gpr);
	}

	// The x86 register of a source: its slot, or a new one when it is worth loading.
	int TmplSourceRegister(int gpr, bool force, bool dest_is_source, bool allow_wide_const)
	{
		const int cached = _checkX86reg(X86SlotEEGpr, gpr, SlotModeRead);
		if (cached >= 0)
			return cached;
		if (recIsConst(gpr))
		{
			// A 64-bit operation takes a constant as an immediate only when it sign-extends.
			return (allow_wide_const && TmplNeedsRegister(gpr)) ? _allocX86reg(X86SlotEEGpr, gpr, SlotModeRead) : -1;
		}
		if (_hasXMMreg(XmmSlotEEGpr, gpr) || TmplGPRUsedLater(gpr) || force || dest_is_source)
			return _allocX86reg(X86SlotEEGpr, gpr, SlotModeRead);
		return -1;
	}

	// Hands the x86 register holding src to dest.
	int TmplRenameTo(int dest, int src_reg)
	{
		x86RegSlot& slot = x86regs[src_reg];
		if (slot.mode & SlotModeWrite)
		{
			_writebackX86reg(src_reg);
			slot.mode &= ~SlotModeWrite;
		}
		for (int i = 0; i < 16; i++)
			if (i != src_reg && x86regs[i].inuse && x86regs[i].type == X86SlotEEGpr && x86regs[i].reg == dest)
				_discardX86reg(i);
		_releaseGPRtoXMMreg(dest, SlotReleaseFree);
		recConstMask &= ~TmplBit(dest);
		slot.reg = static_cast<int8_t>(dest);
		slot.mode = SlotModeRead | SlotModeWrite;
		slot.needed = 1;
		return src_reg;
	}

	int TmplInfo(int regs, int regt, int regd)
	{
		int info = 0;
		if (regs >= 0)
			info |= RecInfoS | (regs << 8);
		if (regt >= 0)
			info |= RecInfoT | (regt << 12);
		if (regd >= 0)
			info |= RecInfoD | (regd << 16);
		return info;
	}

	// Takes over the XMM register of a dying source for the destination.
	int TmplTakeOverXMM(int xmmreg, int type, int reg, int mode)
	{
		_assignXMMslot(xmmreg, type, reg, mode, true);
		return xmmreg;
	}
} // namespace

void recClearConst(int reg)
{
	recConstMask &= ~TmplBit(reg);
}

void recDeleteGPR(int reg, bool flush)
{
	if (reg == 0)
		return;
	if (flush && reg < 32 && recIsConst(reg))
		_flushConstReg(reg);
	recConstMask &= ~TmplBit(reg);
	const int kind = flush ? SlotReleaseFree : SlotReleaseFlushAndFree;
	_releaseGPRtoXMMreg(reg, kind);
	_releaseGPRtoX86reg(reg, kind);
}

void recInvalidateGPR(int reg)
{
	if (reg == 0)
		return;
	recConstMask &= ~TmplBit(reg);
	_releaseGPRtoXMMreg(reg, SlotReleaseDiscard);
	_releaseGPRtoX86reg(reg, SlotReleaseDiscard);
}

void recFlushGPR(int reg, bool release)
{
	if (reg == 0)
		return;
	_flushConstReg(reg);
	if (release)
		recConstMask &= ~TmplBit(reg);
	const int kind = release ? SlotReleaseFlushAndFree : SlotReleaseFlush;
	_releaseGPRtoXMMreg(reg, kind);
	_releaseGPRtoX86reg(reg, kind);
}

int recTryRenameToDest(int rd, int rs, int regs, int rt, int flags)
{
	if (rd == rs || rd == rt || regs < 0 || (flags & RecOpNoRename) || TmplGPRUsedLater(rs))
		return -1;
	return TmplRenameTo(rd, regs);
}

void recCompileRdRsRt(RecCodeGenerator const_code, RecCodeGenerator const_s_code, RecCodeGenerator const_t_code,
	RecCodeGenerator general_code, int flags)
{
	const int rs = CodeRs(), rt = CodeRt(), rd = CodeRd();
	const bool writes = (flags & RecOpWriteD) != 0;
	if (writes && rd == 0)
		return;

	const bool s_const = recIsConst(rs), t_const = recIsConst(rt);
	if (s_const && t_const)
	{
		if (writes)
			TmplMakeConst(rd);
		const_code(0);
		return;
	}

	const bool read_s = (flags & RecOpReadS) != 0, read_t = (flags & RecOpReadT) != 0;
	if (read_s && !s_const)
		_markNeededGPRtoX86reg(rs);
	if (read_t && !t_const)
		_markNeededGPRtoX86reg(rt);
	if ((flags & RecOpReadD) && !recIsConst(rd))
		_markNeededGPRtoX86reg(rd);

	const bool wide = (flags & RecOp64Bit) != 0;
	const int regs = read_s ? TmplSourceRegister(rs, flags & RecOpForceS, writes && rd == rs, wide) : -1;
	const int regt = read_t ? TmplSourceRegister(rt, flags & RecOpForceT, writes && rd == rt, wide) : -1;

	int regd = -1;
	if ((flags & (RecOpWriteD | RecOpReadD)) && writes && rd != 0)
	{
		if ((read_t && rd == rt) || (read_s && rd == rs) || (flags & RecOpNoRename) || regs < 0 || TmplGPRUsedLater(rs))
		{
			const int mode = ((flags & RecOpReadD) ? SlotModeRead : 0) | SlotModeWrite;
			regd = _allocX86reg(X86SlotEEGpr, rd, mode);
		}
		else
			regd = TmplRenameTo(rd, regs);
	}
	if (writes)
		recConstMask &= ~TmplBit(rd);

	// A source register handed to rd still holds the source's value: S and D then name it both.
	const int info = TmplInfo(regs, regt, regd);
	if (read_s && s_const && regs < 0)
		const_s_code(info);
	else if (read_t && t_const && regt < 0)
		const_t_code(info);
	else
		general_code(info);
}

void recCompileRtRsImm(RecCodeGenerator const_code, RecCodeGenerator general_code, int flags)
{
	const int rs = CodeRs(), rt = CodeRt();
	if (rt == 0)
		return;
	if (recIsConst(rs))
	{
		TmplMakeConst(rt);
		const_code(0);
		return;
	}

	_markNeededGPRtoX86reg(rs);
	const int regs = TmplSourceRegister(rs, flags & RecOpForceS, rs == rt, false);
	int regt;
	if (rt != rs && regs >= 0 && !TmplGPRUsedLater(rs) && !(flags & RecOpNoRename))
		regt = TmplRenameTo(rt, regs);
	else
		regt = _allocX86reg(X86SlotEEGpr, rt, SlotModeWrite);
	recConstMask &= ~TmplBit(rt);
	general_code(TmplInfo(regs, regt, -1));
}

void recCompileRdRtSa(RecCodeGenerator const_code, RecCodeGenerator general_code, int flags)
{
	const int rt = CodeRt(), rd = CodeRd();
	if (rd == 0)
		return;
	if (recIsConst(rt))
	{
		TmplMakeConst(rd);
		const_code(0);
		return;
	}

	_markNeededGPRtoX86reg(rt);
	const int regt = TmplSourceRegister(rt, flags & RecOpForceT, rd == rt, false);
	int regd;
	if (rd != rt && regt >= 0 && !TmplGPRUsedLater(rt) && !(flags & RecOpNoRename))
		regd = TmplRenameTo(rd, regt);
	else
		regd = _allocX86reg(X86SlotEEGpr, rd, SlotModeWrite);
	recConstMask &= ~TmplBit(rd);
	general_code(TmplInfo(-1, regt, regd));
}

int recAllocXMMOperands(int flags)
{
	const int rs = CodeRs(), rt = CodeRt(), rd = CodeRd();
	if (flags & (RecOpReadLO | RecOpWriteLO))
		_markNeededGPRtoXMMreg(33);
	if (flags & (RecOpReadHI | RecOpWriteHI))
		_markNeededGPRtoXMMreg(32);
	if (flags & RecOpReadS)
		_markNeededGPRtoXMMreg(rs);
	if (flags & RecOpReadT)
		_markNeededGPRtoXMMreg(rt);
	if (flags & (RecOpReadD | RecOpWriteD))
		_markNeededGPRtoXMMreg(rd);

	const int regs = (flags & RecOpReadS) ? _allocGPRtoXMMreg(rs, SlotModeRead) : -1;
	const int regt = (flags & RecOpReadT) ? _allocGPRtoXMMreg(rt, SlotModeRead) : -1;

	int regd = -1;
	if (flags & RecOpWriteD)
	{
		const int mode = (flags & RecOpReadD) ? (SlotModeRead | SlotModeWrite) : SlotModeWrite;
		const bool read_d = (flags & RecOpReadD) != 0;
		const auto claim = [&](int xmmreg) {
			recConstMask &= ~TmplBit(rd);
			_releaseGPRtoX86reg(rd, SlotReleaseDiscard);
			return TmplTakeOverXMM(xmmreg, XmmSlotEEGpr, rd, mode);
		};
		if (rd == 0)
		{
			// r0 keeps its zero: the result goes to a scratch register that is dropped.
			regd = _allocTempXMMreg();
		}
		else if ((regd = _checkXMMreg(XmmSlotEEGpr, rd, mode)) >= 0)
		{
		}
		else if (regt >= 0 && !read_d && (rt == 0 || !TmplGPRUsedLater(rt)))
			regd = claim(regt);
		else if (regs >= 0 && !read_d && (rs == 0 || !TmplGPRUsedLater(rs)))
			regd = claim(regs);
		else
			regd = _allocGPRtoXMMreg(rd, mode);
	}

	int info = RecInfoXMM | TmplInfo(regs, regt, regd);
	if (flags & (RecOpReadLO | RecOpWriteLO))
	{
		const int mode = ((flags & RecOpReadLO) ? SlotModeRead : 0) | ((flags & RecOpWriteLO) ? SlotModeWrite : 0);
		info |= RecInfoLO | (_allocGPRtoXMMreg(33, mode) << 20);
	}
	if (flags & (RecOpReadHI | RecOpWriteHI))
	{
		const int mode = ((flags & RecOpReadHI) ? SlotModeRead : 0) | ((flags & RecOpWriteHI) ? SlotModeWrite : 0);
		info |= RecInfoHI | (_allocGPRtoXMMreg(32, mode) << 24);
	}
	if (flags & RecOpWriteD)
		recConstMask &= ~TmplBit(rd);
	return info;
}

int recAllocFPUOperandsInfo(int flags)
{
	const int fs = CodeFs(), ft = CodeFt(), fd = CodeFd();
	const auto dies = [](int fpr) { return recCurInstInfo && fpr < 33 && (recCurInstInfo->fpr[fpr] & EEInfoLastUse); };

	if (flags & RecOpReadS)
		_markNeededFPtoXMMreg(fs);
	if (flags & RecOpReadT)
		_markNeededFPtoXMMreg(ft);
	if (flags & (RecOpReadD | RecOpWriteD))
		_markNeededFPtoXMMreg(fd);
	if (flags & (RecOpReadACC | RecOpWriteACC))
		_markNeededFPACCtoXMMreg();

	int regt = -1, regs = -1;
	if (flags & RecOpReadT)
		regt = dies(ft) ? _checkXMMreg(XmmSlotFpuReg, ft, SlotModeRead) : _allocFPtoXMMreg(ft, SlotModeRead);
	if (flags & RecOpReadS)
	{
		if ((flags & RecOpReadT) && regt < 0)
			regs = _allocFPtoXMMreg(fs, SlotModeRead);
		else
			regs = dies(fs) ? _checkXMMreg(XmmSlotFpuReg, fs, SlotModeRead) : _allocFPtoXMMreg(fs, SlotModeRead);
		if (regs >= 0 && fs == ft && (flags & RecOpReadT))
			regt = regs;
	}

	int regd = -1;
	if (flags & RecOpReadD)
		regd = _allocFPtoXMMreg(fd, SlotModeRead);

	int rega = -1;
	if (flags & RecOpReadACC)
	{
		rega = (dies(32) && !(flags & RecOpWriteACC)) ? _checkXMMreg(XmmSlotFpuAcc, 0, SlotModeRead) :
														 _allocFPACCtoXMMreg(SlotModeRead);
	}

	const auto take_over = [](int xmmreg, int type, int reg) {
		_flushXMMreg(xmmreg);
		_assignXMMslot(xmmreg, type, reg, SlotModeWrite, false);
		return xmmreg;
	};

	if (flags & RecOpWriteACC)
	{
		const int mode = (flags & RecOpReadACC) ? (SlotModeRead | SlotModeWrite) : SlotModeWrite;
		int acc = _checkXMMreg(XmmSlotFpuAcc, 0, mode);
		if (acc < 0)
		{
			if (regt >= 0 && !TmplFPRUsedLater(ft))
				acc = take_over(regt, XmmSlotFpuAcc, 0);
			else if (regs >= 0 && !TmplFPRUsedLater(fs))
				acc = take_over(regs, XmmSlotFpuAcc, 0);
			else
				acc = _allocFPACCtoXMMreg(SlotModeWrite);
		}
		xmmregs[acc].mode |= SlotModeWrite;
		return RecInfoXMM | TmplInfo(regs, regt, -1) | RecInfoLO | (acc << 20);
	}

	if (flags & RecOpWriteD)
	{
		const int mode = (flags & RecOpReadD) ? (SlotModeRead | SlotModeWrite) : SlotModeWrite;
		regd = _checkXMMreg(XmmSlotFpuReg, fd, mode);
		if (regd < 0)
		{
			if (regt >= 0 && !TmplFPRUsedLater(ft))
				regd = take_over(regt, XmmSlotFpuReg, fd);
			else if (regs >= 0 && !TmplFPRUsedLater(fs))
				regd = take_over(regs, XmmSlotFpuReg, fd);
			else if (rega >= 0 && !TmplFPRUsedLater(32))
				regd = take_over(rega, XmmSlotFpuReg, fd);
			else
				regd = _allocFPtoXMMreg(fd, SlotModeWrite);
		}
		int info = RecInfoXMM | TmplInfo(regs, regt, regd);
		if (rega >= 0)
			info |= RecInfoLO | (rega << 20);
		return info;
	}

	int info = RecInfoXMM | TmplInfo(regs, regt, regd);
	if (rega >= 0)
		info |= RecInfoLO | (rega << 20);
	return info;
}
