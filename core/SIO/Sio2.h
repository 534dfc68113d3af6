// SIO2: the IOP's serial interface to the controller ports. The IOP queues up to 16 transfer
// descriptors (send3), pushes each transfer's bytes into the data-in FIFO (register 0x1F808260 or
// DMA channel 11) and pulls the answers from the data-out FIFO (0x1F808264 or DMA channel 12). A
// transfer is handed, once complete, to the device its first byte names: pad, multitap, infrared
// port or memory card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class StateWrapper;

class Sio2
{
public:
	static constexpr uint32_t NUM_SEND3 = 16;
	static constexpr uint32_t NUM_SEND12 = 4;

	// Every register and FIFO to its reset value, the card protocol states to their slots.
	void FullReset();

	void SetSend3(uint32_t index, uint32_t value);
	void SetCtrl(uint32_t value);
	// One byte of the data-in FIFO (an 8-bit register write or a byte of DMA channel 11).
	void Write(uint8_t data);
	// One byte of the data-out FIFO (an 8-bit register read or a byte of DMA channel 12); 0xFF when
	// nothing is queued.
	uint8_t Read();
	// Bytes per DMA block, as DMA channel 11 starts (0: transfers end at their descriptor length).
	void SetDmaBlockSize(uint32_t bytes) { m_dma_block_size = bytes; }

	// The 32-bit registers 0x1F808200-0x1F808280.
	uint32_t ReadRegister32(uint32_t address) const;
	void WriteRegister32(uint32_t address, uint32_t value);

	[[nodiscard]] bool DoState(StateWrapper& sw);

	size_t GetFifoOutSize() const { return m_fifo_out.size(); }

	// Part of the card and multitap protocols' answers.
	void PushOut(uint8_t data) { m_fifo_out.push_back(data); }
	// The next byte of the transfer in the data-in FIFO (0xFF when none is left).
	uint8_t PopIn();
	size_t InRemaining() const { return m_fifo_in.size(); }
	uint32_t GetActivePort() const { return m_port; }
	// The current transfer's length from its descriptor.
	uint64_t GetCommandLength() const { return m_command_length; }

private:
	void Pad();
	void Multitap();
	void Infrared();
	void Memcard();
	void ToggleRecv1Status();

	uint32_t m_send3[NUM_SEND3] = {};
	uint32_t m_send1[NUM_SEND12] = {};
	uint32_t m_send2[NUM_SEND12] = {};
	uint32_t m_data_in = 0;
	uint32_t m_data_out = 0;
	uint32_t m_ctrl = 0x3BC;
	uint32_t m_recv1 = 0x1D100;
	uint32_t m_recv2 = 0xF;
	uint32_t m_recv3 = 0;
	uint32_t m_unknown1 = 0; // 0x1F808278
	uint32_t m_unknown2 = 0; // 0x1F80827C
	uint32_t m_istat = 0;
	uint8_t m_port = 0;
	bool m_send3_read = false; // a descriptor has been taken for the bytes arriving
	uint64_t m_send3_position = 0;
	uint64_t m_command_length = 0;
	uint64_t m_processed_length = 0; // only cleared and saved
	uint64_t m_dma_block_size = 0;
	bool m_send3_complete = false; // the descriptor had length 0: its bytes are dropped
	std::deque<uint8_t> m_fifo_in;
	std::deque<uint8_t> m_fifo_out;
};

extern Sio2 g_Sio2;

namespace Sio2Devices
{
	// Points the IOP's SIO2 entries (register and FIFO accesses, the DMA block size) at g_Sio2.
	void InstallIopDevices();
} // namespace Sio2Devices
