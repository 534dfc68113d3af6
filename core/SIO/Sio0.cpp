// The SIO0 port: address byte, controller and PS1 card transfers, status, control, interrupt 7.

#include "core/SIO/Sio0.h"

#include "common/Console.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/R3000A.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/SioCardSlots.h"
#include "core/StateWrapper.h"

// Carries the IOP's byte-by-byte traffic to controllers and PS1 cards through this one global
// object. The first byte written picks the device, and later bytes go to it until the acknowledge
// bit is found low, which makes the next byte an address again. Replies wait in the receive
// register, and writes, status reads and fired events arm the delayed interrupt.
// Sio0Devices::InstallIopDevices connects the registers and the event to the object and has to run
// before the IOP uses the port.
Sio0 g_Sio0;

namespace
{
	enum Sio0Device : uint8_t
	{
		SIO0_DEVICE_PAD = 0x01,
		SIO0_DEVICE_MEMCARD = 0x81,
	};

	// The letter that follows a card address. It is kept in m_cardCommand for the whole transfer,
	// where 0 means that no command has come yet.
	enum Sio0CardCommand : uint8_t
	{
		SIO0_CARD_READ = 'R',
		SIO0_CARD_STATE = 'S',
		SIO0_CARD_WRITE = 'W',
	};

	constexpr uint32_t SIO0_IRQ = 7;
	// The port interrupts at this rate of the IOP clock (147 cycles at the PS2 rate).
	constexpr uint32_t SIO0_INTERRUPT_RATE = 250000;

	// The PS1 card steps say through this whether they expect another byte.
	void Sio0CardAcknowledge(bool ack)
	{
		g_Sio0.SetAcknowledge(ack);
	}
} // namespace

// A device byte of 0 is what makes SetTxData take the next byte as an address. The status bits,
// the port and the slot stay as they are.
void Sio0::TransferReset()
{
	m_reserved = 0;
	m_deviceByte = 0;
	m_cardCommand = 0;
	m_reservedTransfer = false;
	MemoryCardProtocol::ResetPS1Transfer();
}

// Status reads come through here too. If they moved the pending event, software polling the status
// in a loop would keep pushing its own interrupt away.
void Sio0::ArmEvent()
{
	// A pending event is never moved.
	if (iopRegs.pendingEvents & (1u << IopEvt_SIO))
		return;
	psxScheduleEvent(IopEvt_SIO, static_cast<int32_t>(iopClockHz / SIO0_INTERRUPT_RATE));
}

void Sio0::SetTxData(uint8_t value)
{
	m_stat |= STAT_TX_READY | STAT_RX_FIFO_NOT_EMPTY | STAT_TX_FINISHED;
	// The ready bits are already set at this point, so a write with transmission disabled still
	// reads as finished. The byte is dropped, and neither the transfer nor the interrupt moves on.
	if (!(m_ctrl & CTRL_TX_ENABLE))
	{
		Console::Warning("%s(%02X) CTRL in illegal state, exiting instantly", "Sio0::SetTxData", value);
		return;
	}

	m_txData = value;
	switch (m_deviceByte)
	{
		case 0:
			m_deviceByte = value;
			// Every address starts a controller command, a card address too.
			Pad::GetPad(sioConvertPortAndSlotToPad(m_port, m_slot))->BeginCommand();
			// The card checks further down ask for this position, so it is set once with the
			// address. Controller bytes look up port and slot on each write.
			MemoryCardProtocol::SetCurrent(m_port, m_slot);
			SetAcknowledge(true);
			break;
		case SIO0_DEVICE_PAD:
			// Raised before the call, because the controller may lower the line at its last byte.
			// It is needed for each byte, since a status read clears the bit. A controller that
			// leaves the line alone keeps the transfer open.
			SetAcknowledge(true);
			m_rxData = Pad::GetPad(sioConvertPortAndSlotToPad(m_port, m_slot))->SendCommandByte(value);
			break;
		case SIO0_DEVICE_MEMCARD:
			if (m_cardCommand != 0)
			{
				m_rxData = Memcard(value);
				break;
			}
			// A command starts only with a known letter and a PS1 card in place. Otherwise the
			// answer is 0 and the lowered line ends the transfer.
			if ((value == SIO0_CARD_READ || value == SIO0_CARD_STATE || value == SIO0_CARD_WRITE) &&
				MemoryCardProtocol::CardSlots().IsPresent(MemoryCardProtocol::Current().port, MemoryCardProtocol::Current().slot) &&
				FileMcd_IsPSX(MemoryCardProtocol::Current().port, MemoryCardProtocol::Current().slot))
			{
				m_cardCommand = value;
				// The card steps of this transfer answer through this port.
				MemoryCardProtocol::SetAcknowledgeHandler(&Sio0CardAcknowledge);
				SetAcknowledge(true);
				m_rxData = m_flag;
			}
			else
			{
				SetAcknowledge(false);
				m_rxData = 0;
			}
			break;
		default:
			// An unknown address is itself acknowledged; the byte after it gets 0xFF and closes
			// the transfer.
			m_rxData = 0xFF;
			SetAcknowledge(false);
			break;
	}

	// The one place where a transfer ends by itself. It has to follow the switch, where the device
	// has had its say about the line. The last byte still arms the interrupt.
	if (!(m_stat & STAT_ACK))
		TransferReset();
	ArmEvent();
}

uint8_t Sio0::Memcard(uint8_t value)
{
	switch (m_cardCommand)
	{
		case SIO0_CARD_READ:
			return MemoryCardProtocol::PS1ReadStep(value);
		case SIO0_CARD_STATE:
			return MemoryCardProtocol::PS1State(value);
		case SIO0_CARD_WRITE:
			return MemoryCardProtocol::PS1WriteStep(value);
		default:
			// An unknown command ends the transfer, and SetTxData stores the 0xFF as the reply.
			Console::Error("%s(%02X) Unhandled memcard command (%02X)", "Sio0::Memcard", value, m_cardCommand);
			TransferReset();
			return 0xFF;
	}
}

uint8_t Sio0::GetRxData()
{
	m_stat |= STAT_TX_READY | STAT_TX_FINISHED;
	// The reply itself is kept, so a second read returns the same byte.
	m_stat &= ~STAT_RX_FIFO_NOT_EMPTY;
	return static_cast<uint8_t>(m_rxData);
}

uint32_t Sio0::GetStat()
{
	// Copied first, because the next call clears the acknowledge bit. Of two reads in a row, the
	// first can show the bit and the second does not.
	const uint32_t stat = m_stat;
	Interrupt(Sio0InterruptSource::StatusRead);
	return stat;
}

void Sio0::SetCtrl(uint16_t value)
{
	m_ctrl = value;
	m_port = (value & CTRL_PORT) ? 1 : 0;
	// Writing 0 ends the transfer and selects port 0 but leaves the status bits alone.
	if (value == 0)
	{
		TransferReset();
		return;
	}
	if (value & CTRL_ACK)
		m_stat &= ~(STAT_RX_PARITY_ERROR | STAT_IRQ);
	// The port chosen above survives the reset: a value with both the reset and the port bit
	// leaves m_ctrl at 0 and m_port at 1.
	if (value & CTRL_RESET)
	{
		TransferReset();
		m_stat = 0;
		m_mode = 0;
		m_ctrl = 0;
	}
}

void Sio0::SetAcknowledge(bool ack)
{
	if (ack)
		m_stat |= STAT_ACK;
	else
		m_stat &= ~STAT_ACK;
}

void Sio0::Interrupt(Sio0InterruptSource source)
{
	switch (source)
	{
		case Sio0InterruptSource::EventFired:
			iopIntcIrq(SIO0_IRQ);
			break;
		case Sio0InterruptSource::StatusRead:
			m_stat &= ~STAT_ACK;
			break;
		case Sio0InterruptSource::DataWritten:
			break;
		default:
			Console::Error("%s(%d) Invalid parameter", "Sio0::Interrupt", static_cast<int>(source));
			break;
	}
	// The fired event also gets here, so each interrupt arms the next one unless an event is still
	// pending.
	ArmEvent();
}

bool Sio0::FullReset()
{
	TransferReset();
	m_port = 0;
	m_slot = 0;
	MemoryCardProtocol::ResetStates();
	MemoryCardProtocol::SetCurrent(0, 0);
	MemoryCardProtocol::SetAcknowledgeHandler(&Sio0CardAcknowledge);
	return true;
}

bool Sio0::DoState(StateWrapper& sw)
{
	if (!sw.DoMarker("Sio0"))
		return false;

	// The fields go through a copy, so a state refused for its port or slot leaves the running
	// port untouched. When saving, the copy is written out and dropped.
	Sio0 loaded = *this;
	sw.Do(&loaded.m_txData);
	sw.Do(&loaded.m_rxData);
	sw.Do(&loaded.m_stat);
	sw.Do(&loaded.m_mode);
	sw.Do(&loaded.m_ctrl);
	sw.Do(&loaded.m_baud);
	sw.Do(&loaded.m_flag);
	sw.Do(&loaded.m_reserved);
	sw.Do(&loaded.m_deviceByte);
	sw.Do(&loaded.m_cardCommand);
	sw.DoBool(&loaded.m_reservedTransfer);
	sw.DoBool(&loaded.m_reservedState);
	sw.Do(&loaded.m_port);
	sw.Do(&loaded.m_slot);
	if (sw.IsWriting())
		return !sw.HasError();

	if (!sw.HasError() && (loaded.m_port > 1 || loaded.m_slot > 3))
	{
		// Port and slot pick the controller and the card record: a state naming others is refused.
		Console::Error("%s(%u, %u) Port or slot out of range in save state", "Sio0::DoState",
			static_cast<unsigned>(loaded.m_port), static_cast<unsigned>(loaded.m_slot));
		return false;
	}
	*this = loaded;
	return !sw.HasError();
}

void Sio0Devices::InstallIopDevices()
{
	iopDevices.sio0_set_tx_data = [](uint8_t value) { g_Sio0.SetTxData(value); };
	iopDevices.sio0_get_rx_data = []() { return g_Sio0.GetRxData(); };
	iopDevices.sio0_get_stat = []() { return g_Sio0.GetStat(); };
	iopDevices.sio0_get_mode = []() { return g_Sio0.GetMode(); };
	iopDevices.sio0_get_ctrl = []() { return g_Sio0.GetCtrl(); };
	iopDevices.sio0_get_baud = []() { return g_Sio0.GetBaud(); };
	iopDevices.sio0_set_mode = [](uint16_t value) { g_Sio0.SetMode(value); };
	iopDevices.sio0_set_ctrl = [](uint16_t value) { g_Sio0.SetCtrl(value); };
	iopDevices.sio0_set_baud = [](uint16_t value) { g_Sio0.SetBaud(value); };
	// Closes the loop with ArmEvent: the event scheduled there comes back here and raises the
	// interrupt.
	iopEventHandlers[IopEvt_SIO] = []() { g_Sio0.Interrupt(Sio0InterruptSource::EventFired); };
}
