// Memory-card protocol states, the PS2 card commands and the PS1 step machine.

#include "core/SIO/MemoryCardProtocol.h"

#include "common/Console.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Sio2.h"
#include "core/SIO/SioCardSlots.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
	std::array<MemoryCardSlotState, MemoryCardProtocol::NUM_STATES> MakeStates()
	{
		std::array<MemoryCardSlotState, MemoryCardProtocol::NUM_STATES> states;
		for (uint32_t i = 0; i < states.size(); i++)
		{
			states[i].port = static_cast<uint8_t>(i / 4);
			states[i].slot = static_cast<uint8_t>(i % 4);
		}
		return states;
	}

	std::array<MemoryCardSlotState, MemoryCardProtocol::NUM_STATES> s_mcd_states = MakeStates();
	uint32_t s_mcd_current = 0;

	// Where the answer to the current SIO2 card transfer starts in the data-out FIFO: answers of
	// earlier transfers may still wait there to be read.
	size_t s_reply_start = 0;

	void (*s_acknowledge_handler)(bool) = nullptr;
	SioCardSlots* s_card_slots = nullptr;

	// The PS1 step machine: the step of the next byte (2 for the byte after the command), the sector
	// address bytes, the checksum worked out along the transfer and the one received, and the
	// sector being moved.
	struct PS1Transfer
	{
		uint64_t step = 2;
		uint8_t addressHigh = 0;
		uint8_t addressLow = 0;
		uint8_t checksum = 0;
		uint8_t receivedChecksum = 0;
		std::array<uint8_t, MemoryCardProtocol::PS1_SECTOR_SIZE> sectorBuffer = {};
	};
	PS1Transfer s_ps1;

	// The steps of a PS1 read: command, 2 ID bytes, 2 address bytes, 2 acknowledge bytes, the
	// address echoed, 128 data bytes, checksum, end status.
	constexpr uint64_t PS1_READ_DATA_STEP = 10;
	constexpr uint64_t PS1_READ_LAST_STEP = 139;
	// A PS1 write: 2 ID bytes, 2 address bytes, 128 data bytes, checksum, 2 acknowledge bytes and
	// the end status.
	constexpr uint64_t PS1_WRITE_DATA_STEP = 6;
	constexpr uint64_t PS1_WRITE_LAST_STEP = 137;
	// PS1 sectors on a card: 1024 of 128 bytes.
	constexpr uint8_t PS1_ADDRESS_HIGH_LIMIT = 4;

	void SetAcknowledge(bool acknowledge)
	{
		if (s_acknowledge_handler)
			s_acknowledge_handler(acknowledge);
	}

	size_t ReplyLength(const Sio2& sio2)
	{
		return sio2.GetFifoOutSize() - s_reply_start;
	}

	// Sets the sector of a PS1 transfer from its two address bytes.
	void SetPS1Sector(MemoryCardSlotState& state)
	{
		state.sectorAddress = (static_cast<uint32_t>(s_ps1.addressHigh) << 8) | s_ps1.addressLow;
		state.goodSector = s_ps1.addressHigh < PS1_ADDRESS_HIGH_LIMIT;
		state.transferAddress = static_cast<uint64_t>(state.sectorAddress) * MemoryCardProtocol::PS1_SECTOR_SIZE;
	}

	// Steps 2 to 5 of a PS1 read or write: the two fixed bytes, then the sector's address (high
	// byte first), which sets the sector once both arrived.
	uint8_t PS1AddressStep(MemoryCardSlotState& state, uint64_t step, uint8_t data)
	{
		switch (step)
		{
			case 2: return 0x5A;
			case 3: return 0x5D;
			case 4:
				s_ps1.addressHigh = data;
				return 0x00;
			default:
				s_ps1.addressLow = data;
				SetPS1Sector(state);
				return 0x00;
		}
	}

	// Reads card bytes; where the card gives none (no card, an offset past its end, a failed read)
	// they read as zeros.
	void ReadCard(const MemoryCardSlotState& state, uint8_t* dest, uint64_t offset, uint32_t size)
	{
		std::memset(dest, 0, size);
		if (!FileMcd_Read(state.port, state.slot, dest, offset, static_cast<int>(size)))
			std::memset(dest, 0, size);
	}
} // namespace

MemoryCardSlotState& MemoryCardProtocol::GetState(uint32_t index)
{
	return s_mcd_states[index % NUM_STATES];
}

MemoryCardSlotState& MemoryCardProtocol::GetState(uint32_t port, uint32_t slot)
{
	return GetState((port & 1) * 4 + (slot & 3));
}

MemoryCardSlotState& MemoryCardProtocol::Current()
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

void MemoryCardProtocol::SetAcknowledgeHandler(void (*handler)(bool acknowledge))
{
	s_acknowledge_handler = handler;
}

void MemoryCardProtocol::SetCardSlots(SioCardSlots* cards)
{
	s_card_slots = cards;
}

SioCardSlots& MemoryCardProtocol::CardSlots()
{
	return *s_card_slots;
}

bool MemoryCardProtocol::HandleCommand(uint8_t command, Sio2& sio2)
{
	// SIO2 has answered the device byte and the command byte.
	const size_t queued = sio2.GetFifoOutSize();
	s_reply_start = (queued >= 2) ? queued - 2 : 0;

	uint8_t (*ps1_step)(uint8_t) = nullptr;
	switch (command)
	{
		case 0x11: QueryPresence(sio2); return true;
		case 0x12: // write end
		case 0x81: // erase end
			AcknowledgeEnd(sio2);
			return true;
		case 0x21: // set sector: erase, write, read
		case 0x22:
		case 0x23:
			SetSector(sio2);
			return true;
		case 0x26: QueryCardSpec(sio2); return true;
		case 0x27: ChangeTerminator(sio2); return true;
		case 0x28: QueryTerminator(sio2); return true;
		case 0x42: WriteSectorData(sio2); return true;
		case 0x43: ReadSectorData(sio2); return true;
		case 0x82: EraseCardBlock(sio2); return true;
		case 0xBF:
		case 0xF7:
			AcknowledgeBF(sio2);
			return true;
		case 0x52: ps1_step = &PS1ReadStep; break; // 'R'
		case 0x53: ps1_step = &PS1State; break; // 'S'
		case 0x57: ps1_step = &PS1WriteStep; break; // 'W'
		case 0x58: ps1_step = &PS1EndStep; break; // 'X'
		default:
			return false;
	}

	ResetPS1Transfer();
	while (sio2.InRemaining() > 0)
		sio2.PushOut(ps1_step(sio2.PopIn()));
	return true;
}

// --- PS2 commands --------------------------------------------------------------------------------

bool MemoryCardProtocol::RejectIfPS1Card(Sio2& sio2)
{
	const MemoryCardSlotState& state = Current();
	if (sio2.GetCommandLength() == 0 || !FileMcd_IsPSX(state.port, state.slot))
		return false;
	while (ReplyLength(sio2) < sio2.GetCommandLength())
		sio2.PushOut(0x00);
	return true;
}

void MemoryCardProtocol::PadReplyAndTerminate(Sio2& sio2, uint32_t length)
{
	while (ReplyLength(sio2) + 2 < length)
		sio2.PushOut(0x00);
	sio2.PushOut(0x2B);
	sio2.PushOut(Current().terminator);
}

void MemoryCardProtocol::QueryPresence(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	const MemoryCardSlotState& state = Current();
	if (CardSlots().IsPresent(state.port, state.slot))
	{
		PadReplyAndTerminate(sio2, 4);
		return;
	}
	for (int i = 0; i < 4; i++)
		sio2.PushOut(0xFF);
}

void MemoryCardProtocol::AcknowledgeEnd(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	PadReplyAndTerminate(sio2, 4);
}

void MemoryCardProtocol::SetSector(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	MemoryCardSlotState& state = Current();

	// Four address bytes, least significant first, then their XOR. Bytes the transfer does not
	// carry read as 0xFF.
	uint32_t sector = 0;
	uint8_t computed = 0;
	for (uint32_t i = 0; i < 4; i++)
	{
		const uint8_t b = sio2.PopIn();
		sector |= static_cast<uint32_t>(b) << (i * 8);
		computed ^= b;
	}
	const uint8_t received = sio2.PopIn();
	state.goodSector = (received == computed);
	if (!state.goodSector)
	{
		Console::Warning("%s() Warning! Memcard sector checksum failed! (Expected %02X != Actual %02X) Please report "
						 "to the KORVU team!",
			"MemoryCardProtocol::SetSector", received, computed);
	}

	// An empty slot has no geometry: its sectors count 16 bytes each.
	MemoryCardSizeInfo info;
	FileMcd_GetSizeInfo(state.port, state.slot, &info);
	state.sectorAddress = sector;
	state.transferAddress = (static_cast<uint64_t>(info.SectorSize) + FileMcd::PAGE_SPARE_SIZE) * sector;
	PadReplyAndTerminate(sio2, 9);
}

void MemoryCardProtocol::QueryCardSpec(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	const MemoryCardSlotState& state = Current();

	// An empty slot answers a record of zeros, its check byte included.
	MemoryCardSizeInfo info;
	FileMcd_GetSizeInfo(state.port, state.slot, &info);
	sio2.PushOut(0x2B);
	sio2.PushOut(static_cast<uint8_t>(info.SectorSize));
	sio2.PushOut(static_cast<uint8_t>(info.SectorSize >> 8));
	sio2.PushOut(static_cast<uint8_t>(info.EraseBlockSizeInSectors));
	sio2.PushOut(static_cast<uint8_t>(info.EraseBlockSizeInSectors >> 8));
	for (uint32_t i = 0; i < 4; i++)
		sio2.PushOut(static_cast<uint8_t>(info.McdSizeInSectors >> (i * 8)));
	sio2.PushOut(info.Xor);
	sio2.PushOut(state.terminator);
}

void MemoryCardProtocol::ChangeTerminator(Sio2& sio2)
{
	MemoryCardSlotState& state = Current();
	state.terminator = sio2.PopIn();
	sio2.PushOut(0x00);
	sio2.PushOut(0x2B);
	sio2.PushOut(state.terminator);
}

void MemoryCardProtocol::QueryTerminator(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	const MemoryCardSlotState& state = Current();
	sio2.PushOut(0x2B);
	sio2.PushOut(state.terminator);
	sio2.PushOut(state.terminator);
}

void MemoryCardProtocol::WriteSectorData(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	MemoryCardSlotState& state = Current();

	sio2.PushOut(0x00);
	sio2.PushOut(0x2B);
	const uint8_t count = sio2.PopIn();
	// Only the bytes the transfer carries are written; the answer and its XOR cover the whole
	// count, a byte not carried counting as 0xFF.
	const uint32_t received = static_cast<uint32_t>(std::min<size_t>(count, sio2.InRemaining()));
	std::array<uint8_t, 256> data;
	uint8_t checksum = 0;
	for (uint32_t i = 0; i < count; i++)
	{
		data[i] = sio2.PopIn();
		checksum ^= data[i];
		sio2.PushOut(0x00);
	}
	if (received > 0)
		FileMcd_Save(state.port, state.slot, data.data(), state.transferAddress, static_cast<int>(received));
	sio2.PushOut(checksum);
	sio2.PushOut(state.terminator);
	state.transferAddress += count;
	MemcardBusy::SetBusy();
}

void MemoryCardProtocol::ReadSectorData(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	MemoryCardSlotState& state = Current();

	const uint8_t count = sio2.PopIn();
	sio2.PushOut(0x00);
	sio2.PushOut(0x2B);
	std::array<uint8_t, 256> data;
	ReadCard(state, data.data(), state.transferAddress, count);
	uint8_t checksum = 0;
	for (uint32_t i = 0; i < count; i++)
	{
		checksum ^= data[i];
		sio2.PushOut(data[i]);
	}
	sio2.PushOut(checksum);
	sio2.PushOut(state.terminator);
	state.transferAddress += count;
}

void MemoryCardProtocol::EraseCardBlock(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	const MemoryCardSlotState& state = Current();
	FileMcd_EraseBlock(state.port, state.slot, state.transferAddress);
	PadReplyAndTerminate(sio2, 4);
	MemcardBusy::SetBusy();
}

void MemoryCardProtocol::AcknowledgeBF(Sio2& sio2)
{
	if (RejectIfPS1Card(sio2))
		return;
	PadReplyAndTerminate(sio2, 5);
}

// --- PS1 steps -----------------------------------------------------------------------------------

void MemoryCardProtocol::ResetPS1Transfer()
{
	s_ps1 = PS1Transfer();
}

uint8_t MemoryCardProtocol::PS1ReadStep(uint8_t data)
{
	MemoryCardSlotState& state = Current();
	if (!CardSlots().IsPresent(state.port, state.slot))
		return 0xFF;

	// A longer SIO2 transfer runs past the end status: nothing more to answer.
	if (s_ps1.step > PS1_READ_LAST_STEP)
	{
		SetAcknowledge(false);
		return 0xFF;
	}

	const uint64_t step = s_ps1.step++;
	SetAcknowledge(step != PS1_READ_LAST_STEP);
	switch (step)
	{
		case 2:
		case 3:
		case 4:
		case 5:
			return PS1AddressStep(state, step, data);
		case 6: return 0x5C;
		case 7: return 0x5D;
		case 8: return s_ps1.addressHigh;
		case 9: return s_ps1.addressLow;
		case PS1_READ_DATA_STEP:
			s_ps1.checksum = s_ps1.addressHigh ^ s_ps1.addressLow;
			ReadCard(state, s_ps1.sectorBuffer.data(), state.transferAddress, PS1_SECTOR_SIZE);
			[[fallthrough]];
		default:
			if (step < PS1_READ_DATA_STEP + PS1_SECTOR_SIZE)
			{
				const uint8_t b = s_ps1.sectorBuffer[step - PS1_READ_DATA_STEP];
				s_ps1.checksum ^= b;
				return b;
			}
			if (step == PS1_READ_DATA_STEP + PS1_SECTOR_SIZE)
				return s_ps1.checksum;
			return 0x47; // 'G'
	}
}

uint8_t MemoryCardProtocol::PS1State(uint8_t data)
{
	Console::Error("%s(%02X) I do not exist, please change that ASAP.", "MemoryCardProtocol::PS1State", data);
	return 0x00;
}

uint8_t MemoryCardProtocol::PS1WriteStep(uint8_t data)
{
	MemoryCardSlotState& state = Current();
	if (s_ps1.step > PS1_WRITE_LAST_STEP)
	{
		SetAcknowledge(false);
		return 0xFF;
	}

	const uint64_t step = s_ps1.step++;
	SetAcknowledge(step != PS1_WRITE_LAST_STEP);
	MemcardBusy::SetBusy();
	switch (step)
	{
		case 2:
		case 3:
		case 4:
		case 5:
			return PS1AddressStep(state, step, data);
		case PS1_WRITE_DATA_STEP + PS1_SECTOR_SIZE:
			s_ps1.receivedChecksum = data;
			return 0x00;
		case PS1_WRITE_DATA_STEP + PS1_SECTOR_SIZE + 1: return 0x5C;
		case PS1_WRITE_DATA_STEP + PS1_SECTOR_SIZE + 2: return 0x5D;
		case PS1_WRITE_LAST_STEP:
			if (!state.goodSector)
				return 0xFF;
			if (s_ps1.receivedChecksum != s_ps1.checksum)
				return 0x4E; // 'N'
			// A card that takes none of the sector (none in the slot, a failed write) fails it.
			if (!FileMcd_Save(state.port, state.slot, s_ps1.sectorBuffer.data(), state.transferAddress,
					static_cast<int>(PS1_SECTOR_SIZE)))
			{
				return 0xFF;
			}
			state.flag &= ~0x08;
			return 0x47; // 'G'
		default:
			// The data bytes, steps 6 to 133.
			if (step == PS1_WRITE_DATA_STEP)
				s_ps1.checksum = s_ps1.addressHigh ^ s_ps1.addressLow;
			s_ps1.sectorBuffer[step - PS1_WRITE_DATA_STEP] = data;
			s_ps1.checksum ^= data;
			return 0x00;
	}
}

uint8_t MemoryCardProtocol::PS1EndStep(uint8_t)
{
	SetAcknowledge(false);
	return 0x00;
}
