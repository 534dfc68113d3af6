// The multitap on each console port: which of its four slots the following pad and card transfers
// on that port address, and the answers to its own commands (SIO2 transfers whose device byte is
// 0x21). Whether a port has a multitap is a setting ("Pad", "MultitapPort1"/"MultitapPort2").
#pragma once

#include <array>
#include <cstdint>

class Sio2;
class StateWrapper;

class MultitapProtocol
{
public:
	static constexpr uint8_t NUM_SLOTS = 4;

	// Whether the configuration puts a multitap on the console port (0-1).
	static bool IsEnabled(uint32_t port);

	// Answers the rest of a multitap transfer (its device byte already taken) into the data-out
	// FIFO, for the port of the current SIO2 transfer.
	void SendToMultitap(Sio2& sio2);

	// The multitap slot (0-3) that pad transfers on the port address.
	uint8_t GetPadSlot() const { return m_currentPadSlot; }
	// The multitap slot (0-3) that card transfers on the port address.
	uint8_t GetMemcardSlot() const { return m_currentMemcardSlot; }

	// The "Multitap" section. A section that fails to read or names a slot above 3 is refused and
	// leaves both slots as they were.
	[[nodiscard]] bool DoState(StateWrapper& sw);

private:
	// Answers a set-slot command (0x21 pad, 0x22 card) into the data-out FIFO.
	void SetSlot(Sio2& sio2, uint8_t& slot);

	uint8_t m_currentPadSlot = 0;
	uint8_t m_currentMemcardSlot = 0;
};

// One multitap per console port. Neither a VM reset nor a pad reset clears them: only the set-slot
// commands and a state load change them.
extern std::array<MultitapProtocol, 2> g_MultitapPorts;
