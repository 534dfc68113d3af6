// A host audio device for the USB audio tests: captured samples come from a queue the test
// fills, played samples are kept, and every call that matters is counted. The factory records
// the devices it makes so a test can reach the ones a USB device opened.
#pragma once

#include "core/USB/AudioDevice.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class UsbFakeAudioDevice final : public AudioDevice
{
public:
	UsbFakeAudioDevice(AudioDirection direction, int32_t channels, std::string name, int32_t latency_ms)
		: AudioDevice(direction, channels)
		, direction(direction)
		, name(std::move(name))
		, latency_ms(latency_ms)
	{
		Made().push_back(this);
	}

	~UsbFakeAudioDevice() override
	{
		auto& made = Made();
		made.erase(std::remove(made.begin(), made.end(), this), made.end());
	}

	uint32_t ReadFrames(int16_t* dest, uint32_t frames) override
	{
		const uint32_t n = std::min<uint32_t>(frames, static_cast<uint32_t>(capture.size() / m_channels));
		for (uint32_t i = 0; i < n * static_cast<uint32_t>(m_channels); i++)
		{
			dest[i] = capture.front();
			capture.pop_front();
		}
		return n;
	}

	uint32_t WriteFrames(const int16_t* src, uint32_t frames) override
	{
		const uint32_t n = std::min(frames, write_limit);
		played.insert(played.end(), src, src + n * m_channels);
		return n;
	}

	bool QueuedFrames(uint32_t* frames) override
	{
		*frames = static_cast<uint32_t>(capture.size() / m_channels);
		return true;
	}

	void SetSampleRate(uint32_t rate) override { rates.push_back(rate); }

	bool Start() override
	{
		starts++;
		running = !FailingNames().count(name);
		return running;
	}

	void Stop() override
	{
		stops++;
		running = false;
	}

	// Queues frames of one value per channel.
	void Capture(std::initializer_list<int16_t> samples)
	{
		capture.insert(capture.end(), samples.begin(), samples.end());
	}

	// What the device was opened for.
	AudioDirection direction;
	std::string name;
	int32_t latency_ms;
	std::deque<int16_t> capture;
	std::vector<int16_t> played;
	std::vector<uint32_t> rates;
	uint32_t write_limit = ~0u;
	int starts = 0;
	int stops = 0;
	bool running = false;

	// Devices alive now, in the order they were made.
	static std::vector<UsbFakeAudioDevice*>& Made()
	{
		static std::vector<UsbFakeAudioDevice*> made;
		return made;
	}

	// Names whose devices fail to start.
	static std::set<std::string>& FailingNames()
	{
		static std::set<std::string> names;
		return names;
	}

	static UsbFakeAudioDevice* Named(std::string_view name)
	{
		for (UsbFakeAudioDevice* dev : Made())
		{
			if (dev->name == name)
				return dev;
		}
		return nullptr;
	}

	static std::unique_ptr<AudioDevice> Factory(AudioDirection direction, int32_t channels, std::string_view name,
		int32_t latency_ms)
	{
		return std::make_unique<UsbFakeAudioDevice>(direction, channels, std::string(name), latency_ms);
	}
};
