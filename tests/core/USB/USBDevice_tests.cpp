// The control-transfer state machine and packet flow, driven through a small device whose vendor
// requests reply with as many bytes as wValue asks, collect written data, or go asynchronous.

#include "core/USB/USBDevice.h"

#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbTestSupport.h"

#include <gtest/gtest.h>

namespace
{
	struct UsbCtlTestDevice : USBDevice
	{
		int controls = 0;
		// Starts at -1 so that a control call with length 0 can be told from no call at all.
		int last_length = -1;
		std::vector<uint8_t> written;
		bool go_async = false;
		int data_status = 0; // on_data's answer on endpoint 1
	};

	// The cast is unchecked, so the handlers below may be installed only on a UsbCtlTestDevice.
	UsbCtlTestDevice* CtlDev(USBDevice* d) { return static_cast<UsbCtlTestDevice*>(d); }

	void UsbCtlOnControl(USBDevice* d, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
	{
		UsbCtlTestDevice* dev = CtlDev(d);
		dev->controls++;
		dev->last_length = length;
		// Leaves before touching the data or the reply length. The packet then stays pending until
		// the test completes or cancels it.
		if (dev->go_async)
		{
			p->status = USBPacketStatus::Async;
			return;
		}
		// The request type is in the high byte and the request number in the low one: a SETUP with
		// 0xC0 and 0x01 arrives as 0xC001.
		switch (request)
		{
			case 0xC001: // vendor IN: wValue bytes 0, 1, 2, ...
				for (int i = 0; i < value; i++)
					data[i] = static_cast<uint8_t>(i);
				// The reply size follows wValue and ignores length, which lets a test make the
				// device claim more than the host asked for.
				p->actual_length = value;
				break;
			case 0x4001: // vendor OUT
				dev->written.assign(data, data + length);
				break;
			default:
				p->status = USBPacketStatus::Stall;
				break;
		}
	}

	void UsbCtlOnData(USBDevice* d, USBPacket* p)
	{
		// Moves no data; the status alone decides what becomes of the packet.
		p->status = static_cast<USBPacketStatus>(CtlDev(d)->data_status);
	}

	class UsbControlTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// This device has no descriptors, so speed and endpoints are set by hand. All of it
			// comes before Plug, which already attaches the device and leaves it in the Default
			// state.
			dev.ops.on_control = UsbCtlOnControl;
			dev.ops.on_data = UsbCtlOnData;
			dev.speedmask = USB_SPEED_MASK_FULL;
			usb_endpoints_init(&dev);
			port.Plug(&dev);
		}

		UsbCtlTestDevice dev;
		UsbTestPort port;
	};
} // namespace

TEST_F(UsbControlTest, SetupPacketsOfOtherSizesStall)
{
	for (const int size : {0, 7, 9, 16})
	{
		UsbTestTransfer t;
		// The eight bytes themselves are a valid request; only the size passed to Run is wrong.
		std::vector<uint8_t> setup = UsbSetupBytes(0xC0, 0x01, 4, 0, 4);
		EXPECT_EQ(t.Run(&dev, USB_TOKEN_SETUP, 0, setup, size), USBPacketStatus::Stall) << size;
		// The size is checked before the handler is called, so a bad SETUP never reaches the
		// device.
		EXPECT_EQ(dev.controls, 0) << size;
	}
	UsbTestTransfer t;
	EXPECT_EQ(t.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0xC0, 0x01, 4, 0, 4)), USBPacketStatus::Success);
	EXPECT_EQ(t.packet.actual_length, 8);
	// A read with a nonzero length goes on to the data stage, since its reply is still to be
	// fetched.
	EXPECT_EQ(dev.setup_state, ControlStage::Data);
}

TEST_F(UsbControlTest, ControlLengthUpToTheBufferSize)
{
	struct Case
	{
		uint16_t length;
		USBPacketStatus status;
		bool warned;
	};
	// The first two rows sit on either side of the limit: 4,096 is accepted and 4,097 is refused
	// with a warning.
	const Case cases[] = {{4096, USBPacketStatus::Success, false}, {4097, USBPacketStatus::Stall, true},
		{0xFFFF, USBPacketStatus::Stall, true}};
	for (const Case& c : cases)
	{
		// A new capture for each case keeps the warning of one length from counting for the next.
		TestLogCapture log;
		UsbTestTransfer t;
		EXPECT_EQ(t.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0x40, 0x01, 0, 0, c.length)), c.status) << c.length;
		EXPECT_EQ(log.Contains(fmt::format("ctrl buffer too small ({} > 4096)", c.length)), c.warned) << log.Text();
	}

	// A full 4,096-byte write lands whole in the control buffer.
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0x40, 0x01, 0, 0, 4096)), USBPacketStatus::Success);
	// 64 packets of 64 bytes make 4,096. Each is filled with its own number, so the byte at offset
	// 4,095 must come from packet 4,095 / 64 = 63.
	for (int chunk = 0; chunk < 64; chunk++)
		ASSERT_EQ(t.Run(&dev, USB_TOKEN_OUT, 0, std::vector<uint8_t>(64, static_cast<uint8_t>(chunk))), USBPacketStatus::Success);
	EXPECT_EQ(dev.setup_state, ControlStage::Ack);
	// The status stage of a write is an IN packet, and this is where the handler runs, so written
	// is filled only after this step.
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_IN, 0, {}), USBPacketStatus::Success);
	ASSERT_EQ(dev.written.size(), 4096u);
	EXPECT_EQ(dev.written[4095], 63);
	EXPECT_EQ(dev.setup_state, ControlStage::Idle);
}

TEST_F(UsbControlTest, ReadShorterThanAskedEndsTheDataStageEarly)
{
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0xC0, 0x01, 10, 0, 100)), USBPacketStatus::Success);
	// For a read the handler runs during SETUP, so the real reply size is known at once: the
	// smaller of the 100 asked for and the 10 supplied.
	EXPECT_EQ(dev.setup_len, 10);
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_IN, 0, {}, 64), USBPacketStatus::Success);
	EXPECT_EQ(t.Received(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
	// All 10 bytes went out in one packet, so the data stage is over although the host asked for
	// 100.
	EXPECT_EQ(dev.setup_state, ControlStage::Ack);
	// A read ends the other way round from a write, with an empty OUT packet as its status stage.
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_OUT, 0, {}), USBPacketStatus::Success);
	EXPECT_EQ(dev.setup_state, ControlStage::Idle);

	// A reply the device claims longer than asked is cut to wLength.
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0xC0, 0x01, 40, 0, 5)), USBPacketStatus::Success);
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_IN, 0, {}, 64), USBPacketStatus::Success);
	EXPECT_EQ(t.packet.actual_length, 5);
}

TEST_F(UsbControlTest, ZeroLengthWriteGoesStraightToTheStatusStage)
{
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0x40, 0x01, 0, 0, 0)), USBPacketStatus::Success);
	EXPECT_EQ(dev.setup_state, ControlStage::Ack);
	// With no data to collect the stage moves on, but the handler still waits for the status
	// packet. A device must not expect to see such a request at SETUP time.
	EXPECT_EQ(dev.controls, 0);
	ASSERT_EQ(t.Run(&dev, USB_TOKEN_IN, 0, {}), USBPacketStatus::Success);
	EXPECT_EQ(dev.controls, 1);
	EXPECT_EQ(dev.last_length, 0);
	EXPECT_EQ(t.packet.actual_length, 0);
	EXPECT_EQ(dev.setup_state, ControlStage::Idle);
}

TEST_F(UsbControlTest, StagesThatDoNotFitStall)
{
	struct Case
	{
		const char* name;
		uint8_t type; // of the SETUP before, 0xFF for none
		uint16_t length;
		int pid;
	};
	// The two middle rows send data against the direction chosen by the SETUP, with 4 bytes still
	// outstanding. The others have no transfer open.
	const Case cases[] = {
		{"IN while idle", 0xFF, 0, USB_TOKEN_IN},
		{"OUT while idle", 0xFF, 0, USB_TOKEN_OUT},
		{"OUT data during a read", 0xC0, 4, USB_TOKEN_OUT},
		{"IN data during a write", 0x40, 4, USB_TOKEN_IN},
		{"unknown PID", 0xFF, 0, 0x5A},
	};
	for (const Case& c : cases)
	{
		// Sets the stage directly so that each case starts from the same point, whatever the one
		// before left.
		dev.setup_state = ControlStage::Idle;
		UsbTestTransfer t;
		if (c.type != 0xFF)
		{
			ASSERT_EQ(t.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(c.type, 0x01, 4, 0, c.length)), USBPacketStatus::Success);
		}
		EXPECT_EQ(t.Run(&dev, c.pid, 0, {}, 8), USBPacketStatus::Stall) << c.name;
		// A stall drops the transfer, so the next SETUP starts afresh.
		EXPECT_EQ(dev.setup_state, ControlStage::Idle) << c.name;
	}
}

TEST_F(UsbControlTest, AsyncReplyQueuesLaterPacketsUntilCompleted)
{
	dev.go_async = true;
	UsbTestTransfer first;
	EXPECT_EQ(first.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0xC0, 0x01, 4, 0, 4)), USBPacketStatus::Async);
	EXPECT_EQ(first.packet.state, USBPacketState::Async);
	// The stage moves on only when the handler's answer is in, so it waits at Setup while the
	// packet is pending.
	EXPECT_EQ(dev.setup_state, ControlStage::Setup);
	EXPECT_TRUE(usb_packet_is_queued(&first.packet));

	// Another packet on the same endpoint waits behind it without reaching the device.
	UsbTestTransfer second;
	// The status is Async for both packets, but the state tells them apart: Async is held by the
	// device, Queued has not been handed to it yet.
	EXPECT_EQ(second.Run(&dev, USB_TOKEN_IN, 0, {}, 64), USBPacketStatus::Async);
	EXPECT_EQ(second.packet.state, USBPacketState::Queued);
	EXPECT_EQ(dev.controls, 1);

	// Completing the first runs the queued one through the state machine (a stall here: the
	// control stage never left Setup), and the port hears of both, in order.
	first.packet.status = USBPacketStatus::Success;
	usb_complete_packet(&dev, &first.packet);
	ASSERT_EQ(port.completed.size(), 2u);
	EXPECT_EQ(port.completed[0], &first.packet);
	EXPECT_EQ(port.completed[1], &second.packet);
	EXPECT_EQ(second.packet.status, USBPacketStatus::Stall);
	EXPECT_EQ(dev.ep_ctl.queue_head, nullptr);

	// Cancelling an asynchronous packet unlinks it.
	UsbTestTransfer third;
	// go_async is still set, so this SETUP is left pending like the first one.
	EXPECT_EQ(third.Run(&dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0xC0, 0x01, 4, 0, 4)), USBPacketStatus::Async);
	usb_cancel_packet(&third.packet);
	EXPECT_EQ(third.packet.state, USBPacketState::Canceled);
	EXPECT_EQ(dev.ep_ctl.queue_head, nullptr);
}

TEST_F(UsbControlTest, NakLeavesThePacketInSetupAndUnqueued)
{
	dev.data_status = static_cast<int>(USBPacketStatus::Nak);
	UsbTestTransfer t;
	// Endpoint 1 goes to the data handler instead of the control state machine; its queue is
	// ep_in[0].
	EXPECT_EQ(t.Run(&dev, USB_TOKEN_IN, 1, {}, 8), USBPacketStatus::Nak);
	EXPECT_EQ(t.packet.state, USBPacketState::Setup);
	EXPECT_FALSE(usb_packet_is_queued(&t.packet));
	EXPECT_EQ(dev.ep_in[0].queue_head, nullptr);

	dev.data_status = static_cast<int>(USBPacketStatus::Success);
	// Since the refused packet was not left in the queue, the same transfer can simply be run
	// again.
	EXPECT_EQ(t.Run(&dev, USB_TOKEN_IN, 1, {}, 8), USBPacketStatus::Success);
	EXPECT_EQ(t.packet.state, USBPacketState::Complete);
}

TEST_F(UsbControlTest, ResetsAndAddressLookup)
{
	EXPECT_EQ(dev.state, USBDeviceState::Default);
	EXPECT_EQ(usb_find_device_on_port(&port.port, 0), &dev);
	// Written directly in place of a SET_ADDRESS request. The lookup then has to match the new
	// address and no longer 0.
	dev.addr = 5;
	EXPECT_EQ(usb_find_device_on_port(&port.port, 0), nullptr);
	EXPECT_EQ(usb_find_device_on_port(&port.port, 5), &dev);

	// A port reset detaches and attaches again, then resets the bus: address 0, wake-up off.
	dev.remote_wakeup = 1;
	usb_port_reset(&port.port);
	EXPECT_EQ(port.detaches, 1);
	// Two, because plugging the device in during SetUp was the first attach.
	EXPECT_EQ(port.attaches, 2);
	EXPECT_EQ(dev.addr, 0);
	EXPECT_EQ(dev.remote_wakeup, 0);
	EXPECT_EQ(dev.state, USBDeviceState::Default);

	// Only a device in the Default state is found; wake-up reaches the port only when enabled.
	usb_port_reattach(&port.port);
	// Reattaching does not reset the bus, so the device stays in Attached and is not found even
	// though its address is 0.
	EXPECT_EQ(dev.state, USBDeviceState::Attached);
	EXPECT_EQ(usb_find_device_on_port(&port.port, 0), nullptr);
	// The port reset cleared remote_wakeup, so this signal is dropped.
	usb_signal_wakeup(&dev.ep_in[0], 0);
	EXPECT_EQ(port.wakeups, 0);
	dev.remote_wakeup = 1;
	usb_signal_wakeup(&dev.ep_in[0], 0);
	EXPECT_EQ(port.wakeups, 1);
}

TEST(UsbEndpoints, MaxPacketAndStreamsFromTheirFields)
{
	UsbCtlTestDevice dev;
	usb_endpoints_init(&dev);
	struct Case
	{
		uint16_t raw;
		int32_t size;
	};
	// The low 11 bits are the packet size and the next two the extra packets per microframe: 0xA00
	// is 512 * 2 = 1,024 and 0x1100 is 256 * 3 = 768. The value 3 in those two bits adds nothing,
	// so 0x1808 stays 8.
	for (const Case c : {Case{0x0040, 64}, Case{0x0800 | 0x200, 1024}, Case{0x1000 | 0x100, 768}, Case{0x1800 | 8, 8}})
	{
		usb_set_endpoint_max_packet(&dev, USB_TOKEN_OUT, 2, c.raw);
		EXPECT_EQ(dev.ep_out[1].max_packet_size, c.size) << c.raw;
	}
	// The field is an exponent: 4 gives 2^4 = 16 streams. Only its low five bits count, so 0x20
	// reads as 0, which means no streams and not 2^0 = 1.
	usb_set_endpoint_max_streams(&dev, USB_TOKEN_IN, 3, 4);
	EXPECT_EQ(dev.ep_in[2].max_streams, 16);
	usb_set_endpoint_max_streams(&dev, USB_TOKEN_IN, 3, 0x20);
	EXPECT_EQ(dev.ep_in[2].max_streams, 0);
	EXPECT_EQ(usb_get_endpoint(nullptr, USB_TOKEN_IN, 1), nullptr);
	EXPECT_EQ(usb_get_endpoint(&dev, USB_TOKEN_IN, 0), &dev.ep_ctl);
	// SETUP is not IN, so it uses the OUT table, where endpoint 15 is the last entry, index 14.
	// Number 16 is out of range and gives null.
	EXPECT_EQ(usb_get_endpoint(&dev, USB_TOKEN_SETUP, 15), &dev.ep_out[14]);
	EXPECT_EQ(usb_get_endpoint(&dev, USB_TOKEN_IN, 16), nullptr);
}
