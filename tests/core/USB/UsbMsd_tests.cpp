// The mass storage device through its packets: creation and its messages, descriptors per subtype,
// the SCSI commands of the bulk-only transport (capacity, inquiry and sense, reads and writes of the
// image, transfers past its end, malformed command blocks), the memory-stick reader's UFI commands,
// and the saved block with its checks and the reattach after the image changed.

#include "core/USB/UsbMsd.h"

#include "common/MemorySettingsInterface.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/USB/UsbMsdTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
	std::vector<std::string> s_msd_osd;

	const char* const s_msd_test_keys[] = {"Msd_ImagePathMsd", "Msd_ImagePathOlympusCamera", "Msd_ImagePathOlympusMD",
		"Msd_ImagePathMsac"};

	class UsbMsdTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			s_msd_osd.clear();
			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string, std::string message, float, char32_t) {
				s_msd_osd.push_back(std::move(message));
			};
			VMHooks::Install(table);
			ASSERT_TRUE(m_dir.IsValid());
		}

		void TearDown() override { VMHooks::Clear(); }

		std::string Image(const std::vector<uint8_t>& data)
		{
			m_image = m_dir.File("disk.img");
			EXPECT_TRUE(UsbMsdWriteFile(m_image, data));
			return m_image;
		}

		UsbGamePadPtr Create(uint32_t subtype, const std::string& path)
		{
			if (subtype < 4)
				m_si.SetStringValue("USB1", s_msd_test_keys[subtype], path.c_str());
			UsbGamePadPtr dev(m_proxy.CreateDevice(m_si, 0, subtype));
			if (dev)
				m_port.Plug(dev.get());
			return dev;
		}

		struct Result
		{
			USBPacketStatus cbw = USBPacketStatus::Success;
			USBPacketStatus data_status = USBPacketStatus::Success;
			int data_packets = 0;
			std::vector<uint8_t> data;
			USBPacketStatus csw_status = USBPacketStatus::Success;
			UsbMsdCsw csw;
		};

		// A whole command: the command block, the data phase in packets of `packet` bytes (IN until
		// `length` bytes or a short packet came, OUT with `out`), then the status block on a 64-byte IN.
		Result Run(USBDevice* dev, const std::vector<uint8_t>& cdb, uint32_t length, bool in,
			const std::vector<uint8_t>& out = {}, int packet = 64)
		{
			Result r;
			UsbTestTransfer t;
			m_tag += 0x101;
			r.cbw = t.Run(dev, USB_TOKEN_OUT, 1, UsbMsdCbw(m_tag, length, in, cdb));
			if (r.cbw != USBPacketStatus::Success)
				return r;
			if (in)
			{
				while (r.data.size() < length)
				{
					const int size = static_cast<int>(std::min<size_t>(packet, length - r.data.size()));
					r.data_status = t.Run(dev, USB_TOKEN_IN, 2, {}, size);
					if (r.data_status != USBPacketStatus::Success)
						break;
					const std::vector<uint8_t> got = t.Received();
					r.data_packets++;
					r.data.insert(r.data.end(), got.begin(), got.end());
					// A short packet ends the data phase, as for a host.
					if (got.size() < static_cast<size_t>(size))
						break;
				}
			}
			else
			{
				for (size_t sent = 0; sent < out.size();)
				{
					const size_t n = std::min<size_t>(packet, out.size() - sent);
					r.data_status = t.Run(dev, USB_TOKEN_OUT, 1, std::vector<uint8_t>(out.begin() + sent, out.begin() + sent + n));
					if (r.data_status != USBPacketStatus::Success)
						break;
					r.data_packets++;
					sent += n;
				}
			}
			r.csw_status = t.Run(dev, USB_TOKEN_IN, 2, {}, 64);
			r.csw = UsbMsdParseCsw(t.Received());
			return r;
		}

		// REQUEST SENSE: (key, ASC, ASCQ).
		std::vector<uint8_t> Sense(USBDevice* dev)
		{
			const Result r = Run(dev, {0x03, 0, 0, 0, 18, 0}, 18, true);
			EXPECT_TRUE(r.csw.valid);
			if (r.data.size() != 18)
				return {};
			return {r.data[2], r.data[12], r.data[13]};
		}

		std::vector<uint8_t> Save(USBDevice* dev)
		{
			std::vector<uint8_t> state;
			EXPECT_TRUE(UsbSaveDevice(m_proxy, dev, &state));
			return state;
		}

		bool Load(USBDevice* dev, const std::vector<uint8_t>& state) { return UsbLoadDevice(m_proxy, dev, state); }

		static usb_msd::MsdState* State(USBDevice* dev) { return static_cast<usb_msd::MsdState*>(dev); }

		TestTempDir m_dir{"usb_msd"};
		std::string m_image;
		MemorySettingsInterface m_si;
		usb_msd::MsdDevice m_proxy;
		UsbTestPort m_port;
		uint32_t m_tag = 0x1000;
	};

	std::string MsdStringDescriptor(USBDevice* dev, uint8_t index)
	{
		const std::vector<uint8_t> d = UsbControlRead(dev, 0x80, 6, static_cast<uint16_t>(0x0300 | index), 0x0409, 255);
		std::string text;
		for (size_t i = 2; i + 1 < d.size(); i += 2)
			text.push_back(static_cast<char>(d[i]));
		return text;
	}
} // namespace

TEST_F(UsbMsdTest, TypeSubtypesAndSettings)
{
	EXPECT_STREQ(m_proxy.Name(), "Mass Storage Device");
	EXPECT_STREQ(m_proxy.TypeName(), "Msd");
	EXPECT_STREQ(m_proxy.IconName(), "\uF0A0");
	ASSERT_EQ(m_proxy.SubTypes().size(), 4u);
	EXPECT_STREQ(m_proxy.SubTypes()[0], "Iomega Zip-100 (Generic)");
	EXPECT_STREQ(m_proxy.SubTypes()[3], "Sony MSAC-US1 (PictureParadise)");
	const char* const keys[] = {"ImagePathMsd", "ImagePathOlympusCamera", "ImagePathOlympusMD", "ImagePathMsac"};
	for (uint32_t subtype = 0; subtype < 4; subtype++)
	{
		ASSERT_EQ(m_proxy.Settings(subtype).size(), 1u);
		const SettingInfo& setting = m_proxy.Settings(subtype)[0];
		EXPECT_STREQ(setting.key, keys[subtype]);
		EXPECT_EQ(setting.kind, SettingInfo::Type::Path);
		EXPECT_STREQ(setting.label, "Image Path");
		EXPECT_EQ(setting.default_text, nullptr);
	}
	EXPECT_TRUE(m_proxy.Settings(4).empty());
	EXPECT_TRUE(m_proxy.Bindings(0).empty());
}

TEST_F(UsbMsdTest, CreationFailuresShowTheirMessages)
{
	EXPECT_EQ(Create(0, ""), nullptr);
	EXPECT_EQ(Create(4, ""), nullptr);
	const std::string missing = m_dir.File("missing.img");
	EXPECT_EQ(Create(1, missing), nullptr);
	EXPECT_EQ(s_msd_osd, (std::vector<std::string>{"USB mass storage: No image path specified",
							 "USB mass storage: No image path specified",
							 "USB mass storage: Could not open image file '" + missing + "'"}));
	// Nothing was created on the way.
	EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(UsbMsdTest, DescriptorsPerSubtype)
{
	Image(std::vector<uint8_t>(4096, 0));
	struct Case
	{
		uint32_t subtype;
		std::vector<uint8_t> device;
		uint8_t attributes, power, subclass, protocol, interrupt_mps, interval;
		std::vector<std::string> strings; // 1, 2, 3
	};
	const Case cases[] = {
		{0, UsbGamePadHex("12 01 10 01 00 00 00 40 9B 05 34 00 00 01 01 02 03 01"), 0xC0, 0, 6, 0x50, 2, 0x20,
			{"Iomega", "USB Zip 100", "00000000000KORVU"}},
		{1, UsbGamePadHex("12 01 10 01 00 00 00 40 B4 07 02 01 00 01 01 02 03 01"), 0xC0, 0, 6, 0x50, 2, 0x20,
			{"OLYMPUS", "USB Mass Storage", "00000000000KORVU"}},
		{2, UsbGamePadHex("12 01 10 01 00 00 00 40 B4 07 02 01 00 01 01 02 03 01"), 0xC0, 0, 6, 0x50, 2, 0x20,
			{"OLYMPUS", "MOS3412", "00000000000KORVU"}},
		{3, UsbGamePadHex("12 01 10 01 00 00 00 08 4C 05 2D 00 00 01 01 02 00 01"), 0x80, 0x32, 4, 0x01, 0, 0xFF,
			{"Sony", "MSAC-US1", ""}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.subtype);
		UsbGamePadPtr dev = Create(c.subtype, m_image);
		ASSERT_NE(dev, nullptr);
		EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 6, 0x0100, 0, 18), c.device);
		const std::vector<uint8_t> config = UsbControlRead(dev.get(), 0x80, 6, 0x0200, 0, 255);
		ASSERT_EQ(config.size(), 39u);
		EXPECT_EQ(config[7], c.attributes);
		EXPECT_EQ(config[8], c.power);
		EXPECT_EQ(std::vector<uint8_t>(config.begin() + 9 + 5, config.begin() + 9 + 8),
			(std::vector<uint8_t>{0x08, c.subclass, c.protocol}));
		EXPECT_EQ(std::vector<uint8_t>(config.begin() + 18, config.begin() + 32),
			UsbGamePadHex("07 05 01 02 40 00 00 07 05 82 02 40 00 00"));
		EXPECT_EQ(std::vector<uint8_t>(config.begin() + 32, config.end()),
			(std::vector<uint8_t>{0x07, 0x05, 0x83, 0x03, c.interrupt_mps, 0x00, c.interval}));
		for (uint8_t i = 0; i < 3; i++)
			EXPECT_EQ(MsdStringDescriptor(dev.get(), i + 1), c.strings[i]) << int(i + 1);
		EXPECT_EQ(dev->product_desc, nullptr);
		EXPECT_EQ(UsbControlWrite(dev.get(), 0x00, 0x09, 1, 0), USBPacketStatus::Success);
	}
}

TEST_F(UsbMsdTest, CapacityCommandsMatchTheImageSize)
{
	struct Case
	{
		uint64_t size;
		bool ready;
		uint32_t blocks;
	};
	const Case cases[] = {{104857600, true, 204800}, {1000, true, 1}, {512, true, 1}, {0, false, 0},
		// Less than a block has no last block to report.
		{100, false, 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.size);
		Image({});
		std::filesystem::resize_file(m_image, c.size);
		UsbGamePadPtr dev = Create(0, m_image);
		ASSERT_NE(dev, nullptr);

		const Result formats = Run(dev.get(), {0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}, 252, true);
		const Result capacity = Run(dev.get(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
		ASSERT_TRUE(formats.csw.valid);
		ASSERT_TRUE(capacity.csw.valid);
		if (c.ready)
		{
			ASSERT_EQ(formats.data.size(), 12u);
			EXPECT_EQ(formats.data[3], 8);
			EXPECT_EQ(UsbMsdBE32(formats.data, 4), c.blocks);
			EXPECT_EQ(UsbMsdBE32(formats.data, 8), 0x02000200u);
			EXPECT_EQ(formats.csw.status, 0);
			ASSERT_EQ(capacity.data.size(), 8u);
			EXPECT_EQ(UsbMsdBE32(capacity.data, 0), c.blocks - 1);
			EXPECT_EQ(UsbMsdBE32(capacity.data, 4), 512u);
			EXPECT_EQ(capacity.csw.status, 0);
			EXPECT_EQ(capacity.csw.residue, 0u);
		}
		else
		{
			EXPECT_EQ(capacity.data, std::vector<uint8_t>(8, 0));
			EXPECT_EQ(capacity.csw.status, 1);
			EXPECT_EQ(formats.csw.status, 1);
			EXPECT_EQ(Sense(dev.get()), (std::vector<uint8_t>{0x02, 0xFF, 0xFF}));
		}
	}
}

TEST_F(UsbMsdTest, InquiryAndSenseHandling)
{
	Image(std::vector<uint8_t>(8192, 0));
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);
	const Result inquiry = Run(dev.get(), {0x12, 0, 0, 0, 36, 0}, 36, true);
	ASSERT_EQ(inquiry.data.size(), 36u);
	EXPECT_EQ(inquiry.data[1], 0x80);
	EXPECT_EQ(inquiry.data[2], 0x02);
	EXPECT_EQ(inquiry.data[3], 2);
	EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.end()), "IOMEGA  ZIP 100         E.08");
	EXPECT_EQ(inquiry.csw.status, 0);
	EXPECT_EQ(inquiry.csw.tag, m_tag);

	// REQUEST SENSE leaves the sense in place; any other command clears it.
	EXPECT_EQ(Sense(dev.get()), (std::vector<uint8_t>{0x06, 0x28, 0x00}));
	EXPECT_EQ(Sense(dev.get()), (std::vector<uint8_t>{0x06, 0x28, 0x00}));
	const Result ready = Run(dev.get(), {0x00, 0, 0, 0, 0, 0}, 0, false);
	EXPECT_TRUE(ready.csw.valid);
	EXPECT_EQ(ready.csw.status, 0);
	EXPECT_EQ(Sense(dev.get()), (std::vector<uint8_t>{0x00, 0x00, 0x00}));

	// A command outside the set fails with ILLEGAL REQUEST; the next good one succeeds.
	const Result unknown = Run(dev.get(), {0x55, 0, 0, 0, 0, 0}, 0, false);
	EXPECT_EQ(unknown.csw.status, 1);
	EXPECT_EQ(Sense(dev.get()), (std::vector<uint8_t>{0x05, 0x20, 0x00}));
	for (uint8_t op : {0x1B, 0x1E})
	{
		const Result r = Run(dev.get(), {op, 0, 0, 0, 0, 0}, 0, false);
		EXPECT_EQ(r.csw.status, 0) << int(op);
	}
	const Result mode = Run(dev.get(), {0x1A, 0, 0x3F, 0, 4, 0}, 4, true);
	EXPECT_EQ(mode.data, (std::vector<uint8_t>{3, 0, 0, 0}));
	EXPECT_EQ(State(dev.get())->f.last_op, 0x1A);
}

// Replies are at most a buffer long: a longer data phase carries zeros past the reply, never
// what lies beyond the buffer or what an earlier command left in it.
TEST_F(UsbMsdTest, LongRepliesCarryZerosPastTheReply)
{
	Image(UsbMsdPattern(64 * 1024));
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);

	const Result inquiry = Run(dev.get(), {0x12, 0, 0, 0, 255, 0}, 10000, true, {}, 1024);
	ASSERT_EQ(inquiry.data.size(), 10000u);
	EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "IOMEGA  ");
	EXPECT_EQ(std::vector<uint8_t>(inquiry.data.begin() + 36, inquiry.data.end()), std::vector<uint8_t>(10000 - 36, 0));
	EXPECT_EQ(inquiry.csw.status, 0);
	EXPECT_EQ(inquiry.csw.residue, 0u);
	EXPECT_LE(State(dev.get())->f.buffer_offset, usb_msd::MSD_BUFFER_SIZE);

	// MODE SENSE in one large packet: the length byte, then zeros.
	const Result mode = Run(dev.get(), {0x1A, 0, 0x3F, 0, 0, 0}, 6000, true, {}, 8192);
	ASSERT_EQ(mode.data.size(), 6000u);
	EXPECT_EQ(mode.data[0], 0xFF);
	EXPECT_EQ(std::vector<uint8_t>(mode.data.begin() + 1, mode.data.end()), std::vector<uint8_t>(5999, 0));
	EXPECT_EQ(mode.csw.status, 0);

	// After a read filled the buffer with image data, a long REQUEST SENSE carries only the sense.
	const Result read = Run(dev.get(), UsbMsdRw10(0x28, 0, 8), 4096, true);
	EXPECT_EQ(read.csw.status, 0);
	const Result sense = Run(dev.get(), {0x03, 0, 0, 0, 18, 0}, 512, true);
	ASSERT_EQ(sense.data.size(), 512u);
	EXPECT_EQ(sense.data[0], 0xF0);
	EXPECT_EQ(std::vector<uint8_t>(sense.data.begin() + 18, sense.data.end()), std::vector<uint8_t>(512 - 18, 0));
}

TEST_F(UsbMsdTest, MalformedCommandBlocksStall)
{
	Image(std::vector<uint8_t>(8192, 0));
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);
	std::vector<uint8_t> good = UsbMsdCbw(7, 0, false, {0x00, 0, 0, 0, 0, 0});
	std::vector<uint8_t> short_block(good.begin(), good.end() - 1);
	std::vector<uint8_t> bad_signature = good;
	bad_signature[0] = 0x78;
	bad_signature[1] = 0x56;
	bad_signature[2] = 0x34;
	bad_signature[3] = 0x12;
	const std::vector<uint8_t> lun1 = UsbMsdCbw(7, 0, false, {0x00, 0, 0, 0, 0, 0}, 1);
	struct Case
	{
		const char* what;
		std::vector<uint8_t> block;
		const char* message;
	};
	const Case cases[] = {
		{"30 bytes", short_block, "usb-msd: Bad CBW size"},
		{"signature", bad_signature, "usb-msd: Bad signature 12345678"},
		{"LUN 1", lun1, "usb-msd: Bad LUN 1"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		TestLogCapture log;
		UsbTestTransfer t;
		EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, c.block), USBPacketStatus::Stall);
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		EXPECT_EQ(State(dev.get())->f.phase, usb_msd::MSD_PHASE_COMMAND);
		// The device still takes the next good command block.
		const Result r = Run(dev.get(), {0x00, 0, 0, 0, 0, 0}, 0, false);
		EXPECT_EQ(r.cbw, USBPacketStatus::Success);
		EXPECT_EQ(r.csw.status, 0);
	}

	// Packets that do not fit the phase stall: a status block IN shorter than 13 bytes, an OUT while
	// the status is due, endpoints the device does not have.
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, good), USBPacketStatus::Success);
	EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 2, {}, 12), USBPacketStatus::Stall);
	EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, std::vector<uint8_t>(31, 0)), USBPacketStatus::Stall);
	EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 3, {}, 64), USBPacketStatus::Stall);
	EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 2, {}, 13), USBPacketStatus::Success);
	EXPECT_EQ(t.packet.actual_length, 13);
	EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 2, {}, 64), USBPacketStatus::Stall);
}

TEST_F(UsbMsdTest, ReadsReturnTheImageBytes)
{
	const std::vector<uint8_t> image = UsbMsdPattern(64 * 1024);
	Image(image);
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);
	auto blocks = [&](uint32_t lba, uint32_t count) {
		return std::vector<uint8_t>(image.begin() + lba * 512, image.begin() + (lba + count) * 512);
	};

	// Eight blocks in 64-byte packets: 64 data packets, then the 13-byte status block.
	const Result r10 = Run(dev.get(), UsbMsdRw10(0x28, 3, 8), 4096, true);
	EXPECT_EQ(r10.data_packets, 64);
	EXPECT_EQ(r10.data, blocks(3, 8));
	ASSERT_TRUE(r10.csw.valid);
	EXPECT_EQ(r10.csw.tag, m_tag);
	EXPECT_EQ(r10.csw.residue, 0u);
	EXPECT_EQ(r10.csw.status, 0);

	// READ(12), and a packet larger than the buffer carries consecutive image data throughout.
	const Result r12 = Run(dev.get(), UsbMsdRw12(0xA8, 100, 16), 8192, true, {}, 8192);
	EXPECT_EQ(r12.data_packets, 1);
	EXPECT_EQ(r12.data, blocks(100, 16));
	EXPECT_EQ(r12.csw.status, 0);

	// The last block of the image is inside it.
	const Result last = Run(dev.get(), UsbMsdRw10(0x28, 127, 1), 512, true, {}, 512);
	EXPECT_EQ(last.data, blocks(127, 1));
	EXPECT_EQ(last.csw.status, 0);

	// A command block without a data phase is followed directly by its status block.
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, UsbMsdCbw(0x55AA, 0, true, UsbMsdRw10(0x28, 0, 0))), USBPacketStatus::Success);
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 2, {}, 64), USBPacketStatus::Success);
	const UsbMsdCsw csw = UsbMsdParseCsw(t.Received());
	EXPECT_TRUE(csw.valid);
	EXPECT_EQ(csw.tag, 0x55AAu);
	EXPECT_EQ(csw.status, 0);
}

TEST_F(UsbMsdTest, WritesChangeOnlyTheAddressedBlocks)
{
	std::vector<uint8_t> image = UsbMsdPattern(32 * 1024);
	Image(image);
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);

	std::vector<uint8_t> two(1024);
	for (size_t i = 0; i < two.size(); i++)
		two[i] = static_cast<uint8_t>(0xA0 + i % 13);
	const Result w10 = Run(dev.get(), UsbMsdRw10(0x2A, 5, 2), 1024, false, two);
	EXPECT_EQ(w10.data_packets, 16);
	EXPECT_EQ(w10.csw.status, 0);
	EXPECT_EQ(w10.csw.residue, 0u);
	std::copy(two.begin(), two.end(), image.begin() + 5 * 512);

	const std::vector<uint8_t> one(512, 0x5C);
	const Result w12 = Run(dev.get(), UsbMsdRw12(0xAA, 63, 1), 512, false, one, 512);
	EXPECT_EQ(w12.csw.status, 0);
	std::copy(one.begin(), one.end(), image.begin() + 63 * 512);

	// On disk at once, and read back through the device.
	EXPECT_EQ(UsbMsdReadFile(m_image), image);
	const Result back = Run(dev.get(), UsbMsdRw10(0x28, 4, 4), 2048, true);
	EXPECT_EQ(back.data, std::vector<uint8_t>(image.begin() + 4 * 512, image.begin() + 8 * 512));
}

// Reads and writes that reach past the image's end fail before any I/O: the file keeps its size
// and its bytes, and the sense says the block address is out of range.
TEST_F(UsbMsdTest, TransfersPastTheEndFailWithoutGrowingTheImage)
{
	const std::vector<uint8_t> image = UsbMsdPattern(16 * 1024); // 32 blocks
	Image(image);
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);
	struct Case
	{
		const char* what;
		std::vector<uint8_t> cdb;
		uint32_t length;
		bool in;
	};
	const Case cases[] = {
		{"READ(10) over the end", UsbMsdRw10(0x28, 31, 2), 1024, true},
		{"READ(10) after the end", UsbMsdRw10(0x28, 32, 1), 512, true},
		{"WRITE(10) after the end", UsbMsdRw10(0x2A, 40, 1), 512, false},
		{"WRITE(10) over the end", UsbMsdRw10(0x2A, 30, 4), 2048, false},
		{"WRITE(12) whose block sum passes 32 bits", UsbMsdRw12(0xAA, 0xFFFFFFFF, 2), 1024, false},
		{"READ(12) longer than a 32-bit length", UsbMsdRw12(0xA8, 0, 0x00800001), 512, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const Result r = Run(dev.get(), c.cdb, c.length, c.in, std::vector<uint8_t>(c.in ? 0 : c.length, 0xEE));
		EXPECT_EQ(r.cbw, USBPacketStatus::Success);
		EXPECT_EQ(r.data_status, USBPacketStatus::Success);
		if (c.in)
		{
			EXPECT_EQ(r.data, std::vector<uint8_t>(c.length, 0));
		}
		ASSERT_TRUE(r.csw.valid);
		EXPECT_EQ(r.csw.status, 1);
		EXPECT_EQ(Sense(dev.get()), (std::vector<uint8_t>{0x05, 0x21, 0x00}));
		EXPECT_EQ(std::filesystem::file_size(m_image), image.size());
		EXPECT_EQ(UsbMsdReadFile(m_image), image);
	}
}

TEST_F(UsbMsdTest, ReadErrorsReportAMediumError)
{
	Image(UsbMsdPattern(16 * 1024));
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);
	// The image shrinks behind the device's back: the read comes up short.
	std::filesystem::resize_file(m_image, 4096);
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, UsbMsdCbw(9, 512, true, UsbMsdRw10(0x28, 20, 1))), USBPacketStatus::Success);
	EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 2, {}, 64), USBPacketStatus::Stall);
	EXPECT_EQ(t.packet.actual_length, 0);
	// The host resets the transport and asks for the sense.
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0xFF, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(State(dev.get())->f.phase, usb_msd::MSD_PHASE_COMMAND);
	EXPECT_EQ(Sense(dev.get()), (std::vector<uint8_t>{0x03, 0x11, 0x00}));
}

TEST_F(UsbMsdTest, ClassControlRequests)
{
	Image(std::vector<uint8_t>(8192, 0));
	UsbGamePadPtr dev = Create(2, m_image);
	ASSERT_NE(dev, nullptr);
	USBPacketStatus status = USBPacketStatus::Stall;
	EXPECT_EQ(UsbControlRead(dev.get(), 0xA1, 0xFE, 0, 0, 1, &status), (std::vector<uint8_t>{0}));
	EXPECT_EQ(status, USBPacketStatus::Success);
	// CLEAR_FEATURE to an endpoint is accepted.
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x02, 0x01, 0, 0x82), USBPacketStatus::Success);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x55, 0, 0), USBPacketStatus::Stall);

	// The bulk-only reset abandons a command in its data phase.
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, UsbMsdCbw(1, 4096, true, UsbMsdRw10(0x28, 0, 8))), USBPacketStatus::Success);
	EXPECT_EQ(State(dev.get())->f.phase, usb_msd::MSD_PHASE_DATA_IN);
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0xFF, 0, 0), USBPacketStatus::Success);
	EXPECT_EQ(State(dev.get())->f.phase, usb_msd::MSD_PHASE_COMMAND);
	const Result r = Run(dev.get(), {0x00, 0, 0, 0, 0, 0}, 0, false);
	EXPECT_EQ(r.csw.status, 0);
	// A bus reset does the same.
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, UsbMsdCbw(2, 4096, true, UsbMsdRw10(0x28, 0, 8))), USBPacketStatus::Success);
	usb_device_bus_reset(dev.get());
	EXPECT_EQ(State(dev.get())->f.phase, usb_msd::MSD_PHASE_COMMAND);
}

TEST_F(UsbMsdTest, MemoryStickReaderCommands)
{
	const std::vector<uint8_t> image = UsbMsdPattern(8 * 1024 + 100);
	Image(image);
	UsbGamePadPtr dev = Create(3, m_image);
	ASSERT_NE(dev, nullptr);
	auto command = [&](std::vector<uint8_t> ufi) {
		ufi.resize(12, 0);
		return UsbControlWriteData(dev.get(), 0x21, 0x00, 0, 0, ufi);
	};
	auto in = [&](int size) {
		std::vector<uint8_t> data;
		EXPECT_EQ(UsbGamePadIn(dev.get(), 2, size, &data), USBPacketStatus::Success);
		return data;
	};

	ASSERT_EQ(command({0x12, 0, 0, 0, 36}), USBPacketStatus::Success);
	const std::vector<uint8_t> inquiry = in(64);
	ASSERT_EQ(inquiry.size(), 36u);
	EXPECT_EQ(inquiry[1], 0x80);
	EXPECT_EQ(inquiry[3], 0x01);
	EXPECT_EQ(inquiry[4], 0x1F);
	EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.end()), "Sony    MSAC-US1        1.00");

	ASSERT_EQ(command({0x03, 0, 0, 0, 18}), USBPacketStatus::Success);
	const std::vector<uint8_t> sense = in(64);
	ASSERT_EQ(sense.size(), 18u);
	EXPECT_EQ(sense[0], 0x70);
	EXPECT_EQ(sense[7], 0x0A);

	ASSERT_EQ(command({0x25}), USBPacketStatus::Success);
	EXPECT_EQ(in(64), UsbGamePadHex("00 00 00 0F 00 00 02 00")); // 16 whole blocks: last block 15
	ASSERT_EQ(command({0x5A}), USBPacketStatus::Success);
	EXPECT_EQ(in(64), UsbGamePadHex("00 06 00 00 00 00 00 00"));
	for (uint8_t op : {0x00, 0x1B, 0x1D})
		EXPECT_EQ(command({op}), USBPacketStatus::Success) << int(op);

	// READ(10) from block 2: consecutive image bytes, fewer at the image's end, then none.
	ASSERT_EQ(command({0x28, 0, 0, 0, 0, 2, 0, 0, 1}), USBPacketStatus::Success);
	std::vector<uint8_t> streamed;
	for (int i = 0; i < 10; i++)
	{
		const std::vector<uint8_t> part = in(64);
		EXPECT_EQ(part.size(), 64u);
		streamed.insert(streamed.end(), part.begin(), part.end());
	}
	EXPECT_EQ(streamed, std::vector<uint8_t>(image.begin() + 1024, image.begin() + 1024 + 640));
	ASSERT_EQ(command({0x28, 0, 0, 0, 0, 16, 0, 0, 1}), USBPacketStatus::Success);
	EXPECT_EQ(in(512), std::vector<uint8_t>(image.begin() + 8192, image.end()));
	EXPECT_TRUE(in(512).empty());

	// No write path, no bulk OUT, no other class request.
	TestLogCapture log;
	EXPECT_EQ(command({0x2A, 0, 0, 0, 0, 0, 0, 0, 1}), USBPacketStatus::Stall);
	EXPECT_TRUE(log.Contains("usb-msd: Unhandled MSAC command : 2a"));
	EXPECT_EQ(UsbGamePadOut(dev.get(), 1, std::vector<uint8_t>(31, 0)), USBPacketStatus::Stall);
	USBPacketStatus status = USBPacketStatus::Success;
	UsbControlRead(dev.get(), 0xA1, 0xFE, 0, 0, 1, &status);
	EXPECT_EQ(status, USBPacketStatus::Stall);
	EXPECT_EQ(UsbMsdReadFile(m_image), image);
}

TEST_F(UsbMsdTest, StateRoundTripKeepsTheSavedBlock)
{
	Image(UsbMsdPattern(16 * 1024));
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);
	// In the middle of a read: two of eight packets moved.
	UsbTestTransfer t;
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_OUT, 1, UsbMsdCbw(0xCAFE, 1024, true, UsbMsdRw10(0x28, 2, 2))), USBPacketStatus::Success);
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 2, {}, 64), USBPacketStatus::Success);
	ASSERT_EQ(t.Run(dev.get(), USB_TOKEN_IN, 2, {}, 64), USBPacketStatus::Success);

	const std::vector<uint8_t> saved = Save(dev.get());
	ASSERT_EQ(saved.size(), sizeof(usb_msd::MsdSaved));
	EXPECT_EQ(saved[16], usb_msd::MSD_PHASE_DATA_IN);
	EXPECT_EQ(UsbMsdLE32(saved, 20), 1024u - 128u); // data still to move
	EXPECT_EQ(UsbMsdLE32(saved, 24), 0xCAFEu); // tag
	EXPECT_EQ(UsbMsdLE32(saved, 28), 1u); // file transfer
	EXPECT_EQ(UsbMsdLE32(saved, 36), 128u); // buffer offset
	EXPECT_EQ(saved[4154], 0x28); // last operation
	EXPECT_EQ(UsbMsdLE32(saved, 4156), 0xCAFEu); // status block tag

	// Another command changes the device; the load brings every saved field back.
	usb_device_bus_reset(dev.get());
	const Result r = Run(dev.get(), {0x12, 0, 0, 0, 36, 0}, 36, true);
	EXPECT_EQ(r.csw.status, 0);
	ASSERT_TRUE(Load(dev.get(), saved));
	EXPECT_EQ(Save(dev.get()), saved);
	EXPECT_TRUE(s_msd_osd.empty());
	EXPECT_EQ(m_port.detaches, 0);
}

TEST_F(UsbMsdTest, StateLoadChecksItsValues)
{
	Image(UsbMsdPattern(16 * 1024));
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);
	const std::vector<uint8_t> good = Save(dev.get());
	struct Case
	{
		const char* what;
		size_t offset;
		uint32_t value;
		bool accepted;
	};
	const Case cases[] = {
		{"phase 3", 16, 3, true},
		{"phase 4", 16, 4, false},
		{"buffer offset 4096", 36, 4096, true},
		{"buffer offset 4097", 36, 4097, false},
		{"buffer offset far out", 36, 0x80000000u, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> state = good;
		if (c.offset == 16)
			state[16] = static_cast<uint8_t>(c.value);
		else
			std::memcpy(state.data() + c.offset, &c.value, 4);
		EXPECT_EQ(Load(dev.get(), state), c.accepted);
	}
	// A short state zeroes the block and fails.
	std::vector<uint8_t> short_state(good.begin(), good.begin() + 100);
	EXPECT_FALSE(Load(dev.get(), short_state));
	EXPECT_EQ(State(dev.get())->f.phase, 0);
	EXPECT_EQ(State(dev.get())->f.last_op, 0);
}

TEST_F(UsbMsdTest, StateLoadAfterTheImageChangedReattaches)
{
	Image(UsbMsdPattern(16 * 1024));
	UsbGamePadPtr dev = Create(0, m_image);
	ASSERT_NE(dev, nullptr);
	const std::vector<uint8_t> saved = Save(dev.get());

	// An unchanged image loads quietly.
	ASSERT_TRUE(Load(dev.get(), saved));
	EXPECT_TRUE(s_msd_osd.empty());
	EXPECT_EQ(m_port.detaches, 0);

	// The image is touched between the save and the load.
	const auto when = std::filesystem::last_write_time(m_image);
	std::filesystem::last_write_time(m_image, when + std::chrono::seconds(120));
	const int attaches = m_port.attaches;
	ASSERT_TRUE(Load(dev.get(), saved));
	EXPECT_EQ(s_msd_osd, std::vector<std::string>{"Modification time to USB mass storage image changed, reattaching."});
	EXPECT_EQ(m_port.detaches, 1);
	EXPECT_EQ(m_port.attaches, attaches + 1);
	// The next save records the image's new time, and loading that is quiet again.
	const std::vector<uint8_t> resaved = Save(dev.get());
	EXPECT_NE(resaved, saved);
	s_msd_osd.clear();
	ASSERT_TRUE(Load(dev.get(), resaved));
	EXPECT_TRUE(s_msd_osd.empty());
}
