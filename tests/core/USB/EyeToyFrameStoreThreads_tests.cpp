// The frame store between a capture thread and the CPU thread: frames stored on one thread and
// taken on another are whole frames of one picture, each taken at most once.

#include "tests/core/USB/EyeToyTestSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

TEST(EyeToyFrameStoreThreads, FramesTakenWhileCapturingAreWholeFrames)
{
	EyeToyTestSource dev;
	ASSERT_EQ(dev.Open(320, 240, usb_eyetoy::format_grey_blocks, 0), 0);
	std::vector<uint8_t> frame(usb_eyetoy::FRAME_STORE_SIZE);
	ASSERT_EQ(dev.TakeFrame(frame.data(), frame.size()), static_cast<int>(usb_eyetoy::GREY_BLOCK_FRAME_SIZE));

	constexpr int PICTURES = 400;
	// The frame of each grey level (the picture's bottom rows lie outside the sampled 256).
	std::map<uint8_t, std::vector<uint8_t>> frames;
	for (int level = 10; level < 210; level++)
	{
		const std::vector<uint8_t> rgb(320 * 240 * 3, static_cast<uint8_t>(level));
		std::vector<uint8_t> f = usb_eyetoy::ConvertToGreyBlocks(rgb.data(), 320, 240);
		frames[f[0]] = std::move(f);
	}

	std::atomic<bool> done{false};
	std::thread capture([&]() {
		std::vector<uint8_t> rgb(320 * 240 * 3);
		for (int i = 0; i < PICTURES; i++)
		{
			// Grey levels 10 to 209: a frame of one picture holds one value throughout.
			std::fill(rgb.begin(), rgb.end(), static_cast<uint8_t>(10 + i % 200));
			dev.StorePicture(rgb.data(), rgb.size(), 320, 240);
		}
		done.store(true);
	});

	int taken = 0;
	bool finished = false;
	while (!finished)
	{
		finished = done.load();
		const int n = dev.TakeFrame(frame.data(), frame.size());
		if (n == 0)
			continue;
		ASSERT_EQ(n, static_cast<int>(usb_eyetoy::GREY_BLOCK_FRAME_SIZE));
		const auto it = frames.find(frame[0]);
		ASSERT_NE(it, frames.end()) << int{frame[0]};
		ASSERT_TRUE(std::equal(it->second.begin(), it->second.end(), frame.begin())) << "torn frame";
		taken++;
	}
	capture.join();
	EXPECT_GE(taken, 1);
	EXPECT_LE(taken, PICTURES);
	EXPECT_EQ(dev.TakeFrame(frame.data(), frame.size()), 0);
}
