// A picture source for the camera tests: a video device that records what the camera asks of it and
// stores the pictures a test hands it through the converter and frame store of VideoDevice, or,
// when frames are queued, gives exactly those frames.
#pragma once

#include "core/USB/EyeToyVideoDevice.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class EyeToyTestSource final : public usb_eyetoy::VideoDevice
{
public:
	struct OpenCall
	{
		int width, height, format, mirror;
	};

	EyeToyTestSource() { s_last = this; }
	~EyeToyTestSource() override
	{
		if (s_last == this)
			s_last = nullptr;
	}

	int Open(int width, int height, usb_eyetoy::FrameFormat format, int mirror) override
	{
		opens.push_back({width, height, static_cast<int>(format), mirror});
		BeginCapture(width, height, format, mirror != 0);
		return open_result;
	}

	int Close() override
	{
		closes++;
		return 0;
	}

	int TakeFrame(uint8_t* dest, size_t capacity) override
	{
		if (queued.empty())
			return VideoDevice::TakeFrame(dest, capacity);
		const std::vector<uint8_t> frame = std::move(queued.front());
		queued.pop_front();
		const size_t n = std::min(capacity, frame.size());
		std::memcpy(dest, frame.data(), n);
		return static_cast<int>(n);
	}

	void SetMirrored(bool state) override
	{
		mirrored.push_back(state);
		VideoDevice::SetMirrored(state);
	}

	// Frames given out before anything from the store, oldest first.
	std::deque<std::vector<uint8_t>> queued;
	std::vector<OpenCall> opens;
	std::vector<bool> mirrored;
	int closes = 0;
	int open_result = 0;

	// The source the camera made last (null once it is destroyed).
	static inline EyeToyTestSource* s_last = nullptr;

	static std::unique_ptr<usb_eyetoy::VideoDevice> Make() { return std::make_unique<EyeToyTestSource>(); }
};
