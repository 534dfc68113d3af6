// The EE side of the GS privileged registers.

#include "core/GS/GSPrivRegs.h"

#include "core/GS/MTGS.h"
#include "core/GIF/GifUnit.h"
#include "core/EEBus.h"
#include "core/SaveStateBase.h"

GSPrivRegSet gsPrivRegs;
bool gsRegistersWritten = false;
uint32_t gsVideoMode = 0;
GSPrivRegHooks gsPrivRegHooks;

void GSPrivRegHooks::DefaultRaiseIrq()
{
	eeBus().RaiseIntc(0);
}

void GSPrivRegHooks::DefaultResumeGif()
{
	gifUnit.Execute(false);
}

namespace
{
	// Keeps bits 0-9 and 12, so addresses that differ in bits 10 or 11 share a register:
	// 0x12000C70 maps to 0x070. The largest result, 0x13FF, lies inside the block.
	constexpr uint32_t OFFSET_MASK = 0x13FF;
	constexpr uint32_t CSR_ADDRESS = 0x12001000;
	constexpr uint32_t IMR_ADDRESS = 0x12001010;
	constexpr uint32_t BUSDIR_ADDRESS = 0x12001040;
	constexpr uint32_t PMODE_ADDRESS = 0x12000000;
	constexpr uint32_t SMODE1_ADDRESS = 0x12000010;
	constexpr uint32_t SMODE2_ADDRESS = 0x12000020;
	constexpr uint32_t DISPFB1_ADDRESS = 0x12000070;
	constexpr uint32_t DISPFB2_ADDRESS = 0x12000090;

	constexpr uint64_t CSR_SIGNAL = 1u << 0;
	constexpr uint64_t CSR_FINISH = 1u << 1;
	constexpr uint64_t CSR_HSINT = 1u << 2;
	constexpr uint64_t CSR_VSINT = 1u << 3;
	constexpr uint64_t CSR_EDWINT = 1u << 4;
	constexpr uint64_t CSR_RESET = 1u << 9;
	// Each mask bit of IMR sits eight places above its status bit in CSR.
	constexpr uint64_t IMR_SIGMSK = 1u << 8;

	uint64_t CSR() { return gsPrivRegs.Get64(GSPrivRegSet::CSR_OFFSET); }
	void SetCSR(uint64_t value) { gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, value); }
	uint64_t IMR() { return gsPrivRegs.Get64(GSPrivRegSet::IMR_OFFSET); }

	template <typename T>
	void Store(uint32_t offset, T value)
	{
		std::memcpy(gsPrivRegs.bytes + (offset & OFFSET_MASK), &value, sizeof(value));
	}

	template <typename T>
	T Load(uint32_t offset)
	{
		T value;
		// Unlike Store, this does not mask the offset; callers pass one that is already reduced.
		std::memcpy(&value, gsPrivRegs.bytes + offset, sizeof(value));
		return value;
	}

	// What 8-, 16-, 32- and 64-bit reads see: CSR, except inside SIGLBLID's line.
	template <typename T>
	T ReadReg(uint32_t address, uint32_t line_mask)
	{
		if ((address & 0xFFFFFFF0u) == 0x12001080u)
			return Load<T>(address & 0x108F);
		// The mask keeps the position within CSR's line: a 32-bit read of 0x12000014 uses 0xC and
		// loads offset 0x1004.
		return Load<T>(static_cast<uint32_t>(GSPrivRegSet::CSR_OFFSET) + (address & line_mask));
	}

	void CSRReset()
	{
		gifUnit.queuedSignal.queued = false;
		gifUnit.finish.fired = true;
		gifUnit.finish.pending = false;
		// Clears the whole block, so the reset values of IMR and CSR have to be set after it.
		std::memset(gsPrivRegs.bytes, 0, sizeof(gsPrivRegs.bytes));
		gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, GSPrivRegSet::IMR_RESET_VALUE);
		SetCSR(GSPrivRegSet::CSR_RESET_VALUE);
		MTGS::ResetGS(false);
	}

	void CSRWrite(uint64_t value)
	{
		// The other bits of the same write are still handled after a reset. They then meet an
		// empty signal queue and a CSR whose low five bits are 0.
		if (value & CSR_RESET)
			CSRReset();

		if (value & CSR_SIGNAL)
		{
			// Taken before CSR changes, since the GIF unit is resumed below only if SIGNAL was set
			// when the write arrived.
			const uint64_t old_csr = CSR();
			GifUnit::QueuedSignal& queued = gifUnit.queuedSignal;
			if (queued.queued)
			{
				// The SIGNAL that waited for this acknowledgement takes effect now.
				uint64_t siglblid = gsPrivRegs.Get64(GSPrivRegSet::SIGLBLID_OFFSET);
				// data[1] is a mask: its set bits take data[0], the others keep the old id. Old id
				// 0xAABBCCDD with data 0x1234 and mask 0xFFFF gives 0xAABB1234.
				const uint32_t id = (queued.data[0] & queued.data[1]) | (static_cast<uint32_t>(siglblid) & ~queued.data[1]);
				siglblid = (siglblid & 0xFFFFFFFF00000000ull) | id;
				gsPrivRegs.Set64(GSPrivRegSet::SIGLBLID_OFFSET, siglblid);
				if (!(IMR() & IMR_SIGMSK))
					gsIrq();
				// SIGNAL stays set for the signal that just took effect, so it needs an
				// acknowledgement of its own.
				SetCSR(CSR() | CSR_SIGNAL);
			}
			else
			{
				SetCSR(CSR() & ~CSR_SIGNAL);
			}
			queued.queued = false;
			// Runs last, when the queue slot is already free for the resumed GIF unit.
			if ((old_csr & CSR_SIGNAL) && gsPrivRegHooks.resume_gif)
				gsPrivRegHooks.resume_gif();
		}

		if (value & CSR_FINISH)
		{
			SetCSR(CSR() & ~CSR_FINISH);
			gifUnit.finish.fired = false;
			gifUnit.finish.pending = false;
		}
		if (value & CSR_HSINT)
			SetCSR(CSR() & ~CSR_HSINT);
		if (value & CSR_VSINT)
			SetCSR(CSR() & ~CSR_VSINT);
		if (value & CSR_EDWINT)
			SetCSR(CSR() & ~CSR_EDWINT);
	}

	// The test needs the old mask, so it comes before the store. With IMR 0x7F00 and CSR bit 3
	// set, writing 0x7700 unmasks that event and interrupts. Bits 13 and 14 read back as 1
	// whatever is written.
	void IMRWrite(uint64_t value)
	{
		// An event whose status bit is set and whose mask is being cleared interrupts at once.
		if (((~value & IMR()) >> 8) & CSR() & 0x1F)
			gsIrq();
		gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, (value & 0x1F00) | 0x6000);
	}

	void BusDirWrite(uint64_t value)
	{
		// The hook runs before the store, so gsPrivRegs still holds the previous direction while
		// it works.
		if (gsPrivRegHooks.bus_direction)
			gsPrivRegHooks.bus_direction(value);
		gsPrivRegs.Set64(GSPrivRegSet::BUSDIR_OFFSET, value);
	}
} // namespace

uint8_t gsRead8(uint32_t address)
{
	return ReadReg<uint8_t>(address, 0xF);
}

uint16_t gsRead16(uint32_t address)
{
	return ReadReg<uint16_t>(address, 0x7);
}

uint32_t gsRead32(uint32_t address)
{
	return ReadReg<uint32_t>(address, 0xC);
}

uint64_t gsRead64(uint32_t address)
{
	return ReadReg<uint64_t>(address, 0x8);
}

void gsRead128(uint32_t address, uint64_t* out)
{
	// Returns the addressed quadword itself, without the redirection to CSR that narrower reads
	// get.
	std::memcpy(out, gsPrivRegs.bytes + (address & OFFSET_MASK & ~0xFu), 16);
}

void gsWrite8(uint32_t address, uint8_t value)
{
	switch (address)
	{
		case CSR_ADDRESS:
			CSRWrite(value & 0x1F);
			return;
		case CSR_ADDRESS + 1:
			// Bit 9 of CSR, the reset bit, is bit 1 of this byte.
			if (value & 0x02)
				CSRReset();
			return;
		case CSR_ADDRESS + 2:
		case CSR_ADDRESS + 3:
			return;
		default:
			Store(address, value);
			return;
	}
}

void gsWrite16(uint32_t address, uint16_t value)
{
	switch (address)
	{
		case CSR_ADDRESS:
			CSRWrite(value);
			return;
		case CSR_ADDRESS + 2:
			return;
		case IMR_ADDRESS:
			IMRWrite(value);
			return;
		default:
			Store(address, value);
			return;
	}
}

void gsWrite32(uint32_t address, uint32_t value)
{
	switch (address)
	{
		case CSR_ADDRESS:
			CSRWrite(value);
			return;
		case IMR_ADDRESS:
			IMRWrite(value);
			return;
		default:
			Store(address & ~3u, value);
			return;
	}
}

void gsWrite64_page_00(uint32_t address, uint64_t value)
{
	// This is where the flag is raised; gsPostVsyncStart reads and clears it.
	if (address == PMODE_ADDRESS || address == DISPFB1_ADDRESS || address == DISPFB2_ADDRESS)
		gsRegistersWritten = true;

	if (address == SMODE1_ADDRESS || address == SMODE2_ADDRESS)
	{
		// Compared before the store, so rewriting the same mode does not trigger the hook. The
		// store precedes the hook, which can then read the new value.
		const bool changed = Load<uint64_t>(address & OFFSET_MASK) != value;
		Store(address, value);
		if (changed && gsPrivRegHooks.update_vsync_rate)
			gsPrivRegHooks.update_vsync_rate(false);
		return;
	}
	Store(address, value);
}

void gsWrite64_page_01(uint32_t address, uint64_t value)
{
	switch (address)
	{
		case CSR_ADDRESS:
			CSRWrite(value);
			return;
		case IMR_ADDRESS:
			IMRWrite(value);
			return;
		case BUSDIR_ADDRESS:
			BusDirWrite(value);
			return;
		default:
			Store(address, value);
			return;
	}
}

void gsWrite64_generic(uint32_t address, uint64_t value)
{
	Store(address, value);
}

void gsWrite128_page_01(uint32_t address, const uint64_t* value)
{
	switch (address)
	{
		case CSR_ADDRESS:
			// The CSR bits that CSRWrite handles all lie in the low 32 bits.
			CSRWrite(static_cast<uint32_t>(value[0]));
			return;
		case IMR_ADDRESS:
			IMRWrite(value[0]);
			return;
		default:
			gsWrite128_generic(address, value);
			return;
	}
}

void gsWrite128_generic(uint32_t address, const uint64_t* value)
{
	std::memcpy(gsPrivRegs.bytes + (address & OFFSET_MASK & ~0xFu), value, 16);
}

void gsReset()
{
	MTGS::ResetGS(true);
	gsVideoMode = 0;
	std::memset(gsPrivRegs.bytes, 0, sizeof(gsPrivRegs.bytes));
	if (gsPrivRegHooks.update_vsync_rate)
		gsPrivRegHooks.update_vsync_rate(true);
}

void gsSetVideoMode(uint32_t mode)
{
	gsVideoMode = mode;
	if (gsPrivRegHooks.update_vsync_rate)
		gsPrivRegHooks.update_vsync_rate(false);
}

bool gsFreeze(SaveStateBase& state)
{
	// Goes around the write handlers, so loading a state triggers none of their side effects.
	state.FreezeMem(gsPrivRegs.bytes, sizeof(gsPrivRegs.bytes));
	state.Freeze(gsVideoMode);
	return state.IsOkay();
}

void gsIrq()
{
	if (gsPrivRegHooks.raise_irq)
		gsPrivRegHooks.raise_irq();
}

void gsPostVsyncStart()
{
	// The flag is copied and cleared before posting, so later writes count towards the next vsync.
	const bool written = gsRegistersWritten;
	gsRegistersWritten = false;
	MTGS::PostVsyncStart(written);
}
