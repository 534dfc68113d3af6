// OHCI: the walks of the endpoint-descriptor lists and their transfer descriptors in IOP memory.
// Every guest address and length is checked against IOP memory (and the transfer buffer) before
// anything is read or written; an access outside is a DMA error.

#include "core/USB/OHCI.h"

#include "core/SysMemory.h"

#include <algorithm>
#include <cstring>

using namespace OHCI;

namespace
{
	// Endpoint descriptor, word 0.
	constexpr uint32_t ED_FA_MASK = 0x7F;
	constexpr uint32_t ED_EN_SHIFT = 7;
	constexpr uint32_t ED_EN_MASK = 0xF;
	constexpr uint32_t ED_D_SHIFT = 11;
	constexpr uint32_t ED_D_MASK = 3;
	constexpr uint32_t ED_K = 1u << 14;
	constexpr uint32_t ED_F = 1u << 15;
	constexpr uint32_t ED_MPS_SHIFT = 16;
	constexpr uint32_t ED_MPS_MASK = 0x7FF;
	// Word 2.
	constexpr uint32_t ED_H = 1u << 0;
	constexpr uint32_t ED_C = 1u << 1;
	constexpr uint32_t ED_PTR_MASK = 0xFFFFFFF0;

	// General TD, word 0.
	constexpr uint32_t TD_R = 1u << 18;
	constexpr uint32_t TD_DP_SHIFT = 19;
	constexpr uint32_t TD_DP_MASK = 3;
	constexpr uint32_t TD_DI_SHIFT = 21;
	constexpr uint32_t TD_DI_MASK = 7;
	constexpr uint32_t TD_EC_SHIFT = 26;
	constexpr uint32_t TD_EC_MASK = 3;
	constexpr uint32_t TD_CC_SHIFT = 28;
	constexpr uint32_t TD_CC_MASK = 0xFu << TD_CC_SHIFT;

	// Isochronous TD, word 0.
	constexpr uint32_t ITD_SF_MASK = 0xFFFF;
	constexpr uint32_t ITD_FC_SHIFT = 24;
	constexpr uint32_t ITD_FC_MASK = 7;
	// Offset / packet status words.
	constexpr uint16_t ITD_OFFSET_PAGE = 1u << 12;
	constexpr uint32_t ITD_PSW_CC_SHIFT = 12;

	constexpr uint32_t PAGE_MASK = 0xFFFFF000;

	// Packet results as the TD walk compares them (0 and up: bytes transferred).
	constexpr int32_t RET_NODEV = static_cast<int32_t>(USBPacketStatus::NoDevice);
	constexpr int32_t RET_NAK = static_cast<int32_t>(USBPacketStatus::Nak);
	constexpr int32_t RET_STALL = static_cast<int32_t>(USBPacketStatus::Stall);
	constexpr int32_t RET_BABBLE = static_cast<int32_t>(USBPacketStatus::Babble);
	constexpr int32_t RET_IOERROR = static_cast<int32_t>(USBPacketStatus::IoError);

	void StopPacketEndpoint(USBDevice* dev, USBEndpointState* ep)
	{
		if (dev && dev->ops.on_endpoint_stopped)
			dev->ops.on_endpoint_stopped(dev, ep);
	}

	enum : int
	{
		DIR_SETUP = 0,
		DIR_OUT = 1,
		DIR_IN = 2,
	};

	constexpr int PID_FOR_DIR[3] = {USB_TOKEN_SETUP, USB_TOKEN_OUT, USB_TOKEN_IN};

	struct OhciEd
	{
		uint32_t flags;
		uint32_t tail;
		uint32_t head;
		uint32_t next;
	};

	struct OhciTd
	{
		uint32_t flags;
		uint32_t cbp;
		uint32_t next;
		uint32_t be;
	};

	struct OhciIsoTd
	{
		uint32_t flags;
		uint32_t bp;
		uint32_t next;
		uint32_t be;
		uint16_t offset[8];
	};

	// A range of guest memory: the host pointer when the whole range lies inside IOP memory.
	uint8_t* OhciGuestRange(OHCIState* ohci, uint64_t address, uint64_t length)
	{
		uint8_t* mem = ohci->guest->Memory();
		if (!mem || address > ConsoleMemorySize::IopRam || length > ConsoleMemorySize::IopRam - address)
			return nullptr;
		return mem + address;
	}

	template <typename T>
	bool OhciReadGuest(OHCIState* ohci, uint32_t address, T* value)
	{
		const uint8_t* p = OhciGuestRange(ohci, address, sizeof(T));
		if (!p)
			return false;
		std::memcpy(value, p, sizeof(T));
		return true;
	}

	template <typename T>
	bool OhciWriteGuest(OHCIState* ohci, uint32_t address, const T& value)
	{
		uint8_t* p = OhciGuestRange(ohci, address, sizeof(T));
		if (!p)
			return false;
		std::memcpy(p, &value, sizeof(T));
		return true;
	}

	// The two pieces of a TD's buffer: from the current pointer to its page's end, then from the
	// start of the last byte's page. Both are checked before any byte moves.
	struct BufferSpan
	{
		uint64_t first_address;
		uint64_t first_length;
		uint64_t second_address;
		uint64_t second_length;
	};

	BufferSpan SplitBuffer(uint32_t cbp, uint32_t be, uint32_t length)
	{
		BufferSpan span;
		const uint64_t page_end = (static_cast<uint64_t>(cbp) & PAGE_MASK) + 0x1000;
		span.first_address = cbp;
		span.first_length = std::min<uint64_t>(length, page_end - cbp);
		span.second_address = be & PAGE_MASK;
		span.second_length = length - span.first_length;
		return span;
	}

	// Copies between IOP memory and the transfer buffer; false (nothing moved) when any byte of the
	// range lies outside IOP memory or the buffer.
	bool CopyTdBuffer(OHCIState* ohci, uint32_t cbp, uint32_t be, uint8_t* buffer, uint64_t buffer_size, uint32_t length, bool to_guest)
	{
		if (length > buffer_size)
			return false;
		const BufferSpan span = SplitBuffer(cbp, be, length);
		uint8_t* first = OhciGuestRange(ohci, span.first_address, span.first_length);
		uint8_t* second = span.second_length ? OhciGuestRange(ohci, span.second_address, span.second_length) : nullptr;
		if (!first || (span.second_length && !second))
			return false;
		if (to_guest)
		{
			std::memcpy(first, buffer, span.first_length);
			if (span.second_length)
				std::memcpy(second, buffer + span.first_length, span.second_length);
		}
		else
		{
			std::memcpy(buffer, first, span.first_length);
			if (span.second_length)
				std::memcpy(buffer + span.first_length, second, span.second_length);
		}
		return true;
	}

	USBDevice* DeviceByAddress(OHCIState* ohci, uint8_t address)
	{
		for (int32_t i = 0; i < ohci->num_ports; i++)
		{
			OHCIPort* port = &ohci->rhport[i];
			if (!(port->ctrl & PORT_PES))
				continue;
			if (USBDevice* dev = usb_find_device_on_port(&port->port, address))
				return dev;
		}
		return nullptr;
	}

	uint32_t OhciSetCC(uint32_t flags, uint32_t cc)
	{
		return (flags & ~TD_CC_MASK) | (cc << TD_CC_SHIFT);
	}

	enum class TdResult
	{
		Continue, // the TD was handled; go on with the ED's next TD
		Stop, // the ED waits (NAK, asynchronous packet, error, partial transfer)
		Died, // a DMA error: the walk ends
	};

	// A fault in the guest's lists or memory: the controller stops and so does the list walk.
	TdResult OhciDied(OHCIState* ohci)
	{
		ohci_die(ohci);
		return TdResult::Died;
	}

	// Takes the TD at addr (general or isochronous) off the head of its ED and puts it on the done
	// queue, keeping the shortest interrupt delay any retired TD asks for.
	template <typename Td>
	void OhciRetireTd(OHCIState* ohci, OhciEd* ed, uint32_t addr, Td& td)
	{
		ed->head = (ed->head & ~ED_PTR_MASK) | (td.next & ED_PTR_MASK);
		td.next = ohci->done;
		ohci->done = addr;
		const int32_t di = static_cast<int32_t>((td.flags >> TD_DI_SHIFT) & TD_DI_MASK);
		ohci->done_count = std::min(ohci->done_count, di);
	}

	TdResult ServiceIsoTd(OHCIState* ohci, OhciEd* ed, bool completion)
	{
		const uint32_t addr = ed->head & ED_PTR_MASK;
		OhciIsoTd td;
		if (!OhciReadGuest(ohci, addr, &td))
			return OhciDied(ohci);

		const int16_t relative_frame = static_cast<int16_t>(ohci->frame_number - (td.flags & ITD_SF_MASK));
		const int frame_count = static_cast<int>((td.flags >> ITD_FC_SHIFT) & ITD_FC_MASK);
		if (relative_frame < 0)
			return TdResult::Stop;

		auto retire = [&]() { OhciRetireTd(ohci, ed, addr, td); };

		if (relative_frame > frame_count)
		{
			if (((td.flags & TD_CC_MASK) >> TD_CC_SHIFT) == CC_DATAOVERRUN)
				return TdResult::Stop;
			td.flags = OhciSetCC(td.flags, CC_DATAOVERRUN);
			retire();
			if (!OhciWriteGuest(ohci, addr, td))
				return OhciDied(ohci);
			return TdResult::Continue;
		}

		const int dir = static_cast<int>((ed->flags >> ED_D_SHIFT) & ED_D_MASK);
		if (dir > DIR_IN)
			return TdResult::Stop;
		if (td.bp == 0 || td.be == 0)
			return TdResult::Stop;

		const uint16_t start_offset = td.offset[relative_frame];
		const bool has_next = relative_frame < frame_count;
		const uint16_t next_offset = has_next ? td.offset[relative_frame + 1] : 0;
		// Bits 13-15 of an offset not yet accessed hold a status code of at least 2.
		if ((start_offset >> 13) < 2 || (has_next && (next_offset >> 13) < 2))
			return TdResult::Stop;
		if (has_next && next_offset < start_offset)
			return TdResult::Stop;

		auto page_of = [&](uint16_t offset) { return (offset & ITD_OFFSET_PAGE) ? (td.be & PAGE_MASK) : (td.bp & PAGE_MASK); };
		const uint32_t start_addr = page_of(start_offset) | (start_offset & 0xFFF);
		uint32_t end_addr;
		if (has_next)
		{
			const uint16_t end_offset = static_cast<uint16_t>(next_offset - 1);
			end_addr = page_of(end_offset) | (end_offset & 0xFFF);
		}
		else
		{
			end_addr = td.be;
		}

		uint32_t length;
		if (((start_addr ^ end_addr) & PAGE_MASK) == 0)
		{
			if (end_addr < start_addr)
				return TdResult::Stop;
			length = end_addr - start_addr + 1;
		}
		else
		{
			length = (end_addr & 0xFFF) + 0x1001 - (start_addr & 0xFFF);
		}
		length = std::min<uint32_t>(length, TRANSFER_BUFFER_SIZE);

		const int pid = PID_FOR_DIR[dir];
		if (length > 0 && dir != DIR_IN)
		{
			if (!CopyTdBuffer(ohci, start_addr, end_addr, ohci->usb_buf, sizeof(ohci->usb_buf), length, false))
				return OhciDied(ohci);
		}

		int32_t result;
		if (completion)
		{
			result = static_cast<int32_t>(ohci->usb_packet.status);
			if (result == 0)
				result = ohci->usb_packet.actual_length;
		}
		else
		{
			const uint8_t fa = ed->flags & ED_FA_MASK;
			USBDevice* dev = DeviceByAddress(ohci, fa);
			if (!dev)
				return TdResult::Stop;
			const int en = static_cast<int>((ed->flags >> ED_EN_SHIFT) & ED_EN_MASK);
			USBEndpoint* ep = usb_get_endpoint(dev, pid, en);
			const bool int_req = relative_frame == frame_count && ((td.flags >> TD_DI_SHIFT) & TD_DI_MASK) == 0;
			usb_packet_setup(&ohci->usb_packet, pid, ep, 0, addr, false, int_req);
			usb_packet_set_buffer(&ohci->usb_packet, ohci->usb_buf, length);
			usb_submit_packet(dev, &ohci->usb_packet);
			if (ohci->usb_packet.status == USBPacketStatus::Async)
			{
				if (dev->ops.flush_endpoint_queue)
					dev->ops.flush_endpoint_queue(dev, ep);
				return TdResult::Stop;
			}
			result = static_cast<int32_t>(ohci->usb_packet.status);
			if (result == 0)
				result = ohci->usb_packet.actual_length;
		}

		uint16_t status;
		if (dir == DIR_IN && result >= 0 && static_cast<uint32_t>(result) <= length)
		{
			if (result > 0 &&
				!CopyTdBuffer(ohci, start_addr, end_addr, ohci->usb_buf, sizeof(ohci->usb_buf), static_cast<uint32_t>(result), true))
				return OhciDied(ohci);
			status = static_cast<uint16_t>(result & 0xFFF);
		}
		else if (dir == DIR_OUT && result >= 0 && static_cast<uint32_t>(result) == length)
		{
			status = 0;
		}
		else if (result >= 0 && static_cast<uint32_t>(result) > length)
		{
			status = static_cast<uint16_t>((CC_DATAOVERRUN << ITD_PSW_CC_SHIFT) | (length & 0xFFF));
		}
		else if (result >= 0)
		{
			status = static_cast<uint16_t>((CC_DATAUNDERRUN << ITD_PSW_CC_SHIFT) | (result & 0xFFF));
		}
		else if (result == RET_NODEV || result == RET_IOERROR)
		{
			status = CC_DEVICENOTRESPONDING << ITD_PSW_CC_SHIFT;
		}
		else if (result == RET_NAK || result == RET_STALL)
		{
			status = CC_STALL << ITD_PSW_CC_SHIFT;
		}
		else
		{
			status = static_cast<uint16_t>((CC_UNEXPECTEDPID << ITD_PSW_CC_SHIFT) | (result & 0xFFF));
		}
		td.offset[relative_frame] = status;

		if (relative_frame == frame_count)
		{
			td.flags = OhciSetCC(td.flags, CC_NOERROR);
			retire();
		}
		if (!OhciWriteGuest(ohci, addr, td))
			return OhciDied(ohci);
		return TdResult::Stop;
	}

	TdResult ServiceTd(OHCIState* ohci, OhciEd* ed)
	{
		const uint32_t addr = ed->head & ED_PTR_MASK;
		if (addr == ohci->async_td && !ohci->async_complete)
			return TdResult::Stop;

		OhciTd td;
		if (!OhciReadGuest(ohci, addr, &td))
			return OhciDied(ohci);

		int dir = static_cast<int>((ed->flags >> ED_D_SHIFT) & ED_D_MASK);
		if (dir != DIR_OUT && dir != DIR_IN)
			dir = static_cast<int>((td.flags >> TD_DP_SHIFT) & TD_DP_MASK);
		if (dir > DIR_IN)
			return TdResult::Stop;
		const int pid = PID_FOR_DIR[dir];

		// The transfer's whole length, from the current pointer to the last byte. Both come from the
		// guest: the arithmetic is 64-bit and the range is checked before anything is copied.
		uint32_t length = 0;
		if (td.cbp != 0 && td.be != 0)
		{
			if (((td.cbp ^ td.be) & PAGE_MASK) == 0)
			{
				if (td.be < td.cbp)
					return OhciDied(ohci);
				length = td.be - td.cbp + 1;
			}
			else
			{
				length = (td.be & 0xFFF) + 0x1001 - (td.cbp & 0xFFF);
			}
			length = std::min<uint32_t>(length, TRANSFER_BUFFER_SIZE);
		}
		const uint32_t mps = (ed->flags >> ED_MPS_SHIFT) & ED_MPS_MASK;
		const uint32_t packet_length = (dir == DIR_IN) ? length : std::min(length, mps);

		int32_t result;
		if (addr == ohci->async_td && ohci->async_complete)
		{
			ohci->async_td = 0;
			ohci->async_complete = false;
			result = static_cast<int32_t>(ohci->usb_packet.status);
		}
		else
		{
			if (ohci->async_td != 0)
				return TdResult::Stop;
			if (packet_length > 0 && dir != DIR_IN &&
				!CopyTdBuffer(ohci, td.cbp, td.be, ohci->usb_buf, sizeof(ohci->usb_buf), packet_length, false))
				return OhciDied(ohci);

			const uint8_t fa = ed->flags & ED_FA_MASK;
			USBDevice* dev = DeviceByAddress(ohci, fa);
			if (!dev)
				return TdResult::Stop;
			const int en = static_cast<int>((ed->flags >> ED_EN_SHIFT) & ED_EN_MASK);
			USBEndpoint* ep = usb_get_endpoint(dev, pid, en);
			const bool short_not_ok = !(td.flags & TD_R);
			const bool int_req = ((td.flags >> TD_DI_SHIFT) & TD_DI_MASK) == 0;
			usb_packet_setup(&ohci->usb_packet, pid, ep, 0, addr, short_not_ok, int_req);
			usb_packet_set_buffer(&ohci->usb_packet, ohci->usb_buf, packet_length);
			usb_submit_packet(dev, &ohci->usb_packet);
			if (ohci->usb_packet.status == USBPacketStatus::Async)
			{
				if (dev->ops.flush_endpoint_queue)
					dev->ops.flush_endpoint_queue(dev, ep);
				ohci->async_td = addr;
				return TdResult::Stop;
			}
			result = static_cast<int32_t>(ohci->usb_packet.status);
		}

		if (result == 0)
			result = ohci->usb_packet.actual_length;

		if (dir == DIR_IN && result > 0)
		{
			// A device never answers more than the buffer it was given; a result past it is treated
			// as the DMA error it would be rather than read beyond the transfer buffer.
			if (static_cast<uint32_t>(result) > packet_length ||
				!CopyTdBuffer(ohci, td.cbp, td.be, ohci->usb_buf, sizeof(ohci->usb_buf), static_cast<uint32_t>(result), true))
				return OhciDied(ohci);
		}

		const bool success = (result >= 0 && static_cast<uint32_t>(result) == packet_length) ||
							 (dir == DIR_IN && result >= 0 && (td.flags & TD_R));
		if (success)
		{
			if (static_cast<uint32_t>(result) == length)
			{
				td.cbp = 0;
			}
			else
			{
				// Advance the current pointer, crossing into the last byte's page at the page end.
				const uint64_t next = static_cast<uint64_t>(td.cbp) + static_cast<uint32_t>(result);
				if (((td.cbp & 0xFFF) + static_cast<uint32_t>(result)) > 0xFFF)
					td.cbp = (td.be & PAGE_MASK) + static_cast<uint32_t>((next - ((static_cast<uint64_t>(td.cbp) & PAGE_MASK) + 0x1000)));
				else
					td.cbp = static_cast<uint32_t>(next);
			}
			td.flags &= 0x00FFFFFF | (1u << 25); // toggle T0, EC and CC cleared
			ed->head &= ~ED_C;

			if (dir != DIR_IN && static_cast<uint32_t>(result) != length)
			{
				// A partial OUT or SETUP transfer: the rest goes at the next frame.
				if (!OhciWriteGuest(ohci, addr, td))
					ohci_die(ohci);
				return TdResult::Died;
			}
		}
		else
		{
			if (result >= 0)
			{
				td.flags = OhciSetCC(td.flags, CC_DATAUNDERRUN);
			}
			else
			{
				switch (result)
				{
					case RET_NODEV:
					case RET_IOERROR:
						td.flags = OhciSetCC(td.flags, CC_DEVICENOTRESPONDING);
						break;
					case RET_NAK:
						return TdResult::Stop;
					case RET_STALL:
						td.flags = OhciSetCC(td.flags, CC_STALL);
						break;
					case RET_BABBLE:
						td.flags = OhciSetCC(td.flags, CC_DATAOVERRUN);
						break;
					default:
						td.flags = OhciSetCC(td.flags, CC_UNEXPECTEDPID);
						td.flags |= TD_EC_MASK << TD_EC_SHIFT;
						break;
				}
				ohci->done_count = 0;
			}
			ed->head |= ED_H;
		}

		// Retire: onto the done queue.
		OhciRetireTd(ohci, ed, addr, td);
		if (!OhciWriteGuest(ohci, addr, td))
			return OhciDied(ohci);
		return ((td.flags & TD_CC_MASK) != 0) ? TdResult::Stop : TdResult::Continue;
	}
} // namespace

bool ohci_run_ed_list(OHCIState* ohci, uint32_t head, bool completion)
{
	bool active = false;
	uint32_t cur = head & ED_PTR_MASK;
	for (uint32_t visited = 0; cur != 0 && visited < MAX_EDS_PER_WALK; visited++)
	{
		OhciEd ed;
		if (!OhciReadGuest(ohci, cur, &ed))
		{
			ohci_die(ohci);
			return false;
		}
		const uint32_t next = ed.next & ED_PTR_MASK;

		if ((ed.head & ED_H) || (ed.flags & ED_K))
		{
			// A skipped or halted endpoint loses the packet it had in flight.
			if (ohci->async_td != 0 && ohci->async_td == (ed.head & ED_PTR_MASK))
			{
				USBPacket* packet = &ohci->usb_packet;
				usb_cancel_packet(packet);
				ohci->async_td = 0;
				if (packet->ep)
					StopPacketEndpoint(packet->ep->dev, packet->ep);
			}
			cur = next;
			continue;
		}

		bool died = false;
		while ((ed.head & ED_PTR_MASK) != (ed.tail & ED_PTR_MASK))
		{
			active = true;
			const bool iso = (ed.flags & ED_F) != 0;
			const TdResult r = iso ? ServiceIsoTd(ohci, &ed, completion) : ServiceTd(ohci, &ed);
			if (r == TdResult::Died)
			{
				died = true;
				break;
			}
			if (r == TdResult::Stop)
				break;
		}

		// Only the head word (pointer, toggle carry, halt) is written back.
		if (!OhciWriteGuest(ohci, cur + 8, ed.head))
		{
			ohci_die(ohci);
			return active;
		}
		if (died)
			return active;
		cur = next;
	}
	return active;
}
