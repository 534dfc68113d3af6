// Buzz quiz controller.

#include "core/USB/UsbBuzz.h"

#include <cstring>
#include <iterator>

namespace usb_pad
{
	namespace
	{
		// Emulates four quiz handsets as one HID device with a five-byte report. SetBindingValue
		// changes button bits in the pending report; BuzzOnData sends that report when the host
		// polls and it differs from the last one sent, and answers Nak otherwise. BuzzReportBit is
		// the one mapping from the order of the bindings to the order of the bits, and both
		// setting and reading a button go through it. CreateDevice builds the record from the
		// descriptor tables and installs the callbacks, of which BuzzDestroy frees it again.
		constexpr uint32_t BUZZ_PLAYERS = 4;
		constexpr uint32_t BUZZ_BUTTONS_PER_PLAYER = 5;
		constexpr uint32_t BUZZ_BINDINGS = BUZZ_PLAYERS * BUZZ_BUTTONS_PER_PLAYER;

		// The report's bit of each colour within a handset's five bits.
		enum : uint32_t
		{
			BUZZ_RED = 0,
			BUZZ_YELLOW = 1,
			BUZZ_GREEN = 2,
			BUZZ_ORANGE = 3,
			BUZZ_BLUE = 4,
		};
		// The colour of each binding within a handset, in the binding list's order.
		constexpr uint32_t s_buzz_binding_colour[BUZZ_BUTTONS_PER_PLAYER] = {
			BUZZ_RED, BUZZ_BLUE, BUZZ_ORANGE, BUZZ_GREEN, BUZZ_YELLOW};

		constexpr uint8_t s_buzz_dev_descriptor[] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x4C, 0x05,
			0x02, 0x00, 0xA1, 0x05, 0x03, 0x01, 0x00, 0x01};
		constexpr uint8_t s_buzz_config_descriptor[] = {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09,
			0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x09, 0x21, 0x11, 0x01, 0x33, 0x01, 0x22, 0x4E, 0x00, 0x07,
			0x05, 0x81, 0x03, 0x08, 0x00, 0x0A};
		static_assert(sizeof(s_buzz_config_descriptor) == 34);

		constexpr uint8_t s_buzz_report_descriptor[] = {
			0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0xA1, 0x02, 0x75, 0x08, 0x95, 0x02, 0x15, 0x00, 0x26, 0xFF,
			0x00, 0x35, 0x00, 0x46, 0xFF, 0x00, 0x09, 0x30, 0x09, 0x31, 0x81, 0x02, 0x75, 0x01, 0x95, 0x14,
			0x25, 0x01, 0x45, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x14, 0x81, 0x02, 0x06, 0x00, 0xFF, 0x75,
			0x01, 0x95, 0x04, 0x25, 0x01, 0x45, 0x01, 0x09, 0x01, 0x81, 0x02, 0xC0, 0xA1, 0x02, 0x75, 0x08,
			0x95, 0x07, 0x26, 0xFF, 0x00, 0x46, 0xFF, 0x00, 0x09, 0x02, 0x91, 0x02, 0xC0, 0xC0,
		};
		static_assert(sizeof(s_buzz_report_descriptor) == 78);

		const char* const s_buzz_strings[] = {nullptr, "Logitech Buzz(tm) Controller V1", "", "Logitech"};

		constexpr InputBindingInfo BuzzButton(const char* name, const char* display, uint16_t index,
			GenericInputBinding generic = GenericInputBinding::Unknown)
		{
			return {name, display, nullptr, InputBindingInfo::Type::Button, index, generic};
		}

		// The index drives the bit arithmetic, so within each handset the order has to stay that
		// of s_buzz_binding_colour. Only the first handset has generic pad bindings.
		constexpr InputBindingInfo s_buzz_bindings[] = {
			BuzzButton("Red1", "Player 1 Red", 0, GenericInputBinding::Circle),
			BuzzButton("Blue1", "Player 1 Blue", 1, GenericInputBinding::R1),
			BuzzButton("Orange1", "Player 1 Orange", 2, GenericInputBinding::Cross),
			BuzzButton("Green1", "Player 1 Green", 3, GenericInputBinding::Triangle),
			BuzzButton("Yellow1", "Player 1 Yellow", 4, GenericInputBinding::Square),
			BuzzButton("Red2", "Player 2 Red", 5),
			BuzzButton("Blue2", "Player 2 Blue", 6),
			BuzzButton("Orange2", "Player 2 Orange", 7),
			BuzzButton("Green2", "Player 2 Green", 8),
			BuzzButton("Yellow2", "Player 2 Yellow", 9),
			BuzzButton("Red3", "Player 3 Red", 10),
			BuzzButton("Blue3", "Player 3 Blue", 11),
			BuzzButton("Orange3", "Player 3 Orange", 12),
			BuzzButton("Green3", "Player 3 Green", 13),
			BuzzButton("Yellow3", "Player 3 Yellow", 14),
			BuzzButton("Red4", "Player 4 Red", 15),
			BuzzButton("Blue4", "Player 4 Blue", 16),
			BuzzButton("Orange4", "Player 4 Orange", 17),
			BuzzButton("Green4", "Player 4 Green", 18),
			BuzzButton("Yellow4", "Player 4 Yellow", 19),
		};
		static_assert(std::size(s_buzz_bindings) == BUZZ_BINDINGS);

		BuzzState* BuzzStateOf(USBDevice* dev) { return static_cast<BuzzState*>(dev); }
		const BuzzState* BuzzStateOf(const USBDevice* dev) { return static_cast<const BuzzState*>(dev); }

		// The report bit (0-19) a binding presses: the handset's five bits, then the colour's bit
		// among them.
		uint32_t BuzzReportBit(uint32_t bind_index)
		{
			// Binding 6 is the second player's blue: 6 / 5 = 1 is the player, entry 6 % 5 = 1 of
			// the colour table is 4, and the bit is 1 * 5 + 4 = 9.
			const uint32_t player = bind_index / BUZZ_BUTTONS_PER_PLAYER;
			return player * BUZZ_BUTTONS_PER_PLAYER + s_buzz_binding_colour[bind_index % BUZZ_BUTTONS_PER_PLAYER];
		}

		void BuzzOnControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
		{
			usb_desc_hid_request(dev, p, request, value, index, length, data, s_buzz_report_descriptor);
		}

		void BuzzOnData(USBDevice* dev, USBPacket* p)
		{
			BuzzState* s = BuzzStateOf(dev);
			// Endpoint number 1 serves both directions, so the token is told apart separately
			// below.
			if (!p->ep || p->ep->nr != 1)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			if (p->pid == USB_TOKEN_OUT)
				return; // the handsets' lamps have no host side
			if (p->pid != USB_TOKEN_IN)
			{
				p->status = USBPacketStatus::Stall;
				return;
			}
			// Both buffers start as zeros, so no report goes out before the first button change.
			// What counts is the state at the poll: a press and release between two polls compares
			// equal and is not reported.
			if (std::memcmp(s->data, s->last_data, BUZZ_REPORT_SIZE) == 0)
			{
				p->status = USBPacketStatus::Nak;
				return;
			}
			// Set after the comparison, because before the first report these bytes would count as
			// a change. Afterwards both copies hold them, so only button bits can differ.
			s->data[0] = 0x7F;
			s->data[1] = 0x7F;
			// The 20 buttons fill bytes 2 and 3 and the low nibble of this one, so or-ing in 0xF0
			// leaves report bits 16-19 as they are.
			s->data[4] |= 0xF0;
			usb_packet_copy(p, s->data, BUZZ_REPORT_SIZE);
			std::memcpy(s->last_data, s->data, BUZZ_REPORT_SIZE);
		}

		void BuzzDestroy(USBDevice* dev)
		{
			// Deleted as BuzzState, because USBDevice has no virtual destructor.
			delete BuzzStateOf(dev);
		}
	} // namespace

	const char* BuzzDevice::Name() const
	{
		return "Buzz Controller";
	}

	const char* BuzzDevice::TypeName() const
	{
		return "BuzzDevice";
	}

	const char* BuzzDevice::IconName() const
	{
		return "\u2447";
	}

	std::span<const InputBindingInfo> BuzzDevice::Bindings(uint32_t subtype) const
	{
		return s_buzz_bindings;
	}

	USBDevice* BuzzDevice::CreateDevice(SettingsInterface& si, uint32_t port, uint32_t subtype) const
	{
		BuzzState* s = new BuzzState();
		// This is BuzzState's own port number, which hides the USBPort pointer of the same name in
		// USBDevice.
		s->port = static_cast<int32_t>(port);
		// The descriptor records are members of the device, so they last exactly as long as it
		// does.
		if (!usb_desc_init_full_speed(s, s->desc, s->desc_dev, s_buzz_dev_descriptor, s_buzz_config_descriptor,
				s_buzz_strings))
		{
			// The destroy callback is not installed yet, so the record is freed directly.
			delete s;
			return nullptr;
		}
		s->ops.on_control = BuzzOnControl;
		s->ops.on_data = BuzzOnData;
		s->ops.destroy = BuzzDestroy;
		return s;
	}

	float BuzzDevice::GetBindingValue(const USBDevice* dev, uint32_t bind_index) const
	{
		if (bind_index >= BUZZ_BINDINGS)
			return 0.0f;
		const BuzzState* s = BuzzStateOf(dev);
		const uint32_t bit = BuzzReportBit(bind_index);
		// Bit 9 is read from byte 2 + 9 / 8 = 3 with mask 1 << 1 = 2. This is the pending state,
		// whether or not the guest has polled it.
		return (s->data[2 + bit / 8] & (1u << (bit % 8))) ? 1.0f : 0.0f;
	}

	void BuzzDevice::SetBindingValue(USBDevice* dev, uint32_t bind_index, float value) const
	{
		// Without this check index 20 would land in the fixed high nibble of byte 4, and index 25
		// in byte 5, past the end of the report.
		if (bind_index >= BUZZ_BINDINGS)
			return;
		BuzzState* s = BuzzStateOf(dev);
		const uint32_t bit = BuzzReportBit(bind_index);
		uint8_t& byte = s->data[2 + bit / 8];
		const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
		// From 0.5 up the button counts as pressed. Either branch changes this button's bit alone.
		if (value >= 0.5f)
			byte |= mask;
		else
			byte &= static_cast<uint8_t>(~mask);
	}
} // namespace usb_pad
