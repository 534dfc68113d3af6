// The memory cards behind the serial ports, as the ports and the card protocol ask about them: a
// card's presence, its change-detection value (saved with the states) and the eject of every card
// when a loaded state's cards differ. The memory-card layer answers for the files and folders
// (FileMcd_CardSlots in Memcard.h); the VM manager installs it at the CPU thread's start-up
// (MemoryCardProtocol::SetCardSlots).
#pragma once

#include <cstdint>

class SioCardSlots
{
public:
	virtual ~SioCardSlots() = default;

	// Port 0-1, multitap slot 0-3.
	virtual bool IsPresent(uint32_t port, uint32_t slot) = 0;
	virtual uint64_t GetCRC(uint32_t port, uint32_t slot) = 0;
	// Every card answers as removed for a moment, so that the game reads it anew.
	virtual void EjectAll() = 0;
};
