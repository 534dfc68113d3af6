// Descriptor parsing and building on hand-made descriptor blocks: audio endpoints with their extra
// bytes, configurations too large for the reply, long strings, malformed blocks.

#include "core/USB/USBDescriptors.h"
#include "core/USB/USBDevice.h"

#include "tests/core/USB/UsbTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
	// This is an 18-byte device descriptor with its 16-bit fields low byte first, so 0x34, 0x12
	// reads as vendor 0x1234. The 64 is the packet size of endpoint 0, and the closing 1, 2, 0, 1
	// are the maker, product and serial string indexes and the number of configurations.
	constexpr uint8_t s_desc_test_device[] = {0x12, 0x01, 0x10, 0x01, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00, 1,
		2, 0, 1};

	// A configuration with an audio streaming interface: a 9-byte endpoint followed by its
	// class-specific endpoint descriptor (7 bytes, type 0x25).
	const std::vector<uint8_t> s_desc_test_audio_config = {
		0x09, 0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, // configuration
		0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, // interface 0 alt 0, no endpoints
		0x09, 0x04, 0x00, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, // interface 0 alt 1
		0x07, 0x24, 0x01, 0x01, 0x01, 0x01, 0x00, // class interface descriptor
		0x09, 0x05, 0x01, 0x09, 0xC8, 0x00, 0x01, 0x00, 0x00, // audio endpoint OUT 1, isochronous
		0x07, 0x25, 0x01, 0x00, 0x00, 0x00, 0x00, // its class endpoint descriptor
	};

	// The parsed tables live inside the device because setup leaves usb_desc and device pointing
	// at desc and info. They therefore have to stay in place for as long as the device is in use.
	struct UsbDescTestDevice : USBDevice
	{
		USBDescriptorSet desc;
		USBDeviceInfo info;
		// Owns the text that the pointers in strings refer to, so it must not be changed once
		// those pointers are taken.
		std::vector<std::string> string_storage;
		std::vector<const char*> strings;
		int interface_changes = 0;
		// The report descriptor a HID-style control handler answers with.
		std::vector<uint8_t> report;
	};

	void UsbDescTestControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
	{
		// A negative result means the shared handler did not take the request. This device has no
		// requests of its own to fall back on, so it stalls.
		if (usb_desc_standard_request(dev, p, request, value, index, length, data) < 0)
			p->status = USBPacketStatus::Stall;
	}

	void UsbDescTestHidControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, uint8_t* data)
	{
		usb_desc_hid_request(dev, p, request, value, index, length, data, static_cast<UsbDescTestDevice*>(dev)->report);
	}

	// A device over the given configuration block; null when it does not parse.
	std::unique_ptr<UsbDescTestDevice> UsbDescMake(const std::vector<uint8_t>& config, std::vector<std::string> strings = {})
	{
		// The device is built on the heap and handed over by pointer, so the addresses of desc,
		// info and the strings taken below stay valid after the return.
		auto dev = std::make_unique<UsbDescTestDevice>();
		dev->string_storage = std::move(strings);
		// Slot 0 is a placeholder, because string index 0 asks for the language list. The first
		// caller string thus gets index 1.
		dev->strings.push_back(nullptr);
		for (const std::string& s : dev->string_storage)
			dev->strings.push_back(s.empty() ? nullptr : s.c_str());
		if (!usb_desc_init_full_speed(dev.get(), dev->desc, dev->info, s_desc_test_device, config, dev->strings))
			return nullptr;
		dev->ops.on_control = UsbDescTestControl;
		// Counts calls only; the tests read the resulting endpoint settings from the device
		// itself.
		dev->ops.on_set_interface = [](USBDevice* d, int, int, int) { static_cast<UsbDescTestDevice*>(d)->interface_changes++; };
		return dev;
	}
} // namespace

TEST(UsbDescriptors, AudioEndpointTakesTheNextDescriptorAsExtra)
{
	auto dev = UsbDescMake(s_desc_test_audio_config);
	ASSERT_TRUE(dev);
	const USBConfigInfo& conf = dev->info.confs.at(0);
	// Each alternate setting gets its own entry, so interface 0 with settings 0 and 1 gives two.
	ASSERT_EQ(conf.ifs.size(), 2u);
	const USBInterfaceInfo& alt1 = conf.ifs[1];
	ASSERT_EQ(alt1.eps.size(), 1u);
	// Only the 0x24 descriptor is listed here. The 0x25 one that follows the endpoint belongs to
	// that endpoint and is reached through extra.
	ASSERT_EQ(alt1.descs.size(), 1u);
	EXPECT_TRUE(alt1.eps[0].audio);
	ASSERT_NE(alt1.eps[0].extra, nullptr);
	EXPECT_EQ(alt1.eps[0].extra[1], 0x25);

	// Built back byte for byte, with the total length filled in.
	UsbTestPort port;
	port.Plug(dev.get());
	std::vector<uint8_t> expected = s_desc_test_audio_config;
	// The source block leaves the total length at 0. Its parts add up to 9 + 9 + 9 + 7 + 9 + 7 =
	// 50 bytes, which fits the low byte, so expected[3] can stay 0.
	expected[2] = static_cast<uint8_t>(expected.size());
	// The high byte of the value is the descriptor type and the low byte its index: 0x0200 asks
	// for configuration 0.
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 255), expected);

	// SET_INTERFACE sets up the endpoint of the chosen alternate setting and tells the device.
	ASSERT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 1, 0), USBPacketStatus::Success);
	// Endpoint numbers start at 1 and the array at 0, so ep_out[0] is OUT endpoint 1. Setting 0
	// has no endpoints, which leaves it at the unused type 0xFF.
	EXPECT_EQ(dev->ep_out[0].type, 0xFF);
	ASSERT_EQ(UsbControlWrite(dev.get(), 0x01, 0x0B, 1, 0), USBPacketStatus::Success);
	// The type is the low two bits of the attributes: 0x09 & 3 = 1, isochronous. The packet size
	// bytes 0xC8, 0x00 give 200.
	EXPECT_EQ(dev->ep_out[0].type, 1);
	EXPECT_EQ(dev->ep_out[0].max_packet_size, 200);
	// Still one after two requests: SET_CONFIGURATION is not reported as an interface change, only
	// the SET_INTERFACE is.
	EXPECT_EQ(dev->interface_changes, 1);
	EXPECT_EQ(UsbControlRead(dev.get(), 0x81, 0x0A, 0, 0, 1), std::vector<uint8_t>{1});
	// Interface 0 has settings 0 and 1 only, so choosing setting 2 must be refused.
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x01, 0x0B, 2, 0), USBPacketStatus::Stall);
}

TEST(UsbDescriptors, SharedHidRequests)
{
	struct Case
	{
		const char* name;
		size_t report_size;
		uint8_t type;
		uint8_t request;
		uint16_t value;
		uint16_t length;
		USBPacketStatus status;
		size_t reply_size;
	};
	// Value 0x2200 asks for the report descriptor (type 0x22). A missing report or another class
	// type such as 0x21 succeeds with no bytes, while GET_REPORT is not answered by the shared
	// code and stalls.
	const Case cases[] = {
		{"report descriptor", 100, 0x81, 0x06, 0x2200, 255, USBPacketStatus::Success, 100},
		{"report descriptor, asked for less", 100, 0x81, 0x06, 0x2200, 4, USBPacketStatus::Success, 4},
		// The control buffer holds 4,096 bytes; the descriptor is cut there.
		{"report descriptor over the control buffer", 5000, 0x81, 0x06, 0x2200, 4096, USBPacketStatus::Success, 4096},
		{"no report descriptor", 0, 0x81, 0x06, 0x2200, 255, USBPacketStatus::Success, 0},
		{"another class descriptor", 100, 0x81, 0x06, 0x2100, 9, USBPacketStatus::Success, 0},
		{"standard request", 100, 0x80, 0x06, 0x0100, 18, USBPacketStatus::Success, 18},
		{"GET_REPORT", 100, 0xA1, 0x01, 0x0100, 8, USBPacketStatus::Stall, 0},
	};
	for (const Case& c : cases)
	{
		auto dev = UsbDescMake(s_desc_test_audio_config);
		ASSERT_TRUE(dev);
		dev->ops.on_control = UsbDescTestHidControl;
		// The byte pattern runs 1, 8, 15 and so on and repeats only after 256 bytes, so a reply
		// that starts at the wrong offset or repeats a chunk is noticed.
		for (size_t i = 0; i < c.report_size; i++)
			dev->report.push_back(static_cast<uint8_t>(i * 7 + 1));
		UsbTestPort port;
		port.Plug(dev.get());
		// Starts as a status that no case expects, so a read that never reports one cannot pass by
		// accident.
		USBPacketStatus status = USBPacketStatus::Nak;
		const std::vector<uint8_t> reply = UsbControlRead(dev.get(), c.type, c.request, c.value, 0, c.length, &status);
		EXPECT_EQ(status, c.status) << c.name;
		// The size check has to stop the test on failure: the comparison below runs over the
		// length of the reply and would pass the end of a shorter report.
		ASSERT_EQ(reply.size(), c.reply_size) << c.name;
		if (c.value == 0x2200)
		{
			EXPECT_TRUE(std::equal(reply.begin(), reply.end(), dev->report.begin())) << c.name;
		}
	}

	// SET_IDLE is taken; SET_REPORT is the device's own, so without one it stalls.
	auto dev = UsbDescMake(s_desc_test_audio_config);
	ASSERT_TRUE(dev);
	dev->ops.on_control = UsbDescTestHidControl;
	UsbTestPort port;
	port.Plug(dev.get());
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWriteData(dev.get(), 0x21, 0x09, 0x0200, 0, {1}), USBPacketStatus::Stall);
}

TEST(UsbDescriptors, OversizeConfigurationStalls)
{
	// One interface with enough class descriptors to pass the 1,024-byte reply buffer.
	std::vector<uint8_t> config = {0x09, 0x02, 0, 0, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0, 0, 0, 0xFF, 0, 0, 0};
	// Each round adds 250 bytes: a length byte, a type byte and 248 of filler. A length byte
	// cannot exceed 255, so several descriptors are needed: 18 + 5 * 250 = 1,268 bytes.
	for (int i = 0; i < 5; i++)
	{
		config.push_back(250);
		config.push_back(0x24);
		config.insert(config.end(), 248, static_cast<uint8_t>(i));
	}
	auto dev = UsbDescMake(config);
	ASSERT_TRUE(dev);
	UsbTestPort port;
	port.Plug(dev.get());
	USBPacketStatus status;
	// The host asks for 4,095 bytes, more than the whole block but within the control buffer, so
	// the stall comes from the size of the reply and not from the requested length.
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x80, 0x06, 0x0200, 0, 0xFFF, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Stall);

	// Four of them fit.
	config.resize(config.size() - 250);
	auto smaller = UsbDescMake(config);
	ASSERT_TRUE(smaller);
	UsbTestPort port2;
	port2.Plug(smaller.get());
	EXPECT_EQ(UsbControlRead(smaller.get(), 0x80, 0x06, 0x0200, 0, 0xFFF, &status).size(), config.size());
}

TEST(UsbDescriptors, Strings)
{
	// A string descriptor takes 2 bytes plus 2 for each character. The longest whose size fits the
	// length byte has 126 characters (254 bytes), so 130 goes past it.
	const std::string long_text(130, 'x');
	auto dev = UsbDescMake(s_desc_test_audio_config, {"Maker", "", long_text});
	ASSERT_TRUE(dev);
	UsbTestPort port;
	port.Plug(dev.get());
	// Index 0 returns the list of languages instead of text: a 4-byte descriptor holding 0x0409,
	// US English.
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0300, 0, 255), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
	// "Maker" needs 2 + 5 * 2 = 12 bytes. The length byte keeps that full size although only 4
	// bytes were asked for, which lets a host learn how much to request next.
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0301, 0, 4), (std::vector<uint8_t>{12, 3, 'M', 0}));
	USBPacketStatus status;
	// The empty text was stored as a null pointer at index 2. It reads as a successful empty
	// reply, as does index 255, which lies beyond the four table entries.
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x80, 0x06, 0x0302, 0, 255, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Success);
	EXPECT_TRUE(UsbControlRead(dev.get(), 0x80, 0x06, 0x03FF, 0, 255, &status).empty());
	EXPECT_EQ(status, USBPacketStatus::Success);
	// 130 characters: 262 bytes wrap to a length byte of 6, and only those bytes are sent.
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0303, 0, 255), (std::vector<uint8_t>{6, 3, 'x', 0, 'x', 0}));
}

TEST(UsbDescriptors, MalformedBlocksFail)
{
	struct Case
	{
		const char* name;
		std::vector<uint8_t> config;
	};
	// Every row breaks one rule of order, type or length. In the last two the length byte promises
	// more than is left: 9 with 3 bytes remaining, and 7 with 3 remaining.
	const Case cases[] = {
		{"interface before a configuration", {0x09, 0x04, 0, 0, 0, 0, 0, 0, 0}},
		{"endpoint before an interface", {0x09, 0x02, 0, 0, 1, 1, 0, 0x80, 0, 0x07, 0x05, 0x81, 3, 8, 0, 10}},
		{"class descriptor before an interface", {0x09, 0x02, 0, 0, 1, 1, 0, 0x80, 0, 0x09, 0x21, 0, 0, 0, 0, 0, 0, 0}},
		{"unknown type", {0x09, 0x02, 0, 0, 1, 1, 0, 0x80, 0, 0x03, 0x33, 0}},
		{"descriptor past the block", {0x09, 0x02, 0, 0, 1, 1, 0, 0x80, 0, 0x09, 0x04, 0}},
		{"audio extra past the block", {0x09, 0x02, 0, 0, 1, 1, 0, 0x80, 0, 0x09, 0x04, 0, 0, 1, 1, 1, 0, 0, 0x09, 0x05,
										   0x01, 0x09, 0xC8, 0, 1, 0, 0, 0x07, 0x25, 1}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(UsbDescMake(c.config), nullptr) << c.name;

	USBDeviceIdentity id;
	USBDeviceInfo info;
	uint8_t device[18];
	std::memcpy(device, s_desc_test_device, sizeof(device));
	// Success returns the number of bytes used, failure returns -1.
	EXPECT_EQ(usb_desc_parse_device_bytes(device, 18, id, info), 18);
	EXPECT_EQ(id.idVendor, 0x1234);
	device[1] = 2;
	EXPECT_EQ(usb_desc_parse_device_bytes(device, 18, id, info), -1);
	// The type is put back first, so that the next failure can come only from the length byte of
	// 17.
	device[1] = 1;
	device[0] = 17;
	EXPECT_EQ(usb_desc_parse_device_bytes(device, 18, id, info), -1);
}

TEST(UsbDescriptors, FullSpeedSetUpAttachesOnlyWhatParses)
{
	auto dev = UsbDescMake(s_desc_test_audio_config, {"Maker"});
	ASSERT_TRUE(dev);
	EXPECT_EQ(dev->usb_desc, &dev->desc);
	EXPECT_EQ(dev->desc.full, &dev->info);
	// The count includes the null slot 0, so one string gives two entries.
	EXPECT_EQ(dev->desc.string_count, 2u);
	EXPECT_EQ(dev->device, &dev->info);
	EXPECT_EQ(dev->speedmask, USB_SPEED_MASK_FULL);
	EXPECT_EQ(dev->ep_ctl.dev, dev.get());
	UsbTestPort port;
	port.Plug(dev.get());
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0100, 0, 255),
		std::vector<uint8_t>(std::begin(s_desc_test_device), std::end(s_desc_test_device)));

	// Bytes that do not parse leave the device without descriptors or an attach handler.
	const std::vector<uint8_t> good_device(std::begin(s_desc_test_device), std::end(s_desc_test_device));
	// The length byte still says 18 while only 17 bytes are present.
	const std::vector<uint8_t> short_device(good_device.begin(), good_device.end() - 1);
	const std::vector<uint8_t> bad_config = {0x09, 0x04, 0, 0, 0, 0, 0, 0, 0};
	struct Case
	{
		const char* name;
		const std::vector<uint8_t>& device;
		const std::vector<uint8_t>& config;
	};
	const Case cases[] = {
		{"device descriptor one byte short", short_device, s_desc_test_audio_config},
		{"malformed configuration", good_device, bad_config},
	};
	for (const Case& c : cases)
	{
		// A new device for each case, so the null checks cannot see anything a previous setup left
		// behind.
		UsbDescTestDevice bad;
		const char* const strings[] = {nullptr, "Maker"};
		EXPECT_FALSE(usb_desc_init_full_speed(&bad, bad.desc, bad.info, c.device, c.config, strings)) << c.name;
		EXPECT_EQ(bad.usb_desc, nullptr) << c.name;
		EXPECT_EQ(bad.desc.full, nullptr) << c.name;
		EXPECT_EQ(bad.ops.on_attach, nullptr) << c.name;
	}
}
