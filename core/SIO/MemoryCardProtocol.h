// The memory-card side of SIO2: the protocol state of each (port, multitap slot) and the card
// commands. The command handlers are in their least form: they take the command's bytes and
// answer each with 0xFF (no card command is carried out yet). The cards themselves are reached
// through McdSlotHooks, which lead to the memory-card layer (Memcard, MemcardSlots); tests put
// their own cards there.
#pragma once

#include <cstdint>

class Sio2;

// One (port, multitap slot) as the card protocol sees it.
struct McdProtocolState
{
	uint8_t port = 0;
	uint8_t slot = 0;
	uint8_t term = 0x55; // response terminator: 0x55, 0x66 while the slot is auto-ejected
	uint8_t flag = 0x08; // PS1 flag byte
	uint64_t autoEjectTicks = 0; // frames the card still shows as removed; 0 while inserted
};

// The memory-card layer as the card protocol reaches it (port 0-1, multitap slot 0-3). Each entry
// starts at the memory-card layer's function named beside it.
struct McdSlotHooks
{
	// FileMcd_IsPresent.
	bool (*is_present)(uint32_t port, uint32_t slot);
	// The card's change-detection value, 0 without a card: FileMcd_GetCRC.
	uint64_t (*get_crc)(uint32_t port, uint32_t slot);
	// Every card counts as removed for a second so that the game notices a change: AutoEject::SetAll.
	void (*eject_all)();
	// The frame of the latest card write, kept in save states: MemcardBusy's last-write frame.
	uint32_t (*get_last_write_frame)();
	void (*set_last_write_frame)(uint32_t frame);

	McdSlotHooks();
};
extern McdSlotHooks mcdSlotHooks;

namespace MemoryCardProtocol
{
	inline constexpr uint32_t NUM_STATES = 8;
	inline constexpr uint8_t TERM_NORMAL = 0x55;
	inline constexpr uint8_t TERM_EJECTED = 0x66;

	// States in port-major order: index = port * 4 + slot.
	McdProtocolState& GetState(uint32_t index);
	McdProtocolState& GetState(uint32_t port, uint32_t slot);
	McdProtocolState& Current();
	void SetCurrent(uint32_t port, uint32_t slot);
	// Each state to its (port, slot), terminator 0x55, flag 0x08, inserted; state (0, 0) current.
	// The auto-eject countdowns live here; AutoEject (MemcardSlots) starts and counts them.
	void ResetStates();

	// Carries out a card command for the current state, taking the rest of the transfer from the
	// data-in FIFO and answering into the data-out FIFO. False for a command the card does not know.
	bool HandleCommand(uint8_t command, Sio2& sio2);
} // namespace MemoryCardProtocol
