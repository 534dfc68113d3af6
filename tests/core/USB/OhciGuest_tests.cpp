// The USB front with the keyboard (USB1) and the mouse (USB2) on the OHCI controller, driven by the
// test guest driver in guest memory: port resets, enumeration, interrupt IN reports, the transfers
// as a usbmon capture read back by tshark, and save states taken mid-enumeration and mid-transfer.

#include "tests/core/USB/OhciGuestFixture.h"

#include "core/Config.h"
#include "core/StateWrapper.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/OHCI.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/USB/UsbHid.h"
#include "tests/TestLogCapture.h"
#include "tests/TestPcap.h"
#include "tests/TestTempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	constexpr int32_t KEYBOARD_TYPE = 4;
	constexpr int32_t MOUSE_TYPE = 5;
	// Configured port 0 (USB1) sits in root port 1, port 1 (USB2) in root port 0.
	constexpr uint32_t KEYBOARD_ROOT_PORT = 1;
	constexpr uint32_t MOUSE_ROOT_PORT = 0;
	constexpr uint8_t MOUSE_ADDRESS = 1;
	constexpr uint8_t KEYBOARD_ADDRESS = 2;
	// Host key codes the tests hand the keyboard for a few key names.
	constexpr uint32_t HOST_KEY_A = 1001;
	constexpr uint32_t HOST_KEY_B = 1002;

	std::optional<uint32_t> GuestTestKeyLookup(std::string_view name)
	{
		if (name == "A")
			return HOST_KEY_A;
		if (name == "B")
			return HOST_KEY_B;
		return std::nullopt;
	}

	std::vector<uint8_t> GuestHex(const char* text)
	{
		std::vector<uint8_t> bytes;
		std::istringstream in(text);
		for (std::string byte; in >> byte;)
			bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
		return bytes;
	}

	// What enumeration read from one device.
	struct Enumerated
	{
		std::vector<uint8_t> device;
		std::vector<uint8_t> config;
		std::vector<uint8_t> languages;
		std::vector<uint8_t> product;
		std::vector<uint8_t> report;
		bool configured = false;
	};

	class OhciGuestTest : public OhciGuestFixture
	{
	protected:
		void SetUp() override
		{
			OhciGuestFixture::SetUp();
			TestHost::SetInputKeyNames(&GuestTestKeyLookup, nullptr);
			ASSERT_TRUE(OpenGuest(KEYBOARD_TYPE, 0, MOUSE_TYPE, 0));
		}

		void TearDown() override
		{
			OhciGuestFixture::TearDown();
			TestHost::SetInputKeyNames(nullptr, nullptr);
		}

		Enumerated Enumerate(uint32_t root_port, uint8_t address)
		{
			Enumerated e;
			OhciTestGuest::Driver& d = *m_driver;
			EXPECT_TRUE(d.ResetPort(root_port));
			e.device = d.GetDescriptor(0, 1, 0, 18).data;
			EXPECT_TRUE(d.SetAddress(0, address).Ok());
			const std::vector<uint8_t> head = d.GetDescriptor(address, 2, 0, 9).data;
			const uint16_t total = head.size() >= 4 ? static_cast<uint16_t>(head[2] | (head[3] << 8)) : 9;
			e.config = d.GetDescriptor(address, 2, 0, total).data;
			e.languages = d.GetDescriptor(address, 3, 0, 255).data;
			if (e.device.size() == 18)
				e.product = d.GetDescriptor(address, 3, e.device[15], 255, 0x80, 0x0409).data;
			e.configured = d.SetConfiguration(address, 1).Ok();
			// The HID class descriptor inside the configuration gives the report descriptor's length.
			const uint16_t report_length = e.config.size() >= 27 ? static_cast<uint16_t>(e.config[25] | (e.config[26] << 8)) : 64;
			e.report = d.GetDescriptor(address, 0x22, 0, report_length, 0x81).data;
			return e;
		}

		void EnumerateBoth()
		{
			m_mouse = Enumerate(MOUSE_ROOT_PORT, MOUSE_ADDRESS);
			m_keyboard = Enumerate(KEYBOARD_ROOT_PORT, KEYBOARD_ADDRESS);
		}

		std::optional<std::vector<uint8_t>> KeyboardReport(int max_frames = 30)
		{
			auto r = m_driver->InterruptIn(KEYBOARD_ADDRESS, 1, 8, 8, max_frames);
			if (!r || !r->Ok())
				return std::nullopt;
			return r->data;
		}

		std::optional<std::vector<uint8_t>> MouseReport(int max_frames = 30)
		{
			auto r = m_driver->InterruptIn(MOUSE_ADDRESS, 1, 4, 4, max_frames);
			if (!r || !r->Ok())
				return std::nullopt;
			return r->data;
		}

		// A snapshot of everything the guest side keeps: its memory, the driver and the USB state.
		struct Snapshot
		{
			std::vector<uint8_t> memory;
			std::optional<OhciTestGuest::Driver> driver;
			std::vector<uint8_t> state;
		};

		Snapshot Save()
		{
			Snapshot s;
			s.memory = m_memory;
			s.driver = *m_driver;
			s.state = SaveUsbState();
			return s;
		}

		void Load(const Snapshot& s)
		{
			m_memory = s.memory;
			m_driver = s.driver;
			LoadUsbState(s.state);
		}

		Enumerated m_mouse;
		Enumerated m_keyboard;
	};
} // namespace

TEST_F(OhciGuestTest, EnumeratesKeyboardAndMouse)
{
	EnumerateBoth();

	struct Expected
	{
		const char* name;
		const Enumerated* got;
		const char* device;
		const char* config;
		size_t report_length;
		const char* report_start;
	};
	const Expected devices[] = {
		{"keyboard", &m_keyboard, "12 01 10 01 00 00 00 08 10 05 02 00 20 00 01 02 00 01",
			"09 02 22 00 01 01 02 A0 14 09 04 00 00 01 03 01 01 00 09 21 10 01 0F 01 22 44 00 07 05 81 03 08 00 0A", 68,
			"05 01 09 06 A1 01"},
		{"mouse", &m_mouse, "12 01 10 00 00 00 00 08 27 06 01 00 00 00 01 02 05 01",
			"09 02 22 00 01 01 04 A0 32 09 04 00 00 01 03 01 02 05 09 21 01 00 00 01 22 34 00 07 05 81 03 04 00 0A", 52,
			"05 01 09 02 A1 01"},
	};
	for (const Expected& e : devices)
	{
		SCOPED_TRACE(e.name);
		EXPECT_EQ(e.got->device, GuestHex(e.device));
		EXPECT_EQ(e.got->config, GuestHex(e.config));
		EXPECT_EQ(e.got->languages, GuestHex("04 03 09 04"));
		ASSERT_GE(e.got->product.size(), 2u);
		EXPECT_EQ(e.got->product[0], e.got->product.size());
		EXPECT_EQ(e.got->product[1], 3);
		EXPECT_TRUE(e.got->configured);
		ASSERT_EQ(e.got->report.size(), e.report_length);
		const std::vector<uint8_t> start = GuestHex(e.report_start);
		EXPECT_TRUE(std::equal(start.begin(), start.end(), e.got->report.begin()));
		EXPECT_EQ(e.got->report.back(), 0xC0);
	}
	// The keyboard's product string is "USB JIS Mini Keyboard" in 16-bit code units.
	std::string product;
	for (size_t i = 2; i + 1 < m_keyboard.product.size(); i += 2)
		product.push_back(static_cast<char>(m_keyboard.product[i]));
	EXPECT_EQ(product, "USB JIS Mini Keyboard");
}

TEST_F(OhciGuestTest, InterruptTransfersCarryReportsAndNakWithoutInput)
{
	EnumerateBoth();

	// No input: the interrupt endpoint NAKs and the TD stays queued until a key is pressed.
	const uint32_t td = m_driver->QueueInterruptIn(KEYBOARD_ADDRESS, 1, 8, 8);
	EXPECT_FALSE(m_driver->WaitInterruptIn(KEYBOARD_ADDRESS, 1, td, 5).has_value());
	USB::SetDeviceBindValue(0, HOST_KEY_A, 1.0f);
	const auto first = m_driver->WaitInterruptIn(KEYBOARD_ADDRESS, 1, td, 5);
	ASSERT_TRUE(first.has_value());
	EXPECT_EQ(first->data, (std::vector<uint8_t>{0, 0, 0x04, 0, 0, 0, 0, 0}));
	USB::SetDeviceBindValue(0, HOST_KEY_B, 1.0f);
	USB::SetDeviceBindValue(0, HOST_KEY_A, 0.0f);
	EXPECT_EQ(KeyboardReport(), (std::vector<uint8_t>{0, 0, 0x04, 0x05, 0, 0, 0, 0}));
	EXPECT_EQ(KeyboardReport(), (std::vector<uint8_t>{0, 0, 0x05, 0, 0, 0, 0, 0}));

	// 300 units right: clamped reports until the motion is used up, then NAK.
	USB::SetDeviceBindValue(1, 7, 300.0f);
	USB::SetDeviceBindValue(1, 0, 1.0f);
	const std::vector<std::vector<uint8_t>> moves = {{0, 127, 0, 0}, {0, 127, 0, 0}, {0, 46, 0, 0}, {1, 0, 0, 0}};
	for (const auto& expected : moves)
		EXPECT_EQ(MouseReport(), expected);
	EXPECT_FALSE(MouseReport(5).has_value());
}

TEST_F(OhciGuestTest, UsbmonCaptureDissectsToTheDescriptors)
{
	if (TestPcap::RunCommand("command -v tshark").empty())
		GTEST_SKIP() << "tshark is not installed";
	EnumerateBoth();
	USB::SetDeviceBindValue(0, HOST_KEY_A, 1.0f);
	ASSERT_TRUE(KeyboardReport().has_value());

	TestTempDir dir("ohci_usbmon");
	const std::string pcap = dir.File("enumeration.pcap");
	ASSERT_TRUE(m_driver->WriteUsbmonPcap(pcap));
	// The device descriptors (read at address 0), then per device its configuration (interface,
	// endpoint, HID class descriptor) and its report descriptor (usage pages, report sizes and
	// counts), mouse first.
	const std::string fields = TestPcap::RunCommand("tshark -n -r " + pcap +
		" -Y 'usb.idVendor || usb.bEndpointAddress || usbhid.item.global.usage' -T fields"
		" -E separator=';' -E occurrence=a -E aggregator=',' -e usb.device_address -e usb.bcdUSB -e usb.idVendor"
		" -e usb.idProduct -e usb.bcdDevice -e usb.bInterfaceClass -e usb.bInterfaceSubClass -e usb.bInterfaceProtocol"
		" -e usb.bEndpointAddress -e usb.wMaxPacketSize -e usb.bInterval -e usbhid.descriptor.hid.bcdHID"
		" -e usbhid.descriptor.hid.bCountryCode -e usbhid.descriptor.hid.wDescriptorLength"
		" -e usbhid.item.global.usage -e usbhid.item.global.report_size -e usbhid.item.global.report_count 2>/dev/null");
	const std::vector<std::string> got = TestPcap::Lines(fields);
	const std::vector<std::string> expected = {
		"0;0x0010;0x0627;0x0001;0x0000;;;;;;;;;;;;",
		"1;;;;;0x03;0x01;0x02;0x81;4;10;0x0001;0x00;52;;;",
		"1;;;;;0x03;;;;;;;;;0x01,0x09,0x01;1,5,8;3,1,3",
		"0;0x0110;0x0510;0x0002;0x0020;;;;;;;;;;;;",
		"2;;;;;0x03;0x01;0x01;0x81;8;10;0x0110;0x0f;68;;;",
		"2;;;;;0x03;;;;;;;;;0x01,0x07,0x07,0x08;1,8,8,1,3;8,1,6,5,1",
	};
	EXPECT_EQ(got, expected) << fields;
}

TEST_F(OhciGuestTest, StateSavedMidEnumerationGoesOnToTheSameReports)
{
	m_mouse = Enumerate(MOUSE_ROOT_PORT, MOUSE_ADDRESS);
	// The keyboard is reset and addressed, not yet configured.
	ASSERT_TRUE(m_driver->ResetPort(KEYBOARD_ROOT_PORT));
	ASSERT_TRUE(m_driver->SetAddress(0, KEYBOARD_ADDRESS).Ok());
	const Snapshot saved = Save();

	auto finish = [&]() {
		std::vector<std::vector<uint8_t>> out;
		out.push_back(m_driver->GetDescriptor(KEYBOARD_ADDRESS, 2, 0, 34).data);
		out.push_back(m_driver->SetConfiguration(KEYBOARD_ADDRESS, 1).Ok() ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
		USB::SetDeviceBindValue(0, HOST_KEY_B, 1.0f);
		out.push_back(KeyboardReport().value_or(std::vector<uint8_t>{}));
		USB::SetDeviceBindValue(1, 8, -200.0f);
		out.push_back(MouseReport().value_or(std::vector<uint8_t>{}));
		out.push_back(MouseReport().value_or(std::vector<uint8_t>{}));
		return out;
	};
	const auto first = finish();
	EXPECT_EQ(first[2], (std::vector<uint8_t>{0, 0, 0x05, 0, 0, 0, 0, 0}));
	EXPECT_EQ(first[3], (std::vector<uint8_t>{0, 0, 0x81, 0}));

	Load(saved);
	EXPECT_EQ(finish(), first);
}

TEST_F(OhciGuestTest, StateSavedMidTransferGoesOnToTheSameReports)
{
	EnumerateBoth();
	// The mouse is half-way through a long move, a keyboard interrupt TD is queued, and a 16-byte
	// SET_REPORT with 8-byte packets has sent its SETUP and the first half of its data.
	USB::SetDeviceBindValue(1, 7, 300.0f);
	ASSERT_EQ(MouseReport(), (std::vector<uint8_t>{0, 127, 0, 0}));
	const uint32_t queued = m_driver->QueueInterruptIn(KEYBOARD_ADDRESS, 1, 8, 8);
	const uint8_t set_report[8] = {0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 16, 0};
	const OhciTestGuest::Driver::PendingControl pending =
		m_driver->QueueControl(KEYBOARD_ADDRESS, set_report, std::vector<uint8_t>(16, 0x5A));
	USB::Update(static_cast<uint32_t>(OHCI::FrameTime()));
	ASSERT_EQ(m_driver->Read32(OhciTestGuest::CONTROL_ED_ADDRESS + 8) & ~15u, pending.tds[1]);
	ASSERT_EQ(m_driver->Read32(pending.tds[1] + 4), pending.data_buffer + 8);
	const Snapshot saved = Save();

	auto finish = [&]() {
		std::vector<std::vector<uint8_t>> out;
		out.push_back({static_cast<uint8_t>(m_driver->FinishControl(pending).condition_code)});
		USB::SetDeviceBindValue(0, HOST_KEY_A, 1.0f);
		auto report = m_driver->WaitInterruptIn(KEYBOARD_ADDRESS, 1, queued, 30);
		out.push_back(report ? report->data : std::vector<uint8_t>{});
		out.push_back(MouseReport().value_or(std::vector<uint8_t>{}));
		out.push_back(MouseReport().value_or(std::vector<uint8_t>{}));
		return out;
	};
	const auto first = finish();
	EXPECT_EQ(first[0], std::vector<uint8_t>{0});
	EXPECT_EQ(first[1], (std::vector<uint8_t>{0, 0, 0x04, 0, 0, 0, 0, 0}));
	EXPECT_EQ(first[2], (std::vector<uint8_t>{0, 127, 0, 0}));
	EXPECT_EQ(first[3], (std::vector<uint8_t>{0, 46, 0, 0}));

	Load(saved);
	EXPECT_EQ(finish(), first);
}

TEST_F(OhciGuestTest, ControllerSectionOutOfRangeResetsTheController)
{
	EnumerateBoth();
	const Snapshot saved = Save();
	// The done counter (after the marker "USBOHCI", the five clock fields and 11 registers) holds
	// 9: the controller cannot count down from there.
	std::vector<uint8_t> bad = saved.state;
	const std::string marker = "USBOHCI";
	auto at = std::search(bad.begin(), bad.end(), marker.begin(), marker.end());
	ASSERT_NE(at, bad.end());
	const size_t done_count = static_cast<size_t>(at - bad.begin()) + marker.size() + 5 * 8 + 11 * 4;
	const uint32_t nine = 9;
	std::memcpy(bad.data() + done_count, &nine, 4);
	{
		TestLogCapture log;
		StateWrapper::ReadOnlyMemoryStream stream(bad.data(), static_cast<uint32_t>(bad.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
		EXPECT_TRUE(USB::DoState(sw));
		EXPECT_TRUE(log.Contains("USB state is invalid, resetting."));
	}
	OHCIState* ohci = USB::GetController();
	ASSERT_NE(ohci, nullptr);
	EXPECT_EQ(ohci->done_count, 7);
	EXPECT_EQ(ohci->ctl, 0u) << "hard reset";
	EXPECT_EQ(ohci->rhdesc_a, 0x202u);
}
