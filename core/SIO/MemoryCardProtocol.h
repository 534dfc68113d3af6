// The memory-card side of the serial ports: the protocol state of each (port, multitap slot) and
// the card commands. PS2 cards are reached over SIO2, one handler per command byte, each reading
// its parameters from the data-in FIFO and answering into the data-out FIFO. PS1 cards are
// answered one byte at a time by a small step machine, over SIO0 or over SIO2 with the commands
// 'R', 'S', 'W' and 'X'. The card bytes live in the memory-card layer (Memcard): this side only
// moves them, spare area included, and computes no ECC.
#pragma once

#include <cstdint>

class Sio2;
class SioCardSlots;

// One (port, multitap slot) as the card protocol sees it.
struct MemoryCardSlotState
{
	uint8_t terminator = 0x55; // last byte of most PS2 answers: 0x55, 0x66 while auto-ejected
	bool goodSector = false; // the last sector address passed its check
	uint32_t sectorAddress = 0; // set by the last set-sector command
	uint64_t transferAddress = 0; // byte offset in the card of the next data transfer
	uint8_t flag = 0x08; // PS1 flag byte: a PS1 write that succeeds clears bit 3
	uint8_t port = 0;
	uint8_t slot = 0;
	uint64_t autoEjectCountdown = 0; // frames the card still shows as removed; 0 while inserted
};

namespace MemoryCardProtocol
{
	inline constexpr uint32_t NUM_STATES = 8;
	inline constexpr uint8_t TERM_NORMAL = 0x55;
	inline constexpr uint8_t TERM_EJECTED = 0x66;
	inline constexpr uint32_t PS1_SECTOR_SIZE = 128;

	// States in port-major order: index = port * 4 + slot.
	MemoryCardSlotState& GetState(uint32_t index);
	MemoryCardSlotState& GetState(uint32_t port, uint32_t slot);
	MemoryCardSlotState& Current();
	void SetCurrent(uint32_t port, uint32_t slot);
	// Each state to its (port, slot), terminator 0x55, flag 0x08, inserted; state (0, 0) current.
	// The auto-eject countdowns live here; AutoEject (MemcardSlots) starts and counts them.
	void ResetStates();

	// Carries out a card command for the current state, after SIO2 answered the device and command
	// bytes: takes the rest of the transfer from the data-in FIFO and answers into the data-out
	// FIFO. False for a command the card does not know.
	bool HandleCommand(uint8_t command, Sio2& sio2);

	// The PS2 command handlers, for the current state.
	bool RejectIfPS1Card(Sio2& sio2);
	void PadReplyAndTerminate(Sio2& sio2, uint32_t length);
	void QueryPresence(Sio2& sio2);
	void AcknowledgeEnd(Sio2& sio2);
	void SetSector(Sio2& sio2);
	void QueryCardSpec(Sio2& sio2);
	void ChangeTerminator(Sio2& sio2);
	void QueryTerminator(Sio2& sio2);
	void WriteSectorData(Sio2& sio2);
	void ReadSectorData(Sio2& sio2);
	void EraseCardBlock(Sio2& sio2);
	void AcknowledgeBF(Sio2& sio2);

	// The PS1 step machine: back to its first step, nothing read or written.
	void ResetPS1Transfer();
	// One byte of a PS1 read ('R'), state ('S'), write ('W') or end ('X') command, for the current
	// state; the answer to it. Bytes past a command's last step are answered 0xFF.
	uint8_t PS1ReadStep(uint8_t data);
	uint8_t PS1State(uint8_t data);
	uint8_t PS1WriteStep(uint8_t data);
	uint8_t PS1EndStep(uint8_t data);

	// Where the PS1 steps say whether they expect another byte: the SIO0 port's acknowledge bit.
	// Null (nothing told) until the port installs its own.
	void SetAcknowledgeHandler(void (*handler)(bool acknowledge));

	// The cards both serial ports reach (null: none installed yet); the VM manager installs the
	// memory-card layer's at the CPU thread's start-up. Only the CPU thread asks.
	void SetCardSlots(SioCardSlots* cards);
	SioCardSlots& CardSlots();
} // namespace MemoryCardProtocol
