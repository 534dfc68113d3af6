// Video4Linux2 capture for the camera through libv4l2, which converts any camera format to RGB24.

#include "core/USB/EyeToyV4L2.h"
#include "core/USB/EyeToyV4L2Internal.h"

#include "common/Console.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace usb_eyetoy::linux_api
{
	namespace Internal
	{
		std::mutex s_v4l2_folder_mutex;
		std::string s_v4l2_folder = "/dev";
	} // namespace Internal

	namespace
	{
		// This is only a request. The driver may grant another number, so StartStreaming loops
		// over the count it gets back.
		constexpr uint32_t V4L2_BUFFER_COUNT = 4;
		// How long the capture thread waits for a frame before it looks at its stop flag again.
		constexpr int V4L2_POLL_MS = 100;

		// A candidate device node. The card name stays empty until V4L2QueryCaptureCard has
		// accepted the node.
		struct V4L2Node
		{
			int number = 0;
			std::string path;
			std::string card;
		};

		// Returns a copy made under the lock, so the caller can go on using it after the mutex is
		// released.
		std::string V4L2Folder()
		{
			std::lock_guard<std::mutex> lock(Internal::s_v4l2_folder_mutex);
			return Internal::s_v4l2_folder;
		}

		// An ioctl retried while a signal interrupts it.
		int V4L2Ioctl(int fd, unsigned long request, void* arg)
		{
			int r;
			do
			{
				r = v4l2_ioctl(fd, request, arg);
			} while (r < 0 && errno == EINTR);
			return r;
		}

		// The card name of a node that captures video by streaming; nothing for anything else.
		bool V4L2QueryCaptureCard(const std::string& path, std::string* card)
		{
			// The node is opened only for this query and closed again before the answer is judged,
			// so no path below leaks the descriptor.
			const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
			if (fd < 0)
				return false;
			v4l2_capability cap = {};
			int r;
			do
			{
				r = ioctl(fd, VIDIOC_QUERYCAP, &cap);
			} while (r < 0 && errno == EINTR);
			close(fd);
			if (r < 0)
				return false;
			// For a device with several nodes, capabilities describes the whole device and
			// device_caps just this node. Using the narrower set where it exists keeps out sibling
			// nodes that deliver no video.
			const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
			if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
				return false;
			const char* text = reinterpret_cast<const char*>(cap.card);
			// The length is bounded by the field size, so a name that fills the array without a
			// terminator is not read past its end.
			card->assign(text, strnlen(text, sizeof(cap.card)));
			return true;
		}

		// The capture nodes "video<N>" of the device folder, by N.
		std::vector<V4L2Node> V4L2FindCaptureNodes()
		{
			std::vector<V4L2Node> nodes;
			const std::string folder = V4L2Folder();
			DIR* dir = opendir(folder.c_str());
			if (dir)
			{
				while (const dirent* entry = readdir(dir))
				{
					const std::string_view name(entry->d_name);
					// A bare "video" has no number to parse and is skipped.
					if (!name.starts_with("video") || name.size() == 5)
						continue;
					int number = 0;
					const char* first = name.data() + 5;
					const char* last = name.data() + name.size();
					const auto [end, ec] = std::from_chars(first, last, number);
					// The digits must run to the end of the name and fit an int, so "video0"
					// passes and "video0a" does not.
					if (ec != std::errc() || end != last)
						continue;
					V4L2Node node;
					node.number = number;
					node.path = folder + "/" + std::string(name);
					nodes.push_back(std::move(node));
				}
				closedir(dir);
			}
			// readdir gives no useful order. Sorting by number rather than by text puts video2
			// before video10, which also decides which camera Open meets first.
			std::sort(nodes.begin(), nodes.end(), [](const V4L2Node& a, const V4L2Node& b) { return a.number < b.number; });

			std::vector<V4L2Node> capture;
			for (V4L2Node& node : nodes)
			{
				// The card name is written into the node before the node is moved, so the result
				// carries it along.
				if (V4L2QueryCaptureCard(node.path, &node.card))
					capture.push_back(std::move(node));
			}
			if (capture.empty())
				Console::Warning("Camera: You have no video capture hardware");
			return capture;
		}
	} // namespace

	// Two cameras of the same model can give the same name twice. Open compares names alone, so it
	// takes the one with the lower node number.
	std::vector<std::string> GetCaptureDeviceList()
	{
		std::vector<std::string> names;
		for (V4L2Node& node : V4L2FindCaptureNodes())
			names.push_back(std::move(node.card));
		return names;
	}

	V4L2::V4L2() = default;

	// The capture thread calls StorePicture on this object, so it has to be joined here, before
	// the members and the base class with its frame store are destroyed.
	V4L2::~V4L2()
	{
		StopStreaming();
	}

	// Any earlier capture is stopped first, so its thread can't store a picture while the
	// parameters change. BeginCapture then sets the size and format that the new thread's pictures
	// are converted to. A placeholder stored by it remains available even when no device is found
	// and -1 is returned.
	int V4L2::Open(int width, int height, FrameFormat format, int mirror)
	{
		StopStreaming();
		BeginCapture(width, height, format, mirror != 0);

		const std::vector<V4L2Node> nodes = V4L2FindCaptureNodes();
		const V4L2Node* chosen = nullptr;
		for (const V4L2Node& node : nodes)
		{
			Console::Warning("Camera: '%s'", node.card.c_str());
			// With no device name set, the first capture node is taken; otherwise the card name
			// must match exactly.
			if (!m_device_name.empty() && node.card != m_device_name)
				continue;
			chosen = &node;
			break;
		}
		if (!chosen)
		{
			Console::WarningFmt("Camera: cannot find '{}'", m_device_name);
			return -1;
		}
		if (!StartStreaming(chosen->path, width, height))
		{
			Console::Error("Camera: Failed to start");
			return -1;
		}
		return 0;
	}

	int V4L2::Close()
	{
		StopStreaming();
		return 0;
	}

	// Sets up the stream in the order V4L2 needs: format, buffers, mapping, queueing, stream on,
	// then the thread. Each failure after the open goes through StopStreaming, which copes with a
	// half-finished setup.
	bool V4L2::StartStreaming(const std::string& path, int width, int height)
	{
		m_fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
		if (m_fd < 0)
		{
			Console::WarningFmt("Camera: cannot open '{}': {}", path, std::strerror(errno));
			return false;
		}

		v4l2_format fmt = {};
		fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		fmt.fmt.pix.width = static_cast<uint32_t>(std::max(width, 1));
		fmt.fmt.pix.height = static_cast<uint32_t>(std::max(height, 1));
		fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
		fmt.fmt.pix.field = V4L2_FIELD_ANY;
		// VIDIOC_S_FMT may succeed and still change the request, so the pixel format it hands back
		// is checked as well.
		if (V4L2Ioctl(m_fd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24)
		{
			Console::WarningFmt("Camera: '{}' gives no RGB24 pictures: {}", path, std::strerror(errno));
			StopStreaming();
			return false;
		}
		// The driver may pick another size than the one asked for. The granted size is kept for
		// the capture thread, and StorePicture scales from it to the opened size.
		m_frame_width = static_cast<int>(fmt.fmt.pix.width);
		m_frame_height = static_cast<int>(fmt.fmt.pix.height);
		// A reported line length below three bytes per pixel, such as 0, is raised to the packed
		// length. CaptureThread divides by this value.
		m_bytes_per_line = std::max(fmt.fmt.pix.bytesperline, fmt.fmt.pix.width * 3);
		if (m_frame_width != width || m_frame_height != height)
			Console::WarningFmt("Camera: '{}' captures at {}x{}, scaled to {}x{}", path, m_frame_width, m_frame_height, width,
				height);

		v4l2_requestbuffers req = {};
		req.count = V4L2_BUFFER_COUNT;
		req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		req.memory = V4L2_MEMORY_MMAP;
		if (V4L2Ioctl(m_fd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0)
		{
			Console::WarningFmt("Camera: VIDIOC_REQBUFS err : {}", std::strerror(errno));
			StopStreaming();
			return false;
		}
		for (uint32_t i = 0; i < req.count; i++)
		{
			v4l2_buffer buf = {};
			buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
			buf.memory = V4L2_MEMORY_MMAP;
			buf.index = i;
			if (V4L2Ioctl(m_fd, VIDIOC_QUERYBUF, &buf) < 0)
			{
				Console::WarningFmt("Camera: VIDIOC_QUERYBUF err : {}", std::strerror(errno));
				StopStreaming();
				return false;
			}
			void* start = v4l2_mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
			if (start == MAP_FAILED)
			{
				Console::WarningFmt("Camera: mmap err : {}", std::strerror(errno));
				StopStreaming();
				return false;
			}
			// The mapping is recorded before the buffer is queued, so that StopStreaming unmaps it
			// if queueing fails.
			m_buffers.push_back({start, buf.length});
			if (V4L2Ioctl(m_fd, VIDIOC_QBUF, &buf) < 0)
			{
				Console::WarningFmt("Camera: VIDIOC_QBUF err : {}", std::strerror(errno));
				StopStreaming();
				return false;
			}
		}

		v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		if (V4L2Ioctl(m_fd, VIDIOC_STREAMON, &type) < 0)
		{
			Console::WarningFmt("Camera: VIDIOC_STREAMON err : {}", std::strerror(errno));
			StopStreaming();
			return false;
		}

		// StopStreaming leaves this flag true after stopping a thread, and without the reset a
		// second Open would start a thread that ends at once.
		m_stop.store(false);
		if (!m_thread.Start([this]() { CaptureThread(); }))
		{
			Console::Warning("Camera: cannot start the capture thread");
			StopStreaming();
			return false;
		}
		// Set only after the thread has started, because StopStreaming joins on the strength of
		// this flag.
		m_thread_running = true;
		return true;
	}

	// May be called repeatedly and at any stage of setup. The thread is joined first because it
	// uses the descriptor and the mapped buffers without a lock; only then is the stream stopped,
	// the memory unmapped and the descriptor closed.
	void V4L2::StopStreaming()
	{
		// The flag stays true when CaptureThread ends by itself after an error, so that thread is
		// still joined here.
		if (m_thread_running)
		{
			m_stop.store(true);
			m_thread.Join();
			m_thread_running = false;
		}
		if (m_fd < 0)
			return;
		v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		V4L2Ioctl(m_fd, VIDIOC_STREAMOFF, &type);
		for (const MappedBuffer& b : m_buffers)
			v4l2_munmap(b.start, b.length);
		m_buffers.clear();
		v4l2_close(m_fd);
		m_fd = -1;
	}

	// Waits for a filled buffer, takes it from the driver, converts and stores the picture, and
	// gives the buffer back. A failure other than an interruption or EAGAIN ends the thread; the
	// frame store then simply gets no new pictures.
	void V4L2::CaptureThread()
	{
		Threading::SetNameOfCurrentThread("Camera Capture");
		const size_t row_bytes = static_cast<size_t>(m_frame_width) * 3;
		std::vector<uint8_t> packed(row_bytes * m_frame_height);
		while (!m_stop.load())
		{
			pollfd pfd = {m_fd, POLLIN, 0};
			const int ready = poll(&pfd, 1, V4L2_POLL_MS);
			if (ready < 0 && errno == EINTR)
				continue;
			if (ready < 0)
			{
				Console::ErrorFmt("Camera: waiting for a frame failed: {}", std::strerror(errno));
				return;
			}
			if (ready == 0)
				continue;

			v4l2_buffer buf = {};
			buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
			buf.memory = V4L2_MEMORY_MMAP;
			// The descriptor is non-blocking, so EAGAIN only means that no buffer is ready after
			// all, and the loop waits again.
			if (V4L2Ioctl(m_fd, VIDIOC_DQBUF, &buf) < 0)
			{
				if (errno == EAGAIN)
					continue;
				Console::ErrorFmt("Camera: capture stopped: {}", std::strerror(errno));
				return;
			}
			if (buf.index < m_buffers.size())
			{
				const uint8_t* data = static_cast<const uint8_t*>(m_buffers[buf.index].start);
				// The byte count is limited to the mapped length, so the reads below stay inside
				// the mapping.
				const size_t used = std::min<size_t>(buf.bytesused, m_buffers[buf.index].length);
				if (m_bytes_per_line == row_bytes)
				{
					StorePicture(data, used, m_frame_width, m_frame_height);
				}
				else
				{
					// Rows padded to the device's line length are packed first; missing rows leave the
					// picture short, which the converter drops.
					const size_t rows = std::min<size_t>((used + m_bytes_per_line - row_bytes) / m_bytes_per_line, m_frame_height);
					// The row count accepts a last row without its padding. With 954-byte rows in
					// 960-byte lines and 240 rows, 230394 bytes give (230394 + 960 - 954) / 960 =
					// 240.
					for (size_t y = 0; y < rows; y++)
						std::memcpy(packed.data() + y * row_bytes, data + y * m_bytes_per_line, row_bytes);
					StorePicture(packed.data(), rows * row_bytes, m_frame_width, m_frame_height);
				}
			}
			// The buffer is returned only now because the picture was read straight from its
			// mapping, which the driver may refill once it is queued.
			if (V4L2Ioctl(m_fd, VIDIOC_QBUF, &buf) < 0 && errno != EAGAIN)
			{
				Console::ErrorFmt("Camera: capture stopped: {}", std::strerror(errno));
				return;
			}
		}
	}
} // namespace usb_eyetoy::linux_api
