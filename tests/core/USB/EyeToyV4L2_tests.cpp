// Video4Linux2 capture without a camera: device folders with no capture node give an empty device
// list, and opening any name (or the first device) fails with the named-camera message after the
// placeholder picture was stored.

#include "core/USB/EyeToyV4L2.h"

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/UsbTestSeams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
	// Points the capture layer at a folder of the test's own for the test's lifetime.
	class EyeToyV4L2Test : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			TestUsb::SetV4L2DeviceFolder(m_dir.Path().string());
		}
		void TearDown() override { TestUsb::SetV4L2DeviceFolder("/dev"); }

		TestTempDir m_dir{"eyetoy_v4l2"};
	};
} // namespace

TEST_F(EyeToyV4L2Test, NoCaptureNodeGivesAnEmptyList)
{
	{
		TestLogCapture log;
		EXPECT_TRUE(usb_eyetoy::linux_api::GetCaptureDeviceList().empty());
		EXPECT_TRUE(log.Contains("Camera: You have no video capture hardware")) << log.Text();
	}
	// Files named like nodes but without the capture interface, and other names, are passed over.
	for (const char* name : {"video0", "video12", "videox", "video", "media0"})
		std::ofstream(m_dir.File(name)) << "not a device";
	EXPECT_TRUE(usb_eyetoy::linux_api::GetCaptureDeviceList().empty());
}

TEST_F(EyeToyV4L2Test, OpeningWithoutADeviceFailsWithTheName)
{
	struct Case
	{
		const char* name;
		const char* message;
	};
	for (const Case c : {Case{"Front Camera", "Camera: cannot find 'Front Camera'"}, Case{"", "Camera: cannot find ''"}})
	{
		TestLogCapture log;
		usb_eyetoy::linux_api::V4L2 dev;
		dev.SetDeviceName(c.name);
		EXPECT_EQ(dev.Open(320, 240, usb_eyetoy::format_grey_blocks, 0), -1) << c.name;
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		// The placeholder went into the store before the search; closing never fails.
		std::vector<uint8_t> frame(usb_eyetoy::FRAME_STORE_SIZE);
		EXPECT_EQ(dev.TakeFrame(frame.data(), frame.size()), static_cast<int>(usb_eyetoy::GREY_BLOCK_FRAME_SIZE));
		EXPECT_EQ(dev.Close(), 0);
		EXPECT_EQ(dev.Close(), 0);
	}
}
