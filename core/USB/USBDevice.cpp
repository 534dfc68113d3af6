// The USB device framework: packets, endpoint queues, the control-transfer state machine, ports.

#include "core/USB/USBDevice.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Takes the packet out of its endpoint's doubly linked queue from any position: a missing
	// neighbour means the packet was head or tail, so the endpoint's own pointer moves instead. A
	// packet that is not queued passes through with no list change, so the completion and cancel
	// paths call this without checking first.
	void UsbQueueUnlink(USBPacket* p)
	{
		if (!p->queued || !p->ep)
		{
			p->queued = false;
			return;
		}
		USBEndpointState* ep = p->ep;
		if (p->queue_prev)
			p->queue_prev->queue_next = p->queue_next;
		else
			ep->queue_head = p->queue_next;
		if (p->queue_next)
			p->queue_next->queue_prev = p->queue_prev;
		else
			ep->queue_tail = p->queue_prev;
		p->queue_next = nullptr;
		p->queue_prev = nullptr;
		p->queued = false;
	}

	void UsbPortComplete(USBDevice* dev, USBPacket* p)
	{
		if (dev && dev->port && dev->port->ops && dev->port->ops->complete)
			dev->port->ops->complete(dev->port, p);
	}

	// Finishes one packet. An error status, or a short transfer when short_not_ok is set (10 bytes
	// into a 64-byte packet, say), halts the endpoint, which makes usb_complete_packet flush what
	// waits behind it. The packet is unlinked before the port callback runs, so the callback sees
	// it already off the queue.
	void UsbPacketComplete1(USBDevice* dev, USBPacket* p)
	{
		USBEndpointState* ep = p->ep;
		if (p->status != USBPacketStatus::Success || (p->short_not_ok && p->actual_length < p->size))
			ep->halted = true;
		p->state = USBPacketState::Complete;
		UsbQueueUnlink(p);
		UsbPortComplete(dev, p);
	}

	// Starts a control transfer from the 8 setup bytes, whose 16-bit fields are little-endian. For
	// 80 06 00 01 00 00 12 00, request is 0x8006, value 0x0100, index 0 and setup_len 18. A
	// device-to-host request runs its handler now, because the reply must be in data_buf before
	// the data stage; a host-to-device one waits for the status stage.
	void UsbDoControlSetup(USBDevice* dev, USBPacket* p)
	{
		if (p->size != 8)
		{
			p->status = USBPacketStatus::Stall;
			return;
		}
		usb_packet_copy(p, dev->setup_buf, 8);
		dev->setup_index = 0;
		// The copy above advanced actual_length to 8. It goes back to 0 because the handler
		// reports its reply length through the same field.
		p->actual_length = 0;
		dev->setup_len = dev->setup_buf[6] | (dev->setup_buf[7] << 8);
		// Checked before any handler or data stage runs, since both work on data_buf with
		// setup_len as the bound.
		if (static_cast<size_t>(dev->setup_len) > sizeof(dev->data_buf))
		{
			Console::Warning("usb_generic_handle_packet: ctrl buffer too small (%d > %zu)\n", dev->setup_len,
				sizeof(dev->data_buf));
			p->status = USBPacketStatus::Stall;
			return;
		}
		const int request = (dev->setup_buf[0] << 8) | dev->setup_buf[1];
		const int value = dev->setup_buf[2] | (dev->setup_buf[3] << 8);
		const int index = dev->setup_buf[4] | (dev->setup_buf[5] << 8);

		if (dev->setup_buf[0] & USB_DIR_IN)
		{
			if (dev->ops.on_control)
				dev->ops.on_control(dev, p, request, value, index, dev->setup_len, dev->data_buf);
			else
				p->status = USBPacketStatus::Stall;
			if (p->status == USBPacketStatus::Async)
			{
				dev->setup_state = ControlStage::Setup;
				return;
			}
			if (p->status != USBPacketStatus::Success)
				return;
			// The reply may be shorter than asked for: the data stage ends with it.
			dev->setup_len = std::clamp(p->actual_length, 0, dev->setup_len);
			// Data is entered even for an empty reply; the first IN then copies 0 bytes and moves
			// the stage on to Ack.
			dev->setup_state = ControlStage::Data;
		}
		else
		{
			dev->setup_state = (dev->setup_len == 0) ? ControlStage::Ack : ControlStage::Data;
		}
		// Replaces the handler's reply length, by now saved in setup_len, with the 8 bytes the
		// setup packet itself carried.
		p->actual_length = 8;
	}

	// Moves the next piece of the data stage between the packet and the control buffer (the packet's
	// direction decides which way); the stage is over once setup_len bytes have passed.
	void UsbDataStageCopy(USBDevice* dev, USBPacket* p)
	{
		// Limited both by what is left of the stage and by the room in the packet. An 18-byte
		// reply read with 8-byte packets goes out as 8, 8 and 2, and the third copy switches to
		// Ack.
		const int len = std::clamp(dev->setup_len - dev->setup_index, 0, std::max(p->size - p->actual_length, 0));
		usb_packet_copy(p, dev->data_buf + dev->setup_index, static_cast<size_t>(len));
		dev->setup_index += len;
		if (dev->setup_index >= dev->setup_len)
			dev->setup_state = ControlStage::Ack;
	}

	void UsbDoControlIn(USBDevice* dev, USBPacket* p)
	{
		const int request = (dev->setup_buf[0] << 8) | dev->setup_buf[1];
		const int value = dev->setup_buf[2] | (dev->setup_buf[3] << 8);
		const int index = dev->setup_buf[4] | (dev->setup_buf[5] << 8);

		switch (dev->setup_state)
		{
			case ControlStage::Ack:
				// The IN token is the status stage of a host-to-device request. The handler runs
				// only here, once the whole data stage has been gathered in data_buf.
				if (!(dev->setup_buf[0] & USB_DIR_IN))
				{
					if (dev->ops.on_control)
						dev->ops.on_control(dev, p, request, value, index, dev->setup_len, dev->data_buf);
					else
						p->status = USBPacketStatus::Stall;
					if (p->status == USBPacketStatus::Async)
						return;
					dev->setup_state = ControlStage::Idle;
					// The status stage carries no data, so any length the handler left behind is
					// cleared.
					p->actual_length = 0;
				}
				break;

			case ControlStage::Data:
				if (dev->setup_buf[0] & USB_DIR_IN)
				{
					UsbDataStageCopy(dev, p);
					return;
				}
				// A token against the direction of the data stage abandons the transfer, and a new
				// SETUP is needed to start again.
				dev->setup_state = ControlStage::Idle;
				p->status = USBPacketStatus::Stall;
				break;

			default:
				p->status = USBPacketStatus::Stall;
				break;
		}
	}

	void UsbDoControlOut(USBDevice* dev, USBPacket* p)
	{
		switch (dev->setup_state)
		{
			case ControlStage::Ack:
				// An OUT token is the status stage only for a device-to-host request; in the other
				// direction the state stays at Ack until the IN arrives.
				if (dev->setup_buf[0] & USB_DIR_IN)
					dev->setup_state = ControlStage::Idle;
				break;

			case ControlStage::Data:
				if (!(dev->setup_buf[0] & USB_DIR_IN))
				{
					UsbDataStageCopy(dev, p);
					return;
				}
				dev->setup_state = ControlStage::Idle;
				p->status = USBPacketStatus::Stall;
				break;

			default:
				p->status = USBPacketStatus::Stall;
				break;
		}
	}
} // namespace

// Readies a packet for a new transfer. The buffer is cleared, so usb_packet_set_buffer has to
// follow. The queue links and the queued flag are left alone, so the packet must be off its queue
// first: changing ep while it is linked would make a later unlink edit the wrong endpoint.
void usb_packet_setup(USBPacket* p, int pid, USBEndpointState* ep, unsigned int stream, uint64_t id, bool short_not_ok,
	bool int_req)
{
	p->pid = pid;
	p->id = id;
	p->ep = ep;
	p->stream = stream;
	p->short_not_ok = short_not_ok;
	p->int_req = int_req;
	p->buffer = nullptr;
	p->size = 0;
	p->parameter = 0;
	p->status = USBPacketStatus::Success;
	p->actual_length = 0;
	p->state = USBPacketState::Setup;
}

void usb_packet_set_buffer(USBPacket* p, uint8_t* buffer, int size)
{
	p->buffer = buffer;
	p->size = size;
}

// Copies at the current actual_length and advances it, so repeated calls continue where the last
// one ended. An IN packet is filled from ptr; other packets are read into ptr. With size 64 and 60
// bytes done, a request for 8 moves 4.
void usb_packet_copy(USBPacket* p, void* ptr, size_t bytes)
{
	// Never past the packet's buffer, whatever the caller asks.
	const size_t room = (p->size > p->actual_length) ? static_cast<size_t>(p->size - p->actual_length) : 0;
	const size_t n = std::min(bytes, room);
	if (n > 0 && p->buffer)
	{
		uint8_t* pos = p->buffer + p->actual_length;
		if (p->pid == USB_TOKEN_IN)
			std::memcpy(pos, ptr, n);
		else
			std::memcpy(ptr, pos, n);
	}
	p->actual_length += static_cast<int32_t>(n);
}

// Advances like usb_packet_copy but without a source: the skipped part of an IN packet is zeroed
// so that the host does not read stale bytes.
void usb_packet_skip(USBPacket* p, size_t bytes)
{
	const size_t room = (p->size > p->actual_length) ? static_cast<size_t>(p->size - p->actual_length) : 0;
	const size_t n = std::min(bytes, room);
	if (p->pid == USB_TOKEN_IN && n > 0 && p->buffer)
		std::memset(p->buffer + p->actual_length, 0, n);
	p->actual_length += static_cast<int32_t>(n);
}

bool usb_packet_is_queued(const USBPacket* p)
{
	return p->queued;
}

void usb_packet_queue_append(USBPacket* p)
{
	USBEndpointState* ep = p->ep;
	if (!ep || p->queued)
		return;
	p->queue_next = nullptr;
	p->queue_prev = ep->queue_tail;
	if (ep->queue_tail)
		ep->queue_tail->queue_next = p;
	else
		ep->queue_head = p;
	ep->queue_tail = p;
	p->queued = true;
}

// Routes a packet by endpoint number: nonzero endpoints go to the device's on_data, endpoint 0 to
// the control state machine by token. Status starts as Success, so handlers only set it when the
// outcome differs.
void usb_generic_handle_packet(USBPacket* p)
{
	p->status = USBPacketStatus::Success;
	USBDevice* dev = p->ep ? p->ep->dev : nullptr;
	if (!dev)
	{
		p->status = USBPacketStatus::NoDevice;
		return;
	}
	if (p->ep->nr != 0)
	{
		if (dev->ops.on_data)
			dev->ops.on_data(dev, p);
		else
			p->status = USBPacketStatus::Stall;
		return;
	}
	switch (p->pid)
	{
		case USB_TOKEN_SETUP:
			UsbDoControlSetup(dev, p);
			break;
		case USB_TOKEN_IN:
			UsbDoControlIn(dev, p);
			break;
		case USB_TOKEN_OUT:
			UsbDoControlOut(dev, p);
			break;
		default:
			p->status = USBPacketStatus::Stall;
			break;
	}
}

void usb_submit_packet(USBDevice* dev, USBPacket* p)
{
	if (!dev || !p->ep)
	{
		p->status = USBPacketStatus::NoDevice;
		return;
	}
	USBEndpointState* ep = p->ep;
	// A new submission lifts the halt left by an earlier failure.
	ep->halted = false;
	// Packets on one endpoint run in order, so a non-empty queue makes a newcomer wait. Pipelined
	// endpoints and packets with a nonzero stream go to the device at once.
	if (!ep->queue_head || ep->pipeline || p->stream)
	{
		usb_generic_handle_packet(p);
		switch (p->status)
		{
			case USBPacketStatus::AddToQueue:
				p->state = USBPacketState::Queued;
				usb_packet_queue_append(p);
				// The submitter sees Async whether the device deferred the packet or it never left
				// the queue; the state field keeps Queued and Async apart.
				p->status = USBPacketStatus::Async;
				break;
			case USBPacketStatus::Nak:
				break;
			case USBPacketStatus::Async:
				p->state = USBPacketState::Async;
				usb_packet_queue_append(p);
				break;
			default:
				p->state = USBPacketState::Complete;
				break;
		}
		return;
	}
	p->state = USBPacketState::Queued;
	usb_packet_queue_append(p);
	p->status = USBPacketStatus::Async;
}

// Called when an asynchronous packet is done, with its status and length already set. It then
// drains the queue: each waiting packet is handled and completed in turn until one goes
// asynchronous or the queue is empty.
void usb_complete_packet(USBDevice* dev, USBPacket* p)
{
	USBEndpointState* ep = p->ep;
	UsbPacketComplete1(dev, p);
	while (ep && ep->queue_head)
	{
		USBPacket* head = ep->queue_head;
		if (ep->halted)
		{
			// After a failure the waiting packets are handed back unprocessed, so nothing runs
			// past the error.
			head->status = USBPacketStatus::RemoveFromQueue;
			UsbQueueUnlink(head);
			UsbPortComplete(dev, head);
			continue;
		}
		// The device already holds this packet, so handling it again would run it twice; its own
		// completion resumes the queue.
		if (head->state == USBPacketState::Async)
			break;
		usb_generic_handle_packet(head);
		if (head->status == USBPacketStatus::Async)
		{
			head->state = USBPacketState::Async;
			break;
		}
		UsbPacketComplete1(dev, head);
	}
}

void usb_cancel_packet(USBPacket* p)
{
	// Saved before being overwritten, because only a packet in the Async state is reported to the
	// device's cancel_packet. The port's complete callback is not called for a canceled packet.
	const USBPacketState previous = p->state;
	p->state = USBPacketState::Canceled;
	UsbQueueUnlink(p);
	if (previous == USBPacketState::Async && p->ep && p->ep->dev && p->ep->dev->ops.cancel_packet)
		p->ep->dev->ops.cancel_packet(p->ep->dev, p);
}

// A device answers only in the Default state, which usb_device_bus_reset sets; after attach alone
// it is not found. If its own address differs, find_by_address may supply another device.
USBDevice* usb_find_device_on_port(USBPort* port, uint8_t addr)
{
	USBDevice* dev = port ? port->dev : nullptr;
	if (!dev || !dev->attached || dev->state != USBDeviceState::Default)
		return nullptr;
	if (dev->addr == addr)
		return dev;
	return dev->ops.find_by_address ? dev->ops.find_by_address(dev, addr) : nullptr;
}

void usb_signal_wakeup(USBEndpointState* ep, unsigned int stream)
{
	USBDevice* dev = ep ? ep->dev : nullptr;
	if (!dev)
		return;
	// Waking the port depends on remote_wakeup, while the wakeup sink is told in either case.
	if (dev->remote_wakeup && dev->port && dev->port->ops && dev->port->ops->wakeup)
		dev->port->ops->wakeup(dev->port);
	if (dev->wakeup_sink)
		dev->wakeup_sink(ep, stream);
}

// Picks the speed from what device and port both support, full before low, and does so ahead of
// the port's attach callback so that it sees the result. With neither in common, the speed stays
// as it was.
void usb_port_attach(USBPort* port)
{
	USBDevice* dev = port->dev;
	if (!dev)
		return;
	if ((dev->speedmask & port->speedmask & USB_SPEED_MASK_FULL) != 0)
		dev->speed = USB_SPEED_FULL;
	else if ((dev->speedmask & port->speedmask & USB_SPEED_MASK_LOW) != 0)
		dev->speed = USB_SPEED_LOW;
	if (port->ops && port->ops->attach)
		port->ops->attach(port);
	dev->state = USBDeviceState::Attached;
	if (dev->ops.on_attach)
		dev->ops.on_attach(dev);
}

void usb_port_reattach(USBPort* port)
{
	USBDevice* dev = port->dev;
	if (!dev)
		return;
	if (port->ops && port->ops->detach)
		port->ops->detach(port);
	dev->state = USBDeviceState::Detached;
	usb_port_attach(port);
}

void usb_port_reset(USBPort* port)
{
	USBDevice* dev = port->dev;
	if (!dev)
		return;
	// The order matters: reattaching leaves the state at Attached, and the bus reset then moves it
	// to Default with address 0.
	usb_port_reattach(port);
	usb_device_bus_reset(dev);
}

void usb_device_bus_reset(USBDevice* dev)
{
	if (!dev || !dev->attached)
		return;
	dev->remote_wakeup = 0;
	dev->addr = 0;
	dev->state = USBDeviceState::Default;
	if (dev->ops.on_reset)
		dev->ops.on_reset(dev);
}

// Resets every endpoint, queue pointers included, so no packet may be queued at this point. The
// dev back-pointer set here is what usb_generic_handle_packet uses to reach the device.
void usb_endpoints_init(USBDevice* dev)
{
	dev->ep_ctl = {};
	dev->ep_ctl.nr = 0;
	dev->ep_ctl.pid = 0;
	dev->ep_ctl.type = 0;
	dev->ep_ctl.ifnum = 0;
	dev->ep_ctl.max_packet_size = 64;
	dev->ep_ctl.dev = dev;
	for (int ep = 0; ep < USB_MAX_ENDPOINTS; ep++)
	{
		for (USBEndpointState* e : {&dev->ep_in[ep], &dev->ep_out[ep]})
		{
			*e = {};
			e->nr = static_cast<uint8_t>(ep + 1);
			e->type = 0xFF;
			e->ifnum = 0xFF;
			e->dev = dev;
		}
		dev->ep_in[ep].pid = USB_TOKEN_IN;
		dev->ep_out[ep].pid = USB_TOKEN_OUT;
	}
}

// Endpoint 0 is shared by both directions; the others are stored from index 0, so IN endpoint 3 is
// ep_in[2]. Any pid other than IN selects the OUT array. Out-of-range numbers give null, which the
// setters below ignore.
USBEndpointState* usb_get_endpoint(USBDevice* dev, int pid, int ep)
{
	if (!dev)
		return nullptr;
	if (ep == 0)
		return &dev->ep_ctl;
	if (ep < 1 || ep > USB_MAX_ENDPOINTS)
		return nullptr;
	return (pid == USB_TOKEN_IN) ? &dev->ep_in[ep - 1] : &dev->ep_out[ep - 1];
}

void usb_set_endpoint_type(USBDevice* dev, int pid, int ep, uint8_t type)
{
	if (USBEndpointState* e = usb_get_endpoint(dev, pid, ep))
		e->type = type;
}

void usb_set_endpoint_ifnum(USBDevice* dev, int pid, int ep, uint8_t ifnum)
{
	if (USBEndpointState* e = usb_get_endpoint(dev, pid, ep))
		e->ifnum = ifnum;
}

// Decodes wMaxPacketSize: bits 0-10 are the size, bits 11-12 the extra transactions per
// microframe. 0x1400 gives 1024 with 2 extra, so 3072 bytes; the value 3 in those bits counts as
// no extra.
void usb_set_endpoint_max_packet(USBDevice* dev, int pid, int ep, uint16_t raw)
{
	USBEndpointState* e = usb_get_endpoint(dev, pid, ep);
	if (!e)
		return;
	const int size = raw & 0x7FF;
	const int microframes = (raw >> 11) & 3;
	const int mult = (microframes == 1) ? 2 : (microframes == 2) ? 3 : 1;
	e->max_packet_size = size * mult;
}

void usb_set_endpoint_max_streams(USBDevice* dev, int pid, int ep, uint8_t raw)
{
	USBEndpointState* e = usb_get_endpoint(dev, pid, ep);
	if (!e)
		return;
	// The low five bits are an exponent: 4 gives 16 streams, while 0 means no streams rather than
	// one.
	const int max_streams = raw & 0x1F;
	e->max_streams = max_streams ? (1 << max_streams) : 0;
}
