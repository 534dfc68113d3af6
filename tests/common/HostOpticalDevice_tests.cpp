// The host's optical drives: the listing from sysfs and the kernel device's answers on a node that
// is not a drive.

#include "common/linux/HostOpticalDevice.h"

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

// Checks HostOpticalDevice in two parts that share no state: the listing runs on a made-up sysfs
// tree, and the device made by CreateLinuxDevice runs on a missing path and on /dev/null, so no
// real drive is needed. On /dev/null the drive queries must hand back the errno of the refused
// request.
TEST(HostOpticalDevice, ListsTheSrNodesInOrder)
{
	TestTempDir root("optical_sysfs");
	std::filesystem::create_directories(root.Path() / "block");
	// Only "sr" followed by digits alone counts, so "sr", "srx" and "sr2a" must drop out. The
	// order is by number: sr10 comes after sr1, whatever order the directory is read in.
	for (const char* name : {"sr10", "sda", "sr1", "sr", "srx", "sr0", "loop0", "sr2a"})
		std::filesystem::create_directories(root.Path() / "block" / name);
	const std::vector<std::string> expected = {"/dev/sr0", "/dev/sr1", "/dev/sr10"};
	EXPECT_EQ(HostOpticalDevice::ListDrives(root.Path().string()), expected);
	EXPECT_TRUE(HostOpticalDevice::ListDrives((root.Path() / "missing").string()).empty());
}

TEST(HostOpticalDevice, KernelDeviceOnANodeThatIsNoDrive)
{
	std::unique_ptr<HostOpticalDevice> device = HostOpticalDevice::CreateLinuxDevice();
	EXPECT_FALSE(device->IsOpen());
	EXPECT_EQ(device->Open("/nonexistent/sr0"), ENOENT);
	EXPECT_FALSE(device->IsOpen());

	// /dev/null opens, but answers no drive query.
	ASSERT_EQ(device->Open("/dev/null"), 0);
	EXPECT_TRUE(device->IsOpen());
	EXPECT_EQ(device->CheckMedium(), ENOTTY);
	HostOpticalDevice::DvdLayer layer;
	EXPECT_EQ(device->ReadDvdLayer(0, &layer), ENOTTY);
	std::vector<HostOpticalDevice::TocTrack> toc;
	EXPECT_EQ(device->ReadToc(&toc), ENOTTY);
	uint64_t size = 0;
	EXPECT_EQ(device->GetSizeBytes(&size), ENOTTY);
	EXPECT_EQ(device->SetSpeed(HostOpticalDevice::SPEED_MAX), ENOTTY);
	HostOpticalDevice::SubchannelQ q;
	EXPECT_EQ(device->ReadSubchannelQ(&q), ENOTTY);
	uint8_t raw[HostOpticalDevice::RAW_SECTOR_SIZE];
	uint8_t sense[HostOpticalDevice::SENSE_SIZE] = {};
	// Starts at a nonzero value, so the check for 0 below proves that the failed call wrote it.
	uint32_t sense_length = 99;
	EXPECT_NE(device->ReadSectorRaw(0, raw, sense, &sense_length), 0);
	EXPECT_EQ(sense_length, 0u);
	uint8_t data[2048];
	EXPECT_EQ(device->ReadSectors2048(0, 1, data), 0) << "an empty node ends at once";
	device->Close();
	EXPECT_FALSE(device->IsOpen());
}
