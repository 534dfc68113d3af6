// The USB camera through its packets with a test picture source: descriptors of both subtypes, the
// bridge and sensor register files with the I2C port, mirroring and LED messages, the camera start
// and format changes, isochronous frame framing, and its save-state section.

#include "core/USB/UsbEyeToy.h"

#include "common/MemorySettingsInterface.h"
#include "core/StateWrapper.h"
#include "core/USB/USB.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/EyeToyTestSource.h"
#include "tests/core/USB/UsbAudioTestDevice.h"
#include "tests/core/USB/UsbTestSupport.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
	using EyeToyDevicePtr = std::unique_ptr<USBDevice, UsbDeviceDeleter>;

	// Counts matches by searching again one character past the last hit, so that tests can tell a
	// message logged once from one logged on each write.
	size_t EyeToyCount(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	}

	// The hook installed in SetUp captures nothing, so it stores its messages here. The list
	// outlives a fixture, which is why SetUp empties it.
	std::vector<std::string> s_eyetoy_osd;

	// Runs a camera with both of its host sides replaced: pictures come from an EyeToyTestSource
	// and sound from a UsbFakeAudioDevice, handed to the proxy through host. Tests send packets to
	// the device and then look at source to see what the camera asked of it.
	class UsbEyeToyTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Registration has to come before any Create: the proxy makes no camera while the
			// device types are unregistered.
			USB::RegisterAllDevices();
			s_eyetoy_osd.clear();
			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string, std::string message, float, char32_t) {
				s_eyetoy_osd.push_back(std::move(message));
			};
			VMHooks::Install(table);
		}

		void TearDown() override
		{
			VMHooks::Clear();
		}

		EyeToyDevicePtr Create(uint32_t subtype)
		{
			EyeToyDevicePtr dev(proxy.CreateDevice(si, 0, subtype));
			if (dev)
			{
				port.Plug(dev.get());
				// This follows the newest camera. After a second Create in one test, source no
				// longer means the first camera's source.
				source = EyeToyTestSource::s_last;
			}
			return dev;
		}

		// Sets the address and configuration and picks the video interface's alternate.
		void Configure(USBDevice* dev, int alternate)
		{
			ASSERT_EQ(UsbControlWrite(dev, 0x00, 0x05, 3, 0), USBPacketStatus::Success);
			ASSERT_EQ(UsbControlWrite(dev, 0x00, 0x09, 1, 0), USBPacketStatus::Success);
			// SET_INTERFACE carries the alternate in its value and the interface, 0 here, in its
			// index. Alternate 0 has a packet size of 0, so the streaming tests pick 1 or 2.
			ASSERT_EQ(UsbControlWrite(dev, 0x01, 0x0B, static_cast<uint16_t>(alternate), 0), USBPacketStatus::Success);
		}

		// A vendor OUT request with one data byte: SETUP, the data, the status stage.
		static USBPacketStatus Write(USBDevice* dev, uint8_t request, uint8_t reg, uint8_t value)
		{
			// One transfer object carries all three stages. A stage runs only if the one before
			// succeeded, so the status returned is that of the first stage to fail.
			UsbTestTransfer t;
			USBPacketStatus s = t.Run(dev, USB_TOKEN_SETUP, 0, UsbSetupBytes(0x40, request, 0, reg, 1));
			if (s == USBPacketStatus::Success)
				s = t.Run(dev, USB_TOKEN_OUT, 0, {value});
			if (s == USBPacketStatus::Success)
				s = t.Run(dev, USB_TOKEN_IN, 0, {});
			return s;
		}

		static int Read(USBDevice* dev, uint8_t request, uint8_t reg)
		{
			USBPacketStatus status;
			const std::vector<uint8_t> reply = UsbControlRead(dev, 0xC0, request, 0, reg, 1, &status);
			// A stall or a reply of the wrong length becomes -1, which no register byte can equal.
			return (status == USBPacketStatus::Success && reply.size() == 1) ? reply[0] : -1;
		}

		// The EyeToy's bridge (request 1) and its sensor through the I2C port.
		static void WriteBridge(USBDevice* dev, uint8_t reg, uint8_t value) { ASSERT_EQ(Write(dev, 1, reg, value), USBPacketStatus::Success); }
		static int ReadBridge(USBDevice* dev, uint8_t reg) { return Read(dev, 1, reg); }
		// The register number and the value must be in place before 1 is written to the control
		// register 0x47, since that write carries out the transfer.
		static void WriteSensor(USBDevice* dev, uint8_t reg, uint8_t value)
		{
			WriteBridge(dev, 0x42, reg);
			WriteBridge(dev, 0x45, value);
			WriteBridge(dev, 0x47, 1);
		}
		// Selects the register through 0x43, then writes 3 and 5 to the control register, in that
		// order; the sensor's byte then appears in 0x45. The read therefore overwrites whatever
		// 0x45 held.
		static int ReadSensor(USBDevice* dev, uint8_t reg)
		{
			WriteBridge(dev, 0x43, reg);
			WriteBridge(dev, 0x47, 3);
			WriteBridge(dev, 0x47, 5);
			return ReadBridge(dev, 0x45);
		}

		static USBPacketStatus In(USBDevice* dev, int ep, int size, std::vector<uint8_t>* data)
		{
			// The output is replaced whatever the status, so after a NAK it no longer holds the
			// previous packet.
			UsbTestTransfer t;
			const USBPacketStatus s = t.Run(dev, USB_TOKEN_IN, ep, {}, size);
			*data = t.Received();
			return s;
		}

		// Must stay above proxy: members are initialised in the order they are declared, and proxy
		// is built from host.
		TestUsb::HostServices host{&EyeToyTestSource::Make, &UsbFakeAudioDevice::Factory};
		usb_eyetoy::EyeToyWebCamDevice proxy{host};
		MemorySettingsInterface si;
		UsbTestPort port;
		EyeToyTestSource* source = nullptr;
	};

	// The max packet sizes of each alternate of interface 0, read from a configuration descriptor.
	std::vector<int> EyeToyVideoPacketSizes(const std::vector<uint8_t>& config)
	{
		std::vector<int> sizes;
		int interface = -1;
		// Steps from descriptor to descriptor by the length in the first byte. A length below 2
		// ends the walk, as a zero would otherwise loop forever.
		for (size_t at = 0; at + 1 < config.size() && config[at] >= 2; at += config[at])
		{
			// Type 4 is an interface, with its number in byte 2, and type 5 an endpoint, with its
			// packet size in bytes 4 and 5, low byte first: 0x80 0x01 is 384. Endpoints of other
			// interfaces, such as the microphone's, are passed over.
			if (config[at + 1] == 4)
				interface = config[at + 2];
			else if (config[at + 1] == 5 && interface == 0 && at + 5 < config.size())
				sizes.push_back(config[at + 4] | (config[at + 5] << 8));
		}
		return sizes;
	}
} // namespace

TEST_F(UsbEyeToyTest, DescriptorsOfBothSubtypes)
{
	struct Case
	{
		uint32_t subtype;
		std::vector<uint8_t> device;
		size_t config_length;
		std::vector<int> packet_sizes;
	};
	const Case cases[] = {
		{0, {0x12, 0x01, 0x10, 0x01, 0, 0, 0, 8, 0x4C, 0x05, 0x55, 0x01, 0x00, 0x01, 1, 2, 0, 1}, 180,
			{0, 384, 512, 768, 896}},
		{1, {0x12, 0x01, 0x00, 0x01, 0, 0, 0, 8, 0xA9, 0x05, 0x11, 0xA5, 0x00, 0x01, 0, 0, 0, 1}, 137,
			{0, 33, 129, 257, 385, 513, 769, 961}},
	};
	for (const Case& c : cases)
	{
		EyeToyDevicePtr dev = Create(c.subtype);
		ASSERT_TRUE(dev) << c.subtype;
		EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 6, 0x0100, 0, 18), c.device) << c.subtype;
		const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 6, 0x0200, 0, 512);
		ASSERT_EQ(config.size(), c.config_length) << c.subtype;
		// The descriptor states its own total length in bytes 2 and 3, which has to match what was
		// sent.
		EXPECT_EQ(config[2] | (config[3] << 8), static_cast<int>(c.config_length));
		EXPECT_EQ(EyeToyVideoPacketSizes(config), c.packet_sizes) << c.subtype;
		EXPECT_STREQ(dev->product_desc, "EyeToy USB camera Namtai");
	}

	// The EyeToy's strings and its microphone's 16 kHz stream on endpoint 0x82.
	EyeToyDevicePtr dev = Create(0);
	const std::vector<uint8_t> product = UsbControlRead(dev.get(), 0x80, 6, 0x0302, 0x0409, 255);
	std::string text;
	// Skips the length and type bytes and takes the low byte of each UTF-16 unit, which is enough
	// for ASCII text.
	for (size_t i = 2; i + 1 < product.size(); i += 2)
		text += static_cast<char>(product[i]);
	EXPECT_EQ(text, "EyeToy USB camera Namtai");
	const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 6, 0x0200, 0, 512);
	// Endpoint 0x82 is IN endpoint 2, isochronous, with packets of up to 0x28 = 40 bytes.
	const std::vector<uint8_t> audio_endpoint = {0x09, 0x05, 0x82, 0x05, 0x28, 0x00, 0x01, 0x00, 0x00};
	EXPECT_NE(std::search(config.begin(), config.end(), audio_endpoint.begin(), audio_endpoint.end()), config.end());
	// One channel, 2 bytes and 16 bits per sample, and a single rate in the last three bytes:
	// 0x003E80 = 16000.
	const std::vector<uint8_t> rate = {0x0B, 0x24, 0x02, 0x01, 0x01, 0x02, 0x10, 0x01, 0x80, 0x3E, 0x00};
	EXPECT_NE(std::search(config.begin(), config.end(), rate.begin(), rate.end()), config.end());
}

TEST_F(UsbEyeToyTest, SubtypesAndTheirSettings)
{
	EXPECT_STREQ(proxy.TypeName(), "webcam");
	EXPECT_STREQ(proxy.Name(), "Webcam (EyeToy)");
	ASSERT_EQ(proxy.SubTypes().size(), 2u);
	EXPECT_STREQ(proxy.SubTypes()[0], "Sony EyeToy");
	EXPECT_STREQ(proxy.SubTypes()[1], "Konami Capture Eye");
	// Subtypes no list offers but a settings file can name give no device.
	for (const uint32_t subtype : {2u, 3u, 0xFFFFFFFFu})
	{
		EXPECT_EQ(proxy.CreateDevice(si, 0, subtype), nullptr) << subtype;
		EXPECT_TRUE(proxy.Settings(subtype).empty()) << subtype;
	}
	auto keys = [&](uint32_t subtype) {
		std::vector<std::string> k;
		for (const SettingInfo& s : proxy.Settings(subtype))
			k.push_back(s.key);
		return k;
	};
	EXPECT_EQ(keys(1), std::vector<std::string>{"device_name"});
	const std::vector<std::string> eyetoy_keys = keys(0);
	EXPECT_EQ(eyetoy_keys.front(), "device_name");
	EXPECT_NE(std::find(eyetoy_keys.begin(), eyetoy_keys.end(), "input_latency"), eyetoy_keys.end());

	// The configured video device name reaches the source.
	si.SetStringValue("USB1", "webcam_device_name", "Front Camera");
	// The setting must be in place before this call. Its key is the type name joined to the
	// setting's key, "webcam" and "device_name", in section USB1 for port 0.
	EyeToyDevicePtr dev = Create(1);
	ASSERT_TRUE(source);
	EXPECT_EQ(source->GetDeviceName(), "Front Camera");
}

TEST_F(UsbEyeToyTest, BridgeAndSensorResetValues)
{
	struct Case
	{
		uint32_t subtype;
		bool sensor;
		uint8_t reg;
		int value;
	};
	// Each row gives the subtype, whether the register is the sensor's or the bridge's, its number
	// and its value after creation.
	const Case cases[] = {
		{0, false, 0x10, 0x00}, {0, false, 0x11, 0x01}, {0, false, 0x12, 0x27}, {0, false, 0x16, 0x01},
		{0, false, 0x1B, 0x1D}, {0, false, 0x23, 0x1A}, {0, false, 0x31, 0x03}, {0, false, 0x54, 0x02},
		{0, false, 0x70, 0x1F}, {0, false, 0x78, 0x06}, {0, false, 0x79, 0x00}, {0, false, 0xA0, 0x00},
		{1, false, 0x00, 0xC0}, {1, false, 0x11, 0x1E}, {1, false, 0x33, 0xFF}, {1, false, 0x37, 0x01},
		{1, false, 0x48, 0x3B}, {1, false, 0xA0, 0x33}, {1, false, 0xB5, 0xFF}, {1, false, 0xE5, 0x81},
		{1, false, 0xF6, 0xE0}, {1, false, 0xF7, 0x00},
		{0, true, 0x01, 0x84}, {0, true, 0x07, 0x8C}, {0, true, 0x12, 0x14}, {0, true, 0x28, 0x20},
		{0, true, 0x69, 0x04}, {0, true, 0xB9, 0x01}, {0, true, 0xBA, 0x00}, {0, true, 0xD5, 0x01},
		{0, true, 0xD6, 0x00}, {0, true, 0xF1, 0x75}, {0, true, 0xFE, 0x00},
	};
	for (const Case& c : cases)
	{
		// A new camera per row matters because ReadSensor itself writes bridge registers and would
		// disturb later rows.
		EyeToyDevicePtr dev = Create(c.subtype);
		ASSERT_TRUE(dev);
		// Bridge reads are request 1 on subtype 0 and request 3 on subtype 1.
		const int got = c.sensor ? ReadSensor(dev.get(), c.reg) : Read(dev.get(), c.subtype == 0 ? 1 : 3, c.reg);
		EXPECT_EQ(got, c.value) << "subtype " << c.subtype << (c.sensor ? " sensor " : " bridge ") << int{c.reg};
	}

	// A bus reset restores both files.
	EyeToyDevicePtr dev = Create(0);
	// Both values differ from the reset values, so the reads after the bus reset cannot pass by
	// chance.
	WriteBridge(dev.get(), 0x12, 0x99);
	WriteSensor(dev.get(), 0x01, 0x55);
	usb_device_bus_reset(dev.get());
	EXPECT_EQ(ReadBridge(dev.get(), 0x12), 0x27);
	EXPECT_EQ(ReadSensor(dev.get(), 0x01), 0x84);
}

TEST_F(UsbEyeToyTest, RegisterFFIsAnOrdinaryRegister)
{
	for (const uint32_t subtype : {0u, 1u})
	{
		EyeToyDevicePtr dev = Create(subtype);
		// Subtype 0 uses one request number for both directions, while subtype 1 writes with 2 and
		// reads with 3.
		const uint8_t write_request = subtype == 0 ? 1 : 2;
		const uint8_t read_request = subtype == 0 ? 1 : 3;
		EXPECT_EQ(Read(dev.get(), read_request, 0xFF), 0);
		ASSERT_EQ(Write(dev.get(), write_request, 0xFF, 0x5A), USBPacketStatus::Success);
		EXPECT_EQ(Read(dev.get(), read_request, 0xFF), 0x5A);
		// The neighbouring register still reads 0, so the write to 0xFF did not land one lower.
		EXPECT_EQ(Read(dev.get(), read_request, 0xFE), 0);
		usb_device_bus_reset(dev.get());
		EXPECT_EQ(Read(dev.get(), read_request, 0xFF), 0);
		// Requests the camera does not know stall.
		EXPECT_EQ(Write(dev.get(), 7, 0x10, 1), USBPacketStatus::Stall);
		EXPECT_EQ(Read(dev.get(), 7, 0x10), -1);
	}
}

TEST_F(UsbEyeToyTest, SensorThroughTheI2cPort)
{
	EyeToyDevicePtr dev = Create(0);
	WriteSensor(dev.get(), 0x20, 0x3C);
	EXPECT_EQ(ReadSensor(dev.get(), 0x20), 0x3C);
	// Sensor address 0xFF takes no write and reads 0.
	WriteSensor(dev.get(), 0xFF, 0x77);
	// This differs from the bridge file, where 0xFF is stored like the rest.
	EXPECT_EQ(ReadSensor(dev.get(), 0xFF), 0);
	// A read needs the control register at 3 first: otherwise the data register keeps its value.
	WriteBridge(dev.get(), 0x45, 0x11);
	WriteBridge(dev.get(), 0x43, 0x20);
	WriteBridge(dev.get(), 0x47, 0);
	WriteBridge(dev.get(), 0x47, 5);
	// Sensor register 0x20 holds 0x3C at this point, so 0x11 shows that the 5 alone fetched
	// nothing.
	EXPECT_EQ(ReadBridge(dev.get(), 0x45), 0x11);
	// Bit 7 of sensor register 0x12 resets the sensor; the byte itself is not kept.
	WriteSensor(dev.get(), 0x12, 0x80);
	// 0x14 is the reset value, not the 0x80 just written, and register 0x20 below has gone from
	// 0x3C back to its own reset value.
	EXPECT_EQ(ReadSensor(dev.get(), 0x12), 0x14);
	EXPECT_EQ(ReadSensor(dev.get(), 0x20), 0xC0);

	// The other camera: request 2 writes, 3 reads, its I2C control at 0x40.
	EyeToyDevicePtr eye = Create(1);
	// The assertion sits in a lambda returning void, so a failed write is reported but does not
	// end the test.
	auto write = [&](uint8_t reg, uint8_t v) { ASSERT_EQ(Write(eye.get(), 2, reg, v), USBPacketStatus::Success); };
	write(0x42, 0x30);
	write(0x45, 0x9A);
	write(0x40, 1);
	write(0x43, 0x30);
	write(0x40, 3);
	write(0x40, 5);
	EXPECT_EQ(Read(eye.get(), 3, 0x45), 0x9A);
	write(0x43, 0xFF);
	write(0x40, 3);
	write(0x40, 5);
	// The data register held 0x9A before this read, so the 0 was fetched from sensor address 0xFF
	// and is not left over.
	EXPECT_EQ(Read(eye.get(), 3, 0x45), 0);
	// Its request 1 is not a register write.
	EXPECT_EQ(Write(eye.get(), 1, 0x10, 1), USBPacketStatus::Stall);
}

TEST_F(UsbEyeToyTest, SensorRegister12SetsMirroring)
{
	TestLogCapture log;
	EyeToyDevicePtr dev = Create(0);
	// Bit 6 is the mirroring: 0x40 turns it on and 0x04 off. 0xC0 is that bit together with the
	// reset bit, and still counts as on.
	WriteSensor(dev.get(), 0x12, 0x40);
	WriteSensor(dev.get(), 0x12, 0x04);
	// A reset through register 0x12 tells the mirroring of the written byte too.
	WriteSensor(dev.get(), 0x12, 0xC0);
	// The same bit in a neighbouring register must not count, so three entries are expected from
	// four writes.
	WriteSensor(dev.get(), 0x13, 0x40);
	EXPECT_EQ(source->mirrored, (std::vector<bool>{true, false, true}));
	const std::string text = log.Text();
	EXPECT_EQ(EyeToyCount(text, "EyeToy : mirroring ON"), 2u) << text;
	EXPECT_EQ(EyeToyCount(text, "EyeToy : mirroring OFF"), 1u) << text;

	// The first start opens the camera with the sensor's mirroring bit.
	WriteSensor(dev.get(), 0x12, 0x44);
	std::vector<uint8_t> data;
	// The packet is what opens the camera; the sensor writes before it only told the source about
	// mirroring. The reset left register 0x12 at 0x14 with bit 6 clear, so the 0x44 is what makes
	// mirror 1.
	In(dev.get(), 1, 384, &data);
	ASSERT_EQ(source->opens.size(), 1u);
	EXPECT_EQ(source->opens[0].mirror, 1);
}

TEST_F(UsbEyeToyTest, LedMessagesOnTheFirstWriteAndOnChanges)
{
	TestLogCapture log;
	EyeToyDevicePtr dev = Create(0);
	// Messages follow changes of the byte, not of the lamp's on or off state. 0xFF, 0x01 and 0x02
	// each log 1, although the lamp was already on for the last; the two changes to 0x00 log 0,
	// and repeated bytes log nothing.
	for (const uint8_t v : {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x02, 0x00})
		WriteBridge(dev.get(), 0x71, v);
	const std::string text = log.Text();
	EXPECT_EQ(EyeToyCount(text, "EyeToy : LED : 1"), 3u) << text;
	EXPECT_EQ(EyeToyCount(text, "EyeToy : LED : 0"), 2u) << text;
	EXPECT_EQ(ReadBridge(dev.get(), 0x71), 0x00);
}

TEST_F(UsbEyeToyTest, TheFirstDataPacketStartsTheCameraInTheProgrammedFormat)
{
	TestLogCapture log;
	EyeToyDevicePtr dev = Create(0);
	Configure(dev.get(), 1);
	// Sizes are programmed in blocks, 16 pixels wide and 8 high: 20 * 16 = 320 and 30 * 8 = 240.
	WriteBridge(dev.get(), 0x10, 20);
	WriteBridge(dev.get(), 0x11, 30);
	WriteBridge(dev.get(), 0xA0, 0x33);
	// Programming the size and format logs them but opens nothing; that waits for a data packet.
	EXPECT_TRUE(source->opens.empty());
	EXPECT_TRUE(log.Contains("EyeToy : Image width : 320")) << log.Text();
	EXPECT_TRUE(log.Contains("EyeToy : Image height : 240")) << log.Text();
	EXPECT_TRUE(log.Contains("EyeToy : configured for JPEG format")) << log.Text();

	std::vector<uint8_t> data;
	// The placeholder is the first frame.
	EXPECT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Success);
	ASSERT_EQ(source->opens.size(), 1u);
	EXPECT_EQ(source->opens[0].width, 320);
	EXPECT_EQ(source->opens[0].height, 240);
	EXPECT_EQ(source->opens[0].format, usb_eyetoy::format_jpeg);
	EXPECT_EQ(source->opens[0].mirror, 0);
	EXPECT_TRUE(log.Contains("EyeToy : initialization done; start the camera")) << log.Text();
	EXPECT_TRUE(log.Contains("EyeToy : eyetoy_open(); hw=1, w=320, h=240, fmt=1, mirr=0")) << log.Text();
	ASSERT_EQ(data.size(), 384u);
	// 0x50 in byte 3 marks a start header. Byte 10 is 3 for this JPEG frame, against 1 in the
	// headers of the test below, which programs no format.
	EXPECT_EQ(data[3], 0x50);
	EXPECT_EQ(data[10], 3);
	EXPECT_EQ(data[16], 0xFF); // the JPEG's start of image
	EXPECT_EQ(data[17], 0xD8);

	// The same format again changes nothing; another one while running closes the camera, and the
	// next data packet opens it again in the new format.
	WriteBridge(dev.get(), 0xA0, 0x33);
	EXPECT_EQ(source->closes, 0);
	WriteBridge(dev.get(), 0xA0, 0x42);
	EXPECT_TRUE(log.Contains("EyeToy : configured for MPEG format")) << log.Text();
	EXPECT_TRUE(log.Contains("EyeToy : reinitialize the camera")) << log.Text();
	EXPECT_EQ(source->closes, 1);
	// Still one open: the format write only closes the camera.
	EXPECT_EQ(source->opens.size(), 1u);
	source->queued.push_back(std::vector<uint8_t>(10, 7));
	In(dev.get(), 1, 384, &data);
	ASSERT_EQ(source->opens.size(), 2u);
	EXPECT_EQ(source->opens[1].format, usb_eyetoy::format_mpeg);
	WriteBridge(dev.get(), 0xA0, 0x99);
	EXPECT_TRUE(log.Contains("EyeToy : configured for unknown format")) << log.Text();

	// A source that fails to open is logged; the camera then has no frames.
	source->open_result = -1;
	// The change to 0x99 also hit a running camera, so this packet has to open the source again,
	// and that is the open which fails.
	In(dev.get(), 1, 384, &data);
	EXPECT_TRUE(log.Contains("(Eyetoy) Failed to open video device")) << log.Text();
}

TEST_F(UsbEyeToyTest, FramesGoOutBetweenAStartAndAnEndHeader)
{
	EyeToyDevicePtr dev = Create(0);
	Configure(dev.get(), 1);
	std::vector<uint8_t> data;
	// Starting the camera stores the placeholder; it is taken here.
	ASSERT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Success);
	// Reads on until the end header. Both size and marker are tested because picture data may hold
	// 0x51 at that place too. The assertion inside keeps the loop finite, since a NAK ends the
	// test.
	while (!(data.size() == 16 && data[3] == 0x51))
		ASSERT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Success);
	// No frame: NAK.
	EXPECT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Nak);

	std::vector<uint8_t> frame(1000);
	// The pattern repeats only every 256 bytes and packets are 384 apart, so a lost, doubled or
	// swapped packet changes the result.
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = static_cast<uint8_t>(i * 7);
	source->queued.push_back(frame);
	const std::vector<uint8_t> start = {0xFF, 0xFF, 0xFF, 0x50, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
	const std::vector<uint8_t> end = {0xFF, 0xFF, 0xFF, 0x51, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};

	ASSERT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Success);
	ASSERT_EQ(data.size(), 384u);
	EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 16), start);
	std::vector<uint8_t> got(data.begin() + 16, data.end());
	// The first packet spends 16 bytes on its header and carries 368 of the frame; 368 + 384 + 248
	// = 1000. The end header is not appended to the short packet but comes in one of its own.
	for (const size_t expected : {size_t{384}, size_t{248}})
	{
		ASSERT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Success);
		ASSERT_EQ(data.size(), expected);
		got.insert(got.end(), data.begin(), data.end());
	}
	EXPECT_EQ(got, frame);
	ASSERT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Success);
	EXPECT_EQ(data, end);
	EXPECT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Nak);

	// A packet too small for the start header waits, and takes no frame.
	source->queued.push_back(std::vector<uint8_t>(20, 1));
	EXPECT_EQ(In(dev.get(), 1, 8, &data), USBPacketStatus::Nak);
	// The frame is still in the source's queue, so the refused packet did not lose it.
	EXPECT_EQ(source->queued.size(), 1u);
	// A packet of exactly 16 bytes holds the header and no picture data; the frame's first bytes
	// come with the next one.
	ASSERT_EQ(In(dev.get(), 1, 16, &data), USBPacketStatus::Success);
	EXPECT_EQ(data.size(), 16u);
	ASSERT_EQ(In(dev.get(), 1, 16, &data), USBPacketStatus::Success);
	EXPECT_EQ(data, std::vector<uint8_t>(16, 1));
}

TEST_F(UsbEyeToyTest, OtherPacketsStallOrWaitForTheMicrophone)
{
	EyeToyDevicePtr dev = Create(0);
	Configure(dev.get(), 1);
	std::vector<uint8_t> data;
	UsbTestTransfer t;
	EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, std::vector<uint8_t>(8, 0)), USBPacketStatus::Stall);
	// Any data packet started the camera.
	EXPECT_EQ(source->opens.size(), 1u);
	// Endpoint 3 is used because endpoint 2 is this camera's microphone. On the other subtype,
	// below, endpoint 2 stalls as well.
	EXPECT_EQ(In(dev.get(), 3, 64, &data), USBPacketStatus::Stall);

	EyeToyDevicePtr eye = Create(1);
	Configure(eye.get(), 1);
	EXPECT_EQ(t.Run(eye.get(), USB_TOKEN_OUT, 1, std::vector<uint8_t>(8, 0)), USBPacketStatus::Stall);
	EXPECT_EQ(In(eye.get(), 2, 64, &data), USBPacketStatus::Stall);
}

TEST_F(UsbEyeToyTest, TheCaptureEyeSendsGreyFramesWithItsOwnFraming)
{
	TestLogCapture log;
	EyeToyDevicePtr dev = Create(1);
	Configure(dev.get(), 2);
	std::vector<uint8_t> data;
	// Alternate 2 has 129-byte packets, but the camera fills one byte less, 128, as the sizes
	// below show.
	ASSERT_EQ(In(dev.get(), 1, 129, &data), USBPacketStatus::Success);
	ASSERT_EQ(source->opens.size(), 1u);
	EXPECT_EQ(source->opens[0].width, 320);
	EXPECT_EQ(source->opens[0].height, 240);
	EXPECT_EQ(source->opens[0].format, usb_eyetoy::format_grey_blocks);
	EXPECT_EQ(source->opens[0].mirror, 0);

	// The placeholder ramp: 5,120 bytes, 9 + 119 in the first packet, then 128 per packet.
	ASSERT_EQ(data.size(), 9u + 119u);
	EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 9), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x28}));
	std::vector<uint8_t> frame(data.begin() + 9, data.end());
	while (frame.size() < usb_eyetoy::GREY_BLOCK_FRAME_SIZE)
	{
		ASSERT_EQ(In(dev.get(), 1, 129, &data), USBPacketStatus::Success);
		// The size is checked before the data is added, so the subtraction gives what was still to
		// come. After the first 119 bytes, 5,001 remain: 39 packets of 128 and a last one of 9.
		ASSERT_EQ(data.size(), std::min<size_t>(128, usb_eyetoy::GREY_BLOCK_FRAME_SIZE - frame.size()));
		frame.insert(frame.end(), data.begin(), data.end());
	}
	EXPECT_EQ(frame, usb_eyetoy::MakeGreyRamp());
	ASSERT_EQ(In(dev.get(), 1, 129, &data), USBPacketStatus::Success);
	// The end packet is 11 bytes. Its ninth byte is the start header's 0x28 with bit 7 set.
	EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0x09, 0x07}));
	EXPECT_EQ(In(dev.get(), 1, 129, &data), USBPacketStatus::Nak);

	// Packet size 33: 9 + 23, then 32 at a time.
	source->queued.push_back(std::vector<uint8_t>(60, 5));
	// The 60 bytes go out as 23 + 32 + 5, with the 11-byte end packet after them, so the framing
	// follows the length of the queued frame and not a fixed picture size.
	ASSERT_EQ(In(dev.get(), 1, 33, &data), USBPacketStatus::Success);
	EXPECT_EQ(data.size(), 32u);
	ASSERT_EQ(In(dev.get(), 1, 33, &data), USBPacketStatus::Success);
	EXPECT_EQ(data, std::vector<uint8_t>(32, 5));
	ASSERT_EQ(In(dev.get(), 1, 33, &data), USBPacketStatus::Success);
	EXPECT_EQ(data, std::vector<uint8_t>(5, 5));
	ASSERT_EQ(In(dev.get(), 1, 33, &data), USBPacketStatus::Success);
	EXPECT_EQ(data.size(), 11u);
}

TEST_F(UsbEyeToyTest, FreezeKeepsRegistersAndTheFrameInFlight)
{
	EyeToyDevicePtr dev = Create(0);
	Configure(dev.get(), 1);
	std::vector<uint8_t> data;
	In(dev.get(), 1, 384, &data);
	// Takes the whole placeholder out first, so that the frame cut by the save is the one queued
	// below.
	while (!(data.size() == 16 && data[3] == 0x51))
		In(dev.get(), 1, 384, &data);
	WriteBridge(dev.get(), 0x30, 0x44);
	// 0xFE is the last index a 255-byte block can hold, so this catches a register file saved one
	// byte short.
	WriteBridge(dev.get(), 0xFE, 0x12);
	WriteSensor(dev.get(), 0x33, 0x21);
	std::vector<uint8_t> frame(1000);
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = static_cast<uint8_t>(i * 13);
	source->queued.push_back(frame);
	// Saving happens after this packet: 368 bytes of the frame are sent and 632 are still to go.
	ASSERT_EQ(In(dev.get(), 1, 384, &data), USBPacketStatus::Success);

	StateWrapper::VectorMemoryStream out;
	StateWrapper writer(&out, StateWrapper::Mode::Write, 1);
	ASSERT_TRUE(proxy.Freeze(dev.get(), writer));
	const std::vector<uint8_t> saved = out.GetBuffer();
	// The marker is a 4-byte length and 11 characters, 15 bytes in all, which makes the whole
	// section 922,137 bytes.
	const size_t marker = 4 + std::strlen("EYETOYState");
	ASSERT_EQ(saved.size(), marker + 255 + 255 + 4 + 921600 + 4 + 4);

	// A fresh camera goes on with the rest of the frame.
	EyeToyDevicePtr copy = Create(0);
	Configure(copy.get(), 1);
	{
		StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size()));
		StateWrapper reader(&in, StateWrapper::Mode::Read, 1);
		ASSERT_TRUE(proxy.Freeze(copy.get(), reader));
	}
	EXPECT_EQ(ReadBridge(copy.get(), 0x30), 0x44);
	EXPECT_EQ(ReadBridge(copy.get(), 0xFE), 0x12);
	EXPECT_EQ(ReadSensor(copy.get(), 0x33), 0x21);
	// data still holds the packet the first camera sent before the save. The new camera's source
	// has nothing queued, so its two packets, 384 and 248 bytes, can only come from the loaded
	// section.
	std::vector<uint8_t> got(data.begin() + 16, data.end());
	for (int i = 0; i < 2; i++)
	{
		ASSERT_EQ(In(copy.get(), 1, 384, &data), USBPacketStatus::Success);
		got.insert(got.end(), data.begin(), data.end());
	}
	EXPECT_EQ(got, frame);

	// A frame length beyond the buffer, or more bytes sent than the frame holds, fail the section.
	const size_t length_at = marker + 255 + 255 + 4 + 921600;
	struct Case
	{
		const char* name;
		int32_t length;
		int32_t sent;
	};
	// Each bad value lies just outside its range: one past the 921,600-byte buffer, one past the
	// frame's 1,000 bytes, or one below zero.
	for (const Case c : {Case{"length 921601", 921601, 0}, Case{"length -1", -1, 0}, Case{"sent 1001", 1000, 1001},
			 Case{"sent -1", 1000, -1}})
	{
		std::vector<uint8_t> bad = saved;
		std::memcpy(bad.data() + length_at, &c.length, 4);
		std::memcpy(bad.data() + length_at + 4, &c.sent, 4);
		StateWrapper::ReadOnlyMemoryStream in(bad.data(), static_cast<uint32_t>(bad.size()));
		StateWrapper reader(&in, StateWrapper::Mode::Read, 1);
		EXPECT_FALSE(proxy.Freeze(copy.get(), reader)) << c.name;
	}
	// A truncated section fails too.
	StateWrapper::ReadOnlyMemoryStream in(saved.data(), static_cast<uint32_t>(saved.size() - 3));
	StateWrapper reader(&in, StateWrapper::Mode::Read, 1);
	EXPECT_FALSE(proxy.Freeze(copy.get(), reader));
}

TEST_F(UsbEyeToyTest, TheMicrophoneStreams16kHzOnEndpoint2)
{
	// Without an audio device the camera works without a microphone (the microphone says why).
	{
		// No microphone is named in the settings yet. The inner scope destroys this camera before
		// the next one is made.
		EyeToyDevicePtr dev = Create(0);
		ASSERT_TRUE(dev);
		Configure(dev.get(), 1);
		std::vector<uint8_t> data;
		// The endpoint answers NAK rather than stalling, so a missing microphone looks like one
		// with nothing to send.
		EXPECT_EQ(In(dev.get(), 2, 40, &data), USBPacketStatus::Nak);
		ASSERT_EQ(s_eyetoy_osd.size(), 1u);
		EXPECT_EQ(s_eyetoy_osd[0], "USB-Mic: Neither player 1 nor 2 is connected.");
	}

	si.SetStringValue("USB1", "webcam_input_device_name", "camera mic");
	si.SetIntValue("USB1", "webcam_input_latency", 40);
	EyeToyDevicePtr dev = Create(0);
	ASSERT_TRUE(dev);
	// Finding the device under this name proves that the setting reached the audio factory. The
	// pointer is good only while dev lives, as the fake leaves the list when it is destroyed.
	UsbFakeAudioDevice* mic = UsbFakeAudioDevice::Named("camera mic");
	ASSERT_NE(mic, nullptr);
	EXPECT_EQ(mic->GetChannels(), 1);
	EXPECT_EQ(mic->latency_ms, 40);
	ASSERT_FALSE(mic->rates.empty());
	EXPECT_EQ(mic->rates.back(), 16000u);
	Configure(dev.get(), 1);
	// Picks alternate 1 of interface 2, the microphone's stream; Configure has only set up the
	// video interface.
	ASSERT_EQ(UsbControlWrite(dev.get(), 0x01, 0x0B, 1, 2), USBPacketStatus::Success);
	// Queues 40 samples, 0, 100, 200 and so on, more than one packet takes, so the 32 bytes below
	// are a limit of the stream and not a shortage of sound.
	for (int16_t i = 0; i < 40; i++)
		mic->Capture({static_cast<int16_t>(i * 100)});
	// One millisecond at 16 kHz: 16 samples, 32 bytes, however large the packet.
	std::vector<uint8_t> data;
	ASSERT_EQ(In(dev.get(), 2, 40, &data), USBPacketStatus::Success);
	ASSERT_EQ(data.size(), 32u);
	// Volume 240 of 255 scales the samples.
	EXPECT_EQ(static_cast<int16_t>(data[2] | (data[3] << 8)), 100 * 240 / 255);
	// Any data packet starts the video too.
	EXPECT_EQ(source->opens.size(), 1u);
}

TEST_F(UsbEyeToyTest, NoCameraWithoutTheMicrophoneType)
{
	// The proxy is a member of the fixture and can still be called. Both subtypes are refused,
	// even the one whose endpoint 2 stalls.
	USB::UnregisterAllDevices();
	EXPECT_EQ(proxy.CreateDevice(si, 0, 0), nullptr);
	EXPECT_EQ(proxy.CreateDevice(si, 0, 1), nullptr);
	USB::RegisterAllDevices();
	// Calls the proxy directly because only creation matters here; the camera is never plugged in.
	EyeToyDevicePtr dev(proxy.CreateDevice(si, 0, 1));
	EXPECT_TRUE(dev);
}
