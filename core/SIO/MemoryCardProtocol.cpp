// Memory-card protocol states and the card commands' least form.

#include "core/SIO/MemoryCardProtocol.h"

#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Sio2.h"

#include <array>

namespace
{
	std::array<McdProtocolState, MemoryCardProtocol::NUM_STATES> MakeStates()
	{
		std::array<McdProtocolState, MemoryCardProtocol::NUM_STATES> states;
		for (uint32_t i = 0; i < states.size(); i++)
		{
			states[i].port = static_cast<uint8_t>(i / 4);
			states[i].slot = static_cast<uint8_t>(i % 4);
		}
		return states;
	}

	std::array<McdProtocolState, MemoryCardProtocol::NUM_STATES> s_mcd_states = MakeStates();
	uint32_t s_mcd_current = 0;
} // namespace

McdSlotHooks::McdSlotHooks()
	: is_present(&FileMcd_IsPresent)
	, get_crc(&FileMcd_GetCRC)
	, eject_all(&AutoEject::SetAll)
	, get_last_write_frame(&MemcardBusy::GetLastWriteFrame)
	, set_last_write_frame(&MemcardBusy::SetLastWriteFrame)
{
}

McdSlotHooks mcdSlotHooks;

McdProtocolState& MemoryCardProtocol::GetState(uint32_t index)
{
	return s_mcd_states[index % NUM_STATES];
}

McdProtocolState& MemoryCardProtocol::GetState(uint32_t port, uint32_t slot)
{
	return GetState((port & 1) * 4 + (slot & 3));
}

McdProtocolState& MemoryCardProtocol::Current()
{
	return s_mcd_states[s_mcd_current];
}

void MemoryCardProtocol::SetCurrent(uint32_t port, uint32_t slot)
{
	s_mcd_current = (port & 1) * 4 + (slot & 3);
}

void MemoryCardProtocol::ResetStates()
{
	s_mcd_states = MakeStates();
	s_mcd_current = 0;
}

bool MemoryCardProtocol::HandleCommand(uint8_t command, Sio2& sio2)
{
	switch (command)
	{
		case 0x11: // probe
		case 0x12: // write end
		case 0x81: // delete end
		case 0x21: // set sector: erase, write, read
		case 0x22:
		case 0x23:
		case 0x26: // card specification
		case 0x27: // set terminator
		case 0x28: // get terminator
		case 0x42: // write data
		case 0x43: // read data
		case 0x52: // PS1 read
		case 0x53: // PS1 state
		case 0x57: // PS1 write
		case 0x58: // PS1 pocket-station query
		case 0x82: // erase block
		case 0xBF:
		case 0xF7:
			// No command is carried out yet: every byte of it is answered as by an idle line.
			while (sio2.InRemaining() > 0)
			{
				sio2.PopIn();
				sio2.PushOut(0xFF);
			}
			return true;
		default:
			return false;
	}
}
