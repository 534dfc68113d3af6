// The EE's system control registers (page 0xF of the hardware register space).

#include "core/EE/memory/HwSystem.h"

#include "common/StringUtil.h"
#include "core/EE/memory/HwUnits.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/EE/HwRegisters.h"
#include "core/TraceLog.h"

// Answers 32-bit reads by exact address and routes 32-bit writes by 16-byte slot, with plain
// storage in the hardware register page as the fallback. The memory controller's command and data
// registers work as a pair: a command write is kept in storage, and a later data read decodes it
// to pick its answer. Console bytes gather in eeSioTxLine until a line end or the length limit
// sends them out.
int32_t rdramDeviceIdReads = 0;

namespace
{
	bool s_console_carriage_return = false;


	void FlushConsoleLine()
	{
		// The line is cleared even when the log is off, so eeSioTxLine stays bounded.
		if (TraceLog::EEConsole.IsEnabled())
			TraceLog::EEConsole.Write(ShiftJisBytesToUTF8(eeSioTxLine.data(), static_cast<int32_t>(eeSioTxLine.size())));
		eeSioTxLine.clear();
	}

	void SbusControlWrite(uint32_t mem, uint32_t value)
	{
		// Bits 18 and 19 are triggers and are not stored. Only bit 8 is copied into the register,
		// so 0x40100 raises the IOP interrupt and sets 0x100 there.
		if (value & (1u << 18))
			iopIntcIrq(1);
		if (value & (1u << 19))
			iopSwitchToPS1Mode();
		uint32_t& reg = psHu32(mem);
		reg = (reg & ~0x100u) | (value & 0x100u);
	}

	void RicmWrite(uint32_t mem, uint32_t value)
	{
		// A command with 0x21 in bits 16-27 and 1 in bits 6-9 restarts DrdRead's count of two
		// answers, provided bit 7 of MCH_DRD is clear.
		if ((value & 0x0FFF03C0u) == 0x00210040u && !(psHu32(HwSys::MCH_DRD) & 0x80))
			rdramDeviceIdReads = 0;
		psHu32(mem) = value & 0x7FFFFFFFu;
	}

	uint32_t DrdRead()
	{
		const uint32_t ricm = psHu32(HwSys::MCH_RICM);
		if (ricm & 0x3C0)
			return 0;
		switch ((ricm >> 16) & 0xFFF)
		{
			case 0x21:
				if (rdramDeviceIdReads < 2)
				{
					rdramDeviceIdReads++;
					return 0x1F;
				}
				return 0;
			case 0x23:
				return 0x0D0D;
			case 0x24:
				return 0x0090;
			case 0x40:
				return ricm & 0x1F;
			default:
				return 0;
		}
	}
} // namespace

void eeSioConsoleByte(uint8_t c)
{
	if (c == '\n' && s_console_carriage_return)
	{
		// Only the first LF after a CR is swallowed: CR LF LF ends two lines.
		s_console_carriage_return = false;
		return;
	}
	s_console_carriage_return = (c == '\r');

	if (c == '\r')
	{
		eeSioTxLine.push_back('\n');
		FlushConsoleLine();
		return;
	}
	eeSioTxLine.push_back(static_cast<char>(c));
	if (c == '\n' || eeSioTxLine.size() >= HwSys::CONSOLE_LINE_MAX)
		FlushConsoleLine();
}

void eeSioConsoleClearCarriageReturn()
{
	s_console_carriage_return = false;
}

uint32_t hwSystemRead32(uint32_t mem)
{
	// INTC_STAT first: polling loops read it most.
	if (mem == HwReg::INTC_STAT)
		return psHu32(HwReg::INTC_STAT);
	if ((mem & 0xFFFFFF00u) == HwSys::PGIF_BASE)
		return PGIF::ReadRegister32(mem & 0x1000F3FCu);

	switch (mem)
	{
		case HwSys::SIO_ISR:
			return eeSioRxQueue.empty() ? 0 : 0xF00;
		case HwSys::SBUS_F240:
			return psHu32(mem) | 0xF0000102u;
		case HwSys::MCH_F410:
		case HwSys::MCH_RICM:
			return 0;
		case HwSys::MCH_DRD:
			return DrdRead();
		default:
			return psHu32(mem);
	}
}

void hwSystemWrite32(uint32_t mem, uint32_t value)
{
	if ((mem & 0xFFFFFF00u) == HwSys::PGIF_BASE)
	{
		PGIF::WriteRegister32(mem & 0x1000F3FCu, value);
		return;
	}

	const uint32_t word = mem & ~3u;
	switch (mem & 0xFFFFFFF0u)
	{
		case HwReg::INTC_STAT:
			// Written ones clear: 0x5 stored and 0x4 written leave 0x1.
			psHu32(HwReg::INTC_STAT) &= ~value;
			return;
		case HwReg::INTC_MASK:
			psHu32(HwReg::INTC_MASK) ^= value & 0xFFFF;
			// Unmasking can release an interrupt that is already pending, so the test follows at
			// once.
			cpuTestIntcInterrupt();
			return;
		case HwSys::SIO_TXFIFO:
			for (int i = 0; i < 4; i++)
				eeSioConsoleByte(static_cast<uint8_t>(value >> (8 * i)));
			return;
		case HwSys::SBUS_F220:
			psHu32(word) |= value;
			return;
		case HwSys::SBUS_F230:
			psHu32(word) &= ~value;
			return;
		case HwSys::SBUS_F240:
			SbusControlWrite(word, value);
			return;
		case HwSys::MCH_RICM:
			RicmWrite(word, value);
			return;
		case HwReg::D_ENABLEW:
			if (dmacRegisterWrite32(HwReg::D_ENABLEW, value))
				psHu32(HwReg::D_ENABLEW) = value;
			return;
		default:
			psHu32(word) = value;
			return;
	}
}
