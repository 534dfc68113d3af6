// The USB front's host side: the controller with the VM, the IOP's accesses and the save state.

#include "core/USB/USBHost.h"

#include "core/USB/OHCI.h"
#include "core/USB/USB.h"

#include "common/Console.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopMem.h"
#include "core/StateWrapper.h"

#include <cstring>

namespace
{
	// Keeps one OHCI controller beside the VM: creates it on the installed guest, passes register
	// accesses and clock steps to it, resets it, and saves or loads it. s_ohci is the switch for
	// all of this; while it is null, register reads give 0 and writes, updates and resets do
	// nothing. Open needs a guest set beforehand and hands the controller's ports and packet to
	// the device layer before it creates devices. DoState handles the controller first and the
	// ports after it, in both directions.
	class IopControllerGuest final : public OHCIGuest
	{
	public:
		uint8_t* Memory() override { return iopMem; }
		void RaiseIrq() override { iopScheduleUsbIrq(1); }
	};

	OHCIState* s_ohci = nullptr;
	OHCIGuest* s_guest = nullptr;

	void ClearUsbClock()
	{
		OHCI::g_clock = {};
	}

	bool AnyDevicePlugged()
	{
		for (int32_t i = 0; i < s_ohci->num_ports; i++)
		{
			if (s_ohci->rhport[i].port.dev)
				return true;
		}
		return false;
	}

	// The controller's part of the state, loaded into a copy first: a load that fails or holds
	// values the controller cannot run with leaves the controller as it was.
	[[nodiscard]] bool DoControllerState(StateWrapper& sw, OHCIState* ohci, OHCI::Clock* clock)
	{
		if (!sw.DoMarker("USBOHCI"))
			return false;
		// Saving and loading share this sequence, so the order of the calls is the layout of the
		// section.
		sw.Do(&clock->last_irq_time);
		sw.Do(&clock->usb_clock);
		sw.Do(&clock->backlog);
		sw.Do(&ohci->eof_timer);
		sw.Do(&ohci->sof_time);
		sw.Do(&ohci->ctl);
		sw.Do(&ohci->status);
		sw.Do(&ohci->intr_status);
		sw.Do(&ohci->intr);
		sw.Do(&ohci->hcca);
		sw.Do(&ohci->ctrl_head);
		sw.Do(&ohci->ctrl_cur);
		sw.Do(&ohci->bulk_head);
		sw.Do(&ohci->bulk_cur);
		sw.Do(&ohci->per_cur);
		sw.Do(&ohci->done);
		sw.Do(&ohci->done_count);
		sw.Do(&ohci->fsmps);
		sw.Do(&ohci->fit);
		sw.Do(&ohci->fi);
		sw.Do(&ohci->frt);
		sw.Do(&ohci->frame_number);
		sw.Do(&ohci->padding);
		sw.Do(&ohci->pstart);
		sw.Do(&ohci->lst);
		sw.Do(&ohci->rhdesc_a);
		sw.Do(&ohci->rhdesc_b);
		for (int i = 0; i < OHCI::MAX_PORTS; i++)
			sw.Do(&ohci->rhport[i].ctrl);
		sw.Do(&ohci->old_ctl);
		sw.DoBytes(ohci->usb_buf, sizeof(ohci->usb_buf));
		sw.Do(&ohci->async_td);
		sw.Do(&ohci->async_complete);
		// Checked before the values are judged, because after a failed read they need not come
		// from the state at all.
		if (sw.HasError())
			return false;
		if (sw.IsWriting())
			return true;

		// The timer counts down within one frame, the done counter from 7, and the interval
		// fields have their register widths.
		const bool valid = ohci->eof_timer >= 0 && ohci->eof_timer <= OHCI::FrameTime() && clock->backlog >= 0 &&
						   ohci->done_count >= 0 && ohci->done_count <= 7 && ohci->fi <= 0x3FFF &&
						   ohci->fsmps <= 0x7FFF && ohci->fit <= 1 && ohci->frt <= 1 && (ohci->async_td & 15) == 0;
		// An async_td of 0x1008, for example, is refused: 0x1008 & 15 is 8, and the address must
		// be a multiple of 16.
		return valid;
	}

	void ResetAfterBadState()
	{
		ClearUsbClock();
		ohci_reset_controller(s_ohci);
	}
} // namespace

OHCIGuest& USB::IopGuest()
{
	// A local static, so the reference stays valid for every controller that is created on it.
	static IopControllerGuest s_iop_guest;
	return s_iop_guest;
}

void USB::SetControllerGuest(OHCIGuest* guest)
{
	s_guest = guest;
}

bool USB::Open()
{
	if (!s_guest)
	{
		Console::Error("USB: no guest for the controller");
		return false;
	}
	s_ohci = ohci_create_controller(OHCI::BASE, OHCI::NUM_PORTS, *s_guest);
	if (!s_ohci)
		return false;
	// The clock is a global outside the controller record, so it has to be cleared separately when
	// a controller is made or reset.
	ClearUsbClock();

	HostPorts host;
	for (uint32_t i = 0; i < NUM_PORTS; i++)
		host.root_ports[i] = &s_ohci->rhport[i].port;
	host.packet = &s_ohci->usb_packet;
	host.transfer_buffer = s_ohci->usb_buf;
	SetHostPorts(&host);

	CreateDevice(0);
	CreateDevice(1);
	return true;
}

void USB::Close()
{
	// The devices go first, while the root ports inside the controller still exist.
	DestroyDevices();
	SetHostPorts(nullptr);
	ohci_free_controller(s_ohci);
	s_ohci = nullptr;
}

void USB::Reset()
{
	if (!s_ohci)
		return;
	ClearUsbClock();
	ohci_reset_controller(s_ohci);
}

uint32_t USB::ReadOHCIRegister(uint32_t address)
{
	return s_ohci ? ohci_read_register(s_ohci, address) : 0;
}

void USB::WriteOHCIRegister(uint32_t address, uint32_t value)
{
	if (s_ohci)
		ohci_write_register(s_ohci, address, value);
}

void USB::Update(uint32_t cycles)
{
	if (!s_ohci || !AnyDevicePlugged())
		return;
	ohci_advance_frame_timer(s_ohci, static_cast<int64_t>(cycles));
}

bool USB::DoState(StateWrapper& sw)
{
	if (!s_ohci)
		return false;

	if (sw.IsWriting())
	{
		if (!sw.DoMarker("USB") || !DoControllerState(sw, s_ohci, &OHCI::g_clock))
			return false;
		bool packet_failed = false;
		return DoPortsState(sw, &packet_failed) && !sw.HasError();
	}

	if (!sw.DoMarker("USB"))
	{
		Console::Error("USB state is invalid, resetting.");
		ResetAfterBadState();
		// Reports success although nothing was restored, so a bad USB section does not fail the
		// load; the ports section is not read in this case.
		return true;
	}

	// Loaded into a copy: the root ports keep their devices and callbacks, the packet its links.
	OHCIState* loaded = static_cast<OHCIState*>(::operator new(sizeof(OHCIState)));
	std::memcpy(static_cast<void*>(loaded), s_ohci, sizeof(OHCIState));
	OHCI::Clock clock = OHCI::g_clock;
	const bool controller_ok = DoControllerState(sw, loaded, &clock);
	if (controller_ok)
	{
		std::memcpy(static_cast<void*>(s_ohci), loaded, sizeof(OHCIState));
		OHCI::g_clock = clock;
	}
	::operator delete(loaded);
	if (!controller_ok)
	{
		Console::Error("USB state is invalid, resetting.");
		ResetAfterBadState();
		// After a stream error nothing more can be read. When only the values were refused, the
		// section was read to its end and the ports can still be loaded after it.
		if (sw.HasError())
			return true;
	}

	bool packet_failed = false;
	if (!DoPortsState(sw, &packet_failed))
		return false;
	if (packet_failed)
	{
		// The controller section may name a transfer whose packet could not be restored, so its
		// marks are dropped before the reset.
		s_ohci->async_td = 0;
		s_ohci->async_complete = false;
		ResetAfterBadState();
	}
	return true;
}

OHCIState* USB::GetController()
{
	return s_ohci;
}
