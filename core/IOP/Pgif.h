// PGIF: the PS1 graphics interface between the IOP and the EE (the EE side's window at
// 0x1000F300-0x1000F3FF).
#pragma once

namespace PGIF
{
	// Resets the interface's FIFOs and registers. None of them is kept in this build yet (the EE
	// side reads 0 and drops writes); the control word the SIF keeps its FIFO bit in
	// (iopPgifCtrl) belongs to the SIF's reset and is left alone.
	void Reset();
} // namespace PGIF
