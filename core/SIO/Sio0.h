// SIO0: the console's PS1-compatible serial port. PS1-mode software on the IOP talks through it one
// byte at a time to the controllers and to PS1 memory cards. The first byte of a transfer names the
// device (0x01 controller, 0x81 memory card); every later byte goes to the controller of the
// selected port or to the card steps. Once a byte has been written the port raises IOP interrupt 7
// through IOP event 6, which re-arms itself. Only the CPU thread uses it.
#pragma once

#include <cstdint>

class StateWrapper;

enum class Sio0InterruptSource : uint8_t
{
	EventFired = 0,
	StatusRead = 1,
	DataWritten = 2,
};

class Sio0
{
public:
	// Status bits.
	static constexpr uint32_t STAT_TX_READY = 1u << 0;
	static constexpr uint32_t STAT_RX_FIFO_NOT_EMPTY = 1u << 1;
	static constexpr uint32_t STAT_TX_FINISHED = 1u << 2;
	static constexpr uint32_t STAT_RX_PARITY_ERROR = 1u << 3;
	static constexpr uint32_t STAT_ACK = 1u << 7;
	static constexpr uint32_t STAT_IRQ = 1u << 9;
	// Control bits that act.
	static constexpr uint16_t CTRL_TX_ENABLE = 1u << 0;
	static constexpr uint16_t CTRL_ACK = 1u << 4;
	static constexpr uint16_t CTRL_RESET = 1u << 6;
	static constexpr uint16_t CTRL_PORT = 1u << 13;

	// A byte written to DATA (0x1F801040).
	void SetTxData(uint8_t value);
	// A byte read from DATA.
	uint8_t GetRxData();
	// STAT (0x1F801044); the read clears ACK.
	uint32_t GetStat();
	uint16_t GetMode() const { return m_mode; }
	uint16_t GetCtrl() const { return m_ctrl; }
	uint16_t GetBaud() const { return m_baud; }
	void SetMode(uint16_t value) { m_mode = value; }
	void SetCtrl(uint16_t value);
	void SetBaud(uint16_t value) { m_baud = value; }

	// The addressed device accepted the byte and expects another (true), or the byte was its last.
	void SetAcknowledge(bool ack);
	// IOP event 6 fell due (EventFired), or one of the other sources; re-arms the event.
	void Interrupt(Sio0InterruptSource source);

	// The transfer, port and slot, and the card protocol records; the registers keep their values.
	bool FullReset();
	// The "Sio0" section. A section naming a port above 1 or a slot above 3 is refused, and nothing
	// changes.
	[[nodiscard]] bool DoState(StateWrapper& sw);

private:
	void TransferReset();
	void ArmEvent();
	uint8_t Memcard(uint8_t value);

	uint32_t m_txData = 0;
	uint32_t m_rxData = 0;
	uint32_t m_stat = 0;
	uint16_t m_mode = 0;
	uint16_t m_ctrl = 0;
	uint16_t m_baud = 0;
	uint8_t m_flag = 0;
	uint32_t m_reserved = 0; // cleared with each transfer, kept in states
	uint8_t m_deviceByte = 0;
	uint8_t m_cardCommand = 0;
	bool m_reservedTransfer = false; // cleared with each transfer, kept in states
	bool m_reservedState = false; // only saved and loaded
	uint8_t m_port = 0;
	uint8_t m_slot = 0;
};

extern Sio0 g_Sio0;

namespace Sio0Devices
{
	// Points the IOP's SIO0 registers and event 6 at g_Sio0.
	void InstallIopDevices();
} // namespace Sio0Devices
