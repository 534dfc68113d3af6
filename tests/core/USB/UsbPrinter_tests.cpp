// The photo printer through its packets: device ID and port status, the status replies, size
// commands and where picture bytes land in the bitmap, pictures sent in several packets read back
// by the project's BMP reader, exclusive file names, pictures without pixels or with too much data,
// and the saved fields with the removal of a picture cut off by a state load.

#include "core/USB/UsbPrinter.h"

#include "common/MemorySettingsInterface.h"
#include "common/RGBA8Image.h"
#include "core/EmuFolders.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/USB/UsbMsdTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
	struct PrinterOsd
	{
		std::string key;
		std::string message;
		char32_t icon;
	};
	std::vector<PrinterOsd> s_printer_osd;

	class UsbPrinterTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			m_saved_snapshots = EmuFolders::Snapshots;
			EmuFolders::Snapshots = m_dir.Path().string();
			s_printer_osd.clear();
			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string key, std::string message, float, char32_t icon) {
				s_printer_osd.push_back({std::move(key), std::move(message), icon});
			};
			VMHooks::Install(table);
		}

		void TearDown() override
		{
			VMHooks::Clear();
			EmuFolders::Snapshots = m_saved_snapshots;
		}

		UsbGamePadPtr Create(uint32_t subtype = 0)
		{
			UsbGamePadPtr dev(m_proxy.CreateDevice(m_si, 0, subtype));
			if (dev)
				m_port.Plug(dev.get());
			return dev;
		}

		static usb_printer::PrinterState* State(USBDevice* dev) { return static_cast<usb_printer::PrinterState*>(dev); }

		static void Out(USBDevice* dev, std::vector<uint8_t> bytes)
		{
			UsbTestTransfer t;
			EXPECT_EQ(t.Run(dev, USB_TOKEN_OUT, 1, std::move(bytes)), USBPacketStatus::Success);
			EXPECT_EQ(t.packet.actual_length, static_cast<int32_t>(t.buffer.size()));
		}

		static std::vector<uint8_t> In(USBDevice* dev)
		{
			std::vector<uint8_t> data;
			EXPECT_EQ(UsbGamePadIn(dev, 2, 64, &data), USBPacketStatus::Success);
			return data;
		}

		static std::vector<uint8_t> SizeCommand(uint16_t width, uint16_t height)
		{
			std::vector<uint8_t> c = {0x00, 0x00, 0x00, 0x00, 0xA7, 0x00, 0, 0, 0, static_cast<uint8_t>(width >> 8),
				static_cast<uint8_t>(width), static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
			c.resize(16, 0);
			return c;
		}

		static std::vector<uint8_t> DataCommand(uint16_t length)
		{
			std::vector<uint8_t> c = {0x1B, 0xEA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(length >> 8),
				static_cast<uint8_t>(length)};
			c.resize(16, 0);
			return c;
		}

		static std::vector<uint8_t> EndCommand() { return {0x1B, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}; }

		// The picture's bytes in data blocks of `block` bytes, each sent in packets of `packet` bytes.
		static void SendPicture(USBDevice* dev, const std::vector<uint8_t>& rgb, size_t block, size_t packet)
		{
			for (size_t at = 0; at < rgb.size(); at += block)
			{
				const size_t n = std::min(block, rgb.size() - at);
				Out(dev, DataCommand(static_cast<uint16_t>(n)));
				for (size_t sent = 0; sent < n; sent += packet)
				{
					const size_t k = std::min(packet, n - sent);
					Out(dev, std::vector<uint8_t>(rgb.begin() + at + sent, rgb.begin() + at + sent + k));
				}
				EXPECT_EQ(State(dev)->printing, 0);
			}
		}

		std::vector<std::string> Files() const
		{
			std::vector<std::string> names;
			for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
				names.push_back(e.path().filename().string());
			std::sort(names.begin(), names.end());
			return names;
		}

		std::vector<uint8_t> Save(USBDevice* dev)
		{
			std::vector<uint8_t> state;
			EXPECT_TRUE(UsbSaveDevice(m_proxy, dev, &state));
			return state;
		}

		bool Load(USBDevice* dev, const std::vector<uint8_t>& state) { return UsbLoadDevice(m_proxy, dev, state); }

		TestTempDir m_dir{"usb_printer"};
		std::string m_saved_snapshots;
		MemorySettingsInterface m_si;
		usb_printer::PrinterDevice m_proxy;
		UsbTestPort m_port;
	};

	// A picture of width × height pixels whose bytes are R, G, B per pixel, rows top first.
	std::vector<uint8_t> PrinterPicture(uint32_t width, uint32_t height)
	{
		std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
		for (size_t i = 0; i < rgb.size(); i++)
			rgb[i] = static_cast<uint8_t>(i * 37 + 11);
		return rgb;
	}

	std::string PrinterTimeStamp(std::time_t t)
	{
		std::tm local = {};
		localtime_r(&t, &local);
		char stamp[64];
		std::strftime(stamp, sizeof(stamp), "%Y_%m_%d_%H_%M_%S", &local);
		return stamp;
	}
} // namespace

TEST_F(UsbPrinterTest, TypeDescriptorsAndSubtypes)
{
	EXPECT_STREQ(m_proxy.Name(), "Printer");
	EXPECT_STREQ(m_proxy.TypeName(), "printer");
	EXPECT_STREQ(m_proxy.IconName(), "\u2452");
	ASSERT_EQ(m_proxy.SubTypes().size(), 1u);
	EXPECT_STREQ(m_proxy.SubTypes()[0], "Sony DPP-MP1");
	EXPECT_TRUE(m_proxy.Settings(0).empty());
	EXPECT_TRUE(m_proxy.Bindings(0).empty());
	EXPECT_EQ(Create(1), nullptr);

	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	EXPECT_STREQ(dev->product_desc, "USB printer");
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 6, 0x0100, 0, 18), UsbGamePadHex("12 01 10 01 00 00 00 08 4C 05 65 00 04 02 01 02 00 01"));
	EXPECT_EQ(UsbControlRead(dev.get(), 0x80, 6, 0x0200, 0, 255),
		UsbGamePadHex("09 02 20 00 01 01 00 C0 00 09 04 00 00 02 07 01 02 00 07 05 01 02 40 00 00 07 05 82 02 40 00 00"));
}

TEST_F(UsbPrinterTest, DeviceIdAndPortStatus)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	const std::string id = "MFG:SONY;MDL:DPP-MP1;DES:SONYDPP-MP1;CMD:SONY-Original;CLS:PRINTER";
	const std::vector<uint8_t> reply = UsbControlRead(dev.get(), 0xA1, 0x00, 0, 0, 1024);
	ASSERT_EQ(reply.size(), 68u);
	EXPECT_EQ(reply[0], 0x00);
	EXPECT_EQ(reply[1], 0x44);
	EXPECT_EQ(std::string(reply.begin() + 2, reply.end()), id);
	// A short request gets its length: the text is cut to fit.
	const std::vector<uint8_t> cut = UsbControlRead(dev.get(), 0xA1, 0x00, 0, 0, 10);
	ASSERT_EQ(cut.size(), 10u);
	EXPECT_EQ(std::string(cut.begin() + 2, cut.begin() + 9), "MFG:SON");
	EXPECT_EQ(UsbControlRead(dev.get(), 0xA1, 0x01, 0, 0, 1), (std::vector<uint8_t>{0x18}));
	// Other class requests are accepted without data.
	EXPECT_EQ(UsbControlWrite(dev.get(), 0x21, 0x02, 0, 0), USBPacketStatus::Success);
}

TEST_F(UsbPrinterTest, StatusRequestsGetTheirReplies)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	struct Case
	{
		const char* request;
		size_t length;
		const char* reply; // the leading bytes; the rest are zero
	};
	const Case cases[] = {
		{"1B E0 00 00 00 0E 00", 14, "0D 00 00 00 00 40 00 01 24 38 03 F2 02 74"},
		{"1B CF 00 00 01 00 00 00 00 2D 00", 45, "00 00 00 29 01"},
		{"1B CF 00 00 02 00 00 00 00 16 00", 22, "00 00 00 12 02 00 40 00 00 40 00 00 00 00 00 00 00 00 0E 00 00 07"},
		{"1B CF 00 00 03 00 00 00 00 16 00", 22, "00 00 00 12 03 00 20 00 00 20 00 00 00 00 00 00 00 00 07 00 00 04"},
		{"1B CF 00 00 04 00 00 00 00 0E 00", 14, "00 00 00 0A 04 00 00 18 01 01 01 00 02 00"},
		{"1B CF 00 00 05 00 00 00 00 12 00", 18, "00 00 00 0E 05 00 02 74 03 F2"},
		{"1B 12 01 00 00 19 00", 25, "02 C0 00 15 03 F2 02 74 03 F2 02 74 01 33 00 00 15 01 03 23 30 31 2E 30 30"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.request);
		std::vector<uint8_t> request = UsbGamePadHex(c.request);
		request.resize(64, 0);
		Out(dev.get(), request);
		std::vector<uint8_t> expected = UsbGamePadHex(c.reply);
		expected.resize(c.length, 0);
		EXPECT_EQ(In(dev.get()), expected);
		// Answered once.
		EXPECT_TRUE(In(dev.get()).empty());
	}
	// A request that differs in a compared byte, or a packet too short to be a command, gets nothing.
	Out(dev.get(), UsbGamePadHex("1B CF 00 00 01 00 00 00 00 2D 01"));
	EXPECT_TRUE(In(dev.get()).empty());
	Out(dev.get(), UsbGamePadHex("1B E0 00"));
	EXPECT_TRUE(In(dev.get()).empty());
	// Any other PID stalls.
	UsbTestTransfer t;
	EXPECT_EQ(t.Run(dev.get(), USB_TOKEN_SETUP, 1, std::vector<uint8_t>(8, 0)), USBPacketStatus::Stall);
}

TEST_F(UsbPrinterTest, SizeCommandsLayOutTheFile)
{
	struct Case
	{
		uint16_t width, height;
		int32_t stride;
		uint64_t file_size;
	};
	const Case cases[] = {{3, 2, 12, 50}, {1, 1, 4, 30}, {1, 3, 4, 38}, {5, 3, 16, 74}, {4, 2, 12, 50}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
		UsbGamePadPtr dev = Create();
		ASSERT_NE(dev, nullptr);
		TestLogCapture log;
		Out(dev.get(), SizeCommand(c.width, c.height));
		EXPECT_TRUE(log.Contains("Printer: Sony: Size=" + std::to_string(c.width) + "x" + std::to_string(c.height)));
		const std::string path = State(dev.get())->print_path;
		ASSERT_FALSE(path.empty());
		EXPECT_EQ(State(dev.get())->row_stride, c.stride);
		EXPECT_EQ(std::filesystem::file_size(path), c.file_size);

		// The first pixel's red, green and blue land in the top row (last in the file), as B, G, R.
		Out(dev.get(), DataCommand(3));
		Out(dev.get(), {0x11, 0x22, 0x33});
		EXPECT_EQ(State(dev.get())->printing, 0);
		Out(dev.get(), EndCommand());
		EXPECT_TRUE(State(dev.get())->print_path.empty());

		const std::vector<uint8_t> file = UsbMsdReadFile(path);
		ASSERT_EQ(file.size(), c.file_size);
		EXPECT_EQ(std::string(file.begin(), file.begin() + 2), "BM");
		EXPECT_EQ(UsbMsdLE32(file, 2), c.file_size);
		EXPECT_EQ(UsbMsdLE32(file, 10), 26u);
		EXPECT_EQ(UsbMsdLE32(file, 14), 12u);
		EXPECT_EQ(file[18] | (file[19] << 8), c.width);
		EXPECT_EQ(file[20] | (file[21] << 8), c.height);
		EXPECT_EQ(file[22], 1);
		EXPECT_EQ(file[24], 24);
		const size_t top = 26 + static_cast<size_t>(c.height - 1) * c.stride;
		EXPECT_EQ(file[top + 2], 0x11);
		EXPECT_EQ(file[top + 1], 0x22);
		EXPECT_EQ(file[top + 0], 0x33);
		// Everything else, padding included, is zero.
		size_t nonzero = 0;
		for (size_t i = 26; i < file.size(); i++)
			nonzero += file[i] != 0;
		EXPECT_EQ(nonzero, 3u);
		std::filesystem::remove(path);
	}
}

TEST_F(UsbPrinterTest, PictureSentInSeveralPacketsReadsBack)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	constexpr uint32_t width = 7;
	constexpr uint32_t height = 5;
	const std::vector<uint8_t> rgb = PrinterPicture(width, height); // 105 bytes
	Out(dev.get(), SizeCommand(width, height));
	const std::string path = State(dev.get())->print_path;
	ASSERT_EQ(s_printer_osd.size(), 1u);
	EXPECT_EQ(s_printer_osd[0].key, "USBPrinterOpen");
	EXPECT_EQ(s_printer_osd[0].icon, U'\uF0C7');
	EXPECT_EQ(s_printer_osd[0].message, "Printer saving to '" + std::filesystem::path(path).filename().string() + "'...");

	// A block of 100 bytes as 64 + 36: printing goes on after the first packet only.
	Out(dev.get(), DataCommand(100));
	Out(dev.get(), std::vector<uint8_t>(rgb.begin(), rgb.begin() + 64));
	EXPECT_EQ(State(dev.get())->printing, 1);
	EXPECT_TRUE(In(dev.get()).empty()); // nothing while printing
	Out(dev.get(), std::vector<uint8_t>(rgb.begin() + 64, rgb.begin() + 100));
	EXPECT_EQ(State(dev.get())->printing, 0);
	SendPicture(dev.get(), std::vector<uint8_t>(rgb.begin() + 100, rgb.end()), 16, 2);
	Out(dev.get(), EndCommand());

	RGBA8Image image;
	ASSERT_TRUE(image.LoadFromFile(path));
	ASSERT_EQ(image.GetWidth(), width);
	ASSERT_EQ(image.GetHeight(), height);
	for (uint32_t y = 0; y < height; y++)
	{
		for (uint32_t x = 0; x < width; x++)
		{
			const size_t i = (static_cast<size_t>(y) * width + x) * 3;
			const uint32_t expected = rgb[i] | (rgb[i + 1] << 8) | (rgb[i + 2] << 16) | 0xFF000000u;
			EXPECT_EQ(image.GetRow(y)[x], expected) << x << "," << y;
		}
	}

	// A block announced as 100 bytes but sent as one 128-byte packet also ends printing.
	Out(dev.get(), SizeCommand(64, 2));
	Out(dev.get(), DataCommand(100));
	Out(dev.get(), std::vector<uint8_t>(128, 0x40));
	EXPECT_EQ(State(dev.get())->printing, 0);
	EXPECT_EQ(State(dev.get())->byte_counter, 128);
	// While printing, a packet that looks like a status request is picture data.
	Out(dev.get(), DataCommand(7));
	std::vector<uint8_t> lookalike = UsbGamePadHex("1B E0 00 00 00 0E 00");
	lookalike.resize(6);
	Out(dev.get(), lookalike);
	EXPECT_EQ(State(dev.get())->printing, 1);
	EXPECT_TRUE(In(dev.get()).empty());
}

TEST_F(UsbPrinterTest, PrintsWithinOneSecondGetTheirOwnFiles)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	auto print = [&](uint8_t shade) {
		Out(dev.get(), SizeCommand(2, 2));
		const std::string path = State(dev.get())->print_path;
		SendPicture(dev.get(), std::vector<uint8_t>(12, shade), 12, 12);
		Out(dev.get(), EndCommand());
		return path;
	};

	// Two prints back to back: two files, whatever second they fall in.
	const std::string first = print(0x10);
	const std::string second = print(0x20);
	ASSERT_FALSE(first.empty());
	ASSERT_FALSE(second.empty());
	EXPECT_NE(first, second);
	EXPECT_EQ(UsbMsdReadFile(first)[26], 0x10);
	EXPECT_EQ(UsbMsdReadFile(second)[26], 0x20);
	for (const std::string& path : {first, second})
		std::filesystem::remove(path);

	// Every plain name of the coming seconds is taken: the prints get numbered names instead and
	// the existing files are left alone.
	const std::time_t now = std::time(nullptr);
	std::vector<std::string> taken;
	for (std::time_t t = now - 1; t <= now + 30; t++)
	{
		taken.push_back(m_dir.File("print_" + PrinterTimeStamp(t) + ".bmp"));
		ASSERT_TRUE(UsbMsdWriteFile(taken.back(), {'t', 'a', 'k', 'e', 'n'}));
	}
	const std::string third = print(0x30);
	const std::string fourth = print(0x40);
	EXPECT_NE(third, fourth);
	for (const std::string& path : {third, fourth})
	{
		SCOPED_TRACE(path);
		const std::string name = std::filesystem::path(path).filename().string();
		EXPECT_TRUE(name.ends_with("_1.bmp") || name.ends_with("_2.bmp"));
		EXPECT_EQ(std::filesystem::file_size(path), 26u + 2 * 8);
	}
	for (const std::string& path : taken)
		EXPECT_EQ(UsbMsdReadFile(path), (std::vector<uint8_t>{'t', 'a', 'k', 'e', 'n'}));
}

TEST_F(UsbPrinterTest, PicturesWithoutPixelsOrWithTooMuchData)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	TestLogCapture log;
	// No pixels: nothing is written and the data is consumed.
	for (auto [w, h] : {std::pair{0, 5}, std::pair{4, 0}})
	{
		Out(dev.get(), SizeCommand(static_cast<uint16_t>(w), static_cast<uint16_t>(h)));
		EXPECT_TRUE(State(dev.get())->print_path.empty());
		SendPicture(dev.get(), std::vector<uint8_t>(30, 0x55), 30, 16);
		Out(dev.get(), EndCommand());
	}
	EXPECT_TRUE(Files().empty());

	// More data than a 2 × 1 picture holds: the rest of the packet is dropped with the log line.
	Out(dev.get(), SizeCommand(2, 1));
	const std::string path = State(dev.get())->print_path;
	Out(dev.get(), DataCommand(12));
	Out(dev.get(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
	EXPECT_TRUE(log.Contains("Printer: Sony: error: pos_out=0x")) << log.Text();
	EXPECT_EQ(State(dev.get())->printing, 0);
	Out(dev.get(), EndCommand());
	EXPECT_EQ(UsbMsdReadFile(path), (std::vector<uint8_t>{'B', 'M', 34, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0,
										2, 0, 1, 0, 1, 0, 24, 0, 3, 2, 1, 6, 5, 4, 0, 0}));
}

TEST_F(UsbPrinterTest, UnopenableFileIsReportedAndTheDataConsumed)
{
	EmuFolders::Snapshots = m_dir.File("missing");
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	Out(dev.get(), SizeCommand(2, 2));
	ASSERT_EQ(s_printer_osd.size(), 1u);
	EXPECT_EQ(s_printer_osd[0].key, "USBPrinterOpen");
	EXPECT_EQ(s_printer_osd[0].icon, U'\uF071');
	EXPECT_EQ(s_printer_osd[0].message.rfind("Failed to open '" + m_dir.File("missing") + "/print_", 0), 0u)
		<< s_printer_osd[0].message;
	SendPicture(dev.get(), std::vector<uint8_t>(12, 1), 12, 12);
	EXPECT_EQ(State(dev.get())->byte_counter, 12);
	Out(dev.get(), EndCommand());
	EXPECT_TRUE(Files().empty());
}

TEST_F(UsbPrinterTest, StateRoundTripKeepsTheFields)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	Out(dev.get(), SizeCommand(9, 4));
	Out(dev.get(), DataCommand(60));
	Out(dev.get(), std::vector<uint8_t>(20, 7));
	const std::vector<uint8_t> saved = Save(dev.get());
	// Marker, then model, printing, 65 command bytes and the six counters.
	ASSERT_EQ(saved.size(), 4 + 13 + 4 + 4 + 65 + 4 * 6);
	EXPECT_EQ(std::string(saved.begin() + 4, saved.begin() + 17), "PrinterDevice");
	EXPECT_EQ(UsbMsdLE32(saved, 21), 1u); // printing
	EXPECT_EQ(saved[25], 7); // the last packet's bytes
	const size_t counters = 25 + 65;
	EXPECT_EQ(UsbMsdLE32(saved, counters), 20u); // command length
	EXPECT_EQ(UsbMsdLE32(saved, counters + 4), 9u);
	EXPECT_EQ(UsbMsdLE32(saved, counters + 8), 4u);
	EXPECT_EQ(UsbMsdLE32(saved, counters + 12), 28u);
	EXPECT_EQ(UsbMsdLE32(saved, counters + 16), 40u);
	EXPECT_EQ(UsbMsdLE32(saved, counters + 20), 20u);

	// The picture in progress is abandoned by the load: its file goes, with the warning.
	const std::string path = State(dev.get())->print_path;
	ASSERT_TRUE(std::filesystem::exists(path));
	Out(dev.get(), std::vector<uint8_t>(40, 9));
	TestLogCapture log;
	ASSERT_TRUE(Load(dev.get(), saved));
	EXPECT_TRUE(log.Contains("Removing incomplete printer file '" + path + "'"));
	EXPECT_FALSE(std::filesystem::exists(path));
	EXPECT_TRUE(State(dev.get())->print_path.empty());
	EXPECT_EQ(Save(dev.get()), saved);
	// The rest of the picture is counted but goes nowhere.
	Out(dev.get(), std::vector<uint8_t>(40, 9));
	EXPECT_EQ(State(dev.get())->byte_counter, 60);
	EXPECT_EQ(State(dev.get())->printing, 0);
	EXPECT_TRUE(Files().empty());

	// A state without the marker, or of another model, is refused.
	std::vector<uint8_t> unmarked = saved;
	unmarked[4] = 'X';
	EXPECT_FALSE(Load(dev.get(), unmarked));
	std::vector<uint8_t> other_model = saved;
	other_model[17] = 1;
	EXPECT_FALSE(Load(dev.get(), other_model));
	EXPECT_FALSE(Load(dev.get(), std::vector<uint8_t>(saved.begin(), saved.begin() + 30)));
}

TEST_F(UsbPrinterTest, ResetKeepsThePartialPictureAndDestructionRemovesIt)
{
	UsbGamePadPtr dev = Create();
	ASSERT_NE(dev, nullptr);
	Out(dev.get(), SizeCommand(2, 2));
	const std::string kept = State(dev.get())->print_path;
	Out(dev.get(), DataCommand(12));
	Out(dev.get(), std::vector<uint8_t>(6, 3));
	usb_device_bus_reset(dev.get());
	EXPECT_EQ(State(dev.get())->printing, 0);
	EXPECT_TRUE(State(dev.get())->print_path.empty());
	EXPECT_TRUE(std::filesystem::exists(kept));

	Out(dev.get(), SizeCommand(2, 2));
	const std::string removed = State(dev.get())->print_path;
	ASSERT_NE(removed, kept);
	TestLogCapture log;
	dev.reset();
	EXPECT_TRUE(log.Contains("Removing incomplete printer file '" + removed + "'"));
	EXPECT_FALSE(std::filesystem::exists(removed));
	EXPECT_TRUE(std::filesystem::exists(kept));
}
