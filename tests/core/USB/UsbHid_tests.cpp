// The HID keyboard and mouse through their packets: enumeration replies, standard-request corners,
// reports from host input, and their own save-state sections.

#include "core/USB/UsbHid.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbTestSupport.h"
#include "tests/support/TestHost.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
	// Host key codes for the tests: one per key name, in a fixed order.
	std::map<std::string, uint32_t>& HidTestKeyCodes()
	{
		static std::map<std::string, uint32_t> codes;
		return codes;
	}

	std::optional<uint32_t> HidTestLookup(std::string_view name)
	{
		std::map<std::string, uint32_t>& codes = HidTestKeyCodes();
		const auto it = codes.find(std::string(name));
		if (it != codes.end())
			return it->second;
		const uint32_t code = 1000 + static_cast<uint32_t>(codes.size());
		codes.emplace(std::string(name), code);
		return code;
	}

	using HidDevicePtr = std::unique_ptr<USBDevice, UsbDeviceDeleter>;

	class UsbHidTest : public ::testing::Test
	{
	protected:
		void SetUp() override { TestHost::SetInputKeyNames(&HidTestLookup, nullptr); }
		void TearDown() override { TestHost::SetInputKeyNames(nullptr, nullptr); }

		HidDevicePtr Create(const DeviceProxy& proxy)
		{
			HidDevicePtr dev(proxy.CreateDevice(si, 0, 0));
			if (dev)
				port.Plug(dev.get());
			return dev;
		}

		// Configures the device as a guest driver does.
		void Configure(USBDevice* dev)
		{
			ASSERT_EQ(UsbControlWrite(dev, 0x00, 0x05, 3, 0), USBPacketStatus::Success);
			ASSERT_EQ(UsbControlWrite(dev, 0x00, 0x09, 1, 0), USBPacketStatus::Success);
		}

		USBPacketStatus Interrupt(USBDevice* dev, std::vector<uint8_t>* report, int size = 8)
		{
			UsbTestTransfer t;
			const USBPacketStatus s = t.Run(dev, USB_TOKEN_IN, 1, {}, size);
			*report = t.Received();
			return s;
		}

		void Key(USBDevice* dev, const char* name, bool pressed)
		{
			kbd.SetBindingValue(dev, HidTestLookup(name).value(), pressed ? 1.0f : 0.0f);
		}

		// Every report until the keyboard has nothing left; the last one.
		std::vector<uint8_t> DrainKeyboard(USBDevice* dev)
		{
			std::vector<uint8_t> last, report;
			while (Interrupt(dev, &report) == USBPacketStatus::Success)
				last = report;
			return last;
		}

		MemorySettingsInterface si;
		UsbTestPort port;
		usb_hid::HIDKbdDevice kbd;
		usb_hid::HIDMouseDevice mouse;
	};

	std::vector<uint8_t> HidBytes(std::initializer_list<int> values)
	{
		std::vector<uint8_t> out;
		for (const int v : values)
			out.push_back(static_cast<uint8_t>(v));
		return out;
	}
} // namespace

TEST_F(UsbHidTest, EnumerationReplies)
{
	struct Case
	{
		const char* name;
		bool keyboard;
		uint8_t type;
		uint8_t request;
		uint16_t value;
		uint16_t length;
		std::vector<uint8_t> reply;
	};
	const Case cases[] = {
		{"keyboard device", true, 0x80, 0x06, 0x0100, 18,
			HidBytes({0x12, 0x01, 0x10, 0x01, 0, 0, 0, 8, 0x10, 0x05, 0x02, 0x00, 0x20, 0x00, 1, 2, 0, 1})},
		{"mouse device cut to 8", false, 0x80, 0x06, 0x0100, 8, HidBytes({0x12, 0x01, 0x10, 0x00, 0, 0, 0, 8})},
		{"keyboard configuration header", true, 0x80, 0x06, 0x0200, 9,
			HidBytes({0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x02, 0xA0, 0x14})},
		{"string 0", true, 0x80, 0x06, 0x0300, 255, HidBytes({4, 3, 0x09, 0x04})},
		{"mouse string 5", false, 0x80, 0x06, 0x0305, 255, HidBytes({6, 3, '4', 0, '2', 0})},
		{"string past the table", true, 0x80, 0x06, 0x0309, 255, {}},
		{"keyboard status: bus-powered", true, 0x80, 0x00, 0, 2, HidBytes({0, 0})},
		{"unconfigured", true, 0x80, 0x08, 0, 1, HidBytes({0})},
		{"mouse report descriptor start", false, 0x81, 0x06, 0x2200, 4, HidBytes({0x05, 0x01, 0x09, 0x02})},
		{"idle rate", true, 0xA1, 0x02, 0, 1, HidBytes({0})},
		{"boot protocol", false, 0xA1, 0x03, 0, 1, HidBytes({1})},
	};
	for (const Case& c : cases)
	{
		HidDevicePtr dev = Create(c.keyboard ? static_cast<const DeviceProxy&>(kbd) : mouse);
		ASSERT_TRUE(dev) << c.name;
		USBPacketStatus status;
		EXPECT_EQ(UsbControlRead(dev.get(), c.type, c.request, c.value, 0, c.length, &status), c.reply) << c.name;
		EXPECT_EQ(status, USBPacketStatus::Success) << c.name;
	}

	// Whole descriptors: the configuration's total length and the report descriptors' sizes.
	HidDevicePtr k = Create(kbd);
	EXPECT_EQ(UsbControlRead(k.get(), 0x80, 0x06, 0x0200, 0, 255).size(), 34u);
	EXPECT_EQ(UsbControlRead(k.get(), 0x81, 0x06, 0x2200, 0, 255).size(), 68u);
	const std::vector<uint8_t> product = UsbControlRead(k.get(), 0x80, 0x06, 0x0302, 0, 255);
	ASSERT_EQ(product.size(), 2u + 2 * 21);
	EXPECT_EQ(product[2], 'U');
	EXPECT_EQ(product[3], 0);
	HidDevicePtr m = Create(mouse);
	EXPECT_EQ(UsbControlRead(m.get(), 0x81, 0x06, 0x2200, 0, 255).size(), 52u);
	EXPECT_STREQ(m->product_desc, "HID Mouse");
	EXPECT_STREQ(k->product_desc, "USB JIS Mini Keyboard");
}

TEST_F(UsbHidTest, StandardRequestCorners)
{
	HidDevicePtr dev = Create(kbd);
	USBPacketStatus status;

	// GET_INTERFACE: index 0 only once configured; index equal to the count stalls.
	UsbControlRead(dev.get(), 0x81, 0x0A, 0, 0, 1, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);
	Configure(dev.get());
	EXPECT_EQ(UsbControlRead(dev.get(), 0x81, 0x0A, 0, 0, 1, &status), HidBytes({0}));
	UsbControlRead(dev.get(), 0x81, 0x0A, 0, 1, 1, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);

	// SET_CONFIGURATION with a value no configuration has succeeds and keeps the configuration.
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 7, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x08, 0, 0, 1), HidBytes({1}));
	EXPECT_EQ(dev->ep_in[0].type, 3); // the interrupt endpoint is set up
	EXPECT_EQ(dev->ep_in[0].max_packet_size, 8);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x08, 0, 0, 1), HidBytes({0}));

	// Remote wake-up through the device features, shown by GET_STATUS.
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x03, 1, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x00, 0, 0, 2), HidBytes({2, 0}));
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x01, 2, 0), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x01, 1, 0), USBPacketStatus::Success);
	EXPECT_EQ(dev->remote_wakeup, 0);

	// Descriptor types this device has not, unknown requests, and SET_PROTOCOL of the mouse.
	for (const uint16_t value : {0x0600, 0x0700, 0x1000, 0x0201})
	{
		UsbControlRead(dev.get(), 0x80, 0x06, value, 0, 64, &status);
		EXPECT_EQ(status, USBPacketStatus::Stall) << value;
	}
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 0x06, 0x0F00, 0, 64), HidBytes({5, 15, 5, 0, 0}));
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0B, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlRead(dev.get(), 0xA1, 0x03, 0, 0, 1), HidBytes({0}));
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x40, 0x33, 0, 0), USBPacketStatus::Stall);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x0A, 0x0500, 0), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlRead(dev.get(), 0xA1, 0x02, 0, 0, 1), HidBytes({5}));
}

TEST_F(UsbHidTest, KeyboardReports)
{
	HidDevicePtr dev = Create(kbd);
	Configure(dev.get());
	std::vector<uint8_t> report;
	EXPECT_EQ(Interrupt(dev.get(), &report), USBPacketStatus::Nak);

	Key(dev.get(), "A", true);
	EXPECT_EQ(DrainKeyboard(dev.get()), HidBytes({0, 0, 0x04, 0, 0, 0, 0, 0}));
	Key(dev.get(), "Shift", true);
	Key(dev.get(), "Up", true); // E0 48
	EXPECT_EQ(DrainKeyboard(dev.get()), HidBytes({0x02, 0, 0x04, 0x52, 0, 0, 0, 0}));
	Key(dev.get(), "A", false);
	Key(dev.get(), "Shift", false);
	Key(dev.get(), "Up", false);
	EXPECT_EQ(DrainKeyboard(dev.get()), HidBytes({0, 0, 0, 0, 0, 0, 0, 0}));

	// Seven keys at once: roll-over error in every key byte; one released brings the keys back.
	const char* keys[] = {"Q", "W", "E", "R", "T", "Y", "U"};
	for (const char* k : keys)
		Key(dev.get(), k, true);
	EXPECT_EQ(DrainKeyboard(dev.get()), HidBytes({0, 0, 1, 1, 1, 1, 1, 1}));
	Key(dev.get(), "U", false);
	EXPECT_EQ(DrainKeyboard(dev.get()), HidBytes({0, 0, 0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C}));
	for (const char* k : keys)
		Key(dev.get(), k, false);
	DrainKeyboard(dev.get());

	// Pause: E1 1D 45 becomes usage 0x48 without Control; its release clears it again.
	Key(dev.get(), "Pause", true);
	EXPECT_EQ(DrainKeyboard(dev.get()), HidBytes({0, 0, 0x48, 0, 0, 0, 0, 0}));
	Key(dev.get(), "Pause", false);
	EXPECT_EQ(DrainKeyboard(dev.get()), HidBytes({0, 0, 0, 0, 0, 0, 0, 0}));

	// GET_REPORT answers with the requested length; a key code the map lacks is ignored.
	kbd.SetBindingValue(dev.get(), 5, 1.0f);
	EXPECT_EQ(Interrupt(dev.get(), &report), USBPacketStatus::Nak);
	EXPECT_EQ(UsbControlRead(dev.get(), 0xA1, 0x01, 0, 0, 4), HidBytes({0, 0, 0, 0}));
}

TEST_F(UsbHidTest, KeyboardRingDropsWhatDoesNotFit)
{
	HidDevicePtr dev = Create(kbd);
	Configure(dev.get());
	// Eight E0 keys fill the sixteen scan codes exactly; the ninth key is dropped whole.
	const char* keys[] = {"Up", "Down", "Left", "Right", "Home", "End", "Insert", "Delete", "PageUp"};
	for (const char* k : keys)
		Key(dev.get(), k, true);
	auto* hid = static_cast<usb_hid::UsbHIDState*>(dev.get());
	EXPECT_EQ(hid->hid.n, 16);
	int reports = 0;
	std::vector<uint8_t> report, last;
	while (Interrupt(dev.get(), &report) == USBPacketStatus::Success)
	{
		last = report;
		reports++;
	}
	EXPECT_EQ(reports, 16);
	EXPECT_EQ(hid->hid.kbd.keys, 8);
	EXPECT_EQ(last, HidBytes({0, 0, 1, 1, 1, 1, 1, 1}));
}

TEST_F(UsbHidTest, KeyboardWithoutHostKeyNamesIgnoresKeys)
{
	TestHost::SetInputKeyNames(nullptr, nullptr);
	TestLogCapture log(Console::LogLevel::Verbose);
	HidDevicePtr dev = Create(kbd);
	ASSERT_TRUE(dev);
	EXPECT_TRUE(log.Contains("(UsbHIDState): Missing host mapping for QKey 'Yen'"));
	EXPECT_TRUE(static_cast<usb_hid::UsbHIDState*>(dev.get())->keymap.empty());
	for (uint32_t code = 0; code < 2000; code += 7)
		kbd.SetBindingValue(dev.get(), code, 1.0f);
	std::vector<uint8_t> report;
	EXPECT_EQ(Interrupt(dev.get(), &report), USBPacketStatus::Nak);
}

TEST_F(UsbHidTest, MouseReports)
{
	HidDevicePtr dev = Create(mouse);
	Configure(dev.get());
	std::vector<uint8_t> report;
	EXPECT_EQ(Interrupt(dev.get(), &report), USBPacketStatus::Nak);

	// 300 units right, 10 down: clamped reports until the move is used up.
	mouse.SetBindingValue(dev.get(), 7, 300.7f);
	mouse.SetBindingValue(dev.get(), 8, -10.0f);
	std::vector<std::vector<uint8_t>> reports;
	while (Interrupt(dev.get(), &report, 4) == USBPacketStatus::Success)
		reports.push_back(report);
	EXPECT_EQ(reports, (std::vector<std::vector<uint8_t>>{
						   HidBytes({0, 127, -10, 0}), HidBytes({0, 127, 0, 0}), HidBytes({0, 46, 0, 0})}));

	// Wheel: a step up reports +1, down -1.
	mouse.SetBindingValue(dev.get(), 10, 1.0f);
	ASSERT_EQ(Interrupt(dev.get(), &report, 4), USBPacketStatus::Success);
	EXPECT_EQ(report, HidBytes({0, 0, 0, 1}));
	mouse.SetBindingValue(dev.get(), 10, -1.0f);
	ASSERT_EQ(Interrupt(dev.get(), &report, 4), USBPacketStatus::Success);
	EXPECT_EQ(report, HidBytes({0, 0, 0, -1}));

	// Buttons: left, middle and right bits, read back through the binding values.
	mouse.SetBindingValue(dev.get(), 0, 1.0f);
	mouse.SetBindingValue(dev.get(), 2, 1.0f);
	// The values are those of the next report: left alone first.
	EXPECT_EQ(mouse.GetBindingValue(dev.get(), 0), 1.0f);
	EXPECT_EQ(mouse.GetBindingValue(dev.get(), 2), 0.0f);
	ASSERT_EQ(Interrupt(dev.get(), &report, 4), USBPacketStatus::Success);
	EXPECT_EQ(report[0], 0x01);
	ASSERT_EQ(Interrupt(dev.get(), &report, 4), USBPacketStatus::Success);
	EXPECT_EQ(report[0], 0x03);
	EXPECT_EQ(mouse.GetBindingValue(dev.get(), 2), 1.0f);
	EXPECT_EQ(mouse.GetBindingValue(dev.get(), 1), 0.0f);
	EXPECT_EQ(mouse.GetBindingValue(dev.get(), 7), 0.0f);
	EXPECT_EQ(Interrupt(dev.get(), &report, 4), USBPacketStatus::Nak);

	// A full ring keeps fifteen events; the rest is lost.
	for (int i = 0; i < 40; i++)
		mouse.SetBindingValue(dev.get(), 1, (i % 2) ? 0.0f : 1.0f);
	int count = 0;
	while (Interrupt(dev.get(), &report, 4) == USBPacketStatus::Success)
		count++;
	EXPECT_EQ(count, 15);
}

TEST_F(UsbHidTest, FreezeRoundTripAndRefusedValues)
{
	HidDevicePtr dev = Create(kbd);
	Configure(dev.get());
	Key(dev.get(), "B", true);
	Key(dev.get(), "C", true);
	std::vector<uint8_t> report;
	ASSERT_EQ(Interrupt(dev.get(), &report), USBPacketStatus::Success);

	StateWrapper::VectorMemoryStream out;
	StateWrapper writer(&out, StateWrapper::Mode::Write, 1);
	ASSERT_TRUE(kbd.Freeze(dev.get(), writer));
	const std::vector<uint8_t> saved = out.GetBuffer();

	// Into a fresh keyboard: the same reports follow.
	HidDevicePtr copy = Create(kbd);
	Configure(copy.get());
	{
		StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size()));
		StateWrapper reader(&in, StateWrapper::Mode::Read, 1);
		ASSERT_TRUE(kbd.Freeze(copy.get(), reader));
	}
	EXPECT_EQ(DrainKeyboard(copy.get()), DrainKeyboard(dev.get()));

	// Offsets after the marker (a length-prefixed string): codes 64, modifiers 2, LEDs 1, keys 16,
	// then key count, head and count.
	const size_t marker = 4 + std::strlen("HIDKbdDevice");
	const size_t key_count = marker + 64 + 2 + 1 + 16;
	struct Case
	{
		const char* name;
		size_t offset;
		int32_t value;
	};
	const Case cases[] = {{"key count 17", key_count, 17}, {"key count -1", key_count, -1},
		{"head 16", key_count + 4, 16}, {"count 17", key_count + 8, 17}, {"count -1", key_count + 8, -1}};
	for (const Case& c : cases)
	{
		std::vector<uint8_t> bad = saved;
		ASSERT_LE(c.offset + 4, bad.size());
		std::memcpy(bad.data() + c.offset, &c.value, 4);
		StateWrapper::ReadOnlyMemoryStream in(bad.data(), static_cast<uint32_t>(bad.size()));
		StateWrapper reader(&in, StateWrapper::Mode::Read, 1);
		EXPECT_FALSE(kbd.Freeze(copy.get(), reader)) << c.name;
	}

	// The mouse refuses a count of 16 (its ring keeps one slot for accumulating).
	HidDevicePtr m = Create(mouse);
	StateWrapper::VectorMemoryStream mout;
	StateWrapper mwriter(&mout, StateWrapper::Mode::Write, 1);
	ASSERT_TRUE(mouse.Freeze(m.get(), mwriter));
	std::vector<uint8_t> mbad = mout.GetBuffer();
	const size_t mcount = 4 + std::strlen("HIDMouseDevice") + 16 * 16 + 4 + 4;
	const int32_t sixteen = 16;
	std::memcpy(mbad.data() + mcount, &sixteen, 4);
	StateWrapper::ReadOnlyMemoryStream min(mbad.data(), static_cast<uint32_t>(mbad.size()));
	StateWrapper mreader(&min, StateWrapper::Mode::Read, 1);
	EXPECT_FALSE(mouse.Freeze(m.get(), mreader));
}
