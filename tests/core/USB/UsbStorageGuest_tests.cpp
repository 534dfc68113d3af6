// The mass storage device and the photo printer on the OHCI controller through the USB front,
// driven by the test guest driver: enumeration of every subtype; a FAT image made by mkfs.fat with
// a file copied in by mcopy, read, changed and checked again by fsck.fat and mtools; transfers past
// the image's end; the memory-stick reader's stream; save states that reattach after the image
// changed or drop a device whose saved values are out of range.

#include "tests/core/USB/OhciGuestFixture.h"
#include "tests/support/TestHost.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/StateWrapper.h"
#include "core/USB/DeviceProxy.h"
#include "core/USB/OHCI.h"
#include "core/USB/USB.h"
#include "core/USB/USBHost.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/TestPcap.h"
#include "tests/TestTempDir.h"
#include "tests/core/USB/UsbMsdTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{
	// Configured port 0 (USB1) sits in root port 1.
	constexpr uint32_t STORAGE_ROOT_PORT = 1;
	constexpr uint8_t STORAGE_ADDRESS = 5;

	std::vector<std::string> s_storage_osd;

	// Runs a shell command; its exit status (-1 when it could not run). The FAT tools live in
	// the system folders, which an unprivileged PATH may lack.
	int StorageShell(const std::string& command)
	{
		const int status = std::system(("PATH=\"$PATH:/usr/sbin:/sbin\"; " + command).c_str());
		return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
	}

	class UsbStorageGuestTest : public OhciGuestFixture
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			OhciGuestFixture::SetUp();
			{
				auto lock = Host::GetSettingsLock();
				m_saved_layer = TestHost::SwapBaseSettingsLayer(&m_settings);
			}
			s_storage_osd.clear();
			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string, std::string message, float, char32_t) {
				s_storage_osd.push_back(std::move(message));
			};
			VMHooks::Install(table);
		}

		void TearDown() override
		{
			OhciGuestFixture::TearDown();
			VMHooks::Clear();
			auto lock = Host::GetSettingsLock();
			TestHost::SwapBaseSettingsLayer(m_saved_layer);
		}

		// Opens USB with the device in USB1 and nothing in USB2, and starts the guest driver.
		bool Open(int32_t type, uint32_t subtype) { return OpenGuest(type, subtype); }

		bool OpenMsd(uint32_t subtype, const std::string& image)
		{
			const char* keys[] = {"Msd_ImagePathMsd", "Msd_ImagePathOlympusCamera", "Msd_ImagePathOlympusMD",
				"Msd_ImagePathMsac"};
			m_settings.SetStringValue("USB1", "Type", "Msd");
			m_settings.SetIntValue("USB1", "Msd_subtype", static_cast<int>(subtype));
			m_settings.SetStringValue("USB1", keys[subtype], image.c_str());
			return Open(USB::DEVTYPE_MSD, subtype);
		}

		struct Enumerated
		{
			std::vector<uint8_t> device;
			std::vector<uint8_t> config;
			std::string product;
			bool configured = false;
		};

		Enumerated Enumerate()
		{
			const GuestEnumeration g = EnumerateDevice(STORAGE_ROOT_PORT, STORAGE_ADDRESS);
			m_mps0 = g.mps0;
			Enumerated e{g.device, g.config, {}, g.configured};
			for (size_t i = 2; i + 1 < g.product.size(); i += 2)
				e.product.push_back(static_cast<char>(g.product[i]));
			return e;
		}

		struct Command
		{
			bool ok = false; // every transfer went through
			std::vector<uint8_t> data;
			UsbMsdCsw csw;
		};

		// One bulk-only command: the command block and data OUT on endpoint 1, data IN and the status
		// block on endpoint 2 (bulk endpoints on the periodic list, 64-byte packets).
		Command Scsi(const std::vector<uint8_t>& cdb, uint32_t length, bool in, const std::vector<uint8_t>& out = {})
		{
			Command c;
			OhciTestGuest::Driver& d = *m_driver;
			m_tag++;
			auto cbw = d.InterruptOut(STORAGE_ADDRESS, 1, 64, UsbMsdCbw(m_tag, length, in, cdb), 20);
			if (!cbw || !cbw->Ok())
				return c;
			if (length && in)
			{
				auto data = d.InterruptIn(STORAGE_ADDRESS, 2, 64, length, 20);
				if (!data || !data->Ok())
					return c;
				c.data = data->data;
			}
			else if (length)
			{
				auto data = d.InterruptOut(STORAGE_ADDRESS, 1, 64, out, static_cast<int>(out.size() / 64) + 20);
				if (!data || !data->Ok())
					return c;
			}
			auto csw = d.InterruptIn(STORAGE_ADDRESS, 2, 64, 64, 20);
			if (!csw || !csw->Ok())
				return c;
			c.csw = UsbMsdParseCsw(csw->data);
			c.ok = c.csw.valid && c.csw.tag == m_tag;
			return c;
		}

		// Reads blocks in commands of at most 8 blocks (one transfer descriptor spans two pages at
		// most), by READ(12) when asked.
		std::vector<uint8_t> ReadBlocks(uint32_t lba, uint32_t count, bool read12 = false)
		{
			std::vector<uint8_t> out;
			while (count > 0)
			{
				const uint32_t n = std::min<uint32_t>(count, 8);
				const Command c = Scsi(read12 ? UsbMsdRw12(0xA8, lba, n) : UsbMsdRw10(0x28, lba, static_cast<uint16_t>(n)),
					n * 512, true);
				EXPECT_TRUE(c.ok);
				EXPECT_EQ(c.csw.status, 0);
				if (!c.ok)
					return {};
				out.insert(out.end(), c.data.begin(), c.data.end());
				lba += n;
				count -= n;
			}
			return out;
		}

		std::vector<uint8_t> Sense()
		{
			const Command c = Scsi({0x03, 0, 0, 0, 18, 0}, 18, true);
			EXPECT_TRUE(c.ok);
			return c.data.size() == 18 ? std::vector<uint8_t>{c.data[2], c.data[12], c.data[13]} : std::vector<uint8_t>{};
		}

		bool Load(const std::vector<uint8_t>& state)
		{
			StateWrapper::ReadOnlyMemoryStream stream(state.data(), static_cast<uint32_t>(state.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			return USB::DoState(sw);
		}

		USBDevice* Plugged() { return USB::GetController()->rhport[STORAGE_ROOT_PORT].port.dev; }

		// A FAT image of `kib` KiB made by mkfs.fat, with the given files copied in by mcopy.
		bool MakeFatImage(const std::string& image, int kib, const std::vector<std::pair<std::string, std::string>>& files)
		{
			if (StorageShell("mkfs.fat -C -n KORVUTEST " + image + " " + std::to_string(kib) + " > /dev/null") != 0)
				return false;
			for (const auto& [name, text] : files)
			{
				const std::string host = m_dir.File(name);
				if (!UsbMsdWriteFile(host, std::vector<uint8_t>(text.begin(), text.end())) ||
					StorageShell("MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " + host + " ::" + name) != 0)
					return false;
			}
			return true;
		}

		TestTempDir m_dir{"usb_storage"};
		MemorySettingsInterface m_settings;
		SettingsInterface* m_saved_layer = nullptr;
		uint32_t m_mps0 = 8;
		uint32_t m_tag = 0x4000;
	};

	uint32_t StorageLE16(const std::vector<uint8_t>& v, size_t at)
	{
		return v[at] | (v[at + 1] << 8);
	}
} // namespace

TEST_F(UsbStorageGuestTest, EveryDeviceEnumerates)
{
	const std::string image = m_dir.File("blank.img");
	ASSERT_TRUE(UsbMsdWriteFile(image, std::vector<uint8_t>(64 * 1024, 0)));
	struct Case
	{
		int32_t type;
		uint32_t subtype;
		uint16_t vendor, product_id;
		const char* product;
		uint8_t interface_class;
		size_t config_length;
	};
	const Case cases[] = {
		{USB::DEVTYPE_MSD, 0, 0x059B, 0x0034, "USB Zip 100", 8, 39},
		{USB::DEVTYPE_MSD, 1, 0x07B4, 0x0102, "USB Mass Storage", 8, 39},
		{USB::DEVTYPE_MSD, 2, 0x07B4, 0x0102, "MOS3412", 8, 39},
		{USB::DEVTYPE_MSD, 3, 0x054C, 0x002D, "MSAC-US1", 8, 39},
		{USB::DEVTYPE_PRINTER, 0, 0x054C, 0x0065, "USB printer", 7, 32},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.type << "/" << c.subtype);
		if (c.type == USB::DEVTYPE_MSD)
			ASSERT_TRUE(OpenMsd(c.subtype, image));
		else
			ASSERT_TRUE(Open(c.type, c.subtype));
		ASSERT_NE(Plugged(), nullptr);
		const Enumerated e = Enumerate();
		ASSERT_EQ(e.device.size(), 18u);
		EXPECT_EQ(StorageLE16(e.device, 8), c.vendor);
		EXPECT_EQ(StorageLE16(e.device, 10), c.product_id);
		EXPECT_EQ(e.product, c.product);
		ASSERT_EQ(e.config.size(), c.config_length);
		EXPECT_EQ(e.config[9 + 5], c.interface_class);
		EXPECT_TRUE(e.configured);
		CloseGuest();
	}
}

TEST_F(UsbStorageGuestTest, FatImageReadsAndWritesAgreeWithTheStandardTools)
{
	const std::string image = m_dir.File("fat.img");
	std::string text;
	for (int i = 0; i < 60; i++)
		text += "line " + std::to_string(i) + " of the file copied in\n";
	ASSERT_TRUE(MakeFatImage(image, 1024, {{"HELLO.TXT", text}}));
	const std::vector<uint8_t> original = UsbMsdReadFile(image);
	ASSERT_EQ(original.size(), 1024u * 1024u);

	ASSERT_TRUE(OpenMsd(0, image));
	const Enumerated e = Enumerate();
	ASSERT_TRUE(e.configured);
	const uint8_t get_max_lun[8] = {0xA1, 0xFE, 0, 0, 0, 0, 1, 0};
	EXPECT_EQ(m_driver->Control(STORAGE_ADDRESS, get_max_lun, {}, m_mps0).data, (std::vector<uint8_t>{0}));

	// Capacity from the image's size.
	const Command capacity = Scsi({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
	ASSERT_TRUE(capacity.ok);
	EXPECT_EQ(UsbMsdBE32(capacity.data, 0), 2047u);
	EXPECT_EQ(UsbMsdBE32(capacity.data, 4), 512u);
	const Command formats = Scsi({0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}, 252, true);
	ASSERT_TRUE(formats.ok);
	ASSERT_EQ(formats.data.size(), 12u);
	EXPECT_EQ(UsbMsdBE32(formats.data, 4), 2048u);

	// The boot sector, then the root folder and the file's clusters found through it.
	const std::vector<uint8_t> boot = ReadBlocks(0, 1);
	ASSERT_EQ(boot, std::vector<uint8_t>(original.begin(), original.begin() + 512));
	EXPECT_EQ(boot[510], 0x55);
	EXPECT_EQ(boot[511], 0xAA);
	const uint32_t sector_size = StorageLE16(boot, 11);
	ASSERT_EQ(sector_size, 512u);
	const uint32_t per_cluster = boot[13];
	const uint32_t reserved = StorageLE16(boot, 14);
	const uint32_t fats = boot[16];
	const uint32_t root_entries = StorageLE16(boot, 17);
	const uint32_t fat_sectors = StorageLE16(boot, 22);
	const uint32_t root_start = reserved + fats * fat_sectors;
	const uint32_t root_sectors = root_entries * 32 / 512;
	const uint32_t data_start = root_start + root_sectors;

	const std::vector<uint8_t> root = ReadBlocks(root_start, root_sectors, true);
	ASSERT_EQ(root.size(), root_sectors * 512u);
	size_t entry = root.size();
	for (size_t at = 0; at < root.size(); at += 32)
	{
		if (std::string(root.begin() + at, root.begin() + at + 11) == "HELLO   TXT")
			entry = at;
	}
	ASSERT_LT(entry, root.size());
	const uint32_t cluster = StorageLE16(root, entry + 26);
	const uint32_t file_size = UsbMsdLE32(root, entry + 28);
	EXPECT_EQ(file_size, text.size());
	const uint32_t file_sector = data_start + (cluster - 2) * per_cluster;
	const uint32_t file_sectors = (file_size + 511) / 512;
	ASSERT_LE(file_sectors, per_cluster); // one cluster holds it
	const std::vector<uint8_t> contents = ReadBlocks(file_sector, file_sectors, true);
	EXPECT_EQ(std::string(contents.begin(), contents.begin() + file_size), text);

	// Rename the file in the root folder and change its first bytes, by WRITE(10) of those blocks.
	const uint32_t entry_sector = root_start + static_cast<uint32_t>(entry / 512);
	std::vector<uint8_t> folder_block(root.begin() + (entry / 512) * 512, root.begin() + (entry / 512) * 512 + 512);
	std::memcpy(folder_block.data() + entry % 512, "HELLO2  TXT", 11);
	const Command rename = Scsi(UsbMsdRw10(0x2A, entry_sector, 1), 512, false, folder_block);
	ASSERT_TRUE(rename.ok);
	EXPECT_EQ(rename.csw.status, 0);
	std::vector<uint8_t> file_block(contents.begin(), contents.begin() + 512);
	std::memcpy(file_block.data(), "CHANGED", 7);
	const Command change = Scsi(UsbMsdRw10(0x2A, file_sector, 1), 512, false, file_block);
	ASSERT_TRUE(change.ok);
	EXPECT_EQ(change.csw.status, 0);

	EXPECT_EQ(StorageShell("fsck.fat -n " + image + " > /dev/null"), 0);
	const std::string listing = TestPcap::RunCommand("MTOOLS_SKIP_CHECK=1 mdir -i " + image + " ::");
	EXPECT_NE(listing.find("HELLO2"), std::string::npos) << listing;
	EXPECT_EQ(listing.find("HELLO "), std::string::npos) << listing;
	const std::string typed = TestPcap::RunCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + image + " ::HELLO2.TXT");
	EXPECT_EQ(typed, "CHANGED" + text.substr(7));
	// Only the two blocks changed.
	std::vector<uint8_t> expected = original;
	std::copy(folder_block.begin(), folder_block.end(), expected.begin() + entry_sector * 512);
	std::copy(file_block.begin(), file_block.end(), expected.begin() + file_sector * 512);
	EXPECT_EQ(UsbMsdReadFile(image), expected);

	// Past the end: a read and a write fail, and the file keeps its size.
	const Command read_past = Scsi(UsbMsdRw10(0x28, 2047, 2), 1024, true);
	EXPECT_TRUE(read_past.ok);
	EXPECT_EQ(read_past.csw.status, 1);
	EXPECT_EQ(Sense(), (std::vector<uint8_t>{0x05, 0x21, 0x00}));
	const Command write_past = Scsi(UsbMsdRw10(0x2A, 2048, 1), 512, false, std::vector<uint8_t>(512, 0xEE));
	EXPECT_TRUE(write_past.ok);
	EXPECT_EQ(write_past.csw.status, 1);
	EXPECT_EQ(Sense(), (std::vector<uint8_t>{0x05, 0x21, 0x00}));
	EXPECT_EQ(std::filesystem::file_size(image), original.size());
	EXPECT_EQ(UsbMsdReadFile(image), expected);
	EXPECT_EQ(StorageShell("fsck.fat -n " + image + " > /dev/null"), 0);
}

TEST_F(UsbStorageGuestTest, MemoryStickReaderStreamsTheImage)
{
	const std::string image = m_dir.File("stick.img");
	const std::vector<uint8_t> bytes = UsbMsdPattern(32 * 1024);
	ASSERT_TRUE(UsbMsdWriteFile(image, bytes));
	ASSERT_TRUE(OpenMsd(3, image));
	ASSERT_TRUE(Enumerate().configured);
	OhciTestGuest::Driver& d = *m_driver;
	const uint8_t adsc[8] = {0x21, 0x00, 0, 0, 0, 0, 12, 0};
	auto ufi = [](std::vector<uint8_t> cmd) {
		cmd.resize(12, 0);
		return cmd;
	};

	ASSERT_TRUE(d.Control(STORAGE_ADDRESS, adsc, ufi({0x12, 0, 0, 0, 36}), m_mps0).Ok());
	auto inquiry = d.InterruptIn(STORAGE_ADDRESS, 2, 64, 64, 20);
	ASSERT_TRUE(inquiry && inquiry->Ok());
	ASSERT_EQ(inquiry->data.size(), 36u);
	EXPECT_EQ(std::string(inquiry->data.begin() + 8, inquiry->data.begin() + 16), "Sony    ");

	ASSERT_TRUE(d.Control(STORAGE_ADDRESS, adsc, ufi({0x28, 0, 0, 0, 0, 5, 0, 0, 4}), m_mps0).Ok());
	std::vector<uint8_t> streamed;
	for (int i = 0; i < 6; i++)
	{
		auto part = d.InterruptIn(STORAGE_ADDRESS, 2, 64, 512, 20);
		ASSERT_TRUE(part && part->Ok());
		streamed.insert(streamed.end(), part->data.begin(), part->data.end());
	}
	EXPECT_EQ(streamed, std::vector<uint8_t>(bytes.begin() + 5 * 512, bytes.begin() + 11 * 512));
}

TEST_F(UsbStorageGuestTest, StateLoadAfterTheImageChangedReattaches)
{
	const std::string image = m_dir.File("state.img");
	ASSERT_TRUE(UsbMsdWriteFile(image, UsbMsdPattern(64 * 1024)));
	ASSERT_TRUE(OpenMsd(0, image));
	ASSERT_TRUE(Enumerate().configured);
	ASSERT_TRUE(Scsi({0x12, 0, 0, 0, 36, 0}, 36, true).ok);
	const std::vector<uint8_t> state = SaveUsbState();

	// Unchanged: the device stays where it is.
	ASSERT_TRUE(Load(state));
	EXPECT_TRUE(s_storage_osd.empty());
	EXPECT_TRUE(Scsi({0x00, 0, 0, 0, 0, 0}, 0, false).ok);

	const auto when = std::filesystem::last_write_time(image);
	std::filesystem::last_write_time(image, when + std::chrono::seconds(300));
	ASSERT_TRUE(Load(state));
	EXPECT_EQ(s_storage_osd, std::vector<std::string>{"Modification time to USB mass storage image changed, reattaching."});
	// The console sees a new medium: the port reports a connect change and the device waits for a
	// reset and a new address.
	const uint32_t port_status = USB::ReadOHCIRegister(OHCI::BASE + OhciTestGuest::REG_RH_PORT_STATUS + STORAGE_ROOT_PORT * 4);
	EXPECT_TRUE(port_status & OhciTestGuest::PORT_CSC);
	EXPECT_EQ(Plugged()->state, USBDeviceState::Attached);
	const Enumerated again = Enumerate();
	EXPECT_TRUE(again.configured);
	const Command capacity = Scsi({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
	EXPECT_TRUE(capacity.ok);
	EXPECT_EQ(UsbMsdBE32(capacity.data, 0), 127u);
}

TEST_F(UsbStorageGuestTest, StateWithAnOutOfRangePhaseRemovesTheDevice)
{
	const std::string image = m_dir.File("bad.img");
	ASSERT_TRUE(UsbMsdWriteFile(image, UsbMsdPattern(64 * 1024)));
	ASSERT_TRUE(OpenMsd(0, image));
	ASSERT_TRUE(Enumerate().configured);
	m_tag = 0xFEEDBEE0; // the next command's tag, 0xFEEDBEE1, marks the device's block in the state
	ASSERT_TRUE(Scsi({0x00, 0, 0, 0, 0, 0}, 0, false).ok);
	std::vector<uint8_t> state = SaveUsbState();
	// The block holds the tag at offsets 24 (command) and 4156 (status block); the controller's
	// transfer buffer, saved before it, holds the command block with it too.
	const uint8_t tag[4] = {0xE1, 0xBE, 0xED, 0xFE};
	size_t block = state.size();
	for (auto at = state.begin(); (at = std::search(at, state.end(), std::begin(tag), std::end(tag))) != state.end(); ++at)
	{
		const size_t pos = static_cast<size_t>(at - state.begin());
		if (pos >= 24 && pos - 24 + 4160 <= state.size() && std::equal(std::begin(tag), std::end(tag), state.begin() + (pos - 24 + 4156)))
		{
			block = pos - 24;
			break;
		}
	}
	ASSERT_LT(block, state.size());
	ASSERT_EQ(state[block + 16], usb_msd::MSD_PHASE_COMMAND);
	state[block + 16] = 9;

	TestLogCapture log;
	EXPECT_TRUE(Load(state));
	EXPECT_TRUE(log.Contains("Failed to deserialize USB port 0, removing device.")) << log.Text();
	EXPECT_EQ(Plugged(), nullptr);
}
