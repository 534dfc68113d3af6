// The multitap's commands and its save-state section.

#include "core/SIO/MultitapProtocol.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/SIO/Sio2.h"
#include "core/StateWrapper.h"

std::array<MultitapProtocol, 2> g_MultitapPorts;

namespace
{
	constexpr uint8_t STATUS_OK = 0x5A;
	constexpr uint8_t STATUS_BAD_SLOT = 0x66;
	// The answer to the device byte, the command byte and the four bytes after it.
	constexpr uint32_t QUERY_REPLY_LENGTH = 6;
	// A set-slot answer: one byte more, the slot.
	constexpr uint32_t SET_SLOT_REPLY_LENGTH = 7;

	void PushFill(Sio2& sio2, uint32_t count)
	{
		for (uint32_t i = 0; i < count; i++)
			sio2.PushOut(0xFF);
	}
} // namespace

bool MultitapProtocol::IsEnabled(uint32_t port)
{
	return (port == 0) ? EmuConfig.Pad.MultitapPort1 : EmuConfig.Pad.MultitapPort2;
}

void MultitapProtocol::SendToMultitap(Sio2& sio2)
{
	const bool enabled = IsEnabled(sio2.GetActivePort());
	const uint8_t command = sio2.PopIn();
	switch (command)
	{
		case 0x12: // query: a multitap with four slots
		case 0x13:
			if (!enabled)
			{
				PushFill(sio2, QUERY_REPLY_LENGTH);
				break;
			}
			for (const uint8_t b : {0xFF, 0x80, 0x5A, 0x04, 0x00, 0x5A})
				sio2.PushOut(b);
			break;
		case 0x21:
			SetSlot(sio2, m_currentPadSlot);
			break;
		case 0x22:
			SetSlot(sio2, m_currentMemcardSlot);
			break;
		default:
			Console::VerboseWarning("%s() Unhandled MultitapMode (%02X)", "MultitapProtocol::SendToMultitap", command);
			break;
	}
}

void MultitapProtocol::SetSlot(Sio2& sio2, uint8_t& slot)
{
	if (!IsEnabled(sio2.GetActivePort()))
	{
		// No multitap takes the slot byte: the line stays idle.
		PushFill(sio2, SET_SLOT_REPLY_LENGTH);
		return;
	}

	const uint8_t requested = sio2.PopIn();
	const bool valid = requested < NUM_SLOTS;
	if (valid)
		slot = requested;
	for (const uint8_t b : {0xFF, 0x80, 0x5A, 0x00, 0x00})
		sio2.PushOut(b);
	sio2.PushOut(valid ? requested : 0xFF);
	sio2.PushOut(valid ? STATUS_OK : STATUS_BAD_SLOT);
}

bool MultitapProtocol::DoState(StateWrapper& sw)
{
	if (!sw.DoMarker("Multitap"))
		return false;

	uint8_t pad_slot = m_currentPadSlot;
	uint8_t memcard_slot = m_currentMemcardSlot;
	sw.Do(&pad_slot);
	sw.Do(&memcard_slot);
	if (sw.HasError())
		return false;
	if (sw.IsReading())
	{
		// A slot no set-slot command can store would address pads and cards past the port's four.
		if (pad_slot >= NUM_SLOTS || memcard_slot >= NUM_SLOTS)
		{
			Console::Error("%s() Multitap slots out of range (pad %u, card %u)", "MultitapProtocol::DoState", pad_slot,
				memcard_slot);
			return false;
		}
		m_currentPadSlot = pad_slot;
		m_currentMemcardSlot = memcard_slot;
	}
	return true;
}
