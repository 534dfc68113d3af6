// OHCI: register file, resets, root hub, interrupt, frame boundary and the root ports' callbacks.
// The list walks are in OHCIList.cpp.

#include "core/USB/OHCI.h"

#include "common/Console.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace OHCI;

namespace
{
	// The callback is optional, so a device without one is passed over.
	void OhciStopEndpoint(USBDevice* dev, USBEndpointState* ep)
	{
		if (dev->ops.on_endpoint_stopped)
			dev->ops.on_endpoint_stopped(dev, ep);
	}

	// Timing constants from the IOP clock, fixed when the first controller is made.
	constexpr int64_t IOP_CLOCK = 36864000;
	// Both values are in IOP clock cycles: a frame of 1 ms is 36864 cycles, and a full-speed bit
	// is 36864000 / 12000000, rounded down to 3.
	int64_t s_frame_time = 0;
	int64_t s_bit_time = 0;

	void InitTiming()
	{
		// Zero marks the values as not yet computed, so repeated calls cost nothing.
		if (s_frame_time != 0)
			return;
		s_frame_time = IOP_CLOCK / 1000;
		s_bit_time = std::max<int64_t>(IOP_CLOCK / 12000000, 1);
	}

	void ohci_port_attached(USBPort* port);
	void ohci_port_detached(USBPort* port);
	void ohci_port_wakeup(USBPort* port);
	void ohci_packet_completed(USBPort* port, USBPacket* packet);

	// Every root port points to this table, through which the USB layer reports attach, detach,
	// wakeup and finished packets.
	const USBPortOps s_port_ops = {
		&ohci_port_attached,
		&ohci_port_detached,
		&ohci_port_wakeup,
		&ohci_packet_completed,
	};

	// opaque was set to the controller when the ports were created; OhciRootPort relies on index
	// in the same way.
	OHCIState* OhciOwner(USBPort* port)
	{
		return static_cast<OHCIState*>(port->opaque);
	}

	OHCIPort* OhciRootPort(USBPort* port)
	{
		return &OhciOwner(port)->rhport[port->index];
	}

	// Begins a new frame: notes its start for FrameRemaining, arms the countdown to its end and
	// reports start of frame to the guest.
	void OhciStartBus(OHCIState* ohci)
	{
		ohci->sof_time = g_clock.usb_clock;
		ohci->eof_timer = s_frame_time;
		ohci_set_interrupt(ohci, INTR_SF);
	}

	// A countdown of 0 means that the bus is stopped; ohci_advance_frame_timer runs no frames
	// until OhciStartBus arms it again.
	void OhciStopBus(OHCIState* ohci)
	{
		ohci->eof_timer = 0;
	}

	// Cancels the packet of an asynchronous TD.
	void CancelAsync(OHCIState* ohci)
	{
		// The controller has a single packet, so async_td is either 0 or the one TD whose transfer
		// is still pending. Clearing it stops a cancelled transfer from being taken for a live
		// one.
		if (ohci->async_td != 0)
		{
			usb_cancel_packet(&ohci->usb_packet);
			ohci->async_td = 0;
		}
	}

	// Stops the bus, restores the hub registers, resets the ports with an attached device, and
	// ends pending transfers. num_ports must be set beforehand.
	void RootHubReset(OHCIState* ohci)
	{
		OhciStopBus(ohci);
		ohci->rhdesc_a = static_cast<uint32_t>(ohci->num_ports) | 0x200; // no power switching
		ohci->rhdesc_b = 0;
		ohci->rhstatus = 0;
		for (int32_t i = 0; i < ohci->num_ports; i++)
		{
			OHCIPort* port = &ohci->rhport[i];
			// Cleared before the port reset, so that any bits the port callbacks set during that
			// reset are kept.
			port->ctrl = 0;
			if (port->port.dev && port->port.dev->attached)
				usb_port_reset(&port->port);
		}
		CancelAsync(ohci);
		ohci_stop_all_endpoints(ohci);
	}

	// The reset a guest requests through HcCommandStatus. It keeps just the CTL_IR bit of the
	// control register, leaves the controller suspended and doesn't touch the root hub ports.
	// Clearing status also drops the request bit, so the guest sees the reset as finished at once.
	void CommandReset(OHCIState* ohci)
	{
		OhciStopBus(ohci);
		ohci->ctl = (ohci->ctl & CTL_IR) | HCFS_SUSPEND;
		ohci->old_ctl = 0;
		ohci->status = 0;
		ohci->intr_status = 0;
		ohci->intr = INTR_MIE;
		ohci->hcca = 0;
		ohci->ctrl_head = ohci->ctrl_cur = 0;
		ohci->bulk_head = ohci->bulk_cur = 0;
		ohci->per_cur = 0;
		ohci->done = 0;
		// 7 means that no write-back of the done queue is scheduled; ohci_end_of_frame doesn't
		// count it down.
		ohci->done_count = 7;
		ohci->fsmps = 0x2778;
		ohci->fi = 0x2EDF;
		ohci->fit = 0;
		ohci->frt = 0;
		ohci->frame_number = 0;
		ohci->padding = 0;
		ohci->pstart = 0;
		ohci->lst = 0x628;
	}

	void WriteControl(OHCIState* ohci, uint32_t value)
	{
		const uint32_t old_state = ohci->ctl & CTL_HCFS;
		ohci->ctl = value;
		const uint32_t new_state = value & CTL_HCFS;
		// Only a change of state has side effects. Writing other control bits while operational
		// therefore doesn't restart the current frame.
		if (old_state == new_state)
			return;
		switch (new_state)
		{
			case HCFS_RESET:
				RootHubReset(ohci);
				break;
			case HCFS_OPERATIONAL:
				OhciStartBus(ohci);
				break;
			case HCFS_SUSPEND:
				OhciStopBus(ohci);
				// A start-of-frame interrupt still pending from the running bus is withdrawn.
				ohci->intr_status &= ~INTR_SF;
				ohci_intr_update(ohci);
				break;
			case HCFS_RESUME:
				break;
		}
	}

	// Counts down from fi in bit times and carries the toggle frt in bit 31. Halfway through a
	// frame, 18432 cycles are 6144 bit times, so the reset value 11999 reads as 5855. Outside the
	// operational state, or outside the current frame, the count reads 0.
	uint32_t FrameRemaining(OHCIState* ohci)
	{
		const uint32_t frt = ohci->frt << 31;
		if ((ohci->ctl & CTL_HCFS) != HCFS_OPERATIONAL)
			return frt;
		const int64_t elapsed = g_clock.usb_clock - ohci->sof_time;
		if (elapsed < 0 || elapsed >= s_frame_time)
			return frt;
		const int64_t remaining = static_cast<int64_t>(ohci->fi) - elapsed / s_bit_time;
		return (static_cast<uint32_t>(remaining) & 0xFFFF) | frt;
	}

	// Port power off (the hub's LPS, or LSDA written to a port).
	void OhciPowerOff(OHCIPort* port)
	{
		port->ctrl &= ~(PORT_PPS | PORT_PRS | PORT_PSS | PORT_CCS);
	}

	// Written bits act as commands and are not stored as they stand. The interrupt at the end
	// depends on rhstatus alone, so a change of port power by itself raises none.
	void WriteHubStatus(OHCIState* ohci, uint32_t value)
	{
		const uint32_t old = ohci->rhstatus;
		if (value & HUB_OCIC)
			ohci->rhstatus &= ~HUB_OCIC;
		if (value & HUB_LPS)
		{
			for (int32_t i = 0; i < ohci->num_ports; i++)
				OhciPowerOff(&ohci->rhport[i]);
		}
		if (value & HUB_LPSC)
		{
			for (int32_t i = 0; i < ohci->num_ports; i++)
				ohci->rhport[i].ctrl |= PORT_PPS;
		}
		if (value & HUB_DRWE)
			ohci->rhstatus |= HUB_DRWE;
		// Handled after HUB_DRWE, so the clear wins when both bits are written.
		if (value & HUB_CRWE)
			ohci->rhstatus &= ~HUB_DRWE;
		if (old != ohci->rhstatus)
			ohci_set_interrupt(ohci, INTR_RHSC);
	}

	// Sets a port bit when a device is connected, else reports a connect-status change. True when
	// the bit was newly set.
	bool PortSetIfConnected(OHCIPort* port, uint32_t value, uint32_t bit)
	{
		if (!(value & bit))
			return false;
		if (!(port->ctrl & PORT_CCS))
		{
			port->ctrl |= PORT_CSC;
			return false;
		}
		const bool newly_set = !(port->ctrl & bit);
		port->ctrl |= bit;
		return newly_set;
	}

	// Each written bit is a command. The steps run in a fixed order on the live register, and the
	// interrupt is raised only if the final value differs from the one before the write.
	void WritePortStatus(OHCIState* ohci, int32_t n, uint32_t value)
	{
		OHCIPort* port = &ohci->rhport[n];
		const uint32_t old = port->ctrl;

		// Change bits are cleared by writing 1 to them. This comes first so that a change caused
		// by the same write stays visible.
		port->ctrl &= ~(value & PORT_CHANGE_BITS);
		// Writing the connect bit disables the port; it doesn't alter the connection.
		if (value & PORT_CCS)
			port->ctrl &= ~PORT_PES;
		PortSetIfConnected(port, value, PORT_PES);
		PortSetIfConnected(port, value, PORT_PSS);
		// The port reset completes within this write: the guest never reads PORT_PRS as set, but
		// finds the port enabled and PORT_PRSC reporting the end of the reset. The device is
		// touched only if the port is marked connected.
		if (PortSetIfConnected(port, value, PORT_PRS))
		{
			usb_device_bus_reset(port->port.dev);
			port->ctrl &= ~(PORT_PRS | PORT_PRSC | PORT_PES);
			port->ctrl |= PORT_PES | PORT_PRSC;
		}
		if (value & PORT_LSDA)
			OhciPowerOff(port);
		if (value & PORT_PPS)
			port->ctrl |= PORT_PPS;

		if (old != port->ctrl)
			ohci_set_interrupt(ohci, INTR_RHSC);
	}

	// Expects usb_port->dev to be set already. The low-speed bit is written both ways, since it
	// may be left over from an earlier device.
	void ohci_port_attached(USBPort* usb_port)
	{
		OHCIState* ohci = OhciOwner(usb_port);
		OHCIPort* port = OhciRootPort(usb_port);
		const uint32_t old = port->ctrl;

		usb_port->dev->port = usb_port;
		port->ctrl |= PORT_CCS | PORT_CSC;
		if (usb_port->dev->speed == USB_SPEED_LOW)
			port->ctrl |= PORT_LSDA;
		else
			port->ctrl &= ~PORT_LSDA;

		// A connection made while the controller is suspended also counts as a resume event.
		if ((ohci->ctl & CTL_HCFS) == HCFS_SUSPEND)
			ohci_set_interrupt(ohci, INTR_RD);
		if (old != port->ctrl)
			ohci_set_interrupt(ohci, INTR_RHSC);
	}

	void ohci_port_detached(USBPort* usb_port)
	{
		OHCIState* ohci = OhciOwner(usb_port);
		OHCIPort* port = OhciRootPort(usb_port);
		const uint32_t old = port->ctrl;

		USBPacket* packet = &ohci->usb_packet;
		// The pending packet may belong to a device on another port, so it is cancelled only if
		// its endpoint is on the device being removed.
		if (ohci->async_td != 0 && (packet->state == USBPacketState::Queued || packet->state == USBPacketState::Async) &&
			packet->ep && packet->ep->dev == usb_port->dev)
		{
			usb_cancel_packet(packet);
			ohci->async_td = 0;
		}

		if (port->ctrl & PORT_CCS)
		{
			port->ctrl &= ~PORT_CCS;
			port->ctrl |= PORT_CSC;
		}
		// Losing the device also disables the port, and the guest is told through a separate
		// change bit.
		if (port->ctrl & PORT_PES)
		{
			port->ctrl &= ~PORT_PES;
			port->ctrl |= PORT_PESC;
		}
		if (old != port->ctrl)
			ohci_set_interrupt(ohci, INTR_RHSC);
	}

	void ohci_port_wakeup(USBPort* usb_port)
	{
		OHCIState* ohci = OhciOwner(usb_port);
		OHCIPort* port = OhciRootPort(usb_port);
		uint32_t intr = 0;
		if (port->ctrl & PORT_PSS)
		{
			port->ctrl &= ~PORT_PSS;
			port->ctrl |= PORT_PSSC;
			intr = INTR_RHSC;
		}
		if ((ohci->ctl & CTL_HCFS) == HCFS_SUSPEND)
		{
			ohci->ctl = (ohci->ctl & ~CTL_HCFS) | HCFS_RESUME;
			// Replaces a hub status interrupt chosen above: from suspend only the resume is
			// signalled, while PORT_PSSC stays readable in the port register.
			intr = INTR_RD;
		}
		if (intr != 0)
			ohci_set_interrupt(ohci, intr);
	}

	// Walks the lists right away, with completion set, so that the finished transfer needn't wait
	// for the next end of frame.
	void ohci_packet_completed(USBPort* port, USBPacket*)
	{
		OHCIState* ohci = OhciOwner(port);
		ohci->async_complete = true;
		ohci_process_lists(ohci, true);
	}

	// Writes a field of the HCCA in guest memory; false when it lies outside that memory.
	template <typename T>
	bool WriteHcca(OHCIState* ohci, uint32_t offset, T value)
	{
		uint8_t* mem = ohci->guest->Memory();
		const uint64_t address = static_cast<uint64_t>(ohci->hcca) + offset;
		if (!mem || address + sizeof(value) > ConsoleMemorySize::IopRam)
			return false;
		std::memcpy(mem + address, &value, sizeof(value));
		return true;
	}
} // namespace

OHCI::Clock OHCI::g_clock;

// Computes the timing on demand, so it also works before a controller exists.
int64_t OHCI::FrameTime()
{
	InitTiming();
	return s_frame_time;
}

int64_t OHCI::BitTime()
{
	InitTiming();
	return s_bit_time;
}

// Returns null for a port count outside 0 to MAX_PORTS or when memory runs out. The controller
// keeps a pointer to guest, which must therefore outlive it. The final reset comes after the ports
// are set up because it loops over them.
OHCIState* ohci_create_controller(uint32_t base, int ports, OHCIGuest& guest)
{
	if (ports < 0 || ports > MAX_PORTS)
		return nullptr;
	OHCIState* ohci = static_cast<OHCIState*>(std::calloc(1, sizeof(OHCIState)));
	if (!ohci)
		return nullptr;

	InitTiming();
	ohci->guest = &guest;
	ohci->mem_base = base;
	ohci->num_ports = ports;
	for (int32_t i = 0; i < ports; i++)
	{
		USBPort* port = &ohci->rhport[i].port;
		port->speedmask = USB_SPEED_MASK_LOW | USB_SPEED_MASK_FULL;
		port->ops = &s_port_ops;
		port->opaque = ohci;
		port->index = i;
	}
	ohci_reset_controller(ohci);
	return ohci;
}

// Matches the calloc in ohci_create_controller; no destructors run.
void ohci_free_controller(OHCIState* ohci)
{
	std::free(ohci);
}

// Goes further than the guest's own reset: the control register is cleared completely, and the
// root hub with its devices is reset too.
void ohci_reset_controller(OHCIState* ohci)
{
	CommandReset(ohci);
	ohci->ctl = 0;
	ohci->status = 0;
	ohci->intr_status = 0;
	ohci->intr = INTR_MIE;
	RootHubReset(ohci);
}

void ohci_set_interrupt(OHCIState* ohci, uint32_t intr)
{
	ohci->intr_status |= intr;
	ohci_intr_update(ohci);
}

// Raises the interrupt only if the master enable is set and at least one pending cause is enabled.
// Callers use it after changing either the status or the enable mask.
void ohci_intr_update(OHCIState* ohci)
{
	if (!(ohci->intr & INTR_MIE) || !(ohci->intr_status & ohci->intr))
		return;
	// Requests that follow the last one too closely are held back. The cause stays in intr_status,
	// so a later call can still raise it.
	if (g_clock.usb_clock - g_clock.last_irq_time <= IRQ_COALESCE_CYCLES)
		return;
	ohci->guest->RaiseIrq();
	g_clock.last_irq_time = g_clock.usb_clock;
}

// The interrupt bit set here also makes ohci_end_of_frame return before it starts another frame,
// so the bus stays stopped.
void ohci_die(OHCIState* ohci)
{
	Console::Warning("ohci_die: DMA error\n");
	ohci_set_interrupt(ohci, INTR_UE);
	OhciStopBus(ohci);
}

void ohci_stop_all_endpoints(OHCIState* ohci)
{
	for (int32_t i = 0; i < ohci->num_ports; i++)
	{
		USBDevice* dev = ohci->rhport[i].port.dev;
		if (!dev || !dev->attached)
			continue;
		OhciStopEndpoint(dev, &dev->ep_ctl);
		for (int n = 0; n < USB_MAX_ENDPOINTS; n++)
		{
			OhciStopEndpoint(dev, &dev->ep_in[n]);
			OhciStopEndpoint(dev, &dev->ep_out[n]);
		}
	}
}

uint32_t ohci_read_register(OHCIState* ohci, uint32_t address)
{
	// An address below the base wraps to a very large offset, ends up in the port branch and fails
	// the port count test, so it reads as all ones.
	const uint32_t offset = address - ohci->mem_base;
	if (offset & 3)
		return 0xFFFFFFFF;

	if (offset >= HcRhPortStatus)
	{
		const uint32_t n = (offset - HcRhPortStatus) >> 2;
		if (n < static_cast<uint32_t>(ohci->num_ports))
			return ohci->rhport[n].ctrl | PORT_PPS; // power is always reported on
		return 0xFFFFFFFF;
	}

	switch (offset)
	{
		case HcRevision: return 0x10;
		case HcControl: return ohci->ctl;
		case HcCommandStatus: return ohci->status;
		case HcInterruptStatus: return ohci->intr_status;
		// Both registers read back the same enable mask; they differ only when written.
		case HcInterruptEnable:
		case HcInterruptDisable: return ohci->intr;
		case HcHCCA: return ohci->hcca;
		case HcPeriodCurrentED: return ohci->per_cur;
		case HcControlHeadED: return ohci->ctrl_head;
		case HcControlCurrentED: return ohci->ctrl_cur;
		case HcBulkHeadED: return ohci->bulk_head;
		case HcBulkCurrentED: return ohci->bulk_cur;
		case HcDoneHead: return ohci->done;
		case HcFmInterval: return (ohci->fit << 31) | (ohci->fsmps << 16) | ohci->fi;
		case HcFmRemaining: return FrameRemaining(ohci);
		case HcFmNumber: return ohci->frame_number;
		case HcPeriodicStart: return ohci->pstart;
		case HcLSThreshold: return ohci->lst;
		case HcRhDescriptorA: return ohci->rhdesc_a;
		case HcRhDescriptorB: return ohci->rhdesc_b;
		case HcRhStatus: return ohci->rhstatus;
		default: return 0xFFFFFFFF;
	}
}

void ohci_write_register(OHCIState* ohci, uint32_t address, uint32_t value)
{
	const uint32_t offset = address - ohci->mem_base;
	if (offset & 3)
	{
		Console::Warning("usb-ohci: Mis-aligned write\n");
		return;
	}

	if (offset >= HcRhPortStatus)
	{
		const uint32_t n = (offset - HcRhPortStatus) >> 2;
		if (n < static_cast<uint32_t>(ohci->num_ports))
			WritePortStatus(ohci, static_cast<int32_t>(n), value);
		return;
	}

	switch (offset)
	{
		case HcControl:
			WriteControl(ohci, value);
			break;
		case HcCommandStatus:
			// Writes can only set bits here. The list-filled bits are cleared by
			// ohci_process_lists, and the reset request by CommandReset.
			ohci->status |= value & ~0xC0u;
			if (ohci->status & STATUS_HCR)
				CommandReset(ohci);
			break;
		case HcInterruptStatus:
			// Writing 1 acknowledges a cause. The update afterwards can raise the interrupt again
			// for causes that are still pending.
			ohci->intr_status &= ~value;
			ohci_intr_update(ohci);
			break;
		case HcInterruptEnable:
			ohci->intr |= value;
			ohci_intr_update(ohci);
			break;
		case HcInterruptDisable:
			ohci->intr &= ~value;
			ohci_intr_update(ohci);
			break;
		case HcHCCA:
			// The low eight bits are dropped, which keeps the area aligned to 256 bytes:
			// 0x12345678 becomes 0x12345600. The list pointers below are aligned to 16 bytes in
			// the same way.
			ohci->hcca = value & 0xFFFFFF00;
			break;
		case HcControlHeadED:
			ohci->ctrl_head = value & 0xFFFFFFF0;
			break;
		case HcControlCurrentED:
			ohci->ctrl_cur = value & 0xFFFFFFF0;
			break;
		case HcBulkHeadED:
			ohci->bulk_head = value & 0xFFFFFFF0;
			break;
		case HcBulkCurrentED:
			ohci->bulk_cur = value & 0xFFFFFFF0;
			break;
		case HcFmInterval:
			ohci->fi = value & 0x3FFF;
			ohci->fsmps = (value >> 16) & 0x7FFF;
			// The toggle only becomes visible in HcFmRemaining when ohci_end_of_frame copies it to
			// frt.
			ohci->fit = value >> 31;
			break;
		case HcPeriodicStart:
			ohci->pstart = value & 0xFFFF;
			break;
		case HcLSThreshold:
			ohci->lst = value & 0xFFFF;
			break;
		case HcRhStatus:
			WriteHubStatus(ohci, value);
			break;
		default:
			// Read-only registers and unused offsets.
			break;
	}
}

// Walks the control list before the bulk list, each only if it is enabled and marked as filled.
// When a walk reports nothing left to do, the filled bit is cleared, and the list is skipped until
// the guest sets it again.
void ohci_process_lists(OHCIState* ohci, bool completion)
{
	if ((ohci->ctl & CTL_CLE) && (ohci->status & STATUS_CLF))
	{
		if (!ohci_run_ed_list(ohci, ohci->ctrl_head, completion))
		{
			ohci->ctrl_cur = 0;
			ohci->status &= ~STATUS_CLF;
		}
	}
	if ((ohci->ctl & CTL_BLE) && (ohci->status & STATUS_BLF))
	{
		if (!ohci_run_ed_list(ohci, ohci->bulk_head, completion))
		{
			ohci->bulk_cur = 0;
			ohci->status &= ~STATUS_BLF;
		}
	}
}

void ohci_end_of_frame(OHCIState* ohci)
{
	// 0x88 is the end of the last field used, the four-byte done head at 0x84. If the area doesn't
	// fit in memory, the function returns without arming the next frame, so the bus stays stopped.
	const uint64_t hcca_end = static_cast<uint64_t>(ohci->hcca) + 0x88;
	uint8_t* mem = ohci->guest->Memory();
	if (!mem || hcca_end > ConsoleMemorySize::IopRam)
	{
		Console::Error("ohci->hcca pointer is out of range.");
		return;
	}

	if (ohci->ctl & CTL_PLE)
	{
		uint32_t ed;
		// The area starts with 32 list heads, used in turn: frame 33 takes entry 1, at offset 4.
		std::memcpy(&ed, mem + ohci->hcca + 4 * (ohci->frame_number & 31), sizeof(ed));
		ohci_run_ed_list(ohci, ed, false);
	}

	const uint32_t async_lists = CTL_CLE | CTL_BLE;
	// Selects lists that were enabled at the previous frame end and are disabled now. A pending
	// packet could belong to such a list, so it is cancelled before the lists are walked.
	if ((ohci->old_ctl & ~ohci->ctl) & async_lists)
	{
		CancelAsync(ohci);
		ohci_stop_all_endpoints(ohci);
	}
	ohci->old_ctl = ohci->ctl;
	ohci_process_lists(ohci, false);

	// A DMA error stops the controller until the guest restarts it.
	if (ohci->intr_status & INTR_UE)
		return;

	ohci->frt = ohci->fit;
	// The number wraps from 65535 to 0, which fits the 16-bit field written next.
	ohci->frame_number = static_cast<uint16_t>(ohci->frame_number + 1);
	WriteHcca<uint16_t>(ohci, 0x80, ohci->frame_number);

	// The done queue is handed over when its delay has run out and the guest has acknowledged the
	// previous one; until then the count waits at 0.
	if (ohci->done_count == 0 && !(ohci->intr_status & INTR_WDH))
	{
		// Bit 0 of the pointer tells the guest that other enabled interrupts are pending too. The
		// pointer is in guest memory before the interrupt is raised.
		const uint32_t done = ohci->done | ((ohci->intr_status & ohci->intr) ? 1u : 0u);
		WriteHcca<uint32_t>(ohci, 0x84, done);
		ohci->done = 0;
		ohci->done_count = 7;
		ohci_set_interrupt(ohci, INTR_WDH);
	}
	// A count of 2 becomes 1 at this frame end and 0 at the next, and the queue is written at the
	// one after that.
	if (ohci->done_count != 7 && ohci->done_count != 0)
		ohci->done_count--;

	OhciStartBus(ohci);
}

void ohci_advance_frame_timer(OHCIState* ohci, int64_t cycles)
{
	g_clock.backlog += cycles;
	g_clock.usb_clock += g_clock.backlog;
	if (ohci->eof_timer == 0)
		return;

	// Long steps run several frames. With a backlog of 80000 cycles and a full countdown of 36864,
	// two frames end and 6272 cycles remain, which then reduce the next countdown to 30592.
	while (g_clock.backlog >= ohci->eof_timer)
	{
		g_clock.backlog -= ohci->eof_timer;
		// Cleared before the call so that the test afterwards shows whether the frame end started
		// another frame.
		ohci->eof_timer = 0;
		ohci_end_of_frame(ohci);
		if (ohci->eof_timer == 0)
			return;
	}
	if (g_clock.backlog > 0)
	{
		const int64_t step = std::min(g_clock.backlog, ohci->eof_timer);
		ohci->eof_timer -= step;
		g_clock.backlog -= step;
	}
}
