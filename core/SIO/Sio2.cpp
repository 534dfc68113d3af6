// The SIO2 controller: descriptors, FIFOs, the dispatch of complete transfers and its state block.

#include "core/SIO/Sio2.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopDma.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/MultitapProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/SioCardSlots.h"
#include "core/StateWrapper.h"

#include <algorithm>
#include <array>

Sio2 g_Sio2;

namespace
{
	// Bits 8-17 of a descriptor: the transfer's length in bytes.
	constexpr uint64_t MAX_TRANSFER_LENGTH = 0x3FF;
	// DMA channel 11 sets the block size from a 16-bit word count.
	constexpr uint64_t MAX_DMA_BLOCK_SIZE = 0xFFFFull * 4;
	// Answers of one full queue of the largest transfers.
	constexpr uint64_t MAX_FIFO_OUT = Sio2::NUM_SEND3 * MAX_DMA_BLOCK_SIZE;

	enum SioDevice : uint8_t
	{
		DEVICE_PAD = 0x01,
		DEVICE_MULTITAP = 0x21,
		DEVICE_INFRARED = 0x61,
		DEVICE_MEMCARD = 0x81,
	};

	// A FIFO's count and bytes. Reading refuses a count above `limit` or bytes missing from the
	// stream.
	[[nodiscard]] bool DoFifo(StateWrapper& sw, std::deque<uint8_t>& fifo, uint64_t limit)
	{
		uint32_t count = static_cast<uint32_t>(fifo.size());
		sw.Do(&count);
		if (sw.IsWriting())
		{
			for (uint8_t byte : fifo)
				sw.Do(&byte);
			return !sw.HasError();
		}
		fifo.clear();
		if (sw.HasError() || count > limit)
			return false;
		std::array<uint8_t, 4096> chunk;
		while (count > 0)
		{
			const uint32_t n = std::min<uint32_t>(count, chunk.size());
			sw.DoBytes(chunk.data(), n);
			if (sw.HasError())
				return false;
			fifo.insert(fifo.end(), chunk.begin(), chunk.begin() + n);
			count -= n;
		}
		return true;
	}
} // namespace

void Sio2::FullReset()
{
	*this = Sio2();
	MemoryCardProtocol::ResetStates();
}

void Sio2::SetSend3(uint32_t index, uint32_t value)
{
	m_send3[index % NUM_SEND3] = value;
	if (index == 0)
	{
		m_send3_read = false;
		m_send3_position = 0;
		m_command_length = 0;
		m_processed_length = 0;
		m_dma_block_size = 0;
		m_send3_complete = false;
		m_fifo_in.clear();
		m_recv1 = 0;
	}
}

void Sio2::SetCtrl(uint32_t value)
{
	m_ctrl = value;
	if (value & 1)
	{
		if (m_istat != 0)
			Console::VerboseWarning("Nearly sent double SIO2 IRQ");
		else
			iopIntcIrq(17);
		m_istat |= 1;
	}
}

uint8_t Sio2::PopIn()
{
	if (m_fifo_in.empty())
		return 0xFF;
	const uint8_t data = m_fifo_in.front();
	m_fifo_in.pop_front();
	return data;
}

void Sio2::Write(uint8_t data)
{
	if (!m_send3_read)
	{
		if (m_send3_position >= NUM_SEND3)
		{
			Console::Warning("%s(%02X) Received data after exhausting all queue entries!", "Sio2::Write", data);
			return;
		}
		const uint32_t descriptor = m_send3[m_send3_position];
		m_port = static_cast<uint8_t>(descriptor & 1);
		m_command_length = (descriptor >> 8) & MAX_TRANSFER_LENGTH;
		m_send3_read = true;
		if (m_command_length == 0)
			m_send3_complete = true;
		m_fifo_in.clear();
	}

	if (m_send3_complete)
		return;

	m_fifo_in.push_back(data);
	const bool complete = (m_dma_block_size == 0) ? (m_fifo_in.size() == m_command_length) :
													(m_fifo_in.size() == m_dma_block_size);
	if (!complete)
		return;

	m_send3_read = false;
	m_send3_position++;
	const uint8_t device = PopIn();
	switch (device)
	{
		case DEVICE_PAD:
			Pad();
			break;
		case DEVICE_MULTITAP:
			ToggleRecv1Status();
			m_recv1 |= MultitapProtocol::IsEnabled(m_port) ? 0x1000 : 0x1D000;
			g_MultitapPorts[m_port].SendToMultitap(*this);
			break;
		case DEVICE_INFRARED:
			Infrared();
			break;
		case DEVICE_MEMCARD:
			Memcard();
			break;
		default:
			Console::Error("%s(%02X) Unhandled SIO mode %02X", "Sio2::Write", data, device);
			m_fifo_out.push_back(0xFF);
			m_recv1 = 0x1D100;
			break;
	}

	if (m_dma_block_size != 0)
	{
		while (m_fifo_out.size() % m_dma_block_size != 0)
			m_fifo_out.push_back(0x00);
	}
}

uint8_t Sio2::Read()
{
	if (m_fifo_out.empty())
	{
		Console::Warning("%s() g_Sio2FifoOut underflow! Returning 0xff.", "Sio2::Read");
		return 0xFF;
	}
	const uint8_t data = m_fifo_out.front();
	m_fifo_out.pop_front();
	return data;
}

void Sio2::ToggleRecv1Status()
{
	if (m_recv1 & 0x100)
		m_recv1 = (m_recv1 & ~0x1100u) | 0x200;
	else
		m_recv1 |= 0x100;
	m_recv1 |= 0x1000;
}

void Sio2::Pad()
{
	const uint32_t slot = g_MultitapPorts[m_port].GetPadSlot();
	const std::shared_ptr<PadBase> pad = ::Pad::GetPad(sioConvertPortAndSlotToPad(m_port, slot));

	ToggleRecv1Status();
	if (pad->GetType() == ::Pad::ControllerType::NotConnected || pad->GetDisconnectCountdown() != 0)
		m_recv1 |= (m_port == 0) ? 0x1D000 : 0x2D000;

	m_fifo_out.push_back(0xFF);
	pad->BeginCommand();
	while (!m_fifo_in.empty())
	{
		const uint8_t data = PopIn();
		m_fifo_out.push_back(pad->GetDisconnectCountdown() != 0 ? 0xFF : pad->SendCommandByte(data));
	}
	pad->CountDownDisconnect();
}

void Sio2::Infrared()
{
	m_recv1 = 0x1D100;
	PopIn();
	while (m_fifo_out.size() < m_command_length)
		m_fifo_out.push_back(0xFF);
}

void Sio2::Memcard()
{
	const uint32_t slot = g_MultitapPorts[m_port].GetMemcardSlot();
	MemoryCardProtocol::SetCurrent(m_port, slot);
	const MemoryCardSlotState& state = MemoryCardProtocol::Current();

	if (state.autoEjectCountdown != 0)
	{
		m_recv1 = 0x1D100;
		m_fifo_out.push_back(0xFF);
		while (!m_fifo_in.empty())
		{
			PopIn();
			m_fifo_out.push_back(0xFF);
		}
		return;
	}

	const bool present = MemoryCardProtocol::CardSlots().IsPresent(m_port, slot);
	m_recv1 = present ? 0x1100 : 0x1D100;

	// The device byte and the command byte are both answered, so that a card's answer is as long
	// as its transfer.
	const uint8_t command = PopIn();
	m_fifo_out.push_back(present ? 0x00 : 0xFF);
	m_fifo_out.push_back(present ? 0x00 : 0xFF);

	if (!MemoryCardProtocol::HandleCommand(command, *this))
		Console::Warning("%s() Unhandled memcard command %02X, things are about to break!", "Sio2::Memcard", command);
}

uint32_t Sio2::ReadRegister32(uint32_t address) const
{
	const uint32_t offset = address & 0xFFC;
	if (offset >= 0x200 && offset < 0x240)
		return m_send3[(offset - 0x200) / 4];
	if (offset >= 0x240 && offset < 0x260)
		return (offset & 4) ? m_send2[(offset - 0x240) / 8] : m_send1[(offset - 0x240) / 8];
	switch (offset)
	{
		case 0x260: return m_data_in;
		case 0x264: return m_data_out;
		case 0x268: return m_ctrl;
		case 0x26C: return m_recv1;
		case 0x270: return m_recv2;
		case 0x274: return m_recv3;
		case 0x278: return m_unknown1;
		case 0x27C: return m_unknown2;
		case 0x280: return m_istat;
		default: return 0;
	}
}

void Sio2::WriteRegister32(uint32_t address, uint32_t value)
{
	const uint32_t offset = address & 0xFFC;
	if (offset >= 0x200 && offset < 0x240)
	{
		SetSend3((offset - 0x200) / 4, value);
		return;
	}
	if (offset >= 0x240 && offset < 0x260)
	{
		((offset & 4) ? m_send2 : m_send1)[(offset - 0x240) / 8] = value;
		return;
	}
	switch (offset)
	{
		case 0x260: // the data FIFOs take 8-bit accesses only
		case 0x264:
			break;
		case 0x268: SetCtrl(value); break;
		case 0x26C: m_recv1 = value; break;
		case 0x270: m_recv2 = value; break;
		case 0x274: m_recv3 = value; break;
		case 0x278: m_unknown1 = value; break;
		case 0x27C: m_unknown2 = value; break;
		case 0x280: m_istat &= ~value; break;
		default: break;
	}
}

bool Sio2::DoState(StateWrapper& sw)
{
	if (!sw.DoMarker("Sio2"))
		return false;

	// A state is read into a copy and taken only when the whole section is sound.
	Sio2 loaded;
	Sio2& s = sw.IsReading() ? loaded : *this;
	for (uint32_t& v : s.m_send3)
		sw.Do(&v);
	for (uint32_t& v : s.m_send1)
		sw.Do(&v);
	for (uint32_t& v : s.m_send2)
		sw.Do(&v);
	sw.Do(&s.m_data_in);
	sw.Do(&s.m_data_out);
	sw.Do(&s.m_ctrl);
	sw.Do(&s.m_recv1);
	sw.Do(&s.m_recv2);
	sw.Do(&s.m_recv3);
	sw.Do(&s.m_unknown1);
	sw.Do(&s.m_unknown2);
	sw.Do(&s.m_istat);
	sw.Do(&s.m_port);
	sw.Do(&s.m_send3_read);
	sw.Do(&s.m_send3_position);
	sw.Do(&s.m_command_length);
	sw.Do(&s.m_processed_length);
	sw.Do(&s.m_dma_block_size);
	sw.Do(&s.m_send3_complete);

	// What no register write or DMA start can make: a port beyond 1, a queue position past the
	// queue, a length wider than the descriptor's field, a block size not from a word count, and a
	// data-in FIFO longer than the transfer that would have completed it.
	const bool fields_sound = !sw.IsReading() ||
		(s.m_port <= 1 && s.m_send3_position <= NUM_SEND3 && s.m_command_length <= MAX_TRANSFER_LENGTH &&
			s.m_dma_block_size <= MAX_DMA_BLOCK_SIZE && (s.m_dma_block_size % 4) == 0);
	if (!fields_sound || sw.HasError())
		return false;
	if (!DoFifo(sw, s.m_fifo_in, std::max(MAX_TRANSFER_LENGTH, s.m_dma_block_size)) ||
		!DoFifo(sw, s.m_fifo_out, MAX_FIFO_OUT))
		return false;

	std::array<uint64_t, MemoryCardProtocol::NUM_STATES> crcs;
	for (uint32_t i = 0; i < MemoryCardProtocol::NUM_STATES; i++)
	{
		const MemoryCardSlotState& state = MemoryCardProtocol::GetState(i);
		crcs[i] = MemoryCardProtocol::CardSlots().GetCRC(state.port, state.slot);
	}
	std::array<uint64_t, MemoryCardProtocol::NUM_STATES> saved_crcs = crcs;
	for (uint64_t& crc : saved_crcs)
		sw.Do(&crc);
	if (sw.HasError())
		return false;

	uint32_t last_write_frame = MemcardBusy::GetLastWriteFrame();
	sw.Do(&last_write_frame);
	if (sw.IsWriting())
		return !sw.HasError();
	if (sw.HasError())
	{
		MemcardBusy::SetLastWriteFrame(0);
		return false;
	}

	*this = std::move(loaded);
	MemcardBusy::SetLastWriteFrame(last_write_frame);
	// A card that changed since the state was made would surprise the game: every card is taken
	// out for a moment so that it reads the card anew.
	if (saved_crcs != crcs)
		MemoryCardProtocol::CardSlots().EjectAll();
	return true;
}

void Sio2Devices::InstallIopDevices()
{
	iopDevices.sio2_read = []() { return g_Sio2.Read(); };
	iopDevices.sio2_write = [](uint8_t value) { g_Sio2.Write(value); };
	iopDevices.sio2_read32 = [](uint32_t address) { return g_Sio2.ReadRegister32(address); };
	iopDevices.sio2_write32 = [](uint32_t address, uint32_t value) { g_Sio2.WriteRegister32(address, value); };
	iopDevices.sio2_set_dma_block_size = [](uint32_t bytes) { g_Sio2.SetDmaBlockSize(bytes); };
}
