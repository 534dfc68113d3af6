// A scripted USB device for the OHCI tests, and a fixture with the controller on 2 MB of guest
// memory of its own. The device answers IN packets on its data endpoints from a queue of replies
// (Nak when the queue is empty), records the bytes of OUT packets, and can leave an IN packet
// asynchronous for the test to complete.
#pragma once

#include "core/USB/OHCI.h"
#include "core/USB/USBDevice.h"
#include "core/SysMemory.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace OhciTest
{
	inline constexpr uint32_t GUEST_MEMORY_SIZE = ConsoleMemorySize::IopRam; // the IOP's RAM, as the controller sees it

	struct ScriptDevice : USBDevice
	{
		struct Reply
		{
			USBPacketStatus status = USBPacketStatus::Success;
			std::vector<uint8_t> data;
		};

		std::deque<Reply> in_replies;
		std::vector<std::vector<uint8_t>> out_packets;
		int in_calls = 0;
		bool go_async = false;
		USBPacket* async_packet = nullptr;
		int endpoints_stopped = 0;

		ScriptDevice()
		{
			ops.on_data = &OnData;
			ops.cancel_packet = [](USBDevice* dev, USBPacket*) { static_cast<ScriptDevice*>(dev)->async_packet = nullptr; };
			ops.on_endpoint_stopped = [](USBDevice* dev, USBEndpointState*) { static_cast<ScriptDevice*>(dev)->endpoints_stopped++; };
			speedmask = USB_SPEED_MASK_FULL;
			usb_endpoints_init(this);
		}

		static void OnData(USBDevice* dev, USBPacket* p)
		{
			ScriptDevice* self = static_cast<ScriptDevice*>(dev);
			if (p->pid == USB_TOKEN_IN)
			{
				self->in_calls++;
				if (self->go_async)
				{
					self->async_packet = p;
					p->status = USBPacketStatus::Async;
					return;
				}
				if (self->in_replies.empty())
				{
					p->status = USBPacketStatus::Nak;
					return;
				}
				Reply reply = std::move(self->in_replies.front());
				self->in_replies.pop_front();
				if (reply.status != USBPacketStatus::Success)
					p->status = reply.status;
				else
					usb_packet_copy(p, reply.data.data(), reply.data.size());
				return;
			}
			std::vector<uint8_t> bytes(static_cast<size_t>(p->size));
			usb_packet_copy(p, bytes.data(), bytes.size());
			self->out_packets.push_back(std::move(bytes));
		}
	};

	class ControllerFixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_memory.assign(GUEST_MEMORY_SIZE, 0);
			s_memory = m_memory.data();
			s_irqs = 0;
			OHCI::g_clock = {};
			m_ohci = ohci_create_controller(OHCI::BASE, OHCI::NUM_PORTS, m_guest);
			ASSERT_NE(m_ohci, nullptr);
		}

		void TearDown() override
		{
			for (int i = 0; i < OHCI::NUM_PORTS; i++)
			{
				USBPort* port = &m_ohci->rhport[i].port;
				if (port->dev)
					port->ops->detach(port); // the controller lets go of a packet in flight
				m_ohci->rhport[i].port.dev = nullptr;
			}
			ohci_free_controller(m_ohci);
			m_ohci = nullptr;
			m_devices.clear();
			OHCI::g_clock = {};
			s_memory = nullptr;
		}

		// A fresh controller and memory for the next case of a table.
		void Reinit()
		{
			TearDown();
			SetUp();
		}

		uint32_t Reg(uint32_t offset) { return ohci_read_register(m_ohci, OHCI::BASE + offset); }
		void SetReg(uint32_t offset, uint32_t value) { ohci_write_register(m_ohci, OHCI::BASE + offset, value); }

		// Plugs the device into a root port and enables the port with a port reset.
		ScriptDevice* Plug(int port = 0)
		{
			m_devices.push_back(std::make_unique<ScriptDevice>());
			ScriptDevice* dev = m_devices.back().get();
			m_ohci->rhport[port].port.dev = dev;
			dev->attached = 1;
			usb_port_attach(&m_ohci->rhport[port].port);
			SetReg(OHCI::HcRhPortStatus + 4 * port, OHCI::PORT_PRS);
			return dev;
		}

		// HCCA at 0x1000, every interrupt slot pointing at `ed`, the controller operational with
		// the periodic list on.
		void StartPeriodic(uint32_t ed)
		{
			SetReg(OHCI::HcHCCA, HCCA);
			for (uint32_t i = 0; i < 32; i++)
				Put32(HCCA + 4 * i, ed);
			SetReg(OHCI::HcControl, OHCI::HCFS_OPERATIONAL | OHCI::CTL_PLE);
		}

		void RunFrame() { ohci_advance_frame_timer(m_ohci, OHCI::FrameTime()); }

		uint32_t Get32(uint32_t address) const
		{
			uint32_t v;
			std::memcpy(&v, m_memory.data() + address, 4);
			return v;
		}
		void Put32(uint32_t address, uint32_t value) { std::memcpy(m_memory.data() + address, &value, 4); }

		// ED word 0: function address 0, endpoint `ep`, direction `dir` (1 OUT, 2 IN), packet size `mps`.
		void PutEd(uint32_t ed, uint32_t ep, uint32_t dir, uint32_t mps, uint32_t head, uint32_t tail, uint32_t next = 0)
		{
			Put32(ed + 0, (ep << 7) | (dir << 11) | (mps << 16));
			Put32(ed + 4, tail);
			Put32(ed + 8, head);
			Put32(ed + 12, next);
		}

		void PutTd(uint32_t td, uint32_t flags, uint32_t cbp, uint32_t be, uint32_t next)
		{
			Put32(td + 0, flags);
			Put32(td + 4, cbp);
			Put32(td + 8, next);
			Put32(td + 12, be);
		}

		static inline uint8_t* s_memory = nullptr;
		static inline int s_irqs = 0;
		TestUsb::OhciGuest m_guest{[] { return s_memory; }, [] { s_irqs++; }};
		static constexpr uint32_t HCCA = 0x1000;

		std::vector<uint8_t> m_memory;
		OHCIState* m_ohci = nullptr;
		std::vector<std::unique_ptr<ScriptDevice>> m_devices;
	};
} // namespace OhciTest
