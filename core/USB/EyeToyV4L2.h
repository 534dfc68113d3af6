// The camera's host video capture on Video4Linux2: the capture devices are the V4L2 device nodes
// that capture video, named by their card names; libv4l2 converts whatever the device delivers
// into 24-bit R, G, B, which a capture thread hands to the frame converter.
#pragma once

#include "core/USB/EyeToyVideoDevice.h"

#include "common/Threading.h"

#include <atomic>
#include <string>
#include <vector>

namespace usb_eyetoy::linux_api
{
	// The names of the host's capture devices, in device-node order (the camera's "device_name"
	// choices).
	std::vector<std::string> GetCaptureDeviceList();

	class V4L2 final : public VideoDevice
	{
	public:
		V4L2();
		~V4L2() override;

		int Open(int width, int height, FrameFormat format, int mirror) override;
		int Close() override;

	private:
		struct MappedBuffer
		{
			void* start = nullptr;
			size_t length = 0;
		};

		// Opens and configures the node and starts streaming; false (logged, node closed) on failure.
		bool StartStreaming(const std::string& path, int width, int height);
		void StopStreaming();
		void CaptureThread();

		int m_fd = -1;
		int m_frame_width = 0;
		int m_frame_height = 0;
		uint32_t m_bytes_per_line = 0;
		std::vector<MappedBuffer> m_buffers;
		Threading::Thread m_thread;
		bool m_thread_running = false;
		std::atomic<bool> m_stop{false};
	};
} // namespace usb_eyetoy::linux_api
