// A small OHCI guest driver for tests: it keeps its HCCA, endpoint descriptors, transfer
// descriptors and buffers in the guest memory it is given, drives the controller through its
// registers and lets frames pass through a callback. It resets root ports, runs control transfers
// (SETUP, data, status) on a control ED and interrupt IN and OUT transfers on interrupt EDs, collects
// retired TDs from the done queue, and records every transfer as Linux usbmon events that can be
// written as a pcap capture (link type 220, memory-mapped usbmon headers).
#pragma once

#include "tests/TestPcap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OhciTestGuest
{
	// Register offsets and bits the driver uses.
	inline constexpr uint32_t REG_CONTROL = 0x04;
	inline constexpr uint32_t REG_COMMAND_STATUS = 0x08;
	inline constexpr uint32_t REG_INTERRUPT_STATUS = 0x0C;
	inline constexpr uint32_t REG_INTERRUPT_ENABLE = 0x10;
	inline constexpr uint32_t REG_HCCA = 0x18;
	inline constexpr uint32_t REG_CONTROL_HEAD = 0x20;
	inline constexpr uint32_t REG_RH_PORT_STATUS = 0x54;

	inline constexpr uint32_t CONTROL_PLE = 1u << 2;
	inline constexpr uint32_t CONTROL_CLE = 1u << 4;
	inline constexpr uint32_t CONTROL_OPERATIONAL = 2u << 6;
	inline constexpr uint32_t COMMAND_CLF = 1u << 1;
	inline constexpr uint32_t INTERRUPT_WDH = 1u << 1;
	inline constexpr uint32_t INTERRUPT_MIE = 1u << 31;
	inline constexpr uint32_t PORT_CCS = 1u << 0;
	inline constexpr uint32_t PORT_PES = 1u << 1;
	inline constexpr uint32_t PORT_PRS = 1u << 4;
	inline constexpr uint32_t PORT_CSC = 1u << 16;
	inline constexpr uint32_t PORT_PRSC = 1u << 20;

	// TD word 0.
	inline constexpr uint32_t TD_R = 1u << 18;
	inline constexpr uint32_t TD_DP_SETUP = 0u << 19;
	inline constexpr uint32_t TD_DP_OUT = 1u << 19;
	inline constexpr uint32_t TD_DP_IN = 2u << 19;
	inline constexpr uint32_t TD_DI_NONE = 7u << 21;
	inline constexpr uint32_t TD_DI_NOW = 0u << 21;
	inline constexpr uint32_t TD_DATA0 = 2u << 24;
	inline constexpr uint32_t TD_DATA1 = 3u << 24;
	inline constexpr uint32_t TD_CC_NOT_ACCESSED = 0xFu << 28;

	// Where the driver keeps its structures in guest memory.
	inline constexpr uint32_t HCCA_ADDRESS = 0x100000;
	inline constexpr uint32_t CONTROL_ED_ADDRESS = 0x100100;
	inline constexpr uint32_t INTERRUPT_ED_ADDRESS = 0x100200; // 16 bytes per endpoint
	inline constexpr uint32_t TD_POOL_ADDRESS = 0x101000;
	inline constexpr uint32_t TD_POOL_COUNT = 256;
	inline constexpr uint32_t BUFFER_POOL_ADDRESS = 0x110000;
	inline constexpr uint32_t BUFFER_POOL_SIZE = 0x20000;

	// One usbmon event (the memory-mapped header's fields that matter here) and its data.
	struct UsbmonEvent
	{
		uint64_t id = 0;
		char type = 'S'; // 'S' submit, 'C' complete
		uint8_t transfer_type = 2; // 0 isochronous, 1 interrupt, 2 control, 3 bulk
		uint8_t endpoint = 0; // bit 7: IN
		uint8_t device = 0;
		bool has_setup = false;
		uint8_t setup[8] = {};
		int32_t status = 0; // 0, or a negative errno (-32 stall)
		uint32_t urb_length = 0;
		std::vector<uint8_t> data;
	};

	struct TransferResult
	{
		uint32_t condition_code = 0xF; // 0xF: never retired
		std::vector<uint8_t> data;
		bool Ok() const { return condition_code == 0; }
	};

	class Driver
	{
	public:
		struct Bus
		{
			uint8_t* memory = nullptr;
			uint32_t memory_size = 0;
			std::function<uint32_t(uint32_t offset)> read_register;
			std::function<void(uint32_t offset, uint32_t value)> write_register;
			std::function<void()> run_frame; // lets one 1 ms frame pass
		};

		explicit Driver(Bus bus)
			: m_bus(std::move(bus))
		{
		}

		// HCCA with every interrupt slot on the interrupt ED chain, an empty control list, the
		// controller operational with the periodic and control lists on.
		void Start()
		{
			std::memset(m_bus.memory + HCCA_ADDRESS, 0, 256);
			m_next_td = 0;
			m_next_buffer = 0;
			m_interrupt_eds.clear();
			InitEd(CONTROL_ED_ADDRESS, 0, 0, 0, 8);
			for (uint32_t i = 0; i < 32; i++)
				Write32(HCCA_ADDRESS + i * 4, 0);
			m_bus.write_register(REG_HCCA, HCCA_ADDRESS);
			m_bus.write_register(REG_CONTROL_HEAD, CONTROL_ED_ADDRESS);
			m_bus.write_register(REG_INTERRUPT_ENABLE, INTERRUPT_MIE | INTERRUPT_WDH);
			m_bus.write_register(REG_CONTROL, CONTROL_OPERATIONAL | CONTROL_PLE | CONTROL_CLE);
		}

		// Resets a root port and waits for the reset to end. True when a device is enabled there.
		bool ResetPort(uint32_t port)
		{
			const uint32_t reg = REG_RH_PORT_STATUS + port * 4;
			if (!(m_bus.read_register(reg) & PORT_CCS))
				return false;
			m_bus.write_register(reg, PORT_PRS);
			for (int frame = 0; frame < 10 && !(m_bus.read_register(reg) & PORT_PRSC); frame++)
				m_bus.run_frame();
			const uint32_t status = m_bus.read_register(reg);
			m_bus.write_register(reg, PORT_CSC | PORT_PRSC);
			return (status & PORT_PES) != 0;
		}

		// A control transfer queued on the control ED but not yet waited for.
		struct PendingControl
		{
			bool in = false;
			uint32_t length = 0;
			uint32_t data_buffer = 0;
			std::vector<uint32_t> tds;
			UsbmonEvent submit;
		};

		// Queues a control transfer to the given device address: SETUP, the data stage (IN: up to
		// wLength bytes; OUT: `out`) and the status stage, with `mps0` as endpoint 0's packet size.
		PendingControl QueueControl(uint8_t address, const uint8_t (&setup)[8], const std::vector<uint8_t>& out = {},
			uint32_t mps0 = 8)
		{
			PendingControl pc;
			pc.in = (setup[0] & 0x80) != 0;
			pc.length = setup[6] | (setup[7] << 8);

			SetEdAddress(CONTROL_ED_ADDRESS, address, 0, 0, mps0);
			const uint32_t setup_buffer = Buffer(8);
			std::memcpy(m_bus.memory + setup_buffer, setup, 8);
			if (pc.length)
			{
				pc.data_buffer = Buffer(pc.length);
				std::memset(m_bus.memory + pc.data_buffer, 0, pc.length);
				if (!pc.in)
					std::memcpy(m_bus.memory + pc.data_buffer, out.data(), std::min<size_t>(out.size(), pc.length));
			}

			pc.tds.push_back(Append(CONTROL_ED_ADDRESS, TD_DP_SETUP | TD_DATA0 | TD_DI_NONE, setup_buffer, setup_buffer + 7));
			if (pc.length)
			{
				pc.tds.push_back(Append(CONTROL_ED_ADDRESS, (pc.in ? TD_DP_IN : TD_DP_OUT) | TD_R | TD_DATA1 | TD_DI_NONE,
					pc.data_buffer, pc.data_buffer + pc.length - 1));
			}
			pc.tds.push_back(Append(CONTROL_ED_ADDRESS, (pc.in ? TD_DP_OUT : TD_DP_IN) | TD_DATA1 | TD_DI_NOW, 0, 0));

			pc.submit.id = ++m_urb_id;
			pc.submit.type = 'S';
			pc.submit.transfer_type = 2;
			pc.submit.endpoint = pc.in ? 0x80 : 0x00;
			pc.submit.device = address;
			pc.submit.has_setup = true;
			std::memcpy(pc.submit.setup, setup, 8);
			pc.submit.urb_length = pc.length;
			if (!pc.in)
				pc.submit.data.assign(m_bus.memory + pc.data_buffer, m_bus.memory + pc.data_buffer + pc.length);
			m_events.push_back(pc.submit);

			m_bus.write_register(REG_COMMAND_STATUS, COMMAND_CLF);
			return pc;
		}

		// Lets frames pass until the queued control transfer is done (or fails, or `max_frames` pass).
		TransferResult FinishControl(const PendingControl& pc, int max_frames = 20)
		{
			TransferResult result = WaitForTds(CONTROL_ED_ADDRESS, pc.tds, max_frames);
			if (result.condition_code == 0 && pc.in && pc.length)
			{
				const uint32_t cbp = Read32(pc.tds[1] + 4);
				const uint32_t got = cbp == 0 ? pc.length : cbp - pc.data_buffer;
				result.data.assign(m_bus.memory + pc.data_buffer, m_bus.memory + pc.data_buffer + got);
			}

			UsbmonEvent complete = pc.submit;
			complete.type = 'C';
			complete.has_setup = false;
			complete.status = result.Ok() ? 0 : -32;
			complete.urb_length = pc.in ? static_cast<uint32_t>(result.data.size()) : (result.Ok() ? pc.length : 0);
			complete.data = pc.in ? result.data : std::vector<uint8_t>();
			m_events.push_back(complete);
			return result;
		}

		TransferResult Control(uint8_t address, const uint8_t (&setup)[8], const std::vector<uint8_t>& out = {},
			uint32_t mps0 = 8, int max_frames = 20)
		{
			return FinishControl(QueueControl(address, setup, out, mps0), max_frames);
		}

		TransferResult GetDescriptor(uint8_t address, uint8_t type, uint8_t index, uint16_t length,
			uint8_t request_type = 0x80, uint16_t language = 0)
		{
			const uint8_t setup[8] = {request_type, 0x06, index, type, static_cast<uint8_t>(language),
				static_cast<uint8_t>(language >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
			return Control(address, setup);
		}

		TransferResult SetAddress(uint8_t address, uint8_t new_address)
		{
			const uint8_t setup[8] = {0x00, 0x05, new_address, 0, 0, 0, 0, 0};
			return Control(address, setup);
		}

		TransferResult SetConfiguration(uint8_t address, uint8_t value)
		{
			const uint8_t setup[8] = {0x00, 0x09, value, 0, 0, 0, 0, 0};
			return Control(address, setup);
		}

		// Queues an interrupt IN transfer of `length` bytes on endpoint `ep` of the device; the ED is
		// made on first use and hangs in every slot of the interrupt table.
		uint32_t QueueInterruptIn(uint8_t address, uint8_t ep, uint32_t mps, uint32_t length)
		{
			const uint32_t ed = InterruptEd(address, ep, mps);
			const uint32_t buffer = Buffer(length);
			std::memset(m_bus.memory + buffer, 0, length);
			const uint32_t td = Append(ed, TD_DP_IN | TD_R | TD_DI_NOW, buffer, buffer + length - 1);
			m_pending_in[td] = {buffer, length};
			UsbmonEvent submit;
			submit.id = ++m_urb_id;
			submit.type = 'S';
			submit.transfer_type = 1;
			submit.endpoint = static_cast<uint8_t>(0x80 | ep);
			submit.device = address;
			submit.urb_length = length;
			m_urb_of_td[td] = submit.id;
			m_events.push_back(submit);
			return td;
		}

		// Lets frames pass until the queued interrupt TD retires (a NAK keeps it queued); nothing
		// when it is still queued after `max_frames`.
		std::optional<TransferResult> WaitInterruptIn(uint8_t address, uint8_t ep, uint32_t td, int max_frames)
		{
			TransferResult result = WaitForTds(InterruptEd(address, ep, 0), {td}, max_frames);
			if (result.condition_code == 0xF)
				return std::nullopt;
			const auto [buffer, length] = m_pending_in[td];
			m_pending_in.erase(td);
			if (result.Ok())
			{
				const uint32_t cbp = Read32(td + 4);
				const uint32_t got = cbp == 0 ? length : cbp - buffer;
				result.data.assign(m_bus.memory + buffer, m_bus.memory + buffer + got);
			}
			UsbmonEvent complete;
			complete.id = m_urb_of_td[td];
			complete.type = 'C';
			complete.transfer_type = 1;
			complete.endpoint = static_cast<uint8_t>(0x80 | ep);
			complete.device = address;
			complete.status = result.Ok() ? 0 : -32;
			complete.urb_length = static_cast<uint32_t>(result.data.size());
			complete.data = result.data;
			m_events.push_back(complete);
			return result;
		}

		std::optional<TransferResult> InterruptIn(uint8_t address, uint8_t ep, uint32_t mps, uint32_t length, int max_frames)
		{
			const uint32_t td = QueueInterruptIn(address, ep, mps, length);
			return WaitInterruptIn(address, ep, td, max_frames);
		}

		// An interrupt OUT transfer of `data` on endpoint `ep` (its own ED, made on first use), waited
		// for like an IN one; nothing when it is still queued after `max_frames`.
		std::optional<TransferResult> InterruptOut(uint8_t address, uint8_t ep, uint32_t mps,
			const std::vector<uint8_t>& data, int max_frames)
		{
			const uint32_t ed = InterruptEd(address, ep, mps, 1);
			const uint32_t length = static_cast<uint32_t>(data.size());
			const uint32_t buffer = length ? Buffer(length) : 0;
			if (length)
				std::memcpy(m_bus.memory + buffer, data.data(), length);
			const uint32_t td = Append(ed, TD_DP_OUT | TD_DI_NOW, buffer, length ? buffer + length - 1 : 0);
			UsbmonEvent submit;
			submit.id = ++m_urb_id;
			submit.type = 'S';
			submit.transfer_type = 1;
			submit.endpoint = ep;
			submit.device = address;
			submit.urb_length = length;
			submit.data = data;
			m_events.push_back(submit);

			TransferResult result = WaitForTds(ed, {td}, max_frames);
			if (result.condition_code == 0xF)
				return std::nullopt;
			UsbmonEvent complete = submit;
			complete.type = 'C';
			complete.status = result.Ok() ? 0 : -32;
			complete.urb_length = result.Ok() ? length : 0;
			complete.data.clear();
			m_events.push_back(complete);
			return result;
		}

		// The TD addresses retired so far, in the order the done queue gave them.
		const std::vector<uint32_t>& Retired() const { return m_retired; }
		const std::vector<UsbmonEvent>& Events() const { return m_events; }

		// Writes the recorded transfers as a pcap file of memory-mapped usbmon records on bus 1.
		bool WriteUsbmonPcap(const std::string& path) const
		{
			std::ofstream out(path, std::ios::binary);
			if (!out)
				return false;
			auto u8 = [&](uint8_t v) { out.put(static_cast<char>(v)); };
			auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
			auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
			auto u64 = [&](uint64_t v) { out.write(reinterpret_cast<const char*>(&v), 8); };
			TestPcap::WriteHeader(out, 220); // USB packets with the 64-byte memory-mapped usbmon header
			uint32_t usec = 0;
			for (const UsbmonEvent& e : m_events)
			{
				const uint32_t record = 64 + static_cast<uint32_t>(e.data.size());
				usec += 1000;
				u32(1);
				u32(usec);
				u32(record);
				u32(record);
				u64(e.id);
				u8(static_cast<uint8_t>(e.type));
				u8(e.transfer_type);
				u8(e.endpoint);
				u8(e.device);
				u16(1); // bus
				u8(e.has_setup ? 0 : '-');
				u8(e.data.empty() ? '<' : 0);
				u64(1); // seconds
				u32(usec);
				u32(static_cast<uint32_t>(e.status));
				u32(e.urb_length);
				u32(static_cast<uint32_t>(e.data.size()));
				if (e.has_setup)
					out.write(reinterpret_cast<const char*>(e.setup), 8);
				else
					u64(0);
				u32(e.transfer_type == 1 ? 10 : 0); // interval
				u32(0); // start frame
				u32(0); // transfer flags
				u32(0); // isochronous descriptors
				out.write(reinterpret_cast<const char*>(e.data.data()), static_cast<std::streamsize>(e.data.size()));
			}
			return static_cast<bool>(out);
		}

		uint32_t Read32(uint32_t address) const
		{
			uint32_t v;
			std::memcpy(&v, m_bus.memory + address, 4);
			return v;
		}

		void Write32(uint32_t address, uint32_t value) { std::memcpy(m_bus.memory + address, &value, 4); }

	private:
		void InitEd(uint32_t ed, uint8_t address, uint8_t ep, uint32_t direction, uint32_t mps)
		{
			const uint32_t dummy = Td();
			Write32(ed + 0, address | (ep << 7) | (direction << 11) | (mps << 16));
			Write32(ed + 4, dummy);
			Write32(ed + 8, dummy);
			Write32(ed + 12, 0);
		}

		void SetEdAddress(uint32_t ed, uint8_t address, uint8_t ep, uint32_t direction, uint32_t mps)
		{
			Write32(ed + 0, address | (ep << 7) | (direction << 11) | (mps << 16));
		}

		// Direction 2 IN, 1 OUT; one ED per address, endpoint and direction.
		uint32_t InterruptEd(uint8_t address, uint8_t ep, uint32_t mps, uint32_t direction = 2)
		{
			const uint32_t key = (direction << 12) | (address << 4) | ep;
			auto it = m_interrupt_eds.find(key);
			if (it != m_interrupt_eds.end())
				return it->second;
			const uint32_t ed = INTERRUPT_ED_ADDRESS + static_cast<uint32_t>(m_interrupt_eds.size()) * 16;
			InitEd(ed, address, ep, direction, mps);
			// Chain the new ED in front of the others and hang the chain in every slot.
			Write32(ed + 12, Read32(HCCA_ADDRESS));
			for (uint32_t i = 0; i < 32; i++)
				Write32(HCCA_ADDRESS + i * 4, ed);
			m_interrupt_eds[key] = ed;
			return ed;
		}

		uint32_t Td()
		{
			const uint32_t td = TD_POOL_ADDRESS + (m_next_td++ % TD_POOL_COUNT) * 16;
			std::memset(m_bus.memory + td, 0, 16);
			m_retired.erase(std::remove(m_retired.begin(), m_retired.end(), td), m_retired.end());
			return td;
		}

		uint32_t Buffer(uint32_t length)
		{
			if (m_next_buffer + length > BUFFER_POOL_SIZE)
				m_next_buffer = 0;
			const uint32_t buffer = BUFFER_POOL_ADDRESS + m_next_buffer;
			m_next_buffer += (length + 15) & ~15u;
			return buffer;
		}

		// Fills the ED's dummy tail TD and appends a fresh dummy: the filled TD becomes visible to
		// the controller when TailP moves.
		uint32_t Append(uint32_t ed, uint32_t flags, uint32_t cbp, uint32_t be)
		{
			const uint32_t td = Read32(ed + 4) & ~15u;
			const uint32_t dummy = Td();
			Write32(td + 0, flags | TD_CC_NOT_ACCESSED);
			Write32(td + 4, cbp);
			Write32(td + 8, dummy);
			Write32(td + 12, be);
			Write32(ed + 4, dummy);
			return td;
		}

		// Takes the done queue when the controller wrote it back (WDH).
		void CollectDone()
		{
			if (!(m_bus.read_register(REG_INTERRUPT_STATUS) & INTERRUPT_WDH))
				return;
			uint32_t td = Read32(HCCA_ADDRESS + 0x84) & ~15u;
			std::vector<uint32_t> batch;
			for (int n = 0; td != 0 && n < 64; n++)
			{
				batch.push_back(td);
				td = Read32(td + 8) & ~15u;
			}
			// The queue is last-retired first.
			m_retired.insert(m_retired.end(), batch.rbegin(), batch.rend());
			m_bus.write_register(REG_INTERRUPT_STATUS, INTERRUPT_WDH);
		}

		bool IsRetired(uint32_t td) const
		{
			return std::find(m_retired.begin(), m_retired.end(), td) != m_retired.end();
		}

		// Frames pass until the last TD retires, or one retires with an error (the ED then halts:
		// its remaining TDs are dropped and the halt cleared, as a driver does).
		TransferResult WaitForTds(uint32_t ed, const std::vector<uint32_t>& tds, int max_frames)
		{
			TransferResult result;
			for (int frame = 0; frame < max_frames; frame++)
			{
				m_bus.run_frame();
				CollectDone();
				for (uint32_t td : tds)
				{
					if (!IsRetired(td))
						continue;
					const uint32_t cc = Read32(td) >> 28;
					if (cc != 0)
					{
						result.condition_code = cc;
						Write32(ed + 8, Read32(ed + 4) & ~15u);
						return result;
					}
				}
				if (IsRetired(tds.back()))
				{
					result.condition_code = 0;
					return result;
				}
			}
			return result;
		}

		Bus m_bus;
		uint32_t m_next_td = 0;
		uint32_t m_next_buffer = 0;
		uint64_t m_urb_id = 0;
		std::map<uint32_t, uint32_t> m_interrupt_eds;
		std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_pending_in;
		std::map<uint32_t, uint64_t> m_urb_of_td;
		std::vector<uint32_t> m_retired;
		std::vector<UsbmonEvent> m_events;
	};
} // namespace OhciTestGuest
